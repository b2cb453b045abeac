#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/values/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/record_runs.h"
#include "tests/engine/storage/data_file_fixture.h"
#include "tests/engine/storage/table_test_support.h"

namespace korvex {
namespace {

using namespace table_test;

TEST_F(DataFileTest, NewTableBytesOnDisk) {
  CreateTable(ThreeIntegersAndASmallInt(), 1);
  const auto raw = ReadRaw(path);
  ASSERT_EQ(raw.size(), 3584u + 48u);
  EXPECT_EQ(LoadU16(&raw[45]), 48);
  EXPECT_EQ(LoadU16(&raw[47]), 4);
  EXPECT_EQ(raw[8], 6);
  EXPECT_EQ(0, std::memcmp(&raw[9], engine.SignatureDigest().data(), 16));
  EXPECT_EQ(LoadU32(&raw[29]), 2u);  // next record
  EXPECT_EQ(LoadU32(&raw[33]), 1u);  // last RecordID
  EXPECT_EQ(LoadU32(&raw[41]), 1u);  // record count
  EXPECT_EQ(LoadU32(&raw[59]), 4096u);
  EXPECT_EQ(LoadU32(&raw[51]), 512u);
  // First field definition at 512: number 1, name, offset 25.
  EXPECT_EQ(LoadU16(&raw[512]), 1);
  EXPECT_EQ(raw[514], 3);
  EXPECT_EQ(LoadU16(&raw[512 + 172]), 25);
  EXPECT_EQ(LoadU16(&raw[512 + 768 + 172]), 30);
  // First record at 3584: in use, link = its own number, RecordID 1, value 1.
  EXPECT_EQ(raw[3584], 0);
  EXPECT_EQ(LoadU32(&raw[3585]), 1u);
  EXPECT_EQ(LoadU32(&raw[3589]), 1u);
  EXPECT_EQ(raw[3584 + 25], 1);
  EXPECT_EQ(LoadI32(&raw[3584 + 26]), 1);
}

TEST_F(DataFileTest, ReopensWithItsDefinitionsAndLastUpdated) {
  const double before = LocalNowDateTime();
  CreateTable(ThreeIntegersAndASmallInt(), 3);
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  EXPECT_EQ(file->GetFieldCount(), 4);
  EXPECT_EQ(file->GetRecordSize(), 48);
  EXPECT_EQ(file->GetRecordCount(), 3u);
  EXPECT_EQ(file->GetDescription(), "Tabla de prueba");
  EXPECT_EQ(file->GetField(4)->Name, "Cuatro");
  EXPECT_EQ(file->GetFieldPosition("TRES"), 3);
  EXPECT_EQ(file->GetFieldPosition("recordid"), -1);
  EXPECT_EQ(file->FindField("RecordHash")->Offset, 9);
  EXPECT_EQ(file->FindFieldByNumber(2)->Position, 2);
  EXPECT_EQ(file->GetFieldPosition("Cinco"), 0);
  EXPECT_NEAR(file->GetLastUpdated(), before, 2.0 / 86400);
  EXPECT_NO_THROW(file->CheckHeader());
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 3, record));
  EXPECT_EQ(LoadI32(record->Bytes() + 26), 3);
  file->ReleaseBuffer(record);
}

TEST_F(DataFileTest, OpenRefusesOtherFormatsAndSignatures) {
  CreateTable(ThreeIntegersAndASmallInt(), 0);
  const auto good = ReadRaw(path);
  struct Case {
    std::function<void(std::vector<uint8_t>&)> damage;
    uint16_t expected;
  } cases[] = {
      {[](auto& b) { b[8] = 5; }, KORVEX_OLDVERSION},
      {[](auto& b) { b[8] = 0; }, KORVEX_OLDVERSION},
      {[](auto& b) { b[8] = 7; }, KORVEX_BADSIGNATURE},
      {[](auto& b) { b[12] ^= 1; }, KORVEX_BADSIGNATURE},
      {[](auto& b) { StoreU16(&b[47], 1025); }, KORVEX_HEADERCORRUPT},
      {[](auto& b) { StoreU16(&b[45], 8); }, KORVEX_HEADERCORRUPT},
      {[](auto& b) { StoreU16(&b[47], 9); }, KORVEX_READERR},  // definitions past the end
  };
  for (const auto& c : cases) {
    auto bytes = good;
    c.damage(bytes);
    WriteRaw(path, bytes);
    TestTable owner(engine);
    auto file = NewFile(owner);
    EXPECT_EQ(ErrorOf([&] { file->Open(); }), c.expected);
    file->Close();
  }
}

