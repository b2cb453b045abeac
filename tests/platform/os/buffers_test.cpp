/*
 * Checks that a buffer and its recorded size change together through growing, shrinking and
 * release, and that sizes round up to a multiple.
 */
#include "platform/os/buffers.h"

#include <gtest/gtest.h>

namespace platform::os {
namespace {

TEST(ResizeBuffer, GrowsZeroFilledKeepsSizeWithoutShrinkAndReleasesAtZero) {
  void* buffer = nullptr;
  int64_t allocated = 0;
  ASSERT_TRUE(ResizeBuffer(100, buffer, allocated));
  ASSERT_EQ(allocated, 100);
  auto* bytes = static_cast<unsigned char*>(buffer);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(bytes[i], 0) << i;

  bytes[99] = 7;
  // Without leave to shrink, the smaller request succeeds and changes nothing, so byte 99 stays
  // readable.
  ASSERT_TRUE(ResizeBuffer(40, buffer, allocated, /*allowShrink=*/false));
  EXPECT_EQ(allocated, 100);
  EXPECT_EQ(static_cast<unsigned char*>(buffer)[99], 7);

  ASSERT_TRUE(ResizeBuffer(300, buffer, allocated));
  bytes = static_cast<unsigned char*>(buffer);
  EXPECT_EQ(bytes[99], 7);
  // Only the bytes added by the growth are zeroed; the first 100 keep their contents.
  for (int i = 100; i < 300; ++i) EXPECT_EQ(bytes[i], 0) << i;

  ASSERT_TRUE(ResizeBuffer(40, buffer, allocated, /*allowShrink=*/true));
  EXPECT_EQ(allocated, 40);

  ASSERT_TRUE(ResizeBuffer(0, buffer, allocated));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(allocated, 0);
}

TEST(RoundUpToMultiple, LeavesMultiplesAndRoundsTheRestUp) {
  EXPECT_EQ(RoundUpToMultiple(4096, 512), 4096);
  // 4097 is 8 * 512 + 1, so it goes up to 9 * 512 = 4608.
  EXPECT_EQ(RoundUpToMultiple(4097, 512), 4608);
  EXPECT_EQ(RoundUpToMultiple(0, 256), 0);
  EXPECT_EQ(RoundUpToMultiple(1, 256), 256);
}

}  // namespace
}  // namespace platform::os
