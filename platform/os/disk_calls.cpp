/*
 * Builds the table of real file calls and guards its replacement with a reader-writer lock.
 * ScopedDiskCalls takes the lock exclusively only while it swaps the table, at each end of its
 * scope, and DiskCallsInUse holds it shared for its whole life. Fetching the active calls does not
 * take the lock, so a background thread needs DiskCallsInUse around its use of them.
 */
#include "platform/os/disk_calls.h"

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace platform::os {
namespace {

// Exclusive to replace the calls in use, shared to use them meanwhile.
std::shared_mutex& ReplacementLock() {
  static std::shared_mutex lock;
  return lock;
}

int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Only these two errors lead to the fallback; others, such as EEXIST, reach the caller
  // unchanged.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: check, then move.
  struct stat status;
  // lstat does not follow links, so even a dangling symbolic link counts as an existing target.
  if (::lstat(to, &status) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int ListFolder(const char* folder, std::vector<std::string>& names) {
  DIR* directory = ::opendir(folder);
  if (directory == nullptr) return -1;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* entry = ::readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
    errno = 0;
  }
  // Saved because closedir may change errno. On failure the names read so far stay in the list,
  // which is appended to and never cleared.
  int error = errno;
  ::closedir(directory);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

DiskCalls MakeSystemCalls() {
  DiskCalls calls;
  calls.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  calls.close = [](int fd) { return ::close(fd); };
  calls.read = [](int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); };
  calls.write = [](int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); };
  calls.pread = [](int fd, void* buffer, size_t count, off_t offset) { return ::pread(fd, buffer, count, offset); };
  calls.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) {
    return ::pwrite(fd, buffer, count, offset);
  };
  calls.pwritev = [](int fd, const struct iovec* pieces, int count, off_t offset) {
    return ::pwritev(fd, pieces, count, offset);
  };
  calls.lseek = [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); };
  calls.ftruncate = [](int fd, off_t length) { return ::ftruncate(fd, length); };
  calls.fsync = [](int fd) { return ::fsync(fd); };
  // These locks belong to the open file description, not the process: two separate opens of a file
  // conflict even within one process.
  calls.setLock = [](int fd, struct flock* lock) { return ::fcntl(fd, F_OFD_SETLK, lock); };
  calls.fstat = [](int fd, struct stat* status) { return ::fstat(fd, status); };
  calls.stat = [](const char* path, struct stat* status) { return ::stat(path, status); };
  calls.access = [](const char* path, int mode) { return ::access(path, mode); };
  calls.unlink = [](const char* path) { return ::unlink(path); };
  calls.renameNoReplace = RenameNoReplace;
  calls.rename = [](const char* from, const char* to) { return ::rename(from, to); };
  calls.mkdir = [](const char* path, mode_t mode) { return ::mkdir(path, mode); };
  calls.listFolder = ListFolder;
  calls.storeMapped = [](void* at, const void* bytes, size_t count) { std::memcpy(at, bytes, count); };
  calls.copyRange = [](int from, off_t fromOffset, int to, off_t toOffset, size_t count) {
    // The offsets are the lambda's own copies, so neither descriptor's position moves and the
    // caller must advance its offsets by the result.
    return ::copy_file_range(from, &fromOffset, to, &toOffset, count, 0);
  };
  return calls;
}

}  // namespace

const DiskCalls& SystemDiskCalls() {
  static const DiskCalls calls = MakeSystemCalls();
  return calls;
}

ScopedDiskCalls::ScopedDiskCalls(DiskCalls replacement) {
  // Waits for each DiskCallsInUse to end, so a thread that holds one itself would block here for
  // ever.
  std::unique_lock guard(ReplacementLock());
  previous_ = std::exchange(ActiveCalls<DiskCalls, SystemDiskCalls>(), std::move(replacement));
}

ScopedDiskCalls::~ScopedDiskCalls() {
  std::unique_lock guard(ReplacementLock());
  ActiveCalls<DiskCalls, SystemDiskCalls>() = std::move(previous_);
}

// Must not be nested on one thread: std::shared_mutex does not allow a thread to lock it again
// while holding it.
DiskCallsInUse::DiskCallsInUse() { ReplacementLock().lock_shared(); }

DiskCallsInUse::~DiskCallsInUse() { ReplacementLock().unlock_shared(); }

}  // namespace platform::os
