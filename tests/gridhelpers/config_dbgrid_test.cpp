// The column visibility dialog: "&Aceptar" only after a change and with a
// ticked column, a first shown column 100 pixels wide, cancel changes
// nothing; and the dialog on a real table view.
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>

#include "foundation/ui/grid_columns.h"
#include "gridhelpers/config_dbgrid.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

// Columns held in a vector, so the visibility rules can be tested without a table view. The
// vector's order is the column order; Mover does nothing, which is why the position can serve as
// the identity. A width of -1 stands for one never set.
class ColumnasFalsas : public tColumnasGrid {
 public:
  struct tColumna {
    int ancho;
    bool visible;
  };
  std::vector<tColumna> columnas;
  int Numero() const override { return static_cast<int>(columnas.size()); }
  int Ancho(int p) const override { return columnas[static_cast<size_t>(p)].ancho; }
  bool Visible(int p) const override { return columnas[static_cast<size_t>(p)].visible; }
  int Identidad(int p) const override { return p; }
  void Mover(int, int) override {}
  void Fijar_Ancho(int p, int ancho) override { columnas[static_cast<size_t>(p)].ancho = ancho; }
  void Fijar_Visible(int p, bool visible) override { columnas[static_cast<size_t>(p)].visible = visible; }
};

// Ticks change only the rules' own copy until Aplicar writes them to the columns. Accepting needs
// a difference from the start and at least one tick: unticking column 0 is a change but leaves
// none ticked, and ticking 1 and 2 then satisfies both.
TEST(VisibilidadColumnas, AcceptNeedsAChangeAndATickedColumn) {
  ColumnasFalsas c;
  c.columnas = {{80, true}, {-1, false}, {60, false}};
  tVisibilidadColumnas reglas(c, {"Nombre", "Notas", "Fecha"});
  EXPECT_EQ(reglas.Marcadas(), std::vector<bool>({true, false, false}));
  EXPECT_FALSE(reglas.Aceptar_Activo());  // nothing changed yet
  reglas.Marcar(0, false);
  EXPECT_FALSE(reglas.Aceptar_Activo());  // nothing ticked
  reglas.Marcar(1, true);
  reglas.Marcar(2, true);
  EXPECT_TRUE(reglas.Aceptar_Activo());
  reglas.Aplicar(c);
  EXPECT_FALSE(c.columnas[0].visible);
  EXPECT_TRUE(c.columnas[1].visible);
  EXPECT_EQ(c.columnas[1].ancho, 100);  // never set: 100 pixels
  EXPECT_EQ(c.columnas[2].ancho, 60);   // a width of its own stays
}

// The function passed in takes the place of running the dialog modally, and its result decides
// whether the ticks are applied.
TEST(VisibilidadColumnas, TheDialogOnATableView) {
  testing_support::AplicacionQt();
  QStandardItemModel modelo(1, 3);
  modelo.setHorizontalHeaderLabels({"Nombre", "Notas", "Fecha"});
  QTableView tabla;
  tabla.setModel(&modelo);
  tabla.setColumnHidden(1, true);
  Configurar_Columnas_DbGrid(&tabla, [](tFormConfigDbGrid& d) {
    EXPECT_EQ(d.windowTitle(), "Visibilidad de las columnas");
    EXPECT_EQ(d.CheckListBox->count(), 3);
    EXPECT_EQ(d.CheckListBox->item(1)->text(), "Notas");
    EXPECT_EQ(d.CheckListBox->item(1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(d.BtnAceptar->isEnabled());
    d.CheckListBox->item(1)->setCheckState(Qt::Checked);
    d.CheckListBox->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(d.BtnAceptar->isEnabled());
    return int(QDialog::Rejected);
  });
  EXPECT_FALSE(tabla.isColumnHidden(0));  // cancel: nothing changes
  EXPECT_TRUE(tabla.isColumnHidden(1));
  // The cancelled run left no trace, so this one starts from the same columns and has to make both
  // changes again.
  Configurar_Columnas_DbGrid(&tabla, [](tFormConfigDbGrid& d) {
    d.CheckListBox->item(1)->setCheckState(Qt::Checked);
    d.CheckListBox->item(0)->setCheckState(Qt::Unchecked);
    return int(QDialog::Accepted);
  });
  EXPECT_TRUE(tabla.isColumnHidden(0));
  EXPECT_FALSE(tabla.isColumnHidden(1));
  // Qt reports width 0 for a hidden column, so this proves that the column really takes up room
  // again.
  EXPECT_GT(tabla.columnWidth(1), 0);
}

}  // namespace
}  // namespace nrv
