#include "engine/sql/sql_join_lookup.h"

#include <cstring>
#include <functional>
#include <string_view>

namespace korvex {

TValueGroups::TSlot TValueGroups::SlotOf(const std::string& key) {
  TSlot slot;
  if (key.size() <= sizeof slot.Bits) {
    std::memcpy(&slot.Bits, key.data(), key.size());
    slot.Tag = static_cast<uint32_t>(key.size());
  } else {
    slot.Bits = std::hash<std::string_view>{}(key);
    slot.Tag = 9;
  }
  return slot;
}

// The slot's place in the table: all bits mixed, so that small integers
// spread.
uint64_t TValueGroups::Spread(const TSlot& slot) {
  uint64_t h = slot.Bits ^ (static_cast<uint64_t>(slot.Tag) << 58);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

int64_t TValueGroups::Probe(const std::string& key, const TSlot& wanted, size_t& at) const {
  const size_t mask = slots_.size() - 1;
  for (at = static_cast<size_t>(Spread(wanted)) & mask;; at = (at + 1) & mask) {
    const TSlot& slot = slots_[at];
    if (slot.Group == 0) return -1;
    if (slot.Bits == wanted.Bits && slot.Tag == wanted.Tag &&
        (wanted.Tag <= sizeof wanted.Bits || keys_[slot.Group - 1] == key))
      return slot.Group - 1;
  }
}

void TValueGroups::Grow(size_t atLeast) {
  size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  while (size < atLeast) size *= 2;
  std::vector<TSlot> slots(size);
  const size_t mask = size - 1;
  for (const TSlot& slot : slots_) {
    if (slot.Group == 0) continue;
    size_t at = static_cast<size_t>(Spread(slot)) & mask;
    while (slots[at].Group != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_.swap(slots);
}

void TValueGroups::Reserve(size_t rows) {
  added_.reserve(rows);
  spans_.reserve(rows);
  if (rows * 2 > slots_.size()) Grow(rows * 2);
}

void TValueGroups::Add(const std::string& key, uint32_t row) {
  if ((groups_ + 1) * 2 > slots_.size()) Grow(0);
  TSlot wanted = SlotOf(key);
  size_t at = 0;
  int64_t group = Probe(key, wanted, at);
  if (group < 0) {
    group = static_cast<int64_t>(groups_++);
    wanted.Group = static_cast<uint32_t>(group + 1);
    slots_[at] = wanted;
    spans_.emplace_back(0, 0);
    if (wanted.Tag > sizeof wanted.Bits) {
      keys_.resize(groups_);
      keys_.back() = key;
    }
  }
  ++spans_[static_cast<size_t>(group)].second;
  added_.emplace_back(static_cast<uint32_t>(group), row);
}

void TValueGroups::Finish() {
  uint32_t start = 0;
  for (auto& [first, count] : spans_) {
    first = start;
    start += count;
    count = 0;
  }
  rows_.assign(start, 0);
  for (const auto& [group, row] : added_) {
    auto& [first, count] = spans_[group];
    rows_[first + count++] = row;
  }
  added_.clear();
  added_.shrink_to_fit();
}

int64_t TValueGroups::Find(const std::string& key) const {
  if (groups_ == 0) return -1;
  size_t at = 0;
  return Probe(key, SlotOf(key), at);
}

}  // namespace korvex
