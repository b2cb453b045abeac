/*
 * Checks the Twofish block cipher against known answers, then the string and buffer functions that
 * sit on top of it. The block tests call EncryptBlock directly with raw keys, so a failure there
 * points at the cipher itself. The later tests go through the string and buffer calls and pin down
 * the starting block, the key padding, the accepted key lengths and the round trip back to the
 * input.
 */
#include "foundation/core/crypto_twofish.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/os/exceptions.h"

namespace nrv {
namespace {

std::string FromHex(std::string_view hex) {
  std::string bytes;
  // The bound i + 1 keeps every pair inside the text, so an odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string ToHex(const twofish::Block& block) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (auto b : block) {
    // The high half goes first and the letters are upper case, because results are compared with
    // the tables as exact text.
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// The copy does not check the length: pass at most one block of bytes. A shorter input leaves the
// rest zero.
twofish::Block BlockOf(std::string_view bytes) {
  twofish::Block block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// The published known-answer vectors.
TEST(Twofish, PublishedVectors) {
  struct Case {
    const char* key;
    const char* cipher;
  } cases[] = {
      {"00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
      {"0123456789ABCDEFFEDCBA98765432100011223344556677", "CFD1D2E5A9BE9CDF501F13B892BD2248"},
      {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF",
       "37527BE0052334B89F0CFCCAE87CFA20"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(twofish::EncryptBlock(FromHex(c.key), twofish::Block{})), c.cipher) << c.key;
  }
}

// The published iterated table: 49 steps, each key made of the previous
// plain text followed by the start of the previous key.
TEST(Twofish, PublishedIteratedVectorsAfter49Steps) {
  struct Case {
    std::size_t keyBytes;
    const char* cipher;
  } cases[] = {
      {16, "5D9D4EEFFA9151575524F115815A12E0"},
      {24, "E75449212BEEF9F4A390BD860A640941"},
      {32, "37FE26FF1CF66175F5DDF4C33B97A205"},
  };
  for (const Case& c : cases) {
    std::string key(c.keyBytes, '\0');
    twofish::Block plain{}, cipher{};
    for (int i = 1; i <= 49; ++i) {
      cipher = twofish::EncryptBlock(key, plain);
      // A 24-byte key becomes the 16 plain bytes plus the first 8 of the old key; for 16 bytes the
      // substr is empty. This must come before plain takes the cipher text, or the next key would
      // hold the wrong block.
      key = std::string(plain.begin(), plain.end()) + key.substr(0, c.keyBytes - 16);
      plain = cipher;
    }
    EXPECT_EQ(ToHex(cipher), c.cipher) << c.keyBytes * 8 << "-bit key";
  }
}

TEST(Twofish, Cfb8StartsFromTheKeyEncryptedOnesBlock) {
  const std::string key = "clave";
  const twofish::Block iv = twofish::EncryptBlock(key, BlockOf(std::string(16, '\xFF')));
  // One byte of text uses only first[0], so the test fixes the starting block without depending on
  // later feedback.
  const twofish::Block first = twofish::EncryptBlock(key, iv);
  const std::string cipher = TwofishEncryptString("A", key);
  ASSERT_EQ(cipher.size(), 1u);
  // Where char is signed, a cipher byte of 0x80 or more would turn negative without the cast and
  // never equal the XOR.
  EXPECT_EQ(static_cast<unsigned char>(cipher[0]), 'A' ^ first[0]);
}

TEST(Twofish, ShortKeysArePaddedWithZeroBytes) {
  const std::string text = "Texto de prueba";
  EXPECT_EQ(TwofishEncryptString(text, "ab"),
            TwofishEncryptString(text, std::string("ab") + std::string(14, '\0')));
  // ...and a 16-character key uses every byte of it.
  EXPECT_NE(TwofishEncryptString(text, "0123456789abcdef"),
            TwofishEncryptString(text, "0123456789abcdeX"));
}

TEST(Twofish, CipherTextKeepsLengthAndOnlyLaterBytesDependOnAChange) {
  EXPECT_EQ(TwofishEncryptString("", "clave"), "");
  EXPECT_EQ(TwofishEncryptBuffer(nullptr, 0, "clave"), "");

  const std::string a = "Una frase cualquiera.";
  std::string b = a;
  // Only the last byte changes, so everything before it has to encrypt the same.
  b.back() = '!';
  const std::string ca = TwofishEncryptString(a, "clave");
  const std::string cb = TwofishEncryptString(b, "clave");
  ASSERT_EQ(ca.size(), a.size());
  EXPECT_EQ(ca, TwofishEncryptString(a, "clave"));
  EXPECT_EQ(ca.substr(0, a.size() - 1), cb.substr(0, b.size() - 1));
  EXPECT_NE(ca.back(), cb.back());
}

TEST(Twofish, DecryptionInvertsEncryptionForAnyBytes) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937 rng(7);
  for (std::size_t size : {1u, 2u, 15u, 16u, 17u, 300u}) {
    std::string text(size, '\0');
    for (auto& ch : text) ch = static_cast<char>(rng() & 0xFF);
    for (std::size_t keySize : {1u, 2u, 16u, 17u, 24u, 32u}) {
      std::string key(keySize, 'k');
      // The key changes with the text size; 300 does not fit a byte and leaves 300 - 256 = 44.
      key[0] = static_cast<char>(size);
      const std::string cipher = TwofishEncryptBuffer(text.data(), text.size(), key);
      EXPECT_EQ(TwofishDecryptBuffer(cipher.data(), cipher.size(), key), text);
      EXPECT_EQ(TwofishDecryptString(TwofishEncryptString(text, key), key), text);
    }
  }
}

TEST(Twofish, KeysOutsideOneTo32BytesAreRefused) {
  // Lengths 0 and 33 are the nearest outside the range; 1 and 32 are accepted in the round trip
  // above.
  EXPECT_THROW(TwofishEncryptString("x", ""), platform::Exception);
  EXPECT_THROW(TwofishEncryptString("x", std::string(33, 'k')), platform::Exception);
}

}  // namespace
}  // namespace nrv
