#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/values/record_layout.h"
#include "tests/engine/cursor/cursor_fixture.h"

namespace korvex {
namespace {

using testing::Field;

constexpr int kId = 1;
constexpr int kGroup = 2;
constexpr int kName = 3;
constexpr int kValue = 4;

// Table "People": Id (primary), Grp and Name (strings), Value; indexes
// "ByValue" (not unique), "ByGroupName" (Grp, Name), "ByNameCI"
// (case-insensitive).
class CursorRanges : public testing::CursorFolderTest {
 protected:
  void CreatePeople(uint32_t locale = 0) {
    TDataCursor& creator = NewCursor("People");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = kId;
    indexes[0].Unique = true;
    indexes[1].Name = "ByValue";
    indexes[1].FieldNumbers[0] = kValue;
    indexes[2].Name = "ByGroupName";
    indexes[2].FieldNumbers[0] = kGroup;
    indexes[2].FieldNumbers[1] = kName;
    indexes[3].Name = "ByNameCI";
    indexes[3].FieldNumbers[0] = kName;
    indexes[3].CaseInsensitive = true;
    indexes[4].Name = "ByNameDesc";
    indexes[4].FieldNumbers[0] = kName;
    indexes[4].Descending = true;
    indexes[4].FieldDescending[0] = 1;
    TNewTableOptions options;
    options.LocaleID = locale;
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(kId, "Id", dtInteger), Field(kGroup, "Grp", dtString, 4),
                         Field(kName, "Name", dtString, 12), Field(kValue, "Value", dtInteger)},
                        4, indexes);
  }

  TDataCursor& Open() {
    TDataCursor& cursor = NewCursor("People");
    cursor.OpenCursor();
    return cursor;
  }

  static void Add(TDataCursor& cursor, int32_t id, const std::string& group, const std::string& name,
                  int32_t value) {
    std::vector<uint8_t> record = Values(cursor, id, group, name, value);
    cursor.AppendRecord(record.data());
  }

  static std::vector<uint8_t> Values(TDataCursor& cursor, int32_t id, const std::string& group,
                                     const std::string& name, int32_t value) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetFieldData(kId, record.data(), false, false, &id);
    cursor.SetFieldData(kGroup, record.data(), false, false, group.c_str());
    cursor.SetFieldData(kName, record.data(), false, false, name.c_str());
    cursor.SetFieldData(kValue, record.data(), false, false, &value);
    return record;
  }

  static int32_t Id(TDataCursor& cursor) {
    bool isNull = true;
    int32_t id = 0;
    cursor.GetFieldData(kId, cursor.GetCurrentRecordBuffer(), isNull, &id);
    return id;
  }

  // The ids of the visible records in the active order.
  static std::vector<int32_t> Ids(TDataCursor& cursor) {
    std::vector<int32_t> ids;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(nullptr) == TDataCursor::kResultOk) ids.push_back(Id(cursor));
    return ids;
  }

  TDataCursor& Filled(uint32_t locale = 0) {
    CreatePeople(locale);
    TDataCursor& cursor = Open();
    Add(cursor, 1, "A", "Smith", 1);
    Add(cursor, 2, "B", "smythe", 2);
    Add(cursor, 3, "B", "Jones", 2);
    Add(cursor, 4, "B", "zzz", 2);
    Add(cursor, 5, "C", "Smart", 3);
    Add(cursor, 6, "C", "Adams", 5);
    return cursor;
  }
};

TEST_F(CursorRanges, RangesOverFullAndPartialKeys) {
  TDataCursor& cursor = Filled();
  cursor.SetIndexName("ByValue");
  // Value 2 on an index that is not unique: every duplicate.
  std::vector<uint8_t> two = Values(cursor, 0, "", "", 2);
  cursor.SetRange({.Start = two.data(), .StartFieldCount = 1, .End = two.data(), .EndFieldCount = 1});
  EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  // A start above the end: empty.
  std::vector<uint8_t> three = Values(cursor, 0, "", "", 3);
  cursor.SetRange({.Start = three.data(), .StartFieldCount = 1, .End = two.data(), .EndFieldCount = 1});
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  cursor.SetToBegin();
  EXPECT_TRUE(cursor.Bof() && cursor.Eof());
  // No end: up to the last key.
  cursor.SetRange({.Start = two.data(), .StartFieldCount = 1});
  EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{2, 3, 4, 5, 6}));
  // No start: from the first key.
  cursor.SetRange({.End = two.data(), .EndFieldCount = 1});
  EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{1, 2, 3, 4}));
  cursor.ResetRange();
  EXPECT_EQ(cursor.GetRecordCount(), 6);
  // The first of two key fields.
  cursor.SetIndexName("ByGroupName");
  std::vector<uint8_t> groupB = Values(cursor, 0, "B", "", 0);
  cursor.SetRange({.Start = groupB.data(), .StartFieldCount = 1, .End = groupB.data(), .EndFieldCount = 1});
  EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{3, 2, 4}));
  // Ranges need an index.
  cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
  EXPECT_EQ(ErrorOf([&] { cursor.SetRange({.Start = groupB.data(), .StartFieldCount = 1}); }),
            KORVEX_INVALIDINDEXNAME);
}

