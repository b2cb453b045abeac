// The main port's statement requests: the client's statement runs here, on
// a statement of the session's database directory; a SELECT's result cursor
// is handed to the client as a cursor of this session (cursor_requests.cpp).
// A failed statement request names its SQL text in the error it logs.
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_block_items.h"
#include "engine/remote/table_wire.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/remote_statement.h"
#include "engine/sql/sql_plan_text.h"
#include "engine/values/engine_errors.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/server/request_checks.h"
#include "engine/server/request_table.h"
#include "engine/server/server_callbacks.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace korvex {

namespace {

[[noreturn]] void RaiseInvalid(TServerSession& session) {
  session.Server().Engine().RaiseError(KORVEX_REMOTEINVREQUEST);
}

// The request's statement with what the session keeps beside it.
TServerSession::TClientStatement& ClientStatement(TRequest& r) {
  const auto found = r.Session.Statements.find(r.Handle);
  if (found == r.Session.Statements.end()) RaiseInvalid(r.Session);
  return found->second;
}

// The routines the statement's kind reports through, each installed when
// the client asked for its reports and removed when it did not.
void InstallRoutines(TServerSession& session, TQueryStatement& statement, bool progress, bool dataLost, bool log,
                     bool saving) {
  const uint8_t kind = statement.StatementKind;
  const bool rows = kind >= skSelect && kind <= skDelete && !saving;
  const bool restructure = kind == skAlterTable || kind == skCreateIndex;
  const bool percent = saving || restructure || (kind >= skOptimizeTable && kind <= skImportTable);
  const bool stepped = kind >= skVerifyTable && kind <= skUpgradeTable;
  statement.SetQueryProgressEvent(progress && rows ? QueryProgressRoutine(session) : nullptr);
  statement.SetProgressEvent(progress && percent ? PercentProgressRoutine(session) : nullptr);
  statement.SetDataLostEvent(dataLost && restructure ? DataLostRoutine(session) : nullptr);
  statement.SetSteppedProgressEvent(progress && stepped ? SteppedProgressRoutine(session) : nullptr);
  statement.SetLogEvent(log && stepped ? LogRoutine(session) : nullptr);
}

// The structure a client's result cursor is made from: the table's (when
// the client is its first user) and the result's own fields. Kept per
// thread against the table's stamp and the cursor's field layout serial.
// Held rows stay unstored: storing changes none of it.
int64_t ResultStamp(TDataCursor& cursor) {
  const TDataTable& answer = *cursor.UnstoredTable();
  const int64_t table = RemoteStructureStamp(answer);
  const int32_t layout[2] = {answer.OpenCount() == 1 ? 1 : 0, cursor.RecordSize()};
  struct TEntry {
    uint64_t Fields = 0;
    int64_t Table = 0;
    int32_t Layout[2] = {};
    int64_t Stamp = 0;
  };
  thread_local std::array<TEntry, 4> kept{};
  thread_local size_t next = 0;
  const uint64_t fields = cursor.FieldLayoutSerial();
  for (const TEntry& entry : kept)
    if (entry.Fields == fields && entry.Table == table && entry.Layout[0] == layout[0] && entry.Layout[1] == layout[1])
      return entry.Stamp;
  TStampHash hash;
  hash.Add(&table, sizeof(table));
  hash.Add(layout, sizeof(layout));
  std::array<uint8_t, kFieldDefinitionSize> bytes{};
  for (int i = 1; i <= cursor.FieldCount(); ++i) {
    bytes.fill(0);
    WriteFieldDefinition(cursor.GetFieldDef(i), bytes.data());
    hash.Add(bytes);
  }
  kept[next] = {fields, table, {layout[0], layout[1]}, hash.Value()};
  next = (next + 1) % kept.size();
  return hash.Value();
}

// The active index of a result; held rows are walked in the primary
// index's order, which is the stored rows' active index.
uint8_t ResultIndex(TDataCursor& cursor) { return cursor.HasPendingAnswer() ? 0 : cursor.ActiveIndex(); }

// The result's first rows, read from its beginning as a next-record read
// of that many rows would give them: the position at the beginning, then a
// group (result, position, record) for each row up to the first that fails.
// A read that raises sends none. Held rows are sent as held.
void WriteFirstRows(TFrameWriter& out, TDataCursor& cursor, int32_t wanted, bool packed) {
  const int32_t count = std::clamp(wanted, 0, ReplySlots(cursor));
  const int32_t mark = out.Mark();
  out.WriteInt32(count);
  if (count == 0) return;
  try {
    cursor.SetToBegin();
    // The client stands elsewhere until it reads them: its next position
    // items are applied.
    cursor.SetInStep(false);
    WriteCursorState(out, cursor);
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    TReadRows rows(cursor, packed);
    for (int32_t i = 0; i < count; ++i) {
      const uint16_t result = cursor.GetNextRecord(record.data());
      rows.Write(out, result, record.data());
      if (result != 0) break;
    }
  } catch (const std::exception&) {
    out.Rewind(mark);
    out.WriteInt32(0);
  }
}

// What a newer client asks of a SELECT's result: its first rows, and the
// result cursor and structure it already holds.
struct TResultRequest {
  int32_t Rows = 0;
  uint32_t KnownCursor = 0;
  int64_t KnownStamp = 0;
};

// A SELECT's result cursor, handed to the client as a cursor of the
// session; newer clients also get its first rows and the structure only
// when it is not the one they hold.
void WriteResult(TRequest& r, TDataCursor& cursor, const TResultRequest& wanted) {
  TServerSession& session = r.Session;
  TFrameWriter& out = r.Out;
  const int64_t version = r.ClientVersion();
  // The client reaches the result as a cursor of this session, with the
  // user's rights on its database; every right on the session's own folder.
  cursor.SetOwner(session.Handle());
  TDataDirectory& directory = cursor.Directory();
  if (session.DirectoryRights.find(directory.Handle()) == session.DirectoryRights.end())
    session.DirectoryRights[directory.Handle()] =
        directory.Name().empty() ? TConfiguration::GetAllRights() : session.DatabaseRights(directory.Name());
  out.WriteText(directory.Name());
  if (version >= kVersionResultDirectoryHandle) out.WriteUInt32(directory.Handle());
  out.WriteUInt32(cursor.Handle());
  out.WriteText(cursor.TableName());
  out.WriteText(cursor.GetDisplayTableName());
  if (version < kVersionExecuteRows) {
    WriteCursorOpening(out, session, cursor, version, true);
    return;
  }
  const int64_t stamp = ResultStamp(cursor);
  const bool kept = wanted.KnownCursor == cursor.Handle() && wanted.KnownStamp == stamp;
  out.WriteFlag(kept);
  // A full opening sends the table's headers, which only stored rows
  // give (the gate stores them); the state and first rows need not.
  if (kept) {
    WriteCursorState(out, cursor);
    out.WriteUInt8(ResultIndex(cursor));
    WriteWalkDirection(out, cursor, version);
  } else {
    out.WriteInt64(stamp);
    WriteCursorOpening(out, session, cursor, version, true);
  }
  WriteFirstRows(out, cursor, wanted.Rows, version >= kVersionPackedRows);
}

void CreateStatement(TRequest& r) {
  auto statement = std::make_unique<TQueryStatement>(*r.Directory);
  statement->SetOwner(r.Session.Handle());
  const uint32_t created = statement->Handle();
  r.Session.Statements[created].Statement = std::move(statement);
  r.BeginReply();
  r.Out.WriteUInt32(created);
}

void PrepareStatement(TRequest& r) {
  TQueryStatement& statement = *r.Statement;
  TFrameReader& in = r.In;
  const int32_t length = in.ReadInt32();
  if (length < 0 || length > r.Session.Server().Limits().MaxFrameLength) RaiseInvalid(r.Session);
  const std::vector<uint8_t> text = in.ReadBytes(length);
  if (static_cast<int32_t>(text.size()) != length) RaiseInvalid(r.Session);
  r.StatementText.assign(text.begin(), text.end());
  statement.RequestLive = in.ReadFlag();
  const int32_t maxRows = in.ReadInt32();
  int32_t line = 1, column = 1;
  if (r.ClientVersion() >= kVersionErrorLineColumn) {
    line = in.ReadInt32();
    column = in.ReadInt32();
  }
  statement.SetMaxRowCount(maxRows);
  // The parameters kept for the text prepared before go with it.
  ClientStatement(r).ParametersDefined = false;
  statement.Prepare(r.StatementText, line, column);
  r.BeginReply();
  TFrameWriter& out = r.Out;
  out.WriteUInt8(statement.StatementKind);
  out.WriteFlag(statement.LiveResult);
  out.WriteFlag(statement.ResultSharesSourceCursor);
  out.WriteFlag(statement.SelectAll);
  if (r.ClientVersion() >= kVersionParameterCount) out.WriteInt32(statement.ParameterCount);
  if (r.ClientVersion() >= kVersionStatementTableName)
    out.WriteText(statement.StatementKind == skSelect ? std::string() : statement.TableName);
}

void ExecuteStatement(TRequest& r) {
  TQueryStatement& statement = *r.Statement;
  TServerSession& session = r.Session;
  TFrameReader& in = r.In;
  const int64_t version = r.ClientVersion();
  // A newer client sends the definitions once and the values after; they
  // are kept with the statement.
  TServerSession::TClientStatement& client = ClientStatement(r);
  if (!client.Parameters) client.Parameters = std::make_unique<TParameterValues>();
  TParameterValues& parameters = *client.Parameters;
  ReadParameterItems(in, parameters, session.Server().Limits().MaxFrameLength,
                     version >= kVersionKeptParameters ? &client.ParametersDefined : nullptr);
  const bool planWanted = version >= kVersionExecutionPlan ? in.ReadFlag() : false;
  const bool progress = in.ReadFlag();
  const bool dataLost = in.ReadFlag();
  const bool log = in.ReadFlag();
  TResultRequest wanted;
  if (version >= kVersionExecuteRows) {
    wanted.Rows = in.ReadInt32();
    wanted.KnownCursor = in.ReadUInt32();
    wanted.KnownStamp = in.ReadInt64();
  }
  InstallRoutines(session, statement, progress, dataLost, log, false);
  TDataCursor* result = nullptr;
  std::string plan;
  {
    // A SELECT's read locks may serve the client's next SELECT as well when
    // it came with this one (TServerThread::RequestAnswered gives them back
    // otherwise). A client that waits for each answer keeps nothing past
    // the statement, so no other session's lock gives them back.
    struct TOutlast {
      TDataSession& engine;
      ~TOutlast() {
        engine.SetReadsOutlastHold(false);
        if (std::uncaught_exceptions() == 0) return;
        try {
          engine.GiveBackOwnKeptReads();
        } catch (...) {
        }
      }
    } outlast{statement.Session()};
    // Any other statement starts without them, as it would after a pause.
    if (statement.StatementKind != skSelect) outlast.engine.GiveBackOwnKeptReads();
    outlast.engine.SetReadsOutlastHold(statement.StatementKind == skSelect && r.Thread.NextRequestHeld());
    statement.Execute(result, &parameters, planWanted, &plan);
  }
  if (session.StoreResultsAtOnce && result != nullptr && result->IsOpen()) result->StorePendingAnswer();
  r.BeginReply();
  TFrameWriter& out = r.Out;
  out.WriteDouble(statement.ExecutionSeconds);
  out.WriteInt32(statement.RowsAffected);
  if (planWanted) out.WriteItem(plan.data(), static_cast<int32_t>(plan.size()));
  if (statement.StatementKind == skSelect) {
    if (result == nullptr || !result->IsOpen() || result->UnstoredTable() == nullptr) RaiseInvalid(session);
    WriteResult(r, *result, wanted);
  } else if (statement.StatementKind == skStartTransaction && version >= kVersionTransactionTables) {
    const TDataQuery* query = statement.Query();
    const std::vector<std::string> none;
    const std::vector<std::string>& tables =
        query != nullptr && query->TransactionTables ? *query->TransactionTables : none;
    out.WriteInt32(static_cast<int32_t>(tables.size()));
    for (const std::string& name : tables) out.WriteText(name);
  }
}

void FreeStatement(TRequest& r) {
  r.StatementText = r.Statement->Parser().GetText();
  r.Session.Statements.erase(r.Handle);
  r.BeginReply();
}

void SaveResult(TRequest& r) {
  TQueryStatement& statement = *r.Statement;
  TFrameReader& in = r.In;
  const std::string tableName = in.ReadText();
  const std::string databaseName = in.ReadText();
  const bool progress = in.ReadFlag();
  r.CheckRight(RightCreate);
  CheckTableName(r.Session, tableName);
  InstallRoutines(r.Session, statement, progress, false, false, true);
  // No database named: the statement's own.
  statement.SaveResult(databaseName.empty() ? statement.Directory().Name() : databaseName, tableName, progress);
  r.BeginReply();
}

using enum TRequestTarget;

constexpr TRequestEntry kStatementRequests[] = {
    {RQ_CREATESTMT, kDirectory, 0, CreateStatement},
    {RQ_PREPARESTMT, kStatement, 0, PrepareStatement},
    {RQ_EXECUTESTMT, kStatement, 0, ExecuteStatement},
    {RQ_FREESTMT, kStatement, 0, FreeStatement},
    {RQ_SAVERESULT, kStatement, 0, SaveResult},
};

}  // namespace

std::span<const TRequestEntry> StatementRequestTable() { return kStatementRequests; }

TQueryStatement& ServerStatement(TServerSession& session, uint32_t handle) {
  const auto found = session.Statements.find(handle);
  if (found == session.Statements.end() || !TSafeObject::IsValid(found->second.Statement.get()))
    RaiseInvalid(session);
  return *found->second.Statement;
}

}  // namespace korvex
