/*
 * Describes engine types by size and SQL text, and converts dates, times and decimals between
 * platform and engine forms. A platform date-time is first rounded to a TTimeStamp, and the
 * decoders and value forms are read from that pair. Decimals are converted digit by digit through
 * 128-bit integers, wide enough to test limits before narrowing to Currency. No state is kept
 * between calls; encoders and decimal conversions report failure by returning false.
 */
#include "engine/values/data_types.h"

#include <cmath>
#include <cstring>

#include "platform/os/calendar.h"

namespace korvex {

int GetTypeMaxSize(uint8_t type, uint8_t subtype) {
  switch (type) {
    case dtString:
      if (subtype == stWideChar) return 256;
      if (subtype == stGuid) return 39;
      return kMaxValueBufferSize;
    case dtBlob:
    case dtBytes:
    case dtVarBytes:
      return kMaxValueBufferSize;
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtDecimal:
      return kDecimalSize;
    default:
      return 0;
  }
}

int TypePhysicalSize(uint8_t type, uint8_t subtype, int declaredSize) {
  switch (type) {
    case dtString:
      // A declared size of 10 takes 21 bytes as WIDECHAR and 11 as any other string.
      return subtype == stWideChar ? 2 * declaredSize + 1 : declaredSize + 1;
    case dtBytes:
    case dtVarBytes:
      return declaredSize;
    case dtBlob:
      return 8;
    default:
      return type == dtDecimal ? kDecimalSize : GetTypeMaxSize(type, subtype);
  }
}

int TypeKeySize(uint8_t type, int physicalSize) {
  if (type == dtDecimal || type == dtBlob) return 8;
  return physicalSize;
}

std::string FieldTypeToSqlText(uint8_t type, uint8_t subtype, int size, int scale) {
  switch (type) {
    case dtString:
      if (subtype == stGuid) return "GUID";
      // The size of a string value counts its null, so 21 is shown as CHAR(20).
      if (subtype == stFixedChar) return "CHAR(" + std::to_string(size - 1) + ")";
      if (subtype == stWideChar) return "WIDECHAR(" + std::to_string(size - 1) + ")";
      return "VARCHAR(" + std::to_string(size - 1) + ")";
    case dtDate: return "DATE";
    case dtBlob:
      if (subtype == stMemo) return "MEMO";
      if (subtype == stGraphic) return "GRAPHIC";
      return "BLOB";
    case dtBoolean: return "BOOLEAN";
    case dtSmallInt: return "SMALLINT";
    case dtInteger: return subtype == stAutoInc ? "AUTOINC" : "INTEGER";
    case dtFloat: return subtype == stMoney ? "MONEY" : "FLOAT";
    // The precision is written as a constant 0 and does not reflect the value's real precision; a
    // scale of 2 gives DECIMAL(0,2).
    case dtDecimal: return "DECIMAL(0," + std::to_string(scale) + ")";
    case dtBytes: return "BYTES(" + std::to_string(size) + ")";
    case dtTime: return "TIME";
    case dtTimeStamp: return "TIMESTAMP";
    case dtWord: return "WORD";
    case dtVarBytes: return "VARBYTES(" + std::to_string(size) + ")";
    case dtLargeInt: return "LARGEINT";
    default: return std::string();
  }
}

bool IsNumericType(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtFloat:
    case dtDecimal:
      return true;
    default:
      return false;
  }
}

int16_t NormalizeBoolean(int16_t value) { return value == 0 ? 0 : 1; }

// Calendar --------------------------------------------------------------------

bool IsLeapYear(int year) { return platform::os::IsLeapYear(year); }

int DaysInMonth(int year, int month) { return platform::os::DaysInMonth(year, month); }

// On false, dayNumber keeps the caller's value, so callers initialise it first.
bool TryEncodeDayNumber(int year, int month, int day, int32_t& dayNumber) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  // The platform counts from 30 December 1899; adding kDateDelta moves the origin so that 1
  // January of year 1 becomes day 1.
  dayNumber = static_cast<int32_t>(platform::os::DaysFromCivil(year, month, day) + kDateDelta);
  return true;
}

