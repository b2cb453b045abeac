// The grid settings holder: what preparing a grid does to its views, the
// sort and search lists, finding the holder by name, the data set's hooks
// (kept, called and put back) and the record counter across level changes.
#include <QApplication>
#include <QComboBox>
#include <QToolButton>
#include <gtest/gtest.h>

#include "foundation/ui/message_box.h"
#include "gridhelpers/info_cxgrid.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_card_view.h"
#include "platform/ui/grid/grid_chart_view.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_navigator.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_tree_list.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using namespace platform::dataset;
using platform::ui::grid::TGrid;
using platform::ui::grid::TGridCardView;
using platform::ui::grid::TGridTableView;
using platform::ui::grid::TGridView;

// Notice service that opens no window: it stores messages and questions in the order they arrive
// and answers a question at once with respuesta, so a test can count and read what the user would
// have been shown.
class AvisosAnotados : public tServicioAvisos {
 public:
  void Mostrar(const std::string& titulo, const std::string& texto, int tipo) override {
    mostrados.push_back({titulo, texto, tipo});
  }
  bool Preguntar(const std::string&, const std::string& texto, bool, int, int) override {
    preguntas.push_back(texto);
    return respuesta;
  }
  struct tMostrado {
    std::string titulo, texto;
    int tipo;
  };
  std::vector<tMostrado> mostrados;
  std::vector<std::string> preguntas;
  bool respuesta = true;
};

// SetUp stops short of Preparar_cxGrid, so a test can first set the captions, handlers or
// properties that preparing has to respect. The form is a QWidget member and so is built before
// SetUp runs; the application must therefore exist by the time the base classes have been built.
class InfoGrid : public ::testing::Test, public platform::ui::grid::ConAplicacion {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    datos.FieldDefs() = {{"sNombre", ftString, 30}, {"FechaIniActual", ftString, 10}, {"Descripcion", ftString, 30}};
    datos.Open();
    // The values give different orders by field: ascending by sNombre it is Este, Norte, Sur,
    // while FechaIniActual and Descripcion both give Sur, Norte, Este.
    datos.AppendRecord({std::string("Norte"), std::string("2026-01-02"), std::string("b")});
    datos.AppendRecord({std::string("Sur"), std::string("2026-01-01"), std::string("a")});
    datos.AppendRecord({std::string("Este"), std::string("2026-01-03"), std::string("c")});
    modelo.SetDataSource(&fuente);
    form.setObjectName("FormTareas");
    grid = new TGrid(&form);
    grid->setObjectName("Grid");
    tabla = new TGridTableView;
    tabla->setObjectName("VistaTabla");
    // The order of this list fixes the column numbers the tests rely on: sNombre is 0,
    // FechaIniActual 1 and Descripcion 2. The card view has no FechaIniActual column.
    for (const char* campo : {"sNombre", "FechaIniActual", "Descripcion"}) tabla->AddColumn(campo);
    fichas = new TGridCardView;
    fichas->setObjectName("VistaFichas");
    for (const char* campo : {"sNombre", "Descripcion"}) fichas->AddColumn(campo);
    // Both levels start with an empty caption, which is what makes preparing compose one from the
    // title and the kind of view.
    grid->AddLevel(tabla, "");
    grid->AddLevel(fichas, "");
    grid->SetModel(&modelo);
    grid->SetActiveLevel(0);
  }
  tParametrosGrid Parametros() {
    tParametrosGrid p;
    p.Usuario = 7;
    p.Titulo = "Tareas";
    // Each count the holder reports is appended, so a test can check the last value, the number of
    // reports, or that none came.
    p.Informar_Registros = [this](int n) { cuentas.push_back(n); };
    return p;
  }
  // Members are destroyed in reverse order, so the form and its grid go before the model, the
  // source and the data set. A holder can then still put its hooks back on a live data set.
  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  platform::ui::DataSetTableModel modelo;
  QWidget form;
  TGrid* grid = nullptr;
  TGridTableView* tabla = nullptr;
  TGridCardView* fichas = nullptr;
  std::vector<int> cuentas;
};

