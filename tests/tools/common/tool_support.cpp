#include "tests/tools/common/tool_support.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"

namespace tool_support {

std::string Run(const std::function<void()>& action) {
  try {
    action();
  } catch (const korvex::EKORVEXEngineError& error) {
    return "error " + std::to_string(error.ErrorCode());
  }
  return "ok";
}

void ActivateEngine(korvex::TDataEngine& engine, int argc, char** argv) {
  if (argc >= 4) {
    korvex::TEngineSettings settings = engine.Settings();
    auto retries = static_cast<uint16_t>(std::atoi(argv[2]));
    auto wait = static_cast<uint16_t>(std::atoi(argv[3]));
    settings.TableReadLockRetryCount = settings.TableWriteLockRetryCount = settings.TableTransLockRetryCount = retries;
    settings.TableReadLockWaitTime = settings.TableWriteLockWaitTime = settings.TableTransLockWaitTime = wait;
    engine.SetSettings(settings);
  }
  engine.Activate(engine.Settings().LockFileName);
}

korvex::TDataDirectory* OpenPeerDirectory(korvex::TDataEngine& engine, const std::string& path, bool quickLocks) {
  korvex::TDataSession* session = engine.CreateSession();
  if (quickLocks) {
    session->SetLockRetryCount(2);
    session->SetLockWaitTime(10);
  }
  return session->OpenDataDirectory("Peer", path);
}

void Answer(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void ServeCommands(const std::function<std::string(const std::string& command, std::istringstream& words)>& handle) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    Answer(handle(command, words));
  }
}

}  // namespace tool_support
