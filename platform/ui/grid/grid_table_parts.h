// The widgets a table view is made of: its header (captions, sort arrows,
// filter buttons, bands), its tree of rows (group rows, records, group
// footers, preview, grid lines, indicator, footer) and its group-by box.
#pragma once

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "platform/ui/grid/grid_view.h"

class QScrollBar;
class QToolButton;

namespace platform::ui::grid {

class TGridTableView;
class TGridBandedView;

class TGridHeader : public QHeaderView {
 public:
  explicit TGridHeader(TGridTableView& view);
  // Height of the band strip (0 without bands).
  int BandHeight() const;
  QRect FilterButtonRect(int logicalIndex) const;
  // A band's header in viewport coordinates (empty when hidden), and the
  // band under a point (-1 for none).
  QRect BandRect(int band) const;
  int BandAt(const QPoint& pos) const;
  // The foot of the headers, where vertical sizing starts.
  bool AtSizingEdge(const QPoint& pos) const;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void paintEvent(QPaintEvent* event) override;
  QSize sizeHint() const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TGridTableView& view_;
  int pressed_ = -1;
  QPoint pressPos_;
  bool dragged_ = false;
  int pressedBand_ = -1;
  int sizingFrom_ = -1;
};

class TGridDelegate : public QStyledItemDelegate {
 public:
  explicit TGridDelegate(TGridTableView& view);
  int LineHeight() const;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // A detail row's widget reaches the view's right edge.
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Numbers, dates and times written the Spanish way.
  QString displayText(const QVariant& value, const QLocale& locale) const override;

 private:
  TGridTableView& view_;
};

class TFooterBar;
class TIndicatorBar;
class TGridWindowProxy;

class TGridTree : public QTreeView {
 public:
  explicit TGridTree(TGridTableView& view);
  void UpdateMargins();
  int PreviewHeight() const;
  int PreviewColumn() const;
  TFooterBar& Footer() const { return *footer_; }
  QWidget& Indicator() const;
  // The quick customisation button over the indicator.
  QToolButton& QuickCustomizationButton() const { return *quick_; }
  void Move(TGridView::TMove move);
  void keyboardSearch(const QString& search) override;

  // Windowed, the tree lays out a slice of the group model's rows around
  // the screen (flat and many rows only) and RowBar() scrolls all of them.
  bool Windowed() const { return windowed_; }
  void SetWindowed(bool on);
  QScrollBar& RowBar() const;
  // The tree's index of a group model index; windowed, the slice first
  // moves to hold its row, and the row is scrolled into view.
  QModelIndex ViewIndex(const QModelIndex& groupIndex);
  // Windowed: the group model's row of the focused record, also while the
  // slice does not hold it (-1 for none).
  int FocusedPosition() const { return windowed_ ? focus_ : -1; }
  // Makes an index current without reporting a change of record.
  void SetCurrentQuietly(const QModelIndex& index);
  // Selecting whole rows, showing a record scrolls the rows only.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Only master records have a button there (group rows draw their own).
  void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Windowed, a Shift selection runs from its anchor to the focus, both
  // rows of the group model wherever the slice is.
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  bool viewportEvent(QEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void resizeEvent(QResizeEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void wheelEvent(QWheelEvent* event) override;
  void reset() override;
  // A change of many rows of uniform height (a large-table view's query
  // re-read) repaints the rows in view only: the tree view would work out
  // the region of every changed row, all the records of a large table.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;

 private:
  friend class TIndicatorBar;
  // Rows of the group model on screen, whole ones (at least 1).
  int RowsPerPage() const;
  // Windowed scrolling: `top` is the group model's row shown first.
  void ShowTop(int top);
  void Reveal(int position);
  void FollowScroll();
  void MoveWindow(int first, int size);
  int WindowSizeWanted() const;

  TGridTableView& view_;
  TFooterBar* footer_ = nullptr;
  TIndicatorBar* indicator_ = nullptr;
  QToolButton* quick_ = nullptr;
  TGridWindowProxy* window_ = nullptr;
  QScrollBar* rowBar_ = nullptr;
  bool windowed_ = false;
  bool syncing_ = false;   // the tree scrolls for ShowTop
  bool shifting_ = false;  // the slice moves under the focus and selection
  bool quiet_ = false;     // a focus put back is no change of record
  bool followQueued_ = false;
  int top_ = 0;
  int focus_ = -1;
  // Selected rows of the group model (top, bottom, left, right); inside the
  // slice the selection model holds them.
  struct TKeptRange {
    int Top, Bottom, Left, Right;
  };
  std::vector<TKeptRange> selected_;
  friend class TSliceSelection;
  // Every selected row, inside the slice and outside it.
  std::vector<TKeptRange> KeptSelection() const;
  // Selects those rows alone: the slice's share goes to the selection model.
  void SelectKept(std::vector<TKeptRange> ranges);
  void Anchor(int row);
  int anchor_ = -1;     // where Shift selections start (a group model row)
  bool input_ = false;  // a key or a mouse press is being handled
  // What a run of Shift selections adds to, taken at its first one.
  bool baseTaken_ = false;
  std::vector<TKeptRange> base_;
};

// A slice's selection model: what clears it also clears the rows its tree
// keeps selected outside the slice.
class TSliceSelection : public QItemSelectionModel {
 public:
  TSliceSelection(TGridTree& tree, QAbstractItemModel* slice);
  using QItemSelectionModel::select;
  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

 private:
  TGridTree& tree_;
};

class TGroupByBox : public QWidget {
 public:
  explicit TGroupByBox(TGridTableView& view);
  QSize sizeHint() const override;
  // Rectangles of the grouped columns' buttons, in grouping order.
  std::vector<std::pair<int, QRect>> Buttons() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TGridTableView& view_;
  int pressed_ = -1;
  QPoint pressPos_;
};

// Drag and drop of a column between a header and a group-by box.
inline constexpr const char* kColumnMimeType = "application/x-korvex-grid-column";

}  // namespace platform::ui::grid
