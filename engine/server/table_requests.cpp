// The main port's table-definition and maintenance requests (470 to 630):
// creating, altering, repairing, upgrading, emptying, deleting, renaming,
// optimising and copying tables, import and export of delimited text, table
// streams, adding and deleting indexes.
//
// A request that names a table sets the session's cursor (closed) to that
// bare name, exclusive and writable; the others work on the table the cursor
// has open, after bringing it to the client's position, and answer with the
// cursor state block. The table at the end lists each with the right its
// effects need, checked before anything changes; counts and sizes are
// bounded before anything is allocated. Import and export files are bare
// names in the database's exchange folder.
// Long operations report through the callbacks the client asked for.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/remote_table_ops.h"
#include "engine/maintenance/table_alter.h"
#include "engine/maintenance/table_copy.h"
#include "engine/maintenance/table_repair.h"
#include "engine/maintenance/table_stream.h"
#include "engine/maintenance/table_transfer.h"
#include "engine/maintenance/table_upgrade.h"
#include "engine/remote/remote_frame.h"
#include "engine/remote/table_definition_wire.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/values/path_names.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/server/request_checks.h"
#include "engine/server/request_table.h"
#include "engine/server/server_callbacks.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace korvex {

namespace {

// RaiseError has to throw here: the function is marked noreturn, and its callers go straight on to
// use the value they have just checked.
[[noreturn]] void RaiseInvalid(TServerSession& session) {
  session.Server().Engine().RaiseError(KORVEX_REMOTEINVREQUEST);
}

// ReadBytes may hand back fewer bytes than were asked for. The length is compared before anyone
// uses the buffer, because the definition readers take a bare pointer and have no length of their
// own to check against.
std::vector<uint8_t> ReadExactItem(TServerSession& session, TFrameReader& in, int32_t length) {
  std::vector<uint8_t> bytes = in.ReadBytes(length);
  if (static_cast<int32_t>(bytes.size()) != length) RaiseInvalid(session);
  return bytes;
}

// Takes one fixed-size item off the request and decodes it from the raw bytes, so the reader
// stands at the next item whatever the field contains.
TFieldDefinition ReadField(TServerSession& session, TFrameReader& in) {
  const std::vector<uint8_t> bytes = ReadExactItem(session, in, kFieldDefinitionSize);
  TFieldDefinition field;
  ReadFieldDefinition(bytes.data(), field);
  return field;
}

// Works as ReadField does, with the size and decoder of an index definition.
TIndexDefinition ReadIndex(TServerSession& session, TFrameReader& in) {
  const std::vector<uint8_t> bytes = ReadExactItem(session, in, kIndexDefinitionSize);
  TIndexDefinition index;
  ReadIndexDefinition(bytes.data(), index);
  return index;
}

// The field count of a request: no more than a cursor may have.
int ReadFieldCount(TServerSession& session, TFrameReader& in) {
  // The count is unsigned on the wire, so only the upper bound needs a test. Zero passes and gives
  // an empty field list.
  const int count = in.ReadUInt16();
  if (count > TDataCursor::kMaxCursorFields) RaiseInvalid(session);
  return count;
}

// The table-definition items of a create or alter request.
TRemoteTableDefinition ReadDefinition(TServerSession& session, TFrameReader& in, bool alter) {
  // The alter flag tells the reader which of the two item layouts to expect, so it must match the
  // request code. Stop words are bounded by the server's configured limit and fields by the
  // engine's own constant.
  return ReadTableDefinition(in, alter,
                             {.MaxStopWords = session.Server().Limits().MaxAnnouncedCount,
                              .MaxFields = TDataCursor::kMaxCursorFields},
                             session.Server().Engine());
}

// The session's closed cursor set to a table the client names: a bare name
// of the cursor's database, exclusive and writable.
void NameTable(TServerSession& session, TDataCursor& cursor, const std::string& name, bool temporary = false) {
  // The name is checked before the cursor is touched, so a refused name leaves the cursor's table
  // and modes as they were.
  CheckTableName(session, name);
  cursor.SetTableName(name);
  cursor.Modes().Exclusive = true;
  cursor.Modes().ReadOnly = false;
  cursor.Modes().Temporary = temporary;
}

// The folder of a database where its clients' import and export files live.
constexpr const char* kExchangeFolder = "Exchange";

// A file the client names in the exchange folder of the cursor's database:
// a bare name, never a path.
std::string ExchangeFile(TServerSession& session, const TCursorRecordFront& cursor, const std::string& name,
                         bool create) {
  // The file is looked for in the folder of the cursor's own database, so a client cannot reach
  // another database's exchange folder through this request. An in-memory database has no folder
  // and is refused like a bad name.
  TDataDirectory& directory = cursor.Directory();
  // The explicit length 4 keeps the zero character in the set; without it the view would end
  // before it. A name such as "a/b.txt" or "c:x" is refused, while "a.b.txt" passes because dots
  // matter only when they are the whole name.
  if (name.empty() || name == "." || name == ".." || directory.IsMemory() ||
      name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
    session.Server().Engine().RaiseError(KORVEX_OSEACCES, TErrorNames{.DatabaseName = directory.Name(),
                                                                        .MessageText = name});
  // The folder comes from the directory and a constant; the client supplies nothing but the last
  // part.
  const std::string folder = EnsureTrailingBackslash(directory.Path()) + kExchangeFolder;
  if (create) {
    // The error code overload keeps a failure here from throwing. If the folder could not be made,
    // opening the file afterwards is what reports it.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  return folder + "/" + name;
}

// The stream conflicts of a load, answered by the client (kind 8).
TStreamCallback StreamConflictRoutine(TServerSession& session, const TCursorFieldFront& cursor) {
  // The routine outlives this call, so it keeps the session's address and a copy of the record
  // size instead of a reference to the cursor. The session must therefore outlive the load that
  // uses the routine.
  return [owner = &session, recordSize = cursor.RecordSize()](const TStreamConflict& conflict, uint8_t& action) {
    TBaseThread* thread = owner->Thread();
    // With no thread serving the session there is nobody to ask, and action keeps the value the
    // loader put there.
    if (thread == nullptr) return;
    // The code starts as unknown and is replaced only by an engine error. Another exception
    // contributes its message text alone, and a conflict without an error sends empty names.
    uint16_t code = KORVEX_REMOTEUNKNOWN;
    TErrorNames names;
    if (const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(conflict.Error)) {
      code = engineError->ErrorCode();
      names = engineError->Context();
    } else if (conflict.Error != nullptr) {
      names.MessageText = conflict.Error->what();
    }
    // A missing record is sent as zeros of full record size. The client can then read two records
    // of equal length without a flag telling which one is absent.
    const std::vector<uint8_t> none(static_cast<size_t>(recordSize), 0);
    // The items go out in the order the client reads them, and the retry flag is written only for
    // clients new enough to expect it. Leaving out that version test would shift every later item
    // for an older client.
    if (thread->SendCallback(
            ckBatchError,
            [&](TFrameWriter& w) {
              w.WriteItem(conflict.NewRecord != nullptr ? conflict.NewRecord : none.data(), recordSize);
              w.WriteItem(conflict.CurrentRecord != nullptr ? conflict.CurrentRecord : none.data(), recordSize);
              w.WriteInt32(conflict.RecordNumber);
              w.WriteUInt8(conflict.Kind);
              if (thread->ClientVersion() >= kVersionStreamRetry) w.WriteFlag(conflict.Retrying);
              w.WriteUInt16(code);
              WriteErrorContext(w, names, thread->ClientVersion());
            },
            true))
      action = thread->Request().ReadUInt8();
  };
}

// A percentage progress the client asked for; none otherwise.
void Progress(TRequest& r, bool wanted) {
  // Passing false clears the event, so a routine left by an earlier request on the same cursor
  // does not report for this one.
  r.Target().SetProgressEvent(wanted ? PercentProgressRoutine(r.Session) : nullptr);
}

// Reads the whole request before touching the cursor, so a malformed definition fails with no
// table named. The table's entry demands only the right to create; replacing an existing table
// asks for the drop right as well.
void CreateTable(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const std::string name = r.In.ReadText();
  const bool temporary = r.In.ReadFlag();
  TRemoteTableDefinition items = ReadDefinition(r.Session, r.In, false);
  NameTable(r.Session, cursor, name, temporary);
  // Replacing a table drops the one there.
  if (items.Flag && cursor.Directory().TableExists(name, false, temporary)) r.CheckRight(RightDrop);
  // StopWords is optional: a null pointer tells the cursor that none were sent, which differs from
  // an empty list. The fields are moved, so items.Fields must not be used afterwards.
  cursor.CreateTable(items.Options, items.StopWords ? &*items.StopWords : nullptr, items.SpaceChars,
                     items.IncludeChars, items.Flag, std::move(items.Fields), items.IndexCount, items.Indexes);
  r.BeginReply();
}

// Follows the same path as CreateTable but uses the alter layout, whose items also say which
// callbacks the client wants. Naming the table comes before the events are set, and both come
// before the work starts.
void AlterTable(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const std::string name = r.In.ReadText();
  TRemoteTableDefinition items = ReadDefinition(r.Session, r.In, true);
  NameTable(r.Session, cursor, name);
  if (items.WantProgress) cursor.SetProgressEvent(PercentProgressRoutine(r.Session));
  if (items.WantDataLost) cursor.SetDataLostEvent(DataLostRoutine(r.Session));
  // The options hold pointers into items, so items has to stay alive until AlterTable returns.
  TAlterTableOptions options;
  options.Options = items.Options;
  options.StopWords = items.StopWords ? &*items.StopWords : nullptr;
  options.SpaceChars = items.SpaceChars;
  options.IncludeChars = items.IncludeChars;
  // The one flag of the shared definition has two meanings: here it suppresses backups, in
  // CreateTable it allows replacement.
  options.SuppressBackups = items.Flag;
  korvex::AlterTable(cursor, options, std::move(items.Fields), items.IndexCount, items.Indexes);
  r.BeginReply();
}

// Serves two requests whose layouts differ. A repair sends verify, owner stamps, progress, log and
// rebuild; an upgrade sends only progress and log. The reads must keep this order, since nothing
// in the frame marks which flag is which.
void RepairOrUpgradeTable(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const bool repair = r.Code == RQ_REPAIRTABLE;
  const std::string name = r.In.ReadText();
  TRepairOptions options;
  if (repair) {
    options.VerifyOnly = r.In.ReadFlag();
    options.FixBlobOwnerStamps = r.In.ReadFlag();
  }
  const bool wantProgress = r.In.ReadFlag();
  const bool wantLog = r.In.ReadFlag();
  if (repair) options.ForceIndexRebuild = r.In.ReadFlag();
  NameTable(r.Session, cursor, name);
  if (wantProgress) cursor.SetSteppedProgressEvent(SteppedProgressRoutine(r.Session));
  if (wantLog) cursor.SetLogEvent(LogRoutine(r.Session));
  if (repair) {
    // The result is taken before BeginReply, so an error during the repair is raised while no
    // reply has been started. The other handlers keep the same order.
    const bool valid = RepairTable(cursor, options);
    r.BeginReply();
    r.Out.WriteFlag(valid);
  } else {
    UpgradeTable(cursor, wantProgress, wantLog);
    r.BeginReply();
  }
}

// Takes no items from the request; the new cursor state goes back because the client's position
// and counts no longer hold once the records are gone.
void EmptyTable(TRequest& r) {
  TDataCursor& cursor = r.Target();
  cursor.EmptyTable();
  r.BeginReply();
  WriteCursorState(r.Out, cursor);
}

// The reply carries no cursor state, as the cursor is closed and its table no longer exists.
void DeleteTable(TRequest& r) {
  TDataCursor& cursor = r.Target();
  NameTable(r.Session, cursor, r.In.ReadText());
  cursor.DeleteTable();
  r.BeginReply();
}

// Both names go through CheckTableName: the new one here, the old one inside NameTable. Checking
// the new name first means a bad one is refused before the cursor is pointed at the table.
void RenameTable(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const std::string name = r.In.ReadText();
  const std::string newName = r.In.ReadText();
  CheckTableName(r.Session, newName);
  NameTable(r.Session, cursor, name);
  cursor.RenameTable(newName);
  r.BeginReply();
}

// The index name is passed on unchecked by this handler, so it is for OptimizeTable to resolve or
// refuse it.
void OptimizeTable(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const std::string name = r.In.ReadText();
  const std::string indexName = r.In.ReadText();
  const bool suppressBackups = r.In.ReadFlag();
  const bool wantProgress = r.In.ReadFlag();
  NameTable(r.Session, cursor, name);
  if (wantProgress) Progress(r, true);
  korvex::OptimizeTable(cursor, indexName, suppressBackups);
  r.BeginReply();
}

// Another database is found through the session's database map, and its
// own right to create tables is checked there.
void CopyTable(TRequest& r) {
  // The cursor is already open on the source, so NameTable is not used and the target name needs
  // its own check. Progress is set or cleared on each copy because an open cursor may still hold
  // an earlier routine.
  TDataCursor& cursor = r.Target();
  const std::string database = r.In.ReadText();
  const std::string newName = r.In.ReadText();
  const bool copyIndexes = r.In.ReadFlag();
  const bool wantProgress = r.In.ReadFlag();
  CheckTableName(r.Session, newName);
  Progress(r, wantProgress);
  korvex::CopyTable(cursor, database, newName, copyIndexes);
  r.BeginReply();
  WriteCursorState(r.Out, cursor);
}

// An export writes a file on the server: it needs the right to create.
void TransferTable(TRequest& r) {
  // One body serves both directions, which differ in how the path is made and in the final call.
  // The cursor is synchronised first because the client's position comes first in the request.
  TDataCursor& cursor = r.Target();
  const bool import = r.Code == RQ_IMPORTTABLE;
  SyncCursorToClient(r.Session, r.In, cursor);
  const std::string fileName = r.In.ReadText();
  TTransferFormat format;
  format.Delimiter = static_cast<char>(r.In.ReadUInt8());
  const int count = ReadFieldCount(r.Session, r.In);
  std::vector<TFieldDefinition> definitions;
  for (int i = 0; i < count; ++i) definitions.push_back(ReadField(r.Session, r.In));
  format.DateFormat = r.In.ReadText();
  format.TimeFormat = r.In.ReadText();
  format.DecimalSeparator = static_cast<char>(r.In.ReadUInt8());
  const bool fieldNames = r.In.ReadFlag();
  const bool wantProgress = r.In.ReadFlag();
  // Only an export creates the exchange folder. An import from a folder that does not exist is
  // left to fail when its file is opened.
  const std::string path = ExchangeFile(r.Session, cursor, fileName, !import);
  std::vector<const TFieldDefinition*> fields;
  // An empty name becomes a null entry, so later columns keep their place: names "A", "", "B" give
  // A, null, B. The pointers refer into definitions, which is complete by now; growing it after
  // this loop could move its elements and leave them dangling.
  for (const TFieldDefinition& field : definitions) fields.push_back(field.Name.empty() ? nullptr : &field);
  if (wantProgress) Progress(r, true);
  if (import)
    ImportTable(cursor, path, format, fields, fieldNames);
  else
    ExportTable(cursor, path, format, fields, fieldNames);
  r.BeginReply();
  WriteCursorState(r.Out, cursor);
}

// The size is bounded before the bytes are read, so a negative or huge value never leads to an
// allocation. A size of zero passes and gives an empty stream.
void LoadTableFromStream(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncCursorToClient(r.Session, r.In, cursor);
  const int32_t size = r.In.ReadInt32();
  if (size < 0 || size > r.Session.Server().Limits().MaxFrameLength) RaiseInvalid(r.Session);
  const std::vector<uint8_t> stream = ReadExactItem(r.Session, r.In, size);
  // Older clients send neither the mode nor the callback flag. The short circuit on newer skips
  // the read itself, so for them the progress flag is the last item.
  const bool newer = r.ClientVersion() >= kVersionStreamMode;
  const uint8_t mode = newer ? r.In.ReadUInt8() : 0;
  const bool wantProgress = r.In.ReadFlag();
  const bool wantCallback = newer && r.In.ReadFlag();
  // A change set also modifies and deletes records.
  if (mode == smChanges) {
    // The table's entry has already demanded the right to insert. These two checks come after the
    // mode is known but before LoadFromStream changes any record.
    r.CheckRight(RightUpdate);
    r.CheckRight(RightDelete);
  }
  if (wantProgress) Progress(r, true);
  TStreamCallback callback;
  // Conflicts are reported only for a change set. In every other case the callback stays empty.
  if (mode == smChanges && wantCallback) callback = StreamConflictRoutine(r.Session, cursor);
  LoadFromStream(cursor, stream.data(), stream.size(), mode, callback);
  r.BeginReply();
  WriteCursorState(r.Out, cursor);
}

// Builds the whole stream in memory before replying, so a failure while saving never follows a
// half-written answer.
void SaveTableToStream(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncCursorToClient(r.Session, r.In, cursor);
  const uint8_t mode = r.ClientVersion() >= kVersionStreamMode ? r.In.ReadUInt8() : 0;
  const bool wantProgress = r.In.ReadFlag();
  if (wantProgress) Progress(r, true);
  const std::vector<uint8_t> stream = SaveToStream(cursor, mode);
  // The limit is the one a load applies to its incoming size. The test also comes before the
  // narrowing to 32 bits, so the length written is the real one.
  if (stream.size() > static_cast<size_t>(r.Session.Server().Limits().MaxFrameLength))
    cursor.RaiseError(KORVEX_SAVESTREAMERROR, "Stream too large");
  r.BeginReply();
  r.Out.WriteInt32(static_cast<int32_t>(stream.size()));
  r.Out.WriteItem(stream.data(), static_cast<int32_t>(stream.size()));
  WriteCursorState(r.Out, cursor);
}

// Serves the primary and the secondary index, told apart by the request code. The data-loss flag
// is read only from clients that send it; for older ones it counts as not wanted.
void AddIndex(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncCursorToClient(r.Session, r.In, cursor);
  TIndexDefinition definition = ReadIndex(r.Session, r.In);
  const bool wantProgress = r.In.ReadFlag();
  const bool wantDataLost = r.ClientVersion() >= kVersionIndexDataLost && r.In.ReadFlag();
  Progress(r, wantProgress);
  // Null clears a routine left by an earlier request, so data-loss reports go out only when this
  // request asked for them.
  cursor.SetDataLostEvent(wantDataLost ? DataLostRoutine(r.Session) : nullptr);
  if (r.Code == RQ_ADDPRIMARYINDEX)
    cursor.AddPrimaryIndex(definition, false, wantDataLost, wantProgress);
  else
    cursor.AddSecondaryIndex(definition, false, wantDataLost, wantProgress);
  r.BeginReply();
  WriteCursorState(r.Out, cursor);
}

// The index name is read only for a single deletion. Its counterpart sends no name, so reading one
// there would run past the request's items.
void DeleteIndexes(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncCursorToClient(r.Session, r.In, cursor);
  if (r.Code == RQ_DELETEINDEX)
    cursor.DeleteIndex(r.In.ReadText());
  else
    cursor.DeleteAllIndexes();
  r.BeginReply();
  WriteCursorState(r.Out, cursor);
}

using enum TRequestTarget;

// Entries marked kCursor are those whose handlers call NameTable; kOpenCursor entries need a table
// that is already open. Where two codes share a handler, each has its own right: an import needs
// the right to insert, an export the right to create. Saving to a stream lists 0, no right at all.
constexpr TRequestEntry kTableRequests[] = {
    {RQ_CREATETABLE, kCursor, RightCreate, CreateTable},
    {RQ_ALTERTABLE, kCursor, RightAlter, AlterTable},
    {RQ_REPAIRTABLE, kCursor, RightMaintain, RepairOrUpgradeTable},
    {RQ_UPGRADETABLE, kCursor, RightMaintain, RepairOrUpgradeTable},
    {RQ_EMPTYTABLE, kOpenCursor, RightDelete, EmptyTable},
    {RQ_DELETETABLE, kCursor, RightDrop, DeleteTable},
    {RQ_RENAMETABLE, kCursor, RightRename, RenameTable},
    {RQ_OPTIMIZETABLE, kCursor, RightMaintain, OptimizeTable},
    {RQ_COPYTABLE, kOpenCursor, RightCreate, CopyTable},
    {RQ_IMPORTTABLE, kOpenCursor, RightInsert, TransferTable},
    {RQ_EXPORTTABLE, kOpenCursor, RightCreate, TransferTable},
    {RQ_LOADFROMSTREAM, kOpenCursor, RightInsert, LoadTableFromStream},
    {RQ_SAVETOSTREAM, kOpenCursor, 0, SaveTableToStream},
    {RQ_ADDPRIMARYINDEX, kOpenCursor, RightCreate, AddIndex},
    {RQ_ADDSECONDARYINDEX, kOpenCursor, RightCreate, AddIndex},
    {RQ_DELETEINDEX, kOpenCursor, RightDrop, DeleteIndexes},
    {RQ_DELETEALLINDEXES, kOpenCursor, RightDrop, DeleteIndexes},
};

}  // namespace

// The span refers to a constant array with static lifetime, so the caller may keep it.
std::span<const TRequestEntry> TableRequestTable() { return kTableRequests; }

}  // namespace korvex
