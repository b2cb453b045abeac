/*
 * Turns the record under the task query's cursor into planner items and writes planner drags back
 * to the same query. For a read, Fijar_Filtro saves the query's state and narrows it to a period,
 * Construir_Item works on the current record, and Quitar_Filtro gives the saved state back. For a
 * write, Grabar checks the rights again and Grabar_Movimiento_Tarea edits, validates, then posts
 * or cancels. Both paths use one shared cursor, so the two filter calls belong in pairs.
 */
#include "app/tasks/planner_tareas.h"

#include <cmath>

#include "app/tasks/grabacion_tarea.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/fecha_hora.h"
#include "platform/dataset/dataset.h"

namespace nrv {

using platform::dataset::TDataSet;
using platform::dataset::TField;
using platform::dataset::TFieldValue;

namespace {

// Null and 0 stay apart: a null Prioridad becomes 1 through `defecto`, while a stored 0 stays 0.
int Entero(const TDataSet& d, const char* nombre, int defecto) {
  const TField& campo = d.FieldByName(nombre);
  return campo.IsNull() ? defecto : static_cast<int>(campo.AsInteger());
}

// A date field as the rules' date edit: the day and its hour text.
tFechaHora Fecha_Hora(double instante) { return {std::floor(instante), Texto_Hora(instante)}; }

}  // namespace

tFilaItemTarea Fila_Item_Tarea(const TDataSet& d) {
  tFilaItemTarea fila;
  fila.Tipo = Entero(d, "Tipo", 0);
  fila.Estado = Entero(d, "Estado", 0);
  fila.Prioridad = Entero(d, "Prioridad", 1);
  fila.PorcHecho = Entero(d, "PorcHecho", 0);
  if (const TField& evento = d.FieldByName("pEvento"); !evento.IsNull())
    fila.Evento = static_cast<int32_t>(evento.AsInteger());
  if (const TField& ini = d.FieldByName("FechaIniActual"); !ini.IsNull()) fila.IniActual = ini.AsDateTime();
  return fila;
}

tResultadoMovimiento Grabar_Movimiento_Tarea(TDataSet& d, const tMovimientoItem& m, const tDerechosTarea& derechos,
                                             double ahora) {
  tResultadoMovimiento resultado;
  // Locate and Edit have their own try because a failure here leaves no edit to cancel. Locate
  // moves the query's cursor, and nothing here puts it back.
  try {
    if (!d.Locate("IdRegistro", {TFieldValue(int64_t{m.Clave})})) {
      resultado.Error = kTareaNoEncontrada;
      return resultado;
    }
    d.Edit();
  } catch (const std::exception& error) {
    resultado.Error = error.what();
    return resultado;
  }
  try {
    TField& iniActual = d.FieldByName("FechaIniActual");
    TField& finActual = d.FieldByName("FechaFinActual");
    // An occurrence moves the whole series by what it moved; the current
    // occurrence's dates are the task's own, so this is the item itself.
    const double ini = iniActual.IsNull() ? m.Inicio : iniActual.AsDateTime() + (m.Inicio - m.InicioAntes);
    // Each end shifts by its own difference, so a resize leaves the other end alone. With task
    // dates 100.0 to 100.5, an occurrence dragged from 107.0-107.5 to 108.0-108.5 gives 101.0 to
    // 101.5. A null date takes the item's new value as it is.
    const double fin = finActual.IsNull() ? m.Fin : finActual.AsDateTime() + (m.Fin - m.FinAntes);
    iniActual.SetAsDateTime(ini);
    finActual.SetAsDateTime(fin);
    if (m.Equipo) d.FieldByName("pEquipo").SetAsInteger(*m.Equipo);

    // The rules see the dates the post will keep: the real ones of a
    // finished task, the expected ones of any other.
    tEntradaGrabacion entrada;
    // The remainder drops a 128 added to the state: a stored 130 is compared as 2.
    entrada.Estado = Entero(d, "Estado", etPendiente) % 128;
    tDatosTarea datos = Datos_Tarea(d, entrada);
    for (auto [campo, fecha] : {std::pair{"FechaEspIni", &datos.EspIni}, std::pair{"FechaEspFin", &datos.EspFin},
                                std::pair{"FechaIni", &datos.Ini}, std::pair{"FechaFin", &datos.Fin}}) {
      if (const TField& f = d.FieldByName(campo); !f.IsNull()) *fecha = Fecha_Hora(f.AsDateTime());
    }
    const bool terminada = entrada.Estado == etTerminada;
    (terminada ? datos.Ini : datos.EspIni) = Fecha_Hora(ini);
    (terminada ? datos.Fin : datos.EspFin) = Fecha_Hora(fin);
    // The caller's rights may carry Nueva set; a move concerns an existing record, so it is
    // cleared in a copy.
    tDerechosTarea editando = derechos;
    editando.Nueva = false;
    resultado.Fallo = Validar_Tarea(datos, editando, ahora);
    if (resultado.Fallo) {
      // The new dates are already in the edit buffer, so a refusal has to cancel them.
      d.Cancel();
      return resultado;
    }
    d.Post();
    resultado.Grabado = true;
  } catch (const std::exception& error) {
    resultado.Error = error.what();
    try {
      // A failed Post can leave the edit open. The inner catch keeps a failing Cancel from hiding
      // the first error's text.
      if (d.State() == platform::dataset::dsEdit) d.Cancel();
    } catch (const std::exception&) {
    }
  }
  return resultado;
}

const std::vector<int32_t>& TPlannerTareas::Lista() const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<int32_t> vacia;
  return e_.Lista ? *e_.Lista : vacia;
}

