// The lock file of a local database directory and the lock regions.
//
// Processes, and sessions of one process, that share a database directory
// coordinate only through byte-range locks that are held, never read or
// written. The regions lie far beyond the end of the files, counted down from
// the lock top value T fixed at engine activation (TLockLayout):
//
//   lock file:  header region      T - 65,535                      65,535 bytes
//               transaction region T - 65,535 - 4,096 (= base B)    4,096 bytes,
//                                  byte T - 65,535 - s for slot s
//               table region s     B - s * 65,535                  65,535 bytes
//               all-tables region  B - 4,096 * 65,535        4,096 * 65,535 bytes
//   data file:  record n           T - n                            1 byte
//               whole table        T - M                            M bytes
//               semaphore k        T - M - k                        1 byte
//
// The lock file's header, at offset 0, little-endian: change counter (32-bit,
// every rewrite adds one, wrapping from 4,294,967,295 to 1), header size
// (4 + length of the name list), then the table name of each slot as a length
// byte and the name. Slots are only appended (at most 4,096), so a table's
// slot number holds for the life of the file. The header is read under the
// header read lock (one random byte) and written under the header write lock
// (the whole header region), inside the lock file's access lock.
//
// A directory whose lock file cannot be created or written is read-only: read
// and transaction locks then succeed without touching the file, and every
// table write lock is refused with KORVEX_OSEACCES, so no write can pass
// unlocked.
//
// The lock objects are used by the thread that owns the session, except that
// a table read lock the session keeps between its operations may be given
// back by the engine's kept-read thread (TDataSession); the read flag is
// atomic for the owner's look at it meanwhile. Flags record only what this
// object holds; the system drops every byte lock when the handle closes or
// the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/engine_file.h"

namespace korvex {

class TEngineCore;
struct TLockLayout;

inline constexpr int32_t kMaxLockSlots = 4096;
// Fixed retries of the header locks.
inline constexpr int32_t kHeaderLockRetryCount = 32768;
inline constexpr int32_t kHeaderLockWaitTime = 3;

// ---- region arithmetic ----

// Lock file.
uint64_t HeaderRegionStart(const TLockLayout& layout);
uint64_t TransactionRegionStart(const TLockLayout& layout);
// The transaction byte of slot s (1 to 4,096).
uint64_t TransactionByteOffset(const TLockLayout& layout, int32_t slot);
uint64_t TableRegionStart(const TLockLayout& layout, int32_t slot);
uint64_t AllTablesRegionStart(const TLockLayout& layout);
// Data file (M = the engine's largest record count).
uint64_t RecordLockOffset(const TLockLayout& layout, uint32_t recordNumber);
uint64_t WholeTableLockStart(const TLockLayout& layout);
uint64_t SemaphoreLockOffset(const TLockLayout& layout, uint32_t maxRecordCount, int32_t semaphore);
// The byte a user refused a record lock holds while it waits, just below
// the semaphores: a writer that took the whole table for its transaction
// sees it and gives back the records it did not touch.
uint64_t LockWaiterOffset(const TLockLayout& layout, uint32_t maxRecordCount);
// Below it, one byte per record: the holder of record n holds it while it
// waits for the table's write lock, so that the user in its way (a writer or
// a transaction that wants record n) gives up at once instead of waiting
// for a lock that cannot come.
uint64_t BlockedHolderOffset(const TLockLayout& layout, uint32_t maxRecordCount, uint32_t recordNumber);

// What the lock file needs of its database directory.
class TLockDirectory {
 public:
  virtual ~TLockDirectory() = default;
  // The directory's path with its trailing separator ("" for none).
  virtual std::string DirectoryPath() const = 0;
  virtual bool InMemory() const = 0;
  // The database's display name for error texts.
  virtual std::string DisplayName() const = 0;
  // The tables of the directory, in the order the directory lists them.
  virtual std::vector<std::string> TableNames() = 0;
  // Before an exclusive lock, which may wait and may cover the table read
  // locks of this handle: the owner gives back the read locks it keeps.
  virtual void BeforeExclusiveLock() {}
};

class TDataDirectoryLocks;

// The lock slot of one table.
class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& owner, int32_t slot, std::string tableName);

  // True when it locked now; false when the slot already holds a read, write
  // or transaction lock. KORVEX_READLOCK after the retries.
  bool ReadLock() { return !(readLocked_ || writeLocked_ || transactionLocked_) && TakeReadLock(); }
  void ReadUnlock() {
    if (readLocked_) GiveReadLock();
  }
  // ReadUnlock that answers false instead of raising (nothing changed then).
  bool ReadUnlockQuietly();
  // True when it took the slot's transaction byte now; false at once when
  // already write locked. KORVEX_WRITELOCK after the retries; in a read-only
  // directory KORVEX_OSEACCES.
  bool WriteLock(bool takeTransactionByte);
  void WriteUnlock(bool takeTransactionByte);
  // True when it locked now, false when already transaction locked.
  bool TransactionLock();
  void TransactionUnlock();

  int32_t Slot() const { return slot_; }
  const std::string& TableName() const { return tableName_; }
  bool ReadLocked() const { return readLocked_; }
  bool WriteLocked() const { return writeLocked_; }
  bool TransactionLocked() const { return transactionLocked_; }

 private:
  friend class TDataDirectoryLocks;
  [[noreturn]] void Raise(uint16_t code) const;
  bool TakeReadLock();
  void GiveReadLock();

  TDataDirectoryLocks& owner_;
  int32_t slot_;
  std::string tableName_;
  std::atomic<bool> readLocked_ = false;
  bool writeLocked_ = false;
  bool transactionLocked_ = false;
  // What this slot locked itself, as opposed to the marks of the directory's
  // transaction and all-tables locks: only these are unlocked here.
  bool ownsRegion_ = false;
  bool ownsByte_ = false;
  uint32_t readByte_ = 0;  // 1 to 65,534 while read locked
};

