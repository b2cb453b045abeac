// TPlanner: the planner control. A QAbstractScrollArea that shows the items
// of an item source (planner_source.h) laid out by the layout engine
// (planner_layout.h) and painted by the one painting routine
// (planner_painter.h), which printing and offscreen pictures share.
//
// Period (what is shown): the mode (day, month, multi-month), the day
// layout (days, teams, days per team), the first day and the number of days,
// the resources (work teams) per page, the month and year, the number of
// months, the display unit (1..60 minutes a row), the shown rows
// (DisplayStart..DisplayEnd) and the active rows (ActiveStart..ActiveEnd-1).
// Every change re-reads the items from the source (once, at the end of an
// update bracket when one is open) and keeps the selected item selected by
// key when it is still there.
//
// Interaction: a click selects an item or starts a cell selection (cells of
// one position); a drag of an item moves it, a drag of its top or bottom edge
// resizes it (without DirectMove only once the item was selected). A drag asks OnItemMoving / OnItemSizing at every new cell
// (allow false refuses that target: the item stays where it was last
// allowed) and, at the drop, hands the new times and resource to the item
// source's WriteItem: the window writes (or refuses), the planner re-reads
// and then raises OnItemMove / OnItemSize. Items with a fixed position are
// never moved, with a fixed size never resized; a ReadOnly planner drags
// nothing. The planner never changes a record by itself; items given with
// SetItems (no source) are the planner's own, and a drop changes them.
// Right clicks show ItemPopupMenu on items (after selecting the item and
// OnItemPopupPrepare) and PopupMenu on cells (OnPopupPrepare first); hints
// show the item's text (OnItemHint may change it) and the header's caption.
// Enter on the selected item is a double click; Escape ends a drag without
// writing; a drag or cell selection past the grid's top or bottom scrolls.
//
// Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/planner/planner_painter.h"
#include "platform/ui/planner/planner_source.h"

class QMenu;
class QPrinter;

namespace platform::ui::planner {

// Options of a printed planner. Lengths are printer dots at 600 per inch.
struct TPlannerPrintOptions {
  bool Landscape = true;
  bool FitToPage = true;     // the whole grid scaled onto one page
  int LeftMargin = 200;
  int RightMargin = 120;
  int TopMargin = 120;
  int BottomMargin = 120;
  int HeaderSize = 400;      // room for the header lines
  int FooterSize = 300;      // room for the footer lines
  QStringList Header;        // lines printed centred above the grid
  QStringList Footer;        // lines printed centred below it
  QFont HeaderFont;
  QFont FooterFont;
  QString JobName;
  int SideWidth = 0;         // the side bar's width on paper (screen pixels); 0: as shown
};

class TPlanner : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TPlanner(QWidget* parent = nullptr);
  ~TPlanner() override;

  // ---- Item source
  // The source is not owned; a source destroyed first leaves the planner
  // without source and items.
  void SetItemSource(TPlannerItemSource* source);
  TPlannerItemSource* ItemSource() const { return source_; }
  // Items of the planner's own (without a source): laid out as given.
  void SetItems(std::vector<TPlannerItem> items);

  // ---- Period
  const TPlannerLayout& Layout() const { return layout_; }
  const TPlannerPeriod& Period() const { return layout_.Period(); }
  void SetPeriod(const TPlannerPeriod& period);
  TPlannerMode Mode() const { return Period().Mode; }
  void SetMode(TPlannerMode mode);
  TDayLayout DayLayout() const { return Period().Layout; }
  void SetDayLayout(TDayLayout layout);
  double Day() const { return Period().Day; }
  void SetDay(double day);
  int NumberOfDays() const { return Period().Days; }
  void SetNumberOfDays(int days);
  int NumberOfResources() const { return Period().Resources; }
  void SetNumberOfResources(int resources);
  int Year() const { return Period().Year; }
  int Month() const { return Period().Month; }
  void SetMonth(int year, int month);
  int NumberOfMonths() const { return Period().Months; }
  void SetNumberOfMonths(int months);
  int DisplayUnit() const { return Period().DisplayUnit; }
  void SetDisplayUnit(int minutes);
  int DisplayStart() const { return layout_.FirstRow(); }
  int DisplayEnd() const { return layout_.LastRow(); }
  void SetDisplayRows(int start, int end);
  int ActiveStart() const { return Period().ActiveStart; }
  int ActiveEnd() const { return Period().ActiveEnd; }
  void SetActiveRows(int start, int end);

  // ---- Look
  const TPlannerLook& Look() const { return look_; }
  void SetLook(const TPlannerLook& look);
  // The width of a position; 0: positions share the window's width.
  int PositionWidth() const { return positionWidth_; }
  void SetPositionWidth(int width);
  // The width positions have now (the fitted one when PositionWidth is 0).
  int ShownPositionWidth() const { return metrics_.PositionWidth; }
  // Whether dragging a header separator changes the position width.
  bool PositionResize() const { return positionResize_; }
  void SetPositionResize(bool allowed) { positionResize_ = allowed; }
  int RowHeight() const { return rowHeight_; }
  void SetRowHeight(int height);
  // Shown rows share the window's height (no vertical scrolling).
  bool ScaleToFit() const { return scaleToFit_; }
  void SetScaleToFit(bool fit);
  void SetItemGap(int gap);
  void SetPositionGap(int gap);
  void SetImages(const platform::ui::TImageList* images);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // Direct moving: a press on any item may start its drag. Off, a press on
  // an item that was not selected only selects it; the drag needs a second
  // press.
  bool DirectMove() const { return directMove_; }
  void SetDirectMove(bool direct) { directMove_ = direct; }
  // Header captions: a position's own (empty: the layout's), a resource's
  // name (unset: the source's ResourceName), bold positions, side-bar rows
  // with a colour of their own.
  std::function<QString(int position)> OnPositionCaption;
  std::function<QString(int resource)> OnResourceCaption;
  std::function<bool(int position)> OnHeaderBold;
  std::function<bool(int row, QColor& color)> OnSideProp;
  // The current moment (days since 30 December 1899); unset: the local clock.
  std::function<double()> Clock;
  double Now() const;

