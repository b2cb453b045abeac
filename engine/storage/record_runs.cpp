// Rooms of cached records in runs (see record_runs.h).
#include "engine/storage/record_runs.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/os/large_blocks.h"

namespace korvex {

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);
// The word before each room: its runs, or nullptr for a room of its own.
constexpr size_t kWordBytes = kAlign;

size_t RoundUp(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

TRecordRuns*& RunsOf(void* slot) { return *static_cast<TRecordRuns**>(slot); }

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

TRecordRuns::~TRecordRuns() {
  if (shelved_) TBlockShelf::Instance().Keep(blocks_);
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

void TRecordRuns::TMappedFree::operator()(std::byte* block) const {
  platform::os::FreeBlock(block, kMappedBlockBytes);
}

void TRecordRuns::NewBlock() {
  if (blocks_.size() + cutBlocks_.size() >= kHeapRunBlocks) {
    auto* block = static_cast<std::byte*>(platform::os::AllocateBlock(kMappedBlockBytes));
    if (block == nullptr) throw std::bad_alloc();
    mappedBlocks_.emplace_back(block);
    next_ = block;
    end_ = block + kMappedBlockBytes / slotBytes_ * slotBytes_;
    return;
  }
  // A kept block first (its pages are in memory). A new one is cut to the
  // slots it holds, unless these runs keep their blocks for the next (the
  // shelf holds whole blocks only).
  std::unique_ptr<std::byte[]> block = TBlockShelf::Instance().Take();
  if (block == nullptr && !shelved_) {
    cutBlocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(cutBytes_));
    next_ = cutBlocks_.back().get();
    end_ = next_ + cutBytes_;
  } else {
    if (block == nullptr) block = std::make_unique_for_overwrite<std::byte[]>(kBlockBytes);
    blocks_.push_back(std::move(block));
    next_ = blocks_.back().get();
    end_ = next_ + kBlockBytes;
  }
}

void* TRecordRuns::Take() {
  void* slot = free_;
  if (slot != nullptr) {
    free_ = *static_cast<void**>(slot);
  } else {
    if (next_ == nullptr || static_cast<size_t>(end_ - next_) < slotBytes_) NewBlock();
    slot = next_;
    next_ += slotBytes_;
  }
  RunsOf(slot) = this;
  ++taken_;
  return static_cast<std::byte*>(slot) + kWordBytes;
}

void* TRecordRuns::TakeAlone(size_t bytes) {
  void* slot = ::operator new(kWordBytes + bytes);
  RunsOf(slot) = nullptr;
  return static_cast<std::byte*>(slot) + kWordBytes;
}

void TRecordRuns::Give(void* room) {
  if (room == nullptr) return;
  void* slot = static_cast<std::byte*>(room) - kWordBytes;
  TRecordRuns* runs = RunsOf(slot);
  if (runs == nullptr)
    ::operator delete(slot);
  else
    runs->Return(slot);
}

void TRecordRuns::Return(void* slot) {
  *static_cast<void**>(slot) = free_;
  free_ = slot;
  if (--taken_ == 0 && dropped_) delete this;
}

}  // namespace korvex
