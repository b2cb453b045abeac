/*
 * Drives the spreadsheet widget as a user would and checks what its Qt table, tabs and signals
 * report. The fixture fills the book behind the view with a small expense sheet and a read-only
 * second sheet, then shows the widget. Tests read cells through the table's model, whose display
 * role gives results and whose edit role gives the entered text. Edits go the other way, through
 * setData or key presses, and the book decides whether to accept them.
 */
#include "platform/ui/spreadsheet/spreadsheet_view.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTest>

#include "tests/support/qt_app.h"

namespace platform::ui::spreadsheet {
namespace {

TCellRef Ref(const char* name) { return *ParseCellName(name); }
TRange Rango(const char* name) { return *ParseRangeName(name); }

// Saves a picture of the widget when KORVEX_GRID_CAPTURAS names a folder.
void Captura(QWidget& widget, const char* nombre) {
  QByteArray carpeta = qgetenv("KORVEX_GRID_CAPTURAS");
  if (carpeta.isEmpty()) return;
  // Pending layout and paint events are handled first, so the picture shows the finished state.
  QApplication::processEvents();
  widget.grab().save(QString("%1/%2.png").arg(QString(carpeta), nombre));
}

class VistaHoja : public ::testing::Test {
 protected:
  void SetUp() override {
    TSpreadSheetBook& libro = vista.Book();
    libro.SetInput(0, Ref("A1"), "Gastos de marzo");
    libro.Merge(0, Rango("A1:C1"));
    libro.ChangeStyle(0, Rango("A1:C1"), [](TCellStyle& s) {
      s.Bold = true;
      s.FontSize = 12;
      s.HorizontalAlign = THorizontalAlign::Center;
      s.FillColor = 0xDDEBF7;
      s.Bottom = {TBorderStyle::Medium, 0x1F4E79};
    });
    const char* conceptos[] = {"Alquiler", "Luz", "Teléfono"};
    const char* importes[] = {"850", "120,35", "45,5"};
    // Fills rows 2 to 4, since index 0 holds the title. The amounts use decimal commas and add up
    // to 850 + 120,35 + 45,5 = 1015,85.
    for (int i = 0; i < 3; ++i) {
      libro.SetInput(0, {i + 1, 0}, conceptos[i]);
      libro.SetInput(0, {i + 1, 1}, importes[i]);
    }
    libro.SetInput(0, Ref("A5"), "Total");
    libro.SetInput(0, Ref("B5"), "=SUM(B2:B4)");
    // Divides by zero on purpose, to have an error value to display.
    libro.SetInput(0, Ref("C5"), "=B5/0");
    libro.ChangeStyle(0, Rango("A5:B5"), [](TCellStyle& s) {
      s.Bold = true;
      s.Top = {TBorderStyle::Thin, 0};
      s.FontColor = 0xC00000;
    });
    libro.SetRowHidden(0, 6, true);
    libro.SetColumnWidth(0, 0, 110);
    libro.SetColumnWidth(0, 1, 80);
    libro.AddSheet("Notas");
    libro.SetSheetReadOnly(1, true);
    libro.SetActiveSheet(0);
    // Drops the setup steps from the history, so Ctrl+Z in a test can only undo what that test
    // did.
    libro.ClearUndo();
    vista.resize(420, 220);
    // Row positions and spans are checked against real geometry, so the widget has to be shown and
    // its events processed first.
    vista.show();
    QApplication::processEvents();
  }
  // Must stay declared before the view: members are built in order, and a QWidget cannot be
  // created before the QApplication exists.
  QApplication& aplicacion = testing_support::AplicacionQt();
  TSpreadSheetView vista;
};

TEST_F(VistaHoja, ShowsValuesStylesMergesAndHiddenRows) {
  QTableView& tabla = vista.Table();
  QAbstractItemModel& modelo = *tabla.model();
  EXPECT_EQ(modelo.index(4, 1).data().toString(), "1015,85");
  EXPECT_EQ(modelo.index(4, 1).data(Qt::EditRole).toString(), "=SUM(B2:B4)");
  EXPECT_EQ(modelo.index(4, 2).data().toString(), "#DIV/0!");
  EXPECT_EQ(modelo.headerData(27, Qt::Horizontal).toString(), "AB");
  EXPECT_EQ(tabla.columnSpan(0, 0), 3);
  EXPECT_TRUE(tabla.isRowHidden(6));
  // Row index 6 is hidden and takes no space, so row 7 starts exactly where row 5 ends.
  EXPECT_EQ(tabla.rowViewportPosition(7), tabla.rowViewportPosition(5) + tabla.rowHeight(5));
  EXPECT_EQ(tabla.columnWidth(0), 110);
  EXPECT_TRUE(modelo.index(4, 1).data(Qt::FontRole).value<QFont>().bold());
  // B2 was given no alignment; numbers go to the right by default.
  EXPECT_EQ(modelo.index(1, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
  EXPECT_EQ(vista.Tabs().count(), 2);
  EXPECT_EQ(vista.Tabs().tabText(1), "Notas");
  Captura(vista, "hoja_calculo");
  vista.SetShowFormulas(true);
  EXPECT_EQ(modelo.index(4, 1).data().toString(), "=SUM(B2:B4)");
  vista.SetShowFormulas(false);
}

TEST_F(VistaHoja, EditsTheBookAndRefusesReadOnlyPages) {
  QAbstractItemModel& modelo = *vista.Table().model();
  // The new amount must reach the total: 900 + 120,35 + 45,5 = 1065,85.
  EXPECT_TRUE(modelo.setData(modelo.index(1, 1), "900"));
  EXPECT_EQ(modelo.index(4, 1).data().toString(), "1065,85");
  vista.Table().setFocus();
  QTest::keyClick(&vista, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(modelo.index(4, 1).data().toString(), "1015,85");

  // Created before the refused edit, because a spy records only signals emitted after it is
  // attached.
  QSignalSpy rechazos(&vista, &TSpreadSheetView::editRefused);
  // Choosing a tab also changes the book's active sheet, and from then on the same model serves
  // that sheet.
  vista.Tabs().setCurrentIndex(1);
  EXPECT_EQ(vista.Book().ActiveSheet(), 1);
  EXPECT_FALSE(modelo.flags(modelo.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(modelo.setData(modelo.index(0, 0), "x"));
  ASSERT_EQ(rechazos.count(), 1);
  EXPECT_EQ(rechazos.at(0).at(0).toString(), "La hoja es de solo lectura.");
  EXPECT_EQ(vista.Book().Input(1, Ref("A1")), "");
}

}  // namespace
}  // namespace platform::ui::spreadsheet
