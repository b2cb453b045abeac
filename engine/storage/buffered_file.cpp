#include "engine/storage/buffered_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "engine/storage/engine_core.h"
#include "engine/values/engine_errors.h"
#include "platform/os/buffers.h"
#include "platform/os/invariant.h"
#include "platform/os/os_errors.h"
#include "platform/os/system_info.h"

namespace korvex {

std::string TBufferedTable::PrivateFolder() const { return platform::os::GetTempFolder(); }

size_t TBufferedFile::transactionPageBytes_ = size_t{1} << 20;
size_t TBufferedFile::adoptedImageBytes_ = size_t{1} << 20;

namespace {

// A read's bytes up to this size stay for the next read.
constexpr size_t kKeptReadBytes = size_t{64} << 10;

}  // namespace

// ---- TBuffer -------------------------------------------------------------------

// Every cached page and block pays for this object: keep it from growing unnoticed.
static_assert(sizeof(void*) != 8 || sizeof(TBuffer) <= 64, "the bookkeeping of a cached unit grew");

void TBuffer::Assign(const TBuffer& other) {
  Dirty = other.Dirty;
  Number = other.Number;
}

TByteBuffer::TByteBuffer(TBufferedFile& owner, bool sizeData) : TBuffer(owner) {
  if (sizeData) Data.resize(static_cast<size_t>(owner.GetBufferSize()));
}

void TByteBuffer::Assign(const TBuffer& other) {
  TBuffer::Assign(other);
  if (const auto* bytes = dynamic_cast<const TByteBuffer*>(&other))
    std::memcpy(Data.data(), bytes->Data.data(), std::min(Data.size(), bytes->Data.size()));
}

void TByteBuffer::SetData(const void* source) {
  std::memcpy(Data.data(), source, Data.size());
  Dirty = true;
}

void TByteBuffer::GetData(void* dest) const { std::memcpy(dest, Data.data(), Data.size()); }

void TByteBuffer::Clear(int32_t) {
  std::fill(Data.begin(), Data.end(), 0);
  Dirty = false;
}

void TByteBuffer::LoadFromImage(const uint8_t* image) {
  size_t count = std::min(Data.size(), static_cast<size_t>(Owner().GetBufferSize()));
  std::memcpy(Data.data(), image, count);
  Dirty = false;
}

void TByteBuffer::SaveToImage(uint8_t* image) {
  size_t count = std::min(Data.size(), static_cast<size_t>(Owner().GetBufferSize()));
  std::memcpy(image, Data.data(), count);
  Dirty = false;
}

bool TByteBuffer::EqualTo(const TBuffer& other) const {
  const auto* bytes = dynamic_cast<const TByteBuffer*>(&other);
  return bytes != nullptr && Data.size() <= bytes->Data.size() &&
         std::memcmp(Data.data(), bytes->Data.data(), Data.size()) == 0;
}

bool TByteBuffer::EqualToData(const void* p) const { return std::memcmp(Data.data(), p, Data.size()) == 0; }

void TByteBuffer::SetSize(int32_t size) {
  if (size != Size()) Data.assign(static_cast<size_t>(std::max(size, 0)), 0);
}

// ---- TBufferedFile ---------------------------------------------------------------

TBufferedFile::TBufferedFile(TBufferedTable& table, TEngineCore* engine) : TEngineFile(engine), table_(table) {}

TBufferedFile::~TBufferedFile() {
  FreeAllBuffers();
  try {
    TEngineFile::Close();
  } catch (...) {
  }
}

void TBufferedFile::Open() {
  if (IsOpen()) return;
  cutAt_ = -1;
  TEngineFile::Open();
}

void TBufferedFile::Close() {
  FreeAllBuffers();
  std::vector<uint8_t>().swap(readImage_);
  cutAt_ = -1;
  TEngineFile::Close();
}

void TBufferedFile::CreateFile() {
  cutAt_ = -1;
  TEngineFile::CreateFile();
}

int32_t TBufferedFile::GetReadAheadCount(TBufferCursor*, int) { return 1; }

void TBufferedFile::ResetCache() {
  capacity_ = std::max(GetMaxBufferCount(), 1);
  readAheadLimit_ = std::max(GetReadAheadLimit(), 1);
  // The map grows with the buffers it holds: sized for the whole budget, a
  // large cache cost every open and close a walk of millions of empty slots.
}

void TBufferedFile::Truncate() {
  // Units beyond the new end must not come back from the cache.
  FreeAllBuffers();
  const int64_t end = GetDataOffset();
  // Only this object writes a temporary file: one already cut at the same
  // place and not written past it since needs no second cut (an answer
  // table emptied for every execution of its query).
  if (!Temporary || cutAt_ != end) {
    {
      TFileAccess access(*this);
      Seek(kSeekFromStart, end);
      WriteBuffer(nullptr, 0);
    }
    if (table_.ForceBufferFlush()) FlushOSBuffers();
    cutAt_ = end;
  }
  table_.SetModified();
}

int32_t TBufferedFile::BudgetFromSettings(int32_t bufferBytes, int32_t countLimit, int32_t objectSize) {
  int32_t size = GetBufferSize();
  if (size <= 0) return std::max(countLimit, 1);
  int32_t count = bufferBytes / (size + objectSize);
  return std::clamp(count, 1, std::max(countLimit, 1));
}

void TBufferedFile::WriteBuffer(const void* buffer, int32_t count) {
  const int64_t at = Seek(kSeekFromCurrent, 0);
  if (at < kHeaderAreaSize) BeforeHeaderAreaWrite();
  if (count == 0 || at + count > cutAt_) cutAt_ = -1;
  if (journal_ != nullptr) journal_->BeforeWrite(journalSlot_, *this, at, buffer, count);
  if (readImagesKept_) ForgetReadImages(at, count == 0 ? INT64_MAX : at + count);
  // (A header write leaves the units alone.)
  if (oldImageCount_ > 0 && (count == 0 || at + count > GetDataOffset()))
    ForgetOldImages(at, count == 0 ? INT64_MAX : at + count);
  TEngineFile::WriteBuffer(buffer, count);
}

bool TBufferedFile::WriteCopied(int from, int64_t fromOffset, int32_t count) {
  if (copyRefused_ || count <= 0) return false;
  const int64_t at = Seek(kSeekFromCurrent, 0);
  if (at < kHeaderAreaSize) return false;
  if (at + count > cutAt_) cutAt_ = -1;
  // As WriteBuffer's: the journal sees the region first (no bytes to compare).
  if (journal_ != nullptr) journal_->BeforeWrite(journalSlot_, *this, at, nullptr, count);
  if (readImagesKept_) ForgetReadImages(at, at + count);
  if (oldImageCount_ > 0 && at + count > GetDataOffset()) ForgetOldImages(at, at + count);
  if (TEngineFile::WriteFromFile(from, fromOffset, count)) return true;
  // Files the system cannot copy between are not tried again; the bytes
  // (some perhaps copied) are written over from the start.
  const int error = platform::os::LastOSError();
  if (error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS) copyRefused_ = true;
  Seek(kSeekFromStart, at);
  return false;
}

void TBufferedFile::KeepOldImage(TBuffer& buffer) {
  if (buffer.Dirty || buffer.DiskImage() != nullptr || buffer.ComparesBlocks() || GetBufferSize() != GetUnitSize())
    return;
  // A clean buffer stays clean: its image is what the file holds.
  if (uint8_t* place = OldImagePlace(buffer.Number)) buffer.SaveToImage(place);
}

uint8_t* TBufferedFile::OldImagePlace(uint32_t number) {
  if (oldImagesFull_ || journal_ == nullptr || !journal_->Enabled() || number == 0) return nullptr;
  const auto size = static_cast<size_t>(GetUnitSize());
  if (size == 0 || size > kOldImageUnitMost) return nullptr;
  const bool fits = !oldImageBlocks_.empty() && oldImageBlockUsed_ + size <= oldImageBlockBytes_;
  const size_t blockBytes = std::max(kOldImageBlock, size);
  if (!fits && oldImageHeld_ + blockBytes > kOldImageBytes) {
    oldImagesFull_ = true;  // nothing frees room before ForgetOldImages
    return nullptr;
  }
  if ((oldImageCount_ + 1) * 2 > oldImageOf_.size()) {
    std::vector<TOldImage> kept(std::max<size_t>(oldImageOf_.size() * 2, 16));
    kept.swap(oldImageOf_);
    for (const TOldImage& image : kept)
      if (image.Number != 0) oldImageOf_[OldImageSlot(image.Number)] = image;
  }
  TOldImage& slot = oldImageOf_[OldImageSlot(number)];
  if (slot.Number != 0) return nullptr;  // kept already: the file has not changed since
  if (!fits) {
    oldImageBlocks_.emplace_back(new uint8_t[blockBytes]);
    oldImageBlockBytes_ = blockBytes;
    oldImageBlockUsed_ = 0;
    oldImageHeld_ += blockBytes;
  }
  const auto at = static_cast<uint32_t>((oldImageBlocks_.size() - 1) << 16 | oldImageBlockUsed_);
  oldImageBlockUsed_ += size;
  slot = {number, at};
  ++oldImageCount_;
  return OldImageAt(slot.At);
}

size_t TBufferedFile::OldImageSlot(uint32_t number) const {
  const size_t mask = oldImageOf_.size() - 1;
  for (size_t slot = (number * size_t{0x9E3779B1}) >> 7 & mask;; slot = (slot + 1) & mask)
    if (oldImageOf_[slot].Number == number || oldImageOf_[slot].Number == 0) return slot;
}

const uint8_t* TBufferedFile::OldImageOf(uint32_t number) const {
  if (oldImageCount_ == 0) return nullptr;
  const TOldImage& slot = oldImageOf_[OldImageSlot(number)];
  return slot.Number == number ? OldImageAt(slot.At) : nullptr;
}

void TBufferedFile::ForgetOldImages() {
  oldImageCount_ = 0;
  oldImageBlocks_.clear();
  oldImageBlockBytes_ = oldImageBlockUsed_ = oldImageHeld_ = 0;
  oldImagesFull_ = false;
  if (oldImageOf_.size() > 1024) {
    oldImageOf_.clear();
    oldImageOf_.shrink_to_fit();
  } else {
    std::fill(oldImageOf_.begin(), oldImageOf_.end(), TOldImage{});
  }
}

void TBufferedFile::ForgetOldImages(int64_t start, int64_t end) {
  const int64_t offset = GetDataOffset();
  const int64_t size = GetUnitSize();
  // The others are entered again (a free slot may not break a chain).
  std::vector<TOldImage> kept;
  for (const TOldImage& image : oldImageOf_) {
    if (image.Number == 0) continue;
    const int64_t at = offset + static_cast<int64_t>(image.Number - 1) * size;
    if (at >= end || at + size <= start) kept.push_back(image);
  }
  if (kept.size() == oldImageCount_) return;
  std::fill(oldImageOf_.begin(), oldImageOf_.end(), TOldImage{});
  for (const TOldImage& image : kept) oldImageOf_[OldImageSlot(image.Number)] = image;
  oldImageCount_ = kept.size();
  if (oldImageCount_ == 0) ForgetOldImages();
}

void TBufferedFile::KeepReadImage(uint32_t number, const uint8_t* image, std::vector<uint8_t>* whole) {
  const auto size = static_cast<size_t>(GetUnitSize());
  TReadImage* slot = nullptr;
  for (TReadImage& kept : readImages_)
    if (kept.Number == number) slot = &kept;
  if (slot == nullptr) {
    slot = &readImages_[nextReadImage_];
    nextReadImage_ = (nextReadImage_ + 1) % kReadImages;
  }
  if (whole != nullptr && whole->size() == size && whole->data() == image) {
    slot->Bytes.swap(*whole);
  } else {
    slot->Bytes.resize(size);
    std::memcpy(slot->Bytes.data(), image, size);
  }
  slot->Number = number;
  readImagesKept_ = true;
  readImageBits_ |= uint64_t{1} << (number % 64);
}

const uint8_t* TBufferedFile::ReadImageOf(uint32_t number) {
  if (!readImagesKept_) return nullptr;
  const auto size = static_cast<size_t>(GetUnitSize());
  for (const TReadImage& kept : readImages_)
    if (kept.Number == number && kept.Bytes.size() == size) return kept.Bytes.data();
  return nullptr;
}

void TBufferedFile::AdoptReadImage(TBuffer& buffer) {
  const auto size = static_cast<size_t>(GetUnitSize());
  if (adoptionStopped_ || (adoptedImages_ + 1) * size > adoptedImageBytes_ || buffer.DiskImage() != nullptr) return;
  for (TReadImage& kept : readImages_) {
    if (kept.Number != buffer.Number || kept.Bytes.size() != size) continue;
    if (!buffer.AdoptDiskImage(kept.Bytes)) return;
    kept.Number = 0;
    kept.Bytes.clear();
    ++adoptedImages_;
    return;
  }
}

void TBufferedFile::DropAdoptedImages() {
  for (TBuffer* buffer : dirty_)
    if (buffer->DiskImage() != nullptr) buffer->KeepDiskImage(nullptr);
  for (TReadImage& kept : readImages_) {
    kept.Number = 0;
    std::vector<uint8_t>().swap(kept.Bytes);
  }
  readImagesKept_ = false;
  readImageBits_ = 0;
  adoptedImages_ = 0;
  adoptionStopped_ = true;
}

void TBufferedFile::ForgetReadImages(int64_t start, int64_t end) {
  const int64_t offset = GetDataOffset();
  const int64_t size = GetUnitSize();
  if (end <= offset || size <= 0) return;  // the header area only
  // The units the bytes touch, first to last.
  const int64_t first = start <= offset ? 1 : (start - offset) / size + 1;
  const int64_t last = (end - 1 - offset) / size + 1;
  if (last - first < 63) {
    const uint64_t units = std::rotl((uint64_t{1} << (last - first + 1)) - 1, static_cast<int>(first % 64));
    if ((units & readImageBits_) == 0) return;
  }
  readImageBits_ = 0;
  for (TReadImage& kept : readImages_) {
    if (kept.Number != 0 && kept.Number >= first && kept.Number <= last) kept.Number = 0;
    if (kept.Number != 0) readImageBits_ |= uint64_t{1} << (kept.Number % 64);
  }
}

std::vector<uint8_t> TBufferedFile::TakeImageBuffer() {
  if (imageBuffers_.empty()) return {};
  std::vector<uint8_t> bytes = std::move(imageBuffers_.back());
  imageBuffers_.pop_back();
  return bytes;
}

void TBufferedFile::GiveImageBuffer(std::vector<uint8_t>&& bytes) {
  const size_t unit = static_cast<size_t>(std::max(GetUnitSize(), 1));
  if (bytes.capacity() < unit || (imageBuffers_.size() + 1) * unit > kImageBufferBytes) return;
  imageBuffers_.push_back(std::move(bytes));
}

void TBufferedFile::JournalDirtyRegions(TTableJournal& journal, int slot, std::vector<TTableJournal::Region>& regions,
                                        const uint8_t* headerImage, int64_t headerSize, size_t batch) {
  bool first = true;
  AddDirtyRegions(regions, batch, [&](std::vector<TTableJournal::Region>& part, size_t added) {
    journal.Prepare(slot, part, first ? headerImage : nullptr, headerSize);
    // Prepare began the session: the ranges of the batches to come.
    if (first && added > part.size()) journal.ReserveCovered(slot, added);
    first = false;
  });
}

void TBufferedFile::AddDirtyRegions(std::vector<TTableJournal::Region>& regions, size_t batch,
                                    const TRegionBatch& prepare) {
  batch = std::max<size_t>(batch, 1);
  // A full batch goes to `prepare` before the next region (in unit order).
  auto add = [&](const TTableJournal::Region& region) {
    if (prepare && regions.size() >= batch) {
      prepare(regions, 0);
      regions.clear();
    }
    regions.push_back(region);
  };
  const int64_t offset = GetDataOffset();
  const int64_t size = GetUnitSize();
  if (journal_ != nullptr) journal_->ForgetNewImages(journalSlot_);
  // The flush spills nothing: its buffers take the spill's place.
  ReleaseSpillScratch();
  // New images for at most a slice's worth of units (a large commit
  // compares the rest as it writes them, or journals them whole, rather
  // than hold a second copy of its units).
  const size_t most = std::max<size_t>(newImageBudget_ / static_cast<size_t>(size), 1);
  const bool atWrite = journal_ != nullptr && journal_->BlocksAtWrite();
  newImageOf_.clear();
  // In unit order: the regions come out sorted, and the flush finds its
  // list sorted.
  SortDirty();
  regions.reserve(std::min(regions.size() + dirty_.size() + spilledUnits_.Size(), std::max(batch, regions.size() + 1)));
  // Units that keep no image, in order: merged into runs below.
  std::vector<uint32_t>& plain = plainUnits_;
  plain.clear();
  // Spilled units (no image kept, none packed ahead) in order among the
  // cached ones: their old images are read at their write, or journaled
  // from the file.
  if (!spilledUnits_.Empty()) SortSpilledUnits();
  size_t spilledAt = 0;
  auto addSpilledBefore = [&](uint32_t number) {
    for (; spilledAt < unitSpillOrder_.size() && unitSpillOrder_[spilledAt].first < number; ++spilledAt) {
      const uint32_t unit = unitSpillOrder_[spilledAt].first;
      const int64_t start = offset + static_cast<int64_t>(unit - 1) * size;
      if (atWrite) add({start, start + size, nullptr, nullptr, true});
      else plain.push_back(unit);
    }
  };
  // The old images the first units packed ahead lack (neither kept nor
  // read lately) are read first, units close together with one call.
  std::vector<uint32_t>& ahead = aheadUnits_;
  ahead.clear();
  // Units past the file's end (appended in the transaction) have no old
  // bytes: nothing is read for them, and no room is taken.
  int64_t fileEnd = -1;  // asked once, when first needed
  auto onDisk = [&](uint32_t number) {
    if (fileEnd < 0) fileEnd = FileEnd();
    return offset + static_cast<int64_t>(number - 1) * size < fileEnd;
  };
  // A transaction that spilled packs nothing ahead: its few first units
  // would save nothing against the thousands compared at their write, and
  // their images and reads are fresh memory at its peak.
  const size_t packMost = spilledUnits_.Empty() ? most : 0;
  for (size_t i = 0, packed = 0; i < dirty_.size() && packed < packMost; ++i) {
    const TBuffer* buffer = dirty_[i];
    if (buffer->DiskImage() == nullptr && !buffer->ComparesBlocks()) continue;
    ++packed;
    if (buffer->DiskImage() == nullptr && ReadImageOf(buffer->Number) == nullptr && onDisk(buffer->Number))
      ahead.push_back(buffer->Number);
  }
  aheadAt_.assign(ahead.size(), nullptr);
  if (ahead.size() > 1) {
    const auto gap = static_cast<uint32_t>(std::max<size_t>(kOldReadGap / static_cast<size_t>(size), 1));
    const uint32_t span = static_cast<uint32_t>(2 * most);
    // The end of the read that starts with ahead[i].
    const auto readEnd = [&](size_t i) {
      size_t j = i + 1;
      while (j < ahead.size() && ahead[j] - ahead[j - 1] <= gap && ahead[j] - ahead[i] < span) ++j;
      return j;
    };
    size_t units = 0;
    for (size_t i = 0, j; i < ahead.size(); i = j) {
      j = readEnd(i);
      units += ahead[j - 1] - ahead[i] + 1;
    }
    aheadImages_.grow(units * static_cast<size_t>(size));
    uint8_t* place = aheadImages_.data();
    for (size_t i = 0; i < ahead.size();) {
      const size_t j = readEnd(i);
      const uint32_t from = ahead[i];
      const uint32_t count = ahead[j - 1] - from + 1;
      const size_t read = ReadOldImages(offset + static_cast<int64_t>(from - 1) * size, place, count);
      for (size_t k = i; k < j; ++k)
        if (ahead[k] - from < read) aheadAt_[k] = place + static_cast<size_t>(ahead[k] - from) * static_cast<size_t>(size);
      place += static_cast<size_t>(count) * static_cast<size_t>(size);
      i = j;
    }
  } else {
    ahead.clear();
  }
  size_t aheadAt = 0;
  for (TBuffer* buffer : dirty_) {
    addSpilledBefore(buffer->Number);
    buffer->newImage_ = -1;
    const uint8_t* image = buffer->DiskImage();
    if (image == nullptr && !buffer->ComparesBlocks()) {
      // The bytes kept before its change are journaled (they stay until
      // the flush).
      if (const uint8_t* kept = OldImageOf(buffer->Number)) {
        const int64_t start = offset + static_cast<int64_t>(buffer->Number - 1) * size;
        add({start, start + size, kept});
        continue;
      }
      plain.push_back(buffer->Number);
      continue;
    }
    const int64_t start = offset + static_cast<int64_t>(buffer->Number - 1) * size;
    const uint8_t* fresh = nullptr;
    if (newImageOf_.size() < packMost) {
      // Sized for all at their first use: a later growth would move the
      // images the regions already point to.
      const size_t room = std::min(dirty_.size(), most) * static_cast<size_t>(size);
      const size_t at = newImageOf_.size() * static_cast<size_t>(size);
      // A unit read lately needs no second read.
      if (image == nullptr) image = ReadImageOf(buffer->Number);
      bool readAhead = false;
      if (image == nullptr) {
        while (aheadAt < ahead.size() && ahead[aheadAt] < buffer->Number) ++aheadAt;
        if (aheadAt < ahead.size() && ahead[aheadAt] == buffer->Number) {
          image = aheadAt_[aheadAt];
          readAhead = true;
        }
      }
      // A unit past the file's end has no old bytes (plain: nothing to keep).
      if (image == nullptr && !readAhead && onDisk(buffer->Number)) {
        if (oldImages_.size() < room) oldImages_.resize(room);
        if (ReadOldImages(start, oldImages_.data() + at, 1) == 1) image = oldImages_.data() + at;
      }
      if (image != nullptr && newImages_.size() < room) newImages_.resize(room);
      uint8_t* place = image != nullptr ? newImages_.data() + at : nullptr;
      if (image != nullptr && buffer->PackImage(place)) {
        fresh = place;
        buffer->newImage_ = static_cast<int32_t>(newImageOf_.size());
        newImageOf_.push_back({buffer, buffer->Number, buffer->Changes});
      }
    }
    if (image == nullptr && fresh == nullptr && atWrite) {
      // Its old image is read as a slice of its run is written.
      buffer->newImage_ = TBuffer::kOldImageAtWrite;
      add({start, start + size, nullptr, nullptr, true});
      continue;
    }
    if (image == nullptr) {
      plain.push_back(buffer->Number);
      continue;
    }
    add({start, start + size, image, fresh, fresh == nullptr && atWrite});
  }
  addSpilledBefore(UINT32_MAX);
  unitSpillOrder_.clear();
  for (size_t i = 0; i < plain.size();) {
    size_t j = i + 1;
    while (j < plain.size() && plain[j] == plain[j - 1] + 1) ++j;
    const int64_t start = offset + static_cast<int64_t>(plain[i] - 1) * size;
    add({start, start + static_cast<int64_t>(j - i) * size});
    i = j;
  }
  if (prepare) {
    prepare(regions, 0);
    regions.clear();
  }
}

int64_t TBufferedFile::FileEnd() {
  try {
    TFileAccess access(*this);
    return GetSize();
  } catch (const EKORVEXEngineError&) {
    return INT64_MAX;  // every unit's old bytes are read, as they come
  }
}

size_t TBufferedFile::ReadOldImages(int64_t start, uint8_t* images, size_t count) {
  const auto unitSize = static_cast<size_t>(GetUnitSize());
  try {
    return static_cast<size_t>(ReadBufferAt(start, images, static_cast<int32_t>(count * unitSize), true)) / unitSize;
  } catch (const EKORVEXEngineError&) {
    return 0;  // the journal reads them itself
  }
}

const uint8_t* TBufferedFile::NewImageOf(const TBuffer* buffer) {
  const auto at = static_cast<size_t>(buffer->newImage_);
  if (buffer->newImage_ < 0 || at >= newImageOf_.size()) return nullptr;
  const TNewImage& entry = newImageOf_[at];
  if (entry.Buffer != buffer || entry.Number != buffer->Number || entry.Changes != buffer->Changes) return nullptr;
  return newImages_.data() + at * static_cast<size_t>(GetUnitSize());
}

void TBufferedFile::ReleaseNewImages() {
  if (journal_ != nullptr) journal_->ForgetNewImages(journalSlot_);
  newImageOf_.clear();
  if (newImages_.capacity() > (size_t{64} << 10)) {
    newImages_.clear();
    newImages_.shrink_to_fit();
  }
}

int64_t TBufferedFile::GetFileEnd() {
  return GetDataOffset() + static_cast<int64_t>(GetUnitCount()) * GetUnitSize();
}

// ---- recency list ----

void TBufferedFile::LinkAtHead(TBuffer* buffer) {
  buffer->Prior = nullptr;
  buffer->Next = head_;
  if (head_ != nullptr) head_->Prior = buffer;
  head_ = buffer;
  if (tail_ == nullptr) tail_ = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer->Prior != nullptr) buffer->Prior->Next = buffer->Next;
  else head_ = buffer->Next;
  if (buffer->Next != nullptr) buffer->Next->Prior = buffer->Prior;
  else tail_ = buffer->Prior;
  buffer->Next = buffer->Prior = nullptr;
}

