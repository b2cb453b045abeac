// TPresentadorPrincipal: the main window's behaviour without widgets.
//
// It carries the main window's life (creation, first showing, the start
// message, the closing question, the closing routine, destruction), the page
// changes, the enabling of the task commands, the caption, the clock, the
// tray and its lock, the options applied to the window, the custom messages
// and the commands of the menus. The Qt view (form_principal.h) forwards the
// user's actions and the window's events here and shows what it is told
// through iVistaPrincipal; the data module is reached through
// iDatosPrincipal, the configuration through tConfiguracion, and messages,
// help, the access password, folders and the clock through
// tServiciosPrincipal, so tests drive every path without a display.
//
// Flags, as the start-up sequence sets them: first-show-done,
// start-up-finished (commands that open dialogs wait for it), views-ready
// (refreshes wait for it), closing-accepted (idle work stops),
// end-of-session and close-without-question (the close is not questioned),
// shut-down-done (the closing routine runs once).
//
// Posted messages wait in a queue (comandos_principal.h); the view has the
// event loop deliver them, tests call Drenar_Mensajes.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/comandos_principal.h"
#include "app/shell/filtros_principal.h"
#include "app/shell/reglas_principal.h"
#include "data/config.h"
#include "foundation/core/avisos.h"

namespace nrv {

// What the presenter asks of the window.
class iVistaPrincipal {
 public:
  virtual ~iVistaPrincipal() = default;
  virtual void Fijar_Titulo(const std::string& titulo) = 0;
  virtual void Mostrar_Pagina(int pagina) = 0;
  virtual void Fijar_Acciones(const tEstadoAcciones& estado) = 0;
  virtual void Habilitar_Comando(tComando comando, bool habilitado) = 0;
  virtual void Marcar_Comando(tComando comando, bool marcado) = 0;
  virtual void Mostrar_Barra_Filtros(bool visible) = 0;
  virtual void Mostrar_Reloj(const std::string& fecha, const std::string& hora) = 0;
  virtual void Mostrar_Num_Tareas(int numero) = 0;
  virtual void Mostrar_Num_Equipos(int numero) = 0;
  virtual void Mostrar_Usuario(const std::string& nombre, const std::string& hint) = 0;
  // Main tool bar: visible, captions, side (1 top, 2 bottom, 3 left, 4
  // right); status bar; hints; the padlock's hint and image; bold counters.
  struct tApariencia {
    bool Botonera = true;
    bool NombresBotones = true;
    int PosBotonera = 1;
    bool BarraEstado = true;
    bool MostrarHints = true;
    bool Candado = true;  // the padlock panel is shown (local edition)
    std::string HintCandado;
    int ImagenCandado = 7;
    bool Negrita = false;
    bool Degradado = false;  // tool bars painted with a gradient
    uint32_t ColorResaltado = 0;  // the counters' and clock's text colour
    bool operator==(const tApariencia&) const = default;
  };
  virtual void Aplicar_Apariencia(const tApariencia& apariencia) = 0;
  // The available area of the window's monitor and the window's bounds.
  virtual tRect Monitor() = 0;
  virtual tRect Limites() = 0;
  virtual void Fijar_Limites(const tRect& limites) = 0;
  virtual bool Maximizada() = 0;
  virtual bool Minimizada() = 0;
  virtual bool Visible() = 0;
  virtual void Maximizar() = 0;
  // The application's windows shown and restored (true) or hidden.
  virtual void Mostrar_Aplicacion(bool mostrar) = 0;
  virtual void Traer_Al_Frente() = 0;
  virtual void Mostrar_Icono_Bandeja(bool visible, const std::string& hint) = 0;
  // The tray icon has its menu (the menu is free) or none.
  virtual void Menu_Bandeja(bool libre) = 0;
  // The tray menu's "&Cerrar" entry.
  virtual void Habilitar_Cerrar_Bandeja(bool habilitado) = 0;
  virtual bool Ventana_Habilitada() = 0;
  virtual void Habilitar_Ventana(bool habilitada) = 0;
  // Closing as the user's close does: asks Puede_Cerrar first.
  virtual void Cerrar() = 0;
  // Ends the event loop without questions.
  virtual void Terminar_Aplicacion() = 0;
  virtual void Repintar() = 0;
  // The planners. Refreshing: the planner of page `pagina` reads its
  // items again (recargar) or selects the current task's item; on the
  // task list's page its multi-month planner follows the current task.
  virtual void Refrescar_Planificador(int /*pagina*/, bool /*recargar*/) {}
  // Holding (true) and releasing the planner of page `pagina` around long
  // work on the task query; `incluirLista`: the task list's planner too.
  virtual void Suspender_Planificador(int /*pagina*/, bool /*incluirLista*/, bool /*suspender*/) {}
  // The planner options in force (display unit, working day, occupancy).
  virtual void Aplicar_Opciones_Planificadores() {}
  // The planner of page `pagina` shows the current task's item as its
  // current item (the task commands need one on a planner page).
  virtual bool Item_Planificador(int /*pagina*/) { return false; }
};

// What the presenter asks of the data module.
class iDatosPrincipal {
 public:
  virtual ~iDatosPrincipal() = default;
  virtual bool Bds_Permanentes_Abiertas() = 0;
  // On failure the module offers repair or ends the application itself.
  virtual bool Abrir_Bases_Datos_Permanentes() = 0;
  virtual void Cerrar_Bases_Datos_Permanentes() = 0;
  // Records of the task browse query (0 when closed).
  virtual int Numero_Tareas() = 0;
  virtual bool Sesion_Remota_Activa() = 0;
  virtual std::string Usuario_Red() = 0;
  virtual std::string Servidor_Host() = 0;
  virtual std::string Servidor_Ip() = 0;
  // Rights of the connected user (multi-user edition).
  virtual uint16_t Derechos_Usuario() = 0;
  virtual uint16_t Derechos_Usuario_Tarea() = 0;
  virtual bool Usuario_Con_Otros_Equipos() = 0;
  virtual bool Usuario_Tiene_Derecho(int bit) = 0;
  // Entries of the shared list of team identifiers.
  virtual int Equipos_Lista() = 0;
  // Deletes the demonstration records of every table and compacts the
  // tables (the permanent data sets are open again afterwards).
  virtual void Borrar_Registros_Prueba() = 0;
  // Writes the buffers of every open data set of the program's database
  // that is browsing (not editing).
  virtual void Vaciar_Buffers_Navegando() = 0;
  // While a remote session is active, reads the shared task change stamp
  // again and keeps it as the last one seen.
  virtual void Releer_Fecha_Modif_Tareas() = 0;
};

struct tServiciosPrincipal {
  tServicioAvisos* Avisos = nullptr;  // null: the service in force
  bool Multiusuario = false;
  std::string Titulo_Base;              // empty: the program's
  std::function<std::string(bool)> Titulo_Programa;  // null: the program's
  std::string Usuario_Windows;          // empty: the system's
  std::string Directorio_Datos_Defecto;  // empty: the program's
  std::function<TDateTime()> Ahora;     // null: Now()
  // A draw from 0 to n - 1; null: the program's random generator.
  std::function<int(int n)> Azar;
  // Opens a help topic; null: says that the help is not available yet.
  std::function<void(int tema)> Ayuda;
  // Asks the access password titled `titulo`; true when it was right.
  // Null: the password is never right.
  std::function<bool(const std::string& titulo)> Comprobar_Clave;
  // Opens a web address with the desktop.
  std::function<void(const std::string& direccion)> Abrir_Direccion;
  std::function<void(const std::string& carpeta)> Borrar_Copias_Obsoletas;
  std::function<void()> Borrar_Directorio_Temp;
  std::function<void()> Borrar_Directorio_DatosTemp;
  std::function<void()> Crear_Directorio_DatosTemp;
  // Table files ("BD*.dat") in a folder.
  std::function<int(const std::string& carpeta)> Contar_Tablas;
  // The desktop's start entries for the program file (InicioProg 1 writes
  // the entry of every session, 0 and 2 delete it; the next session's entry
  // is written when the session ends with InicioProg 2). Null: untouched.
  std::function<bool(int inicioProg)> Aplicar_Inicio_Programa;
  std::function<bool()> Registrar_Inicio_Una_Vez;
  // Copies the configured fonts and colours into the run-time appearance;
  // null: nothing.
  std::function<void()> Aplicar_Config_Globales;
  // The windows and tools of the commands; a null one says the command is
  // not available yet.
  std::function<bool()> Mostrar_Opciones;  // the options dialog; true when accepted
  // Switches the local data to the folder (tables closed, reconnected and
  // opened there); false when they could not be opened.
  std::function<bool(const std::string& carpeta)> Cambiar_Directorio_Datos;
  std::function<void()> Refrescar_Usuarios_Red;
  std::function<void()> Acerca_De;
  // The unsafe-data warning at close; true when the help was asked for.
  std::function<bool()> Aviso_Datos_Inseguros;
  std::function<void()> Calculadora;      // the program's own calculator
  std::function<bool()> Editor_Textos;    // the desktop's text editor; false: none
  std::function<void()> Cerrar_Editores_Textos;  // at exit: the editors it started are asked to close
  std::function<void()> Configurar_Impresora;
  std::function<void()> Opciones_Ortografia;  // the spell checker's own settings
  // The data's safety: the backup and restore dialogs (restore: true when
  // the data were restored) and the compact and repair dialog.
  std::function<void()> Hacer_Copia_Seguridad;
  std::function<bool()> Restaurar_Copia_Seguridad;
  std::function<void()> Compactar_Datos;
  std::function<void()> Reparar_Datos;
  // The auxiliary tables window for "BdPaises", "BdHistorialGrupos" or
  // "BdGruposUsuarios".
  std::function<void(const std::string& tabla)> Mostrar_Bd_Aux;
  // Packs the data folder at close when DatosEncriptados is on; null: says
  // that the data were not packed.
  std::function<bool(const std::string& carpeta)> Empaqueta_Datos;
  // A command a window of the shell answers (the filter bar's); false or
  // null: the presenter's own handling.
  std::function<bool(tComando)> Comando_Ventana;
  // The structure check and upgrade of the local data folder, offering the
  // backup when asked; null: none.
  std::function<void(bool ofrecerCopia)> Cambiar_Estructura_Bds;
  // The filter bar's filters as they stand (null or nullopt: none), and
  // their restore at the first showing (filter built once afterwards).
  std::function<std::optional<tFiltrosGuardados>()> Filtros_Actuales;
  std::function<void(const tFiltrosGuardados&)> Restaurar_Filtros;
  // "Inicializar configuración de tablas" after its question: the automatic
  // layouts deleted and the open windows back at their design layouts.
  std::function<void()> Inicializar_Config_Tablas;
  // Multi-user edition: the connect and disconnect commands, and the idle
  // completion of a lost connection (conexion_red.h); null: not available.
  std::function<void()> Conectar_Red;
  std::function<void()> Desconectar_Red;
  std::function<void()> En_Reposo_Red;
};

// Texts of the window.
inline constexpr const char* kPreguntaSalir = "¿Terminamos la ejecución del programa?";
inline constexpr const char* kTituloSalir = "Salir de %s";
inline constexpr const char* kAvisoBackup =
    "Hace más de %d días que no hace una copia de seguridad de sus bases de datos locales.\r\r"
    "¿Desea realizar una copia de seguridad ahora?";
inline constexpr const char* kTituloDatosPrueba = "Borrado de Datos de Prueba";
inline constexpr const char* kAvisoDatosPrueba =
    "Aviso Importante sobre los registros de prueba del programa\r\rTodos los registros de prueba que vienen con "
    "el programa se pueden borrar de una sola vez sin que esa operación borre los registros que usted haya "
    "creado:\r\rMenú Principal => Mantenimiento => Borrar Registros de Prueba\r\rLe recomendamos que pruebe el "
    "programa y cree los registros que desee. Cuando quiera eliminar los registros de prueba, simplemente "
    "ejecute la rutina indicada anteriormente y sólo quedarán los registros que usted haya creado.";
inline constexpr const char* kAvisoSinPrivilegios =
    "No tiene privilegios suficientes para realizar esta operación.\r\rSi desea más información, contacte con el "
    "administrador del sistema.";
inline constexpr const char* kPreguntaBorrarPrueba =
    "¿Desea borrar los registros de prueba del programa?\r\r(los nuevos registros que haya introducido serán "
    "respetados)";
inline constexpr const char* kAvisoInicioPrograma =
    "No se ha podido cambiar el arranque automático del programa con el escritorio.";
inline constexpr const char* kHintCandadoProtegido =
    "Datos protegidos al cerrar el programa|Los datos se encriptan al cerrar el programa";
inline constexpr const char* kHintCandadoDesprotegido =
    "Datos desprotegidos al cerrar el programa|Los datos no se encriptan al cerrar el programa";
// What is not built in this version says so.
inline constexpr const char* kNoDisponible = "\"%s\" todavía no está disponible en esta versión del programa.";
inline constexpr const char* kAyudaNoDisponible =
    "La ayuda del programa todavía no está disponible en esta versión.";
inline constexpr const char* kSinRegistros = "No hay registros disponibles en esta base de datos";
inline constexpr const char* kPreguntaInicializarTablas =
    "¿Desea inicializar la configuración de todas las tablas a sus valores por defecto?";
inline constexpr const char* kSinEditorTextosPrincipal = "No se encuentra el editor de textos del escritorio.";
inline constexpr const char* kAvisoSinEmpaquetar =
    "Los datos no se han encriptado al cerrar el programa: el empaquetado y encriptado de los datos todavía no "
    "está disponible en esta versión del programa.";

// The task windows, installed by the program (app/tasks); each one left
// empty says that it is not available yet.
struct tVentanasTareas {
  // Mode 0 view, 1 edit, 2 add (copy: of the current task), 3 delete; a new
  // task's dates (negative: none) and team index (negative: none). True
  // when a task was saved or deleted.
  std::function<bool(int modo, bool copia, TDateTime inicio, TDateTime fin, int equipo)> Editar_Tarea;
  // "Tipos de eventos".
  std::function<void()> Editar_Eventos;
  // "Informes de tareas" over the task query, given the texts of the main
  // window's task-type and work-team filters (empty: none).
  std::function<void(const std::string& tipoTareas, const std::string& equipo)> Informes_Tareas;
};
extern tVentanasTareas VentanasTareas;

class TPresentadorPrincipal {
 public:
  TPresentadorPrincipal(iVistaPrincipal& vista, iDatosPrincipal& datos, tConfiguracion& configuracion,
                        tServiciosPrincipal servicios = {});

