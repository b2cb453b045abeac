/*
 * Exercises the manual-reset event and the re-entrant critical section, using a second thread
 * where the result depends on who signals or holds. Both go through create, use and destroy, and
 * the closing calls leave the caller's pointer null.
 */
#include "platform/os/sync.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(Events, ManualResetWaitsAndTimeouts) {
  EventHandle event = CreateManualEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForEvent(event, 10), kWaitTimeout);

  // The 20 ms delay makes it likely that the infinite wait below really blocks before the signal
  // comes.
  std::thread signaller([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SignalEvent(event);
  });
  EXPECT_EQ(WaitForEvent(event, kWaitInfinite), kWaitSignalled);
  signaller.join();
  EXPECT_EQ(WaitForEvent(event, 0), kWaitSignalled) << "stays signalled until cleared";
  EXPECT_TRUE(ClearEvent(event));
  EXPECT_EQ(WaitForEvent(event, 0), kWaitTimeout);

  CloseEventHandle(event);
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(WaitForEvent(nullptr, 0), kWaitFailed);
  EXPECT_FALSE(SignalEvent(nullptr));
}

TEST(CriticalSections, AreReentrantAndExclusive) {
  CriticalSection* section = CriticalSectionAlloc();
  CriticalSectionInit(section);
  CriticalSectionEnter(section);
  CriticalSectionEnter(section);
  bool enteredElsewhere = true;
  // Another thread has to try, since the owner may lock again; try_lock returns at once where a
  // plain lock would hang the join.
  std::thread([&] {
    enteredElsewhere = section->mutex.try_lock();
    if (enteredElsewhere) section->mutex.unlock();
  }).join();
  EXPECT_FALSE(enteredElsewhere);
  // Two enters need two leaves before another thread gets in.
  CriticalSectionLeave(section);
  CriticalSectionLeave(section);
  std::thread([&] {
    enteredElsewhere = section->mutex.try_lock();
    if (enteredElsewhere) section->mutex.unlock();
  }).join();
  EXPECT_TRUE(enteredElsewhere);
  CriticalSectionDelete(section);
  CriticalSectionFree(section);
  EXPECT_EQ(section, nullptr);
}

}  // namespace
}  // namespace platform::os
