/*
 * Drives the task list from the browse query's events and the user's commands. The constructor
 * hooks the query's handlers: a scroll leads to Registro_Actual, a post or delete to
 * Tareas_Modificadas, and both report to the view and the service callbacks. For the slow pages
 * Registro_Actual notes the key and starts a wait, and Temporizador loads the page once the key
 * has stayed the same. The panel's state lives in panel_, and cargando_ holds back saving and slow
 * loading while FormShow restores it. Abrir_Menu has to run before Ocurrencia, which relies on the
 * permissions and dates it kept.
 */
#include "app/tasks/presentador_tareas.h"

#include <exception>

#include "data/registro_config.h"
#include "engine/components/korvex_dataset.h"
#include "foundation/core/avisos.h"

namespace nrv {

namespace {

using platform::dataset::TDataSet;

// A page's number is its index here, so the order must match tPaginaInfoTareas. The array's size
// is fixed: a forgotten entry would still compile and leave null texts at the end.
constexpr tPaginaInfo kPaginas[kNumPaginasInfoTareas] = {
    {"tsTodos", "Información completa"},
    {"tsInfoDetallada", "Información &detallada"},
    {"tsInfoObjetivo", "&Información y notas"},
    {"tsPlanner", "Planificador"},
    {"tsNotas", "N&otas"},
    {"tsNotasOT", "Observaciones O.T."},
    {"tsHistorial", "Historial"},
    {"tsDocRtf", "Documento de texto"},
    {"tsHojaCalc", "Hoja de cálculo"},
    {"tsDocumento", "Documento incrustado"},
    {"tsImagen", "Imagen"},
    {"tsNinguna", "&Ninguna"},
};

constexpr tColumnaTareas kColumnas[] = {
    {"Prioridad", false},        {"pEvento", false},          {"FechaClave", true},
    {"FechaIntro", true},        {"FechaIniActual", false},   {"FechaFinActual", false},
    {"FechaEspIni", true},       {"FechaEspFin", true},       {"FechaIni", true},
    {"FechaFin", true},          {"Dias", false},             {"Descripcion", false},
    {"Estado", false},           {"Tipo", false},             {"sPeriodo", true},
    {"sSituacion", true},        {"sDuracionPrevista", true}, {"sDuracionReal", true},
    {"sEquipo", false},          {"sProyecto", true},         {"sCliente", false},
    {"FechaFacturacion", true},  {"HorasFacturadas", true},   {"ImporteFacturado", true},
    {"sCreadaPor", true},        {"fNoImprimirOT", true},     {"fOTImprimida", true},
    {"fOcultarRecurrencia", true}, {"sNumOT", true},          {"NumHistoriales", false},
    {"FechaModif", true},        {"sModificadoPor", true},    {"FechaCreacion", true},
    {"sCreadoPor", true},
};

using A = tAccionTareas;
// Info_Accion_Tareas indexes this table with the enum's value, so the rows must keep the order of
// tAccionTareas: Crear is 4 and stands fifth.
constexpr tInfoAccionTareas kAcciones[] = {
    {A::VentanaInfo, "AccVentanaInfo", "Ventana de In&formación", "Seleccionar la siguiente ventana de información",
     ""},
    {A::Ver, "AccVer", "&Ver tareas", "Ver información de tareas", "Ctrl+J"},
    {A::Editar, "AccEditar", "&Editar tarea", "Editar una tarea", "Return"},
    {A::EditarRecurrencia, "AccEditarRecurrencia", "Editar tarea recurrente",
     "Editar tarea recurrente (excepción de tarea periódica)", ""},
    {A::Crear, "AccCrear", "&Añadir tarea", "Añadir una nueva tarea", "Ins"},
    {A::Copiar, "AccCopiar", "Copiar tarea", "Añadir una nueva tarea con los datos del registro actual", ""},
    {A::Eliminar, "AccEliminar", "E&liminar tarea", "Eliminar una tarea", "Del"},
    {A::EliminarRecurrencia, "AccEliminarRecurrencia", "Eliminar tarea recurrente",
     "Eliminar tarea recurrente (excepción de tarea periódica)", ""},
    {A::Informes, "AccInformes", "&Informes de Tareas", "Presentar informes de tareas", "Ctrl+P"},
};

constexpr const char* kSinRegistrosTareas = "No hay registros disponibles en esta base de datos";
constexpr const char* kNoDisponibleTareas = "\"%s\" todavía no está disponible en esta versión del programa.";

// Runs `paso` and swallows its errors (timer, planner and focus events).
template <typename F>
void Sin_Errores(F&& paso) {
  try {
    paso();
  } catch (...) {
  }
}

}  // namespace

std::span<const tPaginaInfo> Paginas_Info_Tareas() { return kPaginas; }
std::span<const tColumnaTareas> Columnas_Tareas() { return kColumnas; }
std::span<const tInfoAccionTareas> Acciones_Tareas() { return kAcciones; }
// There is no range check: `accion` must be a real action, not the closing Numero, which equals
// the table's size.
const tInfoAccionTareas& Info_Accion_Tareas(tAccionTareas accion) { return kAcciones[static_cast<int>(accion)]; }

// ---- Rules

tPanelInfo Elegir_Pagina_Info(const tPanelInfo& panel, int indice) {
  tPanelInfo nuevo = panel;
  // An index out of range, not just -1, means the next page. From page 11 it gives (11 + 1) % 12 =
  // 0.
  if (indice < 0 || indice >= kNumPaginasInfoTareas) indice = (panel.Pagina + 1) % kNumPaginasInfoTareas;
  nuevo.Pagina = indice;
  if (indice == piNinguna) {
    // Choosing "&Ninguna" twice must not lose the height. With 180 shown, the first time stores
    // 180; the second finds 0 and leaves 180 in place.
    if (panel.Altura > 0) nuevo.Recordada = panel.Altura;
    nuevo.Altura = 0;
  } else if (panel.Altura <= 0) {
    // If no height was ever remembered this is 0 and the panel stays hidden, although its page
    // changes.
    nuevo.Altura = panel.Recordada;
  }
  return nuevo;
}

int Equipo_Nueva_Tarea(bool copia, int numeroEquipos, std::optional<int> posicionFiltro) {
  if (copia || numeroEquipos > 1) return -1;
  // The filter's team goes before the only team shown: with one team and filter position 3 the
  // result is 3, without a filter it is 0. Negative positions are all reduced to -1.
  if (posicionFiltro) return *posicionFiltro >= 0 ? *posicionFiltro : -1;
  return numeroEquipos == 1 ? 0 : -1;
}

tOcurrencias Reglas_Ocurrencias(const tHechosOcurrencia& h) {
  tOcurrencias o;
  // The current occurrence is recognised by exact equality of the two starts, so an item start
  // that differs by any fraction counts as another occurrence.
  if (!h.EditarHabilitada || !h.SobreItem || h.Tipo != 1 || h.InicioItem == h.FechaIniActual) return o;
  if (h.Multiusuario) {
    // Bit 0x0800 takes editing away but not deleting: rights 0x0818 allow only the deletion,
    // 0x0018 allow both.
    o.Editar = (h.DerechosTarea & 0x0008) != 0 && (h.DerechosTarea & 0x0800) == 0;
    o.Eliminar = (h.DerechosTarea & 0x0010) != 0;
  } else {
    o.Editar = o.Eliminar = true;
  }
  return o;
}

std::string Plantilla_Filtro_Historial(bool soloPropios, const std::string& usuario) {
  std::string plantilla = "(pFuncion = %d) and (pRegistro = %d)";
  // The user's name is data: quoted, it can never end the literal.
  if (soloPropios) plantilla += " and (sCreadoPor = " + korvex::components::QuotedFilterText(usuario) + ")";
  return plantilla;
}

std::string Filtro_Historial(const std::string& plantilla, int funcion, int32_t clave) {
  // Only the two numbers' places are filled: they come before the quoted
  // name, whatever the name holds.
  std::string filtro = plantilla;
  size_t desde = 0;
  // With function 3 and key 57 the template becomes "(pFuncion = 3) and (pRegistro = 57)". `desde`
  // skips the text just inserted, and the loop ends after two numbers, so a "%d" in the user's
  // name is left alone.
  for (const int64_t numero : {static_cast<int64_t>(funcion), static_cast<int64_t>(clave)}) {
    const size_t at = filtro.find("%d", desde);
    if (at == std::string::npos) break;
    const std::string texto = std::to_string(numero);
    filtro.replace(at, 2, texto);
    desde = at + texto.size();
  }
  return filtro;
}

// ---- The presenter

TPresentadorTareas::TPresentadorTareas(iVistaTareas& vista, TDataSet& tareas, TDataSet* historial,
                                       tServiciosTareas servicios)
    : vista_(vista), tareas_(tareas), historial_(historial), servicios_(std::move(servicios)) {
  Preparar_Filtro_Historial();
  // The earlier handlers are saved before being replaced, because the new ones call them first.
  // The new ones also capture `this`, so they must be taken off before the presenter goes away.
  afterOpen_ = tareas_.AfterOpen;
  afterPost_ = tareas_.AfterPost;
  afterDelete_ = tareas_.AfterDelete;
  afterScroll_ = tareas_.AfterScroll;
  tareas_.AfterOpen = [this](TDataSet& d) {
    if (afterOpen_) afterOpen_(d);
    Mostrar_Numero_Tareas();
  };
  tareas_.AfterPost = [this](TDataSet& d) {
    if (afterPost_) afterPost_(d);
    Tareas_Modificadas();
  };
  tareas_.AfterDelete = [this](TDataSet& d) {
    if (afterDelete_) afterDelete_(d);
    Tareas_Modificadas();
  };
  tareas_.AfterScroll = [this](TDataSet& d) {
    if (afterScroll_) afterScroll_(d);
    Registro_Actual();
  };
  enganchado_ = true;
}

TPresentadorTareas::~TPresentadorTareas() { Desenganchar_Eventos(); }

void TPresentadorTareas::Desenganchar_Eventos() {
  // An explicit call may be followed by the destructor's. The second must do nothing, or it would
  // overwrite the query's handlers with ones already moved from.
  if (!enganchado_) return;
  enganchado_ = false;
  tareas_.AfterOpen = std::move(afterOpen_);
  tareas_.AfterPost = std::move(afterPost_);
  tareas_.AfterDelete = std::move(afterDelete_);
  tareas_.AfterScroll = std::move(afterScroll_);
}

bool TPresentadorTareas::Con_Registros() const { return tareas_.Active() && tareas_.RecordCount() > 0; }

bool TPresentadorTareas::Navegando() const { return tareas_.State() == platform::dataset::dsBrowse; }

// Gives nullopt for a closed or empty query as well as for a missing or null key, so callers need
// a single test for "no task".
std::optional<int32_t> TPresentadorTareas::Clave_Actual() const {
  if (!Con_Registros()) return std::nullopt;
  const auto* campo = tareas_.FindField("IdRegistro");
  if (!campo || campo->IsNull()) return std::nullopt;
  return static_cast<int32_t>(campo->AsInteger());
}

void TPresentadorTareas::No_Disponible(const std::string& que) {
  std::string texto = kNoDisponibleTareas;
  // The message must contain "%s": without it find returns npos and replace throws.
  texto.replace(texto.find("%s"), 2, que);
  Servicio_Avisos().Mostrar("", texto, taInformacion);
}

// ---- Showing and settings

void TPresentadorTareas::FormShow() {
  // Restoring happens once; a later showing keeps the page and height in use.
  if (mostrada_) return;
  mostrada_ = true;
  cargando_ = true;
  vista_.Parar_Temporizador();
  claveEspera_.reset();
  // The guard ends the loading state and saves the settings on every way out, exceptions included.
  // Errors in saving are swallowed because an exception leaving a destructor would end the
  // program.
  struct tFin {
    TPresentadorTareas& p;
    ~tFin() {
      p.cargando_ = false;
      Sin_Errores([this] { p.Guardar_Parametros(); });
    }
  } fin{*this};
  const trConfig* c = servicios_.Config;
  const bool recordar = servicios_.Recordar_Parametros && servicios_.Recordar_Parametros();
  panel_.Altura = vista_.Altura_Info();
  // 255 is the mark Guardar_Parametros writes, so any other value means that nothing was saved yet
  // and the first page is shown.
  if (recordar && c && c->Leer(cfg::TareasGuardado) == 255) {
    const int pagina = c->Leer(cfg::TareasPaginaInfo);
    const int altura = c->Leer(cfg::TareasAltoInfo);
    if (altura > 0) {
      // A panel hidden at this point is not opened by the saved height; the height is just
      // remembered for the page chosen below.
      if (panel_.Altura > 0) {
        panel_.Altura = altura;
        vista_.Fijar_Altura_Info(altura);
      }
      panel_.Recordada = altura;
    }
    // The range is checked here because Elegir_Pagina_Info would take a bad number as "next page"
    // and open page 1 instead of piTodos.
    Seleccionar_Ventana_Info(pagina < kNumPaginasInfoTareas ? pagina : piTodos);
  } else {
    Seleccionar_Ventana_Info(piTodos);
  }
  // Cleared before the call, not left to the guard: while it is true Registro_Actual would not
  // start the wait for a restored planner or spreadsheet page.
  cargando_ = false;
  Registro_Actual();
}

void TPresentadorTareas::Guardar_Parametros() {
  trConfig* c = servicios_.Config;
  if (!c) return;
  c->Fijar(cfg::TareasGuardado, uint8_t{255});
  c->Fijar(cfg::TareasPaginaInfo, static_cast<uint8_t>(panel_.Pagina));
  // While the panel is hidden its height is 0, so the remembered height is saved; otherwise the
  // panel would have nothing to return to at the next start.
  const int altura = panel_.Altura > 0 ? panel_.Altura : panel_.Recordada;
  c->Fijar(cfg::TareasAltoInfo, static_cast<uint16_t>(std::max(0, altura)));
}

// ---- Information panel

void TPresentadorTareas::Seleccionar_Ventana_Info(int indice) {
  // The view's real height is read first, so that hiding the panel remembers what the user last
  // saw.
  panel_.Altura = vista_.Altura_Info();
  const tPanelInfo nuevo = Elegir_Pagina_Info(panel_, indice);
  panel_ = nuevo;
  vista_.Mostrar_Pagina_Info(panel_.Pagina);
  vista_.Fijar_Altura_Info(panel_.Altura);
  // The pages that load slowly follow the current task at once, with the
  // automatic page change held back.
  if (panel_.Pagina == piPlanner || panel_.Pagina == piHistorial || panel_.Pagina == piHojaCalc) Registro_Actual();
  Conectar_Datos(true);
  // The settings live in the configuration record, written when the
  // program ends: kept at every change, they survive any way of closing.
  if (!cargando_) Guardar_Parametros();
  Sin_Errores([this] { vista_.Enfocar_Rejilla(); });
}

void TPresentadorTareas::Altura_Cambiada(int altura) {
  panel_.Altura = altura;
  if (altura > 0) panel_.Recordada = altura;
  // Height changes before the first showing are not saved, since they would overwrite the settings
  // FormShow is about to read.
  if (mostrada_ && !cargando_) Guardar_Parametros();
}

void TPresentadorTareas::Conectar_Datos(bool conectar) {
  // The vertical grid is bound on page piTodos alone, so this must run again after a page change,
  // as Seleccionar_Ventana_Info does.
  vista_.Conectar_Vistas(conectar, conectar && panel_.Pagina == piTodos);
}

// ---- Current task

void TPresentadorTareas::Preparar_Filtro_Historial() {
  // The restriction to own entries needs the multi-user edition, a live session and right 0x2000
  // together. The result is kept in the template, so a change of user or rights takes effect only
  // when this runs again.
  const bool viva = servicios_.Multiusuario && servicios_.Sesion_Viva && servicios_.Sesion_Viva();
  const bool soloPropios = viva && servicios_.Derechos_Usuario && (servicios_.Derechos_Usuario() & 0x2000) != 0;
  plantillaHistorial_ =
      Plantilla_Filtro_Historial(soloPropios, soloPropios && servicios_.Usuario ? servicios_.Usuario() : "");
}

void TPresentadorTareas::Filtrar_Historial() {
  if (!historial_ || !historial_->Active()) return;
  const auto clave = Clave_Actual();
  // Without a current task the key becomes -1, so the history is not left filtered on the previous
  // task.
  historial_->SetFilter(Filtro_Historial(plantillaHistorial_, kFuncion, clave.value_or(-1)));
  historial_->SetFiltered(true);
  historial_->Last();
}

void TPresentadorTareas::Registro_Actual() {
  // With the main window inactive nothing changes, not even a wait already running.
  if (servicios_.Principal_Activa && !servicios_.Principal_Activa()) return;
  const bool navegando = tareas_.Active() && Navegando();
  if (navegando) {
    vista_.Mostrar_Registro(true);
    if (panel_.Pagina == piHistorial) Filtrar_Historial();
  }
  if (!cargando_ && navegando && (panel_.Pagina == piPlanner || panel_.Pagina == piHojaCalc)) {
    // The book is emptied at once so that the previous task's sheet is not shown as this task's
    // during the wait.
    if (panel_.Pagina == piHojaCalc) vista_.Vaciar_Hoja();
    claveEspera_ = Clave_Actual();
    vista_.Arrancar_Temporizador(kEsperaMs);
  } else {
    // Reached for the other pages, while loading and while a record is being edited: a wait
    // started earlier must not fire then.
    vista_.Parar_Temporizador();
  }
  if (servicios_.Actualizar_Acciones) servicios_.Actualizar_Acciones();
  if (!navegando) vista_.Mostrar_Registro(false);
}

void TPresentadorTareas::Temporizador() {
  // One wait gives one run; it goes on only where it is started again below.
  vista_.Parar_Temporizador();
  Sin_Errores([this] {
    // The state may have changed during the wait, so it is all checked again. A return here does
    // not restart the wait; the next Registro_Actual does.
    if (cargando_ || !tareas_.Active() || !Navegando()) return;
    if (panel_.Pagina != piPlanner && panel_.Pagina != piHojaCalc) return;
    if ((servicios_.Controles_Habilitados && !servicios_.Controles_Habilitados()) ||
        (servicios_.Pagina_Tareas_Activa && !servicios_.Pagina_Tareas_Activa())) {
      return;
    }
    const auto clave = Clave_Actual();
    // If the wait began on key 12 and the query now stands on 15, then 15 is noted and another 350
    // ms pass before loading.
    if (clave != claveEspera_) {
      // Still moving: wait until the selection rests.
      claveEspera_ = clave;
      vista_.Arrancar_Temporizador(kEsperaMs);
      return;
    }
    vista_.Cargar_Pagina_Lenta(panel_.Pagina, clave);
    // A missing Pagina_Tareas_Activa counts as active in the check above but as inactive here, so
    // without it the page loads and the task views are not refreshed.
    if (panel_.Pagina == piPlanner && servicios_.Pagina_Tareas_Activa && servicios_.Pagina_Tareas_Activa() &&
        servicios_.Refrescar_Tareas) {
      servicios_.Refrescar_Tareas(false);
    }
  });
}

// ---- Query handlers

void TPresentadorTareas::Mostrar_Numero_Tareas() {
  // A closed query counts as 0 tasks, so its record count is not asked for.
  const int numero = tareas_.Active() ? tareas_.RecordCount() : 0;
  if (servicios_.Mostrar_Num_Tareas) servicios_.Mostrar_Num_Tareas(numero);
  vista_.Mostrar_Contador(numero);
}

void TPresentadorTareas::Tareas_Modificadas() {
  Mostrar_Numero_Tareas();
  if (servicios_.Grabar_Fecha_Modif) servicios_.Grabar_Fecha_Modif();
  if (servicios_.Refrescar_Tareas) servicios_.Refrescar_Tareas(false);
  if (servicios_.Datos_Obsoletos) servicios_.Datos_Obsoletos();
}

// ---- Actions

void TPresentadorTareas::Ver() {
  // Viewing and reports tell the user that there are no records, whereas editing and deleting
  // return silently.
  if (!Con_Registros()) {
    Servicio_Avisos().Mostrar("", kSinRegistrosTareas, taInformacion);
    return;
  }
  if (!servicios_.Editar_Tarea) return No_Disponible("El editor de tareas");
  servicios_.Editar_Tarea(0, false, -1);
  // The editor may have changed the record or moved the query, so the panel is brought up to date
  // afterwards.
  Registro_Actual();
}

void TPresentadorTareas::Editar() {
  if (!Con_Registros()) return;
  // True means a drop-down list was open and this command went into closing it, so the editor must
  // not open as well.
  if (servicios_.Cerrar_Lista_Desplegada && servicios_.Cerrar_Lista_Desplegada()) return;
  if (!servicios_.Editar_Tarea) return No_Disponible("El editor de tareas");
  servicios_.Editar_Tarea(1, false, -1);
  Registro_Actual();
}

void TPresentadorTareas::Eliminar() {
  if (!Con_Registros()) return;
  if (servicios_.Cerrar_Lista_Desplegada && servicios_.Cerrar_Lista_Desplegada()) return;
  if (!servicios_.Editar_Tarea) return No_Disponible("El editor de tareas");
  servicios_.Editar_Tarea(3, false, -1);
  Registro_Actual();
}

void TPresentadorTareas::Crear(bool copia) {
  // Records are not required here, since a task can be added to an empty list.
  const int equipos = servicios_.Numero_Equipos ? servicios_.Numero_Equipos() : 0;
  const std::optional<int> filtro = servicios_.Equipo_Filtro ? servicios_.Equipo_Filtro() : std::nullopt;
  if (!servicios_.Editar_Tarea) return No_Disponible("El editor de tareas");
  servicios_.Editar_Tarea(2, copia, Equipo_Nueva_Tarea(copia, equipos, filtro));
  Registro_Actual();
}

void TPresentadorTareas::Informes() {
  if (!Con_Registros()) {
    Servicio_Avisos().Mostrar("", kSinRegistrosTareas, taInformacion);
    return;
  }
  if (!servicios_.Informes) return No_Disponible("Informes de Tareas");
  if (servicios_.Suspender_Planificador) servicios_.Suspender_Planificador(true);
  // Resuming from a destructor keeps the suspend and resume calls in pairs even when the reports
  // throw.
  struct tReanudar {
    const tServiciosTareas& s;
    ~tReanudar() {
      if (s.Suspender_Planificador) s.Suspender_Planificador(false);
    }
  } reanudar{servicios_};
  servicios_.Informes();
}

tOcurrencias TPresentadorTareas::Abrir_Menu(bool editarHabilitada, std::optional<std::pair<double, double>> item) {
  // Cleared first, so a menu opened away from an item cannot leave the previous item's permissions
  // in force.
  ocurrencias_ = {};
  if (!item || !Con_Registros()) return ocurrencias_;
  tHechosOcurrencia h;
  h.EditarHabilitada = editarHabilitada;
  h.SobreItem = true;
  // If Tipo cannot be read it stays 0, and Reglas_Ocurrencias then refuses both actions.
  Sin_Errores([&] {
    h.Tipo = static_cast<int>(tareas_.FieldByName("Tipo").AsInteger());
    h.FechaIniActual = tareas_.FieldByName("FechaIniActual").AsDateTime();
  });
  h.InicioItem = item->first;
  h.Multiusuario = servicios_.Multiusuario;
  if (h.Multiusuario && h.Tipo == 1 && servicios_.Derechos_Usuario_Tarea) {
    h.DerechosTarea = servicios_.Derechos_Usuario_Tarea();
  }
  ocurrencias_ = Reglas_Ocurrencias(h);
  if (ocurrencias_.Editar || ocurrencias_.Eliminar) {
    // The item's span is kept because Ocurrencia runs later and receives just the action's kind.
    inicioItem_ = item->first;
    finItem_ = item->second;
  }
  return ocurrencias_;
}

void TPresentadorTareas::Ocurrencia(int tipo) {
  // Every `tipo` other than 1 is checked against the deletion permission. The permissions are
  // those of the last Abrir_Menu, so without a menu opened before nothing happens.
  const bool habilitada = tipo == 1 ? ocurrencias_.Editar : ocurrencias_.Eliminar;
  if (!habilitada || !Con_Registros()) return;
  if (!servicios_.Editar_Ocurrencia) return No_Disponible(tipo == 1 ? "Editar tarea recurrente" : "Eliminar tarea recurrente");
  servicios_.Editar_Ocurrencia(tipo, inicioItem_, finItem_);
  if (tipo == 1) Registro_Actual();
}

}  // namespace nrv
