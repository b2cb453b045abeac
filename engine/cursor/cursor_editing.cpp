// Reading and editing records through a cursor: the free-record chain, the
// triggers of the engine component around every write, and the reads and
// writes of the current record.
//
// A write runs under the error trigger: a failure of the general exception
// class is offered to it, and its action retries the whole write from the
// before trigger, ends it with a silent abort (platform::EAbort), or lets the
// failure reach the caller. Every lock, selected index and cached record a
// write takes is given back before that, on every path.
//
// An edit begins with GetCurRecord(lock), which keeps the current record as
// the edit copy, and ends with ModifyRecord or CancelRecord. Under the
// pessimistic protocol the record stays locked for the whole edit; under the
// optimistic one the post compares the edit copy's RecordHash with the stored
// record's.
#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_descriptor.h"
#include "platform/os/exceptions.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

// Error trigger actions.
constexpr int kActionFail = 0;
constexpr int kActionAbort = 1;
constexpr int kActionRetry = 2;

// Runs a release step on a failure path, where the first error wins.
void Quietly(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
  }
}

// The table's write lock around a write, outside a transaction (inside one
// the transaction's lock serves and the cursor only resyncs). Release gives
// it back and reports a failure; a section left by an exception gives it
// back quietly.
class WriteSection {
 public:
  explicit WriteSection(TDataCursor& cursor) : cursor_(cursor) {
    if (cursor_.Table()->InTransaction()) {
      cursor_.ResyncIfChanged();
      return;
    }
    cursor_.WriteLockTable();
    locked_ = true;
  }
  ~WriteSection() {
    if (locked_) Quietly([this] { cursor_.WriteUnlockTable(); });
  }
  WriteSection(const WriteSection&) = delete;
  WriteSection& operator=(const WriteSection&) = delete;
  void Release() {
    if (!locked_) return;
    locked_ = false;
    cursor_.WriteUnlockTable();
  }

 private:
  TDataCursor& cursor_;
  bool locked_ = false;
};

// A record lock held for the length of one write (none for 0).
class RecordLock {
 public:
  RecordLock(TDataCursor& cursor, int32_t record) : cursor_(cursor) {
    if (record == 0) return;
    cursor_.LockRecordNumber(record);
    record_ = record;
  }
  ~RecordLock() {
    if (record_ != 0) Quietly([this] { cursor_.UnlockRecord(record_); });
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  void Release() {
    if (record_ == 0) return;
    int32_t record = record_;
    record_ = 0;
    cursor_.UnlockRecord(record);
  }

 private:
  TDataCursor& cursor_;
  int32_t record_ = 0;
};

// Index maintenance selects each index in turn; the cursor's own index is
// selected again when the write ends, however it ends.
class IndexSelection {
 public:
  explicit IndexSelection(TDataCursor& cursor) : cursor_(cursor), slot_(cursor.ActiveIndex()) {}
  ~IndexSelection() {
    if (!restored_) Quietly([this] { cursor_.SelectIndex(slot_); });
  }
  IndexSelection(const IndexSelection&) = delete;
  IndexSelection& operator=(const IndexSelection&) = delete;
  void Restore() {
    restored_ = true;
    cursor_.SelectIndex(slot_);
  }

 private:
  TDataCursor& cursor_;
  uint8_t slot_;
  bool restored_ = false;
};

// A cached record pinned for writing, given back on every path.
using PinnedRecord = TPinnedBuffer<TRecord>;

// A read: the cursor synchronises first and gives the read lock back at the
// end, however the read ends.
class ReadSection {
 public:
  explicit ReadSection(TDataCursor& cursor) : cursor_(cursor) {
    try {
      cursor_.SyncBeforeRead();
    } catch (...) {
      Quietly([this] { cursor_.ReadUnlockTable(); });
      throw;
    }
  }
  ~ReadSection() {
    if (!released_) Quietly([this] { cursor_.ReadUnlockTable(); });
  }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;
  void Release() {
    released_ = true;
    cursor_.ReadUnlockTable();
  }

 private:
  TDataCursor& cursor_;
  bool released_ = false;
};

bool SameHash(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a + kRecordHashOffset, b + kRecordHashOffset, 16) == 0;
}

}  // namespace

