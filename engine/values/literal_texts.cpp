/*
 * Converts dates, times, booleans, floats and currency amounts to and from text in a fixed engine
 * form, a form using the settings' decimal separator, and forms described by the caller's
 * patterns. Integers go through ParseSigned and decimals through ScanDecimal. The readers report
 * bad text by throwing through RaiseConvertError, while the Try parsers and Is checks return
 * false. The functions that work on a value buffer use it for input and output: they copy the old
 * content out first, then write the result over it. The only state kept between calls is the
 * window for two-digit years.
 */
#include "engine/values/literal_texts.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/values/date_format.h"
#include "engine/values/format_settings.h"
#include "platform/os/exceptions.h"
#include "platform/os/clock.h"

namespace korvex {
namespace {

// RaiseConvertError fills in the %s of these messages, not printf, so it is the only placeholder
// that works here.
constexpr const char* kInvalidDate = "'%s' is not a valid date";
constexpr const char* kInvalidTime = "'%s' is not a valid time";
constexpr const char* kInvalidDateTime = "'%s' is not a valid date and time";
constexpr const char* kInvalidBoolean = "'%s' is not a valid boolean";
constexpr const char* kInvalidFloat = "'%s' is not a valid floating point value";

// Replaces every occurrence, so a text holding both '.' and the separator ends up with two
// separators, and ScanDecimal refuses it.
std::string ReplaceChar(std::string_view text, char from, char to) {
  std::string result(text);
  for (char& c : result) {
    if (c == from) c = to;
  }
  return result;
}

// Number of years before the current one at which the hundred years for two-digit years begin. It
// is atomic because it can be set while another thread reads dates.
std::atomic<int> twoDigitYearWindow{50};

// The width is a minimum: Pad(7, 2) gives "07", while Pad(12345, 4) keeps all five digits.
std::string Pad(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// Removes blanks only; tabs and line ends stay. The result points into the caller's text and must
// not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Changes only the bytes a to z, whatever the locale, so the length and all other bytes stay as
// they were.
std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// Position of `word` in `text` ignoring ASCII case, npos when absent.
size_t FindNoCase(std::string_view text, std::string_view word) {
  // Upper-casing keeps the length, so the position found is also right in the original text, where
  // callers erase the word.
  return UpperAscii(text).find(UpperAscii(word));
}

// The date-time of a date plus a time of day, also for dates before 1899.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // Before day zero the time fraction counts away from zero: date -2 with time 0.25 is -2.25,
  // which is six in the morning of day -2. Adding would give -1.75, a time on day -1.
  return date < 0 ? date - time : date + time;
}

// Digits of an unsigned magnitude with `base`; false on overflow past limit.
bool ParseMagnitude(std::string_view digits, int base, uint64_t limit, uint64_t& value) {
  // No digits at all is a failure, which also refuses a lone sign or a lone hex prefix.
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Tests value * base + d <= limit without computing it, so nothing wraps. With limit
    // 2147483647 and value 214748364, digit 7 passes, as (limit - 7) / 10 is 214748364, and digit
    // 8 fails, as the quotient drops to 214748363. The limit must be at least base - 1, or the
    // subtraction would wrap.
    if (value > (limit - d) / base) return false;
    value = value * base + d;
  }
  return true;
}

// Takes leading blanks, one sign, an optional hex prefix and then digits up to the end; a trailing
// blank fails. `value` is written only on success.
bool ParseSigned(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // The sign comes before the prefix, so "-$10" is -16. Hex digits give a magnitude and not a bit
  // pattern: "$FFFFFFFF" is too large for a 32-bit result.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // The negative side reaches one further than the positive. Adding 1 before negating keeps
  // INT64_MIN from overflowing; for INT32_MIN it gives 2147483647 + 1 = 2147483648.
  const uint64_t limit = negative ? static_cast<uint64_t>(-(minimum + 1)) + 1 : static_cast<uint64_t>(maximum);
  uint64_t magnitude = 0;
  if (!ParseMagnitude(text.substr(i), base, limit, magnitude)) return false;
  // Negating as unsigned lets a magnitude of 2^63 become INT64_MIN, which a signed negation of the
  // magnitude could not do.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// A decimal number split into its digits and a power of ten.
struct DecimalText {
  bool negative = false;
  std::string digits;  // without leading zeros, may be empty (zero)
  int exponent = 0;    // value = digits x 10^exponent
};

// Splits a decimal text without rounding: "-0.0125E3" gives negative, digits "125" and exponent 3
// - 4 = -1, that is -12.5. `out` must be freshly made, because digits are appended and the sign is
// set only when one is present.
bool ScanDecimal(std::string_view text, char separator, DecimalText& out) {
  text = Trim(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    out.negative = text[i] == '-';
    ++i;
  }
  bool anyDigit = false;
  bool seenSeparator = false;
  int fractionDigits = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      // Leading zeros are dropped from the digits but still counted as fraction places below:
      // "0.05" keeps "5" with two places, so its exponent is -2.
      if (!(out.digits.empty() && c == '0')) out.digits += c;
      if (seenSeparator) ++fractionDigits;
    } else if (c == separator && !seenSeparator) {
      seenSeparator = true;
    } else {
      break;
    }
  }
  // A separator needs a digit on at least one side: "5." and ".5" pass, "." fails.
  if (!anyDigit) return false;
  int exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      negativeExponent = text[i] == '-';
      ++i;
    }
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Stops growing at six digits, at most 999999, so a long exponent cannot overflow the int.
      // The remaining digits are still consumed, or the end check would refuse the text.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    // An E must be followed by at least one digit, so "1E" and "1E+" fail.
    if (i == start) return false;
    if (negativeExponent) exponent = -exponent;
  }
  // Anything left over, such as a second separator or a blank between digits, makes the whole text
  // invalid.
  if (i != text.size()) return false;
  out.exponent = exponent - fractionDigits;
  return true;
}

