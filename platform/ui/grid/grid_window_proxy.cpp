/*
 * Presents a run of consecutive source rows as a model of its own: row r here is source row first_
 * + r, and columns map one to one. Reads and edits pass through ToSource, while structural signals
 * of the source become a model reset between BeginReset and EndReset. SetWindow chooses the run,
 * with a layout change when just the first row moves and a reset when the size differs.
 */
#include "platform/ui/grid/grid_window_proxy.h"

#include <algorithm>

namespace platform::ui::grid {

TGridWindowProxy::TGridWindowProxy(QAbstractItemModel& source, QObject* parent)
    : QAbstractItemModel(parent), source_(source) {
  auto begin = [this] { BeginReset(); };
  auto end = [this] { EndReset(); };
  connect(&source_, &QAbstractItemModel::modelAboutToBeReset, this, begin);
  connect(&source_, &QAbstractItemModel::modelReset, this, end);
  connect(&source_, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
  connect(&source_, &QAbstractItemModel::layoutChanged, this, end);
  connect(&source_, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
  connect(&source_, &QAbstractItemModel::rowsInserted, this, end);
  connect(&source_, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
  connect(&source_, &QAbstractItemModel::rowsRemoved, this, end);
  connect(&source_, &QAbstractItemModel::rowsAboutToBeMoved, this, begin);
  connect(&source_, &QAbstractItemModel::rowsMoved, this, end);
  connect(&source_, &QAbstractItemModel::columnsAboutToBeInserted, this, begin);
  connect(&source_, &QAbstractItemModel::columnsInserted, this, end);
  connect(&source_, &QAbstractItemModel::columnsAboutToBeRemoved, this, begin);
  connect(&source_, &QAbstractItemModel::columnsRemoved, this, end);
  connect(&source_, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
  connect(&source_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
            // The changed range is cut to the window and shifted: with first_ 100 and 50 rows
            // shown, source rows 90 to 120 are announced as rows 0 to 20.
            if (resetting_ || topLeft.parent().isValid()) return;
            const int top = std::max(topLeft.row(), first_);
            const int bottom = std::min(bottomRight.row(), first_ + rowCount() - 1);
            if (top > bottom) return;
            emit dataChanged(index(top - first_, topLeft.column()), index(bottom - first_, bottomRight.column()), roles);
          });
}

int TGridWindowProxy::FirstWithin(int first) const {
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
  // With 100 source rows and a size of 30, a first row of 90 becomes 70.
  return std::clamp(first, 0, std::max(0, source_.rowCount() - size_));
}

void TGridWindowProxy::BeginReset() {
  // beginResetModel must not be nested, so a second start signal joins the open reset and the
  // first end signal closes it.
  if (resetting_) return;
  resetting_ = true;
  beginResetModel();
}

void TGridWindowProxy::EndReset() {
  if (!resetting_) return;
  // The source has its new row count by now, so the first row is fitted before views are told to
  // read again.
  first_ = FirstWithin(first_);
  resetting_ = false;
  endResetModel();
}

void TGridWindowProxy::SetWindow(int first, int size) {
  size = std::max(0, size);
  if (size != size_) {
    beginResetModel();
    size_ = size;
    first_ = FirstWithin(first);
    endResetModel();
    return;
  }
  first = FirstWithin(first);
  if (first == first_) return;
  // first_ is kept within the source, so an equal size means an equal row count and a layout
  // change is enough.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList kept = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(kept.size());
  // Counted from the new first row, because rowCount() still answers for the old one.
  const int shown = std::min(size_, std::max(0, source_.rowCount() - first));
  for (const QModelIndex& old : kept) {
    // Moving first_ from 100 to 110 turns row 15 into row 5, while row 5 would become -5 and its
    // index turns invalid.
    const int row = first_ + old.row() - first;
    moved << (row >= 0 && row < shown ? createIndex(row, old.column()) : QModelIndex());
  }
  first_ = first;
  changePersistentIndexList(kept, moved);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex TGridWindowProxy::FromSourceRow(int sourceRow, int column) const {
  return index(sourceRow - first_, column);
}

QModelIndex TGridWindowProxy::ToSource(const QModelIndex& index) const {
  return index.isValid() ? source_.index(first_ + index.row(), index.column()) : QModelIndex();
}

QModelIndex TGridWindowProxy::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return {};
  return createIndex(row, column);
}

QModelIndex TGridWindowProxy::parent(const QModelIndex&) const { return {}; }

int TGridWindowProxy::rowCount(const QModelIndex& parent) const {
  // No rows are reported during a reset, as the source may be halfway through its change.
  if (parent.isValid() || resetting_) return 0;
  return std::clamp(source_.rowCount() - first_, 0, size_);
}

int TGridWindowProxy::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : source_.columnCount();
}

QVariant TGridWindowProxy::data(const QModelIndex& index, int role) const { return ToSource(index).data(role); }

bool TGridWindowProxy::setData(const QModelIndex& index, const QVariant& value, int role) {
  const QModelIndex cell = ToSource(index);
  // No dataChanged is emitted here: the source's own signal comes back through the constructor's
  // connection, translated to window rows.
  return cell.isValid() && source_.setData(cell, value, role);
}

QVariant TGridWindowProxy::headerData(int section, Qt::Orientation orientation, int role) const {
  return orientation == Qt::Horizontal ? source_.headerData(section, orientation, role) : QVariant();
}

Qt::ItemFlags TGridWindowProxy::flags(const QModelIndex& index) const {
  const QModelIndex cell = ToSource(index);
  return cell.isValid() ? source_.flags(cell) | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

}  // namespace platform::ui::grid
