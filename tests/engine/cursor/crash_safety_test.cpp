// A writer killed at any write call of an append, a modify, a delete, a
// two-table commit, a commit of scattered records or one of 60 appends
// (pages split, the files grow) leaves its tables exactly as before or
// exactly as after the write: the next process opens them without repair,
// every index walk agrees with the records, the free chain and the counts
// agree, and the content is one of the two states (both tables of a commit
// the same one).
//
// The writer is tests/tools/crash_writer, a child process that counts its
// write calls through the disk-call table and kills itself at the N-th. The
// sweep runs every N of each write, for a table without and one with a BLOB
// field and an enciphered one. KORVEX_CRASH_DURABLE=1 runs the sweep with ForceBufferFlush too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/journal.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/values/byte_order.h"
#include "engine/values/record_layout.h"
#include "platform/os/disk_calls.h"
#include "tests/support/sanitizer.h"
#include "tests/support/test_tools.h"

namespace korvex::testing {
namespace {

namespace fs = std::filesystem;

using testing_support::ToolRun;

ToolRun RunWriter(const std::vector<std::string>& arguments) {
  return testing_support::RunTestTool("crash_writer", arguments);
}

struct Row {
  int32_t Id;
  std::string Name;
  int32_t Amount;
  bool operator==(const Row&) const = default;
};
using Content = std::vector<Row>;  // by id

// Opens a table with a session of its own and checks it whole; the content
// in primary-key order. Any engine error fails the check.
Content ReadChecked(TDataDirectory& directory, const std::string& name, std::string& fault) {
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  auto rowOf = [&] {
    Row row{};
    bool isNull = false;
    char text[64] = {};
    cursor.GetFieldData(1, record.data(), isNull, &row.Id);
    cursor.GetFieldData(2, record.data(), isNull, text);
    cursor.GetFieldData(3, record.data(), isNull, &row.Amount);
    row.Name = text;
    return row;
  };
  auto walk = [&](uint8_t slot) {
    std::vector<Row> rows;
    cursor.SetIndexNumber(slot);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) rows.push_back(rowOf());
    return rows;
  };
  Content natural = walk(TDataCursor::kNaturalOrder);
  std::sort(natural.begin(), natural.end(), [](const Row& a, const Row& b) { return a.Id < b.Id; });
  TDataTable& table = *cursor.Table();
  if (natural.size() != table.GetRecordCount()) fault += name + ": record count; ";
  auto sameRows = [&](std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.Id < b.Id; });
    return rows == natural;
  };
  const std::vector<Row> byId = walk(0);
  const std::vector<Row> byName = walk(1);
  const std::vector<Row> byAmount = walk(2);
  if (!sameRows(byId) || !std::is_sorted(byId.begin(), byId.end(), [](auto& a, auto& b) { return a.Id < b.Id; }))
    fault += name + ": primary index; ";
  if (!sameRows(byName) ||
      !std::is_sorted(byName.begin(), byName.end(), [](auto& a, auto& b) { return a.Name < b.Name; }))
    fault += name + ": ByName; ";
  if (!sameRows(byAmount) ||
      !std::is_sorted(byAmount.begin(), byAmount.end(), [](auto& a, auto& b) { return a.Amount < b.Amount; }))
    fault += name + ": ByAmount; ";
  // Free chain: deleted records only, inside the file, each once, ending at
  // the next new record number, and with the records in use every slot.
  const uint32_t last = table.GetLastRecordNumber();
  std::vector<bool> seen(last + 1, false);
  uint32_t free = 0;
  for (uint32_t n = table.GetFreeRecord(); n != 0 && n != last + 1; ++free) {
    if (n > last || seen[n]) {
      fault += name + ": free chain; ";
      break;
    }
    seen[n] = true;
    TRecord* unit = nullptr;
    if (!table.GetRecord(nullptr, n, unit)) break;
    TPinnedBuffer<TRecord> pinned(table.DataFile(), unit);
    const bool deleted = unit->GetStatus() == rsDeleted;
    const uint32_t next = unit->GetNextFree();
    if (!deleted) {
      fault += name + ": free record in use; ";
      break;
    }
    n = next;
  }
  if (free + natural.size() != last) fault += name + ": slots; ";
  return natural;
}

