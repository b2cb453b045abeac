#include "engine/cursor/remote_cursor.h"

#include <cstring>

#include "engine/remote/remote_connection.h"
#include "engine/remote/remote_session.h"
#include "engine/remote/table_wire.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/data_cursor.h"

namespace korvex {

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

TRemoteCursor::TRemoteCursor(TDataCursor& cursor, TRemoteConnection& connection, uint32_t directoryHandle)
    : cursor_(cursor), connection_(connection) {
  if (directoryHandle == 0) return;
  connection_.Call(
      RQ_CREATECURSOR, [&](TFrameWriter& out) { out.WriteUInt32(directoryHandle); },
      [&](TFrameReader& in) { handle_ = in.ReadUInt32(); });
  ++requests_;
}

TRemoteCursor::~TRemoteCursor() {
  if (handle_ == 0) return;
  try {
    connection_.Call(RQ_FREECURSOR, [&](TFrameWriter& out) { out.WriteUInt32(handle_); });
  } catch (...) {
    // A cursor whose server is gone goes away all the same.
  }
}

void TRemoteCursor::RaiseDamaged() const { GetDataEngine()->RaiseError(KORVEX_UNCOMPRESS); }

void TRemoteCursor::ServeCallback(int kind) {
  TFrameReader& in = connection_.Reply();
  switch (kind) {
    case ckFilter:
      // No callback filters on this side yet: the record does not pass.
      connection_.AnswerCallback([](TFrameWriter& out) { out.WriteFlag(false); });
      return;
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
    case ckBatchError:
      // No stream-load error handler on this side: the load fails.
      connection_.AnswerCallback([](TFrameWriter& out) { out.WriteUInt8(0); });
      return;
    default:
      return;
  }
}

void TRemoteCursor::Exchange(uint16_t code, const std::function<void(TFrameWriter&)>& items,
                             const std::function<void(TFrameReader&)>& read) {
  connection_.Lock();
  try {
    connection_.EnsureConnected();
    connection_.SetRequestCode(code);
    connection_.BeginRequest();
    connection_.Request().WriteUInt32(handle_);
    if (items) items(connection_.Request());
    connection_.SendRequest();
    ++requests_;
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

void TRemoteCursor::ReadPosition(TFrameReader& in, bool checkBookmark) {
  TRemotePosition next;
  next.RecordNumber = in.ReadInt32();
  next.PhysicalRecordNumber = in.ReadInt32();
  next.RecordCount = in.ReadInt32();
  TDataTable* table = cursor_.Table();
  if (table == nullptr) RaiseDamaged();
  ReadRemoteDataCounters(*table, in);
  next.Bookmark = in.ReadBytes(kMaxKeyLength);
  next.Bof = in.ReadFlag();
  next.Eof = in.ReadFlag();
  if (next.RecordNumber < 0 || next.PhysicalRecordNumber < 0 || next.RecordCount < 0) RaiseDamaged();
  position_ = std::move(next);
  cursor_.SetBof(position_.Bof);
  cursor_.SetEof(position_.Eof);
  if (checkBookmark) CheckBookmarkSize();
}

void TRemoteCursor::CheckBookmarkSize() const {
  if (static_cast<int32_t>(position_.Bookmark.size()) != cursor_.GetBookmarkSize()) RaiseDamaged();
}

void TRemoteCursor::ReadRecord(TFrameReader& in, uint8_t* record) {
  const int32_t size = cursor_.RecordSize();
  std::vector<uint8_t> bytes = in.ReadBytes(size);
  if (static_cast<int32_t>(bytes.size()) != size) RaiseDamaged();
  if (record != nullptr) std::memcpy(record, bytes.data(), bytes.size());
}

// ---- Open and positioning -------------------------------------------------------------

void TRemoteCursor::Open(const std::string& tableName, bool exclusive, bool readOnly,
                         const std::function<void(TFrameReader&)>& read) {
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

void TRemoteCursor::Close() {
  keptValid_ = false;
  Exchange(RQ_CLOSECURSOR, nullptr);
  position_ = TRemotePosition();
}

void TRemoteCursor::SetIndexName(const std::string& name, const std::function<void()>& selectHere) {
  Exchange(
      RQ_SETINDEXNAME,
      [&](TFrameWriter& out) {
        WritePosition(out);
        out.WriteText(name);
      },
      [&](TFrameReader& in) {
        selectHere();
        ReadPosition(in);
      });
}

void TRemoteCursor::SetToBegin() {
  Exchange(RQ_SETTOBEGIN, nullptr, [&](TFrameReader& in) { ReadPosition(in); });
}

void TRemoteCursor::SetToEnd() {
  Exchange(RQ_SETTOEND, nullptr, [&](TFrameReader& in) { ReadPosition(in); });
}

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
  Exchange(
      RQ_SETTOBOOKMARK,
      [&](TFrameWriter& out) {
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
        other.WritePosition(out);
      },
      [&](TFrameReader& in) { ReadPosition(in); });
}

// ---- Reading ----------------------------------------------------------------------------

uint16_t TRemoteCursor::ReadGroup(TFrameReader& in, uint8_t* record) {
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
        std::vector<uint8_t> sent(static_cast<size_t>(cursor_.RecordSize()), 0);
        if (record != nullptr) std::memcpy(sent.data(), record, sent.size());
        out.WriteItem(sent.data(), static_cast<int32_t>(sent.size()));
        out.WriteFlag(lock);
      },
      [&](TFrameReader& in) { result = ReadGroup(in, record); });
  return result;
}

uint16_t TRemoteCursor::CloneCurRecord(uint8_t* record) {
  uint16_t result = 0;
  Exchange(
      RQ_CLONECURRECORD, [&](TFrameWriter& out) { WritePosition(out); },
      [&](TFrameReader& in) {
        result = in.ReadUInt16();
        ReadPosition(in);
        std::vector<uint8_t> copy(static_cast<size_t>(cursor_.RecordSize()), 0);
        ReadRecord(in, copy.data());
        if (record != nullptr) {
          if (result == 0)
            std::memcpy(record, copy.data(), copy.size());
          else
            cursor_.ClearRecord(record);
        }
      });
  return result;
}

uint16_t TRemoteCursor::ReadOn(uint16_t code, uint8_t* record) {
  if (!keptValid_ || lastCode_ != code || kept_.AtEnd()) {
    Exchange(
        code,
        [&](TFrameWriter& out) {
          WritePosition(out);
          out.WriteInt32(readAhead_);
        },
        [&](TFrameReader& in) { kept_ = in; });
    keptValid_ = true;
  }
  try {
    return ReadGroup(kept_, record);
  } catch (...) {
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
        out.WriteInt32(0);  // no BLOB buffers travel with the record
      },
      [&](TFrameReader& in) { ReadPosition(in); });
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
        out.WriteInt32(0);
      },
      [&](TFrameReader& in) { ReadPosition(in); });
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