void TBufferedFile::MoveToHead(TBuffer* buffer) {
  if (head_ == buffer) return;
  Unlink(buffer);
  LinkAtHead(buffer);
}

// ---- dirty list ----

void TBufferedFile::DirtyChanged(TBuffer* buffer) {
  if (!buffer->cached_) return;
  if (buffer->Dirty) {
    ListDirty(buffer);
    Unlink(buffer);
    if (readImagesKept_) AdoptReadImage(*buffer);
  } else {
    UnlistDirty(buffer);
    LinkAtHead(buffer);
  }
}

void TBufferedFile::ListDirty(TBuffer* buffer) {
  KORVEX_INVARIANT(buffer->cached_ && buffer->Dirty);
  if (buffer->dirtySlot_ >= 0) return;
  buffer->dirtySlot_ = static_cast<int32_t>(dirty_.size());
  dirty_.push_back(buffer);
}

void TBufferedFile::SortDirty() {
  auto byNumber = [](const TBuffer* a, const TBuffer* b) { return a->Number < b->Number; };
  if (std::is_sorted(dirty_.begin(), dirty_.end(), byNumber)) return;
  std::sort(dirty_.begin(), dirty_.end(), byNumber);
  for (size_t slot = 0; slot < dirty_.size(); ++slot) dirty_[slot]->dirtySlot_ = static_cast<int32_t>(slot);
}

