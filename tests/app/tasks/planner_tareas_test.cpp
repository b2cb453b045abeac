// The planner windows' work on a real program database: a moved item
// written back through the task rules and the data layer's before-post
// stamping, refusals that leave the task as it was, an occurrence of a
// periodic task moving its series, and the period filter set on top of the
// main window's filter and taken off again.
#include "app/tasks/planner_tareas.h"

#include <gtest/gtest.h>

#include "data/config.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "tests/data/modulo_prueba.h"

namespace nrv {
namespace {

using platform::dataset::TDataSet;
using platform::dataset::TFieldValue;

// Dates here are doubles that count days, so an hour is 1/24: kLunes + 9 * kHora is 09:00 on that
// Monday and kLunes + 1 the next midnight.
const double kHora = 1.0 / 24;
const double kLunes = EncodeDate(2024, 3, 11);

// Gives each test an open task query and a planner environment built over that same query. Rows
// added by Alta, moves written by the planner and values read by Campo all go through
// modulo->QryTareas, so they share one cursor, one filter and one edit state.
class PlannerTareas : public prueba::ModuloConBaseDatos {
 protected:
  PlannerTareas() : ModuloConBaseDatos("nrv_planner") {}
  void SetUp() override {
    ModuloConBaseDatos::SetUp();
    Normalizar_Formato_Fecha();
    Config().Fijar(cfg::MinutosTareaDef, 60);
    modulo->QryTareas->Open();
  }
  // Adds the task through the query itself, so Post runs the same before-post rules as the
  // program. A non-empty regla makes the task periodic: Tipo becomes 1 and the rule goes into
  // mRecurrencia. After Post the cursor is on the new row, which is where the returned key is
  // read.
  int32_t Alta(const std::string& descripcion, int32_t equipo, double ini, double fin, int estado = 0,
               const std::string& regla = "") {
    auto& q = *modulo->QryTareas;
    q.Append();
    q.FieldByName("Descripcion").SetAsString(descripcion);
    q.FieldByName("FechaIntro").SetAsDateTime(kLunes - 7);
    q.FieldByName("pEquipo").SetAsInteger(equipo);
    q.FieldByName("Tipo").SetAsInteger(regla.empty() ? 0 : 1);
    q.FieldByName("Estado").SetAsInteger(estado);
    q.FieldByName("FechaIniActual").SetAsDateTime(ini);
    q.FieldByName("FechaFinActual").SetAsDateTime(fin);
    if (!regla.empty()) q.FieldByName("mRecurrencia").SetAsString(regla);
    q.Post();
    return static_cast<int32_t>(q.FieldByName("IdRegistro").AsInteger());
  }
  // Refreshes before locating, so the value comes from what was stored and not from an edit
  // buffer. A null field reads as -1, which no date or team used here equals. The call moves the
  // shared cursor to the task.
  double Campo(int32_t clave, const char* nombre) {
    auto& q = *modulo->QryTareas;
    q.Refresh();
    EXPECT_TRUE(q.Locate("IdRegistro", {TFieldValue(int64_t{clave})}));
    return q.FieldByName(nombre).IsNull() ? -1 : q.FieldByName(nombre).AsFloat();
  }
  // Returned by value so that a test can change rights or callbacks before it builds its planner.
  // Lista points to the fixture's own vector, so a planner made from it must not outlive the
  // fixture.
  tEntornoPlannerTareas Entorno() {
    tEntornoPlannerTareas e;
    e.Tareas = modulo->QryTareas;
    e.Lista = &lista;
    // Keys outside 1 to 3 have no name, which is how a deleted team such as 7 looks.
    e.Nombre_Equipo = [](int32_t k) -> std::optional<std::string> {
      if (k < 1 || k > 3) return std::nullopt;
      return "Equipo " + std::to_string(k);
    };
    // A fixed noon keeps results independent of the day on which the tests run.
    e.Ahora = [] { return kLunes + 12 * kHora; };
    return e;
  }
  std::vector<int32_t> lista{1, 2, 3};
};

TEST_F(PlannerTareas, AMoveIsWrittenThroughTheRulesAndStamped) {
  const int32_t clave = Alta("Revisar la caldera", 1, kLunes + 9 * kHora, kLunes + 10 * kHora);
  // This insert leaves the cursor on another row, so the move below succeeds only if the planner
  // finds its task by key.
  Alta("Otra", 2, kLunes, kLunes + kHora);
  const double antes = Now();
  TPlannerTareas planner(Entorno());
  // The movement holds the key, the old start and end, the new start and end, and the new team:
  // from Monday 09:00-10:00 to Tuesday 11:00-13:00 on team 3.
  const tResultadoMovimiento r = planner.Grabar(
      {clave, kLunes + 9 * kHora, kLunes + 10 * kHora, kLunes + 1 + 11 * kHora, kLunes + 1 + 13 * kHora, 3});
  ASSERT_TRUE(r.Grabado) << r.Error;
  // A query left in edit state would hold an unposted change for whatever uses it next.
  EXPECT_EQ(modulo->QryTareas->State(), platform::dataset::dsBrowse);
  EXPECT_NEAR(Campo(clave, "FechaIniActual"), kLunes + 1 + 11 * kHora, 1e-8);
  // The before-post rules kept the expected dates and the span in step and
  // stamped the change.
  EXPECT_NEAR(Campo(clave, "FechaEspIni"), kLunes + 1 + 11 * kHora, 1e-8);
  EXPECT_NEAR(Campo(clave, "FechaEspFin"), kLunes + 1 + 13 * kHora, 1e-8);
  EXPECT_NEAR(Campo(clave, "MinTime"), kLunes + 1 + 11 * kHora, 1e-8);
  EXPECT_NEAR(Campo(clave, "MaxTime"), kLunes + 1 + 13 * kHora, 1e-8);
  // FechaClave keeps only the day: the start is Tuesday at 11:00, the key date Tuesday at
  // midnight.
  EXPECT_NEAR(Campo(clave, "FechaClave"), kLunes + 1, 1e-8);
  // One second of slack, 1/86400 of a day, accepts a stamp slightly earlier than the reading taken
  // before the move.
  EXPECT_GE(Campo(clave, "FechaModif"), antes - 1.0 / 86400);
  EXPECT_EQ(Campo(clave, "pEquipo"), 3);
}

TEST_F(PlannerTareas, RefusedMovesLeaveTheTaskAsItWas) {
  const int32_t clave = Alta("Revisar la caldera", 2, kLunes + 9 * kHora, kLunes + 10 * kHora);
  // Kept to prove at the end that no refusal posted the row: a post would stamp a new time.
  const double modif = Campo(clave, "FechaModif");

  // The rules: an end before the start.
  tResultadoMovimiento r =
      Grabar_Movimiento_Tarea(*modulo->QryTareas, {clave, kLunes + 9 * kHora, kLunes + 10 * kHora, kLunes + 9 * kHora, kLunes + 8 * kHora, {}}, {},
                              kLunes);
  // A refusal by the rules arrives in Fallo, with its rule number and message, so it must be
  // present before it is read. The missing task at the end of this test is reported through Error
  // instead.
  ASSERT_TRUE(r.Fallo);
  EXPECT_EQ(r.Fallo->Mensaje, kFinPrevistaAnterior);
  EXPECT_EQ(modulo->QryTareas->State(), platform::dataset::dsBrowse);

  // Multi-user: another team's task without the right to modify it.
  tDerechosTarea derechos{true, false, 1, 0x0100};
  // The new span, 10:00 to 11:00, is valid in itself, so only the rights can refuse it.
  r = Grabar_Movimiento_Tarea(*modulo->QryTareas,
                              {clave, kLunes + 9 * kHora, kLunes + 10 * kHora, kLunes + 10 * kHora,
                               kLunes + 11 * kHora, {}},
                              derechos, kLunes);
  ASSERT_TRUE(r.Fallo);
  EXPECT_EQ(r.Fallo->Regla, 12);

  // A user limited to states may not drag, nor write a drag that began.
  tEntornoPlannerTareas e = Entorno();
  e.Multiusuario = true;
  e.Mascara = kDerechoSoloEstado | 0x0200;
  TPlannerTareas planner(e);
  EXPECT_FALSE(planner.Puede_Mover(true));
  r = planner.Grabar({clave, kLunes + 9 * kHora, kLunes + 10 * kHora, kLunes + 10 * kHora, kLunes + 11 * kHora, {}});
  EXPECT_FALSE(r.Grabado);
  // The mask can change on a live planner, and the next Puede_Mover already follows it.
  planner.Fijar_Mascara(0x0200);
  EXPECT_TRUE(planner.Puede_Mover(true));
  // The local edition leaves it to the planner.
  e.Multiusuario = false;
  e.Mascara = kDerechoSoloEstado;
  EXPECT_TRUE(TPlannerTareas(e).Puede_Mover(true));

  EXPECT_NEAR(Campo(clave, "FechaIniActual"), kLunes + 9 * kHora, 1e-8);
  // Compared exactly, unlike the dates, because the stamp must be the very same stored value.
  EXPECT_DOUBLE_EQ(Campo(clave, "FechaModif"), modif);

  r = Grabar_Movimiento_Tarea(*modulo->QryTareas, {9999, 0, 0, kLunes, kLunes + kHora, {}}, {}, kLunes);
  EXPECT_EQ(r.Error, kTareaNoEncontrada);
}

TEST_F(PlannerTareas, AnOccurrenceMovesItsSeriesByWhatItMoved) {
  const int32_t clave =
      Alta("Copia semanal", 1, kLunes + 9 * kHora, kLunes + 10 * kHora, 0, "RRULE:FREQ=WEEKLY;COUNT=4");
  // The second occurrence, a week later, two hours later and an hour longer.
  TPlannerTareas planner(Entorno());
  const tResultadoMovimiento r = planner.Grabar({clave, kLunes + 7 + 9 * kHora, kLunes + 7 + 10 * kHora,
                                                 kLunes + 7 + 11 * kHora, kLunes + 7 + 13 * kHora, {}});
  ASSERT_TRUE(r.Grabado) << r.Error;
  // The change is applied to the stored first occurrence, not the dragged dates: the start moved
  // two hours (09:00 to 11:00) and the end three (10:00 to 13:00). The series therefore stays on
  // its first Monday instead of jumping a week.
  EXPECT_NEAR(Campo(clave, "FechaIniActual"), kLunes + 11 * kHora, 1e-8);
  EXPECT_NEAR(Campo(clave, "FechaFinActual"), kLunes + 13 * kHora, 1e-8);
  // A movement without a team leaves the task with the one it had.
  EXPECT_EQ(Campo(clave, "pEquipo"), 1);
}

TEST_F(PlannerTareas, ItemsCaptionsAndPositionsFromTheQuery) {
  const int32_t clave = Alta("Visita", 2, kLunes + 9 * kHora, kLunes + 10 * kHora, 1);
  Alta("Equipo borrado", 7, kLunes, kLunes + kHora);
  tEntornoPlannerTareas e = Entorno();
  // Index in the list of the first team on the page. With 1 the page begins at team 2, and the
  // planner reads it through the callback.
  int primero = 1;
  e.Primero = [&] { return primero; };
  e.Mostrar_Orden = [] { return true; };
  TPlannerTareas planner(e);
  auto& q = *modulo->QryTareas;
  ASSERT_TRUE(q.Locate("IdRegistro", {TFieldValue(int64_t{clave})}));
  // Posicion_Tarea works on the query's current row, hence the Locate before it. Team 2 has index
  // 1, and 1 - 1 gives column 0.
  EXPECT_EQ(planner.Posicion_Tarea(), 0);
  tAspectoItem item;
  item.Inicio = kLunes + 9 * kHora;
  planner.Construir_Item(item, false);
  EXPECT_EQ(item.ColorPista, Color_RGB(0, 128, 0));
  EXPECT_FALSE(item.PosicionFija);
  // The second argument alone makes the difference: the same started task, free to move a moment
  // ago, is now fixed.
  planner.Construir_Item(item, true);
  EXPECT_TRUE(item.PosicionFija);
  // Nombre_Recurso counts columns from 1 and Equipo_Posicion from 0, so column 2 here and position
  // 1 below are both index 2, team 3.
  EXPECT_EQ(planner.Nombre_Recurso(2), "Equipo 3  (3/3)");
  EXPECT_EQ(planner.Equipo_Posicion(1), 3);
  ASSERT_TRUE(q.Locate("Descripcion", {TFieldValue(std::string("Equipo borrado"))}));
  EXPECT_EQ(planner.Posicion_Tarea(), std::nullopt);
}

TEST_F(PlannerTareas, ThePeriodFilterStacksOnTheMainWindowsAndComesOff) {
  Alta("Lunes equipo 1", 1, kLunes + 9 * kHora, kLunes + 10 * kHora);
  Alta("Lunes equipo 2", 2, kLunes + 9 * kHora, kLunes + 10 * kHora);
  // Wednesday of the following week: it passes the team filter but not the period, while the
  // second task does the reverse. Only the first passes both.
  Alta("Otra semana", 1, kLunes + 9 + 9 * kHora, kLunes + 9 + 10 * kHora);
  auto& q = *modulo->QryTareas;
  q.SetFilter("pEquipo = 1");
  q.SetFiltered(true);
  int desplazamientos = 0;
  q.AfterScroll = [&](TDataSet&) { ++desplazamientos; };
  TPlannerTareas planner(Entorno());
  planner.Fijar_Filtro(kLunes, kLunes + 2);
  EXPECT_EQ(q.Filter(), "(pEquipo = 1) and (" + Filtro_Periodo(kLunes, kLunes + 2, "") + ")");
  EXPECT_EQ(q.RecordCount(), 1);
  // While the period filter is on, the main window's scroll handler is detached and its controls
  // are disabled, so the planner can walk the rows without driving that window. Quitar_Filtro must
  // restore both.
  EXPECT_FALSE(q.AfterScroll);
  EXPECT_TRUE(q.ControlsDisabled());
  planner.Quitar_Filtro();
  EXPECT_EQ(q.Filter(), "pEquipo = 1");
  EXPECT_TRUE(q.Filtered());
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_TRUE(q.AfterScroll);
  EXPECT_FALSE(q.ControlsDisabled());
  // The whole cycle of setting and removing the filter reaches the main window as a single scroll.
  EXPECT_EQ(desplazamientos, 1);
}

}  // namespace
}  // namespace nrv
