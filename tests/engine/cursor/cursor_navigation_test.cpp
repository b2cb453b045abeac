#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "engine/values/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/values/index_keys.h"
#include "engine/values/record_layout.h"
#include "platform/os/disk_calls.h"
#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/engine/cursor/index_leaves.h"

namespace korvex {
namespace {

using testing::Field;
namespace os = platform::os;

// Records whose Value is a multiple of `divisor` pass.
class MultipleFilter : public TVisibleFilter {
 public:
  MultipleFilter(TDataCursor& cursor, int32_t divisor) : cursor_(cursor), divisor_(divisor) {}
  bool IsActive() const override { return active; }
  TRecordsBitmap& Bitmap() override { return bitmap_; }
  void Rebuild() override {
    TDataCursor& cursor = cursor_;
    const auto count = static_cast<int32_t>(cursor.GetPhysicalRecordCount());
    bitmap_.SetSize(count);
    bitmap_.ClearAll();
    std::vector<uint8_t> record(cursor.RecordSize());
    for (int32_t n = 1; n <= count; ++n) {
      cursor.ReadRecord(static_cast<uint32_t>(n), false, false, record.data(), kNoDirection);
      if (Passes(cursor, record.data())) bitmap_.SetBit(n);
    }
  }
  bool EvaluateRecord(int32_t n, const uint8_t* record) override {
    bool isNull = true;
    int32_t value = 0;
    cursor_.GetFieldData(2, record, isNull, &value);
    const bool passes = Passes(cursor_, record) && value != rejected;
    if (!passes) bitmap_.ClearBit(n);
    return passes;
  }
  bool active = true;
  int32_t rejected = -1;  // a value that fails when a record is evaluated again

 private:
  bool Passes(TDataCursor& cursor, const uint8_t* record) const {
    bool isNull = true;
    int32_t value = 0;
    cursor.GetFieldData(2, record, isNull, &value);
    return !isNull && record[0] != rsDeleted && value % divisor_ == 0;
  }
  TDataCursor& cursor_;
  int32_t divisor_;
  TRecordsBitmap bitmap_;
};

// Table "Items": Code (INTEGER, primary key) and Value (INTEGER) with the
// secondary index "ByValue". Records are written straight into the data file
// and their keys added through the cursor.
class CursorNavigation : public testing::CursorFolderTest {
 protected:
  void CreateItems(const std::string& table = "Items", uint32_t pageSize = 4096) {
    TDataCursor& cursor = NewCursor(table);
    cursor.Modes().Exclusive = true;
    TNewTableOptions options;
    options.IndexPageSize = pageSize;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    indexes[1].Name = "ByValue";
    indexes[1].FieldNumbers[0] = 2;
    cursor.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false,
                       {Field(1, "Code", dtInteger), Field(2, "Value", dtInteger)}, 1, indexes);
  }

  TDataCursor& Open(const std::string& table = "Items", bool natural = false) {
    TDataCursor& cursor = NewCursor(table);
    cursor.Modes().NaturalOrderSource = natural;
    cursor.OpenCursor();
    return cursor;
  }

  // Appends (code, value) and returns its physical record number.
  int32_t Append(TDataCursor& cursor, int32_t code, int32_t value, const char* third = nullptr) {
    uint8_t* record = cursor.GetNewRecordBuffer();
    cursor.InitRecord(record);
    if (third != nullptr) cursor.SetFieldData(3, record, false, false, third);
    cursor.SetFieldData(1, record, false, false, &code);
    cursor.SetFieldData(2, record, false, false, &value);
    cursor.AssignRecordID(record, false);
    TDataTable& table = *cursor.Table();
    const uint32_t n = table.DataFile().GetUnitCount() + 1;
    {
      TRecord* stored = nullptr;
      EXPECT_TRUE(table.GetRecord(nullptr, n, stored));
      const TPinnedBuffer<TRecord> pinned(table.DataFile(), stored);
      stored->SetData(record);
    }
    table.IncRecordCount();
    cursor.AssignRecordID(record, true);
    WalkIndexes(cursor, [&](const uint8_t* key) { cursor.AddKey(key, static_cast<int32_t>(n)); }, record);
    cursor.FlushBuffers(TFlush::Force | TFlush::IndexChanged | TFlush::DataChanged);
    cursor.RefreshAfterModify(static_cast<int32_t>(n), record, nullptr);
    return static_cast<int32_t>(n);
  }

  // Appends codes 1..count with the values 1..count shuffled by `seed`;
  // the values in the order appended.
  std::vector<int32_t> AppendShuffled(TDataCursor& cursor, size_t count, unsigned seed) {
    std::vector<int32_t> values(count);
    std::iota(values.begin(), values.end(), 1);
    std::shuffle(values.begin(), values.end(), std::mt19937(seed));
    for (size_t i = 0; i < values.size(); ++i) Append(cursor, static_cast<int32_t>(i + 1), values[i]);
    return values;
  }

  // Each value's code as AppendShuffled gave it (index by value).
  static std::vector<int32_t> CodesByValue(const std::vector<int32_t>& values) {
    std::vector<int32_t> codeOf(values.size() + 1);
    for (size_t i = 0; i < values.size(); ++i) codeOf[static_cast<size_t>(values[i])] = static_cast<int32_t>(i + 1);
    return codeOf;
  }

  // Marks slot n deleted, unlinks its keys; on the free chain unless
  // `unchained` (as a bulk load leaves it).
  void Delete(TDataCursor& cursor, int32_t n, bool unchained = false) {
    TDataTable& table = *cursor.Table();
    std::vector<uint8_t> record(cursor.RecordSize());
    ASSERT_TRUE(cursor.ReadRecord(static_cast<uint32_t>(n), false, false, record.data(), kNoDirection));
    WalkIndexes(cursor, [&](const uint8_t* key) { cursor.DeleteKey(key); }, record.data());
    {
      TRecord* stored = nullptr;
      ASSERT_TRUE(table.GetRecord(nullptr, static_cast<uint32_t>(n), stored));
      const TPinnedBuffer<TRecord> pinned(table.DataFile(), stored);
      stored->SetStatus(rsDeleted);
      if (!unchained) {
        const uint32_t head = table.GetFreeRecord();
        stored->SetNextFreeChanged(head > table.DataFile().GetUnitCount() ? 0 : head);
        table.SetFreeRecord(static_cast<uint32_t>(n));
      }
    }
    table.DecRecordCount();
    cursor.FlushBuffers(TFlush::Force | TFlush::IndexChanged | TFlush::DataChanged);
    record[0] = rsDeleted;
    cursor.RefreshAfterDelete(n, record.data());
  }

  template <typename Action>
  void WalkIndexes(TDataCursor& cursor, Action action, const uint8_t* record) {
    const uint8_t active = cursor.ActiveIndex();
    for (int slot = 0; slot <= cursor.GetIndexCount(); ++slot) {
      cursor.SelectIndex(static_cast<uint8_t>(slot));
      TKeyBuffer key{};
      cursor.BuildKey(record, key.data());
      action(key.data());
    }
    cursor.SelectIndex(active);
  }

  static int32_t Value(TDataCursor& cursor) {
    bool isNull = true;
    int32_t value = 0;
    cursor.GetFieldData(2, cursor.GetCurrentRecordBuffer(), isNull, &value);
    return isNull ? -1 : value;
  }

  static std::vector<uint8_t> ValueKey(TDataCursor& cursor, int32_t value, bool high = false) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetFieldData(2, record.data(), false, false, &value);
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    cursor.BuildKey(record.data(), key.data());
    if (high) {
      cursor.PadKeyHigh(key.data(), 5);
    } else {
      cursor.PadKeyLow(key.data(), 5);
    }
    return key;
  }

  // Values met walking forward from the current record to the end.
  static std::vector<int32_t> WalkForward(TDataCursor& cursor) {
    std::vector<int32_t> values;
    if (cursor.GetRecordCount() == 0) return values;
    for (int guard = 0; guard < 100000; ++guard) {
      values.push_back(Value(cursor));
      cursor.MoveBy(1);
      if (cursor.Eof()) break;
      cursor.ReadCurrentRecord(kForward);
      cursor.SkipUnacceptedRecords(kForward);
      if (cursor.Eof()) break;
    }
    return values;
  }
};

TEST_F(CursorNavigation, EmptyTableLeavesBothFlagsSetInEveryOrder) {
  CreateItems();
  for (bool natural : {false, true}) {
    TDataCursor& cursor = Open("Items", natural);
    EXPECT_EQ(cursor.IsNaturalOrder(), natural);
    EXPECT_EQ(cursor.FilterActive(), natural);
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Bof() && cursor.Eof());
    EXPECT_EQ(cursor.GetRecordNumber(), 0);
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    cursor.SetToEnd();
    EXPECT_TRUE(cursor.Bof() && cursor.Eof());
    EXPECT_FALSE(cursor.SetToRecNo(1));
    cursor.MoveBy(1);
    EXPECT_TRUE(cursor.Bof() && cursor.Eof());
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 0);
    EXPECT_EQ(cursor.GetBookmarkSize(), natural ? 4 : 5);
  }
}

