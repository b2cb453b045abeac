/*
 * Checks how a grid's column layout is captured in a record, written as a fixed block of bytes and
 * put back on a grid. Most tests use a small in-memory grid behind the tColumnasGrid interface,
 * and the last one repeats the trip with real QTableView headers. The record keeps two layouts,
 * the saved one and the design one, each with its own valid flag. Entries are stored by position,
 * while the identity tells which column stood there, so restoring can undo a changed order.
 */
#include "foundation/ui/grid_columns.h"

#include <array>
#include <vector>

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include "foundation/ui/screen_utils.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// Columns by position: identity, width, visibility.
class tGridFalso : public tColumnasGrid {
 public:
  struct Columna {
    int id, ancho;
    bool visible;
  };
  explicit tGridFalso(std::vector<Columna> c) : columnas(std::move(c)) {}
  int Numero() const override { return static_cast<int>(columnas.size()); }
  int Ancho(int p) const override { return columnas[p].ancho; }
  bool Visible(int p) const override { return columnas[p].visible; }
  int Identidad(int p) const override { return columnas[p].id; }
  // Looks the column up by identity and places it at a position counted after its removal: moving
  // 2 to 0 in 0, 1, 2 gives 2, 0, 1. An unknown identity changes nothing.
  void Mover(int id, int posicion) override {
    for (size_t i = 0; i < columnas.size(); ++i) {
      if (columnas[i].id == id) {
        // Copied first, because erase() destroys or overwrites the element.
        const Columna c = columnas[i];
        columnas.erase(columnas.begin() + static_cast<long>(i));
        columnas.insert(columnas.begin() + posicion, c);
        return;
      }
    }
  }
  void Fijar_Ancho(int p, int a) override { columnas[p].ancho = a; }
  void Fijar_Visible(int p, bool v) override { columnas[p].visible = v; }
  std::vector<Columna> columnas;
};

TEST(ColumnasGrid, RecordIs484BytesAtFixedOffsets) {
  trColumnasGrid r;
  r.Valido = true;
  // The two bytes differ, so the checks below prove that the low byte, 0x02, comes first.
  r.Numero = 0x0102;  // only the layout is checked here
  r.Anchos[0] = -1;
  r.Anchos[39] = 0x1234;
  r.Visible[1] = 1;
  r.Identidad[2] = 7;
  r.Diseno_Valido = true;
  r.Anchos_Diseno[0] = 100;
  r.Visible_Diseno[39] = 1;
  std::array<uint8_t, kTamanioColumnasGrid> b;
  // A non-zero filling shows that the writer itself clears the unused tail, bytes 284 to 483.
  b.fill(0xAA);
  Escribir_Columnas_Grid(r, b);

  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0x02);
  EXPECT_EQ(b[2], 0x01);
  EXPECT_EQ(b[3], 0xFF);
  EXPECT_EQ(b[4], 0xFF);
  // Width i starts at 3 + 2 * i, so width 39 takes bytes 81 and 82 and the visibility flags begin
  // at 83. In the same way forty design widths from 164 end at 243, just before their flags.
  EXPECT_EQ(b[3 + 78], 0x34);
  EXPECT_EQ(b[3 + 79], 0x12);
  EXPECT_EQ(b[83 + 1], 1);
  EXPECT_EQ(b[123 + 2], 7);
  EXPECT_EQ(b[163], 1);
  EXPECT_EQ(b[164], 100);
  EXPECT_EQ(b[165], 0);
  EXPECT_EQ(b[244 + 39], 1);
  for (size_t i = 284; i < kTamanioColumnasGrid; ++i) ASSERT_EQ(b[i], 0) << i;

  // Reading rejects a count above 40, so the 258 used for the layout check could not make the
  // round trip.
  r.Numero = 3;
  Escribir_Columnas_Grid(r, b);
  EXPECT_EQ(Leer_Columnas_Grid(b), r);
}

TEST(ColumnasGrid, StoredCountBeyondFortyIsNotValid) {
  std::array<uint8_t, kTamanioColumnasGrid> b{};
  b[0] = 1;
  b[1] = 41;
  // The design flag is set in the bytes as well, yet a bad count invalidates both layouts.
  b[163] = 1;
  const trColumnasGrid r = Leer_Columnas_Grid(b);
  EXPECT_FALSE(r.Valido);
  EXPECT_FALSE(r.Diseno_Valido);
}

