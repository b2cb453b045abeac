// TParsedQuery: what the text of one query says, as the statement parser
// reads it (sql_parser.cpp): the statement kind, its clause lists and
// flags, the WHERE and HAVING trees, TOP and the options. Parsing is the
// only writer of these members, except for the clause items that
// validation completes in place (resolved columns, types); nothing here
// is per execution.
//
// A TDataQuery (data_query.h) is a parsed query with the decisions of its
// validation and the state of its executions. A parsed query is always
// the first part of a TDataQuery: items, expression nodes and the
// expression parser take it as the TDataQuery (AsQuery()), never as this
// part alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/expressions/exp_token.h"
#include "engine/sql/sql_items.h"
#include "engine/sql/sql_statement_options.h"

namespace korvex {

class TDataDirectory;
class TDataQuery;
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

class TParsedQuery : public TStatementOptions {
 public:
  TParsedQuery(const TParsedQuery&) = delete;
  TParsedQuery& operator=(const TParsedQuery&) = delete;

  // ---- links ---------------------------------------------------------------
  TQueryStatement* Statement;
  TDataQuery* ParentQuery = nullptr;
  std::vector<std::unique_ptr<TDataQuery>> SubQueries;
  std::vector<std::unique_ptr<TDataQuery>> SetQueries;
  int NestingLevel = 0;

  // The TDataQuery this parsed query is part of.
  TDataQuery* AsQuery();
  const TDataQuery* AsQuery() const;
  void AddSubQuery(std::unique_ptr<TDataQuery> query);
  void AddSetQuery(std::unique_ptr<TDataQuery> query);
  TSourceTable* FirstSourceTable() const { return SourceTables.empty() ? nullptr : SourceTables.front().get(); }
  bool PlanWanted() const;
  TDataSession& Session() const;
  TDataDirectory& Directory() const;
  TExpressionParser& Parser() const;
  TExpressionVerifier& Verifier() const;
  // Raises 11950 with the text.
  [[noreturn]] void RaiseExecutionError(const std::string& message) const;

  // ---- statement -----------------------------------------------------------
  uint8_t StatementKind = 0;
  bool Parenthesised = false;
  bool IndexUnique = false;
  bool IndexNoCase = false;
  std::string StatementText;
  uint8_t QueryRole = qrStatement;
  uint8_t SetOperation = soNone;
  bool RequestLive = false;
  int32_t MaxRowCount = -1;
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

  // ---- select list facts: set as its items are parsed, completed by validation
  bool HasCalculatedColumns = false;
  bool HasAggregateExpressions = false;
  bool HasRunningSum = false;
  bool HasAverage = false;
  bool HasStdDev = false;
  bool HasBlobColumns = false;
  bool HasCalculatedBlob = false;
  bool HasAggregateColumns = false;
  bool HasNonAggregateColumns = false;
  // Aggregate nodes of select-list expressions and the hidden column each
  // stands for.
  std::unordered_map<const TExpToken*, TResultField*> AggregateColumns;

  ExpressionPtr WhereCondition;
  ExpressionPtr HavingCondition;
  // The HAVING condition as written, before its aggregates became columns.
  std::string HavingText;
  int32_t TopCount = -1;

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
  void ExtractAggregates(TExpToken* expression);
  void SetAggregateKind(TResultField& field, TExpToken* aggregate);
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

 protected:
  explicit TParsedQuery(TQueryStatement* statement) : Statement(statement) {}
  ~TParsedQuery();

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
};

}  // namespace korvex
