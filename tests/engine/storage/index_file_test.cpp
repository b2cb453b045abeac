#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <algorithm>

#include "engine/values/byte_order.h"
#include "engine/storage/index_file.h"
#include "engine/storage/journal.h"
#include "platform/os/disk_calls.h"
#include "tests/engine/storage/table_test_support.h"

namespace korvex {
namespace {

using namespace table_test;

TIndexDefinition Index(const std::string& name, std::vector<int16_t> fields, bool unique, uint8_t compression,
                       uint16_t keySize) {
  TIndexDefinition index;
  index.Name = name;
  index.Unique = unique;
  index.Compression = compression;
  index.KeySize = keySize;
  index.KeyFieldCount = static_cast<uint8_t>(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) index.FieldNumbers[i] = fields[i];
  return index;
}

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.Activate("korvex.lck");
    std::vector<TFieldDefinition> fields = {Field(1, "Id", dtInteger), Field(2, "Nombre", dtString, 20),
                                            Field(3, "Fecha", dtDate), Field(4, "Notas", dtBlob, 0, stMemo)};
    int offset = kRecordSystemSize;
    for (auto& f : fields) {
      f.Offset = static_cast<uint16_t>(offset);
      offset += f.PhysicalSize + 1;
    }
    MD5Digest check{};
    if (encrypted) check = owner.UsePassword("clave");
    data = std::make_unique<TDataFile>(owner, &engine);
    data->FileName = folder / "t.dat";
    data->CreateFile();
    data->SetTableOptions(0, 0, 0, encrypted, check, "", 1024, 512, 0);
    data->SetFieldDefinitions(fields);
    data->WriteHeader(true);
    data->WriteFieldDefinitions();
    index = NewIndex();
    index->CreateFile();
    index->AddPrimaryIndex(MakeDefaultPrimaryIndex());
    index->SetDefinition(kFullTextSlot, MakeEmptyFullTextIndex());
    index->WriteHeader(true);
    index->WriteDefinitions(true);
    index->ResetCache();
  }

  std::unique_ptr<TIndexFile> NewIndex() {
    auto file = std::make_unique<TIndexFile>(owner, *data, &engine);
    file->FileName = folder / "t.idx";
    return file;
  }

  void Reopen() {
    index->FlushDirty(false);
    index->WriteHeader(false);
    index->WriteDefinitions(false);
    index->Close();
    index = NewIndex();
    index->Open();
  }

  // An index N on field 1 and `count` leaf pages of 40 keys each (page n:
  // keys {1, n, i}, records n * 100 + i), written and read again.
  void MakeLeafPages(uint32_t count) {
    index->AddSecondaryIndex(Index("N", {1}, false, kcNone, 9));
    for (uint32_t n = 1; n <= count; ++n) {
      TPage* page = nullptr;
      ASSERT_EQ(index->GetFreePage(), n);
      ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
      page->SetPageType(ptLeaf);
      for (int i = 0; i < 40; ++i) {
        uint8_t key[9] = {1, static_cast<uint8_t>(n), static_cast<uint8_t>(i)};
        int32_t pos = i;
        page->InsertKey(key, pos);
        page->SetKeyRecord(pos, static_cast<uint32_t>(n * 100 + i));
      }
      index->ReleaseBuffer(page);
    }
    Reopen();
  }

  bool encrypted = false;
  TDataEngine engine;
  TempFolder folder;
  TestTable owner{engine};
  std::unique_ptr<TDataFile> data;
  std::unique_ptr<TIndexFile> index;
};

TEST_F(IndexFileTest, NewFileHoldsTheDefaultPrimaryAndFullTextDefinitions) {
  index->Close();
  auto raw = ReadRaw(folder / "t.idx");
  ASSERT_EQ(raw.size(), 25088u);
  EXPECT_EQ(raw[8], 6);
  EXPECT_EQ(0, std::memcmp(&raw[9], engine.SignatureDigest().data(), 16));
  EXPECT_EQ(LoadI32(&raw[29]), 1);  // next page
  EXPECT_EQ(raw[33], 0);            // no secondary index
  const uint8_t* primary = &raw[512];
  EXPECT_EQ(primary[0], 0);
  EXPECT_EQ(LoadU16(primary + 61), 5);
  EXPECT_EQ(primary[128], 1);
  EXPECT_EQ(primary[130], 1);
  EXPECT_EQ(LoadI16(primary + 259), -1);
  const uint8_t* text = &raw[512 + 31 * 768];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]), "Sys Text");
  EXPECT_EQ(LoadU16(text + 61), 68);
  EXPECT_EQ(text[129], 3);
  EXPECT_EQ(text[515], 1);
  index = NewIndex();
  index->Open();
  EXPECT_TRUE(index->HasDefaultPrimaryIndex());
  EXPECT_NO_THROW(index->CheckHeader());
}

TEST_F(IndexFileTest, AddAndDeleteIndexes) {
  index->AddPrimaryIndex(Index("", {1}, true, kcNone, 5));
  EXPECT_FALSE(index->HasDefaultPrimaryIndex());
  EXPECT_EQ(ErrorOf([&] { index->AddPrimaryIndex(Index("", {1}, true, kcNone, 5)); }), KORVEX_PRIMARYKEYREDEFINE);
  for (const char* name : {"A", "B", "C", "D", "E"}) index->AddSecondaryIndex(Index(name, {2, 3}, false, kcBoth, 31));
  EXPECT_EQ(ErrorOf([&] { index->AddSecondaryIndex(Index("  c ", {2}, false, kcNone, 26)); }), KORVEX_INDEXEXISTS);
  EXPECT_EQ(ErrorOf([&] { index->AddSecondaryIndex(Index("", {2}, false, kcNone, 26)); }), KORVEX_INDEXNAMEREQUIRED);
  EXPECT_EQ(ErrorOf([&] { index->AddSecondaryIndex(Index("9x", {2}, false, kcNone, 26)); }), KORVEX_INVALIDINDEXNAME);
  EXPECT_EQ(ErrorOf([&] { index->AddSecondaryIndex(Index("Memo", {4}, false, kcNone, 13)); }), KORVEX_SEARCHCOLREQD);
  for (int slot = 1; slot <= 5; ++slot) index->SetRootPage(slot, static_cast<uint32_t>(10 * slot));
  index->DeleteIndex(2, true);
  EXPECT_EQ(index->GetIndexCount(), 4);
  EXPECT_EQ(index->GetDefinition(2).Name, "C");
  EXPECT_EQ(index->GetRootPage(2), 30u);
  EXPECT_EQ(index->GetDefinition(4).Name, "E");
  EXPECT_EQ(index->GetRootPage(4), 50u);
  EXPECT_EQ(index->GetDefinition(5).Name, "");
  EXPECT_EQ(index->GetRootPage(5), 0u);
  EXPECT_TRUE(index->IndexExists("e"));
  index->DeleteIndex(0, false);
  EXPECT_TRUE(index->HasDefaultPrimaryIndex());

  for (int slot = 1; slot <= 4; ++slot) index->SetRootPage(slot, 0);  // no pages in this file
  Reopen();
  EXPECT_EQ(index->GetIndexCount(), 4);
  EXPECT_EQ(index->GetDefinition(3).Name, "D");
  EXPECT_EQ(index->GetDefinition(3).KeySize, 31);
  EXPECT_NO_THROW(index->CheckHeader());
}

