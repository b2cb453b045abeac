/*
 * Encrypts and decrypts byte strings with the Twofish cipher in 8-bit feedback mode, where output
 * and input have equal length. Each call builds its own Context: SetKey expands the key and
 * derives the start vector, then Cfb8 processes the data, and the destructor wipes the object. A
 * single-block entry point applies the cipher without feedback. Calls share only the constant
 * tables, built on first use.
 */
#include "foundation/core/crypto_twofish.h"

#include <cstring>

#include "platform/os/exceptions.h"

namespace nrv {
namespace {

using std::uint32_t;
using std::uint8_t;

// Multiplying a value below 256 by this copies it into all four bytes: 5 gives 0x05050505.
constexpr uint32_t kRho = 0x01010101u;

// Both rotations need n from 1 to 31; with 0 the opposite shift would be by 32, which is
// undefined.
uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
uint8_t Byte(uint32_t x, int i) { return static_cast<uint8_t>(x >> (8 * i)); }

// Multiplication in GF(2^8) modulo the given primitive polynomial.
uint8_t GfMul(uint8_t a, uint8_t b, unsigned poly) {
  // Shift and add: x doubles each turn and is reduced as soon as bit 8 appears. 0x80 times 2 under
  // 0x169 becomes 0x100, then 0x69.
  unsigned r = 0, x = a;
  for (; b != 0; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= poly;
  }
  return static_cast<uint8_t>(r);
}

// The two matrices work in different fields, so each must be used with its own polynomial.
constexpr unsigned kMdsPoly = 0x169;
constexpr unsigned kRsPoly = 0x14D;

constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B},
    {0x5B, 0xEF, 0xEF, 0x01},
    {0xEF, 0x5B, 0x01, 0xEF},
    {0xEF, 0x01, 0xEF, 0x5B},
};

constexpr uint8_t kRs[4][8] = {
    {0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03},
};

// The permutations q0 and q1 and the four MDS columns with the last q of
// their byte folded in. Built once, read-only afterwards.
struct Tables {
  // Filled before mds, whose construction reads it.
  uint8_t q[2][256];
  uint32_t mds[4][256];

