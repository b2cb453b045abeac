/*
 * Fills the clock table with the system's calls and sends the shorthands through whichever table
 * is active, so a replaced clock governs them all. Cancellation is separate from the table: each
 * thread keeps a chain of its live WaitCancellation objects, newest first. SleepUnlessCancelled
 * joins the two, asking the chain between short sleeps on the active clock.
 */
#include "platform/os/clock.h"

#include <time.h>

#include <algorithm>
#include <thread>

namespace platform::os {
namespace {

MonotonicTime SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return MonotonicTime(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

// The condition variable's own clock may differ from ours (it does not count
// suspended time), so each wait is for the time left, read again after it.
bool SystemWaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
                     const std::function<bool()>& done) {
  // The condition is tested before the time, so one that already holds gives true even after the
  // deadline; the loop also absorbs spurious wake-ups.
  while (!done()) {
    const auto left = deadline - SystemNow();
    if (left <= std::chrono::nanoseconds::zero()) return done();
    changed.wait_for(lock, left);
  }
  return true;
}

ClockCalls MakeSystemCalls() {
  ClockCalls calls;
  calls.now = SystemNow;
  calls.wallNow = [] { return std::chrono::system_clock::now(); };
  calls.sleepFor = [](std::chrono::nanoseconds duration) {
    if (duration > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(duration);
  };
  calls.waitUntil = SystemWaitUntil;
  return calls;
}

}  // namespace

MonotonicTime MonotonicClock::now() { return ActiveClockCalls().now(); }

const ClockCalls& SystemClockCalls() {
  static const ClockCalls calls = MakeSystemCalls();
  return calls;
}

void SleepFor(std::chrono::nanoseconds duration) { ActiveClockCalls().sleepFor(duration); }

bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
               const std::function<bool()>& done) {
  return ActiveClockCalls().waitUntil(changed, lock, deadline, done);
}

bool WaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::chrono::nanoseconds duration,
             const std::function<bool()>& done) {
  return ActiveClockCalls().waitUntil(changed, lock, ActiveClockCalls().now() + duration, done);
}

int MillisecondsUntil(MonotonicTime deadline) {
  // Rounds up, so 0.3 ms left gives 1 and not 0, which would look like a deadline already reached;
  // the clamp keeps the result within int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ActiveClockCalls().now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

// ---- Waits a thread may be told to give up ------------------------------------------

namespace {
thread_local const WaitCancellation* currentCancellation = nullptr;
constexpr std::chrono::milliseconds kCancellableSlice{20};
}  // namespace

WaitCancellation::WaitCancellation(std::function<bool()> cancelled)
    : cancelled_(std::move(cancelled)), outer_(currentCancellation) {
  currentCancellation = this;
}

// Scopes must end in reverse order: were an outer one to end first, the inner one would put back a
// pointer to a destroyed object.
WaitCancellation::~WaitCancellation() { currentCancellation = outer_; }

// Asks the innermost scope alone; an outer one's check is not consulted while it is nested.
bool WaitsCancelled() { return currentCancellation != nullptr && currentCancellation->cancelled_(); }

bool SleepUnlessCancelled(std::chrono::nanoseconds duration) {
  if (currentCancellation == nullptr) {
    SleepFor(duration);
    return true;
  }
  const MonotonicTime end = MonotonicClock::now() + duration;
  for (;;) {
    // Checked before the time, so a cancelled thread gets false even for a zero duration.
    if (WaitsCancelled()) return false;
    const MonotonicTime now = MonotonicClock::now();
    if (now >= end) return true;
    // The last slice is cut to what is left: 50 ms is slept as about 20, 20 and 10.
    SleepFor(std::min<std::chrono::nanoseconds>(kCancellableSlice, end - now));
  }
}

}  // namespace platform::os
