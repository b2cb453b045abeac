// The in-memory lookups of equality joins and IN sub-queries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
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

// The distinct values of one field, for the in-memory lookups of IN
// sub-queries (the keys of sql_value_keys.h). Keys are collected as they
// come and laid out by bucket at Finish, as the join's rows in memory are:
// small keys that lie close together as one bit each (the key's number less
// the lowest), others by a hash of the key, with one start per bucket and
// each key once. Small keys are those of a field with small keys (all of
// one length); text keys are given as their bytes.
class TValueSet {
 public:
  void AddSmall(uint64_t bits, uint32_t length) {
    if (text_ || (length != length_ && !keys_.empty())) return AddOtherLength(bits, length);
    length_ = length;
    keys_.push_back(bits);
    low_ = std::min(low_, bits);
    high_ = std::max(high_, bits);
  }
  void Add(std::string_view key);
  // After the last Add: the layout.
  void Finish();
  // After Finish.
  bool ContainsSmall(uint64_t bits, uint32_t length) const {
    if (text_) return ContainsText(bits, length);
    if (count_ == 0 || length != length_) return false;
    if (dense_) {
      const uint64_t at = bits - low_;
      return at < range_ && (bitmap_[at >> 6] >> (at & 63) & 1) != 0;
    }
    const size_t bucket = static_cast<size_t>(MixKeyBits(bits, length)) & mask_;
    for (uint32_t i = starts_[bucket]; i < starts_[bucket + 1]; ++i)
      if (keys_[i] == bits) return true;
    return false;
  }
  bool Contains(std::string_view key) const;
  // The distinct keys.
  size_t KeyCount() const { return count_; }
  std::vector<std::string> Keys() const;

 private:
  static uint64_t TextHash(std::string_view key);
  // Small keys of several lengths are held as texts of their bytes.
  bool ContainsText(uint64_t bits, uint32_t length) const;
  void TurnToTexts();
  void AddOtherLength(uint64_t bits, uint32_t length);
  std::string_view Text(uint32_t i) const {
    return std::string_view(texts_).substr(textStarts_[i], textStarts_[i + 1] - textStarts_[i]);
  }
  void LayOutByBucket();

  bool text_ = false;
  bool finished_ = false;
  uint32_t length_ = 0;  // of every small key
  // Before Finish, per key added its bits (a text's hash); after it, by
  // bucket, each key once. A text's own bytes are in texts_, where
  // textIndex_ (by bucket, as keys_) finds them.
  std::vector<uint64_t> keys_;
  std::string texts_;
  std::vector<uint32_t> textStarts_{0};
  std::vector<uint32_t> textIndex_;
  std::vector<uint32_t> starts_;
  size_t mask_ = 0;
  uint64_t low_ = UINT64_MAX;
  uint64_t high_ = 0;
  // Dense: a bit per number from low_ on.
  bool dense_ = false;
  uint64_t range_ = 0;
  std::vector<uint64_t> bitmap_;
  size_t count_ = 0;
};

}  // namespace korvex
