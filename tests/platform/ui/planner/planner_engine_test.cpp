// The data-bound item source over an engine table, as the planner windows
// use it: the week's rows read under the windows' period filter (read by
// position from the engine's filtered cursor), the table's filter and
// current record given back, and a dragged task written back by key.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "platform/os/calendar.h"
#include "platform/ui/planner/planner_source.h"

namespace platform::ui::planner {
namespace {

namespace fs = std::filesystem;
using namespace korvex::components;
using platform::dataset::TDataSet;

// A day number kept as a double so that fractions are times of day: kMonday + 9 / 24.0 is Monday
// at 09:00.
const double kMonday = static_cast<double>(platform::os::DaysFromCivil(2026, 12, 14));

// Gives a quoted date for the filter text, as '2026-12-14' for kMonday. The cast drops the time of
// day.
std::string SqlDate(double day) {
  int year = 0, month = 0, dayOfMonth = 0;
  platform::os::CivilFromDays(static_cast<int64_t>(day), year, month, dayOfMonth);
  char text[16];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d'", year, month, dayOfMonth);
  return text;
}

// Task i: starts i * 7 hours after 1 December 2026 at its minute 0, lasts
// (i % 5) * 10 hours; every 9th task spans ten days.
double StartOf(int i) { return kMonday - 13 + i * 7 / 24.0; }
// Task 36 starts on 11 December at 12:00 and, as a multiple of 9, ends on the 21st at 12:00. Other
// multiples of 5 last no time at all.
double EndOf(int i) { return StartOf(i) + (i % 9 == 0 ? 10.0 : (i % 5) * 10 / 24.0); }

// Builds a real table on disk for each test and binds the item source to it, with a week of seven
// days and three teams.
class EngineSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time out of each other's folder;
    // whatever an earlier run left under that name is removed first.
    folder = fs::temp_directory_path() / ("korvex_planner_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    database = new TKORVEXDatabase(&GetDefaultSession());
    database->SetDatabaseName("Planificador");
    database->SetDirectoryName(folder.string());
    database->Open();
    tareas.SetDatabaseName("Planificador");
    tareas.SetTableName("Tareas");
    tareas.FieldDefs().Add("IdRegistro", dataset::ftInteger, 0, true);
    tareas.FieldDefs().Add("FechaIniActual", dataset::ftDateTime);
    tareas.FieldDefs().Add("FechaFinActual", dataset::ftDateTime);
    tareas.FieldDefs().Add("MinTime", dataset::ftDateTime);
    tareas.FieldDefs().Add("MaxTime", dataset::ftDateTime);
    tareas.FieldDefs().Add("pEquipo", dataset::ftInteger);
    tareas.FieldDefs().Add("Descripcion", dataset::ftString, 40);
    tareas.IndexDefs().Add("", "IdRegistro", dataset::ixPrimary | dataset::ixUnique);
    tareas.CreateTable({});
    tareas.Open();
    for (int i = 1; i <= kTasks; ++i) {
      tareas.Append();
      tareas.FieldByName("IdRegistro").SetAsInteger(i);
      tareas.FieldByName("FechaIniActual").SetAsDateTime(StartOf(i));
      tareas.FieldByName("FechaFinActual").SetAsDateTime(EndOf(i));
      // The period filter reads MinTime and MaxTime, not the two dates shown, so both pairs must
      // be filled alike.
      tareas.FieldByName("MinTime").SetAsDateTime(StartOf(i));
      tareas.FieldByName("MaxTime").SetAsDateTime(EndOf(i));
      tareas.FieldByName("pEquipo").SetAsInteger(i % 3);
      tareas.FieldByName("Descripcion").SetAsString("Tarea " + std::to_string(i));
      tareas.Post();
    }
    fuente.SetDataSet(&tareas);
    source.SetDataSource(&fuente);
    // Filled by position: start, end, key, team and description first, the two filter fields last.
    source.Fields = {"FechaIniActual", "FechaFinActual", "IdRegistro", "pEquipo", "Descripcion", "", "",
                     "MinTime",        "MaxTime"};
    // A task belongs to the period if it starts in it, ends in it or covers it whole. Task 36
    // passes by the third condition alone, as it begins before the 14th and ends after midnight of
    // the 21st.
    source.FilterText = [](double from, double to) {
      const std::string d0 = SqlDate(from), d1 = SqlDate(to);
      return "(MinTime between " + d0 + " and " + d1 + ") or (MaxTime between " + d0 + " and " + d1 +
             ") or ((MinTime < " + d0 + ") and (MaxTime > " + d1 + "))";
    };
    source.SetActive(true);
    TPlannerPeriod period;
    period.Day = kMonday;
    period.Days = 7;
    period.Resources = 3;
    period.Layout = TDayLayout::DaysPerTeam;
    week.SetPeriod(period);
  }
  void TearDown() override {
    // The source lets go of the table before it closes, and the database is closed and deleted
    // before its files are removed.
    source.SetDataSource(nullptr);
    tareas.Close();
    database->Close();
    delete database;
    fs::remove_all(folder);
  }

