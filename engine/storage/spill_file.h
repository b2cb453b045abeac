// TSpillFile: slots of equal size in a private scratch file, for units a
// cache may neither keep in memory nor write to their table yet (the dirty
// records of a transaction larger than the cache).
//
// The file has no name (it goes with its handle, also when the process is
// killed), lies in the session's private folder and is read and written by
// this process only: other users never see it, and nothing in it is read
// after its transaction. Slots are taken one at a time or a batch at a
// time, and given back one at a time; the file is made at the first slot
// and closed (every slot forgotten) by Close. Clear forgets the slots and
// keeps the file for the owner's next spill: writing over blocks the file
// has costs less than making them again.
// Failures come back as false with the cause in the last OS error.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvex {

class TSpillFile {
 public:
  TSpillFile() = default;
  ~TSpillFile() { Close(); }
  TSpillFile(const TSpillFile&) = delete;
  TSpillFile& operator=(const TSpillFile&) = delete;

  // Opens a new file in `folder` for slots of slotSize bytes, or takes the
  // one Clear kept; false when it cannot be made.
  bool Open(const std::string& folder, size_t slotSize);
  bool IsOpen() const { return handle_ >= 0; }
  size_t SlotSize() const { return slotSize_; }
  // A free slot: the lowest one given back, or a new one past the end.
  uint32_t TakeSlot();
  // `count` consecutive free slots (a batch goes out with one write): the
  // lowest run of slots given back that holds them all, else the free
  // slots at the end on. Runs too short wait until their neighbours come
  // back; the file stays within a few times the slots in use.
  void TakeSlots(size_t count, std::vector<uint32_t>& slots);
  void GiveSlot(uint32_t slot);
  // `count` consecutive slots from `first`, whole or false.
  bool Write(uint32_t first, uint32_t count, const uint8_t* bytes);
  bool Read(uint32_t first, uint32_t count, uint8_t* bytes);
  // Slots from `first`, one a piece (each slotSize bytes), with one call.
  bool WritePieces(uint32_t first, const std::vector<struct iovec>& pieces);
  // The system's handle while open (a copy reads it), else -1.
  int Handle() const { return handle_; }
  // Where slot `slot` starts in the file.
  int64_t SlotOffset(uint32_t slot) const { return static_cast<int64_t>(slot) * static_cast<int64_t>(slotSize_); }
  // Slots in use.
  size_t SlotsUsed() const { return end_ - free_; }
  // Closes the file; its bytes are gone.
  void Close();
  // Forgets every slot. The file stays open, cut to `keptBytes` when
  // longer (closed when that fails); IsOpen is false until the next Open.
  void Clear(int64_t keptBytes);

 private:
  // Where TakeSlots puts `count` slots.
  uint32_t FreeRun(size_t count) const;
  // The first slot at or after `from` that is free (used: in use), or end_.
  uint32_t NextSlot(uint32_t from, bool used) const;
  void Use(uint32_t slot);

  int handle_ = -1;
  int kept_ = -1;               // the file Clear kept, not in use
  int64_t length_ = 0;          // the file's length (bytes written past it extend it)
  size_t slotSize_ = 0;
  uint32_t end_ = 0;            // slots ever taken
  size_t free_ = 0;             // slots below end_ given back
  uint32_t lowest_ = 0;         // no slot below it is free
  std::vector<uint64_t> used_;  // a bit per slot below end_: in use
};

