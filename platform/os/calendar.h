// The calendar of every date in the system: the proleptic Gregorian
// calendar, counted in whole days from 30 December 1899, which is day 0 of a
// date-time (a double whose whole part is that day count and whose fraction
// is the time of day). Each user keeps its own range checks and its own rule
// for the fraction; the arithmetic of days, months and years is here only.
// Pure functions, callable from any thread.
#pragma once

#include <cstdint>

namespace platform::os {

bool IsLeapYear(int year);
// 28 to 31; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Days from 30 December 1899 to a civil date (negative before it). Month
// 1..12 and day 1..DaysInMonth are the caller's to check; any year counts.
int64_t DaysFromCivil(int64_t year, int month, int day);
// The civil date `days` after 30 December 1899 (before it when negative).
void CivilFromDays(int64_t days, int& year, int& month, int& day);

// 1 (Sunday) to 7 (Saturday) of the day `days` after 30 December 1899 (a
// Saturday).
int DayOfWeekFromDays(int64_t days);

}  // namespace platform::os
