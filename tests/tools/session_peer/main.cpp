// A second engine process for session and directory tests: opens a database
// directory through its own engine session and runs commands on it.
//
//   session_peer <folder> [retries waitMs]
//
// The optional pair sets the read, write and transaction lock retries and
// waits. Prints "ready" once the directory is open, then answers each line
// of its standard input with one line, "ok" or "error <code>":
//
//   start [table...]      starts a transaction (over the listed tables only)
//   commit / rollback
//   write <table>         takes the table's write lock in the lock file
//   unwrite <table>
//   quit
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/data_directory.h"
#include "engine/base/data_engine.h"
#include "engine/base/data_session.h"

namespace {

std::string Run(const std::function<void()>& action) {
  try {
    action();
  } catch (const korvex::EKORVEXEngineError& error) {
    return "error " + std::to_string(error.ErrorCode());
  }
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  korvex::TDataEngine engine;
  if (argc >= 4) {
    korvex::TEngineSettings settings = engine.Settings();
    auto retries = static_cast<uint16_t>(std::atoi(argv[2]));
    auto wait = static_cast<uint16_t>(std::atoi(argv[3]));
    settings.TableReadLockRetryCount = settings.TableWriteLockRetryCount = settings.TableTransLockRetryCount = retries;
    settings.TableReadLockWaitTime = settings.TableWriteLockWaitTime = settings.TableTransLockWaitTime = wait;
    engine.SetSettings(settings);
  }
  engine.Activate(engine.Settings().LockFileName);
  korvex::TDataSession* session = engine.CreateSession();
  korvex::TDataDirectory* directory = session->OpenDataDirectory("Peer", argv[1], false, false, false);
  std::printf("%s\n", directory->ReadOnly() ? "readonly" : "ready");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) arguments.push_back(word);
    std::string table = arguments.empty() ? std::string() : arguments.front();
    std::string answer;
    if (command == "quit") break;
    if (command == "start") {
      answer = Run([&] { directory->StartTransaction(false, arguments); });
    } else if (command == "commit") {
      answer = Run([&] { directory->Commit(true, true, false); });
    } else if (command == "rollback") {
      answer = Run([&] { directory->Rollback(false); });
    } else if (command == "write") {
      answer = Run([&] { directory->Locks()->GetTableLocks(table).WriteLock(true); });
    } else if (command == "unwrite") {
      answer = Run([&] { directory->Locks()->GetTableLocks(table).WriteUnlock(true); });
    } else {
      answer = "unknown";
    }
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
  engine.FreeAllSessions();
  return 0;
}
