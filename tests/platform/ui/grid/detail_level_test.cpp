// Detail levels: a master record expands into clones of the sub-levels'
// pattern views over the detail rows linked to it.
#include <QCoreApplication>
#include <QStandardItemModel>
#include <QTabBar>
#include <gtest/gtest.h>

#include "platform/ui/grid/grid_card_view.h"
#include "platform/ui/grid/grid_chart_view.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_export.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"

namespace platform::ui::grid {
namespace {

// Delivers the pending deleteLater requests of every object at once. The tests run no event loop
// that would do it, and processEvents alone leaves such deletions waiting.
void Borrados() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Two models joined by sEquipo: three teams as masters, seven tasks as details. Este has no task,
// so it stands for the empty detail.
class NivelDetalle : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    LlenarTareas(tareas);  // sEquipo: Norte 4, Sur 3
    equipos.setColumnCount(2);
    const char* campos[] = {"sEquipo", "Responsable"};
    for (int c = 0; c < 2; ++c) {
      // Columns are asked for by field name, so each header item carries that name under
      // FieldNameRole besides its text.
      auto* cabecera = new QStandardItem(campos[c]);
      cabecera->setData(campos[c], FieldNameRole);
      equipos.setHorizontalHeaderItem(c, cabecera);
    }
    for (auto [equipo, responsable] : {std::pair{"Norte", "Ana"}, {"Sur", "Luis"}, {"Este", "Marta"}})
      equipos.appendRow({new QStandardItem(equipo), new QStandardItem(responsable)});
    maestro = new TGridTableView;
    maestro->AddColumn("sEquipo", "Equipo");
    maestro->AddColumn("Responsable");
    patron = new TGridTableView;
    patron->AddColumn("Descripcion", "Descripción");
    patron->AddColumn("Estado");
    patron->AddColumn("Importe");
    rejilla.AddLevel(maestro, "Equipos (tabla)");
    // The sub-level hangs from level 0 and reads its own model; both key lists name sEquipo, so a
    // team's tasks are those with an equal value there.
    detalle = rejilla.AddSubLevel(0, patron, "Tareas (tabla)", &tareas, "sEquipo", "sEquipo");
    rejilla.SetModel(&equipos);
    rejilla.resize(700, 520);
    rejilla.show();
    // Lets the shown grid lay itself out before a test measures rows with visualRect.
    QApplication::processEvents();
  }
  // Takes a row in the order shown, not a source row: after a sort the same number can mean
  // another team.
  QModelIndex FilaMaestra(int fila) { return maestro->GroupProxy().index(fila, 0); }
  // DetailWidget gives the container under a master row, so the clone is found as the one of this
  // sub-level's Clones lying inside it. Returns nullptr for a closed master, and for a container
  // that holds no clone of this sub-level.
  TGridView* Clon(int filaMaestra) {
    QWidget* widget = maestro->DetailWidget(filaMaestra);
    if (!widget) return nullptr;
    for (TGridView* clon : rejilla.Level(detalle).Clones)
      if (widget->isAncestorOf(clon)) return clon;
    return nullptr;
  }

  // Declared before rejilla, so the grid is destroyed first and the models outlive the views
  // reading them.
  QStandardItemModel tareas, equipos;
  TGrid rejilla;
  TGridTableView* maestro;
  TGridTableView* patron;
  // Starts at -1, the value AddSubLevel also returns for a refused level.
  int detalle = -1;
};

TEST_F(NivelDetalle, AnExpandedMasterShowsItsDetailRowsOnly) {
  ASSERT_EQ(detalle, 1);
  EXPECT_FALSE(rejilla.Tabs().isVisible());  // detail levels are no tabs
  // Asking for a detail level as the active one changes nothing: level 0 stays active.
  rejilla.SetActiveLevel(detalle);
  EXPECT_EQ(rejilla.ActiveLevelIndex(), 0);
  EXPECT_TRUE(patron->IsPattern());
  struct Caso {
    int fila;
    const char* equipo;
    int tareas;
  };
  // Este checks that a master without details still expands, into a clone of 0 records.
  for (const Caso& caso : {Caso{0, "Norte", 4}, Caso{1, "Sur", 3}, Caso{2, "Este", 0}}) {
    SCOPED_TRACE(caso.equipo);
    EXPECT_TRUE(maestro->GroupProxy().hasChildren(FilaMaestra(caso.fila)));
    // The clone is made by the expansion; before it there is no widget.
    EXPECT_EQ(maestro->DetailWidget(caso.fila), nullptr);
    maestro->Tree().expand(FilaMaestra(caso.fila));
    TGridView* clon = Clon(caso.fila);
    ASSERT_NE(clon, nullptr);
    EXPECT_TRUE(clon->IsDetailClone());
    EXPECT_EQ(clon->PatternView(), patron);
    EXPECT_EQ(clon->MasterKeyValues(), QVariantList{caso.equipo});
    EXPECT_EQ(clon->RecordCount(), caso.tareas);
    EXPECT_EQ(clon->ColumnCount(), 3);
    for (int r = 0; r < clon->RecordCount(); ++r) {
      // Column 2 here is the task model's sEquipo, not the view's third column, which is Importe:
      // the clone's Model() keeps the source's columns and only narrows the rows.
      QModelIndex celda = clon->Model()->index(r, 2);
      EXPECT_EQ(celda.data().toString(), caso.equipo);
    }
    // The row under the master takes the detail's height.
    QModelIndex fila = maestro->GroupProxy().index(0, 0, FilaMaestra(caso.fila));
    // The detail is a child row of the master, at position 0, told from record rows by its
    // RowKindRole.
    EXPECT_EQ(fila.data(RowKindRole).toInt(), int(TRowKind::Detail));
    EXPECT_GE(maestro->Tree().visualRect(fila).height(), maestro->DetailWidget(caso.fila)->height());
  }
  EXPECT_EQ(rejilla.Level(detalle).Clones.size(), 3u);
  Captura(rejilla, "nivel_detalle");
  // Collapsing frees the clone; the others stay.
  maestro->Tree().collapse(FilaMaestra(0));
  // The count below needs the collapsed detail really gone, so its deletion is delivered first.
  Borrados();
  EXPECT_EQ(maestro->DetailWidget(0), nullptr);
  EXPECT_EQ(rejilla.Level(detalle).Clones.size(), 2u);
  // A sort of the master keeps each detail with its record.
  maestro->SortBy(1, Qt::DescendingOrder);  // Marta, Luis, Ana
  // The order is now Este, Sur, Norte. Norte was collapsed above, so only rows 0 and 1 still have
  // a clone.
  ASSERT_NE(Clon(1), nullptr);
  EXPECT_EQ(Clon(1)->MasterKeyValues(), QVariantList{"Sur"});
  // Printing and export show the master rows closed.
  EXPECT_EQ(CollectExport(*maestro).Rows.size(), 3u);
}

