#include "platform/os/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>

#include "tests/support/resident_memory.h"

namespace platform::os {
namespace {

uint8_t Pattern(size_t at) { return static_cast<uint8_t>(at * 131 % 251 + 1); }

using testing_support::ResidentKiB;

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

// A block read through from its start gives that part's memory back while
// the rest keeps its bytes; a heap block is left as it is.
TEST(LargeBlocks, TheFrontOfABlockGoesBackAndTheRestStays) {
  const size_t size = 24 * kLargeBlockBytes + 300;
  auto* block = static_cast<uint8_t*>(AllocateBlock(size));
  ASSERT_NE(block, nullptr);
  for (size_t at = 0; at < size; ++at) block[at] = Pattern(at);
  const int64_t filled = ResidentKiB();
  const size_t used = 17 * kLargeBlockBytes + 5;
  GiveBackFront(block, size, used);
  EXPECT_LE(ResidentKiB(), filled - 14 * 1024);
  // Bytes not given back keep their values (a huge page is never cut).
  for (size_t at = used; at < size; ++at) ASSERT_EQ(block[at], Pattern(at)) << at;
  FreeBlock(block, size);
  auto* small = static_cast<uint8_t*>(AllocateBlock(4096));
  for (size_t at = 0; at < 4096; ++at) small[at] = Pattern(at);
  GiveBackFront(small, 4096, 4096);
  for (size_t at = 0; at < 4096; ++at) ASSERT_EQ(small[at], Pattern(at)) << at;
  FreeBlock(small, 4096);
}

}  // namespace
}  // namespace platform::os
