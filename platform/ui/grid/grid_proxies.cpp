/*
 * Presents the records of a TGridDataController to Qt views, as a flat table in TGridRowsProxy and
 * as a tree of groups, records, footers and detail rows in TGridGroupProxy. Cell values are not
 * copied: a proxy row becomes a controller position, then a source row, and the source model is
 * asked. Both proxies follow the controller's signals: AboutToChange opens a reset or a layout
 * change and notes where persistent indexes point, and Changed moves them and closes it. The two
 * calls must come in pairs, since resetting_ and the kept lists pass from one to the other.
 */
#include "platform/ui/grid/grid_proxies.h"

#include <algorithm>
#include <map>

#include "platform/ui/grid/grid_format.h"

namespace platform::ui::grid {

// ---------------------------------------------------------------- rows

TGridRowsProxy::TGridRowsProxy(TGridDataController& controller, QObject* parent)
    : QAbstractItemModel(parent), controller_(controller) {
  connect(&controller_, &TGridDataController::AboutToChange, this, &TGridRowsProxy::AboutToChange);
  connect(&controller_, &TGridDataController::Changed, this, &TGridRowsProxy::Changed);
  connect(&controller_, &TGridDataController::SourceDataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
            if (controller_.GridMode()) {
              // Positions are the source rows: the range stays one range.
              const int last = std::min(bottomRight.row(), controller_.RecordCount() - 1);
              // The end is clamped to the last record, so a range that starts beyond it emits
              // nothing.
              if (topLeft.row() <= last) {
                emit dataChanged(index(topLeft.row(), topLeft.column()), index(last, bottomRight.column()), roles);
              }
              return;
            }
            // Neighbouring source rows may stand far apart here, so each row is announced on its
            // own. A row without a position is not shown and is skipped.
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
              int position = controller_.PositionOf(row);
              if (position >= 0) emit dataChanged(index(position, topLeft.column()), index(position, bottomRight.column()), roles);
            }
          });
  connect(&controller_, &TGridDataController::SourceHeaderChanged, this, &QAbstractItemModel::headerDataChanged);
}

// The kind of change is stored in resetting_ because Changed must close exactly what was opened
// here, even if ChangeIsReset gives another answer by then.
void TGridRowsProxy::AboutToChange() {
  resetting_ = controller_.ChangeIsReset();
  if (resetting_) {
    beginResetModel();
    return;
  }
  emit layoutAboutToBeChanged();
  // The list is taken after the signal, so that indexes views make persistent in response to it
  // are included. Source cells are noted now, while positions still have their old meaning.
  kept_ = persistentIndexList();
  cells_.clear();
  for (const QModelIndex& index : kept_) cells_.emplace_back(MapToSource(index));
}

void TGridRowsProxy::Changed() {
  if (resetting_) {
    endResetModel();
    return;
  }
  QModelIndexList moved;
  // A change that began as a layout change can end as a reset. Every kept index then becomes
  // invalid, but moved still gets one entry per kept index, as changePersistentIndexList pairs the
  // two lists by place.
  for (const QPersistentModelIndex& cell : cells_) moved << (controller_.ChangeIsReset() ? QModelIndex() : MapFromSource(cell));
  changePersistentIndexList(kept_, moved);
  kept_.clear();
  cells_.clear();
  emit layoutChanged();
  // The open layout change had to be closed first; the reset follows as a complete pair of its
  // own.
  if (controller_.ChangeIsReset()) {
    beginResetModel();
    endResetModel();
  }
}

QModelIndex TGridRowsProxy::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return {};
  return createIndex(row, column);
}

QModelIndex TGridRowsProxy::parent(const QModelIndex&) const { return {}; }

int TGridRowsProxy::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : controller_.RecordCount();
}

int TGridRowsProxy::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || !controller_.Model() ? 0 : controller_.Model()->columnCount();
}

QModelIndex TGridRowsProxy::MapToSource(const QModelIndex& proxyIndex) const {
  if (!proxyIndex.isValid() || !controller_.Model()) return {};
  return controller_.Model()->index(controller_.SourceRow(proxyIndex.row()), proxyIndex.column());
}

// A source row that has no position, for which PositionOf is negative, gives an invalid index.
QModelIndex TGridRowsProxy::MapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid()) return {};
  int position = controller_.PositionOf(sourceIndex.row());
  return position < 0 ? QModelIndex() : index(position, sourceIndex.column());
}

