// The main port's cursor requests: each runs the client's cursor operation on
// the session's twin cursor, after bringing it to the client's position, and
// answers with the position items (the cursor state block). The requests
// are listed, with what their handle names and the right they need, in
// the table at the end (request_table.h).
//
// Every handle must name a cursor of this session; every record, bookmark and
// count is checked against the cursor before anything is allocated; writes
// check the same database rights whether they come one record at a time or
// in blocks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/cursor/record_block_items.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/expressions/exp_stream.h"
#include "engine/remote/table_definition_wire.h"
#include "engine/remote/table_wire.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/server/request_checks.h"
#include "engine/server/request_table.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

// Refusals of malformed requests share this one error. It does not return, so callers may use a
// pointer or a length right after the check without an else.
[[noreturn]] void RaiseInvalid(TServerSession& session) {
  session.Server().Engine().RaiseError(KORVEX_REMOTEINVREQUEST);
}

// The session's own cursors, and the result cursors of its statements.
TDataCursor& LookupCursor(TServerSession& session, uint32_t handle) {
  // The session's handle is passed as the owner, which CreateCursor sets on each cursor it makes.
  // A handle of another session is therefore refused just like an unknown one.
  TDataCursor* cursor = TSafeObject::LookupAs<TDataCursor>(handle, SafeObjectKind::kCursor, session.Handle());
  if (cursor == nullptr) RaiseInvalid(session);
  return *cursor;
}

// An open cursor: operations on a closed one are refused before they run
// (held rows stay unstored: each operation stores them if it needs them).
TDataCursor& LookupOpenCursor(TServerSession& session, uint32_t handle) {
  TDataCursor& cursor = LookupCursor(session, handle);
  // UnstoredTable is asked rather than Table so that the check itself does not store a result's
  // held rows.
  if (!cursor.IsOpen() || cursor.UnstoredTable() == nullptr) RaiseInvalid(session);
  return cursor;
}

// An item of exactly `length` bytes.
std::vector<uint8_t> ReadExact(TServerSession& session, TFrameReader& in, int32_t length) {
  // A negative length is refused before it reaches the reader. The size is compared again after
  // the read because an item may be shorter than asked, and callers index the bytes up to the full
  // length.
  if (length < 0) RaiseInvalid(session);
  std::vector<uint8_t> bytes = in.ReadBytes(length);
  if (static_cast<int32_t>(bytes.size()) != length) RaiseInvalid(session);
  return bytes;
}

// The client's bookmark and flags; the cursor takes them unless in step.
void SyncToClient(TServerSession& session, TFrameReader& in, TCursorPositionFront& cursor) {
  // The size follows the cursor's current index, so this has to run before a handler changes the
  // index. The three items are read even when the cursor is in step, since the handler's own items
  // come after them.
  const std::vector<uint8_t> bookmark = ReadExact(session, in, cursor.GetBookmarkSize());
  const bool bof = in.ReadFlag();
  const bool eof = in.ReadFlag();
  cursor.SyncToBookmark(bookmark.data(), bof, eof);
}

// SyncToClient before a next read: a result whose held rows' walk stands
// where the client does (or in step) takes nothing and stays unstored, so
// that the read goes on over them.
void SyncToClientForNext(TServerSession& session, TFrameReader& in, TDataCursor& cursor) {
  TPendingAnswer::TPosition held;
  TKeyBuffer at{};
  const TPendingAnswer* rows = HeldResultPosition(cursor, held, at.data());
  // No held rows, or rows whose position cannot be told: the usual sync applies.
  if (rows == nullptr) {
    SyncToClient(session, in, cursor);
    return;
  }
  // The size comes from the held rows and not from the cursor, in keeping with leaving them
  // unstored.
  const std::vector<uint8_t> bookmark = ReadExact(session, in, rows->KeyLength());
  const bool bof = in.ReadFlag();
  const bool eof = in.ReadFlag();
  // In step, the client's items are read only to get past them. Otherwise one differing flag or
  // bookmark byte is enough to give up the held walk and move the cursor to where the client
  // stands.
  if (!cursor.InStep() &&
      (bof != held.Bof || eof != held.Eof || std::memcmp(bookmark.data(), at.data(), bookmark.size()) != 0)) {
    cursor.SyncToBookmark(bookmark.data(), bof, eof);
    return;
  }
  // The client and the held walk agree, so the next read may go on from here without a move.
  cursor.SetInStep(true);
}

// The position items of a reply: the cursor's, or, for a result whose rows
// are still held, where their walk stands as the stored rows will show it
// (nothing is stored for that).
struct TStateItems {
  int32_t RecordNumber = 0;
  int32_t PhysicalRecordNumber = 0;
  int32_t RecordCount = 0;
  TRemoteCounters Counters;
  int32_t BookmarkSize = 0;
  bool Bof = false;
  bool Eof = false;
  bool Held = false;
  TKeyBuffer HeldBookmark;
};

TStateItems StateItems(TDataCursor& cursor) {
  TStateItems items;
  TPendingAnswer::TPosition held;
  // The bookmark is written straight into the items, so a held position needs no second call in
  // CopyBookmark.
  if (const TPendingAnswer* rows = HeldResultPosition(cursor, held, items.HeldBookmark.data())) {
    items.Held = true;
    items.RecordNumber = held.RecordNumber;
    items.PhysicalRecordNumber = held.PhysicalRecordNumber;
    items.RecordCount = static_cast<int32_t>(rows->Count);
    items.Counters = rows->Counters;
    items.BookmarkSize = rows->KeyLength();
    items.Bof = held.Bof;
    items.Eof = held.Eof;
    return items;
  }
  items.RecordNumber = cursor.GetRecordNumber();
  items.PhysicalRecordNumber = cursor.GetPhysicalRecordNumber();
  items.RecordCount = cursor.GetRecordCount();
  // This branch works on the cursor's table, so it must stay behind the held case, which returns
  // before it.
  items.Counters = RemoteCountersOf(*cursor.Table());
  items.BookmarkSize = cursor.GetBookmarkSize();
  items.Bof = cursor.Bof();
  items.Eof = cursor.Eof();
  return items;
}

// The bookmark's BookmarkSize bytes.
void CopyBookmark(const TStateItems& items, const TCursorPositionFront& cursor, uint8_t* at) {
  // The held bookmark was taken together with the other items; asking the cursor now could give a
  // different position.
  if (items.Held) {
    std::memcpy(at, items.HeldBookmark.data(), static_cast<size_t>(items.BookmarkSize));
    return;
  }
  // The target is usually fresh space in the reply. Zeroing it first gives a defined value to
  // whatever bytes GetBookmark does not fill.
  std::memset(at, 0, static_cast<size_t>(items.BookmarkSize));
  cursor.GetBookmark(at);
}

