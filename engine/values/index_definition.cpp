/*
 * Converts an index definition to and from its 768-byte slot, builds the standard definitions and
 * measures keys. ComputeKeySum gets each key field through the caller's lookup and adds up
 * KeyFieldWidth plus a marker byte; KeySizeFromSum then turns that sum into the stored key size.
 */
#include "engine/values/index_definition.h"

#include <cstring>

#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"

namespace korvex {

namespace {
constexpr int kNameAt = 0;
constexpr int kKeySizeAt = 61;
constexpr int kDescendingAt = 126;
constexpr int kCaseInsensitiveAt = 127;
constexpr int kUniqueAt = 128;
constexpr int kCompressionAt = 129;
constexpr int kKeyFieldCountAt = 130;
// One byte for each of the 128 key fields, so the two-byte field numbers start at 131 + 128 = 259
// and end at 259 + 256 = 515.
constexpr int kFieldDescendingAt = 131;
constexpr int kFieldNumbersAt = 259;
constexpr int kFullTextAt = 515;
constexpr int kRemovalMarkAt = 517;
}  // namespace

void WriteIndexDefinition(const TIndexDefinition& index, uint8_t* bytes) {
  // Zeroes the reserved bytes 63 to 125, 516 and 518 to 767, which nothing below writes.
  std::memset(bytes, 0, kIndexDefinitionSize);
  StoreShortText(bytes + kNameAt, index.Name, kMaxIndexNameLength);
  StoreU16(bytes + kKeySizeAt, index.KeySize);
  bytes[kDescendingAt] = index.Descending ? 1 : 0;
  bytes[kCaseInsensitiveAt] = index.CaseInsensitive ? 1 : 0;
  bytes[kUniqueAt] = index.Unique ? 1 : 0;
  bytes[kCompressionAt] = index.Compression;
  bytes[kKeyFieldCountAt] = index.KeyFieldCount;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    bytes[kFieldDescendingAt + i] = index.FieldDescending[i];
    StoreI16(bytes + kFieldNumbersAt + 2 * i, index.FieldNumbers[i]);
  }
  bytes[kFullTextAt] = index.FullText ? 1 : 0;
  bytes[kRemovalMarkAt] = index.RemovalMark ? 1 : 0;
}

void ReadIndexDefinition(const uint8_t* bytes, TIndexDefinition& index) {
  index = TIndexDefinition{};
  index.Name = LoadShortText(bytes + kNameAt, kIndexDefinitionSize - kNameAt - 1);
  index.KeySize = LoadU16(bytes + kKeySizeAt);
  index.Descending = bytes[kDescendingAt] != 0;
  index.CaseInsensitive = bytes[kCaseInsensitiveAt] != 0;
  index.Unique = bytes[kUniqueAt] != 0;
  index.Compression = bytes[kCompressionAt];
  // Not limited here: a damaged byte can give up to 255, so code that walks the key fields has to
  // cap the count at kMaxKeyFields.
  index.KeyFieldCount = bytes[kKeyFieldCountAt];
  for (int i = 0; i < kMaxKeyFields; ++i) {
    index.FieldDescending[i] = bytes[kFieldDescendingAt + i];
    // Loaded signed, so the system field numbers -1 and -2 come back unchanged.
    index.FieldNumbers[i] = LoadI16(bytes + kFieldNumbersAt + 2 * i);
  }
  index.FullText = bytes[kFullTextAt] != 0;
  index.RemovalMark = bytes[kRemovalMarkAt] != 0;
}

TIndexDefinition MakeDefaultPrimaryIndex() {
  TIndexDefinition index;
  index.Unique = true;
  index.KeyFieldCount = 1;
  index.FieldNumbers[0] = kRecordIdFieldNumber;
  index.KeySize = 5;
  return index;
}

bool IsDefaultPrimaryIndex(const TIndexDefinition& index) {
  // Looks at the first field number alone, so any index that begins with RecordID passes, whatever
  // its other fields or Unique say.
  return index.FieldNumbers[0] == kRecordIdFieldNumber;
}

TIndexDefinition MakeEmptyFullTextIndex() {
  TIndexDefinition index;
  index.Name = kFullTextIndexName;
  index.KeySize = kFullTextKeySize;
  index.Compression = kcBoth;
  index.FullText = true;
  return index;
}

int32_t KeyFieldWidth(const TFieldDefinition& field) {
  if (field.FieldNumber == kRecordIdFieldNumber) return 4;
  if (field.FieldNumber == kRecordHashFieldNumber) return 16;
  return GetFieldKeySize(field);
}

int32_t ComputeKeySum(const TIndexDefinition& index, const TFieldLookup& fields) {
  int32_t sum = 0;
  int count = index.KeyFieldCount < kMaxKeyFields ? index.KeyFieldCount : kMaxKeyFields;
  for (int i = 0; i < count; ++i) {
    int32_t number = index.FieldNumbers[i];
    if (number == 0) return -1;
    const TFieldDefinition* field = fields(number);
    if (field == nullptr || field->DataType == dtBlob) return -1;
    // RecordID and RecordHash together give (4 + 1) + (16 + 1) = 22, which KeySizeFromSum makes 26
    // when the index is not unique.
    sum += KeyFieldWidth(*field) + 1;
  }
  return sum;
}

bool IsNameStartCharacter(char c) {
  // Where char is signed, bytes from 128 up are negative and would fail the range tests without
  // this cast.
  uint8_t b = static_cast<uint8_t>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || (b >= 128 && b <= 254);
}

}  // namespace korvex
