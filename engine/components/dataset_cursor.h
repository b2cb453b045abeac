// TDataSetCursor: what an engine data set asks of the cursor behind it.
//
// TEngineDataSetCursor answers it with a table cursor (TDataCursor) of a
// database directory; tests answer it with a cursor of their own. Field
// numbers are 1-based positions in the cursor's field list; record buffers
// are engine records of RecordSize bytes. Reading operations return the
// cursor's result codes (0, 8705 before the first record, 8706 after the
// last, 8709 no current record); failures raise EKORVEXEngineError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/record_codec.h"

namespace korvex {
class TDataCursor;
class TDataDirectory;
}  // namespace korvex

namespace korvex::components {

// Key field numbers of the pseudo-fields RecordID and RecordHash.
inline constexpr uint16_t kRecordIdKeyField = 65535;
inline constexpr uint16_t kRecordHashKeyField = 65534;

// A cursor's filter (owned by the cursor, which frees it when it is dropped
// or the cursor goes).
using TFilterHandle = void*;
// A callback filter's test of one record image; true keeps the record.
using TRecordFilter = std::function<bool(const uint8_t* record)>;

class TDataSetCursor {
 public:
  virtual ~TDataSetCursor() = default;

  // ---- Layout
  virtual int32_t RecordSize() const = 0;
  virtual int32_t BookmarkSize() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual int FieldCount() const = 0;
  virtual const TCursorField& Field(int n) const = 0;
  // Columns a live query result computes from other columns.
  virtual bool HasComputed() const = 0;
  // A result cursor that belongs to an SQL statement: the statement frees it.
  virtual bool StatementOwned() const { return false; }
  // A live result over a base table.
  virtual bool LiveResult() const { return false; }
  virtual bool Filtered() const = 0;
  // Key field numbers of the active index (none in natural order).
  virtual std::vector<uint16_t> IndexKeyFields() const = 0;

  // ---- Records and fields
  virtual void ClearRecord(uint8_t* record) const = 0;
  // Cleared, then the fields' default values.
  virtual void InitRecord(uint8_t* record) const = 0;
  // value receives the field's native bytes (4 for a BLOB field).
  virtual void GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const = 0;
  // Null value stores null; texts are cut to the size and take the field's case.
  virtual void SetFieldData(int field, uint8_t* record, const void* value) = 0;

  // ---- Position
  virtual uint16_t GetCurRecord(uint8_t* record, bool lock) = 0;
  virtual uint16_t GetNextRecord(uint8_t* record) = 0;
  virtual uint16_t GetPriorRecord(uint8_t* record) = 0;
  virtual uint16_t CloneCurRecord(uint8_t* record) = 0;
  virtual int32_t RecordNumber() const = 0;
  virtual int32_t RecordCount() const = 0;
  virtual uint32_t TotalRecordCount() const = 0;
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual bool SetToRecNo(int32_t n) = 0;
  virtual void GetBookmark(uint8_t* bookmark) const = 0;
  virtual bool SetToBookmark(const uint8_t* bookmark) = 0;
  virtual int CompareBookmarks(const uint8_t* a, const uint8_t* b) const = 0;
  // Up to `count` records from record number `first` on into `records`
  // (count records of RecordSize bytes); how many were read. The cursor ends
  // on the last one read.
  virtual int32_t ReadRecordBlock(int32_t first, int32_t count, uint8_t* records);
  // Up to `count` records by position, with their bookmarks (count of
  // BookmarkSize bytes): from the record `offset` records after the
  // bookmark's (before it when negative, never before the first; 0 the
  // bookmark's own); with no bookmark from the (offset + 1)-th record, or,
  // when offset is negative, the -offset-th counted back from the end. How
  // many were read; 0 when the bookmark's record is gone; -1 when the cursor
  // cannot read so.
  virtual int32_t ReadBookmarkBlock(int32_t offset, const uint8_t* bookmark, int32_t count, uint8_t* records,
                                    uint8_t* bookmarks);

