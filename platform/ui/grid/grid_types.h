// Shared vocabulary of the grid toolkit: roles the grid's models answer,
// sort keys, summary definitions and the grid-mode hook through which the
// owner of a large data set sorts, filters and sums instead of the grid.
#pragma once

#include <QString>
#include <QVariant>
#include <Qt>
#include <vector>

#include "platform/ui/model_roles.h"

namespace platform::ui::grid {

class TGridFilter;

// Roles of the grid's proxy models (besides Qt's own).
enum TGridRole {
  // Header role of the source model: the field name of a column (falls
  // back to Qt::DisplayRole when the model gives none).
  FieldNameRole = kFieldNameRole,
  // A source cell's typed value (falls back to Qt::EditRole).
  ValueRole = kValueRole,
  RowKindRole = Qt::UserRole + 100,  // TRowKind of a proxy row
  GroupLevelRole,                    // depth of a group row or group footer (0 = outermost)
  SourceRowRole,                     // source row of a record row, -1 otherwise
  GroupCountRole,                    // records in a group
  GroupValueRole,                    // the grouped value of a group row
};

// Detail: the row under an expanded master record that holds its detail views.
enum class TRowKind { Record = 0, Group = 1, GroupFooter = 2, Detail = 3 };

// A sort key on a source-model column.
struct TSortKey {
  int Column = -1;
  Qt::SortOrder Order = Qt::AscendingOrder;
  bool operator==(const TSortKey&) const = default;
};

// Kinds keep the numbers of the summaries' stored kind: 1 sum, 2 min, 3 max,
// 4 count, 5 average.
enum class TSummaryKind { None = 0, Sum = 1, Min = 2, Max = 3, Count = 4, Average = 5 };

// Where a group summary is shown.
enum class TSummaryPosition { Footer = 0, GroupRow = 1, GroupFooter = 2 };

// A summary over a source-model column (footer items ignore Position). Format is a display format: a
// number pattern of "#", "0", "," and "." with any literal text around it
// ("Total: ,0.00"), or empty for the plain value.
struct TSummaryDef {
  TSummaryDef() = default;
  TSummaryDef(int column, TSummaryKind kind, QString format = {}, TSummaryPosition position = TSummaryPosition::Footer)
      : Column(column), Kind(kind), Format(std::move(format)), Position(position) {}
  int Column = -1;
  TSummaryKind Kind = TSummaryKind::None;
  QString Format;
  TSummaryPosition Position = TSummaryPosition::Footer;
  bool operator==(const TSummaryDef&) const = default;
};

// What the owner of a large data set does for the grid in grid mode: the
// grid then shows the model's rows as they come and asks here for sorted
// and filtered data, value lists and totals, never reading all rows itself.
class IGridModeProvider {
 public:
  virtual ~IGridModeProvider() = default;
  // The sorting changed: the owner re-sorts its data set (the model resets).
  virtual void SortingChanged(const std::vector<TSortKey>& keys) = 0;
  // The filter changed: the owner re-filters its data set.
  virtual void FilterChanged(const TGridFilter& filter) = 0;
  // Distinct values of a column for its filter drop-down, in display order:
  // pairs of stored value and display text.
  virtual std::vector<std::pair<QVariant, QString>> FilterValues(int column) = 0;
  // Values of the footer summaries, one per item, in order.
  virtual std::vector<QVariant> FooterValues(const std::vector<TSummaryDef>& items) = 0;
  // Number of records the data set selects.
  virtual int RecordCount() = 0;
};

}  // namespace platform::ui::grid
