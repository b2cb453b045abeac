// A flat table view over many records lays out a slice of them around the
// screen; focus, selection, keys, wheel and bar reach every record.
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_table_parts.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace platform::ui::grid {
namespace {

constexpr int kFilas = 100000;

class VistaVentana : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    for (const char* campo : {"Descripcion", "sEquipo", "Estado", "Importe"}) vista.AddColumn(campo);
    vista.SetColumnVisible(2, false);
    vista.resize(700, 400);
    vista.SetModel(&modelo);
    vista.show();
    QApplication::processEvents();
  }
  QTreeView& Arbol() { return vista.Tree(); }
  // The source row shown on top of the screen, and whether a row is on screen.
  int Arriba() { return Arbol().indexAt(QPoint(2, 2)).data(SourceRowRole).toInt(); }
  bool EnPantalla(int fila) {
    const QModelIndex actual = Arbol().currentIndex();
    if (!actual.isValid() || actual.data(SourceRowRole).toInt() != fila) return false;
    return Arbol().viewport()->rect().contains(Arbol().visualRect(actual));
  }

  ModeloGrande modelo{kFilas};
  TGridTableView vista;
};

TEST_F(VistaVentana, TheTreeHoldsASliceAndTheBarEveryRecord) {
  EXPECT_LE(Arbol().model()->rowCount(), 1024);
  QScrollBar& barra = vista.RowScrollBar();
  EXPECT_TRUE(barra.isVisible());
  EXPECT_GT(barra.maximum(), kFilas - 40);
  EXPECT_LE(barra.maximum(), kFilas);

  barra.setValue(50000);
  EXPECT_EQ(Arriba(), 50000);
  barra.setValue(barra.maximum());
  EXPECT_EQ(Arbol().indexAt(QPoint(2, Arbol().viewport()->height() - 2)).data(SourceRowRole).toInt(), kFilas - 1);

  // The wheel scrolls the whole list, not the slice.
  barra.setValue(70000);
  QWheelEvent rueda(QPointF(20, 20), Arbol().viewport()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(Arbol().viewport(), &rueda);
  EXPECT_GT(Arriba(), 70000);
  EXPECT_EQ(barra.value(), Arriba());
  EXPECT_LE(Arbol().model()->rowCount(), 1024);
}

// Each move of the focus lands on the record it names and shows it; a move
// reports its record once, and scrolling the focus away and back is no move.
TEST_F(VistaVentana, KeysAndMovesReachEveryRecordAndReportEachOnce) {
  QSignalSpy cambios(&vista, &TGridView::FocusedRecordChanged);
  struct Caso {
    const char* nombre;
    std::function<void()> mover;
    int fila;
  };
  const int pagina = vista.RowScrollBar().pageStep();
  const std::vector<Caso> casos = {
      {"ultimo", [&] { vista.MoveFocus(TGridView::TMove::Last); }, kFilas - 1},
      {"anterior", [&] { vista.MoveFocus(TGridView::TMove::Prior); }, kFilas - 2},
      {"ctrl+inicio", [&] { QTest::keyClick(&Arbol(), Qt::Key_Home, Qt::ControlModifier); }, 0},
      {"av pag", [&] { QTest::keyClick(&Arbol(), Qt::Key_PageDown); }, pagina - 1},
      {"abajo", [&] { QTest::keyClick(&Arbol(), Qt::Key_Down); }, pagina},
      {"fila lejana", [&] { vista.SetFocusedSourceRow(61234); }, 61234},
      {"re pag", [&] { QTest::keyClick(&Arbol(), Qt::Key_PageUp); }, 61234 - (pagina - 1)},
      {"ctrl+fin", [&] { QTest::keyClick(&Arbol(), Qt::Key_End, Qt::ControlModifier); }, kFilas - 1},
  };
  for (const Caso& caso : casos) {
    cambios.clear();
    caso.mover();
    QApplication::processEvents();
    EXPECT_EQ(vista.FocusedSourceRow(), caso.fila) << caso.nombre;
    EXPECT_TRUE(EnPantalla(caso.fila)) << caso.nombre;
    ASSERT_EQ(cambios.size(), 1) << caso.nombre;
    EXPECT_EQ(cambios.front().front().toInt(), caso.fila) << caso.nombre;
  }
  cambios.clear();
  vista.RowScrollBar().setValue(0);
  EXPECT_FALSE(Arbol().currentIndex().isValid());
  EXPECT_EQ(vista.FocusedSourceRow(), kFilas - 1);
  vista.RowScrollBar().setValue(vista.RowScrollBar().maximum());
  EXPECT_TRUE(EnPantalla(kFilas - 1));
  QTest::keyClick(&Arbol(), Qt::Key_Up);
  EXPECT_EQ(vista.FocusedSourceRow(), kFilas - 2);
  EXPECT_EQ(cambios.size(), 1);
}

TEST_F(VistaVentana, ASelectionOutsideTheSliceComesBackWithIt) {
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.MultiSelect = true;
    o.CellSelect = false;
  });
  auto seleccionadas = [&] {
    std::vector<int> filas;
    for (const QModelIndex& fila : Arbol().selectionModel()->selectedRows())
      filas.push_back(fila.data(SourceRowRole).toInt());
    std::sort(filas.begin(), filas.end());
    return filas;
  };
  vista.SetFocusedSourceRow(10);
  QTest::keyClick(&Arbol(), Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&Arbol(), Qt::Key_Down, Qt::ShiftModifier);
  ASSERT_EQ(seleccionadas(), std::vector<int>({10, 11, 12}));
  vista.RowScrollBar().setValue(60000);
  EXPECT_TRUE(seleccionadas().empty());
  vista.RowScrollBar().setValue(0);
  EXPECT_EQ(seleccionadas(), std::vector<int>({10, 11, 12}));
  EXPECT_EQ(vista.FocusedSourceRow(), 12);
}

