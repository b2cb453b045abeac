/*
 * Turns one refused region lock into one bounded wait: a release inside this process wakes it, and
 * a holder elsewhere is polled for with growing sleeps.
 */
#include "engine/storage/region_wait.h"

#include <algorithm>

#include "engine/storage/engine_file.h"

namespace korvex {

bool TRegionWait::Pause(platform::os::MonotonicTime until) {
  using platform::os::RegionWait;
  if (platform::os::WaitsCancelled()) return false;
  const platform::os::MonotonicTime now = platform::os::MonotonicClock::now();
  const platform::os::MonotonicTime look = std::min(until, now + kCancellationLook);
  switch (file_.WaitForRegion(offset_, length_, use_, look)) {
    case RegionWait::kReleased:
      othersInTheWay_ = false;
      poll_ = kFirstPoll;
      return true;
    case RegionWait::kTimedOut:
      othersInTheWay_ = false;
      return true;
    case RegionWait::kNotHeldHere:
      break;
  }
  // What was in the way may have gone just before the look: one try at once.
  if (!othersInTheWay_) {
    othersInTheWay_ = true;
    return true;
  }
  // The sleep is cut to what is left before `look`: with poll_ at 8 ms and 3 ms left it lasts 3
  // ms, and with `until` already past it is skipped.
  const auto pause = std::min<std::chrono::nanoseconds>(poll_, look - now);
  poll_ = std::min<std::chrono::nanoseconds>(poll_ * 2, kLongestPoll);
  return pause <= std::chrono::nanoseconds::zero() || platform::os::SleepUnlessCancelled(pause);
}

}  // namespace korvex
