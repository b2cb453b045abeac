// Number, currency, date and time format settings.
//
// The process has one set (ProcessFormatSettings), shared by the whole
// program: whoever swaps it for a table's locale holds the engine's format
// lock from saving the current set to restoring it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvex {

struct TFormatSettings {
  std::string CurrencyString;
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  std::string ShortDateFormat;
  std::string LongDateFormat;
  char TimeSeparator = ':';
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::array<std::string, 12> ShortMonthNames;  // January first
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;

  bool operator==(const TFormatSettings&) const = default;
};

// The fixed settings of locale 0: "yyyy-mm-dd" dates, 24-hour "hh:mm:ss"
// times, "." decimals, English names.
const TFormatSettings& AnsiFormatSettings();

// The process-wide settings (initially those of locale 0).
TFormatSettings& ProcessFormatSettings();

}  // namespace korvex
