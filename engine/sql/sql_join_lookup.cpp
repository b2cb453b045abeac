#include "engine/sql/sql_join_lookup.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace korvex {

TValueGroups::TSlot TValueGroups::SlotOf(const std::string& key) {
  TSlot slot;
  uint32_t tag = 9;
  if (key.size() <= sizeof slot.Bits) {
    std::memcpy(&slot.Bits, key.data(), key.size());
    tag = static_cast<uint32_t>(key.size());
  } else {
    slot.Bits = std::hash<std::string_view>{}(key);
  }
  slot.CountTag = tag << kTagShift;
  return slot;
}

// The key's slot, or the empty slot where it would go.
TValueGroups::TSlot* TValueGroups::Probe(const std::string& key, const TSlot& wanted) const {
  const size_t mask = slots_.size() - 1;
  auto* slots = const_cast<TSlot*>(slots_.data());
  for (size_t at = static_cast<size_t>(Spread(wanted)) & mask;; at = (at + 1) & mask) {
    TSlot& slot = slots[at];
    if (slot.CountTag == 0) return &slot;
    if (slot.Bits == wanted.Bits && slot.Tag() == wanted.Tag() &&
        (wanted.Tag() <= sizeof wanted.Bits || keys_[GroupOf(slot)] == key))
      return &slot;
  }
}

// A key of up to 8 bytes is its slot's bits and length.
TValueGroups::TSlot* TValueGroups::ProbeSmall(const TSlot& wanted) const {
  const size_t mask = slots_.size() - 1;
  auto* slots = const_cast<TSlot*>(slots_.data());
  const uint32_t tag = wanted.Tag();
  for (size_t at = static_cast<size_t>(Spread(wanted)) & mask;; at = (at + 1) & mask) {
    TSlot& slot = slots[at];
    if (slot.CountTag == 0 || (slot.Bits == wanted.Bits && slot.Tag() == tag)) return &slot;
  }
}

uint32_t TValueGroups::GroupOf(const TSlot& slot) const {
  if (!finished_) return slot.First;
  return static_cast<uint32_t>(std::lower_bound(groupFirsts_.begin(), groupFirsts_.end(), slot.First) -
                               groupFirsts_.begin());
}