TEST_F(DataFileTest, HeaderReadAgainIsCheckedAgain) {
  CreateTable(ThreeIntegersAndASmallInt(), 1);
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  EXPECT_FALSE(file->HeaderChanged());
  auto raw = ReadRaw(path);
  StoreI32(&raw[0], LoadI32(&raw[0]) + 1);
  WriteRaw(path, raw);
  EXPECT_TRUE(file->HeaderChanged());
  StoreU16(&raw[45], 16);  // another writer left a record too small for the system part
  WriteRaw(path, raw);
  EXPECT_EQ(ErrorOf([&] { file->HeaderChanged(); }), KORVEX_HEADERCORRUPT);
}

TEST_F(DataFileTest, CheckHeaderRefusesFieldNamesThatClash) {
  // Names compare without case and trailing blanks; the clash is found
  // wherever its two fields stand.
  const std::vector<std::vector<const char*>> cases = {
      {"Uno", "Dos", "Tres", "uno"}, {"Uno", "Dos", "DOS ", "Cuatro"}, {"Uno", "Dos", "Tres", "Cuatro"}};
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto& names = cases[c];
    CreateTable(Layout({Field(1, names[0], dtInteger), Field(2, names[1], dtInteger), Field(3, names[2], dtInteger),
                        Field(4, names[3], dtSmallInt)}),
                1);
    TestTable owner(engine);
    auto file = NewFile(owner);
    file->Open();
    EXPECT_EQ(ErrorOf([&] { file->CheckHeader(); }), c + 1 < cases.size() ? KORVEX_HEADERCORRUPT : 0) << c;
  }
}

TEST_F(DataFileTest, TableOfAnotherSignatureIsRefused) {
  TDataEngine other;
  other.SetSignature("Firma de otro motor");
  other.Activate("korvex.lck");
  {
    TestTable owner(other);
    TDataFile file(owner, &other);
    file.FileName = path;
    file.CreateFile();
    file.SetFieldDefinitions(Layout({Field(1, "A", dtInteger)}));
    file.WriteHeader(true);
    file.WriteFieldDefinitions();
    file.Close();
  }
  TestTable owner(engine);
  auto file = NewFile(owner);
  EXPECT_EQ(ErrorOf([&] { file->Open(); }), KORVEX_BADSIGNATURE);
}

TEST_F(DataFileTest, FreeRecordChainIsLastInFirstOut) {
  CreateTable(ThreeIntegersAndASmallInt(), 8);
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  for (uint32_t n : {4u, 7u, 2u}) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, record));
    ReleaseRecordSlot(*file, *record);
    file->DecRecordCount();
    file->ReleaseBuffer(record);
  }
  file->FlushDirty(false);
  file->WriteHeader(false);
  auto raw = ReadRaw(path);
  auto record = [&](uint32_t n) { return &raw[3584 + (n - 1) * 48]; };
  EXPECT_EQ(LoadU32(&raw[25]), 2u);
  EXPECT_EQ(record(2)[0], rsDeleted);
  EXPECT_EQ(LoadU32(record(2) + 1), 7u);
  EXPECT_EQ(LoadU32(record(7) + 1), 4u);
  EXPECT_EQ(LoadU32(record(4) + 1), 0u);
  EXPECT_EQ(LoadU32(&raw[41]), 5u);

  std::vector<uint32_t> taken;
  for (int i = 0; i < 4; ++i) {
    TRecord* slot = TakeRecordSlot(*file, nullptr);
    taken.push_back(slot->Number());
    slot->SetStatus(rsInUse);
    file->ReleaseBuffer(slot);
  }
  EXPECT_EQ(taken, (std::vector<uint32_t>{2, 7, 4, 9}));
  EXPECT_EQ(file->GetFreeRecord(), 10u);
  EXPECT_EQ(file->GetUnitCount(), 9u);
}