// Sorting and filtering keep the focused record; grouping lays out the whole
// tree of groups, and ungrouping goes back to the slice.
TEST_F(VistaVentana, ChangesOfTheRowsKeepTheFocusAndGroupingTakesTheWholeTree) {
  vista.SetFocusedSourceRow(5000);
  const QString descripcion = Arbol().currentIndex().siblingAtColumn(0).data().toString();
  vista.SortBy(0, Qt::DescendingOrder);
  EXPECT_EQ(vista.FocusedSourceRow(), 5000);
  EXPECT_TRUE(EnPantalla(5000));
  EXPECT_EQ(Arbol().currentIndex().siblingAtColumn(0).data().toString(), descripcion);
  EXPECT_LE(Arbol().model()->rowCount(), 1024);

  // The header keeps the columns' state through each change of model.
  EXPECT_TRUE(vista.Header().isSectionHidden(vista.SectionOfColumn(2)));
  vista.GroupBy(1);
  EXPECT_TRUE(vista.Header().isSectionHidden(vista.SectionOfColumn(2)));
  EXPECT_EQ(Arbol().model(), &vista.GroupProxy());
  EXPECT_EQ(Arbol().model()->rowCount(), 10);
  EXPECT_EQ(&vista.RowScrollBar(), Arbol().verticalScrollBar());
  vista.Ungroup(1);
  EXPECT_NE(Arbol().model(), &vista.GroupProxy());
  EXPECT_LE(Arbol().model()->rowCount(), 1024);
  EXPECT_EQ(vista.RowScrollBar().maximum() + vista.RowScrollBar().pageStep(), kFilas);
  EXPECT_TRUE(vista.Header().isSectionHidden(vista.SectionOfColumn(2)));
  EXPECT_FALSE(vista.Header().isSectionHidden(vista.SectionOfColumn(3)));
}

}  // namespace
}  // namespace platform::ui::grid
