// The record writer of a cursor (see record_writer.h).
#include "engine/cursor/record_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/record_codec.h"
#include "engine/cursor/text_index_words.h"
#include "engine/cursor/index_file_pages.h"
#include "engine/cursor/live_records.h"
#include "platform/os/exceptions.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

// The record bytes BuildKey reads for a layout (each key field's null flag
// and value, the RecordID, the hash), as 8-byte windows of the record with
// a mask of the key's bytes in each: two images whose windows agree under
// the masks have equal keys without building them.
struct TKeyWindow {
  size_t Offset = 0;
  uint64_t Mask = 0;
};

// False when the layout's keys cannot be told this way (a text index, a
// byte past the record): its keys are always built.
bool KeyWindowsOf(const TKeyDescriptor& keys, size_t recordSize, std::vector<TKeyWindow>& windows) {
  windows.clear();
  if (keys.FullText || recordSize < 8) return false;
  std::vector<uint8_t> used(recordSize, 0);
  const auto use = [&](size_t offset, size_t size) {
    if (offset + size > recordSize) return false;
    std::fill_n(used.begin() + static_cast<ptrdiff_t>(offset), size, uint8_t{0xFF});
    return true;
  };
  bool fits = keys.Unique || use(kKeyRecordIdOffset, 4);
  for (const TKeyField& field : keys.Fields) {
    if (field.FieldNumber == kRecordIdFieldNumber) {
      fits = fits && use(kKeyRecordIdOffset, 4);
    } else if (field.FieldNumber == kRecordHashFieldNumber) {
      fits = fits && use(kKeyRecordHashOffset, 16);
    } else {
      fits = fits && use(static_cast<size_t>(field.Definition.Offset), size_t{1} + field.Definition.PhysicalSize);
    }
  }
  if (!fits) return false;
  for (size_t start = 0; start < recordSize; start += 8) {
    // The last window ends at the record's end (it may overlap the one before).
    const size_t offset = std::min(start, recordSize - 8);
    TKeyWindow window{offset, 0};
    std::memcpy(&window.Mask, used.data() + offset, 8);
    if (window.Mask != 0) windows.push_back(window);
  }
  return true;
}

// Error trigger actions.
constexpr int kActionFail = 0;
constexpr int kActionAbort = 1;
constexpr int kActionRetry = 2;

// The table's write lock around a write, outside a transaction (inside one
// the transaction's lock serves and the cursor only resyncs). Release gives
// it back and reports a failure; a section left by an exception gives it
// back quietly.
class WriteSection {
 public:
  WriteSection(TCursorLocks& locks, TDataTable& table) : locks_(locks) {
    if (table.InTransaction()) {
      locks_.ResyncIfChanged();
      table.CheckFilesWhole();
      return;
    }
    locks_.WriteLockTable();
    locked_ = true;
    try {
      table.CheckFilesWhole();
    } catch (...) {
      Quietly([this] { Release(); });
      throw;
    }
  }
  ~WriteSection() {
    if (locked_) Quietly([this] { locks_.WriteUnlockTable(); });
  }
  WriteSection(const WriteSection&) = delete;
  WriteSection& operator=(const WriteSection&) = delete;
  void Release() {
    if (!locked_) return;
    locked_ = false;
    locks_.WriteUnlockTable();
  }

 private:
  TCursorLocks& locks_;
  bool locked_ = false;
};

// A record lock held for the length of one write (none for 0).
class RecordLock {
 public:
  RecordLock(TCursorLocks& locks, int32_t record) : locks_(locks) {
    if (record == 0) return;
    locks_.LockRecordNumber(record);
    record_ = record;
  }
  ~RecordLock() {
    if (record_ != 0) Quietly([this] { locks_.UnlockRecord(record_); });
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  void Release() {
    if (record_ == 0) return;
    int32_t record = record_;
    record_ = 0;
    locks_.UnlockRecord(record);
  }

 private:
  TCursorLocks& locks_;
  int32_t record_ = 0;
};


// A cached record pinned for writing, given back on every path.
using PinnedRecord = TPinnedBuffer<TRecord>;

// Stored record n of the table, pinned.
PinnedRecord PinStoredRecord(TDataTable& table, int32_t n) {
  TRecord* cached = nullptr;
  if (!table.GetRecord(nullptr, static_cast<uint32_t>(n), cached) || cached == nullptr) {
    table.DataFile().RaiseBuffersCorrupt();
  }
  return PinnedRecord(table.DataFile(), cached);
}

// The same, from the record the cursor's last read noted when the cache has
// not changed since (a walk that edits the record it stands on).
PinnedRecord PinStoredRecord(TDataTable& table, int32_t n, const TEditHost& cursor) {
  if (TRecord* noted = cursor.NotedStoredRecord(static_cast<uint32_t>(n))) {
    table.DataFile().PinCached(*noted);
    return PinnedRecord(table.DataFile(), noted);
  }
  return PinStoredRecord(table, n);
}

// The stored record's bytes as a record of `size` bytes (zeros past them).
void CopyStoredRecord(const TRecord& stored, uint8_t* buffer, size_t size) {
  const size_t kept = std::min(static_cast<size_t>(stored.ByteCount()), size);
  std::memcpy(buffer, stored.Bytes(), kept);
  if (kept < size) std::memset(buffer + kept, 0, size - kept);
}

// The BLOBs the before-trigger relay opened over the edit copy are given
// back when the write ends, whatever the outcome: the after-trigger still
// sees the old values, and a retried write opens them afresh.
class TriggerViews {
 public:
  explicit TriggerViews(TBlobHandles& blobs) : blobs_(blobs) {}
  ~TriggerViews() {
    Quietly([this] { blobs_.ReleaseTriggerViews(); });
  }
  TriggerViews(const TriggerViews&) = delete;
  TriggerViews& operator=(const TriggerViews&) = delete;

