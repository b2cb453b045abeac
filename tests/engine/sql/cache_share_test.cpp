// A table's record and index caches share their bytes: point lookups let
// the index cache take room from the record groups, a walk over the table
// takes it back, and the two together stay within the settings' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::Field;

constexpr int32_t kRows = 12000;
constexpr int32_t kDataBytes = 192 << 10;
constexpr int32_t kIndexBytes = 24 << 10;

// The id of row i (1..rows), in an order far from the file's.
int32_t IdOf(int32_t i, int32_t rows = kRows) { return static_cast<int32_t>((int64_t{i} * 7919) % rows) + 1; }
std::string NameOf(int32_t id) { return "n" + std::to_string(id); }

class CacheShare : public testing::SqlTest {
 protected:
  // The table's rows, the Name field's size, its indexed field besides Id,
  // and the caches' bytes.
  struct Shape {
    int32_t Rows = kRows;
    uint16_t NameSize = 40;
    int16_t Indexed = 3;
    int32_t DataBytes = kDataBytes;
    int32_t IndexBytes = kIndexBytes;
  };
  Shape shape_;

  void SetUp() override {
    TEngineSettings settings = engine_.Settings();
    settings.MaxTableDataBufferSize = shape_.DataBytes;
    settings.MaxTableIndexBufferSize = shape_.IndexBytes;
    settings.MaxTableDataBufferCount = 1 << 24;
    settings.MaxTableIndexBufferCount = 1 << 24;
    engine_.SetSettings(settings);
    SqlTest::SetUp();
    CreateTable("Bench",
                {Field(1, "Id", dtInteger), Field(2, "Name", dtString, shape_.NameSize), Field(3, "Amount", dtInteger)},
                1, shape_.Indexed);
    Run("START TRANSACTION");
    TQueryStatement& insert = NewStatement();
    insert.Prepare("INSERT INTO Bench VALUES (?, ?, ?)");
    for (int32_t i = 1; i <= shape_.Rows; ++i) {
      const int32_t id = IdOf(i, shape_.Rows);
      const Values values = Values().Integer(id).Text(NameOf(id)).Integer(id % 1000);
      TDataCursor* none = nullptr;
      insert.Execute(none, &values.Record);
    }
    Run("COMMIT");
  }

  void Run(const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* none = nullptr;
    statement.Execute(none);
  }

  // Parameter values in their record slots, in the order added.
  struct Values {
    TParameterValues Record;
    Values& Integer(int32_t value) { return Add(dtInteger, &value, 4); }
    Values& Text(const std::string& value) {
      return Add(dtString, value.c_str(), static_cast<uint16_t>(value.size() + 1));
    }
    Values& Add(uint8_t type, const void* bytes, uint16_t size) {
      TFieldDefinition field = Field(static_cast<int>(Record.Definitions.size() + 1), "p", type,
                                     type == dtString ? static_cast<uint16_t>(size - 1) : 0);
      field.PhysicalSize = size;
      field.Offset = static_cast<uint16_t>(Record.Buffer.size());
      Record.Buffer.push_back(1);
      const auto* from = static_cast<const uint8_t*>(bytes);
      Record.Buffer.insert(Record.Buffer.end(), from, from + size);
      Record.Definitions.push_back(field);
      return *this;
    }
  };

  TDataTable& Table() { return *directory_->FindTable("Bench"); }

  // Bytes the table's record groups and index pages take, as their budgets
  // count them.
  int64_t CachedBytes() {
    TDataTable& table = Table();
    const int64_t page = int64_t{table.IndexFile().GetBufferSize()} + static_cast<int64_t>(sizeof(TPage));
    return int64_t{table.IndexFile().BufferCount()} * page +
           int64_t{table.DataFile().BufferCount()} * static_cast<int64_t>(table.DataFile().GroupBytes());
  }
  // What the budgets allow: the settings' bytes, and the groups a cache of
  // any size keeps.
  int64_t AllowedBytes() {
    const int64_t minimum = int64_t{32} * static_cast<int64_t>(Table().DataFile().GroupBytes());
    return int64_t{shape_.DataBytes} + shape_.IndexBytes + minimum;
  }

  // The name read by key, or "-" when no row.
  std::string NameById(TQueryStatement& select, int32_t id) {
    const Values values = Values().Integer(id);
    TDataCursor* result = nullptr;
    select.Execute(result, &values.Record);
    std::vector<uint8_t> record(static_cast<size_t>(result->RecordSize()));
    result->SetToBegin();
    std::string found = "-";
    while (result->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      std::vector<char> name(shape_.NameSize + 1u);
      bool isNull = false;
      result->GetFieldData(2, record.data(), isNull, name.data());
      found = isNull ? "NULL" : name.data();
    }
    return found;
  }
};

