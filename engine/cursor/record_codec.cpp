/*
 * Turns field values into the bytes of a record buffer and back, and keeps the field list that
 * says where each value lies. SetFieldDefs or ShowStoredFields lays out the list, and the record
 * functions then work from its offsets and from the summary flags ComputeSummaryFlags derives.
 * Values that get stored (from callers, defaults or expressions) all pass through WriteField, so
 * the same cutting, trimming and null rules hold for each. Const functions still change shared
 * state (the evaluation flag, the BLOB buffer, the cached BLOB answer), so one codec must not
 * serve two threads at once.
 */
#include "engine/cursor/record_codec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/values/literal_texts.h"
#include "engine/values/locale_compare.h"
#include "engine/values/record_layout.h"
#include "engine/storage/table_headers.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_token.h"
#include "platform/os/invariant.h"
#include "platform/os/system_info.h"

namespace korvex {

namespace {

// Only the first text is upper-cased, so the second must be given in upper case or it cannot
// match.
bool IsSameText(const std::string& a, const char* b) { return AnsiUpperCase(a) == b; }

// Value size a field exchanges: 4 for a BLOB reference, else the physical size.
size_t ExchangeSize(const TFieldDefinition& field) { return field.DataType == dtBlob ? 4 : field.PhysicalSize; }

// The number comes back through value; the result is 0 on every return and the callers ignore it.
// CheckLimit uses it for limits as well as WriteDefault for defaults.
int32_t ParseIntegerDefault(const std::string& text, int64_t& value) {
  if (!TryStrToInt64(text, value)) RaiseConvertError("'%s' is not a valid integer value", text);
  return 0;
}

// The date-time a text stands for: CURRENT_DATE, CURRENT_TIME and
// CURRENT_TIMESTAMP are read now; anything else as the type's literal.
TDateTime DateTimeOfText(const std::string& text, uint8_t type) {
  // The clock is read once, so both parts come from the same moment. The whole part is the day and
  // the fraction the time: 45000.75 gives 45000 as CURRENT_DATE and 0.75 as CURRENT_TIME.
  TDateTime now = LocalNowDateTime();
  if (IsSameText(text, "CURRENT_TIMESTAMP")) return now;
  if (IsSameText(text, "CURRENT_DATE")) return std::floor(now);
  if (IsSameText(text, "CURRENT_TIME")) return now - std::floor(now);
  switch (type) {
    case dtDate:
      return EngineTextToDate(text);
    case dtTime:
      return EngineTextToTime(text);
    default:
      return EngineTextToDateTime(text);
  }
}

template <typename T>
int Compare(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

void TRecordCodec::RaiseFieldError(uint16_t code, const std::string& field) const {
  errors_.RaiseFieldError(code, field);
  std::abort();  // the cursor's raise does not return
}

// ---- Layout --------------------------------------------------------------------------

void TRecordCodec::TouchLayout() {
  // One counter for all codecs, so a serial belongs to one layout of one codec. The first value
  // given out is 1, which leaves 0 free to mean "nothing cached" in blobsSerial_. Relaxed order is
  // enough: only uniqueness counts, no other data is published through it.
  static std::atomic<uint64_t> last{0};
  layoutSerial_ = last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The expression trees are not freed here, as they belong to their owner, and the BLOB reader
// stays set. The stored size must go back to 0, or the next SetFieldDefs would take the old record
// as a table's and not work out a new one.
void TRecordCodec::Clear() {
  TouchLayout();
  fields_.clear();
  storedFields_.clear();
  recordSize_ = storedSize_ = 0;
  locale_ = 0;
  hasConstraints_ = hasDefaults_ = hasAutoInc_ = hasComputed_ = false;
}

// Three cases. Without a stored size, the checked definitions themselves give the stored record.
// With one, the first call puts the present list aside as the table's layout, and later calls
// leave that saved list alone and replace only the shown one.
void TRecordCodec::SetFieldDefs(std::vector<TFieldDefinition> checked, const std::vector<TExpToken*>& expressions) {
  TouchLayout();
  if (storedSize_ == 0) {
    int32_t size = kRecordSystemSize;
    for (const TFieldDefinition& field : checked) {
      // The extra byte is the null flag in front of the value. A 4-byte field at offset 25 ends at
      // 30, which the rounding below makes 32.
      if (!field.Calculated) size = std::max<int32_t>(size, field.Offset + field.PhysicalSize + 1);
    }
    storedSize_ = (size + 7) / 8 * 8;  // as a table rounds its records
  } else if (storedFields_.empty()) {
    // Must come before fields_ is cleared, or the table's definitions would be lost and
    // StoredFields() would give the new list.
    storedFields_ = std::move(fields_);
  }
  int32_t size = storedSize_;
  fields_.clear();
  for (size_t i = 0; i < checked.size(); ++i) {
    TFieldDefinition& field = checked[i];
    if (field.Calculated) {
      // Computed slots follow one another from the end of the stored record, whatever offset came
      // in. With a stored size of 32, computed fields of 4 and 8 bytes get offsets 32 and 37, and
      // the cursor's record size becomes 46.
      field.Offset = static_cast<uint16_t>(size);
      size += field.PhysicalSize + 1;
    }
    TCursorField entry;
    entry.Definition = field;
    // Trees are matched by place in the whole list, stored fields counted too. A computed field
    // past the end of the expressions keeps a null tree and is passed over in evaluation.
    if (field.Calculated && i < expressions.size()) entry.Expression = expressions[i];
    fields_.push_back(std::move(entry));
  }
  recordSize_ = size;
  // Last, since it reads both lists in their final state.
  ComputeSummaryFlags();
}

void TRecordCodec::ShowStoredFields() {
  KORVEX_INVARIANT(storedSize_ != 0);
  TouchLayout();
  // Only the first switch away from the table's list saves it; if it is already saved, the shown
  // list is simply dropped. The entries built below copy the definition alone, so Hidden, the
  // origins and the expression go back to their defaults.
  if (storedFields_.empty()) storedFields_ = std::move(fields_);
  fields_.clear();
  fields_.reserve(storedFields_.size());
  for (const TCursorField& stored : storedFields_) {
    TCursorField entry;
    entry.Definition = stored.Definition;
    fields_.push_back(std::move(entry));
  }
  recordSize_ = storedSize_;
  ComputeSummaryFlags();
}

// Constraints, defaults and autoinc are taken from the stored layout, because they guard what is
// written to the table. Computed fields are looked for in the shown list, because their slots
// exist only in the cursor's record.
void TRecordCodec::ComputeSummaryFlags() {
  hasConstraints_ = hasDefaults_ = hasAutoInc_ = hasComputed_ = false;
  for (const TCursorField& entry : StoredFields()) {
    const TFieldDefinition& field = entry.Definition;
    if (field.Calculated) continue;
    if (field.DataType == dtInteger && field.SubType == stAutoInc) hasAutoInc_ = true;
    if (field.Required || !field.MinValue.empty() || !field.MaxValue.empty()) hasConstraints_ = true;
    if (!field.DefaultValue.empty()) hasDefaults_ = true;
  }
  for (const TCursorField& entry : fields_) {
    if (entry.Definition.Calculated) hasComputed_ = true;
  }
}

void TRecordCodec::RaiseOutOfRange(int n) const { RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(n)); }

bool TRecordCodec::HasField(const std::string& name) const {
  for (const TCursorField& entry : fields_) {
    if (CompareShortText(entry.Definition.Name, name) == 0) return true;
  }
  return false;
}

// With duplicate names the first entry wins. The reference points into the field list and ends
// with the next change of it.
const TFieldDefinition& TRecordCodec::GetFieldDefByName(const std::string& name) const {
  for (const TCursorField& entry : fields_) {
    if (CompareShortText(entry.Definition.Name, name) == 0) return entry.Definition;
  }
  RaiseFieldError(KORVEX_OUTOFRANGE, name);
}

// Walks the whole list; HasStoredBlobs keeps the answer until the layout serial moves, so hashing
// many records does not repeat the walk.
bool TRecordCodec::FindStoredBlobs() const {
  const std::vector<TCursorField>& stored = StoredFields();
  return std::any_of(stored.begin(), stored.end(), [](const TCursorField& entry) {
    return entry.Definition.DataType == dtBlob && !entry.Definition.Calculated;
  });
}

// ---- Field values ----------------------------------------------------------------

void TRecordCodec::ClearRecord(uint8_t* record) const { std::memset(record, 0, recordSize_); }

void TRecordCodec::GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const {
  // Tested before GetFieldDef, which raises for any number below 1.
  if (field == kRecordIdFieldNumber || field == kRecordHashFieldNumber) {
    isNull = false;
    if (value != nullptr) {
      if (field == kRecordIdFieldNumber) {
        std::memcpy(value, record + kRecordIdOffset, 4);
      } else {
        std::memcpy(value, record + kRecordHashOffset, 16);
      }
    }
    return;
  }
  const TFieldDefinition& def = GetFieldDef(field);
  isNull = record[def.Offset] == 0;
  // The bytes are copied for a null field too, so a caller must look at isNull before using them.
  if (value != nullptr) std::memcpy(value, record + def.Offset + 1, ExchangeSize(def));
}

void TRecordCodec::SetFieldData(int field, uint8_t* record, bool blobNullMode, bool allowComputed,
                               const void* value) const {
  // The RecordID and the hash have their own setters (SetRecordID, SetRecordHash); a write through
  // this path is dropped without an error.
  if (field == kRecordIdFieldNumber || field == kRecordHashFieldNumber) return;
  const TFieldDefinition& def = GetFieldDef(field);
  if (def.Calculated && !allowComputed) return;
  WriteField(def, record, blobNullMode, value);
  // Writing a stored field may change what the expressions give. After a write to a computed field
  // no evaluation follows, as it would replace the value just written.
  if (!def.Calculated) EvaluateComputedFields(record);
}

// ---- Computed fields ---------------------------------------------------------------

void TRecordCodec::EvaluateComputedFields(uint8_t* record) const {
  // The flag stops a nested call while an expression is being evaluated. The guard's destructor
  // clears it on every way out of the function, an exception included, so that a failed expression
  // does not switch off later evaluations.
  if (!hasComputed_ || evaluating_) return;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(evaluating_);
  for (const TCursorField& entry : fields_) {
    if (!entry.Definition.Calculated || entry.Expression == nullptr) continue;
    TExpToken* tree = entry.Expression;
    // The codec is passed as the untyped owner, hence the const_cast; ReadFieldValue takes it back
    // as const. Column reads go through FindStoredField, so an expression sees stored fields and
    // not the slots of other computed ones.
    EvaluateExpression(tree, record, const_cast<TRecordCodec*>(this), locale_, &TRecordCodec::ReadFieldValue);
    // A computed string is cut, trimmed and set in case like any stored one, and an empty result
    // becomes null.
    WriteField(entry.Definition, record, false, tree->IsNull ? nullptr : tree->Value());
  }
}

const TFieldDefinition* TRecordCodec::FindStoredField(int32_t number) const {
  const std::vector<TCursorField>& stored = StoredFields();
  // Fields are mostly numbered by their place: a filter asks per record.
  if (number >= 1 && static_cast<size_t>(number) <= stored.size()) {
    const TFieldDefinition& placed = stored[static_cast<size_t>(number) - 1].Definition;
    if (!placed.Calculated && placed.FieldNumber == number) return &placed;
  }
  // Reached when numbers and places differ. With fields numbered 1, 3 and 4, asking for 3 finds
  // number 4 in third place, and asking for 4 lies past the end; both are then found here.
  for (const TCursorField& entry : stored) {
    if (!entry.Definition.Calculated && entry.Definition.FieldNumber == number) return &entry.Definition;
  }
  return nullptr;
}

// A memo of 5 bytes gives a column of 6 with a 0 at index 5, and an empty memo a column of 1.
// Empty content of another kind gives size 0, and the copy is skipped.
void TRecordCodec::SetBlobColumn(TExpToken* column, const TFieldDefinition& field,
                                 const std::vector<uint8_t>& content) {
  const auto size = static_cast<int32_t>(content.size());
  if (field.SubType == stMemo) {
    column->SetDataSize(size + 1);
    if (size > 0) std::memcpy(column->Value(), content.data(), content.size());
    column->Value()[size] = 0;
    return;
  }
  column->SetDataSize(size);
  if (size > 0) std::memcpy(column->Value(), content.data(), content.size());
}

// The evaluator's field routine: the column's value from the record; a
// BLOB's content through the cursor's reader.
void TRecordCodec::ReadFieldValue(void* owner, const void* recordBuffer, TExpToken* column) {
  const TRecordCodec& codec = *static_cast<const TRecordCodec*>(owner);
  const TFieldDefinition* field = codec.FindStoredField(column->FieldNumber);
  if (field == nullptr) codec.RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(column->FieldNumber));
  const uint8_t* record = static_cast<const uint8_t*>(recordBuffer);
  const uint8_t* value = record + field->Offset + 1;
  bool isNull = record[field->Offset] == 0;
  if (field->DataType == dtBlob) {
    // The buffer is kept between calls to reuse its memory, so it must be emptied first: without a
    // reader the column would otherwise get the previous BLOB.
    codec.blobContent_.clear();
    if (codec.blobReader_) codec.blobReader_(*field, record, codec.blobContent_);
    SetBlobColumn(column, *field, codec.blobContent_);
  } else if (field->DataType == dtString) {
    // Bounded by the physical size, so a value that fills its slot without a terminator does not
    // run into the next field. The column gets its own terminator below.
    size_t length = strnlen(reinterpret_cast<const char*>(value), field->PhysicalSize);
    column->SetDataSize(static_cast<int32_t>(length + 1));
    std::memcpy(column->Value(), value, length);
    column->Value()[length] = 0;
  } else {
    column->SetDataSize(field->PhysicalSize);
    std::memcpy(column->Value(), value, field->PhysicalSize);
  }
  column->IsNull = isNull ? 1 : 0;
}

// Strings: cut to the physical size less the terminator, trailing blanks
// removed unless CHAR, the field's case applied with the table's locale; an
// empty result is null. BLOB: the reference, null when 0, and for an open
// handle (negative) the opposite of blobNullMode. Other types: the bytes,
// booleans as 0 or 1.
void TRecordCodec::WriteField(const TFieldDefinition& def, uint8_t* record, bool blobNullMode,
                             const void* value) const {
  uint8_t* flag = record + def.Offset;
  uint8_t* data = flag + 1;
  if (value == nullptr) {
    // For a BLOB this clears the 4-byte reference only; the bytes behind it, where the owner stamp
    // lies, keep their content.
    std::memset(data, 0, ExchangeSize(def));
    *flag = 0;
    return;
  }
  switch (def.DataType) {
    case dtString: {
      // The whole slot is cleared, not just the part the new text covers. Remains of a longer old
      // text would otherwise enter the RecordHash, and equal values would hash differently.
      std::memset(data, 0, def.PhysicalSize);
      // Without this test the size less one below would wrap round to a huge length.
      if (def.PhysicalSize == 0) {
        *flag = 0;
        break;
      }
      const char* text = static_cast<const char*>(value);
      // The cut comes before the trimming. In a slot of 5, "abc  x" is cut to "abc " and then
      // stored as "abc".
      size_t length = strnlen(text, def.PhysicalSize - 1);
      if (def.SubType != stFixedChar) {
        while (length > 0 && text[length - 1] == ' ') --length;
      }
      std::memcpy(data, text, length);
      char* stored = reinterpret_cast<char*>(data);
      // The case functions work in place on a 0-terminated text. The terminator is there because
      // the slot was zeroed and at most the physical size less one was copied.
      if (def.CharCase == fcLowerCase) {
        LocaleLowerCase(locale_, stored);
      } else if (def.CharCase == fcUpperCase) {
        LocaleUpperCase(locale_, stored);
      }
      *flag = length > 0 ? 1 : 0;
      break;
    }
    case dtBlob: {
      std::memcpy(data, value, 4);
      int32_t reference = LoadI32(data);
      *flag = reference < 0 ? (blobNullMode ? 0 : 1) : (reference == 0 ? 0 : 1);
      break;
    }
    case dtBoolean: {
      int16_t flagValue = 0;
      std::memcpy(&flagValue, value, 2);
      StoreI16(data, NormalizeBoolean(flagValue));
      *flag = 1;
      break;
    }
    default:
      // The caller's buffer must hold the full physical size, even when the value in it is
      // shorter.
      std::memcpy(data, value, def.PhysicalSize);
      *flag = 1;
      break;
  }
}

// ---- Defaults --------------------------------------------------------------------

void TRecordCodec::InitRecord(uint8_t* record) const {
  ClearRecord(record);
  if (!hasDefaults_) return;
  for (const TCursorField& entry : StoredFields()) {
    const TFieldDefinition& field = entry.Definition;
    // BLOB defaults are not applied. Computed slots stay null as well, since WriteDefault uses
    // WriteField, which starts no evaluation.
    if (field.Calculated || field.DataType == dtBlob || field.DefaultValue.empty()) continue;
    WriteDefault(field, record);
  }
}

void TRecordCodec::WriteDefault(const TFieldDefinition& field, uint8_t* record) const {
  const std::string& text = field.DefaultValue;
  // Zeroed because WriteField copies the full physical size: a bytes default shorter than its
  // field is filled up with zeros.
  uint8_t value[kMaxValueBufferSize] = {};
  switch (field.DataType) {
    case dtString: {
      // Strings go to WriteField directly rather than through the value buffer, so the default is
      // cut by the field's own size. CURRENT_GUID gives a new text for each record.
      std::string stored = IsSameText(text, "CURRENT_GUID") ? platform::os::NewGuidText() : text;
      WriteField(field, record, false, stored.c_str());
      return;
    }
    case dtDate:
      StoreI32(value, DateTimeToDateValue(DateTimeOfText(text, dtDate)));
      break;
    case dtTime:
      StoreI32(value, DateTimeToTimeValue(DateTimeOfText(text, dtTime)));
      break;
    case dtTimeStamp:
      StoreF64(value, DateTimeToTimeStampValue(DateTimeOfText(text, dtTimeStamp)));
      break;
    case dtBoolean:
      StoreI16(value, EngineTextToBoolean(text) ? 1 : 0);
      break;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt: {
      int64_t number = 0;
      ParseIntegerDefault(text, number);
      if (field.DataType == dtLargeInt) {
        StoreU64(value, static_cast<uint64_t>(number));
      } else if (field.DataType == dtInteger) {
        StoreI32(value, static_cast<int32_t>(number));
      } else {
        // Serves both 16-bit types, as the bit pattern is the same: -1 is stored as FFFF hex,
        // which reads as -1 again in a small integer.
        StoreU16(value, static_cast<uint16_t>(number));
      }
      break;
    }
    case dtFloat:
      StoreF64(value, EngineTextToFloat(text));
      break;
    case dtDecimal:
      CurrencyToBcdValue(EngineTextToCurrency(text), kDecimalPrecision, field.PhysicalScale, value);
      break;
    case dtBytes:
    case dtVarBytes:
      // The text's own bytes, cut to the field.
      std::memcpy(value, text.data(), std::min<size_t>(text.size(), field.PhysicalSize));
      break;
    default:
      // Types without a default rule keep the null that ClearRecord left.
      return;
  }
  WriteField(field, record, false, value);
}

// ---- Constraints -----------------------------------------------------------------

void TRecordCodec::CheckConstraints(const uint8_t* record) const {
  if (!hasConstraints_) return;
  static const uint8_t kEmptyText[kMaxValueBufferSize] = {};
  for (const TCursorField& entry : StoredFields()) {
    const TFieldDefinition& field = entry.Definition;
    if (field.Calculated) continue;
    if (!field.Required && field.MinValue.empty() && field.MaxValue.empty()) continue;
    bool isNull = record[field.Offset] == 0;
    if (field.Required && isNull) RaiseFieldError(KORVEX_REQDERR, field.Name);
    // A null passes the limits, except in a string field, where it is compared as an empty text.
    // WriteField stores empty strings as null, so this is how an empty string meets a minimum.
    if (isNull && field.DataType != dtString) continue;
    const uint8_t* value = isNull ? kEmptyText : record + field.Offset + 1;
    if (!field.MinValue.empty() && !CheckLimit(field.MinValue, 1, field, value)) {
      RaiseFieldError(KORVEX_MINVALERR, field.Name);
    }
    if (!field.MaxValue.empty() && !CheckLimit(field.MaxValue, 2, field, value)) {
      RaiseFieldError(KORVEX_MAXVALERR, field.Name);
    }
  }
}

// The limit's text is parsed anew at each check, so a limit such as CURRENT_DATE follows the clock
// rather than the time the table was opened.
bool TRecordCodec::CheckLimit(const std::string& limitText, int which, const TFieldDefinition& field,
                             const uint8_t* value) const {
  int order = 0;  // the value against the limit
  switch (field.DataType) {
    case dtString: {
      std::string text(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value),
                                                                      std::max<size_t>(field.PhysicalSize, 1)));
      order = LocaleCompare(locale_, text, limitText, 0, false);
      break;
    }
    case dtDate:
      order = Compare(LoadI32(value), DateTimeToDateValue(DateTimeOfText(limitText, dtDate)));
      break;
    case dtTime:
      order = Compare(LoadI32(value), DateTimeToTimeValue(DateTimeOfText(limitText, dtTime)));
      break;
    case dtTimeStamp:
      order = Compare(LoadF64(value), DateTimeToTimeStampValue(DateTimeOfText(limitText, dtTimeStamp)));
      break;
    case dtBoolean:
      order = Compare<int>(NormalizeBoolean(LoadI16(value)), EngineTextToBoolean(limitText) ? 1 : 0);
      break;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt: {
      int64_t limit = 0;
      ParseIntegerDefault(limitText, limit);
      // Each type is loaded with its own width and sign before widening: the bytes FF FF are -1 as
      // a small integer but 65535 as a word.
      int64_t number = field.DataType == dtSmallInt  ? LoadI16(value)
                       : field.DataType == dtWord    ? LoadU16(value)
                       : field.DataType == dtInteger ? LoadI32(value)
                                                     : static_cast<int64_t>(LoadU64(value));
      order = Compare(number, limit);
      break;
    }
    case dtFloat:
      order = Compare(LoadF64(value), EngineTextToFloat(limitText));
      break;
    case dtDecimal: {
      Currency number = 0;
      BcdValueToCurrency(value, number);
      order = Compare(number, EngineTextToCurrency(limitText));
      break;
    }
    default:
      // Types without an order here meet any limit.
      return true;
  }
  // The limits are inclusive: with a limit of 10, the value 10 gives order 0 and meets both, while
  // 7 gives -1 and fails as a minimum.
  return which == 1 ? order >= 0 : order <= 0;
}