// ---- Locks, flushing, size ---------------------------------------------------------------

void TRemoteCursor::LockTable() {
  Exchange(RQ_LOCKTABLE, nullptr, [&](TFrameReader& in) { ReadPosition(in); });
}

void TRemoteCursor::UnlockTable() { Exchange(RQ_UNLOCKTABLE, nullptr); }

void TRemoteCursor::UnlockRecord(int32_t n) {
  Exchange(RQ_UNLOCKRECORD, [&](TFrameWriter& out) {
    WritePosition(out);
    out.WriteInt32(n);
  });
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
        out.WriteFlag(outRecord != nullptr);
      },
      [&](TFrameReader& in) {
        found = in.ReadFlag();
        ReadPosition(in);
        if (outRecord != nullptr) ReadRecord(in, outRecord);
      });
  return found;
}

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
  Exchange(RQ_TEXTINDEXPARAMS, nullptr, [&](TFrameReader& in) {
    const int32_t count = in.ReadInt32();
    if (count < 0) RaiseDamaged();
    stopWords.clear();
    for (int32_t i = 0; i < count; ++i) stopWords.push_back(in.ReadText());
    spaceChars = CharSetFromText(in.ReadText());
    includeChars = CharSetFromText(in.ReadText());
  });
}

std::string CharSetText(const TCharSet& set) {
  std::string text;
  for (int c = 1; c < 256; ++c)
    if (set.test(static_cast<size_t>(c))) text += static_cast<char>(c);
  return text;
}

