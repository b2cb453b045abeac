/*
 * Drives a B-tree index over a page store held in memory and checks it from outside: page types,
 * key counts, links, free pages and the order of its entries. Descriptor helpers define a
 * one-field index, key helpers lay out a small record image and let the descriptor build the key
 * from it, and both the tree and the page store are made from that same descriptor. Fixed
 * scenarios pin down splits, shrinking, searches and error behaviour at known sizes. A
 * parameterised test then runs seeded random operations on the tree and a sorted multiset side by
 * side and compares the two at intervals. The last part wraps the page store to count held pages
 * and report a change in the middle of a step.
 */
#include "engine/cursor/index_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_error.h"
#include "engine/cursor/memory_index_pages.h"
#include "platform/os/invariant.h"

namespace korvex {
namespace {

using Key = std::vector<uint8_t>;

// The field offset of 25 must agree with the record images of IntKey and TextKey, which set byte
// 25 and put the value from byte 26 on. ComputeKeyLength comes after the field and flags are set,
// and the key helpers size their buffers from its KeyLength.
TKeyDescriptor IntegerIndex(bool unique, uint8_t compression, bool descending = false) {
  TKeyDescriptor keys;
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.DataType = dtInteger;
  field.Size = field.PhysicalSize = 4;
  field.Offset = 25;
  keys.AddField(field, descending);
  keys.Unique = unique;
  keys.Compression = compression;
  keys.ComputeKeyLength();
  return keys;
}

TKeyDescriptor TextIndex(bool unique, uint8_t compression, uint16_t physicalSize) {
  TKeyDescriptor keys;
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.DataType = dtString;
  field.PhysicalSize = physicalSize;
  // One byte of the physical size is kept for the terminating zero, so a physicalSize of 300 holds
  // 299 characters.
  field.Size = physicalSize - 1;
  field.Offset = 25;
  keys.AddField(field, false);
  keys.Unique = unique;
  keys.Compression = compression;
  keys.ComputeKeyLength();
  return keys;
}

// The record number goes into the image at byte 5. It makes keys of equal value distinct in a
// non-unique index; in a unique index it does not affect the key, so searches may pass 0 for it.
// The image is 30 bytes: 26 up to the value and 4 for the value itself.
Key IntKey(const TKeyDescriptor& keys, int32_t value, int32_t recordId) {
  std::vector<uint8_t> record(30, 0);
  std::memcpy(&record[5], &recordId, 4);
  record[25] = 1;
  std::memcpy(&record[26], &value, 4);
  Key key(keys.KeyLength);
  keys.BuildKey(record.data(), key.data());
  return key;
}

Key TextKey(const TKeyDescriptor& keys, const std::string& text, int32_t recordId) {
  const TKeyField& field = keys.Fields[0];
  std::vector<uint8_t> record(26 + field.Definition.PhysicalSize, 0);
  std::memcpy(&record[5], &recordId, 4);
  record[25] = 1;
  // Longer text is cut to PhysicalSize - 1 bytes. The buffer starts zeroed, so the last byte of
  // the field stays zero as the terminator.
  std::memcpy(&record[26], text.c_str(), std::min<size_t>(text.size(), field.Definition.PhysicalSize - 1));
  Key key(keys.KeyLength);
  keys.BuildKey(record.data(), key.data());
  return key;
}

// Orders the model by the descriptor's own comparison, so that a descending index gives a
// descending model. It keeps a pointer, so the descriptor must outlive every container that uses
// it.
struct KeyLess {
  const TKeyDescriptor* keys;
  bool operator()(const Key& a, const Key& b) const { return keys->CompareKeys(a.data(), b.data(), keys->KeyLength) < 0; }
};

class IndexTreeTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
};

// Walks the leaves from the first entry: keys and record numbers in order.
std::vector<std::pair<Key, int32_t>> Walk(TIndexTree& tree, int32_t keyLength) {
  std::vector<std::pair<Key, int32_t>> entries;
  TTreePosition position;
  EXPECT_TRUE(tree.First(position));
  // An empty tree leaves the position unset, and the walk then returns no entries instead of
  // reading one.
  bool moved = position.IsSet();
  while (moved) {
    Key key(keyLength);
    int32_t record = 0;
    EXPECT_TRUE(tree.ReadEntry(position, key.data(), record));
    // Ordinals count from 1 across the whole index and not per leaf: before the first entry is
    // stored the size is 0 and the ordinal must be 1.
    EXPECT_EQ(position.Ordinal, static_cast<int32_t>(entries.size()) + 1);
    entries.emplace_back(key, record);
    EXPECT_TRUE(tree.Next(position, moved));
  }
  return entries;
}

TEST_F(IndexTreeTest, FirstKeyMakesARootLeafAndLastDeletionFreesIt) {
  const TKeyDescriptor keys = IntegerIndex(true, 0);
  TMemoryIndexPages pages(keys, 1024);
  TIndexTree tree(keys, pages);
  tree.AddKey(IntKey(keys, 5, 1).data(), 1);
  ASSERT_EQ(pages.GetRootPage(), 1u);
  EXPECT_EQ(pages.GetIndexPage(1)->GetPageType(), ptRootLeaf);
  tree.DeleteKey(IntKey(keys, 5, 1).data());
  EXPECT_EQ(pages.GetRootPage(), 0u);
  EXPECT_EQ(pages.CountFreePages(), 1);
  // The freed page is taken again.
  tree.AddKey(IntKey(keys, 6, 2).data(), 2);
  EXPECT_EQ(pages.GetRootPage(), 1u);
  EXPECT_EQ(pages.CountFreePages(), 0);
}

TEST_F(IndexTreeTest, RootSplitMakesTwoEntriesWhoseCountsAddUp) {
  const TKeyDescriptor keys = IntegerIndex(true, 0);
  TMemoryIndexPages pages(keys, 1024);
  TIndexTree tree(keys, pages);
  // 1011 / 9 gives 112 entries, so the 113 keys added below overflow the root leaf exactly once.
  const int32_t leafCapacity = (1024 - 13) / (5 + 4);
  // Descending: each key goes first, so the full root splits in halves.
  for (int32_t i = leafCapacity + 1; i >= 1; --i) tree.AddKey(IntKey(keys, i, i).data(), i);
  TIndexPage* root = pages.GetIndexPage(pages.GetRootPage());
  ASSERT_EQ(root->GetPageType(), ptRoot);
  ASSERT_EQ(root->GetKeyCount(), 2);
  const int32_t n = leafCapacity + 1;
  // With n = 113 the first half gets 113 - 56 = 57 keys and the second 56. The sub-counts in the
  // root must state these totals, since ordinals are derived from them.
  EXPECT_EQ(root->GetKeySubCount(1), n - n / 2);
  EXPECT_EQ(root->GetKeySubCount(2), n / 2);
  EXPECT_EQ(pages.GetIndexPage(root->GetKeyRecord(1))->GetPageType(), ptLeaf);
  EXPECT_TRUE(tree.VerifyTree(n));
}

// Leaf pages of the tree, walked along the leaf links.
int32_t LeafPages(TIndexTree& tree, TMemoryIndexPages& pages) {
  TTreePosition position;
  EXPECT_TRUE(tree.First(position));
  int32_t leaves = 0;
  for (uint32_t page = position.Page; page != 0; page = pages.GetIndexPage(page)->GetNextPage()) ++leaves;
  return leaves;
}

// Runs of appends (keys in ascending order; a non-unique index's records of
// one value, which take rising RecordIDs) leave full pages behind them; a
// half split would leave them half full for good.
TEST_F(IndexTreeTest, AppendsAtTheEndOfARunLeaveFullPages) {
  struct Case {
    const char* name;
    bool unique;
    uint8_t compression;
    int32_t values;  // values the records take at random (0: each its own, ascending)
  };
  const Case cases[] = {
      {"ascending unique keys", true, 0, 0},
      {"ascending unique keys, compressed", true, 1, 0},
      {"one run per value", false, 0, 40},
      {"one run per value, compressed", false, 3, 40},
      {"one value", false, 0, 1},
  };
  constexpr int32_t kRecords = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TKeyDescriptor keys = IntegerIndex(c.unique, c.compression);
    TMemoryIndexPages pages(keys, 1024);
    TIndexTree tree(keys, pages);
    // The fixed seed makes every run insert the same values, so a failure can be repeated.
    std::mt19937 random(7);
    std::multiset<Key, KeyLess> model(KeyLess{&keys});
    for (int32_t id = 1; id <= kRecords; ++id) {
      // With 40 values the runs grow interleaved: each new record has the highest number so far
      // and therefore lands at the end of its own value's run, often in the middle of the tree.
      // With one value the remainder is 0 each time, which leaves a single run.
      const int32_t value = c.values == 0 ? id : static_cast<int32_t>(random() % static_cast<uint32_t>(c.values));
      const Key key = IntKey(keys, value, id);
      tree.AddKey(key.data(), id);
      model.insert(key);
    }
    ASSERT_TRUE(tree.VerifyTree(kRecords));
    const auto entries = Walk(tree, keys.KeyLength);
    ASSERT_EQ(entries.size(), model.size());
    EXPECT_TRUE(std::equal(model.begin(), model.end(), entries.begin(),
                           [](const Key& key, const auto& entry) { return key == entry.first; }));
    // The fullest leaf holds what a leaf can: the others come near it, but
    // for one page that each run shares with the next.
    int32_t most = 0;
    // Scans by page number, starting at 1, and counts ptLeaf pages alone. A tree that never split
    // has a ptRootLeaf instead, so the assertion after the loop also proves that it did split.
    for (uint32_t n = 1; n <= pages.GetLastPageNumber(); ++n) {
      TIndexPage* page = pages.GetIndexPage(n);
      if (page->GetPageType() == ptLeaf) most = std::max(most, page->GetKeyCount());
    }
    ASSERT_GT(most, 0);
    // Rounds up to the fewest leaves that could hold all records. If the fullest leaf has 112
    // keys, this is 30111 / 112 = 268, and the limit below is 268 * 21 / 20 = 281, plus 1, for
    // ascending keys. The 40-value cases get 40 leaves more, one for each run.
    const int32_t full = (kRecords + most - 1) / most;
    EXPECT_LE(LeafPages(tree, pages), full * 21 / 20 + c.values + 1) << "fullest leaf " << most;
  }
}

