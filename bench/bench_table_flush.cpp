// One write per flush: a shared table on disk (primary key and two secondary
// indexes) written one record at a time outside a transaction, as a program
// posting single edits does. Each append, modify or delete writes the
// record, the index pages and the headers through the table's rollback
// journal, so the time per item is the whole cost of one flush. The commit
// rows time only the commit of a transaction that modified random records
// (table rows, records modified): the journal's share of a commit. The
// reopened modify closes the table and opens it again before each one. The
// user-space instructions per item ("instructions") are given beside the
// times: on a loaded machine they move far less than CPU time. The user
// and system CPU time per item ("user_us", "sys_us"; per commit in the
// commit rows) split the time between the engine's own work and the
// system calls of its writes and locks; "cpu_us" is their exact sum.
// KORVEX_BENCH_JOURNAL=off runs the same binary without the journal (the
// rows say so): interleaved runs of both give its cost.
#include <benchmark/benchmark.h>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/storage/journal.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "platform/os/disk_calls.h"

namespace {

using namespace korvex;

constexpr int32_t kStartRecords = 20000;
constexpr int kId = 1;
constexpr int kName = 2;
constexpr int kAmount = 3;
constexpr int kNotes = 4;

TFieldDefinition Field(int number, const char* name, uint8_t type, uint16_t size = 0) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.Size = size;
  return field;
}

// Table "Flushes"(Id primary key, Name text 24 indexed, Amount integer
// indexed, Notes text 60) in a fresh temporary folder, kStartRecords rows.
class FlushTable {
 public:
  explicit FlushTable(int32_t startRecords = kStartRecords) {
    folder_ = (std::filesystem::temp_directory_path() / ("korvex-flush-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    directory_ = session_->OpenDataDirectory("Flush", folder_);
    {
      TDataCursor creator(*directory_);
      creator.SetTableName("Flushes");
      creator.Modes().Exclusive = true;
      TIndexDefinitions indexes{};
      indexes[0].FieldNumbers[0] = kId;
      indexes[0].Unique = true;
      indexes[1].Name = "ByName";
      indexes[1].FieldNumbers[0] = kName;
      indexes[2].Name = "ByAmount";
      indexes[2].FieldNumbers[0] = kAmount;
      creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                          {Field(kId, "Id", dtInteger), Field(kName, "Name", dtString, 24),
                           Field(kAmount, "Amount", dtInteger), Field(kNotes, "Notes", dtString, 60)},
                          1, indexes);
    }
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Flushes");
    cursor_->OpenCursor();
    record_ = cursor_->NewRecord();
    key_.resize(kMaxKeyLength);
    directory_->StartTransaction(true, {});
    for (int32_t i = 0; i < startRecords; ++i) Append();
    directory_->Commit({.LocalOnly = true});
    // SearchKey is the navigator's own step: the cursor takes in the
    // appended records at its next synchronised move.
    cursor_->SetToBegin();
    cursor_->GetNextRecord(record_.data());
  }
  ~FlushTable() {
    cursor_.reset();
    session_.reset();
    engine_.Deactivate();
    std::filesystem::remove_all(folder_);
  }

  void Append() {
    uint8_t* record = record_.data();
    const int32_t id = ++lastId_;
    cursor_->InitRecord(record);
    Fill(record, id, id * 7919 % 100003);
    cursor_->AppendRecord(record, {.Reposition = false});
  }

  // Changes the name and amount of a random record (both indexes move).
  void Modify() {
    uint8_t* record = record_.data();
    if (!Seek(pick_(random_) % lastId_ + 1)) std::abort();
    cursor_->GetCurRecord(record, true);
    const int32_t amount = static_cast<int32_t>(random_() % 100003);
    Fill(record, -1, amount);
    cursor_->ModifyRecord(record, {.Reposition = false});
  }

  // Closes the table and opens it again (as a window that edits one
  // record does), then modifies a random record.
  void ReopenAndModify() {
    cursor_->CloseCursor();
    cursor_->OpenCursor();
    Modify();
  }

  void StartTransaction() { directory_->StartTransaction(true, {}); }
  // Apart, so that an instruction count can take the timed commits alone
  // (callgrind --toggle-collect=*FlushTable::Commit*).
  [[gnu::noinline]] void Commit() { directory_->Commit({.LocalOnly = true}); }

  // Deletes the lowest record; false when none is left.
  bool DeleteFirst() {
    uint8_t* record = record_.data();
    cursor_->SetIndexNumber(0);
    cursor_->SetToBegin();
    if (cursor_->GetNextRecord(record) != TDataCursor::kResultOk) return false;
    cursor_->DeleteRecord(record, false);
    return true;
  }

 private:
  void Fill(uint8_t* record, int32_t id, int32_t amount) {
    char name[32];
    std::snprintf(name, sizeof name, "N%08d", amount);
    const std::string notes = "notes of " + std::to_string(amount);
    if (id > 0) cursor_->SetFieldData(kId, record, false, false, &id);
    cursor_->SetFieldData(kName, record, false, false, name);
    cursor_->SetFieldData(kAmount, record, false, false, &amount);
    cursor_->SetFieldData(kNotes, record, false, false, notes.c_str());
  }

  bool Seek(int32_t id) {
    uint8_t* record = record_.data();
    cursor_->SetIndexNumber(0);
    cursor_->ClearRecord(record);
    cursor_->SetFieldData(kId, record, false, false, &id);
    cursor_->BuildKey(record, key_.data());
    return cursor_->SearchKey(key_.data(), false, false) &&
           cursor_->GetCurRecord(record, false) == TDataCursor::kResultOk;
  }

  std::string folder_;
  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> key_;
  int32_t lastId_ = 0;
  std::mt19937 random_{11};
  std::uniform_int_distribution<int32_t> pick_{0, 1 << 30};
};

void Label(benchmark::State& state) {
  if (JournalSwitchedOffForMeasuring()) state.SetLabel("journal off");
}

// This thread's CPU time so far, user and system, in microseconds, and
// its exact total: a system that charges user and system time by clock
// ticks shows short items too little in both (cpu_us is the measure then,
// the other two only split it).
struct CpuTime {
  double User = 0;
  double System = 0;
  double Total = 0;
  static CpuTime Now() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    timespec total{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &total);
    auto micros = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e6 + time.tv_usec; };
    return {micros(usage.ru_utime), micros(usage.ru_stime),
            static_cast<double>(total.tv_sec) * 1e6 + static_cast<double>(total.tv_nsec) / 1e3};
  }
};