QVariant TGridRowsProxy::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // The row kind and source row are answered here; other roles go to the source cell.
  if (role == RowKindRole) return static_cast<int>(TRowKind::Record);
  if (role == SourceRowRole) return controller_.SourceRow(index.row());
  return MapToSource(index).data(role);
}

Qt::ItemFlags TGridRowsProxy::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Editing is masked out whatever the source allows, and the rest of its flags pass through.
  return (MapToSource(index).flags() & ~Qt::ItemIsEditable) | Qt::ItemNeverHasChildren;
}

QVariant TGridRowsProxy::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!controller_.Model() || orientation != Qt::Horizontal) return {};
  return controller_.Model()->headerData(section, orientation, role);
}

// ---------------------------------------------------------------- groups

TGridGroupProxy::TGridGroupProxy(TGridDataController& controller, QObject* parent)
    : QAbstractItemModel(parent), controller_(controller) {
  // The default caption joins text and record count: a group shown as Berlin with 3 records reads
  // "Berlin (3)".
  GroupText = [](const TGroup& group) { return QString("%1 (%2)").arg(group.DisplayText).arg(group.Count); };
  FooterText = [this](const TGroup& group, int column) {
    QStringList texts;
    const auto& items = controller_.GroupSummaries();
    // Summaries are matched to their definitions by index, so the loop stops at the shorter of the
    // two lists. Several footer summaries on one column are joined with a space.
    for (size_t i = 0; i < items.size() && i < group.Summaries.size(); ++i) {
      if (items[i].Column == column && items[i].Position == TSummaryPosition::GroupFooter)
        texts << FormatValue(group.Summaries[i], items[i].Format);
    }
    return texts.join(' ');
  };
  connect(&controller_, &TGridDataController::AboutToChange, this, &TGridGroupProxy::AboutToChange);
  connect(&controller_, &TGridDataController::Changed, this, &TGridGroupProxy::Changed);
  connect(&controller_, &TGridDataController::SourceDataChanged, this,
          [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
            QAbstractItemModel* source = controller_.Model();
            if (controller_.GridMode()) {
              // Records in source order: the first and last rows bound the change.
              const QModelIndex first = MapFromSource(source->index(topLeft.row(), topLeft.column()));
              const QModelIndex last = MapFromSource(source->index(bottomRight.row(), bottomRight.column()));
              if (first.isValid() && last.isValid()) emit dataChanged(first, last, roles);
              return;
            }
            // A row's cells share one parent, but different rows may lie in different groups, and
            // dataChanged needs both corners under the same parent. Hence one signal per row.
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
              QModelIndex first = MapFromSource(source->index(row, topLeft.column()));
              if (first.isValid()) emit dataChanged(first, first.siblingAtColumn(bottomRight.column()), roles);
            }
          });
  connect(&controller_, &TGridDataController::SourceHeaderChanged, this, &QAbstractItemModel::headerDataChanged);
  // The controller may hold groups already, and index and parent read the tables this fills.
  Rebuild();
}

// Names a group by the folded texts from its top ancestor down to itself. Group numbers can differ
// after regrouping, so the path is what finds the same group again. The walk ends at a negative
// Parent.
QStringList TGridGroupProxy::PathOf(int group) const {
  QStringList path;
  const auto& groups = controller_.Groups();
  for (int at = group; at >= 0; at = groups[static_cast<size_t>(at)].Parent)
    path.prepend(FoldKey(groups[static_cast<size_t>(at)].DisplayText));
  return path;
}

void TGridGroupProxy::AboutToChange() {
  resetting_ = controller_.ChangeIsReset();
  if (resetting_) {
    beginResetModel();
    return;
  }
  emit layoutAboutToBeChanged();
  keptIndexes_ = persistentIndexList();
  kept_.clear();
  // Each persistent index is noted in a form that outlives the regrouping: a source cell for
  // records and detail rows, a path for groups and footers.
  for (const QModelIndex& index : keptIndexes_) {
    TEntry entry = EntryOf(index);
    TKept kept;
    kept.Kind = entry.Kind;
    kept.Column = index.column();
    if (entry.Kind == TRowKind::Record) {
      kept.Cell = MapToSource(index);
    } else if (entry.Kind == TRowKind::Detail) {
      // A detail row has no source cell, so column 0 of its record stands in; its own column is in
      // kept.Column.
      kept.Cell = controller_.Model()->index(controller_.SourceRow(entry.Ref), 0);
    } else {
      kept.Path = PathOf(entry.Ref);
    }
    kept_.push_back(std::move(kept));
  }
}