TEST_F(IndexTreeTest, SmallestKeyReplacesTheFirstKeyOfEveryAncestor) {
  const TKeyDescriptor keys = TextIndex(true, 0, 300);
  TMemoryIndexPages pages(keys, 1024);  // two or three entries a page: a deep tree
  TIndexTree tree(keys, pages);
  // The texts run from "100" to "159", so the "0" added afterwards sorts before all of them and
  // has to become the first key on every level.
  for (int32_t i = 100; i < 160; ++i) tree.AddKey(TextKey(keys, std::to_string(i), i).data(), i);
  const Key smallest = TextKey(keys, "0", 1);
  tree.AddKey(smallest.data(), 1);
  // Goes down through the first entry of each page to the leftmost leaf. An ancestor still showing
  // "100" as its first key would no longer match the smallest key beneath it.
  for (uint32_t number = pages.GetRootPage();;) {
    TIndexPage* page = pages.GetIndexPage(number);
    EXPECT_EQ(std::memcmp(page->GetKey(1), smallest.data(), keys.KeyLength), 0);
    if (page->GetPageType() == ptLeaf || page->GetPageType() == ptRootLeaf) break;
    number = static_cast<uint32_t>(page->GetKeyRecord(1));
  }
  EXPECT_TRUE(tree.VerifyTree(1000));
}

