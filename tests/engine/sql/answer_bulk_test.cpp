// Answer rows written in bulk leave the table exactly as row-by-row appends
// do: the same records under the same numbers, the same index order, the
// same counts, the B-trees valid, and the table still takes row-by-row
// writes afterwards. Rows held in memory instead walk in the primary
// index's order and, once stored, leave the same table and position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_tree.h"
#include "engine/maintenance/table_repair.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_headers.h"
#include "platform/os/large_blocks.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::SqlTest;
using testing_support::Field;

struct TBulkCase {
  const char* Name;
  std::vector<TFieldDefinition> Fields;
  // Index slot 0 and, when set, slot 1.
  TIndexDefinition Primary;
  TIndexDefinition Secondary;
  uint32_t Locale = 0;
  bool Hash = false;
  int Rows = 0;
  bool AscendingRows = false;  // rows already in the primary key's order
  uint32_t PageSize = 4096;
  size_t MaxKeyBytes = TAnswerBulkAppend::kMaxKeyBytes;
  bool Bulk = true;  // the bulk path takes the rows
  size_t MaxHeldBytes = TAnswerBulkAppend::kMaxHeldBytes;
  uint32_t LastRecordID = 0;  // the RecordID counter before the rows
  int NullIdAt = -1;          // the row whose Id is NULL
  int HashedAt = -1;          // the row given a RecordHash without ComputeHash
  bool StaysHeld = false;     // held whole though under kMaxHeldBytes
};

TIndexDefinition Index(std::vector<int16_t> fields, std::vector<uint8_t> descending = {}, bool unique = true,
                       bool caseInsensitive = false, const std::string& name = "") {
  TIndexDefinition index;
  index.Name = name;
  index.Unique = unique;
  index.CaseInsensitive = caseInsensitive;
  index.Compression = kcBoth;
  for (size_t i = 0; i < fields.size(); ++i) {
    index.FieldNumbers[i] = fields[i];
    index.FieldDescending[i] = i < descending.size() ? descending[i] : 0;
  }
  index.KeyFieldCount = static_cast<uint8_t>(fields.size());
  return index;
}

const char* const kWords[] = {"alfa", "ALFA", "Beta", "beta", "Ñandú", "ñandú", "zeta", "", "Alfa", "gamma"};

class AnswerBulkTest : public SqlTest {
 protected:
  // The engine started again with `change` made to its settings, in a new
  // session on the same folder.
  void RestartWith(const std::function<void(TEngineSettings&)>& change) {
    statements_.clear();
    session_.reset();
    engine_.Deactivate();
    TEngineSettings settings = engine_.Settings();
    change(settings);
    engine_.SetSettings(settings);
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    directory_ = session_->OpenDataDirectory("Datos", folder_.Path());
  }

  TDataCursor& NewAnswer(const std::string& name, const TBulkCase& test) {
    answers_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& cursor = *answers_.back();
    cursor.SetTableName(name);
    cursor.Modes().Exclusive = true;
    cursor.Modes().Answer = true;
    cursor.Modes().NoTriggers = true;
    TIndexDefinitions indexes{};
    indexes[0] = test.Primary;
    int count = 0;
    if (test.Secondary.KeyFieldCount > 0) {
      indexes[1] = test.Secondary;
      count = 1;
    }
    indexes[kFullTextSlot] = MakeEmptyFullTextIndex();
    TNewTableOptions options;
    options.LocaleID = test.Locale;
    options.IndexPageSize = test.PageSize;
    cursor.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, true, test.Fields, count, indexes);
    cursor.OpenCursor();
    if (test.LastRecordID != 0) cursor.Table()->DataFile().SetLastRecordID(test.LastRecordID);
    return cursor;
  }

  // Row i of a case: integers with repeats and NULLs, texts differing only
  // in case or accents, a float.
  static void BuildRow(const TDataCursor& cursor, const TBulkCase& test, int i, uint8_t* row) {
    cursor.InitRecord(row);
    const int value = test.AscendingRows ? i / 3 : (i * 7919) % 97;
    for (int n = 1; n <= static_cast<int>(test.Fields.size()); ++n) {
      const TFieldDefinition& field = test.Fields[static_cast<size_t>(n - 1)];
      if (!test.AscendingRows && (i + n) % 11 == 0) continue;  // NULL
      if (n == 1 && i == test.NullIdAt) continue;
      switch (field.DataType) {
        case dtInteger: {
          const int32_t stored = value - 40;
          cursor.SetFieldData(n, row, false, false, &stored);
          break;
        }
        case dtString:
          cursor.SetFieldData(n, row, false, false, kWords[(i * 13 + value) % 10]);
          break;
        case dtFloat: {
          const double stored = (i % 17) * 0.25 - 2;
          cursor.SetFieldData(n, row, false, false, &stored);
          break;
        }
        default:
          break;
      }
    }
    if (i == test.HashedAt) TDataCursor::SetRecordHash(row, cursor.ComputeRecordHash(row));
  }

  // Every record in physical order, with its number.
  static std::vector<std::vector<uint8_t>> Records(TDataCursor& cursor) {
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      records.push_back(record);
      const int32_t n = cursor.GetPhysicalRecordNumber();
      records.back().insert(records.back().end(), reinterpret_cast<const uint8_t*>(&n),
                            reinterpret_cast<const uint8_t*>(&n) + 4);
    }
    return records;
  }

  // The record numbers in the order of an index.
  static std::vector<int32_t> IndexOrder(TDataCursor& cursor, uint8_t slot) {
    std::vector<int32_t> numbers;
    cursor.SetIndexNumber(slot);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(nullptr) == TDataCursor::kResultOk) numbers.push_back(cursor.GetPhysicalRecordNumber());
    return numbers;
  }

  static bool TreesValid(TDataCursor& cursor) {
    for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
      TIndexTree tree(cursor.WriterIndexKeys(slot), cursor.WriterIndexPages(slot));
      if (!tree.VerifyTree(static_cast<int32_t>(cursor.GetPhysicalRecordCount()))) return false;
    }
    return true;
  }

  // Deletes every third record in the primary index's order.
  static void DeleteEveryThird(TDataCursor& cursor) {
    std::vector<std::vector<uint8_t>> doomed;
    std::vector<uint8_t> row(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetIndexNumber(0);
    cursor.SetToBegin();
    for (int i = 0; cursor.GetNextRecord(nullptr) == TDataCursor::kResultOk; ++i) {
      if (i % 3 != 0) continue;
      doomed.emplace_back(static_cast<size_t>(cursor.GetBookmarkSize()));
      cursor.GetBookmark(doomed.back().data());
    }
    for (const auto& bookmark : doomed) {
      ASSERT_TRUE(cursor.SetToBookmark(bookmark.data(), false, false));
      ASSERT_EQ(cursor.GetCurRecord(row.data(), false), TDataCursor::kResultOk);
      cursor.DeleteRecord(row.data(), false);
    }
    cursor.Resync();
  }

  // The records of a walk in the active index's order.
  static std::vector<std::vector<uint8_t>> Walk(TDataCursor& cursor) {
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) records.push_back(record);
    return records;
  }

  template <typename T>
  static void ExpectSame(const std::vector<T>& bulk, const std::vector<T>& rows, const std::string& what) {
    EXPECT_EQ(bulk.size(), rows.size()) << what;
    const auto differs = std::mismatch(bulk.begin(), bulk.end(), rows.begin(), rows.end());
    EXPECT_TRUE(differs.first == bulk.end()) << what << " differ from entry " << (differs.first - bulk.begin());
  }

  void ExpectSameTables(TDataCursor& rows, TDataCursor& bulk) {
    EXPECT_EQ(bulk.GetRecordCount(), rows.GetRecordCount());
    EXPECT_EQ(bulk.GetPhysicalRecordCount(), rows.GetPhysicalRecordCount());
    ExpectSame(Records(bulk), Records(rows), "records");
    for (uint8_t slot = 0; slot <= rows.GetIndexCount(); ++slot)
      ExpectSame(IndexOrder(bulk, slot), IndexOrder(rows, slot), "index " + std::to_string(slot));
    EXPECT_TRUE(TreesValid(bulk));
  }

  std::vector<std::unique_ptr<TDataCursor>> answers_;
};

