/*
 * Fills in the type, size, scale and field number of a column token by looking its name up in a
 * query. One lookup searches source tables, moving outward through the parent queries; another
 * searches the query's result columns. For HAVING, the column's place in the expression tree
 * chooses between the two. Each returns false when nothing matches.
 */
#include "engine/sql/sql_resolvers.h"

#include "engine/cursor/cursor_field_front.h"
#include "engine/cursor/cursor_parts.h"
#include "engine/sql/data_query.h"

namespace korvex {

namespace {

void CopyDefinition(TExpToken* column, const TFieldDefinition& definition) {
  column->DataType = definition.DataType;
  column->SubType = definition.SubType;
  // A BLOB column gets size 0 instead of its physical size.
  column->DataSize = definition.DataType == dtBlob ? 0 : definition.PhysicalSize;
  column->Scale = definition.Scale;
}

// Climbs from the parent upwards, so any depth counts: in SUM(Price * 2), Price is under the
// aggregate.
bool UnderAggregate(const TExpToken* node) {
  for (const TExpToken* parent = node->Parent; parent; parent = parent->Parent)
    if (parent->Kind == kindFunction && IsAggregateCode(parent->Operator)) return true;
  return false;
}

}  // namespace

bool ResolveSourceField(void* data, TExpToken* column) {
  // The token's own query takes precedence over the one passed in data.
  TDataQuery* query = static_cast<TDataQuery*>(column->Query ? column->Query : data);
  if (!query) return false;
  if (column->Name.empty()) {
    // The IN sub-query's holder: the type of the sub-query's first column.
    if (query->QueryRole != qrSubQuery || query->ResultFields.empty()) return false;
    const TResultField& first = *query->ResultFields[0];
    column->DataType = first.ResultType;
    column->SubType = first.ResultSubtype;
    column->DataSize = first.ResultSize;
    column->Scale = first.ResultScale;
    return true;
  }
  // The innermost query is asked first, so its names hide equal names of the outer queries.
  for (; query; query = query->ParentQuery) {
    int number = 0;
    TSourceTable* table =
        query->FindSourceTableOfField(column->TableName, column->Name, number, false, column->FieldNumber);
    // Without a cursor there is no field definition to read, so the search moves on to the parent
    // query.
    if (!table || number <= 0 || !table->Cursor) continue;
    CopyDefinition(column, FieldFrontOf(*table->Cursor).GetPhysicalFieldDef(number));
    column->FieldNumber = static_cast<int16_t>(number);
    column->Source = table;
    return true;
  }
  return false;
}

bool ResolveResultField(void* data, TExpToken* column) {
  TDataQuery* query = static_cast<TDataQuery*>(data);
  int number = 0;
  const TResultField* field = query->FindResultColumn(true, column->Name, number, column->TableName);
  if (!field) return false;
  column->DataType = field->ResultType;
  column->SubType = field->ResultSubtype;
  column->DataSize = field->ResultSize;
  column->Scale = field->ResultScale;
  column->FieldNumber = static_cast<int16_t>(number);
  // A result column belongs to no source table, so a source left from an earlier resolution is
  // cleared.
  column->Source = nullptr;
  return true;
}

// In HAVING SUM(Price) > Total, Price is looked up in the source tables and Total among the result
// columns.
bool ResolveHavingField(void* data, TExpToken* column) {
  return UnderAggregate(column) ? ResolveSourceField(data, column) : ResolveResultField(data, column);
}

}  // namespace korvex
