/*
 * Keeps the in-memory list of table slots in step with the shared lock file and turns each lock
 * request into a byte range counted down from LockTop. TDataDirectoryLocks opens the file, reads
 * or appends slots under the header locks and makes the actual lock calls; TDataTableLocks holds
 * one slot's flags and reaches the file through its owner. Open must run before slots are asked
 * for, because it sets the file name and decides whether the locks are read-only. A slot separates
 * marks set by a database-wide lock from ranges it locked itself, so that releasing one leaves the
 * other in place.
 */
#include "engine/storage/lock_file.h"

#include <algorithm>
#include <chrono>

#include "engine/storage/engine_core.h"
#include "engine/storage/region_wait.h"
#include "engine/values/byte_order.h"
#include "engine/values/locale_compare.h"
#include "platform/os/clock.h"

namespace korvex {
namespace {

// Readers pick among the first 65,534 bytes of a region, while a writer locks all 65,535, so one
// reader anywhere in the region is enough to hold a writer off.
constexpr uint64_t kRegionLength = 65535;
constexpr uint64_t kTransRegionLength = kMaxLockSlots;
// 4 bytes of size plus every slot name at its longest.
constexpr int64_t kLargestHeaderSize = 4 + int64_t{kMaxLockSlots} * 256;

}  // namespace

// ---- region arithmetic ----

uint64_t HeaderRegionStart(const TLockLayout& layout) { return layout.LockTop - kRegionLength; }

uint64_t TransactionRegionStart(const TLockLayout& layout) { return HeaderRegionStart(layout) - kTransRegionLength; }

uint64_t TransactionByteOffset(const TLockLayout& layout, int32_t slot) {
  // Slots start at 1, so slot 1 is the last byte of the transaction region and slot 4,096 its
  // first, which equals TransactionRegionStart.
  return HeaderRegionStart(layout) - static_cast<uint64_t>(slot);
}

uint64_t TableRegionStart(const TLockLayout& layout, int32_t slot) {
  return TransactionRegionStart(layout) - static_cast<uint64_t>(slot) * kRegionLength;
}

// The region of the highest slot starts lowest, so a range of 4,096 * 65,535 bytes from here ends
// exactly where the transaction region begins and covers the region of every slot.
uint64_t AllTablesRegionStart(const TLockLayout& layout) { return TableRegionStart(layout, kMaxLockSlots); }

uint64_t RecordLockOffset(const TLockLayout& layout, uint32_t recordNumber) { return layout.LockTop - recordNumber; }

uint64_t WholeTableLockStart(const TLockLayout& layout) { return layout.WholeTableLockStart; }

uint64_t SemaphoreLockOffset(const TLockLayout& layout, uint32_t maxRecordCount, int32_t semaphore) {
  return layout.LockTop - maxRecordCount - static_cast<uint64_t>(semaphore);
}

uint64_t LockWaiterOffset(const TLockLayout& layout, uint32_t maxRecordCount) {
  // With 1,000 records and 10 semaphores, the semaphores take T - 1,001 to T - 1,010, the waiter
  // byte is T - 1,011, and the blocked-holder byte of record 1 follows at T - 1,012. Changing
  // either count moves these bytes, so users of one data file must agree on both.
  return SemaphoreLockOffset(layout, maxRecordCount, layout.SemaphoreCount) - 1;
}

uint64_t BlockedHolderOffset(const TLockLayout& layout, uint32_t maxRecordCount, uint32_t recordNumber) {
  return LockWaiterOffset(layout, maxRecordCount) - recordNumber;
}

// ---- TDataTableLocks ---------------------------------------------------------------

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& owner, int32_t slot, std::string tableName)
    : owner_(owner), slot_(slot), tableName_(std::move(tableName)) {}

void TDataTableLocks::Raise(uint16_t code) const {
  owner_.Engine().RaiseError(code, {.DatabaseName = owner_.DisplayName(), .TableName = tableName_});
}

// Reached through ReadLock, which has checked that the slot holds no lock yet. Raise does not
// return, so the flag is set only once the byte is held, or at once in a read-only directory,
// where readByte_ stays 0.
bool TDataTableLocks::TakeReadLock() {
  if (!owner_.ReadOnly()) {
    const TEngineSettings& settings = owner_.Engine().Settings();
    if (!owner_.SharedLock(TableRegionStart(owner_.Layout(), slot_), settings.TableReadLockRetryCount,
                           settings.TableReadLockWaitTime, readByte_))
      Raise(KORVEX_READLOCK);
  }
  readLocked_ = true;
  return true;
}

