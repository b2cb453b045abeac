// TGridDataController: the grid's data work over a source model, without
// widgets. It keeps the sort keys, the filter, the grouping and the
// summaries, and from them the order of the records shown, the group tree
// and the summary values. Columns are columns of the source model.
//
// Work is done once per change: a column's values are read only when a sort,
// filter, group or summary needs them, and then kept until the source
// changes or nothing needs them any more. With nothing of that set, no value is read at all, so only the
// rows the views paint are ever read.
//
// In grid mode the owner's IGridModeProvider does the sorting, filtering and
// summing on its own data; the controller shows the source rows in their
// order, forwards the changes and never groups.
//
// Every rebuild is announced by AboutToChange and Changed. Most rebuilds
// keep the proxies' rows identifiable (a record by its source cell, a group
// by the values of its path), so the proxies report them as layout changes
// and the views keep their selection, focus, expanded groups and scroll
// position; a reset of the source, a change of its columns or another source
// model make the change a reset (ChangeIsReset()). Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QAbstractItemModel>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/grid/grid_filter.h"
#include "platform/ui/grid/grid_filter_values.h"
#include "platform/ui/grid/grid_types.h"
#include "platform/ui/grid/grid_values.h"

namespace platform::ui::grid {

class TGridDataController : public QObject {
  Q_OBJECT

 public:
  struct TGroup {
    int Parent = -1;        // index in Groups(), -1 for a top group
    int Level = 0;
    int Column = -1;        // the grouped source column
    int First = 0;          // first position of its records
    int Count = 0;
    QVariant Value;         // raw value of its first record
    QString DisplayText;    // display text of that value
    std::vector<int> Children;  // sub-groups (empty on the last level)
    std::vector<QVariant> Summaries;  // one per group summary item
  };

  explicit TGridDataController(QObject* parent = nullptr);

  void SetModel(QAbstractItemModel* model);
  QAbstractItemModel* Model() const { return model_; }

  void SetSortKeys(const std::vector<TSortKey>& keys);
  const std::vector<TSortKey>& SortKeys() const { return sortKeys_; }
  void SetGroupColumns(const std::vector<int>& columns);
  const std::vector<int>& GroupColumns() const { return groupColumns_; }
  void SetFilter(const TGridFilter& filter);
  const TGridFilter& Filter() const { return filter_; }
  void SetFooterSummaries(const std::vector<TSummaryDef>& items);
  const std::vector<TSummaryDef>& FooterSummaries() const { return footerItems_; }
  void SetGroupSummaries(const std::vector<TSummaryDef>& items);
  const std::vector<TSummaryDef>& GroupSummaries() const { return groupItems_; }
  // Summaries ignore empty values (Count counts only non-empty ones).
  void SetNullIgnore(bool ignore);
  bool NullIgnore() const { return nullIgnore_; }

  // Grid mode needs a provider; entering it drops the grouping.
  void SetGridModeProvider(IGridModeProvider* provider) { provider_ = provider; }
  IGridModeProvider* GridModeProvider() const { return provider_; }
  void SetGridMode(bool on);
  bool GridMode() const { return gridMode_; }

  // Several changes, one rebuild.
  void BeginUpdate() { ++updating_; }
  void EndUpdate();
  // Between AboutToChange and Changed (and in handlers of Changed): whether
  // the rows of the change can no longer be matched to the earlier ones.
  bool ChangeIsReset() const { return reset_; }

  // ---- Results
  // Records shown (after the filter).
  // In grid mode the records are the source rows in their order, kept
  // as a count only (nothing per record).
  int RecordCount() const { return gridMode_ ? gridRows_ : static_cast<int>(order_.size()); }
  int SourceRow(int position) const { return gridMode_ ? position : order_[static_cast<size_t>(position)]; }
  // Position of a source row, -1 when filtered out.
  int PositionOf(int sourceRow) const;
  const std::vector<TGroup>& Groups() const { return groups_; }
  const std::vector<int>& TopGroups() const { return topGroups_; }
  const std::vector<QVariant>& FooterValues() const { return footerValues_; }
  // Distinct non-empty values of a column as (value, display text), in order.
  std::vector<std::pair<QVariant, QString>> FilterValues(int column);
  // The same as a list read on demand (read: at once, whole); in grid mode
  // the owner's list. It keeps nothing in the controller.
  std::unique_ptr<TFilterValueList> FilterValueList(int column, bool read = true);
  // Whether the controller keeps the column's values (a sort, filter, group
  // or summary needs them).
  bool HoldsValues(int column) const;
  // The first position from `from` on (wrapping round) whose value in the
  // column begins with the text, case and accents ignored; -1 when none.
  int FindPrefix(int column, const QString& text, int from);
  // A summary over the records at positions first .. first+count-1.
  QVariant Summarize(const TSummaryDef& item, int first, int count);

 signals:
  void AboutToChange();
  void Changed();
  // Source cells changed that no sort, filter, group or summary depends on.
  void SourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
  void SourceHeaderChanged(Qt::Orientation orientation, int first, int last);

 private:
  void Connect();
  void SourceAboutToChange(bool reset = false);
  void SourceChanged();
  void Announce();
  void Finish();
  void SourceDataChangedAt(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
  bool Involves(int column) const;
  void Change(const std::function<void()>& apply);
  void Rebuild();
  const TColumnValues& Values(int column);
  void BuildGroups(int parent, int level, int first, int count);

  QPointer<QAbstractItemModel> model_;
  std::vector<QMetaObject::Connection> connections_;
  std::vector<TSortKey> sortKeys_;
  std::vector<int> groupColumns_;
  TGridFilter filter_;
  std::vector<TSummaryDef> footerItems_, groupItems_;
  bool nullIgnore_ = false;
  bool gridMode_ = false;
  IGridModeProvider* provider_ = nullptr;
  int updating_ = 0;
  bool pending_ = false;   // a change waits for EndUpdate
  bool announced_ = false; // AboutToChange sent, Changed not yet
  bool reset_ = false;     // the change announced is a reset

  std::map<int, TColumnValues> cache_;
  int cachedRows_ = -1;
  std::vector<int> order_;
  int gridRows_ = 0;       // grid mode: the source's rows
  mutable std::vector<int> inverse_;
  std::vector<TGroup> groups_;
  std::vector<int> topGroups_;
  std::vector<QVariant> footerValues_;
};

}  // namespace platform::ui::grid
