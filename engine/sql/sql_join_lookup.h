// Values of one field grouped by key, for the in-memory lookups of equality
// joins and IN sub-queries: an open-addressing table over the distinct keys
// (the keys of sql_value_keys.h). Rows are numbered in the order they are
// added; after Finish each group's rows have consecutive places (in the
// order they were added), so that the owner can lay its rows out by group
// and a lookup reads one slot and then one run of rows. Keys of up to 8
// bytes (every type but longer texts) are held in the table itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

// A key's bits and a small tag (its length or kind) mixed so that small
// whole numbers spread over a power-of-two table.
inline uint64_t MixKeyBits(uint64_t bits, uint64_t tag) {
  uint64_t h = bits ^ (tag << 58);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

class TValueGroups {
 public:
  // The places of a group's rows: First .. First + Count - 1.
  struct TSpan {
    uint32_t First = 0;
    uint32_t Count = 0;
  };

  // Room for that many rows, of as many distinct keys at most.
  void Reserve(size_t rows);
  // Adds the next row under the key, or under NULL.
  void Add(const std::string& key);
  // The same for a key of at most 8 bytes given as its bytes in a number
  // (the rest zero) and its length: the group of the same bytes as a text.
  void AddSmall(uint64_t bits, uint32_t length) { pending_.push_back(SmallSlot(bits, length)); }
  void AddNull();
  // After the last Add: gives every group its places (the NULL rows last).
  // With places wanted, Place(row) tells where each row goes.
  void Finish(bool placesWanted);
  // The rows of the key (none when no row holds it), after Finish.
  TSpan Find(const std::string& key) const;
  TSpan FindSmall(uint64_t bits, uint32_t length) const {
    if (direct_.empty()) return ProbeFor(bits, length);
    const uint64_t at = bits - directLow_;
    return length == directLength_ && at < direct_.size() ? direct_[at] : TSpan{};
  }
  // Whether a lookup's slot is worth fetching ahead (the table does not
  // stay in the cache).
  bool FetchPays() const { return (direct_.empty() ? slots_.size() : direct_.size()) > kSmallTable; }
  // Fetches the slot FindSmall will read for that key into the cache.
  void PrefetchSmall(uint64_t bits, uint32_t length) const {
    if (!direct_.empty()) {
      const uint64_t at = bits - directLow_;
      if (at < direct_.size()) __builtin_prefetch(&direct_[at]);
    } else if (!slots_.empty()) {
      __builtin_prefetch(&slots_[static_cast<size_t>(Spread(SmallSlot(bits, length))) & (slots_.size() - 1)]);
    }
  }
  TSpan Nulls() const { return nulls_; }
  // The distinct keys (not NULL), after Finish.
  size_t KeyCount() const { return groups_; }
  std::vector<std::string> Keys() const;
  uint32_t Place(uint32_t row) const { return places_[row]; }
  // Every row keeps its own number as its place.
  bool PlacesInOrder() const { return inOrder_; }

 private:
  // A key of up to 8 bytes: Bits its bytes, its length in the top bits of
  // CountTag; a longer key: Bits its hash, length tag 9 (the key itself in
  // keys_). Before Finish First holds the group's number + 1 (0 for an
  // empty slot), after it the group's first place; the low bits of
  // CountTag count the group's rows.
  struct TSlot {
    uint64_t Bits = 0;
    uint32_t First = 0;
    uint32_t CountTag = 0;
    uint32_t Tag() const { return CountTag >> kTagShift; }
    uint32_t Count() const { return CountTag & kCountMask; }
  };
  // A table of up to this many slots stays in the cache.
  static constexpr size_t kSmallTable = 1024;
  static constexpr uint32_t kTagShift = 28;
  static constexpr uint32_t kCountMask = (1u << kTagShift) - 1;
  static TSlot SlotOf(const std::string& key);
  // The slot's place in the table: all bits mixed, so that small integers
  // spread.
  static uint64_t Spread(const TSlot& slot) { return MixKeyBits(slot.Bits, slot.Tag()); }
  TSlot* Probe(const std::string& key, const TSlot& wanted) const;
  TSlot* ProbeSmall(const TSlot& wanted) const;
  TSpan ProbeFor(uint64_t bits, uint32_t length) const;
  // Small keys of one length whose numbers lie close together: each key's
  // group also at the key's number less the lowest (empty spans between).
  void MakeDirect();
  static TSlot SmallSlot(uint64_t bits, uint32_t length) {
    TSlot slot;
    slot.Bits = bits;
    slot.CountTag = length << kTagShift;
    return slot;
  }
  void Grow(size_t atLeast);
  void EnterPending();
  // A longer key's group number (its place in keys_).
  uint32_t GroupOf(const TSlot& slot) const;

  static constexpr uint32_t kNullGroup = UINT32_MAX;
  static constexpr uint32_t kNullMark = UINT32_MAX;  // CountTag of a pending NULL row
  // Set in the slots once Finish gave them their places.
  bool finished_ = false;

  std::vector<TSlot> slots_;
  uint32_t groups_ = 0;
  std::vector<std::string> keys_;      // per group, only for longer keys
  std::vector<uint32_t> groupFirsts_;  // per group its first place, with keys_
  std::vector<TSlot> pending_;         // per row until Finish: its key's slot
  std::vector<std::string> pendingKeys_;  // the longer keys until Finish
  std::vector<uint32_t> rowGroups_;    // per row during Finish
  std::vector<uint32_t> places_;
  // The lowest and highest bits of the keys and whether all have the
  // first key's length.
  uint64_t lowBits_ = UINT64_MAX;
  uint64_t highBits_ = 0;
  uint32_t firstTag_ = 0;
  bool sameTags_ = true;
  std::vector<TSpan> direct_;
  uint64_t directLow_ = 0;
  uint32_t directLength_ = 0;
  TSpan nulls_;
  bool inOrder_ = true;
};

}  // namespace korvex
