// TCursorBlobFile: the blocks of the open table's BLOB file as a cursor
// reaches them (cursor_blobs.cpp).
//
// TDataCursor is one.
#pragma once

#include <cstdint>

namespace korvex {

class TBlock;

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

 protected:
  TCursorBlobFile() = default;
  ~TCursorBlobFile() = default;
};

}  // namespace korvex
