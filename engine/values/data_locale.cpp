/*
 * Lists the character codes in a locale's collating order, building the table on first request and
 * returning the kept copy afterwards, and orders locales by name.
 */
#include "engine/values/data_locale.h"

#include <algorithm>
#include <vector>

#include "engine/values/locale_compare.h"

namespace korvex {

const std::array<uint8_t, 256>& TDataLocale::GetCharOrderTable() {
  // LocaleId is read during the first build alone, so it must be set before that; a later change
  // leaves the table as it is.
  if (charOrderBuilt_) return charOrder_;
  for (int i = 0; i < 31; ++i) charOrder_[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> chars;
  for (int c = 31; c < 256; ++c) chars.push_back(static_cast<uint8_t>(c));
  if (LocaleId != 0) {
    const uint32_t locale = LocaleId;
    std::stable_sort(chars.begin(), chars.end(), [locale](uint8_t x, uint8_t y) {
      return CompareCharPair(locale, x, y) < 0;
    });
  }
  for (size_t i = 0; i < chars.size(); ++i) charOrder_[31 + i] = chars[i];
  charOrderBuilt_ = true;
  return charOrder_;
}

int CompareLocaleNames(const TDataLocale& a, const TDataLocale& b) {
  return CompareRegionalText(a.Name, b.Name);
}

}  // namespace korvex
