/*
 * Checks how a source bound to a data set turns rows into planner items and writes dragged items
 * back. The fixture fills an in-memory task table, maps its columns and installs the team and
 * recurrence callbacks; the tests then add their own hooks around ReadItems or WriteItem. A read
 * is a bracket: the period filter goes on, rows are delivered, the filter comes off and the reset
 * hook runs, and this has to hold when a step throws. A write goes through OnWriteItem, which may
 * refuse or call WriteFields. The fixture is rebuilt for each test, so no rows or hooks carry
 * over.
 */
#include "platform/ui/planner/planner_source.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/dataset/fields.h"
#include "platform/dataset/memory_dataset.h"
#include "platform/os/calendar.h"

namespace platform::ui::planner {
namespace {

using namespace platform::dataset;

double Date(int year, int month, int day) { return static_cast<double>(platform::os::DaysFromCivil(year, month, day)); }
// Times are fractions of a day: 09:00 is 540 / 1440 = 0.375, so adding 7 to a moment gives the
// same time a week later.
double At(double day, int hour, int minute = 0) { return day + (hour * 60 + minute) / 1440.0; }

const double kMonday = Date(2026, 12, 14);

// A data set that refuses a filter text, as the engine refuses a bad
// expression.
class RefusingDataSet : public TMemoryDataSet {
 public:
  // Throws before the base class is reached, so the filtered flag is still unchanged when the
  // error leaves, while the filter text is already set.
  void SetFiltered(bool filtered) override {
    if (filtered && Filter() == "malo") throw EDatabaseError("Expresión de filtro errónea");
    TMemoryDataSet::SetFiltered(filtered);
  }
};

// Tasks as the windows keep them: key, times, team, subject, notes, rule.
class TareasFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tareas.FieldDefs() = {{"IdRegistro", ftInteger}, {"FechaIniActual", ftDateTime}, {"FechaFinActual", ftDateTime},
                          {"pEquipo", ftInteger},    {"Descripcion", ftString, 60}, {"Notas", ftMemo},
                          {"mRecurrencia", ftMemo},  {"MinTime", ftDateTime},       {"MaxTime", ftDateTime}};
    tareas.Open();
    // A record may stop short of the field list. None of these four gives MinTime or MaxTime, so
    // the write test can tell that WriteFields filled them.
    tareas.AppendRecord({int64_t{1}, At(kMonday, 9), At(kMonday, 10), int64_t{10}, std::string("Revisar caldera"),
                         std::string("Planta 2")});
    tareas.AppendRecord({int64_t{2}, At(kMonday + 1, 11), At(kMonday + 1, 12), int64_t{11}, std::string("Visita")});
    tareas.AppendRecord({int64_t{3}, At(kMonday + 9, 11), At(kMonday + 9, 12), int64_t{10}, std::string("Lejos")});
    // Starts a week before the tested period, so it can show up there only through its recurrence
    // rule.
    tareas.AppendRecord({int64_t{4}, At(kMonday - 7, 8), At(kMonday - 7, 9), int64_t{12}, std::string("Semanal"),
                         std::string(), std::string("FREQ=WEEKLY")});
    fuente.SetDataSet(&tareas);
    source.SetDataSource(&fuente);
    source.Fields = {"FechaIniActual", "FechaFinActual", "IdRegistro", "pEquipo", "Descripcion",
                     "Notas",          "mRecurrencia",   "MinTime",    "MaxTime"};
    // Teams 10, 11, 12 stand at page positions 0, 1, 2; others are refused.
    source.OnResourceToPosition = [](TDataSet& data, int& resource, bool& accept) {
      // Team 11 gives position 1. Team 99 gives 89, which is out of range and drops the row.
      resource = static_cast<int>(data.FieldByName("pEquipo").AsInteger()) - 10;
      accept = resource >= 0 && resource <= 2;
    };
    // The inverse of the mapping above, used when writing: position 2 becomes team 12. Both must
    // use the same offset or a drag would change the team.
    source.OnPositionToResource = [](TDataSet& data, int resource) {
      data.FieldByName("pEquipo").SetAsInteger(resource + 10);
    };
    source.OnExpandRecurrence = [](const std::string&, double start, double end, double from, double to) {
      TDBItemSource::TOccurrences occurrences;
      // For task 4 the first pass ends before the period and is skipped, the second (Monday 08:00)
      // is kept, and the third starts after the period's end and stops the loop.
      for (double day = start; day < to; day += 7)
        if (day + (end - start) > from) occurrences.push_back({day, day + (end - start)});
      return occurrences;
    };
    source.SetActive(true);
  }

  // Seven days by three teams, covering kMonday up to but not including kMonday + 7.
  TPlannerLayout Week(TDayLayout dayLayout = TDayLayout::DaysPerTeam) {
    TPlannerPeriod period;
    period.Day = kMonday;
    period.Days = 7;
    period.Resources = 3;
    period.Layout = dayLayout;
    return TPlannerLayout(period);
  }

