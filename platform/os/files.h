// Files, byte-range locks and folder listing for the engine's file classes.
//
// Names are engine texts (Windows-1252, at most 255 characters); "\" is read
// as "/". Files are created with the spelling given; opening, deleting,
// renaming and the attribute routines fall back to a case-insensitive look-up
// of the last name part in its folder when the exact spelling is missing.
//
// Sharing follows the engine's original platform: a file opened exclusively
// (and every file while CreateFileOnDisk holds it) cannot be opened, deleted
// or renamed by anyone else, in this process or another, and an exclusive
// open fails while anyone else has the file open. This is kept with a lock on
// kSharingLockOffset, a byte far outside every lock region the engine uses:
// every open holds a shared lock on it, an exclusive one a write lock.
//
// Byte-range locks are exclusive, never wait and belong to the handle that
// took them: a region that overlaps one locked by anyone (another process,
// another handle of this process, or the same handle) is refused at once.
// Only a region locked before, with the same offset and length, can be
// unlocked. Offsets may lie far beyond the end of the file. A refused caller
// may wait with WaitForFileRegion: a region this process holds in its way
// wakes it when it goes; one of another process can only be polled for.
//
// Every routine may be called from any thread. None raises: failures return
// false, -1 or kInvalidFileHandle and leave the cause in LastOSError().
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/clock.h"

