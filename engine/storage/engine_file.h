// TEngineFile: a named file as the engine uses it.
//
// It remembers its name, its kind (memory or disk), its open flags and the
// base file and handle the engine's file registry gave it, and raises a
// numbered engine error, naming the file as the table, for every failure.
// Owners set FileName, InMemory and the flags, then CreateFile or Open; they
// hold a TFileAccess around Seek and the ReadBuffer / WriteBuffer after it,
// because the handles of a physical file share one position.
// An engine file is used by one thread at a time; destroying it closes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/files.h"

namespace korvex {

class TBaseFile;
class TEngineCore;

// Progress of a copy: the name of the table file copied and a percentage.
using TCopyProgress = std::function<void(const std::string& fileName, int percent)>;

class TEngineFile;

// Holds a file's access lock (BeginAccess .. EndAccess) for a scope, so that a
// seek and the transfer after it see one position on every path out. A null
// base file holds nothing.
class TFileAccess {
 public:
  explicit TFileAccess(TEngineFile& file);
  explicit TFileAccess(TBaseFile* file);
  ~TFileAccess();
  TFileAccess(const TFileAccess&) = delete;
  TFileAccess& operator=(const TFileAccess&) = delete;

 private:
  TBaseFile* file_;
};

class TEngineFile {
 public:
  explicit TEngineFile(TEngineCore* engine = nullptr);  // nullptr: the process engine
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  virtual std::string GetName() const { return FileName; }
  virtual void Open();
  virtual void Close();
  virtual void CreateFile();
  virtual void Delete();
  virtual void Rename(const std::string& newName);
  // Whole-file copies through the engine's copy streams.
  virtual void CopyToFile(const std::string& destName, int level, int step, const TCopyProgress& progress);
  virtual void CopyFromFile(const std::string& sourceName, int step, const TCopyProgress& progress);
  virtual void CopyToEngineFile(TEngineFile& dest, int level, int step, const TCopyProgress& progress);
  virtual void CopyFromEngineFile(TEngineFile& source, int64_t size, int step, const TCopyProgress& progress);
  virtual void SkipEngineFileStream(TEngineFile& source, int64_t size);
  // Raises KORVEX_READERR on a short read unless allowShort.
  virtual int32_t ReadBuffer(void* buffer, int32_t count, bool allowShort = false);
  // The same at offset, needing no access lock around it (see TBaseFile::ReadAt).
  int32_t ReadBufferAt(int64_t offset, void* buffer, int32_t count, bool allowShort = false);
  // Raises KORVEX_WRITEERR unless every byte was written.
  virtual void WriteBuffer(const void* buffer, int32_t count);
  // count bytes of the system file `from` at fromOffset written at the
  // position, copied by the system; false (nothing raised) when the files
  // cannot copy so, the bytes to be written again.
  bool WriteFromFile(int from, int64_t fromOffset, int64_t count);
  virtual void FlushOSBuffers();

  bool LockRegion(bool lock, int64_t offset, int64_t length);
  bool SplitRegion(int64_t offset, int64_t length, const std::vector<int64_t>& keep);
  bool CoverRegion(int64_t offset, int64_t length, size_t heldInside);
  bool LockSharedByte(int64_t offset, int64_t length, int64_t choice, int64_t& byte);
  bool UnlockSharedByte(int64_t byte);
  // After a refused lock (see TBaseFile::WaitForRegion); nothing in the way
  // without a base file.
  platform::os::RegionWait WaitForRegion(int64_t offset, int64_t length, platform::os::RegionUse use,
                                         platform::os::MonotonicTime deadline);
  int64_t Seek(int origin, int64_t offset);
  int64_t GetSize();
  bool Exists() const;
  void BeginAccess();
  void EndAccess();

  TEngineCore& Engine() const { return *engine_; }
  TBaseFile* File() const { return file_; }
  int32_t Handle() const { return handle_; }
  bool IsOpen() const { return isOpen_; }
  // Counts the opens and creations of this file object (what is open now
  // is not what was open before the count moved).
  uint32_t OpenCount() const { return openCount_; }

  std::string FileName;
  bool InMemory = false;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyForced = false;
  bool Temporary = false;
  bool Hidden = false;

 protected:
  // Raises a negative registry result with the file name.
  void Check(int32_t result) const;
  [[noreturn]] void Raise(uint16_t code) const;

 private:
  TEngineCore* engine_;
  TBaseFile* file_ = nullptr;
  int32_t handle_ = 0;
  bool isOpen_ = false;
  uint32_t openCount_ = 0;
};

}  // namespace korvex
