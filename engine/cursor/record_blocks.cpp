// Record blocks: several records read, refreshed, added, updated or deleted
// by one call, with a result per record instead of an exception.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/values/byte_order.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/read_scope.h"

namespace korvex {

namespace {

constexpr uint8_t kBlockDone = 0;
// Also the status of a slot whose record DeleteRecordBlock has just deleted.
constexpr uint8_t kBlockNotFound = 1;
constexpr uint8_t kBlockFailed = 2;

// Stands exactly on the bookmark's record; else the slot says not found.
bool StandOnBookmark(TDataCursor& cursor, uint8_t* record, const uint8_t* bookmark) {
  if (cursor.SetToBookmark(bookmark, false, true)) return true;
  // Status and code are written after the clear so that they remain in the slot. Callers get false
  // instead of an exception and can go on with the next slot.
  cursor.ClearRecord(record);
  TDataCursor::SetRecordStatus(record, kBlockNotFound);
  TDataCursor::SetRecordNumberSlot(record, KORVEX_KEYORRECDELETED);
  return false;
}

// The slot for the record number doubles as the place for the error code.
void SetBlockResult(uint8_t* record, uint8_t status, int32_t code) {
  TDataCursor::SetRecordStatus(record, status);
  TDataCursor::SetRecordNumberSlot(record, code);
}

}  // namespace

// Slots count from 0 here; the read loops count from 1 and pass slot - 1. The factors are widened
// first, so the offset is not computed in 32 bits.
uint8_t* TLocalCursor::BlockRecord(uint8_t* records, int32_t slot) const {
  return records + static_cast<size_t>(slot) * static_cast<size_t>(cursor_.RecordSize());
}

uint8_t* TLocalCursor::BlockBookmark(uint8_t* bookmarks, int32_t slot) const {
  return bookmarks + static_cast<size_t>(slot) * static_cast<size_t>(cursor_.GetBookmarkSize());
}


// ---- Reading ------------------------------------------------------------------------

uint16_t TLocalCursor::ReadRecordsForward(int32_t start, int32_t& count, uint8_t* records, uint8_t* bookmarks,
                                          bool stepTaken) {
  // Nothing is asked for, so the position does not move; a count of -3 with start 1 becomes 0.
  if (count < start) {
    count = std::max(start - 1, 0);
    return TDataCursor::kResultOk;
  }
  const int32_t bookmarkSize = cursor_.GetBookmarkSize();
  for (int32_t slot = start; slot <= count; ++slot) {
    // Holds for the first slot alone: when the resync has already made the step, moving again
    // would skip a record.
    const bool taken = std::exchange(stepTaken, false);
    // Before the first record the step is GotoFirst. Callers use this by setting Bof to have
    // reading begin at the first record.
    if (cursor_.Bof()) {
      cursor_.GotoFirst();
    } else if (!cursor_.Eof() && !taken) {
      cursor_.MoveBy(1);
    }
    cursor_.ReadCurrentRecord(kForward);
    // Skipping may run to the end of the table, so Eof is tested after it, not after the move.
    cursor_.SkipUnacceptedRecords(kForward);
    uint8_t* record = BlockRecord(records, slot - 1);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot - 1);
    if (cursor_.Eof()) {
      cursor_.ClearRecord(record);
      std::memset(bookmark, 0, static_cast<size_t>(bookmarkSize));
      // With 10 asked for and 4 records left, slot 5 is cleared, count becomes 4 and the slots
      // behind it stay untouched.
      count = slot - 1;
      return TDataCursor::kResultEndOfTable;
    }
    std::memcpy(record, cursor_.GetCurrentRecordBuffer(), static_cast<size_t>(cursor_.RecordSize()));
    cursor_.GetBookmark(bookmark);
  }
  return TDataCursor::kResultOk;
}

