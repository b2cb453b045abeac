/*
 * Exercises a file held in memory through the handle interface of a disk file: creating or opening
 * gives a handle, and reads, writes and seeks then work from that handle's own position. Content
 * and size belong to the file and are shared by its handles. Chunk counts are checked next to the
 * sizes, so that cutting a file is seen to give memory back. Region locks are tested apart, since
 * they take no handle.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/storage/base_file.h"

namespace korvex {
namespace {

// The i * 7 part alone repeats every 256 bytes; i / 251 shifts it, so displaced data shows. Byte 0
// is 0, byte 256 is 1 and byte 65536 is 5.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(MemoryFileTest, SeventyThousandBytesUseTwoChunksAndReadBack) {
  TMemoryFile file(nullptr);
  int32_t handle = file.CreateFile();
  ASSERT_EQ(handle, 1);
  auto bytes = Pattern(70000);
  EXPECT_EQ(file.Write(handle, bytes.data(), 70000), 70000);
  EXPECT_EQ(file.ChunkCount(), 2u);
  EXPECT_EQ(file.GetSize(), 70000);
  std::vector<uint8_t> back(70000);
  EXPECT_EQ(file.Seek(handle, kSeekFromStart, 0), 0);
  EXPECT_EQ(file.Read(handle, back.data(), 70000), 70000);
  EXPECT_EQ(back, bytes);
}

TEST(MemoryFileTest, ReadsAtAndPastTheEnd) {
  TMemoryFile file(nullptr);
  int32_t handle = file.CreateFile();
  auto bytes = Pattern(100);
  file.Write(handle, bytes.data(), 100);
  uint8_t buffer[512];
  EXPECT_EQ(file.Read(handle, buffer, 10), 0);  // at the end
  // Seeking past the end is allowed and does not grow the file; the read there gives 0 bytes.
  EXPECT_EQ(file.Seek(handle, kSeekFromStart, 150), 150);
  EXPECT_EQ(file.Read(handle, buffer, 10), 0);
  EXPECT_EQ(file.Seek(handle, kSeekFromCurrent, 0), 150);  // position unchanged
  EXPECT_EQ(file.Seek(handle, kSeekFromEnd, -30), 70);
  // From 70 only 30 of the 512 bytes exist, and the position advances by what was read, to 100.
  EXPECT_EQ(file.Read(handle, buffer, 512), 30);
  EXPECT_EQ(file.Seek(handle, kSeekFromCurrent, 0), 100);
  EXPECT_EQ(file.Read(99, buffer, 10), 0);  // unknown handle
  EXPECT_EQ(file.Seek(99, kSeekFromStart, 5), 0);
}

TEST(MemoryFileTest, EmptyWriteSetsTheSizeAndCutsReleaseMemory) {
  TMemoryFile file(nullptr);
  int32_t handle = file.CreateFile();
  auto bytes = Pattern(140000);
  file.Write(handle, bytes.data(), 140000);
  EXPECT_EQ(file.ChunkCount(), 3u);

  file.Seek(handle, kSeekFromStart, 1000);
  // A write of no bytes makes the current position the file's size, here cutting 140000 bytes to
  // 1000.
  EXPECT_EQ(file.Write(handle, nullptr, 0), 0);
  EXPECT_EQ(file.GetSize(), 1000);
  EXPECT_EQ(file.ChunkCount(), 1u);

  // Growing again exposes zeros, never the bytes that were cut away.
  file.Seek(handle, kSeekFromStart, 80000);
  EXPECT_EQ(file.Write(handle, nullptr, 0), 0);
  EXPECT_EQ(file.GetSize(), 80000);
  std::vector<uint8_t> back(80000);
  file.Seek(handle, kSeekFromStart, 0);
  ASSERT_EQ(file.Read(handle, back.data(), 80000), 80000);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1000, bytes.begin()));
  EXPECT_TRUE(std::all_of(back.begin() + 1000, back.end(), [](uint8_t b) { return b == 0; }));

  file.Seek(handle, kSeekFromStart, 0);
  file.Write(handle, nullptr, 0);
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.ChunkCount(), 0u);
  EXPECT_EQ(file.Allocated(), 0);
}

TEST(MemoryFileTest, HandlesHaveTheirOwnPositionsAndAreNeverReused) {
  TMemoryFile file(nullptr);
  int32_t first = file.CreateFile();
  auto bytes = Pattern(10);
  file.Write(first, bytes.data(), 10);
  int32_t second = file.OpenFile();
  EXPECT_EQ(second, 2);
  EXPECT_EQ(file.HandleCount(), 2);
  uint8_t b = 0;
  // The second handle starts at 0 although the first one stands at 10.
  EXPECT_EQ(file.Read(second, &b, 1), 1);
  EXPECT_EQ(b, bytes[0]);
  file.CloseFile(first);
  file.CloseFile(first);  // unknown now: ignored
  EXPECT_EQ(file.HandleCount(), 1);
  EXPECT_EQ(file.OpenFile(), 3);
}

TEST(BaseFileTest, RegionLocks) {
  TMemoryFile file(nullptr);
  EXPECT_TRUE(file.LockRegion(0, 100));     // 0..99
  EXPECT_TRUE(file.LockRegion(100, 50));    // touches: 100..149
  EXPECT_FALSE(file.LockRegion(149, 10));   // overlaps by one byte
  EXPECT_FALSE(file.LockRegion(100, 1));    // same start
  EXPECT_FALSE(file.LockRegion(-5, 6));     // reaches into 0
  EXPECT_TRUE(file.LockRegion(300, 10));
  EXPECT_FALSE(file.LockRegion(250, 51));   // ends at 300
  EXPECT_TRUE(file.UnlockRegion(100, 999)); // by start, whatever the length
  EXPECT_FALSE(file.UnlockRegion(100, 50));
  // Refused earlier because of byte 149, which the unlock has freed.
  EXPECT_TRUE(file.LockRegion(149, 10));
  ASSERT_EQ(file.Regions().size(), 3u);
  // Regions are kept sorted by start, with an inclusive end: 149 + 10 - 1 = 158.
  EXPECT_EQ(file.Regions()[1].start, 149);
  EXPECT_EQ(file.Regions()[1].end, 158);
}

}  // namespace
}  // namespace korvex