// Builds a time, raising the time message for `text` when it does not exist.
TDateTime BuildTime(int hour, int minute, int second, int msec, std::string_view text) {
  TDateTime time = 0;
  if (!TryEncodeTime(hour, minute, second, msec, time)) RaiseConvertError(kInvalidTime, text);
  return time;
}

// Only ever clears `ok`, so a caller can read several pieces and check once at the end. A bad
// piece counts as 0.
int PieceToInt(std::string_view piece, bool& ok) {
  int32_t value = 0;
  if (!TryStrToInt(piece, value)) ok = false;
  return value;
}

}  // namespace

// Always throws; readers such as EngineTextToBoolean end with this call instead of a return. The
// argument is inserted as it is, so a "%s" inside it is not expanded again.
void RaiseConvertError(std::string_view format, std::string_view argument) {
  std::string message;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      message += argument;
      ++i;
    } else {
      message += format[i];
    }
  }
  throw platform::EConvertError(message);
}

// Writers ------------------------------------------------------------------------

std::string DateToEngineText(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  // The padding keeps the text at ten characters for years up to 9999. EngineTextToDate does not
  // need it and reads "2024-3-5" as well.
  return Pad(year, 4) + "-" + Pad(month, 2) + "-" + Pad(day, 2);
}

std::string TimeToEngineText(bool twentyFourHour, TDateTime time) {
  int hour, minute, second, msec;
  DecodeTime(time, hour, minute, second, msec);
  int shownHour = hour;
  if (!twentyFourHour) {
    // Hours 0 and 12 both leave 0 here and are shown as 12; the AM or PM added from the full hour
    // tells them apart.
    shownHour = hour % 12;
    if (shownHour == 0) shownHour = 12;
  }
  std::string text = Pad(shownHour, 2) + ":" + Pad(minute, 2);
  if (second != 0) {
    text += ":" + Pad(second, 2);
    // Milliseconds are written as a plain count and not as a decimal fraction: 5 ms is ".5", and
    // EngineTextToTime reads that back as 5.
    if (msec != 0) text += "." + std::to_string(msec);
  }
  if (!twentyFourHour) text += hour >= 12 ? " PM" : " AM";
  return text;
}

std::string DateTimeToEngineText(bool twentyFourHour, TDateTime value) {
  // The reader splits at the first blank, which is this one, so the blank before AM or PM stays
  // within the time part.
  return DateToEngineText(value) + " " + TimeToEngineText(twentyFourHour, value);
}

std::string BooleanToEngineText(bool value) { return value ? "True" : "False"; }

// Rounds to fifteen significant digits, then places the point itself. 1234.5 becomes digits
// "12345" with exponent 3 and is written "1234.5"; from 1E15 up and below 0.00001 the exponent
// form is used.
std::string FloatToEngineText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Also catches negative zero, which is therefore written without a sign.
  if (value == 0) return "0";
  // Fifteen significant digits: d.dddddddddddddd e x.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  std::string_view text(buffer);
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is skipped; a minus is passed on.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string result = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    result += digits[0];
    if (digits.size() > 1) result += "." + digits.substr(1);
    result += "E" + std::to_string(exponent);
  } else if (exponent < 0) {
    // The first digit stands at place -exponent after the point: 0.00012 has exponent -4, so three
    // zeros come before "12".
    result += "0." + std::string(-exponent - 1, '0') + digits;
  } else {
    const size_t integral = static_cast<size_t>(exponent) + 1;
    // Zeros stripped earlier are put back when they belong to the whole part: 1200 has digits "12"
    // and four whole places, so "00" is added.
    if (digits.size() <= integral) {
      result += digits + std::string(integral - digits.size(), '0');
    } else {
      result += digits.substr(0, integral) + "." + digits.substr(integral);
    }
  }
  return result;
}

