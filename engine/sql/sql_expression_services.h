// What the expression evaluator asks of the SQL engine: the cursor services
// for a statement's source tables (TEXTSEARCH, TEXTOCCURS, LASTAUTOINC and
// IDENT_CURRENT through the table's cursor) and IN sub-queries.
#pragma once

#include "engine/cursor/cursor_expression_services.h"

namespace korvex {

class TSqlExpressionServices : public TCursorExpressionServices {
 public:
  // Installs the process's object (once statements exist, in place of the
  // cursor's own).
  static void Install();

  int64_t ExecuteSubQuery(void* subQuery, TExpToken* inNode) override;
  bool TextSearch(void* source, int16_t fieldNumber, const std::string& fieldName, const char* text,
                  int32_t textLength, const char* words, int32_t wordsLength) override;
  uint16_t TextOccurs(void* source, int16_t fieldNumber, const std::string& fieldName, const char* text,
                      int32_t textLength, const char* words, int32_t wordsLength) override;
  int32_t GetLastAutoInc(void* source) override;
  bool GetSourceTableName(void* source, std::string& tableName) override;

 private:
  // A source table's cursor, or the source itself when it is a cursor.
  static void* CursorOf(void* source);
};

}  // namespace korvex
