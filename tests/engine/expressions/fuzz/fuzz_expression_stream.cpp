// Feeds arbitrary bytes to the expression stream reader: it must refuse bad
// input with an engine error and never read outside the buffer. Whatever it
// accepts must stream out and back in unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/values/engine_error.h"
#include "engine/expressions/exp_stream.h"
#include "engine/expressions/expression_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static korvex::TDataEngine engine;
  // A copy of exactly the input's size so that any overread is caught.
  std::vector<uint8_t> input(data, data + size);
  for (bool oldKinds : {false, true}) {
    korvex::ExpressionPtr tree;
    try {
      korvex::ExpressionFromBuffer(input.data(), input.size(), tree, oldKinds);
    } catch (const korvex::EKORVEXEngineError&) {
      if (tree) std::abort();
      continue;
    }
    if (oldKinds) continue;
    std::vector<uint8_t> again;
    korvex::ExpressionToBuffer(tree.get(), again);
    korvex::ExpressionPtr second;
    korvex::ExpressionFromBuffer(again.data(), again.size(), second);
    if (!korvex::SameExpression(tree.get(), second.get())) std::abort();
    (void)korvex::ExpressionToSql(tree.get());
    // The checker takes whatever the reader accepted: typed or refused.
    korvex::TExpressionVerifier verifier(nullptr);
    verifier.SetFieldResolver(nullptr, [](void*, korvex::TExpToken* column) {
      column->DataType = static_cast<uint8_t>(column->Name.size() % 19);
      column->SetDataSize(8);
      return !column->Name.empty();
    });
    try {
      verifier.Verify(second.get(), size % 2 == 0, size % 3 == 0);
    } catch (const korvex::EKORVEXEngineError&) {
    }
  }
  return 0;
}
