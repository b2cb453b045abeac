#include "engine/cursor/index_file_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/key_descriptor.h"
#include "tests/engine/storage/table_test_support.h"

namespace korvex {
namespace {

using namespace table_test;

// A B-tree kept in a real index file: pages through the cache, root in the
// header, freed pages on the file's chain, all of it still sound after the
// file is written and opened again.
class IndexFilePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.Activate("korvex.lck");
    TFieldDefinition id;
    id.FieldNumber = 1;
    id.Name = "Id";
    id.DataType = dtInteger;
    SetFieldPhysicalSize(id);
    id.Offset = kRecordSystemSize;
    fields = {id};
    data = std::make_unique<TDataFile>(owner, &engine);
    data->FileName = folder / "t.dat";
    data->CreateFile();
    data->SetTableOptions(0, 0, 0, false, MD5Digest{}, "", 1024, 512, 0);
    data->SetFieldDefinitions(fields);
    data->WriteHeader(true);
    data->WriteFieldDefinitions();
    index = NewIndex();
    index->CreateFile();
    index->AddPrimaryIndex(MakeDefaultPrimaryIndex());
    TIndexDefinition byId;
    byId.Name = "PorId";
    byId.Compression = compression;
    byId.KeyFieldCount = 1;
    byId.FieldNumbers[0] = 1;
    byId.KeySize = 9;
    index->AddSecondaryIndex(byId);
    index->SetDefinition(kFullTextSlot, MakeEmptyFullTextIndex());
    index->WriteHeader(true);
    index->WriteDefinitions(true);
    index->ResetCache();
    LoadKeys();
  }

  std::unique_ptr<TIndexFile> NewIndex() {
    auto file = std::make_unique<TIndexFile>(owner, *data, &engine);
    file->FileName = folder / "t.idx";
    return file;
  }

  // Writes everything out, opens the file anew and loads its key layout.
  void Reopen() {
    index->FlushDirty(false);
    index->WriteHeader(false);
    index->WriteDefinitions(false);
    index->Close();
    index = NewIndex();
    index->Open();
    LoadKeys();
  }

  void LoadKeys() {
    keys.Load(index->GetDefinition(1), [&](int32_t n) { return n == 1 ? &fields[0] : nullptr; }, 0, nullptr);
  }

  std::vector<uint8_t> Key(int32_t value, int32_t recordId) {
    std::vector<uint8_t> record(32, 0);
    std::memcpy(&record[5], &recordId, 4);
    record[kRecordSystemSize] = 1;
    std::memcpy(&record[kRecordSystemSize + 1], &value, 4);
    std::vector<uint8_t> key(keys.KeyLength);
    keys.BuildKey(record.data(), key.data());
    return key;
  }

  // Keys 1..n added in a shuffled order, then every third deleted.
  void AddShuffledDeleteEveryThird(TIndexTree& tree, int32_t n, uint32_t seed) {
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (int32_t r : order) tree.AddKey(Key(r % 97, r).data(), r);
    for (int32_t r = 1; r <= n; r += 3) tree.DeleteKey(Key(r % 97, r).data());
  }

  // Near replacements move an entry inside its leaf (or replace it in
  // place); far ones go through another leaf. Order, records and the packed
  // images must come back the same after the file is written and reopened.
  void ReplaceKeysAndCheck();

  uint8_t compression = kcBoth;  // the secondary index's, set before SetUp
  TDataEngine engine;
  TempFolder folder;
  TestTable owner{engine};
  std::vector<TFieldDefinition> fields;
  std::unique_ptr<TDataFile> data;
  std::unique_ptr<TIndexFile> index;
  TKeyDescriptor keys;
};

TEST_F(IndexFilePagesTest, TreeLivesInTheIndexFileAndSurvivesReopening) {
  ASSERT_EQ(keys.KeyLength, 9);
  const int32_t n = 3000;
  {
    TIndexFilePages pages(*index, nullptr, 1);
    TIndexTree tree(keys, pages);
    AddShuffledDeleteEveryThird(tree, n, 7);
    ASSERT_TRUE(tree.VerifyTree(n));
    int32_t count = 0;
    ASSERT_TRUE(tree.CountKeys(count));
    EXPECT_EQ(count, n - (n + 2) / 3);
  }
  EXPECT_NE(index->GetRootPage(1), 0u);
  EXPECT_EQ(index->GetRootPage(0), 0u);
  Reopen();

  TIndexFilePages pages(*index, nullptr, 1);
  TIndexTree tree(keys, pages);
  ASSERT_TRUE(tree.VerifyTree(n));
  EXPECT_TRUE(tree.KeyExists(Key(2 % 97, 2).data()));
  EXPECT_FALSE(tree.KeyExists(Key(1 % 97, 1).data()));
  // Emptying the index gives every page back to the file's chain.
  for (int32_t r = 1; r <= n; ++r) {
    if (r % 3 != 1) tree.DeleteKey(Key(r % 97, r).data());
  }
  EXPECT_EQ(index->GetRootPage(1), 0u);
  uint32_t free = 0;
  for (uint32_t page = index->GetFreePage(); page <= index->GetUnitCount() && free <= index->GetUnitCount(); ++free) {
    TPage* p = nullptr;
    ASSERT_TRUE(index->GetPage(nullptr, 1, page, p));
    page = p->GetNextPage();
    index->ReleaseBuffer(p);
    if (page == 0) {
      ++free;
      break;
    }
  }
  EXPECT_EQ(free, index->GetUnitCount());
}

