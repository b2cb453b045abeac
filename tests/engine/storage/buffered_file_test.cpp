#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "platform/os/invariant.h"
#include "engine/session/data_engine.h"
#include "platform/os/disk_calls.h"
#include "tests/support/test_tools.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

constexpr int32_t kUnitSize = 64;
constexpr int64_t kHeaderSize = 512;

using testing_support::TempFolder;
using testing_support::ErrorOf;

class TestTable : public TBufferedTable {
 public:
  std::string TableName() const override { return "Clients"; }
  std::string DatabaseName() const override { return "Datos"; }
  bool InTransaction() const override { return inTransaction; }
  bool Modified() const override { return modified; }
  void SetModified() override { modified = true; }
  bool ForceBufferFlush() const override { return false; }
  bool inTransaction = false;
  bool modified = false;
};

// A table file with an 8-byte header (change counter, unit count) in a
// 512-byte header area and units of 64 bytes.
class TestFile : public TBufferedFile {
 public:
  TestFile(TestTable& table, TDataEngine& engine, int32_t budget, int32_t readAheadLimit)
      : TBufferedFile(table, &engine), budget_(budget), readAheadLimit_(readAheadLimit) {}

  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TByteBuffer>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() override {
    Engine().RaiseError(KORVEX_FILECORRUPT, {.DatabaseName = GetDatabaseName(), .TableName = GetTableName()});
  }
  void CheckCanGrow() override {
    if (unitCount_ >= maxUnits) Engine().RaiseError(KORVEX_TABLEFULL, {.TableName = GetTableName()});
  }
  void AddUnit() override {
    ++unitCount_;
    MarkHeaderChanged();
  }
  int32_t GetMaxBufferCount() override { return budget_; }
  int32_t GetReadAheadLimit() override { return readAheadLimit_; }
  int32_t GetUnitSize() override { return kUnitSize; }
  int32_t GetBufferSize() override { return bufferSize_; }
  int64_t GetDataOffset() override { return kHeaderSize; }
  uint32_t GetUnitCount() override { return unitCount_; }
  uint32_t GetHeaderChangeCount() override { return changeCount_; }
  int32_t GetCapacityStep() override { return 4; }
  int32_t GetReadAheadCount(TBufferCursor* cursor, int direction) override {
    return cursor == nullptr ? 1 : std::min(cursor->UnitsAhead(direction), ReadAheadLimit());
  }
  void ReadHeader() override {
    uint8_t bytes[8];
    ReadAt(bytes);
    changeCount_ = Get32(bytes);
    unitCount_ = Get32(bytes + 4);
  }
  bool WriteHeader(bool force) override {
    if (!force && !headerChanged_) return false;
    ++changeCount_;
    uint8_t bytes[8];
    Put32(bytes, changeCount_);
    Put32(bytes + 4, unitCount_);
    {
      TFileAccess access(*this);
      Seek(kSeekFromStart, 0);
      WriteBuffer(bytes, 8);
    }
    headerChanged_ = false;
    return true;
  }
  void MarkHeaderChanged() override {
    headerChanged_ = true;
    Table().SetModified();
  }
  void Truncate() override {
    TBufferedFile::Truncate();
    unitCount_ = 0;
    MarkHeaderChanged();
  }
  void CheckHeader() override {}
  void VerifyHeader(TBufferCursor*, bool) override {}
  bool HeaderChanged() override {
    uint8_t bytes[8];
    ReadAt(bytes);
    return Get32(bytes) != changeCount_;
  }

  // The budget a data file of this buffer size gets from the settings.
  int32_t DataBudget(int32_t bufferSize) {
    bufferSize_ = bufferSize;
    const TEngineSettings& settings = Engine().Settings();
    int32_t budget = BudgetFromSettings(settings.MaxTableDataBufferSize, settings.MaxTableDataBufferCount,
                                        static_cast<int32_t>(sizeof(TBuffer)));
    bufferSize_ = kUnitSize;
    return budget;
  }

  uint32_t maxUnits = 1000000;

 private:
  void ReadAt(uint8_t* bytes) {
    {
      TFileAccess access(*this);
      Seek(kSeekFromStart, 0);
      ReadBuffer(bytes, 8);
    }
  }
  static uint32_t Get32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24; }
  static void Put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  int32_t budget_;
  int32_t readAheadLimit_;
  int32_t bufferSize_ = kUnitSize;
  uint32_t unitCount_ = 0;
  uint32_t changeCount_ = 0;
  bool headerChanged_ = false;
};

