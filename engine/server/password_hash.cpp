/*
 * Turns a password into a self-describing text and checks a password against such a text. Hashing
 * draws a random salt, derives 32 bytes and writes iteration count, salt and hash as fields split
 * by "$". Checking parses those fields back, repeats the derivation with the stored count and
 * salt, and compares the results. Both paths go through Derive, which shares one process-wide set
 * of slots, so either call may block.
 */
#include "engine/server/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <semaphore>
#include <thread>
#include <vector>

namespace korvex {

namespace {

constexpr std::string_view kPrefix = "pbkdf2-sha256$";
constexpr int kSaltLength = 16;
constexpr int kHashLength = 32;
// Upper bound on the count VerifyPassword accepts, so a stored text cannot demand unbounded work.
constexpr int kMaxIterations = 10000000;

std::string ToHex(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Accepts lower-case digits only, as ToHex writes them: "a7" gives 10 << 4 | 7 = 167. On false,
// bytes may hold a partial result.
bool FromHex(std::string_view text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else
        return false;
    }
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

// Slow hashes running at once: a crowd of logins waits here instead of taking
// every processor from the requests of logged-in clients.
std::counting_semaphore<>& HashSlots() {
  // A quarter of the processors, from 1 to 4: 8 give 2, 64 give 4, and an unknown count, reported
  // as 0, still gives 1.
  static std::counting_semaphore<> slots(
      std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::thread::hardware_concurrency()) / 4, 1, 4));
  return slots;
}

bool Derive(std::string_view password, const uint8_t* salt, size_t saltLength, int iterations, uint8_t* out,
            size_t outLength) {
  HashSlots().acquire();
  // Gives the slot back on scope exit, after the derivation in the return expression has finished.
  struct TRelease {
    ~TRelease() { HashSlots().release(); }
  } release;
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltLength),
                           iterations, EVP_sha256(), static_cast<int>(outLength), out) == 1;
}

}  // namespace

std::string HashPassword(std::string_view password, int iterations) {
  std::array<uint8_t, kSaltLength> salt{};
  if (RAND_bytes(salt.data(), kSaltLength) != 1) throw std::runtime_error("No random bytes for a password salt");
  std::array<uint8_t, kHashLength> hash{};
  if (!Derive(password, salt.data(), salt.size(), iterations, hash.data(), hash.size()))
    throw std::runtime_error("Password hashing failed");
  return std::string(kPrefix) + std::to_string(iterations) + "$" + ToHex(salt.data(), salt.size()) + "$" +
         ToHex(hash.data(), hash.size());
}

bool IsPasswordHash(std::string_view stored) { return stored.substr(0, kPrefix.size()) == kPrefix; }

bool VerifyPassword(std::string_view password, std::string_view stored) {
  if (!IsPasswordHash(stored)) return false;
  std::string_view rest = stored.substr(kPrefix.size());
  const size_t first = rest.find('$');
  if (first == std::string_view::npos) return false;
  const size_t second = rest.find('$', first + 1);
  if (second == std::string_view::npos) return false;
  int iterations = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + first, iterations);
  // The end pointer must reach the "$", so "60000x" is refused although its digits parse.
  if (parsed.ec != std::errc() || parsed.ptr != rest.data() + first || iterations < 1 || iterations > kMaxIterations)
    return false;
  std::vector<uint8_t> salt, expected;
  if (!FromHex(rest.substr(first + 1, second - first - 1), salt) || !FromHex(rest.substr(second + 1), expected) ||
      expected.size() != kHashLength || salt.empty())
    return false;
  std::array<uint8_t, kHashLength> actual{};
  if (!Derive(password, salt.data(), salt.size(), iterations, actual.data(), actual.size())) return false;
  // The length check above keeps this read within expected.
  return CRYPTO_memcmp(actual.data(), expected.data(), kHashLength) == 0;
}

}  // namespace korvex
