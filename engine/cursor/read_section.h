// A cursor's read: it synchronises first and gives the read lock back at the
// end, however the read ends.
#pragma once

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/quietly.h"

namespace korvex {

class ReadSection {
 public:
  explicit ReadSection(TDataCursor& cursor) : cursor_(cursor) {
    try {
      cursor_.SyncBeforeRead();
    } catch (...) {
      Quietly([this] { cursor_.ReadUnlockTable(); });
      throw;
    }
  }
  ~ReadSection() {
    if (!released_) Quietly([this] { cursor_.ReadUnlockTable(); });
  }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;
  void Release() {
    released_ = true;
    cursor_.ReadUnlockTable();
  }

 private:
  TDataCursor& cursor_;
  bool released_ = false;
};

}  // namespace korvex
