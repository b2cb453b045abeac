// The engine's list of sessions.
#include <algorithm>

#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"

namespace korvex {

TDataSession* TDataEngine::CreateSession() {
  auto session = std::make_unique<TDataSession>(this);
  // The session is built before the lock is taken, so its constructor runs without sessionLock_
  // held.
  std::lock_guard<std::mutex> guard(sessionLock_);
  sessions_.push_back(std::move(session));
  // The list stays the owner: the caller's pointer holds until FreeSession or FreeAllSessions
  // removes the entry.
  return sessions_.back().get();
}

void TDataEngine::FreeSession(TDataSession* session) {
  std::unique_ptr<TDataSession> freed;
  {
    std::lock_guard<std::mutex> guard(sessionLock_);
    auto found = std::find_if(sessions_.begin(), sessions_.end(),
                              [&](const std::unique_ptr<TDataSession>& entry) { return entry.get() == session; });
    // Only addresses are compared, so a pointer that is not listed, null included, returns here
    // without being read.
    if (found == sessions_.end()) return;
    freed = std::move(*found);
    sessions_.erase(found);
  }
  // Freed outside the lock: closing its files may raise into the error lock.
}

void TDataEngine::FreeAllSessions() {
  for (;;) {
    // Declared outside the locked block, so each session is destroyed at the end of its pass with
    // the lock released, newest first.
    std::unique_ptr<TDataSession> freed;
    {
      std::lock_guard<std::mutex> guard(sessionLock_);
      if (sessions_.empty()) return;
      freed = std::move(sessions_.back());
      sessions_.pop_back();
    }
  }
}

size_t TDataEngine::SessionCount() {
  std::lock_guard<std::mutex> guard(sessionLock_);
  return sessions_.size();
}

}  // namespace korvex