std::string CurrencyToEngineText(Currency value) {
  const bool negative = value < 0;
  // The magnitude is taken as unsigned because the lowest Currency value has no positive
  // counterpart.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string text = std::to_string(magnitude / kCurrencyScale);
  // The padding keeps zeros right after the point: a remainder of 500 becomes "0500", and then
  // ".05" once the trailing zeros are gone.
  std::string fraction = Pad(static_cast<int>(magnitude % kCurrencyScale), 4);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return negative ? "-" + text : text;
}

// Readers ---------------------------------------------------------------------------

TDateTime EngineTextToDate(std::string_view text) {
  // The day piece takes everything after the second dash, so "2024-1-2-3" fails on "2-3". A
  // leading dash leaves the year empty and fails too.
  const size_t first = text.find('-');
  const size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) RaiseConvertError(kInvalidDate, text);
  bool ok = true;
  const int year = PieceToInt(text.substr(0, first), ok);
  const int month = PieceToInt(text.substr(first + 1, second - first - 1), ok);
  const int day = PieceToInt(text.substr(second + 1), ok);
  TDateTime date = 0;
  if (!ok || !TryEncodeDate(year, month, day, date)) RaiseConvertError(kInvalidDate, text);
  return date;
}

TDateTime EngineTextToTime(std::string_view text) {
  std::string work(text);
  int marker = 0;  // 1 morning, 2 afternoon
  // The marker is looked for anywhere and in any case, then cut out of the copy: "2:30 pm" leaves
  // "2:30 ". The blank has to be trimmed, since the integer parser refuses trailing blanks.
  size_t found = FindNoCase(work, "AM");
  if (found != std::string::npos) {
    work.erase(found, 2);
    marker = 1;
  } else if ((found = FindNoCase(work, "PM")) != std::string::npos) {
    work.erase(found, 2);
    marker = 2;
  }
  const std::string_view rest = Trim(work);
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) RaiseConvertError(kInvalidTime, text);
  bool ok = true;
  int hour = PieceToInt(rest.substr(0, colon), ok);
  int minute = 0, second = 0, msec = 0;
  const std::string_view afterHours = rest.substr(colon + 1);
  const size_t colon2 = afterHours.find(':');
  // Minutes are required; seconds and milliseconds are optional and stay 0 when absent.
  if (colon2 == std::string_view::npos) {
    minute = PieceToInt(afterHours, ok);
  } else {
    minute = PieceToInt(afterHours.substr(0, colon2), ok);
    const std::string_view seconds = afterHours.substr(colon2 + 1);
    const size_t dot = seconds.find('.');
    if (dot == std::string_view::npos) {
      second = PieceToInt(seconds, ok);
    } else {
      second = PieceToInt(seconds.substr(0, dot), ok);
      msec = PieceToInt(seconds.substr(dot + 1), ok);
    }
  }
  if (!ok) RaiseConvertError(kInvalidTime, text);
  // 12 AM is midnight and 12 PM is noon, so 12 is the one hour where the afternoon adds nothing.
  // This runs after the check of `ok`, when all pieces are known to be numbers.
  if (marker == 1 && hour == 12) hour = 0;
  if (marker == 2 && hour != 12) hour += 12;
  return BuildTime(hour, minute, second, msec, text);
}

TDateTime EngineTextToDateTime(std::string_view text) {
  // An error in either half is caught and raised again, so that the message quotes the whole text.
  try {
    const size_t blank = text.find(' ');
    // Any blank means a date followed by a time, so a lone time has to be written without one. A
    // lone date gets no time part, and a lone time gets no date part.
    if (blank != std::string_view::npos) {
      return ComposeDateTime(EngineTextToDate(text.substr(0, blank)),
                             EngineTextToTime(text.substr(blank + 1)));
    }
    if (text.find(':') != std::string_view::npos) return EngineTextToTime(text);
    return EngineTextToDate(text);
  } catch (const platform::EConvertError&) {
    RaiseConvertError(kInvalidDateTime, text);
  }
}

bool EngineTextToBoolean(std::string_view text) {
  // The word must match in full, in any case; surrounding blanks are not removed.
  const std::string upper = UpperAscii(text);
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  RaiseConvertError(kInvalidBoolean, text);
}

// Number parsers ----------------------------------------------------------------------

