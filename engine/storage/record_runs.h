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
// Every room starts with a word naming its block (none for a room of its
// own), so a record is given back the same way wherever it came from. A
// room is taken from the first block that has one free (in the order the
// blocks were made). While the owner lends rooms' worth of its budget to
// another cache (SetLent), the rooms in use gather in the first blocks as
// the cache turns over, and the mapped blocks past the rooms it keeps give
// their memory to the system once their last room is back: the lent
// memory is the borrower's, not held twice. Such a block stays empty:
// when the room comes back, the rooms wanted past the others are the
// heap's, one each (TakeAlone), where the borrower freed its heap blocks;
// faulting the block in again held that memory twice, or cost a heap trim
// (a system call per free stretch) each time. Other blocks stay until the
// owner dropped the runs and the last room came back (shelved runs leave
// their heap blocks to the process's next runs instead).
// Rooms are taken and given back by the one thread that uses the file.
#pragma once

#include <cstddef>
#include <cstdint>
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
  // Rooms' worth of the owner's budget now lent elsewhere: the mapped
  // blocks past the other rooms give their memory back when empty.
  void SetLent(size_t rooms);

 private:
  struct TBlock;
  // The word before a room's slot.
  static TBlock*& BlockOf(void* slot);
  TRecordRuns(size_t roomBytes, bool shelved);
  ~TRecordRuns();
  // The first block with a room free or never cut, a new one when none.
  TBlock& BlockWithRoom();
  TBlock& NewBlock();
  void Return(TBlock& block, void* slot);
  size_t RoomsOf(const TBlock& block) const;
  // Whether the rooms of the blocks before this one hold the rooms kept.
  bool PastKept(uint32_t index) const;
  // An empty mapped block's memory back to the system.
  void Release(TBlock& block);
  void MarkRoom(uint32_t index, bool has) {
    uint64_t& word = withRoom_[index / 64];
    const uint64_t bit = uint64_t{1} << (index % 64);
    word = has ? word | bit : word & ~bit;
  }

  size_t roomBytes_;
  size_t slotBytes_;  // the room and its word, rounded to the alignment
  size_t cutBytes_;   // the slots that fit a heap block
  // Blocks in the order made: heap blocks of kBlockBytes (from the shelf, or
  // made while shelved), heap blocks cut to cutBytes_ (a block's last few
  // hundred bytes would hold no slot; the shelf never takes them), then
  // mapped blocks.
  std::vector<std::unique_ptr<TBlock>> blocks_;
  size_t heapBlocks_ = 0;
  size_t roomsMade_ = 0;  // of every block
  size_t lentRooms_ = 0;
  // A bit per block that has a room free or never cut.
  std::vector<uint64_t> withRoom_;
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
