// The one read-lock scope of a cursor: the table's read lock for the length
// of a scope, given back on every path, an error of the scope's own work
// winning over one of the unlock.
//
// Two ways to take it, chosen by what the scope reads:
// - kSyncRead, for one public operation of the cursor (a move, a search, a
//   block of records): the read protocol of TCursorLocks::SyncBeforeRead,
//   which takes the lock only when the session wants strict change
//   detection and otherwise resyncs when the counters moved. Another user may
//   write between two such operations.
// - kHoldLock, for work that reads the whole table or a BLOB chain as one
//   picture (copying, saving a stream, opening a BLOB): the lock always,
//   with a resync when the table changed, so no user writes meanwhile.
// A failure while taking it gives back what was taken. Release() ends the
// scope early and reports a failure of the unlock; the destructor swallows
// it.
#pragma once

#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/quietly.h"

namespace korvex {

class TDataCursor;

class TReadLockScope {
 public:
  enum TKind { kSyncRead, kHoldLock };

  explicit TReadLockScope(TCursorLocks& locks, TKind kind = kSyncRead) : locks_(locks) {
    try {
      if (kind == kHoldLock) {
        locks_.ReadLockAndSync();
      } else {
        locks_.SyncBeforeRead();
      }
    } catch (...) {
      Quietly([this] { locks_.ReadUnlockTable(); });
      throw;
    }
  }
  // The cursor's locks (data_cursor.h).
  explicit TReadLockScope(TDataCursor& cursor, TKind kind = kSyncRead);
  ~TReadLockScope() {
    if (!released_) Quietly([this] { locks_.ReadUnlockTable(); });
  }
  TReadLockScope(const TReadLockScope&) = delete;
  TReadLockScope& operator=(const TReadLockScope&) = delete;
  // Gives the lock back now, reporting a failure of the unlock.
  void Release() {
    released_ = true;
    locks_.ReadUnlockTable();
  }

 private:
  TCursorLocks& locks_;
  bool released_ = false;
};

}  // namespace korvex
