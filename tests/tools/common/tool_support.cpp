/*
 * Plumbing for engine processes that tests drive over pipes, plus a fault injector for the file
 * layer. A process activates its engine, may open a peer folder in a new session, then answers one
 * line per command line read. KillAtWrite wraps the system's disk calls: each wrapper first lets
 * the counter decide whether the call proceeds, fails or ends the process, and only then passes it
 * on. Torn calls put half their bytes out before that decision.
 */
#include "tests/tools/common/tool_support.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"

namespace tool_support {

// Catches engine errors only; any other exception passes through to the caller.
std::string Run(const std::function<void()>& action) {
  try {
    action();
  } catch (const korvex::EKORVEXEngineError& error) {
    return "error " + std::to_string(error.ErrorCode());
  }
  return "ok";
}

void ActivateEngine(korvex::TDataEngine& engine, int argc, char** argv) {
  // Both numbers must be present: a lone retry count is ignored and the engine keeps its own
  // settings.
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
    // Ends the loop without an answer; an empty line still reaches the handler, as an empty
    // command.
    if (command == "quit") break;
    Answer(handle(command, words));
  }
}

KillAtWrite::KillAtWrite(int64_t killAt, bool torn, int failWith, bool failStays, bool failKindStays)
    : killAt_(killAt),
      torn_(torn),
      failWith_(failWith),
      failStays_(failStays),
      failKindStays_(failKindStays),
      calls_(CountingCalls()) {}

// With killAt 3, calls 1 and 2 return true and the third kills or fails. With killAt 0 or less it
// only counts.
bool KillAtWrite::Count(int kind) {
  ++writes_;
  if (killAt_ <= 0 || writes_ < killAt_) return true;
  if (failWith_ == 0) {
    // SIGKILL cannot be caught, so no destructor or exit handler gets to tidy up the files.
    if (writes_ == killAt_) kill(getpid(), SIGKILL);
    return true;
  }
  if (writes_ == killAt_) failedKind_ = kind;
  // If call 5 was an fsync and failKindStays is set, later fsyncs fail while writes go through
  // again.
  if (writes_ > killAt_ && !failStays_ && !(failKindStays_ && kind == failedKind_)) return true;
  errno = failWith_;
  return false;
}

void KillAtWrite::Tear(int fd, const void* buffer, size_t count, off_t offset) {
  // Runs before Count, so the coming call is number writes_ + 1. Under two bytes, half would be
  // nothing.
  if (!torn_ || writes_ + 1 != killAt_ || count < 2) return;
  const platform::os::DiskCalls& real = platform::os::SystemDiskCalls();
  // A negative offset marks a plain write, which goes to the file's current position.
  if (offset < 0) real.write(fd, buffer, count / 2);
  else real.pwrite(fd, buffer, count / 2, offset);
}

platform::os::DiskCalls KillAtWrite::CountingCalls() {
  const platform::os::DiskCalls& real = platform::os::SystemDiskCalls();
  platform::os::DiskCalls calls = real;
  calls.write = [this, &real](int fd, const void* buffer, size_t count) {
    Tear(fd, buffer, count, -1);
    if (!Count(1)) return ssize_t{-1};
    return real.write(fd, buffer, count);
  };
  calls.pwrite = [this, &real](int fd, const void* buffer, size_t count, off_t offset) {
    Tear(fd, buffer, count, offset);
    if (!Count(2)) return ssize_t{-1};
    return real.pwrite(fd, buffer, count, offset);
  };
  calls.pwritev = [this, &real](int fd, const struct iovec* pieces, int count, off_t offset) {
    // Only the first piece is halved; the later pieces are left out entirely.
    if (count > 0) Tear(fd, pieces[0].iov_base, pieces[0].iov_len, offset);
    if (!Count(3)) return ssize_t{-1};
    return real.pwritev(fd, pieces, count, offset);
  };
  calls.ftruncate = [this, &real](int fd, off_t length) {
    if (!Count(4)) return -1;
    return real.ftruncate(fd, length);
  };
  calls.fsync = [this, &real](int fd) {
    if (!Count(5)) return -1;
    return real.fsync(fd);
  };
  calls.unlink = [this, &real](const char* path) {
    if (!Count(6)) return -1;
    return real.unlink(path);
  };
  calls.renameNoReplace = [this, &real](const char* from, const char* to) {
    if (!Count(7)) return -1;
    return real.renameNoReplace(from, to);
  };
  calls.rename = [this, &real](const char* from, const char* to) {
    if (!Count(8)) return -1;
    return real.rename(from, to);
  };
  calls.storeMapped = [this, &real](void* at, const void* bytes, size_t count) {
    // Counting comes first, so a kill here leaves the mapped bytes unchanged.
    Count();  // a store cannot fail
    real.storeMapped(at, bytes, count);
  };
  calls.copyRange = [this, &real](int from, off_t fromOffset, int to, off_t toOffset, size_t count) {
    // Halved here because Tear needs a buffer and this call has only descriptors.
    if (torn_ && writes_ + 1 == killAt_ && count >= 2) real.copyRange(from, fromOffset, to, toOffset, count / 2);
    if (!Count(9)) return ssize_t{-1};
    return real.copyRange(from, fromOffset, to, toOffset, count);
  };
  return calls;
}

}  // namespace tool_support
