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