void TValueGroups::Grow(size_t atLeast) {
  size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  while (size < atLeast) size *= 2;
  std::vector<TSlot> slots(size);
  const size_t mask = size - 1;
  for (const TSlot& slot : slots_) {
    if (slot.CountTag == 0) continue;
    size_t at = static_cast<size_t>(Spread(slot)) & mask;
    while (slots[at].CountTag != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_.swap(slots);
}

void TValueGroups::Reserve(size_t rows) { pending_.reserve(rows); }

// Keys are hashed as they come and entered at Finish, where the slot of a
// key some rows ahead is fetched while the current one is entered.
void TValueGroups::Add(const std::string& key) {
  TSlot wanted = SlotOf(key);
  if (wanted.Tag() > sizeof wanted.Bits) {
    wanted.First = static_cast<uint32_t>(pendingKeys_.size());
    pendingKeys_.push_back(key);
  }
  pending_.push_back(wanted);
}

void TValueGroups::AddNull() {
  ++nulls_.Count;
  pending_.push_back(TSlot{0, 0, kNullMark});
}

void TValueGroups::EnterPending() {
  const size_t rows = pending_.size();
  // The table grows with the distinct keys (at most half full), not with
  // the rows: few keys keep it small; past a few hundred it takes the size
  // that every row having its own key would need, once.
  if (slots_.empty()) Grow(16);
  size_t mask = slots_.size() - 1;
  constexpr size_t kAhead = 8;
  const std::string none;
  rowGroups_.resize(rows);
  for (size_t row = 0; row < rows; ++row) {
    if ((groups_ + 1) * 2 > slots_.size()) {
      Grow(slots_.size() * 2 < kSmallTable ? slots_.size() * 2 : std::max(slots_.size() * 2, rows * 2));
      mask = slots_.size() - 1;
    }
    // A small table stays in the cache: only a larger one fetches ahead.
    if (slots_.size() > kSmallTable && row + kAhead < rows && pending_[row + kAhead].CountTag != kNullMark)
      __builtin_prefetch(&slots_[static_cast<size_t>(Spread(pending_[row + kAhead])) & mask]);
    const TSlot& wanted = pending_[row];
    if (wanted.CountTag == kNullMark) {
      rowGroups_[row] = kNullGroup;
      continue;
    }
    const bool longer = wanted.Tag() > sizeof wanted.Bits;
    const std::string& key = longer ? pendingKeys_[wanted.First] : none;
    TSlot* slot = longer ? Probe(key, wanted) : ProbeSmall(wanted);
    if (slot->CountTag == 0) {
      *slot = wanted;
      slot->First = groups_++;
      lowBits_ = std::min(lowBits_, wanted.Bits);
      highBits_ = std::max(highBits_, wanted.Bits);
      if (groups_ == 1) firstTag_ = wanted.Tag();
      sameTags_ = sameTags_ && wanted.Tag() == firstTag_;
      if (longer) {
        keys_.resize(groups_);
        keys_.back() = key;
      }
    }
    ++slot->CountTag;
    rowGroups_[row] = slot->First;
  }
  std::vector<TSlot>().swap(pending_);
  std::vector<std::string>().swap(pendingKeys_);
}

void TValueGroups::Finish(bool placesWanted) {
  EnterPending();
  // Each group's first place, the groups in the order they were met.
  std::vector<uint32_t> next(groups_, 0);
  for (const TSlot& slot : slots_)
    if (slot.CountTag != 0) next[slot.First] = slot.Count();
  uint32_t start = 0;
  for (uint32_t& first : next) {
    const uint32_t count = first;
    first = start;
    start += count;
  }
  nulls_.First = start;
  // Groups take their places in the order of their numbers, so that a
  // longer key's group (its place in keys_) is found again from its first
  // place.
  if (!keys_.empty()) groupFirsts_ = next;
  for (TSlot& slot : slots_)
    if (slot.CountTag != 0) slot.First = next[slot.First];
  finished_ = true;
  inOrder_ = true;
  places_.clear();
  if (placesWanted) {
    places_.resize(rowGroups_.size());
    uint32_t nextNull = nulls_.First;
    for (size_t row = 0; row < rowGroups_.size(); ++row) {
      const uint32_t group = rowGroups_[row];
      const uint32_t place = group == kNullGroup ? nextNull++ : next[group]++;
      places_[row] = place;
      inOrder_ = inOrder_ && place == row;
    }
  }
  std::vector<uint32_t>().swap(rowGroups_);
  MakeDirect();
}

void TValueGroups::MakeDirect() {
  direct_.clear();
  if (groups_ == 0 || !keys_.empty() || !sameTags_) return;
  const uint64_t low = lowBits_;
  const uint64_t high = highBits_;
  // At most about two entries per key, so that it is no larger than the
  // table of slots.
  if (high - low >= uint64_t{groups_} * 2 + 64) return;
  direct_.assign(static_cast<size_t>(high - low + 1), TSpan{});
  for (const TSlot& slot : slots_)
    if (slot.CountTag != 0) direct_[static_cast<size_t>(slot.Bits - low)] = {slot.First, slot.Count()};
  directLow_ = low;
  directLength_ = firstTag_;
}

std::vector<std::string> TValueGroups::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(groups_);
  for (const TSlot& slot : slots_) {
    if (slot.CountTag == 0) continue;
    if (slot.Tag() <= sizeof slot.Bits)
      keys.emplace_back(reinterpret_cast<const char*>(&slot.Bits), slot.Tag());
    else
      keys.push_back(keys_[GroupOf(slot)]);
  }
  return keys;
}

TValueGroups::TSpan TValueGroups::Find(const std::string& key) const {
  if (groups_ == 0) return {};
  const TSlot wanted = SlotOf(key);
  const TSlot* slot = wanted.Tag() > sizeof wanted.Bits ? Probe(key, wanted) : ProbeSmall(wanted);
  if (slot->CountTag == 0) return {};
  return {slot->First, slot->Count()};
}

TValueGroups::TSpan TValueGroups::ProbeFor(uint64_t bits, uint32_t length) const {
  if (groups_ == 0) return {};
  const TSlot* slot = ProbeSmall(SmallSlot(bits, length));
  if (slot->CountTag == 0) return {};
  return {slot->First, slot->Count()};
}

}  // namespace korvex
