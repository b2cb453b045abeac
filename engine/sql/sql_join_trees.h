// Small tree helpers shared by the join graph, the join filters and the
// sub-queries.
#pragma once

#include <functional>

#include "engine/expressions/exp_token.h"

namespace korvex {

// A comparison node (=, <>, >, <, >=, <=).
bool IsComparisonNode(const TExpToken* node);
// An IN or NOT IN sub-query node.
bool IsSubQueryNode(const TExpToken* node);
// target := target AND condition (condition alone when target is empty).
void AndInto(ExpressionPtr& target, ExpressionPtr condition);
// Takes the subtree out of its parent's link (the link is left empty).
ExpressionPtr CutSubtree(TExpToken*& slot);
// After parts of an AND or OR node at the slot were moved out: a node left
// with one side is replaced by it, one left with none is freed. True when
// nothing remains at the slot.
bool CollapseBinary(TExpToken*& slot);

}  // namespace korvex
