// The buffer cache of a table file.
//
// TBufferedFile divides a file into fixed-size units that follow a header
// area (unit n, from 1, lies at DataOffset + (n - 1) * UnitSize) and keeps
// recently used units in memory as TBuffer objects. The table file classes
// derive from it and supply the unit size, the header handling and the buffer
// class through the abstract slots.
//
// Invariants:
// - Buffers maps each cached unit number to its one buffer; every clean one
//   is also on the recency list (Head = most recently loaded, cleaned or
//   given a second chance), every dirty one on the dirty list instead, so
//   eviction never walks past the dirty units of a large transaction. A hit
//   is one hash lookup that sets the buffer's Referenced bit, never a list
//   move; eviction walks from the tail and sends a referenced buffer back to
//   the head with its bit cleared.
// - Outside a transaction the cache holds at most its capacity, which starts
//   at the budget (GetMaxBufferCount). When nothing can be evicted the cache
//   flushes; inside a transaction it never writes and grows by
//   GetCapacityStep instead. TrimCache brings it back after commit.
// - A file with a spill threshold (index pages) grows so in a transaction
//   only up to it: past it, batches of dirty unpinned units go, packed as
//   on disk, to a private spill file and leave the cache. A spilled unit is
//   never cached; it comes back dirty at its next GetBuffer, and the flush
//   writes it from the spill file. Its old image is always the table
//   file's (nothing is written there before the commit).
// - A pinned buffer (PinCount > 0) is never evicted, reloaded or written by a
//   flush; every GetBuffer that succeeds is matched by one ReleaseBuffer
//   (a TPinnedBuffer does it on every path).
// - Dirty units reach the disk only through FlushDirty, one write per run of
//   consecutive unit numbers. A buffer is clean again only once its run is
//   written: a failed write leaves the run dirty.
// - The dirty list holds exactly the cached buffers whose Dirty is set: the
//   flag reports every change to its file, so a flush visits the dirty
//   buffers only, whatever the cache's size.
// KORVEX_INVARIANT checks these at every step that could break them, and
// VerifyCache walks the whole cache where a step already visits it all.
//
// A buffered file belongs to one open table, which one thread uses at a time.
// Disk transfers hold the base file's access lock around seek and transfer.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/buffer_map.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/journal.h"
#include "engine/storage/spill_file.h"

namespace korvex {

class TBufferedFile;
class TBuffer;

// A buffer's Dirty flag. It reads and assigns as a bool, and tells the owning
// file of every change so the file's dirty list stays in step.
class TDirtyFlag {
 public:
  explicit TDirtyFlag(TBuffer& buffer) : buffer_(buffer) {}
  TDirtyFlag(const TDirtyFlag&) = delete;
  TDirtyFlag& operator=(const TDirtyFlag& other) { return *this = other.value_; }
  inline TDirtyFlag& operator=(bool value);
  operator bool() const { return value_; }

