/*
 * Runs one SQL statement against a database directory, either in this process or by forwarding
 * each step to a server-side counterpart when the directory is remote. Locally, the text is parsed
 * into a query tree, validated, given its parameter values and then executed. While parsing, the
 * expression parser calls back into the statement to collect "?" nodes and build nested queries. A
 * successful prepare sets a flag that execution and result saving both require. The statement
 * registers itself with the directory, so whichever of the two goes first detaches from the other.
 */
#include "engine/sql/query_statement.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "engine/sql/data_query.h"
#include "engine/sql/remote_statement.h"
#include "engine/sql/sql_expression_services.h"

namespace korvex {

TQueryStatement::TQueryStatement(TDataDirectory& directory)
    : TSafeObject(SafeObjectKind::kStatement),
      directory_(&directory),
      parser_(this, this),
      verifier_(this, this),
      query_(std::make_unique<TDataQuery>(this)) {
  directory.AddStatement(this);
  TSqlExpressionServices::Install();
  if (!directory.IsRemote()) return;
  try {
    remote_ = NewRemoteStatement(*this, directory);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the registration made above has to be
    // undone here or the directory would keep a pointer to a dead statement.
    directory.RemoveStatement(this);
    throw;
  }
}

// The remote part goes first because its teardown still closes the result's directory through the
// session. The parameter list holds plain pointers it does not own, so it is emptied before the
// query goes.
TQueryStatement::~TQueryStatement() {
  remote_.reset();
  if (directory_) directory_->RemoveStatement(this);
  parameters_.clear();
  query_.reset();
}

// Ends the statement's work while the object itself lives on. With directory_ null, the destructor
// skips RemoveStatement, Directory() raises, and the cleared prepared_ makes Execute and
// SaveResult refuse.
void TQueryStatement::DirectoryClosing() {
  remote_.reset();
  parameters_.clear();
  if (query_) query_->ForgetDirectories();
  query_.reset();
  prepared_ = false;
  directory_ = nullptr;
}

TDataDirectory& TQueryStatement::Directory() const {
  if (!directory_) GetDataEngine()->RaiseError(KORVEX_OSENOENT, {.MessageText = "database"});
  return *directory_;
}

TDataSession& TQueryStatement::Session() const { return Directory().Session(); }

void TQueryStatement::SetErrorContext(const std::string& phrase) {
  const std::string database = directory_ ? directory_->GetDisplayName() : std::string();
  parser_.ErrorCode = static_cast<int16_t>(KORVEX_SQLPARSE);
  parser_.DatabaseName = database;
  parser_.TableName.clear();
  parser_.ErrorContext = phrase;
  parser_.DataFileExtension = Session().Engine().Settings().TableDataExtension;
  verifier_.ErrorCode = static_cast<int16_t>(KORVEX_SQLPARSE);
  verifier_.DatabaseName = database;
  verifier_.TableName.clear();
  verifier_.ErrorContext = phrase;
}

void TQueryStatement::ParseText(const std::string& sqlText, int32_t firstLine, int32_t firstColumn) {
  // Called only for its error: a statement whose directory has closed raises here, before the old
  // query is thrown away.
  Directory();
  prepared_ = false;
  parameters_.clear();
  query_ = std::make_unique<TDataQuery>(this);
  SetErrorContext("SQL statement");
  parser_.Query = query_.get();
  parser_.SetText(sqlText, firstLine, firstColumn);
  try {
    parser_.NextToken();
    query_->ParseStatement(nullptr);
  } catch (...) {
    Discard();
    throw;
  }
  StatementKind = query_->StatementKind;
}

void TQueryStatement::Discard() {
  // The partly built query goes now, with the tables it opened.
  parameters_.clear();
  // The parser must not keep pointing at the query that the next line destroys. The empty
  // replacement keeps query_ non-null for later calls.
  parser_.Query = nullptr;
  query_ = std::make_unique<TDataQuery>(this);
}

void TQueryStatement::Prepare(const std::string& sqlText, int32_t firstLine, int32_t firstColumn) {
  if (remote_) {
    // Stays false if the server refuses the text, so an earlier successful prepare cannot be
    // executed by mistake.
    prepared_ = false;
    remote_->Prepare(sqlText, firstLine, firstColumn);
    prepared_ = true;
    return;
  }
  // An executed query is kept: the call returns without reading sqlText, and the fields set by the
  // earlier prepare stand.
  if (query_ && query_->Executed) return;
  ParseText(sqlText, firstLine, firstColumn);
  try {
    if (StatementKind == skSelect) {
      query_->RequestLive = RequestLive;
      query_->MaxRowCount = maxRowCount_;
    } else {
      // The caller's live request and row limit apply to SELECT alone; other kinds run with fixed
      // values, whatever SetMaxRowCount was given before.
      query_->RequestLive = true;
      query_->MaxRowCount = -1;
    }
    query_->ValidateStatement();
  } catch (...) {
    Discard();
    throw;
  }
  LiveResult = query_->LiveResult;
  ResultSharesSourceCursor = query_->ResultSharesSourceCursor;
  SelectAll = query_->SelectAll;
  ParameterCount = static_cast<int32_t>(parameters_.size());
  TableName.clear();
  // Both range tests rely on the order of the statement kind constants, so a new kind placed
  // between the bounds would be included.
  if (StatementKind >= skInsert && StatementKind <= skDelete) {
    if (TSourceTable* first = query_->FirstSourceTable()) TableName = first->TableName;
  } else if (StatementKind >= skCreateTable && StatementKind <= skDropIndex) {
    TableName = query_->ResultTableName();
  }
  prepared_ = true;
}

// Fills the "?" tokens by position. The shortest list decides: three definitions for two "?"
// assign two, and a "?" without a definition keeps what it held.
void TQueryStatement::AssignParameters(const TParameterValues& values) {
  const size_t count = std::min({values.Definitions.size(), parameters_.size(), static_cast<size_t>(kParameterLimit)});
  for (size_t i = 0; i < count; ++i) {
    TExpToken& token = *parameters_[i];
    const TFieldDefinition& definition = values.Definitions[i];
    const size_t offset = definition.Offset;
    const bool blob = definition.DataType == dtBlob;
    // A slot is one flag byte plus the value. With offset 10 and size 4, the flag is byte 10, the
    // value bytes 11 to 14, and the buffer needs at least 15 bytes. A BLOB slot is the flag alone.
    const size_t valueSize = blob ? 0 : definition.PhysicalSize;
    // The buffer comes from the caller (over the wire from a client): every
    // slot must lie inside it.
    if (offset + 1 + valueSize > values.Buffer.size())
      RaiseExecutionError("Parameter " + std::to_string(i + 1) + " lies outside the parameter record");
    token.DataType = definition.DataType;
    token.SubType = definition.SubType;
    if (!blob) {
      token.SetDataSize(static_cast<int32_t>(valueSize));
      token.Scale = definition.PhysicalScale;
      if (valueSize > 0) std::memcpy(token.Value(), values.Buffer.data() + offset + 1, valueSize);
    } else {
      const std::string empty;
      const std::string& bytes = i < values.BlobValues.size() ? values.BlobValues[i] : empty;
      const bool memo = definition.SubType == stMemo;
      // A memo gets one extra byte for its closing zero: "abc" gives size 4 with the zero at index
      // 3. A BLOB without an entry in BlobValues counts as empty.
      token.SetDataSize(static_cast<int32_t>(bytes.size() + (memo ? 1 : 0)));
      token.Scale = 0;
      if (!bytes.empty()) std::memcpy(token.Value(), bytes.data(), bytes.size());
      if (memo) token.Value()[bytes.size()] = 0;
    }
    // The flag is inverted: a zero byte in the buffer means null.
    token.IsNull = values.Buffer[offset] == 0 ? 1 : 0;
  }
}

void TQueryStatement::Execute(TDataCursor*& resultCursor, const TParameterValues* parameters, bool planWanted,
                              std::string* planText) {
  resultCursor = nullptr;
  if (planText) planText->clear();
  if (!prepared_) RaiseExecutionError("The statement has not been prepared");
  PlanWanted = planWanted;
  if (remote_) {
    remote_->Execute(resultCursor, parameters, planWanted, planText);
    return;
  }
  // Without definitions the tokens keep the values of the previous execution.
  if (parameters && !parameters->Definitions.empty()) AssignParameters(*parameters);
  PlanText.clear();
  Plan.Clear();
  ExecutionSeconds = 0;
  RowsAffected = 0;
  TDataQuery& query = *query_;
  query.RowsAffected = 0;
  try {
    // A SELECT's read locks last the statement, not each of its reads; a
    // statement that writes keeps none (it waits for locks meanwhile).
    std::optional<TSessionReadHold> hold;
    // The hold lives in the try block, so it ends before the plan text is built, and on an
    // exception before the handler runs.
    if (query.StatementKind == skSelect) hold.emplace(Session());
    query.ExecuteStatement(resultCursor);
  } catch (...) {
    // A failed execution still delivers the plan gathered up to the error.
    PlanText = PlanLines(Plan);
    if (planWanted && planText) *planText = JoinPlanText();
    throw;
  }
  PlanText = PlanLines(Plan);
  ExecutionSeconds = query.ExecutionSeconds;
  RowsAffected = query.RowsAffected;
  if (planWanted && planText) *planText = JoinPlanText();
}

std::string TQueryStatement::JoinPlanText() const {
  std::string text;
  for (size_t i = 0; i < PlanText.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += PlanText[i];
  }
  return text;
}

void TQueryStatement::SaveResult(const std::string& databaseName, const std::string& tableName, bool progressWanted) {
  if (!prepared_) RaiseExecutionError("The statement has not been prepared");
  if (remote_) {
    remote_->SaveResult(databaseName, tableName, progressWanted);
    return;
  }
  query_->SaveResult(databaseName, tableName, progressWanted);
}

// A local query takes the new limit at once. A remote SELECT notices the difference at its next
// Execute and is prepared again first.
void TQueryStatement::SetMaxRowCount(int32_t n) {
  if (n == maxRowCount_) return;
  maxRowCount_ = n;
  if (query_) query_->MaxRowCount = n;
}

TDataCursor* TQueryStatement::GetResultCursor() const {
  if (remote_) return remote_->ResultCursor();
  return query_ ? query_->AnswerCursor() : nullptr;
}

// Also works after the directory has closed: the database name is then empty and the global engine
// raises the error.
void TQueryStatement::RaiseExecutionError(const std::string& message) const {
  TErrorNames names;
  names.DatabaseName = directory_ ? directory_->GetDisplayName() : std::string();
  names.MessageText = message;
  TDataEngine* engine = directory_ ? &directory_->Engine() : GetDataEngine();
  engine->RaiseError(KORVEX_SQLEXEC, names);
}

int TQueryStatement::GetProgressStep() const { return Session().GetProgressStep(); }

// ---- hosts of the parser and the checker ------------------------------------------------

void TQueryStatement::AddParameter(TExpToken* node) { parameters_.push_back(node); }

// The parent query owns the new one; the parser gets only a plain pointer. Without an enclosing
// query there is no subquery, and the result is null.
void* TQueryStatement::CreateSubQuery(void*, void* currentQuery) {
  if (!currentQuery) return nullptr;
  TDataQuery* parent = static_cast<TDataQuery*>(currentQuery);
  auto query = std::make_unique<TDataQuery>(this);
  query->QueryRole = qrSubQuery;
  query->ParentQuery = parent;
  TDataQuery* raw = query.get();
  parent->AddSubQuery(std::move(query));
  return raw;
}

std::string TQueryStatement::ParseSubQuery(TExpressionParser& parser, void* subQuery) {
  TDataQuery* query = static_cast<TDataQuery*>(subQuery);
  // The subquery is read by the same parser as the outer text, so the outer statement's mark is
  // put back on success and on failure alike.
  const size_t mark = parser.StatementMark();
  try {
    query->ParseStatement(query->ParentQuery);
  } catch (...) {
    parser.RestoreStatementMark(mark);
    throw;
  }
  parser.RestoreStatementMark(mark);
  return query->StatementText;
}

// resolverData must be the TDataQuery being checked, as the cast is unchecked. That query owns the
// added table, so the returned pointer is valid only as long as the query keeps it.
void* TQueryStatement::AddTableSource(void* resolverData, const std::string& tableName) {
  if (!resolverData) return nullptr;
  TDataQuery* query = static_cast<TDataQuery*>(resolverData);
  auto table = std::make_unique<TSourceTable>(query);
  table->SetTableName(tableName);
  TSourceTable* raw = table.get();
  query->AutoIncTables.push_back(std::move(table));
  return raw;
}

}  // namespace korvex
