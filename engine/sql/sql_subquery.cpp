// IN and NOT IN sub-queries: the sub-query runs once before its statement
// (its answer table, or its live cursor, holds its rows); the first outer
// row that tests it reads the values of its column once, and every outer
// row then looks its own value up among them. NULL equals NULL and an
// empty text is NULL, as in every comparison of the dialect.
#include <cmath>
#include <cstring>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_join_lookup.h"
#include "engine/sql/sql_select_exec.h"
#include "engine/sql/sql_value_keys.h"

namespace korvex {

struct TSubQueryLookup {
  TFieldDefinition Field;
  bool HasNull = false;
  TValueGroups Values;
};


bool TDataQuery::ExecuteSubQuery(TExpToken* inNode) {
  TDataCursor* cursor = AnswerCursor();
  if (!cursor || !cursor->IsOpen() || ResultFields.empty())
    RaiseExecutionError("Internal error: the sub-query has no result set");
  const TResultField& column = *ResultFields[0];
  if (!SubQueryLookup) {
    auto lookup = std::make_shared<TSubQueryLookup>();
    const int number = LiveResult ? column.SourceFieldNumber : column.ResultFieldNumber;
    lookup->Field = cursor->GetPhysicalFieldDef(number);
    const TFieldDefinition& field = lookup->Field;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()), 0);
    std::string key;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      if (TDataCursor::GetRecordStatus(record.data()) != 0) continue;
      const uint8_t* stored = record.data() + field.Offset;
      if (stored[0] == 0 || !StoredValueKey(field, stored + 1, key)) {
        lookup->HasNull = true;
        continue;
      }
      lookup->Values.Add(key);
    }
    lookup->Values.Finish(false);
    SubQueryLookup = lookup;
    if (PlanWanted()) {
      TDataQuery& outer = ParentQuery ? *ParentQuery : *this;
      outer.WritePlanSection("Sub-Query Execution");
      outer.WritePlanLine("The expression:");
      outer.WritePlanLine("");
      outer.WritePlanLine(ExpressionToSql(inNode));
      outer.WritePlanLine("");
      outer.WritePlanLine("is " + OptimizationLevelText(2) + " and is estimated to cost 0 bytes per candidate row");
      outer.WritePlanLine("");
    }
  }
  const TSubQueryLookup& lookup = *SubQueryLookup;
  const TExpToken* tested = inNode->GetArgument(0);
  if (!tested || tested->IsNull) return lookup.HasNull;
  // The outer value in the column's type; one the type cannot hold exactly
  // equals none of its values.
  std::string key;
  const int found = EvaluatedValueKey(lookup.Field, *tested, key);
  if (found <= 0) return found == 0 && lookup.HasNull;
  return lookup.Values.Find(key).Count > 0;
}

}  // namespace korvex
