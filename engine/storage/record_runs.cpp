// Rooms of cached records in runs (see record_runs.h).
#include "engine/storage/record_runs.h"

#include <algorithm>
#include <bit>
#include <mutex>
#include <new>

#include "platform/os/large_blocks.h"

namespace korvex {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
// The word before each room: its block, or nullptr for a room of its own.
constexpr size_t kWordBytes = kAlign;

size_t RoundUp(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// Blocks of runs that are gone, kept for the next runs of the process (up
// to kShelfBlocks, the heap blocks of one run): their pages are in memory
// already, where a new block would fault in every page again. Mapped
// blocks go back to the system.
class TBlockShelf {
 public:
  static constexpr size_t kShelfBlocks = TRecordRuns::kHeapRunBlocks;

  // Never destroyed: runs may end during the process's exit.
  static TBlockShelf& Instance() {
    static TBlockShelf* shelf = new TBlockShelf;
    return *shelf;
  }
  // A kept block of kBlockBytes, or nullptr.
  std::unique_ptr<std::byte[]> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty()) return nullptr;
    std::unique_ptr<std::byte[]> block = std::move(blocks_.back());
    blocks_.pop_back();
    return block;
  }
  void Keep(std::vector<std::unique_ptr<std::byte[]>>& blocks) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!blocks.empty() && blocks_.size() < kShelfBlocks) {
      blocks_.push_back(std::move(blocks.back()));
      blocks.pop_back();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
};

}  // namespace

// A block of rooms: where its memory lies, what is cut of it, the rooms
// given back (linked through their first word) and how many are taken.
struct TRecordRuns::TBlock {
  TRecordRuns* Runs = nullptr;
  std::unique_ptr<std::byte[]> Heap;  // null for a mapped block
  bool Whole = false;                 // a heap block of kBlockBytes
  std::byte* Start = nullptr;
  std::byte* Next = nullptr;  // the uncut rest
  std::byte* End = nullptr;   // past the last slot
  void* Free = nullptr;
  uint32_t Taken = 0;
  uint32_t Index = 0;
  bool Released = false;  // its memory given back: no room is cut of it again
};

TRecordRuns::TBlock*& TRecordRuns::BlockOf(void* slot) { return *static_cast<TBlock**>(slot); }

TRecordRuns::~TRecordRuns() {
  std::vector<std::unique_ptr<std::byte[]>> kept;
  for (const std::unique_ptr<TBlock>& block : blocks_) {
    if (block->Heap == nullptr) {
      platform::os::FreeBlock(block->Start, kMappedBlockBytes);
    } else if (shelved_ && block->Whole) {
      kept.push_back(std::move(block->Heap));
    }
  }
  if (!kept.empty()) TBlockShelf::Instance().Keep(kept);
}

TRecordRuns::TRecordRuns(size_t roomBytes, bool shelved)
    : roomBytes_(roomBytes),
      slotBytes_(kWordBytes + RoundUp(roomBytes)),
      cutBytes_(kBlockBytes / slotBytes_ * slotBytes_),
      shelved_(shelved) {}

TRecordRuns* TRecordRuns::Create(size_t roomBytes, bool shelved) { return new TRecordRuns(roomBytes, shelved); }

bool TRecordRuns::Fits(size_t roomBytes) { return kWordBytes + RoundUp(roomBytes) <= kBlockBytes; }

void TRecordRuns::Drop() {
  dropped_ = true;
  if (taken_ == 0) delete this;
}

