// The clause items of a parsed SQL statement: select-list columns, ORDER BY
// and GROUP BY items, the targets and values of INSERT and UPDATE, the column
// and index definitions of CREATE and ALTER, JOIN clauses and joins, and the
// source tables. Every item belongs to one TDataQuery (its Query) and owns
// the expression trees it holds unless said otherwise.
//
// A source table resolves a table reference of the statement into a
// database and a table name, opens a cursor on it and keeps the record
// buffer of its current row.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/exp_token.h"

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TDataTable;
class TFilter;
class TFilterOptimizer;
class TSourceTable;

// Aggregate kinds of a result column.
enum : uint8_t {
  agNone = 0,
  agSum = 1,
  agRunSum = 2,
  agMin = 3,
  agMax = 4,
  agAverage = 5,
  agStdDev = 6,
  agCount = 8,
};

struct TResultField {
  explicit TResultField(TDataQuery* query) : Query(query) {}

  // When the name differs it is stored; an empty ColumnName takes it too
  // unless it is "*".
  void SetSourceColumnName(const std::string& name);
  TDataQuery* Query;
  ExpressionPtr Expression;
  ExpressionPtr AliasExpression;
  std::string Alias;  // the name after AS, or a bare alias; empty when none
  std::string SourceColumnName;
  std::string TableAlias;
  std::string ColumnName;
  bool NameGenerated = true;
  std::string Text;

  TSourceTable* SourceTable = nullptr;
  int16_t SourceFieldNumber = -1;
  uint8_t SourceType = 0;
  uint8_t SourceSubtype = 0;
  uint16_t SourceSize = 0;
  uint8_t SourceScale = 0;
  int16_t ResultFieldNumber = 0;
  uint8_t ResultType = 0;
  uint8_t ResultSubtype = 0;
  uint16_t ResultSize = 0;
  uint8_t ResultScale = 0;
  bool Calculated = false;
  uint8_t Aggregate = agNone;
  int16_t CountField = 0;
  int16_t SumField = 0;
  bool CountStar = false;
  bool HiddenAggregate = false;
  bool ContainsAggregates = false;
};

struct TOrderByField {
  explicit TOrderByField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  ExpressionPtr Expression;
  std::string ColumnName;
  std::string TableAlias;
  int32_t ColumnNumber = 0;  // 0: the item names a column
  bool Descending = false;
  std::string Text;
};

struct TGroupByField {
  explicit TGroupByField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  ExpressionPtr Expression;
  std::string ColumnName;
  std::string TableAlias;
  int32_t ColumnNumber = 0;
  std::string Text;
};

// A target column of INSERT or UPDATE; the field members are filled when
// the column is matched with the target table.
struct TUpdateField {
  explicit TUpdateField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  ExpressionPtr Expression;
  std::string ColumnName;
  std::string TableAlias;
  std::string Text;
  int16_t FieldNumber = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
};

