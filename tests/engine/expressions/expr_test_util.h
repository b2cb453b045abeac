// Helpers shared by the expression engine tests: parse a text as a table
// filter does and catch the engine error a bad text raises.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/session/data_engine.h"
#include "engine/values/engine_error.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/expression_parser.h"

namespace korvex::testing {

struct RaisedError {
  bool raised = false;
  uint16_t code = 0;
  std::string message;  // the message text carried in the error context
  int32_t line = 0;
  int32_t column = 0;
};

inline RaisedError CatchEngineError(const std::function<void()>& action) {
  RaisedError result;
  try {
    action();
  } catch (const EKORVEXEngineError& error) {
    result.raised = true;
    result.code = error.ErrorCode();
    result.message = error.ErrorMessage();
    result.line = error.Line();
    result.column = error.Column();
  }
  return result;
}

// A parser set up as a table cursor sets it up for a filter.
inline void SetUpAsFilter(TExpressionParser& parser, const std::string& text) {
  parser.ErrorCode = 10051;
  parser.TableName = "Clientes";
  parser.ErrorContext = "filter expression";
  parser.SetText(text, 1, 1);
  parser.NextToken();
}

inline ExpressionPtr ParseFilter(const std::string& text, uint8_t flags = pfPredicates,
                                 TExpressionParserHost* host = nullptr) {
  TExpressionParser parser(nullptr, host);
  SetUpAsFilter(parser, text);
  return parser.ParseExpression(flags);
}

inline RaisedError FilterError(const std::string& text, uint8_t flags = pfPredicates,
                               TExpressionParserHost* host = nullptr) {
  return CatchEngineError([&] {
    TExpressionParser parser(nullptr, host);
    SetUpAsFilter(parser, text);
    ExpressionPtr tree(parser.ParseExpression(flags));
  });
}

// Every test of the folder runs with the process's engine object.
class EngineTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
};

}  // namespace korvex::testing
