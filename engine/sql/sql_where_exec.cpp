// The WHERE condition at execution: each table's condition becomes a filter
// of its cursor (resolved through the indexes where the optimiser can), or,
// when no index helps, a test of each candidate row; with the plan lines
// that say which.
#include <functional>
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

// cond AND more, taking both over.
ExpressionPtr AndTogether(ExpressionPtr left, ExpressionPtr right) {
  if (!left) return right;
  ExpressionPtr node = NewExpressionNode();
  node->Kind = kindBinary;
  node->Operator = opAnd;
  node->DataType = dtBoolean;
  node->DataSize = 2;
  node->SetDataSize(2);
  node->Left = left.release();
  node->Right = right.release();
  node->Left->Parent = node.get();
  node->Right->Parent = node.get();
  return node;
}

}  // namespace

void TDataQuery::WriteWhereHeader() {
  if (!PlanWanted()) return;
  WritePlanSection("WHERE Clause Execution");
  const TExpToken* where = WhereCondition.get();
  if (where && ExpressionHasTextSearch(where)) {
    WritePlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
                  "costs");
    WritePlanLine("");
  }
  if (where && ExpressionHasNot(where)) {
    WritePlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
                  "need for an additional record scan to remove deleted records");
    WritePlanLine("");
  }
}

void TDataQuery::ApplyWhere(bool beforeJoins) {
  if (!WhereCondition) return;
  if (beforeJoins || LiveResult) WriteWhereHeader();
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
    ApplyTableCondition(beforeJoins, node, *table);
  };
  walk(WhereCondition.get());
}

void TDataQuery::ApplyTableCondition(bool beforeJoins, const TExpToken* condition, TSourceTable& table) {
  TDataCursor& cursor = *table.Cursor;
  const bool plan = PlanWanted();
  const auto writeCondition = [&] {
    WritePlanLine("The expression:");
    WritePlanLine("");
    WritePlanLine(ExpressionToSql(condition));
    WritePlanLine("");
  };
  const bool direct = LiveResult || (SingleGroupedRow && AggregateShortcut);
  uint8_t level = 0;
  ExpressionPtr prepared = PrepareExpression(condition, this, ReadSourceFieldValue, false, false, LocaleId);
  if (!prepared) return;
  if (!direct) {
    TFilterOptimizer optimizer(cursor);
    level = optimizer.OptimizeFilterExpression(prepared.get(), false);
  }
  const bool outerTarget = HasJoins && HasOuterAncestor(jkLeftOuter, &table);
  if (!direct && outerTarget && (level > 0 ? beforeJoins : !beforeJoins)) {
    // Rows of an outer join's target are decided after the join.
    AddToPostJoinFilter(condition);
    if (plan) {
      writeCondition();
      WritePlanLine("will be applied to each candidate row in the result set as the result set is generated due to "
                    "the " + table.TableName + " table (" + table.AliasName + ") being the target of an OUTER join");
      WritePlanLine("");
    }
    return;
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
      if (plan) {
        const TExpToken* root = filter->Expression();
        writeCondition();
        WritePlanLine(std::string(filter->Reordered() ? "has been rewritten and is " : "is ") +
                      OptimizationLevelText(filter->OptimizeLevel()) + ", covers " +
                      std::to_string(root ? root->EstimatedCount : 0) + " rows or index keys, costs " +
                      std::to_string(cost) + " bytes, and will be applied to the " + table.TableName + " table (" +
                      table.AliasName + ") before any joins");
        WritePlanLine("");
      }
      cursor.ActivateFilter(filter);
      return;
    }
  }
  if (direct || level > 0) {
    if (!direct && !beforeJoins) return;  // applied before the joins
    TFilterOptions options;
    options.Tree = prepared.release();
    options.OwnsExpression = true;
    options.Optimize = true;
    TFilter* filter = cursor.AddFilter(options);
    SourceFilters.emplace_back(&cursor, filter);
    const TExpToken* root = filter->Expression();
    CostAccumulated = true;
    TotalCost += root ? root->Cost : 0;
    if (plan) {
      writeCondition();
      WritePlanLine(std::string(filter->Reordered() ? "has been rewritten and is " : "is ") +
                    OptimizationLevelText(filter->OptimizeLevel()) + ", covers " +
                    std::to_string(root ? root->EstimatedCount : 0) + " rows or index keys, costs " +
                    std::to_string(root ? root->Cost : 0) + " bytes, and will be applied to the " + table.TableName +
                    " table (" + table.AliasName + ") before any joins");
      WritePlanLine("");
    }
    cursor.ActivateFilter(filter);
    return;
  }
  if (beforeJoins) return;
  AddToPostJoinFilter(condition);
  if (plan) {
    writeCondition();
    WritePlanLine("is " + OptimizationLevelText(0) + " and will be applied to each candidate row in the " +
                  table.TableName + " table (" + table.AliasName + ") as the result set is generated");
    WritePlanLine("");
  }
}

void TDataQuery::AddToScanExpression(const TExpToken* condition) {
  ScanExpression = AndTogether(std::move(ScanExpression), CopyExpression(condition));
  HasScanExpression = true;
}

void TDataQuery::AddToPostJoinFilter(const TExpToken* condition) {
  PostJoinFilter = AndTogether(std::move(PostJoinFilter), CopyExpression(condition));
  HasPostJoinFilter = true;
}

}  // namespace korvex
