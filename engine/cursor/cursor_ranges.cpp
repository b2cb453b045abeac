// Ranges of the active index, Find on its keys and Locate by field values.
//
// Partial keys: a search on the first n key fields (and c characters of the
// next one) compares only the leading L(n, c) bytes of each key; the key is
// padded with the lowest (or highest) value of each remaining byte in the
// index's own key form (descending fields and the table's collation
// included), so that it stands for the first (last) key it leaves open.
#include <algorithm>
#include <cstring>

#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/values/byte_order.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/read_scope.h"

namespace korvex {

namespace {

// Ranges and key searches need an index.
void CheckIndexActive(const TDataCursor& cursor) {
  // Both conditions are needed: an index order must be selected and its key description must hold
  // something, because the callers take key lengths and fields from it.
  if (!cursor.IsNaturalOrder() && !cursor.KeyDescriptor().IsEmpty()) return;
  TErrorNames names;
  names.TableName = cursor.GetDisplayTableName();
  names.DatabaseName = cursor.DatabaseDisplayName();
  GetDataEngine()->RaiseError(KORVEX_INVALIDINDEXNAME, names);
}

// A key search finds and skips in the index's own order; a reversed walk
// goes on from where it ended.
class TSearchInIndexOrder {
 public:
  // SetReversed returns the earlier direction, which the destructor puts back. That also happens
  // when a search leaves by an exception.
  explicit TSearchInIndexOrder(TCursorNavigator& nav) : nav_(nav), reversed_(nav.SetReversed(false)) {}
  ~TSearchInIndexOrder() { nav_.SetReversed(reversed_); }
  TSearchInIndexOrder(const TSearchInIndexOrder&) = delete;
  TSearchInIndexOrder& operator=(const TSearchInIndexOrder&) = delete;

