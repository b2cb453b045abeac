// TQueryPlan: what one execution of a statement decided, item by item, in
// the order it decided it: which tables it read, how the result is built,
// where each part of the WHERE and of each join went and at what cost,
// how the joins were ordered, how each IN sub-query was looked up. A
// sub-query's items stand where it ran, inside its parent's.
//
// The items hold facts, never text: the plan text a caller asks for is
// made from them by PlanLines (sql_plan_text.cpp), once the execution
// ended or failed. The items are collected only when a plan is wanted.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvex {

// A query starts: the statement itself, a sub-query or a set-operation
// member, with its SQL text (passwords masked when the text is made).
struct TPlanQueryStart {
  bool Statement = true;
  bool SubQuery = false;
  uint8_t SetOperation = 0;
  std::string Sql;
};

// A query ended; the statement's own end tells its rows and time.
struct TPlanQueryEnd {
  bool Statement = true;
  int32_t RowsAffected = 0;
  double Seconds = 0;
};

// The tables read, as their refresh found them.
struct TPlanTables {
  struct TTable {
    std::string Name;
    std::string Alias;
    bool Exclusive = false;
    int64_t Rows = 0;
  };
  std::vector<TTable> Tables;
};

// The order of a result given by an index of its first table (255: the
// physical record order).
struct TPlanIndexOrder {
  uint8_t Slot = 255;
  // Read from the index's last key to its first.
  bool Reversed = false;
  std::string IndexName;
  std::string Table;
};

// How the result set is built.
struct TPlanResultSet {
  bool Live = false;
  enum class TRows : uint8_t { Rows, OneGroupedRow, GroupedRows, DistinctRows };
  TRows Rows = TRows::Rows;
  std::vector<std::string> GroupColumns;
  // The HAVING as written (empty: none).
  std::string Having;
  bool OrderedByIndex = false;
  TPlanIndexOrder IndexOrder;
  // Ordered by a temporary index: "name ASC" or "name DESC" per column.
  bool OrderedByColumns = false;
  std::vector<std::string> OrderColumns;
  bool OrderNoCase = false;
  bool OrderedByGrouping = false;
  bool Merged = false;
};

// The notes that head the WHERE's section (or a join's condition).
struct TPlanWhere {
  bool TextSearch = false;
  bool Not = false;
};

// One condition and where it is decided.
struct TPlanCondition {
  enum class TUse : uint8_t {
    EachCandidateRow,  // tested on each candidate row of the table
    AfterOuterJoin,    // tested on each row after the OUTER join whose target is the table
    BeforeJoins,       // a filter of the table before any joins
    JoinFilter,        // a join's filter on its target, bound to each outer row
    JoinByValue,       // a join's rows taken by value (an index range, or rows in memory)
    JoinResidual,      // the part of a join no filter serves
    SubQuery,          // an IN sub-query looked up through its answer's index
  };
  TUse Use = TUse::EachCandidateRow;
  std::string Expression;
  uint8_t Level = 0;
  bool Rewritten = false;
  int64_t Rows = 0;
  int64_t Cost = 0;
  // Joins: JOINOPTIMIZECOSTS shows the cost per candidate row.
  bool CostShown = false;
  // JoinFilter: the notes of its section.
  TPlanWhere Notes;
  std::string Table;
  std::string Alias;
};

// The WHERE's parts no filter serves, tested on each candidate row.
struct TPlanScanExpression {
  std::string Expression;
};

// The joins as declared, before the optimiser may reorder them.
struct TPlanJoinOrder {
  std::string Description;
  bool Reorderable = true;  // no NOJOINOPTIMIZE
};

// What the optimiser did with the join order.
struct TPlanJoinReorder {
  enum class TOutcome : uint8_t { Reordered, NotAttempted, AlreadyOptimal };
  TOutcome Outcome = TOutcome::AlreadyOptimal;
  std::string Description;  // Reordered: the new order
};

struct TPlanJoinExecution {
  bool Costs = false;
};

using TPlanItem = std::variant<TPlanQueryStart, TPlanQueryEnd, TPlanTables, TPlanResultSet, TPlanWhere, TPlanCondition,
                               TPlanScanExpression, TPlanJoinOrder, TPlanJoinReorder, TPlanJoinExecution>;

class TQueryPlan {
 public:
  void Add(TPlanItem item) { items_.push_back(std::move(item)); }
  void Clear() { items_.clear(); }
  const std::vector<TPlanItem>& Items() const { return items_; }

 private:
  std::vector<TPlanItem> items_;
};

// The plan's text: one entry per line of the plan, each wrapped at 80
// columns (WrapPlanText).
std::vector<std::string> PlanLines(const TQueryPlan& plan);

}  // namespace korvex
