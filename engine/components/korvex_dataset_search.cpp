// TKORVEXDataSet: filters, find, locate and lookup, key ranges and the
// switch of the cursor's index.
#include <algorithm>

#include "engine/components/field_values.h"
#include "engine/components/korvex_dataset.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "platform/os/codepage.h"

namespace korvex::components {

namespace {

using namespace platform::dataset;

// LocateRecord checks this limit before it builds a key.
constexpr size_t kMaxLocateFields = 128;

// The fields named in a ";"-separated list (the framework raises for a name
// that is no field).
std::vector<TField*> NamedFields(const TDataSet& dataSet, const std::string& names) {
  // The pointers refer to fields the data set owns, in the order of the list, so that the n-th
  // name can be paired with the n-th key value.
  std::vector<TField*> fields;
  for (const std::string& name : SplitFieldNames(names)) fields.push_back(&dataSet.FieldByName(name));
  return fields;
}

// Tells LocateRecord whether a partial match makes sense for the last key field; other types are
// compared whole even with loPartialKey.
bool IsStringField(const TField& field) {
  return field.DataType() == ftString || field.DataType() == ftFixedChar || field.DataType() == ftWideString;
}

}  // namespace

// Copies byte by byte and doubles each single quote: it's becomes 'it''s'. A NUL is refused
// together with the line breaks. QuotedLikeText runs its finished pattern through here, so both
// kinds of literal share one quoting rule.
std::string QuotedFilterText(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw EComponentError("A line break cannot be part of a filter value");
    }
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  quoted += '\'';
  return quoted;
}

// Escapes first and quotes last, so a quote in the text is doubled just once. With StartsWith, a_b
// becomes the pattern a\_b% and the result 'a\_b%' ESCAPE '\'. The outer "%" signs are added
// outside the loop and therefore remain wildcards.
std::string QuotedLikeText(std::string_view text, TLikeMatch match) {
  constexpr char kEscape = '\\';
  std::string pattern;
  if (match == TLikeMatch::Contains || match == TLikeMatch::EndsWith) pattern += '%';
  for (const char c : text) {
    if (c == '%' || c == '_' || c == kEscape) pattern += kEscape;
    pattern += c;
  }
  if (match == TLikeMatch::Contains || match == TLikeMatch::StartsWith) pattern += '%';
  return QuotedFilterText(pattern) + " ESCAPE " + QuotedFilterText(std::string_view(&kEscape, 1));
}

std::string QuotedSqlName(std::string_view name) {
  const auto unreadable = [&name] {
    throw EComponentError(FormatMessage("'%s' cannot be written as a name in SQL", std::string(name)));
  };
  // The casts to unsigned char matter: where char is signed, the UTF-8 bytes of an accented letter
  // would be negative and count as blanks. The length is measured after conversion to code page
  // 1252, where such a letter takes one byte instead of two.
  if (name.empty() || static_cast<unsigned char>(name.front()) <= ' ' ||
      static_cast<unsigned char>(name.back()) <= ' ' || platform::os::Utf8ToCp1252(name).size() > 255) {
    unreadable();
  }
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '\r' || c == '\n' || c == '\0') unreadable();
    quoted += c;
    // The character is written a second time after itself, so a"b'c comes out as "a""b''c".
    if (c == '"' || c == '\'') quoted += c;
  }
  quoted += '"';
  return quoted;
}

// ---- Filters

TFilterHandle TKORVEXDataSet::CreateExpressionFilter(const std::string& text, platform::dataset::TFilterOptions options) {
  // The cursor takes the text in code page 1252, while the framework's property holds UTF-8.
  // Callers create the new filter before ReplaceFilter drops the old one, so a text that fails to
  // parse leaves the old filter in its slot.
  return cursor_->AddFilter(platform::os::Utf8ToCp1252(text), (options & foCaseInsensitive) != 0,
                            (options & foNoPartialCompare) != 0);
}

