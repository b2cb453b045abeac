/*
 * Keeps a file's open handles, their positions, its size and its locked byte ranges, and stores
 * the content in memory chunks. The base class does only the bookkeeping: its Read and Write move
 * positions and size but never touch the buffer. TMemoryFile calls them first and then copies the
 * bytes, working back from the position they left. Methods working on handles, positions and size
 * re-enter the access lock when they call each other, while region methods take the separate
 * region lock. A caller refused by LockRegion can sleep in WaitForRegion until UnlockRegion or
 * SplitRegion gives something back, then must try again.
 */
#include "engine/storage/base_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace korvex {

TBaseFile::TBaseFile(TEngineCore* engine) : engine_(engine) {}

TBaseFile::~TBaseFile() = default;

int64_t TBaseFile::GetSize() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  return size_;
}

int32_t TBaseFile::OpenFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // Caps the open handles, not the numbers given out, so that HandleCount() can return the list
  // size as 16 bits without wrapping.
  if (handles_.size() >= std::numeric_limits<uint16_t>::max()) return -11012;
  handles_.push_back({++lastHandle_, 0});
  return lastHandle_;
}

int32_t TBaseFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  // The qualified call bypasses any override of OpenFile. Numbers start at 1, so a positive result
  // means success, and a refused open leaves the size as it was.
  int32_t handle = TBaseFile::OpenFile();
  if (handle > 0) size_ = 0;
  return handle;
}

void TBaseFile::CloseFile(int32_t handle) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  int32_t index = FindHandle(handle);
  if (index >= 0) handles_.erase(handles_.begin() + index);
}

int32_t TBaseFile::RenameFile(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  fileName_ = newName;
  return 0;
}

int32_t TBaseFile::DeleteFile() { return 0; }

// Works out how many bytes can be read and advances the position by that many; an override
// supplies the data. With size 100 and position 90, a count of 20 returns 10 and leaves the
// position at 100.
int32_t TBaseFile::Read(int32_t handle, void*, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  int32_t index = FindHandle(handle);
  if (index < 0 || count <= 0) return 0;
  int64_t& position = handles_[index].position;
  // Seek doesn't clip, so a position may be negative or past the end; such a read gives 0 bytes
  // and doesn't move it.
  if (position < 0 || position > size_) return 0;
  int64_t n = std::min<int64_t>(count, size_ - position);
  position += n;
  return static_cast<int32_t>(n);
}

int32_t TBaseFile::ReadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  Seek(handle, kSeekFromStart, offset);
  return Read(handle, buffer, count);
}

int64_t TBaseFile::WriteFromFile(int32_t, int, int64_t, int64_t) { return -1; }

int32_t TBaseFile::Write(int32_t handle, const void*, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  int32_t index = FindHandle(handle);
  if (index < 0 || count < 0) return 0;
  int64_t& position = handles_[index].position;
  if (count == 0) {
    size_ = position;
    return 0;
  }
  // Writing past the end takes the gap into the file: size 10, position 20 and count 5 give size
  // 25.
  if (position + count > size_) size_ = position + count;
  position += count;
  return count;
}

bool TBaseFile::FlushFile(int32_t) { return true; }

int64_t TBaseFile::Seek(int32_t handle, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  int32_t index = FindHandle(handle);
  if (index < 0) return 0;
  int64_t& position = handles_[index].position;
  switch (origin) {
    case kSeekFromStart: position = offset; break;
    case kSeekFromCurrent: position += offset; break;
    case kSeekFromEnd: position = size_ + offset; break;
    default: break;
  }
  return position;
}

// Regions are kept sorted by start and free of overlap, so only the neighbours of the insertion
// point can collide. With 10-19 and 30-39 locked, offset 20 and length 10 end at 29 and fit
// between them; length 11 would reach 30 and be refused.
bool TBaseFile::LockRegion(int64_t offset, int64_t length) {
  std::lock_guard<std::mutex> guard(regionLock_);
  int64_t end = offset + length - 1;
  int32_t index = 0;
  if (FindRegion(offset, index)) return false;
  if (index > 0 && regions_[index - 1].end >= offset) return false;
  if (index < static_cast<int32_t>(regions_.size()) && regions_[index].start <= end) return false;
  regions_.insert(regions_.begin() + index, Region{offset, end, length});
  return true;
}

