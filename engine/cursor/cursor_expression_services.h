// What the expression evaluator asks of table cursors: TEXTSEARCH and
// TEXTOCCURS over a cursor's field, and LASTAUTOINC of a cursor's table.
// The cursor layer installs one object for the process when a cursor opens
// while no services are installed; a layer
// above (the SQL engine) may install its own and hand cursor sources to
// these.
#pragma once

#include "engine/expressions/exp_evaluator.h"

namespace korvex {

class TDataCursor;

class TCursorExpressionServices : public TExpressionServices {
 public:
  // The cursor a column's source names, nullptr when it is no live cursor.
  static TDataCursor* SourceCursor(void* source);
  // Installs the process's object when no services are installed.
  static void InstallIfNone();

  int64_t ExecuteSubQuery(void* subQuery, TExpToken* inNode) override;
  bool TextSearch(void* source, int16_t fieldNumber, const std::string& fieldName, const char* text,
                  int32_t textLength, const char* words, int32_t wordsLength) override;
  uint16_t TextOccurs(void* source, int16_t fieldNumber, const std::string& fieldName, const char* text,
                      int32_t textLength, const char* words, int32_t wordsLength) override;
  int32_t GetLastAutoInc(void* source) override;
  bool GetSourceTableName(void* source, std::string& tableName) override;
};

}  // namespace korvex
