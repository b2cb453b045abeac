// The task report dialog's rules: periods by choice and weekday, the
// filters' texts (and their quoting), the heading, the saved choices and
// the enabling, as tables.
#include "app/tasks/reglas_selec_informe.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "data/registro_config.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {
namespace {

// The three days fall in one week, Monday 11 to Sunday 17 March 2024, so every week case can
// expect the same two limits.
const TDateTime kDomingo = EncodeDate(2024, 3, 17);
const TDateTime kLunes = EncodeDate(2024, 3, 11);
const TDateTime kMiercoles = EncodeDate(2024, 3, 13);
// The range lies in February, outside that week, so a result taken from the range cannot pass for
// one worked out from today.
const TDateTime kIni = EncodeDate(2024, 2, 1), kFin = EncodeDate(2024, 2, 10);

TEST(PeriodoInforme, EachChoiceOnMondayWednesdayAndSunday) {
  struct Caso {
    tPeriodoInforme opcion;
    TDateTime hoy;
    TDateTime desde, hasta;
  };
  // Times of day must not leak into the result: Wednesday plus 0.75 still gives Wednesday. The
  // rest of the week starts today and ends on Sunday, so on a Sunday it is that single day.
  const Caso casos[] = {
      {piHoy, kMiercoles + 0.75, kMiercoles, kMiercoles},
      {piManana, kMiercoles, kMiercoles + 1, kMiercoles + 1},
      {piManana, kDomingo, kDomingo + 1, kDomingo + 1},
      // The week runs Monday to Sunday: on a Sunday it is the week behind.
      {piSemana, kDomingo, kLunes, kDomingo},
      {piSemana, kLunes, kLunes, kDomingo},
      {piSemana, kMiercoles, kLunes, kDomingo},
      {piRestoSemana, kLunes, kLunes, kDomingo},
      {piRestoSemana, kDomingo, kDomingo, kDomingo},
      {piRestoSemana, kMiercoles + 0.5, kMiercoles, kDomingo},
      {piRango, kMiercoles, kIni, kFin},
  };
  for (const Caso& c : casos) {
    // The range limits carry hours (0.3 and 0.9) while the table expects whole days, so a chosen
    // range is cut to its dates too. For the other choices the February range has to be ignored.
    const tPeriodo p = Periodo_Informe(c.opcion, c.hoy, kIni + 0.3, kFin + 0.9);
    EXPECT_EQ(p, (tPeriodo{c.desde, c.hasta})) << "opción " << int(c.opcion) << " hoy " << DateToStr(c.hoy);
  }
}

TEST(PeriodoInforme, WorkOrderChoices) {
  // The first date, well before the others, is the start for the two "up to" choices; the
  // remaining choices must leave it out.
  const TDateTime primera = EncodeDate(2024, 1, 5);
  struct Caso {
    tPeriodoOT opcion;
    TDateTime desde, hasta;
  };
  const Caso casos[] = {{poHastaHoy, primera, kMiercoles},
                        {poHastaManana, primera, kMiercoles + 1},
                        {poHoy, kMiercoles, kMiercoles},
                        {poManana, kMiercoles + 1, kMiercoles + 1},
                        {poRango, kIni, kFin}};
  // Today is passed with a time (0.2), yet each expected limit is a whole day.
  for (const Caso& c : casos)
    EXPECT_EQ(Periodo_OT(c.opcion, kMiercoles + 0.2, primera, kIni, kFin), (tPeriodo{c.desde, c.hasta})) << int(c.opcion);
}

TEST(FiltroInforme, TaskReportOverTheMainWindowsFilter) {
  const tPeriodo p{kIni, kFin};
  // This text closes one parenthesis more than it opens, since each expectation puts the opening
  // one in front. A task matches if it starts inside the period, ends inside it, or starts before
  // and ends after it. The upper limit is the day after the last one, compared with <, so a task
  // at any hour of 10 February still counts.
  const std::string periodo =
      "((FechaIniActual >= '2024-02-01') and (FechaIniActual < '2024-02-11')) or "
      "((FechaFinActual >= '2024-02-01') and (FechaFinActual < '2024-02-11')) or "
      "((FechaIniActual < '2024-02-01') and (FechaFinActual >= '2024-02-11')))";
  EXPECT_EQ(Filtro_Informe_Tareas("", p), "(" + periodo);
  // The window's filter gets its own parentheses, so an "or" inside it cannot escape the AND with
  // the period.
  EXPECT_EQ(Filtro_Informe_Tareas("Estado = 1", p), "(Estado = 1) AND (" + periodo);
}

TEST(FiltroInforme, WorkOrdersTakeNullFlagsAsFalseAndQuoteTheNumber) {
  // Here too the first opening parenthesis is added by the expectations. The flags are tested for
  // null explicitly because in SQL "not null" is null, which would drop the task.
  const std::string imprimibles =
      "(fNoImprimirOT is null) or (not fNoImprimirOT)) and ((fOTImprimida is null) or (not fOTImprimida)) and (";
  tSeleccionOT s;
  s.Opcion = poNumOT;
  // The quote inside the number must come out doubled, which keeps the "or" after it part of the
  // text.
  s.NumOT = "OT'1 or 1=1";
  s.Equipos = {3, 7};
  s.EquiposListados = 2;
  // Every team checked: no team condition; the number stays one literal.
  EXPECT_EQ(Filtro_Informe_OT("", s), "(" + imprimibles + "sNumOT = 'OT''1 or 1=1')");
  // Two teams checked out of four listed: now the team condition appears, placed before the
  // number.
  s.EquiposListados = 4;
  EXPECT_EQ(Filtro_Informe_OT("Tipo = 0", s),
            "(Tipo = 0) and (" + imprimibles + "pEquipo in (3, 7)) and (sNumOT = 'OT''1 or 1=1')");
  s.Opcion = poHoy;
  // A one-day period: 1 February gives >= '2024-02-01' and < '2024-02-02'.
  s.Periodo = {kIni, kIni};
  s.Equipos = {3};
  const std::string filtro = Filtro_Informe_OT("", s);
  EXPECT_EQ(filtro.substr(0, imprimibles.size() + 1), "(" + imprimibles);
  EXPECT_NE(filtro.find("pEquipo in (3)) and (((FechaIniActual >= '2024-02-01') and (FechaIniActual < '2024-02-02'))"),
            std::string::npos)
      << filtro;
  // A line break cannot be written in a literal.
  s.Opcion = poNumOT;
  s.NumOT = "OT\n1";
  EXPECT_ANY_THROW(Filtro_Informe_OT("", s));
}

TEST(CabeceraInforme, PeriodSummaryAndTeam) {
  // The expected texts write dates as day/month/year, so the format is set before any of them is
  // built.
  Normalizar_Formato_Fecha();
  EXPECT_EQ(Titulo_Informe(""), "Informe de tareas");
  EXPECT_EQ(Titulo_Informe("Tareas pendientes"), "Informe de Tareas pendientes");
  struct Caso {
    tPeriodoInforme opcion;
    bool resumido;
    const char* equipo;
    std::string esperado;
  };
  const tPeriodo hoy{kMiercoles, kMiercoles};
  const tPeriodo semana{kLunes, kDomingo};
  const Caso casos[] = {
      {piHoy, false, "", "T para hoy (" + Fecha_Corta_Dia(kMiercoles) + ")"},
      {piManana, true, "", "T para mañana (" + Fecha_Corta_Dia(kMiercoles) + ") (resumido)"},
      {piSemana, false, "", "T para esta semana (del 11/03/2024 al 17/03/2024)"},
      {piRestoSemana, false, "Norte", "T hasta el fin de semana (del 11/03/2024 al 17/03/2024)\nEquipo: Norte"},
      {piRango, true, "Sur", "T (del 11/03/2024 al 17/03/2024) (resumido)\nEquipo: Sur"},
  };
  for (const Caso& c : casos) {
    // This relies on piHoy and piManana coming first in the enumeration. The piManana row gets
    // Wednesday itself, which shows that the heading prints the period it is given and does not
    // work out tomorrow.
    const tPeriodo& p = c.opcion <= piManana ? hoy : semana;
    EXPECT_EQ(Cabecera_Informe("T", c.opcion, p, c.resumido, c.equipo), c.esperado);
  }
  // The table uses Fecha_Corta_Dia on its expected side, so its own format is checked separately
  // here.
  EXPECT_NE(Fecha_Corta_Dia(kMiercoles).find("13-Mar-2024"), std::string::npos);
}

TEST(ParamInformes, DefaultsUntilTheTaskListSavedAndRangesChecked) {
  trConfig config;
  tParamInformes guardado{.Tipo = 1, .AnchuraPagina = true, .Periodo = piRango, .Orden = 1, .Pagina = 1,
                          .PeriodoOT = poNumOT, .NotasDetallado = false};
  // The values stay stored in config from here on. The two settings changed below decide only
  // whether they are read: with either one off the defaults come back, with both on the saved
  // choices do.
  Grabar_Param_Informes(config, guardado);
  EXPECT_EQ(config.Leer(cfg::InfTareasPeriodoOT), poNumOT);
  // Without kept window parameters, or before the task list saved its own.
  config.Fijar(cfg::ParamVentanas, false);
  config.Fijar(cfg::TareasGuardado, 1);
  EXPECT_EQ(Leer_Param_Informes(config), tParamInformes{});
  config.Fijar(cfg::ParamVentanas, true);
  config.Fijar(cfg::TareasGuardado, 0);
  EXPECT_EQ(Leer_Param_Informes(config), tParamInformes{});
  config.Fijar(cfg::TareasGuardado, 1);
  EXPECT_EQ(Leer_Param_Informes(config), guardado);
  // Bytes no control can show read as their defaults.
  config.Fijar(cfg::InfTareasPeriodo, 9);
  config.Fijar(cfg::InfTareasPeriodoOT, 6);
  config.Fijar(cfg::InfTareasPagina, 2);
  // Each field falls back by itself: the three out-of-range values become defaults while Tipo
  // keeps the saved 1.
  const tParamInformes leido = Leer_Param_Informes(config);
  EXPECT_EQ(leido.Periodo, piHoy);
  EXPECT_EQ(leido.PeriodoOT, poHoy);
  EXPECT_EQ(leido.Pagina, 0);
  EXPECT_EQ(leido.Tipo, 1);
}

TEST(HabilitacionInforme, Table) {
  struct Caso {
    tHechosInforme hechos;
    tHabilitacionInforme esperado;
  };
  // Fields not named in a row keep their struct's defaults. Notes need the detailed report: with
  // Detallado false, a checked NotasDetallado enables nothing. Date and number boxes follow the
  // chosen period, even when the other page is in front.
  const Caso casos[] = {
      {{}, {.Informe = true}},
      {{.Detallado = true}, {.NotasDetallado = true, .Informe = true}},
      {{.Detallado = true, .NotasDetallado = true, .Periodo = piRango},
       {.NotasDetallado = true, .AnchuraPagina = true, .Fechas = true, .Informe = true}},
      {{.Detallado = false, .NotasDetallado = true}, {.Informe = true}},
      // No team checked: only the work-order page's buttons go off.
      {{.PeriodoOT = poRango, .Pagina = 1, .EquiposMarcados = 0}, {.FechasOT = true, .Equipos = true}},
      {{.PeriodoOT = poNumOT, .Pagina = 1, .EquiposMarcados = 2}, {.NumOT = true, .Equipos = true, .Informe = true}},
      {{.PeriodoOT = poNumOT, .Pagina = 0, .EquiposMarcados = 0}, {.NumOT = true, .Informe = true}},
  };
  // The rows have no names, so the index identifies the one that fails.
  for (size_t i = 0; i < std::size(casos); ++i) EXPECT_EQ(Habilitacion_Informe(casos[i].hechos), casos[i].esperado) << i;
}

TEST(ValidarFecha, OutsideTheAvailableSpanIsReplaced) {
  Normalizar_Formato_Fecha();
  const TDateTime primera = EncodeDate(2024, 3, 1), ultima = EncodeDate(2024, 3, 31);
  struct Caso {
    const char* texto;
    bool esFecha;
    std::optional<TDateTime> sustituta;
    const char* aviso;
  };
  // Both limits are themselves accepted. A real date outside them is replaced by the nearer limit,
  // with a notice naming it: 29/02 becomes 01/03. Text that is no date, such as 31/02 or the blank
  // mask, gets neither replacement nor notice.
  const Caso casos[] = {
      {"15/03/2024", true, std::nullopt, ""},
      {"01/03/2024", true, std::nullopt, ""},
      {"31/03/2024", true, std::nullopt, ""},
      {"29/02/2024", true, primera, "No se puede seleccionar una fecha anterior al 01/03/2024"},
      {"01/04/2024", true, ultima, "No se puede seleccionar una fecha posterior al 31/03/2024"},
      {"31/02/2024", false, std::nullopt, ""},
      {"  /  /    ", false, std::nullopt, ""},
  };
  for (const Caso& c : casos) {
    const tFechaValidada v = Validar_Fecha_Disponible(c.texto, primera, ultima);
    EXPECT_EQ(v.EsFecha, c.esFecha) << c.texto;
    EXPECT_EQ(v.Sustituta, c.sustituta) << c.texto;
    EXPECT_EQ(v.Aviso, c.aviso) << c.texto;
  }
}

}  // namespace
}  // namespace nrv