TEST_F(InfoGrid, PreparingGivesEveryViewTheProgramsOptionsAndCaptions) {
  // Set before preparing, to show that a caption already present is kept while the empty one of
  // level 0 is filled in.
  grid->SetLevelCaption(1, "Mis fichas");
  tInfocxGrid* info = Preparar_cxGrid(*grid, form, Parametros());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->objectName(), "InfocxGridGrid");
  EXPECT_EQ(info->DataSet(), &datos);
  EXPECT_EQ(grid->Level(0).Caption, "Tareas (tabla)");
  EXPECT_EQ(grid->Level(1).Caption, "Mis fichas");  // a caption of its own stays
  const auto& o = tabla->Options();
  EXPECT_TRUE(o.CellAutoHeight);
  EXPECT_EQ(o.CellTextMaxLineCount, 10);
  EXPECT_FALSE(o.CellEndEllipsis);
  // One failing option fails the whole chain without naming it; split the line when looking for
  // the culprit.
  EXPECT_TRUE(o.Navigator && o.Footer && o.Indicator && o.ColumnAutoWidth && o.ColumnsQuickCustomization);
  EXPECT_FALSE(o.CellSelect || o.GroupByBox);
  EXPECT_EQ(o.ColumnsQuickCustomizationMaxDropDownCount, 30);
  EXPECT_EQ(o.PreviewMaxLineCount, 10);
  // The size is asserted first because the next line reads element 0, which must not be touched in
  // an empty list.
  ASSERT_EQ(tabla->FooterSummaries().size(), 1u);
  EXPECT_EQ(tabla->FooterSummaries()[0].FieldName, "sNombre");
  EXPECT_EQ(tabla->GroupSummaries().size(), 2u);
  EXPECT_FALSE(fichas->Options().EmptyRows);
  EXPECT_EQ(tabla->Navigator().Button(platform::ui::grid::TNavigatorButton::Last).toolTip(), "Ir al último registro");

  // Without a caption a card level takes the title and the word in lower case.
  TGrid otro;
  auto* mas = new TGridCardView;
  otro.AddLevel(mas, "");
  QWidget ventana;
  Preparar_cxGrid(otro, ventana, Parametros());
  EXPECT_EQ(otro.Level(0).Caption, "Tareas (fichas)");
  // The same rule called directly: the title, a space and the word for the kind of view in
  // brackets, whatever the title is.
  EXPECT_EQ(Titulo_Nivel("Datos", *mas), "Datos (fichas)");
}

// A capital first letter in the list means ascending and a small one descending, while the name
// itself is matched without regard to case. So "descripcion" sorts the column Descripcion
// downwards, and "SNOMBRE" sorts sNombre upwards although the field's own name begins with a small
// letter.
TEST_F(InfoGrid, TheFirstLetterOfASortNameChoosesTheDirection) {
  struct Caso {
    const char* orden;
    std::vector<std::pair<const char*, Qt::SortOrder>> esperado;
  };
  const Caso casos[] = {
      {"FechaIniActual;Descripcion", {{"FechaIniActual", Qt::AscendingOrder}, {"Descripcion", Qt::AscendingOrder}}},
      {"sNombre", {{"sNombre", Qt::DescendingOrder}}},
      {" ; descripcion ;", {{"Descripcion", Qt::DescendingOrder}}},
      {"Ñandú;Sin;SNOMBRE", {{"sNombre", Qt::AscendingOrder}}},  // unknown names are skipped
  };
  for (const Caso& caso : casos) {
    tParametrosGrid p = Parametros();
    p.Campos_Orden = caso.orden;
    // The same grid is prepared again for each case, so the expected lists also prove that the
    // earlier sorting is dropped: after the first case sorts two columns, the second must leave
    // sNombre alone.
    Preparar_cxGrid(*grid, form, p);
    std::vector<int> ordenadas = tabla->SortedColumns();
    // Has to stop the test on a mismatch, since the loop below uses the same index for both lists.
    ASSERT_EQ(ordenadas.size(), caso.esperado.size()) << caso.orden;
    for (size_t i = 0; i < ordenadas.size(); ++i) {
      EXPECT_EQ(tabla->Column(ordenadas[i]).FieldName, caso.esperado[i].first) << caso.orden;
      EXPECT_EQ(tabla->Column(ordenadas[i]).SortOrder, caso.esperado[i].second) << caso.orden;
    }
  }
}

