#include "platform/os/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/codepage.h"
#include "platform/os/disk_calls.h"
#include "platform/os/os_errors.h"
#include "platform/os/sync.h"

namespace platform::os {
namespace {

// ---- names ----

std::string NativeName(const std::string& name) {
  std::string native = Cp1252ToUtf8(name);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

unsigned char FoldCase(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
  }
}

bool EqualFolded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool LessFolded(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return FoldCase(static_cast<unsigned char>(x)) < FoldCase(static_cast<unsigned char>(y));
  });
}

// Splits a native path into its folder (with the trailing "/", or empty) and
// its last part.
std::pair<std::string, std::string> SplitFolder(const std::string& native) {
  size_t slash = native.rfind('/');
  if (slash == std::string::npos) return {std::string(), native};
  return {native.substr(0, slash + 1), native.substr(slash + 1)};
}

// The folders listed within this thread's FolderListingScope.
struct ListingMemo {
  int depth = 0;
  std::map<std::string, std::vector<std::string>> folders;
};
thread_local ListingMemo listingMemo;

// The listed names of the folder of a native name (nullptr outside a scope
// or for a folder not listed in it).
std::vector<std::string>* ListedNames(const std::string& folder) {
  if (listingMemo.depth == 0) return nullptr;
  auto found = listingMemo.folders.find(folder);
  return found == listingMemo.folders.end() ? nullptr : &found->second;
}

void NoteCreated(const std::string& native) {
  auto [folder, last] = SplitFolder(native);
  std::vector<std::string>* names = ListedNames(folder);
  if (names != nullptr && std::find(names->begin(), names->end(), last) == names->end()) names->push_back(last);
}

void NoteDeleted(const std::string& native) {
  auto [folder, last] = SplitFolder(native);
  if (std::vector<std::string>* names = ListedNames(folder)) std::erase(*names, last);
}

// The native name itself when it exists or the look-up cannot help, else the
// first entry of its folder (in case-insensitive order) whose name differs from
// the last part only in case. When the native name exists, *found (if given)
// receives its status and the call returns with *statusValid set.
std::string ResolveExisting(const std::string& native, struct stat* found = nullptr, bool* statusValid = nullptr) {
  const DiskCalls& calls = ActiveDiskCalls();
  struct stat status;
  if (statusValid != nullptr) *statusValid = false;
  // A folder listed in this scope answers for a name it holds in no spelling.
  if (listingMemo.depth > 0) {
    auto [folder, last] = SplitFolder(native);
    if (const std::vector<std::string>* names = ListedNames(folder); names != nullptr && !last.empty()) {
      const std::string wanted = Utf8ToCp1252(last);
      if (std::none_of(names->begin(), names->end(),
                       [&](const std::string& entry) { return EqualFolded(Utf8ToCp1252(entry), wanted); })) {
        errno = ENOENT;
        return native;
      }
    }
  }
  if (calls.stat(native.c_str(), found != nullptr ? found : &status) == 0) {
    if (statusValid != nullptr) *statusValid = true;
    return native;
  }
  if (errno != ENOENT) return native;
  auto [folder, last] = SplitFolder(native);
  if (last.empty()) return native;
  std::vector<std::string> listed;
  const std::vector<std::string>* names = ListedNames(folder);
  if (names == nullptr) {
    if (calls.listFolder(folder.empty() ? "." : folder.c_str(), listed) != 0) {
      errno = ENOENT;
      return native;
    }
    names = &listed;
    if (listingMemo.depth > 0) names = &(listingMemo.folders[folder] = std::move(listed));
  }
  std::string wanted = Utf8ToCp1252(last);
  std::vector<std::string> matches;
  for (const std::string& entry : *names)
    if (EqualFolded(Utf8ToCp1252(entry), wanted)) matches.push_back(entry);
  if (matches.empty()) {
    errno = ENOENT;
    return native;
  }
  std::sort(matches.begin(), matches.end());
  return folder + matches.front();
}

// ResolveExisting with the resolved name's status; false (errno set) when
// there is none.
bool ResolveWithStatus(const std::string& name, std::string& native, struct stat& status) {
  bool statusValid = false;
  const std::string given = NativeName(name);
  native = ResolveExisting(given, &status, &statusValid);
  if (statusValid) return true;
  // Unchanged: no such file (or none that can be looked at).
  return native != given && ActiveDiskCalls().stat(native.c_str(), &status) == 0;
}

bool IsReadOnly(const std::string& native, const struct stat& status) {
  if ((status.st_mode & 0222) == 0) return true;
  if (ActiveDiskCalls().access(native.c_str(), W_OK) == 0) return false;
  return errno == EACCES || errno == EROFS;
}

bool Fail(int error) {
  SetLastOSError(error);
  return false;
}

