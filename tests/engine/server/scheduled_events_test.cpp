// Scheduled events: the schedule rules as a table, and the server's runs on
// a test clock (a daily job at its hour, a run missed while the server was
// down, a failing job, events that overlap).
#include <condition_variable>
#include <ctime>
#include <functional>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/server/database_server.h"
#include "engine/server/scheduled_events.h"
#include "engine/server/scheduled_jobs.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "tests/engine/server/loopback_server.h"
#include "engine/session/data_engine.h"
#include "engine/values/data_types.h"
#include "tests/support/test_clock.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double At(int year, int month, int day, int hour = 0, int minute = 0) {
  double date = 0, time = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  EXPECT_TRUE(TryEncodeTime(hour, minute, 0, 0, time));
  return date + time;
}

double Time(int hour, int minute) { return At(1899, 12, 30, hour, minute); }

// An event of the kind with dates 1 December 2026 to 31 January 2027.
TConfigEvent Event(uint8_t kind, double from, double to, uint16_t interval = 0, double lastRun = 0) {
  TConfigEvent event;
  event.RunKind = kind;
  event.StartDate = At(2026, 12, 1);
  event.EndDate = At(2027, 1, 31);
  event.StartTime = from;
  event.EndTime = to;
  event.Interval = interval;
  event.LastRun = lastRun;
  return event;
}