TEST_F(CursorNavigation, IndexOrderMovesByEntriesAndRecordNumbers) {
  CreateItems();
  TDataCursor& cursor = Open();
  const std::vector<int32_t> values{30, 10, 50, 20, 40};
  for (size_t i = 0; i < values.size(); ++i) Append(cursor, static_cast<int32_t>(i + 1), values[i]);
  cursor.SetIndexName("ByValue");
  EXPECT_EQ(cursor.ActiveIndex(), 1);
  ASSERT_EQ(cursor.GetRecordCount(), 5);

  cursor.SetToBegin();
  EXPECT_TRUE(cursor.Bof());
  EXPECT_FALSE(cursor.Eof());
  EXPECT_EQ(Value(cursor), 10);
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
  cursor.SetToEnd();
  EXPECT_TRUE(cursor.Eof());
  EXPECT_EQ(Value(cursor), 50);

  struct Case {
    int32_t startRecNo;
    int32_t move;
    int32_t value;
    bool bof;
    bool eof;
  };
  for (const Case& c : std::vector<Case>{{1, 1, 20, false, false},
                                         {2, 5, 50, false, true},  // three left: ends on the last
                                         {5, 1, 50, false, true},
                                         {4, -2, 20, false, false},
                                         {3, -10, 10, true, false},
                                         {1, -1, 10, true, false}}) {
    ASSERT_TRUE(cursor.SetToRecNo(c.startRecNo));
    cursor.MoveBy(c.move);
    cursor.ReadCurrentRecord(kNoDirection);
    EXPECT_EQ(Value(cursor), c.value) << c.startRecNo << " " << c.move;
    EXPECT_EQ(cursor.Bof(), c.bof) << c.startRecNo << " " << c.move;
    EXPECT_EQ(cursor.Eof(), c.eof) << c.startRecNo << " " << c.move;
  }

  for (int32_t k = 1; k <= 5; ++k) {
    EXPECT_TRUE(cursor.SetToRecNo(k));
    EXPECT_EQ(cursor.GetRecordNumber(), k);
    EXPECT_EQ(Value(cursor), k * 10);
  }
  EXPECT_FALSE(cursor.SetToRecNo(0));
  EXPECT_TRUE(cursor.Bof());
  EXPECT_FALSE(cursor.SetToRecNo(6));
  EXPECT_TRUE(cursor.Eof());
  EXPECT_EQ(Value(cursor), 50);

  // Changing the index keeps the current record.
  ASSERT_TRUE(cursor.SetToRecNo(2));
  const int32_t physical = cursor.GetPhysicalRecordNumber();
  cursor.SetIndexNumber(0);
  EXPECT_EQ(Value(cursor), 20);
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), physical);
  EXPECT_EQ(cursor.GetRecordNumber(), 4);  // code 4
  cursor.SetIndexName("");
  EXPECT_EQ(cursor.ActiveIndex(), 0);
  EXPECT_EQ(ErrorOf([&] { cursor.SetIndexName("Missing"); }), 10022);
  EXPECT_EQ(cursor.ActiveIndex(), 0);
}

TEST_F(CursorNavigation, AnIndexSwitchAtBeginStandsWhereSetToBeginWould) {
  CreateItems();
  TDataCursor& cursor = Open();
  const std::vector<int32_t> values{30, 10, 50, 20, 40};
  for (size_t i = 0; i < values.size(); ++i) Append(cursor, static_cast<int32_t>(i + 1), values[i]);
  struct Case {
    uint8_t from;  // the order the cursor stands in, on its third record
    uint8_t slot;
    bool reversed;
    std::vector<int32_t> walk;
  };
  const uint8_t natural = TDataCursor::kNaturalOrder;
  for (const Case& c : std::vector<Case>{{natural, 1, false, {10, 20, 30, 40, 50}},
                                         {0, 1, true, {50, 40, 30, 20, 10}},
                                         {1, 0, false, {30, 10, 50, 20, 40}},
                                         {0, 0, true, {40, 20, 50, 10, 30}},
                                         {1, 1, false, {10, 20, 30, 40, 50}},
                                         {1, natural, false, {30, 10, 50, 20, 40}}}) {
    SCOPED_TRACE(::testing::Message() << int(c.from) << " " << int(c.slot) << " " << c.reversed);
    cursor.Navigator().SetIndexNumber(c.from);
    cursor.SetToBegin();
    cursor.MoveBy(2);
    cursor.ReadCurrentRecord(kNoDirection);
    ASSERT_FALSE(cursor.Bof() || cursor.Eof());
    cursor.Navigator().SetIndexNumberAtBegin(c.slot, c.reversed);
    EXPECT_EQ(cursor.ActiveIndex(), c.slot);
    EXPECT_TRUE(cursor.Bof());
    EXPECT_FALSE(cursor.Eof());
    EXPECT_EQ(WalkForward(cursor), c.walk);
  }
}

TEST_F(CursorNavigation, RangeLimitsCountsMovesAndSearches) {
  CreateItems();
  TDataCursor& cursor = Open();
  for (int32_t v : {10, 20, 30, 40, 50}) Append(cursor, v, v);
  cursor.SetIndexName("ByValue");
  cursor.SetRange({.KeysGiven = true, .Start = ValueKey(cursor, 20).data(), .End = ValueKey(cursor, 40, true).data()});
  EXPECT_EQ(cursor.GetRecordCount(), 3);

  cursor.GotoFirst();
  cursor.ReadCurrentRecord(kNoDirection);
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
  EXPECT_EQ(Value(cursor), 20);
  EXPECT_EQ(WalkForward(cursor), (std::vector<int32_t>{20, 30, 40}));
  EXPECT_TRUE(cursor.Eof());

  EXPECT_FALSE(cursor.SearchKey(ValueKey(cursor, 25).data(), true, false));
  cursor.ReadCurrentRecord(kNoDirection);
  EXPECT_EQ(Value(cursor), 30);
  EXPECT_EQ(cursor.GetRecordNumber(), 2);
  EXPECT_FALSE(cursor.SearchKey(ValueKey(cursor, 60).data(), true, false));
  cursor.ReadCurrentRecord(kNoDirection);
  EXPECT_EQ(Value(cursor), 40);
  EXPECT_FALSE(cursor.SearchKey(ValueKey(cursor, 5).data(), true, false));
  cursor.ReadCurrentRecord(kNoDirection);
  EXPECT_EQ(Value(cursor), 20);

  cursor.SetToEnd();
  EXPECT_EQ(Value(cursor), 40);
  EXPECT_TRUE(cursor.SetToRecNo(3));
  EXPECT_EQ(Value(cursor), 40);
  EXPECT_FALSE(cursor.SetToRecNo(4));
  EXPECT_TRUE(cursor.Eof());

  // A range holding nothing.
  cursor.SetRange({.KeysGiven = true, .Start = ValueKey(cursor, 21).data(), .End = ValueKey(cursor, 29, true).data()});
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  cursor.SetToBegin();
  EXPECT_TRUE(cursor.Bof() && cursor.Eof());
}

TEST_F(CursorNavigation, NaturalOrderShowsLiveSlotsOnlyAndCountsLiveRecords) {
  CreateItems();
  TDataCursor& writer = Open();
  for (int32_t v = 1; v <= 6; ++v) Append(writer, v, v * 10);
  Delete(writer, 2);
  Delete(writer, 4);
  Delete(writer, 6, true);  // deleted but not on the free chain

  TDataCursor& cursor = Open("Items", true);
  EXPECT_EQ(cursor.GetRecordNumber(), 0);
  cursor.SetToBegin();
  EXPECT_EQ(Value(cursor), 10);
  EXPECT_EQ(WalkForward(cursor), (std::vector<int32_t>{10, 30, 50}));
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  EXPECT_EQ(cursor.GetTotalRecordCount(), 3u);
  EXPECT_EQ(cursor.GetRecordNumber(), 0);

  // Record numbers: the k-th live slot, reported as 0.
  EXPECT_FALSE(cursor.SetToRecNo(2));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 3);
  EXPECT_EQ(cursor.GetRecordNumber(), 0);
  EXPECT_TRUE(cursor.SetToRecNo(0));

  cursor.SetToEnd();
  EXPECT_TRUE(cursor.Eof());
  EXPECT_EQ(Value(cursor), 50);
  cursor.GotoPhysicalRecord(4);  // deleted: the next live slot
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 5);
  cursor.GotoPhysicalRecord(99);
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 5);

  // The same cursor's own deletes and appends keep the set current.
  Delete(cursor, 5);
  Append(cursor, 7, 70);
  cursor.SetToBegin();
  EXPECT_EQ(WalkForward(cursor), (std::vector<int32_t>{10, 30, 70}));
  EXPECT_EQ(cursor.GetRecordCount(), 3);

  // Index order over the same table.
  cursor.SetIndexName("ByValue");
  cursor.SetToBegin();
  EXPECT_EQ(WalkForward(cursor), (std::vector<int32_t>{10, 30, 70}));
}