 private:
  TCursorNavigator& nav_;
  bool reversed_;
};

// The significant length of a partial search of the index, 0 when the
// search is whole (see Find).
int32_t PartialSearchLength(const TKeyDescriptor& keys, int32_t fieldCount, int32_t characters) {
  const auto fields = static_cast<int32_t>(keys.Fields.size());
  // On a non-unique index, giving neither fields nor characters means all key fields.
  if (!keys.Unique && fieldCount == 0 && characters == 0) fieldCount = fields;
  // A non-unique index is always searched partially, even on all its fields. For a unique index of
  // three fields, a count of 2 is partial, 3 is whole, 0 with no characters is whole, and 0 with 4
  // characters is partial. A count of 3 with characters is still whole, so the characters are
  // ignored.
  const bool partial =
      (fieldCount > 0 && fieldCount < fields) || !keys.Unique || (fieldCount == 0 && characters != 0);
  if (!partial) return 0;
  // The clamp matters for a non-unique index, where a count above the number of fields still gets
  // here: 5 on a three-field index is taken as 3.
  return keys.PartialKeyLength(std::min(fieldCount, fields), characters);
}

}  // namespace

// ---- Ranges ------------------------------------------------------------------------------

void TLocalCursor::SetRange(const TCursorRangeBounds& bounds) {
  // The read lock is held from building the bounds until the cursor has found its place again.
  TReadLockScope scope(cursor_);
  CheckIndexActive(cursor_);
  const int32_t length = cursor_.KeyDescriptor().KeyLength;
  // Turns one end of the range into a full key. A missing end is padded from byte 0, a whole key
  // is used as it is, and a partial one keeps its significant bytes and is padded low for the
  // start or high for the end.
  auto makeBound = [&](const uint8_t* given, int32_t fieldCount, bool high, TKeyBuffer& key) {
    key.fill(0);
    if (given == nullptr) {
      // An open end reaches the first (last) key of the index.
      if (high) {
        cursor_.PadKeyHigh(key.data(), 0);
      } else {
        cursor_.PadKeyLow(key.data(), 0);
      }
      return;
    }
    // With KeysGiven the bounds are already keys of the active index; otherwise they are record
    // buffers from which the key is built.
    if (bounds.KeysGiven) {
      std::memcpy(key.data(), given, static_cast<size_t>(length));
    } else {
      cursor_.BuildKey(given, key.data());
    }
    // If start and end both give the same value for the first of two fields, the low and high
    // padding make the range cover every key that begins with that value.
    const int32_t significant = PartialSearchLength(cursor_.KeyDescriptor(), fieldCount, 0);
    if (significant == 0) return;
    if (high) {
      cursor_.PadKeyHigh(key.data(), significant);
    } else {
      cursor_.PadKeyLow(key.data(), significant);
    }
  };
  TKeyBuffer start{};
  TKeyBuffer end{};
  // Both bounds are finished before the navigator's range changes, so an error while building a
  // key leaves the earlier range in place.
  makeBound(bounds.Start, bounds.StartFieldCount, false, start);
  makeBound(bounds.End, bounds.EndFieldCount, true, end);
  cursor_.Navigator().SetRangeState(start.data(), end.data());
  // The visible set depends on the range, so it is rebuilt before the current record is looked for
  // again.
  cursor_.RebuildFilterState();
  cursor_.Reposition();
}

void TLocalCursor::ResetRange() {
  TReadLockScope scope(cursor_);
  // No index check here, unlike SetRange: a range can be cleared whatever order the cursor is in.
  cursor_.Navigator().ClearRangeState();
  cursor_.RebuildFilterState();
  cursor_.Reposition();
}

// ---- Find ---------------------------------------------------------------------------------

bool TLocalCursor::SearchAndSettle(uint8_t* key, int32_t significant, bool nearest) {
  // For a partial search this stays false, because the padded key is only a starting point.
  // Callers must compare the leading bytes of the record they end on.
  bool found = false;
  if (significant > 0) {
    // The padding is written into the caller's key. Its first significant bytes stay as they were,
    // and those are what the callers compare afterwards.
    cursor_.PadKeyLow(key, significant);
    cursor_.SearchKey(key, true, false);
  } else {
    found = cursor_.SearchKey(key, nearest, false);
  }
  cursor_.ReadCurrentRecord(kForward);
  cursor_.SkipUnacceptedRecords(kForward);
  // If no acceptable record follows the search position, the cursor turns round and settles on the
  // last acceptable one instead of staying at the end.
  if (cursor_.Eof()) {
    cursor_.GotoLast();
    cursor_.ReadCurrentRecord(kBackward);
    cursor_.SkipUnacceptedRecords(kBackward);
  }
  return found;
}

bool TLocalCursor::Find(const TCursorFindOptions& options) {
  TReadLockScope scope(cursor_);
  CheckIndexActive(cursor_);
  // Declared after the lock scope and so destroyed before it: the walking direction is restored
  // while the read lock is still held.
  TSearchInIndexOrder inIndexOrder(cursor_.Navigator());
  TKeyBuffer key{};
  if (options.KeyGiven) {
    std::memcpy(key.data(), options.KeyOrRecord, cursor_.KeyDescriptor().KeyLength);
  } else {
    cursor_.BuildKey(options.KeyOrRecord, key.data());
  }
  const int32_t significant = PartialSearchLength(cursor_.KeyDescriptor(), options.FieldCount, options.PartialLength);
  bool found = SearchAndSettle(key.data(), significant, options.Nearest);
  // The record the cursor stands on decides: a record the filters dropped
  // after the search does not count.
  if (significant > 0) {
    // When no key has the wanted prefix, the search stops on a neighbouring key. The comparison
    // then fails and the result is false, though the cursor stays on that neighbour.
    found = cursor_.GetRecordCount() > 0 && !cursor_.Bof() && !cursor_.Eof() &&
            cursor_.CurrentKeyMatches(key.data(), significant);
  } else if (found) {
    // The search may have hit the key while the skipping moved on to another record, so the whole
    // key is compared once more.
    found = cursor_.CurrentKeyMatches(key.data(), cursor_.KeyDescriptor().KeyLength);
  }
  // The record is copied on a miss as well, so the caller's buffer then holds the record the
  // cursor settled on, not the one searched for.
  if (options.OutRecord != nullptr)
    std::memcpy(options.OutRecord, cursor_.GetCurrentRecordBuffer(), cursor_.RecordSize());
  return found;
}

bool TCursorPositionFront::FindKeyRecord(const uint8_t* record, uint8_t* outRecord) {
  OwningCursor(*this).RefuseRemote();
  return nav_->FindKeyRecord(record, outRecord);
}

// Only positions the cursor. Unlike SearchAndSettle it does not call SkipUnacceptedRecords, and it
// reports no match, so a caller must check the record itself.
void TCursorPositionFront::FindKeyPartial(const uint8_t* record, int32_t fieldCount) {
  CheckIndexActive(OwningCursor(*this));
  TKeyBuffer key;  // built whole (KeyLength bytes)
  BuildKey(record, key.data());
  const auto fields = static_cast<int32_t>(KeyDescriptor().Fields.size());
  // A count of 0, or one that covers all the fields, leaves the key unpadded and searches for it
  // whole.
  if (fieldCount > 0 && fieldCount < fields) PadKeyLow(key.data(), KeyDescriptor().PartialKeyLength(fieldCount, 0));
  SearchKey(key.data(), true, false);
  if (Eof()) GotoLast();
  ReadCurrentRecord(kNoDirection);
}

// ---- Index matching -------------------------------------------------------------------------

bool TCursorIndexes::IndexMatches(const TIndexDefinition& wanted, const TIndexDefinition& candidate,
                                  bool compareDescending, bool allowLonger) const {
  // The wanted fields must be the candidate's leading fields in the same order. With allowLonger,
  // wanted fields 3, 7 match an index on 3, 7, 2 but not one on 7, 3.
  const TDataCursor& cursor = OwningCursor(*this);
  if (!allowLonger && wanted.KeyFieldCount != candidate.KeyFieldCount) return false;
  if (compareDescending && wanted.Descending != candidate.Descending) return false;
  TDataTable* table = cursor.Table();
  // Case sensitivity is compared only when a wanted field is a string. Without an open table no
  // field can be looked up, so case is then not compared at all.
  bool hasString = false;
  for (int i = 0; i < kMaxKeyFields && wanted.FieldNumbers[i] != 0; ++i) {
    const TFieldDefinition* field = table != nullptr ? table->DataFile().FindFieldByNumber(wanted.FieldNumbers[i])
                                                     : nullptr;
    if (field != nullptr && field->DataType == dtString) hasString = true;
  }
  if (hasString && wanted.CaseInsensitive != candidate.CaseInsensitive) return false;
  // A field number of 0 ends the list before kMaxKeyFields is reached.
  for (int i = 0; i < kMaxKeyFields && wanted.FieldNumbers[i] != 0; ++i) {
    if (wanted.FieldNumbers[i] != candidate.FieldNumbers[i]) return false;
    if (compareDescending && wanted.FieldDescending[i] != candidate.FieldDescending[i]) return false;
  }
  return true;
}

bool TCursorIndexes::FindMatchingIndex(int16_t fieldCount, const int16_t* fieldNumbers, uint8_t& slot,
                                       bool compareDescending, bool caseInsensitive) const {
  const TDataCursor& cursor = OwningCursor(*this);
  TDataTable* table = cursor.Table();
  // The upper limit also protects the copy loop below, which writes fieldCount entries into an
  // array of field numbers.
  if (table == nullptr || fieldCount < 1 || fieldCount > kMaxKeyFields) return false;
  TIndexDefinition wanted;
  wanted.KeyFieldCount = static_cast<uint8_t>(std::min<int>(fieldCount, 255));
  for (int i = 0; i < fieldCount; ++i) wanted.FieldNumbers[i] = fieldNumbers[i];
  wanted.CaseInsensitive = caseInsensitive;
  const int count = table->GetIndexCount();
  // Slots run from 0 to count inclusive but stop before kFullTextSlot. The lowest slot that
  // matches wins, even if a later index fits the fields more exactly.
  for (int i = 0; i <= count && i < kFullTextSlot; ++i) {
    const TIndexDefinition& candidate = table->GetIndexDefinition(i);
    if (candidate.FullText || candidate.KeyFieldCount == 0) continue;
    if (IndexMatches(wanted, candidate, compareDescending, true)) {
      slot = static_cast<uint8_t>(i);
      return true;
    }
  }
  return false;
}

// ---- Locate -------------------------------------------------------------------------------------

bool TLocalCursor::Locate(const TCursorLocateOptions& options) {
  TReadLockScope scope(cursor_);
  uint8_t slot = 0;
  // Descending fields are not compared, since equal values are found in either direction. The
  // bounds of a range are keys of the active index, so while one is active no other index may
  // serve.
  if (cursor_.FindMatchingIndex(options.FieldCount, options.FieldNumbers.data(), slot, false,
                                options.CaseInsensitive) &&
      (!cursor_.RangeActive() || slot == cursor_.ActiveIndex())) {
    return LocateByIndex(slot, options);
  }
  return LocateByFilter(options);
}

bool TLocalCursor::LocateByIndex(uint8_t slot, const TCursorLocateOptions& options) {
  TSearchInIndexOrder inIndexOrder(cursor_.Navigator());
  const uint8_t remembered = cursor_.ActiveIndex();
  TKeyBuffer key{};
  int32_t significant = 0;
  bool found = false;
  int32_t record = 0;
  // Another index may be selected inside this block. On failure the remembered one is selected
  // again and the original exception goes on to the caller.
  try {
    cursor_.Navigator().SelectIndex(slot);
    cursor_.BuildKey(options.Record, key.data());
    // A partial length belongs to the last field, so that field is not counted as whole. Three
    // fields with a partial length of 4 search on two whole fields and 4 characters of the third;
    // one field gives 0 whole fields and 4 characters.
    const int32_t wholeFields = options.PartialLength != 0 ? options.FieldCount - 1 : options.FieldCount;
    significant = PartialSearchLength(cursor_.KeyDescriptor(), wholeFields, options.PartialLength);
    found = SearchAndSettle(key.data(), significant, false);
    // A partial search is judged by the leading bytes alone, while a whole one also needs the
    // search itself to have hit. Either way the cursor must stand on a record.
    found = (significant > 0 || found) && cursor_.GetRecordCount() > 0 && !cursor_.Bof() && !cursor_.Eof() &&
            cursor_.CurrentKeyMatches(key.data(), significant > 0 ? significant : cursor_.KeyDescriptor().KeyLength);
    // Taken while the search index is still selected, since the physical number identifies the
    // record in natural order too.
    record = cursor_.GetPhysicalRecordNumber();
  } catch (...) {
    Quietly([&] { cursor_.Navigator().SelectIndex(remembered); });
    throw;
  }
  cursor_.Navigator().SelectIndex(remembered);
  if (slot != remembered) {
    // The position belongs to the other index: find the record again in
    // the cursor's own order.
    if (cursor_.IsNaturalOrder()) {
      // The clamp keeps the target at 1 or above. The match survives only if the cursor ends on
      // the number found before, not on a later record reached by skipping.
      cursor_.GotoPhysicalRecord(std::max(record, 1));
      cursor_.ReadCurrentRecord(kForward);
      cursor_.SkipUnacceptedRecords(kForward);
      found = found && cursor_.GetPhysicalRecordNumber() == record;
    } else {
      TKeyBuffer own{};
      // The cursor's own key is built from the record buffer, which must still hold the located
      // record, so this has to come before the search and read below replace it.
      cursor_.BuildKey(cursor_.GetCurrentRecordBuffer(), own.data());
      cursor_.SearchKey(own.data(), true, false);
      cursor_.ReadCurrentRecord(kForward);
      cursor_.SkipUnacceptedRecords(kForward);
      found = found && cursor_.CurrentKeyMatches(own.data(), cursor_.KeyDescriptor().KeyLength);
    }
  }
  // Unlike Find, the caller's buffer is written only on a match.
  if (found && options.OutRecord != nullptr) {
    std::memcpy(options.OutRecord, cursor_.GetCurrentRecordBuffer(), cursor_.RecordSize());
  }
  return found;
}

bool TLocalCursor::LocateByFilter(const TCursorLocateOptions& options) {
  TKeyBuffer bookmark{};
  // Kept so that a failed search can return the cursor to where it stood.
  cursor_.GetBookmark(bookmark.data());
  TDataFile& data = table_.Open().DataFile();
  ExpressionPtr condition;
  for (int i = 0; i < options.FieldCount; ++i) {
    const TFieldDefinition* field = data.FindFieldByNumber(options.FieldNumbers[i]);
    // An unknown field number raises before a filter has been added, so there is nothing to drop
    // yet.
    if (field == nullptr) host_.FieldErrors().RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(options.FieldNumbers[i]));
    const bool isString = field->DataType == dtString;
    // A string gets one byte more than its field size, for the closing zero.
    const int32_t size = isString ? field->Size + 1 : field->PhysicalSize;
    ExpressionPtr column = NewExpressionNode();
    column->Kind = kindColumn;
    column->Name = field->Name;
    column->FieldNumber = static_cast<int16_t>(field->FieldNumber);
    column->DataType = field->DataType;
    column->SubType = field->SubType;
    column->SetDataSize(size);
    column->Scale = field->Scale;
    column->Source = &cursor_;
    ExpressionPtr constant = NewExpressionNode();
    constant->Kind = kindConstant;
    constant->DataType = field->DataType;
    constant->SubType = field->SubType;
    constant->Scale = field->Scale;
    const uint8_t* stored = options.Record + field->Offset;
    // The first stored byte is the present flag, 0 for null, and the value begins one byte later.
    constant->IsNull = stored[0] == 0 ? 1 : 0;
    if (isString) {
      const char* text = reinterpret_cast<const char*>(stored + 1);
      // The length is bounded, so a field without a closing zero is not read past its end. With a
      // physical size of 21 at most 20 characters are taken; "abc" gives a constant of 4 bytes.
      const size_t textLength = strnlen(text, field->PhysicalSize > 0 ? field->PhysicalSize - 1 : 0);
      constant->SetDataSize(static_cast<int32_t>(textLength + 1));
      std::memcpy(constant->Value(), text, textLength);
      constant->Value()[textLength] = 0;
    } else {
      constant->SetDataSize(std::max<int32_t>(size, 1));
      std::memcpy(constant->Value(), stored + 1, field->PhysicalSize);
    }
    ExpressionPtr compare = EqualityCompare(std::move(column), std::move(constant));
    compare->CaseInsensitive = options.CaseInsensitive ? 1 : 0;
    // Only the last field may match partially, and only if it is a string; all earlier fields must
    // be equal in full.
    if (i == options.FieldCount - 1 && isString) compare->PartialLength = options.PartialLength;
    AndExpressions(condition, std::move(compare));
    // The root of the tree needs a value buffer, and a node just made by joining two conditions
    // may have none.
    if (condition->Value() == nullptr) condition->SetDataSize(2);
  }
  // condition gives up the tree here, and OwnsExpression hands it to the filter, so dropping the
  // filter is what disposes of it.
  TFilter* filter = cursor_.AddFilter({.Tree = condition.release(),
                                       .OwnsExpression = true,
                                       .Chained = true,
                                       .Optimize = true,
                                       .CaseInsensitive = options.CaseInsensitive});
  bool found = false;
  try {
    // Activated inside the try block, so the temporary filter is dropped even when activation
    // fails.
    cursor_.ActivateFilter(filter);
    if (cursor_.GetRecordCount() > 0) {
      cursor_.GotoFirst();
      // Both flags are cleared after the move, so the test below reflects only what the read and
      // the skipping run into.
      cursor_.SetBof(false);
      cursor_.SetEof(false);
      cursor_.ReadCurrentRecord(kForward);
      cursor_.SkipUnacceptedRecords(kForward);
      found = cursor_.GetRecordCount() > 0 && !cursor_.Bof() && !cursor_.Eof();
      if (found && options.OutRecord != nullptr) {
        // Copied while the filter is still active, because DropFilter rebuilds the visible set and
        // repositions the cursor.
        std::memcpy(options.OutRecord, cursor_.GetCurrentRecordBuffer(), cursor_.RecordSize());
      }
    }
  } catch (...) {
    Quietly([&] { cursor_.DropFilter(filter); });
    throw;
  }
  cursor_.DropFilter(filter);
  // The bookmark is restored after the filter is gone, so the old position is looked up among the
  // records the cursor normally shows.
  if (!found) cursor_.SetToBookmark(bookmark.data(), true, true);
  return found;
}