TEST_F(CacheShare, LookupsBorrowRecordRoomAWalkTakesItBackAndBothStayWithinTheirBytes) {
  TQueryStatement& select = NewStatement();
  select.RequestLive = true;
  select.Prepare("SELECT * FROM Bench WHERE Id = ?");
  for (bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "autocommit");
    if (inTransaction) Run("START TRANSACTION");
    // A lookup's record miss reads no walk's batch: the borrowed pages go
    // back one at a time, as the groups turn hot, never all at once.
    int32_t before = 0;
    int32_t mostGivenBack = 0;
    for (int32_t i = 1; i <= 3000; ++i) {
      const int32_t id = IdOf(i * 3 % kRows + 1);
      ASSERT_EQ(NameById(select, id), NameOf(id)) << id;
      ASSERT_LE(CachedBytes(), AllowedBytes()) << i;
      const int32_t borrowed = Table().IndexFile().BorrowedPages();
      mostGivenBack = std::max(mostGivenBack, before - borrowed);
      before = borrowed;
    }
    if (inTransaction) Run("COMMIT");
    EXPECT_LE(mostGivenBack, 2);
    // The primary index's leaves are used far more than the groups.
    EXPECT_GT(Table().IndexFile().BorrowedPages(), 0);
    EXPECT_EQ(Table().DataFile().LentGroups() > 0, Table().IndexFile().BorrowedPages() > 0);
    EXPECT_LE(static_cast<int64_t>(Table().DataFile().LentGroups()) *
                  static_cast<int64_t>(Table().DataFile().GroupBytes()),
              kDataBytes / 2);
  }
  EXPECT_EQ(NameById(select, kRows + 1), "-");

  // New statements that read their first rows in key order: the first leaf's
  // batch takes back only the room it needs, the lookups' pages stay.
  const int32_t lookupsBorrowed = Table().IndexFile().BorrowedPages();
  for (int32_t start : {1, 2001, 4001, 6001, 8001, 10001}) {
    TQueryStatement& first = NewStatement();
    first.RequestLive = true;
    first.Prepare("SELECT * FROM Bench WHERE Id >= " + std::to_string(start));
    TDataCursor* rows = nullptr;
    first.Execute(rows);
    std::vector<uint8_t> record(static_cast<size_t>(rows->RecordSize()));
    rows->SetToBegin();
    for (int32_t id = start; id < start + 3; ++id) {
      ASSERT_EQ(rows->GetNextRecord(record.data()), TDataCursor::kResultOk) << id;
      int32_t found = 0;
      char name[64] = {};
      bool isNull = false;
      rows->GetFieldData(1, record.data(), isNull, &found);
      rows->GetFieldData(2, record.data(), isNull, name);
      ASSERT_EQ(found, id);
      ASSERT_EQ(std::string(name), NameOf(id));
    }
    ASSERT_LE(CachedBytes(), AllowedBytes()) << start;
  }
  EXPECT_GT(Table().IndexFile().BorrowedPages(), lookupsBorrowed / 2);

  // A walk in key order over a table larger than the cache: its batches
  // take the lent room back once the lookups' pages went cold.
  const int32_t borrowed = Table().IndexFile().BorrowedPages();
  TQueryStatement& walk = NewStatement();
  walk.RequestLive = true;
  walk.Prepare("SELECT * FROM Bench ORDER BY Id");
  TDataCursor* rows = nullptr;
  walk.Execute(rows);
  std::vector<uint8_t> record(static_cast<size_t>(rows->RecordSize()));
  rows->SetToBegin();
  int32_t expected = 1;
  while (rows->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    int32_t id = 0;
    char name[64] = {};
    bool isNull = false;
    rows->GetFieldData(1, record.data(), isNull, &id);
    rows->GetFieldData(2, record.data(), isNull, name);
    ASSERT_EQ(id, expected);
    ASSERT_EQ(std::string(name), NameOf(id));
    ASSERT_LE(CachedBytes(), AllowedBytes()) << id;
    ++expected;
  }
  EXPECT_EQ(expected, kRows + 1);
  EXPECT_LT(Table().IndexFile().BorrowedPages(), borrowed);
}

