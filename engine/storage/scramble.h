// The engine's two-byte XOR scramble for short texts of configuration data.
// It hides nothing from anyone who has the program; it only keeps texts from
// being readable at a glance. The same call scrambles and unscrambles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

// The seed every caller passes.
inline constexpr uint8_t kScrambleSeedLow = 0x4B;
inline constexpr uint8_t kScrambleSeedHigh = 0x58;

// Each byte is XORed with two running bytes that start at the seed; after each
// byte the low one goes up by 1 and the high one down by 1 (mod 256).
void ScrambleBytes(void* buffer, size_t length, uint8_t seedLow = kScrambleSeedLow,
                   uint8_t seedHigh = kScrambleSeedHigh);

}  // namespace korvex
