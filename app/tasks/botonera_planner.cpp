/*
 * Turns the tool bar's clicks into calls on the planner and on the callbacks of its environment
 * e_. A step whose planner or needed callback is missing does nothing. Months are counted from the
 * first month the planner shows, which is asked for at each click rather than stored here.
 */
#include "app/tasks/botonera_planner.h"

#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/fecha_hora.h"

namespace nrv {

// Uses the planner without a check, so callers test it first.
TDateTime TBotoneraPlanner::Primer_Dia_Inicio() const {
  return EncodeDate(e_.Planificador->Anio(), e_.Planificador->Mes(), 1);
}

void TBotoneraPlanner::Mes_Anterior() {
  if (e_.Planificador && e_.Situar) e_.Situar(Primer_Dia_Mes(Primer_Dia_Inicio(), -1));
}

void TBotoneraPlanner::Mes_Siguiente() {
  if (e_.Planificador && e_.Situar) e_.Situar(Primer_Dia_Mes(Primer_Dia_Inicio(), 1));
}

void TBotoneraPlanner::Mes_Actual() {
  // Passes the current moment as it is, not the first of the month; Ahora, when set, replaces the
  // system clock.
  if (e_.Planificador && e_.Situar) e_.Situar(e_.Ahora ? e_.Ahora() : Now());
}

void TBotoneraPlanner::Seleccionar_Mes() {
  if (!e_.Planificador || !e_.Situar || !e_.Pedir_Fecha) return;
  if (std::optional<TDateTime> fecha = e_.Pedir_Fecha(Primer_Dia_Inicio(), kTituloCalendarioMultimes))
    e_.Situar(*fecha);
}

bool TBotoneraPlanner::Nuevo_Item_Habilitado() {
  return e_.Planificador && e_.Planificador->Seleccion().has_value();
}

void TBotoneraPlanner::Nuevo_Item() {
  if (!e_.Nueva_Tarea || !e_.Planificador) return;
  try {
    const std::optional<tSeleccionCeldas> s = e_.Planificador->Seleccion();
    if (!s) return;
    e_.Nueva_Tarea(-1, s->Inicio, s->Fin);
    // Reached after the callback returns: if it throws, the cells stay selected.
    e_.Planificador->Limpiar_Seleccion();
  } catch (const std::exception&) {
  }
}

void TBotoneraPlanner::Imprimir() {
  if (!e_.Planificador) return;
  tServicioAvisos& avisos = e_.Avisos ? *e_.Avisos : Servicio_Avisos();
  if (!avisos.Preguntar("", kPreguntaImprimirPlanner, false, taConfirmacion, baSiNo)) return;
  tImpresionPlanner impresion;
  impresion.Cabecera = {"", "", "",
                        Titulo_Impresion_Multimes(e_.Modulo, e_.Planificador->Mes(), e_.Planificador->Anio(),
                                                  e_.Titulo)};
  impresion.Trabajo = kTrabajoPlannerMensual;
  impresion.AnchoLateral = 80;
  // Made after the question is answered, so it covers the printing and not the wait for the user.
  tCursorEspera espera;
  e_.Planificador->Imprimir(impresion);
}

}  // namespace nrv
