/*
 * Tests which records of a table a cursor may show. TVisibleSet intersects the bitmap of live
 * slots with an optional range and any number of filter bitmaps, and can share the live bitmap
 * until the first change. For a single record the same decision is made from its status byte, its
 * key and the filter results. A small visible set can also carry a key list sorted by the index,
 * which is built from the bitmap and then searched, extended and reduced by key.
 */
#include "engine/cursor/visible_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/values/data_types.h"

namespace korvex {
namespace {

// A bitmap of `size` records with the given bits set.
struct Bits : TRecordsBitmap {
  // The size is set before the bits. Records count from 1, so the highest one allowed equals the
  // size.
  Bits(int32_t size, const std::vector<int32_t>& set) {
    SetSize(size);
    for (int32_t n : set) SetBit(n);
  }
};

std::vector<int32_t> SetBits(const TRecordsBitmap& bitmap) {
  std::vector<int32_t> bits;
  // FindNext moves n to the next set bit after it, so starting at 0 finds record 1 first, and
  // passing the last result back in continues the walk.
  int32_t n = 0;
  while (bitmap.FindNext(n)) bits.push_back(n);
  return bits;
}

// The key is one integer field at offset 25, matching the layout that Record builds.
// ComputeKeyLength runs after the field is added, because the tests size their key buffers from
// KeyLength.
TKeyDescriptor IntegerKeys() {
  TKeyDescriptor keys;
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.DataType = dtInteger;
  field.Size = field.PhysicalSize = 4;
  field.Offset = 25;
  keys.AddField(field, false);
  keys.Unique = true;
  keys.ComputeKeyLength();
  return keys;
}

// 30 bytes: the status in byte 0, a 1 in byte 25 where the field starts, and the value in bytes 26
// to 29. Moving the value means changing the offset in IntegerKeys too.
std::vector<uint8_t> Record(int32_t value, uint8_t status = 0) {
  std::vector<uint8_t> record(30, 0);
  record[0] = status;
  record[25] = 1;
  std::memcpy(&record[26], &value, 4);
  return record;
}

TEST(VisibleSet, DeletedSlotsAreNeverVisibleAndTheCountIsLiveRecords) {
  const Bits live(6, {1, 2, 4, 5, 6});  // slot 3 deleted
  TVisibleSet set;
  set.ComputeVisibleSet(live, nullptr, {});  // natural order, no filter
  EXPECT_EQ(SetBits(set.Bitmap()), (std::vector<int32_t>{1, 2, 4, 5, 6}));
  EXPECT_EQ(set.VisibleCount, 5);

  const Bits filter(6, {2, 3, 4});  // a filter bit on the deleted slot
  set.ComputeVisibleSet(live, nullptr, {&filter});
  EXPECT_EQ(SetBits(set.Bitmap()), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(set.VisibleCount, 2);

  const Bits range(6, {3, 4, 5});
  const Bits second(4, {4});  // sized before the table grew
  // Live and range leave 4 and 5, the first filter keeps only 4, and the second, which covers just
  // 4 records, has that bit set.
  set.ComputeVisibleSet(live, &range, {&filter, &second});
  EXPECT_EQ(SetBits(set.Bitmap()), (std::vector<int32_t>{4}));
  EXPECT_EQ(set.VisibleCount, 1);

  TRecordsBitmap empty;
  set.ComputeVisibleSet(empty, nullptr, {});
  EXPECT_EQ(set.VisibleCount, 0);
}

// The live slots alone are shared, not copied; the set's first change
// makes its own copy and leaves the shared one as it was.
TEST(VisibleSet, ASharedLiveSetIsCopiedAtTheFirstChange) {
  auto live = std::make_shared<Bits>(6, std::vector<int32_t>{1, 2, 4, 5, 6});
  TVisibleSet set;
  set.ComputeVisibleSet(*live, nullptr, {}, 5, live);
  EXPECT_TRUE(set.SharesBitmap());
  // Comparing addresses proves sharing; equal contents would also pass for a copy.
  EXPECT_EQ(&set.Bitmap(), live.get());
  EXPECT_EQ(set.VisibleCount, 5);
  set.OwnBitmap().ClearBit(2);
  EXPECT_FALSE(set.SharesBitmap());
  EXPECT_EQ(SetBits(set.Bitmap()), (std::vector<int32_t>{1, 4, 5, 6}));
  EXPECT_EQ(SetBits(*live), (std::vector<int32_t>{1, 2, 4, 5, 6}));

  const Bits filter(6, {2, 3, 4});
  set.ComputeVisibleSet(*live, nullptr, {}, 5, live);
  // A filter needs a result of its own, so the set must let go of the bitmap shared by the call
  // before; otherwise the filtering would change the live slots.
  set.ComputeVisibleSet(*live, nullptr, {&filter}, 5, live);  // not the live slots alone
  EXPECT_FALSE(set.SharesBitmap());
  EXPECT_EQ(SetBits(set.Bitmap()), (std::vector<int32_t>{2, 4}));
  set.ComputeVisibleSet(*live, nullptr, {}, 5, live);
  // Clearing also ends the sharing and leaves a bitmap of 0 records.
  set.ClearBitmap();
  EXPECT_FALSE(set.SharesBitmap());
  EXPECT_EQ(set.Bitmap().RecordCount(), 0);
}

TEST(VisibleSet, RecordVisibilityChecksStatusRangeAndFilters) {
  const TKeyDescriptor keys = IntegerKeys();
  std::vector<uint8_t> low(keys.KeyLength), high(keys.KeyLength);
  // The bounds are keys, not records, and both are inclusive: 20 and 40 pass, 19 and 41 do not.
  keys.BuildKey(Record(20).data(), low.data());
  keys.BuildKey(Record(40).data(), high.data());
  struct Case {
    int32_t value;
    uint8_t status;
    bool filter;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{{30, 0, true, true},
                                         {20, 0, true, true},
                                         {40, 0, true, true},
                                         {41, 0, true, false},
                                         {19, 0, true, false},
                                         {30, 1, true, false},
                                         {30, 3, true, true},  // written in bulk: live
                                         {30, 0, false, false}}) {
    const auto record = Record(c.value, c.status);
    EXPECT_EQ(TVisibleSet::IsRecordVisible(3, record.data(), 10, &keys, low.data(), high.data(), {c.filter}),
              c.expected)
        << c.value << " " << int(c.status);
  }
  // Natural order: every live slot, no deleted one.
  EXPECT_TRUE(TVisibleSet::IsRecordVisible(3, Record(1).data(), 10, nullptr, nullptr, nullptr, {}));
  EXPECT_FALSE(TVisibleSet::IsRecordVisible(3, Record(1, 1).data(), 10, nullptr, nullptr, nullptr, {}));
  // Record 11 lies beyond the 10 records given, so it is not visible although its status is live.
  EXPECT_FALSE(TVisibleSet::IsRecordVisible(11, Record(1).data(), 10, nullptr, nullptr, nullptr, {}));
}

TEST(VisibleSet, KeyListOnlyForSmallSetsSortedByTheIndex) {
  // With these figures 10 visible records are accepted and 11 refused. Either flag alone refuses
  // the list, and so does an empty set.
  EXPECT_TRUE(TVisibleSet::WantsKeyList(10, 1000, 1, false, false));
  EXPECT_FALSE(TVisibleSet::WantsKeyList(11, 1000, 1, false, false));
  EXPECT_FALSE(TVisibleSet::WantsKeyList(10, 1000, 1, true, false));
  EXPECT_FALSE(TVisibleSet::WantsKeyList(10, 1000, 1, false, true));
  EXPECT_FALSE(TVisibleSet::WantsKeyList(0, 1000, 1, false, false));

  const TKeyDescriptor keys = IntegerKeys();
  // Entry 0 is filler, because records count from 1.
  const std::vector<int32_t> values = {0, 50, 10, 40, 20, 30};  // record n holds values[n]
  TVisibleSet set;
  const Bits all(5, {1, 2, 3, 4, 5});
  set.ComputeVisibleSet(all, nullptr, {});
  set.BuildVisibleKeys(keys, 1, [&](int32_t n, uint8_t* key) {
    keys.BuildKey(Record(values[n]).data(), key);
    return true;
  });
  ASSERT_EQ(set.VisibleKeys.size(), 5u);
  std::vector<int32_t> order;
  for (const auto& entry : set.VisibleKeys) order.push_back(TVisibleSet::EntryRecord(entry, keys.KeyLength));
  // Sorted by value: record 2 holds 10, record 4 holds 20, record 5 holds 30, record 3 holds 40
  // and record 1 holds 50.
  EXPECT_EQ(order, (std::vector<int32_t>{2, 4, 5, 3, 1}));

  std::vector<uint8_t> key(keys.KeyLength);
  keys.BuildKey(Record(35).data(), key.data());
  int32_t index = -1;
  EXPECT_FALSE(set.FindVisibleKey(keys, key.data(), index));
  // A failed search still yields the place to insert: 35 belongs after 10, 20 and 30, hence index
  // 3, and InsertVisibleKey returns the same position.
  EXPECT_EQ(index, 3);
  EXPECT_EQ(set.InsertVisibleKey(keys, key.data(), 9), 3);
  EXPECT_TRUE(set.FindVisibleKey(keys, key.data(), index));
  EXPECT_EQ(index, 3);
  keys.BuildKey(Record(10).data(), key.data());
  EXPECT_GE(set.RemoveVisibleKey(keys, key.data()), 0);
  // The key is already gone, which -1 reports. One insertion and one removal bring the list back
  // to 5 entries.
  EXPECT_EQ(set.RemoveVisibleKey(keys, key.data()), -1);
  EXPECT_EQ(set.VisibleKeys.size(), 5u);
}

}  // namespace
}  // namespace korvex