TEST_F(AnswerBulkTest, BulkWrittenAnswerEqualsRowByRow) {
  const std::vector<TFieldDefinition> numbers = {Field(1, "Id", dtInteger), Field(2, "Name", dtString, 20),
                                                  Field(3, "Price", dtFloat)};
  std::vector<TFieldDefinition> withBlob = numbers;
  withBlob.push_back(Field(4, "Photo", dtBlob));
  // Held rows this narrow keep only their fields' bytes.
  const std::vector<TFieldDefinition> narrow = {Field(1, "Id", dtInteger), Field(2, "Price", dtFloat)};
  const std::vector<TBulkCase> cases = {
      {"repeats and NULLs", numbers, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600},
      {"descending and case-insensitive under a locale", numbers,
       Index({2, 1, kRecordIdFieldNumber}, {1, 0, 0}, true, true), {}, 1033, false, 600},
      {"text by bytes, float descending", numbers, Index({2, 3, kRecordIdFieldNumber}, {0, 1, 0}), {}, 0, false, 600},
      {"integer descending, then text by bytes", numbers, Index({1, 2, kRecordIdFieldNumber}, {1, 0, 0}), {}, 0, false,
       600},
      {"a short answer (sorted directly), text by bytes", numbers, Index({2, 3, kRecordIdFieldNumber}, {0, 1, 0}),
       Index({2, 1}, {}, false, false, "GroupBy"), 0, false, 150},
      {"a non-unique second index", numbers, MakeDefaultPrimaryIndex(), Index({2, 1}, {}, false, false, "GroupBy"),
       1033, false, 600},
      {"hashed rows and a RecordHash index", numbers, Index({1, kRecordIdFieldNumber}),
       Index({kRecordHashFieldNumber}, {}, false, false, "Distinct"), 0, true, 600},
      {"rows already in key order", numbers, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600, true},
      // Whole-number keys are built only once a row comes out of order.
      {"integer descending, rows ascending", numbers, Index({1, kRecordIdFieldNumber}, {1, 0}), {}, 0, false, 600,
       true},
      {"rows in key order but one NULL whose stored value is not below", numbers, Index({1, kRecordIdFieldNumber}),
       {}, 0, false, 600, true, 4096, TAnswerBulkAppend::kMaxKeyBytes, true, TAnswerBulkAppend::kMaxHeldBytes, 0, 60},
      {"a NULL first, then rows in key order", numbers, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600, true,
       4096, TAnswerBulkAppend::kMaxKeyBytes, true, TAnswerBulkAppend::kMaxHeldBytes, 0, 0},
      {"three levels of small pages", numbers, Index({2, 1, kRecordIdFieldNumber}), {}, 0, false, 5000, false, 1024},
      {"one row", numbers, Index({1, kRecordIdFieldNumber}), {}, 0, false, 1},
      {"no rows", numbers, Index({1, kRecordIdFieldNumber}), {}, 0, false, 0},
      {"key memory full part-way", numbers, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600, false, 4096, 2000},
      {"a BLOB column keeps the row path", withBlob, Index({1, kRecordIdFieldNumber}), {}, 0, false, 300, false,
       4096, TAnswerBulkAppend::kMaxKeyBytes, false},
      {"held rows' memory full part-way", numbers, Index({2, 1, kRecordIdFieldNumber}), {}, 1033, false, 600, false,
       4096, TAnswerBulkAppend::kMaxKeyBytes, true, 3000},
      // Equal keys then follow the RecordIDs, not the append order.
      {"the RecordID counter wraps part-way", numbers, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600, false,
       4096, TAnswerBulkAppend::kMaxKeyBytes, true, TAnswerBulkAppend::kMaxHeldBytes, kMaxCounterValue - 300},
      {"the RecordID counter wraps part-way, RecordID key", numbers, MakeDefaultPrimaryIndex(), {}, 0, false, 600,
       false, 4096, TAnswerBulkAppend::kMaxKeyBytes, true, TAnswerBulkAppend::kMaxHeldBytes, kMaxCounterValue - 300},
      {"narrow rows", narrow, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600},
      {"narrow rows in key order", narrow, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600, true},
      {"narrow rows by RecordID", narrow, MakeDefaultPrimaryIndex(), {}, 0, false, 600},
      {"narrow hashed rows", narrow, Index({1, kRecordIdFieldNumber}), Index({kRecordHashFieldNumber}, {}, false,
       false, "Distinct"), 0, true, 600},
      {"narrow rows, the RecordID counter wraps part-way", narrow, Index({1, kRecordIdFieldNumber}), {}, 0, false,
       600, true, 4096, TAnswerBulkAppend::kMaxKeyBytes, true, TAnswerBulkAppend::kMaxHeldBytes,
       kMaxCounterValue - 300},
      {"narrow rows, one given a RecordHash part-way", narrow, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600,
       true, 4096, TAnswerBulkAppend::kMaxKeyBytes, true, TAnswerBulkAppend::kMaxHeldBytes, 0, -1, 300},
      {"narrow rows' memory full part-way", narrow, Index({1, kRecordIdFieldNumber}), {}, 0, false, 600, false, 4096,
       TAnswerBulkAppend::kMaxKeyBytes, true, 3000},
      // The limit counts what the rows keep (14 bytes a row), not their
      // records (40 bytes).
      {"narrow rows whose records would pass the memory limit", narrow, MakeDefaultPrimaryIndex(), {}, 0, false, 600,
       false, 4096, TAnswerBulkAppend::kMaxKeyBytes, true, 600 * 14 + 100, 0, -1, -1, true},
      {"narrow rows and their keys pass the memory limit", narrow, Index({1, kRecordIdFieldNumber}), {}, 0, false,
       600, false, 4096, TAnswerBulkAppend::kMaxKeyBytes, true, 600 * 14 + 100},
  };
  int tables = 0;
  for (const TBulkCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TDataCursor& rows = NewAnswer("RowByRow" + std::to_string(tables), test);
    TDataCursor& bulk = NewAnswer("Bulk" + std::to_string(tables), test);
    TDataCursor& held = NewAnswer("Held" + std::to_string(tables++), test);
    const TAppendOptions options{.Reposition = false, .SkipUniqueCheck = true, .ComputeHash = test.Hash};
    std::vector<uint8_t> row(static_cast<size_t>(rows.RecordSize()));
    {
      TAnswerBulkAppend writer(bulk, options, test.MaxKeyBytes);
      TAnswerBulkAppend holder(held, options, test.MaxKeyBytes, test.MaxHeldBytes);
      holder.HoldRows();
      EXPECT_EQ(writer.InBulk(), test.Bulk);
      EXPECT_EQ(holder.Holding(), test.Bulk);
      for (int i = 0; i < test.Rows; ++i) {
        BuildRow(rows, test, i, row.data());
        rows.AppendRecord(row.data(), options);
        const int32_t written = TDataCursor::GetRecordNumberSlot(row.data());
        BuildRow(bulk, test, i, row.data());
        writer.Append(row.data());
        EXPECT_EQ(TDataCursor::GetRecordNumberSlot(row.data()), written);
        BuildRow(held, test, i, row.data());
        holder.Append(row.data());
        EXPECT_EQ(TDataCursor::GetRecordNumberSlot(row.data()), written);
      }
      if (test.MaxKeyBytes < TAnswerBulkAppend::kMaxKeyBytes) {
        EXPECT_FALSE(writer.InBulk());
      }
      writer.Finish();
      holder.Finish();
    }
    // Held rows walk as the stored index gives them, and stay held.
    const bool pending =
        test.Bulk && test.Rows > 0 && (test.MaxHeldBytes == TAnswerBulkAppend::kMaxHeldBytes || test.StaysHeld);
    EXPECT_EQ(held.HasPendingAnswer(), pending);
    // Narrow rows, and rows with a long text, keep their fields alone unless
    // hashed or a wrapped counter broke the run of RecordIDs.
    if (pending) {
      EXPECT_EQ(held.PendingAnswer()->Compact, !test.Hash && test.LastRecordID == 0 && test.HashedAt < 0);
    }
    EXPECT_EQ(held.GetRecordCount(), rows.GetRecordCount());
    ExpectSame(Walk(held), Walk(rows), "walk");
    EXPECT_EQ(held.HasPendingAnswer(), pending);
    {
      SCOPED_TRACE("written");
      ExpectSameTables(rows, bulk);
      ExpectSameTables(rows, held);
    }
    EXPECT_FALSE(held.HasPendingAnswer());
    // All take further appends and deletes alike.
    for (int i = test.Rows; i < test.Rows + 40; ++i) {
      BuildRow(rows, test, i, row.data());
      rows.AppendRecord(row.data(), options);
      for (TDataCursor* cursor : {&bulk, &held}) {
        BuildRow(*cursor, test, i, row.data());
        cursor->AppendRecord(row.data(), options);
      }
    }
    {
      SCOPED_TRACE("appended");
      ExpectSameTables(rows, bulk);
      ExpectSameTables(rows, held);
    }
    for (TDataCursor* cursor : {&rows, &bulk, &held}) DeleteEveryThird(*cursor);
    ExpectSameTables(rows, bulk);
    ExpectSameTables(rows, held);
    // The whole table verifies (RecordHashes are checked only where written).
    if (test.Hash) {
      bulk.CloseCursor();
      EXPECT_TRUE(RepairTable(bulk, {.VerifyOnly = true}));
    }
  }
}

