// The planner control: a full repaint and one drag frame with 500 items in
// view, and opening a week of a table of 100,000 tasks through the
// data-bound item source (an engine table through the components' data
// set, filtered to the week as the planner windows filter it). The table
// is built once into bench_data/ under the build folder.
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_qt_app.h"
#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "platform/os/calendar.h"
#include "platform/ui/planner/planner.h"

namespace {

using namespace platform::ui::planner;
namespace ds = platform::dataset;
using korvex::components::GetDefaultSession;
using korvex::components::TKORVEXDatabase;
using korvex::components::TKORVEXTable;

// Day numbers are whole days with the time of day as the fraction, so kMonday + 0.45 is that
// Monday at 10:48. The items, the period and the task table are all placed relative to this value,
// so moving it moves them together.
const double kMonday = static_cast<double>(platform::os::DaysFromCivil(2026, 12, 14));
constexpr int kWidth = 1280;
constexpr int kHeight = 900;

// 500 items in a week of three teams (days per team, 21 positions), the
// whole day in half-hour rows fitted into a 1280 x 900 window.
std::vector<TPlannerItem> WeekItems(int count) {
  // A fixed seed, with the generator's raw numbers reduced by modulo, gives the same items on each
  // run, so timings from different runs compare the same picture.
  std::mt19937 random(20261216);
  std::vector<TPlannerItem> items;
  for (int i = 0; i < count; ++i) {
    TPlannerItem item;
    item.Key = std::to_string(i + 1);
    int day = static_cast<int>(random() % 7);
    // Minutes after midnight, from 07:00 to 18:59. With the longest length of 149 minutes the
    // latest end is 21:28, so no item crosses midnight.
    int start = 7 * 60 + static_cast<int>(random() % (12 * 60));
    int length = 30 + static_cast<int>(random() % 120);
    item.Start = kMonday + day + start / 1440.0;
    item.End = item.Start + length / 1440.0;
    item.Resource = static_cast<int>(random() % 3);
    item.CaptionText = "Tarea " + item.Key;
    item.Text = "Revisión de la instalación del cliente " + item.Key;
    item.TrackColor = i % 3 == 0 ? Rgb(0, 128, 0) : Rgb(255, 0, 255);
    item.CompletionDisplay = i % 3 == 0 ? TCompletionDisplay::Vertical : TCompletionDisplay::None;
    item.Completion = i % 100;
    item.Attachment = i % 7 == 0 ? "*" : "";
    item.CaptionBkgTo = i % 5 == 0 ? Rgb(255, 255, 255) : kNoColor;
    items.push_back(std::move(item));
  }
  return items;
}

TPlannerPeriod WeekPeriod() {
  TPlannerPeriod period;
  period.Day = kMonday;
  period.Days = 7;
  // Must cover the team numbers the data uses: WeekItems and the task table both draw them as 0 to
  // 2. Seven days by three teams make the 21 positions.
  period.Resources = 3;
  period.Layout = TDayLayout::DaysPerTeam;
  return period;
}

// A base is constructed before the members of the type derived from it, so BenchApplication has
// run by the time Week's planner is built. A call in Week's own constructor body would come after
// the planner.
struct WithApplication {
  WithApplication() { BenchApplication("bench_planner"); }
};

struct Week : WithApplication {
  Week() {
    planner.resize(kWidth, kHeight);
    planner.SetPositionWidth(0);
    planner.SetScaleToFit(true);
    // A constant clock, Monday at 10:48, keeps whatever the planner derives from the current time
    // the same whenever the benchmark runs.
    planner.Clock = [] { return kMonday + 0.45; };
    planner.SetPeriod(WeekPeriod());
    planner.SetItems(WeekItems(500));
  }
  // The viewport's picture as paintEvent paints it.
  void Paint(QImage& image) {
    QPainter painter(&image);
    // The scene takes its size from the image instead of the widget, which is never shown here, so
    // the painted area matches the picture exactly.
    TPlannerScene scene = planner.Scene();
    scene.Width = image.width();
    scene.Height = image.height();
    PaintPlanner(painter, scene);
  }
  TPlanner planner;
};

void BM_FullRepaint500(benchmark::State& state) {
  Week week;
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  int shown = 0;
  // Counted before the timed loop, so the counter adds nothing to the measured repaint.
  for (const TSegment& segment : week.planner.Segments()) shown += segment.Shown() ? 1 : 0;
  for (auto _ : state) week.Paint(image);
  state.counters["segments"] = shown;
}
BENCHMARK(BM_FullRepaint500)->Unit(benchmark::kMillisecond);

// The arranging step alone, with no widget and no painting, to tell its cost apart from that of a
// repaint.
void BM_Arrange500(benchmark::State& state) {
  TPlannerLayout layout(WeekPeriod());
  std::vector<TPlannerItem> items = WeekItems(500);
  for (auto _ : state) benchmark::DoNotOptimize(layout.Arrange(items));
}
BENCHMARK(BM_Arrange500)->Unit(benchmark::kMicrosecond);

// One frame of a drag: the mouse reaches a new cell, the window is asked,
// the viewport is painted with the item at its target.
void BM_DragFrame500(benchmark::State& state) {
  Week week;
  QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  int asked = 0;
  week.planner.OnItemMoving = [&](const TPlannerItem&, const TDragTarget&, bool& allow) {
    ++asked;
    allow = true;
  };
  const TSegment& first = week.planner.Segments().front();
  week.planner.BeginDrag(first.Item, TDragKind::Move, first.Position, first.FirstRow);
  int step = 0;
  for (auto _ : state) {
    // The step grows before it is used, so the first target is already one position and one row
    // away from the start. The row offset changes on each pass (1, 2, 3, 4, 0), so no two frames
    // in a row ask for the same cell; the pattern repeats after ten.
    ++step;
    week.planner.DragTo(first.Position + step % 2, first.FirstRow + step % 5);
    week.Paint(image);
  }
  week.planner.EndDrag(false);
  state.counters["asked"] = asked;
}
BENCHMARK(BM_DragFrame500)->Unit(benchmark::kMillisecond);

// ---- A week of a 100,000-task table

constexpr int kTasks = 100000;

// Builds the table on first use and returns the database name that tables open it by. The marker
// file is written last, so a folder without it counts as half built and is emptied and filled
// again. The static name is set only on the way out, which makes later calls in the same process
// return at once.
std::string TaskDatabase() {
  static std::string name;
  if (!name.empty()) return name;
  const std::filesystem::path folder = std::filesystem::path(KORVEX_BENCH_DATA_DIR) / "planner_tareas";
  const std::filesystem::path whole = folder / "completa";
  const bool build = !std::filesystem::exists(whole);
  if (build) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  // Stays open after the function returns, because the benchmark's table reaches the database by
  // name.
  auto* database = new TKORVEXDatabase(&GetDefaultSession());
  database->SetDatabaseName("PlannerTareas");
  database->SetDirectoryName(folder.string());
  database->Open();
  if (build) {
    std::fprintf(stderr, "building a table of %d tasks in %s\n", kTasks, folder.c_str());
    TKORVEXTable t;
    t.SetDatabaseName("PlannerTareas");
    t.SetTableName("Tareas");
    t.FieldDefs().Add("IdRegistro", ds::ftInteger, 0, true);
    t.FieldDefs().Add("FechaIniActual", ds::ftDateTime);
    t.FieldDefs().Add("FechaFinActual", ds::ftDateTime);
    t.FieldDefs().Add("MinTime", ds::ftDateTime);
    t.FieldDefs().Add("MaxTime", ds::ftDateTime);
    t.FieldDefs().Add("pEquipo", ds::ftInteger);
    t.FieldDefs().Add("Descripcion", ds::ftString, 60);
    t.IndexDefs().Add("", "IdRegistro", ds::ixPrimary | ds::ixUnique);
    t.IndexDefs().Add("PorMinTime", "MinTime", 0);
    t.IndexDefs().Add("PorMaxTime", "MaxTime", 0);
    t.CreateTable({});
    t.SetExclusive(true);
    t.Open();
    // About 70 tasks a day over four years around the benchmark's week.
    std::mt19937 random(100000);
    // Starts fall from 730 days before kMonday to 729 days after it. 100,000 tasks over 1,460 days
    // are about 68 a day, so roughly 480 start in the benchmark's week.
    const double first = kMonday - 2 * 365;
    for (int i = 1; i <= kTasks; ++i) {
      double start = first + (random() % (4 * 365)) + (7 * 60 + random() % (12 * 60)) / 1440.0;
      double end = start + (30 + random() % 120) / 1440.0;
      t.Append();
      t.FieldByName("IdRegistro").SetAsInteger(i);
      t.FieldByName("FechaIniActual").SetAsDateTime(start);
      t.FieldByName("FechaFinActual").SetAsDateTime(end);
      // MinTime and MaxTime repeat the start and the end. They are the indexed columns, and the
      // week's filter compares these two.
      t.FieldByName("MinTime").SetAsDateTime(start);
      t.FieldByName("MaxTime").SetAsDateTime(end);
      t.FieldByName("pEquipo").SetAsInteger(static_cast<int>(random() % 3));
      t.FieldByName("Descripcion").SetAsString("Tarea " + std::to_string(i));
      t.Post();
    }
    t.Close();
    // Written only once the table is closed: its presence is what lets later runs skip the build.
    std::ofstream(whole) << kTasks << "\n";
  }
  return name = "PlannerTareas";
}

// The cast drops the time of day, so kMonday + 0.45 also gives '2026-12-14'. The quotes are part
// of the text, ready to go into a condition.
std::string SqlDate(double day) {
  int year = 0, month = 0, dayOfMonth = 0;
  platform::os::CivilFromDays(static_cast<int64_t>(day), year, month, dayOfMonth);
  char text[16];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d'", year, month, dayOfMonth);
  return text;
}

// Records go from the table through the data source to the item source, which ReadItems turns into
// planner items. Opening the table, and building it on a first run, stays outside the timed loop.
// The locals are destroyed in reverse order, so the item source goes before the source and table
// it reads from.
void BM_OpenWeekOf100kTasks(benchmark::State& state) {
  BenchApplication("bench_planner");
  TKORVEXTable tareas;
  tareas.SetDatabaseName(TaskDatabase());
  tareas.SetTableName("Tareas");
  tareas.Open();
  ds::TDataSource source(&tareas);
  TDBItemSource items;
  items.SetDataSource(&source);
  items.Fields = {"FechaIniActual", "FechaFinActual", "IdRegistro", "pEquipo", "Descripcion", "", "", "MinTime",
                  "MaxTime"};
  // The windows' period condition.
  items.FilterText = [](double from, double to) {
    // Three ways to touch the period: starting in it, ending in it, or spanning it. For 14 to 21
    // December, a task from the 13th to the 22nd has neither end inside and is found only by the
    // last part.
    std::string d0 = SqlDate(from), d1 = SqlDate(to);
    return "(MinTime between " + d0 + " and " + d1 + ") or (MaxTime between " + d0 + " and " + d1 +
           ") or ((MinTime < " + d0 + ") and (MaxTime > " + d1 + "))";
  };
  items.SetActive(true);
  TPlannerLayout layout(WeekPeriod());
  std::vector<TPlannerItem> read;
  for (auto _ : state) items.ReadItems(layout, read);
  state.counters["items"] = static_cast<double>(read.size());
}
BENCHMARK(BM_OpenWeekOf100kTasks)->Unit(benchmark::kMillisecond);

}  // namespace
