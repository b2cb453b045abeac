// IN and NOT IN sub-queries: the sub-query runs once before its statement
// (its answer table, or its live cursor, holds its rows); the first outer
// row that tests it reads the values of its column once, and every outer
// row then looks its own value up among them. Without a plan, a sub-query
// whose rows are only looked up hands each row's value straight to the
// lookup and leaves its answer table empty. NULL equals NULL and an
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


namespace {

// "column = outer value" as a filter of the sub-query's answer: the
// column's field and the outer value of the current outer row in its type.
ExpressionPtr ColumnEqualsValue(TDataCursor& cursor, const TFieldDefinition& field, const TExpToken* tested,
                                TDataQuery& query) {
  ExpressionPtr column = NewExpressionNode();
  column->Kind = kindColumn;
  column->Name = field.Name;
  column->Text = field.Name;
  column->FieldNumber = static_cast<int16_t>(field.FieldNumber);
  column->DataType = field.DataType;
  column->SubType = field.SubType;
  column->SetDataSize(field.DataType == dtString ? field.Size + 1 : field.PhysicalSize);
  column->Scale = field.Scale;
  column->Source = &cursor;
  ExpressionPtr value = NewExpressionNode();
  value->Kind = kindConstant;
  if (tested) value->AssignValue(*tested);
  if (!tested) value->IsNull = 1;
  ExpressionPtr constant = EvaluateToConstant(column.get(), value.get(), nullptr, &query, query.LocaleId, nullptr);
  return EqualityCompare(std::move(column), std::move(constant));
}

// The plan's lines for the sub-query: its values are looked up in memory,
// but the estimate given is the one of the filter "column = outer value"
// on its answer, made for the first outer row, read and dropped.
void WriteSubQueryPlan(TDataQuery& query, TDataCursor& cursor, int fieldNumber, TExpToken* inNode) {
  TFilterOptions options;
  options.Tree = ColumnEqualsValue(cursor, cursor.GetPhysicalFieldDef(fieldNumber), inNode->GetArgument(0), query)
                     .release();
  options.OwnsExpression = true;
  options.Chained = true;
  options.Optimize = true;
  TFilter* filter = cursor.AddFilter(options);
  const bool reordered = filter->Reordered();
  const uint8_t level = filter->OptimizeLevel();
  const int64_t cost = filter->Expression() ? filter->Expression()->Cost : 0;
  cursor.DropFilter(filter);
  TDataQuery& outer = query.ParentQuery ? *query.ParentQuery : query;
  outer.WritePlanSection("Sub-Query Execution");
  outer.WritePlanLine("The expression:");
  outer.WritePlanLine("");
  outer.WritePlanLine(ExpressionToSql(inNode));
  outer.WritePlanLine("");
  outer.WritePlanLine(std::string(reordered ? "has been rewritten and is " : "is ") + OptimizationLevelText(level) +
                      " and is estimated to cost " + std::to_string(cost) + " bytes per candidate row");
  outer.WritePlanLine("");
}

}  // namespace

bool TDataQuery::CollectsSubQueryKeys() const {
  return QueryRole == qrSubQuery && !LiveResult && ResultCursor && !ResultFields.empty() && TopCount < 0 &&
         !HasGroupBy && !HasBlobColumns && SetQueries.empty() && SetOperation == soNone && !PlanWanted();
}

void TDataQuery::BeginSubQueryKeys() {
  auto lookup = std::make_shared<TSubQueryLookup>();
  lookup->Field = ResultCursor->GetPhysicalFieldDef(ResultFields[0]->ResultFieldNumber);
  SubQueryLookup = std::move(lookup);
}

void TDataQuery::AddSubQueryKey(const uint8_t* row) {
  TSubQueryLookup& lookup = *SubQueryLookup;
  const uint8_t* stored = row + lookup.Field.Offset;
  if (stored[0] == 0 || !StoredValueKey(lookup.Field, stored + 1, SubQueryKey)) {
    lookup.HasNull = true;
    return;
  }
  lookup.Values.Add(SubQueryKey);
}

void TDataQuery::FinishSubQueryKeys() { SubQueryLookup->Values.Finish(false); }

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
    if (PlanWanted()) WriteSubQueryPlan(*this, *cursor, number, inNode);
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
