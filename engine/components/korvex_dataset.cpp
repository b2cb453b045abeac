/*
 * Runs a data set over one engine cursor. Opening creates the cursor, sizes the buffers from its
 * record size and applies index and filters; closing drops all of that. GetRecord reads into
 * scratch_ and on success swaps the row into active_, which keeps the record image together with
 * its bookmark and number. Field reads and writes go through GetActiveRecordBuffer, which picks
 * the row, a key buffer, the filter row or the old values by state. The cursor may stand elsewhere
 * than the shown row: cursorMoved_ records that, and SyncCursor returns by bookmark before the
 * next fetch, edit or delete.
 */
#include "engine/components/korvex_dataset.h"

#include <algorithm>
#include <exception>

#include "engine/components/field_values.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "platform/os/codepage.h"

namespace korvex::components {

namespace {

using namespace platform::dataset;

// With no engine component the switch counts as on, so counts follow the filters by default.
bool FilterRecordCountsOn() {
  const TKORVEXEngine* engine = ExistingEngineComponent();
  return !engine || engine->FilterRecordCounts;
}

}  // namespace

TKORVEXDataSet::TKORVEXDataSet() = default;

TKORVEXDataSet::~TKORVEXDataSet() {
  // Unlinks both sides first, so that a longer-lived update object keeps no pointer to this data
  // set.
  SetUpdateObject(nullptr);
  try {
    // An exception leaving a destructor would end the program, so a failed close is swallowed.
    Close();
  } catch (...) {
  }
}

// Takes effect at once only when turned on over an open cursor. Turning it off leaves the labels
// already set, because ApplyDisplayLabels then returns without touching a field.
void TKORVEXDataSet::SetAutoDisplayLabels(bool on) {
  if (on == autoDisplayLabels_) return;
  autoDisplayLabels_ = on;
  ApplyDisplayLabels();
}

// ---- Opening and closing

void TKORVEXDataSet::InternalOpen() {
  cursor_ = CreateCursor();
  if (!cursor_) throw EComponentError("Error creating table handle");
  // The buffers below are all sized from recordSize_, so it must come from the new cursor before
  // any of them is assigned.
  recordSize_ = cursor_->RecordSize();
  bookmarkSize_ = cursor_->BookmarkSize();
  canModify_ = !cursor_->ReadOnly();
  BuildFieldDefs();
  UpdateIndexInfo();
  active_ = TActiveRecord{};
  active_.Image.assign(static_cast<size_t>(recordSize_), 0);
  scratch_.assign(static_cast<size_t>(recordSize_), 0);
  oldValues_.assign(static_cast<size_t>(recordSize_), 0);
  // The cursor itself writes the cleared state; zero bytes alone are not taken to be a cleared
  // record.
  cursor_->ClearRecord(oldValues_.data());
  // Both sets get full-size cleared records here, so a key edit can write into any of them without
  // allocating.
  for (std::array<TKeyBuffer, 6>* buffers : {&keyBuffers_, &savedKeyBuffers_}) {
    for (TKeyBuffer& key : *buffers) {
      key = TKeyBuffer{};
      key.Record.assign(static_cast<size_t>(recordSize_), 0);
      cursor_->ClearRecord(key.Record.data());
    }
  }
  currentKey_ = nullptr;
  cursor_->SetRecordsPerRemoteRead(recordsPerRead_);
  exprFilter_ = callbackFilter_ = nullptr;
  findFiltering_ = false;
  // Index and filters settle which rows the cursor gives and in what order, so the move to the
  // start comes after both.
  ApplyIndex();
  if (Filtered()) ActivateFilters();
  cursor_->SetToBegin();
  cursorMoved_ = false;
}

void TKORVEXDataSet::InternalFieldsBound() {
  ApplyDisplayLabels();
  ApplyFieldOrigins();
}

// Leaves each buffer empty, so that GetActiveRecordBuffer and the bookmark methods find nothing
// left of the old cursor. The cursor itself goes last.
void TKORVEXDataSet::InternalClose() {
  // The cursor frees its filters.
  exprFilter_ = callbackFilter_ = nullptr;
  findFiltering_ = false;
  filterBuffer_ = nullptr;
  // Points into keyBuffers_, whose records are emptied next.
  currentKey_ = nullptr;
  for (TKeyBuffer& key : keyBuffers_) key = TKeyBuffer{};
  for (TKeyBuffer& key : savedKeyBuffers_) key = TKeyBuffer{};
  oldValues_.clear();
  scratch_.clear();
  active_ = TActiveRecord{};
  keyFields_.clear();
  canModify_ = false;
  FreeCursor();
}

void TKORVEXDataSet::FreeCursor() { cursor_.reset(); }

// Labels come from the column descriptions, converted from code page 1252 to UTF-8. A field keeps
// its label when it is calculated, has a number outside 1 to FieldCount, or its column has no
// description.
void TKORVEXDataSet::ApplyDisplayLabels() {
  if (!autoDisplayLabels_ || !cursor_) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Field(i);
    if (field.IsCalculated() || field.FieldNo() <= 0 || field.FieldNo() > cursor_->FieldCount()) continue;
    const std::string& description = cursor_->Field(field.FieldNo()).Definition.Description;
    if (!description.empty()) field.SetDisplayLabel(platform::os::Cp1252ToUtf8(description));
  }
}

