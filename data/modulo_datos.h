// TFormModuloDatos: the one data module of the task manager. It owns the
// engine session SesionBds, the database DbBds, every permanent table and
// query of the program with its persistent fields (labels, sizes,
// alignments, calculated and lookup definitions), the data sources that
// bind them to windows, the task enumerations and the maps between module
// codes and data sets.
//
// The global FormModuloDatos is made once at start-up and lives until the
// program ends; windows show and edit its data sets, or open short-lived
// tables and queries of their own on NombreSesionBds / NombreBaseDatosBds.
// Opening and closing the permanent data sets live in modulo_datos_vida.cpp;
// stamping, rights, query building and calculated fields are the business
// of the units that fill the data sets' handlers; this one only declares
// what the data sets are.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/campos_calculados.h"
#include "data/util_korvex.h"
#include "engine/components/component.h"
#include "engine/components/korvex_database.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/nombres_bd.h"
#include "platform/dataset/data_source.h"

namespace nrv {

// Task enumerations: the texts of Tipo, Estado and Prioridad by value, and
// of the recurrence units (unit - 1), singular and plural.
extern const std::vector<std::string> ListaTiposTarea;
extern const std::vector<std::string> ListaEstadosTarea;
extern const std::vector<std::string> ListaPrioridades;
extern const std::vector<std::string> ListaUnidadesPeriodo;
extern const std::vector<std::string> ListaUnidadesPeriodoPlural;
// The teams shown to the connected user (filled by the rights unit).
extern std::vector<int32_t> ListaEquiposGrupo;

// Component names of the module's session and database ("SesionBds",
// "DbBds"), for the tables and queries other units make.
extern std::string NombreSesionBds;
extern std::string NombreBaseDatosBds;

// Which fields a list offers (Campo_Excluido's modes).
enum : int {
  mcSoloDatos = 0,     // data fields only: the content filter
  mcBusqueda = 1,      // every kind: the text search
  mcSeleccion = 2,     // every kind: e-mail, HTML and data export selections
  mcImportacion = 3,   // the import mapping
};

// What the list builders ask of the grid view that shows a list.
class tVistaLista {
 public:
  virtual ~tVistaLista() = default;
  // Rows are fetched on demand, so the engine sorts and filters.
  virtual bool Modo_Rejilla() const = 0;
  // The view's sort as "Campo ASC, Otro DESC"; its filter as a condition
  // of the engine's SQL (literals quoted).
  virtual std::string Orden_Vista() const = 0;
  virtual std::string Condicion_Vista() const = 0;
  // Holds back (and then resumes) the view's repainting.
  virtual void Suspender_Actualizaciones() = 0;
  virtual void Reanudar_Actualizaciones() = 0;
};
// The active view of the main window's active grid; the shell installs it
// (none until then).
extern std::function<tVistaLista*()> Rejilla_Activa;

// What the data module asks of the main window; the shell fills it in.
struct tEnlacePrincipal {
  std::function<bool()> Reparacion_Habilitada;   // AccReparar enabled
  std::function<bool()> Ejecutar_Reparacion;     // runs AccReparar; true when it ran
  std::function<bool()> Arranque_Terminado;      // start-up-finished flag
  std::function<void(bool)> Fijar_Arranque_Terminado;
  std::function<bool()> Vistas_Preparadas;       // views-ready flag
  std::function<void()> Terminar_Aplicacion;     // ask the application to end
  std::function<void()> Cargar_Iconos_Eventos;   // rebuild the event-type image list
};

class TFormModuloDatos : public korvex::components::TComponent {
 public:
  using TDataSet = platform::dataset::TDataSet;
  using TDataSource = platform::dataset::TDataSource;
  using TKORVEXSession = korvex::components::TKORVEXSession;
  using TKORVEXDatabase = korvex::components::TKORVEXDatabase;
  using TKORVEXTable = korvex::components::TKORVEXTable;
  using TKORVEXQuery = korvex::components::TKORVEXQuery;
  using TKORVEXDBDataSet = korvex::components::TKORVEXDBDataSet;

  explicit TFormModuloDatos(korvex::components::TComponent* owner = nullptr);
  ~TFormModuloDatos() override;

