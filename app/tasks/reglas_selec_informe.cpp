/*
 * Turns the choices of the task report dialog into plain values without touching a widget: day
 * periods, filter strings, headings, stored settings and enabling flags. A choice first becomes a
 * tPeriodo of whole days, both ends included, which then feeds the filter and, for the task
 * report, the heading. The filter text is built around one open parenthesis: Inicio_Filtro opens
 * it, an added condition closes it and opens the next, and the last one closes it for good.
 * Nothing is kept between calls, and today's date comes in as an argument.
 */
#include "app/tasks/reglas_selec_informe.h"

#include "data/registro_config.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_dataset.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {

namespace {

// The pattern with its "%s" marks replaced in order.
std::string Rellenar(std::string patron, std::initializer_list<std::string> valores) {
  size_t desde = 0;
  for (const std::string& valor : valores) {
    const size_t marca = patron.find("%s", desde);
    if (marca == std::string::npos) break;
    patron.replace(marca, 2, valor);
    // The search resumes after the inserted text, so a "%s" inside a value stays as it is and does
    // not take the next value.
    desde = marca + valor.size();
  }
  return patron;
}

std::string Literal_Fecha(TDateTime fecha) { return "'" + Fecha_Sql(fecha) + "'"; }

// Leaves one parenthesis open for the caller's conditions: "x = 1" with "AND" gives "(x = 1) AND
// (". Wrapping the initial filter keeps an "or" inside it from mixing with what follows.
std::string Inicio_Filtro(const std::string& filtroInicial, const char* union_) {
  return filtroInicial.empty() ? "(" : "(" + filtroInicial + ") " + union_ + " (";
}

}  // namespace

TDateTime Lunes_Semana(TDateTime dia) {
  const TDateTime fecha = DateOf(dia);
  // DayOfWeek counts Sunday as 1, so Sunday goes back 6 days and the other days go back semana -
  // 2: Wednesday is 4 and goes back 2.
  const int semana = DayOfWeek(fecha);
  return fecha - (semana == 1 ? 6 : semana - 2);
}

tPeriodo Periodo_Informe(tPeriodoInforme opcion, TDateTime hoy, TDateTime inicial, TDateTime final) {
  const TDateTime dia = DateOf(hoy);
  switch (opcion) {
    case piHoy: return {dia, dia};
    case piManana: return {dia + 1, dia + 1};
    case piSemana: return {Lunes_Semana(dia), Lunes_Semana(dia) + 6};
    // On Wednesday the 14th this gives the 14th to the 18th, where piSemana gives the 12th to the
    // 18th. On a Sunday it is that day alone.
    case piRestoSemana: return {dia, Lunes_Semana(dia) + 6};
    default: return {DateOf(inicial), DateOf(final)};
  }
}

tPeriodo Periodo_OT(tPeriodoOT opcion, TDateTime hoy, TDateTime primera, TDateTime inicial, TDateTime final) {
  const TDateTime dia = DateOf(hoy);
  switch (opcion) {
    case poHastaHoy: return {DateOf(primera), dia};
    case poHastaManana: return {DateOf(primera), dia + 1};
    case poHoy: return {dia, dia};
    case poManana: return {dia + 1, dia + 1};
    // poNumOT also lands here, but Filtro_Informe_OT returns before it reads the period of that
    // choice.
    default: return {DateOf(inicial), DateOf(final)};
  }
}

std::string Condicion_Periodo(const tPeriodo& periodo) {
  // The upper limit is the day after Fin, compared with "<", so that the hours of the last day
  // count. For the 10th to the 12th, b is the 13th, and a task ending on the 12th at 18:00 is in.
  // The third condition catches tasks that start before the period and end after it.
  const std::string a = Literal_Fecha(periodo.Inicio), b = Literal_Fecha(periodo.Fin + 1);
  return Rellenar(
      "((FechaIniActual >= %s) and (FechaIniActual < %s)) or ((FechaFinActual >= %s) and (FechaFinActual < %s)) or "
      "((FechaIniActual < %s) and (FechaFinActual >= %s)))",
      {a, b, a, b, a, b});
}

std::string Filtro_Informe_Tareas(const std::string& filtroInicial, const tPeriodo& periodo) {
  return Inicio_Filtro(filtroInicial, "AND") + Condicion_Periodo(periodo);
}

std::string Filtro_Informe_OT(const std::string& filtroInicial, const tSeleccionOT& s) {
  std::string filtro = Inicio_Filtro(filtroInicial, "and");
  // A null flag is false: such a task may be printed and was not yet.
  filtro += "(fNoImprimirOT is null) or (not fNoImprimirOT)) and ((fOTImprimida is null) or (not fOTImprimida)) and (";
  // With all the listed teams checked no condition is added, so the team does not limit the tasks
  // at all. Keys 3 and 5 out of four teams add "pEquipo in (3, 5)) and (". The dialog keeps its
  // report buttons disabled while no team is checked, so the key list it sends has at least one
  // entry.
  if (static_cast<int>(s.Equipos.size()) < s.EquiposListados) {
    std::string claves;
    for (int32_t equipo : s.Equipos) claves += (claves.empty() ? "" : ", ") + std::to_string(equipo);
    filtro += "pEquipo in (" + claves + ")) and (";
  }
  if (s.Opcion == poNumOT) return filtro + "sNumOT = " + korvex::components::QuotedFilterText(s.NumOT) + ")";
  return filtro + Condicion_Periodo(s.Periodo);
}

