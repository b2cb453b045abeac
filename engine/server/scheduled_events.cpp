/*
 * Decides which configured events are due and runs each on a thread of its own. A check joins
 * finished threads, tests the events against one moment, marks a due one as running and hands it
 * to StartEventThread; RunScheduledEvent then calls the engine, logs the outcome and clears the
 * mark. Later checks pass over an event so marked. The list eventRuns_, guarded by eventsLock_,
 * owns the threads until ReapEventThreads joins them.
 */
#include "engine/server/scheduled_events.h"

#include "engine/server/database_server.h"
#include "engine/session/data_engine.h"
#include "engine/values/data_types.h"
#include "engine/values/date_arithmetic.h"

namespace korvex {

namespace {

int32_t DayOf(double value) { return DateTimeToTimeStamp(value).Date; }
int32_t TimeOf(double value) { return DateTimeToTimeStamp(value).Time; }

}  // namespace

bool IsEventDue(const TConfigEvent& event, double now) {
  const int32_t today = DayOf(now);
  const int32_t time = TimeOf(now);
  const bool timeWindow = TimeOf(event.StartTime) <= time && time <= TimeOf(event.EndTime);
  const bool dateWindow = DayOf(event.StartDate) <= today && today <= DayOf(event.EndDate);
  if (!timeWindow || !dateWindow) return false;
  switch (event.RunKind) {
    case 0:
      // RunScheduledEvent stamps LastRun only after a completed run, so a one-time event that
      // failed stays due while its windows hold.
      return event.LastRun == 0;
    case 1:
      return DateTimeHoursBetween(event.LastRun, now) >= event.Interval;
    case 2:
      return DateTimeDaysBetween(event.LastRun, now) >= event.Interval;
    case 3:
      // DayOfWeek counts from 1 and Days from 0: day 1 reads Days[0], day 7 reads Days[6].
      return DateTimeWeeksBetween(event.LastRun, now) >= event.Interval && event.Days[DayOfWeek(now) - 1] != 0;
    case 4: {
      int year = 0, month = 0, day = 0;
      DecodeDate(now, year, month, day);
      if (event.Months[month - 1] == 0) return false;
      // An exact match, so a DayOfMonth of 31 skips the shorter months.
      if (event.DayOfMonth >= 1 && event.DayOfMonth <= 31) return event.DayOfMonth == day;
      return IsNthWeekdayOfMonth(event.DayOfMonth, event.Weekday, now);
    }
    default:
      return false;
  }
}

// Counting from the window's start keeps a late start from pushing later runs back. With a
// StartTime of 22:00, a daily run begun on the 5th at 22:07 is stamped the 5th at 22:00; one
// started through StartScheduledEvent on the 5th at 09:00 is stamped the 4th at 22:00.
double EventRunStamp(const TConfigEvent& event, double now) {
  if (event.RunKind == 1) return now;
  int32_t day = DayOf(now);
  if (TimeOf(now) < TimeOf(event.StartTime)) --day;
  return TimeStampToDateTime(TTimeStamp{day, TimeOf(event.StartTime)});
}

}  // namespace korvex

// ---- The server's runs ---------------------------------------------------------------

namespace korvex {

void TDatabaseServer::CheckScheduledEvents() {
  CheckScheduledEvents(ServerDateTime(false));
  ++eventChecks_;
}

void TDatabaseServer::CheckScheduledEvents(double now) {
  ReapEventThreads(false);
  for (const std::string& name : configuration_.GetEventNames()) {
    TConfigEvent event;
    // Deleted since the names were taken, or still running: skipped.
    if (!configuration_.GetEvent(name, event) || event.Running || !IsEventDue(event, now)) continue;
    // Running is set here, before the run's thread exists, so that no later
    // check starts the event a second time.
    configuration_.SetEventRunning(name, true, EventRunStamp(event, now));
    StartEventThread(name);
  }
}

// Starts the event without asking IsEventDue, so it may run outside its windows.
void TDatabaseServer::StartScheduledEvent(const std::string& name) {
  TConfigEvent event;
  if (!configuration_.GetEvent(name, event) || event.Running) return;
  configuration_.SetEventRunning(name, true, EventRunStamp(event, ServerDateTime(false)));
  StartEventThread(name);
}

void TDatabaseServer::StartEventThread(const std::string& name) {
  std::lock_guard guard(eventsLock_);
  auto run = std::make_unique<TEventRun>();
  TEventRun* raw = run.get();
  try {
    // The thread uses raw because run is moved into the list below, which leaves the TEventRun
    // itself where it is. Done is set last, so a reaper that sees it waits only for the thread to
    // return.
    raw->Thread = std::thread([this, raw, name] {
      RunScheduledEvent(name);
      raw->Done = true;
    });
  } catch (const std::exception& error) {
    // No thread will clear the mark now, and left set it would make later checks skip the event.
    configuration_.SetEventRunning(name, false, 0);
    LogEvent(TLogKind::Error, TLogCategory::ScheduledEvent, nullptr, 0, {}, {}, false, 0,
             "Scheduled event " + name + " error [" + error.what() + "]");
    return;
  }
  eventRuns_.push_back(std::move(run));
}

void TDatabaseServer::RunScheduledEvent(const std::string& name) {
  auto log = [&](TLogKind kind, const std::string& text) {
    LogEvent(kind, TLogCategory::ScheduledEvent, nullptr, 0, {}, {}, false, 0, "Scheduled event " + name + text);
  };
  log(TLogKind::Information, " started");
  try {
    if (engine_.DoServerScheduledEvent(name)) {
      configuration_.SetEventLastRun(name);
      log(TLogKind::Information, " completed");
    } else {
      // LastRun stays: the event is due again at the next check in its windows.
      log(TLogKind::Warning, " did not complete");
    }
  } catch (const std::exception& error) {
    log(TLogKind::Error, std::string(" error [") + error.what() + "]");
  } catch (...) {
    log(TLogKind::Error, " error [unknown exception]");
  }
  configuration_.SetEventRunning(name, false, 0);
}

void TDatabaseServer::ReapEventThreads(bool all) {
  std::list<std::unique_ptr<TEventRun>> done;
  {
    std::lock_guard guard(eventsLock_);
    for (auto it = eventRuns_.begin(); it != eventRuns_.end();) {
      if (all || (*it)->Done.load()) {
        done.push_back(std::move(*it));
        it = eventRuns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined after the lock is released: with all set, a join can last as long as the event, and
  // StartEventThread and RunningEventCount would wait for the lock meanwhile.
  for (auto& run : done)
    if (run->Thread.joinable()) run->Thread.join();
}

int TDatabaseServer::RunningEventCount() {
  std::lock_guard guard(eventsLock_);
  int running = 0;
  for (const auto& run : eventRuns_) running += run->Done.load() ? 0 : 1;
  return running;
}

}  // namespace korvex
