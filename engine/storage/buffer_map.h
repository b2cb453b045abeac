// The buffers of a buffered file by unit number: open addressing with linear
// probing in one flat array, so a lookup touches one or two adjacent slots
// instead of a chain of heap nodes. Unit 0 marks a free slot (it is never a
// valid unit). Removal shifts the following slots back, so no tombstones
// are left behind. The map owns its buffers.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvex {

class TBuffer;

class TBufferMap {
 public:
  TBufferMap() = default;
  TBufferMap(const TBufferMap&) = delete;
  TBufferMap& operator=(const TBufferMap&) = delete;
  ~TBufferMap();

  // The buffer of a unit, or nullptr.
  TBuffer* Find(uint32_t number) const {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(number);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.Number == number) return slot.Buffer.get();
      if (slot.Number == 0) return nullptr;
    }
  }
  // Takes ownership; the unit (never 0) must not be in the map yet.
  void Insert(uint32_t number, std::unique_ptr<TBuffer> buffer);
  // Gives up the unit's buffer, or nullptr when it is not in the map.
  std::unique_ptr<TBuffer> Remove(uint32_t number);
  // Frees every buffer.
  void Clear();
  // Room for `count` buffers without growing.
  void Reserve(size_t count);
  size_t Size() const { return count_; }
  // The map of a file that keeps no cache (a table reached through a
  // server): it stays empty, an insert breaks an invariant.
  void Refuse() { refused_ = true; }
  bool Refused() const { return refused_; }

  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Slot& slot : slots_)
      if (slot.Number != 0) visit(slot.Buffer.get());
  }

 private:
  struct Slot {
    uint32_t Number = 0;
    std::unique_ptr<TBuffer> Buffer;
  };
  // Runs of 16 consecutive units share one stretch of adjacent slots (a
  // scan in unit order walks the array); the runs are spread by a hash.
  size_t Home(uint32_t number) const {
    const uint64_t run = static_cast<uint32_t>((number >> 4) * 0x9E3779B1u);
    return ((static_cast<size_t>(run >> (shift_ + 4)) << 4) | (number & 15u)) & mask_;
  }
  void Rehash(size_t slotCount);

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t shift_ = 32;
  size_t count_ = 0;
  bool refused_ = false;
};

// Objects by a number that is never 0, not owned: the same open addressing
// with a plain multiplicative hash (the record cache's groups).
template <typename T>
class TPointerMap {
 public:
  T* Find(uint32_t key) const {
    if (count_ == 0) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.Key == key) return slot.Value;
      if (slot.Key == 0) return nullptr;
    }
  }
  void PrefetchSlot(uint32_t key) const {
    if (!slots_.empty()) PrefetchLine(slots_.data() + Home(key));
  }
  // The key must not be in the map yet.
  void Insert(uint32_t key, T* value) {
    if ((count_ + 1) * 2 > slots_.size()) Rehash(std::max<size_t>(slots_.size() * 2, 16));
    size_t i = Home(key);
    while (slots_[i].Key != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{key, value};
    ++count_;
  }
  // The key's value, taken out, or nullptr.
  T* Remove(uint32_t key) {
    if (count_ == 0) return nullptr;
    size_t i = Home(key);
    while (slots_[i].Key != key) {
      if (slots_[i].Key == 0) return nullptr;
      i = (i + 1) & mask_;
    }
    T* value = slots_[i].Value;
    for (size_t j = (i + 1) & mask_; slots_[j].Key != 0; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].Key);
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = Slot{};
    --count_;
    return value;
  }
  void Clear() {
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
      if (slot.Key != 0) visit(slot.Value);
  }
  // The compiler's prefetch built-in is dropped in some inlined contexts;
  // the instruction itself cannot be.
  static void PrefetchLine(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
    __builtin_prefetch(address);
#endif
  }

 private:
  struct Slot {
    uint32_t Key = 0;
    T* Value = nullptr;
  };
  size_t Home(uint32_t key) const { return static_cast<size_t>(static_cast<uint32_t>(key * 0x9E3779B1u) >> shift_) & mask_; }
  void Rehash(size_t slotCount) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slotCount, Slot{});
    mask_ = slotCount - 1;
    shift_ = 32 - static_cast<uint32_t>(std::countr_zero(slotCount));
    for (const Slot& slot : old) {
      if (slot.Key == 0) continue;
      size_t i = Home(slot.Key);
      while (slots_[i].Key != 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t shift_ = 32;
  size_t count_ = 0;
};

}  // namespace korvex