namespace platform::os {

using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

// The byte whose lock keeps exclusive opens exclusive.
inline constexpr uint64_t kSharingLockOffset = 0x4000000000000000ull;

// 1 when the file cannot be written (no write permission bit, or no write
// access for this user), 0 when it can, -1 when it does not exist (last error
// then ENOENT).
int FileReadOnlyState(const std::string& name);

// The file's last-write time in local time packed as a DOS date and time
// (bits 25-31 year - 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute,
// 0-4 seconds / 2); -1 when nothing of that name exists, when it is a folder
// or when the time does not fit.
int32_t FileDosAge(const std::string& name);

// FileDosAge(name) != -1: a folder is no file.
bool FileExistsOnDisk(const std::string& name);

// Makes an empty file of that name in one step unless one exists (in any
// letter case), so that no other process can pick the same name at the same
// moment: false when the name is taken; true when made, and also when it
// failed otherwise (a missing folder...), which the caller's create of the
// file then reports. Any thread.
bool ClaimNewFileOnDisk(const std::string& name);

struct OpenFileOptions {
  bool readOnly = false;   // else for reading and writing
  bool exclusive = false;  // refused (EBUSY) while anyone else has it open; keeps others out
  // For writing: refused (EACCES) when the file's attributes make it
  // read-only, even where the process could write it anyway.
  bool refuseReadOnly = false;
  // Attributes with no meaning here, ignored.
  bool temporary = false;
  bool hidden = false;
};

// While one lives on a thread, the look-up there of a name missing from a
// folder (for another spelling of it) lists that folder once: later look-ups
// in it use that list, kept up to date with the files the thread creates,
// deletes and renames there; a name it holds in no spelling is missing with
// no look at the disk. For the few steps that make a new file set
// whose names nobody else makes; others' changes meanwhile are not seen.
class FolderListingScope {
 public:
  FolderListingScope();
  ~FolderListingScope();
  FolderListingScope(const FolderListingScope&) = delete;
  FolderListingScope& operator=(const FolderListingScope&) = delete;
};

// Opens an existing file (never creates it) as the options say.
FileHandle OpenFileOnDisk(const std::string& name, const OpenFileOptions& options = {});

// Creates the file, or empties an existing one, for reading and writing,
// exclusive. An existing file that someone else has open is left untouched and
// the call fails (EBUSY); a symbolic link in its place is not followed (ELOOP).
FileHandle CreateFileOnDisk(const std::string& name, bool temporary = false, bool hidden = false);

// A new, empty file with no name in the folder, for reading and writing
// through this handle only: it is gone once the handle closes, also when the
// process is killed. Where the folder's file system keeps no nameless files,
// the file gets a fresh name that is removed at once.
FileHandle CreatePrivateFile(const std::string& folder);

// Closes the handle; its locks are released.
bool CloseFileHandle(FileHandle handle);

// Deletes a file. Fails for a read-only file (EACCES), a folder (EISDIR) and
// a file that someone has open (EBUSY).
bool DeleteFileOnDisk(const std::string& name);

// Deletes the file of a handle that holds it exclusively (opened exclusive,
// or created), under its name; the handle stays open and the caller closes
// it. Nobody else can have the file open, so no guard is opened. Fails
// (EBUSY) for a handle that does not hold the file exclusively, (ENOENT)
// when the name is not the handle's file, and for a read-only file (EACCES).
bool DeleteHeldFile(FileHandle handle, const std::string& name);

// Moves a file within its file system. Fails when the new name exists (EEXIST,
// unless it names the same file in another spelling), when someone has the
// file open (EBUSY) and across devices (EXDEV).
bool RenameFileOnDisk(const std::string& oldName, const std::string& newName);

// Exclusive lock of length bytes from offset, without waiting. A length of 0,
// or a region reaching past 2^63 - 1, is refused (EINVAL); a region held by
// anyone, EAGAIN.
bool LockFileRegion(FileHandle handle, uint64_t offset, uint64_t length);
// Releases a region this handle locked with the same offset and length;
// anything else fails (ENOLCK) and changes nothing.
bool UnlockFileRegion(FileHandle handle, uint64_t offset, uint64_t length);
// Locks the region like LockFileRegion, taking in the regions this handle
// already holds inside it in one step (they end as part of the new region,
// never released on the way). There must be exactly `heldInside` of them:
// the caller counts its own, so a handle shared by several owners never
// takes in another owner's. Refused (EAGAIN) when another handle or process
// holds any of it, when a region of this handle reaches past it or when the
// count differs; a refusal changes nothing.
bool CoverFileRegion(FileHandle handle, uint64_t offset, uint64_t length, size_t heldInside);
// Releases a region this handle locked (same offset and length) except the
// single bytes at `keep` (ascending, inside the region), which stay locked as
// regions of their own and are never released on the way. Anything else
// fails (ENOLCK, or EINVAL for a byte outside or out of order) and changes
// nothing.
bool SplitFileRegion(FileHandle handle, uint64_t offset, uint64_t length, const std::vector<uint64_t>& keep);
// A shared lock of one byte of the region [offset, offset + length): the
// owners of a handle share one such byte. When another owner of this handle
// holds one inside the region it is counted once more, with no system call;
// otherwise the byte at offset + choice is locked like LockFileRegion (EAGAIN
// when refused). The byte locked comes back in `byte`. Other processes, and
// other handles of the file, see an exclusive lock of that byte.
bool LockSharedFileByte(FileHandle handle, uint64_t offset, uint64_t length, uint64_t choice, uint64_t& byte);
// Gives back one count of a shared byte; the last releases it. ENOLCK for a
// byte this handle does not hold shared.
bool UnlockSharedFileByte(FileHandle handle, uint64_t byte);

// What WaitForFileRegion saw.
enum class RegionWait {
  // No region this process holds overlaps the one asked for: what refused
  // it, if anything still does, is another process's (or it went just
  // before the call). Returned at once.
  kNotHeldHere,
  // A region of this process that overlapped it was released (unlocked,
  // split away, refused to its own locker, or gone with its handle): worth
  // another try, which may still be refused (someone else came first).
  kReleased,
  // The deadline (on the clock of clock.h) came first.
  kTimedOut,
};
// How a waiter means to lock the region it waits for.
enum class RegionUse {
  kExclusive,  // LockFileRegion
  kShared,     // LockSharedFileByte
};
// Waits for a region of this process in the way of [offset, offset + length)
// of the handle's file to go, at most until `deadline`. It takes nothing:
// the caller tries its lock again and, refused, waits again. The waiter is
// woken by the release itself, so a lock given back in this process is
// taken again at once, with no sleep in between: a release wakes every
// shared waiter of the bytes it frees (readers all go on together) and the
// longest-waiting exclusive one not woken yet (the others would only find it
// taken again). Any thread; kNotHeldHere for a handle that is no file.
RegionWait WaitForFileRegion(FileHandle handle, uint64_t offset, uint64_t length, RegionUse use,
                             MonotonicTime deadline);

// Moves the file position: origin 0 from the start, 1 from the current
// position, 2 from the end. The new position, or -1.
int64_t SeekFileHandle(FileHandle handle, int origin, int64_t offset);

// Reads up to count bytes at the file position (fewer only at the end of the
// file) and advances it. Bytes read, or -1.
int64_t ReadFileHandle(FileHandle handle, void* buffer, int64_t count);
// Writes count bytes at the file position and advances it. count, or -1.
int64_t WriteFileHandle(FileHandle handle, const void* buffer, int64_t count);

// The same at an explicit offset, leaving the file position alone.
int64_t ReadFileAt(FileHandle handle, int64_t offset, void* buffer, int64_t count);
int64_t WriteFileAt(FileHandle handle, int64_t offset, const void* buffer, int64_t count);
// Writes the pieces one after the other at offset (one call for up to
// IOV_MAX of them). Their bytes, or -1.
int64_t WriteFileAtGather(FileHandle handle, int64_t offset, const struct iovec* pieces, int count);
// Writes count bytes of `from` at fromOffset into `to` at toOffset, copied
// by the system (no buffer of this process). count, or -1 (a file system
// that cannot copy between the two gives EXDEV, EINVAL or EOPNOTSUPP before
// a byte is written; bytes copied before a later failure stay written).
int64_t CopyFileAt(FileHandle from, int64_t fromOffset, FileHandle to, int64_t toOffset, int64_t count);

// The file ends at the current position.
bool TruncateFileHandle(FileHandle handle);
// The system writes the file's data to disk.
bool FlushFileHandle(FileHandle handle);

// Clears the list, then adds the plain name (no folder) of every file that
// matches the mask ("folder/*.dat"; "*" and "?" compare case-insensitively),
// sorted case-insensitively. Hidden files (leading ".") and folders are not
// listed. Without keepExtensions each name loses its extension.
void ListFiles(std::vector<std::string>& list, const std::string& mask, bool keepExtensions);

bool FolderExistsOnDisk(const std::string& name);
// Creates a folder and any missing parents; true when it exists afterwards.
bool CreateFolderOnDisk(const std::string& name);

}  // namespace platform::os
