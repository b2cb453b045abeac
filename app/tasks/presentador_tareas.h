// TPresentadorTareas: the task list's behaviour without widgets (the view
// is TFormTareas, form_tareas.h).
//
// The task list shows the data module's browse query QryTareas in a grid,
// with an information panel below that shows the current task in one of
// twelve ways (tPaginaInfoTareas). The presenter owns:
//   - the information panel: which page is active, its height, the height
//     remembered while page "&Ninguna" hides it (the splitter shows exactly
//     when the panel has a height);
//   - the current task (Registro_Actual): the cheap pages follow every
//     scroll at once; the planner and spreadsheet pages load only once the
//     selection has rested for 350 ms (Temporizador restarts the wait while
//     the key keeps changing);
//   - the task actions: view, edit, add, copy, delete, the two occurrence
//     actions and the reports, with the team a new task starts with;
//   - the browse query's handlers: after open the counters, after post and
//     after delete Tareas_Modificadas (counters, the multi-user change stamp,
//     the task views refreshed, statistics and invoicing marked stale). The
//     handlers installed before are called first and put back on
//     destruction;
//   - the history filter of the current task and the saved settings
//     (TareasGuardado, TareasPaginaInfo, TareasAltoInfo).
// Everything outside the window (the editor, the main window, the
// configuration, the data module's stamp) is reached through
// tServiciosTareas. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/dataset/dataset.h"

namespace nrv {

class trConfig;

// The information pages, in the order of the information menu.
enum tPaginaInfoTareas : int {
  piTodos = 0,
  piInfoDetallada,
  piInfoObjetivo,
  piPlanner,
  piNotas,
  piNotasOT,
  piHistorial,
  piDocRtf,
  piHojaCalc,
  piDocumento,
  piImagen,
  piNinguna,
  kNumPaginasInfoTareas
};

struct tPaginaInfo {
  const char* Nombre;  // the page's object name ("tsTodos")
  const char* Menu;    // the information menu's entry
};
std::span<const tPaginaInfo> Paginas_Info_Tareas();

// The grid's columns in their order; Oculta: hidden until the user shows it.
struct tColumnaTareas {
  const char* Campo;
  bool Oculta;
};
std::span<const tColumnaTareas> Columnas_Tareas();

// The window's own actions.
enum class tAccionTareas : int {
  VentanaInfo,
  Ver,
  Editar,
  EditarRecurrencia,
  Crear,
  Copiar,
  Eliminar,
  EliminarRecurrencia,
  Informes,
  Numero
};
struct tInfoAccionTareas {
  tAccionTareas Id;
  const char* Nombre;  // "AccVer"
  const char* Titulo;
  const char* Hint;
  const char* Atajo;  // portable key text, may be empty
};
std::span<const tInfoAccionTareas> Acciones_Tareas();
const tInfoAccionTareas& Info_Accion_Tareas(tAccionTareas accion);

// ---- Rules

// The information panel: the active page, its height (0: hidden) and the
// height it gets back when it shows again.
struct tPanelInfo {
  int Pagina = piTodos;
  int Altura = 0;
  int Recordada = 0;
  bool operator==(const tPanelInfo&) const = default;
};
// The panel after choosing page `indice` (-1: the page after the active
// one, wrapping): "&Ninguna" remembers a positive height and hides the
// panel; any other page gives a hidden panel its remembered height.
tPanelInfo Elegir_Pagina_Info(const tPanelInfo& panel, int indice);

// The team a new task starts with, as a position in the shared team list
// (-1: none). "&Añadir tarea" with at most one team shown: the team chosen
// in the team filter (its position, -1 when it is not in the list), or the
// only team when none is chosen; "Copiar tarea", or several teams, none.
int Equipo_Nueva_Tarea(bool copia, int numeroEquipos, std::optional<int> posicionFiltro);

// What the occurrence actions depend on when the pop-up menu opens.
struct tHechosOcurrencia {
  bool EditarHabilitada = false;  // AccEditar
  bool SobreItem = false;         // opened on the planner over a selected item
  int Tipo = 0;                   // the task's Tipo (1 periodic)
  double InicioItem = 0;          // the item's start
  double FechaIniActual = 0;      // the task's current occurrence
  bool Multiusuario = false;
  uint16_t DerechosTarea = 0;     // the user's rights on this task
};
struct tOcurrencias {
  bool Editar = false;
  bool Eliminar = false;
  bool operator==(const tOcurrencias&) const = default;
};
// Only an occurrence other than the current one of a periodic task can be
// edited (rights 0x0008 without 0x0800 in the multi-user edition) or
// deleted (0x0010).
tOcurrencias Reglas_Ocurrencias(const tHechosOcurrencia& h);

// The history filter template: module code and key as "%d", and, for a
// user who may see only his own entries, his name as a quoted literal.
std::string Plantilla_Filtro_Historial(bool soloPropios, const std::string& usuario);
// The template with the module code and the key put in.
std::string Filtro_Historial(const std::string& plantilla, int funcion, int32_t clave);

// ---- The presenter

class iVistaTareas {
 public:
  virtual ~iVistaTareas() = default;
  // Activates a page and checks its menu entry.
  virtual void Mostrar_Pagina_Info(int pagina) = 0;
  virtual int Altura_Info() = 0;
  // 0 hides the panel and the splitter.
  virtual void Fijar_Altura_Info(int altura) = 0;
  virtual void Enfocar_Rejilla() = 0;
  // The grid view and the vertical grid bound to the data (or not).
  virtual void Conectar_Vistas(bool rejilla, bool vertical) = 0;
  virtual void Mostrar_Contador(int numero) = 0;
  // The current record on the cheap pages (picture, document icon, page
  // marks) and the vertical grid's rows with data.
  virtual void Mostrar_Registro(bool navegando) = 0;
  // The wait of the slow pages.
  virtual void Arrancar_Temporizador(int ms) = 0;
  virtual void Parar_Temporizador() = 0;
  // A slow page for the task `clave` (none: no records); the spreadsheet's
  // book emptied at once while the wait runs.
  virtual void Cargar_Pagina_Lenta(int pagina, std::optional<int32_t> clave) = 0;
  virtual void Vaciar_Hoja() = 0;
};

struct tServiciosTareas {
  bool Multiusuario = false;
  std::function<bool()> Sesion_Viva;              // null: false
  std::function<std::string()> Usuario;           // the connection's user
  std::function<uint16_t()> Derechos_Usuario;     // null: 0
  std::function<uint16_t()> Derechos_Usuario_Tarea;  // null: 0
  // The task editor: mode 0 view, 1 edit, 2 add, 3 delete; team position
  // (-1 none). Null: "no disponible".
  std::function<bool(int modo, bool copia, int equipo)> Editar_Tarea;
  // Occurrence kind 1 (edit) or 3 (delete) of the current periodic task.
  std::function<void(int tipo, double inicio, double fin)> Editar_Ocurrencia;
  std::function<void()> Informes;
  std::function<int()> Numero_Equipos;                 // teams the main window shows
  std::function<std::optional<int>()> Equipo_Filtro;   // position of the filter's team
  std::function<bool()> Cerrar_Lista_Desplegada;       // a filter list was open
  std::function<void(int)> Mostrar_Num_Tareas;         // the main window's counter
  std::function<void()> Grabar_Fecha_Modif;            // the multi-user change stamp
  std::function<void(bool recargar)> Refrescar_Tareas;
  std::function<void()> Datos_Obsoletos;               // statistics and invoicing
  std::function<void()> Actualizar_Acciones;           // the main window's
  std::function<void(bool)> Suspender_Planificador;    // true suspend, false resume
  // The main window's new task from planner cells (team -1: none).
  std::function<void(int equipo, double inicio, double fin)> Nueva_Tarea_Planificador;
  // The main window is the active form and has shown once; its active
  // page is the task list.
  std::function<bool()> Principal_Activa;
  std::function<bool()> Pagina_Tareas_Activa;
  std::function<bool()> Controles_Habilitados;  // the query's controls
  trConfig* Config = nullptr;                   // settings; null: none kept
  std::function<bool()> Recordar_Parametros;    // ParamVentanas
  std::function<bool()> Cambiar_Ventana_Info;   // CambiarVentanaInfo
};

class TPresentadorTareas {
 public:
  static constexpr int kFuncion = 3;
  static constexpr int kEsperaMs = 350;

