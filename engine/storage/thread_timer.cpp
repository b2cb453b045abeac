#include "engine/storage/thread_timer.h"

#include <utility>

namespace korvex {

namespace os = platform::os;

TTimerThread::TTimerThread(TThreadTimer* owner, int32_t interval, TimerEvent onTimer)
    : owner_(owner),
      interval_(static_cast<uint32_t>(interval)),
      onTimer_(std::move(onTimer)),
      wakeEvent_(os::CreateManualEvent()) {}

TTimerThread::~TTimerThread() {
  if (thread_.joinable()) thread_.detach();  // only the thread itself can drop the last reference
  os::CloseEventHandle(wakeEvent_);
}

void TTimerThread::Start(const std::shared_ptr<TTimerThread>& thread) {
  std::lock_guard lock(thread->startMutex_);
  thread->thread_ = std::thread([self = thread] { self->Execute(); });
}

void TTimerThread::Execute() {
  { std::lock_guard lock(startMutex_); }
  runningOn_.store(std::this_thread::get_id());
  while (!terminated_.load()) {
    int result = os::WaitForEvent(wakeEvent_, interval_);
    // A stop is a set flag and a signalled event; the flag is read after the
    // wait, so a stop that comes while firing is never lost.
    if (terminated_.load() || result != os::kWaitTimeout) break;
    FireTimer();
  }
}

void TTimerThread::FireTimer() {
  if (onTimer_) onTimer_(owner_);
}

void TTimerThread::Stop() {
  terminated_.store(true);
  os::SignalEvent(wakeEvent_);
}

void TTimerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool TTimerThread::IsCurrentThread() const { return runningOn_.load() == std::this_thread::get_id(); }

TThreadTimer::TThreadTimer() = default;

TThreadTimer::~TThreadTimer() {
  std::vector<std::shared_ptr<TTimerThread>> toJoin;
  {
    std::lock_guard lock(mutex_);
    enabled_ = false;
    destroying_ = true;
    RestartLocked(toJoin);
  }
  JoinAll(toJoin);
  // What is left in retired_ is the calling thread itself (a handler that
  // destroys its timer): it ends on its own once the handler returns.
}

int32_t TThreadTimer::Interval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}

bool TThreadTimer::Enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

TimerEvent TThreadTimer::OnTimer() const {
  std::lock_guard lock(mutex_);
  return onTimer_;
}

void TThreadTimer::SetInterval(int32_t milliseconds) {
  std::vector<std::shared_ptr<TTimerThread>> toJoin;
  {
    std::lock_guard lock(mutex_);
    if (milliseconds == interval_) return;
    interval_ = milliseconds;
    RestartLocked(toJoin);
  }
  JoinAll(toJoin);
}

void TThreadTimer::SetEnabled(bool enabled) {
  std::vector<std::shared_ptr<TTimerThread>> toJoin;
  {
    std::lock_guard lock(mutex_);
    if (enabled == enabled_) return;
    enabled_ = enabled;
    RestartLocked(toJoin);
  }
  JoinAll(toJoin);
}

void TThreadTimer::SetOnTimer(TimerEvent onTimer) {
  std::vector<std::shared_ptr<TTimerThread>> toJoin;
  {
    std::lock_guard lock(mutex_);
    onTimer_ = std::move(onTimer);
    RestartLocked(toJoin);
  }
  JoinAll(toJoin);
}

void TThreadTimer::Restart() {
  std::vector<std::shared_ptr<TTimerThread>> toJoin;
  {
    std::lock_guard lock(mutex_);
    RestartLocked(toJoin);
  }
  JoinAll(toJoin);
}

void TThreadTimer::RestartLocked(std::vector<std::shared_ptr<TTimerThread>>& toJoin) {
  if (thread_) {
    thread_->Stop();
    retired_.push_back(std::move(thread_));
  }
  // Every stopped thread but the calling one is waited for; the calling one
  // stays until a change from another thread.
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->IsCurrentThread()) {
      ++it;
    } else {
      toJoin.push_back(std::move(*it));
      it = retired_.erase(it);
    }
  }
  if (interval_ != 0 && enabled_ && onTimer_ && !destroying_) {
    thread_ = std::make_shared<TTimerThread>(this, interval_, onTimer_);
    TTimerThread::Start(thread_);
  }
}

void TThreadTimer::JoinAll(std::vector<std::shared_ptr<TTimerThread>>& threads) {
  for (auto& thread : threads) thread->Join();
  threads.clear();
}

}  // namespace korvex
