// TDataQuery: one parsed SQL statement (or a sub-query, the source SELECT of
// an INSERT, a member of UNION, INTERSECT or EXCEPT) with its clause lists,
// options and the definition records validation builds.
//
// The statement object (TQueryStatement) owns the top query; a query owns
// its sub-queries and set-operation members. Parsing fills the members from
// the statement's expression parser; validation resolves tables and
// columns, type-checks the expressions and checks the limits before any
// table is written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/values/text_primitives.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/definition_checks.h"
#include "engine/cursor/filter_optimizer.h"
#include "engine/session/database_rights.h"
#include "engine/sql/sql_items.h"

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TFilter;
class TDataSession;
class TExpressionParser;
class TExpressionVerifier;
class TQueryStatement;

// Statement kinds.
enum : uint8_t {
  skSelect = 1,
  skInsert = 2,
  skUpdate = 3,
  skDelete = 4,
  skCreateTable = 5,
  skAlterTable = 6,
  skEmptyTable = 7,
  skOptimizeTable = 8,
  skExportTable = 9,
  skImportTable = 10,
  skVerifyTable = 11,
  skRepairTable = 12,
  skUpgradeTable = 13,
  skDropTable = 14,
  skRenameTable = 15,
  skCreateIndex = 16,
  skDropIndex = 17,
  skStartTransaction = 18,
  skRollback = 19,
  skCommit = 20,
};

// Query roles.
enum : uint8_t { qrStatement = 0, qrInsertSource = 1, qrSubQuery = 2 };

// Set operations.
enum : uint8_t {
  soNone = 0,
  soUnion = 1,
  soUnionAll = 2,
  soIntersect = 3,
  soIntersectAll = 4,
  soExcept = 5,
  soExceptAll = 6,
};

// Limits of a statement.
inline constexpr int kMaxResultColumns = 1024;
inline constexpr int kMaxClauseColumns = 1024;
inline constexpr int kMaxStringColumnSize = 512;
inline constexpr int kMaxColumnNameLength = 60;
inline constexpr int kMaxDefinedFields = 1024;
inline constexpr int kMaxDefinedIndexes = 31;
// Deepest nesting of queries inside queries (sub-queries and INSERT sources).
inline constexpr int kMaxQueryNesting = 32;

class TDataQuery {
 public:
  explicit TDataQuery(TQueryStatement* statement);
  virtual ~TDataQuery();
  TDataQuery(const TDataQuery&) = delete;
  TDataQuery& operator=(const TDataQuery&) = delete;

  // ---- links ---------------------------------------------------------------
  TQueryStatement* Statement;
  TDataQuery* ParentQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;
  std::vector<std::unique_ptr<TDataQuery>> SetQueries;
  int NestingLevel = 0;

  void AddSubQuery(std::unique_ptr<TDataQuery> query);
  // The statement's directory is going away with its session: the query
  // stops holding the directories it opened, so freeing it touches none.
  void ForgetDirectories();
  void AddSetQuery(std::unique_ptr<TDataQuery> query);
  TSourceTable* FirstSourceTable() const { return SourceTables.empty() ? nullptr : SourceTables.front().get(); }
  bool PlanWanted() const;
  TDataSession& Session() const;
  TDataDirectory& Directory() const;
  TExpressionParser& Parser() const;
  TExpressionVerifier& Verifier() const;

  // ---- statement -----------------------------------------------------------
  uint8_t StatementKind = 0;
  bool Executed = false;
  bool Parenthesised = false;
  bool IndexUnique = false;
  bool IndexNoCase = false;
  std::string StatementText;
  uint8_t QueryRole = qrStatement;
  uint8_t SetOperation = soNone;

  // ---- result --------------------------------------------------------------
  bool RequestLive = false;
  int32_t MaxRowCount = -1;
  int32_t RowsAffected = 0;
  double ExecutionSeconds = 0;
  bool LiveResult = false;
  bool ResultSharesSourceCursor = false;
  TDataDirectory* ResultDirectory = nullptr;
  std::unique_ptr<TDataCursor> ResultCursor;
  std::string TargetTableName;
  bool SelectAll = false;
  bool SelectIdentity = false;

  // ---- clause lists --------------------------------------------------------
  std::vector<std::unique_ptr<TSourceTable>> SourceTables;
  std::vector<std::unique_ptr<TJoinExpression>> JoinExpressions;
  std::vector<std::unique_ptr<TResultField>> ResultFields;
  std::vector<std::unique_ptr<TOrderByField>> OrderByFields;
  std::vector<std::unique_ptr<TGroupByField>> GroupByFields;
  std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
  std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
  std::vector<std::unique_ptr<TCreateField>> CreateFields;
  std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
  std::unique_ptr<TCreateIndex> TextIndex;
  std::vector<std::unique_ptr<TSourceTable>> AutoIncTables;
  // Hidden aggregate columns while the select list is parsed; moved to the
  // end of ResultFields by ValidateSelectColumns.
  std::vector<std::unique_ptr<TResultField>> AggregateFields;
  std::vector<TSourceTable*> TriedDriverTables;