  // ---- Components (owned by the module)
  TKORVEXSession* SesionBds;
  TKORVEXDatabase* DbBds;
  TKORVEXTable* TblPaises;
  TKORVEXTable* TblFiestas;
  TKORVEXQuery* QryTareas;
  TKORVEXTable* TblHistorial;
  TKORVEXTable* TblHistorialGrupos;
  TKORVEXTable* TblHistorialBorrar;
  TKORVEXTable* TblRedUsuarios;
  TKORVEXTable* TblRedConfig;
  TKORVEXTable* TblEventosImg;
  TKORVEXTable* TblEventosEdit;
  TKORVEXTable* TblEquipos;
  TKORVEXTable* TblTrabajos;
  TKORVEXTable* TblGruposUsuarios;
  TKORVEXTable* TblParam;
  TKORVEXQuery* QryAux;
  TKORVEXTable* TblEstadisticas;
  TKORVEXTable* TblBlobs;
  TKORVEXQuery* QryClientes;
  TKORVEXQuery* QryClientesVivo;
  TKORVEXQuery* QryProyectos;
  TKORVEXQuery* QryProyectosVivo;
  TKORVEXTable* TblFacturacion;
  TKORVEXQuery* QryTareasVivo;

  // Data sources (AutoEdit off).
  TDataSource DsTareas, DsPaises, DsFiestas, DsHistorialGrupos, DsEventosImg, DsProyectos, DsClientes, DsEquipos,
      DsTrabajos, DsGruposUsuarios, DsParam, DsEstadisticas, DsFacturacion;

  // Every table and query of the module, in declaration order.
  const std::vector<TKORVEXDBDataSet*>& DataSets() const { return dataSets_; }

  // ---- State other units read and write
  std::string FiltroExternoProyectos;
  std::string FiltroExternoClientes;
  std::string FiltroExternoTareas;
  uint8_t OrdenTareas = 1;
  std::string FiltroTareas;
  double FechaModifTareaLeida = 0;
  double FechaUltimoEditError = 0;
  double FechaUltimoDeleteError = 0;
  bool BdsPermanentesAbiertas = false;
  int32_t IdRegistroASincronizar = -1;
  double FechaModifASincronizar = 0;

  // ---- Module codes (the code's top bit is ignored where said)
  // The data set and data source of a code (masked); nullptr for others.
  TDataSet* Bd_Funcion(int codigo) const;
  TDataSource* Ds_Funcion(int codigo);
  // The code of a data set (the live twins answer their master's); 0 for
  // any other data set.
  int Funcion_Bd(const TDataSet* dataSet) const;
  // Unmasked.
  static std::string Campo_Descripcion_Funcion(int codigo);
  static std::string Campos_Orden_Funcion(int codigo);
  static std::string Campo_Notas_Funcion(int codigo);
  std::string Campo_Descripcion_Bd(const TDataSet* dataSet) const;
  std::string Etiqueta_Bd(const TDataSet* dataSet) const;
  // Imported records are assigned to no group in any module.
  static std::string Campo_Grupo_Funcion(int codigo);
  static TDataSource* Ds_Grupos_Funcion();
  static std::string Campo_Id_Grupo_Funcion(int codigo);

  // ---- Fields offered to the user
  // Whether the field stays out of the lists a window offers in `modo`.
  bool Campo_Excluido(const TDataSet* dataSet, int modo, const std::string& campo) const;
  // Display names of the offered fields, in field order, with their fields:
  // mode mcSeleccion (the list is cleared first), mode mcSeleccion with
  // every item ticked, mode mcImportacion.
  void Llenar_Lista_Campos(const TDataSet& dataSet, std::vector<tCampoLista>& lista) const;
  void Llenar_Lista_Campos_Marcados(const TDataSet& dataSet, std::vector<tCampoLista>& lista) const;
  void Llenar_Lista_Campos_Importacion(const TDataSet& dataSet, std::vector<tCampoLista>& lista) const;