void TBufferedFile::UnlistDirty(TBuffer* buffer) {
  int32_t slot = buffer->dirtySlot_;
  if (slot < 0) return;
  KORVEX_INVARIANT(static_cast<size_t>(slot) < dirty_.size() && dirty_[static_cast<size_t>(slot)] == buffer);
  TBuffer* last = dirty_.back();
  dirty_[static_cast<size_t>(slot)] = last;
  last->dirtySlot_ = slot;
  dirty_.pop_back();
  buffer->dirtySlot_ = -1;
}

void TBufferedFile::SetCached(TBuffer* buffer, bool cached) {
  if (cached == buffer->cached_) return;
  buffer->cached_ = cached;
  if (buffer->Dirty) {
    if (cached) ListDirty(buffer);
    else UnlistDirty(buffer);
  } else {
    if (cached) LinkAtHead(buffer);
    else Unlink(buffer);
  }
}

// ---- lookup ----

TBuffer* TBufferedFile::FindCached(uint32_t number) const {
  return buffers_.Find(number);
}

TBuffer* TBufferedFile::FindVictim() {
  // Only clean buffers are listed, so dirty ones (a large transaction's)
  // cost the walk nothing.
  // Second chance: a buffer used since it was last passed goes back to the
  // head with its bit cleared (the walk meets it again after the others).
  TBuffer* victim = nullptr;
  size_t left = 2 * (buffers_.Size() - dirty_.size());
  for (TBuffer* buffer = tail_; buffer != nullptr && left > 0; --left) {
    TBuffer* next = buffer->Prior;
    if (buffer->PinCount == 0) {
      if (!buffer->Referenced) {
        victim = buffer;
        break;
      }
      buffer->Referenced = false;
      MoveToHead(buffer);
    }
    buffer = next;
  }
  return victim;
}

