// The engine's operators over typed values: comparisons with the engine's
// NULL rules, AND and OR, arithmetic (integer arithmetic wraps, division and
// MOD by zero give NULL), text concatenation, date and time arithmetic, the
// unary operators, and the prefix comparison of texts that prepared filters
// use.
//
// The routines write only the result node's Value and IsNull; its type was
// fixed by the type checker. A pair of types the checker never lets through
// leaves the result untouched. Fixed-point (BCD) arithmetic is exact in 128
// bits: a result beyond the 64-bit fixed-point range raises engine error
// 11950 instead of wrapping. "=" and "<>" with the NULL literal test for
// NULL (IS NULL is "= NULL"); ">", "<", ">=" and "<=" with it are false.
#pragma once

#include <cstdint>

#include "engine/expressions/exp_token.h"

namespace korvex {

void ApplyBinaryOperator(uint8_t op, const TExpToken* left, const TExpToken* right, uint32_t locale,
                         TExpToken* result);
void ApplyUnaryOperator(uint8_t op, const TExpToken* operand, TExpToken* result);
// "=" and "<>" of two texts over their first partialLength characters (0:
// the whole texts); any other operator leaves the result untouched.
void ComparePartialStrings(uint8_t op, int32_t partialLength, bool caseInsensitive, uint32_t locale,
                           TExpToken* result, const TExpToken* right, const TExpToken* left);
// -1, 0 or 1.
inline int CompareSign(int32_t value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// True for the comparison operator codes "=" to "<=".
inline bool IsComparisonOperator(uint8_t op) { return op >= 3 && op <= 8; }
// -1, 0 or 1 as a orders before, with or after b; a NaN orders with
// everything, as the comparisons find it.
template <typename T>
int ValueOrder(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
// Whether comparison operator `op` holds between values of that order.
bool TestOrder(uint8_t op, int order);

}  // namespace korvex