  // ---- Writing
  // Stays on the new record.
  virtual void AppendRecord(uint8_t* record) = 0;
  // Releases the edit's lock, checks unique keys and stays on the record.
  virtual void ModifyRecord(const uint8_t* record) = 0;
  // Ends an edit: the record lock is released.
  virtual void CancelRecord() = 0;
  // Repositions afterwards.
  virtual void DeleteRecord(const uint8_t* record) = 0;
  virtual void Refresh() = 0;
  [[noreturn]] virtual void RaiseError(uint16_t code, const std::string& text) const = 0;

  // ---- Remote reads: records a next or prior request asks for.
  virtual int32_t RecordsPerRemoteRead() const = 0;
  virtual void SetRecordsPerRemoteRead(int32_t count) = 0;

  // ---- Flushing
  virtual bool Exclusive() const = 0;
  virtual bool InTransaction() const = 0;
  virtual void FlushBuffers(bool force) = 0;
  virtual void FlushOSBuffers() = 0;

  // ---- BLOBs of a record buffer's fields
  // Opens the field's BLOB (for writing when asked) and gives its size.
  virtual int32_t OpenBlob(int field, uint8_t* record, bool write) = 0;
  virtual void FreeBlob(int field, uint8_t* record) = 0;
  virtual int32_t GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length) = 0;
  virtual void PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length) = 0;
  virtual void TruncateBlob(int field, uint8_t* record, int32_t length) = 0;
  virtual int32_t GetBlobSize(int field, const uint8_t* record) = 0;
  // The handles of the record's unchanged BLOBs (an edit cancelled).
  virtual void FreeUnmodifiedBlobs(uint8_t* record) = 0;

  // ---- Filters, searches, the index and ranges. A cursor that cannot do
  // them raises "Capability not supported".
  // A new inactive filter from a filter text (10051 when it does not parse)
  // or from a routine.
  virtual TFilterHandle AddFilter(const std::string& text, bool caseInsensitive, bool noPartialCompare);
  virtual TFilterHandle AddCallbackFilter(TRecordFilter filter);
  virtual void ActivateFilter(TFilterHandle filter);
  virtual void DeactivateFilter(TFilterHandle filter);
  virtual void DropFilter(TFilterHandle filter);
  // The number of the table field behind a field of that name; 0 when the
  // cursor has none.
  virtual int PhysicalFieldNumber(const std::string& name) const;
  // The first visible record whose fields (table field numbers) hold the
  // key record's values, the last one compared by its first partialLength
  // characters when not 0; on success the cursor stands on it and `result`
  // holds it.
  virtual bool Locate(const std::vector<int16_t>& fields, const uint8_t* keyRecord, bool caseInsensitive,
                      uint16_t partialLength, uint8_t* result);
  // Makes the index of that name the cursor's order ("" the primary index),
  // keeping the position.
  virtual void SetIndexName(const std::string& name);
  // Restricts the order to the keys of the start and end records (nullptr:
  // open), each over its first `count` key fields (0: the whole key).
  virtual void SetRange(const uint8_t* start, int32_t startCount, const uint8_t* end, int32_t endCount);
  virtual void ResetRange();
  virtual bool RangeActive() const;
};

// The whole BLOB of a field of a record buffer: opened for reading, read,
// and its handle freed in every case.
std::vector<uint8_t> ReadWholeBlob(TDataSetCursor& cursor, int field, uint8_t* record);

// How an engine table cursor is opened.
struct TEngineCursorOptions {
  bool Exclusive = false;
  bool ReadOnly = false;
};

class TEngineDataSetCursor : public TDataSetCursor {
 public:
  // Opens the named table of the directory with its primary index.
  TEngineDataSetCursor(TDataDirectory& directory, const std::string& tableName, const TEngineCursorOptions& options);
  // Wraps an open cursor another owner keeps (an SQL statement's result, or
  // the cursor whose record a trigger sees; `physical` names BLOB fields by
  // their place among the table's fields).
  explicit TEngineDataSetCursor(TDataCursor& cursor, bool statementOwned, bool physical = false);
  ~TEngineDataSetCursor() override;

  TDataCursor& Cursor() const { return *cursor_; }