uint16_t TLocalCursor::ReadRecordsBackward(int32_t& count, uint8_t* records, uint8_t* bookmarks, bool compact,
                                           bool stepTaken) {
  const int32_t wanted = std::max(count, 0);
  const int32_t bookmarkSize = cursor_.GetBookmarkSize();
  uint16_t result = TDataCursor::kResultOk;
  int32_t filled = 0;
  // Filled from the last slot down, so the records end up in table order although they are read
  // backwards.
  for (int32_t slot = wanted; slot >= 1; --slot) {
    const bool taken = std::exchange(stepTaken, false);
    if (cursor_.Eof()) {
      cursor_.GotoLast();
    } else if (!cursor_.Bof() && !taken) {
      cursor_.MoveBy(-1);
    }
    cursor_.ReadCurrentRecord(kBackward);
    cursor_.SkipUnacceptedRecords(kBackward);
    uint8_t* record = BlockRecord(records, slot - 1);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot - 1);
    if (cursor_.Bof()) {
      cursor_.ClearRecord(record);
      std::memset(bookmark, 0, static_cast<size_t>(bookmarkSize));
      result = TDataCursor::kResultBeginOfTable;
      break;
    }
    std::memcpy(record, cursor_.GetCurrentRecordBuffer(), static_cast<size_t>(cursor_.RecordSize()));
    cursor_.GetBookmark(bookmark);
    ++filled;
  }
  // With 5 wanted and 3 found, slots 3 to 5 are filled and move to 1 to 3. The ranges can overlap,
  // hence memmove; behind count the slots keep stale data.
  if (compact && filled < wanted && filled > 0) {
    // The filled slots lie at the end: they move to the front in order.
    const int32_t first = wanted - filled;
    std::memmove(records, BlockRecord(records, first), static_cast<size_t>(filled) * cursor_.RecordSize());
    std::memmove(bookmarks, BlockBookmark(bookmarks, first), static_cast<size_t>(filled) * bookmarkSize);
  }
  count = filled;
  return result;
}

uint16_t TLocalCursor::ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  TReadLockScope read(cursor_);
  cursor_.GotoFirst();
  cursor_.MoveBy(-1);
  // Set whatever the move left behind, so that the loop's first step is GotoFirst and the first
  // record is not skipped.
  cursor_.SetBof(true);
  const uint16_t result = ReadRecordsForward(1, count, records, bookmarks);
  read.Release();
  return result;
}

uint16_t TLocalCursor::ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  TCursorNavigator& nav = cursor_.Navigator();
  // Dropped before the lock is taken, because taking it may resync. What TakeResyncStep returns
  // afterwards then belongs to this read and not to an earlier one.
  nav.ForgetResyncStep();
  TReadLockScope read(cursor_);
  const uint16_t result = ReadRecordsForward(1, count, records, bookmarks, nav.TakeResyncStep(true));
  read.Release();
  return result;
}

uint16_t TLocalCursor::ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  TCursorNavigator& nav = cursor_.Navigator();
  nav.ForgetResyncStep();
  TReadLockScope read(cursor_);
  const uint16_t result = ReadRecordsBackward(count, records, bookmarks, true, nav.TakeResyncStep(false));
  read.Release();
  return result;
}

uint16_t TLocalCursor::ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  TReadLockScope read(cursor_);
  cursor_.GotoLast();
  cursor_.MoveBy(1);
  // Mirrors ReadFirstRecordBlock: with Eof set, the backward loop starts with GotoLast and so
  // includes the last record.
  cursor_.SetEof(true);
  const uint16_t result = ReadRecordsBackward(count, records, bookmarks, true);
  read.Release();
  return result;
}

uint16_t TLocalCursor::ReadAbsoluteRecordBlock(int32_t recordNumber, int32_t& count, uint8_t* records,
                                               uint8_t* bookmarks) {
  TReadLockScope read(cursor_);
  if (cursor_.Modes().Answer && cursor_.Modes().NaturalOrderSource) {
    const int32_t total = cursor_.GetRecordCount();
    // Walks from the nearer end. Of 100 records, number 80 is reached by -20 from the last and
    // number 30 by +29 from the first; 120 runs past the end.
    if (recordNumber > total / 2) {
      cursor_.GotoLast();
      cursor_.MoveBy(recordNumber - total);
    } else {
      cursor_.GotoFirst();
      cursor_.MoveBy(recordNumber - 1);
    }
  } else {
    cursor_.SetToRecNo(recordNumber);
  }
  // The record reached is the first one read; past the end nothing is.
  if (!cursor_.Eof()) {
    cursor_.SetBof(false);
    // The read loop steps forward before its first read, so the position goes back one record to
    // make up for it.
    cursor_.MoveBy(-1);
    // In front of the first record there is nothing to step back to; Bof makes the loop use
    // GotoFirst instead. A record number of 1 or less also starts there.
    if (cursor_.GetRecordNumber() < 1 || recordNumber <= 1) cursor_.SetBof(true);
  }
  const uint16_t result = ReadRecordsForward(1, count, records, bookmarks);
  read.Release();
  return result;
}