  // Declared in the order they depend on each other: destruction runs in reverse, so the source
  // goes before the data source and the data set it points to.
  RefusingDataSet tareas;
  TDataSource fuente;
  TDBItemSource source;
};

TEST_F(TareasFixture, ReadsThePeriodInsideTheWindowsFilterEvents) {
  std::vector<std::string> trace;
  source.OnSetFilter = [&](TDataSet& data, double from, double to) {
    EXPECT_EQ(&data, &tareas);
    EXPECT_EQ(from, kMonday);
    EXPECT_EQ(to, kMonday + 7);
    trace.push_back("set");
  };
  source.FilterText = [&](double from, double to) {
    // The casts to int keep decimals out of the text; std::to_string on a double would add
    // ".000000" and the exact comparison below would fail.
    return "(FechaIniActual between " + std::to_string(static_cast<int>(from)) + " and " +
           std::to_string(static_cast<int>(to)) + ")";
  };
  source.OnFieldsToItem = [&](TDataSet& data, TPlannerItem& item) {
    // The row read is the one shown to the window, under the period filter.
    EXPECT_EQ(data.FieldByName("IdRegistro").AsString(), item.Key);
    EXPECT_EQ(data.Filter(), "(FechaIniActual between 46370 and 46377)");
    EXPECT_TRUE(data.Filtered());
    // Occurrence is already set when this hook runs, and what the hook writes into the item
    // survives into the final list.
    item.Attachment = item.Occurrence ? "*" : "";
    trace.push_back("row " + item.Key);
  };
  source.OnResetFilter = [&](TDataSet& data) {
    // The filter has to be off before the hook is called, not merely by the time ReadItems
    // returns.
    EXPECT_EQ(data.Filter(), "");
    EXPECT_FALSE(data.Filtered());
    trace.push_back("reset");
  };
  // Parks the cursor on a row other than the first or last, so that a read which failed to restore
  // it would be noticed.
  tareas.SetRecNo(2);
  std::vector<TPlannerItem> items;
  source.ReadItems(Week(), items);
  // Task 3 lies after the week; task 4 repeats weekly into it.
  EXPECT_EQ(trace, (std::vector<std::string>{"set", "row 1", "row 2", "row 4", "reset"}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].CaptionText, "Revisar caldera");
  EXPECT_EQ(items[0].Text, "Planta 2");
  EXPECT_EQ(items[0].Resource, 0);
  EXPECT_EQ(items[1].Resource, 1);
  EXPECT_TRUE(items[2].Occurrence);
  // The occurrence carries its own moment, while RecurrenceStart keeps the start of the series a
  // week earlier. Exact equality works because adding a whole week to these values loses no bits.
  EXPECT_EQ(items[2].Start, At(kMonday, 8));
  EXPECT_EQ(items[2].RecurrenceStart, At(kMonday - 7, 8));
  EXPECT_EQ(items[2].Attachment, "*");
  // The filter is the data set's own again, and the current record too.
  EXPECT_EQ(tareas.Filter(), "");
  EXPECT_FALSE(tareas.Filtered());
  EXPECT_EQ(tareas.RecNo(), 2);
}

TEST_F(TareasFixture, RefusedRowsAndErrorsStillResetTheFilter) {
  // The last record is task 4, whose occurrence would otherwise be the third item of the week.
  tareas.Last();
  tareas.Edit();
  tareas.FieldByName("pEquipo").SetAsInteger(99);  // a team that is not on the page
  tareas.Post();
  int resets = 0;
  source.OnResetFilter = [&](TDataSet&) { ++resets; };
  std::vector<TPlannerItem> items;
  source.ReadItems(Week(), items);
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(resets, 1);

  // Fails in the middle of the rows, with the filter on. The reset count must still rise from 1 to
  // 2.
  source.OnFieldsToItem = [](TDataSet&, TPlannerItem&) { throw std::runtime_error("fallo"); };
  source.FilterText = [](double, double) { return std::string("pEquipo = 10"); };
  EXPECT_THROW(source.ReadItems(Week(), items), std::runtime_error);
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(tareas.Filter(), "");
  EXPECT_FALSE(tareas.Filtered());

  // An inactive source empties the list it is given and never opens the bracket, so the reset
  // count stays at 2.
  source.SetActive(false);
  source.ReadItems(Week(), items);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(resets, 2);
}

