/*
 * Runs an SQL text of one or more statements and gives the last one's result to the data set as
 * its records. Parsing moves through the text: saved_ marks where the current statement began,
 * parse_ where reading goes on, and current_ holds the statement with its markers replaced.
 * ExecuteScript prepares, runs and advances in a loop, then returns a script to its first
 * statement. Opening reaches it through CreateCursor; ExecSQL calls it directly and opens the data
 * set only for a SELECT. A master data source fills unbound parameters and reruns an open query
 * when its record changes.
 */
#include "engine/components/korvex_query.h"

#include "platform/os/codepage.h"

#include <algorithm>
#include <cctype>

#include "engine/components/korvex_database.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/values/byte_order.h"
#include "engine/values/data_types.h"

namespace korvex::components {

namespace {

using namespace platform::dataset;

// The two bits are separate reasons to keep statement_: a run or its open result, and an explicit
// prepare. SetOperationFlag frees the statement when the last of them is cleared.
constexpr int kCursorBit = 0;
constexpr int kPreparedBit = 1;

// Blank text holds nothing but spaces and control characters (codes 0 to 32); an empty text counts
// as blank too.
bool Blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 33; });
}

// The parameters in the statement object's form: the same descriptors and
// values, each BLOB's bytes beside its descriptor.
TParameterValues StatementValues(const TEngineParams& params) {
  TParameterValues values;
  values.Definitions = params.Descriptors;
  values.Buffer = params.Values;
  // One entry per descriptor, so a BLOB is found by its parameter's index; the entries of other
  // types stay empty.
  values.BlobValues.resize(params.Descriptors.size());
  for (size_t i = 0; i < params.Descriptors.size(); ++i) {
    const TFieldDefinition& definition = params.Descriptors[i];
    if (definition.DataType != dtBlob) continue;
    // The slot is a presence byte, a 4-byte length and a 4-byte index, so the index starts at 1 +
    // 4 = 5 bytes from the slot's offset.
    const uint32_t copy = LoadU32(params.Values.data() + definition.Offset + 5);
    // An index beyond the copies leaves the BLOB's entry empty instead of reading past the list.
    if (copy < params.BlobCopies.size()) {
      values.BlobValues[i].assign(params.BlobCopies[copy].begin(), params.BlobCopies[copy].end());
    }
  }
  return values;
}

}  // namespace

// ---- Master link

void TKORVEXQueryDataLink::ActiveChanged() {
  if (query_.Active()) query_.RefreshParams();
}

void TKORVEXQueryDataLink::RecordChanged(const TField* field) {
  // Only a null field reruns the query; a call that names a single field leaves the open result as
  // it is.
  if (!field && query_.Active()) query_.RefreshParams();
}

void TKORVEXQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

// ---- Query

TKORVEXQuery::TKORVEXQuery(TComponent* owner) : TKORVEXDBDataSet(owner) {}

// The data set is closed before the statement is freed because its records come from the
// statement's result. An exception from Close is swallowed, since one leaving a destructor would
// end the program.
TKORVEXQuery::~TKORVEXQuery() {
  MarkDestroying();
  try {
    Close();
  } catch (...) {
  }
  masterLink_.SetDataSource(nullptr);
  FreeStatement();
}

std::string TKORVEXQuery::SQLText() const { return text_; }

void TKORVEXQuery::SetSQL(const std::vector<std::string>& lines) {
  // Setting the same lines again changes nothing, so an open or prepared query stays that way.
  if (lines == sql_) return;
  CloseDataSet();
  sql_ = lines;
  SQLChanged();
}

// Splits at CR LF, a lone CR or a lone LF. Empty lines in the middle are kept, but a line break at
// the very end adds no line: "a", CR LF, "b", LF gives the two lines "a" and "b".
void TKORVEXQuery::SetSQLText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // For CR LF the end moves on to the LF, so that the pair counts as one break and not as an
    // extra empty line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  SetSQL(lines);
}

