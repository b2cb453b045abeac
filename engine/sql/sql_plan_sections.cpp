// The plan items of a SELECT's result set and of its scan expression.
#include <string>

#include "engine/cursor/cursor_parts.h"
#include "engine/cursor/cursor_position_front.h"
#include "engine/cursor/cursor_table_files.h"
#include "engine/sql/data_query.h"

namespace korvex {

// Turns the query's already settled state into plan items, one for the result set and one for the
// scan expression, and hands them to AddPlan when PlanWanted() allows. It decides nothing about
// execution, so flags such as OrderByIndexMatched must be final before these methods run. Index
// orders are described against the first source table, and slots 0 and 255 leave the index name
// empty.
TPlanIndexOrder TDataQuery::IndexOrderOf(uint8_t slot) const {
  TSourceTable* driver = FirstSourceTable();
  TPlanIndexOrder order;
  order.Slot = slot;
  order.Table = driver ? driver->TableName : std::string();
  if (slot != 255 && slot != 0) order.IndexName = TableFilesOf(*driver->Cursor).GetIndexDef(slot).Name;
  return order;
}

void TDataQuery::PlanResultSet() {
  if (!PlanWanted()) return;
  TPlanResultSet item;
  // A live result reports the cursor's current index and direction, then returns before any
  // grouping, ordering or merge details.
  if (LiveResult) {
    item.Live = true;
    item.IndexOrder = IndexOrderOf(PositionFrontOf(*FirstSourceTable()->Cursor).ActiveIndex());
    item.IndexOrder.Reversed = PositionFrontOf(*FirstSourceTable()->Cursor).Reversed();
    AddPlan(std::move(item));
    return;
  }
  // Column numbers are 1-based: 1 reads ResultFields[0], while 0 or a number past the end yields
  // an empty name.
  const auto columnName = [this](int32_t number) {
    return number >= 1 && number <= static_cast<int32_t>(ResultFields.size())
               ? ResultFields[static_cast<size_t>(number - 1)]->ColumnName
               : std::string();
  };
  if (SingleGroupedRow) {
    item.Rows = TPlanResultSet::TRows::OneGroupedRow;
  } else if (HasGroupBy) {
    item.Rows = TPlanResultSet::TRows::GroupedRows;
    for (const auto& group : GroupByFields) item.GroupColumns.push_back(columnName(group->ColumnNumber));
    if (HasHaving && HavingCondition)
      item.Having = HavingText.empty() ? ExpressionToSql(HavingCondition.get()) : HavingText;
  } else if (Distinct) {
    item.Rows = TPlanResultSet::TRows::DistinctRows;
  }
  if (HasOrderBy && OrderByIndexMatched) {
    item.OrderedByIndex = true;
    item.IndexOrder = IndexOrderOf(OrderByIndexNumber);
  } else if (HasOrderBy) {
    item.OrderedByColumns = true;
    item.OrderNoCase = OrderByNoCase;
    // The sort columns come from the key of index 0 on the result cursor, each with its own
    // direction.
    const TIndexDefinition& primary = TableFilesOf(*ResultCursor).GetIndexDef(0);
    for (int i = 0; i < primary.KeyFieldCount; ++i) {
      const int16_t number = primary.FieldNumbers[i];
      // Key parts numbered below 1 name no result column, so they are left out.
      if (number < 1) continue;
      item.OrderColumns.push_back(columnName(number) + " " + (primary.FieldDescending[i] ? "DESC" : "ASC"));
    }
  } else if (HasGroupBy && !SingleGroupedRow) {
    item.OrderedByGrouping = true;
  }
  item.Merged = !SetQueries.empty();
  AddPlan(std::move(item));
}

void TDataQuery::PlanScanExpression() {
  // Checked first so that ExpressionToSql always gets an existing expression.
  if (!HasScanExpression || !ScanExpression) return;
  if (!PlanWanted()) return;
  AddPlan(TPlanScanExpression{ExpressionToSql(ScanExpression.get())});
}

}  // namespace korvex
