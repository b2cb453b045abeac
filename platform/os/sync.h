// Critical sections, events and waits for the engine's threads.
//
// A critical section is re-entrant: the thread that holds it may enter it
// again and must leave it as often. An event is manual-reset: once signalled
// it stays signalled, releasing every waiter, until it is cleared. All
// routines may be called from any thread; none raises.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::os {

struct CriticalSection {
  std::recursive_mutex mutex;
};

// A new critical section, ready to use (Init is kept for callers that follow
// the allocate, initialise, use, delete, free sequence).
CriticalSection* CriticalSectionAlloc();
void CriticalSectionInit(CriticalSection* section);
void CriticalSectionEnter(CriticalSection* section);
void CriticalSectionLeave(CriticalSection* section);
void CriticalSectionDelete(CriticalSection* section);
// Frees the section (no thread may hold it) and clears the pointer.
void CriticalSectionFree(CriticalSection*& section);

// Holds a critical section for a scope.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection* section) : section_(section) { CriticalSectionEnter(section_); }
  ~CriticalSectionGuard() { CriticalSectionLeave(section_); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection* section_;
};

struct Event {
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;
};
using EventHandle = Event*;

// Results of WaitForEvent.
enum WaitResult : int {
  kWaitAbandoned = 0,
  kWaitSignalled = 1,
  kWaitTimeout = 2,
  kWaitFailed = 3,
};

// Waits without a time limit.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// An unnamed manual-reset event, not signalled; nullptr when out of memory.
EventHandle CreateManualEvent();
// False for a null handle.
bool SignalEvent(EventHandle event);
bool ClearEvent(EventHandle event);
// Waits until the event is signalled or the time runs out (kWaitInfinite: no
// limit), measured on the monotonic clock of clock.h. A null handle gives
// kWaitFailed at once.
int WaitForEvent(EventHandle event, uint32_t milliseconds);
// Closes the event (nobody may still wait on it) and clears the variable.
void CloseEventHandle(EventHandle& event);

}  // namespace platform::os
