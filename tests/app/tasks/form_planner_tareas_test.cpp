// The planner pages as widgets over a real program database: the daily page
// shows the tasks of its teams, a drop is written back through the task
// rules and stamped, a user limited to states drags nothing; the monthly
// page fixes a task that began in an earlier month. With NRV_CAPTURAS naming
// a folder, each page is also saved there as a picture (run under Xvfb for
// the real look).
#include "app/tasks/form_planner_tareas.h"
#include "app/tasks/planner_comun.h"
#include "app/tasks/planner_lista_tareas.h"

#include <memory>

#include <QApplication>
#include <QDir>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPrinterInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include "data/config.h"
#include "data/modulo_datos.h"
#include "foundation/core/fecha_hora.h"
#include "foundation/core/textos_fecha.h"
#include "platform/ui/planner/planner.h"
#include "platform/ui/planner/planner_source.h"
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
  // The common look: the selected item pale yellow with navy text, moved
  // directly.
  EXPECT_TRUE(p.DirectMove());
  EXPECT_EQ(p.Look().SelectedItemColor, QColor(0xFF, 0xFF, 0x88));
  EXPECT_EQ(p.Look().SelectedItemFontColor, QColor(0x00, 0x00, 0x80));
  p.SelectItem(Item(p, revision));
  Capturar(ventana, "planificador_diario_seleccion");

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

// A right click on an item opens the task list's menu for that item: the
// task query moves to its task and the menu learns its start and end, in
// the daily and in the monthly page.
TEST_F(FormPlannerTareas, TheItemMenuActsOnTheItemUnderTheMouse) {
  const int32_t primera = Alta("Revisión de la caldera", 2, hoy + 9 * kHora, hoy + 10.5 * kHora);
  const int32_t segunda = Alta("Visita al cliente", 2, hoy + 13 * kHora, hoy + 14 * kHora);
  for (bool mensual : {false, true}) {
    SCOPED_TRACE(mensual ? "mensual" : "diario");
    QMenu menu;
    int64_t claveAccion = 0;
    QAction* ver = menu.addAction("&Ver tareas");
    QObject::connect(ver, &QAction::triggered,
                     [&] { claveAccion = modulo->QryTareas->FieldByName("IdRegistro").AsInteger(); });
    double inicio = 0, fin = 0;
    tEnlacePlanner enlace;
    enlace.Menu_Item = [&](TDateTime i, TDateTime f) {
      inicio = i;
      fin = f;
      return &menu;
    };
    std::unique_ptr<TFormPlannerTareas> ventana;
    if (mensual) {
      ventana = std::make_unique<TFormPlannerMensual>(*modulo, enlace);
    } else {
      ventana = std::make_unique<TFormPlannerDiario>(*modulo, enlace);
    }
    ventana->resize(1100, 700);
    ventana->show();
    QApplication::processEvents();
    pl::TPlanner& p = *ventana->Planificador();
    ASSERT_TRUE(modulo->QryTareas->Locate("IdRegistro", {TFieldValue(int64_t{primera})}));
    const int i = Item(p, segunda);
    ASSERT_GE(i, 0);
    const pl::TSegment* s = Segmento(p, i);
    ASSERT_NE(s, nullptr);
    QPoint punto = p.CellRect(s->Position, s->FirstRow).center();
    if (p.ItemAtPoint(punto) != i) punto = p.CellRect(s->Position, s->FirstRow).topLeft() + QPoint(4, 4);
    ASSERT_EQ(p.ItemAtPoint(punto), i);
    QContextMenuEvent clic(QContextMenuEvent::Mouse, punto, p.viewport()->mapToGlobal(punto));
    QApplication::sendEvent(p.viewport(), &clic);
    EXPECT_EQ(p.SelectedItem(), i);
    EXPECT_EQ(modulo->QryTareas->FieldByName("IdRegistro").AsInteger(), segunda);
    EXPECT_EQ(p.ItemPopupMenu.data(), &menu);
    EXPECT_DOUBLE_EQ(inicio, p.Items()[i].Start);
    EXPECT_DOUBLE_EQ(fin, p.Items()[i].End);
    menu.hide();
    ver->trigger();
    EXPECT_EQ(claveAccion, segunda);

    // Its hint carries the 90-second marker, which the hint shows without.
    QString hint = p.ItemHint(i);
    ASSERT_TRUE(p.OnItemHint);
    p.OnItemHint(i, hint);
    EXPECT_TRUE(hint.endsWith("{<90>}")) << hint.toStdString();
    EXPECT_TRUE(hint.contains("Visita al cliente"));
    int ms = -1;
    p.OnHintShow(hint, ms);
    EXPECT_EQ(ms, 90000);
    EXPECT_FALSE(hint.contains("{<"));
  }
}

