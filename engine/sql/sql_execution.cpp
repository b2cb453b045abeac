// Statement execution: the one entry that runs a prepared query, the frame
// of its plan, the dispatch on the statement kind, the statement
// transactions, timing and the rows-affected line; the relays of the
// statement's events and SaveResult.
#include <cctype>

#include "engine/cursor/data_cursor.h"
#include "engine/maintenance/table_copy.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/values/literal_texts.h"
#include "engine/values/text_primitives.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_data_change.h"
#include "engine/sql/sql_definition_exec.h"
#include "engine/sql/sql_query_plan.h"
#include "platform/os/system_info.h"

namespace korvex {

// ---- the entry -------------------------------------------------------------------------

bool TDataQuery::ExecuteStatement(TDataCursor*& resultCursor) {
  const uint32_t start = platform::os::TickCount();
  const bool plan = PlanWanted();
  const bool statement = QueryRole == qrStatement && SetOperation == soNone;
  if (plan)
    AddPlan(TPlanQueryStart{statement, QueryRole != qrStatement, SetOperation,
                            statement ? Parser().GetText() : StatementText});

  bool result = true;
  // A streamed INSERT source runs inside the INSERT.
  if (!InsertSourceStreams(*this))
    for (auto& query : SubQueries)
      if (!query->ExecuteStatement(resultCursor)) return false;
  for (auto& query : SetQueries)
    if (!query->ExecuteStatement(resultCursor)) return false;

  resultCursor = nullptr;
  switch (StatementKind) {
    case skSelect:
      if (CannedForUsers()) ResultCursor->Modes().ReadOnly = false;
      result = ExecuteSelect();
      resultCursor = AnswerCursor();
      // The statement's own copy of its rows: a write would be stored
      // nowhere, so its users get the read-only refusal.
      if (CannedForUsers() && ResultCursor->IsOpen()) ResultCursor->Modes().ReadOnly = true;
      RowsAffected = resultCursor && resultCursor->IsOpen() ? resultCursor->GetRecordCount() : 0;
      Executed = true;
      break;
    case skInsert:
    case skUpdate:
    case skDelete:
      ExecuteDataChange(*this);
      break;
    case skCreateTable:
    case skAlterTable:
    case skEmptyTable:
    case skOptimizeTable:
    case skExportTable:
    case skImportTable:
    case skVerifyTable:
    case skRepairTable:
    case skUpgradeTable:
    case skDropTable:
    case skRenameTable:
    case skCreateIndex:
    case skDropIndex:
      ExecuteTableStatement(*this);
      break;
    case skStartTransaction:
      StartTransaction();
      break;
    case skRollback:
      RollbackTransaction();
      break;
    case skCommit:
      CommitTransaction();
      break;
    default:
      RaiseExecutionError("Unknown statement kind " + std::to_string(StatementKind));
  }

  const uint32_t finish = platform::os::TickCount();
  ExecutionSeconds = start < finish ? platform::os::TicksBetween(start, finish) / 1000.0 : 0;
  if (plan) AddPlan(TPlanQueryEnd{statement, RowsAffected, ExecutionSeconds});
  return result;
}

bool TDataQuery::CannedForUsers() const {
  return !LiveResult && ResultCursor && QueryRole == qrStatement && SetOperation == soNone && TargetTableName.empty();
}

TDataCursor* TDataQuery::AnswerCursor() const {
  if (ResultCursor) return ResultCursor.get();
  if (LiveResult && !SourceTables.empty()) return SourceTables[0]->Cursor.get();
  return nullptr;
}

std::string TDataQuery::ResultTableName() const { return ResultCursor ? ResultCursor->TableName() : std::string(); }

// ---- sources ------------------------------------------------------------------------------

void TDataQuery::PrepareSources(bool resetOnly) {
  CostAccumulated = false;
  TotalCost = 0;
  WalkStartKey.clear();
  WalkEndKey.clear();
  WalkSlot = -1;
  if (KeptWalk) {
    // The last execution's single-key walk waits for the next parameters.
    if (WalkCondition && WalkSingleKey && !resetOnly)
      KeptWalk->Condition = std::move(WalkCondition);
    else if (!KeptWalk->Condition || resetOnly)
      KeptWalk.reset();
  }
  WalkSingleKey = false;
  WalkExact = false;
  WalkRange = false;
  WalkRanges = {};
  WalkCondition.reset();
  ConditionDecisions.clear();
  if (KeptFilter) {
    if (!resetOnly && !PlanWanted() && KeptFilterUsable()) {
      KeptFilter->Pending = true;
      KeptFilter->AtBegin = false;
    } else {
      KeptFilter.reset();
    }
  }
  for (auto& table : SourceTables) {
    for (auto& join : table->Joins) join->Reported = false;
    const bool kept = KeptFilter && KeptFilter->Cursor == table->Cursor.get();
    if (!kept && table->Cursor && table->Cursor->IsOpen() && table->Cursor->Filters().Count() > 0)
      table->Cursor->DropFilter(nullptr);
    table->AtEnd = false;
  }
  SourceFilters.clear();
  ResetJoins();
  SubQueryFilter = nullptr;
  PostJoinFilter.reset();
  HasPostJoinFilter = false;
  if (Statement->ParameterCount > 0 && HasWhere) VerifyWhereForParameters();
  if (resetOnly) return;
  WriteTablesInvolved();
  RefreshAutoIncTables();
}

void TDataQuery::WriteTablesInvolved() {
  const bool plan = PlanWanted();
  TPlanTables tables;
  for (auto& table : SourceTables) {
    TDataCursor& cursor = *table->Cursor;
    // Also under a kept filter: its rebuild alone does not look for other
    // users' changes, and the cursor would show records as it last read them.
    if (!HoldSourceReadLock) {
      cursor.Refresh();
    } else if (KeptFilter && KeptFilter->Pending && KeptFilter->Cursor == &cursor) {
      // After another user's change the kept filter goes before the cursor
      // realigns: realigning would rebuild it with the last constants, and
      // the WHERE would build it again with the new ones. The WHERE builds
      // a new filter instead, once.
      if (cursor.CheckForChanges()) {
        DropPendingFilter();
        cursor.Resync();
      } else {
        cursor.ResyncIfChanged();
      }
    } else {
      cursor.ReadLockAndSync();
    }
    if (plan)
      tables.Tables.push_back({table->TableName, table->AliasName, table->Exclusive, cursor.GetTotalRecordCount()});
  }
  if (plan) AddPlan(std::move(tables));
}

void TDataQuery::RefreshAutoIncTables() {
  for (auto& table : AutoIncTables) {
    if (!table->Cursor || !table->Cursor->IsOpen())
      RaiseExecutionError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    table->Cursor->Refresh();
  }
}

// ---- transactions ------------------------------------------------------------------------

void TDataQuery::StartTransaction() {
  TDataDirectory& directory = Directory();
  if (directory.TransactionActive())
    RaiseExecutionError("Transaction already in progress for " + directory.GetDisplayName() + " database");
  std::vector<std::string> tables;
  if (TransactionTables) tables = *TransactionTables;
  directory.StartTransaction(false, tables);
}

void TDataQuery::RollbackTransaction() {
  TDataDirectory& directory = Directory();
  if (!directory.TransactionActive())
    RaiseExecutionError("No transaction in progress for " + directory.GetDisplayName() + " database");
  directory.Rollback(false);
}

void TDataQuery::CommitTransaction() {
  TDataDirectory& directory = Directory();
  if (!directory.TransactionActive())
    RaiseExecutionError("No transaction in progress for " + directory.GetDisplayName() + " database");
  TCommitOptions options;
  options.ForceFlush = CommitFlush;
  options.EndTransaction = true;
  options.LocalOnly = false;
  directory.Commit(options);
}

// ---- plan ------------------------------------------------------------------------------------

void TDataQuery::AddPlan(TPlanItem item) { Statement->Plan.Add(std::move(item)); }

// ---- event relays --------------------------------------------------------------------------

void TDataQuery::ReportQueryProgress(int percent, bool& abort) {
  const auto& event = Statement->QueryProgressEvent();
  if (!event) return;
  // The caller may take its time: no read lock waits on it.
  Statement->Session().GiveBackKeptReads();
  event(percent, abort);
}

void TDataQuery::RelayProgress(int percent) {
  if (const auto& event = Statement->ProgressEvent()) event(percent);
}

void TDataQuery::RelaySteppedProgress(const std::string& text, int step) {
  if (const auto& event = Statement->SteppedProgressEvent()) event(text, step);
}

void TDataQuery::RelayDataLost(TDataLossCause cause, const std::string& text, bool& continueFlag, bool& stopAsking) {
  if (const auto& event = Statement->DataLostEvent()) event(cause, text, continueFlag, stopAsking);
}

void TDataQuery::RelayLog(const std::string& text) {
  if (const auto& event = Statement->LogEvent()) event(text);
}

// ---- saving the result ----------------------------------------------------------------------

void TDataQuery::SaveResult(const std::string& databaseName, const std::string& tableName, bool progressWanted) {
  TDataCursor* result = AnswerCursor();
  if (StatementKind != skSelect || !Executed || !result) RaiseExecutionError("There is no result set to save");
  TDataCursor& cursor = *result;
  cursor.SetProgressEvent(progressWanted ? TProgressEvent([this](int percent) { RelayProgress(percent); })
                                         : TProgressEvent());
  try {
    CopyTable(cursor, databaseName, tableName, true);
  } catch (...) {
    cursor.SetProgressEvent(TProgressEvent());
    throw;
  }
  cursor.SetProgressEvent(TProgressEvent());
}

}  // namespace korvex
