/*
 * Exercises TDataCursor from opening to closing against a real, empty table in the fixture's
 * folder. The tests check what an open cursor reports, how cursors share a table through their
 * common directory, what survives a close or the loss of that directory, and how a record buffer
 * gets its values before and after a write. Failures are checked by number through ErrorOf, so a
 * changed error code breaks these tests even if the operation is still refused.
 */
#include <gtest/gtest.h>

#include "engine/values/byte_order.h"
#include "engine/session/data_table.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

// Writes the empty table "Clients" anew for each test. The tests depend on its details: the last
// auto-increment value of 499 makes the next code 500, and Name is required but has no default, so
// a freshly initialised record fails the constraint check.
class OpeningTables : public testing::CursorFolderTest {
 protected:
  void SetUp() override {
    CursorFolderTest::SetUp();
    TFieldDefinition code = Field(1, "Code", dtInteger, 0, stAutoInc);
    TFieldDefinition name = Field(2, "Name", dtString, 30);
    name.Required = true;
    TFieldDefinition city = Field(3, "City", dtString, 20);
    city.DefaultValue = "Madrid";
    // No BLOB field: the data file's header check refuses every BLOB field
    // for now (its default-text check gives false even for empty texts).
    WriteEmptyTable("Clients", {code, name, city, Field(4, "Since", dtDate)}, "Clientes", 0x0C0A, 499);
  }
};

TEST_F(OpeningTables, OpenBuildsTheFieldListAndReadsTheTable) {
  TDataCursor& cursor = NewCursor("Clients");
  cursor.OpenCursor();
  ASSERT_TRUE(cursor.IsOpen());
  EXPECT_EQ(cursor.FieldCount(), 4);
  EXPECT_EQ(cursor.GetFieldDef(2).Name, "Name");
  EXPECT_EQ(cursor.CursorField(2).QualifiedName, "Clients.Name");
  EXPECT_EQ(cursor.CursorField(2).OriginFieldNumber, 2);
  EXPECT_EQ(cursor.CursorField(2).OriginDatabase, directory_->Path());
  EXPECT_TRUE(cursor.HasAutoInc());
  EXPECT_TRUE(cursor.HasDefaults());
  EXPECT_TRUE(cursor.HasConstraints());
  EXPECT_EQ(cursor.ActiveIndex(), 0);
  EXPECT_EQ(cursor.GetLocale(), 0x0C0Au);
  EXPECT_EQ(cursor.GetDescription(), "Clientes");
  EXPECT_EQ(cursor.GetFieldCount(), 4);
  EXPECT_EQ(cursor.GetBlobFieldCount(), 0);
  EXPECT_EQ(cursor.GetRecordSize(), cursor.RecordSize());
  EXPECT_EQ(cursor.GetPhysicalRecordCount(), 0u);
  // The record ID has a physical definition of its own under a reserved number, yet it is not
  // among the four fields counted above. Number 5 is the first past the last field, hence the
  // error.
  EXPECT_EQ(cursor.GetPhysicalFieldDef(kRecordIdFieldNumber).Name, "RecordID");
  EXPECT_EQ(ErrorOf([&] { cursor.GetPhysicalFieldDef(5); }), 9985);
  // Renaming and deleting are both refused while this cursor is open.
  EXPECT_EQ(ErrorOf([&] { cursor.SetTableName("Other"); }), 10031);
  EXPECT_EQ(ErrorOf([&] { cursor.DeleteTable(); }), 10031);

  cursor.CloseCursor();
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_EQ(cursor.FieldCount(), 0);
  EXPECT_EQ(cursor.GetDescription(), "Clientes");  // from the header now
  // The only cursor on the table has closed, so the directory no longer lists it.
  EXPECT_EQ(directory_->FindTable("Clients"), nullptr);
}

// The creator owns a cursor; a directory that goes first only closes it.
TEST_F(OpeningTables, ACursorOutlivingItsDirectoryIsClosedAndFreedOnceByItsOwner) {
  auto cursor = std::make_unique<TDataCursor>(*directory_);
  TDataCursor stacked(*directory_);
  cursor->SetTableName("Clients");
  cursor->OpenCursor();
  // Only one of the two has been opened: a cursor counts from its construction.
  ASSERT_EQ(directory_->CursorCount(), 2u);

  session_.reset();  // frees the directory and its tables
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), KORVEX_OSENOENT);
  EXPECT_EQ(ErrorOf([&] { cursor->Directory(); }), KORVEX_OSENOENT);
  cursor.reset();  // and `stacked` at the end of the scope: neither is freed twice
}