class TestCursor : public TBufferCursor {
 public:
  explicit TestCursor(TestFile& file) : file_(file) {}
  bool StrictChangeDetection() const override { return strict; }
  bool TableChangedByOtherUser() override {
    ++asked;
    return file_.HeaderChanged();
  }
  int32_t UnitsAhead(int) override { return ahead; }
  bool strict = false;
  int32_t ahead = 1000;
  int asked = 0;

 private:
  TestFile& file_;
};

// Counts the transfers of the file routines; a write can be made to fail.
struct TransferLog {
  std::vector<size_t> reads;
  std::vector<size_t> writes;
  int failWrites = 0;  // errno for every write while set
};

os::DiskCalls Counting(TransferLog& log) {
  os::DiskCalls calls = os::SystemDiskCalls();
  calls.read = [&log](int fd, void* buffer, size_t count) {
    log.reads.push_back(count);
    return os::SystemDiskCalls().read(fd, buffer, count);
  };
  calls.write = [&log](int fd, const void* buffer, size_t count) -> ssize_t {
    if (log.failWrites != 0) {
      errno = log.failWrites;
      return -1;
    }
    log.writes.push_back(count);
    return os::SystemDiskCalls().write(fd, buffer, count);
  };
  calls.pread = [&log](int fd, void* buffer, size_t count, off_t offset) {
    log.reads.push_back(count);
    return os::SystemDiskCalls().pread(fd, buffer, count, offset);
  };
  calls.pwrite = [&log](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    if (log.failWrites != 0) {
      errno = log.failWrites;
      return -1;
    }
    log.writes.push_back(count);
    return os::SystemDiskCalls().pwrite(fd, buffer, count, offset);
  };
  return calls;
}

// Unit n of the test files holds the byte n in each of its 64 bytes.
std::vector<uint8_t> UnitBytes(uint32_t n) { return std::vector<uint8_t>(kUnitSize, static_cast<uint8_t>(n)); }

class BufferedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Activate("korvex.lck"); }

  // A table file of `units` units on disk, opened through a TestFile.
  std::unique_ptr<TestFile> MakeFile(uint32_t units, int32_t budget, int32_t readAheadLimit) {
    path = folder / "Clients.dat";
    std::vector<uint8_t> bytes(kHeaderSize, 0);
    bytes[0] = 1;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(units >> (8 * i));
    for (uint32_t n = 1; n <= units; ++n) {
      std::vector<uint8_t> unit = UnitBytes(n);
      bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto file = std::make_unique<TestFile>(table, engine, budget, readAheadLimit);
    file->FileName = path;
    file->Open();
    file->ReadHeader();
    file->ResetCache();
    return file;
  }

  std::vector<uint8_t> DiskUnit(uint32_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(kHeaderSize + static_cast<int64_t>(n - 1) * kUnitSize);
    std::vector<uint8_t> bytes(kUnitSize);
    in.read(reinterpret_cast<char*>(bytes.data()), kUnitSize);
    return bytes;
  }

  // Reads (or with `value` rewrites) one unit through the cache.
  void Touch(TestFile& file, uint32_t n, int value = -1, TBufferCursor* cursor = nullptr, int direction = 0) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file.GetBuffer(cursor, 0, buffer, direction, cursor != nullptr, n));
    ASSERT_EQ(buffer->Number, n);
    if (value >= 0) {
      std::vector<uint8_t> bytes(kUnitSize, static_cast<uint8_t>(value));
      buffer->SetData(bytes.data());
    }
    file.ReleaseBuffer(buffer);
  }

  TDataEngine engine;
  TempFolder folder;
  TestTable table;
  std::string path;
};