TEST(ScheduleRules, WhenAnEventIsDue) {
  TConfigEvent once = Event(0, Time(2, 0), Time(2, 5));
  once.StartDate = once.EndDate = At(2026, 12, 16);
  TConfigEvent onceDone = once;
  onceDone.LastRun = At(2026, 12, 16, 2, 0);
  const TConfigEvent daily = Event(2, Time(2, 0), Time(4, 0), 1, At(2026, 12, 16, 2, 0));
  const TConfigEvent hourly = Event(1, Time(0, 0), Time(23, 59), 0, At(2026, 12, 16, 10, 0));
  TConfigEvent weekly = Event(3, Time(2, 0), Time(4, 0), 1, At(2026, 12, 7, 2, 0));  // a Monday
  weekly.Days[1] = weekly.Days[4] = 1;                                                  // Monday, Thursday
  TConfigEvent lastFriday = Event(4, Time(2, 0), Time(2, 10));
  lastFriday.DayOfMonth = 36;
  lastFriday.Weekday = 6;
  lastFriday.Months[11] = 1;
  TConfigEvent the31st = Event(4, Time(2, 0), Time(2, 10));
  the31st.StartDate = At(2026, 11, 1);
  the31st.DayOfMonth = 31;
  the31st.Months[10] = the31st.Months[11] = 1;
  const TConfigEvent overnight = Event(2, Time(22, 0), Time(2, 0), 0);
  const TConfigEvent unknownKind = Event(9, Time(0, 0), Time(23, 59));
  struct Case {
    const char* what;
    const TConfigEvent& event;
    double now;
    bool due;
  };
  const Case cases[] = {
      {"once, inside its window", once, At(2026, 12, 16, 2, 0), true},
      {"once, after its window", once, At(2026, 12, 16, 2, 6), false},
      {"once, another day", once, At(2026, 12, 17, 2, 1), false},
      {"once, done", onceDone, At(2026, 12, 16, 2, 1), false},
      {"daily, same day", daily, At(2026, 12, 16, 3, 30), false},
      {"daily, next day before the window", daily, At(2026, 12, 17, 1, 59), false},
      {"daily, next day at the window", daily, At(2026, 12, 17, 2, 0), true},
      {"daily, after the date window", daily, At(2027, 2, 1, 2, 0), false},
      {"hourly, interval 0", hourly, At(2026, 12, 16, 10, 1), true},
      {"hourly, last run ahead", hourly, At(2026, 12, 16, 9, 0), false},
      {"weekly, Thursday of the same week", weekly, At(2026, 12, 10, 2, 0), false},
      {"weekly, next Monday", weekly, At(2026, 12, 14, 2, 0), true},
      {"weekly, an unflagged Tuesday", weekly, At(2026, 12, 15, 2, 0), false},
      {"monthly, the last Friday", lastFriday, At(2026, 12, 25, 2, 5), true},
      {"monthly, another Friday", lastFriday, At(2026, 12, 18, 2, 5), false},
      {"monthly, last Friday, outside the window", lastFriday, At(2026, 12, 25, 2, 11), false},
      {"monthly, 31 in a month of 30", the31st, At(2026, 11, 30, 2, 0), false},
      {"monthly, the 31st", the31st, At(2026, 12, 31, 2, 0), true},
      {"window ending before it starts, late", overnight, At(2026, 12, 16, 23, 0), false},
      {"window ending before it starts, early", overnight, At(2026, 12, 16, 1, 0), false},
      {"unknown kind", unknownKind, At(2026, 12, 16, 12, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsEventDue(c.event, c.now), c.due) << c.what;
}

TEST(ScheduleRules, ARunCountsFromTheStartOfItsWindowExceptHourly) {
  const TConfigEvent daily = Event(2, Time(2, 0), Time(4, 0), 1);
  EXPECT_DOUBLE_EQ(EventRunStamp(daily, At(2026, 12, 16, 3, 10)), At(2026, 12, 16, 2, 0));
  EXPECT_DOUBLE_EQ(EventRunStamp(daily, At(2026, 12, 16, 1, 0)), At(2026, 12, 15, 2, 0));
  const TConfigEvent hourly = Event(1, Time(2, 0), Time(4, 0), 1);
  EXPECT_DOUBLE_EQ(EventRunStamp(hourly, At(2026, 12, 16, 3, 10)), At(2026, 12, 16, 3, 10));
}

// The wall clock at a local date and time.
std::chrono::system_clock::time_point LocalWall(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// A server whose scheduled-event hook records each run; what each run
// answers is up to the test.
class ScheduledEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("korvex_events_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    engine.SetIsServer(true);
    TServerHooks hooks;
    hooks.OnServerLogEvent = [this](const TServerLogRecord& record) {
      std::lock_guard guard(lock);
      log += std::string(reinterpret_cast<const char*>(record.data() + 11), record[10]) + "\n";
    };
    hooks.OnServerScheduledEvent = [this](const std::string& name, bool& completed) {
      {
        std::lock_guard guard(lock);
        runs.push_back({name, ServerDateTime(false)});
      }
      if (job) job(name, completed);
      else completed = true;
    };
    engine.SetServerHooks(hooks);
  }
  void TearDown() override {
    server.reset();
    clock.reset();
    fs::remove_all(folder);
  }
  // The server (again) with its clock at a local time; the configuration
  // file stays from one start to the next.
  void Start(std::chrono::system_clock::time_point wall) {
    server.reset();
    clock.reset();
    clock = std::make_unique<testing_support::TestClock>(wall);
    TServerSettings settings;
    settings.ServerConfigFileName = (folder / "dezeru.scf").string();
    server = std::make_unique<TDatabaseServer>(engine, settings);
  }
  size_t Runs() {
    std::lock_guard guard(lock);
    return runs.size();
  }
  double RunTime(size_t index) {
    std::lock_guard guard(lock);
    return index < runs.size() ? runs[index].When : 0;
  }
  // Lets test time pass a minute at a time, each minute ending with the
  // server's check of it made and the runs it started ended, until done()
  // holds or the minutes have passed; returns done().
  bool PassMinutes(int minutes, const std::function<bool()>& done) {
    for (int i = 0; i < minutes && !done(); ++i) {
      const int64_t before = server->EventChecks();
      clock->AdvanceUntil([&] { return server->EventChecks() > before; }, 1s, 61s);
      for (int wait = 0; wait < 5000 && server->EventChecks() == before; ++wait) std::this_thread::sleep_for(1ms);
      WaitForRunsToEnd();
    }
    return done();
  }
  std::string Log() {
    std::lock_guard guard(lock);
    return log;
  }
  void WaitForRunsToEnd() {
    for (int i = 0; i < 2000 && server->RunningEventCount() != 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server->RunningEventCount(), 0);
  }

  TDataEngine engine;
  fs::path folder;
  std::unique_ptr<testing_support::TestClock> clock;
  std::unique_ptr<TDatabaseServer> server;
  std::mutex lock;
  std::string log;
  struct Run {
    std::string Name;
    double When;
  };
  std::vector<Run> runs;
  std::function<void(const std::string&, bool&)> job;
};

TEST_F(ScheduledEvents, ADailyJobRunsAtItsHourOnceADay) {
  Start(LocalWall(2026, 12, 16, 1, 55, 30));
  TConfigEvent copy = Event(2, Time(2, 0), Time(2, 30), 1);
  ASSERT_TRUE(server->Configuration().AddEvent("Copia", copy));
  EXPECT_FALSE(PassMinutes(4, [&] { return Runs() > 0; }));  // before its hour
  EXPECT_TRUE(PassMinutes(3, [&] { return Runs() == 1; }));
  EXPECT_GE(RunTime(0), At(2026, 12, 16, 2, 0));
  EXPECT_LT(RunTime(0), At(2026, 12, 16, 2, 1) + 31.0 / 86400);
  // Every check of the rest of the window finds it done, and so do those
  // of the rest of the day.
  EXPECT_FALSE(PassMinutes(30, [&] { return Runs() > 1; }));
  EXPECT_FALSE(clock->AdvanceUntil([&] { return Runs() > 1; }, 60s, 23h + 20min));
  TConfigEvent stored;
  ASSERT_TRUE(server->Configuration().GetEvent("Copia", stored));
  EXPECT_DOUBLE_EQ(stored.LastRun, At(2026, 12, 16, 2, 0));
  EXPECT_NE(Log().find("Scheduled event Copia started\nScheduled event Copia completed\n"), std::string::npos) << Log();
  // The next day at the same hour (the clock now stands near 01:50).
  EXPECT_TRUE(PassMinutes(15, [&] { return Runs() == 2; }));
  EXPECT_GE(RunTime(1) + 1e-6, At(2026, 12, 17, 2, 0));
  EXPECT_LT(RunTime(1), At(2026, 12, 17, 2, 2));
}

// Down at 02:00, the server runs the job at its first check once it is
// back inside the window; back only after the window, it waits for the
// next day. The last run is kept across starts, the running mark is not.
TEST_F(ScheduledEvents, AMissedRunIsMadeAfterARestartInsideTheWindow) {
  Start(LocalWall(2026, 12, 16, 2, 0, 30));
  ASSERT_TRUE(server->Configuration().AddEvent("Copia", Event(2, Time(2, 0), Time(4, 0), 1)));
  ASSERT_TRUE(PassMinutes(2, [&] { return Runs() == 1; }));

  Start(LocalWall(2026, 12, 17, 4, 30));  // after the window: nothing today
  EXPECT_FALSE(clock->AdvanceUntil([&] { return Runs() > 1; }, 60s, 2h));

  Start(LocalWall(2026, 12, 18, 3, 29));
  TConfigEvent stored;
  ASSERT_TRUE(server->Configuration().GetEvent("Copia", stored));
  EXPECT_DOUBLE_EQ(stored.LastRun, At(2026, 12, 16, 2, 0));
  EXPECT_FALSE(stored.Running);
  EXPECT_TRUE(PassMinutes(2, [&] { return Runs() == 2; }));
  EXPECT_GE(RunTime(1), At(2026, 12, 18, 3, 29));
  ASSERT_TRUE(server->Configuration().GetEvent("Copia", stored));
  EXPECT_DOUBLE_EQ(stored.LastRun, At(2026, 12, 18, 2, 0));
}

// A job that fails is logged with its reason and tried again at the next
// check of its window; the server goes on.
TEST_F(ScheduledEvents, AFailingJobIsLoggedAndTriedAgain) {
  Start(LocalWall(2026, 12, 16, 12, 0));
  int attempt = 0;
  job = [&](const std::string&, bool& completed) {
    ++attempt;
    if (attempt == 1) throw std::runtime_error("disco lleno");
    completed = attempt == 3;
  };
  ASSERT_TRUE(server->Configuration().AddEvent("Copia", Event(0, Time(0, 0), Time(23, 59))));
  for (int check = 0; check < 4; ++check) {
    server->CheckScheduledEvents(At(2026, 12, 16, 12, check));
    WaitForRunsToEnd();
  }
  EXPECT_EQ(attempt, 3);  // once it completed, a "once" event is done
  const std::string log = Log();
  EXPECT_NE(log.find("Scheduled event Copia error [disco lleno]"), std::string::npos) << log;
  EXPECT_NE(log.find("Scheduled event Copia did not complete"), std::string::npos) << log;
  EXPECT_NE(log.find("Scheduled event Copia completed"), std::string::npos) << log;
  TConfigEvent stored;
  ASSERT_TRUE(server->Configuration().GetEvent("Copia", stored));
  EXPECT_DOUBLE_EQ(stored.LastRun, At(2026, 12, 16, 0, 0));
}

// Two events due together run side by side; one still running is not
// started again by the next check.
TEST_F(ScheduledEvents, OverlappingEventsRunSideBySideButNeverTwiceAtOnce) {
  Start(LocalWall(2026, 12, 16, 12, 0));
  std::mutex gate;
  std::condition_variable changed;
  int inside = 0;
  bool release = false;
  job = [&](const std::string&, bool& completed) {
    std::unique_lock guard(gate);
    ++inside;
    changed.notify_all();
    changed.wait_for(guard, 20s, [&] { return release; });
    completed = true;
  };
  ASSERT_TRUE(server->Configuration().AddEvent("Copia", Event(1, Time(0, 0), Time(23, 59), 0)));
  ASSERT_TRUE(server->Configuration().AddEvent("Limpieza", Event(1, Time(0, 0), Time(23, 59), 0)));
  server->CheckScheduledEvents(At(2026, 12, 16, 12, 0));
  {
    std::unique_lock guard(gate);
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return inside == 2; }));  // both at once
  }
  server->CheckScheduledEvents(At(2026, 12, 16, 12, 1));
  EXPECT_EQ(server->RunningEventCount(), 2);
  {
    std::lock_guard guard(gate);
    release = true;
  }
  changed.notify_all();
  WaitForRunsToEnd();
  EXPECT_EQ(Runs(), 2u);
  // Both ended: the next check starts each again (hourly, interval 0).
  server->CheckScheduledEvents(At(2026, 12, 16, 12, 2));
  WaitForRunsToEnd();
  EXPECT_EQ(Runs(), 4u);
}

