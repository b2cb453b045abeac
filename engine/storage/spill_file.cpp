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
  const size_t least = std::min(count, kRunLeast);
  uint32_t at = free_ > 0 ? NextSlot(lowest_, false) : end_;
  while (slots.size() < count) {
    const uint32_t past = NextSlot(at, true);
    // A run of free slots at the end goes on past it.
    if (past == end_ || past - at >= least) {
      const size_t most = past == end_ ? count - slots.size() : std::min<size_t>(past - at, count - slots.size());
      for (size_t i = 0; i < most; ++i) slots.push_back(at + static_cast<uint32_t>(i));
    }
    if (past == end_) break;
    at = NextSlot(past, false);
  }
  for (uint32_t slot : slots) Use(slot);
  if (!slots.empty() && slots.front() <= lowest_) lowest_ = slots.front() + 1;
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