// Writers keep index layouts while the stamp stands: every way the
// definitions change must move it.
TEST_F(IndexFileTest, EveryDefinitionChangeMovesTheStamp) {
  struct Log : TVerifyLog {
    void LogMessage(const std::string&) override {}
  } log;
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"add primary", [&] { index->AddPrimaryIndex(Index("", {1}, true, kcNone, 5)); }},
      {"add secondary", [&] { index->AddSecondaryIndex(Index("A", {2, 3}, false, kcBoth, 31)); }},
      {"describe", [&] { index->SetDescription(1, Index("A", {3}, false, kcBoth, 31)); }},
      {"define", [&] { index->SetDefinition(1, Index("A", {2}, false, kcNone, 26)); }},
      {"repair", [&] { index->VerifyHeader(log, false); }},
      {"load", [&] {
         std::array<TIndexDefinition, kIndexSlotCount> all{};
         for (int slot = 0; slot < kIndexSlotCount; ++slot) all[slot] = index->GetDefinition(slot);
         index->LoadDefinitions(all);
       }},
      {"delete", [&] { index->DeleteIndex(1, true); }},
      {"reopen", [&] { Reopen(); }},
  };
  for (const auto& [name, change] : changes) {
    const uint64_t before = index->DefinitionsStamp();
    change();
    EXPECT_NE(index->DefinitionsStamp(), before) << name;
  }
}

TEST_F(IndexFileTest, ThirtyIndexesAreTheLimit) {
  for (int i = 1; i <= 30; ++i) index->AddSecondaryIndex(Index("I" + std::to_string(i), {1}, true, kcNone, 5));
  EXPECT_EQ(ErrorOf([&] { index->AddSecondaryIndex(Index("X", {1}, true, kcNone, 5)); }), KORVEX_INDEXLIMIT);
  index->DeleteIndex(1, true);
  EXPECT_EQ(index->GetDefinition(29).Name, "I30");
  EXPECT_EQ(index->GetDefinition(30).Name, "");
  Reopen();
  auto raw = ReadRaw(folder / "t.idx");
  raw[33] = 31;
  index->Close();
  WriteRaw(folder / "t.idx", raw);
  index = NewIndex();
  EXPECT_EQ(ErrorOf([&] { index->Open(); }), KORVEX_HEADERCORRUPT);
}

TEST_F(IndexFileTest, PagesGoThroughTheCacheCompressed) {
  index->AddSecondaryIndex(Index("PorNombre", {2}, false, kcBoth, 26));
  TPage* page = nullptr;
  const uint32_t n = index->GetFreePage();
  ASSERT_EQ(n, 1u);
  ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
  page->SetPageType(ptRootLeaf);
  const char* names[] = {"GARCIA", "GARCIAS", "LOPEZ"};
  for (int i = 0; i < 3; ++i) {
    uint8_t key[26] = {};
    key[0] = 1;
    std::memcpy(key + 1, names[i], std::strlen(names[i]));
    StoreU32(key + 22, static_cast<uint32_t>(i + 1) | 0x80000000u);
    int32_t pos = i;
    page->InsertKey(key, pos);
    page->SetKeyRecord(pos, static_cast<uint32_t>(i + 1));
    page->CompressKeys(pos, true);
  }
  EXPECT_EQ(page->GetLeadCount(2), 7);   // marker and GARCIA
  EXPECT_EQ(page->GetTrailCount(1), 15);  // zeros of the name before the RecordID
  const int32_t used = page->GetUsedBytes();
  page->ComputeUsedBytes();
  EXPECT_EQ(page->GetUsedBytes(), used);
  index->SetRootPage(1, n);
  index->ReleaseBuffer(page);
  Reopen();
  auto raw = ReadRaw(folder / "t.idx");
  ASSERT_EQ(raw.size(), 25088u + 1024u);
  const uint8_t* disk = &raw[25088];
  EXPECT_EQ(disk[0], ptRootLeaf);
  EXPECT_EQ(LoadU16(disk + 1), 3);
  EXPECT_EQ(LoadU16(disk + 11), used);
  // First entry: lead 0, trail 15, the 7 stored bytes, then the RecordID and record number.
  EXPECT_EQ(disk[13], 0);
  EXPECT_EQ(disk[14], 15);
  EXPECT_EQ(disk[15], 1);
  EXPECT_EQ(disk[16], 'G');

  ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
  EXPECT_EQ(page->GetKeyCount(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(page->GetKey(3) + 1)), "LOPEZ");
  EXPECT_EQ(page->GetKeyRecord(2), 2u);
  // Inserting before the first entry recomputes the former first entry's lead.
  uint8_t key[26] = {};
  key[0] = 1;
  std::memcpy(key + 1, "GARBO", 5);
  int32_t pos = 0;
  page->InsertKey(key, pos);
  EXPECT_EQ(pos, 1);
  page->CompressKeys(1, true);
  EXPECT_EQ(page->GetLeadCount(1), 0);
  EXPECT_EQ(page->GetLeadCount(2), 4);
  int32_t gone = 2;
  page->CompressKeys(gone, false);
  page->DeleteKey(gone);
  EXPECT_EQ(page->GetLeadCount(2), 4);  // GARCIAS against GARBO
  index->ReleaseBuffer(page);
}

// A leaf holding entries turned into a page with children and back keeps
// its keys and values: sub-counts of 1 above, the compression bookkeeping
// made anew below (the two kinds lay their entries out differently).
TEST_F(IndexFileTest, APageChangingKindKeepsItsEntries) {
  index->AddSecondaryIndex(Index("PorNombre", {2}, false, kcBoth, 26));
  TPage* page = nullptr;
  ASSERT_TRUE(index->GetPage(nullptr, 1, index->GetFreePage(), page));
  page->SetPageType(ptLeaf);
  const char* names[] = {"GARCIA", "GARCIAS", "LOPEZ"};
  for (int i = 0; i < 3; ++i) {
    uint8_t key[26] = {};
    key[0] = 1;
    std::memcpy(key + 1, names[i], std::strlen(names[i]));
    StoreU32(key + 22, static_cast<uint32_t>(i + 1));
    int32_t pos = i;
    page->InsertKey(key, pos);
    page->SetKeyRecord(pos, static_cast<uint32_t>(10 + i));
    page->CompressKeys(pos, true);
  }
  const uint16_t used = page->GetUsedBytes();
  auto keysAndValues = [&] {
    std::string all;
    for (int32_t n = 1; n <= page->GetKeyCount(); ++n)
      all += std::string(reinterpret_cast<const char*>(page->GetKey(n)), 26) + std::to_string(page->GetKeyRecord(n));
    return all;
  };
  const std::string before = keysAndValues();
  page->SetPageType(ptInner);
  EXPECT_EQ(keysAndValues(), before);
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(page->GetKeySubCount(n), 1u);
  EXPECT_EQ(page->GetTotalCount(), 3u);
  page->SetKeySubCount(2, 40);
  EXPECT_EQ(page->GetTotalCount(), 42u);
  page->SetPageType(ptLeaf);
  EXPECT_EQ(keysAndValues(), before);
  EXPECT_EQ(page->GetLeadCount(2), 7);    // marker and GARCIA
  EXPECT_EQ(page->GetTrailCount(1), 15);  // zeros of the name before the last four bytes
  EXPECT_EQ(page->GetUsedBytes(), used);
  index->ReleaseBuffer(page);
}

