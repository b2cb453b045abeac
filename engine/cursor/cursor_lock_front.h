// TCursorLockFront: the operations of a cursor's locks (cursor_locks.h)
// that its callers use: change detection, resync, table and record locks,
// semaphores and flushing, each through the cursor's gate (pending_gate.h).
//
// TDataCursor is one; the locks themselves are the cursor's, and what they
// ask their host (TLockHost) this front answers (data_cursor.cpp).
#pragma once

#include <cstdint>

#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/cursor_side.h"
#include "engine/cursor/pending_gate.h"
#include "engine/storage/buffered_file.h"

namespace korvex {

class TCursorLockFront : public TBufferCursor, protected TLockHost {
 public:
  TCursorLockFront(const TCursorLockFront&) = delete;
  TCursorLockFront& operator=(const TCursorLockFront&) = delete;

  void SaveFileChangeCounts() { lockGate_->SaveFileChangeCounts(); }
  bool FilesChanged() const { return lockGate_->FilesChanged(); }
  void Resync() { lockGate_->Resync(); }
  void ResyncIfChanged() { lockGate_->ResyncIfChanged(); }
  void SyncBeforeRead() { lockGate_->SyncBeforeRead(); }
  // Set by the SQL engine on cursors whose table it is changing itself.
  void SetSuppressResync(bool suppress) { lockGate_->SetSuppressResync(suppress); }
  bool SuppressResync() const { return lockGate_->SuppressResync(); }

  void ReadLockAndSync() { lockGate_->ReadLockAndSync(); }
  void WriteLockTable() { lockGate_->WriteLockTable(); }
  void WriteUnlockTable() { lockGate_->WriteUnlockTable(); }
  // The table lock, record locks, semaphores and flushes go to the cursor's
  // side (cursor_side.h): a local table's locks, or its server.
  void LockTable() { CursorSide().LockTable(); }
  void UnlockTable() { CursorSide().UnlockTable(); }
  void LockRecordNumber(int32_t n, bool inRead = false) { CursorSide().LockRecordNumber(n, inRead); }
  // noRequest is for remote cursors whose server already unlocked.
  void UnlockRecord(int32_t n, bool noRequest = false) { CursorSide().UnlockRecord(n, noRequest); }
  // The table's numbered semaphores, with the session's retries; true when
  // done.
  bool LockSemaphore(int32_t n) { return CursorSide().LockSemaphore(n); }
  bool UnlockSemaphore(int32_t n) { return CursorSide().UnlockSemaphore(n); }

  void FlushBuffers(TFlushFlags flags) { CursorSide().FlushBuffers(flags); }
  void FlushOSBuffers() { CursorSide().FlushOSBuffers(); }
  void DiscardBuffers(const TDiscardOptions& options) { lockGate_->DiscardBuffers(options); }

  // What the buffer caches ask (TBufferCursor; cursor_services.cpp).
  bool StrictChangeDetection() const override;
  bool TableChangedByOtherUser() override;
  // Records the cursor visits next, up to the data file's read-ahead limit
  // (the count walks no further than the file would read).
  int32_t UnitsAhead(int direction) override;
  int32_t UnitsScatteredAhead(int direction, int32_t max, uint32_t* numbers) override;
  bool SteppedSincePlace() override;

 protected:
  explicit TCursorLockFront(TPendingGate<TCursorLocks>& locks) : lockGate_(locks) {}
  ~TCursorLockFront() override = default;
  void RealignAfterChange() override;
  bool CallbackFilterActive() const override;
  int32_t CurrentPhysicalRecord() const override;
  bool SessionStrictChangeDetection() const override;
  virtual TCursorSide& CursorSide() const = 0;

 private:
  TPendingGate<TCursorLocks>& lockGate_;
};

}  // namespace korvex
