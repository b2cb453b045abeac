// TBlobFile: the BLOB file of a table; TBlock, its cached unit; TBlobBuffer,
// the in-memory copy of one BLOB value a cursor has open.
//
// Layout: the 512-byte BLOB header, then the blocks of B bytes (B the data
// header's BLOB block size): block n at 512 + (n - 1) x B. Each value is a
// chain of blocks carrying the value's stamp; the first holds the total
// length. Freed blocks form a last-in first-out chain through their next
// field. When the table is encrypted the header and every block are each one
// cipher buffer. The file exists only for tables with BLOB fields.
//
// Nothing read from the file is trusted: a block size outside 64 to 65536
// refuses the open (KORVEX_HEADERCORRUPT); a block claiming more bytes than
// it holds, or a chain pointer outside the file, is KORVEX_MEMOCORRUPT; a
// chain shorter than its total length, or one that runs in a circle, is
// KORVEX_ENDOFBLOB / KORVEX_MEMOCORRUPT.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blob_block.h"
#include "engine/storage/data_file.h"
#include "engine/storage/safe_object.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_header_file.h"
#include "engine/storage/table_headers.h"

namespace korvex {

class TBlobFile;

class TBlock : public TByteBuffer {
 public:
  explicit TBlock(TBlobFile& file);

  // Also the header.
  void Assign(const TBuffer& other) override;
  // Data and header zero.
  void Clear(int32_t tag) override;
  void LoadFromImage(const uint8_t* image) override;
  void SaveToImage(uint8_t* image) override;

  bool Damaged() const { return damaged_; }
  const TBlockHeader& Header() const { return header_; }
  uint32_t GetPriorBlock() const { return header_.PriorBlock; }
  void SetPriorBlock(uint32_t n);
  uint32_t GetNextBlock() const { return header_.NextBlock; }
  void SetNextBlock(uint32_t n);
  uint32_t GetStamp() const { return header_.Stamp; }
  void SetStamp(uint32_t stamp);
  uint32_t GetTotalLength() const { return header_.TotalLength; }
  void SetTotalLength(uint32_t length);
  uint16_t GetBytesUsed() const { return header_.BytesUsed; }
  // Also sizes the data area to n bytes.
  void SetBytesUsed(uint16_t n);
  // KORVEX_INVALIDBLOBLEN for more than a block's data area; the count is cut
  // to the bytes used. Returns the bytes copied.
  int32_t ReadData(int32_t offset, int32_t count, uint8_t* destination);
  // KORVEX_INVALIDBLOBLEN past the data area; bytes used := offset + count.
  int32_t WriteData(int32_t offset, int32_t count, const uint8_t* source);

 private:
  int32_t Capacity() const;

  TBlobFile& file_;
  TBlockHeader header_;
  bool damaged_ = false;
};

class TBlobFile : public TTableHeaderFile<TBlobHeader> {
 public:
  TBlobFile(TTableFileOwner& table, TDataFile& dataFile, TEngineCore* engine = nullptr);

  std::string GetName() const override { return GetTableName(); }
  void Open() override;
  // As TIndexFile's: open without reading, and the checks of the header read.
  void OpenUnread();
  void CheckOpenedHeader();
  void CreateFile() override;

  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckCanGrow() override;
  void AddUnit() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadLimit() override { return 16; }
  int32_t GetUnitSize() override { return static_cast<int32_t>(BlockSize()); }
  int32_t GetBufferSize() override { return static_cast<int32_t>(BlockSize()) - kBlobBlockHeaderSize; }
  int64_t GetDataOffset() override { return kBlobBlocksOffset; }
  uint32_t GetUnitCount() override;
  int32_t GetCapacityStep() override { return 32; }
  int32_t GetReadAheadCount(TBufferCursor* cursor, int direction) override;
  void Truncate() override;
  // KORVEX_HEADERCORRUPT when the first free block is not a valid block.
  void CheckHeader() override;
  using TTableHeaderFile::VerifyHeader;
  bool VerifyHeader(TVerifyLog& log, bool reportOnly) override;

  uint32_t BlockSize() const { return dataFile_.GetBlobBlockSize(); }
  // The chain's head, or the next block number when the chain is empty.
  uint32_t GetFreeBlock() const;
  void SetFreeBlock(uint32_t n);
  // 0, or 1 to the number of blocks.
  bool IsValidBlock(uint32_t n) const;

  // The pinned block n (n = blocks + 1 appends one); KORVEX_MEMOCORRUPT for a
  // number outside the file or a damaged block. False when another user
  // changed the table.
  bool GetBlock(TBufferCursor* cursor, uint32_t n, TBlock*& block, bool readAhead = false);
  // The head of the free chain (or a new block), cleared, pinned.
  TBlock* TakeFreeBlock(TBufferCursor* cursor);
  // Makes the block the head of the free chain.
  void FreeBlock(TBlock& block);

  TCipherContext* CipherKey() { return dataFile_.CipherKey(); }
  TDataFile& DataFile() const { return dataFile_; }


 protected:
  TCipherContext* HeaderKey() override { return CipherKey(); }

 public:
  // Raises the code naming this file's database and table.
  [[noreturn]] void RaiseError(uint16_t code);

 private:

  TDataFile& dataFile_;
};

// Chain operations of the cursor ----------------------------------------------

// Reads the value whose chain starts at firstBlock. False when the first
// block carries another stamp (the value was replaced since the record was
// read). KORVEX_ENDOFBLOB when the chain holds less than its total length,
// KORVEX_MEMOCORRUPT for a pointer outside the file or a circular chain.
bool ReadBlobValue(TBlobFile& file, TBufferCursor* cursor, const TBlobReference& reference, std::vector<uint8_t>& value);
// Writes a value under a new stamp, reusing the chain at reference's first
// block (0: a new chain); blocks the value no longer needs go to the free
// chain. An empty value frees the chain. Returns the new reference.
TBlobReference WriteBlobValue(TBlobFile& file, TBufferCursor* cursor, const TBlobReference& reference,
                              uint32_t stamp, const uint8_t* data, uint32_t length);
// Returns every block of the chain to the free chain, the first block first.
void FreeBlobValue(TBlobFile& file, TBufferCursor* cursor, TBlobReference& reference);

// The in-memory copy of one BLOB value.
class TBlobBuffer : public TSafeObject {
 public:
  // Compresses through engine (the process's engine when none is given).
  explicit TBlobBuffer(TEngineCore* engine = nullptr);

  // Resizes (new bytes zero) and sets Modified when n differs.
  void SetSize(uint32_t n);
  void AddReference() { ++ReferenceCount; }
  void ReleaseReference() {
    if (ReferenceCount > 0) --ReferenceCount;
  }
  // Keeps a copy of the data as read.
  void SaveOriginal() { Original = Data; }
  // Compress or decompress at the field's level (nothing at level 0 or for
  // empty data); KORVEX_COMPRESS / KORVEX_UNCOMPRESS on failure.
  void Compress();
  void Decompress();

  bool Modified = false;
  uint32_t Stamp = 0;
  TFieldDefinition Field;
  uint32_t FirstBlock = 0;
  uint32_t RecordNumber = 0;
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Original;
  uint8_t OpenMode = 0;
  int32_t ReferenceCount = 0;
  bool Internal = false;          // opened by the engine's own work
  uint32_t ServerHandle = 0;      // remote sessions: the server's buffer

 private:
  TEngineCore& engine_;
};

}  // namespace korvex