void TKORVEXDataSet::ApplyFieldOrigins() {
  if (!cursor_) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& field = Field(i);
    if (field.FieldKind() != fkData || field.FieldNo() <= 0 || field.FieldNo() > cursor_->FieldCount()) continue;
    field.Origin = cursor_->Field(field.FieldNo()).QualifiedName;
  }
}

// A cursor owned by a statement gives no key fields. GetIsIndexField is then false for every
// field, and SetFieldData accepts key writes without tying them to an index position.
void TKORVEXDataSet::UpdateIndexInfo() {
  keyFields_.clear();
  if (cursor_ && !cursor_->StatementOwned()) keyFields_ = cursor_->IndexKeyFields();
}

// The sign test must stay ahead of the cast: a field number of -1 would become 65535 as uint16_t.
bool TKORVEXDataSet::GetIsIndexField(const TField& field) const {
  return field.FieldKind() == fkData && field.FieldNo() > 0 &&
         std::find(keyFields_.begin(), keyFields_.end(), static_cast<uint16_t>(field.FieldNo())) != keyFields_.end();
}

void TKORVEXDataSet::SetIndexField(int index, const TFieldValue& value) { GetIndexField(index)->SetValue(value); }

// Maps a zero-based place in the index to the field object of that column. With keyFields_ {3, 1},
// index 0 gives the data field numbered 3. It raises when the index is out of range, and also when
// the column has no field object in this data set.
TField* TKORVEXDataSet::GetIndexField(int index) const {
  if (index < 0 || index >= static_cast<int>(keyFields_.size())) throw EComponentError("Field index out of range");
  const int number = keyFields_[static_cast<size_t>(index)];
  for (int i = 0; i < FieldCount(); ++i) {
    if (Field(i).FieldKind() == fkData && Field(i).FieldNo() == number) return &Field(i);
  }
  // From here on the name serves only the message. The two record pseudo-columns have no cursor
  // column to ask, so they are named by hand, and an unknown number is shown as it is.
  std::string name;
  if (number == kRecordIdKeyField) name = "RecordID";
  else if (number == kRecordHashKeyField) name = "RecordHash";
  else if (cursor_ && number >= 1 && number <= cursor_->FieldCount()) name = cursor_->Field(number).Definition.Name;
  else name = std::to_string(number);
  throw EComponentError(FormatMessage("Cannot access index field '%s'", platform::os::Cp1252ToUtf8(name)));
}

// ---- Buffers

uint8_t* TKORVEXDataSet::GetActiveRecordBuffer() const {
  // The method is const for the readers' sake, yet SetFieldData writes through the same pointer,
  // hence the cast.
  auto* self = const_cast<TKORVEXDataSet*>(this);
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
    // An empty data set has no row to show, so readers get null and report no value.
    case dsCalcFields: return IsEmpty() || active_.Image.empty() ? nullptr : self->active_.Image.data();
    // IsEmpty is not asked here, since the first row inserted into an empty data set needs a
    // buffer too.
    case dsEdit:
    case dsInsert:
    case dsNewValue: return self->active_.Image.data();
    case dsSetKey: return currentKey_ ? currentKey_->Record.data() : nullptr;
    case dsFilter: return filterBuffer_;
    case dsOldValue: return oldValues_.empty() ? nullptr : self->oldValues_.data();
    default: return nullptr;
  }
}

