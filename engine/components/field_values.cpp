/*
 * Converts one field value between the engine's native bytes and the framework's variant, with one
 * switch on the field's data type for each direction. EngineToFieldValue reads the bytes directly.
 * FieldValueToEngine first zero-fills the buffer, then passes numeric types through NumberOf or
 * IntegerOf, which accept several variant kinds and raise EConvertError for the rest. Its bool
 * result tells the caller whether there is a value to store.
 */
#include "engine/components/field_values.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"
#include "platform/dataset/format_settings.h"
#include "platform/os/codepage.h"

namespace korvex::components {

namespace {

using platform::dataset::TBytes;

[[noreturn]] void NotConvertible(const TFieldDefinition& field) {
  throw platform::EConvertError("Invalid value for field '" + field.Name + "'");
}

// Takes the variant kinds in turn: a bool counts as 1 or 0, and text has to parse as a number.
// Null and raw bytes match no branch and raise. An int64 above 2^53 may lose its low digits here,
// which is why IntegerOf handles integers itself.
double NumberOf(const TFieldDefinition& field, const TFieldValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* text = std::get_if<std::string>(&value)) {
    double number = 0;
    if (platform::dataset::TryTextToFloat(*text, number)) return number;
  }
  NotConvertible(field);
}

// Integers and integer text stay exact. Everything else goes through a double and is rounded, by
// default with halves to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The range check comes
// last and covers every path.
int64_t IntegerOf(const TFieldDefinition& field, const TFieldValue& value, int64_t low, int64_t high) {
  int64_t number = 0;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    number = *i;
  } else if (const auto* text = std::get_if<std::string>(&value);
             text && platform::dataset::TryTextToInt(*text, number)) {
  } else {
    const double real = std::nearbyint(NumberOf(field, value));
    // Casting a double outside the int64 range is undefined, so the limit sits just below 2^63
    // (about 9.22e18). NaN and infinities are refused here too.
    if (!std::isfinite(real) || real < -9.2e18 || real > 9.2e18) NotConvertible(field);
    number = static_cast<int64_t>(real);
  }
  if (number < low || number > high) NotConvertible(field);
  return number;
}

}  // namespace

TFieldValue EngineToFieldValue(const TFieldDefinition& field, const uint8_t* native) {
  switch (field.DataType) {
    case dtString: {
      // The text ends at the first zero byte or at the physical size, so a field without a
      // terminator is not read past its end.
      const size_t length = strnlen(reinterpret_cast<const char*>(native), field.PhysicalSize);
      return platform::os::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(native), length));
    }
    case dtDate: return DateValueToDateTime(static_cast<int32_t>(LoadU32(native)));
    case dtTime: return TimeValueToDateTime(static_cast<int32_t>(LoadU32(native)));
    case dtTimeStamp: return TimeStampValueToDateTime(LoadF64(native));
    case dtBoolean: return LoadU16(native) != 0;
    // The step through int16_t restores the sign: bytes FF FF give -1 here but 65535 for dtWord.
    case dtSmallInt: return static_cast<int64_t>(static_cast<int16_t>(LoadU16(native)));
    case dtWord: return static_cast<int64_t>(LoadU16(native));
    case dtInteger: return static_cast<int64_t>(static_cast<int32_t>(LoadU32(native)));
    case dtLargeInt: return static_cast<int64_t>(LoadU64(native));
    case dtFloat: return LoadF64(native);
    case dtDecimal: {
      Currency value = 0;
      BcdValueToCurrency(native, value);
      return static_cast<double>(value) / kCurrencyScale;
    }
    case dtBytes:
    // The full physical size is returned, so a shorter value that was stored comes back with its
    // zero padding.
    case dtVarBytes: return TBytes(native, native + field.PhysicalSize);
    default: return {};
  }
}

bool FieldValueToEngine(const TFieldDefinition& field, const TFieldValue& value, std::vector<uint8_t>& native) {
  // Done before the null check, so a null also leaves a buffer of the right size filled with
  // zeros.
  native.assign(field.PhysicalSize, 0);
  if (platform::dataset::IsNullValue(value)) return false;
  uint8_t* out = native.data();
  switch (field.DataType) {
    case dtString: {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&value)) text = platform::os::Utf8ToCp1252(*s);
      else if (const auto* i = std::get_if<int64_t>(&value)) text = std::to_string(*i);
      else if (const auto* d = std::get_if<double>(&value)) text = platform::dataset::FormatFloat("", *d);
      else if (const auto* b = std::get_if<bool>(&value)) text.assign(1, *b ? 'T' : 'F');
      else NotConvertible(field);
      // Without this check PhysicalSize - 1 below would go negative and turn into a huge length.
      if (field.PhysicalSize == 0) return false;
      // One byte is kept for the terminating zero: a physical size of 21 holds 20 characters.
      // Longer text is cut without an error.
      const size_t length = std::min(text.size(), static_cast<size_t>(field.PhysicalSize - 1));
      std::memcpy(out, text.data(), length);
      // Empty text reports false, just as a null does.
      return length > 0;
    }
    case dtDate: StoreU32(out, static_cast<uint32_t>(DateTimeToDateValue(NumberOf(field, value)))); return true;
    case dtTime: StoreU32(out, static_cast<uint32_t>(DateTimeToTimeValue(NumberOf(field, value)))); return true;
    case dtTimeStamp: StoreF64(out, DateTimeToTimeStampValue(NumberOf(field, value))); return true;
    case dtBoolean: StoreU16(out, NumberOf(field, value) != 0 ? 1 : 0); return true;
    case dtSmallInt:
      StoreU16(out, static_cast<uint16_t>(IntegerOf(field, value, -32768, 32767)));
      return true;
    case dtWord: StoreU16(out, static_cast<uint16_t>(IntegerOf(field, value, 0, 65535))); return true;
    case dtInteger:
      StoreU32(out, static_cast<uint32_t>(IntegerOf(field, value, INT32_MIN, INT32_MAX)));
      return true;
    case dtLargeInt: StoreU64(out, static_cast<uint64_t>(IntegerOf(field, value, INT64_MIN, INT64_MAX))); return true;
    case dtFloat: {
      const double number = NumberOf(field, value);
      if (!std::isfinite(number)) NotConvertible(field);
      StoreF64(out, number);
      return true;
    }
    case dtDecimal: {
      // The value becomes a whole number of currency units before packing. The limit below keeps
      // the cast to Currency in range.
      const double scaled = std::nearbyint(NumberOf(field, value) * kCurrencyScale);
      if (!std::isfinite(scaled) || std::fabs(scaled) > 9.2e18) NotConvertible(field);
      if (!CurrencyToBcdValue(static_cast<Currency>(scaled), kDecimalPrecision, field.Scale, out)) {
        NotConvertible(field);
      }
      return true;
    }
    case dtBytes:
    case dtVarBytes: {
      TBytes bytes;
      if (const auto* b = std::get_if<TBytes>(&value)) bytes = *b;
      else if (const auto* s = std::get_if<std::string>(&value)) bytes.assign(s->begin(), s->end());
      else NotConvertible(field);
      // Longer values are cut to the field, and shorter ones keep the zeros from the initial fill.
      std::memcpy(out, bytes.data(), std::min(bytes.size(), native.size()));
      return true;
    }
    default: NotConvertible(field);
  }
}

}  // namespace korvex::components