// Long fields held without their trailing zeros come back byte for byte,
// whatever they hold: full, empty, trailing spaces, zeros inside, bytes
// after a terminator, a NULL's leftover value, lengths past 255. The rows
// then take less than half their records, and the memory limit counts that.
TEST_F(AnswerBulkTest, HeldRowsKeepTheirLongFieldsExactly) {
  const std::vector<TFieldDefinition> fields = {
      Field(1, "Id", dtInteger),    Field(2, "Code", dtString, 16), Field(3, "Big", dtString, 300),
      Field(4, "Raw", dtBytes, 20), Field(5, "Price", dtFloat),     Field(6, "Tail", dtString, 40)};
  const auto fill = [](uint8_t* value, size_t size, int pattern) {
    std::memset(value, 0, size);
    switch (pattern) {
      case 0:  // empty
        break;
      case 1:  // no zero at all
        std::memset(value, 'x', size);
        break;
      case 2:  // trailing spaces
        std::memcpy(value, "ab   ", 5);
        break;
      case 3:  // a zero inside
        std::memcpy(value, "a\0b", 3);
        break;
      case 4:  // the last byte alone
        value[size - 1] = 0x80;
        break;
      default:  // bytes after a terminator
        std::memcpy(value, "abc\0zz", 6);
        break;
    }
  };
  struct TCase {
    const char* Name;
    int HashedAt;
    size_t MaxHeldBytes;
    bool Held;
    size_t Expected = 0;  // the rows the producer says may come
  };
  const int kRows = 700;
  const TCase cases[] = {{"held", -1, TAnswerBulkAppend::kMaxHeldBytes, true},
                         {"one row given a RecordHash part-way", 350, TAnswerBulkAppend::kMaxHeldBytes, true},
                         {"memory full part-way", -1, 20000, false},
                         // 0: half the rows' records, more than they keep.
                         {"a limit between what the rows keep and their records", -1, 0, true},
                         // Rows likely to be written anyway are held whole.
                         {"more rows expected than the limit holds", -1, TAnswerBulkAppend::kMaxHeldBytes, true,
                          TAnswerBulkAppend::kMaxHeldBytes / 100}};
  int tables = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const TBulkCase shape{"", fields, Index({2, 1, kRecordIdFieldNumber}), {}};
    TDataCursor& rows = NewAnswer("Exact" + std::to_string(tables++), shape);
    TDataCursor& held = NewAnswer("Exact" + std::to_string(tables++), shape);
    const TAppendOptions options{.Reposition = false, .SkipUniqueCheck = true, .ComputeHash = false};
    std::vector<uint8_t> row(static_cast<size_t>(rows.RecordSize()));
    const auto build = [&](int i, uint8_t* record) {
      rows.InitRecord(record);
      const int32_t id = (i * 7919) % kRows;
      rows.SetFieldData(1, record, false, false, &id);
      for (int n = 2; n <= static_cast<int>(fields.size()); ++n) {
        const TFieldDefinition& field = rows.GetPhysicalFieldDef(n);
        if (field.PhysicalSize < TRowPacking::kLongField) continue;
        record[field.Offset] = (i + n) % 9 == 0 ? 0 : 1;  // NULL: its bytes left over
        fill(record + field.Offset + 1, field.PhysicalSize, (i + n) % 6);
      }
      if (i == test.HashedAt) TDataCursor::SetRecordHash(record, rows.ComputeRecordHash(record));
    };
    {
      TAnswerBulkAppend holder(held, options, TAnswerBulkAppend::kMaxKeyBytes,
                               test.MaxHeldBytes == 0 ? static_cast<size_t>(kRows) * row.size() / 2
                                                      : test.MaxHeldBytes);
      holder.HoldRows();
      holder.ReserveRows(test.Expected);
      for (int i = 0; i < kRows; ++i) {
        build(i, row.data());
        rows.AppendRecord(row.data(), options);
        // Half the rows are built where they are kept.
        uint8_t* place = i % 2 == 0 ? holder.NextRecordBuffer() : nullptr;
        build(i, place != nullptr ? place : row.data());
        holder.Append(place != nullptr ? place : row.data());
      }
      holder.Finish();
    }
    ASSERT_EQ(held.HasPendingAnswer(), test.Held);
    if (test.Held) {
      const TPendingAnswer& pending = *held.PendingAnswer();
      EXPECT_EQ(pending.Compact, test.HashedAt < 0 && test.Expected == 0);
      if (pending.Compact) {
        EXPECT_LT(pending.Records.size() + pending.Starts.size(), kRows * row.size() / 2);
      }
    }
    ExpectSame(Walk(held), Walk(rows), "walk");
    ExpectSameTables(rows, held);
    EXPECT_FALSE(held.HasPendingAnswer());
  }
}

