// The WHERE condition at execution: each table's condition becomes a filter
// of its cursor (resolved through the indexes where the optimiser can), or,
// when no index helps, a test of each candidate row; with the plan items
// that say which.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_select_exec.h"

namespace korvex {

namespace {

// The nodes of a tree in pre-order: a node, its left and right operands,
// then its arguments.
void CollectPreOrder(const TExpToken* root, std::vector<TExpToken*>& nodes) {
  nodes.clear();
  thread_local std::vector<const TExpToken*> pending;
  pending.assign(1, root);
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    nodes.push_back(const_cast<TExpToken*>(node));
    for (auto argument = node->Arguments.rbegin(); argument != node->Arguments.rend(); ++argument)
      pending.push_back(*argument);
    pending.push_back(node->Right);
    pending.push_back(node->Left);
  }
}

std::vector<TExpToken*> PreOrderNodes(const TExpToken* root) {
  std::vector<TExpToken*> nodes;
  CollectPreOrder(root, nodes);
  return nodes;
}

// Two prepared nodes that differ at most in a constant's value: whatever
// preparation decided from the value (its type, NULL, out of range, a
// prefix length, a LIKE turned into a compare) shows in these attributes.
bool SameShape(const TExpToken& a, const TExpToken& b) {
  if (a.Kind != b.Kind || a.Operator != b.Operator || a.DataType != b.DataType || a.SubType != b.SubType ||
      a.Scale != b.Scale || a.IsNull != b.IsNull || a.OutOfRange != b.OutOfRange ||
      a.PartialLength != b.PartialLength || a.CaseInsensitive != b.CaseInsensitive || a.SecondFlag != b.SecondFlag ||
      a.FieldNumber != b.FieldNumber || a.Source != b.Source || a.Query != b.Query || a.Name != b.Name ||
      a.TableName != b.TableName || a.CustomFunction != b.CustomFunction || (a.Left == nullptr) != (b.Left == nullptr) ||
      (a.Right == nullptr) != (b.Right == nullptr) || a.Arguments.size() != b.Arguments.size())
    return false;
  if (a.Kind == kindConstant) return true;
  return a.DataSize == b.DataSize;
}

// UPPER(column) = 'text' (or LOWER, or a LIKE prefix) compares case by
// case, so no index serves it; the same comparison without case holds
// wherever it holds (equal texts are equal without case too). Each such
// condition of the AND chain from the root becomes "twin AND itself": the
// twin is served by an index without case and the condition itself is
// decided over the twin's records only.
void AddCaseInsensitiveTwins(ExpressionPtr& root) {
  TExpToken* top = root.release();
  std::vector<TExpToken**> pending{&top};
  while (!pending.empty()) {
    TExpToken** slot = pending.back();
    pending.pop_back();
    TExpToken* node = *slot;
    if (node == nullptr) continue;
    if (node->Kind == kindBinary && node->Operator == opAnd) {
      pending.push_back(&node->Left);
      pending.push_back(&node->Right);
      continue;
    }
    const bool equal = (node->Kind == kindCompare || node->Kind == kindBinary) && node->Operator == opEqual;
    const TExpToken* right = node->Right;
    if (!equal || node->CaseInsensitive != 0 || !IsCaseConversionOfField(node->Left) || right == nullptr ||
        right->Kind != kindConstant || right->DataType != dtString || right->IsNull != 0)
      continue;
    ExpressionPtr twin = CopyExpression(node);
    twin->Kind = kindCompare;
    twin->CaseInsensitive = 1;
    TExpToken* parent = node->Parent;
    node->Parent = nullptr;
    ExpressionPtr both = std::move(twin);
    AndExpressions(both, ExpressionPtr(node));
    both->Parent = parent;
    *slot = both.release();
  }
  root.reset(top);
}

// Under locale 0, UPPER(column) compared with a text that is its own upper
// form compares exactly as the keys of an index without case: marked so, the
// optimiser serves it from such an index (a compare operator's result is the
// same with the mark, since both sides are upper case already).
void MarkUpperKeyComparisons(TExpToken* root) {
  std::vector<TExpToken*> nodes;
  CollectPreOrder(root, nodes);
  for (TExpToken* node : nodes) {
    const bool comparison = (node->Kind == kindBinary && node->Operator >= opEqual && node->Operator <= opLessEqual) ||
                            (node->Kind == kindCompare && (node->Operator == opEqual || node->Operator == opNotEqual));
    if (!comparison || node->CaseInsensitive != 0 || !IsCaseConversionOfField(node->Left) ||
        node->Left->Operator != fnUpper || node->Left->Arguments[0]->DataType != dtString ||
        !IsOwnUpperForm(0, node->Right))
      continue;
    node->CaseInsensitive = 1;
  }
}

bool HasAndOr(const TExpToken* node) {
  if (node == nullptr) return false;
  if (node->Kind == kindBinary && (node->Operator == opAnd || node->Operator == opOr)) return true;
  if (HasAndOr(node->Left) || HasAndOr(node->Right)) return true;
  return std::any_of(node->Arguments.begin(), node->Arguments.end(), [](const TExpToken* a) { return HasAndOr(a); });
}

// Pairs each parameter of `source` with the node of `prepared` made from
// it, when preparing changed nothing: both trees alike node for node (no
// sub-tree folded into a constant, no operator rewritten) and each
// parameter copied as it is, a constant of its own type and size.
bool MapParameters(const TExpToken* source, const TExpToken* prepared, const std::vector<TExpToken*>& parameters,
                   std::vector<TDataQuery::TKeptFilter::TMappedParameter>& mapped) {
  mapped.clear();
  const std::vector<TExpToken*> from = PreOrderNodes(source);
  const std::vector<TExpToken*> to = PreOrderNodes(prepared);
  if (from.size() != to.size()) return false;
  for (size_t i = 0; i < from.size(); ++i) {
    const TExpToken& a = *from[i];
    const TExpToken& b = *to[i];
    const bool sameKind = a.Kind == b.Kind || (a.Kind == kindBinary && b.Kind == kindCompare);
    if (!sameKind || a.Operator != b.Operator || (a.Left == nullptr) != (b.Left == nullptr) ||
        (a.Right == nullptr) != (b.Right == nullptr) || a.Arguments.size() != b.Arguments.size())
      return false;
    if (std::find(parameters.begin(), parameters.end(), &a) == parameters.end()) continue;
    if (b.Kind != kindConstant || b.DataType != a.DataType || b.SubType != a.SubType || b.Scale != a.Scale ||
        b.DataSize != a.DataSize || b.IsNull != 0 || b.OutOfRange != 0)
      return false;
    mapped.push_back({&a, to[i], nullptr});
  }
  return true;
}

}  // namespace

