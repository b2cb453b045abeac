// The cursor's held answer: rows of a bulk append kept in memory until
// anything but a forward walk needs the table (see answer_bulk.h).
#include "engine/cursor/data_cursor.h"

#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/quietly.h"

namespace korvex {

// ---- The cursor's held answer --------------------------------------------------------------

// How many rows ahead a walk over scattered held rows fetches.
constexpr uint32_t kPendingAhead = 8;

const TDataTable* TCursorHeldAnswer::UnstoredTable() const { return HeldTable(); }

void TDataCursor::HoldPendingAnswer(std::unique_ptr<TPendingAnswer> rows) {
  if (rows == nullptr || rows->Count == 0) return;
  SetPendingAnswer(std::move(rows));
}

void TCursorHeldAnswer::SetPendingAnswer(std::unique_ptr<TPendingAnswer> rows) {
  pending_ = std::move(rows);
  SetGatesHeld(pending_ != nullptr);
}

void TCursorHeldAnswer::DropPendingAnswer() { SetPendingAnswer(nullptr); }

// A failure leaves nothing half-stored in sight: the table is emptied and
// the rows wait for the next operation, which tries again (or fails again).
void TCursorHeldAnswer::StorePendingAnswer() {
  TDataCursor& cursor = OwningCursor(*this);
  if (!pending_) return;
  std::unique_ptr<TPendingAnswer> rows = std::move(pending_);
  SetPendingAnswer(nullptr);
  try {
    TAnswerBulkAppend::StorePending(cursor, *rows);
  } catch (...) {
    // The answer goes back to its held rows, also when its user may not
    // write it.
    TCursorModes& modes = cursor.Modes();
    const bool readOnly = modes.ReadOnly;
    modes.ReadOnly = false;
    Quietly([&cursor] { cursor.EmptyTable(); });
    modes.ReadOnly = readOnly;
    SetPendingAnswer(std::move(rows));
    throw;
  }
}

int32_t TCursorHeldAnswer::PendingRecordCount() const { return static_cast<int32_t>(pending_->Count); }

void TCursorHeldAnswer::PendingToBegin() {
  pending_->Walk = TPendingAnswer::TWalk::Begin;
  pending_->Row = 0;
}

uint16_t TCursorHeldAnswer::PendingNextRecord(uint8_t* record) {
  TDataCursor& cursor = OwningCursor(*this);
  TPendingAnswer& rows = *pending_;
  switch (rows.Walk) {
    case TPendingAnswer::TWalk::AsWritten:
      StorePendingAnswer();
      return cursor.GetNextRecord(record);
    case TPendingAnswer::TWalk::Begin:
      rows.Walk = TPendingAnswer::TWalk::OnRow;
      rows.Row = 0;
      break;
    case TPendingAnswer::TWalk::OnRow:
      if (rows.Row + 1 < rows.Count) {
        ++rows.Row;
        break;
      }
      rows.Walk = TPendingAnswer::TWalk::End;
      [[fallthrough]];
    case TPendingAnswer::TWalk::End:
      if (record != nullptr) cursor.ClearRecord(record);
      return TDataCursor::kResultEndOfTable;
  }
  cursor.CountRecordReads(1);
  if (!rows.Order.empty() && rows.Row + kPendingAhead < rows.Count) {
    // Rows sorted away from their append order lie scattered: fetch ahead.
    const uint8_t* ahead = rows.Held(rows.Row + kPendingAhead);
    for (size_t at = 0; at < rows.HeldSize; at += 64) __builtin_prefetch(ahead + at);
  }
  if (record != nullptr) rows.CopyRecord(rows.Row, record);
  return TDataCursor::kResultOk;
}

}  // namespace korvex
