/*
 * Sends a cursor's table creation, maintenance, stream and index requests to the database server
 * and brings the client's own state in line with the answers. The free functions each run one
 * Exchange on the cursor: a writer lambda puts the request's items in a fixed order, and an
 * optional reader lambda takes the reply in the order it arrives. Items that depend on the
 * server's version are written or read only when that version knows them, since a surplus or
 * absent item would shift whatever follows. The TRemoteCursor methods at the end call these
 * functions and, for index changes, pass a callback that updates the local table definitions
 * before the new position is read.
 */
#include "engine/cursor/remote_table_ops.h"

#include <algorithm>
#include <climits>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/remote/remote_frame.h"
#include "engine/remote/remote_session.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"

namespace korvex {

namespace {

TDataCursor& CursorOf(TRemoteCursor& remote) { return remote.Cursor(); }

// Decides which optional items go into a request or are expected from the server, by comparison
// with the kVersion constants.
int64_t ServerVersion(TRemoteCursor& remote) { return CursorOf(remote).GetSession().GetServerVersion(); }

// The items shared by import and export. The column count goes ahead of the columns and takes 16
// bits; the delimiter and the decimal separator go as one byte each, so only single-byte
// characters fit.
void WriteTransfer(TFrameWriter& out, const TRemoteTransfer& transfer) {
  out.WriteText(transfer.FileName);
  out.WriteUInt8(static_cast<uint8_t>(transfer.Delimiter));
  out.WriteUInt16(static_cast<uint16_t>(transfer.Fields.size()));
  for (const TFieldDefinition& field : transfer.Fields) WriteFieldItem(out, field);
  out.WriteText(transfer.DateFormat);
  out.WriteText(transfer.TimeFormat);
  out.WriteUInt8(static_cast<uint8_t>(transfer.DecimalSeparator));
  out.WriteFlag(transfer.FieldNames);
  out.WriteFlag(transfer.WantProgress);
}

}  // namespace

// Works only when the cursor's directory is the remote kind. The cast gives null for another
// directory, and RaiseError has to leave the function there, because the pointer is used right
// after it.
TDataHeader RemoteDataHeader(TRemoteCursor& remote, const std::string& tableName) {
  auto* directory = dynamic_cast<TRemoteDataDirectory*>(&CursorOf(remote).Directory());
  if (directory == nullptr) CursorOf(remote).RaiseError(KORVEX_REMOTEINVREQUEST, std::string());
  TDataHeader header;
  std::string password;  // the server keeps it
  directory->GetDataHeader(tableName, header.Bytes, password);
  return header;
}

void RemoteCreateTable(TRemoteCursor& remote, const std::string& tableName, bool temporary,
                       const TRemoteTableDefinition& definition) {
  remote.Exchange(RQ_CREATETABLE, [&](TFrameWriter& out) {
    out.WriteText(tableName);
    out.WriteFlag(temporary);
    // The last argument is false here and true in RemoteAlterTable, whose request also carries the
    // definition's wanted flags.
    WriteTableDefinition(out, definition, false);
  });
}

void RemoteAlterTable(TRemoteCursor& remote, const std::string& tableName, const TRemoteTableDefinition& definition) {
  remote.Exchange(RQ_ALTERTABLE, [&](TFrameWriter& out) {
    out.WriteText(tableName);
    WriteTableDefinition(out, definition, true);
  });
}

bool RemoteRepairTable(TRemoteCursor& remote, const std::string& tableName, bool verifyOnly, bool fixBlobOwnerStamps,
                       bool wantProgress, bool wantLog, bool forceIndexRebuild) {
  // Set by the reply reader through the reference capture, so it stays false unless a reply has
  // been read.
  bool valid = false;
  remote.Exchange(
      RQ_REPAIRTABLE,
      [&](TFrameWriter& out) {
        out.WriteText(tableName);
        out.WriteFlag(verifyOnly);
        out.WriteFlag(fixBlobOwnerStamps);
        out.WriteFlag(wantProgress);
        out.WriteFlag(wantLog);
        out.WriteFlag(forceIndexRebuild);
      },
      [&](TFrameReader& in) { valid = in.ReadFlag(); });
  return valid;
}

// No reader is passed, as with the other requests that return nothing and name their table: a
// failure can reach the caller only as an exception out of Exchange.
void RemoteUpgradeTable(TRemoteCursor& remote, const std::string& tableName, bool wantProgress, bool wantLog) {
  remote.Exchange(RQ_UPGRADETABLE, [&](TFrameWriter& out) {
    out.WriteText(tableName);
    out.WriteFlag(wantProgress);
    out.WriteFlag(wantLog);
  });
}

void RemoteEmptyTable(TRemoteCursor& remote) {
  // The request has no items of its own, hence the null writer; the reply still has to be read,
  // because the cursor's position is no longer the one it had before the records went.
  remote.Exchange(RQ_EMPTYTABLE, nullptr, [&](TFrameReader& in) { remote.ReadPosition(in); });
}

void RemoteDeleteTable(TRemoteCursor& remote, const std::string& tableName) {
  remote.Exchange(RQ_DELETETABLE, [&](TFrameWriter& out) { out.WriteText(tableName); });
}

void RemoteRenameTable(TRemoteCursor& remote, const std::string& tableName, const std::string& newName) {
  remote.Exchange(RQ_RENAMETABLE, [&](TFrameWriter& out) {
    out.WriteText(tableName);
    out.WriteText(newName);
  });
}

void RemoteOptimizeTable(TRemoteCursor& remote, const std::string& tableName, const std::string& indexName,
                         bool suppressBackups, bool wantProgress) {
  remote.Exchange(RQ_OPTIMIZETABLE, [&](TFrameWriter& out) {
    out.WriteText(tableName);
    out.WriteText(indexName);
    out.WriteFlag(suppressBackups);
    out.WriteFlag(wantProgress);
  });
}

void RemoteCopyTable(TRemoteCursor& remote, const std::string& destDatabase, const std::string& newTableName,
                     bool copyIndexes, bool wantProgress) {
  remote.Exchange(
      RQ_COPYTABLE,
      [&](TFrameWriter& out) {
        out.WriteText(destDatabase);
        out.WriteText(newTableName);
        out.WriteFlag(copyIndexes);
        out.WriteFlag(wantProgress);
      },
      [&](TFrameReader& in) { remote.ReadPosition(in); });
}

int32_t RemoteTransferTable(TRemoteCursor& remote, bool import, const TRemoteTransfer& transfer) {
  remote.Exchange(
      import ? RQ_IMPORTTABLE : RQ_EXPORTTABLE,
      [&](TFrameWriter& out) {
        // The position goes ahead of the transfer's items, and the reader below takes the position
        // back from the reply.
        remote.WritePosition(out);
        WriteTransfer(out, transfer);
      },
      [&](TFrameReader& in) { remote.ReadPosition(in); });
  return 0;
}

// Sends the whole stream in one request. While that request runs, the server may ask about single
// changes that failed; the conflict server installed here answers each question with the action
// the callback chose. Without a callback none is installed, and newer servers are told so by the
// last flag.
void RemoteLoadFromStream(TRemoteCursor& remote, const uint8_t* data, size_t size, uint8_t mode, bool wantProgress,
                          const TStreamCallback& callback) {
  TDataCursor& cursor = CursorOf(remote);
  const int64_t version = ServerVersion(remote);
  // The size travels as a signed 32-bit number, so 2147483647 bytes is the most one request can
  // carry. The test stands before the conflict server is installed, so this error leaves nothing
  // to undo.
  if (size > static_cast<size_t>(INT32_MAX)) cursor.RaiseError(KORVEX_LOADSTREAMERROR, std::string());
  if (callback) {
    // The lambda refers to locals and parameters of this call, so it must not stay installed after
    // the function has ended; both ways out below remove it.
    remote.SetStreamConflictServer([&](TFrameReader& in) -> uint8_t {
      const int32_t recordSize = cursor.RecordSize();
      // Both records are copied out of the frame and have the length of this cursor's record. The
      // conflict only points into these copies, so a callback that wants to keep the bytes must
      // copy them.
      const std::vector<uint8_t> newRecord = in.ReadBytes(recordSize);
      const std::vector<uint8_t> current = in.ReadBytes(recordSize);
      TStreamConflict conflict;
      conflict.RecordNumber = in.ReadInt32();
      conflict.Kind = in.ReadUInt8();
      // The flag is read only if the server sends it, because && stops early. A server of version
      // 41800 knows the stream mode but not this flag: Retrying is then false, and the next two
      // bytes are read as the error code.
      conflict.Retrying = version >= kVersionStreamRetry && in.ReadFlag();
      const uint16_t code = in.ReadUInt16();
      const TErrorNames names = ReadErrorContext(in, version);
      // Checked before the pointers are handed out: a short record would let the callback read
      // past its end. Kinds 0 to 2 are the ones known.
      if (static_cast<int32_t>(newRecord.size()) != recordSize ||
          static_cast<int32_t>(current.size()) != recordSize || conflict.Kind > 2)
        cursor.RaiseError(KORVEX_UNCOMPRESS, std::string());
      conflict.NewRecord = newRecord.data();
      conflict.CurrentRecord = current.data();
      // The server's error, raised here so that the callback sees it as an
      // engine error of this side.
      uint8_t action = 0;
      try {
        GetDataEngine()->RaiseError(code, names);
      } catch (const std::exception& error) {
        // The exception object lives only as long as this handler, so the callback has to run
        // inside it. What the callback throws itself is not caught here and leaves through the
        // Exchange below.
        conflict.Error = &error;
        callback(conflict, action);
      }
      return action;
    });
  }
  try {
    remote.Exchange(
        RQ_LOADFROMSTREAM,
        [&](TFrameWriter& out) {
          remote.WritePosition(out);
          out.WriteInt32(static_cast<int32_t>(size));
          out.WriteItem(data, static_cast<int32_t>(size));
          // Servers before 41700 get the position, the size, the stream and the progress flag, and
          // nothing else. The mode goes before the progress flag and the callback flag after it.
          if (version >= kVersionStreamMode) out.WriteUInt8(mode);
          out.WriteFlag(wantProgress);
          if (version >= kVersionStreamMode) out.WriteFlag(static_cast<bool>(callback));
        },
        [&](TFrameReader& in) { remote.ReadPosition(in); });
  } catch (...) {
    // Removed on failure as well, and the error then goes on to the caller unchanged.
    remote.SetStreamConflictServer(nullptr);
    throw;
  }
  remote.SetStreamConflictServer(nullptr);
}

std::vector<uint8_t> RemoteSaveToStream(TRemoteCursor& remote, uint8_t mode, bool wantProgress) {
  std::vector<uint8_t> stream;
  const int64_t version = ServerVersion(remote);
  remote.Exchange(
      RQ_SAVETOSTREAM,
      [&](TFrameWriter& out) {
        remote.WritePosition(out);
        if (version >= kVersionStreamMode) out.WriteUInt8(mode);
        out.WriteFlag(wantProgress);
      },
      [&](TFrameReader& in) {
        const int32_t size = in.ReadInt32();
        // A negative length is refused before it is used to read. The second test catches a frame
        // that ends early: if 500 bytes are announced and 300 are there, the load fails instead of
        // returning part of a stream.
        if (size < 0) CursorOf(remote).RaiseError(KORVEX_UNCOMPRESS, std::string());
        stream = in.ReadBytes(size);
        if (static_cast<int32_t>(stream.size()) != size) CursorOf(remote).RaiseError(KORVEX_UNCOMPRESS, std::string());
        // The position follows the stream in the reply, so it can be read only after exactly size
        // bytes have been taken.
        remote.ReadPosition(in);
      });
  return stream;
}

void RemoteAddIndex(TRemoteCursor& remote, const TIndexDefinition& definition, bool primary, bool wantProgress,
                    bool wantDataLost, const std::function<void()>& changed) {
  const int64_t version = ServerVersion(remote);
  remote.Exchange(
      primary ? RQ_ADDPRIMARYINDEX : RQ_ADDSECONDARYINDEX,
      [&](TFrameWriter& out) {
        remote.WritePosition(out);
        WriteIndexItem(out, definition);
        out.WriteFlag(wantProgress);
        // Left out for servers before 42500, which do not read it; being the last item, its
        // absence moves no other.
        if (version >= kVersionIndexDataLost) out.WriteFlag(wantDataLost);
      },
      [&](TFrameReader& in) {
        // Runs only from the reply reader, so the local definitions stay untouched until the
        // server has answered. The position comes second because the callback may select another
        // index, and what the server reports must have the last word.
        changed();
        remote.ReadPosition(in);
      });
}

void RemoteDeleteIndex(TRemoteCursor& remote, const std::string& name, const std::function<void()>& changed) {
  remote.Exchange(
      RQ_DELETEINDEX,
      [&](TFrameWriter& out) {
        remote.WritePosition(out);
        out.WriteText(name);
      },
      [&](TFrameReader& in) {
        changed();
        remote.ReadPosition(in);
      });
}

void RemoteDeleteAllIndexes(TRemoteCursor& remote, const std::function<void()>& changed) {
  remote.Exchange(
      RQ_DELETEALLINDEXES, [&](TFrameWriter& out) { remote.WritePosition(out); },
      [&](TFrameReader& in) {
        changed();
        remote.ReadPosition(in);
      });
}

// ---- The table operations as the cursor's side ------------------------------------------------

void TRemoteCursor::CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                                const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                                std::vector<TFieldDefinition>& fields, int indexCount,
                                const TIndexDefinitions& indexes) {
  // The server makes the files; nothing of the table stays here.
  TRemoteTableDefinition definition;
  definition.Options = options;
  // A null list leaves the definition's own default in place.
  if (stopWords != nullptr) definition.StopWords = *stopWords;
  definition.SpaceChars = spaceChars;
  definition.IncludeChars = includeChars;
  definition.Flag = replaceExisting;
  // The caller's field list is moved away, not copied, so its contents must not be relied on after
  // this call.
  definition.Fields = std::move(fields);
  definition.IndexCount = indexCount;
  definition.Indexes = indexes;
  RemoteCreateTable(*this, cursor_.TableName(), cursor_.Modes().Temporary, definition);
}

