// The main port's table-definition and maintenance requests (470 to 630):
// creating, altering, repairing, upgrading, emptying, deleting, renaming,
// optimising and copying tables, import and export of delimited text, table
// streams, adding and deleting indexes.
//
// A request that names a table sets the session's cursor (closed) to that
// bare name, exclusive and writable; the others work on the table the cursor
// has open, after bringing it to the client's position, and answer with the
// cursor state block. Each checks the right its effects need before anything
// changes; counts and sizes are bounded before anything is allocated. Import
// and export files are bare names in the database's exchange folder.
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
#include "engine/server/server_callbacks.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace korvex {

namespace {

[[noreturn]] void RaiseInvalid(TServerSession& session) {
  session.Server().Engine().RaiseError(KORVEX_REMOTEINVREQUEST);
}

std::vector<uint8_t> ReadExactItem(TServerSession& session, TFrameReader& in, int32_t length) {
  std::vector<uint8_t> bytes = in.ReadBytes(length);
  if (static_cast<int32_t>(bytes.size()) != length) RaiseInvalid(session);
  return bytes;
}

TFieldDefinition ReadField(TServerSession& session, TFrameReader& in) {
  const std::vector<uint8_t> bytes = ReadExactItem(session, in, kFieldDefinitionSize);
  TFieldDefinition field;
  ReadFieldDefinition(bytes.data(), field);
  return field;
}

TIndexDefinition ReadIndex(TServerSession& session, TFrameReader& in) {
  const std::vector<uint8_t> bytes = ReadExactItem(session, in, kIndexDefinitionSize);
  TIndexDefinition index;
  ReadIndexDefinition(bytes.data(), index);
  return index;
}

// The field count of a request: no more than a cursor may have.
int ReadFieldCount(TServerSession& session, TFrameReader& in) {
  const int count = in.ReadUInt16();
  if (count > TDataCursor::kMaxCursorFields) RaiseInvalid(session);
  return count;
}

// The table-definition items of a create or alter request.
TRemoteTableDefinition ReadDefinition(TServerSession& session, TFrameReader& in, bool alter) {
  return ReadTableDefinition(in, alter,
                             {.MaxStopWords = session.Server().Limits().MaxAnnouncedCount,
                              .MaxFields = TDataCursor::kMaxCursorFields},
                             session.Server().Engine());
}

// The session's closed cursor set to a table the client names: a bare name
// of the cursor's database, exclusive and writable.
void NameTable(TServerSession& session, TDataCursor& cursor, const std::string& name, bool temporary = false) {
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
std::string ExchangeFile(TServerSession& session, TDataCursor& cursor, const std::string& name, bool create) {
  TDataDirectory& directory = cursor.Directory();
  if (name.empty() || name == "." || name == ".." || directory.IsMemory() ||
      name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
    session.Server().Engine().RaiseError(KORVEX_OSEACCES, TErrorNames{.DatabaseName = directory.Name(),
                                                                        .MessageText = name});
  const std::string folder = EnsureTrailingBackslash(directory.Path()) + kExchangeFolder;
  if (create) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  return folder + "/" + name;
}

// The stream conflicts of a load, answered by the client (kind 8).
TStreamCallback StreamConflictRoutine(TServerSession& session, TDataCursor& cursor) {
  return [owner = &session, recordSize = cursor.RecordSize()](const TStreamConflict& conflict, uint8_t& action) {
    TBaseThread* thread = owner->Thread();
    if (thread == nullptr) return;
    uint16_t code = KORVEX_REMOTEUNKNOWN;
    TErrorNames names;
    if (const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(conflict.Error)) {
      code = engineError->ErrorCode();
      names = engineError->Context();
    } else if (conflict.Error != nullptr) {
      names.MessageText = conflict.Error->what();
    }
    const std::vector<uint8_t> none(static_cast<size_t>(recordSize), 0);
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

bool IsTableCode(uint16_t code) { return code >= RQ_CREATETABLE && code <= RQ_DELETEALLINDEXES; }

}  // namespace

bool TServerThread::ProcessTableRequest(TServerSession& session, uint16_t code) {
  if (!IsTableCode(code)) return false;
  TFrameReader& in = Request();
  TFrameWriter& out = Reply();
  const uint32_t handle = in.ReadUInt32();
  auto right = [&](TDataCursor& cursor, uint32_t wanted) { CheckRight(session, cursor.Directory(), wanted); };
  auto progress = [&](TDataCursor& cursor, bool wanted) {
    cursor.SetProgressEvent(wanted ? PercentProgressRoutine(session) : nullptr);
  };

  switch (code) {
    case RQ_CREATETABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, false);
      const std::string name = in.ReadText();
      const bool temporary = in.ReadFlag();
      TRemoteTableDefinition items = ReadDefinition(session, in, false);
      right(cursor, RightCreate);
      NameTable(session, cursor, name, temporary);
      // Replacing a table drops the one there.
      if (items.Flag && cursor.Directory().TableExists(name, false, temporary)) right(cursor, RightDrop);
      cursor.CreateTable(items.Options, items.StopWords ? &*items.StopWords : nullptr, items.SpaceChars,
                         items.IncludeChars, items.Flag, std::move(items.Fields), items.IndexCount, items.Indexes);
      BeginReply(0);
      break;
    }
    case RQ_ALTERTABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, false);
      const std::string name = in.ReadText();
      TRemoteTableDefinition items = ReadDefinition(session, in, true);
      right(cursor, RightAlter);
      NameTable(session, cursor, name);
      if (items.WantProgress) cursor.SetProgressEvent(PercentProgressRoutine(session));
      if (items.WantDataLost) cursor.SetDataLostEvent(DataLostRoutine(session));
      TAlterTableOptions options;
      options.Options = items.Options;
      options.StopWords = items.StopWords ? &*items.StopWords : nullptr;
      options.SpaceChars = items.SpaceChars;
      options.IncludeChars = items.IncludeChars;
      options.SuppressBackups = items.Flag;
      AlterTable(cursor, options, std::move(items.Fields), items.IndexCount, items.Indexes);
      BeginReply(0);
      break;
    }
    case RQ_REPAIRTABLE:
    case RQ_UPGRADETABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, false);
      const std::string name = in.ReadText();
      TRepairOptions options;
      if (code == RQ_REPAIRTABLE) {
        options.VerifyOnly = in.ReadFlag();
        options.FixBlobOwnerStamps = in.ReadFlag();
      }
      const bool wantProgress = in.ReadFlag();
      const bool wantLog = in.ReadFlag();
      if (code == RQ_REPAIRTABLE) options.ForceIndexRebuild = in.ReadFlag();
      right(cursor, RightMaintain);
      NameTable(session, cursor, name);
      if (wantProgress) cursor.SetSteppedProgressEvent(SteppedProgressRoutine(session));
      if (wantLog) cursor.SetLogEvent(LogRoutine(session));
      if (code == RQ_REPAIRTABLE) {
        const bool valid = RepairTable(cursor, options);
        BeginReply(0);
        out.WriteFlag(valid);
      } else {
        UpgradeTable(cursor, wantProgress, wantLog);
        BeginReply(0);
      }
      break;
    }
    case RQ_EMPTYTABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, true);
      right(cursor, RightDelete);
      cursor.EmptyTable();
      BeginReply(0);
      WriteCursorState(out, cursor);
      break;
    }
    case RQ_DELETETABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, false);
      const std::string name = in.ReadText();
      right(cursor, RightDrop);
      NameTable(session, cursor, name);
      cursor.DeleteTable();
      BeginReply(0);
      break;
    }
    case RQ_RENAMETABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, false);
      const std::string name = in.ReadText();
      const std::string newName = in.ReadText();
      right(cursor, RightRename);
      CheckTableName(session, newName);
      NameTable(session, cursor, name);
      cursor.RenameTable(newName);
      BeginReply(0);
      break;
    }
    case RQ_OPTIMIZETABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, false);
      const std::string name = in.ReadText();
      const std::string indexName = in.ReadText();
      const bool suppressBackups = in.ReadFlag();
      const bool wantProgress = in.ReadFlag();
      right(cursor, RightMaintain);
      NameTable(session, cursor, name);
      if (wantProgress) progress(cursor, true);
      OptimizeTable(cursor, indexName, suppressBackups);
      BeginReply(0);
      break;
    }
    case RQ_COPYTABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, true);
      const std::string database = in.ReadText();
      const std::string newName = in.ReadText();
      const bool copyIndexes = in.ReadFlag();
      const bool wantProgress = in.ReadFlag();
      // Another database is found through the session's database map, and
      // its own right to create tables is checked there.
      right(cursor, RightCreate);
      CheckTableName(session, newName);
      progress(cursor, wantProgress);
      CopyTable(cursor, database, newName, copyIndexes);
      BeginReply(0);
      WriteCursorState(out, cursor);
      break;
    }
    case RQ_IMPORTTABLE:
    case RQ_EXPORTTABLE: {
      TDataCursor& cursor = ServerCursor(session, handle, true);
      SyncCursorToClient(session, in, cursor);
      const std::string fileName = in.ReadText();
      TTransferFormat format;
      format.Delimiter = static_cast<char>(in.ReadUInt8());
      const int count = ReadFieldCount(session, in);
      std::vector<TFieldDefinition> definitions;
      for (int i = 0; i < count; ++i) definitions.push_back(ReadField(session, in));
      format.DateFormat = in.ReadText();
      format.TimeFormat = in.ReadText();
      format.DecimalSeparator = static_cast<char>(in.ReadUInt8());
      const bool fieldNames = in.ReadFlag();
      const bool wantProgress = in.ReadFlag();
      // An export writes a file on the server: it needs the right to create.
      right(cursor, code == RQ_IMPORTTABLE ? RightInsert : RightCreate);
      const std::string path = ExchangeFile(session, cursor, fileName, code == RQ_EXPORTTABLE);
      std::vector<const TFieldDefinition*> fields;
      for (const TFieldDefinition& field : definitions) fields.push_back(field.Name.empty() ? nullptr : &field);
      if (wantProgress) progress(cursor, true);
      if (code == RQ_IMPORTTABLE)
        ImportTable(cursor, path, format, fields, fieldNames);
      else
        ExportTable(cursor, path, format, fields, fieldNames);
      BeginReply(0);
      WriteCursorState(out, cursor);
      break;
    }
    case RQ_LOADFROMSTREAM: {
      TDataCursor& cursor = ServerCursor(session, handle, true);
      SyncCursorToClient(session, in, cursor);
      const int32_t size = in.ReadInt32();
      if (size < 0 || size > Server().Limits().MaxFrameLength) RaiseInvalid(session);
      const std::vector<uint8_t> stream = ReadExactItem(session, in, size);
      const bool newer = ClientVersion() >= kVersionStreamMode;
      const uint8_t mode = newer ? in.ReadUInt8() : 0;
      const bool wantProgress = in.ReadFlag();
      const bool wantCallback = newer && in.ReadFlag();
      // A change set also modifies and deletes records.
      right(cursor, RightInsert);
      if (mode == smChanges) {
        right(cursor, RightUpdate);
        right(cursor, RightDelete);
      }
      if (wantProgress) progress(cursor, true);
      TStreamCallback callback;
      if (mode == smChanges && wantCallback) callback = StreamConflictRoutine(session, cursor);
      LoadFromStream(cursor, stream.data(), stream.size(), mode, callback);
      BeginReply(0);
      WriteCursorState(out, cursor);
      break;
    }
    case RQ_SAVETOSTREAM: {
      TDataCursor& cursor = ServerCursor(session, handle, true);
      SyncCursorToClient(session, in, cursor);
      const uint8_t mode = ClientVersion() >= kVersionStreamMode ? in.ReadUInt8() : 0;
      const bool wantProgress = in.ReadFlag();
      if (wantProgress) progress(cursor, true);
      const std::vector<uint8_t> stream = SaveToStream(cursor, mode);
      if (stream.size() > static_cast<size_t>(Server().Limits().MaxFrameLength))
        cursor.RaiseError(KORVEX_SAVESTREAMERROR, "Stream too large");
      BeginReply(0);
      out.WriteInt32(static_cast<int32_t>(stream.size()));
      out.WriteItem(stream.data(), static_cast<int32_t>(stream.size()));
      WriteCursorState(out, cursor);
      break;
    }
    case RQ_ADDPRIMARYINDEX:
    case RQ_ADDSECONDARYINDEX: {
      TDataCursor& cursor = ServerCursor(session, handle, true);
      SyncCursorToClient(session, in, cursor);
      TIndexDefinition definition = ReadIndex(session, in);
      const bool wantProgress = in.ReadFlag();
      const bool wantDataLost = ClientVersion() >= kVersionIndexDataLost && in.ReadFlag();
      right(cursor, RightCreate);
      progress(cursor, wantProgress);
      cursor.SetDataLostEvent(wantDataLost ? DataLostRoutine(session) : nullptr);
      if (code == RQ_ADDPRIMARYINDEX)
        cursor.AddPrimaryIndex(definition, false, wantDataLost, wantProgress);
      else
        cursor.AddSecondaryIndex(definition, false, wantDataLost, wantProgress);
      BeginReply(0);
      WriteCursorState(out, cursor);
      break;
    }
    default: {  // RQ_DELETEINDEX, RQ_DELETEALLINDEXES
      TDataCursor& cursor = ServerCursor(session, handle, true);
      SyncCursorToClient(session, in, cursor);
      const std::string name = code == RQ_DELETEINDEX ? in.ReadText() : std::string();
      right(cursor, RightDrop);
      if (code == RQ_DELETEINDEX)
        cursor.DeleteIndex(name);
      else
        cursor.DeleteAllIndexes();
      BeginReply(0);
      WriteCursorState(out, cursor);
      break;
    }
  }
  PackReply();
  return true;
}

}  // namespace korvex