std::unique_ptr<TBuffer> TBufferedFile::Detach(TBuffer* buffer) {
  KORVEX_INVARIANT(buffer->PinCount == 0);
  NoteChange();
  if (buffers_.Find(buffer->Number) != buffer) RaiseBuffersCorrupt();
  std::unique_ptr<TBuffer> owned = buffers_.Remove(buffer->Number);
  SetCached(buffer, false);
  return owned;
}

TBuffer* TBufferedFile::MakeBuffer(int32_t tag, uint32_t number) {
  NoteChange();
  std::unique_ptr<TBuffer> buffer = NewBuffer();
  buffer->Clear(tag);
  buffer->SetNumber(number);
  TBuffer* raw = buffer.get();
  buffers_.Insert(number, std::move(buffer));
  SetCached(raw, true);
  return raw;
}

TBuffer* TBufferedFile::TakeBuffer(int32_t tag, uint32_t number) {
  // In a transaction, read images taken over as disk images count as units
  // against the spill threshold: past it they go first (no write; the
  // commit reads those old bytes).
  if (adoptedImages_ > 0 && table_.InTransaction()) {
    const int32_t threshold = GetSpillThreshold();
    if (threshold > 0 && BufferCount() + static_cast<int64_t>(adoptedImages_) >= threshold) DropAdoptedImages();
  }
  if (BufferCount() < capacity_) return MakeBuffer(tag, number);
  // Every unit the eviction would look at first was used since it last
  // passed (or none is clean): the cache may grow into room lent by another.
  if ((tail_ == nullptr || tail_->Referenced) && BorrowUnit()) {
    ++capacity_;
    return MakeBuffer(tag, number);
  }
  // A transaction's changed units spill before they take the cache's last
  // clean share: what stays clean there is what every search reads (the
  // inner pages of an index the transaction only searches), evicted on
  // nearly every miss when only a few clean units are left.
  if (table_.InTransaction() && dirty_.size() + static_cast<size_t>(capacity_ / kCleanShare) >=
                                    static_cast<size_t>(capacity_)) {
    const int32_t threshold = GetSpillThreshold();
    if (threshold > 0 && BufferCount() >= threshold) {
      if (BorrowChangedRoom()) {
        ++capacity_;
        return MakeBuffer(tag, number);
      }
      if (SpillUnits()) return MakeBuffer(tag, number);
    }
  }
  TBuffer* victim = FindVictim();
  if (victim == nullptr && !table_.InTransaction()) {
    FlushDirty(true);
    victim = FindVictim();
  }
  if (victim == nullptr) {
    // Inside a transaction nothing is written early: past its spill
    // threshold dirty units go to the spill file, below it the cache grows.
    const int32_t threshold = GetSpillThreshold();
    if (threshold <= 0 || BufferCount() < threshold || !SpillUnits()) capacity_ += std::max(GetCapacityStep(), 1);
    return MakeBuffer(tag, number);
  }
  KORVEX_INVARIANT(!victim->Dirty);
  std::unique_ptr<TBuffer> owned = Detach(victim);
  victim->Referenced = false;
  victim->Clear(tag);
  victim->SetNumber(number);
  buffers_.Insert(number, std::move(owned));
  SetCached(victim, true);
  return victim;
}

