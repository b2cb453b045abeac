// TCursorSide: the part of a cursor's work that depends on where its table
// lives.
//
// A cursor on a local directory does it on the table's files (TLocalCursor,
// local_cursor.h); a cursor of a session connected to a database server sends
// it to its twin on the server (TRemoteCursor, remote_cursor.h). TDataCursor
// is the front both share: it takes its side once, when it is made, and hands
// these operations to it without asking which side it has. Each operation
// keeps the contract TDataCursor states for it; a side is used by the thread
// that owns the cursor's session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/session/table_options.h"
#include "engine/storage/flush_flags.h"
#include "engine/storage/table_headers.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TDataCursor;
class TDataTable;
class TFieldErrors;
class TFilter;
class TRecordWriter;
struct TAppendOptions;
struct TEditNotes;
struct TFilterOptions;
struct TModifyOptions;

// The bytes of a record block's BLOB values, in field order.
using TBlockBlobs = std::vector<std::vector<uint8_t>>;
// A BLOB field's entry in a record block's values: present byte, length and
// an address that means nothing to the receiver.
inline constexpr size_t kBlockBlobEntrySize = 9;

// Bounds of a range: keys of the active index, or record buffers whose key
// is built. A count of key fields short of the index's (and any count on
// an index that is not unique) makes the bound partial: the start takes
// the lowest, the end the highest key of what it leaves open. A missing
// start is the lowest key, a missing end the highest.
struct TCursorRangeBounds {
  bool KeysGiven = false;
  const uint8_t* Start = nullptr;
  int32_t StartFieldCount = 0;
  const uint8_t* End = nullptr;
  int32_t EndFieldCount = 0;
};

struct TCursorFindOptions {
  bool KeyGiven = false;
  const uint8_t* KeyOrRecord = nullptr;  // nothing: not found
  uint8_t* OutRecord = nullptr;
  // Characters of the field after the first FieldCount key fields that
  // must match (a string prefix); 0: whole fields.
  uint16_t PartialLength = 0;
  bool Nearest = false;
  int32_t FieldCount = 0;  // 0: every key field
};

struct TCursorLocateOptions {
  int16_t FieldCount = 0;
  std::array<int16_t, kMaxKeyFields> FieldNumbers{};
  uint8_t* OutRecord = nullptr;
  // The last located field (a string) matches by its first characters.
  uint16_t PartialLength = 0;
  bool CaseInsensitive = false;
  const uint8_t* Record = nullptr;  // the values; nothing: not found
};

// What a side, and the cursor's whole-table part (cursor_table_files.h),
// reach of their cursor beyond its public front: the steps of an open and a
// close, the writer, the open table and the edit's notes. TDataCursor
// answers it.
class TCursorSideHost {
 public:
  // The field list and the position forgotten before a table is taken.
  virtual void BeginOpening() = 0;
  // The table just opened or created becomes the cursor's open table.
  virtual void TakeOpenTable(TDataTable* table) = 0;
  // The open table's read-only modes, locale and record size.
  virtual void TakeTableModes() = 0;
  virtual void TakeRecordBuffers() = 0;
  // Everything an open builds once the table is taken (cursor_open.cpp).
  virtual void FinishOpen() = 0;
  // What closing forgets besides the table and the field list.
  virtual void DropCursorState(bool keepKeyLayouts) = 0;
  // Held answer rows go unstored (the table is emptied).
  virtual void DropHeldAnswer() = 0;
  // The open table; KORVEX_OSENOENT while closed.
  virtual TDataTable& OpenTable() const = 0;
  virtual TRecordWriter& Writer() = 0;
  // The cursor's errors naming its table and a field.
  virtual const TFieldErrors& FieldErrors() const = 0;
  // The edit's notes (stored_record_note.h): the record the edit holds
  // locked among them.
  virtual TEditNotes& EditNotes() = 0;

 protected:
  ~TCursorSideHost() = default;
};

class TCursorSide {
 public:
  virtual ~TCursorSide() = default;

