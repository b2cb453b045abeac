// The database server of the load and stress tests: serves the folder as
// database "Stress" to user "carga" (password "clave", every right) on a
// loopback port of its choice, until SIGTERM.
//
//   load_server <folder> <configuration file> [<frame memory MB>]
//
// The frame memory is the budget of request frames of all connections
// (the server's own default when not given).
// Prints "port <n>" once it listens; the server log's warnings and errors
// go to standard error, after the milliseconds since the server began; on SIGTERM it stops, prints "events <info>
// <warnings> <errors>" and "stopped", and ends with 0.
//
// Every client comes from 127.0.0.1, so the counts of connections that have
// not logged in yet (of one address and of all) are raised to the main
// port's limit of logged-in ones; dead sessions (clients killed mid-run, with the locks they held) go
// at the next sweep, every second.
#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>

#include "engine/server/database_server.h"
#include "engine/session/data_engine.h"
#include "engine/values/engine_error.h"

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  // Buffers of a megabyte and more go back to the system when freed (no
  // threshold that rises with them), so that the resident size the tests
  // read follows what the server holds.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  static std::atomic<long long> events[3];
  korvex::TDataEngine engine;
  korvex::TServerHooks hooks;
  hooks.OnServerLogEvent = [](const korvex::TServerLogRecord& record) {
    const int kind = record[8] < 3 ? record[8] : 2;
    ++events[kind];
    static const auto started = std::chrono::steady_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (kind > 0)
      std::fprintf(stderr, "%lld %s %.*s\n", static_cast<long long>(ms), kind == 1 ? "WARN" : "ERROR", record[10],
                   &record[11]);
  };
  try {
    engine.SetIsServer(true);
    engine.SetServerHooks(hooks);
    korvex::TServerLimits limits;
    limits.MaxPendingPerAddress = limits.MaxPendingConnections = limits.MaxConnectionThreads;
    if (argc > 3) limits.MaxFrameMemory = std::atoll(argv[3]) << 20;
    korvex::InstallDataServerFactory(limits);
    korvex::TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerConfigFileName = argv[2];
    // The configuration is written by a first start: the dead-session sweep
    // takes its interval when the server object is made.
    for (int start = 0; start < 2; ++start) {
      engine.Activate(engine.Settings().LockFileName, settings);
      if (start == 1) break;
      auto* server = dynamic_cast<korvex::TDatabaseServer*>(engine.Server());
      if (server == nullptr) return 4;
      korvex::TConfiguration& configuration = server->Configuration();
      korvex::TServerConfigSettings config = configuration.GetSettings();
      config.MaxConnections = 1000;
      config.DeadSessionInterval = 1;
      config.MaxDeadSessions = 0;
      configuration.SetSettings(config);
      bool failed = false;
      if (!configuration.AddDatabase("Stress", "", argv[1], failed) ||
          !configuration.AddUser("carga", "clave", "", false, 1000) ||
          !configuration.AddDatabaseUser("Stress", "carga", korvex::kAllDatabaseRights))
        return 4;
      engine.Deactivate();
    }
    auto* server = dynamic_cast<korvex::TDatabaseServer*>(engine.Server());
    if (server == nullptr) return 4;
    engine.StartMainServer();
    std::printf("port %u\n", server->MainPort());
    std::fflush(stdout);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "The server cannot start: %s\n", error.what());
    return 1;
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  engine.Deactivate();
  std::printf("events %lld %lld %lld\nstopped\n", events[0].load(), events[1].load(), events[2].load());
  return 0;
}