// A failed unlock raises before the flag and byte are cleared, so the slot still counts as read
// locked and the destructor tries the byte again.
void TDataTableLocks::GiveReadLock() {
  if (!owner_.ReadOnly() && !owner_.SharedUnlock(TableRegionStart(owner_.Layout(), slot_), readByte_))
    Raise(KORVEX_READUNLOCK);
  readLocked_ = false;
  readByte_ = 0;
}

bool TDataTableLocks::ReadUnlockQuietly() {
  if (!readLocked_) return true;
  if (!owner_.ReadOnly() && !owner_.SharedUnlock(TableRegionStart(owner_.Layout(), slot_), readByte_)) return false;
  readLocked_ = false;
  readByte_ = 0;
  return true;
}

// The result tells whether this call took the transaction byte, not whether the write lock
// succeeded: a failure raises, and a slot that already had its transaction lock gets false along
// with a new write lock. The caller can hand the result back to WriteUnlock to release just what
// was added.
bool TDataTableLocks::WriteLock(bool takeTransactionByte) {
  if (writeLocked_) return false;
  // Without a writable lock file nothing keeps other users out: refuse.
  if (owner_.ReadOnly()) Raise(KORVEX_OSEACCES);
  const TEngineSettings& settings = owner_.Engine().Settings();
  const TLockLayout& layout = owner_.Layout();
  bool tookByte = false;
  if (takeTransactionByte && !transactionLocked_) {
    if (!owner_.ExclusiveLock(TransactionByteOffset(layout, slot_), 1, settings.TableWriteLockRetryCount,
                              settings.TableWriteLockWaitTime))
      Raise(KORVEX_WRITELOCK);
    transactionLocked_ = ownsByte_ = true;
    tookByte = true;
  }
  if (!owner_.ExclusiveLock(TableRegionStart(layout, slot_), kRegionLength, settings.TableWriteLockRetryCount,
                            settings.TableWriteLockWaitTime)) {
    // Undo only the byte taken in this call. One held from an earlier TransactionLock belongs to
    // that transaction and must outlive the refused write lock.
    if (tookByte) {
      owner_.ExclusiveUnlock(TransactionByteOffset(layout, slot_), 1);
      transactionLocked_ = ownsByte_ = false;
    }
    Raise(KORVEX_WRITELOCK);
  }
  writeLocked_ = ownsRegion_ = true;
  return tookByte;
}

void TDataTableLocks::WriteUnlock(bool takeTransactionByte) {
  // Marks left by the directory's database-wide locks stay until those go.
  const TLockLayout& layout = owner_.Layout();
  // Both releases are attempted before anything is raised, so a failure on the region does not
  // leave the transaction byte locked. The flags are cleared even when an unlock fails.
  bool failed = false;
  if (writeLocked_ && ownsRegion_) {
    if (!owner_.ReadOnly() && !owner_.ExclusiveUnlock(TableRegionStart(layout, slot_), kRegionLength)) failed = true;
    writeLocked_ = ownsRegion_ = false;
  }
  if (takeTransactionByte && transactionLocked_ && ownsByte_) {
    if (!owner_.ReadOnly() && !owner_.ExclusiveUnlock(TransactionByteOffset(layout, slot_), 1)) failed = true;
    transactionLocked_ = ownsByte_ = false;
  }
  if (failed) Raise(KORVEX_WRITEUNLOCK);
}

bool TDataTableLocks::TransactionLock() {
  if (transactionLocked_) return false;
  if (!owner_.ReadOnly()) {
    const TEngineSettings& settings = owner_.Engine().Settings();
    if (!owner_.ExclusiveLock(TransactionByteOffset(owner_.Layout(), slot_), 1, settings.TableTransLockRetryCount,
                              settings.TableTransLockWaitTime))
      owner_.Raise(KORVEX_TRANSLOCK);
  }
  transactionLocked_ = ownsByte_ = true;
  return true;
}