struct TUpdateValue {
  explicit TUpdateValue(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  ExpressionPtr Expression;
  std::string Text;
};

// A column definition of CREATE TABLE, or an ADD, REDEFINE or DROP item of
// ALTER TABLE.
struct TCreateField {
  explicit TCreateField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  ExpressionPtr NameExpression;
  ExpressionPtr NewNameExpression;
  std::string ColumnName;
  std::string NewColumnName;
  uint16_t FieldNumber = 0;
  bool TypeGiven = false;
  uint8_t DataType = 0;
  uint8_t Subtype = 0;
  uint16_t Size = 0;
  uint8_t Scale = 0;
  std::string Description;
  bool Required = false;
  uint8_t CharCase = 0;  // 0 no change, 1 lower, 2 upper
  uint8_t Compression = 0;
  std::string MinimumText;
  std::string MaximumText;
  std::string DefaultText;
  bool DescriptionGiven = false;
  bool RequiredGiven = false;
  bool CharCaseGiven = false;
  bool CompressionGiven = false;
  bool MinimumGiven = false;
  bool MaximumGiven = false;
  bool DefaultGiven = false;
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  uint16_t Position = 0;  // AT n; 0 none
  bool IfExists = false;
  bool IfNotExists = false;
  std::string Text;
};

struct TCreateIndexField {
  explicit TCreateIndexField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  ExpressionPtr Expression;
  std::string ColumnName;
  bool Descending = false;
  std::string Text;
};

// An index definition: a primary key of CREATE or ALTER TABLE, the index of
// CREATE INDEX, or the text index.
struct TCreateIndex {
  explicit TCreateIndex(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string IndexName;
  std::vector<std::unique_ptr<TCreateIndexField>> Columns;
  bool Unique = false;
  bool NoCase = false;
  uint8_t Compression = 0;  // 0 none, 1 duplicate bytes, 2 trailing bytes, 3 full
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  int32_t Line = 0;
  int32_t Column = 0;
};

// Join kinds.
enum : uint8_t {
  jkCross = 0,
  jkInner = 1,
  jkLeftOuter = 2,
  jkRightOuter = 3,
};

// One JOIN ... ON clause. The condition is handed on to a TJoin when the
// join graph is built.
struct TJoinExpression {
  TJoinExpression(TDataQuery* query, uint8_t kind, ExpressionPtr condition, TSourceTable* joinedTable)
      : Query(query), Kind(kind), JoinedTable(joinedTable), Condition(std::move(condition)) {}
  TDataQuery* Query;
  uint8_t Kind;
  TSourceTable* JoinedTable;
  ExpressionPtr Condition;
};

// A join from one source table to a later one.
struct TJoin {
  TJoin(TSourceTable* source, uint8_t kind, ExpressionPtr condition, TSourceTable* target)
      : SourceTable(source), Kind(kind), TargetTable(target), Condition(std::move(condition)) {}
  TSourceTable* SourceTable;
  uint8_t Kind;
  TSourceTable* TargetTable;
  ExpressionPtr Condition;
  // The condition bound to the outer rows, installed on the target's cursor
  // (owned by that cursor's filter list).
  TFilter* Filter = nullptr;
  uint8_t OptimizeLevel = 0;
  bool Reported = false;

  // Operations of sql_join.cpp.
  void AddCondition(uint8_t kind, ExpressionPtr condition);
  void ReverseComparisons();
  void DropFilter();
  void SplitCondition();
  void InstallFilter();
  void ReportResidual();
  // Moves the target to its first rows for the current outer rows (its
  // last rows when backward).
  bool Step(bool backward = false);
  bool ReferencesTable(const TSourceTable* table) const;
  bool DecideRowSource();
  // Whether a target row read through the range or from memory meets the
  // rest of the condition.
  bool RestHolds(const uint8_t* record);
  // Per-execution state cleared (the filter went with the cursor's filters).
  void ResetExecution();
  // The most bytes of rows a join keeps in memory (64 MiB); tests lower it.
  static int64_t MaxRowsBytes();
  static void SetMaxRowsBytes(int64_t bytes);

  // An equality with an index of the target led by its column: each outer
  // row sets a range on that index instead of rebuilding a filter.
  bool RangeDecided = false;
  bool UsesRange = false;
  bool RangeEmpty = false;
  uint8_t RangeIndex = 0;
  int16_t RangeField = 0;
  TExpToken* RangeOuter = nullptr;  // the outer side, inside Condition
  std::vector<uint8_t> RangeRecord;
  // An equality on a target of moderate size: the target's rows read once
  // into memory by value, each outer row taking the rows of its value.
  std::shared_ptr<struct TJoinRows> HashRows;
  // With TurnWanted, where the target's rows would go into memory the
  // outer rows go there instead and the target is walked (TJoinLoop);
  // Turned tells it happened.
  bool TurnWanted = false;
  bool Turned = false;
  // The parts of an AND condition besides the equality that serves the
  // range or the rows in memory, and their binding (like a filter's).
  ExpressionPtr RestCondition;
  ExpressionPtr RestFilter;
  std::vector<std::pair<TExpToken*, TExpToken*>> RestLinks;
  // Constants of the bound filter and the outer expressions they come from.
  std::vector<std::pair<TExpToken*, TExpToken*>> Links;
};

class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* query);
  ~TSourceTable();
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  // The parser's text of a table reference: a bare name, a database or
  // directory and a name ("Sales\Orders"), or a path. Ignored once the
  // cursor is open.
  void SetTableName(const std::string& name);
  void SetAliasName(const std::string& name);
  // Opens the table's directory and a cursor on it (read-only unless
  // requestLive); in a server session the read right is checked first.
  void Open(bool requestLive);
  void AllocateRecordBuffer();
  void FreeRecordBuffer();
  void FreeJoins();
  // The cursor's field number of that name, 0 when absent; `hint`, the
  // number it is expected at (a star's column), is tried first.
  int FieldNumber(const std::string& name, int hint = 0) const;
  // Number and name of the table's first physical field.
  void FirstField(int& number, std::string& name) const;

