/*
 * Walks an expression tree depth first: a node's operands are evaluated into their own Value and
 * IsNull, then combined into the node's. The entry point that takes separate arguments packs them
 * into a TEvalContext, which the recursion passes down unchanged. Column nodes get their value
 * from the context's callback and function nodes go to EvaluateFunction. Sub-queries depend on the
 * process-wide services pointer, which has to be installed before they can find rows.
 */
#include "engine/expressions/exp_evaluator.h"

#include <atomic>

#include "engine/values/engine_errors.h"
#include "engine/values/text_primitives.h"
#include "engine/expressions/exp_errors.h"
#include "engine/expressions/exp_functions.h"
#include "engine/expressions/exp_operators.h"
#include "engine/expressions/exp_value_io.h"

namespace korvex {

using namespace exp_io;

namespace {

// Not owned here: nothing in this code deletes the object, so it has to outlive the evaluations
// that use it. The atomic lets one thread install it while others read the pointer.
std::atomic<TExpressionServices*> g_services{nullptr};

// Clears IsNull as well, because the caller may have used the same node as scratch space for its
// intermediate comparisons.
void FinishBoolean(TExpToken* node, bool value) {
  node->IsNull = 0;
  WriteBoolean(node, value);
}

void EvaluateBinary(TExpToken* node, const TEvalContext& context) {
  TExpToken* left = node->Left;
  TExpToken* right = node->Right;
  if (!left || !right) return;
  // AND stops on a false left side and OR on a true one. In both cases the result equals the left
  // side's truth, and the right operand is not evaluated, so it still holds whatever an earlier
  // record left in it.
  if (node->Operator == opAnd || node->Operator == opOr) {
    EvaluateExpression(left, context);
    const bool leftTrue = Read<int16_t>(left) != 0;
    if (node->Operator == opAnd ? !leftTrue : leftTrue) {
      WriteBoolean(node, leftTrue);
      return;
    }
    EvaluateExpression(right, context);
    ApplyBinaryOperator(node->Operator, left, right, context.Locale, node);
    return;
  }
  EvaluateExpression(left, context);
  EvaluateExpression(right, context);
  if (node->Operator == opAdd && IsTextType(left->DataType) && IsTextType(right->DataType)) {
    // Each DataSize counts a terminating zero and the joined text needs just one: 'abc' (4) and
    // 'de' (3) give 6. The sum is taken in 64 bits so that two large sizes cannot overflow before
    // the clamp.
    const int64_t size = int64_t{left->DataSize} + right->DataSize - 1;
    node->SetDataSize(static_cast<int32_t>(std::clamp<int64_t>(size, 1, INT32_MAX)));
    node->Scale = 0;
  }
  ApplyBinaryOperator(node->Operator, left, right, context.Locale, node);
}

void EvaluateCompare(TExpToken* node, const TEvalContext& context) {
  TExpToken* left = node->Left;
  TExpToken* right = node->Right;
  if (!left || !right) return;
  EvaluateExpression(left, context);
  EvaluateExpression(right, context);
  // The left operand's type alone selects the text comparison. That call takes the operands as
  // right, then left, the reverse of ApplyBinaryOperator.
  if (IsTextType(left->DataType))
    ComparePartialStrings(node->Operator, node->PartialLength, node->CaseInsensitive != 0, context.Locale, node,
                          right, left);
  else
    ApplyBinaryOperator(node->Operator, left, right, context.Locale, node);
}

// Each case works out a plain bool that FinishBoolean stores at the end. A missing operand leaves
// it false for the negated operators too, and an unknown operator returns without writing a value.
void EvaluateExtended(TExpToken* node, const TEvalContext& context) {
  TExpToken* tested = node->GetArgument(0);
  bool value = false;
  switch (node->Operator) {
    case opLike:
    case opNotLike: {
      TExpToken* pattern = node->GetArgument(1);
      if (!tested || !pattern) break;
      EvaluateExpression(tested, context);
      EvaluateExpression(pattern, context);
      // The escape argument is read without being evaluated, so its Value must already be in
      // place. Only its first byte counts, and 0 stands for no escape character.
      const TExpToken* escape = node->GetArgument(2);
      const char escapeChar = escape && escape->Value() ? static_cast<char>(escape->Value()[0]) : 0;
      // A NULL on either side counts as no match, so LIKE gives false and NOT LIKE gives true.
      const bool match = !tested->IsNull && !pattern->IsNull &&
                         MatchLikePattern(context.Locale, Text(tested), Text(pattern), escapeChar);
      value = node->Operator == opLike ? match : !match;
      break;
    }
    case opInList:
    case opNotInList: {
      if (!tested) break;
      EvaluateExpression(tested, context);
      bool found = false;
      for (size_t i = 1; i < node->Arguments.size() && !found; ++i) {
        TExpToken* item = node->Arguments[i];
        if (!item) continue;
        EvaluateExpression(item, context);
        // The node itself receives each comparison's result, which must be read before the next
        // item overwrites it. The loop ends at the first match, leaving later items unevaluated.
        ApplyBinaryOperator(opEqual, tested, item, context.Locale, node);
        found = Read<int16_t>(node) != 0;
      }
      value = node->Operator == opInList ? found : !found;
      break;
    }
    case opInSubQuery:
    case opNotInSubQuery: {
      const TExpToken* holder = node->GetArgument(1);
      // The sub-query tests the value of the row being evaluated.
      if (tested) EvaluateExpression(tested, context);
      TExpressionServices* services = GetExpressionServices();
      const bool any = holder && services && services->ExecuteSubQuery(holder->Query, node) != 0;
      value = node->Operator == opInSubQuery ? any : !any;
      break;
    }
    case opBetween:
    case opNotBetween: {
      TExpToken* low = node->GetArgument(1);
      TExpToken* high = node->GetArgument(2);
      if (!tested || !low || !high) break;
      EvaluateExpression(tested, context);
      EvaluateExpression(low, context);
      EvaluateExpression(high, context);
      // The upper bound is compared only if the lower one held; otherwise the node keeps the first
      // false. For 5 BETWEEN 1 AND 3, 5 >= 1 holds, 5 <= 3 then overwrites it with false, and NOT
      // BETWEEN gives true.
      ApplyBinaryOperator(opGreaterEqual, tested, low, context.Locale, node);
      if (Read<int16_t>(node) != 0) ApplyBinaryOperator(opLessEqual, tested, high, context.Locale, node);
      const bool inside = Read<int16_t>(node) != 0;
      value = node->Operator == opBetween ? inside : !inside;
      break;
    }
    default:
      return;
  }
  FinishBoolean(node, value);
}

// RaiseExpressionError does not return, so the callback is set when the call below is reached.
void ReadColumn(TExpToken* node, const TEvalContext& context) {
  if (!context.FieldCallback)
    RaiseExpressionError(static_cast<int16_t>(KORVEX_SQLPARSE),
                         "Internal error: Column \"" + node->Name + "\" specified illegally", node->Line,
                         node->Column, node->TableName, std::string());
  context.FieldCallback(context.Owner, context.RecordBuffer, node);
}

}  // namespace

void SetExpressionServices(TExpressionServices* services) { g_services.store(services); }
TExpressionServices* GetExpressionServices() { return g_services.load(); }

void EvaluateExpression(TExpToken* node, const void* recordBuffer, void* owner, uint32_t locale,
                        TFieldCallback fieldCallback) {
  TEvalContext context;
  context.RecordBuffer = recordBuffer;
  context.Owner = owner;
  context.Locale = locale;
  context.FieldCallback = fieldCallback;
  EvaluateExpression(node, context);
}

// Nodes are reused from record to record, so IsNull is cleared before each kind is computed.
// Constants and other kinds reach the default branch and keep the value they already hold. A null
// node is ignored.
void EvaluateExpression(TExpToken* node, const TEvalContext& context) {
  if (!node) return;
  // A prepared constant keeps the out-of-range mark of its conversion.
  if (node->Kind != kindConstant) node->OutOfRange = 0;
  switch (node->Kind) {
    case kindUnary:
      node->IsNull = 0;
      if (!node->Left) return;
      EvaluateExpression(node->Left, context);
      ApplyUnaryOperator(node->Operator, node->Left, node);
      return;
    case kindBinary:
      node->IsNull = 0;
      EvaluateBinary(node, context);
      return;
    case kindCompare:
      node->IsNull = 0;
      EvaluateCompare(node, context);
      return;
    case kindExtended:
      node->IsNull = 0;
      EvaluateExtended(node, context);
      return;
    case kindColumn:
      node->IsNull = 0;
      ReadColumn(node, context);
      return;
    case kindFunction:
      node->IsNull = 0;
      EvaluateFunction(node, context);
      return;
    default:
      return;
  }
}

bool IsConditionTrue(const TExpToken* node) { return node && Read<int16_t>(node) != 0; }

}  // namespace korvex
