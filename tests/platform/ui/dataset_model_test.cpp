/*
 * Drives a table model over in-memory and counting data sets and checks that what a view would
 * read follows each data set step. Moves, edits, posts, filters and deletes made on the data set
 * reach the model through a data source, and setData goes the other way, through the field's text
 * rules into an edit of the record. The steps inside a test build on each other, so row numbers
 * and values depend on the edits before them. The last tests count record reads on a large set and
 * change the process-wide format object, which has to be put back afterwards.
 */
#include "platform/ui/dataset_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "platform/dataset/memory_dataset.h"
#include "platform/dataset/format_settings.h"
#include "platform/os/format_settings.h"
#include "tests/support/counting_dataset.h"
#include "tests/support/qt_app.h"

namespace platform::ui {
namespace {

using namespace platform::dataset;

class ModeloDatos : public ::testing::Test {
 protected:
  // Leaves five records with Codigo 1 to 5, the even ones active, and the cursor on the first. The
  // calculation handler is set before Open and AppendRecord so that Doble can be worked out for
  // the rows; AppendRecord passes three values because Doble is calculated, not stored. The model
  // is linked last, to a data set that is already open.
  void SetUp() override {
    testing_support::AplicacionQt();
    datos.FieldDefs() = {{"Codigo", ftInteger}, {"Nombre", ftString, 20}, {"fActivo", ftBoolean}};
    datos.AddField<TIntegerField>("Codigo");
    datos.AddField<TStringField>("Nombre", ftString, 20);
    auto& activo = datos.AddField<TBooleanField>("fActivo");
    activo.SetDisplayValues("Sí;No");
    activo.SetDisplayLabel("Activo");
    auto& doble = datos.AddField<TIntegerField>("Doble");
    doble.SetFieldKind(fkCalculated);
    datos.OnCalcFields = [](TDataSet& d) {
      d.FieldByName("Doble").SetAsInteger(d.FieldByName("Codigo").AsInteger() * 2);
    };
    datos.Open();
    for (int i = 1; i <= 5; ++i) datos.AppendRecord({int64_t{i}, "fila " + std::to_string(i), i % 2 == 0});
    datos.First();
    modelo.SetDataSource(&fuente);
  }
  // Takes zero-based model coordinates, while RecNo counts from one: row 3 is record 4.
  QString Texto(int fila, int columna, int rol = Qt::DisplayRole) {
    return modelo.data(modelo.index(fila, columna), rol).toString();
  }
  // Members are destroyed in reverse order, so the model goes before the source it listens to, and
  // the source before the data set it points at. Keep this order.
  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  DataSetTableModel modelo;
};

TEST_F(ModeloDatos, ShowsFieldTextsAndFollowsTheDataSetUnderTheTester) {
  // The tester checks the model's signals and indexes at each change and ends the process on a
  // broken rule, so a wrong insert or remove notice fails here even where the row counts below
  // agree.
  QAbstractItemModelTester tester(&modelo, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(modelo.rowCount(), 5);
  ASSERT_EQ(modelo.columnCount(), 4);
  EXPECT_EQ(modelo.headerData(2, Qt::Horizontal).toString(), "Activo");
  EXPECT_EQ(Texto(1, 2), "Sí");
  EXPECT_EQ(Texto(2, 2), "No");
  EXPECT_EQ(Texto(3, 3), "8");
  // The handler's flag tells the two roles apart: DisplayRole passes true and gets the brackets,
  // EditRole passes false and gets the plain text an editor should start from.
  datos.FieldByName("Nombre").OnGetText = [](TField& campo, std::string& texto, bool display) {
    texto = display ? "<" + campo.AsString() + ">" : campo.AsString();
  };
  EXPECT_EQ(Texto(0, 1), "<fila 1>");
  EXPECT_EQ(Texto(0, 1, Qt::EditRole), "fila 1");

  // The signal carries the zero-based row: three steps on from the first record give 3, in one
  // signal.
  QSignalSpy actual(&modelo, &DataSetTableModel::currentRowChanged);
  datos.MoveBy(3);
  ASSERT_EQ(actual.count(), 1);
  EXPECT_EQ(actual.takeFirst().at(0).toInt(), 3);

  // An edit shows in its row at once; the calculated field waits for the post.
  datos.Edit();
  datos.FieldByName("Codigo").SetAsInteger(40);
  EXPECT_EQ(Texto(3, 0), "40");
  EXPECT_EQ(Texto(3, 3), "8");
  datos.Post();
  EXPECT_EQ(Texto(3, 3), "80");

  // The new record counts as a row before it is posted, so the count goes from 5 to 6 at Append
  // and Post must not add another.
  datos.Append();
  EXPECT_EQ(modelo.rowCount(), 6);
  EXPECT_EQ(modelo.CurrentRow(), 5);
  datos.FieldByName("Codigo").SetAsInteger(6);
  EXPECT_EQ(Texto(5, 0), "6");
  datos.Post();
  EXPECT_EQ(modelo.rowCount(), 6);

  // Insert opens the new row in front of record 2, at row 1, and pushes "fila 2" down to row 2.
  // Cancel takes that row away again.
  datos.SetRecNo(2);
  datos.Insert();
  EXPECT_EQ(modelo.rowCount(), 7);
  EXPECT_EQ(modelo.CurrentRow(), 1);
  EXPECT_EQ(Texto(2, 1), "<fila 2>");
  datos.Cancel();
  EXPECT_EQ(modelo.rowCount(), 6);

  // Codigo now holds 1, 2, 3, 40, 5 and 6, so the even filter leaves 2, 40 and 6, with 40 at row
  // 1.
  datos.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("Codigo").AsInteger() % 2 == 0; };
  datos.SetFiltered(true);
  EXPECT_EQ(modelo.rowCount(), 3);
  EXPECT_EQ(Texto(1, 0), "40");
  datos.SetFiltered(false);
  datos.SetRecNo(1);
  datos.Delete();
  EXPECT_EQ(modelo.rowCount(), 5);
  EXPECT_EQ(Texto(0, 1), "<fila 2>");

  // While controls are disabled the model keeps its old count of 5 for the two deletes;
  // EnableControls makes it catch up in one go, to 3.
  datos.DisableControls();
  datos.Delete();
  datos.Delete();
  EXPECT_EQ(modelo.rowCount(), 5);  // nothing heard yet
  datos.EnableControls();
  EXPECT_EQ(modelo.rowCount(), 3);
  datos.Close();
  EXPECT_EQ(modelo.rowCount(), 0);
  EXPECT_EQ(modelo.columnCount(), 0);
}

TEST_F(ModeloDatos, EditsGoThroughTheFieldsTextRules) {
  QAbstractItemModelTester tester(&modelo, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy rechazos(&modelo, &DataSetTableModel::editRefused);
  EXPECT_TRUE(modelo.flags(modelo.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(modelo.flags(modelo.index(0, 3)) & Qt::ItemIsEditable);  // calculated

  // Writing to a cell moves the data set to that row and opens an edit: row 2 becomes record 3.
  // The change stays pending until a post.
  EXPECT_TRUE(modelo.setData(modelo.index(2, 1), "cambiada"));
  EXPECT_EQ(datos.State(), dsEdit);
  EXPECT_EQ(datos.RecNo(), 3);
  EXPECT_EQ(Texto(2, 1), "cambiada");
  // A text the field cannot convert makes setData return false, and the field's message travels in
  // editRefused. The edit stays open, so the next cell of the same row can still be written.
  EXPECT_FALSE(modelo.setData(modelo.index(2, 0), "doce"));
  ASSERT_EQ(rechazos.count(), 1);
  EXPECT_EQ(rechazos.takeFirst().at(0).toString(), "'doce' is not a valid integer value");
  // The text is matched against the display values "Sí;No", which turns record 3 from false to
  // true.
  EXPECT_TRUE(modelo.setData(modelo.index(2, 2), "Sí"));
  EXPECT_TRUE(datos.FieldByName("fActivo").AsBoolean());

  // Another row: the edited one is posted first.
  EXPECT_TRUE(modelo.setData(modelo.index(0, 1), "primera"));
  EXPECT_EQ(datos.RecNo(), 1);
  datos.Post();
  EXPECT_EQ(Texto(2, 1), "cambiada");
  EXPECT_EQ(Texto(0, 1), "primera");

  datos.FieldByName("Nombre").SetReadOnly(true);
  EXPECT_FALSE(modelo.flags(modelo.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(modelo.setData(modelo.index(0, 1), "no"));
  // With a handler in place the field's value is what the handler stores, not what was typed:
  // "hola" ends as "hola!".
  datos.FieldByName("Nombre").OnSetText = [](TField& campo, const std::string& texto) {
    campo.SetAsString(texto + "!");
  };
  datos.FieldByName("Nombre").SetReadOnly(false);
  EXPECT_TRUE(modelo.setData(modelo.index(1, 1), "hola"));
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "hola!");
}

TEST_F(ModeloDatos, EditControlsTakeReadOnlyMaskAndChoicesFromTheField) {
  TField& codigo = datos.FieldByName("Codigo");
  codigo.SetEditMask("!99/99/9999;1;_");
  // The two mask languages swap the digits' meaning: an optional digit is 9 in the field's mask
  // and 0 in Qt's. The leading "!" and the middle part "1" have no place in the result, while the
  // blank character is kept.
  EXPECT_EQ(EditSettingsOf(codigo).InputMask, "00/00/0000;_");
  EXPECT_FALSE(EditSettingsOf(codigo).ReadOnly);
  // The second argument forces read-only on a field that could otherwise be edited; a calculated
  // field is read-only without it.
  EXPECT_TRUE(EditSettingsOf(codigo, true).ReadOnly);
  EXPECT_TRUE(EditSettingsOf(datos.FieldByName("Doble")).ReadOnly);
  EXPECT_EQ(EditSettingsOf(datos.FieldByName("fActivo")).Choices, (QStringList{"Sí", "No"}));
  EXPECT_TRUE(EditSettingsOf(codigo).Choices.isEmpty());
}

TEST(ModeloGrande, OpensAHundredThousandRowsReadingOnlyTheShownWindow) {
  testing_support::AplicacionQt();
  testing_support::CountingDataSet datos;
  datos.Fill(100000);
  TDataSource fuente(&datos);
  DataSetTableModel modelo;
  // The buffer size is the unit for the counts below: 20 rows should cost 20 record reads in one
  // block, however many columns are asked for.
  modelo.SetBufferCount(20);
  modelo.SetDataSource(&fuente);
  datos.Open();
  EXPECT_EQ(modelo.rowCount(), 100000);
  EXPECT_LE(datos.reads, 1);  // the open fetches the first record
  datos.reads = 0;
  for (int fila = 0; fila < 20; ++fila) {
    for (int columna = 0; columna < modelo.columnCount(); ++columna) modelo.index(fila, columna).data();
  }
  EXPECT_EQ(datos.reads, 20);
  EXPECT_EQ(datos.blockReads, 1);
  datos.reads = datos.blockReads = 0;
  // A screenful at any offset is one block; scrolling up by a row reads the block above.
  for (int fila = 50003; fila < 50023; ++fila) modelo.index(fila, 1).data();
  EXPECT_EQ(datos.reads, 20);
  EXPECT_EQ(datos.blockReads, 1);
  // Row 50002 lies just above the loaded window, so it costs one more block of 20: 2 blocks and 40
  // reads in total. The window starts at 50003, which is no multiple of 20, so blocks are not tied
  // to fixed boundaries.
  EXPECT_EQ(modelo.index(50002, 1).data().toString(), "fila 50003");
  EXPECT_EQ(datos.blockReads, 2);
  EXPECT_EQ(datos.reads, 40);
  datos.reads = datos.blockReads = 0;
  // The window touching the end must not read past the last record: rows 99980 to 99999 are still
  // one block, and the text check after the loop is served from it.
  for (int fila = 99980; fila < 100000; ++fila) modelo.index(fila, 0).data();
  EXPECT_EQ(modelo.index(99999, 1).data().toString(), "fila 100000");
  EXPECT_EQ(datos.reads, 20);
  EXPECT_EQ(datos.blockReads, 1);
  datos.reads = 0;
  datos.Last();  // a scroll reads the current record only
  EXPECT_LE(datos.reads, 1);

  // A walk down a whole column (a sort reading its values) reads in blocks
  // that grow to 1,024 rows, each record about once; values come typed.
  datos.reads = datos.blockReads = 0;
  for (int fila = 0; fila < 100000; ++fila) modelo.index(fila, 0).data(kValueRole);
  // Blocks of 1,024 need 98 reads for 100,000 rows, and the limit of 120 leaves room for the
  // smaller ones at the start. Blocks fixed at 20 would need 5,000.
  EXPECT_LT(datos.blockReads, 120);
  EXPECT_LT(datos.reads, 100000 + 2048);
  EXPECT_EQ(modelo.index(99999, 0).data(kValueRole), QVariant(qlonglong(100000)));
  EXPECT_EQ(modelo.index(99999, 1).data(kValueRole), QVariant("fila 100000"));
  EXPECT_EQ(modelo.headerData(1, Qt::Horizontal, kFieldNameRole), QVariant("Nombre"));
  // A screenful elsewhere is still one block of 20.
  datos.reads = datos.blockReads = 0;
  // The jump away from the walk has to drop the block size back to 20, or one screenful would read
  // up to 1,024 records.
  for (int fila = 70000; fila < 70020; ++fila) modelo.index(fila, 1).data();
  EXPECT_EQ(datos.reads, 20);
}

// Fields, and so every grid over them, show numbers and dates in the one
// process format object: Spanish by default, and whatever the program sets.
TEST(FormatosProceso, LosCamposLeenElUnicoObjetoDeFormatos) {
  TMemoryDataSet datos;
  datos.FieldDefs() = {{"Importe", ftCurrency}, {"Fecha", ftDate}};
  datos.Open();
  datos.AppendRecord({1234.5, 46024.0});  // 2 January 2026
  EXPECT_EQ(datos.FieldByName("Importe").DisplayText(), "1.234,50 €");
  EXPECT_EQ(datos.FieldByName("Fecha").DisplayText(), "02/01/2026");
  platform::os::TProcessFormatSettings& formatos = platform::os::ProcessFormatSettings();
  // This is a copy, not a reference, because the object is shared by the whole process: without
  // the restore at the end, later tests would see the dollar formats.
  const platform::os::TProcessFormatSettings guardados = formatos;
  formatos.DecimalSeparator = '.';
  formatos.ThousandSeparator = ',';
  formatos.CurrencyString = "$";
  formatos.DateSeparator = '-';
  // The same record shows the new separators without being reopened or written again, so texts are
  // formatted when asked for.
  EXPECT_EQ(datos.FieldByName("Importe").DisplayText(), "1,234.50 $");
  EXPECT_EQ(datos.FieldByName("Fecha").DisplayText(), "02-01-2026");
  double leido = 0;
  // Reading text uses the same object: with "." as decimal separator "2,5" is refused, even though
  // "," is now the thousand separator.
  EXPECT_TRUE(TryTextToFloat("2.5", leido));
  EXPECT_FALSE(TryTextToFloat("2,5", leido));
  formatos = guardados;
}

}  // namespace
}  // namespace platform::ui