// Units on both sides of the blocks' edges, far apart, set again, erased:
// each keeps its own slot and they come out in number order.
TEST(SpilledUnitsTest, SlotsByNumberComeOutInOrder) {
  TSpilledUnits units;
  EXPECT_FALSE(units.Contains(1));
  const std::map<uint32_t, uint32_t> slots = {{1, 0}, {1023, 7}, {1024, 3}, {1025, 9}, {5000, 1}, {70000, 2}};
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) units.Set(it->first, it->second);
  units.Set(1024, 4);  // moved to another slot: still one unit
  std::map<uint32_t, uint32_t> expected = slots;
  expected[1024] = 4;
  units.Erase(5000);
  units.Erase(4999);  // never spilled
  units.Erase(900000);  // past every block
  expected.erase(5000);
  EXPECT_EQ(units.Size(), expected.size());
  std::vector<std::pair<uint32_t, uint32_t>> listed;
  units.ForEach([&](uint32_t number, uint32_t slot) { listed.emplace_back(number, slot); });
  const std::vector<std::pair<uint32_t, uint32_t>> inOrder(expected.begin(), expected.end());
  EXPECT_EQ(listed, inOrder);
  for (const auto& [number, slot] : expected) {
    EXPECT_TRUE(units.Contains(number));
    EXPECT_EQ(units.SlotOf(number), slot);
  }
  for (uint32_t number : {2u, 1022u, 1026u, 5000u, 69999u, 900000u}) EXPECT_FALSE(units.Contains(number)) << number;
  units.Clear();
  EXPECT_TRUE(units.Empty());
  EXPECT_FALSE(units.Contains(1));
}

// A table of values (held while First != 0) in blocks of 256: the places
// of held values stay put while others are set far past them, re-set and
// erased (a flush walks its list of them while it erases), and the walk
// comes out in number order with the values it may change.
TEST(NumberTableTest, HeldValuesKeepTheirPlacesAndComeOutInOrder) {
  struct Value {
    uint32_t First = 0;
    uint64_t Mask = 0;
    explicit operator bool() const { return First != 0; }
  };
  TNumberTable<Value, 8> table;
  EXPECT_EQ(table.Find(0), nullptr);
  std::map<uint32_t, uint64_t> expected;
  for (uint32_t number : {255u, 256u, 257u, 1u, 0u}) {
    table.Set(number, {number + 1, number});
    expected[number] = number;
  }
  Value* kept = table.Find(256);
  ASSERT_NE(kept, nullptr);
  table.Set(300000, {7, 300000});  // far: the block list grows
  expected[300000] = 300000;
  table.Set(256, {257, 99});  // set again: one value, same place
  expected[256] = 99;
  table.Erase(255);
  table.Erase(254);     // never set
  table.Erase(900000);  // past every block
  expected.erase(255);
  EXPECT_EQ(table.Find(256), kept);
  EXPECT_EQ(kept->Mask, 99u);
  EXPECT_EQ(table.Find(255), nullptr);
  EXPECT_EQ(table.Size(), expected.size());
  table.ForEach([](uint32_t, Value& value) { value.Mask += 1000; });
  std::map<uint32_t, uint64_t> listed;
  std::vector<uint32_t> order;
  std::as_const(table).ForEach([&](uint32_t number, const Value& value) {
    order.push_back(number);
    listed[number] = value.Mask - 1000;
  });
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  for (uint32_t number : {2u, 258u, 511u, 512u, 299999u, 300001u}) EXPECT_EQ(table.Find(number), nullptr) << number;
  table.Clear();
  EXPECT_TRUE(table.Empty());
  EXPECT_EQ(table.Find(256), nullptr);
}

TEST_F(BufferedFileTest, TheBudgetComesFromTheBufferSettings) {
  auto file = MakeFile(1, 8, 1);
  int32_t perBuffer = 100 + static_cast<int32_t>(sizeof(TBuffer));
  EXPECT_EQ(file->DataBudget(100), std::min(32768 / perBuffer, 8192));
  EXPECT_EQ(file->DataBudget(0), 8192);
  EXPECT_EQ(file->DataBudget(1'000'000), 1);
}

