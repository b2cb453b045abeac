// Reading records through a cursor, and its edit state: the edit copy and
// the edit lock the writer (record_writer.h) works with.
//
// An edit begins with GetCurRecord(lock), which keeps the current record as
// the edit copy, and ends with ModifyRecord or CancelRecord. Under the
// pessimistic protocol the record stays locked for the whole edit; under the
// optimistic one the post compares the edit copy's RecordHash with the stored
// record's.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/key_descriptor.h"
#include "platform/os/exceptions.h"

namespace korvex {

namespace {

// A cached record pinned for writing, given back on every path.
using PinnedRecord = TPinnedBuffer<TRecord>;

bool SameHash(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a + kRecordHashOffset, b + kRecordHashOffset, 16) == 0;
}

}  // namespace

// ---- Writes ---------------------------------------------------------------------------
// A remote cursor's writes are the server's (it runs the triggers); the
// mirror only forgets its edit.

void TLocalCursor::AppendRecord(uint8_t* record, const TAppendOptions& options) {
  writer_->Append(record, options);
}

void TLocalCursor::ModifyRecord(const uint8_t* record, const TModifyOptions& options) {
  writer_->Modify(record, options);
}

void TLocalCursor::CancelRecord() { writer_->Cancel(); }

void TLocalCursor::DeleteRecord(const uint8_t* record, bool reposition) { writer_->Delete(record, reposition); }

bool TCursorEditHost::OptimisticLocking() const {
  return OwningCursor(*this).GetSession().LockProtocol() == lpOptimistic;
}

void TCursorEditHost::FireTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t recordNumber) {
  TDataCursor& cursor = OwningCursor(*this);
  GetDataEngine()->DoTrigger(kind, &cursor.GetSession(), oldRecord, newRecord, recordNumber, &cursor,
                             &cursor.Directory());
}

void TCursorEditHost::FireErrorTrigger(TErrorTriggerKind kind, int& action, const std::exception& error,
                                       uint8_t* record, int32_t recordNumber) {
  TDataCursor& cursor = OwningCursor(*this);
  GetDataEngine()->DoErrorTrigger(kind, &cursor.GetSession(), action, error, record, recordNumber, &cursor,
                                  &cursor.Directory());
}

// ---- Edit buffers and triggers -----------------------------------------------------

void TCursorEditHost::ZeroEditCopy() {
  TDataCursor& cursor = OwningCursor(*this);
  cursor.ClearRecord(cursor.GetEditRecordBuffer());
}

bool TEditNotes::HoldsLock(int32_t n, const TDataTable* table) const {
  return n != 0 && LockedRecord == static_cast<uint32_t>(n) && table != nullptr && table->IsRecordLocked(LockedRecord);
}

const TStoredRecordNote* TEditNotes::StoredNoteOf(uint32_t n, const TDataFile& data) const {
  if (Stored.File != &data || Stored.Number != n || Stored.Stamp != data.ChangeStamp()) return nullptr;
  return &Stored;
}

bool TCursorEditHost::EditHoldsLock(int32_t n) const { return notes_.HoldsLock(n, table_.Get()); }

void TCursorEditHost::ReleaseEditLock() {
  const uint32_t locked = notes_.LockedRecord;
  notes_.LockedRecord = 0;
  CursorSide().ReleaseEditLock(locked);
}

void TLocalCursor::ReleaseEditLock(uint32_t locked) {
  if (locked == 0) return;
  // UnlockRecord's local way (TCursorLocks), without its layers.
  TDataTable* table = table_.Get();  // one pass through the gate
  if (table != nullptr && table->IsRecordLocked(locked) && !cursor_.Modes().Unshared())
    table->UnlockRecord(locked);
}

void TCursorEditHost::RaiseNoCurrentRecord() const {
  errors_.RaiseFieldError(KORVEX_NOCURRREC, {});
  std::abort();  // the cursor's raise does not return
}

void TCursorEditHost::ReadStoredRecord(uint32_t n, uint8_t* buffer) {
  TDataCursor& cursor = OwningCursor(*this);
  TRecord* stored = nullptr;
  if (!table_.Open().GetRecord(nullptr, n, stored) || stored == nullptr) table_.Open().DataFile().RaiseBuffersCorrupt();
  PinnedRecord pinned(table_.Get()->DataFile(), stored);
  cursor.ClearRecord(buffer);
  std::memcpy(buffer, stored->Bytes(), std::min<size_t>(stored->ByteCount(), static_cast<size_t>(cursor.RecordSize())));
}

