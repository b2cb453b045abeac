/*
 * Opens a table's data file, notices changes through a counter at its start, and manages the
 * table's locks. Record, table and semaphore locks are regions of the data file, while read, write
 * and transaction locks go through tableLocks_. A remote table touches no file and keeps only the
 * flags and bitmaps. Inside a transaction an unlock merely moves a lock from held to kept; Commit
 * and Rollback clear inTransaction_ and then free the kept locks.
 */
#include "engine/base/data_table.h"

#include <chrono>
#include <thread>

#include "engine/base/data_directory.h"
#include "engine/base/data_engine.h"
#include "engine/base/data_session.h"
#include "engine/base/lock_file.h"
#include "engine/base/path_names.h"

namespace korvex {

TDataTable::TDataTable(TDataDirectory& directory, const std::string& name, const std::string& displayName)
    : directory_(directory),
      name_(name.substr(0, std::min<size_t>(name.size(), 255))),
      displayName_(displayName.substr(0, std::min<size_t>(displayName.size(), 255))),
      readOnly_(directory.ReadOnly()),
      dataFile_(&directory.Engine()),
      password_(&directory.Engine()) {
  lockedRecords_.SetSize(kInitialLockBitmapSize);
  keptRecords_.SetSize(kInitialLockBitmapSize);
  // Sized once to the layout's count, which is also the upper limit LockSemaphore and
  // UnlockSemaphore check against.
  semaphores_.SetSize(directory.Engine().LockLayout().SemaphoreCount);
}

// The rollback comes first because Close returns early inside a transaction. Zeroing openCount_
// and closing uncounted then get past the other two reasons for staying open.
TDataTable::~TDataTable() {
  try {
    if (inTransaction_) Rollback();
  } catch (...) {
  }
  try {
    openCount_ = 0;
    Close(true, true);
  } catch (...) {
  }
}

TDataSession& TDataTable::GetSession() const { return directory_.Session(); }

TDataEngine& TDataTable::Engine() const { return directory_.Engine(); }

bool TDataTable::IsRemote() const { return directory_.IsRemote(); }

std::string TDataTable::GetDatabaseName() const {
  if (directory_.IsMemory() || IsRemote()) return directory_.Name();
  return directory_.GetDisplayName();
}

bool TDataTable::ForceBufferFlush() const { return GetSession().ForceBufferFlush(); }

void TDataTable::Raise(uint16_t code) const {
  Engine().RaiseError(code, {.DatabaseName = GetDatabaseName(), .TableName = GetDisplayName()});
}

std::string TDataTable::DataFileName() const {
  const TEngineSettings& settings = Engine().Settings();
  return directory_.Path() +
         ForceFileExt(name_, settings.TableDataExtension,
                      temporary_ ? settings.TableDataTempExtension : settings.TableDataExtension);
}

// ---- Lifecycle -----------------------------------------------------------------

void TDataTable::Open(bool uncounted, bool /*checkHeaders*/) {
  if (!uncounted) ++openCount_;
  if (open_) return;
  // Set before the work starts because Close, called when opening fails, does nothing while open_
  // is false.
  open_ = true;
  if (IsRemote()) return;
  try {
    dataFile_.FileName = DataFileName();
    dataFile_.InMemory = directory_.IsMemory();
    dataFile_.Exclusive = exclusive_;
    dataFile_.ReadOnly = readOnly_ || directory_.ReadOnly();
    dataFile_.Temporary = temporary_;
    dataFile_.Open();
    readOnlyForced_ = dataFile_.ReadOnlyForced;
    readOnly_ = dataFile_.ReadOnly || readOnlyForced_;
    tableLocks_ = nullptr;
    // Exclusive tables and files forced to read-only get no lock-file locks. tableLocks_ then
    // stays null, and ReadLock and WriteLock return false without locking.
    if (!exclusive_ && !readOnlyForced_ && directory_.Locks() != nullptr)
      tableLocks_ = &directory_.Locks()->GetTableLocks(StripFileExt(name_, Engine().Settings().TableDataExtension));
    bool readLocked = tableLocks_ != nullptr && tableLocks_->ReadLock();
    try {
      // This first value is the baseline that ReloadIfChanged compares with.
      ReadChangeCount();
    } catch (...) {
      if (readLocked) tableLocks_->ReadUnlock();
      throw;
    }
    if (readLocked) tableLocks_->ReadUnlock();
  } catch (...) {
    Close(true, uncounted);
    throw;
  }
}

void TDataTable::Close(bool /*discardTemporary*/, bool uncounted) {
  if (!open_) return;
  if (!uncounted && openCount_ > 0) --openCount_;
  // Two counted opens need two counted closes before the file can close. An uncounted close leaves
  // the count alone but still stops here while other opens remain.
  if (inTransaction_ || openCount_ > 0) return;
  // The directory can ask for files to stay open after their last use; exclusive tables and
  // uncounted closes are exempt.
  if (directory_.KeepTablesOpen() && !uncounted && !exclusive_) return;
  if (IsRemote()) {
    lockedRecords_.ClearAll();
    keptRecords_.ClearAll();
    tableLocked_ = tableLockKept_ = false;
    open_ = false;
    return;
  }
  // Every lock goes, whatever fails on the way.
  try {
    // Region locks belong to the data file, so they are released before it closes. inTransaction_
    // is false here, so records are really unlocked rather than kept.
    UnlockAllRecords(false);
  } catch (...) {
  }
  try {
    if (tableLocked_ || tableLockKept_) UnlockTable();
  } catch (...) {
  }
  UnlockAllSemaphores();
  if (tableLocks_ != nullptr) {
    try {
      tableLocks_->ReadUnlock();
      tableLocks_->WriteUnlock(true);
    } catch (...) {
    }
    tableLocks_ = nullptr;
  }
  dataFile_.Close();
  modified_ = false;
  open_ = false;
}

void TDataTable::ReadChangeCount() {
  uint8_t bytes[4] = {0, 0, 0, 0};
  dataFile_.BeginAccess();
  try {
    dataFile_.Seek(kSeekFromStart, 0);
    dataFile_.ReadBuffer(bytes, 4);
  } catch (...) {
    dataFile_.EndAccess();
    throw;
  }
  dataFile_.EndAccess();
  // The lowest byte comes first: bytes 42, 1, 0, 0 give 42 + 256 = 298. The top byte is widened to
  // unsigned before the shift so that values of 128 and above do not overflow a signed int.
  changeCount_ = static_cast<int32_t>(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                                      (static_cast<uint32_t>(bytes[3]) << 24));
}

bool TDataTable::ReloadIfChanged() {
  if (!open_ || IsRemote()) return false;
  int32_t known = changeCount_;
  ReadChangeCount();
  // Any difference counts, not just a higher value, so a counter that wraps round is still
  // noticed. The new value is already stored, so the next call returns false unless the counter
  // moves again.
  if (changeCount_ == known) return false;
  DiscardChanges();
  return true;
}

void TDataTable::DiscardChanges() { modified_ = false; }

// ---- Region locks ------------------------------------------------------------------

bool TDataTable::LockDataRegion(uint64_t offset, uint64_t length) {
  return dataFile_.LockRegion(true, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

bool TDataTable::UnlockDataRegion(uint64_t offset, uint64_t length) {
  return dataFile_.LockRegion(false, static_cast<int64_t>(offset), static_cast<int64_t>(length));
}

// A retry count of 3 allows four attempts with three waits between them. With dropReadLock the
// read lock is released during each wait, so that others can proceed, and taken again before the
// next attempt. It is still held after a true result and already dropped after a false one.
// reloaded is only ever set to true, never reset.
bool TDataTable::LockWithRetries(uint64_t offset, uint64_t length, bool dropReadLock, bool& reloaded) {
  const TDataSession& session = GetSession();
  for (int failures = 0;;) {
    if (LockDataRegion(offset, length)) return true;
    if (dropReadLock) ReadUnlock();
    if (++failures > session.LockRetryCount()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(session.LockWaitTime()));
    if (dropReadLock && ReadLock()) reloaded = true;
  }
}

bool TDataTable::AnyRecordLockedOrKept() const {
  int32_t n = 0;
  return lockedRecords_.FindNext(n) || keptRecords_.FindNext(n);
}

bool TDataTable::IsRecordLocked(uint32_t n) const {
  // The bitmaps grow on demand, so a number beyond their size simply means not locked. Records
  // count from 1.
  return n > 0 && n <= static_cast<uint32_t>(lockedRecords_.RecordCount()) &&
         lockedRecords_.IsSet(static_cast<int32_t>(n));
}

bool TDataTable::IsRecordLockKept(uint32_t n) const {
  return n > 0 && n <= static_cast<uint32_t>(keptRecords_.RecordCount()) &&
         keptRecords_.IsSet(static_cast<int32_t>(n));
}

bool TDataTable::LockRecord(uint32_t n) {
  // A whole-table lock, held or kept, already covers each record, so no bit is set and
  // UnlockRecord returns early in the same way.
  if (tableLocked_ || tableLockKept_) return false;
  if (n == 0 || n > Engine().MaxRecordCount() || IsRecordLocked(n)) Raise(KORVEX_RECLOCKFAILED);
  bool reloaded = false;
  // A kept lock still has its region locked from earlier in the transaction, so taking it again
  // only moves the bit from one bitmap to the other.
  if (!IsRecordLockKept(n) && !IsRemote()) {
    bool readLocking = !GetSession().StrictChangeDetection();
    if (readLocking) reloaded = ReadLock();
    if (!LockWithRetries(RecordLockOffset(Engine().LockLayout(), n), 1, readLocking, reloaded))
      Raise(KORVEX_RECLOCKFAILED);
  }
  auto number = static_cast<int32_t>(n);
  if (number > lockedRecords_.RecordCount()) {
    // At least doubling avoids a resize for each new record: from a size of 100, record 150 gives
    // 200 and record 500 gives 500. Both bitmaps grow together because a lock moves between them
    // under the same number.
    int32_t size = std::max(number, lockedRecords_.RecordCount() * 2);
    if (!lockedRecords_.SetSize(size) || !keptRecords_.SetSize(size)) {
      // Without a bit to record it, the region would stay locked with nothing to release it later.
      if (!IsRemote()) UnlockDataRegion(RecordLockOffset(Engine().LockLayout(), n), 1);
      Raise(KORVEX_RECLOCKFAILED);
    }
  }
  lockedRecords_.SetBit(number);
  keptRecords_.ClearBit(number);
  return reloaded;
}

void TDataTable::UnlockRecord(uint32_t n) {
  if (tableLocked_ || tableLockKept_) return;
  if (!IsRecordLocked(n) && !IsRecordLockKept(n)) Raise(KORVEX_UNLOCKFAILED);
  auto number = static_cast<int32_t>(n);
  // The region stays locked until the transaction ends, so other users cannot take a record whose
  // changes are still undecided.
  if (inTransaction_) {
    keptRecords_.SetBit(number);
    lockedRecords_.ClearBit(number);
    return;
  }
  lockedRecords_.ClearBit(number);
  keptRecords_.ClearBit(number);
  if (!IsRemote() && !UnlockDataRegion(RecordLockOffset(Engine().LockLayout(), n), 1)) Raise(KORVEX_UNLOCKFAILED);
}

// Works on one list only: the locks in use or those kept for the transaction. Pass kept as true
// only after inTransaction_ is cleared, as Commit and Rollback do; otherwise UnlockRecord would
// keep the locks again. Locks the user still holds at the end of a transaction are in the other
// list and survive it.
void TDataTable::UnlockAllRecords(bool kept) {
  TRecordsBitmap& bitmap = kept ? keptRecords_ : lockedRecords_;
  bool failed = false;
  for (int32_t n = 0; bitmap.FindNext(n);) {
    try {
      UnlockRecord(static_cast<uint32_t>(n));
    } catch (const EKORVEXEngineError&) {
      // One failure must not leave the remaining records locked, so the error is raised once after
      // the loop.
      failed = true;
    }
    bitmap.ClearBit(n);  // kept again inside a transaction: not this list's
  }
  if (kept ? tableLockKept_ : tableLocked_) UnlockTable();
  if (failed) Raise(KORVEX_UNLOCKFAILED);
}

bool TDataTable::LockTable() {
  // Record locks, even kept ones, must be gone before the whole table can be locked; they are not
  // converted into a table lock.
  if (tableLocked_ || AnyRecordLockedOrKept()) Raise(KORVEX_LOCKED);
  bool reloaded = false;
  if (!tableLockKept_ && !IsRemote()) {
    bool ignored = false;
    if (!LockWithRetries(WholeTableLockStart(Engine().LockLayout()), Engine().MaxRecordCount(), false, ignored))
      Raise(KORVEX_LOCKED);
    if (tableLocks_ == nullptr ||
        (!tableLocks_->ReadLocked() && !tableLocks_->WriteLocked() && !tableLocks_->TransactionLocked()))
      reloaded = ReloadIfChanged();
  }
  tableLocked_ = true;
  tableLockKept_ = false;
  return reloaded;
}

void TDataTable::UnlockTable() {
  if (!tableLocked_ && !tableLockKept_) Raise(KORVEX_UNLOCKFAILED);
  // As with records, the region stays locked until the transaction ends. A kept table lock lets
  // LockTable succeed again without touching the file.
  if (inTransaction_) {
    tableLockKept_ = true;
    tableLocked_ = false;
    return;
  }
  tableLocked_ = tableLockKept_ = false;
  if (!IsRemote() && !UnlockDataRegion(WholeTableLockStart(Engine().LockLayout()), Engine().MaxRecordCount()))
    Raise(KORVEX_UNLOCKFAILED);
}

// Reports each failure as false and does not raise, including exceptions from the file. Valid
// numbers run from 1 to the layout's count, and the table must be open.
bool TDataTable::LockSemaphore(int32_t k) {
  if (k < 1 || k > Engine().LockLayout().SemaphoreCount || !open_) return false;
  if (!IsRemote()) {
    bool ignored = false;
    try {
      if (!LockWithRetries(SemaphoreLockOffset(Engine().LockLayout(), Engine().MaxRecordCount(), k), 1, false,
                           ignored))
        return false;
    } catch (...) {
      return false;
    }
  }
  semaphores_.SetBit(k);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t k) {
  if (k < 1 || k > Engine().LockLayout().SemaphoreCount || !semaphores_.IsSet(k)) return false;
  if (!IsRemote() && !UnlockDataRegion(SemaphoreLockOffset(Engine().LockLayout(), Engine().MaxRecordCount(), k), 1))
    return false;
  semaphores_.ClearBit(k);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  for (int32_t k = 0; semaphores_.FindNext(k);) UnlockSemaphore(k);
}

bool TDataTable::SemaphoreHeld(int32_t k) const { return semaphores_.IsSet(k); }

// ---- Lock-file locks ---------------------------------------------------------------

bool TDataTable::ReadLock() {
  if (tableLocks_ == nullptr || tableLocked_) return false;
  // The result tells whether the table was reloaded, not whether the lock was obtained: a lock
  // taken on an unchanged table also returns false.
  return tableLocks_->ReadLock() && ReloadIfChanged();
}

void TDataTable::ReadUnlock() {
  // Does nothing while the whole table is locked, so a read lock taken before LockTable is not
  // released here until the table lock is gone.
  if (tableLocks_ != nullptr && !tableLocked_) tableLocks_->ReadUnlock();
}

bool TDataTable::WriteLock() {
  if (tableLocks_ == nullptr || tableLocked_) return false;
  // WriteUnlock derives its argument from inTransaction_ in the same way, so starting or ending a
  // transaction between the two calls would pass them different values.
  return tableLocks_->WriteLock(!inTransaction_) && ReloadIfChanged();
}

void TDataTable::WriteUnlock() {
  if (tableLocks_ != nullptr && !tableLocked_) tableLocks_->WriteUnlock(!inTransaction_);
}

// ---- Transactions --------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (readOnly_ || inTransaction_) return;
  if (!IsRemote()) {
    // Reads the kind of transaction from the directory, so the directory's own transaction has to
    // be started first.
    if (directory_.TransactionRestricted()) {
      if (tableLocks_ != nullptr && tableLocks_->TransactionLock()) ReloadIfChanged();
    } else {
      ReloadIfChanged();
    }
  }
  inTransaction_ = true;
}

void TDataTable::Rollback() {
  if (readOnly_ || !inTransaction_) return;
  // Cleared before the unlocking below, because UnlockRecord and UnlockTable only keep their locks
  // while it is set.
  inTransaction_ = false;
  if (!IsRemote()) {
    DiscardChanges();
    if (open_) ReadChangeCount();
  }
  UnlockAllRecords(true);
  // Depends on the directory still reporting a restricted transaction, a state it drops when it
  // releases its own locks. Tables therefore finish before the directory does.
  if (!IsRemote() && directory_.TransactionRestricted() && tableLocks_ != nullptr) tableLocks_->TransactionUnlock();
}

void TDataTable::Commit(bool /*flushOS*/, bool final) {
  if (readOnly_ || !inTransaction_) return;
  bool restricted = !IsRemote() && directory_.TransactionRestricted() && tableLocks_ != nullptr;
  if (!final) {
    // The changes are written while the table stays in its transaction.
    if (restricted) {
      // The flag is down only around the write lock. Both the normal and the failing path set it
      // again, so the transaction continues with its kept locks.
      inTransaction_ = false;
      try {
        tableLocks_->WriteLock(false);
        tableLocks_->WriteUnlock(false);
      } catch (...) {
        inTransaction_ = true;
        throw;
      }
      inTransaction_ = true;
    }
    return;
  }
  inTransaction_ = false;
  if (restricted) {
    try {
      tableLocks_->WriteLock(false);
    } catch (...) {
      // Nothing has been released yet, so the table returns to its transaction and the caller can
      // still roll back.
      inTransaction_ = true;
      throw;
    }
    try {
      tableLocks_->WriteUnlock(false);
    } catch (...) {
      // The write lock had already been obtained, so the table stays out of the transaction and
      // its transaction lock is given up before the error is passed on.
      tableLocks_->TransactionUnlock();
      throw;
    }
    tableLocks_->TransactionUnlock();
  }
  // Kept locks go last, so no other user gets at these records before the write step has finished.
  UnlockAllRecords(true);
}

}  // namespace korvex
