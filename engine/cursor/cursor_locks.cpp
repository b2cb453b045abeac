// Locks and resync of a cursor (see cursor_locks.h). Remote cursors send
// their locks and flushes to their server from their TRemoteCursor.

#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/storage/lock_file.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/record_codec.h"

namespace korvex {

namespace {

// Resyncs when the lock just taken found the files changed; if
// that fails, the lock is given back and the error goes on.
template <typename Unlock>
void ResyncOrUnlock(TCursorLocks& locks, bool changed, Unlock unlock) {
  try {
    if (changed || locks.FilesChanged()) locks.Resync();
  } catch (...) {
    Quietly(unlock);
    throw;
  }
}

}  // namespace

// A remote cursor's server keeps its own cursor in step with the table: the
// mirror's counters move with every reply and never call for a resync here.
bool TCursorLocks::LocksSuppressed() const { return modes_.Unshared() || mirrored_; }

TDataTable& TCursorLocks::Table() const {
  if (table_ == nullptr) errors_.RaiseFieldError(KORVEX_OSENOENT, {});
  return *table_;
}

// ---- Change detection -----------------------------------------------------------

void TCursorLocks::SaveFileChangeCounts() {
  if (table_ == nullptr) return;
  savedDataChangeCount_ = table_->GetDataChangeCount();
  savedIndexChangeCount_ = table_->GetIndexChangeCount();
  savedBlobChangeCount_ = table_->GetBlobChangeCount();
  savedRollbackCount_ = table_->GetRollbackCount();
}

bool TCursorLocks::FilesChanged() const {
  const TDataTable* table = table_;
  if (table == nullptr) return false;
  // A rollback takes back what this cursor's writes in the transaction
  // moved (also on an exclusive table). Unchanged counters (the usual
  // answer) need no look at the server's twin, which never resyncs here.
  if (savedRollbackCount_ == table->GetRollbackCount()) {
    if (modes_.Unshared()) return false;
    if (savedDataChangeCount_ == table->GetDataChangeCount() &&
        savedIndexChangeCount_ == table->GetIndexChangeCount() &&
        savedBlobChangeCount_ == table->GetBlobChangeCount())
      return false;
  }
  return !mirrored_;
}

void TCursorLocks::Resync() {
  SaveFileChangeCounts();
  host_.RealignAfterChange();
}

void TCursorLocks::ResyncIfChanged() {
  if (suppressResync_ || !FilesChanged()) return;
  Resync();
}

[[gnu::flatten]] void TCursorLocks::SyncBeforeRead() {
  countersChecked_ = false;
  if (host_.SessionStrictChangeDetection()) {
    ReadLockAndSync();
  } else if (!suppressResync_) {
    if (FilesChanged()) {
      Resync();
    } else {
      countersChecked_ = true;
    }
  }
}

bool TCursorLocks::CheckForChanges() {
  if (LocksSuppressed() || table_ == nullptr) return false;
  return table_->ReadLock();
}

// ---- Table locks -------------------------------------------------------------------

void TCursorLocks::ReadLockAndSync() {
  if (LocksSuppressed()) return;
  bool changed = Table().ReadLock();
  if (changed || FilesChanged() || host_.CallbackFilterActive()) Resync();
}

void TCursorLocks::ReadUnlockTable() {
  // Not held (a read without strict detection, or inside the table's
  // transaction or write lock): nothing to give back.
  if (table_ == nullptr) return;
  const TDataTableLocks* locks = table_->TableLocks();
  if (locks == nullptr || !locks->ReadLocked()) return;
  if (LocksSuppressed()) return;
  table_->EndRead();
}

void TCursorLocks::WriteLockTable() {
  if (LocksSuppressed()) return;
  TDataTable& table = Table();
  ResyncOrUnlock(*this, table.WriteLock(), [&] { table.WriteUnlock(); });
}

void TCursorLocks::WriteUnlockTable() {
  if (LocksSuppressed() || table_ == nullptr) return;
  table_->WriteUnlock();
}

void TCursorLocks::LockTable() {
  if (LocksSuppressed()) return;
  TDataTable& table = Table();
  ResyncOrUnlock(*this, table.LockTable(), [&] { table.UnlockTable(); });
}

void TCursorLocks::UnlockTable() {
  if (LocksSuppressed()) return;
  Table().UnlockTable();
}

// ---- Record locks -------------------------------------------------------------------

// Inside a read (inRead) whose SyncBeforeRead found the counters equal to
// the table's, they need no second look when the lock found no change: only
// a reload of the headers moves them without a write of this table object,
// the caller read nothing in between (a resync's realign may read, and a
// cache miss may reload: no skip after a resync), and every reload the lock
// can make (ReadLock, or the read lock taken again after a wait) comes back
// as `changed`. The watcher thread only gives and takes regions.
void TCursorLocks::LockRecordNumber(int32_t n, bool inRead) {
  if (LocksSuppressed()) return;
  TDataTable& table = Table();
  TDataTableLocks* tableLocks = table.TableLocks();
  // A read lock kept for a statement is not the caller's: LockRecord gives
  // it back and takes one of its own, which goes below.
  const bool wasReadLocked = tableLocks != nullptr && tableLocks->ReadLocked() && !table.ReadKept();
  if (n == 0) n = host_.CurrentPhysicalRecord();
  auto record = static_cast<uint32_t>(n);
  bool changed = false;
  try {
    changed = table.LockRecord(record);
  } catch (...) {
    if (!wasReadLocked) Quietly([&] { table.ReadUnlock(); });
    throw;
  }
  if (changed || !inRead || !countersChecked_) {
    ResyncOrUnlock(*this, changed, [&] {
      Quietly([&] { table.UnlockRecord(record); });
      if (!wasReadLocked) table.ReadUnlock();
    });
  }
  // The table read-locks for the attempt; left held, it would keep every
  // other user from writing until this cursor's next read.
  if (!wasReadLocked) table.ReadUnlock();
}

// The lock reloads nothing and takes no read lock: with the counters this
// read found unchanged there is nothing to resync (as above) and nothing to
// give back.
bool TCursorLocks::LockCoveredInRead(int32_t n) {
  return countersChecked_ && n > 0 && table_ != nullptr && !modes_.Unshared() &&
         table_->LockCoveredRecord(static_cast<uint32_t>(n));
}

void TCursorLocks::UnlockRecord(int32_t n) {
  if (LocksSuppressed()) return;
  Table().UnlockRecord(static_cast<uint32_t>(n));
}

// ---- Semaphores ----------------------------------------------------------------------

bool TCursorLocks::LockSemaphore(int32_t n) {
  return table_ != nullptr && table_->LockSemaphore(n);
}

bool TCursorLocks::UnlockSemaphore(int32_t n) {
  return table_ != nullptr && table_->UnlockSemaphore(n);
}

// ---- Flushing and size -------------------------------------------------------------

void TCursorLocks::FlushBuffers(TFlushFlags flags) {
  TDataTable& table = Table();
  if (!modes_.Exclusive || flags.Has(TFlush::Force)) {
    table.FlushBuffers(flags);
  } else {
    table.MarkHeadersChanged(flags);
  }
  SaveFileChangeCounts();
}

void TCursorLocks::FlushLocalWrite(TFlushFlags flags) {
  // Inside the table's transaction an exclusive cursor without Force and
  // any other do the same: the headers marked.
  if (table_ == nullptr || !table_->MarkTransactionWrite(flags)) {
    FlushBuffers(flags);
    return;
  }
  SaveFileChangeCounts();
}

void TCursorLocks::FlushOSBuffers() {
  Table().FlushOSBuffers();
}

void TCursorLocks::DiscardBuffers(const TDiscardOptions& options) {
  Table().DiscardBuffers(options);
}

}  // namespace korvex