TEST_F(DataFileTest, EncryptedTableEnciphersAllButTheHeader) {
  CreateTable(ThreeIntegersAndASmallInt(), 2, "secreto");
  auto raw = ReadRaw(path);
  EXPECT_EQ(raw[172], 1);
  EXPECT_EQ(LoadU16(&raw[45]), 48);  // header in clear
  EXPECT_NE(LoadU16(&raw[512 + 172]), 25);  // definitions enciphered
  // Each record is its own chain: the two records' first blocks differ only
  // through their plain bytes, and the plain layout is not visible.
  EXPECT_NE(LoadI32(&raw[3584 + 26]), 1);
  TDataPassword password(&engine);
  password.SetText("secreto");
  std::vector<uint8_t> record(raw.begin() + 3584, raw.begin() + 3584 + 48);
  engine.DecryptBuffer(*password.Key(), record.data(), 48);
  EXPECT_EQ(LoadU32(&record[5]), 1u);
  EXPECT_EQ(LoadI32(&record[26]), 1);

  {
    TestTable owner(engine);
    owner.UsePassword("secreto");
    owner.password.reset();  // found by the open
    auto file = NewFile(owner);
    file->Open();
    EXPECT_EQ(file->GetField(1)->Name, "Uno");
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 2, record));
    EXPECT_EQ(LoadI32(record->Bytes() + 26), 2);
    file->ReleaseBuffer(record);
  }
  for (const char* wrong : {"", "Secreto"}) {
    TestTable owner(engine);
    if (*wrong) owner.UsePassword(wrong);
    auto file = NewFile(owner);
    EXPECT_EQ(ErrorOf([&] { file->Open(); }), KORVEX_NOTSUFFTABLERIGHTS) << wrong;
  }
}

TEST_F(DataFileTest, TruncateKeepsDefinitionsAndRestartsTheCounter) {
  CreateTable(ThreeIntegersAndASmallInt(), 3);
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  file->Truncate();
  file->WriteHeader(false);
  auto raw = ReadRaw(path);
  EXPECT_EQ(raw.size(), 3584u);
  EXPECT_EQ(LoadI32(&raw[0]), 1);
  EXPECT_EQ(LoadU32(&raw[29]), 1u);
  EXPECT_EQ(LoadU32(&raw[33]), 0u);
  EXPECT_EQ(LoadU32(&raw[41]), 0u);
  EXPECT_EQ(raw[71], 15);  // description kept
  EXPECT_EQ(LoadU16(&raw[47]), 4);
}

// Cached records take the record size the header has when they are read;
// a size that moves drops the cache, which is refused while a record is in
// use (its bytes would lose their place).
TEST_F(DataFileTest, CachedRecordsFollowTheRecordSize) {
  CreateTable(ThreeIntegersAndASmallInt(), 3);
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  TRecord* record = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 2, record));
  ASSERT_EQ(record->ByteCount(), 48);
  std::vector<TFieldDefinition> wider = ThreeIntegersAndASmallInt();
  wider.push_back(table_test::Field(5, "Cinco", dtString, 400));
  file->SetFieldDefinitions(table_test::Layout(wider));
  const auto size = static_cast<int32_t>(file->GetRecordSize());
  ASSERT_GT(size, 400);
  TRecord* other = nullptr;
  EXPECT_EQ(ErrorOf([&] { file->GetRecord(nullptr, 1, other); }), KORVEX_FILECORRUPT);
  file->ReleaseBuffer(record);
  // Once nothing is in use the next record comes at the new size.
  ASSERT_TRUE(file->GetRecord(nullptr, 4, record));
  EXPECT_EQ(record->ByteCount(), size);
  EXPECT_LE(file->RecordsPerGroup() * static_cast<uint32_t>(size), 4096u);
  EXPECT_TRUE(record->IsDirty());
  file->ReleaseBuffer(record);
}