TEST_F(BufferedFileTest, ScansReadEachReadAheadWindowWithOneRead) {
  auto file = MakeFile(40, 16, 8);
  TestCursor cursor(*file);
  cursor.strict = true;  // no header reads between the windows
  Touch(*file, 3, 0xAA);  // cached and dirty before the scan
  TransferLog log;
  os::ScopedDiskCalls counting(Counting(log));

  for (uint32_t n = 1; n <= 40; ++n) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor, 0, buffer, kForward, true, n));
    EXPECT_EQ(static_cast<TByteBuffer*>(buffer)->Data, n == 3 ? std::vector<uint8_t>(kUnitSize, 0xAA) : UnitBytes(n)) << n;
    file->ReleaseBuffer(buffer);
  }
  EXPECT_EQ(log.reads, std::vector<size_t>(5, 8 * kUnitSize));  // windows 1-8, 9-16, ..., 33-40
  EXPECT_LE(file->BufferCount(), 16);
  EXPECT_TRUE(file->FindCached(3)->Dirty);  // kept its unsaved content

  // Backwards the windows end at the unit asked for.
  log.reads.clear();
  file->FreeAllBuffers();
  for (uint32_t n = 40; n >= 1; --n) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor, 0, buffer, kBackward, true, n));
    EXPECT_EQ(static_cast<TByteBuffer*>(buffer)->Data, UnitBytes(n)) << n;
    file->ReleaseBuffer(buffer);
  }
  EXPECT_EQ(log.reads, std::vector<size_t>(5, 8 * kUnitSize));

  // Near the end the window stops at the last unit.
  log.reads.clear();
  file->FreeAllBuffers();
  Touch(*file, 37, -1, &cursor, kForward);
  EXPECT_EQ(log.reads, std::vector<size_t>{4 * kUnitSize});
}

TEST_F(BufferedFileTest, FlushWritesEachRunOfConsecutiveDirtyUnitsWithOneWrite) {
  auto file = MakeFile(12, 16, 1);
  Touch(*file, 10, 0x10);
  Touch(*file, 8, 0x08);
  Touch(*file, 7, 0x07);
  Touch(*file, 9);  // cached, clean
  TransferLog log;
  {
    os::ScopedDiskCalls counting(Counting(log));
    EXPECT_TRUE(file->FlushDirty(false));
    EXPECT_FALSE(file->FlushDirty(false));  // nothing left
  }
  EXPECT_EQ(log.writes, (std::vector<size_t>{2 * kUnitSize, kUnitSize}));
  EXPECT_EQ(DiskUnit(7), std::vector<uint8_t>(kUnitSize, 0x07));
  EXPECT_EQ(DiskUnit(8), std::vector<uint8_t>(kUnitSize, 0x08));
  EXPECT_EQ(DiskUnit(9), UnitBytes(9));
  EXPECT_EQ(DiskUnit(10), std::vector<uint8_t>(kUnitSize, 0x10));
  EXPECT_TRUE(table.modified);
}

// A run longer than one write's slice goes out in slices, in order.
TEST_F(BufferedFileTest, ALongRunIsWrittenInSlices) {
  const auto perWrite = static_cast<uint32_t>(TBufferedFile::kMaxWriteBytes / kUnitSize);
  const uint32_t units = perWrite + 3;
  auto file = MakeFile(units + 1, static_cast<int32_t>(units + 1), 1);
  for (uint32_t n = 1; n <= units; ++n) Touch(*file, n, static_cast<int>(n % 251));
  TransferLog log;
  {
    os::ScopedDiskCalls counting(Counting(log));
    EXPECT_TRUE(file->FlushDirty(false));
  }
  EXPECT_EQ(log.writes, (std::vector<size_t>{TBufferedFile::kMaxWriteBytes, 3 * kUnitSize}));
  EXPECT_EQ(file->DirtyCount(), 0);
  for (uint32_t n : {1u, perWrite, perWrite + 1, units})
    EXPECT_EQ(DiskUnit(n), std::vector<uint8_t>(kUnitSize, static_cast<uint8_t>(n % 251))) << n;
  EXPECT_EQ(DiskUnit(units + 1), UnitBytes(units + 1));
}