TEST_F(NivelDetalle, SortingAClonesSortsThePatternAndTheOtherClones) {
  maestro->Tree().expand(FilaMaestra(0));
  maestro->Tree().expand(FilaMaestra(1));
  TGridView* norte = Clon(0);
  TGridView* sur = Clon(1);
  ASSERT_TRUE(norte && sur);
  // The sort is asked of one clone; it must go up to the pattern and from there to Sur's clone,
  // which nobody touched. Column 2 is Importe.
  norte->SortBy(2, Qt::DescendingOrder);
  ASSERT_EQ(patron->SortedColumns(), std::vector<int>{2});
  EXPECT_EQ(patron->Column(2).SortOrder, Qt::DescendingOrder);
  ASSERT_EQ(sur->SortedColumns(), std::vector<int>{2});
  // Nómina marzo holds 300, the largest amount among Sur's tasks, so it leads the descending
  // order.
  EXPECT_EQ(sur->GroupProxy().index(0, 0).data().toString(), QString::fromUtf8("Nómina marzo"));
  // The pattern's order reaches clones made later.
  maestro->Tree().collapse(FilaMaestra(0));
  maestro->Tree().expand(FilaMaestra(0));
  ASSERT_NE(Clon(0), nullptr);
  EXPECT_EQ(Clon(0)->GroupProxy().index(0, 0).data().toString(), "Revisar caldera");
}

TEST_F(NivelDetalle, SubLevelVisibleTravelsWithTheLayout) {
  const QString texto = patron->LayoutText();
  // The match spans two lines, so it also fixes the place of SubLevelVisible right after
  // HeaderAutoHeight.
  EXPECT_TRUE(texto.contains("HeaderAutoHeight=0\nSubLevelVisible=1\n"));
  // The key is written for sub-levels only; the master's layout has none.
  EXPECT_FALSE(maestro->LayoutText().contains("SubLevelVisible"));
  QString oculto = texto;
  oculto.replace("SubLevelVisible=1", "SubLevelVisible=0");
  ASSERT_TRUE(patron->ApplyLayoutText(oculto));
  EXPECT_FALSE(rejilla.Level(detalle).Visible);
  // Reading the changed text and writing it again gives the same text, so only the visibility
  // moved.
  EXPECT_EQ(patron->LayoutText(), oculto);
  // Without a visible sub-level the master records do not expand.
  EXPECT_FALSE(maestro->GroupProxy().hasChildren(FilaMaestra(0)));
  ASSERT_TRUE(patron->ApplyLayoutText(texto));
  EXPECT_TRUE(maestro->GroupProxy().hasChildren(FilaMaestra(0)));
}

TEST_F(NivelDetalle, TwoSubLevelsShowAsTabsAndBadLevelsAreRefused) {
  auto* fichas = new TGridCardView;
  fichas->AddColumn("Descripcion");
  fichas->AddColumn("Fecha");
  // Both sub-levels read the same tasks by the same key; they differ only in the kind of view.
  int segundo = rejilla.AddSubLevel(0, fichas, "Tareas (fichas)", &tareas, "sEquipo", "sEquipo");
  ASSERT_EQ(segundo, 2);
  maestro->Tree().expand(FilaMaestra(1));
  QWidget* widget = maestro->DetailWidget(1);
  ASSERT_NE(widget, nullptr);
  QTabBar* pestanas = widget->findChild<QTabBar*>();
  ASSERT_NE(pestanas, nullptr);
  EXPECT_EQ(pestanas->count(), 2);
  EXPECT_TRUE(pestanas->isVisible());
  // Expanding one master makes one clone in each sub-level, here the cards of Sur's three tasks.
  ASSERT_EQ(rejilla.Level(segundo).Clones.size(), 1u);
  EXPECT_EQ(rejilla.Level(segundo).Clones[0]->RecordCount(), 3);
  Captura(rejilla, "nivel_detalle_pestanas");

  auto* grafico = new TGridChartView;
  // A chart cannot be a detail level. The refusal is -1 and the view stays with the caller, who
  // deletes it.
  EXPECT_EQ(rejilla.AddSubLevel(0, grafico, "Gráfico", &tareas, "sEquipo", "sEquipo"), -1);
  delete grafico;
  auto* otra = new TGridTableView;
  // Two key fields against one cannot be paired, so the level is refused and the view again stays
  // here.
  EXPECT_EQ(rejilla.AddSubLevel(0, otra, "Claves", &tareas, "sEquipo;Responsable", "sEquipo"), -1);
  delete otra;
}

}  // namespace
}  // namespace platform::ui::grid
