// Number, currency, date and time format settings of the engine's literal
// and regional conversions.
//
// These are engine state, not the process's display formats: the engine has
// no process-wide set. A conversion takes the settings it should use (those
// of a table's locale, TEngineCore::GetLocaleSettings); by default the fixed
// settings of locale 0. The objects are values: nothing is swapped or locked.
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

}  // namespace korvex
