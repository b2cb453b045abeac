#include "platform/ui/planner/planner_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/os/calendar.h"

namespace platform::ui::planner {
namespace {

double Date(int year, int month, int day) { return static_cast<double>(platform::os::DaysFromCivil(year, month, day)); }
double At(double day, int hour, int minute = 0) { return day + (hour * 60 + minute) / 1440.0; }

const double kMonday = Date(2026, 12, 14);

TPlannerItem Item(double start, double end, int resource = 0) {
  TPlannerItem item;
  item.Start = start;
  item.End = end;
  item.Resource = resource;
  return item;
}

TPlannerPeriod DayPeriod(TDayLayout layout = TDayLayout::Days, int days = 1, int resources = 1, int unit = 30) {
  TPlannerPeriod period;
  period.Day = kMonday;
  period.Layout = layout;
  period.Days = days;
  period.Resources = resources;
  period.DisplayUnit = unit;
  return period;
}

TEST(PlannerLayout, RowsOfADayFollowTheDisplayUnit) {
  struct Case {
    int unit;
    int rows;
    int row;
    int hour, minute;  // start of that row
  };
  const Case cases[] = {{30, 48, 17, 8, 30}, {60, 24, 23, 23, 0}, {15, 96, 33, 8, 15}, {1, 1440, 61, 1, 1},
                        {7, 206, 205, 23, 55}};
  for (const Case& c : cases) {
    TPlannerLayout layout(DayPeriod(TDayLayout::Days, 1, 1, c.unit));
    EXPECT_EQ(layout.RowsPerDay(), c.rows) << c.unit;
    EXPECT_EQ(layout.ShownRows(), c.rows) << c.unit;
    EXPECT_NEAR(layout.CellStart(0, c.row), At(kMonday, c.hour, c.minute), 1e-9) << c.unit;
  }
  // Out of range units are corrected, not trusted.
  TPlannerLayout zero(DayPeriod(TDayLayout::Days, 1, 1, 0));
  EXPECT_EQ(zero.Period().DisplayUnit, 1);
  TPlannerLayout big(DayPeriod(TDayLayout::Days, 1, 1, 90));
  EXPECT_EQ(big.RowsPerDay(), 24);
}

TEST(PlannerLayout, WorkingHoursAtHalfHoursShowRows16To35) {
  int first = 0, last = 0;
  TPlannerLayout::WorkingRows(8.0 / 24, 18.0 / 24, 30, first, last);
  EXPECT_EQ(first, 16);
  EXPECT_EQ(last, 35);
  TPlannerPeriod period = DayPeriod();
  period.DisplayStart = first;
  period.DisplayEnd = last;
  TPlannerLayout layout(period);
  EXPECT_EQ(layout.FirstRow(), 16);
  EXPECT_EQ(layout.LastRow(), 35);
  EXPECT_EQ(layout.ShownRows(), 20);
  // Items outside the working day keep a segment marked hidden.
  auto segments = layout.Arrange({Item(At(kMonday, 7), At(kMonday, 7, 30)), Item(At(kMonday, 9), At(kMonday, 10)),
                                  Item(At(kMonday, 19), At(kMonday, 20))});
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_TRUE(segments[0].HiddenAbove);
  EXPECT_TRUE(segments[1].Shown());
  EXPECT_EQ(segments[1].FirstRow, 18);
  EXPECT_EQ(segments[1].LastRow, 19);
  EXPECT_TRUE(segments[2].HiddenBelow);
  // A shown segment's rectangle starts at its row below the first shown row.
  TPlannerMetrics metrics;
  EXPECT_EQ(layout.SegmentRect(segments[1], metrics).Y, 2 * metrics.RowHeight);
  EXPECT_EQ(layout.SegmentRect(segments[1], metrics).Height, 2 * metrics.RowHeight - 1);
}

TEST(PlannerLayout, OverlappingItemsTakeSeparateLanes) {
  TPlannerLayout layout(DayPeriod());
  // 09:00-10:00, 09:30-11:00, 10:00-10:30 overlap as a cluster of two lanes
  // (the third fits under the first); 12:00-13:00 stands alone.
  auto segments = layout.Arrange({Item(At(kMonday, 9), At(kMonday, 10)), Item(At(kMonday, 9, 30), At(kMonday, 11)),
                                  Item(At(kMonday, 10), At(kMonday, 10, 30)), Item(At(kMonday, 12), At(kMonday, 13))});
  ASSERT_EQ(segments.size(), 4u);
  struct Expected {
    int lane, lanes;
  };
  const Expected expected[] = {{0, 2}, {1, 2}, {0, 2}, {0, 1}};
  for (const TSegment& segment : segments) {
    EXPECT_EQ(segment.Lane, expected[segment.Item].lane) << segment.Item;
    EXPECT_EQ(segment.Lanes, expected[segment.Item].lanes) << segment.Item;
  }
  TPlannerMetrics metrics;
  TRect first = layout.SegmentRect(segments[0], metrics), second = layout.SegmentRect(segments[1], metrics);
  EXPECT_LE(first.X + first.Width, second.X);
  EXPECT_LE(second.X + second.Width, metrics.PositionWidth);
}

TEST(PlannerLayout, DaysPerTeamPositions) {
  TPlannerLayout layout(DayPeriod(TDayLayout::DaysPerTeam, 2, 3));
  ASSERT_EQ(layout.PositionCount(), 6);
  // position = day + team * days
  struct Case {
    int position, day, resource;
  };
  const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {5, 1, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(layout.PositionDayIndex(c.position), c.day) << c.position;
    EXPECT_EQ(layout.PositionResource(c.position), c.resource) << c.position;
    EXPECT_EQ(layout.PositionDay(c.position), kMonday + c.day) << c.position;
  }
  auto segments = layout.Arrange({Item(At(kMonday + 1, 9), At(kMonday + 1, 10), 2), Item(At(kMonday, 9), At(kMonday, 10), 1),
                                  Item(At(kMonday, 9), At(kMonday, 10), 3)});
  ASSERT_EQ(segments.size(), 2u);  // resource 3 is not on the page
  EXPECT_EQ(segments[0].Position, 5);
  EXPECT_EQ(segments[1].Position, 2);
  // Teams: one day, positions are resources; Days: every resource together.
  TPlannerLayout teams(DayPeriod(TDayLayout::Teams, 2, 3));
  EXPECT_EQ(teams.PositionCount(), 3);
  EXPECT_EQ(teams.PositionDay(2), kMonday);
  TPlannerLayout days(DayPeriod(TDayLayout::Days, 2, 3));
  EXPECT_EQ(days.Arrange({Item(At(kMonday + 1, 9), At(kMonday + 1, 10), 7)}).at(0).Position, 1);
}

TEST(PlannerLayout, ItemsAcrossMidnightAndLongItems) {
  TPlannerLayout layout(DayPeriod(TDayLayout::Days, 2));
  // 22:00 to 02:00: two segments, each marked as continuing.
  auto segments = layout.Arrange({Item(At(kMonday, 22), At(kMonday + 1, 2))});
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].FirstRow, 44);
  EXPECT_EQ(segments[0].LastRow, 47);
  EXPECT_TRUE(segments[0].ContinuesAfter);
  EXPECT_EQ(segments[1].FirstRow, 0);
  EXPECT_EQ(segments[1].LastRow, 3);
  EXPECT_TRUE(segments[1].ContinuesBefore);
  // Longer than a day: the header band of each day it touches.
  segments = layout.Arrange({Item(At(kMonday - 1, 10), At(kMonday + 1, 10)), Item(At(kMonday, 8), At(kMonday, 9))});
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_TRUE(segments[0].Header);
  EXPECT_TRUE(segments[1].Header);
  EXPECT_FALSE(segments[2].Header);
  EXPECT_EQ(TPlannerLayout::HeaderLanes(segments, -1), 1);
  // An item of no length still takes the row of its start.
  segments = layout.Arrange({Item(At(kMonday, 9), At(kMonday, 9))});
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].FirstRow, 18);
  EXPECT_EQ(segments[0].LastRow, 18);
}

