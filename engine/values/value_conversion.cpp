/*
 * Changes a field value from one engine data type to another within a single buffer, and encodes
 * values as key bytes whose unsigned comparison follows the order of the values. ConvertFieldValue
 * settles same-type, string, byte and BLOB sources first, then switches on the source type,
 * handing string sources to FromString. Source and result share the buffer, so a value that is
 * re-encoded is first read into a local and only then overwritten. FieldValueToKey is the separate
 * entry for keys: it picks an encoder by data type and writes to a key buffer of its own. No state
 * is kept between calls.
 */
#include "engine/values/value_conversion.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/values/literal_texts.h"
#include "engine/values/locale_compare.h"
#include "engine/values/number_utils.h"
#include "platform/os/exceptions.h"

namespace korvex {
namespace {

// Day number of 31 December 9999, the last day with a text.
constexpr int32_t kLastDayNumber = 3652059;

// Copies through memcpy, so the buffer needs no particular alignment. T alone decides how many
// bytes are read.
template <typename T>
T Load(const void* buffer) {
  T value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

// The argument's type decides how many bytes are written, which is why callers cast first:
// int16_t{0} writes two bytes, a plain 0 would write four.
template <typename T>
void Store(void* buffer, T value) {
  std::memcpy(buffer, &value, sizeof value);
}

// Reads any integer type, sign-extended (WORD zero-extended).
int64_t LoadInteger(uint8_t type, const void* buffer) {
  // The same two bytes FF FF load as -1 for SMALLINT and as 65535 for WORD. The default reads
  // eight bytes, so only integer types may be passed.
  switch (type) {
    case dtSmallInt: return Load<int16_t>(buffer);
    case dtWord: return Load<uint16_t>(buffer);
    case dtInteger: return Load<int32_t>(buffer);
    default: return Load<int64_t>(buffer);
  }
}

// Whether an integer type holds the value.
bool IntegerFits(uint8_t type, int64_t value) {
  // For example, 40000 fits WORD but not SMALLINT, and -1 fits SMALLINT but not WORD.
  switch (type) {
    case dtSmallInt: return value >= INT16_MIN && value <= INT16_MAX;
    case dtWord: return value >= 0 && value <= UINT16_MAX;
    case dtInteger: return value >= INT32_MIN && value <= INT32_MAX;
    default: return true;
  }
}

// Stores the low bits of a 64-bit integer in an integer type.
void StoreInteger(uint8_t type, void* buffer, int64_t value) {
  // The casts drop high bits without notice, so callers check IntegerFits beforehand and pass 0
  // when the value does not fit.
  switch (type) {
    case dtSmallInt: Store(buffer, static_cast<int16_t>(value)); break;
    case dtWord: Store(buffer, static_cast<uint16_t>(value)); break;
    case dtInteger: Store(buffer, static_cast<int32_t>(value)); break;
    default: Store(buffer, value); break;
  }
}

// The text form of a value: it fits the destination (size includes the
// null) whole or the conversion fails, leaving an empty text; digits are
// never cut.
bool StoreText(void* buffer, int destinationSize, const std::string& text) {
  // With no room at all, not even the terminating null may be written.
  if (destinationSize <= 0) return false;
  // One byte is reserved for the null: "12345" fails with a destination size of 5 and leaves an
  // empty text, but fits with 6.
  if (text.size() > static_cast<size_t>(destinationSize - 1)) {
    static_cast<char*>(buffer)[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = '\0';
  return true;
}

// The value rounded to the scale, halves to even.
bool StoreDecimal(void* buffer, Currency value, int scale) {
  // Built in a local array so that the buffer receives either a complete decimal or all zeros,
  // whatever a failed conversion left behind.
  uint8_t decimal[kDecimalSize];
  const bool ok = CurrencyToBcdValue(value, kDecimalPrecision, static_cast<uint8_t>(scale), decimal);
  if (!ok) std::memset(decimal, 0, sizeof decimal);
  std::memcpy(buffer, decimal, kDecimalSize);
  return ok;
}

// A size of zero or less is ignored. FromString relies on this, since it passes a negative size
// when the text is longer than the destination; cast to size_t, that would become a huge count.
void Zero(void* buffer, int size) {
  if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size));
}

// Raw bytes kept; bytes the source did not cover are zeroed.
bool KeepRaw(void* buffer, int sourceSize, int destinationSize) {
  // A 4-byte INTEGER going to 10 bytes gets zeros at offsets 4 to 9. A destination no larger than
  // the source needs no write, as the bytes are already in place.
  if (destinationSize > sourceSize) {
    std::memset(static_cast<uint8_t*>(buffer) + sourceSize, 0,
                static_cast<size_t>(destinationSize - sourceSize));
  }
  return true;
}

bool FloatToInteger(double value, int64_t& result) {
  // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2. The upper test is >=
  // because 2^63 is exact as a double while INT64_MAX is not, and casting a double outside the
  // range is undefined. NaN and infinities fail the isfinite test.
  const double truncated = std::trunc(value);
  if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 ||
      truncated >= 9223372036854775808.0) {
    return false;
  }
  result = static_cast<int64_t>(truncated);
  return true;
}

bool FloatToCurrency(double value, Currency& result) {
  // The range is checked after scaling, because it is the scaled integer that must fit in 64 bits.
  const double scaled = std::round(value * kCurrencyScale);  // halves away from zero, as ROUND
  if (!std::isfinite(scaled) || scaled < -9223372036854775808.0 || scaled >= 9223372036854775808.0) {
    return false;
  }
  result = static_cast<Currency>(scaled);
  return true;
}

// The value of date-time 0 in a DATE, TIME or TIMESTAMP.
void StoreZeroDateTime(uint8_t type, void* buffer) {
  // A TIMESTAMP counts milliseconds on the same day numbering as DATE, hence the product. Other
  // types leave the buffer untouched.
  if (type == dtDate) Store(buffer, kDateDelta);
  if (type == dtTime) Store(buffer, int32_t{0});
  if (type == dtTimeStamp) Store(buffer, static_cast<double>(kDateDelta) * kMSecsPerDay);
}

bool FromString(int sourceSize, uint8_t destination, int destinationSize, int destinationScale,
                void* buffer, const TFormatSettings& settings) {
  const char* chars = static_cast<const char*>(buffer);
  // The text is copied out before any result is stored over it. strnlen stops at sourceSize when
  // there is no null, and a negative size counts as an empty text.
  std::string text(chars, strnlen(chars, static_cast<size_t>(sourceSize > 0 ? sourceSize : 0)));
  // Every number reads with blanks around it.
  if (IsIntegerType(destination) || destination == dtFloat || destination == dtDecimal) {
    // For "  42 " first is 2 and the last non-blank is 3, so substr(2, 2) gives "42". The npos
    // test is needed because substr throws for a start beyond the end. Only spaces are dropped,
    // not tabs.
    const size_t first = text.find_first_not_of(' ');
    text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
  }
  // A failure leaves in one of two ways, an EConvertError or a break out of the switch, and both
  // reach the second switch, which stores the zero value.
  try {
    switch (destination) {
      case dtDate:
        Store(buffer, DateTimeToDateValue(EngineTextToDate(text)));
        return true;
      case dtBoolean:
        Store(buffer, static_cast<int16_t>(EngineTextToBoolean(text) ? 1 : 0));
        return true;
      case dtSmallInt:
      case dtInteger:
      case dtWord: {
        int32_t value = 0;
        // The text is read as 32 bits and then checked against the narrower type: "70000" parses,
        // but fails for WORD and stores 0.
        if (!TryStrToInt(text, value) || !IntegerFits(destination, value)) break;
        StoreInteger(destination, buffer, value);
        return true;
      }
      case dtLargeInt: {
        int64_t value = 0;
        if (!TryStrToInt64(text, value)) break;
        Store(buffer, value);
        return true;
      }
      case dtFloat:
        Store(buffer, EngineTextToFloat(text, settings));
        return true;
      case dtDecimal:
        // "." is the decimal separator whatever the settings.
        if (!StoreDecimal(buffer, EngineTextToCurrency(text, settings), destinationScale)) break;
        return true;
      case dtTime:
        Store(buffer, DateTimeToTimeValue(EngineTextToTime(text)));
        return true;
      case dtTimeStamp:
        Store(buffer, DateTimeToTimeStampValue(EngineTextToDateTime(text)));
        return true;
      // "abc" into 8 bytes keeps its three bytes and gets five zeros from offset 3.
      case dtBytes:
      case dtVarBytes:
        // The text's bytes stay where they are; zeros follow up to the size.
        Zero(static_cast<uint8_t*>(buffer) + text.size(),
             destinationSize - static_cast<int>(text.size()));
        return true;
      default:
        Zero(buffer, destinationSize);
        return false;
    }
  } catch (const platform::EConvertError&) {
  }
  // A text that does not read.
  switch (destination) {
    case dtDecimal:
      std::memset(buffer, 0, kDecimalSize);
      break;
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      StoreZeroDateTime(destination, buffer);
      break;
    case dtBoolean:
      Store(buffer, int16_t{0});
      break;
    case dtFloat:
      Store(buffer, 0.0);
      break;
    // Only integer types arrive here, since byte and unsupported destinations have already
    // returned.
    default:
      StoreInteger(destination, buffer, 0);
      break;
  }
  return false;
}

}  // namespace

bool ConvertFieldValue(uint8_t sourceType, int sourceSize, int sourceScale, uint8_t destinationType,
                       int destinationSize, int destinationScale, void* buffer,
                       const TFormatSettings& settings) {
  (void)sourceScale;
  char* chars = static_cast<char*>(buffer);

  // 1. Same type; a DECIMAL takes the destination's scale.
  if (sourceType == dtDecimal && destinationType == dtDecimal) {
    Currency value = 0;
    if (!BcdValueToCurrency(static_cast<const uint8_t*>(buffer), value)) return false;
    return StoreDecimal(buffer, value, destinationScale);
  }
  if (sourceType == destinationType) {
    // The size includes the null: "HELLO" going to size 5 has length 5, so byte 4 becomes the null
    // and "HELL" remains. Such a cut still counts as success, unlike in StoreText.
    if (sourceType == dtString && destinationSize > 0 &&
        strnlen(chars, static_cast<size_t>(sourceSize)) >= static_cast<size_t>(destinationSize)) {
      chars[destinationSize - 1] = '\0';
    }
    return true;
  }

  // 2. From a string.
  if (sourceType == dtString) {
    return FromString(sourceSize, destinationType, destinationSize, destinationScale, buffer, settings);
  }

  // 8. From BYTES or VARBYTES.
  if (IsBytesType(sourceType)) {
    if (destinationType == dtBlob) {
      Zero(buffer, destinationSize);
      return false;
    }
    // A longer source is cut as a text; other types keep their bytes whole.
    if (destinationType == dtString && sourceSize > destinationSize && destinationSize > 0) {
      chars[destinationSize - 1] = '\0';
    }
    return true;
  }

  // 11. From a BLOB or an unknown type: nothing to convert.
  if (sourceType == dtBlob || GetTypeMaxSize(sourceType, 0) == 0) return true;

  // Every other source may go to BYTES or VARBYTES as raw bytes.
  if (IsBytesType(destinationType)) return KeepRaw(buffer, sourceSize, destinationSize);

  // A case that has no conversion for the destination breaks out, and the end of the function then
  // zeroes the destination and returns false.
  switch (sourceType) {
    case dtDate: {  // 3.
      const int32_t day = Load<int32_t>(buffer);
      // The comma expression writes the empty text, discards StoreText's result and yields false.
      if (destinationType == dtString) {
        // A day outside years 1 to 9999 has no text.
        if (day < 1 || day > kLastDayNumber) return StoreText(buffer, destinationSize, ""), false;
        return StoreText(buffer, destinationSize, DateToEngineText(DateValueToDateTime(day)));
      }
      if (destinationType == dtTimeStamp) {
        Store(buffer, static_cast<double>(day) * kMSecsPerDay);
        return true;
      }
      break;
    }
    case dtBoolean: {  // 4.
      // Any non-zero value is true, which covers both the 1 stored from texts and the -1 stored
      // from numbers.
      const bool value = Load<int16_t>(buffer) != 0;
      if (destinationType == dtString) return StoreText(buffer, destinationSize, BooleanToEngineText(value));
      if (IsIntegerType(destinationType)) {
        StoreInteger(destinationType, buffer, value ? 1 : 0);
        return true;
      }
      if (destinationType == dtFloat) {
        Store(buffer, value ? 1.0 : 0.0);
        return true;
      }
      // A Currency is an integer scaled by kCurrencyScale, so the scale itself stands for one.
      if (destinationType == dtDecimal) return StoreDecimal(buffer, value ? kCurrencyScale : 0, destinationScale);
      break;
    }
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt: {  // 5.
      const int64_t value = LoadInteger(sourceType, buffer);
      if (destinationType == dtString) return StoreText(buffer, destinationSize, std::to_string(value));
      if (destinationType == dtBoolean) {
        Store(buffer, static_cast<int16_t>(value != 0 ? -1 : 0));
        return true;
      }
      if (IsIntegerType(destinationType)) {
        // 70000 going to SMALLINT stores 0 and returns false, where a plain cast would have stored
        // 4464.
        const bool fits = IntegerFits(destinationType, value);
        StoreInteger(destinationType, buffer, fits ? value : 0);
        return fits;
      }
      if (destinationType == dtFloat) {
        // Beyond 2^53 a double cannot hold every integer, so large LARGEINT values may be rounded,
        // still with a true result.
        Store(buffer, static_cast<double>(value));
        return true;
      }
      if (destinationType == dtDecimal) {
        // The product can exceed 64 bits, so it is formed in 128 bits and range-checked before it
        // is narrowed.
        const __int128 scaled = static_cast<__int128>(value) * kCurrencyScale;
        if (scaled > INT64_MAX || scaled < INT64_MIN) {
          std::memset(buffer, 0, kDecimalSize);
          return false;
        }
        return StoreDecimal(buffer, static_cast<Currency>(scaled), destinationScale);
      }
      break;
    }
    case dtFloat: {  // 6.
      const double value = Load<double>(buffer);
      if (destinationType == dtString) return StoreText(buffer, destinationSize, FloatToEngineText(value));
      if (destinationType == dtBoolean) {
        Store(buffer, static_cast<int16_t>(value != 0 ? -1 : 0));
        return true;
      }
      if (IsIntegerType(destinationType)) {
        int64_t result = 0;
        // Truncation comes before the range check: 40000.5 becomes 40000, which WORD accepts and
        // SMALLINT refuses.
        const bool ok = FloatToInteger(value, result) && IntegerFits(destinationType, result);
        StoreInteger(destinationType, buffer, ok ? result : 0);
        return ok;
      }
      if (destinationType == dtDecimal) {
        Currency result = 0;
        if (!FloatToCurrency(value, result)) {
          std::memset(buffer, 0, kDecimalSize);
          return false;
        }
        return StoreDecimal(buffer, result, destinationScale);
      }
      break;
    }
    case dtDecimal: {  // 7.
      Currency value = 0;
      const bool ok = BcdValueToCurrency(static_cast<const uint8_t*>(buffer), value);
      if (destinationType == dtString) {
        return ok ? StoreText(buffer, destinationSize, CurrencyToPlatformText(value, settings))
                  : (StoreText(buffer, destinationSize, ""), false);
      }
      if (destinationType == dtBoolean) {
        Store(buffer, static_cast<int16_t>(value != 0 ? -1 : 0));
        return ok;
      }
      if (destinationType == dtFloat) {
        Store(buffer, static_cast<double>(value) / kCurrencyScale);
        return ok;
      }
      if (IsIntegerType(destinationType)) {
        // Integer division drops the fraction toward zero before the range check, so -0.5 becomes
        // 0 and fits even a WORD.
        const bool fits = ok && IntegerFits(destinationType, value / kCurrencyScale);
        StoreInteger(destinationType, buffer, fits ? value / kCurrencyScale : 0);
        return fits;
      }
      break;
    }
    case dtTime: {  // 9.
      const int32_t msecs = Load<int32_t>(buffer);
      if (destinationType == dtString) {
        return StoreText(buffer, destinationSize, TimeToEngineText(true, TimeValueToDateTime(msecs)));
      }
      if (destinationType == dtTimeStamp) {
        // On the zero date of the date-time scale, as a time literal reads.
        Store(buffer, static_cast<double>(kDateDelta) * kMSecsPerDay + msecs);
        return true;
      }
      break;
    }
    case dtTimeStamp: {  // 10.
      // Rounding to whole milliseconds comes before the split into day and time. A stamp 0.4 ms
      // short of midnight therefore becomes midnight of the next day in the date and the time
      // alike.
      const double stamp = std::round(Load<double>(buffer));
      const double day = std::floor(stamp / kMSecsPerDay);
      const bool valid = std::isfinite(stamp) && day >= 1 && day <= kLastDayNumber;
      if (destinationType == dtString) {
        return valid ? StoreText(buffer, destinationSize,
                                 DateTimeToEngineText(true, TimeStampValueToDateTime(stamp)))
                     : (StoreText(buffer, destinationSize, ""), false);
      }
      if (destinationType == dtDate) {
        // The cast to int32_t runs only for a valid day, so it cannot overflow.
        Store(buffer, valid ? static_cast<int32_t>(day) : kDateDelta);
        return valid;
      }
      if (destinationType == dtTime) {
        // What remains after the whole days is the millisecond within the day, from 0 up to but
        // not including kMSecsPerDay.
        Store(buffer, valid ? static_cast<int32_t>(stamp - day * kMSecsPerDay) : 0);
        return valid;
      }
      break;
    }
    default:
      break;
  }
  // 12. Pairs without a conversion.
  Zero(buffer, destinationSize);
  return false;
}

// Key bytes -----------------------------------------------------------------------

namespace {

// The low `bytes` bytes of bits, most significant first (one swap and
// one store, not a byte at a time).
void BigEndian(uint64_t bits, int bytes, uint8_t* key) {
  if constexpr (std::endian::native == std::endian::little) {
    // The shift moves the wanted bytes to the top and the swap brings them to the front in memory.
    // With 0x1234 and 2 bytes, the shift by 48 gives 0x1234000000000000, the swap 0x3412, and the
    // stored bytes are 12 34. The count must be 1 to 8, as 0 would shift by 64, which is
    // undefined.
    const uint64_t swapped = __builtin_bswap64(bits << (8 * (8 - bytes)));
    std::memcpy(key, &swapped, static_cast<size_t>(bytes));
    return;
  }
  // Fills the key from its last byte backwards, taking the lowest byte of bits each time.
  for (int i = bytes - 1; i >= 0; --i) {
    key[i] = static_cast<uint8_t>(bits);
    bits >>= 8;
  }
}

}  // namespace

void WordToKeyBytes(uint16_t value, uint8_t* key) { BigEndian(value, 2, key); }

void SmallIntToKeyBytes(int16_t value, uint8_t* key) {
  // Inverting the sign bit puts negatives below positives: -1 gives 7F FF, 0 gives 80 00 and 1
  // gives 80 01.
  BigEndian(static_cast<uint16_t>(value) ^ 0x8000u, 2, key);
}

void FloatToKeyBytes(double value, uint8_t* key) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Bit patterns of non-negative doubles already rise with the value, so the top bit only lifts
  // them above the negatives. Negative patterns rise with magnitude, so inverting them reverses
  // that order: -2.0 starts 3F FF, -1.0 starts 40 0F and 1.0 starts BF F0. Both zeros get the same
  // key.
  if (value >= 0) {  // -0 included: its bits already carry the top bit
    bits |= 0x8000000000000000ull;
  } else {
    bits = ~bits;
  }
  BigEndian(bits, 8, key);
}

