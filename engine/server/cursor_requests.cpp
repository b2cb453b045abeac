// The main port's cursor requests: each runs the client's cursor operation on
// the session's twin cursor, after bringing it to the client's position, and
// answers with the position items (the cursor state block).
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
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"

namespace korvex {

namespace {

[[noreturn]] void RaiseInvalid(TServerSession& session) {
  session.Server().Engine().RaiseError(KORVEX_REMOTEINVREQUEST);
}

// The session's own cursors, and the result cursors of its statements.
TDataCursor& LookupCursor(TServerSession& session, uint32_t handle) {
  TDataCursor* cursor = TSafeObject::LookupAs<TDataCursor>(handle, SafeObjectKind::kCursor, session.Handle());
  if (cursor == nullptr) RaiseInvalid(session);
  return *cursor;
}

// An open cursor: operations on a closed one are refused before they run
// (held rows stay unstored: each operation stores them if it needs them).
TDataCursor& LookupOpenCursor(TServerSession& session, uint32_t handle) {
  TDataCursor& cursor = LookupCursor(session, handle);
  if (!cursor.IsOpen() || cursor.UnstoredTable() == nullptr) RaiseInvalid(session);
  return cursor;
}

// An item of exactly `length` bytes.
std::vector<uint8_t> ReadExact(TServerSession& session, TFrameReader& in, int32_t length) {
  if (length < 0) RaiseInvalid(session);
  std::vector<uint8_t> bytes = in.ReadBytes(length);
  if (static_cast<int32_t>(bytes.size()) != length) RaiseInvalid(session);
  return bytes;
}

// The client's bookmark and flags; the cursor takes them unless in step.
void SyncToClient(TServerSession& session, TFrameReader& in, TDataCursor& cursor) {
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
  if (rows == nullptr) {
    SyncToClient(session, in, cursor);
    return;
  }
  const std::vector<uint8_t> bookmark = ReadExact(session, in, rows->KeyLength());
  const bool bof = in.ReadFlag();
  const bool eof = in.ReadFlag();
  if (!cursor.InStep() &&
      (bof != held.Bof || eof != held.Eof || std::memcmp(bookmark.data(), at.data(), bookmark.size()) != 0)) {
    cursor.SyncToBookmark(bookmark.data(), bof, eof);
    return;
  }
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
  items.Counters = RemoteCountersOf(*cursor.Table());
  items.BookmarkSize = cursor.GetBookmarkSize();
  items.Bof = cursor.Bof();
  items.Eof = cursor.Eof();
  return items;
}

// The bookmark's BookmarkSize bytes.
void CopyBookmark(const TStateItems& items, const TDataCursor& cursor, uint8_t* at) {
  if (items.Held) {
    std::memcpy(at, items.HeldBookmark.data(), static_cast<size_t>(items.BookmarkSize));
    return;
  }
  std::memset(at, 0, static_cast<size_t>(items.BookmarkSize));
  cursor.GetBookmark(at);
}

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
  if (count < 1 || count > ReplySlots(cursor)) RaiseInvalid(session);
  return count;
}

// The rows the client's next reads from here would give, sent with a move to
// the beginning (next reads) or the end (prior reads): the number asked,
// then the rows as a read of that many gives them, up to the first that
// fails. A read that raises sends none: the client's own read then asks.
void WriteRowsAhead(TFrameWriter& out, TDataCursor& cursor, bool forward, int32_t count) {
  const int32_t mark = out.Mark();
  out.WriteInt32(count);
  if (count == 0) return;
  try {
    // The client stands elsewhere until it reads them: its next position
    // items are applied.
    cursor.SetInStep(false);
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    TReadRows rows(cursor, true);
    for (int32_t i = 0; i < count; ++i) {
      const uint16_t result = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
      rows.Write(out, result, record.data());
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
  const int32_t count = in.ReadInt32();
  if (count < 0 || count > TBlobHandles::kMaxOpenBlobs) RaiseInvalid(session);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = in.ReadInt32();
    in.ReadFlag();  // the client's engine-owned flag: the server's handle has its own
    const int32_t size = in.ReadInt32();
    if (id <= 0 || size < 0 || size > MaxBlobBytes(session)) RaiseInvalid(session);
    TBlobBuffer* buffer = cursor.BlobHandles().FindByValue(-id);
    if (buffer == nullptr || buffer->OpenMode != kBlobReadWrite) RaiseInvalid(session);
    std::vector<uint8_t> bytes;
    if (size > 0) bytes = ReadExact(session, in, size);
    const int32_t offset = buffer->Field.Offset;
    if (offset < 0 || offset + 9 > cursor.RecordSize()) RaiseInvalid(session);
    buffer->Data = std::move(bytes);
    buffer->Modified = true;
    record[offset] = buffer->Data.empty() ? 0 : 1;
    StoreI32(record + offset + 1, -id);
  }
}

// The BLOB field and record a BLOB request names.
struct TBlobTarget {
  int16_t Field = 0;
  std::vector<uint8_t> Record;
};

TBlobTarget ReadBlobTarget(TServerSession& session, TFrameReader& in, TDataCursor& cursor) {
  TBlobTarget target;
  target.Field = in.ReadInt16();
  target.Record = ReadExact(session, in, cursor.RecordSize());
  return target;
}

// The client's handle of one of the cursor's filters; 0 names every filter.
TFilter* LookupFilter(TServerSession& session, uint32_t cursorHandle, TDataCursor& cursor, uint32_t handle) {
  if (handle == 0) return nullptr;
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

bool IsCursorCode(uint16_t code) {
  return (code >= RQ_CREATECURSOR && code <= RQ_UNLOCKSEMAPHORE) || code == RQ_TABLESIZE ||
         (code >= RQ_OPENBLOB && code <= RQ_DEACTIVATEFILTER) || (code >= RQ_READNEXTRECORDBLOCK && code <= RQ_DELETERECORDBLOCK);
}

}  // namespace

void WriteCursorOpening(TFrameWriter& out, TServerSession& session, TDataCursor& cursor, int64_t clientVersion,
                        bool resultFields) {
  TDataTable& table = *cursor.Table();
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
      std::fill(bytes.begin(), bytes.end(), 0);
      WriteFieldDefinition(cursor.GetFieldDef(i), bytes.data());
      out.WriteItem(bytes.data(), kFieldDefinitionSize);
    }
    out.WriteInt32(cursor.RecordSize());
  }
  WriteState(out, cursor);
  out.WriteUInt8(cursor.ActiveIndex());
}