TEST_F(BufferedFileTest, NothingIsWrittenInsideATransactionUntilCommit) {
  auto file = MakeFile(20, 4, 1);
  table.inTransaction = true;
  TransferLog log;
  {
    os::ScopedDiskCalls counting(Counting(log));
    for (uint32_t n = 1; n <= 10; ++n) Touch(*file, n, 0x80 + static_cast<int>(n));
    EXPECT_EQ(file->Capacity(), 12);  // grown twice by the capacity step
    file->TrimCache();                // inside the transaction a trim writes nothing either
  }
  EXPECT_TRUE(log.writes.empty());
  EXPECT_EQ(file->BufferCount(), 10);
  EXPECT_EQ(DiskUnit(5), UnitBytes(5));

  // Commit: the owner flushes, then trims back to the budget.
  table.inTransaction = false;
  {
    os::ScopedDiskCalls counting(Counting(log));
    file->FlushDirty(false);
    file->TrimCache();
  }
  EXPECT_EQ(log.writes, std::vector<size_t>{10 * kUnitSize});
  EXPECT_EQ(file->BufferCount(), 4);
  EXPECT_EQ(file->Capacity(), 4);
  for (uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(DiskUnit(n), std::vector<uint8_t>(kUnitSize, 0x80 + n)) << n;
}

TEST_F(BufferedFileTest, OutsideTransactionsTheCacheKeepsToItsBudget) {
  auto file = MakeFile(100, 8, 1);
  std::vector<int> expected(101);
  for (uint32_t n = 1; n <= 100; ++n) expected[n] = static_cast<int>(n);
  uint32_t unit = 1;
  for (int step = 0; step < 500; ++step) {
    unit = (unit * 37 + 11) % 100 + 1;
    int value = step % 3 == 0 ? (step % 200) + 1 : -1;
    Touch(*file, unit, value);
    if (value >= 0) expected[unit] = value;
    ASSERT_LE(file->BufferCount(), 8);
    ASSERT_EQ(file->Capacity(), 8);
  }
  file->FlushDirty(false);
  for (uint32_t n = 1; n <= 100; ++n)
    EXPECT_EQ(DiskUnit(n), std::vector<uint8_t>(kUnitSize, static_cast<uint8_t>(expected[n]))) << n;
}

// A hit only marks its buffer; eviction gives a marked buffer a second
// chance and takes the oldest unmarked one.
TEST_F(BufferedFileTest, EvictionSparesUnitsUsedSinceTheyWereLoaded) {
  auto file = MakeFile(10, 4, 1);
  for (uint32_t n = 1; n <= 4; ++n) Touch(*file, n);
  Touch(*file, 1);
  Touch(*file, 3);
  EXPECT_EQ(file->Head()->Number, 4u) << "hits move nothing";
  Touch(*file, 5);
  EXPECT_EQ(file->FindCached(2), nullptr);
  for (uint32_t n : {1u, 3u, 4u, 5u}) EXPECT_NE(file->FindCached(n), nullptr) << n;
  Touch(*file, 6);
  EXPECT_EQ(file->FindCached(4), nullptr) << "1 and 3 had their second chance";
  Touch(*file, 7);
  EXPECT_EQ(file->FindCached(1), nullptr);
  Touch(*file, 8);
  EXPECT_EQ(file->FindCached(5), nullptr);
  EXPECT_NE(file->FindCached(3), nullptr) << "its second chance put it after 5";
  EXPECT_EQ(file->BufferCount(), 4);
  file->VerifyCache();
}

// The change stamp moves with every step that can change what a cached unit
// holds, and only then: a hit or a flush leaves it.
TEST_F(BufferedFileTest, TheChangeStampMovesWhenACachedUnitMayChange) {
  auto file = MakeFile(10, 2, 1);
  Touch(*file, 1);
  Touch(*file, 2);
  struct Step {
    const char* name;
    std::function<void()> run;
    bool moves;
  };
  TBuffer* buffer = nullptr;
  const std::vector<Step> steps{
      {"hit", [&] { Touch(*file, 1); }, false},
      {"dirtied", [&] {
         ASSERT_TRUE(file->GetBuffer(nullptr, 0, buffer, kNoDirection, false, 1));
         buffer->MarkDirty();
         file->ReleaseBuffer(buffer);
       }, true},
      {"dirtied again", [&] {
         ASSERT_TRUE(file->GetBuffer(nullptr, 0, buffer, kNoDirection, false, 1));
         buffer->MarkDirty();
         file->ReleaseBuffer(buffer);
       }, true},
      {"flushed", [&] { file->FlushDirty(false); }, false},
      {"loaded, evicting", [&] { Touch(*file, 3); }, true},
      {"freed", [&] { file->FreeAllBuffers(); }, true},
  };
  for (const Step& step : steps) {
    const uint64_t before = file->ChangeStamp();
    step.run();
    EXPECT_EQ(file->ChangeStamp() != before, step.moves) << step.name;
  }
}

TEST_F(BufferedFileTest, AppendingUnitsAndTheLimits) {
  auto file = MakeFile(5, 8, 1);
  TransferLog log;
  TBuffer* buffer = nullptr;
  {
    os::ScopedDiskCalls counting(Counting(log));
    ASSERT_TRUE(file->GetBuffer(nullptr, 0, buffer, kNoDirection, false, 6));
  }
  EXPECT_TRUE(log.reads.empty());
  EXPECT_EQ(static_cast<TByteBuffer*>(buffer)->Data, std::vector<uint8_t>(kUnitSize, 0));
  EXPECT_EQ(file->GetUnitCount(), 6u);
  EXPECT_EQ(file->GetFileEnd(), kHeaderSize + 6 * kUnitSize);
  file->ReleaseBuffer(buffer);
  // The new unit reaches the disk even when left zeroed.
  file->FlushDirty(false);
  EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(kHeaderSize + 6 * kUnitSize));

  file->maxUnits = 6;
  EXPECT_EQ(ErrorOf([&] { file->GetBuffer(nullptr, 0, buffer, kNoDirection, false, 7); }), KORVEX_TABLEFULL);
  EXPECT_EQ(ErrorOf([&] { file->GetBuffer(nullptr, 0, buffer, kNoDirection, false, 0); }), KORVEX_FILECORRUPT);
  EXPECT_EQ(buffer, nullptr);
  for (TBuffer* b = file->Head(); b != nullptr; b = b->Next) EXPECT_EQ(b->PinCount, 0);
}

