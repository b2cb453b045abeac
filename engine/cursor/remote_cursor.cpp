/*
 * Runs a cursor whose rows live on a server, turning each operation into a request and keeping a
 * local mirror of the position, filters, open BLOB contents and locks. Exchange is the common
 * path: it sends the cursor's handle and the items, serves callbacks while it waits, then hands
 * the reply to a reader that must take the items in the order they were sent. Rows read ahead stay
 * in kept_, so the server's cursor can stand further on than the client; serverAhead_ notes that,
 * and BringServerHere ends it before a request that depends on the server's own place. BLOB
 * changes stay local until a record is appended or modified.
 */
#include "engine/cursor/remote_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/remote/remote_connection.h"
#include "engine/remote/remote_session.h"
#include "engine/remote/table_definition_wire.h"
#include "engine/remote/table_wire.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/blob_handles.h"
#include "engine/expressions/exp_errors.h"
#include "engine/expressions/exp_stream.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/quietly.h"

namespace korvex {

namespace {

// The cursor as its writer sees it: the edit's lock and copy.
TEditHost& EditOf(TDataCursor& cursor) { return cursor; }

// count items of size bytes each, one after the other.
void WriteItems(TFrameWriter& out, const uint8_t* items, int32_t count, int32_t size) {
  for (int32_t i = 0; i < count; ++i) out.WriteItem(items + static_cast<size_t>(i) * size, size);
}

// False when an item is not exactly size bytes.
bool ReadItems(TFrameReader& in, uint8_t* items, int32_t count, int32_t size) {
  for (int32_t i = 0; i < count; ++i)
    if (in.ReadItem(items + static_cast<size_t>(i) * size, size) != size) return false;
  return true;
}

// The count item of a block read.
std::function<void(TFrameWriter&)> CountItem(int32_t count) {
  return [count](TFrameWriter& out) { out.WriteInt32(count); };
}

}  // namespace

// Exchange asks this twice: an exempt request neither clears serverAhead_ nor drops the rows in
// kept_. Opening a BLOB between two next-record reads therefore costs no second read of the rows
// already here. A request that moves the cursor or changes what the rows hold must not be listed,
// or ReadOn would go on handing out rows from before it.
bool IsReadAheadExempt(uint16_t code) {
  switch (code) {
    case RQ_FLUSHBUFFERS:
    case RQ_FLUSHOSBUFFERS:
    case RQ_UNLOCKTABLE:
    case RQ_UNLOCKRECORD:
    case RQ_LOCKSEMAPHORE:
    case RQ_UNLOCKSEMAPHORE:
    case RQ_GETDATAHEADER:
    case RQ_OPENBLOB:
    case RQ_FREEBLOB:
    case RQ_FREEALLBLOBS:
    case RQ_GETBLOB:
    case RQ_PUTBLOB:
    case RQ_TRUNCATEBLOB:
    case RQ_GETBLOBSIZE:
    case RQ_TEXTINDEXPARAMS:
    case RQ_ADDEXPRFILTER:
    case RQ_ADDCALLBACKFILTER:
    case RQ_CALLBACKRESPONSE:
      return true;
    default:
      return false;
  }
}

// With a directory handle of zero no request is made and no server cursor is created; AttachResult
// supplies a handle later. The call goes straight to the connection because Exchange would begin
// the request with a cursor handle, and there is none yet.
TRemoteCursor::TRemoteCursor(TDataCursor& cursor, TCursorSideHost& host, TRemoteConnection& connection,
                             uint32_t directoryHandle)
    : cursor_(cursor), host_(host), connection_(connection) {
  if (directoryHandle == 0) return;
  connection_.Call(
      RQ_CREATECURSOR, [&](TFrameWriter& out) { out.WriteUInt32(directoryHandle); },
      [&](TFrameReader& in) { handle_ = in.ReadUInt32(); });
  ++requests_;
}

TRemoteCursor::~TRemoteCursor() {
  // A handle that came with a statement's result was not created by this object, so it is not
  // freed here.
  if (handle_ == 0 || statementResult_) return;
  // An exception leaving a destructor would end the program, so it stops here.
  try {
    connection_.Call(RQ_FREECURSOR, [&](TFrameWriter& out) { out.WriteUInt32(handle_); });
  } catch (...) {
    // A cursor whose server is gone goes away all the same.
  }
}

// Callers use the checked value on the very next line, a table pointer for instance, so this has
// to leave by an exception and not return.
void TRemoteCursor::RaiseDamaged() const { GetDataEngine()->RaiseError(KORVEX_UNCOMPRESS); }

// Runs inside Exchange, between sending a request and reading its reply, with the connection still
// locked. The callback's items are read from the same reader that later gives the reply. The
// filter, question and batch kinds send an answer from here; the progress and log kinds just
// return.
void TRemoteCursor::ServeCallback(int kind) {
  TFrameReader& in = connection_.Reply();
  switch (kind) {
    case ckFilter: {
      // The first callback filter decides; without one the record fails.
      const std::vector<uint8_t> record = in.ReadBytes(cursor_.RecordSize());
      const int32_t recordNumber = in.ReadInt32();
      // The callback is told RecordSize() bytes and reads that many from record.data(), so a
      // shorter item must be refused before the call.
      if (static_cast<int32_t>(record.size()) != cursor_.RecordSize()) RaiseDamaged();
      bool keep = false;
      for (const TRemoteFilter& filter : filters_) {
        if (!filter.Callback) continue;
        keep = filter.Callback(cursor_.RecordSize(), record.data(), recordNumber);
        break;
      }
      connection_.AnswerCallback([&](TFrameWriter& out) { out.WriteFlag(keep); });
      return;
    }
    case ckCursorProgress:
      cursor_.DoProgress(in.ReadInt16());
      return;
    case ckProgressText: {
      const std::string text = in.ReadText();
      cursor_.DoSteppedProgress(text, in.ReadInt16());
      return;
    }
    case ckLogMessage:
      cursor_.DoLog(in.ReadText());
      return;
    case ckCursorQuestion: {
      // On the wire the continue flag comes before the stop flag, in the question and in the
      // answer, while DoDataLost takes them the other way round. The cause is checked after the
      // items are read and before it reaches the handler: a byte above dlFieldConversion names no
      // cause.
      const auto cause = static_cast<TDataLossCause>(in.ReadUInt8());
      const std::string context = in.ReadText();
      bool continueFlag = in.ReadFlag();
      bool stopAsking = in.ReadFlag();
      if (cause > dlFieldConversion) RaiseDamaged();
      cursor_.DoDataLost(cause, context, stopAsking, continueFlag);
      connection_.AnswerCallback([&](TFrameWriter& out) {
        out.WriteFlag(continueFlag);
        out.WriteFlag(stopAsking);
      });
      return;
    }
    case ckBatchError: {
      // Without a stream callback the load fails.
      const uint8_t action = streamConflicts_ ? streamConflicts_(in) : 0;
      connection_.AnswerCallback([&](TFrameWriter& out) { out.WriteUInt8(action); });
      return;
    }
    default:
      return;
  }
}

namespace {

// Requests that act where the server's cursor stands without being told
// where the client is.
bool ActsWhereTheServerStands(uint16_t code) {
  switch (code) {
    case RQ_LOCKTABLE:
    case RQ_CANCELRECORD:
    case RQ_TABLESIZE:
    case RQ_READNEXTRECORDBLOCK:
    case RQ_READPRIORRECORDBLOCK:
    case RQ_REFRESHRECORDBLOCK:
    case RQ_ADDRECORDBLOCK:
    case RQ_UPDATERECORDBLOCK:
    case RQ_DELETERECORDBLOCK:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Sends one request for this cursor and reads its reply. The connection stays locked from the
// first item to the end of read, so another user of the same connection cannot put a request in
// between. An exception from any step unlocks and goes on to the caller. The reader passed to read
// belongs to the connection; whoever needs it longer takes a copy, as ReadOn does.
void TRemoteCursor::Exchange(uint16_t code, TCallRef<void(TFrameWriter&)> items, TCallRef<void(TFrameReader&)> read) {
  // The first rows match the cursor only until something else is asked, so any request drops them,
  // an exempt one too. SetToBegin then falls back to a request of its own.
  firstRowsValid_ = false;
  // Every other request moving the server's cursor sends the client's
  // position or goes to a position of its own.
  if (!IsReadAheadExempt(code) && !ActsWhereTheServerStands(code)) serverAhead_ = false;
  connection_.Lock();
  try {
    connection_.EnsureConnected();
    connection_.SetRequestCode(code);
    connection_.BeginRequest();
    connection_.Request().WriteUInt32(handle_);
    if (items) items(connection_.Request());
    connection_.SendRequest();
    ++requests_;
    // This happens before the reply is read because the reader in MoveToEnd sets lastCode_ and
    // keptValid_ again for the rows that came along. Done after read, it would throw those rows
    // away.
    if (!IsReadAheadExempt(code)) {
      lastCode_ = code;
      keptValid_ = false;
    }
    connection_.GetReply([this](int kind) { ServeCallback(kind); });
    connection_.CheckReply();
    if (read) read(connection_.Reply());
  } catch (...) {
    connection_.Unlock();
    throw;
  }
  connection_.Unlock();
}

// ---- Position items ------------------------------------------------------------------

void TRemoteCursor::WritePosition(TFrameWriter& out) const {
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor_.GetBookmarkSize()), 0);
  const size_t known = std::min(bookmark.size(), position_.Bookmark.size());
  if (known > 0) std::memcpy(bookmark.data(), position_.Bookmark.data(), known);
  out.WriteItem(bookmark.data(), static_cast<int32_t>(bookmark.size()));
  out.WriteFlag(position_.Bof);
  out.WriteFlag(position_.Eof);
}

// Takes the record number, physical number, record count, table counters, bookmark and the two end
// flags, in that order. The values wait in locals until the numbers have passed the check, so a
// damaged reply leaves position_ as it was. ReadOpeningPosition passes false for checkBookmark,
// because the index that decides the bookmark's size comes later in that reply.
void TRemoteCursor::ReadPosition(TFrameReader& in, bool checkBookmark) {
  const int32_t number = in.ReadInt32();
  const int32_t physical = in.ReadInt32();
  const int32_t count = in.ReadInt32();
  TDataTable* table = cursor_.Table();
  if (table == nullptr) RaiseDamaged();
  ReadRemoteDataCounters(*table, in);
  int32_t length = 0;
  const uint8_t* bookmark = in.ReadView(kMaxKeyLength, length);
  const bool bof = in.ReadFlag();
  const bool eof = in.ReadFlag();
  if (number < 0 || physical < 0 || count < 0) RaiseDamaged();
  // Into the held bookmark's room: no allocation per position.
  position_.RecordNumber = number;
  position_.PhysicalRecordNumber = physical;
  position_.RecordCount = count;
  position_.Bookmark.assign(bookmark, bookmark + length);
  position_.Bof = bof;
  position_.Eof = eof;
  // The flags are kept in two places: WritePosition sends those in position_, while the rest of
  // the cursor looks at its own. Both must change together.
  cursor_.SetBof(position_.Bof);
  cursor_.SetEof(position_.Eof);
  if (checkBookmark) CheckBookmarkSize();
}

void TRemoteCursor::CheckBookmarkSize() const {
  if (static_cast<int32_t>(position_.Bookmark.size()) != cursor_.GetBookmarkSize()) RaiseDamaged();
}

// With a null record the item is still taken and its length checked, only the copy is left out.
// ReadGroup uses this to step over the record of a failed read, so that the next group starts at
// the right item.
void TRemoteCursor::ReadRecord(TFrameReader& in, uint8_t* record) {
  const int32_t size = cursor_.RecordSize();
  int32_t length = 0;
  const uint8_t* bytes = in.ReadView(size, length);
  if (length != size) RaiseDamaged();
  if (record != nullptr) std::memcpy(record, bytes, static_cast<size_t>(size));
}

// ---- Open and positioning -------------------------------------------------------------

void TRemoteCursor::Open(const std::string& tableName, bool exclusive, bool readOnly,
                         const std::function<void(TFrameReader&)>& read) {
  // Exchange drops the kept rows only once the request has been sent. Dropping them here covers a
  // connection that fails earlier.
  keptValid_ = false;
  Exchange(
      RQ_OPENCURSOR,
      [&](TFrameWriter& out) {
        out.WriteText(tableName);
        out.WriteFlag(exclusive);
        out.WriteFlag(readOnly);
      },
      read);
}

// The local lists are emptied before the request, so a server that fails to answer still leaves no
// filters or BLOBs behind here. The handle is kept, which lets the same server cursor be opened
// again. With a zero handle nothing is sent.
void TRemoteCursor::Close() {
  keptValid_ = false;
  firstRowsValid_ = false;
  blobs_.clear();
  filters_.clear();
  if (handle_ != 0) Exchange(RQ_CLOSECURSOR, nullptr);
  position_ = TRemotePosition();
  reversed_ = false;
}

void TRemoteCursor::ReadWalkDirection(TFrameReader& in) {
  // The version test must come first: an older server sends no such flag, and reading one would
  // swallow the next item. For such a server the walk counts as forwards.
  reversed_ = connection_.SharedVersion() >= kVersionReversedWalk && in.ReadFlag();
}

void TRemoteCursor::SetIndexName(const std::string& name, const std::function<void()>& selectHere) {
  Exchange(
      RQ_SETINDEXNAME,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteText(name);
      },
      [&](TFrameReader& in) {
        // ReadPosition measures the bookmark against the size for the selected index. Selected any
        // later, the new index's bookmark would be held against the old index's size and refused
        // as damaged.
        selectHere();
        reversed_ = false;  // another index is walked forwards
        ReadPosition(in);
      });
}

// Takes over the rows a statement's execution brought along and leaves the caller an empty reader.
// They hold until the next request, so this must come after the last one that belongs to the
// opening.
void TRemoteCursor::KeepFirstRows(TFrameReader& reply) {
  firstRows_ = std::move(reply);
  reply = TFrameReader();
  firstRowsValid_ = true;
  serverAhead_ = true;
}

// Refresh sends the client's position and the server moves there, and Exchange clears serverAhead_
// on the way. Say ten rows were read ahead and three handed out: the server stands on the tenth,
// and a next block would start at the eleventh instead of the fourth. The rows still kept are
// given up.
void TRemoteCursor::BringServerHere() {
  if (serverAhead_) Refresh();
}

void TRemoteCursor::SetToBegin() {
  if (firstRowsValid_) {
    // The server read the first rows from the beginning with the execution:
    // its position there, then the reads, as a next-record read gives them.
    firstRowsValid_ = false;
    // No request is sent on this path. keptValid_ is false while the position is read, so a
    // damaged one leaves no half-read rows to go on from. lastCode_ is set as if a next-record
    // read had run, which makes the following ReadOn in that direction take its row from kept_.
    kept_ = std::move(firstRows_);
    keptValid_ = false;
    // A new run of packed rows has to bring its own counts; the count of an earlier run must not
    // be carried into it.
    packedCountValid_ = false;
    ReadPosition(kept_);
    lastCode_ = RQ_GETNEXTRECORD;
    keptValid_ = true;
    return;
  }
  MoveToEnd(RQ_SETTOBEGIN);
}

void TRemoteCursor::SetToEnd() { MoveToEnd(RQ_SETTOEND); }

// Goes to either end and, where the server can, brings the first rows from there in the same round
// trip. A readAhead_ of 20 asks for 20 rows; a readAhead_ of 1 asks for 0, but the item is written
// all the same because a server of that version expects it. An older server gets no such item and
// sends no row count.
void TRemoteCursor::MoveToEnd(uint16_t code) {
  const bool rowsAhead = connection_.SharedVersion() >= kVersionPositionRows;
  const int32_t wanted = rowsAhead && readAhead_ > 1 ? readAhead_ : 0;
  Exchange(
      code,
      [&](TFrameWriter& out) {
        if (rowsAhead) out.WriteInt32(wanted);
      },
      [&](TFrameReader& in) {
        ReadPosition(in);
        if (!rowsAhead) return;
        const int32_t rows = in.ReadInt32();
        if (rows < 0 || rows > wanted) RaiseDamaged();
        if (rows == 0) return;
        // The reads from here, as a next (prior) read of that many gives them.
        kept_ = in;
        serverAhead_ = true;
        // From the beginning the rows run forwards, from the end backwards. ReadOn compares this
        // code with its own, so a read in the other direction ignores these rows and asks the
        // server.
        lastCode_ = code == RQ_SETTOBEGIN ? RQ_GETNEXTRECORD : RQ_GETPRIORRECORD;
        keptValid_ = true;
        packedCountValid_ = false;
      });
}

// Carries no client position, since the number alone gives the goal. Failure shows as an
// exception, never as a false result.
bool TRemoteCursor::SetToRecNo(int32_t n) {
  Exchange(
      RQ_SETTORECNO, [&](TFrameWriter& out) { out.WriteInt32(n); }, [&](TFrameReader& in) { ReadPosition(in); });
  return true;
}

void TRemoteCursor::Refresh() {
  Exchange(
      RQ_REFRESH, [&](TFrameWriter& out) { WritePosition(out); }, [&](TFrameReader& in) { ReadPosition(in); });
}

bool TRemoteCursor::SetToBookmark(const uint8_t* bookmark, bool keepFlags, bool noSync) {
  bool result = false;
  // The flags kept are the server cursor's.
  if (keepFlags) BringServerHere();
  Exchange(
      RQ_SETTOBOOKMARK,
      [&](TFrameWriter& out) {
        // The bookmark must have at least GetBookmarkSize() bytes behind it, as that many are sent
        // whatever it holds.
        out.WriteItem(bookmark, cursor_.GetBookmarkSize());
        out.WriteFlag(keepFlags);
        out.WriteFlag(noSync);
      },
      [&](TFrameReader& in) {
        result = in.ReadFlag();
        ReadPosition(in);
      });
  return result;
}

void TRemoteCursor::SetToCursor(TRemoteCursor& other) {
  Exchange(
      RQ_SETTOCURSOR,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteUInt32(other.handle_);
        // The other cursor's position goes along with its handle, because its server cursor may
        // stand on a row read ahead that its client has not reached.
        other.WritePosition(out);
      },
      [&](TFrameReader& in) { ReadPosition(in); });
}

