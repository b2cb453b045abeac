// TRemoteCursor: the client side of a cursor whose directory belongs to a
// session connected to a database server.
//
// The server holds a twin cursor (its handle comes from CREATECURSOR); every
// public operation of the cursor becomes one request under the session's
// request lock, and the reply brings the position items back: record
// number, physical record number, record count, the table's four data
// counters (into the table mirror), the bookmark and the BOF and EOF flags.
// The cursor's navigator answers from this state instead of walking files.
//
// Next and prior reads ask for the read-ahead count of records at once; the
// reply is kept and the following calls are served from it while the last
// request that changes the position was that same read (requests of the
// exempt codes — flushes, unlocks, semaphores, BLOB, filter and
// text-index requests — leave it in place). A move to the beginning (end)
// brings that many rows as well, for the next (prior) reads after it.
//
// Everything read from a reply is checked against its announced size:
// a short or damaged reply raises 15002 and leaves the cursor's state as the
// last complete group set it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_side.h"
#include "engine/remote/call_ref.h"
#include "engine/remote/remote_frame.h"
#include "engine/storage/flush_flags.h"
#include "engine/values/field_definition.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TDataCursor;
class TDataDirectory;
class TRemoteConnection;

struct TRemotePosition {
  int32_t RecordNumber = 0;
  int32_t PhysicalRecordNumber = 0;
  int32_t RecordCount = 0;
  std::vector<uint8_t> Bookmark;
  bool Bof = true;
  bool Eof = true;
};

class TRemoteCursor final : public TCursorSide {
 public:
  // Asks the server for the twin cursor on the directory (CREATECURSOR);
  // with handle 0 (a result cursor) the handle comes later.
  TRemoteCursor(TDataCursor& cursor, TCursorSideHost& host, TRemoteConnection& connection, uint32_t directoryHandle);
  // FREECURSOR; every failure is swallowed.
  ~TRemoteCursor() override;
  TRemoteCursor(const TRemoteCursor&) = delete;
  TRemoteCursor& operator=(const TRemoteCursor&) = delete;

  uint32_t Handle() const { return handle_; }
  // A statement's result: the server's result cursor with that handle,
  // which the server's statement owns (no FREECURSOR for it), opened from
  // the execution reply. The structure may come from an earlier reply
  // (`structure`), the position and active index from `in`.
  void AttachResult(uint32_t handle, const std::string& tableName, const std::string& displayName,
                    TFrameReader& in, TFrameReader* structure = nullptr);
  // The same result cursor executed again with the structure the cursor
  // shows: left as closing and attaching it again would, without closing
  // its table or reading the structure again; the position and active
  // index come from `in`.
  void ReattachResult(TFrameReader& in);
  // The server's cursor went with its statement: nothing more is sent.
  void Forget() { handle_ = 0; }
  TDataCursor& Cursor() const { return cursor_; }
  const TRemotePosition& Position() const { return position_; }
  // The server walks the active index from its last key (a live result in
  // the index's reverse order): bookmarks come in descending key order.
  bool Reversed() const { return reversed_; }
  // The direction after the active index of an opening, from servers that send it.
  void ReadWalkDirection(TFrameReader& in);
  // Records a next or prior read asks for (at least 1).
  int32_t ReadAheadCount() const { return readAhead_; }
  void SetReadAheadCount(int32_t count) { readAhead_ = count < 1 ? 1 : count; }
  // The code of the last request that may have moved the server's cursor.
  uint16_t LastRequestCode() const { return lastCode_; }
  // Requests sent since the cursor was made (tests see what an operation cost).
  int64_t RequestCount() const { return requests_; }

  // One request of the standard exchange: the handle, the items, callbacks
  // served until the final reply, the reply checked and read.
  void Exchange(uint16_t code, TCallRef<void(TFrameWriter&)> items, TCallRef<void(TFrameReader&)> read = nullptr);
  // Answers the server's stream-conflict callbacks (kind 8) while set: reads
  // the callback's items and returns the action; unset, the answer is 0.
  using TStreamConflictServer = std::function<uint8_t(TFrameReader&)>;
  void SetStreamConflictServer(TStreamConflictServer server) { streamConflicts_ = std::move(server); }
  // The client's position: bookmark, BOF, EOF.
  void WritePosition(TFrameWriter& out) const;
  // The position items of a reply. Unless the bookmark's size is still to be
  // known (an open), it must be the cursor's bookmark size.
  void ReadPosition(TFrameReader& in, bool checkBookmark = true);
  // The bookmark read last has the cursor's bookmark size (15002 otherwise).
  void CheckBookmarkSize() const;