void TKORVEXQuery::SQLChanged() {
  text_.clear();
  for (size_t i = 0; i < sql_.size(); ++i) {
    if (i > 0) text_ += "\r\n";
    text_ += sql_[i];
  }
  // Reading must start again at the first statement, because the old positions belong to the old
  // text.
  parse_ = TParseState{};
  if (Loading()) {
    // The stored parameters come with the form.
    ParseStatement(false);
    return;
  }
  CloseDataSet();
  ParseStatement(ParamCheck);
  DataEvent(dePropertyChange);
}

// Reads the next statement from parse_ into current_ and moves parse_ behind it. The starting
// state is kept in saved_ first: a retry goes back to it, and PrepareStatement records its
// position to tell which statement is prepared.
void TKORVEXQuery::ParseStatement(bool createParams) {
  saved_ = parse_;
  if (!createParams) {
    params_.ParseSQL(text_, parse_.Position, parse_.Line, parse_.Column, parse_.StartLine, parse_.StartColumn, false,
                     current_);
    return;
  }
  // The markers go into a new collection, which takes over the values of equal names from the old
  // one before replacing it. Values set by the program thus survive a new parse, while names the
  // new statement lacks are dropped.
  TKORVEXParams fresh(params_.OwnerName());
  fresh.ParseSQL(text_, parse_.Position, parse_.Line, parse_.Column, parse_.StartLine, parse_.StartColumn, true,
                 current_);
  fresh.AssignValues(params_);
  params_.Assign(fresh);
}

void TKORVEXQuery::SetMaxRowCount(int32_t count) {
  maxRowCount_ = count;
  // A statement that is already prepared takes the new limit at once; a later one gets it in
  // PrepareStatement.
  if (statement_) statement_->SetMaxRowCount(count);
}

void TKORVEXQuery::SetReadOnly(bool readOnly) {
  CheckInactive();
  readOnly_ = readOnly;
}

// ---- Preparing

void TKORVEXQuery::PrepareStatement() {
  if (Blank(current_)) throw EComponentError("No SQL statement available");
  TKORVEXDatabase* database = Database();
  if (!database || !database->Directory()) throw EComponentError("Cannot perform this operation on a closed database");
  auto statement = std::make_unique<TQueryStatement>(*database->Directory());
  statement->RequestLive = RequestLive;
  statement->SetMaxRowCount(maxRowCount_);
  // A failing prepare frees the statement. The text is the program's
  // (UTF-8); the engine reads its literals in its code page, as the values
  // of the fields and the filters.
  statement->Prepare(platform::os::Utf8ToCp1252(current_), parse_.StartLine, parse_.StartColumn);
  // The member is set only after Prepare has succeeded, so a non-null statement_ is a prepared
  // one.
  statement_ = std::move(statement);
  preparedAt_ = saved_.Position;
}

void TKORVEXQuery::SetPrepared(bool prepared) {
  CheckInactive();
  if (prepared == Prepared()) return;
  if (!prepared) {
    Unprepare();
    return;
  }
  if (Blank(current_)) throw EComponentError("No SQL statement available");
  // The returned earlier state of the bit decides whether a failed prepare clears it again; a bit
  // that was already set is left alone.
  const bool wasSet = SetOperationFlag(kPreparedBit, true);
  try {
    PrepareStatement();
  } catch (...) {
    if (!wasSet) SetOperationFlag(kPreparedBit, false);
    throw;
  }
}

void TKORVEXQuery::FreeStatement() {
  statement_.reset();
  preparedAt_ = 0;
}

void TKORVEXQuery::Unprepare() {
  FreeStatement();
  SetOperationFlag(kPreparedBit, false);
}

// Frees the statement when the last set bit is cleared while the data set is inactive. With only
// the prepared bit set (flags 2), clearing it leaves 0 and the statement goes; with both set
// (flags 3), clearing the cursor bit leaves 2, so a prepared query keeps its statement after a
// run.
bool TKORVEXQuery::SetOperationFlag(int bit, bool on) {
  // The range check also keeps the shift below within the width of the mask.
  if (!on && bit >= 0 && bit <= 15) {
    const uint32_t mask = uint32_t{1} << bit;
    if ((OperationFlags() & mask) && (OperationFlags() & ~mask) == 0 && !Active()) FreeStatement();
  }
  return TKORVEXDBDataSet::SetOperationFlag(bit, on);
}

