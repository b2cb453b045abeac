// Memory for the entries of one index file's cached pages. A page holds what
// its entries need, not a page's size. Rooms come from the heap, each of
// the bytes asked for, unless the runs map blocks (a temporary file's: an
// answer's index, built once and dropped with its statement). Then a file's
// first kHeapBytes of rooms still come from the heap (a small answer's
// pages take no huge page); past them rooms of size classes (64-byte steps
// up to 1 KiB, then 16 steps per doubling: at most a sixteenth unused) are
// cut from 2 MiB blocks mapped in huge pages (platform/os/large_blocks),
// and a room given back waits for the next page of its class. When the last
// room comes back (the file closed or emptied, its pages freed) the blocks
// go back to the system: freed heap blocks would stay resident below the
// ones still in use, and filling the pages again costs one fault per 2 MiB.
// A lasting table's pages stay in the heap: their sizes change with every
// insert, and the heap reuses a freed room for any size where classes
// would keep it for its own (a third more memory at 1,000,000 rows).
//
// The runs live until the owner dropped them and the last room came back.
// Rooms are taken and given back by the one thread that uses the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex {

class TPageRuns {
 public:
  // Heap bytes a file's rooms take before blocks are mapped.
  static constexpr size_t kHeapBytes = size_t{2} << 20;
  static constexpr size_t kMappedBlockBytes = size_t{2} << 20;
  // Rooms larger than this come from the heap, one allocation each.
  static constexpr size_t kLargestClassBytes = size_t{256} << 10;

  static TPageRuns* Create() { return new TPageRuns; }
  // Ends the owner's hold.
  void Drop();
  // Whether rooms past kHeapBytes come from mapped blocks from now on.
  void MapBlocks(bool on) { mapBlocks_ = on; }

  // The bytes of the smallest mapped room holding `bytes` (at least 1).
  static size_t RoomBytes(size_t bytes);
  // A room of at least `bytes`, of `roomBytes`; `mapped` tells where it
  // came from, for Give.
  uint8_t* Take(size_t bytes, size_t& roomBytes, bool& mapped);
  // Gives back a room of `roomBytes` taken from these runs.
  void Give(uint8_t* room, size_t roomBytes, bool mapped);

  // Bytes of the blocks mapped now, and of the heap rooms taken now.
  size_t MappedBytes() const { return blocks_.size() * kMappedBlockBytes; }
  size_t HeapBytes() const { return heapBytes_; }

 private:
  static constexpr size_t kClassCount = 16 + 16 * 8;  // up to kLargestClassBytes
  TPageRuns() = default;
  ~TPageRuns();
  TPageRuns(const TPageRuns&) = delete;
  TPageRuns& operator=(const TPageRuns&) = delete;

  static size_t ClassOf(size_t bytes);
  static size_t ClassBytes(size_t index);
  uint8_t* Cut(size_t index);
  // Unmaps every block once no room is taken.
  void ReleaseBlocks();

  std::vector<uint8_t*> blocks_;
  uint8_t* next_ = nullptr;  // the uncut rest of the last block
  uint8_t* end_ = nullptr;
  std::array<void*, kClassCount> free_{};  // rooms given back, linked through their first word
  size_t heapBytes_ = 0;
  size_t taken_ = 0;
  bool mapBlocks_ = true;
  bool dropped_ = false;
};

// The owner's hold on runs, made on first use.
class TPageRunsHold {
 public:
  TPageRunsHold() = default;
  ~TPageRunsHold() {
    if (runs_ != nullptr) runs_->Drop();
  }
  TPageRunsHold(const TPageRunsHold&) = delete;
  TPageRunsHold& operator=(const TPageRunsHold&) = delete;

  TPageRuns* Get() {
    if (runs_ == nullptr) runs_ = TPageRuns::Create();
    return runs_;
  }

 private:
  TPageRuns* runs_ = nullptr;
};

// The entry bytes of one page: a byte vector whose rooms come from its
// file's runs. Added bytes read as zero unless the call says otherwise.
class TPageBytes {
 public:
  explicit TPageBytes(TPageRuns& runs) : runs_(&runs) {}
  ~TPageBytes() { Free(); }
  TPageBytes(const TPageBytes&) = delete;
  TPageBytes& operator=(const TPageBytes&) = delete;

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }

  void clear() { size_ = 0; }
  void resize(size_t n) {
    if (n > size_) Zero(n);
    size_ = static_cast<uint32_t>(n);
  }
  // Added bytes left as the room holds them (the caller writes them all).
  void resize_for_overwrite(size_t n) {
    if (n > capacity_) Move(n);
    size_ = static_cast<uint32_t>(n);
  }
  void reserve(size_t n) {
    if (n > capacity_) Move(n);
  }
  // Into the smallest room that holds the bytes (none when empty).
  void shrink_to_fit();
  void assign(const uint8_t* first, const uint8_t* last);
  void assign(size_t n, uint8_t value);
  void append(const uint8_t* first, const uint8_t* last);
  // Removes bytes [from, to).
  void erase(size_t from, size_t to);
  // With another page's bytes of the same runs.
  void swap(TPageBytes& other);

 private:
  // Bytes size_..n zeroed, in a larger room when needed.
  void Zero(size_t n);
  // Into a room for `n` bytes, the bytes held kept.
  void Move(size_t n);
  void Free();

  uint8_t* bytes_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  TPageRuns* runs_;
  bool mapped_ = false;
};

}  // namespace korvex