// A leaf filled by appends in key order, one at a time or in runs of
// several, holds what inserts at its end with their compression bookkeeping
// build, byte for byte, under every compression; the key that would
// overfill it is refused and leaves it as it was.
TEST_F(IndexFileTest, AppendedLeafKeysEqualInsertedOnes) {
  struct TCase {
    uint8_t Compression;
    bool Unique;
  };
  const TCase cases[] = {{kcNone, true}, {kcLeading, true}, {kcTrailing, false}, {kcBoth, false}, {kcBoth, true}};
  int32_t slot = 1;
  int exactlyFull = 0;
  for (const TCase& test : cases) {
    SCOPED_TRACE(static_cast<int>(test.Compression) * 10 + (test.Unique ? 1 : 0));
    index->AddSecondaryIndex(Index("I" + std::to_string(slot), {2}, test.Unique, test.Compression, 26));
    // Pages of random keys, so that some fill their area to the last byte.
    for (uint32_t round = 0; round < 12; ++round) {
      TPage* inserted = nullptr;
      TPage* appended = nullptr;
      TPage* batched = nullptr;
      ASSERT_TRUE(index->GetPage(nullptr, slot, index->GetFreePage(), inserted));
      ASSERT_TRUE(index->GetPage(nullptr, slot, index->GetFreePage(), appended));
      ASSERT_TRUE(index->GetPage(nullptr, slot, index->GetFreePage(), batched));
      inserted->SetPageType(ptLeaf);
      appended->SetPageType(ptLeaf);
      batched->SetPageType(ptLeaf);
      std::mt19937 random(static_cast<uint32_t>(slot * 100) + round);
      std::vector<uint8_t> keys;  // every key offered, 26 bytes each
      std::vector<int32_t> records;
      std::string name = "A";
      for (uint32_t i = 1;; ++i) {
        // Names in order that share prefixes of varying length and end in
        // zero bytes of varying length.
        name = name.substr(0, random() % (name.size() + 1)) + static_cast<char>('B' + random() % 20);
        if (name.size() > 20) name.resize(1 + random() % 5);
        uint8_t key[26] = {};
        key[0] = 1;
        std::memcpy(key + 1, name.data(), name.size());
        StoreU32(key + 22, i);
        keys.insert(keys.end(), key, key + 26);
        records.push_back(static_cast<int32_t>(i));
        int32_t pos = inserted->GetKeyCount();
        inserted->InsertKey(key, pos);
        inserted->SetKeyRecord(pos, i);
        inserted->CompressKeys(pos, true);
        const bool full = inserted->IsFull();
        if (full) {
          inserted->CompressKeys(pos, false);
          inserted->DeleteKey(pos);
        }
        const int32_t usedBefore = appended->GetUsedBytes();
        ASSERT_EQ(appended->AppendLeafKey(key, i), !full) << i;
        if (full) {
          EXPECT_EQ(appended->GetUsedBytes(), usedBefore);
          break;
        }
      }
      // The same keys in runs of random length (in reverse order in the
      // buffer, named through the order): the last run stops at the refused
      // key.
      const auto count = static_cast<int32_t>(records.size());
      std::vector<uint8_t> reversed;
      for (int32_t k = count - 1; k >= 0; --k)
        reversed.insert(reversed.end(), keys.begin() + k * 26, keys.begin() + (k + 1) * 26);
      std::vector<uint32_t> order;
      std::vector<int32_t> numbers(records.rbegin(), records.rend());
      for (int32_t k = 0; k < count; ++k) order.push_back(static_cast<uint32_t>(count - 1 - k));
      int32_t taken = 0;
      for (;;) {
        const int32_t run = std::min(count - taken, 1 + static_cast<int32_t>(random() % 30));
        const int32_t usedBefore = batched->GetUsedBytes();
        const int32_t got = batched->AppendLeafKeys(reversed.data(), 26, order.data() + taken, numbers.data(), run);
        taken += got;
        if (got < run) {
          EXPECT_EQ(taken, count - 1);
          EXPECT_EQ(batched->GetUsedBytes(), got == 0 ? usedBefore : inserted->GetUsedBytes());
          break;
        }
        ASSERT_LT(taken, count);
      }
      if (test.Compression != kcNone && inserted->GetUsedBytes() == 1024 - kPageHeaderSize) ++exactlyFull;
      ASSERT_GT(inserted->GetKeyCount(), 20);
      std::vector<uint8_t> b(1024);
      ASSERT_TRUE(inserted->PackImage(b.data()));
      for (TPage* filled : {appended, batched}) {
        ASSERT_EQ(filled->GetKeyCount(), inserted->GetKeyCount());
        EXPECT_EQ(filled->GetUsedBytes(), inserted->GetUsedBytes());
        for (int32_t n = 1; n <= inserted->GetKeyCount(); ++n) {
          EXPECT_EQ(std::memcmp(filled->GetKey(n), inserted->GetKey(n), 26), 0) << n;
          EXPECT_EQ(filled->GetKeyRecord(n), inserted->GetKeyRecord(n)) << n;
          EXPECT_EQ(filled->GetLeadCount(n), inserted->GetLeadCount(n)) << n;
          EXPECT_EQ(filled->GetTrailCount(n), inserted->GetTrailCount(n)) << n;
        }
        std::vector<uint8_t> a(1024);
        ASSERT_TRUE(filled->PackImage(a.data()));
        EXPECT_EQ(a, b);
      }
      index->ReleaseBuffer(inserted);
      index->ReleaseBuffer(appended);
      index->ReleaseBuffer(batched);
    }
    ++slot;
  }
  EXPECT_GT(exactlyFull, 0);
}