TEST(PlannerLayout, FixedItemsRefuseDrag) {
  TPlannerLayout layout(DayPeriod());
  TPlannerItem item = Item(At(kMonday, 9), At(kMonday, 11));
  auto segments = layout.Arrange({item});
  TPlannerMetrics metrics;
  TRect rect = layout.SegmentRect(segments[0], metrics);
  struct Case {
    bool fixedPosition, fixedSize;
    int y;
    TDragKind kind;
  };
  const int top = rect.Y + 1, middle = rect.Y + rect.Height / 2, bottom = rect.Y + rect.Height - 1;
  const Case cases[] = {
      {false, false, top, TDragKind::SizeStart}, {false, false, middle, TDragKind::Move},
      {false, false, bottom, TDragKind::SizeEnd}, {true, false, middle, TDragKind::None},
      {true, false, bottom, TDragKind::SizeEnd},  {false, true, top, TDragKind::None},
      {false, true, middle, TDragKind::Move},     {true, true, middle, TDragKind::None},
  };
  for (const Case& c : cases) {
    item.FixedPosition = c.fixedPosition;
    item.FixedSize = c.fixedSize;
    EXPECT_EQ(layout.DragKindAt(segments[0], item, c.y, metrics), c.kind)
        << c.fixedPosition << c.fixedSize << " y " << c.y;
  }
  // Even when asked directly, a fixed item stays where it is.
  item.FixedPosition = true;
  item.FixedSize = true;
  EXPECT_EQ(layout.Dragged(item, TDragKind::Move, 0, 18, 0, 30), (TDragTarget{item.Start, item.End, 0}));
  EXPECT_EQ(layout.Dragged(item, TDragKind::SizeEnd, 0, 21, 0, 30), (TDragTarget{item.Start, item.End, 0}));
}