bool TryStrToInt(std::string_view text, int32_t& value) {
  int64_t v = 0;
  // On failure `value` keeps what the caller put there; PieceToInt relies on that for its 0.
  if (!ParseSigned(text, INT32_MIN, INT32_MAX, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
  return ParseSigned(text, INT64_MIN, INT64_MAX, value);
}

bool TryTextToFloat(std::string_view text, char decimalSeparator, double& value) {
  DecimalText number;
  if (!ScanDecimal(text, decimalSeparator, number)) return false;
  // Zero is handled here because its digit list is empty, which from_chars would refuse. The sign
  // is kept as negative zero.
  if (number.digits.empty()) {
    value = number.negative ? -0.0 : 0.0;
    return true;
  }
  // Rebuilt without any separator, so the result depends neither on the locale nor on the caller's
  // separator: "12,5" becomes "125e-1".
  const std::string canonical = number.digits + "e" + std::to_string(number.exponent);
  double parsed = 0;
  const auto result = std::from_chars(canonical.data(), canonical.data() + canonical.size(), parsed);
  if (result.ec != std::errc() || !std::isfinite(parsed)) {
    // Underflow reads as zero; overflow is a failure.
    if (result.ec == std::errc::result_out_of_range && number.exponent < 0) {
      value = number.negative ? -0.0 : 0.0;
      return true;
    }
    return false;
  }
  value = number.negative ? -parsed : parsed;
  return true;
}

// Works on the decimal digits with integers throughout, so no binary rounding enters an amount.
// "12.5" has digits "125" and exponent -1, so the shift is 3 and the stored value is 125000.
bool TryTextToCurrency(std::string_view text, char decimalSeparator, Currency& value) {
  DecimalText number;
  if (!ScanDecimal(text, decimalSeparator, number)) return false;
  // value x 10,000 = digits x 10^(exponent + 4)
  const int shift = number.exponent + 4;
  // The limit is 2^63, the magnitude of the lowest Currency value; positive amounts must stay one
  // below it.
  constexpr __int128 kLimit = static_cast<__int128>(INT64_MAX) + 1;
  __int128 magnitude = 0;
  if (number.digits.empty()) {
    value = 0;
    return true;
  }
  if (shift >= 0) {
    // The digits have no leading zeros, so more than 20 places are certainly out of range. Up to
    // 20 places fit easily in 128 bits, and the exact check follows below.
    if (number.digits.size() + shift > 20) return false;
    for (char c : number.digits) magnitude = magnitude * 10 + (c - '0');
    for (int i = 0; i < shift; ++i) magnitude *= 10;
  } else {
    const size_t dropped = static_cast<size_t>(-shift);
    const size_t kept = number.digits.size() > dropped ? number.digits.size() - dropped : 0;
    if (kept > 20) return false;
    for (size_t i = 0; i < kept; ++i) magnitude = magnitude * 10 + (number.digits[i] - '0');
    // Round the dropped digits to the nearest, ties to even.
    int first = 0;
    bool rest = false;
    // When more places are dropped than there are digits, the first dropped place is a zero, so
    // the amount is under half a unit and rounds to 0.
    if (dropped <= number.digits.size()) {
      first = number.digits[kept] - '0';
      for (size_t i = kept + 1; i < number.digits.size(); ++i) rest = rest || number.digits[i] != '0';
    }
    // "0.00015" keeps 1 and drops an exact 5; 1 is odd, so it becomes 2, or 0.0002. "0.00005"
    // keeps 0, which is even, and stays 0.
    if (first > 5 || (first == 5 && (rest || magnitude % 2 != 0))) ++magnitude;
  }
  if (magnitude > (number.negative ? kLimit : kLimit - 1)) return false;
  value = number.negative ? static_cast<Currency>(-magnitude) : static_cast<Currency>(magnitude);
  return true;
}

double EngineTextToFloat(std::string_view text, const TFormatSettings& settings) {
  const char separator = settings.DecimalSeparator;
  double value = 0;
  // Both the point and the settings' separator are accepted: with a comma set, "1.5" and "1,5"
  // read the same. The error quotes the text as it was given.
  if (!TryTextToFloat(ReplaceChar(text, '.', separator), separator, value)) {
    RaiseConvertError(kInvalidFloat, text);
  }
  return value;
}

Currency EngineTextToCurrency(std::string_view text, const TFormatSettings& settings) {
  const char separator = settings.DecimalSeparator;
  Currency value = 0;
  if (!TryTextToCurrency(ReplaceChar(text, '.', separator), separator, value)) {
    // A bad currency text is reported with the floating point message.
    RaiseConvertError(kInvalidFloat, text);
  }
  return value;
}

std::string FloatToPlatformText(double value, const TFormatSettings& settings) {
  return ReplaceChar(FloatToEngineText(value), '.', settings.DecimalSeparator);
}

std::string CurrencyToPlatformText(Currency value, const TFormatSettings& settings) {
  return ReplaceChar(CurrencyToEngineText(value), '.', settings.DecimalSeparator);
}

// Validation ----------------------------------------------------------------------------

bool IsWordText(std::string_view text) {
  int32_t v = 0;
  // The accepted spellings are those of TryStrToInt, so "$FFFF" is a valid word with value 65535.
  // The same text fails IsSmallIntText, since hex is not read as a bit pattern.
  return TryStrToInt(text, v) && v >= 0 && v <= 65535;
}

bool IsSmallIntText(std::string_view text) {
  int32_t v = 0;
  return TryStrToInt(text, v) && v >= -32768 && v <= 32767;
}

bool IsIntegerText(std::string_view text) {
  int32_t v = 0;
  return TryStrToInt(text, v);
}

bool IsLargeIntText(std::string_view text) {
  int64_t v = 0;
  return TryStrToInt64(text, v);
}

bool IsBooleanText(std::string_view text) {
  const std::string upper = UpperAscii(text);
  return upper == "TRUE" || upper == "FALSE";
}

bool IsFloatText(std::string_view text, const TFormatSettings& settings) {
  const char separator = settings.DecimalSeparator;
  double value = 0;
  // Makes the same call as EngineTextToFloat, so a text passes here exactly when that reader takes
  // it with the same settings.
  return TryTextToFloat(ReplaceChar(text, '.', separator), separator, value);
}

bool IsCurrencyText(std::string_view text, const TFormatSettings& settings) {
  const char separator = settings.DecimalSeparator;
  Currency value = 0;
  return TryTextToCurrency(ReplaceChar(text, '.', separator), separator, value);
}

bool IsDateText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  // Follows the settings' own date form, whereas IsEngineDateText checks the fixed year-month-day
  // form.
  return TryStrToDate(text, settings, value);
}

bool IsTimeText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  return TryStrToTime(text, settings, value);
}

