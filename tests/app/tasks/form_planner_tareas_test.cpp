// The planner pages as widgets over a real program database: the daily page
// shows the tasks of its teams, a drop is written back through the task
// rules and stamped, a user limited to states drags nothing; the monthly
// page fixes a task that began in an earlier month. With NRV_CAPTURAS naming
// a folder, each page is also saved there as a picture (run under Xvfb for
// the real look).
#include "app/tasks/form_planner_tareas.h"

#include <QApplication>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/modulo_datos.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "platform/ui/planner/planner.h"
#include "tests/data/modulo_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

namespace pl = platform::ui::planner;
using platform::dataset::TFieldValue;

const double kHora = 1.0 / 24;

void Capturar(QWidget& ventana, const char* nombre) {
  const QString carpeta = qEnvironmentVariable("NRV_CAPTURAS");
  if (carpeta.isEmpty()) return;
  QDir().mkpath(carpeta);
  QApplication::processEvents();
  ventana.grab().save(carpeta + "/" + nombre + ".png");
}

class FormPlannerTareas : public prueba::ModuloConBaseDatos {
 protected:
  FormPlannerTareas() : ModuloConBaseDatos("nrv_formplanner") {}
  void SetUp() override {
    testing_support::AplicacionQt();
    ModuloConBaseDatos::SetUp();
    Normalizar_Formato_Fecha();
    configuracion_ = Config();
    Config().Fijar(cfg::ParamVentanas, false);
    Config().Fijar(cfg::NumOrdenEquipos, true);
    modulo->TblEquipos->Open();
    modulo->TblEventosImg->Open();
    modulo->QryTareas->Open();
    ListaEquiposGrupo.clear();
    for (modulo->TblEquipos->First(); !modulo->TblEquipos->Eof(); modulo->TblEquipos->Next())
      ListaEquiposGrupo.push_back(static_cast<int32_t>(modulo->TblEquipos->FieldByName("IdRegistro").AsInteger()));
  }
  void TearDown() override {
    ListaEquiposGrupo.clear();
    Config() = configuracion_;
    ModuloConBaseDatos::TearDown();
  }
  int32_t Alta(const std::string& descripcion, int32_t equipo, double ini, double fin, int estado = 0) {
    auto& q = *modulo->QryTareas;
    q.Append();
    q.FieldByName("Descripcion").SetAsString(descripcion);
    q.FieldByName("FechaIntro").SetAsDateTime(hoy - 10);
    q.FieldByName("pEquipo").SetAsInteger(equipo);
    q.FieldByName("Tipo").SetAsInteger(0);
    q.FieldByName("Estado").SetAsInteger(estado);
    q.FieldByName("Prioridad").SetAsInteger(1);
    q.FieldByName("FechaIniActual").SetAsDateTime(ini);
    q.FieldByName("FechaFinActual").SetAsDateTime(fin);
    q.Post();
    return static_cast<int32_t>(q.FieldByName("IdRegistro").AsInteger());
  }
  double Campo(int32_t clave, const char* nombre) {
    auto& q = *modulo->QryTareas;
    q.Refresh();
    EXPECT_TRUE(q.Locate("IdRegistro", {TFieldValue(int64_t{clave})}));
    return q.FieldByName(nombre).AsFloat();
  }
  int Item(pl::TPlanner& p, int32_t clave) { return p.FindItem(std::to_string(clave)); }
  const pl::TSegment* Segmento(pl::TPlanner& p, int item) {
    for (const pl::TSegment& s : p.Segments())
      if (s.Item == item && !s.Header) return &s;
    return nullptr;
  }

  const double hoy = std::floor(Date());
  trConfig configuracion_;
};

