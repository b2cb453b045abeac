// The two halves of a TDataQuery (data_query.h) beside its parsed text:
//
// TValidatedQuery: what validation and preparation decide once per
// prepare: the form of the result (live, or canned into an answer table
// opened here), the select list's facts, the ORDER BY index, the
// definition records of CREATE and ALTER. Executions read them; only a
// new prepare writes them.
//
// TQueryRunState: the state of the executions. Each execution resets its
// own part (filters, walks, costs, the join loop) before it reads a row;
// what one execution leaves for the next (a kept filter, a kept walk, the
// types the parameters were verified with) is said at each member.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/filter_optimizer.h"
#include "engine/expressions/exp_token.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TFilter;
class TSourceTable;

// The index slots of CREATE and ALTER, made at their first use: other
// statements never touch them (32 definitions to make and free).
class TStatementIndexes {
 public:
  TIndexDefinition& operator[](size_t slot) { return Slots()[slot]; }
  const TIndexDefinition& operator[](size_t slot) const {
    static const TIndexDefinition kNone{};
    return slots_ ? (*slots_)[slot] : kNone;
  }
  // Every slot empty.
  void Clear() { Slots().fill(TIndexDefinition()); }
  TIndexDefinitions All() const { return slots_ ? *slots_ : TIndexDefinitions{}; }

 private:
  TIndexDefinitions& Slots() {
    if (!slots_) slots_ = std::make_unique<TIndexDefinitions>();
    return *slots_;
  }
  std::unique_ptr<TIndexDefinitions> slots_;
};

struct TValidatedQuery {
  // ---- result --------------------------------------------------------------
  bool LiveResult = false;
  bool ResultSharesSourceCursor = false;
  TDataDirectory* ResultDirectory = nullptr;
  std::unique_ptr<TDataCursor> ResultCursor;

  // ---- grouping -------------------------------------------------------------
  bool SingleGroupedRow = false;
  bool AggregateShortcut = false;
  uint8_t ShortcutIndexNumber = 0;

  // ---- order -----------------------------------------------------------------
  bool OrderByIndexMatched = false;
  uint8_t OrderByIndexNumber = 0;
  // The index serves the order walked from its last key to its first (a
  // live result only).
  bool OrderByIndexReversed = false;
  // The index whose reversed walk gives the order (-1: none).
  int ReversedOrderIndex = -1;
  bool OrderByOnCalculated = false;

  // ---- the WHERE parts no filter serves --------------------------------------
  bool HasScanExpression = false;
  ExpressionPtr ScanExpression;

  // ---- definition records ----------------------------------------------------
  std::vector<TFieldDefinition> FieldDefinitions;  // [0] is field 1
  TStatementIndexes IndexDefinitions;              // slot 0 primary, then secondary
  int IndexDefinitionCount = 0;                    // number of the last slot used
  TIndexDefinition TextIndexDefinition{};
  bool DefinitionsBuilt = false;
};

struct TQueryRunState {
  bool Executed = false;
  int32_t RowsAffected = 0;
  double ExecutionSeconds = 0;
  // Set by ExecuteSelect for a plain SELECT of one table: the refresh keeps
  // the table's read lock for the first read to give back.
  bool HoldSourceReadLock = false;
  // Set by an INSERT on its source SELECT while it runs: each row the
  // SELECT makes goes to it instead of to the SELECT's answer.
  const std::function<void(uint8_t*)>* RowSink = nullptr;

  // The types the SET or VALUES items that are one parameter each were last
  // verified with: their checks depend on nothing else, so the next
  // execution with the same types only converts date and time texts; items
  // without parameters are verified once.
  struct TVerifiedValue {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint8_t IsNull = 0;
    // No parameter inside: verified for good.
    bool Fixed = false;
  };
  std::vector<TVerifiedValue> VerifiedValues;

  // The WHERE's parameters as its last verification saw them, when each is
  // an operand of a comparison, an IN list or BETWEEN and holds a value of
  // fixed size (no text, bytes or BLOB), not NULL: verifying again with
  // values of the same types changes nothing in the tree (no date text to
  // convert, no length or flag taken from a value), so it is skipped.
  struct TWhereParameter {
    TExpToken* Token = nullptr;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint8_t Scale = 0;
    int32_t DataSize = 0;
  };
  std::vector<TWhereParameter> WhereParameters;
  // WhereParameters holds every parameter of the WHERE, each of that form.
  bool WhereParametersPlain = false;