// Held rows written over the rows a walk has read of its lent block come
// back exact, and the rows it has not read yet stay as they were: the walk
// reads each row (in another layout than the held one) from the block
// just before its answer row is appended. The loan ends part-way when a
// row stops fitting compact, the held rows pass their limit, more answer
// rows come than rows walked, or the rows are handed over mid-walk.
TEST_F(AnswerBulkTest, HeldRowsOverALentWalkComeBackExact) {
  const std::vector<TFieldDefinition> narrow = {Field(1, "Id", dtInteger), Field(2, "Price", dtFloat)};
  struct TCase {
    const char* Name;
    size_t RowBytes;               // a walked row: Price's stored bytes, Id's, then filler
    int PerRowWalked = 1;          // answer rows appended for each row walked
    int HashedAt = -1;             // the answer row given a RecordHash (no longer compact)
    size_t MaxHeldBytes = TAnswerBulkAppend::kMaxHeldBytes;
    int WalkedAtFinish = 600;      // rows walked when the rows are handed over
    bool HeldInTheBlock = false;   // the pending answer keeps the walk's block
  };
  const int kWalkRows = 600;
  const TCase cases[] = {
      {"held over the walk", 14, 1, -1, TAnswerBulkAppend::kMaxHeldBytes, kWalkRows, true},
      {"walked rows wider than the held ones", 18, 1, -1, TAnswerBulkAppend::kMaxHeldBytes, kWalkRows, true},
      {"walked rows over twice as wide", 30},
      {"one row given a RecordHash part-way", 14, 1, 300},
      {"memory full part-way", 14, 1, -1, 3000},
      {"two answer rows for each row walked", 14, 2},
      {"handed over mid-walk", 14, 1, -1, TAnswerBulkAppend::kMaxHeldBytes, 350},
  };
  const TBulkCase shape{"", narrow, Index({1, kRecordIdFieldNumber}), {}};
  const TAppendOptions options{.Reposition = false, .SkipUniqueCheck = true, .ComputeHash = false};
  int tables = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TDataCursor& rows = NewAnswer("Lent" + std::to_string(tables++), shape);
    TDataCursor& held = NewAnswer("Lent" + std::to_string(tables++), shape);
    const TFieldDefinition& id = rows.GetPhysicalFieldDef(1);
    const TFieldDefinition& price = rows.GetPhysicalFieldDef(2);
    const size_t idBytes = id.PhysicalSize + 1u;
    const size_t priceBytes = price.PhysicalSize + 1u;
    std::vector<uint8_t> row(static_cast<size_t>(rows.RecordSize()));
    // The walk's rows, and a copy to check the unread ones against.
    auto lent = std::make_shared<TLentRows>();
    lent->RowBytes = test.RowBytes;
    lent->Block.Reserve(kWalkRows * test.RowBytes);
    lent->Block.SetSize(kWalkRows * test.RowBytes);
    for (int i = 0; i < kWalkRows; ++i) {
      BuildRow(rows, shape, i, row.data());
      uint8_t* walked = lent->Block.data() + static_cast<size_t>(i) * test.RowBytes;
      std::memset(walked, 0xA5, test.RowBytes);
      std::memcpy(walked, row.data() + price.Offset, priceBytes);
      std::memcpy(walked + priceBytes, row.data() + id.Offset, idBytes);
    }
    const std::vector<uint8_t> original(lent->Block.data(), lent->Block.data() + lent->Block.size());
    const uint8_t* block = lent->Block.data();
    {
      TAnswerBulkAppend holder(held, options, TAnswerBulkAppend::kMaxKeyBytes, test.MaxHeldBytes);
      holder.HoldRows();
      holder.ReserveRows(kWalkRows);
      holder.BorrowRows(lent);
      int appended = 0;
      for (int i = 0; i < test.WalkedAtFinish; ++i) {
        // Read once, as a walk reads a row into its record.
        const uint8_t* at = lent->Block.data() + static_cast<size_t>(i) * test.RowBytes;
        const std::vector<uint8_t> read(at, at + test.RowBytes);
        const uint8_t* walked = read.data();
        lent->Walked = static_cast<size_t>(i) + 1;
        for (int k = 0; k < test.PerRowWalked; ++k, ++appended) {
          BuildRow(rows, shape, i, row.data());
          if (appended == test.HashedAt) TDataCursor::SetRecordHash(row.data(), rows.ComputeRecordHash(row.data()));
          rows.AppendRecord(row.data(), options);
          // The answer row from what the walk read.
          uint8_t* place = holder.NextRecordBuffer();
          uint8_t* built = place != nullptr ? place : row.data();
          held.InitRecord(built);
          std::memcpy(built + price.Offset, walked, priceBytes);
          std::memcpy(built + id.Offset, walked + priceBytes, idBytes);
          if (appended == test.HashedAt) TDataCursor::SetRecordHash(built, held.ComputeRecordHash(built));
          holder.Append(built);
        }
      }
      // The walk ended: it drops its share.
      if (test.WalkedAtFinish == kWalkRows) lent.reset();
      holder.Finish();
    }
    if (lent) {
      const size_t read = static_cast<size_t>(test.WalkedAtFinish) * test.RowBytes;
      ASSERT_EQ(lent->Block.size(), original.size()) << "the walk's block was taken mid-walk";
      EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(read), original.end(),
                             lent->Block.data() + read))
          << "rows not walked yet were written over";
    }
    ASSERT_EQ(held.HasPendingAnswer(), test.MaxHeldBytes == TAnswerBulkAppend::kMaxHeldBytes);
    if (held.HasPendingAnswer()) {
      EXPECT_EQ(held.PendingAnswer()->Records.data() == block, test.HeldInTheBlock);
    }
    ExpectSame(Walk(held), Walk(rows), "walk");
    ExpectSameTables(rows, held);
  }
}

