/*
 * Computes elapsed time, weekdays, ISO weeks and duration parts. Date-times are first reduced to
 * day numbers and milliseconds, so the results rest on whole-number arithmetic instead of
 * fractions of a double. The week functions build on IsoDayOfWeek, and the duration functions each
 * peel off the larger units before dividing by their own.
 */
#include "engine/values/date_arithmetic.h"

namespace korvex {
namespace {

// A year of exactly 365 days: a duration of 366 days reads as 1 year and 1 day.
constexpr int64_t kMsecsPerYear = 31536000000LL;
constexpr int64_t kMsecsPerHour = 3600000;
constexpr int64_t kMsecsPerMinute = 60000;
constexpr int64_t kMsecsPerSecond = 1000;

int64_t MsecsBetween(TDateTime from, TDateTime to) {
  const TTimeStamp a = DateTimeToTimeStamp(from);
  const TTimeStamp b = DateTimeToTimeStamp(to);
  // Negative when `to` is the earlier one. The callers' divisions drop the remainder towards zero,
  // so 23 hours in either direction count as 0 days.
  return (static_cast<int64_t>(b.Date) - a.Date) * kMSecsPerDay + (static_cast<int64_t>(b.Time) - a.Time);
}

int32_t DayNumber(TDateTime date) { return DateTimeToTimeStamp(date).Date; }

}  // namespace

int64_t DateTimeSecondsBetween(TDateTime from, TDateTime to) { return MsecsBetween(from, to) / kMsecsPerSecond; }

int64_t DateTimeHoursBetween(TDateTime from, TDateTime to) { return MsecsBetween(from, to) / kMsecsPerHour; }

int64_t DateTimeDaysBetween(TDateTime from, TDateTime to) { return MsecsBetween(from, to) / kMSecsPerDay; }

int64_t DateTimeWeeksBetween(TDateTime from, TDateTime to) {
  return MsecsBetween(from, to) / (7LL * kMSecsPerDay);
}

int IsoDayOfWeek(TDateTime date) {
  // Day 1 (1 January of year 1) was a Monday.
  const int64_t day = DayNumber(date);
  // The second modulo keeps the result in 1 to 7 for day numbers below 1 too. Day 693594 leaves 5
  // and gives 6, a Saturday.
  return static_cast<int>(((day - 1) % 7 + 7) % 7) + 1;
}

// Renumbers the week to start on Sunday: ISO 7 becomes 1 and Monday becomes 2.
int DayOfWeek(TDateTime date) { return IsoDayOfWeek(date) % 7 + 1; }

int DateDayOfYear(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  int32_t first = 0;
  TryEncodeDayNumber(year, 1, 1, first);
  return DayNumber(date) - first + 1;
}

TDateTime IsoWeek1Start(int year) {
  TDateTime january1 = 0;
  TryEncodeDate(year, 1, 1, january1);
  // First Monday on or after 1 January; a week earlier when it falls after 4 January.
  const int weekday = IsoDayOfWeek(january1);
  TDateTime monday = january1 + (weekday == 1 ? 0 : 8 - weekday);
  // Week 1 is the one holding 4 January. In 2021, 1 January is a Friday and Monday the 4th stays;
  // in 2020 it is a Wednesday, so Monday the 6th moves back to 30 December 2019.
  if (monday - january1 > 3) monday -= 7;
  return monday;
}

int DateWeekOfYear(TDateTime date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  const int32_t today = DayNumber(date);
  // Next year's week 1 is tried first because it can begin in December: 30 December 2024 is in
  // week 1. Early January can fall back to the previous year: 1 January 2021 is in week 53.
  int32_t start = DayNumber(IsoWeek1Start(year + 1));
  if (today < start) {
    start = DayNumber(IsoWeek1Start(year));
    if (today < start) start = DayNumber(IsoWeek1Start(year - 1));
  }
  const int d = today - start + 1;
  return (d + 6) / 7;
}

bool IsNthWeekdayOfMonth(int selector, int weekday, TDateTime date) {
  if (selector < kFirstWeekday || selector > kLastWeekday) return false;
  int year, month, day;
  DecodeDate(date, year, month, day);
  TDateTime first = 0;
  TryEncodeDate(year, month, 1, first);
  const int firstWeekday = DayOfWeek(first);
  // `weekday` uses DayOfWeek's numbering, 1 for Sunday. For Mondays (2) in a month starting on
  // Saturday (7), -5 wraps to 2 and the first is day 3.
  const int firstOccurrence = 1 + ((weekday - firstWeekday) % 7 + 7) % 7;
  int target;
  if (selector == kLastWeekday) {
    // Steps on by weeks while the month lasts: from day 3 in a 31-day month to day 31.
    target = firstOccurrence;
    while (target + 7 <= DaysInMonth(year, month)) target += 7;
  } else {
    target = firstOccurrence + 7 * (selector - kFirstWeekday);
  }
  return day == target;
}

int64_t YearsFromMsecs(int64_t msecs) { return msecs / kMsecsPerYear; }

// Together the six functions split one duration: 90,061,001 ms is 0 years, 1 day, 1 hour, 1
// minute, 1 second and 1 ms. A negative duration gives parts that are negative or 0.
int64_t DaysFromMsecs(int64_t msecs) { return msecs % kMsecsPerYear / kMSecsPerDay; }

int64_t HoursFromMsecs(int64_t msecs) { return msecs % kMsecsPerYear % kMSecsPerDay / kMsecsPerHour; }

int64_t MinsFromMsecs(int64_t msecs) {
  return msecs % kMsecsPerYear % kMSecsPerDay % kMsecsPerHour / kMsecsPerMinute;
}

int64_t SecsFromMsecs(int64_t msecs) {
  return msecs % kMsecsPerYear % kMSecsPerDay % kMsecsPerHour % kMsecsPerMinute / kMsecsPerSecond;
}

int64_t MsecsFromMsecs(int64_t msecs) {
  return msecs % kMsecsPerYear % kMSecsPerDay % kMsecsPerHour % kMsecsPerMinute % kMsecsPerSecond;
}

}  // namespace korvex