TEST_F(IndexFileTest, PageCapacityAndCounts) {
  index->AddSecondaryIndex(Index("N", {1}, false, kcNone, 9));
  TPage* page = nullptr;
  ASSERT_TRUE(index->GetPage(nullptr, 1, index->GetFreePage(), page));
  page->SetPageType(ptRoot);
  EXPECT_EQ(page->GetMaxKeys(), (1024 - 13) / 17);
  uint8_t key[9] = {};
  for (int i = 0; i < 11; ++i) {
    int32_t pos = i;
    page->InsertKey(key, pos);
    page->SetKeySubCount(pos, static_cast<uint32_t>(10 + i));
  }
  EXPECT_EQ(page->GetTotalCount(), 165u);
  // Entries 1..n-1 and n..11 from either end, past the ends too.
  for (int32_t n = 0; n <= 13; ++n) {
    uint32_t before = 0;
    for (int32_t i = 1; i < std::min(n, 12); ++i) before += static_cast<uint32_t>(9 + i);
    EXPECT_EQ(page->GetCountBefore(n), before) << n;
    EXPECT_EQ(page->GetCountFrom(n), 165u - before) << n;
  }
  page->SetPageType(ptLeaf);
  EXPECT_EQ(page->GetMaxKeys(), (1024 - 13) / 13);
  EXPECT_EQ(page->GetCountBefore(3), 2u);
  EXPECT_EQ(page->GetCountFrom(3), 9u);
  // A page is full exactly when it holds one entry more than its capacity.
  for (const uint8_t type : {ptRoot, ptInner, ptLeaf, ptRootLeaf}) {
    page->SetKeyCount(0);
    page->SetPageType(type);
    const int32_t capacity = page->GetMaxKeys();
    for (int32_t n = 1; n <= capacity + 1; ++n) {
      int32_t pos = n - 1;
      page->InsertKey(key, pos);
      ASSERT_EQ(page->IsFull(), n > capacity) << int(type) << " " << n;
    }
  }
  page->SetKeyCount(0);
  index->ReleaseBuffer(page);
}

// Pages read from the file, or written by a flush larger than what it packs
// ahead, keep no copy of their disk bytes; the journal still takes only the
// blocks that change (their old bytes read from the file) and puts every
// page back.
TEST_F(IndexFileTest, PagesKeepNoDiskImageYetTheJournalTakesOnlyTheirChangedBlocks) {
  constexpr uint32_t kPages = 32;
  ASSERT_NO_FATAL_FAILURE(MakeLeafPages(kPages));
  const std::vector<uint8_t> before = ReadRaw(folder / "t.idx");
  const uint32_t changed[] = {1, 3, 4, 6, 30, 32};  // apart, side by side, and far apart
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "a large flush" : "a small flush");
    TBufferedFile::SetNewImageBudget(large ? 0 : size_t{64} << 10);
    // Cached before the journal comes: no page keeps the bytes it was read with.
    for (const uint32_t n : changed) {
      TPage* page = nullptr;
      ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
      index->ReleaseBuffer(page);
    }
    TTableJournal journal;
    journal.Attach(folder / "t.jnl", {data.get(), index.get(), nullptr}, true, {});
    index->SetJournal(&journal, 1);
    for (const uint32_t n : changed) {
      TPage* page = nullptr;
      ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
      EXPECT_EQ(page->DiskImage(), nullptr);
      page->SetKeyRecord(30, 7777);
      index->ReleaseBuffer(page);
    }
    // The file's calls by the name of the file they reach.
    std::vector<std::pair<std::string, char>> calls;
    namespace os = platform::os;
    auto nameOf = [](int fd) { return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename().string(); };
    os::DiskCalls counting = os::SystemDiskCalls();
    counting.pread = [&](int fd, void* buffer, size_t count, off_t offset) {
      calls.emplace_back(nameOf(fd), 'r');
      return os::SystemDiskCalls().pread(fd, buffer, count, offset);
    };
    counting.pwrite = [&](int fd, const void* buffer, size_t count, off_t offset) {
      calls.emplace_back(nameOf(fd), 'w');
      return os::SystemDiskCalls().pwrite(fd, buffer, count, offset);
    };
    std::vector<TTableJournal::Region> regions;
    {
      os::ScopedDiskCalls scoped(counting);
      index->AddDirtyRegions(regions);
    }
    // The pages packed ahead take their old bytes first, pages close
    // together with one read (a small flush: 1 to 6 and 30 to 32; a large
    // one packs page 1 only).
    EXPECT_EQ(calls.size(), large ? 1u : 2u);
    calls.clear();
    journal.Prepare(1, regions);
    {
      os::ScopedDiskCalls scoped(counting);
      EXPECT_TRUE(index->FlushDirty(false));
    }
    // The pages compared at write are one group: two reads of their old
    // bytes (1 to 6 and 30 to 32, the pages between read for nothing), one
    // journal write, then one write per run (1, 3-4, 6, 30, 32).
    using Calls = std::vector<std::pair<std::string, char>>;
    if (large) {
      EXPECT_EQ(calls, (Calls{{"t.idx", 'r'},
                              {"t.idx", 'r'},
                              {"t.jnl", 'w'},
                              {"t.idx", 'w'},
                              {"t.idx", 'w'},
                              {"t.idx", 'w'},
                              {"t.idx", 'w'},
                              {"t.idx", 'w'}}));
    }
    // A small flush's pages keep their images for the next one.
    for (const uint32_t n : changed) EXPECT_EQ(index->FindCached(n)->DiskImage() != nullptr, !large) << n;
    EXPECT_NE(ReadRaw(folder / "t.idx"), before);
    EXPECT_LT(std::filesystem::file_size(folder / "t.jnl"), 1024u + 6 * 2 * TTableJournal::kBlockSize);
    ASSERT_TRUE(journal.RollBack());
    EXPECT_EQ(ReadRaw(folder / "t.idx"), before);
    index->SetJournal(nullptr, 0);
    journal.Detach();
    index->FreeAllBuffers();
  }
  TBufferedFile::SetNewImageBudget(size_t{64} << 10);
}