bool TBaseFile::UnlockRegion(int64_t offset, int64_t) {
  std::lock_guard<std::mutex> guard(regionLock_);
  int32_t index = 0;
  if (!FindRegion(offset, index)) return false;
  regions_.erase(regions_.begin() + index);
  ++releaseCount_;
  regionReleased_.notify_all();
  return true;
}

bool TBaseFile::SplitRegion(int64_t offset, int64_t length, const std::vector<int64_t>& keep) {
  std::lock_guard<std::mutex> guard(regionLock_);
  int32_t index = 0;
  if (!FindRegion(offset, index) || regions_[index].length != length) return false;
  const int64_t end = offset + length - 1;
  // Checks the whole list before anything changes. Strictly ascending bytes inside the region also
  // keep the region list sorted when they take its place.
  for (size_t i = 0; i < keep.size(); ++i)
    if (keep[i] < offset || keep[i] > end || (i > 0 && keep[i] <= keep[i - 1])) return false;
  regions_.erase(regions_.begin() + index);
  std::vector<Region> kept;
  for (int64_t byte : keep) kept.push_back(Region{byte, byte, 1});
  regions_.insert(regions_.begin() + index, kept.begin(), kept.end());
  // Counts as a release even though some bytes stay locked, so a woken waiter may be refused
  // again.
  ++releaseCount_;
  regionReleased_.notify_all();
  return true;
}

bool TBaseFile::CoverRegion(int64_t, int64_t, size_t) { return false; }

bool TBaseFile::LockSharedByte(int64_t offset, int64_t length, int64_t choice, int64_t& byte) {
  if (choice < 0 || choice >= length) return false;
  byte = offset + choice;
  return LockRegion(byte, 1);
}

bool TBaseFile::UnlockSharedByte(int64_t byte) { return UnlockRegion(byte, 1); }

platform::os::RegionWait TBaseFile::WaitForRegion(int64_t offset, int64_t length, platform::os::RegionUse,
                                                  platform::os::MonotonicTime deadline) {
  using platform::os::RegionWait;
  std::unique_lock<std::mutex> lock(regionLock_);
  const int64_t end = offset + length - 1;
  int32_t index = 0;
  // The found flag isn't needed: a region starting exactly at offset sits at index and is caught
  // by the second test below.
  FindRegion(offset, index);
  const bool inTheWay = (index > 0 && regions_[index - 1].end >= offset) ||
                        (index < static_cast<int32_t>(regions_.size()) && regions_[index].start <= end);
  if (length <= 0 || !inTheWay) return RegionWait::kNotHeldHere;
  // Read under the region lock, which a release also needs to raise the count, so no release can
  // slip in between the check and this snapshot. Any release changes the count, even one elsewhere
  // in the file.
  const uint64_t seen = releaseCount_;
  return platform::os::WaitUntil(regionReleased_, lock, deadline, [&] { return releaseCount_ != seen; })
             ? RegionWait::kReleased
             : RegionWait::kTimedOut;
}

// Callers hold the access lock, as closing a handle shifts the indexes behind it.
int32_t TBaseFile::FindHandle(int32_t handle) const {
  for (size_t i = 0; i < handles_.size(); ++i)
    if (handles_[i].number == handle) return static_cast<int32_t>(i);
  return -1;
}

bool TBaseFile::FindRegion(int64_t offset, int32_t& index) const {
  // Finds the first region starting at or after offset; index equals the list size when there is
  // none. Callers hold the region lock.
  auto it = std::lower_bound(regions_.begin(), regions_.end(), offset,
                             [](const Region& region, int64_t start) { return region.start < start; });
  index = static_cast<int32_t>(it - regions_.begin());
  return it != regions_.end() && it->start == offset;
}

