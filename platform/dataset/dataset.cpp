/*
 * Implements the common behaviour of a data set: its fields, states, movement, editing and
 * calculated values, resting on GetRecord and the Internal operations for storage. Movement goes
 * through Fetch, which also calculates the record; lasting state changes go mostly through
 * SetState, which announces them to the sources by DataEvent. Searches read blocks of rows and
 * show each one to the fields through a TRowView, so the current record stays put while they scan.
 * Operations that leave the current record call CheckBrowseMode first, which posts or cancels a
 * pending edit.
 */
#include "platform/dataset/dataset.h"

#include <algorithm>

#include "platform/dataset/data_source.h"

namespace platform::dataset {

namespace {

// Ignores case for A to Z only: "Codigo" equals "CODIGO", but accented letters must match byte for
// byte.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A value as a number for key comparisons; false for texts, bytes and null.
bool NumberOf(const TFieldValue& value, double& number) {
  // The numeric kinds meet as double, so an integer key 5 matches a float 5.0 and true matches 1.
  if (const auto* b = std::get_if<bool>(&value)) number = *b ? 1 : 0;
  else if (const auto* i = std::get_if<int64_t>(&value)) number = static_cast<double>(*i);
  else if (const auto* d = std::get_if<double>(&value)) number = *d;
  else return false;
  return true;
}

// Rows read at a time by Locate and Lookup; a shorter block tells them that the end has been
// reached.
constexpr int kScanBlock = 256;

TExceptionHandler& ApplicationExceptionHandler() {
  static TExceptionHandler handler;
  return handler;
}

}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) { ApplicationExceptionHandler() = std::move(handler); }

