// Large working blocks (answers held in memory, rows and keys a join or a
// key walk gathers) taken straight from the system in huge pages where it
// has them: filling a block of many MiB the first time costs a page fault
// per page, and a huge page is 512 small ones. Small blocks come from the
// heap.
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace platform::os {

// Blocks of at least this many bytes are mapped; smaller ones are the heap's.
inline constexpr size_t kLargeBlockBytes = size_t{1} << 20;

// A zero-filled block of `bytes` (at least 1); nullptr when there is no memory.
void* AllocateBlock(size_t bytes);
// The block (of oldBytes) made `bytes` long, its first bytes kept; what is
// added reads as zero. A mapped block grows without its bytes being copied.
// nullptr when there is no memory: the block is then as it was.
void* ResizeBlock(void* block, size_t oldBytes, size_t bytes);
// Gives a block back (nullptr is ignored); `bytes` as it was allocated.
void FreeBlock(void* block, size_t bytes);
// Gives the memory of a block's first `used` bytes (of `bytes` allocated)
// back to the system, whole huge pages of a mapped block (a heap block
// keeps its memory): for a block read through once, as it is read. Those
// bytes read as zero afterwards; the rest of the block is as it was.
void GiveBackFront(void* block, size_t bytes, size_t used);
// How many blocks have been mapped so far in the process (each costs
// system calls and the first touch of its huge pages).
size_t MappedBlocksMade();

// A vector's storage in such blocks. Elements it adds without a value are
// left as the block holds them (zero in a block just allocated): a resize
// before the elements are written costs no pass over them.
template <typename T>
struct TLargeAllocator {
  using value_type = T;
  TLargeAllocator() = default;
  template <typename U>
  TLargeAllocator(const TLargeAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    void* block = AllocateBlock(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) noexcept { FreeBlock(block, n * sizeof(T)); }
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const TLargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using TLargeVector = std::vector<T, TLargeAllocator<T>>;

}  // namespace platform::os
