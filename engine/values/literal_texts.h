// The engine's literal texts: how a value is written as text and read back,
// independent of the user's regional settings. Dates "yyyy-mm-dd", times
// "hh:mm[:ss[.z]]" with an optional " AM"/" PM", booleans "True"/"False",
// numbers with "." as the decimal separator. Also the texts of the delimited
// import and export, read with caller-given date and time formats.
//
// The readers raise platform::EConvertError with the message quoted at each
// routine (%s being the whole text passed in); the Is-routines and the
// routines with a boolean result never raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/values/data_types.h"
#include "engine/values/format_settings.h"

namespace korvex {

// Raises EConvertError with `format`, each "%s" replaced by `argument`.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view argument);

// Writers -------------------------------------------------------------------

// "0987-03-05".
std::string DateToEngineText(TDateTime date);
// "10:05", "10:05:07", "10:05:07.5" (milliseconds unpadded, shown only with
// non-zero seconds); without twentyFourHour "12:30 AM", "01:15 PM".
std::string TimeToEngineText(bool twentyFourHour, TDateTime time);
std::string DateTimeToEngineText(bool twentyFourHour, TDateTime value);
std::string BooleanToEngineText(bool value);
// 15 significant digits; fixed notation unless the magnitude is below
// 0.00001 or needs more than 15 integer digits, then "1.5E-7", "1E20".
std::string FloatToEngineText(double value);
// The fixed-point value with no trailing zeros: "1234.5", "-0.0001", "0".
std::string CurrencyToEngineText(Currency value);

// Readers ---------------------------------------------------------------------

// "'%s' is not a valid date".
TDateTime EngineTextToDate(std::string_view text);
// "'%s' is not a valid time".
TDateTime EngineTextToTime(std::string_view text);
// Date, blank, time; or a time alone (text with ":" but no blank); or a date
// alone. "'%s' is not a valid date and time".
TDateTime EngineTextToDateTime(std::string_view text);
// "TRUE" or "FALSE" in any case; "'%s' is not a valid boolean".
bool EngineTextToBoolean(std::string_view text);

// Every "." replaced by the settings' decimal separator, then read with it
// ("." therefore always works). "'%s' is not a valid floating point value".
double EngineTextToFloat(std::string_view text, const TFormatSettings& settings = AnsiFormatSettings());
Currency EngineTextToCurrency(std::string_view text, const TFormatSettings& settings = AnsiFormatSettings());

// The platform's general texts with the settings' decimal separator.
std::string FloatToPlatformText(double value, const TFormatSettings& settings = AnsiFormatSettings());
std::string CurrencyToPlatformText(Currency value, const TFormatSettings& settings = AnsiFormatSettings());

// Platform number parsers ---------------------------------------------------------
//
// Integers: leading blanks, an optional sign, decimal digits or hexadecimal
// after "$" or "0x"; nothing after the digits. Floats and fixed-point
// numbers: blanks around, an optional sign, digits with at most one decimal
// separator (at least one digit), an optional exponent "E"/"e" with sign.
// Fixed-point values round to four decimals, ties to even.

bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryTextToFloat(std::string_view text, char decimalSeparator, double& value);
bool TryTextToCurrency(std::string_view text, char decimalSeparator, Currency& value);

// Validation --------------------------------------------------------------------

bool IsWordText(std::string_view text);      // 0 to 65535
bool IsSmallIntText(std::string_view text);  // -32768 to 32767
bool IsIntegerText(std::string_view text);
bool IsLargeIntText(std::string_view text);
bool IsBooleanText(std::string_view text);
bool IsFloatText(std::string_view text, const TFormatSettings& settings = AnsiFormatSettings());
bool IsCurrencyText(std::string_view text, const TFormatSettings& settings = AnsiFormatSettings());
bool IsEngineDateText(std::string_view text);
bool IsEngineTimeText(std::string_view text);
bool IsEngineDateTimeText(std::string_view text);

// With the settings' regional date and time formats.
bool IsDateText(std::string_view text, const TFormatSettings& settings = AnsiFormatSettings());
bool IsTimeText(std::string_view text, const TFormatSettings& settings = AnsiFormatSettings());
bool IsDateTimeText(std::string_view text, const TFormatSettings& settings = AnsiFormatSettings());

// A default, minimum or maximum text for a field of the type: always true for
// strings, BYTES and VARBYTES and for an empty text (BLOB fields included);
// CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP (any case) where they fit;
// false for any other BLOB text; otherwise the engine literal of the type.
bool IsValidDefaultValue(std::string_view text, uint8_t type);

// Engine-literal value in a buffer: the null-terminated literal in `buffer`
// is replaced by the DATE, TIME or TIMESTAMP value (other types: true,
// untouched). On failure false, and the buffer holds the value of date-time 0
// (day 693594, midnight). The buffer must hold at least 8 bytes.
bool EngineTextToDateTimeValue(void* buffer, uint8_t type);

// Delimited import and export ---------------------------------------------------

// Two-digit years are completed with this window (50 by default): with
// threshold = current year - window, a year of at most two digits gets the
// threshold's century, and a century more when the window is not 0 and it
// is still below the threshold.
int TwoDigitYearCenturyWindow();
void SetTwoDigitYearCenturyWindow(int window);

// The date by the order of D, M and Y in the format and the format's first
// other character as separator; "'%s' is not a valid date". The overload
// without a year uses the current local year for two-digit years.
TDateTime FormattedTextToDate(std::string_view text, std::string_view dateFormat, int currentYear);
TDateTime FormattedTextToDate(std::string_view text, std::string_view dateFormat);
// H, M (or N, the minutes as the formatting writes them), S, Z in the
// format's order; "AM"/"PM" in the format switches on twelve-hour reading;
// "'%s' is not a valid time".
TDateTime FormattedTextToTime(std::string_view text, std::string_view timeFormat);
// Date, first blank, time; "'%s' is not a valid date and time" when a part or
// a format is missing.
TDateTime FormattedTextToDateTime(std::string_view text, std::string_view dateFormat,
                                  std::string_view timeFormat, int currentYear);
TDateTime FormattedTextToDateTime(std::string_view text, std::string_view dateFormat,
                                  std::string_view timeFormat);
// As EngineTextToDateTimeValue, through the three routines above.
bool FormattedTextToDateTimeValue(void* buffer, uint8_t type, std::string_view dateFormat,
                                  std::string_view timeFormat);

// The DATE, TIME or TIMESTAMP value in the buffer replaced by its text: dates
// with dateFormat, times (on day 1) with timeFormat, timestamps with both
// joined by a blank; cut to bufferSize - 1 characters. On failure an empty
// text and false; other types true, untouched.
bool DateTimeValueToFormattedText(void* buffer, size_t bufferSize, uint8_t type,
                                  std::string_view dateFormat, std::string_view timeFormat,
                                  const TFormatSettings& settings = AnsiFormatSettings());
// FLOAT or DECIMAL (of the given scale) read from a text whose decimal
// separator is `separator` (the settings' one is read too); on failure 0 is
// stored and false returned. Other types: true, untouched.
bool FormattedTextToNumberValue(void* buffer, uint8_t type, int scale, char separator,
                                const TFormatSettings& settings = AnsiFormatSettings());
// FLOAT or DECIMAL written as FloatToEngineText / CurrencyToEngineText with
// `separator` for "."; cut to bufferSize - 1 characters. On failure an empty
// text and false; other types true.
bool NumberValueToFormattedText(void* buffer, size_t bufferSize, uint8_t type, char separator);

// Today's local date (whole days).
TDateTime Today();
int CurrentYear();

}  // namespace korvex
