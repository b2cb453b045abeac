/*
 * Keeps the monthly bar's month and year and turns view events into planner changes. Paging, the
 * month boxes and the calendar all end in Ir_A_Fecha, which changes the planner inside the base
 * class's bracket and then updates the information text. Primera_Vista restores the saved block
 * before anything is shown, and Guardar_Parametros writes it back. Until mostrada_ is set, changes
 * use the light bracket.
 */
#include "app/tasks/botonera_planner_mes.h"

#include <algorithm>

#include "foundation/core/fecha_hora.h"

namespace nrv {

namespace {

// The fields of the monthly block, from its first byte.
constexpr uint32_t kM = cfg::ParamPlannerMensual.offset;
// The fields are packed without alignment: the flag at +0, the team count at +1 to +4, two flags
// at +5 and +6, the width from +7. Moving one shifts the meaning of records already saved.
constexpr cBool kGuardado{kM};
constexpr cI32 kEquipos{kM + 1};
constexpr cBool kAnchura{kM + 5};
constexpr cBool kAltura{kM + 6};
constexpr cI32 kAncho{kM + 7};
static_assert(kM + 12 == cfg::ParamPlannerMensual.offset + cfg::ParamPlannerMensual.ancho);

}  // namespace

tParamPlannerMensual Leer_Param_Planner_Mensual(const trConfig& r) {
  return {r.Leer(kGuardado), r.Leer(kEquipos), r.Leer(kAnchura), r.Leer(kAltura), r.Leer(kAncho)};
}

void Grabar_Param_Planner_Mensual(trConfig& r, const tParamPlannerMensual& p) {
  r.Fijar(kGuardado, p.Guardado);
  r.Fijar(kEquipos, p.Equipos);
  r.Fijar(kAnchura, p.AjustarAnchura);
  r.Fijar(kAltura, p.AjustarAltura);
  r.Fijar(kAncho, p.AnchoPosicion);
}

TDateTime TBotoneraPlannerMes::Primer_Dia() const { return EncodeDate(anio_, mes_, 1); }

// Showing the date can make the view report a month change, which comes back here through
// Mes_Elegido; navegando_ stops that loop.
void TBotoneraPlannerMes::Ir_A_Fecha(TDateTime fecha) {
  if (navegando_ || !e_.Planificador) return;
  tMientras navegando(navegando_);
  int anio = 0, mes = 0, dia = 0;
  DecodeDate(fecha, anio, mes, dia);
  Con_Cambio(!mostrada_, [&] {
    vista_.Mostrar_Fecha(fecha);
    // Another day of the same month leaves the planner's period alone. mes_ and anio_ start at 0,
    // so the first call does set it.
    if (mes != mes_ || anio != anio_) {
      mes_ = mes;
      anio_ = anio;
      P().Fijar_Mes(mes, anio);
    }
  });
  if (mostrada_) Seleccionar_Tarea_Actual();
  info_ = Texto_Info_Mes(mes_, anio_, Ahora());
  vista_.Mostrar_Info(info_);
}

// The guard comes before EncodeDate, so an echo from the view during navigation is dropped before
// its month and year are encoded.
void TBotoneraPlannerMes::Mes_Elegido(int mes, int anio) {
  if (navegando_) return;
  Ir_A_Fecha(EncodeDate(anio, mes, 1));
}

// Paging needs a month already set: with mes_ still 0, Primer_Dia has no valid date to encode.
void TBotoneraPlannerMes::Pagina_Anterior() { Ir_A_Fecha(Primer_Dia_Mes(Primer_Dia(), -1)); }
void TBotoneraPlannerMes::Pagina_Siguiente() { Ir_A_Fecha(Primer_Dia_Mes(Primer_Dia(), 1)); }

void TBotoneraPlannerMes::Elegir_Fecha() {
  if (std::optional<TDateTime> fecha = vista_.Pedir_Fecha(Primer_Dia(), "Seleccionar el mes del planificador"))
    Ir_A_Fecha(*fecha);
}

void TBotoneraPlannerMes::Refrescar() {
  if (!mostrada_ || filtrando_) return;
  TBotoneraEquipos::Refrescar();
}

void TBotoneraPlannerMes::Actualizar_Acciones() {
  tHechosBotonera h = Hechos();
  h.Mes = mes_;
  h.Anio = anio_;
  int dia = 0;
  DecodeDate(Ahora(), h.AnioHoy, h.MesHoy, dia);
  acciones_ = Acciones_Botonera_Mes(h);
  vista_.Fijar_Acciones(acciones_);
}

void TBotoneraPlannerMes::Aplicar_Conmutador(tConmutador c) {
  const bool marcado = Marcado(c);
  if (c == tConmutador::AjustarAltura) {
    Con_Cambio(!mostrada_, [&] { P().Escalar_Altura(marcado); });
    Actualizar_Acciones();
  } else if (c == tConmutador::AjustarAnchura) {
    Ajustar_Anchura(marcado);
  }
}

// The cells are deselected after the task callback returns, so an exception there leaves the
// selection in place and is swallowed here.
void TBotoneraPlannerMes::Nuevo_Item() {
  if (!e_.Nueva_Tarea || !e_.Planificador) return;
  try {
    const std::optional<tSeleccionCeldas> s = P().Seleccion();
    if (!s) return;
    const std::optional<tNuevaTareaPlanner> nueva = Nueva_Tarea_Mes(s->Posicion, primero_, Longitud(), s->Inicio, s->Fin);
    if (!nueva) return;
    e_.Nueva_Tarea(nueva->Equipo, nueva->Inicio, nueva->Fin);
    P().Limpiar_Seleccion();
  } catch (const std::exception&) {
  }
}

tImpresionPlanner TBotoneraPlannerMes::Impresion() {
  tImpresionPlanner impresion;
  impresion.Cabecera = {"", "", "", Titulo_Impresion_Mes(mes_, anio_, e_.Titulo)};
  impresion.Trabajo = kTrabajoPlannerMensual;
  return impresion;
}

void TBotoneraPlannerMes::Primera_Vista() {
  if (primeraVistaHecha_) return;
  primeraVistaHecha_ = true;
  iPlanificadorBotonera& p = P();
  const tParamPlannerMensual b =
      e_.Configuracion ? Leer_Param_Planner_Mensual(*e_.Configuracion) : tParamPlannerMensual{};
  // Without a configuration record b is default-built, with Guardado false, and takes this same
  // branch.
  if (!b.Guardado || !Recordar()) {
    Fijar_Marcado(tConmutador::AjustarAnchura, true);
    Fijar_Marcado(tConmutador::AjustarAltura, false);
  } else {
    equipos_ = b.Equipos;
    Fijar_Marcado(tConmutador::AjustarAnchura, b.AjustarAnchura);
    Fijar_Marcado(tConmutador::AjustarAltura, b.AjustarAltura);
    if (b.AnchoPosicion > 0) anchoPosicion_ = b.AnchoPosicion;
  }
  p.Fijar_Ancho_Posicion(anchoPosicion_);
  Fijar_Equipos(equipos_);
  Aplicar_Conmutador(tConmutador::AjustarAltura);
  Aplicar_Conmutador(tConmutador::AjustarAnchura);
  p.Limpiar_Seleccion();
  p.Activar_Fuente(true);
  p.Activar_Fuente(false);
  // Set before Ir_A_Fecha so that the first move already runs in the full bracket and selects the
  // current task.
  mostrada_ = true;
  Ir_A_Fecha(Ahora());
}

void TBotoneraPlannerMes::Guardar_Parametros() {
  // A bar never shown has no settings of its own to keep.
  if (!e_.Configuracion || !e_.Planificador || !primeraVistaHecha_) return;
  tParamPlannerMensual b;
  b.Guardado = true;
  // A team count set aside in guardadoEquipos_ wins over the one now on the page.
  b.Equipos = guardadoEquipos_ > 0 ? guardadoEquipos_ : equipos_;
  b.AjustarAnchura = Marcado(tConmutador::AjustarAnchura);
  b.AjustarAltura = Marcado(tConmutador::AjustarAltura);
  // With fitted width the planner's own width is no user choice, so the remembered one is saved:
  // fitted on and anchoPosicion_ 200 saves 200.
  b.AnchoPosicion = b.AjustarAnchura || P().Ancho_Posicion() <= 0 ? anchoPosicion_ : P().Ancho_Posicion();
  Grabar_Param_Planner_Mensual(*e_.Configuracion, b);
}

}  // namespace nrv