struct State {
  Content T;
  Content U;
  bool operator==(const State&) const = default;
};

State ReadState(const std::string& folder, std::string& fault) {
  TDataEngine engine;
  engine.Activate("korvex.lck");
  State state;
  {
    TDataSession session(&engine);
    session.AddPassword("clave");  // the "cipher" layout's
    TDataDirectory* directory = session.OpenDataDirectory("Check", folder);
    try {
      state.T = ReadChecked(*directory, "T", fault);
      state.U = ReadChecked(*directory, "U", fault);
    } catch (const EKORVEXEngineError& error) {
      fault += "engine error " + std::to_string(error.ErrorCode()) + "; ";
    }
  }
  engine.Deactivate();
  // Nothing of the crashed writer may be left for anyone else to find.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".tjn") fault += "transaction journal left; ";
  return state;
}

// The change counter at the start of a data file (its header is never
// enciphered).
constexpr const char* kTables[2] = {"T", "U"};

int32_t RawChangeCounter(const std::string& path) {
  uint8_t bytes[4] = {};
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  const size_t read = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  if (read != sizeof bytes) return -1;
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24);
}

// How the killed writer's tables are first read, before the sweep's own
// check: by a user that may not write the folder (rofolder: a read-only
// mount) or the table files and journals (rofiles), after the folder was
// moved (moved), after a writer that opened it by a path relative to another
// working folder (relative), or with the transaction journal garbled for
// that first look
// (garbled), or with T's journal damaged for it: its header's sum wrong
// (badsum), the journal cut to its header (cutjournal) or its header zeroed
// (zerojournal). The mode is a prefix of the operation the writer does not
// see.
std::string TakeReaderMode(std::string& operation) {
  for (const std::string mode :
       {"rofolder", "rofiles", "moved", "relative", "garbled", "badsum", "cutjournal", "zerojournal"}) {
    if (!operation.starts_with(mode + "_")) continue;
    operation = operation.substr(mode.size() + 1);
    return mode;
  }
  return {};
}

// The disk calls of a user that may read `folder` but not write in it (with
// `lockFileWritable`, except the lock file): opens for writing, creations,
// deletions and renames fail as on a read-only mount.
platform::os::DiskCalls ReadOnlyCalls(const std::string& folder, bool lockFileWritable) {
  namespace os = platform::os;
  const os::DiskCalls& real = os::SystemDiskCalls();
  auto denied = [folder, lockFileWritable](const char* path) {
    const std::string name = path;
    return name.starts_with(folder) && !(lockFileWritable && name.ends_with("korvex.lck"));
  };
  os::DiskCalls calls = real;
  calls.open = [&real, denied](const char* path, int flags, mode_t mode) {
    if (denied(path) && ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0)) {
      errno = EROFS;
      return -1;
    }
    return real.open(path, flags, mode);
  };
  calls.unlink = [&real, denied](const char* path) {
    if (denied(path)) {
      errno = EROFS;
      return -1;
    }
    return real.unlink(path);
  };
  for (auto move : {&os::DiskCalls::rename, &os::DiskCalls::renameNoReplace}) {
    calls.*move = [&real, denied, move](const char* from, const char* to) {
      if (denied(from) || denied(to)) {
        errno = EROFS;
        return -1;
      }
      return (real.*move)(from, to);
    };
  }
  return calls;
}

std::string WithoutLeftTransactionJournal(std::string fault) {
  const std::string left = "transaction journal left; ";
  for (size_t at; (at = fault.find(left)) != std::string::npos;) fault.erase(at, left.size());
  return fault;
}

