/*
 * Lays out, builds, pads and compares the keys of one index. A key is a run of field segments,
 * each a null marker byte and the value's key bytes, with a four-byte RecordID at the end on a
 * non-unique index; a full-text key has a fixed layout instead. Load fills the descriptor, and
 * UpdateBytewise derives from fields and locale the flags that tell where plain byte comparison
 * gives the right order. Building, comparing and padding walk the same field list by the same
 * segment sizes, so a change to the layout has to reach all of them.
 */
#include "engine/cursor/key_descriptor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/values/data_types.h"
#include "engine/values/locale_compare.h"
#include "engine/values/short_copy.h"
#include "engine/values/value_conversion.h"

namespace korvex {

namespace {

constexpr int32_t kTextWordStart = 3;
constexpr int32_t kTextWordEnd = 64;  // first byte after the word

// memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1, which CompareKeys
// can negate for a descending field.
int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

int CompareBytes(const uint8_t* a, const uint8_t* b, int32_t count) {
  return count <= 0 ? 0 : Sign(std::memcmp(a, b, static_cast<size_t>(count)));
}

std::array<uint8_t, 256> IdentityCollation() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  return table;
}

}  // namespace

// The table lists bytes by sort position, not ranks by byte: entry 255 is the character that sorts
// last, which PadKey relies on. The returned reference stays valid because map nodes do not move
// and no entry is erased. The lock is held while a table is built, so concurrent callers build it
// once.
const std::array<uint8_t, 256>& LocaleCollationTable(uint32_t locale) {
  static std::mutex mutex;
  static std::map<uint32_t, std::array<uint8_t, 256>> tables;
  const std::lock_guard<std::mutex> lock(mutex);
  auto found = tables.find(locale);
  if (found != tables.end()) return found->second;
  std::array<uint8_t, 256> table = IdentityCollation();
  if (locale != 0) {
    // The zero byte ends a text and stays first; the others in the
    // locale's order of single characters.
    std::vector<uint8_t> chars;
    for (int c = 1; c < 256; ++c) chars.push_back(static_cast<uint8_t>(c));
    // Stability keeps characters the locale treats as equal in ascending byte order, so the table
    // comes out the same each time.
    std::stable_sort(chars.begin(), chars.end(),
                     [locale](uint8_t a, uint8_t b) { return CompareCharPair(locale, a, b) < 0; });
    std::copy(chars.begin(), chars.end(), table.begin() + 1);
  }
  return tables.emplace(locale, table).first->second;
}

TKeyDescriptor::TKeyDescriptor() { Collation = IdentityCollation(); }

// LocaleId and Collation are left as they were; Load replaces them through SetLocale.
void TKeyDescriptor::Clear() {
  IndexName.clear();
  KeyLength = 0;
  Fields.clear();
  CaseInsensitive = false;
  Unique = false;
  Compression = 0;
  DescendingIndex = false;
  NoCounts = false;
  FullText = false;
  bytewise_ = false;
  tailBytewise_ = false;
  plainEquality_ = false;
  leadBytes_ = 0;
  leadFlip_ = 0;
}

// Must run after a change to Fields, FullText or LocaleId. Descending order rules out a plain byte
// comparison but not a plain equality test, since equal bytes stay equal in either direction;
// locale text rules out both.
void TKeyDescriptor::UpdateBytewise() {
  bytewise_ = !FullText;
  tailBytewise_ = !FullText;
  plainEquality_ = !FullText;
  int32_t start = 0;
  for (const TKeyField& field : Fields) {
    const bool localeText = LocaleId != 0 && field.Definition.DataType == dtString;
    if (field.Descending || localeText) bytewise_ = false;
    if (localeText) plainEquality_ = false;
    start += field.KeySize + 1;
    // Only a segment that reaches past byte 8 matters to the tail. One descending integer ends at
    // byte 5 and leaves the flag set; a second one ends at byte 10 and clears it.
    if (start > 8 && (field.Descending || localeText)) tailBytewise_ = false;
  }
  // The lead ends at the first text compared by the locale; the RecordID
  // tail ascends.
  leadBytes_ = 0;
  leadFlip_ = 0;
  if (FullText) return;
  int32_t offset = 0;
  for (const TKeyField& field : Fields) {
    if (offset >= 8) break;
    if (LocaleId != 0 && field.Definition.DataType == dtString) {
      // With an integer field before the text, the lead is that field's 5 bytes; with the text
      // first it is 0.
      leadBytes_ = offset;
      tailBytewise_ = false;
      return;
    }
    const int32_t end = std::min(offset + field.KeySize + 1, 8);
    if (field.Descending) {
      // Byte 0 of the key sits in the highest eight bits of the mask. A leading descending integer
      // covers bytes 0 to 4 and gives 0xFFFFFFFFFF000000.
      for (int32_t byte = offset; byte < end; ++byte) leadFlip_ |= uint64_t{0xFF} << (56 - 8 * byte);
    }
    offset += field.KeySize + 1;
  }
  leadBytes_ = 8;
}

