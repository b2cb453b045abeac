// The gates through which a cursor's own code reaches its collaborators
// and its table while an answer's rows are held in memory.
#pragma once

#include <utility>
#include <vector>

namespace korvex {

class TDataTable;
class TPendingGateTable;

// Stores the held rows of an answer (nothing when none are held). The
// gates made on it enlist when made, and follow SetGatesHeld.
class TPendingStore {
 public:
  TPendingStore() = default;
  TPendingStore(const TPendingStore&) = delete;
  TPendingStore& operator=(const TPendingStore&) = delete;
  virtual ~TPendingStore() = default;
  virtual void StorePendingAnswer() = 0;

 protected:
  // Every enlisted gate's copy of "rows are held".
  void SetGatesHeld(bool held);
  // The table gate's table without storing held rows (nullptr when none).
  TDataTable* HeldTable() const;

 private:
  template <class T>
  friend class TPendingGate;
  friend class TPendingGateTable;
  std::vector<bool*> gates_;
  TPendingGateTable* table_ = nullptr;
};

// A collaborator of the cursor, or its table, as the cursor's own code
// reaches it: an answer whose rows are still held in memory (see
// TDataCursor::HasPendingAnswer) is stored first, so that nothing reads or
// changes the table, the position or the locks without those rows. Each
// gate carries its own copy of "rows are held" (set and cleared with the
// rows, TPendingStore::SetGatesHeld), so a cursor holding nothing pays a
// test of a byte beside the collaborator.
template <class T>
class TPendingGate {
 public:
  template <class... Args>
  explicit TPendingGate(TPendingStore& cursor, Args&&... args) : cursor_(cursor), value_(std::forward<Args>(args)...) {
    cursor.gates_.push_back(&held_);
  }
  TPendingGate(const TPendingGate&) = delete;
  TPendingGate& operator=(const TPendingGate&) = delete;
  T* operator->() {
    if (held_) [[unlikely]]
      Store();
    return &value_;
  }
  const T* operator->() const {
    if (held_) [[unlikely]]
      Store();
    return &value_;
  }
  T& operator*() {
    if (held_) [[unlikely]]
      Store();
    return value_;
  }
  const T& operator*() const {
    if (held_) [[unlikely]]
      Store();
    return value_;
  }

 private:
  void Store() const;
  TPendingStore& cursor_;
  bool held_ = false;
  T value_;
};

// The cursor's open table behind the same gate (nullptr while closed);
// Held() is the pointer itself, for the locks' reference to it. open_ is
// the table while no rows are held, else nullptr: one test of the pointer
// read anyway (a closed table takes the slow way too).
class TPendingGateTable {
 public:
  explicit TPendingGateTable(TPendingStore& cursor) : cursor_(cursor) { cursor.table_ = this; }
  TPendingGateTable(const TPendingGateTable&) = delete;
  TPendingGateTable& operator=(TDataTable* table) {
    table_ = table;
    open_ = held_ ? nullptr : table;
    return *this;
  }
  operator TDataTable*() const { return Get(); }
  TDataTable* operator->() const { return Get(); }
  TDataTable& operator*() const { return *Get(); }
  TDataTable* const& Held() const { return table_; }

 private:
  friend class TPendingStore;
  TDataTable* Get() const {
    TDataTable* table = open_;
    if (table == nullptr) [[unlikely]]
      return Stored();
    return table;
  }
  void SetHeld(bool held) {
    held_ = held;
    open_ = held ? nullptr : table_;
  }
  // Stores held rows (if any); the table, nullptr while closed.
  TDataTable* Stored() const;
  TPendingStore& cursor_;
  TDataTable* open_ = nullptr;
  TDataTable* table_ = nullptr;
  bool held_ = false;
};

template <class T>
inline void TPendingGate<T>::Store() const {
  cursor_.StorePendingAnswer();
}

inline void TPendingStore::SetGatesHeld(bool held) {
  for (bool* gate : gates_) *gate = held;
  if (table_ != nullptr) table_->SetHeld(held);
}

inline TDataTable* TPendingStore::HeldTable() const { return table_ != nullptr ? table_->Held() : nullptr; }

inline TDataTable* TPendingGateTable::Stored() const {
  cursor_.StorePendingAnswer();
  return table_;
}

}  // namespace korvex