bool IsDateTimeText(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  return TryStrToDateTime(text, settings, value);
}

bool IsValidDefaultValue(std::string_view text, uint8_t type) {
  // The order of these checks matters: sized types take any text, and an empty text passes for
  // every type, blobs included. Any other text is refused for a blob.
  if (IsSizedType(type)) return true;
  if (text.empty()) return true;
  if (type == dtBlob) return false;
  const std::string upper = UpperAscii(text);
  switch (type) {
    case dtDate:
      return upper == "CURRENT_DATE" || IsEngineDateText(text);
    case dtTime:
      return upper == "CURRENT_TIME" || IsEngineTimeText(text);
    case dtTimeStamp:
      // A timestamp default may be a date or a time alone, and any of the three CURRENT words.
      return upper == "CURRENT_TIMESTAMP" || upper == "CURRENT_DATE" || upper == "CURRENT_TIME" ||
             IsEngineDateText(text) || IsEngineDateTimeText(text) || IsEngineTimeText(text);
    case dtBoolean:
      return IsBooleanText(text);
    case dtSmallInt:
      return IsSmallIntText(text);
    case dtInteger:
      return IsIntegerText(text);
    case dtFloat:
      return IsFloatText(text);
    case dtDecimal:
      return IsCurrencyText(text);
    case dtWord:
      return IsWordText(text);
    case dtLargeInt:
      return IsLargeIntText(text);
    default:
      return true;
  }
}

namespace {

// True when the conversion takes the text.
bool Converts(TDateTime (*convert)(std::string_view), std::string_view text) {
  // Runs the real reader and drops its result, so the check and the conversion cannot disagree.
  try {
    convert(text);
    return true;
  } catch (const platform::EConvertError&) {
    return false;
  }
}

}  // namespace

bool IsEngineDateText(std::string_view text) { return Converts(EngineTextToDate, text); }

bool IsEngineTimeText(std::string_view text) { return Converts(EngineTextToTime, text); }

bool IsEngineDateTimeText(std::string_view text) { return Converts(EngineTextToDateTime, text); }

// Values in buffers -----------------------------------------------------------------------