// ---- GetBuffer ----

bool TBufferedFile::GetBuffer(TBufferCursor* cursor, int32_t tag, TBuffer*& buffer, int direction, bool readAhead,
                              uint32_t number) {
  buffer = nullptr;
  if (buffers_.Refused()) Raise(KORVEX_REMOTEINVREQUEST);
  if (number == 0) RaiseBuffersCorrupt();
  uint32_t unitCount = GetUnitCount();

  if (number == unitCount + 1) {
    CheckCanGrow();
    // A stale unit of that number cannot stay beside the new one.
    if (FindCached(number) != nullptr) RaiseBuffersCorrupt();
    TBuffer* taken = TakeBuffer(tag, number);
    // The new unit exists from now on: it must reach the disk even when the
    // caller leaves it zeroed.
    taken->MarkDirty();
    taken->Pin();
    AddUnit();
    buffer = taken;
    return true;
  }

  if (TBuffer* found = FindCached(number)) {
    // A hit only marks the buffer used: no list moves.
    found->Referenced = true;
    found->Pin();
    buffer = found;
    return true;
  }
  // A spilled unit is this transaction's: it comes back from the spill
  // file, never from the table file.
  if (spilledUnits_.Contains(number)) {
    TBuffer* restored = RestoreUnit(tag, number);
    restored->Pin();
    buffer = restored;
    return true;
  }

  if (cursor != nullptr && !cursor->StrictChangeDetection() && cursor->TableChangedByOtherUser()) return false;
  int32_t count = 1;
  if (readAhead && direction != kNoDirection) {
    int64_t ahead = GetReadAheadCount(cursor, direction);
    if (direction == kBackward) ahead = std::min<int64_t>(ahead, number);
    else ahead = std::min<int64_t>(ahead, static_cast<int64_t>(GetUnitCount()) + 1 - number);
    count = static_cast<int32_t>(std::max<int64_t>(ahead, 1));
  }
  ReadUnits(cursor, tag, direction, number, count);
  TBuffer* found = FindCached(number);
  if (found == nullptr) RaiseBuffersCorrupt();
  found->Pin();
  buffer = found;
  return true;
}

void TBufferedFile::ReleaseBuffer(TBuffer* buffer) {
  if (buffer == nullptr) return;
  // One release per successful GetBuffer.
  KORVEX_INVARIANT(buffer->PinCount > 0);
  buffer->Unpin();
}

void TBufferedFile::ReadUnits(TBufferCursor*, int32_t tag, int direction, uint32_t number, int32_t count) {
  int32_t unitSize = GetUnitSize();
  int64_t dataOffset = GetDataOffset();
  // The read's bytes stay for the next read of the same length (a miss of
  // one unit allocates and zero-fills nothing); a large read's go.
  struct Window {
    TBufferedFile& file;
    ~Window() {
      if (file.readImage_.capacity() > kKeptReadBytes) std::vector<uint8_t>().swap(file.readImage_);
      file.readLength_ = 0;
      file.readStart_ = 0;
    }
  } window{*this};

  readLength_ = count * unitSize;
  if (direction == kBackward)
    readStart_ = dataOffset + static_cast<int64_t>(number) * unitSize - readLength_;
  else
    readStart_ = dataOffset + static_cast<int64_t>(number - 1) * unitSize;
  readImage_.resize(static_cast<size_t>(readLength_));

  bool allowShort = (Exclusive || table_.InTransaction()) && table_.Modified();
  const int32_t bytesRead = ReadBufferAt(readStart_, readImage_.data(), readLength_, allowShort);

  int32_t unitsRead = bytesRead / unitSize;
  uint32_t first = static_cast<uint32_t>((readStart_ - dataOffset) / unitSize) + 1;
  auto place = [&](uint32_t unit) {
    const uint8_t* image = readImage_.data() + static_cast<size_t>(unit - first) * unitSize;
    NoteChange();
    // A spilled unit's bytes are not the file's.
    if (spilledUnits_.Contains(unit)) return;
    if (TBuffer* cached = FindCached(unit)) {
      if (!cached->Dirty && cached->PinCount == 0) cached->LoadFromImage(image);
      return;
    }
    TBuffer* loaded = TakeBuffer(tag, unit);
    loaded->LoadFromImage(image);
    // A single unit read leaves its read bytes to the kept image (no copy).
    if (journal_ != nullptr && journal_->BlocksAtWrite() && loaded->ComparesBlocks() && loaded->DiskImage() == nullptr &&
        spilledUnits_.Empty() && !adoptionStopped_)
      KeepReadImage(unit, image, readLength_ == unitSize ? &readImage_ : nullptr);
  };
  if (unitsRead <= 0) return;
  uint32_t last = first + static_cast<uint32_t>(unitsRead) - 1;
  // The wanted unit is placed last, so it is the most recently used.
  if (direction == kBackward) {
    for (uint32_t unit = first; unit <= last && unit < number; ++unit) place(unit);
    if (number >= first && number <= last) place(number);
  } else {
    for (uint32_t unit = last; unit >= first && unit > number; --unit) place(unit);
    if (number >= first && number <= last) place(number);
  }
}