TEST_F(BufferedFileTest, AFailedFlushLeavesTheUnitsDirtyForTheNextOne) {
  auto file = MakeFile(10, 8, 1);
  Touch(*file, 4, 0x44);
  Touch(*file, 5, 0x55);
  TransferLog log;
  log.failWrites = ENOSPC;
  {
    os::ScopedDiskCalls failing(Counting(log));
    EXPECT_EQ(ErrorOf([&] { file->FlushDirty(false); }), KORVEX_WRITEERR);
  }
  EXPECT_TRUE(file->FindCached(4)->Dirty);
  EXPECT_TRUE(file->FindCached(5)->Dirty);
  EXPECT_TRUE(file->FlushDirty(false));
  EXPECT_EQ(DiskUnit(4), std::vector<uint8_t>(kUnitSize, 0x44));
  EXPECT_EQ(DiskUnit(5), std::vector<uint8_t>(kUnitSize, 0x55));
}

// The flush visits only the dirty list, so the list must follow the Dirty
// flag through writes, flushes, eviction, trims, transactions and discards.
TEST_F(BufferedFileTest, TheDirtyListFollowsEveryBuffersFlag) {
  auto file = MakeFile(60, 8, 1);
  // Clean buffers are on the recency list, dirty ones on the dirty list.
  auto check = [&](int step) {
    int32_t linked = 0;
    for (TBuffer* b = file->Head(); b != nullptr; b = b->Next, ++linked) ASSERT_FALSE(b->Dirty) << step;
    int32_t dirty = 0;
    for (uint32_t n = 1; n <= 60; ++n)
      if (TBuffer* b = file->FindCached(n); b != nullptr && b->Dirty) ++dirty;
    ASSERT_EQ(linked + dirty, file->BufferCount()) << step;
    ASSERT_EQ(file->DirtyCount(), dirty) << step;
    file->VerifyCache();
  };
  // The content each unit has through the cache.
  std::vector<int> cached(61);
  for (uint32_t n = 1; n <= 60; ++n) cached[n] = static_cast<int>(n);
  std::mt19937 random(5);
  std::uniform_int_distribution<uint32_t> pick(1, 60);
  for (int step = 0; step < 2000; ++step) {
    uint32_t unit = pick(random);
    switch (step % 11) {
      case 3:  // commit or enter a transaction
        if (table.inTransaction) {
          file->FlushDirty(false);
          file->TrimCache();
        }
        table.inTransaction = !table.inTransaction;
        break;
      case 7:  // the table discards its cache (rollback, another user's change)
        if (step % 2 == 0) {
          file->FreeAllBuffers();
          for (uint32_t n = 1; n <= 60; ++n) cached[n] = DiskUnit(n)[0];
        }
        break;
      case 9:  // dirtied again from outside GetBuffer, then written
        if (TBuffer* b = file->FindCached(unit); b != nullptr && !table.inTransaction) {
          b->MarkDirty();
          file->FlushDirty(false);
        }
        break;
      default:
        Touch(*file, unit, step % 2 == 0 ? (step % 200) + 1 : -1);
        if (step % 2 == 0) cached[unit] = (step % 200) + 1;
        if (!table.inTransaction && step % 5 == 0) file->FlushDirty(false);
    }
    check(step);
  }

  // A buffer outside the cache never joins the list, even when dirtied.
  std::unique_ptr<TBuffer> scratch = file->NewBuffer();
  Touch(*file, 1);
  scratch->Assign(*file->FindCached(1));
  scratch->MarkDirty();
  check(-1);
  table.inTransaction = false;
  file->FlushDirty(false);
  EXPECT_EQ(file->DirtyCount(), 0);
  for (uint32_t n = 1; n <= 60; ++n)
    EXPECT_EQ(DiskUnit(n), std::vector<uint8_t>(kUnitSize, static_cast<uint8_t>(cached[n]))) << n;
}