// ---- The remote side -------------------------------------------------------------------------

void TRemoteCursor::SetRange(const TCursorRangeBounds& bounds) {
  // The keys travel unpadded; the server pads them.
  CheckIndexActive(cursor_);
  const auto length = static_cast<size_t>(cursor_.KeyDescriptor().KeyLength);
  auto bound = [&](const uint8_t* given) {
    std::vector<uint8_t> key;
    // An empty vector stands for an open end and so stays distinct from a key whose bytes are all
    // zero.
    if (given == nullptr) return key;
    key.resize(length);
    if (bounds.KeysGiven)
      std::memcpy(key.data(), given, length);
    else
      cursor_.BuildKey(given, key.data());
    return key;
  };
  const std::vector<uint8_t> start = bound(bounds.Start);
  const std::vector<uint8_t> end = bound(bounds.End);
  // The range goes to the server first. If that raises, the navigator keeps its earlier range
  // state and the two sides do not drift apart.
  SetRange(start, bounds.StartFieldCount, end, bounds.EndFieldCount);
  // The local copies are zero-filled, so an open end is stored as zeros here and not as a padded
  // lowest or highest key.
  TKeyBuffer startKey{};
  TKeyBuffer endKey{};
  std::copy(start.begin(), start.end(), startKey.begin());
  std::copy(end.begin(), end.end(), endKey.begin());
  cursor_.Navigator().SetRangeState(startKey.data(), endKey.data());
}

