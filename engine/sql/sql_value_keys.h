// Keys under which equal values of one field type compare equal, for the
// in-memory lookups of equality joins and IN sub-queries. NULL equals NULL
// and an empty text is NULL, as in every comparison of the dialect.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/expressions/exp_token.h"
#include "engine/values/data_types.h"
#include "engine/values/field_definition.h"

namespace korvex {

// Whether values of the field's type can be looked up by key.
bool HasValueKeys(const TFieldDefinition& field);
// The key of a stored value (the bytes after the null flag); false when it
// is NULL.
bool StoredValueKey(const TFieldDefinition& field, const uint8_t* value, std::string& key);
// The key of an evaluated value in the field's type. Result: 1 a key, 0
// NULL, -1 a value the type cannot hold exactly (it equals nothing).
int EvaluatedValueKey(const TFieldDefinition& field, const TExpToken& value, std::string& key);

// A key of at most 8 bytes as a number: its bytes (the rest zero) and its
// length. The bytes are those StoredValueKey gives.
inline constexpr size_t kSmallKeyBytes = 8;
struct TSmallKey {
  uint64_t Bits = 0;
  uint32_t Length = 0;
};
// Whether every key of the field's type is a small key (all but texts).
bool HasSmallValueKeys(const TFieldDefinition& field);
// The small key of a stored value that is not NULL (the bytes after the
// null flag), for a field with small keys.
TSmallKey StoredValueSmallKeyOf(const TFieldDefinition& field, const uint8_t* value);
// Whole numbers, dates and times: their key is their stored bytes.
constexpr bool HasWholeNumberKey(uint8_t type) { return IsIntegerType(type) || type == dtDate || type == dtTime; }
inline TSmallKey StoredValueSmallKey(const TFieldDefinition& field, const uint8_t* value) {
  if (!HasWholeNumberKey(field.DataType)) return StoredValueSmallKeyOf(field, value);
  TSmallKey key;
  key.Length = std::min<uint32_t>(field.PhysicalSize, kSmallKeyBytes);
  std::memcpy(&key.Bits, value, key.Length);
  return key;
}
// EvaluatedValueKey for a field with small keys.
int EvaluatedValueSmallKeyOf(const TFieldDefinition& field, const TExpToken& value, TSmallKey& key);
inline int EvaluatedValueSmallKey(const TFieldDefinition& field, const TExpToken& value, TSmallKey& key) {
  if (value.IsNull || !value.Value()) return 0;
  if (value.DataType != field.DataType || !HasWholeNumberKey(field.DataType))
    return EvaluatedValueSmallKeyOf(field, value, key);
  // A whole number of the field's own type: its bytes.
  const auto capacity = static_cast<uint32_t>(std::max(0, value.ValueCapacity()));
  key = TSmallKey{};
  key.Length = std::min<uint32_t>({capacity, field.PhysicalSize, kSmallKeyBytes});
  std::memcpy(&key.Bits, value.Value(), key.Length);
  return 1;
}

}  // namespace korvex
