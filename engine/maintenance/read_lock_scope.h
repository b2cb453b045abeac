// Holds a cursor's read lock (taken with a resync when the table changed)
// for the length of a scope.
#pragma once

#include "engine/cursor/data_cursor.h"

namespace korvex {

class TReadLockScope {
 public:
  explicit TReadLockScope(TDataCursor& cursor) : cursor_(cursor) { cursor_.ReadLockAndSync(); }
  ~TReadLockScope() { cursor_.ReadUnlockTable(); }
  TReadLockScope(const TReadLockScope&) = delete;
  TReadLockScope& operator=(const TReadLockScope&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace korvex
