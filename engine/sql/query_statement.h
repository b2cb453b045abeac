// TQueryStatement: the engine's SQL interface. A caller creates one
// statement on a database directory, prepares SQL text on it (parse and
// validate), executes it with parameter values, takes the result cursor of
// a SELECT and frees the statement.
//
// The statement owns the parsed query (TDataQuery), the expression parser
// that scans the text and parses every expression inside it, the type
// checker, the list of "?" parameters and the plan text. It is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "engine/session/directory_user.h"
#include "engine/storage/safe_object.h"
#include "engine/values/field_definition.h"
#include "engine/cursor/cursor_events.h"
#include "engine/sql/sql_query_plan.h"

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TDataSession;
class TRemoteStatement;

// Row production of SELECT, INSERT, UPDATE and DELETE; the other events are
// those of the cursor's table operations (cursor_events.h). Each is empty at
// creation.
using TQueryProgressEvent = std::function<void(int percent, bool& abort)>;

// The values of a statement's parameters: one field definition each and
// one record buffer that holds every value behind its null-flag byte at the
// offset its definition names. A BLOB value's bytes come from BlobValues
// (the same position as its definition).
struct TParameterValues {
  std::vector<TFieldDefinition> Definitions;
  std::vector<uint8_t> Buffer;
  std::vector<std::string> BlobValues;
};

class TQueryStatement : public TSafeObject,
                        public TDirectoryUser,
                        private TExpressionParserHost,
                        private TExpressionVerifierHost {
 public:
  // Parameter definitions every caller can pass at most.
  static constexpr int kParameterLimit = 1023;

  explicit TQueryStatement(TDataDirectory& directory);
  ~TQueryStatement() override;
  void DirectoryClosing() override;

  // Parses and validates the text; firstLine and firstColumn place it inside
  // the caller's script for error positions. Raises 11949 at the first
  // syntax or validation error; the statement then stays unprepared.
  void Prepare(const std::string& sqlText, int32_t firstLine = 1, int32_t firstColumn = 1);
  bool Prepared() const { return prepared_; }
  // Prepare's first half alone: the text parsed into Query(), nothing
  // resolved or opened; the statement stays unprepared.
  void ParseText(const std::string& sqlText, int32_t firstLine = 1, int32_t firstColumn = 1);
  // Runs the prepared statement with the parameter values. resultCursor
  // receives the result cursor of a SELECT, nullptr otherwise.
  void Execute(TDataCursor*& resultCursor, const TParameterValues* parameters = nullptr, bool planWanted = false,
               std::string* planText = nullptr);
  // Copies the executed SELECT's result set into a table of the database
  // (a path, or a database name in a remote or server session).
  void SaveResult(const std::string& databaseName, const std::string& tableName, bool progressWanted = false);

  void SetMaxRowCount(int32_t n);
  int32_t MaxRowCount() const { return maxRowCount_; }
  TDataCursor* GetResultCursor() const;

  void SetQueryProgressEvent(TQueryProgressEvent event) { queryProgress_ = std::move(event); }
  void SetProgressEvent(TProgressEvent event) { progress_ = std::move(event); }
  void SetSteppedProgressEvent(TSteppedProgressEvent event) { steppedProgress_ = std::move(event); }
  void SetDataLostEvent(TDataLostEvent event) { dataLost_ = std::move(event); }
  void SetLogEvent(TLogEvent event) { log_ = std::move(event); }
  const TQueryProgressEvent& QueryProgressEvent() const { return queryProgress_; }
  const TProgressEvent& ProgressEvent() const { return progress_; }
  const TSteppedProgressEvent& SteppedProgressEvent() const { return steppedProgress_; }
  const TDataLostEvent& DataLostEvent() const { return dataLost_; }
  const TLogEvent& LogEvent() const { return log_; }

  // Raises 11950 "SQL execution error - <message>" naming the database.
  [[noreturn]] void RaiseExecutionError(const std::string& message) const;
  int GetProgressStep() const;

  TDataDirectory& Directory() const;
  TDataSession& Session() const;
  TExpressionParser& Parser() { return parser_; }
  TExpressionVerifier& Verifier() { return verifier_; }
  TDataQuery* Query() const { return query_.get(); }
  const std::vector<TExpToken*>& Parameters() const { return parameters_; }

  uint8_t StatementKind = 0;
  bool LiveResult = false;
  bool ResultSharesSourceCursor = false;
  bool SelectAll = false;
  bool RequestLive = false;
  int32_t ParameterCount = 0;
  std::string TableName;
  double ExecutionSeconds = 0;
  int32_t RowsAffected = 0;
  bool PlanWanted = false;
  // What the last execution decided, while a plan is wanted, and its text.
  TQueryPlan Plan;
  std::vector<std::string> PlanText;

  // The error context of the parser and the checker: code 11949, the
  // database's display name and the context phrase.
  void SetErrorContext(const std::string& phrase);

 private:
  // TExpressionParserHost
  void AddParameter(TExpToken* node) override;
  void* CreateSubQuery(void* owner, void* currentQuery) override;
  std::string ParseSubQuery(TExpressionParser& parser, void* subQuery) override;
  // TExpressionVerifierHost
  void* AddTableSource(void* resolverData, const std::string& tableName) override;

  void AssignParameters(const TParameterValues& values);
  // The plan items joined by CR LF.
  std::string JoinPlanText() const;
  void Discard();

  TDataDirectory* directory_;
  // The server's statement when the directory is a server's (remote_statement.h).
  std::unique_ptr<TRemoteStatement> remote_;
  TExpressionParser parser_;
  TExpressionVerifier verifier_;
  std::unique_ptr<TDataQuery> query_;
  std::vector<TExpToken*> parameters_;
  int32_t maxRowCount_ = -1;
  bool prepared_ = false;
  TQueryProgressEvent queryProgress_;
  TProgressEvent progress_;
  TSteppedProgressEvent steppedProgress_;
  TDataLostEvent dataLost_;
  TLogEvent log_;
};

}  // namespace korvex
