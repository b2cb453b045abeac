/*
 * Joins the texts of expression errors and raises them through the data engine, with position and
 * the table and database names gathered in one TErrorNames record. The process's engine raises the
 * error when there is one, otherwise a temporary engine on the stack does.
 */
#include "engine/expressions/exp_errors.h"

#include "engine/session/data_engine.h"

namespace korvex {

std::string ExpectedMessage(const std::string& what, const std::string& found, const std::string& context) {
  return "Expected " + what + " but instead found " + found + " in " + context;
}

std::string MissingMessage(const std::string& what, const std::string& context) {
  return "Missing " + what + " in " + context;
}

std::string InvalidMessage(const std::string& found, const std::string& context) {
  return "Invalid expression " + found + " found " + " in " + context;
}

void RaiseExpressionError(int16_t code, const std::string& message, int32_t line, int32_t column,
                          const std::string& tableName, const std::string& databaseName) {
  TErrorNames names;
  names.DatabaseName = databaseName;
  names.TableName = tableName;
  // A message already within the limit passes whole, since substr stops at the end of the string.
  names.MessageText = message.substr(0, kMaxErrorMessage);
  names.Line = line;
  names.Column = column;
  if (TDataEngine* engine = GetDataEngine()) engine->RaiseError(static_cast<uint16_t>(code), names);
  // No engine object in this process yet: raise through a short-lived one.
  TDataEngine engine;
  engine.RaiseError(static_cast<uint16_t>(code), names);
}

}  // namespace korvex
