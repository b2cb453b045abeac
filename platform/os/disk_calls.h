// The system calls behind every file routine of this layer, in one table that
// tests can replace.
//
// SystemDiskCalls() holds the real calls. A test copies it, replaces one entry
// (for example `write`, to fail the tenth call with ENOSPC) and installs the
// copy with ScopedDiskCalls for the length of a scope. Each entry behaves as
// the POSIX call of the same name: a result of -1 means failure with errno set.
// Replacing the table is not thread-safe: tests do it while no thread they
// drive touches files; a background thread holds DiskCallsInUse.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/os/call_table.h"

namespace platform::os {

struct DiskCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<int(int fd)> close;
  std::function<ssize_t(int fd, void* buffer, size_t count)> read;
  std::function<ssize_t(int fd, const void* buffer, size_t count)> write;
  std::function<ssize_t(int fd, void* buffer, size_t count, off_t offset)> pread;
  std::function<ssize_t(int fd, const void* buffer, size_t count, off_t offset)> pwrite;
  std::function<ssize_t(int fd, const struct iovec* pieces, int count, off_t offset)> pwritev;
  std::function<off_t(int fd, off_t offset, int whence)> lseek;
  std::function<int(int fd, off_t length)> ftruncate;
  std::function<int(int fd)> fsync;
  // fcntl with F_OFD_SETLK (never waits).
  std::function<int(int fd, struct flock* lock)> setLock;
  std::function<int(int fd, struct stat* status)> fstat;
  std::function<int(const char* path, struct stat* status)> stat;
  std::function<int(const char* path, int mode)> access;
  std::function<int(const char* path)> unlink;
  // Moves a file; fails with EEXIST when the target exists.
  std::function<int(const char* from, const char* to)> renameNoReplace;
  // Moves a file over the target, atomically replacing it.
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path, mode_t mode)> mkdir;
  // Every entry name of a folder except "." and "..".
  std::function<int(const char* folder, std::vector<std::string>& names)> listFolder;
  // Copies bytes into a shared mapping of a file (a store: no system call,
  // never fails); in the file's cache at once, as a write would be.
  std::function<void(void* at, const void* bytes, size_t count)> storeMapped;
  // copy_file_range: bytes of one file written into another by the system.
  std::function<ssize_t(int from, off_t fromOffset, int to, off_t toOffset, size_t count)> copyRange;
};

// The real system calls.
const DiskCalls& SystemDiskCalls();

// The calls the file routines use now.
inline const DiskCalls& ActiveDiskCalls() { return ActiveCalls<DiskCalls, SystemDiskCalls>(); }

// Installs other calls until the end of the scope. Installing them, and
// putting the previous ones back, waits while a DiskCallsInUse lives.
class ScopedDiskCalls {
 public:
  explicit ScopedDiskCalls(DiskCalls replacement);
  ~ScopedDiskCalls();
  ScopedDiskCalls(const ScopedDiskCalls&) = delete;
  ScopedDiskCalls& operator=(const ScopedDiskCalls&) = delete;

 private:
  DiskCalls previous_;
};

// Held by a thread that tests do not drive (an engine's background thread)
// around its file calls: the calls in use stay installed meanwhile. Never
// held while waiting on a thread that may replace the calls.
class DiskCallsInUse {
 public:
  DiskCallsInUse();
  ~DiskCallsInUse();
  DiskCallsInUse(const DiskCallsInUse&) = delete;
  DiskCallsInUse& operator=(const DiskCallsInUse&) = delete;
};

}  // namespace platform::os
