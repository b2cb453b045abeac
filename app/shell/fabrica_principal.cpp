// The main window over the program's data module: the data module's hooks
// into the window and the factory of the start-up sequence.
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QToolButton>
#include <QCoreApplication>

#include "app/shell/barra_filtros.h"
#include "app/shell/boton_conexion.h"
#include "app/shell/config_tablas.h"
#include "app/shell/datos_principal.h"
#include "app/shell/form_mdi.h"
#include "app/shell/ventanas_comandos.h"
#include "app/shell/ventanas_copia.h"
#include "app/shell/form_principal.h"
#include "app/shell/inicio_escritorio.h"
#include "data/derechos_usuario.h"
#include "data/estructura_bd.h"
#include "data/globales.h"
#include "data/modulo_datos.h"
#include "foundation/core/ajustes_instalacion.h"
#include "foundation/ui/error_handler.h"
#include "gridhelpers/notify_icon.h"

namespace nrv {

// Fills in the services the caller left empty, then builds the presenter, the widgets and the
// hooks, in that order. A service supplied by the caller is kept, except the three network ones
// set below in the multi-user edition. The lambdas hold this window and read its members when
// called, not now.
TFormPrincipal::TFormPrincipal(TFormModuloDatos& datos, tConfiguracion& configuracion, tServiciosPrincipal servicios)
    : datos_(std::make_unique<tDatosModulo>(datos)), modulo_(&datos), servicios_(std::move(servicios)) {
  if (!servicios_.Aplicar_Config_Globales) servicios_.Aplicar_Config_Globales = [] { nrv::Aplicar_Config_Globales(); };
  Completar_Servicios(configuracion);
  // Captured by value in the two start-up services below, because they are called after this
  // constructor's locals are gone.
  const std::string programa = QCoreApplication::applicationFilePath().toStdString();
  if (!servicios_.Aplicar_Inicio_Programa) {
    servicios_.Aplicar_Inicio_Programa = [programa](int inicio) { return Aplicar_Inicio_Programa(inicio, programa); };
  }
  if (!servicios_.Registrar_Inicio_Una_Vez) {
    servicios_.Registrar_Inicio_Una_Vez = [programa] { return Registrar_Inicio_Una_Vez(programa); };
  }
  if (!servicios_.Comando_Ventana) servicios_.Comando_Ventana = [this](tComando c) { return Comando_Ventana(c); };
  Completar_Servicios_Comandos(servicios_, datos, configuracion, this);
  if (!servicios_.Cambiar_Estructura_Bds) {
    // The tables are closed while their files change; the backup dialog is
    // offered first when asked.
    servicios_.Cambiar_Estructura_Bds = [this, &datos](bool ofrecerCopia) {
      if (datos.Bds_Permanentes_Abiertas()) datos.Cerrar_Bases_Datos_Permanentes();
      tCopiaSeguridadEstructura copia;
      // When no backup is asked for, or no backup service exists, copia stays as
      // default-constructed and the structure change receives it like that.
      if (ofrecerCopia && servicios_.Hacer_Copia_Seguridad) copia = servicios_.Hacer_Copia_Seguridad;
      nrv::Cambiar_Estructura_Bds(Directorio_Datos(), true, true, copia);
    };
  }
  if (!servicios_.Filtros_Actuales) {
    servicios_.Filtros_Actuales = [this]() -> std::optional<tFiltrosGuardados> {
      // The service can be called while there is no filter bar; nullopt then tells the caller
      // there are no filters to read, which differs from a bar with nothing chosen.
      if (!barraFiltros_) return std::nullopt;
      return barraFiltros_->Filtros_Guardados();
    };
  }
  if (!servicios_.Restaurar_Filtros) {
    servicios_.Restaurar_Filtros = [this](const tFiltrosGuardados& f) {
      if (barraFiltros_) barraFiltros_->Restaurar_Filtros(f);
    };
  }
  if (!servicios_.Inicializar_Config_Tablas) {
    servicios_.Inicializar_Config_Tablas = [this, &datos] { Inicializar_Config_Tablas(datos); };
  }
  if (!servicios_.Multiusuario) servicios_.Multiusuario = Es_Multiusuario();
  if (servicios_.Multiusuario) {
    // red_ is still null here. It is made at the end of the constructor by Crear_Conexion_Red, so
    // these three services must not be called before that.
    servicios_.Conectar_Red = [this] { red_->Comando_Conectar(); };
    servicios_.Desconectar_Red = [this] { red_->Comando_Desconectar(); };
    servicios_.En_Reposo_Red = [this] { red_->Completar_Desconexion(); };
  }
  presentador_ =
      std::make_unique<TPresentadorPrincipal>(static_cast<iVistaPrincipal&>(*this), *datos_, configuracion, servicios_);
  Construir(&datos.DsTareas, nullptr);
  // Both this call and Crear_Conexion_Red take the raw presenter pointer, so the presenter must
  // exist by now.
  Instalar_Enlaces_Datos(datos);
  if (servicios_.Multiusuario) Crear_Conexion_Red(datos, configuracion);
  quitarEnlaces_ = [this] { Quitar_Enlaces_Datos(); };
}

// Resets the stored table layouts: the task list is closed and deleted, the configuration rows are
// emptied, the database is compacted if allowed, and the list is built again in the same parent
// widget. The rebuild also runs when the middle steps throw, so the window is not left without its
// list.
void TFormPrincipal::Inicializar_Config_Tablas(TFormModuloDatos& datos) {
  // The task list goes first: closing stores its layouts, which go with
  // the other automatic rows; the new list starts from its design.
  QWidget* pagina = listaTareas_ ? ventanaTareas_->parentWidget() : nullptr;
  // The parent was read before the deletion because the new list goes into the same widget. Null
  // means there was no list, and then rehacer does nothing.
  if (pagina) {
    listaTareas_->Ventana().close();
    delete ventanaTareas_;
    listaTareas_ = nullptr;
    ventanaTareas_ = nullptr;
  }
  // The new list is made over closed tables, as at start-up (its grid
  // takes its columns when the tasks open), and only after the compaction,
  // which needs every table free.
  auto rehacer = [this, &datos, pagina] {
    if (!pagina || listaTareas_) return;
    datos.Cerrar_Bases_Datos_Permanentes();
    {
      datos.QryTareas->DisableControls();
      // The destructor enables the controls again even if Crear_Lista_Tareas throws. The inner
      // block ends its life before the tables are reopened, so the new grid is already listening
      // when the tasks open.
      struct tHabilitar {
        platform::dataset::TDataSet& d;
        ~tHabilitar() { d.EnableControls(); }
      } habilitar{*datos.QryTareas};
      Crear_Lista_Tareas(pagina);
    }
    datos.Abrir_Bases_Datos_Permanentes();
    ventanaTareas_->show();
  };
  try {
    // The single-user edition passes 0 in place of a user identifier.
    Vaciar_BdConfig_NoUsuario(servicios_.Multiusuario ? IdUsuarioRed : 0);
    // Compacting needs the administrator in the multi-user edition; the
    // server refuses a table another user holds open.
    // Anyone else only has the tables reopened, below.
    if (!servicios_.Multiusuario || datos_->Usuario_Tiene_Derecho(drAdmin)) datos.Compactar_Base_Datos();
  } catch (...) {
    // An error while rebuilding is swallowed here so that the throw below passes on the first
    // error, the one that explains the failure.
    try {
      rehacer();
    } catch (const std::exception&) {
    }
    throw;
  }
  rehacer();
  // The query was closed and opened again, so the filter is built anew and the current page is
  // shown again.
  if (barraFiltros_) barraFiltros_->Presentador().Filtro_Categorias();
  presentador_->Cambiar_Pagina(presentador_->Pagina());
}

// Gives the data module its callbacks into the window. They hold raw pointers to the window and
// its presenter, so Quitar_Enlaces_Datos must run before either is destroyed.
void TFormPrincipal::Instalar_Enlaces_Datos(TFormModuloDatos& datos) {
  TPresentadorPrincipal* p = presentador_.get();
  datos.EnlacePrincipal.Reparacion_Habilitada = [this] { return Accion(tComando::Reparar)->isEnabled(); };
  datos.EnlacePrincipal.Ejecutar_Reparacion = [this, &datos] {
    // The permanent tables are closed already; the module opens them again.
    return Reindexar_Datos(tModoReindexar::Reparar, datos, this, false);
  };
  datos.EnlacePrincipal.Arranque_Terminado = [p] { return p->Arranque_Terminado(); };
  datos.EnlacePrincipal.Fijar_Arranque_Terminado = [p](bool terminado) { p->Fijar_Arranque_Terminado(terminado); };
  datos.EnlacePrincipal.Vistas_Preparadas = [p] { return p->Vistas_Preparadas(); };
  datos.EnlacePrincipal.Terminar_Aplicacion = [this] { Terminar_Aplicacion(); };
  // The event-type images belong to the shared-actions form, which nothing
  // shows yet.
  datos.EnlacePrincipal.Cargar_Iconos_Eventos = [] {};
  datos.VentanasRegistro.Repintar_Principal = [this] { Repintar(); };
  datos.VentanasRegistro.Refrescar_Tareas = [p] { p->Refrescar_Tareas(true); };
  nrv::Mostrar_Numero_Equipos = [p] { p->Mostrar_Numero_Equipos(); };
  // -1 stands for having no filter bar.
  Grupo_Filtro_Principal = [this] { return barraFiltros_ ? barraFiltros_->Grupo() : -1; };
}

// Makes the network connection and the callbacks through which it drives the window. It must run
// after Instalar_Enlaces_Datos's requirements are met too: the presenter and the actions have to
// exist.
void TFormPrincipal::Crear_Conexion_Red(TFormModuloDatos& datos, tConfiguracion& configuracion) {
  TPresentadorPrincipal* p = presentador_.get();
  timerRed_ = new QTimer(this);
  timerRed_->setObjectName("TimerTareasRed");
  // Ten seconds, but the timer is not started here; the connection starts it through
  // enlace.Temporizador.
  timerRed_->setInterval(10000);
  tEnlaceRed enlace;
  enlace.Actualizar_Titulo = [p] { p->Actualizar_Titulo(); };
  enlace.Habilitar_Mantenimiento = [p] { p->Habilitar_Mantenimiento(); };
  enlace.Habilitar_Ventana = [this](bool habilitada) { setEnabled(habilitada); };
  // No list window exists yet: the main window or none is active.
  enlace.Principal_Activa = [this] {
    QWidget* activa = QApplication::activeWindow();
    return activa == nullptr || activa == this;
  };
  enlace.Refrescar_Tareas = [p] { p->Refrescar_Tareas(true); };
  enlace.Iniciar_Cambio_Planificador = [p] { p->Suspender_Planificador(true); };
  // The planner resumes before the tasks are refreshed, closing the pause opened by
  // Iniciar_Cambio_Planificador.
  enlace.Terminar_Cambio_Planificador = [p] {
    p->Reanudar_Planificador(true);
    p->Refrescar_Tareas(true);
  };
  enlace.Leer_Privilegios_Planificadores = [this] {
    for (int i : {pgPlannerDiario, pgPlannerMensual}) {
      if (iPaginaPlanificador* pagina = Pagina_Planificador(i)) pagina->Leer_Privilegios();
    }
  };
  enlace.Temporizador = [this](int ms) {
    // Zero or less stops the timer. Any other value becomes the new period and restarts the count:
    // 5000 gives a tick five seconds from now.
    if (ms <= 0) {
      timerRed_->stop();
    } else {
      timerRed_->setInterval(ms);
      timerRed_->start();
    }
  };
  enlace.Estado_Conexion = [this](bool conectado) {
    // Connect and disconnect are enabled in opposition, so one of the two is available at a time.
    Accion(tComando::Conectar)->setEnabled(!conectado);
    Accion(tComando::Desconectar)->setEnabled(conectado);
    Mostrar_Boton_Conexion(findChild<QToolButton*>("BtnConexionRed"), conectado);
  };
  enlace.Vistas_Preparadas = [p] { return p->Vistas_Preparadas(); };
  enlace.Postar = [p](int mensaje) { p->Postar(mensaje); };
  red_ = std::make_unique<tConexionRed>(datos, configuracion, std::move(enlace), tServiciosRed{});
  connect(timerRed_, &QTimer::timeout, this, [this] { red_->Temporizador(); });
  Accion(tComando::Desconectar)->setEnabled(false);
  // The connection sees exceptions through the global handler first. The lambda uses red_, which
  // is why Quitar_Enlaces_Datos removes this filter.
  Excepcion_Global().Filtro = [this](const std::exception& error) { return red_->Filtrar_Excepcion(error); };
}

void TFormPrincipal::Quitar_Enlaces_Datos() {
  // red_ exists only in the multi-user edition, so the global filter is cleared only when this
  // window installed it.
  if (red_) {
    Excepcion_Global().Filtro = nullptr;
    timerRed_->stop();
  }
  modulo_->EnlacePrincipal = {};
  // Just the two callbacks set by this window are cleared; the other members of VentanasRegistro
  // are left alone.
  modulo_->VentanasRegistro.Repintar_Principal = nullptr;
  modulo_->VentanasRegistro.Refrescar_Tareas = nullptr;
  nrv::Mostrar_Numero_Equipos = nullptr;
  Grupo_Filtro_Principal = nullptr;
}

// Returns a function rather than a window, so the window is made only when the start-up sequence
// has a data module to pass. The other constructor arguments take their defaults.
tFabricaPrincipal Fabrica_Principal() {
  return [](TFormModuloDatos& datos) -> std::unique_ptr<iVentanaPrincipal> {
    return std::make_unique<TFormPrincipal>(datos);
  };
}

}  // namespace nrv