TEST_F(CursorNavigation, FiltersRestrictTreeAndKeyListNavigation) {
  CreateItems();
  TDataCursor& cursor = Open();
  // Values 1..300 in shuffled order; the filter keeps the multiples of 20
  // (15 records, 5 %: tree mode) or of 100 (3 records, 1 %: key list).
  std::vector<int32_t> values(300);
  std::iota(values.begin(), values.end(), 1);
  std::shuffle(values.begin(), values.end(), std::mt19937(11));
  for (size_t i = 0; i < values.size(); ++i) Append(cursor, static_cast<int32_t>(i + 1), values[i]);
  cursor.SetIndexName("ByValue");

  for (int32_t divisor : {20, 100}) {
    MultipleFilter filter(cursor, divisor);
    cursor.AddVisibleFilter(&filter);
    cursor.UpdateFilterActive();
    cursor.RebuildFilterState();
    cursor.Reposition();
    const bool keyList = divisor == 100;
    EXPECT_EQ(cursor.VisibleSet().VisibleKeys.empty(), !keyList) << divisor;
    std::vector<int32_t> expected;
    for (int32_t v = divisor; v <= 300; v += divisor) expected.push_back(v);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Bof());
    EXPECT_EQ(WalkForward(cursor), expected) << divisor;
    cursor.SetToEnd();
    EXPECT_EQ(Value(cursor), expected.back());
    cursor.MoveBy(-2);
    cursor.ReadCurrentRecord(kNoDirection);
    EXPECT_EQ(Value(cursor), expected[expected.size() - 3]);

    // Nearest search skips records the filter drops.
    EXPECT_FALSE(cursor.SearchKey(ValueKey(cursor, divisor + 1).data(), true, false));
    cursor.ReadCurrentRecord(kNoDirection);
    EXPECT_EQ(Value(cursor), 2 * divisor);

    // The record number is the position in the index.
    cursor.SetToRecNo(divisor * 2);
    EXPECT_EQ(Value(cursor), divisor * 2);
    EXPECT_EQ(cursor.GetRecordNumber(), divisor * 2);

    // A record that fails when read again is skipped without losing the
    // one after it.
    filter.rejected = divisor;
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Bof());
    EXPECT_EQ(Value(cursor), 2 * divisor);
    EXPECT_EQ(WalkForward(cursor), std::vector<int32_t>(expected.begin() + 1, expected.end()));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()) - 1);

    // Editing hooks: a record that stops passing leaves the set.
    cursor.GotoFirst();
    cursor.ReadCurrentRecord(kNoDirection);
    std::vector<uint8_t> old(cursor.GetCurrentRecordBuffer(), cursor.GetCurrentRecordBuffer() + cursor.RecordSize());
    std::vector<uint8_t> changed = old;
    int32_t odd = divisor + 1;
    cursor.SetFieldData(2, changed.data(), false, false, &odd);
    cursor.RefreshAfterModify(cursor.GetPhysicalRecordNumber(), changed.data(), old.data());
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()) - 2);

    cursor.RemoveVisibleFilter(&filter);
    cursor.UpdateFilterActive();
    cursor.RebuildFilterState();
    cursor.Reposition();
    EXPECT_FALSE(cursor.FilterActive());
    EXPECT_EQ(cursor.GetRecordCount(), 300);
  }
}

// A one-record key list, as a point lookup leaves it: the moves that stand
// on its entry again keep the place found, until a write of another cursor
// moves the entry within its leaf.
TEST_F(CursorNavigation, AOneEntryKeyListKeepsItsPlaceUntilTheIndexChanges) {
  CreateItems();
  TDataCursor& writer = Open();
  AppendShuffled(writer, 300, 5);
  TDataCursor& reader = Open();
  reader.SetIndexName("ByValue");
  MultipleFilter filter(reader, 150);
  reader.AddVisibleFilter(&filter);
  reader.UpdateFilterActive();
  reader.RebuildFilterState();
  reader.Reposition();
  ASSERT_EQ(reader.VisibleSet().VisibleKeys.size(), 2u);

  const auto walk = [&] {
    std::vector<int32_t> seen;
    reader.SetToBegin();
    EXPECT_TRUE(reader.Bof());
    for (int i = 0; i < 2; ++i) {
      if (i > 0) reader.MoveBy(1);
      reader.ReadCurrentRecord(kForward);
      seen.push_back(Value(reader));
      seen.push_back(reader.GetRecordNumber());
    }
    reader.MoveBy(1);
    EXPECT_TRUE(reader.Eof());
    reader.MoveBy(-1);
    reader.ReadCurrentRecord(kBackward);
    seen.push_back(Value(reader));
    return seen;
  };
  for (int round = 0; round < 3; ++round) EXPECT_EQ(walk(), (std::vector<int32_t>{150, 150, 300, 300, 150}));

  // Ten entries before both go: the same entries stand ten places lower.
  for (int32_t n = 1; n <= 300; ++n) {
    bool isNull = true;
    int32_t value = 0;
    std::vector<uint8_t> record(writer.RecordSize());
    ASSERT_TRUE(writer.ReadRecord(static_cast<uint32_t>(n), false, false, record.data(), kNoDirection));
    writer.GetFieldData(2, record.data(), isNull, &value);
    if (value >= 100 && value < 110) Delete(writer, n);
  }
  EXPECT_EQ(walk(), (std::vector<int32_t>{150, 140, 300, 290, 150}));
  // The filter ends with this test; the cursor lives on in the fixture.
  reader.RemoveVisibleFilter(&filter);
}

TEST_F(CursorNavigation, MissingIndexFileRebuildsThePrimaryIndexAtOpen) {
  TDataCursor& creator = NewCursor("Notes");
  creator.Modes().Exclusive = true;
  TIndexDefinitions indexes{};
  creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                      {Field(1, "Code", dtInteger), Field(2, "Value", dtInteger)}, 0, indexes);
  {
    TDataCursor& writer = Open("Notes");
    for (int32_t v = 1; v <= 500; ++v) Append(writer, v, 501 - v);
    Delete(writer, 7);
    writer.CloseCursor();
  }
  ASSERT_TRUE(std::filesystem::remove(FileOf("Notes.idx")));

  TDataCursor& cursor = Open("Notes");
  EXPECT_TRUE(Exists("Notes.idx"));
  EXPECT_TRUE(cursor.HasDefaultPrimaryIndex());
  EXPECT_EQ(cursor.GetRecordCount(), 499);
  cursor.SetToBegin();
  EXPECT_EQ(Value(cursor), 500);
  ASSERT_TRUE(cursor.SetToRecNo(7));
  EXPECT_EQ(Value(cursor), 501 - 8);  // slot 7 was deleted
  cursor.SetToEnd();
  EXPECT_EQ(Value(cursor), 1);
  EXPECT_TRUE(cursor.ActiveTree().VerifyTree(500));
}

