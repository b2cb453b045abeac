// The engine data set over a cursor of the test's own: fetch results,
// bookmarks, record numbers, field write rules, set-key, new records and
// the lock an edit holds.
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/components/message_of.h"

#include "tests/engine/components/fake_cursor.h"

namespace korvex::components {
namespace {

using namespace platform::dataset;
using testing_fake::CursorFalso;
using testing_fake::DatosFalsos;
using testing_fake::Registro;

using testing_support::MessageOf;

// Runs an engine data set over an in-memory cursor, so that its own rules can be checked without a
// database. Abrir builds a CursorFalso from Id and Nombre pairs, leaves it in siguiente and opens
// the data set, which takes the cursor over. Tests then drive the data set and look either at its
// fields or at registro, where the cursor notes locks, cancels and seeks. Closing frees the
// cursor, so what must be checked afterwards is read from registro. Each opening needs a fresh
// cursor in siguiente.
class DatosSobreCursorFalso : public ::testing::Test {
 protected:
  void Abrir(std::vector<std::pair<int32_t, std::string>> filas) {
    datos.siguiente = std::make_unique<CursorFalso>(registro, std::move(filas));
    datos.Open();
  }
  void TearDown() override {
    // The data set goes first, so its cursor is gone before the shared engine components are shut
    // down.
    datos.Close();
    ShutdownEngineComponents();
  }
  // Declared before datos and so destroyed after it: the cursor owned by datos holds a reference
  // to this record.
  Registro registro;
  DatosFalsos datos;
};

TEST_F(DatosSobreCursorFalso, WithoutACursorTheDataSetStaysClosed) {
  // siguiente is still empty, so CreateCursor hands back a null pointer and the opening has to
  // fail.
  EXPECT_EQ(MessageOf([&] { datos.Open(); }), "Error creating table handle");
  EXPECT_FALSE(datos.Active());
}

TEST_F(DatosSobreCursorFalso, FetchCodesBecomeTheFrameworksResults) {
  Abrir({{1, "Uno"}, {2, "Dos"}, {3, "Tres"}});
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Uno");
  EXPECT_EQ(datos.RecNo(), 1);
  EXPECT_EQ(datos.RecordCount(), 3);
  datos.Last();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 3);
  datos.Next();  // 8706: end of data, the last record stays
  EXPECT_TRUE(datos.Eof());
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 3);
  datos.Prior();  // the cursor went back to the record shown first
  // Next left the fake cursor one past the last row, at position 3. A plain step back from there
  // would read Id 3 again; 2 shows that the data set first returned to the record on display.
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  datos.First();
  datos.Prior();  // 8705
  EXPECT_TRUE(datos.Bof());
  datos.Next();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);

  // No current record and any other code are raised when the framework
  // checks, and stop the move.
  datos.cursor->forcedCodes = {KORVEX_NOCURRREC};
  // The forced code is used up by one read and leaves the record buffer untouched. FAIL covers the
  // case where Next returns without raising.
  try {
    datos.Next();
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_NOCURRREC);
  }
  // Unlike the code before, this one is never returned: Read turns it into an exception, which has
  // to pass through the data set with its error code intact.
  datos.cursor->forcedCodes = {9999};  // the cursor raises 10258 itself
  try {
    datos.Next();
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_RECLOCKFAILED);
  }
  // A resync does not check: the failed read gives way to the next one.
  datos.cursor->forcedCodes = {KORVEX_NOCURRREC};
  // Only one code is queued, so the reads after the failed one find rows again and the data set
  // does not end up empty.
  EXPECT_NO_THROW(datos.Refresh());
  EXPECT_FALSE(datos.IsEmpty());
}

TEST_F(DatosSobreCursorFalso, BookmarksCompareByTheCursorsOrderAndNilRules) {
  Abrir({{10, "Diez"}, {20, "Veinte"}, {30, "Treinta"}});
  // In this cursor a bookmark is the four bytes of the Id, so both stay usable however the
  // position changes.
  const TBookmark diez = datos.GetBookmark();
  datos.Next();
  const TBookmark veinte = datos.GetBookmark();
  struct Caso {
    TBookmark a, b;
    int esperado;
  };
  // Two empty bookmarks are equal, and a set one sorts before an empty one. Two set ones go by row
  // position: diez is row 0 and veinte row 1, so the cursor answers 0 - 1 = -1.
  for (const Caso& caso : {Caso{"", "", 0}, Caso{diez, "", -1}, Caso{"", diez, 1}, Caso{diez, veinte, -1},
                           Caso{veinte, diez, 1}, Caso{veinte, veinte, 0}}) {
    EXPECT_EQ(datos.CompareBookmarks(caso.a, caso.b), caso.esperado);
  }
  EXPECT_TRUE(datos.BookmarkValid(diez));  // moves the cursor, not the record shown
  // Two bytes, where a bookmark of this cursor has four.
  EXPECT_FALSE(datos.BookmarkValid("xy"));
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 20);
  // The validity check left the cursor on row 0. Without a return to the record shown, this step
  // would land on 20 again and not on 30.
  datos.Next();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 30);
  datos.GotoBookmark(diez);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 10);
  datos.Append();
  EXPECT_EQ(datos.GetBookmark(), "");  // a new record has none
  datos.Cancel();
}

