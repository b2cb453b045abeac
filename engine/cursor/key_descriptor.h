// Index keys: the fixed-length byte strings an index orders its records by.
//
// A key is one segment per key field, in key-field order: a marker byte (1 the
// field has a value, 0 NULL) followed by the value's key form (FieldValueToKey)
// in the field's key width; an index that is not unique appends the record's
// RecordID (signed 32-bit key form) so that every key is distinct and equal
// field values order by RecordID. Bytes after a value are zero.
//
// Order: field by field, each segment as unsigned bytes, inverted for a
// descending field. With a table locale a string segment compares its marker
// byte first and then its text with the locale's collation (case respected:
// a case-insensitive index already holds upper-cased text). The RecordID tail
// always ascends. A shorter length compares only the leading bytes.
// Full-text keys (68 bytes): bytes 0-2 unsigned, the word (bytes 3-63) by
// the locale, the RecordID (64-67) unsigned.
//
// A TKeyDescriptor is the layout of one index, loaded when the cursor's active
// index changes; in natural order it is empty (key length 0).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"

namespace korvex {

// Largest key length; every key buffer holds this many bytes.
inline constexpr int32_t kMaxKeyLength = 4106;
// Record buffer header offsets the keys read.
inline constexpr int kKeyRecordIdOffset = 5;
inline constexpr int kKeyRecordHashOffset = 9;

using TKeyBuffer = std::array<uint8_t, kMaxKeyLength>;

struct TKeyField {
  int16_t FieldNumber = 0;     // -1 RecordID, -2 RecordHash
  TFieldDefinition Definition; // type, sizes and offset in the record buffer
  bool Descending = false;
  int32_t KeySize = 0;         // value bytes, marker byte not counted
};

class TKeyDescriptor {
 public:
  std::string IndexName;
  uint16_t KeyLength = 0;
  std::vector<TKeyField> Fields;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = 0;
  bool DescendingIndex = false;
  bool NoCounts = false;
  bool FullText = false;   // the text index (slot 31)
  uint32_t LocaleId = 0;   // 0: bytewise
  // Entry 0 sorts first, entry 255 last (identity without a locale).
  std::array<uint8_t, 256> Collation{};

  TKeyDescriptor();

  // Natural order: everything zero or empty.
  void Clear();
  // The layout of an index definition; `fields` resolves its key field
  // numbers (-1 and -2 included). The locale applies to string fields.
  void Load(const TIndexDefinition& index, const TFieldLookup& fields, uint32_t locale,
            const std::array<uint8_t, 256>* collation);
  bool IsEmpty() const { return KeyLength == 0; }
  // Keys compare as plain bytes (memcmp order).
  bool Bytewise() const { return bytewise_; }
  // Two keys of equal leads (LeadBytes() is 8) compare as their bytes from
  // the ninth on: no descending field and no locale text reaches past the
  // lead.
  bool TailBytewise() const { return tailBytewise_; }
  // Keys are equal only when their bytes are (no locale text).
  bool PlainEquality() const { return plainEquality_; }
  // The first LeadBytes() bytes (0 to 8) of keys, read as a big-endian
  // number and XORed with LeadFlip(), order keys as CompareKeys does over
  // those bytes: segments of plain bytes, descending ones inverted.
  int32_t LeadBytes() const { return leadBytes_; }
  uint64_t LeadFlip() const { return leadFlip_; }

  // Adds a key field; its key size comes from the definition (4 for
  // RecordID, 16 for RecordHash). Call ComputeKeyLength when done.
  void AddField(const TFieldDefinition& definition, bool descending);
  void AddRecordIdField(bool descending = false);
  // Sum of (key size + 1), plus 4 when not unique.
  void ComputeKeyLength();
  // Sets LocaleId and the collation table (identity for 0; the locale's
  // when none is given).
  void SetLocale(uint32_t locale, const std::array<uint8_t, 256>* collation);

  // The key of a record buffer (status, link, RecordID, RecordHash, then each
  // field's null-flag byte and value at its offset). Only the first
  // KeyLength bytes of `key` are written.
  void BuildKey(const uint8_t* record, uint8_t* key) const;
  // The first `fieldCount` fields' segments of that key: the first
  // PartialKeyLength(fieldCount, 0) bytes, as BuildKey writes them.
  void BuildKeyFields(const uint8_t* record, uint8_t* key, int32_t fieldCount) const;
  // -1, 0 or 1 over the first `length` bytes.
  int CompareKeys(const uint8_t* a, const uint8_t* b, int32_t length) const;
  // Fills the key from byte `position` to KeyLength with the lowest (highest)
  // value each byte can take in its field: turns a partial key into the first
  // (last) key it stands for.
  void PadKeyLow(uint8_t* key, int32_t position) const { PadKey(key, position, false); }
  void PadKeyHigh(uint8_t* key, int32_t position) const { PadKey(key, position, true); }
  // Significant length of a partial key on the first `fieldCount` fields and
  // `characters` characters of the next one (a string).
  int32_t PartialKeyLength(int32_t fieldCount, int32_t characters) const;
  // Bookmark bytes: 4 in natural order (a record number), else the key.
  int32_t GetBookmarkSize() const { return KeyLength == 0 ? 4 : KeyLength; }

 private:
  // Keys compare as plain bytes: no descending field, no locale text, not
  // the text index. Kept by every call that changes the layout.
  void UpdateBytewise();
  bool bytewise_ = false;
  bool tailBytewise_ = false;
  bool plainEquality_ = false;
  int32_t leadBytes_ = 0;
  uint64_t leadFlip_ = 0;

  void PadKey(uint8_t* key, int32_t position, bool high) const;
  int CompareText(const uint8_t* a, const uint8_t* b, int32_t count) const;
  int CompareFullText(const uint8_t* a, const uint8_t* b, int32_t length) const;
};

// The byte values in a locale's order of single characters (identity for
// 0): entry 0 (the zero byte) sorts first, entry 255 last. Computed once per
// locale.
const std::array<uint8_t, 256>& LocaleCollationTable(uint32_t locale);

// Whether two index definitions give the same key layout (everything a
// layout is loaded from).
bool SameIndexLayout(const TIndexDefinition& a, const TIndexDefinition& b);

}  // namespace korvex