TEST_F(TareasFixture, ARefusedFilterOrAFailingResetLosesNothing) {
  std::vector<TPlannerItem> items;
  source.FilterText = [](double, double) { return std::string("malo"); };
  EXPECT_THROW(source.ReadItems(Week(), items), EDatabaseError);
  EXPECT_EQ(tareas.Filter(), "");
  EXPECT_FALSE(tareas.Filtered());
  // A reset that fails after a failed read: the read's error is the one reported.
  source.FilterText = nullptr;
  // The two hooks throw unrelated exception types, so EXPECT_THROW can tell which of the two
  // errors came out.
  source.OnFieldsToItem = [](TDataSet&, TPlannerItem&) { throw std::runtime_error("fila"); };
  source.OnResetFilter = [](TDataSet&) { throw std::logic_error("restaurar"); };
  EXPECT_THROW(source.ReadItems(Week(), items), std::runtime_error);
  // After a good read the reset's own error passes.
  source.OnFieldsToItem = nullptr;
  EXPECT_THROW(source.ReadItems(Week(), items), std::logic_error);
}

TEST_F(TareasFixture, WritesOnlyThroughTheWindow) {
  TPlannerLayout week = Week();
  std::vector<TPlannerItem> items;
  source.ReadItems(week, items);
  // Wednesday 15:00 to 16:00 at position 2, which the fixture's callback turns into team 12.
  TDragTarget target{At(kMonday + 2, 15), At(kMonday + 2, 16), 2};
  // No window callback: nothing is written.
  EXPECT_FALSE(source.WriteItem(week, items[0], target));
  EXPECT_EQ(tareas.Lookup("IdRegistro", {int64_t{1}}, "FechaIniActual").at(0), TFieldValue(At(kMonday, 9)));

  // The window refuses: still nothing.
  source.OnWriteItem = [](TDataSet&, const TPlannerLayout&, const TPlannerItem&, const TDragTarget&) { return false; };
  EXPECT_FALSE(source.WriteItem(week, items[0], target));

  // The window writes with the standard write: times, team, range, posted.
  int posts = 0;
  tareas.AfterPost = [&](TDataSet&) { ++posts; };
  source.OnWriteItem = [&](TDataSet&, const TPlannerLayout& layout, const TPlannerItem& item,
                           const TDragTarget& where) { return source.WriteFields(layout, item, where); };
  ASSERT_TRUE(source.WriteItem(week, items[0], target));
  EXPECT_EQ(posts, 1);
  auto row = tareas.Lookup("IdRegistro", {int64_t{1}}, "FechaIniActual;FechaFinActual;pEquipo;MinTime;MaxTime");
  ASSERT_EQ(row.size(), 5u);
  EXPECT_EQ(row[0], TFieldValue(target.Start));
  EXPECT_EQ(row[1], TFieldValue(target.End));
  EXPECT_EQ(row[2], TFieldValue(int64_t{12}));
  EXPECT_EQ(row[3], TFieldValue(target.Start));
  EXPECT_EQ(row[4], TFieldValue(target.End));

  // In the days layout positions carry no team: the team stays.
  TPlannerLayout days = Week(TDayLayout::Days);
  // Position 0 would map to team 10 if the resource were written, so finding 11 afterwards proves
  // the field was left alone.
  ASSERT_TRUE(source.WriteItem(days, items[1], {At(kMonday, 7), At(kMonday, 8), 0}));
  EXPECT_EQ(tareas.Lookup("IdRegistro", {int64_t{2}}, "pEquipo").at(0), TFieldValue(int64_t{11}));

  // A read-only source or a vanished key writes nothing.
  TPlannerItem gone = items[0];
  gone.Key = "77";
  EXPECT_FALSE(source.WriteItem(week, gone, target));
  source.ReadOnly = true;
  // Two posts in total: the move of task 1 and the move of task 2. The refused attempts add none.
  EXPECT_FALSE(source.WriteItem(week, items[0], target));
  EXPECT_EQ(posts, 2);
}

TEST_F(TareasFixture, AFailedPostLeavesTheRecordUnchanged) {
  TPlannerLayout week = Week();
  std::vector<TPlannerItem> items;
  source.ReadItems(week, items);
  // Fails after WriteFields has put new values into the edit buffer, so the edit must be
  // cancelled: the state returns to browse and the old start is read back.
  tareas.BeforePost = [](TDataSet&) { throw EDatabaseError("Registro bloqueado"); };
  source.OnWriteItem = [&](TDataSet&, const TPlannerLayout& layout, const TPlannerItem& item,
                           const TDragTarget& where) { return source.WriteFields(layout, item, where); };
  EXPECT_THROW(source.WriteItem(week, items[0], {At(kMonday, 15), At(kMonday, 16), 0}), EDatabaseError);
  EXPECT_EQ(tareas.State(), dsBrowse);
  EXPECT_EQ(tareas.Lookup("IdRegistro", {int64_t{1}}, "FechaIniActual").at(0), TFieldValue(At(kMonday, 9)));
}

}  // namespace
}  // namespace platform::ui::planner
