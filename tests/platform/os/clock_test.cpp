/*
 * Checks waits first on the system clock and then on a test clock that moves only when told to. In
 * the latter tests a second thread starts a long wait, a short real pause shows that it is still
 * waiting, and the main thread advances the clock until the wait returns.
 */
#include "platform/os/clock.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/socket_calls.h"
#include "platform/os/sync.h"
#include "platform/os/system_info.h"
#include "tests/support/test_clock.h"

namespace platform::os {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, WaitsEndByTheConditionOrByTheDeadline) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // The lock is taken before the setter starts, so done can change only once WaitFor has released
  // the mutex.
  std::unique_lock lock(mutex);
  const MonotonicTime before = MonotonicClock::now();
  EXPECT_FALSE(WaitFor(changed, lock, 5ms, [&] { return done; }));
  EXPECT_GE(MonotonicClock::now() - before, 5ms);

  std::thread setter([&] {
    std::lock_guard guard(mutex);
    done = true;
    changed.notify_all();
  });
  EXPECT_TRUE(WaitFor(changed, lock, 60s, [&] { return done; }));
  lock.unlock();
  setter.join();
  // A moment already past gives 0, not a negative number.
  EXPECT_EQ(MillisecondsUntil(before), 0);
}

TEST(TestClock, TimePassesOnlyWhenAdvanced) {
  testing_support::TestClock clock;
  const MonotonicTime start = MonotonicClock::now();
  const uint32_t ticks = TickCount();
  const double date = NowUtc();
  // Returns without moving the clock; the time asked for is only added to Slept.
  SleepFor(90s);
  EXPECT_EQ(MonotonicClock::now(), start);
  EXPECT_EQ(clock.Slept(), 90s);
  clock.Advance(100s);
  EXPECT_EQ(MonotonicClock::now() - start, 100s);
  EXPECT_EQ(TicksBetween(ticks, TickCount()), 100000u);
  EXPECT_NEAR((NowUtc() - date) * 86400.0, 100.0, 0.001) << "the wall clock moves with it";

  // A minute-long event wait ends once another thread lets the minute pass.
  EventHandle event = CreateManualEvent();
  // -1 marks a wait that has not returned yet.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = WaitForEvent(event, 60000); });
  // Sleeps in real time, which the test clock does not replace, to give the waiter a chance to
  // return too early.
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(result.load(), -1);
  const MonotonicTime before = MonotonicClock::now();
  EXPECT_TRUE(clock.AdvanceUntil([&] { return result.load() != -1; }, 1s, 600s));
  waiter.join();
  EXPECT_EQ(result.load(), kWaitTimeout);
  EXPECT_GE(MonotonicClock::now() - before, 60s);
  CloseEventHandle(event);
}

TEST(TestClock, SocketPollsTimeOutOnTheTestClock) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  {
    testing_support::TestClock clock;
    // Starts at -2 because poll itself can return -1 for an error and 0 for a time-out.
    std::atomic<int> ready{-2};
    std::thread waiter([&] {
      pollfd descriptor{pair[0], POLLIN, 0};
      ready = ActiveSocketCalls().poll(&descriptor, 1, 30000);
    });
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ready.load(), -2);
    const MonotonicTime before = MonotonicClock::now();
    EXPECT_TRUE(clock.AdvanceUntil([&] { return ready.load() != -2; }, 1s, 600s));
    waiter.join();
    EXPECT_EQ(ready.load(), 0);
    EXPECT_GE(MonotonicClock::now() - before, 30s);

    ASSERT_EQ(ActiveSocketCalls().send(pair[1], "x", 1), 1);
    pollfd descriptor{pair[0], POLLIN, 0};
    EXPECT_EQ(ActiveSocketCalls().poll(&descriptor, 1, 30000), 1);
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace platform::os