TEST(PlannerLayout, DragsMoveAndResizeByCells) {
  TPlannerLayout layout(DayPeriod(TDayLayout::DaysPerTeam, 2, 3));
  TPlannerItem item = Item(At(kMonday, 9), At(kMonday, 10), 0);
  struct Case {
    TDragKind kind;
    int fromPosition, fromRow, toPosition, toRow;
    TDragTarget target;
  };
  const Case cases[] = {
      // one day later (position 1) and one hour later, same team
      {TDragKind::Move, 0, 18, 1, 20, {At(kMonday + 1, 10), At(kMonday + 1, 11), 0}},
      // to the second team's first day (position 2), same time
      {TDragKind::Move, 0, 19, 2, 19, {At(kMonday, 9), At(kMonday, 10), 1}},
      // the end down to 12:00 (row 23 ends at 12:00)
      {TDragKind::SizeEnd, 0, 19, 0, 23, {At(kMonday, 9), At(kMonday, 12), 0}},
      // the end above the start keeps one row
      {TDragKind::SizeEnd, 0, 19, 0, 10, {At(kMonday, 9), At(kMonday, 9, 30), 0}},
      // the start up to 07:30
      {TDragKind::SizeStart, 0, 18, 0, 15, {At(kMonday, 7, 30), At(kMonday, 10), 0}},
      // a resize dragged into another team's column stays in its own
      {TDragKind::SizeStart, 0, 18, 2, 16, {At(kMonday, 8), At(kMonday, 10), 0}},
  };
  for (const Case& c : cases) {
    TDragTarget target = layout.Dragged(item, c.kind, c.fromPosition, c.fromRow, c.toPosition, c.toRow);
    EXPECT_NEAR(target.Start, c.target.Start, 1e-7) << static_cast<int>(c.kind) << " to " << c.toPosition;
    EXPECT_NEAR(target.End, c.target.End, 1e-7) << static_cast<int>(c.kind) << " to " << c.toPosition;
    EXPECT_EQ(target.Resource, c.target.Resource) << static_cast<int>(c.kind) << " to " << c.toPosition;
  }
}