  // ---- Calculated fields, task texts and colours (campos_calculados.cpp;
  // the rules themselves are in campos_calculados.h)
  // Gives the data sets their calculation and text handlers.
  void Conectar_Campos_Calculados();
  // OnCalcFields handlers. A record whose fields cannot be read shows the
  // warning "El registro siguiente puede tener errores graves..." naming it
  // (tasks, clients, jobs, holidays). Nothing happens while editing.
  void QryTareasCalcFields(TDataSet& dataSet);
  void TblHistorialCalcFields(TDataSet& dataSet);
  void QryClientesCalcFields(TDataSet& dataSet);
  void TblTrabajosCalcFields(TDataSet& dataSet);
  // Also TblFacturacion's; a data set without the fields is left alone.
  void TblEstadisticasCalcFields(TDataSet& dataSet);
  void TblFiestasCalcFields(TDataSet& dataSet);
  void TblEventosEditCalcFields(TDataSet& dataSet);
  // OnGetText of TblEquipos' mMiembros: the display text is one member a
  // line (Texto_Miembros_Equipo); the edit text stays as stored.
  void TblEquiposmMiembrosGetText(platform::dataset::TField& campo, std::string& texto, bool textoMostrado);
  // The rule of the task data set's current record: mRecurrenciaBk when
  // mRecurrencia is null and it is not, else mRecurrencia.
  static std::string Regla_Recurrencia_Tarea(const TDataSet& tarea);
  // Texto_Periodo_Regla / Texto_Fin_Regla of that rule.
  static std::string Texto_Periodo_Tarea(const TDataSet& tarea);
  static std::string Texto_Fin_Recurrencia(const TDataSet& tarea);
  // The tooltip of a planner item: its task (read anew from BdTareas) with
  // state, span, duration, recurrence, team, client and creating team; empty
  // without a task key or on any error.
  std::string Hint_Tarea_Planificador(const tItemPlanificador& item);
  // Color_Tarea_Valores of the current task, today.
  static uint32_t Color_Tarea(const TDataSet& tarea);
  // ---- end of calculated fields

  // ---- Stamping, task normalisation, lock conflicts and deletions
  // (acciones_registro.cpp)
  // Gives the data sets their before-post, TblEquipos' after-post and
  // after-delete, and (all but QryAux) the edit and delete error handlers;
  // the last-error times start at the module's creation.
  void Conectar_Acciones_Registro();
  // Audit stamps and flags of the record about to be posted. An error is
  // written to the error log and the post goes on.
  void Acciones_BeforePost(TDataSet& dataSet);
  // Task normalisation (dates, billing, recurrence span), then the stamps.
  // A malformed recurrence rule stops the post with its error.
  void QryTareasBeforePost(TDataSet& dataSet);
  // The stamps, then Duracion in days from NumDias, NumHoras, NumMinutos.
  void TblTrabajosBeforePost(TDataSet& dataSet);
  // The statistics and invoicing pages recompute when next shown.
  void TblEquiposAfterPost(TDataSet& dataSet);
  void TblEquiposAfterDelete(TDataSet& dataSet);
  // An edit or delete that failed: locks held by another user ask whether
  // to try again; a record changed by another user is refreshed. Sets the
  // action to daRetry or daAbort, never daFail; other errors go to the
  // global handler.
  void Rutina_EditError(TDataSet& dataSet, const std::exception& error, platform::dataset::TDataAction& action);
  void Rutina_DeleteError(TDataSet& dataSet, const std::exception& error, platform::dataset::TDataAction& action);
  // The last edit (delete) error was handled at most 5 seconds ago.
  bool Ultimo_OnEditError_Reciente() const;
  bool Ultimo_OnDeleteError_Reciente() const;
  // Deletes every history row of the record with each row's documents; a
  // row that cannot be deleted stops it with its error.
  void Borrar_Historial_Registro(int codigo, int32_t clave);
  // Deletes the documents of one record (clave 0: of every record of the
  // code); an error of the statement is ignored.
  void Borrar_Blobs_Registro(int codigo, int32_t clave);
  // Stores the history count of the data set's current record.
  void Actualizar_Num_Historiales(int codigo, TDataSet& dataSet, int numero);
  // After two confirmations, deletes every record the code's list shows
  // with its history and documents (teams and jobs: the records of the
  // active window's grid, through Eliminar_Registros_Vista).
  void Eliminar_Registros_Listados(int codigo);
  // After two confirmations, deletes the records of the code's table with
  // these keys (those behind a grid view or tree list), their history and
  // their documents; nothing when any of them is gone. Returns whether the
  // user confirmed.
  bool Eliminar_Registros_Vista(int codigo, const std::vector<int32_t>& claves);

  // What the deletions need of the windows; the shell installs them, and
  // each one left empty is skipped.
  struct tVentanasRegistro {
    // Repaints the main window.
    std::function<void()> Repintar_Principal;
    // The main window refreshes its task views.
    std::function<void()> Refrescar_Tareas;
    // The keys of the records behind the grid named "cxGrid" of the active
    // child window; nullopt when there is no such grid.
    std::function<std::optional<std::vector<int32_t>>()> Claves_Rejilla_Activa;
  };
  tVentanasRegistro VentanasRegistro;
  // ---- end of stamping