TRecordRuns::TBlock& TRecordRuns::NewBlock() {
  auto block = std::make_unique<TBlock>();
  block->Runs = this;
  block->Index = static_cast<uint32_t>(blocks_.size());
  if (heapBlocks_ >= kHeapRunBlocks) {
    auto* memory = static_cast<std::byte*>(platform::os::AllocateBlock(kMappedBlockBytes));
    if (memory == nullptr) throw std::bad_alloc();
    block->Start = memory;
    block->End = memory + kMappedBlockBytes / slotBytes_ * slotBytes_;
  } else {
    // A kept block first (its pages are in memory). A new one is cut to the
    // slots it holds, unless these runs keep their blocks for the next (the
    // shelf holds whole blocks only).
    std::unique_ptr<std::byte[]> memory = TBlockShelf::Instance().Take();
    size_t bytes = kBlockBytes;
    if (memory == nullptr && !shelved_) {
      bytes = cutBytes_;
      memory = std::make_unique_for_overwrite<std::byte[]>(cutBytes_);
    } else if (memory == nullptr) {
      memory = std::make_unique_for_overwrite<std::byte[]>(kBlockBytes);
    }
    block->Whole = bytes == kBlockBytes;
    block->Start = memory.get();
    block->End = block->Start + bytes / slotBytes_ * slotBytes_;
    block->Heap = std::move(memory);
    ++heapBlocks_;
  }
  block->Next = block->Start;
  roomsMade_ += RoomsOf(*block);
  if (blocks_.size() % 64 == 0) withRoom_.push_back(0);
  blocks_.push_back(std::move(block));
  MarkRoom(blocks_.back()->Index, true);
  return *blocks_.back();
}

TRecordRuns::TBlock& TRecordRuns::BlockWithRoom() {
  for (size_t w = 0; w < withRoom_.size(); ++w) {
    if (withRoom_[w] != 0) return *blocks_[w * 64 + static_cast<size_t>(std::countr_zero(withRoom_[w]))];
  }
  return NewBlock();
}

void* TRecordRuns::Take() {
  TBlock& block = BlockWithRoom();
  // A block whose memory went back stays so: the room lent came back from
  // the borrower's heap blocks, freed there, and a room of the heap uses
  // that memory where the block would fault in new pages beside it.
  if (block.Released) return TakeAlone(roomBytes_);
  void* slot = block.Free;
  if (slot != nullptr) {
    block.Free = *static_cast<void**>(slot);
  } else {
    slot = block.Next;
    block.Next += slotBytes_;
  }
  if (block.Free == nullptr && static_cast<size_t>(block.End - block.Next) < slotBytes_) MarkRoom(block.Index, false);
  BlockOf(slot) = &block;
  ++block.Taken;
  ++taken_;
  return static_cast<std::byte*>(slot) + kWordBytes;
}

void* TRecordRuns::TakeAlone(size_t bytes) {
  void* slot = ::operator new(kWordBytes + bytes);
  BlockOf(slot) = nullptr;
  return static_cast<std::byte*>(slot) + kWordBytes;
}

void TRecordRuns::Give(void* room) {
  if (room == nullptr) return;
  void* slot = static_cast<std::byte*>(room) - kWordBytes;
  TBlock* block = BlockOf(slot);
  if (block == nullptr)
    ::operator delete(slot);
  else
    block->Runs->Return(*block, slot);
}

void TRecordRuns::Return(TBlock& block, void* slot) {
  *static_cast<void**>(slot) = block.Free;
  block.Free = slot;
  MarkRoom(block.Index, true);
  if (--block.Taken == 0 && lentRooms_ > 0 && PastKept(block.Index)) Release(block);
  if (--taken_ == 0 && dropped_) delete this;
}

size_t TRecordRuns::RoomsOf(const TBlock& block) const {
  return static_cast<size_t>(block.End - block.Start) / slotBytes_;
}

bool TRecordRuns::PastKept(uint32_t index) const {
  const size_t kept = roomsMade_ - std::min(lentRooms_, roomsMade_);
  size_t before = 0;
  for (uint32_t i = 0; i < index && before < kept; ++i) before += RoomsOf(*blocks_[i]);
  return before >= kept;
}

void TRecordRuns::Release(TBlock& block) {
  if (block.Heap != nullptr || block.Taken > 0 || block.Released) return;
  platform::os::GiveBackFront(block.Start, kMappedBlockBytes, kMappedBlockBytes);
  block.Free = nullptr;
  block.Next = block.Start;
  block.Released = true;
}

void TRecordRuns::SetLent(size_t rooms) {
  const bool more = rooms > lentRooms_;
  lentRooms_ = rooms;
  if (!more) return;
  for (size_t i = blocks_.size(); i-- > 0 && PastKept(static_cast<uint32_t>(i));) Release(*blocks_[i]);
}

}  // namespace korvex
