// TDataFile: the data file of a table and its record cache (TRecord, kept
// in groups of consecutive records, TRecordGroup).
//
// Layout: the 512-byte data header (never enciphered), the field
// definitions at 512 (768 bytes each; one cipher buffer), then the records:
// record n at 512 + 768 x field count + (n - 1) x record size, each
// enciphered by itself. Deleted records form a last-in first-out chain from
// the header's first free record through each record's link.
//
// The header and definitions stay in memory while the table is open; the
// header is written only when marked changed (or forced), the definitions
// only when changed. Counts read from the file are checked before they size
// anything: a field count above 1024 or a record too small for the system
// part refuses the open with KORVEX_HEADERCORRUPT. Errors name the table and
// the database. One open table's thread uses the file; transfers run inside
// the file's access lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/field_definition.h"
#include "engine/values/record_layout.h"
#include "engine/storage/record_runs.h"
#include "engine/storage/region_wait.h"
#include "engine/storage/spill_file.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_header_file.h"
#include "engine/storage/table_headers.h"

namespace korvex {

class TDataFile;
using TItemSource = std::function<int32_t(void* destination, int32_t capacity)>;

inline constexpr int kMaxFieldCount = 1024;
inline constexpr int kMaxBlobFieldCount = 128;

class TRecordGroup;

// A cached record: its state, four bytes beside the others of its group;
// its bytes lie in the group's block. Only the cache makes records.
class TRecord {
 public:
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

  // The record's bytes.
  inline uint8_t* Bytes();
  const uint8_t* Bytes() const { return const_cast<TRecord*>(this)->Bytes(); }
  inline int32_t ByteCount() const;
  // The bytes in; the record becomes dirty.
  void SetData(const void* source);
  void GetData(void* dest) const;
  bool EqualToData(const void* p) const;
  // The record must reach the disk with the next flush.
  void MarkDirty();
  bool IsDirty() const { return dirty_; }
  uint16_t PinCount() const { return pins_; }

  uint8_t GetStatus() const { return Bytes()[kRecordStateOffset]; }
  void SetStatus(uint8_t state);
  // The link of a deleted record, else 0.
  uint32_t GetNextFree() const;
  // Stores the link and marks the record changed.
  void SetNextFreeChanged(uint32_t next);
  // Stores the link only (a record's own number before a real change).
  void SetNextFree(uint32_t next);
  uint32_t GetRecordID() const;
  void SetRecordID(uint32_t id);
  MD5Digest GetRecordHash() const;
  void SetRecordHash(const MD5Digest& hash);

  // The record's number (its group's first + its place).
  inline uint32_t Number() const;

 private:
  friend class TDataFile;
  friend class TRecordGroup;
  TRecord() = default;
  inline TRecordGroup& Group() const;

  uint16_t pins_ = 0;
  uint8_t index_ = 0;  // place in its group
  bool dirty_ = false;
};

// Consecutive records cached together: one map entry, one block and one
// place in the recency list for up to 64 records of at most a page. A
// record is valid once it holds the file's bytes (or is new; only then is
// its state made); the group is evicted whole, only when none of its
// records is pinned or dirty.
class TRecordGroup {
 public:
  static constexpr int32_t kMaxRecords = 64;
  static constexpr int32_t kTargetBytes = 4096;

  TRecord* Records() { return reinterpret_cast<TRecord*>(this + 1); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1) + StateBytes(Count); }
  // Bytes of the records' states (the bytes after them stay word-aligned).
  static constexpr size_t StateBytes(uint32_t count) { return (count * sizeof(TRecord) + 7) & ~size_t{7}; }
  TRecord& At(uint32_t index) { return Records()[index]; }
  bool IsValid(uint32_t index) const { return (Valid >> index) & 1u; }

  TDataFile* File = nullptr;
  uint32_t First = 0;       // number of its first record
  int32_t RecordSize = 0;
  uint32_t Count = 0;       // records per group
  uint32_t Pins = 0;        // of all its records
  int32_t DirtySlot = -1;   // place in the file's dirty groups, or -1
  bool Referenced = false;  // used since eviction last passed it
  uint64_t Valid = 0;
  uint64_t Dirty = 0;
  // In the clean list, towards the least recently used, or (dirty) in the
  // dirty list, towards the least recently dirtied.
  TRecordGroup* Next = nullptr;
  TRecordGroup* Prior = nullptr;
};

