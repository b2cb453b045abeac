/*
 * Computes MD5 digests, either piecewise through a context or in one call over a buffer. Piecewise
 * use must run MD5Init, then MD5Update as often as needed, then MD5Final; the context carries the
 * chaining state, the bit count and an unfinished block between calls. The one-call route keeps
 * its state on the stack and reads whole blocks directly from the input. Both routes feed 64-byte
 * blocks to the same Transform and write the four state words low byte first.
 */
#include "engine/values/md5.h"

#include <bit>
#include <cstring>

namespace korvex {
namespace {

// Bits must be 1 to 31, since a shift by 32 is undefined for a 32-bit value; the steps below use 4
// to 23.
uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// The four rounds written out: one step adds the round function, a word of
// the block and a constant, rotates and adds b.
#define MD5_STEP(f, a, b, c, d, word, constant, shift) \
  a = b + RotateLeft(a + f(b, c, d) + (word) + (constant), shift)
// Selects per bit: where b is 1 the result is c, as d ^ (c ^ d) leaves c; where b is 0 it is d.
// This form needs no complement.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// G's two terms share no bit: their sum is their union, and the term
// without b is ready before b is.
#define MD5_G_STEP(a, b, c, d, word, constant, shift) \
  a = b + RotateLeft(a + ((c) & ~(d)) + (word) + (constant) + ((b) & (d)), shift)
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// Mixes one 64-byte block into the state. It works on copies of the four words, because their
// starting values are needed again at the end.
void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t w[16];
  // MD5 reads the block as little-endian words, so a little-endian host can copy it as it is. The
  // copy also accepts a block at any alignment, which matters because callers pass pointers into
  // their input.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(w, block, sizeof w);
  } else {
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
             static_cast<uint32_t>(block[i * 4 + 2]) << 16 | static_cast<uint32_t>(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // The first round takes the words in order. The register arguments shift by one place each step,
  // so four steps update a, d, c and b once each, and every step uses the result of the one
  // before; the order cannot be changed.
  MD5_STEP(MD5_F, a, b, c, d, w[0], 0xd76aa478, 7);
  MD5_STEP(MD5_F, d, a, b, c, w[1], 0xe8c7b756, 12);
  MD5_STEP(MD5_F, c, d, a, b, w[2], 0x242070db, 17);
  MD5_STEP(MD5_F, b, c, d, a, w[3], 0xc1bdceee, 22);
  MD5_STEP(MD5_F, a, b, c, d, w[4], 0xf57c0faf, 7);
  MD5_STEP(MD5_F, d, a, b, c, w[5], 0x4787c62a, 12);
  MD5_STEP(MD5_F, c, d, a, b, w[6], 0xa8304613, 17);
  MD5_STEP(MD5_F, b, c, d, a, w[7], 0xfd469501, 22);
  MD5_STEP(MD5_F, a, b, c, d, w[8], 0x698098d8, 7);
  MD5_STEP(MD5_F, d, a, b, c, w[9], 0x8b44f7af, 12);
  MD5_STEP(MD5_F, c, d, a, b, w[10], 0xffff5bb1, 17);
  MD5_STEP(MD5_F, b, c, d, a, w[11], 0x895cd7be, 22);
  MD5_STEP(MD5_F, a, b, c, d, w[12], 0x6b901122, 7);
  MD5_STEP(MD5_F, d, a, b, c, w[13], 0xfd987193, 12);
  MD5_STEP(MD5_F, c, d, a, b, w[14], 0xa679438e, 17);
  MD5_STEP(MD5_F, b, c, d, a, w[15], 0x49b40821, 22);

  // In the second round the word index grows by 5 modulo 16 from 1: 1, 6, 11, 0, 5 and so on.
  MD5_G_STEP(a, b, c, d, w[1], 0xf61e2562, 5);
  MD5_G_STEP(d, a, b, c, w[6], 0xc040b340, 9);
  MD5_G_STEP(c, d, a, b, w[11], 0x265e5a51, 14);
  MD5_G_STEP(b, c, d, a, w[0], 0xe9b6c7aa, 20);
  MD5_G_STEP(a, b, c, d, w[5], 0xd62f105d, 5);
  MD5_G_STEP(d, a, b, c, w[10], 0x02441453, 9);
  MD5_G_STEP(c, d, a, b, w[15], 0xd8a1e681, 14);
  MD5_G_STEP(b, c, d, a, w[4], 0xe7d3fbc8, 20);
  MD5_G_STEP(a, b, c, d, w[9], 0x21e1cde6, 5);
  MD5_G_STEP(d, a, b, c, w[14], 0xc33707d6, 9);
  MD5_G_STEP(c, d, a, b, w[3], 0xf4d50d87, 14);
  MD5_G_STEP(b, c, d, a, w[8], 0x455a14ed, 20);
  MD5_G_STEP(a, b, c, d, w[13], 0xa9e3e905, 5);
  MD5_G_STEP(d, a, b, c, w[2], 0xfcefa3f8, 9);
  MD5_G_STEP(c, d, a, b, w[7], 0x676f02d9, 14);
  MD5_G_STEP(b, c, d, a, w[12], 0x8d2a4c8a, 20);

  // The third round steps the word index by 3 modulo 16 from 5: 5, 8, 11, 14, 1.
  MD5_STEP(MD5_H, a, b, c, d, w[5], 0xfffa3942, 4);
  MD5_STEP(MD5_H, d, a, b, c, w[8], 0x8771f681, 11);
  MD5_STEP(MD5_H, c, d, a, b, w[11], 0x6d9d6122, 16);
  MD5_STEP(MD5_H, b, c, d, a, w[14], 0xfde5380c, 23);
  MD5_STEP(MD5_H, a, b, c, d, w[1], 0xa4beea44, 4);
  MD5_STEP(MD5_H, d, a, b, c, w[4], 0x4bdecfa9, 11);
  MD5_STEP(MD5_H, c, d, a, b, w[7], 0xf6bb4b60, 16);
  MD5_STEP(MD5_H, b, c, d, a, w[10], 0xbebfbc70, 23);
  MD5_STEP(MD5_H, a, b, c, d, w[13], 0x289b7ec6, 4);
  MD5_STEP(MD5_H, d, a, b, c, w[0], 0xeaa127fa, 11);
  MD5_STEP(MD5_H, c, d, a, b, w[3], 0xd4ef3085, 16);
  MD5_STEP(MD5_H, b, c, d, a, w[6], 0x04881d05, 23);
  MD5_STEP(MD5_H, a, b, c, d, w[9], 0xd9d4d039, 4);
  MD5_STEP(MD5_H, d, a, b, c, w[12], 0xe6db99e5, 11);
  MD5_STEP(MD5_H, c, d, a, b, w[15], 0x1fa27cf8, 16);
  MD5_STEP(MD5_H, b, c, d, a, w[2], 0xc4ac5665, 23);

  // The fourth round steps it by 7 modulo 16 from 0: 0, 7, 14, 5, 12.
  MD5_STEP(MD5_I, a, b, c, d, w[0], 0xf4292244, 6);
  MD5_STEP(MD5_I, d, a, b, c, w[7], 0x432aff97, 10);
  MD5_STEP(MD5_I, c, d, a, b, w[14], 0xab9423a7, 15);
  MD5_STEP(MD5_I, b, c, d, a, w[5], 0xfc93a039, 21);
  MD5_STEP(MD5_I, a, b, c, d, w[12], 0x655b59c3, 6);
  MD5_STEP(MD5_I, d, a, b, c, w[3], 0x8f0ccc92, 10);
  MD5_STEP(MD5_I, c, d, a, b, w[10], 0xffeff47d, 15);
  MD5_STEP(MD5_I, b, c, d, a, w[1], 0x85845dd1, 21);
  MD5_STEP(MD5_I, a, b, c, d, w[8], 0x6fa87e4f, 6);
  MD5_STEP(MD5_I, d, a, b, c, w[15], 0xfe2ce6e0, 10);
  MD5_STEP(MD5_I, c, d, a, b, w[6], 0xa3014314, 15);
  MD5_STEP(MD5_I, b, c, d, a, w[13], 0x4e0811a1, 21);
  MD5_STEP(MD5_I, a, b, c, d, w[4], 0xf7537e82, 6);
  MD5_STEP(MD5_I, d, a, b, c, w[11], 0xbd3af235, 10);
  MD5_STEP(MD5_I, c, d, a, b, w[2], 0x2ad7d2bb, 15);
  MD5_STEP(MD5_I, b, c, d, a, w[9], 0xeb86d391, 21);

  // Adding to the old state, modulo 2^32, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G_STEP
#undef MD5_H
#undef MD5_I

// Writes the low byte first on any host: 0x67452301 becomes 01 23 45 67.
void PutLittleEndian(uint32_t value, uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, sizeof value);
  } else {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

void MD5Init(MD5Context& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xefcdab89;
  context.state[2] = 0x98badcfe;
  context.state[3] = 0x10325476;
  context.count[0] = context.count[1] = 0;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

void MD5Update(MD5Context& context, const void* bytes, size_t count) {
  const auto* input = static_cast<const uint8_t*>(bytes);
  // The count is in bits, so shifting by 3 gives bytes and the mask gives the fill of the buffer:
  // after 70 bytes, 560 bits, used is 6.
  size_t used = (context.count[0] >> 3) & 63;
  // Joining the two words lets a carry out of the low one reach the high one; the total wraps
  // modulo 2^64.
  uint64_t bits = (static_cast<uint64_t>(context.count[1]) << 32 | context.count[0]) + static_cast<uint64_t>(count) * 8;
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);
  // A partly filled buffer has to be completed first, as its bytes precede the new input. If the
  // input runs out before 64 bytes, they wait there for the next call.
  if (used > 0) {
    size_t take = std::min(count, 64 - used);
    std::memcpy(context.buffer + used, input, take);
    used += take;
    input += take;
    count -= take;
    if (used < 64) return;
    Transform(context.state, context.buffer);
  }
  for (; count >= 64; input += 64, count -= 64) Transform(context.state, input);
  // Here the buffer holds nothing pending, so the remainder goes to its start.
  if (count > 0) std::memcpy(context.buffer, input, count);
}

void MD5Final(MD5Context& context, MD5Digest& digest) {
  uint8_t length[8];
  // The length must be saved before padding, because MD5Update adds the padding to the count as
  // well.
  PutLittleEndian(context.count[0], length);
  PutLittleEndian(context.count[1], length + 4);
  size_t used = (context.count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving 8 for the length. At least one byte is always added: used
  // 55 gives 1, while used 56 gives 64 and spills into another block.
  size_t padding = used < 56 ? 56 - used : 120 - used;
  static const uint8_t kPadding[64] = {0x80};
  MD5Update(context, kPadding, padding);
  // The length completes the last block, so this second update transforms it and the state is
  // final when it is written out. The context is zeroed afterwards and needs MD5Init before it can
  // be used again.
  MD5Update(context, length, 8);
  for (int i = 0; i < 4; ++i) PutLittleEndian(context.state[i], digest.data() + i * 4);
  std::memset(&context, 0, sizeof context);
}

// In one pass: whole blocks straight from the input, then the tail with
// its padding and length (one block, or two when fewer than nine bytes of
// the tail's block are free) in `tail`, which keeps them.
static void MD5OfBufferWith(const void* bytes, size_t count, MD5Digest& digest, uint8_t (&tail)[128]) {
  // These starting values must stay equal to those in MD5Init, or the two routes would give
  // different digests.
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* input = static_cast<const uint8_t*>(bytes);
  // Clearing the low six bits rounds down to whole blocks: 200 bytes give 192, with a rest of 8.
  const size_t whole = count & ~size_t{63};
  for (size_t at = 0; at < whole; at += 64) Transform(state, input + at);
  const size_t rest = count - whole;
  std::memset(tail, 0, sizeof tail);
  if (rest > 0) std::memcpy(tail, input + whole, rest);
  tail[rest] = 0x80;
  // The rest, the 0x80 byte and 8 length bytes fit one block up to a rest of 55 (55 + 1 + 8 = 64);
  // from 56 on a second is needed.
  const size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(count) * 8;
  PutLittleEndian(static_cast<uint32_t>(bits), tail + tailSize - 8);
  PutLittleEndian(static_cast<uint32_t>(bits >> 32), tail + tailSize - 4);
  Transform(state, tail);
  if (tailSize == 128) Transform(state, tail + 64);
  for (int i = 0; i < 4; ++i) PutLittleEndian(state[i], digest.data() + i * 4);
}

// Owns the tail so that it can clear it once the digest is written; explicit_bzero is used because
// the compiler may drop a plain memset of a dying local.
void MD5OfBuffer(const void* bytes, size_t count, MD5Digest& digest) {
  uint8_t tail[128];
  MD5OfBufferWith(bytes, count, digest, tail);
  // The tail may hold the end of a password.
  explicit_bzero(tail, sizeof tail);
}

void MD5OfPlainBuffer(const void* bytes, size_t count, MD5Digest& digest) {
  uint8_t tail[128];
  MD5OfBufferWith(bytes, count, digest, tail);
}

void MD5OfString(std::string_view text, MD5Digest& digest) { MD5OfBuffer(text.data(), text.size(), digest); }

MD5Digest MD5OfString(std::string_view text) {
  MD5Digest digest;
  MD5OfString(text, digest);
  return digest;
}

// Collects the differing bits of all bytes and tests them once at the end, so the loop does not
// stop at the first difference.
bool DigestsEqual(const MD5Digest& a, const MD5Digest& b) {
  uint8_t difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace korvex
