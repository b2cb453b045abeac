// Date arithmetic of the engine: differences in whole units, ISO weeks and
// weekdays, nth weekday of a month, and the split of a millisecond count.
// Date-times are the platform's (days since 30 December 1899, fraction = time
// of day); weekdays run 1 (Sunday) to 7 (Saturday) unless said otherwise.
#pragma once

#include <cstdint>

#include "engine/values/data_types.h"

namespace korvex {

// Whole units from `from` to `to`, truncated toward zero.
int64_t DateTimeSecondsBetween(TDateTime from, TDateTime to);
int64_t DateTimeHoursBetween(TDateTime from, TDateTime to);
int64_t DateTimeDaysBetween(TDateTime from, TDateTime to);
int64_t DateTimeWeeksBetween(TDateTime from, TDateTime to);

// 1 (Monday) to 7 (Sunday).
int IsoDayOfWeek(TDateTime date);
// 1 (Sunday) to 7 (Saturday).
int DayOfWeek(TDateTime date);
// 1 for 1 January.
int DateDayOfYear(TDateTime date);
// The Monday that starts ISO week 1 of the year.
TDateTime IsoWeek1Start(int year);
// 1 to 53.
int DateWeekOfYear(TDateTime date);

// Selectors of the monthly schedules.
constexpr int kFirstWeekday = 32;
constexpr int kSecondWeekday = 33;
constexpr int kThirdWeekday = 34;
constexpr int kFourthWeekday = 35;
constexpr int kLastWeekday = 36;
// True when the date is the selected occurrence of the weekday (1 Sunday to
// 7 Saturday) in its month; false for any other selector.
bool IsNthWeekdayOfMonth(int selector, int weekday, TDateTime date);

// A signed millisecond count split into 365-day years, days, hours,
// minutes, seconds and milliseconds (each the remainder of the one before).
int64_t YearsFromMsecs(int64_t msecs);
int64_t DaysFromMsecs(int64_t msecs);
int64_t HoursFromMsecs(int64_t msecs);
int64_t MinsFromMsecs(int64_t msecs);
int64_t SecsFromMsecs(int64_t msecs);
int64_t MsecsFromMsecs(int64_t msecs);

}  // namespace korvex
