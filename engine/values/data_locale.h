// TDataLocale: one entry of the engine's locale list, with the table of the
// 256 characters in the locale's collating order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvex {

class TEngineCore;

class TDataLocale {
 public:
  explicit TDataLocale(TEngineCore* engine) : engine_(engine) {}

  TEngineCore* Engine() const { return engine_; }

  uint32_t LocaleId = 0;
  std::string Name;          // display name; "ANSI Standard" for id 0
  std::string Abbreviation;  // abbreviated language name; "ANSI" for id 0

  // Entries 0 to 30 are their own index; entries 31 to 255 hold the
  // characters 31 to 255 in the locale's order (the identity for locale 0).
  // Characters the locale finds equal keep their byte order among themselves.
  // Built on the first call and kept; the engine builds its locale list before
  // any table opens, so the first call happens on one thread.
  const std::array<uint8_t, 256>& GetCharOrderTable();

 private:
  TEngineCore* engine_;
  std::array<uint8_t, 256> charOrder_{};
  bool charOrderBuilt_ = false;
};

// Orders locale entries by name, case-sensitively, with the regional
// comparison: -1, 0 or 1.
int CompareLocaleNames(const TDataLocale& a, const TDataLocale& b);

}  // namespace korvex
