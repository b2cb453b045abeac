/*
 * Turns numbers and date-times into display text and parses them back, using the process's
 * separators. The date and time routines sit in a TFormatSettings of replaceable functions:
 * DefaultFormatSettings fills it with the built-in ones, SetFormatSettings swaps in others, and
 * callers reach them through FormatSettings. Numbers go through plain functions: FormatFloat picks
 * a section of the format, FormatSection finds its digit places and FixedDigits produces the
 * digits. The parsers return false on bad input and write the output value only on success.
 */
#include "platform/dataset/format_settings.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/os/calendar.h"
#include "platform/os/format_settings.h"

namespace platform::dataset {

namespace {

using platform::os::CivilFromDays;
using platform::os::DaysFromCivil;
using platform::os::DaysInMonth;

const platform::os::TProcessFormatSettings& Formats() { return platform::os::ProcessFormatSettings(); }

// The casts to unsigned char are needed because isspace is undefined for negative char values.
std::string Trim(const std::string& text) {
  size_t a = 0;
  size_t b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

// Reads up to three unsigned numbers separated by sep; false on anything else.
bool ReadParts(const std::string& text, char sep, int (&parts)[3], int& count) {
  count = 0;
  size_t i = 0;
  while (i < text.size()) {
    // A fourth number, a leading separator or a doubled one fails here, since each number must
    // begin with a digit.
    if (count == 3 || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    long value = 0;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (++digits > 4) return false;
      value = value * 10 + (text[i++] - '0');
    }
    parts[count++] = static_cast<int>(value);
    if (i < text.size()) {
      // A separator needs something after it, so "1/2/" fails.
      if (text[i] != sep || i + 1 == text.size()) return false;
      ++i;
    }
  }
  return count > 0;
}

// Returns the day truncated toward zero and sets fraction to the time of day, which runs forward
// even before day 0. For -1.25 the floor is -2 and the first fraction 0.75, which is turned into
// 0.25, so the result is day -1 at 06:00.
double SplitDays(double value, double& fraction) {
  const double days = std::floor(value);
  fraction = std::fabs(value - days);
  if (value < 0 && fraction != 0) fraction = 1 - fraction;
  return value < 0 ? std::ceil(value) : days;
}

std::string BuiltInDate(double value) {
  double fraction = 0;
  int y = 0, m = 0, d = 0;
  CivilFromDays(static_cast<long long>(SplitDays(value, fraction)), y, m, d);
  const char sep = Formats().DateSeparator;
  char text[32];
  std::snprintf(text, sizeof text, "%02d%c%02d%c%04d", d, sep, m, sep, y);
  return text;
}

std::string BuiltInTime(double value) {
  double fraction = 0;
  SplitDays(value, fraction);
  // Rounding to milliseconds first keeps a time stored a hair below a whole second from showing
  // the second before. A fraction that rounds up to a full day is held at 23:59:59, because the
  // date comes from the whole part alone.
  long long ms = std::llround(fraction * 86400000.0);
  if (ms >= 86400000) ms = 86399999;
  const long long seconds = ms / 1000;
  const char sep = Formats().TimeSeparator;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld%c%02lld%c%02lld", seconds / 3600, sep, seconds / 60 % 60, sep,
                seconds % 60);
  return text;
}

std::string BuiltInDateTime(double value) {
  double fraction = 0;
  SplitDays(value, fraction);
  std::string text = BuiltInDate(value);
  if (fraction != 0) text += " " + BuiltInTime(value);
  return text;
}

bool BuiltInTextToDate(const std::string& text, double& value) {
  int parts[3];
  int count = 0;
  if (!ReadParts(Trim(text), Formats().DateSeparator, parts, count) || count != 3) return false;
  int y = parts[2];
  // Two-digit years split at 50: 49 becomes 2049 and 50 becomes 1950. This precedes the day check
  // because the length of February depends on the full year.
  if (y < 100) y += y < 50 ? 2000 : 1900;
  const int m = parts[1];
  const int d = parts[0];
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  value = static_cast<double>(DaysFromCivil(y, m, d));
  return true;
}

bool BuiltInTextToTime(const std::string& text, double& value) {
  // The zeros stand in for seconds left out: "7:30" gives 27000 / 86400 = 0.3125.
  int parts[3] = {0, 0, 0};
  int count = 0;
  if (!ReadParts(Trim(text), Formats().TimeSeparator, parts, count) || count < 2) return false;
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return false;
  value = (parts[0] * 3600 + parts[1] * 60 + parts[2]) / 86400.0;
  return true;
}

bool BuiltInTextToDateTime(const std::string& text, double& value) {
  const std::string trimmed = Trim(text);
  // The first blank ends the date; further blanks before the time are trimmed by
  // BuiltInTextToTime. Without a blank the text must be a date alone.
  const size_t blank = trimmed.find(' ');
  double date = 0;
  double time = 0;
  if (blank == std::string::npos) {
    if (BuiltInTextToDate(trimmed, date)) {
      value = date;
      return true;
    }
    return false;
  }
  if (!BuiltInTextToDate(trimmed.substr(0, blank), date) || !BuiltInTextToTime(trimmed.substr(blank + 1), time)) {
    return false;
  }
  value = date + time;
  return true;
}

// Built from the defaults on first use, so the functions are set even if SetFormatSettings never
// ran. DefaultFormatSettings must not call back here while it runs, as the static is still being
// initialised then.
TFormatSettings& Settings() {
  static TFormatSettings settings = DefaultFormatSettings();
  return settings;
}

}  // namespace

TFormatSettings DefaultFormatSettings() {
  TFormatSettings s;
  s.DateToText = BuiltInDate;
  s.TimeToText = BuiltInTime;
  s.DateTimeToText = BuiltInDateTime;
  s.TextToDate = BuiltInTextToDate;
  s.TextToTime = BuiltInTextToTime;
  s.TextToDateTime = BuiltInTextToDateTime;
  // Looks up DateTimeToText at call time, so an installed replacement is used here too. That
  // replacement must not call this default in turn, or the two recurse without end.
  s.FormatDateTime = [](const std::string&, double value) { return FormatSettings().DateTimeToText(value); };
  return s;
}

const TFormatSettings& FormatSettings() { return Settings(); }

void SetFormatSettings(TFormatSettings settings) {
  // Gaps are filled from the built-in routines, not from those in force, so a second call drops
  // earlier replacements unless it passes them again.
  const TFormatSettings defaults = DefaultFormatSettings();
  if (!settings.DateToText) settings.DateToText = defaults.DateToText;
  if (!settings.TimeToText) settings.TimeToText = defaults.TimeToText;
  if (!settings.DateTimeToText) settings.DateTimeToText = defaults.DateTimeToText;
  if (!settings.TextToDate) settings.TextToDate = defaults.TextToDate;
  if (!settings.TextToTime) settings.TextToTime = defaults.TextToTime;
  if (!settings.TextToDateTime) settings.TextToDateTime = defaults.TextToDateTime;
  if (!settings.FormatDateTime) settings.FormatDateTime = defaults.FormatDateTime;
  Settings() = std::move(settings);
}

namespace {

// The digits of |value| with the given number of decimals, and the integer
// digits grouped when asked.
std::string FixedDigits(double value, int decimals, int minIntegerDigits, bool thousands) {
  // The largest double has 309 integer digits, which leaves 90 bytes for decimals after the point.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, decimals);
  std::string digits(buffer, written.ec == std::errc() ? written.ptr : buffer);
  const size_t point = digits.find('.');
  std::string integer = digits.substr(0, point);
  std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  // Without a "0" place before the point, 0.5 in "#.00" reads ".50".
  if (integer == "0" && minIntegerDigits == 0) integer.clear();
  while (static_cast<int>(integer.size()) < minIntegerDigits) integer.insert(integer.begin(), '0');
  if (thousands) {
    // Working from the right keeps the remaining positions valid: 1234567 takes a separator at 4,
    // then at 1.
    for (int i = static_cast<int>(integer.size()) - 3; i > 0; i -= 3) {
      integer.insert(static_cast<size_t>(i), 1, Formats().ThousandSeparator);
    }
  }
  return fraction.empty() ? integer : integer + Formats().DecimalSeparator + fraction;
}

std::string ShortestText(double value) {
  // Locale-independent conversions: the process locale may use other separators.
  // At most 15 significant digits, trailing zeros dropped; an exponent only
  // from 15 integer digits on (1320 stays "1320").
  char buffer[64];
  // Fifteen digits hide binary noise, so 0.1 + 0.2 prints as 0.3. Magnitudes below 0.0001 get an
  // exponent too.
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15).ptr;
  std::string text(buffer, end);
  for (char& c : text) {
    if (c == '.') c = Formats().DecimalSeparator;
  }
  return text;
}

// Scans the format for its digit places, then puts the number in place of everything from the
// first to the last. With comma and point as separators, "$#,##0.00" turns 1234.5 into
// "$1,234.50".
std::string FormatSection(const std::string& format, double value, bool withSign) {
  // Find the digit placeholders: literals before and after them are copied.
  int minInteger = 0;
  int minDecimals = 0;
  int maxDecimals = 0;
  bool thousands = false;
  bool afterPoint = false;
  size_t first = std::string::npos;
  size_t last = std::string::npos;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (c == '0' || c == '#') {
      if (first == std::string::npos) first = i;
      last = i;
      if (afterPoint) {
        ++maxDecimals;
        // The last "0" after the point fixes the least decimals shown: "0.0#" asks for one at
        // least and two at most.
        if (c == '0') minDecimals = maxDecimals;
      } else if (c == '0') {
        ++minInteger;
      }
    } else if (c == '.' && first != std::string::npos && !afterPoint) {
      afterPoint = true;
      last = i;
    } else if (c == ',' && first != std::string::npos && !afterPoint) {
      thousands = true;
    }
  }
  auto literals = [](const std::string& part) {
    std::string out;
    char q = 0;
    for (char c : part) {
      if (q) {
        if (c == q) q = 0;
        else out += c;
      } else if (c == '\'' || c == '"') {
        q = c;
      } else {
        out += c;
      }
    }
    return out;
  };
  if (first == std::string::npos) return literals(format);
  std::string digits = FixedDigits(value, maxDecimals, minInteger, thousands);
  // Optional decimals ("#") drop their trailing zeros.
  const size_t point = digits.find(Formats().DecimalSeparator);
  // For 3 in "0.##", "3.00" loses both zeros and then the bare point, leaving "3".
  if (point != std::string::npos && maxDecimals > minDecimals) {
    size_t keep = digits.size();
    while (keep > point + 1 + static_cast<size_t>(minDecimals) && digits[keep - 1] == '0') --keep;
    if (keep == point + 1) keep = point;
    digits.resize(keep);
  }
  // A value rounded to nothing gets no minus sign: -0.001 in "0.00" shows "0.00".
  const bool negative = withSign && value < 0 && digits.find_first_not_of("0.,") != std::string::npos;
  return literals(format.substr(0, first)) + (negative ? "-" : "") + digits + literals(format.substr(last + 1));
}

}  // namespace

