/*
 * Turns the rows of a source model into a filtered, sorted and grouped list of positions with
 * summary values. Setters go through Change() and source signals through SourceChanged(), and both
 * lead to Announce(), which emits AboutToChange, and Finish(), which runs Rebuild() and emits
 * Changed. While an update is open, the rebuild waits for the outermost EndUpdate(). Rebuild()
 * recomputes its results from the settings each time; only the column values in cache_ can outlast
 * it, and they are read through Values().
 */
#include "platform/ui/grid/grid_data_controller.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <set>

namespace platform::ui::grid {

TGridDataController::TGridDataController(QObject* parent) : QObject(parent) {}

// A null model is accepted: Connect() then does nothing and the rebuild ends with no records.
void TGridDataController::SetModel(QAbstractItemModel* model) {
  if (model == model_) return;
  // Set before Change(), so that handlers of AboutToChange already see ChangeIsReset() as true.
  reset_ = true;
  Change([&] {
    for (auto& connection : connections_) disconnect(connection);
    connections_.clear();
    model_ = model;
    cache_.clear();
    Connect();
  });
}

// Pairs each about-to signal with its completed signal, so listeners hear AboutToChange while the
// source still has its earlier rows. A column change counts as a reset, as a record is identified
// by a source cell and the cells shift.
void TGridDataController::Connect() {
  if (!model_) return;
  auto before = [this] { SourceAboutToChange(); };
  auto beforeReset = [this] { SourceAboutToChange(true); };
  auto after = [this] { SourceChanged(); };
  QAbstractItemModel* m = model_;
  connections_ = {
      connect(m, &QAbstractItemModel::modelAboutToBeReset, this, beforeReset),
      connect(m, &QAbstractItemModel::modelReset, this, after),
      connect(m, &QAbstractItemModel::rowsAboutToBeInserted, this, before),
      connect(m, &QAbstractItemModel::rowsInserted, this, after),
      connect(m, &QAbstractItemModel::rowsAboutToBeRemoved, this, before),
      connect(m, &QAbstractItemModel::rowsRemoved, this, after),
      connect(m, &QAbstractItemModel::rowsAboutToBeMoved, this, before),
      connect(m, &QAbstractItemModel::rowsMoved, this, after),
      connect(m, &QAbstractItemModel::columnsAboutToBeInserted, this, beforeReset),
      connect(m, &QAbstractItemModel::columnsInserted, this, after),
      connect(m, &QAbstractItemModel::columnsAboutToBeRemoved, this, beforeReset),
      connect(m, &QAbstractItemModel::columnsRemoved, this, after),
      connect(m, &QAbstractItemModel::columnsAboutToBeMoved, this, beforeReset),
      connect(m, &QAbstractItemModel::columnsMoved, this, after),
      connect(m, &QAbstractItemModel::layoutAboutToBeChanged, this, before),
      connect(m, &QAbstractItemModel::layoutChanged, this, after),
      connect(m, &QAbstractItemModel::dataChanged, this, &TGridDataController::SourceDataChangedAt),
      connect(m, &QAbstractItemModel::headerDataChanged, this, &TGridDataController::SourceHeaderChanged),
      connect(m, &QObject::destroyed, this, [this] { SetModel(nullptr); }),
  };
}

void TGridDataController::SourceAboutToChange(bool reset) {
  // A reset after a layout change was announced still ends as a reset: the
  // proxies then drop what they kept of the earlier rows.
  reset_ = reset_ || reset;
  Announce();
}

// A row insert calls this twice, from rowsAboutToBeInserted and again from SourceChanged(); the
// flag lets AboutToChange out once. The second call matters for dataChanged, which has no about-to
// signal.
void TGridDataController::Announce() {
  if (!announced_) {
    announced_ = true;
    emit AboutToChange();
  }
}

// The order matters: announced_ is cleared before Changed, so a handler that starts another change
// announces it anew, while reset_ is cleared after it, so handlers can still ask ChangeIsReset().
void TGridDataController::Finish() {
  Rebuild();
  announced_ = false;
  emit Changed();
  reset_ = false;
}

void TGridDataController::SourceChanged() {
  // Cleared even while an update is open, because the kept values are indexed by source rows that
  // may have moved.
  cache_.clear();
  if (updating_ > 0) {
    pending_ = true;
    return;
  }
  Announce();
  Finish();
}

// Decides two things: whether an edit in the column needs a rebuild, and whether Rebuild() keeps
// the column's values. In grid mode the answer is no for each column.
bool TGridDataController::Involves(int column) const {
  if (gridMode_) return false;
  for (const auto& key : sortKeys_) {
    if (key.Column == column) return true;
  }
  if (std::find(groupColumns_.begin(), groupColumns_.end(), column) != groupColumns_.end()) return true;
  if (filter_.Filtering() && filter_.Involves(column)) return true;
  for (const auto* items : {&footerItems_, &groupItems_}) {
    for (const auto& item : *items) {
      // A Count that includes blanks is just the number of records, so no cell value can change
      // it. With nullIgnore_ on, filling a blank cell raises it, so the column matters.
      if (item.Column == column && (item.Kind != TSummaryKind::Count || nullIgnore_)) return true;
    }
  }
  return false;
}

// One involved column in the range is enough for a full rebuild. With a sort on column 2, an edit
// across columns 1 to 3 rebuilds, while an edit in column 1 alone is passed on as
// SourceDataChanged.
void TGridDataController::SourceDataChangedAt(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                              const QList<int>& roles) {
  bool involved = false;
  for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
    if (Involves(column)) involved = true;
    // Needed for columns that are not involved too: a direct call of Summarize() can have left
    // their values in the cache.
    cache_.erase(column);
  }
  if (involved) {
    SourceChanged();
  } else {
    emit SourceDataChanged(topLeft, bottomRight, roles);
  }
}