void TDataTableLocks::TransactionUnlock() {
  if (!transactionLocked_ || !ownsByte_) return;
  // Cleared before the unlock, so after a failure the slot no longer counts as locked and a later
  // call does not try the byte again. GiveReadLock does the opposite.
  transactionLocked_ = ownsByte_ = false;
  if (!owner_.ReadOnly() && !owner_.ExclusiveUnlock(TransactionByteOffset(owner_.Layout(), slot_), 1))
    owner_.Raise(KORVEX_TRANSUNLOCK);
}

// ---- TDataDirectoryLocks -------------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TLockDirectory& directory, TEngineCore* engine)
    : directory_(directory), engine_(engine != nullptr ? *engine : *GetEngineCore()), file_(&engine_) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  // Other sessions of the process may keep the lock file open: give back
  // what this object still holds.
  if (!readOnly_) {
    // The owns flags decide here, not the lock marks: a slot marked by LockTransaction or
    // WriteLockAll has no range of its own, and those ranges are released once, after the loop.
    for (auto& slot : slots_) {
      if (slot->readLocked_) SharedUnlock(TableRegionStart(Layout(), slot->slot_), slot->readByte_);
      if (slot->ownsRegion_) ExclusiveUnlock(TableRegionStart(Layout(), slot->slot_), kRegionLength);
      if (slot->ownsByte_) ExclusiveUnlock(TransactionByteOffset(Layout(), slot->slot_), 1);
    }
    if (transactionHeld_) ExclusiveUnlock(TransactionRegionStart(Layout()), kTransRegionLength);
    if (allWriteHeld_) ExclusiveUnlock(AllTablesRegionStart(Layout()), kRegionLength * kMaxLockSlots);
  }
  slots_.clear();
  // An exception leaving a destructor would end the process, so an error from closing is dropped.
  try {
    file_.Close();
  } catch (...) {
  }
}

const TLockLayout& TDataDirectoryLocks::Layout() const { return engine_.LockLayout(); }

void TDataDirectoryLocks::Raise(uint16_t code) const {
  engine_.RaiseError(code, {.DatabaseName = directory_.DisplayName()});
}

// Sessions of this process that share the lock file share one reader's byte
// (counted by the file), so that they do not each make system calls; other
// processes see one byte held either way.
bool TDataDirectoryLocks::SharedLock(uint64_t start, int32_t retries, int32_t waitMs, uint32_t& byte) {
  // The wait covers one byte less than the region, matching the range from which the shared byte
  // is chosen.
  TRegionWait wait(file_, static_cast<int64_t>(start), kRegionLength - 1, platform::os::RegionUse::kShared);
  int64_t locked = 0;
  if (wait.Retry(retries, std::chrono::milliseconds(waitMs), [&] {
        // A random 0 is raised to 1, because choice - 1 is unsigned and would otherwise wrap to
        // 4,294,967,295.
        const uint32_t choice = std::max<uint32_t>(1, engine_.RandomNumber(static_cast<uint32_t>(kRegionLength)));
        return file_.LockSharedByte(static_cast<int64_t>(start), kRegionLength - 1, choice - 1, locked);
      })) {
    // Computed from the byte actually locked, not from the choice, since the file may hand back
    // one it already shares. With start 1,000 and locked 1,041 the result is 42, and SharedUnlock
    // gets back to 1,000 + 42 - 1 = 1,041.
    byte = static_cast<uint32_t>(locked - static_cast<int64_t>(start)) + 1;
    return true;
  }
  byte = 0;
  return false;
}

// Byte numbers start at 1 so that 0 can mean that none is held; releasing 0 reports failure
// without touching the file.
bool TDataDirectoryLocks::SharedUnlock(uint64_t start, uint32_t byte) {
  return byte != 0 && file_.UnlockSharedByte(static_cast<int64_t>(start + byte - 1));
}

bool TDataDirectoryLocks::ExclusiveLock(uint64_t start, uint64_t length, int32_t retries, int32_t waitMs) {
  // Called once before the first try, not before each retry. It must come first: a read lock this
  // handle still kept inside the range could block its own request.
  directory_.BeforeExclusiveLock();
  TRegionWait wait(file_, static_cast<int64_t>(start), static_cast<int64_t>(length));
  return wait.Retry(retries, std::chrono::milliseconds(waitMs),
                    [&] { return file_.LockRegion(true, static_cast<int64_t>(start), static_cast<int64_t>(length)); });
}