// ---- flushing ----

bool TBufferedFile::FlushDirty(bool evicting) {
  ReleaseSpillScratch();
  // The journal took the kept old images at Prepare (an eviction's units
  // are read from the file instead).
  if (oldImageCount_ > 0) ForgetOldImages();
  flushList_.clear();
  for (TBuffer* buffer : dirty_) {
    if (buffer->PinCount > 0) {
      if (!evicting) RaiseBuffersCorrupt();
      continue;
    }
    int64_t start = GetDataOffset() + static_cast<int64_t>(buffer->Number - 1) * GetUnitSize();
    if (readLength_ > 0 && start >= readStart_ && start < readStart_ + readLength_) continue;
    flushList_.push_back({buffer, buffer->Number, 0, false});
  }
  // Spilled units are written from the spill file; with no image kept,
  // their old bytes are read at their write when the journal takes blocks.
  if (!spilledUnits_.Empty()) {
    SortSpilledUnits();
    const bool oldAtWrite = journal_ != nullptr && journal_->BlocksAtWrite();
    for (const auto& [number, slot] : unitSpillOrder_) flushList_.push_back({nullptr, number, slot, oldAtWrite});
    unitSpillOrder_.clear();
  }
  if (flushList_.empty()) return false;
  // Sorted already after AddDirtyRegions, or when the units were dirtied in
  // order (appends).
  auto byNumber = [](const TFlushUnit& a, const TFlushUnit& b) { return a.Number < b.Number; };
  if (!std::is_sorted(flushList_.begin(), flushList_.end(), byNumber))
    std::sort(flushList_.begin(), flushList_.end(), byNumber);

  struct Release {
    TBufferedFile& file;
    ~Release() {
      file.writeImage_.clear();
      file.writeImage_.shrink_to_fit();
      file.oldImages_.clear();
      file.oldImages_.shrink_to_fit();
      file.gapImages_.clear();
      file.gapImages_.shrink_to_fit();
      file.aheadImages_.clear();
      file.aheadImages_.shrink_to_fit();
      file.flushList_.clear();
      file.ReleaseNewImages();
      // A large flush's lists are not kept for the file's life.
      platform::os::ReleaseIfLarge(file.flushList_);
      file.plainUnits_.clear();
      platform::os::ReleaseIfLarge(file.plainUnits_);
      platform::os::ReleaseIfLarge(file.newImageOf_);
      platform::os::ReleaseIfLarge(file.dirty_);
      // Every unit of the flush is written: none needs its image any more.
      file.DropOldWrittenImages();
      file.adoptedImages_ = 0;
      file.adoptionStopped_ = false;
      // Every spilled unit written: the spill file goes.
      if (file.spilledUnits_.Empty() && file.unitSpill_.IsOpen()) file.DropSpilledUnits();
    }
  } release{*this};

  flushFileEnd_ = -1;
  // Short runs go out a group at a time: the old bytes their units need
  // (read at write) come in with few reads, and the journal takes the blocks
  // of the whole group with one write before each run of the group is
  // written. A run longer than a group goes alone, a slice at a time.
  const auto unitSize = static_cast<size_t>(GetUnitSize());
  const size_t perWrite = std::max<size_t>(kMaxWriteBytes / unitSize, 1);
  const size_t perGroup = std::max<size_t>(kGroupBytes / unitSize, 1);
  auto runEnd = [&](size_t from) {
    size_t to = from + 1;
    while (to < flushList_.size() && flushList_[to].Number == flushList_[to - 1].Number + 1) ++to;
    return to;
  };
  for (size_t from = 0; from < flushList_.size();) {
    size_t to = runEnd(from);
    if (to - from > perGroup) {
      to = std::min(to, from + perWrite);
    } else {
      for (size_t next = to; next < flushList_.size() && (next = runEnd(next)) - from <= perGroup;) to = next;
    }
    WriteGroup(from, to);
    from = to;
  }
  return true;
}

void TBufferedFile::ReadOldImagesOfGroup(size_t first, size_t last) {
  const auto unitSize = static_cast<size_t>(GetUnitSize());
  const int64_t offset = GetDataOffset();
  // Units this many apart at most are read with one call (the units between
  // are read for nothing, which costs less than another call).
  const uint32_t gap = static_cast<uint32_t>(std::max<size_t>(kOldReadGap / unitSize, 1));
  // At most two groups' bytes per read (fresh memory is costly to touch).
  const size_t most = 2 * std::max<size_t>(kGroupBytes / unitSize, 1) - 1;
  // (None for the units past the file's end.)
  if (flushFileEnd_ < 0) flushFileEnd_ = FileEnd();
  auto needs = [&](size_t i) {
    return OldImageAtWrite(flushList_[i]) &&
           offset + static_cast<int64_t>(flushList_[i].Number - 1) * static_cast<int64_t>(unitSize) < flushFileEnd_;
  };
  struct Read {
    size_t First;
    size_t Last;  // exclusive
    uint32_t From;
    uint32_t Units;
  };
  std::vector<Read> reads;
  size_t gapUnits = 0;
  for (size_t i = first; i < last;) {
    if (!needs(i)) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    for (size_t k = i + 1; k < last && flushList_[k].Number - flushList_[j - 1].Number <= gap &&
                           flushList_[k].Number - flushList_[i].Number < most;
         ++k)
      if (needs(k)) j = k + 1;
    const uint32_t from = flushList_[i].Number;
    const uint32_t units = flushList_[j - 1].Number - from + 1;
    reads.push_back({i, j, from, units});
    if (units != j - i) gapUnits += units;
    i = j;
  }
  oldAt_.assign(last - first, nullptr);
  if (reads.empty()) return;
  // The buffers only grow during a flush (a resize up fills with zeros).
  if (oldImages_.size() < (last - first) * unitSize) oldImages_.grow((last - first) * unitSize);
  // Reads with units between go one after the other here: the units
  // compared are used where they were read (no copy).
  if (gapImages_.size() < gapUnits * unitSize) gapImages_.grow(gapUnits * unitSize);
  uint8_t* gapPlace = gapImages_.data();
  for (const Read& read : reads) {
    const int64_t at = offset + static_cast<int64_t>(read.From - 1) * static_cast<int64_t>(unitSize);
    if (read.Units == read.Last - read.First) {
      // Consecutive units: their places follow each other.
      uint8_t* images = oldImages_.data() + (read.First - first) * unitSize;
      const size_t units = ReadOldImages(at, images, read.Units);
      for (size_t k = 0; k < units; ++k) oldAt_[read.First - first + k] = images + k * unitSize;
      continue;
    }
    const size_t units = ReadOldImages(at, gapPlace, read.Units);
    for (size_t k = read.First; k < read.Last; ++k) {
      const uint32_t place = flushList_[k].Number - read.From;
      if (place >= units) break;
      oldAt_[k - first] = gapPlace + place * unitSize;
    }
    gapPlace += read.Units * unitSize;
  }
}

