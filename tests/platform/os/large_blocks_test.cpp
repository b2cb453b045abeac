#include "platform/os/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>

namespace platform::os {
namespace {

uint8_t Pattern(size_t at) { return static_cast<uint8_t>(at * 131 % 251 + 1); }

// A block resized through heap and mapped sizes, in place and across the
// line between them: its bytes are kept up to the smaller size and what
// is added reads as zero, also after a shrink and a regrowth.
TEST(LargeBlocks, ResizesKeepTheBytesAndAddZeros) {
  const size_t sizes[] = {100,
                          kLargeBlockBytes - 1,
                          kLargeBlockBytes,
                          3 * kLargeBlockBytes + 17,
                          9 * kLargeBlockBytes,
                          (5 * kLargeBlockBytes) / 2,
                          12 * kLargeBlockBytes + 5,
                          kLargeBlockBytes / 2,
                          4 * kLargeBlockBytes};
  size_t size = 64;
  auto* block = static_cast<uint8_t*>(AllocateBlock(size));
  ASSERT_NE(block, nullptr);
  for (size_t at = 0; at < size; ++at) ASSERT_EQ(block[at], 0) << at;
  for (size_t at = 0; at < size; ++at) block[at] = Pattern(at);
  for (const size_t next : sizes) {
    block = static_cast<uint8_t*>(ResizeBlock(block, size, next));
    ASSERT_NE(block, nullptr) << next;
    const size_t kept = std::min(size, next);
    for (size_t at = 0; at < kept; ++at) ASSERT_EQ(block[at], Pattern(at)) << size << " -> " << next << " at " << at;
    for (size_t at = kept; at < next; ++at) ASSERT_EQ(block[at], 0) << size << " -> " << next << " at " << at;
    size = next;
    for (size_t at = kept; at < size; ++at) block[at] = Pattern(at);
  }
  FreeBlock(block, size);
}

TEST(LargeBlocks, NewVectorsReadAsZeroAndResizingKeepsElements) {
  TLargeVector<int32_t> numbers(3 * kLargeBlockBytes / sizeof(int32_t));
  for (const int32_t n : numbers) ASSERT_EQ(n, 0);
  numbers[0] = 7;
  numbers.back() = 9;
  const size_t last = numbers.size() - 1;
  numbers.resize(numbers.size() * 2);
  EXPECT_EQ(numbers[0], 7);
  EXPECT_EQ(numbers[last], 9);
  TLargeVector<uint8_t> small(10, 5);
  EXPECT_EQ(small[9], 5);
}

}  // namespace
}  // namespace platform::os