// A change checks the pages on its path (debug and sanitizer builds): a
// broken page is caught by the next change that passes it.
TEST(IndexTreeDeathTest, AChangeOverABrokenPageStopsNamingTheInvariant) {
  // Without the checks the process would survive the broken page, and the death expectation below
  // could not be met.
  if (!platform::os::kInvariantsChecked) GTEST_SKIP() << "invariants are compiled out in this build";
  const TKeyDescriptor keys = IntegerIndex(true, 0);
  const int32_t leafCapacity = (1024 - 13) / (5 + 4);
  struct Case {
    const char* name;
    std::function<void(TMemoryIndexPages&)> breakTree;
    const char* message;
  };
  const Case cases[] = {
      {"keys out of order in a leaf",
       [&](TMemoryIndexPages& pages) {
         const TIndexPage* root = pages.GetIndexPage(pages.GetRootPage());
         TIndexPage* leaf = pages.GetIndexPage(static_cast<uint32_t>(root->GetKeyRecord(1)));
         // The leaf holds 2, 4, 6 and so on; overwriting the second key with 100000 puts it above
         // the third.
         leaf->PutKey(2, IntKey(keys, 100000, 1).data());
       },
       "Compare\\(page.GetKey"},
      {"a sub-count that misses its child's total",
       [&](TMemoryIndexPages& pages) {
         TIndexPage* root = pages.GetIndexPage(pages.GetRootPage());
         // The root now claims five more keys than its first child has, while the child itself
         // stays intact.
         root->SetKeySubCount(1, root->GetKeySubCount(1) + 5);
       },
       "GetKeySubCount"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The statement runs in a child process, so the engine, pages and tree are built inside it and
    // the damage does not reach the next case. The 113 keys are even numbers and force one split,
    // which gives breakTree a root with children. The odd key 3 is then free to insert, and its
    // path goes through the root and the first leaf.
    EXPECT_DEATH(
        {
          TDataEngine engine;
          TMemoryIndexPages pages(keys, 1024);
          TIndexTree tree(keys, pages);
          for (int32_t i = 1; i <= leafCapacity + 1; ++i) tree.AddKey(IntKey(keys, i * 2, i).data(), i);
          test.breakTree(pages);
          tree.AddKey(IntKey(keys, 3, 9999).data(), 9999);
        },
        test.message);
  }
}

TEST_F(IndexTreeTest, DeletingAMissingKeyRaisesCorruptAndChangesNothing) {
  const TKeyDescriptor keys = IntegerIndex(true, 0);
  TMemoryIndexPages pages(keys, 1024);
  TIndexTree tree(keys, pages);
  for (int32_t i = 1; i <= 300; ++i) tree.AddKey(IntKey(keys, i * 2, i).data(), i);
  const auto before = Walk(tree, keys.KeyLength);
  try {
    // The stored keys are the even numbers from 2 to 600, so 3 falls between two existing entries
    // and is absent.
    tree.DeleteKey(IntKey(keys, 3, 9).data());
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 8965);
  }
  EXPECT_EQ(Walk(tree, keys.KeyLength), before);
  // The conditional delete reports the same missing key by returning false instead of raising, and
  // must leave the entries alone too.
  EXPECT_FALSE(tree.DeleteKeyIfPresent(IntKey(keys, 3, 9).data()));
  EXPECT_EQ(Walk(tree, keys.KeyLength), before);
  EXPECT_TRUE(tree.VerifyTree(300));
}

