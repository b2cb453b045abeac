// A writer killed at any write call of a BLOB write, an alter, an index
// addition (one that drops the records a unique index refuses too), an
// optimise, a repair or an import leaves its table opening in
// its state before or after the operation, whole: every record with its
// memo, every index walk agreeing with the records, and the engine's
// verification clean. An import appends record by record: killed, the table
// holds the records before it and a first part of the imported ones.
//
// The writer is tests/tools/maintenance_crash_writer, killed through the
// disk-call table at each of its write calls in turn. The eio_, full_ and
// denied_ rows fail that write instead (full_: and every write after it;
// denied_: every later call of its kind, as a refused deletion): the
// operation reported done left the table after it, one reported failed
// before it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/blob_handles.h"
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "tests/stress/stress_support.h"
#include "tests/support/test_tools.h"

namespace korvex::stress {
namespace {

namespace fs = std::filesystem;
using testing_support::RunTestTool;
using testing_support::ToolRun;

// Table T as text: its fields and indexes, then one line per record in
// primary-key order (every field, a memo as its length and digest). Index
// walks that disagree with the records, and the verification's findings,
// go to `fault`.
std::vector<std::string> Dump(const std::string& folder, std::string& fault) {
  std::vector<std::string> lines;
  TDataEngine engine;
  engine.Activate("korvex.lck");
  {
    TDataSession session(&engine);
    TDataDirectory* directory = session.OpenDataDirectory("Check", folder);
    try {
      TDataCursor cursor(*directory);
      cursor.SetTableName("T");
      cursor.OpenCursor();
      std::string shape;
      for (int n = 1; n <= cursor.FieldCount(); ++n)
        shape += cursor.GetFieldDef(n).Name + ":" + std::to_string(cursor.GetFieldDef(n).Size) + " ";
      for (int slot = 1; slot <= cursor.GetIndexCount(); ++slot) shape += "index " + cursor.GetIndexDef(slot).Name + " ";
      lines.push_back(shape);
      std::vector<uint8_t> record = cursor.NewRecord();
      auto rowOf = [&] {
        std::string row;
        for (int n = 1; n <= cursor.FieldCount(); ++n) {
          const TFieldDefinition& field = cursor.GetFieldDef(n);
          bool isNull = false;
          if (field.DataType == dtBlob) {
            const int32_t size = cursor.OpenBlob(n, record.data(), kBlobRead);
            std::string memo(static_cast<size_t>(size), '\0');
            if (size > 0) cursor.GetBlob(n, record.data(), 0, memo.data(), size);
            cursor.FreeBlob(n, record.data());
            row += std::to_string(size) + "/" + std::to_string(std::hash<std::string>{}(memo)) + "|";
          } else if (field.DataType == dtString) {
            char text[64] = {};
            cursor.GetFieldData(n, record.data(), isNull, text);
            row += (isNull ? "-" : std::string(text)) + "|";
          } else {
            int32_t value = 0;
            cursor.GetFieldData(n, record.data(), isNull, &value);
            row += (isNull ? "-" : std::to_string(value)) + "|";
          }
        }
        return row;
      };
      auto walk = [&](uint8_t slot) {
        std::vector<std::string> rows;
        cursor.SetIndexNumber(slot);
        cursor.SetToBegin();
        while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) rows.push_back(rowOf());
        return rows;
      };
      const std::vector<std::string> byId = walk(0);
      std::vector<std::string> sorted = byId;
      std::sort(sorted.begin(), sorted.end());
      for (uint8_t slot = 1; slot <= cursor.GetIndexCount(); ++slot) {
        std::vector<std::string> rows = walk(slot);
        std::sort(rows.begin(), rows.end());
        if (rows != sorted) fault += "index " + std::to_string(slot) + " disagrees; ";
      }
      std::vector<std::string> natural = walk(TDataCursor::kNaturalOrder);
      std::sort(natural.begin(), natural.end());
      if (natural != sorted) fault += "primary index disagrees; ";
      lines.insert(lines.end(), byId.begin(), byId.end());
      cursor.CloseCursor();
      for (const std::string& finding : VerifyFindings(*directory, "T")) fault += finding + "; ";
    } catch (const EKORVEXEngineError& error) {
      fault += std::string("engine error: ") + error.what() + "; ";
    }
  }
  engine.Deactivate();
  return lines;
}

class MaintenanceCrashSweep : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    root_ = (fs::temp_directory_path() / ("korvex_mcrash_" + std::to_string(getpid()))).string();
    fs::create_directories(root_ + "/template");
    ToolRun setup = RunTestTool("maintenance_crash_writer", {root_ + "/template", "setup"});
    ASSERT_EQ(setup.ExitCode, 0) << setup.Output;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static std::string Copy(const std::string& name) {
    const std::string folder = root_ + "/" + name;
    fs::remove_all(folder);
    fs::copy(root_ + "/template", folder);
    return folder;
  }