TEST_F(FormPlannerTareas, TheDailyPageShowsItsTeamsTasksAndWritesADropBack) {
  const int32_t revision = Alta("Revisión de la caldera", 2, hoy + 9 * kHora, hoy + 10.5 * kHora);
  const int32_t visita = Alta("Visita al cliente", 3, hoy + 1 + 11 * kHora, hoy + 1 + 12 * kHora);
  const int32_t cerrada = Alta("Informe entregado", 2, hoy + 15 * kHora, hoy + 16 * kHora, 2);
  Alta("Otro mes", 2, hoy + 40, hoy + 40 + kHora);
  int nuevas = 0;
  tEnlacePlanner enlace;
  enlace.Nueva_Tarea = [&](int, TDateTime, TDateTime) { ++nuevas; };
  TFormPlannerDiario ventana(*modulo, enlace);
  ventana.resize(1100, 640);
  ventana.show();
  QApplication::processEvents();
  pl::TPlanner& p = *ventana.Planificador();
  EXPECT_EQ(p.DayLayout(), pl::TDayLayout::DaysPerTeam);
  EXPECT_EQ(p.NumberOfDays(), 2);
  EXPECT_EQ(p.NumberOfResources(), 3);
  EXPECT_EQ(ventana.Barra()->LblInfoFecha->text(), "  (hoy)");
  EXPECT_EQ(ventana.Fuente().ResourceName(1), "Oficina técnica  (2/4)");
  ASSERT_GE(Item(p, revision), 0);
  ASSERT_GE(Item(p, visita), 0);
  ASSERT_GE(Item(p, cerrada), 0);
  EXPECT_EQ(p.Items().size(), 3u);
  EXPECT_TRUE(p.Items()[Item(p, cerrada)].FixedPosition);
  EXPECT_EQ(p.Items()[Item(p, revision)].TrackColor, pl::Rgb(255, 0, 255));
  // The query is as the main window left it.
  EXPECT_FALSE(modulo->QryTareas->Filtered());
  EXPECT_FALSE(modulo->QryTareas->ControlsDisabled());
  Capturar(ventana, "planificador_diario");

  // Two rows (an hour) down in the same column.
  int i = Item(p, revision);
  const pl::TSegment* s = Segmento(p, i);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(p.BeginDrag(i, pl::TDragKind::Move, s->Position, s->FirstRow));
  p.DragTo(s->Position, s->FirstRow + 2);
  p.EndDrag(true);
  EXPECT_NEAR(Campo(revision, "FechaEspIni"), hoy + 10 * kHora, 1e-8);
  EXPECT_NEAR(Campo(revision, "FechaFinActual"), hoy + 11.5 * kHora, 1e-8);
  EXPECT_NEAR(Campo(revision, "MinTime"), hoy + 10 * kHora, 1e-8);
  EXPECT_GT(Campo(revision, "FechaModif"), 0);
  EXPECT_TRUE(avisos.avisos.empty());

  // A user limited to states drags nothing.
  ventana.Tareas().Entorno().Multiusuario = true;
  ventana.Tareas().Fijar_Mascara(kDerechoSoloEstado);
  i = Item(p, revision);
  s = Segmento(p, i);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(p.BeginDrag(i, pl::TDragKind::Move, s->Position, s->FirstRow));
  p.DragTo(s->Position, s->FirstRow + 4);
  p.EndDrag(true);
  EXPECT_NEAR(Campo(revision, "FechaIniActual"), hoy + 10 * kHora, 1e-8);

  // A task saved elsewhere shows once the query says so.
  const int32_t otra = Alta("Llamar al proveedor", 1, hoy + 12 * kHora, hoy + 13 * kHora);
  modulo->QryTareas->Refresh();
  QApplication::processEvents();
  EXPECT_GE(Item(p, otra), 0);

  // A new task on the selected cells of the third column (the first day of
  // the second team of the page).
  p.SelectCells({2, 20, 21});
  ventana.Botonera().Nuevo_Item();
  EXPECT_EQ(nuevas, 1);
  EXPECT_FALSE(p.HasSelection());
}

TEST_F(FormPlannerTareas, TheMonthlyPageFixesATaskThatBeganInAnEarlierMonth) {
  int anio = 0, mes = 0, dia = 0;
  DecodeDate(hoy, anio, mes, dia);
  const double primero = EncodeDate(anio, mes, 1);
  const int32_t larga = Alta("Obra del almacén", 1, Sumar_Meses(-1, primero) + 25, primero + 2 + 10 * kHora);
  const int32_t corta = Alta("Inventario", 2, primero + 4 + 9 * kHora, primero + 6 + 9 * kHora);
  TFormPlannerMensual ventana(*modulo, {});
  ventana.resize(1100, 700);
  ventana.show();
  QApplication::processEvents();
  pl::TPlanner& p = *ventana.Planificador();
  EXPECT_EQ(p.Mode(), pl::TPlannerMode::Month);
  EXPECT_EQ(p.Month(), mes);
  EXPECT_EQ(ventana.Barra()->LblInfoFecha->text(), "  (actual)");
  ASSERT_GE(Item(p, larga), 0);
  ASSERT_GE(Item(p, corta), 0);
  EXPECT_TRUE(p.Items()[Item(p, larga)].FixedPosition);
  EXPECT_FALSE(p.Items()[Item(p, corta)].FixedPosition);
  Capturar(ventana, "planificador_mensual");
  ventana.Botonera().Pagina_Anterior();
  EXPECT_EQ(ventana.Barra()->LblInfoFecha->text(), "  (hace 1 mes)");
  ASSERT_GE(Item(p, larga), 0);
  EXPECT_FALSE(p.Items()[Item(p, larga)].FixedPosition);
}

}  // namespace
}  // namespace nrv