// With an update open the setting takes effect at once, so the getters return it, but the records,
// groups and summaries stay as they were until EndUpdate().
void TGridDataController::Change(const std::function<void()>& apply) {
  if (updating_ > 0) {
    apply();
    pending_ = true;
    return;
  }
  Announce();
  apply();
  Finish();
}

// Calls must be paired with BeginUpdate() and may nest: after two begins, the first end lowers the
// count to 1 and returns, and the second rebuilds if a change is pending.
void TGridDataController::EndUpdate() {
  if (--updating_ > 0 || !pending_) return;
  pending_ = false;
  Announce();
  Finish();
}

void TGridDataController::SetSortKeys(const std::vector<TSortKey>& keys) {
  if (keys == sortKeys_) return;
  // The keys are stored before the provider is told, so SortKeys() already returns the new order
  // if the model resets during the call.
  if (gridMode_ && provider_) {
    sortKeys_ = keys;
    provider_->SortingChanged(keys);  // the model resets with the new order
    return;
  }
  Change([&] { sortKeys_ = keys; });
}

// Grid mode refuses a non-empty list. GroupColumns() can later be shorter than the list passed, as
// Rebuild() drops columns the model lacks.
void TGridDataController::SetGroupColumns(const std::vector<int>& columns) {
  if (columns == groupColumns_ || (gridMode_ && !columns.empty())) return;
  Change([&] { groupColumns_ = columns; });
}

void TGridDataController::SetFilter(const TGridFilter& filter) {
  if (filter == filter_) return;
  // Unlike a new sort order, a new filter can change the sums, so an empty Change() follows to
  // make Rebuild() ask the provider for the footer again.
  if (gridMode_ && provider_) {
    filter_ = filter;
    provider_->FilterChanged(filter);
    Change([] {});  // the footer follows
    return;
  }
  Change([&] { filter_ = filter; });
}

void TGridDataController::SetFooterSummaries(const std::vector<TSummaryDef>& items) {
  if (items == footerItems_) return;
  Change([&] { footerItems_ = items; });
}

void TGridDataController::SetGroupSummaries(const std::vector<TSummaryDef>& items) {
  if (items == groupItems_) return;
  Change([&] { groupItems_ = items; });
}

void TGridDataController::SetNullIgnore(bool ignore) {
  if (ignore == nullIgnore_) return;
  Change([&] { nullIgnore_ = ignore; });
}

// Only the grouping is dropped. The sort keys and the filter stay, and Rebuild() applies them once
// grid mode is left.
void TGridDataController::SetGridMode(bool on) {
  if (on == gridMode_ || (on && !provider_)) return;
  Change([&] {
    gridMode_ = on;
    if (on) groupColumns_.clear();
  });
}

