/*
 * Turns dates into day counts and back by integer arithmetic alone; DaysFromCivil and
 * CivilFromDays undo each other through the same two offsets, so a change to one needs its mirror
 * in the other.
 */
#include "platform/os/calendar.h"

namespace platform::os {

namespace {

// 1 January 1970 counted from 1 March of year 0, and from 30 December 1899.
constexpr int64_t kUnixFromMarch0 = 719468;
constexpr int64_t kUnixFromDay0 = 25569;

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from civil and civil from days over 400-year eras that start on
// 1 March, so that the leap day ends each year.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first: -1 gives era -1 and
  // yearOfEra 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - kUnixFromMarch0 + kUnixFromDay0;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  const int64_t z = days - kUnixFromDay0 + kUnixFromMarch0;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days before dividing: the era's last day, 146096, becomes 145999 and stays
  // in year 399.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

int DayOfWeekFromDays(int64_t days) {
  // Day 0 gives 6, hence 7; day -7 leaves -1, lifted to 6 below.
  int64_t weekday = (days + 6) % 7;
  if (weekday < 0) weekday += 7;
  return static_cast<int>(weekday) + 1;
}

}  // namespace platform::os
