// TSpillFile: slots of equal size in a private scratch file, for units a
// cache may neither keep in memory nor write to their table yet (the dirty
// records of a transaction larger than the cache).
//
// The file has no name (it goes with its handle, also when the process is
// killed), lies in the session's private folder and is read and written by
// this process only: other users never see it, and nothing in it outlives
// the transaction. Slots are taken and given back one at a time; the file
// is made at the first slot and closed (every slot forgotten) by Close.
// Failures come back as false with the cause in the last OS error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

class TSpillFile {
 public:
  TSpillFile() = default;
  ~TSpillFile() { Close(); }
  TSpillFile(const TSpillFile&) = delete;
  TSpillFile& operator=(const TSpillFile&) = delete;

  // Opens a new file in `folder` for slots of slotSize bytes; false when it
  // cannot be made.
  bool Open(const std::string& folder, size_t slotSize);
  bool IsOpen() const { return handle_ >= 0; }
  size_t SlotSize() const { return slotSize_; }
  // A free slot: one given back (the lowest) or a new one past the end.
  uint32_t TakeSlot();
  void GiveSlot(uint32_t slot);
  // `count` consecutive slots from `first`, whole or false.
  bool Write(uint32_t first, uint32_t count, const uint8_t* bytes);
  bool Read(uint32_t first, uint32_t count, uint8_t* bytes);
  // Slots in use.
  size_t SlotsUsed() const { return end_ - free_.size(); }
  // Closes the file; its bytes are gone.
  void Close();

 private:
  int handle_ = -1;
  size_t slotSize_ = 0;
  uint32_t end_ = 0;            // slots ever taken
  std::vector<uint32_t> free_;  // given back, a min-heap
};

}  // namespace korvex