const TStoredRecordNote* TCursorEditHost::StoredNoteOf(uint32_t n) const {
  return notes_.StoredNoteOf(n, table_.Get()->DataFile());
}

void TCursorEditHost::CheckUnchanged(const uint8_t* stored, const uint8_t* expected) const {
  const TDataCursor& cursor = OwningCursor(*this);
  if (cursor.GetRecordStatus(stored) == rsDeleted || !SameHash(stored, expected)) {
    errors_.RaiseFieldError(KORVEX_KEYORRECDELETED, {});
  }
}

// ---- Reading ------------------------------------------------------------------------

namespace {

// The reading operations' result from the position flags; copies the
// current record (or zeroes record) when given.
inline uint16_t CurrentRecordResult(const TDataCursor& cursor, uint8_t* record) {
  uint16_t result = TDataCursor::kResultOk;
  if (cursor.Bof() && cursor.Eof()) {
    result = TDataCursor::kResultNoCurrentRecord;
  } else if (cursor.Bof()) {
    result = TDataCursor::kResultBeginOfTable;
  } else if (cursor.Eof()) {
    result = TDataCursor::kResultEndOfTable;
  }
  if (record != nullptr) {
    if (result == TDataCursor::kResultOk) {
      std::memcpy(record, cursor.GetCurrentRecordBuffer(), cursor.RecordSize());
    } else {
      cursor.ClearRecord(record);
    }
  }
  return result;
}

}  // namespace

uint16_t TLocalCursor::GetCurRecord(uint8_t* record, bool lock) {
  TReadLockScope read(cursor_);
  if (!lock) {
    cursor_.ReadCurrentRecord(kNoDirection);
    cursor_.SkipUnacceptedRecords(kNoDirection);
  } else if (!cursor_.Bof() && !cursor_.Eof()) {
    uint8_t* edit = cursor_.GetEditRecordBuffer();
    TEditHost& editHost = cursor_;
    std::memcpy(edit, cursor_.GetCurrentRecordBuffer(), cursor_.RecordSize());
    const int32_t n = PositionRecordNumber();
    if (n == 0) editHost.RaiseNoCurrentRecord();
    // A buffer this cursor posted still carries the hash it had before the
    // post: the record is what the post wrote from it, unless it changed
    // since (the checks below still see that).
    const TOwnWriteNote& own = notes_.OwnWrite;
    if (record != nullptr && own.Number == n && TDataCursor::GetRecordHash(record) == own.Given &&
        TDataCursor::GetRecordHash(edit) == own.Written) {
      TDataCursor::SetRecordHash(record, own.Written);
    }
    if (cursor_.GetSession().LockProtocol() == lpOptimistic) {
      if (record == nullptr || TDataCursor::GetRecordStatus(edit) == rsDeleted || !SameHash(record, edit)) {
        host_.FieldErrors().RaiseFieldError(KORVEX_KEYORRECDELETED, {});
      }
    } else if (!notes_.HoldsLock(n, table_.Get())) {
      // The read scope above looked at the counters.
      if (!locks_->LockCoveredInRead(n)) cursor_.LockRecordNumber(n, true);
      if (!cursor_.Modes().Exclusive) {
        // The stored record as it is now that nobody else can write it: as
        // its last read noted it while the cache has not changed since
        // (another user's write, found by the lock, drops the cache).
        try {
          const TStoredRecordNote* note = notes_.StoredNoteOf(static_cast<uint32_t>(n), table_.Open().DataFile());
          uint8_t* stored = cursor_.GetScratchRecordBuffer();
          if (note == nullptr) editHost.ReadStoredRecord(static_cast<uint32_t>(n), stored);
          if (record == nullptr) host_.FieldErrors().RaiseFieldError(KORVEX_KEYORRECDELETED, {});
          if (note == nullptr) {
            editHost.CheckUnchanged(stored, record);
          } else if (note->Deleted ||
                     std::memcmp(note->Hash.data(), record + kRecordHashOffset, note->Hash.size()) != 0) {
            host_.FieldErrors().RaiseFieldError(KORVEX_KEYORRECDELETED, {});
          }
        } catch (...) {
          Quietly([&] { cursor_.UnlockRecord(n); });
          throw;
        }
      }
      notes_.LockedRecord = static_cast<uint32_t>(n);
    }
  }
  uint16_t result = CurrentRecordResult(cursor_, record);
  read.Release();
  return result;
}

