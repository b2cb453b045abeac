// TCursorWriterFront: what a cursor's callers use of its record writer
// (record_writer.h) directly: the data file's free-record chain and an
// index slot's key layout and pages, for bulk loads, repair and
// restructure. Each goes through the cursor's gate (pending_gate.h).
//
// TDataCursor is one; the writer itself is the cursor's.
#pragma once

#include <cstdint>

#include "engine/cursor/pending_gate.h"
#include "engine/cursor/record_writer.h"

namespace korvex {

class TCursorWriterFront {
 public:
  TCursorWriterFront(const TCursorWriterFront&) = delete;
  TCursorWriterFront& operator=(const TCursorWriterFront&) = delete;

  // The free-record chain of the data file: its head (the next new record
  // number when the chain is empty), the slot an append writes to, and the
  // way back for a deleted record. TakeFreeRecord returns the cached record
  // pinned, its link holding its own number; hold it in a TPinnedBuffer.
  // ReturnRecord marks the record deleted and, unless the cursor
  // bulk-loads, makes it the chain's head (last in, first out).
  uint32_t GetFreeRecord() const { return writerGate_->GetFreeRecord(); }
  void SetFreeRecord(uint32_t record) { writerGate_->SetFreeRecord(record); }
  TRecord* TakeFreeRecord() { return writerGate_->TakeFreeRecord(); }
  void ReturnRecord(TRecord& record) { writerGate_->ReturnRecord(record); }
  // The writer's key layout and pages of an index slot (bulk loads).
  const TKeyDescriptor& WriterIndexKeys(int slot) { return writerGate_->IndexKeys(slot); }
  TIndexPageStore& WriterIndexPages(int slot) { return writerGate_->IndexPages(slot); }

 protected:
  explicit TCursorWriterFront(TPendingGate<TRecordWriter>& writer) : writerGate_(writer) {}
  ~TCursorWriterFront() = default;

 private:
  TPendingGate<TRecordWriter>& writerGate_;
};

}  // namespace korvex
