// Values of one field grouped by key, for the in-memory lookups of equality
// joins and IN sub-queries: an open-addressing table over the distinct keys
// (the keys of sql_value_keys.h), each key with the rows that hold it in the
// order they were added. Keys of up to 8 bytes (every type but longer
// texts) are held in the table itself, so that a lookup reads one slot.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

class TValueGroups {
 public:
  // Room for that many rows, of as many distinct keys at most.
  void Reserve(size_t rows);
  // Adds a row under the key; rows are added in ascending order.
  void Add(const std::string& key, uint32_t row);
  // After the last Add: lays the rows of each key out together.
  void Finish();
  // The group of the key, -1 when no row holds it.
  int64_t Find(const std::string& key) const;
  // The rows of a group, after Finish.
  const uint32_t* Rows(int64_t group) const { return rows_.data() + spans_[static_cast<size_t>(group)].first; }
  uint32_t RowCount(int64_t group) const { return spans_[static_cast<size_t>(group)].second; }

 private:
  // A key of up to 8 bytes: Bits its bytes, Tag its length; a longer key:
  // Bits its hash, Tag above 8 (the key itself in keys_).
  struct TSlot {
    uint64_t Bits = 0;
    uint32_t Group = 0;  // the group's number + 1, 0 for an empty slot
    uint32_t Tag = 0;
  };
  static TSlot SlotOf(const std::string& key);
  static uint64_t Spread(const TSlot& slot);
  int64_t Probe(const std::string& key, const TSlot& wanted, size_t& at) const;
  void Grow(size_t atLeast);

  std::vector<TSlot> slots_;
  size_t groups_ = 0;
  std::vector<std::string> keys_;                      // per group, only for longer keys
  std::vector<std::pair<uint32_t, uint32_t>> spans_;   // per group: first row and count
  std::vector<std::pair<uint32_t, uint32_t>> added_;   // (group, row) until Finish
  std::vector<uint32_t> rows_;
};

}  // namespace korvex
