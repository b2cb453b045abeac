// Waiting for a byte-range lock that was refused.
//
// Region locks never wait (platform/os/files.h): a refused user tries again.
// It tries again as soon as a region of this process in its way is given
// back, woken by that release, so sessions of one process (a server's) hand
// a lock on without a sleep. What refuses it from another process can only
// be polled for: after pauses that start at 1 ms and double up to 8 ms while
// the holder stays. A woken waiter is granted nothing: its next try decides
// under the file's own lock, and a refused one waits again.
//
// No pause lasts more than 20 ms, so that the caller looks again at what
// else may end its wait, and a pause whose thread's waits are cancelled
// (WaitCancellation, clock.h) ends at once. The times are those of the
// clock of clock.h. One object per lock attempt, used by the thread that
// tries.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/os/clock.h"
#include "platform/os/files.h"

namespace korvex {

class TEngineFile;

class TRegionWait {
 public:
  TRegionWait(TEngineFile& file, int64_t offset, int64_t length,
              platform::os::RegionUse use = platform::os::RegionUse::kExclusive)
      : file_(file), offset_(offset), length_(length), use_(use) {}

  // After a refused try: returns when another try is worth making (the way
  // may be free) or `until` has come, whichever is first; false, at once,
  // when the thread's waits are cancelled.
  bool Pause(platform::os::MonotonicTime until);

  // Tries `attempt` now and, refused, again after each Pause, for `retries`
  // spans of `span` each: true as soon as it succeeds, false when the spans
  // ran out or the waits were cancelled.
  template <typename Attempt>
  bool Retry(int32_t retries, std::chrono::milliseconds span, const Attempt& attempt) {
    if (attempt()) return true;
    for (int32_t spent = 0; spent < retries; ++spent) {
      const platform::os::MonotonicTime end = platform::os::MonotonicClock::now() + span;
      do {
        if (!Pause(end)) return false;
        if (attempt()) return true;
      } while (platform::os::MonotonicClock::now() < end);
    }
    return false;
  }

 private:
  static constexpr std::chrono::milliseconds kFirstPoll{1};
  static constexpr std::chrono::milliseconds kLongestPoll{8};
  static constexpr std::chrono::milliseconds kCancellationLook{20};

  TEngineFile& file_;
  int64_t offset_;
  int64_t length_;
  platform::os::RegionUse use_;
  std::chrono::nanoseconds poll_ = kFirstPoll;
  // The last wait found nothing of this process in the way.
  bool othersInTheWay_ = false;
};

}  // namespace korvex
