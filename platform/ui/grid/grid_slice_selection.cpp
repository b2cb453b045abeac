// The selection of a table view laid out as a slice of its rows: the rows
// selected outside the slice are kept by rows of the group model, and a
// Shift selection runs from an anchor that may lie outside the slice.
#include <QKeyEvent>
#include <algorithm>

#include "platform/ui/grid/grid_table_parts.h"
#include "platform/ui/grid/grid_window_proxy.h"

namespace platform::ui::grid {

TSliceSelection::TSliceSelection(TGridTree& tree, QAbstractItemModel* slice)
    : QItemSelectionModel(slice, &tree), tree_(tree) {}

void TSliceSelection::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) {
  if (command & QItemSelectionModel::Clear) tree_.selected_.clear();
  QItemSelectionModel::select(selection, command);
}

std::vector<TGridTree::TKeptRange> TGridTree::KeptSelection() const {
  const int from = window_->First();
  const int to = from + window_->rowCount() - 1;
  std::vector<TKeptRange> kept;
  for (const TKeptRange& range : selected_) {
    if (range.Top < from) kept.push_back({range.Top, std::min(range.Bottom, from - 1), range.Left, range.Right});
    if (range.Bottom > to) kept.push_back({std::max(range.Top, to + 1), range.Bottom, range.Left, range.Right});
  }
  for (const QItemSelectionRange& range : selectionModel()->selection())
    kept.push_back({from + range.top(), from + range.bottom(), range.left(), range.right()});
  return kept;
}

void TGridTree::SelectKept(std::vector<TKeptRange> ranges) {
  QItemSelection selection;
  const int top = window_->First();
  const int bottom = top + window_->rowCount() - 1;
  for (const TKeptRange& range : ranges) {
    const int a = std::max(range.Top, top), b = std::min(range.Bottom, bottom);
    if (a <= b) selection.select(window_->FromSourceRow(a, range.Left), window_->FromSourceRow(b, range.Right));
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  selected_ = std::move(ranges);
}

void TGridTree::Anchor(int row) {
  anchor_ = row;
  baseTaken_ = false;
  base_.clear();
}

void TGridTree::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      break;
    default:
      QTreeView::keyPressEvent(event);
      return;
  }
  if (!windowed_) {
    QTreeView::keyPressEvent(event);
    return;
  }
  // A move without Shift puts the anchor on the record it reaches.
  const int before = focus_;
  const auto command = selectionCommand(currentIndex(), event);
  if ((command & QItemSelectionModel::Current) && anchor_ < 0) Anchor(before);
  input_ = true;
  QTreeView::keyPressEvent(event);
  input_ = false;
  if (focus_ != before && !(command & QItemSelectionModel::Current)) Anchor(focus_);
}

void TGridTree::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  const bool extends = windowed_ && input_ && (command & QItemSelectionModel::Current) &&
                       !(command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) &&
                       selectionBehavior() == SelectRows && anchor_ >= 0 && focus_ >= 0;
  if (!extends) {
    QTreeView::setSelection(rect, command);
    return;
  }
  // What was selected before the run stays; each step replaces the run's rows.
  if (!baseTaken_) {
    base_ = (command & QItemSelectionModel::Clear) ? std::vector<TKeptRange>{} : KeptSelection();
    baseTaken_ = true;
  }
  std::vector<TKeptRange> ranges = base_;
  ranges.push_back({std::min(anchor_, focus_), std::max(anchor_, focus_), 0, std::max(0, model()->columnCount() - 1)});
  SelectKept(std::move(ranges));
}

}  // namespace platform::ui::grid