// ---- Free-record chain ---------------------------------------------------------------

uint32_t TDataCursor::GetFreeRecord() const { return OpenTable().GetFreeRecord(); }

void TDataCursor::SetFreeRecord(uint32_t record) { OpenTable().SetFreeRecord(record); }

// The chain's invariants: its head is a deleted slot or the next new record
// number, and never links to itself; a slot taken off it carries its own
// number, and a slot given back heads it (outside bulk load).
TRecord* TDataCursor::TakeFreeRecord() {
  // Writers hold the table's write lock: the table cannot change under them,
  // so the fetch needs no change check.
  TDataFile& data = OpenTable().DataFile();
  [[maybe_unused]] const uint32_t head = data.GetFreeRecord();
  [[maybe_unused]] const bool appended = head > data.GetUnitCount();
  TRecord* record = TakeRecordSlot(data, nullptr);
  if (record == nullptr) data.RaiseBuffersCorrupt();
  KORVEX_INVARIANT(record->Number == head && (appended || record->GetStatus() == rsDeleted));
  KORVEX_INVARIANT(LoadU32(record->Data.data() + kRecordLinkOffset) == head);
  KORVEX_INVARIANT(data.Header().FirstFreeRecord() != head);
  return record;
}

void TDataCursor::ReturnRecord(TRecord& record) {
  TDataFile& data = OpenTable().DataFile();
  [[maybe_unused]] const uint32_t head = data.GetFreeRecord();
  KORVEX_INVARIANT(record.Number != head);
  ReleaseRecordSlot(data, record, modes_.BulkLoad);
  KORVEX_INVARIANT(record.GetStatus() == rsDeleted);
  KORVEX_INVARIANT(modes_.BulkLoad || (data.GetFreeRecord() == record.Number && record.GetNextFree() != record.Number));
}

// ---- Edit buffers and triggers -----------------------------------------------------

void TDataCursor::RunTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t recordNumber) {
  if (modes_.NoTriggers) return;
  GetDataEngine()->DoTrigger(kind, &GetSession(), oldRecord, newRecord, recordNumber, this, &Directory());
}

void TDataCursor::RunWithErrorTrigger(TErrorTriggerKind kind, uint8_t* record, int32_t recordNumber,
                                      const std::function<void()>& write, const std::function<void()>& cleanup) {
  for (;;) {
    try {
      write();
      return;
    } catch (const platform::Exception& error) {
      cleanup();
      int action = kActionFail;
      if (!modes_.NoTriggers) {
        GetDataEngine()->DoErrorTrigger(kind, &GetSession(), action, error, record, recordNumber, this,
                                        &Directory());
      }
      if (action == kActionRetry) continue;
      if (action == kActionAbort) throw platform::EAbort();
      throw;
    }
  }
}

void TDataCursor::ZeroEditCopy() { ClearRecord(GetEditRecordBuffer()); }

int32_t TDataCursor::PositionRecordNumber() const {
  if (bof_ || eof_) return 0;
  return IsNaturalOrder() ? physicalRecord_ : CurrentEntryRecord();
}

bool TDataCursor::EditHoldsLock(int32_t n) const {
  return n != 0 && editLockedRecord_ == static_cast<uint32_t>(n) && table_ != nullptr &&
         table_->IsRecordLocked(editLockedRecord_);
}

void TDataCursor::ReleaseEditLock() {
  const uint32_t locked = editLockedRecord_;
  editLockedRecord_ = 0;
  if (locked != 0 && table_ != nullptr && table_->IsRecordLocked(locked)) UnlockRecord(static_cast<int32_t>(locked));
}

void TDataCursor::RaiseNoCurrentRecord() const { RaiseFieldError(KORVEX_NOCURRREC, {}); }

void TDataCursor::ReadStoredRecord(uint32_t n, uint8_t* buffer) {
  TRecord* stored = nullptr;
  if (!OpenTable().GetRecord(nullptr, n, stored) || stored == nullptr) OpenTable().DataFile().RaiseBuffersCorrupt();
  PinnedRecord pinned(table_->DataFile(), stored);
  ClearRecord(buffer);
  std::memcpy(buffer, stored->Data.data(), std::min<size_t>(stored->Data.size(), static_cast<size_t>(RecordSize())));
}

