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
// The "server" runs do the same through the test server on loopback, each
// worker a remote session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/stress/stress_check.h"
#include "tests/stress/stress_support.h"
#include "tests/tools/stress_worker/stress_layout.h"

namespace korvex::stress {
namespace {

namespace fs = std::filesystem;
using namespace stress_layout;

struct StressRun {
  const char* Name;
  const char* Protocols;  // per worker, repeated: p pessimistic, o optimistic
  bool Server = false;    // through the test server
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
  TestServer server;
  if (run.Server) {
    ASSERT_TRUE(server.Start(folder));
  }
  const std::string place = run.Server ? server.Place() : folder;

  std::vector<pid_t> pids;
  std::string repeat;
  for (int worker = 1; worker <= workers; ++worker) {
    const std::string protocol(1, run.Protocols[(worker - 1) % std::strlen(run.Protocols)]);
    const std::vector<std::string> arguments{place,    "run",    std::to_string(worker), std::to_string(seed + worker),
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
  if (run.Server) {
    EXPECT_EQ(server.Stop().ExitCode, 0);
  }

  Content model;
  for (int id = 1; id <= kCounterCount; ++id) model.Counters[id] = 0;
  WorkerFigures total;
  for (int worker = 1; worker <= workers; ++worker) {
    WorkerFigures figures;
    std::string fault;
    ReplayLog(folder + "/worker" + std::to_string(worker) + ".log", model, figures, fault);
    EXPECT_EQ(fault, "") << "worker " << worker;
    total.Add(figures);
  }
  HashMemos(model);

  ExpectTablesAsAcknowledged(folder, model, model);

  std::printf("figures %s: workers %d groups %lld changes %lld conflicts %lld (%s ) in %lld ms: %.0f changes/s\n",
              run.Name, workers, static_cast<long long>(total.Groups), static_cast<long long>(total.Changes),
              static_cast<long long>(total.Fails), total.Codes().c_str(), static_cast<long long>(total.Milliseconds),
              total.Milliseconds > 0 ? total.Changes * 1000.0 / static_cast<double>(total.Milliseconds) : 0.0);
  EXPECT_GT(total.Changes, 0);
  if (!HasFailure()) fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Locking, MultiProcessStress,
                         ::testing::Values(StressRun{"pessimistic", "p"}, StressRun{"optimistic", "o"},
                                           StressRun{"mixed", "po"}, StressRun{"server_mixed", "po", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex::stress