  // ---- Items
  const std::vector<TPlannerItem>& Items() const { return items_; }
  const std::vector<TSegment>& Segments() const { return segments_; }
  // The index of the item with that key (the first of several), or -1.
  int FindItem(const std::string& key) const;
  int SelectedItem() const { return selected_; }
  void SelectItem(int index);
  void UnselectItem() { SelectItem(-1); }
  // Reads the items again from the source.
  void Refresh();
  // Brackets of changes: items are read and the view painted once, at the
  // last EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return updates_ > 0; }

  // ---- Cells
  const TCellRange& SelectedCells() const { return cells_; }
  bool HasSelection() const { return !cells_.Empty(); }
  void SelectCells(const TCellRange& range);
  void ClearSelection() { SelectCells(TCellRange{}); }
  // The times of the selected cells (0 without a selection).
  double SelectionStart() const;
  double SelectionEnd() const;
  int SelectionPosition() const { return cells_.Position; }

  // ---- Scrolling and fitting
  // The first row shown at the top of the grid.
  int TopRow() const;
  void SetTopRow(int row);
  void ScrollToItem(int index);
  // The cell of a viewport point (false outside the cells).
  bool CellAtPoint(const QPoint& point, int& position, int& row) const;
  // The item under a viewport point, or -1.
  int ItemAtPoint(const QPoint& point, TSegment* segment = nullptr) const;
  // The rectangle of a cell in viewport coordinates.
  QRect CellRect(int position, int row) const;

  // ---- Menus, hints and events
  QPointer<QMenu> ItemPopupMenu;   // right click on an item
  QPointer<QMenu> PopupMenu;       // right click on cells
  bool ShowHints = true;
  bool HeaderHints = true;
  std::function<void(int item)> OnItemSelect;  // -1: unselected
  std::function<void(int item)> OnItemDblClick;
  std::function<void(int item)> OnItemPopupPrepare;
  std::function<void()> OnPopupPrepare;
  std::function<void(int item, QString& hint)> OnItemHint;
  // Last say over a hint about to show: its text and how long it stays
  // (milliseconds; -1: the system's time).
  std::function<void(QString& hint, int& msecs)> OnHintShow;
  std::function<void()> OnPlannerLeftClick;
  std::function<void()> OnSelectionChange;
  std::function<void(const TPlannerItem& item, const TDragTarget& target, bool& allow)> OnItemMoving;
  std::function<void(const TPlannerItem& item, const TDragTarget& target, bool& allow)> OnItemSizing;
  // After a written drop, once the items were read again; the key of the
  // item that was moved or resized.
  std::function<void(const std::string& key)> OnItemMove;
  std::function<void(const std::string& key)> OnItemSize;

  // ---- Pictures and printing
  // The hint text of an item as shown (before OnItemHint).
  QString ItemHint(int index) const;
  // The scene of the current view (what paintEvent paints).
  TPlannerScene Scene() const;
  // The whole grid (every position and shown row) painted at the given
  // size, or at its natural size when size is empty.
  QImage Picture(QSize size = {}) const;
  QSize NaturalSize() const;
  // Prints the whole grid onto the printer with the options; false when
  // the printer could not start.
  bool Print(QPrinter& printer, const TPlannerPrintOptions& options) const;

  // ---- Drag state, for tests and the benchmark: the drag in progress as
  // the mouse handlers see it.
  bool BeginDrag(int item, TDragKind kind, int position, int row);
  void DragTo(int position, int row);
  void EndDrag(bool drop);
  bool Dragging() const { return drag_.Item >= 0; }
  TDragTarget DragTarget() const { return drag_.Target; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct TDrag {
    int Item = -1;
    TDragKind Kind = TDragKind::None;
    int FromPosition = 0;
    int FromRow = 0;
    int ToPosition = 0;
    int ToRow = 0;
    TDragTarget Target;
    bool Moved = false;
  };
  void PeriodChanged(const TPlannerPeriod& period);
  void Reload();
  void Arrange();
  void UpdateGeometry();
  TPlannerFrame Frame() const;
  int ContentTop() const;
  QPoint ContentPoint(const QPoint& point) const;

  TPlannerLayout layout_;
  TPlannerLook look_;
  TPlannerMetrics metrics_;
  TPlannerItemSource* source_ = nullptr;
  std::vector<TPlannerItem> items_;
  std::vector<TSegment> segments_;
  int selected_ = -1;
  bool directMove_ = false;
  TCellRange cells_;
  int positionWidth_ = 200;
  bool positionResize_ = true;
  int rowHeight_ = 20;
  bool scaleToFit_ = false;
  bool readOnly_ = false;
  int updates_ = 0;
  bool pendingReload_ = false;
  TDrag drag_;
  QPoint pressPoint_;
  bool selecting_ = false;
  int resizingPosition_ = -1;  // a header separator being dragged
};

}  // namespace platform::ui::planner
