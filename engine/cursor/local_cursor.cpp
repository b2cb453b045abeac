// The position, locks, BLOB handles, filters and sizes of a cursor on a local table; its
// record blocks are in record_blocks.cpp, its record reads in
// cursor_editing.cpp.
#include "engine/cursor/local_cursor.h"

#include "engine/session/data_table.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/data_cursor.h"

namespace korvex {

// ---- Position ------------------------------------------------------------------

void TLocalCursor::SetToBegin() { nav_->SetToBegin(); }
// The position lives in the navigator: this class holds nothing but references, so a move made
// here is seen by every other user of the same navigator.
void TLocalCursor::SetToEnd() { nav_->SetToEnd(); }
bool TLocalCursor::SetToRecNo(int32_t n) { return nav_->SetToRecNo(n); }
void TLocalCursor::Refresh() { nav_->Refresh(); }
// Another active index means another key layout, and with it another bookmark size, so bookmarks
// taken before the change do not fit after it.
void TLocalCursor::SetIndexName(const std::string& name) { nav_->SetIndexName(name); }
// `dest` must hold the descriptor's GetBookmarkSize() bytes: 4 in natural order, else the key
// length. A non-unique index on one field of 16 key bytes needs 16 + 1 marker + 4 RecordID = 21.
void TLocalCursor::GetBookmark(uint8_t* dest) const { nav_->GetBookmark(dest); }
int TLocalCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) const { return nav_->CompareBookmarks(a, b); }
// No length travels with the bookmark, so its bytes must come from the index order that is active
// now.
bool TLocalCursor::SetToBookmark(const uint8_t* bookmark, bool keepFlags, bool noSync) {
  return nav_->SetToBookmark(bookmark, keepFlags, noSync);
}
void TLocalCursor::SetToCursor(TDataCursor& other) {
  // The other cursor as the navigator reads it.
  class TOtherPlace final : public TCursorPlace {
   public:
    // Keeps a reference and copies nothing: each answer below is the other cursor's at the moment
    // the navigator asks.
    explicit TOtherPlace(TDataCursor& other) : other_(other) {}
    bool IsOpen() const override { return other_.IsOpen(); }
    int32_t GetPhysicalRecordNumber() const override { return other_.GetPhysicalRecordNumber(); }
    const uint8_t* GetCurrentRecordBuffer() const override { return other_.GetCurrentRecordBuffer(); }

   private:
    TDataCursor& other_;
  };
  // The adapter is a temporary that ends with this statement, so the navigator can use it only
  // during the call.
  nav_->SetToCursor(TOtherPlace(other));
}
// Const covers only this object. The gate is held by reference, so even a plain read can first
// have held rows stored.
int32_t TLocalCursor::GetRecordNumber() const { return nav_->GetRecordNumber(); }
int32_t TLocalCursor::GetRecordCount() const { return nav_->GetRecordCount(); }
int32_t TLocalCursor::GetPhysicalRecordNumber() const { return nav_->GetPhysicalRecordNumber(); }
int32_t TLocalCursor::PositionRecordNumber() const { return nav_->PositionRecordNumber(); }

// ---- Locks and flushes ---------------------------------------------------------

void TLocalCursor::LockTable() { locks_->LockTable(); }
void TLocalCursor::UnlockTable() { locks_->UnlockTable(); }
void TLocalCursor::LockRecordNumber(int32_t n, bool inRead) { locks_->LockRecordNumber(n, inRead); }
// The interface's second argument has no effect on this side: the lock is released the same way
// for either value.
void TLocalCursor::UnlockRecord(int32_t n, bool /*noRequest*/) { locks_->UnlockRecord(n); }
// Unlike the table and record locks, semaphores answer with a bool; it is passed up untested, so
// the caller has to check it.
bool TLocalCursor::LockSemaphore(int32_t n) { return locks_->LockSemaphore(n); }
bool TLocalCursor::UnlockSemaphore(int32_t n) { return locks_->UnlockSemaphore(n); }
void TLocalCursor::FlushBuffers(TFlushFlags flags) { locks_->FlushBuffers(flags); }
void TLocalCursor::FlushOSBuffers() { locks_->FlushOSBuffers(); }

// ---- BLOB handles --------------------------------------------------------------

int32_t TLocalCursor::OpenBlob(int field, uint8_t* record, uint8_t mode, bool physical, bool engineOwned) {
  return blobs_->Open(field, record, mode, physical, engineOwned);
}

void TLocalCursor::FreeBlob(int field, uint8_t* record, bool physical) { blobs_->Free(field, record, physical); }

// Reading and sizing take the record as const, while opening, freeing, writing and truncating may
// change the caller's buffer.
int32_t TLocalCursor::GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
                              bool physical) {
  return blobs_->Get(field, record, offset, destination, length, physical);
}

void TLocalCursor::PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length,
                           bool physical) {
  blobs_->Put(field, record, offset, source, length, physical);
}

void TLocalCursor::TruncateBlob(int field, uint8_t* record, int32_t length, bool physical) {
  blobs_->Truncate(field, record, length, physical);
}

int32_t TLocalCursor::GetBlobSize(int field, const uint8_t* record, bool physical) {
  return blobs_->Size(field, record, physical);
}

void TLocalCursor::FreeAllBlobs(bool all) { blobs_->FreeAll(all); }

void TLocalCursor::FreeUnmodifiedBlobs(uint8_t* record) { blobs_->FreeUnmodified(record); }

void TLocalCursor::ReleaseBlobHandles(uint8_t* record, bool physical) { blobs_->ReleaseHandles(record, physical); }

int TLocalCursor::OpenBlobCount() const { return blobs_->OpenCount(); }

// ---- Filters -------------------------------------------------------------------

TFilter* TLocalCursor::AddFilter(const TFilterOptions& options) { return filters_->Add(options); }

// `filter` is the pointer AddFilter returned; this class neither stores nor deletes it.
void TLocalCursor::DropFilter(TFilter* filter) { filters_->Drop(filter); }

void TLocalCursor::ActivateFilter(TFilter* filter, bool active) {
  if (active)
    filters_->Activate(filter);
  else
    filters_->Deactivate(filter);
}

double TLocalCursor::FilterTime() const { return filters_->FilterTime(); }

// ---- Sizes ---------------------------------------------------------------------

void TLocalCursor::FieldListChanged() {
  // The buffers come first: a record read before this step would not be in the ones taken here.
  host_.TakeRecordBuffers();
  nav_->ReadCurrentRecord(kNoDirection);
}

int64_t TLocalCursor::TableSize() {
  // Needs a table, since the pointer is used at once.
  TDataTable* table = cursor_.Table();
  // For example, 40960 data, 8192 index and 0 BLOB bytes give 49152.
  return table->GetDataFileSize() + table->GetIndexFileSize() + table->GetBlobFileSize();
}

// ---- Whole tables --------------------------------------------------------------

bool TLocalCursor::KeepsCreatedTables() const { return true; }

// Nothing to do here or on a rename: no member of this side is kept by table name.
void TLocalCursor::TableDeleted(const std::string&) {}

void TLocalCursor::TableRenamed(const std::string&, const std::string&) {}

}  // namespace korvex
