/*
 * Renders date-times as text from a pattern and reads dates and times back from text, both under
 * the caller's format settings. Output goes through one recursive function that appends to a
 * shared string and calls itself when a pattern letter stands for a pattern kept in the settings.
 * Input goes through a Scanner, whose position passes from the date reader to the time reader, so
 * the date must be read first. The public readers then require the text to be used up and store a
 * result only when everything succeeded.
 */
#include "engine/values/date_format.h"

#include <cctype>
#include <cstdio>

#include "engine/values/literal_texts.h"

namespace korvex {
namespace {

// The cast matters where char is signed: std::toupper is undefined for negative values other than
// EOF, and bytes above 127 would be negative.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Needs at <= text.size(), because the unsigned subtraction would otherwise wrap and let the loop
// read past the end. An empty word matches at any such position.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Upper(text[at + i]) != Upper(word[i])) return false;
  }
  return true;
}

// Pads with zeros up to width and never cuts: 7 in width 2 gives "07", 2024 in width 2 stays
// "2024".
std::string Number(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// True when the pattern holds a half-day designator outside quotes.
bool HasHalfDay(std::string_view format) {
  // Holds the quote character that opened the current literal, or 0 outside one, so a double quote
  // inside single quotes does not close it.
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
               StartsWithNoCase(format, i, "ampm")) {
      return true;
    }
  }
  return false;
}

void Format(std::string_view format, TDateTime value, const TFormatSettings& s, std::string& out,
            int depth) {
  // The settings' patterns may refer to themselves, as a ShortDateFormat of "ddddd" would. Levels
  // 0 to 2 are expanded and deeper ones add nothing, which ends such a cycle.
  if (depth > 2) return;
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  // Found before the walk because the hour usually precedes its designator, as in "h:nn am/pm". A
  // nested pattern is examined for itself, not for the one that called it.
  const bool halfDay = HasHalfDay(format);
  bool afterHour = false;
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    const char u = Upper(c);
    size_t run = 1;
    while (i + run < format.size() && Upper(format[i + run]) == u) ++run;
    if (c == '\'' || c == '"') {
      // An unclosed quote takes the rest of the pattern as literal text.
      const size_t end = format.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      out.append(format.substr(i + 1, stop - i - 1));
      i = stop == format.size() ? stop : stop + 1;
      continue;
    }
    // Designators are tested before the switch, which would copy the "a" and then read the "m" as
    // a month. The case of the first letter decides the case of the output.
    if (StartsWithNoCase(format, i, "am/pm")) {
      const bool upper = format[i] == 'A';
      out += hour >= 12 ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
      i += 5;
      continue;
    }
    if (StartsWithNoCase(format, i, "a/p")) {
      const bool upper = format[i] == 'A';
      out += hour >= 12 ? (upper ? 'P' : 'p') : (upper ? 'A' : 'a');
      i += 3;
      continue;
    }
    if (StartsWithNoCase(format, i, "ampm")) {
      out += hour >= 12 ? s.TimePMString : s.TimeAMString;
      i += 4;
      continue;
    }
    switch (u) {
      case 'D':
        // For the day names the double modulo keeps the index within 0 to 6 for negative day
        // numbers too: -1 % 7 is -1, plus 7 is 6.
        if (run == 1) out += std::to_string(day);
        else if (run == 2) out += Number(day, 2);
        else if (run == 3) out += s.ShortDayNames[(DateTimeToDateValue(value) % 7 + 7) % 7];
        else if (run == 4) out += s.LongDayNames[(DateTimeToDateValue(value) % 7 + 7) % 7];
        else if (run == 5) Format(s.ShortDateFormat, value, s, out, depth + 1);
        else Format(s.LongDateFormat, value, s, out, depth + 1);
        afterHour = false;
        break;
      case 'M':
        // Separators and quoted text leave afterHour set, so "hh:mm" gives minutes. Other date and
        // time letters clear it, so the second "mm" in "hh:mm mm" is the month.
        if (afterHour && run <= 2) {
          out += run == 1 ? std::to_string(minute) : Number(minute, 2);
        } else if (run == 1) {
          out += std::to_string(month);
        } else if (run == 2) {
          out += Number(month, 2);
        } else if (run == 3) {
          out += s.ShortMonthNames[month - 1];
        } else {
          out += s.LongMonthNames[month - 1];
        }
        afterHour = false;
        break;
      case 'Y':
        out += run <= 2 ? Number(year % 100, 2) : Number(year, 4);
        afterHour = false;
        break;
      case 'H': {
        int shown = hour;
        if (halfDay) {
          // Hours 0 and 12 both show as 12, and 13 shows as 1.
          shown = hour % 12;
          if (shown == 0) shown = 12;
        }
        out += run == 1 ? std::to_string(shown) : Number(shown, 2);
        afterHour = true;
        break;
      }
      case 'N':
        out += run == 1 ? std::to_string(minute) : Number(minute, 2);
        afterHour = false;
        break;
      case 'S':
        out += run == 1 ? std::to_string(second) : Number(second, 2);
        afterHour = false;
        break;
      case 'Z':
        out += run < 3 ? std::to_string(msec) : Number(msec, 3);
        afterHour = false;
        break;
      case 'T':
        Format(run == 1 ? s.ShortTimeFormat : s.LongTimeFormat, value, s, out, depth + 1);
        afterHour = false;
        break;
      case 'C':
        Format(s.ShortDateFormat, value, s, out, depth + 1);
        // At exact midnight the time is left out and the date stands alone.
        if (hour != 0 || minute != 0 || second != 0 || msec != 0) {
          out += ' ';
          Format(s.LongTimeFormat, value, s, out, depth + 1);
        }
        afterHour = false;
        break;
      case '/':
        out.append(run, s.DateSeparator);
        break;
      case ':':
        out.append(run, s.TimeSeparator);
        break;
      default:
        out.append(format.substr(i, run));
        break;
    }
    i += run;
  }
}