// A check that finds no entry keeps its descent for the add of the same
// key; a change in between (an entry added just before the key through
// another tree over the same pages) makes the add search again.
TEST_F(IndexFilePagesTest, AnAddTakesItsCheckedDescentOnlyWhileNoPageChanged) {
  const int32_t n = 3000;
  TIndexFilePages pages(*index, nullptr, 1);
  TIndexTree tree(keys, pages);
  TIndexTree other(keys, pages);
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  int32_t added = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const int32_t r = order[i];
    const std::vector<uint8_t> key = Key(r % 97, n + r);
    ASSERT_FALSE(tree.FindExactKey(key.data()));
    if (i % 3 == 0) {
      other.AddKey(Key(r % 97, r).data(), r);
      ++added;
    }
    tree.AddKey(key.data(), n + r);
    ASSERT_TRUE(tree.FindExactKey(key.data()));
  }
  ASSERT_TRUE(tree.VerifyTree(2 * n));
  int32_t count = 0;
  ASSERT_TRUE(tree.CountKeys(count));
  EXPECT_EQ(count, n + added);
}

// A view let go twice lets its page go once, and a store lets go only its
// own views: another holder of the same page keeps its pin.
TEST_F(IndexFilePagesTest, APageLetGoTwiceKeepsTheOtherHoldersPin) {
  TIndexFilePages pages(*index, nullptr, 1);
  TIndexTree tree(keys, pages);
  tree.AddKey(Key(1, 1).data(), 1);
  const uint32_t root = index->GetRootPage(1);
  const auto pins = [&] {
    TPage* page = nullptr;
    EXPECT_TRUE(index->GetPage(nullptr, 1, root, page));
    const int held = page->PinCount - 1;
    index->ReleaseBuffer(page);
    return held;
  };
  TIndexPage* first = pages.GetIndexPage(root);
  TIndexPage* second = pages.GetIndexPage(root);
  EXPECT_EQ(pins(), 2);
  pages.ReleaseIndexPage(first);
  pages.ReleaseIndexPage(first);
  EXPECT_EQ(pins(), 1);
  TIndexFilePages other(*index, nullptr, 1);
  other.ReleaseIndexPage(second);
  EXPECT_EQ(pins(), 1);
  pages.ReleaseIndexPage(second);
  EXPECT_EQ(pins(), 0);
}

// Past the heap's share a temporary file's cached pages keep their entries
// in mapped blocks: the tree stays sound through splits, deletions and
// pages read back, and closing the file gives the blocks back to the system.
TEST_F(IndexFilePagesTest, PagesInMappedBlocksStaySoundAndCloseGivesThemBack) {
  // A cache that holds every page.
  index->Close();
  data->Close();
  engine.Deactivate();
  TEngineSettings settings = engine.Settings();
  settings.MaxTableIndexBufferSize = 64 << 20;
  engine.SetSettings(settings);
  engine.Activate("korvex.lck");
  data->Open();
  index = NewIndex();
  index->Open();
  LoadKeys();
  index->Temporary = true;
  const int32_t n = 300000;
  {
    TIndexFilePages pages(*index, nullptr, 1);
    TIndexTree tree(keys, pages);
    AddShuffledDeleteEveryThird(tree, n, 78);
    ASSERT_TRUE(tree.VerifyTree(n));
  }
  TPageRuns& runs = index->PageRuns();
  EXPECT_GT(runs.MappedBytes(), 0u);
  index->FlushDirty(false);
  index->WriteHeader(false);
  index->WriteDefinitions(false);
  index->Close();
  EXPECT_EQ(runs.MappedBytes(), 0u);
  EXPECT_EQ(runs.HeapBytes(), 0u);
  index->Open();
  TIndexFilePages pages(*index, nullptr, 1);
  TIndexTree tree(keys, pages);
  ASSERT_TRUE(tree.VerifyTree(n));
  EXPECT_GT(runs.MappedBytes(), 0u);
  int32_t count = 0;
  ASSERT_TRUE(tree.CountKeys(count));
  EXPECT_EQ(count, n - (n + 2) / 3);
  for (int32_t r = 1; r <= 3000; ++r) EXPECT_EQ(tree.KeyExists(Key(r % 97, r).data()), r % 3 != 1) << r;
}

