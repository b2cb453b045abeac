// Maps by a unit number: open addressing with linear probing in one flat
// array, so a lookup touches one or two adjacent slots instead of a chain of
// heap nodes. Number 0 marks a free slot (it is never a valid unit). Removal
// shifts the following slots back, so no tombstones are left behind.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/values/cache_fetch.h"

namespace korvex {

class TBuffer;

// The probing shared by the maps below: Value is what a slot holds (empty
// when the slot is free), Home places a number in a table of 2^(32 - shift)
// slots. At most half full keeps the probe runs short.
template <typename Value, size_t (*Home)(uint32_t number, uint32_t shift, size_t mask)>
class TNumberSlots {
 public:
  auto Find(uint32_t number) const -> decltype(std::to_address(std::declval<const Value&>())) {
    if (count_ == 0) return nullptr;
    for (size_t i = HomeOf(number);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.Number == number) return std::to_address(slot.Held);
      if (slot.Number == 0) return nullptr;
    }
  }
  // The memory of the number's first slot (a prefetch hint), or nullptr.
  const void* HomeSlot(uint32_t number) const { return slots_.empty() ? nullptr : slots_.data() + HomeOf(number); }
  // The number must not be in the map yet.
  void Insert(uint32_t number, Value value) {
    Reserve(count_ + 1);
    size_t i = HomeOf(number);
    while (slots_[i].Number != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{number, std::move(value)};
    ++count_;
  }
  // The number's value, taken out, or an empty one.
  Value Remove(uint32_t number) {
    if (count_ == 0) return Value{};
    size_t i = HomeOf(number);
    while (slots_[i].Number != number) {
      if (slots_[i].Number == 0) return Value{};
      i = (i + 1) & mask_;
    }
    Value taken = std::move(slots_[i].Held);
    // Move back every later slot of the run that may live at i.
    for (size_t j = (i + 1) & mask_; slots_[j].Number != 0; j = (j + 1) & mask_) {
      const size_t home = HomeOf(slots_[j].Number);
      // home lies cyclically in (i, j]: the slot stays.
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots_[i] = std::move(slots_[j]);
      i = j;
    }
    slots_[i] = Slot{};
    --count_;
    return taken;
  }
  // Room for `count` values without growing.
  void Reserve(size_t count) {
    const size_t wanted = std::bit_ceil(std::max<size_t>(count * 2, 16));
    if (wanted > slots_.size()) Rehash(wanted);
  }
  // Empties every slot; the table keeps its size.
  void EmptySlots() {
    for (Slot& slot : slots_) slot = Slot{};
    count_ = 0;
  }
  // Empties the map and gives its table back.
  void Release() {
    slots_.clear();
    slots_.shrink_to_fit();
    mask_ = 0;
    shift_ = 32;
    count_ = 0;
  }
  size_t Size() const { return count_; }
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Slot& slot : slots_)
      if (slot.Number != 0) visit(std::to_address(slot.Held));
  }

 private:
  struct Slot {
    uint32_t Number = 0;
    Value Held{};
  };
  size_t HomeOf(uint32_t number) const { return Home(number, shift_, mask_); }
  void Rehash(size_t slotCount) {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(slotCount);
    mask_ = slotCount - 1;
    shift_ = 32 - static_cast<uint32_t>(std::countr_zero(slotCount));
    for (Slot& slot : old) {
      if (slot.Number == 0) continue;
      size_t i = HomeOf(slot.Number);
      while (slots_[i].Number != 0) i = (i + 1) & mask_;
      slots_[i] = std::move(slot);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t shift_ = 32;
  size_t count_ = 0;
};

// Runs of 16 consecutive units share one stretch of adjacent slots (a scan
// in unit order walks the array); the runs are spread by a hash.
inline size_t UnitRunHome(uint32_t number, uint32_t shift, size_t mask) {
  const uint64_t run = static_cast<uint32_t>((number >> 4) * 0x9E3779B1u);
  return ((static_cast<size_t>(run >> (shift + 4)) << 4) | (number & 15u)) & mask;
}

// A plain multiplicative hash.
inline size_t NumberHome(uint32_t number, uint32_t shift, size_t mask) {
  return static_cast<size_t>(static_cast<uint32_t>(number * 0x9E3779B1u) >> shift) & mask;
}

// The buffers of a buffered file by unit number. The map owns its buffers.
class TBufferMap {
 public:
  TBufferMap() = default;
  TBufferMap(const TBufferMap&) = delete;
  TBufferMap& operator=(const TBufferMap&) = delete;
  ~TBufferMap();

  // The buffer of a unit, or nullptr.
  TBuffer* Find(uint32_t number) const { return slots_.Find(number); }
  // Takes ownership; the unit (never 0) must not be in the map yet.
  void Insert(uint32_t number, std::unique_ptr<TBuffer> buffer);
  // Gives up the unit's buffer, or nullptr when it is not in the map.
  std::unique_ptr<TBuffer> Remove(uint32_t number) { return slots_.Remove(number); }
  // Frees every buffer.
  void Clear() { slots_.EmptySlots(); }
  // Room for `count` buffers without growing.
  void Reserve(size_t count) {
    if (!refused_) slots_.Reserve(count);
  }
  size_t Size() const { return slots_.Size(); }
  // The map of a file that keeps no cache (a table reached through a
  // server): it stays empty, an insert breaks an invariant.
  void Refuse() { refused_ = true; }
  bool Refused() const { return refused_; }

  template <typename Visit>
  void ForEach(Visit visit) const {
    slots_.ForEach(visit);
  }

 private:
  TNumberSlots<std::unique_ptr<TBuffer>, UnitRunHome> slots_;
  bool refused_ = false;
};

// Objects by a number that is never 0, not owned (the record cache's groups).
template <typename T>
class TPointerMap {
 public:
  T* Find(uint32_t key) const { return slots_.Find(key); }
  void PrefetchSlot(uint32_t key) const {
    if (const void* slot = slots_.HomeSlot(key)) PrefetchLine(slot);
  }
  // The key must not be in the map yet.
  void Insert(uint32_t key, T* value) { slots_.Insert(key, value); }
  // The key's value, taken out, or nullptr.
  T* Remove(uint32_t key) { return slots_.Remove(key); }
  void Clear() { slots_.Release(); }
  size_t Size() const { return slots_.Size(); }
  template <typename Visit>
  void ForEach(Visit visit) const {
    slots_.ForEach(visit);
  }
  static void PrefetchLine(const void* address) { FetchLine(address); }

 private:
  TNumberSlots<T*, NumberHome> slots_;
};

}  // namespace korvex