int64_t FailCount(int error) {
  SetLastOSError(error);
  return -1;
}

// Calls step(done) until count bytes are moved, again after EINTR. A step
// that moves nothing ends a read short and fails a write with ENOSPC.
template <class Step>
int64_t MoveAll(int64_t count, bool writing, Step step) {
  int64_t total = 0;
  while (total < count) {
    ssize_t moved = step(total);
    if (moved < 0) {
      if (errno == EINTR) continue;
      SetLastOSError(errno);
      return -1;
    }
    if (moved == 0) {
      if (writing) return FailCount(ENOSPC);
      break;
    }
    total += moved;
  }
  return total;
}

// ---- the sharing byte ----

int SetRegionLock(int fd, short type, uint64_t offset, uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  return ActiveDiskCalls().setLock(fd, &lock);
}

bool TakeSharingLock(int fd, short type) {
  if (SetRegionLock(fd, type, kSharingLockOffset, 1) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) errno = EBUSY;
  return false;
}

// ---- open handles and their locked regions ----

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator<(const FileId& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
  bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

struct Region {
  int fd;
  uint64_t first;
  uint64_t last;
  // Being locked or released by a system call made outside the file's lock:
  // it counts as held, and nobody else may release or take it in meanwhile.
  bool pending = false;
  // Owners of a shared byte (0: an exclusive region).
  int32_t shares = 0;
};

// The regions a file's handles hold, by first byte (they never overlap).
using RegionMap = std::map<uint64_t, Region>;

// A thread in WaitForFileRegion, listed with its file's state while it
// waits. Whoever takes a region out of the map wakes the waiters whose bytes
// it overlapped, under the state's lock, which the waiter also takes to
// leave the list: the object lives while anyone can reach it.
struct RegionWaiter {
  uint64_t first;
  uint64_t last;
  bool shared;
  std::mutex mutex{};
  std::condition_variable changed{};
  bool released = false;  // under mutex
};

// One file's regions behind a lock of its own, so that calls on different
// files never wait for each other. The system calls run outside it, so that
// sessions locking regions of one file do not wait for each other's calls:
// a region is put in the map before it is locked and taken out after it is
// released. States are never freed: one whose file has no handle and no
// region left is kept for another file, so a call racing with the close of
// its handle still finds a live object and sees it is no longer the handle's.
struct FileState {
  ShortHoldMutex mutex;
  FileId file{};        // written under both locks
  RegionMap regions;    // under mutex
  std::vector<RegionWaiter*> waiters;  // under mutex
  int handles = 0;      // registered handles; under registryMutex
};

struct HandleInfo {
  FileState* state = nullptr;
  int sharingGuard = -1;  // second descriptor holding the exclusive sharing lock, if any
  bool exclusive = false;  // the sharing byte is write-locked (by the handle or its guard)
};

// Opens and closes; taken before a file's lock, never while holding one.
std::mutex registryMutex;
std::unordered_map<int, HandleInfo> handles;
std::map<FileId, FileState*> filesInUse;
std::vector<std::unique_ptr<FileState>> allStates;
std::vector<FileState*> spareStates;

// Under the state's lock, after the bytes first..last went out of its map:
// wakes the shared waiters of those bytes and the first exclusive one (in
// the order they came) that was not woken yet.
void WakeWaiters(FileState& state, uint64_t first, uint64_t last) {
  bool exclusiveWoken = false;
  for (RegionWaiter* waiter : state.waiters) {
    if (waiter->last < first || waiter->first > last || (exclusiveWoken && !waiter->shared)) continue;
    std::lock_guard lock(waiter->mutex);
    if (waiter->released) continue;
    waiter->released = true;
    waiter->changed.notify_one();
    exclusiveWoken = exclusiveWoken || !waiter->shared;
  }
}

// The state of each registered handle below kSlotLimit, read without a lock
// (every session's table read lock looks its handle up twice). Blocks are
// made under registryMutex and never freed.
constexpr int kSlotBits = 10;
constexpr int kSlotsPerBlock = 1 << kSlotBits;
constexpr int kSlotBlocks = 1024;
constexpr int kSlotLimit = kSlotsPerBlock * kSlotBlocks;
struct SlotBlock {
  std::atomic<FileState*> slots[kSlotsPerBlock]{};
};
std::atomic<SlotBlock*> slotBlocks[kSlotBlocks]{};

std::atomic<FileState*>* SlotOf(int fd, bool make) {
  if (fd < 0 || fd >= kSlotLimit) return nullptr;
  std::atomic<SlotBlock*>& block = slotBlocks[fd >> kSlotBits];
  SlotBlock* slots = block.load(std::memory_order_acquire);
  if (slots == nullptr) {
    if (!make) return nullptr;
    slots = new SlotBlock;
    block.store(slots, std::memory_order_release);
  }
  return &slots->slots[fd & (kSlotsPerBlock - 1)];
}

// Under registryMutex: the state of a file, a spare one when it has none.
FileState* StateOfFile(const FileId& file) {
  auto found = filesInUse.find(file);
  if (found != filesInUse.end()) return found->second;
  FileState* state = nullptr;
  if (!spareStates.empty()) {
    state = spareStates.back();
    spareStates.pop_back();
  } else {
    allStates.push_back(std::make_unique<FileState>());
    state = allStates.back().get();
  }
  {
    std::lock_guard lock(state->mutex);
    state->file = file;
  }
  filesInUse.emplace(file, state);
  return state;
}

// Under registryMutex: a state with no handle and no region goes spare.
void SpareIfIdle(FileState* state) {
  if (state->handles != 0) return;
  std::lock_guard lock(state->mutex);
  if (!state->regions.empty() || !state->waiters.empty()) return;
  filesInUse.erase(state->file);
  state->file = FileId{};
  spareStates.push_back(state);
}

void Register(int fd, const struct stat& status, int sharingGuard, bool exclusive) {
  std::lock_guard lock(registryMutex);
  FileState* state = StateOfFile({status.st_dev, status.st_ino});
  ++state->handles;
  handles[fd] = HandleInfo{state, sharingGuard, exclusive};
  if (std::atomic<FileState*>* slot = SlotOf(fd, true)) slot->store(state, std::memory_order_release);
}

// The file's state of a handle with its lock held, after checking that it is
// still the handle's; null (errno EBADF) for a descriptor that is no file.
// A descriptor this module did not open is known by its file, whose state
// goes spare again once its regions are gone.
class LockedState {
 public:
  explicit LockedState(int fd) : fd_(fd) {
    for (;;) {
      FileId file{};
      state_ = Find(file);
      if (state_ == nullptr) return;
      lock_ = std::unique_lock(state_->mutex);
      if (byFile_ ? state_->file == file : Still()) return;
      lock_.unlock();
      if (!byFile_) {
        state_ = nullptr;
        errno = EBADF;
        return;
      }
    }
  }
  ~LockedState() {
    if (!byFile_ || state_ == nullptr) return;
    if (lock_.owns_lock()) lock_.unlock();
    std::lock_guard registry(registryMutex);
    SpareIfIdle(state_);
  }
  LockedState(const LockedState&) = delete;
  LockedState& operator=(const LockedState&) = delete;

  explicit operator bool() const { return state_ != nullptr; }
  RegionMap& Regions() { return state_->regions; }
  FileState& State() { return *state_; }
  // Found by its file: a descriptor this module did not open.
  bool ByFile() const { return byFile_; }
  // Lets go of the lock for a system call; Relock takes it again (the entry
  // a call put in the map must then be looked for again: a close of the
  // handle meanwhile has taken it out).
  void Unlock() { lock_.unlock(); }
  void Relock() { lock_.lock(); }
  Region* Entry(uint64_t first) {
    auto region = state_->regions.find(first);
    return region == state_->regions.end() || region->second.fd != fd_ ? nullptr : &region->second;
  }

 private:
  // With the state's lock held: the handle is still registered with it
  // (handles past the slots are not checked again).
  bool Still() const {
    std::atomic<FileState*>* slot = SlotOf(fd_, false);
    return fd_ >= kSlotLimit || (slot != nullptr && slot->load(std::memory_order_acquire) == state_);
  }
  FileState* Find(FileId& file) {
    if (std::atomic<FileState*>* slot = SlotOf(fd_, false))
      if (FileState* state = slot->load(std::memory_order_acquire)) return state;
    if (fd_ >= kSlotLimit) {
      std::lock_guard registry(registryMutex);
      auto found = handles.find(fd_);
      if (found != handles.end()) return found->second.state;
    }
    struct stat status;
    if (ActiveDiskCalls().fstat(fd_, &status) != 0) return nullptr;
    file = {status.st_dev, status.st_ino};
    byFile_ = true;
    std::lock_guard registry(registryMutex);
    return StateOfFile(file);
  }

  int fd_;
  bool byFile_ = false;
  FileState* state_ = nullptr;
  std::unique_lock<ShortHoldMutex> lock_;
};

void CloseQuietly(int fd) {
  if (fd < 0) return;
  int error = errno;
  ActiveDiskCalls().close(fd);
  errno = error;
}

FileHandle FailOpen(int fd, int sharingGuard) {
  int error = errno;
  CloseQuietly(sharingGuard);
  CloseQuietly(fd);
  SetLastOSError(error);
  return kInvalidFileHandle;
}

}  // namespace