TEST_F(DatosSobreCursorFalso, SetRecNoToTheCurrentRecordDoesNotScroll) {
  Abrir({{1, "Uno"}, {2, "Dos"}, {3, "Tres"}});
  int antes = 0;
  int despues = 0;
  datos.BeforeScroll = [&](TDataSet&) { ++antes; };
  datos.AfterScroll = [&](TDataSet&) { ++despues; };
  // Taken after opening, so that seeks made by the opening itself do not count.
  const int llamadas = registro.setToRecNo;
  // Record 1 is already current, so neither the events nor the cursor may be touched.
  datos.SetRecNo(1);
  EXPECT_EQ(antes + despues, 0);
  EXPECT_EQ(registro.setToRecNo, llamadas);
  datos.SetRecNo(3);
  EXPECT_EQ(antes, 1);
  EXPECT_EQ(despues, 1);
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Tres");
  EXPECT_EQ(datos.RecNo(), 3);
}

TEST_F(DatosSobreCursorFalso, CalculatedAndDataFieldsFollowTheWriteRules) {
  datos.AddField<TIntegerField>("Id");
  datos.AddField<TStringField>("Nombre", ftString, 20).SetReadOnly(true);
  TStringField& calculado = datos.AddField<TStringField>("Calculado", ftString, 30);
  calculado.SetFieldKind(fkCalculated);
  std::string error;
  datos.OnCalcFields = [&](TDataSet& d) {
    d.FieldByName("Calculado").SetAsString("<" + d.FieldByName("Nombre").AsString() + ">");
    // MessageOf keeps the exception inside the handler; otherwise it would leave through the
    // opening. The text is checked once the data set is open.
    error = MessageOf([&] { d.FieldByName("Id").SetAsInteger(5); });
  };
  Abrir({{1, "Uno"}});
  EXPECT_EQ(calculado.AsString(), "<Uno>");  // stored while calculating
  EXPECT_EQ(error, "Table is not in edit or insert mode");
  // Outside the calculation event a calculated field is refused like a data field.
  EXPECT_EQ(MessageOf([&] { calculado.SetAsString("x"); }), "Table is not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { datos.FieldByName("Id").SetAsInteger(2); }), "Table is not in edit or insert mode");
  datos.Edit();
  // The data set is in edit mode now, so the refusal comes from the field's own read-only flag and
  // the message differs.
  EXPECT_EQ(MessageOf([&] { datos.FieldByName("Nombre").SetAsString("Otro"); }),
            "Field 'Nombre' cannot be modified");
  datos.FieldByName("Id").SetAsInteger(7);
  // The old value is still the 1 read from the row, although the field already holds 7.
  EXPECT_EQ(datos.FieldByName("Id").OldValue(), TFieldValue(int64_t{1}));
  EXPECT_TRUE(datos.GetIsIndexField(datos.FieldByName("Id")));
  // Position 0 among the key fields, not a field number: the only key field is Id, so this
  // overwrites the 7.
  datos.SetIndexField(0, int64_t{8});
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 8);
  datos.Post();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 8);
}

TEST_F(DatosSobreCursorFalso, SetKeyTakesOnlyKeyFieldsOfTheActiveIndex) {
  Abrir({{1, "Uno"}, {2, "Dos"}});
  // In this state FieldByName reads and writes the key buffer, not the record on display.
  datos.SetKeyBuffer(kiLookup, true);
  EXPECT_EQ(datos.State(), dsSetKey);
  EXPECT_EQ(MessageOf([&] { datos.FieldByName("Nombre").SetAsString("Dos"); }),
            "Field 'Nombre' is not in the current index");
  datos.FieldByName("Id").SetAsInteger(2);
  datos.Post();
  EXPECT_EQ(datos.State(), dsBrowse);
  EXPECT_TRUE(datos.KeyBuffer(kiLookup).Modified);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 1);  // the record shown is untouched

  // A cancelled key edit gives the buffer back as it was.
  datos.SetKeyBuffer(kiLookup, false);
  // Passing false keeps what the buffer held, here the 2 posted above, while the current record
  // still has Id 1.
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  datos.FieldByName("Id").SetAsInteger(9);
  datos.Cancel();
  datos.SetKeyBuffer(kiLookup, false);
  // The 9 was dropped by Cancel, and the buffer is back at the last posted value.
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  datos.Cancel();

  // Without key fields any data field may be written.
  datos.Close();
  // The first cursor was moved into the data set, so opening again takes a new one.
  datos.siguiente = std::make_unique<CursorFalso>(registro, std::vector<std::pair<int32_t, std::string>>{{1, "Uno"}});
  // The keys must be cleared before Open, which moves the cursor out and leaves siguiente null.
  datos.siguiente->keys.clear();
  datos.Open();
  datos.SetKeyBuffer(kiRangeStart, true);
  EXPECT_NO_THROW(datos.FieldByName("Nombre").SetAsString("Dos"));
  datos.Post();
}