class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(TLockDirectory& directory, TEngineCore* engine = nullptr);
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Opens or creates the lock file and loads the slots; a lock file that
  // cannot be created or opened for writing makes the locks read-only.
  void Open();

  // The slot of a table (names compare without regard to case), appended
  // when the table has none; KORVEX_DATABASEFULL past 4,096 slots.
  TDataTableLocks& GetTableLocks(const std::string& tableName);

  // Reads the header under the header read lock, appending the slots other
  // users added; nothing in a read-only directory.
  void LoadHeader();

  void ReadLockHeader();
  void ReadUnlockHeader();
  void WriteLockHeader();
  void WriteUnlockHeader();
  // The whole transaction region; every slot is marked transaction locked.
  void LockTransaction();
  void UnlockTransaction();
  // The all-tables region; every slot is marked write locked.
  void WriteLockAll();
  void WriteUnlockAll();

  // Both lock at once or wait for `retries` spans of waitMs milliseconds,
  // trying again whenever the way may be free (region_wait.h); false when
  // the spans ran out or the thread's waits were cancelled.
  // A shared lock of one random byte of the 65,535-byte region at start; the
  // byte (1 to 65,534) is returned in `byte`.
  bool SharedLock(uint64_t start, int32_t retries, int32_t waitMs, uint32_t& byte);
  bool SharedUnlock(uint64_t start, uint32_t byte);
  bool ExclusiveLock(uint64_t start, uint64_t length, int32_t retries, int32_t waitMs);
  bool ExclusiveUnlock(uint64_t start, uint64_t length);

  bool ReadOnly() const { return readOnly_; }
  uint32_t ChangeCount() const { return changeCount_; }
  const std::vector<std::unique_ptr<TDataTableLocks>>& Slots() const { return slots_; }
  std::string LockFileName() const { return file_.FileName; }
  std::string DisplayName() const { return directory_.DisplayName(); }
  TEngineCore& Engine() const { return engine_; }
  const TLockLayout& Layout() const;

 private:
  friend class TDataTableLocks;
  [[noreturn]] void Raise(uint16_t code) const;
  // A header whose sizes do not hold together.
  [[noreturn]] void RaiseCorruptHeader() const;
  // Both under the header lock and inside the access lock.
  void ReadHeader();
  void WriteHeader();
  void AddSlot(const std::string& tableName);
  bool CreateLockFile();
  bool OpenLockFile();

  TLockDirectory& directory_;
  TEngineCore& engine_;
  TEngineFile file_;
  std::vector<uint8_t> header_;
  uint32_t changeCount_ = 0;
  bool countKnown_ = false;
  uint32_t headerByte_ = 0;
  bool readOnly_ = false;
  bool transactionHeld_ = false;  // the whole transaction region
  bool allWriteHeld_ = false;     // the all-tables region
  std::vector<std::unique_ptr<TDataTableLocks>> slots_;
};

}  // namespace korvex