void TDataCursor::CheckUnchanged(const uint8_t* stored, const uint8_t* expected) const {
  if (GetRecordStatus(stored) == rsDeleted || !SameHash(stored, expected)) {
    RaiseFieldError(KORVEX_KEYORRECDELETED, {});
  }
}

// ---- Reading ------------------------------------------------------------------------

uint16_t TDataCursor::CurrentRecordResult(uint8_t* record) {
  uint16_t result = kResultOk;
  if (bof_ && eof_) {
    result = kResultNoCurrentRecord;
  } else if (bof_) {
    result = kResultBeginOfTable;
  } else if (eof_) {
    result = kResultEndOfTable;
  }
  if (record != nullptr) {
    if (result == kResultOk) {
      std::memcpy(record, GetCurrentRecordBuffer(), RecordSize());
    } else {
      ClearRecord(record);
    }
  }
  return result;
}

uint16_t TDataCursor::GetCurRecord(uint8_t* record, bool lock) {
  ReadSection read(*this);
  if (!lock) {
    ReadCurrentRecord(kNoDirection);
    SkipUnacceptedRecords(kNoDirection);
  } else if (!bof_ && !eof_) {
    uint8_t* edit = GetEditRecordBuffer();
    std::memcpy(edit, GetCurrentRecordBuffer(), RecordSize());
    const int32_t n = PositionRecordNumber();
    if (n == 0) RaiseNoCurrentRecord();
    if (GetSession().LockProtocol() == lpOptimistic) {
      if (record == nullptr || GetRecordStatus(edit) == rsDeleted || !SameHash(record, edit)) {
        RaiseFieldError(KORVEX_KEYORRECDELETED, {});
      }
    } else if (!EditHoldsLock(n)) {
      LockRecordNumber(n);
      if (!modes_.Exclusive) {
        // The stored record as it is now that nobody else can write it.
        uint8_t* stored = GetScratchRecordBuffer();
        try {
          ReadStoredRecord(static_cast<uint32_t>(n), stored);
          if (record == nullptr) RaiseFieldError(KORVEX_KEYORRECDELETED, {});
          CheckUnchanged(stored, record);
        } catch (...) {
          Quietly([&] { UnlockRecord(n); });
          throw;
        }
      }
      editLockedRecord_ = static_cast<uint32_t>(n);
    }
  }
  uint16_t result = CurrentRecordResult(record);
  read.Release();
  return result;
}

uint16_t TDataCursor::CloneCurRecord(uint8_t* record) {
  ReadSection read(*this);
  ReadCurrentRecord(kNoDirection);
  SkipUnacceptedRecords(kNoDirection);
  if (bof_ && eof_) {
    read.Release();
    return kResultNoCurrentRecord;
  }
  if (record != nullptr) {
    ClearRecord(record);
    const uint8_t* current = GetCurrentRecordBuffer();
    for (int i = 1; i <= FieldCount(); ++i) {
      const TFieldDefinition& field = GetFieldDef(i);
      if (current[field.Offset] == 0) continue;
      if (field.DataType == dtBlob) {
        // The copy gets BLOBs of its own once BLOB handles can open one on
        // the copy and write the source's contents into it; until then BLOB
        // fields stay null.
        continue;
      }
      if (field.DataType == dtInteger && field.SubType == stAutoInc) continue;
      SetFieldData(i, record, false, true, current + field.Offset + 1);
    }
  }
  read.Release();
  return kResultOk;
}

