// TKORVEXQuery: SQL text run through the engine's statement object. The
// text (a list of lines) may hold several statements separated by ";";
// they are prepared and run one after the other with their parameters,
// each relaying its reports to the query's events. OnQueryError decides
// after a failing statement whether to continue, retry it or abort; a
// transaction the text started is rolled back when the run ends in an
// error. When the last statement gives rows, the query shows them.
//
// Parameters (":name" in the text) become Params; with a DataSource the
// query is a detail whose unbound parameters take the master's field values
// and which runs again whenever the master scrolls.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/korvex_db_dataset.h"
#include "engine/components/korvex_params.h"
#include "platform/dataset/data_source.h"

namespace korvex {
class TQueryStatement;
}

namespace korvex::components {

class TKORVEXQuery;

enum TAbortAction { aaContinue, aaRetry, aaAbort };

// The link of a detail query to its master.
class TKORVEXQueryDataLink : public platform::dataset::TDataLink {
 public:
  explicit TKORVEXQueryDataLink(TKORVEXQuery& query) : query_(query) {}

 protected:
  void ActiveChanged() override;
  void RecordChanged(const platform::dataset::TField* field) override;
  void CheckBrowseMode() override;

 private:
  TKORVEXQuery& query_;
};

class TKORVEXQuery : public TKORVEXDBDataSet {
 public:
  using TNotifyEvent = std::function<void(platform::dataset::TDataSet& sender)>;
  using TAbortProgressEvent =
      std::function<void(platform::dataset::TDataSet& sender, uint16_t percentDone, bool& abort)>;
  using TAbortErrorEvent =
      std::function<void(platform::dataset::TDataSet& sender, const std::exception& error, TAbortAction& action)>;

  explicit TKORVEXQuery(TComponent* owner = nullptr);
  ~TKORVEXQuery() override;

  // ---- The text: a new text closes and unprepares the query and reads its
  // first statement's parameters.
  const std::vector<std::string>& SQL() const { return sql_; }
  void SetSQL(const std::vector<std::string>& lines);
  // The lines joined by CR LF, and a text split into lines.
  std::string SQLText() const;
  void SetSQLText(const std::string& text);

  TKORVEXParams& Params() { return params_; }
  // Copies the values of X's parameters into those of the same names.
  void SetParams(const TKORVEXParams& params) { params_.AssignValues(params); }
  bool ParamCheck = true;
  bool RequestLive = false;
  int32_t MaxRowCount() const { return maxRowCount_; }
  // Taken by a prepared statement at once (its next execution).
  void SetMaxRowCount(int32_t count);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  std::string EngineVersion() const { return "4.26 Build 3"; }
  void SetEngineVersion(const std::string&) {}

  // ---- Preparing (the query must be closed; "No SQL statement available"
  // for an empty statement). A prepared statement holds the database.
  bool Prepared() const { return statement_ != nullptr; }
  void SetPrepared(bool prepared);
  void Prepare() { SetPrepared(true); }
  void Unprepare();

  // ---- Running: every statement of the text; opens the query when the
  // last one is a SELECT.
  void ExecSQL();
  // The sum of the rows the statements of the last run affected.
  int32_t RowsAffected() const { return rowsAffected_; }
  // Whether the prepared statement's rows are the base table's own.
  bool IsLiveResult() const;
  // Any other result is the statement's copy of the rows and refuses
  // writes. This lets the open copy of a local session take them: they show
  // in the copy and are stored nowhere, for a program that mirrors there a
  // change it stored through another data set. False, changing nothing,
  // when the query is closed, live, read-only by its own property, or
  // remote (the server keeps the copy).
  bool AllowCopyWrites();

  // ---- Master-detail
  platform::dataset::TDataSource* DataSource() const { return masterLink_.DataSource(); }
  // "Circular data links are not allowed".
  void SetDataSource(platform::dataset::TDataSource* source);
  void GetDetailLinkFields(std::vector<platform::dataset::TField*>& masterFields,
                           std::vector<platform::dataset::TField*>& detailFields);
  // Runs the query again with the master's values (the master scrolled).
  void RefreshParams();

  // ---- Provider calls
  void PSExecute() { ExecSQL(); }
  // A copy of Params.
  std::unique_ptr<TKORVEXParams> PSGetParams() const;
  // Values by name (when there are any); the query closes.
  void PSSetParams(const TKORVEXParams* params);
  // The first table the text reads or changes.
  std::string PSGetTableName() const;
  void PSSetCommandText(const std::string& text);
  // The order of the text's ORDER BY (none without one).
  std::unique_ptr<platform::dataset::TIndexDef> PSGetDefaultOrder() const;

  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams, BeforeExecute, AfterExecute;
  TAbortErrorEvent OnQueryError;

  void CloseDataSet() override;
  // Clearing the last bit unprepares first: no statement outlives its
  // database.
  bool SetOperationFlag(int bit, bool on) override;

 protected:
  std::unique_ptr<TDataSetCursor> CreateCursor() override;
  void ReleaseStatement() override { Unprepare(); }
  bool GetCanModify() const override { return TKORVEXDataSet::GetCanModify() && !readOnly_; }

 private:
  struct TParseState {
    size_t Position = 1;
    int Line = 1;
    int Column = 1;
    int StartLine = 1;
    int StartColumn = 1;
  };
  void SQLChanged();
  // Reads the statement at the parse position (creating parameters when
  // asked, their values carried over by name).
  void ParseStatement(bool createParams);
  void PrepareStatement();
  void FreeStatement();
  // Runs the text; the result cursor of the last statement run (nullptr
  // when it gave no rows).
  TDataCursor* ExecuteScript();
  void ConnectRelays(TQueryStatement& statement);
  void SetParamsFromMaster();

  std::vector<std::string> sql_;
  std::string text_;
  TKORVEXParams params_;
  std::unique_ptr<TQueryStatement> statement_;
  // Where the prepared statement began in the text.
  size_t preparedAt_ = 0;
  std::string current_;
  TParseState parse_;
  TParseState saved_;
  int32_t rowsAffected_ = 0;
  int32_t maxRowCount_ = -1;
  bool readOnly_ = false;
  bool executing_ = false;
  TDataCursor* pendingResult_ = nullptr;
  TKORVEXQueryDataLink masterLink_{*this};
};

}  // namespace korvex::components
