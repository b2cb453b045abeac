/*
 * Ties a query's life to its statement and directories. A query destroys its whole tree of
 * sub-queries and set members and closes the result directory it still holds; if the directories
 * go first, ForgetDirectories has to run before that. The parsed part reaches session, directory
 * and parser through the statement, which must therefore outlive such calls.
 */
#include "engine/sql/data_query.h"

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/query_statement.h"
#include "platform/os/invariant.h"

namespace korvex {

TDataQuery::TDataQuery(TQueryStatement* statement) : TParsedQuery(statement) {
  // Items and expression nodes hold the query as a TDataQuery, also when
  // the parser hands them its parsed part: both must be one address.
  KORVEX_INVARIANT(static_cast<void*>(static_cast<TParsedQuery*>(this)) == static_cast<void*>(this));
}

// Defined here because deleting the owned sub-queries and set members needs the complete
// TDataQuery type.
TParsedQuery::~TParsedQuery() = default;

// The cast is unchecked: it holds only for a TParsedQuery that is the base of a TDataQuery.
TDataQuery* TParsedQuery::AsQuery() { return static_cast<TDataQuery*>(this); }

const TDataQuery* TParsedQuery::AsQuery() const { return static_cast<const TDataQuery*>(this); }

TDataQuery::~TDataQuery() {
  ColumnNames.reset();
  TransactionTables.reset();
  StopWords.reset();
  // All tables free their joins before the first table is destroyed.
  for (auto& table : SourceTables) table->FreeJoins();
  SourceTables.clear();
  AutoIncTables.clear();
  TriedDriverTables.clear();
  JoinExpressions.clear();
  // The cursor goes before its directory is closed, since a cursor leaves the directory's list in
  // its destructor.
  ResultCursor.reset();
  if (ResultDirectory) {
    TDataDirectory* directory = ResultDirectory;
    ResultDirectory = nullptr;
    directory->Session().CloseDataDirectory(directory, false);
  }
  AggregateColumns.clear();
  AggregateFields.clear();
  ResultFields.clear();
  UpdateFields.clear();
  UpdateValues.clear();
  CreateFields.clear();
  CreateIndexes.clear();
  TextIndex.reset();
  FieldDefinitions.clear();
  OrderByFields.clear();
  GroupByFields.clear();
  WhereCondition.reset();
  HavingCondition.reset();
  SubQueries.clear();
  SetQueries.clear();
}

// Only clears pointers and closes nothing; with ResultDirectory null the destructor skips
// CloseDataDirectory. It descends through sub-queries and set members, as each holds directory
// pointers of its own.
void TDataQuery::ForgetDirectories() {
  for (auto& table : SourceTables) table->Directory = nullptr;
  for (auto& table : AutoIncTables) table->Directory = nullptr;
  ResultDirectory = nullptr;
  for (auto& query : SubQueries) query->ForgetDirectories();
  for (auto& query : SetQueries) query->ForgetDirectories();
}

void TParsedQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) { SubQueries.push_back(std::move(query)); }

void TParsedQuery::AddSetQuery(std::unique_ptr<TDataQuery> query) { SetQueries.push_back(std::move(query)); }

bool TParsedQuery::PlanWanted() const { return Statement->PlanWanted; }

TDataSession& TParsedQuery::Session() const { return Statement->Session(); }

TDataDirectory& TParsedQuery::Directory() const { return Statement->Directory(); }

TExpressionParser& TParsedQuery::Parser() const { return Statement->Parser(); }

TExpressionVerifier& TParsedQuery::Verifier() const { return Statement->Verifier(); }

void TParsedQuery::RaiseExecutionError(const std::string& message) const { Statement->RaiseExecutionError(message); }

}  // namespace korvex
