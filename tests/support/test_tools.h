// Where tests find the helper programs of tests/tools.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef KORVEX_TEST_TOOLS_DIR
#error "KORVEX_TEST_TOOLS_DIR is set by korvex_test() in cmake/Korvex.cmake"
#endif

namespace testing_support {

// The full path of a built helper program, e.g. TestToolPath("lock_probe").
inline std::string TestToolPath(const std::string& name) {
  return std::string(KORVEX_TEST_TOOLS_DIR) + "/" + name;
}

// How a helper program ended: the signal that killed it (0 when none), its
// exit code, and what it wrote to standard output.
struct ToolRun {
  int Signal = 0;
  int ExitCode = 0;
  std::string Output;
};

// Runs a built helper program with the arguments and waits for its end;
// exit code 127 when it could not be started.
inline ToolRun RunTestTool(const std::string& name, const std::vector<std::string>& arguments) {
  const std::string tool = TestToolPath(name);
  ToolRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    run.ExitCode = 127;
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) run.Output.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace testing_support
