// What the engine-against-SQLite benchmarks share: their settings from the
// environment, field definitions, a small deterministic generator and the
// rows of the Bench table (the same numbers on every platform, so both
// sides and both programs load the same data).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/values/data_types.h"
#include "engine/values/field_definition.h"

namespace korvex::bench {

// A field definition of the Bench tables.
inline TFieldDefinition Field(int number, const std::string& name, uint8_t type, uint16_t size = 0) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.Size = size;
  return field;
}

// A positive whole number from the environment, else the fallback.
inline int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return end != nullptr && *end == 0 && value > 0 ? value : fallback;
}

// The settings both benchmarks read.
struct CommonSettings {
  int32_t Rows = 100000;
  int32_t Repeat = 3;
  int64_t CacheBytes = 128LL << 20;
  std::string Parent;
  uint32_t Only = ~0u;  // bit w: workload w runs

  bool Runs(int workload) const { return workload == 0 || (Only >> workload & 1u) != 0; }
};

// KORVEX_BENCH_ROWS (or the first argument), _REPEAT, _CACHE_MB, _ONLY
// (workload numbers separated by commas) and _DIR.
inline void ReadCommonSettings(CommonSettings& settings, int argc, char** argv) {
  settings.Rows = static_cast<int32_t>(EnvNumber("KORVEX_BENCH_ROWS", settings.Rows));
  if (argc > 1) settings.Rows = static_cast<int32_t>(std::max(1L, std::strtol(argv[1], nullptr, 10)));
  settings.Rows = std::clamp(settings.Rows, 100, 1000000);
  settings.Repeat = static_cast<int32_t>(std::clamp<int64_t>(EnvNumber("KORVEX_BENCH_REPEAT", 3), 1, 15));
  settings.CacheBytes = EnvNumber("KORVEX_BENCH_CACHE_MB", 128) << 20;
  if (const char* only = std::getenv("KORVEX_BENCH_ONLY"); only != nullptr && *only != 0) {
    settings.Only = 0;
    for (const char* p = only; *p != 0;) {
      char* end = nullptr;
      const long workload = std::strtol(p, &end, 10);
      if (end == p) break;
      if (workload >= 0 && workload < 32) settings.Only |= 1u << workload;
      p = *end == ',' ? end + 1 : end;
    }
  }
  const char* parent = std::getenv("KORVEX_BENCH_DIR");
  settings.Parent = parent != nullptr && *parent != 0 ? parent : std::filesystem::temp_directory_path().string();
}

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint32_t Below(uint32_t limit) { return static_cast<uint32_t>(Next() % limit); }
  template <typename T>
  void Shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[Below(static_cast<uint32_t>(i))]);
  }

 private:
  uint64_t state_;
};

constexpr int32_t kCategories = 100;

struct Row {
  int32_t Id = 0;
  std::string Name;  // unique ignoring case: mixed-case letters, then the id
  int32_t Amount = 0;
  int32_t Category = 0;
  std::string Notes;
  double Price = 0;  // whole cents, 0 to 9999.99
  int32_t Due = 0;   // day number, 2024-01-01 and the 729 days after
};

inline std::string Letters(Random& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const char base = random.Below(2) == 0 ? 'a' : 'A';
    text += static_cast<char>(base + random.Below(26));
  }
  return text;
}

inline int32_t DayOf(int year, int month, int day) {
  int32_t number = 0;
  TryEncodeDayNumber(year, month, day, number);
  return number;
}

inline std::string IsoDate(int32_t dayNumber) {
  int year = 0, month = 0, day = 0;
  DecodeDayNumber(dayNumber, year, month, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

inline Row MakeRow(Random& random, int32_t id) {
  Row row;
  row.Id = id;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, " %09d", id);
  row.Name = Letters(random, 8) + suffix;
  row.Amount = static_cast<int32_t>(random.Below(2000)) * 1000000 + id;  // unique: scans end alike
  row.Category = static_cast<int32_t>(random.Below(kCategories));
  row.Notes = "Nota " + Letters(random, 20 + static_cast<int>(random.Below(30)));
  row.Price = static_cast<double>(random.Below(1000000)) / 100.0;
  row.Due = DayOf(2024, 1, 1) + static_cast<int32_t>(random.Below(730));
  return row;
}

}  // namespace korvex::bench