TEST_F(DatosSobreCursorFalso, NewRecordsTakeDefaultsOrTheCurrentRecordsValues) {
  Abrir({{1, "Uno"}, {2, "Dos"}});
  datos.Next();
  datos.Append();
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "nuevo");
  // InitRecord clears the whole record and then writes only the default of Nombre, so Id has no
  // value.
  EXPECT_TRUE(datos.FieldByName("Id").IsNull());
  // An unposted record has no position yet and reports 0.
  EXPECT_EQ(datos.RecNo(), 0);
  datos.Cancel();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);

  datos.CopyOnAppend = true;
  // Unlike Append above, this starts from the current row. The fake's CloneCurRecord copies it and
  // clears Id, so a key has to be given before posting.
  datos.Insert();
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Dos");
  // The copied value also counts as the old value, so it does not look like a change made by the
  // user.
  EXPECT_EQ(datos.FieldByName("Nombre").OldValue(), TFieldValue(std::string("Dos")));
  EXPECT_TRUE(datos.FieldByName("Id").IsNull());
  datos.FieldByName("Id").SetAsInteger(3);
  datos.Post();
  // The fake adds the row at the end and makes it current, so the fields below read the new
  // record.
  EXPECT_EQ(datos.RecordCount(), 3);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 3);
  EXPECT_EQ(datos.FieldByName("Nombre").AsString(), "Dos");
}

TEST_F(DatosSobreCursorFalso, ClosingWhileEditingCancelsAndReleasesTheLock) {
  Abrir({{1, "Uno"}, {2, "Dos"}});
  datos.Next();
  datos.Edit();
  // The lock is noted when the cursor reads the current row with the lock flag set.
  EXPECT_EQ(registro.lockedId, 2);
  datos.FieldByName("Nombre").SetAsString("Cambiado");
  datos.Close();
  EXPECT_EQ(registro.lockedId, 0);
  // A post would also have cleared the lock, but without counting a cancel; this tells the two
  // apart.
  EXPECT_EQ(registro.cancels, 1);
}

TEST_F(DatosSobreCursorFalso, RowsForAGridComeInOneBlockWithoutMovingTheRecord) {
  std::vector<std::pair<int32_t, std::string>> filas;
  // Ids run from 1 to 50 in row order, so an Id and its record number are the same.
  for (int i = 1; i <= 50; ++i) filas.emplace_back(i, "Fila " + std::to_string(i));
  Abrir(filas);
  datos.SetBlockReadSize(5);
  std::vector<TRecordValues> rows;
  // Twenty rows from record 21 are records 21 to 40.
  EXPECT_EQ(datos.ReadRecords(21, 20, rows), 20);
  EXPECT_EQ(registro.readsPerRequest, 20);  // the block asks for the whole screen
  // The block size set above is in force again once the rows are read.
  EXPECT_EQ(datos.cursor->RecordsPerRemoteRead(), 5);
  EXPECT_EQ(rows.front().RecNo, 21);
  EXPECT_EQ(std::get<std::string>(rows.back().Data[1]), "Fila 40");
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 1);
  datos.Next();
  // The step goes from record 1 to 2 and not on from row 40, so the read put the cursor back.
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  // Only records 49 and 50 are left, and the result is the number of rows found.
  EXPECT_EQ(datos.ReadRecords(49, 20, rows), 2);

  // A view reading rows while a record is edited does not move the edit.
  datos.Edit();
  datos.FieldByName("Nombre").SetAsString("Editada");
  EXPECT_EQ(datos.ReadRecords(30, 20, rows), 20);
  // The fake writes to the row its cursor stands on. Had the block read left it elsewhere, the
  // edit would replace another row.
  datos.Post();
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(datos.ReadRecords(1, 3, rows), 3);
  EXPECT_EQ(std::get<std::string>(rows[1].Data[1]), "Editada");
  // The neighbouring row is checked too, to show that the edit reached record 2 alone.
  EXPECT_EQ(std::get<std::string>(rows[2].Data[1]), "Fila 3");
}

TEST_F(DatosSobreCursorFalso, DescriptionsAndOriginsReachTheFields) {
  datos.SetAutoDisplayLabels(true);
  Abrir({{1, "Uno"}});
  // The label comes from the description the fake gives this field; Id has none and keeps its
  // name.
  EXPECT_EQ(datos.FieldByName("Nombre").DisplayName(), "Nombre del cliente");
  EXPECT_EQ(datos.FieldByName("Id").DisplayName(), "Id");
  // The origin is the cursor's qualified name, "Falsa." followed by the field name.
  EXPECT_EQ(datos.FieldByName("Importe").Origin, "Falsa.Importe");
}

}  // namespace
}  // namespace korvex::components