// The items are gathered before the first is written, so they all describe one position. Their
// order is the wire format that clients read: the three numbers, the counters, the bookmark, then
// the two flags.
void WriteState(TFrameWriter& out, TDataCursor& cursor) {
  const TStateItems items = StateItems(cursor);
  out.WriteInt32(items.RecordNumber);
  out.WriteInt32(items.PhysicalRecordNumber);
  out.WriteInt32(items.RecordCount);
  WriteRemoteCounters(items.Counters, out);
  // Straight into the reply (a bookmark is at most a key long).
  CopyBookmark(items, cursor, out.AppendItem(items.BookmarkSize));
  out.WriteFlag(items.Bof);
  out.WriteFlag(items.Eof);
}

// The number of records one read asks for: 1 up to what a reply can carry.
int32_t ReadCount(TServerSession& session, TFrameReader& in, const TDataCursor& cursor) {
  const int32_t count = in.ReadInt32();
  // Callers size their loops by this count, so it is refused here before a row is read.
  if (count < 1 || count > ReplySlots(cursor)) RaiseInvalid(session);
  return count;
}

// The rows the client's next reads from here would give, sent with a move to
// the beginning (next reads) or the end (prior reads): the number asked,
// then the rows as a read of that many gives them, up to the first that
// fails. A read that raises sends none: the client's own read then asks.
void WriteRowsAhead(TFrameWriter& out, TDataCursor& cursor, bool forward, int32_t count) {
  // The mark lies before the count, so that a failure can take back the count and all rows written
  // after it. The client then finds a 0, the same as when it asked for none.
  const int32_t mark = out.Mark();
  out.WriteInt32(count);
  if (count == 0) return;
  try {
    // The client stands elsewhere until it reads them: its next position
    // items are applied.
    cursor.SetInStep(false);
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    // Rows sent ahead are packed whatever the version; the client's own reads choose the form in
    // GetNextOrPriorRecord.
    TReadRows rows(cursor, true);
    for (int32_t i = 0; i < count; ++i) {
      const uint16_t result = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
      rows.Write(out, result, record.data());
      // The row that fails is written first, with its result. Asked for 10 rows with 3 left, the
      // client gets three records and a fourth row that says why there are no more.
      if (result != 0) break;
    }
  } catch (const std::exception&) {
    out.Rewind(mark);
    out.WriteInt32(0);
  }
}

// The largest BLOB a client may make on the server in one request.
int32_t MaxBlobBytes(TServerSession& session) { return session.Server().Limits().MaxFrameLength; }

// The changed BLOBs sent with a record: each names one of the cursor's open
// handles (opened for writing), whose content it replaces; the record's field
// then refers to that handle.
void ReadBlobGroups(TServerSession& session, TFrameReader& in, TDataCursor& cursor, uint8_t* record) {
  // Each group is a handle number, a flag, a size and, unless the size is 0, the content. The
  // groups are handled one after another, so the record and the buffers of earlier groups are
  // already changed when a later group is refused.
  const int32_t count = in.ReadInt32();
  if (count < 0 || count > TBlobHandles::kMaxOpenBlobs) RaiseInvalid(session);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = in.ReadInt32();
    in.ReadFlag();  // the client's engine-owned flag: the server's handle has its own
    const int32_t size = in.ReadInt32();
    if (id <= 0 || size < 0 || size > MaxBlobBytes(session)) RaiseInvalid(session);
    // The client sends the handle as a positive number, while the record and the open handles keep
    // it negative: 3 on the wire is looked up, and stored in the field, as -3.
    TBlobBuffer* buffer = cursor.BlobHandles().FindByValue(-id);
    if (buffer == nullptr || buffer->OpenMode != kBlobReadWrite) RaiseInvalid(session);
    std::vector<uint8_t> bytes;
    // Empty content has no item of its own, so reading one here would take the next group's bytes.
    if (size > 0) bytes = ReadExact(session, in, size);
    // The field's place comes from the open handle and not from the client. Nine bytes from there
    // must lie inside the record: in a record of 100 bytes an offset of 91 passes and 92 is
    // refused.
    const int32_t offset = buffer->Field.Offset;
    if (offset < 0 || offset + 9 > cursor.RecordSize()) RaiseInvalid(session);
    buffer->Data = std::move(bytes);
    buffer->Modified = true;
    // The field's first byte tells whether it has content. Data is asked because bytes has been
    // moved from.
    record[offset] = buffer->Data.empty() ? 0 : 1;
    StoreI32(record + offset + 1, -id);
  }
}

// The BLOB field and record a BLOB request names.
struct TBlobTarget {
  int16_t Field = 0;
  std::vector<uint8_t> Record;
};

// The record is a copy that belongs to the request. Operations may change the BLOB field in it,
// which is why several handlers send it back to the client.
TBlobTarget ReadBlobTarget(TServerSession& session, TFrameReader& in, const TCursorFieldFront& cursor) {
  TBlobTarget target;
  target.Field = in.ReadInt16();
  target.Record = ReadExact(session, in, cursor.RecordSize());
  return target;
}

// The client's handle of one of the cursor's filters; 0 names every filter.
TFilter* LookupFilter(TServerSession& session, uint32_t cursorHandle, TDataCursor& cursor, uint32_t handle) {
  // Null is how the cursor's filter methods are told to act on every filter, so 0 is not an error
  // here.
  if (handle == 0) return nullptr;
  // Handles are kept per cursor, so a filter's handle given with a different cursor is not found.
  const auto filters = session.CursorFilters.find(cursorHandle);
  if (filters != session.CursorFilters.end()) {
    const auto found = filters->second.find(handle);
    if (found != filters->second.end()) return found->second.Filter;
  }
  session.Server().Engine().RaiseError(
      KORVEX_NOSUCHFILTER, {.DatabaseName = cursor.DatabaseDisplayName(), .TableName = cursor.GetDisplayTableName()});
}

// The filters of a cursor that closes or goes: their handles go too.
void ForgetFilters(TServerSession& session, uint32_t cursorHandle) { session.CursorFilters.erase(cursorHandle); }


}  // namespace

