/*
 * Truncates and rounds numbers to a given count of decimals, and counts or clears runs of bytes.
 * Floats are scaled by a power of ten, cut to an integer and scaled back. Currency values are
 * integers in ten-thousandths, so they are cut by integer division with a unit that depends on the
 * decimals kept.
 */
#include "engine/values/number_utils.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/values/literal_texts.h"

namespace korvex {
namespace {

// Limits only the upper side; callers deal with negative decimals themselves.
int ClampDecimals(int decimals, int most) { return decimals > most ? most : decimals; }

// The fixed-point size of the last kept decimal: 100 for 2 decimals, 1 for 4.
int64_t Unit(int decimals) {
  int64_t unit = 1;
  for (int i = decimals; i < 4; ++i) unit *= 10;
  return unit;
}

}  // namespace

double PowerOf(int power, double x) {
  if (power <= 0) return 1;
  if (x == 0 || power == 1) return x;
  double result = x;
  for (int i = 1; i < power; ++i) result *= x;
  return result;
}

double IntPart(double x) { return std::trunc(x); }

double TruncateDecimals(int decimals, double x) {
  if (x == 0) return 0;
  decimals = ClampDecimals(decimals, 20);
  if (decimals <= 0) return IntPart(x);
  const double scale = PowerOf(decimals, 10);
  return IntPart(x * scale) / scale;
}

double RoundDecimals(int decimals, double x) {
  if (x == 0) return 0;
  decimals = ClampDecimals(decimals, 20);
  if (decimals <= 0) return IntPart(x > 0 ? x + 0.5 : x - 0.5);
  // Scaling by an exact power of ten keeps halves such as 2.375 at two
  // decimals on the half; dividing by an inexact 0.01 would move them below.
  const double scale = PowerOf(decimals, 10);
  return IntPart(x * scale + (x > 0 ? 0.5 : -0.5)) / scale;
}

// Integer division drops the fraction toward zero: -12345 (-1.2345) becomes -10000.
Currency FixedIntPart(Currency value) { return value / kCurrencyScale * kCurrencyScale; }

Currency TruncateCurrency(int decimals, Currency value) {
  if (value == 0) return 0;
  decimals = ClampDecimals(decimals, 4);
  if (decimals < 0) decimals = 0;
  const int64_t unit = Unit(decimals);
  return value / unit * unit;
}

Currency RoundCurrency(int decimals, Currency value) {
  if (value == 0) return 0;
  decimals = ClampDecimals(decimals, 4);
  if (decimals < 0) decimals = 0;
  const int64_t unit = Unit(decimals);
  if (unit == 1) return value;
  // The sum is formed in 128 bits because adding half a unit near the 64-bit limits would
  // overflow. At 2 decimals 12350 becomes 12400, that is 1.235 becomes 1.24.
  const __int128 moved = static_cast<__int128>(value) + (value > 0 ? unit / 2 : -(unit / 2));
  const __int128 result = moved / unit * unit;
  if (result > INT64_MAX || result < INT64_MIN) return value / unit * unit;
  return static_cast<Currency>(result);
}

Currency ScaledIntegerToCurrency(int64_t n) {
  const bool negative = n < 0;
  // Negating as unsigned also works for the smallest int64_t, which has no positive counterpart.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const int decimals = static_cast<int>(magnitude % 10);
  std::string digits = std::to_string(magnitude / 10);
  if (magnitude / 10 == 0) digits.clear();
  // Zeros are added in front until there are enough decimals: 53 has digits 5 and decimals 3, so
  // 005, which leaves an empty whole part and gives 0.005.
  if (static_cast<int>(digits.size()) < decimals) digits.insert(0, decimals - digits.size(), '0');
  std::string text = digits.substr(0, digits.size() - decimals);
  if (text.empty()) text = "0";
  if (decimals > 0) text += "." + digits.substr(digits.size() - decimals);
  if (negative) text.insert(0, "-");
  Currency value = 0;
  if (!TryTextToCurrency(text, '.', value)) return 0;
  return value;
}

int CommonPrefixLength(const uint8_t* a, const uint8_t* b, int count) {
  if (count > 254) count = 254;
  int n = 0;
  while (n < count && a[n] == b[n]) ++n;
  return n;
}

// Walks down from lastByte, so count must not exceed the bytes readable before and including it.
// For 5, 0, 0 the result is 2.
int TrailingZeroCount(const uint8_t* lastByte, int count) {
  if (count > 254) count = 254;
  int n = 0;
  while (n < count && *(lastByte - n) == 0) ++n;
  return n;
}

// A negative count does nothing, and one above 255 clears 255 bytes.
void ZeroFillBytes(uint8_t* bytes, int count) {
  if (count > 0) std::memset(bytes, 0, static_cast<size_t>(count > 255 ? 255 : count));
}

}  // namespace korvex