  Tables() {
    // The nibble tables of the published construction of q0 and q1.
    static constexpr uint8_t t[2][4][16] = {
        {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
         {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
         {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
         {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}},
        {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
         {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
         {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
         {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}}};
    auto ror4 = [](unsigned x) { return ((x >> 1) | (x << 3)) & 0xF; };
    for (int which = 0; which < 2; ++which) {
      for (unsigned x = 0; x < 256; ++x) {
        // Splits the byte into nibbles, mixes them and substitutes them twice. For q0 and x = 0:
        // a2, b2 = 8, E; a3, b3 = 6, F; a4, b4 = 9, A; so the entry is 0xA9.
        unsigned a = x >> 4, b = x & 0xF;
        unsigned a1 = a ^ b, b1 = (a ^ ror4(b) ^ (8 * a)) & 0xF;
        unsigned a2 = t[which][0][a1], b2 = t[which][1][b1];
        unsigned a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 0xF;
        unsigned a4 = t[which][2][a3], b4 = t[which][3][b3];
        q[which][x] = static_cast<uint8_t>((b4 << 4) | a4);
      }
    }
    // Byte j of the input of h passes last through q1, q0, q1, q0.
    static constexpr int lastQ[4] = {1, 0, 1, 0};
    for (int col = 0; col < 4; ++col) {
      for (unsigned x = 0; x < 256; ++x) {
        uint8_t y = q[lastQ[col]][x];
        uint32_t word = 0;
        for (int row = 0; row < 4; ++row) {
          word |= static_cast<uint32_t>(GfMul(kMds[row][col], y, kMdsPoly)) << (8 * row);
        }
        // Holds a whole matrix column multiplied by y, so H and G need only four lookups and xors
        // instead of field multiplications.
        mds[col][x] = word;
      }
    }
  }
};

const Tables& T() {
  // A local static is initialised once even when several threads arrive together.
  static const Tables tables;
  return tables;
}

// Which q each byte passes through at each stage of h, from the innermost
// stage (used only by 256-bit keys) outwards. The outermost stage is the
// column of the MDS table.
constexpr int kQStage[4][4] = {
    {1, 0, 0, 1},  // before xor with L3
    {1, 1, 0, 0},  // before xor with L2
    {0, 1, 0, 1},  // before xor with L1
    {0, 0, 1, 1},  // before xor with L0
};

// The function h of the standard for key-word list L of k words.
uint32_t H(uint32_t x, const uint32_t* l, int k) {
  const Tables& t = T();
  uint8_t y[4] = {Byte(x, 0), Byte(x, 1), Byte(x, 2), Byte(x, 3)};
  // Key words are used from the last to the first, and k, from 2 to 4, decides how many stages
  // run. The final q and the matrix are in the mds lookup.
  for (int j = 0; j < 4; ++j) {
    if (k == 4) y[j] = t.q[kQStage[0][j]][y[j]] ^ Byte(l[3], j);
    if (k >= 3) y[j] = t.q[kQStage[1][j]][y[j]] ^ Byte(l[2], j);
    y[j] = t.q[kQStage[2][j]][y[j]] ^ Byte(l[1], j);
    y[j] = t.q[kQStage[3][j]][y[j]] ^ Byte(l[0], j);
  }
  return t.mds[0][y[0]] ^ t.mds[1][y[1]] ^ t.mds[2][y[2]] ^ t.mds[3][y[3]];
}

struct Context {
  uint8_t iv[16];
  // The last 16 ciphertext bytes, oldest first; the start vector fills it before any exist.
  uint8_t feedback[16];
  int keyBits;
  uint32_t subkeys[40];
  uint32_t sboxKeys[4];     // S(k-1) .. S0, reverse order of computation
  uint32_t sbox[4][256];    // key-dependent g, one table per input byte

  // Also runs when SetKey throws, since the object is already constructed by then.
  ~Context() { Burn(); }

  void Burn() {
    // volatile keeps the compiler from dropping the wipe of a dying object.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(this);
    for (std::size_t i = 0; i < sizeof(*this); ++i) p[i] = 0xFF;
  }

  uint32_t G(uint32_t x) const {
    return sbox[0][Byte(x, 0)] ^ sbox[1][Byte(x, 1)] ^ sbox[2][Byte(x, 2)] ^ sbox[3][Byte(x, 3)];
  }

  void SetKey(std::string_view key) {
    if (key.empty() || key.size() > 32) {
      throw platform::Exception("Twofish: la clave debe tener de 1 a 32 bytes");
    }
    // Shorter keys are filled with zero bytes up to the next size: 14 bytes make a 128-bit key, 17
    // a 192-bit one.
    uint8_t k8[32] = {};
    std::memcpy(k8, key.data(), key.size());
    keyBits = key.size() <= 16 ? 128 : key.size() <= 24 ? 192 : 256;
    const int k = keyBits / 64;

    uint32_t me[4], mo[4];
    for (int i = 0; i < k; ++i) {
      // Each 8-byte group gives its first word to the even list and its second to the odd list,
      // which feed a and b below.
      me[i] = Word(k8 + 8 * i);
      mo[i] = Word(k8 + 8 * i + 4);
      uint8_t s[4];
      for (int row = 0; row < 4; ++row) {
        uint8_t acc = 0;
        // Condenses the 8 key bytes of the group into the 4 bytes of one S-box key word.
        for (int c = 0; c < 8; ++c) acc ^= GfMul(kRs[row][c], k8[8 * i + c], kRsPoly);
        s[row] = acc;
      }
      sboxKeys[k - 1 - i] = Word(s);
    }
    // Makes the subkeys in pairs: 0 to 3 mask the input, 4 to 7 the output, and 8 to 39 serve 16
    // rounds, two each. Sums wrap modulo 2^32, as the cipher requires.
    for (int i = 0; i < 20; ++i) {
      uint32_t a = H(2 * i * kRho, me, k);
      uint32_t b = Rol(H((2 * i + 1) * kRho, mo, k), 8);
      subkeys[2 * i] = a + b;
      subkeys[2 * i + 1] = Rol(a + 2 * b, 9);
    }
    const Tables& t = T();
    // Runs the stages of H in advance for each byte value under sboxKeys, so G(x) equals H(x,
    // sboxKeys, k). A change to the stages in one place must be made in the other.
    for (int j = 0; j < 4; ++j) {
      for (unsigned x = 0; x < 256; ++x) {
        uint8_t y = static_cast<uint8_t>(x);
        if (k == 4) y = t.q[kQStage[0][j]][y] ^ Byte(sboxKeys[3], j);
        if (k >= 3) y = t.q[kQStage[1][j]][y] ^ Byte(sboxKeys[2], j);
        y = t.q[kQStage[2][j]][y] ^ Byte(sboxKeys[1], j);
        y = t.q[kQStage[3][j]][y] ^ Byte(sboxKeys[0], j);
        sbox[j][x] = t.mds[j][y];
      }
    }
    volatile uint8_t* wipe = k8;
    for (int i = 0; i < 32; ++i) wipe[i] = 0;

    uint8_t ones[16];
    std::memset(ones, 0xFF, sizeof ones);
    // The start vector is the encryption of a block of 0xFF bytes, so the decrypting side needs
    // only the key. This must come last, because EncryptBlock reads the subkeys and sbox filled
    // above.
    EncryptBlock(ones, iv);
    std::memcpy(feedback, iv, 16);
  }

  static uint32_t Word(const uint8_t* p) {
    // Assembles the word low byte first, whatever the byte order of the machine.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }

  void EncryptBlock(const uint8_t in[16], uint8_t out[16]) const {
    uint32_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = Word(in + 4 * i) ^ subkeys[i];
    for (int round = 0; round < 16; ++round) {
      uint32_t t0 = G(r[0]);
      uint32_t t1 = G(Rol(r[1], 8));
      // The two halves are mixed as t0 + t1 and t0 + 2 * t1, modulo 2^32, before the round subkeys
      // are added.
      uint32_t f0 = t0 + t1 + subkeys[2 * round + 8];
      uint32_t f1 = t0 + 2 * t1 + subkeys[2 * round + 9];
      // One word is rotated after the xor and the other before it; the order matters for matching
      // other Twofish implementations.
      uint32_t n2 = Ror(r[2] ^ f0, 1);
      uint32_t n3 = Rol(r[3], 1) ^ f1;
      r[2] = r[0];
      r[3] = r[1];
      r[0] = n2;
      r[1] = n3;
    }
    for (int i = 0; i < 4; ++i) {
      // The (i + 2) % 4 undoes the swap made by the last round, so the words leave in the order 2,
      // 3, 0, 1.
      uint32_t c = r[(i + 2) % 4] ^ subkeys[i + 4];
      for (int b = 0; b < 4; ++b) out[4 * i + b] = Byte(c, b);
    }
  }

  void Cfb8(const uint8_t* in, std::size_t n, uint8_t* out, bool decrypt) {
    uint8_t block[16];
    for (std::size_t i = 0; i < n; ++i) {
      // One block encryption yields one key byte, block[0]. Decryption uses the same forward
      // cipher, so no inverse exists here.
      EncryptBlock(feedback, block);
      // Copied first, so that the input byte survives if out is the same area as in.
      const uint8_t c = in[i];
      out[i] = c ^ block[0];
      std::memmove(feedback, feedback + 1, 15);
      // The feedback must take the ciphertext byte in both directions: the input when decrypting,
      // the output when encrypting. Otherwise the two sides would drift apart after the first
      // byte.
      feedback[15] = decrypt ? c : out[i];
    }
    volatile uint8_t* wipe = block;
    for (int i = 0; i < 16; ++i) wipe[i] = 0;
  }

  void Reset() { std::memcpy(feedback, iv, 16); }
};

std::string Run(const void* data, std::size_t size, std::string_view key, bool decrypt) {
  Context ctx;
  ctx.SetKey(key);
  std::string result(size, '\0');
  // Empty data gives an empty result, but the key has already been checked and may have thrown.
  if (size > 0) {
    ctx.Cfb8(static_cast<const uint8_t*>(data), size, reinterpret_cast<uint8_t*>(result.data()),
             decrypt);
  }
  ctx.Reset();
  return result;
}

}  // namespace

std::string TwofishEncryptString(std::string_view text, std::string_view key) {
  return Run(text.data(), text.size(), key, false);
}

std::string TwofishDecryptString(std::string_view text, std::string_view key) {
  return Run(text.data(), text.size(), key, true);
}

std::string TwofishEncryptBuffer(const void* data, std::size_t size, std::string_view key) {
  return Run(data, size, key, false);
}

std::string TwofishDecryptBuffer(const void* data, std::size_t size, std::string_view key) {
  return Run(data, size, key, true);
}

namespace twofish {

Block EncryptBlock(std::string_view key, const Block& plain) {
  Context ctx;
  // The key rules of SetKey hold here too: 1 to 32 bytes, or an exception.
  ctx.SetKey(key);
  Block out;
  ctx.EncryptBlock(plain.data(), out.data());
  return out;
}

}  // namespace twofish
}  // namespace nrv
