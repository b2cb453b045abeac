// The task list: its rules as tables (the information panel, the team of a
// new task, the occurrence actions, the history filter against a real
// table), the presenter's handlers on a data set, and the window on the
// main window's task page over a program database. With
// TAREASNRV_CAPTURA_LISTA set, the window is saved there as a picture (and
// with "&Ninguna" chosen beside it, "-ninguna" before the extension).
#include <algorithm>

#include <QApplication>
#include <QHeaderView>
#include <QTreeView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QStackedWidget>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/shell/barra_filtros.h"
#include "app/shell/config_tablas.h"
#include "app/shell/form_comun.h"
#include "app/shell/form_principal.h"
#include "app/shell/memo_comun.h"
#include "app/tasks/form_planner_tareas.h"
#include "app/tasks/form_tareas.h"
#include "app/tasks/planner_lista_tareas.h"
#include "app/tasks/presentador_tareas.h"
#include "data/config.h"
#include "data/globales.h"
#include "engine/components/korvex_table.h"
#include "platform/dataset/memory_dataset.h"
#include "gridhelpers/ver_memo.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/planner/planner.h"
#include "platform/ui/planner/planner_source.h"
#include "tests/app/principal_prueba.h"
#include "tests/data/modulo_prueba.h"
#include "tests/foundation/core/carpeta_prueba.h"
#include "tests/support/qt_app.h"