// ---- RecordHash -------------------------------------------------------------------

// MD5 of bytes 25 to the end of the record. With BLOB fields, or for a
// query's result, of an image holding only the fields that are neither
// BLOB nor hidden, plus the owner stamp of each BLOB field: a BLOB written
// again gets a new stamp, so a changed memo changes the hash while its
// contents never enter it.
MD5Digest TRecordCodec::ComputeRecordHash(const uint8_t* record, bool answer) const {
  MD5Digest digest;
  // The stored size, not the cursor's, so computed slots stay out of the hash.
  const int32_t size = storedSize_;
  if (size <= kRecordSystemSize) {
    MD5OfBuffer(nullptr, 0, digest);
    return digest;
  }
  // With the table's layout saved aside, the record is the table's own and must hash as it does
  // when reached through the table.
  if (!storedFields_.empty()) answer = false;
  // The short way takes the raw bytes, null flags and rounding bytes included, without building an
  // image.
  if (!answer && !HasStoredBlobs()) {
    MD5OfPlainBuffer(record + kRecordSystemSize, size - kRecordSystemSize, digest);
    return digest;
  }
  // Fields left out remain zeros in their places, so the others keep their offsets and the hashed
  // length stays the same.
  std::vector<uint8_t> image(size, 0);
  for (const TCursorField& entry : StoredFields()) {
    const TFieldDefinition& field = entry.Definition;
    if (entry.Hidden || field.Calculated) continue;
    int64_t end = int64_t{field.Offset} + 1 + field.PhysicalSize;
    // Skips a field that would reach into the record header or past the end of the stored record.
    if (field.Offset < kRecordSystemSize || end > size) continue;
    if (field.DataType == dtBlob) {
      // Counted from the null flag, the reference takes bytes 1 to 4 and the stamp 5 to 8, hence
      // the physical size of at least 8. The flag and the reference stay zero in the image.
      if (field.PhysicalSize >= 8) std::memcpy(&image[field.Offset + 5], record + field.Offset + 5, 4);
      continue;
    }
    std::memcpy(&image[field.Offset], record + field.Offset, static_cast<size_t>(end - field.Offset));
  }
  MD5OfPlainBuffer(image.data() + kRecordSystemSize, image.size() - kRecordSystemSize, digest);
  return digest;
}

}  // namespace korvex
