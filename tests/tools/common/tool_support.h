// Shared plumbing of the engine processes that tests start: the engine's
// lock settings from the command line, the command loop on standard input
// and the "ok" / "error <code>" answer of an engine call.
#pragma once

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "platform/os/disk_calls.h"

namespace tool_support {

// Runs an engine call: "ok", or "error <code>" when it raises an engine error.
std::string Run(const std::function<void()>& action);

// Applies the optional "<retries> <waitMs>" pair of argv[2] and argv[3] to the
// table read, write and transaction locks, then activates the engine.
void ActivateEngine(korvex::TDataEngine& engine, int argc, char** argv);

// Opens the folder `path` as database directory "Peer" of a new session of
// `engine`. The peers that race record and table locks pass `quickLocks`: the
// session tries them twice, 10 ms apart.
korvex::TDataDirectory* OpenPeerDirectory(korvex::TDataEngine& engine, const std::string& path, bool quickLocks);

// Prints one line of answer and flushes it, so the test reading the pipe sees it.
void Answer(const std::string& text);

// Reads standard input line by line until "quit" or its end; each line's first
// word is the command, the rest stays in `words`. The handler's return value is
// printed as the line's answer.
void ServeCommands(const std::function<std::string(const std::string& command, std::istringstream& words)>& handle);

// Counts the write calls of the file layer (write, pwrite, ftruncate,
// fsync, unlink, both renames, stores into mapped files and copies between
// files) while it lives, and kills the process
// with SIGKILL at call number killAt (0: never): crash tests stop a writer
// at each of its writes in turn. `torn`: a write killed at writes the first
// half of its bytes first (a write the disk did not finish). `failWith`: the
// call is not killed but fails with that errno value (a store into a mapped
// file cannot fail: it is done), and with `failStays` every write call after
// it too (a disk that stays full), or with `failKindStays` every later call
// of the same kind (a permission that stays refused).
class KillAtWrite {
 public:
  explicit KillAtWrite(int64_t killAt, bool torn = false, int failWith = 0, bool failStays = false,
                       bool failKindStays = false);
  KillAtWrite(const KillAtWrite&) = delete;
  KillAtWrite& operator=(const KillAtWrite&) = delete;
  int64_t Writes() const { return writes_; }

 private:
  platform::os::DiskCalls CountingCalls();
  // Counts the call of that kind (its place in the table); false (errno
  // set) when it is to fail.
  bool Count(int kind = 0);
  // Half of a write that is killed.
  void Tear(int fd, const void* buffer, size_t count, off_t offset);

  int64_t killAt_;
  bool torn_ = false;
  int failWith_ = 0;
  bool failStays_ = false;
  bool failKindStays_ = false;
  int failedKind_ = -1;  // the kind of call that failed at killAt
  int64_t writes_ = 0;
  platform::os::ScopedDiskCalls calls_;
};

}  // namespace tool_support
