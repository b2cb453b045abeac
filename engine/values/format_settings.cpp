/*
 * Builds the locale 0 format settings once and hands out the same read-only object to every
 * caller.
 */
#include "engine/values/format_settings.h"

namespace korvex {
namespace {

TFormatSettings MakeAnsiSettings() {
  TFormatSettings settings;
  settings.CurrencyString = "";
  settings.CurrencyFormat = 0;
  settings.NegCurrFormat = 0;
  settings.ThousandSeparator = ',';
  settings.DecimalSeparator = '.';
  settings.CurrencyDecimals = 2;
  // Replaces the struct's default '/' to agree with the dashes in ShortDateFormat.
  settings.DateSeparator = '-';
  settings.ShortDateFormat = "yyyy-mm-dd";
  settings.LongDateFormat = "dddd, mmmm dd, yyyy";
  settings.TimeSeparator = ':';
  settings.TimeAMString = "AM";
  settings.TimePMString = "PM";
  settings.ShortTimeFormat = "hh:mm";
  settings.LongTimeFormat = "hh:mm:ss";
  settings.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  settings.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                             "July",    "August",   "September", "October", "November", "December"};
  // Sunday comes first, so index 0 is Sunday here and in LongDayNames.
  settings.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  settings.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return settings;
}

}  // namespace

const TFormatSettings& AnsiFormatSettings() {
  // Built on the first call; C++ guarantees that this happens once even with several threads, and
  // the returned reference stays valid until static objects are destroyed at exit.
  static const TFormatSettings settings = MakeAnsiSettings();
  return settings;
}

}  // namespace korvex
