/*
 * Turns field values into byte keys, so that a lookup can test equality by comparing bytes. Stored
 * and evaluated values take separate entries but meet in the same helpers, which is what makes
 * their keys agree. An evaluated value is first brought to the field's type. Keys come as a string
 * or, for types whose keys fit 8 bytes, as a number with a length, both filled by one routine. The
 * functions share no state.
 */
#include "engine/sql/sql_value_keys.h"

#include <algorithm>
#include <cstring>

#include "engine/expressions/exp_prepare.h"
#include "engine/sql/sql_select_exec.h"

namespace korvex {

bool HasValueKeys(const TFieldDefinition& field) {
  switch (field.DataType) {
    case dtString:
    case dtDate:
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtDecimal:
    case dtTime:
    case dtTimeStamp:
    case dtWord:
    case dtLargeInt:
      return true;
    default:
      return false;
  }
}

namespace {

// Whether the type's keys are small keys, by type and stored size.
bool SmallKeyType(uint8_t type, size_t physicalSize) {
  // A whole number's key is its stored bytes, so its size decides; the types below have keys of
  // fixed length, whatever their stored size.
  if (HasWholeNumberKey(type)) return physicalSize <= kSmallKeyBytes;
  return type == dtFloat || type == dtTimeStamp || type == dtDecimal || type == dtBoolean;
}

// The key of a value of a type with small keys: at most 8 bytes into
// `out`, its length returned.
size_t FixedKeyOf(const TFieldDefinition& field, const uint8_t* value, size_t capacity, uint8_t* out) {
  switch (field.DataType) {
    case dtFloat:
    case dtTimeStamp: {
      double number = 0;
      std::memcpy(&number, value, sizeof number);
      // Keys are compared as bytes, and -0 differs from 0 in its sign bit, though the two compare
      // equal.
      if (number == 0) number = 0;  // -0 is 0
      std::memcpy(out, &number, sizeof number);
      return sizeof number;
    }
    case dtDecimal: {
      // The key is the Currency form, not the stored decimal bytes, so both sides of a lookup must
      // come through here.
      const Currency number = DecimalToCurrency(value);
      std::memcpy(out, &number, sizeof number);
      return sizeof number;
    }
    case dtBoolean: {
      int16_t flag = 0;
      std::memcpy(&flag, value, sizeof flag);
      // Any nonzero flag becomes 1: stored values of -1 and 1 give the same two-byte key.
      flag = flag != 0 ? 1 : 0;
      std::memcpy(out, &flag, sizeof flag);
      return sizeof flag;
    }
    default: {
      // Must give the same bytes and length as the inline shortcuts in the header, which skip this
      // function for whole numbers.
      const size_t length = std::min<size_t>({capacity, field.PhysicalSize, kSmallKeyBytes});
      std::memcpy(out, value, length);
      return length;
    }
  }
}

TSmallKey SmallKeyOf(const TFieldDefinition& field, const uint8_t* value, size_t capacity) {
  TSmallKey key;
  // Zeroed because all 8 bytes go into Bits: a boolean fills two, and the other six must not vary
  // between equal values.
  uint8_t bytes[kSmallKeyBytes] = {};
  key.Length = static_cast<uint32_t>(FixedKeyOf(field, value, capacity, bytes));
  std::memcpy(&key.Bits, bytes, sizeof key.Bits);
  return key;
}

bool KeyOf(const TFieldDefinition& field, const uint8_t* value, size_t capacity, std::string& key) {
  if (field.DataType == dtString) {
    // The search stops at the capacity, so a text that fills its field needs no terminator.
    const size_t length = strnlen(reinterpret_cast<const char*>(value), capacity);
    if (length == 0) return false;  // '' is NULL
    key.assign(reinterpret_cast<const char*>(value), length);
    return true;
  }
  if (!SmallKeyType(field.DataType, field.PhysicalSize)) {
    key.assign(reinterpret_cast<const char*>(value), std::min<size_t>(capacity, field.PhysicalSize));
    return true;
  }
  uint8_t bytes[kSmallKeyBytes];
  // The bytes are written while the arguments are evaluated, before assign reads them, and only
  // the returned length is read.
  key.assign(reinterpret_cast<const char*>(bytes), FixedKeyOf(field, value, capacity, bytes));
  return true;
}

// An evaluated value of another type than a text field's, in the field's
// type: its bytes (in `converted` when converted) and their capacity.
// Result as EvaluatedValueKey's.
int EvaluatedBytes(const TFieldDefinition& field, const TExpToken& value, uint8_t (&converted)[kDecimalSize],
                   const uint8_t*& bytes, size_t& capacity) {
  if (value.IsNull || !value.Value()) return 0;
  // A decimal is converted even from its own type, to bring it to the field's scale.
  if (value.DataType == field.DataType && field.DataType != dtDecimal) {
    bytes = value.Value();
    // A negative capacity would become a huge size in the cast, so it counts as 0.
    capacity = static_cast<size_t>(std::max(0, value.ValueCapacity()));
    return 1;
  }
  bool overflow = false;
  bool exact = false;
  if (field.DataType == dtBoolean || value.DataType == dtBoolean || value.DataType == dtString) return -1;
  // An inexact result is refused, not rounded: 2.5 sought in an integer field gives -1, where a
  // key for 2 or 3 would find wrong rows.
  if (!ConvertNumericValue(value.DataType, value.Value(), field.DataType, field.Scale, converted, overflow, &exact) ||
      !exact)
    return -1;
  bytes = converted;
  // This is the whole buffer, often more than the type needs; the key functions cut it to the
  // field's size.
  capacity = sizeof converted;
  return 1;
}

}  // namespace

bool StoredValueKey(const TFieldDefinition& field, const uint8_t* value, std::string& key) {
  return KeyOf(field, value, field.PhysicalSize, key);
}

bool HasSmallValueKeys(const TFieldDefinition& field) { return SmallKeyType(field.DataType, field.PhysicalSize); }

TSmallKey StoredValueSmallKeyOf(const TFieldDefinition& field, const uint8_t* value) {
  return SmallKeyOf(field, value, field.PhysicalSize);
}

int EvaluatedValueKey(const TFieldDefinition& field, const TExpToken& value, std::string& key) {
  if (field.DataType == dtString) {
    if (value.IsNull || !value.Value()) return 0;
    if (value.DataType != dtString) return -1;
    const auto capacity = static_cast<size_t>(std::max(0, value.ValueCapacity()));
    // An empty text gives 0, the same result as NULL.
    return KeyOf(field, value.Value(), capacity, key) ? 1 : 0;
  }
  uint8_t converted[kDecimalSize] = {};
  const uint8_t* bytes = nullptr;
  size_t capacity = 0;
  const int found = EvaluatedBytes(field, value, converted, bytes, capacity);
  if (found <= 0) return found;
  return KeyOf(field, bytes, capacity, key) ? 1 : 0;
}

int EvaluatedValueSmallKeyOf(const TFieldDefinition& field, const TExpToken& value, TSmallKey& key) {
  // Lives here because the bytes may point into it until the key is made.
  uint8_t converted[kDecimalSize] = {};
  const uint8_t* bytes = nullptr;
  size_t capacity = 0;
  const int found = EvaluatedBytes(field, value, converted, bytes, capacity);
  if (found <= 0) return found;
  key = SmallKeyOf(field, bytes, capacity);
  return 1;
}

}  // namespace korvex