namespace {

// Stores a date-time as the value of the type; false for other types.
bool StoreDateTimeValue(void* buffer, uint8_t type, TDateTime value) {
  // The value is copied bytewise because the buffer has no type or known alignment. Date and time
  // take 4 bytes, a timestamp 8, and the buffer must have that room.
  switch (type) {
    case dtDate: {
      const int32_t day = DateTimeToDateValue(value);
      std::memcpy(buffer, &day, sizeof day);
      return true;
    }
    case dtTime: {
      const int32_t msecs = DateTimeToTimeValue(value);
      std::memcpy(buffer, &msecs, sizeof msecs);
      return true;
    }
    case dtTimeStamp: {
      const double stamp = DateTimeToTimeStampValue(value);
      std::memcpy(buffer, &stamp, sizeof stamp);
      return true;
    }
    default:
      return false;
  }
}

std::string BufferText(const void* buffer) {
  // Literals are short; a missing null is cut at the value buffer size.
  const char* text = static_cast<const char*>(buffer);
  // Returns a copy, which callers need because they write the binary value over this same text.
  return std::string(text, strnlen(text, kMaxValueBufferSize));
}

// Replaces the text in the buffer with the value `read` makes of it. When the text is bad, the
// converted value of 0.0 is stored, so the buffer holds a binary value either way, and the result
// is false. Types without a date or time are left untouched and count as success.
template <typename Read>
bool ReadDateTimeValue(void* buffer, uint8_t type, Read read) {
  if (type != dtDate && type != dtTime && type != dtTimeStamp) return true;
  const std::string text = BufferText(buffer);
  try {
    StoreDateTimeValue(buffer, type, read(text, type));
    return true;
  } catch (const platform::EConvertError&) {
    StoreDateTimeValue(buffer, type, 0.0);
    return false;
  }
}

}  // namespace

bool EngineTextToDateTimeValue(void* buffer, uint8_t type) {
  return ReadDateTimeValue(buffer, type, [](const std::string& text, uint8_t t) {
    if (t == dtDate) return EngineTextToDate(text);
    if (t == dtTime) return EngineTextToTime(text);
    return EngineTextToDateTime(text);
  });
}

// Delimited import and export -----------------------------------------------------------

int TwoDigitYearCenturyWindow() { return twoDigitYearWindow.load(); }

// A window of 0 keeps two-digit years in the current century. The new value applies to dates read
// from then on.
void SetTwoDigitYearCenturyWindow(int window) { twoDigitYearWindow.store(window); }

namespace {

void WriteText(void* buffer, size_t bufferSize, const std::string& text) {
  // With no room for even the final null, nothing is written. Otherwise the text is cut to fit and
  // always terminated: a buffer of 5 holds "2024" of "2024-05".
  if (bufferSize == 0) return;
  const size_t length = text.size() < bufferSize - 1 ? text.size() : bufferSize - 1;
  std::memcpy(buffer, text.data(), length);
  static_cast<char*>(buffer)[length] = '\0';
}

}  // namespace

// The binary value is copied out before the text is written over it, so `bufferSize` has to cover
// the value as well as the text. A value out of range leaves an empty text and returns false.
bool DateTimeValueToFormattedText(void* buffer, size_t bufferSize, uint8_t type,
                                  std::string_view dateFormat, std::string_view timeFormat,
                                  const TFormatSettings& settings) {
  if (type != dtDate && type != dtTime && type != dtTimeStamp) return true;
  std::string text;
  bool ok = true;
  if (type == dtDate) {
    int32_t day = 0;
    std::memcpy(&day, buffer, sizeof day);
    ok = day > 0;
    if (ok) text = FormatDateTime(dateFormat, DateValueToDateTime(day), settings);
  } else if (type == dtTime) {
    int32_t msecs = 0;
    std::memcpy(&msecs, buffer, sizeof msecs);
    ok = msecs >= 0 && msecs < kMSecsPerDay;
    // Day 1 merely carries the time of day into a date-time that can be formatted.
    if (ok) text = FormatDateTime(timeFormat, TimeStampToDateTime(TTimeStamp{1, msecs}), settings);
  } else {
    double stamp = 0;
    std::memcpy(&stamp, buffer, sizeof stamp);
    // Rounded to whole milliseconds before the range check, so that the value checked is also the
    // one formatted.
    stamp = std::round(stamp);
    // The stamp counts milliseconds, so anything under one full day is refused, as day 0 is for a
    // date.
    ok = std::isfinite(stamp) && stamp >= kMSecsPerDay && stamp < 3652060.0 * kMSecsPerDay;
    if (ok) {
      const TDateTime value = TimeStampValueToDateTime(stamp);
      text = FormatDateTime(dateFormat, value, settings) + " " + FormatDateTime(timeFormat, value, settings);
    }
  }
  WriteText(buffer, bufferSize, ok ? text : std::string());
  return ok;
}