void TKeyDescriptor::Load(const TIndexDefinition& index, const TFieldLookup& fields, uint32_t locale,
                          const std::array<uint8_t, 256>* collation) {
  Clear();
  IndexName = index.Name;
  CaseInsensitive = index.CaseInsensitive;
  Unique = index.Unique;
  Compression = index.Compression;
  DescendingIndex = index.Descending;
  FullText = index.FullText;
  NoCounts = index.FullText;
  if (!FullText) {
    // A field number of 0 ends the list even when the count is higher.
    for (int i = 0; i < index.KeyFieldCount && i < kMaxKeyFields && index.FieldNumbers[i] != 0; ++i) {
      const int16_t number = index.FieldNumbers[i];
      const bool descending = index.FieldDescending[i] != 0;
      // The RecordID is not looked up among the table's fields; its definition is made up in
      // AddRecordIdField.
      if (number == kRecordIdFieldNumber) {
        AddRecordIdField(descending);
        continue;
      }
      const TFieldDefinition* field = fields ? fields(number) : nullptr;
      if (field == nullptr) continue;
      AddField(*field, descending);
    }
  }
  SetLocale(locale, collation);
  ComputeKeyLength();
  // The stored key size is the one the pages were written with.
  if (index.KeySize != 0) KeyLength = index.KeySize;
}

void TKeyDescriptor::AddField(const TFieldDefinition& definition, bool descending) {
  TKeyField field;
  field.FieldNumber = static_cast<int16_t>(definition.FieldNumber);
  field.Definition = definition;
  field.Descending = descending;
  if (field.FieldNumber == kRecordIdFieldNumber) {
    field.KeySize = 4;
  } else if (field.FieldNumber == kRecordHashFieldNumber) {
    field.KeySize = 16;
  } else {
    field.KeySize = GetFieldKeySize(definition);
  }
  Fields.push_back(field);
  UpdateBytewise();
}

// No Offset is set, because BuildSegment reads the RecordID from its fixed place in the record. As
// a key field it takes 5 bytes with its marker, unlike the 4-byte tail of a non-unique key.
void TKeyDescriptor::AddRecordIdField(bool descending) {
  TFieldDefinition recordId;
  recordId.FieldNumber = kRecordIdFieldNumber;
  recordId.Name = "RecordID";
  recordId.DataType = dtInteger;
  recordId.Size = 4;
  recordId.PhysicalSize = 4;
  AddField(recordId, descending);
}

// A non-unique index on one integer gets 1 + 4 bytes for the field and 4 for the RecordID, 9 in
// all.
void TKeyDescriptor::ComputeKeyLength() {
  if (FullText) {
    KeyLength = kFullTextKeySize;
    return;
  }
  int32_t length = 0;
  for (const TKeyField& field : Fields) length += field.KeySize + 1;
  if (!Unique) length += 4;
  KeyLength = static_cast<uint16_t>(length);
  UpdateBytewise();
}

// A collation passed in takes precedence over the cached table, but is ignored for locale 0, which
// keeps byte order.
void TKeyDescriptor::SetLocale(uint32_t locale, const std::array<uint8_t, 256>* collation) {
  LocaleId = locale;
  if (locale == 0) {
    Collation = IdentityCollation();
  } else {
    Collation = collation != nullptr ? *collation : LocaleCollationTable(locale);
  }
  UpdateBytewise();
}