// A walk's block whose rows are the answer's compact rows is taken whole
// in one call, or refused with nothing taken (the rows then come one by
// one); either way the answer is what row-by-row appends make.
TEST_F(AnswerBulkTest, AWalksRowsTakenWholeAreTheRowByRowAnswer) {
  const std::vector<TFieldDefinition> narrow = {Field(1, "Id", dtInteger), Field(2, "Price", dtFloat)};
  struct TCase {
    const char* Name;
    TIndexDefinition Primary;
    bool AscendingRows;
    size_t ExtraBytes = 0;  // a walked row's bytes past the answer row's
    size_t MaxHeldBytes = TAnswerBulkAppend::kMaxHeldBytes;
    uint32_t LastRecordID = 0;
    bool Taken = true;
  };
  const int kRows = 600;
  const TCase cases[] = {
      {"in the key's order", Index({1, kRecordIdFieldNumber}), true},
      {"out of the key's order", Index({2, 1, kRecordIdFieldNumber}), false},
      {"walked rows wider than the answer's", Index({1, kRecordIdFieldNumber}), true, 4, {}, 0, false},
      {"past the held limit", Index({1, kRecordIdFieldNumber}), true, 0, 3000, 0, false},
      {"RecordIDs reaching the counter's end", Index({1, kRecordIdFieldNumber}), true, 0,
       TAnswerBulkAppend::kMaxHeldBytes, kMaxCounterValue - 100, false},
  };
  const TAppendOptions options{.Reposition = false, .SkipUniqueCheck = true, .ComputeHash = false};
  int tables = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TBulkCase shape{"", narrow, test.Primary, {}};
    shape.AscendingRows = test.AscendingRows;
    shape.LastRecordID = test.LastRecordID;
    TDataCursor& rows = NewAnswer("Whole" + std::to_string(tables++), shape);
    TDataCursor& held = NewAnswer("Whole" + std::to_string(tables++), shape);
    const size_t fieldBytes = rows.GetPhysicalFieldDef(2).Offset + rows.GetPhysicalFieldDef(2).PhysicalSize + 1u -
                              kRecordSystemSize;
    const size_t rowBytes = fieldBytes + test.ExtraBytes;
    std::vector<uint8_t> row(static_cast<size_t>(rows.RecordSize()));
    auto lent = std::make_shared<TLentRows>();
    lent->RowBytes = rowBytes;
    lent->Block.Reserve(kRows * rowBytes);
    lent->Block.SetSize(kRows * rowBytes);
    for (int i = 0; i < kRows; ++i) {
      BuildRow(rows, shape, i, row.data());
      rows.AppendRecord(row.data(), options);
      uint8_t* walked = lent->Block.data() + static_cast<size_t>(i) * rowBytes;
      std::memset(walked, 0xA5, rowBytes);
      std::memcpy(walked, row.data() + kRecordSystemSize, fieldBytes);
    }
    const uint8_t* block = lent->Block.data();
    {
      TAnswerBulkAppend holder(held, options, TAnswerBulkAppend::kMaxKeyBytes, test.MaxHeldBytes);
      holder.HoldRows();
      holder.BorrowRows(lent);
      const bool taken = holder.HoldLentRows();
      EXPECT_EQ(taken, test.Taken);
      if (!taken) {
        for (int i = 0; i < kRows; ++i) {
          const uint8_t* at = lent->Block.data() + static_cast<size_t>(i) * rowBytes;
          const std::vector<uint8_t> read(at, at + fieldBytes);
          lent->Walked = static_cast<size_t>(i) + 1;
          held.InitRecord(row.data());
          std::memcpy(row.data() + kRecordSystemSize, read.data(), fieldBytes);
          holder.Append(row.data());
        }
      }
      lent.reset();
      holder.Finish();
    }
    ASSERT_EQ(held.HasPendingAnswer(), test.MaxHeldBytes == TAnswerBulkAppend::kMaxHeldBytes);
    if (test.Taken) {
      EXPECT_EQ(held.PendingAnswer()->Records.data(), block);
    }
    ExpectSame(Walk(held), Walk(rows), "walk");
    ExpectSameTables(rows, held);
  }
}

// An answer written past what its cache keeps gives the cache's memory
// back before its keys are sorted and loaded; its rows, keys and counts
// stay as row-by-row appends leave them.
TEST_F(AnswerBulkTest, AnAnswerPastItsCacheGivesTheCacheBackBeforeItsKeys) {
  RestartWith([](TEngineSettings& settings) {
    settings.MaxTableDataBufferSize = 64 << 10;
  });
  TBulkCase test{"past the cache",
                 {Field(1, "Id", dtInteger), Field(2, "Name", dtString, 20), Field(3, "Price", dtFloat)},
                 Index({2, 1, kRecordIdFieldNumber}),
                 {},
                 0,
                 false,
                 6000};
  TDataCursor& rows = NewAnswer("RowByRow", test);
  TDataCursor& bulk = NewAnswer("Bulk", test);
  const TAppendOptions options{.Reposition = false, .SkipUniqueCheck = true};
  std::vector<uint8_t> row(static_cast<size_t>(rows.RecordSize()));
  TDataFile& data = bulk.Table()->DataFile();
  {
    TAnswerBulkAppend writer(bulk, options);
    ASSERT_TRUE(writer.InBulk());
    for (int i = 0; i < test.Rows; ++i) {
      BuildRow(rows, test, i, row.data());
      rows.AppendRecord(row.data(), options);
      BuildRow(bulk, test, i, row.data());
      writer.Append(row.data());
    }
    ASSERT_GT(data.GetUnitCount(), static_cast<uint32_t>(data.GroupCapacity()) * data.RecordsPerGroup());
    EXPECT_GE(data.BufferCount(), data.GroupCapacity() / 2);
    writer.Finish();
  }
  // The group of the last row written, which the cursor stands on.
  EXPECT_LE(data.BufferCount(), 1);
  ExpectSameTables(rows, bulk);
}

