/*
 * Drives a planner of days and work teams from its tool bar, and keeps the bar's settings in the
 * configuration record. TBotoneraEquipos holds what depends on teams: the page (first team and
 * count), its filters, and the bracket that quiets the planner and the task dataset around a
 * change. TBotoneraPlannerDia adds dates, modes, switches and rows. Asignar_Planificador must come
 * first, as it leads to Primera_Vista; until that sets mostrada_, changes take the light path and
 * no task is selected. Handlers named _Cambiados receive a value from the view, while the Fijar_
 * ones for days and teams show it there first.
 */
#include "app/tasks/botonera_planner_dia.h"

#include <algorithm>
#include <cmath>

#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/fecha_hora.h"

namespace nrv {

using platform::dataset::TDataSet;

namespace {

// The fields of the daily block, from its first byte.
constexpr uint32_t kD = cfg::ParamPlannerDiario.offset;
// One byte for a bool and four for an integer put the fields at 0, 1, 5, 9 and 13, 14 bytes in
// all. The assertion stops the build if the next configuration field no longer starts right after
// them.
constexpr cBool kGuardado{kD};
constexpr cI32 kDias{kD + 1};
constexpr cI32 kEquipos{kD + 5};
constexpr cI32 kModo{kD + 9};
constexpr cBool kHorario{kD + 13};
static_assert(kD + 14 == cfg::HoraIniAplicada.offset);

// A day has 86400000 milliseconds, so this is the last one of the day as a fraction of it. It
// stays below 1, which keeps a row computed from it inside the day.
constexpr double kFinDia = 1.0 - 1.0 / 86400000;  // 23:59:59.999

}  // namespace

// Gathers the settings from the daily block and from separate configuration fields. Values come as
// stored, without range checks: Bloque repairs the hours, and Primera_Vista and the setters it
// calls limit the rest.
tParamPlannerDiario Leer_Param_Planner_Diario(const trConfig& r) {
  tParamPlannerDiario p;
  p.Guardado = r.Leer(kGuardado);
  p.Dias = r.Leer(kDias);
  p.Equipos = r.Leer(kEquipos);
  p.Modo = r.Leer(kModo);
  p.HorarioTrabajo = r.Leer(kHorario);
  p.HoraIni = r.Leer(cfg::HoraIniAplicada);
  p.HoraFin = r.Leer(cfg::HoraFinAplicada);
  p.IrHoraOcupada = r.Leer(cfg::PlannerDiarioPrimeraHora);
  p.FilaSuperior = r.Leer(cfg::PlannerDiarioFilaSuperior);
  p.AjustarAnchura = r.Leer(cfg::PlannerDiarioAjustarAncho);
  p.AjustarAltura = r.Leer(cfg::PlannerDiarioAjustarAlto);
  p.AnchoPosicion = r.Leer(cfg::PlannerDiarioAnchoPosicion);
  p.Ocupacion = r.Leer(cfg::PlannerDiarioVerOcupacion);
  p.BaseOcupacion = r.Leer(cfg::OcupacionAplicada);
  return p;
}

// Writes the same fields that Leer_Param_Planner_Diario reads. A field added to one must be added
// to the other, or saving would lose it.
void Grabar_Param_Planner_Diario(trConfig& r, const tParamPlannerDiario& p) {
  r.Fijar(kGuardado, p.Guardado);
  r.Fijar(kDias, p.Dias);
  r.Fijar(kEquipos, p.Equipos);
  r.Fijar(kModo, p.Modo);
  r.Fijar(kHorario, p.HorarioTrabajo);
  r.Fijar(cfg::HoraIniAplicada, p.HoraIni);
  r.Fijar(cfg::HoraFinAplicada, p.HoraFin);
  r.Fijar(cfg::PlannerDiarioPrimeraHora, p.IrHoraOcupada);
  r.Fijar(cfg::PlannerDiarioFilaSuperior, p.FilaSuperior);
  r.Fijar(cfg::PlannerDiarioAjustarAncho, p.AjustarAnchura);
  r.Fijar(cfg::PlannerDiarioAjustarAlto, p.AjustarAltura);
  r.Fijar(cfg::PlannerDiarioAnchoPosicion, p.AnchoPosicion);
  r.Fijar(cfg::PlannerDiarioVerOcupacion, p.Ocupacion);
  r.Fijar(cfg::OcupacionAplicada, p.BaseOcupacion);
}

// ---- Shared by the daily and monthly tool bars

TDateTime TBotoneraEquipos::Ahora() const { return e_.Ahora ? e_.Ahora() : Now(); }

const std::vector<int32_t>& TBotoneraEquipos::Lista() const {
  // Static because a reference is returned: without a team list, callers still get a valid empty
  // one.
  static const std::vector<int32_t> vacia;
  return e_.Lista ? *e_.Lista : vacia;
}

bool TBotoneraEquipos::Recordar() const {
  return e_.Configuracion && e_.Configuracion->Leer(cfg::ParamVentanas);
}

void TBotoneraEquipos::Asignar_Planificador(const std::string& tituloNuevo, const std::string& hintNuevo) {
  if (!e_.Planificador) return;
  // Marks the bar as not shown while the first view is built, so the setters neither refresh the
  // task selection nor use the full bracket.
  mostrada_ = false;
  vista_.Fijar_Nuevo_Item(tituloNuevo, hintNuevo);
  // A first team of -1 means that no page is put aside by a filter, and a count of 0 that no team
  // count is.
  guardadoPrimero_ = -1;
  guardadoEquipos_ = 0;
  unidadVisualizacion_ = P().Unidad();
  Primera_Vista();
}

// Opens a change that Terminar_Cambio must close with the same `ligero`. The light form unlinks
// the planner's source; the full one also keeps the dataset's scroll handler from running while
// the planner changes. Automatic header fitting is switched off first in both.
void TBotoneraEquipos::Iniciar_Cambio(bool ligero) {
  iPlanificadorBotonera& p = P();
  if (Cabecera_Automatica()) p.Autoajustar_Cabecera(false);
  if (ligero) {
    p.Desvincular_Fuente();
    return;
  }
  if (TDataSet* t = e_.Tareas) {
    // In a nested change the handler is already null; saving it again would lose the real one. A
    // handler set in the meantime is not null and is saved in its place.
    if (!(scrollApartado_ && !t->AfterScroll)) {
      scrollGuardado_ = t->AfterScroll;
      scrollApartado_ = true;
    }
    t->AfterScroll = nullptr;
  }
  p.Iniciar_Actualizacion();
  p.Activar_Fuente(false);
}

void TBotoneraEquipos::Terminar_Cambio(bool ligero) {
  iPlanificadorBotonera& p = P();
  if (ligero) {
    p.Activar_Fuente(false);
    p.Vincular_Fuente();
  } else {
    p.Terminar_Actualizacion();
    p.Activar_Fuente(true);
    // Restores the handler once: after an inner change has put it back, the outer one finds
    // scrollApartado_ false and leaves it alone.
    if (TDataSet* t = e_.Tareas; t && scrollApartado_) {
      t->AfterScroll = scrollGuardado_;
      scrollApartado_ = false;
      scrollGuardado_ = nullptr;
    }
  }
  // Comes last, so the header is fitted to the changed columns.
  if (Cabecera_Automatica()) p.Autoajustar_Cabecera(true);
}

void TBotoneraEquipos::Fijar_Equipos(int equipos) {
  vista_.Mostrar_Equipos(equipos);
  Equipos_Cambiados(equipos);
}

// Brings the count within the list before applying it. With Longitud() at 3, a request for 5
// becomes 3 and one for 0 becomes 1. Corrections go through Fijar_Equipos so that the view shows
// the corrected number, and the second pass then meets neither limit. With an empty list 0 is
// accepted.
void TBotoneraEquipos::Equipos_Cambiados(int equipos) {
  const int longitud = Longitud();
  if (equipos > longitud) {
    Fijar_Equipos(longitud);
    return;
  }
  if (equipos <= 0 && longitud > 0) {
    Fijar_Equipos(1);
    return;
  }
  Con_Cambio(!mostrada_ || filtrando_, [&] {
    if (Cabecera_Automatica()) P().Limpiar_Grupos_Cabecera();
    equipos_ = equipos;
    P().Fijar_Recursos(equipos);
  });
  // Skipped during a filter, which has its own refresh and action update to do.
  if (mostrada_ && !filtrando_) Seleccionar_Tarea_Actual();
}

void TBotoneraEquipos::Equipo_Anterior() {
  if (primero_ <= 0) return;
  --primero_;
  Refrescar();
}

void TBotoneraEquipos::Equipo_Siguiente() {
  // With 3 teams the page may start at index 2 at most, even if it then has fewer teams than it
  // has room for. An empty list gives a limit of -1, so nothing moves.
  if (primero_ >= Longitud() - 1) return;
  ++primero_;
  Refrescar();
}

void TBotoneraEquipos::Primer_Equipo() {
  primero_ = 0;
  Refrescar();
}

void TBotoneraEquipos::Ajustar_A_Lista() {
  // The team list changed under the bar (a group filter, a team deleted):
  // the page stays within it.
  const int longitud = Longitud();
  // A page starting at 4 in a list cut to 3 teams moves to 2; with an empty list it moves to 0.
  if (primero_ > 0 && primero_ >= longitud) primero_ = std::max(0, longitud - 1);
  // Passes the old count on purpose: Equipos_Cambiados brings it within the new list.
  if (equipos_ > longitud || (equipos_ <= 0 && longitud > 0)) Fijar_Equipos(equipos_);
}

void TBotoneraEquipos::Refrescar() {
  if (!mostrada_) return;
  // Done before the handler is taken below, because a change of team count runs its own bracket,
  // which saves and restores that handler.
  Ajustar_A_Lista();
  iPlanificadorBotonera& p = P();
  TDataSet* t = e_.Tareas;
  TDataSet::TDataSetNotifyEvent scroll;
  if (t) {
    scroll = t->AfterScroll;
    // Kept off during the reload and the selection, so that neither sets off the dataset's scroll
    // handling. The catch blocks put it back before passing the exception on.
    t->AfterScroll = nullptr;
  }
  p.Iniciar_Actualizacion();
  try {
    p.Refrescar();
    p.Activar_Fuente(true);
  } catch (...) {
    p.Terminar_Actualizacion();
    if (t) t->AfterScroll = scroll;
    throw;
  }
  p.Terminar_Actualizacion();
  // The selection follows before the handler comes back.
  try {
    Seleccionar_Tarea_Actual();
  } catch (...) {
    if (t) t->AfterScroll = scroll;
    throw;
  }
  if (t) t->AfterScroll = scroll;
}

// Makes the planner follow the dataset's current record. The actions and the top row are updated
// first, then the item whose key is the record's IdRegistro in decimal is selected. While the
// dataset is closed, empty or being edited the planner's selection is left as it is, but
// Despues_Seleccion is still called.
void TBotoneraEquipos::Seleccionar_Tarea_Actual() {
  if (!mostrada_) return;
  Actualizar_Acciones();
  Ir_Primera_Hora_Ocupada();
  TDataSet* t = e_.Tareas;
  if (t && t->Active() && t->State() == platform::dataset::dsBrowse && !t->IsEmpty()) {
    const std::string clave = std::to_string(t->FieldByName("IdRegistro").AsInteger());
    // The current task may have no item in the planner; the earlier selection is then dropped
    // rather than left on another task.
    if (!P().Seleccionar_Item(clave)) P().Deseleccionar();
  }
  if (e_.Despues_Seleccion) e_.Despues_Seleccion();
}

// Collects the facts common to the bars; the daily one adds its first day before working out the
// actions.
tHechosBotonera TBotoneraEquipos::Hechos() const {
  tHechosBotonera h;
  h.Hoy = Ahora();
  h.Primero = primero_;
  h.LongitudLista = Longitud();
  h.EquiposPagina = equipos_;
  h.FiltroGrupo = filtroGrupo_;
  h.EquiposHabilitado = equiposHabilitado_;
  h.HorarioTrabajo = Marcado(tConmutador::HorarioTrabajo);
  h.AjustarAltura = Marcado(tConmutador::AjustarAltura);
  return h;
}

// Records the state and shows it, without touching the planner. Primera_Vista relies on this to
// set all the switches before applying any, since applying one may read another.
void TBotoneraEquipos::Fijar_Marcado(tConmutador c, bool marcado) {
  conmutadores_[static_cast<int>(c)] = marcado;
  vista_.Marcar(c, marcado);
}

void TBotoneraEquipos::Conmutar(tConmutador c, bool marcado) {
  Fijar_Marcado(c, marcado);
  Aplicar_Conmutador(c);
}

// Swaps between a fixed column width and a fitted one, which the planner takes as width 0. From a
// width of 120, marking keeps 120 in anchoPosicion_ and sets 0; unmarking sets 120 again and lets
// the columns be resized.
void TBotoneraEquipos::Ajustar_Anchura(bool marcado) {
  iPlanificadorBotonera& p = P();
  if (marcado) {
    // A width already fitted is no width to come back to.
    if (const int ancho = p.Ancho_Posicion(); ancho > 0) anchoPosicion_ = ancho;
    p.Fijar_Ancho_Posicion(0);
    p.Posiciones_Redimensionables(false);
  } else {
    p.Fijar_Ancho_Posicion(anchoPosicion_);
    p.Posiciones_Redimensionables(true);
  }
}

bool TBotoneraEquipos::Nuevo_Item_Habilitado() { return e_.Planificador && P().Seleccion().has_value(); }

void TBotoneraEquipos::Imprimir() {
  tServicioAvisos& avisos = e_.Avisos ? *e_.Avisos : Servicio_Avisos();
  if (!avisos.Preguntar("", kPreguntaImprimirPlanner, false, taConfirmacion, baSiNo)) return;
  const tImpresionPlanner impresion = Impresion();
  tCursorEspera espera;
  P().Imprimir(impresion);
}

// Narrows the page to one team and disables the team count. From a page of 3 teams starting at 0,
// filtering the team at index 1 saves 3 and 0, then shows 1 team from index 1. A second filter
// takes the first branch and leaves the saved values alone, so the original page can still come
// back. A team not in the list leaves the first team unchanged.
void TBotoneraEquipos::Filtrar_Equipo(int32_t equipo, bool refrescar) {
  tMientras filtro(filtrando_);
  const auto& lista = Lista();
  const auto it = std::find(lista.begin(), lista.end(), equipo);
  const int indice = it == lista.end() ? -1 : static_cast<int>(it - lista.begin());
  if (equipos_ < 2) {
    if (indice >= 0) {
      if (guardadoPrimero_ < 0) guardadoPrimero_ = primero_;
      primero_ = indice;
    }
    if (refrescar) Refrescar();
  } else {
    guardadoEquipos_ = equipos_;
    if (guardadoPrimero_ < 0) guardadoPrimero_ = primero_;
    if (indice >= 0) primero_ = indice;
    Fijar_Equipos(1);
  }
  equiposHabilitado_ = false;
  vista_.Habilitar_Equipos(false);
  Actualizar_Acciones();
}

void TBotoneraEquipos::Filtrar_Grupo(bool refrescar) {
  tMientras filtro(filtrando_);
  filtroGrupo_ = true;
  const int longitud = Longitud();
  // The first filter saves the page; later ones start from that saved page, not from the narrowed
  // one. With 5 teams shown, a group of 2 gives 2, and a following group of 4 gives min(5, 4) = 4
  // instead of staying at 2.
  if (guardadoPrimero_ < 0) {
    guardadoEquipos_ = equipos_;
    guardadoPrimero_ = primero_;
    primero_ = 0;
    if (longitud < equipos_) Fijar_Equipos(longitud);
  } else {
    primero_ = 0;
    // The saved count is 0 when a one-team filter came first on a page that already had a single
    // team; the current count is used then.
    Fijar_Equipos(std::min(guardadoEquipos_ > 0 ? guardadoEquipos_ : equipos_, longitud));
  }
  if (refrescar) Refrescar();
}

// Undoes both kinds of filter. The team list should be whole again before the call, because the
// restored count is limited to its length. Without a saved count the planner is not reloaded here,
// so the caller refreshes it.
void TBotoneraEquipos::Fin_Filtro_Equipos() {
  filtroGrupo_ = false;
  equiposHabilitado_ = true;
  vista_.Habilitar_Equipos(true);
  if (guardadoPrimero_ >= 0) primero_ = guardadoPrimero_;
  const int equipos = guardadoEquipos_;
  // Cleared before the count is applied, so the bar already counts as unfiltered when
  // Fijar_Equipos updates the planner.
  guardadoEquipos_ = 0;
  guardadoPrimero_ = -1;
  if (equipos > 0) Fijar_Equipos(equipos);
  Actualizar_Acciones();
}

// ---- The daily tool bar

tParamPlannerDiario TBotoneraPlannerDia::Bloque() const {
  tParamPlannerDiario p = e_.Configuracion ? Leer_Param_Planner_Diario(*e_.Configuracion) : tParamPlannerDiario{};
  if (!e_.Configuracion) p.Guardado = false;
  // The working day the shell copied in; a blank copy is the default day.
  if (!(p.HoraFin > p.HoraIni) || p.HoraIni < 0 || p.HoraFin > 1) {
    // Both hours are replaced together, even if one of them was valid: a day from 9:00 to 9:00
    // becomes 8:00 to 18:00. The negated comparison also catches hours that are not numbers.
    p.HoraIni = 8.0 / 24;
    p.HoraFin = 18.0 / 24;
  }
  return p;
}

void TBotoneraPlannerDia::Ir_A_Fecha(TDateTime fecha) {
  if (navegando_ || !e_.Planificador) return;
  // Mostrar_Fecha changes the view's date, which may come back as a typed date; the flag makes
  // that inner call return at once.
  tMientras navegando(navegando_);
  Con_Cambio(!mostrada_, [&] {
    // Drops the time of day: 45000.75 becomes 45000.
    dia_ = std::floor(fecha);
    vista_.Mostrar_Fecha(dia_);
    P().Fijar_Dia(dia_);
  });
  if (mostrada_) Seleccionar_Tarea_Actual();
  info_ = Texto_Info_Dia(dia_, Ahora());
  vista_.Mostrar_Info(info_);
}

void TBotoneraPlannerDia::Elegir_Fecha() {
  if (std::optional<TDateTime> fecha = vista_.Pedir_Fecha(dia_, "Seleccionar el día del planificador"))
    Ir_A_Fecha(*fecha);
}

void TBotoneraPlannerDia::Fecha_Tecleada(const std::string& texto) {
  if (!mostrada_ || navegando_) return;
  TDateTime fecha = 0;
  // Text that does not form a date, as while it is still being typed, is ignored and the day
  // stays.
  if (TryStrToDate(texto, fecha)) Ir_A_Fecha(fecha);
}

void TBotoneraPlannerDia::Fijar_Dias(int dias) {
  vista_.Mostrar_Dias(dias);
  Dias_Cambiados(dias);
}

void TBotoneraPlannerDia::Dias_Cambiados(int dias) {
  // Limits the days to 1 to 31 and sends the result back through the view: 40 shows and applies
  // 31, 0 gives 1. The second call is in range, so it ends there.
  if (dias > 31 || dias < 1) {
    Fijar_Dias(std::clamp(dias, 1, 31));
    return;
  }
  Con_Cambio(!mostrada_, [&] {
    dias_ = dias;
    P().Fijar_Dias(dias);
  });
  if (mostrada_) Seleccionar_Tarea_Actual();
}

void TBotoneraPlannerDia::Modo_Cambiado(int modo) {
  Con_Cambio(!mostrada_, [&] {
    // Limits the mode for the planner without correcting the view; Primera_Vista shows it there
    // itself.
    modo_ = std::clamp(modo, 0, 2);
    P().Fijar_Modo(modo_);
  });
  if (mostrada_) Seleccionar_Tarea_Actual();
}

void TBotoneraPlannerDia::Actualizar_Acciones() {
  tHechosBotonera h = Hechos();
  h.PrimerDia = dia_;
  acciones_ = Acciones_Botonera_Dia(h);
  vista_.Fijar_Acciones(acciones_);
}

void TBotoneraPlannerDia::Ajustar_Horario_Trabajo() {
  iPlanificadorBotonera& p = P();
  const tParamPlannerDiario b = Bloque();
  const bool horario = Marcado(tConmutador::HorarioTrabajo);
  // With the height fitted, the whole day uses rows of 60 minutes and the working day the unit
  // kept in unidadVisualizacion_. This must come before the rows are set, as they are computed
  // from the planner's current unit.
  if (Marcado(tConmutador::AjustarAltura)) p.Fijar_Unidad(horario ? unidadVisualizacion_ : 60);
  p.Fijar_Filas(Filas_Horario(b.HoraIni, b.HoraFin, p.Unidad(), horario));
}

void TBotoneraPlannerDia::Aplicar_Conmutador(tConmutador c) {
  iPlanificadorBotonera& p = P();
  const bool marcado = Marcado(c);
  switch (c) {
    case tConmutador::HorarioTrabajo: {
      Con_Cambio(!mostrada_, [&] { Ajustar_Horario_Trabajo(); });
      if (marcado) {
        baseOcupacion_ = boVisible;
      } else if (const tParamPlannerDiario b = Bloque(); b.Guardado && Recordar()) {
        baseOcupacion_ = b.BaseOcupacion;
      }
      p.Fijar_Base_Ocupacion(baseOcupacion_);
      Actualizar_Acciones();
      break;
    }
    case tConmutador::Ocupacion:
      Con_Cambio(!mostrada_, [&] { p.Mostrar_Pie(marcado); });
      break;
    case tConmutador::AjustarAnchura:
      Ajustar_Anchura(marcado);
      break;
    case tConmutador::AjustarAltura:
      Con_Cambio(!mostrada_, [&] {
        if (marcado) {
          // Saved before the unit changes, so that unmarking can return to it: from 30 over the
          // whole day, marking stores 30 and sets 60, and unmarking sets 30 again.
          unidadVisualizacion_ = p.Unidad();
          if (!Marcado(tConmutador::HorarioTrabajo)) p.Fijar_Unidad(60);
        } else {
          p.Fijar_Unidad(unidadVisualizacion_);
        }
        p.Escalar_Altura(marcado);
        Ajustar_Horario_Trabajo();
      });
      Ir_Primera_Hora_Ocupada();
      Actualizar_Acciones();
      break;
    case tConmutador::IrHoraOcupada:
      if (marcado) {
        Ir_Primera_Hora_Ocupada();
      } else if (!Marcado(tConmutador::AjustarAltura)) {
        p.Fijar_Fila_Superior(0);
      }
      break;
  }
}

// Scrolls to the row of the earliest start by time of day, whatever its date. It applies when the
// switch is on and neither the working day nor the fitted height is in use.
void TBotoneraPlannerDia::Ir_Primera_Hora_Ocupada() {
  if (!mostrada_ || Marcado(tConmutador::HorarioTrabajo) || Marcado(tConmutador::AjustarAltura) ||
      !Marcado(tConmutador::IrHoraOcupada))
    return;
  iPlanificadorBotonera& p = P();
  const std::vector<TDateTime> inicios = p.Inicios_Items();
  if (inicios.empty()) return;
  double primera = kFinDia;
  for (TDateTime inicio : inicios) {
    // Keeps the fraction of the day. A start that is not a finite number counts as the end of the
    // day, so it cannot win over a real one.
    const double hora = std::isfinite(inicio) ? inicio - std::floor(inicio) : kFinDia;
    if (hora < primera) primera = hora;
  }
  const int unidad = std::max(1, p.Unidad());
  // A first start at 9:30 is minute 570, row 19 with 30-minute rows. The small addition keeps a
  // product such as 18.9999999999 from falling to the row before, and the minimum of 1 avoids
  // dividing by zero.
  p.Fijar_Fila_Superior(static_cast<int>(std::floor(primera * 1440 / unidad + 1e-9)));
}

void TBotoneraPlannerDia::Nuevo_Item() {
  if (!e_.Nueva_Tarea || !e_.Planificador) return;
  try {
    const std::optional<tSeleccionCeldas> s = P().Seleccion();
    if (!s) return;
    // Turns the selected column into a team and dates according to the mode. No result means no
    // task, and the selection stays.
    const std::optional<tNuevaTareaPlanner> nueva =
        Nueva_Tarea_Dia(modo_, s->Posicion, dias_, primero_, Longitud(), s->Inicio, s->Fin);
    if (!nueva) return;
    e_.Nueva_Tarea(nueva->Equipo, nueva->Inicio, nueva->Fin);
    P().Limpiar_Seleccion();
  } catch (const std::exception&) {
  }
}

tImpresionPlanner TBotoneraPlannerDia::Impresion() {
  tImpresionPlanner impresion;
  impresion.Cabecera = {"", "", "", Titulo_Impresion_Dia(dia_, e_.Titulo)};
  impresion.Trabajo = kTrabajoPlannerDiario;
  return impresion;
}

// Sets up the bar and the planner once, from the stored settings or the defaults. The order
// matters: values and switch marks first, then date, days, teams and mode, then the switches, and
// the top row after them because they change rows and scrolling.
void TBotoneraPlannerDia::Primera_Vista() {
  if (primeraVistaHecha_) return;
  primeraVistaHecha_ = true;
  iPlanificadorBotonera& p = P();
  // The shell applies the configured unit afterwards.
  p.Fijar_Unidad(30);
  unidadVisualizacion_ = 30;
  const tParamPlannerDiario b = Bloque();
  int fila = 0;
  if (!b.Guardado || !Recordar()) {
    modo_ = mpDiasPorEquipo;
    baseOcupacion_ = boVisible;
    for (auto [c, v] : {std::pair{tConmutador::HorarioTrabajo, false}, std::pair{tConmutador::IrHoraOcupada, true},
                        std::pair{tConmutador::Ocupacion, true}, std::pair{tConmutador::AjustarAltura, false},
                        std::pair{tConmutador::AjustarAnchura, true}})
      Fijar_Marcado(c, v);
  } else {
    dias_ = b.Dias;
    equipos_ = b.Equipos;
    modo_ = std::clamp<int>(b.Modo, 0, 2);
    Fijar_Marcado(tConmutador::HorarioTrabajo, b.HorarioTrabajo);
    Fijar_Marcado(tConmutador::IrHoraOcupada, b.IrHoraOcupada);
    Fijar_Marcado(tConmutador::Ocupacion, b.Ocupacion);
    Fijar_Marcado(tConmutador::AjustarAltura, b.AjustarAltura);
    Fijar_Marcado(tConmutador::AjustarAnchura, b.AjustarAnchura);
    baseOcupacion_ = b.BaseOcupacion;
    // A stored width of 0 or less is no usable width, so the bar keeps the one it has.
    if (b.AnchoPosicion > 0) anchoPosicion_ = b.AnchoPosicion;
    fila = std::max(0, b.FilaSuperior);
  }
  p.Fijar_Base_Ocupacion(baseOcupacion_);
  p.Fijar_Ancho_Posicion(anchoPosicion_);
  Ir_A_Fecha(Ahora());
  Fijar_Dias(dias_);
  Fijar_Equipos(equipos_);
  vista_.Mostrar_Modo(modo_);
  Modo_Cambiado(modo_);
  p.Limpiar_Grupos_Cabecera();
  for (tConmutador c : {tConmutador::HorarioTrabajo, tConmutador::Ocupacion, tConmutador::AjustarAnchura,
                        tConmutador::AjustarAltura, tConmutador::IrHoraOcupada})
    Aplicar_Conmutador(c);
  // Follows the switches because an unmarked IrHoraOcupada moves the planner to row 0, which would
  // undo the stored row.
  p.Fijar_Fila_Superior(fila);
  p.Limpiar_Seleccion();
  p.Activar_Fuente(true);
  p.Activar_Fuente(false);
  // From here on changes use the full bracket and select the current task.
  mostrada_ = true;
  Actualizar_Acciones();
}

void TBotoneraPlannerDia::Guardar_Parametros() {
  // A bar never shown has no settings of its own to keep.
  if (!e_.Configuracion || !e_.Planificador || !primeraVistaHecha_) return;
  // Starts from the stored values so that those not set below, such as the hours and the occupancy
  // base, are written back unchanged. Bloque is not used because it would store its substitute
  // hours.
  tParamPlannerDiario b = Leer_Param_Planner_Diario(*e_.Configuracion);
  iPlanificadorBotonera& p = P();
  b.Dias = dias_;
  // During a filter the count from before it is stored: a page of 5 narrowed to 1 is saved as 5.
  b.Equipos = guardadoEquipos_ > 0 ? guardadoEquipos_ : equipos_;
  b.Modo = modo_;
  b.HorarioTrabajo = Marcado(tConmutador::HorarioTrabajo);
  b.IrHoraOcupada = Marcado(tConmutador::IrHoraOcupada);
  b.Ocupacion = Marcado(tConmutador::Ocupacion);
  b.AjustarAltura = Marcado(tConmutador::AjustarAltura);
  b.AjustarAnchura = Marcado(tConmutador::AjustarAnchura);
  // A fitted column has no width of its own, so the last fixed one is stored and can be used again
  // when fitting is turned off.
  b.AnchoPosicion = b.AjustarAnchura || p.Ancho_Posicion() <= 0 ? anchoPosicion_ : p.Ancho_Posicion();
  b.FilaSuperior = p.Fila_Superior();
  b.Guardado = true;
  Grabar_Param_Planner_Diario(*e_.Configuracion, b);
}

}  // namespace nrv