// A group of records takes its room in the file's runs when it fits their
// block, else a heap block of its own: records of either size are cached,
// written and read back alike.
TEST_F(DataFileTest, RecordsTooLargeForARunBlockAreCachedAlone) {
  for (const int fillers : {0, 124}) {
    std::vector<TFieldDefinition> fields = ThreeIntegersAndASmallInt();
    for (int n = 0; n < fillers; ++n) fields.push_back(table_test::Field(5 + n, "F", dtBytes, 500));
    fields = table_test::Layout(fields);
    CreateTable(fields, 5);
    TestTable owner(engine);
    auto file = NewFile(owner);
    file->Open();
    const auto size = static_cast<size_t>(file->GetRecordSize());
    ASSERT_EQ(TRecordRuns::Fits(size), fillers == 0) << size;
    const size_t last = fields.back().Offset + 1;
    for (uint32_t n = 1; n <= 5; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, record));
      ASSERT_EQ(LoadI32(record->Bytes() + fields[0].Offset + 1), static_cast<int32_t>(n));
      record->Bytes()[last] = static_cast<uint8_t>(0xA0 + n);
      record->MarkDirty();
      file->ReleaseBuffer(record);
    }
    EXPECT_TRUE(file->FlushDirty(false));
    file->FreeAllBuffers();
    for (uint32_t n = 1; n <= 5; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, record));
      EXPECT_EQ(record->Bytes()[last], 0xA0 + n) << size << " " << n;
      EXPECT_EQ(LoadI32(record->Bytes() + fields[0].Offset + 1), static_cast<int32_t>(n));
      file->ReleaseBuffer(record);
    }
    file->Close();
  }
}

// Records are cached a group (about a page) at a time, but a flush writes
// only the records that changed, each run of consecutive ones (across group
// boundaries) as one region: another user's record between two of ours keeps
// what they wrote.
TEST_F(DataFileTest, GroupedRecordsWriteOnlyWhatChanged) {
  CreateTable(ThreeIntegersAndASmallInt(), 150);
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  const uint32_t per = file->RecordsPerGroup();
  ASSERT_TRUE(per > 1 && 64 % per == 0) << per;
  auto value = [&](uint32_t n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file->GetRecord(nullptr, n, record));
    const int32_t read = LoadI32(record->Bytes() + 26);
    file->ReleaseBuffer(record);
    return read;
  };
  // A miss reads its record's whole group.
  EXPECT_EQ(value(63), 63);
  EXPECT_EQ(value(67), 67);
  EXPECT_NE(file->FindRecord(63), nullptr);
  EXPECT_NE(file->FindRecord(61), nullptr);

  auto raw = ReadRaw(path);
  auto at = [](uint32_t n) { return 3584 + (n - 1) * 48; };
  StoreI32(&raw[at(63) + 26], 999);  // another user's change
  WriteRaw(path, raw);
  for (uint32_t n : {62u, 64u, 65u, 66u, 100u}) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, record));
    StoreI32(record->Bytes() + 26, -static_cast<int32_t>(n));
    record->MarkDirty();
    file->ReleaseBuffer(record);
  }
  EXPECT_EQ(file->DirtyCount(), 5);
  std::vector<TTableJournal::Region> regions;
  file->AddDirtyRegions(regions);
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const auto& region : regions) spans.emplace_back(region.Start, region.End);
  EXPECT_EQ(spans, (std::vector<std::pair<int64_t, int64_t>>{
                       {at(62), at(63)}, {at(64), at(67)}, {at(100), at(101)}}));
  EXPECT_TRUE(file->FlushDirty(false));
  EXPECT_EQ(file->DirtyCount(), 0);
  raw = ReadRaw(path);
  for (uint32_t n : {62u, 64u, 65u, 66u, 100u}) EXPECT_EQ(LoadI32(&raw[at(n) + 26]), -static_cast<int32_t>(n)) << n;
  EXPECT_EQ(LoadI32(&raw[at(63) + 26]), 999);
  EXPECT_EQ(LoadI32(&raw[at(67) + 26]), 67);
}