FolderListingScope::FolderListingScope() { ++listingMemo.depth; }

FolderListingScope::~FolderListingScope() {
  if (--listingMemo.depth == 0) listingMemo.folders.clear();
}

int FileReadOnlyState(const std::string& name) {
  std::string native;
  struct stat status;
  if (!ResolveWithStatus(name, native, status)) {
    SetLastOSError(ENOENT);
    return -1;
  }
  return IsReadOnly(native, status) ? 1 : 0;
}

int32_t FileDosAge(const std::string& name) {
  std::string native;
  struct stat status;
  if (!ResolveWithStatus(name, native, status) || S_ISDIR(status.st_mode)) {
    SetLastOSError(ENOENT);
    return -1;
  }
  std::tm local{};
  time_t written = status.st_mtim.tv_sec;
  if (localtime_r(&written, &local) == nullptr) return static_cast<int32_t>(FailCount(EOVERFLOW));
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) {
    SetLastOSError(EOVERFLOW);
    return -1;
  }
  uint32_t packed = (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
                    (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
                    (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
  return static_cast<int32_t>(packed);
}

bool FileExistsOnDisk(const std::string& name) { return FileDosAge(name) != -1; }

bool ClaimNewFileOnDisk(const std::string& name) {
  if (FileExistsOnDisk(name)) return false;
  const DiskCalls& calls = ActiveDiskCalls();
  const std::string native = NativeName(name);
  const int fd = calls.open(native.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno != EEXIST;
  calls.close(fd);
  NoteCreated(native);
  return true;
}

FileHandle OpenFileOnDisk(const std::string& name, const OpenFileOptions& options) {
  const bool readOnly = options.readOnly;
  const bool exclusive = options.exclusive;
  const DiskCalls& calls = ActiveDiskCalls();
  // The name as given first; another case of it only when that is missing.
  std::string native = NativeName(name);
  const int flags = (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
  int fd = calls.open(native.c_str(), flags, 0);
  if (fd < 0 && errno == ENOENT) {
    std::string resolved = ResolveExisting(native);
    if (resolved != native) {
      native = std::move(resolved);
      fd = calls.open(native.c_str(), flags, 0);
    } else {
      errno = ENOENT;
    }
  }
  if (fd < 0) return FailOpen(-1, -1);
  struct stat status;
  if (calls.fstat(fd, &status) != 0) return FailOpen(fd, -1);
  if (S_ISDIR(status.st_mode)) {
    errno = EISDIR;
    return FailOpen(fd, -1);
  }
  if (!readOnly && options.refuseReadOnly && (status.st_mode & 0222) == 0) {
    errno = EACCES;
    return FailOpen(fd, -1);
  }
  int sharingGuard = -1;
  int lockFd = fd;
  short lockType = exclusive ? F_WRLCK : F_RDLCK;
  if (exclusive && readOnly) {
    // A write lock needs a descriptor open for writing. When the file cannot
    // be written at all, a shared lock at least refuses other exclusive opens.
    sharingGuard = calls.open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY, 0);
    if (sharingGuard >= 0)
      lockFd = sharingGuard;
    else
      lockType = F_RDLCK;
  }
  if (!TakeSharingLock(lockFd, lockType)) return FailOpen(fd, sharingGuard);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Register(fd, status, sharingGuard, lockType == F_WRLCK);
  return fd;
}

FileHandle CreateFileOnDisk(const std::string& name, bool, bool) {
  const DiskCalls& calls = ActiveDiskCalls();
  std::string native = ResolveExisting(NativeName(name));
  // A symbolic link in the file's place is never followed: it could point
  // the new (emptied) file at any file the process may write.
  int fd = calls.open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0) return FailOpen(-1, -1);
  NoteCreated(native);
  // Emptied only once nobody else has it open; a file already empty is not
  // cut (a cut to zero makes ext4 allocate the blocks written before the
  // close, and an unlink then discards them while the caller waits).
  if (!TakeSharingLock(fd, F_WRLCK)) return FailOpen(fd, -1);
  struct stat status;
  if (calls.fstat(fd, &status) != 0) return FailOpen(fd, -1);
  if (status.st_size != 0 && calls.ftruncate(fd, 0) != 0) return FailOpen(fd, -1);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Register(fd, status, -1, true);
  return fd;
}

FileHandle CreatePrivateFile(const std::string& folder) {
  const DiskCalls& calls = ActiveDiskCalls();
  std::string native = NativeName(folder);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) native = ".";
  // O_EXCL: the file can never be given a name later.
  int fd = calls.open(native.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return FailOpen(-1, -1);
  static std::atomic<uint32_t> serial{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string name = native + "/.private-" + std::to_string(getpid()) + "-" +
                             std::to_string(serial.fetch_add(1)) + "-" + std::to_string(attempt);
    fd = calls.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return FailOpen(-1, -1);
    if (calls.unlink(name.c_str()) != 0) return FailOpen(fd, -1);
    return fd;
  }
  errno = EEXIST;
  return FailOpen(-1, -1);
}

bool CloseFileHandle(FileHandle handle) {
  if (handle < 0) return Fail(EBADF);
  int sharingGuard = -1;
  {
    std::lock_guard registry(registryMutex);
    FileState* state = nullptr;
    auto found = handles.find(handle);
    if (found != handles.end()) {
      state = found->second.state;
      sharingGuard = found->second.sharingGuard;
      handles.erase(found);
      if (std::atomic<FileState*>* slot = SlotOf(handle, false)) slot->store(nullptr, std::memory_order_release);
      --state->handles;
    } else if (struct stat status; ActiveDiskCalls().fstat(handle, &status) == 0) {
      // A descriptor opened elsewhere: its regions go with it as well.
      auto known = filesInUse.find(FileId{status.st_dev, status.st_ino});
      if (known != filesInUse.end()) state = known->second;
    }
    if (state != nullptr) {
      {
        std::lock_guard lock(state->mutex);
        for (auto region = state->regions.begin(); region != state->regions.end();) {
          if (region->second.fd != handle) {
            ++region;
            continue;
          }
          WakeWaiters(*state, region->second.first, region->second.last);
          region = state->regions.erase(region);
        }
      }
      SpareIfIdle(state);
    }
  }
  const DiskCalls& calls = ActiveDiskCalls();
  if (sharingGuard >= 0) calls.close(sharingGuard);
  if (calls.close(handle) != 0) return Fail(errno);
  return true;
}

bool DeleteFileOnDisk(const std::string& name) {
  const DiskCalls& calls = ActiveDiskCalls();
  std::string native;
  struct stat status;
  if (!ResolveWithStatus(name, native, status)) return Fail(errno);
  if (S_ISDIR(status.st_mode)) return Fail(EISDIR);
  if ((status.st_mode & 0222) == 0) return Fail(EACCES);
  // The guard's open for writing tells a file this user cannot write.
  int guard = calls.open(native.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY, 0);
  if (guard < 0) return Fail(errno == EROFS ? EACCES : errno);
  bool deleted = TakeSharingLock(guard, F_WRLCK) && calls.unlink(native.c_str()) == 0;
  int error = errno;
  if (deleted) NoteDeleted(native);
  calls.close(guard);
  return deleted ? true : Fail(error);
}

bool DeleteHeldFile(FileHandle handle, const std::string& name) {
  const DiskCalls& calls = ActiveDiskCalls();
  FileId file{};
  {
    std::lock_guard registry(registryMutex);
    auto found = handles.find(handle);
    if (found == handles.end()) return Fail(EBADF);
    if (!found->second.exclusive) return Fail(EBUSY);
    file = found->second.state->file;
  }
  // The name must still be the handle's file (in whichever spelling).
  std::string native;
  struct stat status;
  if (!ResolveWithStatus(name, native, status)) return Fail(errno);
  if (!(FileId{status.st_dev, status.st_ino} == file)) return Fail(ENOENT);
  if ((status.st_mode & 0222) == 0) return Fail(EACCES);
  if (calls.unlink(native.c_str()) != 0) return Fail(errno == EROFS ? EACCES : errno);
  NoteDeleted(native);
  return true;
}

bool RenameFileOnDisk(const std::string& oldName, const std::string& newName) {
  const DiskCalls& calls = ActiveDiskCalls();
  std::string from = ResolveExisting(NativeName(oldName));
  std::string to = NativeName(newName);
  struct stat source;
  if (calls.stat(from.c_str(), &source) != 0) return Fail(errno);
  struct stat target;
  std::string existingTarget = ResolveExisting(to);
  if (calls.stat(existingTarget.c_str(), &target) == 0) {
    bool sameFile = target.st_dev == source.st_dev && target.st_ino == source.st_ino;
    if (!sameFile) return Fail(EEXIST);
    if (existingTarget == from && from == to) return true;
  }
  int guard = -1;
  if (S_ISREG(source.st_mode)) {
    // A file that cannot be opened for writing (read-only) is moved unchecked.
    guard = calls.open(from.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY, 0);
    if (guard >= 0 && !TakeSharingLock(guard, F_WRLCK)) {
      int error = errno;
      calls.close(guard);
      return Fail(error);
    }
  }
  bool moved = calls.renameNoReplace(from.c_str(), to.c_str()) == 0;
  int error = errno;
  if (moved) {
    NoteDeleted(from);
    NoteCreated(to);
  }
  if (guard >= 0) calls.close(guard);
  return moved ? true : Fail(error);
}

// The last byte of a region to lock; false (errno EINVAL) for an empty
// region or one past the largest offset.
static bool LockableRegion(uint64_t offset, uint64_t length, uint64_t& last) {
  constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
  if (length == 0 || length > kLargest || offset > kLargest || length - 1 > kLargest - offset) return Fail(EINVAL);
  last = offset + length - 1;
  return true;
}

// Locks a region of the file whose state is held; shares > 0 makes it a
// shared byte. The state's lock is let go for the system call.
static bool LockRegionOf(LockedState& state, FileHandle handle, uint64_t offset, uint64_t length, uint64_t last,
                         int32_t shares) {
  RegionMap& held = state.Regions();
  // Only the last region starting at or before `last` can overlap.
  auto after = held.upper_bound(last);
  if (after != held.begin() && std::prev(after)->second.last >= offset) return Fail(EAGAIN);
  held.emplace_hint(after, offset, Region{handle, offset, last, true, shares});
  state.Unlock();
  bool locked = SetRegionLock(handle, F_WRLCK, offset, length) == 0;
  // A handle open for reading only can hold a shared lock, which still
  // refuses every writer's lock on the region.
  if (!locked && errno == EBADF) locked = SetRegionLock(handle, F_RDLCK, offset, length) == 0;
  const int error = errno;
  state.Relock();
  Region* region = state.Entry(offset);
  if (!locked) {
    if (region != nullptr) {
      state.Regions().erase(offset);
      WakeWaiters(state.State(), offset, last);
    }
    return Fail(error);
  }
  if (region != nullptr) region->pending = false;
  return true;
}

bool LockFileRegion(FileHandle handle, uint64_t offset, uint64_t length) {
  uint64_t last = 0;
  if (!LockableRegion(offset, length, last)) return false;
  LockedState state(handle);
  if (!state) return Fail(EBADF);
  return LockRegionOf(state, handle, offset, length, last, 0);
}

bool LockSharedFileByte(FileHandle handle, uint64_t offset, uint64_t length, uint64_t choice, uint64_t& byte) {
  uint64_t last = 0;
  if (choice >= length) return Fail(EINVAL);
  if (!LockableRegion(offset, length, last)) return false;
  LockedState state(handle);
  if (!state) return Fail(EBADF);
  RegionMap& held = state.Regions();
  for (auto region = held.lower_bound(offset); region != held.end() && region->first <= last; ++region) {
    Region& entry = region->second;
    if (entry.fd == handle && entry.shares > 0 && !entry.pending) {
      ++entry.shares;
      byte = entry.first;
      return true;
    }
  }
  byte = offset + choice;
  return LockRegionOf(state, handle, byte, 1, byte, 1);
}

bool UnlockSharedFileByte(FileHandle handle, uint64_t byte) {
  LockedState state(handle);
  if (!state) return Fail(EBADF);
  Region* region = state.Entry(byte);
  if (region == nullptr || region->shares == 0 || region->pending) return Fail(ENOLCK);
  if (region->shares > 1) {
    --region->shares;
    return true;
  }
  region->pending = true;
  state.Unlock();
  const bool unlocked = SetRegionLock(handle, F_UNLCK, byte, 1) == 0;
  const int error = errno;
  state.Relock();
  region = state.Entry(byte);
  if (!unlocked) {
    if (region != nullptr) region->pending = false;
    return Fail(error);
  }
  if (region != nullptr) {
    state.Regions().erase(byte);
    WakeWaiters(state.State(), byte, byte);
  }
  return true;
}

bool CoverFileRegion(FileHandle handle, uint64_t offset, uint64_t length, size_t heldInside) {
  uint64_t last = 0;
  if (!LockableRegion(offset, length, last)) return false;
  LockedState state(handle);
  if (!state) return Fail(EBADF);
  // The only call made with the file's lock held: the regions it takes in
  // must not change while the kernel merges them.
  RegionMap& held = state.Regions();
  auto first = held.lower_bound(offset);
  bool refused = first != held.begin() && std::prev(first)->second.last >= offset;
  auto after = held.upper_bound(last);
  size_t inside = 0;
  for (auto region = first; !refused && region != after; ++region, ++inside)
    refused = region->second.fd != handle || region->second.last > last || region->second.pending ||
              region->second.shares > 1;
  if (refused || inside != heldInside) return Fail(EAGAIN);
  // The kernel merges this process's locks inside the region into the new one.
  if (SetRegionLock(handle, F_WRLCK, offset, length) != 0) return Fail(errno);
  held.erase(first, after);
  held.emplace(offset, Region{handle, offset, last});
  return true;
}

bool UnlockFileRegion(FileHandle handle, uint64_t offset, uint64_t length) {
  return SplitFileRegion(handle, offset, length, {});
}

bool SplitFileRegion(FileHandle handle, uint64_t offset, uint64_t length, const std::vector<uint64_t>& keep) {
  if (length == 0) return Fail(ENOLCK);
  uint64_t last = offset + length - 1;
  for (size_t i = 0; i < keep.size(); ++i) {
    if (keep[i] < offset || keep[i] > last || (i > 0 && keep[i] <= keep[i - 1])) return Fail(EINVAL);
  }
  LockedState state(handle);
  if (!state) return Fail(EBADF);
  Region* region = state.Entry(offset);
  if (region == nullptr || region->last != last || region->pending || region->shares > 0) return Fail(ENOLCK);
  region->pending = true;
  state.Unlock();
  // The gaps between kept bytes go, the highest first: the kernel splits the
  // lock around them and finds the rest of it at once as the lowest lock
  // this process holds there. The region stays in the map meanwhile, so
  // nobody in this process takes a byte of it before it is free.
  uint64_t gapEnd = last + 1;
  int error = 0;
  for (size_t i = keep.size() + 1; i-- > 0 && error == 0;) {
    const uint64_t gapStart = i > 0 ? keep[i - 1] + 1 : offset;
    if (gapEnd > gapStart && SetRegionLock(handle, F_UNLCK, gapStart, gapEnd - gapStart) != 0) error = errno;
    if (i > 0) gapEnd = keep[i - 1];
  }
  state.Relock();
  region = state.Entry(offset);
  if (error != 0) {
    if (region != nullptr) region->pending = false;
    return Fail(error);
  }
  if (region == nullptr) return true;  // the handle was closed meanwhile
  state.Regions().erase(offset);
  for (uint64_t byte : keep) state.Regions().emplace(byte, Region{handle, byte, byte});
  WakeWaiters(state.State(), offset, last);
  return true;
}

RegionWait WaitForFileRegion(FileHandle handle, uint64_t offset, uint64_t length, RegionUse use,
                             MonotonicTime deadline) {
  uint64_t last = 0;
  if (!LockableRegion(offset, length, last)) return RegionWait::kNotHeldHere;
  RegionWaiter waiter{offset, last, use == RegionUse::kShared};
  FileState* file = nullptr;
  bool byFile = false;
  {
    LockedState state(handle);
    if (!state) return RegionWait::kNotHeldHere;
    RegionMap& held = state.Regions();
    auto after = held.upper_bound(last);
    if (after == held.begin() || std::prev(after)->second.last < offset) return RegionWait::kNotHeldHere;
    file = &state.State();
    byFile = state.ByFile();
    file->waiters.push_back(&waiter);
  }
  bool released = false;
  {
    std::unique_lock lock(waiter.mutex);
    released = WaitUntil(waiter.changed, lock, deadline, [&] { return waiter.released; });
  }
  // The state cannot go spare (and serve another file) while it lists a
  // waiter; states are never freed.
  {
    std::lock_guard lock(file->mutex);
    std::erase(file->waiters, &waiter);
  }
  if (byFile) {
    std::lock_guard registry(registryMutex);
    SpareIfIdle(file);
  }
  return released ? RegionWait::kReleased : RegionWait::kTimedOut;
}

int64_t SeekFileHandle(FileHandle handle, int origin, int64_t offset) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    SetLastOSError(EINVAL);
    return -1;
  }
  off_t position = ActiveDiskCalls().lseek(handle, static_cast<off_t>(offset), kWhence[origin]);
  if (position < 0) {
    SetLastOSError(errno);
    return -1;
  }
  return position;
}