  TDataQuery* Query;
  TDataDirectory* Directory = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
  uint16_t Position = 0;
  uint16_t Number = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string AliasName;
  bool Exclusive = false;
  uint16_t RecordSize = 0;
  std::vector<uint8_t> RecordBuffer;
  std::vector<std::unique_ptr<TJoin>> Joins;
  bool AtBeginning = false;
  bool AtEnd = false;
  ExpressionPtr ResidualCondition;
  ExpressionPtr PreparedResidual;  // per execution
  TJoin* RowSource = nullptr;      // the join that serves the rows from memory or a range
  // A canned SELECT's driver in natural order: its rows read ahead in blocks.
  std::shared_ptr<struct TBlockRows> BlockRows;
  // Or its rows made from index keys alone, in its primary key's order.
  std::shared_ptr<struct TKeyRows> KeyRows;
  int32_t Line = 0;
  int32_t Column = 0;

  // The optimiser of the WHERE on this table, kept across executions while
  // the cursor keeps its table open (it checks the index layouts it loaded
  // at each use).
  TFilterOptimizer& Optimizer();

  // ---- joins and row navigation (sql_join.cpp) -----------------------------
  void AddJoin(uint8_t kind, ExpressionPtr condition, TSourceTable* target);
  bool HasJoin(uint8_t kind, const TSourceTable* target) const;
  void SplitJoinConditions();
  void AddResidualCondition(ExpressionPtr condition);
  bool ResidualConditionHolds();
  // 1-based place of the last join whose target the join references, 0 none.
  size_t LastJoinReferencedBy(const TJoin& join) const;
  bool FirstMatching();
  bool LastMatching();
  bool NextMatching();
  bool PriorMatching();
  bool FirstRow();
  bool LastRow();
  bool NextRow();
  bool PriorRow();
  // The next row read ahead of a table alone, nothing to test on it.
  bool NextReadAhead();
  // A table alone read ahead whose rows its index keys give: the first of
  // them; false (and nothing changed) when its keys cannot give them.
  bool StartKeyRows();
  bool NextKeyRow();
  bool NextRowAfterCurrent();
  bool IsDriver() const { return Position == 1; }

 private:
  bool MoveMatching(bool backward);
  bool ReadsAhead() const;
  // The driver of a canned SELECT walked from its first row in natural
  // order, its cursor asked for no position meanwhile.
  bool WalksOwnRows() const;
  bool EndRow(bool backward);
  bool MoveRow(bool backward);
  bool MoveInJoins(size_t i, bool backward);
  bool StepJoins(bool stopAtFailure, bool backward);

  void ReleaseDirectory();

  std::unique_ptr<TFilterOptimizer> optimizer_;
  const TDataTable* optimizerTable_ = nullptr;
};

// Correlation names sorted and searched with the engine's case-insensitive
// short-text comparison.
class TSourceAliasStringList {
 public:
  bool AcceptDuplicates = false;
  std::vector<std::string> Items;

  void Add(const std::string& name) { Items.push_back(name); }
  void Sort();
  // Binary search: true when found; index is the match (the first of equal
  // entries when duplicates are accepted) or the insertion point.
  bool Find(const std::string& text, size_t& index) const;
};

}  // namespace korvex
