/*
 * Implements a base file over one operating-system handle that is opened by the first logical open
 * and closed by the last logical close. The base class keeps the logical handles, and the state of
 * its handle list decides when the disk is touched. Sequential transfers start at position_ and
 * advance it by the bytes moved, while ReadAt and the region calls leave it alone. Methods that
 * use the position or change the open state take the access lock; it is recursive, so a caller may
 * already hold it around a seek and transfer. Failures of open, create, rename and delete come
 * back as negated engine error codes.
 */
#include "engine/storage/physical_file.h"

#include "engine/storage/engine_core.h"

namespace korvex {

namespace os = platform::os;

TPhysicalFile::TPhysicalFile(TEngineCore* engine) : TBaseFile(engine) {}

TPhysicalFile::~TPhysicalFile() {
  // A handle still open here is just closed; deleting a temporary file belongs to CloseFile.
  if (IsOpenOnDisk()) os::CloseFileHandle(osHandle_);
}

int64_t TPhysicalFile::GetSize() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) return 0;
  // This moves the system's own file position, which does no harm: transfers pass position_
  // explicitly.
  return os::SeekFileHandle(osHandle_, kSeekFromEnd, 0);
}

int32_t TPhysicalFile::OpenFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // Later opens skip the disk and go straight to the base class, sharing the handle, its flags and
  // the current position.
  if (handles_.empty()) {
    ReadOnlyForced = false;
    deletedHeld_ = false;
    // Usually the file can be written: one open says so. Otherwise (its
    // attributes, rights, a sharing refusal) the steps below sort it out.
    if (!ReadOnly) {
      os::FileHandle handle = os::OpenFileOnDisk(
          fileName_, {.exclusive = Exclusive, .refuseReadOnly = true, .temporary = Temporary, .hidden = Hidden});
      if (handle != os::kInvalidFileHandle) {
        osHandle_ = handle;
        position_ = 0;
        return TBaseFile::OpenFile();
      }
    }
    // A negative state is an error, and 1 means the file itself is read-only; ReadOnlyForced
    // records that the caller did not ask for it.
    int state = os::FileReadOnlyState(fileName_);
    if (state < 0) return -TEngineCore::MapLastOSError();
    if (state == 1) ReadOnly = ReadOnlyForced = true;
    os::OpenFileOptions options{.readOnly = ReadOnly, .exclusive = Exclusive, .temporary = Temporary, .hidden = Hidden};
    os::FileHandle handle = os::OpenFileOnDisk(fileName_, options);
    // The file was not marked read-only but could not be opened for writing, so it is tried once
    // more for reading. ReadOnly changes only if that succeeds; otherwise the error reported below
    // is that of the second try.
    if (handle == os::kInvalidFileHandle && !ReadOnly) {
      options.readOnly = true;
      handle = os::OpenFileOnDisk(fileName_, options);
      if (handle != os::kInvalidFileHandle) ReadOnly = true;
    }
    if (handle == os::kInvalidFileHandle) return -TEngineCore::MapLastOSError();
    osHandle_ = handle;
    position_ = 0;
  }
  return TBaseFile::OpenFile();
}

int32_t TPhysicalFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // If the file is already open, nothing is created on disk and the call only goes on to the base
  // class.
  if (!IsOpenOnDisk()) {
    os::FileHandle handle = os::CreateFileOnDisk(fileName_, Temporary, Hidden);
    if (handle == os::kInvalidFileHandle) return -TEngineCore::MapLastOSError();
    osHandle_ = handle;
    position_ = 0;
    deletedHeld_ = false;
  }
  return TBaseFile::CreateFile();
}

void TPhysicalFile::CloseFile(int32_t handle) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // The base class runs first, so that the empty handle list below means this was the last close.
  TBaseFile::CloseFile(handle);
  if (handles_.empty() && IsOpenOnDisk()) {
    // A temporary file goes at its last close: deleted while still held,
    // it needs no guard against other users.
    deletedHeld_ = Temporary && os::DeleteHeldFile(osHandle_, fileName_);
    os::CloseFileHandle(osHandle_);
    // Marks the file as closed for IsOpenOnDisk, which the other methods test before using the
    // handle.
    osHandle_ = os::kInvalidFileHandle;
  }
}

int32_t TPhysicalFile::RenameFile(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!os::RenameFileOnDisk(fileName_, newName)) return -TEngineCore::MapLastOSError();
  // The name changes only after the disk rename succeeded, so a failure leaves the object on its
  // old file.
  fileName_ = newName;
  return 0;
}

int32_t TPhysicalFile::DeleteFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // The last close has already deleted the file, so this delete reports success without touching
  // the disk. The flag is used up: a second call goes to the disk.
  if (deletedHeld_ && !IsOpenOnDisk()) {
    deletedHeld_ = false;
    return 0;
  }
  if (!os::DeleteFileOnDisk(fileName_)) return -TEngineCore::MapLastOSError();
  return 0;
}

// Transfers are positioned (one system call each); the position is ours.
int32_t TPhysicalFile::Read(int32_t, void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) return -1;
  const int64_t read = os::ReadFileAt(osHandle_, position_, buffer, count);
  // A short read advances by what was really read; a failure or the end of the file leaves the
  // position as it was.
  if (read > 0) position_ += read;
  return static_cast<int32_t>(read);
}