// Through a cache of a few groups: clean groups are evicted whole, dirty ones
// are written first (outside a transaction), a pinned record keeps its place
// and its unsaved bytes, and a read-ahead window over it does not reload it.
TEST_F(DataFileTest, ASmallRecordCacheEvictsWholeGroupsAndSparesPinnedRecords) {
  constexpr uint32_t kRecords = 5000;
  CreateTable(ThreeIntegersAndASmallInt(), kRecords);
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  const int32_t budget = file->GroupCapacity();
  ASSERT_LT(budget, static_cast<int32_t>(kRecords / file->RecordsPerGroup()));
  TRecord* pinned = nullptr;
  ASSERT_TRUE(file->GetRecord(nullptr, 3, pinned));
  StoreI32(pinned->Bytes() + 26, -3);  // not marked yet
  struct Ahead : TBufferCursor {
    bool StrictChangeDetection() const override { return true; }
    bool TableChangedByOtherUser() override { return false; }
    int32_t UnitsAhead(int) override { return 100; }
  } ahead;
  for (uint32_t n = kRecords; n >= 1; --n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(&ahead, n, record, n % 2 == 0, kBackward));
    if (n != 3) {
      EXPECT_EQ(LoadI32(record->Bytes() + 26), static_cast<int32_t>(n)) << n;
    }
    if (n % 7 == 0) {
      StoreI32(record->Bytes() + 26, -static_cast<int32_t>(n));
      record->MarkDirty();
    }
    file->ReleaseBuffer(record);
    EXPECT_LE(file->BufferCount(), budget);
  }
  EXPECT_EQ(LoadI32(pinned->Bytes() + 26), -3);
  pinned->MarkDirty();
  file->ReleaseBuffer(pinned);
  file->FlushDirty(false);
  const auto raw = ReadRaw(path);
  EXPECT_EQ(file->GroupCapacity(), budget);
  for (uint32_t n = 1; n <= kRecords; ++n) {
    const int32_t expected = n % 7 == 0 || n == 3 ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
    ASSERT_EQ(LoadI32(&raw[3584 + (n - 1) * 48 + 26]), expected) << n;
  }
}

// A large cache reads ahead in windows of a kept buffer's size, not half
// the cache at once (a fresh buffer a read, each of its pages first
// touched); the default small cache in windows of half the groups it keeps
// (at least kMinGroups, more records than its budget), not half the budget.
TEST_F(DataFileTest, ALargeCacheReadsAheadInBoundedWindows) {
  constexpr uint32_t kRecords = 6000;  // 288,000 bytes
  const TEngineSettings defaults = engine.Settings();
  struct TCase {
    int32_t CacheBytes;  // 0: the default
    int MostReads;
  };
  // 48-byte records, 64 a group: the default cache keeps 32 groups.
  for (const TCase& test : {TCase{8 << 20, 6}, TCase{0, 6}}) {
    SCOPED_TRACE(test.CacheBytes);
    TEngineSettings settings = defaults;
    if (test.CacheBytes > 0) settings.MaxTableDataBufferSize = test.CacheBytes;
    engine.Deactivate();
    engine.SetSettings(settings);
    engine.Activate("korvex.lck");
    CreateTable(ThreeIntegersAndASmallInt(), kRecords);
    TestTable owner(engine);
    auto file = NewFile(owner);
    file->Open();
    struct Ahead : TBufferCursor {
      bool StrictChangeDetection() const override { return true; }
      bool TableChangedByOtherUser() override { return false; }
      int32_t UnitsAhead(int) override { return 1 << 20; }
    } ahead;
    namespace os = platform::os;
    size_t largest = 0;
    int reads = 0;
    os::DiskCalls counting = os::SystemDiskCalls();
    counting.pread = [&](int fd, void* buffer, size_t count, off_t offset) {
      largest = std::max(largest, count);
      ++reads;
      return os::SystemDiskCalls().pread(fd, buffer, count, offset);
    };
    {
      os::ScopedDiskCalls scoped(counting);
      for (uint32_t n = 1; n <= kRecords; ++n) {
        TRecord* record = nullptr;
        ASSERT_TRUE(file->GetRecord(&ahead, n, record, true, kForward));
        ASSERT_EQ(LoadI32(record->Bytes() + 26), static_cast<int32_t>(n)) << n;
        file->ReleaseBuffer(record);
        ASSERT_LE(file->BufferCount(), file->GroupCapacity());
      }
    }
    EXPECT_LE(largest, size_t{64} << 10);
    EXPECT_LE(reads, test.MostReads);  // every record read once, in few windows
    file->Close();
  }
}

