// A timer that fires on a thread of its own instead of a message loop: the
// engine's one periodic mechanism (the remote connection's keep-alive ping and
// the server's dead-session sweep run on it). Intervals pass on the clock of
// platform/os/clock.h, so a test clock drives them.
//
// The timer runs (has one TTimerThread) exactly while its interval is not 0,
// it is enabled and it has an event. Every change of these that takes effect,
// and every assignment of the event, replaces the thread: a running thread
// keeps the interval and event it was started with. The event runs on the
// timer's thread, never on the caller's; the handler does its own locking.
//
// No firing outlives the timer: replacing the thread and destroying the timer
// wait until a firing in progress has returned. When the handler changes its
// own timer, its thread (which cannot wait for itself) ends right after the
// handler returns and is waited for by the next change or the destructor made
// on another thread. Only a handler that destroys its own timer leaves its
// thread to end by itself; that thread touches nothing of the timer then.
//
// The setters and getters may be called from the owner's thread and from the
// handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/sync.h"

namespace korvex {

class TThreadTimer;

using TimerEvent = std::function<void(TThreadTimer* sender)>;

class TTimerThread {
 public:
  TTimerThread(TThreadTimer* owner, int32_t interval, TimerEvent onTimer);
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  // Starts the loop on a new thread; the thread keeps this object alive.
  static void Start(const std::shared_ptr<TTimerThread>& thread);

  // Tells the loop to end; does not wait.
  void Stop();
  // Waits for the thread to end; never called on the thread itself.
  void Join();

  bool IsCurrentThread() const;

 private:
  void Execute();
  void FireTimer();

  TThreadTimer* owner_;
  uint32_t interval_;
  TimerEvent onTimer_;
  platform::os::EventHandle wakeEvent_;
  std::atomic<bool> terminated_{false};
  std::mutex startMutex_;  // Start assigns thread_ under it before the loop runs
  std::thread thread_;
  std::atomic<std::thread::id> runningOn_{};
};

class TThreadTimer {
 public:
  TThreadTimer();
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  int32_t Interval() const;
  bool Enabled() const;
  TimerEvent OnTimer() const;

  // An equal value changes nothing; another one restarts the timer.
  void SetInterval(int32_t milliseconds);
  void SetEnabled(bool enabled);
  // Always restarts, even with the same event.
  void SetOnTimer(TimerEvent onTimer);

  // Stops the running thread, then starts a new one when the timer should run.
  void Restart();

 private:
  // Under mutex_; the locked part stops threads without waiting, and the
  // waiting happens after the mutex is released.
  void RestartLocked(std::vector<std::shared_ptr<TTimerThread>>& toJoin);
  static void JoinAll(std::vector<std::shared_ptr<TTimerThread>>& threads);

  mutable std::mutex mutex_;
  int32_t interval_ = 1000;
  bool enabled_ = false;
  bool destroying_ = false;  // a handler running meanwhile starts nothing new
  TimerEvent onTimer_;
  std::shared_ptr<TTimerThread> thread_;
  // Stopped threads that stopped themselves from their handler.
  std::vector<std::shared_ptr<TTimerThread>> retired_;
};

}  // namespace korvex
