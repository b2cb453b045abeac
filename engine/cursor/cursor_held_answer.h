// TCursorHeldAnswer: an answer's rows a cursor holds in memory instead of
// storing them (answer_bulk.h; cursor_pending.cpp).
//
// A canned answer whose rows were held: GetRecordCount, SetToBegin and
// GetNextRecord walk them in the primary index's order; every other
// operation stores them first (the table, its collaborators and the
// position are behind a gate, pending_gate.h) and goes on from the row the
// walk stood on, with its BOF/EOF state. Closing or emptying the table drops
// them unstored. TDataCursor is one.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/pending_gate.h"

namespace korvex {

class TDataTable;

class TCursorHeldAnswer : protected TPendingStore {
 public:
  TCursorHeldAnswer(const TCursorHeldAnswer&) = delete;
  TCursorHeldAnswer& operator=(const TCursorHeldAnswer&) = delete;

  bool HasPendingAnswer() const { return pending_ != nullptr; }
  // The held rows (nullptr when none), for a server that sends their walk's
  // position as the stored answer will show it (TPendingAnswer::Position).
  const TPendingAnswer* PendingAnswer() const { return pending_.get(); }
  // The open table without storing held rows, for what storing leaves as
  // it is: the table's structure and users.
  const TDataTable* UnstoredTable() const;
  // Stores held rows; nothing on any other cursor.
  void StorePendingAnswer() override;

 protected:
  // Walks the held rows from the beginning.
  friend class TCursorRecordFront;
  TCursorHeldAnswer() = default;
  ~TCursorHeldAnswer() override = default;
  // The only writer of pending_: sets the gates' copies of "held" with it.
  void SetPendingAnswer(std::unique_ptr<TPendingAnswer> rows);
  void DropPendingAnswer();
  int32_t PendingRecordCount() const;
  void PendingToBegin();
  uint16_t PendingNextRecord(uint8_t* record);
  std::unique_ptr<TPendingAnswer> pending_;
};

}  // namespace korvex