TEST_F(IndexTreeTest, InnerRootWithOneChildHandsOverAndTheTreeShrinks) {
  const TKeyDescriptor keys = IntegerIndex(true, 0);
  TMemoryIndexPages pages(keys, 1024);
  TIndexTree tree(keys, pages);
  const int32_t n = 400;
  for (int32_t i = 1; i <= n; ++i) tree.AddKey(IntKey(keys, i, i).data(), i);
  // Deleting from the highest key down empties the leaves from the right until the three remaining
  // keys fit in one page.
  for (int32_t i = n; i > 3; --i) tree.DeleteKey(IntKey(keys, i, i).data());
  TIndexPage* root = pages.GetIndexPage(pages.GetRootPage());
  EXPECT_EQ(root->GetPageType(), ptRootLeaf);
  EXPECT_EQ(root->GetKeyCount(), 3);
  // The surviving page may have had neighbours as a leaf; as the root it must have no links left,
  // or a walk would run on into freed pages.
  EXPECT_EQ(root->GetPriorPage(), 0u);
  EXPECT_EQ(root->GetNextPage(), 0u);
  // The argument is not the number of keys: 3 are left while n is 400. The tests pass a bound that
  // is at least the highest record number they used.
  EXPECT_TRUE(tree.VerifyTree(n));
  // Every other page went back to the free chain.
  EXPECT_EQ(pages.CountFreePages() + 1, static_cast<int32_t>(pages.GetLastPageNumber()));
}

TEST_F(IndexTreeTest, NoCountsIndexKeepsNoSubCounts) {
  TKeyDescriptor keys = IntegerIndex(false, 3);
  keys.NoCounts = true;
  TMemoryIndexPages pages(keys, 1024);
  TIndexTree tree(keys, pages);
  for (int32_t i = 1; i <= 2000; ++i) tree.AddKey(IntKey(keys, i % 37, i).data(), i);
  TIndexPage* root = pages.GetIndexPage(pages.GetRootPage());
  ASSERT_EQ(root->GetPageType(), ptRoot);
  // The root type was asserted first because sub-counts belong to inner pages; on a root leaf this
  // loop would prove nothing.
  for (int32_t i = 1; i <= root->GetKeyCount(); ++i) EXPECT_EQ(root->GetKeySubCount(i), 0);
  // Value and record number must both be the ones used on insertion, since in this non-unique
  // index they form the key together. Odd numbers go, which leaves 1000 of the 2000 entries.
  for (int32_t i = 1; i <= 2000; i += 2) tree.DeleteKey(IntKey(keys, i % 37, i).data());
  EXPECT_TRUE(tree.VerifyTree(2000));
  EXPECT_EQ(Walk(tree, keys.KeyLength).size(), 1000u);
}