TEST_F(CursorNavigation, SearchesKeepBoundaryFlagsAndSeekIgnoresRecordIds) {
  CreateItems();
  TDataCursor& cursor = Open();
  // Values 10, 20, 20, 30: the non-unique index orders the two 20s by RecordID.
  const int32_t second = [&] {
    Append(cursor, 1, 10);
    const int32_t n = Append(cursor, 2, 20);
    Append(cursor, 3, 20);
    Append(cursor, 4, 30);
    return n;
  }();
  cursor.SetIndexName("ByValue");

  struct Case {
    bool fromBof;
    int32_t search;
    int32_t value;
    bool bof;
    bool eof;
  };
  for (const Case& c : std::vector<Case>{{true, 10, 10, true, false},
                                         {true, 30, 30, false, false},
                                         {false, 30, 30, false, true},
                                         {false, 10, 10, false, false},
                                         {true, 5, 10, true, false},
                                         {false, 31, 30, false, true}}) {
    if (c.fromBof) {
      cursor.SetToBegin();
    } else {
      cursor.SetToEnd();
    }
    // The value with the lowest RecordID tail equals no entry: the search
    // lands on the first entry of that value or above.
    const std::vector<uint8_t> key = ValueKey(cursor, c.search);
    EXPECT_FALSE(cursor.SearchKey(key.data(), true, true));
    cursor.ReadCurrentRecord(kNoDirection);
    EXPECT_EQ(Value(cursor), c.value) << c.search;
    EXPECT_EQ(cursor.Bof(), c.bof) << c.fromBof << " " << c.search;
    EXPECT_EQ(cursor.Eof(), c.eof) << c.fromBof << " " << c.search;
  }

  // SeekKey matches on the fields alone and leaves the record number.
  cursor.SetToEnd();
  const int32_t recordNumber = cursor.GetRecordNumber();
  ASSERT_TRUE(cursor.SeekKey(ValueKey(cursor, 20).data()));
  EXPECT_EQ(cursor.GetRecordNumber(), recordNumber);
  EXPECT_FALSE(cursor.SeekKey(ValueKey(cursor, 25).data()));
  std::vector<uint8_t> probe(cursor.RecordSize(), 0);
  std::vector<uint8_t> found(cursor.RecordSize(), 0);
  int32_t twenty = 20;
  cursor.SetFieldData(2, probe.data(), false, false, &twenty);
  ASSERT_TRUE(cursor.FindKeyRecord(probe.data(), found.data()));
  bool isNull = true;
  int32_t code = 0;
  cursor.GetFieldData(1, found.data(), isNull, &code);
  EXPECT_TRUE(code == 2 || code == 3);

  // An exact key (with its RecordID) is found and the key is the bookmark.
  std::vector<uint8_t> record(cursor.RecordSize());
  ASSERT_TRUE(cursor.ReadRecord(static_cast<uint32_t>(second), false, false, record.data(), kNoDirection));
  TKeyBuffer exactKey{};
  cursor.BuildKey(record.data(), exactKey.data());
  EXPECT_TRUE(cursor.SearchKey(exactKey.data(), false, false));
  EXPECT_EQ(cursor.GetRecordNumber(), 2);
  TKeyBuffer current{};
  ASSERT_TRUE(cursor.GetCurrentKey(current.data()));
  EXPECT_EQ(std::memcmp(current.data(), exactKey.data(), cursor.GetBookmarkSize()), 0);
  EXPECT_TRUE(cursor.KeyExists(exactKey.data()));
  EXPECT_EQ(ErrorOf([&] { cursor.RaiseDuplicateKey(); }), 9729);
}

TEST_F(CursorNavigation, ReadAheadCountsWhatTheCursorVisitsNext) {
  CreateItems();
  TDataCursor& cursor = Open();
  // Values ascending with the slots, except slots 6 and 7 swapped.
  for (int32_t n = 1; n <= 12; ++n) Append(cursor, n, n == 6 ? 7 : (n == 7 ? 6 : n));
  Delete(cursor, 10);
  cursor.SetIndexName("ByValue");
  ASSERT_TRUE(cursor.SetToRecNo(2));
  EXPECT_EQ(cursor.CountReadAhead(100, kForward), 4);   // slots 2-5
  EXPECT_EQ(cursor.CountReadAhead(3, kForward), 3);
  EXPECT_EQ(cursor.CountReadAhead(100, kBackward), 2);  // slots 2, 1

  // In natural order the count is the stretch of the file read with the
  // current record, hidden slots included: 8 to 12 over the deleted 10.
  cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
  cursor.GotoPhysicalRecord(8);
  EXPECT_EQ(cursor.CountReadAheadPhysical(100, kForward), 5);
  EXPECT_EQ(cursor.CountReadAheadPhysical(100, kBackward), 8);
  EXPECT_EQ(cursor.CountReadAheadPhysical(2, kForward), 2);
  EXPECT_GT(cursor.ReadAheadCalls(), 0);

  // A sparse walk (1, 2, 7, 8, 9, 11, 12 left): the stretch reaches over
  // gaps up to a quarter of the window and ends within it.
  for (const int32_t n : {3, 4, 5, 6}) Delete(cursor, n);
  cursor.GotoPhysicalRecord(2);
  const struct {
    int32_t max, direction, expected;
  } cases[] = {
      {100, kForward, 11},  // 2 to 12
      {8, kForward, 8},     // 2 to 9: 11 lies past the window
      {4, kForward, 1},     // the gap 3-6 is longer than 4 / 4 + 2
      {100, kBackward, 2},  // 2, 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(cursor.CountReadAheadPhysical(c.max, c.direction), c.expected) << c.max << " " << c.direction;
}

// In an index order the records ahead are listed from the current leaf in
// the walk's order, stopping at the range's end and leaving out what the
// filter hides; natural order lists none (its read-ahead is one run).
TEST_F(CursorNavigation, ScatteredReadAheadListsTheRecordsTheWalkShowsNext) {
  CreateItems();
  TDataCursor& cursor = Open();
  // Slot n holds value (7 n) mod 13: the index order scatters the slots.
  std::vector<uint32_t> byValue(13, 0);
  for (int32_t n = 1; n <= 12; ++n) {
    Append(cursor, n, 7 * n % 13);
    byValue[static_cast<size_t>(7 * n % 13)] = static_cast<uint32_t>(n);
  }
  const auto ahead = [&](int direction, int32_t max) {
    std::vector<uint32_t> numbers(static_cast<size_t>(max));
    numbers.resize(static_cast<size_t>(cursor.UnitsScatteredAhead(direction, max, numbers.data())));
    return numbers;
  };
  const auto slotsOf = [&](std::initializer_list<int> values) {
    std::vector<uint32_t> slots;
    for (int v : values) slots.push_back(byValue[static_cast<size_t>(v)]);
    return slots;
  };
  cursor.SetIndexName("ByValue");
  ASSERT_TRUE(cursor.SetToRecNo(9));  // value 9
  EXPECT_EQ(ahead(kForward, 100), slotsOf({10, 11, 12}));
  EXPECT_EQ(ahead(kForward, 2), slotsOf({10, 11}));
  EXPECT_EQ(ahead(kBackward, 3), slotsOf({8, 7, 6}));

  cursor.SetRange({.KeysGiven = true, .Start = ValueKey(cursor, 3).data(), .End = ValueKey(cursor, 10, true).data()});
  ASSERT_TRUE(cursor.SetToRecNo(5));  // value 7
  EXPECT_EQ(ahead(kForward, 100), slotsOf({8, 9, 10}));
  EXPECT_EQ(ahead(kBackward, 100), slotsOf({6, 5, 4, 3}));
  cursor.ResetRange();

  MultipleFilter even(cursor, 2);
  cursor.AddVisibleFilter(&even);
  cursor.UpdateFilterActive();
  cursor.RebuildFilterState();
  cursor.Reposition();
  ASSERT_TRUE(cursor.SetToRecNo(8));
  cursor.ReadCurrentRecord(kNoDirection);
  ASSERT_EQ(Value(cursor), 8);
  EXPECT_EQ(ahead(kForward, 100), slotsOf({10, 12}));

  cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
  cursor.GotoPhysicalRecord(3);
  EXPECT_TRUE(ahead(kForward, 100).empty());
}

// A walk in an index order over a table many times its record cache (the
// default budget, 32 KiB) reads
// the records ahead in batches: every record comes right, in key order,
// both ways.
TEST_F(CursorNavigation, AnIndexWalkBeyondTheCacheReadsEveryRecordRight) {
  CreateItems();
  TDataCursor& cursor = Open();
  const std::vector<int32_t> values = AppendShuffled(cursor, 10000, 3);
  cursor.CloseCursor();
  TDataCursor& reader = Open();
  reader.SetIndexName("ByValue");
  std::vector<uint8_t> record(static_cast<size_t>(reader.RecordSize()));
  const auto walk = [&](bool forward) {
    std::vector<int32_t> seen;
    if (forward)
      reader.SetToBegin();
    else
      reader.SetToEnd();
    while ((forward ? reader.GetNextRecord(record.data()) : reader.GetPriorRecord(record.data())) ==
           TDataCursor::kResultOk) {
      bool isNull = true;
      int32_t value = 0;
      reader.GetFieldData(2, record.data(), isNull, &value);
      seen.push_back(value);
    }
    if (!forward) std::reverse(seen.begin(), seen.end());
    return seen;
  };
  std::vector<int32_t> expected(values.size());
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(walk(true), expected);
  EXPECT_EQ(walk(false), expected);
}

// Records read ahead are kept in the walk's order: steps back, a jump
// ahead within the batch and a change of direction find them off that
// order, and every record shown is the right one.
TEST_F(CursorNavigation, RecordsReadAheadServeStepsOffTheWalksOrder) {
  CreateItems();
  TDataCursor& writer = Open();
  AppendShuffled(writer, 8000, 11);
  writer.CloseCursor();
  TDataCursor& reader = Open();
  reader.SetIndexName("ByValue");
  const TDataFile& data = reader.Table()->DataFile();
  std::vector<uint8_t> record(static_cast<size_t>(reader.RecordSize()));
  const auto value = [&](int32_t result) {
    EXPECT_EQ(result, TDataCursor::kResultOk);
    bool isNull = true;
    int32_t v = 0;
    reader.GetFieldData(2, record.data(), isNull, &v);
    return v;
  };
  // Far enough for the walk to read deep ahead.
  reader.SetToBegin();
  for (int32_t v = 1; v <= 1000; ++v) ASSERT_EQ(value(reader.GetNextRecord(record.data())), v);
  const size_t batch = data.AheadRecordCount();
  ASSERT_GT(batch, 40u);
  for (int32_t v = 999; v >= 990; --v) ASSERT_EQ(value(reader.GetPriorRecord(record.data())), v);
  // Found by number: the batch is the one read before.
  EXPECT_EQ(data.AheadRecordCount(), batch);
  for (int32_t v = 991; v <= 1020; ++v) ASSERT_EQ(value(reader.GetNextRecord(record.data())), v);
  ASSERT_TRUE(reader.SetToRecNo(1030));
  EXPECT_EQ(Value(reader), 1030);
  for (int32_t v = 1031; v <= 8000; ++v) ASSERT_EQ(value(reader.GetNextRecord(record.data())), v);
  EXPECT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultEndOfTable);
  for (int32_t v = 8000; v >= 7000; --v) ASSERT_EQ(value(reader.GetPriorRecord(record.data())), v);
}