void TGridGroupProxy::Changed() {
  // The tables must match the new groups before any index is built below, and before
  // endResetModel, when views start asking again.
  Rebuild();
  if (resetting_) {
    endResetModel();
    return;
  }
  const bool reset = controller_.ChangeIsReset();
  std::map<QStringList, int> groupsByPath;
  if (!reset) {
    // Should two groups have equal paths, emplace keeps the first one.
    for (size_t g = 0; g < controller_.Groups().size(); ++g) groupsByPath.emplace(PathOf(static_cast<int>(g)), static_cast<int>(g));
  }
  QModelIndexList moved;
  for (const TKept& kept : kept_) {
    QModelIndex now;
    // On a reset the index stays invalid, yet it is still added to moved to keep both lists in
    // step.
    if (reset) {
    } else if (kept.Kind == TRowKind::Record) {
      now = MapFromSource(kept.Cell);
    } else if (kept.Kind == TRowKind::Detail) {
      if (kept.Cell.isValid()) {
        int position = controller_.PositionOf(kept.Cell.row());
        if (position >= 0) now = DetailIndex(position, kept.Column);
      }
    } else if (auto found = groupsByPath.find(kept.Path); found != groupsByPath.end()) {
      // A group that is gone is not found and its index becomes invalid. FooterIndex also gives an
      // invalid index when the mode shows no footers.
      now = kept.Kind == TRowKind::Group ? GroupIndex(found->second, kept.Column) : FooterIndex(found->second, kept.Column);
    }
    moved << now;
  }
  changePersistentIndexList(keptIndexes_, moved);
  keptIndexes_.clear();
  kept_.clear();
  emit layoutChanged();
  if (reset) {
    beginResetModel();
    endResetModel();
  }
}

// With Always the footer is the sibling right after its group, so it hangs under the group's
// parent. With WhenExpanded it is the group's own last child: with 3 records ChildCount is 4 and
// the footer is row 3.
QModelIndex TGridGroupProxy::FooterIndex(int group, int column) const {
  const TGroup& g = controller_.Groups()[static_cast<size_t>(group)];
  switch (footerMode_) {
    case TGroupFooterMode::Always:
      return createIndex(groupRow_[static_cast<size_t>(group)] + 1, column, static_cast<quintptr>(g.Parent + 1));
    case TGroupFooterMode::WhenExpanded:
      return createIndex(ChildCount(group) - 1, column, static_cast<quintptr>(group + 1));
    default:
      return {};
  }
}

void TGridGroupProxy::SetFooterMode(TGroupFooterMode mode) {
  if (mode == footerMode_) return;
  beginResetModel();
  footerMode_ = mode;
  // Footers in Always mode take rows in the entry lists and shift the groups after them, so the
  // tables are refilled inside the reset.
  Rebuild();
  endResetModel();
}

void TGridGroupProxy::SetDetailRows(bool on) {
  if (on == detailRows_) return;
  beginResetModel();
  // Detail rows are not in the entry tables; rowCount and DetailIndex read the flag directly, so
  // no Rebuild is needed.
  detailRows_ = on;
  endResetModel();
}

// The single detail row of a record is always row 0. Its internal id carries the record's position
// with kDetailFlag set, which is how parent finds the record again.
QModelIndex TGridGroupProxy::DetailIndex(int position, int column) const {
  if (!detailRows_ || position < 0 || position >= controller_.RecordCount()) return {};
  return createIndex(0, column, kDetailFlag | static_cast<quintptr>(position));
}

// Fills the child lists of the root and of groups with subgroups, and notes in groupRow_ the row
// of each group under its parent. With Always, top groups A and B get rows 0 and 2, and their
// footers 1 and 3. Leaf groups keep an empty list, as their records follow from First and Count.
void TGridGroupProxy::Rebuild() {
  const auto& groups = controller_.Groups();
  rootEntries_.clear();
  groupEntries_.assign(groups.size(), {});
  groupRow_.assign(groups.size(), 0);
  auto fill = [&](std::vector<TEntry>& entries, const std::vector<int>& children) {
    for (int child : children) {
      groupRow_[static_cast<size_t>(child)] = static_cast<int>(entries.size());
      entries.push_back({TRowKind::Group, child});
      if (footerMode_ == TGroupFooterMode::Always) entries.push_back({TRowKind::GroupFooter, child});
    }
  };
  fill(rootEntries_, controller_.TopGroups());
  for (size_t g = 0; g < groups.size(); ++g) {
    if (!groups[g].Children.empty()) fill(groupEntries_[g], groups[g].Children);
  }
}

