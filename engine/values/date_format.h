// The platform's date and time texts under a set of format settings: the
// format patterns of the class library and the regional readers.
//
// Patterns: d dd ddd dddd ddddd (short date) dddddd (long date), m mm mmm
// mmmm (minutes when right after an hour), yy yyyy, h hh, n nn, s ss, z zzz,
// t (short time), tt (long time), c (short date and long time), am/pm, a/p,
// ampm (the settings' designators; hours then count 1 to 12), "/" and ":"
// the settings' separators, '...' and "..." literal text. Letters match in
// either case.
#pragma once

#include <string>
#include <string_view>

#include "engine/values/data_types.h"
#include "engine/values/format_settings.h"

namespace korvex {

std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);

// Regional readers: a date as two or three numbers in the order of the short
// date format (day, month and year; month first; or year first) joined by the
// date separator, the year left out (this year) or of two digits (completed
// with the two-digit-year window); a time as hours and minutes with optional
// seconds and milliseconds and an optional morning or afternoon designator;
// a date and time as a date, a blank and a time. Blanks around are allowed.
bool TryStrToDate(std::string_view text, const TFormatSettings& settings, TDateTime& value);
bool TryStrToTime(std::string_view text, const TFormatSettings& settings, TDateTime& value);
bool TryStrToDateTime(std::string_view text, const TFormatSettings& settings, TDateTime& value);

}  // namespace korvex