// A walk's record kept in its batch is read straight from there (no cache
// group made for it, so the cache does not change at each step); editing
// the record the walk stands on writes that record, and the walk goes on
// right.
TEST_F(CursorNavigation, AWalkReadsItsBatchWithoutAGroupPerRecordAndEditsWhereItStands) {
  CreateItems();
  TDataCursor& writer = Open();
  const std::vector<int32_t> values = AppendShuffled(writer, 8000, 13);
  writer.CloseCursor();
  std::vector<int32_t> codeOf = CodesByValue(values);
  TDataCursor& reader = Open();
  reader.SetIndexName("ByValue");
  const TDataFile& data = reader.Table()->DataFile();
  std::vector<uint8_t> record(static_cast<size_t>(reader.RecordSize()));
  const auto field = [&](int number) {
    bool isNull = true;
    int32_t v = 0;
    reader.GetFieldData(number, record.data(), isNull, &v);
    return v;
  };
  const auto walkOn = [&](int32_t from, int32_t to) {
    int32_t stampKept = 0;
    for (int32_t v = from; v <= to; ++v) {
      const uint64_t stamp = data.ChangeStamp();
      EXPECT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultOk);
      if (data.ChangeStamp() == stamp) ++stampKept;
      EXPECT_EQ(field(2), v);
      EXPECT_EQ(field(1), codeOf[static_cast<size_t>(v)]) << v;
    }
    return stampKept;
  };
  reader.SetToBegin();
  walkOn(1, 1000);
  ASSERT_GT(data.AheadRecordCount(), 40u);
  // Each step made a group before: the stamp moved at every one.
  EXPECT_GT(walkOn(1001, 1100), 80);
  int32_t shown = 1100;
  for (int32_t edited : {1101, 2500, 6000}) {
    walkOn(shown + 1, edited - 1);
    shown = edited;
    ASSERT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultOk);
    ASSERT_EQ(reader.GetCurRecord(record.data(), true), 0);
    const int32_t code = codeOf[static_cast<size_t>(edited)] + 100000;
    reader.SetFieldData(1, record.data(), false, false, &code);
    reader.ModifyRecord(record.data());
    codeOf[static_cast<size_t>(edited)] = code;
  }
  walkOn(6001, 8000);
  EXPECT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultEndOfTable);
  // A fresh walk finds the edits stored.
  reader.SetToBegin();
  walkOn(1, 8000);
}

// A walk that edits each record it stands on keeps its batch read ahead: an
// edit takes only that record out of it. Records edited ahead of the walk
// (their groups leave the small cache, flushed or spilled) and behind it are
// shown as they are now, never as the batch's older image, stepping either
// way, in a transaction and in autocommit.
TEST_F(CursorNavigation, AWalkThatEditsEachRecordKeepsItsBatchAndShowsEveryEdit) {
  CreateItems();
  TDataCursor& writer = Open();
  const std::vector<int32_t> values = AppendShuffled(writer, 8000, 17);
  writer.CloseCursor();
  std::vector<int32_t> codeOf = CodesByValue(values);
  TDataCursor& reader = Open();
  reader.SetIndexName("ByValue");
  TDataCursor& editor = Open();
  const TDataFile& data = reader.Table()->DataFile();
  std::vector<uint8_t> record(static_cast<size_t>(reader.RecordSize()));
  std::vector<uint8_t> edited(static_cast<size_t>(editor.RecordSize()));
  const auto field = [](TDataCursor& cursor, const uint8_t* bytes, int number) {
    bool isNull = true;
    int32_t v = 0;
    cursor.GetFieldData(number, bytes, isNull, &v);
    return v;
  };
  const auto check = [&](int32_t result, int32_t value) {
    ASSERT_EQ(result, TDataCursor::kResultOk) << value;
    ASSERT_EQ(field(reader, record.data(), 2), value);
    ASSERT_EQ(field(reader, record.data(), 1), codeOf[static_cast<size_t>(value)]) << value;
  };
  const auto nextCode = [&](int32_t value) {
    return (codeOf[static_cast<size_t>(value)] % 100000) + 100000 * (codeOf[static_cast<size_t>(value)] / 100000 + 1);
  };
  // The record of that value, found by its code through another cursor.
  const auto editAway = [&](int32_t value) {
    editor.SetIndexNumber(0);
    editor.ClearRecord(edited.data());
    editor.SetFieldData(1, edited.data(), false, false, &codeOf[static_cast<size_t>(value)]);
    std::vector<uint8_t> key(kMaxKeyLength, 0);
    editor.BuildKey(edited.data(), key.data());
    ASSERT_TRUE(editor.SearchKey(key.data(), false, false)) << value;
    ASSERT_EQ(editor.GetCurRecord(edited.data(), false), TDataCursor::kResultOk);
    ASSERT_EQ(editor.GetCurRecord(edited.data(), true), TDataCursor::kResultOk);
    const int32_t code = nextCode(value);
    editor.SetFieldData(1, edited.data(), false, false, &code);
    editor.ModifyRecord(edited.data());
    codeOf[static_cast<size_t>(value)] = code;
  };
  const auto editHere = [&](int32_t value) {
    ASSERT_EQ(reader.GetCurRecord(record.data(), true), TDataCursor::kResultOk);
    const int32_t code = nextCode(value);
    reader.SetFieldData(1, record.data(), false, false, &code);
    reader.ModifyRecord(record.data(), {.Reposition = false});
    codeOf[static_cast<size_t>(value)] = code;
  };
  for (const bool transaction : {true, false}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "autocommit");
    reader.SetToBegin();
    // Far enough for the walk to read deep ahead.
    for (int32_t v = 1; v <= 1000; ++v) check(reader.GetNextRecord(record.data()), v);
    ASSERT_GT(data.AheadRecordCount(), 40u);
    if (transaction) directory_->StartTransaction(true, {});
    // An edit per step made a batch per step before.
    const uint64_t batches = data.AheadBatchCount();
    for (int32_t v = 1001; v <= 1500; ++v) {
      check(reader.GetNextRecord(record.data()), v);
      editHere(v);
    }
    EXPECT_LE(data.AheadBatchCount() - batches, 1u);
    for (int32_t v = 1501; v <= 3000; ++v) {
      check(reader.GetNextRecord(record.data()), v);
      editHere(v);
      if (v % 100 == 0) {
        editAway(v + 40);
        editAway(v - 300);
      }
      if (v % 500 == 0) {
        // Back over edits (of the walk's and from ahead), then on again.
        for (int32_t back = v - 1; back >= v - 80; --back) check(reader.GetPriorRecord(record.data()), back);
        for (int32_t on = v - 79; on <= v; ++on) check(reader.GetNextRecord(record.data()), on);
      }
    }
    for (int32_t v = 3001; v <= 8000; ++v) check(reader.GetNextRecord(record.data()), v);
    if (transaction) directory_->Commit({.LocalOnly = true});
  }
  // A fresh walk finds every edit stored.
  reader.SetToBegin();
  for (int32_t v = 1; v <= 8000; ++v) check(reader.GetNextRecord(record.data()), v);
}

