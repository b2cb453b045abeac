/*
 * Keeps records as rows in a vector and serves them through the data set interface. current_ is
 * the cursor into that vector, while fields work on buffer_: GetRecord copies a row into it and
 * InternalPost stores it back or inserts it as a new row, so an edit leaves the row alone until it
 * is posted. During filtering, FilterAccepts points field reads at the candidate row instead.
 * Record numbers start at 1 and count only accepted rows when filtered, whereas bookmarks hold row
 * ids that do not depend on position.
 */
#include "platform/dataset/memory_dataset.h"

#include <string>

namespace platform::dataset {

TMemoryDataSet::~TMemoryDataSet() {
  // Closing happens here because this class's overrides are out of reach once the base destructor
  // runs. An exception leaving a destructor would end the program.
  try {
    Close();
  } catch (...) {
  }
}

void TMemoryDataSet::AppendRecord(const std::vector<TFieldValue>& values) {
  Append();
  try {
    for (size_t i = 0; i < values.size() && i < static_cast<size_t>(FieldCount()); ++i) Field(static_cast<int>(i)).SetValue(values[i]);
    Post();
  } catch (...) {
    // Without this, a failed value or post would leave the half-filled record pending.
    Cancel();
    throw;
  }
}

void TMemoryDataSet::InternalOpen() {
  if (FieldDefs().empty()) throw EDatabaseError("No fields defined");
  // Rows kept from an earlier opening are fitted to the present definitions: added fields start
  // empty, surplus values are dropped.
  for (TRow& row : rows_) row.values.resize(FieldDefs().size());
  current_ = -1;
  onRecord_ = false;
}

void TMemoryDataSet::InternalClose() {
  buffer_.clear();
  oldBuffer_.clear();
  onRecord_ = false;
}

bool TMemoryDataSet::Accepted(int index) {
  if (!Filtered() || !OnFilterRecord) return true;
  return FilterAccepts(index);
}

bool TMemoryDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  if (!OnFilterRecord) return false;
  const int count = static_cast<int>(rows_.size());
  // A restart begins just outside the list, so the first step lands on the first or last row.
  // Otherwise the current row itself is skipped.
  int index = restart ? (goForward ? -1 : count) : current_;
  for (;;) {
    index += goForward ? 1 : -1;
    if (index < 0 || index >= count) return false;
    if (FilterAccepts(index)) {
      ScrollTo(index);
      return true;
    }
  }
}

// The dsFilter state makes ActiveValues return filterRow_, so the handler reads the candidate
// through the ordinary fields. State and pointer are reset even when it throws. The pointer leads
// into rows_, so the handler must not add or delete rows.
bool TMemoryDataSet::FilterAccepts(int index) {
  filterRow_ = &rows_[static_cast<size_t>(index)].values;
  const TDataSetState previous = SetTempState(dsFilter);
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    RestoreState(previous);
    filterRow_ = nullptr;
    throw;
  }
  RestoreState(previous);
  filterRow_ = nullptr;
  return accept;
}

TGetResult TMemoryDataSet::GetRecord(TGetMode mode, bool) {
  const int count = static_cast<int>(rows_.size());
  int index = current_;
  switch (mode) {
    case gmCurrent:
      if (index < 0 || index >= count || !Accepted(index)) return grError;
      break;
    case gmNext:
      do {
        ++index;
      } while (index < count && !Accepted(index));
      // The cursor moves only on success. If rows 0 and 3 of five are accepted, gmNext goes from 0
      // to 3; the next call returns grEOF and current_ stays 3.
      if (index >= count) return grEOF;
      break;
    case gmPrior:
      if (index > count) index = count;
      do {
        --index;
      } while (index >= 0 && !Accepted(index));
      if (index < 0) return grBOF;
      break;
  }
  current_ = index;
  buffer_ = rows_[static_cast<size_t>(index)].values;
  onRecord_ = true;
  return grOK;
}

void TMemoryDataSet::InternalInitRecord(bool append) {
  append_ = append;
  buffer_.assign(FieldDefs().size(), TFieldValue{});
  oldBuffer_ = buffer_;
}

void TMemoryDataSet::InternalEdit() {
  buffer_ = rows_.at(static_cast<size_t>(current_)).values;
  oldBuffer_ = buffer_;
}

void TMemoryDataSet::InternalPost() {
  if (State() == dsEdit) {
    rows_.at(static_cast<size_t>(current_)).values = buffer_;
    return;
  }
  const int count = static_cast<int>(rows_.size());
  // An insert goes in front of the current row: with three rows and current_ at 1, the new row
  // takes index 1 and the old one moves to 2. Ids are never reused, so a deleted record's bookmark
  // cannot match a later one.
  int at = append_ || !onRecord_ || current_ < 0 || current_ >= count ? count : current_;
  rows_.insert(rows_.begin() + at, TRow{nextId_++, buffer_});
  current_ = at;
  onRecord_ = true;
}

