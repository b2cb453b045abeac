// The process's display formats: how the programs and the data-set framework
// write and read numbers, money, dates and times for the user.
//
// One object per process, holding the Spanish formats by default ("," for
// decimals, "." for thousands, "€", "dd/mm/yyyy", "hh:nn"). A program adjusts
// it once at start, before any window or data set opens, and only reads it
// afterwards; main thread only. The engine's literal conversions do not read
// it: they take the settings of a table's locale as their own state.
#pragma once

#include <string>

namespace platform::os {

struct TProcessFormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = '.';
  std::string CurrencyString = "€";  // UTF-8
  int CurrencyDecimals = 2;
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Patterns: d dd m mm yy yyyy, h hh n nn s ss, "AM/PM"; "/" and ":" stand
  // for the separators above.
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";

  bool operator==(const TProcessFormatSettings&) const = default;
};

TProcessFormatSettings& ProcessFormatSettings();

}  // namespace platform::os