// ---- the kept filter of a live result -----------------------------------------------------

bool TDataQuery::KeptFilterUsable() const {
  if (!KeptFilter) return false;
  const TDataCursor& cursor = *KeptFilter->Cursor;
  if (!cursor.IsOpen() || cursor.Remote() != nullptr || cursor.Filters().Count() != 1) return false;
  TFilter* filter = cursor.Filters().List().front().get();
  if (filter != KeptFilter->Filter || !filter->IsActive() || filter->Expression() == nullptr) return false;
  // No filter added or dropped since, and no AND or OR to reorder: the
  // same filter with the same tree.
  if (!KeptFilter->HasAndOr && cursor.Filters().Changes() == KeptFilter->FilterChanges) return true;
  // The same nodes (a dropped filter's tree is freed with it).
  std::vector<TExpToken*>& now = KeptFilter->Scratch;
  CollectPreOrder(filter->Expression(), now);
  std::sort(now.begin(), now.end());
  return now == KeptFilter->SortedNodes;
}

bool TDataQuery::ReuseKeptFilter(const TExpToken& prepared) {
  std::vector<TExpToken*>& fresh = KeptFilter->Scratch;
  CollectPreOrder(&prepared, fresh);
  const std::vector<TExpToken*>& shape = KeptFilter->ShapeNodes;
  if (fresh.size() != shape.size() || fresh.size() != KeptFilter->Nodes.size()) return false;
  for (size_t i = 0; i < fresh.size(); ++i)
    if (!SameShape(*fresh[i], *shape[i])) return false;
  for (size_t i = 0; i < fresh.size(); ++i) {
    if (fresh[i]->Kind != kindConstant) continue;
    KeptFilter->Nodes[i]->AssignValue(*fresh[i]);
    KeptFilter->Nodes[i]->Text = fresh[i]->Text;
    shape[i]->AssignValue(*fresh[i]);
  }
  RebuildKeptFilter();
  return true;
}

