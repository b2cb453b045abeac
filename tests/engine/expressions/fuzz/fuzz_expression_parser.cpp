// Feeds arbitrary text to the expression parser with every parse flag: it
// must answer with a tree or an engine error, never crash or exhaust the
// stack. Accepted trees must survive the stream form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/values/engine_error.h"
#include "engine/expressions/exp_stream.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"

namespace {

// The stream form does not carry qualifiers.
void ForgetQualifiers(korvex::TExpToken* node) {
  if (!node) return;
  node->TableName.clear();
  ForgetQualifiers(node->Left);
  ForgetQualifiers(node->Right);
  for (korvex::TExpToken* argument : node->Arguments) ForgetQualifiers(argument);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static korvex::TDataEngine engine;
  if (size == 0) return 0;
  const uint8_t flags = data[0] & 0x3f;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  korvex::TExpressionParser parser(nullptr);
  parser.ErrorCode = 10051;
  parser.ErrorContext = "filter expression";
  korvex::ExpressionPtr tree;
  try {
    parser.SetText(text, 1, 1);
    parser.NextToken();
    tree = parser.ParseExpression(flags);
  } catch (const korvex::EKORVEXEngineError&) {
    return 0;
  }
  (void)korvex::ExpressionToSql(tree.get());
  std::vector<uint8_t> buffer;
  korvex::ExpressionToBuffer(tree.get(), buffer);
  korvex::ExpressionPtr read;
  try {
    korvex::ExpressionFromBuffer(buffer.data(), buffer.size(), read);
  } catch (const korvex::EKORVEXEngineError&) {
    std::abort();  // every tree the parser builds without a host must cross the wire
  }
  ForgetQualifiers(tree.get());
  if (!korvex::SameExpression(tree.get(), read.get())) std::abort();
  // The checker takes any tree the parser builds: typed or refused.
  korvex::TExpressionVerifier verifier(nullptr);
  verifier.ErrorCode = 10051;
  verifier.SetFieldResolver(nullptr, [](void*, korvex::TExpToken* column) {
    column->DataType = static_cast<uint8_t>(column->Name.size() % 19);
    column->SetDataSize(8);
    return column->Name.size() % 7 != 0;
  });
  try {
    verifier.Verify(read.get(), (flags & 1) != 0, (flags & 2) != 0);
  } catch (const korvex::EKORVEXEngineError&) {
  }
  return 0;
}