bool FormattedTextToNumberValue(void* buffer, uint8_t type, int scale, char separator,
                                const TFormatSettings& settings) {
  if (type != dtFloat && type != dtDecimal) return true;
  const char platform = settings.DecimalSeparator;
  // The text is taken out and its separator changed to the settings' one before the number
  // overwrites the buffer. A text already using the settings' separator is read as well.
  const std::string text = ReplaceChar(BufferText(buffer), separator, platform);
  if (type == dtFloat) {
    double value = 0;
    const bool ok = TryTextToFloat(text, platform, value);
    if (!ok) value = 0;
    std::memcpy(buffer, &value, sizeof value);
    return ok;
  }
  Currency value = 0;
  uint8_t decimal[kDecimalSize];
  // The conversion to the stored decimal runs only after the parse succeeded, and it can fail in
  // its turn; `ok` needs both.
  bool ok = TryTextToCurrency(text, platform, value) &&
            CurrencyToBcdValue(value, kDecimalPrecision, static_cast<uint8_t>(scale), decimal);
  // A failure stores zero at the same scale, so the buffer never keeps the old text.
  if (!ok) CurrencyToBcdValue(0, kDecimalPrecision, static_cast<uint8_t>(scale), decimal);
  std::memcpy(buffer, decimal, kDecimalSize);
  return ok;
}

bool NumberValueToFormattedText(void* buffer, size_t bufferSize, uint8_t type, char separator) {
  if (type != dtFloat && type != dtDecimal) return true;
  std::string text;
  bool ok = true;
  if (type == dtFloat) {
    double value = 0;
    std::memcpy(&value, buffer, sizeof value);
    text = FloatToEngineText(value);
  } else {
    uint8_t decimal[kDecimalSize];
    // The stored decimal is copied out first, since WriteText below reuses the buffer.
    std::memcpy(decimal, buffer, kDecimalSize);
    Currency value = 0;
    ok = BcdValueToCurrency(decimal, value);
    if (ok) text = CurrencyToEngineText(value);
  }
  // The engine text uses '.' at most once, as its decimal point, so replacing it touches nothing
  // else.
  WriteText(buffer, bufferSize, ok ? ReplaceChar(text, '.', separator) : std::string());
  return ok;
}

TDateTime Today() {
  // Takes the time from the platform's clock calls and turns it into the local calendar day; the
  // time of day is dropped.
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::os::ActiveClockCalls().wallNow());
  std::tm local{};
  localtime_r(&now, &local);
  TDateTime date = 0;
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, date);
  return date;
}

int CurrentYear() {
  int year, month, day;
  DecodeDate(Today(), year, month, day);
  return year;
}

// First reads the order of day, month and year and the separator from the format, then cuts the
// text at that separator and gives each piece to the letter in the same place. "dd/mm/yyyy" gives
// the order D, M, Y and '/'.
TDateTime FormattedTextToDate(std::string_view text, std::string_view dateFormat, int currentYear) {
  char order[3] = {0, 0, 0};
  int letters = 0;
  char separator = '\0';
  bool haveSeparator = false;
  for (char c : dateFormat) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == 'D' || upper == 'M' || upper == 'Y') {
      // A run of the same letter counts once, so "d", "dd" and "dddd" all stand for a single
      // piece.
      if (letters < 3 && (letters == 0 || order[letters - 1] != upper)) order[letters++] = upper;
    } else if (c == ' ') {
      continue;
    } else if (!haveSeparator) {
      separator = c;
      haveSeparator = true;
    }
  }
  std::string_view rest = text;
  std::string_view pieces[3];
  for (std::string_view& piece : pieces) {
    // Without a separator the first piece takes the whole text and the others stay empty, which
    // then fails as a number.
    const size_t found = haveSeparator ? rest.find(separator) : std::string_view::npos;
    if (found == std::string_view::npos) {
      piece = rest;
      rest = std::string_view();
    } else {
      piece = rest.substr(0, found);
      rest = rest.substr(found + 1);
    }
  }
  bool ok = true;
  int year = 0, month = 0, day = 0;
  size_t yearLength = 0;
  for (int i = 0; i < letters; ++i) {
    const int value = PieceToInt(pieces[i], ok);
    if (order[i] == 'D') day = value;
    if (order[i] == 'M') month = value;
    if (order[i] == 'Y') {
      year = value;
      yearLength = pieces[i].size();
    }
  }
  // The length of the piece decides and not its value: "0024" is the year 24. With current year
  // 2024 and window 50 the threshold is 1974, so "80" becomes 1980, while "30" first becomes 1930
  // and then moves up to 2030.
  if (ok && yearLength <= 2) {
    const int window = TwoDigitYearCenturyWindow();
    const int threshold = currentYear - window;
    year += (threshold / 100) * 100;
    if (window != 0 && year < threshold) year += 100;
  }
  TDateTime date = 0;
  if (!ok || !TryEncodeDate(year, month, day, date)) RaiseConvertError(kInvalidDate, text);
  return date;
}

TDateTime FormattedTextToDate(std::string_view text, std::string_view dateFormat) {
  return FormattedTextToDate(text, dateFormat, CurrentYear());
}