TEST(PlannerLayout, SelectionTimes) {
  TPlannerLayout layout(DayPeriod(TDayLayout::Days, 2));
  // 23:00 to the end of the day ends at the next midnight.
  TCellRange range{0, 47, 46};
  EXPECT_NEAR(layout.RangeStart(range), At(kMonday, 23), 1e-9);
  EXPECT_NEAR(layout.RangeEnd(range), kMonday + 1, 1e-9);
  EXPECT_NEAR(layout.RangeStart({1, 16, 16}), At(kMonday + 1, 8), 1e-9);
  // Month mode: rows are days; the range ends at the midnight after its last day.
  TPlannerPeriod month;
  month.Mode = TPlannerMode::Month;
  month.Year = 2028;
  month.Month = 2;
  month.Resources = 3;
  TPlannerLayout monthly(month);
  EXPECT_NEAR(monthly.RangeStart({1, 4, 6}), Date(2028, 2, 5), 1e-9);
  EXPECT_NEAR(monthly.RangeEnd({1, 4, 6}), Date(2028, 2, 8), 1e-9);
}

TEST(PlannerLayout, MonthAndMultiMonthGrids) {
  TPlannerPeriod period;
  period.Mode = TPlannerMode::Month;
  period.Year = 2028;
  period.Month = 2;
  period.Resources = 2;
  TPlannerLayout month(period);
  EXPECT_EQ(month.RowsPerDay(), 29);
  EXPECT_EQ(month.PositionCount(), 2);
  EXPECT_EQ(month.PeriodStart(), Date(2028, 2, 1));
  EXPECT_EQ(month.PeriodEnd(), Date(2028, 3, 1));
  // From 25 January to 3 February: rows 0..2 of February, continuing before.
  auto segments = month.Arrange({Item(Date(2028, 1, 25), At(Date(2028, 2, 3), 12), 1)});
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].Position, 1);
  EXPECT_EQ(segments[0].FirstRow, 0);
  EXPECT_EQ(segments[0].LastRow, 2);
  EXPECT_TRUE(segments[0].ContinuesBefore);

  period.Mode = TPlannerMode::MultiMonth;
  period.Year = 2027;
  period.Month = 12;
  period.Months = 3;
  TPlannerLayout months(period);
  EXPECT_EQ(months.PositionCount(), 3);
  EXPECT_EQ(months.PositionDay(1), Date(2028, 1, 1));
  EXPECT_EQ(months.PositionDay(2), Date(2028, 2, 1));
  EXPECT_TRUE(months.IsCell(2, 28));
  EXPECT_FALSE(months.IsCell(2, 29));
  EXPECT_EQ(months.PeriodEnd(), Date(2028, 3, 1));
  // An item across the new year is cut into its months; moving it one row
  // down in another month moves it by the days between the two cells.
  TPlannerItem item = Item(Date(2027, 12, 30), Date(2028, 1, 2));
  segments = months.Arrange({item});
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].FirstRow, 29);
  EXPECT_EQ(segments[0].LastRow, 30);
  EXPECT_EQ(segments[1].FirstRow, 0);
  EXPECT_EQ(segments[1].LastRow, 0);
  TDragTarget target = months.Dragged(item, TDragKind::Move, 0, 29, 1, 4);
  EXPECT_NEAR(target.Start, Date(2028, 1, 5), 1e-9);
  EXPECT_NEAR(target.End, Date(2028, 1, 8), 1e-9);
}

TEST(PlannerLayout, CellsAndTimesFromPixels) {
  TPlannerPeriod period = DayPeriod(TDayLayout::Days, 3);
  period.DisplayStart = 16;
  period.DisplayEnd = 35;
  TPlannerLayout layout(period);
  TPlannerMetrics metrics;
  int position = -1, row = -1;
  ASSERT_TRUE(layout.CellAt(2 * metrics.PositionWidth + 5, 3 * metrics.RowHeight + 1, metrics, position, row));
  EXPECT_EQ(position, 2);
  EXPECT_EQ(row, 19);
  EXPECT_FALSE(layout.CellAt(3 * metrics.PositionWidth, 0, metrics, position, row));
  EXPECT_FALSE(layout.CellAt(0, 20 * metrics.RowHeight, metrics, position, row));
  EXPECT_EQ(layout.TimeToY(1, At(kMonday + 1, 9, 15), metrics), 2 * metrics.RowHeight + metrics.RowHeight / 2);
  EXPECT_EQ(layout.TimeToY(1, At(kMonday + 1, 7), metrics), -1);
}

}  // namespace
}  // namespace platform::ui::planner