// Held rows stored past the held limit and past what the answer's cache
// keeps are written through a small share of that cache, rather than fill
// it whole next to the rows still held; the keys loaded after them take no
// room of the records' (each page is written once), the budget is whole
// again, and rows and keys are as row-by-row appends leave them.
TEST_F(AnswerBulkTest, HeldRowsWrittenPastTheCacheKeepASmallShareOfIt) {
  RestartWith([](TEngineSettings& settings) {
    settings.MaxTableDataBufferSize = 1 << 20;
    settings.MaxTableDataBufferCount = 1 << 24;
  });
  TBulkCase test{"held past the cache",
                 {Field(1, "Id", dtInteger), Field(2, "Name", dtString, 20), Field(3, "Price", dtFloat)},
                 Index({2, 1, kRecordIdFieldNumber}),
                 {},
                 0,
                 false,
                 60000};
  TDataCursor& rows = NewAnswer("RowByRow", test);
  TDataCursor& bulk = NewAnswer("Bulk", test);
  const TAppendOptions options{.Reposition = false, .SkipUniqueCheck = true};
  std::vector<uint8_t> row(static_cast<size_t>(rows.RecordSize()));
  TDataFile& data = bulk.Table()->DataFile();
  const int32_t budget = data.GroupCapacity();
  int32_t most = 0;
  {
    TAnswerBulkAppend writer(bulk, options, TAnswerBulkAppend::kMaxKeyBytes, 2 << 20);
    writer.HoldRows();
    ASSERT_TRUE(writer.Holding());
    for (int i = 0; i < test.Rows; ++i) {
      BuildRow(rows, test, i, row.data());
      rows.AppendRecord(row.data(), options);
      BuildRow(bulk, test, i, row.data());
      writer.Append(row.data());
      most = std::max(most, data.BufferCount());
    }
    ASSERT_FALSE(writer.Holding());
    ASSERT_GT(data.GetUnitCount(), static_cast<uint32_t>(budget) * data.RecordsPerGroup());
    EXPECT_TRUE(data.GroupsCapped());
    writer.Finish();
  }
  EXPECT_LE(most, budget / 4);
  EXPECT_FALSE(data.GroupsCapped());
  EXPECT_EQ(data.LentGroups(), 0);
  EXPECT_EQ(data.GroupCapacity(), budget);
  ExpectSameTables(rows, bulk);
}

// Held rows stored after a walk of some steps (-1: none, 0: SetToBegin
// only) leave the cursor as the same walk over the stored rows does: the
// position, the flags, the current record and the next moves both ways.
// Closing or emptying drops them unstored.
TEST_F(AnswerBulkTest, HeldRowsAreStoredWhereTheWalkStood) {
  const std::vector<TFieldDefinition> fields = {Field(1, "Id", dtInteger), Field(2, "Name", dtString, 20),
                                                  Field(3, "Price", dtFloat)};
  const std::vector<TFieldDefinition> narrow = {Field(1, "Id", dtInteger), Field(2, "Price", dtFloat)};
  const TAppendOptions options{.Reposition = false, .SkipUniqueCheck = true};
  int tables = 0;
  // Keys kept with the rows, and keys the rows do not keep: a RecordID key,
  // whole numbers in order.
  for (const TBulkCase& test : {TBulkCase{"walked", fields, Index({1, kRecordIdFieldNumber}), {}, 0, false, 300},
                                TBulkCase{"by RecordID", fields, Index({kRecordIdFieldNumber}), {}, 0, false, 300},
                                TBulkCase{"in key order", fields, Index({1, kRecordIdFieldNumber}), {}, 0, false, 300,
                                          true},
                                TBulkCase{"narrow", narrow, Index({1, kRecordIdFieldNumber}), {}, 0, false, 300},
                                TBulkCase{"narrow in key order", narrow, Index({1, kRecordIdFieldNumber}), {}, 0,
                                          false, 300, true}}) {
    SCOPED_TRACE(test.Name);
    const auto write = [&](bool hold) -> TDataCursor& {
      TDataCursor& cursor = NewAnswer((hold ? "Held" : "Stored") + std::to_string(tables++), test);
      TAnswerBulkAppend writer(cursor, options);
      if (hold) writer.HoldRows();
      std::vector<uint8_t> row(static_cast<size_t>(cursor.RecordSize()));
      for (int i = 0; i < test.Rows; ++i) {
        BuildRow(cursor, test, i, row.data());
        writer.Append(row.data());
      }
      writer.Finish();
      return cursor;
    };
    std::vector<uint8_t> a(static_cast<size_t>(NewAnswer("Shape" + std::to_string(tables++), test).RecordSize()));
    std::vector<uint8_t> b(a.size());
    const auto expectSamePosition = [&](TDataCursor& held, TDataCursor& stored) {
      EXPECT_EQ(held.Bof(), stored.Bof());
      EXPECT_EQ(held.Eof(), stored.Eof());
      EXPECT_EQ(held.GetRecordNumber(), stored.GetRecordNumber());
      EXPECT_EQ(held.GetPhysicalRecordNumber(), stored.GetPhysicalRecordNumber());
      EXPECT_EQ(held.GetCurRecord(a.data(), false), stored.GetCurRecord(b.data(), false));
      EXPECT_EQ(a, b);
    };
    for (const int steps : {-1, 0, 1, 2, 150, 299, 300, 301, 305}) {
      SCOPED_TRACE("steps " + std::to_string(steps));
      TDataCursor& held = write(true);
      TDataCursor& stored = write(false);
      ASSERT_TRUE(held.HasPendingAnswer());
      for (TDataCursor* cursor : {&held, &stored}) {
        if (steps >= 0) cursor->SetToBegin();
        for (int i = 0; i < steps; ++i) cursor->GetNextRecord(nullptr);
      }
      EXPECT_TRUE(held.HasPendingAnswer() || steps == -1);
      // What a server sends of the walk before storing is what the stored
      // rows show there (only an unwalked answer shows nothing).
      TPendingAnswer::TPosition served;
      const TPendingAnswer* rows = held.PendingAnswer();
      std::vector<uint8_t> servedBookmark(rows != nullptr ? static_cast<size_t>(rows->KeyLength()) : 0);
      const bool walked = rows != nullptr && rows->Position(served, servedBookmark.data());
      EXPECT_EQ(walked, steps >= 0);
      const TRemoteCounters servedCounters = walked ? rows->Counters : TRemoteCounters();
      held.StorePendingAnswer();
      EXPECT_FALSE(held.HasPendingAnswer());
      expectSamePosition(held, stored);
      if (walked) {
        EXPECT_EQ(served.RecordNumber, held.GetRecordNumber());
        EXPECT_EQ(served.PhysicalRecordNumber, held.GetPhysicalRecordNumber());
        EXPECT_EQ(served.Bof, held.Bof());
        EXPECT_EQ(served.Eof, held.Eof());
        std::vector<uint8_t> bookmark(static_cast<size_t>(held.GetBookmarkSize()));
        held.GetBookmark(bookmark.data());
        EXPECT_EQ(servedBookmark, bookmark);
        EXPECT_TRUE(servedCounters == RemoteCountersOf(*held.Table()));
        EXPECT_EQ(servedCounters.RecordCount, static_cast<uint32_t>(held.GetRecordCount()));
      }
      EXPECT_EQ(held.GetNextRecord(a.data()), stored.GetNextRecord(b.data()));
      EXPECT_EQ(a, b);
      expectSamePosition(held, stored);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(held.GetPriorRecord(a.data()), stored.GetPriorRecord(b.data()));
        EXPECT_EQ(a, b);
      }
      expectSamePosition(held, stored);
    }
    TDataCursor& emptied = write(true);
    emptied.EmptyTable();
    EXPECT_FALSE(emptied.HasPendingAnswer());
    EXPECT_EQ(emptied.GetRecordCount(), 0);
    EXPECT_EQ(emptied.GetPhysicalRecordCount(), 0u);
    TDataCursor& closed = write(true);
    closed.CloseCursor(true);
    EXPECT_FALSE(closed.HasPendingAnswer());
  }
}