// The server program's own job: a database's backup under a name with its
// date, complete or not there at all; another description is no job of
// the server's, and an unknown database is an error of the run.
TEST_F(ScheduledEvents, TheBackupJobWritesAWholeBackupOfTheDatabase) {
  engine.Activate((folder / "korvex.lck").string());
  fs::create_directories(folder / "datos");
  {
    TDataSession local(&engine);
    testing_support::CreateTareas(*local.OpenDataDirectory("DatosLocal", (folder / "datos").string()), 5);
  }
  Start(LocalWall(2026, 12, 16, 23, 30));
  job = [this](const std::string& name, bool& completed) { completed = RunScheduledJob(*server, name); };
  bool failed = false;
  ASSERT_TRUE(server->Configuration().AddDatabase("Datos", "", (folder / "datos").string(), failed));
  TConfigEvent backup = Event(2, Time(23, 0), Time(23, 59), 1);
  backup.Description = "BACKUP Datos";
  ASSERT_TRUE(server->Configuration().AddEvent("Copia", backup));
  TConfigEvent other = backup;
  other.Description = "Enviar correo";
  ASSERT_TRUE(server->Configuration().AddEvent("Correo", other));
  other.Description = "backup Nadie";
  ASSERT_TRUE(server->Configuration().AddEvent("Perdida", other));
  server->CheckScheduledEvents(At(2026, 12, 16, 23, 30));
  WaitForRunsToEnd();

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder / "Backups")) files.push_back(entry.path().filename());
  ASSERT_EQ(files, std::vector<std::string>{"Datos-20261216-2330.bkp"}) << Log();
  TDataSession reader(&engine);
  TDataDirectory* datos = reader.OpenDataDirectory("Leer", (folder / "datos").string());
  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(datos->GetBackupInfo((folder / "Backups" / files[0]).string(), description, when, tables));
  EXPECT_EQ(description, "Scheduled event Copia");
  EXPECT_EQ(tables, std::vector<std::string>{"Tareas"});
  const std::string log = Log();
  EXPECT_NE(log.find("Scheduled event Copia completed"), std::string::npos) << log;
  EXPECT_NE(log.find("Scheduled event Correo did not complete"), std::string::npos) << log;
  EXPECT_NE(log.find("Scheduled event Perdida error ["), std::string::npos) << log;
  server.reset();
  engine.Deactivate();
}

}  // namespace
}  // namespace korvex
