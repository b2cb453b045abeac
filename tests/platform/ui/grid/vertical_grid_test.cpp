/*
 * Checks the vertical grid from its rules up to the widget. The first tests call plain functions
 * with hand-made editors, rows and values, and need no widget or data set. The later ones share a
 * fixture that shows a read-only grid over two records in memory, where moving, closing or editing
 * the data set must reach the grid. The last test carries the row layout as text from that grid to
 * a second one.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "platform/dataset/memory_dataset.h"
#include "platform/ui/grid/grid_vertical.h"
#include "tests/platform/ui/grid/grid_fixtures.h"

namespace platform::ui::grid {
namespace {

using namespace platform::dataset;

// The remaining members keep their defaults, so a test sets just what it is about. With falseBlank
// a false value counts as no data.
TVerticalEditor Editor(const char* field, bool falseBlank = false) {
  TVerticalEditor editor;
  editor.FieldName = field;
  editor.FalseShownBlank = falseBlank;
  return editor;
}

TEST(FilasConDatos, EditorValueRules) {
  struct Caso {
    TEditorValue valor;
    bool falsoEnBlanco;
    bool conDatos;
  };
  // Values are filled by position: kind, boolean value, then a flag that for text means empty.
  // Null and empty text are the two kinds of no data whatever the editor.
  const Caso casos[] = {
      {{TValueKind::Null}, false, false},
      {{TValueKind::Text, false, true}, false, false},
      {{TValueKind::Text, false, false}, false, true},
      {{TValueKind::Boolean, false}, false, true},  // a plain check box shows "no"
      {{TValueKind::Boolean, false}, true, false},  // the "no" picture has no description
      {{TValueKind::Boolean, true}, true, true},
      {{TValueKind::Other}, false, true},  // a zero is data
  };
  for (const Caso& c : casos)
    EXPECT_EQ(EditorHasData(Editor("X", c.falsoEnBlanco), c.valor), c.conDatos)
        << int(c.valor.Kind) << " " << c.valor.Boolean << " " << c.falsoEnBlanco;
}

TEST(FilasConDatos, AnImageComboPlacesItsDescriptionsAsTheEditorSays) {
  TVerticalEditor numero = Editor("Prioridad");
  // The second argument is the alignment proposed for the value, and an editor of the default kind
  // returns it unchanged.
  EXPECT_EQ(EditorAlignment(numero, Qt::AlignRight), Qt::AlignRight);
  EXPECT_EQ(EditorAlignment(numero, Qt::AlignHCenter), Qt::AlignHCenter);
  TVerticalEditor combo = Editor("Prioridad");
  combo.Editor.Kind = TColumnEditor::TKind::ImageCombo;  // left, as made
  EXPECT_EQ(EditorAlignment(combo, Qt::AlignRight), Qt::AlignLeft);
  // Only the horizontal part comes back: HCenter with VCenter gives HCenter.
  combo.Editor.Alignment = Qt::AlignHCenter | Qt::AlignVCenter;
  EXPECT_EQ(EditorAlignment(combo, Qt::AlignRight), Qt::AlignHCenter);
  TVerticalEditor moneda = Editor("Importe");
  // Having a kind of its own is not enough to override the proposal; Currency still takes the
  // AlignRight passed in.
  moneda.Editor.Kind = TColumnEditor::TKind::Currency;
  EXPECT_EQ(EditorAlignment(moneda, Qt::AlignRight), Qt::AlignRight);
}

// Category "General" (0) with Nombre (1) and Notas (2); nested category
// "Extra" (3) inside it with a multi-editor row Tel/Movil (4) whose Tel has a
// glyph button; category "Vacía" (5) with Fax (6); Codigo (7) at the top.
std::vector<TVerticalRow> Filas() {
  // The last member of each row is the index of its parent in this same vector, with -1 for the
  // top level, so inserting a row means renumbering the parents after it.
  std::vector<TVerticalRow> filas(8);
  filas[0] = {TVerticalRowKind::Category, "General", {}, -1};
  filas[1] = {TVerticalRowKind::Editor, {}, {Editor("Nombre")}, 0};
  filas[2] = {TVerticalRowKind::Editor, {}, {Editor("Notas")}, 0};
  filas[3] = {TVerticalRowKind::Category, "Extra", {}, 0};
  TVerticalEditor tel = Editor("Tel");
  tel.Buttons = {{"", true}};
  filas[4] = {TVerticalRowKind::MultiEditor, {}, {tel, Editor("Movil")}, 3};
  filas[5] = {TVerticalRowKind::Category, "Vacía", {}, -1};
  filas[6] = {TVerticalRowKind::Editor, {}, {Editor("Fax")}, 5};
  filas[7] = {TVerticalRowKind::Editor, {}, {Editor("Codigo")}, -1};
  return filas;
}

TEST(FilasConDatos, CategoriesFollowTheirRowsAndGlyphButtonsTheirEditors) {
  std::map<std::string, TEditorValue> valores = {{"Nombre", {TValueKind::Text, false, false}},
                                                 {"Notas", {TValueKind::Text, false, true}},
                                                 {"Tel", {TValueKind::Null}},
                                                 {"Movil", {TValueKind::Text, false, false}},
                                                 {"Fax", {TValueKind::Null}},
                                                 {"Codigo", {TValueKind::Other}}};
  // at() throws for a field that is not in the map, so a new editor in Filas() needs a value here
  // too.
  auto valor = [&](const TVerticalEditor& e) { return valores.at(e.FieldName); };
  auto vista = RowsWithData(Filas(), TVerticalDataState::Open, true, valor);
  ASSERT_TRUE(vista);
  // Row 4 stays because Movil has text although Tel is null, and it keeps categories 3 and 0
  // visible. Row 5 goes because Fax, its single row, is null.
  EXPECT_EQ(vista->Visible, (std::vector<bool>{true, true, false, true, true, false, false, true}));
  // Indexed by row, then by editor. An empty optional means there is no glyph button to govern,
  // which differs from false, a button to disable.
  EXPECT_EQ(vista->FirstButtonEnabled[4][0], std::optional<bool>(false));  // Tel is empty
  EXPECT_EQ(vista->FirstButtonEnabled[4][1], std::nullopt);                // Movil has no glyph
  EXPECT_EQ(vista->FirstButtonEnabled[1][0], std::nullopt);

  // Only Movil in the nested category: both categories above it show.
  for (auto& [nombre, v] : valores) v = {TValueKind::Null};
  valores["Movil"] = {TValueKind::Text, false, false};
  vista = RowsWithData(Filas(), TVerticalDataState::Open, true, valor);
  EXPECT_EQ(vista->Visible, (std::vector<bool>{true, false, false, true, true, false, false, false}));

  // No records, a closed data set: everything hidden; disabled controls: no change.
  valores["Codigo"] = {TValueKind::Other};
  vista = RowsWithData(Filas(), TVerticalDataState::Open, false, valor);
  EXPECT_EQ(vista->Visible, std::vector<bool>(8, false));
  vista = RowsWithData(Filas(), TVerticalDataState::NoData, true, valor);
  EXPECT_EQ(vista->Visible, std::vector<bool>(8, false));
  // The result itself is empty here, unlike the vector of eight false values above, so a caller
  // can tell "leave the rows alone" from "hide them all".
  EXPECT_FALSE(RowsWithData(Filas(), TVerticalDataState::ControlsDisabled, true, valor));
}

// The members are declared in order of dependence: the source points to the data set and the grid
// to the source, so destruction runs from the grid back to the data set.
class RejillaVertical : public ::testing::Test, public ConAplicacion {
 protected:
  void SetUp() override {
    datos.FieldDefs() = {
        {"Nombre", ftString, 30}, {"Notas", ftMemo}, {"Importe", ftFloat}, {"Hecho", ftBoolean}, {"Web", ftString, 40}};
    datos.Open();
    // The label differs from the field name on purpose: the layout text further down must still
    // say Nombre.
    datos.FieldByName("Nombre").SetDisplayLabel("Descripción");
    datos.AppendRecord({std::string("Revisar caldera"), std::string(""), 120.5, false, std::string("x.es")});
    // Importe is given as an empty value and Web is left out, so both editors of the multi-editor
    // row lack data in this record.
    datos.AppendRecord({std::string("Nómina"), std::string("Pagar el día 5"), TFieldValue{}, true});
    datos.First();
    general = rejilla.AddCategory("General");
    rejilla.AddEditorRow(Editor("Nombre"), general);
    notas = rejilla.AddEditorRow(Editor("Notas"), general);
    otros = rejilla.AddCategory("Otros");
    TVerticalEditor web = Editor("Web");
    web.Buttons = {{"", true}};
    multi = rejilla.AddMultiEditorRow({Editor("Importe"), web}, otros);
    hecho = rejilla.AddEditorRow(Editor("Hecho", true), otros);
    rejilla.resize(420, 220);
    rejilla.SetDataSource(&fuente);
    rejilla.SetReadOnly(true);
    rejilla.SetShowOnlyRowsWithData(true);
    rejilla.show();
    // Lets the shown grid handle its pending events before a test asks for rectangles or clicks on
    // them.
    QApplication::processEvents();
  }
  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  TVerticalGrid rejilla;
  // Row numbers as the grid returns them, used later as arguments to RowVisible, ButtonRect and
  // EditorRect.
  int general = 0, notas = 0, otros = 0, multi = 0, hecho = 0;
};

TEST_F(RejillaVertical, RowsFollowTheCurrentRecord) {
  EXPECT_TRUE(rejilla.RowVisible(general));
  EXPECT_FALSE(rejilla.RowVisible(notas));  // empty notes
  EXPECT_TRUE(rejilla.RowVisible(multi));
  EXPECT_FALSE(rejilla.RowVisible(hecho));  // false shown blank
  // Editor 1 of the row is Web, which holds "x.es" in the first record.
  EXPECT_TRUE(rejilla.FirstButtonEnabled(multi, 1));
  Captura(rejilla, "rejilla_vertical");

  // No events are processed after the move, so the grid has to follow the record within the call.
  datos.Next();  // notes, no amount, no web, done
  EXPECT_TRUE(rejilla.RowVisible(notas));
  EXPECT_FALSE(rejilla.RowVisible(multi));
  EXPECT_TRUE(rejilla.RowVisible(hecho));
  EXPECT_FALSE(rejilla.FirstButtonEnabled(multi, 1));

  datos.Close();
  for (int fila = 0; fila < rejilla.RowCount(); ++fila) EXPECT_FALSE(rejilla.RowVisible(fila)) << fila;
}

TEST_F(RejillaVertical, ReadOnlyKeepsButtonsClickableAndHitTestGivesTheValue) {
  QSignalSpy pulsados(&rejilla, &TVerticalGrid::editorButtonClicked);
  QRect boton = rejilla.ButtonRect(multi, 1, 0);
  // An empty rectangle would send the click below to a meaningless point, so the test stops here.
  ASSERT_FALSE(boton.isEmpty());
  QTest::mouseClick(rejilla.viewport(), Qt::LeftButton, {}, boton.center());
  ASSERT_EQ(pulsados.count(), 1);
  EXPECT_EQ(pulsados.at(0).at(0).toString(), "Web");

  // The value of the editor under the mouse; a row header gives none.
  QRect importe = rejilla.EditorRect(multi, 0);
  auto golpe = rejilla.HitTest(importe.center());
  EXPECT_TRUE(golpe.ValueCell);
  EXPECT_EQ(golpe.FieldName, "Importe");
  // The hit gives the text as displayed, with a decimal comma, not the stored 120.5.
  EXPECT_EQ(golpe.DisplayText, "120,5");
  // Same height as the value, but x = 5 falls in the row header at the left edge.
  golpe = rejilla.HitTest(QPoint(5, importe.center().y()));
  EXPECT_FALSE(golpe.ValueCell);
  EXPECT_TRUE(golpe.DisplayText.isEmpty());

  // No cell is edited in place while read-only.
  QTest::mouseDClick(rejilla.viewport(), Qt::LeftButton, {}, rejilla.EditorRect(1, 0).center());
  EXPECT_EQ(datos.State(), dsBrowse);
}

TEST_F(RejillaVertical, EditableRowHandsTheTextToTheField) {
  rejilla.SetReadOnly(false);
  // The field was added as "Nombre"; the lookup ignores case.
  int nombre = rejilla.RowOfField("nombre");
  // Column 1 holds the values. The parent is the first top-level row, General, and its first child
  // is Nombre; internalId carries the grid's row number.
  QModelIndex celda = rejilla.model()->index(0, 1, rejilla.model()->index(0, 0));
  ASSERT_EQ(int(celda.internalId()), nombre);
  EXPECT_TRUE(rejilla.model()->setData(celda, "Cambiar filtro"));
  // The text reaches the field but is not posted: the record stays in edit until Cancel below
  // drops the change.
  EXPECT_EQ(datos.State(), dsEdit);
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Cambiar filtro");

  QSignalSpy rechazos(&rejilla, &TVerticalGrid::editRefused);
  datos.Cancel();
  TVerticalEditor importe = Editor("Importe");
  int fila = rejilla.AddEditorRow(importe);
  // A row added without a category goes last at the top level, hence rowCount() - 1.
  QModelIndex celdaImporte = rejilla.model()->index(rejilla.model()->rowCount() - 1, 1);
  ASSERT_EQ(int(celdaImporte.internalId()), fila);
  // "doce" is no number: setData returns false, the signal fires once and the field keeps 120.5.
  EXPECT_FALSE(rejilla.model()->setData(celdaImporte, "doce"));
  EXPECT_EQ(rechazos.count(), 1);
  EXPECT_EQ(datos.FieldByName("Importe").AsFloat(), 120.5);
}

TEST_F(RejillaVertical, LayoutTextKeepsWidthsAndCategoriesAndAddsMissingRows) {
  rejilla.SetRowHeaderWidth(180);
  rejilla.collapse(rejilla.model()->index(1, 0));  // "Otros"
  QString texto = rejilla.LayoutText();
  // Each line gives kind, caption or fields, parent caption and, for categories, 1 if expanded.
  // Notas and Hecho are listed although the first record hides them, since the layout does not
  // depend on the data.
  EXPECT_EQ(texto.toStdString(),
            "[RejillaVertical]\nRowHeaderWidth=180\n[Filas]\nFila0=C;General;;1\nFila1=E;Nombre;General;\n"
            "Fila2=E;Notas;General;\nFila3=C;Otros;;0\nFila4=M;Importe,Web;Otros;\nFila5=E;Hecho;Otros;\n");

  // Starts with its two editors in the opposite order and without Otros, so applying the text must
  // both reorder and add.
  TVerticalGrid otra;
  int general = otra.AddCategory("General");
  otra.AddEditorRow(Editor("Notas"), general);
  otra.AddEditorRow(Editor("Nombre"), general);
  // A refused text changes nothing: the 0 asks for General collapsed, yet it stays expanded.
  EXPECT_FALSE(otra.ApplyLayoutText("[Filas]\nFila0=C;General;;0\n"));
  EXPECT_TRUE(otra.CategoryExpanded(general));
  ASSERT_TRUE(otra.ApplyLayoutText(texto));
  EXPECT_EQ(otra.RowHeaderWidth(), 180);
  ASSERT_EQ(otra.RowCount(), 6);
  // Rows are renumbered in the order of the text, so Otros, written as Fila3, becomes row 3.
  int otros = 3;
  EXPECT_EQ(otra.Rows()[size_t(otros)].Caption, "Otros");
  EXPECT_FALSE(otra.CategoryExpanded(otros));
  EXPECT_EQ(otra.Rows()[4].Kind, TVerticalRowKind::MultiEditor);
  EXPECT_EQ(otra.Rows()[4].Parent, otros);
  EXPECT_EQ(otra.Rows()[5].Editors.front().FieldName, "Hecho");
}

}  // namespace
}  // namespace platform::ui::grid
