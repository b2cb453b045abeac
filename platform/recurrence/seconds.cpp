/*
 * Converts between date-time doubles, whole seconds and calendar fields, with seconds as the
 * middle form. Going back from seconds divides with rounding down, so the time of day stays within
 * 0 to 86399 also before day 0.
 */
#include "platform/recurrence/seconds.h"

#include <cmath>

#include "platform/os/calendar.h"
#include "platform/recurrence/recurrence.h"

namespace platform::recurrence::detail {

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

int64_t SecondsOf(double dateTime) {
  static const double kFirst = static_cast<double>(platform::os::DaysFromCivil(1, 1, 1));
  static const double kLast = static_cast<double>(platform::os::DaysFromCivil(9999, 12, 31) + 1);
  // The lower limit is a day below kFirst because that day is negative and its time is subtracted:
  // noon of the first day is kFirst - 0.5.
  if (!std::isfinite(dateTime) || dateTime <= kFirst - 1 || dateTime >= kLast)
    throw RecurrenceError("Fecha fuera del rango de los años 1 a 9999 en una recurrencia");
  const double days = std::trunc(dateTime);
  int64_t seconds = std::llround(std::fabs(dateTime - days) * kSecondsPerDay);
  return static_cast<int64_t>(days) * kSecondsPerDay + seconds;
}

double DateTimeOf(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const double time = static_cast<double>(seconds - days * kSecondsPerDay) / kSecondsPerDay;
  // -64800 seconds gives day -1 with 21600 seconds left, a time of 0.25, so the result is -1.25.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

CivilTime CivilOf(int64_t seconds) {
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  int64_t time = seconds - days * kSecondsPerDay;
  CivilTime civil;
  platform::os::CivilFromDays(days, civil.Year, civil.Month, civil.Day);
  civil.Hour = static_cast<int>(time / 3600);
  civil.Minute = static_cast<int>(time / 60 % 60);
  civil.Second = static_cast<int>(time % 60);
  return civil;
}

int64_t SecondsOf(const CivilTime& civil) {
  return platform::os::DaysFromCivil(civil.Year, civil.Month, civil.Day) * kSecondsPerDay + civil.Hour * 3600 +
         civil.Minute * 60 + civil.Second;
}

}  // namespace platform::recurrence::detail