 private:
  TBlobHandles& blobs_;
};

// The handles an append made for the stored values a record named go with
// the append when it fails; a written append clears Ids once the write
// freed them.
struct AdoptedBlobs {
  explicit AdoptedBlobs(TBlobHandles& handles) : Handles(handles) {}
  TBlobHandles& Handles;
  std::vector<int32_t> Ids;
  ~AdoptedBlobs() {
    if (!Ids.empty()) Handles.DropHandles(Ids);
  }
  AdoptedBlobs(const AdoptedBlobs&) = delete;
  AdoptedBlobs& operator=(const AdoptedBlobs&) = delete;
};

}  // namespace

// One index as the writer keeps it: the key layout loaded from the
// definition and the table's locale, and its B-tree over the index file
// (fetches never report a change: writers hold the write lock).
struct TRecordWriter::TWriteIndex {
  TIndexDefinition Definition;
  uint32_t Locale = 0;
  const TIndexFile* File = nullptr;
  uint64_t DefinitionsStamp = 0;  // the file's when the layout was last compared
  TKeyDescriptor Keys;
  std::unique_ptr<TIndexFilePages> Pages;
  std::unique_ptr<TIndexTree> Tree;
};

// A modify's indexes, kept while the index file, its definitions, the
// locale, the index count, the record size and the writer's indexes stay:
// each index's place in the key scratch, and the record windows all their
// keys are built from, each with the indexes that read it (a window's
// changed bytes tell which keys may have changed).
struct TRecordWriter::TModifyPlan {
  const TIndexFile* File = nullptr;
  uint64_t DefinitionsStamp = 0;
  uint32_t Locale = 0;
  int LastSlot = -1;
  size_t RecordSize = 0;
  uint64_t Generation = 0;
  std::array<TWriteIndex*, kIndexSlotCount> Indexes{};
  std::array<size_t, kIndexSlotCount> KeyAt{};
  size_t KeyBytes = 0;
  uint32_t AlwaysBuilt = 0;  // indexes whose keys are always built
  uint32_t Unique = 0;       // the unique indexes
  struct TEntry {
    uint64_t Mask = 0;  // the index's bytes in the window
    uint32_t Slot = 0;  // the index's bit
  };
  struct TWindow {
    size_t Offset = 0;
    uint64_t Mask = 0;  // every index's bytes in the window
    uint32_t First = 0;
    uint32_t End = 0;  // its entries [First, End)
  };
  std::vector<TWindow> Windows;
  std::vector<TEntry> Entries;

  bool Holds(const TIndexFile* file, uint64_t stamp, uint32_t locale, int lastSlot, size_t recordSize,
             uint64_t generation) const {
    return File == file && DefinitionsStamp == stamp && Locale == locale && LastSlot == lastSlot &&
           RecordSize == recordSize && Generation == generation;
  }

  // The indexes whose keys may differ between two images of the record.
  uint32_t Candidates(const uint8_t* a, const uint8_t* b) const {
    uint32_t slots = AlwaysBuilt;
    for (const TWindow& window : Windows) {
      uint64_t x;
      uint64_t y;
      std::memcpy(&x, a + window.Offset, 8);
      std::memcpy(&y, b + window.Offset, 8);
      const uint64_t changed = (x ^ y) & window.Mask;
      if (changed == 0) continue;
      for (uint32_t e = window.First; e < window.End; ++e)
        if ((changed & Entries[e].Mask) != 0) slots |= Entries[e].Slot;
    }
    return slots;
  }
};

TRecordWriter::TRecordWriter(TEditHost& host, const TCursorModes& modes, const TRecordCodec& codec,
                             TCursorLocks& locks, TCursorNavigator& navigator, TBlobHandles& blobs,
                             TTextIndexWords& words, const TFieldErrors& errors)
    : edit_(host), modes_(modes), codec_(codec), locks_(locks), nav_(navigator), blobs_(blobs), words_(words),
      errors_(errors) {}