std::string Titulo_Informe(const std::string& tipoTareas) {
  return tipoTareas.empty() ? "Informe de tareas" : "Informe de " + tipoTareas;
}

std::string Cabecera_Informe(const std::string& titulo, tPeriodoInforme opcion, const tPeriodo& periodo,
                             bool resumido, const std::string& equipo) {
  std::string cabecera = titulo;
  const std::string a = DateToStr(periodo.Inicio), b = DateToStr(periodo.Fin);
  switch (opcion) {
    case piHoy: cabecera += Rellenar(" para hoy (%s)", {Fecha_Corta_Dia(periodo.Inicio)}); break;
    case piManana: cabecera += Rellenar(" para mañana (%s)", {Fecha_Corta_Dia(periodo.Inicio)}); break;
    case piSemana: cabecera += Rellenar(" para esta semana (del %s al %s)", {a, b}); break;
    case piRestoSemana: cabecera += Rellenar(" hasta el fin de semana (del %s al %s)", {a, b}); break;
    default: cabecera += Rellenar(" (del %s al %s)", {a, b}); break;
  }
  if (resumido) cabecera += " (resumido)";
  if (!equipo.empty()) cabecera += "\nEquipo: " + equipo;
  return cabecera;
}

tParamInformes Leer_Param_Informes(const trConfig& config) {
  tParamInformes p;
  if (!config.Leer(cfg::ParamVentanas) || config.Leer(cfg::TareasGuardado) == 0) return p;
  // The dialog uses these values as indexes into its radio buttons, so a byte at or above the
  // limit must not get through: a stored period of 5 equals piNumero and becomes piHoy.
  auto dentro = [](uint8_t valor, uint8_t limite, uint8_t defecto) { return valor < limite ? valor : defecto; };
  p.Tipo = dentro(config.Leer(cfg::InfTareasTipo), 2, 0);
  p.AnchuraPagina = config.Leer(cfg::InfTareasAnchuraPag);
  p.Periodo = dentro(config.Leer(cfg::InfTareasPeriodo), piNumero, piHoy);
  p.Orden = dentro(config.Leer(cfg::InfTareasOrden), 2, 0);
  p.Pagina = dentro(config.Leer(cfg::InfTareasPagina), 2, 0);
  p.PeriodoOT = dentro(config.Leer(cfg::InfTareasPeriodoOT), poNumero, poHoy);
  p.NotasDetallado = config.Leer(cfg::InfTareasNotasDetallado);
  return p;
}

// TareasGuardado is not set here, so Leer_Param_Informes goes on returning the defaults while that
// value is 0.
void Grabar_Param_Informes(trConfig& config, const tParamInformes& p) {
  config.Fijar(cfg::InfTareasTipo, p.Tipo);
  config.Fijar(cfg::InfTareasAnchuraPag, p.AnchuraPagina);
  config.Fijar(cfg::InfTareasPeriodo, p.Periodo);
  config.Fijar(cfg::InfTareasOrden, p.Orden);
  config.Fijar(cfg::InfTareasPagina, p.Pagina);
  config.Fijar(cfg::InfTareasPeriodoOT, p.PeriodoOT);
  config.Fijar(cfg::InfTareasNotasDetallado, p.NotasDetallado);
}

tHabilitacionInforme Habilitacion_Informe(const tHechosInforme& h) {
  tHabilitacionInforme e;
  e.NotasDetallado = h.Detallado;
  e.AnchuraPagina = h.Detallado && h.NotasDetallado;
  e.Fechas = h.Periodo == piRango;
  e.FechasOT = h.PeriodoOT == poRango;
  e.NumOT = h.PeriodoOT == poNumOT;
  e.Equipos = h.Pagina == 1;
  e.Informe = h.Pagina != 1 || h.EquiposMarcados > 0;
  return e;
}

tFechaValidada Validar_Fecha_Disponible(const std::string& texto, TDateTime primera, TDateTime ultima) {
  tFechaValidada v;
  TDateTime fecha = 0;
  if (!TryStrToDate(texto, fecha)) {
    v.EsFecha = false;
    return v;
  }
  // Both limits are themselves allowed, and times of day are ignored. With the 5th to the 20th
  // available, the 3rd is replaced by the 5th and the 25th by the 20th.
  if (DateOf(fecha) < DateOf(primera)) {
    v.Sustituta = DateOf(primera);
    v.Aviso = Rellenar(kFechaAnterior, {DateToStr(primera)});
  } else if (DateOf(fecha) > DateOf(ultima)) {
    v.Sustituta = DateOf(ultima);
    v.Aviso = Rellenar(kFechaPosterior, {DateToStr(ultima)});
  }
  return v;
}

}  // namespace nrv