// Values by number in blocks of 2^Shift numbers made as numbers of them
// are set: no allocation per number (a large transaction spills and takes
// back a unit or group for nearly every row), and they come out in number
// order. A value-initialized V is an absent number (V converts to bool:
// held). A held value stays in its place until Clear.
template <typename V, uint32_t Shift>
class TNumberTable {
 public:
  bool Empty() const { return count_ == 0; }
  size_t Size() const { return count_; }
  // The value of a held number; nullptr when it is not held.
  const V* Find(uint32_t number) const {
    const V* place = count_ != 0 ? Place(number) : nullptr;
    return place != nullptr && static_cast<bool>(*place) ? place : nullptr;
  }
  V* Find(uint32_t number) { return const_cast<V*>(static_cast<const TNumberTable&>(*this).Find(number)); }
  // value must be held.
  void Set(uint32_t number, const V& value) {
    const size_t block = number >> Shift;
    if (block >= blocks_.size()) blocks_.resize(block + 1);
    if (!blocks_[block]) blocks_[block] = std::make_unique<V[]>(kBlockSize);  // value-initialized
    V& held = blocks_[block][number & (kBlockSize - 1)];
    if (!static_cast<bool>(held)) ++count_;
    held = value;
  }
  void Erase(uint32_t number) {
    const size_t block = number >> Shift;
    if (block >= blocks_.size() || !blocks_[block]) return;
    V& held = blocks_[block][number & (kBlockSize - 1)];
    if (static_cast<bool>(held)) --count_;
    held = V{};
  }
  // Forgets every number; the blocks are freed.
  void Clear() {
    std::vector<std::unique_ptr<V[]>>().swap(blocks_);
    count_ = 0;
  }
  // The first held number at or after `number`, or 0.
  uint32_t NextHeld(uint32_t number) const {
    if (count_ == 0) return 0;
    for (size_t block = number >> Shift; block < blocks_.size(); ++block) {
      if (!blocks_[block]) continue;
      for (uint32_t i = block == number >> Shift ? number & (kBlockSize - 1) : 0; i < kBlockSize; ++i)
        if (static_cast<bool>(blocks_[block][i])) return static_cast<uint32_t>(block << Shift | i);
    }
    return 0;
  }
  // f(number, value) for every held number, in number order.
  template <typename F>
  void ForEach(F&& f) const {
    for (size_t block = 0; block < blocks_.size(); ++block) {
      if (!blocks_[block]) continue;
      for (uint32_t i = 0; i < kBlockSize; ++i)
        if (const V& held = blocks_[block][i]; static_cast<bool>(held)) f(static_cast<uint32_t>(block << Shift | i), held);
    }
  }
  template <typename F>
  void ForEach(F&& f) {
    static_cast<const TNumberTable&>(*this).ForEach(
        [&](uint32_t number, const V& held) { f(number, const_cast<V&>(held)); });
  }

 private:
  static constexpr uint32_t kBlockSize = uint32_t{1} << Shift;
  const V* Place(uint32_t number) const {
    const size_t block = number >> Shift;
    return block < blocks_.size() && blocks_[block] ? &blocks_[block][number & (kBlockSize - 1)] : nullptr;
  }
  std::vector<std::unique_ptr<V[]>> blocks_;
  size_t count_ = 0;
};

// The groups of records a data file holds in its spill file, by group key
// (from 1): each one's slot, 4 bytes a key in blocks of 1,024 keys, and the
// dirty bits of the groups not wholly dirty, 8 bytes a key in blocks of 64
// (a large transaction's groups are whole: they take only their slot), and
// the bits of the unchanged records spilled with them.
// Keys come out in order; a block stays until Clear.
class TSpilledGroups {
 public:
  // The dirty bits of a whole group; set while the table is empty.
  void SetWhole(uint64_t whole) { whole_ = whole; }
  bool Empty() const { return slots_.Empty(); }
  size_t Size() const { return slots_.Size(); }
  bool Contains(uint32_t key) const { return slots_.Find(key) != nullptr; }
  // Whether the key is held, and its slot.
  bool Find(uint32_t key, uint32_t& slot) const {
    const uint32_t* held = slots_.Find(key);
    if (held != nullptr) slot = *held - 1;
    return held != nullptr;
  }
  // Of a held key.
  uint32_t SlotOf(uint32_t key) const { return *slots_.Find(key) - 1; }
  uint64_t DirtyOf(uint32_t key) const {
    const uint64_t* dirty = masks_.Find(key);
    return dirty != nullptr ? *dirty : whole_;
  }
  // The dirty bits of a key, held or not (0: none).
  uint64_t DirtyIfHeld(uint32_t key) const { return Contains(key) ? DirtyOf(key) : 0; }
  // The bits of the unchanged records the slot also holds, as the table
  // file has them (0: none).
  uint64_t CleanOf(uint32_t key) const {
    const uint64_t* clean = clean_.Find(key);
    return clean != nullptr ? *clean : 0;
  }
  // dirty is not 0; clean shares no bit with it.
  void Set(uint32_t key, uint32_t slot, uint64_t dirty, uint64_t clean = 0) {
    slots_.Set(key, slot + 1);
    if (dirty != whole_) masks_.Set(key, dirty);
    else masks_.Erase(key);
    if (clean != 0) clean_.Set(key, clean);
    else clean_.Erase(key);
  }
  void Erase(uint32_t key) {
    slots_.Erase(key);
    masks_.Erase(key);
    clean_.Erase(key);
  }
  // Forgets every key; the blocks are freed.
  void Clear() {
    slots_.Clear();
    masks_.Clear();
    clean_.Clear();
  }
  // The first key held at or after `key`, or 0 (a walk of consecutive
  // keys finds the next at once).
  uint32_t NextKey(uint32_t key) const { return Contains(key) ? key : slots_.NextHeld(key); }

 private:
  TNumberTable<uint32_t, 10> slots_;  // slot + 1
  TNumberTable<uint64_t, 6> masks_;   // held only when not whole
  TNumberTable<uint64_t, 6> clean_;   // held only when not 0
  uint64_t whole_ = ~uint64_t{0};
};

}  // namespace korvex