namespace {

// One field's segment: its null marker, then its value's key bytes. A
// segment not known to be zeroed is zeroed first where the value may not
// fill it.
inline void BuildSegment(const TKeyField& field, const uint8_t* record, uint8_t* segment, bool zeroed,
                         bool caseInsensitive, uint32_t locale) {
  // RecordID and record hash lie at fixed offsets and carry no null flag in the record, so their
  // marker is always 1.
  if (field.FieldNumber == kRecordIdFieldNumber) {
    int32_t id = 0;
    std::memcpy(&id, record + kKeyRecordIdOffset, 4);
    segment[0] = 1;
    IntegerToKeyBytes(id, segment + 1);
    return;
  }
  if (field.FieldNumber == kRecordHashFieldNumber) {
    segment[0] = 1;
    std::memcpy(segment + 1, record + kKeyRecordHashOffset, 16);
    return;
  }
  const uint8_t* stored = record + field.Definition.Offset;
  // The stored null flag may be any nonzero byte; reducing it to 0 or 1 makes all non-null values
  // share one marker, and nulls sort first in an ascending field.
  segment[0] = stored[0] != 0 ? 1 : 0;
  const uint8_t type = field.Definition.DataType;
  const size_t size = field.Definition.PhysicalSize;
  // The commonest key fields, converted in place.
  if ((type == dtInteger || type == dtDate || type == dtTime) && size >= 4) {
    int32_t value = 0;
    std::memcpy(&value, stored + 1, 4);
    IntegerToKeyBytes(value, segment + 1);
    return;
  }
  if ((type == dtFloat || type == dtTimeStamp) && size >= 8) {
    double value = 0;
    std::memcpy(&value, stored + 1, 8);
    FloatToKeyBytes(value, segment + 1);
    return;
  }
  // FieldValueToKey reads at most the field's size or 34 bytes (a BCD
  // value); a narrower field is copied so nothing past it is read.
  constexpr size_t kWidestRead = 34;
  if (!zeroed) std::memset(segment + 1, 0, static_cast<size_t>(field.KeySize));
  if (size >= kWidestRead) {
    FieldValueToKey(field.Definition, stored + 1, segment, caseInsensitive, locale);
  } else {
    uint8_t value[kWidestRead] = {};
    std::memcpy(value, stored + 1, size);
    FieldValueToKey(field.Definition, value, segment, caseInsensitive, locale);
  }
}

}  // namespace

// The key is zeroed first so that bytes a short value leaves unfilled are the same in every key
// built from that value; equality and ordering depend on it.
void TKeyDescriptor::BuildKey(const uint8_t* record, uint8_t* key) const {
  if (KeyLength >= 8 && KeyLength <= 16) {
    ZeroTwoWords(key, static_cast<size_t>(KeyLength));
  } else {
    std::memset(key, 0, KeyLength);
  }
  int32_t offset = 0;
  for (const TKeyField& field : Fields) {
    BuildSegment(field, record, key + offset, true, CaseInsensitive, LocaleId);
    offset += field.KeySize + 1;
  }
  // The RecordID makes keys with equal values distinct, and orders them by record.
  if (!Unique && !FullText) {
    int32_t id = 0;
    std::memcpy(&id, record + kKeyRecordIdOffset, 4);
    IntegerToKeyBytes(id, key + offset);
  }
}

// Fills only the leading segments and leaves the rest of the buffer untouched, which is why each
// segment is told it is not zeroed. It stops before a segment that would pass KeyLength; a
// negative count builds nothing.
void TKeyDescriptor::BuildKeyFields(const uint8_t* record, uint8_t* key, int32_t fieldCount) const {
  const size_t count = std::min(static_cast<size_t>(std::max(fieldCount, 0)), Fields.size());
  int32_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const TKeyField& field = Fields[i];
    if (offset + field.KeySize + 1 > KeyLength) break;
    BuildSegment(field, record, key + offset, false, CaseInsensitive, LocaleId);
    offset += field.KeySize + 1;
  }
}

// The text ends at its first zero byte or at count, so padding behind it takes no part.
int TKeyDescriptor::CompareText(const uint8_t* a, const uint8_t* b, int32_t count) const {
  if (count <= 0) return 0;
  const char* ta = reinterpret_cast<const char*>(a);
  const char* tb = reinterpret_cast<const char*>(b);
  const std::string_view va(ta, strnlen(ta, static_cast<size_t>(count)));
  const std::string_view vb(tb, strnlen(tb, static_cast<size_t>(count)));
  return LocaleCompare(LocaleId, va, vb, 0, false);
}

// For a length of 70 this compares 3 bytes, then the 61-byte word part, then 6 bytes, stopping at
// the first difference. A shorter length ends the comparison inside or before the word, which
// gives a prefix match.
int TKeyDescriptor::CompareFullText(const uint8_t* a, const uint8_t* b, int32_t length) const {
  int r = CompareBytes(a, b, std::min(length, kTextWordStart));
  if (r != 0 || length <= kTextWordStart) return r;
  const int32_t wordBytes = std::min(length, kTextWordEnd) - kTextWordStart;
  r = LocaleId == 0 ? CompareBytes(a + kTextWordStart, b + kTextWordStart, wordBytes)
                    : CompareText(a + kTextWordStart, b + kTextWordStart, wordBytes);
  if (r != 0 || length <= kTextWordEnd) return r;
  return CompareBytes(a + kTextWordEnd, b + kTextWordEnd, std::min<int32_t>(length, KeyLength) - kTextWordEnd);
}

