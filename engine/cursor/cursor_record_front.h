// TCursorRecordFront: a cursor's record operations, each handed to the side
// the cursor has (cursor_side.h): reading and editing records, record
// blocks, BLOB handles, ranges, Find and Locate, and filters; and the table
// they belong to (its name, its open table, its directory, its errors).
//
// TDataCursor is one; code that reads and writes records takes this front.
// The walk from the beginning (SetToBegin, GetNextRecord, GetRecordCount)
// goes over the held answer rows while the cursor holds them
// (cursor_held_answer.h); every other operation stores them first.
#pragma once

#include <cstdint>
#include <string>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/cursor_side.h"
#include "engine/cursor/pending_gate.h"
#include "engine/cursor/record_writer.h"

namespace korvex {

class TBufferCursor;
class TCursorFieldFront;
class TCursorHeldAnswer;
class TDataDirectory;
class TDataTable;

class TCursorRecordFront {
 public:
  TCursorRecordFront(const TCursorRecordFront&) = delete;
  TCursorRecordFront& operator=(const TCursorRecordFront&) = delete;

  // ---- Reading and editing ---------------------------------------------------
  // Results of the reading operations (returned, never raised).
  static constexpr uint16_t kResultOk = 0;
  static constexpr uint16_t kResultBeginOfTable = 8705;    // KORVEX_BOF
  static constexpr uint16_t kResultEndOfTable = 8706;      // KORVEX_EOF
  static constexpr uint16_t kResultNoCurrentRecord = 8709; // KORVEX_NOCURRREC

  // The current record into record (when given), as a result code: 8709
  // with no current record, 8705 before the first, 8706 after the last (the
  // record zeroed then). With lock an edit begins: the current record
  // becomes the edit copy and, under the pessimistic protocol, is locked
  // (10258 when another user holds it); a record that differs from the
  // caller's copy, or was deleted, raises 8708.
  uint16_t GetCurRecord(uint8_t* record, bool lock) { return side_->GetCurRecord(record, lock); }
  // A copy of the current record's field values for a new record: no
  // RecordID, auto-increment fields left null. 8709 with no current record.
  uint16_t CloneCurRecord(uint8_t* record) { return side_->CloneCurRecord(record); }
  // On the first visible record with BOF set (both flags when nothing is
  // visible).
  void SetToBegin();
  // One record on and copies it when record is given; 8706 with the record
  // zeroed past the end.
  uint16_t GetNextRecord(uint8_t* record);
  // One record back and copies it when record is given; 8705 with the
  // record zeroed before the beginning.
  uint16_t GetPriorRecord(uint8_t* record) { return side_->GetPriorRecord(record); }
  // The records the cursor shows.
  int32_t GetRecordCount() const;
  // Inserts record: stamps (auto-increment values unless KeepAutoInc,
  // RecordID, RecordHash with ComputeHash), constraint and unique checks
  // (unless SkipUniqueCheck; 9729), then the record goes to the head of the
  // free chain and its keys into every index. The record number slot of
  // record receives the new physical record number (unless KeepSlot, the
  // stored record's slot is 0). With Reposition the cursor stands on it.
  void AppendRecord(uint8_t* record, const TAppendOptions& options = {}) { side_->AppendRecord(record, options); }
  // Writes record over the current record (its RecordID kept) and replaces
  // the keys that changed. Optimistic protocol: 8708 when the record
  // changed since the edit began; with Unlock the pessimistic edit lock is
  // released.
  void ModifyRecord(const uint8_t* record, const TModifyOptions& options = {}) { side_->ModifyRecord(record, options); }
  // Ends an edit without writing: the edit's record lock is released and
  // the edit copy forgotten.
  void CancelRecord() { side_->CancelRecord(); }
  // Deletes the current record; record is the caller's copy of it (8708
  // when the stored record differs). Its keys leave every index and its
  // slot heads the free chain.
  void DeleteRecord(const uint8_t* record, bool reposition) { side_->DeleteRecord(record, reposition); }