TEST_F(BufferedFileTest, APinnedBufferHandleGivesItsPinBackOnEveryPath) {
  auto file = MakeFile(4, 8, 1);
  const auto pinned = [&](uint32_t n) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file->GetBuffer(nullptr, 0, buffer, kNoDirection, false, n));
    return TPinnedBuffer<>(*file, buffer);
  };
  TBuffer* first = nullptr;
  EXPECT_THROW(
      {
        TPinnedBuffer<> held = pinned(1);
        first = held.Get();
        EXPECT_EQ(first->PinCount, 1);
        throw std::runtime_error("step failed");
      },
      std::runtime_error);
  EXPECT_EQ(first->PinCount, 0);

  TPinnedBuffer<> held = pinned(2);
  TBuffer* second = held.Get();
  held = pinned(3);  // the second unit's pin goes back
  EXPECT_EQ(second->PinCount, 0);
  EXPECT_EQ(held->PinCount, 1);
  TPinnedBuffer<> moved = std::move(held);
  EXPECT_FALSE(held);
  EXPECT_EQ(moved->PinCount, 1);
  TBuffer* third = moved.Get();
  moved.Reset();
  EXPECT_EQ(third->PinCount, 0);
}

// Checked builds stop at a release no GetBuffer pinned for: the pin counts
// that keep buffers from eviction would be off from then on.
TEST_F(BufferedFileTest, AnUnmatchedReleaseBreaksAnInvariant) {
  if (!platform::os::kInvariantsChecked) GTEST_SKIP() << "invariants are compiled out in this build";
  auto file = MakeFile(4, 8, 1);
  TBuffer* buffer = nullptr;
  ASSERT_TRUE(file->GetBuffer(nullptr, 0, buffer, kNoDirection, false, 2));
  file->ReleaseBuffer(buffer);
  EXPECT_DEATH(file->ReleaseBuffer(buffer), "invariant broken: buffer->PinCount > 0");
}

// The flat map under the cache: every unit is found after any mix of
// inserts and removals, in a small table (runs wrap around its end) and in
// a large, growing one.
TEST_F(BufferedFileTest, TheBufferMapFindsEveryUnitThroughInsertsAndRemovals) {
  auto file = MakeFile(1, 8, 1);
  std::mt19937 random(3);
  std::uniform_int_distribution<uint32_t> pick(1, 100000);
  for (size_t live : {size_t{7}, size_t{3000}}) {
    TBufferMap map;
    std::map<uint32_t, TBuffer*> model;
    for (int step = 0; step < 30000; ++step) {
      if (model.size() < live && step % 4 != 0) {
        uint32_t number = pick(random);
        if (model.count(number) != 0) continue;
        std::unique_ptr<TBuffer> buffer = file->NewBuffer();
        model[number] = buffer.get();
        map.Insert(number, std::move(buffer));
      } else if (!model.empty()) {
        auto victim = std::next(model.begin(), static_cast<long>(random() % model.size()));
        std::unique_ptr<TBuffer> removed = map.Remove(victim->first);
        ASSERT_EQ(removed.get(), victim->second) << victim->first;
        model.erase(victim);
      }
      if (live < 100 || step % 1000 == 0) {
        for (const auto& [number, buffer] : model) ASSERT_EQ(map.Find(number), buffer) << number;
        ASSERT_EQ(map.Size(), model.size());
      }
    }
    EXPECT_EQ(map.Remove(100001), nullptr);
    EXPECT_EQ(map.Find(100001), nullptr);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    if (!model.empty()) {
      EXPECT_EQ(map.Find(model.begin()->first), nullptr);
    }
  }
}

