// A process that flushed a table and closed it skips the journal's look when
// it opens the table again and finds the data header its last flush left
// (and its next flush skips the look for a dead writer's session). Another
// process killed at any write call of a modify in between must still be put
// back when it reached the table, and a session of it that never did must
// be written over without harm: the table is always exactly before or after
// that modify, whole, and stays so through this process's next flushes.
// tests/tools/crash_writer is the killed process (see crash_safety_test.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_error.h"
#include "tests/support/test_tools.h"

namespace korvex::testing {
namespace {

namespace fs = std::filesystem;

using Rows = std::map<int32_t, std::pair<std::string, int32_t>>;  // id: name, amount

// This process's own user of a folder's table "T": an engine of its own, as
// a program that opens the table for a while and closes it.
class Table {
 public:
  explicit Table(const std::string& folder) {
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    directory_ = session_->OpenDataDirectory("Reopen", folder);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("T");
    cursor_->OpenCursor();
    record_ = cursor_->NewRecord();
  }
  ~Table() {
    cursor_.reset();
    session_.reset();
    engine_.Deactivate();
  }

  void SetAmount(int32_t id, int32_t amount) {
    uint8_t* record = record_.data();
    std::vector<uint8_t> key(kMaxKeyLength);
    cursor_->SetIndexNumber(0);
    cursor_->ClearRecord(record);
    cursor_->SetFieldData(1, record, false, false, &id);
    cursor_->BuildKey(record, key.data());
    ASSERT_TRUE(cursor_->SearchKey(key.data(), false, false));
    ASSERT_EQ(cursor_->GetCurRecord(record, false), TDataCursor::kResultOk);
    cursor_->GetCurRecord(record, true);
    cursor_->SetFieldData(3, record, false, false, &amount);
    cursor_->ModifyRecord(record, {.Reposition = false});
  }

  // The rows in natural order; every index walk must give the same rows in
  // its order, and the count must agree (`fault` says what does not).
  Rows Read(std::string& fault) {
    auto walk = [&](uint8_t slot) {
      std::vector<std::pair<int32_t, std::pair<std::string, int32_t>>> rows;
      cursor_->SetIndexNumber(slot);
      cursor_->SetToBegin();
      uint8_t* record = record_.data();
      while (cursor_->GetNextRecord(record) == TDataCursor::kResultOk) {
        int32_t id = 0;
        int32_t amount = 0;
        char name[32] = {};
        bool isNull = false;
        cursor_->GetFieldData(1, record, isNull, &id);
        cursor_->GetFieldData(2, record, isNull, name);
        cursor_->GetFieldData(3, record, isNull, &amount);
        rows.push_back({id, {name, amount}});
      }
      return rows;
    };
    const auto natural = walk(TDataCursor::kNaturalOrder);
    const Rows rows(natural.begin(), natural.end());
    if (rows.size() != natural.size() || rows.size() != cursor_->Table()->GetRecordCount()) fault += "count; ";
    const char* names[] = {"primary", "ByName", "ByAmount"};
    for (uint8_t slot = 0; slot < 3; ++slot) {
      const auto walked = walk(slot);
      if (Rows(walked.begin(), walked.end()) != rows || walked.size() != rows.size())
        fault += std::string(names[slot]) + " rows; ";
      auto before = [slot](const auto& a, const auto& b) {
        return slot == 0 ? a.first < b.first : slot == 1 ? a.second.first < b.second.first
                                                          : a.second.second < b.second.second;
      };
      if (!std::is_sorted(walked.begin(), walked.end(), before)) fault += std::string(names[slot]) + " order; ";
    }
    return rows;
  }

 private:
  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::vector<uint8_t> record_;
};

Rows ReadTable(const std::string& folder, std::string& fault) {
  try {
    Table table(folder);
    return table.Read(fault);
  } catch (const EKORVEXEngineError& error) {
    fault += "engine error " + std::to_string(error.ErrorCode()) + "; ";
    return {};
  }
}

// Whether T's journal holds no session (its header wiped).
bool JournalWiped(const std::string& folder) {
  std::ifstream in(folder + "/t.jnl", std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  return !in || std::all_of(std::begin(magic), std::end(magic), [](char c) { return c == 0; });
}

TEST(CrashSweepReopen, AnotherWriterKilledBetweenTwoOpensOfThisProcessIsBeforeOrAfter) {
  const std::string root = (fs::temp_directory_path() / ("korvex_reopen_" + std::to_string(getpid()))).string();
  fs::remove_all(root);
  const std::string original = root + "/template";
  fs::create_directories(original);
  std::vector<std::string> extra;
  if (std::getenv("KORVEX_CRASH_DURABLE") != nullptr) extra.push_back("durable");
  auto writer = [&](const std::string& folder, const std::string& killAt) {
    std::vector<std::string> arguments{folder, "modify", killAt};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return testing_support::RunTestTool("crash_writer", arguments);
  };
  const testing_support::ToolRun setup = testing_support::RunTestTool("crash_writer", {original, "setup", "plain"});
  ASSERT_EQ(setup.ExitCode, 0) << setup.Output;
  // Each case starts from the template with a flush of this process, its
  // table closed again.
  auto start = [&](const std::string& name) {
    const std::string folder = root + "/" + name;
    fs::remove_all(folder);
    fs::copy(original, folder);
    Table(folder).SetAmount(5, 5005);
    return folder;
  };
  std::string fault;
  const std::string beforeFolder = start("before");
  const Rows before = ReadTable(beforeFolder, fault);
  const std::string afterFolder = start("after");
  const testing_support::ToolRun full = writer(afterFolder, "0");
  ASSERT_EQ(full.ExitCode, 0) << full.Output;
  long long writes = 0;
  ASSERT_EQ(std::sscanf(full.Output.c_str(), "writes %lld", &writes), 1) << full.Output;
  const Rows after = ReadTable(afterFolder, fault);
  ASSERT_EQ(fault, "");
  ASSERT_NE(before, after);

  int sawBefore = 0;
  for (const bool heldOpen : {false, true})
    for (long long n = 1; n <= writes; ++n) {
      SCOPED_TRACE(std::string(heldOpen ? "table open here" : "table closed here") + ", killed at write " +
                   std::to_string(n) + " of " + std::to_string(writes));
      const std::string folder = start("kill");
      fault.clear();
      Rows expected;
      {
        // Opened again here (before the kill, or after it); then two flushes
        // over whatever the killed writer left in the journal, the table
        // closed in between.
        std::unique_ptr<Table> table;
        if (heldOpen) table = std::make_unique<Table>(folder);
        const testing_support::ToolRun run = writer(folder, std::to_string(n));
        ASSERT_EQ(run.Signal, SIGKILL) << run.Output;
        if (!heldOpen) table = std::make_unique<Table>(folder);
        const Rows found = table->Read(fault);
        EXPECT_EQ(fault, "");
        EXPECT_TRUE(found == before || found == after);
        sawBefore += found == before;
        expected = found;
        table->SetAmount(7, 7007);
      }
      Table(folder).SetAmount(8, 8008);
      expected[7].second = 7007;
      expected[8].second = 8008;
      EXPECT_TRUE(JournalWiped(folder));
      EXPECT_EQ(ReadTable(folder, fault), expected);
      EXPECT_EQ(fault, "");
    }
  EXPECT_GT(sawBefore, 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace korvex::testing