  // ---- Start-up and closing
  void Fijar_Motor_Actualizado(bool actualizado) { motorActualizado_ = actualizado; }
  void Fijar_Cerrar_Splash(std::function<void()> cerrar) { cerrarSplash_ = std::move(cerrar); }
  // The start failed: the window is disabled; its first showing ends the
  // application.
  void Arranque_Fallido();
  void FormCreate();
  void FormShow();
  void Mensaje_Inicio();
  // The close question; true when the window may close.
  bool FormCloseQuery();
  // Stores the session and closes the data; the configuration file is
  // written even when a step before fails (the error then goes on).
  void FormClose();
  void Cerrar_Programa();
  void FormDestroy();
  // The desktop session ends: the close is not questioned.
  void Fin_Sesion() { finSesion_ = true; }

  // The configuration the window works with.
  trConfig& Config_Principal() { return configuracion_.Registro(); }
  bool Primera_Vista_Hecha() const { return primeraVista_; }
  bool Arranque_Terminado() const { return arranqueTerminado_; }
  void Fijar_Arranque_Terminado(bool terminado) { arranqueTerminado_ = terminado; }
  bool Vistas_Preparadas() const { return vistasPreparadas_; }
  bool Cierre_Aceptado() const { return cierreAceptado_; }

  // ---- Pages and commands
  void Cambiar_Pagina(int pagina);
  int Pagina() const { return pagina_; }
  void Actualizar_Acciones();
  const tEstadoAcciones& Acciones() const { return acciones_; }
  void Refrescar_Tareas(bool recargar);
  void Suspender_Planificador(bool incluirLista);
  void Reanudar_Planificador(bool incluirLista);
  int Planificador_Suspendido() const { return suspendido_; }
  int Numero_Equipos();
  void Mostrar_Numero_Equipos();
  // Closes a dropped-down filter list; true when one was open (none
  // exists until the filter bar does).
  bool Cerrar_Lista_Desplegada() { return false; }
  // A new task from planner cells; `equipo` indexes the team list (-1 none).
  void Crear_Tarea_Planificador(TDateTime inicio, TDateTime fin, int equipo = -1);
  // The task editor with the planner held meanwhile, then the task views.
  void Editar_Tarea(int modo, bool copia, TDateTime inicio = -1, TDateTime fin = -1, int equipo = -1);
  void Ejecutar(tComando comando);
  bool Barra_Filtros_Visible() const { return barraFiltros_; }
  void Habilitar_Mantenimiento();
  // "&Opciones": the password when asked for, the dialog, then the options
  // applied and, in the local edition, the data switched to a new folder.
  void Opciones();
  // "Borrar registros de prueba": asks, then deletes them with the window
  // disabled; the statistics and invoicing pages recompute afterwards.
  void Borrar_Registros_Prueba();

