/*
 * Checks the MD5 digest, the Blowfish cipher and the byte scrambler against published results and
 * against themselves. The helpers turn hex text into bytes and back, so keys, blocks and digests
 * can be written and compared as readable strings. A digest is taken in one call or streamed
 * through init, update and final, and both ways must agree. A cipher state must be initialised
 * with a key before it works on a block or buffer, and encrypted data is decrypted again to prove
 * the round trip.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/blowfish.h"
#include "engine/values/md5.h"
#include "engine/storage/scramble.h"

namespace korvex {
namespace {

// Two digits make one byte, high digit first: "4ef9" gives 0x4e, 0xf9. A last odd digit is dropped
// by the `i + 1` bound, and std::stoi throws when a pair does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Writes lower case with the high half first, as the expected strings in the tests are spelled;
// 0x0a gives "0a", so leading zeros stay.
std::string ToHex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

TEST(MD5, ReproducesTheRfc1321Suite) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, expected] : cases) {
    MD5Digest digest;
    MD5OfString(text, digest);
    EXPECT_EQ(ToHex(digest.data(), 16), expected) << '"' << text << '"';
    MD5OfBuffer(text, std::strlen(text), digest);
    EXPECT_EQ(ToHex(digest.data(), 16), expected);
  }
}

TEST(MD5, PiecesGiveTheDigestOfTheWholeAndFinalWipesTheContext) {
  std::string text(1000, '\0');
  // The values wrap at 256 and the first one is zero, so a digest that stopped at a zero byte
  // instead of using the length would fail here.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  MD5Context context;
  MD5Init(context);
  // The offset moves by the piece just hashed before the next size is worked out. Sizes run 1, 4,
  // 13, 40, 24, 73, ...: the fifth piece starts at offset 58 and crosses the 64-byte block end.
  // The last piece is clipped to what is left.
  for (size_t offset = 0, piece = 1; offset < text.size(); offset += piece, piece = piece * 3 % 97 + 1)
    MD5Update(context, text.data() + offset, std::min(piece, text.size() - offset));
  MD5Digest pieces;
  MD5Final(context, pieces);
  EXPECT_TRUE(DigestsEqual(pieces, MD5OfString(text)));
  // Looks at the raw memory of the context, so a wipe that skipped one field or padding byte fails
  // too. The digest must have been taken out by MD5Final before this.
  const auto* raw = reinterpret_cast<const uint8_t*>(&context);
  for (size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(raw[i], 0) << i;
  EXPECT_FALSE(DigestsEqual(pieces, MD5OfString("other")));
}

// The one-pass digest pads its tail itself: every length around the block
// ends (55, 56, 63, 64, 119, 120 ...) must match the streamed digest.
TEST(MD5, OnePassMatchesTheStreamAtEveryTailLength) {
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  for (size_t length = 0; length <= bytes.size(); ++length) {
    MD5Context context;
    MD5Init(context);
    // Single bytes make the stream pass through each fill level of its block buffer. MD5 appends
    // one marker byte and eight length bytes: 55 + 9 = 64 still fits one block, while 56 needs a
    // second. Length 0 makes no update at all.
    for (size_t i = 0; i < length; ++i) MD5Update(context, &bytes[i], 1);
    MD5Digest streamed, whole;
    MD5Final(context, streamed);
    MD5OfBuffer(bytes.data(), length, whole);
    ASSERT_EQ(ToHex(whole.data(), 16), ToHex(streamed.data(), 16)) << length;
  }
}

TEST(Blowfish, ReproducesPublishedVectors) {
  struct Case {
    std::string key;  // hex, or text when raw
    bool raw;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", false, "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", false, "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", false, "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", false, "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", false, "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", false, "0123456789abcdef", "0aceab0fc6a0a28d"},
      {"7ca110454a1a6e57", false, "01a1d6d039776742", "59c68245eb05282b"},
      {"abcdefghijklmnopqrstuvwxyz", true, "424c4f5746495348", "324ed0fef413a203"},
      {"Who is John Galt?", true, "fedcba9876543210", "cc91732b8022f684"},
  };
  auto state = std::make_unique<BlowfishState>();
  // One state serves all the keys, so each BlowfishInit must replace the whole schedule of the key
  // before it.
  for (const Case& c : cases) {
    // A raw key is used as its characters, without a terminator; the others are decoded from hex.
    // Key lengths here run from 8 to 26 bytes.
    std::vector<uint8_t> key = c.raw ? std::vector<uint8_t>(c.key.begin(), c.key.end()) : FromHex(c.key);
    BlowfishInit(*state, key.data(), key.size());
    std::vector<uint8_t> block = FromHex(c.plain);
    // Input and output are the same block, so the cipher must read both halves before it writes
    // either.
    BlowfishEncryptBlock(*state, block.data(), block.data());
    EXPECT_EQ(ToHex(block.data(), 8), c.cipher) << c.key;
    BlowfishDecryptBlock(*state, block.data(), block.data());
    EXPECT_EQ(ToHex(block.data(), 8), c.plain);
  }
}

TEST(Blowfish, CbcMatchesThePublishedChainAndResets) {
  std::vector<uint8_t> key = FromHex("0123456789abcdeff0e1d2c3b4a59687");
  std::vector<uint8_t> iv = FromHex("fedcba9876543210");
  uint8_t data[32] = {};
  // The text has 28 characters; copying 29 takes its terminator along, which the string comparison
  // at the end needs. The three bytes after it stay zero and fill the fourth 8-byte block.
  std::memcpy(data, "7654321 Now is the time for ", 29);
  auto state = std::make_unique<BlowfishState>();
  BlowfishInit(*state, key.data(), key.size(), iv.data());
  BlowfishEncryptBuffer(*state, data, sizeof data);
  EXPECT_EQ(ToHex(data, 32), "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc");
  // The decryption below uses the same state without a new init, so it depends on the chain being
  // back at the initial vector.
  EXPECT_EQ(std::memcmp(state->chain, iv.data(), 8), 0) << "the chain restarts after each buffer";
  BlowfishDecryptBuffer(*state, data, sizeof data);
  EXPECT_STREQ(reinterpret_cast<const char*>(data), "7654321 Now is the time for ");
}

TEST(Blowfish, BufferEncryptionLeavesTheTailAndRepeatsForEqualBuffers) {
  auto state = std::make_unique<BlowfishState>();
  BlowfishInitFromPassword(*state, "secreto");
  uint8_t plain[20];
  // Distinct values make a moved or swapped byte show up in the comparisons.
  for (int i = 0; i < 20; ++i) plain[i] = static_cast<uint8_t>(i + 1);

  uint8_t first[20], second[20];
  std::memcpy(first, plain, 20);
  std::memcpy(second, plain, 20);
  // 20 bytes are two whole blocks of 8 and a tail of 4, which is too short to encipher.
  BlowfishEncryptBuffer(*state, first, 20);
  BlowfishEncryptBuffer(*state, second, 20);
  EXPECT_EQ(std::memcmp(first, second, 20), 0) << "each buffer is a chain of its own";
  EXPECT_NE(std::memcmp(first, plain, 8), 0);
  EXPECT_NE(std::memcmp(first + 8, plain + 8, 8), 0);
  EXPECT_EQ(std::memcmp(first + 16, plain + 16, 4), 0) << "the last 4 bytes stay plain";

  // A state that has encrypted nothing must decrypt the buffer, so the result depends on the
  // password and not on earlier calls.
  auto fresh = std::make_unique<BlowfishState>();
  BlowfishInitFromPassword(*fresh, "secreto");
  BlowfishDecryptBuffer(*fresh, first, 20);
  EXPECT_EQ(std::memcmp(first, plain, 20), 0);

  // Shorter than one block, the whole buffer counts as tail and must come back unchanged.
  uint8_t shortBuffer[7] = {1, 2, 3, 4, 5, 6, 7};
  BlowfishEncryptBuffer(*state, shortBuffer, 7);
  EXPECT_EQ(shortBuffer[6], 7);
  EXPECT_EQ(shortBuffer[0], 1);

  // The key is the digest of the password.
  MD5Digest key = MD5OfString("secreto");
  auto direct = std::make_unique<BlowfishState>();
  BlowfishInit(*direct, key.data(), key.size());
  // Equal subkey arrays show that both inits ran the key schedule over the same 16 digest bytes.
  EXPECT_EQ(std::memcmp(direct->parray, state->parray, sizeof direct->parray), 0);
}

// The first counter goes up and the second goes down, and both are XORed into the byte. Zero input
// shows the mask itself: byte 0 gets 0x10 ^ 0x20 = 0x30, byte 3 gets 0x13 ^ 0x1D = 0x0E.
TEST(ScrambleBytes, RunsTwoCountersAndUndoesItself) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  ScrambleBytes(bytes, 4, 0x10, 0x20);
  EXPECT_EQ(bytes[0], 0x10 ^ 0x20);
  EXPECT_EQ(bytes[1], 0x11 ^ 0x1F);
  EXPECT_EQ(bytes[3], 0x13 ^ 0x1D);

  // The literal is split because a hex escape takes as many hex digits as follow, and the "a"
  // would become part of it.
  std::string text = "Contrase\xF1" "a del servidor";
  std::string scrambled = text;
  ScrambleBytes(scrambled.data(), scrambled.size());
  EXPECT_NE(scrambled, text);
  // XOR with the same mask undoes itself, so there is no separate unscramble call; both runs must
  // start from the same counters, here the defaults.
  ScrambleBytes(scrambled.data(), scrambled.size());
  EXPECT_EQ(scrambled, text);
  // An empty buffer may come with a null pointer.
  ScrambleBytes(nullptr, 0);
}

}  // namespace
}  // namespace korvex