namespace nrv::prueba {
namespace {

namespace pl = platform::ui::planner;
using namespace platform::dataset;

TEST(ReglasListaTareas, NingunaHidesThePanelAndAnotherPageBringsItsHeightBack) {
  struct Caso {
    tPanelInfo antes;
    int indice;
    tPanelInfo despues;
  } casos[] = {
      {{piTodos, 200, 0}, piNinguna, {piNinguna, 0, 200}},
      {{piNinguna, 0, 200}, piNotas, {piNotas, 200, 200}},
      {{piNotas, 150, 90}, piHistorial, {piHistorial, 150, 90}},  // a shown panel keeps its height
      {{piNinguna, 0, 0}, piNinguna, {piNinguna, 0, 0}},          // nothing to remember
      {{piImagen, 120, 0}, -1, {piNinguna, 0, 120}},              // -1: the next page
      {{piNinguna, 0, 80}, -1, {piTodos, 80, 80}},                // wrapping
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.antes.Pagina << " -> " << c.indice);
    EXPECT_EQ(Elegir_Pagina_Info(c.antes, c.indice), c.despues);
  }
}

TEST(ReglasListaTareas, OnlyAddingWithOneTeamShownPreselectsATeam) {
  struct Caso {
    bool copia;
    int equipos;
    std::optional<int> filtro;
    int equipo;
  } casos[] = {
      {false, 1, std::nullopt, 0},  // the only team
      {false, 1, 3, 3},             // the team of the filter
      {false, 0, 2, 2},
      {false, 1, -1, -1},           // the filter's team is not in the list
      {false, 0, std::nullopt, -1},
      {false, 3, std::nullopt, -1},  // several teams
      {true, 1, std::nullopt, -1},   // a copy never
      {true, 1, 3, -1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(testing::Message() << c.copia << " " << c.equipos << " " << c.filtro.value_or(-9));
    EXPECT_EQ(Equipo_Nueva_Tarea(c.copia, c.equipos, c.filtro), c.equipo);
  }
}

TEST(ReglasListaTareas, OnlyALaterOccurrenceOfAPeriodicTaskHasTheOccurrenceActions) {
  const double hoy = 46000;
  auto hechos = [&](double inicioItem, bool multiusuario = false, uint16_t derechos = 0, int tipo = 1) {
    tHechosOcurrencia h;
    h.EditarHabilitada = true;
    h.SobreItem = true;
    h.Tipo = tipo;
    h.InicioItem = inicioItem;
    h.FechaIniActual = hoy;
    h.Multiusuario = multiusuario;
    h.DerechosTarea = derechos;
    return h;
  };
  EXPECT_EQ(Reglas_Ocurrencias(hechos(hoy)), (tOcurrencias{false, false}));       // the current one
  EXPECT_EQ(Reglas_Ocurrencias(hechos(hoy + 7)), (tOcurrencias{true, true}));     // a later one, local
  EXPECT_EQ(Reglas_Ocurrencias(hechos(hoy + 7, false, 0, 0)), (tOcurrencias{}));  // a one-off task
  tHechosOcurrencia sinEditar = hechos(hoy + 7);
  sinEditar.EditarHabilitada = false;
  EXPECT_EQ(Reglas_Ocurrencias(sinEditar), (tOcurrencias{}));
  tHechosOcurrencia enLaRejilla = hechos(hoy + 7);
  enLaRejilla.SobreItem = false;
  EXPECT_EQ(Reglas_Ocurrencias(enLaRejilla), (tOcurrencias{}));
  // Multi-user: 0x0008 edits unless 0x0800 (another team's task), 0x0010 deletes.
  EXPECT_EQ(Reglas_Ocurrencias(hechos(hoy + 7, true, 0x0008 | 0x0010)), (tOcurrencias{true, true}));
  EXPECT_EQ(Reglas_Ocurrencias(hechos(hoy + 7, true, 0x0008 | 0x0800)), (tOcurrencias{false, false}));
  EXPECT_EQ(Reglas_Ocurrencias(hechos(hoy + 7, true, 0x0010 | 0x0800)), (tOcurrencias{false, true}));
  EXPECT_EQ(Reglas_Ocurrencias(hechos(hoy + 7, true, 0)), (tOcurrencias{false, false}));
}

// The history filter of a user who sees only his own entries, against the
// program's history table: a name with quotes or "%d" stays a name.
class FiltroHistorial : public ModuloConBaseDatos {
 protected:
  FiltroHistorial() : ModuloConBaseDatos("nrv_filtro_historial") {}
};

TEST_F(FiltroHistorial, TheUsersNameIsQuotedAndTheNumbersGoBeforeIt) {
  EXPECT_EQ(Filtro_Historial(Plantilla_Filtro_Historial(false, "ana"), 3, 17), "(pFuncion = 3) and (pRegistro = 17)");
  EXPECT_EQ(Filtro_Historial(Plantilla_Filtro_Historial(true, "o'neil %d"), 3, 17),
            "(pFuncion = 3) and (pRegistro = 17) and (sCreadoPor = 'o''neil %d')");

  auto& h = *modulo->TblHistorial;
  h.Open();
  for (const char* autor : {"ana", "luis", "a' or 'a'='a"}) {
    h.Append();
    h.FieldByName("pFuncion").SetAsInteger(3);
    h.FieldByName("pRegistro").SetAsInteger(17);
    h.Post();
    h.Edit();  // the post stamps the creator: the author is set afterwards
    h.FieldByName("sCreadoPor").SetAsString(autor);
    h.Post();
  }
  auto contar = [&h](const std::string& usuario) {
    h.SetFilter(Filtro_Historial(Plantilla_Filtro_Historial(true, usuario), 3, 17));
    h.SetFiltered(true);
    int n = 0;
    for (h.First(); !h.Eof(); h.Next()) ++n;
    return n;
  };
  EXPECT_EQ(contar("ana"), 1);
  EXPECT_EQ(contar("a' or 'a'='a"), 1);  // its own entry only, never everyone's
  EXPECT_EQ(contar("nadie"), 0);
}

// ---- The presenter over a data set

class VistaAnotada : public iVistaTareas {
 public:
  void Mostrar_Pagina_Info(int pagina) override { this->pagina = pagina; }
  int Altura_Info() override { return altura; }
  void Fijar_Altura_Info(int a) override { altura = a; }
  void Enfocar_Rejilla() override {}
  void Conectar_Vistas(bool rejilla, bool vertical) override { vistas = {rejilla, vertical}; }
  void Mostrar_Contador(int numero) override { sucesos.push_back("contador " + std::to_string(numero)); }
  void Mostrar_Registro(bool) override {}
  void Arrancar_Temporizador(int) override { temporizador = true; }
  void Parar_Temporizador() override { temporizador = false; }
  void Cargar_Pagina_Lenta(int pagina, std::optional<int32_t> clave) override {
    sucesos.push_back("cargar " + std::to_string(pagina) + " " + std::to_string(clave.value_or(-1)));
  }
  void Vaciar_Hoja() override { sucesos.push_back("vaciar"); }
  int pagina = -1, altura = 150;
  std::pair<bool, bool> vistas;
  bool temporizador = false;
  std::vector<std::string> sucesos;
};

class PresentadorTareas : public ::testing::Test {
 protected:
  void SetUp() override {
    tareas.FieldDefs() = {{"IdRegistro", ftInteger, 0}, {"Descripcion", ftString, 30}};
    tareas.Open();
    for (int i = 1; i <= 3; ++i) tareas.AppendRecord({int64_t{i}, std::string("Tarea ") + std::to_string(i)});
    tareas.First();
    tareas.AfterPost = [this](TDataSet&) { sucesos().push_back("propio"); };
    s.Mostrar_Num_Tareas = [this](int n) { sucesos().push_back("principal " + std::to_string(n)); };
    s.Grabar_Fecha_Modif = [this] { sucesos().push_back("fecha"); };
    s.Refrescar_Tareas = [this](bool recargar) { sucesos().push_back(recargar ? "recargar" : "refrescar"); };
    s.Datos_Obsoletos = [this] { sucesos().push_back("obsoletos"); };
  }
  std::vector<std::string>& sucesos() { return vista.sucesos; }
  TMemoryDataSet tareas;
  VistaAnotada vista;
  tServiciosTareas s;
};

TEST_F(PresentadorTareas, APostStampsTheChangeAfterTheHandlerThatWasThereAndLetsItGoAtTheEnd) {
  {
    TPresentadorTareas lista(vista, tareas, nullptr, s);
    tareas.Edit();
    tareas.FieldByName("Descripcion").SetAsString("Cambiada");
    tareas.Post();
    EXPECT_EQ(sucesos(), (std::vector<std::string>{"propio", "principal 3", "contador 3", "fecha", "refrescar",
                                                   "obsoletos"}));
    sucesos().clear();
    tareas.Delete();
    EXPECT_EQ(sucesos(), (std::vector<std::string>{"principal 2", "contador 2", "fecha", "refrescar", "obsoletos"}));
  }
  sucesos().clear();
  tareas.Edit();
  tareas.Post();
  EXPECT_EQ(sucesos(), std::vector<std::string>{"propio"});
}

TEST_F(PresentadorTareas, TheSpreadsheetPageLoadsOnlyOnceTheSelectionRests) {
  TPresentadorTareas lista(vista, tareas, nullptr, s);
  lista.Seleccionar_Ventana_Info(piHojaCalc);
  sucesos().clear();
  tareas.First();
  sucesos().clear();
  tareas.Next();  // task 2: the book empties, the wait starts
  EXPECT_TRUE(vista.temporizador);
  EXPECT_EQ(sucesos(), std::vector<std::string>{"vaciar"});
  tareas.Next();  // task 3 before the wait ends
  sucesos().clear();
  lista.Temporizador();  // still the key it waits on
  EXPECT_EQ(sucesos(), std::vector<std::string>{"cargar 8 3"});
  EXPECT_FALSE(vista.temporizador);

  tareas.Prior();
  sucesos().clear();
  vista.temporizador = false;
  tareas.Next();  // the key moved on during the wait: wait again
  tareas.Prior();
  sucesos().clear();
  // Another page: no wait, nothing loaded.
  lista.Seleccionar_Ventana_Info(piNotas);
  tareas.Next();
  EXPECT_FALSE(vista.temporizador);
  lista.Temporizador();
  EXPECT_TRUE(std::find(sucesos().begin(), sucesos().end(), "cargar 8 3") == sucesos().end());
}

TEST_F(PresentadorTareas, ChoosingNingunaRemembersTheHeightAndTheVerticalGridBindsOnlyOnItsPage) {
  TPresentadorTareas lista(vista, tareas, nullptr, s);
  lista.Seleccionar_Ventana_Info(piTodos);
  EXPECT_EQ(vista.vistas, std::make_pair(true, true));
  lista.Seleccionar_Ventana_Info(piNinguna);
  EXPECT_EQ(vista.altura, 0);
  EXPECT_EQ(vista.vistas, std::make_pair(true, false));
  lista.Seleccionar_Ventana_Info(piNotas);
  EXPECT_EQ(vista.altura, 150);
  EXPECT_EQ(vista.pagina, piNotas);
}

// ---- The window on the main window's task page

class ListaTareasPrincipal : public PrincipalConDatos {
 protected:
  ListaTareasPrincipal() : PrincipalConDatos("nrv_lista_tareas") {}
  void Antes_De_Ventana() override {
    Fabrica_Lista_Tareas = [](TFormPrincipal& principal, QWidget* pagina) {
      return Crear_Lista_Tareas(principal, pagina);
    };
    VentanasTareas.Editar_Tarea = [this](int modo, bool copia, double, double, int equipo) {
      editor.push_back({modo, copia ? 1 : 0, equipo});
      return false;
    };
  }
  void TearDown() override {
    PrincipalConDatos::TearDown();
    Fabrica_Lista_Tareas = nullptr;
    PaginasPlanificador = nullptr;
    VentanasTareas = {};
  }
  TFormTareas& Lista() { return dynamic_cast<TFormTareas&>(*ventana->Lista_Tareas()); }

  std::vector<std::array<int, 3>> editor;
};

TEST_F(ListaTareasPrincipal, TheTaskPageListsTheTasksWithItsPanelActionsAndMenus) {
  ventana->resize(1150, 760);
  ventana->Arrancar("Tareas NRV");
  Eventos();
  ASSERT_NE(ventana->Lista_Tareas(), nullptr);
  TFormTareas& lista = Lista();
  EXPECT_EQ(ventana->Ventana_Tareas(), &lista);
  auto& vista = *lista.Vista();
  EXPECT_EQ(vista.RecordCount(), 9);
  EXPECT_EQ(lista.PanelNumReg()->text(), "9");
  EXPECT_TRUE(vista.GridMode());  // large-table mode

  // Numbers read right-aligned; image lists show their texts.
  for (const char* campo : {"Dias", "NumHistoriales", "HorasFacturadas", "ImporteFacturado"}) {
    SCOPED_TRACE(campo);
    EXPECT_EQ(vista.Column(vista.FindColumn(campo)).Alignment & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  }
  EXPECT_EQ(vista.Column(vista.FindColumn("Descripcion")).Alignment & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_FALSE(vista.Column(vista.FindColumn("FechaClave")).Visible);
  QStringList estados, eventos;
  const int estado = vista.FindColumn("Estado"), evento = vista.FindColumn("pEvento");
  for (int fila = 0; fila < 9; ++fila) {
    estados << vista.CellText(estado, vista.Model()->index(fila, vista.Column(estado).ModelColumn));
    eventos << vista.CellText(evento, vista.Model()->index(fila, vista.Column(evento).ModelColumn));
  }
  EXPECT_TRUE(estados.contains("Pendiente")) << estados.join(",").toStdString();
  for (const QString& texto : eventos) EXPECT_FALSE(texto.toInt() > 0) << texto.toStdString();

  const QString captura = qEnvironmentVariable("TAREASNRV_CAPTURA_LISTA");
  if (!captura.isEmpty()) ventana->grab().save(captura);

  // "&Ninguna" hides the panel and the splitter's handle; another page
  // brings the height back.
  QWidget* panel = lista.PcInfo();
  ASSERT_TRUE(panel->isVisible());
  const int altura = lista.Splitter()->sizes().value(1);
  EXPECT_GT(altura, 0);
  lista.MenuInfo()->actions().at(piNinguna)->trigger();
  Eventos();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(lista.Splitter()->handle(1)->isVisible());
  if (!captura.isEmpty()) ventana->grab().save(QString(captura).replace(".png", "-ninguna.png"));
  lista.MenuInfo()->actions().at(piNotas)->trigger();
  Eventos();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(lista.PcInfo()->currentIndex(), piNotas);
  EXPECT_EQ(lista.Splitter()->sizes().value(1), altura);
  EXPECT_TRUE(lista.MenuInfo()->actions().at(piNotas)->isChecked());

  // The splitter leaves the grid the task list's own minimum (not the
  // record windows' 70), and a drag that leaves the panel lower gets it
  // raised to that minimum.
  EXPECT_EQ(lista.Minimo_Splitter(), 120);
  EXPECT_EQ(lista.Splitter()->widget(0)->minimumHeight(), 120);
  QSplitterHandle* asa = lista.Splitter()->handle(1);
  const int abajo = panel->height() - 50;
  QTest::mousePress(asa, Qt::LeftButton, {}, QPoint(20, 2));
  QTest::mouseMove(asa, QPoint(20, 2 + abajo));
  QTest::mouseRelease(asa, Qt::LeftButton, {}, QPoint(20, 2 + abajo));
  Eventos();
  EXPECT_EQ(lista.Splitter()->sizes().value(1), 120);

  // The notes follow the current task, and the shared memo menu's
  // "&Maximizar" shows them in the memo viewer, read only.
  auto* notas = lista.findChild<QPlainTextEdit*>("MemoNotas");
  ASSERT_NE(notas, nullptr);
  // The memo fills its page below the caption, 10 pixels short of the
  // right edge, also after the window changed its size.
  for (const QSize tamanio : {QSize(1150, 760), QSize(900, 700)}) {
    ventana->resize(tamanio);
    Eventos();
    const QWidget* pagina = notas->parentWidget();
    EXPECT_EQ(notas->width(), pagina->width() - notas->x() - 10);
    EXPECT_EQ(notas->geometry().bottom(), pagina->height() - 1);
    EXPECT_GT(notas->y(), lista.findChild<QLabel*>("LbNotas")->geometry().bottom());
  }
  EXPECT_EQ(notas->toPlainText(), QString::fromStdString(modulo->QryTareas->FieldByName("Notas").AsString()).remove('\r'));
  ASSERT_NE(MenuMemo, nullptr);
  QString tituloVisor;
  QTimer::singleShot(0, [&] {
    if (auto* visor = qobject_cast<TFormVerMemo*>(QApplication::activeModalWidget())) {
      tituloVisor = visor->windowTitle();
      if (!captura.isEmpty()) visor->grab().save(QString(captura).replace(".png", "-notas.png"));
      visor->reject();
    }
  });
  MenuMemo->Mostrar(*notas, notas->mapToGlobal(QPoint(5, 5)));
  MenuMemo->Menu()->hide();
  MenuMemo->Ejecutar("OpcMaximizar");
  EXPECT_TRUE(tituloVisor.startsWith("Ver campo")) << tituloVisor.toStdString();

  // The main window's task commands are the list's: "Añadir tarea" with
  // one team shown takes it, "Copiar tarea" none.
  ListaEquiposGrupo = {7};
  ventana->Accion(tComando::NuevaTarea)->trigger();
  ventana->Accion(tComando::CopiarTarea)->trigger();
  ListaEquiposGrupo = {7, 8};
  ventana->Accion(tComando::NuevaTarea)->trigger();
  ASSERT_EQ(editor.size(), 3u);
  EXPECT_EQ(editor[0], (std::array<int, 3>{2, 0, 0}));
  EXPECT_EQ(editor[1], (std::array<int, 3>{2, 1, -1}));
  EXPECT_EQ(editor[2], (std::array<int, 3>{2, 0, -1}));

  // The pop-up menu: the occurrence actions only over a later occurrence of
  // a periodic task.
  auto& tareas = *modulo->QryTareas;
  ASSERT_TRUE(tareas.Locate("Tipo", {TFieldValue(int64_t{1})}));
  const double inicio = tareas.FieldByName("FechaIniActual").AsDateTime();
  QAction* editarOcurrencia = lista.Accion(tAccionTareas::EditarRecurrencia);
  QAction* eliminarOcurrencia = lista.Accion(tAccionTareas::EliminarRecurrencia);
  lista.Abrir_Popup({}, std::make_pair(inicio, inicio + 0.1), false);
  EXPECT_FALSE(editarOcurrencia->isEnabled());
  EXPECT_FALSE(eliminarOcurrencia->isEnabled());
  lista.Abrir_Popup({}, std::make_pair(inicio + 7, inicio + 7.1), false);
  EXPECT_TRUE(editarOcurrencia->isEnabled());
  EXPECT_TRUE(eliminarOcurrencia->isEnabled());
  lista.Abrir_Popup({}, std::nullopt, false);
  EXPECT_FALSE(editarOcurrencia->isEnabled());
  EXPECT_TRUE(lista.Popup()->actions().contains(editarOcurrencia));
  EXPECT_EQ(lista.Popup()->defaultAction(), lista.Accion(tAccionTareas::Editar));

  // The shared locate action opens its dialog over the tasks.
  QString localizar;
  QTimer::singleShot(0, [&localizar] {
    if (QWidget* d = QApplication::activeModalWidget()) {
      localizar = d->windowTitle();
      d->close();
    }
  });
  ASSERT_NE(FormComun, nullptr);
  FormComun->Accion(tAccionComun::Localizar)->trigger();
  EXPECT_EQ(localizar, "Localizar un registro de tareas");

  // The planner page shows the tasks by months, reading only while shown;
  // its items open the list's menu.
  lista.MenuInfo()->actions().at(piPlanner)->trigger();
  Eventos();
  ASSERT_EQ(lista.PcInfo()->currentWidget(), lista.Planner());
  TPlannerListaTareas& planner = *lista.Planner();
  EXPECT_TRUE(planner.Fuente().Active());
  EXPECT_FALSE(planner.Planificador()->Items().empty());
  ASSERT_TRUE(planner.Planificador()->OnItemPopupPrepare);
  planner.Planificador()->OnItemPopupPrepare(0);
  EXPECT_EQ(planner.Planificador()->ItemPopupMenu.data(), lista.Popup());
  if (!captura.isEmpty()) ventana->grab().save(QString(captura).replace(".png", "-planificador.png"));
  ventana->Presentador().Cambiar_Pagina(pgPlannerMensual);
  Eventos();
  EXPECT_FALSE(planner.Fuente().Active());
  ventana->Presentador().Cambiar_Pagina(pgTareas);
  Eventos();

  avisos.respuesta = true;
  ventana->close();
  // The page and the height are kept for the next run.
  EXPECT_EQ(configuracion->Registro().Leer(cfg::TareasGuardado), 255);
  EXPECT_EQ(configuracion->Registro().Leer(cfg::TareasPaginaInfo), piPlanner);
}

// The planner pages in the running window: the task commands need the
// current task's item selected; the filter bar's team reaches both pages
// (one team shows alone) and clearing it gives them their teams back.
TEST_F(ListaTareasPrincipal, ThePlannerPagesCarryTheTaskCommandsAndFollowTheFilterBar) {
  PaginasPlanificador = [](int pagina, QWidget* padre, TFormPrincipal&) {
    return Crear_Pagina_Planificador(pagina, padre, {});
  };
  configuracion->Registro().Fijar(cfg::VentanaIni, pgPlannerDiario);
  Crear_Ventana();
  ventana->resize(1150, 760);
  ventana->Arrancar("Tareas NRV");
  Eventos();
  auto* diario = dynamic_cast<TFormPlannerTareas*>(ventana->Pagina_Planificador(pgPlannerDiario));
  auto* mensual = dynamic_cast<TFormPlannerTareas*>(ventana->Pagina_Planificador(pgPlannerMensual));
  ASSERT_NE(diario, nullptr);
  ASSERT_NE(mensual, nullptr);
  ventana->Presentador().Cambiar_Pagina(pgPlannerDiario);
  // The page shows once the program's data are open.
  for (int i = 0; i < 100 && !diario->Botonera().Mostrada(); ++i) {
    Eventos();
    QThread::msleep(20);
  }
  ASSERT_TRUE(diario->Botonera().Mostrada());
  ASSERT_GE(ListaEquiposGrupo.size(), 3u);
  EXPECT_EQ(diario->Planificador()->NumberOfResources(), 3);

  pl::TPlanner& p = *diario->Planificador();
  ASSERT_FALSE(p.Items().empty());
  p.UnselectItem();
  // A current task the page does not show: no current item.
  auto& q = *modulo->QryTareas;
  for (q.First(); !q.Eof() && p.FindItem(std::to_string(q.FieldByName("IdRegistro").AsInteger())) >= 0;) q.Next();
  if (!q.Eof()) {
    ventana->Presentador().Actualizar_Acciones();
    EXPECT_FALSE(ventana->Accion(tComando::EditarTarea)->isEnabled());
  }
  p.SelectItem(0);  // the click on an item
  EXPECT_EQ(std::to_string(modulo->QryTareas->FieldByName("IdRegistro").AsInteger()), p.Items()[0].Key);
  EXPECT_TRUE(ventana->Accion(tComando::EditarTarea)->isEnabled());
  EXPECT_TRUE(Lista().Accion(tAccionTareas::Editar)->isEnabled());

  TPresentadorFiltros& filtros = ventana->Barra_Filtros()->Presentador();
  const int32_t segundo = ListaEquiposGrupo[1];
  filtros.Elegir_Equipo(segundo);
  Eventos();
  EXPECT_EQ(diario->Planificador()->NumberOfResources(), 1);
  EXPECT_EQ(diario->Botonera().Primero(), 1);
  EXPECT_FALSE(diario->Barra()->seEquipos->isEnabled());
  EXPECT_EQ(mensual->Botonera().Primero(), 1);
  for (const auto& item : diario->Planificador()->Items()) {
    ASSERT_TRUE(modulo->QryTareas->Locate("IdRegistro", {TFieldValue(int64_t{std::stoll(item.Key)})}));
    EXPECT_EQ(modulo->QryTareas->FieldByName("pEquipo").AsInteger(), segundo);
  }
  filtros.Elegir_Equipo(std::nullopt);
  Eventos();
  EXPECT_EQ(diario->Planificador()->NumberOfResources(), 3);
  EXPECT_EQ(diario->Botonera().Primero(), 0);
  EXPECT_TRUE(diario->Barra()->seEquipos->isEnabled());
  EXPECT_EQ(mensual->Botonera().Primero(), 0);
  avisos.respuesta = true;
  ventana->close();
}

// The layout store and the filters of the running program: what the user
// left at the close is there at the next start.
TEST_F(ListaTareasPrincipal, LayoutsAndFiltersAreKeptFromOneRunToTheNext) {
  tAlmacenConfigBd almacen;
  Instalar_Almacen_Config(&almacen);
  configuracion->Registro().Fijar(cfg::ParamVentanas, true);
  ventana->Arrancar("Tareas NRV");
  Eventos();
  {
    auto& vista = *Lista().Vista();
    vista.SetColumnVisible(vista.FindColumn("sCliente"), false);
    vista.SetColumnVisible(vista.FindColumn("sNumOT"), true);
    TBarraFiltros* barra = ventana->Barra_Filtros();
    ASSERT_NE(barra, nullptr);
    tComboFiltro* prioridad = barra->Control(TPresentadorFiltros::fcPrioridad);
    prioridad->setCurrentIndex(2);
    emit prioridad->activated(2);
    Eventos();
    ASSERT_EQ(modulo->QryTareas->Filter(), "(Prioridad = 2)");
  }
  avisos.respuesta = true;
  ventana->close();
  Eventos();
  const trConfig& c = configuracion->Registro();
  EXPECT_EQ(c.Leer(cfg::FiltrosGuardados), 255);
  EXPECT_EQ(c.Leer(cfg::FiltroPrioridad), 2);
  EXPECT_EQ(c.Leer(cfg::FiltroProyecto), -1);
  {
    korvex::components::TKORVEXTable config;
    config.SetDatabaseName(carpeta.string());
    config.SetTableName("BdConfig");
    config.Open();
    int filas = 0;
    for (config.First(); !config.Eof(); config.Next()) {
      if (config.FieldByName("sForm").AsString() == "FormTareas" &&
          config.FieldByName("sComponente").AsString() == "gvTable" &&
          config.FieldByName("sNombre").AsString() == "Ultima") {
        ++filas;
      }
    }
    EXPECT_EQ(filas, 1);
  }

  // The next run.
  ventana.reset();
  modulo->Cerrar_Bases_Datos_Permanentes();
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  Crear_Ventana();
  ventana->Arrancar("Tareas NRV");
  Eventos();
  auto& vista = *Lista().Vista();
  EXPECT_FALSE(vista.Column(vista.FindColumn("sCliente")).Visible);
  EXPECT_TRUE(vista.Column(vista.FindColumn("sNumOT")).Visible);
  EXPECT_EQ(ventana->Barra_Filtros()->Control(TPresentadorFiltros::fcPrioridad)->currentIndex(), 2);
  EXPECT_EQ(modulo->QryTareas->Filter(), "(Prioridad = 2)");

  // "Inicializar configuración de tablas": a new task list at its design
  // layout, over the same tasks, still filtered by the bar; the automatic
  // rows are gone, the named ones stay.
  {
    korvex::components::TKORVEXTable config;
    config.SetDatabaseName(carpeta.string());
    config.SetTableName("BdConfig");
    config.Open();
    config.Append();
    config.FieldByName("pUsuario").SetAsInteger(0);
    config.FieldByName("sForm").SetAsString("FormTareas");
    config.FieldByName("fUsuario").SetAsBoolean(true);
    config.FieldByName("sComponente").SetAsString("gvTable");
    config.FieldByName("sNombre").SetAsString("Mía");
    config.Post();
  }
  // What the lookups and the event column show, row by row.
  auto textos = [](platform::ui::grid::TGridTableView& v) {
    QStringList filas;
    for (int fila = 0; fila < v.RecordCount(); ++fila) {
      QStringList celdas;
      for (const char* campo : {"pEvento", "sEquipo", "sCliente"}) {
        const int c = v.FindColumn(campo);
        celdas << v.CellText(c, v.Model()->index(fila, v.Column(c).ModelColumn));
      }
      filas << celdas.join("|");
    }
    return filas;
  };
  const QStringList antes = textos(*Lista().Vista());
  ASSERT_FALSE(antes.isEmpty());
  EXPECT_TRUE(std::any_of(antes.begin(), antes.end(), [](const QString& f) {
    const QStringList c = f.split('|');
    return !c[1].isEmpty() && !c[2].isEmpty();
  })) << antes.join(" / ").toStdString();
  const TFormTareas* antigua = &Lista();
  avisos.respuesta = true;
  ventana->Presentador().Fijar_Arranque_Terminado(true);
  avisos.avisos.clear();
  ventana->Accion(tComando::LimpiarBdConfig)->trigger();
  Eventos();
  // Only the question: the compaction finds every table free (the new
  // list is made after it).
  EXPECT_EQ(avisos.avisos.size(), 1u);
  for (const auto& aviso : avisos.avisos)
    EXPECT_TRUE(aviso.Mensaje.startsWith("¿Desea inicializar")) << aviso.Mensaje.toStdString();
  TFormTareas& nueva = Lista();
  EXPECT_NE(&nueva, antigua);
  EXPECT_EQ(ventana->Ventana_Tareas(), &nueva);
  EXPECT_TRUE(nueva.isVisible());
  auto& diseno = *nueva.Vista();
  EXPECT_TRUE(diseno.Column(diseno.FindColumn("sCliente")).Visible);
  EXPECT_FALSE(diseno.Column(diseno.FindColumn("sNumOT")).Visible);
  // The grid shows those columns and no others.
  int visibles = 0;
  for (int c = 0; c < diseno.ColumnCount(); ++c) visibles += diseno.Column(c).Visible ? 1 : 0;
  const QHeaderView* cabecera = diseno.Tree().header();
  int mostradas = 0;
  for (int s = 0; s < cabecera->count(); ++s) mostradas += cabecera->isSectionHidden(s) ? 0 : 1;
  EXPECT_EQ(mostradas, visibles);
  // The events read as texts, teams and clients are filled, as before.
  EXPECT_EQ(textos(diseno), antes);
  EXPECT_EQ(modulo->QryTareas->Filter(), "(Prioridad = 2)");
  EXPECT_EQ(nueva.PanelNumReg()->text().toInt(), modulo->QryTareas->RecordCount());
  {
    korvex::components::TKORVEXTable config;
    config.SetDatabaseName(carpeta.string());
    config.SetTableName("BdConfig");
    config.Open();
    std::vector<std::string> nombres;
    for (config.First(); !config.Eof(); config.Next()) {
      if (config.FieldByName("sForm").AsString() == "FormTareas") nombres.push_back(config.FieldByName("sNombre").AsString());
    }
    EXPECT_EQ(std::count(nombres.begin(), nombres.end(), "Ultima"), 0);
    EXPECT_EQ(std::count(nombres.begin(), nombres.end(), "Mía"), 1);
  }
  ventana->close();
  Instalar_Almacen_Config(nullptr);
}

}  // namespace
}  // namespace nrv::prueba
