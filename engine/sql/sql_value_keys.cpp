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

bool KeyOf(const TFieldDefinition& field, const uint8_t* value, size_t capacity, std::string& key) {
  switch (field.DataType) {
    case dtString: {
      const size_t length = strnlen(reinterpret_cast<const char*>(value), capacity);
      if (length == 0) return false;  // '' is NULL
      key.assign(reinterpret_cast<const char*>(value), length);
      return true;
    }
    case dtFloat:
    case dtTimeStamp: {
      double number = 0;
      std::memcpy(&number, value, sizeof number);
      if (number == 0) number = 0;  // -0 is 0
      key.assign(reinterpret_cast<const char*>(&number), sizeof number);
      return true;
    }
    case dtDecimal: {
      const Currency number = DecimalToCurrency(value);
      key.assign(reinterpret_cast<const char*>(&number), sizeof number);
      return true;
    }
    case dtBoolean: {
      int16_t flag = 0;
      std::memcpy(&flag, value, sizeof flag);
      flag = flag != 0 ? 1 : 0;
      key.assign(reinterpret_cast<const char*>(&flag), sizeof flag);
      return true;
    }
    default:
      key.assign(reinterpret_cast<const char*>(value), std::min<size_t>(capacity, field.PhysicalSize));
      return true;
  }
}

}  // namespace

bool StoredValueKey(const TFieldDefinition& field, const uint8_t* value, std::string& key) {
  return KeyOf(field, value, field.PhysicalSize, key);
}

int EvaluatedValueKey(const TFieldDefinition& field, const TExpToken& value, std::string& key) {
  if (value.IsNull || !value.Value()) return 0;
  const auto capacity = static_cast<size_t>(std::max(0, value.ValueCapacity()));
  if (field.DataType == dtString) {
    if (value.DataType != dtString) return -1;
    return KeyOf(field, value.Value(), capacity, key) ? 1 : 0;
  }
  if (value.DataType == field.DataType && field.DataType != dtDecimal)
    return KeyOf(field, value.Value(), capacity, key) ? 1 : 0;
  uint8_t converted[kDecimalSize] = {};
  bool overflow = false;
  bool exact = false;
  if (field.DataType == dtBoolean || value.DataType == dtBoolean || value.DataType == dtString) return -1;
  if (!ConvertNumericValue(value.DataType, value.Value(), field.DataType, field.Scale, converted, overflow, &exact) ||
      !exact)
    return -1;
  return KeyOf(field, converted, sizeof converted, key) ? 1 : 0;
}

}  // namespace korvex
