// TPhysicalFile: a base file on disk.
//
// One operating-system handle serves every logical handle of the object, so
// they share one file position, kept here: a seek makes no system call and a
// transfer is one positioned read or write. The engine-file layer brackets
// seek and transfer with the access lock. The first open decides the flags; later opens
// make no system call. Exclusive and shared use hold between processes too:
// the operating-system layer keeps them with a lock on a reserved byte.
#pragma once

#include "engine/storage/base_file.h"
#include "platform/os/files.h"

namespace korvex {

class TPhysicalFile : public TBaseFile {
 public:
  explicit TPhysicalFile(TEngineCore* engine);
  ~TPhysicalFile() override;

  int64_t GetSize() override;
  int32_t CreateFile() override;
  int32_t OpenFile() override;
  void CloseFile(int32_t handle) override;
  int32_t RenameFile(const std::string& newName) override;
  int32_t DeleteFile() override;
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;
  int64_t WriteFromFile(int32_t handle, int from, int64_t fromOffset, int64_t count) override;
  bool FlushFile(int32_t handle) override;
  int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, int32_t count) override;
  int64_t Seek(int32_t handle, int origin, int64_t offset) override;
  bool LockRegion(int64_t offset, int64_t length) override;
  bool UnlockRegion(int64_t offset, int64_t length) override;
  bool SplitRegion(int64_t offset, int64_t length, const std::vector<int64_t>& keep) override;
  bool CoverRegion(int64_t offset, int64_t length, size_t heldInside) override;
  bool LockSharedByte(int64_t offset, int64_t length, int64_t choice, int64_t& byte) override;
  bool UnlockSharedByte(int64_t byte) override;
  platform::os::RegionWait WaitForRegion(int64_t offset, int64_t length, platform::os::RegionUse use,
                                         platform::os::MonotonicTime deadline) override;

  bool IsOpenOnDisk() const { return osHandle_ != platform::os::kInvalidFileHandle; }
  // The system's handle (positioned transfers only: the position is kept here).
  platform::os::FileHandle OSHandle() const { return osHandle_; }

 private:
  platform::os::FileHandle osHandle_ = platform::os::kInvalidFileHandle;
  int64_t position_ = 0;  // shared by every handle of the file
  bool deletedHeld_ = false;  // the last close of a temporary file deleted it
};

}  // namespace korvex