void TMemoryDataSet::InternalCancel() { oldBuffer_.clear(); }

void TMemoryDataSet::InternalDelete() {
  rows_.erase(rows_.begin() + current_);
  // buffer_ still holds the erased values, and current_ now names the row that followed.
  onRecord_ = false;
}

const std::vector<TFieldValue>* TMemoryDataSet::ActiveValues() const {
  switch (State()) {
    case dsFilter: return filterRow_;
    case dsOldValue: return &oldBuffer_;
    case dsEdit:
    case dsInsert: return &buffer_;
    case dsInactive: return nullptr;
    default: return onRecord_ ? &buffer_ : nullptr;
  }
}

bool TMemoryDataSet::GetFieldData(const TField& field, TFieldValue& value) const {
  const std::vector<TFieldValue>* values = ActiveValues();
  const int index = field.FieldNo() - 1;
  if (!values || index < 0 || index >= static_cast<int>(values->size())) return false;
  value = (*values)[static_cast<size_t>(index)];
  // A null is stored in value but reported as false, the same result as having no record.
  return !IsNullValue(value);
}

void TMemoryDataSet::SetFieldData(TField& field, const TFieldValue& value) {
  CheckFieldWrite(field, value);
  const int index = field.FieldNo() - 1;
  if (index < 0 || index >= static_cast<int>(buffer_.size())) return;
  buffer_[static_cast<size_t>(index)] = value;
  // Sent after the buffer is updated, so whoever reacts reads the new value.
  DataEvent(deFieldChange, &field);
}

int TMemoryDataSet::RecordCount() const {
  if (!Active()) return 0;
  if (!Filtered() || !OnFilterRecord) return static_cast<int>(rows_.size());
  int count = 0;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (const_cast<TMemoryDataSet*>(this)->Accepted(i)) ++count;
  }
  return count;
}

int TMemoryDataSet::GetRecords(int first, int count, std::vector<TRecordValues>& rows) {
  const int size = static_cast<int>(rows_.size());
  const bool filtering = Filtered() && OnFilterRecord;
  int index = first - 1;
  if (filtering) {
    // Finds the row whose filtered number is first. With rows 1, 3 and 4 accepted and first at 2,
    // index stops at 3.
    index = 0;
    for (int number = 0; index < size; ++index) {
      if (Accepted(index) && ++number == first) break;
    }
  }
  for (int number = first; index < size && static_cast<int>(rows.size()) < count; ++index) {
    if (filtering && !Accepted(index)) continue;
    rows.push_back(TRecordValues{number++, rows_[static_cast<size_t>(index)].values, {}, {}});
  }
  return static_cast<int>(rows.size());
}

int TMemoryDataSet::RecNo() const {
  if (!Active() || State() == dsInsert || !onRecord_) return -1;
  if (!Filtered() || !OnFilterRecord) return current_ + 1;
  int number = 0;
  for (int i = 0; i <= current_ && i < static_cast<int>(rows_.size()); ++i) {
    if (const_cast<TMemoryDataSet*>(this)->Accepted(i)) ++number;
  }
  return number;
}

void TMemoryDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  // Returning early avoids scroll events when nothing moves; a number beyond the last record also
  // leaves the position alone.
  if (recNo == RecNo()) return;
  int number = 0;
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (Accepted(i) && ++number == recNo) {
      ScrollTo(i);
      return;
    }
  }
}

TBookmark TMemoryDataSet::GetBookmark() const {
  if (!onRecord_ || current_ < 0 || current_ >= static_cast<int>(rows_.size())) return {};
  return std::to_string(rows_[static_cast<size_t>(current_)].id);
}

int TMemoryDataSet::IndexOf(long long id) const {
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i) {
    if (rows_[static_cast<size_t>(i)].id == id) return i;
  }
  return -1;
}

bool TMemoryDataSet::BookmarkValid(const TBookmark& bookmark) const {
  if (bookmark.empty()) return false;
  try {
    return IndexOf(std::stoll(bookmark)) >= 0;
  } catch (...) {
    return false;
  }
}

void TMemoryDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  if (!BookmarkValid(bookmark)) throw EDatabaseError("Record not found");
  ScrollTo(IndexOf(std::stoll(bookmark)));
}

void TMemoryDataSet::ScrollTo(int index) {
  // If this handler throws, current_ has not changed yet.
  if (BeforeScroll) BeforeScroll(*this);
  current_ = index;
  Resync();
  if (AfterScroll) AfterScroll(*this);
}

void TMemoryDataSet::SetFiltered(bool filtered) {
  if (filtered == Filtered()) return;
  if (Active()) CheckBrowseMode();
  TDataSet::SetFiltered(filtered);
  // The old row may be hidden under the new setting, so browsing restarts at the first record.
  if (Active()) First();
}

}  // namespace platform::dataset