void TBufferedFile::WriteGroup(size_t first, size_t last) {
  const auto unitSize = static_cast<size_t>(GetUnitSize());
  const int64_t offset = GetDataOffset();
  const size_t count = last - first;
  for (size_t i = first; i < last; ++i) {
    const TBuffer* buffer = flushList_[i].Buffer;
    KORVEX_INVARIANT(buffer == nullptr || (buffer->PinCount == 0 && buffer->Dirty));
  }
  // Units written keep their images for the journal only after a small
  // flush (the next one of the same pages compares without a read); a large
  // one's would double the memory of every page it wrote.
  const size_t most = std::max<size_t>(newImageBudget_ / unitSize, 1);
  const bool keepImages = flushList_.size() <= most && journal_ != nullptr && journal_->Enabled();
  auto unitAt = [&](size_t i) {
    return offset + static_cast<int64_t>(flushList_[i].Number - 1) * static_cast<int64_t>(unitSize);
  };
  auto packedOf = [&](size_t i) -> const uint8_t* {
    return flushList_[i].Buffer != nullptr ? NewImageOf(flushList_[i].Buffer) : nullptr;
  };
  // Units packed for the journal one after the other and unchanged since
  // go out as packed, from where they were packed.
  const uint8_t* image = packedOf(first);
  for (size_t i = first + 1; image != nullptr && i < last; ++i)
    if (packedOf(i) != image + (i - first) * unitSize) image = nullptr;
  if (image != nullptr) {
    for (size_t i = first; i < last; ++i) flushList_[i].Buffer->Dirty = false;
  } else {
    // The old bytes of the units compared as they are written (what lies
    // past the file's end has none).
    bool oldAtWrite = false;
    for (size_t i = first; i < last && !oldAtWrite; ++i) oldAtWrite = OldImageAtWrite(flushList_[i]);
    oldAtWrite = oldAtWrite && journal_ != nullptr;
    if (oldAtWrite) ReadOldImagesOfGroup(first, last);
    // Each unit's SaveToImage fills all of its place; grown only.
    if (writeImage_.size() < count * unitSize) writeImage_.grow(count * unitSize);
    // Spilled units' images come from the spill file, consecutive slots
    // with one read.
    for (size_t i = 0; i < count;) {
      const TFlushUnit& unit = flushList_[first + i];
      if (unit.Buffer != nullptr) {
        ++i;
        continue;
      }
      size_t j = i + 1;
      while (j < count && flushList_[first + j].Buffer == nullptr &&
             flushList_[first + j].Slot == flushList_[first + j - 1].Slot + 1)
        ++j;
      if (!unitSpill_.Read(unit.Slot, static_cast<uint32_t>(j - i), writeImage_.data() + i * unitSize)) {
        TEngineCore::MapLastOSError();
        Raise(KORVEX_READERR);
      }
      i = j;
    }
    for (size_t i = 0; i < count; ++i) {
      const TFlushUnit& unit = flushList_[first + i];
      TBuffer* buffer = unit.Buffer;
      uint8_t* place = writeImage_.data() + i * unitSize;
      const uint8_t* old = nullptr;
      if (buffer == nullptr) {
        // Packed before it was spilled.
      } else if (const uint8_t* packed = NewImageOf(buffer)) {
        std::memcpy(place, packed, unitSize);
        // The write carries this copy: the journal need not compare it.
        if (journal_ != nullptr) journal_->MovePromise(journalSlot_, unitAt(first + i), packed, place);
        buffer->Dirty = false;
        continue;
      } else {
        buffer->SaveToImage(place);
        old = buffer->DiskImage();
      }
      // A unit compared as it is written: its changed blocks first.
      if (old == nullptr && oldAtWrite && OldImageAtWrite(unit)) old = oldAt_[i];
      if (journal_ != nullptr && old != nullptr)
        journal_->BeforeUnitWrite(journalSlot_, unitAt(first + i), static_cast<int64_t>(unitSize), old, place);
    }
    image = writeImage_.data();
  }
  try {
    for (size_t i = 0; i < count;) {
      size_t j = i + 1;
      while (j < count && flushList_[first + j].Number == flushList_[first + j - 1].Number + 1) ++j;
      TFileAccess access(*this);
      Seek(kSeekFromStart, unitAt(first + i));
      WriteBuffer(image + i * unitSize, static_cast<int32_t>((j - i) * unitSize));
      for (size_t k = i; k < j; ++k) {
        const TFlushUnit& written = flushList_[first + k];
        if (written.Buffer == nullptr) {
          unitSpill_.GiveSlot(written.Slot);
          spilledUnits_.Erase(written.Number);
          continue;
        }
        written.Buffer->newImage_ = -1;
        written.Buffer->KeepDiskImage(keepImages ? image + k * unitSize : nullptr);
        if (keepImages && written.Buffer->DiskImage() != nullptr) NoteWrittenImage(written.Number);
      }
      i = j;
    }
  } catch (...) {
    // Not on disk: the group stays dirty (or spilled) so a later flush can
    // try again.
    for (size_t i = first; i < last; ++i)
      if (flushList_[i].Buffer != nullptr) flushList_[i].Buffer->MarkDirty();
    throw;
  }
  table_.SetModified();
}

bool TBufferedFile::SpillUnits() {
  if (buffers_.Refused() || dirty_.empty()) return false;
  const auto size = static_cast<size_t>(GetUnitSize());
  // A quarter of the cache a batch, at most a batch's bytes: each write
  // call costs about as much as a small batch's bytes.
  const size_t want = std::clamp<size_t>(buffers_.Size() / 4, 1, std::max<size_t>(kSpillBatchBytes / size, 1));
  // A clock over the dirty list: a unit used since the hand last passed
  // it (an inner page of every descent) gets a second chance. A chosen one
  // is marked used, so a second pass does not choose it again.
  std::vector<TBuffer*>& batch = unitSpillBatch_;
  batch.clear();
  for (size_t left = 2 * dirty_.size(); left > 0 && batch.size() < want; --left) {
    if (spillHand_ >= dirty_.size()) spillHand_ = 0;
    TBuffer* buffer = dirty_[spillHand_++];
    if (buffer->PinCount > 0) continue;
    if (buffer->Referenced) {
      buffer->Referenced = false;
      continue;
    }
    buffer->Referenced = true;
    batch.push_back(buffer);
  }
  if (batch.empty()) return false;
  // The first spill forgets the read images: a page dirtied from now on
  // is spilled long before its commit, with whatever image it took.
  if (spilledUnits_.Empty() && readImagesKept_) {
    for (TReadImage& kept : readImages_) {
      kept.Number = 0;
      std::vector<uint8_t>().swap(kept.Bytes);
    }
    readImagesKept_ = false;
    readImageBits_ = 0;
  }
  // In unit order, so the slots of neighbouring units follow each other
  // (the commit reads them back together).
  std::sort(batch.begin(), batch.end(), [](const TBuffer* a, const TBuffer* b) { return a->Number < b->Number; });
  if (!unitSpill_.IsOpen() && !unitSpill_.Open(table_.PrivateFolder(), size))
    Raise(static_cast<uint16_t>(TEngineCore::MapLastOSError()));
  // Packed as on disk (enciphered with the table).
  unitSpillScratch_.grow(batch.size() * size);
  for (size_t i = 0; i < batch.size(); ++i)
    if (!batch[i]->PackImage(unitSpillScratch_.data() + i * size)) RaiseBuffersCorrupt();
  // Slots in few runs: the batch goes out with few writes.
  std::vector<uint32_t>& slots = unitSpillSlots_;
  unitSpill_.TakeSlots(batch.size(), slots);
  // Each run of consecutive slots with one write; the units stay cached
  // until every write is done.
  for (size_t start = 0; start < batch.size();) {
    size_t end = start + 1;
    while (end < batch.size() && slots[end] == slots[end - 1] + 1) ++end;
    if (!unitSpill_.Write(slots[start], static_cast<uint32_t>(end - start), unitSpillScratch_.data() + start * size)) {
      TEngineCore::MapLastOSError();
      for (uint32_t slot : slots) unitSpill_.GiveSlot(slot);
      batch.clear();
      Raise(KORVEX_WRITEERR);
    }
    start = end;
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    spilledUnits_.Set(batch[i]->Number, slots[i]);
    Detach(batch[i]);
  }
  batch.clear();
  return true;
}