void TKORVEXQuery::CloseDataSet() {
  Close();
  Unprepare();
}

bool TKORVEXQuery::IsLiveResult() const { return statement_ && statement_->LiveResult; }

// Makes the copied result of an open query writable. It answers false, and changes nothing, for a
// closed or read-only query, a live result, a missing result cursor or a remote one.
bool TKORVEXQuery::AllowCopyWrites() {
  if (!Active() || readOnly_ || IsLiveResult()) return false;
  TDataCursor* result = statement_->GetResultCursor();
  if (!result || result->Remote()) return false;
  result->Modes().ReadOnly = false;
  TakeCursorWriteMode();
  return true;
}

// ---- Running

void TKORVEXQuery::ConnectRelays(TQueryStatement& statement) {
  // The relay keeps a reference to the event passed in, not a copy, so pass only members of the
  // query, which outlive the run.
  auto progress = [this](const TProgressEvent& event) {
    return event ? korvex::TProgressEvent([this, &event](int percent) { event(*this, static_cast<uint16_t>(percent)); })
                 : nullptr;
  };
  auto stepped = [this](const TSteppedProgressEvent& event) {
    return event ? korvex::TSteppedProgressEvent([this, &event](const std::string& step, int percent) {
      event(*this, step, static_cast<uint16_t>(percent));
    })
                 : nullptr;
  };
  auto log = [this](const TLogEvent& event) {
    return event ? korvex::TLogEvent([this, &event](const std::string& line) { event(*this, line); }) : nullptr;
  };
  // A loss goes ahead only when the handler says so.
  auto dataLost = [this] {
    return OnDataLost ? korvex::TDataLostEvent([this](korvex::TDataLossCause cause, const std::string& context,
                                                      bool& continueFlag, bool& stopAsking) {
      // The answer is set to false before the handler is called, so a handler that leaves it
      // untouched refuses the loss.
      continueFlag = false;
      if (OnDataLost) OnDataLost(*this, cause, context, continueFlag, stopAsking);
    })
                      : nullptr;
  };
  switch (statement.StatementKind) {
    case skSelect:
    case skInsert:
    case skUpdate:
    case skDelete:
      statement.SetQueryProgressEvent(OnQueryProgress ? TQueryProgressEvent([this](int percent, bool& abort) {
        if (OnQueryProgress) OnQueryProgress(*this, static_cast<uint16_t>(percent), abort);
      })
                                                      : nullptr);
      break;
    case skAlterTable:
      statement.SetProgressEvent(progress(OnAlterProgress));
      statement.SetDataLostEvent(dataLost());
      break;
    case skOptimizeTable: statement.SetProgressEvent(progress(OnOptimizeProgress)); break;
    case skExportTable: statement.SetProgressEvent(progress(OnExportProgress)); break;
    case skImportTable: statement.SetProgressEvent(progress(OnImportProgress)); break;
    case skVerifyTable:
      statement.SetSteppedProgressEvent(stepped(OnVerifyProgress));
      statement.SetLogEvent(log(OnVerifyLog));
      break;
    case skRepairTable:
      statement.SetSteppedProgressEvent(stepped(OnRepairProgress));
      statement.SetLogEvent(log(OnRepairLog));
      break;
    case skUpgradeTable:
      statement.SetSteppedProgressEvent(stepped(OnUpgradeProgress));
      statement.SetLogEvent(log(OnUpgradeLog));
      break;
    case skCreateIndex:
      statement.SetProgressEvent(progress(OnIndexProgress));
      statement.SetDataLostEvent(dataLost());
      break;
    default: break;
  }
}