inline TRecordGroup& TRecord::Group() const {
  auto* first = const_cast<TRecord*>(this) - index_;
  return *(reinterpret_cast<TRecordGroup*>(first) - 1);
}
inline uint8_t* TRecord::Bytes() {
  TRecordGroup& group = Group();
  return group.Bytes() + static_cast<size_t>(index_) * static_cast<size_t>(group.RecordSize);
}
inline int32_t TRecord::ByteCount() const { return Group().RecordSize; }
inline uint32_t TRecord::Number() const { return Group().First + index_; }

// An index page cache that borrows room of the record cache.
class TCacheBorrower {
 public:
  virtual ~TCacheBorrower() = default;
  // Frees one borrowed unit (its room goes back through TakeBackGroups):
  // the least recently used clean one, when not used since eviction last
  // passed it unless `evenUsed`; false when none can go.
  virtual bool GiveBackUnit(bool evenUsed) = 0;
  // One step over the borrower's units while it holds lent room: the unit
  // eviction would look at first is freed when unused for the last four
  // turns (true), else it goes to the far end, its use bit kept.
  virtual bool PassBorrowedUnit() = 0;
  // A turn of the records' cache ended (as many misses as it keeps groups).
  virtual void NextTurn() = 0;
  // Units the borrower caches: the steps of one pass.
  virtual int32_t CachedUnits() const = 0;
  // In a transaction: the borrower's changed units make more use of their
  // room than the changed records of theirs (see TDataFile::ChangedUse).
  virtual bool ChangesHotterThanRecords() = 0;
};

class TDataFile : public TTableHeaderFile<TDataHeader> {
 public:
  explicit TDataFile(TTableFileOwner& table, TEngineCore* engine = nullptr);

  std::string GetName() const override { return GetTableName(); }
  // Opens through the cache, reads and checks the header (version and
  // signature, field count, record size), finds the password of an
  // encrypted table and reads the definitions. Nothing is written.
  void Open() override;
  // Open without the field definitions (ReadFieldDefinitions reads them).
  void OpenHeaderOnly();
  void Close() override;
  // An empty file and a fresh header in memory (marked changed, not written).
  void CreateFile() override;

  // Records are cached in groups (GetRecord), never as single buffers: the
  // generic cache of the base class stays empty and refuses to make one.
  std::unique_ptr<TBuffer> NewBuffer() override;

  // ---- The record cache ----------------------------------------------------
  // Records are cached in groups of consecutive numbers (TRecordGroup); the
  // rules are the buffered file's: a pinned record is never reloaded,
  // evicted or written; dirty records reach the disk only through
  // FlushDirty, which writes each run of consecutive dirty records with one
  // write. Inside a transaction nothing reaches the table before the commit:
  // once the cache is full of dirty groups, the least recently dirtied ones
  // go to a private spill file (enciphered as on disk), with the unchanged
  // records cached beside them, and come back from there when read; the
  // commit's flush writes the changed ones with the others.