// A positioned read needs no lock: the handle stays open while the caller
// holds one of its own, and the shared position is not touched.
int32_t TPhysicalFile::ReadAt(int32_t, int64_t offset, void* buffer, int32_t count) {
  if (!IsOpenOnDisk() || offset < 0) return -1;
  return static_cast<int32_t>(os::ReadFileAt(osHandle_, offset, buffer, count));
}

int32_t TPhysicalFile::Write(int32_t, const void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) return -1;
  // A count of 0 cuts the file at the current position: with position_ at 4096, 4096 bytes remain.
  // TruncateFileHandle takes no length, so the system's position, which does not follow position_,
  // must be set first.
  if (count == 0) {
    if (os::SeekFileHandle(osHandle_, kSeekFromStart, position_) < 0) return -1;
    return os::TruncateFileHandle(osHandle_) ? 0 : -1;
  }
  const int64_t written = os::WriteFileAt(osHandle_, position_, buffer, count);
  if (written > 0) position_ += written;
  return static_cast<int32_t>(written);
}

int64_t TPhysicalFile::WriteFromFile(int32_t, int from, int64_t fromOffset, int64_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // Unlike in Write, a count of 0 is refused here and does not truncate.
  if (!IsOpenOnDisk() || count <= 0) return -1;
  // `from` is a system handle with its own offset; only the target side uses and advances
  // position_.
  const int64_t written = os::CopyFileAt(from, fromOffset, osHandle_, position_, count);
  if (written > 0) position_ += written;
  return written;
}

bool TPhysicalFile::FlushFile(int32_t) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  return IsOpenOnDisk() && os::FlushFileHandle(osHandle_);
}

int64_t TPhysicalFile::Seek(int32_t, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  if (!IsOpenOnDisk()) return -1;
  int64_t position = -1;
  switch (origin) {
    case kSeekFromStart: position = offset; break;
    // From position 100, an offset of -30 gives 70, while -130 gives -30, which is refused below
    // with position_ still at 100.
    case kSeekFromCurrent: position = position_ + offset; break;
    case kSeekFromEnd: {
      // Only the system knows the current end of the file, so this origin needs a call; position_
      // takes the result unless it failed.
      const int64_t end = os::SeekFileHandle(osHandle_, kSeekFromEnd, offset);
      if (end >= 0) position_ = end;
      return end;
    }
    default: return os::SeekFileHandle(osHandle_, origin, offset);  // refused with the system's error
  }
  // A position before the start: the system refuses it with its error.
  if (position < 0) return os::SeekFileHandle(osHandle_, kSeekFromStart, position);
  // Not checked against the file's size: a position past the end is accepted.
  position_ = position;
  return position;
}

// Region locks use no file position: they skip the access lock, so that
// sessions sharing the file do not wait for each other's system calls (the
// operating-system layer keeps its region table consistent itself). The
// handle stays open while the caller holds one of its own.
bool TPhysicalFile::LockRegion(int64_t offset, int64_t length) {
  // The tests come before the casts, since a negative offset or length would turn into a huge
  // unsigned value.
  return IsOpenOnDisk() && offset >= 0 && length > 0 &&
         os::LockFileRegion(osHandle_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length));
}

bool TPhysicalFile::UnlockRegion(int64_t offset, int64_t length) {
  return IsOpenOnDisk() && offset >= 0 && length > 0 &&
         os::UnlockFileRegion(osHandle_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length));
}

bool TPhysicalFile::CoverRegion(int64_t offset, int64_t length, size_t heldInside) {
  return IsOpenOnDisk() && offset >= 0 && length > 0 &&
         os::CoverFileRegion(osHandle_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length), heldInside);
}

bool TPhysicalFile::LockSharedByte(int64_t offset, int64_t length, int64_t choice, int64_t& byte) {
  if (!IsOpenOnDisk() || offset < 0 || length <= 0 || choice < 0) return false;
  // Received in a local, so `byte` stays untouched when no lock was obtained.
  uint64_t locked = 0;
  if (!os::LockSharedFileByte(osHandle_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length),
                              static_cast<uint64_t>(choice), locked))
    return false;
  byte = static_cast<int64_t>(locked);
  return true;
}

bool TPhysicalFile::UnlockSharedByte(int64_t byte) {
  return IsOpenOnDisk() && byte >= 0 && os::UnlockSharedFileByte(osHandle_, static_cast<uint64_t>(byte));
}

os::RegionWait TPhysicalFile::WaitForRegion(int64_t offset, int64_t length, os::RegionUse use,
                                            os::MonotonicTime deadline) {
  // Invalid arguments or a closed file answer at once, without waiting until the deadline.
  if (!IsOpenOnDisk() || offset < 0 || length <= 0) return os::RegionWait::kNotHeldHere;
  // No access lock is held during the wait, so other threads can go on reading and writing the
  // file.
  return os::WaitForFileRegion(osHandle_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length), use, deadline);
}

bool TPhysicalFile::SplitRegion(int64_t offset, int64_t length, const std::vector<int64_t>& keep) {
  if (!IsOpenOnDisk() || offset < 0 || length <= 0) return false;
  // The system layer takes unsigned offsets; the kept bytes are converted without a test, so they
  // must not be negative.
  std::vector<uint64_t> bytes(keep.begin(), keep.end());
  return os::SplitFileRegion(osHandle_, static_cast<uint64_t>(offset), static_cast<uint64_t>(length), bytes);
}

}  // namespace korvex