  // ---- Work-order numbering and the task change stamp (numeracion_ot.cpp)
  // The rules are Calcular_Siguiente_Num_OT (numeracion_ot.h); TblParam
  // must be open.
  void Conectar_Numeracion_OT();
  // Re-reads TblParam; the number after its sUltNumOT, empty when numbering
  // is off or the row cannot be read.
  void Siguiente_Num_OT(std::string& numero);
  // Stores `numero` as sUltNumOT when it is the expected next number (case
  // ignored) or numbering is off, checked on the locked row; any other
  // number is left out (true). Up to 5 attempts 200 ms apart; false, after
  // telling the user, when none succeeded. Nothing for a blank number.
  bool Grabar_Ultimo_Num_OT(const std::string& numero);
  // Posts a pending edit of TblParam, up to 5 attempts 200 ms apart; false
  // when none succeeded (the edit stays pending).
  bool Grabar_Param();
  // In a live remote session: FechaModifTarea of TblRedConfig = now, read
  // back into FechaModifTareaLeida; a failure is shown to the user ("Error
  // al grabar fecha de Tareas en red: ...") and written to the error log.
  void Grabar_Fecha_Modif_Tareas();
  // ---- end of numbering

  // ---- User rights in the multi-user edition (derechos_usuario.cpp)
  // The rules are those of derechos_usuario.h. Users are located in
  // TblRedUsuarios by sUsuario without case; an unknown user gets the error
  // "No se ha podido encontrar al usuario ..." and no rights, a read failure
  // goes to the global handler and gives no rights.
  // TblEquipos's after-open rebuilds ListaEquiposGrupo, its after-close
  // empties it.
  void Conectar_Derechos_Usuario();
  // The user's rights mask; 0 outside a remote session.
  uint16_t Derechos_Usuario(const std::string& usuario);
  // For the current task of QryTareas or QryTareasVivo (0 outside a remote
  // session or without a current task), or for a record of any other data
  // set.
  uint16_t Derechos_Usuario_Tarea(const std::string& usuario, TDataSet* dataSet);
  // Bit 0..15 of the user's mask; true outside a remote session.
  bool Usuario_Tiene_Derecho(const std::string& usuario, int bit);
  // Whether the user may connect from `direccion`; false outside a remote
  // session.
  bool Ip_Conexion_Permitida(const std::string& usuario, const std::string& direccion);
  // The user's IdRegistro; 0 outside a remote session or when unknown.
  int32_t Id_Usuario_Red(const std::string& usuario);
  // The filter of TblEquipos for the user of the server connection (an
  // unknown user, or users that cannot be read, see no team). TblEquipos's
  // state is kept.
  std::string Condicion_Equipos_Usuario();
  // " in (...)" or " = -1" for the teams of `grupo`; with `limitar`, in the
  // multi-user edition, only those in ListaEquiposGrupo. State kept.
  std::string Condicion_Equipos_Grupo(int32_t grupo, bool limitar);
  // The team's group, -1 when the team is missing or has none. State kept.
  int32_t Grupo_Equipo(int32_t equipo);
  // Rebuilds ListaEquiposGrupo from the teams TblEquipos shows, limited to
  // the main window's group filter, then has the main window show the count.
  void Lista_Equipos_Grupo();
  void TblEquiposAfterOpen(TDataSet& dataSet);
  void TblEquiposAfterClose(TDataSet& dataSet);
  // In a remote session, TblRedUsuarios closed and opened again (errors
  // propagate); true.
  bool Refrescar_Usuarios_Red();
  // ---- end of rights

  // ---- Query builders and live twin queries (constructor_queries.cpp)
  void Conectar_Constructor_Queries();
  // Rewrites a plain task query with the condition and ordering mode (0 by
  // key, 1 by current start and description, 2 by description, 3 by team
  // and current start) and reopens it on the same record; `recordar`
  // keeps both in OrdenTareas and FiltroTareas.
  void Filtrar_Query_Tareas(TKORVEXQuery& query, int orden, bool recordar, const std::string& condicion);
  // Sets a live twin up to hold the records the code's list shows (mode 3,
  // or a closed list: the whole table).
  void Preparar_Query_Funcion(int codigo, int modo, TKORVEXQuery& query);
  // The whole table of the code, unfiltered.
  void Reiniciar_Query_Funcion(int codigo, TKORVEXQuery& query);
  // Rebuild a list's SQL from its external filter and the view's filter and
  // sort (view may be null), keeping the current record.
  void Construir_Query_Proyectos(TKORVEXQuery& lista, tVistaLista* vista);
  void Construir_Query_Clientes(TKORVEXQuery& lista, tVistaLista* vista);
  void Construir_Query_Tareas(TKORVEXQuery& lista, tVistaLista* vista);
  // The grid helpers' callbacks: rebuild a list with the main window's
  // active view; the external filter of a list (unchanged for others).
  void Callback_Construir_Query(TKORVEXQuery& query);
  void Callback_Filtro_Externo(TKORVEXQuery& query, std::string& filtro);
  // The live twins' handlers: carry a post or delete into the browse query.
  void QryVivo_BeforeDelete(TDataSet& dataSet);
  void QryVivo_AfterDelete(TDataSet& dataSet);
  void QryVivo_AfterPost(TDataSet& dataSet);
  // ---- end of query builders