// Small flushes one after the other leave the image of their last write
// beside the 64 pages written last only; a page that gave its image up is
// journaled from its bytes in the file, and a rollback puts it back exactly.
TEST_F(IndexFileTest, OnlyThePagesWrittenLastKeepTheirImages) {
  constexpr uint32_t kPages = 100;
  // A cache that holds every page.
  index->Close();
  data->Close();
  engine.Deactivate();
  TEngineSettings settings = engine.Settings();
  settings.MaxTableIndexBufferSize = 1 << 20;
  engine.SetSettings(settings);
  engine.Activate("korvex.lck");
  data->Open();
  index = NewIndex();
  index->Open();
  ASSERT_NO_FATAL_FAILURE(MakeLeafPages(kPages));
  TTableJournal journal;
  journal.Attach(folder / "t.jnl", {data.get(), index.get(), nullptr}, true, {});
  index->SetJournal(&journal, 1);
  auto flush = [&](std::initializer_list<uint32_t> pages, uint32_t record) {
    for (const uint32_t n : pages) {
      TPage* page = nullptr;
      ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
      page->SetKeyRecord(20, record);
      index->ReleaseBuffer(page);
    }
    std::vector<TTableJournal::Region> regions;
    index->AddDirtyRegions(regions);
    journal.Prepare(1, regions);
    EXPECT_TRUE(index->FlushDirty(false));
  };
  for (uint32_t n = 1; n <= kPages; ++n) {
    flush({n}, 5000 + n);
    journal.Finish();
  }
  for (uint32_t n = 1; n <= kPages; ++n) {
    const TBuffer* page = index->FindCached(n);
    ASSERT_NE(page, nullptr) << n;
    EXPECT_EQ(page->DiskImage() != nullptr, n > kPages - 64) << n;
  }
  const std::vector<uint8_t> between = ReadRaw(folder / "t.idx");
  flush({1, kPages}, 9999);
  EXPECT_NE(ReadRaw(folder / "t.idx"), between);
  ASSERT_TRUE(journal.RollBack());
  EXPECT_EQ(ReadRaw(folder / "t.idx"), between);
  index->SetJournal(nullptr, 0);
  journal.Detach();
}

// A page read lately is journaled from the bytes it was read with, not read
// again; once written over, those bytes are forgotten (the next flush reads
// the page's new bytes from the file, and a rollback puts exactly them back).
// (A page made dirty takes them over: see the next test.)
TEST_F(IndexFileTest, APageReadLatelyNeedsNoSecondReadUntilItIsWritten) {
  ASSERT_NO_FATAL_FAILURE(MakeLeafPages(4));
  // One page packed ahead, the other compared at its write; neither keeps
  // its image after the write.
  TBufferedFile::SetNewImageBudget(0);
  TTableJournal journal;
  journal.Attach(folder / "t.jnl", {data.get(), index.get(), nullptr}, true, {});
  index->SetJournal(&journal, 1);
  auto change = [&](uint32_t record) {
    for (const uint32_t n : {2u, 3u}) {
      TPage* page = nullptr;
      ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
      page->SetKeyRecord(30, record + n);
      index->ReleaseBuffer(page);
    }
  };
  auto flush = [&] { return FlushCountingReads(*index, journal, 1, "t.idx"); };
  change(7000);
  EXPECT_EQ(flush(), 0);  // both pages' old bytes from their reads
  journal.Finish();
  const std::vector<uint8_t> between = ReadRaw(folder / "t.idx");
  change(8000);
  EXPECT_EQ(flush(), 2);  // page 2's read ahead, page 3's at its write
  ASSERT_TRUE(journal.RollBack());
  EXPECT_EQ(ReadRaw(folder / "t.idx"), between);
  index->SetJournal(nullptr, 0);
  journal.Detach();
  TBufferedFile::SetNewImageBudget(size_t{64} << 10);
}

// A page made dirty soon after its read takes the bytes it was read with as
// its disk image (within a budget), so the flush reads nothing for it. At
// every change the image a page keeps is the file's, also when it changes
// again after a flush wrote it (the image of its earlier read is gone), and
// a rollback puts back exactly what was there before the flush.
TEST_F(IndexFileTest, APageDirtiedAfterItsReadKeepsTheBytesItWasReadWith) {
  ASSERT_NO_FATAL_FAILURE(MakeLeafPages(8));
  const size_t pageSize = index->PageSize();
  struct Case {
    const char* Name;
    size_t NewImageBudget;  // 0: flushes write more than they pack ahead
    size_t AdoptedPages;
  };
  const Case cases[] = {{"small flushes", size_t{64} << 10, 1024},
                        {"large flushes", 0, 1024},
                        {"one image taken over", size_t{64} << 10, 1}};
  const uint32_t pages[] = {2, 3, 7};
  uint32_t record = 10000;  // new numbers every time
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBufferedFile::SetNewImageBudget(c.NewImageBudget);
    TBufferedFile::SetAdoptedImageBytes(c.AdoptedPages * pageSize);
    index->FreeAllBuffers();
    TTableJournal journal;
    journal.Attach(folder / "t.jnl", {data.get(), index.get(), nullptr}, true, {});
    index->SetJournal(&journal, 1);
    int kept = 0;
    auto change = [&] {
      const std::vector<uint8_t> file = ReadRaw(folder / "t.idx");
      record += 100;
      for (const uint32_t n : pages) {
        TPage* page = nullptr;
        ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
        page->SetKeyRecord(30, record + n);
        page->SetKeyRecord(31, record + n);
        if (const uint8_t* image = page->DiskImage()) {
          ++kept;
          const auto at = file.begin() + 25088 + static_cast<ptrdiff_t>((n - 1) * pageSize);
          EXPECT_TRUE(std::equal(at, at + static_cast<ptrdiff_t>(pageSize), image)) << n;
        }
        index->ReleaseBuffer(page);
      }
    };
    auto flush = [&] { return FlushCountingReads(*index, journal, 1, "t.idx"); };
    const std::vector<uint8_t> before = ReadRaw(folder / "t.idx");
    // Read and changed: rolled back, the file is as it was.
    ASSERT_NO_FATAL_FAILURE(change());
    EXPECT_EQ(kept, static_cast<int>(std::min<size_t>(c.AdoptedPages, 3)));
    // (Pages past the budget take the bytes they were read with at the flush.)
    EXPECT_EQ(flush(), 0);
    EXPECT_NE(ReadRaw(folder / "t.idx"), before);
    ASSERT_TRUE(journal.RollBack());
    EXPECT_EQ(ReadRaw(folder / "t.idx"), before);
    // (A table drops its cache after a rollback.)
    index->FreeAllBuffers();
    // Read, changed and written; changed again while cached, then rolled
    // back to the first flush's bytes.
    ASSERT_NO_FATAL_FAILURE(change());
    flush();
    journal.Finish();
    const std::vector<uint8_t> between = ReadRaw(folder / "t.idx");
    ASSERT_NO_FATAL_FAILURE(change());
    flush();
    EXPECT_NE(ReadRaw(folder / "t.idx"), between);
    ASSERT_TRUE(journal.RollBack());
    EXPECT_EQ(ReadRaw(folder / "t.idx"), between);
    index->SetJournal(nullptr, 0);
    journal.Detach();
  }
  TBufferedFile::SetNewImageBudget(size_t{64} << 10);
  TBufferedFile::SetAdoptedImageBytes(size_t{1} << 20);
}