void TPlannerTareas::Construir_Item(tAspectoItem& item, bool fijo) const {
  Aplicar_Reglas_Item(Fila_Item_Tarea(*e_.Tareas), e_.Contexto, item);
  Aplicar_Fijo(fijo, item);
}

std::string TPlannerTareas::Nombre_Recurso(int numero) const {
  // The nrv:: prefix is required: inside the class the member's name hides the free function.
  return nrv::Nombre_Recurso(Lista(), Primero(), numero, e_.Nombre_Equipo, e_.Mostrar_Orden && e_.Mostrar_Orden());
}

std::optional<int32_t> TPlannerTareas::Equipo_Posicion(int posicion) const {
  return Equipo_De_Posicion(Lista(), Primero(), posicion);
}

std::optional<int> TPlannerTareas::Posicion_Tarea() const {
  const TField& campo = e_.Tareas->FieldByName("pEquipo");
  if (campo.IsNull()) return std::nullopt;
  const auto equipo = static_cast<int32_t>(campo.AsInteger());
  const bool existe = e_.Nombre_Equipo && e_.Nombre_Equipo(equipo).has_value();
  return Posicion_De_Equipo(Lista(), Primero(), equipo, existe);
}

void TPlannerTareas::Fijar_Filtro(TDateTime d0, TDateTime d1) {
  TDataSet* d = e_.Tareas;
  // Without this, a second call would save the planner's own period filter as if it were the
  // user's.
  if (filtrando_) Quitar_Filtro();
  Cursor_Espera();
  guardado_ = {d->Filter(), d->Filtered(), d->Active() ? d->GetBookmark() : std::string{}, d->AfterScroll};
  // Set before the steps that can throw, so that Quitar_Filtro in the catch really undoes them.
  filtrando_ = true;
  d->AfterScroll = nullptr;
  d->DisableControls();
  try {
    // A filter text that is stored but switched off must not narrow the read, so it is passed on
    // only when Filtrado was true.
    d->SetFilter(Filtro_Periodo(d0, d1, guardado_.Filtrado ? guardado_.Filtro : std::string{}));
    if (!d->Filtered()) d->SetFiltered(true);
  } catch (...) {
    Quitar_Filtro();
    throw;
  }
}

void TPlannerTareas::Quitar_Filtro() {
  if (!filtrando_) return;
  // The flag and the saved state are cleared first, so a handler run below that sets a new filter
  // does not find the old one pending.
  filtrando_ = false;
  TDataSet* d = e_.Tareas;
  tEstadoFiltro guardado = std::move(guardado_);
  guardado_ = {};
  std::exception_ptr error;
  try {
    d->SetFilter(guardado.Filtro);
    d->SetFiltered(guardado.Filtrado);
    if (d->Active() && !guardado.Marca.empty()) {
      try {
        d->GotoBookmark(guardado.Marca);
      } catch (const std::exception&) {
        // The record is gone: the query stays where the filter left it.
      }
    }
  } catch (...) {
    // Held until the controls and the handler are back, then rethrown at the end.
    error = std::current_exception();
  }
  d->EnableControls();
  d->AfterScroll = guardado.AfterScroll;
  // The handler was silent while the cursor moved, so it is called once by hand for the record now
  // current.
  if (d->Active() && d->AfterScroll) d->AfterScroll(*d);
  Cursor_Restaurar();
  if (error) std::rethrow_exception(error);
}

bool TPlannerTareas::Puede_Mover(bool decisionPlanificador) const {
  const bool editar = !e_.Editar_Habilitado || e_.Editar_Habilitado();
  return Puede_Arrastrar(e_.Multiusuario, editar, e_.Mascara, decisionPlanificador);
}

tResultadoMovimiento TPlannerTareas::Grabar(const tMovimientoItem& movimiento) {
  if (!Puede_Mover(true)) {
    tResultadoMovimiento r;
    r.Fallo = tFalloValidacion{12, kSinPrivilegiosOtrosEquipos, tControlTarea::Ninguno};
    return r;
  }
  tDerechosTarea derechos = e_.Derechos;
  // Fijar_Mascara changes e_.Mascara but not the mask inside e_.Derechos, so the current values
  // are copied over before validating.
  derechos.Multiusuario = e_.Multiusuario;
  derechos.Mascara = e_.Mascara;
  return Grabar_Movimiento_Tarea(*e_.Tareas, movimiento, derechos, e_.Ahora ? e_.Ahora() : Now());
}

}  // namespace nrv
