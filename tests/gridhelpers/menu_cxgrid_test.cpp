// The grid's configuration menu: routing of right clicks, the column item's
// caption, enabling by view kind, grouping and ungrouping, export enabled
// only with records (and written byte for byte), and the layout items
// hidden in the layout chooser.
#include <QFile>
#include <QMenu>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

#include "foundation/ui/message_box.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/menu_cxgrid.h"
#include "platform/ui/grid/grid_card_view.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using platform::ui::grid::TGrid;
using platform::ui::grid::TGridCardView;
using platform::ui::grid::TGridTableView;
using platform::ui::grid::TGridView;
using platform::ui::grid::THit;
using platform::ui::grid::THitKind;

// Builds a form whose grid shows a two-row model through a table level and a card level, attaches
// the configuration menu with Preparar_cxGrid and gets it back with Menu_cxGrid. The tests drive
// that menu without opening it: Enrutar returns the menu chosen for a hit, Actualizar sets the
// state of the items for a column, and triggered items are checked by their effect on the view.
// Column items act on the column last given to Enrutar or Actualizar, so that call must come
// before the trigger.
class MenuGrid : public ::testing::Test, public platform::ui::grid::ConAplicacion {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    modelo.setColumnCount(3);
    modelo.setHorizontalHeaderLabels({"sNombre", "sEquipo", "mNotas"});
    // The quotes in this row and the accented letter in the next matter to the export test, where
    // the former must be doubled and the latter written as a single byte.
    modelo.appendRow({new QStandardItem("Revisar \"caldera\""), new QStandardItem("Norte"), new QStandardItem("a")});
    modelo.appendRow({new QStandardItem("Nómina"), new QStandardItem("Sur"), new QStandardItem("b")});
    form.setObjectName("FormTareas");
    grid = new TGrid(&form);
    grid->setObjectName("Grid");
    tabla = new TGridTableView;
    tabla->AddColumn("sNombre", "Nombre");
    tabla->AddColumn("sEquipo", "Equipo");
    tabla->AddColumn("mNotas", "Notas");
    fichas = new TGridCardView;
    fichas->AddColumn("sNombre");
    grid->AddLevel(tabla, "Tabla");
    grid->AddLevel(fichas, "Fichas");
    grid->SetModel(&modelo);
    grid->SetActiveLevel(0);
    boton = new QToolButton(&form);
    registros = new QMenu(&form);
    tParametrosGrid p;
    p.Titulo = "Tareas";
    p.Boton_Menu = boton;
    p.Menu_Registros = registros;
    p.Campo_Notas = "mNotas";
    Preparar_cxGrid(*grid, form, p);
    menu = Menu_cxGrid(grid);
  }
  // ASSERT_NE only compiles in functions that return void, so a missing item is reported by name
  // with EXPECT_NE and the null pointer still goes back to the caller.
  QAction* Op(const char* nombre) {
    QAction* opcion = menu->Opcion(nombre);
    EXPECT_NE(opcion, nullptr) << nombre;
    return opcion;
  }
  // Column -1 means that the hit is on no column.
  THit Golpe(THitKind tipo, int columna = -1) {
    THit hit;
    hit.Kind = tipo;
    hit.Column = columna;
    return hit;
  }
  // Members are destroyed in reverse order, so the form and its child widgets go before the model.
  QStandardItemModel modelo;
  QWidget form;
  TGrid* grid = nullptr;
  TGridTableView* tabla = nullptr;
  TGridCardView* fichas = nullptr;
  QToolButton* boton = nullptr;
  QMenu* registros = nullptr;
  tMenucxGrid* menu = nullptr;
};

TEST_F(MenuGrid, RightClicksOpenTheRightMenu) {
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(boton->menu(), menu->MenucxGrid());
  EXPECT_EQ(boton->toolTip(), "Menú de configuración de la tabla");
  for (THitKind tipo : {THitKind::None, THitKind::Record, THitKind::Cell, THitKind::Preview}) {
    EXPECT_EQ(menu->Enrutar(*tabla, Golpe(tipo, 1), {}, false), registros);
  }
  for (THitKind tipo : {THitKind::ColumnHeader, THitKind::GroupByBox, THitKind::Footer, THitKind::Indicator,
                        THitKind::FilterBox, THitKind::BandHeader}) {
    EXPECT_EQ(menu->Enrutar(*tabla, Golpe(tipo), {}, false), menu->MenucxGrid());
  }
  menu->Enrutar(*tabla, Golpe(THitKind::ColumnHeader, 1), {}, false);
  EXPECT_TRUE(Op("OpcColumna")->isVisible());
  // The text uses the column's caption, Equipo, and not its field name, sEquipo.
  EXPECT_EQ(Op("OpcColumna")->text(), "Columna: Equipo");
  menu->Enrutar(*tabla, Golpe(THitKind::GroupByBox), {}, false);
  EXPECT_FALSE(Op("OpcColumna")->isVisible());
  // Without a record menu a click on a record opens nothing.
  menu->Menu_Registros = nullptr;
  // Menu_Registros is read when routing, so clearing it takes effect at once, and the
  // configuration menu does not step in for it.
  EXPECT_EQ(menu->Enrutar(*tabla, Golpe(THitKind::Cell), {}, false), nullptr);
}

