/*
 * Checks what adding and deleting indexes does to a filled table: which records remain, in what
 * order they are read, which errors come back and whether the .ibk backup file is gone afterwards.
 * Each test builds its table through Create, describes an index with Index, applies it to an open
 * exclusive cursor and reads the names back with Names. Since rows are appended in the order given
 * and the table starts with only its default primary index, the initial reading order is the
 * append order. Duplicate keys are steered by the cursor's data-lost handler or by a flag on the
 * call.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

// Fields of table "Clientes".
constexpr int kId = 1;
// These numbers must match the definitions passed to CreateTable in Create, as the fields are read
// and written by number.
constexpr int kNombre = 2;
constexpr int kZona = 3;

// Both cursors that Create makes stay owned by the base fixture, so its returned reference holds
// for the whole test.
class AddingIndexes : public testing::CursorFolderTest {
 protected:
  // A table without a user primary key holding the given (id, name, zone).
  TDataCursor& Create(const std::vector<std::tuple<int32_t, std::string, int32_t>>& rows,
                      const std::string& table = "Clientes") {
    // One cursor only creates the files; a second one opens them. The index definitions are left
    // at their defaults, so the table gets no user index.
    TDataCursor& creator = NewCursor(table);
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(kId, "Id", dtInteger), Field(kNombre, "Nombre", dtString, 20),
                         Field(kZona, "Zona", dtInteger)},
                        0, indexes);
    TDataCursor& cursor = NewCursor(table);
    // Has to be set before OpenCursor, as the mode is chosen for the opening.
    cursor.Modes().Exclusive = true;
    cursor.OpenCursor();
    for (const auto& [id, name, zone] : rows) {
      std::vector<uint8_t> record = cursor.NewRecord();
      cursor.SetFieldData(kId, record.data(), false, false, &id);
      cursor.SetFieldData(kNombre, record.data(), false, false, name.c_str());
      cursor.SetFieldData(kZona, record.data(), false, false, &zone);
      cursor.AppendRecord(record.data());
    }
    return cursor;
  }

  // Fills only the first key field, which makes a single-field index. Passing 0 as the field
  // leaves the index without a key field.
  static TIndexDefinition Index(const std::string& name, int field, bool unique) {
    TIndexDefinition index;
    index.Name = name;
    index.FieldNumbers[0] = static_cast<int16_t>(field);
    index.Unique = unique;
    return index;
  }

  // The names of the records in the active index's order.
  static std::vector<std::string> Names(TDataCursor& cursor) {
    std::vector<std::string> names;
    std::vector<uint8_t> record = cursor.NewRecord();
    // Goes back to the start first, so the result does not depend on where the cursor stood. The
    // call leaves the cursor at the end of the table.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      // Cleared for each record and larger than the 20-character field, so no text is left over
      // from the record before.
      char name[32] = {};
      bool isNull = false;
      cursor.GetFieldData(kNombre, record.data(), isNull, name);
      names.emplace_back(name);
    }
    return names;
  }

  using Names_ = std::vector<std::string>;
};

TEST_F(AddingIndexes, UniqueIndexOverDuplicatesWithoutAHandlerChangesNothing) {
  // Eva repeats zone 10 of Ana, so a unique index on the zone cannot hold all three rows.
  TDataCursor& cursor = Create({{1, "Ana", 10}, {2, "Luis", 20}, {3, "Eva", 10}});
  // Taken before the attempt, to show that the failed build leaves the index file at its old size.
  const int64_t indexBytes = cursor.Table()->GetIndexFileSize();
  TIndexDefinition index = Index("PorZona", kZona, true);
  EXPECT_EQ(ErrorOf([&] { cursor.AddSecondaryIndex(index); }), KORVEX_KEYVIOL);
  EXPECT_EQ(cursor.GetIndexCount(), 0);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  EXPECT_EQ(cursor.Table()->GetIndexFileSize(), indexBytes);
  EXPECT_FALSE(Exists("Clientes.ibk")) << "the backup copy is gone";
  EXPECT_EQ(Names(cursor), (Names_{"Ana", "Luis", "Eva"}));

  // A handler that does not answer to continue stops the build the same way.
  int asked = 0;
  // The two flags are left unnamed and untouched, so the handler gives no consent. The build stops
  // at the first duplicate, hence one call.
  cursor.SetDataLostEvent([&](TDataLossCause cause, const std::string& context, bool&, bool&) {
    ++asked;
    EXPECT_EQ(cause, dlKeyViolation);
    EXPECT_EQ(context, "PorZona");
  });
  EXPECT_EQ(ErrorOf([&] { cursor.AddSecondaryIndex(index); }), KORVEX_KEYVIOL);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  EXPECT_FALSE(cursor.IndexNameExists("PorZona"));
}

TEST_F(AddingIndexes, DuplicatesLeaveOnlyWhenTheCallerSaysSo) {
  // Zones 10 and 20 are first taken by Ana and Luis. Eva, Sol and Rui repeat them, so three of
  // five records go and two stay.
  TDataCursor& cursor = Create({{1, "Ana", 10}, {2, "Luis", 20}, {3, "Eva", 10}, {4, "Sol", 20}, {5, "Rui", 10}});
  int asked = 0;
  cursor.SetDataLostEvent([&](TDataLossCause, const std::string&, bool& continueFlag, bool& stopAsking) {
    ++asked;
    continueFlag = true;
    // Makes the consent cover the rest of the build: three duplicates, but only one call.
    stopAsking = true;
  });
  TIndexDefinition index = Index("PorZona", kZona, true);
  cursor.AddSecondaryIndex(index);
  EXPECT_EQ(asked, 1) << "later duplicates go without asking";
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  cursor.SetIndexName("PorZona");
  EXPECT_EQ(Names(cursor), (Names_{"Ana", "Luis"}));
  // Number 0 selects the primary index. Reading through it shows that the records left the table
  // and not just the new index.
  cursor.SetIndexNumber(0);
  EXPECT_EQ(Names(cursor), (Names_{"Ana", "Luis"})) << "the other indexes lost the records too";

  // IgnoreDuplicates removes without asking.
  TDataCursor& other = Create({{1, "Ana", 10}, {2, "Eva", 10}}, "Otros");
  TIndexDefinition second = Index("PorZona", kZona, true);
  other.AddSecondaryIndex(second, true);
  EXPECT_EQ(other.GetRecordCount(), 1);
}

TEST_F(AddingIndexes, ProgressStepsAndKeyLimits) {
  std::vector<std::tuple<int32_t, std::string, int32_t>> rows;
  // The zones run from 0 to 6 and each occurs at least 142 times, so the index must accept
  // repeated keys.
  for (int i = 1; i <= 1000; ++i) rows.emplace_back(i, "N" + std::to_string(i), i % 7);
  TDataCursor& cursor = Create(rows);
  // Ten steps over 1000 records give one report for every tenth of the work, ending at 100.
  session_->SetProgressSteps(10);
  std::vector<int> reported;
  cursor.SetProgressEvent([&](int percent) { reported.push_back(percent); });
  TIndexDefinition index = Index("PorZona", kZona, false);
  cursor.AddSecondaryIndex(index);
  EXPECT_EQ(reported, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  // AddSecondaryIndex fills in the caller's definition, so the key size of 9 can be read from it
  // after the call.
  EXPECT_EQ(index.KeySize, 4 + 1 + 4) << "a non-unique index carries the RecordID";
  EXPECT_EQ(index.KeyFieldCount, 1);
  cursor.SetIndexName("PorZona");
  EXPECT_EQ(cursor.GetRecordCount(), 1000);

  TIndexDefinition bad = Index("Vacio", 0, false);
  EXPECT_EQ(ErrorOf([&] { cursor.AddSecondaryIndex(bad); }), KORVEX_INVALIDKEY);
  // Names are compared without regard to case or the trailing blank. The key field differs from
  // that of PorZona, so the name alone causes the refusal.
  TIndexDefinition twice = Index("porzona ", kNombre, false);
  EXPECT_EQ(ErrorOf([&] { cursor.AddSecondaryIndex(twice); }), KORVEX_INDEXEXISTS);
  EXPECT_FALSE(Exists("Clientes.ibk"));
}

TEST_F(AddingIndexes, EmptyTableAndRemovingAUserPrimaryIndex) {
  TDataCursor& empty = Create({}, "Vacia");
  std::vector<int> reported;
  empty.SetProgressEvent([&](int percent) { reported.push_back(percent); });
  TIndexDefinition primary = Index("", kNombre, true);
  empty.AddPrimaryIndex(primary);
  // With no records to index there is no progress to report, not even a final 100.
  EXPECT_TRUE(reported.empty());
  EXPECT_FALSE(empty.HasDefaultPrimaryIndex());
  empty.CloseCursor();

  TDataCursor& cursor = Create({{1, "Luis", 1}, {2, "Ana", 2}, {3, "Eva", 3}});
  TIndexDefinition byName = Index("", kNombre, true);
  cursor.AddPrimaryIndex(byName);
  cursor.SetIndexNumber(0);
  EXPECT_EQ(Names(cursor), (Names_{"Ana", "Eva", "Luis"}));
  // A table takes one user primary index. The existing one has to be deleted before another can be
  // added, even on a different field.
  TIndexDefinition again = Index("", kId, true);
  EXPECT_EQ(ErrorOf([&] { cursor.AddPrimaryIndex(again); }), KORVEX_PRIMARYKEYREDEFINE);

  TIndexDefinition zone = Index("PorZona", kZona, false);
  cursor.AddSecondaryIndex(zone);
  EXPECT_EQ(ErrorOf([&] { cursor.DeleteIndex("nada"); }), KORVEX_INVALIDINDEXNAME);
  // Drops the user primary index and keeps all three records. The default one takes its place, so
  // the order returns from Ana, Eva, Luis to the append order.
  cursor.DeleteIndex("");
  EXPECT_TRUE(cursor.HasDefaultPrimaryIndex());
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  EXPECT_EQ(Names(cursor), (Names_{"Luis", "Ana", "Eva"})) << "by RecordID";
  cursor.DeleteIndex("");  // the default primary index stays
  EXPECT_EQ(Names(cursor), (Names_{"Luis", "Ana", "Eva"}));
  // Deleting also ignores case and surrounding blanks. The count then drops to 0, as the default
  // primary index is not counted.
  cursor.DeleteIndex(" porZONA ");
  EXPECT_EQ(cursor.GetIndexCount(), 0);

  // The table reopens with what was kept.
  cursor.CloseCursor();
  // This cursor is opened without exclusive mode, after the exclusive one has closed, and so reads
  // what was stored in the files.
  TDataCursor& reopened = NewCursor("Clientes");
  reopened.OpenCursor();
  EXPECT_EQ(reopened.GetRecordCount(), 3);
  EXPECT_EQ(Names(reopened), (Names_{"Luis", "Ana", "Eva"}));
}

}  // namespace
}  // namespace korvex