TEST_F(InfoGrid, SearchFieldsMarkTheirColumnsAndPickTheSearchColumn) {
  tParametrosGrid p = Parametros();
  // Both names differ in case from their fields, and the list names column 2 before column 0. The
  // search column still comes out as 0, so the first name in the list does not decide it.
  p.Campos_Busqueda = "descripcion;SNOMBRE";
  Preparar_cxGrid(*grid, form, p);
  EXPECT_EQ(tabla->Column(0).Tag, 1);
  EXPECT_EQ(tabla->Column(1).Tag, 0);
  EXPECT_EQ(tabla->Column(2).Tag, 1);
  EXPECT_EQ(tabla->IncSearchColumn(), 0);
  // No column of that name: no search column, and the list also sorts.
  TGrid otro;
  auto* vista = new TGridTableView;
  vista->AddColumn("Importe");
  otro.AddLevel(vista, "x");
  QWidget ventana;
  tParametrosGrid q = Parametros();
  q.Campos_Busqueda = "sNombre";
  Preparar_cxGrid(otro, ventana, q);
  // -1 means that no search column is set. The only column is Importe, so the name sNombre finds
  // nothing to mark or to sort.
  EXPECT_EQ(vista->IncSearchColumn(), -1);
  EXPECT_TRUE(vista->SortedColumns().empty());
}

// A tree list marks its search columns and sorts by the sort fields,
// keeping the sorting it had; grids and tree lists lose their border, and a
// chart's tool box shows its customise button and diagram selector.
TEST_F(InfoGrid, TreeListsTakeSearchAndSortFieldsAndChartsTheirToolBox) {
  // A second "Norte" ties with the first record on sNombre, so the order of these two can come
  // only from the second sort column.
  datos.AppendRecord({std::string("Norte"), std::string("2026-01-00"), std::string("d")});
  platform::ui::grid::TTreeList arbol(&form);
  // With an empty parent field all records hang from the root, which is why ChildKeys("") below
  // lists the four of them.
  arbol.SetKeyFields("Descripcion", "");
  arbol.SetColumns({{"sNombre", "", 80}, {"FechaIniActual", "", 80}, {"Descripcion", "", 80}});
  arbol.SetDataSource(&fuente);
  // Sorted before preparing, so that the sort field has to be added behind this column instead of
  // replacing it.
  arbol.SortBy(0, Qt::AscendingOrder);
  tParametrosGrid p = Parametros();
  p.Campos_Busqueda = "descripcion;SNOMBRE";
  p.Campos_Orden = "fechaIniActual";
  Preparar_cxTreeList(arbol, form, p);
  EXPECT_EQ(arbol.Column(0).Tag, 1);
  EXPECT_EQ(arbol.Column(1).Tag, 0);
  EXPECT_EQ(arbol.Column(2).Tag, 1);
  EXPECT_EQ(arbol.IncSearchColumn(), 0);
  using tOrden = std::vector<std::pair<int, Qt::SortOrder>>;
  EXPECT_EQ(arbol.SortColumns(), (tOrden{{0, Qt::AscendingOrder}, {1, Qt::DescendingOrder}}));
  // By name the order is Este (c), the two Norte, then Sur (a). The small "f" of fechaIniActual
  // makes the dates descend, so 2026-01-02 (b) comes before 2026-01-00 (d), giving c, b, d, a.
  EXPECT_EQ(arbol.ChildKeys(""), (std::vector<std::string>{"c", "b", "d", "a"}));
  EXPECT_EQ(arbol.frameShape(), QFrame::NoFrame);

  auto* grafico = new platform::ui::grid::TGridChartView;
  grid->AddLevel(grafico, "");
  // Read before preparing, so the missing border further down is known to be the work of
  // Preparar_cxGrid and not a default.
  EXPECT_EQ(tabla->Tree().frameShape(), QFrame::StyledPanel);
  Preparar_cxGrid(*grid, form, Parametros());
  EXPECT_EQ(tabla->Tree().frameShape(), QFrame::NoFrame);
  // The form is never shown, so isVisible would be false for each of its children; isHidden tells
  // whether the button itself was hidden.
  EXPECT_FALSE(grafico->CustomizeButton().isHidden());
  EXPECT_FALSE(grafico->DiagramSelector().isHidden());
  EXPECT_EQ(grid->Level(2).Caption, "Tareas (gráfico)");
}

