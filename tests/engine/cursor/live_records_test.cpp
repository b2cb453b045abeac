// The live-record set a process keeps while another process's writes are
// killed at every write call: after the dead writer's journal is taken
// back (or its write completed), the set a cursor shows is the records'
// status.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/support/test_tools.h"

namespace korvex {
namespace {

class LiveRecords : public testing::CursorFolderTest {};

TEST_F(LiveRecords, AnotherWriterKilledAtEveryWriteLeavesTheSetRight) {
  testing_support::ToolRun setup = testing_support::RunTestTool("crash_writer", {folder_, "setup", "plain"});
  ASSERT_EQ(setup.ExitCode, 0) << setup.Output;
  session_->SetStrictChangeDetection(true);
  TDataCursor& cursor = NewCursor("T");
  cursor.OpenCursor();
  cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
  auto check = [&](const std::string& step) {
    TFilter* filter = cursor.AddFilter({.Text = "Id > 0", .Callback = nullptr});
    cursor.ActivateFilter(filter);
    EXPECT_EQ(testing::VisibleRecords(cursor), testing::FilterPassing(cursor, *filter)) << step;
    EXPECT_EQ(testing::VisibleRecords(cursor).size(), cursor.GetTotalRecordCount()) << step;
    cursor.DropFilter(filter);
  };
  check("before");
  // Each operation killed at its first write, then its second, ... until
  // a run completes it.
  for (const char* operation : {"delete", "append"}) {
    int kills = 0;
    for (int n = 1; n < 200; ++n, ++kills) {
      const testing_support::ToolRun run =
          testing_support::RunTestTool("crash_writer", {folder_, operation, std::to_string(n)});
      check(std::string(operation) + " killed at write " + std::to_string(n));
      if (run.Signal != SIGKILL) {
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        break;
      }
    }
    EXPECT_GT(kills, 2) << operation;
  }
  // This process's own writes keep the set from here.
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultOk);
  cursor.DeleteRecord(record.data(), true);
  check("own delete");
}

}  // namespace
}  // namespace korvex
