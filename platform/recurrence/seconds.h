// Date-times as whole seconds from 30 December 1899 00:00, the linear form
// the rule text and libical work in. Internal to the recurrence library.
//
// A date-time double keeps the day in its whole part and the time of day in
// its fraction, also before day 0 (-1.25 is 29 December 1899 06:00), so it is
// not linear there; these seconds are. Conversions round to the second.
#pragma once

#include <cstdint>

namespace platform::recurrence::detail {

struct CivilTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

inline constexpr int64_t kSecondsPerDay = 86400;

// Raises RecurrenceError for a value that is not a date-time of years 1 to
// 9999.
int64_t SecondsOf(double dateTime);
double DateTimeOf(int64_t seconds);

CivilTime CivilOf(int64_t seconds);
// The fields are the caller's to check.
int64_t SecondsOf(const CivilTime& civil);

}  // namespace platform::recurrence::detail