// In a transaction whose changed groups fill the record cache, a walk's
// batch read ahead makes its room by spilling them, and shows every change.
TEST_F(CursorNavigation, AWalkAfterManyChangesInATransactionStillReadsAhead) {
  CreateItems();
  TDataCursor& writer = Open();
  const std::vector<int32_t> values = AppendShuffled(writer, 8000, 19);
  directory_->StartTransaction(true, {});
  std::vector<uint8_t> record(static_cast<size_t>(writer.RecordSize()));
  writer.SetIndexName("ByValue");
  writer.SetToBegin();
  // A record in four: every group changed, many times what the cache holds.
  while (writer.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    bool isNull = true;
    int32_t code = 0, value = 0;
    writer.GetFieldData(2, record.data(), isNull, &value);
    if (value % 4 != 0) continue;
    ASSERT_EQ(writer.GetCurRecord(record.data(), true), TDataCursor::kResultOk);
    writer.GetFieldData(1, record.data(), isNull, &code);
    code += 100000;
    writer.SetFieldData(1, record.data(), false, false, &code);
    writer.ModifyRecord(record.data(), {.Reposition = false});
  }
  TDataCursor& reader = Open();
  reader.SetIndexName("ByValue");
  const TDataFile& data = reader.Table()->DataFile();
  ASSERT_GT(data.SpilledGroupCount(), 0);
  const uint64_t batches = data.AheadBatchCount();
  reader.SetToBegin();
  for (int32_t v = 1; v <= 8000; ++v) {
    ASSERT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultOk);
    bool isNull = true;
    int32_t value = 0, code = 0;
    reader.GetFieldData(2, record.data(), isNull, &value);
    reader.GetFieldData(1, record.data(), isNull, &code);
    ASSERT_EQ(value, v);
    ASSERT_EQ(code > 100000, v % 4 == 0) << v;
    ASSERT_EQ(values[static_cast<size_t>(code % 100000 - 1)], v);
  }
  EXPECT_GT(data.AheadBatchCount(), batches);
  directory_->Commit({.LocalOnly = true});
}

// A walk that has just taken its place reads ahead within its leaf only;
// one that goes on from leaf to leaf reads further ahead each time.
TEST_F(CursorNavigation, ReadAheadDeepensAsTheWalkGoesOn) {
  CreateItems();
  TDataCursor& writer = Open();
  AppendShuffled(writer, 8000, 7);
  writer.CloseCursor();
  TDataCursor& reader = Open();
  reader.SetIndexName("ByValue");
  std::vector<uint8_t> record(static_cast<size_t>(reader.RecordSize()));
  std::vector<uint32_t> numbers(8000);
  const auto ahead = [&] { return reader.UnitsScatteredAhead(kForward, 8000, numbers.data()); };
  reader.SetToBegin();
  ASSERT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultOk);
  const int32_t first = ahead();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 1000);
  for (int32_t v = 2; v <= 2000; ++v) ASSERT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultOk);
  EXPECT_EQ(ahead(), 6000);
  // A new place starts shallow again.
  ASSERT_TRUE(reader.SetToRecNo(10));
  EXPECT_LT(ahead(), 1000);
}

// A table opened for its first row in an index order reads that row's
// group alone (the records of the walk's first leaf lie all over the file,
// a read each); once the walk steps it reads its records ahead. Both ways,
// each in a session of its own (its caches empty).
TEST_F(CursorNavigation, AFirstRowIsReadAloneAndTheWalksStepsReadAhead) {
  CreateItems();
  TDataCursor& writer = Open();
  const std::vector<int32_t> values = AppendShuffled(writer, 8000, 19);
  writer.CloseCursor();
  const std::vector<int32_t> codeOf = CodesByValue(values);
  int reads = 0;
  os::DiskCalls calls = os::SystemDiskCalls();
  const os::DiskCalls& real = os::SystemDiskCalls();
  calls.pread = [&](int fd, void* buffer, size_t count, off_t offset) -> ssize_t {
    ++reads;
    return real.pread(fd, buffer, count, offset);
  };
  const struct {
    bool forward;
    int32_t first, second;
  } cases[] = {{true, 1, 2}, {false, 8000, 7999}};
  for (const auto& c : cases) {
    TDataSession session(&engine_);
    TDataCursor reader(*session.OpenDataDirectory("Primera", folder_));
    reader.SetTableName("Items");
    reader.OpenCursor();
    reader.SetIndexName("ByValue");
    const TDataFile& data = reader.Table()->DataFile();
    std::vector<uint8_t> record(static_cast<size_t>(reader.RecordSize()));
    const auto step = [&] {
      return c.forward ? reader.GetNextRecord(record.data()) : reader.GetPriorRecord(record.data());
    };
    const auto field = [&](int number) {
      bool isNull = true;
      int32_t v = 0;
      reader.GetFieldData(number, record.data(), isNull, &v);
      return v;
    };
    if (c.forward)
      reader.SetToBegin();
    else
      reader.SetToEnd();
    {
      os::ScopedDiskCalls hooked(calls);
      reads = 0;
      ASSERT_EQ(step(), TDataCursor::kResultOk);
    }
    // The header and the group (the leaf was read by the search).
    EXPECT_LE(reads, 4) << c.forward;
    EXPECT_EQ(data.AheadRecordCount(), 0u);
    EXPECT_EQ(field(2), c.first);
    EXPECT_EQ(field(1), codeOf[static_cast<size_t>(c.first)]);
    ASSERT_EQ(step(), TDataCursor::kResultOk);
    EXPECT_GT(data.AheadRecordCount(), 1u) << c.forward;
    EXPECT_EQ(field(2), c.second);
    EXPECT_EQ(field(1), codeOf[static_cast<size_t>(c.second)]);
    reader.CloseCursor();
  }
}

// Over a table many times the cache the walk's records ahead are read in
// file order and kept aside; this session's change takes only its record
// out of them, another's (found with strict detection) drops them, and the
// walk shows the table as it is.
TEST_F(CursorNavigation, RecordsReadAheadGiveWayToChanges) {
  CreateItems();
  TDataCursor& writer = Open();
  std::vector<int32_t> values(6000);
  std::iota(values.begin(), values.end(), 1);
  std::shuffle(values.begin(), values.end(), std::mt19937(5));
  std::vector<int32_t> slotOf(values.size() + 1);
  for (size_t i = 0; i < values.size(); ++i)
    slotOf[static_cast<size_t>(values[i])] = Append(writer, static_cast<int32_t>(i + 1), values[i]);
  TDataSession other(&engine_);
  TDataCursor otherWriter(*other.OpenDataDirectory("Otra", folder_));
  otherWriter.SetTableName("Items");
  otherWriter.OpenCursor();
  session_->SetStrictChangeDetection(true);
  other.SetStrictChangeDetection(true);

  TDataCursor& reader = Open();
  reader.SetIndexName("ByValue");
  TDataFile& data = reader.Table()->DataFile();
  std::vector<uint8_t> record(static_cast<size_t>(reader.RecordSize()));
  const auto next = [&] {
    EXPECT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultOk);
    bool isNull = true;
    int32_t value = 0;
    reader.GetFieldData(2, record.data(), isNull, &value);
    return value;
  };
  reader.SetToBegin();
  std::vector<int32_t> seen;
  // Each stretch goes far enough for the walk to read deep ahead.
  for (int32_t i = 0; i < 1000; ++i) seen.push_back(next());
  EXPECT_GT(data.AheadRecordCount(), 100u);

  Delete(writer, slotOf[1100]);
  EXPECT_GT(data.AheadRecordCount(), 100u);
  for (int32_t i = 0; i < 1000; ++i) seen.push_back(next());
  EXPECT_GT(data.AheadRecordCount(), 100u);
  otherWriter.SyncBeforeRead();
  otherWriter.ReadUnlockTable();
  Delete(otherWriter, slotOf[2400]);
  while (reader.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    bool isNull = true;
    int32_t value = 0;
    reader.GetFieldData(2, record.data(), isNull, &value);
    seen.push_back(value);
  }
  std::vector<int32_t> expected;
  for (int32_t v = 1; v <= 6000; ++v)
    if (v != 1100 && v != 2400) expected.push_back(v);
  EXPECT_EQ(seen, expected);
  otherWriter.CloseCursor();
}

