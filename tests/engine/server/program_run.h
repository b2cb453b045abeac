// The server program (Dezeru_TareasNRVMU) started by a test in a process of
// its own, with an .ini; its output read line by line. It goes with the test
// if the test dies first.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef KORVEX_SERVER_PROGRAM
namespace testing_support {

// The server program started with an .ini; its output read line by line.
struct ProgramRun {
  // `extra`: more arguments after "--ini <file>".
  explicit ProgramRun(const std::filesystem::path& ini, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{KORVEX_SERVER_PROGRAM, "--ini", ini.string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    EXPECT_EQ(0, pipe(out));
    EXPECT_EQ(0, pipe(err));
    pid = fork();
    if (pid == 0) {
      // The server goes with the test if the test dies before stopping it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      execv(KORVEX_SERVER_PROGRAM, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    output = fdopen(out[0], "r");
    errors = fdopen(err[0], "r");
  }
  ~ProgramRun() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fclose(output);
    fclose(errors);
  }
  // The main port once "Server started" is written; 0 when it ends first.
  uint16_t WaitStarted() {
    char line[512];
    uint16_t port = 0;
    while (std::fgets(line, sizeof(line), output) != nullptr) {
      seen += line;
      unsigned value = 0;
      if (std::sscanf(line, "Main port %u", &value) == 1) port = static_cast<uint16_t>(value);
      if (std::strncmp(line, "Server started", 14) == 0) return port;
    }
    return 0;
  }
  // Its exit status; a program still running after 10 s is killed (-1).
  int Stop(int signal) {
    if (pid <= 0) return -1;
    if (signal != 0) kill(pid, signal);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended != pid) return -1;  // the destructor kills it
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string Rest(FILE* file) {
    std::string rest;
    char line[512];
    while (std::fgets(line, sizeof(line), file) != nullptr) rest += line;
    return rest;
  }
  pid_t pid = 0;
  FILE* output = nullptr;
  FILE* errors = nullptr;
  std::string seen;  // what WaitStarted read
};

}  // namespace testing_support
#endif