TCharSet CharSetFromText(const std::string& text) {
  TCharSet set;
  for (const char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

// ---- Record blocks ------------------------------------------------------------------------

uint16_t TRemoteCursor::ReadRecordBlock(uint16_t code, const std::function<void(TFrameWriter&)>& items,
                                        int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  const int32_t asked = count;
  uint16_t result = 0;
  Exchange(code, items, [&](TFrameReader& in) {
    result = in.ReadUInt16();
    ReadPosition(in);
    const int32_t read = in.ReadInt32();
    if (read < 0 || read > asked) RaiseDamaged();
    const int32_t recordSize = cursor_.RecordSize();
    const int32_t bookmarkSize = cursor_.GetBookmarkSize();
    for (int32_t i = 0; i < read; ++i)
      if (in.ReadItem(records + static_cast<size_t>(i) * recordSize, recordSize) != recordSize) RaiseDamaged();
    for (int32_t i = 0; i < read; ++i)
      if (in.ReadItem(bookmarks + static_cast<size_t>(i) * bookmarkSize, bookmarkSize) != bookmarkSize)
        RaiseDamaged();
    count = read;
  });
  return result;
}

void TRemoteCursor::RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  const int32_t recordSize = cursor_.RecordSize();
  const int32_t bookmarkSize = cursor_.GetBookmarkSize();
  Exchange(
      RQ_REFRESHRECORDBLOCK,
      [&](TFrameWriter& out) {
        out.WriteInt32(count);
        for (int32_t i = 0; i < count; ++i) out.WriteItem(records + static_cast<size_t>(i) * recordSize, recordSize);
        for (int32_t i = 0; i < count; ++i)
          out.WriteItem(bookmarks + static_cast<size_t>(i) * bookmarkSize, bookmarkSize);
      },
      [&](TFrameReader& in) {
        ReadPosition(in);
        for (int32_t i = 0; i < count; ++i)
          if (in.ReadItem(records + static_cast<size_t>(i) * recordSize, recordSize) != recordSize) RaiseDamaged();
        for (int32_t i = 0; i < count; ++i)
          if (in.ReadItem(bookmarks + static_cast<size_t>(i) * bookmarkSize, bookmarkSize) != bookmarkSize)
            RaiseDamaged();
      });
}

void TRemoteCursor::WriteRecordBlock(uint16_t code, int32_t& count, const uint8_t* values, size_t valuesSize,
                                     const std::vector<std::vector<uint8_t>>& blobs, uint8_t* record,
                                     uint8_t* bookmark) {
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
            out.WriteItem(values + offset, static_cast<int32_t>(TDataCursor::kBlockBlobEntrySize));
            offset += TDataCursor::kBlockBlobEntrySize;
            const std::vector<uint8_t> none;
            const std::vector<uint8_t>& bytes = blob < blobs.size() ? blobs[blob] : none;
            ++blob;
            out.WriteItem(bytes.data(), static_cast<int32_t>(bytes.size()));
          } else {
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

void TRemoteCursor::DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) {
  const int32_t recordSize = cursor_.RecordSize();
  const int32_t bookmarkSize = cursor_.GetBookmarkSize();
  Exchange(
      RQ_DELETERECORDBLOCK,
      [&](TFrameWriter& out) {
        out.WriteInt32(count);
        for (int32_t i = 0; i < count; ++i) out.WriteItem(records + static_cast<size_t>(i) * recordSize, recordSize);
        for (int32_t i = 0; i < count; ++i)
          out.WriteItem(bookmarks + static_cast<size_t>(i) * bookmarkSize, bookmarkSize);
      },
      [&](TFrameReader& in) {
        ReadPosition(in);
        deleted = in.ReadInt32();
        for (int32_t i = 0; i < count; ++i)
          if (in.ReadItem(records + static_cast<size_t>(i) * recordSize, recordSize) != recordSize) RaiseDamaged();
      });
}

// ---- The cursor's remote side -------------------------------------------------------------

std::unique_ptr<TRemoteCursor> NewRemoteCursor(TDataCursor& cursor, TDataDirectory& directory, bool noServerCursor) {
  auto* session = dynamic_cast<TRemoteDataSession*>(&directory.Session());
  if (session == nullptr) cursor.RaiseError(KORVEX_REMOTEINVREQUEST, std::string());
  return std::make_unique<TRemoteCursor>(cursor, session->Connection(), noServerCursor ? 0 : directory.ServerHandle());
}

void TDataCursor::RefuseRemote() const {
  if (remote_) RaiseFieldError(KORVEX_REMOTEINVREQUEST, {});
}

void TDataCursor::OpenRemoteCursor() {
  codec_.Fields().clear();
  nav_.BeginOpening();
  table_ = Directory().OpenTable(tableName_, GetDisplayTableName(),
                                 {.CheckHeaders = true, .Uncounted = modes_.Uncounted,
                                  .StatementSource = modes_.NaturalOrderSource, .LiveResult = modes_.Answer,
                                  .Temporary = modes_.Temporary, .Exclusive = modes_.Exclusive});
  open_ = true;
  try {
    // The server sends the table's structure to the first user of its table.
    const bool firstUser = table_->OpenCount() <= 1;
    remote_->Open(tableName_, modes_.Exclusive, modes_.ReadOnly, [&](TFrameReader& in) {
      if (firstUser) ReadRemoteHeader(*table_, in);
      if (table_->ReadOnly()) modes_.ReadOnly = true;
      if (table_->ReadOnlyForced()) {
        modes_.NoLocking = true;
        modes_.ReadOnly = true;
      }
      TDataFile& data = table_->DataFile();
      codec_.SetLocale(data.GetLocaleId());
      codec_.SetRecordSize(data.GetRecordSize());
      BuildFieldList();
      TakeRecordBuffers();
      nav_.Reset();
      remote_->ReadPosition(in, false);
      const uint8_t active = in.ReadUInt8();
      if (active != kNaturalOrder && active >= kIndexSlotCount) RaiseError(KORVEX_UNCOMPRESS, std::string());
      nav_.SelectIndex(active);
      remote_->CheckBookmarkSize();
    });
  } catch (...) {
    CloseCursor(true);
    throw;
  }
}

}  // namespace korvex
