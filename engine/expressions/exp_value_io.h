// Reading and writing the typed values held in expression nodes, shared by
// the operators, the evaluator, the built-in functions and preparation.
// Values are native-endian copies; nothing here allocates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/values/data_types.h"
#include "engine/expressions/exp_token.h"

namespace korvex::exp_io {

template <typename T>
inline T Read(const TExpToken* node) {
  T value{};
  if (node->Value() && node->ValueCapacity() >= static_cast<int32_t>(sizeof(T)))
    std::memcpy(&value, node->Value(), sizeof(T));
  return value;
}

// Makes sure the buffer holds n bytes without changing DataSize.
inline void EnsureCapacity(TExpToken* node, int32_t n) {
  if (node->ValueCapacity() >= n) return;
  const int32_t size = node->DataSize;
  node->SetDataSize(n);
  node->DataSize = size;
}

template <typename T>
inline void Write(TExpToken* node, T value) {
  EnsureCapacity(node, static_cast<int32_t>(sizeof(T)));
  std::memcpy(node->Value(), &value, sizeof(T));
}

inline void WriteBoolean(TExpToken* node, bool value) { Write<int16_t>(node, value ? 1 : 0); }

// The node's value bytes zeroed over its DataSize.
inline void ZeroValue(TExpToken* node) {
  if (node->Value() && node->DataSize > 0)
    std::memset(node->Value(), 0, static_cast<size_t>(std::min(node->DataSize, node->ValueCapacity())));
}

inline void SetNull(TExpToken* node) {
  node->IsNull = 1;
  ZeroValue(node);
}

inline bool IsTextType(uint8_t type) { return type == dtString || type == dtBlob; }

// The text of a text value; an empty text for a node without a buffer.
inline const char* Text(const TExpToken* node) {
  return node->Value() ? reinterpret_cast<const char*>(node->Value()) : "";
}
// Characters before the first zero, never beyond the buffer.
inline int32_t TextLength(const TExpToken* node) {
  if (!node->Value()) return 0;
  return static_cast<int32_t>(strnlen(Text(node), static_cast<size_t>(node->ValueCapacity())));
}

// An integer value of any integer type (Word unsigned), in 64 bits.
inline int64_t IntegerOf(const TExpToken* node) {
  switch (node->DataType) {
    case dtSmallInt: return Read<int16_t>(node);
    case dtWord: return Read<uint16_t>(node);
    case dtInteger: return Read<int32_t>(node);
    case dtLargeInt: return Read<int64_t>(node);
    case dtBoolean: return Read<int16_t>(node);
    default: return 0;
  }
}

// A numeric value as an extended float (BCD by its fixed-point value).
long double FloatOf(const TExpToken* node);

// The fixed-point value (x 10,000) of a BCD node.
inline Currency CurrencyOf(const TExpToken* node) {
  Currency value = 0;
  if (node->Value() && node->ValueCapacity() >= kDecimalSize) BcdValueToCurrency(node->Value(), value);
  return value;
}

inline void WriteBcd(TExpToken* node, Currency value, uint8_t scale) {
  EnsureCapacity(node, kDecimalSize);
  CurrencyToBcdValue(value, kDecimalPrecision, scale, node->Value());
}

}  // namespace korvex::exp_io