// Never returns false: a state that takes no blob writes raises instead.
bool TKORVEXDataSet::CanWriteBlobs() const {
  if (State() != dsEdit && State() != dsInsert && State() != dsSetKey) throw EComponentError(NotEditingText());
  return true;
}

// ---- Fetching

void TKORVEXDataSet::SyncCursor() {
  if (!cursorMoved_ || !cursor_) return;
  // Without a fetched row and its bookmark, as during an insert, there is nowhere to return to:
  // the flag is still cleared and the cursor stays where it is.
  cursorMoved_ = false;
  if (active_.Flag == bfCurrent && !active_.Bookmark.empty()) cursor_->SetToBookmark(active_.Bookmark.data());
}

void TKORVEXDataSet::InternalFirst() {
  // Were the flag left set, the next GetRecord would go back to the old row through SyncCursor and
  // undo this move.
  cursorMoved_ = false;
  if (cursor_) cursor_->SetToBegin();
}

void TKORVEXDataSet::InternalLast() {
  cursorMoved_ = false;
  if (cursor_) cursor_->SetToEnd();
}

// Fetches one row relative to the shown one. The read goes to scratch_, so an end of file or an
// error leaves active_ as it was. Exceptions are turned into a code first, so that returned and
// thrown errors take the same path through the switch below.
TGetResult TKORVEXDataSet::GetRecord(TGetMode mode, bool doCheck) {
  if (!cursor_) return grError;
  SyncCursor();
  uint16_t code = 0;
  std::exception_ptr failure;
  try {
    switch (mode) {
      case gmCurrent: code = cursor_->GetCurRecord(scratch_.data(), false); break;
      case gmNext: code = cursor_->GetNextRecord(scratch_.data()); break;
      case gmPrior: code = cursor_->GetPriorRecord(scratch_.data()); break;
    }
  } catch (const EKORVEXEngineError& error) {
    code = error.ErrorCode();
    failure = std::current_exception();
  } catch (const platform::Exception&) {
    code = KORVEX_OSUNKNOWN;
    failure = std::current_exception();
  }
  switch (code) {
    case 0:
      ClearBlobModified();
      // Both buffers hold recordSize_ bytes, so swapping saves a copy; the previous image becomes
      // the next scratch space.
      active_.Image.swap(scratch_);
      active_.Flag = bfCurrent;
      active_.RecNo = cursor_->RecordNumber();
      // With a bookmark size of 0 this stays empty, and SyncCursor then cannot bring the cursor
      // back to the row.
      active_.Bookmark.assign(static_cast<size_t>(bookmarkSize_), 0);
      if (bookmarkSize_ > 0) cursor_->GetBookmark(active_.Bookmark.data());
      return grOK;
    case KORVEX_BOF:
    case KORVEX_EOF:
      // The framework keeps showing the record it had; the cursor goes back
      // to it before the next move.
      cursorMoved_ = true;
      return code == KORVEX_BOF ? grBOF : grEOF;
    default:
      cursorMoved_ = true;
      if (doCheck) {
        // The caught exception is preferred because it keeps its own type and details; a bare code
        // is raised through the cursor. Without doCheck the caller sees only grError.
        if (failure) std::rethrow_exception(failure);
        cursor_->RaiseError(code, {});
      }
      return grError;
  }
}

// Reads a block by record number without changing the shown row. Rows are appended and numbered
// from first: with first 5 and three records read they get 5, 6 and 7. The result is the size of
// rows, so entries already there count as well; -1 means no cursor.
int TKORVEXDataSet::GetRecords(int first, int count, std::vector<TRecordValues>& rows) {
  if (!cursor_) return -1;
  // The block read moves the cursor, so the next fetch or edit has to go back to the shown row.
  MarkCursorMoved();
  const size_t size = static_cast<size_t>(recordSize_);
  std::vector<uint8_t> records(static_cast<size_t>(count) * size);
  const int32_t read = cursor_->ReadRecordBlock(first, count, records.data());
  for (int32_t i = 0; i < read; ++i)
    rows.push_back(TRecordValues{first + i, RowValues(records.data() + static_cast<size_t>(i) * size), {}, {}});
  return static_cast<int>(rows.size());
}