bool TDataQuery::KeptParametersFit(const std::vector<TKeptFilter::TMappedParameter>& parameters) const {
  if (Statement->ParameterCount > 0 && (!WhereParametersUnchanged() || parameters.size() != WhereParameters.size()))
    return false;
  for (const TKeptFilter::TMappedParameter& parameter : parameters) {
    const TExpToken& value = *parameter.Token;
    const TExpToken& node = *parameter.Node;
    if (value.DataType != node.DataType || value.SubType != node.SubType || value.Scale != node.Scale ||
        value.DataSize != node.DataSize)
      return false;
  }
  return true;
}

bool TDataQuery::TakeParametersIntoKeptFilter() {
  TKeptFilter& kept = *KeptFilter;
  if (!kept.ParametersMapped) return false;
  if (!KeptParametersFit(kept.Parameters)) return false;
  for (const TKeptFilter::TMappedParameter& parameter : kept.Parameters) {
    parameter.Node->AssignValue(*parameter.Token);
    parameter.ShapeNode->AssignValue(*parameter.Token);
  }
  RebuildKeptFilter();
  SourceFilters.emplace_back(kept.Cursor, kept.Filter);
  CostAccumulated = true;
  TotalCost += kept.Filter->Expression()->Cost;
  return true;
}

void TDataQuery::KeepWalk(const TExpToken* condition, const TExpToken& prepared, const TDataCursor& cursor,
                          uint8_t level) {
  if (LiveResult || condition != WhereCondition.get() || (Statement->ParameterCount > 0 && !WhereParametersPlain))
    return;
  // The parameters paired with the constants they became: the tree as
  // prepared is the WHERE node for node (a case-insensitive twin, which
  // would hold a copy of a constant, adds nodes; optimising only marks
  // them).
  auto walk = std::make_unique<TKeptWalk>();
  if (!MapParameters(condition, &prepared, Statement->Parameters(), walk->Parameters) ||
      walk->Parameters.size() != WhereParameters.size())
    return;
  // Nor is anything decided from this execution's values marked on it (an
  // UPPER comparison whose constant is already upper case compares keys
  // case-insensitively): the next values might not allow it.
  const std::vector<TExpToken*> from = PreOrderNodes(condition);
  const std::vector<TExpToken*> to = PreOrderNodes(&prepared);
  for (size_t i = 0; i < from.size(); ++i)
    if (to[i]->CaseInsensitive != from[i]->CaseInsensitive || to[i]->PartialLength != from[i]->PartialLength ||
        to[i]->SecondFlag != from[i]->SecondFlag)
      return;
  walk->Cursor = &cursor;
  walk->FieldLayout = cursor.FieldLayoutSerial();
  walk->Slot = WalkSlot;
  walk->Level = level;
  KeptWalk = std::move(walk);
}

bool TDataQuery::TakeParametersIntoKeptWalk() {
  TKeptWalk& kept = *KeptWalk;
  TSourceTable& table = *FirstSourceTable();
  const TDataCursor* cursor = table.Cursor.get();
  if (!kept.Condition || !KeyWalkPossible() || cursor != kept.Cursor || !cursor->IsOpen() ||
      cursor->FieldLayoutSerial() != kept.FieldLayout)
    return false;
  if (!KeptParametersFit(kept.Parameters)) return false;
  for (const TKeptFilter::TMappedParameter& parameter : kept.Parameters) parameter.Node->AssignValue(*parameter.Token);
  std::vector<uint8_t> key;
  if (table.Optimizer().SingleKey(kept.Condition.get(), key) != kept.Slot) return false;
  WalkSlot = kept.Slot;
  WalkSingleKey = true;
  WalkStartKey = key;
  WalkEndKey = std::move(key);
  WalkCondition = std::move(kept.Condition);
  ConditionDecisions.push_back({WhereCondition.get(), kept.Level, true});
  return true;
}

