// Column and row editors: image combos from a list, a yes/no pair and a
// lookup table (whose state is put back), the weekday display, a column
// that keeps its editor, aligned columns with their footers, and the memo
// row with and without its button.
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include "foundation/ui/message_box.h"
#include "gridhelpers/editores_columna.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/ui/grid/grid_table_view.h"
#include "platform/ui/grid/grid_vertical.h"
#include "platform/ui/image_list.h"
#include "tests/platform/ui/grid/grid_fixtures.h"
#include "tests/support/qt_app.h"

namespace nrv {
namespace {

using namespace platform::dataset;
using platform::ui::grid::TColumnEditor;
using platform::ui::grid::TGridTableView;
using platform::ui::grid::TVerticalEditor;

// Collects warnings instead of showing them and answers yes to every question, so a test can check
// the texts without waiting for a person.
class Avisos : public tServicioAvisos {
 public:
  void Mostrar(const std::string&, const std::string& texto, int) override { textos.push_back(texto); }
  bool Preguntar(const std::string&, const std::string&, bool, int, int) override { return true; }
  std::vector<std::string> textos;
};

// Both value and image index are the piece's position in the list, counted with the empty pieces.
// "Baja;;Alta" gives 0 and 2, so leaving a gap does not renumber stored values.
TEST(EditoresColumna, ListPiecesKeepTheirPositions) {
  struct Caso {
    const char* lista;
    std::vector<std::pair<int, const char*>> items;
  };
  const Caso casos[] = {{"Baja;Normal;Alta", {{0, "Baja"}, {1, "Normal"}, {2, "Alta"}}},
                        {"Baja;;Alta", {{0, "Baja"}, {2, "Alta"}}},
                        {";Solo", {{1, "Solo"}}},
                        {"", {}}};
  for (const Caso& caso : casos) {
    TColumnEditor editor;
    Items_Lista(editor, caso.lista);
    // Has to stop the test on a mismatch, because the loop below indexes the editor's items up to
    // the expected count.
    ASSERT_EQ(editor.Items.size(), caso.items.size()) << caso.lista;
    for (size_t i = 0; i < caso.items.size(); ++i) {
      EXPECT_EQ(editor.Items[i].Value.toInt(), caso.items[i].first);
      EXPECT_EQ(editor.Items[i].ImageIndex, caso.items[i].first);
      EXPECT_EQ(editor.Items[i].Description, caso.items[i].second);
    }
  }
}

TEST(EditoresColumna, AWeekdayFollowsADate) {
  struct Caso {
    const char* texto;
    const char* mostrado;
  };
  // The day name goes after the whole text, so a time stays next to its date. A text that is not a
  // real date comes back unchanged, as with "31/02/2026", which has the right form but no such
  // day.
  const Caso casos[] = {{"16/12/2026", "16/12/2026 Miércoles"},
                        {"19/12/2026 10:30", "19/12/2026 10:30 Sábado"},
                        {"", ""},
                        {"mañana", "mañana"},
                        {"31/02/2026", "31/02/2026"}};
  for (const Caso& c : casos) EXPECT_EQ(Texto_Dia_Semana(QString::fromUtf8(c.texto)), QString::fromUtf8(c.mostrado)) << c.texto;
}

class Columnas : public ::testing::Test, public platform::ui::grid::ConAplicacion {
 protected:
  void SetUp() override {
    testing_support::AplicacionQt();
    modelo.setColumnCount(3);
    modelo.setHorizontalHeaderLabels({"Prioridad", "Hecho", "Fecha"});
    auto* prioridad = new QStandardItem;
    // Stored as a number and not as text, and the next item as a flag, so the combos have typed
    // values to match against their items.
    prioridad->setData(2, Qt::EditRole);
    auto* hecho = new QStandardItem;
    hecho->setData(true, Qt::EditRole);
    modelo.appendRow({prioridad, hecho, new QStandardItem("16/12/2026")});
    for (const char* campo : {"Prioridad", "Hecho", "Fecha"}) vista.AddColumn(campo);
    vista.SetModel(&modelo);
    // Three pictures, indexes 0 to 2, so each piece of a three-piece list finds its own.
    imagenes.Add(QPixmap(16, 16));
    imagenes.Add(QPixmap(16, 16));
    imagenes.Add(QPixmap(16, 16));
  }
  // Goes through the view's display text for the first row, so it shows the effect of an editor or
  // a display handler and not the raw model value.
  QString Texto(int columna) { return vista.CellText(columna, modelo.index(0, columna)); }
  QStandardItemModel modelo;
  TGridTableView vista;
  platform::ui::TImageList imagenes;
};

TEST_F(Columnas, CombosShowTheirDescriptionsAndAColumnKeepsItsEditor) {
  Columna_ImageCombo_Lista(&vista, 0, &imagenes, "Baja;Normal;Alta");
  Columna_ImageCombo_SiNo(&vista, 1, &imagenes, true, "Pendiente", "Hecha");
  // The cell holds 2, which is the third piece of the list; the flag in the next column is true
  // and picks the second description.
  EXPECT_EQ(Texto(0), "Alta");
  EXPECT_EQ(Texto(1), "Hecha");
  EXPECT_FALSE(vista.Column(0).Editor.Picture(2).isNull());
  // Already has an editor: a second helper changes nothing.
  Columna_ImageCombo_Lista(&vista, 0, &imagenes, "x;y;z");
  // The alignment helper respects an existing editor as well, so the column is not aligned to the
  // right either.
  Columna_Alineada(&vista, 0, Qt::AlignRight);
  EXPECT_EQ(Texto(0), "Alta");
  EXPECT_FALSE(vista.Column(0).Alignment & Qt::AlignRight);
  // Yes/no without descriptions: pictures only.
  Columna_ImageCombo_SiNo(&vista, 2, &imagenes, false, "No", "Sí");
  // Both items are still created when descriptions are off; only their display is disabled.
  EXPECT_EQ(vista.Column(2).Editor.Items.size(), 2u);
  EXPECT_FALSE(vista.Column(2).Editor.ShowDescriptions);
}

TEST_F(Columnas, AWeekdayColumnAndAnAssignedHandler) {
  Avisos avisos;
  // Declared after the service it refers to, so it is destroyed first and does not outlive it.
  tUsarServicioAvisos usar(avisos);
  Columna_Fecha_Dia_Semana(&vista, 2);
  EXPECT_EQ(Texto(2), "16/12/2026 Miércoles");
  // The second call finds a handler in place: it warns once, naming the column, and leaves the
  // first handler alone. Chaining them would show the weekday twice.
  Columna_Fecha_Dia_Semana(&vista, 2);
  ASSERT_EQ(avisos.textos.size(), 1u);
  EXPECT_EQ(avisos.textos[0], "OnGetDisplayText ya asignado en columna cxGridDbColumn Fecha");
  EXPECT_EQ(Texto(2), "16/12/2026 Miércoles");  // not twice
}

TEST_F(Columnas, AnAlignedColumnOfAnUnboundViewKeepsItsFooter) {
  // The view is fed by a plain item model. The column gets its alignment and currency editor, but
  // the footer is only left as it was.
  Columna_Moneda(&vista, 0, Qt::AlignRight);
  EXPECT_TRUE(vista.Column(0).Alignment & Qt::AlignRight);
  EXPECT_EQ(vista.Column(0).Editor.Kind, TColumnEditor::TKind::Currency);
  EXPECT_FALSE(vista.Column(0).FooterAlignment & Qt::AlignRight);  // not bound to a data set
}

TEST(EditoresFila, LookupTableItemsAndTheTablesStateIsPutBack) {
  testing_support::AplicacionQt();
  TMemoryDataSet tabla;
  tabla.FieldDefs() = {{"Id", ftInteger}, {"Imagen", ftInteger}, {"Nombre", ftString, 20}};
  tabla.Open();
  tabla.AppendRecord({int64_t(1), int64_t(0), std::string("Llamada")});
  tabla.AppendRecord({int64_t(2), int64_t(1), std::string("Visita")});
  tabla.AppendRecord({int64_t(3), int64_t(2), std::string("Correo")});
  tabla.First();
  // Stops on the second of three records, so that a table left at its beginning or end after the
  // read would be noticed below.
  tabla.Next();
  TColumnEditor editor;
  // The last argument is added to each image index: the third record holds 2, which becomes 12.
  // The values are not shifted.
  Items_Tabla(editor, tabla, "Id", "Imagen", "Nombre", 10);
  ASSERT_EQ(editor.Items.size(), 3u);
  EXPECT_EQ(editor.Items[2].Value.toInt(), 3);
  EXPECT_EQ(editor.Items[2].ImageIndex, 12);
  EXPECT_EQ(editor.Items[2].Description, "Correo");
  EXPECT_EQ(tabla.FieldByName("Id").AsInteger(), 2);  // back on its record
  tabla.Close();
  TColumnEditor otro;
  // Given a closed table, the helper has to open it to read the items and then close it, so the
  // caller finds it in the state it was in.
  Items_Tabla(otro, tabla, "Id", "Imagen", "Nombre", 0);
  EXPECT_EQ(otro.Items.size(), 3u);
  EXPECT_FALSE(tabla.Active());  // closed again
}

TEST(EditoresFila, AMemoRowWithAndWithoutItsButton) {
  testing_support::AplicacionQt();
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"mNotas", ftMemo}, {"mOtras", ftMemo}, {"Prioridad", ftInteger}};
  datos.Open();
  datos.AppendRecord({std::string("Llamar antes"), std::string("x"), int64_t(1)});
  TDataSource fuente(&datos);
  platform::ui::grid::TVerticalGrid rejilla;
  TVerticalEditor notas, otras, prioridad;
  notas.FieldName = "mNotas";
  otras.FieldName = "mOtras";
  prioridad.FieldName = "Prioridad";
  // The returned indexes are kept because the row helpers and the checks below address rows by
  // number.
  const int fila = rejilla.AddEditorRow(notas);
  const int sin = rejilla.AddEditorRow(otras);
  const int lista = rejilla.AddEditorRow(prioridad);
  rejilla.SetDataSource(&fuente);
  platform::ui::TImageList imagenes;
  imagenes.Add(QPixmap(16, 16));
  int clics = 0;
  // The handler is tied to this row's field, so the row must already have its FieldName. It
  // captures the counter by reference.
  Fila_MemoBoton(&rejilla, fila, &imagenes, 0, [&] { ++clics; });
  const auto& boton = rejilla.Rows()[static_cast<size_t>(fila)].Editors[0];
  ASSERT_EQ(boton.Buttons.size(), 1u);
  EXPECT_TRUE(boton.Buttons[0].Glyph);
  EXPECT_FALSE(boton.Editor.ButtonPicture.isNull());
  EXPECT_EQ(boton.Editor.Kind, TColumnEditor::TKind::MemoButton);
  // The signal is emitted by hand for two fields. Only the one of the row with the button may
  // reach the handler, so the count ends at 1 and not 2.
  emit rejilla.editorButtonClicked("mNotas", 0);
  emit rejilla.editorButtonClicked("mOtras", 0);
  EXPECT_EQ(clics, 1);
  // Without pictures and without a handler the row gets no button.
  Fila_MemoBoton(&rejilla, sin, nullptr, 0, nullptr);
  EXPECT_TRUE(rejilla.Rows()[static_cast<size_t>(sin)].Editors[0].Buttons.empty());
  Fila_ImageCombo_Lista(&rejilla, lista, &imagenes, "Baja;Normal;Alta");
  // The record holds 1 in this field, which is the second piece of the list.
  EXPECT_EQ(rejilla.EditorText(rejilla.Rows()[static_cast<size_t>(lista)].Editors[0]), "Normal");
}

}  // namespace
}  // namespace nrv
