#include "engine/storage/spill_file.h"

#include <algorithm>
#include <functional>

#include "platform/os/files.h"

namespace korvex {

bool TSpillFile::Open(const std::string& folder, size_t slotSize) {
  Close();
  const platform::os::FileHandle handle = platform::os::CreatePrivateFile(folder);
  if (handle == platform::os::kInvalidFileHandle) return false;
  handle_ = handle;
  slotSize_ = std::max<size_t>(slotSize, 1);
  return true;
}

uint32_t TSpillFile::TakeSlot() {
  if (free_.empty()) return end_++;
  std::pop_heap(free_.begin(), free_.end(), std::greater<>());
  const uint32_t slot = free_.back();
  free_.pop_back();
  return slot;
}

void TSpillFile::GiveSlot(uint32_t slot) {
  free_.push_back(slot);
  std::push_heap(free_.begin(), free_.end(), std::greater<>());
}

bool TSpillFile::Write(uint32_t first, uint32_t count, const uint8_t* bytes) {
  const auto length = static_cast<int64_t>(count * slotSize_);
  return handle_ >= 0 &&
         platform::os::WriteFileAt(handle_, static_cast<int64_t>(first) * static_cast<int64_t>(slotSize_), bytes,
                                   length) == length;
}

bool TSpillFile::Read(uint32_t first, uint32_t count, uint8_t* bytes) {
  const auto length = static_cast<int64_t>(count * slotSize_);
  return handle_ >= 0 &&
         platform::os::ReadFileAt(handle_, static_cast<int64_t>(first) * static_cast<int64_t>(slotSize_), bytes,
                                  length) == length;
}

void TSpillFile::Close() {
  if (handle_ >= 0) platform::os::CloseFileHandle(handle_);
  handle_ = -1;
  end_ = 0;
  free_.clear();
}

}  // namespace korvex