TEST_F(MenuGrid, ItemsFollowTheKindOfTheActiveView) {
  menu->Actualizar(0);
  EXPECT_TRUE(Op("OpcLineas")->isEnabled());
  EXPECT_TRUE(Op("OpcPie")->isEnabled());
  EXPECT_TRUE(Op("OpcPie")->isChecked());
  EXPECT_FALSE(Op("OpcOcultarVacios")->isEnabled());
  EXPECT_TRUE(Op("OpcAlturaCabecera")->isEnabled());
  EXPECT_TRUE(Op("OpcCampoNotas")->isEnabled());
  EXPECT_TRUE(Op("OpcLineas0")->isChecked());  // both
  EXPECT_FALSE(Op("OpcModo")->isVisible());
  grid->SetActiveLevel(1);
  menu->Actualizar(0);
  // These items apply to tables only. Being disabled is not enough: OpcPie was checked for the
  // table and must lose its mark here.
  for (const char* nombre : {"OpcLineas", "OpcPie", "OpcCabecera", "OpcIndicador", "OpcOcultarAgrupados", "OpcPieGrupos",
                             "OpcAnchuraAuto", "OpcAjustarColumna", "OpcGruposExpandidos", "OpcIgnorarVacios",
                             "OpcAlturaCabecera", "OpcCampoNotas"}) {
    EXPECT_FALSE(Op(nombre)->isEnabled()) << nombre;
    EXPECT_FALSE(Op(nombre)->isChecked()) << nombre;
  }
  EXPECT_TRUE(Op("OpcOcultarVacios")->isEnabled());
  EXPECT_TRUE(Op("OpcNavegador")->isEnabled());
}

TEST_F(MenuGrid, GroupingAppendsTheColumnAndUngroupingShowsItAgain) {
  // Column 1 is grouped first so that the later result {1, 0} tells appending from replacing,
  // which would give {0}, and from inserting in front, which would give {0, 1}.
  tabla->GroupBy(1);
  tabla->ChangeOptions([](auto& o) { o.ColumnHidingOnGrouping = true; });
  menu->Enrutar(*tabla, Golpe(THitKind::ColumnHeader, 0), {}, false);
  EXPECT_TRUE(Op("OpcAgrupar")->isEnabled());
  EXPECT_FALSE(Op("OpcDesagrupar")->isEnabled());
  EXPECT_TRUE(Op("OpcExpandir")->isEnabled());
  Op("OpcAgrupar")->trigger();
  EXPECT_EQ(tabla->GroupedColumns(), std::vector<int>({1, 0}));
  EXPECT_FALSE(tabla->Column(0).Visible);
  EXPECT_TRUE(tabla->Options().GroupByBox);
  // The states are computed again after the change: column 0 is now grouped and hidden, so neither
  // grouping nor hiding it is offered.
  menu->Actualizar(0);
  EXPECT_FALSE(Op("OpcAgrupar")->isEnabled());
  EXPECT_FALSE(Op("OpcOcultarColumna")->isEnabled());
  Op("OpcDesagrupar")->trigger();
  EXPECT_EQ(tabla->GroupedColumns(), std::vector<int>({1}));
  EXPECT_TRUE(tabla->Column(0).Visible);
  // Sorting and aligning the column under the mouse.
  menu->Actualizar(2);
  Op("OpcOrdenDesc")->trigger();
  EXPECT_EQ(tabla->Column(2).SortOrder, Qt::DescendingOrder);
  Op("OpcAlinear1")->trigger();
  // Alignment is a set of flags, so only the right-hand bit is tested; the footer has to follow
  // the cells.
  EXPECT_TRUE(tabla->Column(2).Alignment & Qt::AlignRight);
  EXPECT_TRUE(tabla->Column(2).FooterAlignment & Qt::AlignRight);
  Op("OpcEliminarOrden")->trigger();
  EXPECT_LT(tabla->Column(2).SortIndex, 0);
  EXPECT_EQ(tabla->GroupedColumns(), std::vector<int>({1}));  // grouping stays
}

