// Shared plumbing of the stress and crash tests of this folder: running a
// helper program of tests/tools with its output in a file or a string, and
// the engine's own verification of a closed table.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/table_repair.h"
#include "engine/session/data_directory.h"
#include "tests/support/test_tools.h"

namespace korvex::stress {

// Starts tests/tools/<tool> with the arguments, its standard output into
// `outputPath` (appended); the child's process id.
inline pid_t StartTool(const std::string& tool, const std::vector<std::string>& arguments,
                       const std::string& outputPath) {
  const std::string path = testing_support::TestToolPath(tool);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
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
