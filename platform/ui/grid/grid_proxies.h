// The two models the grid's views show, both over one TGridDataController:
//  - TGridRowsProxy: the records in the controller's order, flat (card views);
//  - TGridGroupProxy: a tree of group rows, records and group footers
//    (table and banded views); flat when nothing is grouped. With detail
//    rows on, every record has one child row that holds its detail views.
// A rebuild of the controller reaches them as a layout change: every
// persistent index (the views' selection, focus and expanded groups) moves
// to the same record, group or group footer, or becomes invalid when that
// row is gone; only the controller's resets reset them. Changes of cells
// that no sort, filter, group or summary depends on are forwarded as they
// come.
#pragma once

#include <QAbstractItemModel>
#include <functional>

#include "platform/ui/grid/grid_data_controller.h"

namespace platform::ui::grid {

class TGridRowsProxy : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit TGridRowsProxy(TGridDataController& controller, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override { return !parent.isValid() && rowCount() > 0; }
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QModelIndex MapToSource(const QModelIndex& proxyIndex) const;
  QModelIndex MapFromSource(const QModelIndex& sourceIndex) const;

 private:
  void AboutToChange();
  void Changed();

  TGridDataController& controller_;
  bool resetting_ = false;
  QModelIndexList kept_;                      // persistent indexes before the change
  std::vector<QPersistentModelIndex> cells_;  // and the source cell of each
};

// Where group footers go: none, as the last child of an expanded group, or
// after the group row whether it is expanded or not.
enum class TGroupFooterMode { Never = 0, WhenExpanded = 1, Always = 2 };

class TGridGroupProxy : public QAbstractItemModel {
  Q_OBJECT

 public:
  using TGroup = TGridDataController::TGroup;
  explicit TGridGroupProxy(TGridDataController& controller, QObject* parent = nullptr);

  void SetFooterMode(TGroupFooterMode mode);
  TGroupFooterMode FooterMode() const { return footerMode_; }
  // Records get a detail row each (the view's level has visible sub-levels).
  void SetDetailRows(bool on);
  bool DetailRows() const { return detailRows_; }
  // Text of a group row (column 0); by default the value and the count.
  std::function<QString(const TGroup& group)> GroupText;
  // Text of a group footer's cell; by default the formatted group summaries
  // shown at group footers on that column.
  std::function<QString(const TGroup& group, int column)> FooterText;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // What a row is: a record or a record's detail row (the record's position
  // in the controller's order), a group or a group footer (the group's index
  // in Groups()).
  struct TEntry {
    TRowKind Kind = TRowKind::Record;
    int Ref = -1;
  };
  TEntry EntryOf(const QModelIndex& index) const;
  // The source cell of a record's index; invalid for other rows.
  QModelIndex MapToSource(const QModelIndex& index) const;
  // The index of a source cell's record, invalid when filtered out.
  QModelIndex MapFromSource(const QModelIndex& sourceIndex) const;
  QModelIndex GroupIndex(int group, int column = 0) const;
  // The footer row of a group; invalid when the footer mode shows none for it.
  QModelIndex FooterIndex(int group, int column = 0) const;
  // The detail row of the record at a position; invalid without detail rows.
  QModelIndex DetailIndex(int position, int column = 0) const;

 private:
  // What a persistent index stood for before a change.
  struct TKept {
    TRowKind Kind = TRowKind::Record;
    QPersistentModelIndex Cell;  // a record's source cell
    QStringList Path;            // a group's values, outermost first (folded)
    int Column = 0;
  };
  void AboutToChange();
  void Changed();
  QStringList PathOf(int group) const;
  void Rebuild();
  TEntry EntryAt(int parentGroup, int row) const;
  int RowOfGroup(int group) const;
  int ChildCount(int parentGroup) const;
  QModelIndex RecordIndex(int position, int column) const;

  // Internal id of a detail row: this bit and the record's position.
  static constexpr quintptr kDetailFlag = quintptr(1) << (sizeof(quintptr) * 8 - 1);

  TGridDataController& controller_;
  TGroupFooterMode footerMode_ = TGroupFooterMode::Never;
  bool detailRows_ = false;
  // Rows of the explicit lists: the root's when grouped and every non-leaf
  // group's; a leaf group's records are implicit.
  std::vector<TEntry> rootEntries_;
  std::vector<std::vector<TEntry>> groupEntries_;
  std::vector<int> groupRow_;  // row of each group in its parent
  bool resetting_ = false;
  QModelIndexList keptIndexes_;
  std::vector<TKept> kept_;
};

}  // namespace platform::ui::grid