  // ---- clause flags --------------------------------------------------------
  bool Distinct = false;
  bool HasJoins = false;
  bool NoJoinOptimize = false;
  bool JoinOptimizeCosts = false;
  bool HasWhere = false;
  bool HasGroupBy = false;
  bool HasHaving = false;
  bool HasOrderBy = false;
  bool ImplicitOrderBy = false;
  bool OrderByNoCase = false;
  bool HasCalculatedColumns = false;
  bool HasAggregateExpressions = false;
  bool HasRunningSum = false;
  bool HasAverage = false;
  bool HasStdDev = false;
  bool HasBlobColumns = false;
  bool HasCalculatedBlob = false;
  bool HasAggregateColumns = false;
  bool HasNonAggregateColumns = false;
  bool SingleGroupedRow = false;
  bool AggregateShortcut = false;
  uint8_t ShortcutIndexNumber = 0;

  ExpressionPtr WhereCondition;
  ExpressionPtr HavingCondition;
  // The HAVING condition as written, before its aggregates became columns.
  std::string HavingText;
  int32_t TopCount = -1;

  // ---- table options -------------------------------------------------------
  uint32_t LocaleId = 0;
  bool LocaleGiven = false;
  uint32_t IndexPageSize = 4096;
  bool IndexPageSizeGiven = false;
  uint32_t BlobBlockSize = 512;
  bool BlobBlockSizeGiven = false;
  std::string Description;
  bool DescriptionGiven = false;
  uint16_t UserMajorVersion = 1;
  bool UserMajorVersionGiven = false;
  uint16_t UserMinorVersion = 0;
  bool UserMinorVersionGiven = false;
  int32_t LastAutoInc = -1;
  bool LastAutoIncGiven = false;
  bool Encrypted = false;
  std::string Password;
  bool EncryptionGiven = false;
  std::unique_ptr<std::vector<std::string>> StopWords;
  bool StopWordsGiven = false;
  TCharSet SpaceChars;
  bool SpaceCharsGiven = false;
  TCharSet IncludeChars;
  bool IncludeCharsGiven = false;
  bool NoBackup = false;
  bool TableOptionsChanged = false;

  // ---- statement options ---------------------------------------------------
  bool IfExists = false;
  bool IfNotExists = false;
  std::string NewTableName;
  std::string IndexName;
  bool ForceIndexRebuild = false;
  bool ExclusiveImportExport = false;
  std::string FileName;
  char Delimiter = ',';
  bool WithHeaders = false;
  std::unique_ptr<std::vector<std::string>> ColumnNames;
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz ampm";
  char DecimalSeparator = '.';
  int32_t CommitInterval = 0;
  bool CommitIntervalGiven = false;
  bool CommitFlush = false;
  std::unique_ptr<std::vector<std::string>> TransactionTables;

  // ---- definition records built by validation ------------------------------
  std::vector<TFieldDefinition> FieldDefinitions;  // [0] is field 1
  TIndexDefinitions IndexDefinitions{};            // slot 0 primary, then secondary
  int IndexDefinitionCount = 0;                    // number of the last slot used
  TIndexDefinition TextIndexDefinition{};
  bool DefinitionsBuilt = false;

  // ---- parsing (sql_parser.cpp) --------------------------------------------
  void ParseStatement(TDataQuery* parentQuery);
  std::string ParseTableName();
  void ParseEndOfStatement();
  int ParseOpenParentheses();
  void ParseJoins(int& openParentheses);
  void ParseSetOperations();
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  void ParseTrailingClauses();
  void ParseCommitClause();
  void ParseTableOptions();
  void ParseIndexOptions();
  void ParseIndexColumns(TCreateIndex& index);
  uint8_t ParseCompression();
  void ParseImportExportOptions();
  bool ParseIfExists();
  bool ParseIfNotExists();
  std::string ParseDefaultConstant(int mode);
  void ParseLocale();
  void ParseEncryptedWith();

