// Blocks of the BLOB file. Block n (from 1) of size B lies at
// 512 + (n - 1) x B: an 18-byte header (prior block, next block, bytes used,
// stamp, total length of the value in the first block) and B - 18 bytes of
// value data. A value of L bytes takes ceil(L / (B - 18)) blocks, every one
// but the last full.
#pragma once

#include <cstdint>

#include "engine/values/byte_order.h"

namespace korvex {

inline constexpr int kBlobBlockHeaderSize = 18;
inline constexpr int64_t kBlobBlocksOffset = 512;
inline constexpr uint32_t kMinBlobBlockSize = 64;
inline constexpr uint32_t kMaxBlobBlockSize = 65536;

struct TBlockHeader {
  uint32_t PriorBlock = 0;   // 0 for the first block of a chain
  uint32_t NextBlock = 0;    // 0 for the last; in the free chain the next free block
  uint16_t BytesUsed = 0;    // 0 to B - 18
  uint32_t Stamp = 0;        // stamp of the value that owns the block
  uint32_t TotalLength = 0;  // first block: the value's length; others 0
};

inline TBlockHeader LoadBlockHeader(const uint8_t* block) {
  return {LoadU32(block), LoadU32(block + 4), LoadU16(block + 8), LoadU32(block + 10), LoadU32(block + 14)};
}

inline void StoreBlockHeader(const TBlockHeader& header, uint8_t* block) {
  StoreU32(block, header.PriorBlock);
  StoreU32(block + 4, header.NextBlock);
  StoreU16(block + 8, header.BytesUsed);
  StoreU32(block + 10, header.Stamp);
  StoreU32(block + 14, header.TotalLength);
}

// Blocks a value of `length` bytes takes with blocks of `blockSize` bytes.
inline uint32_t BlobBlocksNeeded(uint64_t length, uint32_t blockSize) {
  const uint64_t data = blockSize - kBlobBlockHeaderSize;
  return static_cast<uint32_t>((length + data - 1) / data);
}

}  // namespace korvex