uint16_t TLocalCursor::CloneCurRecord(uint8_t* record) {
  TReadLockScope read(cursor_);
  cursor_.ReadCurrentRecord(kNoDirection);
  cursor_.SkipUnacceptedRecords(kNoDirection);
  if (cursor_.Bof() && cursor_.Eof()) {
    read.Release();
    return TDataCursor::kResultNoCurrentRecord;
  }
  if (record != nullptr) {
    cursor_.ClearRecord(record);
    // The source is read through a copy: the current record keeps its
    // references.
    const uint8_t* current = cursor_.GetCurrentRecordBuffer();
    std::vector<uint8_t> source(current, current + cursor_.RecordSize());
    for (int i = 1; i <= cursor_.FieldCount(); ++i) {
      const TFieldDefinition& field = cursor_.GetFieldDef(i);
      if (source[field.Offset] == 0) continue;
      if (field.DataType == dtBlob && !field.Calculated) {
        // The copy gets a BLOB of its own holding the source's contents.
        const int32_t size = cursor_.OpenBlob(i, source.data(), kBlobRead, false, true);
        try {
          std::vector<uint8_t> content(static_cast<size_t>(size));
          if (size > 0) cursor_.GetBlob(i, source.data(), 0, content.data(), size);
          cursor_.OpenBlob(i, record, kBlobReadWrite);
          cursor_.PutBlob(i, record, 0, content.data(), size);
        } catch (...) {
          Quietly([&] { cursor_.FreeBlob(i, source.data()); });
          throw;
        }
        cursor_.FreeBlob(i, source.data());
        continue;
      }
      if (field.DataType == dtInteger && field.SubType == stAutoInc) continue;
      cursor_.SetFieldData(i, record, false, true, source.data() + field.Offset + 1);
    }
  }
  read.Release();
  return TDataCursor::kResultOk;
}

uint16_t TCursorRecordFront::GetNextRecord(uint8_t* record) {
  if (held_.pending_) return held_.PendingNextRecord(record);
  return side_->GetNextRecord(record);
}

void TCursorRecordFront::SetToBegin() { held_.pending_ ? held_.PendingToBegin() : side_->SetToBegin(); }

int32_t TCursorRecordFront::GetRecordCount() const {
  return held_.pending_ ? held_.PendingRecordCount() : side_->GetRecordCount();
}

uint16_t TLocalCursor::GetNextRecord(uint8_t* record) {
  TCursorNavigator& nav = cursor_.Navigator();
  nav.ForgetResyncStep();
  TReadLockScope read(cursor_);
  if (cursor_.Bof()) {
    cursor_.GotoFirst();
  } else if (!nav.TakeResyncStep(true)) {
    cursor_.MoveBy(1);
  }
  cursor_.ReadCurrentRecord(kForward);
  cursor_.SkipUnacceptedRecords(kForward);
  uint16_t result = TDataCursor::kResultOk;
  if (cursor_.Eof()) {
    result = TDataCursor::kResultEndOfTable;
    if (record != nullptr) cursor_.ClearRecord(record);
  } else if (record != nullptr) {
    std::memcpy(record, std::as_const(cursor_).GetCurrentRecordBuffer(), cursor_.RecordSize());
  }
  read.Release();
  return result;
}

uint16_t TLocalCursor::GetPriorRecord(uint8_t* record) {
  TCursorNavigator& nav = cursor_.Navigator();
  nav.ForgetResyncStep();
  TReadLockScope read(cursor_);
  if (cursor_.Eof()) {
    cursor_.GotoLast();
  } else if (!nav.TakeResyncStep(false)) {
    cursor_.MoveBy(-1);
  }
  cursor_.ReadCurrentRecord(kBackward);
  cursor_.SkipUnacceptedRecords(kBackward);
  uint16_t result = TDataCursor::kResultOk;
  if (cursor_.Bof()) {
    result = TDataCursor::kResultBeginOfTable;
    if (record != nullptr) cursor_.ClearRecord(record);
  } else if (record != nullptr) {
    std::memcpy(record, std::as_const(cursor_).GetCurrentRecordBuffer(), cursor_.RecordSize());
  }
  read.Release();
  return result;
}

}  // namespace korvex