  // The pinned record n, or false with no record when another user changed
  // the table. Record UnitCount + 1 is appended: new, zeroed and dirty.
  bool GetRecord(TBufferCursor* cursor, uint32_t n, TRecord*& record, bool readAhead = false,
                 int direction = kNoDirection);
  // The same for a read that keeps no record: when the walk's batch holds
  // record n (read ahead, not yet in a group), its bytes go straight to
  // `image` (room for `room` bytes), no group is made for it, and `record`
  // stays nullptr; otherwise as GetRecord.
  bool GetRecordImage(TBufferCursor* cursor, uint32_t n, TRecord*& record, uint8_t* image, size_t room,
                      bool readAhead, int direction);
  // Pins a record of the cache again, as GetRecord's hit does (the caller
  // knows it is still cached: no group changed since it had it).
  void PinCached(TRecord& record);
  // Appends a record past the last one (the free chain must be empty)
  // holding `image` and dirty, as GetRecord's new record written with
  // SetData would be, and returns its number. Appends in a row find their
  // group without a lookup while the cache has not changed between them.
  uint32_t AppendRecordImage(const uint8_t* image);
  // Unpins; a null record is ignored.
  void ReleaseBuffer(TRecord* record);
  // The record is about to change: while it is clean its bytes are the
  // file's, so they are kept (enciphered as on disk) as its old image for
  // the journal; once the transaction spilled, only when neither neighbour
  // is changed (the flush reads runs of changed records from the file).
  void KeepOldImage(TRecord& record);
  // The cached record n, or nullptr (no recency change).
  TRecord* FindRecord(uint32_t n) const;
  bool FlushDirty(bool evicting) override;
  using TBufferedFile::AddDirtyRegions;
  // A commit of scattered records makes thousands of regions; the count
  // passed to `prepare` is exact.
  void AddDirtyRegions(std::vector<TTableJournal::Region>& regions, size_t batch,
                       const TRegionBatch& prepare) override;
  void FreeAllBuffers() override;
  void TrimCache() override;
  void ResetCache() override;
  // Writes the dirty groups and gives the cache's memory back to the
  // system (its runs end); reads fill it again. Nothing is given back in
  // a transaction, while a record is pinned or with groups spilled.
  void GiveBackGroups();
  // While a statement holds many rows of its answer in memory, a table it
  // reads that the cache holds whole (or reads in file order) gives back
  // its groups' memory and keeps at most 1/kCappedShare of its budget
  // (kMinGroups at least) until LiftGroupCap: the answer's rows take the
  // room. Only a clean cache outside a transaction with nothing pinned or
  // spilled is given back (no write is made); false when nothing was.
  bool CapGroups();
  static constexpr int32_t kCappedShare = 8;
  // Whether the groups of the budget hold every record of the file.
  bool HoldsWholeFile() {
    return static_cast<int64_t>(GetUnitCount()) <= static_cast<int64_t>(groupCapacity_ + lentGroups_) * perGroup_;
  }
  void LiftGroupCap();
  bool GroupsCapped() const { return groupCap_ > 0; }
  // Dirty records, cached or spilled.
  int32_t DirtyCount() const override { return dirtyRecords_ + spilledRecords_; }
  // Record n's group waits in the spill file: it is not cached, and the
  // table file lacks its changes (read it through GetRecord).
  bool IsSpilled(uint32_t n) const {
    return n != 0 && spilled_.Contains(GroupKey(n));
  }
  // Records read ahead for a walk over a table larger than the cache, kept
  // outside the groups until it reaches them.
  size_t AheadRecordCount() const { return aheadSorted_.size(); }
  // Batches read ahead since the file was opened.
  uint64_t AheadBatchCount() const { return aheadBatches_; }
  // Groups in the spill file.
  int32_t SpilledGroupCount() const { return static_cast<int32_t>(spilled_.Size()); }
  // The commit's spill reads: the most bytes of slots read with one call,
  // and a slot-order stretch's bytes (tests lower them to make a small
  // spill take the slot-order path).
  static void SetSpillReadBytes(size_t whole, size_t stretch) {
    spillReadWholeBytes_ = whole;
    spillStretchBytes_ = stretch;
  }
  // Cached groups.
  int32_t BufferCount() const override { return static_cast<int32_t>(groups_.Size()); }
  void VerifyCache() const override;
  // Records per group (a power of two).
  uint32_t RecordsPerGroup() const { return perGroup_; }
  // The dirty (or valid) bits of a group whose every record is set.
  uint64_t WholeGroupBits() const { return perGroup_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << perGroup_) - 1; }
  // Groups the cache holds before it evicts (in a transaction, spills; it
  // grows only when every group is pinned).
  int32_t GroupCapacity() const { return groupCapacity_; }

  // ---- Room lent to the table's index page cache ----
  // A table's record and index caches share their bytes: the index cache
  // may take room from the groups (at most half of the records' bytes) when
  // its pages are used more than the groups it displaces, and gives it back
  // when its pages go cold and the groups are wanted.
  void SetBorrower(TCacheBorrower* borrower) { borrower_ = borrower; }
  TCacheBorrower* Borrower() const { return borrower_; }
  // Groups given up for one unit of `bytes` of the index cache: only cold,
  // clean, unpinned groups leave, and none while a walk's batch is out.
  // 0 when no room can be lent.
  int32_t LendGroups(size_t bytes);
  // In a transaction: groups given up for one unit of `bytes` of the index
  // cache, the least recently used clean ones freed, or else changed ones
  // spilled, until the groups fit the smaller budget; at most
  // kMostLentInTransaction of the records' bytes are lent. 0 when no room
  // can be lent (a memory table, a walk's batch out, every group pinned).
  int32_t LendChangedGroups(size_t bytes);
  static constexpr int32_t kMostLentInTransaction = 8;  // 7/8 of the bytes
  // How a transaction's changed records use their room: the spilled groups
  // read back (recent ones weigh most) and the bytes of every changed group,
  // cached or spilled. With keys touched at random, a byte more of room
  // saves about Restores / Bytes reads back per byte: the two caches lend
  // room to the one that saves more.
  struct TChangedUse {
    uint64_t Restores = 0;
    uint64_t Bytes = 0;
  };
  TChangedUse ChangedUse() const {
    return {restoredGroups_, static_cast<uint64_t>(dirtyGroups_.size() + spilled_.Size()) * groupBytes_};
  }
  void HalveRestoredGroups() { restoredGroups_ /= 2; }
  // Room of `groups` groups given back (the borrower freed what it kept
  // there, on the heap, where the groups that take the room back find it:
  // see TRecordRuns).
  void TakeBackGroups(int32_t groups);
  int32_t LentGroups() const { return lentGroups_; }
  // Bytes a cached group takes.
  size_t GroupBytes() const { return groupBytes_; }

  // The blocks of the record groups' runs are kept for the process's next
  // runs once the file lets them go (a query's answer, made again for each
  // execution); other files give them back to the heap.
  void KeepRecordsInRuns();
  // A hint for a cursor that knows the records it reads next (records in
  // key order lie anywhere in the cache): with slotOnly the memory line of
  // the group's map entry is asked for, a few steps later the group's head,
  // the record's state and its bytes. No read, no change, nothing when the
  // group is not cached.
  void PrefetchRecord(uint32_t n, bool slotOnly) const {
    if (n == 0 || perGroup_ == 0) return;
    const uint32_t key = GroupKey(n);
    if (slotOnly) {
      groups_.PrefetchSlot(key);
    } else if (!aheadWalk_.empty()) {
      // A walk served from its batch: the image of the record the walk
      // reaches that many steps on (its group is made when it is reached),
      // once: a walk over hidden entries asks again at every step.
      if (const size_t at = aheadNext_ + kAheadPrefetchDistance; at < aheadWalk_.size() && at != aheadAsked_) {
        aheadAsked_ = at;
        PrefetchImage(AheadImage(at), static_cast<size_t>(shapeSize_));
      }
    } else if (const TRecordGroup* group = groups_.Find(key)) {
      // Places from the file's shape: the group itself is not read here.
      const uint32_t index = (n - 1) & (perGroup_ - 1);
      const auto* records = reinterpret_cast<const uint8_t*>(group + 1);
      const uint8_t* bytes = records + TRecordGroup::StateBytes(perGroup_) + static_cast<size_t>(index) * shapeSize_;
      TPointerMap<TRecordGroup>::PrefetchLine(group);
      TPointerMap<TRecordGroup>::PrefetchLine(records + index * sizeof(TRecord));
      for (int32_t at = 0; at < shapeSize_; at += 64) TPointerMap<TRecordGroup>::PrefetchLine(bytes + at);
    }
  }
  ~TDataFile() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckCanGrow() override;
  void AddUnit() override;
  int32_t GetMaxBufferCount() override;
  int32_t GetReadAheadLimit() override;
  int32_t GetUnitSize() override { return header_.RecordSize(); }
  int32_t GetBufferSize() override { return header_.RecordSize(); }
  int64_t GetDataOffset() override { return 512 + int64_t{kFieldDefinitionSize} * header_.FieldCount(); }
  uint32_t GetUnitCount() final {
    const int32_t next = header_.NextRecord();
    return next > 1 ? static_cast<uint32_t>(next - 1) : 0;
  }
  int32_t GetCapacityStep() override { return 64; }
  int32_t GetReadAheadCount(TBufferCursor* cursor, int direction) override;
  // Cuts the file after the definitions and resets the counters; the
  // definitions and options stay.
  void Truncate() override;
  // Raises KORVEX_HEADERCORRUPT (or KORVEX_CANNOTLOADLDDRV for a locale that
  // is not installed) at the first fault.
  void CheckHeader() override;
  using TTableHeaderFile::VerifyHeader;
  // Reports every fault to the log and, unless reportOnly, repairs what can
  // be repaired; true when nothing was wrong.
  bool VerifyHeader(TVerifyLog& log, bool reportOnly) override;
  bool HeaderChanged() override;

  // ---- Definitions ---------------------------------------------------------

  // Replaces the definitions (their offsets are the creator's); raises
  // KORVEX_BLOBLIMIT past 128 BLOB fields and KORVEX_RECTOOBIG for a record
  // of 65536 bytes or more.
  void SetFieldDefinitions(const std::vector<TFieldDefinition>& definitions);
  void ReadFieldDefinitions();
  bool WriteFieldDefinitions();
  void SetFieldDescription(int32_t position, const TFieldDefinition& definition);
  const std::vector<TFieldDefinition>& Fields() const { return fields_; }

  // Positions from 1; -1 and -2 give the system fields; nullptr otherwise.
  const TFieldDefinition* GetField(int32_t position) const;
  const TFieldDefinition* FindFieldByNumber(int32_t number);
  const TFieldDefinition* FindField(const std::string& name) const;
  // -1, -2, the position, or 0 when unknown.
  int32_t GetFieldPosition(const std::string& name) const;
  // Whether a definition's null flag and value lie inside a record.
  bool FieldFitsRecord(const TFieldDefinition& field) const;

  // ---- Header --------------------------------------------------------------

  // The four counters a server or a cursor's record-block stream reports:
  // the last record number (the header keeps it + 1), the last RecordID, the
  // last-updated date and time (days since 30 December 1899) and the record
  // count. Reading them from a reply is the remote layer's work.
  void SetReportedCounters(uint32_t lastRecord, uint32_t lastRecordId, double lastUpdated, uint32_t recordCount);

  void SetTableOptions(uint32_t locale, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                       const MD5Digest& passwordCheck, const std::string& description, uint32_t indexPageSize,
                       uint32_t blobBlockSize, uint32_t lastAutoInc);

  uint32_t GetRecordCount() const { return header_.RecordCount(); }
  void SetRecordCount(uint32_t value);
  void IncRecordCount();
  void DecRecordCount();
  uint16_t GetFieldCount() const { return header_.FieldCount(); }
  uint16_t GetBlobFieldCount() const { return header_.BlobFieldCount(); }
  uint16_t GetRecordSize() const { return header_.RecordSize(); }
  uint32_t GetLastRecordID() const { return header_.LastRecordID(); }
  void SetLastRecordID(uint32_t value);
  // The next RecordID (wrapping after 2147483647), stored as the last.
  uint32_t IncLastRecordID();
  uint32_t GetLastAutoIncValue() const { return header_.LastAutoIncValue(); }
  void SetLastAutoIncValue(uint32_t value);
  uint32_t IncLastBlobStamp();
  // The chain's head, or the next record number when the chain is empty.
  uint32_t GetFreeRecord() const {
    const uint32_t head = header_.FirstFreeRecord();
    return head != 0 ? head : static_cast<uint32_t>(std::max(header_.NextRecord(), 1));
  }
  void SetFreeRecord(uint32_t value);
  uint32_t GetBlobBlockSize() const { return header_.BlobBlockSize(); }
  uint32_t GetIndexPageSize() const { return header_.IndexPageSize(); }
  uint32_t GetLocaleId() const { return header_.LocaleId(); }
  void SetLocaleId(uint32_t value);
  uint16_t GetUserMajorVersion() const { return header_.UserMajorVersion(); }
  uint16_t GetUserMinorVersion() const { return header_.UserMinorVersion(); }
  uint8_t GetFormatVersion() const { return header_.FormatVersion(); }
  bool IsEncrypted() const { return header_.Encrypted(); }
  std::string GetDescription() const { return header_.Description(); }
  // Days since 30 December 1899 of the last header write.
  double GetLastUpdated() const { return header_.LastUpdatedStored() + kLastUpdatedDelta; }
  // While set, header writes keep the last-updated time the header has.
  void KeepLastUpdated(bool keep) { keepLastUpdated_ = keep; }
  bool DefinitionsChanged() const { return definitionsChanged_; }

  // ---- Lock regions (one attempt each) ----------------------------------

  bool LockRecordRegion(uint32_t record);
  bool UnlockRecordRegion(uint32_t record);
  // Records first to first + count - 1 as one region (their lock bytes are
  // adjacent, descending with the record number).
  bool LockRecordBlock(uint32_t first, uint32_t count);
  bool UnlockRecordBlock(uint32_t first, uint32_t count);
  // Gives the block back except the records of `keep` (ascending), which
  // stay locked, each as its own record region, without a moment unlocked.
  bool SplitRecordBlock(uint32_t first, uint32_t count, const std::vector<uint32_t>& keep);
  bool LockTableRegion();
  bool UnlockTableRegion();
  // The table region over the record regions (and blocks) the caller holds,
  // heldInside of them, in one step.
  bool CoverTableRegion(size_t heldInside);
  // Gives the table region back except the records of `keep` (any order),
  // which stay locked, each as its own record region, without a moment
  // unlocked.
  bool SplitTableRegion(std::vector<uint32_t> keep);
  // The byte of a user waiting for a record lock.
  bool LockWaiterRegion(bool lock);
  // The byte of record n's holder while it waits for the write lock.
  bool LockBlockedHolderRegion(uint32_t record, bool lock);
  bool LockSemaphoreRegion(int32_t semaphore);
  bool UnlockSemaphoreRegion(int32_t semaphore);
  // The waits of a refused lock of a record, the table or a semaphore.
  TRegionWait RecordRegionWait(uint32_t record);
  TRegionWait TableRegionWait();
  TRegionWait SemaphoreRegionWait(int32_t semaphore);

  // The table key when the table is encrypted, else nullptr.
  TCipherContext* CipherKey() { return header_.Encrypted() ? owner_.TableKey() : nullptr; }
  TTableFileOwner& Owner() const { return owner_; }

 protected:
  // The data header is never enciphered.
  TCipherContext* HeaderKey() override { return nullptr; }
  // The last-updated date and time.
  void StampHeader() override;

 public:
  // Raises the code naming this file's database and table.
  [[noreturn]] void RaiseError(uint16_t code);

 private:
  // Version, signature, field count and record size of a header just read.
  void CheckReadHeader();

  std::vector<TFieldDefinition> fields_;
  bool definitionsChanged_ = false;
  bool keepLastUpdated_ = false;
  TFieldDefinition recordId_;
  TFieldDefinition recordHash_;
  TRecordRunsHold recordRuns_;
  bool shelveRecordBlocks_ = false;  // KeepRecordsInRuns
  // The lowest and highest record numbers kept by KeepOldImage since the
  // store was last empty (the others need no look in it).
  uint32_t keptLow_ = UINT32_MAX;
  uint32_t keptHigh_ = 0;
  // The group of the last AppendRecordImage and the cache stamp after it.
  TRecordGroup* appendGroup_ = nullptr;
  uint64_t appendStamp_ = 0;

  // ---- record cache ----
  friend class TRecord;
  // Whether record n - 1 or n + 1 is changed (cached or spilled).
  bool NeighbourChanged(const TRecord& record) const;
  // At a transaction's first spill: the old images kept of records next to
  // a changed one are forgotten (the flush reads their runs from the file),
  // the others kept.
  void ForgetImagesOfRuns();
  // Records of a group of records of that size: a power of two, as many
  // as a page holds (at least one, at most kMaxRecords).
  static uint32_t GroupRecordsFor(int32_t recordSize);
  // Sets the group shape from the record size; the cache must be empty.
  void ShapeGroups();
  // A record size that moved with a re-read header: the cache is dropped
  // (refused while a record is pinned or dirty).
  void CheckShape() {
    if (header_.RecordSize() != shapeSize_) Reshape();
  }
  void Reshape();
  TRecordGroup* FindGroup(uint32_t n) const {
    return groups_.Size() == 0 ? nullptr : groups_.Find(GroupKey(n));
  }
  // The group of record n, made when missing (evicting a clean group, in a
  // transaction spilling dirty ones, or growing), its spilled records back.
  TRecordGroup* TakeGroup(uint32_t n);
  TRecordGroup* MakeGroup(uint32_t first, TRecordGroup* reuse);
  void FreeGroup(TRecordGroup* group);
  TRecordGroup* FindVictim();
  bool FreeOneGroup();
  // Inside a transaction: writes a batch of unpinned dirty groups, the least
  // recently dirtied first, to the spill file and frees them; false when
  // none can go. Raises (nothing changed) when the file fails.
  bool SpillGroups();
  // The spilled records of the group just made for them back in it (dirty
  // or clean, as they were), from the slot TakeGroup read into
  // restoreScratch_.
  void RestoreGroup(TRecordGroup& group);
  // Forgets every spilled group; the spill file is closed, or kept for the
  // next transaction's spill (cut to kSpillKeptBytes).
  void DropSpilled(bool keepFile);
  void ReadRecords(TBufferCursor* cursor, int direction, uint32_t n, int32_t count);
  // A miss of record n in a scattered walk: n's group and those of the
  // records the cursor visits next that are not cached, read in file order
  // under the one lock of the miss (adjacent groups in one read); false
  // when the cursor tells none.
  bool ReadScattered(TBufferCursor* cursor, int direction, uint32_t n);
  // A miss of record n in a scattered walk over a table larger than the
  // cache: the records the cursor shows next (only they, not their groups,
  // up to three quarters of the cache) read in file order, a stretch with
  // small gaps in one read, and kept aside in the walk's order in rooms lent
  // by the group budget; false when the walk tells none or the table fits
  // the cache. Record n is placed.
  bool ReadAheadRecords(TBufferCursor* cursor, int direction, uint32_t n);
  // Record n, when the records read ahead hold it, placed in its group
  // (the walk's next one at once, any other by a search); nullptr otherwise.
  TRecordGroup* TakeAheadRecord(uint32_t n);
  // Record n's place in the walk's batch (the next one at once, any other by
  // a search), or kNotAhead.
  size_t AheadPlace(uint32_t n) const;
  static constexpr size_t kNotAhead = SIZE_MAX;
  // Record n leaves the batch (it is being changed): a later read finds it
  // in its group or in the file, never as the batch's image.
  void ForgetAhead(uint32_t n);
  // The place of a pair whose record left the batch.
  static constexpr uint32_t kAheadGone = UINT32_MAX;
  // Forgets the records read ahead and gives their rooms back to the groups.
  void DropAhead();
  uint8_t* AheadImage(size_t i) const {
    return aheadRooms_[i / aheadPerRoom_] + (i % aheadPerRoom_) * static_cast<size_t>(shapeSize_);
  }
  // Records first..last of the file read into readScratch_ in one read; the
  // count read whole. Raises when record `wanted` (0: none) is not among
  // them, unless the file may be short (ShortReadAllowed).
  uint32_t ReadStretch(uint32_t first, uint32_t last, uint32_t wanted);
  bool ShortReadAllowed();
  // Fills the slots of a group from its records' disk images (`read` of
  // them), leaving unsaved changes and records in use as they are.
  void FillGroup(TRecordGroup& group, const uint8_t* images, uint32_t read);
  // Loads one record from its disk image (deciphered).
  void LoadRecord(TRecordGroup& group, uint32_t index, const uint8_t* image, TCipherContext* key);
  // A cache of the budget holds at least this many groups.
  static constexpr int32_t kMinGroups = 32;
  // Groups for a budget of `records`.
  int32_t GroupBudget(int32_t records) const;
  // Record `index` of the group made valid (its state made when it was not).
  TRecord& Validate(TRecordGroup& group, uint32_t index);
  void RecordDirtied(TRecord& record);
  void RecordCleaned(TRecord& record);
  struct TGroupList {
    TRecordGroup* Head = nullptr;
    TRecordGroup* Tail = nullptr;
  };
  static void LinkAtHead(TGroupList& list, TRecordGroup* group);
  static void Unlink(TGroupList& list, TRecordGroup* group);
  // Puts the dirty groups in record order.
  void SortDirtyGroups();
  // The group key of record n, and a key's first record.
  uint32_t GroupKey(uint32_t n) const { return ((n - 1) >> groupShift_) + 1; }
  uint32_t FirstOfKey(uint32_t key) const { return ((key - 1) << groupShift_) + 1; }
  // Frees every group, dirty or not.
  void DropGroups();

  TPointerMap<TRecordGroup> groups_;
  TGroupList clean_;  // clean groups, by recency
  TGroupList dirty_;  // dirty groups, by when they became dirty
  std::vector<TRecordGroup*> dirtyGroups_;
  std::vector<TRecordGroup*> flushGroups_;
  // A record a flush writes: cached, or spilled with its disk image (Last:
  // its group's last dirty record, the group is written with it).
  struct TRunRecord {
    uint32_t Number;
    TRecord* Record;
    const uint8_t* Image;
    bool Last;
  };
  std::vector<TRunRecord> writeRun_;
  std::vector<TRecordGroup*> heldGroups_;  // a read's groups
  std::vector<uint32_t> scattered_;        // a scattered read's records, then group keys
  // A scattered read reads at most this many groups.
  static constexpr int32_t kScatteredGroups = 256;
  // Records read ahead (ReadAheadRecords): their numbers in the walk's
  // order (0: not read, or changed since) and their images in that order
  // in rooms of the group size, so many to a room; the walk's next place;
  // number and place pairs ascending, to find one off the walk's order (the
  // place kAheadGone once the record changed); the groups of the budget the
  // rooms take meanwhile. They are the file's records as the cache would
  // hold them: they go with the cache, and a changed record leaves them.
  std::vector<uint32_t> aheadWalk_;
  std::vector<uint64_t> aheadSorted_;
  size_t aheadNext_ = 0;
  uint64_t aheadBatches_ = 0;
  mutable size_t aheadAsked_ = SIZE_MAX;  // the place PrefetchRecord asked for last
  std::vector<uint8_t*> aheadRooms_;
  size_t aheadPerRoom_ = 1;
  int32_t aheadLent_ = 0;
  // Records read ahead lying closer than this in the file are read with
  // what lies between them (a copy from the system's cache is cheaper than
  // another call).
  static constexpr size_t kAheadGapBytes = size_t{8} << 10;
  // A batch reads at most this many bytes a call: it reads most of the
  // file, and each call costs about as much as copying 64 KiB.
  static constexpr size_t kAheadStretchBytes = size_t{256} << 10;
  // How many records ahead a batch's copy asks for its place.
  static constexpr size_t kAheadPrefetchDistance = 8;
  // Asks for every cache line of a record image of `size` bytes.
  static void PrefetchImage(const uint8_t* image, size_t size) {
    for (size_t line = 0; line < size; line += 64) TPointerMap<TRecordGroup>::PrefetchLine(image + line);
    TPointerMap<TRecordGroup>::PrefetchLine(image + size - 1);
  }
  // A batch read ahead leaves the groups this share of the cache (1/16):
  // the records a walk shows take no group, only its edits and the
  // records a batch leaves out do.
  static constexpr int32_t kAheadGroupsKept = 16;
  int32_t dirtyRecords_ = 0;
  int32_t groupCapacity_ = 1;
  int32_t groupCap_ = 0;  // CapGroups' bound on GroupBudget, 0: none
  // After CapGroups gave the groups back, a miss over a table the cache
  // holds whole reads a stretch of kReadAheadBytes of groups, until they
  // are all cached again.
  bool refillStretches_ = false;
  // Groups of the budget lent to the index cache (GroupBudget leaves them out).
  int32_t lentGroups_ = 0;
  TCacheBorrower* borrower_ = nullptr;
  // Takes back room lent to the index cache: one unit's, or every unit's
  // that can go; only cold units' unless `evenUsed`.
  void ReclaimLent(bool all, bool evenUsed);
  // Tells the record runs how many groups' rooms are lent.
  void NoteLent();
  // At a group miss at capacity: passes over the borrower's units once
  // per turn of the groups (CachedUnits / groupCapacity_ steps a miss), so
  // a unit unused over four turns gives its room back.
  void AgeLent();
  int64_t lentAging_ = 0;
  int32_t turnMisses_ = 0;
  static constexpr int32_t kMostAgingSteps = 8;
  int32_t shapeSize_ = -1;   // record size the groups are made for
  uint32_t perGroup_ = 0;
  uint32_t groupShift_ = 0;
  size_t groupBytes_ = 0;
  TScratchBytes readScratch_;
  TScratchBytes writeScratch_;

  // ---- spilled groups ----
  // A spilled group's slot holds the group's record bytes, the dirty ones
  // as on disk (enciphered), the others zero.
  TSpilledGroups spilled_;
  TSpillFile spill_;
  int32_t spilledRecords_ = 0;
  uint64_t restoredGroups_ = 0;  // spilled groups read back (ChangedUse)
  std::vector<std::pair<uint32_t, TRecordGroup*>> spillBatch_;  // slot, group
  std::vector<struct iovec> spillPieces_;  // a spill write's pieces
  TScratchBytes spillScratch_;
  TScratchBytes restoreScratch_;  // one slot
  // A read-ahead window is at most this many bytes (its buffer is kept).
  static constexpr size_t kReadAheadBytes = size_t{64} << 10;
  // A spill batch is at most this many bytes.
  static constexpr size_t kSpillBatchBytes = size_t{256} << 10;
  // A flush reads the spill file with one call when its spilled slots lie
  // within this many bytes.
  static inline size_t spillReadWholeBytes_ = size_t{1} << 20;
  // A larger spill is read in slot order, stretches of at most this many
  // bytes with gaps of at most this many free slots, when its groups in
  // record order lie fewer than this many to a run of consecutive slots.
  static inline size_t spillStretchBytes_ = size_t{256} << 10;
  static constexpr size_t kSpillStretchGapSlots = 4;
  static constexpr size_t kSpillStretchGroupsLeast = 4;
  // A flush copies at most this many bytes of spilled groups with one call,
  // and only when their runs are this many groups long on average.
  static constexpr size_t kSpillCopyBytes = size_t{8} << 20;
  static constexpr size_t kCopyRunGroupsLeast = 4;
  // The spill file's bytes kept between transactions (its blocks are
  // written over faster than made anew; they take disk, not memory).
  static constexpr int64_t kSpillKeptBytes = int64_t{8} << 20;
};

// Gives back a pin a TPinnedBuffer<TRecord> holds (the file is the data file).
inline void ReleasePinned(TBufferedFile& file, TRecord* record) { static_cast<TDataFile&>(file).ReleaseBuffer(record); }

// Sorts pairs of a record number (high word, at most `highest`) and a place
// (low word) by the number; equal numbers keep their order.
void SortByRecordNumber(std::vector<uint64_t>& pairs, uint32_t highest);

// Steps of the free-record chain the cursor takes.
// Takes the slot for a new record: the chain's head or a new slot. The record
// comes back pinned, its link set to its own number; release it with
// ReleaseBuffer.
TRecord* TakeRecordSlot(TDataFile& file, TBufferCursor* cursor);
// Puts a deleted record on the chain (state 1, link = the old head). In copy
// mode only the state is set.
void ReleaseRecordSlot(TDataFile& file, TRecord& record, bool copyMode = false);

}  // namespace korvex