// Like GetRecords, but placed by bookmark and offset, and each row carries its own bookmark. An
// empty bookmark reaches the cursor as null; one of the wrong size gives 0 rows, while a missing
// cursor, missing bookmark support or a failed read gives -1. The record number is unknown on this
// path and stays 0.
int TKORVEXDataSet::GetRecordsFrom(const TBookmark& bookmark, int offset, int count, std::vector<TRecordValues>& rows) {
  if (!cursor_ || bookmarkSize_ <= 0) return -1;
  if (!bookmark.empty() && bookmark.size() != static_cast<size_t>(bookmarkSize_)) return 0;
  MarkCursorMoved();
  const size_t size = static_cast<size_t>(recordSize_);
  const size_t markSize = static_cast<size_t>(bookmarkSize_);
  std::vector<uint8_t> records(static_cast<size_t>(count) * size);
  std::vector<uint8_t> marks(static_cast<size_t>(count) * markSize);
  const auto* from = bookmark.empty() ? nullptr : reinterpret_cast<const uint8_t*>(bookmark.data());
  const int32_t read = cursor_->ReadBookmarkBlock(offset, from, count, records.data(), marks.data());
  if (read < 0) return -1;
  for (int32_t i = 0; i < read; ++i) {
    // Bookmarks lie back to back: with a size of 12, row 2 owns bytes 24 to 35.
    const char* mark = reinterpret_cast<const char*>(marks.data()) + static_cast<size_t>(i) * markSize;
    rows.push_back(TRecordValues{0, RowValues(records.data() + static_cast<size_t>(i) * size), {}, TBookmark(mark, markSize)});
  }
  return static_cast<int>(rows.size());
}

// Gives the values by field number, with field n at place n - 1. When only fields 1 and 4 are
// bound, the result has four places: 0 and 3 are filled, 1 and 2 keep the default value. Fields
// not of kind fkData are left out.
std::vector<TFieldValue> TKORVEXDataSet::RowValues(const uint8_t* record) {
  int size = 0;
  for (int i = 0; i < FieldCount(); ++i) {
    if (Field(i).FieldKind() == fkData) size = std::max(size, Field(i).FieldNo());
  }
  std::vector<TFieldValue> values(static_cast<size_t>(size));
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& field = Field(i);
    if (field.FieldKind() != fkData || field.FieldNo() <= 0) continue;
    values[static_cast<size_t>(field.FieldNo() - 1)] = ReadField(field.FieldNo(), record);
  }
  return values;
}

// ---- Record numbers, counts and bookmarks

int TKORVEXDataSet::RecordCount() const {
  CheckActive();
  if (!cursor_) return 0;
  // With the switch off, a filtered cursor or live result answers with the total instead of
  // counting the rows that pass.
  if (!FilterRecordCountsOn() && (cursor_->Filtered() || cursor_->LiveResult())) {
    return static_cast<int>(cursor_->TotalRecordCount());
  }
  return cursor_->RecordCount();
}

// Ignores the FilterRecordCounts switch and, unlike RecordCount, gives 0 on a closed data set
// instead of raising.
int TKORVEXDataSet::GetFilteredRecordCount() const { return cursor_ ? cursor_->RecordCount() : 0; }

// Follows the same switch as RecordCount: when counts ignore filters any open cursor is sequenced,
// otherwise only one with neither a filter nor a live result.
bool TKORVEXDataSet::IsSequenced() const {
  if (!FilterRecordCountsOn()) return cursor_ != nullptr;
  return cursor_ && !cursor_->Filtered() && !cursor_->LiveResult();
}

int TKORVEXDataSet::RecNo() const {
  CheckActive();
  // The number stored by the last successful fetch; 0 while a new row is being inserted.
  return active_.RecNo;
}

void TKORVEXDataSet::SetRecNo(int recNo) {
  CheckBrowseMode();
  // Asking for the current number does nothing, so no scroll events fire.
  if (recNo == RecNo() || !cursor_) return;
  if (BeforeScroll) BeforeScroll(*this);
  cursor_->SetToRecNo(recNo);
  // The cursor now stands where it should. A flag left over from an earlier block read would make
  // the fetch in Resync return to the old row.
  cursorMoved_ = false;
  Resync();
  if (AfterScroll) AfterScroll(*this);
}

// Empty whenever no stored row is shown: closed, empty, inserting, or before a fetch has
// succeeded.
TBookmark TKORVEXDataSet::GetBookmark() const {
  if (!Active() || IsEmpty() || State() == dsInsert || active_.Flag != bfCurrent) return {};
  return TBookmark(active_.Bookmark.begin(), active_.Bookmark.end());
}

void TKORVEXDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  if (!cursor_ || bookmark.size() != static_cast<size_t>(bookmarkSize_)) throw EComponentError("Record not found");
  if (BeforeScroll) BeforeScroll(*this);
  cursor_->SetToBookmark(reinterpret_cast<const uint8_t*>(bookmark.data()));
  cursorMoved_ = false;
  Resync();
  if (AfterScroll) AfterScroll(*this);
}

bool TKORVEXDataSet::BookmarkValid(const TBookmark& bookmark) const {
  if (!cursor_ || bookmark.size() != static_cast<size_t>(bookmarkSize_)) return false;
  // The test itself moves the cursor, so it is marked first and the shown row is found again
  // before the next fetch.
  MarkCursorMoved();
  return cursor_->SetToBookmark(reinterpret_cast<const uint8_t*>(bookmark.data()));
}

// An empty bookmark sorts after any other, and two empty ones are equal. Without a cursor, or with
// sizes that do not fit it, the answer is 0, so 0 does not prove that both name the same row.
int TKORVEXDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  if (!cursor_ || a.size() != static_cast<size_t>(bookmarkSize_) || b.size() != a.size()) return 0;
  const int order = cursor_->CompareBookmarks(reinterpret_cast<const uint8_t*>(a.data()),
                                              reinterpret_cast<const uint8_t*>(b.data()));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Reads the row again through the cursor instead of copying active_.Image, so changes made only in
// the edit buffer are not in the result. False for a row still being inserted, which has no
// bookmark.
bool TKORVEXDataSet::GetCurrentRecord(std::vector<uint8_t>& record) {
  if (!cursor_ || IsEmpty() || active_.Flag != bfCurrent || active_.Bookmark.empty()) return false;
  cursor_->SetToBookmark(active_.Bookmark.data());
  cursorMoved_ = false;
  record.assign(static_cast<size_t>(recordSize_), 0);
  return cursor_->GetCurRecord(record.data(), false) == 0;
}

// Values of 0 or less are ignored. The size outlives the cursor: InternalOpen hands it to the next
// one.
void TKORVEXDataSet::SetBlockReadSize(int32_t count) {
  if (count <= 0 || count == recordsPerRead_) return;
  recordsPerRead_ = count;
  if (cursor_) cursor_->SetRecordsPerRemoteRead(count);
}

// ---- Field values

TFieldValue TKORVEXDataSet::ReadField(int fieldNo, const uint8_t* record) const {
  const TFieldDefinition& def = cursor_->Field(fieldNo).Definition;
  uint8_t small[8] = {};
  // At least 8 bytes, even for a column with a smaller physical size.
  std::vector<uint8_t> native(std::max<size_t>(def.PhysicalSize, 8));
  bool isNull = true;
  // For a blob this call serves only to learn whether it is null; the contents are read whole
  // below.
  cursor_->GetFieldData(fieldNo, record, isNull, def.DataType == dtBlob ? small : native.data());
  if (isNull) return {};
  if (def.DataType != dtBlob) return EngineToFieldValue(def, native.data());
  const TBytes bytes = ReadWholeBlob(*cursor_, fieldNo, const_cast<uint8_t*>(record));
  // Memo text is converted to UTF-8; other blobs are returned as raw bytes.
  if (def.SubType == stMemo) return platform::os::Cp1252ToUtf8(std::string(bytes.begin(), bytes.end()));
  return bytes;
}

// False has two meanings: no buffer or column, where value is left alone, or a null field, where
// value has been set to null.
bool TKORVEXDataSet::GetFieldData(const TField& field, TFieldValue& value) const {
  const uint8_t* buffer = GetActiveRecordBuffer();
  if (!buffer || !cursor_ || field.FieldNo() <= 0 || field.FieldNo() > cursor_->FieldCount()) return false;
  value = ReadField(field.FieldNo(), buffer);
  return !IsNullValue(value);
}

TBytes TKORVEXDataSet::GetBlobFieldData(int fieldNo) {
  uint8_t* buffer = GetActiveRecordBuffer();
  if (!buffer || !cursor_) return {};
  return ReadWholeBlob(*cursor_, fieldNo, buffer);
}

void TKORVEXDataSet::CloseBlob(const TField& field) {
  uint8_t* buffer = GetActiveRecordBuffer();
  if (buffer && cursor_ && field.FieldNo() > 0) cursor_->FreeBlob(field.FieldNo(), buffer);
}

