/*
 * XORs a buffer in place with two running counters; the default seeds give 0x13, then 0x1B.
 */
#include "engine/storage/scramble.h"

namespace korvex {

void ScrambleBytes(void* buffer, size_t length, uint8_t seedLow, uint8_t seedHigh) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint8_t a = seedLow, b = seedHigh;
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<uint8_t>(bytes[i] ^ b ^ a);
    ++a;
    --b;
  }
}

}  // namespace korvex