int64_t ReadFileHandle(FileHandle handle, void* buffer, int64_t count) {
  if (count < 0) return FailCount(EINVAL);
  const DiskCalls& calls = ActiveDiskCalls();
  auto* bytes = static_cast<char*>(buffer);
  return MoveAll(count, false, [&](int64_t done) {
    return calls.read(handle, bytes + done, static_cast<size_t>(count - done));
  });
}

int64_t WriteFileHandle(FileHandle handle, const void* buffer, int64_t count) {
  if (count < 0) return FailCount(EINVAL);
  const DiskCalls& calls = ActiveDiskCalls();
  const auto* bytes = static_cast<const char*>(buffer);
  return MoveAll(count, true, [&](int64_t done) {
    return calls.write(handle, bytes + done, static_cast<size_t>(count - done));
  });
}

int64_t ReadFileAt(FileHandle handle, int64_t offset, void* buffer, int64_t count) {
  if (count < 0 || offset < 0) return FailCount(EINVAL);
  const DiskCalls& calls = ActiveDiskCalls();
  auto* bytes = static_cast<char*>(buffer);
  return MoveAll(count, false, [&](int64_t done) {
    return calls.pread(handle, bytes + done, static_cast<size_t>(count - done), offset + done);
  });
}

int64_t WriteFileAt(FileHandle handle, int64_t offset, const void* buffer, int64_t count) {
  if (count < 0 || offset < 0) return FailCount(EINVAL);
  const DiskCalls& calls = ActiveDiskCalls();
  const auto* bytes = static_cast<const char*>(buffer);
  return MoveAll(count, true, [&](int64_t done) {
    return calls.pwrite(handle, bytes + done, static_cast<size_t>(count - done), offset + done);
  });
}