// A statement's own canned answer holds its rows until something but a
// forward walk needs them; the other answers are stored as they are made.
// A held answer's rows are those it gives once stored, and each execution
// shows its own.
TEST_F(AnswerBulkTest, AStatementsOwnAnswerHoldsItsRows) {
  CreateTable("Kinds", {Field(1, "Id", dtInteger), Field(2, "Label", dtString, 10)}, 1);
  CreateTable("Items", {Field(1, "Id", dtInteger), Field(2, "Kind", dtInteger)}, 1);
  const auto run = [&](const std::string& sql) -> TDataCursor* {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr);
    return cursor;
  };
  for (int id = 1; id <= 3; ++id)
    run("INSERT INTO Kinds VALUES (" + std::to_string(id) + ", '" + std::string(1, static_cast<char>('a' + id - 1)) +
        "')");
  for (int id = 30; id >= 1; --id)
    run("INSERT INTO Items VALUES (" + std::to_string(id) + ", " + std::to_string(id % 3 + 1) + ")");
  const auto walk = [](TDataCursor& cursor) {
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> row(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(row.data()) == TDataCursor::kResultOk) rows.push_back(row);
    return rows;
  };
  struct TCase {
    const char* Sql;
    bool Held;
    size_t Rows;
  };
  const TCase cases[] = {
      {"SELECT k.Label, i.Id FROM Kinds k JOIN Items i ON i.Kind = k.Id", true, 30},
      {"SELECT i.Id, k.Label FROM Items i JOIN Kinds k ON i.Kind = k.Id", true, 30},
      {"SELECT Id FROM Items WHERE Kind IN (SELECT Id FROM Kinds WHERE Label < 'c')", true, 20},
      {"SELECT Id, Kind FROM Items ORDER BY Kind DESC, Id", true, 30},
      {"SELECT DISTINCT Kind FROM Items", false, 3},
      {"SELECT Kind, COUNT(*) FROM Items GROUP BY Kind", false, 3},
      {"SELECT Id FROM Items WHERE Id < 5 UNION SELECT Id FROM Kinds", false, 4},
      {"SELECT Id, Kind FROM Items ORDER BY Kind TOP 4", false, 4},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Sql);
    TQueryStatement& statement = NewStatement();
    statement.Prepare(test.Sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->HasPendingAnswer(), test.Held);
    EXPECT_EQ(statement.RowsAffected, static_cast<int32_t>(test.Rows));
    const auto rows = walk(*cursor);
    EXPECT_EQ(rows.size(), test.Rows);
    EXPECT_EQ(cursor->HasPendingAnswer(), test.Held);
    cursor->StorePendingAnswer();
    EXPECT_EQ(walk(*cursor), rows);
    // Executed again: the rows held before go unstored.
    statement.Execute(cursor, nullptr);
    EXPECT_EQ(cursor->HasPendingAnswer(), test.Held);
    EXPECT_EQ(cursor->GetTotalRecordCount(), test.Rows);
    EXPECT_EQ(walk(*cursor), rows);
    // Closed with its rows held, then made again.
    statement.Execute(cursor, nullptr);
    cursor->CloseCursor();
    EXPECT_FALSE(cursor->HasPendingAnswer());
    statement.Execute(cursor, nullptr);
    EXPECT_EQ(cursor->HasPendingAnswer(), test.Held);
    EXPECT_EQ(walk(*cursor), rows);
  }
  TQueryStatement& join = NewStatement();
  join.Prepare(cases[1].Sql);
  TDataCursor* cursor = nullptr;
  join.Execute(cursor, nullptr);
  run("INSERT INTO Items VALUES (31, 1)");
  join.Execute(cursor, nullptr);
  const auto rows = walk(*cursor);
  ASSERT_EQ(rows.size(), 31u);
  // A range left on the answer goes with it: the next execution's rows are
  // all there, held again.
  TDataCursor::TRangeBounds bounds;
  bounds.Start = rows[4].data();
  bounds.StartFieldCount = 1;
  bounds.End = rows[6].data();
  bounds.EndFieldCount = 1;
  cursor->SetRange(bounds);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  join.Execute(cursor, nullptr);
  EXPECT_TRUE(cursor->HasPendingAnswer());
  EXPECT_EQ(cursor->GetRecordCount(), 31);
  EXPECT_EQ(walk(*cursor), rows);
  EXPECT_FALSE(cursor->RangeActive());
}

