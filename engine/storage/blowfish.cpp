/*
 * Enciphers buffers in place with Blowfish in CBC mode. A key, or the MD5 digest of a password, is
 * expanded into the tables of a BlowfishState; the buffer functions then step through whole 8-byte
 * blocks, each step using and replacing the chaining register in that state. The state must be
 * initialised first, and both sides need the same key, initialisation vector and buffer
 * boundaries.
 */
#include "engine/storage/blowfish.h"

#include <cstring>

#include "engine/values/md5.h"

namespace korvex {
namespace {

// Uses the four bytes of x, highest first, as indexes into the four tables. The additions wrap at
// 32 bits, and their order with the XOR is part of the cipher.
uint32_t Round(const BlowfishState& state, uint32_t x) {
  return ((state.sbox[0][x >> 24] + state.sbox[1][(x >> 16) & 0xFF]) ^ state.sbox[2][(x >> 8) & 0xFF]) +
         state.sbox[3][x & 0xFF];
}

void EncryptHalves(const BlowfishState& state, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  // Each pass does two rounds with the halves in exchanged roles, which saves swapping them; the
  // crossed assignment after the loop puts them in their final places.
  for (int i = 0; i < 16; i += 2) {
    l ^= state.parray[i];
    r ^= Round(state, l);
    r ^= state.parray[i + 1];
    l ^= Round(state, r);
  }
  left = r ^ state.parray[17];
  right = l ^ state.parray[16];
}

void DecryptHalves(const BlowfishState& state, uint32_t& left, uint32_t& right) {
  uint32_t l = left, r = right;
  // The same network with the subkeys taken backwards, 17 down to 2 here and then 1 and 0, which
  // undoes EncryptHalves.
  for (int i = 17; i > 1; i -= 2) {
    l ^= state.parray[i];
    r ^= Round(state, l);
    r ^= state.parray[i - 1];
    l ^= Round(state, r);
  }
  left = r ^ state.parray[0];
  right = l ^ state.parray[1];
}

// Bytes 01 02 03 04 give 0x01020304 on any processor, so enciphered data does not depend on the
// machine's byte order.
uint32_t GetBigEndian(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 | static_cast<uint32_t>(in[2]) << 8 |
         in[3];
}

void PutBigEndian(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

void BlowfishInit(BlowfishState& state, const void* key, size_t keyLength, const void* iv) {
  std::memcpy(state.parray, blowfish_detail::kInitialP, sizeof state.parray);
  std::memcpy(state.sbox[0], blowfish_detail::kInitialS0, sizeof state.sbox[0]);
  std::memcpy(state.sbox[1], blowfish_detail::kInitialS1, sizeof state.sbox[1]);
  std::memcpy(state.sbox[2], blowfish_detail::kInitialS2, sizeof state.sbox[2]);
  std::memcpy(state.sbox[3], blowfish_detail::kInitialS3, sizeof state.sbox[3]);
  if (iv != nullptr)
    std::memcpy(state.iv, iv, 8);
  else
    std::memset(state.iv, 0, 8);
  std::memcpy(state.chain, state.iv, 8);

  const auto* keyBytes = static_cast<const uint8_t*>(key);
  size_t k = 0;
  // Skipped for an empty key, where the remainder below would divide by zero.
  if (keyLength > 0) {
    for (uint32_t& word : state.parray) {
      uint32_t data = 0;
      for (int i = 0; i < 4; ++i) {
        data = (data << 8) | keyBytes[k];
        // The key repeats across word limits: a 3-byte key a, b, c gives the words abca, bcab,
        // cabc and so on through all 18.
        k = (k + 1) % keyLength;
      }
      word ^= data;
    }
  }
  // Each result is the input of the next encryption and replaces table entries that the next one
  // already uses, so the order cannot change. It takes 9 + 512 = 521 encryptions, which makes
  // setting up a key far dearer than one block.
  uint32_t left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptHalves(state, left, right);
    state.parray[i] = left;
    state.parray[i + 1] = right;
  }
  for (auto& box : state.sbox) {
    for (int i = 0; i < 256; i += 2) {
      EncryptHalves(state, left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

void BlowfishInitFromPassword(BlowfishState& state, std::string_view password) {
  MD5Digest key;
  MD5OfString(password, key);
  BlowfishInit(state, key.data(), key.size(), nullptr);
  key.fill(0);
}

void BlowfishEncryptBlock(const BlowfishState& state, const uint8_t* in, uint8_t* out) {
  // Both halves are read before anything is written, which lets in and out be the same buffer.
  uint32_t left = GetBigEndian(in), right = GetBigEndian(in + 4);
  EncryptHalves(state, left, right);
  PutBigEndian(left, out);
  PutBigEndian(right, out + 4);
}

void BlowfishDecryptBlock(const BlowfishState& state, const uint8_t* in, uint8_t* out) {
  uint32_t left = GetBigEndian(in), right = GetBigEndian(in + 4);
  DecryptHalves(state, left, right);
  PutBigEndian(left, out);
  PutBigEndian(right, out + 4);
}

void BlowfishEncryptCBC(BlowfishState& state, const uint8_t* in, uint8_t* out) {
  uint8_t block[8];
  XorBytes(in, state.chain, block, 8);
  BlowfishEncryptBlock(state, block, out);
  // The enciphered block becomes the mask for the next one, so blocks must be processed in order.
  std::memcpy(state.chain, out, 8);
}

void BlowfishDecryptCBC(BlowfishState& state, const uint8_t* in, uint8_t* out) {
  uint8_t kept[8];
  // With in and out the same, decryption overwrites the enciphered bytes, yet they are needed
  // afterwards as the next chaining value.
  std::memcpy(kept, in, 8);
  BlowfishDecryptBlock(state, kept, out);
  XorBytes(out, state.chain, out, 8);
  std::memcpy(state.chain, kept, 8);
}

void BlowfishResetIV(BlowfishState& state) { std::memcpy(state.chain, state.iv, 8); }

void BlowfishEncryptBuffer(BlowfishState& state, void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // For 20 bytes the offsets are 0 and 8; 16 + 8 exceeds 20, so the last 4 bytes stay as they are.
  for (size_t offset = 0; offset + 8 <= length; offset += 8) BlowfishEncryptCBC(state, bytes + offset, bytes + offset);
  // Without the reset the next buffer would continue this chain and could not be deciphered on its
  // own.
  BlowfishResetIV(state);
}

void BlowfishDecryptBuffer(BlowfishState& state, void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t offset = 0; offset + 8 <= length; offset += 8) BlowfishDecryptCBC(state, bytes + offset, bytes + offset);
  BlowfishResetIV(state);
}

void XorBytes(const void* source, const void* key, void* destination, size_t count) {
  const auto* s = static_cast<const uint8_t*>(source);
  const auto* k = static_cast<const uint8_t*>(key);
  auto* d = static_cast<uint8_t*>(destination);
  // Goes byte by byte, so destination may be the source itself, as in BlowfishDecryptCBC.
  for (size_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(s[i] ^ k[i]);
}

}  // namespace korvex