void TRemoteCursor::TableDeleted(const std::string& tableName) { RemoteDeleteTable(*this, tableName); }

void TRemoteCursor::TableRenamed(const std::string& tableName, const std::string& newName) {
  RemoteRenameTable(*this, tableName, newName);
}

void TRemoteCursor::EmptyTable() { RemoteEmptyTable(*this); }

TDataHeader TRemoteCursor::ReadDataHeader() { return RemoteDataHeader(*this, cursor_.TableName()); }

void TRemoteCursor::AddIndex(TIndexDefinition& definition, bool primary, bool, bool dataLostWanted,
                             bool progressWanted) {
  TDataTable& table = host_.OpenTable();
  // Taken before the exchange, because the callback changes the index list and then needs the
  // order that was active until now.
  const uint8_t previous = cursor_.ActiveIndex();
  // A callback is requested if the caller asks for it or if the cursor has a handler for the
  // event.
  RemoteAddIndex(*this, definition, primary, progressWanted || static_cast<bool>(cursor_.ProgressEvent()),
                 dataLostWanted || static_cast<bool>(cursor_.DataLostEvent()), [&] {
                   // The server built it: the definitions here follow.
                   if (primary)
                     table.AddPrimaryIndex(definition);
                   else
                     table.AddSecondaryIndex(definition);
                   host_.Writer().ForgetIndexes();
                   cursor_.Navigator().ClearRangeState();
                   // Keeps the former order where it still exists. The condition is the whole "or"
                   // expression: natural order is kept as it is, and a slot is kept up to
                   // GetIndexCount(), which counts as the highest slot here. With a count of 2,
                   // slot 2 stays and slot 3 becomes 0.
                   cursor_.SelectIndex(
                       previous == TDataCursor::kNaturalOrder || previous <= cursor_.GetIndexCount() ? previous : 0);
                 });
}

// The server finds the index by name and this side by slot, so both must mean the same index.
void TRemoteCursor::DeleteIndex(int slot, const std::string& name) {
  RemoteDeleteIndex(*this, name, [&] { DropIndexes(slot, slot); });
}

void TRemoteCursor::DeleteAllIndexes() {
  // The count is read when the reply arrives, before the first definition is removed.
  RemoteDeleteAllIndexes(*this, [&] { DropIndexes(0, cursor_.GetIndexCount()); });
}

// The server dropped the indexes of slots first to last: the definitions
// here follow (the default primary index stays), and the cursor is on the
// primary index as the server's is.
void TRemoteCursor::DropIndexes(int first, int last) {
  TDataTable& table = host_.OpenTable();
  cursor_.Navigator().ClearRangeState();
  // Goes downwards so that removing one slot cannot renumber those still to come. With last at 2
  // the order is 2, 1, 0, and slot 0 is passed over when the table has no primary index of its
  // own.
  for (int slot = last; slot >= first; --slot)
    if (slot > 0 || !table.HasNoPrimaryIndex()) table.DeleteIndex(slot, true);
  host_.Writer().ForgetIndexes();
  cursor_.SelectIndex(0);
}

}  // namespace korvex
