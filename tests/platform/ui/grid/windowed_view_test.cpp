// A flat table view over many records lays out a slice of them around the
// screen; focus, selection, keys, wheel and bar reach every record.
#include <QHeaderView>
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

// A query's fields beside the view's columns (a key first, notes last):
// closed it has none; opened, or read again, its records go into the
// slice past a few thousand rows, as a list built over closed tables does.
class ModeloConsulta : public QAbstractTableModel {
 public:
  void Releer(int filas) {  // -1: closed
    beginResetModel();
    filas_ = filas;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : std::max(0, filas_); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() || filas_ < 0 ? 0 : 6; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    return QString("%1/%2").arg(index.row()).arg(index.column());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != FieldNameRole)) return {};
    const char* nombres[] = {"IdRegistro", "Descripcion", "sEquipo", "Estado", "Importe", "Notas"};
    return QString(nombres[section]);
  }

 private:
  int filas_ = -1;
};

// The header shows the view's visible columns, in the view's order, and
// nothing else of the model.
void EsperarCabecera(const TGridTableView& vista, const QStringList& visibles, const char* cuando) {
  const QHeaderView& cabecera = vista.Header();
  std::vector<std::pair<int, QString>> mostradas;  // visual index, field
  for (int seccion = 0; seccion < cabecera.count(); ++seccion) {
    if (cabecera.isSectionHidden(seccion)) continue;
    const int columna = vista.ColumnOfSection(seccion);
    ASSERT_GE(columna, 0) << cuando << ": section " << seccion << " has no column";
    mostradas.push_back({cabecera.visualIndex(seccion), vista.Column(columna).FieldName});
  }
  std::sort(mostradas.begin(), mostradas.end());
  QStringList campos;
  for (const auto& mostrada : mostradas) campos << mostrada.second;
  EXPECT_EQ(campos, visibles) << cuando;
}

TEST(VistaVentanaCabecera, ReadingTheRowsAgainIntoOrOutOfTheSliceKeepsTheViewsColumns) {
  ConAplicacion aplicacion;
  ModeloConsulta modelo;
  TGridTableView vista;
  for (const char* campo : {"Importe", "Descripcion", "Estado", "sEquipo"}) vista.AddColumn(campo);
  vista.SetColumnVisible(2, false);
  vista.resize(700, 400);
  vista.SetModel(&modelo);
  vista.show();
  QApplication::processEvents();
  const QStringList visibles = {"Importe", "Descripcion", "sEquipo"};
  struct Paso {
    const char* nombre;
    int filas;
  };
  for (const Paso& paso : {Paso{"opened into the slice", 100000}, Paso{"read again, out of it", 50},
                           Paso{"closed", -1}, Paso{"read again into it", 3000}, Paso{"out of it", 2000},
                           Paso{"into it", 2001}}) {
    modelo.Releer(paso.filas);
    QApplication::processEvents();
    const int filas = std::max(0, paso.filas);
    EXPECT_EQ(vista.Tree().model()->rowCount(), filas > 2000 ? 1024 : filas) << paso.nombre;
    if (paso.filas >= 0) EsperarCabecera(vista, visibles, paso.nombre);
  }
  // Each switch of model leaves no selection model behind.
  const auto selecciones = [&] { return vista.findChildren<QItemSelectionModel*>().size(); };
  const auto antes = selecciones();
  for (int vuelta = 0; vuelta < 5; ++vuelta) {
    modelo.Releer(-1);
    modelo.Releer(100000);
  }
  EXPECT_EQ(selecciones(), antes);
}

