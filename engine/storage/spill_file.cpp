#include "engine/storage/spill_file.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "platform/os/files.h"

namespace korvex {

bool TSpillFile::Open(const std::string& folder, size_t slotSize) {
  if (handle_ >= 0) Close();
  if (kept_ >= 0) {
    handle_ = std::exchange(kept_, -1);
  } else {
    const platform::os::FileHandle handle = platform::os::CreatePrivateFile(folder);
    if (handle == platform::os::kInvalidFileHandle) return false;
    handle_ = handle;
    length_ = 0;
  }
  slotSize_ = std::max<size_t>(slotSize, 1);
  return true;
}

uint32_t TSpillFile::NextSlot(uint32_t from, bool used) const {
  if (from >= end_) return end_;
  size_t word = from / 64;
  // Bits below `from` are skipped: as used while looking for a free one,
  // as free while looking for a used one. Bits past end_ are free.
  const uint64_t below = (uint64_t{1} << (from % 64)) - 1;
  uint64_t bits = used ? used_[word] & ~below : ~(used_[word] | below);
  while (bits == 0 && ++word < used_.size()) bits = used ? used_[word] : ~used_[word];
  if (bits == 0) return end_;
  return std::min(end_, static_cast<uint32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits))));
}

void TSpillFile::Use(uint32_t slot) {
  if (slot >= end_) {
    end_ = slot + 1;
    if (used_.size() * 64 < end_) used_.resize((end_ + 63) / 64, 0);
  } else {
    --free_;
  }
  used_[slot / 64] |= uint64_t{1} << (slot % 64);
}

uint32_t TSpillFile::TakeSlot() {
  const uint32_t slot = free_ > 0 ? NextSlot(lowest_, false) : end_;
  Use(slot);
  lowest_ = slot + 1;
  return slot;
}

void TSpillFile::TakeSlots(size_t count, std::vector<uint32_t>& slots) {
  slots.clear();
  if (count == 0) return;
  const uint32_t at = FreeRun(count);
  for (size_t i = 0; i < count; ++i) {
    slots.push_back(at + static_cast<uint32_t>(i));
    Use(at + static_cast<uint32_t>(i));
  }
  if (at <= lowest_) lowest_ = at + static_cast<uint32_t>(count);
}

uint32_t TSpillFile::FreeRun(size_t count) const {
  if (free_ == 0) return end_;
  // A word at a time: the free run that ends at the word's top (it goes on
  // into the next word), and runs of `count` inside the word (bit i of
  // `starts` set: bits i to i + count - 1 free). Slots below lowest_ and
  // from end_ on count as used here.
  uint64_t run = 0;
  const size_t last = (end_ - 1) / 64;
  for (size_t word = lowest_ / 64; word <= last; ++word) {
    // Bits in play: below end_ in the last word.
    const unsigned bits = word == last && end_ % 64 != 0 ? end_ % 64 : 64;
    const uint64_t mask = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    uint64_t free = ~used_[word] & mask;
    if (word == lowest_ / 64) free &= ~((uint64_t{1} << (lowest_ % 64)) - 1);
    const uint64_t base = word * 64;
    const auto low = static_cast<uint64_t>(std::countr_one(free));
    if (run > 0 && run + low >= count) return static_cast<uint32_t>(base - run);
    if (count <= 64) {
      uint64_t starts = free;
      size_t covered = 1;
      while (starts != 0 && 2 * covered <= count) {
        starts &= starts >> covered;
        covered *= 2;
      }
      if (starts != 0 && covered < count) starts &= starts >> (count - covered);
      if (starts != 0) return static_cast<uint32_t>(base + static_cast<uint64_t>(std::countr_zero(starts)));
    }
    run = free == mask ? run + bits : static_cast<uint64_t>(std::countl_one(free << (64 - bits)));
  }
  // The free run that ends at end_ goes on past it.
  return static_cast<uint32_t>(end_ - std::min<uint64_t>(run, end_ - lowest_));
}

void TSpillFile::GiveSlot(uint32_t slot) {
  if (slot >= end_ || (used_[slot / 64] & (uint64_t{1} << (slot % 64))) == 0) return;
  used_[slot / 64] &= ~(uint64_t{1} << (slot % 64));
  ++free_;
  lowest_ = std::min(lowest_, slot);
}

bool TSpillFile::Write(uint32_t first, uint32_t count, const uint8_t* bytes) {
  const auto length = static_cast<int64_t>(count * slotSize_);
  const int64_t at = static_cast<int64_t>(first) * static_cast<int64_t>(slotSize_);
  if (handle_ < 0 || platform::os::WriteFileAt(handle_, at, bytes, length) != length) return false;
  length_ = std::max(length_, at + length);
  return true;
}

bool TSpillFile::WritePieces(uint32_t first, const std::vector<struct iovec>& pieces) {
  const auto length = static_cast<int64_t>(pieces.size() * slotSize_);
  const int64_t at = static_cast<int64_t>(first) * static_cast<int64_t>(slotSize_);
  if (handle_ < 0 ||
      platform::os::WriteFileAtGather(handle_, at, pieces.data(), static_cast<int>(pieces.size())) != length)
    return false;
  length_ = std::max(length_, at + length);
  return true;
}

bool TSpillFile::Read(uint32_t first, uint32_t count, uint8_t* bytes) {
  const auto length = static_cast<int64_t>(count * slotSize_);
  return handle_ >= 0 &&
         platform::os::ReadFileAt(handle_, static_cast<int64_t>(first) * static_cast<int64_t>(slotSize_), bytes,
                                  length) == length;
}

void TSpillFile::Close() {
  if (handle_ >= 0) platform::os::CloseFileHandle(handle_);
  if (kept_ >= 0) platform::os::CloseFileHandle(kept_);
  handle_ = kept_ = -1;
  length_ = 0;
  end_ = 0;
  free_ = 0;
  lowest_ = 0;
  used_.clear();
}

void TSpillFile::Clear(int64_t keptBytes) {
  const int handle = std::exchange(handle_, -1);
  const int kept = std::exchange(kept_, -1);
  const int64_t length = length_;
  Close();
  if (handle < 0) {
    kept_ = kept;  // cleared before: still kept
    length_ = kept >= 0 ? length : 0;
    return;
  }
  if (length > keptBytes && (platform::os::SeekFileHandle(handle, 0, keptBytes) != keptBytes ||
                             !platform::os::TruncateFileHandle(handle))) {
    platform::os::CloseFileHandle(handle);
    return;
  }
  kept_ = handle;
  length_ = std::min(length, keptBytes);
}

}  // namespace korvex