  // ---- Operations --------------------------------------------------------
  // OPENCURSOR; `read` reads the structure block (when the mirror is new),
  // sets the cursor up and reads the position and the active index.
  void Open(const std::string& tableName, bool exclusive, bool readOnly,
            const std::function<void(TFrameReader&)>& read);
  void Close();
  // The table operations as the cursor's side (the open and close in
  // remote_cursor.cpp, the others in remote_table_ops.cpp).
  void OpenCursor() override;
  void CloseCursor(bool force, std::exception_ptr& failure) override;
  void CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                   const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                   std::vector<TFieldDefinition>& fields, int indexCount, const TIndexDefinitions& indexes) override;
  bool KeepsCreatedTables() const override { return false; }
  void TableDeleted(const std::string& tableName) override;
  void TableRenamed(const std::string& tableName, const std::string& newName) override;
  void EmptyTable() override;
  TDataHeader ReadDataHeader() override;
  void AddIndex(TIndexDefinition& definition, bool primary, bool ignoreDuplicates, bool dataLostWanted,
                bool progressWanted) override;
  void DeleteIndex(int slot, const std::string& name) override;
  void DeleteAllIndexes() override;
  // The server changes its index; selectHere selects it in the cursor
  // before the reply's position (of the new index) is read.
  void SetIndexName(const std::string& name, const std::function<void()>& selectHere);
  // The first rows of a statement's result, which the server read with the
  // execution (the reply stands at their position at the beginning): the
  // next SetToBegin takes that position without a request and the reads
  // after it are served from them. Any request first drops them. The reply
  // is taken over (not copied) and left empty.
  void KeepFirstRows(TFrameReader& reply);
  void SetToBegin() override;
  void SetToEnd() override;
  bool SetToRecNo(int32_t n) override;
  void Refresh() override;
  bool SetToBookmark(const uint8_t* bookmark, bool keepFlags, bool noSync) override;
  void SetToCursor(TRemoteCursor& other);
  // The position as the cursor's side (remote_position.cpp): the twin's,
  // from the last reply; the index is the cursor's.
  void SetIndexName(const std::string& name) override;
  void GetBookmark(uint8_t* dest) const override;
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const override;
  // Both cursors must be twins on the same server (11308 otherwise).
  void SetToCursor(TDataCursor& other) override;
  int32_t GetRecordNumber() const override { return position_.RecordNumber; }
  int32_t GetRecordCount() const override { return position_.RecordCount; }
  int32_t GetPhysicalRecordNumber() const override { return position_.PhysicalRecordNumber; }
  int32_t PositionRecordNumber() const override;
  // With lock the mirror notes the lock the server took for the edit.
  uint16_t GetCurRecord(uint8_t* record, bool lock) override;
  // The copy's BLOBs get their handles here too.
  uint16_t CloneCurRecord(uint8_t* record) override;
  uint16_t GetNextRecord(uint8_t* record) override { return ReadOn(250, record); }
  uint16_t GetPriorRecord(uint8_t* record) override { return ReadOn(260, record); }
  // The position of the record written (its physical record number).
  int32_t Append(const uint8_t* record, bool reposition);
  void Modify(const uint8_t* record, bool unlock, bool reposition);
  void Delete(const uint8_t* record, bool reposition);
  void Cancel();
  // The edit as the cursor's side: the server writes; the mirror forgets
  // its edit.
  void AppendRecord(uint8_t* record, const TAppendOptions& options) override;
  void ModifyRecord(const uint8_t* record, const TModifyOptions& options) override;
  void DeleteRecord(const uint8_t* record, bool reposition) override;
  void CancelRecord() override;
  void ReleaseEditLock(uint32_t locked) override;
  // Locks and flushes as the cursor's side: requests, with the mirror
  // noting the table and record locks the server took or gave back.
  void LockTable() override;
  void UnlockTable() override;
  void LockRecordNumber(int32_t n, bool inRead) override;
  void UnlockRecord(int32_t n, bool noRequest) override;
  bool LockSemaphore(int32_t n) override;
  bool UnlockSemaphore(int32_t n) override;
  void FlushBuffers(TFlushFlags flags) override;
  void FlushOSBuffers() override;
  int64_t TableSize() override;
  // The server's replies fill the record buffers: nothing to read again
  // (an opening takes them after its field list, ReadOpeningPosition).
  void FieldListChanged() override {}
  // Keys travel unpadded; an empty key is an open end.
  void SetRange(const std::vector<uint8_t>& start, int32_t startFields, const std::vector<uint8_t>& end,
                int32_t endFields);
  // The cursor's bounds as keys (cursor_ranges.cpp).
  void SetRange(const TCursorRangeBounds& bounds) override;
  void ResetRange() override;
  bool Find(const uint8_t* key, int32_t keyLength, int32_t fieldCount, bool nearest, uint16_t partialLength,
            uint8_t* outRecord);
  bool Find(const TCursorFindOptions& options) override;
  // fieldNumbers: the 256-byte block of 128 field numbers.
  bool Locate(int16_t fieldCount, const uint8_t* fieldNumbers, const uint8_t* values, bool caseInsensitive,
              uint16_t partialLength, uint8_t* outRecord);
  bool Locate(const TCursorLocateOptions& options) override;
  // The table's stop words and its space and include characters (the
  // engine's defaults without a table).
  void GetTextIndexParams(std::vector<std::string>& stopWords, TCharSet& spaceChars,
                          TCharSet& includeChars) override;

  // ---- Filters -------------------------------------------------------------
  // A remote filter lives on the server; the client keeps a handle object
  // (no set of its own) with the server's handle and, for a callback filter,
  // the routine the server calls back for every record it tests.
  // `prepared` is the prepared tree of a filter text (else options.Tree).
  TFilter* AddFilter(const TFilterOptions& options, ExpressionPtr prepared);
  // The text is parsed and prepared here; the tree goes to the server.
  TFilter* AddFilter(const TFilterOptions& options) override;
  // nullptr: every filter; 10050 for one that is not the cursor's.
  void DropFilter(TFilter* filter) override;
  void ActivateFilter(TFilter* filter, bool active) override;
  double FilterTime() const override { return filterTime_; }
  // The optimisation level the server gave the filter.
  uint8_t FilterOptimizeLevel(const TFilter* filter) const;
  size_t FilterCount() const { return filters_.size(); }
  bool AnyFilterActive() const;

  // ---- BLOB handles ------------------------------------------------------
  // A remote cursor's handles hold the whole content, fetched by OPENBLOB;
  // reads and writes of bytes need no request, and the changed contents
  // travel with the record's append or modify. A handle carries the
  // server's identifier, so record buffers read the same on both sides.
  int32_t OpenBlob(int field, uint8_t* record, uint8_t mode, bool physical, bool engineOwned) override;
  void FreeBlob(int field, uint8_t* record, bool physical) override;
  int32_t GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
                  bool physical) override;
  void PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length,
               bool physical) override;
  void TruncateBlob(int field, uint8_t* record, int32_t length, bool physical) override;
  int32_t GetBlobSize(int field, const uint8_t* record, bool physical) override;
  void FreeAllBlobs(bool all) override;
  // The handles of the record's fields that are unmodified or the engine's.
  void FreeUnmodifiedBlobs(uint8_t* record) override;
  // One reference less on every handle the record's fields hold (no request).
  void ReleaseBlobHandles(uint8_t* record, bool physical) override;
  int OpenBlobCount() const override { return static_cast<int>(blobs_.size()); }
  // A write went through: the handles are unmodified again and the engine's
  // own are gone, as on the server.
  void BlobsWritten();

  // Record blocks: the reads (1270 to 1320) give a result, the count read,
  // the records and the bookmarks; the others their own reply items.
  uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) override;
  uint16_t ReadAbsoluteRecordBlock(int32_t recordNumber, int32_t& count, uint8_t* records,
                                   uint8_t* bookmarks) override;
  uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, int32_t& count,
                                   uint8_t* records, uint8_t* bookmarks) override;
  void RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) override;
  void AddRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                      uint8_t* bookmark) override;
  void UpdateRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                         uint8_t* bookmark) override;
  void DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) override;

 private:
  // The structure (first user of the table), the result's field list when
  // asked, the position and the active index of an opening reply.
  void ReadOpening(TFrameReader& structure, TFrameReader& in, bool resultFields);
  // The position and active index that end an opening reply.
  void ReadOpeningPosition(TFrameReader& in);
  // The server dropped the indexes of slots first to last.
  void DropIndexes(int first, int last);
  uint16_t ReadRecordBlock(uint16_t code, TCallRef<void(TFrameWriter&)> items, int32_t& count,
                           uint8_t* records, uint8_t* bookmarks);
  void WriteRecordBlock(uint16_t code, int32_t& count, const uint8_t* values, size_t valuesSize,
                        const TBlockBlobs& blobs, uint8_t* record, uint8_t* bookmark);
  // SETTOBEGIN or SETTOEND. With a read-ahead count above 1 a peer that
  // knows how brings the rows the next (prior) reads take from there.
  void MoveToEnd(uint16_t code);
  // A next or prior read, from the kept reply when it still serves.
  uint16_t ReadOn(uint16_t code, uint8_t* record);
  // One group of a read: result, position, record (skipped unless read);
  // packed, one item.
  uint16_t ReadGroup(TFrameReader& in, uint8_t* record, bool packed = false);
  uint16_t ReadPackedGroup(TFrameReader& in, uint8_t* record);
  // Rows of next and prior reads and first rows come packed.
  bool PackedRows() const;
  // A record item of exactly the cursor's record size.
  void ReadRecord(TFrameReader& in, uint8_t* record);
  void ServeCallback(int kind);
  struct TBlob {
    int32_t Id = 0;  // the server's
    TFieldDefinition Field;
    std::vector<uint8_t> Data;
    uint8_t Mode = 0;
    bool EngineOwned = false;
    bool Modified = false;
    int32_t References = 0;
    // The field's null byte and value as they were before the open.
    std::array<uint8_t, 9> Stored{};
  };
  const TFieldDefinition& BlobField(int field, bool physical) const;
  // The handle the field holds; 10030 when none.
  TBlob& CheckBlob(const TFieldDefinition& field, const uint8_t* record);
  TBlob* FindBlob(int32_t value);
  static void StoreBlob(uint8_t* record, const TBlob& blob);
  void DropBlob(const TBlob& blob);
  // The modified handles as items of an append or modify.
  void WriteBlobItems(TFrameWriter& out) const;
  std::vector<TBlob> blobs_;
  TStreamConflictServer streamConflicts_;
  struct TRemoteFilter {
    std::unique_ptr<TFilter> Handle;
    uint32_t ServerHandle = 0;
    uint8_t Level = 0;
    TFilterCallback Callback;
    ExpressionPtr Owned;
  };
  TRemoteFilter* FindFilter(const TFilter* filter);
  // 10050 unless the filter is nullptr or the cursor's.
  uint32_t ServerFilterHandle(TFilter* filter);
  std::vector<TRemoteFilter> filters_;
  double filterTime_ = 0;
  [[noreturn]] void RaiseDamaged() const;

  TDataCursor& cursor_;
  TCursorSideHost& host_;
  TRemoteConnection& connection_;
  uint32_t handle_ = 0;
  bool statementResult_ = false;
  TRemotePosition position_;
  bool reversed_ = false;
  int32_t readAhead_ = 1;
  uint16_t lastCode_ = 0;
  int64_t requests_ = 0;
  // The last read's reply, served from while it lasts.
  TFrameReader kept_;
  bool keptValid_ = false;
  TFrameReader firstRows_;
  bool firstRowsValid_ = false;
  // The server's cursor read rows ahead of the client's position (first
  // rows, read-ahead): a request without position items would act there.
  bool serverAhead_ = false;
  // Brings the server's cursor to the client's position when it read ahead.
  void BringServerHere();
  // The record count and counters of the kept reply's last packed row
  // that carried them.
  int32_t packedCount_ = 0;
  bool packedCountValid_ = false;
};

// The field numbers of a LOCATE request: 128 16-bit numbers.
inline constexpr int32_t kLocateFieldBlockSize = 256;

// Requests after which a pending read-ahead stays valid.
bool IsReadAheadExempt(uint16_t code);

// The client side of a new cursor on a remote directory: its twin asked for
// unless noServerCursor. 11308 when the directory's session has no
// connection.
std::unique_ptr<TRemoteCursor> NewRemoteCursor(TDataCursor& cursor, TCursorSideHost& host, TDataDirectory& directory,
                                               bool noServerCursor);

}  // namespace korvex
