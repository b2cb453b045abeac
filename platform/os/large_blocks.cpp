#include "platform/os/large_blocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform::os {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

std::atomic<size_t> mappedBlocks{0};

bool Mapped(size_t bytes) { return bytes >= kLargeBlockBytes; }

// A mapped block's length: whole huge pages.
size_t MappedLength(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// `length` bytes of zeroed memory on a huge page boundary (the system
// backs only aligned huge pages), asked to use huge pages.
void* MapAligned(size_t length) {
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  mappedBlocks.fetch_add(1, std::memory_order_relaxed);
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const size_t tail = start + length + kHugePage - (aligned + length); tail > 0)
    ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* block = reinterpret_cast<void*>(aligned);
  ::madvise(block, length, MADV_HUGEPAGE);
  return block;
}

}  // namespace

void* AllocateBlock(size_t bytes) {
  if (bytes == 0) bytes = 1;
  return Mapped(bytes) ? MapAligned(MappedLength(bytes)) : std::calloc(1, bytes);
}

void* ResizeBlock(void* block, size_t oldBytes, size_t bytes) {
  if (block == nullptr) return AllocateBlock(bytes);
  if (bytes == 0) bytes = 1;
  if (!Mapped(oldBytes) && !Mapped(bytes)) {
    void* resized = std::realloc(block, bytes);
    if (resized != nullptr && bytes > oldBytes) std::memset(static_cast<char*>(resized) + oldBytes, 0, bytes - oldBytes);
    return resized;
  }
  if (Mapped(oldBytes) && Mapped(bytes)) {
    const size_t oldLength = MappedLength(oldBytes);
    const size_t length = MappedLength(bytes);
    if (length == oldLength) {
      if (bytes < oldBytes) std::memset(static_cast<char*>(block) + bytes, 0, oldBytes - bytes);
      return block;
    }
    if (length < oldLength) {
      ::munmap(static_cast<char*>(block) + length, oldLength - length);
      std::memset(static_cast<char*>(block) + bytes, 0, std::min(oldBytes, length) - bytes);
      return block;
    }
    // In place when the addresses after it are free, else its pages move
    // onto a new aligned place (the page tables move, not the bytes).
    if (::mremap(block, oldLength, length, 0) != MAP_FAILED) {
      ::madvise(block, length, MADV_HUGEPAGE);
      return block;
    }
    void* grown = MapAligned(length);
    if (grown == nullptr) return nullptr;
    if (::mremap(block, oldLength, oldLength, MREMAP_MAYMOVE | MREMAP_FIXED, grown) == MAP_FAILED) {
      std::memcpy(grown, block, oldBytes);
      ::munmap(block, oldLength);
    }
    return grown;
  }
  // Across the line between the heap and mapped blocks: copied.
  void* moved = AllocateBlock(bytes);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(oldBytes, bytes));
  FreeBlock(block, oldBytes);
  return moved;
}

void GiveBackFront(void* block, size_t bytes, size_t used) {
  if (block == nullptr || !Mapped(bytes)) return;
  // A mapped block starts on a huge page.
  const size_t whole = std::min(used, MappedLength(bytes)) & ~(kHugePage - 1);
  if (whole > 0) ::madvise(block, whole, MADV_DONTNEED);
}

void FreeBlock(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes == 0) bytes = 1;
  if (Mapped(bytes))
    ::munmap(block, MappedLength(bytes));
  else
    std::free(block);
}

size_t MappedBlocksMade() { return mappedBlocks.load(std::memory_order_relaxed); }

}  // namespace platform::os