void TDataQuery::RebuildKeptFilter() {
  TFilter& filter = *KeptFilter->Filter;
  TDataCursor& cursor = *KeptFilter->Cursor;
  KeptFilter->Pending = false;
  // Several conditions: their order follows the new estimates, as a new
  // filter's would.
  if (KeptFilter->HasAndOr) {
    TFilterOptimizer& optimizer = filter.Optimizer();
    optimizer.OptimizeFilterExpression(filter.Expression(), true);
    if (optimizer.ReorderAndConditions(filter.Expression(), true))
      optimizer.OptimizeFilterExpression(filter.Expression(), true);
  }
  // The live result starts before its first row.
  cursor.RefreshFilter(&filter, TAfterRefresh::ToBegin);
  KeptFilter->AtBegin = true;
}

void TDataQuery::DropPendingFilter() {
  if (!KeptFilter) return;
  const bool pending = KeptFilter->Pending;
  TDataCursor& cursor = *KeptFilter->Cursor;
  KeptFilter.reset();
  if (pending && cursor.IsOpen() && cursor.Filters().Count() > 0) cursor.DropFilter(nullptr);
}

void TDataQuery::PlanWhereHeader() {
  if (!PlanWanted()) return;
  const TExpToken* where = WhereCondition.get();
  AddPlan(TPlanWhere{where && ExpressionHasTextSearch(where), where && ExpressionHasNot(where)});
}

void TDataQuery::ApplyWhere(bool beforeJoins) {
  if (!WhereCondition) return;
  if (KeptFilter && KeptFilter->Pending && TakeParametersIntoKeptFilter()) return;
  if (beforeJoins && KeptWalk) {
    if (TakeParametersIntoKeptWalk()) return;
    KeptWalk.reset();
  }
  // The first pass walks the whole WHERE over one key: nothing is left for
  // this one.
  if (!beforeJoins && !HasJoins && !LiveResult && ConditionDecisions.size() == 1 &&
      ConditionDecisions.front().Condition == WhereCondition.get() && ConditionDecisions.front().Walk)
    return;
  if (beforeJoins || LiveResult) PlanWhereHeader();
  // Nodes that mix tables are walked through; the rest is one table's.
  std::function<void(const TExpToken*)> walk = [&](const TExpToken* node) {
    const TConditionTables tables = TableOfCondition(node);
    const bool several = tables.Mixed || tables.Tables.size() > 1;
    if (several && node->Kind == kindUnary && node->Left) {
      walk(node->Left);
      return;
    }
    if (several && node->Kind == kindBinary && (node->Operator == opAnd || node->Operator == opOr)) {
      walk(node->Left);
      walk(node->Right);
      return;
    }
    if (several && node->Kind == kindExtended) RaiseExecutionError("Internal error: table filter error");
    TSourceTable* table = tables.Tables.empty() ? FirstSourceTable() : tables.Tables.front();
    std::optional<TPlanCondition> placed = ApplyTableCondition(beforeJoins, node, *table);
    if (!placed || !PlanWanted()) return;
    placed->Expression = ExpressionToSql(node);
    placed->Table = table->TableName;
    placed->Alias = table->AliasName;
    AddPlan(std::move(*placed));
  };
  walk(WhereCondition.get());
}

