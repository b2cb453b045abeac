// Many clients at once against the server on loopback: worker processes with
// many remote sessions each change and read the shared tables, some worker
// processes are killed mid-run (SIGKILL, sessions and requests cut off), and
// vandal clients send malformed frames or vanish in the middle of a request.
// The server keeps serving the others, its memory stays bounded, and nothing
// acknowledged is lost: afterwards the tables hold every acknowledged change
// (a killed worker's last group may have happened or not), the indexes agree
// and verify is clean.
//
// KORVEX_LOAD_PROCESSES and KORVEX_LOAD_CONNECTIONS (worker processes and
// sessions each), KORVEX_LOAD_KILLED (further worker processes killed),
// KORVEX_LOAD_VANDALS (vandal connections), KORVEX_LOAD_SECONDS,
// KORVEX_LOAD_SETTLE (seconds to wait before the memory is read again after
// the clients, 0 by default) and KORVEX_STRESS_SEED change the run;
// `scripts/stress.sh server` runs 200 clients. Every run prints a "figures"
// line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/stress/stress_check.h"
#include "tests/stress/stress_support.h"
#include "tests/tools/stress_worker/stress_layout.h"

namespace korvex::stress {
namespace {

namespace fs = std::filesystem;

// AddressSanitizer keeps freed memory back and adds its shadow memory: the
// server's resident size then says nothing about what the server holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeShowsHeldMemory = false;
#else
constexpr bool kResidentSizeShowsHeldMemory = true;
#endif
using namespace stress_layout;
using Clock = std::chrono::steady_clock;

struct WorkerProcess {
  pid_t Pid = -1;
  int FirstWorker = 0;
  bool Victim = false;
  Clock::time_point KillAt{};
  bool Ended = false;
};

TEST(ServerLoad, ManyClientsSomeVandalsSomeKilledNothingAcknowledgedLost) {
  const int processes = static_cast<int>(Setting("KORVEX_LOAD_PROCESSES", 3));
  const int connections = static_cast<int>(Setting("KORVEX_LOAD_CONNECTIONS", 6));
  const int killed = static_cast<int>(Setting("KORVEX_LOAD_KILLED", 1));
  const int vandals = static_cast<int>(Setting("KORVEX_LOAD_VANDALS", 4));
  const double seconds = static_cast<double>(Setting("KORVEX_LOAD_SECONDS", 2));
  const int settle = static_cast<int>(Setting("KORVEX_LOAD_SETTLE", 0));
  const int64_t seed = Setting("KORVEX_STRESS_SEED", 1);
  const std::string folder = (fs::temp_directory_path() / ("korvex_load_" + std::to_string(getpid()))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_EQ(WaitTool(StartTool("stress_worker", {folder, "setup"}, folder + "/setup.log")).ExitCode, 0);
  TestServer server;
  ASSERT_TRUE(server.Start(folder));
  const int64_t before = server.ResidentKb();

  // Workers 1.. of the kept processes, then those of the victims; each
  // process alternates the lock protocol, a transaction every 4th group.
  std::vector<WorkerProcess> workers;
  std::string repeat;
  const auto start = Clock::now();
  stress_layout::TRandom random(static_cast<uint32_t>(seed));
  for (int p = 0; p < processes + killed; ++p) {
    WorkerProcess process;
    process.FirstWorker = 1 + p * connections;
    process.Victim = p >= processes;
    // A victim dies somewhere between a fifth and four fifths of the run.
    process.KillAt = start + std::chrono::milliseconds(static_cast<int64_t>(
                                 seconds * 1000 * (0.2 + 0.6 * random.Next(1000) / 1000.0)));
    const std::vector<std::string> arguments{server.Place(),
                                             "run",
                                             std::to_string(process.FirstWorker),
                                             std::to_string(seed + process.FirstWorker),
                                             "100000000",
                                             p % 2 == 0 ? "p" : "o",
                                             "4",
                                             std::to_string(seconds),
                                             std::to_string(connections),
                                             folder};
    process.Pid = StartTool("stress_worker", arguments, folder + "/process" + std::to_string(p) + ".log");
    repeat += "\n  stress_worker";
    for (const std::string& argument : arguments) repeat += " " + argument;
    workers.push_back(process);
  }
  pid_t vandal = -1;
  if (vandals > 0)
    vandal = StartTool("stress_worker",
                       {server.Place(), "vandal", std::to_string(seed), std::to_string(seconds), std::to_string(vandals)},
                       folder + "/vandal.log");
  SCOPED_TRACE("seed " + std::to_string(seed) + "; the workers were:" + repeat);

  // The server's memory while they run; victims killed when their time comes.
  int64_t peak = before;
  for (size_t running = workers.size(); running > 0;) {
    peak = std::max(peak, server.ResidentKb());
    for (WorkerProcess& process : workers) {
      if (process.Ended) continue;
      if (process.Victim && Clock::now() >= process.KillAt) kill(process.Pid, SIGKILL);
      int status = 0;
      if (waitpid(process.Pid, &status, WNOHANG) != process.Pid) continue;
      process.Ended = true;
      --running;
      if (process.Victim) continue;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker process from " << process.FirstWorker;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (vandal > 0) {
    EXPECT_EQ(WaitTool(vandal).ExitCode, 0);
  }
  const int64_t after = server.ResidentKb();
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  const int64_t settled = server.ResidentKb();
  const ToolEnd serverEnd = server.Stop();
  EXPECT_EQ(serverEnd.ExitCode, 0) << "the server ended by signal " << serverEnd.Signal;

  // The vandals: every misdeed answered by an error or a closed connection.
  std::map<std::string, std::pair<int64_t, int64_t>> misdeeds;
  {
    std::ifstream log(folder + "/vandal.log");
    std::string line;
    while (std::getline(log, line)) {
      std::istringstream words(line);
      std::string word, kind;
      int64_t times = 0, answered = 0;
      words >> word;
      if (word == "vandal" && words >> kind >> times >> answered) misdeeds[kind] = {times, answered};
      else if (word != "done") ADD_FAILURE() << "vandal: " << line;
    }
  }
  std::string vandalFigures;
  for (const auto& [kind, counts] : misdeeds) {
    vandalFigures += " " + kind + " " + std::to_string(counts.second) + "/" + std::to_string(counts.first);
    EXPECT_EQ(counts.second, counts.first) << "vandal " << kind << ": the server let some pass";
  }

  Content model;
  for (int id = 1; id <= kCounterCount; ++id) model.Counters[id] = 0;
  WorkerFigures total;
  std::vector<std::string> pending;
  for (const WorkerProcess& process : workers) {
    for (int worker = process.FirstWorker; worker < process.FirstWorker + connections; ++worker) {
      WorkerFigures figures;
      std::string fault;
      ReplayLog(folder + "/worker" + std::to_string(worker) + ".log", model, figures, fault, process.Victim, &pending);
      EXPECT_EQ(fault, "") << "worker " << worker;
      total.Add(figures);
    }
  }
  Content after_pending = model;
  for (const std::string& group : pending) ApplyGroup(group, after_pending);
  HashMemos(model);
  HashMemos(after_pending);

  ExpectTablesAsAcknowledged(folder, model, after_pending);

  const int clients = (processes + killed) * connections + vandals;
  std::printf(
      "figures server load: clients %d (%d workers in %d processes, %d killed processes of %d, %d vandals) "
      "requests %lld in %.1f s: %.0f requests/s; groups %lld changes %lld reads %lld conflicts %lld (%s ); "
      "vandals%s; server RSS before %lld KB, peak %lld KB, after %lld KB, settled %lld KB; server log %s\n",
      clients, (processes + killed) * connections, processes + killed, killed, connections, vandals,
      static_cast<long long>(total.Requests), elapsed, static_cast<double>(total.Requests) / elapsed,
      static_cast<long long>(total.Groups), static_cast<long long>(total.Changes), static_cast<long long>(total.Reads),
      static_cast<long long>(total.Fails), total.Codes().c_str(), vandalFigures.c_str(),
      static_cast<long long>(before), static_cast<long long>(peak), static_cast<long long>(after),
      static_cast<long long>(settled), server.Events().c_str());
  EXPECT_GT(total.Changes, 0);
  // Bounded: what the server holds grows with its connections and the tables'
  // buffers, not with the requests served.
  if (kResidentSizeShowsHeldMemory) {
    EXPECT_LT(peak - before, 64 * 1024 + 2 * 1024 * clients) << "KB over the idle server";
  }
  if (!HasFailure()) fs::remove_all(folder);
}

// Logged-in clients that send half of a large request and stall: the bytes
// that have arrived count against the server's request-frame memory, so what
// the server holds stays within that budget however many stall at once.
TEST(ServerLoad, StalledLargeRequestsStayWithinTheFrameMemory) {
  const std::string folder = (fs::temp_directory_path() / ("korvex_stall_" + std::to_string(getpid()))).string();
  fs::remove_all(folder);
  fs::create_directories(folder);
  ASSERT_EQ(WaitTool(StartTool("stress_worker", {folder, "setup"}, folder + "/setup.log")).ExitCode, 0);
  TestServer server;
  ASSERT_TRUE(server.Start(folder, "32"));
  const int64_t before = server.ResidentKb();
  // 16 connections, each holding 3 to 5 MB of a request at a time: 48 to 80
  // MB if the server held them all.
  const pid_t vandal =
      StartTool("stress_worker", {server.Place(), "vandal", "1", "2", "16", "stall"}, folder + "/vandal.log");
  int64_t peak = before;
  for (int status = 0; waitpid(vandal, &status, WNOHANG) != vandal;) {
    peak = std::max(peak, server.ResidentKb());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.Stop().ExitCode, 0);
  // What is checked here is memory: a stall slowed past the vandal's 10 s
  // by a loaded machine is not a fault of the server.
  std::ifstream log(folder + "/vandal.log");
  int64_t times = -1;
  for (std::string line; std::getline(log, line);) {
    std::istringstream words(line);
    std::string word, kind, what;
    words >> word >> kind >> what;
    if (word == "vandal" && kind == "stall") times = std::stoll(what);
    else if (!(word == "fault" && kind == "stall" && what == "took") && word != "done") ADD_FAILURE() << line;
  }
  ASSERT_GE(times, 0) << "the vandal gave no count";
  // Every connection stalled at least once; a loaded machine may not get
  // through a second round in the time given.
  EXPECT_GE(times, 16);
  std::printf("figures stalled requests: %lld, server RSS before %lld KB, peak %lld KB\n",
              static_cast<long long>(times), static_cast<long long>(before), static_cast<long long>(peak));
  if (kResidentSizeShowsHeldMemory) {
    EXPECT_LT(peak - before, 44 * 1024) << "KB over the idle server";
  }
  if (!HasFailure()) fs::remove_all(folder);
}

}  // namespace
}  // namespace korvex::stress
