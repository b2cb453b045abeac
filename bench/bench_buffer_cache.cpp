// The buffer cache of a table file: sequential and random unit reads over a
// file four times the cache, cache hits, flushes of many dirty units, and
// single-unit writes each followed by a flush on a warm cache.
// Each benchmark reports units per second and the system calls (reads,
// writes and seeks, positioned or not, through the operating-system layer)
// per iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/session/data_engine.h"
#include "platform/os/disk_calls.h"
#include "platform/os/files.h"

namespace {

using namespace korvex;
namespace os = platform::os;

constexpr int32_t kUnitSize = 256;
constexpr int64_t kHeaderSize = 512;
constexpr uint32_t kUnits = 8192;   // 2 MB of units
constexpr int32_t kBudget = 2048;   // a quarter of the file
constexpr int32_t kReadAhead = 64;

// The least a table must answer for its file: it is never in a transaction and never forces a
// flush, so writes reach the disk when the cache or a benchmark flushes them.
class BenchTable : public TBufferedTable {
 public:
  std::string TableName() const override { return "Bench"; }
  std::string DatabaseName() const override { return "Bench"; }
  bool InTransaction() const override { return false; }
  bool Modified() const override { return modified_; }
  void SetModified() override { modified_ = true; }
  bool ForceBufferFlush() const override { return false; }

 private:
  bool modified_ = false;
};

// A file of plain byte units whose header overrides do no work: nothing is read, written or
// checked there, and the change count stays at 1. The system calls counted are then not swelled by
// header traffic from these methods.
class BenchFile : public TBufferedFile {
 public:
  BenchFile(BenchTable& table, TDataEngine& engine, int32_t budget)
      : TBufferedFile(table, &engine), budget_(budget) {}
  std::unique_ptr<TBuffer> NewBuffer() override { return std::make_unique<TByteBuffer>(*this); }
  [[noreturn]] void RaiseBuffersCorrupt() override { Engine().RaiseError(KORVEX_FILECORRUPT); }
  void CheckCanGrow() override {}
  void AddUnit() override { ++unitCount_; }
  // The limit is a number of buffers, not bytes. With one unit of 256 bytes per buffer, the
  // default budget of 2,048 comes to 512 KB.
  int32_t GetMaxBufferCount() override { return budget_; }
  int32_t GetReadAheadLimit() override { return kReadAhead; }
  int32_t GetUnitSize() override { return kUnitSize; }
  int32_t GetBufferSize() override { return kUnitSize; }
  int64_t GetDataOffset() override { return kHeaderSize; }
  uint32_t GetUnitCount() override { return unitCount_; }
  uint32_t GetHeaderChangeCount() override { return 1; }
  int32_t GetCapacityStep() override { return 64; }
  int32_t GetReadAheadCount(TBufferCursor*, int) override { return ReadAheadLimit(); }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderChanged() override {}
  void CheckHeader() override {}
  void VerifyHeader(TBufferCursor*, bool) override {}
  bool HeaderChanged() override { return false; }

