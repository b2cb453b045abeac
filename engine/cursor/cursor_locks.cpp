// The cursor's side of sharing a table: change detection, the table's read
// and write locks, table and record locks, semaphores, flushing and the
// table size.
//
// A cursor keeps the change counters of the table's three files as they were
// when it last synchronised (open, flush, resync). Before a read it compares
// them with the table's (or, with the session's strict change detection,
// takes the read lock, which re-reads the headers when another user wrote);
// a difference makes it resync, so that it never serves a record image older
// than the headers it holds.
//
// Exclusive and no-locking cursors take no table or record locks and do no
// change detection: nobody else writes their table.
//
// Remote cursors send these operations to their server (LOCKTABLE 390,
// UNLOCKTABLE 400, UNLOCKRECORD 410, LOCKSEMAPHORE 420, UNLOCKSEMAPHORE 430,
// FLUSHBUFFERS 310, FLUSHOSBUFFERS 320, TABLESIZE 451); the requests belong
// with the remote engine and go where marked below. This engine's cursors
// are local.

#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/storage/lock_file.h"
#include "engine/cursor/data_cursor.h"

namespace korvex {

namespace {

// Runs the undo step of a lock whose follow-up failed; the first error wins.
template <typename Undo>
void UndoQuietly(Undo undo) {
  try {
    undo();
  } catch (...) {
  }
}

// Resyncs the cursor when the lock just taken found the files changed; if
// that fails, the lock is given back and the error goes on.
template <typename Unlock>
void ResyncOrUnlock(TDataCursor& cursor, bool changed, Unlock unlock) {
  try {
    if (changed || cursor.FilesChanged()) cursor.Resync();
  } catch (...) {
    UndoQuietly(unlock);
    throw;
  }
}

}  // namespace

// ---- Change detection -----------------------------------------------------------

void TDataCursor::SaveFileChangeCounts() {
  if (table_ == nullptr) return;
  savedDataChangeCount_ = table_->GetDataChangeCount();
  savedIndexChangeCount_ = table_->GetIndexChangeCount();
  savedBlobChangeCount_ = table_->GetBlobChangeCount();
}

bool TDataCursor::FilesChanged() const {
  if (LocksSuppressed() || table_ == nullptr) return false;
  return savedDataChangeCount_ != table_->GetDataChangeCount() ||
         savedIndexChangeCount_ != table_->GetIndexChangeCount() ||
         savedBlobChangeCount_ != table_->GetBlobChangeCount();
}

void TDataCursor::Resync() {
  SaveFileChangeCounts();
  if (modes_.VerifyOpen || activeIndex_ == kOpeningIndex) return;
  RebuildFilterState();
  Reposition();
}

void TDataCursor::ResyncIfChanged() {
  if (suppressResync_ || !FilesChanged()) return;
  Resync();
}

void TDataCursor::SyncBeforeRead() {
  if (GetSession().StrictChangeDetection()) {
    ReadLockAndSync();
  } else {
    ResyncIfChanged();
  }
}

bool TDataCursor::CheckForChanges() {
  if (LocksSuppressed() || table_ == nullptr) return false;
  return table_->ReadLock();
}

// ---- Table locks -------------------------------------------------------------------

void TDataCursor::ReadLockAndSync() {
  if (LocksSuppressed()) return;
  bool changed = OpenTable().ReadLock();
  if (changed || FilesChanged() || HasActiveCallbackFilter()) Resync();
}

void TDataCursor::ReadUnlockTable() {
  if (LocksSuppressed() || table_ == nullptr) return;
  table_->ReadUnlock();
}

void TDataCursor::WriteLockTable() {
  if (LocksSuppressed()) return;
  TDataTable& table = OpenTable();
  ResyncOrUnlock(*this, table.WriteLock(), [&] { table.WriteUnlock(); });
}

void TDataCursor::WriteUnlockTable() {
  if (LocksSuppressed() || table_ == nullptr) return;
  table_->WriteUnlock();
}

void TDataCursor::LockTable() {
  // Remote: REQUEST_LOCKTABLE (390), then the lock is noted in the mirror.
  if (LocksSuppressed()) return;
  TDataTable& table = OpenTable();
  ResyncOrUnlock(*this, table.LockTable(), [&] { table.UnlockTable(); });
}

void TDataCursor::UnlockTable() {
  // Remote: REQUEST_UNLOCKTABLE (400) before the mirror's unlock.
  if (LocksSuppressed()) return;
  OpenTable().UnlockTable();
}

// ---- Record locks -------------------------------------------------------------------

void TDataCursor::LockRecordNumber(int32_t n) {
  // Remote: the server locked with the request that asked for it; only the
  // mirror notes the lock.
  if (LocksSuppressed()) return;
  TDataTable& table = OpenTable();
  TDataTableLocks* tableLocks = table.TableLocks();
  const bool wasReadLocked = tableLocks != nullptr && tableLocks->ReadLocked();
  if (n == 0) n = GetPhysicalRecordNumber();
  auto record = static_cast<uint32_t>(n);
  bool changed = false;
  try {
    changed = table.LockRecord(record);
  } catch (...) {
    if (!wasReadLocked) UndoQuietly([&] { table.ReadUnlock(); });
    throw;
  }
  ResyncOrUnlock(*this, changed, [&] {
    UndoQuietly([&] { table.UnlockRecord(record); });
    if (!wasReadLocked) table.ReadUnlock();
  });
  // The table read-locks for the attempt; left held, it would keep every
  // other user from writing until this cursor's next read.
  if (!wasReadLocked) table.ReadUnlock();
}

void TDataCursor::UnlockRecord(int32_t n, bool /*noRequest*/) {
  // Remote and not noRequest: REQUEST_UNLOCKRECORD (410) before the mirror's
  // unlock.
  if (LocksSuppressed()) return;
  OpenTable().UnlockRecord(static_cast<uint32_t>(n));
}

// ---- Semaphores ----------------------------------------------------------------------

bool TDataCursor::LockSemaphore(int32_t n) {
  // Remote: REQUEST_LOCKSEMAPHORE (420), the reply's byte.
  return table_ != nullptr && table_->LockSemaphore(n);
}

bool TDataCursor::UnlockSemaphore(int32_t n) {
  // Remote: REQUEST_UNLOCKSEMAPHORE (430), the reply's byte.
  return table_ != nullptr && table_->UnlockSemaphore(n);
}

// ---- Flushing and size -------------------------------------------------------------

void TDataCursor::FlushBuffers(TFlushFlags flags) {
  // Remote: REQUEST_FLUSHBUFFERS (310).
  TDataTable& table = OpenTable();
  if (!modes_.Exclusive || flags.Has(TFlush::Force)) {
    table.FlushBuffers(flags);
  } else {
    table.MarkHeadersChanged(flags);
  }
  SaveFileChangeCounts();
}

void TDataCursor::FlushOSBuffers() {
  // Remote: REQUEST_FLUSHOSBUFFERS (320).
  OpenTable().FlushOSBuffers();
}

void TDataCursor::DiscardBuffers(const TDiscardOptions& options) {
  OpenTable().DiscardBuffers(options);
}

int64_t TDataCursor::TableSize() {
  if (!open_ || table_ == nullptr) return 0;
  // Remote: REQUEST_TABLESIZE (451), the reply's 8-byte size.
  return table_->GetDataFileSize() + table_->GetIndexFileSize() + table_->GetBlobFileSize();
}

}  // namespace korvex
