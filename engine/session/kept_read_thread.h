// TKeptReadThread: the engine's thread that gives back the table read locks
// an idle session keeps.
//
// A session keeps a table's read lock between its reads (TDataSession, "Kept
// read locks"); its own reads give the lock back once it is older than
// TDataTable::kReadHoldSlice. A program that stops reading (a window open on
// a result, a user thinking) makes no more reads, so this thread gives back
// every kept lock of a watched session once it is that old, and a writer of
// any process waits at most about a slice for a table nobody reads.
//
// A session is watched while it keeps locks outside every statement hold:
// from the moment its kept list stops being empty there, or a hold ends
// with locks kept (Watch, from the session's thread), until the thread finds
// the list empty or the session in a hold again, or the session goes
// (Forget, before its list dies). A hold's locks are the session's to give
// back (TDataSession, "Kept read locks"). The thread only
// tries each session's list mutex: a session in the middle of taking a table
// out of its list is looked at again a millisecond later.
//
// The thread starts at the first Watch and is joined by the destructor. It
// measures and waits on the system's monotonic clock, not the replaceable one
// (platform/os/clock.h): a writer waits in real time, and the thread lives on
// between tests that install clocks of their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvex {

class TDataSession;

class TKeptReadThread {
 public:
  TKeptReadThread() = default;
  // Stops and joins the thread; sessions still watched are left alone.
  ~TKeptReadThread();
  TKeptReadThread(const TKeptReadThread&) = delete;
  TKeptReadThread& operator=(const TKeptReadThread&) = delete;

  // The session keeps a read lock now. Any thread; never raises past the
  // thread's start.
  void Watch(TDataSession& session);
  // Once this returns the thread no longer touches the session. Any thread.
  void Forget(TDataSession& session);
  // Gives back every kept lock of the watched sessions other than `asking`
  // that are idle now (their list mutex free), whatever their age: a
  // session of this process is about to take a lock that may wait, and no
  // idle session of the process need hold it up for a slice. Takes no
  // mutex while no session is watched. Any thread.
  void GiveBackIdle(const TDataSession& asking);
  // Whether the thread runs (for tests).
  bool Running();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<TDataSession*> sessions_;  // under mutex_
  std::atomic<size_t> watched_{0};       // sessions_.size(), read without mutex_
  bool woken_ = false;                   // under mutex_
  bool stopping_ = false;                // under mutex_
  std::unique_ptr<std::thread> thread_;
  int generation_ = 0;  // the process generation that started thread_
};

}  // namespace korvex