  // ---- Whole tables --------------------------------------------------------
  // Opens the table the cursor names (the front checked it is closed).
  virtual void OpenCursor() = 0;
  // The side's part of a close, before the front forgets the table; unless
  // forced, a failure is kept in `failure` for the front to raise.
  virtual void CloseCursor(bool force, std::exception_ptr& failure) = 0;
  // The front made the table's entry: locally the text-index parameters
  // are set, remotely the server makes the files (it may take `fields`).
  virtual void CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                           const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                           std::vector<TFieldDefinition>& fields, int indexCount,
                           const TIndexDefinitions& indexes) = 0;
  // Whether a created table may stay open for the cursor.
  virtual bool KeepsCreatedTables() const = 0;
  // The directory deleted or renamed the table.
  virtual void TableDeleted(const std::string& tableName) = 0;
  virtual void TableRenamed(const std::string& tableName, const std::string& newName) = 0;
  virtual void EmptyTable() = 0;
  virtual TDataHeader ReadDataHeader() = 0;
  // The front checked the cursor and worked out the definition's key.
  virtual void AddIndex(TIndexDefinition& definition, bool primary, bool ignoreDuplicates, bool dataLostWanted,
                        bool progressWanted) = 0;
  // The index of that slot, found by that name.
  virtual void DeleteIndex(int slot, const std::string& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  // The table's stop words and its space and include characters of the
  // text index (the engine's defaults for a table that keeps none).
  virtual void GetTextIndexParams(std::vector<std::string>& stopWords, TCharSet& spaceChars,
                                  TCharSet& includeChars) = 0;

  // ---- BLOB handles --------------------------------------------------------
  virtual int32_t OpenBlob(int field, uint8_t* record, uint8_t mode, bool physical, bool engineOwned) = 0;
  virtual void FreeBlob(int field, uint8_t* record, bool physical) = 0;
  virtual int32_t GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
                          bool physical) = 0;
  virtual void PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length,
                       bool physical) = 0;
  virtual void TruncateBlob(int field, uint8_t* record, int32_t length, bool physical) = 0;
  virtual int32_t GetBlobSize(int field, const uint8_t* record, bool physical) = 0;
  virtual void FreeAllBlobs(bool all) = 0;
  virtual void FreeUnmodifiedBlobs(uint8_t* record) = 0;
  virtual void ReleaseBlobHandles(uint8_t* record, bool physical) = 0;
  virtual int OpenBlobCount() const = 0;

  // ---- Filters -------------------------------------------------------------
  virtual TFilter* AddFilter(const TFilterOptions& options) = 0;
  virtual void DropFilter(TFilter* filter) = 0;
  virtual void ActivateFilter(TFilter* filter, bool active) = 0;
  virtual double FilterTime() const = 0;

  // ---- Record blocks -------------------------------------------------------
  virtual uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual uint16_t ReadAbsoluteRecordBlock(int32_t recordNumber, int32_t& count, uint8_t* records,
                                           uint8_t* bookmarks) = 0;
  virtual uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, int32_t& count,
                                           uint8_t* records, uint8_t* bookmarks) = 0;
  virtual void RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) = 0;
  virtual void AddRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                              uint8_t* bookmark) = 0;
  virtual void UpdateRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                                 uint8_t* bookmark) = 0;
  virtual void DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) = 0;

  // ---- Ranges, Find and Locate ----------------------------------------------
  virtual void SetRange(const TCursorRangeBounds& bounds) = 0;
  virtual void ResetRange() = 0;
  virtual bool Find(const TCursorFindOptions& options) = 0;
  virtual bool Locate(const TCursorLocateOptions& options) = 0;

  // ---- Position ------------------------------------------------------------
  // The public moves, bookmarks and what the position reports: locally the
  // navigator's, remotely the twin's (as its last reply left them).
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual bool SetToRecNo(int32_t n) = 0;
  virtual void Refresh() = 0;
  virtual void SetIndexName(const std::string& name) = 0;
  virtual void GetBookmark(uint8_t* dest) const = 0;
  virtual int CompareBookmarks(const uint8_t* a, const uint8_t* b) const = 0;
  virtual bool SetToBookmark(const uint8_t* bookmark, bool keepFlags, bool noSync) = 0;
  virtual void SetToCursor(TDataCursor& other) = 0;
  virtual int32_t GetRecordNumber() const = 0;
  virtual int32_t GetRecordCount() const = 0;
  virtual int32_t GetPhysicalRecordNumber() const = 0;
  virtual int32_t PositionRecordNumber() const = 0;

  // ---- Locks and flushes ----------------------------------------------------
  // Locally the cursor's locks (cursor_locks.h); remotely requests to the
  // server, the table mirror noting the locks it took. A remote record lock
  // comes with the request that asked for it; noRequest: the server already
  // gave it back.
  virtual void LockTable() = 0;
  virtual void UnlockTable() = 0;
  virtual void LockRecordNumber(int32_t n, bool inRead) = 0;
  virtual void UnlockRecord(int32_t n, bool noRequest) = 0;
  virtual bool LockSemaphore(int32_t n) = 0;
  virtual bool UnlockSemaphore(int32_t n) = 0;
  virtual void FlushBuffers(TFlushFlags flags) = 0;
  virtual void FlushOSBuffers() = 0;

  // ---- Reading and editing ---------------------------------------------------
  virtual uint16_t GetCurRecord(uint8_t* record, bool lock) = 0;
  virtual uint16_t CloneCurRecord(uint8_t* record) = 0;
  virtual uint16_t GetNextRecord(uint8_t* record) = 0;
  virtual uint16_t GetPriorRecord(uint8_t* record) = 0;
  virtual void AppendRecord(uint8_t* record, const TAppendOptions& options) = 0;
  virtual void ModifyRecord(const uint8_t* record, const TModifyOptions& options) = 0;
  virtual void DeleteRecord(const uint8_t* record, bool reposition) = 0;
  virtual void CancelRecord() = 0;
  // The edit's record lock given back (or, remotely, the mirror's note of
  // the server's lock dropped).
  virtual void ReleaseEditLock(uint32_t locked) = 0;
  // Bytes of the open table's files.
  virtual int64_t TableSize() = 0;

  // ---- Field list --------------------------------------------------------------
  // The front replaced the field list of an open cursor (computed slots may
  // lengthen the record): locally the record buffers follow and the current
  // record is read again into the new layout.
  virtual void FieldListChanged() = 0;
};

}  // namespace korvex
