// Several processes change shared tables at once: appends, modifies,
// deletes, memo writes and SQL INSERT/UPDATE/DELETE on their own items and
// increments of shared counters, under pessimistic, optimistic and mixed
// locking, single changes and transactions. Each worker logs every change
// group and whether it was acknowledged; afterwards the tables hold exactly
// the acknowledged changes, every index walk agrees with the records and the
// engine's verification finds nothing.
//
// The workers are tests/tools/stress_worker. KORVEX_STRESS_WORKERS,
// KORVEX_STRESS_GROUPS, KORVEX_STRESS_SECONDS, KORVEX_STRESS_SEED and
// KORVEX_STRESS_TRANSACTION_EVERY (every n-th group a transaction, 0 none;
// default 4) change the run (scripts/stress.sh runs it long with 8 workers); each run prints a
// "figures" line and, on failure, the seeds and commands to repeat a worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/blob_handles.h"
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "tests/stress/stress_support.h"
#include "tests/tools/stress_worker/stress_layout.h"

namespace korvex::stress {
namespace {

namespace fs = std::filesystem;
using namespace stress_layout;

struct Item {
  int32_t Amount = 0;
  uint32_t MemoSeed = 0;
  int32_t MemoLength = 0;
  bool operator==(const Item&) const = default;
};

void PrintTo(const Item& item, std::ostream* out) {
  *out << "amount " << item.Amount << ", memo " << item.MemoLength << " bytes (" << item.MemoSeed << ")";
}

struct Content {
  std::map<int32_t, Item> Items;
  std::map<int32_t, int64_t> Counters;
};

int64_t Setting(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::atoll(value);
}

// What a failed group may fail with: a lock another user held, or (the
// optimistic protocol) a record another user changed since it was read.
bool ConflictCode(unsigned code) {
  return code == KORVEX_RECLOCKFAILED || code == KORVEX_LOCKED || code == KORVEX_READLOCK ||
         code == KORVEX_WRITELOCK || code == KORVEX_TRANSLOCK || code == KORVEX_KEYORRECDELETED;
}

struct WorkerFigures {
  int64_t Groups = 0;
  int64_t Changes = 0;
  int64_t Fails = 0;
  int64_t Milliseconds = 0;
  std::map<unsigned, int64_t> FailCodes;
};

// Applies a worker's acknowledged groups to the model; every failure must be
// a conflict and the log must end with "done".
void ReplayLog(const std::string& path, Content& model, WorkerFigures& figures, std::string& fault) {
  FILE* log = std::fopen(path.c_str(), "r");
  if (log == nullptr) {
    fault += "no log; ";
    return;
  }
  std::string current;
  long long currentGroup = -1;
  bool done = false;
  char line[1 << 16];
  while (std::fgets(line, sizeof line, log) != nullptr) {
    long long group = 0;
    unsigned code = 0;
    if (std::sscanf(line, "op %lld", &group) == 1) {
      currentGroup = group;
      current = line;
    } else if (std::sscanf(line, "ok %lld", &group) == 1) {
      if (group != currentGroup) fault += "ok of another group; ";
      std::istringstream changes(current.substr(current.find(' ', 3) + 1));
      std::string entry;
      while (std::getline(changes, entry, ';')) {
        std::istringstream words(entry);
        char kind = 0;
        int32_t id = 0;
        if (!(words >> kind >> id)) continue;
        if (kind == 'C') {
          int32_t delta = 0;
          words >> delta;
          model.Counters[id] += delta;
          continue;
        }
        Item& item = model.Items[id];
        if (kind == 'A') {
          words >> item.Amount >> item.MemoSeed >> item.MemoLength;
          if (item.MemoLength == 0) item.MemoSeed = 0;
        } else if (kind == 'I') {
          item = {};
          words >> item.Amount;
        } else if (kind == 'M' || kind == 'U') {
          words >> item.Amount;
        } else if (kind == 'B') {
          words >> item.MemoSeed >> item.MemoLength;
        } else if (kind == 'D' || kind == 'X') {
          model.Items.erase(id);
        }
      }
      currentGroup = -1;
    } else if (std::sscanf(line, "fail %lld %u", &group, &code) == 2) {
      if (!ConflictCode(code)) fault += std::string("not a conflict: ") + line;
      ++figures.FailCodes[code];
      currentGroup = -1;
    } else if (std::sscanf(line, "done %lld %lld %lld %lld", &figures.Groups, &figures.Changes, &figures.Fails,
                           &figures.Milliseconds) == 4) {
      done = true;
    } else if (std::strncmp(line, "slow ", 5) != 0) {
      fault += std::string("unexpected line: ") + line;
    }
  }
  std::fclose(log);
  if (!done) fault += "the worker did not finish; ";
}

// The tables as stored, checked on the way: every index walk holds the same
// records as the natural order (the integer indexes in their order), names
// follow their items, and no record has an id twice.
Content ReadTables(TDataDirectory& directory, std::string& fault) {
  Content content;
  TDataCursor items(directory);
  items.SetTableName(kItems);
  items.OpenCursor();
  std::vector<uint8_t> record = items.NewRecord();
  auto walk = [&](uint8_t slot, auto&& each) {
    items.SetIndexNumber(slot);
    items.SetToBegin();
    while (items.GetNextRecord(record.data()) == TDataCursor::kResultOk) each();
  };
  auto intField = [&](TDataCursor& cursor, int field) {
    int32_t value = 0;
    bool isNull = false;
    cursor.GetFieldData(field, record.data(), isNull, &value);
    return value;
  };
  walk(TDataCursor::kNaturalOrder, [&] {
    const int32_t id = intField(items, 1);
    Item item{intField(items, 3), 0, 0};
    char name[32] = {};
    bool isNull = false;
    items.GetFieldData(2, record.data(), isNull, name);
    if (name != ItemName(id, item.Amount)) fault += "item " + std::to_string(id) + ": name " + name + "; ";
    const int32_t size = items.OpenBlob(4, record.data(), kBlobRead);
    std::string memo(static_cast<size_t>(size), '\0');
    if (size > 0) items.GetBlob(4, record.data(), 0, memo.data(), size);
    items.FreeBlob(4, record.data());
    item.MemoLength = size;
    // The memo's seed is not stored: a memo that matches the model's text
    // takes the model's seed.
    item.MemoSeed = memo.empty() ? 0 : std::hash<std::string>{}(memo);
    if (!content.Items.emplace(id, item).second) fault += "item " + std::to_string(id) + " twice; ";
  });
  std::vector<int32_t> natural;
  for (const auto& entry : content.Items) natural.push_back(entry.first);
  for (uint8_t slot : {0, 1, 2}) {
    std::vector<int32_t> ids;
    std::vector<int32_t> keys;
    walk(slot, [&] {
      ids.push_back(intField(items, 1));
      keys.push_back(intField(items, slot == 0 ? 1 : 3));
    });
    if (slot != 1 && !std::is_sorted(keys.begin(), keys.end()))
      fault += "index " + std::to_string(slot) + " out of order; ";
    std::sort(ids.begin(), ids.end());
    if (ids != natural) fault += "index " + std::to_string(slot) + " disagrees with the records; ";
  }
  if (items.GetRecordCount() != static_cast<int32_t>(natural.size())) fault += "record count; ";

  TDataCursor counters(directory);
  counters.SetTableName(kCounters);
  counters.OpenCursor();
  record = counters.NewRecord();
  counters.SetToBegin();
  while (counters.GetNextRecord(record.data()) == TDataCursor::kResultOk)
    content.Counters[intField(counters, 1)] = intField(counters, 2);
  return content;
}

struct StressRun {
  const char* Name;
  const char* Protocols;  // per worker, repeated: p pessimistic, o optimistic
};

class MultiProcessStress : public ::testing::TestWithParam<StressRun> {};

TEST_P(MultiProcessStress, EveryAcknowledgedChangeAndNothingElse) {
  const StressRun& run = GetParam();
  const int workers = static_cast<int>(Setting("KORVEX_STRESS_WORKERS", 4));
  const int64_t groups = Setting("KORVEX_STRESS_GROUPS", 1200);
  const std::string seconds = std::to_string(Setting("KORVEX_STRESS_SECONDS", 3));
  const int64_t seed = Setting("KORVEX_STRESS_SEED", 1);
  const std::string transactionEvery = std::to_string(Setting("KORVEX_STRESS_TRANSACTION_EVERY", 4));
  const std::string folder = (fs::temp_directory_path() / ("korvex_mstress_" + std::to_string(getpid()))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_EQ(WaitTool(StartTool("stress_worker", {folder, "setup"}, folder + "/setup.log")).ExitCode, 0);

  std::vector<pid_t> pids;
  std::string repeat;
  for (int worker = 1; worker <= workers; ++worker) {
    const std::string protocol(1, run.Protocols[(worker - 1) % std::strlen(run.Protocols)]);
    const std::vector<std::string> arguments{folder,    "run",    std::to_string(worker), std::to_string(seed + worker),
                                             std::to_string(groups), protocol, transactionEvery,      seconds};
    pids.push_back(StartTool("stress_worker", arguments, folder + "/worker" + std::to_string(worker) + ".log"));
    repeat += "\n  stress_worker";
    for (const std::string& argument : arguments) repeat += " " + argument;
  }
  SCOPED_TRACE("seed " + std::to_string(seed) + "; the workers were:" + repeat);
  for (pid_t pid : pids) {
    const ToolEnd end = WaitTool(pid);
    EXPECT_EQ(end.ExitCode, 0) << "signal " << end.Signal;
  }

  Content model;
  for (int id = 1; id <= kCounterCount; ++id) model.Counters[id] = 0;
  WorkerFigures total;
  std::map<unsigned, int64_t> failCodes;
  for (int worker = 1; worker <= workers; ++worker) {
    WorkerFigures figures;
    std::string fault;
    ReplayLog(folder + "/worker" + std::to_string(worker) + ".log", model, figures, fault);
    EXPECT_EQ(fault, "") << "worker " << worker;
    total.Groups += figures.Groups;
    total.Changes += figures.Changes;
    total.Fails += figures.Fails;
    total.Milliseconds = std::max(total.Milliseconds, figures.Milliseconds);
    for (const auto& [code, count] : figures.FailCodes) failCodes[code] += count;
  }
  for (auto& [id, item] : model.Items)
    if (item.MemoLength > 0) item.MemoSeed = std::hash<std::string>{}(MemoText(item.MemoSeed, item.MemoLength));

  TDataEngine engine;
  engine.Activate("korvex.lck");
  {
    TDataSession session(&engine);
    TDataDirectory* directory = session.OpenDataDirectory("Check", folder);
    std::string fault;
    Content found;
    try {
      found = ReadTables(*directory, fault);
    } catch (const EKORVEXEngineError& error) {
      fault += error.what();
    }
    EXPECT_EQ(fault, "");
    EXPECT_EQ(found.Counters, model.Counters) << "a counter lost or gained an increment";
    EXPECT_EQ(found.Items.size(), model.Items.size());
    for (const auto& [id, item] : model.Items) {
      auto stored = found.Items.find(id);
      if (stored == found.Items.end()) {
        ADD_FAILURE() << "acknowledged item " << id << " is missing";
      } else {
        EXPECT_EQ(stored->second, item) << "item " << id << " is not as acknowledged";
      }
    }
    for (const auto& [id, item] : found.Items)
      if (!model.Items.contains(id)) ADD_FAILURE() << "item " << id << " was never acknowledged";
    for (const char* table : {kItems, kCounters})
      EXPECT_EQ(VerifyFindings(*directory, table), std::vector<std::string>{}) << table;
  }
  engine.Deactivate();

  std::string codes;
  for (const auto& [code, count] : failCodes) codes += " " + std::to_string(code) + "x" + std::to_string(count);
  std::printf("figures %s: workers %d groups %lld changes %lld conflicts %lld (%s ) in %lld ms: %.0f changes/s\n",
              run.Name, workers, static_cast<long long>(total.Groups), static_cast<long long>(total.Changes),
              static_cast<long long>(total.Fails), codes.c_str(), static_cast<long long>(total.Milliseconds),
              total.Milliseconds > 0 ? total.Changes * 1000.0 / static_cast<double>(total.Milliseconds) : 0.0);
  EXPECT_GT(total.Changes, 0);
  if (!HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Locking, MultiProcessStress,
                         ::testing::Values(StressRun{"pessimistic", "p"}, StressRun{"optimistic", "o"},
                                           StressRun{"mixed", "po"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex::stress