bool TDataDirectoryLocks::ExclusiveUnlock(uint64_t start, uint64_t length) {
  return file_.LockRegion(false, static_cast<int64_t>(start), static_cast<int64_t>(length));
}

// headerByte_ remembers a single byte, so header read locks must not be nested: a second one would
// overwrite the number needed to release the first.
void TDataDirectoryLocks::ReadLockHeader() {
  if (readOnly_) return;
  if (!SharedLock(HeaderRegionStart(Layout()), kHeaderLockRetryCount, kHeaderLockWaitTime, headerByte_))
    Raise(KORVEX_LOCKREADLOCK);
}

void TDataDirectoryLocks::ReadUnlockHeader() {
  if (readOnly_) return;
  bool unlocked = SharedUnlock(HeaderRegionStart(Layout()), headerByte_);
  headerByte_ = 0;
  if (!unlocked) Raise(KORVEX_LOCKREADUNLOCK);
}

// No member records this lock and the destructor does not release it, so a caller must reach
// WriteUnlockHeader on its error paths too, as GetTableLocks does.
void TDataDirectoryLocks::WriteLockHeader() {
  if (readOnly_) return;
  if (!ExclusiveLock(HeaderRegionStart(Layout()), kRegionLength, kHeaderLockRetryCount, kHeaderLockWaitTime))
    Raise(KORVEX_LOCKWRITELOCK);
}

void TDataDirectoryLocks::WriteUnlockHeader() {
  if (readOnly_) return;
  if (!ExclusiveUnlock(HeaderRegionStart(Layout()), kRegionLength)) Raise(KORVEX_LOCKWRITEUNLOCK);
}

void TDataDirectoryLocks::LockTransaction() {
  if (!readOnly_) {
    const TEngineSettings& settings = engine_.Settings();
    if (!ExclusiveLock(TransactionRegionStart(Layout()), kTransRegionLength, settings.TableTransLockRetryCount,
                       settings.TableTransLockWaitTime))
      Raise(KORVEX_TRANSLOCK);
  }
  transactionHeld_ = true;
  // Only the mark is set and ownsByte_ stays as it was, so TransactionUnlock on a slot cannot
  // release a part of the region from under the database-wide lock.
  for (auto& slot : slots_) slot->transactionLocked_ = true;
}

void TDataDirectoryLocks::UnlockTransaction() {
  bool unlocked = readOnly_ || ExclusiveUnlock(TransactionRegionStart(Layout()), kTransRegionLength);
  // Raising here leaves transactionHeld_ and the marks set, so the region still counts as held and
  // the destructor tries it again.
  if (!unlocked) Raise(KORVEX_TRANSUNLOCK);
  transactionHeld_ = false;
  // A slot that took its own byte keeps its mark; the others lose the one LockTransaction gave
  // them.
  for (auto& slot : slots_) slot->transactionLocked_ = slot->ownsByte_;
}

void TDataDirectoryLocks::WriteLockAll() {
  if (readOnly_) Raise(KORVEX_OSEACCES);
  const TEngineSettings& settings = engine_.Settings();
  if (!ExclusiveLock(AllTablesRegionStart(Layout()), kRegionLength * kMaxLockSlots,
                     settings.TableWriteLockRetryCount, settings.TableWriteLockWaitTime))
    Raise(KORVEX_TRANSLOCK);
  allWriteHeld_ = true;
  for (auto& slot : slots_) slot->writeLocked_ = true;
}

void TDataDirectoryLocks::WriteUnlockAll() {
  bool unlocked = readOnly_ || ExclusiveUnlock(AllTablesRegionStart(Layout()), kRegionLength * kMaxLockSlots);
  if (!unlocked) Raise(KORVEX_TRANSUNLOCK);
  allWriteHeld_ = false;
  for (auto& slot : slots_) slot->writeLocked_ = slot->ownsRegion_;
}

// ---- the header ----

void TDataDirectoryLocks::AddSlot(const std::string& tableName) {
  // The number is the position plus 1 and fixes the table's byte ranges, so slots must be added in
  // exactly the order of the file's list.
  int32_t slot = static_cast<int32_t>(slots_.size()) + 1;
  slots_.push_back(std::make_unique<TDataTableLocks>(*this, slot, tableName.substr(0, kShortTextLength)));
  // A slot added while a database-wide lock is held lies inside it too.
  slots_.back()->transactionLocked_ = transactionHeld_;
  slots_.back()->writeLocked_ = allWriteHeld_;
}