int TGridDataController::PositionOf(int sourceRow) const {
  if (gridMode_) return sourceRow >= 0 && sourceRow < gridRows_ ? sourceRow : -1;
  // The reverse table is built on the first lookup after a rebuild, so rebuilds without lookups
  // don't pay for it. With 3 source rows and order_ {2, 0} it becomes {1, -1, 0}: row 1 is
  // filtered out.
  if (inverse_.empty() && !order_.empty()) {
    int rows = model_ ? model_->rowCount() : 0;
    inverse_.assign(static_cast<size_t>(rows), -1);
    for (size_t position = 0; position < order_.size(); ++position) inverse_[static_cast<size_t>(order_[position])] = static_cast<int>(position);
  }
  if (sourceRow < 0 || sourceRow >= static_cast<int>(inverse_.size())) return -1;
  return inverse_[static_cast<size_t>(sourceRow)];
}

// Needs a model and a valid column; callers check the column against the column count, which is 0
// without a model. The reference stays valid while other columns are added, since a std::map
// doesn't move its entries. Rebuild() and BuildGroups() rely on this.
const TColumnValues& TGridDataController::Values(int column) {
  auto found = cache_.find(column);
  if (found != cache_.end()) return found->second;
  return cache_.emplace(column, ReadColumn(*model_, column, cachedRows_)).first->second;
}