std::optional<TPlanCondition> TDataQuery::ApplyTableCondition(bool beforeJoins, const TExpToken* condition,
                                                              TSourceTable& table) {
  TDataCursor& cursor = *table.Cursor;
  const bool plan = PlanWanted();
  const auto placed = [](TPlanCondition::TUse use, const TFilter* filter) {
    TPlanCondition item;
    item.Use = use;
    if (filter != nullptr) {
      const TExpToken* root = filter->Expression();
      item.Level = filter->OptimizeLevel();
      item.Rewritten = filter->Reordered();
      item.Rows = root ? root->EstimatedCount : 0;
      item.Cost = root ? root->Cost : 0;
    }
    return std::optional<TPlanCondition>(std::move(item));
  };
  // Tested on each joined or candidate row, after the source filters.
  const auto testEachRow = [&] {
    AddToPostJoinFilter(condition);
    return placed(TPlanCondition::TUse::EachCandidateRow, nullptr);
  };
  const bool direct = LiveResult || (SingleGroupedRow && AggregateShortcut);
  // The aggregate shortcut's filter is made by the pass before the joins.
  if (direct && !LiveResult && !beforeJoins) return std::nullopt;
  if (!direct && !beforeJoins && !HasJoins) {
    // The first pass decided: served before the joins, walked, or tested on
    // each row.
    const auto decided = std::find_if(ConditionDecisions.begin(), ConditionDecisions.end(),
                                      [&](const TConditionDecision& d) { return d.Condition == condition; });
    if (decided != ConditionDecisions.end()) {
      if (decided->Walk || decided->Level > 0) return std::nullopt;
      return testEachRow();
    }
  }
  uint8_t level = 0;
  ExpressionPtr prepared = PrepareExpression(condition, this, ReadSourceFieldValue, false, false, LocaleId);
  if (!prepared) return std::nullopt;
  // A live result of the statement itself keeps its filter for the next
  // execution (not while a plan is written: the plan describes a new one).
  const bool keep = LiveResult && !plan && QueryRole == qrStatement && SetOperation == soNone &&
                    cursor.Remote() == nullptr;
  std::vector<TKeptFilter::TMappedParameter> mapped;
  const bool wholeWhere = keep && condition == WhereCondition.get();
  const bool parametersMapped =
      wholeWhere && (Statement->ParameterCount == 0 || WhereParametersPlain) &&
      MapParameters(condition, prepared.get(), Statement->Parameters(), mapped) &&
      mapped.size() == WhereParameters.size();
  if (LocaleId == 0 && cursor.Locale() == 0) MarkUpperKeyComparisons(prepared.get());
  AddCaseInsensitiveTwins(prepared);
  if (KeptFilter && KeptFilter->Pending && KeptFilter->Cursor == &cursor) {
    TFilter* kept = KeptFilter->Filter;
    if (ReuseKeptFilter(*prepared)) {
      SourceFilters.emplace_back(&cursor, kept);
      CostAccumulated = true;
      TotalCost += kept->Expression()->Cost;
      return std::nullopt;
    }
    DropPendingFilter();
  }
  std::unique_ptr<TKeptFilter> kept;
  if (keep) {
    kept = std::make_unique<TKeptFilter>();
    kept->Cursor = &cursor;
    kept->Shape = CopyExpression(prepared.get());
    kept->Nodes = PreOrderNodes(prepared.get());
    kept->ShapeNodes = PreOrderNodes(kept->Shape.get());
    kept->SortedNodes = kept->Nodes;
    std::sort(kept->SortedNodes.begin(), kept->SortedNodes.end());
    kept->HasAndOr = HasAndOr(prepared.get());
    for (TKeptFilter::TMappedParameter& parameter : mapped) {
      const auto at = std::find(kept->Nodes.begin(), kept->Nodes.end(), parameter.Node);
      if (at == kept->Nodes.end()) {
        mapped.clear();
        break;
      }
      parameter.ShapeNode = kept->ShapeNodes[static_cast<size_t>(at - kept->Nodes.begin())];
    }
    kept->ParametersMapped = parametersMapped && mapped.size() == WhereParameters.size();
    kept->Parameters = std::move(mapped);
  }
  if (!direct) {
    TFilterOptimizer& optimizer = table.Optimizer();
    level = optimizer.OptimizeFilterExpression(prepared.get(), false);
    if (beforeJoins && level > 0 && WalkStartKey.empty()) {
      if (TopWalkPossible()) {
        if (optimizer.KeySpan(prepared.get(), OrderByIndexNumber, WalkStartKey, WalkEndKey, &WalkExact))
          WalkSlot = OrderByIndexNumber;
      } else if (KeyWalkPossible()) {
        WalkSlot = optimizer.SingleKey(prepared.get(), WalkStartKey);
        WalkSingleKey = WalkSlot >= 0;
        WalkEndKey = WalkStartKey;
        // The whole WHERE one index serves: its records are read without a
        // filter, in file order as a filter's would be.
        if (!WalkSingleKey && condition == WhereCondition.get() && !(HasOrderBy && OrderByIndexMatched))
          WalkRange = optimizer.ServedRanges(prepared.get(), WalkSlot, WalkRanges);
        if (!WalkSingleKey && !WalkRange) WalkSlot = -1;
      }
      if (!WalkStartKey.empty() || WalkRange) {
        // The walk tests the condition on each row it reads; a TOP walk
        // that gives up filters by it.
        if (!WalkSingleKey && !WalkRange) AddToPostJoinFilter(condition);
        if (WalkSingleKey) KeepWalk(condition, *prepared, cursor, level);
        WalkCondition = std::move(prepared);
        ConditionDecisions.push_back({condition, level, true});
        return std::nullopt;
      }
    }
    if (beforeJoins) ConditionDecisions.push_back({condition, level, false});
  }
  if (!direct && !WalkStartKey.empty()) {
    if (!beforeJoins) AddToPostJoinFilter(condition);
    return std::nullopt;
  }
  const bool outerTarget = HasJoins && HasOuterAncestor(jkLeftOuter, &table);
  if (!direct && outerTarget && (level > 0 ? beforeJoins : !beforeJoins)) {
    // Rows of an outer join's target are decided after the join.
    AddToPostJoinFilter(condition);
    return placed(TPlanCondition::TUse::AfterOuterJoin, nullptr);
  }
  if (!direct && level == 0 && !beforeJoins && HasJoins) {
    TFilterOptions options;
    options.Tree = prepared.release();
    options.OwnsExpression = true;
    options.Optimize = true;
    TFilter* filter = cursor.AddFilter(options);
    const int64_t cost = filter->Expression() ? filter->Expression()->Cost : 0;
    if (CostAccumulated && cost > TotalCost) {
      cursor.DropFilter(filter);
    } else {
      SourceFilters.emplace_back(&cursor, filter);
      CostAccumulated = true;
      TotalCost += cost;
      std::optional<TPlanCondition> item = placed(TPlanCondition::TUse::BeforeJoins, filter);
      cursor.ActivateFilter(filter);
      return item;
    }
  }
  if (direct || level > 0) {
    if (!direct && !beforeJoins) return std::nullopt;  // applied before the joins
    TFilter* filter = AddSourceFilter(cursor, std::move(prepared));
    const TExpToken* root = filter->Expression();
    CostAccumulated = true;
    TotalCost += root ? root->Cost : 0;
    std::optional<TPlanCondition> item = placed(TPlanCondition::TUse::BeforeJoins, filter);
    cursor.ActivateFilter(filter);
    if (kept) {
      kept->Filter = filter;
      kept->FilterChanges = cursor.Filters().Changes();
      KeptFilter = std::move(kept);
    }
    return item;
  }
  if (beforeJoins) return std::nullopt;
  return testEachRow();
}