void TRemoteCursor::SetToCursor(TDataCursor& other) {
  TRemoteCursor* twin = other.Remote();
  if (twin == nullptr) cursor_.RefuseRemote();
  SetToCursor(*twin);
}

void TRemoteCursor::SetIndexName(const std::string& name) {
  TCursorNavigator& nav = cursor_.Navigator();
  if (nav.IsActiveIndexName(name)) return;
  const uint8_t slot = nav.IndexSlotNamed(name);
  // The range is cleared and the slot selected before the reply's position
  // (of the new index) is read.
  SetIndexName(name, [&] {
    nav.ClearRangeState();
    nav.SelectIndex(slot);
  });
}

// In natural order the bookmark is just the physical record number in four bytes. In an index
// order dest is cleared first and then takes the held bookmark, cut to the size of the key's
// bookmark, so a shorter one leaves no old bytes behind it. dest needs room for that full size.
void TRemoteCursor::GetBookmark(uint8_t* dest) const {
  const TCursorNavigator& nav = cursor_.Navigator();
  if (nav.IsNaturalOrder()) {
    StoreI32(dest, position_.PhysicalRecordNumber);
    return;
  }
  const std::vector<uint8_t>& last = position_.Bookmark;
  nav.ClearBookmark(dest);
  std::memcpy(dest, last.data(),
              std::min<size_t>(last.size(), static_cast<size_t>(nav.KeyDescriptor().GetBookmarkSize())));
}

int TRemoteCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
  return cursor_.Navigator().CompareBookmarks(a, b, reversed_);
}

// Zero stands for no record, which is the answer before the first and after the last row.
// GetCurRecord relies on it to skip the lock note.
int32_t TRemoteCursor::PositionRecordNumber() const {
  const TCursorNavigator& nav = cursor_.Navigator();
  return nav.Bof() || nav.Eof() ? 0 : position_.PhysicalRecordNumber;
}

// ---- Reading ----------------------------------------------------------------------------

bool TRemoteCursor::PackedRows() const { return connection_.SharedVersion() >= kVersionPackedRows; }

// Reads one row sent as a single item: a head with result, flags and both record numbers, then the
// counts if flagged, the bookmark, and the record if flagged. With a bookmark of 12 and a record
// of 100 bytes, a found row without counts is the head plus 112 bytes. A failed read has no
// record, and both the cursor's buffer and the caller's are cleared.
uint16_t TRemoteCursor::ReadPackedGroup(TFrameReader& in, uint8_t* record) {
  TDataTable* table = cursor_.Table();
  if (table == nullptr) RaiseDamaged();
  const int32_t bookmarkSize = cursor_.GetBookmarkSize();
  const int32_t recordSize = cursor_.RecordSize();
  int32_t length = 0;
  const uint8_t* at = in.ReadView(kPackedRowHead + kPackedCountsSize + bookmarkSize + recordSize, length);
  // The head is read by fixed offsets, so its length must be certain before the first byte is
  // looked at.
  if (length < kPackedRowHead) RaiseDamaged();
  const uint16_t result = LoadU16(at);
  const uint8_t flags = at[2];
  const bool counts = (flags & kPackedCounts) != 0;
  const bool withRecord = (flags & kPackedRecord) != 0;
  // The length must match the flagged parts exactly, a record must be there just when the result
  // is zero, and a row without counts needs an earlier row of the same run that had them.
  if (length != kPackedRowHead + (counts ? kPackedCountsSize : 0) + bookmarkSize + (withRecord ? recordSize : 0) ||
      withRecord != (result == 0) || (!counts && !packedCountValid_)) {
    RaiseDamaged();
  }
  const int32_t number = LoadI32(at + 3);
  const int32_t physical = LoadI32(at + 7);
  at += kPackedRowHead;
  const int32_t count = counts ? LoadI32(at) : packedCount_;
  if (number < 0 || physical < 0 || count < 0) RaiseDamaged();
  // Counts are sent when needed and hold for the rows after them: packedCount_ carries the record
  // count on. The table's counters are touched only now, once the row has passed its checks.
  // Moving at past the counts leaves it on the bookmark in either case.
  if (counts) {
    ApplyRemoteCounters(*table, UnpackRemoteCounters(at + 4));
    packedCount_ = count;
    packedCountValid_ = true;
    at += kPackedCountsSize;
  }
  position_.RecordNumber = number;
  position_.PhysicalRecordNumber = physical;
  position_.RecordCount = count;
  position_.Bookmark.assign(at, at + bookmarkSize);
  position_.Bof = (flags & kPackedBof) != 0;
  position_.Eof = (flags & kPackedEof) != 0;
  cursor_.SetBof(position_.Bof);
  cursor_.SetEof(position_.Eof);
  uint8_t* current = cursor_.GetCurrentRecordBuffer();
  if (withRecord) {
    std::memcpy(current, at + bookmarkSize, static_cast<size_t>(recordSize));
    if (record != nullptr) std::memcpy(record, current, static_cast<size_t>(recordSize));
  } else {
    cursor_.ClearRecord(current);
    if (record != nullptr) cursor_.ClearRecord(record);
  }
  return result;
}

// Takes one row in whichever of the two forms is asked for. In the unpacked form a record item is
// present even when the read failed, so it is stepped over and not copied. The cursor's current
// buffer is filled in both forms; the caller's record is optional.
uint16_t TRemoteCursor::ReadGroup(TFrameReader& in, uint8_t* record, bool packed) {
  if (packed) return ReadPackedGroup(in, record);
  const uint16_t result = in.ReadUInt16();
  ReadPosition(in);
  uint8_t* current = cursor_.GetCurrentRecordBuffer();
  if (result == 0) {
    ReadRecord(in, current);
    if (record != nullptr) std::memcpy(record, current, static_cast<size_t>(cursor_.RecordSize()));
  } else {
    ReadRecord(in, nullptr);
    cursor_.ClearRecord(current);
    if (record != nullptr) cursor_.ClearRecord(record);
  }
  return result;
}

uint16_t TRemoteCursor::GetCurRecord(uint8_t* record, bool lock) {
  uint16_t result = 0;
  Exchange(
      RQ_GETCURRECORD,
      [&](TFrameWriter& out) {
        WritePosition(out);
        // The request always has a record item of full size; without a caller's record it is all
        // zeros.
        std::vector<uint8_t> sent(static_cast<size_t>(cursor_.RecordSize()), 0);
        if (record != nullptr) std::memcpy(sent.data(), record, sent.size());
        out.WriteItem(sent.data(), static_cast<int32_t>(sent.size()));
        out.WriteFlag(lock);
      },
      [&](TFrameReader& in) { result = ReadGroup(in, record); });
  if (result == TDataCursor::kResultOk && lock) {
    // The edit buffer is filled from the cursor's current buffer and not from record, which may be
    // null.
    std::memcpy(cursor_.GetEditRecordBuffer(), cursor_.GetCurrentRecordBuffer(), cursor_.RecordSize());
    const int32_t n = PositionRecordNumber();
    // The server locked the record; the mirror notes it.
    if (cursor_.GetSession().LockProtocol() == lpPessimistic && n != 0 && !EditOf(cursor_).EditHoldsLock(n)) {
      host_.OpenTable().LockRecord(static_cast<uint32_t>(n));
      host_.EditNotes().LockedRecord = static_cast<uint32_t>(n);
    }
  }
  return result;
}

