// The plan sections of a SELECT's result set and of its scan expression.
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"

namespace korvex {

void TDataQuery::WriteIndexOrderLine(uint8_t slot) {
  TSourceTable* driver = FirstSourceTable();
  const std::string table = driver ? driver->TableName : std::string();
  if (slot == 255)
    WritePlanLine("Result set will be in physical record order for the table " + table);
  else if (slot == 0)
    WritePlanLine("Result set will be ordered by the primary index for the table " + table);
  else
    WritePlanLine("Result set will be ordered by the secondary index " + driver->Cursor->GetIndexDef(slot).Name +
                  " for the table " + table);
  WritePlanLine("");
}

void TDataQuery::WriteResultSetGeneration() {
  if (!PlanWanted()) return;
  WritePlanSection("Result Set Generation");
  if (LiveResult) {
    WritePlanLine("Result set will be live");
    WritePlanLine("");
    WritePlanLine("Result set will consist of one or more rows");
    WritePlanLine("");
    WriteIndexOrderLine(FirstSourceTable()->Cursor->ActiveIndex());
    return;
  }
  WritePlanLine("Result set will be canned");
  WritePlanLine("");
  const auto columnName = [this](int32_t number) {
    return number >= 1 && number <= static_cast<int32_t>(ResultFields.size())
               ? ResultFields[static_cast<size_t>(number - 1)]->ColumnName
               : std::string();
  };
  if (SingleGroupedRow) {
    WritePlanLine("Result set will consist of one grouped row");
    WritePlanLine("");
  } else if (HasGroupBy) {
    WritePlanLine("Result set will consist of one or more grouped rows");
    WritePlanLine("");
    WritePlanLine("Result set will be grouped by the following column(s) using a temporary index:");
    WritePlanLine("");
    for (const auto& item : GroupByFields) WritePlanLine(columnName(item->ColumnNumber));
    WritePlanLine("");
    if (HasHaving && HavingCondition) {
      WritePlanLine("The expression:");
      WritePlanLine("");
      WritePlanLine(HavingText.empty() ? ExpressionToSql(HavingCondition.get()) : HavingText);
      WritePlanLine("");
      WritePlanLine("will be applied to each grouped row in the result set after the result set is generated");
      WritePlanLine("");
    }
  } else if (Distinct) {
    WritePlanLine("Result set will consist of one or more distinct rows");
    WritePlanLine("");
    WritePlanLine("Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    WritePlanLine("");
  } else {
    WritePlanLine("Result set will consist of one or more rows");
    WritePlanLine("");
  }
  if (HasOrderBy && OrderByIndexMatched) {
    WriteIndexOrderLine(OrderByIndexNumber);
  } else if (HasOrderBy) {
    WritePlanLine(OrderByNoCase
                      ? "Result set will be ordered by the following column(s) using a case-insensitive temporary index:"
                      : "Result set will be ordered by the following column(s) using a case-sensitive temporary index:");
    WritePlanLine("");
    const TIndexDefinition& primary = ResultCursor->GetIndexDef(0);
    for (int i = 0; i < primary.KeyFieldCount; ++i) {
      const int16_t number = primary.FieldNumbers[i];
      if (number < 1) continue;
      WritePlanLine(columnName(number) + " " + (primary.FieldDescending[i] ? "DESC" : "ASC"));
    }
    WritePlanLine("");
  } else if (HasGroupBy && !SingleGroupedRow) {
    WritePlanLine("Result set will be ordered by the temporary index created for the grouping");
    WritePlanLine("");
  }
  if (!SetQueries.empty()) {
    WritePlanLine("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, "
                  "and any distinct merging will use a temporary index");
    WritePlanLine("");
  }
}

void TDataQuery::WriteScanExpression() {
  if (!HasScanExpression || !ScanExpression) return;
  if (StatementKind == skSelect && !PlanWanted()) return;
  WritePlanSection("Scan Expression Execution");
  WritePlanLine("The expression:");
  WritePlanLine("");
  WritePlanLine(ExpressionToSql(ScanExpression.get()));
  WritePlanLine("");
  WritePlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
                "generated");
  WritePlanLine("");
}

}  // namespace korvex
