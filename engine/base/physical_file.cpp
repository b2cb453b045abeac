/*
 * Backs the engine's file handles with a single operating system handle, osHandle_. The first open
 * or create obtains it, later opens share it, and the last close gives it up, while TBaseFile
 * keeps the list of engine handles. Read, Write and Seek ignore the handle they are given, so its
 * users share one file position, and a Seek must not be separated from the Read or Write that
 * relies on it. Open, create, rename and delete report failure as a negated engine code.
 */
#include "engine/base/physical_file.h"

#include "engine/base/data_engine.h"

namespace korvex {

namespace os = platform::os;

TPhysicalFile::TPhysicalFile(TDataEngine* engine) : TBaseFile(engine) {}

TPhysicalFile::~TPhysicalFile() {
  if (IsOpenOnDisk()) os::CloseFileHandle(osHandle_);
}

// Finds the size by seeking to the end, which moves the shared position; seek again before reading
// or writing.
int64_t TPhysicalFile::GetSize() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) return 0;
  return os::SeekFileHandle(osHandle_, kSeekFromEnd, 0);
}

int32_t TPhysicalFile::OpenFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (handles_.empty()) {
    ReadOnlyForced = false;
    int state = os::FileReadOnlyState(fileName_);
    if (state < 0) return -TDataEngine::MapLastOSError();
    // ReadOnlyForced records that the file's own state, not the caller, imposed read-only.
    if (state == 1) ReadOnly = ReadOnlyForced = true;
    os::FileHandle handle = os::OpenFileOnDisk(fileName_, ReadOnly, Exclusive, Temporary, Hidden);
    // A refused read-write open is tried once more as read-only. ReadOnly changes only if that
    // succeeds, and if it fails too, the error reported is that of the second try.
    if (handle == os::kInvalidFileHandle && !ReadOnly) {
      handle = os::OpenFileOnDisk(fileName_, true, Exclusive, Temporary, Hidden);
      if (handle != os::kInvalidFileHandle) ReadOnly = true;
    }
    if (handle == os::kInvalidFileHandle) return -TDataEngine::MapLastOSError();
    osHandle_ = handle;
  }
  return TBaseFile::OpenFile();
}

int32_t TPhysicalFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) {
    os::FileHandle handle = os::CreateFileOnDisk(fileName_, Temporary, Hidden);
    if (handle == os::kInvalidFileHandle) return -TDataEngine::MapLastOSError();
    osHandle_ = handle;
  }
  return TBaseFile::CreateFile();
}

void TPhysicalFile::CloseFile(int32_t handle) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  TBaseFile::CloseFile(handle);
  // Tested after the base class has dropped the handle, so an empty list means the last user has
  // gone.
  if (handles_.empty() && IsOpenOnDisk()) {
    os::CloseFileHandle(osHandle_);
    osHandle_ = os::kInvalidFileHandle;
  }
}

int32_t TPhysicalFile::RenameFile(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!os::RenameFileOnDisk(fileName_, newName)) return -TDataEngine::MapLastOSError();
  // Changed only after the rename on disk, so a failure leaves the old, still valid name.
  fileName_ = newName;
  return 0;
}

int32_t TPhysicalFile::DeleteFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!os::DeleteFileOnDisk(fileName_)) return -TDataEngine::MapLastOSError();
  return 0;
}

int32_t TPhysicalFile::Read(int32_t, void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) return -1;
  return static_cast<int32_t>(os::ReadFileHandle(osHandle_, buffer, count));
}

int32_t TPhysicalFile::Write(int32_t, const void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) return -1;
  // Writing zero bytes is a request to truncate, not an empty operation. A caller whose buffer may
  // be empty must skip the call.
  if (count == 0) return os::TruncateFileHandle(osHandle_) ? 0 : -1;
  return static_cast<int32_t>(os::WriteFileHandle(osHandle_, buffer, count));
}

bool TPhysicalFile::FlushFile(int32_t) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  return IsOpenOnDisk() && os::FlushFileHandle(osHandle_);
}

int64_t TPhysicalFile::Seek(int32_t, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) return -1;
  return os::SeekFileHandle(osHandle_, origin, offset);
}

bool TPhysicalFile::LockRegion(int64_t offset, int64_t length) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // The range test comes before the casts: an offset of -1 would turn into 18446744073709551615.
  return IsOpenOnDisk() && offset >= 0 && length > 0 &&
         os::LockFileRegion(osHandle_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length));
}

bool TPhysicalFile::UnlockRegion(int64_t offset, int64_t length) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  return IsOpenOnDisk() && offset >= 0 && length > 0 &&
         os::UnlockFileRegion(osHandle_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length));
}

}  // namespace korvex