  // ---- Options, caption, clock, idle
  void Aplicar_Opciones();
  void Actualizar_Titulo();
  void Reloj();
  void En_Reposo();
  // The window was moved or sized by the user (or its stored bounds were
  // applied): from then on its bounds are stored at every change.
  void Limites_Cambiados(bool propios);
  // The record count of the task query changed.
  void Tareas_Cambiadas();

  // ---- Tray
  void Enviar_A_Bandeja();
  void Restaurar_Bandeja();
  void Cerrar_Desde_Bandeja();
  void Titulo_Bandeja_Pulsado();
  void Nueva_Tarea_Bandeja();
  bool En_Bandeja() const { return enBandeja_; }
  int Bloqueo_Bandeja() const { return bloqueoBandeja_; }
  void Bloquear_Bandeja();
  void Desbloquear_Bandeja();
  // The tray menu's title entry.
  std::string Texto_Menu_Bandeja() const;

  // ---- Messages
  // A posted message: delivered later, in order.
  void Postar(int mensaje) { cola_.Postar(mensaje); }
  // A sent message: handled now.
  void Mensaje(int mensaje);
  tColaMensajes& Cola() { return cola_; }
  // Delivers the oldest posted message; false when none waited.
  bool Entregar_Mensaje();
  // Delivers every posted message, those posted meanwhile too.
  void Drenar_Mensajes();