  static std::string root_;
};

std::string MaintenanceCrashSweep::root_;

TEST_P(MaintenanceCrashSweep, EveryKillLeavesTheTableBeforeOrAfter) {
  const std::string& operation = GetParam();
  std::string fault;
  const std::vector<std::string> before = Dump(root_ + "/template", fault);
  ASSERT_EQ(fault, "");
  const std::string afterFolder = Copy("after");
  ToolRun full = RunTestTool("maintenance_crash_writer", {afterFolder, operation, "0"});
  ASSERT_EQ(full.ExitCode, 0) << full.Output;
  long long writes = 0;
  ASSERT_EQ(std::sscanf(full.Output.c_str(), "writes %lld", &writes), 1) << full.Output;
  const std::vector<std::string> after = Dump(afterFolder, fault);
  ASSERT_EQ(fault, "");
  // Optimise and repair leave the content as it was.
  if (operation != "optimize" && operation != "repair") {
    ASSERT_NE(before, after);
  }

  // The counted write fails instead of killing: the writer reports the
  // operation done (the table after it) or failed (the table before it).
  const bool failing =
      operation.starts_with("eio_") || operation.starts_with("full_") || operation.starts_with("denied_");
  int sawBefore = 0;
  for (long long n = 1; n <= writes; ++n) {
    const std::string folder = Copy("kill");
    ToolRun run = RunTestTool("maintenance_crash_writer", {folder, operation, std::to_string(n)});
    if (failing) {
      ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 5) << "write " << n << ": " << run.Output;
    } else {
      ASSERT_EQ(run.Signal, SIGKILL) << "write " << n << ": " << run.Output;
    }
    fault.clear();
    const std::vector<std::string> found = Dump(folder, fault);
    EXPECT_EQ(fault, "") << "killed at write " << n << " of " << writes;
    bool expected = found == before || found == after;
    if (failing) expected = found == (run.ExitCode == 0 ? after : before);
    if (operation == "import") {
      // The records before the import, then the first imported ones.
      expected = found.size() >= before.size() && found.size() <= after.size() &&
                 std::equal(found.begin(), found.end(), after.begin()) &&
                 std::equal(before.begin(), before.end(), found.begin());
    }
    EXPECT_TRUE(expected) << "killed at write " << n << " of " << writes << ": the table is neither state";
    sawBefore += found == before;
    if (HasFailure()) break;
  }
  EXPECT_GT(sawBefore, 0);
}

// A table whose index or BLOB file is shorter than its header says takes no
// write (it would be acknowledged on a table that cannot be read back), and
// the file stays as it is.
TEST_F(MaintenanceCrashSweep, AWriteRefusesATableWithAFileCutShort) {
  struct Case {
    const char* File;
    uintmax_t Cut;
    uint16_t Error;
  };
  for (const Case& c : {Case{"T.idx", 1, KORVEX_INDEXCORRUPT}, Case{"T.idx", 512, KORVEX_INDEXCORRUPT},
                        Case{"T.blb", 1, KORVEX_MEMOCORRUPT}, Case{"T.blb", 256, KORVEX_MEMOCORRUPT}}) {
    SCOPED_TRACE(std::string(c.File) + " cut by " + std::to_string(c.Cut));
    const std::string folder = Copy("cut");
    const std::string path = folder + "/" + c.File;
    const uintmax_t size = fs::file_size(path) - c.Cut;
    fs::resize_file(path, size);
    uint16_t code = 0;
    TDataEngine engine;
    engine.Activate("korvex.lck");
    {
      TDataSession session(&engine);
      TDataDirectory* directory = session.OpenDataDirectory("Cut", folder);
      try {
        TDataCursor cursor(*directory);
        cursor.SetTableName("T");
        cursor.OpenCursor();
        std::vector<uint8_t> record = cursor.NewRecord();
        cursor.InitRecord(record.data());
        const int32_t id = 1001;
        const int32_t amount = 7;
        cursor.SetFieldData(1, record.data(), false, false, &id);
        cursor.SetFieldData(2, record.data(), false, false, "N1001");
        cursor.SetFieldData(3, record.data(), false, false, &amount);
        cursor.AppendRecord(record.data());
      } catch (const EKORVEXEngineError& error) {
        code = error.ErrorCode();
      }
    }
    engine.Deactivate();
    EXPECT_EQ(code, c.Error);
    EXPECT_EQ(fs::file_size(path), size);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, MaintenanceCrashSweep,
                         ::testing::Values("memo", "memotx", "alter", "addindex", "adduniq", "repair", "import",
                                           "optimize", "eio_adduniq", "full_adduniq", "denied_adduniq", "eio_memotx"));

}  // namespace
}  // namespace korvex::stress
