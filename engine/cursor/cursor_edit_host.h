// TCursorEditHost: what the record writer (record_writer.h) asks a cursor
// about the edit under way: the stored record and its checks, the edit's
// record lock and copy, the locking protocol and the triggers
// (cursor_editing.cpp).
//
// TDataCursor is one; the rest of TEditHost it answers as the front. The
// open table and the field errors are handed over when made.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "engine/cursor/record_writer.h"
#include "engine/cursor/stored_record_note.h"

namespace korvex {

class TCursorSide;
class TFieldErrors;
class TOpenTable;

class TCursorEditHost : public TEditHost {
 public:
  TCursorEditHost(const TCursorEditHost&) = delete;
  TCursorEditHost& operator=(const TCursorEditHost&) = delete;

  // The writer notes that this cursor wrote stored record n from a caller's
  // buffer holding RecordHash `given`, storing `written`: an edit begun
  // again from that buffer (GetCurRecord with lock) is no change by another.
  void NoteOwnWrite(int32_t n, const MD5Digest& given, const MD5Digest& written) override {
    notes_.OwnWrite = {n, given, written};
  }
  // Stored record n as the cursor's last read found it in the data cache,
  // when the cache has not changed since (else nullptr): the record a
  // write pins without a look-up.
  TRecord* NotedStoredRecord(uint32_t n) const override {
    const TStoredRecordNote* note = StoredNoteOf(n);
    return note != nullptr ? note->Record : nullptr;
  }
  // A RecordID or auto-increment value handed out to `image` that a record
  // still holds (the counter wrapped) gives way: when the index of the slot
  // has that field alone as its key and the engine chose the value (`record`
  // is the caller's buffer), the field takes the counter's next value and
  // true is returned.
  bool TakeNextCounterValue(int slot, const uint8_t* record, uint8_t* image, bool keepAutoInc) const override;
  // Record buffers taken at open (cursor record size): the edit copy (the
  // record as an edit began), the new image being written and a scratch
  // buffer for hashing.
  uint8_t* GetEditRecordBuffer() override { return editRecord_.data(); }
  uint8_t* GetNewRecordBuffer() override { return newRecord_.data(); }
  uint8_t* GetScratchRecordBuffer() override { return scratchRecord_.data(); }

 protected:
  TCursorEditHost(const TOpenTable& table, const TFieldErrors& errors) : table_(table), errors_(errors) {}
  ~TCursorEditHost() override = default;
  // The side that releases the edit's lock.
  virtual TCursorSide& CursorSide() const = 0;
  void ReadStoredRecord(uint32_t n, uint8_t* buffer) override;
  void CheckUnchanged(const uint8_t* stored, const uint8_t* expected) const override;
  [[noreturn]] void RaiseNoCurrentRecord() const override;
  bool EditHoldsLock(int32_t n) const override;
  void ReleaseEditLock() override;
  void ZeroEditCopy() override;
  bool OptimisticLocking() const override;
  void FireTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t recordNumber) override;
  void FireErrorTrigger(TErrorTriggerKind kind, int& action, const std::exception& error, uint8_t* record,
                        int32_t recordNumber) override;
  // The note of stored record n, when the cache has not changed since.
  const TStoredRecordNote* StoredNoteOf(uint32_t n) const;
  // The stored record's note, the own last write and the edit's lock.
  TEditNotes notes_;
  std::vector<uint8_t> editRecord_;
  std::vector<uint8_t> newRecord_;
  std::vector<uint8_t> scratchRecord_;

 private:
  const TOpenTable& table_;
  const TFieldErrors& errors_;
};

}  // namespace korvex