TEST_F(InfoGrid, TheHolderIsFoundByNameAndKeepsTheTitle) {
  // Without a holder the three functions must cope: the title falls back to the object name,
  // setting one is ignored, and the lookup gives null.
  EXPECT_EQ(Titulo_cxGrid(grid), "Grid");  // no holder: the control's name
  Poner_Titulo_cxGrid(grid, "nada");       // and nothing happens
  EXPECT_EQ(Info_cxGrid(grid), nullptr);
  tInfocxGrid* info = Preparar_cxGrid(*grid, form, Parametros());
  EXPECT_EQ(Info_cxGrid(grid), info);
  // The holder's name is "InfocxGrid" followed by the control's object name, so changing either
  // part breaks the lookup.
  EXPECT_EQ(form.findChild<tInfocxGrid*>("InfocxGridGrid"), info);
  EXPECT_EQ(Titulo_cxGrid(grid), "Tareas");
  Poner_Titulo_cxGrid(grid, "Tareas pendientes");
  EXPECT_EQ(Titulo_cxGrid(grid), "Tareas pendientes");
  // Preparing again replaces the holder: one per control.
  Preparar_cxGrid(*grid, form, Parametros());
  // Counted without running the event loop, so the old holder has to leave the form during the
  // call itself; a deferred deletion would still be counted here.
  EXPECT_EQ(form.findChildren<tInfocxGrid*>().size(), 1);
}

TEST_F(InfoGrid, DataSetHooksCallThePreviousHandlersAndArePutBack) {
  int anteriores = 0;
  // Both hooks are set before preparing, one with a handler and one empty, because the holder has
  // to remember what it finds: the first must be chained and restored, the second must end up
  // empty again.
  datos.AfterPost = [&](TDataSet&) { ++anteriores; };
  datos.AfterRefresh = nullptr;
  {
    // The inner block bounds the window's life: leaving it destroys the grid and its holder while
    // the data set lives on.
    QWidget ventana;
    auto* g = new TGrid(&ventana);
    g->setObjectName("G");
    auto* v = new TGridTableView;
    v->AddColumn("sNombre");
    g->AddLevel(v, "x");
    g->SetModel(&modelo);
    Preparar_cxGrid(*g, ventana, Parametros());
    datos.Append();
    datos.FieldByName("sNombre").SetValue(std::string("Oeste"));
    datos.Post();
    // The earlier handler ran once although the holder has taken the hook, and the count of 4
    // below shows that the holder's own work was done as well.
    EXPECT_EQ(anteriores, 1);
    ASSERT_FALSE(cuentas.empty());
    EXPECT_EQ(cuentas.back(), 4);
    // Deletes the record just added, which is still the current one, so the count goes from 4 back
    // to 3.
    datos.Delete();
    EXPECT_EQ(cuentas.back(), 3);
  }
  // The window is gone: the data set has its own handlers again.
  const size_t antes = cuentas.size();
  datos.Append();
  datos.FieldByName("sNombre").SetValue(std::string("Centro"));
  datos.Post();
  // The second post reaches the restored handler, raising 1 to 2, while the unchanged size of
  // cuentas shows that nothing of the closed window is called any more.
  EXPECT_EQ(anteriores, 2);
  EXPECT_EQ(cuentas.size(), antes);
  EXPECT_FALSE(datos.AfterRefresh);
}

TEST_F(InfoGrid, AWindowWhoseDataSetWentFirstClosesSafely) {
  // Owned through unique_ptr so that the test can choose the order of destruction instead of
  // leaving it to the end of the scope.
  auto propios = std::make_unique<TMemoryDataSet>();
  propios->FieldDefs() = {{"sNombre", ftString, 30}};
  propios->Open();
  auto fuentePropia = std::make_unique<TDataSource>(propios.get());
  platform::ui::DataSetTableModel suyo;
  suyo.SetDataSource(fuentePropia.get());
  auto ventana = std::make_unique<QWidget>();
  auto* g = new TGrid(ventana.get());
  g->setObjectName("G");
  auto* v = new TGridTableView;
  v->AddColumn("sNombre");
  g->AddLevel(v, "x");
  g->SetModel(&suyo);
  tInfocxGrid* info = Preparar_cxGrid(*g, *ventana, Parametros());
  ASSERT_EQ(info->DataSet(), propios.get());
  // The window's own data set is destroyed before the window's children.
  propios.reset();
  // Closing the window destroys the holder, which must notice that its data set has gone and not
  // try to put the handlers back on it.
  EXPECT_NO_THROW(ventana.reset());
}