// A negative parentGroup means the root, which lists records directly when there is no grouping. A
// WhenExpanded footer adds one row to each group but not to the root.
int TGridGroupProxy::ChildCount(int parentGroup) const {
  if (parentGroup < 0) {
    return controller_.Groups().empty() ? controller_.RecordCount() : static_cast<int>(rootEntries_.size());
  }
  const TGroup& group = controller_.Groups()[static_cast<size_t>(parentGroup)];
  int count = group.Children.empty() ? group.Count : static_cast<int>(groupEntries_[static_cast<size_t>(parentGroup)].size());
  return count + (footerMode_ == TGroupFooterMode::WhenExpanded ? 1 : 0);
}

// Tells what stands at a row, which must be below ChildCount since the lists are read unchecked.
// For a leaf group with First 10 and Count 3, row 1 is the record at position 11 and row 3 is the
// WhenExpanded footer.
TGridGroupProxy::TEntry TGridGroupProxy::EntryAt(int parentGroup, int row) const {
  if (parentGroup < 0) {
    if (controller_.Groups().empty()) return {TRowKind::Record, row};
    return rootEntries_[static_cast<size_t>(row)];
  }
  const TGroup& group = controller_.Groups()[static_cast<size_t>(parentGroup)];
  const auto& entries = groupEntries_[static_cast<size_t>(parentGroup)];
  int listed = group.Children.empty() ? group.Count : static_cast<int>(entries.size());
  if (row >= listed) return {TRowKind::GroupFooter, parentGroup};
  if (group.Children.empty()) return {TRowKind::Record, group.First + row};
  return entries[static_cast<size_t>(row)];
}

// The internal id of an index names its parent, not itself: 0 for the root, otherwise the group
// number plus 1. Children exist only under column 0, and below a record only row 0 is possible.
QModelIndex TGridGroupProxy::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columnCount()) return {};
  int parentGroup = -1;
  if (parent.isValid()) {
    TEntry entry = EntryOf(parent);
    if (entry.Kind == TRowKind::Record && parent.column() == 0 && row == 0) return DetailIndex(entry.Ref, column);
    if (entry.Kind != TRowKind::Group || parent.column() != 0) return {};
    parentGroup = entry.Ref;
  }
  if (row >= ChildCount(parentGroup)) return {};
  return createIndex(row, column, static_cast<quintptr>(parentGroup + 1));
}

// Reverses the id scheme of index and DetailIndex. The flag is tested first, because a detail id
// holds a position that would otherwise be read as a group number. An invalid index gives a Record
// with Ref -1, so callers check validity or Ref themselves.
TGridGroupProxy::TEntry TGridGroupProxy::EntryOf(const QModelIndex& index) const {
  if (!index.isValid()) return {TRowKind::Record, -1};
  if (index.internalId() & kDetailFlag) return {TRowKind::Detail, static_cast<int>(index.internalId() & ~kDetailFlag)};
  return EntryAt(static_cast<int>(index.internalId()) - 1, index.row());
}

QModelIndex TGridGroupProxy::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == 0) return {};
  if (child.internalId() & kDetailFlag) return RecordIndex(static_cast<int>(child.internalId() & ~kDetailFlag), 0);
  int group = static_cast<int>(child.internalId()) - 1;
  const TGroup& g = controller_.Groups()[static_cast<size_t>(group)];
  // The group's row comes from groupRow_, and its id names the group one level up. Column is 0, as
  // only that column has children.
  return createIndex(groupRow_[static_cast<size_t>(group)], 0, static_cast<quintptr>(g.Parent + 1));
}

int TGridGroupProxy::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return ChildCount(-1);
  // Matches index, which refuses parents in other columns.
  if (parent.column() != 0) return 0;
  TEntry entry = EntryOf(parent);
  if (entry.Kind == TRowKind::Record) return detailRows_ ? 1 : 0;
  return entry.Kind == TRowKind::Group ? ChildCount(entry.Ref) : 0;
}

bool TGridGroupProxy::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

int TGridGroupProxy::columnCount(const QModelIndex&) const {
  return controller_.Model() ? controller_.Model()->columnCount() : 0;
}

QModelIndex TGridGroupProxy::MapToSource(const QModelIndex& index) const {
  TEntry entry = EntryOf(index);
  // Groups, footers and detail rows have no source cell and give an invalid index.
  if (!index.isValid() || entry.Kind != TRowKind::Record) return {};
  return controller_.Model()->index(controller_.SourceRow(entry.Ref), index.column());
}

