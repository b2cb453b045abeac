// TPlannerLayout: the planner's layout engine, pure code without widgets.
// It turns a period (TPlannerPeriod) into positions (columns) and rows,
// times into cells, items into segments laid out in lanes, segments into
// pixel rectangles, and drags and cell selections into new times. The
// widget, the printer and the benchmarks all paint from it; tests drive it
// as tables.
//
// Grid: every position p has a base day PositionDay(p) and RowsIn(p) rows of
// RowLength() days each; cell (p, r) covers [CellStart(p, r), CellEnd(p, r)).
// Day mode: the base day is the position's day and a row is DisplayUnit
// minutes; month mode: the base day is the month's first and a row is a
// day; multi-month: position p is the p-th month, rows are its days (31 rows
// shown, those past the month's end are no cells).
//
// Only rows FirstRow()..LastRow() are shown; an item outside them keeps its
// segment, flagged as above or below the shown rows, so painters can point
// at it. In day mode an item longer than one day goes to the header band of
// each day it touches instead of the rows.
//
// Lanes: items whose segments share a row of a position are side by side;
// a segment takes the lowest lane free at its first row, and every segment
// of a cluster of overlapping segments knows the cluster's lane count.
//
// Invariants: PositionCount() >= 1, RowsPerDay() >= 1,
// 0 <= FirstRow() <= LastRow() < RowsPerDay(). Pure; any thread.
#pragma once

#include <vector>

#include "platform/ui/planner/planner_types.h"

namespace platform::ui::planner {

struct TRect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Contains(int x, int y) const { return x >= X && y >= Y && x < X + Width && y < Y + Height; }
  bool operator==(const TRect&) const = default;
};

// Pixel geometry of the grid (content coordinates: 0,0 is the first shown
// row of position 0; the side bar and header are outside).
struct TPlannerMetrics {
  int PositionWidth = 120;
  int RowHeight = 20;
  int HeaderItemHeight = 18;  // one lane of the header band
  int ItemGap = 2;            // right of every item
  int PositionGap = 1;        // left of every position's items
  int SizeZone = 4;           // pixels at an item's top and bottom that resize it
};

// A piece of an item in one position.
struct TSegment {
  int Item = 0;        // index in the item list
  int Position = 0;
  int FirstRow = 0;    // rows of the position it covers (not clipped to the shown rows)
  int LastRow = 0;
  bool Header = false; // in the header band (day mode, longer than a day); rows unused
  bool ContinuesBefore = false;  // the item starts before this position's rows
  bool ContinuesAfter = false;   // ... ends after them
  bool HiddenAbove = false;  // entirely above the shown rows
  bool HiddenBelow = false;  // entirely below them
  int Lane = 0;
  int Lanes = 1;
  bool Shown() const { return !HiddenAbove && !HiddenBelow; }
};

// A range of cells in one position (rows inclusive, any order).
struct TCellRange {
  int Position = -1;
  int FromRow = 0;
  int ToRow = 0;
  bool Empty() const { return Position < 0; }
  int Top() const { return FromRow < ToRow ? FromRow : ToRow; }
  int Bottom() const { return FromRow < ToRow ? ToRow : FromRow; }
};

enum class TDragKind { None, Move, SizeStart, SizeEnd };

// Where a drag would put an item.
struct TDragTarget {
  double Start = 0;
  double End = 0;
  int Resource = 0;
  bool operator==(const TDragTarget&) const = default;
};

class TPlannerLayout {
 public:
  explicit TPlannerLayout(const TPlannerPeriod& period = {});

  // Corrects the period into range (unit 1..60, rows within the day, at
  // least one day, resource and month) and keeps it.
  void SetPeriod(const TPlannerPeriod& period);
  const TPlannerPeriod& Period() const { return period_; }

  // ---- Rows
  // Rows of a day (day mode: ceil(1440 / unit)); month: days of the month;
  // multi-month: 31.
  int RowsPerDay() const;
  int FirstRow() const { return firstRow_; }
  int LastRow() const { return lastRow_; }
  int ShownRows() const { return lastRow_ - firstRow_ + 1; }
  // A row's length in days.
  double RowLength() const;
  // The shown rows of a working day from `start` to `end` (times of day) at
  // `unit` minutes: first = round(start * 1440 / unit),
  // last = round(end * 1440 / unit) - 1.
  static void WorkingRows(double start, double end, int unit, int& first, int& last);

  // ---- Positions
  int PositionCount() const;
  double PositionDay(int position) const;
  // The page's resource of a position; -1 when positions have none (Days
  // layout, multi-month).
  int PositionResource(int position) const;
  // The day index (0-based in the period) of a day-mode position.
  int PositionDayIndex(int position) const;
  // Rows that are cells in a position (multi-month: the month's days).
  int RowsIn(int position) const;
  bool IsCell(int position, int row) const;
  double CellStart(int position, int row) const;
  double CellEnd(int position, int row) const { return CellStart(position, row + 1); }
  // The first and last moments the planner shows (rows of every position).
  double PeriodStart() const;
  double PeriodEnd() const;

  // ---- Items
  std::vector<TSegment> Arrange(const std::vector<TPlannerItem>& items) const;
  // Lanes of the header band of a position (0 without long items).
  static int HeaderLanes(const std::vector<TSegment>& segments, int position);

  // ---- Pixels
  int ContentWidth(const TPlannerMetrics& metrics) const { return PositionCount() * metrics.PositionWidth; }
  int ContentHeight(const TPlannerMetrics& metrics) const { return ShownRows() * metrics.RowHeight; }
  // The rectangle of a row segment (clipped to the shown rows), or of a
  // header segment inside a band of height lanes * HeaderItemHeight that
  // starts at y 0.
  TRect SegmentRect(const TSegment& segment, const TPlannerMetrics& metrics) const;
  // The cell under a content point; false outside the cells.
  bool CellAt(int x, int y, const TPlannerMetrics& metrics, int& position, int& row) const;
  // The y of a moment in a position's column, or -1 when the position's
  // shown rows do not hold it.
  int TimeToY(int position, double time, const TPlannerMetrics& metrics) const;

  // ---- Dragging and selecting
  // What a press at content y on a segment's rectangle starts: its edges
  // resize (not where the item continues beyond the segment), the rest
  // moves. None when the item's fixed flags refuse that kind.
  TDragKind DragKindAt(const TSegment& segment, const TPlannerItem& item, int y,
                       const TPlannerMetrics& metrics) const;
  static bool Allows(const TPlannerItem& item, TDragKind kind);
  // The item's new times and resource after a drag from one cell to another.
  // A move keeps the length and shifts by the time between the two cells
  // (and by the resources between their positions when both have one); a
  // resize moves one end to the edge of the target cell and never past the
  // other end (at least one row remains).
  TDragTarget Dragged(const TPlannerItem& item, TDragKind kind, int fromPosition, int fromRow, int toPosition,
                      int toRow) const;
  // The times of a cell range: from the start of its top cell to the end of
  // its bottom cell (a range down to a day's last row ends at the next
  // midnight).
  double RangeStart(const TCellRange& range) const;
  double RangeEnd(const TCellRange& range) const;

 private:
  void SegmentsOf(const TPlannerItem& item, int index, std::vector<TSegment>& out) const;
  static void AssignLanes(std::vector<TSegment*>& segments);

  TPlannerPeriod period_;
  int firstRow_ = 0;
  int lastRow_ = 0;
  double firstDay_ = 0;  // the first day of the period (month modes: the month's first)
};

}  // namespace platform::ui::planner
