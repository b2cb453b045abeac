/*
 * Checks what AlterTable does to a table's records and files when its fields or indexes change. A
 * test takes the field list of a small table, edits it and passes it to Alter, which runs the
 * change on an exclusive cursor and returns the error code. Texts then reads the table back, and
 * the tests compare live values, physical record count and folder contents. Changes that lose data
 * are run both without a handler and with one, because the handler decides whether the loss is
 * accepted.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/maintenance/table_alter.h"
#include "tests/engine/maintenance/maintenance_fixture.h"

namespace korvex {
namespace {

using testing::Field;

// "Fichas": Id (primary), Texto VARCHAR(20), Grupo SMALLINT; four records
// with texts "12", "7", "abc", "12", the third record deleted and a fifth
// ("40") appended, so a deleted slot lies in the middle.
class AlteringTables : public testing::MaintenanceTest {
 protected:
  // Leaves five physical records of which four are live, with the texts "12", "7", "abc" and "40".
  // The deleted slot tells a rebuilt table from an untouched one, since a rebuild leaves it out.
  void SetUp() override {
    MaintenanceTest::SetUp();
    CreateTable("Fichas", Fields(), false);
    TDataCursor& cursor = Open("Fichas", true);
    const char* texts[] = {"12", "7", "borrar", "abc", "40"};
    for (int32_t id = 1; id <= 5; ++id) {
      std::vector<uint8_t> record = cursor.NewRecord();
      cursor.InitRecord(record.data());
      const int16_t group = static_cast<int16_t>(id % 2);
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.SetFieldData(2, record.data(), false, false, texts[id - 1]);
      cursor.SetFieldData(3, record.data(), false, false, &group);
      cursor.AppendRecord(record.data());
    }
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    // Stops with the record of Id 3 in the buffer, which is the one DeleteRecord then gets.
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk && IntegerOf(cursor, record.data(), 1) != 3) {
    }
    cursor.DeleteRecord(record.data(), false);
    cursor.CloseCursor();
  }

  static std::vector<TFieldDefinition> Fields() {
    return {Field(1, "Id", dtInteger), Field(2, "Texto", dtString, 20), Field(3, "Grupo", dtSmallInt)};
  }
  // Slot 0 is the primary index, here over field 1, and the other slots stay empty. The index
  // count passed to AlterTable leaves slot 0 out, so 0 goes with this list and 1 with an added
  // slot 1.
  static TIndexDefinitions Indexes() {
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    return indexes;
  }

  // Alters "Fichas"; the data-lost answers come from `answer` when given.
  uint16_t Alter(std::vector<TFieldDefinition> fields, TIndexDefinitions indexes = Indexes(), int indexCount = 0,
                 const TDataLostEvent& answer = {}) {
    TDataCursor& cursor = NewCursor("Fichas");
    cursor.Modes().Exclusive = true;
    // Set just when a test gives a handler, because AlterTable behaves differently without one: it
    // refuses a change that would lose a value.
    if (answer) cursor.SetDataLostEvent(answer);
    TAlterTableOptions options;
    return ErrorOf([&] { AlterTable(cursor, options, std::move(fields), indexCount, indexes); });
  }

  // Field 2 of every live record, as text, in physical order, and the
  // physical record count.
  std::vector<std::string> Texts(uint32_t* physical = nullptr) {
    // Uses a cursor of its own and closes it before returning, so that a test can call Alter,
    // which wants the table exclusively, right afterwards.
    TDataCursor& cursor = Open("Fichas");
    std::vector<std::string> texts;
    std::vector<uint8_t> record = cursor.NewRecord();
    for (uint32_t n = 1; n <= cursor.GetPhysicalRecordCount(); ++n) {
      cursor.ReadRecord(n, false, false, record.data(), 0);
      if (TDataCursor::GetRecordStatus(record.data()) == rsDeleted) continue;
      // Takes the field by its position, and one test turns it into an integer. IntegerOf gives -1
      // for a null, so a stored -1 would also show as "<null>"; the test data has none.
      if (cursor.GetFieldDef(2).DataType == dtString) {
        texts.push_back(TextOf(cursor, record.data(), 2));
      } else {
        const int32_t value = IntegerOf(cursor, record.data(), 2);
        texts.push_back(value == -1 ? "<null>" : std::to_string(value));
      }
    }
    if (physical != nullptr) *physical = cursor.GetPhysicalRecordCount();
    cursor.CloseCursor();
    return texts;
  }

  // Counts whatever lies in the table folder, so a leftover working file shows up as well as a
  // backup.
  size_t FileCount() const {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()));
  }
};

TEST_F(AlteringTables, RenamingAFieldOnlyWritesTheHeader) {
  std::vector<TFieldDefinition> fields = Fields();
  // Name and description do not touch the stored records. The field number stays 2, which is what
  // ties the new definition to the old values.
  fields[1].Name = "Nombre";
  fields[1].Description = "el nombre";
  const size_t files = FileCount();
  EXPECT_EQ(Alter(fields), 0);
  uint32_t physical = 0;
  EXPECT_EQ(Texts(&physical), (std::vector<std::string>{"12", "7", "abc", "40"}));
  EXPECT_EQ(physical, 5u) << "the deleted slot is still there: nothing was copied";
  EXPECT_EQ(FileCount(), files) << "no backup files";
  TDataCursor& cursor = Open("Fichas");
  EXPECT_EQ(cursor.GetFieldDef(2).Name, "Nombre");
  EXPECT_EQ(cursor.GetFieldDef(2).Description, "el nombre");
}

TEST_F(AlteringTables, ASizeChangeRebuildsWithConversion) {
  std::vector<TFieldDefinition> fields = Fields();
  fields[1].Size = 2;
  // A new field between, and the fields in another order: values follow
  // their field numbers.
  std::swap(fields[0], fields[2]);
  // The order is now Grupo (3), Nuevo (4), Texto (2), Id (1). The reads below go by these
  // positions, so Texto is field 3 and Id is field 4.
  fields.insert(fields.begin() + 1, Field(4, "Nuevo", dtInteger));
  // "abc" would be cut: without a handler the table stays as it was.
  EXPECT_EQ(Alter(fields), KORVEX_INVALIDFLDTYPE);
  // The refusal must come before the table is replaced: all four texts are still there at full
  // length.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"12", "7", "abc", "40"}));
  std::vector<std::string> cut;
  // The handler leaves both flags as they come in, and that counts as consent.
  EXPECT_EQ(Alter(fields, Indexes(), 0,
                  [&](TDataLossCause cause, const std::string& context, bool&, bool&) {
                    EXPECT_EQ(cause, dlFieldConversion);
                    cut.push_back(context);
                  }),
            0);
  // Of the four texts just "abc" is longer than two characters, so there is one question, and its
  // context is the field's name.
  EXPECT_EQ(cut, std::vector<std::string>{"Texto"});
  TDataCursor& cursor = Open("Fichas");
  EXPECT_EQ(cursor.GetFieldDef(1).Name, "Grupo");
  EXPECT_EQ(cursor.GetFieldDef(3).Name, "Texto");
  EXPECT_EQ(cursor.GetPhysicalRecordCount(), 4u);
  std::vector<uint8_t> record = cursor.NewRecord();
  // Physical record 3 is the old record 4, moved up over the deleted slot. Its text is cut to
  // "ab", the new field is null, and its RecordID is still 4, so a rebuild does not renumber
  // records.
  cursor.ReadRecord(3, false, false, record.data(), 0);
  EXPECT_EQ(TextOf(cursor, record.data(), 3), "ab");
  EXPECT_EQ(IntegerOf(cursor, record.data(), 4), 4);
  EXPECT_EQ(IntegerOf(cursor, record.data(), 2), -1);
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 4);
  cursor.CloseCursor();
  for (const char* backup : {"Fichas.dbk", "Fichas.ibk"}) EXPECT_TRUE(Exists(backup)) << backup;
}

TEST_F(AlteringTables, AnUnconvertibleValueWithAndWithoutAHandler) {
  std::vector<TFieldDefinition> fields = Fields();
  // "12", "7" and "40" can be read as integers and "abc" cannot, so exactly one value is in
  // question.
  fields[1].DataType = dtInteger;
  fields[1].Size = 0;
  // Without a handler: refused, the table as it was, nothing left behind.
  const size_t files = FileCount();
  EXPECT_EQ(Alter(fields), 10000);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"12", "7", "abc", "40"}));
  // A rebuild that is given up has to remove what it had written so far and must not leave backups
  // either.
  EXPECT_EQ(FileCount(), files);
  // A handler that stops: the same, without an error.
  std::vector<std::pair<TDataLossCause, std::string>> asked;
  // Stopping through continueFlag returns 0 just as success does, so the caller cannot tell from
  // the code alone that the table was not altered.
  EXPECT_EQ(Alter(fields, Indexes(), 0,
                  [&](TDataLossCause cause, const std::string& context, bool& continueFlag, bool&) {
                    asked.emplace_back(cause, context);
                    continueFlag = false;
                  }),
            0);
  EXPECT_EQ(asked, (std::vector<std::pair<TDataLossCause, std::string>>{{dlFieldConversion, "Texto"}}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"12", "7", "abc", "40"}));
  // A handler that accepts: the value is left out.
  asked.clear();
  EXPECT_EQ(Alter(fields, Indexes(), 0,
                  [&](TDataLossCause cause, const std::string& context, bool&, bool&) {
                    asked.emplace_back(cause, context);
                  }),
            0);
  EXPECT_EQ(asked.size(), 1u);
  // The record itself stays; the value that could not be converted has become null.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"12", "7", "<null>", "40"}));
}

TEST_F(AlteringTables, DroppedFieldsAndDuplicateKeys) {
  // Dropping a field needs no handler; with one, StopAsking ends the
  // questions.
  std::vector<TFieldDefinition> fields = Fields();
  fields.pop_back();
  int events = 0;
  EXPECT_EQ(Alter(fields, Indexes(), 0,
                  [&](TDataLossCause cause, const std::string& context, bool&, bool& stopAsking) {
                    EXPECT_EQ(cause, dlFieldDeletion);
                    EXPECT_EQ(context, "Grupo");
                    ++events;
                    // Set at the first question, so the count of 1 shows that no further question
                    // follows it.
                    stopAsking = true;
                  }),
            0);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(Open("Fichas").FieldCount(), 2);
  // Closes the cursor opened in the line above, before the next Alter asks for the table
  // exclusively.
  cursors_.back()->CloseCursor();

  // A unique index over duplicate texts: without a handler refused with the
  // duplicate's error; with one the duplicate record is not carried over.
  fields = {Field(1, "Id", dtInteger), Field(2, "Texto", dtString, 20), Field(3, "Copia", dtString, 20)};
  EXPECT_EQ(Alter(fields), 0);
  TDataCursor& cursor = Open("Fichas", true);
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.InitRecord(record.data());
  const int32_t id = 6;
  cursor.SetFieldData(1, record.data(), false, false, &id);
  // The same text as the record with Id 2, which makes the two clash under the unique index added
  // below.
  cursor.SetFieldData(2, record.data(), false, false, "7");
  cursor.AppendRecord(record.data());
  cursor.CloseCursor();
  TIndexDefinitions indexes = Indexes();
  indexes[1].Name = "PorTexto";
  indexes[1].FieldNumbers[0] = 2;
  indexes[1].Unique = true;
  EXPECT_EQ(Alter(fields, indexes, 1), 9729);
  // Four original texts and the added "7": the refused index has not cost a record.
  EXPECT_EQ(Texts().size(), 5u);
  std::vector<std::pair<TDataLossCause, std::string>> asked;
  EXPECT_EQ(Alter(fields, indexes, 1,
                  [&](TDataLossCause cause, const std::string& context, bool&, bool&) {
                    asked.emplace_back(cause, context);
                  }),
            0);
  // For a key violation the context is the index name, not a field name.
  EXPECT_EQ(asked, (std::vector<std::pair<TDataLossCause, std::string>>{{dlKeyViolation, "PorTexto"}}));
  // The earlier "7" is kept and the one appended later, with Id 6, is left out.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"12", "7", "abc", "40"}));
  EXPECT_TRUE(Open("Fichas").IndexNameExists("PorTexto"));
}

}  // namespace
}  // namespace korvex