  // The not-available message of a command or a part.
  void No_Disponible(const std::string& que);

 private:
  trConfig& Cfg() { return configuracion_.Registro(); }
  tServicioAvisos& Avisos();
  std::string Titulo_Base() const;
  std::string Titulo_Programa(bool conEdicion) const;
  TDateTime Ahora() const;
  int Azar(int n);
  void Ayuda(int tema);
  void Aplicar_Limites_Iniciales();
  void Guardar_Limites();
  void Mostrar_Reloj();

  iVistaPrincipal& vista_;
  iDatosPrincipal& datos_;
  tConfiguracion& configuracion_;
  tServiciosPrincipal servicios_;
  tColaMensajes cola_;
  std::function<void()> cerrarSplash_;

  bool deshabilitada_ = false;
  bool primeraVista_ = false;
  bool arranqueTerminado_ = false;
  bool vistasPreparadas_ = false;
  bool cierreAceptado_ = false;
  bool finSesion_ = false;
  bool cerrarSinPregunta_ = false;
  bool cierreHecho_ = false;
  bool motorActualizado_ = false;
  bool maximizarPendiente_ = false;
  bool limitesPropios_ = false;
  bool terminando_ = false;
  bool opcionesAbiertas_ = false;

  int pagina_ = -1;
  tEstadoAcciones acciones_;
  bool barraFiltros_ = false;
  int suspendido_ = 0;
  // The page and flag of each suspension not yet resumed, latest last.
  std::vector<std::pair<int, bool>> suspensiones_;
  bool enBandeja_ = false;
  int bloqueoBandeja_ = 1;  // locked until the start message
  std::string hintBandeja_;
};

}  // namespace nrv