inline TDataTable& TRecordWriter::Table() const {
  TDataTable* table = edit_.Table();  // one pass through the cursor's gate
  if (table == nullptr) errors_.RaiseFieldError(KORVEX_OSENOENT, {});
  return *table;
}

inline MD5Digest TRecordWriter::Hash(const uint8_t* record) const {
  return codec_.ComputeRecordHash(record, modes_.Answer);
}

TRecordWriter::~TRecordWriter() = default;

void TRecordWriter::ForgetIndexes() {
  for (auto& index : indexes_) index.reset();
  ++indexGeneration_;
}

inline TRecordWriter::TModifyPlan& TRecordWriter::ModifyPlan(TDataTable& table, int lastSlot, size_t recordSize) {
  TModifyPlan* plan = modifyPlan_.get();
  const TIndexFile& file = table.IndexFile();
  if (plan != nullptr &&
      plan->Holds(&file, file.DefinitionsStamp(), codec_.Locale(), lastSlot, recordSize, indexGeneration_))
    return *plan;
  return MakeModifyPlan(table, lastSlot, recordSize);
}

TRecordWriter::TModifyPlan& TRecordWriter::MakeModifyPlan(TDataTable& table, int lastSlot, size_t recordSize) {
  if (!modifyPlan_) modifyPlan_ = std::make_unique<TModifyPlan>();
  TModifyPlan& plan = *modifyPlan_;
  const TIndexFile& file = table.IndexFile();
  const uint32_t locale = codec_.Locale();
  plan.File = nullptr;  // unusable until made whole
  plan.KeyBytes = 0;
  plan.AlwaysBuilt = 0;
  plan.Unique = 0;
  plan.Windows.clear();
  plan.Entries.clear();
  std::vector<std::vector<TModifyPlan::TEntry>> byWindow;
  std::vector<size_t> offsets;
  std::vector<TKeyWindow> windows;
  for (int slot = 0; slot <= lastSlot; ++slot) {
    TWriteIndex& index = Index(slot);
    plan.Indexes[static_cast<size_t>(slot)] = &index;
    plan.KeyAt[static_cast<size_t>(slot)] = plan.KeyBytes;
    plan.KeyBytes += 2 * size_t{index.Keys.KeyLength};
    const uint32_t bit = uint32_t{1} << slot;
    if (edit_.IsUniqueIndex(slot)) plan.Unique |= bit;
    if (!KeyWindowsOf(index.Keys, recordSize, windows)) {
      plan.AlwaysBuilt |= bit;
      continue;
    }
    for (const TKeyWindow& window : windows) {
      const auto at = std::find(offsets.begin(), offsets.end(), window.Offset);
      const auto w = static_cast<size_t>(at - offsets.begin());
      if (at == offsets.end()) {
        offsets.push_back(window.Offset);
        byWindow.emplace_back();
      }
      byWindow[w].push_back({window.Mask, bit});
    }
  }
  for (size_t w = 0; w < offsets.size(); ++w) {
    TModifyPlan::TWindow window{offsets[w], 0, static_cast<uint32_t>(plan.Entries.size()), 0};
    for (const TModifyPlan::TEntry& entry : byWindow[w]) {
      window.Mask |= entry.Mask;
      plan.Entries.push_back(entry);
    }
    window.End = static_cast<uint32_t>(plan.Entries.size());
    plan.Windows.push_back(window);
  }
  plan.Generation = indexGeneration_;
  plan.File = &file;
  plan.DefinitionsStamp = file.DefinitionsStamp();
  plan.Locale = locale;
  plan.LastSlot = lastSlot;
  plan.RecordSize = recordSize;
  return plan;
}

TRecordWriter::TWriteIndex& TRecordWriter::Index(int slot) {
  TDataTable& table = Table();
  TIndexFile& file = table.IndexFile();
  std::unique_ptr<TWriteIndex>& index = indexes_.at(static_cast<size_t>(slot));
  // Definitions untouched since the last look need no comparison.
  if (index && index->File == &file && index->DefinitionsStamp == file.DefinitionsStamp() &&
      index->Locale == codec_.Locale()) {
    return *index;
  }
  const TIndexDefinition& definition = table.GetIndexDefinition(slot);
  if (index && index->File == &file && index->Locale == codec_.Locale() &&
      SameIndexLayout(index->Definition, definition)) {
    index->DefinitionsStamp = file.DefinitionsStamp();
    return *index;
  }
  index.reset();
  ++indexGeneration_;
  auto loaded = std::make_unique<TWriteIndex>();
  loaded->Definition = definition;
  loaded->Locale = codec_.Locale();
  loaded->File = &file;
  loaded->DefinitionsStamp = file.DefinitionsStamp();
  TDataFile& data = table.DataFile();
  loaded->Keys.Load(definition, [&data](int32_t n) { return data.FindFieldByNumber(n); }, loaded->Locale, nullptr);
  if (loaded->Keys.IsEmpty()) errors_.RaiseFieldError(KORVEX_INDEXCORRUPT, {});
  loaded->Pages = std::make_unique<TIndexFilePages>(table.IndexFile(), nullptr, slot);
  loaded->Tree = std::make_unique<TIndexTree>(loaded->Keys, *loaded->Pages);
  index = std::move(loaded);
  return *index;
}