bool TDataQuery::TopWalkPossible() const {
  if (StatementKind != skSelect || QueryRole != qrStatement || SetOperation != soNone || TopCount <= 0 ||
      !HasOrderBy || !OrderByIndexMatched || Distinct || HasGroupBy || HasHaving || SingleGroupedRow ||
      SourceTables.size() != 1 || HasJoins || !SetQueries.empty() || !SubQueries.empty() || HasScanExpression ||
      PlanWanted() || Statement->QueryProgressEvent())
    return false;
  const TDataCursor* cursor = SourceTables.front()->Cursor.get();
  return cursor != nullptr && cursor->Remote() == nullptr;
}

bool TDataQuery::KeyWalkPossible() const {
  if (StatementKind != skSelect || QueryRole != qrStatement || SetOperation != soNone || SourceTables.size() != 1 ||
      HasJoins || !SetQueries.empty() || !SubQueries.empty() || HasScanExpression || PlanWanted() ||
      Statement->QueryProgressEvent())
    return false;
  const TDataCursor* cursor = SourceTables.front()->Cursor.get();
  return cursor != nullptr && cursor->Remote() == nullptr;
}

TFilter* TDataQuery::AddSourceFilter(TDataCursor& cursor, ExpressionPtr prepared) {
  TFilterOptions options;
  options.Tree = prepared.release();
  options.OwnsExpression = true;
  options.Optimize = true;
  TFilter* filter = cursor.AddFilter(options);
  SourceFilters.emplace_back(&cursor, filter);
  return filter;
}

void TDataQuery::AddToScanExpression(const TExpToken* condition) {
  AndExpressions(ScanExpression, CopyExpression(condition));
  HasScanExpression = true;
}

void TDataQuery::AddToPostJoinFilter(const TExpToken* condition) {
  AndExpressions(PostJoinFilter, CopyExpression(condition));
  HasPostJoinFilter = true;
}

}  // namespace korvex