// Checks state and field, converts the value into the active buffer and announces the change. The
// checks come before the write, so a refused value leaves the buffer unchanged.
void TKORVEXDataSet::SetFieldData(TField& field, const TFieldValue& value) {
  const TDataSetState state = State();
  if (state == dsOldValue) {
    throw EComponentError(FormatMessage("Field '%s' cannot be modified", field.DisplayName()));
  }
  const bool writable = state == dsEdit || state == dsInsert || state == dsSetKey || state == dsCalcFields ||
                        state == dsFilter || state == dsNewValue || state == dsInternalCalc;
  if (!writable) throw EComponentError(NotEditingText());
  // The position of a key field in the active index (set-key writes).
  int keyPosition = -1;
  // Only fields of the active index can go into a key, unless no key fields are known, when any
  // field passes and keyPosition stays -1. With keyFields_ {3, 5}, writing field 5 gives position
  // 1 and raises the key's FieldCount to at least 2, even if field 3 was not assigned.
  if (state == dsSetKey) {
    const auto key = std::find(keyFields_.begin(), keyFields_.end(), static_cast<uint16_t>(field.FieldNo()));
    const bool keyField = field.FieldNo() >= 0 && (keyFields_.empty() || key != keyFields_.end());
    if (!keyField) throw EComponentError(FormatMessage("Field '%s' is not in the current index", field.DisplayName()));
    if (key != keyFields_.end()) keyPosition = static_cast<int>(key - keyFields_.begin());
  }
  uint8_t* buffer = GetActiveRecordBuffer();
  if (!buffer || !cursor_ || field.FieldNo() <= 0 || field.FieldNo() > cursor_->FieldCount()) return;
  // Fields without a cursor column have already returned above, so this refuses writes to the
  // cursor's own columns during calculation.
  if (state == dsCalcFields) throw EComponentError(NotEditingText());
  // A column a live result computes from others takes no value of its own.
  const bool computed = field.FieldKind() == fkData && cursor_->Field(field.FieldNo()).Definition.Calculated;
  // Key and filter buffers hold search values, not the row, so read-only and computed columns may
  // be set there.
  if ((field.ReadOnly() || computed) && state != dsSetKey && state != dsFilter) {
    throw EComponentError(FormatMessage("Field '%s' cannot be modified", field.DisplayName()));
  }
  if (state != dsFilter) field.Validate(value);
  if (field.FieldKind() != fkInternalCalc) {
    const TFieldDefinition& def = cursor_->Field(field.FieldNo()).Definition;
    if (def.DataType == dtBlob) {
      // Through a stream, which announces the change itself.
      WriteBlobValue(dynamic_cast<TBlobField&>(field), def, value);
      return;
    } else {
      std::vector<uint8_t> native;
      const bool present = FieldValueToEngine(def, value, native);
      cursor_->SetFieldData(field.FieldNo(), buffer, present ? native.data() : nullptr);
    }
  }
  // A key buffer counts the key fields assigned from the first one.
  if (keyPosition >= 0 && currentKey_) currentKey_->FieldCount = std::max(currentKey_->FieldCount, keyPosition + 1);
  // These states and quiet key writes change no row that is on show, so no field change is
  // announced.
  if (state == dsCalcFields || state == dsFilter || state == dsNewValue || quietKeyWrites_) return;
  DataEvent(deFieldChange, &field);
  // Which computed columns depend on this field is not worked out here; each of them is announced
  // as changed.
  if (field.FieldKind() != fkData || !cursor_->HasComputed()) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TField& other = Field(i);
    if (&other == &field || other.FieldKind() != fkData || other.FieldNo() <= 0) continue;
    if (cursor_->Field(other.FieldNo()).Definition.Calculated) DataEvent(deFieldChange, &other);
  }
}

// ---- Editing