// ---- TMemoryFile ------------------------------------------------------------

TMemoryFile::TMemoryFile(TEngineCore* engine) : TBaseFile(engine) {}

TMemoryFile::~TMemoryFile() { SetAllocated(0); }

void TMemoryFile::SetAllocated(int64_t n) {
  if (n <= 0) {
    chunks_.clear();
    allocated_ = 0;
    return;
  }
  // Rounds up to whole chunks: 65,536 stays as it is, 65,537 becomes 131,072.
  int64_t wanted = (n + kChunkSize - 1) / kChunkSize * kChunkSize;
  while (allocated_ < wanted) {
    // The trailing parentheses zero the chunk, so gaps left by writing past the end read as zeros.
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kChunkSize]());
    if (chunk == nullptr) return;  // the caller sees the shortfall in Allocated()
    chunks_.push_back(std::move(chunk));
    allocated_ += kChunkSize;
  }
}

int32_t TMemoryFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  SetAllocated(0);
  return TBaseFile::CreateFile();
}

int32_t TMemoryFile::Read(int32_t handle, void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  int32_t n = TBaseFile::Read(handle, buffer, count);
  if (n <= 0) return n;
  // The base has already moved the position past the bytes, so stepping back by n gives where they
  // start. A positive n also proves the handle exists.
  int64_t offset = handles_[FindHandle(handle)].position - n;
  auto* out = static_cast<uint8_t*>(buffer);
  for (int32_t done = 0; done < n;) {
    int64_t at = offset + done;
    int32_t inChunk = static_cast<int32_t>(at % kChunkSize);
    // Stops each copy at the chunk border: 10 bytes at 65,530 are copied as 6 from chunk 0 and 4
    // from chunk 1.
    int32_t part = std::min(n - done, kChunkSize - inChunk);
    std::memcpy(out + done, chunks_[at / kChunkSize].get() + inChunk, part);
    done += part;
  }
  return n;
}

int32_t TMemoryFile::Write(int32_t handle, const void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> guard(accessLock_);
  int32_t index = FindHandle(handle);
  if (index < 0 || count < 0) return 0;
  int64_t position = handles_[index].position;
  // Content offsets of a memory file are signed 32-bit.
  if (position < 0 || position + count > std::numeric_limits<int32_t>::max()) return 0;
  if (count > 0) {
    // Memory is obtained before the base call moves position and size, so a shortfall leaves both
    // untouched.
    SetAllocated(position + count);
    if (allocated_ < position + count) return 0;  // out of memory: nothing written
  }
  int64_t oldSize = size_;
  int32_t n = TBaseFile::Write(handle, buffer, count);
  int64_t end = handles_[index].position;
  if (count == 0) {
    // Cut the file: release what lies beyond, and zero the tail of the last
    // chunk so that a later growth reads zeros there.
    if (end < oldSize) {
      // Drops chunks lying wholly at or past the new end. Cutting three chunks to 70,000 frees the
      // third, then zeroes chunk 1 from byte 4,464 on.
      while (allocated_ - kChunkSize >= end && !chunks_.empty()) {
        chunks_.pop_back();
        allocated_ -= kChunkSize;
      }
      // When the end falls on a chunk border, allocated_ can equal it; no tail is left then, and
      // the index would be one past the last chunk.
      if (end < allocated_) std::memset(chunks_[end / kChunkSize].get() + end % kChunkSize, 0,
                                        kChunkSize - end % kChunkSize);
    } else {
      SetAllocated(end);
    }
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t offset = end - n;
  for (int32_t done = 0; done < n;) {
    int64_t at = offset + done;
    int32_t inChunk = static_cast<int32_t>(at % kChunkSize);
    int32_t part = std::min(n - done, kChunkSize - inChunk);
    std::memcpy(chunks_[at / kChunkSize].get() + inChunk, in + done, part);
    done += part;
  }
  return n;
}

}  // namespace korvex