  // The item parsers of the select list and the clause expressions.
  void ParseSelectItem(TResultField& field);
  void ParseGroupByItem(TGroupByField& field);
  void ParseOrderByItem(TOrderByField& field);
  ExpressionPtr ParseJoinConditionExpression();
  ExpressionPtr ParseWhereExpression(bool inJoinContext);
  ExpressionPtr ParseHavingExpression();
  void CheckDuplicateAlias(const std::string& alias, TSourceTable* table);
  // Data change items.
  void ParseUpdateField(TUpdateField& field);
  void ParseValue(TUpdateValue& value, uint8_t parserFlags);
  // Definition items.
  void ParseColumnDefinition(TCreateField& field, bool typeRequired);
  void ParseColumnOptions(TCreateField& field);
  void ParseIndexColumn(TCreateIndexField& field);
  std::string ParseStringValue();
  char ParseCharValue();

  // ---- select list and clause checks (sql_select_list.cpp) -----------------
  void ExtractAggregates(TExpToken* expression);
  void SetAggregateKind(TResultField& field, TExpToken* aggregate);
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
  TSourceTable* FindSourceTableOfField(const std::string& tableAlias, const std::string& fieldName,
                                       int& fieldNumber, bool allowEmpty) const;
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
  // Appends one item to the statement's plan text, wrapped at 80 columns.
  void WritePlanLine(const std::string& text);
  // A section title, its underline and an empty line.
  void WritePlanSection(const std::string& title);
  void ReportQueryProgress(int percent, bool& abort);
  void RelayProgress(int percent);
  void RelaySteppedProgress(const std::string& text, int step);
  void RelayDataLost(TDataLossCause cause, const std::string& text, bool& continueFlag, bool& stopAsking);
  void RelayLog(const std::string& text);
  // Copies the result set into a table of the database (a path or a name).
  void SaveResult(const std::string& databaseName, const std::string& tableName, bool progressWanted);
  // Raises 11950 with the text.
  [[noreturn]] void RaiseExecutionError(const std::string& message) const;
  // The per-execution state of the source tables reset; without resetOnly
  // the sources are refreshed and "Tables Involved" written too.
  void PrepareSources(bool resetOnly);
  // Set by ExecuteSelect for a plain SELECT of one table: the refresh keeps
  // the table's read lock for the first read to give back.
  bool HoldSourceReadLock = false;
  void WriteTablesInvolved();
  void RefreshAutoIncTables();
  void StartTransaction();
  void RollbackTransaction();
  void CommitTransaction();
  // The cursor of the result: the answer table's, or the source table's
  // when the result is live.
  TDataCursor* AnswerCursor() const;
  // The result is a temporary answer table handed to the statement's user
  // (read-only to that user between executions).
  bool CannedForUsers() const;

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
  // Verifies the WHERE for this execution's parameter values unless the
  // last verification holds for them.
  void VerifyWhereForParameters();
  bool WhereParametersUnchanged() const;
  void RecordWhereParameters();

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
  TFilter* SubQueryFilter = nullptr;
  bool HasScanExpression = false;
  ExpressionPtr ScanExpression;
  bool HasPostJoinFilter = false;
  ExpressionPtr PostJoinFilter;
  bool CostAccumulated = false;
  int64_t TotalCost = 0;
  // TOP in the order of an index that also serves the WHERE: the rows are
  // read in that order from the first key the condition can accept up to
  // the last, the condition tested on each row (empty: no such walk).
  std::vector<uint8_t> WalkStartKey;
  std::vector<uint8_t> WalkEndKey;
  bool TopWalkPossible() const;
  // A plain SELECT of one table whose WHERE fixes the key of a unique index
  // reads that key's row (if any) without a filter: a walk over a span of
  // one key of that slot.
  bool KeyWalkPossible() const;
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
  // Keeps the single-key walk this execution chose over the whole WHERE,
  // when its parameters map onto the prepared tree.
  void KeepWalk(const TExpToken* condition, const TExpToken& prepared, const TDataCursor& cursor, uint8_t level);
  // Takes up the kept walk with this execution's parameters; false (the
  // WHERE is prepared as usual) when it does not fit them.
  bool TakeParametersIntoKeptWalk();
  // Without joins the second pass over the WHERE takes up what the first
  // decided for each table condition, instead of preparing it again.
  struct TConditionDecision {
    const TExpToken* Condition = nullptr;
    uint8_t Level = 0;
    bool Walk = false;
  };
  std::vector<TConditionDecision> ConditionDecisions;

  // ---- SELECT execution (sql_select_exec.cpp) ------------------------------
  bool OrderByIndexMatched = false;
  uint8_t OrderByIndexNumber = 0;
  bool OrderByOnCalculated = false;
  // Decides at preparation how the result is built: live, or canned into
  // an answer table that is created here.
  void PrepareSelectResult();
  void DecideOrderByIndex();
  bool IsLiveResultPossible() const;
  void SetLiveFieldDefs();
  void OpenSelectAnswerCursor();
  // The answer table's fields (the system fields of AVG and STDDEV added).
  std::vector<TFieldDefinition> AnswerFields(uint32_t& blobBlockSize);
  void CreateAnswerTable();
  bool ExecuteSelect();
  void ProduceIdentityRow();