bool TServerThread::ProcessCursorRequest(TServerSession& session, uint16_t code) {
  if (!IsCursorCode(code)) return false;
  TFrameReader& in = Request();
  TFrameWriter& out = Reply();
  const uint32_t handle = in.ReadUInt32();
  auto right = [&](TDataCursor& cursor, uint32_t wanted) { CheckRight(session, cursor.Directory(), wanted); };

  switch (code) {
    case RQ_CREATECURSOR: {
      TDataDirectory* directory = LookupDirectory(session, handle);
      auto cursor = std::make_unique<TDataCursor>(*directory);
      cursor->SetOwner(session.Handle());
      const uint32_t created = cursor->Handle();
      session.Cursors[created] = std::move(cursor);
      BeginReply(0);
      out.WriteUInt32(created);
      break;
    }
    case RQ_OPENCURSOR: {
      TDataCursor& cursor = LookupCursor(session, handle);
      const std::string name = in.ReadText();
      const bool exclusive = in.ReadFlag();
      const bool readOnly = in.ReadFlag();
      right(cursor, RightRead);
      // An exclusive open keeps every writer out: it needs the write right,
      // and without it the table opens read-only whatever the client asked.
      if (exclusive) right(cursor, kWriteRights);
      const bool mayWrite = (DirectoryRights(session, cursor.Directory().Handle()) & kWriteRights) != 0;
      CheckTableName(session, name);
      cursor.SetTableName(name);
      ForgetFilters(session, handle);
      cursor.Modes().Exclusive = exclusive;
      cursor.Modes().ReadOnly = readOnly || !mayWrite;
      cursor.OpenCursor();
      BeginReply(0);
      WriteCursorOpening(out, session, cursor, ClientVersion(), false);
      break;
    }
    case RQ_CLOSECURSOR:
      LookupCursor(session, handle).CloseCursor();
      ForgetFilters(session, handle);
      BeginReply(0);
      break;
    case RQ_FREECURSOR:
      LookupCursor(session, handle);
      session.Cursors.erase(handle);
      ForgetFilters(session, handle);
      BeginReply(0);
      break;
    case RQ_SETINDEXNAME: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      cursor.SetIndexName(in.ReadText());
      BeginReply(0);
      WriteState(out, cursor);
      break;
    }
    case RQ_SETTOBEGIN:
    case RQ_SETTOEND:
    case RQ_SETTORECNO: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      const int32_t recordNumber = code == RQ_SETTORECNO ? in.ReadInt32() : 0;
      const bool rowsAhead = code != RQ_SETTORECNO && ClientVersion() >= kVersionPositionRows;
      const int32_t rows = rowsAhead ? in.ReadInt32() : 0;
      if (rows < 0 || rows > ReplySlots(cursor)) RaiseInvalid(session);
      if (code == RQ_SETTOBEGIN)
        cursor.SetToBegin();
      else if (code == RQ_SETTOEND)
        cursor.SetToEnd();
      else
        cursor.SetToRecNo(recordNumber);
      BeginReply(0);
      WriteState(out, cursor);
      if (rowsAhead) WriteRowsAhead(out, cursor, code == RQ_SETTOBEGIN, rows);
      break;
    }
    case RQ_SETTOCURSOR: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      TDataCursor& other = LookupOpenCursor(session, in.ReadUInt32());
      SyncToClient(session, in, other);
      cursor.SetToCursor(other);
      BeginReply(0);
      WriteState(out, cursor);
      break;
    }
    case RQ_GETCURRECORD: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      std::vector<uint8_t> record = ReadExact(session, in, cursor.RecordSize());
      const bool lock = in.ReadFlag();
      if (lock) right(cursor, kWriteRights);  // an edit lock stops writers
      const uint16_t result = cursor.GetCurRecord(record.data(), lock);
      BeginReply(0);
      out.WriteUInt16(result);
      WriteState(out, cursor);
      out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
      break;
    }
    case RQ_CLONECURRECORD: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
      const uint16_t result = cursor.CloneCurRecord(record.data());
      // The copy's BLOBs are new handles here; the client takes each over
      // when it opens it, and FREEALLBLOBS frees those it never opens.
      for (int i = 1; result == 0 && i <= cursor.FieldCount(); ++i) {
        const TFieldDefinition& field = cursor.GetFieldDef(i);
        if (field.DataType != dtBlob || field.Calculated) continue;
        if (TBlobBuffer* buffer = cursor.BlobHandles().FindByValue(LoadI32(record.data() + field.Offset + 1)))
          buffer->Internal = true;
      }
      BeginReply(0);
      out.WriteUInt16(result);
      WriteState(out, cursor);
      out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
      break;
    }
    case RQ_GETNEXTRECORD:
    case RQ_GETPRIORRECORD: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      if (code == RQ_GETNEXTRECORD)
        SyncToClientForNext(session, in, cursor);
      else
        SyncToClient(session, in, cursor);
      const int32_t count = ReadCount(session, in, cursor);
      // Reading past the record the client will stand on: its next position
      // items are applied.
      if (count > 1) cursor.SetInStep(false);
      std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
      BeginReply(0);
      TReadRows rows(cursor, ClientVersion() >= kVersionPackedRows);
      for (int32_t i = 0; i < count; ++i) {
        const uint16_t result =
            code == RQ_GETNEXTRECORD ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
        rows.Write(out, result, record.data());
        if (result != 0) break;
      }
      break;
    }
    case RQ_APPENDRECORD:
    case RQ_MODIFYRECORD:
    case RQ_DELETERECORD: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      right(cursor, code == RQ_APPENDRECORD ? RightInsert : code == RQ_MODIFYRECORD ? RightUpdate : RightDelete);
      SyncToClient(session, in, cursor);
      std::vector<uint8_t> record = ReadExact(session, in, cursor.RecordSize());
      if (code == RQ_APPENDRECORD) {
        const bool reposition = in.ReadFlag();
        ReadBlobGroups(session, in, cursor, record.data());
        cursor.AppendRecord(record.data(), {.Reposition = reposition});
      } else if (code == RQ_MODIFYRECORD) {
        const bool unlock = in.ReadFlag();
        const bool reposition = in.ReadFlag();
        ReadBlobGroups(session, in, cursor, record.data());
        cursor.ModifyRecord(record.data(), {.Unlock = unlock, .Reposition = reposition});
      } else {
        cursor.DeleteRecord(record.data(), in.ReadFlag());
      }
      BeginReply(0);
      WriteState(out, cursor);
      break;
    }
    case RQ_CANCELRECORD:
      LookupOpenCursor(session, handle).CancelRecord();
      BeginReply(0);
      break;
    case RQ_FLUSHBUFFERS: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      TFlushFlags flags;
      for (TFlush flag :
           {TFlush::Force, TFlush::TrimCache, TFlush::DataChanged, TFlush::IndexChanged, TFlush::BlobChanged})
        flags = flags.With(flag, in.ReadFlag());
      cursor.FlushBuffers(flags);
      BeginReply(0);
      break;
    }
    case RQ_FLUSHOSBUFFERS:
      LookupOpenCursor(session, handle).FlushOSBuffers();
      BeginReply(0);
      break;
    case RQ_REFRESH: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      cursor.Refresh();
      BeginReply(0);
      WriteState(out, cursor);
      break;
    }
    case RQ_SETTOBOOKMARK: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      const std::vector<uint8_t> bookmark = ReadExact(session, in, cursor.GetBookmarkSize());
      const bool keepFlags = in.ReadFlag();
      const bool noSync = in.ReadFlag();
      const bool result = cursor.SetToBookmark(bookmark.data(), keepFlags, noSync);
      cursor.SetInStep(true);
      BeginReply(0);
      out.WriteFlag(result);
      WriteState(out, cursor);
      break;
    }
    case RQ_SETRANGE: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      const int32_t length = cursor.KeyDescriptor().KeyLength;
      // An empty key is an open end.
      const std::vector<uint8_t> start = in.ReadBytes(length);
      const int32_t startFields = in.ReadInt32();
      const std::vector<uint8_t> end = in.ReadBytes(length);
      const int32_t endFields = in.ReadInt32();
      auto bound = [&](const std::vector<uint8_t>& key) -> const uint8_t* {
        if (key.empty()) return nullptr;
        if (static_cast<int32_t>(key.size()) != length) RaiseInvalid(session);
        return key.data();
      };
      cursor.SetRange({.KeysGiven = true,
                       .Start = bound(start),
                       .StartFieldCount = startFields,
                       .End = bound(end),
                       .EndFieldCount = endFields});
      BeginReply(0);
      WriteState(out, cursor);
      break;
    }
    case RQ_RESETRANGE: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      cursor.ResetRange();
      BeginReply(0);
      WriteState(out, cursor);
      break;
    }
    case RQ_FIND: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      const std::vector<uint8_t> key = ReadExact(session, in, cursor.KeyDescriptor().KeyLength);
      const int32_t fieldCount = in.ReadInt32();
      const bool nearest = in.ReadFlag();
      const uint16_t partialLength = in.ReadUInt16();
      const bool wantRecord = in.ReadFlag();
      if (fieldCount < 0 || fieldCount > kMaxKeyFields) RaiseInvalid(session);
      std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
      const bool found = cursor.Find({.KeyGiven = true,
                                      .KeyOrRecord = key.data(),
                                      .OutRecord = wantRecord ? record.data() : nullptr,
                                      .PartialLength = partialLength,
                                      .Nearest = nearest,
                                      .FieldCount = fieldCount});
      BeginReply(0);
      out.WriteFlag(found);
      WriteState(out, cursor);
      if (wantRecord) out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
      break;
    }
    case RQ_LOCATE: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      TDataCursor::TLocateOptions options;
      options.FieldCount = in.ReadInt16();
      const std::vector<uint8_t> numbers = ReadExact(session, in, 2 * kMaxKeyFields);
      const std::vector<uint8_t> values = ReadExact(session, in, cursor.RecordSize());
      options.CaseInsensitive = in.ReadFlag();
      options.PartialLength = in.ReadUInt16();
      const bool wantRecord = in.ReadFlag();
      if (options.FieldCount < 1 || options.FieldCount > kMaxKeyFields) RaiseInvalid(session);
      for (int i = 0; i < options.FieldCount; ++i) {
        const int16_t number = LoadI16(numbers.data() + 2 * i);
        if (number < 1 || number > cursor.FieldCount()) RaiseInvalid(session);
        options.FieldNumbers[static_cast<size_t>(i)] = number;
      }
      std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
      options.Record = values.data();
      options.OutRecord = wantRecord ? record.data() : nullptr;
      const bool found = cursor.Locate(options);
      BeginReply(0);
      out.WriteFlag(found);
      WriteState(out, cursor);
      if (wantRecord) out.WriteItem(record.data(), static_cast<int32_t>(record.size()));
      break;
    }
    case RQ_TEXTINDEXPARAMS: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      const TLocaleStringList& words = cursor.GetTextIndexStopWords();
      BeginReply(0);
      out.WriteInt32(words.Count());
      for (int i = 0; i < words.Count(); ++i) out.WriteText(words[i]);
      out.WriteText(CharSetText(cursor.GetTextIndexSpaceChars()));
      out.WriteText(CharSetText(cursor.GetTextIndexIncludeChars()));
      break;
    }
    case RQ_OPENBLOB: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      TBlobTarget target = ReadBlobTarget(session, in, cursor);
      const uint8_t mode = in.ReadUInt8();
      const bool physical = in.ReadFlag();
      const bool engineOwned = in.ReadFlag();
      if (mode != kBlobRead && mode != kBlobReadWrite) RaiseInvalid(session);
      const int32_t size = cursor.OpenBlob(target.Field, target.Record.data(), mode, physical, engineOwned);
      std::vector<uint8_t> content(static_cast<size_t>(std::max(size, 0)));
      if (size > 0) cursor.GetBlob(target.Field, target.Record.data(), 0, content.data(), size, physical);
      BeginReply(0);
      out.WriteItem(target.Record.data(), static_cast<int32_t>(target.Record.size()));
      out.WriteInt32(size);
      if (size > 0) out.WriteItem(content.data(), size);
      break;
    }
    case RQ_FREEBLOB: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      TBlobTarget target = ReadBlobTarget(session, in, cursor);
      const bool physical = in.ReadFlag();
      in.ReadFlag();  // who frees it
      cursor.FreeBlob(target.Field, target.Record.data(), physical);
      BeginReply(0);
      break;
    }
    case RQ_FREEALLBLOBS:
      LookupOpenCursor(session, handle).FreeAllBlobs(in.ReadFlag());
      BeginReply(0);
      break;
    case RQ_GETBLOB:
    case RQ_PUTBLOB:
    case RQ_TRUNCATEBLOB:
    case RQ_GETBLOBSIZE: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      TBlobTarget target = ReadBlobTarget(session, in, cursor);
      uint8_t* record = target.Record.data();
      if (code == RQ_GETBLOBSIZE) {
        const int32_t size = cursor.GetBlobSize(target.Field, record, in.ReadFlag());
        BeginReply(0);
        out.WriteInt32(size);
        break;
      }
      if (code == RQ_TRUNCATEBLOB) {
        const int32_t length = in.ReadInt32();
        const bool physical = in.ReadFlag();
        if (length < 0 || length > MaxBlobBytes(session)) RaiseInvalid(session);
        cursor.TruncateBlob(target.Field, record, length, physical);
        BeginReply(0);
        out.WriteItem(record, static_cast<int32_t>(target.Record.size()));
        break;
      }
      const int32_t offset = in.ReadInt32();
      const int32_t length = in.ReadInt32();
      if (offset < 0 || length < 0 || int64_t{offset} + length > MaxBlobBytes(session)) RaiseInvalid(session);
      if (code == RQ_GETBLOB) {
        const bool physical = in.ReadFlag();
        const int32_t size = cursor.GetBlobSize(target.Field, record, physical);
        std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp(std::min(length, size - offset), 0, length)));
        const int32_t copied =
            bytes.empty() ? 0 : cursor.GetBlob(target.Field, record, offset, bytes.data(), length, physical);
        BeginReply(0);
        out.WriteInt32(copied);
        out.WriteItem(bytes.data(), copied);
        break;
      }
      const std::vector<uint8_t> bytes = ReadExact(session, in, length);
      const bool physical = in.ReadFlag();
      cursor.PutBlob(target.Field, record, offset, bytes.data(), length, physical);
      BeginReply(0);
      out.WriteItem(record, static_cast<int32_t>(target.Record.size()));
      break;
    }
    case RQ_ADDEXPRFILTER:
    case RQ_ADDCALLBACKFILTER: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      std::shared_ptr<TExpToken> tree;
      TFilterOptions options;
      if (code == RQ_ADDEXPRFILTER) {
        const int32_t size = in.ReadInt32();
        if (size <= 0 || size > Server().Limits().MaxFrameLength) RaiseInvalid(session);
        const std::vector<uint8_t> stream = ReadExact(session, in, size);
        in.ReadFlag();  // the filter owns its tree here in any case
        ExpressionPtr read;
        ExpressionFromBuffer(stream.data(), stream.size(), read, ClientVersion() <= kVersionOldExpressionKinds);
        if (!read) RaiseInvalid(session);
        tree = std::shared_ptr<TExpToken>(std::move(read));
        options.Tree = tree.get();
      } else {
        // Every record the filter tests goes to the client, through the
        // connection the session has at that moment.
        TServerSession* owner = &session;
        options.Callback = [owner](int32_t size, const uint8_t* record, int32_t recordNumber) {
          TBaseThread* thread = owner->Thread();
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
      options.Chained = in.ReadFlag();
      if (ClientVersion() < kVersionFilterItems) in.ReadBytes(16);
      options.Optimize = in.ReadFlag();
      TFilter* filter = cursor.AddFilter(options);
      const uint32_t filterHandle = ++session.LastFilterHandle;
      session.CursorFilters[handle][filterHandle] = {filter, tree};
      BeginReply(0);
      out.WriteUInt32(filterHandle);
      if (code == RQ_ADDEXPRFILTER) out.WriteUInt8(filter->OptimizeLevel());
      break;
    }
    case RQ_DROPFILTER:
    case RQ_ACTIVATEFILTER:
    case RQ_DEACTIVATEFILTER: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      const uint32_t filterHandle = in.ReadUInt32();
      TFilter* filter = LookupFilter(session, handle, cursor, filterHandle);
      BeginReply(0);
      if (code == RQ_DROPFILTER) {
        cursor.DropFilter(filter);
        auto& filters = session.CursorFilters[handle];
        if (filterHandle == 0)
          filters.clear();
        else
          filters.erase(filterHandle);
        BeginReply(0);
      } else if (code == RQ_ACTIVATEFILTER) {
        cursor.ActivateFilter(filter);
        BeginReply(0);
        if (ClientVersion() >= kVersionFilterTime) out.WriteDouble(cursor.FilterTime());
      } else {
        cursor.DeactivateFilter(filter);
        BeginReply(0);
      }
      WriteState(out, cursor);
      break;
    }
    case RQ_LOCKTABLE: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      right(cursor, kWriteRights);
      cursor.LockTable();
      BeginReply(0);
      WriteState(out, cursor);
      break;
    }
    case RQ_UNLOCKTABLE:
      LookupOpenCursor(session, handle).UnlockTable();
      BeginReply(0);
      break;
    case RQ_UNLOCKRECORD: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      SyncToClient(session, in, cursor);
      cursor.UnlockRecord(in.ReadInt32());
      BeginReply(0);
      break;
    }
    case RQ_LOCKSEMAPHORE:
    case RQ_UNLOCKSEMAPHORE: {
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      const int32_t n = in.ReadInt32();
      const bool done = code == RQ_LOCKSEMAPHORE ? cursor.LockSemaphore(n) : cursor.UnlockSemaphore(n);
      BeginReply(0);
      out.WriteFlag(done);
      break;
    }
    case RQ_TABLESIZE: {
      const int64_t size = LookupCursor(session, handle).TableSize();
      BeginReply(0);
      out.WriteInt64(size);
      break;
    }
    default: {
      // The record blocks.
      TDataCursor& cursor = LookupOpenCursor(session, handle);
      if (code == RQ_ADDRECORDBLOCK) right(cursor, RightInsert);
      if (code == RQ_UPDATERECORDBLOCK) right(cursor, RightUpdate);
      if (code == RQ_DELETERECORDBLOCK) right(cursor, RightDelete);
      TRecordBlockRequest request = ReadRecordBlockRequest(in, code, cursor);
      const auto recordSize = static_cast<size_t>(cursor.RecordSize());
      const auto bookmarkSize = static_cast<size_t>(cursor.GetBookmarkSize());
      auto writeSlots = [&](const std::vector<uint8_t>& bytes, size_t size, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
          out.WriteItem(bytes.data() + static_cast<size_t>(i) * size, static_cast<int32_t>(size));
      };
      switch (code) {
        case RQ_REFRESHRECORDBLOCK:
          cursor.RefreshRecordBlock(request.Count, request.Records.data(), request.Bookmarks.data());
          BeginReply(0);
          WriteState(out, cursor);
          writeSlots(request.Records, recordSize, request.Count);
          writeSlots(request.Bookmarks, bookmarkSize, request.Count);
          break;
        case RQ_ADDRECORDBLOCK:
        case RQ_UPDATERECORDBLOCK: {
          int32_t count = 0;
          if (code == RQ_ADDRECORDBLOCK)
            cursor.AddRecordBlock(count, request.Values.data(), request.Blobs, request.Record.data(),
                                  request.Bookmark.data());
          else
            cursor.UpdateRecordBlock(count, request.Values.data(), request.Blobs, request.Record.data(),
                                     request.Bookmark.data());
          BeginReply(0);
          WriteState(out, cursor);
          out.WriteInt32(count);
          out.WriteItem(request.Record.data(), static_cast<int32_t>(recordSize));
          out.WriteItem(request.Bookmark.data(), static_cast<int32_t>(bookmarkSize));
          break;
        }
        case RQ_DELETERECORDBLOCK: {
          int32_t deleted = 0;
          cursor.DeleteRecordBlock(request.Count, deleted, request.Records.data(), request.Bookmarks.data());
          BeginReply(0);
          WriteState(out, cursor);
          out.WriteInt32(deleted);
          writeSlots(request.Records, recordSize, request.Count);
          break;
        }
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
          count = std::clamp(count, 0, request.Count);
          BeginReply(0);
          out.WriteUInt16(result);
          WriteState(out, cursor);
          out.WriteInt32(count);
          writeSlots(records, recordSize, count);
          writeSlots(bookmarks, bookmarkSize, count);
          break;
        }
      }
      break;
    }
  }
  PackReply();
  return true;
}