  // ---- Life of the module and the permanent data sets (modulo_datos_vida.cpp)
  // The main window's side; each function left empty counts as "no main
  // window": false, nothing done.
  tEnlacePrincipal EnlacePrincipal;
  // Creation steps the shell runs once after making the module: the session
  // closed and given the "DatosTemp" folder as its private folder, the state
  // fields at their starting values, then Conectar_Base_Datos.
  void FormModuloDatosCreate();
  // Closes SesionBds; any error is ignored.
  void FormModuloDatosDestroy();
  // DbBds closed, pointed at the configured data folder (Directorio_Datos)
  // and opened with KeepConnection on. Errors propagate.
  void Conectar_Base_Datos();
  // Opens the permanent data sets in order (in a live remote session the
  // network tables first and TblEquipos filtered to the user's teams), then
  // Crear_Datos_Prueba. On a failure everything is closed again and the
  // user is offered the repair (Yes repairs and tries once more) or, when
  // the repair is not enabled, told to connect as administrator; a false
  // result has asked the application to end.
  bool Abrir_Bases_Datos_Permanentes();
  // Closes the permanent data sets in closing order, each one even when an
  // earlier one failed, then lets pending window messages run. The first
  // error goes to the global handler; nothing propagates.
  void Cerrar_Bases_Datos_Permanentes();
  // TblEventosImg is open.
  bool Bds_Permanentes_Abiertas() const;
  // TblRedConfig and TblRedUsuarios are both open.
  bool Bds_Red_Abiertas() const;
  // The local data are ready (always true).
  bool Datos_Preparados() const;
  // QryTareas' after-open: an error message when it is not open, or when it
  // asked for a live result and got a read-only one.
  void QryTareasAfterOpen(TDataSet& dataSet);
  // Takes TblRedUsuarios exclusively, the permanent data sets closed (and
  // remembered in BdsPermanentesAbiertas); true at once outside a remote
  // session. False when another session holds it (the exclusive-access
  // warning) or on any other error (the global handler); TblRedUsuarios is
  // then open and shared again.
  bool Abrir_Usuarios_Exclusivo();
  // TblRedUsuarios shared again and the permanent data sets reopened when
  // they were open; nothing outside a remote session. Errors go to the
  // global handler.
  void Cerrar_Usuarios_Exclusivo();
  // Optimises every table file of DbBds's folder with the permanent data
  // sets closed, and opens them again whatever happened; false when a table
  // failed (reported by the global handler).
  bool Compactar_Base_Datos();
  // The nine demonstration tasks, appended through the before-post rules of
  // QryTareas, when the main window's views are not ready yet, QryTareas is
  // open, the program has run fewer than 3 times and BdTareas is empty.
  // Errors propagate (the tasks appended so far stay).
  void Crear_Datos_Prueba();
  // In a live remote session: copies the server table `tabla` into a new
  // local table of that name in `carpeta` (an existing folder without the
  // table's data file); otherwise an error message and nothing copied.
  // Errors of the copy propagate.
  void Copiar_Tabla_Servidor(const std::string& tabla, const std::string& carpeta);
  // ---- end of life

  // ---- Tables
  // The highest key of the table (its IdGrupo, else IdElemento, else
  // IdRegistro field; 0 without any of them or without rows).
  int32_t Ultimo_Id_Tabla(TKORVEXTable& tabla) const;
  // Clears ReadOnly on every table and query (all closed by the caller).
  void Desactivar_Solo_Lectura();

 private:
  void CrearComponentes();
  void DeclararCampos();
  void FijarEtiquetas();
  void Incluir(TKORVEXDBDataSet* dataSet);
  // Closes the permanent data sets in closing order, each one even when an
  // earlier one failed; the first error is raised at the end.
  void CerrarPermanentes();

  std::vector<TKORVEXDBDataSet*> dataSets_;
};

// The module of the running program (null until it is made).
extern TFormModuloDatos* FormModuloDatos;

}  // namespace nrv