// Writes what a client needs to build its side of a cursor just opened. The header goes only to
// the table's first user; a result adds the flag for that and its field definitions. The state,
// the active index and the walk direction follow in any case, so the order has to stay as it is.
void WriteCursorOpening(TFrameWriter& out, TServerSession& session, TDataCursor& cursor, int64_t clientVersion,
                        bool resultFields) {
  TDataTable& table = *cursor.Table();
  // The cursor is already open when this is called and is counted itself, so 1 means that no other
  // cursor uses the table.
  const bool firstUser = table.OpenCount() == 1;
  // A result says whether the structure follows: the client checks that it
  // agrees about the table's first user.
  if (resultFields) out.WriteFlag(firstUser);
  if (firstUser) {
    // A user without a write right opens every table read-only; the
    // table's password stays here.
    const uint32_t rights = DirectoryRights(session, cursor.Directory().Handle());
    const bool mayWrite = (rights & kWriteRights) != 0;
    WriteRemoteHeader(table, out, clientVersion, table.ReadOnly() || !mayWrite, std::string());
  }
  if (resultFields) {
    out.WriteInt16(static_cast<int16_t>(cursor.FieldCount()));
    std::vector<uint8_t> bytes(kFieldDefinitionSize);
    for (int i = 1; i <= cursor.FieldCount(); ++i) {
      // The buffer serves all fields. Clearing it keeps bytes of the previous definition, such as
      // the tail of a longer name, out of this one.
      std::fill(bytes.begin(), bytes.end(), 0);
      WriteFieldDefinition(cursor.GetFieldDef(i), bytes.data());
      out.WriteItem(bytes.data(), kFieldDefinitionSize);
    }
    out.WriteInt32(cursor.RecordSize());
  }
  WriteState(out, cursor);
  out.WriteUInt8(cursor.ActiveIndex());
  WriteWalkDirection(out, cursor, clientVersion);
}

// Held rows are asked about first, so the navigator is not touched while there are any, and their
// direction is sent as not reversed. An older client gets no item at all, because it would read it
// as the next one.
void WriteWalkDirection(TFrameWriter& out, TDataCursor& cursor, int64_t clientVersion) {
  if (clientVersion >= kVersionReversedWalk) out.WriteFlag(!cursor.HasPendingAnswer() && cursor.Navigator().Reversed());
}

namespace {

// ---- Cursors -------------------------------------------------------------------------------

void CreateCursor(TRequest& r) {
  // The session's map owns the cursor from here on. The owner is set before the handle goes out,
  // since LookupCursor finds the cursor by both.
  auto cursor = std::make_unique<TDataCursor>(*r.Directory);
  cursor->SetOwner(r.Session.Handle());
  // Read before the move, after which the local pointer is empty.
  const uint32_t created = cursor->Handle();
  r.Session.Cursors[created] = std::move(cursor);
  r.BeginReply();
  r.Out.WriteUInt32(created);
}

void OpenCursor(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const std::string name = r.In.ReadText();
  const bool exclusive = r.In.ReadFlag();
  const bool readOnly = r.In.ReadFlag();
  // An exclusive open keeps every writer out: it needs the write right,
  // and without it the table opens read-only whatever the client asked.
  if (exclusive) r.CheckRight(kWriteRights);
  const bool mayWrite = HoldsRight(DirectoryRights(r.Session, cursor.Directory().Handle()), kWriteRights);
  // The name comes from the client and is checked before the cursor takes it.
  CheckTableName(r.Session, name);
  cursor.SetTableName(name);
  // Handles given out for an earlier opening must not name filters of the new one.
  ForgetFilters(r.Session, r.Handle);
  cursor.Modes().Exclusive = exclusive;
  cursor.Modes().ReadOnly = readOnly || !mayWrite;
  // The name and both modes have to be set by now, since the open works from them.
  cursor.OpenCursor();
  r.BeginReply();
  WriteCursorOpening(r.Out, r.Session, cursor, r.ClientVersion(), false);
}

void CloseCursor(TRequest& r) {
  // The cursor stays in the session's map and can be opened again under the same handle. It is
  // closed before its filters are forgotten, because the map entries hold the expression trees
  // that the filters point to.
  r.Target().CloseCursor();
  ForgetFilters(r.Session, r.Handle);
  r.BeginReply();
}

void FreeCursor(TRequest& r) {
  // Erasing the entry destroys the cursor, so the request's target must not be used after this
  // line. The filter entries with their trees go after it.
  r.Session.Cursors.erase(r.Handle);
  ForgetFilters(r.Session, r.Handle);
  KORVEX_INVARIANT(!r.Session.Cursors.contains(r.Handle) && !r.Session.CursorFilters.contains(r.Handle));
  r.BeginReply();
}

void TableSize(TRequest& r) {
  // Computed before the reply is begun, as in most handlers here, so that an error finds no
  // half-written answer.
  const int64_t size = r.Target().TableSize();
  r.BeginReply();
  r.Out.WriteInt64(size);
}

// ---- Moves -----------------------------------------------------------------------------------

void SetIndexName(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  // The sync above has to come first: the client's bookmark has the size of the old index, while
  // the state in the reply is written with the new one.
  cursor.SetIndexName(r.In.ReadText());
  r.BeginReply();
  WriteState(r.Out, cursor);
}

// Serves the three moves that do not depend on the present position, so no bookmark is read. Only
// the move to a record number carries that number, and only the moves to an end can carry a count
// of rows to send ahead.
void SetToEdge(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const uint16_t code = r.Code;
  const int32_t recordNumber = code == RQ_SETTORECNO ? r.In.ReadInt32() : 0;
  const bool rowsAhead = code != RQ_SETTORECNO && r.ClientVersion() >= kVersionPositionRows;
  const int32_t rows = rowsAhead ? r.In.ReadInt32() : 0;
  // Unlike ReadCount, 0 is allowed here and means that the client wants no rows ahead.
  if (rows < 0 || rows > ReplySlots(cursor)) RaiseInvalid(r.Session);
  if (code == RQ_SETTOBEGIN)
    cursor.SetToBegin();
  else if (code == RQ_SETTOEND)
    cursor.SetToEnd();
  else
    cursor.SetToRecNo(recordNumber);
  r.BeginReply();
  // The state has to be written before the rows ahead, because reading those moves the cursor on
  // from the edge the client will stand on.
  WriteState(r.Out, cursor);
  if (rowsAhead) WriteRowsAhead(r.Out, cursor, code == RQ_SETTOBEGIN, rows);
}

void SetToCursor(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  // The second handle is part of the request's body and has not been looked up before the handler
  // runs, so it gets the same test for session and open state here. Its own position items follow
  // it.
  TDataCursor& other = LookupOpenCursor(r.Session, r.In.ReadUInt32());
  SyncToClient(r.Session, r.In, other);
  cursor.SetToCursor(other);
  r.BeginReply();
  WriteState(r.Out, cursor);
}

void SetToBookmark(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const std::vector<uint8_t> bookmark = ReadExact(r.Session, r.In, cursor.GetBookmarkSize());
  const bool keepFlags = r.In.ReadFlag();
  const bool noSync = r.In.ReadFlag();
  const bool result = cursor.SetToBookmark(bookmark.data(), keepFlags, noSync);
  // The client takes its position from this reply, so the two stand at the same place even though
  // no sync was made before.
  cursor.SetInStep(true);
  r.BeginReply();
  r.Out.WriteFlag(result);
  WriteState(r.Out, cursor);
}

void Refresh(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  cursor.Refresh();
  r.BeginReply();
  WriteState(r.Out, cursor);
}

// ---- Records ---------------------------------------------------------------------------------

void GetCurRecord(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  // The client's record is read although the cursor fills it: what the call leaves unchanged goes
  // back to the client as it came.
  std::vector<uint8_t> record = ReadExact(r.Session, r.In, cursor.RecordSize());
  const bool lock = r.In.ReadFlag();
  if (lock) r.CheckRight(kWriteRights);  // an edit lock stops writers
  // A failure comes back as a result rather than as an exception. The state and the record follow
  // it in either case, so the client reads the same items.
  const uint16_t result = cursor.GetCurRecord(record.data(), lock);
  r.BeginReply();
  r.Out.WriteUInt16(result);
  WriteState(r.Out, cursor);
  r.Out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
}

void CloneCurRecord(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
  const uint16_t result = cursor.CloneCurRecord(record.data());
  // The copy's BLOBs are new handles here; the client takes each over
  // when it opens it, and FREEALLBLOBS frees those it never opens.
  for (int i = 1; result == 0 && i <= cursor.FieldCount(); ++i) {
    const TFieldDefinition& field = cursor.GetFieldDef(i);
    if (field.DataType != dtBlob || field.Calculated) continue;
    // The handle value stands one byte after the field's start, where ReadBlobGroups puts it too.
    // A field without an open handle finds nothing and is passed over.
    if (TBlobBuffer* buffer = cursor.BlobHandles().FindByValue(LoadI32(record.data() + field.Offset + 1)))
      buffer->Internal = true;
  }
  r.BeginReply();
  r.Out.WriteUInt16(result);
  WriteState(r.Out, cursor);
  r.Out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
}

void GetNextOrPriorRecord(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const bool next = r.Code == RQ_GETNEXTRECORD;
  if (next)
    SyncToClientForNext(r.Session, r.In, cursor);
  else
    SyncToClient(r.Session, r.In, cursor);
  const int32_t count = ReadCount(r.Session, r.In, cursor);
  // Reading past the record the client will stand on: its next position
  // items are applied.
  if (count > 1) cursor.SetInStep(false);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
  // Begun before the reads, because each row is written into the reply as soon as it is read and
  // the record buffer is then used for the next.
  r.BeginReply();
  // Clients older than packed rows get a result, a full state and a record for each row.
  TReadRows rows(cursor, r.ClientVersion() >= kVersionPackedRows);
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t result = next ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
    rows.Write(r.Out, result, record.data());
    // The row that ends the read is written with its result, so the client sees why it got fewer
    // rows than it asked for.
    if (result != 0) break;
  }
}

