/*
 * Exercises the zlib-backed buffer compressor from both sides: data must survive a round trip,
 * zlib's own reader must accept the streams, and bad input must raise an exception with an exact
 * message. The helpers turn the pointer-and-length interface into vectors, and the failure helper
 * turns a thrown exception into its text so that tests can compare strings. The later tests cover
 * the caller's output limit, which is inclusive: content of exactly that size passes and one byte
 * more fails.
 */
#include "engine/storage/compression.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/exceptions.h"

namespace korvex {
namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& input, int level = 6) {
  TMallocBlock output;
  size_t length = 0;
  CompressBuffer(input.data(), input.size(), level, output, length);
  return std::vector<uint8_t>(output.get(), output.get() + length);
}

std::vector<uint8_t> Decompress(const std::vector<uint8_t>& input, size_t limit = kDefaultDecompressLimit) {
  TMallocBlock output;
  size_t length = 0;
  DecompressBuffer(input.data(), input.size(), output, length, limit);
  // Empty content leaves a null block and length 0; the range is then null to null, which yields
  // an empty vector.
  return std::vector<uint8_t>(output.get(), output.get() + length);
}

std::string DecompressError(const std::vector<uint8_t>& input, size_t limit = kDefaultDecompressLimit) {
  // Starting with a real allocation lets the pointer comparison in the handler show that a failed
  // call left the caller's block in place; a null start could not tell untouched from reset.
  TMallocBlock output(static_cast<uint8_t*>(std::malloc(1)));
  const uint8_t* const before = output.get();
  size_t length = 77;
  try {
    DecompressBuffer(input.data(), input.size(), output, length, limit);
  } catch (const platform::Exception& error) {
    EXPECT_EQ(output.get(), before) << "no buffer on failure";
    return error.what();
  }
  return "no error";
}

TEST(Compression, EmptyInputRoundTrips) {
  std::vector<uint8_t> stream = Compress({});
  // Two header bytes, a two-byte empty deflate block and a four-byte Adler-32 checksum make 8.
  ASSERT_GE(stream.size(), 8u);
  EXPECT_EQ(stream[0], 0x78) << "a zlib header";
  TMallocBlock output(static_cast<uint8_t*>(std::malloc(1)));
  size_t length = 99;
  DecompressBuffer(stream.data(), stream.size(), output, length);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(output.get(), nullptr);
}

TEST(Compression, RandomInputRoundTripsThroughAnyZlibReader) {
  std::mt19937 random(42);
  for (size_t size : {1u, 100u, 4096u, 300000u}) {
    std::vector<uint8_t> input(size);
    for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
    for (int level : {0, 1, 9}) {
      std::vector<uint8_t> stream = Compress(input, level);
      // uncompress reads this as the capacity and overwrites it with the byte count, so it is set
      // anew for each stream.
      uLongf plainLength = input.size();
      std::vector<uint8_t> plain(input.size());
      ASSERT_EQ(uncompress(plain.data(), &plainLength, stream.data(), stream.size()), Z_OK) << "any zlib reader";
      EXPECT_EQ(plain, input);
      EXPECT_EQ(Decompress(stream), input) << size << " at level " << level;
    }
  }
}

TEST(Compression, ZerosExpandThroughRepeatedGrowth) {
  std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> stream = Compress(zeros, 9);
  // Deflate tops out near 1032:1, so 1048576 zeros need roughly 1016 bytes at best.
  EXPECT_LT(stream.size(), 2000u);
  EXPECT_EQ(Decompress(stream), zeros);
  EXPECT_EQ(Decompress(stream, zeros.size()), zeros) << "a limit of exactly the content size";
}

TEST(Compression, DamagedStreamsFailWithZlibsText) {
  std::vector<uint8_t> input(5000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * i);
  std::vector<uint8_t> stream = Compress(input);

  // Cuts the four checksum bytes and the last byte of deflate data.
  std::vector<uint8_t> truncated(stream.begin(), stream.end() - 5);
  EXPECT_EQ(DecompressError(truncated), "Decompression error: buffer error");
  std::vector<uint8_t> halved(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
  EXPECT_EQ(DecompressError(halved), "Decompression error: buffer error");
  std::vector<uint8_t> damaged = stream;
  // The low nibble of the first byte names the method; 2 is not deflate's 8, so the header is
  // rejected.
  damaged[0] = 0x12;
  EXPECT_EQ(DecompressError(damaged), "Decompression error: data error");
  EXPECT_EQ(DecompressError({}), "Decompression error: buffer error");

  TMallocBlock output;
  size_t length = 0;
  try {
    // zlib accepts levels -1 to 9.
    CompressBuffer(input.data(), input.size(), 42, output, length);
    FAIL() << "level 42 accepted";
  } catch (const platform::Exception& error) {
    EXPECT_STREQ(error.what(), "Compression error: stream error");
  }
  EXPECT_EQ(output.get(), nullptr);
}

TEST(Compression, BombHitsTheOutputLimit) {
  std::vector<uint8_t> zeros(16 << 20, 0);
  std::vector<uint8_t> bomb = Compress(zeros, 1);
  ASSERT_LT(bomb.size(), 100000u);
  EXPECT_EQ(DecompressError(bomb, 1 << 20), "Decompression error: output too large");
  EXPECT_EQ(DecompressError(bomb, zeros.size() - 1), "Decompression error: output too large");
  EXPECT_EQ(Decompress(bomb, zeros.size()).size(), zeros.size());
  // With a limit of 0, a single byte of content is already too much, while empty content still
  // fits.
  EXPECT_EQ(DecompressError(Compress({1}), 0), "Decompression error: output too large");
  EXPECT_TRUE(Decompress(Compress({}), 0).empty());
}

}  // namespace
}  // namespace korvex
