// Rooms of index page entries in runs (see page_runs.h).
#include "engine/storage/page_runs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "platform/os/large_blocks.h"

namespace korvex {

namespace {

constexpr size_t kStep = 64;

void*& Link(void* room) { return *static_cast<void**>(room); }

}  // namespace

// ---- TPageRuns ---------------------------------------------------------------------

TPageRuns::~TPageRuns() {
  for (uint8_t* block : blocks_) platform::os::FreeBlock(block, kMappedBlockBytes);
}

// With rooms still taken, the object lives on and the Give of the last one deletes it.
void TPageRuns::Drop() {
  dropped_ = true;
  if (taken_ == 0) delete this;
}

size_t TPageRuns::ClassOf(size_t bytes) {
  // Rounds up to whole steps, with 0 bytes counted as 1: 64 bytes give class 0, 65 give class 1.
  if (bytes <= 16 * kStep) return (std::max<size_t>(bytes, 1) + kStep - 1) / kStep - 1;
  // 16 classes per doubling: the top five bits of bytes - 1, rounded up.
  const size_t b = bytes - 1;
  const size_t k = static_cast<size_t>(std::bit_width(b)) - 1;
  // For 1025 bytes, b is 1024 and k is 10, so the index is 16 and the room 1088 bytes. For 256
  // KiB, k is 17 and the index 143, the last class.
  return 16 + (k - 10) * 16 + ((b >> (k - 4)) - 16);
}

size_t TPageRuns::ClassBytes(size_t index) {
  if (index < 16) return (index + 1) * kStep;
  const size_t k = 10 + (index - 16) / 16;
  return (17 + (index - 16) % 16) << (k - 4);
}

size_t TPageRuns::RoomBytes(size_t bytes) { return ClassBytes(ClassOf(std::min(bytes, kLargestClassBytes))); }

uint8_t* TPageRuns::Take(size_t bytes, size_t& roomBytes, bool& mapped) {
  uint8_t* taken = nullptr;
  // Once a block is mapped, rooms of class size come from blocks even if heap rooms have been
  // given back since; the heap allowance applies again after ReleaseBlocks.
  if (!mapBlocks_ || bytes > kLargestClassBytes || (blocks_.empty() && heapBytes_ + bytes <= kHeapBytes)) {
    taken = static_cast<uint8_t*>(::operator new(bytes));
    roomBytes = bytes;
    heapBytes_ += bytes;
    mapped = false;
  } else {
    roomBytes = RoomBytes(bytes);
    const size_t index = ClassOf(bytes);
    if (void* kept = free_[index]) {
      free_[index] = Link(kept);
      taken = static_cast<uint8_t*>(kept);
    } else {
      taken = Cut(index);
    }
    mapped = true;
  }
  // Counted last, so an allocation that throws leaves the count right.
  ++taken_;
  return taken;
}

uint8_t* TPageRuns::Cut(size_t index) {
  const size_t room = ClassBytes(index);
  if (static_cast<size_t>(end_ - next_) < room) {
    // The rest of the block becomes rooms of the classes that fit it (all
    // sizes are steps of 64 bytes, so nothing is left over).
    while (next_ != end_) {
      const auto left = static_cast<size_t>(end_ - next_);
      size_t fits = ClassOf(left);
      // ClassOf rounds up, so its class may be too big for the rest: 2112 bytes give the 2176-byte
      // class, one step down is 2048, and the last 64 bytes become a room of class 0.
      if (ClassBytes(fits) > left) --fits;
      Link(next_) = free_[fits];
      free_[fits] = next_;
      next_ += ClassBytes(fits);
    }
    auto* block = static_cast<uint8_t*>(platform::os::AllocateBlock(kMappedBlockBytes));
    if (block == nullptr) throw std::bad_alloc();
    blocks_.push_back(block);
    next_ = block;
    end_ = block + kMappedBlockBytes;
  }
  uint8_t* taken = next_;
  next_ += room;
  return taken;
}

void TPageRuns::Give(uint8_t* room, size_t roomBytes, bool mapped) {
  if (room == nullptr) return;
  if (mapped) {
    // A mapped room has exactly its class's size, so ClassOf finds the list that Take will search
    // for it.
    const size_t index = ClassOf(roomBytes);
    Link(room) = free_[index];
    free_[index] = room;
  } else {
    ::operator delete(room);
    heapBytes_ -= roomBytes;
  }
  // The heap bytes are settled before this point, because the object may be deleted below and must
  // not be touched afterwards.
  if (--taken_ > 0) return;
  if (dropped_) {
    delete this;
  } else {
    ReleaseBlocks();
  }
}

void TPageRuns::ReleaseBlocks() {
  for (uint8_t* block : blocks_) platform::os::FreeBlock(block, kMappedBlockBytes);
  blocks_.clear();
  blocks_.shrink_to_fit();
  // The free lists and the cut pointers lead into the blocks just unmapped, so they are cleared
  // with them.
  free_.fill(nullptr);
  next_ = nullptr;
  end_ = nullptr;
}

// ---- TPageBytes --------------------------------------------------------------------

void TPageBytes::Move(size_t n) {
  bool mapped = false;
  size_t roomBytes = 0;
  // Taken before the old room goes back: the runs never see none taken.
  uint8_t* room = runs_->Take(n, roomBytes, mapped);
  // Copies the smaller of the two sizes, as shrink_to_fit also comes here; size_ itself is left to
  // the caller.
  if (size_ > 0) std::memcpy(room, bytes_, std::min<size_t>(size_, n));
  Free();
  bytes_ = room;
  capacity_ = static_cast<uint32_t>(roomBytes);
  mapped_ = mapped;
}

void TPageBytes::Free() {
  if (bytes_ == nullptr) return;
  runs_->Give(bytes_, capacity_, mapped_);
  bytes_ = nullptr;
  capacity_ = 0;
}

void TPageBytes::Zero(size_t n) {
  if (n > capacity_) Move(n);
  // Starts at size_, not at the old capacity: bytes left behind by clear or erase must read as
  // zero too.
  std::memset(bytes_ + size_, 0, n - size_);
}

void TPageBytes::shrink_to_fit() {
  if (size_ == 0) {
    // A page without bytes holds no room, which lets the runs reach a count of zero.
    Free();
  } else if (capacity_ > size_ && (!mapped_ || TPageRuns::RoomBytes(size_) < capacity_)) {
    // A heap room is cut to the exact size, but a mapped one moves only if a smaller class fits:
    // 1030 bytes stay in a 1088-byte room.
    Move(size_);
  }
}

void TPageBytes::assign(const uint8_t* first, const uint8_t* last) {
  const auto n = static_cast<size_t>(last - first);
  // Emptied first, so that Move does not copy bytes about to be replaced. The source must not lie
  // in this page's own room, which Move gives back before the copy.
  size_ = 0;
  if (n > capacity_) Move(n);
  if (n > 0) std::memcpy(bytes_, first, n);
  size_ = static_cast<uint32_t>(n);
}

void TPageBytes::assign(size_t n, uint8_t value) {
  size_ = 0;
  if (n > capacity_) Move(n);
  if (n > 0) std::memset(bytes_, value, n);
  size_ = static_cast<uint32_t>(n);
}

void TPageBytes::append(const uint8_t* first, const uint8_t* last) {
  const auto n = static_cast<size_t>(last - first);
  if (n == 0) return;
  if (size_ + n > capacity_) Move(size_ + n);
  std::memcpy(bytes_ + size_, first, n);
  size_ += static_cast<uint32_t>(n);
}

void TPageBytes::erase(size_t from, size_t to) {
  if (to <= from) return;
  // The ranges may overlap, hence memmove. With 10 bytes, erasing [2, 5) moves 5 bytes down and
  // leaves 7; `to` must not exceed size_.
  std::memmove(bytes_ + from, bytes_ + to, size_ - to);
  size_ -= static_cast<uint32_t>(to - from);
}

void TPageBytes::swap(TPageBytes& other) {
  std::swap(bytes_, other.bytes_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  // The runs go along with the room, so Free returns it to where it was taken.
  std::swap(runs_, other.runs_);
  std::swap(mapped_, other.mapped_);
}

}  // namespace korvex