  // Enough to reach past the week on both sides: the last task starts on 28 January.
  static constexpr int kTasks = 200;
  fs::path folder;
  TKORVEXDatabase* database = nullptr;
  TKORVEXTable tareas;
  dataset::TDataSource fuente;
  TDBItemSource source;
  TPlannerLayout week;
};

TEST_F(EngineSource, ReadsExactlyTheWeeksTasksAndGivesTheTableBack) {
  // Task 17 runs from 5 to 6 December, outside the week, so the filtered rows do not contain the
  // record that must be current again afterwards.
  tareas.Locate("IdRegistro", {int64_t{17}});
  std::vector<TPlannerItem> items;
  source.ReadItems(week, items);
  std::set<std::string> read, expected;
  for (const TPlannerItem& item : items) read.insert(item.Key);
  const double from = kMonday, to = kMonday + 7;
  for (int i = 1; i <= kTasks; ++i) {
    double start = StartOf(i), end = EndOf(i);
    // The same three conditions as the filter text, worked out on the numbers, with both ends
    // included as SQL's between does.
    if ((start >= from && start <= to) || (end >= from && end <= to) || (start < from && end > to))
      expected.insert(std::to_string(i));
  }
  // Keeps the comparison from passing on a nearly empty set. Tasks 45 to 68 alone, 24 of them,
  // start within the week.
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(read, expected);
  EXPECT_EQ(tareas.Filter(), "");
  EXPECT_FALSE(tareas.Filtered());
  EXPECT_EQ(tareas.FieldByName("IdRegistro").AsInteger(), 17);
}

TEST_F(EngineSource, ADraggedTaskIsWrittenByKeyThroughTheWindow) {
  std::vector<TPlannerItem> items;
  source.ReadItems(week, items);
  // Task 46 runs on Monday from 10:00 to 20:00 for team 1, so the drop below changes its start,
  // its end and its team.
  auto found = std::find_if(items.begin(), items.end(), [](const TPlannerItem& item) { return item.Key == "46"; });
  ASSERT_NE(found, items.end());
  // The handler stands in for the window's own and hands the write back to the source's
  // WriteFields.
  source.OnWriteItem = [&](TDataSet&, const TPlannerLayout& layout, const TPlannerItem& item,
                           const TDragTarget& target) { return source.WriteFields(layout, item, target); };
  // Wednesday from 09:00 to 11:00, team 2.
  TDragTarget target{kMonday + 2 + 9 / 24.0, kMonday + 2 + 11 / 24.0, 2};
  ASSERT_TRUE(source.WriteItem(week, *found, target));
  // MaxTime is read back as well because the filter depends on it: left at the old end, it would
  // no longer match the task's dates.
  auto row = tareas.Lookup("IdRegistro", {int64_t{46}}, "FechaIniActual;FechaFinActual;pEquipo;MaxTime");
  ASSERT_EQ(row.size(), 4u);
  // Times are doubles counted in days, so 1e-8 allows a little under a millisecond.
  EXPECT_NEAR(std::get<double>(row[0]), target.Start, 1e-8);
  EXPECT_NEAR(std::get<double>(row[1]), target.End, 1e-8);
  EXPECT_EQ(std::get<int64_t>(row[2]), 2);
  EXPECT_NEAR(std::get<double>(row[3]), target.End, 1e-8);
  source.ReadItems(week, items);
  // Reading again can move the vector's contents, so the earlier iterator is replaced before use.
  found = std::find_if(items.begin(), items.end(), [](const TPlannerItem& item) { return item.Key == "46"; });
  ASSERT_NE(found, items.end());
  EXPECT_EQ(found->Resource, 2);
}

}  // namespace
}  // namespace platform::ui::planner