void TDataDirectoryLocks::RaiseCorruptHeader() const {
  engine_.RaiseError(KORVEX_READERR, {.TableName = file_.FileName});
}

// Brings slots_ up to date by appending the names beyond those already known; existing slots are
// not compared or changed. A corrupt header raises before slots_ or changeCount_ change, so the
// next call parses it afresh.
void TDataDirectoryLocks::ReadHeader() {
  TFileAccess access(file_);
  uint8_t fixed[8];
  file_.Seek(kSeekFromStart, 0);
  // The counter and the size in one read.
  const int32_t got = file_.ReadBuffer(fixed, 8, true);
  // A file cut before its first header counts as one without slots.
  uint32_t counter = got >= 4 ? LoadU32(fixed) : 0;
  // An unchanged counter means an unchanged list, which saves reading the names. countKnown_ is
  // needed because 0 is also the counter of a file without a header, and would match the initial
  // changeCount_.
  if (!countKnown_ || counter != changeCount_) {
    std::vector<std::string> names;
    if (got >= 4) {
      if (got < 8) file_.ReadBuffer(fixed + got, 8 - got);
      // The signed cast makes a size of 2,147,483,648 or more negative, so the lower bound rejects
      // it, and nothing is allocated before both bounds hold. The size counts its own 4 bytes: 4
      // means no names.
      int64_t size = static_cast<int32_t>(LoadU32(fixed + 4));
      if (size < 4 || size > kLargestHeaderSize) RaiseCorruptHeader();
      header_.assign(static_cast<size_t>(size - 4), 0);
      if (!header_.empty()) file_.ReadBuffer(header_.data(), static_cast<int32_t>(header_.size()));
      for (size_t at = 0; at < header_.size();) {
        size_t length = header_[at];
        // The bytes 2 'A' 'B' 1 'C' give length 2 at 0, ending at 3, then length 1 at 3, ending at
        // 5, the size of the list. A length that points past the end is caught before the name is
        // copied.
        if (at + 1 + length > header_.size()) RaiseCorruptHeader();
        names.emplace_back(reinterpret_cast<const char*>(header_.data() + at + 1), length);
        at += 1 + length;
      }
    }
    // The limit on the slot count is needed besides the size check, since a list of short names
    // can hold far more than 4,096 entries within the largest size.
    for (size_t position = slots_.size(); position < names.size() && position < kMaxLockSlots; ++position)
      AddSlot(names[position]);
    changeCount_ = counter;
    countKnown_ = true;
  }
}

// Rewrites the whole list from slots_, so after the file's creation ReadHeader must have run under
// the same write lock, or slots added by others would be lost. The counter skips 0, which
// ReadHeader uses for a file without a header.
void TDataDirectoryLocks::WriteHeader() {
  uint32_t counter = changeCount_ == 0xFFFFFFFFu ? 1 : changeCount_ + 1;
  std::vector<uint8_t> bytes(8, 0);
  StoreU32(bytes.data(), counter);
  for (const auto& slot : slots_) {
    bytes.push_back(static_cast<uint8_t>(slot->TableName().size()));
    bytes.insert(bytes.end(), slot->TableName().begin(), slot->TableName().end());
  }
  // Leaves out the 4 counter bytes. One slot named AB makes 8 + 3 = 11 bytes and a size of 7, from
  // which ReadHeader takes 7 - 4 = 3 bytes of names.
  uint32_t size = static_cast<uint32_t>(bytes.size() - 4);
  StoreU32(bytes.data() + 4, size);
  {
    TFileAccess access(file_);
    file_.Seek(kSeekFromStart, 0);
    file_.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    file_.FlushOSBuffers();
  }
  // Taken over only after the write succeeded; this object then need not parse its own change at
  // the next ReadHeader.
  changeCount_ = counter;
  countKnown_ = true;
}

void TDataDirectoryLocks::LoadHeader() {
  if (readOnly_) return;
  ReadLockHeader();
  try {
    ReadHeader();
  } catch (...) {
    // A failure to unlock is swallowed so that the caller sees the error that stopped the reading.
    try {
      ReadUnlockHeader();
    } catch (...) {
    }
    throw;
  }
  ReadUnlockHeader();
}

