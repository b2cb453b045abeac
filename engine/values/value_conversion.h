// Conversion of a value from any engine data type to any other, and the
// byte-sortable key form of every value.
//
// Values lie in buffers in their native (little-endian) form as
// data_types.h describes. Key forms are big-endian with the sign arranged so
// that an unsigned byte comparison orders them as the values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/values/data_types.h"
#include "engine/values/format_settings.h"
#include "engine/values/field_definition.h"

namespace korvex {

// Converts the value in `buffer` in place. The buffer must hold
// max(sourceSize, destinationSize) bytes; nothing is written past that. A
// text cut to a shorter text keeps its first destinationSize - 1 characters,
// but a value whose text form does not fit fails. A value an integer type
// cannot hold fails (never wraps); texts read as numbers may have blanks
// around them; a DECIMAL result takes the destination scale, rounded as
// ROUND rounds (halves away from zero); a TIME becomes a TIMESTAMP on day
// 693594 (date-time 0). Returns false when the value cannot be converted;
// the buffer then holds the destination type's zero value (for DATE, TIME
// and TIMESTAMP the value of date-time 0: day 693594, midnight), an empty
// text, or, for an unsupported pair, zeroed destination bytes.
// Numbers read from and written to texts use the settings' decimal separator
// ("." is always read too).
bool ConvertFieldValue(uint8_t sourceType, int sourceSize, int sourceScale, uint8_t destinationType,
                       int destinationSize, int destinationScale, void* buffer,
                       const TFormatSettings& settings = AnsiFormatSettings());

// Key bytes --------------------------------------------------------------------

// 4 bytes, most significant first, sign bit inverted (DATE, INTEGER, TIME).
inline void IntegerToKeyBytes(int32_t value, uint8_t* key) {
  const uint32_t bits = static_cast<uint32_t>(value) ^ 0x80000000u;
  key[0] = static_cast<uint8_t>(bits >> 24);
  key[1] = static_cast<uint8_t>(bits >> 16);
  key[2] = static_cast<uint8_t>(bits >> 8);
  key[3] = static_cast<uint8_t>(bits);
}
// 2 bytes, most significant first (BOOLEAN, WORD).
void WordToKeyBytes(uint16_t value, uint8_t* key);
// 2 bytes, most significant first, sign bit inverted.
void SmallIntToKeyBytes(int16_t value, uint8_t* key);
// 8 bytes: a value >= 0 (also -0) most significant first with the top bit
// set; a negative value with every bit inverted (FLOAT, TIMESTAMP).
void FloatToKeyBytes(double value, uint8_t* key);
// 8 bytes, most significant first, sign bit inverted (fixed-point of DECIMAL).
void CurrencyToKeyBytes(Currency value, uint8_t* key);
void LargeIntToKeyBytes(int64_t value, uint8_t* key);

// Writes the key form of `value` into keyField[1...] (keyField[0] belongs to
// the caller, which keeps the null marker there). A string is copied (at most
// physical size - 1 characters and a null, the rest of its key zero-filled)
// and, with caseInsensitive, the copy is upper-cased with the locale; the
// caller's value is never changed.
void FieldValueToKey(const TFieldDefinition& field, const void* value, uint8_t* keyField,
                     bool caseInsensitive, uint32_t locale);

}  // namespace korvex
