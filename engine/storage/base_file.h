// Base files: the engine's lowest file abstraction.
//
// One base file object stands for one file however many users have it open:
// every open or create hands out a new handle number (1, 2, 3... never reused)
// on the same object, which counts its open handles. Base files never raise:
// failures come back as negative engine error codes, -1 or false, and the
// engine-file layer turns them into raised errors.
//
// TMemoryFile keeps the content in 65,536-byte zero-filled chunks, with a
// position per handle. TPhysicalFile holds one operating-system handle for all
// its logical handles, so their position is shared; a caller that needs a
// position to hold across calls keeps the access lock (BeginAccess) around
// the sequence.
//
// Locks: the access lock (re-entrant) guards everything but the region list,
// which the region lock guards; the base never holds both. A refused region
// lock is never waited for here: callers wait with WaitForRegion and try
// again (engine/storage/region_wait.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/files.h"

namespace korvex {

class TEngineCore;

// Seek origins.
inline constexpr int kSeekFromStart = 0;
inline constexpr int kSeekFromCurrent = 1;
inline constexpr int kSeekFromEnd = 2;

class TBaseFile {
 public:
  struct Region {
    int64_t start;
    int64_t end;  // inclusive
    int64_t length;
  };

  explicit TBaseFile(TEngineCore* engine);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual int64_t GetSize();
  // Handle number, or a negative engine error.
  virtual int32_t CreateFile();
  virtual int32_t OpenFile();
  // An unknown handle is ignored.
  virtual void CloseFile(int32_t handle);
  // 0 or a negative engine error.
  virtual int32_t RenameFile(const std::string& newName);
  virtual int32_t DeleteFile();
  // Bytes transferred; a physical file gives -1 on failure. Writing 0 bytes
  // ends the file at the handle's position.
  virtual int32_t Read(int32_t handle, void* buffer, int32_t count);
  virtual int32_t Write(int32_t handle, const void* buffer, int32_t count);
  // count bytes of the system file `from` at fromOffset written at the
  // handle's position, copied by the system: count, or -1 (nothing the
  // caller may count on written; a memory file cannot copy).
  virtual int64_t WriteFromFile(int32_t handle, int from, int64_t fromOffset, int64_t count);
  virtual bool FlushFile(int32_t handle);
  // count bytes at offset, as a seek and a read inside the access lock; a
  // physical file reads them without the lock, leaving the shared position.
  virtual int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, int32_t count);
  // New position; an unknown handle gives 0.
  virtual int64_t Seek(int32_t handle, int origin, int64_t offset);
  // Byte-range locks that never wait: false when refused.
  virtual bool LockRegion(int64_t offset, int64_t length);
  virtual bool UnlockRegion(int64_t offset, int64_t length);
  // Gives back a locked region except the single bytes at `keep` (ascending,
  // inside it), which stay locked as regions of their own throughout.
  virtual bool SplitRegion(int64_t offset, int64_t length, const std::vector<int64_t>& keep);
  // Locks the region taking in the regions this file's handle holds inside
  // it (exactly heldInside of them, all the caller's), in one step; false
  // (nothing changed) when refused. A memory file always refuses.
  virtual bool CoverRegion(int64_t offset, int64_t length, size_t heldInside);
  // A reader's byte in [offset, offset + length): the byte at offset +
  // choice, or one another user of this file object holds so already, which
  // is then shared (a physical file; a memory file always locks its own).
  // The byte's offset comes back in `byte`; false when refused.
  virtual bool LockSharedByte(int64_t offset, int64_t length, int64_t choice, int64_t& byte);
  virtual bool UnlockSharedByte(int64_t byte);
  // After a refused lock: waits at most until `deadline` for a region of
  // this process in the way of [offset, offset + length) to be given back,
  // woken by the release (platform::os::WaitForFileRegion). A memory file
  // has no other process: nothing in the way means it went just now.
  virtual platform::os::RegionWait WaitForRegion(int64_t offset, int64_t length, platform::os::RegionUse use,
                                                 platform::os::MonotonicTime deadline);

  void EnterRegionLock() { regionLock_.lock(); }
  void LeaveRegionLock() { regionLock_.unlock(); }
  void BeginAccess() { accessLock_.lock(); }
  void EndAccess() { accessLock_.unlock(); }

  // Index in the handle list, -1 when unknown.
  int32_t FindHandle(int32_t handle) const;
  // Binary search of the regions by start: found flag and insertion index.
  bool FindRegion(int64_t offset, int32_t& index) const;

  TEngineCore* Engine() const { return engine_; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name) { fileName_ = name; }
  uint16_t HandleCount() const { return static_cast<uint16_t>(handles_.size()); }
  const std::vector<Region>& Regions() const { return regions_; }

  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyForced = false;
  bool Temporary = false;
  bool Hidden = false;

 protected:
  struct HandleRecord {
    int32_t number;
    int64_t position;
  };

  TEngineCore* engine_;
  std::recursive_mutex accessLock_;
  std::mutex regionLock_;
  // A memory file's releases, counted and told to its region waiters.
  std::condition_variable regionReleased_;
  uint64_t releaseCount_ = 0;  // under regionLock_
  std::string fileName_;
  int64_t size_ = 0;
  std::vector<Region> regions_;
  std::vector<HandleRecord> handles_;
  int32_t lastHandle_ = 0;
};

class TMemoryFile : public TBaseFile {
 public:
  static constexpr int32_t kChunkSize = 65536;

  explicit TMemoryFile(TEngineCore* engine);
  ~TMemoryFile() override;

  int32_t CreateFile() override;
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;

  // Grows the chunks to hold n bytes (rounded up to whole chunks); n <= 0
  // releases every chunk. A smaller n changes nothing.
  void SetAllocated(int64_t n);
  int64_t Allocated() const { return allocated_; }
  size_t ChunkCount() const { return chunks_.size(); }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  int64_t allocated_ = 0;
};

}  // namespace korvex