TIndexTree& TRecordWriter::IndexTree(int slot) { return *Index(slot).Tree; }
const TKeyDescriptor& TRecordWriter::IndexKeys(int slot) { return Index(slot).Keys; }
TIndexPageStore& TRecordWriter::IndexPages(int slot) { return *Index(slot).Pages; }

void TRecordWriter::BuildIndexKey(int slot, const uint8_t* record, uint8_t* key) {
  Index(slot).Keys.BuildKey(record, key);
}

void TRecordWriter::RemoveStoredRecord(int32_t n, const uint8_t* record, int skipSlot) {
  FollowAppends();
  TDataTable& table = Table();
  TKeyBuffer key{};
  const int lastSlot = edit_.GetIndexCount();
  for (int slot = 0; slot <= lastSlot; ++slot) {
    if (slot == skipSlot) continue;
    TWriteIndex& index = Index(slot);
    index.Keys.BuildKey(record, key.data());
    index.Tree->DeleteKeyIfPresent(key.data());
  }
  if (edit_.HasTextIndex()) words_.RemoveRecordKeys(IndexTree(kFullTextSlot), record);
  table.DecRecordCount();
  std::vector<uint8_t> image(record, record + codec_.RecordSize());
  const bool freed = blobs_.FreeRecordBlobs(image.data());
  TRecord* cached = nullptr;
  if (!table.GetRecord(nullptr, static_cast<uint32_t>(n), cached) || cached == nullptr) {
    table.DataFile().RaiseBuffersCorrupt();
  }
  PinnedRecord stored(table.DataFile(), cached);
  table.DataFile().KeepOldImage(*stored);
  if (freed) {
    TRecordCodec::SetRecordHash(image.data(), Hash(image.data()));
    stored->SetData(image.data());
  }
  ReturnRecord(*stored);
}

void TRecordWriter::RaiseDuplicateKey(const TWriteIndex& index) const {
  TErrorNames names;
  names.TableName = edit_.GetDisplayTableName();
  names.DatabaseName = edit_.DatabaseDisplayName();
  names.IndexName = index.Keys.IndexName.empty() ? "Primary" : index.Keys.IndexName;
  GetDataEngine()->RaiseError(KORVEX_KEYVIOL, names);
}

// ---- Free-record chain ---------------------------------------------------------------

uint32_t TRecordWriter::GetFreeRecord() const { return Table().GetFreeRecord(); }

void TRecordWriter::SetFreeRecord(uint32_t record) { Table().SetFreeRecord(record); }

// The chain's invariants: its head is a deleted slot or the next new record
// number, and never links to itself; a slot taken off it carries its own
// number, and a slot given back heads it (outside bulk load).
TRecord* TRecordWriter::TakeFreeRecord() {
  // Writers hold the table's write lock: the table cannot change under them,
  // so the fetch needs no change check.
  TDataFile& data = Table().DataFile();
  [[maybe_unused]] const uint32_t head = data.GetFreeRecord();
  [[maybe_unused]] const bool appended = head > data.GetUnitCount();
  TRecord* record = TakeRecordSlot(data, nullptr);
  if (record == nullptr) data.RaiseBuffersCorrupt();
  KORVEX_INVARIANT(record->Number() == head && (appended || record->GetStatus() == rsDeleted));
  KORVEX_INVARIANT(LoadU32(record->Bytes() + kRecordLinkOffset) == head);
  KORVEX_INVARIANT(data.Header().FirstFreeRecord() != head);
  return record;
}

void TRecordWriter::ReturnRecord(TRecord& record) {
  TDataFile& data = Table().DataFile();
  [[maybe_unused]] const uint32_t head = data.GetFreeRecord();
  KORVEX_INVARIANT(record.Number() != head);
  ReleaseRecordSlot(data, record, modes_.BulkLoad);
  KORVEX_INVARIANT(record.GetStatus() == rsDeleted);
  KORVEX_INVARIANT(modes_.BulkLoad || (data.GetFreeRecord() == record.Number() && record.GetNextFree() != record.Number()));
}

bool TRecordWriter::TriggersOn() const {
  return !modes_.NoTriggers && GetDataEngine()->ServiceHooks().Trigger;
}