  // ---- Record blocks -------------------------------------------------------------
  // `records` holds count record buffers and `bookmarks` count bookmarks of
  // GetBookmarkSize bytes. The reads fill the slots in order and set count to
  // the slots filled, returning 0, or 8705 / 8706 when the table ended first
  // (a backward read moves what it filled to the front). A per-record result
  // is the record's status byte (0 done, 1 not found or deleted, 2 failed)
  // with the engine error code in its record number slot (8708 for a
  // bookmark not found); those failures are never raised.
  uint16_t ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
    return side_->ReadFirstRecordBlock(count, records, bookmarks);
  }
  uint16_t ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
    return side_->ReadNextRecordBlock(count, records, bookmarks);
  }
  uint16_t ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
    return side_->ReadPriorRecordBlock(count, records, bookmarks);
  }
  uint16_t ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
    return side_->ReadLastRecordBlock(count, records, bookmarks);
  }
  uint16_t ReadAbsoluteRecordBlock(int32_t recordNumber, int32_t& count, uint8_t* records, uint8_t* bookmarks) {
    return side_->ReadAbsoluteRecordBlock(recordNumber, count, records, bookmarks);
  }
  // From the offset-th record after the bookmark; with restore the cursor
  // stands on the bookmark again afterwards. 8706 and count 0 when the
  // bookmark's record is gone.
  uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, int32_t& count,
                                   uint8_t* records, uint8_t* bookmarks) {
    return side_->ReadBookmarkRecordBlock(offset, bookmark, restore, count, records, bookmarks);
  }
  void RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
    side_->RefreshRecordBlock(count, records, bookmarks);
  }
  // The values buffer holds, per field of the field list, a present byte
  // and the value (physical size), or for a BLOB field a 9-byte entry
  // (present byte, length, an address that means nothing here); the BLOBs'
  // bytes come in `blobs`, in field order. Count is 1 when the record was
  // written; the bookmark receives its bookmark.
  using TBlockBlobs = korvex::TBlockBlobs;
  static constexpr size_t kBlockBlobEntrySize = korvex::kBlockBlobEntrySize;
  void AddRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                      uint8_t* bookmark) {
    side_->AddRecordBlock(count, values, blobs, record, bookmark);
  }
  void UpdateRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                         uint8_t* bookmark) {
    side_->UpdateRecordBlock(count, values, blobs, record, bookmark);
  }
  void DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) {
    side_->DeleteRecordBlock(count, deleted, records, bookmarks);
  }

  // ---- BLOB handles ---------------------------------------------------------
  // BLOB, memo and graphic fields through handles (blob_handles.h). Every
  // operation names the field by its number in the cursor's field list, or
  // with `physical` by its position among the table's fields, in the record
  // buffer that holds it. OpenBlob loads the whole value and puts the
  // handle into the field (another open of the same value takes another
  // reference); it raises 9998 for a negative value that is no handle of
  // this cursor, 9494 with 128 handles open, 8708 when the record was
  // deleted or replaced while its value was read, 8963 and 8711 for a
  // damaged chain. The others raise 10030 when the field holds no handle
  // of this cursor; PutBlob and TruncateBlob change only handles open for
  // reading and writing. The record's append, modify or delete writes the
  // changed values back; FreeBlob's last reference puts the chain's
  // reference back into the field.
  int32_t OpenBlob(int field, uint8_t* record, uint8_t mode, bool physical = false, bool engineOwned = false) {
    return side_->OpenBlob(field, record, mode, physical, engineOwned);
  }
  void FreeBlob(int field, uint8_t* record, bool physical = false) { side_->FreeBlob(field, record, physical); }
  // The bytes copied: up to length from offset, 0 from the size on.
  int32_t GetBlob(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
                  bool physical = false) {
    return side_->GetBlob(field, record, offset, destination, length, physical);
  }
  // Grows the value (new bytes zero) when offset + length passes its end.
  void PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length,
               bool physical = false) {
    side_->PutBlob(field, record, offset, source, length, physical);
  }
  void TruncateBlob(int field, uint8_t* record, int32_t length, bool physical = false) {
    side_->TruncateBlob(field, record, length, physical);
  }
  int32_t GetBlobSize(int field, const uint8_t* record, bool physical = false) {
    return side_->GetBlobSize(field, record, physical);
  }
  // Every handle (all), or only those the engine opened for itself.
  void FreeAllBlobs(bool all) { side_->FreeAllBlobs(all); }
  // The handles of the record's fields that are unmodified or the engine's
  // (an edit cancelled).
  void FreeUnmodifiedBlobs(uint8_t* record) { side_->FreeUnmodifiedBlobs(record); }
  // One reference less on every handle the record's fields hold.
  void ReleaseBlobHandles(uint8_t* record, bool physical) { side_->ReleaseBlobHandles(record, physical); }
  int OpenBlobCount() const { return side_->OpenBlobCount(); }

  // ---- Ranges, Find and Locate --------------------------------------------------
  using TRangeBounds = TCursorRangeBounds;
  using TFindOptions = TCursorFindOptions;
  using TLocateOptions = TCursorLocateOptions;
  // Restricts the cursor to the keys from start to end (inclusive), then
  // finds the current record again.
  void SetRange(const TRangeBounds& bounds) { side_->SetRange(bounds); }
  void ResetRange() { side_->ResetRange(); }
  // Positions on the key in the active index: true when a visible record
  // has it. Nearest stands on the first visible record not below it, else
  // on the last visible record.
  bool Find(const TFindOptions& options) { return options.KeyOrRecord != nullptr && side_->Find(options); }
  // Positions on the first visible record whose fields hold the values,
  // through an index led by those fields when one serves (and no range of
  // another index is active), else through a temporary filter that is
  // dropped again. Not found leaves the cursor where it was (filter) or
  // where the search ended (index).
  bool Locate(const TLocateOptions& options) {
    return options.Record != nullptr && options.FieldCount >= 1 && side_->Locate(options);
  }

  // ---- Filters (cursor_filters.h) -------------------------------------------------
  // A new filter, inactive, from a filter text, a prepared tree or a
  // callback; its pointer is its handle. 9482 with 64 filters; 10051 for a
  // text that is no valid condition or when nothing is given.
  TFilter* AddFilter(const TFilterOptions& options) { return side_->AddFilter(options); }
  // nullptr: every filter. 10050 for a filter that is not the cursor's.
  // Each rebuilds the visible set and finds the current record again.
  void DropFilter(TFilter* filter) { side_->DropFilter(filter); }
  void ActivateFilter(TFilter* filter) { side_->ActivateFilter(filter, true); }
  void DeactivateFilter(TFilter* filter) { side_->ActivateFilter(filter, false); }
  double FilterTime() const { return side_->FilterTime(); }
  // The filter's set evaluated again (local cursors only; data_cursor.cpp).
  void RefreshFilter(TFilter* filter, TAfterRefresh after = TAfterRefresh::FindCurrent);
  // The local filter list (a remote cursor's filters live on its server).
  const TCursorFilters& Filters() const { return *filters_; }

  // ---- The table -------------------------------------------------------------------
  // The file name part without the data extension.
  const std::string& TableName() const;
  // The display name when set, else the table name.
  const std::string& GetDisplayTableName() const;
  const TCursorModes& Modes() const;
  bool IsOpen() const;
  // 10253 unless the cursor is exclusive.
  void CheckExclusive() const;
  // The record's fields (cursor_field_front.h).
  TCursorFieldFront& Fields();
  const TCursorFieldFront& Fields() const;
  // The cursor as the table's caches know it: block reads and their change
  // checks.
  TBufferCursor& CacheCursor();
  // The directory's shared open table, nullptr while closed.
  TDataTable* Table() const;
  // The cursor's directory; 11010 once the directory has gone.
  TDataDirectory& Directory() const;
  // The engine error (nothing for 0) with the text, the table name and the
  // database's display name.
  void RaiseError(uint16_t code, const std::string& text) const;

 protected:
  TCursorRecordFront(TCursorHeldAnswer& held, TPendingGate<TCursorFilters>& filters)
      : held_(held), filters_(filters) {}
  ~TCursorRecordFront() = default;
  // Where the table lives: the cursor's local side, or its remote one.
  TCursorSide* side_ = nullptr;

 private:
  TCursorHeldAnswer& held_;
  TPendingGate<TCursorFilters>& filters_;
};

}  // namespace korvex