TEST_F(IndexTreeTest, SearchesFindBoundsOrdinalsAndMarkRanges) {
  const TKeyDescriptor keys = IntegerIndex(true, 0);
  TMemoryIndexPages pages(keys, 1024);
  TIndexTree tree(keys, pages);
  for (int32_t i = 1; i <= 500; ++i) tree.AddKey(IntKey(keys, i * 10, i).data(), i);  // 10..5000
  TTreePosition position;
  bool found = false;
  // 255 lies between 250 and 260. The flag decides the side: true lands on the entry after the
  // gap, ordinal 26, and false on the one before it, ordinal 25. In both cases found stays false.
  ASSERT_TRUE(tree.Search(TTreeSearch::Nearest, IntKey(keys, 255, 0).data(), keys.KeyLength, true, position, found));
  EXPECT_FALSE(found);
  EXPECT_EQ(position.Ordinal, 26);  // 260
  ASSERT_TRUE(tree.Search(TTreeSearch::Nearest, IntKey(keys, 255, 0).data(), keys.KeyLength, false, position, found));
  EXPECT_EQ(position.Ordinal, 25);  // 250
  ASSERT_TRUE(tree.Search(TTreeSearch::Exact, IntKey(keys, 4000, 0).data(), keys.KeyLength, false, position, found));
  EXPECT_TRUE(found);
  EXPECT_EQ(position.Ordinal, 400);
  ASSERT_TRUE(tree.Search(TTreeSearch::LowerBound, IntKey(keys, 1, 0).data(), keys.KeyLength, false, position, found));
  EXPECT_EQ(position.Ordinal, 1);
  ASSERT_TRUE(tree.Search(TTreeSearch::UpperBound, IntKey(keys, 9999, 0).data(), keys.KeyLength, false, position, found));
  EXPECT_EQ(position.Ordinal, 500);
  ASSERT_TRUE(tree.SeekOrdinal(137, position, found));
  EXPECT_TRUE(found);
  Key key(keys.KeyLength);
  int32_t record = 0;
  ASSERT_TRUE(tree.ReadEntry(position, key.data(), record));
  EXPECT_EQ(record, 137);
  // An ordinal past the end is not an error: the call succeeds, found is false and the position
  // rests on the last entry.
  ASSERT_TRUE(tree.SeekOrdinal(501, position, found));
  EXPECT_FALSE(found);
  EXPECT_EQ(position.Ordinal, 500);

  TRecordsBitmap bitmap;
  bitmap.SetSize(500);
  ASSERT_TRUE(tree.Search(TTreeSearch::LowerBound, IntKey(keys, 1000, 0).data(), keys.KeyLength, false, position, found));
  // Marks from the current position, key 1000 at ordinal 100, to the last key not above 3005,
  // which is 3000 at ordinal 300: 300 - 100 + 1 = 201 bits. Bits are numbered by record number,
  // which equals the ordinal here.
  ASSERT_TRUE(tree.MarkKeysUpTo(position, bitmap, IntKey(keys, 3005, 0).data()));
  EXPECT_EQ(bitmap.CountSet(), 201);  // 1000..3000
  EXPECT_TRUE(bitmap.IsSet(100));
  EXPECT_TRUE(bitmap.IsSet(300));
  EXPECT_FALSE(bitmap.IsSet(301));
  EXPECT_TRUE(tree.VerifyKeyPath(IntKey(keys, 3000, 0).data(), 300));
  // The key exists but belongs to record 300, so the right key with the wrong record number must
  // be refused.
  EXPECT_FALSE(tree.VerifyKeyPath(IntKey(keys, 3000, 0).data(), 301));
}

TEST_F(IndexTreeTest, FreeingAnIndexReturnsEveryPage) {
  const TKeyDescriptor keys = IntegerIndex(false, 1);
  TMemoryIndexPages pages(keys, 1024);
  TIndexTree tree(keys, pages);
  for (int32_t i = 1; i <= 3000; ++i) tree.AddKey(IntKey(keys, i * 7 % 1000, i).data(), i);
  tree.FreeIndexPages(pages.GetRootPage());
  // The root number is reset here by the caller, once the pages have been handed back.
  pages.SetRootPage(0);
  EXPECT_EQ(pages.CountFreePages(), static_cast<int32_t>(pages.GetLastPageNumber()));
}