void TRecordWriter::RunTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t recordNumber) {
  // Without a trigger hook there is nothing to call: the arguments are not
  // gathered (two per write).
  TDataEngine* engine = GetDataEngine();
  if (modes_.NoTriggers || !engine->ServiceHooks().Trigger) return;
  edit_.FireTrigger(kind, oldRecord, newRecord, recordNumber);
}

template <class Write, class Cleanup>
void TRecordWriter::RunWithErrorTrigger(TErrorTriggerKind kind, uint8_t* record, int32_t recordNumber,
                                        const Write& write, const Cleanup& cleanup) {
  for (;;) {
    try {
      write();
      return;
    } catch (const platform::Exception& error) {
      cleanup();
      int action = kActionFail;
      if (!modes_.NoTriggers) {
        edit_.FireErrorTrigger(kind, action, error, record, recordNumber);
      }
      if (action == kActionRetry) continue;
      if (action == kActionAbort) throw platform::EAbort();
      throw;
    }
  }
}

// ---- Append -------------------------------------------------------------------------

void TRecordWriter::FollowAppends() {
  if (appendRun_.Numbers.empty()) return;
  TAppendRun run;
  std::swap(run, appendRun_);
  TDataTable& table = Table();
  TLiveRecordSets::Instance().NoteWrites(table, run.Before, run.After, run.Numbers, true);
  nav_.FollowOwnAppends(run.Before, run.After, run.Numbers);
}

void TRecordWriter::Append(uint8_t* record, const TAppendOptions& options) {
  if (!options.FollowLater) FollowAppends();
  edit_.CheckNotReadOnly();
  RunWithErrorTrigger(
      etInsert, record, -1,
      [&] { AppendOnce(record, options); },
      [this] { edit_.ZeroEditCopy(); });
}

void TRecordWriter::AppendOnce(uint8_t* record, const TAppendOptions& options) {
  uint8_t* edit = edit_.GetEditRecordBuffer();
  uint8_t* image = edit_.GetNewRecordBuffer();
  edit_.ZeroEditCopy();
  RunTrigger(tkBeforeInsert, edit, record, -1);

  TDataTable& table = Table();
  WriteSection write(locks_, table);
  const TLiveRecordsState before = TLiveRecordsState::Of(table);
  const bool later = options.FollowLater && !options.Reposition && !modes_.BulkLoad && !TriggersOn() &&
                     nav_.AppendsFollowLater();
  // A run goes on only from the state its last append left.
  if (!later || !(appendRun_.After == before)) FollowAppends();
  const auto n = static_cast<int32_t>(GetFreeRecord());
  // A new slot past the engine's limits: the table is full, before the
  // record lock refuses the number.
  if (static_cast<uint32_t>(n) > table.DataFile().GetUnitCount()) table.DataFile().CheckCanGrow();
  TRecordCodec::SetRecordNumberSlot(edit, n);
  RecordLock recordLock(locks_, n);

  std::memcpy(image, record, codec_.RecordSize());
  if (!options.KeepSlot) TRecordCodec::SetRecordNumberSlot(image, 0);
  TRecordCodec::SetRecordStatus(image, modes_.BulkLoad ? rsCopyMode : rsInUse);
  // A chain the record names (the bytes of another record) is copied: two
  // records never share one.
  AdoptedBlobs adopted(blobs_);
  if (!options.KeepBlobReferences) adopted.Ids = blobs_.AdoptStoredValues(image);
  if (codec_.HasAutoInc() && !options.KeepAutoInc) edit_.AssignAutoIncValues(image, false);
  if (codec_.HasConstraints()) codec_.CheckConstraints(image);
  edit_.AssignRecordID(image, false);
  if (options.ComputeHash) TRecordCodec::SetRecordHash(image, Hash(image));

  // Each key is built whole (KeyLength bytes) before it is used.
  TKeyBuffer key;
  const int lastSlot = edit_.GetIndexCount();
  if (!options.SkipUniqueCheck) {
    // A counter value a record still holds gives way to the next one, and
    // the new value meets every index again; a skip passes one record.
    int64_t skipsLeft = 2 * (int64_t{table.GetRecordCount()} + 1);
    bool skipped = false;
    for (int slot = 0; slot <= lastSlot; ++slot) {
      if (!edit_.IsUniqueIndex(slot)) continue;
      TWriteIndex& index = Index(slot);
      index.Keys.BuildKey(image, key.data());
      if (!index.Tree->KeyExists(key.data())) continue;
      if (skipsLeft-- <= 0 || !edit_.TakeNextCounterValue(slot, record, image, options.KeepAutoInc)) {
        RaiseDuplicateKey(index);
      }
      skipped = true;
      slot = -1;
    }
    if (skipped && options.ComputeHash) TRecordCodec::SetRecordHash(image, Hash(image));
  }

  // The record's words go into the text index while its BLOB handles still
  // hold the new texts; then the BLOBs get chains of their own.
  if (edit_.HasTextIndex()) words_.AddRecordKeys(IndexTree(kFullTextSlot), image, n);
  const bool blobWritten = blobs_.WriteRecordBlobs(image, nullptr, n);
  // The RecordHash covers the BLOB stamps: other users see the new values.
  if (blobWritten && options.ComputeHash) TRecordCodec::SetRecordHash(image, Hash(image));
  {
    PinnedRecord stored(table.DataFile(), TakeFreeRecord());
    stored->SetData(image);
  }
  table.IncRecordCount();
  if (codec_.HasAutoInc()) edit_.AssignAutoIncValues(image, true);
  edit_.AssignRecordID(image, true);

  for (int slot = 0; slot <= lastSlot; ++slot) {
    TWriteIndex& index = Index(slot);
    index.Keys.BuildKey(image, key.data());
    index.Tree->AddKey(key.data(), n);
  }

  std::memcpy(nav_.CurrentRecord(), image, codec_.RecordSize());
  nav_.TakeWrittenRecord(n);
  TRecordCodec::SetRecordNumberSlot(record, n);
  locks_.FlushBuffers((TFlush::DataChanged | TFlush::IndexChanged).With(TFlush::BlobChanged, blobWritten));
  if (later) {
    if (appendRun_.Numbers.empty()) appendRun_.Before = before;
    appendRun_.Numbers.push_back(n);
    appendRun_.After = TLiveRecordsState::Of(table);
  } else if (!modes_.BulkLoad) {
    TLiveRecordSets::Instance().NoteWrite(table, before, TLiveRecordsState::Of(table), n, true);
  }
  blobs_.CommitWrite();
  adopted.Ids.clear();
  edit_.NoteOwnWrite(n, TRecordCodec::GetRecordHash(record), TRecordCodec::GetRecordHash(image));

  // The cursor's own records count and show at once, whether it moves to
  // them or not (the run's at FollowAppends).
  if (!later) {
    nav_.RefreshAfterModify(n, image, nullptr);
    nav_.FollowOwnWrite(before);
  }
  if (options.Reposition) {
    // The cursor stands on the record it wrote, also when it stood before
    // the first or after the last record.
    nav_.SetBof(false);
    nav_.SetEof(false);
    nav_.Reposition();
  }
  recordLock.Release();
  write.Release();

  RunTrigger(tkAfterInsert, edit, image, n);
  edit_.ZeroEditCopy();
}

