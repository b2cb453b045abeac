// Preparation of a type-checked tree for execution: a copy in which every
// field-free operand is computed once into a constant of the type it meets,
// string comparisons become prefix compares (optionally without case), and
// LIKE patterns with a fixed prefix become prefix compares an index can
// serve. The tree passed in is never changed.
//
// Folding never changes what a condition matches: a constant that the other
// side's type cannot hold exactly (a fraction met by an integer column, a
// value beyond a column's range, a time of day met by a date), and a Boolean
// met by a number (compared by truth value), keeps its own type, and the
// comparison is made by value. Such a constant is not in the
// column's type; when it lies beyond the column's range its OutOfRange mark
// is set.
#pragma once

#include <cstdint>

#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_token.h"

namespace korvex {

// A new tree; nullptr for a node of Kind 0, 3 or 7. Engine errors raised
// while folding propagate and nothing is returned.
ExpressionPtr PrepareExpression(const TExpToken* tree, void* owner, TFieldCallback fieldCallback, bool noPartialCompare,
                                bool caseInsensitive, uint32_t locale);

// A new constant holding the expression's value, converted to the
// reference's type when that conversion is exact (see above).
ExpressionPtr EvaluateToConstant(const TExpToken* reference, TExpToken* expression, const void* recordBuffer,
                                 void* owner, uint32_t locale, TFieldCallback fieldCallback);

// Converts one value between the numeric types and between DATE and
// TIMESTAMP, saturating at the target's range (overflow set then). False for
// a pair it does not convert (target untouched). `exact`, when given, tells
// whether the target holds the source's value unchanged.
bool ConvertNumericValue(uint8_t sourceType, const uint8_t* sourceValue, uint8_t targetType, uint8_t targetScale,
                         uint8_t* target, bool& overflow, bool* exact = nullptr);

// Whether the text can be compared as a prefix: its unescaped wildcards
// form one run at its end (a text of wildcards only counts). escape 0: none.
bool HasTrailingWildcard(const char* text, char wildcard, char escape);

}  // namespace korvex