TEST(PlannerComun, MonthCaptionsAndWhetherTheFirstMonthLiesOutsideATask) {
  EXPECT_EQ(Cabecera_Mes_Planificador(1, 2027), "Ene\n2027");
  EXPECT_EQ(Cabecera_Mes_Planificador(5, 2026), "May\n2026");
  const double nov20 = EncodeDate(2026, 11, 20), ene5 = EncodeDate(2027, 1, 5);
  struct Caso {
    int mes, anio;
    double inicio, fin;
    bool fuera;
  } casos[] = {
      {11, 2026, nov20, ene5, false}, {12, 2026, nov20, ene5, false}, {1, 2027, nov20, ene5, false},
      {10, 2026, nov20, ene5, true},  {2, 2027, nov20, ene5, true},   // outside its months
      {1, 2027, 0, ene5, false},      {12, 2026, 0, ene5, true},      // no start: the end's month only
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.mes << "/" << c.anio << " " << c.inicio);
    EXPECT_EQ(Mes_Fuera_De_Tarea(c.mes, c.anio, c.inicio, c.fin), c.fuera);
  }
}

// The task list's planner page: the tasks of the months shown, a move by
// months through the tool bar, and the current task followed.
TEST_F(FormPlannerTareas, TheMultiMonthPageShowsTheTasksAndMovesByMonths) {
  int anio = 0, mes = 0, dia = 0;
  DecodeDate(hoy, anio, mes, dia);
  const double primero = EncodeDate(anio, mes, 1);
  const int32_t esta = Alta("Inventario", 2, primero + 4 + 9 * kHora, primero + 4 + 11 * kHora);
  const int32_t lejana = Alta("Auditoría anual", 1, Sumar_Meses(5, primero) + 9, Sumar_Meses(5, primero) + 10);
  // Shown, it goes to the current task's month.
  ASSERT_TRUE(modulo->QryTareas->Locate("IdRegistro", {TFieldValue(int64_t{esta})}));
  TPlannerListaTareas pagina(*modulo, {}, "Tareas");
  pagina.resize(900, 700);
  pagina.show();
  QApplication::processEvents();
  pl::TPlanner& p = *pagina.Planificador();
  EXPECT_EQ(p.Mode(), pl::TPlannerMode::MultiMonth);
  EXPECT_TRUE(pagina.Fuente().Active());
  EXPECT_EQ(p.OnPositionCaption(0).toStdString(), Cabecera_Mes_Planificador(mes, anio));
  EXPECT_TRUE(p.OnHeaderBold(0));
  EXPECT_GE(Item(p, esta), 0);
  EXPECT_LT(Item(p, lejana), 0);
  // Read-only: nothing is dragged.
  EXPECT_TRUE(p.ReadOnly());
  // The query is as it was.
  EXPECT_FALSE(modulo->QryTareas->Filtered());
  Capturar(pagina, "planificador_varios_meses");

  ASSERT_NE(pagina.Barra(), nullptr);
  pagina.Barra()->Presentador()->Mes_Siguiente();
  QApplication::processEvents();
  EXPECT_EQ(p.Year() * 12 + p.Month(), anio * 12 + mes + 1);
  EXPECT_FALSE(p.OnHeaderBold(0));
  pagina.Barra()->Presentador()->Mes_Anterior();
  pagina.Barra()->Presentador()->Mes_Anterior();
  EXPECT_EQ(p.Year() * 12 + p.Month(), anio * 12 + mes - 1);
  EXPECT_GE(Item(p, esta), 0);  // the second month shown

  // The current task five months ahead: the planner goes to its month and
  // selects it.
  ASSERT_TRUE(modulo->QryTareas->Locate("IdRegistro", {TFieldValue(int64_t{lejana})}));
  pagina.Seguir_Tarea_Actual(true);
  EXPECT_EQ(p.Year() * 12 + p.Month(), anio * 12 + mes + 5);
  ASSERT_GE(Item(p, lejana), 0);
  EXPECT_EQ(p.SelectedItem(), Item(p, lejana));
  EXPECT_EQ(pagina.Tag, 1);

  // Hidden, it reads nothing.
  pagina.hide();
  EXPECT_FALSE(pagina.Fuente().Active());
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

  // Printing asks once and goes straight to the printer, no dialog after
  // the question; without a printer the user is told so.
  if (QPrinterInfo::availablePrinters().isEmpty()) {
    avisos.avisos.clear();
    avisos.respuesta = true;
    bool dialogo = false;
    QTimer::singleShot(0, [&dialogo] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        dialogo = true;
        modal->close();
      }
    });
    ventana.Botonera().Imprimir();
    QApplication::processEvents();
    EXPECT_FALSE(dialogo);
    ASSERT_EQ(avisos.avisos.size(), 2u);
    EXPECT_EQ(avisos.avisos[0].Mensaje, "¿Desea imprimir el contenido del planificador?");
    EXPECT_TRUE(avisos.avisos[1].Mensaje.startsWith("No hay ninguna impresora instalada"))
        << avisos.avisos[1].Mensaje.toStdString();
  }
  ventana.Botonera().Pagina_Anterior();
  EXPECT_EQ(ventana.Barra()->LblInfoFecha->text(), "  (hace 1 mes)");
  ASSERT_GE(Item(p, larga), 0);
  EXPECT_FALSE(p.Items()[Item(p, larga)].FixedPosition);
}

}  // namespace
}  // namespace nrv