int64_t WriteFileAtGather(FileHandle handle, int64_t offset, const struct iovec* pieces, int count) {
  if (count < 0 || offset < 0) return FailCount(EINVAL);
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<int64_t>(pieces[i].iov_len);
  const DiskCalls& calls = ActiveDiskCalls();
  // After a short write the pieces go on from the first byte not written.
  std::vector<struct iovec> left(pieces, pieces + count);
  size_t first = 0;
  int64_t skipped = 0;  // bytes before left[first]
  return MoveAll(total, true, [&](int64_t done) {
    while (skipped < done) {
      const auto rest = static_cast<int64_t>(left[first].iov_len);
      if (done - skipped >= rest) {
        skipped += rest;
        ++first;
      } else {
        const auto step = static_cast<size_t>(done - skipped);
        left[first].iov_base = static_cast<char*>(left[first].iov_base) + step;
        left[first].iov_len -= step;
        skipped = done;
      }
    }
    const int batch = static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX));
    return calls.pwritev(handle, left.data() + first, batch, offset + done);
  });
}

int64_t CopyFileAt(FileHandle from, int64_t fromOffset, FileHandle to, int64_t toOffset, int64_t count) {
  if (count < 0 || fromOffset < 0 || toOffset < 0) return FailCount(EINVAL);
  const DiskCalls& calls = ActiveDiskCalls();
  // The source ends early (0 bytes copied): a failure, as a short write.
  return MoveAll(count, true, [&](int64_t done) {
    return calls.copyRange(from, fromOffset + done, to, toOffset + done, static_cast<size_t>(count - done));
  });
}