// The three requests share the position items and the record and differ in what follows. The right
// each needs is set in its line of the table, not here.
void WriteRecord(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  std::vector<uint8_t> record = ReadExact(r.Session, r.In, cursor.RecordSize());
  if (r.Code == RQ_APPENDRECORD) {
    const bool reposition = r.In.ReadFlag();
    // Has to run before the record is written, since it makes the record's BLOB fields refer to
    // the new content.
    ReadBlobGroups(r.Session, r.In, cursor, record.data());
    cursor.AppendRecord(record.data(), {.Reposition = reposition});
  } else if (r.Code == RQ_MODIFYRECORD) {
    const bool unlock = r.In.ReadFlag();
    const bool reposition = r.In.ReadFlag();
    ReadBlobGroups(r.Session, r.In, cursor, record.data());
    cursor.ModifyRecord(record.data(), {.Unlock = unlock, .Reposition = reposition});
  } else {
    cursor.DeleteRecord(record.data(), r.In.ReadFlag());
  }
  r.BeginReply();
  WriteState(r.Out, cursor);
}

void CancelRecord(TRequest& r) {
  r.Target().CancelRecord();
  r.BeginReply();
}

void FlushBuffers(TRequest& r) {
  TFlushFlags flags;
  // The client sends five flags in exactly this order, so a change of the list changes the wire
  // format. With returns the new set, which is why it is assigned.
  for (TFlush flag : {TFlush::Force, TFlush::TrimCache, TFlush::DataChanged, TFlush::IndexChanged, TFlush::BlobChanged})
    flags = flags.With(flag, r.In.ReadFlag());
  r.Target().FlushBuffers(flags);
  r.BeginReply();
}

void FlushOSBuffers(TRequest& r) {
  r.Target().FlushOSBuffers();
  r.BeginReply();
}

// ---- Ranges and searches ---------------------------------------------------------------------

void SetRange(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  const int32_t length = cursor.KeyDescriptor().KeyLength;
  // An empty key is an open end.
  const std::vector<uint8_t> start = r.In.ReadBytes(length);
  const int32_t startFields = r.In.ReadInt32();
  const std::vector<uint8_t> end = r.In.ReadBytes(length);
  const int32_t endFields = r.In.ReadInt32();
  // With a key length of 12, an empty item gives null, 12 bytes give the key and 7 are refused.
  // The pointers lead into start and end, which stay alive until SetRange has returned.
  auto bound = [&](const std::vector<uint8_t>& key) -> const uint8_t* {
    if (key.empty()) return nullptr;
    if (static_cast<int32_t>(key.size()) != length) RaiseInvalid(r.Session);
    return key.data();
  };
  cursor.SetRange({.KeysGiven = true,
                   .Start = bound(start),
                   .StartFieldCount = startFields,
                   .End = bound(end),
                   .EndFieldCount = endFields});
  r.BeginReply();
  WriteState(r.Out, cursor);
}

void ResetRange(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  cursor.ResetRange();
  r.BeginReply();
  WriteState(r.Out, cursor);
}