// Moving the rows of a list that selects whole rows (bar, keys, focus,
// wheel) leaves the columns scrolled sideways where the user put them.
TEST_F(VistaVentana, ScrollingTheRowsKeepsTheColumnsWhereTheyWere) {
  vista.ChangeOptions([](TGridViewOptions& o) { o.CellSelect = false; });
  for (int c = 0; c < vista.ColumnCount(); ++c) vista.SetColumnWidth(c, 400);
  QApplication::processEvents();
  QScrollBar& lado = *Arbol().horizontalScrollBar();
  ASSERT_GT(lado.maximum(), 300);
  lado.setValue(300);
  const std::vector<std::pair<const char*, std::function<void()>>> movimientos = {
      {"bar far", [&] { vista.RowScrollBar().setValue(60000); }},
      {"bar to the end", [&] { vista.RowScrollBar().setValue(vista.RowScrollBar().maximum()); }},
      {"bar home", [&] { vista.RowScrollBar().setValue(0); }},
      {"focus far", [&] { vista.SetFocusedSourceRow(45678); }},
      {"page down", [&] { QTest::keyClick(&Arbol(), Qt::Key_PageDown); }},
      {"control+home", [&] { QTest::keyClick(&Arbol(), Qt::Key_Home, Qt::ControlModifier); }},
      {"wheel", [&] {
         QWheelEvent rueda(QPointF(20, 20), Arbol().viewport()->mapToGlobal(QPointF(20, 20)), {}, QPoint(0, -360),
                           Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(Arbol().viewport(), &rueda);
       }},
  };
  for (const auto& [nombre, mover] : movimientos) {
    const int arriba = Arriba();
    mover();
    QApplication::processEvents();
    EXPECT_NE(Arriba(), arriba) << nombre;
    EXPECT_EQ(lado.value(), 300) << nombre;
  }
}

// A selection extended with Shift runs from its anchor to the focus even
// when the anchor lies outside the slice laid out: by a click far away, by
// pages, to the end and back.
TEST_F(VistaVentana, ShiftExtendsTheSelectionFromAnAnchorOutsideTheSlice) {
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.MultiSelect = true;
    o.CellSelect = false;
  });
  const int pagina = vista.RowScrollBar().pageStep();
  // The rows of the slice selected, and those of it that should be.
  auto comprobar = [&](int desde, int hasta, const char* caso) {
    for (const int arriba : {0, desde - 5, (desde + hasta) / 2, hasta - 5, kFilas}) {
      vista.RowScrollBar().setValue(arriba);
      const QAbstractItemModel& rodaja = *Arbol().model();
      int fallos = 0;
      for (int r = 0; r < rodaja.rowCount() && fallos < 3; ++r) {
        const int fila = rodaja.index(r, 0).data(SourceRowRole).toInt();
        const bool seleccionada = Arbol().selectionModel()->isRowSelected(r, {});
        if (seleccionada != (fila >= desde && fila <= hasta)) {
          ADD_FAILURE() << caso << ": row " << fila << (seleccionada ? " selected" : " not selected");
          ++fallos;
        }
      }
    }
  };
  vista.SetFocusedSourceRow(10);
  vista.RowScrollBar().setValue(60000);
  ASSERT_EQ(Arriba(), 60000);
  const QRect fila = Arbol().visualRect(Arbol().indexAt(QPoint(2, 2)).siblingAtColumn(1));
  QTest::mouseClick(Arbol().viewport(), Qt::LeftButton, Qt::ShiftModifier, fila.center());
  EXPECT_EQ(vista.FocusedSourceRow(), 60000);
  comprobar(10, 60000, "shift+click");

  QTest::keyClick(&Arbol(), Qt::Key_PageDown, Qt::ShiftModifier);
  EXPECT_EQ(vista.FocusedSourceRow(), 60000 + pagina - 1);
  comprobar(10, 60000 + pagina - 1, "shift+page down");

  QTest::keyClick(&Arbol(), Qt::Key_End, Qt::ShiftModifier);
  QTest::keyClick(&Arbol(), Qt::Key_PageUp, Qt::ShiftModifier);
  EXPECT_EQ(vista.FocusedSourceRow(), kFilas - pagina);
  comprobar(10, kFilas - pagina, "shift+end, shift+page up");

  // A plain click starts again from the row clicked.
  vista.RowScrollBar().setValue(500);
  QTest::mouseClick(Arbol().viewport(), Qt::LeftButton, {}, fila.center());
  EXPECT_EQ(vista.FocusedSourceRow(), 500);
  comprobar(500, 500, "click");
}

}  // namespace
}  // namespace platform::ui::grid
