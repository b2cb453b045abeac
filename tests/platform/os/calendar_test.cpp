/*
 * Checks the conversion between calendar dates and day numbers both ways, first on fixed dates
 * with their weekdays, then day by day over four centuries.
 */
#include "platform/os/calendar.h"

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(Calendar, KnownDaysAndBack) {
  // Day 0 is Saturday, 30 December 1899, and earlier dates count down from it. The weekday has to
  // stay within 1 to 7 there too: day -1 is 6, a Friday.
  const struct {
    int year, month, day;
    int64_t days;
    int weekday;  // 1 Sunday .. 7 Saturday
  } cases[] = {
      {1899, 12, 30, 0, 7},       {1899, 12, 29, -1, 6},     {1900, 3, 1, 61, 5},
      {1970, 1, 1, 25569, 5},     {2000, 2, 29, 36585, 3},   {2024, 12, 31, 45657, 3},
      {1, 1, 1, -693593, 2},      {9999, 12, 31, 2958465, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days);
    int year = 0, month = 0, day = 0;
    CivilFromDays(c.days, year, month, day);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(DayOfWeekFromDays(c.days), c.weekday);
  }
}

TEST(Calendar, EveryDayOfFourCenturiesFollowsTheOneBefore) {
  // Advances once per day across all three loops, so a wrong month length or leap year shifts the
  // later dates and fails.
  int64_t expected = DaysFromCivil(1800, 1, 1);
  for (int year = 1800; year < 2200; ++year) {
    EXPECT_EQ(DaysInMonth(year, 2), IsLeapYear(year) ? 29 : 28) << year;
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= DaysInMonth(year, month); ++day, ++expected) {
        ASSERT_EQ(DaysFromCivil(year, month, day), expected) << year << "-" << month << "-" << day;
        int y = 0, m = 0, d = 0;
        CivilFromDays(expected, y, m, d);
        ASSERT_TRUE(y == year && m == month && d == day) << expected;
      }
    }
  }
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  // A month outside 1 to 12 has 0 days.
  EXPECT_EQ(DaysInMonth(2023, 0), 0);
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

}  // namespace
}  // namespace platform::os
