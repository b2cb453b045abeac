// Memory for cached records taken in runs: one heap block holds the rooms
// of many records (or groups of records) of one size, so a file that caches
// many makes one allocation per block instead of one per room, and rooms
// given back are taken again by rooms of their size instead of leaving
// holes among the other blocks of the heap. Runs that grow past
// kHeapRunBytes take their further blocks straight from the system in huge
// pages (platform/os/large_blocks): a large cache's memory goes back to the
// system when its runs end, where freed heap blocks would stay resident,
// and its pages fault in 2 MiB at a time.
//
// Every room starts with a word naming its runs (none for a room of its
// own), so a record is given back the same way wherever it came from. A
// room given back waits for the next record of the runs' size; the blocks
// are freed once the owner dropped the runs and the last room came back
// (shelved runs leave them to the process's next runs instead).
// Rooms are taken and given back by the one thread that uses the file.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace korvex {

class TRecordRuns {
 public:
  // Bytes per block (below the allocator's threshold for mapped blocks, so
  // a freed block's memory is used again without fresh pages).
  static constexpr size_t kBlockBytes = size_t{60} << 10;
  // Heap blocks a run takes before its blocks are mapped, and the bytes of
  // a mapped block.
  static constexpr size_t kHeapRunBlocks = 32;
  static constexpr size_t kHeapRunBytes = kHeapRunBlocks * kBlockBytes;
  static constexpr size_t kMappedBlockBytes = size_t{2} << 20;

  // Runs of rooms of `roomBytes` each (at most kBlockBytes less a word);
  // Drop ends the owner's hold. Shelved: the blocks are kept for the next
  // runs of the process when these end (runs made again and again, such as
  // a query's answer, then find their pages in memory).
  static TRecordRuns* Create(size_t roomBytes, bool shelved = false);
  void Shelve() { shelved_ = true; }
  // Whether rooms of that size fit a block.
  static bool Fits(size_t roomBytes);
  void Drop();

  size_t RoomBytes() const { return roomBytes_; }
  // A room of RoomBytes, aligned for any object.
  void* Take();
  // A room of its own, of `bytes`.
  static void* TakeAlone(size_t bytes);
  // Gives back a room of Take or TakeAlone.
  static void Give(void* room);

 private:
  TRecordRuns(size_t roomBytes, bool shelved);
  ~TRecordRuns();
  void Return(void* slot);

  size_t roomBytes_;
  size_t slotBytes_;  // the room and its word, rounded to the alignment
  size_t cutBytes_;   // the slots that fit a block
  // Blocks of kBlockBytes (from the shelf, or made while shelved), and
  // blocks cut to cutBytes_ (a block's last few hundred bytes would hold
  // no slot), which the shelf never takes.
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::vector<std::unique_ptr<std::byte[]>> cutBlocks_;
  struct TMappedFree {
    void operator()(std::byte* block) const;
  };
  std::vector<std::unique_ptr<std::byte[], TMappedFree>> mappedBlocks_;
  // Where the next block comes from: a kept block, the heap or the system.
  void NewBlock();
  std::byte* next_ = nullptr;  // the untouched rest of the last block
  std::byte* end_ = nullptr;
  void* free_ = nullptr;       // rooms given back, linked through their first word
  size_t taken_ = 0;
  bool dropped_ = false;
  bool shelved_ = false;
};

// The owner's hold on runs (none until Start).
class TRecordRunsHold {
 public:
  TRecordRunsHold() = default;
  ~TRecordRunsHold() { Reset(); }
  TRecordRunsHold(const TRecordRunsHold&) = delete;
  TRecordRunsHold& operator=(const TRecordRunsHold&) = delete;

  // Runs of `roomBytes` from now on (the ones held before are dropped when
  // the size differs); shelved: see TRecordRuns::Create.
  void Start(size_t roomBytes, bool shelved = false) {
    if (runs_ != nullptr && runs_->RoomBytes() == roomBytes) {
      if (shelved) runs_->Shelve();
      return;
    }
    Reset();
    runs_ = TRecordRuns::Create(roomBytes, shelved);
  }
  void Reset() {
    if (runs_ != nullptr) runs_->Drop();
    runs_ = nullptr;
  }
  TRecordRuns* Get() const { return runs_; }

 private:
  TRecordRuns* runs_ = nullptr;
};

}  // namespace korvex
