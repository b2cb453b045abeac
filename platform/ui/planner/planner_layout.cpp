/*
 * Maps planner items onto a grid of positions and rows, and maps grid cells back to times.
 * SetPeriod corrects the period and derives firstDay_, firstRow_ and lastRow_; the const methods
 * compute from these on every call and cache nothing. Arrange cuts items into segments per
 * position and gives them lanes, SegmentRect turns a segment into pixels, and CellAt, DragKindAt
 * and Dragged lead from a point back to a cell, a kind of drag and new times. Segments hold item
 * indexes and rows of the period they were arranged for, so they must be arranged again after
 * either changes.
 */
#include "platform/ui/planner/planner_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/os/calendar.h"

namespace platform::ui::planner {

namespace {

// Times are compared in whole milliseconds so that a row's end and the
// next row's start never differ by a rounding error.
constexpr double kEpsilon = kMillisecond / 2;

double FirstOfMonth(int year, int month) {
  return static_cast<double>(platform::os::DaysFromCivil(year, month, 1));
}

// Counts months from year 0 so that the division carries over year ends: November 2024 plus 3
// gives index 24301, hence year 2025 and month 2.
void AddMonths(int& year, int& month, int count) {
  int index = year * 12 + (month - 1) + count;
  year = index / 12;
  month = index % 12 + 1;
}

}  // namespace

TPlannerLayout::TPlannerLayout(const TPlannerPeriod& period) { SetPeriod(period); }

// The unit, year and month must be in range before RowsPerDay is called, because it reads them
// from period_ through the reference p. Corrected shown rows go only to firstRow_ and lastRow_;
// DisplayStart and DisplayEnd in the kept period stay as requested.
void TPlannerLayout::SetPeriod(const TPlannerPeriod& period) {
  period_ = period;
  TPlannerPeriod& p = period_;
  p.DisplayUnit = std::clamp(p.DisplayUnit, 1, 60);
  p.Days = std::clamp(p.Days, 1, 366);
  p.Resources = std::clamp(p.Resources, 1, 999);
  p.Months = std::clamp(p.Months, 1, 120);
  p.Month = std::clamp(p.Month, 1, 12);
  p.Year = std::clamp(p.Year, 1, 9999);
  p.Day = std::floor(p.Day);
  if (p.Mode == TPlannerMode::Day) {
    firstDay_ = p.Day;
    int rows = RowsPerDay();
    firstRow_ = std::clamp(p.DisplayStart, 0, rows - 1);
    // A negative DisplayEnd means the day's last row. Clamping from firstRow_ keeps at least one
    // row shown even when the end lies before the start.
    lastRow_ = p.DisplayEnd < 0 ? rows - 1 : std::clamp(p.DisplayEnd, firstRow_, rows - 1);
  } else {
    firstDay_ = FirstOfMonth(p.Year, p.Month);
    firstRow_ = 0;
    lastRow_ = RowsPerDay() - 1;
  }
}

int TPlannerLayout::RowsPerDay() const {
  switch (period_.Mode) {
    case TPlannerMode::Day:
      // Rounds up so that a unit that does not divide the day still covers it: 7 minutes give 206
      // rows, where plain division would give 205.
      return (1440 + period_.DisplayUnit - 1) / period_.DisplayUnit;
    case TPlannerMode::Month:
      return platform::os::DaysInMonth(period_.Year, period_.Month);
    case TPlannerMode::MultiMonth:
      return 31;
  }
  return 1;
}

double TPlannerLayout::RowLength() const {
  return period_.Mode == TPlannerMode::Day ? period_.DisplayUnit * kMinute : 1.0;
}

void TPlannerLayout::WorkingRows(double start, double end, int unit, int& first, int& last) {
  unit = std::clamp(unit, 1, 60);
  // Rounds to the nearest row because day fractions are inexact. 7:30 to 18:00 at 30 minutes gives
  // 15 and 36, so rows 15 to 35; the end row is exclusive before the 1 is taken off.
  first = static_cast<int>(std::lround(start * 1440.0 / unit));
  last = static_cast<int>(std::lround(end * 1440.0 / unit)) - 1;
}

int TPlannerLayout::PositionCount() const {
  switch (period_.Mode) {
    case TPlannerMode::Day:
      switch (period_.Layout) {
        case TDayLayout::Days: return period_.Days;
        case TDayLayout::Teams: return period_.Resources;
        case TDayLayout::DaysPerTeam: return period_.Days * period_.Resources;
      }
      break;
    case TPlannerMode::Month:
      return period_.Resources;
    case TPlannerMode::MultiMonth:
      return period_.Months;
  }
  return 1;
}

int TPlannerLayout::PositionDayIndex(int position) const {
  if (period_.Mode != TPlannerMode::Day) return 0;
  switch (period_.Layout) {
    case TDayLayout::Days: return position;
    case TDayLayout::Teams: return 0;
    // Positions run through all days of one team before the next team starts. With 5 days,
    // position 7 is day index 2 here and resource 1 in PositionResource.
    case TDayLayout::DaysPerTeam: return position % period_.Days;
  }
  return 0;
}

double TPlannerLayout::PositionDay(int position) const {
  switch (period_.Mode) {
    case TPlannerMode::Day:
      return firstDay_ + PositionDayIndex(position);
    case TPlannerMode::Month:
      return firstDay_;
    case TPlannerMode::MultiMonth: {
      int year = period_.Year, month = period_.Month;
      AddMonths(year, month, position);
      return FirstOfMonth(year, month);
    }
  }
  return firstDay_;
}

int TPlannerLayout::PositionResource(int position) const {
  switch (period_.Mode) {
    case TPlannerMode::Day:
      switch (period_.Layout) {
        case TDayLayout::Days: return -1;
        case TDayLayout::Teams: return position;
        case TDayLayout::DaysPerTeam: return position / period_.Days;
      }
      break;
    case TPlannerMode::Month:
      return position;
    case TPlannerMode::MultiMonth:
      return -1;
  }
  return -1;
}

int TPlannerLayout::RowsIn(int position) const {
  if (period_.Mode != TPlannerMode::MultiMonth) return RowsPerDay();
  int year = period_.Year, month = period_.Month;
  AddMonths(year, month, position);
  return platform::os::DaysInMonth(year, month);
}

bool TPlannerLayout::IsCell(int position, int row) const {
  // The last test matters in multi-month mode, where 31 rows are shown but row 30 of a 30-day
  // month is no cell.
  return position >= 0 && position < PositionCount() && row >= firstRow_ && row <= lastRow_ && row < RowsIn(position);
}

double TPlannerLayout::CellStart(int position, int row) const {
  // Does not check the row, and callers rely on that: CellEnd passes row + 1, which for the last
  // row gives the moment the column ends.
  return PositionDay(position) + row * RowLength();
}

double TPlannerLayout::PeriodStart() const {
  switch (period_.Mode) {
    case TPlannerMode::Day: return firstDay_;
    case TPlannerMode::Month: return firstDay_;
    case TPlannerMode::MultiMonth: return firstDay_;
  }
  return firstDay_;
}

double TPlannerLayout::PeriodEnd() const {
  switch (period_.Mode) {
    case TPlannerMode::Day:
      // The Teams layout shows the same single day in every position, so the number of days does
      // not count there.
      return firstDay_ + (period_.Layout == TDayLayout::Teams ? 1 : period_.Days);
    case TPlannerMode::Month:
      return firstDay_ + RowsPerDay();
    case TPlannerMode::MultiMonth: {
      int year = period_.Year, month = period_.Month;
      AddMonths(year, month, period_.Months);
      return FirstOfMonth(year, month);
    }
  }
  return firstDay_;
}

void TPlannerLayout::SegmentsOf(const TPlannerItem& item, int index, std::vector<TSegment>& out) const {
  // An end before the start is treated as an item of no length at its start.
  double start = item.Start, end = std::max(item.End, item.Start);
  // An item of exactly 24 hours stays in the rows; only a longer one goes to the header band.
  bool longItem = period_.Mode == TPlannerMode::Day && end - start > 1.0 + kEpsilon;
  double length = RowLength();
  int positions = PositionCount();
  for (int p = 0; p < positions; ++p) {
    int resource = PositionResource(p);
    // Positions without a resource (-1) accept items of every resource.
    if (resource >= 0 && item.Resource != resource) continue;
    double columnStart = PositionDay(p);
    double columnEnd = columnStart + RowsIn(p) * length;
    // An item of no length still shows in the row that holds its start.
    bool touches = end > start ? (start < columnEnd - kEpsilon && end > columnStart + kEpsilon)
                               : (start >= columnStart - kEpsilon && start < columnEnd - kEpsilon);
    if (!touches) continue;
    TSegment segment;
    segment.Item = index;
    segment.Position = p;
    segment.ContinuesBefore = start < columnStart - kEpsilon;
    segment.ContinuesAfter = end > columnEnd + kEpsilon;
    if (longItem) {
      segment.Header = true;
      out.push_back(segment);
      continue;
    }
    double from = std::max(start, columnStart) - columnStart;
    double to = std::min(end, columnEnd) - columnStart;
    // Both bounds are relative to the column's start. At 30 minutes a row, 9:00 to 10:00 gives 18
    // and 20, hence rows 18 to 19. The 1e-6 stops a quotient such as 17.9999999 from claiming the
    // row before, or 20.0000001 the row after.
    segment.FirstRow = static_cast<int>(std::floor(from / length + 1e-6));
    segment.LastRow = static_cast<int>(std::ceil(to / length - 1e-6)) - 1;
    // An item of no length that starts on a row boundary gets a last row one below its first; this
    // gives it the one row that holds its start.
    if (segment.LastRow < segment.FirstRow) segment.LastRow = segment.FirstRow;
    segment.HiddenAbove = segment.LastRow < firstRow_;
    segment.HiddenBelow = segment.FirstRow > lastRow_;
    out.push_back(segment);
  }
}

void TPlannerLayout::AssignLanes(std::vector<TSegment*>& segments) {
  // The lane search needs ascending first rows, since it only compares against the last row taken
  // in each lane. On equal starts the longer segment comes first and takes the lower lane; the
  // item index makes the order repeatable.
  std::sort(segments.begin(), segments.end(), [](const TSegment* a, const TSegment* b) {
    if (a->FirstRow != b->FirstRow) return a->FirstRow < b->FirstRow;
    if (a->LastRow != b->LastRow) return a->LastRow > b->LastRow;
    return a->Item < b->Item;
  });
  std::vector<int> laneEnds;  // last row taken in each lane of the current cluster
  size_t clusterBegin = 0;
  int clusterEnd = -1;
  // The lane count is known only when the cluster is complete, so it is written back to all its
  // segments here.
  auto closeCluster = [&](size_t upTo) {
    int lanes = static_cast<int>(laneEnds.size());
    for (size_t i = clusterBegin; i < upTo; ++i) segments[i]->Lanes = std::max(lanes, 1);
    laneEnds.clear();
    clusterBegin = upTo;
  };
  for (size_t i = 0; i < segments.size(); ++i) {
    TSegment& segment = *segments[i];
    // A cluster ends when a segment starts below everything taken so far. Rows 0-3, 1-1 and 2-4
    // get lanes 0, 1 and 1 with a count of 2; a segment starting at row 5 opens a new cluster.
    if (i > clusterBegin && segment.FirstRow > clusterEnd) closeCluster(i);
    size_t lane = 0;
    while (lane < laneEnds.size() && laneEnds[lane] >= segment.FirstRow) ++lane;
    if (lane == laneEnds.size()) laneEnds.push_back(segment.LastRow);
    else laneEnds[lane] = segment.LastRow;
    segment.Lane = static_cast<int>(lane);
    clusterEnd = i == clusterBegin ? segment.LastRow : std::max(clusterEnd, segment.LastRow);
  }
  closeCluster(segments.size());
}

std::vector<TSegment> TPlannerLayout::Arrange(const std::vector<TPlannerItem>& items) const {
  std::vector<TSegment> segments;
  segments.reserve(items.size() + items.size() / 4);
  for (size_t i = 0; i < items.size(); ++i) SegmentsOf(items[i], static_cast<int>(i), segments);
  // Lanes per position, rows and header band apart. Header segments all
  // take row 0 of their position so they share lanes as a stack.
  int positions = PositionCount();
  std::vector<std::vector<TSegment*>> rows(positions), headers(positions);
  // The pointers refer into the segments vector, so nothing may be added to it from here on.
  for (TSegment& segment : segments) (segment.Header ? headers : rows)[segment.Position].push_back(&segment);
  for (int p = 0; p < positions; ++p) {
    AssignLanes(rows[p]);
    if (!headers[p].empty()) {
      std::vector<TSegment*>& band = headers[p];
      for (size_t i = 0; i < band.size(); ++i) {
        // Every long item gets a lane of its own, in item order, as they all count as overlapping.
        band[i]->Lane = static_cast<int>(i);
        band[i]->Lanes = static_cast<int>(band.size());
      }
    }
  }
  return segments;
}

// A negative position asks for the largest band over all positions.
int TPlannerLayout::HeaderLanes(const std::vector<TSegment>& segments, int position) {
  int lanes = 0;
  for (const TSegment& segment : segments)
    if (segment.Header && (position < 0 || segment.Position == position)) lanes = std::max(lanes, segment.Lanes);
  return lanes;
}

TRect TPlannerLayout::SegmentRect(const TSegment& segment, const TPlannerMetrics& m) const {
  TRect rect;
  int left = segment.Position * m.PositionWidth + m.PositionGap;
  int usable = std::max(m.PositionWidth - m.PositionGap - m.ItemGap, 1);
  if (segment.Header) {
    rect.X = left;
    rect.Width = usable;
    rect.Y = segment.Lane * m.HeaderItemHeight;
    rect.Height = m.HeaderItemHeight - 1;
    return rect;
  }
  int lanes = std::max(segment.Lanes, 1);
  // Lane edges are computed from the whole usable width, so rounding losses do not add up. With
  // 117 usable pixels and 2 lanes, the lanes start at offsets 0 and 58 and are 57 and 58 wide, one
  // pixel being left free after each.
  rect.X = left + usable * segment.Lane / lanes;
  rect.Width = std::max(usable * (segment.Lane + 1) / lanes - usable * segment.Lane / lanes - (lanes > 1 ? 1 : 0), 1);
  int first = std::clamp(segment.FirstRow, firstRow_, lastRow_);
  int last = std::clamp(segment.LastRow, firstRow_, lastRow_);
  rect.Y = (first - firstRow_) * m.RowHeight;
  rect.Height = (last - first + 1) * m.RowHeight - 1;
  // After the clamping, Y still points at the first or last shown row, on the side where the
  // segment is hidden.
  if (!segment.Shown()) rect.Height = 0;
  return rect;
}

bool TPlannerLayout::CellAt(int x, int y, const TPlannerMetrics& m, int& position, int& row) const {
  if (x < 0 || y < 0 || m.PositionWidth <= 0 || m.RowHeight <= 0) return false;
  // The gaps count as part of the cell. Position and row are already set when the result is false
  // because the point lies past the last cell.
  position = x / m.PositionWidth;
  row = firstRow_ + y / m.RowHeight;
  return IsCell(position, row);
}

int TPlannerLayout::TimeToY(int position, double time, const TPlannerMetrics& m) const {
  double from = CellStart(position, firstRow_);
  // Takes the shorter of the shown rows and the month's own rows. The closing moment itself is
  // accepted and gives the bottom y.
  double to = CellStart(position, std::min(lastRow_ + 1, RowsIn(position)));
  if (time < from - kEpsilon || time > to + kEpsilon) return -1;
  return static_cast<int>(std::lround((time - from) / RowLength() * m.RowHeight));
}

bool TPlannerLayout::Allows(const TPlannerItem& item, TDragKind kind) {
  switch (kind) {
    case TDragKind::None: return false;
    case TDragKind::Move: return !item.FixedPosition;
    case TDragKind::SizeStart:
    case TDragKind::SizeEnd: return !item.FixedSize;
  }
  return false;
}

TDragKind TPlannerLayout::DragKindAt(const TSegment& segment, const TPlannerItem& item, int y,
                                     const TPlannerMetrics& m) const {
  TRect rect = SegmentRect(segment, m);
  TDragKind kind = TDragKind::Move;
  // Requires three zones of height so that a middle part remains for moving; with a zone of 4, a
  // rectangle under 12 pixels can only be moved. An edge resizes only if it is the item's real end
  // and not cut off by the shown rows.
  if (!segment.Header && rect.Height >= 3 * m.SizeZone) {
    if (y < rect.Y + m.SizeZone && !segment.ContinuesBefore && segment.FirstRow >= firstRow_)
      kind = TDragKind::SizeStart;
    else if (y >= rect.Y + rect.Height - m.SizeZone && !segment.ContinuesAfter && segment.LastRow <= lastRow_)
      kind = TDragKind::SizeEnd;
  }
  // A refused resize does not turn into a move: the edge of an item with fixed size starts
  // nothing.
  return Allows(item, kind) ? kind : TDragKind::None;
}

TDragTarget TPlannerLayout::Dragged(const TPlannerItem& item, TDragKind kind, int fromPosition, int fromRow,
                                    int toPosition, int toRow) const {
  TDragTarget target{item.Start, item.End, item.Resource};
  if (!Allows(item, kind)) return target;
  double length = RowLength();
  switch (kind) {
    case TDragKind::Move: {
      // Shifts by the difference between the cells, not to the target cell's start, so an item
      // starting at 9:10 keeps its 10 minutes.
      target.Start += CellStart(toPosition, toRow) - CellStart(fromPosition, fromRow);
      target.End = target.Start + (item.End - item.Start);
      int fromResource = PositionResource(fromPosition), toResource = PositionResource(toPosition);
      // Adds the distance between the resources. In the Teams layout, from position 1 to 3 on the
      // same row raises the resource by 2 and leaves the times alone.
      if (fromResource >= 0 && toResource >= 0) target.Resource += toResource - fromResource;
      break;
    }
    case TDragKind::SizeStart:
      // A resize never changes the resource, so a target in another team's column counts as the
      // same row in the starting column. Without resources both sides are -1, and the edge may go
      // to another day.
      if (PositionResource(toPosition) != PositionResource(fromPosition)) toPosition = fromPosition;
      // Keeps one row of length: dragging the start of a 9:00 to 10:00 item to 11:00 at 30 minutes
      // a row stops at 9:30.
      target.Start = std::min(CellStart(toPosition, toRow), item.End - length);
      break;
    case TDragKind::SizeEnd:
      if (PositionResource(toPosition) != PositionResource(fromPosition)) toPosition = fromPosition;
      target.End = std::max(CellEnd(toPosition, toRow), item.Start + length);
      break;
    case TDragKind::None:
      break;
  }
  // Whole milliseconds, as the record stores them.
  target.Start = std::round(target.Start / kMillisecond) * kMillisecond;
  target.End = std::round(target.End / kMillisecond) * kMillisecond;
  return target;
}

// Neither range method tests for an empty range, whose position is -1, so callers check Empty()
// first. Top and Bottom put the rows in order, so a selection dragged upwards gives the same
// times.
double TPlannerLayout::RangeStart(const TCellRange& range) const { return CellStart(range.Position, range.Top()); }

double TPlannerLayout::RangeEnd(const TCellRange& range) const { return CellEnd(range.Position, range.Bottom()); }

}  // namespace platform::ui::planner