bool TRemoteCursor::Find(const TCursorFindOptions& options) {
  CheckIndexActive(cursor_);
  // The key is built here but not padded; the field count and partial length travel with it.
  TKeyBuffer key{};
  if (options.KeyGiven)
    std::memcpy(key.data(), options.KeyOrRecord, cursor_.KeyDescriptor().KeyLength);
  else
    cursor_.BuildKey(options.KeyOrRecord, key.data());
  return Find(key.data(), cursor_.KeyDescriptor().KeyLength, options.FieldCount, options.Nearest,
              options.PartialLength, options.OutRecord);
}

bool TRemoteCursor::Locate(const TCursorLocateOptions& options) {
  static_assert(sizeof(options.FieldNumbers) == kLocateFieldBlockSize);
  std::array<uint8_t, kLocateFieldBlockSize> numbers{};
  // Each number takes two bytes, so the third one starts at offset 4. All kMaxKeyFields entries
  // are sent, whatever FieldCount says, which keeps the block at its fixed size.
  for (int i = 0; i < kMaxKeyFields; ++i) StoreI16(numbers.data() + 2 * i, options.FieldNumbers[static_cast<size_t>(i)]);
  return Locate(options.FieldCount, numbers.data(), options.Record, options.CaseInsensitive, options.PartialLength,
                options.OutRecord);
}

}  // namespace korvex
