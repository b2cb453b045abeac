/*
 * Gathers the distinct non-blank values of a model column in slices and answers searches on them.
 * ReadMore() walks the rows, telling values apart by number until the first one without a number
 * and by folded text from then on, and ends in Finish(), which sorts and indexes the entries.
 * Find() and Lookup() match folded texts and fetch the real values through ValueOf(). byKey_ holds
 * positions in entries_, so whatever reorders or drops entries must rebuild it.
 */
#include "platform/ui/grid/grid_filter_values.h"

#include <QAbstractItemModel>
#include <algorithm>

#include "platform/ui/grid/grid_format.h"
#include "platform/ui/grid/grid_values.h"

namespace platform::ui::grid {
namespace {

QString DisplayOf(const QModelIndex& cell) {
  const QVariant shown = cell.data(Qt::DisplayRole);
  return shown.typeId() == QMetaType::QString ? shown.toString() : FormatValue(shown, {});
}

}  // namespace

TFilterValueList::TFilterValueList(QAbstractItemModel& model, int column)
    : model_(&model), column_(column), rows_(std::max(0, model.rowCount())) {
  // A column outside the model gives an empty list that is complete at once.
  if (column < 0 || column >= model.columnCount()) rows_ = 0;
  if (rows_ == 0) Finish();
}

TFilterValueList::TFilterValueList(std::vector<TValue> values) : given_(std::move(values)) {
  for (size_t i = 0; i < given_.size(); ++i) {
    TEntry entry;
    entry.Row = static_cast<int>(i);
    entry.Key = FoldKey(given_[i].second);
    if (!sample_.isValid()) sample_ = given_[i].first;
    // Equal texts all stay in the list, but Lookup() finds the first of them.
    if (!byKey_.contains(entry.Key)) byKey_.insert(entry.Key, static_cast<int>(entries_.size()));
    entries_.push_back(std::move(entry));
  }
  rows_ = next_ = static_cast<int>(given_.size());
  complete_ = true;  // in the owner's order
}

bool TFilterValueList::ReadMore(int rows) {
  if (complete_) return true;
  if (!model_ || model_->rowCount() < rows_) {
    // The rows went away under the list: what was read stands.
    rows_ = next_;
    Finish();
    return true;
  }
  // At least one row is read per call, so a loop on ReadMore() moves on even when asked for zero
  // rows.
  const int end = std::min(rows_, next_ + std::max(rows, 1));
  for (; next_ < end; ++next_) {
    const QModelIndex cell = model_->index(next_, column_);
    const QVariant value = CellValue(cell);
    if (IsBlank(value)) continue;
    if (!sample_.isValid()) sample_ = value;
    double number = 0;
    if (numeric_ && NumberOf(value, number)) {
      if (byNumber_.contains(number)) continue;
      byNumber_.insert(number, static_cast<int>(entries_.size()));
      entries_.push_back({next_, number, FoldKey(DisplayOf(cell))});
      // Different numbers may show the same text; both stay as entries, and the index points to
      // the one inserted last.
      byKey_.insert(entries_.back().Key, static_cast<int>(entries_.size()) - 1);
      continue;
    }
    if (numeric_) {
      // Text after all: the values read so far are told apart by their texts.
      numeric_ = false;
      byNumber_ = {};
      byKey_.clear();
      std::vector<TEntry> kept;
      // Entries with equal texts now merge into the first one met, and the index is rebuilt
      // because the positions shift.
      for (auto& entry : entries_) {
        if (byKey_.contains(entry.Key)) continue;
        byKey_.insert(entry.Key, static_cast<int>(kept.size()));
        kept.push_back(std::move(entry));
      }
      entries_ = std::move(kept);
    }
    QString key = FoldKey(DisplayOf(cell));
    if (byKey_.contains(key)) continue;
    byKey_.insert(key, static_cast<int>(entries_.size()));
    entries_.push_back({next_, 0, std::move(key)});
  }
  if (next_ >= rows_) Finish();
  return complete_;
}

void TFilterValueList::Finish() {
  complete_ = true;
  byNumber_ = {};
  if (numeric_) {
    std::sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) { return a.Number < b.Number; });
  } else {
    std::sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) { return a.Key < b.Key; });
  }
  byKey_.clear();
  byKey_.reserve(static_cast<qsizetype>(entries_.size()));
  for (size_t i = 0; i < entries_.size(); ++i) byKey_.insert(entries_[i].Key, static_cast<int>(i));
}

// An entry whose row or model is gone gives an invalid value, which Lookup() reports as not found.
TFilterValueList::TValue TFilterValueList::ValueOf(size_t entry) const {
  const int row = entries_[entry].Row;
  if (!given_.empty()) return given_[static_cast<size_t>(row)];
  if (!model_ || row >= model_->rowCount()) return {};
  const QModelIndex cell = model_->index(row, column_);
  return {CellValue(cell), DisplayOf(cell)};
}

std::vector<TFilterValueList::TValue> TFilterValueList::Find(const QString& search, int limit, int* total) const {
  std::vector<TValue> found;
  const QString key = FoldKey(search.trimmed());
  int matches = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!key.isEmpty() && !entries_[i].Key.contains(key)) continue;
    ++matches;
    // At most `limit` values are fetched from the model; the loop runs on past that just to count
    // matches for `total`.
    if (static_cast<int>(found.size()) < limit) found.push_back(ValueOf(i));
    else if (!total) break;
  }
  if (total) *total = matches;
  return found;
}

bool TFilterValueList::Lookup(const QString& text, QVariant& value, QString& display) const {
  const auto found = byKey_.constFind(FoldKey(text));
  if (found == byKey_.cend()) return false;
  std::tie(value, display) = ValueOf(static_cast<size_t>(found.value()));
  return value.isValid();
}

}  // namespace platform::ui::grid
