/*
 * Implements critical sections on a mutex, and manual events on a flag guarded by a mutex with a
 * condition variable. A signalled event stays signalled, letting every waiter through, until it is
 * cleared. Event calls given a null handle fail with EBADF as the thread's last error, and failed
 * allocations leave ENOMEM there.
 */
#include "platform/os/sync.h"

#include <cerrno>
#include <chrono>
#include <new>

#include "platform/os/clock.h"
#include "platform/os/os_errors.h"

namespace platform::os {

CriticalSection* CriticalSectionAlloc() {
  auto* section = new (std::nothrow) CriticalSection;
  if (section == nullptr) SetLastOSError(ENOMEM);
  return section;
}

// Nothing to do: the constructor has already prepared the mutex, and CriticalSectionFree destroys
// it.
void CriticalSectionInit(CriticalSection*) {}

void CriticalSectionEnter(CriticalSection* section) { section->mutex.lock(); }

void CriticalSectionLeave(CriticalSection* section) { section->mutex.unlock(); }

void CriticalSectionDelete(CriticalSection*) {}

void CriticalSectionFree(CriticalSection*& section) {
  delete section;
  section = nullptr;
}

EventHandle CreateManualEvent() {
  auto* event = new (std::nothrow) Event;
  if (event == nullptr) SetLastOSError(ENOMEM);
  return event;
}

bool SignalEvent(EventHandle event) {
  if (event == nullptr) {
    SetLastOSError(EBADF);
    return false;
  }
  {
    std::lock_guard lock(event->mutex);
    event->signalled = true;
  }
  // Notified after the lock is released, so woken threads need not wait for this one to let go of
  // the mutex.
  event->changed.notify_all();
  return true;
}

bool ClearEvent(EventHandle event) {
  if (event == nullptr) {
    SetLastOSError(EBADF);
    return false;
  }
  std::lock_guard lock(event->mutex);
  event->signalled = false;
  return true;
}

int WaitForEvent(EventHandle event, uint32_t milliseconds) {
  if (event == nullptr) {
    SetLastOSError(EBADF);
    return kWaitFailed;
  }
  std::unique_lock lock(event->mutex);
  if (milliseconds == kWaitInfinite) {
    // The flag is tested before sleeping and after each wake-up, so an earlier signal returns at
    // once and a spurious wake-up goes unnoticed.
    event->changed.wait(lock, [event] { return event->signalled; });
    return kWaitSignalled;
  }
  const bool signalled =
      WaitFor(event->changed, lock, std::chrono::milliseconds(milliseconds), [event] { return event->signalled; });
  return signalled ? kWaitSignalled : kWaitTimeout;
}

void CloseEventHandle(EventHandle& event) {
  delete event;
  event = nullptr;
}

}  // namespace platform::os
