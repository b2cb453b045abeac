// The main window over the program's data module and a new program
// database, with a configuration of its own in a scratch folder (the task
// page first, no unsafe-data warning) and services that touch no folder of
// the machine. Fixtures of the main window with real data derive from it;
// Antes_De_Ventana installs what the window must find when it is made.
#pragma once

#include <memory>

#include <QApplication>

#include "app/shell/form_principal.h"
#include "data/config.h"
#include "data/globales.h"
#include "tests/data/modulo_prueba.h"
#include "tests/foundation/core/carpeta_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv::prueba {

class PrincipalConDatos : public ModuloConBaseDatos {
 protected:
  explicit PrincipalConDatos(const char* prefijo) : ModuloConBaseDatos(prefijo) {}
  void SetUp() override {
    testing_support::AplicacionQt();
    ModuloConBaseDatos::SetUp();
    Iniciar_Globales();
    tEntornoConfig entorno;
    entorno.Directorio_Config = [this] { return opciones.Ruta(); };
    entorno.Directorio_Datos = [this] { return carpeta.string(); };
    configuracion = std::make_unique<tConfiguracion>(opciones / "Tareasnrv.opc", entorno);
    bool cambiada = false;
    configuracion->Leer_Config(cambiada);
    configuracion->Registro().Fijar(cfg::NumEjecuciones, 2);
    configuracion->Registro().Fijar(cfg::VentanaIni, pgTareas);
    // The ordinary exit question, not the unsafe-data warning.
    configuracion->Registro().Fijar(cfg::AvisarDatosInseguros, false);
    Antes_De_Ventana();
    Crear_Ventana();
  }
  void TearDown() override {
    ventana.reset();
    testing_support::Descartar_Salida();
    ModuloConBaseDatos::TearDown();
  }
  virtual void Antes_De_Ventana() {}
  tServiciosPrincipal Servicios() {
    tServiciosPrincipal s;
    s.Avisos = &avisos;
    s.Directorio_Datos_Defecto = carpeta.string();
    s.Borrar_Directorio_Temp = [] {};
    s.Borrar_Directorio_DatosTemp = [] {};
    s.Crear_Directorio_DatosTemp = [] {};
    s.Borrar_Copias_Obsoletas = [](const std::string&) {};
    s.Aplicar_Config_Globales = [] {};
    s.Aplicar_Inicio_Programa = [](int) { return true; };
    s.Registrar_Inicio_Una_Vez = [] { return true; };
    return s;
  }
  // A new window (the one before it goes first).
  void Crear_Ventana() {
    ventana.reset();
    ventana = std::make_unique<TFormPrincipal>(*modulo, *configuracion, Servicios());
  }
  void Eventos() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }

  CarpetaPrueba opciones;
  std::unique_ptr<tConfiguracion> configuracion;
  std::unique_ptr<TFormPrincipal> ventana;
};

}  // namespace nrv::prueba