TEST(ColumnasGrid, GridOfMoreThanFortyColumnsIsNotSaved) {
  std::vector<tGridFalso::Columna> muchas;
  for (int i = 0; i < 41; ++i) muchas.push_back({i, 50, true});
  tGridFalso grid(muchas);
  trColumnasGrid r;
  EXPECT_FALSE(Guardar_Columnas(grid, r));
  EXPECT_FALSE(Tomar_Diseno_Columnas(grid, r));
  // A refused grid leaves the record as it was, here with its default values.
  EXPECT_EQ(r, trColumnasGrid{});
}

TEST(ColumnasGrid, SaveAndRestoreOrderWidthsAndVisibility) {
  tGridFalso guardado({{2, 80, true}, {0, -1, false}, {1, 120, true}});
  trColumnasGrid r;
  ASSERT_TRUE(Guardar_Columnas(guardado, r));
  // Position 1 holds column 0, whose width of -1 is replaced by the default width on saving.
  EXPECT_EQ(r.Anchos[1], Ancho_Columna_Defecto);

  tGridFalso grid({{0, 10, true}, {1, 10, true}, {2, 10, true}});
  Restaurar_Columnas(r, grid);
  ASSERT_EQ(grid.columnas.size(), 3u);
  EXPECT_EQ(grid.columnas[0].id, 2);
  EXPECT_EQ(grid.columnas[0].ancho, 80);
  EXPECT_EQ(grid.columnas[1].id, 0);
  EXPECT_FALSE(grid.columnas[1].visible);
  EXPECT_EQ(grid.columnas[2].ancho, 120);

  // A grid whose number of columns changed keeps its own layout.
  tGridFalso otro({{0, 10, true}, {1, 10, true}});
  Restaurar_Columnas(r, otro);
  EXPECT_EQ(otro.columnas[0].ancho, 10);
}

TEST(ColumnasGrid, DesignLayoutIsTakenOnceAndRestoredByIdentity) {
  tGridFalso grid({{0, 60, true}, {1, 70, false}});
  trColumnasGrid r;
  // No Guardar_Columnas call comes first, so the count is set by hand to match the two columns.
  r.Numero = 2;
  ASSERT_TRUE(Tomar_Diseno_Columnas(grid, r));
  EXPECT_EQ(r.Anchos_Diseno[0], 60);
  EXPECT_EQ(r.Anchos_Diseno[1], Ancho_Columna_Defecto);  // hidden column
  // Order, widths and visibility all change, so a second capture would show up as a width of 5
  // instead of 60.
  grid.columnas = {{1, 5, true}, {0, 5, false}};
  ASSERT_TRUE(Tomar_Diseno_Columnas(grid, r));           // already valid: unchanged
  EXPECT_EQ(r.Anchos_Diseno[0], 60);

  Restaurar_Diseno_Columnas(r, grid);
  EXPECT_EQ(grid.columnas[0].id, 0);
  EXPECT_EQ(grid.columnas[0].ancho, 60);
  EXPECT_TRUE(grid.columnas[0].visible);
  EXPECT_FALSE(grid.columnas[1].visible);
}

TEST(ColumnasGrid, TableViewKeepsItsLayoutThroughTheRecord) {
  testing_support::AplicacionQt();
  QStandardItemModel modelo(2, 3);
  QTableView tabla;
  tabla.setModel(&modelo);
  QHeaderView* h = tabla.horizontalHeader();
  h->resizeSection(0, 40);
  h->resizeSection(1, 50);
  h->resizeSection(2, 60);
  h->moveSection(2, 0);  // visual order: 2, 0, 1
  h->hideSection(1);
  trColumnasGrid r;
  Guardar_Columnas_DbGrid(&tabla, r);
  EXPECT_EQ(r.Identidad[0], 2);
  // The record goes by visual position: with the order 2, 0, 1, position 2 is logical column 1,
  // which is 50 wide.
  EXPECT_EQ(r.Anchos[2], 50);  // a hidden column's width is read too
  EXPECT_EQ(r.Visible[2], 0);

  QTableView otra;
  otra.setModel(&modelo);
  Restaurar_Columnas_DbGrid(r, &otra);
  QHeaderView* o = otra.horizontalHeader();
  // logicalIndex() takes a visual position, but sectionSize() and isSectionHidden() take the
  // logical column.
  EXPECT_EQ(o->logicalIndex(0), 2);
  EXPECT_EQ(o->sectionSize(2), 60);
  EXPECT_TRUE(o->isSectionHidden(1));
}

}  // namespace
}  // namespace nrv
