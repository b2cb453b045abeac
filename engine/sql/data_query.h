// TDataQuery: one SQL statement (or a sub-query, the source SELECT of an
// INSERT, a member of UNION, INTERSECT or EXCEPT) in three parts:
//   TParsedQuery (sql_parsed_query.h)  what the text says, filled by the parser;
//   TValidatedQuery (sql_query_state.h) what validation decides once per prepare;
//   TQueryRunState (sql_query_state.h)  the state of the executions.
// The operations below validate the parsed query, decide its plan and run
// it; the row loops of SELECT and of INSERT, UPDATE and DELETE are objects
// of one execution each (TSelectRun, TDataChange).
//
// The statement object (TQueryStatement) owns the top query; a query owns
// its sub-queries and set-operation members.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/cursor/cursor_events.h"
#include "engine/cursor/definition_checks.h"
#include "engine/session/database_rights.h"
#include "engine/sql/sql_items.h"
#include "engine/sql/sql_parsed_query.h"
#include "engine/sql/sql_query_plan.h"
#include "engine/sql/sql_query_state.h"

namespace korvex {

class TCursorTableInfo;
class TDataCursor;
class TFilter;

class TDataQuery : public TParsedQuery, public TValidatedQuery, public TQueryRunState {
 public:
  explicit TDataQuery(TQueryStatement* statement);
  ~TDataQuery();

  // The statement's directory is going away with its session: the query
  // stops holding the directories it opened, so freeing it touches none.
  void ForgetDirectories();

  // ---- select list and clause checks (sql_select_list.cpp) -----------------
  void ValidateSelectColumns();
  void ExpandTableColumns(TSourceTable& table, size_t& position, int32_t line, int32_t column);
  std::string NameResultColumn(const std::string& text, const std::string& alias, size_t fieldIndex,
                               uint8_t kind) const;
  static std::string MakeNumberedName(const std::string& base, int number);
  void ReplaceAggregates(TExpToken* expression);
  void CheckOrderBy();
  void CheckGroupBy();
  void CheckDistinct();
  void RewriteHaving();
  bool IsAggregateOnly() const { return HasAggregateColumns && !HasNonAggregateColumns; }
  bool CanUseAggregateShortcut();
  TResultField* FindResultColumn(bool includeAggregates, const std::string& name, int& number,
                                 const std::string& tableAlias) const;
  TResultField* FindColumnForExpression(const TExpToken* expression) const;
  // `hint`: the field number the name is expected at (TSourceTable::FieldNumber).
  TSourceTable* FindSourceTableOfField(const std::string& tableAlias, const std::string& fieldName,
                                       int& fieldNumber, bool allowEmpty, int hint = 0) const;
  TSourceTable* FindSourceTable(const std::string& tableAlias) const;
  // The number of select-list columns that are not hidden aggregates.
  int VisibleColumnCount() const;

  // ---- validation (sql_validation.cpp) -------------------------------------
  void ValidateStatement();
  void CheckStatementRights(TDataDirectory& directory, std::optional<TDatabaseRight> right);
  void OpenSourceTables();
  // Opens the tables LASTAUTOINC() and IDENT_CURRENT() name; they are known
  // once the statement's expressions are verified.
  void OpenAutoIncTables();
  void AllocateSourceBuffers();
  void OpenAnswerCursor();
  void VerifyWhere();
  void VerifyJoinConditions();
  void VerifyHaving(bool resultColumns);
  void ResolveUpdateFields(bool allowStar);
  void VerifyUpdateValues();
  void BuildCreateDefinitions();
  void BuildCreateIndexDefinition();
  void BuildAlterDefinitions();