TEST_F(InfoGrid, ALevelChangeLeavesOneViewBoundAndCountsTheActiveView) {
  int desplazamientos = 0;
  datos.AfterScroll = [&](TDataSet&) { ++desplazamientos; };
  Preparar_cxGrid(*grid, form, Parametros());
  // Preparing may already have reported a count; clearing the list leaves just the reports of the
  // level change.
  cuentas.clear();
  grid->SetActiveLevel(1);
  // The model moves from the old view to the new one, so two views are not bound to the same data
  // at once.
  EXPECT_EQ(tabla->Model(), nullptr);
  EXPECT_EQ(fichas->Model(), &modelo);
  ASSERT_EQ(cuentas.size(), 1u);
  EXPECT_EQ(cuentas[0], 3);
  EXPECT_GE(desplazamientos, 1);       // called once after the change
  EXPECT_TRUE(static_cast<bool>(datos.AfterScroll));  // and put back
  // Any disabling of the controls during the change must be undone, or the views would stop
  // following the data set.
  EXPECT_FALSE(datos.ControlsDisabled());
  // A closed data set is opened by the change.
  datos.Close();
  grid->SetActiveLevel(0);
  EXPECT_TRUE(datos.Active());
}

TEST_F(InfoGrid, AGridWithoutDataHasNoDataSetHooks) {
  // The grid gets no SetModel, so there is no data set to hook, and a later level change must work
  // without one and report no count.
  TGrid sin;
  sin.setObjectName("Sin");
  auto* v = new TGridTableView;
  auto* w = new TGridTableView;
  sin.AddLevel(v, "a");
  sin.AddLevel(w, "b");
  QWidget ventana;
  tInfocxGrid* info = Preparar_cxGrid(sin, ventana, Parametros());
  EXPECT_EQ(info->DataSet(), nullptr);
  cuentas.clear();
  sin.SetActiveLevel(1);
  EXPECT_TRUE(cuentas.empty());
}

TEST_F(InfoGrid, ADoubleClickHandlerOfTheWindowStaysAndTheConflictIsNamed) {
  AvisosAnotados avisos;
  tUsarServicioAvisos usar(avisos);
  // The property tells the holder that the window handles double clicks on this view itself. It
  // must be set before preparing, because that is when the conflict is found and reported.
  tabla->setProperty(kDobleClickPropio, true);
  int dobles = 0;
  tParametrosGrid p = Parametros();
  p.Doble_Click = [&](int) { ++dobles; };
  Preparar_cxGrid(*grid, form, p);
  ASSERT_EQ(avisos.mostrados.size(), 1u);
  EXPECT_EQ(avisos.mostrados[0].titulo, "Error");
  EXPECT_EQ(avisos.mostrados[0].texto, "cxGrid.Views[Ind].OnCellDblClick asignada por código");
  // The marked view does not reach the handler passed in the parameters; the card view, prepared
  // in the same call without the mark, does.
  emit tabla->RecordDoubleClicked(0);
  EXPECT_EQ(dobles, 0);
  emit fichas->RecordDoubleClicked(1);
  EXPECT_EQ(dobles, 1);
}

TEST_F(InfoGrid, DisconnectingUnbindsEveryView) {
  // Switched on first, so that finding it off afterwards proves that Desconectar_Vistas changed
  // it. No holder is needed for this, as the grid was not prepared.
  tabla->ChangeOptions([](auto& o) { o.MultiSelect = true; });
  Desconectar_Vistas(*grid);
  EXPECT_EQ(tabla->Model(), nullptr);
  EXPECT_EQ(fichas->Model(), nullptr);
  EXPECT_FALSE(tabla->Options().MultiSelect);
}

}  // namespace
}  // namespace nrv
