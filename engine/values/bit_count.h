// Set bits of a word, counted inline: without the popcnt instruction in the
// target (the x86-64 baseline), std::popcount is a call into the compiler's
// support library.
#pragma once

#include <cstdint>

namespace korvex {

constexpr int CountOnes(uint64_t word) {
#if defined(__POPCNT__)
  return __builtin_popcountll(word);
#else
  word -= (word >> 1) & 0x5555555555555555ULL;
  word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<int>((word * 0x0101010101010101ULL) >> 56);
#endif
}

static_assert(CountOnes(0) == 0 && CountOnes(1) == 1 && CountOnes(0x8000000000000001ULL) == 2 &&
              CountOnes(~uint64_t{0}) == 64 && CountOnes(0xF0F0F0F0u) == 16);

}  // namespace korvex
