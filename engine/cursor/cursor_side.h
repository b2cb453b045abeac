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

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex {

class TFilter;
struct TFilterOptions;

// The bytes of a record block's BLOB values, in field order.
using TBlockBlobs = std::vector<std::vector<uint8_t>>;
// A BLOB field's entry in a record block's values: present byte, length and
// an address that means nothing to the receiver.
inline constexpr size_t kBlockBlobEntrySize = 9;

class TCursorSide {
 public:
  virtual ~TCursorSide() = default;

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

  // ---- Reading -------------------------------------------------------------
  virtual uint16_t GetNextRecord(uint8_t* record) = 0;
  virtual uint16_t GetPriorRecord(uint8_t* record) = 0;
  // Bytes of the open table's files.
  virtual int64_t TableSize() = 0;
};

}  // namespace korvex