uint16_t TRemoteCursor::CloneCurRecord(uint8_t* record) {
  uint16_t result = 0;
  Exchange(
      RQ_CLONECURRECORD, [&](TFrameWriter& out) { WritePosition(out); },
      [&](TFrameReader& in) {
        result = in.ReadUInt16();
        ReadPosition(in);
        // The reply goes to a copy first, so a damaged record item raises before the caller's
        // buffer has been touched.
        std::vector<uint8_t> copy(static_cast<size_t>(cursor_.RecordSize()), 0);
        ReadRecord(in, copy.data());
        if (record != nullptr) {
          if (result == 0)
            std::memcpy(record, copy.data(), copy.size());
          else
            cursor_.ClearRecord(record);
        }
      });
  // The copy's BLOBs are the server's new handles: each gets its handle
  // here too.
  if (result == TDataCursor::kResultOk && record != nullptr) {
    // These opens wait until the clone's Exchange is over, because OpenBlob sends a request of its
    // own and would otherwise replace the reply being read. A zero in the field's first byte means
    // there is nothing to open, and calculated fields are passed over.
    for (int i = 1; i <= cursor_.FieldCount(); ++i) {
      const TFieldDefinition& field = cursor_.GetFieldDef(i);
      if (field.DataType == dtBlob && !field.Calculated && record[field.Offset] != 0)
        OpenBlob(i, record, kBlobReadWrite, false, false);
    }
  }
  return result;
}

// Hands out one row per call and asks the server only when no kept row fits. With readAhead_ at 3
// the first call sends a request and takes row 1, the next two take rows 2 and 3 from kept_, and
// the fourth sends again. Turning round, or any non-exempt request in between, also leads to a new
// request. It starts from the client's position, so the server's being ahead does no harm.
uint16_t TRemoteCursor::ReadOn(uint16_t code, uint8_t* record) {
  if (!keptValid_ || lastCode_ != code || kept_.AtEnd()) {
    Exchange(
        code,
        [&](TFrameWriter& out) {
          WritePosition(out);
          out.WriteInt32(readAhead_);
        },
        [&](TFrameReader& in) { kept_ = in; });
    // Exchange has just set keptValid_ to false and cleared serverAhead_, so both are set after
    // it. With a read-ahead of one row the server stands where the client does.
    keptValid_ = true;
    serverAhead_ = readAhead_ > 1;
    packedCountValid_ = false;
  }
  try {
    return ReadGroup(kept_, record, PackedRows());
  } catch (...) {
    // After a failure the reader may be in the middle of a row, and going on would take the next
    // items for something else. The next call asks the server again.
    keptValid_ = false;
    throw;
  }
}

// ---- Editing ------------------------------------------------------------------------------

int32_t TRemoteCursor::Append(const uint8_t* record, bool reposition) {
  Exchange(
      RQ_APPENDRECORD,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteItem(record, cursor_.RecordSize());
        out.WriteFlag(reposition);
        WriteBlobItems(out);
      },
      [&](TFrameReader& in) { ReadPosition(in); });
  // Reached only when the server has accepted the record. After a failure the BLOBs keep their
  // Modified marks, so a second attempt sends their bytes again.
  BlobsWritten();
  return position_.PhysicalRecordNumber;
}

void TRemoteCursor::Modify(const uint8_t* record, bool unlock, bool reposition) {
  Exchange(
      RQ_MODIFYRECORD,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteItem(record, cursor_.RecordSize());
        out.WriteFlag(unlock);
        out.WriteFlag(reposition);
        WriteBlobItems(out);
      },
      [&](TFrameReader& in) { ReadPosition(in); });
  BlobsWritten();
}

void TRemoteCursor::Delete(const uint8_t* record, bool reposition) {
  Exchange(
      RQ_DELETERECORD,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteItem(record, cursor_.RecordSize());
        out.WriteFlag(reposition);
      },
      [&](TFrameReader& in) { ReadPosition(in); });
}

void TRemoteCursor::Cancel() { Exchange(RQ_CANCELRECORD, nullptr); }

// ---- The edit as the cursor's side ---------------------------------------------------
// The writes are the server's (it runs the triggers); the mirror only
// forgets its edit.

void TRemoteCursor::AppendRecord(uint8_t* record, const TAppendOptions& options) {
  cursor_.CheckNotReadOnly();
  // The server's position names the new record.
  const int32_t n = Append(record, options.Reposition);
  if (options.Reposition) TRecordCodec::SetRecordNumberSlot(record, n);
  EditOf(cursor_).ZeroEditCopy();
}

// Without Unlock the record stays locked for further changes and only the edit copy is cleared. If
// the server refuses the change, neither is touched.
void TRemoteCursor::ModifyRecord(const uint8_t* record, const TModifyOptions& options) {
  cursor_.CheckNotReadOnly();
  Modify(record, options.Unlock, options.Reposition);
  if (options.Unlock) EditOf(cursor_).ReleaseEditLock();
  EditOf(cursor_).ZeroEditCopy();
}

void TRemoteCursor::DeleteRecord(const uint8_t* record, bool reposition) {
  cursor_.CheckNotReadOnly();
  Delete(record, reposition);
  EditOf(cursor_).ReleaseEditLock();
  EditOf(cursor_).ZeroEditCopy();
}

void TRemoteCursor::CancelRecord() {
  Cancel();
  host_.Writer().Cancel();
}

void TRemoteCursor::ReleaseEditLock(uint32_t locked) {
  // The server released its lock with the request; the mirror drops the note.
  TDataTable* table = cursor_.Table();
  if (locked != 0 && table != nullptr && table->IsRecordLocked(locked)) Quietly([&] { table->UnlockRecord(locked); });
}

// ---- Locks, flushing, size ---------------------------------------------------------------

void TRemoteCursor::LockTable() {
  // The reply's position is the server cursor's.
  BringServerHere();
  Exchange(RQ_LOCKTABLE, nullptr, [&](TFrameReader& in) { ReadPosition(in); });
  // The mirror's lock follows the server's: when the request raises, the local table is not marked
  // as locked.
  if (TDataTable* table = cursor_.Table()) table->LockTable();
}

void TRemoteCursor::UnlockTable() {
  Exchange(RQ_UNLOCKTABLE, nullptr);
  TDataTable* table = cursor_.Table();
  if (table != nullptr && table->TableLocked()) table->UnlockTable();
}

void TRemoteCursor::LockRecordNumber(int32_t n, bool /*inRead*/) {
  // The server locked with the request that asked for it.
  if (TDataTable* table = cursor_.Table()) table->LockRecord(static_cast<uint32_t>(n));
}

// With noRequest set, nothing is sent and just the mirror's lock goes. The test for a held lock
// makes a second call for the same record harmless here.
void TRemoteCursor::UnlockRecord(int32_t n, bool noRequest) {
  if (!noRequest) {
    Exchange(RQ_UNLOCKRECORD, [&](TFrameWriter& out) {
      WritePosition(out);
      out.WriteInt32(n);
    });
  }
  TDataTable* table = cursor_.Table();
  if (table != nullptr && table->IsRecordLocked(static_cast<uint32_t>(n)))
    table->UnlockRecord(static_cast<uint32_t>(n));
}

bool TRemoteCursor::LockSemaphore(int32_t n) {
  bool result = false;
  Exchange(
      RQ_LOCKSEMAPHORE, [&](TFrameWriter& out) { out.WriteInt32(n); },
      [&](TFrameReader& in) { result = in.ReadFlag(); });
  return result;
}

bool TRemoteCursor::UnlockSemaphore(int32_t n) {
  bool result = false;
  Exchange(
      RQ_UNLOCKSEMAPHORE, [&](TFrameWriter& out) { out.WriteInt32(n); },
      [&](TFrameReader& in) { result = in.ReadFlag(); });
  return result;
}

void TRemoteCursor::FlushBuffers(TFlushFlags flags) {
  Exchange(RQ_FLUSHBUFFERS, [&](TFrameWriter& out) {
    // The server reads five plain flags, so the order of this list is part of the message.
    for (TFlush flag : {TFlush::Force, TFlush::TrimCache, TFlush::DataChanged, TFlush::IndexChanged,
                        TFlush::BlobChanged})
      out.WriteFlag(flags.Has(flag));
  });
}