// A statement holding more than kManyHeldBytes of rows has its source's
// record cache give the memory back for the rest of its walk when the walk
// does not need it (in file order, or a table the cache holds whole), and
// keeps the cache in a transaction. Every row comes back as stored, a
// cursor open on the source reads on as before, and the budget is whole
// again once the rows are made.
TEST_F(AnswerBulkTest, ALargeHeldAnswerTakesItsSourcesRoomWhileItIsMade) {
  RestartWith([](TEngineSettings& settings) {
    settings.MaxTableDataBufferSize = 16 << 20;
    settings.MaxTableDataBufferCount = 1 << 24;
    settings.MaxTableIndexBufferSize = 16 << 20;
    settings.MaxTableIndexBufferCount = 1 << 24;
  });
  CreateTable("Items", {Field(1, "Id", dtInteger), Field(2, "Label", dtString, 60), Field(3, "Amount", dtInteger)}, 1,
              2);
  constexpr int32_t kRows = 65536;
  // Labels whole to the field's end (held rows keep them all), unique, in
  // an order other than the Ids'.
  const auto label = [](int32_t id) {
    std::string text = "L" + std::to_string(100000 + (id * 7919) % kRows);
    return text + std::string(60 - text.size(), 'x');
  };
  const auto amount = [](int32_t id) { return (id * 37) % 1000; };
  TDataCursor items(*directory_);
  items.SetTableName("Items");
  items.OpenCursor();
  std::vector<uint8_t> record(static_cast<size_t>(items.RecordSize()));
  directory_->StartTransaction(false, {});
  for (int32_t id = 1; id <= kRows; ++id) {
    items.InitRecord(record.data());
    const int32_t value = amount(id);
    items.SetFieldData(1, record.data(), false, false, &id);
    items.SetFieldData(2, record.data(), false, false, label(id).c_str());
    items.SetFieldData(3, record.data(), false, false, &value);
    items.AppendRecord(record.data());
  }
  directory_->Commit({});
  TDataFile& data = items.Table()->DataFile();
  const auto groupsOfTable = [&] {
    return static_cast<int32_t>((data.GetUnitCount() + data.RecordsPerGroup() - 1) / data.RecordsPerGroup());
  };
  const auto run = [&](const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr);
    return cursor;
  };
  struct TCase {
    const char* Name;
    const char* OrderBy;
    bool InTransaction;
  };
  const TCase cases[] = {
      {"file order", "Amount, Id", false},
      {"the Label index over a table the cache holds", "Label", false},
      {"in a transaction", "Amount, Id", true},
  };
  std::string changed = label(77);
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    if (test.InTransaction) directory_->StartTransaction(false, {});
    // Another row changed (in the transaction, not yet committed), the
    // whole table read into the cache, and a cursor left on the 10th row.
    changed[59] = changed[59] == 'x' ? 'y' : 'x';
    run("UPDATE Items SET Label = '" + changed + "' WHERE Id = 77");
    items.SetIndexNumber(TDataCursor::kNaturalOrder);
    items.SetToBegin();
    while (items.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    }
    ASSERT_GE(data.BufferCount(), groupsOfTable());
    items.SetIndexNumber(0);
    items.SetToBegin();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(items.GetNextRecord(record.data()), TDataCursor::kResultOk);
    TDataCursor* answer = run(std::string("SELECT Id, Label, Amount FROM Items ORDER BY ") + test.OrderBy);
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->HasPendingAnswer());
    if (test.InTransaction) {
      EXPECT_GE(data.BufferCount(), groupsOfTable());
    } else {
      EXPECT_LE(data.BufferCount(), groupsOfTable() / 4);
    }
    EXPECT_FALSE(data.GroupsCapped());
    EXPECT_GE(static_cast<int64_t>(data.GroupCapacity()) + data.LentGroups(), groupsOfTable());
    // The answer: every row, in its order, as stored.
    std::vector<uint8_t> row(static_cast<size_t>(answer->RecordSize()));
    std::vector<bool> seen(kRows + 1, false);
    std::string lastLabel;
    std::pair<int32_t, int32_t> last{-1, -1};
    int32_t count = 0, wrong = 0;
    answer->SetToBegin();
    while (answer->GetNextRecord(row.data()) == TDataCursor::kResultOk) {
      int32_t id = 0, value = 0;
      char text[61] = {};
      bool empty = true;
      answer->GetFieldData(1, row.data(), empty, &id);
      answer->GetFieldData(2, row.data(), empty, text);
      answer->GetFieldData(3, row.data(), empty, &value);
      const bool known = id >= 1 && id <= kRows && !seen[static_cast<size_t>(id)];
      if (known) seen[static_cast<size_t>(id)] = true;
      const bool inOrder = std::string(test.OrderBy) == "Label" ? lastLabel < text
                                                                 : last < std::make_pair(value, id);
      if (!known || !inOrder || text != (id == 77 ? changed : label(id)) || value != amount(id)) ++wrong;
      lastLabel = text;
      last = {value, id};
      ++count;
    }
    EXPECT_EQ(count, kRows);
    EXPECT_EQ(wrong, 0);
    // The cursor left on the source reads on from where it stood.
    for (int32_t id = 11; id <= 20; ++id) {
      ASSERT_EQ(items.GetNextRecord(record.data()), TDataCursor::kResultOk);
      int32_t read = 0;
      bool empty = true;
      items.GetFieldData(1, record.data(), empty, &read);
      EXPECT_EQ(read, id);
    }
    // Lookups by key read the groups back (a stretch of them a miss where
    // they were given back) and find each row as stored.
    const int32_t before = data.BufferCount();
    for (const int32_t key : {40001, 77, kRows, 1, 12345, 20000, 33333, 50000, 64000, 78}) {
      TDataCursor* row = run("SELECT Label, Amount FROM Items WHERE Id = " + std::to_string(key));
      ASSERT_NE(row, nullptr);
      row->SetToBegin();
      std::vector<uint8_t> bytes(static_cast<size_t>(row->RecordSize()));
      ASSERT_EQ(row->GetNextRecord(bytes.data()), TDataCursor::kResultOk);
      char text[61] = {};
      int32_t value = 0;
      bool empty = true;
      row->GetFieldData(1, bytes.data(), empty, text);
      row->GetFieldData(2, bytes.data(), empty, &value);
      EXPECT_EQ(text, key == 77 ? changed : label(key));
      EXPECT_EQ(value, amount(key));
    }
    if (!test.InTransaction) {
      EXPECT_GE(data.BufferCount() - before, 48);
    }
    if (test.InTransaction) directory_->Commit({});
  }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A lookup by key over a large table holds its one row without taking room
// for every row the table has (a mapped block per execution cost a server
// lookup several times its work).
TEST_F(AnswerBulkTest, ALookupsHeldAnswerTakesNoRoomForTheWholeTable) {
  CreateTable("Items", {Field(1, "Id", dtInteger), Field(2, "Label", dtString, 60)}, 1);
  const auto run = [&](const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr);
    return statement.RowsAffected;
  };
  // Labels as long as the field: held rows keep all of them.
  run("INSERT INTO Items VALUES (1, '" + std::string(60, 'u') + "')");
  for (int32_t rows = 1; rows < 20000; rows *= 2)
    ASSERT_EQ(run("INSERT INTO Items SELECT Id + " + std::to_string(rows) + ", Label FROM Items"), rows);
  TQueryStatement& lookup = NewStatement();
  lookup.Prepare("SELECT Label, Id FROM Items WHERE Id = 12345");
  TDataCursor* cursor = nullptr;
  const size_t mapped = platform::os::MappedBlocksMade();
  for (int i = 0; i < 3; ++i) {
    lookup.Execute(cursor, nullptr);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->HasPendingAnswer());
    EXPECT_EQ(cursor->GetTotalRecordCount(), 1u);
  }
  EXPECT_EQ(platform::os::MappedBlocksMade(), mapped);
  // A large answer still grows into mapped blocks and keeps every row.
  TQueryStatement& all = NewStatement();
  all.Prepare("SELECT Label, Id FROM Items WHERE Id > 100");
  all.Execute(cursor, nullptr);
  EXPECT_EQ(cursor->GetTotalRecordCount(), 32768u - 100u);
  std::vector<uint8_t> row(static_cast<size_t>(cursor->RecordSize()));
  cursor->SetToBegin();
  int32_t expected = 101;
  bool inOrder = true;
  while (cursor->GetNextRecord(row.data()) == TDataCursor::kResultOk) {
    int32_t id = 0;
    bool empty = true;
    cursor->GetFieldData(2, row.data(), empty, &id);
    inOrder = inOrder && id == expected++;
  }
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(expected, 32769);
  EXPECT_GT(platform::os::MappedBlocksMade(), mapped);
}

}  // namespace
}  // namespace korvex