uint16_t TLocalCursor::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore,
                                               int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  TReadLockScope read(cursor_);
  // Without the bookmark's record there is no starting point: count is 0, the slots stay untouched
  // and no position is restored.
  if (!cursor_.SetToBookmark(bookmark, false, true)) {
    count = 0;
    read.Release();
    return TDataCursor::kResultEndOfTable;
  }
  uint16_t result = TDataCursor::kResultOk;
  try {
    // The loop adds one step: offset 0 moves back one and reads the bookmark's own record first,
    // offset 1 stays and reads the one after it.
    cursor_.MoveBy(offset - 1);
    // With Eof still set the loop would not make its step.
    cursor_.SetEof(false);
    result = ReadRecordsForward(1, count, records, bookmarks);
  } catch (...) {
    // A failure to restore is swallowed here so that the read's error reaches the caller; on the
    // normal path below it is reported.
    if (restore) Quietly([&] { cursor_.SetToBookmark(bookmark, true, true); });
    throw;
  }
  if (restore) cursor_.SetToBookmark(bookmark, true, true);
  read.Release();
  return result;
}

// ---- Refreshing, adding, updating and deleting ---------------------------------------------

void TLocalCursor::RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  if (!cursor_.StrictChangeDetection()) cursor_.Refresh();
  TReadLockScope read(cursor_);
  for (int32_t slot = 0; slot < count; ++slot) {
    uint8_t* record = BlockRecord(records, slot);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot);
    try {
      if (!StandOnBookmark(cursor_, record, bookmark)) continue;
      cursor_.ReadCurrentRecord(kNoDirection);
      std::memcpy(record, cursor_.GetCurrentRecordBuffer(), static_cast<size_t>(cursor_.RecordSize()));
      TDataCursor::SetRecordStatus(record, kBlockDone);
      cursor_.GetBookmark(bookmark);
    } catch (const EKORVEXEngineError& error) {
      SetBlockResult(record, kBlockFailed, error.ErrorCode());
    }
  }
  read.Release();
}

// Walks values with the stride that BlockValuesSize adds up; the two must change together. The
// buffer's length is not passed, so it must cover all fields.
void TLocalCursor::FillBlockFields(uint8_t* record, const uint8_t* values, const TBlockBlobs& blobs) {
  size_t at = 0;
  size_t blob = 0;
  for (int n = 1; n <= cursor_.FieldCount(); ++n) {
    const TFieldDefinition& field = cursor_.GetFieldDef(n);
    const bool present = values[at] != 0;
    if (field.DataType != dtBlob) {
      cursor_.SetFieldData(n, record, false, false, present ? values + at + 1 : nullptr);
      // Advances by the full size for an absent value too: after a 4-byte field at 0 the next one
      // starts at 5.
      at += static_cast<size_t>(field.PhysicalSize) + 1;
      continue;
    }
    // The entry's length and address say nothing here: the bytes come as
    // their own value, in field order.
    at += kBlockBlobEntrySize;
    // A missing item counts as an empty BLOB.
    const std::vector<uint8_t>* bytes = blob < blobs.size() ? &blobs[blob] : nullptr;
    ++blob;
    // Tested after both positions have advanced; leaving earlier would give later fields the wrong
    // bytes.
    if (field.Calculated) continue;
    OpenBlob(n, record, kBlobReadWrite, false, false);
    // Emptied before writing, so a shorter value leaves no old tail and an absent one leaves the
    // BLOB empty.
    TruncateBlob(n, record, 0, false);
    if (present && bytes != nullptr && !bytes->empty()) {
      PutBlob(n, record, 0, bytes->data(), static_cast<int32_t>(bytes->size()), false);
    }
  }
}