void Find(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  const std::vector<uint8_t> key = ReadExact(r.Session, r.In, cursor.KeyDescriptor().KeyLength);
  const int32_t fieldCount = r.In.ReadInt32();
  const bool nearest = r.In.ReadFlag();
  const uint16_t partialLength = r.In.ReadUInt16();
  const bool wantRecord = r.In.ReadFlag();
  // Refused before the search, which goes through that many fields of the key.
  if (fieldCount < 0 || fieldCount > kMaxKeyFields) RaiseInvalid(r.Session);
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
  const bool found = cursor.Find({.KeyGiven = true,
                                  .KeyOrRecord = key.data(),
                                  .OutRecord = wantRecord ? record.data() : nullptr,
                                  .PartialLength = partialLength,
                                  .Nearest = nearest,
                                  .FieldCount = fieldCount});
  r.BeginReply();
  r.Out.WriteFlag(found);
  WriteState(r.Out, cursor);
  // Sent whenever it was asked for, found or not, so the client need not look at the flag to know
  // which items follow.
  if (wantRecord) r.Out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
}

void Locate(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  TDataCursor::TLocateOptions options;
  options.FieldCount = r.In.ReadInt16();
  // The list has a fixed size with two bytes for each possible field, whatever the count. With a
  // count of 2 the bytes 0 to 3 are used and the rest is ignored.
  const std::vector<uint8_t> numbers = ReadExact(r.Session, r.In, 2 * kMaxKeyFields);
  const std::vector<uint8_t> values = ReadExact(r.Session, r.In, cursor.RecordSize());
  options.CaseInsensitive = r.In.ReadFlag();
  options.PartialLength = r.In.ReadUInt16();
  const bool wantRecord = r.In.ReadFlag();
  // Has to stand before the loop, because the count bounds the index into FieldNumbers.
  if (options.FieldCount < 1 || options.FieldCount > kMaxKeyFields) RaiseInvalid(r.Session);
  for (int i = 0; i < options.FieldCount; ++i) {
    const int16_t number = LoadI16(numbers.data() + 2 * i);
    if (number < 1 || number > cursor.FieldCount()) RaiseInvalid(r.Session);
    options.FieldNumbers[static_cast<size_t>(i)] = number;
  }
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
  // The options keep plain pointers into values and record, so both buffers must outlive the call
  // of Locate.
  options.Record = values.data();
  options.OutRecord = wantRecord ? record.data() : nullptr;
  const bool found = cursor.Locate(options);
  r.BeginReply();
  r.Out.WriteFlag(found);
  WriteState(r.Out, cursor);
  if (wantRecord) r.Out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
}

void TextIndexParams(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const TLocaleStringList& words = cursor.GetTextIndexStopWords();
  std::vector<std::string> list;
  // Copied into plain strings because the writer, which takes the list by pointer, works on a
  // vector and not on the cursor's own list.
  for (int i = 0; i < words.Count(); ++i) list.push_back(words[i]);
  r.BeginReply();
  WriteTextIndexParamItems(r.Out, &list, cursor.GetTextIndexSpaceChars(), cursor.GetTextIndexIncludeChars());
}

// ---- BLOBs -----------------------------------------------------------------------------------

void OpenBlob(TRequest& r) {
  TDataCursor& cursor = r.Target();
  TBlobTarget target = ReadBlobTarget(r.Session, r.In, cursor);
  const uint8_t mode = r.In.ReadUInt8();
  const bool physical = r.In.ReadFlag();
  const bool engineOwned = r.In.ReadFlag();
  if (mode != kBlobRead && mode != kBlobReadWrite) RaiseInvalid(r.Session);
  // Opening may change the record's BLOB field, so the reply starts with the record. The size
  // decides whether a content item follows.
  const int32_t size = cursor.OpenBlob(target.Field, target.Record.data(), mode, physical, engineOwned);
  // A negative size gives an empty buffer instead of a huge one from the cast.
  std::vector<uint8_t> content(static_cast<size_t>(std::max(size, 0)));
  if (size > 0) cursor.GetBlob(target.Field, target.Record.data(), 0, content.data(), size, physical);
  r.BeginReply();
  r.Out.WriteItem(target.Record.data(), static_cast<int32_t>(target.Record.size()));
  r.Out.WriteInt32(size);
  if (size > 0) r.Out.WriteItem(content.data(), size);
}

void FreeBlob(TRequest& r) {
  TDataCursor& cursor = r.Target();
  TBlobTarget target = ReadBlobTarget(r.Session, r.In, cursor);
  const bool physical = r.In.ReadFlag();
  // Read only to get past it; the server's cursor does not need to know.
  r.In.ReadFlag();  // who frees it
  cursor.FreeBlob(target.Field, target.Record.data(), physical);
  r.BeginReply();
}

void FreeAllBlobs(TRequest& r) {
  r.Target().FreeAllBlobs(r.In.ReadFlag());
  r.BeginReply();
}

// Four requests start with the same field and record. Size, truncate and get return early with
// their own items, and what is left at the end is the put. Those that change the BLOB send the
// record back, since its field may have changed.
void BlobContent(TRequest& r) {
  TDataCursor& cursor = r.Target();
  TBlobTarget target = ReadBlobTarget(r.Session, r.In, cursor);
  uint8_t* record = target.Record.data();
  if (r.Code == RQ_GETBLOBSIZE) {
    const int32_t size = cursor.GetBlobSize(target.Field, record, r.In.ReadFlag());
    r.BeginReply();
    r.Out.WriteInt32(size);
    return;
  }
  if (r.Code == RQ_TRUNCATEBLOB) {
    const int32_t length = r.In.ReadInt32();
    const bool physical = r.In.ReadFlag();
    if (length < 0 || length > MaxBlobBytes(r.Session)) RaiseInvalid(r.Session);
    cursor.TruncateBlob(target.Field, record, length, physical);
    r.BeginReply();
    r.Out.WriteItem(record, static_cast<int32_t>(target.Record.size()));
    return;
  }
  const int32_t offset = r.In.ReadInt32();
  const int32_t length = r.In.ReadInt32();
  // Added in 64 bits: an offset and a length of 2,000,000,000 each would overflow 32 bits and
  // could pass as a small number.
  if (offset < 0 || length < 0 || int64_t{offset} + length > MaxBlobBytes(r.Session)) RaiseInvalid(r.Session);
  if (r.Code == RQ_GETBLOB) {
    const bool physical = r.In.ReadFlag();
    const int32_t size = cursor.GetBlobSize(target.Field, record, physical);
    // The buffer is cut to what the BLOB still holds after the offset. With a size of 100, an
    // offset of 80 and a length of 50 it takes 20 bytes; an offset of 120 gives -20, which becomes
    // 0, and then nothing is read.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp(std::min(length, size - offset), 0, length)));
    const int32_t copied =
        bytes.empty() ? 0 : cursor.GetBlob(target.Field, record, offset, bytes.data(), length, physical);
    r.BeginReply();
    r.Out.WriteInt32(copied);
    r.Out.WriteItem(bytes.data(), copied);
    return;
  }
  const std::vector<uint8_t> bytes = ReadExact(r.Session, r.In, length);
  const bool physical = r.In.ReadFlag();
  cursor.PutBlob(target.Field, record, offset, bytes.data(), length, physical);
  r.BeginReply();
  r.Out.WriteItem(record, static_cast<int32_t>(target.Record.size()));
}