TDataCursor& ServerCursor(TServerSession& session, uint32_t handle, bool open) {
  return open ? LookupOpenCursor(session, handle) : LookupCursor(session, handle);
}

void SyncCursorToClient(TServerSession& session, TFrameReader& in, TDataCursor& cursor) {
  SyncToClient(session, in, cursor);
}

void WriteCursorState(TFrameWriter& out, TDataCursor& cursor) { WriteState(out, cursor); }

void TReadRows::Write(TFrameWriter& out, uint16_t result, const uint8_t* record) {
  if (!packed_) {
    out.WriteUInt16(result);
    WriteState(out, cursor_);
    out.WriteItem(record, cursor_.RecordSize());
    return;
  }
  const TStateItems items = StateItems(cursor_);
  const bool counts = first_ || items.RecordCount != count_ || !(items.Counters == counters_);
  const int32_t recordSize = result == 0 ? cursor_.RecordSize() : 0;
  uint8_t* at = out.AppendItem(kPackedRowHead + (counts ? kPackedCountsSize : 0) + items.BookmarkSize + recordSize);
  StoreU16(at, result);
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
  first_ = false;
  count_ = items.RecordCount;
  counters_ = items.Counters;
}

int32_t ReplySlots(const TDataCursor& cursor) {
  const TPendingAnswer* held = cursor.PendingAnswer();
  return held != nullptr && held->KeyLength() > 0 ? MaxBlockSlots(cursor.RecordSize(), held->KeyLength())
                                                  : MaxBlockSlots(cursor);
}

const TPendingAnswer* HeldResultPosition(const TDataCursor& cursor, TPendingAnswer::TPosition& at,
                                         uint8_t* bookmark) {
  const TPendingAnswer* rows = cursor.PendingAnswer();
  return rows != nullptr && rows->Position(at, bookmark) ? rows : nullptr;
}

}  // namespace korvex
