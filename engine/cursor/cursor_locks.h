// Locks and resync: the cursor's side of sharing a table with other users.
//
// A cursor keeps the change counters of the table's three files as they were
// when it last synchronised (open, flush, resync). Before a read it compares
// them with the table's (or, with the session's strict change detection,
// takes the read lock, which re-reads the headers when another user wrote);
// a difference makes it resync, so that it never serves a record image older
// than the headers it holds. A resync saves the counters and has the rest of
// the cursor realign (range and filter state rebuilt, the current record
// found again).
//
// Every table and record lock does nothing on an exclusive or no-locking
// cursor (nobody else writes its table, and it does no change detection);
// semaphores are taken in all cases. Locks that resync and fail give the lock
// back. Used by the thread that owns the cursor's session. A remote cursor's
// table, semaphore and record locks and flushes go to its server through its
// remote side (remote_cursor.h); here they are a local table's.
#pragma once

#include <cstdint>

#include "engine/storage/flush_flags.h"

namespace korvex {

class TDataTable;
class TFieldErrors;
struct TCursorModes;

// What locks and resync need of the rest of the cursor.
class TLockHost {
 public:
  virtual ~TLockHost() = default;
  // The range and filter state rebuilt and the current record found again
  // after the table changed.
  virtual void RealignAfterChange() = 0;
  virtual bool CallbackFilterActive() const = 0;
  // The physical record number the cursor stands on.
  virtual int32_t CurrentPhysicalRecord() const = 0;
  virtual bool SessionStrictChangeDetection() const = 0;
};

class TCursorLocks {
 public:
  // table is the cursor's open table (null while closed); the modes are the
  // cursor's.
  TCursorLocks(const TCursorModes& modes, TDataTable* const& table, TLockHost& host, const TFieldErrors& errors)
      : modes_(modes), table_(table), host_(host), errors_(errors) {}
  TCursorLocks(const TCursorLocks&) = delete;
  TCursorLocks& operator=(const TCursorLocks&) = delete;

  // ---- Change detection ---------------------------------------------------------
  // The change counters of the data, index and BLOB files, as the table
  // holds them now.
  void SaveFileChangeCounts();
  // Whether a counter moved since they were saved (for an exclusive or
  // no-locking cursor only the table's rollbacks count).
  bool FilesChanged() const;
  void Resync();
  // Nothing while resyncs are suppressed or the counters are unchanged.
  void ResyncIfChanged();
  // Before every read: the read lock and a resync when the session wants
  // strict change detection, else a resync when the counters moved. The
  // caller ends the read with ReadUnlockTable in all cases.
  void SyncBeforeRead();
  // Read-locks the table, which re-reads its headers when another user
  // changed it; true then.
  bool CheckForChanges();
  void SetSuppressResync(bool suppress) { suppressResync_ = suppress; }
  bool SuppressResync() const { return suppressResync_; }
  // The table mirrors a server's (a remote cursor): the server keeps its
  // cursor in step with the table, so the locks here do nothing and nothing
  // calls for a resync; the remote side sends the lock requests itself and
  // notes in the mirror what the server took.
  void SetMirrored(bool mirrored) { mirrored_ = mirrored; }

  // ---- Table locks ----------------------------------------------------------------
  // The table's read lock (10225) with a resync when the table changed.
  void ReadLockAndSync();
  void ReadUnlockTable();  // 10226
  // The table's write lock, with a resync when the table changed.
  void WriteLockTable();
  void WriteUnlockTable();  // 10228
  // The whole table (10241 while records are locked or when the lock cannot
  // be had), with a resync when the table changed.
  void LockTable();
  void UnlockTable();  // 10242 when not held

  // ---- Record locks and semaphores --------------------------------------------------
  // Record n, the current record for 0, after the session's retries (10258),
  // with a resync when the table changed. A read lock the table takes for
  // it is given back unless it was held before. `inRead`: the caller's read
  // began with SyncBeforeRead and has read nothing since (see the
  // definition).
  void LockRecordNumber(int32_t n, bool inRead = false);
  // LockRecordNumber(n, true) of a local cursor when the table takes the
  // lock as its bits alone (TDataTable::LockCoveredRecord); false, nothing
  // done, otherwise.
  bool LockCoveredInRead(int32_t n);
  // 10242 when the record is not locked.
  void UnlockRecord(int32_t n);
  bool LockSemaphore(int32_t n);
  bool UnlockSemaphore(int32_t n);

  // ---- Flushing ----------------------------------------------------------------------
  // Writes the changed buffers and the headers of the changed files (an
  // exclusive cursor without Force only marks the headers); then saves the
  // change counters.
  void FlushBuffers(TFlushFlags flags);
  // FlushBuffers of a local cursor's own write.
  void FlushLocalWrite(TFlushFlags flags);
  void FlushOSBuffers();
  void DiscardBuffers(const TDiscardOptions& options);

 private:
  bool LocksSuppressed() const;
  TDataTable& Table() const;  // 11010 while closed

  const TCursorModes& modes_;
  TDataTable* const& table_;
  TLockHost& host_;
  const TFieldErrors& errors_;
  int32_t savedDataChangeCount_ = 0;
  int32_t savedIndexChangeCount_ = 0;
  int32_t savedBlobChangeCount_ = 0;
  uint32_t savedRollbackCount_ = 0;
  bool suppressResync_ = false;
  bool mirrored_ = false;
  // The last SyncBeforeRead found the counters unchanged (no resync).
  bool countersChecked_ = false;
};

}  // namespace korvex