  // ---- execution (sql_execution.cpp) ---------------------------------------
  // Runs the statement: sub-queries and set-operation members first, then
  // the statement's own work by kind. resultCursor receives the result
  // cursor of a SELECT, nullptr otherwise. False when the query-progress
  // callback stopped the rows of a SELECT.
  bool ExecuteStatement(TDataCursor*& resultCursor);
  // Appends an item to the statement's plan (only while a plan is wanted).
  void AddPlan(TPlanItem item);
  void ReportQueryProgress(int percent, bool& abort);
  void RelayProgress(int percent);
  void RelaySteppedProgress(const std::string& text, int step);
  void RelayDataLost(TDataLossCause cause, const std::string& text, bool& continueFlag, bool& stopAsking);
  void RelayLog(const std::string& text);
  // Copies the result set into a table of the database (a path or a name).
  void SaveResult(const std::string& databaseName, const std::string& tableName, bool progressWanted);
  // The per-execution state of the source tables reset; without resetOnly
  // the sources are refreshed and "Tables Involved" written too.
  void PrepareSources(bool resetOnly);
  void WriteTablesInvolved();
  void RefreshAutoIncTables();
  void StartTransaction();
  void RollbackTransaction();
  void CommitTransaction();
  // The cursor of the result: the answer table's, or the source table's
  // when the result is live.
  TDataCursor* AnswerCursor() const;
  // The table name of the result cursor (empty without one).
  std::string ResultTableName() const;
  // The result is a temporary answer table handed to the statement's user
  // (read-only to that user between executions).
  bool CannedForUsers() const;

  // Verifies the WHERE for this execution's parameter values unless the
  // last verification holds for them.
  void VerifyWhereForParameters();
  bool WhereParametersUnchanged() const;
  void RecordWhereParameters();

  // Whether the kept filter is still its cursor's only filter, unchanged.
  bool KeptFilterUsable() const;
  // Gives the kept filter the constants of `prepared` and rebuilds it;
  // false (nothing changed) when the shapes differ.
  bool ReuseKeptFilter(const TExpToken& prepared);
  // Gives the kept filter this execution's parameter values when it maps
  // them and they have the types it was made with; false (nothing changed)
  // otherwise.
  bool TakeParametersIntoKeptFilter();
  // This execution's parameters go into a kept tree as they are: the same
  // count and, for each, the type of the constant it replaced.
  bool KeptParametersFit(const std::vector<TKeptFilter::TMappedParameter>& parameters) const;
  // The kept filter's constants changed: rebuilt, the cursor before the first row.
  void RebuildKeptFilter();
  // Drops a kept filter still pending.
  void DropPendingFilter();
  bool TopWalkPossible() const;
  // A plain SELECT of one table whose WHERE fixes the key of a unique index
  // reads that key's row (if any) without a filter: a walk over a span of
  // one key of that slot.
  bool KeyWalkPossible() const;
  // Keeps the single-key walk this execution chose over the whole WHERE,
  // when its parameters map onto the prepared tree.
  void KeepWalk(const TExpToken* condition, const TExpToken& prepared, const TDataCursor& cursor, uint8_t level);
  // Takes up the kept walk with this execution's parameters; false (the
  // WHERE is prepared as usual) when it does not fit them.
  bool TakeParametersIntoKeptWalk();

  // ---- SELECT execution (sql_select_exec.cpp) ------------------------------
  // Decides at preparation how the result is built: live, or canned into
  // an answer table that is created here.
  void PrepareSelectResult();
  void DecideOrderByIndex();
  bool IsLiveResultPossible() const;
  void SetLiveFieldDefs();
  bool ShowsStoredFields(const TDataCursor& cursor) const;
  void OpenSelectAnswerCursor();
  // The answer table's fields (the system fields of AVG and STDDEV added).
  std::vector<TFieldDefinition> AnswerFields(uint32_t& blobBlockSize);
  void CreateAnswerTable();
  bool ExecuteSelect();
  void ProduceIdentityRow();

  // ---- WHERE over the source tables (sql_where_exec.cpp) -------------------
  void ApplyWhere(bool beforeJoins);
  // Serves one table's condition by a filter, a walk or a test of each row;
  // where it went, for the plan (nothing when a walk or a kept filter took it,
  // or the other pass serves it).
  std::optional<TPlanCondition> ApplyTableCondition(bool beforeJoins, const TExpToken* condition,
                                                    TSourceTable& table);
  void PlanWhereHeader();
  void AddToScanExpression(const TExpToken* condition);
  // Installs a prepared condition as an optimised filter of a source table (not yet active).
  TFilter* AddSourceFilter(TDataCursor& cursor, ExpressionPtr prepared);
  void AddToPostJoinFilter(const TExpToken* condition);