// ---- Modify -------------------------------------------------------------------------

void TRecordWriter::Modify(const uint8_t* record, const TModifyOptions& options) {
  FollowAppends();
  edit_.CheckNotReadOnly();
  const int32_t n = edit_.PositionRecordNumber();
  if (n == 0) edit_.RaiseNoCurrentRecord();
  // A failed post keeps the edit copy: the edit goes on and may be posted
  // again.
  RunWithErrorTrigger(
      etUpdate, const_cast<uint8_t*>(record), n,
      [&] { ModifyOnce(record, n, options); }, [] {});
}

void TRecordWriter::ModifyOnce(const uint8_t* record, int32_t n, const TModifyOptions& options) {
  uint8_t* edit = edit_.GetEditRecordBuffer();
  uint8_t* image = edit_.GetNewRecordBuffer();
  uint8_t* old = edit_.GetScratchRecordBuffer();
  TriggerViews views(blobs_);
  // Triggers off at the start stay off to the end: nothing of the write
  // turns them on.
  const bool triggers = TriggersOn();
  if (triggers) RunTrigger(tkBeforeUpdate, edit, const_cast<uint8_t*>(record), n);

  TDataTable& table = Table();
  WriteSection write(locks_, table);
  const TLiveRecordsState before = TLiveRecordsState::Of(table);
  // The record as stored: the keys to replace are its keys. It stays pinned
  // for its write unless a record lock, a constraint, a BLOB or the text
  // index comes first (each may read the table again, and a table read
  // again drops its cache): one cache look-up for both.
  const bool heldByEdit = edit_.EditHoldsLock(n);
  const bool textIndex = edit_.HasTextIndex();
  const bool blobs = table.GetBlobFieldCount() > 0;
  PinnedRecord stored = PinStoredRecord(table, n, edit_);
  CopyStoredRecord(*stored, old, static_cast<size_t>(codec_.RecordSize()));
  if (!heldByEdit || codec_.HasConstraints() || textIndex || blobs) {
    stored.Reset();
  }
  // A deleted slot belongs to the free chain; writing it would break the
  // chain whatever the protocol.
  if (TRecordCodec::GetRecordStatus(old) == rsDeleted) errors_.RaiseFieldError(KORVEX_KEYORRECDELETED, {});
  const bool optimistic = edit_.OptimisticLocking();
  if (optimistic && !modes_.Exclusive) edit_.CheckUnchanged(old, edit);
  // The record is locked for the write unless this cursor's edit holds it
  // already; a pessimistic post without an edit lock must not write over a
  // record that another user is editing.
  RecordLock recordLock(locks_, heldByEdit ? 0 : n);

  std::memcpy(image, record, codec_.RecordSize());
  TRecordCodec::SetRecordNumberSlot(image, n);
  TRecordCodec::SetRecordStatus(image, modes_.BulkLoad ? rsCopyMode : rsInUse);
  if (blobs) blobs_.EmptyClearedValues(image, old);
  if (codec_.HasConstraints()) codec_.CheckConstraints(image);
  if (!modes_.KeepRecordIDs) TRecordCodec::SetRecordID(image, TRecordCodec::GetRecordID(old));
  const bool hashed = !modes_.BulkLoad && options.ComputeHash;
  if (hashed) TRecordCodec::SetRecordHash(image, Hash(image));

  // Each index's stored and new keys, built once: an index whose key did
  // not change is left alone, and one none of whose key bytes changed
  // keeps its keys unbuilt. Slots up to lastSlot are set.
  const int lastSlot = edit_.GetIndexCount();
  const TModifyPlan& plan = ModifyPlan(table, lastSlot, static_cast<size_t>(codec_.RecordSize()));
  const std::array<TWriteIndex*, kIndexSlotCount>& indexes = plan.Indexes;
  keyScratch_.resize(plan.KeyBytes);
  uint8_t* const scratch = keyScratch_.data();
  const auto oldKey = [&](int slot) { return scratch + plan.KeyAt[static_cast<size_t>(slot)]; };
  const auto newKey = [&](int slot) { return oldKey(slot) + indexes[static_cast<size_t>(slot)]->Keys.KeyLength; };
  uint32_t changed = 0;  // a bit per index
  const auto buildKeys = [&] {
    changed = 0;
    for (uint32_t slots = plan.Candidates(old, image); slots != 0; slots &= slots - 1) {
      const int slot = std::countr_zero(slots);
      const TKeyDescriptor& keys = indexes[static_cast<size_t>(slot)]->Keys;
      uint8_t* const oldAt = oldKey(slot);
      uint8_t* const newAt = oldAt + keys.KeyLength;
      keys.BuildKey(old, oldAt);
      keys.BuildKey(image, newAt);
      if (std::memcmp(oldAt, newAt, keys.KeyLength) != 0) changed |= uint32_t{1} << slot;
    }
  };
  buildKeys();
  if (!options.SkipUniqueCheck) {
    for (uint32_t slots = changed & plan.Unique; slots != 0; slots &= slots - 1) {
      const int slot = std::countr_zero(slots);
      if (indexes[static_cast<size_t>(slot)]->Tree->KeyExists(newKey(slot))) {
        RaiseDuplicateKey(*indexes[static_cast<size_t>(slot)]);
      }
    }
  }

  // The text index follows the record's words (a change there counts as an
  // index change) while the BLOB handles still hold the new texts; then the
  // modified BLOBs rewrite the chains the stored record owns.
  bool indexChanged = textIndex && words_.UpdateRecordKeys(IndexTree(kFullTextSlot), image, old, n);
  const bool blobWritten = blobs && blobs_.WriteRecordBlobs(image, old, n);
  if (hashed && blobWritten) {
    TRecordCodec::SetRecordHash(image, Hash(image));
    buildKeys();  // an index may hold the hash
  }
  if (!stored) stored = PinStoredRecord(table, n);
  table.DataFile().KeepOldImage(*stored);
  stored->SetData(image);
  stored.Reset();
  // A record keeps its RecordID: only one given by the caller moves the
  // counter (after a wrap an old one would pull it back).
  if (modes_.KeepRecordIDs) edit_.AssignRecordID(image, true);

  for (uint32_t slots = changed; slots != 0; slots &= slots - 1) {
    const int slot = std::countr_zero(slots);
    indexes[static_cast<size_t>(slot)]->Tree->ReplaceKey(oldKey(slot), newKey(slot), n);
    indexChanged = true;
  }
  std::memcpy(nav_.CurrentRecord(), image, codec_.RecordSize());
  locks_.FlushLocalWrite(
      TFlushFlags(TFlush::DataChanged).With(TFlush::IndexChanged, indexChanged).With(TFlush::BlobChanged, blobWritten));
  // The slot stays in use: the kept set needs a note only when the table's
  // state moved (a write inside a transaction leaves it until the commit).
  // The state is the table's after the write: what follows only moves this
  // cursor.
  const TLiveRecordsState after = TLiveRecordsState::Of(table);
  if (!modes_.BulkLoad) {
    if (!(after == before)) {
      TLiveRecordSets::Instance().NoteWrite(table, before, after, n, true);
    } else if (table.InTransaction()) {
      // Once per table object and flush of the transaction: its commit
      // keeps the set.
      const TTransactionNote note{&table, after.ChangeCount, table.GetRollbackCount()};
      if (!(note == transactionNote_)) {
        transactionNote_ = note;
        TLiveRecordSets::Instance().NoteUnchangedWrite(table, after);
      }
    }
  }
  blobs_.CommitWrite();
  edit_.NoteOwnWrite(n, TRecordCodec::GetRecordHash(record), TRecordCodec::GetRecordHash(image));
  if (options.Unlock) edit_.ReleaseEditLock();

  nav_.RefreshAfterModify(n, image, old);
  nav_.FollowOwnWrite(before, after);
  if (options.Reposition) nav_.Reposition();
  recordLock.Release();
  write.Release();

  if (triggers) RunTrigger(tkAfterUpdate, edit, image, n);
  edit_.ZeroEditCopy();
}