void IndexFilePagesTest::ReplaceKeysAndCheck() {
  const int32_t n = 3000;
  std::vector<int32_t> value(n + 1);
  std::mt19937 random(11);
  auto check = [&] {
    TIndexFilePages pages(*index, nullptr, 1);
    TIndexTree tree(keys, pages);
    ASSERT_TRUE(tree.VerifyTree(n));
    // No page is over full (an uncompressed leaf replaces in place without
    // looking).
    for (uint32_t number = 1; number <= index->GetUnitCount(); ++number) {
      TPage* page = nullptr;
      ASSERT_TRUE(index->GetPage(nullptr, 1, number, page));
      const bool full = page->IsFull();
      index->ReleaseBuffer(page);
      EXPECT_FALSE(full) << "page " << number;
    }
    std::vector<std::pair<std::vector<uint8_t>, int32_t>> expected;
    for (int32_t r = 1; r <= n; ++r) expected.emplace_back(Key(value[r], r), r);
    std::sort(expected.begin(), expected.end());
    TTreePosition position;
    ASSERT_TRUE(tree.First(position));
    for (const auto& [key, record] : expected) {
      ASSERT_TRUE(position.IsSet());
      std::vector<uint8_t> read(keys.KeyLength);
      int32_t number = 0;
      ASSERT_TRUE(tree.ReadEntry(position, read.data(), number));
      ASSERT_EQ(read, key);
      ASSERT_EQ(number, record);
      bool moved = false;
      ASSERT_TRUE(tree.Next(position, moved));
    }
    // Bounds of keys between the entries, through the pages' entry blocks:
    // before and after every entry of each value. A bound stays in the leaf
    // the descent found; the entry there tells the side (as range ordinals
    // take it).
    const auto ordered = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
      return keys.CompareKeys(a.data(), b.data(), keys.KeyLength) < 0;
    };
    const auto entryAt = [&](const TTreePosition& at) {
      std::vector<uint8_t> read(keys.KeyLength);
      int32_t number = 0;
      EXPECT_TRUE(tree.ReadEntry(at, read.data(), number));
      return read;
    };
    const int32_t low = *std::min_element(value.begin() + 1, value.end());
    const int32_t high = *std::max_element(value.begin() + 1, value.end());
    for (int32_t v = low - 1; v <= high + 1; ++v) {
      const std::vector<uint8_t> before = Key(v, 0);
      const std::vector<uint8_t> after = Key(v, n + 1);
      const auto below =
          std::count_if(expected.begin(), expected.end(), [&](const auto& e) { return ordered(e.first, before); });
      const auto notAbove =
          std::count_if(expected.begin(), expected.end(), [&](const auto& e) { return !ordered(after, e.first); });
      bool found = false;
      ASSERT_TRUE(tree.Search(TTreeSearch::LowerBound, before.data(), keys.KeyLength, false, position, found));
      ASSERT_EQ(position.Ordinal + (ordered(entryAt(position), before) ? 1 : 0), below + 1) << "first not below " << v;
      ASSERT_TRUE(tree.Search(TTreeSearch::UpperBound, after.data(), keys.KeyLength, false, position, found));
      ASSERT_EQ(position.Ordinal - (ordered(after, entryAt(position)) ? 1 : 0), notAbove) << "last not above " << v;
    }
  };
  {
    TIndexFilePages pages(*index, nullptr, 1);
    TIndexTree tree(keys, pages);
    for (int32_t r = 1; r <= n; ++r) {
      value[r] = static_cast<int32_t>(random() % 500);
      tree.AddKey(Key(value[r], r).data(), r);
    }
    for (int round = 0; round < 3; ++round) {
      for (int32_t r = 1; r <= n; ++r) {
        const int32_t step = r % 10 == 0 ? static_cast<int32_t>(random() % 400) - 200 : static_cast<int32_t>(random() % 5) - 2;
        if (step == 0) continue;
        tree.ReplaceKey(Key(value[r], r).data(), Key(value[r] + step, r).data(), r);
        value[r] += step;
      }
    }
  }
  check();
  if (HasFatalFailure()) return;
  Reopen();
  check();
}

TEST_F(IndexFilePagesTest, ReplacedKeysKeepTheTreeSoundThroughTheFile) { ReplaceKeysAndCheck(); }

// Uncompressed leaves replace a key that keeps its place without moving an
// entry or recounting the page's bytes.
class IndexFilePagesPlainTest : public IndexFilePagesTest {
 protected:
  IndexFilePagesPlainTest() { compression = kcNone; }
};

TEST_F(IndexFilePagesPlainTest, ReplacedKeysKeepAnUncompressedTreeSoundThroughTheFile) { ReplaceKeysAndCheck(); }

}  // namespace
}  // namespace korvex
