/*
 * Keeps the distinct keys of a TValueSet in two phases: keys are appended in arrival order, then
 * Finish lays them out once, as a bitmap or as hash buckets. A set starts with small keys of one
 * length and turns to texts for good when a text key or a second length arrives. Both lookups test
 * count_, which stays 0 until Finish fills it, so a lookup made earlier finds nothing. Every Add
 * therefore has to come before Finish.
 */
#include "engine/sql/sql_join_lookup.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace korvex {

namespace {

constexpr uint64_t kTextTag = 9;

// A small key's bytes as a text key.
std::string_view SmallKeyBytes(const uint64_t& bits, uint32_t length) {
  // The view points into the caller's bits, so these must outlive it. A key of length 1 and one of
  // length 4 with the same bits give different texts.
  return std::string_view(reinterpret_cast<const char*>(&bits), std::min<size_t>(length, sizeof bits));
}

}  // namespace

uint64_t TValueSet::TextHash(std::string_view key) { return MixKeyBits(std::hash<std::string_view>{}(key), kTextTag); }

void TValueSet::AddOtherLength(uint64_t bits, uint32_t length) {
  TurnToTexts();
  Add(SmallKeyBytes(bits, length));
}

void TValueSet::TurnToTexts() {
  if (text_) return;
  std::vector<uint64_t> small;
  small.swap(keys_);
  // Set before the loop, because Add calls this method again and must return at once.
  text_ = true;
  for (const uint64_t& bits : small) Add(SmallKeyBytes(bits, length_));
}

void TValueSet::Add(std::string_view key) {
  TurnToTexts();
  // Text i spans textStarts_[i] to textStarts_[i + 1]: "ab" then "cde" gives 0, 2, 5.
  keys_.push_back(TextHash(key));
  texts_.append(key);
  textStarts_.push_back(static_cast<uint32_t>(texts_.size()));
}

bool TValueSet::ContainsText(uint64_t bits, uint32_t length) const { return Contains(SmallKeyBytes(bits, length)); }

bool TValueSet::Contains(std::string_view key) const {
  if (!text_) return false;  // a set of small keys holds no text
  if (count_ == 0) return false;
  const uint64_t hash = TextHash(key);
  const size_t bucket = static_cast<size_t>(hash) & mask_;
  // The bytes decide, as two texts can share a hash.
  for (uint32_t i = starts_[bucket]; i < starts_[bucket + 1]; ++i)
    if (keys_[i] == hash && Text(textIndex_[i]) == key) return true;
  return false;
}

void TValueSet::Finish() {
  if (finished_) return;
  finished_ = true;
  const size_t added = keys_.size();
  // Small keys that lie close together: a bit each, at most 8 bytes a key
  // added.
  if (!text_ && added > 0 && high_ - low_ < uint64_t{added} * 64 + 512) {
    dense_ = true;
    range_ = high_ - low_ + 1;
    bitmap_.assign(static_cast<size_t>((range_ + 63) / 64), 0);
    // With low_ 100, key 165 has at 65: word 1, bit 1. Copies find their bit set and are not
    // counted.
    for (const uint64_t bits : keys_) {
      const uint64_t at = bits - low_;
      uint64_t& word = bitmap_[at >> 6];
      const uint64_t bit = uint64_t{1} << (at & 63);
      count_ += (word & bit) == 0 ? 1 : 0;
      word |= bit;
    }
    std::vector<uint64_t>().swap(keys_);
    return;
  }
  LayOutByBucket();
}

// The keys by bucket (a bucket per key added, rounded up to a power of
// two), then each bucket's keys once.
void TValueSet::LayOutByBucket() {
  const size_t added = keys_.size();
  size_t buckets = 16;
  while (buckets < added) buckets *= 2;
  mask_ = buckets - 1;
  const auto bucketOf = [&](uint64_t key) {
    // Must match the bucket choice of ContainsSmall and Contains, or lookups search the wrong
    // bucket.
    return static_cast<size_t>(text_ ? key : MixKeyBits(key, length_)) & mask_;
  };
  starts_.assign(buckets + 1, 0);
  // Counting sort: counts 2, 0, 1 sum to 2, 2, 3, and placing backwards lowers them to the starts
  // 0, 2, 2.
  for (const uint64_t key : keys_) ++starts_[bucketOf(key)];
  for (size_t b = 1; b <= buckets; ++b) starts_[b] += starts_[b - 1];
  std::vector<uint64_t> placed(added);
  std::vector<uint32_t> index(text_ ? added : 0);
  for (size_t i = added; i-- > 0;) {
    const uint32_t at = --starts_[bucketOf(keys_[i])];
    placed[at] = keys_[i];
    if (text_) index[at] = static_cast<uint32_t>(i);
  }
  std::vector<uint64_t>().swap(keys_);
  // Each bucket's keys once, moved down over the copies left out.
  const auto same = [&](uint32_t a, uint32_t b) {
    return placed[a] == placed[b] && (!text_ || Text(index[a]) == Text(index[b]));
  };
  uint32_t kept = 0;
  for (size_t b = 0; b < buckets; ++b) {
    // The old bounds are read before starts_[b] is overwritten; starts_[b + 1] is still the old
    // one.
    const uint32_t first = starts_[b];
    const uint32_t end = starts_[b + 1];
    starts_[b] = kept;
    // A larger bucket (copies of a key) is sorted first: a key's copies
    // then follow each other.
    const bool sorted = end - first > 8;
    if (sorted) {
      std::vector<uint32_t> order(end - first);
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = first + i;
      std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
        if (placed[x] != placed[y]) return placed[x] < placed[y];
        return text_ && Text(index[x]) < Text(index[y]);
      });
      std::vector<uint64_t> keys(order.size());
      std::vector<uint32_t> texts(text_ ? order.size() : 0);
      for (size_t i = 0; i < order.size(); ++i) {
        keys[i] = placed[order[i]];
        if (text_) texts[i] = index[order[i]];
      }
      std::copy(keys.begin(), keys.end(), placed.begin() + first);
      if (text_) std::copy(texts.begin(), texts.end(), index.begin() + first);
    }
    for (uint32_t i = first; i < end; ++i) {
      bool seen = false;
      if (sorted)
        seen = kept > starts_[b] && same(kept - 1, i);
      else
        for (uint32_t k = starts_[b]; k < kept && !seen; ++k) seen = same(k, i);
      if (seen) continue;
      // kept never passes i, so no unread key is overwritten.
      placed[kept] = placed[i];
      if (text_) index[kept] = index[i];
      ++kept;
    }
  }
  starts_[buckets] = kept;
  count_ = kept;
  placed.resize(kept);
  keys_ = std::move(placed);
  if (text_) {
    index.resize(kept);
    textIndex_ = std::move(index);
  }
}

std::vector<std::string> TValueSet::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(count_);
  if (dense_) {
    // Dense keys come out in rising order of their bits.
    for (uint64_t at = 0; at < range_; ++at)
      if ((bitmap_[at >> 6] >> (at & 63) & 1) != 0) keys.emplace_back(SmallKeyBytes(low_ + at, length_));
  } else {
    for (size_t i = 0; i < count_; ++i)
      keys.emplace_back(text_ ? Text(textIndex_[i]) : SmallKeyBytes(keys_[i], length_));
  }
  return keys;
}

}  // namespace korvex
