/*
 * Resizes zero-filled heap blocks whose pointer and size the caller holds, frees them, and rounds
 * numbers up to a multiple.
 */
#include "platform/os/buffers.h"

#include <cstdlib>
#include <cstring>

namespace platform::os {

bool ResizeBuffer(int64_t newSize, void*& buffer, int64_t& allocated, bool allowShrink) {
  if (newSize <= 0) {
    if (allocated > 0 || buffer != nullptr) {
      std::free(buffer);
      buffer = nullptr;
      allocated = 0;
    }
    return true;
  }
  if (newSize > allocated) {
    // calloc clears a first block; after realloc only the added tail needs clearing.
    void* grown = allocated == 0 ? std::calloc(1, static_cast<size_t>(newSize))
                                 : std::realloc(buffer, static_cast<size_t>(newSize));
    // A failed realloc leaves the old block alive, so buffer is assigned only after this check.
    if (grown == nullptr) return false;
    if (allocated > 0)
      std::memset(static_cast<char*>(grown) + allocated, 0, static_cast<size_t>(newSize - allocated));
    buffer = grown;
    allocated = newSize;
  } else if (newSize < allocated && allowShrink) {
    void* shrunk = std::realloc(buffer, static_cast<size_t>(newSize));
    if (shrunk == nullptr) return false;
    buffer = shrunk;
    allocated = newSize;
  }
  return true;
}

int32_t RoundUpToMultiple(int32_t value, int32_t unit) {
  if (value % unit == 0) return value;
  // For 10 and unit 4, (2 + 1) * 4 gives 12.
  return (value / unit + 1) * unit;
}

void FreeAndNilMem(void*& pointer) {
  std::free(pointer);
  pointer = nullptr;
}

}  // namespace platform::os