TFilterHandle TKORVEXDataSet::CreateCallbackFilter() {
  return cursor_->AddCallbackFilter([this](const uint8_t* record) { return FilterRecordCallback(record); });
}

// Takes over the handle `filter`, or null to leave the slot empty. The slot is cleared before the
// drop, so an exception from DropFilter cannot leave a dropped handle in it. The new filter is
// activated only while Filtered or a find is on; callers that switch filtering on must set that
// flag first.
void TKORVEXDataSet::ReplaceFilter(TFilterHandle& slot, TFilterHandle filter) {
  TFilterHandle old = slot;
  slot = nullptr;
  if (old) cursor_->DropFilter(old);
  slot = filter;
  if (slot && (Filtered() || findFiltering_)) {
    // Marked before the activation, so that the next fetch returns to the active record's bookmark
    // even if ActivateFilter throws.
    MarkCursorMoved();
    cursor_->ActivateFilter(slot);
  }
}

// Builds both filters anew from the current properties, replacing handles left from an earlier
// activation. This is where a filter text stored while filtering was off first reaches the
// cursor's parser.
void TKORVEXDataSet::ActivateFilters() {
  if (!cursor_) return;
  ReplaceFilter(exprFilter_, Filter().empty() ? nullptr : CreateExpressionFilter(Filter(), FilterOptions()));
  ReplaceFilter(callbackFilter_, OnFilterRecord ? CreateCallbackFilter() : nullptr);
}

// The handles stay in their slots, merely inactive; the next ActivateFilters drops and replaces
// them.
void TKORVEXDataSet::DeactivateFilters() {
  if (!cursor_) return;
  MarkCursorMoved();
  if (callbackFilter_) cursor_->DeactivateFilter(callbackFilter_);
  if (exprFilter_) cursor_->DeactivateFilter(exprFilter_);
}

// Runs inside a cursor scan. The dsFilter state and filterBuffer_ make the fields read the record
// under test instead of the active one. Both previous values are put back afterwards, which also
// lets a callback run within another temporary state. `accept` starts as true, so a handler that
// throws before setting it lets the record through.
bool TKORVEXDataSet::FilterRecordCallback(const uint8_t* record) {
  uint8_t* const previousBuffer = filterBuffer_;
  filterBuffer_ = const_cast<uint8_t*>(record);
  const TDataSetState previous = SetTempState(dsFilter);
  bool accept = true;
  try {
    if (OnFilterRecord) OnFilterRecord(*this, accept);
  } catch (const std::exception& error) {
    // The scan goes on; the user sees the error.
    HandleApplicationException(error);
  }
  RestoreState(previous);
  filterBuffer_ = previousBuffer;
  return accept;
}

// The properties are stored only after the new cursor filter exists: if the text does not parse,
// Filter and FilterOptions keep their old values. On a closed or unfiltered data set the text is
// just stored, and no error shows until filtering is switched on.
void TKORVEXDataSet::SetFilterData(const std::string& text, platform::dataset::TFilterOptions options) {
  const bool live = Active() && Filtered();
  if (live) {
    CheckBrowseMode();
    if (text != Filter() || options != FilterOptions()) {
      ReplaceFilter(exprFilter_, text.empty() ? nullptr : CreateExpressionFilter(text, options));
    }
  }
  StoreFilterProperties(text, options, Filtered());
  if (live) First();
}

void TKORVEXDataSet::SetFiltered(bool filtered) {
  if (!Active()) {
    TDataSet::SetFiltered(filtered);
    return;
  }
  CheckBrowseMode();
  if (filtered != Filtered()) {
    // The property changes before ActivateFilters because ReplaceFilter reads Filtered() to decide
    // whether to activate.
    TDataSet::SetFiltered(filtered);
    try {
      if (filtered) ActivateFilters();
      else DeactivateFilters();
    } catch (...) {
      // A filter text that does not parse leaves the data set unfiltered.
      TDataSet::SetFiltered(false);
      // The expression filter may have been activated before the callback filter failed, so both
      // are switched off.
      DeactivateFilters();
      throw;
    }
  }
  First();
}

void TKORVEXDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active() || !Filtered()) {
    OnFilterRecord = std::move(handler);
    return;
  }
  CheckBrowseMode();
  OnFilterRecord = std::move(handler);
  ReplaceFilter(callbackFilter_, OnFilterRecord ? CreateCallbackFilter() : nullptr);
  First();
}

void TKORVEXDataSet::SetFindFiltering(bool on) {
  if (!Active() || on == findFiltering_) return;
  CheckBrowseMode();
  // Set before ActivateFilters, since on an unfiltered data set this flag alone makes
  // ReplaceFilter activate the filters.
  findFiltering_ = on;
  if (on) ActivateFilters();
  else DeactivateFilters();
}

bool TKORVEXDataSet::ResyncOnCursor() {
  // With the mark cleared, the resync takes the record under the cursor; left set, the next fetch
  // would go back to the old active record.
  cursorMoved_ = false;
  try {
    return ResyncCurrent();
  } catch (const EKORVEXEngineError& error) {
    if (error.ErrorCode() != KORVEX_NOCURRREC) throw;
  }
  // The cursor has no current record, so the rows are rebuilt around the active record's bookmark
  // instead.
  MarkCursorMoved();
  Resync();
  return false;
}

bool TKORVEXDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  // Next and prior are relative to the cursor, so it must first stand on the record shown. The
  // mark forces the repositioning even if nothing recorded a move.
  MarkCursorMoved();
  SyncCursor();
  const bool switched = !Filtered() && !findFiltering_;
  if (switched) SetFindFiltering(true);
  uint16_t code = 0;
  try {
    if (goForward) {
      if (restart) cursor_->SetToBegin();
      code = cursor_->GetNextRecord(nullptr);
    } else {
      if (restart) cursor_->SetToEnd();
      code = cursor_->GetPriorRecord(nullptr);
    }
  } catch (...) {
    MarkCursorMoved();
    if (switched) SetFindFiltering(false);
    throw;
  }
  // The filters go off before the resync, so that the rows around the match are read unfiltered.
  // Switching them off marks the cursor as moved; ResyncOnCursor clears that mark and thereby
  // keeps the match.
  if (switched) SetFindFiltering(false);
  bool found = false;
  if (code == 0) {
    found = ResyncOnCursor();
  } else {
    MarkCursorMoved();
  }
  if (found && AfterScroll) AfterScroll(*this);
  return found;
}

// ---- Locate and lookup

bool TKORVEXDataSet::LocateRecord(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
                                  TLocateOptions options, std::vector<uint8_t>& key) {
  CheckBrowseMode();
  MarkCursorMoved();
  const std::vector<TField*> fields = NamedFields(*this, keyFields);
  if (fields.empty()) throw EComponentError("No fields specified for locate");
  if (fields.size() > kMaxLocateFields) throw EComponentError("Too many fields for locate");
  key.assign(static_cast<size_t>(recordSize_), 0);
  uint8_t* const previousBuffer = filterBuffer_;
  filterBuffer_ = key.data();
  const TDataSetState previous = SetTempState(dsFilter);
  uint16_t partialLength = 0;
  std::vector<int16_t> numbers;
  try {
    // Fields without a matching value are not written below and keep the null this gives them.
    cursor_->ClearRecord(key.data());
    for (size_t i = 0; i < fields.size() && i < keyValues.size(); ++i) {
      TField& field = *fields[i];
      if (field.IsBlob()) {
        throw EComponentError(FormatMessage("Blob field '%s' not allowed in locate or lookup", field.FieldName()));
      }
      if (IsNullValue(keyValues[i])) field.Clear();
      else field.SetValue(keyValues[i]);
    }
    TField& last = *fields.back();
    // The size test makes sure the last field was given a value. The length counts code page 1252
    // bytes, as the record stores them: "año" is 4 bytes in UTF-8 but gives a partial length of 3.
    if ((options & loPartialKey) && IsStringField(last) && fields.size() <= keyValues.size()) {
      partialLength = static_cast<uint16_t>(platform::os::Utf8ToCp1252(last.AsString()).size());
    }
    for (TField* field : fields) {
      const int number = cursor_->PhysicalFieldNumber(field->FieldName());
      if (number == 0) throw EComponentError(FormatMessage("Field '%s' not found", field->FieldName()));
      numbers.push_back(static_cast<int16_t>(number));
    }
  } catch (...) {
    RestoreState(previous);
    filterBuffer_ = previousBuffer;
    throw;
  }
  RestoreState(previous);
  filterBuffer_ = previousBuffer;
  return cursor_->Locate(numbers, key.data(), (options & loCaseInsensitive) != 0, partialLength, key.data());
}