bool TruncateFileHandle(FileHandle handle) {
  const DiskCalls& calls = ActiveDiskCalls();
  off_t position = calls.lseek(handle, 0, SEEK_CUR);
  if (position < 0) return Fail(errno);
  if (calls.ftruncate(handle, position) != 0) return Fail(errno);
  return true;
}

bool FlushFileHandle(FileHandle handle) {
  if (ActiveDiskCalls().fsync(handle) != 0) return Fail(errno);
  return true;
}

namespace {

// "*" any run, "?" any one character; case-insensitive.
bool WildcardMatches(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldCase(static_cast<unsigned char>(pattern[p])) ==
                                         FoldCase(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

void ListFiles(std::vector<std::string>& list, const std::string& mask, bool keepExtensions) {
  list.clear();
  const DiskCalls& calls = ActiveDiskCalls();
  std::string native = NativeName(mask);
  auto [folder, nativePattern] = SplitFolder(native);
  std::string pattern = Utf8ToCp1252(nativePattern);
  if (pattern == "*.*") pattern = "*";
  std::vector<std::string> names;
  if (calls.listFolder(folder.empty() ? "." : folder.c_str(), names) != 0) {
    SetLastOSError(errno);
    return;
  }
  for (const std::string& entry : names) {
    if (entry.empty() || entry[0] == '.') continue;
    std::string name = Utf8ToCp1252(entry);
    if (Cp1252ToUtf8(name) != entry) continue;  // not expressible as an engine text
    if (!WildcardMatches(pattern, name)) continue;
    struct stat status;
    if (calls.stat((folder + entry).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    if (!keepExtensions) {
      size_t dot = name.rfind('.');
      if (dot != std::string::npos) name.resize(dot);
    }
    list.push_back(std::move(name));
  }
  std::sort(list.begin(), list.end(), LessFolded);
}

bool FolderExistsOnDisk(const std::string& name) {
  struct stat status;
  return ActiveDiskCalls().stat(NativeName(name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool CreateFolderOnDisk(const std::string& name) {
  const DiskCalls& calls = ActiveDiskCalls();
  std::string native = NativeName(name);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return Fail(ENOENT);
  for (size_t slash = native.find('/', 1);; slash = native.find('/', slash + 1)) {
    std::string part = native.substr(0, slash);
    if (calls.mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Fail(errno);
    if (slash == std::string::npos) break;
  }
  if (!FolderExistsOnDisk(name)) return Fail(ENOTDIR);
  return true;
}

}  // namespace platform::os