// Fills the parameters from the master's current record, matching field names to parameter names.
// Bound parameters keep their own value; an unbound one without a master field raises an error.
void TKORVEXQuery::SetParamsFromMaster() {
  TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!master) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TKORVEXParam& param = params_.Items(i);
    if (param.Bound()) continue;
    TField* field = master->FindField(param.Name());
    if (!field) throw EComponentError(FormatMessage("Field '%s' not found", param.Name()));
    param.AssignField(*field);
    // AssignField marks the parameter as bound. Clearing the mark lets the next run fill it again
    // from the master's new record; otherwise it would keep the first record's value.
    param.SetBound(false);
  }
}

// Runs the statements from the current one to the end of the text and returns the last one's
// result, or null when it gives none. Errors in preparing or running, and in the handlers called
// before the run, go to OnQueryError, which can abort, retry or go on.
TDataCursor* TKORVEXQuery::ExecuteScript() {
  if (Blank(text_)) throw EComponentError("No SQL statement available");
  rowsAffected_ = 0;
  bool script = false;
  bool ownTransaction = false;
  TDataCursor* result = nullptr;
  // A statement left prepared by an earlier run of a script is another one.
  if (statement_ && preparedAt_ != saved_.Position) FreeStatement();
  // After a script, current_ holds its last statement or blank text, so the first one is parsed
  // again for the next run. A single statement that ends the text needs no return and stays
  // prepared.
  auto restart = [&] {
    if (!script) return;
    parse_ = TParseState{};
    ParseStatement(ParamCheck);
  };
  try {
    for (;;) {
      bool retry = false;
      try {
        if (!statement_) PrepareStatement();
        // Text left behind the current statement makes this a script, even if only blanks follow.
        if (parse_.Position <= text_.size()) script = true;
        TQueryStatement& statement = *statement_;
        ConnectRelays(statement);
        const uint8_t kind = statement.StatementKind;
        // The range test relies on the four kinds from skSelect to skDelete standing next to each
        // other in the enumeration.
        if (kind >= skSelect && kind <= skDelete) {
          // The handler comes before the master, so that parameters it binds are skipped by
          // SetParamsFromMaster.
          if (OnGetParams && params_.Count() > 0) OnGetParams(*this);
          if (DataSource()) SetParamsFromMaster();
        }
        if (BeforeExecute) BeforeExecute(*this);
        const TParameterValues values = StatementValues(params_.BuildEngineParams());
        // The relays point into this query, while a prepared statement is kept after the run, so
        // they are removed on both ways out.
        auto disconnect = [&statement] {
          statement.SetQueryProgressEvent(nullptr);
          statement.SetProgressEvent(nullptr);
          statement.SetSteppedProgressEvent(nullptr);
          statement.SetLogEvent(nullptr);
          statement.SetDataLostEvent(nullptr);
        };
        result = nullptr;
        try {
          statement.Execute(result, values.Definitions.empty() ? nullptr : &values);
        } catch (...) {
          disconnect();
          throw;
        }
        disconnect();
        // The count adds up over all statements of the script, not just the last.
        rowsAffected_ += statement.RowsAffected;
        if (kind == skStartTransaction) ownTransaction = true;
        else if (kind == skCommit || kind == skRollback) ownTransaction = false;
      } catch (const std::exception& error) {
        result = nullptr;
        TAbortAction action = aaAbort;
        const bool handled = static_cast<bool>(OnQueryError);
        if (handled) OnQueryError(*this, error, action);
        if (!handled || action == aaAbort) {
          TKORVEXDatabase* database = Database();
          // Only a transaction that this script started, and has not ended itself, is rolled back;
          // one begun by the program is left to it.
          if (ownTransaction && database && database->InTransaction()) database->Rollback();
          // Without a handler the original error goes on to the caller. With one, the error has
          // already been reported, so an abort exception takes its place.
          if (!handled) throw;
          throw platform::EAbort();
        }
        if (action == aaRetry) {
          // The failed statement is read and run again.
          parse_ = saved_;
          FreeStatement();
          ParseStatement(ParamCheck);
          retry = true;
        }
      }
      // This also runs after a failed statement when the handler chose to retry or go on.
      if (AfterExecute) AfterExecute(*this);
      if (retry) continue;
      if (parse_.Position > text_.size()) break;
      ParseStatement(ParamCheck);
      // This test must come before the statement is freed. In "SELECT * FROM a; " only a blank
      // follows the semicolon, and the result to return still belongs to the SELECT.
      if (Blank(current_)) break;
      FreeStatement();
    }
  } catch (...) {
    restart();
    throw;
  }
  // A live result over a read-only table makes the query read-only; a
  // copied one refuses writes by itself, whatever the next text gives.
  if (result && IsLiveResult() && result->Modes().ReadOnly) readOnly_ = true;
  restart();
  return result;
}

