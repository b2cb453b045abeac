// The cursor's read lock, taken with the change check, for the length of one
// public operation; given back in every case, an error of the operation
// winning over one of the unlock.
#pragma once

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/quietly.h"

namespace korvex {

class TReadLockScope {
 public:
  explicit TReadLockScope(TDataCursor& cursor) : cursor_(cursor) {
    try {
      cursor_.SyncBeforeRead();
    } catch (...) {
      Quietly([this] { cursor_.ReadUnlockTable(); });
      throw;
    }
  }
  ~TReadLockScope() {
    if (!released_) Quietly([this] { cursor_.ReadUnlockTable(); });
  }
  TReadLockScope(const TReadLockScope&) = delete;
  TReadLockScope& operator=(const TReadLockScope&) = delete;
  // Gives the lock back now, reporting a failure of the unlock.
  void Release() {
    released_ = true;
    cursor_.ReadUnlockTable();
  }

 private:
  TDataCursor& cursor_;
  bool released_ = false;
};

}  // namespace korvex
