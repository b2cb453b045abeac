/*
 * Checks when a timer fires, on which thread, and how it behaves when it is stopped, changed or
 * destroyed. Handlers run on the timer's thread and report through atomics or under a mutex, while
 * the test thread polls with Eventually for what must happen and sleeps briefly to see that
 * nothing more does. What a handler uses must outlive its timer, so the order of the local
 * variables matters.
 */
#include "engine/storage/thread_timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_clock.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for a condition.
template <typename Condition>
bool Eventually(Condition condition) {
  // 400 tries of 5 ms make the two seconds. The condition may run many times and is checked once
  // more after the last sleep, so it should not have side effects.
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(TThreadTimer, FiresOnItsOwnThreadWithItselfAsSender) {
  std::atomic<int> fired{0};
  std::atomic<bool> onMainThread{false};
  std::atomic<TThreadTimer*> sender{nullptr};
  const auto mainThread = std::this_thread::get_id();
  TThreadTimer timer;
  EXPECT_EQ(timer.Interval(), 1000);
  EXPECT_FALSE(timer.Enabled());
  timer.SetInterval(5);
  timer.SetOnTimer([&](TThreadTimer* from) {
    if (std::this_thread::get_id() == mainThread) onMainThread = true;
    // Stored before the count goes up, so a test thread that sees the count also sees the sender
    // and the thread check of that firing.
    sender = from;
    ++fired;
  });
  timer.SetEnabled(true);
  EXPECT_TRUE(Eventually([&] { return fired >= 3; }));
  EXPECT_FALSE(onMainThread);
  EXPECT_EQ(sender.load(), &timer);

  timer.SetEnabled(false);
  // Read after the timer is disabled: a firing that finished later would raise the count and fail
  // the check below.
  int afterStop = fired;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fired, afterStop) << "a disabled timer is silent at once";
}

TEST(TThreadTimer, IntervalsPassOnTheEngineClock) {
  testing_support::TestClock clock;
  std::atomic<int> fired{0};
  TThreadTimer timer;  // after the clock, so it stops first
  timer.SetInterval(60000);
  timer.SetOnTimer([&](TThreadTimer*) { ++fired; });
  timer.SetEnabled(true);
  const auto start = platform::os::MonotonicClock::now();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(clock.AdvanceUntil([&] { return fired >= 1; }, 1s, 600s));
  // The interval of 60000 ms is measured on the engine clock, so the test need not wait a real
  // minute.
  EXPECT_GE(platform::os::MonotonicClock::now() - start, 60s);
  timer.SetEnabled(false);
}

TEST(TThreadTimer, NeverFiresWithoutIntervalEnabledOrEvent) {
  std::atomic<int> fired{0};
  auto count = [&](TThreadTimer*) { ++fired; };
  {
    // Each of the three timers lacks one condition: a nonzero interval, being enabled, or a
    // handler.
    TThreadTimer zeroInterval;
    zeroInterval.SetInterval(0);
    zeroInterval.SetOnTimer(count);
    zeroInterval.SetEnabled(true);
    TThreadTimer disabled;
    disabled.SetInterval(1);
    disabled.SetOnTimer(count);
    TThreadTimer withoutEvent;
    withoutEvent.SetInterval(1);
    withoutEvent.SetEnabled(true);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(fired, 0);
}

TEST(TThreadTimer, SameValuesKeepTheThreadAndANewEventReplacesIt) {
  std::mutex mutex;
  std::set<int> threads;  // a serial per thread: thread ids may be reused
  static std::atomic<int> serials{0};
  auto record = [&](TThreadTimer*) {
    // Initialised once in each thread that runs the handler, so the size of the set is the number
    // of threads that have fired.
    thread_local int serial = ++serials;
    std::lock_guard lock(mutex);
    threads.insert(serial);
  };
  TThreadTimer timer;  // after what its handler uses, so it stops first
  timer.SetInterval(2);
  timer.SetOnTimer(record);
  timer.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { std::lock_guard lock(mutex); return !threads.empty(); }));
  timer.SetInterval(2);
  timer.SetEnabled(true);
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(threads.size(), 1u) << "setting equal values leaves the thread alone";
  }
  // The handler is the same, yet assigning it counts as a change, unlike equal intervals or
  // enabled states.
  timer.SetOnTimer(record);
  EXPECT_TRUE(Eventually([&] { std::lock_guard lock(mutex); return threads.size() == 2; }))
      << "assigning the event again starts a new thread";
}

TEST(TThreadTimer, DestroyingWhileFiringWaitsForTheFiring) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::atomic<int> fired{0};
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetInterval(1);
    timer->SetOnTimer([&](TThreadTimer* sender) {
      ++fired;
      inside = true;
      // Keeps the handler busy so that the reset below overlaps with it. The interval set
      // afterwards differs from the current one (1 becomes 2, 2 becomes 3, 3 becomes 1), so the
      // call is a real change.
      std::this_thread::sleep_for(5ms);
      // Touches and even restarts the timer after the owner has begun
      // destroying it.
      sender->SetInterval(sender->Interval() % 3 + 1);
      (void)sender->Enabled();
      finished = true;
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(Eventually([&] { return inside.load(); }));
    timer.reset();
    EXPECT_TRUE(finished) << "the destructor returned before the firing ended";
    int afterDestruction = fired;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fired, afterDestruction) << "nothing fires after the destructor";
  }
}

TEST(TThreadTimer, HandlerMayStopOrDestroyItsOwnTimer) {
  std::atomic<int> fired{0};
  TThreadTimer stopsItself;
  stopsItself.SetInterval(1);
  stopsItself.SetOnTimer([&](TThreadTimer* sender) {
    ++fired;
    // Runs on the timer's own thread, where waiting for the current firing to end would mean
    // waiting for itself.
    sender->SetEnabled(false);
  });
  stopsItself.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return fired >= 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(fired, 1);

  std::atomic<bool> destroyed{false};
  // A raw pointer, because the handler deletes the timer and no other owner may do so again.
  auto* destroysItself = new TThreadTimer;
  destroysItself->SetInterval(1);
  destroysItself->SetOnTimer([&](TThreadTimer* sender) {
    if (destroyed.exchange(true)) return;
    delete sender;
  });
  destroysItself->SetEnabled(true);
  EXPECT_TRUE(Eventually([&] { return destroyed.load(); }));
  // The flag turns true before the delete runs, so this gives the deletion time to finish.
  std::this_thread::sleep_for(20ms);
}

}  // namespace
}  // namespace korvex
