// TLocalCursor: the side of a cursor whose table is in a local directory
// (cursor_side.h). It works through the cursor's public front and the two
// collaborators the front hands it, each behind its gate, so an answer's held
// rows are stored before anything here reads or changes the table.
#pragma once

#include <cstdint>

#include "engine/cursor/cursor_side.h"
#include "engine/cursor/pending_gate.h"

namespace korvex {

class TBlobHandles;
class TCursorFilters;
class TDataCursor;

class TLocalCursor final : public TCursorSide {
 public:
  TLocalCursor(TDataCursor& cursor, TPendingGate<TBlobHandles>& blobs, TPendingGate<TCursorFilters>& filters)
      : cursor_(cursor), blobs_(blobs), filters_(filters) {}
  TLocalCursor(const TLocalCursor&) = delete;
  TLocalCursor& operator=(const TLocalCursor&) = delete;

  int32_t OpenBlob(int field, uint8_t* record, uint8_t mode, bool physical, bool engineOwned) override;
  void FreeBlob(int field, uint8_t* record, bool physical) override;
  int32_t GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
                  bool physical) override;
  void PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length,
               bool physical) override;
  void TruncateBlob(int field, uint8_t* record, int32_t length, bool physical) override;
  int32_t GetBlobSize(int field, const uint8_t* record, bool physical) override;
  void FreeAllBlobs(bool all) override;
  void FreeUnmodifiedBlobs(uint8_t* record) override;
  void ReleaseBlobHandles(uint8_t* record, bool physical) override;
  int OpenBlobCount() const override;

  TFilter* AddFilter(const TFilterOptions& options) override;
  void DropFilter(TFilter* filter) override;
  void ActivateFilter(TFilter* filter, bool active) override;
  double FilterTime() const override;

  // record_blocks.cpp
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

  uint16_t GetNextRecord(uint8_t* record) override;
  uint16_t GetPriorRecord(uint8_t* record) override;
  int64_t TableSize() override;

 private:
  // The shared steps of the block reads: slots start..count forwards, or
  // count..1 backwards (compact moves what a short read filled to the front).
  uint16_t ReadRecordsForward(int32_t start, int32_t& count, uint8_t* records, uint8_t* bookmarks);
  uint16_t ReadRecordsBackward(int32_t& count, uint8_t* records, uint8_t* bookmarks, bool compact);
  uint8_t* BlockRecord(uint8_t* records, int32_t slot) const;
  uint8_t* BlockBookmark(uint8_t* bookmarks, int32_t slot) const;
  void FillBlockFields(uint8_t* record, const uint8_t* values, const TBlockBlobs& blobs);

  TDataCursor& cursor_;
  TPendingGate<TBlobHandles>& blobs_;
  TPendingGate<TCursorFilters>& filters_;
};

}  // namespace korvex