// Runs the text and opens the data set if the last statement is a SELECT with a result. Otherwise
// the cursor bit is cleared, which also frees the statement unless the query is prepared.
void TKORVEXQuery::ExecSQL() {
  CheckInactive();
  SetOperationFlag(kCursorBit, true);
  try {
    TDataCursor* result = ExecuteScript();
    if (statement_ && statement_->StatementKind == skSelect && result) {
      // Open calls CreateCursor, which takes this waiting result instead of running the script a
      // second time. Both members are reset on success and failure, so that a later Open runs the
      // text anew.
      executing_ = true;
      pendingResult_ = result;
      try {
        Open();
      } catch (...) {
        executing_ = false;
        pendingResult_ = nullptr;
        throw;
      }
      executing_ = false;
      pendingResult_ = nullptr;
    } else {
      SetOperationFlag(kCursorBit, false);
    }
  } catch (...) {
    SetOperationFlag(kCursorBit, false);
    throw;
  }
}

std::unique_ptr<TDataSetCursor> TKORVEXQuery::CreateCursor() {
  TDataCursor* result = executing_ ? pendingResult_ : ExecuteScript();
  // Statements without a result give no cursor.
  if (!result) return nullptr;
  auto cursor = std::make_unique<TEngineDataSetCursor>(*result, true);
  cursor->SetLiveResult(IsLiveResult());
  return cursor;
}

// ---- Provider calls

namespace {

// The words of a statement outside literals and comments: names (quoted or
// bracketed ones without their quotes), keywords in capitals, and the
// punctuation "," ";" "(" ")" as words of their own.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  const size_t n = text.size();
  while (at < n) {
    const char c = text[at];
    if (static_cast<unsigned char>(c) < 33) {
      ++at;
    } else if (c == '-' && at + 1 < n && text[at + 1] == '-') {
      while (at < n && text[at] != '\n' && text[at] != '\r') ++at;
    } else if (c == '/' && at + 1 < n && text[at + 1] == '*') {
      const size_t end = text.find("*/", at + 2);
      at = end == std::string::npos ? n : end + 2;
    } else if (c == '\'') {
      // A doubled quote stands for one quote inside the literal and is stepped over: 'it''s' is
      // read as one literal. A single "'" takes its place in the list, so its contents are never
      // mistaken for names or keywords.
      for (++at; at < n; ++at) {
        if (text[at] == '\'' && !(at + 1 < n && text[at + 1] == '\'')) break;
        if (text[at] == '\'') ++at;
      }
      ++at;
      words.emplace_back("'");
    } else if (c == '"' || c == '[') {
      const char close = c == '"' ? '"' : ']';
      const size_t end = text.find(close, at + 1);
      words.push_back(text.substr(at + 1, (end == std::string::npos ? n : end) - at - 1));
      at = end == std::string::npos ? n : end + 1;
    } else if (c == ',' || c == ';' || c == '(' || c == ')') {
      words.emplace_back(1, c);
      ++at;
    } else {
      size_t end = at;
      while (end < n && static_cast<unsigned char>(text[end]) >= 33 && std::string(",;()'\"[").find(text[end]) ==
                                                                          std::string::npos) {
        ++end;
      }
      std::string word = text.substr(at, end - at);
      std::string upper = word;
      for (char& u : upper) u = static_cast<char>(std::toupper(static_cast<unsigned char>(u)));
      const bool keyword = upper == "FROM" || upper == "INTO" || upper == "UPDATE" || upper == "ORDER" ||
                           upper == "BY" || upper == "ASC" || upper == "DESC" || upper == "DELETE" ||
                           upper == "INSERT" || upper == "SELECT" || upper == "WHERE";
      words.push_back(keyword ? upper : word);
      at = end;
    }
  }
  return words;
}

}  // namespace