void CurrencyToKeyBytes(Currency value, uint8_t* key) {
  // Works on the scaled integer, so the key does not depend on the number of decimals in the
  // field.
  BigEndian(static_cast<uint64_t>(value) ^ 0x8000000000000000ull, 8, key);
}

void LargeIntToKeyBytes(int64_t value, uint8_t* key) {
  BigEndian(static_cast<uint64_t>(value) ^ 0x8000000000000000ull, 8, key);
}

void FieldValueToKey(const TFieldDefinition& field, const void* value, uint8_t* keyField,
                     bool caseInsensitive, uint32_t locale) {
  uint8_t* key = keyField + 1;
  switch (field.DataType) {
    case dtString: {
      const size_t size = field.PhysicalSize;
      // Without this return, size - 1 would wrap round to a huge length.
      if (size == 0) return;
      const char* text = static_cast<const char*>(value);
      const size_t length = strnlen(text, size - 1);
      std::memcpy(key, text, length);
      // With size 6, "Bob" becomes three characters and three zeros. The fill keeps stray bytes
      // after the source's null out of the key, so equal texts give equal keys, and it supplies
      // the null that ends the text for the upper-casing.
      std::memset(key + length, 0, size - length);
      if (caseInsensitive) LocaleUpperCase(locale, reinterpret_cast<char*>(key));
      break;
    }
    case dtDate:
    case dtInteger:
    case dtTime:
      IntegerToKeyBytes(Load<int32_t>(value), key);
      break;
    case dtBoolean:
    case dtWord:
      WordToKeyBytes(Load<uint16_t>(value), key);
      break;
    case dtSmallInt:
      SmallIntToKeyBytes(Load<int16_t>(value), key);
      break;
    case dtFloat:
    case dtTimeStamp:
      FloatToKeyBytes(Load<double>(value), key);
      break;
    case dtDecimal: {
      Currency fixed = 0;
      // A DECIMAL that cannot be read gets the key of zero; the function returns nothing, so the
      // caller is not told.
      if (!BcdValueToCurrency(static_cast<const uint8_t*>(value), fixed)) fixed = 0;
      CurrencyToKeyBytes(fixed, key);
      break;
    }
    case dtLargeInt:
      LargeIntToKeyBytes(Load<int64_t>(value), key);
      break;
    default:
      // Remaining types are copied as they lie, so their keys order by raw bytes. The value must
      // have PhysicalSize readable bytes.
      std::memcpy(key, value, field.PhysicalSize);
      break;
  }
}

}  // namespace korvex