// The steps build on each other: the filter picks the rows, the sort brings equal group values
// together, the groups are runs in that order, and the summaries read the positions of the groups.
void TGridDataController::Rebuild() {
  order_.clear();
  inverse_.clear();
  groups_.clear();
  topGroups_.clear();
  footerValues_.clear();
  int rows = model_ ? model_->rowCount() : 0;
  if (rows != cachedRows_) cache_.clear();
  // Must be set before the first call of Values(), which reads this many rows.
  cachedRows_ = rows;
  int columns = model_ ? model_->columnCount() : 0;
  // Settings can name columns the current model lacks. Each column is tested before its values are
  // read.
  auto valid = [&](int column) { return column >= 0 && column < columns; };

  gridRows_ = rows;
  if (gridMode_) {
    // Nothing is kept per record: what normal mode held is given back.
    order_.shrink_to_fit();
    inverse_.shrink_to_fit();
    cache_.clear();
    if (provider_ && !footerItems_.empty()) footerValues_ = provider_->FooterValues(footerItems_);
    // Keeps one value per footer item whatever number the provider returned: missing ones become
    // empty, surplus ones are cut.
    footerValues_.resize(footerItems_.size());
    return;
  }

  // Filter: conditions of one column OR'ed (AND'ed for an all-of column),
  // columns AND'ed.
  std::vector<std::pair<std::vector<TCompiledCondition>, bool>> filters;  // conditions, all of them
  if (filter_.Filtering()) {
    for (int column : filter_.Columns()) {
      // The condition is passed over but stays in filter_, so it applies again once the model has
      // the column.
      if (!valid(column)) continue;
      const TColumnValues& values = Values(column);
      std::vector<TCompiledCondition> conditions;
      for (const auto& condition : filter_.ConditionsOf(column)) conditions.emplace_back(condition, values);
      filters.emplace_back(std::move(conditions), filter_.AllOf(column));
    }
  }
  // The builder's groups: conditions on columns the model lacks go.
  std::optional<TCompiledNode> tree;
  if (filter_.Filtering() && !filter_.Tree.IsEmpty()) {
    std::vector<int> columns;
    filter_.Tree.CollectColumns(columns);
    // Works on a copy, so filter_ keeps the full tree. If nothing is left after the missing
    // columns are cleared, no tree is compiled and it rejects no row.
    TFilterNode validTree = filter_.Tree;
    if (!std::all_of(columns.begin(), columns.end(), valid)) {
      TGridFilter kept;
      kept.Tree = filter_.Tree;
      for (int column : columns) {
        if (!valid(column)) kept.ClearColumn(column);
      }
      validTree = kept.Tree;
    }
    if (!validTree.IsEmpty()) tree.emplace(validTree, [this](int column) -> const TColumnValues& { return Values(column); });
  }
  order_.reserve(static_cast<size_t>(rows));
  for (int row = 0; row < rows; ++row) {
    auto accepts = [row](const TCompiledCondition& c) { return c.Accepts(row); };
    // Without column conditions the outer list is empty and all_of is true, so the row passes on
    // to the tree.
    bool accepted = std::all_of(filters.begin(), filters.end(), [&](const auto& column) {
      return column.second ? std::all_of(column.first.begin(), column.first.end(), accepts)
                           : std::any_of(column.first.begin(), column.first.end(), accepts);
    });
    if (accepted && tree) accepted = tree->Accepts(row);
    if (accepted) order_.push_back(row);
  }

  // Order: grouped columns first (in their sort direction, ascending when
  // not sorted), then the sort keys; ties keep the source order.
  std::vector<std::pair<const TColumnValues*, bool>> keys;  // values, descending
  std::vector<int> keyColumns;
  for (int column : groupColumns_) {
    if (!valid(column)) continue;
    bool descending = false;
    // A sort key on a grouped column only lends its direction here and is skipped in the loop
    // below. Grouping by 3 with sort keys 1 ascending, 3 descending compares by 3 descending, then
    // 1 ascending.
    for (const auto& key : sortKeys_) {
      if (key.Column == column) descending = key.Order == Qt::DescendingOrder;
    }
    keyColumns.push_back(column);
    keys.push_back({nullptr, descending});
  }
  for (const auto& key : sortKeys_) {
    if (!valid(key.Column) || std::find(keyColumns.begin(), keyColumns.end(), key.Column) != keyColumns.end()) continue;
    keyColumns.push_back(key.Column);
    keys.push_back({nullptr, key.Order == Qt::DescendingOrder});
  }
  for (size_t i = 0; i < keys.size(); ++i) keys[i].first = &Values(keyColumns[i]);
  if (!keys.empty()) {
    std::sort(order_.begin(), order_.end(), [&](int a, int b) {
      for (const auto& [values, descending] : keys) {
        int c = values->Compare(a, b);
        if (c != 0) return descending ? c > 0 : c < 0;
      }
      // std::sort isn't stable, so the source row decides ties. It stays ascending even under a
      // descending key.
      return a < b;
    });
  }

  std::vector<int> groupable;
  for (int column : groupColumns_) {
    if (valid(column)) groupable.push_back(column);
  }
  // BuildGroups() uses groupColumns_ by level without checking, so missing columns must go first.
  // The removal lasts: after a rebuild without a model the grouping is empty.
  if (groupable.size() != groupColumns_.size()) groupColumns_ = groupable;
  if (!groupColumns_.empty()) BuildGroups(-1, 0, 0, static_cast<int>(order_.size()));

  for (const auto& item : footerItems_) footerValues_.push_back(Summarize(item, 0, static_cast<int>(order_.size())));
  for (auto& group : groups_) {
    for (const auto& item : groupItems_) group.Summaries.push_back(Summarize(item, group.First, group.Count));
  }
  // Values of columns nothing depends on any more are given back.
  std::erase_if(cache_, [this](const auto& entry) { return !Involves(entry.first); });
}

// Requires order_ to be sorted by the group columns, since it only compares neighbours in a run.
// For values A, A, B at positions 0 to 2 it makes a group with First 0, Count 2 and one with First
// 2, Count 1, and recurses into each for the next level. A parent therefore comes before its
// sub-groups in groups_.
void TGridDataController::BuildGroups(int parent, int level, int first, int count) {
  int column = groupColumns_[static_cast<size_t>(level)];
  const TColumnValues& values = Values(column);
  int end = first + count;
  for (int start = first; start < end;) {
    int stop = start + 1;
    while (stop < end && values.Compare(order_[static_cast<size_t>(start)], order_[static_cast<size_t>(stop)]) == 0) ++stop;
    TGroup group;
    group.Parent = parent;
    group.Level = level;
    group.Column = column;
    group.First = start;
    group.Count = stop - start;
    QModelIndex cell = model_->index(order_[static_cast<size_t>(start)], column);
    group.Value = CellValue(cell);
    group.DisplayText = model_->data(cell, Qt::DisplayRole).toString();
    // Groups refer to each other by index, as push_back, here or in the recursion, can move the
    // elements and break a reference.
    int index = static_cast<int>(groups_.size());
    groups_.push_back(std::move(group));
    if (parent < 0) {
      topGroups_.push_back(index);
    } else {
      groups_[static_cast<size_t>(parent)].Children.push_back(index);
    }
    if (level + 1 < static_cast<int>(groupColumns_.size())) BuildGroups(index, level + 1, start, stop - start);
    start = stop;
  }
}

