// Copy and backup streams: whole files copied plainly or compressed.
//
// A compressed stream is the MD5 digest of "KORVEX_COMP", a level byte, then
// chunks: a 4-byte little-endian length L > 0 and L bytes, the compressed form
// of the next at most 65,536 bytes of content. A reader tells the two kinds
// apart by the first 16 bytes alone. A stand-alone copy ends at the end of its
// file; a stream inside a backup file ends when the recorded content size has
// been produced.
//
// Each operation holds the access locks of both files for the whole copy and
// releases them, its buffers and any handle it opened in every outcome. A
// stream that ends before its content is complete, a torn chunk or a chunk
// longer than the reader's 131,072-byte buffer is an error, never a short copy.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/engine_core.h"
#include "engine/values/byte_order.h"
#include "engine/values/md5.h"

namespace korvex {
namespace {

constexpr int32_t kCopyBlockSize = 65536;
constexpr int32_t kChunkBufferSize = 131072;
constexpr size_t kTagSize = 16;

const std::array<uint8_t, 16>& CompressedStreamTag() {
  static const std::array<uint8_t, 16> tag = [] {
    std::array<uint8_t, 16> digest{};
    MD5OfString("KORVEX_COMP", digest);
    return digest;
  }();
  return tag;
}

// Calls the progress callback at 0, at every rise of `step` percent and at 100.
class Progress {
 public:
  Progress(const TCopyProgress& callback, int step, std::string name)
      : callback_(callback), step_(step), name_(std::move(name)) {}
  void Start() {
    if (callback_) callback_(name_, 0);
  }
  void Report(int64_t done, int64_t total) {
    if (!callback_ || total <= 0) return;
    int percent = static_cast<int>(std::min<int64_t>(done * 100 / total, 100));
    if (percent >= last_ + step_) {
      callback_(name_, percent);
      last_ = percent;
    }
  }
  void Finish() {
    if (callback_) callback_(name_, 100);
  }