  // ---- WHERE over the source tables (sql_where_exec.cpp) -------------------
  void ApplyWhere(bool beforeJoins);
  void ApplyTableCondition(bool beforeJoins, const TExpToken* condition, TSourceTable& table);
  void WriteWhereHeader();
  void AddToScanExpression(const TExpToken* condition);
  // Installs a prepared condition as an optimised filter of a source table (not yet active).
  TFilter* AddSourceFilter(TDataCursor& cursor, ExpressionPtr prepared);
  void AddToPostJoinFilter(const TExpToken* condition);

  // ---- plan sections (sql_plan_sections.cpp) -------------------------------
  void WriteResultSetGeneration();
  void WriteScanExpression();
  // "Result set will be ordered by ..." for an index of the driver (255:
  // physical record order).
  void WriteIndexOrderLine(uint8_t slot);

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
  void WriteJoinExecution();
  // Per-execution state of the joins (filters, ranges, residual trees).
  void ResetJoins();
  bool DriverFirstRow();
  bool DriverNextRow();
  bool DriverNextRowAfterDelete();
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
  bool AnswerKeyOrdersRowsOf(const TSourceTable& table) const;
  // Two tables joined on one equality whose rows come from memory, walked
  // in one loop (sql_join.cpp); per execution.
  std::shared_ptr<struct TJoinLoop> JoinLoop;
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
  std::shared_ptr<struct TSubQueryLookup> SubQueryLookup;
  // Whether this run's plain rows go into the lookup (Begin, Add per built
  // row, Finish) instead of the answer table.
  bool CollectsSubQueryKeys() const;
  // The answer's fields as its table would store them, for rows whose
  // keys are collected: the table is created only when a run stores them.
  std::vector<TFieldDefinition> SubQueryKeyFields;
  int32_t SubQueryKeyRowSize = 0;
  void PrepareSubQueryKeyFields();
  const TFieldDefinition& SubQueryKeyField(int fieldNumber) const;
  void BeginSubQueryKeys();
  void AddSubQueryKey(const uint8_t* row);
  void FinishSubQueryKeys();
  std::string SubQueryKey;
  // A canned single-table SELECT: each "column IN (sub-query)" of the scan
  // expression whose sub-query gave a few whole numbers also becomes the
  // filter "column IN (those numbers)" on the table, read through its index.
  void FilterBySubQueryKeys();
  // Every part of the scan expression became such a filter: the rows read
  // need no test of their own.
  bool ScanExpressionFiltered = false;

  // ---- set operations (sql_set_operations.cpp) -----------------------------
  void MergeSetQueries();

  // Aggregate nodes of select-list expressions and the hidden column each
  // stands for.
  std::unordered_map<const TExpToken*, TResultField*> AggregateColumns;

 private:
  void ParseSelect();
  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  void ParseMaintenance();
  void ParseStartTransaction();
  void ParseTransactionEnd();
  // FROM items: {"("} table-name [correlation] [EXCLUSIVE] {join}.
  TSourceTable* ParseFromItem(const char* const* followers, bool updateTarget);
  TSourceTable* AddSourceTable(bool positioned);
  // {"," from-item}; each "," makes the statement a join.
  void ParseMoreFromItems(const char* const* followers, bool positioned);
  void ParseJoinOptimizeOptions();
  // [WHERE] [commit-clause] [NOJOINOPTIMIZE] [JOINOPTIMIZECOSTS], end.
  void ParseDataChangeEnd();
  // A field or column-number item of ORDER BY or GROUP BY.
  template <typename Item>
  void ParseColumnItem(Item& item);
  void ParseCorrelation(TSourceTable& table, const char* const* followers);
  void ParsePrimaryKey(TCreateIndex& index);
  bool IsFollower(const char* const* followers) const;
  ExpressionPtr ParseChecked(ExpressionPtr tree);
  void ParseDataTypeInto(TCreateField& field, bool typeRequired);

  void ValidateSelect();
  void ValidateDataChange();
  void ValidateTableStatement();
  TDataDirectory* OpenTargetDirectory(const std::string& target, std::string& tableName);
  void ResolveIndexColumns(TIndexDefinition& index, const TCreateIndex& source, bool descending,
                           const std::vector<TFieldDefinition>& fields);
  void FillFieldDefinition(TFieldDefinition& definition, const TCreateField& field, int number);
  void RedefineField(TFieldDefinition& definition, const TCreateField& field);
  void ApplyExistingTableOptions(TDataCursor& cursor);
};

}  // namespace korvex