TBuffer* TBufferedFile::RestoreUnit(int32_t tag, uint32_t number) {
  const uint32_t slot = spilledUnits_.SlotOf(number);
  // Read before the cache changes: a failed read leaves it as it was.
  unitRestoreScratch_.grow(static_cast<size_t>(GetUnitSize()));
  if (!unitSpill_.Read(slot, 1, unitRestoreScratch_.data())) {
    TEngineCore::MapLastOSError();
    Raise(KORVEX_READERR);
  }
  // (It may spill others; this one keeps its slot meanwhile.)
  TBuffer* buffer = TakeBuffer(tag, number);
  // Loaded as a unit read keeps no disk image: its old one is the file's.
  buffer->LoadFromImage(unitRestoreScratch_.data());
  buffer->MarkDirty();
  spilledUnits_.Erase(number);
  unitSpill_.GiveSlot(slot);
  ++restoredUnits_;
  return buffer;
}

void TBufferedFile::DropSpilledUnits() {
  spilledUnits_.Clear();
  restoredUnits_ = 0;
  unitSpillOrder_.clear();
  unitSpillOrder_.shrink_to_fit();
  unitSpill_.Close();
  ReleaseSpillScratch();
  std::vector<uint32_t>().swap(unitSpillSlots_);
  spillHand_ = 0;
}

void TBufferedFile::SortSpilledUnits() {
  unitSpillOrder_.clear();
  unitSpillOrder_.reserve(spilledUnits_.Size());
  spilledUnits_.ForEach([&](uint32_t number, uint32_t slot) { unitSpillOrder_.emplace_back(number, slot); });
}

void TBufferedFile::NoteWrittenImage(uint32_t number) {
  const auto at = std::find(writtenImages_.begin(), writtenImages_.end(), number);
  if (at != writtenImages_.end()) writtenImages_.erase(at);
  writtenImages_.push_back(number);
}

void TBufferedFile::DropOldWrittenImages() {
  if (writtenImages_.size() <= kWrittenImages) return;
  const size_t gone = writtenImages_.size() - kWrittenImages;
  for (size_t i = 0; i < gone; ++i)
    if (TBuffer* buffer = FindCached(writtenImages_[i])) buffer->KeepDiskImage(nullptr);
  writtenImages_.erase(writtenImages_.begin(), writtenImages_.begin() + static_cast<ptrdiff_t>(gone));
}

void TBufferedFile::FreeAllBuffers() {
  VerifyCache();
  NoteChange();
  // The file may change under a dropped cache (another user, a cut).
  for (TReadImage& kept : readImages_) kept.Number = 0;
  readImagesKept_ = false;
  readImageBits_ = 0;
  adoptedImages_ = 0;
  adoptionStopped_ = false;
  imageBuffers_.clear();
  writtenImages_.clear();
  if (oldImageCount_ > 0) ForgetOldImages();
  if (unitSpill_.IsOpen() || !spilledUnits_.Empty()) DropSpilledUnits();
  for (TBuffer* buffer : dirty_) buffer->dirtySlot_ = -1;
  dirty_.clear();
  buffers_.ForEach([](TBuffer* buffer) { buffer->cached_ = false; });
  buffers_.Clear();
  head_ = tail_ = nullptr;
}

bool TBufferedFile::ReleaseCapacity(bool evenUsed) {
  if (capacity_ <= 1) return false;
  if (BufferCount() < capacity_) {
    --capacity_;
    return true;
  }
  TBuffer* coldest = tail_;
  if (coldest == nullptr || coldest->PinCount > 0 || (coldest->Referenced && !evenUsed)) return false;
  Detach(coldest);
  --capacity_;
  return true;
}

void TBufferedFile::PassColdest() {
  if (tail_ != nullptr) MoveToHead(tail_);
}

bool TBufferedFile::FreeOneBuffer() {
  TBuffer* victim = FindVictim();
  // Inside a transaction a trim frees clean buffers only: uncommitted units
  // never reach the disk before the commit.
  if (victim == nullptr && !table_.InTransaction()) {
    FlushDirty(true);
    victim = FindVictim();
  }
  if (victim == nullptr) return false;
  Detach(victim);
  return true;
}

void TBufferedFile::TrimCache() {
  int32_t budget = std::max(GetMaxBufferCount(), 1);
  while (BufferCount() > budget)
    if (!FreeOneBuffer()) break;
  capacity_ = std::max(BufferCount(), budget);
  VerifyCache();
}

void TBufferedFile::VerifyCache() const {
  if constexpr (platform::os::kInvariantsChecked) {
    size_t listed = 0;
    for (const TBuffer* buffer = head_; buffer != nullptr; buffer = buffer->Next) {
      ++listed;
      KORVEX_INVARIANT(listed <= buffers_.Size());
      KORVEX_INVARIANT(buffer->cached_ && buffers_.Find(buffer->Number) == buffer);
      KORVEX_INVARIANT(buffer->Next != nullptr ? buffer->Next->Prior == buffer : tail_ == buffer);
      KORVEX_INVARIANT(!buffer->Dirty && buffer->dirtySlot_ < 0);
    }
    for (size_t slot = 0; slot < dirty_.size(); ++slot) {
      const TBuffer* buffer = dirty_[slot];
      KORVEX_INVARIANT(buffer->cached_ && buffer->Dirty && buffers_.Find(buffer->Number) == buffer);
      KORVEX_INVARIANT(buffer->dirtySlot_ == static_cast<int32_t>(slot));
    }
    KORVEX_INVARIANT(head_ == nullptr || head_->Prior == nullptr);
    KORVEX_INVARIANT(listed + dirty_.size() == buffers_.Size());
    size_t spilled = 0;
    spilledUnits_.ForEach([&](uint32_t number, uint32_t) {
      ++spilled;
      KORVEX_INVARIANT(number != 0 && FindCached(number) == nullptr);
    });
    KORVEX_INVARIANT(spilled == spilledUnits_.Size() && unitSpill_.SlotsUsed() == spilledUnits_.Size());
  }
}

}  // namespace korvex