void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
  platform::os::CivilFromDays(static_cast<int64_t>(dayNumber) - kDateDelta, year, month, day);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  int32_t n = 0;
  if (!TryEncodeDayNumber(year, month, day, n)) return false;
  // 1 January 1900 is day 693596, which gives 2.0.
  date = static_cast<double>(n - kDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999) {
    return false;
  }
  // The cast comes before the division, which would otherwise be done in integers and give 0. Noon
  // is 43,200,000 ms, hence 0.5.
  time = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMSecsPerDay;
  return true;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
  const TTimeStamp stamp = DateTimeToTimeStamp(date);
  // Day numbers below 1 have no calendar date here; callers get 0 for year, month and day instead
  // of an error.
  if (stamp.Date <= 0) {
    year = month = day = 0;
    return;
  }
  DecodeDayNumber(stamp.Date, year, month, day);
}

void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& msec) {
  // The time is rounded to whole milliseconds before it is split, so the parts cannot show 60
  // seconds or 1000 ms.
  int32_t ms = DateTimeToTimeStamp(time).Time;
  hour = ms / 3600000;
  ms %= 3600000;
  minute = ms / 60000;
  ms %= 60000;
  second = ms / 1000;
  msec = ms % 1000;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp stamp;
  // Day and time are taken apart towards zero, and the fraction counts forward within its day even
  // for negative values: -1.25 is day 693593 at 21,600,000 ms, 06:00 on 29 December 1899.
  const double whole = std::trunc(value);
  double ms = std::round(std::fabs(value - whole) * kMSecsPerDay);
  int64_t day = static_cast<int64_t>(whole) + kDateDelta;
  // Rounding can reach the full 86,400,000, which is no time of day; the subtraction keeps Time
  // below that.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    day += value < 0 ? -1 : 1;
  }
  stamp.Date = static_cast<int32_t>(day);
  stamp.Time = static_cast<int32_t>(ms);
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  const double days = static_cast<double>(stamp.Date) - kDateDelta;
  const double fraction = static_cast<double>(stamp.Time) / kMSecsPerDay;
  // Before 30 December 1899 the fraction is subtracted, mirroring the split in
  // DateTimeToTimeStamp: day 693593 at 21,600,000 ms gives -1.25, where adding would give -0.75.
  return days < 0 ? days - fraction : days + fraction;
}

int32_t DateTimeToDateValue(TDateTime value) { return DateTimeToTimeStamp(value).Date; }

int32_t DateTimeToTimeValue(TDateTime value) { return DateTimeToTimeStamp(value).Time; }

double DateTimeToTimeStampValue(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  // Multiplied as double because the product overflows 32 bits from day 25 on; for dates up to
  // year 9999 the result is still an exact whole number.
  return static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
}

TDateTime DateValueToDateTime(int32_t dayNumber) {
  return static_cast<double>(dayNumber) - kDateDelta;
}

TDateTime TimeValueToDateTime(int32_t msecs) {
  return static_cast<double>(msecs) / kMSecsPerDay;
}

TDateTime TimeStampValueToDateTime(double value) {
  const double rounded = std::round(value);
  TTimeStamp stamp;
  // Floor instead of truncation keeps the remaining milliseconds from going negative: -1 becomes
  // day -1 with 86,399,999 ms.
  const double day = std::floor(rounded / kMSecsPerDay);
  stamp.Date = static_cast<int32_t>(day);
  stamp.Time = static_cast<int32_t>(rounded - day * kMSecsPerDay);
  return TimeStampToDateTime(stamp);
}

// Packed decimal --------------------------------------------------------------

namespace {

// Even indexes are the high half of a byte: digit 2 is the high half of byte 1 and digit 3 its low
// half.
int Nibble(const uint8_t* digits, int index) {
  const uint8_t b = digits[index / 2];
  return index % 2 == 0 ? b >> 4 : b & 0x0F;
}

// The value must be 0 to 15, since it is not masked and a larger one would spill into the
// neighbouring digit.
void SetNibble(uint8_t* digits, int index, int value) {
  uint8_t& b = digits[index / 2];
  if (index % 2 == 0) {
    b = static_cast<uint8_t>((b & 0x0F) | (value << 4));
  } else {
    b = static_cast<uint8_t>((b & 0xF0) | value);
  }
}

// Divides by 10^power, rounding to the nearest with ties to even.
__int128 DivideRoundHalfEven(__int128 value, int power) {
  __int128 divisor = 1;
  for (int i = 0; i < power; ++i) divisor *= 10;
  const bool negative = value < 0;
  // Rounding works on the magnitude, so both signs round alike.
  __int128 magnitude = negative ? -value : value;
  __int128 quotient = magnitude / divisor;
  const __int128 remainder = magnitude % divisor;
  const __int128 twice = remainder * 2;
  // Comparing twice the remainder avoids fractions. Divided by 10, 25 is a tie on an even quotient
  // and stays 2, while 35 becomes 4.
  if (twice > divisor || (twice == divisor && quotient % 2 != 0)) ++quotient;
  return negative ? -quotient : quotient;
}

}  // namespace