// Scattered misses (an index order, key lookups) read each record's whole
// group in one call: every later record of that group is a hit, the last
// group's short read included.
TEST_F(DataFileTest, AScatteredMissReadsItsWholeGroupOnce) {
  constexpr uint32_t kRecords = 1000;  // 48-byte records, 64 a group: 16 groups, the last of 40
  CreateTable(ThreeIntegersAndASmallInt(), kRecords);
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  ASSERT_EQ(file->RecordsPerGroup(), 64u);
  std::vector<uint32_t> order(kRecords);
  for (uint32_t n = 0; n < kRecords; ++n) order[n] = n + 1;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  namespace os = platform::os;
  int reads = 0;
  os::DiskCalls counting = os::SystemDiskCalls();
  counting.pread = [&](int fd, void* buffer, size_t count, off_t offset) {
    ++reads;
    return os::SystemDiskCalls().pread(fd, buffer, count, offset);
  };
  {
    os::ScopedDiskCalls scoped(counting);
    for (uint32_t n : order) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, record));
      ASSERT_EQ(LoadI32(record->Bytes() + 26), static_cast<int32_t>(n)) << n;
      file->ReleaseBuffer(record);
    }
  }
  EXPECT_EQ(reads, 16);
  file->Close();
}

// A batch read ahead is put in file order by its record numbers: the
// order of a comparison sort, whatever the count and the numbers' width
// (one digit, several, the highest number a table may have).
TEST(RecordNumberSort, OrdersAsAComparisonSortDoes) {
  struct Case {
    size_t Count;
    uint32_t Highest;
  };
  std::mt19937 random(5);
  for (const Case test : {Case{10, 100}, Case{63, 5000}, Case{64, 2047}, Case{3000, 2048}, Case{20000, 1000000},
                          Case{5000, UINT32_MAX}}) {
    std::vector<uint64_t> pairs(test.Count);
    std::uniform_int_distribution<uint32_t> number(1, test.Highest);
    for (size_t k = 0; k < pairs.size(); ++k) pairs[k] = uint64_t{number(random)} << 32 | k;
    pairs.back() = uint64_t{test.Highest} << 32 | (pairs.size() - 1);
    std::vector<uint64_t> expected = pairs;
    std::sort(expected.begin(), expected.end());
    SortByRecordNumber(pairs, test.Highest);
    EXPECT_EQ(pairs, expected) << test.Count << " up to " << test.Highest;
  }
}

TEST_F(DataFileTest, DefinitionLimits) {
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->CreateFile();
  std::vector<TFieldDefinition> blobs;
  for (int i = 1; i <= 129; ++i) blobs.push_back(Field(i, "B", dtBlob, 0, stMemo));
  EXPECT_EQ(ErrorOf([&] { file->SetFieldDefinitions(Layout(blobs)); }), KORVEX_BLOBLIMIT);
  // Record sizes: 65528 fits, one byte more rounds to 65536.
  auto big = [](int bytes) {
    std::vector<TFieldDefinition> fields;
    int left = bytes - kRecordSystemSize;
    for (int n = 1; left > 0; ++n) {
      int size = std::min(left - 1, 512);
      fields.push_back(Field(n, "F", dtBytes, static_cast<uint16_t>(size)));
      left -= size + 1;
    }
    return Layout(fields);
  };
  EXPECT_EQ(ErrorOf([&] { file->SetFieldDefinitions(big(65528)); }), 0);
  EXPECT_EQ(file->GetRecordSize(), 65528);
  EXPECT_EQ(ErrorOf([&] { file->SetFieldDefinitions(big(65529)); }), KORVEX_RECTOOBIG);
}

TEST_F(DataFileTest, CountersAndSetters) {
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->CreateFile();
  file->SetLastRecordID(2147483647u);
  EXPECT_EQ(file->IncLastRecordID(), 1u);
  file->WriteHeader(true);
  EXPECT_FALSE(file->HeaderMarkedChanged());
  file->SetLocaleId(0);  // unchanged value: header stays clean
  EXPECT_FALSE(file->HeaderMarkedChanged());
  file->SetRecordCount(3);
  EXPECT_TRUE(file->HeaderMarkedChanged());
}

// A sparse file one record short of the 4,000,000,000-byte limit takes
// exactly one more record.
TEST_F(DataFileTest, FileNeverPassesItsSizeLimit) {
  CreateTable(ThreeIntegersAndASmallInt(), 0);
  constexpr int64_t kDataOffset = 512 + 768 * 4;
  constexpr int64_t kRecordSize = 48;
  constexpr int64_t kLimit = 4'000'000'000;
  const auto slots = static_cast<uint32_t>((kLimit - kDataOffset) / kRecordSize) - 1;
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  file->SetReportedCounters(slots, 0, 46000, 0);
  std::filesystem::resize_file(path, static_cast<uintmax_t>(kDataOffset + int64_t{slots} * kRecordSize));
  TRecord* last = TakeRecordSlot(*file, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Number(), slots + 1);
  EXPECT_LE(kDataOffset + int64_t{last->Number()} * kRecordSize, kLimit);
  file->ReleaseBuffer(last);
  EXPECT_EQ(ErrorOf([&] { TakeRecordSlot(*file, nullptr); }), KORVEX_TABLEFULL);
  EXPECT_EQ(file->GetUnitCount(), slots + 1);
}