QVariant TGridDataController::Summarize(const TSummaryDef& item, int first, int count) {
  if (item.Kind == TSummaryKind::None) return {};
  // Answered before the column is checked, so a plain Count works without a valid column and reads
  // no values.
  if (item.Kind == TSummaryKind::Count && !nullIgnore_) return count;
  int columns = model_ ? model_->columnCount() : 0;
  if (item.Column < 0 || item.Column >= columns) return {};
  const TColumnValues& values = Values(item.Column);
  int nonBlank = 0, best = -1;
  double sum = 0;
  for (int position = first; position < first + count; ++position) {
    int row = SourceRow(position);
    // Blanks are skipped whatever nullIgnore_ says. For 4, blank, 8 the Sum is 12 and the Average
    // 6, as it divides by 2.
    if (values.Blank[row]) continue;
    ++nonBlank;
    if (values.Numeric) sum += values.Numbers[row];
    // The first non-blank row starts as best, and only a strictly smaller or larger value replaces
    // it, so among equals the earliest position wins.
    if (best < 0 || (item.Kind == TSummaryKind::Min && values.Compare(row, best) < 0) ||
        (item.Kind == TSummaryKind::Max && values.Compare(row, best) > 0))
      best = row;
  }
  switch (item.Kind) {
    case TSummaryKind::Count:
      return nonBlank;
    case TSummaryKind::Sum:
      // A numeric column with only blanks sums to 0, while its Average is empty, which avoids
      // dividing by zero.
      return values.Numeric ? QVariant(sum) : QVariant();
    case TSummaryKind::Average:
      return values.Numeric && nonBlank > 0 ? QVariant(sum / nonBlank) : QVariant();
    case TSummaryKind::Min:
    case TSummaryKind::Max:
      return best < 0 ? QVariant() : CellValue(model_->index(best, item.Column));
    default:
      return {};
  }
}

// The position `from` is tested first, so a search for the next match starts one further on. It
// must not be negative; past the end it wraps: with 5 records, 7 starts at position 2.
int TGridDataController::FindPrefix(int column, const QString& text, int from) {
  int count = RecordCount();
  if (!model_ || column < 0 || column >= model_->columnCount() || count == 0 || text.isEmpty()) return -1;
  QString prefix = FoldKey(text);
  bool cached = cache_.count(column) > 0;
  for (int step = 0; step < count; ++step) {
    int position = (from + step) % count;
    int row = SourceRow(position);
    QString key;
    // Kept keys save asking the model. Numeric columns are matched by their display text instead,
    // and a column not in the cache is read row by row only up to the match.
    if (cached && !cache_[column].Numeric) {
      key = cache_[column].Keys[static_cast<size_t>(row)];
    } else {
      key = FoldKey(model_->data(model_->index(row, column), Qt::DisplayRole).toString());
    }
    if (key.startsWith(prefix)) return position;
  }
  return -1;
}

std::vector<std::pair<QVariant, QString>> TGridDataController::FilterValues(int column) {
  return FilterValueList(column)->All();
}

// Never returns null: without a model the list is empty. In normal mode it is built from the model
// rather than from order_, so the current filter doesn't narrow it.
std::unique_ptr<TFilterValueList> TGridDataController::FilterValueList(int column, bool read) {
  if (gridMode_ && provider_) return std::make_unique<TFilterValueList>(provider_->FilterValues(column));
  if (!model_) return std::make_unique<TFilterValueList>(std::vector<TFilterValueList::TValue>{});
  auto list = std::make_unique<TFilterValueList>(*model_, column);
  if (read) list->ReadAll();
  return list;
}

// Can also be true for a column that a direct Summarize() call has read since the last rebuild.
bool TGridDataController::HoldsValues(int column) const { return cache_.count(column) > 0; }

}  // namespace platform::ui::grid
