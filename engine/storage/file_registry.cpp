// The engine's file registry and the engine-file layer above it.
//
// Two sorted lists of base files, memory and physical, each under its own
// lock; every registry operation holds the lock of its list for the whole
// operation, base file call included, and never holds both. Memory files
// exist only here: they stay after their last close (unless Temporary) until
// deleted or the engine is deactivated. Physical files are added on their
// first open or create and removed on their last close. A new object whose
// create or open fails is freed before the error is returned.
#include <cerrno>
#include <algorithm>
#include <string>

#include "engine/storage/base_file.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_file.h"
#include "engine/values/locale_compare.h"
#include "engine/storage/physical_file.h"
#include "engine/values/text_primitives.h"
#include "platform/os/codepage.h"
#include "platform/os/disk_calls.h"
#include "platform/os/files.h"
#include "platform/os/os_errors.h"
#include "platform/os/system_info.h"

namespace korvex {
namespace {

// The one order behind both lists: FindFile searches by it and inserts go where it points. Spaces
// around a name do not count, so " a.dat" and "a.dat" are the same file.
int CompareFileNames(std::string_view a, std::string_view b) { return CompareShortText(TrimSpaces(a), TrimSpaces(b)); }

}  // namespace

// Only builds and names the object. It is neither opened nor registered, and the caller owns it.
std::unique_ptr<TBaseFile> TEngineCore::NewBaseFile(bool inMemory, const std::string& name) {
  std::unique_ptr<TBaseFile> file;
  if (inMemory)
    file = std::make_unique<TMemoryFile>(this);
  else
    file = std::make_unique<TPhysicalFile>(this);
  file->SetFileName(name);
  return file;
}

// Binary search; the caller must hold the lock of that list, as the index is good only until the
// list changes.
bool TEngineCore::FindFile(const std::string& name, bool inMemory, int32_t& index) {
  auto& files = Registry(inMemory).files;
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(files.size()) - 1;
  while (low <= high) {
    int32_t middle = (low + high) / 2;
    int compare = CompareFileNames(files[middle]->FileName(), name);
    if (compare == 0) {
      index = middle;
      return true;
    }
    if (compare < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  // On a miss, low is where the name belongs. Looking for "b" in "a", "c" moves low to 1 and then
  // high to 0, so the index is 1; an empty list gives 0.
  index = low;
  return false;
}

int32_t TEngineCore::CreateFile(const std::string& name, bool inMemory, bool temporary, bool hidden,
                                TBaseFile*& file) {
  FileRegistry& registry = Registry(inMemory);
  std::lock_guard<std::mutex> guard(registry.lock);
  file = nullptr;
  int32_t index = 0;
  bool found = FindFile(name, inMemory, index);
  // An entry without handles, such as a closed memory file or a name claimed by GetUniqueFileName,
  // is taken over; one that is open is refused.
  if (found && registry.files[index]->HandleCount() > 0) return -KORVEX_OSEACCES;
  std::unique_ptr<TBaseFile> created;
  // created owns the object only when it is new. If the base file call fails, it frees that object
  // on return, while a registered one stays in the list.
  TBaseFile* target = found ? registry.files[index].get() : (created = NewBaseFile(inMemory, name)).get();
  // Makes OpenFile refuse others for as long as the creator's handle is open.
  target->Exclusive = true;
  target->Temporary = temporary;
  target->Hidden = hidden;
  int32_t result = target->CreateFile();
  // A positive result is the handle. The index found above is still right for the insert because
  // the lock was held throughout.
  if (result > 0) {
    if (created) registry.files.insert(registry.files.begin() + index, std::move(created));
    file = target;
  }
  return result;
}

int32_t TEngineCore::OpenFile(const std::string& name, bool inMemory, bool hidden, bool temporary, bool exclusive,
                              bool& readOnly, bool& readOnlyForced, TBaseFile*& file) {
  FileRegistry& registry = Registry(inMemory);
  std::lock_guard<std::mutex> guard(registry.lock);
  file = nullptr;
  int32_t index = 0;
  bool found = FindFile(name, inMemory, index);
  // A memory file has no existence outside the list, so opening cannot bring one into being.
  if (!found && inMemory) return -KORVEX_OSENOENT;
  std::unique_ptr<TBaseFile> created;
  TBaseFile* target = found ? registry.files[index].get() : (created = NewBaseFile(inMemory, name)).get();
  // A file that is already open can be shared only if neither side wants it exclusively. The first
  // opener's Exclusive, Temporary and Hidden then stay in force, and only ReadOnly is set for this
  // open.
  if (target->HandleCount() > 0) {
    if (target->Exclusive || exclusive) return -KORVEX_OSEACCES;
    target->ReadOnly = readOnly;
  } else {
    target->Exclusive = exclusive;
    target->Temporary = temporary;
    target->Hidden = hidden;
    target->ReadOnly = readOnly;
  }
  int32_t result = target->OpenFile();
  if (result > 0) {
    if (created) registry.files.insert(registry.files.begin() + index, std::move(created));
    // Reports the mode the base file ended up with, which may differ from the one asked for. On
    // failure the caller's flags are left alone.
    readOnly = target->ReadOnly;
    readOnlyForced = target->ReadOnlyForced;
    file = target;
  }
  return result;
}

// Finds the entry by comparing pointers, without touching the object behind file, so a pointer
// whose entry is gone gives an error instead of an access to freed memory.
int32_t TEngineCore::CloseFile(TBaseFile* file, bool inMemory, int32_t handle) {
  FileRegistry& registry = Registry(inMemory);
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = std::find_if(registry.files.begin(), registry.files.end(),
                         [file](const std::unique_ptr<TBaseFile>& entry) { return entry.get() == file; });
  if (it == registry.files.end() || (*it)->HandleCount() == 0) return -KORVEX_OSENOENT;
  (*it)->CloseFile(handle);
  // The last handle decides. A temporary file is deleted, before the erase that frees its object;
  // another physical file just leaves the list; another memory file stays, because the list holds
  // its only copy.
  if ((*it)->HandleCount() == 0) {
    if ((*it)->Temporary) {
      (*it)->DeleteFile();
      registry.files.erase(it);
    } else if (!inMemory) {
      registry.files.erase(it);
    }
  }
  return 0;
}

int32_t TEngineCore::RenameFile(const std::string& oldName, bool inMemory, const std::string& newName) {
  FileRegistry& registry = Registry(inMemory);
  std::lock_guard<std::mutex> guard(registry.lock);
  int32_t newIndex = 0;
  // Covers the old name as well: renaming a registered file to its own name finds itself and is
  // refused.
  if (FindFile(newName, inMemory, newIndex)) return -KORVEX_OSEACCES;
  int32_t index = 0;
  if (FindFile(oldName, inMemory, index)) {
    if (registry.files[index]->HandleCount() > 0) return -KORVEX_OSEACCES;
    int32_t result = registry.files[index]->RenameFile(newName);
    if (result != 0) return result;
    // The base file is renamed first, so a failure leaves the list as it was. The entry is then
    // taken out and put back, because its new name may sort elsewhere.
    std::unique_ptr<TBaseFile> moved = std::move(registry.files[index]);
    registry.files.erase(registry.files.begin() + index);
    // The position must be looked up again after the erase. With "a", "b", "c", renaming "a" to
    // "d" first gave 3, but only two entries remain and the right place is now 2.
    FindFile(newName, inMemory, newIndex);
    registry.files.insert(registry.files.begin() + newIndex, std::move(moved));
    return 0;
  }
  if (inMemory) return -KORVEX_OSENOENT;
  // A physical file that is not open has no entry, so a short-lived object does the rename and is
  // freed at the end of the statement.
  return NewBaseFile(false, oldName)->RenameFile(newName);
}

int32_t TEngineCore::DeleteFile(const std::string& name, bool inMemory) {
  FileRegistry& registry = Registry(inMemory);
  std::lock_guard<std::mutex> guard(registry.lock);
  int32_t index = 0;
  if (FindFile(name, inMemory, index)) {
    if (registry.files[index]->HandleCount() > 0) return -KORVEX_OSEACCES;
    int32_t result = registry.files[index]->DeleteFile();
    // The entry goes even when the base file reports an error, which is still returned to the
    // caller.
    registry.files.erase(registry.files.begin() + index);
    return result;
  }
  if (inMemory) return -KORVEX_OSENOENT;
  return NewBaseFile(false, name)->DeleteFile();
}

// The lock is released before the disk is asked, and the answer can be out of date by the time the
// caller uses it.
bool TEngineCore::FileExists(const std::string& name, bool inMemory) {
  FileRegistry& registry = Registry(inMemory);
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    int32_t index = 0;
    if (FindFile(name, inMemory, index)) return true;
  }
  return !inMemory && platform::os::FileExistsOnDisk(name);
}

std::string TEngineCore::GetUniqueFileName(const std::string& folder, const std::string& extension, bool inMemory) {
  std::string prefix(TrimSpaces(folder));
  // A folder written with backslashes alone gets another one; the rest get '/'. "C:\tmp" becomes
  // "C:\tmp\", "data" becomes "data/", and an empty folder gets no separator.
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\')
    prefix += prefix.find('\\') != std::string::npos && prefix.find('/') == std::string::npos ? '\\' : '/';
  // Threads can share these five digits, so the prefix only makes clashes rarer. Uniqueness comes
  // from the search and the claim made together under the lock.
  prefix += std::to_string(platform::os::CurrentThreadId()).substr(0, 5);
  FileRegistry& registry = Registry(inMemory);
  for (uint32_t n = 0;; ++n) {
    std::string name = prefix + std::to_string(n) + extension;
    // Taken anew for each candidate, so other threads can use the registry between tries.
    std::lock_guard<std::mutex> guard(registry.lock);
    int32_t index = 0;
    if (FindFile(name, inMemory, index)) continue;
    if (inMemory) {
      // Claim the name: an empty memory file without handles, which the
      // caller's create takes over.
      registry.files.insert(registry.files.begin() + index, NewBaseFile(true, name));
      return name;
    }
    // Anything but a name taken (a missing folder...) is left for the
    // caller's create to report.
    if (platform::os::ClaimNewFileOnDisk(name)) return name;
  }
}

size_t TEngineCore::RegisteredFileCount(bool inMemory) {
  FileRegistry& registry = Registry(inMemory);
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.files.size();
}

// Frees the base files whether or not handles are open, so no engine file may read, write or seek
// through one afterwards.
void TEngineCore::FreeRegistry(bool inMemory) {
  FileRegistry& registry = Registry(inMemory);
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.files.clear();
}

// ---- TEngineFile ------------------------------------------------------------

TEngineFile::TEngineFile(TEngineCore* engine) : engine_(engine != nullptr ? engine : GetEngineCore()) {}

// An exception leaving a destructor would end the process, so errors are dropped here. A derived
// class's Close is no longer reached at this point, as its part is already destroyed.
TEngineFile::~TEngineFile() {
  try {
    Close();
  } catch (...) {
  }
}

void TEngineFile::Raise(uint16_t code) const { engine_->RaiseError(code, {.TableName = FileName}); }

// Registry calls return error codes negated, so -KORVEX_OSENOENT is raised as KORVEX_OSENOENT.
// Zero and positive results, such as handles, pass.
void TEngineFile::Check(int32_t result) const {
  if (result < 0) Raise(static_cast<uint16_t>(-result));
}

void TEngineFile::Open() {
  // The registry sets this only on success, so without the reset a failed open would keep the
  // value of an earlier one.
  ReadOnlyForced = false;
  TBaseFile* file = nullptr;
  int32_t result = engine_->OpenFile(FileName, InMemory, Hidden, Temporary, Exclusive, ReadOnly, ReadOnlyForced, file);
  // Looked for only when it does not open: a missing file says so.
  if (result < 0 && !Exists()) Raise(KORVEX_OSENOENT);
  Check(result);
  // Reached only on success: a failed open leaves the handle and the count as they were. An
  // earlier handle is not closed here, so Close must come first.
  file_ = file;
  handle_ = result;
  isOpen_ = true;
  ++openCount_;
}

// A second call finds no handle and does nothing. InMemory must not change while the file is open,
// because it selects the list in which the base file is looked up.
void TEngineFile::Close() {
  if (handle_ > 0 && file_ != nullptr) {
    engine_->CloseFile(file_, InMemory, handle_);
    file_ = nullptr;
    handle_ = 0;
  }
  isOpen_ = false;
}

void TEngineFile::CreateFile() {
  TBaseFile* file = nullptr;
  int32_t result = engine_->CreateFile(FileName, InMemory, Temporary, Hidden, file);
  Check(result);
  file_ = file;
  handle_ = result;
  isOpen_ = true;
  ++openCount_;
}

void TEngineFile::Delete() { Check(engine_->DeleteFile(FileName, InMemory)); }

// An open file is refused by the registry, so close it first. FileName changes only once the
// rename has succeeded.
void TEngineFile::Rename(const std::string& newName) {
  Check(engine_->RenameFile(FileName, InMemory, newName));
  FileName = newName;
}

int32_t TEngineFile::ReadBuffer(void* buffer, int32_t count, bool allowShort) {
  if (file_ == nullptr) Raise(KORVEX_READERR);
  int32_t read = file_->Read(handle_, buffer, count);
  // allowShort accepts fewer bytes, including 0 at the end of the file, but a negative result is
  // raised either way.
  if (read == count || (allowShort && read >= 0)) return read;
  Raise(KORVEX_READERR);
}

int32_t TEngineFile::ReadBufferAt(int64_t offset, void* buffer, int32_t count, bool allowShort) {
  if (file_ == nullptr) Raise(KORVEX_READERR);
  int32_t read = file_->ReadAt(handle_, offset, buffer, count);
  if (read == count || (allowShort && read >= 0)) return read;
  Raise(KORVEX_READERR);
}

void TEngineFile::WriteBuffer(const void* buffer, int32_t count) {
  if (file_ == nullptr || file_->Write(handle_, buffer, count) != count) Raise(KORVEX_WRITEERR);
}

bool TEngineFile::WriteFromFile(int from, int64_t fromOffset, int64_t count) {
  return file_ != nullptr && file_->WriteFromFile(handle_, from, fromOffset, count) == count;
}

void TEngineFile::FlushOSBuffers() {
  if (file_ != nullptr) file_->FlushFile(handle_);
}

bool TEngineFile::LockRegion(bool lock, int64_t offset, int64_t length) {
  if (file_ == nullptr) return false;
  return lock ? file_->LockRegion(offset, length) : file_->UnlockRegion(offset, length);
}

bool TEngineFile::SplitRegion(int64_t offset, int64_t length, const std::vector<int64_t>& keep) {
  return file_ != nullptr && file_->SplitRegion(offset, length, keep);
}

bool TEngineFile::LockSharedByte(int64_t offset, int64_t length, int64_t choice, int64_t& byte) {
  return file_ != nullptr && file_->LockSharedByte(offset, length, choice, byte);
}

bool TEngineFile::UnlockSharedByte(int64_t byte) { return file_ != nullptr && file_->UnlockSharedByte(byte); }

platform::os::RegionWait TEngineFile::WaitForRegion(int64_t offset, int64_t length, platform::os::RegionUse use,
                                                    platform::os::MonotonicTime deadline) {
  if (file_ == nullptr) return platform::os::RegionWait::kNotHeldHere;
  return file_->WaitForRegion(offset, length, use, deadline);
}

bool TEngineFile::CoverRegion(int64_t offset, int64_t length, size_t heldInside) {
  return file_ != nullptr && file_->CoverRegion(offset, length, heldInside);
}

int64_t TEngineFile::Seek(int origin, int64_t offset) {
  return file_ == nullptr ? 0 : file_->Seek(handle_, origin, offset);
}

// Finds the size by seeking to the end and back, which moves the position that the handles of a
// physical file share. Callers must therefore hold the access lock if others may use the file.
int64_t TEngineFile::GetSize() {
  if (file_ == nullptr) return 0;
  int64_t position = Seek(kSeekFromCurrent, 0);
  int64_t size = 0;
  try {
    size = Seek(kSeekFromEnd, 0);
  } catch (...) {
    Seek(kSeekFromStart, position);
    throw;
  }
  Seek(kSeekFromStart, position);
  return size;
}

bool TEngineFile::Exists() const { return engine_->FileExists(FileName, InMemory); }

void TEngineFile::BeginAccess() {
  if (file_ != nullptr) file_->BeginAccess();
}

void TEngineFile::EndAccess() {
  if (file_ != nullptr) file_->EndAccess();
}

TFileAccess::TFileAccess(TEngineFile& file) : TFileAccess(file.File()) {}

// Keeps the base file, not the engine file, so the last handle must not be closed within the
// scope: that would free a physical file's object before EndAccess runs on it.
TFileAccess::TFileAccess(TBaseFile* file) : file_(file) {
  if (file_ != nullptr) file_->BeginAccess();
}

TFileAccess::~TFileAccess() {
  if (file_ != nullptr) file_->EndAccess();
}

// The destination is of the same kind as this file, since InMemory is passed on for it.
void TEngineFile::CopyToFile(const std::string& destName, int level, int step, const TCopyProgress& progress) {
  Check(engine_->CopyToFile(file_, handle_, step, progress, level, destName, InMemory));
}

void TEngineFile::CopyFromFile(const std::string& sourceName, int step, const TCopyProgress& progress) {
  Check(engine_->CopyFromFile(file_, handle_, step, progress, sourceName, InMemory));
}

void TEngineFile::CopyToEngineFile(TEngineFile& dest, int level, int step, const TCopyProgress& progress) {
  Check(engine_->CopyToEngineFile(file_, handle_, step, progress, level, dest.file_, dest.handle_));
}

void TEngineFile::CopyFromEngineFile(TEngineFile& source, int64_t size, int step, const TCopyProgress& progress) {
  Check(engine_->CopyFromEngineFile(file_, handle_, step, progress, size, source.file_, source.handle_));
}

// Only the source's handle is used, but an error names this file, because Check raises with its
// own FileName.
void TEngineFile::SkipEngineFileStream(TEngineFile& source, int64_t size) {
  Check(engine_->SkipEngineFileStream(source.file_, source.handle_, size));
}

}  // namespace korvex