  // ---- plan items (sql_plan_sections.cpp) ----------------------------------
  void PlanResultSet();
  void PlanScanExpression();
  // The order an index of the driver gives (255: physical record order).
  TPlanIndexOrder IndexOrderOf(uint8_t slot) const;

  // ---- join graph and join order (sql_join_graph.cpp, sql_join.cpp) -------
  // Builds the joins of a query over several tables (or the WHERE split of
  // one): cross products along the FROM list, the JOIN clauses, right joins
  // turned round, comparisons between tables taken from WHERE, the targets
  // checked and the tables put in join order.
  void BuildJoinGraph();
  void ChainSourceTables();
  void AddJoinClauses();
  void RewriteRightJoins();
  void ExtractJoinConditions();
  void CheckJoinTargets();
  void SortSourceTables();
  void RenumberSourceTables();
  void SplitJoinConditionsOfTables();
  bool HasJoinGraph() const;
  TJoin* JoinSource(uint8_t kind, const TSourceTable* table) const;
  bool IsInnerJoinTarget(const TSourceTable* table) const { return JoinSource(jkInner, table) != nullptr; }
  bool HasOuterAncestor(uint8_t kind, const TSourceTable* table) const;
  void ReRootJoin(uint8_t kind, TSourceTable* table);
  void MakeDriver(TSourceTable* table);
  bool ShouldReorderJoins();
  TSourceTable* ReorderCandidate();
  bool JoinConditionsFitOrder() const;
  uint8_t JoinOptimizationLevel();
  void OptimizeJoinOrder();
  std::string JoinDescription() const;
  void PlanJoinExecution();
  // Per-execution state of the joins (filters, ranges, residual trees).
  void ResetJoins();
  bool DriverFirstRow();
  bool DriverNextRow();
  bool DriverNextRowAfterDelete();
  bool AnswerKeyOrdersRowsOf(const TSourceTable& table) const;
  // The combinations backwards, from the last.
  bool DriverLastRow();
  bool DriverPriorRow();
  // The expression tree's table references: the set and whether parts of
  // different tables are combined other than as the sides of a comparison.
  struct TConditionTables {
    std::vector<TSourceTable*> Tables;
    bool Mixed = false;
  };
  TConditionTables TableOfCondition(const TExpToken* condition) const;
  TSourceTable* TableOfField(const TExpToken* column) const;

  // ---- sub-queries (sql_subquery.cpp) --------------------------------------
  // This query is an IN sub-query: whether its rows hold the value of the
  // IN node's tested expression (evaluated by the caller).
  bool ExecuteSubQuery(TExpToken* inNode);
  // Whether this run's plain rows go into the lookup (Begin, Add per built
  // row, Finish) instead of the answer table.
  bool CollectsSubQueryKeys() const;
  void PrepareSubQueryKeyFields();
  const TFieldDefinition& SubQueryKeyField(int fieldNumber) const;
  void BeginSubQueryKeys();
  void AddSubQueryKey(const uint8_t* row);
  void FinishSubQueryKeys();
  // A canned single-table SELECT: each "column IN (sub-query)" of the scan
  // expression whose sub-query gave a few whole numbers also becomes the
  // filter "column IN (those numbers)" on the table, read through its index.
  void FilterBySubQueryKeys();

  // ---- set operations (sql_set_operations.cpp) -----------------------------
  void MergeSetQueries();

 private:
  void ValidateSelect();
  void ValidateDataChange();
  void ValidateTableStatement();
  TDataDirectory* OpenTargetDirectory(const std::string& target, std::string& tableName);
  void ResolveIndexColumns(TIndexDefinition& index, const TCreateIndex& source, bool descending,
                           const std::vector<TFieldDefinition>& fields);
  void FillFieldDefinition(TFieldDefinition& definition, const TCreateField& field, int number);
  void RedefineField(TFieldDefinition& definition, const TCreateField& field);
  void ApplyExistingTableOptions(TCursorTableInfo& cursor);
};

}  // namespace korvex