uint16_t TDataCursor::GetNextRecord(uint8_t* record) {
  ReadSection read(*this);
  if (bof_) {
    GotoFirst();
  } else {
    MoveBy(1);
  }
  ReadCurrentRecord(kForward);
  SkipUnacceptedRecords(kForward);
  uint16_t result = kResultOk;
  if (eof_) {
    result = kResultEndOfTable;
    if (record != nullptr) ClearRecord(record);
  } else if (record != nullptr) {
    std::memcpy(record, GetCurrentRecordBuffer(), RecordSize());
  }
  read.Release();
  return result;
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* record) {
  ReadSection read(*this);
  if (eof_) {
    GotoLast();
  } else {
    MoveBy(-1);
  }
  ReadCurrentRecord(kBackward);
  SkipUnacceptedRecords(kBackward);
  uint16_t result = kResultOk;
  if (bof_) {
    result = kResultBeginOfTable;
    if (record != nullptr) ClearRecord(record);
  } else if (record != nullptr) {
    std::memcpy(record, GetCurrentRecordBuffer(), RecordSize());
  }
  read.Release();
  return result;
}

// ---- Append -------------------------------------------------------------------------

void TDataCursor::AppendRecord(uint8_t* record, const TAppendOptions& options) {
  // Remote: REQUEST_APPENDRECORD (270) with the modified BLOBs; the reply's
  // position items.
  CheckNotReadOnly();
  RunWithErrorTrigger(
      etInsert, record, -1,
      [&] { AppendOnce(record, options); },
      [this] { ZeroEditCopy(); });
}

void TDataCursor::AppendOnce(uint8_t* record, const TAppendOptions& options) {
  uint8_t* edit = GetEditRecordBuffer();
  uint8_t* image = GetNewRecordBuffer();
  ZeroEditCopy();
  RunTrigger(tkBeforeInsert, edit, record, -1);

  TDataTable& table = OpenTable();
  WriteSection write(*this);
  const auto n = static_cast<int32_t>(GetFreeRecord());
  SetRecordNumberSlot(edit, n);
  RecordLock recordLock(*this, n);
  IndexSelection selection(*this);

  std::memcpy(image, record, RecordSize());
  if (!options.KeepSlot) SetRecordNumberSlot(image, 0);
  SetRecordStatus(image, modes_.BulkLoad ? rsCopyMode : rsInUse);
  if (HasAutoInc() && !options.KeepAutoInc) AssignAutoIncValues(image, false);
  if (HasConstraints()) CheckConstraints(image);
  AssignRecordID(image, false);
  if (options.ComputeHash) SetRecordHash(image, ComputeRecordHash(image));

  TKeyBuffer key{};
  const int lastSlot = GetIndexCount();
  if (!options.SkipUniqueCheck) {
    // A counter value a record still holds gives way to the next one, and
    // the new value meets every index again; a skip passes one record.
    int64_t skipsLeft = 2 * (int64_t{table.GetRecordCount()} + 1);
    bool skipped = false;
    for (int slot = 0; slot <= lastSlot; ++slot) {
      if (!IsUniqueIndex(slot)) continue;
      SelectIndex(static_cast<uint8_t>(slot));
      BuildKey(image, key.data());
      if (!KeyExists(key.data())) continue;
      if (skipsLeft-- <= 0 || !TakeNextCounterValue(slot, record, image, options.KeepAutoInc)) RaiseDuplicateKey();
      skipped = true;
      slot = -1;
    }
    if (skipped && options.ComputeHash) SetRecordHash(image, ComputeRecordHash(image));
  }

  {
    PinnedRecord stored(table.DataFile(), TakeFreeRecord());
    stored->SetData(image);
  }
  table.IncRecordCount();
  if (HasAutoInc()) AssignAutoIncValues(image, true);
  AssignRecordID(image, true);

  for (int slot = 0; slot <= lastSlot; ++slot) {
    SelectIndex(static_cast<uint8_t>(slot));
    BuildKey(image, key.data());
    AddKey(key.data(), n);
  }
  // The record's words go into the text index here once it is kept, and
  // the BLOBs written on this record are stamped and written back.
  const bool blobWritten = false;

  std::memcpy(GetCurrentRecordBuffer(), image, RecordSize());
  physicalRecord_ = n;
  SetRecordNumberSlot(record, n);
  FlushBuffers((TFlush::DataChanged | TFlush::IndexChanged).With(TFlush::BlobChanged, blobWritten));

  selection.Restore();
  if (options.Reposition) {
    // The cursor stands on the record it wrote, also when it stood before
    // the first or after the last record.
    bof_ = eof_ = false;
    RefreshAfterModify(n, image, nullptr);
    Reposition();
  }
  recordLock.Release();
  write.Release();

  RunTrigger(tkAfterInsert, edit, image, n);
  ZeroEditCopy();
}