  // Filters this execution added to source cursors (dropped by the next).
  std::vector<std::pair<TDataCursor*, TFilter*>> SourceFilters;
  // A live result's WHERE filter, kept for the next execution: when the
  // WHERE prepares then to a tree of the same shape (only constants
  // differ), the filter takes the new constants and is rebuilt instead of
  // being dropped, made and optimised again.
  struct TKeptFilter {
    TDataCursor* Cursor = nullptr;
    TFilter* Filter = nullptr;
    // The prepared tree as it was made, and its nodes (now the filter's,
    // perhaps reordered) in that tree's pre-order.
    ExpressionPtr Shape;
    std::vector<TExpToken*> Nodes;
    // Shape's nodes in pre-order; Nodes sorted by address; room for a walk.
    std::vector<TExpToken*> ShapeNodes;
    std::vector<TExpToken*> SortedNodes;
    mutable std::vector<TExpToken*> Scratch;
    // AND or OR in the filter.
    bool HasAndOr = false;
    // The cursor's filter changes once the filter was added.
    uint64_t FilterChanges = 0;
    // Every parameter of the WHERE is a constant of the filter (and of
    // Shape) as it is, nothing in the WHERE is folded or rewritten by
    // preparing it: values of the same types go straight into those
    // constants, without preparing the WHERE again.
    struct TMappedParameter {
      const TExpToken* Token = nullptr;
      TExpToken* Node = nullptr;
      TExpToken* ShapeNode = nullptr;
    };
    std::vector<TMappedParameter> Parameters;
    bool ParametersMapped = false;
    // Left in place by PrepareSources for the WHERE to take up again.
    bool Pending = false;
    // Taken up by this execution, its cursor before the first row.
    bool AtBegin = false;
  };
  std::unique_ptr<TKeptFilter> KeptFilter;
  TFilter* SubQueryFilter = nullptr;
  bool HasPostJoinFilter = false;
  ExpressionPtr PostJoinFilter;
  bool CostAccumulated = false;
  int64_t TotalCost = 0;

  // TOP in the order of an index that also serves the WHERE: the rows are
  // read in that order from the first key the condition can accept up to
  // the last, the condition tested on each row (empty: no such walk).
  std::vector<uint8_t> WalkStartKey;
  std::vector<uint8_t> WalkEndKey;
  // The slot of the walk's index; with WalkSingleKey at most one row lies in
  // the span.
  int WalkSlot = -1;
  bool WalkSingleKey = false;
  // Every key of the walk's span passes the WHERE: its rows need no test.
  bool WalkExact = false;
  // A plain SELECT of one table whose whole WHERE one index serves: the
  // records of WalkRanges in WalkSlot's index, read in file order (a
  // filter's order) without a filter, the WHERE tested on each.
  bool WalkRange = false;
  TKeyRanges WalkRanges;
  // The WHERE a walk tests on each row, prepared once for the execution.
  ExpressionPtr WalkCondition;
  // A single-key walk's prepared WHERE, kept for the next execution of the
  // statement: when this execution's parameters map onto its constants with
  // the types they had, they go into it and the key is made again, without
  // preparing and optimising the WHERE again. Between executions the tree
  // is in Condition, during one in WalkCondition.
  struct TKeptWalk {
    ExpressionPtr Condition;
    std::vector<TKeptFilter::TMappedParameter> Parameters;
    const TDataCursor* Cursor = nullptr;
    uint64_t FieldLayout = 0;
    int Slot = -1;
    uint8_t Level = 0;
  };
  std::unique_ptr<TKeptWalk> KeptWalk;
  // Without joins the second pass over the WHERE takes up what the first
  // decided for each table condition, instead of preparing it again.
  struct TConditionDecision {
    const TExpToken* Condition = nullptr;
    uint8_t Level = 0;
    bool Walk = false;
  };
  std::vector<TConditionDecision> ConditionDecisions;

  // ---- joins ---------------------------------------------------------------
  std::vector<TSourceTable*> TriedDriverTables;
  // Set by a forward walk whose rows all go to the statement's own answer,
  // kept in its key's order: a join of two tables on one equality may then
  // walk its target in blocks with the driver's rows in memory, when the
  // answer's key holds the target's primary key (AnswerKeyOrdersRowsOf).
  bool JoinWalkMayTurn = false;
  // Set with JoinWalkMayTurn when nothing tests the rows either (the WHERE
  // is all in the cursors' filters and ranges): a table walked in blocks may
  // then take its rows from its index keys, in its primary key's order, when
  // they hold every field the statement reads.
  bool KeyWalkMayServe = false;
  // Set with KeyWalkMayServe when the answer holds its rows in memory: a
  // table alone whose rows come from its index keys lends their block to
  // it, each walked row's bytes free for a held row.
  class TAnswerBulkAppend* HeldRowsBorrower = nullptr;
  // With HeldRowsBorrower, when each answer row is the driver's record's
  // bytes alone: per column, where they lie in the record, where in the
  // answer row, how many. The rows then go to the answer in one call when
  // they lie in the block as its rows do.
  struct TColumnBytes {
    uint16_t From = 0;
    uint16_t To = 0;
    uint16_t Bytes = 0;
  };
  std::vector<TColumnBytes> HeldRowsColumns;
  // Two tables joined on one equality whose rows come from memory, walked
  // in one loop (sql_join.cpp); per execution.
  std::shared_ptr<struct TJoinLoop> JoinLoop;

  // ---- sub-queries ---------------------------------------------------------
  std::shared_ptr<struct TSubQueryLookup> SubQueryLookup;
  // The answer's fields as its table would store them, for rows whose
  // keys are collected: the table is created only when a run stores them.
  std::vector<TFieldDefinition> SubQueryKeyFields;
  int32_t SubQueryKeyRowSize = 0;
  std::string SubQueryKey;
  // Every part of the scan expression became a filter of the table: the
  // rows read need no test of their own.
  bool ScanExpressionFiltered = false;
};

}  // namespace korvex