TEST_F(IndexFileTest, ParameterPagesAreKeptWhole) {
  TPage* page = nullptr;
  ASSERT_TRUE(index->GetPage(nullptr, kFullTextSlot, index->GetFreePage(), page));
  page->SetPageType(ptParams);
  page->ResetSize();
  for (size_t i = 0; i < page->Data.size(); ++i) page->Data[i] = static_cast<uint8_t>(i);
  page->MarkDirty();
  index->SetSecondRoot(kFullTextSlot, 1);
  index->ReleaseBuffer(page);
  Reopen();
  auto raw = ReadRaw(folder / "t.idx");
  EXPECT_EQ(raw[25088], ptParams);
  EXPECT_EQ(raw[25088 + 13 + 300], static_cast<uint8_t>(300));
  ASSERT_TRUE(index->GetPage(nullptr, kFullTextSlot, 1, page));
  EXPECT_EQ(page->Data.size(), 1024u - 13);
  EXPECT_EQ(page->Data[1000], static_cast<uint8_t>(1000));
  index->ReleaseBuffer(page);
}

TEST_F(IndexFileTest, DamagedPagesAreRefused) {
  index->AddSecondaryIndex(Index("N", {1}, false, kcLeading, 9));
  TPage* page = nullptr;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(index->GetPage(nullptr, 1, index->GetFreePage(), page));
    page->SetPageType(ptLeaf);
    index->ReleaseBuffer(page);
  }
  Reopen();
  auto raw = ReadRaw(folder / "t.idx");
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 4 * 1024; ++i) raw[25088 + i] = static_cast<uint8_t>(random());
    index->Close();
    WriteRaw(folder / "t.idx", raw);
    index = NewIndex();
    index->Open();
    for (uint32_t n = 1; n <= 4; ++n) {
      uint16_t code = ErrorOf([&] {
        if (index->GetPage(nullptr, 1, n, page)) {
          for (int k = 1; k <= page->GetKeyCount(); ++k) page->GetKeyRecord(k);
          index->ReleaseBuffer(page);
        }
      });
      EXPECT_TRUE(code == 0 || code == KORVEX_INDEXCORRUPT) << code;
    }
  }
}

TEST_F(IndexFileTest, VerifyRepairsDefinitions) {
  index->AddSecondaryIndex(Index("PorNombre", {2, 3}, false, kcNone, 31));
  index->AddSecondaryIndex(Index("PorFecha", {3}, false, kcNone, 99));  // stored key size wrong
  TIndexDefinition bad = index->GetDefinition(1);
  bad.FieldNumbers[0] = 9;  // not a field of the table
  index->SetDescription(1, bad);
  EXPECT_EQ(ErrorOf([&] { index->CheckHeader(); }), KORVEX_HEADERCORRUPT);
  struct Log : TVerifyLog {
    void LogMessage(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
  } report, repair;
  EXPECT_FALSE(index->VerifyHeader(report, true));
  EXPECT_EQ(report.lines, (std::vector<std::string>{"Invalid field number 9 in index PorNombre",
                                                    "Invalid key field count of 2 for index PorNombre",
                                                    "Invalid key size of 31 for index PorNombre",
                                                    "Invalid key size of 99 for index PorFecha"}));
  EXPECT_FALSE(index->VerifyHeader(repair, false));
  EXPECT_EQ(repair.lines[0], "Invalid field number 9 in index PorNombre, error fixed and field removed from index");
  EXPECT_EQ(index->GetDefinition(1).FieldNumbers[0], 3);
  EXPECT_EQ(index->GetDefinition(1).KeyFieldCount, 1);
  EXPECT_EQ(index->GetDefinition(1).KeySize, 9);
  EXPECT_EQ(index->GetDefinition(2).KeySize, 9);
  EXPECT_NO_THROW(index->CheckHeader());
}

class EncryptedIndexFileTest : public IndexFileTest {
 protected:
  void SetUp() override {
    encrypted = true;
    IndexFileTest::SetUp();
  }
};

TEST_F(EncryptedIndexFileTest, HeaderDefinitionsAndPagesAreEnciphered) {
  TPage* page = nullptr;
  ASSERT_TRUE(index->GetPage(nullptr, 0, index->GetFreePage(), page));
  page->SetPageType(ptRootLeaf);
  uint8_t key[5] = {1, 0x80, 0, 0, 1};
  int32_t pos = 0;
  page->InsertKey(key, pos);
  page->SetKeyRecord(pos, 1);
  index->SetRootPage(0, 1);
  index->ReleaseBuffer(page);
  Reopen();
  auto raw = ReadRaw(folder / "t.idx");
  EXPECT_NE(raw[8], 6);                   // header enciphered
  EXPECT_NE(LoadU16(&raw[512 + 61]), 5);  // definitions enciphered
  std::vector<uint8_t> disk(raw.begin() + 25088, raw.end());
  engine.DecryptBuffer(*owner.password->Key(), disk.data(), 1024);
  EXPECT_EQ(disk[0], ptRootLeaf);
  EXPECT_EQ(LoadU32(&disk[13 + 5]), 1u);
  EXPECT_EQ(index->GetRootPage(0), 1u);
  ASSERT_TRUE(index->GetPage(nullptr, 0, 1, page));
  EXPECT_EQ(page->GetKeyRecord(1), 1u);
  index->ReleaseBuffer(page);
}


// A transaction that changes more index pages than it may hold: the cache
// stays within its spill threshold, the pages wait packed (enciphered as on
// disk) in a nameless file of the private folder, every page read back is
// the transaction's, and the commit's flush writes them all with the journal
// taking their old bytes from the table file, or a rollback forgets them.
class SpilledPagesTest : public IndexFileTest {
 protected:
  static constexpr uint32_t kPages = 240;
  static constexpr uint32_t kNewPages = 40;

  void SetUp() override {
    IndexFileTest::SetUp();
    std::filesystem::create_directories(privateFolder);
    TBufferedFile::SetTransactionPageBytes(0);
  }
  void TearDown() override { TBufferedFile::SetTransactionPageBytes(pageBytes); }

  // Leaf pages of 40 keys "CLARO" n i; model[n][i] is entry i + 1's record.
  void MakePages() {
    index->AddSecondaryIndex(Index("N", {1}, false, kcNone, 9));
    for (uint32_t n = 1; n <= kPages; ++n) Fill(n, 100);
    Reopen();
  }
  void Fill(uint32_t n, uint32_t base) {
    TPage* page = nullptr;
    ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
    page->SetPageType(ptLeaf);
    for (int i = 0; i < 40; ++i) {
      uint8_t key[9] = {1, 'C', 'L', 'A', 'R', 'O', static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                        static_cast<uint8_t>(i)};
      int32_t pos = i;
      page->InsertKey(key, pos);
      page->SetKeyRecord(pos, n * base + static_cast<uint32_t>(i));
    }
    index->ReleaseBuffer(page);
    if (model.size() <= n) model.resize(n + 1);
    model[n].resize(40);
    for (uint32_t i = 0; i < 40; ++i) model[n][i] = n * base + i;
  }
  // Changes entries of two pages of three (shuffled), then appends pages.
  void Change(uint32_t seed) {
    std::vector<uint32_t> order;
    for (uint32_t n = 1; n <= kPages; ++n)
      if (n % 3 != 0) order.push_back(n);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (const uint32_t n : order) {
      TPage* page = nullptr;
      ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
      const uint32_t i = (n + seed) % 40;
      page->SetKeyRecord(static_cast<int32_t>(i + 1), seed * 100000 + n);
      model[n][i] = seed * 100000 + n;
      index->ReleaseBuffer(page);
      ASSERT_LE(index->BufferCount(), index->GetSpillThreshold() + 4);
    }
    if (model.size() > kPages + 1) return;
    for (uint32_t n = kPages + 1; n <= kPages + kNewPages; ++n) {
      ASSERT_EQ(index->GetFreePage(), n);
      ASSERT_NO_FATAL_FAILURE(Fill(n, 300));
    }
  }
  void Expect(TIndexFile& file, uint32_t n) {
    TPage* page = nullptr;
    ASSERT_TRUE(file.GetPage(nullptr, 1, n, page));
    ASSERT_EQ(page->GetKeyCount(), 40) << n;
    for (int32_t i = 1; i <= 40; ++i) ASSERT_EQ(page->GetKeyRecord(i), model[n][i - 1]) << n << " " << i;
    EXPECT_EQ(page->GetKey(40)[1], 'C');
    file.ReleaseBuffer(page);
  }
  // Every page against the model, out of order, the cache within bounds.
  void ReadBack(TIndexFile& file, bool bounded) {
    std::vector<uint32_t> order(model.size() - 1);
    for (uint32_t n = 1; n < model.size(); ++n) order[n - 1] = n;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    for (const uint32_t n : order) {
      ASSERT_NO_FATAL_FAILURE(Expect(file, n));
      if (bounded) {
        ASSERT_LE(file.BufferCount(), file.GetSpillThreshold() + 4);
      }
    }
  }
  // The committed file reads back the model; the journal's rollback then
  // gives back exactly the file before.
  void ReadWrittenThenRollBack(TTableJournal& journal, const std::vector<uint8_t>& before, bool encrypted) {
    TestTable reader(engine);
    if (encrypted) reader.UsePassword("clave");
    TIndexFile written(reader, *data, &engine);
    written.FileName = folder / "t.idx";
    written.Open();
    ASSERT_NO_FATAL_FAILURE(ReadBack(written, false));
    written.Close();
    ASSERT_TRUE(journal.RollBack());
    EXPECT_EQ(ReadRaw(folder / "t.idx"), before);
  }
  // This process's open files in the private folder.
  std::vector<int> SpillFiles() {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(privateFolder + "/", 0) == 0) found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
  }
  // The page image of a small flush kept beside pages 1 to 5 before the
  // transaction (a spilled page must not take it back as its old image).
  void SmallFlush(TTableJournal& journal) {
    for (uint32_t n = 1; n <= 5; ++n) {
      TPage* page = nullptr;
      ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
      page->SetKeyRecord(1, 777000 + n);
      model[n][0] = 777000 + n;
      index->ReleaseBuffer(page);
    }
    std::vector<TTableJournal::Region> regions;
    index->AddDirtyRegions(regions);
    journal.Prepare(1, regions);
    ASSERT_TRUE(index->FlushDirty(false));
    journal.Finish();
    ASSERT_NE(index->FindCached(1)->DiskImage(), nullptr);
  }

  // batch 0: the journal is given every region at once; else a batch at a time.
  void CommitOrRollBack(size_t batch);

  const size_t pageBytes = TBufferedFile::TransactionPageBytes();
  std::vector<std::vector<uint32_t>> model{1};
  std::string privateFolder = folder / "privado";
};