// Looks in memory first, then again under the header write lock, and appends only if both miss.
// The returned reference survives later additions because the vector holds pointers to the slots;
// it ends when Open clears the list or this object is destroyed.
TDataTableLocks& TDataDirectoryLocks::GetTableLocks(const std::string& tableName) {
  auto find = [&]() -> TDataTableLocks* {
    for (auto& slot : slots_)
      if (CompareShortText(slot->TableName(), tableName) == 0) return slot.get();
    return nullptr;
  };
  if (readOnly_) {
    // Nothing is locked in a read-only directory: a slot in memory serves.
    if (TDataTableLocks* found = find()) return *found;
    if (slots_.size() >= kMaxLockSlots) Raise(KORVEX_DATABASEFULL);
    AddSlot(tableName);
    return *slots_.back();
  }
  // Slots are only ever added at the end of the file's list, and every list
  // held here was read from it: a table found here has that slot in the
  // file too, and needs no look at the header.
  if (TDataTableLocks* found = find()) return *found;
  // This is an exclusive lock, so the first use of an unknown table also makes the directory give
  // back the read locks it keeps.
  WriteLockHeader();
  TDataTableLocks* result = nullptr;
  try {
    ReadHeader();
    // Another user may have added the table between the first look and the header lock; appending
    // without this second look would give it two slots.
    result = find();
    if (result == nullptr) {
      if (slots_.size() >= kMaxLockSlots) Raise(KORVEX_DATABASEFULL);
      AddSlot(tableName);
      try {
        WriteHeader();
      } catch (...) {
        // A slot the file does not hold would go to another table elsewhere.
        slots_.pop_back();
        throw;
      }
      result = slots_.back().get();
    }
  } catch (...) {
    try {
      WriteUnlockHeader();
    } catch (...) {
    }
    throw;
  }
  WriteUnlockHeader();
  return *result;
}

// ---- opening ----

bool TDataDirectoryLocks::CreateLockFile() {
  try {
    file_.CreateFile();
    // WriteHeader adds one, so a new file starts with counter 1.
    changeCount_ = 0;
    countKnown_ = true;
    slots_.clear();
    for (const std::string& name : directory_.TableNames()) {
      // Tables past the limit are left out rather than failing the creation; GetTableLocks raises
      // KORVEX_DATABASEFULL if one of them is asked for.
      if (slots_.size() >= kMaxLockSlots) break;
      AddSlot(name);
    }
    WriteHeader();
    file_.Close();
    return true;
  } catch (const EKORVEXEngineError&) {
    try {
      file_.Close();
    } catch (...) {
    }
    slots_.clear();
    countKnown_ = false;
    return false;
  }
}

bool TDataDirectoryLocks::OpenLockFile() {
  try {
    file_.ReadOnly = false;
    file_.Exclusive = false;
    file_.Open();
    // Replaces what Open set after a failed creation, so a user who lost the race to create the
    // file still gets working locks. It must precede LoadHeader, which does nothing when the locks
    // are read-only.
    readOnly_ = file_.ReadOnly;
    LoadHeader();
    return true;
  } catch (const EKORVEXEngineError&) {
    try {
      file_.Close();
    } catch (...) {
    }
    return false;
  }
}

void TDataDirectoryLocks::Open() {
  std::string lockName = engine_.LockFileName().empty() ? engine_.Settings().LockFileName : engine_.LockFileName();
  file_.FileName = directory_.DirectoryPath() + lockName;
  file_.InMemory = directory_.InMemory();
  file_.Hidden = true;
  readOnly_ = false;

  if (!file_.Exists()) {
    readOnly_ = !CreateLockFile();
    // The slots come from the file as it is once open: another user who made
    // the file at the same moment may have written it last.
    slots_.clear();
    countKnown_ = false;
  }
  if (file_.Exists()) {
    constexpr int kAttempts = 11;
    // Each failed attempt is followed by a pause of 100 ms, so a file that stays unusable delays
    // opening by at least 1.1 seconds. A header that cannot be read counts as a failed attempt
    // too.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      if (OpenLockFile()) break;
      platform::os::SleepFor(std::chrono::milliseconds(100));
    }
  }
  // OpenLockFile can fail after it set readOnly_ to false; without this line the lock methods
  // would then work on a file that is not open.
  if (!file_.IsOpen() || !file_.Exists()) readOnly_ = true;
}

}  // namespace korvex