void TKORVEXDataSet::InternalInitRecord(bool) {
  // Must run before the flag becomes bfInserted, since SyncCursor goes back only to a row marked
  // bfCurrent.
  SyncCursor();
  bool copied = false;
  // The new row starts as a clone of the shown one. If cloning fails, it starts as an ordinary
  // initialised record instead of raising.
  if (CopyOnAppend && !IsEmpty() && active_.Flag == bfCurrent && !active_.Bookmark.empty()) {
    cursor_->SetToBookmark(active_.Bookmark.data());
    copied = cursor_->CloneCurRecord(scratch_.data()) == 0;
    if (copied) active_.Image = scratch_;
  }
  if (copied) {
    // The old values match the copy, so the cloned contents are the starting point and not a
    // change.
    oldValues_ = active_.Image;
  } else {
    cursor_->InitRecord(active_.Image.data());
    cursor_->ClearRecord(oldValues_.data());
  }
  // Number 0, the inserted flag and an empty bookmark together mark a row with no place in the
  // table, which is what SyncCursor, GetBookmark and GetCurrentRecord test for.
  active_.RecNo = 0;
  active_.Flag = bfInserted;
  active_.Bookmark.clear();
  ClearBlobModified();
}

// Reads the row again before editing, so the edit and its old values start from what the cursor
// gives now, not from the image fetched earlier. A failed read raises before active_ is touched.
void TKORVEXDataSet::InternalEdit() {
  SyncCursor();
  scratch_ = active_.Image;
  const uint16_t code = cursor_->GetCurRecord(scratch_.data(), true);
  if (code != 0) cursor_->RaiseError(code, {});
  active_.Image = scratch_;
  oldValues_ = active_.Image;
  ClearBlobModified();
}

void TKORVEXDataSet::InternalPost() {
  if (State() == dsEdit) {
    // Rows read for a view meanwhile moved the cursor off the edited record.
    if (cursorMoved_) {
      cursorMoved_ = false;
      if (!active_.Bookmark.empty()) cursor_->SetToBookmark(active_.Bookmark.data());
    }
    cursor_->ModifyRecord(active_.Image.data());
  } else {
    // A refused insert leaves the edited values as they were.
    scratch_ = active_.Image;
    cursor_->AppendRecord(scratch_.data());
  }
  // The next fetch goes on from where the write left the cursor instead of returning by the
  // earlier bookmark.
  cursorMoved_ = false;
  ClearBlobModified();
}

void TKORVEXDataSet::InternalCancel() {
  if (!cursor_) return;
  // Only an edit was begun on the cursor by InternalEdit; an insert lives in the image alone until
  // it is posted.
  if (State() == dsEdit) cursor_->CancelRecord();
  cursor_->FreeUnmodifiedBlobs(active_.Image.data());
  ClearBlobModified();
}

void TKORVEXDataSet::InternalDelete() {
  // The pending edit is ended while the cursor is still on its record, before SyncCursor may move
  // it.
  if (State() == dsEdit) cursor_->CancelRecord();
  SyncCursor();
  cursor_->DeleteRecord(active_.Image.data());
  cursorMoved_ = false;
}

void TKORVEXDataSet::InternalRefresh() {
  if (cursor_) cursor_->Refresh();
}

// A key edit has no row to store, so the inherited Post is bypassed. UpdateRecord runs while the
// state is still dsSetKey, because EndKeyEdit returns to browsing, where SetFieldData refuses
// writes.
void TKORVEXDataSet::Post() {
  if (State() == dsSetKey) {
    UpdateRecord();
    EndKeyEdit(true);
    return;
  }
  TDataSet::Post();
}

void TKORVEXDataSet::Cancel() {
  if (State() == dsSetKey) {
    EndKeyEdit(false);
    return;
  }
  TDataSet::Cancel();
}

// Starts editing one of the key buffers. Its present contents are copied to kiSave before any
// clearing, so Cancel restores the key as it was even when clear is set. Without clear the earlier
// values stay and can be added to.
void TKORVEXDataSet::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  currentKey_ = &keyBuffers_.at(index);
  if (index != kiSave) keyBuffers_[kiSave] = *currentKey_;
  if (clear) {
    cursor_->ClearRecord(currentKey_->Record.data());
    currentKey_->Modified = false;
    currentKey_->FieldCount = 0;
  }
  SetState(dsSetKey);
  DataEvent(deDataSetChange);
}