TDateTime FormattedTextToTime(std::string_view text, std::string_view timeFormat) {
  char order[4] = {0, 0, 0, 0};
  int letters = 0;
  char separator = '\0';
  bool haveSeparator = false;
  bool twelveHour = false;
  for (size_t i = 0; i < timeFormat.size(); ++i) {
    const char c = timeFormat[i];
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    // Checked ahead of the time letters, because the M of AM or PM would otherwise be taken for
    // minutes. An A or P without an M after it is ignored.
    if (upper == 'A' || upper == 'P') {
      if (i + 1 < timeFormat.size() && (timeFormat[i + 1] == 'M' || timeFormat[i + 1] == 'm')) {
        twelveHour = true;
        ++i;  // that M is no letter
      }
      continue;
    }
    if (upper == 'H' || upper == 'M' || upper == 'N' || upper == 'S' || upper == 'Z') {
      // "nn" is the minutes too, as the formatting writes them.
      const char letter = upper == 'N' ? 'M' : upper;
      if (letters < 4 && (letters == 0 || order[letters - 1] != letter)) order[letters++] = letter;
    } else if (c == ' ') {
      continue;
    } else if (!haveSeparator) {
      separator = c;
      haveSeparator = true;
    }
  }
  std::string_view rest = text;
  // These are copies and not views, since the AM or PM is erased from them further down.
  std::string pieces[4];
  for (std::string& piece : pieces) {
    size_t found = haveSeparator ? rest.find(separator) : std::string_view::npos;
    size_t skip = 1;
    // Once the separator is used up, the rest is cut at a point, which parts the milliseconds from
    // the seconds: "07.250" gives "07" and "250".
    if (found == std::string_view::npos) found = rest.find('.');
    if (found == std::string_view::npos) {
      piece = std::string(rest);
      rest = std::string_view();
      skip = 0;
    } else {
      piece = std::string(rest.substr(0, found));
      rest = rest.substr(found + skip);
    }
  }
  bool afternoon = false;
  // The marker is removed only when the format has one; otherwise it stays in its piece, which
  // then fails as a number.
  if (twelveHour) {
    for (std::string& piece : pieces) {
      size_t found = FindNoCase(piece, "AM");
      if (found != std::string::npos) {
        piece.erase(found, 2);
        piece = std::string(Trim(piece));
      } else if ((found = FindNoCase(piece, "PM")) != std::string::npos) {
        piece.erase(found, 2);
        piece = std::string(Trim(piece));
        afternoon = true;
      }
    }
  }
  bool ok = true;
  int hour = 0, minute = 0, second = 0, msec = 0;
  for (int i = 0; i < letters; ++i) {
    const int value = PieceToInt(pieces[i], ok);
    switch (order[i]) {
      case 'H': hour = value; break;
      case 'M': minute = value; break;
      case 'S': second = value; break;
      default: msec = value; break;
    }
  }
  if (!ok) RaiseConvertError(kInvalidTime, text);
  // A text without a marker counts as morning, so under a twelve-hour format "12:30" is half past
  // midnight. With PM, 12 stays and the other hours gain 12.
  if (twelveHour) {
    if (hour == 12) {
      if (!afternoon) hour = 0;
    } else if (afternoon) {
      hour += 12;
    }
  }
  return BuildTime(hour, minute, second, msec, text);
}

TDateTime FormattedTextToDateTime(std::string_view text, std::string_view dateFormat,
                                  std::string_view timeFormat, int currentYear) {
  // Cuts at the first blank, so the date part cannot contain one, while the time may, as in "02:30
  // PM". Both parts and both formats must be present.
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos || blank == 0 || dateFormat.empty() ||
      blank + 1 >= text.size() || timeFormat.empty()) {
    RaiseConvertError(kInvalidDateTime, text);
  }
  // An error in one half is passed on with that half's own message and text, unlike in
  // EngineTextToDateTime.
  return ComposeDateTime(FormattedTextToDate(text.substr(0, blank), dateFormat, currentYear),
                         FormattedTextToTime(text.substr(blank + 1), timeFormat));
}

TDateTime FormattedTextToDateTime(std::string_view text, std::string_view dateFormat,
                                  std::string_view timeFormat) {
  return FormattedTextToDateTime(text, dateFormat, timeFormat, CurrentYear());
}

bool FormattedTextToDateTimeValue(void* buffer, uint8_t type, std::string_view dateFormat,
                                  std::string_view timeFormat) {
  // The year is looked up once, before the conversion, and handed down, so the date reader does
  // not ask the clock again.
  const int year = CurrentYear();
  return ReadDateTimeValue(buffer, type, [&](const std::string& text, uint8_t t) {
    if (t == dtDate) return FormattedTextToDate(text, dateFormat, year);
    if (t == dtTime) return FormattedTextToTime(text, timeFormat);
    return FormattedTextToDateTime(text, dateFormat, timeFormat, year);
  });
}

}  // namespace korvex
