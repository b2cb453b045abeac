// A writer killed at any write call of an append, a modify, a delete or a
// two-table commit leaves its tables exactly as before or exactly as after
// the write: the next process opens them without repair, every index walk
// agrees with the records, the free chain and the counts agree, and the
// content is one of the two states (both tables of a commit the same one).
//
// The writer is tests/tools/crash_writer, a child process that counts its
// write calls through the disk-call table and kills itself at the N-th. The
// sweep runs every N of each write, for a table without and one with a BLOB
// field. KORVEX_CRASH_DURABLE=1 runs the sweep with ForceBufferFlush too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "engine/values/engine_error.h"
#include "engine/values/record_layout.h"
#include "tests/support/test_tools.h"

namespace korvex::testing {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int Signal = 0;
  int ExitCode = 0;
  std::string Output;
};

ToolRun RunWriter(const std::vector<std::string>& arguments) {
  const std::string tool = testing_support::TestToolPath("crash_writer");
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  ToolRun run;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.Output.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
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
    const bool deleted = unit->GetStatus() == rsDeleted;
    const uint32_t next = unit->GetNextFree();
    table.ReleaseRecord(unit);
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
    TDataDirectory* directory = session.OpenDataDirectory("Check", folder, false, false, false);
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

class CrashSweep : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
 protected:
  static void SetUpTestSuite() {
    root_ = (fs::temp_directory_path() / ("korvex_crash_" + std::to_string(getpid()))).string();
    fs::create_directories(root_);
    for (const char* layout : {"plain", "blob"}) {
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
  const auto& [layout, operation] = GetParam();
  const bool durable = std::getenv("KORVEX_CRASH_DURABLE") != nullptr;
  std::vector<std::string> extra;
  if (durable) extra.push_back("durable");

  std::string fault;
  const State before = ReadState(root_ + "/template_" + layout, fault);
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

  int sawBefore = 0;
  int sawAfter = 0;
  for (long long n = 1; n <= writes; ++n) {
    const std::string folder = Copy(layout, "kill");
    arguments = {folder, operation, std::to_string(n)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ToolRun run = RunWriter(arguments);
    ASSERT_EQ(run.Signal, SIGKILL) << "write " << n << ": " << run.Output;
    fault.clear();
    const State found = ReadState(folder, fault);
    EXPECT_EQ(fault, "") << "killed at write " << n << " of " << writes;
    const bool isBefore = found == before;
    const bool isAfter = found == after;
    EXPECT_TRUE(isBefore || isAfter) << "killed at write " << n << " of " << writes;
    sawBefore += isBefore;
    sawAfter += isAfter;
  }
  // A single table's commit point is the last write (the journal wiped); a
  // commit's is the transaction journal's deletion, before the wipes.
  EXPECT_GT(sawBefore, 0);
  if (operation == "commit2") EXPECT_GT(sawAfter, 0);
}

INSTANTIATE_TEST_SUITE_P(Writes, CrashSweep,
                         ::testing::Combine(::testing::Values("plain", "blob"),
                                            ::testing::Values("append", "modify", "delete", "commit2")),
                         [](const auto& info) {
                           return std::get<0>(info.param) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace korvex::testing
