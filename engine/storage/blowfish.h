// Blowfish (16 rounds) in ECB and CBC mode, and the engine's buffer
// encryption.
//
// Encrypted tables and encrypted remote connections encipher buffers with
// Blowfish in CBC mode under the key made from the MD5 digest of a password.
// Each buffer is one chain that starts from the initialisation vector: only
// its whole 8-byte blocks are enciphered, the last length mod 8 bytes stay as
// they are, and afterwards the chaining register is reset. A state is used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

struct BlowfishState {
  uint8_t iv[8];
  uint8_t chain[8];
  uint32_t sbox[4][256];
  uint32_t parray[18];
};

// Sets up the key (any length of at least 1 byte) and the initialisation
// vector (8 bytes; nullptr means all zero).
void BlowfishInit(BlowfishState& state, const void* key, size_t keyLength, const void* iv = nullptr);

// The key of a password: its MD5 digest, no initialisation vector.
void BlowfishInitFromPassword(BlowfishState& state, std::string_view password);

// One 8-byte block; the halves are big-endian. in and out may be the same.
void BlowfishEncryptBlock(const BlowfishState& state, const uint8_t* in, uint8_t* out);
void BlowfishDecryptBlock(const BlowfishState& state, const uint8_t* in, uint8_t* out);

// One CBC step through the chaining register. in and out may be the same.
void BlowfishEncryptCBC(BlowfishState& state, const uint8_t* in, uint8_t* out);
void BlowfishDecryptCBC(BlowfishState& state, const uint8_t* in, uint8_t* out);

// The chaining register becomes the initialisation vector again.
void BlowfishResetIV(BlowfishState& state);

// In place: the whole 8-byte blocks in CBC mode, the tail untouched, then the
// chaining register reset.
void BlowfishEncryptBuffer(BlowfishState& state, void* buffer, size_t length);
void BlowfishDecryptBuffer(BlowfishState& state, void* buffer, size_t length);

// destination[i] = source[i] ^ key[i] for i below count.
void XorBytes(const void* source, const void* key, void* destination, size_t count);

namespace blowfish_detail {
extern const uint32_t kInitialP[18];
extern const uint32_t kInitialS0[256];
extern const uint32_t kInitialS1[256];
extern const uint32_t kInitialS2[256];
extern const uint32_t kInitialS3[256];
}  // namespace blowfish_detail

}  // namespace korvex