// ---- Modify -------------------------------------------------------------------------

void TDataCursor::ModifyRecord(const uint8_t* record, const TModifyOptions& options) {
  // Remote: REQUEST_MODIFYRECORD (280) with the modified BLOBs; the reply's
  // position items; with unlock under the pessimistic protocol the mirror
  // forgets the record lock.
  CheckNotReadOnly();
  const int32_t n = PositionRecordNumber();
  if (n == 0) RaiseNoCurrentRecord();
  // A failed post keeps the edit copy: the edit goes on and may be posted
  // again.
  RunWithErrorTrigger(
      etUpdate, const_cast<uint8_t*>(record), n,
      [&] { ModifyOnce(record, n, options); }, [] {});
}

void TDataCursor::ModifyOnce(const uint8_t* record, int32_t n, const TModifyOptions& options) {
  uint8_t* edit = GetEditRecordBuffer();
  uint8_t* image = GetNewRecordBuffer();
  uint8_t* old = GetScratchRecordBuffer();
  RunTrigger(tkBeforeUpdate, edit, const_cast<uint8_t*>(record), n);

  TDataTable& table = OpenTable();
  WriteSection write(*this);
  // The record as stored: the keys to replace are its keys.
  ReadStoredRecord(static_cast<uint32_t>(n), old);
  // A deleted slot belongs to the free chain; writing it would break the
  // chain whatever the protocol.
  if (GetRecordStatus(old) == rsDeleted) RaiseFieldError(KORVEX_KEYORRECDELETED, {});
  const bool optimistic = GetSession().LockProtocol() == lpOptimistic;
  if (optimistic && !modes_.Exclusive) CheckUnchanged(old, edit);
  // The record is locked for the write unless this cursor's edit holds it
  // already; a pessimistic post without an edit lock must not write over a
  // record that another user is editing.
  RecordLock recordLock(*this, EditHoldsLock(n) ? 0 : n);
  IndexSelection selection(*this);

  std::memcpy(image, record, RecordSize());
  SetRecordNumberSlot(image, n);
  SetRecordStatus(image, modes_.BulkLoad ? rsCopyMode : rsInUse);
  if (HasConstraints()) CheckConstraints(image);
  if (!modes_.KeepRecordIDs) SetRecordID(image, GetRecordID(old));
  if (!modes_.BulkLoad) SetRecordHash(image, ComputeRecordHash(image));

  TKeyBuffer oldKey{};
  TKeyBuffer newKey{};
  const int lastSlot = GetIndexCount();
  if (!options.SkipUniqueCheck) {
    for (int slot = 0; slot <= lastSlot; ++slot) {
      if (!IsUniqueIndex(slot)) continue;
      SelectIndex(static_cast<uint8_t>(slot));
      BuildKey(old, oldKey.data());
      BuildKey(image, newKey.data());
      if (std::memcmp(oldKey.data(), newKey.data(), KeyDescriptor().KeyLength) != 0 && KeyExists(newKey.data())) {
        RaiseDuplicateKey();
      }
    }
  }

  {
    TRecord* cached = nullptr;
    if (!table.GetRecord(nullptr, static_cast<uint32_t>(n), cached) || cached == nullptr) {
      table.DataFile().RaiseBuffersCorrupt();
    }
    PinnedRecord stored(table.DataFile(), cached);
    stored->SetData(image);
  }
  // A record keeps its RecordID: only one given by the caller moves the
  // counter (after a wrap an old one would pull it back).
  if (modes_.KeepRecordIDs) AssignRecordID(image, true);

  bool indexChanged = false;
  for (int slot = 0; slot <= lastSlot; ++slot) {
    SelectIndex(static_cast<uint8_t>(slot));
    BuildKey(old, oldKey.data());
    BuildKey(image, newKey.data());
    if (std::memcmp(oldKey.data(), newKey.data(), KeyDescriptor().KeyLength) == 0) continue;
    ReplaceKey(oldKey.data(), newKey.data(), n);
    indexChanged = true;
  }
  // The text index follows the record's words here once it is kept (a
  // change there counts as an index change), and the BLOBs written on this
  // record are stamped and written back.
  const bool blobWritten = false;

  std::memcpy(GetCurrentRecordBuffer(), image, RecordSize());
  FlushBuffers(
      TFlushFlags(TFlush::DataChanged).With(TFlush::IndexChanged, indexChanged).With(TFlush::BlobChanged, blobWritten));
  if (options.Unlock) ReleaseEditLock();

  selection.Restore();
  if (options.Reposition) {
    RefreshAfterModify(n, image, old);
    Reposition();
  }
  recordLock.Release();
  write.Release();

  RunTrigger(tkAfterUpdate, edit, image, n);
  // The BLOB handles the edit copy held give up their references here once
  // BLOB handles exist.
  ZeroEditCopy();
}