void HandleApplicationException(const std::exception& error) {
  if (ApplicationExceptionHandler()) ApplicationExceptionHandler()(error);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

TDataSet::TDataSet() = default;

TDataSet::TRowView::TRowView(TDataSet& dataSet, const TRecordValues& row)
    : dataSet_(dataSet), previous_(dataSet.viewRow_) {
  // Views nest: each one remembers the row before it and its destructor puts that back, so they
  // must end in reverse order. Only the address is kept, so the row must outlive the view.
  dataSet_.viewRow_ = &row;
}

TDataSet::TRowView::~TRowView() { dataSet_.viewRow_ = previous_; }

TDataSet::~TDataSet() {
  // Descendants close in their own destructors; sources only let go here.
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->SetDataSet(nullptr);
}

// The field stays owned by the data set; a pointer to an automatically created field dies when the
// data set closes.
TField* TDataSet::FindField(const std::string& name) const {
  for (const auto& field : fields_) {
    if (SameName(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const {
  TField* field = FindField(name);
  if (!field) throw EDatabaseError(FormatMessage("Field '%s' not found", name));
  return *field;
}

std::unique_ptr<TField> TDataSet::CreateField(const TFieldDef& def) {
  switch (def.DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return std::make_unique<TStringField>(*this, def.Name, def.DataType, def.Size);
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return std::make_unique<TIntegerField>(*this, def.Name, def.DataType);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return std::make_unique<TFloatField>(*this, def.Name, def.DataType);
    case ftBoolean: return std::make_unique<TBooleanField>(*this, def.Name);
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return std::make_unique<TDateTimeField>(*this, def.Name, def.DataType);
    case ftBytes:
    case ftVarBytes: return std::make_unique<TBytesField>(*this, def.Name, def.DataType, def.Size);
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob: return std::make_unique<TBlobField>(*this, def.Name, def.DataType);
    default: throw EDatabaseError(FormatMessage("Field '%s' is of an unknown type", def.Name));
  }
}

TField& TDataSet::AddFieldOfType(const std::string& name, TFieldType dataType, int size) {
  // Fields added while closed make the next open bind them to columns by name instead of creating
  // one field per column.
  CheckInactive();
  TFieldDef def;
  def.Name = name;
  def.DataType = dataType;
  def.Size = size;
  fields_.push_back(CreateField(def));
  return *fields_.back();
}

void TDataSet::RemoveFields() {
  CheckInactive();
  fields_.clear();
  defaultFields_ = false;
}

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (state_ != dsInactive) throw EDatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CheckCanModify() const {
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
}

void TDataSet::CheckFieldWrite(TField& field, const TFieldValue& value) const {
  const bool writable = state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey || state_ == dsCalcFields ||
                        state_ == dsFilter || state_ == dsNewValue || state_ == dsInternalCalc;
  if (!writable) throw EDatabaseError(NotEditingText());
  // During calculation a handler may not write stored fields, only those of other kinds.
  if (field.FieldKind() == fkData && state_ == dsCalcFields) throw EDatabaseError(NotEditingText());
  if (field.ReadOnly() && state_ != dsSetKey && state_ != dsFilter && state_ != dsCalcFields) {
    throw EDatabaseError(FormatMessage("Field '%s' cannot be modified", field.DisplayName()));
  }
  // Search keys and filter values skip validation, and the read-only test above, because they do
  // not change a record.
  if (state_ != dsSetKey && state_ != dsFilter) field.Validate(value);
}

TFieldValue TDataSet::CalcValue(const TField& field) const {
  const int index = field.CalcIndex();
  // While CalculateInto runs, calcTarget_ is the row being calculated, so a handler reads back
  // what it has just set; otherwise the current record's values are used.
  const std::vector<TFieldValue>& area = calcTarget_ ? *calcTarget_ : calcValues_;
  if (index < 0 || index >= static_cast<int>(area.size())) return {};
  if (!calcTarget_ && !hasRecord_ && state_ != dsInsert) return {};
  return area[static_cast<size_t>(index)];
}

void TDataSet::SetCalcValue(TField& field, const TFieldValue& value) {
  const bool writable =
      state_ == dsCalcFields || state_ == dsInternalCalc || state_ == dsEdit || state_ == dsInsert;
  if (!writable) throw EDatabaseError(NotEditingText());
  std::vector<TFieldValue>& area = calcTarget_ ? *calcTarget_ : calcValues_;
  const int index = field.CalcIndex();
  // A field without a place in the area, such as one not numbered by an open, is ignored without
  // an error.
  if (index < 0 || index >= static_cast<int>(area.size())) return;
  if (state_ == dsEdit || state_ == dsInsert) field.Validate(value);
  area[static_cast<size_t>(index)] = value;
  // In edit or insert this is a change to the record being edited, so it is validated and
  // announced; during calculation neither happens, which keeps handlers from setting off change
  // events for each row.
  if (state_ == dsEdit || state_ == dsInsert) DataEvent(deFieldChange, &field);
}

TFieldValue TDataSet::OldFieldValue(const TField& field) const {
  if ((state_ != dsEdit && state_ != dsInsert) || field.IsCalculated()) return field.Value();
  TDataSet& self = const_cast<TDataSet&>(*this);
  // The temporary state makes GetFieldData answer with the value before the edit. Nothing is
  // announced, so controls do not notice, and both paths out must restore the state.
  const TDataSetState previous = self.SetTempState(dsOldValue);
  TFieldValue value;
  try {
    if (!GetFieldData(field, value)) value = {};
  } catch (...) {
    self.RestoreState(previous);
    throw;
  }
  self.RestoreState(previous);
  return value;
}

// A failure leaves hasRecord_ as it was and the caller decides: MoveBy keeps its record on
// reaching an end, while First and Last clear the flag.
TGetResult TDataSet::Fetch(TGetMode mode, bool doCheck) {
  const TGetResult result = GetRecord(mode, doCheck);
  if (result == grOK) {
    hasRecord_ = true;
    CalculateFields();
  }
  return result;
}

void TDataSet::CalculateFields() {
  if (calcFieldCount_ > 0) CalculateInto(calcValues_);
}

void TDataSet::CalculateInto(std::vector<TFieldValue>& area) {
  area.assign(static_cast<size_t>(calcFieldCount_), TFieldValue{});
  // Saved and restored because calculations can nest when a handler reads other rows of the same
  // data set.
  std::vector<TFieldValue>* const previousTarget = calcTarget_;
  calcTarget_ = &area;
  const TDataSetState previous = SetTempState(dsCalcFields);
  try {
    for (const auto& field : fields_) {
      if (field->FieldKind() != fkLookup || !field->LookupDataSet || !field->LookupDataSet->Active()) continue;
      std::vector<TFieldValue> keys;
      bool nullKey = false;
      for (TField* key : FieldList(field->KeyFields)) {
        keys.push_back(key->Value());
        nullKey = nullKey || IsNullValue(keys.back());
      }
      // A null key, like a key with no matching row, leaves the lookup field null. The lookups run
      // before OnCalcFields, so its handler can use their results.
      if (nullKey || keys.empty()) continue;
      const std::vector<TFieldValue> found =
          field->LookupDataSet->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
      if (!found.empty()) area[static_cast<size_t>(field->CalcIndex())] = found.front();
    }
    if (OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    RestoreState(previous);
    calcTarget_ = previousTarget;
    throw;
  }
  RestoreState(previous);
  calcTarget_ = previousTarget;
}

int TDataSet::ReadRecords(int first, int count, std::vector<TRecordValues>& rows) {
  rows.clear();
  // Records count from 1. A closed data set or an empty request gives 0 rows, while -1 comes from
  // GetRecords and makes Locate and Lookup throw.
  if (state_ == dsInactive || count <= 0 || first < 1) return 0;
  return CalculatedRows(GetRecords(first, count, rows), rows);
}

int TDataSet::ReadRecordsFrom(const TBookmark& bookmark, int offset, int count, std::vector<TRecordValues>& rows) {
  rows.clear();
  if (state_ == dsInactive || count <= 0) return 0;
  return CalculatedRows(GetRecordsFrom(bookmark, offset, count, rows), rows);
}

int TDataSet::CalculatedRows(int read, std::vector<TRecordValues>& rows) {
  if (read < 0) return -1;
  for (TRecordValues& row : rows) CalculateRow(row);
  return static_cast<int>(rows.size());
}

void TDataSet::CalculateRow(TRecordValues& row) {
  if (calcFieldCount_ == 0) return;
  // Without the view, lookup keys and the handler would read the current record instead of this
  // row.
  TRowView view(*this, row);
  CalculateInto(row.Calc);
}

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> list;
  size_t start = 0;
  // Reads "Id; Nombre;" as "Id" and "Nombre": outer spaces go and empty pieces are dropped. The
  // last piece sets end to the text's size, so start passes it and the loop ends.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) list.push_back(name);
    start = end + 1;
  }
  return list;
}

std::vector<TField*> TDataSet::FieldList(const std::string& names) const {
  std::vector<TField*> list;
  // An unknown name throws, so callers get either the complete list or an error.
  for (const std::string& name : SplitFieldNames(names)) list.push_back(&FieldByName(name));
  return list;
}

bool TDataSet::MatchesKey(const std::vector<TField*>& keys, const std::vector<TFieldValue>& values,
                          TLocateOptions options) const {
  for (size_t i = 0; i < keys.size(); ++i) {
    // A key value that was not supplied counts as null, and null matches only null.
    const TFieldValue key = i < values.size() ? values[i] : TFieldValue{};
    const TFieldValue value = keys[i]->Value();
    if (IsNullValue(key) || IsNullValue(value)) {
      if (IsNullValue(key) != IsNullValue(value)) return false;
      continue;
    }
    double a = 0;
    double b = 0;
    if (const auto* text = std::get_if<std::string>(&key)) {
      std::string wanted = *text;
      // A text key is compared with the field's text, whatever the field's type. With loPartialKey
      // the key "Mar" matches "Marta", since only its first three bytes are compared; other kinds
      // of key ignore the options.
      std::string have = keys[i]->AsString();
      if (options & loCaseInsensitive) {
        wanted = LowerAscii(wanted);
        have = LowerAscii(have);
      }
      if (options & loPartialKey ? have.compare(0, wanted.size(), wanted) != 0 : have != wanted) return false;
    } else if (NumberOf(key, a)) {
      if (!NumberOf(value, b) || a != b) return false;
    } else if (key != value) {
      return false;
    }
  }
  return true;
}

bool TDataSet::Locate(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
                      TLocateOptions options) {
  CheckBrowseMode();
  const std::vector<TField*> keys = FieldList(keyFields);
  std::vector<TRecordValues> rows;
  // Scans from the first record, not from the current one: rows 1 to 256, then 257 to 512 and so
  // on. When nothing matches, the scan itself has not moved the cursor.
  for (int first = 1;; first += kScanBlock) {
    const int read = ReadRecords(first, kScanBlock, rows);
    if (read < 0) throw EDatabaseError("Capability not supported");
    for (const TRecordValues& row : rows) {
      bool match = false;
      {
        // The inner block ends the view before SetRecNo moves the cursor, so fields no longer read
        // the scanned row when the move is announced.
        TRowView view(*this, row);
        match = MatchesKey(keys, keyValues, options);
      }
      if (match) {
        SetRecNo(row.RecNo);
        return true;
      }
    }
    // With 600 rows the blocks hold 256, 256 and 88, and the third ends the scan. With exactly 256
    // rows a second, empty block ends it.
    if (read < kScanBlock) return false;
  }
}

std::vector<TFieldValue> TDataSet::Lookup(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
                                          const std::string& resultFields) {
  // Unlike Locate, this neither moves the cursor nor posts a pending edit, so it can serve
  // calculations. The match is exact, and an empty result means that no row was found, which
  // differs from a row whose values are null.
  CheckActive();
  const std::vector<TField*> keys = FieldList(keyFields);
  const std::vector<TField*> results = FieldList(resultFields);
  std::vector<TRecordValues> rows;
  for (int first = 1;; first += kScanBlock) {
    const int read = ReadRecords(first, kScanBlock, rows);
    if (read < 0) throw EDatabaseError("Capability not supported");
    for (const TRecordValues& row : rows) {
      TRowView view(*this, row);
      if (!MatchesKey(keys, keyValues, 0)) continue;
      std::vector<TFieldValue> values;
      for (TField* field : results) values.push_back(field->Value());
      return values;
    }
    if (read < kScanBlock) return {};
  }
}

void TDataSet::SetState(TDataSetState state) {
  if (state == state_) return;
  state_ = state;
  // Each real change of state starts unmodified, so entering edit without writing anything leaves
  // nothing to post.
  modified_ = false;
  DataEvent(deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState previous = state_;
  // Sets the state without events and without touching modified_. Each call needs a RestoreState
  // with the returned value, on the exception path as well.
  state_ = state;
  return previous;
}

void TDataSet::RestoreState(TDataSetState state) { state_ = state; }

void TDataSet::DataEvent(TDataEvent event, const TField* field) {
  if (event == deFieldChange && field) {
    // Calculated and lookup fields do not mark the record as modified, so changing only those lets
    // CheckBrowseMode cancel the edit instead of posting it.
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    if (state_ != dsSetKey) const_cast<TField*>(field)->Change();
  }
  if (disableCount_ > 0) {
    // While controls are disabled only state changes pass. Requests to store or check are dropped
    // without trace; other events are reduced to one flag, which EnableControls turns into a
    // single deDataSetChange.
    if (event != deUpdateState && event != deCheckBrowseMode && event != deUpdateRecord) changedWhileDisabled_ = true;
    if (event != deUpdateState) return;
  }
  for (TDataSource* source : std::vector<TDataSource*>(dataSources_)) source->DataEvent(event, field);
}

void TDataSet::EnableControls() {
  // Calls nest: with a count of 2 the first call returns here and the second goes on. A call too
  // many is ignored.
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  if (changedWhileDisabled_) {
    changedWhileDisabled_ = false;
    DataEvent(deDataSetChange);
  }
}

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    Fire(BeforeOpen);
    OpenCursor();
    Fire(AfterOpen);
  } else {
    // Closing discards a pending edit; a caller that wants it saved must post first.
    if (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey) Cancel();
    Fire(BeforeClose);
    CloseCursor();
    Fire(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  state_ = dsOpening;
  try {
    InternalOpen();
    if (fields_.empty()) {
      if (fieldDefs_.empty()) InternalInitFieldDefs();
      int number = 0;
      for (const TFieldDef& def : fieldDefs_) {
        ++number;
        auto field = CreateField(def);
        field->SetFieldNo(def.FieldNo > 0 ? def.FieldNo : number);
        field->SetRequired(def.Required);
        fields_.push_back(std::move(field));
      }
      defaultFields_ = true;
    } else {
      // Calculated and lookup fields are numbered from 0 in field order; the number is their place
      // in calcValues_ and in each row's Calc.
      calcFieldCount_ = 0;
      // Persistent fields are bound to their columns by name.
      for (const auto& field : fields_) {
        if (field->IsCalculated()) {
          field->SetCalcIndex(calcFieldCount_++);
          continue;
        }
        if (field->FieldKind() != fkData) continue;
        const auto def = std::find_if(fieldDefs_.begin(), fieldDefs_.end(),
                                      [&](const TFieldDef& d) { return SameName(d.Name, field->FieldName()); });
        if (def == fieldDefs_.end()) throw EDatabaseError(FormatMessage("Field '%s' not found", field->FieldName()));
        // Without a number of its own a column takes its position plus one: the third definition
        // gives 2 + 1 = 3.
        field->SetFieldNo(def->FieldNo > 0 ? def->FieldNo : static_cast<int>(def - fieldDefs_.begin()) + 1);
      }
    }
    InternalFieldsBound();
  } catch (...) {
    state_ = dsInactive;
    // An error while cleaning up is swallowed so that the one that stopped the opening reaches the
    // caller.
    try {
      InternalClose();
    } catch (...) {
    }
    if (defaultFields_) fields_.clear();
    defaultFields_ = false;
    throw;
  }
  state_ = dsInactive;
  calcValues_.assign(static_cast<size_t>(calcFieldCount_), TFieldValue{});
  // Field links look up their field as this event arrives, so fields_ and calcValues_ must be
  // ready by now. The first record is read afterwards and announced by the deDataSetChange at the
  // end.
  SetState(dsBrowse);
  InternalFirst();
  hasRecord_ = false;
  const TGetResult result = Fetch(gmNext, true);
  hasRecord_ = result == grOK;
  bof_ = true;
  eof_ = !hasRecord_;
  DataEvent(deDataSetChange);
}

void TDataSet::CloseCursor() {
  // Must come before the fields are cleared: on this event the links let go of their field
  // pointers, which would otherwise dangle.
  SetState(dsInactive);
  InternalClose();
  hasRecord_ = false;
  bof_ = eof_ = true;
  calcValues_.clear();
  calcFieldCount_ = 0;
  if (defaultFields_) {
    fields_.clear();
    defaultFields_ = false;
  }
}

bool TDataSet::IsEmpty() const {
  // A record being inserted counts as present, although it is not stored yet.
  if (state_ == dsInsert) return false;
  return !hasRecord_;
}

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalFirst();
  hasRecord_ = Fetch(gmNext, true) == grOK;
  // bof_ is set even when there are records; eof_ is set as well only when there are none. Last
  // mirrors this.
  bof_ = true;
  eof_ = !hasRecord_;
  DataEvent(deDataSetChange);
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalLast();
  hasRecord_ = Fetch(gmPrior, true) == grOK;
  eof_ = true;
  bof_ = !hasRecord_;
  DataEvent(deDataSetChange);
  Fire(AfterScroll);
}

// Returns the signed number of records passed: MoveBy(5) with two records left returns 2 and sets
// eof_, and a move backwards gives a negative number.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  const bool wasBof = bof_;
  const bool wasEof = eof_;
  // Only a move that can happen is a scroll: at an end, or by 0, nothing fires.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    Fire(BeforeScroll);
    bof_ = eof_ = false;
    while (distance != 0) {
      const TGetResult result = Fetch(distance > 0 ? gmNext : gmPrior, true);
      if (result == grEOF) {
        eof_ = true;
        break;
      }
      if (result == grBOF) {
        bof_ = true;
        break;
      }
      if (result != grOK) break;
      hasRecord_ = true;
      moved += distance > 0 ? 1 : -1;
      distance += distance > 0 ? -1 : 1;
    }
    // Reaching an end is news too (navigators disable their buttons).
    if (moved != 0 || bof_ != wasBof || eof_ != wasEof) DataEvent(deDataSetScroll);
    Fire(AfterScroll);
  }
  return moved;
}

void TDataSet::Resync() {
  hasRecord_ = false;
  // Tries the same record, then the next, then the previous, so that after a deletion a neighbour
  // becomes current. If all three fail the data set is empty, and both end flags are set.
  TGetResult result = Fetch(gmCurrent, false);
  if (result != grOK) result = Fetch(gmNext, false);
  if (result != grOK) result = Fetch(gmPrior, false);
  hasRecord_ = result == grOK;
  bof_ = eof_ = false;
  if (!hasRecord_) bof_ = eof_ = true;
  DataEvent(deDataSetChange);
}

bool TDataSet::ResyncCurrent() {
  // True means that the same record could be read again; on false Resync has already settled on a
  // neighbour or on none.
  hasRecord_ = Fetch(gmCurrent, true) == grOK;
  if (!hasRecord_) {
    Resync();
    return false;
  }
  bof_ = eof_ = false;
  DataEvent(deDataSetChange);
  return true;
}

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      operation();
      return;
    } catch (const std::exception& error) {
      // Without a handler, or when it leaves daFail, the original error goes on. daAbort throws
      // EAbort instead, and another answer runs the operation again, so it must bear repeating.
      TDataAction action = daFail;
      if (errorEvent) errorEvent(*this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  CheckCanModify();
  // With no record to edit, the request becomes an insert.
  if (!hasRecord_) {
    Insert();
    return;
  }
  Fire(BeforeEdit);
  // Done before the state changes, so a failure leaves the data set browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::BeginInsert(bool append) {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
  appending_ = append;
  InternalInitRecord(append);
  calcValues_.assign(static_cast<size_t>(calcFieldCount_), TFieldValue{});
  SetState(dsInsert);
  // An error while the new record is being filled in undoes the insert and returns to a stored
  // record before it goes on to the caller.
  try {
    DoOnNewRecord();
  } catch (...) {
    InternalCancel();
    SetState(dsBrowse);
    Resync();
    throw;
  }
  // Values given by OnNewRecord do not count as changes, so moving away from an untouched new
  // record cancels it.
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::CheckRequiredFields() const {
  for (const auto& field : fields_) {
    // Read-only fields are passed over because CheckFieldWrite would not let them be filled in.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData && field->IsNull()) {
      throw EDatabaseError(FormatMessage("Field '%s' must have a value", field->DisplayName()));
    }
  }
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) {
    throw EDatabaseError(NotEditingText());
  }
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  // Comes first so that texts still pending in controls reach the fields before BeforePost and the
  // check of required fields see them.
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost);
  CheckOperation(
      [this] {
        CheckRequiredFields();
        InternalPost();
      },
      OnPostError);
  hasRecord_ = true;
  bof_ = eof_ = false;
  // Reached only once the record is stored; after a failure the data set is still editing and the
  // values can be corrected.
  SetState(dsBrowse);
  Resync();
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey) return;
  // No UpdateRecord here: pending texts are not collected, and the deDataSetChange from Resync
  // makes the controls show the stored values again.
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel);
  InternalCancel();
  SetState(dsBrowse);
  Resync();
  Fire(AfterCancel);
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not stored yet, so deleting it just cancels the insert.
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (!hasRecord_) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync();
  Fire(AfterDelete);
  Fire(AfterScroll);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  InternalRefresh();
  Resync();
  Fire(AfterRefresh);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (state_ == dsEdit || state_ == dsInsert) {
    // Pending texts must reach the fields before modified_ is read, or an edit typed but not yet
    // stored would be cancelled. If Post throws, the caller's move does not take place.
    UpdateRecord();
    if (modified_) Post();
    else Cancel();
  } else if (state_ == dsSetKey) {
    Post();
  }
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // Empty bookmarks equal each other and sort after the rest: an empty one against a filled one
  // gives 1.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace platform::dataset