 private:
  TBuffer& buffer_;
  bool value_ = false;
};

// What a buffered file needs of the open table that owns it.
class TBufferedTable {
 public:
  virtual ~TBufferedTable() = default;
  // Names for error texts.
  virtual std::string TableName() const = 0;
  virtual std::string DatabaseName() const = 0;
  // The table takes part in an open transaction.
  virtual bool InTransaction() const = 0;
  // The table's files were written since it was opened or last refreshed.
  virtual bool Modified() const = 0;
  virtual void SetModified() = 0;
  // The session asks for the system's buffers to be flushed after writes.
  virtual bool ForceBufferFlush() const = 0;
  // The folder of the process's private work files (the session's private
  // folder; the system's temporary folder here).
  virtual std::string PrivateFolder() const;
};

// What a buffered file asks of the cursor that reads through it. A null
// cursor reads one unit at a time and is never told of other users' changes.
class TBufferCursor {
 public:
  virtual ~TBufferCursor() = default;
  // The cursor's session checks for changes itself on every lock.
  virtual bool StrictChangeDetection() const = 0;
  // Read-locks the table, which reloads its headers when another user moved
  // their change counter; true when the table was changed.
  virtual bool TableChangedByOtherUser() = 0;
  // How many consecutive units the cursor will visit next in the direction
  // (1 forward, 2 backward), counting the current one.
  virtual int32_t UnitsAhead(int direction) = 0;
  // The units it visits after the current one when they are scattered (an
  // index order), in the order it visits them: at most `max` into
  // `numbers`, their count returned (0 when it cannot tell).
  virtual int32_t UnitsScatteredAhead(int direction, int32_t max, uint32_t* numbers) {
    (void)direction;
    (void)max;
    (void)numbers;
    return 0;
  }
  // Whether the cursor stepped since it took its place in an index order:
  // until then the records ahead are no walk's yet (a look at a first row).
  virtual bool SteppedSincePlace() { return true; }
};

// Directions of a cursor's move.
inline constexpr int kNoDirection = 0;
inline constexpr int kForward = 1;
inline constexpr int kBackward = 2;

// Bytes that are always written before they are read (a flush's images):
// like a byte vector, but growing fills nothing with zeros first.
class TScratchBytes {
 public:
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  // Keeps the first min(size, size()) bytes; the others are undefined.
  void resize(size_t size) {
    if (size > capacity_) {
      std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
      if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
      bytes_ = std::move(grown);
      capacity_ = size;
    }
    size_ = size;
  }
  // Like resize, but keeps none of the bytes (nothing is copied).
  void grow(size_t size) {
    if (size > capacity_) {
      bytes_.reset();
      capacity_ = 0;
      bytes_.reset(new uint8_t[size]);
      capacity_ = size;
    }
    size_ = size;
  }
  void clear() { size_ = 0; }
  void shrink_to_fit() {
    if (size_ == 0) {
      bytes_.reset();
      capacity_ = 0;
    }
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The slots of a file's spilled units by unit number, in blocks of 1,024
// numbers: 4 bytes a unit of a block in use.
class TSpilledUnits {
 public:
  bool Empty() const { return slots_.Empty(); }
  size_t Size() const { return slots_.Size(); }
  bool Contains(uint32_t number) const { return slots_.Find(number) != nullptr; }
  // The slot of a spilled unit.
  uint32_t SlotOf(uint32_t number) const { return *slots_.Find(number) - 1; }
  void Set(uint32_t number, uint32_t slot) { slots_.Set(number, slot + 1); }
  void Erase(uint32_t number) { slots_.Erase(number); }
  // Forgets every unit; the blocks are freed.
  void Clear() { slots_.Clear(); }
  // f(number, slot) for every unit, in number order.
  template <typename F>
  void ForEach(F&& f) const {
    slots_.ForEach([&](uint32_t number, uint32_t held) { f(number, held - 1); });
  }

 private:
  TNumberTable<uint32_t, 10> slots_;  // slot + 1
};

// One cached unit: the cache's bookkeeping; subclasses keep the bytes.
class TBuffer {
 public:
  explicit TBuffer(TBufferedFile& owner) : owner_(owner) {}
  virtual ~TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Dirty and Number; subclasses add their bytes.
  virtual void Assign(const TBuffer& other);
  // The unit's bytes in (the buffer becomes dirty) or out.
  virtual void SetData(const void* source) = 0;
  virtual void GetData(void* dest) const = 0;
  // Zero bytes, a clean buffer; the tag is for subclasses.
  virtual void Clear(int32_t tag) = 0;
  // GetBufferSize bytes from or into a disk image; the buffer becomes clean.
  virtual void LoadFromImage(const uint8_t* image) = 0;
  virtual void SaveToImage(uint8_t* image) = 0;
  virtual bool EqualTo(const TBuffer& other) const = 0;
  virtual bool EqualToData(const void* p) const = 0;
  // The unit's bytes in the file as this buffer last wrote (or read) them,
  // or nullptr when the buffer keeps none. Under the table's write lock
  // with its change counter unchanged they are the file's: the journal
  // takes them as the unit's old image instead of reading it again.
  virtual const uint8_t* DiskImage() const { return nullptr; }
  // The unit was written from `image` (one unit's bytes); nullptr: it was
  // written, keep no image of it.
  virtual void KeepDiskImage(const uint8_t*) {}
  // Takes `bytes` (the unit's bytes as the file holds them now) as its disk
  // image by swapping them with what it held; false when it keeps none.
  virtual bool AdoptDiskImage(std::vector<uint8_t>&) { return false; }
  // The journal compares the unit's old and new images block by block; the
  // file reads the old one when the buffer keeps none.
  virtual bool ComparesBlocks() const { return false; }
  // The unit's bytes as SaveToImage would write them now, the buffer left
  // as it is; false when the buffer cannot tell ahead (the journal then
  // takes its whole old image).
  virtual bool PackImage(uint8_t*) { return false; }

  void SetNumber(uint32_t number) { Number = number; }
  void Pin() { ++PinCount; }
  void Unpin() {
    if (PinCount > 0) --PinCount;
  }
  void MarkDirty() { Dirty = true; }

  TBufferedFile& Owner() const { return owner_; }

  // The members are ordered so that a cached record's object stays small
  // (the small ones fill the flag's padding).
  [[no_unique_address]] TDirtyFlag Dirty{*this};
  uint16_t PinCount = 0;
  bool Referenced = false;  // used since eviction last passed it

 private:
  // In the owner's Buffers (only those are listed when dirty).
  bool cached_ = false;

 public:
  // Counts the changes flagged (every Dirty = true).
  uint32_t Changes = 0;
  uint32_t Number = 0;
  TBuffer* Next = nullptr;   // towards the least recently used
  TBuffer* Prior = nullptr;  // towards the most recently used

 private:
  friend class TBufferedFile;
  TBufferedFile& owner_;
  // Place in the owner's dirty list, or -1.
  int32_t dirtySlot_ = -1;
  // Place among the owner's new images, or -1 (see TBufferedFile::NewImageOf);
  // kOldImageAtWrite: its old image is read just before its write.
  int32_t newImage_ = -1;
  static constexpr int32_t kOldImageAtWrite = -2;
};

// A unit whose bytes live in a vector of their own (index pages, BLOB
// blocks); a cached record keeps its bytes beside its object instead.
class TByteBuffer : public TBuffer {
 public:
  explicit TByteBuffer(TBufferedFile& owner) : TByteBuffer(owner, true) {}
  // sizeData off: Data starts empty (the subclass sizes it).
  TByteBuffer(TBufferedFile& owner, bool sizeData);

  // Also the common bytes of Data.
  void Assign(const TBuffer& other) override;
  void SetData(const void* source) override;
  void GetData(void* dest) const override;
  // Zero-fills Data.
  void Clear(int32_t tag) override;
  void LoadFromImage(const uint8_t* image) override;
  void SaveToImage(uint8_t* image) override;
  bool EqualTo(const TBuffer& other) const override;
  bool EqualToData(const void* p) const override;

  // Reallocates Data only when the size changes.
  void SetSize(int32_t size);
  int32_t Size() const { return static_cast<int32_t>(Data.size()); }

  std::vector<uint8_t> Data;
};

class TBufferedFile : public TEngineFile {
 public:
  explicit TBufferedFile(TBufferedTable& table, TEngineCore* engine = nullptr);
  ~TBufferedFile() override;

  // Opens only when not open.
  void Open() override;
  // Frees every buffer without writing it, then closes.
  void Close() override;
  void CreateFile() override;

  // ---- Slots of the table file classes ----------------------------------------

  virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
  // Raises the file's corrupt error (data, index or BLOB buffers).
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  // Raises KORVEX_TABLEFULL when one more unit would pass the engine's limits.
  virtual void CheckCanGrow() = 0;
  // UnitCount + 1, header marked changed.
  virtual void AddUnit() = 0;
  virtual int32_t GetMaxBufferCount() = 0;
  virtual int32_t GetReadAheadLimit() = 0;
  virtual int32_t GetUnitSize() = 0;
  virtual int32_t GetBufferSize() = 0;
  virtual int64_t GetDataOffset() = 0;
  virtual uint32_t GetUnitCount() = 0;
  virtual uint32_t GetHeaderChangeCount() = 0;
  virtual int32_t GetCapacityStep() = 0;
  // Units to read ahead for a cursor: 1 here; data and BLOB files ask the
  // cursor, up to the read-ahead limit.
  virtual int32_t GetReadAheadCount(TBufferCursor* cursor, int direction);
  // Capacity := budget; read-ahead limit from GetReadAheadLimit.
  virtual void ResetCache();
  virtual void ReadHeader() = 0;
  // Writes the header when forced or changed; true when written.
  virtual bool WriteHeader(bool force) = 0;
  // Marks the header changed and the table modified.
  virtual void MarkHeaderChanged() = 0;
  // Cuts the file at DataOffset and drops every cached unit. A temporary
  // file already cut there and not written past it since is left as it is.
  virtual void Truncate();
  virtual void CheckHeader() = 0;
  virtual void VerifyHeader(TBufferCursor* cursor, bool reportOnly) = 0;
  // Re-reads the header; true when its change counter differs from the one held.
  virtual bool HeaderChanged() = 0;

  // ---- The cache -----------------------------------------------------------------
  // The data file keeps its records in groups of its own and overrides the
  // virtual calls below (its GetBuffer is never used).

  // The pinned buffer of unit `number`, or false with no buffer when another
  // user changed the table (the caller starts its step again on the refreshed
  // table). Unit UnitCount + 1 is appended: a new zeroed buffer, no read.
  bool GetBuffer(TBufferCursor* cursor, int32_t tag, TBuffer*& buffer, int direction, bool readAhead,
                 uint32_t number);
  // Unpins; a null buffer is ignored.
  void ReleaseBuffer(TBuffer* buffer);
  // Writes the dirty, unpinned buffers in runs of consecutive units; true
  // when anything was written. Outside eviction a dirty pinned buffer is a
  // corrupt cache.
  virtual bool FlushDirty(bool evicting);
  // A run is written in slices of at most this many bytes (one unit when
  // units are larger), so a commit needs no second copy of all its units;
  // its write and old-image buffers (freed after the flush) stay this small.
  // They add to the commit's resident peak; slices four times as large
  // saved only write calls.
  static constexpr size_t kMaxWriteBytes = size_t{64} << 10;
  // Short runs are written a group of at most this many bytes at a time
  // (one unit at least), their journal blocks with one write.
  static constexpr size_t kGroupBytes = size_t{64} << 10;
  // How many bytes of new images a flush packs ahead for the journal (at
  // least one unit); the others are compared as they are written. Tests
  // lower it to make small flushes take that path.
  static void SetNewImageBudget(size_t bytes) { newImageBudget_ = bytes; }
  // Unit-sized buffers of disk images given up (a page read again, or one
  // past the last written ones), for the next unit that keeps an image: a
  // small flush's pages then take no fresh memory. Empty when none.
  std::vector<uint8_t> TakeImageBuffer();
  void GiveImageBuffer(std::vector<uint8_t>&& bytes);
  // Frees every buffer, dirty or not (the table discards its cache).
  virtual void FreeAllBuffers();
  // Frees least recently used clean buffers until no more than the budget
  // remain (flushing first outside a transaction), then capacity :=
  // max(count, budget).
  virtual void TrimCache();

  int64_t GetFileEnd();
  // The table's rollback journal and this file's slot in it (nullptr: none).
  // Every write of the file is journaled first.
  void SetJournal(TTableJournal* journal, int slot) {
    journal_ = journal;
    journalSlot_ = slot;
  }
  void WriteBuffer(const void* buffer, int32_t count) override;
  // WriteBuffer for count bytes of the system file `from` at fromOffset,
  // copied by the system at the position (past the header area); false
  // when the files cannot copy so: the caller writes the bytes itself.
  bool WriteCopied(int from, int64_t fromOffset, int32_t count);
  bool CopyRefused() const { return copyRefused_; }
  // A write is about to cover bytes of the first kHeaderAreaSize.
  static constexpr int64_t kHeaderAreaSize = 512;
  virtual void BeforeHeaderAreaWrite() {}
  // The byte ranges a flush of the dirty units will write, with the old and
  // new images of the units compared block by block (the new ones held
  // until the units are written or the next call; the old ones of units
  // past a small flush's are read as each unit is written).
  void AddDirtyRegions(std::vector<TTableJournal::Region>& regions) { AddDirtyRegions(regions, SIZE_MAX, {}); }
  // The same regions handed to `prepare` a batch at a time: whenever
  // `regions` holds `batch` of them, and once at the end with the rest; the
  // list is emptied after each. `prepare` is also told how many regions
  // this call adds in all (0 when the file cannot tell ahead). A commit
  // that spilled or changed thousands of units holds no list of them all.
  // The batches together are exactly AddDirtyRegions' list.
  using TRegionBatch = std::function<void(std::vector<TTableJournal::Region>& regions, size_t added)>;
  virtual void AddDirtyRegions(std::vector<TTableJournal::Region>& regions, size_t batch, const TRegionBatch& prepare);
  // Journals the dirty units as the slot's file of `journal`: `regions`
  // (the header's) and AddDirtyRegions' go to Prepare a batch at a time,
  // the first with `headerImage`, and the journal's list of what it covers
  // takes its room once when the file tells how many regions come.
  void JournalDirtyRegions(TTableJournal& journal, int slot, std::vector<TTableJournal::Region>& regions,
                           const uint8_t* headerImage, int64_t headerSize, size_t batch = kJournalRegionBatch);
  // A commit's batch (20 KiB of regions).
  static constexpr size_t kJournalRegionBatch = 512;
  // The unit is about to change (called before its bytes do): while it is
  // clean its bytes are the file's, so they are kept as its old image and
  // the journal reads none for it. Nothing when it is dirty already, or
  // when the file keeps images of its own (index pages).
  void KeepOldImage(TBuffer& buffer);
  std::string GetTableName() const { return table_.TableName(); }
  std::string GetDatabaseName() const { return table_.DatabaseName(); }

  TBufferedTable& Table() const { return table_; }
  virtual int32_t BufferCount() const { return static_cast<int32_t>(buffers_.Size()); }
  // A table reached through a server has no cache: every unit read is
  // refused (KORVEX_REMOTEINVREQUEST), nothing is kept.
  void RefuseCache() { buffers_.Refuse(); }
  bool CacheRefused() const { return buffers_.Refused(); }
  int32_t Capacity() const { return capacity_; }
  int32_t ReadAheadLimit() const { return readAheadLimit_; }
  // The cached buffer of a unit, or nullptr (no recency change).
  TBuffer* FindCached(uint32_t number) const;
  // Clean buffers from the most recently loaded, cleaned or given a second
  // chance.
  TBuffer* Head() const { return head_; }
  // Dirty units: cached buffers whose Dirty is set, and spilled units.
  virtual int32_t DirtyCount() const { return static_cast<int32_t>(dirty_.size() + spilledUnits_.Size()); }
  // Units waiting in the spill file.
  int32_t SpilledUnitCount() const { return static_cast<int32_t>(spilledUnits_.Size()); }
  bool IsUnitSpilled(uint32_t number) const { return spilledUnits_.Contains(number); }
  // Units a transaction's cache holds before it spills dirty ones; 0: it
  // never spills (it grows). Only units that can pack their disk image
  // ahead (PackImage) may spill.
  virtual int32_t GetSpillThreshold() { return 0; }
  // A transaction's index pages may take this many bytes before they spill
  // (tests lower it; 0: spill at the cache's budget).
  static void SetTransactionPageBytes(size_t bytes) { transactionPageBytes_ = bytes; }
  static size_t TransactionPageBytes() { return transactionPageBytes_; }
  // Bytes of read images the units dirtied between two flushes may take
  // over as their disk images (tests lower it).
  static void SetAdoptedImageBytes(size_t bytes) { adoptedImageBytes_ = bytes; }
  static size_t AdoptedImageBytes() { return adoptedImageBytes_; }
  // Moves whenever a cached unit's content may have changed (a buffer made
  // dirty, loaded, cleared, dropped); equal stamps mean every cached unit
  // still holds what it held, so a copy taken from one is still exact.
  uint64_t ChangeStamp() const { return changeStamp_; }
  void NoteChange() { ++changeStamp_; }
  // A buffer's Dirty flag changed (called by the flag).
  void DirtyChanged(TBuffer* buffer);
  // Checks every invariant above over the whole cache (KORVEX_INVARIANT:
  // nothing in a build that compiles the checks out).
  virtual void VerifyCache() const;

 protected:
  // Room for the old image of unit `number`, about to change while its
  // bytes are the file's (the caller fills it with them, as on disk); nullptr
  // when the journal takes none, the unit's image is kept already or the
  // budget is spent.
  uint8_t* OldImagePlace(uint32_t number);
  // The image kept of a unit, or nullptr.
  const uint8_t* OldImageOf(uint32_t number) const;
  // Forgets every old image KeepOldImage kept.
  void ForgetOldImages();
  bool KeepsOldImages() const { return oldImageCount_ > 0; }
  size_t OldImageCount() const { return oldImageCount_; }
  // One unit more of capacity taken from room another cache lends; false
  // (the default) when none is lent.
  virtual bool BorrowUnit() { return false; }
  // In a transaction, one unit more of capacity instead of a spill of
  // changed units, when the other cache's changes make less use of their
  // room; false (the default) when none is lent.
  virtual bool BorrowChangedRoom() { return false; }
  // Spilled units read back since the spill began (halved now and then
  // by the borrower, so recent restores weigh most).
  uint64_t RestoredUnits() const { return restoredUnits_; }
  void HalveRestoredUnits() { restoredUnits_ /= 2; }
  // One unit less of capacity: room not in use, or the least recently used
  // clean unpinned unit (freed) when it was not used since eviction passed
  // it unless `evenUsed`; false when neither.
  bool ReleaseCapacity(bool evenUsed);
  // The unit eviction would look at first (the clean list's tail), and a
  // step past it: it goes to the head, its use bit kept.
  const TBuffer* Coldest() const { return tail_; }
  void PassColdest();
  // The budget: bufferBytes / (GetBufferSize + objectSize), at most
  // countLimit, at least 1; countLimit when GetBufferSize is 0.
  int32_t BudgetFromSettings(int32_t bufferBytes, int32_t countLimit, int32_t objectSize);

 private:
  // A buffer for a new unit, linked at Head and entered in Buffers.
  TBuffer* TakeBuffer(int32_t tag, uint32_t number);
  TBuffer* MakeBuffer(int32_t tag, uint32_t number);
  TBuffer* FindVictim();
  // Removes a buffer from Buffers (corrupt error when missing) and gives it.
  std::unique_ptr<TBuffer> Detach(TBuffer* buffer);
  void ReadUnits(TBufferCursor* cursor, int32_t tag, int direction, uint32_t number, int32_t count);
  bool FreeOneBuffer();
  // Writes a batch of dirty unpinned units (the least recently used first)
  // to the spill file and frees their buffers; false when none can go.
  // A failed write raises KORVEX_WRITEERR and leaves them cached.
  bool SpillUnits();
  // The spilled unit back in a new buffer of the cache, dirty; a failed
  // read raises KORVEX_READERR and leaves it spilled.
  TBuffer* RestoreUnit(int32_t tag, uint32_t number);
  // Forgets every spilled unit and closes the spill file.
  void DropSpilledUnits();
  // Frees the spill's and restore's scratch (they grow again when needed).
  void ReleaseSpillScratch() {
    unitSpillScratch_.clear();
    unitSpillScratch_.shrink_to_fit();
    unitRestoreScratch_.clear();
    unitRestoreScratch_.shrink_to_fit();
  }
  // Lists the spilled units in order (unitSpillOrder_).
  void SortSpilledUnits();
  // Writes flushList_[first, last): the journal's blocks of them all, then
  // each run of consecutive units with one write.
  void WriteGroup(size_t first, size_t last);
  // The old images of the group's units compared at write (oldAt_ says
  // where each was read whole).
  void ReadOldImagesOfGroup(size_t first, size_t last);
  // Old bytes this close are read with one call.
  static constexpr size_t kOldReadGap = 16 << 10;
  // The journal forgets the new images; a large set of them is freed.
  void ReleaseNewImages();
  // The file's size on disk now (INT64_MAX when it cannot be told).
  int64_t FileEnd();
  // Reads the old images of `count` units from `start`: how many units were
  // read whole (the file may end before; none after a failed read).
  size_t ReadOldImages(int64_t start, uint8_t* images, size_t count);
  // The unit's image packed by AddDirtyRegions, when it has not changed
  // since, or nullptr.
  const uint8_t* NewImageOf(const TBuffer* buffer);

  // The last units read that compare blocks (index pages), as read: a
  // small flush that changes one of them takes its old image from here
  // instead of reading it again. Kept only while the journal takes blocks;
  // a write over one, and every drop of the cache, forgets it.
  // `whole`, when given, holds exactly that image: its bytes are taken
  // over instead of copied (it gets the ones they replace).
  void KeepReadImage(uint32_t number, const uint8_t* image, std::vector<uint8_t>* whole = nullptr);
  const uint8_t* ReadImageOf(uint32_t number);
  // A unit just made dirty takes its read image as its disk image (it
  // is the file's: nothing was written over it since it was read), so
  // the flush reads none for it; within the budget.
  void AdoptReadImage(TBuffer& buffer);
  // Forgets those of the units in [start, end) (bytes of the file).
  void ForgetReadImages(int64_t start, int64_t end);
  // Every dirty unit's disk image and every read image goes, and none is
  // taken over again until the flush.
  void DropAdoptedImages();
  // Forgets the old images KeepOldImage kept of the units in [start, end).
  void ForgetOldImages(int64_t start, int64_t end);

  // Enters or leaves Buffers, keeping the dirty list in step.
  void SetCached(TBuffer* buffer, bool cached);
  void ListDirty(TBuffer* buffer);
  void UnlistDirty(TBuffer* buffer);
  // Puts the dirty list in unit order.
  void SortDirty();

  void LinkAtHead(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  void MoveToHead(TBuffer* buffer);

  TBufferedTable& table_;
  TTableJournal* journal_ = nullptr;
  int journalSlot_ = 0;
  // Where the last Truncate cut the file, until a write reaches past it or
  // the file is opened again; -1 when not known.
  int64_t cutAt_ = -1;
  bool copyRefused_ = false;  // the system could not copy into this file
  TBufferMap buffers_;
  int32_t capacity_ = 1;
  TBuffer* head_ = nullptr;
  TBuffer* tail_ = nullptr;
  std::vector<TBuffer*> dirty_;
  // A unit a flush writes: a cached buffer, or (Buffer null) a spilled
  // unit and its slot.
  struct TFlushUnit {
    TBuffer* Buffer;
    uint32_t Number;
    uint32_t Slot : 31;
    uint32_t OldAtWrite : 1;  // a spilled unit's old image is read at its write
  };
  static_assert(sizeof(void*) != 8 || sizeof(TFlushUnit) == 16, "a flush's list takes 16 bytes a unit");
  std::vector<TFlushUnit> flushList_;
  int64_t flushFileEnd_ = -1;  // the file's size when the flush began (-1: not asked yet)
  static bool OldImageAtWrite(const TFlushUnit& unit) {
    return unit.Buffer != nullptr ? unit.Buffer->newImage_ == TBuffer::kOldImageAtWrite : unit.OldAtWrite;
  }
  // Spilled units by number: their slots in unitSpill_, each holding the
  // unit's packed image.
  TSpilledUnits spilledUnits_;
  TSpillFile unitSpill_;
  std::vector<std::pair<uint32_t, uint32_t>> unitSpillOrder_;  // number, slot
  std::vector<TBuffer*> unitSpillBatch_;
  std::vector<uint32_t> unitSpillSlots_;
  TScratchBytes unitSpillScratch_;
  TScratchBytes unitRestoreScratch_;
  size_t spillHand_ = 0;  // where the next spill looks first in dirty_
  uint64_t restoredUnits_ = 0;
  // A spill batch is at most this many bytes; its scratch stays until the
  // transaction's flush.
  static constexpr size_t kSpillBatchBytes = size_t{64} << 10;
  // In a transaction, changed units spill before clean ones are fewer
  // than capacity / kCleanShare.
  static constexpr int32_t kCleanShare = 8;
  static size_t transactionPageBytes_;
  static size_t adoptedImageBytes_;
  size_t adoptedImages_ = 0;  // read images taken over since the last flush
  // Past the spill threshold the taken-over images went: none is taken
  // again until the flush.
  bool adoptionStopped_ = false;
  std::vector<uint8_t> readImage_;
  int64_t readStart_ = 0;
  int32_t readLength_ = 0;
  TScratchBytes writeImage_;
  // Old images of units that keep none: read for the units packed ahead,
  // or for a group of units just before its write.
  TScratchBytes oldImages_;
  TScratchBytes gapImages_;  // reads of old bytes with units between
  // The units packed ahead whose old images AddDirtyRegions reads first
  // (in order), and where each is (nullptr: not in the file).
  std::vector<uint32_t> aheadUnits_;
  std::vector<const uint8_t*> aheadAt_;
  TScratchBytes aheadImages_;
  std::vector<const uint8_t*> oldAt_;  // a group's old images (nullptr: not read)
  // Units packed by AddDirtyRegions (for the journal) and written as they
  // are, unless changed since.
  TScratchBytes newImages_;
  struct TNewImage {
    const TBuffer* Buffer;
    uint32_t Number;
    uint32_t Changes;
  };
  std::vector<TNewImage> newImageOf_;
  std::vector<uint32_t> plainUnits_;  // AddDirtyRegions' working list
  struct TReadImage {
    uint32_t Number = 0;  // 0: none
    std::vector<uint8_t> Bytes;
  };
  // Old images kept by KeepOldImage since the last flush: a hash table of
  // unit numbers (open addressing, 0 free, a power of two of slots, at most
  // half used) to their place: byte At of the blocks laid end to end.
  struct TOldImage {
    uint32_t Number = 0;
    uint32_t At = 0;
  };
  std::vector<TOldImage> oldImageOf_;
  size_t oldImageCount_ = 0;
  // The images in blocks of kOldImageBlock bytes (one image at least), none
  // across two: the store grows without copying what it holds (a grown
  // vector held both copies at once), and its small blocks take room the
  // heap has free where a large one would grow it. A place is the block's
  // number above 16 bits and the offset in it below; units larger than
  // kOldImageUnitMost keep no image.
  static constexpr size_t kOldImageBlock = size_t{1} << 10;
  static constexpr size_t kOldImageUnitMost = size_t{64} << 10;
  std::vector<std::unique_ptr<uint8_t[]>> oldImageBlocks_;
  size_t oldImageBlockBytes_ = 0;  // the size of the last block
  size_t oldImageBlockUsed_ = 0;   // and its bytes handed out
  size_t oldImageHeld_ = 0;        // bytes of all blocks
  bool oldImagesFull_ = false;     // the budget is spent
  uint8_t* OldImageAt(uint32_t at) const { return oldImageBlocks_[at >> 16].get() + (at & 0xFFFF); }
  // The slot of the unit, or of the free one where it would go.
  size_t OldImageSlot(uint32_t number) const;
  // Bytes of old image blocks at most (the rest are read by the journal,
  // in runs). Enough for the transactions of a day's work; a large one
  // reads its old bytes from the file at the commit, which costs less than
  // keeping megabytes of fresh memory through it.
  static constexpr size_t kOldImageBytes = size_t{256} << 10;
  static constexpr size_t kReadImages = 16;
  std::array<TReadImage, kReadImages> readImages_{};
  size_t nextReadImage_ = 0;
  bool readImagesKept_ = false;  // any Number set
  // Bit n % 64 of every kept unit n (and of some gone since): a write of
  // units none of whose bits is set leaves the kept images alone.
  uint64_t readImageBits_ = 0;
  // Given-up image buffers, at most kImageBufferBytes of them.
  static constexpr size_t kImageBufferBytes = size_t{64} << 10;
  std::vector<std::vector<uint8_t>> imageBuffers_;
  // Units whose buffers kept the image of their last small flush, the
  // latest last. At the end of a flush all but the last kWrittenImages give
  // theirs up: a day of small flushes would leave an image beside every
  // page it wrote (the journal reads the others' old bytes again).
  static constexpr size_t kWrittenImages = 64;
  std::vector<uint32_t> writtenImages_;
  void NoteWrittenImage(uint32_t number);
  void DropOldWrittenImages();
  // Small flushes pack all their pages ahead (one journal write); a large
  // one touches no megabyte of fresh memory for them.
  static inline size_t newImageBudget_ = size_t{64} << 10;
  int32_t readAheadLimit_ = 1;
  uint64_t changeStamp_ = 1;
};

// Gives back the pin of a buffer of the file.
inline void ReleasePinned(TBufferedFile& file, TBuffer* buffer) { file.ReleaseBuffer(buffer); }

// A buffer pinned by GetBuffer (or a routine built on it), given back with
// ReleaseBuffer when the handle goes or is reset: the one way the engine
// holds a pin across a scope. Move-only; an empty handle holds nothing.
template <typename Buffer = TBuffer>
class TPinnedBuffer {
 public:
  TPinnedBuffer() = default;
  // Takes over the pin of `buffer` (nullptr: holds nothing).
  TPinnedBuffer(TBufferedFile& file, Buffer* buffer) : file_(&file), buffer_(buffer) {}
  ~TPinnedBuffer() { Reset(); }
  TPinnedBuffer(TPinnedBuffer&& other) noexcept
      : file_(other.file_), buffer_(std::exchange(other.buffer_, nullptr)) {}
  TPinnedBuffer& operator=(TPinnedBuffer&& other) noexcept {
    if (this != &other) {
      Reset();
      file_ = other.file_;
      buffer_ = std::exchange(other.buffer_, nullptr);
    }
    return *this;
  }

  Buffer* Get() const { return buffer_; }
  Buffer* operator->() const { return buffer_; }
  Buffer& operator*() const { return *buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }

  // Gives the pin back now.
  void Reset() {
    if (buffer_ != nullptr) ReleasePinned(*file_, std::exchange(buffer_, nullptr));
  }
  // Gives the pin back and takes over the pin of another buffer of the file.
  void Reset(Buffer* buffer) {
    Reset();
    buffer_ = buffer;
  }
  // Hands the pin to the caller, who releases it.
  Buffer* Release() { return std::exchange(buffer_, nullptr); }

 private:
  TBufferedFile* file_ = nullptr;
  Buffer* buffer_ = nullptr;
};

inline TDirtyFlag& TDirtyFlag::operator=(bool value) {
  if (value) {
    ++buffer_.Changes;
    buffer_.Owner().NoteChange();
  }
  if (value != value_) {
    value_ = value;
    buffer_.Owner().DirtyChanged(&buffer_);
  }
  return *this;
}

}  // namespace korvex