// ---- Cancel -------------------------------------------------------------------------

void TDataCursor::CancelRecord() {
  // Remote: REQUEST_CANCELRECORD (300); under the pessimistic protocol the
  // mirror forgets the record lock.
  ReleaseEditLock();
  if (table_ != nullptr) ZeroEditCopy();
}

// ---- Delete -------------------------------------------------------------------------

void TDataCursor::DeleteRecord(const uint8_t* record, bool reposition) {
  // Remote: REQUEST_DELETERECORD (290); the reply's position items.
  CheckNotReadOnly();
  const int32_t n = PositionRecordNumber();
  if (n == 0) RaiseNoCurrentRecord();
  RunWithErrorTrigger(
      etDelete, const_cast<uint8_t*>(record), n, [&] { DeleteOnce(record, n, reposition); },
      [this] { ZeroEditCopy(); });
}

void TDataCursor::DeleteOnce(const uint8_t* record, int32_t n, bool reposition) {
  uint8_t* edit = GetEditRecordBuffer();
  uint8_t* current = GetCurrentRecordBuffer();
  uint8_t* old = GetScratchRecordBuffer();
  std::memcpy(edit, current, RecordSize());
  RunTrigger(tkBeforeDelete, edit, current, n);

  TDataTable& table = OpenTable();
  WriteSection write(*this);
  ReadStoredRecord(static_cast<uint32_t>(n), old);
  if (GetRecordStatus(old) == rsDeleted) RaiseFieldError(KORVEX_KEYORRECDELETED, {});
  if (!modes_.Exclusive) CheckUnchanged(old, record);
  // An edit of this cursor may hold the record already; the delete ends it.
  const bool heldByEdit = EditHoldsLock(n);
  RecordLock recordLock(*this, heldByEdit ? 0 : n);
  IndexSelection selection(*this);

  TKeyBuffer key{};
  const int lastSlot = GetIndexCount();
  for (int slot = 0; slot <= lastSlot; ++slot) {
    SelectIndex(static_cast<uint8_t>(slot));
    BuildKey(old, key.data());
    DeleteKey(key.data());
  }
  table.DecRecordCount();
  // The record's words leave the text index here once it is kept, and its
  // BLOBs are cleared and written back.
  const bool blobWritten = false;

  {
    TRecord* cached = nullptr;
    if (!table.GetRecord(nullptr, static_cast<uint32_t>(n), cached) || cached == nullptr) {
      table.DataFile().RaiseBuffersCorrupt();
    }
    PinnedRecord stored(table.DataFile(), cached);
    ReturnRecord(*stored);
    std::memcpy(current, stored->Data.data(), std::min<size_t>(stored->Data.size(), RecordSize()));
  }
  FlushBuffers((TFlush::DataChanged | TFlush::IndexChanged).With(TFlush::BlobChanged, blobWritten));
  if (heldByEdit) ReleaseEditLock();

  selection.Restore();
  if (reposition) {
    RefreshAfterDelete(n, old);
    Reposition();
  }
  recordLock.Release();
  write.Release();

  uint8_t* image = GetNewRecordBuffer();
  ClearRecord(image);
  SetRecordNumberSlot(image, n);
  RunTrigger(tkAfterDelete, edit, image, n);
  ZeroEditCopy();
}

}  // namespace korvex