TEST_F(CursorNavigation, ChangesOfAnotherSessionAreFoundOnTheNextRead) {
  CreateItems();
  TDataSession other(&engine_);
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Otra", folder_);
  TDataCursor writer(*otherDirectory);
  writer.SetTableName("Items");
  writer.OpenCursor();

  session_->SetStrictChangeDetection(true);
  TDataCursor& reader = Open();
  ASSERT_NE(reader.Table(), writer.Table());
  // The helpers write the cache directly: the other session's writes take
  // the write lock here, as a writer does (the reader keeps its read lock
  // between its reads until it goes idle).
  auto write = [&](const std::function<void()>& body) {
    writer.Table()->WriteLock();
    body();
    writer.Table()->WriteUnlock();
  };
  write([&] {
    for (int32_t v = 1; v <= 400; ++v) Append(writer, v, v);
  });
  reader.SetIndexName("ByValue");
  reader.SetToBegin();
  EXPECT_EQ(reader.GetRecordCount(), 400);
  ASSERT_TRUE(reader.SetToRecNo(200));
  EXPECT_EQ(Value(reader), 200);

  // The other session removes the records around the reader's, emptying
  // the leaf it stands on.
  write([&] {
    for (int32_t n = 100; n <= 260; ++n) {
      if (n != 200) Delete(writer, n);
    }
  });
  reader.SyncBeforeRead();
  reader.ReadUnlockTable();
  EXPECT_EQ(reader.GetRecordCount(), 240);
  EXPECT_EQ(Value(reader), 200);
  EXPECT_EQ(reader.GetRecordNumber(), 100);
  reader.SyncBeforeRead();
  reader.MoveBy(1);
  reader.ReadCurrentRecord(kForward);
  reader.ReadUnlockTable();
  EXPECT_EQ(Value(reader), 261);
  EXPECT_EQ(reader.GetRecordNumber(), 101);

  // Refresh finds a change without a read of its own.
  write([&] { Append(writer, 500, 500); });
  reader.Refresh();
  EXPECT_EQ(reader.GetRecordCount(), 241);

  // Without strict detection a page missing from the cache tells of the
  // change: the walk starts over on the new pages, the next read resyncs.
  session_->SetStrictChangeDetection(false);
  write([&] {
    for (int32_t v = 600; v < 700; ++v) Append(writer, v, v);
  });
  reader.DiscardBuffers({});
  EXPECT_TRUE(reader.SetToRecNo(300));
  EXPECT_EQ(Value(reader), 600 + 300 - 242);
  reader.SetToEnd();
  EXPECT_EQ(reader.GetRecordCount(), 341);
  EXPECT_EQ(Value(reader), 699);
  writer.CloseCursor();
}

// Many leaves (wide keys, duplicate values) against a sorted model: walks in
// both directions, record numbers and nearest searches within random ranges,
// before and after deleting a third of the records.
TEST_F(CursorNavigation, RangesOverManyLeavesMatchASortedModel) {
  TDataCursor& creator = NewCursor("Wide");
  creator.Modes().Exclusive = true;
  TIndexDefinitions indexes{};
  indexes[1].Name = "ByValue";
  indexes[1].FieldNumbers[0] = 2;
  indexes[1].FieldNumbers[1] = 3;
  creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                      {Field(1, "Code", dtInteger), Field(2, "Value", dtInteger), Field(3, "Pad", dtString, 250)}, 1,
                      indexes);
  TDataCursor& cursor = Open("Wide");
  std::mt19937 random(3);
  std::vector<std::pair<int32_t, int32_t>> model;  // (value, code) in index order
  std::vector<int32_t> slotOf(1, 0);
  const std::string pad(240, 'x');
  for (int32_t code = 1; code <= 1200; ++code) {
    const int32_t value = static_cast<int32_t>(random() % 400);
    slotOf.push_back(Append(cursor, code, value, pad.c_str()));
    model.emplace_back(value, code);
  }
  std::sort(model.begin(), model.end());  // codes ascend with RecordIDs

  cursor.SetIndexName("ByValue");
  auto code = [&] {
    bool isNull = true;
    int32_t c = 0;
    cursor.GetFieldData(1, cursor.GetCurrentRecordBuffer(), isNull, &c);
    return c;
  };
  auto check = [&](int32_t low, int32_t high) {
    SCOPED_TRACE(std::to_string(low) + ".." + std::to_string(high));
    cursor.SetRange({.KeysGiven = true, .Start = ValueKey(cursor, low).data(), .End = ValueKey(cursor, high, true).data()});
    std::vector<int32_t> expected;
    for (const auto& [value, c] : model) {
      if (value >= low && value <= high) expected.push_back(c);
    }
    ASSERT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
    std::vector<int32_t> forward;
    cursor.SetToBegin();
    while (!expected.empty()) {
      cursor.MoveBy(forward.empty() ? 0 : 1);
      if (cursor.Eof()) break;
      cursor.ReadCurrentRecord(kForward);
      forward.push_back(code());
      if (forward.size() > expected.size()) break;
    }
    EXPECT_EQ(forward, expected);
    std::vector<int32_t> backward;
    cursor.SetToEnd();
    while (!expected.empty()) {
      cursor.MoveBy(backward.empty() ? 0 : -1);
      if (cursor.Bof() && !backward.empty()) break;
      cursor.ReadCurrentRecord(kBackward);
      backward.push_back(code());
      if (backward.size() > expected.size()) break;
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    for (size_t k = 1; k <= expected.size(); k += 1 + expected.size() / 7) {
      EXPECT_TRUE(cursor.SetToRecNo(static_cast<int32_t>(k)));
      EXPECT_EQ(code(), expected[k - 1]) << k;
    }
    for (int32_t probe : {low - 1, (low + high) / 2, high + 1}) {
      cursor.SearchKey(ValueKey(cursor, probe).data(), true, false);
      cursor.ReadCurrentRecord(kNoDirection);
      if (expected.empty()) {
        EXPECT_TRUE(cursor.Bof() && cursor.Eof());
        continue;
      }
      // The first entry of the probe's value or above, else the last.
      int32_t want = expected.back();
      for (const auto& [value, c] : model) {
        if (value >= std::max(probe, low) && value <= high) {
          want = c;
          break;
        }
      }
      EXPECT_EQ(code(), want) << probe;
    }
  };
  auto checkAll = [&] {
    check(0, 399);
    check(-5, 1000);
    check(57, 57);
    check(123, 130);
    check(200, 199);
    check(399, 399);
    for (int i = 0; i < 6; ++i) {
      const int32_t a = static_cast<int32_t>(random() % 400);
      check(a, a + static_cast<int32_t>(random() % 120));
    }
  };
  checkAll();
  for (int32_t c = 1; c <= 1200; ++c) {
    if (random() % 3 == 0) {
      Delete(cursor, slotOf[c]);
      model.erase(std::find_if(model.begin(), model.end(), [&](const auto& entry) { return entry.second == c; }));
    }
  }
  checkAll();
  EXPECT_TRUE(cursor.ActiveTree().VerifyTree(static_cast<int32_t>(cursor.GetPhysicalRecordCount())));
}

// Without a range or filter, steps inside a leaf copy and steps across
// leaves give the same entries, record numbers, physical numbers and
// bookmarks as the sorted model, both ways; a key added or removed next to
// the cursor (the leaf copy no longer current) is met by the next step.
TEST_F(CursorNavigation, WalksWithoutARangeMatchASortedModel) {
  TDataCursor& creator = NewCursor("Wide");
  creator.Modes().Exclusive = true;
  TIndexDefinitions indexes{};
  indexes[1].Name = "ByValue";
  indexes[1].FieldNumbers[0] = 2;
  indexes[1].FieldNumbers[1] = 3;
  creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                      {Field(1, "Code", dtInteger), Field(2, "Value", dtInteger), Field(3, "Pad", dtString, 250)}, 1,
                      indexes);
  // Exclusive: nothing but the leaf copy's stamp tells the walk of its own
  // writes.
  TDataCursor& cursor = NewCursor("Wide");
  cursor.Modes().Exclusive = true;
  cursor.OpenCursor();
  std::mt19937 random(5);
  std::vector<std::pair<int32_t, int32_t>> model;  // (value, code) in index order
  std::vector<int32_t> slotOf(1, 0);
  const std::string pad(240, 'x');
  for (int32_t code = 1; code <= 600; ++code) {
    const int32_t value = static_cast<int32_t>(random() % 200) * 2;
    slotOf.push_back(Append(cursor, code, value, pad.c_str()));
    model.emplace_back(value, code);
  }
  std::sort(model.begin(), model.end());
  cursor.SetIndexName("ByValue");
  auto code = [&] {
    bool isNull = true;
    int32_t c = 0;
    cursor.GetFieldData(1, cursor.GetCurrentRecordBuffer(), isNull, &c);
    return c;
  };
  std::vector<std::vector<uint8_t>> bookmarks;
  auto walk = [&](bool forward) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    const auto count = static_cast<int32_t>(model.size());
    ASSERT_EQ(cursor.GetRecordCount(), count);
    bookmarks.assign(model.size(), std::vector<uint8_t>(static_cast<size_t>(cursor.GetBookmarkSize())));
    forward ? cursor.SetToBegin() : cursor.SetToEnd();
    for (int32_t i = 0; i < count; ++i) {
      const int32_t at = forward ? i : count - 1 - i;
      ASSERT_EQ(forward ? cursor.GetNextRecord(nullptr) : cursor.GetPriorRecord(nullptr), TDataCursor::kResultOk) << at;
      ASSERT_EQ(code(), model[static_cast<size_t>(at)].second) << at;
      ASSERT_EQ(cursor.GetRecordNumber(), at + 1);
      ASSERT_EQ(cursor.GetPhysicalRecordNumber(), slotOf[static_cast<size_t>(code())]);
      cursor.GetBookmark(bookmarks[static_cast<size_t>(at)].data());
    }
    EXPECT_NE(forward ? cursor.GetNextRecord(nullptr) : cursor.GetPriorRecord(nullptr), TDataCursor::kResultOk);
    for (size_t k = 0; k < model.size(); k += 37) {
      ASSERT_TRUE(cursor.SetToBookmark(bookmarks[k].data(), false, false));
      cursor.ReadCurrentRecord(kNoDirection);
      EXPECT_EQ(code(), model[k].second) << k;
      EXPECT_EQ(cursor.GetRecordNumber(), static_cast<int32_t>(k + 1));
    }
  };
  walk(true);
  walk(false);

  // Mid-leaf: a key added right after the cursor's entry (an odd value
  // after the last of its even one), then the entry after that one
  // removed, each before the next step.
  int32_t kAt = 295;
  while (model[static_cast<size_t>(kAt)].first == model[static_cast<size_t>(kAt - 1)].first) ++kAt;
  ASSERT_TRUE(cursor.SetToRecNo(kAt));
  const auto [value, before] = model[static_cast<size_t>(kAt - 1)];
  const int32_t added = static_cast<int32_t>(model.size()) + 1;
  slotOf.push_back(Append(cursor, added, value + 1, pad.c_str()));
  model.insert(model.begin() + kAt, {value + 1, added});
  ASSERT_EQ(cursor.GetNextRecord(nullptr), TDataCursor::kResultOk);
  EXPECT_EQ(code(), added);
  EXPECT_EQ(cursor.GetRecordNumber(), kAt + 1);
  const int32_t removed = model[kAt + 1].second;
  Delete(cursor, slotOf[static_cast<size_t>(removed)]);
  model.erase(model.begin() + kAt + 1);
  ASSERT_EQ(cursor.GetNextRecord(nullptr), TDataCursor::kResultOk);
  EXPECT_EQ(code(), model[kAt + 1].second);
  EXPECT_EQ(cursor.GetRecordNumber(), kAt + 2);
  ASSERT_EQ(cursor.GetPriorRecord(nullptr), TDataCursor::kResultOk);
  ASSERT_EQ(cursor.GetPriorRecord(nullptr), TDataCursor::kResultOk);
  EXPECT_EQ(code(), before);
  walk(true);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// After a search the current record is the one found, also when another