void TRemoteCursor::FlushOSBuffers() { Exchange(RQ_FLUSHOSBUFFERS, nullptr); }

int64_t TRemoteCursor::TableSize() {
  int64_t size = 0;
  Exchange(RQ_TABLESIZE, nullptr, [&](TFrameReader& in) { size = in.ReadInt64(); });
  return size;
}

// ---- Ranges, Find, Locate, text-index parameters ----------------------------------------

void TRemoteCursor::SetRange(const std::vector<uint8_t>& start, int32_t startFields, const std::vector<uint8_t>& end,
                             int32_t endFields) {
  Exchange(
      RQ_SETRANGE,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteItem(start.data(), static_cast<int32_t>(start.size()));
        out.WriteInt32(startFields);
        out.WriteItem(end.data(), static_cast<int32_t>(end.size()));
        out.WriteInt32(endFields);
      },
      [&](TFrameReader& in) { ReadPosition(in); });
}

void TRemoteCursor::ResetRange() {
  Exchange(
      RQ_RESETRANGE, [&](TFrameWriter& out) { WritePosition(out); }, [&](TFrameReader& in) { ReadPosition(in); });
  // Cleared after the reply, so a failed request leaves the local range state as it was.
  cursor_.Navigator().ClearRangeState();
}

bool TRemoteCursor::Find(const uint8_t* key, int32_t keyLength, int32_t fieldCount, bool nearest,
                         uint16_t partialLength, uint8_t* outRecord) {
  bool found = false;
  Exchange(
      RQ_FIND,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteItem(key, keyLength);
        out.WriteInt32(fieldCount);
        out.WriteFlag(nearest);
        out.WriteUInt16(partialLength);
        // Tells the server whether to add the record to its reply, and the reader below makes the
        // same test. The two must agree or the items fall out of step. When a record was asked for
        // it is read even if found is false.
        out.WriteFlag(outRecord != nullptr);
      },
      [&](TFrameReader& in) {
        found = in.ReadFlag();
        ReadPosition(in);
        if (outRecord != nullptr) ReadRecord(in, outRecord);
      });
  return found;
}

// fieldNumbers is sent as a block of fixed size whatever fieldCount says, and values as a buffer
// laid out like a whole record. Both must be that large at the caller's.
bool TRemoteCursor::Locate(int16_t fieldCount, const uint8_t* fieldNumbers, const uint8_t* values,
                           bool caseInsensitive, uint16_t partialLength, uint8_t* outRecord) {
  bool found = false;
  Exchange(
      RQ_LOCATE,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteInt16(fieldCount);
        out.WriteItem(fieldNumbers, kLocateFieldBlockSize);
        out.WriteItem(values, cursor_.RecordSize());
        out.WriteFlag(caseInsensitive);
        out.WriteUInt16(partialLength);
        out.WriteFlag(outRecord != nullptr);
      },
      [&](TFrameReader& in) {
        found = in.ReadFlag();
        ReadPosition(in);
        if (outRecord != nullptr) ReadRecord(in, outRecord);
      });
  return found;
}

void TRemoteCursor::GetTextIndexParams(std::vector<std::string>& stopWords, TCharSet& spaceChars,
                                       TCharSet& includeChars) {
  // Without an open table there is nothing to ask about, and the engine's defaults serve.
  if (cursor_.Table() == nullptr) {
    GetDataEngine()->GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    return;
  }
  Exchange(RQ_TEXTINDEXPARAMS, nullptr, [&](TFrameReader& in) {
    const int32_t count = in.ReadInt32();
    if (count < 0) RaiseDamaged();
    stopWords.clear();
    for (int32_t i = 0; i < count; ++i) stopWords.push_back(in.ReadText());
    spaceChars = CharSetFromText(in.ReadText());
    includeChars = CharSetFromText(in.ReadText());
  });
}

// ---- Filters --------------------------------------------------------------------------------

TRemoteCursor::TRemoteFilter* TRemoteCursor::FindFilter(const TFilter* filter) {
  for (TRemoteFilter& entry : filters_)
    if (entry.Handle.get() == filter) return &entry;
  return nullptr;
}

// A null filter gives handle zero, which goes with the local side of DropFilter and
// ActivateFilter, where null means every filter. A filter that is not in the list raises, so the
// entry is there when its handle is returned.
uint32_t TRemoteCursor::ServerFilterHandle(TFilter* filter) {
  if (filter == nullptr) return 0;
  const TRemoteFilter* entry = FindFilter(filter);
  if (entry == nullptr)
    GetDataEngine()->RaiseError(KORVEX_NOSUCHFILTER,
                                {.DatabaseName = cursor_.DatabaseDisplayName(), .TableName = cursor_.GetDisplayTableName()});
  return entry->ServerHandle;
}

uint8_t TRemoteCursor::FilterOptimizeLevel(const TFilter* filter) const {
  for (const TRemoteFilter& entry : filters_)
    if (entry.Handle.get() == filter) return entry.Level;
  return 0;
}

TFilter* TRemoteCursor::AddFilter(const TFilterOptions& options) {
  ExpressionPtr prepared;
  if (!options.Text.empty())
    prepared = cursor_.Filters().PrepareFilterText(options.Text, options.CaseInsensitive, options.NoPartialCompare);
  return AddFilter(options, std::move(prepared));
}

// Sources are taken in a fixed order: the prepared expression, then the option's tree, and the
// callback only when there is neither. An expression is sent to the server as a stream and
// evaluated there. A callback filter sends just its flags; the routine stays here and
// ServeCallback runs it for each record the server asks about.
TFilter* TRemoteCursor::AddFilter(const TFilterOptions& options, ExpressionPtr prepared) {
  if (filters_.size() >= TCursorFilters::kMaxFilters)
    GetDataEngine()->RaiseError(KORVEX_INTERNALLIMIT,
                                {.DatabaseName = cursor_.DatabaseDisplayName(), .TableName = cursor_.GetDisplayTableName()});
  TRemoteFilter entry;
  // Read before the move below, which leaves prepared empty. An owned tree goes into entry at
  // once, so it is released if a later step raises.
  TExpToken* tree = prepared ? prepared.get() : options.Tree;
  if (prepared) entry.Owned = std::move(prepared);
  else if (options.Tree != nullptr && options.OwnsExpression) entry.Owned.reset(options.Tree);
  if (tree == nullptr && !options.Callback)
    RaiseExpressionError(static_cast<int16_t>(KORVEX_INVALIDFILTER), "invalid filter specified", 0, 0,
                         cursor_.GetDisplayTableName(), cursor_.DatabaseDisplayName());
  if (tree != nullptr) {
    std::vector<uint8_t> stream;
    ExpressionToBuffer(tree, stream);
    Exchange(
        RQ_ADDEXPRFILTER,
        [&](TFrameWriter& out) {
          out.WriteInt32(static_cast<int32_t>(stream.size()));
          out.WriteItem(stream.data(), static_cast<int32_t>(stream.size()));
          out.WriteFlag(true);
          out.WriteFlag(options.Chained);
          out.WriteFlag(options.Optimize);
        },
        [&](TFrameReader& in) {
          entry.ServerHandle = in.ReadUInt32();
          entry.Level = in.ReadUInt8();
        });
  } else {
    Exchange(
        RQ_ADDCALLBACKFILTER,
        [&](TFrameWriter& out) {
          out.WriteFlag(options.Chained);
          out.WriteFlag(options.Optimize);
        },
        [&](TFrameReader& in) { entry.ServerHandle = in.ReadUInt32(); });
    entry.Callback = options.Callback;
  }
  // A handle object only: no tree, no routine, no set on this side.
  entry.Handle = std::make_unique<TFilter>(cursor_, nullptr, false, nullptr, options.Chained, false);
  // The handle is an object of its own on the heap, so this pointer stays good while entries move
  // about in filters_. It ends when DropFilter erases the entry.
  TFilter* added = entry.Handle.get();
  // Unchained filters stay ahead of chained ones. With one unchained and two chained in the list,
  // a new unchained one goes in second place and a new chained one at the end.
  auto place = filters_.end();
  if (!options.Chained)
    place = std::find_if(filters_.begin(), filters_.end(), [](const TRemoteFilter& f) { return f.Handle->Chained(); });
  filters_.insert(place, std::move(entry));
  return added;
}