QModelIndex TGridGroupProxy::GroupIndex(int group, int column) const {
  const TGroup& g = controller_.Groups()[static_cast<size_t>(group)];
  return createIndex(groupRow_[static_cast<size_t>(group)], column, static_cast<quintptr>(g.Parent + 1));
}

QModelIndex TGridGroupProxy::MapFromSource(const QModelIndex& sourceIndex) const {
  if (!sourceIndex.isValid()) return {};
  return RecordIndex(controller_.PositionOf(sourceIndex.row()), sourceIndex.column());
}

QModelIndex TGridGroupProxy::RecordIndex(int position, int column) const {
  if (position < 0) return {};
  const auto& groups = controller_.Groups();
  // Without groups a position is the root row itself, and index checks its bounds.
  if (groups.empty()) return index(position, column);
  // Down the group tree to the leaf group holding the position.
  const std::vector<int>* candidates = &controller_.TopGroups();
  int leaf = -1;
  while (candidates && !candidates->empty()) {
    // upper_bound finds the first group that starts after the position, and the one before it
    // holds the position. With groups starting at 0, 4 and 9, position 6 leads to the group at 4,
    // and in a leaf that is row 2. The siblings must be ordered by First, and the first must start
    // at or before the position, or found - 1 would point before the list.
    auto found = std::upper_bound(candidates->begin(), candidates->end(), position,
                                  [&](int p, int g) { return p < groups[static_cast<size_t>(g)].First; });
    leaf = *(found - 1);
    const TGroup& group = groups[static_cast<size_t>(leaf)];
    candidates = group.Children.empty() ? nullptr : &group.Children;
  }
  const TGroup& group = groups[static_cast<size_t>(leaf)];
  // The row counts from the start of the leaf group, the inverse of First + row in EntryAt.
  return createIndex(position - group.First, column, static_cast<quintptr>(leaf + 1));
}

QVariant TGridGroupProxy::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  TEntry entry = EntryOf(index);
  if (role == RowKindRole) return static_cast<int>(entry.Kind);
  if (entry.Kind == TRowKind::Detail) {
    if (role == SourceRowRole) return -1;
    // Records lie one level below the innermost group and details one below that: with two group
    // columns, a record reports 2 and its detail 3.
    if (role == GroupLevelRole) return static_cast<int>(controller_.GroupColumns().size()) + 1;
    return {};
  }
  if (entry.Kind == TRowKind::Record) {
    if (role == SourceRowRole) return controller_.SourceRow(entry.Ref);
    if (role == GroupLevelRole) return static_cast<int>(controller_.GroupColumns().size());
    return MapToSource(index).data(role);
  }
  // For a footer, Ref is the group it sums up, so both kinds read the same TGroup.
  const TGroup& group = controller_.Groups()[static_cast<size_t>(entry.Ref)];
  switch (role) {
    case SourceRowRole: return -1;
    case GroupLevelRole: return group.Level;
    case GroupCountRole: return group.Count;
    case GroupValueRole: return group.Value;
    case Qt::DisplayRole:
      // The caption appears in column 0 only; other cells of a group row show an empty string.
      if (entry.Kind == TRowKind::Group) return index.column() == 0 ? GroupText(group) : QString();
      return FooterText(group, index.column());
    default: return {};
  }
}

QVariant TGridGroupProxy::headerData(int section, Qt::Orientation orientation, int role) const {
  if (!controller_.Model() || orientation != Qt::Horizontal) return {};
  return controller_.Model()->headerData(section, orientation, role);
}

Qt::ItemFlags TGridGroupProxy::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  TEntry entry = EntryOf(index);
  if (entry.Kind == TRowKind::Detail) return Qt::ItemNeverHasChildren;  // its views take the focus themselves
  // The no-children flag is added only while detail rows are off, since otherwise it would
  // contradict the one child that rowCount reports.
  if (entry.Kind == TRowKind::Record)
    return (MapToSource(index).flags() & ~Qt::ItemIsEditable) | (detailRows_ ? Qt::NoItemFlags : Qt::ItemNeverHasChildren);
  // Group rows and footers have no source cell to take flags from, so theirs are set here.
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (entry.Kind == TRowKind::GroupFooter) flags |= Qt::ItemNeverHasChildren;
  return flags;
}

}  // namespace platform::ui::grid