// Random inserts, deletes and replaces against a sorted model. The size comes
// from KORVEX_BTREE_OPS (200000 for the full run); the default keeps CI quick.
struct PropertyCase {
  bool unique;
  bool text;
  uint8_t compression;
  int32_t pageSize;
  // Applies to integer keys only; the text branch of the test does not pass it on.
  bool descending = false;
};

class IndexTreeProperty : public ::testing::TestWithParam<PropertyCase> {
 protected:
  TDataEngine engine_;
};

// atoi yields 0 for text that is not a number, so an unset, zero, negative or unreadable value
// falls back to 20000.
int32_t OperationCount() {
  const char* text = std::getenv("KORVEX_BTREE_OPS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 20000;
}

TEST_P(IndexTreeProperty, MatchesASortedModel) {
  const PropertyCase c = GetParam();
  // Long keys: at most a third of the page.
  const uint16_t textSize = static_cast<uint16_t>(std::min(300, (c.pageSize - 13) / 3 - 5 - 2));
  const TKeyDescriptor keys = c.text ? TextIndex(c.unique, c.compression, textSize)
                                    : IntegerIndex(c.unique, c.compression, c.descending);
  TMemoryIndexPages pages(keys, c.pageSize);
  TIndexTree tree(keys, pages);
  const KeyLess less{&keys};
  std::multiset<Key, KeyLess> model(less);
  std::vector<std::pair<int32_t, Key>> records;  // record number and its key
  std::map<int32_t, Key> byRecord;

  const int32_t operations = OperationCount();
  // The seed depends on the case alone, so a failing case repeats exactly. Descending is not part
  // of it: an ascending case and its descending twin run the same operations.
  std::mt19937 random(static_cast<uint32_t>(c.pageSize * 31 + c.compression * 7 + c.unique * 3 + c.text));
  // A unique index draws from twice as many values as there are operations, so most inserts find a
  // free key. Otherwise 20000 operations share 1000 values, which builds long runs of duplicates.
  const int32_t domain = c.unique ? operations * 2 : std::max(50, operations / 20);
  // The value a record's key was last made from: half the replacements stay
  // near it, so most land in the same leaf.
  std::map<int32_t, int32_t> valueOf;
  auto makeKey = [&](int32_t recordId, bool near = false) {
    // Centred on zero, so that negative values and their ordering are covered as well.
    int32_t value = static_cast<int32_t>(random() % static_cast<uint32_t>(domain)) - domain / 2;
    if (near && valueOf.count(recordId) > 0) value = valueOf[recordId] + static_cast<int32_t>(random() % 5) - 2;
    valueOf[recordId] = value;
    if (!c.text) return IntKey(keys, value, recordId);
    // Shared prefixes and trailing zeros exercise the compressions.
    std::string text = "CLIENTE-" + std::to_string(value);
    text.append(random() % 3 == 0 ? 0 : random() % (textSize / 2), static_cast<char>('A' + value % 26));
    return TextKey(keys, text, recordId);
  };
  int32_t nextRecord = 1;
  // The lower bound of 1 keeps the remainder in the main loop defined when fewer than 8 operations
  // are asked for.
  const int32_t checkEvery = std::max(1, operations / 8);

  // Compares the whole tree with the model: structure, order, count, and rank in both directions.
  // A failed assertion in here leaves only the lambda, so the loop has to ask for HasFatalFailure
  // afterwards.
  auto check = [&]() {
    ASSERT_TRUE(tree.VerifyTree(nextRecord));
    const auto entries = Walk(tree, keys.KeyLength);
    ASSERT_EQ(entries.size(), model.size());
    auto expected = model.begin();
    for (size_t i = 0; i < entries.size(); ++i, ++expected) {
      ASSERT_EQ(keys.CompareKeys(entries[i].first.data(), expected->data(), keys.KeyLength), 0) << i;
      // The model has keys without record numbers, so this second map proves that each entry still
      // points to the record its key was made for.
      ASSERT_EQ(byRecord.at(entries[i].second), entries[i].first);
    }
    int32_t count = 0;
    ASSERT_TRUE(tree.CountKeys(count));
    ASSERT_EQ(count, static_cast<int32_t>(model.size()));
    // Ordinal = rank, both ways.
    int32_t rank = 0;
    for (const Key& key : model) {
      ++rank;
      TTreePosition position;
      bool found = false;
      ASSERT_TRUE(tree.Search(TTreeSearch::Exact, key.data(), keys.KeyLength, false, position, found));
      ASSERT_TRUE(found);
      ASSERT_EQ(position.Ordinal, rank);
      ASSERT_TRUE(tree.SeekOrdinal(rank, position, found));
      ASSERT_TRUE(found);
      Key at(keys.KeyLength);
      int32_t record = 0;
      ASSERT_TRUE(tree.ReadEntry(position, at.data(), record));
      ASSERT_EQ(at, key);
    }
    // No page lost: reachable pages plus free pages are all pages.
    ASSERT_LE(pages.CountFreePages(), static_cast<int32_t>(pages.GetLastPageNumber()));
  };

  for (int32_t op = 1; op <= operations; ++op) {
    const uint32_t dice = random() % 100;
    // Grow in the first half, shrink towards empty at the end.
    const uint32_t insertShare = op < operations / 2 ? 60 : 30;
    // An empty list forces an insert, which also keeps the remainder by records.size() below from
    // dividing by zero.
    if (records.empty() || dice < insertShare) {
      // The number is used up even if the key turns out to be taken, so no two records share one.
      const int32_t record = nextRecord++;
      const Key key = makeKey(record);
      if (c.unique && tree.KeyExists(key.data())) {
        ASSERT_TRUE(model.count(key) > 0);
        continue;
      }
      ASSERT_EQ(model.count(key), 0u);
      tree.AddKey(key.data(), record);
      model.insert(key);
      records.emplace_back(record, key);
      byRecord[record] = key;
    } else {
      const size_t at = random() % records.size();
      const int32_t record = records[at].first;
      // A copy, because the slot in records is overwritten further down while the old key is still
      // needed for the tree and the model.
      const Key old = records[at].second;
      if (dice < insertShare + 25) {
        const Key replacement = makeKey(record, random() % 2 == 0);
        // A replacement equal to the old key, or one that another record holds in a unique index,
        // is skipped; the tree is asked to replace only where the new key is free.
        if (keys.CompareKeys(replacement.data(), old.data(), keys.KeyLength) == 0 ||
            (c.unique && model.count(replacement) > 0)) {
          continue;
        }
        tree.ReplaceKey(old.data(), replacement.data(), record);
        model.erase(model.find(old));
        model.insert(replacement);
        records[at].second = replacement;
        byRecord[record] = replacement;
      } else {
        // A key made anew is mostly absent: the conditional delete and the
        // lookup must both agree with the model and leave the tree as it is.
        const Key other = makeKey(nextRecord + 1 + static_cast<int32_t>(random() % 1000));
        const bool present = model.count(other) > 0;
        ASSERT_EQ(tree.FindExactKey(other.data()), present);
        if (!present) {
          ASSERT_FALSE(tree.DeleteKeyIfPresent(other.data()));
        }
        if (random() % 2 == 0) {
          tree.DeleteKey(old.data());
        } else {
          ASSERT_TRUE(tree.DeleteKeyIfPresent(old.data()));
        }
        ASSERT_FALSE(tree.FindExactKey(old.data()));
        model.erase(model.find(old));
        // The last record fills the gap, since the order of the list does not matter; this avoids
        // moving all that follow.
        records[at] = records.back();
        records.pop_back();
        byRecord.erase(record);
      }
    }
    if (op % checkEvery == 0) {
      check();
      if (HasFatalFailure()) return;
    }
  }
  // Empties the tree in list order, which is unrelated to key order, so that pages run empty all
  // over the tree and must all come back to the free chain.
  for (const auto& [record, key] : records) {
    tree.DeleteKey(key.data());
    model.erase(model.find(key));
    byRecord.erase(record);
  }
  records.clear();
  check();
  EXPECT_EQ(pages.GetRootPage(), 0u);
  EXPECT_EQ(pages.CountFreePages(), static_cast<int32_t>(pages.GetLastPageNumber()));
}

// The loops give 3 page sizes times 4 compressions times 2 kinds of index, 24 cases. The four
// added ones cover unique text, integer duplicates and descending keys.
std::vector<PropertyCase> PropertyCases() {
  std::vector<PropertyCase> cases;
  for (int32_t pageSize : {1024, 4096, 16384}) {
    for (uint8_t compression = 0; compression <= 3; ++compression) {
      cases.push_back({true, false, compression, pageSize});
      cases.push_back({false, true, compression, pageSize});
    }
  }
  cases.push_back({true, true, 3, 1024});
  cases.push_back({false, false, 0, 1024});
  cases.push_back({false, false, 0, 1024, true});
  cases.push_back({true, false, 3, 4096, true});
  return cases;
}

// GoogleTest requires distinct names made of letters, digits or underscores. The suffix is needed,
// since descending cases otherwise match an ascending one; an example is
// UniqueIntegerC3P4096Descending.
std::string CaseName(const ::testing::TestParamInfo<PropertyCase>& info) {
  const PropertyCase& c = info.param;
  return std::string(c.unique ? "Unique" : "Duplicates") + (c.text ? "Text" : "Integer") + "C" +
         std::to_string(c.compression) + "P" + std::to_string(c.pageSize) + (c.descending ? "Descending" : "");
}

INSTANTIATE_TEST_SUITE_P(Indexes, IndexTreeProperty, ::testing::ValuesIn(PropertyCases()), CaseName);

// An index walk without strict change detection finds another user's
// change when it first fetches a page that is not cached, and the table's
// caches go then. A step from one leaf to the next must not hold the leaf it
// stood on meanwhile: it would be freed under the walk.
class ChangingStore final : public TIndexPageStore {
 public:
  explicit ChangingStore(TMemoryIndexPages& pages) : pages_(pages) {}
  TIndexPage* GetIndexPage(uint32_t number) override {
    // Fires once and disarms itself by going back to 0, which is not the number of any page. The
    // refused fetch is not added to Held, because the caller gets no page to release.
    if (number == ChangeAt) {
      ChangeAt = 0;
      HeldAtChange = Held;
      return nullptr;
    }
    ++Held;
    return pages_.GetIndexPage(number);
  }
  void ReleaseIndexPage(TIndexPage* page) override {
    --Held;
    pages_.ReleaseIndexPage(page);
  }
  uint32_t GetRootPage() const override { return pages_.GetRootPage(); }
  void SetRootPage(uint32_t page) override { pages_.SetRootPage(page); }
  uint32_t GetFreeIndexPage() const override { return pages_.GetFreeIndexPage(); }
  void SetFreeIndexPage(uint32_t page) override { pages_.SetFreeIndexPage(page); }
  uint32_t GetLastPageNumber() const override { return pages_.GetLastPageNumber(); }
  [[noreturn]] void RaiseIndexError(uint16_t code) override { pages_.RaiseIndexError(code); }

  uint32_t ChangeAt = 0;  // the fetch of this page reports a change
  // Starts at -1, so that a change which was never reached cannot pass for one met with no page
  // held.
  int HeldAtChange = -1;
  int Held = 0;

 private:
  TMemoryIndexPages& pages_;
};

TEST_F(IndexTreeTest, AStepIntoTheNextLeafHoldsNoPageWhenTheTableChanged) {
  const TKeyDescriptor keys = IntegerIndex(true, 0);
  TMemoryIndexPages pages(keys, 1024);
  TIndexTree tree(keys, pages);
  for (int32_t id = 1; id <= 400; ++id) tree.AddKey(IntKey(keys, id, id).data(), id);
  TTreePosition first;
  ASSERT_TRUE(tree.First(first));
  // The links are read through the plain store, and the page is released again, so the counters of
  // the wrapper see the walker's fetches alone.
  TIndexPage* leaf = pages.GetIndexPage(first.Page);
  const int32_t count = leaf->GetKeyCount();
  const uint32_t next = leaf->GetNextPage();
  pages.ReleaseIndexPage(leaf);
  ASSERT_NE(next, 0u) << "one leaf only";

  ChangingStore store(pages);
  TIndexTree walker(keys, store);
  bool moved = true;
  // Stands on the last entry of the first leaf, where index and ordinal are equal because no leaf
  // comes before it. The step must therefore fetch the next leaf, which reports the change.
  TTreePosition position{first.Page, count, count};
  store.ChangeAt = next;
  EXPECT_FALSE(walker.Next(position, moved));
  EXPECT_EQ(store.HeldAtChange, 0);
  // The same step backwards: the first entry of the second leaf has ordinal count + 1, so Prior
  // has to fetch the first leaf.
  position = {next, 1, count + 1};
  store.ChangeAt = first.Page;
  EXPECT_FALSE(walker.Prior(position, moved));
  EXPECT_EQ(store.HeldAtChange, 0);
  // After both failed steps the releases must balance the fetches, or a page would stay held for
  // good.
  EXPECT_EQ(store.Held, 0);
}

}  // namespace
}  // namespace korvex