 private:
  // Must agree with the file that Fixture writes, because ReadHeader does nothing and the count is
  // never taken from disk.
  uint32_t unitCount_ = kUnits;
  int32_t budget_;
};

// Counts every read, write and seek that reaches the system.
struct SyscallCounter {
  int64_t calls = 0;
  // Returns the system's calls with five of them wrapped to count first and then pass on. The
  // wrappers hold `this`, so the counter must outlive the ScopedDiskCalls that uses them; the
  // benchmarks declare it first for that reason.
  os::DiskCalls Calls() {
    os::DiskCalls calls = os::SystemDiskCalls();
    // The local `calls` hides the member of the same name, hence `this->calls` for the count.
    calls.read = [this](int fd, void* b, size_t n) { ++this->calls; return os::SystemDiskCalls().read(fd, b, n); };
    calls.write = [this](int fd, const void* b, size_t n) {
      ++this->calls;
      return os::SystemDiskCalls().write(fd, b, n);
    };
    calls.lseek = [this](int fd, off_t o, int w) { ++this->calls; return os::SystemDiskCalls().lseek(fd, o, w); };
    calls.pread = [this](int fd, void* b, size_t n, off_t o) {
      ++this->calls;
      return os::SystemDiskCalls().pread(fd, b, n, o);
    };
    calls.pwrite = [this](int fd, const void* b, size_t n, off_t o) {
      ++this->calls;
      return os::SystemDiskCalls().pwrite(fd, b, n, o);
    };
    return calls;
  }
};

// Makes a new temporary folder with a file of 512 + 8,192 * 256 = 2,097,664 bytes, then opens it
// through the cache. `budget` is the number of units the cache may hold.
struct Fixture {
  explicit Fixture(int32_t budget = kBudget) {
    char pattern[] = "/tmp/korvex_bench_cache_XXXXXX";
    folder = mkdtemp(pattern);
    path = folder + "/Bench.dat";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the cache opens the file.
    std::ofstream(path, std::ios::binary)
        .write(std::string(static_cast<size_t>(kHeaderSize + int64_t{kUnits} * kUnitSize), 'x').data(),
               kHeaderSize + int64_t{kUnits} * kUnitSize);
    engine.Activate("korvex.lck");
    file = std::make_unique<BenchFile>(table, engine, budget);
    file->FileName = path;
    file->Open();
    file->ResetCache();
  }
  ~Fixture() {
    // The file object goes first, while its table and engine still exist and before its folder is
    // deleted.
    file.reset();
    std::filesystem::remove_all(folder);
  }
  // Fetches one unit, numbered from 1, and gives it back at once; each GetBuffer needs its
  // ReleaseBuffer. The cast holds because NewBuffer makes only TByteBuffer objects.
  void Read(uint32_t unit, int direction, bool readAhead) {
    TBuffer* buffer = nullptr;
    file->GetBuffer(nullptr, 0, buffer, direction, readAhead, unit);
    benchmark::DoNotOptimize(static_cast<TByteBuffer*>(buffer)->Data.data());
    file->ReleaseBuffer(buffer);
  }

  std::string folder;
  std::string path;
  TDataEngine engine;
  BenchTable table;
  // Declared last because it is built from `table` and `engine`, which must be there before it and
  // be destroyed after it.
  std::unique_ptr<BenchFile> file;
};

void Report(benchmark::State& state, int64_t units, const SyscallCounter& counter) {
  state.counters["units/s"] = benchmark::Counter(static_cast<double>(units), benchmark::Counter::kIsRate);
  state.counters["syscalls/iter"] =
      benchmark::Counter(static_cast<double>(counter.calls), benchmark::Counter::kAvgIterations);
  // A plain ratio worked out here, while the two counters above are scaled by the library, by time
  // and by iterations. The lower bound of 1 avoids dividing by zero when no unit was handled.
  state.counters["syscalls/unit"] = static_cast<double>(counter.calls) / static_cast<double>(std::max<int64_t>(units, 1));
}

void BM_SequentialScan(benchmark::State& state) {
  Fixture fixture;
  SyscallCounter counter;
  // Installed after the fixture is ready, so creating and opening the file are not counted.
  os::ScopedDiskCalls counting(counter.Calls());
  int64_t units = 0;
  for (auto _ : state) {
    for (uint32_t n = 1; n <= kUnits; ++n) fixture.Read(n, kForward, true);
    units += kUnits;
  }
  Report(state, units, counter);
}
BENCHMARK(BM_SequentialScan)->Unit(benchmark::kMillisecond);

void BM_RandomReads(benchmark::State& state) {
  Fixture fixture;
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> pick(1, kUnits);
  SyscallCounter counter;
  os::ScopedDiskCalls counting(counter.Calls());
  int64_t units = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) fixture.Read(pick(random), kNoDirection, false);
    units += 4096;
  }
  Report(state, units, counter);
}
BENCHMARK(BM_RandomReads)->Unit(benchmark::kMillisecond);

// The same random reads straight through the operating-system layer (one
// seek and one read per unit, no cache): the floor the cache is held to.
void BM_RawRandomReads(benchmark::State& state) {
  Fixture fixture;
  // The cache's file is closed and the reads below use a handle of their own; only the path is
  // still taken from the fixture.
  fixture.file->Close();
  os::FileHandle handle = os::OpenFileOnDisk(fixture.path, {.readOnly = true});
  // Same seed and range as BM_RandomReads, so the nth read of both asks for the same unit and the
  // two results can be compared.
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> pick(1, kUnits);
  std::vector<uint8_t> unit(kUnitSize);
  SyscallCounter counter;
  os::ScopedDiskCalls counting(counter.Calls());
  int64_t units = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      // Units count from 1, after the header: unit 1 is at 512, unit 3 at 512 + 2 * 256 = 1,024,
      // and unit 8,192 at 2,097,408, the last 256 bytes of the file.
      os::SeekFileHandle(handle, 0, kHeaderSize + int64_t{pick(random) - 1} * kUnitSize);
      os::ReadFileHandle(handle, unit.data(), kUnitSize);
    }
    units += 4096;
  }
  os::CloseFileHandle(handle);
  Report(state, units, counter);
}
BENCHMARK(BM_RawRandomReads)->Unit(benchmark::kMillisecond);