size_t TCursorFieldFront::BlockValuesSize() const {
  size_t size = 0;
  for (int n = 1; n <= codec_.FieldCount(); ++n) {
    const TFieldDefinition& field = codec_.GetFieldDef(n);
    size += field.DataType == dtBlob ? kBlockBlobEntrySize : static_cast<size_t>(field.PhysicalSize) + 1;
  }
  return size;
}

void TLocalCursor::AddRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                                  uint8_t* bookmark) {
  // Stays 0 unless the whole add succeeds; an engine error is told through the record's status and
  // code.
  count = 0;
  try {
    cursor_.InitRecord(record);
    try {
      FillBlockFields(record, values, blobs);
      cursor_.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
    } catch (...) {
      // The fill may have opened BLOB handles on this record. They are released here, before the
      // outer handler cancels the record.
      Quietly([&] { ReleaseBlobHandles(record, false); });
      throw;
    }
    FreeUnmodifiedBlobs(record);
    cursor_.GetBookmark(bookmark);
    TDataCursor::SetRecordStatus(record, kBlockDone);
    count = 1;
  } catch (const EKORVEXEngineError& error) {
    Quietly([&] { cursor_.CancelRecord(); });
    // Written after the cancel, so the result is the last thing put into the record.
    SetBlockResult(record, kBlockFailed, error.ErrorCode());
  }
}

void TLocalCursor::UpdateRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs,
                                     uint8_t* record, uint8_t* bookmark) {
  count = 0;
  try {
    // The slot already says not found, and count stays 0.
    if (!StandOnBookmark(cursor_, record, bookmark)) return;
    cursor_.ReadCurrentRecord(kNoDirection);
    std::memcpy(record, cursor_.GetCurrentRecordBuffer(), static_cast<size_t>(cursor_.RecordSize()));
    cursor_.GetCurRecord(record, true);
    try {
      FillBlockFields(record, values, blobs);
    } catch (...) {
      // Handles first, then the cancel, each on its own so that a failure of one does not keep the
      // other from running. The rethrow lets the outer handler turn an engine error into the
      // slot's result.
      Quietly([&] { ReleaseBlobHandles(record, false); });
      Quietly([&] { cursor_.CancelRecord(); });
      throw;
    }
    try {
      cursor_.ModifyRecord(record, {.Unlock = true, .SkipUniqueCheck = false, .Reposition = true});
    } catch (...) {
      Quietly([&] { ReleaseBlobHandles(record, false); });
      Quietly([&] { cursor_.CancelRecord(); });
      throw;
    }
    FreeUnmodifiedBlobs(record);
    // Hands back the bookmark of the position after the change, as the one passed in may no longer
    // fit the record.
    cursor_.GetBookmark(bookmark);
    TDataCursor::SetRecordStatus(record, kBlockDone);
    count = 1;
  } catch (const EKORVEXEngineError& error) {
    SetBlockResult(record, kBlockFailed, error.ErrorCode());
  }
}

void TLocalCursor::DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) {
  deleted = 0;
  // Slots are independent: a failure is noted in its slot, earlier deletions stay, and the rest
  // are still tried.
  for (int32_t slot = 0; slot < count; ++slot) {
    uint8_t* record = BlockRecord(records, slot);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot);
    try {
      if (!StandOnBookmark(cursor_, record, bookmark)) continue;
      cursor_.DeleteRecord(record, true);
      cursor_.MoveBy(-1);
      // Success shows as not found, as for a record that was already gone; that one also carries
      // KORVEX_KEYORRECDELETED, and deleted counts just the records removed here.
      TDataCursor::SetRecordStatus(record, kBlockNotFound);
      ++deleted;
    } catch (const EKORVEXEngineError& error) {
      SetBlockResult(record, kBlockFailed, error.ErrorCode());
    }
  }
}

}  // namespace korvex