TEST_F(MenuGrid, OptionItemsChangeTheView) {
  Op("OpcLineas3")->trigger();
  EXPECT_EQ(tabla->Options().GridLines, 3);
  // The digit in an item's name is the position of the choice, not always the value it sets: 4
  // gives 15 lines here and OpcCampoNotas2 gives 5, while OpcLineas3 does store 3.
  Op("OpcAlturaFilas4")->trigger();
  EXPECT_TRUE(tabla->Options().CellAutoHeight);
  EXPECT_EQ(tabla->Options().CellTextMaxLineCount, 15);
  Op("OpcAlturaFilas0")->trigger();
  EXPECT_FALSE(tabla->Options().CellAutoHeight);
  Op("OpcCampoNotas2")->trigger();
  EXPECT_TRUE(tabla->Options().PreviewVisible);
  EXPECT_EQ(tabla->Options().PreviewField, "mNotas");
  EXPECT_EQ(tabla->Options().PreviewMaxLineCount, 5);
  Op("OpcCampoNotas0")->trigger();
  EXPECT_FALSE(tabla->Options().PreviewVisible);
  // The value is read beforehand so that the toggle is checked whatever the default is; quick
  // customization takes the same new value as the indicator.
  const bool indicador = tabla->Options().Indicator;
  Op("OpcIndicador")->trigger();
  EXPECT_EQ(tabla->Options().Indicator, !indicador);
  EXPECT_EQ(tabla->Options().ColumnsQuickCustomization, !indicador);
  Op("OpcPieGrupos2")->trigger();
  EXPECT_EQ(tabla->Options().GroupFooters, 2);
  Op("OpcBarraFiltros0")->trigger();
  EXPECT_EQ(tabla->Options().FilterBox, 0);
}

TEST_F(MenuGrid, ExportIsEnabledOnlyWithRecordsAndWritesTheGrid) {
  menu->Actualizar(-1);
  EXPECT_TRUE(Op("OpcExportar")->isEnabled());
  QTemporaryDir carpeta;
  QStringList abiertos;
  // These replacements stand in for the file dialog, the opening of the result and the wait, so
  // the export runs unattended. The chosen path has no extension; the export adds .txt.
  menu->Servicios_Exportar.Elegir_Fichero = [&](const tDialogoExportacion&) { return carpeta.filePath("lista"); };
  menu->Servicios_Exportar.Abrir = [&](const QString& f) { abiertos << f; };
  menu->Servicios_Exportar.Esperar = [](int) {};
  Op("OpcExportar0")->trigger();
  ASSERT_EQ(abiertos, QStringList({carpeta.filePath("lista.txt")}));
  QFile fichero(abiertos[0]);
  ASSERT_TRUE(fichero.open(QIODevice::ReadOnly));
  // The header holds captions, each value is quoted, fields are split by semicolons and lines end
  // in CR LF. Quotes inside a value are doubled, so Revisar "caldera" gains two quotes, and the
  // accented o is the single byte F3 rather than its two UTF-8 bytes.
  const QByteArray esperado =
      "\"Nombre\";\"Equipo\";\"Notas\"\r\n"
      "\"Revisar \"\"caldera\"\"\";\"Norte\";\"a\"\r\n"
      "\"N\xf3mina\";\"Sur\";\"b\"\r\n";
  // Only the start of the file is compared, so text after the last record would not fail the test.
  EXPECT_EQ(fichero.readAll().left(esperado.size()), esperado);
  modelo.removeRows(0, modelo.rowCount());
  menu->Actualizar(-1);
  EXPECT_FALSE(Op("OpcExportar")->isEnabled());
}

TEST_F(MenuGrid, TheLayoutChooserHidesItsOwnLayoutItems) {
  menu->Actualizar(-1);
  EXPECT_TRUE(Op("OpcGuardarConfig")->isVisible());
  QWidget elegidor;
  elegidor.setObjectName("FormConfig");
  // This second grid has its own form and names, empty parameters and no model, so its menu is
  // independent of the fixture's.
  auto* suyo = new TGrid(&elegidor);
  suyo->setObjectName("GridConfig");
  suyo->AddLevel(new TGridTableView, "Configuraciones");
  Preparar_cxGrid(*suyo, elegidor, {});
  tMenucxGrid* otro = Menu_cxGrid(suyo);
  ASSERT_NE(otro, nullptr);
  otro->Actualizar(-1);
  EXPECT_FALSE(otro->Opcion("OpcGuardarConfig")->isVisible());
  EXPECT_FALSE(otro->Opcion("OpcRestaurarConfig")->isVisible());
  EXPECT_TRUE(otro->Opcion("OpcRestaurarDefecto")->isVisible());
  EXPECT_FALSE(otro->Opcion("OpcExportar")->isEnabled());  // no records
}

}  // namespace
}  // namespace nrv