class CrashSweep : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
 protected:
  static void SetUpTestSuite() {
    root_ = (fs::temp_directory_path() / ("korvex_crash_" + std::to_string(getpid()))).string();
    fs::create_directories(root_);
    for (const char* layout : {"plain", "blob", "cipher"}) {
      const std::string folder = root_ + "/template_" + layout;
      fs::create_directories(folder);
      ToolRun setup = RunWriter({folder, "setup", layout});
      ASSERT_EQ(setup.ExitCode, 0) << setup.Output;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  std::string Copy(const std::string& layout, const std::string& name) {
    const std::string folder = root_ + "/" + name;
    fs::remove_all(folder);
    fs::copy(root_ + "/template_" + layout, folder);
    return folder;
  }

  static std::string root_;
};

std::string CrashSweep::root_;

TEST_P(CrashSweep, EveryKillLeavesTheTablesBeforeOrAfter) {
  const std::string layout = std::get<0>(GetParam());
  std::string operation = std::get<1>(GetParam());
  const std::string readerMode = TakeReaderMode(operation);
  const bool durable = std::getenv("KORVEX_CRASH_DURABLE") != nullptr;
  std::vector<std::string> extra;
  if (durable) extra.push_back("durable");

  std::string fault;
  // A write after earlier ones of the writer (and of other processes) starts
  // from the tables as those left them.
  std::string beforeFolder = root_ + "/template_" + layout;
  if (operation.find('_') != std::string::npos) {
    beforeFolder = Copy(layout, "before");
    std::vector<std::string> arguments{beforeFolder, operation, "-1"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ToolRun prefix = RunWriter(arguments);
    ASSERT_EQ(prefix.ExitCode, 0) << prefix.Output;
  }
  const State before = ReadState(beforeFolder, fault);
  ASSERT_EQ(fault, "");
  const std::string afterFolder = Copy(layout, "after");
  std::vector<std::string> arguments{afterFolder, operation, "0"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  ToolRun full = RunWriter(arguments);
  ASSERT_EQ(full.ExitCode, 0) << full.Output;
  long long writes = 0;
  ASSERT_EQ(std::sscanf(full.Output.c_str(), "writes %lld", &writes), 1) << full.Output;
  ASSERT_GT(writes, 0);
  const State after = ReadState(afterFolder, fault);
  ASSERT_EQ(fault, "");
  ASSERT_NE(before, after);

  // The counted write fails instead of killing: the writer reports the
  // write done (the state after) or failed (the state before).
  const bool failing = operation.starts_with("eio_") || operation.starts_with("full_");
  int32_t original[2];
  for (int i = 0; i < 2; ++i) original[i] = RawChangeCounter(beforeFolder + "/" + kTables[i] + ".dat");
  int sawBefore = 0;
  int sawAfter = 0;
  for (long long n = 1; n <= writes; ++n) {
    const std::string folder = Copy(layout, "kill");
    arguments = {folder, operation, std::to_string(n)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const fs::path workingFolder = fs::current_path();
    if (readerMode == "relative") {
      fs::current_path(root_);
      arguments[0] = "kill";
    }
    ToolRun run = RunWriter(arguments);
    fs::current_path(workingFolder);
    if (failing) {
      ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 5) << "write " << n << ": " << run.Output;
    } else {
      ASSERT_EQ(run.Signal, SIGKILL) << "write " << n << ": " << run.Output;
    }
    int32_t killed[2];
    for (int i = 0; i < 2; ++i) killed[i] = RawChangeCounter(folder + "/" + kTables[i] + ".dat");
    fault.clear();
    std::string readFolder = folder;
    if (readerMode == "moved") {
      readFolder = root_ + "/moved";
      fs::remove_all(readFolder);
      fs::rename(folder, readFolder);
    } else if (readerMode == "rofolder" || readerMode == "rofiles") {
      // Never the half-written bytes: the state before or after (nothing to
      // put back), or the engine's error for the access denied.
      State seen;
      {
        platform::os::ScopedDiskCalls denied(ReadOnlyCalls(folder, readerMode == "rofiles"));
        seen = ReadState(folder, fault);
      }
      fault = WithoutLeftTransactionJournal(fault);
      EXPECT_TRUE(fault == "engine error 11013; " || (fault.empty() && (seen == before || seen == after)))
          << "read-only, killed at write " << n << " of " << writes << ": " << fault;
      fault.clear();
    } else if (readerMode == "garbled") {
      std::string journal;
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tjn") journal = entry.path().string();
      if (!journal.empty()) {
        std::string bytes;
        {
          std::ifstream in(journal, std::ios::binary);
          bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::ofstream(journal, std::ios::binary | std::ios::trunc) << std::string(bytes.size(), 'x');
        // A transaction journal that cannot be read stops the settle: a
        // table journal naming it is neither wiped nor put back meanwhile.
        const State seen = ReadState(folder, fault);
        fault = WithoutLeftTransactionJournal(fault);
        EXPECT_TRUE(fault == "engine error 8961; " || (fault.empty() && (seen == before || seen == after)))
            << "garbled, killed at write " << n << " of " << writes << ": " << fault;
        fault.clear();
        if (fs::exists(journal)) std::ofstream(journal, std::ios::binary | std::ios::trunc) << bytes;
      }
    }
    if (readerMode == "badsum" || readerMode == "cutjournal" || readerMode == "zerojournal") {
      const std::string journal = folder + "/t.jnl";
      std::string bytes;
      {
        std::ifstream in(journal, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
      }
      if (bytes.size() >= 512) {
        std::string damaged = bytes;
        if (readerMode == "badsum") damaged[508] = static_cast<char>(damaged[508] ^ 0x5a);
        if (readerMode == "cutjournal") damaged.resize(512);
        if (readerMode == "zerojournal") std::fill(damaged.begin(), damaged.begin() + 512, '\0');
        std::ofstream(journal, std::ios::binary | std::ios::trunc) << damaged;
        // A journal that cannot be trusted is never taken for a clean one.
        const State seen = ReadState(folder, fault);
        fault = WithoutLeftTransactionJournal(fault);
        EXPECT_TRUE(fault == "engine error 8961; " || (fault.empty() && (seen == before || seen == after)))
            << readerMode << ", killed at write " << n << " of " << writes << ": " << fault;
        fault.clear();
        std::ofstream(journal, std::ios::binary | std::ios::trunc) << bytes;
      }
    }
    const State found = ReadState(readFolder, fault);
    EXPECT_EQ(fault, "") << "killed at write " << n << " of " << writes;
    const bool isBefore = found == before;
    const bool isAfter = found == after;
    EXPECT_TRUE(isBefore || isAfter) << "killed at write " << n << " of " << writes;
    if (failing) {
      EXPECT_EQ(isAfter, run.ExitCode == 0) << "write " << n << " of " << writes << " failed: " << run.Output;
    }
    sawBefore += isBefore;
    sawAfter += isAfter;
    // Rolled back, a table's change counter moves on past the dead writer's:
    // a user that saw the dead writer's counter must not take the next
    // writer's table for the one it knew.
    // (A writer whose write failed put its tables back itself.)
    for (int i = 0; isBefore && !failing && i < 2; ++i) {
      if (killed[i] == original[i]) continue;
      EXPECT_GT(RawChangeCounter(readFolder + "/" + kTables[i] + ".dat"), killed[i])
          << kTables[i] << " killed at write " << n << " of " << writes;
    }
  }
  // A single table's commit point is the last write (the journal wiped); a
  // commit's is the transaction journal's deletion, before the wipes.
  EXPECT_GT(sawBefore, 0);
  if (operation.ends_with("commit2")) {
    EXPECT_GT(sawAfter, 0);
  }
}

// Rewrites a table journal of this build as an older build wrote it: the
// magic ending in its version, and every sum (header and records) that
// version's: '3' names the liveness byte as now, '2' and '1' name none.
bool MakeOldJournal(const std::string& path, char version) {
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  constexpr size_t kHeader = 512;
  constexpr size_t kHead = 24;
  if (bytes.size() < kHeader || std::memcmp(bytes.data(), "KVXJRNL4", 8) != 0) {
    std::fclose(file);
    return false;
  }
  const int number = version - '0';
  // The records as this build summed them: rewritten while they check.
  const uint32_t nonce = LoadU32(bytes.data() + 8);
  for (size_t at = kHeader; at + kHead <= bytes.size();) {
    uint8_t* head = bytes.data() + at;
    const uint32_t length = LoadU32(head + 4);
    if (LoadU32(head + 16) != nonce || at + kHead + length > bytes.size() ||
        LoadU32(head + 20) != JournalRecordSum(kJournalVersion, head, length))
      break;
    StoreU32(head + 20, JournalRecordSum(number, head, length));
    at += kHead + length;
  }
  bytes[7] = static_cast<uint8_t>(version);
  if (number < 3) std::fill(bytes.begin() + 276, bytes.begin() + 280, 0);
  StoreU32(bytes.data() + kHeader - 4, JournalSum(number, bytes.data(), kHeader - 4));
  std::rewind(file);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  return written;
}

// A writer of an older build killed after its last table write (before the
// journal's wipe) left its journal in the old form: the next user still puts
// the table back.
TEST_F(CrashSweep, AJournalAnOlderBuildLeftIsRolledBack) {
  std::string fault;
  const State before = ReadState(root_ + "/template_plain", fault);
  ASSERT_EQ(fault, "");
  const std::string afterFolder = Copy("plain", "after_old");
  ToolRun full = RunWriter({afterFolder, "modify", "0"});
  ASSERT_EQ(full.ExitCode, 0) << full.Output;
  long long writes = 0;
  ASSERT_EQ(std::sscanf(full.Output.c_str(), "writes %lld", &writes), 1) << full.Output;

  for (const char version : {'3', '2', '1'}) {
    SCOPED_TRACE(std::string("version ") + version);
    const std::string folder = Copy("plain", "kill_old");
    ToolRun run = RunWriter({folder, "modify", std::to_string(writes)});
    ASSERT_EQ(run.Signal, SIGKILL) << run.Output;
    ASSERT_TRUE(MakeOldJournal(folder + "/t.jnl", version));
    const State found = ReadState(folder, fault);
    EXPECT_EQ(fault, "");
    EXPECT_TRUE(found == before);
  }
}

std::string SweepName(const ::testing::TestParamInfo<CrashSweep::ParamType>& info) {
  return std::get<0>(info.param) + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Writes, CrashSweep,
                         ::testing::Combine(::testing::Values("plain", "blob"),
                                            ::testing::Values("append", "modify", "delete", "commit2", "scattered",
                                                              "grow")),
                         SweepName);
// The writer's flushes before the counted one left what the next one starts
// from (page images, file sizes, no journal to look at), unless another
// process wrote the table meanwhile or died with its journal written.
INSTANTIATE_TEST_SUITE_P(AfterEarlierWrites, CrashSweep,
                         ::testing::Values(std::make_tuple("plain", "warm_append"),
                                           std::make_tuple("plain", "warm_modify"),
                                           std::make_tuple("blob", "warm_delete"),
                                           std::make_tuple("blob", "warm_commit2"),
                                           std::make_tuple("plain", "other_modify"),
                                           std::make_tuple("blob", "other_append"),
                                           std::make_tuple("plain", "other_scattered"),
                                           std::make_tuple("plain", "dead_modify"),
                                           std::make_tuple("blob", "dead_append")),
                         SweepName);
// The killed write is half done: a journal, a table page or the wipe torn
// part way (the journal's records of one page only partly on disk).
INSTANTIATE_TEST_SUITE_P(TornWrites, CrashSweep,
                         ::testing::Values(std::make_tuple("plain", "torn_append"),
                                           std::make_tuple("plain", "torn_modify"),
                                           std::make_tuple("blob", "torn_delete"),
                                           std::make_tuple("plain", "torn_commit2"),
                                           std::make_tuple("plain", "torn_grow")),
                         SweepName);
// Index pages compared as they are written (a large commit's, past what a
// flush packs ahead): their changed blocks go to the journal just before.
INSTANTIATE_TEST_SUITE_P(PagesComparedAtTheirWrite, CrashSweep,
                         ::testing::Values(std::make_tuple("plain", "paged_scattered"),
                                           std::make_tuple("blob", "paged_grow"),
                                           std::make_tuple("cipher", "paged_commit2")),
                         SweepName);
// The journal file another process kept when it closed the tables: the
// killed session writes over the start of its old records (the first
// session after the close, and the one after it).
INSTANTIATE_TEST_SUITE_P(KeptJournal, CrashSweep,
                         ::testing::Values(std::make_tuple("plain", "kept_modify"),
                                           std::make_tuple("blob", "kept_commit2"),
                                           std::make_tuple("plain", "kept2_delete"),
                                           std::make_tuple("cipher", "kept2_commit2")),
                         SweepName);
// A transaction larger than the record cache: its records wait in the spill
// file until the commit; with spillpages its index pages too; with
// spillshuffled its groups spill in no order of the file and the commit
// reads them in slot order.
INSTANTIATE_TEST_SUITE_P(SpilledRecords, CrashSweep,
                         ::testing::Values(std::make_tuple("plain", "spill"), std::make_tuple("cipher", "spill"),
                                           std::make_tuple("plain", "spillpages"),
                                           std::make_tuple("cipher", "spillpages"),
                                           std::make_tuple("plain", "spillshuffled")),
                         SweepName);
// The killed writer's tables read first by a user that may not write them,
// or after the folder moved, or with the transaction journal unreadable.
INSTANTIATE_TEST_SUITE_P(Readers, CrashSweep,
                         ::testing::Values(std::make_tuple("plain", "rofolder_commit2"),
                                           std::make_tuple("blob", "rofiles_commit2"),
                                           std::make_tuple("plain", "rofiles_append"),
                                           std::make_tuple("plain", "moved_commit2"),
                                           std::make_tuple("blob", "moved_kept_commit2"),
                                           std::make_tuple("plain", "relative_commit2"),
                                           std::make_tuple("plain", "garbled_commit2"),
                                           std::make_tuple("plain", "badsum_modify"),
                                           std::make_tuple("blob", "cutjournal_commit2"),
                                           std::make_tuple("plain", "zerojournal_append")),
                         SweepName);
// The counted write fails with an I/O error (eio), or the disk stays full
// from it on (full): a write reported done is there, one reported failed is
// not.
INSTANTIATE_TEST_SUITE_P(FailedWrites, CrashSweep,
                         ::testing::Values(std::make_tuple("plain", "eio_commit2"),
                                           std::make_tuple("plain", "full_commit2"),
                                           std::make_tuple("blob", "eio_modify"),
                                           std::make_tuple("plain", "full_grow")),
                         SweepName);
// Enciphered pages: their blocks are compared and journaled as on disk.
INSTANTIATE_TEST_SUITE_P(Enciphered, CrashSweep,
                         ::testing::Combine(::testing::Values("cipher"),
                                            ::testing::Values("append", "modify", "delete", "commit2", "grow")),
                         SweepName);

}  // namespace
}  // namespace korvex::testing

namespace korvex::testing {
namespace {

// ---- Kill stress ------------------------------------------------------------------------
//
// Four crash_writer workers edit their own records of T and U (single writes
// and transactions over both) while the test kills one of them with SIGKILL
// every few tens of milliseconds and starts it again. Every incarnation lists
// its records when it starts: they must be what the acknowledged changes
// made, with the one change in flight either whole or absent. Every few
// groups it reads them back (natural order and by key) and says "wrong"
// for any that differ from its own changes. At the end the
// tables pass the sweep's checks and hold every acknowledged change.
// It runs for a few seconds in every test run; KORVEX_CRASH_STRESS_SECONDS
// sets the length (scripts/crash_stress.sh runs it long).

using Key = std::pair<std::string, int32_t>;
using Model = std::map<Key, int32_t>;

struct Change {
  char Kind;
  std::string Table;
  int32_t Id;
  int32_t Amount;
};

void Apply(const std::vector<Change>& changes, Model& model) {
  for (const Change& change : changes) {
    if (change.Kind == 'D') model.erase({change.Table, change.Id});
    else model[{change.Table, change.Id}] = change.Amount;
  }
}

std::vector<Change> ParseChanges(const std::string& text) {
  std::vector<Change> changes;
  size_t at = 0;
  for (size_t end; (end = text.find(';', at)) != std::string::npos; at = end + 1) {
    char kind = 0;
    char table[8] = {};
    int id = 0;
    int amount = 0;
    if (std::sscanf(text.c_str() + at, " %c %7s %d %d", &kind, table, &id, &amount) == 4)
      changes.push_back({kind, table, id, amount});
  }
  return changes;
}

// Checks one worker's log; the model its acknowledged changes made, and the
// change in flight when it was last killed.
// A change group may fail only because another worker held a lock too
// long; any other error (a record of its own not found, a broken index)
// is a fault.
bool LockFailure(unsigned code) {
  return code == KORVEX_RECLOCKFAILED || code == KORVEX_LOCKED || code == KORVEX_READLOCK ||
         code == KORVEX_WRITELOCK || code == KORVEX_TRANSLOCK;
}

void ReplayLog(const std::string& path, int worker, Model& model, std::vector<Change>& pending) {
  FILE* log = std::fopen(path.c_str(), "r");
  ASSERT_NE(log, nullptr);
  char line[8192];
  Model listed;
  bool listing = false;
  bool inFlight = false;
  std::vector<Change> current;
  int incarnation = 0;
  while (std::fgets(line, sizeof line, log) != nullptr) {
    std::string text(line);
    if (text.rfind("start", 0) == 0) {
      ++incarnation;
      if (inFlight) pending = current;
      inFlight = false;
      listing = true;
      listed.clear();
    } else if (text.rfind("have ", 0) == 0) {
      char table[8] = {};
      int id = 0;
      int amount = 0;
      if (std::sscanf(text.c_str(), "have %7s %d %d", table, &id, &amount) == 3) listed[{table, id}] = amount;
    } else if (text.rfind("op ", 0) == 0) {
      if (listing) {
        Model with = model;
        Apply(pending, with);
        EXPECT_TRUE(listed == model || listed == with)
            << "worker " << worker << ", incarnation " << incarnation << ": its records are neither state";
        if (listed == with) model = with;
        pending.clear();
        listing = false;
      }
      const size_t space = text.find(' ', 3);
      current = ParseChanges(text.substr(space == std::string::npos ? text.size() : space));
      inFlight = true;
    } else if (text.rfind("ok ", 0) == 0) {
      Apply(current, model);
      inFlight = false;
    } else if (text.rfind("fail ", 0) == 0 || text.rfind("checkfail ", 0) == 0) {
      const bool check = text[0] == 'c';
      if (!check) inFlight = false;
      long long group = 0;
      unsigned code = 0;
      if (std::sscanf(text.c_str() + (check ? 5 : 0), "fail %lld %u", &group, &code) == 2) {
        EXPECT_TRUE(LockFailure(code)) << "worker " << worker << ", incarnation " << incarnation << ": " << text;
      }
    } else if (text.rfind("error ", 0) == 0 || text.rfind("wrong ", 0) == 0) {
      ADD_FAILURE() << "worker " << worker << ", incarnation " << incarnation << ": " << text;
    }
  }
  if (inFlight) pending = current;
  std::fclose(log);
}

pid_t StartWorker(const std::string& folder, int worker, uint32_t seed, const std::string& logPath) {
  FILE* log = std::fopen(logPath.c_str(), "a");
  std::fprintf(log, "start\n");
  std::fclose(log);
  const std::string tool = testing_support::TestToolPath("crash_writer");
  const std::string workerText = std::to_string(worker);
  const std::string seedText = std::to_string(seed);
  const pid_t pid = fork();
  if (pid == 0) {
    int fd = open(logPath.c_str(), O_WRONLY | O_APPEND);
    dup2(fd, 1);
    execl(tool.c_str(), tool.c_str(), folder.c_str(), "stress", workerText.c_str(), seedText.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(CrashStress, KilledWritersLoseNothingAcknowledged) {
  const char* setting = std::getenv("KORVEX_CRASH_STRESS_SECONDS");
  const double seconds = setting == nullptr ? 3.0 : std::max(1.0, std::atof(setting));
  // KORVEX_CRASH_STRESS_GENTLE=1: workers stop between changes instead (the
  // same run without crashes, for comparison).
  const bool gentle = std::getenv("KORVEX_CRASH_STRESS_GENTLE") != nullptr;
  const std::string folder =
      (fs::temp_directory_path() / ("korvex_stress_" + std::to_string(getpid()))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_EQ(RunWriter({folder, "setup", "plain"}).ExitCode, 0);
  std::string fault;
  const State initial = ReadState(folder, fault);
  ASSERT_EQ(fault, "");

  constexpr int kWorkers = 4;
  pid_t workers[kWorkers];
  uint32_t seed = 1;
  auto logOf = [&](int worker) { return folder + "/worker" + std::to_string(worker) + ".log"; };
  for (int worker = 0; worker < kWorkers; ++worker) workers[worker] = StartWorker(folder, worker + 1, seed++, logOf(worker));
  uint64_t random = 88172645463325252ull;
  auto next = [&](uint64_t limit) {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random % limit;
  };
  // The time given, and at least this many kills: a slow build (a
  // sanitizer's) starts its workers slowly and would kill few in the time.
  constexpr int kLeastKills = 11;
  // 10-70 ms between kills; a sanitizer's worker takes that much longer to
  // start and reach its first change, so it gets as many changes done
  // before its kill as a plain build's.
  constexpr int kPace = testing_support::kSanitizerSlowdown;
  int kills = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * kPace);
  while (kills < kLeastKills || std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds((10 + next(60)) * kPace));
    const int worker = static_cast<int>(next(kWorkers));
    kill(workers[worker], gentle ? SIGUSR1 : SIGKILL);
    int status = 0;
    waitpid(workers[worker], &status, 0);
    if (!gentle) {
      EXPECT_TRUE(WIFSIGNALED(status)) << "worker " << worker << " ended by itself";
    }
    ++kills;
    workers[worker] = StartWorker(folder, worker + 1, seed++, logOf(worker));
  }
  for (pid_t pid : workers) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  const State final = ReadState(folder, fault);
  EXPECT_EQ(fault, "");
  auto rowsIn = [](const Content& rows, int32_t low, int32_t high) {
    Content part;
    for (const Row& row : rows)
      if (row.Id >= low && row.Id <= high) part.push_back(row);
    return part;
  };
  EXPECT_EQ(rowsIn(final.T, 1, 99999), rowsIn(initial.T, 1, 99999));
  EXPECT_EQ(rowsIn(final.U, 1, 99999), rowsIn(initial.U, 1, 99999));
  int64_t acknowledged = 0;
  for (int worker = 0; worker < kWorkers; ++worker) {
    Model model;
    std::vector<Change> pending;
    ReplayLog(logOf(worker), worker + 1, model, pending);
    acknowledged += static_cast<int64_t>(model.size());
    Model found;
    const int32_t low = (worker + 1) * 100000 + 1;
    for (const Row& row : rowsIn(final.T, low, low + 99998)) found[{"T", row.Id}] = row.Amount;
    for (const Row& row : rowsIn(final.U, low, low + 99998)) found[{"U", row.Id}] = row.Amount;
    Model with = model;
    Apply(pending, with);
    EXPECT_TRUE(found == model || found == with) << "worker " << worker + 1 << ": an acknowledged change is missing";
  }
  EXPECT_GT(acknowledged, 0);
  if (!HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace korvex::testing
