// Copies of a few bytes without a call to memcpy: the two ends of the range
// as overlapping words. Source and target do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvex {

// n bytes (sizeof(T) <= n <= 2 * sizeof(T)) as two overlapping words.
template <typename T>
inline void CopyTwoWords(uint8_t* to, const uint8_t* from, size_t n) {
  T a;
  T b;
  std::memcpy(&a, from, sizeof(T));
  std::memcpy(&b, from + n - sizeof(T), sizeof(T));
  std::memcpy(to, &a, sizeof(T));
  std::memcpy(to + n - sizeof(T), &b, sizeof(T));
}

// n bytes (8 <= n <= 16) zeroed as two overlapping words.
inline void ZeroTwoWords(uint8_t* to, size_t n) {
  constexpr uint64_t kZero = 0;
  std::memcpy(to, &kZero, 8);
  std::memcpy(to + n - 8, &kZero, 8);
}

// Whether n bytes (8 <= n <= 16) are equal, as two overlapping words.
inline bool SameTwoWords(const uint8_t* a, const uint8_t* b, size_t n) {
  uint64_t a0, b0, a1, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&a1, a + n - 8, 8);
  std::memcpy(&b1, b + n - 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// memcpy of a few bytes (up to 32) without a call.
inline void CopyFew(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 8 && n <= 16) {
    CopyTwoWords<uint64_t>(to, from, n);
  } else if (n > 16 && n <= 32) {
    CopyTwoWords<uint64_t>(to, from, 16);
    CopyTwoWords<uint64_t>(to + n - 16, from + n - 16, 16);
  } else if (n >= 4 && n < 8) {
    CopyTwoWords<uint32_t>(to, from, n);
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace korvex
