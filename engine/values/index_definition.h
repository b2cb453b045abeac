// Index definitions of the index file: 32 slots of 768 bytes (slot 0 the
// primary index, 1 to 30 the secondary indexes, 31 the full-text index), the
// key size rules and the standard definitions.
//
// Key size K = the sum over the key fields of (key width + 1), plus 4 for an
// index that is not unique (the RecordID ends every key). RecordID counts 4,
// RecordHash 16, any other field its key width; BLOB fields are never key
// fields. The sum without the 4 lies between 1 and 4106 and at most
// (page size - 13) div 3.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/values/field_definition.h"

namespace korvex {

inline constexpr int kIndexDefinitionSize = 768;
inline constexpr int kIndexSlotCount = 32;
inline constexpr int kFullTextSlot = 31;
inline constexpr int kMaxSecondaryIndexes = 30;
inline constexpr int kMaxKeyFields = 128;
inline constexpr int32_t kMaxKeySum = 4106;
inline constexpr int kMaxIndexNameLength = 60;
inline constexpr int64_t kIndexDefinitionsOffset = 512;
inline constexpr int64_t kIndexPagesOffset = 512 + kIndexSlotCount * kIndexDefinitionSize;  // 25088
inline constexpr const char* kFullTextIndexName = "Sys Text";
inline constexpr uint16_t kFullTextKeySize = 68;

// Key compressions.
inline constexpr uint8_t kcNone = 0;
inline constexpr uint8_t kcLeading = 1;   // leading bytes equal to the previous key's
inline constexpr uint8_t kcTrailing = 2;  // trailing zero bytes
inline constexpr uint8_t kcBoth = 3;

struct TIndexDefinition {
  std::string Name;          // empty for the primary index
  uint16_t KeySize = 0;      // K
  bool Descending = false;   // defined descending as a whole
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = kcNone;
  uint8_t KeyFieldCount = 0;
  std::array<uint8_t, kMaxKeyFields> FieldDescending{};
  std::array<int16_t, kMaxKeyFields> FieldNumbers{};  // 0 ends the list
  bool FullText = false;
  bool RemovalMark = false;  // set only during a header repair
};

// The 32 slots of a table's index definitions.
using TIndexDefinitions = std::array<TIndexDefinition, kIndexSlotCount>;

// The 768 bytes of a slot (reserved bytes zero, the name cut to 60).
void WriteIndexDefinition(const TIndexDefinition& index, uint8_t* bytes);
// Nothing outside the 768 bytes is read; a damaged name length may give a
// name longer than 60 characters, which the header check reports.
void ReadIndexDefinition(const uint8_t* bytes, TIndexDefinition& index);

// Unique index on RecordID, key size 5: the primary index of a table created
// without a primary key.
TIndexDefinition MakeDefaultPrimaryIndex();
bool IsDefaultPrimaryIndex(const TIndexDefinition& index);
// Slot 31 of a table without a full-text index: "Sys Text", key size 68,
// compression 3, full-text, no key fields.
TIndexDefinition MakeEmptyFullTextIndex();

// A field of the table by number (1..n; -1 and -2 the system fields), or
// nullptr.
using TFieldLookup = std::function<const TFieldDefinition*(int32_t number)>;

// Bytes of a key field in a key, its marker byte not counted: 4 for
// RecordID, 16 for RecordHash, the key width of any other field.
int32_t KeyFieldWidth(const TFieldDefinition& field);
// The summed key size (without the RecordID of a non-unique index) of the
// first KeyFieldCount field numbers; -1 when one of them is 0, names no field
// or names a BLOB field.
int32_t ComputeKeySum(const TIndexDefinition& index, const TFieldLookup& fields);
inline uint16_t KeySizeFromSum(int32_t sum, bool unique) { return static_cast<uint16_t>(sum + (unique ? 0 : 4)); }
// Largest summed key size of an index file with pages of this size.
inline int32_t MaxKeySum(uint32_t pageSize) {
  int64_t limit = pageSize > 13 ? (int64_t{pageSize} - 13) / 3 : 0;
  return static_cast<int32_t>(limit < kMaxKeySum ? limit : kMaxKeySum);
}

// First character of a field or index name: A to Z, a to z, "_" or 128 to 254.
bool IsNameStartCharacter(char c);

}  // namespace korvex