// session changes the table before the next read (the resync repositions by
// the found record, not by the one read before the search).
TEST_F(CursorNavigation, GetCurRecordAfterASearchReadsTheRecordFound) {
  CreateItems();
  TDataSession other(&engine_);
  TDataDirectory* otherDirectory = other.OpenDataDirectory("Otra", folder_);
  TDataCursor writer(*otherDirectory);
  writer.SetTableName("Items");
  writer.OpenCursor();
  for (int32_t v = 1; v <= 5; ++v) Append(writer, v, v * 10);

  TDataCursor& reader = Open();
  reader.SetIndexNumber(0);
  std::vector<uint8_t> record = reader.NewRecord();
  ASSERT_EQ(reader.GetNextRecord(record.data()), TDataCursor::kResultOk);
  std::vector<uint8_t> key(kMaxKeyLength, 0);
  reader.ClearRecord(record.data());
  const int32_t code = 4;
  reader.SetFieldData(1, record.data(), false, false, &code);
  reader.BuildKey(record.data(), key.data());
  ASSERT_TRUE(reader.SearchKey(key.data(), false, false));

  Append(writer, 9, 90);
  ASSERT_EQ(reader.GetCurRecord(record.data(), false), TDataCursor::kResultOk);
  int32_t found = 0;
  bool isNull = true;
  reader.GetFieldData(1, record.data(), isNull, &found);
  EXPECT_EQ(found, 4);
  writer.CloseCursor();
}

// A cursor that met a broken index (8965) is not left in a state of its own:
// its next walk from either end does what a new cursor's does (a record or
// the error again), never an empty table or range without an error.
TEST_F(CursorNavigation, AWalkAfterABrokenIndexErrorIsAFreshWalk) {
  struct Case {
    const char* Name;
    std::function<void(std::vector<TPage*>&)> Break;
  };
  const std::vector<Case> cases = {
      {"the last leaf loses its keys", [](std::vector<TPage*>& leaves) { leaves.back()->SetKeyCount(0); }},
      {"the last leaf links on to the first",
       [](std::vector<TPage*>& leaves) { leaves.back()->SetNextPage(leaves.front()->Number); }},
  };
  // Codes low..high of the primary index (0: no range; high 0: open end),
  // with or without a filter that every record passes.
  struct Range {
    int32_t Low;
    int32_t High;
    bool Filtered;
  };
  const std::vector<Range> ranges = {{0, 0, false}, {150, 0, false}, {1, 120, false},
                                     {300, 400, false}, {150, 0, true}, {300, 400, true}};
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].Name);
    const std::string name = "B" + std::to_string(c);
    CreateItems(name, 1024);
    {
      TDataCursor& writer = Open(name);
      std::vector<uint8_t> record = writer.NewRecord();
      for (int32_t code = 1; code <= 400; ++code) {
        writer.InitRecord(record.data());
        writer.SetFieldData(1, record.data(), false, false, &code);
        writer.SetFieldData(2, record.data(), false, false, &code);
        writer.AppendRecord(record.data(), {.Reposition = false});
      }
      TDataTable& table = *writer.Table();
      std::vector<TPinnedBuffer<TPage>> pinned;
      std::vector<TPage*> leaves;
      testing::PinPrimaryLeaves(table, pinned, leaves);
      ASSERT_GE(leaves.size(), 3u);
      cases[c].Break(leaves);
      pinned.clear();
      table.FlushBuffers(TFlush::IndexChanged);
      cursors_.clear();
    }
    for (const Range& range : ranges) {
      SCOPED_TRACE(::testing::Message() << "range " << range.Low << ".." << range.High
                                        << (range.Filtered ? " filtered" : ""));
      // A cursor on the primary index with the range set (which may meet the
      // error itself).
      auto open = [&]() -> TDataCursor& {
        TDataCursor& cursor = Open(name);
        cursor.SetIndexNumber(0);
        if (range.Filtered) ErrorOf([&] { cursor.ActivateFilter(cursor.AddFilter({.Text = "Value > 0"})); });
        if (range.Low == 0) return cursor;
        std::vector<uint8_t> low = cursor.NewRecord();
        std::vector<uint8_t> high = cursor.NewRecord();
        cursor.SetFieldData(1, low.data(), false, false, &range.Low);
        cursor.SetFieldData(1, high.data(), false, false, &range.High);
        ErrorOf([&] {
          cursor.SetRange({.Start = low.data(),
                           .StartFieldCount = 1,
                           .End = range.High == 0 ? nullptr : high.data(),
                           .EndFieldCount = 1});
        });
        return cursor;
      };
      // Records met from one end (at most 1000), and the error that ended it.
      auto walk = [&](TDataCursor& cursor, bool forward, int& count) {
        count = 0;
        return ErrorOf([&] {
          std::vector<uint8_t> record = cursor.NewRecord();
          if (forward) cursor.SetToBegin();
          else cursor.SetToEnd();
          while (count < 1000 && (forward ? cursor.GetNextRecord(record.data())
                                          : cursor.GetPriorRecord(record.data())) == TDataCursor::kResultOk)
            ++count;
        });
      };
      for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        TDataCursor& fresh = open();
        int freshCount = 0;
        const uint16_t freshError = walk(fresh, forward, freshCount);
        EXPECT_TRUE(freshError != 0 || freshCount > 0);
        TDataCursor& hit = open();
        int count = 0;
        uint16_t error = 0;
        for (bool first : {true, false}) {
          error = walk(hit, first, count);
          if (error == KORVEX_INDEXCORRUPT) break;
        }
        if (error != KORVEX_INDEXCORRUPT) continue;
        error = walk(hit, forward, count);
        EXPECT_EQ(error, freshError);
        EXPECT_EQ(count, freshCount);
      }
      cursors_.clear();
    }
  }
}

// Emptying a table leaves the cursor before the first record of an empty
// table: no record number, no count, and the next read says end of table.
TEST_F(CursorNavigation, EmptyTableStandsBeforeTheFirstRecord) {
  CreateItems();
  TDataCursor& cursor = NewCursor("Items");
  cursor.Modes().Exclusive = true;
  cursor.OpenCursor();
  for (int32_t v = 1; v <= 3; ++v) Append(cursor, v, v);
  cursor.SetIndexNumber(0);
  cursor.SetToEnd();
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), TDataCursor::kResultOk);
  ASSERT_EQ(cursor.GetRecordNumber(), 3);

  cursor.EmptyTable();
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  EXPECT_EQ(cursor.GetRecordNumber(), 0);
  EXPECT_TRUE(cursor.Bof());
  EXPECT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultEndOfTable);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), TDataCursor::kResultNoCurrentRecord);
}

}  // namespace
}  // namespace korvex
