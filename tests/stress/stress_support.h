// Shared plumbing of the stress and crash tests of this folder: running a
// helper program of tests/tools with its output in a file or a string, the
// test server (tests/tools/load_server) and its memory, and the engine's own
// verification of a closed table.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/table_repair.h"
#include "engine/session/data_directory.h"
#include "tests/support/test_tools.h"

namespace korvex::stress {

// Starts tests/tools/<tool> with the arguments, its standard output into
// `outputPath` (appended), its standard error into `errorPath` when given;
// the child's process id.
inline pid_t StartTool(const std::string& tool, const std::vector<std::string>& arguments,
                       const std::string& outputPath, const std::string& errorPath = {}) {
  const std::string path = testing_support::TestToolPath(tool);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    if (!errorPath.empty()) dup2(open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

struct ToolEnd {
  int ExitCode = -1;  // -1 when a signal ended it
  int Signal = 0;
};

inline ToolEnd WaitTool(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  ToolEnd end;
  if (WIFEXITED(status)) end.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.Signal = WTERMSIG(status);
  return end;
}

// The resident memory of a process in KB (VmRSS), 0 when it is gone.
inline int64_t ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// The test server (tests/tools/load_server) serving a folder as database
// "Stress"; its configuration, output and log go into the folder too.
class TestServer {
 public:
  // False when it did not say its port within 10 s. A frame memory (MB)
  // replaces the server's budget of request frames.
  bool Start(const std::string& folder, const std::string& frameMemoryMb = {}) {
    output_ = folder + "/server.out";
    std::vector<std::string> arguments{folder, folder + "/server.scf"};
    if (!frameMemoryMb.empty()) arguments.push_back(frameMemoryMb);
    pid_ = StartTool("load_server", arguments, output_, folder + "/server.err");
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::ifstream out(output_);
      std::string word;
      if (out >> word && word == "port") out >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return port_ != 0;
  }
  ~TestServer() {
    if (pid_ > 0) Stop();
  }
  std::string Place() const { return "server:" + std::to_string(port_); }
  int64_t ResidentKb() const { return stress::ResidentKb(pid_); }
  // Stops it (SIGTERM) and waits for it.
  ToolEnd Stop() {
    kill(pid_, SIGTERM);
    const ToolEnd end = WaitTool(pid_);
    pid_ = -1;
    return end;
  }
  // Its log's event counts once stopped: "<info> <warnings> <errors>".
  std::string Events() const {
    std::ifstream out(output_);
    std::string line;
    while (std::getline(out, line))
      if (line.rfind("events ", 0) == 0) return line.substr(7);
    return "none";
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string output_;
};

// The engine's verification of a table nobody has open: its findings (the
// start and end lines left out), empty when the table is clean.
inline std::vector<std::string> VerifyFindings(TDataDirectory& directory, const std::string& table) {
  TDataCursor cursor(directory);
  cursor.SetTableName(table);
  cursor.Modes().Exclusive = true;
  std::vector<std::string> lines;
  cursor.SetLogEvent([&](const std::string& line) { lines.push_back(line); });
  const bool valid = RepairTable(cursor, {.VerifyOnly = true});
  std::vector<std::string> findings;
  for (size_t i = 1; i + 1 < lines.size(); ++i) findings.push_back(lines[i]);
  if (!valid && findings.empty()) findings.push_back("not valid");
  return findings;
}

}  // namespace korvex::stress
