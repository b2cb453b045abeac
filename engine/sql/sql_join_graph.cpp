// The join graph of a query: cross products along the FROM list, the JOIN
// clauses as joins from the table they compare with, right joins turned
// into left joins, comparisons between two tables taken out of WHERE as
// inner joins (what mixes tables otherwise becomes the scan expression),
// the targets checked, and the tables put in an order where every join runs
// from an earlier table to a later one. Also the moves of join ordering.
#include <algorithm>
#include <functional>
#include <string>

#include "engine/expressions/expression_verifier.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_join_trees.h"

namespace korvex {

// ---- trees -------------------------------------------------------------------------

bool IsComparisonNode(const TExpToken* node) {
  // The range test relies on the comparison operators standing together in the enum from opEqual
  // to opLessEqual, so a new operator placed between them would count as a comparison here.
  return node && (node->Kind == kindBinary || node->Kind == kindCompare) && node->Operator >= opEqual &&
         node->Operator <= opLessEqual;
}

bool IsSubQueryNode(const TExpToken* node) {
  return node && (node->Operator == opInSubQuery || node->Operator == opNotInSubQuery) && node->Kind == kindExtended;
}

// Visits direct children only and skips null ones. The visitor gets the slot itself, not a copy,
// so it can replace or cut the child in place.
void ForEachChild(TExpToken* node, const std::function<void(TExpToken*&)>& visit) {
  if (node->Left) visit(node->Left);
  if (node->Right) visit(node->Right);
  for (TExpToken*& argument : node->Arguments)
    if (argument) visit(argument);
}

// Takes ownership of the condition; a null one leaves the target untouched. The combined node is a
// new root, so its parent link is cleared and both operands are pointed back at it.
void AndInto(ExpressionPtr& target, ExpressionPtr condition) {
  if (!condition) return;
  AndExpressions(target, std::move(condition));
  target->Parent = nullptr;
  target->SetDataSize(2);
  if (target->Left) target->Left->Parent = target.get();
  if (target->Right) target->Right->Parent = target.get();
}

// Repairs an AND or OR after its operands may have been cut. With both gone the node is freed, the
// slot becomes null and the result is true, so the caller sees it as gone. With one gone the
// survivor moves into the slot: for "A.x = 1 AND A.y = B.y" with the right side cut, the slot ends
// up holding "A.x = 1".
bool CollapseBinary(TExpToken*& slot) {
  TExpToken* node = slot;
  if (!node->Left && !node->Right) {
    ExpressionPtr dead = CutSubtree(slot);
    return true;
  }
  if (!node->Left || !node->Right) {
    TExpToken* parent = node->Parent;
    TExpToken*& remaining = node->Left ? node->Left : node->Right;
    TExpToken* keep = remaining;
    // The link is cleared before the node is destroyed at the end of this block, so that
    // destroying it cannot reach the subtree being kept.
    remaining = nullptr;
    ExpressionPtr dead(node);
    slot = keep;
    keep->Parent = parent;
  }
  return false;
}

// Unlinks the subtree in both directions and hands ownership to the caller. The slot is left null,
// which is how CollapseBinary recognises a missing operand. A null slot gives a null result.
ExpressionPtr CutSubtree(TExpToken*& slot) {
  TExpToken* node = slot;
  slot = nullptr;
  if (node) node->Parent = nullptr;
  return ExpressionPtr(node);
}

// ---- tables of a condition ------------------------------------------------------------

TSourceTable* TDataQuery::TableOfField(const TExpToken* column) const {
  if (!column || column->Kind != kindColumn || column->Name.empty()) return nullptr;
  // A column bound to another query does not count as a table of this one; a column with no query
  // set is still looked up.
  if (column->Query && column->Query != this) return nullptr;
  auto* table = static_cast<TSourceTable*>(column->Source);
  // The cast pointer is only compared by address and is returned only when this query lists the
  // table, so other sources give null.
  for (const auto& candidate : SourceTables)
    if (candidate.get() == table) return table;
  return nullptr;
}

namespace {

using TTables = TDataQuery::TConditionTables;

bool Contains(const std::vector<TSourceTable*>& set, const std::vector<TSourceTable*>& subset) {
  return std::all_of(subset.begin(), subset.end(),
                     [&](TSourceTable* t) { return std::find(set.begin(), set.end(), t) != set.end(); });
}

// Merges the table sets of two operands; Mixed, once set, stays set. When either set has more than
// one table, the larger wins if it contains the other: {A, B} with {B} gives {A, B}. With {C}
// instead, neither contains the other and the result is Mixed with an empty table list.
TTables Combine(const TTables& a, const TTables& b, bool comparison) {
  TTables result;
  result.Mixed = a.Mixed || b.Mixed;
  if (a.Tables.empty()) {
    result.Tables = b.Tables;
    return result;
  }
  if (b.Tables.empty()) {
    result.Tables = a.Tables;
    return result;
  }
  if (a.Tables.size() == 1 && b.Tables.size() == 1) {
    result.Tables = a.Tables;
    if (a.Tables[0] != b.Tables[0]) {
      result.Tables.push_back(b.Tables[0]);
      // "A.x + B.y" needs both tables to compute one value, so it is Mixed, while "A.x = B.y"
      // yields the same two tables unmixed and can still become a join.
      if (!comparison) result.Mixed = true;
    }
    return result;
  }
  if (Contains(a.Tables, b.Tables)) {
    result.Tables = a.Tables;
  } else if (Contains(b.Tables, a.Tables)) {
    result.Tables = b.Tables;
  } else {
    result.Mixed = true;
  }
  return result;
}

}  // namespace

TDataQuery::TConditionTables TDataQuery::TableOfCondition(const TExpToken* node) const {
  TTables result;
  if (!node) return result;
  if (node->Kind == kindColumn) {
    if (TSourceTable* table = TableOfField(node)) result.Tables.push_back(table);
    return result;
  }
  if (IsSubQueryNode(node)) {
    // Only the tested value contributes tables. Mixed is set whatever they are, which makes
    // ExtractJoinConditions move the subquery test to the scan expression even when it concerns
    // one table.
    result = TableOfCondition(node->GetArgument(0));
    result.Mixed = true;
    return result;
  }
  // A comparison with fields on one side only is not treated as linking tables. Function arguments
  // are combined as non-comparisons below, so a call over fields of A and B comes out Mixed.
  const bool comparison = IsComparisonNode(node) && ExpressionHasFields(node->Left) && ExpressionHasFields(node->Right);
  if (node->Left) result = TableOfCondition(node->Left);
  if (node->Right) result = Combine(result, TableOfCondition(node->Right), comparison);
  for (const TExpToken* argument : node->Arguments)
    if (argument) result = Combine(result, TableOfCondition(argument), false);
  return result;
}

namespace {

// A comparison whose sides hold fields of two different tables.
bool HoldsJoinComparison(const TDataQuery& query, const TExpToken* node) {
  if (!node) return false;
  if (IsComparisonNode(node)) {
    const TTables left = query.TableOfCondition(node->Left);
    const TTables right = query.TableOfCondition(node->Right);
    // A side without tables, such as the constant in "A.x = 5", cannot make a join, so the search
    // goes on into the children.
    if (!left.Tables.empty() && !right.Tables.empty() && (left.Tables != right.Tables)) return true;
  }
  if (HoldsJoinComparison(query, node->Left) || HoldsJoinComparison(query, node->Right)) return true;
  return std::any_of(node->Arguments.begin(), node->Arguments.end(),
                     [&](const TExpToken* a) { return HoldsJoinComparison(query, a); });
}

// Follows joins of every kind from source to target, and a table reaches itself. No visited set is
// kept, so the joins must form no cycle.
bool ReachableThroughJoins(const TSourceTable* from, const TSourceTable* to) {
  if (from == to) return true;
  for (const auto& join : from->Joins)
    if (ReachableThroughJoins(join->TargetTable, to)) return true;
  return false;
}

}  // namespace

// ---- building ----------------------------------------------------------------------------

bool TDataQuery::HasJoinGraph() const { return SourceTables.size() > 1 || !JoinExpressions.empty(); }

void TDataQuery::BuildJoinGraph() {
  if (!HasJoinGraph()) {
    // A single table gets no joins, but WHERE is still walked: subquery tests move to the scan
    // expression and "5 = A.x" is turned to have the field first.
    if (HasWhere) ExtractJoinConditions();
    return;
  }
  ChainSourceTables();
  AddJoinClauses();
  // Right joins go before WHERE is read, because the extraction tests for inner and left outer
  // joins only. The target check has to wait until both JOIN clauses and WHERE have added their
  // joins.
  RewriteRightJoins();
  if (HasWhere) ExtractJoinConditions();
  CheckJoinTargets();
  SortSourceTables();
  RenumberSourceTables();
  HasJoins = true;
  SplitJoinConditionsOfTables();
}

void TDataQuery::ChainSourceTables() {
  // A, B, C become A to B and B to C. Writing the bound as i + 1 avoids the unsigned wrap that
  // size() - 1 would give on an empty list.
  for (size_t i = 0; i + 1 < SourceTables.size(); ++i) SourceTables[i]->AddJoin(jkCross, nullptr, SourceTables[i + 1].get());
}

namespace {

// The table C compares T with: for AND and OR the side whose table comes
// first; a comparison between two fields the side that is not T (turned so
// that T's side is on the right).
TSourceTable* FindJoinSource(TDataQuery& query, TExpToken* node, TSourceTable* target) {
  if (!node) return nullptr;
  if (node->Kind == kindUnary) return FindJoinSource(query, node->Left, target);
  if (node->Kind == kindBinary && (node->Operator == opAnd || node->Operator == opOr)) {
    TSourceTable* left = FindJoinSource(query, node->Left, target);
    TSourceTable* right = FindJoinSource(query, node->Right, target);
    if (!left) return right;
    if (!right) return left;
    // With A numbered before B, "A.x = C.x AND B.y = C.y" for target C gives A. Both sides have
    // been searched by then, so comparisons are turned in the losing branch too.
    return left->Number <= right->Number ? left : right;
  }
  if (IsComparisonNode(node)) {
    const TTables left = query.TableOfCondition(node->Left);
    const TTables right = query.TableOfCondition(node->Right);
    const bool leftTarget = std::find(left.Tables.begin(), left.Tables.end(), target) != left.Tables.end();
    const bool rightTarget = std::find(right.Tables.begin(), right.Tables.end(), target) != right.Tables.end();
    if (leftTarget && !rightTarget && !right.Tables.empty()) {
      ReverseComparison(node);
      return right.Tables.front();
    }
    if (rightTarget && !leftTarget && !left.Tables.empty()) return left.Tables.front();
    // Reached when the target is on both sides, on neither, or faces no table, as in "C.x = 5".
    // The caller reports null as an invalid JOIN clause.
    return nullptr;
  }
  if (node->Kind == kindFunction || node->Kind == kindExtended) {
    for (TExpToken* argument : node->Arguments) {
      const TTables tables = query.TableOfCondition(argument);
      for (TSourceTable* table : tables.Tables)
        if (table != target) return table;
    }
  }
  return nullptr;
}

}  // namespace

void TDataQuery::AddJoinClauses() {
  for (auto& clause : JoinExpressions) {
    TSourceTable* target = clause->JoinedTable;
    TExpToken* condition = clause->Condition.get();
    // A clause without a condition adds no join here; the table stays linked by the cross product
    // from ChainSourceTables.
    if (!condition) continue;
    TSourceTable* source = FindJoinSource(*this, condition, target);
    if (!source)
      Verifier().Error(condition, "JOIN clause expression for table " + target->AliasName + " is invalid");
    const TTables all = TableOfCondition(condition);
    const bool later = std::any_of(all.Tables.begin(), all.Tables.end(),
                                   [&](TSourceTable* t) { return t->Number > target->Number; });
    // A join must run from an earlier table to a later one. With A, B, C numbered 1 to 3, joining
    // B on "C.x = B.x" picks C as source, and 3 >= 2 is refused.
    if (source->Number >= target->Number || later)
      Verifier().Error(condition, "Table correlation name " + source->AliasName + " in JOIN clause expression is invalid");
    source->AddJoin(clause->Kind, std::move(clause->Condition), target);
  }
}

void TDataQuery::RewriteRightJoins() {
  // ReRootJoin sorts SourceTables, which would upset the loop over it, so each rewrite breaks out
  // and the scan restarts. It ends because every rewrite turns one right join into a left join.
  for (bool changed = true; changed;) {
    changed = false;
    for (auto& table : SourceTables) {
      if (!JoinSource(jkRightOuter, table.get())) continue;
      TSourceTable* root = JoinSource(jkRightOuter, table.get())->SourceTable;
      while (TJoin* up = JoinSource(jkInner, root)) root = up->SourceTable;
      // Re-rooting would make the first table the target of a join, which is refused when the
      // statement updates or deletes.
      if ((StatementKind == skUpdate || StatementKind == skDelete) && root == SourceTables[0].get())
        Verifier().ErrorAt(root->Line, root->Column,
                           root->TableName + " table cannot be the target of a RIGHT OUTER JOIN");
      ReRootJoin(jkRightOuter, table.get());
      changed = true;
      break;
    }
  }
}

void TDataQuery::ExtractJoinConditions() {
  if (!WhereCondition) return;
  // Moves a whole subtree out of WHERE and ANDs it to the scan expression. It returns true so that
  // callers can report the node as gone.
  const auto toScan = [&](TExpToken*& slot) {
    ExpressionPtr cut = CutSubtree(slot);
    AndInto(ScanExpression, std::move(cut));
    HasScanExpression = true;
    return true;
  };
  // True when the node left the WHERE tree (slot then holds what remains).
  std::function<bool(TExpToken*&)> walk = [&](TExpToken*& slot) -> bool {
    TExpToken* node = slot;
    if (node->Kind == kindUnary && node->Operator == opNot) {
      const TTables tables = TableOfCondition(node->Left);
      if (tables.Mixed || HoldsJoinComparison(*this, node->Left)) return toScan(slot);
      return false;
    }
    if (node->Kind == kindBinary && (node->Operator == opAnd || node->Operator == opOr)) {
      // One operand of an OR cannot be moved alone, since what is taken out is ANDed with the
      // rest. "A.x = B.x OR A.y = 1" therefore goes to the scan expression as a whole.
      if (node->Operator == opOr) {
        const TTables tables = TableOfCondition(node);
        if (tables.Mixed || HoldsJoinComparison(*this, node->Left) || HoldsJoinComparison(*this, node->Right))
          return toScan(slot);
        return false;  // one table: stays whole
      }
      // Operands of an AND are independent, so each may leave by itself. The results are ignored
      // because CollapseBinary reads the outcome from the null slots.
      walk(node->Left);
      walk(node->Right);
      return CollapseBinary(slot);
    }
    if (IsComparisonNode(node) && ExpressionHasFields(node->Left) && ExpressionHasFields(node->Right)) {
      const TTables leftTables = TableOfCondition(node->Left);
      const TTables rightTables = TableOfCondition(node->Right);
      // A join needs exactly one table on each side, so "A.x + B.y = C.z" goes to the scan. If
      // neither side has a table of this query, the sets are equal and empty and the comparison
      // stays in WHERE.
      if (leftTables.Mixed || rightTables.Mixed || leftTables.Tables.size() != 1 || rightTables.Tables.size() != 1)
        return leftTables.Tables == rightTables.Tables && !leftTables.Mixed && !rightTables.Mixed ? false
                                                                                                   : toScan(slot);
      TSourceTable* left = leftTables.Tables[0];
      TSourceTable* right = rightTables.Tables[0];
      if (left == right) return false;
      // The join runs from the earlier position: with A at 1 and B at 2, "B.x = A.x" is turned to
      // "A.x = B.x".
      if (right->Position < left->Position) {
        ReverseComparison(node);
        std::swap(left, right);
      }
      if (!left->HasJoin(jkInner, right)) {
        // A WHERE comparison filters rows after an outer join has supplied its nulls. Made part of
        // the join condition it would keep rows that WHERE must drop, so it is tested in the scan.
        if (left->HasJoin(jkLeftOuter, right) || right->HasJoin(jkLeftOuter, left)) return toScan(slot);
        if (right->HasJoin(jkInner, left)) {
          ReverseComparison(node);
          std::swap(left, right);
        } else if (IsInnerJoinTarget(right) || JoinSource(jkLeftOuter, right)) {
          // The right table already has an incoming join and may have only one, so the join is
          // tried the other way round, unless that would close a cycle or give the left table a
          // second one. With A joined to C and B reached only by a cross product, "B.y = C.y"
          // becomes "C.y = B.y", giving A to C to B.
          if (ReachableThroughJoins(left, right) || IsInnerJoinTarget(left) || JoinSource(jkLeftOuter, left) ||
              ReachableThroughJoins(right, left))
            return toScan(slot);
          if ((StatementKind == skUpdate || StatementKind == skDelete) && left->Position == 1) {
            // Here the left table is the first one of an UPDATE or DELETE and must not become a
            // target, so the join leading into the right table is reversed instead.
            ReRootJoin(jkInner, right);
          } else {
            ReverseComparison(node);
            std::swap(left, right);
          }
        }
      }
      // The side of the joined table must be a plain column or an expression without constants;
      // "A.x = B.y + 1" is left to the scan.
      if (!node->Right || (node->Right->Kind != kindColumn && ExpressionHasConstants(node->Right)))
        return toScan(slot);
      // A cross product into the new target gives way to the join.
      for (auto& table : SourceTables) {
        if (table.get() == left) continue;
        auto& joins = table->Joins;
        for (size_t i = 0; i < joins.size(); ++i)
          if (joins[i]->TargetTable == right && joins[i]->Kind == jkCross && !joins[i]->Condition) {
            // Keep the chain: the cross product's later tables follow the new source.
            joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
      }
      ExpressionPtr condition = CutSubtree(slot);
      left->AddJoin(jkInner, std::move(condition), right);
      HasJoins = true;
      // Later comparisons in the same walk are oriented by Position, so positions must reflect the
      // join just added.
      RenumberSourceTables();
      return true;
    }
    const TTables tables = TableOfCondition(node);
    if (IsComparisonNode(node) && !ExpressionHasFields(node->Left) && ExpressionHasFields(node->Right))
      ReverseComparison(node);
    if (tables.Mixed || tables.Tables.size() > 1) return toScan(slot);
    return false;
  };
  // The tree is held as a raw pointer during the walk so that the root's slot can be emptied or
  // replaced like any other. The root taken back afterwards may be a different node, such as the
  // surviving side of an AND.
  TExpToken* root = WhereCondition.release();
  if (walk(root) && !root) {
    HasWhere = false;
    return;
  }
  WhereCondition.reset(root);
  if (root) root->Parent = nullptr;
  HasWhere = root != nullptr;
}

// Enforces one incoming join per table. A cross product gives way silently to a conditional join
// on the same target, while two joins that are not cross products are an error.
void TDataQuery::CheckJoinTargets() {
  for (auto& table : SourceTables) {
    auto& joins = table->Joins;
    // Runs backwards so that erasing an entry does not shift those still to be checked.
    for (size_t i = joins.size(); i-- > 0;) {
      TJoin& join = *joins[i];
      bool other = false;
      for (auto& any : SourceTables)
        for (auto& candidate : any->Joins)
          if (candidate.get() != &join && candidate->TargetTable == join.TargetTable && candidate->Kind != jkCross)
            other = true;
      if (other) {
        if (join.Kind != jkCross) {
          // The error is placed at the join's own condition, or else at what remains of WHERE; if
          // both are null it is raised without a place.
          TExpToken* at = join.Condition ? join.Condition.get() : WhereCondition.get();
          const std::string text = "Table correlation name " + join.TargetTable->AliasName +
                                   " is the target of multiple join conditions in the WHERE or JOIN clause";
          if (at)
            Verifier().Error(at, text);
          else
            RaiseExecutionError(text);
        }
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (join.Kind == jkCross && join.TargetTable->Position == 1)
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TDataQuery::SortSourceTables() {
  std::stable_sort(SourceTables.begin(), SourceTables.end(),
                   [](const auto& a, const auto& b) { return a->Position < b->Position; });
}

// Positions from the graph: the tables no join reaches, in list order, each
// followed depth-first by the tables its joins lead to. A further root is
// joined to the driver as a cross product so that every table is read.
void TDataQuery::RenumberSourceTables() {
  std::vector<TSourceTable*> order;
  std::function<void(TSourceTable*)> visit = [&](TSourceTable* table) {
    // Gives each table a single place in the order and stops the recursion on a cycle.
    if (std::find(order.begin(), order.end(), table) != order.end()) return;
    order.push_back(table);
    for (auto& join : table->Joins) visit(join->TargetTable);
  };
  std::vector<TSourceTable*> roots;
  for (auto& table : SourceTables) {
    bool target = false;
    for (auto& other : SourceTables)
      for (auto& join : other->Joins)
        if (join->TargetTable == table.get()) target = true;
    if (!target) roots.push_back(table.get());
  }
  for (size_t i = 0; i < roots.size(); ++i) {
    // With A, B, C and only B joined to C, the roots are A and B. A gets a cross product to B, and
    // the positions become A 1, B 2, C 3.
    if (i > 0) roots[0]->AddJoin(jkCross, nullptr, roots[i]);
    visit(roots[i]);
  }
  for (auto& table : SourceTables) visit(table.get());  // a cycle would leave some out
  for (size_t i = 0; i < order.size(); ++i) order[i]->Position = static_cast<uint16_t>(i + 1);
  SortSourceTables();
}

void TDataQuery::SplitJoinConditionsOfTables() {
  for (auto& table : SourceTables) table->SplitJoinConditions();
}

// ---- graph queries and moves ------------------------------------------------------------

TJoin* TDataQuery::JoinSource(uint8_t kind, const TSourceTable* table) const {
  // Returns the first match as a plain pointer; the join stays owned by its source table.
  for (const auto& source : SourceTables)
    for (const auto& join : source->Joins)
      if (join->TargetTable == table && join->Kind == kind) return join.get();
  return nullptr;
}

// Climbs from the table through inner joins only, testing at each step for an incoming join of the
// given kind. A cross product or an outer join of another kind ends the climb.
bool TDataQuery::HasOuterAncestor(uint8_t kind, const TSourceTable* table) const {
  for (const TSourceTable* at = table; at;) {
    if (JoinSource(kind, at)) return true;
    TJoin* up = JoinSource(jkInner, at);
    at = up ? up->SourceTable : nullptr;
  }
  return false;
}

// Reverses the path into the table so that it becomes a source. For A to B to C and table C, the
// recursion first turns A to B into B to A, then B to C becomes C to B, giving C to B to A. A
// table with no suitable incoming join is left as it is.
void TDataQuery::ReRootJoin(uint8_t kind, TSourceTable* table) {
  TJoin* found = JoinSource(kind, table);
  if (!found && kind != jkRightOuter) found = JoinSource(jkCross, table);
  if (!found) return;
  TSourceTable* source = found->SourceTable;
  TJoin* up = JoinSource(jkInner, source);
  if (!up) up = JoinSource(jkCross, source);
  // The source is about to become a target itself, so its own incoming join has to be reversed
  // first or it would have two.
  if (up) ReRootJoin(up->Kind, source);
  auto& from = source->Joins;
  // The position is looked up only now because the recursion may have changed the source's join
  // list.
  auto it = std::find_if(from.begin(), from.end(), [&](const auto& j) { return j.get() == found; });
  if (it == from.end()) RaiseExecutionError("Internal error: join optimization error");
  std::unique_ptr<TJoin> join = std::move(*it);
  from.erase(it);
  join->SourceTable = table;
  join->TargetTable = source;
  join->ReverseComparisons();
  // With the ends swapped, the side whose rows are all kept is now the source, which is a left
  // join.
  if (join->Kind == jkRightOuter) join->Kind = jkLeftOuter;
  const size_t place = table->LastJoinReferencedBy(*join);
  table->Joins.insert(table->Joins.begin() + static_cast<std::ptrdiff_t>(place), std::move(join));
  // The new root takes its old source's place; the rest follows the graph.
  std::swap(table->Position, source->Position);
  // Renumbering takes roots in list order, so the swapped positions must be sorted into the list
  // first.
  SortSourceTables();
  RenumberSourceTables();
}

// Works through inner joins and cross products only. A table reached just by a left outer join is
// not moved, since reversing that join would change the result.
void TDataQuery::MakeDriver(TSourceTable* table) {
  ReRootJoin(jkInner, table);
  RenumberSourceTables();
}

}  // namespace korvex