// ---- Filters ---------------------------------------------------------------------------------

void AddFilter(TRequest& r) {
  TDataCursor& cursor = r.Target();
  TServerSession& session = r.Session;
  std::shared_ptr<TExpToken> tree;
  TFilterOptions options;
  if (r.Code == RQ_ADDEXPRFILTER) {
    const int32_t size = r.In.ReadInt32();
    if (size <= 0 || size > session.Server().Limits().MaxFrameLength) RaiseInvalid(session);
    const std::vector<uint8_t> stream = ReadExact(session, r.In, size);
    r.In.ReadFlag();  // the filter owns its tree here in any case
    ExpressionPtr read;
    // Clients up to kVersionOldExpressionKinds are read with the flag for the older expression
    // kinds.
    ExpressionFromBuffer(stream.data(), stream.size(), read, r.ClientVersion() <= kVersionOldExpressionKinds);
    if (!read) RaiseInvalid(session);
    tree = std::shared_ptr<TExpToken>(std::move(read));
    // The filter gets a plain pointer. What keeps the tree alive is the shared pointer stored in
    // CursorFilters below, so that entry must last as long as the filter.
    options.Tree = tree.get();
  } else {
    // Every record the filter tests goes to the client, through the
    // connection the session has at that moment.
    TServerSession* owner = &session;
    options.Callback = [owner](int32_t size, const uint8_t* record, int32_t recordNumber) {
      TBaseThread* thread = owner->Thread();
      // With no connection there is nobody to ask, and the record is left out. The same happens
      // when the callback fails, since keep starts as false.
      if (thread == nullptr) return false;
      bool keep = false;
      if (thread->SendCallback(
              ckFilter,
              [&](TFrameWriter& w) {
                w.WriteItem(record, size);
                w.WriteInt32(recordNumber);
              },
              true))
        keep = thread->Request().ReadFlag();
      return keep;
    };
  }
  options.Chained = r.In.ReadFlag();
  // Older clients send an extra item here; it is read only so that the next flag is found in its
  // place.
  if (r.ClientVersion() < kVersionFilterItems) r.In.ReadBytes(16);
  options.Optimize = r.In.ReadFlag();
  TFilter* filter = cursor.AddFilter(options);
  // The counter belongs to the session and not to the cursor, so two cursors do not get the same
  // filter handle.
  const uint32_t filterHandle = ++session.LastFilterHandle;
  session.CursorFilters[r.Handle][filterHandle] = {filter, tree};
  r.BeginReply();
  r.Out.WriteUInt32(filterHandle);
  if (r.Code == RQ_ADDEXPRFILTER) r.Out.WriteUInt8(filter->OptimizeLevel());
}

// Drop, activate and deactivate differ only in the call and in one item. Handle 0 reaches the
// cursor as null and means every filter.
void ChangeFilter(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  const uint32_t filterHandle = r.In.ReadUInt32();
  TFilter* filter = LookupFilter(r.Session, r.Handle, cursor, filterHandle);
  r.BeginReply();
  if (r.Code == RQ_DROPFILTER) {
    // The cursor lets go of the filter first. Erasing the map entry before that could free the
    // tree the filter still points to.
    cursor.DropFilter(filter);
    auto& filters = r.Session.CursorFilters[r.Handle];
    if (filterHandle == 0)
      filters.clear();
    else
      filters.erase(filterHandle);
    r.BeginReply();
  } else if (r.Code == RQ_ACTIVATEFILTER) {
    cursor.ActivateFilter(filter);
    r.BeginReply();
    // The time is written before the state, and only for clients that know the item.
    if (r.ClientVersion() >= kVersionFilterTime) r.Out.WriteDouble(cursor.FilterTime());
  } else {
    cursor.DeactivateFilter(filter);
    r.BeginReply();
  }
  WriteState(r.Out, cursor);
}

// ---- Locks -----------------------------------------------------------------------------------

void LockTable(TRequest& r) {
  TDataCursor& cursor = r.Target();
  cursor.LockTable();
  r.BeginReply();
  WriteState(r.Out, cursor);
}

void UnlockTable(TRequest& r) {
  r.Target().UnlockTable();
  r.BeginReply();
}

void UnlockRecord(TRequest& r) {
  TDataCursor& cursor = r.Target();
  SyncToClient(r.Session, r.In, cursor);
  // The record number stands after the position items, so the sync also brings the reader to it.
  cursor.UnlockRecord(r.In.ReadInt32());
  r.BeginReply();
}

void Semaphore(TRequest& r) {
  TDataCursor& cursor = r.Target();
  const int32_t n = r.In.ReadInt32();
  // Whether the call succeeded is told by the flag in the reply.
  const bool done = r.Code == RQ_LOCKSEMAPHORE ? cursor.LockSemaphore(n) : cursor.UnlockSemaphore(n);
  r.BeginReply();
  r.Out.WriteFlag(done);
}

// ---- Record blocks ---------------------------------------------------------------------------

void WriteSlots(TFrameWriter& out, const std::vector<uint8_t>& bytes, size_t size, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    out.WriteItem(bytes.data() + static_cast<size_t>(i) * size, static_cast<int32_t>(size));
}