std::unique_ptr<TKORVEXParams> TKORVEXQuery::PSGetParams() const {
  auto copy = std::make_unique<TKORVEXParams>(params_.OwnerName());
  copy->Assign(params_);
  return copy;
}

// The data set is closed even when no parameters are given, so the next opening runs with the
// current values.
void TKORVEXQuery::PSSetParams(const TKORVEXParams* params) {
  if (params && params->Count() > 0) params_.AssignValues(*params);
  Close();
}

// Returns the word after the first FROM or INTO, or after an UPDATE that starts the statement:
// "INSERT INTO t SELECT x FROM s" gives "t". Without such a word the name is empty.
std::string TKORVEXQuery::PSGetTableName() const {
  const std::vector<std::string> words = Words(current_);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "FROM" || words[i] == "INTO" || (words[i] == "UPDATE" && i == 0)) return words[i + 1];
  }
  return {};
}

void TKORVEXQuery::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetSQLText(text);
}

// Builds an index definition from the last ORDER BY of the statement, up to a semicolon, a closing
// parenthesis or the end. "ORDER BY a DESC, b" gives the fields "a;b" and the descending fields
// "a". Null means there is no order.
std::unique_ptr<TIndexDef> TKORVEXQuery::PSGetDefaultOrder() const {
  const std::vector<std::string> words = Words(current_);
  size_t at = words.size();
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    // A later ORDER BY overwrites an earlier one, so the outer order wins over that of a subquery
    // before it.
    if (words[i] == "ORDER" && words[i + 1] == "BY") at = i + 2;
  }
  if (at >= words.size()) return nullptr;
  auto order = std::make_unique<TIndexDef>();
  for (; at < words.size() && words[at] != ";" && words[at] != ")"; ++at) {
    const std::string& word = words[at];
    if (word == "," || word == "ASC") continue;
    if (word == "DESC") {
      // DESC applies to the field added last, which is the part of the list behind its last
      // semicolon, or the whole list when it has none.
      const std::string last = order->Fields.substr(order->Fields.rfind(';') == std::string::npos
                                                         ? 0
                                                         : order->Fields.rfind(';') + 1);
      order->DescFields += (order->DescFields.empty() ? "" : ";") + last;
      order->Options |= ixDescending;
      continue;
    }
    order->Fields += (order->Fields.empty() ? "" : ";") + word;
  }
  if (order->Fields.empty()) return nullptr;
  return order;
}

// ---- Master-detail

void TKORVEXQuery::SetDataSource(TDataSource* source) {
  if (source && source->DataSet() == this) throw EComponentError("Circular data links are not allowed");
  masterLink_.SetDataSource(source);
}

// Closes and opens the query, so the script runs again with the master's current values. Nothing
// happens while the master is closed or in its key-setting state. Controls are enabled again on
// both ways out, to match the one DisableControls.
void TKORVEXQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
    if (master && master->Active() && master->State() != dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// Collects the master fields that share a name with a parameter, and the query's own fields of
// those names.
void TKORVEXQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = DataSource() ? DataSource()->DataSet() : nullptr;
  if (!master) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TField* field = master->FindField(params_.Items(i).Name());
    if (!field) continue;
    masterFields.push_back(field);
    if (TField* own = FindField(params_.Items(i).Name())) detailFields.push_back(own);
  }
}

}  // namespace korvex::components
