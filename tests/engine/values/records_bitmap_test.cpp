#include "engine/values/records_bitmap.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(TRecordsBitmap, ShrinkingDropsBitsAndGrowingAddsClearRecords) {
  TRecordsBitmap bitmap;
  EXPECT_EQ(bitmap.AllocatedBytes(), 0);
  ASSERT_TRUE(bitmap.SetSize(40));
  EXPECT_EQ(bitmap.BitCapacity(), 64);
  EXPECT_EQ(bitmap.WordCount(), 2);
  EXPECT_EQ(bitmap.Remainder(), 8);
  bitmap.SetBit(5);
  bitmap.SetBit(38);
  ASSERT_TRUE(bitmap.SetSize(20));
  EXPECT_EQ(bitmap.CountSet(), 1);
  EXPECT_TRUE(bitmap.IsSet(5));
  EXPECT_EQ(bitmap.AllocatedBytes(), 8) << "the array never shrinks";
  ASSERT_TRUE(bitmap.SetSize(40));
  EXPECT_FALSE(bitmap.IsSet(38));
  EXPECT_EQ(bitmap.CountSet(), 1);

  bitmap.SetBit(0);
  bitmap.SetBit(41);
  EXPECT_FALSE(bitmap.IsSet(41)) << "out of range is ignored";
  EXPECT_EQ(bitmap.CountSet(), 1);
  bitmap.ClearBit(5);
  EXPECT_EQ(bitmap.CountSet(), 0);

  ASSERT_TRUE(bitmap.SetSize(0));
  EXPECT_EQ(bitmap.AllocatedBytes(), 0);
  EXPECT_EQ(bitmap.Bits(), nullptr);
}

TEST(TRecordsBitmap, FindNextAndPrior) {
  TRecordsBitmap bitmap;
  bitmap.SetSize(10);
  for (int n : {3, 7, 9}) bitmap.SetBit(n);
  struct Case {
    bool next;
    int32_t from, k;
    bool found;
    int32_t result;
  };
  const Case cases[] = {
      {true, 0, 2, true, 7},   {true, 0, 1, true, 3},   {true, 3, 0, true, 7},   {true, 9, 1, false, 9},
      {true, 10, 1, false, 10}, {true, 0, 4, false, 0}, {false, 10, 3, true, 3}, {false, 10, 1, true, 9},
      {false, 1, 1, false, 1}, {false, 3, 1, false, 3}, {false, 11, 1, true, 9},
  };
  for (const Case& c : cases) {
    int32_t n = c.from;
    bool found = c.next ? bitmap.FindNext(n, c.k) : bitmap.FindPrior(n, c.k);
    EXPECT_EQ(found, c.found) << (c.next ? "next" : "prior") << " from " << c.from << " k " << c.k;
    EXPECT_EQ(n, c.result) << (c.next ? "next" : "prior") << " from " << c.from << " k " << c.k;
  }
}

TEST(TRecordsBitmap, SearchesCrossWholeWords) {
  TRecordsBitmap bitmap;
  bitmap.SetSize(200);
  for (int n = 33; n <= 64; ++n) bitmap.SetBit(n);  // one full word
  bitmap.SetBit(100);
  bitmap.SetBit(2);
  int32_t n = 1;
  ASSERT_TRUE(bitmap.FindNext(n, 1));
  EXPECT_EQ(n, 2);
  n = 2;
  ASSERT_TRUE(bitmap.FindNext(n, 32));
  EXPECT_EQ(n, 64);
  n = 2;
  ASSERT_TRUE(bitmap.FindNext(n, 33));
  EXPECT_EQ(n, 100);
  n = 40;
  ASSERT_TRUE(bitmap.FindNext(n, 24));
  EXPECT_EQ(n, 64);
  n = 200;
  ASSERT_TRUE(bitmap.FindPrior(n, 2));
  EXPECT_EQ(n, 64);
  n = 200;
  ASSERT_TRUE(bitmap.FindPrior(n, 33));
  EXPECT_EQ(n, 33);
  n = 200;
  ASSERT_TRUE(bitmap.FindPrior(n, 34));
  EXPECT_EQ(n, 2);
  n = 50;
  ASSERT_TRUE(bitmap.FindPrior(n, 17));
  EXPECT_EQ(n, 33);
}

TEST(TRecordsBitmap, WholeBitmapOperationsKeepBitsBeyondTheCountClear) {
  TRecordsBitmap bitmap;
  bitmap.SetSize(33);
  bitmap.SetAll();
  EXPECT_EQ(bitmap.CountSet(), 33);
  EXPECT_EQ(bitmap.Bits()[1], 1u);
  bitmap.Invert();
  EXPECT_EQ(bitmap.CountSet(), 0);
  bitmap.SetBit(1);
  bitmap.Invert();
  EXPECT_EQ(bitmap.CountSet(), 32);
  EXPECT_FALSE(bitmap.IsSet(1));

  TRecordsBitmap other;
  other.SetSize(33);
  other.SetBit(1);
  other.SetBit(2);
  other.SetBit(33);
  bitmap.AndBitmap(other);
  EXPECT_EQ(bitmap.CountSet(), 2);
  EXPECT_TRUE(bitmap.IsSet(2));
  EXPECT_TRUE(bitmap.IsSet(33));
  bitmap.OrBitmap(other);
  EXPECT_EQ(bitmap.CountSet(), 3);
  bitmap.ClearAll();
  EXPECT_EQ(bitmap.CountSet(), 0);

  TRecordsBitmap copy;
  copy.SetSize(500);
  copy.SetAll();
  copy.Assign(other);
  EXPECT_EQ(copy.RecordCount(), 33);
  EXPECT_EQ(copy.CountSet(), 3);
  EXPECT_TRUE(copy.IsSet(33));
  copy.SetSize(500);
  EXPECT_EQ(copy.CountSet(), 3) << "records above the copy were cleared";

  TRecordsBitmap exact;
  exact.SetSize(64);
  exact.SetAll();
  EXPECT_EQ(exact.CountSet(), 64);

  // Long bitmaps go eight words a step: a shorter one clears the words
  // beyond it, and the word after the last step is ANDed too.
  TRecordsBitmap wide;
  wide.SetSize(700);
  wide.SetAll();
  TRecordsBitmap narrow;
  narrow.SetSize(300);
  for (int32_t n = 1; n <= 300; n += 3) narrow.SetBit(n);
  wide.AndBitmap(narrow);
  EXPECT_EQ(wide.CountSet(), 100);
  EXPECT_TRUE(wide.IsSet(298));
  EXPECT_FALSE(wide.IsSet(299));
  EXPECT_FALSE(wide.IsSet(301));
}

}  // namespace
}  // namespace korvex
