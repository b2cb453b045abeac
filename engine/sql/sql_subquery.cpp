// IN and NOT IN sub-queries: the sub-query runs once before its statement
// (its answer table, or its live cursor, holds its rows); the first outer
// row that tests it reads the values of its column once, and every outer
// row then looks its own value up among them. Without a plan, a sub-query
// whose rows are only looked up hands each row's value straight to the
// lookup and leaves its answer table empty. NULL equals NULL and an
// empty text is NULL, as in every comparison of the dialect.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_join_lookup.h"
#include "engine/sql/sql_join_trees.h"
#include "engine/sql/sql_select_exec.h"
#include "engine/sql/sql_value_keys.h"

namespace korvex {

struct TSubQueryLookup {
  TFieldDefinition Field;
  bool HasNull = false;
  TValueSet Values;

  bool SmallKeys = false;  // the field's keys are small keys

  explicit TSubQueryLookup(const TFieldDefinition& field) : Field(field), SmallKeys(HasSmallValueKeys(field)) {}

  // Adds the stored value (its null flag first) of a row.
  void Add(const uint8_t* stored, std::string& key) {
    if (stored[0] == 0) {
      HasNull = true;
    } else if (SmallKeys) {
      const TSmallKey small = StoredValueSmallKey(Field, stored + 1);
      Values.AddSmall(small.Bits, small.Length);
    } else if (StoredValueKey(Field, stored + 1, key)) {
      Values.Add(key);
    } else {
      HasNull = true;
    }
  }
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

// The plan's item for the sub-query: its values are looked up in memory,
// but the estimate given is the one of the filter "column = outer value"
// on its answer, made for the first outer row, read and dropped.
void PlanSubQuery(TDataQuery& query, TDataCursor& cursor, int fieldNumber, TExpToken* inNode) {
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
  TPlanCondition item;
  item.Use = TPlanCondition::TUse::SubQuery;
  item.Expression = ExpressionToSql(inNode);
  item.Level = level;
  item.Rewritten = reordered;
  item.Cost = cost;
  query.AddPlan(std::move(item));
}

// Types whose equal values have equal bytes, compared as such by their keys.
bool WholeNumberType(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
    case dtDate:
      return true;
    default:
      return false;
  }
}

// More keys than this are looked up row by row.
constexpr size_t kMaxListedKeys = 1024;

void CollectAndTerms(TExpToken* node, std::vector<TExpToken*>& terms) {
  if (node->Kind == kindBinary && node->Operator == opAnd && node->Left && node->Right) {
    CollectAndTerms(node->Left, terms);
    CollectAndTerms(node->Right, terms);
    return;
  }
  terms.push_back(node);
}

// "column IN (keys)": the column node copied, one constant of its type per key.
ExpressionPtr KeyListCondition(const TExpToken& column, const TFieldDefinition& field,
                               const std::vector<std::string>& keys) {
  ExpressionPtr list = NewExpressionNode();
  list->Kind = kindExtended;
  list->Operator = opInList;
  list->Text = "IN";
  list->DataType = dtBoolean;
  list->SetDataSize(2);
  ExpressionPtr tested = CopyExpression(&column);
  tested->Parent = list.get();
  list->Arguments.push_back(tested.release());
  for (const std::string& key : keys) {
    ExpressionPtr value = NewExpressionNode();
    value->Kind = kindConstant;
    value->DataType = field.DataType;
    value->SetDataSize(field.PhysicalSize);
    std::memcpy(value->Value(), key.data(), std::min<size_t>(key.size(), field.PhysicalSize));
    value->Parent = list.get();
    list->Arguments.push_back(value.release());
  }
  return list;
}

}  // namespace