  int32_t RecordSize() const override;
  int32_t BookmarkSize() const override;
  bool ReadOnly() const override;
  int FieldCount() const override;
  const TCursorField& Field(int n) const override;
  bool HasComputed() const override;
  bool StatementOwned() const override { return !owned_; }
  bool LiveResult() const override { return live_; }
  // A statement's result whose rows are its base table's.
  void SetLiveResult(bool live) { live_ = live; }
  bool Filtered() const override;
  std::vector<uint16_t> IndexKeyFields() const override;
  void ClearRecord(uint8_t* record) const override;
  void InitRecord(uint8_t* record) const override;
  void GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const override;
  void SetFieldData(int field, uint8_t* record, const void* value) override;
  uint16_t GetCurRecord(uint8_t* record, bool lock) override;
  uint16_t GetNextRecord(uint8_t* record) override;
  uint16_t GetPriorRecord(uint8_t* record) override;
  uint16_t CloneCurRecord(uint8_t* record) override;
  int32_t RecordNumber() const override;
  int32_t RecordCount() const override;
  uint32_t TotalRecordCount() const override;
  void SetToBegin() override;
  void SetToEnd() override;
  bool SetToRecNo(int32_t n) override;
  void GetBookmark(uint8_t* bookmark) const override;
  bool SetToBookmark(const uint8_t* bookmark) override;
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const override;
  // As few record-block reads as the records fit in: one request through a
  // server for what a view shows.
  int32_t ReadRecordBlock(int32_t first, int32_t count, uint8_t* records) override;
  // The first or last records, or the ones from a bookmark, in one block
  // read where they fit in one.
  int32_t ReadBookmarkBlock(int32_t offset, const uint8_t* bookmark, int32_t count, uint8_t* records,
                            uint8_t* bookmarks) override;
  void AppendRecord(uint8_t* record) override;
  void ModifyRecord(const uint8_t* record) override;
  void CancelRecord() override;
  void DeleteRecord(const uint8_t* record) override;
  void Refresh() override;
  [[noreturn]] void RaiseError(uint16_t code, const std::string& text) const override;
  int32_t RecordsPerRemoteRead() const override { return recordsPerRead_; }
  // A remote cursor asks for that many records with each next or prior read
  // (never fewer than it was given when wrapped, nor more than a reply holds).
  void SetRecordsPerRemoteRead(int32_t count) override;
  bool Exclusive() const override;
  bool InTransaction() const override;
  void FlushBuffers(bool force) override;
  void FlushOSBuffers() override;
  int32_t OpenBlob(int field, uint8_t* record, bool write) override;
  void FreeBlob(int field, uint8_t* record) override;
  int32_t GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length) override;
  void PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length) override;
  void TruncateBlob(int field, uint8_t* record, int32_t length) override;
  int32_t GetBlobSize(int field, const uint8_t* record) override;
  void FreeUnmodifiedBlobs(uint8_t* record) override;
  TFilterHandle AddFilter(const std::string& text, bool caseInsensitive, bool noPartialCompare) override;
  TFilterHandle AddCallbackFilter(TRecordFilter filter) override;
  void ActivateFilter(TFilterHandle filter) override;
  void DeactivateFilter(TFilterHandle filter) override;
  void DropFilter(TFilterHandle filter) override;
  int PhysicalFieldNumber(const std::string& name) const override;
  bool Locate(const std::vector<int16_t>& fields, const uint8_t* keyRecord, bool caseInsensitive,
              uint16_t partialLength, uint8_t* result) override;
  void SetIndexName(const std::string& name) override;
  void SetRange(const uint8_t* start, int32_t startCount, const uint8_t* end, int32_t endCount) override;
  void ResetRange() override;
  bool RangeActive() const override;

 private:
  std::unique_ptr<TDataCursor> own_;
  TDataCursor* cursor_;
  bool owned_;
  bool physical_ = false;
  bool live_ = false;
  int32_t recordsPerRead_ = 1;
  int32_t baseReadAhead_ = 1;
};

}  // namespace korvex::components