 private:
  const TCopyProgress& callback_;
  int step_;
  std::string name_;
  int last_ = 0;
};

// Reads exactly count bytes or raises KORVEX_READERR naming the file.
void ReadExactly(TEngineCore& engine, TBaseFile* file, int32_t handle, void* buffer, int32_t count) {
  if (file->Read(handle, buffer, count) != count) engine.RaiseError(KORVEX_READERR, {.TableName = file->FileName()});
}

void WriteAll(TEngineCore& engine, TBaseFile* file, int32_t handle, const void* buffer, int32_t count) {
  if (file->Write(handle, buffer, count) != count)
    engine.RaiseError(KORVEX_WRITEERR, {.TableName = file->FileName()});
}

int32_t ReadSome(TEngineCore& engine, TBaseFile* file, int32_t handle, void* buffer, int32_t count) {
  int32_t n = file->Read(handle, buffer, count);
  if (n < 0) engine.RaiseError(KORVEX_READERR, {.TableName = file->FileName()});
  return n;
}

// Reads the 16-byte tag at the current position: true (and the level byte
// consumed) for a compressed stream; otherwise the position is put back.
bool ReadStreamTag(TEngineCore& engine, TBaseFile* file, int32_t handle) {
  int64_t start = file->Seek(handle, kSeekFromCurrent, 0);
  uint8_t tag[kTagSize];
  int32_t n = ReadSome(engine, file, handle, tag, kTagSize);
  if (n == static_cast<int32_t>(kTagSize) && std::memcmp(tag, CompressedStreamTag().data(), kTagSize) == 0) {
    uint8_t level = 0;
    ReadExactly(engine, file, handle, &level, 1);
    return true;
  }
  file->Seek(handle, kSeekFromStart, start);
  return false;
}

// Reads the next chunk: false at the end of the stream (no length bytes left,
// or a zero length). A torn length or body raises KORVEX_READERR; a length
// outside the format, KORVEX_UNCOMPRESS.
bool ReadChunk(TEngineCore& engine, TBaseFile* file, int32_t handle, std::vector<uint8_t>& chunk) {
  uint8_t lengthBytes[4] = {0, 0, 0, 0};
  int32_t n = ReadSome(engine, file, handle, lengthBytes, 4);
  if (n == 0) return false;
  if (n != 4) engine.RaiseError(KORVEX_READERR, {.TableName = file->FileName()});
  int32_t length = LoadI32(lengthBytes);
  if (length == 0) return false;
  if (length < 1 || length > kChunkBufferSize) engine.RaiseError(KORVEX_UNCOMPRESS);
  chunk.resize(length);
  ReadExactly(engine, file, handle, chunk.data(), length);
  return true;
}

}  // namespace

int32_t TEngineCore::CopyToEngineFile(TBaseFile* source, int32_t sourceHandle, int step,
                                      const TCopyProgress& progress, int level, TBaseFile* dest,
                                      int32_t destHandle) {
  TFileAccess sourceAccess(source);
  TFileAccess destAccess(dest);
  Progress report(progress, step, source->FileName());
  report.Start();
  if (level > 0) {
    WriteAll(*this, dest, destHandle, CompressedStreamTag().data(), kTagSize);
    auto levelByte = static_cast<uint8_t>(std::min(level, 9));
    WriteAll(*this, dest, destHandle, &levelByte, 1);
  }
  int64_t total = source->Seek(sourceHandle, kSeekFromEnd, 0);
  source->Seek(sourceHandle, kSeekFromStart, 0);
  std::vector<uint8_t> block(kCopyBlockSize);
  int64_t done = 0;
  int32_t n = 0;
  do {
    n = ReadSome(*this, source, sourceHandle, block.data(), kCopyBlockSize);
    if (n > 0) {
      if (level > 0) {
        std::vector<uint8_t> packed = CompressBuffer(block.data(), n, level);
        uint8_t lengthBytes[4];
        StoreI32(lengthBytes, static_cast<int32_t>(packed.size()));
        WriteAll(*this, dest, destHandle, lengthBytes, 4);
        WriteAll(*this, dest, destHandle, packed.data(), static_cast<int32_t>(packed.size()));
      } else {
        WriteAll(*this, dest, destHandle, block.data(), n);
      }
      done += n;
      report.Report(done, total);
    }
  } while (n == kCopyBlockSize);
  report.Finish();
  return 0;
}

int32_t TEngineCore::CopyToFile(TBaseFile* source, int32_t sourceHandle, int step, const TCopyProgress& progress,
                                int level, const std::string& destName, bool inMemory) {
  TBaseFile* dest = nullptr;
  int32_t destHandle = CreateFile(destName, inMemory, false, false, dest);
  if (destHandle < 0) return destHandle;
  try {
    CopyToEngineFile(source, sourceHandle, step, progress, level, dest, destHandle);
  } catch (...) {
    CloseFile(dest, inMemory, destHandle);
    throw;
  }
  CloseFile(dest, inMemory, destHandle);
  return 0;
}

int32_t TEngineCore::CopyFromFile(TBaseFile* dest, int32_t destHandle, int step, const TCopyProgress& progress,
                                  const std::string& sourceName, bool inMemory) {
  // The source is opened before any access lock is taken: registry calls take
  // the registry lock first and a file's access lock inside it, never the
  // other way round.
  TBaseFile* source = nullptr;
  bool readOnly = false;
  bool readOnlyForced = false;
  int32_t sourceHandle = OpenFile(sourceName, inMemory, false, false, true, readOnly, readOnlyForced, source);
  if (sourceHandle < 0) return sourceHandle;
  try {
    TFileAccess destAccess(dest);
    TFileAccess sourceAccess(source);
    Progress report(progress, step, dest->FileName());
    report.Start();
    int64_t total = source->Seek(sourceHandle, kSeekFromEnd, 0);
    source->Seek(sourceHandle, kSeekFromStart, 0);
    bool compressed = ReadStreamTag(*this, source, sourceHandle);
    if (compressed) total -= kTagSize + 1;
    dest->Seek(destHandle, kSeekFromStart, 0);
    int64_t done = 0;
    if (compressed) {
      std::vector<uint8_t> chunk;
      while (ReadChunk(*this, source, sourceHandle, chunk)) {
        std::vector<uint8_t> content =
            DecompressBuffer(chunk.data(), static_cast<int32_t>(chunk.size()), kCopyBlockSize);
        WriteAll(*this, dest, destHandle, content.data(), static_cast<int32_t>(content.size()));
        done += static_cast<int64_t>(chunk.size()) + 4;
        report.Report(done, total);
      }
    } else {
      std::vector<uint8_t> block(kCopyBlockSize);
      int32_t n = 0;
      do {
        n = ReadSome(*this, source, sourceHandle, block.data(), kCopyBlockSize);
        if (n > 0) {
          WriteAll(*this, dest, destHandle, block.data(), n);
          done += n;
          report.Report(done, total);
        }
      } while (n == kCopyBlockSize);
    }
    // The destination ends where the copied content ends.
    WriteAll(*this, dest, destHandle, nullptr, 0);
    report.Finish();
  } catch (...) {
    CloseFile(source, inMemory, sourceHandle);
    throw;
  }
  CloseFile(source, inMemory, sourceHandle);
  return 0;
}

int32_t TEngineCore::CopyFromEngineFile(TBaseFile* dest, int32_t destHandle, int step, const TCopyProgress& progress,
                                        int64_t size, TBaseFile* backup, int32_t backupHandle) {
  TFileAccess destAccess(dest);
  TFileAccess backupAccess(backup);
  Progress report(progress, step, dest->FileName());
  report.Start();
  bool compressed = ReadStreamTag(*this, backup, backupHandle);
  dest->Seek(destHandle, kSeekFromStart, 0);
  int64_t done = 0;
  if (compressed) {
    std::vector<uint8_t> chunk;
    while (done < size) {
      if (!ReadChunk(*this, backup, backupHandle, chunk)) break;
      std::vector<uint8_t> content =
          DecompressBuffer(chunk.data(), static_cast<int32_t>(chunk.size()), kCopyBlockSize);
      if (done + static_cast<int64_t>(content.size()) > size) RaiseError(KORVEX_UNCOMPRESS);
      WriteAll(*this, dest, destHandle, content.data(), static_cast<int32_t>(content.size()));
      done += static_cast<int64_t>(content.size());
      report.Report(done, size);
    }
  } else {
    std::vector<uint8_t> block(kCopyBlockSize);
    while (done < size) {
      int32_t n = ReadSome(*this, backup, backupHandle, block.data(),
                           static_cast<int32_t>(std::min<int64_t>(size - done, kCopyBlockSize)));
      if (n < 1) break;
      WriteAll(*this, dest, destHandle, block.data(), n);
      done += n;
      report.Report(done, size);
    }
  }
  if (done < size) RaiseError(KORVEX_READERR, {.TableName = backup->FileName()});
  WriteAll(*this, dest, destHandle, nullptr, 0);
  report.Finish();
  return 0;
}

int32_t TEngineCore::SkipEngineFileStream(TBaseFile* backup, int32_t backupHandle, int64_t size) {
  TFileAccess backupAccess(backup);
  bool compressed = ReadStreamTag(*this, backup, backupHandle);
  int64_t done = 0;
  if (compressed) {
    std::vector<uint8_t> chunk;
    while (done < size) {
      if (!ReadChunk(*this, backup, backupHandle, chunk)) break;
      std::vector<uint8_t> content =
          DecompressBuffer(chunk.data(), static_cast<int32_t>(chunk.size()), kCopyBlockSize);
      done += static_cast<int64_t>(content.size());
    }
  } else {
    int64_t position = backup->Seek(backupHandle, kSeekFromCurrent, 0);
    int64_t end = backup->Seek(backupHandle, kSeekFromEnd, 0);
    done = std::min(size, std::max<int64_t>(end - position, 0));
    backup->Seek(backupHandle, kSeekFromStart, position + done);
  }
  if (done < size) RaiseError(KORVEX_READERR, {.TableName = backup->FileName()});
  return 0;
}

}  // namespace korvex
