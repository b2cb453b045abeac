#include "app/shell/arranque.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "data/cambio_tablas.h"
#include "data/datos_empaquetados.h"
#include "app/shell/inicio_escritorio.h"
#include "data/config.h"
#include "data/esquema_bd.h"
#include "data/estructura_bd.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/table_headers.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "foundation/core/titulo_version.h"
#include "foundation/ui/error_handler.h"
#include "foundation/ui/single_instance.h"

namespace nrv {

namespace {

namespace fs = std::filesystem;

std::string Sin_Separador_Final(std::string ruta) {
  while (ruta.size() > 1 && ruta.back() == '/') ruta.pop_back();
  return ruta;
}

bool Misma_Carpeta(const std::string& a, const std::string& b) {
  return Sin_Separador_Final(Ruta_Completa(a)) == Sin_Separador_Final(Ruta_Completa(b));
}

}  // namespace

tProgramaPrincipal::tProgramaPrincipal(tServiciosArranque servicios) : servicios_(std::move(servicios)) {}

tProgramaPrincipal::~tProgramaPrincipal() {
  principal_.reset();
  if (datos_) datos_->FormModuloDatosDestroy();
  if (FormModuloDatos == datos_.get()) FormModuloDatos = nullptr;
  datos_.reset();
}

void tProgramaPrincipal::Inicializar_Globales() {
  Iniciar_Globales();
  // Relative paths of the program's own files start from its folder.
  if (::chdir(Directorio_Programa().c_str()) != 0) {
  }
  if (servicios_.Pedir_Palabra_Acceso) Configuracion().Entorno().Pedir_Palabra_Acceso = servicios_.Pedir_Palabra_Acceso;
  Dialogo_Directorio_Datos = servicios_.Elegir_Carpeta;
  bool cambiada = false;
  Configuracion().Leer_Config(cambiada);
  VersionCambiada = cambiada;
  Aplicar_Config_Globales();
}

void tProgramaPrincipal::Conectar(TFormModuloDatos& datos) {
  if (servicios_.Conectar_Base_Datos)
    servicios_.Conectar_Base_Datos(datos);
  else
    datos.Conectar_Base_Datos();
}

bool tProgramaPrincipal::Comprobar_Directorio_Datos() {
  const std::string defecto = Directorio_Datos_Defecto();
  std::string fallo;
  try {
    // A new user: the default folder, with a new database.
    if (Misma_Carpeta(Directorio_Datos(), defecto) && !Directorio_Datos_Valido(Directorio_Datos()) &&
        !Existe_Base_Datos_Programa(Directorio_Datos()))
      Crear_Base_Datos_Programa(Directorio_Datos());
    if (!Directorio_Datos_Valido(Directorio_Datos()) && !Pedir_Directorio_Datos()) return false;
    Conectar(*datos_);
    return true;
  } catch (const std::exception& e) {
    fallo = e.what();
  }
  // The default folder instead; the database follows it before anything
  // opens, so no table is looked for in the folder that failed.
  const std::string anterior = Directorio_Datos();
  Config().Fijar(cfg::DirDatos, defecto);
  if (Directorio_Datos_Valido(defecto)) {
    try {
      Conectar(*datos_);
      Servicio_Avisos().Mostrar(Titulo_Base(),
                                "No se ha podido utilizar el directorio de datos:\r\r" + anterior + "\r\r" + fallo +
                                    "\r\rSe utilizarán los datos del directorio por defecto:\r\r" + defecto,
                                taAtencion);
      return true;
    } catch (const std::exception& e) {
      fallo = e.what();
    }
  }
  Servicio_Avisos().Mostrar(Titulo_Base(),
                            "No se ha podido utilizar el directorio de datos:\r\r" + anterior + "\r\r" + fallo, taError);
  return false;
}

bool tProgramaPrincipal::Comprobar_Datos_Encriptados() {
  tServiciosPak pak = servicios_.Servicios_Pak ? servicios_.Servicios_Pak() : tServiciosPak{};
  if (!pak.Pedir_Palabra && servicios_.Pedir_Palabra_Acceso) {
    pak.Pedir_Palabra = [this](const std::string& titulo) { return servicios_.Pedir_Palabra_Acceso(titulo, "", ""); };
  }
  return nrv::Comprobar_Datos_Encriptados(Configuracion(), Directorio_Datos(), VersionCambiada, pak);
}

bool tProgramaPrincipal::Comprobar_Formato_Tablas() {
  try {
    // A swap of tables a killed process left half done is finished (or its
    // staged files dropped) before any table is read.
    Completar_Cambio_Tablas(Directorio_Datos());
    tCopiaSeguridadEstructura copia;
    if (servicios_.Hacer_Copia_Seguridad && datos_) {
      copia = [this] { servicios_.Hacer_Copia_Seguridad(*datos_, principal_ ? principal_->Ventana() : nullptr); };
    }
    motorActualizado_ = Cambiar_Version_Interna_Bds(Directorio_Datos(), true, copia);
    return true;
  } catch (const std::exception&) {
    Manejar_Excepcion(std::current_exception(), "Error al actualizar el formato de las bases de datos");
    return false;
  }
}

bool tProgramaPrincipal::Arranque_Local() {
  const bool clave = Config().Leer(cfg::ClaveAlArrancar);
  if (clave && servicios_.Esperar) servicios_.Esperar(2000);
  if (!Comprobar_Directorio_Datos()) return false;
  if (!Configuracion().Pedir_Clave_Acceso_Inicio(Titulo_Version(), Configuracion().Leer_Clave_Acceso(), clave))
    return false;
  if (!Comprobar_Datos_Encriptados()) return false;
  if (!Comprobar_Formato_Tablas()) return false;
  principal_->Fijar_Motor_Actualizado(motorActualizado_);
  return datos_->Datos_Preparados();
}

int tProgramaPrincipal::Ejecutar() {
  instancia_ = std::make_unique<tSharedMem>(QString::fromStdString(Titulo_Base()), servicios_.CarpetaInstancia);
  if (instancia_->Existia()) {
    otraInstancia_ = true;
    Servicio_Avisos().Mostrar(Titulo_Programa(true), kAvisoYaEjecutando, taAtencion);
    instancia_->Avisar_Instancia();
    instancia_.reset();
    return 0;
  }
  // A later copy may knock while the start-up still runs (the splash lets
  // events through): the main window hears of it once it exists.
  QObject::connect(instancia_.get(), &tSharedMem::Instancia_Avisada, instancia_.get(), [this] {
    if (principal_ && principalAvisable_)
      principal_->Instancia_Avisada();
    else
      avisoPendiente_ = true;
  });

  // The session's one-time start entry is used up by this start.
  Consumir_Inicio_Una_Vez();
  Inicializar_Globales();

  Cursor_Espera();
  try {
    if (servicios_.Crear_Splash) {
      splash_ = servicios_.Crear_Splash();
      if (splash_) splash_->Mostrar(Titulo_Programa(true), Texto_Copyright());
    }
    datos_ = std::make_unique<TFormModuloDatos>();
    FormModuloDatos = datos_.get();
    principal_ = servicios_.Crear_Principal(*datos_);
    try {
      datos_->FormModuloDatosCreate();
    } catch (const std::exception&) {
      // The module connects to the configured folder as it is made; a
      // folder that cannot be opened yet (a first run, a folder gone) is
      // the business of the data-folder check below.
    }
  } catch (...) {
    // Without its main window the program cannot go on: the user is told
    // why in Spanish (and the log keeps it) instead of the process aborting.
    Cursor_Restaurar();
    if (splash_) splash_->Cerrar();
    Manejar_Excepcion_Actual();
    splash_.reset();
    instancia_.reset();
    return 1;
  }
  Cursor_Restaurar();

  iVentanaPrincipal* principal = principal_.get();
  principal->Fijar_Cerrar_Splash([this] {
    if (splash_) splash_->Cerrar();
  });

  const bool multiusuario = servicios_.Multiusuario ? servicios_.Multiusuario() : Es_Multiusuario();
  if (multiusuario) {
    // The main window's first showing connects to the server; no local
    // data are looked for.
    listo_ = true;
  } else {
    listo_ = Arranque_Local();
  }
  if (listo_)
    principal->Arrancar(QString::fromStdString(Titulo_Version()));
  else
    principal->Arranque_Fallido();

  principalAvisable_ = true;
  if (avisoPendiente_) principal->Instancia_Avisada();

  const int codigo = servicios_.Bucle ? servicios_.Bucle() : 0;
  // A ready start writes the configuration at the main window's close.
  if (!listo_) {
    try {
      Configuracion().Grabar_Config();
    } catch (const std::exception&) {
    }
  }
  splash_.reset();
  instancia_.reset();
  return codigo;
}

int Programa_Principal(tServiciosArranque servicios) {
  tProgramaPrincipal programa(std::move(servicios));
  return programa.Ejecutar();
}

}  // namespace nrv