// ---- Cancel -------------------------------------------------------------------------

void TRecordWriter::Cancel() {
  edit_.ReleaseEditLock();
  if (edit_.Table() != nullptr) edit_.ZeroEditCopy();
}

// ---- Delete -------------------------------------------------------------------------

void TRecordWriter::Delete(const uint8_t* record, bool reposition) {
  FollowAppends();
  edit_.CheckNotReadOnly();
  const int32_t n = edit_.PositionRecordNumber();
  if (n == 0) edit_.RaiseNoCurrentRecord();
  RunWithErrorTrigger(
      etDelete, const_cast<uint8_t*>(record), n, [&] { DeleteOnce(record, n, reposition); },
      [this] { edit_.ZeroEditCopy(); });
}

void TRecordWriter::DeleteOnce(const uint8_t* record, int32_t n, bool reposition) {
  uint8_t* edit = edit_.GetEditRecordBuffer();
  uint8_t* current = nav_.CurrentRecord();
  uint8_t* old = edit_.GetScratchRecordBuffer();
  std::memcpy(edit, current, codec_.RecordSize());
  TriggerViews views(blobs_);
  RunTrigger(tkBeforeDelete, edit, current, n);

  TDataTable& table = Table();
  WriteSection write(locks_, table);
  const TLiveRecordsState before = TLiveRecordsState::Of(table);
  edit_.ReadStoredRecord(static_cast<uint32_t>(n), old);
  if (TRecordCodec::GetRecordStatus(old) == rsDeleted) errors_.RaiseFieldError(KORVEX_KEYORRECDELETED, {});
  if (!modes_.Exclusive) edit_.CheckUnchanged(old, record);
  // An edit of this cursor may hold the record already; the delete ends it.
  const bool heldByEdit = edit_.EditHoldsLock(n);
  RecordLock recordLock(locks_, heldByEdit ? 0 : n);

  // Each key is built whole (KeyLength bytes) before it is used.
  TKeyBuffer key;
  const int lastSlot = edit_.GetIndexCount();
  for (int slot = 0; slot <= lastSlot; ++slot) {
    TWriteIndex& index = Index(slot);
    index.Keys.BuildKey(old, key.data());
    index.Tree->DeleteKey(key.data());
  }
  table.DecRecordCount();
  // The record's words leave the text index (memos read before their chains
  // go), then its BLOB chains go to the free chain.
  if (edit_.HasTextIndex()) words_.RemoveRecordKeys(IndexTree(kFullTextSlot), old);
  const bool blobWritten = blobs_.FreeRecordBlobs(old);

  {
    TRecord* cached = nullptr;
    if (!table.GetRecord(nullptr, static_cast<uint32_t>(n), cached) || cached == nullptr) {
      table.DataFile().RaiseBuffersCorrupt();
    }
    PinnedRecord stored(table.DataFile(), cached);
    table.DataFile().KeepOldImage(*stored);
    if (blobWritten) {
      // The record keeps a checksum that covers its new stamps.
      TRecordCodec::SetRecordHash(old, Hash(old));
      stored->SetData(old);
    }
    ReturnRecord(*stored);
    std::memcpy(current, stored->Bytes(), std::min<size_t>(stored->ByteCount(), codec_.RecordSize()));
  }
  locks_.FlushBuffers((TFlush::DataChanged | TFlush::IndexChanged).With(TFlush::BlobChanged, blobWritten));
  if (!modes_.BulkLoad) TLiveRecordSets::Instance().NoteWrite(table, before, TLiveRecordsState::Of(table), n, false);
  blobs_.CommitWrite();
  if (heldByEdit) edit_.ReleaseEditLock();

  nav_.RefreshAfterDelete(n, old);
  nav_.FollowOwnWrite(before);
  if (reposition) nav_.Reposition();
  recordLock.Release();
  write.Release();

  uint8_t* image = edit_.GetNewRecordBuffer();
  codec_.ClearRecord(image);
  TRecordCodec::SetRecordNumberSlot(image, n);
  RunTrigger(tkAfterDelete, edit, image, n);
  edit_.ZeroEditCopy();
}

}  // namespace korvex
