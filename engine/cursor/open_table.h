// TOpenTable: a cursor's open table as the cursor's parts and collaborators
// reach it: through the cursor's gate (pending_gate.h), so held answer rows
// are stored first, and KORVEX_OSENOENT through the cursor's field errors
// while the cursor is closed.
#pragma once

#include "engine/cursor/pending_gate.h"

namespace korvex {

class TDataTable;
class TFieldErrors;

class TOpenTable {
 public:
  TOpenTable(TPendingGateTable& table, const TFieldErrors& errors) : table_(table), errors_(errors) {}
  TOpenTable(const TOpenTable&) = delete;
  TOpenTable& operator=(const TOpenTable&) = delete;

  // The table, nullptr while closed.
  TDataTable* Get() const { return table_; }
  // The table; KORVEX_OSENOENT while closed.
  TDataTable& Open() const {
    TDataTable* table = table_;  // one pass through the gate
    if (table == nullptr) [[unlikely]]
      RaiseClosed();
    return *table;
  }

 private:
  // KORVEX_OSENOENT (the field errors never return).
  void RaiseClosed() const;

  TPendingGateTable& table_;
  const TFieldErrors& errors_;
};

}  // namespace korvex