bool TKORVEXDataSet::Locate(const std::string& keyFields, const std::vector<TFieldValue>& keyValues,
                            TLocateOptions options) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  std::vector<uint8_t> key;
  if (!LocateRecord(keyFields, keyValues, options, key)) return false;
  const bool found = ResyncOnCursor();
  if (found && AfterScroll) AfterScroll(*this);
  return found;
}

std::vector<TFieldValue> TKORVEXDataSet::Lookup(const std::string& keyFields,
                                                const std::vector<TFieldValue>& keyValues,
                                                const std::string& resultFields) {
  std::vector<uint8_t> key;
  if (!LocateRecord(keyFields, keyValues, 0, key)) return {};
  // The found record is turned into a detached row, and its calculated fields are computed there.
  // While `view` exists the fields read from that row, so the active record is left alone.
  TRecordValues row{0, RowValues(key.data()), {}, {}};
  CalculateRow(row);
  std::vector<TFieldValue> values;
  TRowView view(*this, row);
  for (TField* field : NamedFields(*this, resultFields)) values.push_back(field->Value());
  return values;
}

// ---- Saved filter state

void TKORVEXDataSet::SaveAndClearFilterState() {
  savedFilter_ = TFilterState{Filtered(), findFiltering_, Filter(), FilterOptions(), exprFilter_, callbackFilter_};
  exprFilter_ = callbackFilter_ = nullptr;
  findFiltering_ = false;
  StoreFilterProperties({}, 0, false);
  SaveKeyBuffers();
}

void TKORVEXDataSet::RestoreFilterState() {
  exprFilter_ = savedFilter_.Expression;
  callbackFilter_ = savedFilter_.Callback;
  findFiltering_ = savedFilter_.FindFiltering;
  StoreFilterProperties(savedFilter_.Filter, savedFilter_.Options, savedFilter_.Filtered);
  savedFilter_ = TFilterState{};
  RestoreKeyBuffers();
  ApplyKeyRange();
}

// Filtering goes off first, so the later setters only store empty values and do not each build
// filters and return to the first record.
bool TKORVEXDataSet::ClearFilters() {
  SetFiltered(false);
  SetFindFiltering(false);
  SetOnFilterRecord(nullptr);
  SetFilterData({}, 0);
  return ResetKeyRange();
}

// ---- Key buffers and ranges

void TKORVEXDataSet::InitKeyBuffer(TKeyBuffer& buffer) {
  buffer = TKeyBuffer{};
  buffer.Record.assign(static_cast<size_t>(recordSize_), 0);
  if (cursor_) cursor_->ClearRecord(buffer.Record.data());
}

void TKORVEXDataSet::SaveKeyBuffers() {
  savedKeyBuffers_ = keyBuffers_;
  for (TKeyBuffer& buffer : keyBuffers_) InitKeyBuffer(buffer);
}