// A record cache many times the few dozen groups every cache keeps, over a
// table about four times its size; a wide Name index, and an Id index
// larger than the index cache's own bytes.
class CacheShareLarge : public CacheShare {
 protected:
  CacheShareLarge() { shape_ = Shape{40000, 200, 2, 2 << 20, 64 << 10}; }

  // Cached pages of the Name index (the wide keys).
  int32_t NamePagesCached() {
    TIndexFile& index = Table().IndexFile();
    int32_t count = 0;
    for (uint32_t n = 1; n <= index.GetUnitCount(); ++n) {
      const auto* page = static_cast<const TPage*>(index.FindCached(n));
      if (page != nullptr && page->Setup().KeySize > 100) ++count;
    }
    return count;
  }
};

// Lookups by Name make the index cache borrow; lookups by Id alone follow.
// The Name pages nobody reads any more give their room back to the records
// within a few turns of the groups, while the Id pages the lookups use keep
// theirs: the index cache then neither reads nor drops a page.
TEST_F(CacheShareLarge, RoomOfPagesNobodyReadsGoesBackThePagesInUseStay) {
  const int32_t rows = shape_.Rows;
  TQueryStatement& byName = NewStatement();
  byName.RequestLive = true;
  byName.Prepare("SELECT * FROM Bench WHERE Name = ?");
  for (int32_t i = 1; i <= 4000; ++i) {
    const int32_t id = IdOf(i * 5 % rows + 1, rows);
    const Values values = Values().Text(NameOf(id));
    TDataCursor* result = nullptr;
    byName.Execute(result, &values.Record);
    std::vector<uint8_t> record(static_cast<size_t>(result->RecordSize()));
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record.data()), TDataCursor::kResultOk) << id;
    int32_t found = 0;
    bool isNull = false;
    result->GetFieldData(1, record.data(), isNull, &found);
    ASSERT_EQ(found, id);
  }
  const int32_t lent = Table().DataFile().LentGroups();
  ASSERT_GT(lent, 200);
  ASSERT_GT(NamePagesCached(), 100);

  TQueryStatement& byId = NewStatement();
  byId.RequestLive = true;
  byId.Prepare("SELECT * FROM Bench WHERE Id = ?");
  auto lookups = [&](int32_t from, int32_t count) {
    for (int32_t i = from; i < from + count; ++i) {
      const int32_t id = IdOf(i * 11 % rows + 1, rows);
      ASSERT_EQ(NameById(byId, id), NameOf(id)) << id;
      ASSERT_LE(CachedBytes(), AllowedBytes()) << i;
    }
  };
  Run("START TRANSACTION");
  ASSERT_NO_FATAL_FAILURE(lookups(1, 6000));
  EXPECT_LE(NamePagesCached(), 2);
  EXPECT_LT(Table().DataFile().LentGroups(), lent * 2 / 3);
  // The Id pages keep the room they need past the index cache's own.
  EXPECT_GT(Table().IndexFile().BorrowedPages(), 0);
  const uint64_t stamp = Table().IndexFile().ChangeStamp();
  ASSERT_NO_FATAL_FAILURE(lookups(6001, 3000));
  EXPECT_LE(Table().IndexFile().ChangeStamp() - stamp, 8u);
  Run("COMMIT");
}

// Updates by key in one transaction, with the index cache borrowing and its
// dirty pages spilling: what went to the spill file and what was evicted
// reads back right after the commit, and a rollback leaves nothing.
TEST_F(CacheShare, UpdatesByKeyWithBorrowedPagesCommitAndRollBackExactly) {
  const size_t pageBytes = TBufferedFile::TransactionPageBytes();
  TBufferedFile::SetTransactionPageBytes(16 << 10);
  TQueryStatement& update = NewStatement();
  update.Prepare("UPDATE Bench SET Name = ? WHERE Id = ?");
  TQueryStatement& select = NewStatement();
  select.RequestLive = true;
  select.Prepare("SELECT * FROM Bench WHERE Id = ?");
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    Run("START TRANSACTION");
    for (int32_t i = 1; i <= kRows; i += 4) {
      const int32_t id = IdOf(i);
      const Values values = Values().Text("u" + std::to_string(id)).Integer(id);
      TDataCursor* none = nullptr;
      update.Execute(none, &values.Record);
      ASSERT_EQ(update.RowsAffected, 1) << id;
    }
    EXPECT_GT(Table().IndexFile().BorrowedPages() + Table().IndexFile().SpilledUnitCount(), 0);
    Run(commit ? "COMMIT" : "ROLLBACK");
    EXPECT_LE(CachedBytes(), AllowedBytes());
    for (int32_t i = 1; i <= kRows; ++i) {
      const int32_t id = IdOf(i);
      const bool changed = commit && (i - 1) % 4 == 0;
      ASSERT_EQ(NameById(select, id), changed ? "u" + std::to_string(id) : NameOf(id)) << id;
    }
  }
  TBufferedFile::SetTransactionPageBytes(pageBytes);
}