void TKORVEXDataSet::EndKeyEdit(bool commit) {
  if (currentKey_) {
    // On commit the buffer keeps its new values and records whether any were changed; otherwise
    // the copy made by SetKeyBuffer comes back. The kiSave buffer has no copy of its own, so
    // cancelling leaves it as edited.
    if (commit) currentKey_->Modified = Modified();
    else if (currentKey_ != &keyBuffers_[kiSave]) *currentKey_ = keyBuffers_[kiSave];
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
}

void TKORVEXDataSet::FlushBuffers() {
  CheckActive();
  if (!cursor_) return;
  // The engine's own buffers are flushed only with exclusive use and outside a transaction; the
  // operating system's are flushed in either case.
  if (cursor_->Exclusive() && !cursor_->InTransaction()) cursor_->FlushBuffers(true);
  cursor_->FlushOSBuffers();
}

// Clears the link from this side; the data set's destructor does the same from the other, so
// either may be destroyed first.
TKORVEXUpdateObject::~TKORVEXUpdateObject() {
  if (dataSet_) dataSet_->SetUpdateObject(nullptr);
}

// Keeps the link one to one. If an object serving data set A is given to B, A loses its pointer,
// B's former object loses its own, and only then are B and the object joined.
void TKORVEXDataSet::SetUpdateObject(TKORVEXUpdateObject* object) {
  if (object == updateObject_) return;
  if (updateObject_ && updateObject_->dataSet_ == this) updateObject_->dataSet_ = nullptr;
  updateObject_ = nullptr;
  if (!object) return;
  if (object->dataSet_ && object->dataSet_ != this) object->dataSet_->updateObject_ = nullptr;
  object->dataSet_ = this;
  updateObject_ = object;
}

// Connects the cursor's callbacks to the handlers that belong to the operation. The relays refer
// to this data set and its handler members instead of copying them, so the data set must outlive
// their use by the cursor. A handler that is not set passes null in place of a relay.
void TKORVEXDataSet::InstallOperationRelays(TCursorCallbacks& cursor, TTableOperation operation) {
  // Each relay turns the cursor's text into the handler's and always lets
  // the cursor go on.
  auto stepped = [&](const TSteppedProgressEvent& event) {
    cursor.SetSteppedProgressEvent(event ? korvex::TSteppedProgressEvent(
                                               [this, &event](const std::string& step, int percent) {
                                                 event(*this, step, static_cast<uint16_t>(percent));
                                               })
                                         : nullptr);
  };
  auto log = [&](const TLogEvent& event) {
    cursor.SetLogEvent(event ? korvex::TLogEvent([this, &event](const std::string& line) { event(*this, line); })
                             : nullptr);
  };
  auto progress = [&](const TProgressEvent& event) {
    cursor.SetProgressEvent(event ? korvex::TProgressEvent([this, &event](int percent) {
                                      event(*this, static_cast<uint16_t>(percent));
                                    })
                                  : nullptr);
  };
  switch (operation) {
    case toVerify: stepped(OnVerifyProgress), log(OnVerifyLog); break;
    case toRepair: stepped(OnRepairProgress), log(OnRepairLog); break;
    case toUpgrade: stepped(OnUpgradeProgress), log(OnUpgradeLog); break;
    case toIndex: progress(OnIndexProgress); break;
    case toCopy: progress(OnCopyProgress); break;
    case toOptimize: progress(OnOptimizeProgress); break;
    case toAlter: progress(OnAlterProgress); break;
    case toImport: progress(OnImportProgress); break;
    case toExport: progress(OnExportProgress); break;
    case toLoadFromStream: progress(OnLoadFromStreamProgress); break;
    case toSaveToStream: progress(OnSaveToStreamProgress); break;
  }
  // Reset for each operation, so a refusal from an earlier one does not carry over.
  dataLossRefused_ = false;
  if (operation == toIndex || operation == toAlter) {
    // A loss goes ahead only when the handler says so.
    cursor.SetDataLostEvent(OnDataLost ? korvex::TDataLostEvent([this](korvex::TDataLossCause cause,
                                                                        const std::string& context,
                                                                        bool& continueFlag, bool& stopAsking) {
      // Set before the call, so a handler that leaves the flag alone refuses the loss, and
      // dataLossRefused_ records it.
      continueFlag = false;
      if (OnDataLost) OnDataLost(*this, cause, context, continueFlag, stopAsking);
      if (!continueFlag) dataLossRefused_ = true;
    })
                                       : nullptr);
  }
}

void TKORVEXDataSet::PSReset() {
  if (cursor_) cursor_->Refresh();
}

bool TKORVEXDataSet::PSUpdateRecord(TUpdateKind kind, TDataSet& delta) {
  if (!OnUpdateRecord) return false;
  // Starts as a failure: a handler must set uaApplied itself for the update to count as done.
  TUpdateAction action = uaFail;
  OnUpdateRecord(delta, kind, action);
  return action == uaApplied;
}

}  // namespace korvex::components
