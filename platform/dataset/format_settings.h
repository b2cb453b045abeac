// How fields turn numbers and date-times into texts and back.
//
// Separators, currency and decimals are the process's display formats
// (platform/os/format_settings.h, the one object every layer reads). The
// built-in date and time routines read and write day/month/year dates and
// 24-hour times with those separators; a program that keeps its own date
// formats installs its routines in place of them at start
// (SetFormatSettings), before any data set opens. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace platform::dataset {

struct TFormatSettings {
  // Date-times are days since 30 December 1899.
  std::function<std::string(double)> DateToText;      // short date
  std::function<std::string(double)> TimeToText;      // long time
  std::function<std::string(double)> DateTimeToText;  // date, and the time when there is one
  std::function<bool(const std::string&, double&)> TextToDate;
  std::function<bool(const std::string&, double&)> TextToTime;
  std::function<bool(const std::string&, double&)> TextToDateTime;
  // A date-time in a display format ("dd/mm/yyyy hh:nn"); empty format: DateTimeToText.
  std::function<std::string(const std::string&, double)> FormatDateTime;
};

// The routines in force, always set.
const TFormatSettings& FormatSettings();
// Replaces the settings; functions left empty keep the built-in ones.
void SetFormatSettings(TFormatSettings settings);
// The built-in routines (day/month/year, 24 hours).
TFormatSettings DefaultFormatSettings();

// A number in a display format of the framework's kind: "0" and "#" digit
// places, "," anywhere before the decimal point for thousands, "." for the
// decimal point, other characters (or '...' / "...") copied; a second
// section after ";" is used for negative numbers. Empty format: the shortest
// text that reads back (at most 15 significant digits).
std::string FormatFloat(const std::string& format, double value);
// Reads an integer or a real number; blanks around are allowed, the decimal
// separator is the process's one (or "."), thousands separators are not.
bool TryTextToInt(const std::string& text, int64_t& value);
bool TryTextToFloat(const std::string& text, double& value);

}  // namespace platform::dataset
