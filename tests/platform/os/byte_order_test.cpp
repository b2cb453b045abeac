/*
 * Stores numbers and short texts into byte arrays, compares the exact bytes, and loads them back.
 */
#include "platform/os/byte_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::os {
namespace {

TEST(ByteOrder, IntegersAndDoublesAreLittleEndianAndRoundTrip) {
  uint8_t bytes[8] = {};
  StoreU32(bytes, 0x11223344u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(LoadU32(bytes), 0x11223344u);
  // -2 is 0xFFFE in two's complement, so the low byte 0xFE comes first.
  StoreI16(bytes, -2);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(LoadI16(bytes), -2);
  StoreI32(bytes, -123456);
  EXPECT_EQ(LoadI32(bytes), -123456);
  StoreU64(bytes, 0x0102030405060708ull);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(LoadU64(bytes), 0x0102030405060708ull);
  StoreF64(bytes, 1.0);  // 0x3FF0000000000000
  EXPECT_EQ(bytes[7], 0x3F);
  EXPECT_EQ(bytes[6], 0xF0);
  EXPECT_EQ(LoadF64(bytes), 1.0);
}

TEST(ByteOrder, ShortTextsKeepToTheirSlot) {
  // One length byte plus five bytes of text.
  uint8_t slot[6];
  StoreShortText(slot, "abcdefgh", 5);
  EXPECT_EQ(slot[0], 5);
  EXPECT_EQ(LoadShortText(slot, 5), "abcde");
  StoreShortText(slot, "ab", 5);
  // The unused tail is zeroed, so nothing of the longer text stored before is left.
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + 6), (std::vector<uint8_t>{2, 'a', 'b', 0, 0, 0}));
  slot[0] = 200;  // a damaged length reads no further than the bytes left
  EXPECT_EQ(LoadShortText(slot, 5).size(), 5u);
}

}  // namespace
}  // namespace platform::os