TEST_F(CursorRanges, PartialBoundsFollowTheTableCollation) {
  TDataCursor& cursor = Filled(0x0C0A);
  cursor.SetIndexName("ByGroupName");
  std::vector<uint8_t> groupB = Values(cursor, 0, "B", "", 0);
  cursor.SetRange({.Start = groupB.data(), .StartFieldCount = 1, .End = groupB.data(), .EndFieldCount = 1});
  EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{3, 2, 4}));
  TDataCursor::TFindOptions find;
  std::vector<uint8_t> probe = Values(cursor, 0, "B", "sm", 0);
  find.KeyOrRecord = probe.data();
  find.FieldCount = 1;
  find.PartialLength = 2;
  EXPECT_TRUE(cursor.Find(find));
  EXPECT_EQ(Id(cursor), 2);
  // On a descending index a prefix starts at its highest text: "Smzz" sorts
  // after "Sm" padded with byte 0xFF (a "y" to the collation).
  cursor.ResetRange();
  Add(cursor, 7, "D", "Smzz", 9);
  cursor.SetIndexName("ByNameDesc");
  probe = Values(cursor, 0, "", "Sm", 0);
  EXPECT_TRUE(cursor.Find({.KeyOrRecord = probe.data(), .PartialLength = 2}));
  EXPECT_EQ(Id(cursor), 7);
}

TEST_F(CursorRanges, FindExactPartialAndNearest) {
  TDataCursor& cursor = Filled();
  cursor.SetIndexName("ByGroupName");
  std::vector<uint8_t> probe = Values(cursor, 0, "C", "Sm", 0);
  TDataCursor::TFindOptions find{.KeyOrRecord = probe.data(), .PartialLength = 2, .FieldCount = 1};
  EXPECT_TRUE(cursor.Find(find));
  EXPECT_EQ(Id(cursor), 5);
  // A whole key.
  probe = Values(cursor, 0, "B", "Jones", 0);
  std::vector<uint8_t> out(cursor.RecordSize());
  EXPECT_TRUE(cursor.Find({.KeyOrRecord = probe.data(), .OutRecord = out.data()}));
  EXPECT_EQ(Id(cursor), 3);
  EXPECT_EQ(std::memcmp(out.data(), cursor.GetCurrentRecordBuffer(), out.size()), 0);
  // Missing: nearest lands on the next key; beyond the last on the last.
  probe = Values(cursor, 0, "B", "Lopez", 0);
  EXPECT_FALSE(cursor.Find({.KeyOrRecord = probe.data(), .Nearest = true}));
  EXPECT_EQ(Id(cursor), 2);
  probe = Values(cursor, 0, "Z", "", 0);
  EXPECT_FALSE(cursor.Find({.KeyOrRecord = probe.data(), .Nearest = true}));
  EXPECT_EQ(Id(cursor), 5);
  EXPECT_FALSE(cursor.Bof() || cursor.Eof());
  // Without a key: not found, nothing moves.
  EXPECT_FALSE(cursor.Find({}));
  EXPECT_EQ(Id(cursor), 5);
  // Nearest inside a range stops at the range's last record.
  std::vector<uint8_t> groupB = Values(cursor, 0, "B", "", 0);
  cursor.SetRange({.Start = groupB.data(), .StartFieldCount = 1, .End = groupB.data(), .EndFieldCount = 1});
  probe = Values(cursor, 0, "B", "zzzz", 0);
  EXPECT_FALSE(cursor.Find({.KeyOrRecord = probe.data(), .Nearest = true}));
  EXPECT_EQ(Id(cursor), 4);
  EXPECT_FALSE(cursor.Bof() || cursor.Eof());
}

TEST_F(CursorRanges, LocateThroughAnIndexOrATemporaryFilter) {
  TDataCursor& cursor = Filled();
  cursor.SetIndexName("ByValue");
  TDataCursor::TLocateOptions locate;
  locate.FieldCount = 1;
  locate.FieldNumbers[0] = kName;
  std::vector<uint8_t> values = Values(cursor, 0, "", "SMYTHE", 0);
  locate.Record = values.data();
  // Case-insensitive: served by "ByNameCI", and the cursor stays in its
  // own order on the record found.
  locate.CaseInsensitive = true;
  const int64_t reads = cursor.RecordReadCount();
  EXPECT_TRUE(cursor.Locate(locate));
  EXPECT_LT(cursor.RecordReadCount() - reads, 6);
  EXPECT_EQ(Id(cursor), 2);
  EXPECT_EQ(cursor.ActiveIndex(), 1);
  ASSERT_EQ(cursor.GetNextRecord(nullptr), TDataCursor::kResultOk);
  EXPECT_EQ(Id(cursor), 3);
  // Respecting case no index serves: a filter, dropped again.
  locate.CaseInsensitive = false;
  EXPECT_FALSE(cursor.Locate(locate));
  EXPECT_EQ(cursor.Filters().Count(), 0u);
  EXPECT_FALSE(cursor.FilterActive());
  EXPECT_EQ(Id(cursor), 3);
  values = Values(cursor, 0, "", "smythe", 0);
  locate.Record = values.data();
  EXPECT_TRUE(cursor.Locate(locate));
  EXPECT_EQ(Id(cursor), 2);
  EXPECT_EQ(cursor.Filters().Count(), 0u);
  // Two fields by prefix of the last: the group index, by filter when a
  // range of another index is active.
  locate.FieldCount = 2;
  locate.FieldNumbers[0] = kGroup;
  locate.FieldNumbers[1] = kName;
  locate.PartialLength = 2;
  values = Values(cursor, 0, "C", "Sm", 0);
  locate.Record = values.data();
  std::vector<uint8_t> out(cursor.RecordSize());
  locate.OutRecord = out.data();
  EXPECT_TRUE(cursor.Locate(locate));
  EXPECT_EQ(Id(cursor), 5);
  std::vector<uint8_t> five = Values(cursor, 0, "", "", 5);
  cursor.SetRange({.Start = five.data(), .StartFieldCount = 1, .End = five.data(), .EndFieldCount = 1});
  EXPECT_FALSE(cursor.Locate(locate));
  EXPECT_EQ(Id(cursor), 6);
  EXPECT_EQ(cursor.Filters().Count(), 0u);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
}

}  // namespace
}  // namespace korvex