class EncryptedSpilledPagesTest : public SpilledPagesTest {
 protected:
  void SetUp() override {
    encrypted = true;
    SpilledPagesTest::SetUp();
  }
};

// Two transactions over the same pages: the commit through the journal
// (blocks compared at the write; whole pages when durable), its regions
// given at once or in batches, writes exactly the model, and the journal's
// rollback puts back exactly the file before; a rolled back transaction
// leaves the file as it was and no spill file.
void SpilledPagesTest::CommitOrRollBack(size_t batch) {
  ASSERT_NO_FATAL_FAILURE(MakePages());
  // Mode 0 commits, 1 commits durably, 2 rolls back.
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    TTableJournal journal;
    journal.Attach(folder / "t.jnl", {data.get(), index.get(), nullptr}, true, {});
    index->SetJournal(&journal, 1);
    ASSERT_NO_FATAL_FAILURE(SmallFlush(journal));
    const std::vector<uint8_t> before = ReadRaw(folder / "t.idx");
    const auto modelBefore = model;
    owner.inTransaction = true;
    owner.privateFolder = privateFolder;
    ASSERT_NO_FATAL_FAILURE(Change(3));
    ASSERT_NO_FATAL_FAILURE(ReadBack(*index, true));
    ASSERT_NO_FATAL_FAILURE(Change(5));
    ASSERT_GT(index->SpilledUnitCount(), 0);
    EXPECT_EQ(index->DirtyCount(), static_cast<int32_t>(kPages - kPages / 3 + kNewPages));
    index->VerifyCache();
    // One nameless file, in clear for the plain table only; the table's
    // own untouched.
    EXPECT_TRUE(std::filesystem::is_empty(privateFolder));
    const std::vector<int> spill = SpillFiles();
    ASSERT_EQ(spill.size(), 1u);
    std::vector<uint8_t> spilled(static_cast<size_t>(lseek(spill[0], 0, SEEK_END)));
    ASSERT_EQ(pread(spill[0], spilled.data(), spilled.size(), 0), static_cast<ssize_t>(spilled.size()));
    const std::string clear = "CLARO";
    EXPECT_EQ(std::search(spilled.begin(), spilled.end(), clear.begin(), clear.end()) != spilled.end(), !encrypted);
    EXPECT_EQ(ReadRaw(folder / "t.idx"), before);
    if (mode == 2) {
      index->FreeAllBuffers();
      EXPECT_EQ(index->DirtyCount(), 0);
      EXPECT_TRUE(SpillFiles().empty());
      EXPECT_EQ(ReadRaw(folder / "t.idx"), before);
    } else {
      owner.inTransaction = false;
      journal.SetDurable(mode == 1);
      std::vector<TTableJournal::Region> regions{{0, kTableHeaderSize}};
      if (batch == 0) {
        index->AddDirtyRegions(regions);
        journal.Prepare(1, regions);
      } else {
        index->JournalDirtyRegions(journal, 1, regions, nullptr, 0, batch);
      }
      ASSERT_TRUE(index->FlushDirty(false));
      index->WriteHeader(true);
      EXPECT_EQ(index->DirtyCount(), 0);
      EXPECT_TRUE(SpillFiles().empty());
      ASSERT_NO_FATAL_FAILURE(ReadWrittenThenRollBack(journal, before, encrypted));
    }
    index->SetJournal(nullptr, 0);
    journal.Detach();
    owner.inTransaction = false;
    index->Close();
    index = NewIndex();
    index->Open();
    model = modelBefore;
    model.resize(kPages + 1);
    ASSERT_NO_FATAL_FAILURE(ReadBack(*index, false));
  }
}

