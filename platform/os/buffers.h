// Heap buffers that grow in place.
//
// Every growing buffer of the engine is a raw heap block plus its allocated
// size. New bytes are always zero-filled; a buffer shrinks only when the
// caller allows it, and a size of 0 or less releases it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::os {

// Grows, shrinks (only with allowShrink) or releases `buffer`, keeping
// `allocated` in step. Returns false only when the allocation failed, in which
// case buffer and allocated are left as they were.
bool ResizeBuffer(int64_t newSize, void*& buffer, int64_t& allocated, bool allowShrink = false);

// value when it is a multiple of unit, else the next multiple above it.
int32_t RoundUpToMultiple(int32_t value, int32_t unit);

// Frees a block from ResizeBuffer when set and clears the pointer.
void FreeAndNilMem(void*& pointer);

// The room a working list keeps from one use to the next.
inline constexpr size_t kKeptListBytes = size_t{64} << 10;

// Gives back the room of an empty working list that grew past keptBytes (a
// large commit's lists are not kept for the table's life; small ones stay
// for the next use).
template <typename List>
void ReleaseIfLarge(List& list, size_t keptBytes = kKeptListBytes) {
  if (list.empty() && list.capacity() * sizeof(typename List::value_type) > keptBytes) List().swap(list);
}

}  // namespace platform::os
