#include "engine/session/kept_read_thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "platform/os/clock.h"
#include "platform/os/disk_calls.h"

namespace korvex {

namespace {

// A child made by fork() has none of its parent's threads: a thread object it
// inherited is abandoned, and its first Watch starts a thread of its own.
std::atomic<int> forkGeneration{0};

int ProcessGeneration() {
  static const int handled = ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); });
  (void)handled;
  return forkGeneration.load();
}

}  // namespace

TKeptReadThread::~TKeptReadThread() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    woken_ = true;
  }
  wake_.notify_all();
  if (thread_ == nullptr) return;
  if (generation_ == ProcessGeneration()) {
    thread_->join();
  } else {
    (void)thread_.release();  // the parent's: not this process's to join
  }
}

void TKeptReadThread::Watch(TDataSession& session) {
  std::lock_guard guard(mutex_);
  if (stopping_) return;
  if (std::find(sessions_.begin(), sessions_.end(), &session) == sessions_.end()) {
    sessions_.push_back(&session);
    watched_.store(sessions_.size(), std::memory_order_relaxed);
  }
  const int generation = ProcessGeneration();
  if (thread_ == nullptr || generation_ != generation) {
    if (thread_ != nullptr) (void)thread_.release();  // the parent's
    generation_ = generation;
    thread_ = std::make_unique<std::thread>([this] { Run(); });
  }
  woken_ = true;
  wake_.notify_one();
}

void TKeptReadThread::Forget(TDataSession& session) {
  std::lock_guard guard(mutex_);
  std::erase(sessions_, &session);
  watched_.store(sessions_.size(), std::memory_order_relaxed);
}

void TKeptReadThread::GiveBackIdle(const TDataSession& asking) {
  // None watched (a server's sessions seldom are): no mutex. A session
  // watched just after this look is as one watched after the give-back: the
  // thread gives its locks back after a slice.
  if (watched_.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard guard(mutex_);
  if (sessions_.empty() || (sessions_.size() == 1 && sessions_.front() == &asking)) return;
  // Every kept lock counts as old an hour from now.
  const platform::os::MonotonicTime later = platform::os::SystemClockCalls().now() + std::chrono::hours(1);
  std::erase_if(sessions_, [&](TDataSession* session) {
    if (session == &asking) return false;
    platform::os::MonotonicTime due{};
    // The lock goes to a user of this process, woken by the release: no rest.
    return session->GiveBackOldKeptReads(later, due, false) == TDataSession::TKeptReadsState::kNone;
  });
  watched_.store(sessions_.size(), std::memory_order_relaxed);
}

bool TKeptReadThread::Running() {
  std::lock_guard guard(mutex_);
  return thread_ != nullptr;
}

// Clock: a kept lock's age and the thread's waits are on the system's
// monotonic clock (SystemClockCalls, never the replaceable MonotonicClock),
// as is TDataTable's stamp of the lock's taking. The slice is a promise to
// writers, and a writer of this process or another counts its retries in real
// time; a test's clock standing still would keep an idle session's lock for
// good. Reading the system table also keeps the thread out of the clock
// replacements tests make while it lives.
//
// Disk calls: the unlocks go through the replaceable disk calls, so each pass
// holds them in use (DiskCallsInUse): a test's ScopedDiskCalls waits for the
// pass to end instead of racing it. No pass waits for anything but its unlock
// calls (session mutexes are only tried).
void TKeptReadThread::Run() {
  const platform::os::ClockCalls& clock = platform::os::SystemClockCalls();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    woken_ = false;
    const platform::os::MonotonicTime now = clock.now();
    platform::os::MonotonicTime next = platform::os::MonotonicTime::max();
    {
      const platform::os::DiskCallsInUse calls;
      std::erase_if(sessions_, [&](TDataSession* session) {
        platform::os::MonotonicTime due{};
        switch (session->GiveBackOldKeptReads(now, due)) {
          case TDataSession::TKeptReadsState::kNone:
            return true;
          case TDataSession::TKeptReadsState::kBusy:
            due = now + std::chrono::milliseconds(1);
            break;
          case TDataSession::TKeptReadsState::kLater:
            break;
        }
        next = std::min(next, due);
        return false;
      });
      watched_.store(sessions_.size(), std::memory_order_relaxed);
    }
    if (next == platform::os::MonotonicTime::max()) {
      wake_.wait(lock, [this] { return woken_; });
    } else {
      clock.waitUntil(wake_, lock, next, [this] { return woken_; });
    }
  }
}

}  // namespace korvex