  // `historial`: the history table (may be null).
  TPresentadorTareas(iVistaTareas& vista, platform::dataset::TDataSet& tareas, platform::dataset::TDataSet* historial,
                     tServiciosTareas servicios);
  ~TPresentadorTareas();
  TPresentadorTareas(const TPresentadorTareas&) = delete;
  TPresentadorTareas& operator=(const TPresentadorTareas&) = delete;

  // First showing: the saved page and height, or page 0.
  void FormShow();
  void Guardar_Parametros();
  void Desenganchar_Eventos();

  // ---- Information panel
  void Seleccionar_Ventana_Info(int indice);
  const tPanelInfo& Panel() const { return panel_; }
  int Pagina() const { return panel_.Pagina; }
  // The user dragged the splitter or sized the window.
  void Altura_Cambiada(int altura);
  void Conectar_Datos(bool conectar);

  // ---- Current task
  void Registro_Actual();
  void Temporizador();
  bool Cargando() const { return cargando_; }
  const std::string& Plantilla_Historial() const { return plantillaHistorial_; }
  void Preparar_Filtro_Historial();

  // ---- Query handlers
  void Mostrar_Numero_Tareas();
  void Tareas_Modificadas();

  // ---- Actions
  void Ver();
  void Editar();
  void Crear(bool copia);
  void Eliminar();
  void Informes();
  // The pop-up menu opens (on the planner over an item: its start and end).
  tOcurrencias Abrir_Menu(bool editarHabilitada, std::optional<std::pair<double, double>> item);
  void Ocurrencia(int tipo);
  const tOcurrencias& Ocurrencias() const { return ocurrencias_; }

 private:
  bool Con_Registros() const;
  bool Navegando() const;
  std::optional<int32_t> Clave_Actual() const;
  void Filtrar_Historial();
  void No_Disponible(const std::string& que);

  iVistaTareas& vista_;
  platform::dataset::TDataSet& tareas_;
  platform::dataset::TDataSet* historial_;
  tServiciosTareas servicios_;
  using tEvento = platform::dataset::TDataSet::TDataSetNotifyEvent;
  tEvento afterOpen_, afterPost_, afterDelete_, afterScroll_;
  bool enganchado_ = false;

  tPanelInfo panel_;
  bool cargando_ = false;
  bool mostrada_ = false;
  std::optional<int32_t> claveEspera_;
  std::string plantillaHistorial_;
  tOcurrencias ocurrencias_;
  double inicioItem_ = 0, finItem_ = 0;
};

}  // namespace nrv