// The server drops first, so a failure leaves both sides with the filter. Erasing the entry
// destroys the handle object, and the caller's pointer must not be used after that. A null filter
// empties the list.
void TRemoteCursor::DropFilter(TFilter* filter) {
  const uint32_t serverHandle = ServerFilterHandle(filter);
  Exchange(
      RQ_DROPFILTER,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteUInt32(serverHandle);
      },
      [&](TFrameReader& in) { ReadPosition(in); });
  std::erase_if(filters_, [&](const TRemoteFilter& f) { return filter == nullptr || f.Handle.get() == filter; });
}

void TRemoteCursor::ActivateFilter(TFilter* filter, bool active) {
  const uint32_t serverHandle = ServerFilterHandle(filter);
  Exchange(
      active ? RQ_ACTIVATEFILTER : RQ_DEACTIVATEFILTER,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteUInt32(serverHandle);
      },
      [&](TFrameReader& in) {
        // The time is sent on activation only and comes before the position. Reading it for a
        // deactivation would take the position's first item.
        if (active) filterTime_ = in.ReadDouble();
        ReadPosition(in);
      });
  for (TRemoteFilter& f : filters_)
    if (filter == nullptr || f.Handle.get() == filter) f.Handle->SetActive(active);
}

bool TRemoteCursor::AnyFilterActive() const {
  return std::any_of(filters_.begin(), filters_.end(), [](const TRemoteFilter& f) { return f.Handle->IsActive(); });
}

// ---- BLOB handles ---------------------------------------------------------------------------

const TFieldDefinition& TRemoteCursor::BlobField(int field, bool physical) const {
  const TFieldDefinition& definition = physical ? cursor_.GetPhysicalFieldDef(field) : cursor_.GetFieldDef(field);
  if (definition.DataType != dtBlob) GetDataEngine()->RaiseError(KORVEX_OUTOFRANGE, {.FieldName = definition.Name});
  return definition;
}

// An open BLOB is written in the record as its negated id: -5 finds the entry with id 5, and zero
// or more means no open handle. The negation is done in 64 bits because the lowest 32-bit value
// has no positive counterpart.
TRemoteCursor::TBlob* TRemoteCursor::FindBlob(int32_t value) {
  if (value >= 0) return nullptr;
  for (TBlob& blob : blobs_)
    if (-static_cast<int64_t>(value) == blob.Id) return &blob;
  return nullptr;
}

TRemoteCursor::TBlob& TRemoteCursor::CheckBlob(const TFieldDefinition& field, const uint8_t* record) {
  TBlob* blob = FindBlob(LoadI32(record + field.Offset + 1));
  if (blob == nullptr) GetDataEngine()->RaiseError(KORVEX_INVALIDBLOBHANDLE, {.FieldName = field.Name});
  return *blob;
}

// The first byte says whether the field has content and the negated id follows it. An open BLOB
// that is empty gets 0 in the first byte but keeps its handle, so it can still be found and
// written to.
void TRemoteCursor::StoreBlob(uint8_t* record, const TBlob& blob) {
  record[blob.Field.Offset] = blob.Data.empty() ? 0 : 1;
  StoreI32(record + blob.Field.Offset + 1, -blob.Id);
}

// Finds the entry by address, so blob must be an element of blobs_ and not a copy of one. The
// reference is dead afterwards.
void TRemoteCursor::DropBlob(const TBlob& blob) {
  blobs_.erase(std::find_if(blobs_.begin(), blobs_.end(), [&](const TBlob& entry) { return &entry == &blob; }));
}

// Opens a BLOB by fetching its whole content, so later reads, writes and size questions need no
// request. A handle already open here is shared by counting references. The result is the
// content's size in bytes.
int32_t TRemoteCursor::OpenBlob(int field, uint8_t* record, uint8_t mode, bool physical, bool engineOwned) {
  const TFieldDefinition& definition = BlobField(field, physical);
  const int32_t value = LoadI32(record + definition.Offset + 1);
  if (TBlob* open = FindBlob(value)) {
    // A read-write caller takes over an entry the engine opened for itself. The reference already
    // counted passes to that caller, so with a count of 1 it stays 1 and a single FreeBlob closes
    // it.
    if (mode == kBlobReadWrite && open->EngineOwned && !engineOwned) {
      open->EngineOwned = false;
      open->Mode = kBlobReadWrite;
    } else {
      ++open->References;
    }
    return static_cast<int32_t>(open->Data.size());
  }
  // A handle this side does not know may be the server's own (a copy's
  // BLOB): the server decides.
  if (OpenBlobCount() >= TBlobHandles::kMaxOpenBlobs) GetDataEngine()->RaiseError(KORVEX_OPENBLOBLIMIT);
  TBlob blob;
  blob.Field = definition;
  blob.Mode = mode;
  blob.EngineOwned = engineOwned;
  blob.References = 1;
  // The field's bytes as they were before opening are kept, and FreeBlob puts them back in place
  // of the handle.
  std::memcpy(blob.Stored.data(), record + definition.Offset, blob.Stored.size());
  const int32_t recordSize = cursor_.RecordSize();
  Exchange(
      RQ_OPENBLOB,
      [&](TFrameWriter& out) {
        out.WriteInt16(static_cast<int16_t>(field));
        out.WriteItem(record, recordSize);
        out.WriteUInt8(mode);
        out.WriteFlag(physical);
        out.WriteFlag(engineOwned);
      },
      [&](TFrameReader& in) {
        std::vector<uint8_t> replied(static_cast<size_t>(recordSize));
        ReadRecord(in, replied.data());
        const int32_t size = in.ReadInt32();
        // The reply's record holds the negated id: a field value of -7 gives id 7. An id that is
        // not positive, or one already open here, cannot come from a sound reply.
        const int32_t id = -LoadI32(replied.data() + definition.Offset + 1);
        if (size < 0 || id <= 0 || FindBlob(-id) != nullptr) RaiseDamaged();
        if (size > 0) {
          blob.Data = in.ReadBytes(size);
          if (static_cast<int32_t>(blob.Data.size()) != size) RaiseDamaged();
        }
        blob.Id = id;
        // The caller's record changes only after the size, id and content have been checked, and
        // the entry joins the list only when the exchange is over. A failed open leaves both as
        // they were.
        std::memcpy(record, replied.data(), replied.size());
      });
  blobs_.push_back(std::move(blob));
  StoreBlob(record, blobs_.back());
  return static_cast<int32_t>(blobs_.back().Data.size());
}

void TRemoteCursor::FreeBlob(int field, uint8_t* record, bool physical) {
  const TFieldDefinition& definition = BlobField(field, physical);
  TBlob& blob = CheckBlob(definition, record);
  // Other users of the same handle remain: going from 2 to 1 sends nothing and leaves the record
  // as it is.
  if (--blob.References > 0) return;
  StoreI32(record + definition.Offset + 1, -blob.Id);
  // Copied out because DropBlob destroys the entry, while the bytes are needed after the request.
  // The record must still hold the handle when it is sent, as that tells the server which BLOB to
  // free.
  const std::array<uint8_t, 9> stored = blob.Stored;
  DropBlob(blob);
  Exchange(RQ_FREEBLOB, [&](TFrameWriter& out) {
    out.WriteInt16(static_cast<int16_t>(field));
    out.WriteItem(record, cursor_.RecordSize());
    out.WriteFlag(physical);
    out.WriteFlag(false);
  });
  std::memcpy(record + definition.Offset, stored.data(), stored.size());
}

int32_t TRemoteCursor::GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
                               bool physical) {
  const TBlob& blob = CheckBlob(BlobField(field, physical), record);
  const auto size = static_cast<int64_t>(blob.Data.size());
  // A read at or past the end gives 0, and one that runs over the end is cut. With 10 bytes held,
  // offset 8 and length 5 give 2.
  if (offset < 0 || length <= 0 || offset >= size) return 0;
  const auto count = static_cast<int32_t>(std::min<int64_t>(length, size - offset));
  std::memcpy(destination, blob.Data.data() + offset, static_cast<size_t>(count));
  return count;
}

// Changes the local content only; the bytes reach the server with the next Append or Modify,
// through WriteBlobItems. A BLOB not opened for writing, or a negative offset or length, is passed
// over without an error.
void TRemoteCursor::PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length,
                            bool physical) {
  TBlob& blob = CheckBlob(BlobField(field, physical), record);
  if (blob.Mode != kBlobReadWrite || offset < 0 || length < 0) return;
  blob.Modified = true;
  const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(length);
  // A gap before offset is filled with zeros. With 3 bytes held, writing 2 at offset 5 gives 7, of
  // which bytes 3 and 4 are zero.
  if (end > blob.Data.size()) blob.Data.resize(end, 0);
  if (length > 0) std::memcpy(blob.Data.data() + offset, source, static_cast<size_t>(length));
  StoreBlob(record, blob);
}