// Serves reading, refreshing, adding, updating and deleting of blocks. ReadRecordBlockRequest
// takes the items that belong to the code, and each case answers with the state followed by its
// own counts and slots.
void RecordBlock(TRequest& r) {
  TDataCursor& cursor = r.Target();
  TFrameWriter& out = r.Out;
  const uint16_t code = r.Code;
  TRecordBlockRequest request = ReadRecordBlockRequest(r.In, code, cursor);
  const auto recordSize = static_cast<size_t>(cursor.RecordSize());
  const auto bookmarkSize = static_cast<size_t>(cursor.GetBookmarkSize());
  switch (code) {
    case RQ_REFRESHRECORDBLOCK:
      // The records and bookmarks are updated in place in the request's buffers, which are then
      // sent back in full.
      cursor.RefreshRecordBlock(request.Count, request.Records.data(), request.Bookmarks.data());
      r.BeginReply();
      WriteState(out, cursor);
      WriteSlots(out, request.Records, recordSize, request.Count);
      WriteSlots(out, request.Bookmarks, bookmarkSize, request.Count);
      return;
    case RQ_ADDRECORDBLOCK:
    case RQ_UPDATERECORDBLOCK: {
      // Filled in by the cursor and sent after the state. The record and the bookmark are those of
      // the request as the call left them.
      int32_t count = 0;
      if (code == RQ_ADDRECORDBLOCK)
        cursor.AddRecordBlock(count, request.Values.data(), request.Blobs, request.Record.data(),
                              request.Bookmark.data());
      else
        cursor.UpdateRecordBlock(count, request.Values.data(), request.Blobs, request.Record.data(),
                                 request.Bookmark.data());
      r.BeginReply();
      WriteState(out, cursor);
      out.WriteInt32(count);
      out.WriteItem(request.Record.data(), static_cast<int32_t>(recordSize));
      out.WriteItem(request.Bookmark.data(), static_cast<int32_t>(bookmarkSize));
      return;
    }
    case RQ_DELETERECORDBLOCK: {
      int32_t deleted = 0;
      cursor.DeleteRecordBlock(request.Count, deleted, request.Records.data(), request.Bookmarks.data());
      r.BeginReply();
      WriteState(out, cursor);
      out.WriteInt32(deleted);
      // All records of the request go back, not just the deleted ones; the number before them
      // tells how many were deleted.
      WriteSlots(out, request.Records, recordSize, request.Count);
      return;
    }
    // The six block reads share their buffers and their reply. The last else stands for the
    // bookmark read, so a new code entered in the table without a case of its own would run as
    // that.
    default: {
      int32_t count = request.Count;
      std::vector<uint8_t> records(static_cast<size_t>(count) * recordSize, 0);
      std::vector<uint8_t> bookmarks(static_cast<size_t>(count) * bookmarkSize, 0);
      uint16_t result = 0;
      if (code == RQ_READNEXTRECORDBLOCK)
        result = cursor.ReadNextRecordBlock(count, records.data(), bookmarks.data());
      else if (code == RQ_READPRIORRECORDBLOCK)
        result = cursor.ReadPriorRecordBlock(count, records.data(), bookmarks.data());
      else if (code == RQ_READFIRSTRECORDBLOCK)
        result = cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
      else if (code == RQ_READLASTRECORDBLOCK)
        result = cursor.ReadLastRecordBlock(count, records.data(), bookmarks.data());
      else if (code == RQ_READABSOLUTERECORDBLOCK)
        result = cursor.ReadAbsoluteRecordBlock(request.RecordNumber, count, records.data(), bookmarks.data());
      else
        result = cursor.ReadBookmarkRecordBlock(request.Offset, request.Bookmark.data(), request.Restore, count,
                                                records.data(), bookmarks.data());
      // The cursor returns the number it read in count. It is held between 0 and the number asked
      // because the buffers have no more slots: 12 rows read of 50 asked send 12 slots.
      count = std::clamp(count, 0, request.Count);
      r.BeginReply();
      out.WriteUInt16(result);
      WriteState(out, cursor);
      out.WriteInt32(count);
      WriteSlots(out, records, recordSize, count);
      WriteSlots(out, bookmarks, bookmarkSize, count);
      return;
    }
  }
}

using enum TRequestTarget;

// A right of 0 means that the table itself asks for none; OpenCursor and GetCurRecord check the
// write right on their own when the client's flags call for it. Several codes may name one
// handler, which then goes by the request's code, so a new code also needs a look at the handler's
// branches.
constexpr TRequestEntry kCursorRequests[] = {
    {RQ_CREATECURSOR, kDirectory, 0, CreateCursor},
    {RQ_OPENCURSOR, kCursor, RightRead, OpenCursor},
    {RQ_CLOSECURSOR, kCursor, 0, CloseCursor},
    {RQ_FREECURSOR, kCursor, 0, FreeCursor},
    {RQ_TABLESIZE, kCursor, 0, TableSize},
    {RQ_SETINDEXNAME, kOpenCursor, 0, SetIndexName},
    {RQ_SETTOBEGIN, kOpenCursor, 0, SetToEdge},
    {RQ_SETTOEND, kOpenCursor, 0, SetToEdge},
    {RQ_SETTORECNO, kOpenCursor, 0, SetToEdge},
    {RQ_SETTOCURSOR, kOpenCursor, 0, SetToCursor},
    {RQ_SETTOBOOKMARK, kOpenCursor, 0, SetToBookmark},
    {RQ_REFRESH, kOpenCursor, 0, Refresh},
    {RQ_GETCURRECORD, kOpenCursor, 0, GetCurRecord},
    {RQ_CLONECURRECORD, kOpenCursor, 0, CloneCurRecord},
    {RQ_GETNEXTRECORD, kOpenCursor, 0, GetNextOrPriorRecord},
    {RQ_GETPRIORRECORD, kOpenCursor, 0, GetNextOrPriorRecord},
    {RQ_APPENDRECORD, kOpenCursor, RightInsert, WriteRecord},
    {RQ_MODIFYRECORD, kOpenCursor, RightUpdate, WriteRecord},
    {RQ_DELETERECORD, kOpenCursor, RightDelete, WriteRecord},
    {RQ_CANCELRECORD, kOpenCursor, 0, CancelRecord},
    {RQ_FLUSHBUFFERS, kOpenCursor, 0, FlushBuffers},
    {RQ_FLUSHOSBUFFERS, kOpenCursor, 0, FlushOSBuffers},
    {RQ_SETRANGE, kOpenCursor, 0, SetRange},
    {RQ_RESETRANGE, kOpenCursor, 0, ResetRange},
    {RQ_FIND, kOpenCursor, 0, Find},
    {RQ_LOCATE, kOpenCursor, 0, Locate},
    {RQ_TEXTINDEXPARAMS, kOpenCursor, 0, TextIndexParams},
    {RQ_OPENBLOB, kOpenCursor, 0, OpenBlob},
    {RQ_FREEBLOB, kOpenCursor, 0, FreeBlob},
    {RQ_FREEALLBLOBS, kOpenCursor, 0, FreeAllBlobs},
    {RQ_GETBLOB, kOpenCursor, 0, BlobContent},
    {RQ_PUTBLOB, kOpenCursor, 0, BlobContent},
    {RQ_TRUNCATEBLOB, kOpenCursor, 0, BlobContent},
    {RQ_GETBLOBSIZE, kOpenCursor, 0, BlobContent},
    {RQ_ADDEXPRFILTER, kOpenCursor, 0, AddFilter},
    {RQ_ADDCALLBACKFILTER, kOpenCursor, 0, AddFilter},
    {RQ_DROPFILTER, kOpenCursor, 0, ChangeFilter},
    {RQ_ACTIVATEFILTER, kOpenCursor, 0, ChangeFilter},
    {RQ_DEACTIVATEFILTER, kOpenCursor, 0, ChangeFilter},
    // A table lock stops writers.
    {RQ_LOCKTABLE, kOpenCursor, kWriteRights, LockTable},
    {RQ_UNLOCKTABLE, kOpenCursor, 0, UnlockTable},
    {RQ_UNLOCKRECORD, kOpenCursor, 0, UnlockRecord},
    {RQ_LOCKSEMAPHORE, kOpenCursor, 0, Semaphore},
    {RQ_UNLOCKSEMAPHORE, kOpenCursor, 0, Semaphore},
    {RQ_READNEXTRECORDBLOCK, kOpenCursor, 0, RecordBlock},
    {RQ_READPRIORRECORDBLOCK, kOpenCursor, 0, RecordBlock},
    {RQ_READFIRSTRECORDBLOCK, kOpenCursor, 0, RecordBlock},
    {RQ_READLASTRECORDBLOCK, kOpenCursor, 0, RecordBlock},
    {RQ_READABSOLUTERECORDBLOCK, kOpenCursor, 0, RecordBlock},
    {RQ_READBOOKMARKRECORDBLOCK, kOpenCursor, 0, RecordBlock},
    {RQ_REFRESHRECORDBLOCK, kOpenCursor, 0, RecordBlock},
    {RQ_ADDRECORDBLOCK, kOpenCursor, RightInsert, RecordBlock},
    {RQ_UPDATERECORDBLOCK, kOpenCursor, RightUpdate, RecordBlock},
    {RQ_DELETERECORDBLOCK, kOpenCursor, RightDelete, RecordBlock},
};

}  // namespace