TEST_F(SpilledPagesTest, ATransactionLargerThanTheCacheCommitsOrRollsBackExactly) {
  ASSERT_NO_FATAL_FAILURE(CommitOrRollBack(0));
}

// Batches of 7 regions: the header's, packed pages, pages compared at their
// write and pages past the file's end fall on both sides of their edges.
TEST_F(SpilledPagesTest, ACommitsRegionsGoToTheJournalInBatches) {
  ASSERT_NO_FATAL_FAILURE(CommitOrRollBack(7));
}

TEST_F(EncryptedSpilledPagesTest, ATransactionLargerThanTheCacheCommitsOrRollsBackExactly) {
  ASSERT_NO_FATAL_FAILURE(CommitOrRollBack(7));
}

// Read images taken over by the pages a transaction dirties count as pages
// against the spill threshold: past it they go before any page spills, none
// is taken again, and the commit (their old bytes read at the write) writes
// exactly the model and journals exactly the file before.
TEST_F(SpilledPagesTest, TakenOverImagesGoBeforeAnyPageSpills) {
  ASSERT_NO_FATAL_FAILURE(MakePages());
  TTableJournal journal;
  journal.Attach(folder / "t.jnl", {data.get(), index.get(), nullptr}, true, {});
  index->SetJournal(&journal, 1);
  const std::vector<uint8_t> before = ReadRaw(folder / "t.idx");
  owner.inTransaction = true;
  owner.privateFolder = privateFolder;
  const int32_t threshold = index->GetSpillThreshold();
  int32_t mostImages = 0;
  bool dropped = false;
  for (uint32_t n = 1; n <= kPages; ++n) {
    SCOPED_TRACE(n);
    TPage* page = nullptr;
    ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
    page->SetKeyRecord(1, 500000 + n);
    model[n][0] = 500000 + n;
    const bool imaged = page->DiskImage() != nullptr;
    index->ReleaseBuffer(page);
    int32_t images = 0;
    for (uint32_t m = 1; m <= n; ++m)
      if (const TBuffer* cached = index->FindCached(m); cached != nullptr && cached->DiskImage() != nullptr) ++images;
    mostImages = std::max(mostImages, images);
    EXPECT_LE(index->BufferCount() + images, threshold + 4);
    if (index->SpilledUnitCount() > 0) {
      EXPECT_EQ(images, 0);
    }
    dropped = dropped || (mostImages > 0 && images == 0);
    if (dropped) {
      EXPECT_FALSE(imaged);
    }
  }
  EXPECT_GT(mostImages, threshold / 4);
  EXPECT_TRUE(dropped);
  EXPECT_GT(index->SpilledUnitCount(), 0);
  owner.inTransaction = false;
  std::vector<TTableJournal::Region> regions{{0, kTableHeaderSize}};
  index->JournalDirtyRegions(journal, 1, regions, nullptr, 0, 7);
  ASSERT_TRUE(index->FlushDirty(false));
  index->WriteHeader(true);
  ASSERT_NO_FATAL_FAILURE(ReadWrittenThenRollBack(journal, before, false));
  index->SetJournal(nullptr, 0);
  journal.Detach();
}

// Pages the transaction only reads (the inner pages of an index it
// searches) keep their share of a cache the changed pages fill: changed
// pages spill before they crowd them out, and what spilled reads back.
TEST_F(SpilledPagesTest, ChangedPagesLeaveReadPagesTheirShare) {
  ASSERT_NO_FATAL_FAILURE(MakePages());
  owner.inTransaction = true;
  owner.privateFolder = privateFolder;
  const std::vector<uint32_t> read = {201, 202, 203};
  int32_t misses = 0;
  for (uint32_t n = 1; n <= 200; ++n) {
    TPage* page = nullptr;
    ASSERT_TRUE(index->GetPage(nullptr, 1, n, page));
    page->SetKeyRecord(2, 900000 + n);
    model[n][1] = 900000 + n;
    index->ReleaseBuffer(page);
    for (const uint32_t r : read) {
      if (n > 1 && index->FindCached(r) == nullptr) ++misses;
      ASSERT_NO_FATAL_FAILURE(Expect(*index, r));
    }
  }
  EXPECT_GT(index->SpilledUnitCount(), 0);
  EXPECT_EQ(misses, 0);
  ASSERT_NO_FATAL_FAILURE(ReadBack(*index, true));
  index->FreeAllBuffers();
  owner.inTransaction = false;
}

// A full disk under the spill file is the engine's write error: the pages
// it could not take stay cached and the transaction goes on. A failed read
// back is a read error that leaves the page spilled. The commit then
// writes exactly the model.
TEST_F(SpilledPagesTest, SpillFileErrorsLoseNothing) {
  namespace os = platform::os;
  ASSERT_NO_FATAL_FAILURE(MakePages());
  owner.inTransaction = true;
  owner.privateFolder = privateFolder;
  auto spillOnly = [&](int fd) {
    const std::vector<int> spill = SpillFiles();
    return std::find(spill.begin(), spill.end(), fd) != spill.end();
  };
  uint16_t code = 0;
  {
    // The disk is full once a first batch is in the spill file.
    os::ScopedDiskCalls full(
        FailingDiskCalls([&](int fd) { return spillOnly(fd) && index->SpilledUnitCount() > 0; }, nullptr));
    code = ErrorOf([&] { Change(3); });
  }
  EXPECT_EQ(code, KORVEX_WRITEERR);
  ASSERT_GT(index->SpilledUnitCount(), 0);
  index->VerifyCache();
  ASSERT_NO_FATAL_FAILURE(Change(3));
  ASSERT_NO_FATAL_FAILURE(ReadBack(*index, true));

  uint32_t spilledPage = 0;
  for (uint32_t n = 1; n < model.size() && spilledPage == 0; ++n)
    if (index->IsUnitSpilled(n)) spilledPage = n;
  ASSERT_NE(spilledPage, 0u);
  {
    os::ScopedDiskCalls failing(FailingDiskCalls(nullptr, spillOnly));
    TPage* page = nullptr;
    EXPECT_EQ(ErrorOf([&] { index->GetPage(nullptr, 1, spilledPage, page); }), KORVEX_READERR);
  }
  EXPECT_TRUE(index->IsUnitSpilled(spilledPage));
  index->VerifyCache();
  ASSERT_NO_FATAL_FAILURE(Expect(*index, spilledPage));

  owner.inTransaction = false;
  Reopen();
  EXPECT_TRUE(SpillFiles().empty());
  ASSERT_NO_FATAL_FAILURE(ReadBack(*index, false));
}

}  // namespace
}  // namespace korvex