TEST_F(DataFileTest, ReportedCountersFollowTheHeaderRules) {
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->CreateFile();
  file->SetReportedCounters(41, 57, 46000.5, 39);
  EXPECT_EQ(file->Header().NextRecord(), 42);
  EXPECT_EQ(file->GetUnitCount(), 41u);
  EXPECT_EQ(file->GetLastRecordID(), 57u);
  EXPECT_EQ(file->Header().LastUpdatedStored(), 46000.5 - 693594);
  EXPECT_EQ(file->GetLastUpdated(), 46000.5);
  EXPECT_EQ(file->GetRecordCount(), 39u);
}

TEST_F(DataFileTest, CheckAndVerifyReportAndRepair) {
  auto fields = ThreeIntegersAndASmallInt();
  CreateTable(fields, 2);
  auto raw = ReadRaw(path);
  StoreU16(&raw[512 + 768 + 172], 31);       // field 2 offset wrong
  raw[512 + 2 * 768 + 3] = '9';              // field 3's name starts with a digit
  StoreU16(&raw[25], 9);                     // free pointer beyond the slots
  raw.resize(raw.size() + 20);               // a partial record
  WriteRaw(path, raw);

  struct Log : TVerifyLog {
    void LogMessage(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
  } report, repair;
  TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  EXPECT_EQ(ErrorOf([&] { file->CheckHeader(); }), KORVEX_HEADERCORRUPT);
  EXPECT_FALSE(file->VerifyHeader(report, true));
  EXPECT_EQ(report.lines, (std::vector<std::string>{"Invalid field offset for field Dos in table header",
                                                    "Invalid field name (first character) for field 9res in table header",
                                                    "Physical records not aligned on even record size boundaries",
                                                    "Invalid next free record pointer"}));
  EXPECT_FALSE(file->VerifyHeader(repair, false));
  EXPECT_EQ(repair.lines[1], "Invalid field name (first character) for field 9res in table header, error fixed");
  EXPECT_EQ(repair.lines[2], "Physical records not aligned on even record size boundaries, error fixed");
  EXPECT_EQ(file->GetField(3)->Name, "_9res");
  file->WriteHeader(false);
  file->WriteFieldDefinitions();
  EXPECT_NO_THROW(file->CheckHeader());
  EXPECT_EQ(ReadRaw(path).size(), 3584u + 2 * 48);
  Log again;
  EXPECT_TRUE(file->VerifyHeader(again, true));
}

TEST_F(DataFileTest, RandomHeadersAndDefinitionsFailWithEngineErrors) {
  CreateTable(ThreeIntegersAndASmallInt(), 2);
  const auto good = ReadRaw(path);
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    auto bytes = good;
    // Keep version and signature so the damage reaches the deeper checks.
    const int from = round % 2 == 0 ? 25 : 512;
    const int to = round % 2 == 0 ? 512 : static_cast<int>(bytes.size());
    for (int i = 0; i < 40; ++i) bytes[from + random() % (to - from)] = static_cast<uint8_t>(random());
    if (round % 3 == 0) StoreU16(&bytes[47], static_cast<uint16_t>(random() % 8));
    WriteRaw(path, bytes);
    TestTable owner(engine);
    auto file = NewFile(owner);
    try {
      file->Open();
      struct : TVerifyLog {
        void LogMessage(const std::string&) override {}
      } log;
      ErrorOf([&] { file->CheckHeader(); });
      file->VerifyHeader(log, true);
      TRecord* record = nullptr;
      if (file->GetUnitCount() > 0 && file->GetRecord(nullptr, 1, record)) {
        record->GetNextFree();
        ComputeRecordHash(record->Bytes(), record->ByteCount(), file->Fields());
        file->ReleaseBuffer(record);
      }
    } catch (const EKORVEXEngineError&) {
    }
    file->Close();
  }
}

}  // namespace
}  // namespace korvex
