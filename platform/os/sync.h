// Critical sections, events and waits for the engine's threads.
//
// A critical section is re-entrant: the thread that holds it may enter it
// again and must leave it as often. An event is manual-reset: once signalled
// it stays signalled, releasing every waiter, until it is cleared. All
// routines may be called from any thread; none raises.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform::os {

// A mutex for critical sections of a few map operations that many threads
// enter often (glibc's adaptive kind: it spins a little before it sleeps, so
// a brief overlap costs no sleep and wake-up, which on a virtual machine are
// an inter-processor interrupt each). Not re-entrant.
class ShortHoldMutex {
 public:
  ShortHoldMutex() = default;
  ShortHoldMutex(const ShortHoldMutex&) = delete;
  ShortHoldMutex& operator=(const ShortHoldMutex&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

 private:
  pthread_mutex_t mutex_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
};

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