void TRemoteCursor::TruncateBlob(int field, uint8_t* record, int32_t length, bool physical) {
  TBlob& blob = CheckBlob(BlobField(field, physical), record);
  if (blob.Mode != kBlobReadWrite || length < 0) return;
  blob.Modified = true;
  // A length beyond the present size makes the BLOB longer, with zeros at the end. Length 0
  // empties it, and StoreBlob then marks the field as having no content.
  blob.Data.resize(static_cast<size_t>(length), 0);
  StoreBlob(record, blob);
}

int32_t TRemoteCursor::GetBlobSize(int field, const uint8_t* record, bool physical) {
  return static_cast<int32_t>(CheckBlob(BlobField(field, physical), record).Data.size());
}

// With all false just the engine's own BLOBs go, and those opened by a caller stay.
void TRemoteCursor::FreeAllBlobs(bool all) {
  Exchange(RQ_FREEALLBLOBS, [&](TFrameWriter& out) { out.WriteFlag(all); });
  std::erase_if(blobs_, [&](const TBlob& blob) { return all || blob.EngineOwned; });
}

void TRemoteCursor::FreeUnmodifiedBlobs(uint8_t* record) {
  for (int i = 1; i <= cursor_.FieldCount(); ++i) {
    const TFieldDefinition& field = cursor_.GetFieldDef(i);
    if (field.DataType != dtBlob) continue;
    const TBlob* blob = FindBlob(LoadI32(record + field.Offset + 1));
    // A caller's BLOB with unsent changes keeps its handle, so a later write can still send them.
    // One owned by the engine is given up even when modified.
    if (blob != nullptr && (!blob->Modified || blob->EngineOwned)) FreeBlob(i, record, false);
  }
}

// Gives up references on this side without a request, unlike FreeBlob, and does not restore the
// field's earlier bytes. Each BLOB field of the record counts for one reference.
void TRemoteCursor::ReleaseBlobHandles(uint8_t* record, bool physical) {
  const int count = physical ? cursor_.GetFieldCount() : cursor_.FieldCount();
  for (int i = 1; i <= count; ++i) {
    const TFieldDefinition& field = physical ? cursor_.GetPhysicalFieldDef(i) : cursor_.GetFieldDef(i);
    if (field.DataType != dtBlob) continue;
    if (TBlob* blob = FindBlob(LoadI32(record + field.Offset + 1)))
      if (--blob->References <= 0) DropBlob(*blob);
  }
}

void TRemoteCursor::WriteBlobItems(TFrameWriter& out) const {
  int32_t count = 0;
  // The count is sent before the entries, so this test has to pick the same ones as the loop
  // below. BLOBs opened as a trigger's view are not sent even when modified.
  for (const TBlob& blob : blobs_) count += blob.Modified && blob.Mode != kBlobTriggerView ? 1 : 0;
  out.WriteInt32(count);
  for (const TBlob& blob : blobs_) {
    if (!blob.Modified || blob.Mode == kBlobTriggerView) continue;
    out.WriteInt32(blob.Id);
    out.WriteFlag(blob.EngineOwned);
    out.WriteInt32(static_cast<int32_t>(blob.Data.size()));
    // An empty BLOB is sent as size 0 with no item of bytes after it.
    if (!blob.Data.empty()) out.WriteItem(blob.Data.data(), static_cast<int32_t>(blob.Data.size()));
  }
}

// Once written, the engine's BLOBs are finished with. The others stay open, and clearing the mark
// keeps the next write from sending the same content again.
void TRemoteCursor::BlobsWritten() {
  std::erase_if(blobs_, [](const TBlob& blob) { return blob.EngineOwned; });
  for (TBlob& blob : blobs_) blob.Modified = false;
}

// ---- Record blocks ------------------------------------------------------------------------

uint16_t TRemoteCursor::ReadRecordBlock(uint16_t code, TCallRef<void(TFrameWriter&)> items,
                                        int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  const int32_t asked = count;
  uint16_t result = 0;
  // Next and prior blocks read on from the server cursor's position.
  if (code == RQ_READNEXTRECORDBLOCK || code == RQ_READPRIORRECORDBLOCK) BringServerHere();
  Exchange(code, items, [&](TFrameReader& in) {
    result = in.ReadUInt16();
    ReadPosition(in);
    const int32_t read = in.ReadInt32();
    // The buffers have room for asked rows, so a larger number must be refused before any item is
    // copied.
    if (read < 0 || read > asked) RaiseDamaged();
    const int32_t recordSize = cursor_.RecordSize();
    const int32_t bookmarkSize = cursor_.GetBookmarkSize();
    if (!ReadItems(in, records, read, recordSize) || !ReadItems(in, bookmarks, read, bookmarkSize)) RaiseDamaged();
    count = read;
  });
  return result;
}

uint16_t TRemoteCursor::ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  return ReadRecordBlock(RQ_READFIRSTRECORDBLOCK, CountItem(count), count, records, bookmarks);
}

uint16_t TRemoteCursor::ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  return ReadRecordBlock(RQ_READNEXTRECORDBLOCK, CountItem(count), count, records, bookmarks);
}

uint16_t TRemoteCursor::ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  return ReadRecordBlock(RQ_READPRIORRECORDBLOCK, CountItem(count), count, records, bookmarks);
}

uint16_t TRemoteCursor::ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  return ReadRecordBlock(RQ_READLASTRECORDBLOCK, CountItem(count), count, records, bookmarks);
}

uint16_t TRemoteCursor::ReadAbsoluteRecordBlock(int32_t recordNumber, int32_t& count, uint8_t* records,
                                                uint8_t* bookmarks) {
  const int32_t asked = count;
  return ReadRecordBlock(
      RQ_READABSOLUTERECORDBLOCK,
      [&](TFrameWriter& out) {
        out.WriteInt32(recordNumber);
        out.WriteInt32(asked);
      },
      count, records, bookmarks);
}

uint16_t TRemoteCursor::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore,
                                                int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  const int32_t asked = count;
  return ReadRecordBlock(
      RQ_READBOOKMARKRECORDBLOCK,
      [&](TFrameWriter& out) {
        out.WriteInt32(offset);
        out.WriteItem(bookmark, cursor_.GetBookmarkSize());
        out.WriteFlag(restore);
        out.WriteInt32(asked);
      },
      count, records, bookmarks);
}

// The rows are replaced in place. The reply has no count: it must bring back as many records and
// bookmarks as were sent.
void TRemoteCursor::RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  const int32_t recordSize = cursor_.RecordSize();
  const int32_t bookmarkSize = cursor_.GetBookmarkSize();
  Exchange(
      RQ_REFRESHRECORDBLOCK,
      [&](TFrameWriter& out) {
        out.WriteInt32(count);
        WriteItems(out, records, count, recordSize);
        WriteItems(out, bookmarks, count, bookmarkSize);
      },
      [&](TFrameReader& in) {
        ReadPosition(in);
        if (!ReadItems(in, records, count, recordSize) || !ReadItems(in, bookmarks, count, bookmarkSize)) RaiseDamaged();
      });
}

// Sends one set of field values for a block of records and gets back the record and bookmark as
// the server left them. count is a result only and is not sent. valuesSize ends the walk over the
// fields even if more of them follow.
void TRemoteCursor::WriteRecordBlock(uint16_t code, int32_t& count, const uint8_t* values, size_t valuesSize,
                                     const TBlockBlobs& blobs, uint8_t* record, uint8_t* bookmark) {
  const int32_t recordSize = cursor_.RecordSize();
  const int32_t bookmarkSize = cursor_.GetBookmarkSize();
  Exchange(
      code,
      [&](TFrameWriter& out) {
        out.WriteItem(record, recordSize);
        out.WriteItem(bookmark, bookmarkSize);
        // One item per field, a BLOB field's bytes in a second item.
        size_t offset = 0;
        size_t blob = 0;
        for (int i = 1; i <= cursor_.FieldCount() && offset < valuesSize; ++i) {
          const TFieldDefinition& field = cursor_.GetFieldDef(i);
          if (field.DataType == dtBlob) {
            out.WriteItem(values + offset, static_cast<int32_t>(kBlockBlobEntrySize));
            offset += kBlockBlobEntrySize;
            const std::vector<uint8_t> none;
            // BLOB bytes are matched to BLOB fields by order, the first vector to the first such
            // field. When there are fewer vectors than fields an empty item is sent, which keeps
            // the items in step.
            const std::vector<uint8_t>& bytes = blob < blobs.size() ? blobs[blob] : none;
            ++blob;
            out.WriteItem(bytes.data(), static_cast<int32_t>(bytes.size()));
          } else {
            // A plain value takes one byte more than its physical size: a field of 4 bytes fills
            // 5, so the next entry starts 5 further on.
            const size_t width = static_cast<size_t>(field.PhysicalSize) + 1;
            out.WriteItem(values + offset, static_cast<int32_t>(width));
            offset += width;
          }
        }
      },
      [&](TFrameReader& in) {
        ReadPosition(in);
        count = in.ReadInt32();
        if (in.ReadItem(record, recordSize) != recordSize) RaiseDamaged();
        if (in.ReadItem(bookmark, bookmarkSize) != bookmarkSize) RaiseDamaged();
      });
}