std::string LockHolderTool() { return testing_support::TestToolPath("lock_holder"); }

// Another user changes the file from a second process.
class OtherUser {
 public:
  explicit OtherUser(const std::string& folder) : tool_(LockHolderTool()), folder_(folder) {}
  // Writes bytes (as hex) at an offset of a file; true when the tool says so.
  bool Poke(const std::string& file, long offset, const std::string& hex) {
    std::string command = tool_ + " " + folder_ + " > /dev/null <<'EOF'\npoke " + file + " " +
                          std::to_string(offset) + " " + hex + "\nquit\nEOF\n";
    return std::system(command.c_str()) == 0;
  }

 private:
  std::string tool_;
  std::string folder_;
};

TEST_F(BufferedFileTest, AMissAfterAnotherUsersChangeGivesNoBuffer) {
  auto file = MakeFile(10, 8, 1);
  TestCursor cursor(*file);
  Touch(*file, 2, -1, &cursor, kForward);
  EXPECT_EQ(cursor.asked, 1);

  // The other process moves the header's change counter and rewrites unit 3.
  OtherUser other(fs::path(path).parent_path().string());
  ASSERT_TRUE(other.Poke(path, 0, "05000000"));
  ASSERT_TRUE(other.Poke(path, kHeaderSize + 2 * kUnitSize, std::string(2 * kUnitSize, 'e')));

  TBuffer* buffer = nullptr;
  Touch(*file, 2, -1, &cursor, kForward);  // a hit does not ask
  EXPECT_EQ(cursor.asked, 1);
  EXPECT_FALSE(file->GetBuffer(&cursor, 0, buffer, kForward, true, 3));
  EXPECT_EQ(buffer, nullptr);
  for (TBuffer* b = file->Head(); b != nullptr; b = b->Next) EXPECT_EQ(b->PinCount, 0);

  // The table discards its cache and re-reads the header; the unit is new.
  file->FreeAllBuffers();
  file->ReadHeader();
  ASSERT_TRUE(file->GetBuffer(&cursor, 0, buffer, kForward, true, 3));
  EXPECT_EQ(static_cast<TByteBuffer*>(buffer)->Data, std::vector<uint8_t>(kUnitSize, 0xEE));
  file->ReleaseBuffer(buffer);

  // With strict change detection the cursor is not asked on a miss.
  cursor.strict = true;
  ASSERT_TRUE(other.Poke(path, 0, "06000000"));
  int asked = cursor.asked;
  Touch(*file, 9, -1, &cursor, kForward);
  EXPECT_EQ(cursor.asked, asked);
}


// A temporary file (an answer table emptied for each execution) is cut
// once; a write past the cut, a reopen or a file that others may write
// makes the next truncation cut again.
TEST_F(BufferedFileTest, ATemporaryFileIsCutAgainOnlyAfterAWritePastTheCut) {
  auto file = MakeFile(10, 16, 1);
  file->Temporary = true;
  int cuts = 0;
  os::DiskCalls calls = os::SystemDiskCalls();
  calls.ftruncate = [&cuts](int fd, off_t length) {
    ++cuts;
    return os::SystemDiskCalls().ftruncate(fd, length);
  };
  os::ScopedDiskCalls counting(calls);
  auto truncate = [&] {
    file->Truncate();
    EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(kHeaderSize));
    return std::exchange(cuts, 0);
  };

  EXPECT_EQ(truncate(), 1);
  EXPECT_EQ(truncate(), 0);
  file->WriteHeader(true);  // inside the cut
  EXPECT_EQ(truncate(), 0);
  Touch(*file, 1, 0x33);  // appended, only cached
  EXPECT_EQ(truncate(), 0);
  Touch(*file, 1, 0x33);
  ASSERT_TRUE(file->FlushDirty(false));  // written past the cut
  EXPECT_GT(fs::file_size(path), static_cast<uintmax_t>(kHeaderSize));
  EXPECT_EQ(truncate(), 1);
  file->Close();
  file->Open();
  EXPECT_EQ(truncate(), 1);
  file->Temporary = false;
  EXPECT_EQ(truncate(), 1);
  EXPECT_EQ(truncate(), 1);
}
}  // namespace
}  // namespace korvex
