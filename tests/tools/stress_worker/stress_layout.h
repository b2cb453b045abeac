// What the stress worker and the stress test agree on: the tables, the
// worker's ids, an item's name and a memo's text, and the random source.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace stress_layout {

inline constexpr const char* kItems = "Items";
inline constexpr const char* kCounters = "Counters";
inline constexpr int32_t kCounterCount = 8;
// Worker w owns the item ids w * kWorkerIds + 1 onwards.
inline constexpr int32_t kWorkerIds = 100000;

inline std::string ItemName(int32_t id, int32_t amount) {
  char name[24];
  std::snprintf(name, sizeof name, "I%d-%d", id, amount % 97);
  return name;
}

// xorshift32, never seeded with 0.
class TRandom {
 public:
  explicit TRandom(uint32_t seed) : state_(seed * 2654435761u | 1u) {}
  uint32_t Next(uint32_t limit) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ % limit;
  }

 private:
  uint32_t state_;
};

// Mostly short memos, some that span many BLOB blocks.
inline int32_t MemoLength(TRandom& random) {
  return random.Next(8) == 0 ? 2000 + static_cast<int32_t>(random.Next(18000)) : 1 + static_cast<int32_t>(random.Next(600));
}

inline std::string MemoText(uint32_t seed, int32_t length) {
  TRandom random(seed);
  std::string text(static_cast<size_t>(length), ' ');
  for (char& c : text) c = static_cast<char>('a' + random.Next(26));
  return text;
}

}  // namespace stress_layout
