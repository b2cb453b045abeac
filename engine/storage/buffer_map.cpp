#include "engine/storage/buffer_map.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "engine/storage/buffered_file.h"
#include "platform/os/invariant.h"

namespace korvex {

TBufferMap::~TBufferMap() { Clear(); }

void TBufferMap::Rehash(size_t slotCount) {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(slotCount);
  mask_ = slotCount - 1;
  shift_ = 32 - static_cast<uint32_t>(std::countr_zero(slotCount));
  for (Slot& slot : old) {
    if (slot.Number == 0) continue;
    size_t i = Home(slot.Number);
    while (slots_[i].Number != 0) i = (i + 1) & mask_;
    slots_[i] = std::move(slot);
  }
}

void TBufferMap::Reserve(size_t count) {
  if (refused_) return;
  // At most half full keeps the probe runs short.
  size_t wanted = std::bit_ceil(std::max<size_t>(count * 2, 16));
  if (wanted > slots_.size()) Rehash(wanted);
}

void TBufferMap::Insert(uint32_t number, std::unique_ptr<TBuffer> buffer) {
  KORVEX_INVARIANT(!refused_);
  Reserve(count_ + 1);
  size_t i = Home(number);
  while (slots_[i].Number != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{number, std::move(buffer)};
  ++count_;
}

std::unique_ptr<TBuffer> TBufferMap::Remove(uint32_t number) {
  if (count_ == 0) return nullptr;
  size_t i = Home(number);
  while (slots_[i].Number != number) {
    if (slots_[i].Number == 0) return nullptr;
    i = (i + 1) & mask_;
  }
  std::unique_ptr<TBuffer> owned = std::move(slots_[i].Buffer);
  // Move back every later slot of the run that may live at i.
  for (size_t j = (i + 1) & mask_; slots_[j].Number != 0; j = (j + 1) & mask_) {
    size_t home = Home(slots_[j].Number);
    // home lies cyclically in (i, j]: the slot stays.
    bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    slots_[i] = std::move(slots_[j]);
    i = j;
  }
  slots_[i] = Slot{};
  --count_;
  return owned;
}

void TBufferMap::Clear() {
  for (Slot& slot : slots_) slot = Slot{};
  count_ = 0;
}

}  // namespace korvex