// Counts this thread's user-space instructions (nothing when the system
// refuses the counter) and its user and system CPU time ("user_us",
// "sys_us" per item: the system's share is the writes' and locks' calls).
class Instructions {
 public:
  Instructions() {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof attr;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  ~Instructions() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Start() {
    cpu_ = {};
    from_ = CpuTime::Now();
    if (fd_ < 0) return;
    ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
    ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  void Pause() {
    if (fd_ >= 0) ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    AddCpu();
  }
  void Resume() {
    from_ = CpuTime::Now();
    if (fd_ >= 0) ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
  }
  // Per item in the state's counters, when counted.
  void Stop(benchmark::State& state) {
    Label(state);
    AddCpu();
    if (state.iterations() > 0) {
      state.counters["user_us"] = cpu_.User / static_cast<double>(state.iterations());
      state.counters["sys_us"] = cpu_.System / static_cast<double>(state.iterations());
      state.counters["cpu_us"] = cpu_.Total / static_cast<double>(state.iterations());
    }
    if (fd_ < 0) return;
    ::ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
    uint64_t count = 0;
    if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && state.iterations() > 0)
      state.counters["instructions"] = static_cast<double>(count) / static_cast<double>(state.iterations());
  }

  // CPU time counted so far.
  const CpuTime& Cpu() const { return cpu_; }

 private:
  void AddCpu() {
    const CpuTime now = CpuTime::Now();
    cpu_.User += now.User - from_.User;
    cpu_.System += now.System - from_.System;
    cpu_.Total += now.Total - from_.Total;
    from_ = now;
  }
  int fd_ = -1;
  CpuTime from_;
  CpuTime cpu_;
};

// Runs `work`, counting the reads and writes (system calls) of the table
// files and the journal, and the bytes written. On its own, so that an
// instruction count can take this part alone (callgrind
// --toggle-collect=*Counted*).
struct Calls {
  int64_t Reads = 0;
  int64_t Writes = 0;
  int64_t Written = 0;  // bytes (the journal's: on less off)
};
template <typename Work>
[[gnu::noinline]] Calls Counted(Work&& work) {
  namespace os = platform::os;
  Calls counts;
  os::DiskCalls calls = os::SystemDiskCalls();
  calls.pread = [&counts](int fd, void* buffer, size_t count, off_t offset) {
    ++counts.Reads;
    return os::SystemDiskCalls().pread(fd, buffer, count, offset);
  };
  calls.pwrite = [&counts](int fd, const void* buffer, size_t count, off_t offset) {
    ++counts.Writes;
    counts.Written += static_cast<int64_t>(count);
    return os::SystemDiskCalls().pwrite(fd, buffer, count, offset);
  };
  os::ScopedDiskCalls counting(calls);
  work();
  return counts;
}

// After the timed loop: the reads and writes per item of `items` more,
// untimed (steadier than times on a loaded machine).
template <typename Work>
void CountPerItem(benchmark::State& state, int items, Work&& work) {
  const Calls counts = Counted([&] {
    for (int i = 0; i < items; ++i) work();
  });
  state.counters["reads"] = static_cast<double>(counts.Reads) / items;
  state.counters["writes"] = static_cast<double>(counts.Writes) / items;
  state.counters["written"] = static_cast<double>(counts.Written) / items;
}

void BM_FlushAppend(benchmark::State& state) {
  FlushTable table;
  Instructions counter;
  counter.Start();
  for (auto _ : state) table.Append();
  counter.Stop(state);
  CountPerItem(state, 100, [&] { table.Append(); });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushAppend)->Unit(benchmark::kMicrosecond);

void BM_FlushModify(benchmark::State& state) {
  FlushTable table;
  Instructions counter;
  counter.Start();
  for (auto _ : state) table.Modify();
  counter.Stop(state);
  CountPerItem(state, 100, [&] { table.Modify(); });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushModify)->Unit(benchmark::kMicrosecond);

void BM_FlushDelete(benchmark::State& state) {
  auto table = std::make_unique<FlushTable>();
  Instructions counter;
  counter.Start();
  for (auto _ : state) {
    if (table->DeleteFirst()) continue;
    state.PauseTiming();
    counter.Pause();
    table.reset();
    table = std::make_unique<FlushTable>();
    counter.Resume();
    state.ResumeTiming();
  }
  counter.Stop(state);
  CountPerItem(state, 100, [&] { table->DeleteFirst(); });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushDelete)->Unit(benchmark::kMicrosecond);

void BM_FlushModifyReopened(benchmark::State& state) {
  FlushTable table;
  Instructions counter;
  counter.Start();
  for (auto _ : state) table.ReopenAndModify();
  counter.Stop(state);
  CountPerItem(state, 100, [&] { table.ReopenAndModify(); });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlushModifyReopened)->Unit(benchmark::kMicrosecond);

void BM_CommitModify(benchmark::State& state) {
  FlushTable table(static_cast<int32_t>(state.range(0)));
  const auto edits = state.range(1);
  Instructions counter;
  counter.Start();
  counter.Pause();
  for (auto _ : state) {
    state.PauseTiming();
    table.StartTransaction();
    for (int64_t i = 0; i < edits; ++i) table.Modify();
    state.ResumeTiming();
    counter.Resume();
    table.Commit();
    counter.Pause();
  }
  // Per commit.
  if (state.iterations() > 0) {
    state.counters["user_us"] = counter.Cpu().User / static_cast<double>(state.iterations());
    state.counters["sys_us"] = counter.Cpu().System / static_cast<double>(state.iterations());
    state.counters["cpu_us"] = counter.Cpu().Total / static_cast<double>(state.iterations());
  }
  // One more commit, untimed, counts its reads and writes (system calls)
  // and the bytes written: steadier than times on a loaded machine.
  table.StartTransaction();
  for (int64_t i = 0; i < edits; ++i) table.Modify();
  const Calls counts = Counted([&] { table.Commit(); });
  state.counters["reads"] = static_cast<double>(counts.Reads);
  state.counters["writes"] = static_cast<double>(counts.Writes);
  state.counters["written"] = static_cast<double>(counts.Written);
  Label(state);
  state.SetItemsProcessed(state.iterations() * edits);
}
BENCHMARK(BM_CommitModify)->Args({20000, 100})->Args({20000, 2000})->Args({100000, 10000})->Unit(benchmark::kMillisecond);

}  // namespace
