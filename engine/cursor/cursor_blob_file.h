// TCursorBlobFile: the blocks of the open table's BLOB file as a cursor
// reaches them, and its BLOB handles (cursor_blobs.cpp).
//
// TDataCursor is one.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/pending_gate.h"

namespace korvex {

class TBlock;
class TBlobHandles;
class TFieldErrors;
class TOpenTable;

class TCursorBlobFile {
 public:
  TCursorBlobFile(const TCursorBlobFile&) = delete;
  TCursorBlobFile& operator=(const TCursorBlobFile&) = delete;

  // The free-block head and stamp counter.
  uint32_t GetFreeBlock() const;
  void SetFreeBlock(uint32_t block);
  uint32_t IncBlobCounter();
  // Block n pinned, with the blocks after it read ahead; false when another
  // user changed the table (read the record again). Give it back with
  // ReleaseBlock.
  bool ReadBlock(uint32_t n, int32_t readAhead, TBlock*& block);
  void ReleaseBlock(TBlock* block);
  // The free chain's head (or a new block), cleared and pinned; a block
  // given back heads the free chain.
  TBlock* TakeBlock();
  void ReturnBlock(TBlock& block);

  // Every BLOB field of the record opened for viewing (before triggers run;
  // local cursors only).
  void OpenAllBlobs(uint8_t* record, bool physical);
  TBlobHandles& BlobHandles();
  // A work buffer for BLOB values read by the filter's field routine.
  std::vector<uint8_t>& BlobScratch() { return blobScratch_; }

 protected:
  // The cursor's open table and its BLOB handles.
  TCursorBlobFile(const TOpenTable& table, TPendingGate<TBlobHandles>& blobs, const TFieldErrors& errors)
      : table_(table), blobs_(blobs), errors_(errors) {}
  ~TCursorBlobFile() = default;

 private:
  const TOpenTable& table_;
  TPendingGate<TBlobHandles>& blobs_;
  const TFieldErrors& errors_;
  std::vector<uint8_t> blobScratch_;
};

}  // namespace korvex
