// Number routines of the engine: powers, truncation and rounding of floats
// and fixed-point numbers, minimum and maximum per type, wrapping counters,
// bit flags and the byte runs of index key compression.
#pragma once

#include <cstdint>

#include "engine/values/data_types.h"

namespace korvex {

// x multiplied by itself `power` times: 1 for power 0 (or below).
double PowerOf(int power, double x);
// Truncated toward zero.
double IntPart(double x);
// Decimals above 20 count as 20.
double TruncateDecimals(int decimals, double x);
// Halves away from zero: RoundDecimals(0, -2.5) is -3.
double RoundDecimals(int decimals, double x);

// Fixed-point (value x 10,000); decimals above 4 count as 4.
Currency FixedIntPart(Currency value);  // whole units, truncated toward zero
Currency TruncateCurrency(int decimals, Currency value);
// Half a unit of the last kept digit added away from zero, then truncated. A
// result beyond the fixed-point range keeps the truncated value.
Currency RoundCurrency(int decimals, Currency value);
// n's digits with the last digit telling how many of the others are
// decimals: 123451 is 1234.5, 53 is 0.005. Results beyond four decimals round
// to the nearest, ties to even; a value out of range gives 0.
Currency ScaledIntegerToCurrency(int64_t n);

inline int32_t MaxOfIntegers(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t MinOfIntegers(int32_t a, int32_t b) { return a < b ? a : b; }
inline int64_t MaxOfLargeInts(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinOfLargeInts(int64_t a, int64_t b) { return a < b ? a : b; }
inline int16_t MaxOfSmallInts(int16_t a, int16_t b) { return a > b ? a : b; }
inline int16_t MinOfSmallInts(int16_t a, int16_t b) { return a < b ? a : b; }
inline uint16_t MaxOfWords(uint16_t a, uint16_t b) { return a > b ? a : b; }
inline uint16_t MinOfWords(uint16_t a, uint16_t b) { return a < b ? a : b; }
inline uint8_t MaxOfBytes(uint8_t a, uint8_t b) { return a > b ? a : b; }
inline Currency MaxOfCurrencies(Currency a, Currency b) { return a > b ? a : b; }
inline Currency MinOfCurrencies(Currency a, Currency b) { return a < b ? a : b; }
inline double MaxOfFloats(double a, double b) { return a > b ? a : b; }
inline double MinOfFloats(double a, double b) { return a < b ? a : b; }

// n + 1, and 1 after the largest 32-bit value.
inline int32_t IncrementWrapped(int32_t n) { return n == INT32_MAX ? 1 : n + 1; }

// Bits 0 to 31 of a flag word.
inline bool BitIsSet(uint32_t flags, int bit) { return (flags >> bit & 1u) != 0; }
inline void SetBitFlag(uint32_t& flags, int bit, bool on) {
  if (on) {
    flags |= 1u << bit;
  } else {
    flags &= ~(1u << bit);
  }
}

// Equal leading bytes of a and b, at most count and at most 254.
int CommonPrefixLength(const uint8_t* a, const uint8_t* b, int count);
// Zero bytes counted backwards from lastByte, at most count and at most 254.
int TrailingZeroCount(const uint8_t* lastByte, int count);
// count (0 to 255) bytes set to 0.
void ZeroFillBytes(uint8_t* bytes, int count);

}  // namespace korvex