std::string FormatFloat(const std::string& format, double value) {
  if (format.empty()) return ShortestText(value);
  const size_t semicolon = format.find(';');
  // The second section brings its own mark for negatives, so no sign is added: -5 in "0.00;(0.00)"
  // gives "(5.00)".
  if (semicolon != std::string::npos && value < 0) {
    return FormatSection(format.substr(semicolon + 1), value, false);
  }
  return FormatSection(format.substr(0, semicolon), value, true);
}

bool TryTextToInt(const std::string& text, int64_t& value) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  const char* begin = trimmed.c_str();
  // from_chars takes a minus but no plus; the look at the next character keeps "+-5" from reading
  // as -5.
  if (*begin == '+' && begin[1] != '-') ++begin;
  int64_t result = 0;
  const auto read = std::from_chars(begin, trimmed.c_str() + trimmed.size(), result);
  if (read.ec != std::errc() || read.ptr != trimmed.c_str() + trimmed.size()) return false;
  value = result;
  return true;
}

bool TryTextToFloat(const std::string& text, double& value) {
  std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  // With a decimal comma, "1,5" becomes "1.5", while "1.234,5" becomes "1.234.5" and fails below,
  // where from_chars stops at the second point.
  for (char& c : trimmed) {
    if (c == Formats().DecimalSeparator) c = '.';
    else if (c == ',' || std::isspace(static_cast<unsigned char>(c))) return false;
  }
  if (trimmed.find_first_of("xXpP") != std::string::npos) return false;  // no hexadecimal forms
  const char* begin = trimmed.c_str();
  if (*begin == '+' && begin[1] != '-') ++begin;  // from_chars takes no plus sign
  double result = 0;
  const auto read = std::from_chars(begin, trimmed.c_str() + trimmed.size(), result);
  // The isfinite test refuses "inf" and "nan", which from_chars accepts.
  if (read.ec != std::errc() || read.ptr != trimmed.c_str() + trimmed.size() || !std::isfinite(result)) return false;
  value = result;
  return true;
}

}  // namespace platform::dataset