void BM_CacheHits(benchmark::State& state) {
  Fixture fixture;
  // Warms the cache with 1,024 units, half its budget, before counting starts. The picks below
  // stay within these units.
  for (uint32_t n = 1; n <= 1024; ++n) fixture.Read(n, kForward, true);
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> pick(1, 1024);
  // The order is drawn beforehand so that the timed loop doesn't pay for the random generator.
  std::vector<uint32_t> order(4096);
  for (uint32_t& n : order) n = pick(random);
  SyscallCounter counter;
  os::ScopedDiskCalls counting(counter.Calls());
  int64_t units = 0;
  for (auto _ : state) {
    for (uint32_t n : order) fixture.Read(n, kNoDirection, false);
    units += static_cast<int64_t>(order.size());
  }
  Report(state, units, counter);
}
BENCHMARK(BM_CacheHits);

// Dirties 1,792 of 2,048 cached units (runs of 7 with a clean unit between)
// and flushes them: one write per run.
void BM_FlushDirty(benchmark::State& state) {
  Fixture fixture;
  std::vector<uint8_t> content(kUnitSize, 'y');
  SyscallCounter counter;
  os::ScopedDiskCalls counting(counter.Calls());
  int64_t units = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The count is saved here and put back after the units are dirtied. Pausing stops only the
    // clock, so without this the reads of the preparation would be reported as calls of the flush.
    int64_t before = counter.calls;
    for (uint32_t n = 1; n <= 2048; ++n) {
      TBuffer* buffer = nullptr;
      fixture.file->GetBuffer(nullptr, 0, buffer, kForward, true, n);
      // Leaves every eighth unit clean: 1 to 7 are changed, 8 is not, 9 to 15 are. Over 2,048
      // units that makes 256 runs of 7, the 1,792 units added below.
      if (n % 8 != 0) buffer->SetData(content.data());
      fixture.file->ReleaseBuffer(buffer);
    }
    counter.calls = before;
    state.ResumeTiming();
    fixture.file->FlushDirty(false);
    units += 1792;
  }
  Report(state, units, counter);
}
BENCHMARK(BM_FlushDirty)->Unit(benchmark::kMillisecond);

// A record written outside a transaction: one cached unit changed, then the
// table flushes. The cache holds state.range(0) units, all read beforehand,
// so the flush's cost should not grow with it.
void BM_SingleWriteFlush(benchmark::State& state) {
  Fixture fixture(static_cast<int32_t>(state.range(0)));
  // The argument is both the cache's budget and the number of units read in advance, so it must
  // not exceed kUnits, the units in the file.
  auto cached = static_cast<uint32_t>(state.range(0));
  for (uint32_t n = 1; n <= cached; ++n) fixture.Read(n, kForward, true);
  std::vector<uint8_t> content(kUnitSize, 'y');
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> pick(1, cached);
  SyscallCounter counter;
  os::ScopedDiskCalls counting(counter.Calls());
  int64_t units = 0;
  for (auto _ : state) {
    TBuffer* buffer = nullptr;
    fixture.file->GetBuffer(nullptr, 0, buffer, kNoDirection, false, pick(random));
    buffer->SetData(content.data());
    fixture.file->ReleaseBuffer(buffer);
    // Flushing inside the loop leaves one newly changed unit for each flush to write, whatever the
    // size of the cache.
    fixture.file->FlushDirty(false);
    ++units;
  }
  Report(state, units, counter);
}
// Three cache sizes: 512 units, the usual 2,048, and 8,192, which holds the whole file. Similar
// times across them show that a flush doesn't depend on how much is cached.
BENCHMARK(BM_SingleWriteFlush)->Arg(512)->Arg(kBudget)->Arg(kUnits);

}  // namespace