// Only the first length bytes count, so a partial key equals every key that begins with it.
int TKeyDescriptor::CompareKeys(const uint8_t* a, const uint8_t* b, int32_t length) const {
  if (bytewise_) return CompareBytes(a, b, length);
  if (FullText) return CompareFullText(a, b, length);
  int32_t offset = 0;
  for (const TKeyField& field : Fields) {
    if (offset >= length) return 0;
    const int32_t segment = field.KeySize + 1;
    const int32_t count = std::min(segment, length - offset);
    int r;
    if (LocaleId != 0 && field.Definition.DataType == dtString) {
      r = Sign(static_cast<int>(a[offset]) - static_cast<int>(b[offset]));
      if (r == 0) r = CompareText(a + offset + 1, b + offset + 1, std::min(field.KeySize, length - offset - 1));
    } else {
      r = CompareBytes(a + offset, b + offset, count);
    }
    // The null marker is reversed along with the value, so nulls come last in a descending field.
    if (r != 0) return field.Descending ? -r : r;
    offset += segment;
  }
  // Bytes behind the last field, the RecordID tail, ascend even when the fields descend.
  if (offset < length) return CompareBytes(a + offset, b + offset, length - offset);
  return 0;
}

// Fills the key from position on so that it sorts before (low) or after (high) the keys sharing
// its leading part, giving the ends of a range search.
void TKeyDescriptor::PadKey(uint8_t* key, int32_t position, bool high) const {
  if (position < 0) position = 0;
  if (FullText) {
    if (position + 2 <= kTextWordEnd) {
      // The position comes as PartialKeyLength gives it, characters plus one, while the word
      // starts at byte 3. Five characters give position 6, and filling starts at 6 + 2 = 8, just
      // behind them.
      const int32_t from = position == 0 ? kTextWordStart : std::max(position + 2, kTextWordStart);
      std::memset(key + from, high ? Collation[255] : Collation[0], static_cast<size_t>(kTextWordEnd - from));
    }
    const int32_t from = std::max(position, kTextWordEnd);
    if (from < KeyLength) std::memset(key + from, high ? 0xFF : 0x00, static_cast<size_t>(KeyLength - from));
    return;
  }
  int32_t offset = 0;
  for (const TKeyField& field : Fields) {
    const int32_t end = offset + field.KeySize + 1;
    if (end > position) {
      const int32_t from = std::max(offset, position);
      // A descending field reverses the choice: the high end of the range needs the byte that
      // sorts first by value.
      const bool lowest = field.Descending == high;  // the byte that sorts first
      uint8_t fill;
      if (field.Definition.DataType == dtString) {
        fill = lowest ? Collation[0] : Collation[255];
      } else {
        fill = lowest ? 0x00 : 0xFF;
      }
      std::memset(key + from, fill, static_cast<size_t>(end - from));
    }
    offset = end;
  }
  const int32_t from = std::max(offset, position);
  if (from < KeyLength) std::memset(key + from, high ? 0xFF : 0x00, static_cast<size_t>(KeyLength - from));
}

// The extra byte for a partial text is its null marker. One integer field and 3 characters give 5
// + 3 + 1 = 9.
int32_t TKeyDescriptor::PartialKeyLength(int32_t fieldCount, int32_t characters) const {
  int32_t length = 0;
  for (int32_t i = 0; i < fieldCount && i < static_cast<int32_t>(Fields.size()); ++i) length += Fields[i].KeySize + 1;
  if (characters != 0) length += characters + 1;
  return std::min<int32_t>(length, KeyLength);
}

// The index name counts as part of the layout, so definitions that differ in name alone are not
// the same.
bool SameIndexLayout(const TIndexDefinition& a, const TIndexDefinition& b) {
  if (!(a.KeySize == b.KeySize && a.Descending == b.Descending && a.CaseInsensitive == b.CaseInsensitive &&
        a.Unique == b.Unique && a.Compression == b.Compression && a.KeyFieldCount == b.KeyFieldCount &&
        a.FullText == b.FullText && a.Name == b.Name)) {
    return false;
  }
  // Load reads no key field past the count.
  const size_t used = std::min<size_t>(a.KeyFieldCount, kMaxKeyFields);
  return std::equal(a.FieldNumbers.begin(), a.FieldNumbers.begin() + used, b.FieldNumbers.begin()) &&
         std::equal(a.FieldDescending.begin(), a.FieldDescending.begin() + used, b.FieldDescending.begin());
}

}  // namespace korvex