// A reader over a text: blanks, numbers and single characters.
struct Scanner {
  std::string_view text;
  size_t position = 0;

  void SkipBlanks() {
    while (position < text.size() && text[position] == ' ') ++position;
  }
  bool Number(int& value, int& digits) {
    SkipBlanks();
    digits = 0;
    value = 0;
    // Digits past the ninth are consumed but not added, so value cannot overflow; the return then
    // rejects numbers of nine digits or more.
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
      if (digits < 9) value = value * 10 + (text[position] - '0');
      ++digits;
      ++position;
    }
    return digits > 0 && digits < 9;
  }
  bool Char(char c) {
    SkipBlanks();
    if (position < text.size() && text[position] == c) {
      ++position;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    SkipBlanks();
    // Designators come from the settings and may be empty; without this test an empty one would
    // match anywhere.
    if (!word.empty() && StartsWithNoCase(text, position, word)) {
      position += word.size();
      return true;
    }
    return false;
  }
  bool AtEnd() {
    SkipBlanks();
    return position == text.size();
  }
};

bool ScanDate(Scanner& scan, const TFormatSettings& s, TDateTime& value) {
  // The first of d, m or y in the short date format sets the order, with day first when none
  // occurs.
  char order = 'D';
  for (char c : s.ShortDateFormat) {
    const char u = Upper(c);
    if (u == 'D' || u == 'M' || u == 'Y') {
      order = u;
      break;
    }
  }
  int n[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  if (!scan.Number(n[0], digits[0]) || !scan.Char(s.DateSeparator) || !scan.Number(n[1], digits[1])) {
    return false;
  }
  int count = 2;
  const size_t mark = scan.position;
  if (scan.Char(s.DateSeparator)) {
    if (!scan.Number(n[2], digits[2])) return false;
    count = 3;
  } else {
    // Char skips blanks even when it fails, so the position goes back to just after the second
    // number.
    scan.position = mark;
  }
  int year, month, day, yearDigits;
  if (count == 2) {
    year = CurrentYear();
    yearDigits = 4;
    // With the year left out, a year-first order is read as month and day: "3/15" is 15 March.
    if (order == 'D') {
      day = n[0];
      month = n[1];
    } else {
      month = n[0];
      day = n[1];
    }
  } else if (order == 'D') {
    day = n[0], month = n[1], year = n[2], yearDigits = digits[2];
  } else if (order == 'M') {
    month = n[0], day = n[1], year = n[2], yearDigits = digits[2];
  } else {
    year = n[0], month = n[1], day = n[2], yearDigits = digits[0];
  }
  if (yearDigits <= 2) {
    // With current year 2024 and window 50 the threshold is 1974: 80 becomes 1980, while 30
    // becomes 1930 and moves on to 2030. A window of 0 keeps the current century, so 80 becomes
    // 2080.
    const int window = TwoDigitYearCenturyWindow();
    const int threshold = CurrentYear() - window;
    year += (threshold / 100) * 100;
    if (window != 0 && year < threshold) year += 100;
  }
  return TryEncodeDate(year, month, day, value);
}

bool ScanTime(Scanner& scan, const TFormatSettings& s, TDateTime& value) {
  auto halfDay = [&](int& marker) {
    if (scan.Word(s.TimeAMString) || scan.Word("AM")) marker = 1;
    else if (scan.Word(s.TimePMString) || scan.Word("PM")) marker = 2;
  };
  int marker = 0;
  halfDay(marker);
  int hour, minute, second = 0, msec = 0, digits;
  if (!scan.Number(hour, digits) || !scan.Char(s.TimeSeparator) || !scan.Number(minute, digits)) return false;
  if (scan.Char(s.TimeSeparator)) {
    if (!scan.Number(second, digits)) return false;
    if (scan.Char('.') && !scan.Number(msec, digits)) return false;
  }
  // The designator may stand before or after the time; the second place is tried when the first
  // gave nothing.
  if (marker == 0) halfDay(marker);
  if (marker != 0) {
    if (hour > 12) return false;
    // 12 AM becomes hour 0, 12 PM stays 12 and 3 PM becomes 15.
    if (marker == 1 && hour == 12) hour = 0;
    if (marker == 2 && hour < 12) hour += 12;
  }
  return TryEncodeTime(hour, minute, second, msec, value);
}

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  std::string out;
  Format(format.empty() ? std::string_view("c") : format, value, settings, out, 0);
  return out;
}

bool TryStrToDate(std::string_view text, const TFormatSettings& settings, TDateTime& value) {
  Scanner scan{text};
  TDateTime date = 0;
  if (!ScanDate(scan, settings, date) || !scan.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToTime(std::string_view text, const TFormatSettings& settings, TDateTime& value) {
  Scanner scan{text};
  TDateTime time = 0;
  if (!ScanTime(scan, settings, time) || !scan.AtEnd()) return false;
  value = time;
  return true;
}

// When no date can be read, the whole text is tried again from its start as a time. A date without
// a time gets midnight.
bool TryStrToDateTime(std::string_view text, const TFormatSettings& settings, TDateTime& value) {
  Scanner scan{text};
  TDateTime date = 0, time = 0;
  if (!ScanDate(scan, settings, date)) {
    // A time alone.
    return TryStrToTime(text, settings, value);
  }
  if (!scan.AtEnd() && !ScanTime(scan, settings, time)) return false;
  if (!scan.AtEnd()) return false;
  // The fraction counts away from zero on negative dates, so the time is subtracted: day -2 at
  // 06:00 is -2.25, not -1.75.
  value = date < 0 ? date - time : date + time;
  return true;
}

}  // namespace korvex