uint8_t DecimalScale(const uint8_t* decimal) { return decimal[1] & 0x3F; }

bool CurrencyToBcdValue(Currency value, uint8_t precision, uint8_t scale, uint8_t* decimal) {
  // Cleared up front so that the appended zeros, unused digits and early failures need no writes
  // of their own.
  std::memset(decimal, 0, kDecimalSize);
  if (precision == 0 || precision > 64 || scale > 63 || scale > precision) return false;
  __int128 digits = value;
  int zeros = 0;  // trailing zero digits appended for scales above 4
  if (scale < 4) {
    digits = DivideRoundHalfEven(digits, 4 - scale);
  } else {
    zeros = scale - 4;
  }
  // The sign is taken after rounding, so a small negative value that rounds to 0 is stored without
  // the sign bit.
  const bool negative = digits < 0;
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-digits)
                                         : static_cast<unsigned __int128>(digits);
  uint8_t* out = decimal + 2;
  // Digits go in from the right, left of the appended zeros. For 12345 (1.2345) at precision 10
  // and scale 6, zeros is 2, positions 7 down to 3 receive 5, 4, 3, 2, 1, and the result reads
  // 0001.234500.
  for (int i = precision - 1 - zeros; i >= 0; --i) {
    SetNibble(out, i, static_cast<int>(magnitude % 10));
    magnitude /= 10;
  }
  // Digits left over did not fit: 100.00 at precision 4 and scale 2 has five digits and leaves 1.
  // The bytes are cleared again so no partial number remains.
  if (magnitude != 0) {
    std::memset(decimal, 0, kDecimalSize);
    return false;
  }
  decimal[0] = precision;
  decimal[1] = static_cast<uint8_t>(scale | (negative ? 0x80 : 0));
  return true;
}

bool BcdValueToCurrency(const uint8_t* decimal, Currency& value) {
  // Set first, so each failing return below leaves 0.
  value = 0;
  const int precision = decimal[0];
  if (precision == 0) return true;
  if (precision > 64) return false;
  const int scale = DecimalScale(decimal);
  const uint8_t* digits = decimal + 2;
  // The integral digits and four fraction digits are kept; the next digit
  // and those after it decide the rounding.
  const int dropped = scale > 4 ? scale - 4 : 0;
  // Can be 0 or negative when there are fewer digits than dropped places. At 0 the first digit
  // still rounds: a single digit 6 at scale 5 is 0.00006 and becomes 0.0001.
  const int kept = precision - dropped;
  for (int i = 0; i < precision; ++i) {
    // All digits are checked before any are used, so a bad one fails the call even among those
    // that are only rounded away.
    if (Nibble(digits, i) > 9) return false;
  }
  if (kept < 0) return true;  // every held digit lies beyond the fourth decimal
  // 2^63, the magnitude of the lowest Currency; the highest is one less.
  constexpr __int128 kLimit = static_cast<__int128>(INT64_MAX) + 1;
  __int128 magnitude = 0;
  for (int i = 0; i < kept; ++i) {
    magnitude = magnitude * 10 + Nibble(digits, i);
    // Up to 64 digits could overflow even 128 bits, so the loop stops early; the exact limit is
    // tested after rounding.
    if (magnitude > kLimit * 10) return false;
  }
  // Scales below 4 are filled up to four decimals: 1.23 is held as 123 and becomes 12300.
  for (int i = scale; i < 4; ++i) {
    magnitude *= 10;
    if (magnitude > kLimit * 10) return false;
  }
  if (kept < precision) {
    const int first = Nibble(digits, kept);
    bool restNonZero = false;
    for (int i = kept + 1; i < precision; ++i) {
      if (Nibble(digits, i) != 0) restNonZero = true;
    }
    // 1.23455 is a tie after 12345, which is odd, so it rises to 12346; 1.23445 stays 12344, but
    // 1.234451 has a nonzero rest and rises to 12345.
    if (first > 5 || (first == 5 && (restNonZero || magnitude % 2 != 0))) ++magnitude;
  }
  const bool negative = (decimal[1] & 0x80) != 0;
  // Tested after rounding, because the increment itself can pass the limit.
  if (magnitude > (negative ? kLimit : kLimit - 1)) return false;
  value = negative ? static_cast<Currency>(-magnitude) : static_cast<Currency>(magnitude);
  return true;
}

}  // namespace korvex