void TKORVEXDataSet::RestoreKeyBuffers() {
  keyBuffers_ = savedKeyBuffers_;
  // The applied-range copies are blanked so that ApplyKeyRange, called next by RestoreFilterState,
  // sees a difference and sends a restored range to the cursor again.
  InitKeyBuffer(keyBuffers_[kiCurRangeStart]);
  InitKeyBuffer(keyBuffers_[kiCurRangeEnd]);
  for (TKeyBuffer& buffer : savedKeyBuffers_) InitKeyBuffer(buffer);
}

bool TKORVEXDataSet::ApplyKeyRange() {
  if (!cursor_) return false;
  auto same = [](const TKeyBuffer& a, const TKeyBuffer& b) {
    return a.Modified == b.Modified && a.FieldCount == b.FieldCount && a.Record == b.Record;
  };
  const TKeyBuffer& start = keyBuffers_[kiRangeStart];
  const TKeyBuffer& end = keyBuffers_[kiRangeEnd];
  if (same(start, keyBuffers_[kiCurRangeStart]) && same(end, keyBuffers_[kiCurRangeEnd])) return false;
  MarkCursorMoved();
  cursor_->SetRange(start.Modified ? start.Record.data() : nullptr, start.FieldCount,
                    end.Modified ? end.Record.data() : nullptr, end.FieldCount);
  // Recorded only after SetRange succeeds; after an exception the buffers still differ and the
  // next call tries again.
  keyBuffers_[kiCurRangeStart] = start;
  keyBuffers_[kiCurRangeEnd] = end;
  return true;
}

// Only the applied copies are blanked. The range start and end buffers keep their values, so a
// later ApplyKeyRange can put the same range back.
bool TKORVEXDataSet::ResetKeyRange() {
  if (!cursor_ || !cursor_->RangeActive()) return false;
  MarkCursorMoved();
  cursor_->ResetRange();
  InitKeyBuffer(keyBuffers_[kiCurRangeStart]);
  InitKeyBuffer(keyBuffers_[kiCurRangeEnd]);
  return true;
}

// Only fills the buffers; ApplyKeyRange hands them to the cursor. Start and end become the same
// image, which selects equality on the leading key fields: values 7 and 3 give both bounds 7, 3
// with FieldCount 2. More values than the index has key fields raise from GetIndexField, after
// which state and current key are restored.
void TKORVEXDataSet::SetLinkRange(const std::vector<TFieldValue>& values) {
  TKeyBuffer& start = keyBuffers_[kiRangeStart];
  InitKeyBuffer(start);
  TKeyBuffer* const previousKey = currentKey_;
  currentKey_ = &start;
  const TDataSetState previous = SetTempState(dsSetKey);
  quietKeyWrites_ = true;
  try {
    for (size_t i = 0; i < values.size(); ++i) GetIndexField(static_cast<int>(i))->SetValue(values[i]);
  } catch (...) {
    quietKeyWrites_ = false;
    RestoreState(previous);
    currentKey_ = previousKey;
    throw;
  }
  quietKeyWrites_ = false;
  RestoreState(previous);
  currentKey_ = previousKey;
  start.Modified = true;
  start.FieldCount = static_cast<int32_t>(values.size());
  keyBuffers_[kiRangeEnd] = start;
}

void TKORVEXDataSet::SwitchToIndex(const std::string& name) {
  // The range and the active bookmark belong to the old order, so the range is removed and the
  // cursor returned to the shown record before the index changes.
  ResetKeyRange();
  SyncCursor();
  try {
    cursor_->SetIndexName(name);
    keyFields_.clear();
    bookmarkSize_ = cursor_->BookmarkSize();
    cursorMoved_ = false;
    // The shown record's bookmark belongs to the old order: take the new one.
    active_.Bookmark.assign(static_cast<size_t>(bookmarkSize_), 0);
    if (bookmarkSize_ > 0 && active_.Flag == bfCurrent) cursor_->GetBookmark(active_.Bookmark.data());
  } catch (const EKORVEXEngineError&) {
    throw;
  } catch (...) {
    // No buffers for the new order: the data set closes.
    Close();
    throw;
  }
  UpdateIndexInfo();
}

}  // namespace korvex::components
