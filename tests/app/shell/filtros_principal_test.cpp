// The filter bar: the task-type terms on fixed days (month ends, leap
// years), the category expression with the team restriction, the bar's
// handler rules, and every expression run on a real task query.
#include "app/shell/filtros_principal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "data/globales.h"
#include "data/modulo_datos.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/fecha_hora.h"
#include "tests/data/modulo_prueba.h"

namespace nrv {
namespace {

// Builds the term shared by the types that look at open tasks up to, before or on a day. For "<"
// and "2027-01-31" it gives the two open states in parentheses, then "and (FECHACLAVE <
// '2027-01-31')".
std::string Pendientes(const char* op, const char* fecha) {
  return std::string("((ESTADO = 1) or (ESTADO = 0)) and (FECHACLAVE ") + op + " '" + fecha + "')";
}

TEST(FiltrosPrincipal, TaskTypeTermsOnAFixedDay) {
  // Three quarters of a day is 18:00. If it were kept, the limits could slip or carry a time.
  const TDateTime hoy = EncodeDate(2027, 1, 31) + 0.75;  // the time of day is not part of "today"
  // The position in this list is the index of the type. From 15 on the limits are 7 and 15 days,
  // then 1, 2, 3, 6 and 12 months. Each month step starts from today: 31 January gives 28 February
  // for one month and 31 March for two.
  const std::vector<std::string> esperado = {
      "(TIPO = 0)",
      "(TIPO = 1)",
      "(ESTADO = 3)",
      "(ESTADO = 4)",
      "(ESTADO = 0)",
      "(ESTADO = 1)",
      "(ESTADO = 2)",
      "(ESTADO = 2) and (FechaFin <= FechaEspFin)",
      "(ESTADO = 2) and (FechaFin > FechaEspFin)",
      "(ESTADO = 2) and (ImporteFacturado > 0.0)",
      "(ESTADO = 2) and ((ImporteFacturado = null) or (ImporteFacturado <= 0.0))",
      Pendientes("<", "2027-01-31"),
      "(ESTADO = 1) or (ESTADO = 0)",
      Pendientes("=", "2027-01-31"),
      Pendientes("<=", "2027-01-31"),
      Pendientes("<=", "2027-02-07"),
      Pendientes("<=", "2027-02-15"),
      Pendientes("<=", "2027-02-28"),  // one month from 31 January: the end of February
      Pendientes("<=", "2027-03-31"),
      Pendientes("<=", "2027-04-30"),
      Pendientes("<=", "2027-07-31"),
      Pendientes("<=", "2028-01-31"),
  };
  // Checked with ASSERT because the loop indexes both lists with the same number.
  ASSERT_EQ(ListaTiposFiltroTareas.size(), esperado.size());
  for (size_t i = 0; i < esperado.size(); ++i) {
    SCOPED_TRACE(ListaTiposFiltroTareas[i]);
    EXPECT_EQ(Filtro_Tipo_Tareas(static_cast<int>(i), hoy), esperado[i]);
  }
  EXPECT_EQ(Filtro_Tipo_Tareas(-1, hoy), "");
  // The last type is 21, so 22 is the first index past the end; like -1, it gives an empty term
  // and not an error.
  EXPECT_EQ(Filtro_Tipo_Tareas(22, hoy), "");
}

TEST(FiltrosPrincipal, MonthEndsAndLeapYears) {
  struct Caso {
    int anio, mes, dia, indice;
    const char* fecha;
  };
  // A day that the target month lacks becomes its last day, as 31 August plus six months gives 29
  // February 2028. A day that exists is kept: 29 February plus a month is 29 March, not the 31st,
  // and 28 February 2027 plus a year is the 28th, not the 29th.
  const Caso casos[] = {
      {2028, 1, 31, 17, "2028-02-29"},  // leap year: 29 February
      {2027, 12, 31, 17, "2028-01-31"},  // across the year
      {2027, 8, 31, 20, "2028-02-29"},   // six months to a leap February
      {2027, 11, 30, 19, "2028-02-29"},
      {2027, 12, 28, 15, "2028-01-04"},  // a week across the year
      {2028, 2, 22, 15, "2028-02-29"},
      {2028, 2, 29, 21, "2029-02-28"},   // a year from 29 February: 28 February
      {2028, 2, 29, 17, "2028-03-29"},
      {2027, 2, 28, 21, "2028-02-28"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.anio << "-" << c.mes << "-" << c.dia << " #" << c.indice);
    EXPECT_EQ(Filtro_Tipo_Tareas(c.indice, EncodeDate(c.anio, c.mes, c.dia)), Pendientes("<=", c.fecha));
  }
}

TEST(FiltrosPrincipal, CategoryExpressionInItsOrderAfterTheTeamRestriction) {
  const TDateTime hoy = EncodeDate(2027, 3, 10);
  // Gives the teams of a group as the end of a condition, with its leading space, ready to follow
  // "pEquipo". Group 7 has teams 3 and 4; other groups give -1.
  auto grupo = [](int32_t g) { return g == 7 ? std::string(" in (3, 4)") : std::string(" = -1"); };

  tFiltrosCategorias f;
  EXPECT_EQ(Expresion_Categorias(f, "", grupo, hoy).Expresion, "");
  EXPECT_FALSE(Expresion_Categorias(f, "", grupo, hoy).Categorias);

  // The team restriction alone is no category filter; IdRegistro in any case.
  const tExpresionCategorias equipos = Expresion_Categorias(f, "IdRegistro in (1, 2) or idREGISTRO = 9", grupo, hoy);
  // Each IdRegistro becomes pEquipo, however it is written. The parentheses around the whole
  // restriction matter: it holds an "or", which would otherwise mix with the terms joined by "and"
  // after it.
  EXPECT_EQ(equipos.Expresion, "(pEquipo in (1, 2) or pEquipo = 9)");
  EXPECT_FALSE(equipos.Categorias);

  // The fields are filled in another order than that of the terms, which is fixed: restriction,
  // project, event, priority, customer, team, type, dates, printed. The 0 here is a real choice,
  // "not printed", and not the lack of one.
  f.OTImprimida = 0;
  f.FechaFin = EncodeDate(2027, 4, 1);
  f.FechaIni = EncodeDate(2027, 3, 1);
  f.TipoTarea = 4;
  f.Equipo = 3;
  f.Cliente = 12;
  f.Prioridad = 2;
  f.Evento = 5;
  f.Proyecto = 8;
  const tExpresionCategorias todo = Expresion_Categorias(f, "IdRegistro = 3", grupo, hoy);
  // The team appears twice, first from the restriction and then from the choice. The task type
  // gets a second pair of parentheses because some types, such as 12, have an "or" at their top
  // level.
  EXPECT_EQ(todo.Expresion,
            "(pEquipo = 3) and (pProyecto = 8) and (pEvento = 5) and (Prioridad = 2) and (pCliente = 12) and "
            "(pEquipo = 3) and ((ESTADO = 0)) and (FechaClave >= '2027-03-01') and (FechaClave <= '2027-04-01') "
            "and (not fOTImprimida)");
  EXPECT_TRUE(todo.Categorias);

  tFiltrosCategorias g;
  // No team is set here; the group's condition takes the place of the team's term.
  g.Grupo = 7;
  g.OTImprimida = 1;
  EXPECT_EQ(Expresion_Categorias(g, "", grupo, hoy).Expresion, "(pEquipo in (3, 4)) and (fOTImprimida)");
  g.Grupo = 2;  // a group without teams shows nothing
  EXPECT_EQ(Expresion_Categorias(g, "", grupo, hoy).Expresion, "(pEquipo = -1) and (fOTImprimida)");
}

// Records what the bar asks of its window. The expression applied last is handed back as the
// current filter, so the bar sees the effect of its own calls.
class DestinoGrabado : public iDestinoFiltros {
 public:
  std::string Filtro_Equipos() override { return equipos; }
  std::string Condicion_Equipos_Grupo(int32_t) override { return " = -1"; }
  std::string Filtro_Actual() override { return actual; }
  void Aplicar_Filtro(const std::string& e) override {
    actual = e;
    aplicados.push_back(e);
  }
  // Counted apart from the applied expressions, so a test can tell how many times the filter was
  // built.
  void Filtro_Construido() override { ++construidos; }
  // No group is recorded as -1, so clearing one leaves a trace in the list.
  void Grupo_Cambiado(std::optional<int32_t> g) override { grupos.push_back(g.value_or(-1)); }
  void Habilitar_SupCategorias(bool h) override { supCategorias = h; }
  std::string equipos, actual;
  std::vector<std::string> aplicados;
  std::vector<int> grupos;
  int construidos = 0;
  bool supCategorias = false;
};

TEST(FiltrosPrincipal, BarRules) {
  DestinoGrabado d;
  // The day is given by a function, which keeps the results the same whatever the date on which
  // the test runs.
  TPresentadorFiltros bar(d, [] { return EncodeDate(2027, 3, 10); });
  using F = TPresentadorFiltros;

  // Team and group exclude each other; clearing one frees the other.
  bar.Elegir_Equipo(3);
  EXPECT_FALSE(bar.Grupo_Habilitado());
  EXPECT_TRUE(bar.Limpiar_Habilitado(F::fcEquipo));
  EXPECT_TRUE(d.supCategorias);
  bar.Limpiar(F::fcEquipo);
  EXPECT_TRUE(bar.Grupo_Habilitado());
  EXPECT_FALSE(bar.Limpiar_Habilitado(F::fcEquipo));
  EXPECT_FALSE(d.supCategorias);
  bar.Elegir_Grupo(2);
  EXPECT_FALSE(bar.Equipo_Habilitado());
  EXPECT_EQ(d.grupos, (std::vector<int>{2}));
  bar.Limpiar(F::fcGrupo);
  EXPECT_EQ(d.grupos, (std::vector<int>{2, -1}));
  // Four actions gave four filters: team 3, nothing, the group, nothing. The group shows as -1
  // because that is the condition the destination returns for every group.
  EXPECT_EQ(d.aplicados, (std::vector<std::string>{"(pEquipo = 3)", "", "(pEquipo = -1)", ""}));

  // The same event again builds nothing.
  d.aplicados.clear();
  d.construidos = 0;
  // The second number, 21, is the one that reaches the expression. Repeating the same choice must
  // neither build nor apply again.
  bar.Elegir_Evento(4, 21);
  bar.Elegir_Evento(4, 21);
  EXPECT_EQ(d.construidos, 1);
  EXPECT_EQ(d.aplicados, (std::vector<std::string>{"(pEvento = 21)"}));

  // An invalid date is not used and keeps its clear button off; a valid one is.
  bar.Fijar_Fecha_Ini("31/02/2027");
  // 2027 is not a leap year and no February has a day 31, so the text gives no date and the filter
  // stays as it was.
  EXPECT_FALSE(bar.Limpiar_Habilitado(F::fcFechaIni));
  EXPECT_FALSE(bar.Filtros().FechaIni.has_value());
  bar.Fijar_Fecha_Ini("28/02/2027");
  EXPECT_TRUE(bar.Limpiar_Habilitado(F::fcFechaIni));
  // The date is typed as day/month/year and written in the filter as year-month-day. The event
  // chosen earlier is still there.
  EXPECT_EQ(d.actual, "(pEvento = 21) and (FechaClave >= '2027-02-28')");
  bar.Elegir_Tipo_Tarea(13);
  bar.Elegir_Prioridad(0);
  bar.Elegir_OT_Imprimida(1);

  // Clearing every category builds once, and only the team restriction stays.
  d.equipos = "IdRegistro = 1";
  // The records are emptied after the choices above, so the counts below belong to the clearing
  // alone. The new team restriction is only seen when the filter is next built.
  d.aplicados.clear();
  d.construidos = 0;
  bar.Suprimir_Filtros_Categorias();
  // One filter for the whole clearing, not one for each control. "IdRegistro = 1" is rewritten as
  // "pEquipo = 1" here too.
  EXPECT_EQ(d.aplicados, (std::vector<std::string>{"(pEquipo = 1)"}));
  EXPECT_EQ(d.construidos, 1);
  EXPECT_FALSE(bar.Hay_Categorias());
  EXPECT_FALSE(d.supCategorias);
  EXPECT_EQ(bar.Texto_Fecha_Ini(), "");
  for (int c = 0; c < F::fcNumero; ++c) EXPECT_FALSE(bar.Limpiar_Habilitado(static_cast<F::tControl>(c)));

  // Building off: nothing applied until it is on again.
  bar.Fijar_Construir(false);
  bar.Elegir_Proyecto(5);
  // Still the one filter from the clearing: the project is remembered, but nothing is applied
  // while building is off.
  EXPECT_EQ(d.aplicados.size(), 1u);
  bar.Fijar_Construir(true);
  bar.Filtro_Categorias();
  // The project chosen while building was off is part of the next build.
  EXPECT_EQ(d.actual, "(pEquipo = 1) and (pProyecto = 5)");
}

// Every expression the bar builds is one the engine's filter language takes,
// and selects the tasks it says.
class FiltrosSobreTareas : public prueba::ModuloConBaseDatos {
 protected:
  FiltrosSobreTareas() : ModuloConBaseDatos("nrv_filtros", false) {}
  struct Tarea {
    const char* descripcion;
    int tipo, estado;
    TDateTime clave, fin, espFin;
    double importe;  // < 0: null
    bool otImpresa;
  };
  // Adds the task through a table of its own, not through the query under test.
  void Alta(const Tarea& t) {
    korvex::components::TKORVEXTable tabla;
    tabla.SetSessionName(NombreSesionBds);
    tabla.SetDatabaseName(NombreBaseDatosBds);
    tabla.SetTableName("BdTareas");
    tabla.Open();
    tabla.Append();
    tabla.FieldByName("Descripcion").SetAsString(t.descripcion);
    tabla.FieldByName("TIPO").SetAsInteger(t.tipo);
    tabla.FieldByName("ESTADO").SetAsInteger(t.estado);
    tabla.FieldByName("FECHACLAVE").SetAsFloat(t.clave);
    tabla.FieldByName("FechaFin").SetAsFloat(t.fin);
    tabla.FieldByName("FechaEspFin").SetAsFloat(t.espFin);
    // The field is skipped for a negative amount, which leaves it null. Type 10 tests for null as
    // well as for zero, and needs such a row.
    if (t.importe >= 0) tabla.FieldByName("ImporteFacturado").SetAsFloat(t.importe);
    tabla.FieldByName("fOTImprimida").SetAsBoolean(t.otImpresa);
    tabla.Post();
  }
  // Sets the expression on the module's own task query, which must be open already. An empty
  // expression turns filtering off, so every task comes back.
  std::string Filtradas(const std::string& expresion) {
    auto* q = modulo->QryTareas;
    q->SetFilter(expresion);
    q->SetFiltered(!expresion.empty());
    std::vector<std::string> filas;
    for (q->First(); !q->Eof(); q->Next()) filas.push_back(q->FieldByName("Descripcion").AsString());
    return Ordenado(filas);
  }
  // The rows "a;b;" in alphabetical order.
  static std::string Ordenado(std::vector<std::string> filas) {
    // Sorted so that the comparisons do not depend on the order in which the query returns its
    // rows.
    std::sort(filas.begin(), filas.end());
    std::string texto;
    for (const std::string& f : filas) texto += f + ";";
    return texto;
  }
  // Puts an expected list into the same order: "b;a;" becomes "a;b;". A name counts only up to its
  // semicolon, so a last one without it would be dropped.
  static std::string Ordenado(const std::string& texto) {
    std::vector<std::string> filas;
    size_t inicio = 0;
    for (size_t fin; (fin = texto.find(';', inicio)) != std::string::npos; inicio = fin + 1) {
      filas.push_back(texto.substr(inicio, fin - inicio));
    }
    return Ordenado(filas);
  }
};

TEST_F(FiltrosSobreTareas, EveryTaskTypeFiltersTheRealQuery) {
  const TDateTime hoy = EncodeDate(2027, 1, 31);
  const TDateTime d = EncodeDate(2027, 1, 1);
  Alta({"unica-pendiente-ayer", 0, 0, hoy - 1, 0, 0, -1, false});
  Alta({"periodica-iniciada-hoy", 1, 1, hoy, 0, 0, -1, true});
  // Finished on day d + 2 with d + 3 expected, so in time, and with an amount invoiced; the next
  // one ends on d + 5, late, and has no amount. Types 7 to 10 each pick one of the two.
  Alta({"terminada-en-plazo", 0, 2, d, d + 2, d + 3, 50.0, true});
  Alta({"terminada-tarde", 0, 2, d, d + 5, d + 3, -1, false});
  Alta({"suspendida", 0, 3, d, 0, 0, -1, false});
  Alta({"anulada", 0, 4, d, 0, 0, -1, false});
  // With the task after it, this sits on either side of the one-month limit: 31 January plus a
  // month is 28 February, so type 17 takes this one and leaves 1 March to type 18.
  Alta({"pendiente-febrero-28", 0, 0, EncodeDate(2027, 2, 28), 0, 0, -1, false});
  Alta({"pendiente-marzo-1", 0, 0, EncodeDate(2027, 3, 1), 0, 0, -1, false});
  // Opened once all the tasks are in, so its result holds them.
  modulo->QryTareas->Open();

  const std::map<int, std::string> esperado = {
      {0, "unica-pendiente-ayer;terminada-en-plazo;terminada-tarde;suspendida;anulada;pendiente-febrero-28;"
          "pendiente-marzo-1;"},
      {1, "periodica-iniciada-hoy;"},
      {2, "suspendida;"},
      {3, "anulada;"},
      {4, "unica-pendiente-ayer;pendiente-febrero-28;pendiente-marzo-1;"},
      {5, "periodica-iniciada-hoy;"},
      {6, "terminada-en-plazo;terminada-tarde;"},
      {7, "terminada-en-plazo;"},
      {8, "terminada-tarde;"},
      {9, "terminada-en-plazo;"},
      {10, "terminada-tarde;"},
      {11, "unica-pendiente-ayer;"},
      {12, "unica-pendiente-ayer;periodica-iniciada-hoy;pendiente-febrero-28;pendiente-marzo-1;"},
      {13, "periodica-iniciada-hoy;"},
      {14, "unica-pendiente-ayer;periodica-iniciada-hoy;"},
      {17, "unica-pendiente-ayer;periodica-iniciada-hoy;pendiente-febrero-28;"},
      {18, "unica-pendiente-ayer;periodica-iniciada-hoy;pendiente-febrero-28;pendiente-marzo-1;"},
  };
  for (const auto& [indice, filas] : esperado) {
    SCOPED_TRACE(ListaTiposFiltroTareas[static_cast<size_t>(indice)]);
    tFiltrosCategorias f;
    f.TipoTarea = indice;
    EXPECT_EQ(Filtradas(Expresion_Categorias(f, "", {}, hoy).Expresion), Ordenado(filas));
  }
  // All 22 types are run, among them 15, 16, 19, 20 and 21, which have no expected rows above.
  // Here it is enough that the engine accepts the expression.
  for (int indice = 0; indice < 22; ++indice) {
    tFiltrosCategorias f;
    f.TipoTarea = indice;
    EXPECT_NO_THROW(Filtradas(Expresion_Categorias(f, "", {}, hoy).Expresion)) << indice;
  }

  tFiltrosCategorias f;
  // The limits fall exactly on the dates of the two tasks expected, so both ends of the range must
  // be included.
  f.FechaIni = EncodeDate(2027, 2, 28);
  f.FechaFin = EncodeDate(2027, 3, 1);
  f.OTImprimida = 0;
  EXPECT_EQ(Filtradas(Expresion_Categorias(f, "", {}, hoy).Expresion), Ordenado("pendiente-febrero-28;pendiente-marzo-1;"));
  // Starts again from empty filters, or the dates above would still hold and leave out both
  // printed tasks.
  f = {};
  f.OTImprimida = 1;
  EXPECT_EQ(Filtradas(Expresion_Categorias(f, "", {}, hoy).Expresion), Ordenado("periodica-iniciada-hoy;terminada-en-plazo;"));
}

}  // namespace
}  // namespace nrv
