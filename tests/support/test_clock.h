// A monotonic clock for tests, installed for the life of the object; the wall
// clock starts at the real date (or one the test gives) and moves with it.
//
// Time stands still until the test calls Advance. Timed waits, event waits
// and socket polls end when the clock passes their deadline (they look at it
// every millisecond of real time) or when what they wait for happens. A sleep
// returns after at most a millisecond of real time and leaves the clock
// alone, so one thread's retry pauses never run out another thread's
// time-out; Slept() tells how long the sleeps asked for. No wait lasts longer
// than half a minute of real time: a test that forgets to let time pass fails
// instead of hanging.
//
// Create it before the engine threads that use it start (a server, a
// connection with pings) and let it go after they ended.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/os/clock.h"
#include "platform/os/socket_calls.h"

namespace testing_support {

class TestClock {
 public:
  TestClock() : TestClock(platform::os::SystemClockCalls().wallNow()) {}
  // The wall clock starts at `wallStart` instead (for dates tests fix).
  explicit TestClock(std::chrono::system_clock::time_point wallStart)
      : start_(platform::os::SystemClockCalls().now()),
        wallStart_(wallStart),
        clockCalls_(MakeClockCalls()),
        socketCalls_(MakeSocketCalls(platform::os::ActiveSocketCalls())) {}
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  platform::os::MonotonicTime Now() const { return start_ + std::chrono::nanoseconds(elapsed_.load()); }
  // Lets time pass for every thread.
  void Advance(std::chrono::nanoseconds duration) { elapsed_ += duration.count(); }
  // Advances by `step`, a millisecond of real time apart, until done() holds
  // or `limit` has passed on this clock; returns done(). For waits on other
  // threads that must begin before the time they wait for passes.
  bool AdvanceUntil(const std::function<bool()>& done, std::chrono::nanoseconds step,
                    std::chrono::nanoseconds limit) {
    for (std::chrono::nanoseconds passed{0}; !done() && passed < limit; passed += step) {
      Advance(step);
      std::this_thread::sleep_for(kSlice);
    }
    return done();
  }
  // The time every sleep together asked for.
  std::chrono::nanoseconds Slept() const { return std::chrono::nanoseconds(slept_.load()); }
  // The timed waits begun (WaitUntil, WaitFor), ended or not.
  int64_t WaitsBegun() const { return waitsBegun_.load(); }

 private:
  static constexpr auto kSlice = std::chrono::milliseconds(1);
  static constexpr auto kLongestRealWait = std::chrono::seconds(30);

  static bool WaitedTooLong(std::chrono::steady_clock::time_point since) {
    return std::chrono::steady_clock::now() - since > kLongestRealWait;
  }

  platform::os::ClockCalls MakeClockCalls() {
    platform::os::ClockCalls calls;
    calls.now = [this] { return Now(); };
    calls.wallNow = [this] {
      return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              std::chrono::nanoseconds(elapsed_.load()));
    };
    calls.sleepFor = [this](std::chrono::nanoseconds duration) {
      if (duration <= std::chrono::nanoseconds::zero()) return;
      slept_ += duration.count();
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(duration, kSlice));
    };
    calls.waitUntil = [this](std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                             platform::os::MonotonicTime deadline, const std::function<bool()>& done) {
      ++waitsBegun_;
      const auto since = std::chrono::steady_clock::now();
      while (!done()) {
        if (Now() >= deadline || WaitedTooLong(since)) return done();
        changed.wait_for(lock, kSlice);
      }
      return true;
    };
    return calls;
  }

  platform::os::SocketCalls MakeSocketCalls(platform::os::SocketCalls calls) {
    calls.timeoutsInPoll = true;
    calls.poll = [this, poll = calls.poll](pollfd* descriptors, nfds_t count, int timeoutMs) {
      if (timeoutMs == 0) return poll(descriptors, count, 0);
      const platform::os::MonotonicTime deadline = Now() + std::chrono::milliseconds(timeoutMs);
      const auto since = std::chrono::steady_clock::now();
      for (;;) {
        const int ready = poll(descriptors, count, static_cast<int>(kSlice.count()));
        if (ready != 0) return ready;
        if ((timeoutMs > 0 && Now() >= deadline) || WaitedTooLong(since)) return 0;
      }
    };
    return calls;
  }

  const platform::os::MonotonicTime start_;
  const std::chrono::system_clock::time_point wallStart_;
  std::atomic<int64_t> elapsed_{0};
  std::atomic<int64_t> slept_{0};
  std::atomic<int64_t> waitsBegun_{0};
  platform::os::ScopedClockCalls clockCalls_;
  platform::os::ScopedSocketCalls socketCalls_;
};

}  // namespace testing_support