void TRemoteCursor::AddRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                                   uint8_t* bookmark) {
  WriteRecordBlock(RQ_ADDRECORDBLOCK, count, values, cursor_.BlockValuesSize(), blobs, record, bookmark);
}

void TRemoteCursor::UpdateRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs,
                                      uint8_t* record, uint8_t* bookmark) {
  WriteRecordBlock(RQ_UPDATERECORDBLOCK, count, values, cursor_.BlockValuesSize(), blobs, record, bookmark);
}

// The reply returns the records but not the bookmarks, so the caller's bookmarks stay as they were
// sent. deleted can differ from count and is set from the reply.
void TRemoteCursor::DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) {
  const int32_t recordSize = cursor_.RecordSize();
  const int32_t bookmarkSize = cursor_.GetBookmarkSize();
  Exchange(
      RQ_DELETERECORDBLOCK,
      [&](TFrameWriter& out) {
        out.WriteInt32(count);
        WriteItems(out, records, count, recordSize);
        WriteItems(out, bookmarks, count, bookmarkSize);
      },
      [&](TFrameReader& in) {
        ReadPosition(in);
        deleted = in.ReadInt32();
        if (!ReadItems(in, records, count, recordSize)) RaiseDamaged();
      });
}

// ---- The cursor's remote side -------------------------------------------------------------

std::unique_ptr<TRemoteCursor> NewRemoteCursor(TDataCursor& cursor, TCursorSideHost& host, TDataDirectory& directory,
                                               bool noServerCursor) {
  auto* session = dynamic_cast<TRemoteDataSession*>(&directory.Session());
  if (session == nullptr) cursor.RaiseError(KORVEX_REMOTEINVREQUEST, std::string());
  // Handle zero makes the constructor skip creating a server cursor, for a cursor that gets its
  // handle from a statement's result.
  return std::make_unique<TRemoteCursor>(cursor, host, session->Connection(),
                                         noServerCursor ? 0 : directory.ServerHandle());
}

void TDataCursor::RefuseRemote() const {
  if (remote_) RaiseFieldError(KORVEX_REMOTEINVREQUEST, {});
}

void TRemoteCursor::OpenCursor() {
  const TCursorModes& modes = cursor_.Modes();
  host_.BeginOpening();
  // The local table has to be there before the request goes out, as the reader looks at its user
  // count and fills in its header and counters.
  host_.TakeOpenTable(cursor_.Directory().OpenTable(
      cursor_.TableName(), cursor_.GetDisplayTableName(),
      {.CheckHeaders = true, .Uncounted = modes.Uncounted, .StatementSource = modes.NaturalOrderSource,
       .LiveResult = modes.Answer, .Temporary = modes.Temporary, .Exclusive = modes.Exclusive}));
  try {
    Open(cursor_.TableName(), modes.Exclusive, modes.ReadOnly,
         [&](TFrameReader& in) { ReadOpening(in, in, false); });
  } catch (...) {
    // A failed opening closes the cursor by force, so that an error from closing does not take the
    // place of the one thrown on.
    cursor_.CloseCursor(true);
    throw;
  }
}

void TRemoteCursor::CloseCursor(bool force, std::exception_ptr& failure) {
  try {
    Close();
  } catch (...) {
    // Nothing is thrown from here, so the caller can finish its own closing and then deal with the
    // failure. A forced close drops it.
    if (!force) failure = std::current_exception();
  }
}

// Makes this cursor show a result that the server has already opened. No request is sent, since
// the opening data is in the reply in hand; the structure part may come in a separate reader. The
// cursor must be closed on entry.
void TRemoteCursor::AttachResult(uint32_t handle, const std::string& tableName, const std::string& displayName,
                                 TFrameReader& in, TFrameReader* structure) {
  cursor_.CheckClosed();
  cursor_.SetTableName(tableName);
  cursor_.SetDisplayTableName(displayName);
  handle_ = handle;
  statementResult_ = true;
  host_.BeginOpening();
  host_.TakeOpenTable(cursor_.Directory().OpenTable(cursor_.TableName(), cursor_.GetDisplayTableName(), {.CheckHeaders = true}));
  try {
    ReadOpening(structure != nullptr ? *structure : in, in, true);
  } catch (...) {
    Forget();
    cursor_.CloseCursor(true);
    throw;
  }
}

void TRemoteCursor::ReattachResult(TFrameReader& in) {
  if (!cursor_.IsOpen() || cursor_.Table() == nullptr) cursor_.RaiseError(KORVEX_UNCOMPRESS, std::string());
  // Saved because Forget and Close run before the cursor is tied to the result again, and the
  // server's handle must outlast both.
  const uint32_t handle = handle_;
  // What closing drops, the table and the field list apart.
  Forget();
  Close();
  handle_ = handle;
  statementResult_ = true;
  // The structure is the one held: its key layouts stand.
  host_.DropCursorState(true);
  cursor_.Navigator().BeginOpening();
  try {
    ReadOpeningPosition(in);
  } catch (...) {
    Forget();
    cursor_.CloseCursor(true);
    throw;
  }
}

void TRemoteCursor::ReadOpeningPosition(TFrameReader& in) {
  host_.TakeRecordBuffers();
  cursor_.Navigator().Reset();
  // The order follows the reply: the position comes before the index it belongs to. The bookmark's
  // size can be judged only once that index is selected, so the check is put off to the end.
  ReadPosition(in, false);
  const uint8_t active = in.ReadUInt8();
  // Either natural order or a slot within the table of indexes; any other number would select an
  // index that cannot exist.
  if (active != TDataCursor::kNaturalOrder && active >= kIndexSlotCount)
    cursor_.RaiseError(KORVEX_UNCOMPRESS, std::string());
  cursor_.Navigator().SelectIndex(active);
  ReadWalkDirection(in);
  CheckBookmarkSize();
}

void TRemoteCursor::ReadOpening(TFrameReader& structure, TFrameReader& in, bool resultFields) {
  // The server sends the table's structure to the first user of its table;
  // a result says so, and both sides must agree.
  const bool firstUser = cursor_.Table()->OpenCount() <= 1;
  // The flag is read only for a result, as a plain opening does not send it. A disagreement would
  // make this side skip a structure that was sent, or read one that was not.
  if (resultFields && structure.ReadFlag() != firstUser) cursor_.RaiseError(KORVEX_UNCOMPRESS, std::string());
  if (firstUser) ReadRemoteHeader(*cursor_.Table(), structure);
  host_.TakeTableModes();
  cursor_.BuildFieldList();
  if (resultFields) {
    // A result shows its own columns: the server's field list and record size.
    const int16_t count = structure.ReadInt16();
    if (count < 1 || count > TDataCursor::kMaxCursorFields) cursor_.RaiseError(KORVEX_UNCOMPRESS, std::string());
    std::vector<TFieldDefinition> fields(static_cast<size_t>(count));
    for (TFieldDefinition& field : fields) {
      const std::vector<uint8_t> bytes = structure.ReadBytes(kFieldDefinitionSize);
      if (static_cast<int32_t>(bytes.size()) != kFieldDefinitionSize)
        cursor_.RaiseError(KORVEX_UNCOMPRESS, std::string());
      ReadFieldDefinition(bytes.data(), field);
    }
    const int32_t recordSize = structure.ReadInt32();
    cursor_.SetFieldDefs(fields);
    // Records travel as items of exactly this size, so both sides must reach the same figure from
    // the field list before the first record is read.
    if (cursor_.RecordSize() != recordSize) cursor_.RaiseError(KORVEX_UNCOMPRESS, std::string());
  }
  ReadOpeningPosition(in);
}

}  // namespace korvex
