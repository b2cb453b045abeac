// The monotonic clock, sleeping and timed waits of the engine's threads, and
// the wall clock, in one table that tests can replace (the mechanism is
// call_table.h).
//
// Every time-out, pause and interval in the engine is measured on
// MonotonicClock and waited for through SleepFor, WaitUntil or WaitFor, so a
// test that installs a clock of its own (tests/support/test_clock.h) decides
// when time passes. The wall clock (NowUtc in system_info.h) reads `wallNow`,
// so ages measured in dates (a dead session's idle time) follow it too.
//
// Replacing the table is not thread-safe: tests do it while no engine thread
// runs (before a server starts, after it stopped).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/os/call_table.h"

namespace platform::os {

// Time since the system started, counting suspended time; never goes back.
struct MonotonicClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<MonotonicClock>;
  static constexpr bool is_steady = true;
  // Any thread; never fails.
  static time_point now();
};
using MonotonicTime = MonotonicClock::time_point;

struct ClockCalls {
  // The present time. Any thread; never fails.
  std::function<MonotonicTime()> now;
  // The date and time of day (UTC); may jump when the system's is set. Any
  // thread; never fails.
  std::function<std::chrono::system_clock::time_point()> wallNow;
  // Blocks the calling thread for at least the duration (none when it is not
  // positive). Any thread; never fails.
  std::function<void(std::chrono::nanoseconds duration)> sleepFor;
  // With `lock` held on the mutex that guards what `done` reads: waits on
  // `changed` until `done()` holds or the clock reaches `deadline`, whichever
  // comes first, and returns `done()` (so false means the time ran out).
  // `lock` is held again on return. Whoever makes `done()` true must notify
  // `changed` after changing the state under the mutex. Any thread.
  std::function<bool(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
                     const std::function<bool()>& done)>
      waitUntil;
};

// The real clock.
const ClockCalls& SystemClockCalls();

// The calls in use now.
inline const ClockCalls& ActiveClockCalls() { return ActiveCalls<ClockCalls, SystemClockCalls>(); }

// Installs other calls until the end of the scope.
using ScopedClockCalls = ScopedCalls<ClockCalls, SystemClockCalls>;

// Shorthands for the active calls.
void SleepFor(std::chrono::nanoseconds duration);
bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
               const std::function<bool()>& done);
bool WaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds duration,
             const std::function<bool()>& done);
// Whole milliseconds from now until the deadline, at least 0.
int MillisecondsUntil(MonotonicTime deadline);

// ---- Waits a thread may be told to give up ----------------------------------------
// While a WaitCancellation lives on a thread, the engine's lock retries ask
// WaitsCancelled() between attempts and give up, as when their retries run
// out, once it says so (a server request whose client has gone). The check
// runs on the waiting thread and must be cheap; scopes nest, the inner one
// counting while it lives. Not copyable; ends on the thread that made it.
class WaitCancellation {
 public:
  explicit WaitCancellation(std::function<bool()> cancelled);
  ~WaitCancellation();
  WaitCancellation(const WaitCancellation&) = delete;
  WaitCancellation& operator=(const WaitCancellation&) = delete;

 private:
  std::function<bool()> cancelled_;
  const WaitCancellation* outer_;
  friend bool WaitsCancelled();
};
// False on a thread without a WaitCancellation.
bool WaitsCancelled();
// SleepFor in slices of at most 20 ms; false as soon as the thread's waits
// are cancelled (at once when they were before it began).
bool SleepUnlessCancelled(std::chrono::nanoseconds duration);

}  // namespace platform::os