// The table is a constant with static storage, so the span stays valid for the life of the
// program.
std::span<const TRequestEntry> CursorRequestTable() { return kCursorRequests; }

// Gives code outside this file the same two lookups as the handlers here, with the same refusals.
// With open false, a closed cursor is accepted.
TDataCursor& ServerCursor(TServerSession& session, uint32_t handle, bool open) {
  return open ? LookupOpenCursor(session, handle) : LookupCursor(session, handle);
}

void SyncCursorToClient(TServerSession& session, TFrameReader& in, TDataCursor& cursor) {
  SyncToClient(session, in, cursor);
}

void WriteCursorState(TFrameWriter& out, TDataCursor& cursor) { WriteState(out, cursor); }

// Writes one row of a read in the form chosen for the client. The packed form is a single item: a
// fixed head, the counts if they are needed, the bookmark and, for a row that was read, the
// record.
void TReadRows::Write(TFrameWriter& out, uint16_t result, const uint8_t* record) {
  if (!packed_) {
    out.WriteUInt16(result);
    WriteState(out, cursor_);
    out.WriteItem(record, cursor_.RecordSize());
    return;
  }
  const TStateItems items = StateItems(cursor_);
  // The count and the counters seldom change between rows, so they go with the first row and again
  // only when they differ from those of the row before. The receiver has to keep the last ones it
  // got.
  const bool counts = first_ || items.RecordCount != count_ || !(items.Counters == counters_);
  // A row with a result other than 0 carries no record, and the missing flag says so.
  const int32_t recordSize = result == 0 ? cursor_.RecordSize() : 0;
  // The space is taken once at its exact size and filled in place. A row with unchanged counts, a
  // bookmark of 20 bytes and a record of 100 takes the head and 120 bytes.
  uint8_t* at = out.AppendItem(kPackedRowHead + (counts ? kPackedCountsSize : 0) + items.BookmarkSize + recordSize);
  StoreU16(at, result);
  // The result fills bytes 0 and 1, the flags byte 2, the record number bytes 3 to 6 and the
  // physical one bytes 7 to 10.
  at[2] = static_cast<uint8_t>((items.Bof ? kPackedBof : 0) | (items.Eof ? kPackedEof : 0) |
                               (counts ? kPackedCounts : 0) | (recordSize > 0 ? kPackedRecord : 0));
  StoreI32(at + 3, items.RecordNumber);
  StoreI32(at + 7, items.PhysicalRecordNumber);
  at += kPackedRowHead;
  if (counts) {
    StoreI32(at, items.RecordCount);
    PackRemoteCounters(items.Counters, at + 4);
    at += kPackedCountsSize;
  }
  CopyBookmark(items, cursor_, at);
  if (recordSize > 0) std::memcpy(at + items.BookmarkSize, record, static_cast<size_t>(recordSize));
  // Kept for the next row, which is compared with this one; they are set even if this row carried
  // no counts, as they are then equal.
  first_ = false;
  count_ = items.RecordCount;
  counters_ = items.Counters;
}

int32_t ReplySlots(const TDataCursor& cursor) {
  // For held rows the limit is worked out from their own key length, so the rows need not be
  // stored just to learn the size of a bookmark.
  const TPendingAnswer* held = cursor.PendingAnswer();
  return held != nullptr && held->KeyLength() > 0 ? MaxBlockSlots(cursor.RecordSize(), held->KeyLength())
                                                  : MaxBlockSlots(cursor);
}

const TPendingAnswer* HeldResultPosition(const TCursorHeldAnswer& cursor, TPendingAnswer::TPosition& at,
                                         uint8_t* bookmark) {
  // Null means that the caller has to use the cursor itself, either because no rows are held or
  // because their position cannot be given. The bookmark buffer must have room for a whole key;
  // the callers here pass a TKeyBuffer.
  const TPendingAnswer* rows = cursor.PendingAnswer();
  return rows != nullptr && rows->Position(at, bookmark) ? rows : nullptr;
}

}  // namespace korvex
