/*
 * Lets the expression evaluator work with a SQL statement's column sources, which may be source
 * tables or cursors. The text search, auto-increment and table-name calls turn the source into a
 * cursor through CursorOf and leave the work to the base class, while a sub-query is run by the
 * query object itself.
 */
#include "engine/sql/sql_expression_services.h"

#include "engine/storage/safe_object.h"
#include "engine/sql/data_query.h"

namespace korvex {

void TSqlExpressionServices::Install() {
  static TSqlExpressionServices services;
  // The static object is built on the first call and outlives it, so the registered pointer stays
  // valid.
  if (GetExpressionServices() != &services) SetExpressionServices(&services);
}

void* TSqlExpressionServices::CursorOf(void* source) {
  // Column sources are a statement's TSourceTable or a TDataCursor.
  if (source == nullptr || TSafeObject::IsValid(source)) return source;
  // Whatever TSafeObject does not recognise is taken to be a TSourceTable, so that check must come
  // first. The result is null until Open has made the cursor.
  return static_cast<TSourceTable*>(source)->Cursor.get();
}

int64_t TSqlExpressionServices::ExecuteSubQuery(void* subQuery, TExpToken* inNode) {
  auto* query = static_cast<TDataQuery*>(subQuery);
  return query && inNode && query->ExecuteSubQuery(inNode) ? 1 : 0;
}

bool TSqlExpressionServices::TextSearch(void* source, int16_t fieldNumber, const std::string& fieldName,
                                        const char* text, int32_t textLength, const char* words,
                                        int32_t wordsLength) {
  return TCursorExpressionServices::TextSearch(CursorOf(source), fieldNumber, fieldName, text, textLength, words,
                                               wordsLength);
}

uint16_t TSqlExpressionServices::TextOccurs(void* source, int16_t fieldNumber, const std::string& fieldName,
                                            const char* text, int32_t textLength, const char* words,
                                            int32_t wordsLength) {
  return TCursorExpressionServices::TextOccurs(CursorOf(source), fieldNumber, fieldName, text, textLength, words,
                                               wordsLength);
}

int32_t TSqlExpressionServices::GetLastAutoInc(void* source) {
  return TCursorExpressionServices::GetLastAutoInc(CursorOf(source));
}

bool TSqlExpressionServices::GetSourceTableName(void* source, std::string& tableName) {
  return TCursorExpressionServices::GetSourceTableName(CursorOf(source), tableName);
}

}  // namespace korvex
