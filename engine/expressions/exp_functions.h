// The built-in function families of the evaluator (function-call nodes).
#pragma once

#include "engine/expressions/exp_evaluator.h"

namespace korvex {

// Evaluates the node's arguments as the function needs them and writes its
// result; dispatched by function code.
void EvaluateFunction(TExpToken* node, const TEvalContext& context);

}  // namespace korvex
