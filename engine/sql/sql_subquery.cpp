// IN and NOT IN sub-queries: the sub-query runs once before its statement
// (its answer table, or its live cursor, holds its rows); the first outer
// row that tests it reads the values of its column once, and every outer
// row then looks its own value up among them. NULL equals NULL and an
// empty text is NULL, as in every comparison of the dialect.
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_select_exec.h"

namespace korvex {

struct TSubQueryLookup {
  TFieldDefinition Field;
  bool HasNull = false;
  std::unordered_set<std::string> Values;
};

namespace {

// The bytes two equal values of the field's type share.
bool ValueKey(const TFieldDefinition& field, const uint8_t* value, int32_t capacity, std::string& key) {
  switch (field.DataType) {
    case dtString: {
      const size_t length = strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(std::max(0, capacity)));
      if (length == 0) return false;  // '' is NULL
      key.assign(reinterpret_cast<const char*>(value), length);
      return true;
    }
    case dtFloat:
    case dtTimeStamp: {
      double number = 0;
      std::memcpy(&number, value, sizeof number);
      if (number == 0) number = 0;  // -0 is 0
      key.assign(reinterpret_cast<const char*>(&number), sizeof number);
      return true;
    }
    case dtDecimal: {
      const Currency number = DecimalToCurrency(value);
      key.assign(reinterpret_cast<const char*>(&number), sizeof number);
      return true;
    }
    default:
      key.assign(reinterpret_cast<const char*>(value), static_cast<size_t>(std::min<int32_t>(capacity, field.PhysicalSize)));
      return true;
  }
}

}  // namespace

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
      if (stored[0] == 0 || !ValueKey(field, stored + 1, field.PhysicalSize, key)) {
        lookup->HasNull = true;
        continue;
      }
      lookup->Values.insert(key);
    }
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
  TExpToken reference;
  reference.DataType = lookup.Field.DataType;
  reference.SubType = lookup.Field.SubType;
  reference.Scale = lookup.Field.Scale;
  reference.DataSize = lookup.Field.PhysicalSize;
  ExpressionPtr value = NewExpressionNode();
  value->Kind = kindConstant;
  value->AssignValue(*tested);
  ExpressionPtr converted = EvaluateToConstant(&reference, value.get(), nullptr, this, LocaleId, nullptr);
  if (converted->IsNull) return lookup.HasNull;
  const bool text = lookup.Field.DataType == dtString;
  if ((converted->DataType != lookup.Field.DataType) && !(text && converted->DataType == dtString)) return false;
  std::string key;
  if (!ValueKey(lookup.Field, converted->Value(), text ? converted->ValueCapacity() : converted->DataSize, key))
    return lookup.HasNull;
  return lookup.Values.count(key) > 0;
}

}  // namespace korvex
