#include "engine/sql/data_query.h"

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/query_statement.h"

namespace korvex {

TDataQuery::TDataQuery(TQueryStatement* statement) : Statement(statement) {}

TDataQuery::~TDataQuery() {
  ColumnNames.reset();
  TransactionTables.reset();
  StopWords.reset();
  for (auto& table : SourceTables) table->FreeJoins();
  SourceTables.clear();
  AutoIncTables.clear();
  TriedDriverTables.clear();
  JoinExpressions.clear();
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

void TDataQuery::ForgetDirectories() {
  for (auto& table : SourceTables) table->Directory = nullptr;
  for (auto& table : AutoIncTables) table->Directory = nullptr;
  ResultDirectory = nullptr;
  for (auto& query : SubQueries) query->ForgetDirectories();
  for (auto& query : SetQueries) query->ForgetDirectories();
}

void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) { SubQueries.push_back(std::move(query)); }

void TDataQuery::AddSetQuery(std::unique_ptr<TDataQuery> query) { SetQueries.push_back(std::move(query)); }

bool TDataQuery::PlanWanted() const { return Statement->PlanWanted; }

TDataSession& TDataQuery::Session() const { return Statement->Session(); }

TDataDirectory& TDataQuery::Directory() const { return Statement->Directory(); }

TExpressionParser& TDataQuery::Parser() const { return Statement->Parser(); }

TExpressionVerifier& TDataQuery::Verifier() const { return Statement->Verifier(); }

}  // namespace korvex