// In a write transaction the side whose changed units are read back more,
// per byte of them, takes the room: changed index pages touched at random
// take the records' bytes (records changed in file order spill),
// while records changed at random over and over keep theirs. Either way the
// two stay within their bytes, and the commit or rollback is exact.
TEST_F(CacheShare, AWriteTransactionGivesTheRoomToTheChangesReadBackMore) {
  const size_t pageBytes = TBufferedFile::TransactionPageBytes();
  TBufferedFile::SetTransactionPageBytes(16 << 10);
  TQueryStatement& update = NewStatement();
  update.Prepare("UPDATE Bench SET Name = ?, Amount = ? WHERE Id = ?");
  TQueryStatement& select = NewStatement();
  select.RequestLive = true;
  select.Prepare("SELECT * FROM Bench WHERE Id = ?");
  std::vector<int32_t> amounts(kRows + 1), committed(kRows + 1);
  for (int32_t id = 1; id <= kRows; ++id) amounts[static_cast<size_t>(id)] = id % 1000;
  auto change = [&](int32_t id, int32_t amount) {
    const Values values = Values().Text("u" + std::to_string(id)).Integer(amount).Integer(id);
    TDataCursor* none = nullptr;
    update.Execute(none, &values.Record);
    ASSERT_EQ(update.RowsAffected, 1) << id;
    amounts[static_cast<size_t>(id)] = amount;
    ASSERT_LE(CachedBytes(), AllowedBytes()) << id;
  };
  struct Case {
    const char* Name;
    bool PagesHotter;
    bool Commit;
  };
  for (const Case& c : {Case{"records at random", false, true}, Case{"keys at random, rolled back", true, false},
                        Case{"keys at random", true, true}}) {
    SCOPED_TRACE(c.Name);
    committed = amounts;
    Run("START TRANSACTION");
    const int32_t lentBefore = Table().DataFile().LentGroups();
    if (c.PagesHotter) {
      // Rows in file order, each a new Amount far from its old one.
      for (int32_t i = 1; i <= kRows; i += 2) ASSERT_NO_FATAL_FAILURE(change(IdOf(i), (IdOf(i) * 7 + i) % 5000));
    } else {
      // Rows at random, each changed many times; the Amount index barely.
      for (int32_t k = 1; k <= 6 * kRows; ++k) {
        const int32_t id = IdOf(static_cast<int32_t>((int64_t{k} * 104729) % kRows) + 1);
        ASSERT_NO_FATAL_FAILURE(change(id, k % 40 == 0 ? k % 997 : amounts[static_cast<size_t>(id)]));
      }
    }
    const int64_t lentBytes =
        int64_t{Table().DataFile().LentGroups()} * static_cast<int64_t>(Table().DataFile().GroupBytes());
    if (c.PagesHotter) {
      EXPECT_GT(Table().DataFile().SpilledGroupCount(), 0);
      // Down to the few dozen groups every cache keeps (a small table's
      // budget holds about 70).
      EXPECT_GT(lentBytes, kDataBytes / 3);
    } else {
      EXPECT_LE(Table().DataFile().LentGroups(), lentBefore);
    }
    Run(c.Commit ? "COMMIT" : "ROLLBACK");
    if (!c.Commit) amounts = committed;
    for (int32_t id = 1; id <= kRows; ++id) {
      const Values values = Values().Integer(id);
      TDataCursor* result = nullptr;
      select.Execute(result, &values.Record);
      std::vector<uint8_t> record(static_cast<size_t>(result->RecordSize()));
      result->SetToBegin();
      ASSERT_EQ(result->GetNextRecord(record.data()), TDataCursor::kResultOk) << id;
      int32_t amount = 0;
      bool isNull = false;
      result->GetFieldData(3, record.data(), isNull, &amount);
      ASSERT_EQ(amount, amounts[static_cast<size_t>(id)]) << id;
    }
  }
  TBufferedFile::SetTransactionPageBytes(pageBytes);
}

}  // namespace
}  // namespace korvex