TEST_F(OpeningTables, ModesDecideSharingAndOrder) {
  TDataCursor& first = NewCursor("Clients");
  TDataCursor& second = NewCursor("Clients");
  first.OpenCursor();
  second.OpenCursor();
  EXPECT_EQ(first.Table(), second.Table());

  TDataCursor& exclusive = NewCursor("Clients");
  exclusive.Modes().Exclusive = true;
  EXPECT_EQ(ErrorOf([&] { exclusive.OpenCursor(); }), 11013);
  EXPECT_FALSE(exclusive.IsOpen());
  // Both sharers must close before the same cursor object can retry its exclusive open.
  first.CloseCursor();
  second.CloseCursor();
  exclusive.OpenCursor();
  EXPECT_TRUE(exclusive.IsOpen());
  TDataCursor& shared = NewCursor("Clients");
  EXPECT_EQ(ErrorOf([&] { shared.OpenCursor(); }), 11013);
  // Deletion is refused while another cursor holds the table, even from a cursor that was never
  // opened, and the data file must still be there afterwards.
  EXPECT_EQ(ErrorOf([&] { NewCursor("Clients").DeleteTable(); }), 11013);
  EXPECT_TRUE(Exists("Clients.dat"));
  exclusive.CloseCursor();

  TDataCursor& source = NewCursor("Clients");
  source.Modes().NaturalOrderSource = true;
  source.OpenCursor();
  EXPECT_TRUE(source.IsNaturalOrder());
  source.CloseCursor();

  TDataCursor& verify = NewCursor("Clients");
  verify.Modes().VerifyOpen = true;
  verify.OpenCursor();
  EXPECT_EQ(verify.FieldCount(), 4);
  // A verifying open still builds the field list but stays at the opening index, where a normal
  // open ends at index 0.
  EXPECT_EQ(verify.ActiveIndex(), TDataCursor::kOpeningIndex);

  EXPECT_EQ(ErrorOf([&] { NewCursor("Nowhere").OpenCursor(); }), 11010);
}

TEST_F(OpeningTables, ClosingForgetsTheEventHandlers) {
  TDataCursor& cursor = NewCursor("Clients");
  cursor.OpenCursor();
  cursor.SetLogEvent([](const std::string&) {});
  cursor.CloseCursor();
  EXPECT_FALSE(cursor.LogEvent());
}

TEST_F(OpeningTables, NewRecordsGetDefaultsAndStamps) {
  TDataCursor& cursor = NewCursor("Clients");
  cursor.Modes().Exclusive = true;
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.InitRecord(record.data());
  char city[32] = {};
  bool isNull = true;
  cursor.GetFieldData(3, record.data(), isNull, city);
  EXPECT_STREQ(city, "Madrid");
  // Name is still null here.
  EXPECT_EQ(ErrorOf([&] { cursor.CheckConstraints(record.data()); }), 9732);

  // Left null: the table's last value + 1; the counter moves after the write.
  cursor.AssignAutoIncValues(record.data(), false);
  int32_t code = 0;
  cursor.GetFieldData(1, record.data(), isNull, &code);
  EXPECT_EQ(code, 500);
  // With false the call fills in the value before the write; with true it moves the counter
  // afterwards, from 499 to 500 here.
  cursor.AssignAutoIncValues(record.data(), true);
  EXPECT_EQ(cursor.GetLastAutoInc(), 500u);
  EXPECT_EQ(session_->LastAutoIncValue(), 500);

  // Given by the caller: kept, and the counter raised to it.
  int32_t given = 900;
  cursor.SetFieldData(1, record.data(), false, false, &given);
  cursor.AssignAutoIncValues(record.data(), false);
  cursor.GetFieldData(1, record.data(), isNull, &code);
  EXPECT_EQ(code, 900);
  cursor.AssignAutoIncValues(record.data(), true);
  EXPECT_EQ(cursor.GetLastAutoInc(), 900u);
  EXPECT_EQ(session_->LastAutoIncValue(), 900);
  // A value below the counter never lowers it: 10 leaves it at 900.
  given = 10;
  cursor.SetFieldData(1, record.data(), false, false, &given);
  cursor.AssignAutoIncValues(record.data(), true);
  EXPECT_EQ(cursor.GetLastAutoInc(), 900u);

  cursor.AssignRecordID(record.data(), false);
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 1);
  // Unlike a given auto-increment value, a record ID already in the buffer is replaced: passing
  // true records 77 as the last one used, so the next call with false writes 78. Only
  // KeepRecordIDs preserves it, as the 5 below shows.
  TDataCursor::SetRecordID(record.data(), 77);
  cursor.AssignRecordID(record.data(), true);
  cursor.AssignRecordID(record.data(), false);
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 78);
  cursor.Modes().KeepRecordIDs = true;
  TDataCursor::SetRecordID(record.data(), 5);
  cursor.AssignRecordID(record.data(), false);
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 5);
}

}  // namespace
}  // namespace korvex
