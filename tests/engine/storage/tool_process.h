// A helper program of tests/tools run as a second process on a folder
// (with 3 retries of 1 ms), driven line by line: each command sent gets one
// line back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/test_tools.h"

namespace korvex::tool_process {

class ToolProcess {
 public:
  ToolProcess(const std::string& toolName, const std::string& folder) {
    std::string tool = testing_support::TestToolPath(toolName);
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      execl(tool.c_str(), tool.c_str(), folder.c_str(), "3", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    to_ = fdopen(toChild[1], "w");
    from_ = fdopen(fromChild[0], "r");
    greeting_ = ReadLine();
  }
  ~ToolProcess() {
    if (to_ != nullptr) fclose(to_);
    if (from_ != nullptr) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  const std::string& Greeting() const { return greeting_; }
  std::string Send(const std::string& command) {
    Post(command);
    return ReadLine();
  }
  // Sends `command` again while the answer is a refused table write lock, for
  // up to `limit`: the tool gives up after 3 ms where a program's writer
  // waits out the read locks other users keep for about 50 ms.
  std::string SendWaitingForWriteLock(const std::string& command,
                                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string answer = Send(command);
    while (answer == "error 10227" && std::chrono::steady_clock::now() < end) answer = Send(command);
    return answer;
  }
  // A command whose answer is read later with Answer().
  void Post(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
  }
  std::string Answer() { return ReadLine(); }

 private:
  std::string ReadLine() {
    char line[4096];
    if (from_ == nullptr || std::fgets(line, sizeof line, from_) == nullptr) return "<gone>";
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string greeting_;
};

// The session_peer tool: a second process with its own session.
class Peer : public ToolProcess {
 public:
  explicit Peer(const std::string& folder) : ToolProcess("session_peer", folder) {}
};

// The lock_holder tool: a second process holding lock file entries.
class LockHolder : public ToolProcess {
 public:
  explicit LockHolder(const std::string& folder) : ToolProcess("lock_holder", folder) {}
};

}  // namespace korvex::tool_process