void TDataQuery::FilterBySubQueryKeys() {
  ScanExpressionFiltered = false;
  if (LiveResult || !HasScanExpression || !ScanExpression || HasJoins || SourceTables.size() != 1 || PlanWanted())
    return;
  TSourceTable& table = *SourceTables.front();
  TDataCursor& cursor = *table.Cursor;
  if (!cursor.IsOpen() || cursor.Remote() != nullptr) return;
  std::vector<TExpToken*> terms;
  CollectAndTerms(ScanExpression.get(), terms);
  size_t filtered = 0;
  for (const TExpToken* term : terms) {
    if (!IsSubQueryNode(term) || term->Operator != opInSubQuery) continue;
    const TExpToken* column = term->GetArgument(0);
    const TExpToken* holder = term->GetArgument(1);
    if (!column || !holder || TableOfField(column) != &table) continue;
    const auto* sub = static_cast<const TDataQuery*>(holder->Query);
    if (!sub || !sub->SubQueryLookup) continue;
    const TSubQueryLookup& lookup = *sub->SubQueryLookup;
    const TFieldDefinition& field = cursor.GetPhysicalFieldDef(column->FieldNumber);
    // An outer NULL meets a NULL of the set; the list would miss it.
    if (lookup.HasNull || !WholeNumberType(field.DataType) || field.DataType != lookup.Field.DataType ||
        field.PhysicalSize != lookup.Field.PhysicalSize)
      continue;
    const size_t count = lookup.Values.KeyCount();
    if (count == 0 || count > kMaxListedKeys) continue;
    ExpressionPtr list = KeyListCondition(*column, field, lookup.Values.Keys());
    ExpressionPtr prepared = PrepareExpression(list.get(), this, ReadSourceFieldValue, false, false, LocaleId);
    if (!prepared) continue;
    // Only where the index gives the rows; else the scan tests them.
    TFilterOptimizer optimizer(cursor);
    if (optimizer.OptimizeFilterExpression(prepared.get(), false) < 2) continue;
    cursor.ActivateFilter(AddSourceFilter(cursor, std::move(prepared)));
    ++filtered;
  }
  ScanExpressionFiltered = filtered == terms.size();
}

bool TDataQuery::CollectsSubQueryKeys() const {
  return QueryRole == qrSubQuery && !LiveResult && ResultCursor && !ResultFields.empty() && TopCount < 0 &&
         !HasGroupBy && !HasBlobColumns && SetQueries.empty() && SetOperation == soNone && !PlanWanted();
}

void TDataQuery::BeginSubQueryKeys() {
  const TFieldDefinition& field = SubQueryKeyField(ResultFields[0]->ResultFieldNumber);
  SubQueryLookup = std::make_shared<TSubQueryLookup>(field);
}

void TDataQuery::AddSubQueryKey(const uint8_t* row) {
  TSubQueryLookup& lookup = *SubQueryLookup;
  lookup.Add(row + lookup.Field.Offset, SubQueryKey);
}

void TDataQuery::FinishSubQueryKeys() { SubQueryLookup->Values.Finish(); }

bool TDataQuery::ExecuteSubQuery(TExpToken* inNode) {
  if (!SubQueryLookup) {
    TDataCursor* cursor = AnswerCursor();
    if (!cursor || !cursor->IsOpen() || ResultFields.empty())
      RaiseExecutionError("Internal error: the sub-query has no result set");
    const TResultField& column = *ResultFields[0];
    const int number = LiveResult ? column.SourceFieldNumber : column.ResultFieldNumber;
    auto lookup = std::make_shared<TSubQueryLookup>(cursor->GetPhysicalFieldDef(number));
    const TFieldDefinition& field = lookup->Field;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->RecordSize()), 0);
    std::string key;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      if (TDataCursor::GetRecordStatus(record.data()) != 0) continue;
      lookup->Add(record.data() + field.Offset, key);
    }
    lookup->Values.Finish();
    SubQueryLookup = lookup;
    if (PlanWanted()) PlanSubQuery(*this, *cursor, number, inNode);
  }
  const TSubQueryLookup& lookup = *SubQueryLookup;
  const TExpToken* tested = inNode->GetArgument(0);
  if (!tested || tested->IsNull) return lookup.HasNull;
  // The outer value in the column's type; one the type cannot hold exactly
  // equals none of its values.
  if (lookup.SmallKeys) {
    TSmallKey small;
    const int found = EvaluatedValueSmallKey(lookup.Field, *tested, small);
    if (found <= 0) return found == 0 && lookup.HasNull;
    return lookup.Values.ContainsSmall(small.Bits, small.Length);
  }
  std::string key;
  const int found = EvaluatedValueKey(lookup.Field, *tested, key);
  if (found <= 0) return found == 0 && lookup.HasNull;
  return lookup.Values.Contains(key);
}

}  // namespace korvex
