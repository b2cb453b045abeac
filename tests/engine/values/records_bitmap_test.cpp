/*
 * Exercises a bitmap that keeps one bit per record, numbered from 1 and packed into 32-bit words.
 * The tests cover resizing, searching forward and backward for the k-th set record, whole-bitmap
 * operations, and the span of words that the bitmap tracks as possibly holding set bits. Two rules
 * recur: bits beyond the record count stay clear, and a failed search leaves the caller's position
 * untouched. The last test replays random operations on two bitmaps and on plain models, comparing
 * after each step.
 */
#include "engine/values/records_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace korvex {
namespace {

TEST(TRecordsBitmap, ShrinkingDropsBitsAndGrowingAddsClearRecords) {
  TRecordsBitmap bitmap;
  EXPECT_EQ(bitmap.AllocatedBytes(), 0);
  ASSERT_TRUE(bitmap.SetSize(40));
  // Forty records need two 32-bit words, so the capacity is 64 bits and the last word holds 40 -
  // 32 = 8 records.
  EXPECT_EQ(bitmap.BitCapacity(), 64);
  EXPECT_EQ(bitmap.WordCount(), 2);
  EXPECT_EQ(bitmap.Remainder(), 8);
  bitmap.SetBit(5);
  bitmap.SetBit(38);
  // Record 38 falls outside the new count. Its bit has to be cleared now, because the array is
  // kept and growing back to 40 would otherwise bring it back to life.
  ASSERT_TRUE(bitmap.SetSize(20));
  EXPECT_EQ(bitmap.CountSet(), 1);
  EXPECT_TRUE(bitmap.IsSet(5));
  EXPECT_EQ(bitmap.AllocatedBytes(), 8) << "the array never shrinks";
  ASSERT_TRUE(bitmap.SetSize(40));
  EXPECT_FALSE(bitmap.IsSet(38));
  EXPECT_EQ(bitmap.CountSet(), 1);

  bitmap.SetBit(0);
  // Record 41 still fits the 64-bit capacity, so the range check has to use the record count and
  // not the allocated size.
  bitmap.SetBit(41);
  EXPECT_FALSE(bitmap.IsSet(41)) << "out of range is ignored";
  EXPECT_EQ(bitmap.CountSet(), 1);
  bitmap.ClearBit(5);
  EXPECT_EQ(bitmap.CountSet(), 0);

  // Size zero is the one case here that releases the array.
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
  // The search starts strictly beyond the given record and stops at the k-th set one: from 0 with
  // k 2 it passes 3 and lands on 7. A k of 0 acts as 1. On failure the position keeps its value,
  // and a start past the count is accepted when going back.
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
  // The 32 records of the full word are used up exactly, so the search must end on its last bit;
  // one more step on has to reach record 100, past a gap.
  ASSERT_TRUE(bitmap.FindNext(n, 32));
  EXPECT_EQ(n, 64);
  n = 2;
  ASSERT_TRUE(bitmap.FindNext(n, 33));
  EXPECT_EQ(n, 100);
  n = 40;
  // Starting inside the full word, records 41 to 64 make exactly 24.
  ASSERT_TRUE(bitmap.FindNext(n, 24));
  EXPECT_EQ(n, 64);
  n = 200;
  ASSERT_TRUE(bitmap.FindPrior(n, 2));
  EXPECT_EQ(n, 64);
  n = 200;
  // Record 100 counts as the first, then the word runs from 64 down to 33 as the second to the
  // thirty-third.
  ASSERT_TRUE(bitmap.FindPrior(n, 33));
  EXPECT_EQ(n, 33);
  n = 200;
  ASSERT_TRUE(bitmap.FindPrior(n, 34));
  EXPECT_EQ(n, 2);
  n = 50;
  ASSERT_TRUE(bitmap.FindPrior(n, 17));
  EXPECT_EQ(n, 33);
}

// A look k records ahead over a nearly full bitmap (a walk's prefetch):
// from every record, within a word, up to its end and across it, a clear
// record and the count's end in the way.
TEST(TRecordsBitmap, LooksAheadOverANearlyFullBitmap) {
  constexpr int32_t kCount = 100;
  TRecordsBitmap bitmap;
  ASSERT_TRUE(bitmap.SetSize(kCount));
  bitmap.SetAll();
  bitmap.ClearBit(50);
  for (int32_t k : {2, 8, 16, 31, 32}) {
    for (int32_t from = -1; from <= kCount; ++from) {
      int32_t expected = -1;
      // Counts record by record as the reference answer. From 49 with k 2, the cleared record 50
      // is skipped and 52 is expected; the test for n >= 1 discards the nonexistent record 0 when
      // starting at -1.
      for (int32_t n = from + 1, left = k; n <= kCount; ++n)
        if (n != 50 && n >= 1 && --left == 0) {
          expected = n;
          break;
        }
      int32_t n = from;
      ASSERT_EQ(bitmap.FindNext(n, k), expected > 0) << "from " << from << " k " << k;
      // From 99 with k 2 only record 100 remains, so the search fails and the position must still
      // read 99.
      EXPECT_EQ(n, expected > 0 ? expected : from) << "from " << from << " k " << k;
    }
  }
}

TEST(TRecordsBitmap, WholeBitmapOperationsKeepBitsBeyondTheCountClear) {
  TRecordsBitmap bitmap;
  bitmap.SetSize(33);
  bitmap.SetAll();
  EXPECT_EQ(bitmap.CountSet(), 33);
  // Record 33 is the lowest bit of the second word. The other 31 bits lie beyond the count and
  // must stay zero, or counting and inverting would pick them up.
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
  // The target starts larger and completely set, so growing it again after the copy shows whether
  // old bits survived above record 33.
  copy.SetSize(500);
  copy.SetAll();
  copy.Assign(other);
  EXPECT_EQ(copy.RecordCount(), 33);
  EXPECT_EQ(copy.CountSet(), 3);
  EXPECT_TRUE(copy.IsSet(33));
  copy.SetSize(500);
  EXPECT_EQ(copy.CountSet(), 3) << "records above the copy were cleared";

  // A copy of the same size over bits below, inside and above its span.
  TRecordsBitmap middle;
  middle.SetSize(500);
  middle.SetBit(200);
  middle.SetBit(230);
  TRecordsBitmap spread;
  spread.SetSize(500);
  // The source's records 200 and 230 lie in words 6 and 7. Record 210 shares word 6, while the
  // others lie in words below or above, so both overwriting and clearing are needed.
  for (int32_t n : {1, 100, 210, 400, 500}) spread.SetBit(n);
  spread.Assign(middle);
  EXPECT_EQ(spread.CountSet(), 2);
  for (int32_t n : {1, 100, 210, 400, 500}) EXPECT_FALSE(spread.IsSet(n)) << n;
  EXPECT_TRUE(spread.IsSet(200));
  EXPECT_TRUE(spread.IsSet(230));
  int32_t first = 0;
  ASSERT_TRUE(spread.FindNext(first));
  EXPECT_EQ(first, 200);

  // A copy into a new array: the words outside the source's span read
  // zero, whatever the memory held before.
  for (int round = 0; round < 2; ++round) {
    {
      // This bitmap is destroyed before the next one allocates, which makes it likely that the new
      // array reuses memory full of ones.
      TRecordsBitmap dirty;
      dirty.SetSize(500);
      dirty.SetAll();
    }
    TRecordsBitmap fresh;
    // The second round starts with an array too small for 500 records, so the copy has to replace
    // it.
    if (round == 1) fresh.SetSize(40);
    fresh.Assign(middle);
    EXPECT_EQ(fresh.RecordCount(), 500);
    EXPECT_EQ(fresh.CountSet(), 2);
    int32_t n = 0;
    ASSERT_TRUE(fresh.FindNext(n));
    EXPECT_EQ(n, 200);
    n = 501;
    ASSERT_TRUE(fresh.FindPrior(n));
    EXPECT_EQ(n, 230);
    // Inverting brings the words outside the span into play. Leftover ones there would turn into
    // zeros and pull the count below 500 - 2 = 498.
    fresh.Invert();
    EXPECT_EQ(fresh.CountSet(), 498) << "every word outside the span is zero";
    fresh.Assign(TRecordsBitmap{});
    EXPECT_EQ(fresh.RecordCount(), 0);
  }

  TRecordsBitmap exact;
  // Sixty-four records fill both words exactly, so there is no partial last word; masking by a
  // remainder of zero must not wipe it.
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
  // Sets 1, 4, 7 and so on up to 298, which is 100 records. Record 298 lies in word 9, past the
  // first step of eight words, and 301 shares that word but lies beyond the narrow bitmap's count.
  for (int32_t n = 1; n <= 300; n += 3) narrow.SetBit(n);
  wide.AndBitmap(narrow);
  EXPECT_EQ(wide.CountSet(), 100);
  EXPECT_TRUE(wide.IsSet(298));
  EXPECT_FALSE(wide.IsSet(299));
  EXPECT_FALSE(wide.IsSet(301));
}

// Clearing the first or last set record narrows the span to the words still
// set: a set that empties searches nothing, however far apart its records.
TEST(TRecordsBitmap, ClearingAnEndOfTheSpanNarrowsIt) {
  TRecordsBitmap bitmap;
  ASSERT_TRUE(bitmap.SetSize(65536));
  // Turns a record number, counted from 1, into its word index, counted from 0. Records 5, 40000
  // and 64000 give words 0, 1249 and 1999, so the span goes from 2000 words to 1250 and then to 1.
  auto word = [](int32_t n) { return (n - 1) / 32; };
  for (int32_t n : {5, 40000, 64000}) bitmap.SetBit(n);
  EXPECT_EQ(bitmap.SpanWords(), word(64000) - word(5) + 1);
  bitmap.ClearBit(64000);
  EXPECT_EQ(bitmap.SpanWords(), word(40000) - word(5) + 1);
  bitmap.ClearBit(5);
  EXPECT_EQ(bitmap.SpanWords(), 1);
  int32_t n = 0;
  EXPECT_TRUE(bitmap.FindNext(n));
  EXPECT_EQ(n, 40000);
  n = 65537;
  EXPECT_TRUE(bitmap.FindPrior(n));
  EXPECT_EQ(n, 40000);
  bitmap.ClearBit(40000);
  EXPECT_EQ(bitmap.SpanWords(), 0);
  n = 0;
  EXPECT_FALSE(bitmap.FindNext(n));
  bitmap.SetBit(7);
  EXPECT_EQ(bitmap.SpanWords(), 1);
  // The failed search above left n at 0, so this one starts before the first record again.
  EXPECT_TRUE(bitmap.FindNext(n));
  EXPECT_EQ(n, 7);
}

// Bitmaps that hold a few records keep to the words that can hold them:
// random operations checked against a plain model, sparse and dense.
TEST(TRecordsBitmap, RandomOperationsAgreeWithAModel) {
  // A fixed seed with a plain modulo, in place of a library distribution, gives the same sequence
  // on each platform, so a failing step number can be reproduced.
  std::mt19937 random(38);
  using Model = std::vector<bool>;  // index n for record n, 0 unused
  // Returns 0 to n - 1. The argument must be positive, which is why the loops below test count > 0
  // before drawing a record.
  auto below = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
  auto check = [&](const TRecordsBitmap& bitmap, const Model& model, int step) {
    const auto count = static_cast<int32_t>(model.size()) - 1;
    ASSERT_EQ(bitmap.RecordCount(), count) << "step " << step;
    int32_t set = 0;
    for (int32_t n = 1; n <= count; ++n) set += model[static_cast<size_t>(n)] ? 1 : 0;
    ASSERT_EQ(bitmap.CountSet(), set) << "step " << step;
    for (int probe = 0; probe < 6; ++probe) {
      // Starts range from 0 to one past the count, so both outer edges are probed. Half the probes
      // use k 1; the rest go up to 70, enough to skip two full words.
      const int32_t from = below(count + 2);
      const int32_t k = probe < 3 ? 1 : 1 + below(70);
      int32_t expected = -1;
      for (int32_t n = from + 1, left = k; n <= count; ++n)
        if (model[static_cast<size_t>(n)] && --left == 0) {
          expected = n;
          break;
        }
      int32_t n = from;
      ASSERT_EQ(bitmap.FindNext(n, k), expected > 0) << "step " << step << " next from " << from << " k " << k;
      ASSERT_EQ(n, expected > 0 ? expected : from) << "step " << step;
      expected = -1;
      for (int32_t m = std::min(from - 1, count), left = k; m >= 1; --m)
        if (model[static_cast<size_t>(m)] && --left == 0) {
          expected = m;
          break;
        }
      n = from;
      ASSERT_EQ(bitmap.FindPrior(n, k), expected > 0) << "step " << step << " prior from " << from << " k " << k;
      ASSERT_EQ(n, expected > 0 ? expected : from) << "step " << step;
    }
  };
  TRecordsBitmap a, b;
  // A model of size 1 holds only the unused slot, which means zero records.
  Model ma(1), mb(1);
  auto resize = [](TRecordsBitmap& bitmap, Model& model, int32_t count) {
    ASSERT_TRUE(bitmap.SetSize(count));
    model.resize(static_cast<size_t>(count) + 1, false);
  };
  for (int step = 0; step < 3000; ++step) {
    const bool onA = below(2) == 0;
    TRecordsBitmap& x = onA ? a : b;
    Model& mx = onA ? ma : mb;
    const TRecordsBitmap& y = onA ? b : a;
    const Model& my = onA ? mb : ma;
    const auto count = static_cast<int32_t>(mx.size()) - 1;
    switch (below(12)) {
      case 0:
        // Half of the resizes take the other bitmap's count, so that combining equal sizes comes
        // up as well as unequal ones.
        resize(x, mx, below(2) == 0 ? below(700) : static_cast<int32_t>(my.size()) - 1);
        break;
      case 1:
        x.ClearAll();
        mx.assign(mx.size(), false);
        break;
      case 2:
        x.SetAll();
        mx.assign(mx.size(), true);
        mx[0] = false;
        break;
      case 3:
        x.Invert();
        for (size_t n = 1; n < mx.size(); ++n) mx[n] = !mx[n];
        break;
      case 4:
        x.AndBitmap(y);
        // Records beyond the other bitmap's count are treated as clear, so AND removes them. OR
        // below keeps this bitmap's count and drops whatever the other has past it.
        for (size_t n = 1; n < mx.size(); ++n) mx[n] = mx[n] && n < my.size() && my[n];
        break;
      case 5:
        x.OrBitmap(y);
        for (size_t n = 1; n < mx.size(); ++n) mx[n] = mx[n] || (n < my.size() && my[n]);
        break;
      case 6:
        x.Assign(y);
        mx = my;
        break;
      case 7:
      case 8:
        for (int i = below(4); i >= 0 && count > 0; --i) {
          const int32_t n = 1 + below(count);
          x.ClearBit(n);
          mx[static_cast<size_t>(n)] = false;
        }
        break;
      default:
        for (int i = below(4); i >= 0 && count > 0; --i) {
          // Mostly close together, sometimes anywhere.
          const int32_t n = below(3) == 0 ? 1 + below(count) : std::min(count, 1 + count / 2 + below(40));
          x.SetBit(n);
          mx[static_cast<size_t>(n)] = true;
        }
        break;
    }
    check(x, mx, step);
    // A fatal assertion inside a lambda leaves only that lambda. Without this check the loop would
    // go on with a bitmap and model that already disagree.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace korvex
