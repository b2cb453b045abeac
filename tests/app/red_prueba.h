// The multi-user connection of the program against the real server
// program started for the test (four users: "ana" and "luis" of team 1,
// "sinequipo" of no team, "lejos" only from another address), every
// message, log line, timer and window step recorded, and the connection
// dialog answered as the user "usuario" with password "clave" (empty: the
// dialog is cancelled). Fixtures of the connection derive from it.
#pragma once

#ifdef KORVEX_SERVER_PROGRAM

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/conexion_red.h"
#include "data/config.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "foundation/core/rutas.h"
#include "foundation/ui/error_handler.h"
#include "tests/data/servidor_prueba.h"
#include "tests/foundation/ui/avisos_grabados.h"

namespace nrv::prueba {

namespace fs = std::filesystem;

// Runs the program's connection object against a live server inside a scratch folder and turns
// what it asks of its surroundings into values a test can read. SetUp builds from the bottom up:
// folder, server, notice and log services, data module, configuration, then the connection over
// them all. The callbacks in enlace and servicios capture the fixture and write to its fields, so
// TearDown takes the connection down while those fields still exist. A test may change usuario
// first, then drives red and reads sucesos, mensajes, temporizador, planificador and Textos().
class ConexionConServidor : public ::testing::Test {
 protected:
  explicit ConexionConServidor(std::string prefijo) : prefijo_(std::move(prefijo)) {}
  void SetUp() override {
    // Process id plus test name keep parallel runs apart; otherwise the remove_all below could
    // delete a folder still in use.
    carpeta = fs::temp_directory_path() / (prefijo_ + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(carpeta);
    fs::create_directories(carpeta / "programa");
    // The temporary stream closes at the end of the statement, so the ini file is complete on disk
    // before the program's path points here.
    std::ofstream(carpeta / "programa" / "Instalacion.ini") << "[Instalacion]\nMultiusuario=1\n";
    Fijar_Ejecutable_Programa((carpeta / "programa" / "TareasNRV").string());
    servidor = std::make_unique<tServidorPrueba>(carpeta / "servidor");
    servidor->Anadir_Usuario("ana", 1);
    servidor->Anadir_Usuario("luis", 1);
    servidor->Anadir_Usuario("sinequipo", 999);
    // Addresses are written with three digits per group, as in ServidorIP and Direccion_Local
    // below.
    servidor->Anadir_Usuario("lejos", 1, "010.000.000.009");
    servidor->Fijar_Versiones("6.60", "6.00");
    // Users and versions are set before the start, and servidor->puerto is read only after it.
    servidor->Arrancar();

    Fijar_Servicio_Avisos(&avisos);
    Excepcion_Global().Avisos = &avisos;
    Excepcion_Global().Servicios.Anadir = [this](const QString&, const QByteArray& bytes) {
      log += bytes.toStdString();
      return true;
    };
    modulo = std::make_unique<TFormModuloDatos>();
    // The global only borrows the module; modulo owns it, and TearDown clears both.
    FormModuloDatos = modulo.get();
    configuracion = std::make_unique<tConfiguracion>((carpeta / "programa" / "config.cfg").string());
    trConfig& c = configuracion->Registro();
    c.Fijar(cfg::ServidorPuerto, servidor->puerto);
    c.Fijar(cfg::ServidorIP, "127.000.000.001");
    c.Fijar(cfg::RefrescarTareasRed, true);
    c.Fijar(cfg::NumSegRefrescoTareas, 10);

    enlace.Habilitar_Ventana = [this](bool h) { sucesos.push_back(h ? "ventana on" : "ventana off"); };
    enlace.Temporizador = [this](int ms) { temporizador = ms; };
    enlace.Refrescar_Tareas = [this] { sucesos.push_back("refrescar"); };
    enlace.Estado_Conexion = [this](bool c) { sucesos.push_back(c ? "conectado" : "desconectado"); };
    enlace.Vistas_Preparadas = [] { return true; };
    enlace.Postar = [this](int m) { mensajes.push_back(m); };
    enlace.Iniciar_Cambio_Planificador = [this] { planificador.push_back("iniciar"); };
    enlace.Terminar_Cambio_Planificador = [this] { planificador.push_back("terminar"); };
    enlace.Leer_Privilegios_Planificadores = [this] { planificador.push_back("privilegios"); };
    servicios.Direccion_Local = [] { return std::string("127.000.000.001"); };
    servicios.Version_Programa = "6.70";
    // A fixed day keeps results independent of the date of the run.
    servicios.Hoy = [] { return 46000.0; };
    // The dialog as the user fills it in: the typed user, password "clave".
    servicios.Dialogo = [this](korvex::components::TKORVEXSession& sesion, bool, bool, trDatosConexion& datos, bool primera, bool) {
      // Counted before the cancel check, so a cancelled dialog counts too.
      ++dialogos;
      if (usuario.empty()) return false;
      // The typed data go into a copy, so a cancelled or failed login leaves the caller's datos as
      // they were.
      trDatosConexion tecleados = datos;
      tecleados.Usuario = usuario;
      tecleados.Clave = "clave";
      tConexionServidor dialogo(sesion, false, true, tecleados, primera, false);
      dialogo.Mostrar();
      if (!dialogo.Conectar()) return false;
      datos = dialogo.Datos();
      return true;
    };
    red = std::make_unique<tConexionRed>(*modulo, *configuracion, enlace, servicios);
    Excepcion_Global().Filtro = [this](const std::exception& e) { return red->Filtrar_Excepcion(e); };
  }
  void TearDown() override {
    // The filter calls into red, so it must go before red does; an exception reported in between
    // would reach a destroyed object.
    Excepcion_Global().Filtro = nullptr;
    red.reset();
    modulo->SesionBds->Close();
    modulo.reset();
    FormModuloDatos = nullptr;
    UsuarioRed.clear();
    Excepcion_Global().Avisos = nullptr;
    Excepcion_Global().Servicios = Servicios_Log_Sistema();
    Fijar_Servicio_Avisos(nullptr);
    // The engine stops after the module that uses it and before the server and the folder
    // disappear.
    korvex::components::ShutdownEngineComponents();
    servidor.reset();
    Fijar_Ejecutable_Programa("");
    fs::remove_all(carpeta);
  }
  // A second program connected to the server as `usuario` (session
  // "Otra"); its handle on the program's database.
  auto& Conectar_Otra(korvex::components::TKORVEXSession& otra, const std::string& usuario = "luis") {
    otra.SetSessionName("Otra");
    otra.SetSessionType(korvex::components::stRemote);
    // The session takes the plain form of the address here, not the padded one of the
    // configuration.
    otra.SetRemoteAddress("127.0.0.1");
    otra.SetRemotePort(servidor->puerto);
    otra.SetRemoteUser(usuario);
    otra.SetRemotePassword("clave");
    otra.Open();
    return otra.OpenDatabase(kBaseDatosServidor);
  }
  // Hands over the recorded notices and empties the record: after two notices the first call
  // returns two texts and the next returns none.
  std::vector<std::string> Textos() {
    std::vector<std::string> t;
    for (const auto& a : avisos.avisos) t.push_back(a.Mensaje.toStdString());
    avisos.avisos.clear();
    return t;
  }

  fs::path carpeta;
  std::unique_ptr<tServidorPrueba> servidor;
  std::unique_ptr<TFormModuloDatos> modulo;
  std::unique_ptr<tConfiguracion> configuracion;
  tEnlaceRed enlace;
  tServiciosRed servicios;
  std::unique_ptr<tConexionRed> red;
  tAvisosGrabados avisos;
  std::string usuario = "ana";
  // Entries are joined without a separator, so look for a piece of text rather than whole lines.
  std::string log;
  std::vector<std::string> sucesos;
  std::vector<int> mensajes;
  // Minus one means that no timer was ever requested, which a request for 0 would not show.
  int temporizador = -1;
  int dialogos = 0;
  std::vector<std::string> planificador;  // the planner change and rights

 private:
  std::string prefijo_;
};

}  // namespace nrv::prueba

#endif  // KORVEX_SERVER_PROGRAM
