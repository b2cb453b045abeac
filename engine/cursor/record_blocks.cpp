// Record blocks: several records read, refreshed, added, updated or deleted
// by one call, with a result per record instead of an exception.
#include <algorithm>
#include <cstring>

#include "engine/values/byte_order.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/quietly.h"
#include "engine/cursor/read_scope.h"

namespace korvex {

namespace {

constexpr uint8_t kBlockDone = 0;
constexpr uint8_t kBlockNotFound = 1;
constexpr uint8_t kBlockFailed = 2;

// The count item of a remote block read.
std::function<void(TFrameWriter&)> CountItem(int32_t count) {
  return [count](TFrameWriter& out) { out.WriteInt32(count); };
}

// Stands exactly on the bookmark's record; else the slot says not found.
bool StandOnBookmark(TDataCursor& cursor, uint8_t* record, const uint8_t* bookmark) {
  if (cursor.SetToBookmark(bookmark, false, true)) return true;
  cursor.ClearRecord(record);
  TDataCursor::SetRecordStatus(record, kBlockNotFound);
  TDataCursor::SetRecordNumberSlot(record, KORVEX_KEYORRECDELETED);
  return false;
}

}  // namespace

uint8_t* TDataCursor::BlockRecord(uint8_t* records, int32_t slot) const {
  return records + static_cast<size_t>(slot) * static_cast<size_t>(RecordSize());
}

uint8_t* TDataCursor::BlockBookmark(uint8_t* bookmarks, int32_t slot) const {
  return bookmarks + static_cast<size_t>(slot) * static_cast<size_t>(GetBookmarkSize());
}

void TDataCursor::SetBlockResult(uint8_t* record, uint8_t status, int32_t code) {
  SetRecordStatus(record, status);
  SetRecordNumberSlot(record, code);
}

// ---- Reading ------------------------------------------------------------------------

uint16_t TDataCursor::ReadRecordsForward(int32_t start, int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (count < start) {
    count = std::max(start - 1, 0);
    return kResultOk;
  }
  const int32_t bookmarkSize = GetBookmarkSize();
  for (int32_t slot = start; slot <= count; ++slot) {
    if (Bof()) {
      GotoFirst();
    } else if (!Eof()) {
      MoveBy(1);
    }
    ReadCurrentRecord(kForward);
    SkipUnacceptedRecords(kForward);
    uint8_t* record = BlockRecord(records, slot - 1);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot - 1);
    if (Eof()) {
      ClearRecord(record);
      std::memset(bookmark, 0, static_cast<size_t>(bookmarkSize));
      count = slot - 1;
      return kResultEndOfTable;
    }
    std::memcpy(record, GetCurrentRecordBuffer(), static_cast<size_t>(RecordSize()));
    GetBookmark(bookmark);
  }
  return kResultOk;
}

uint16_t TDataCursor::ReadRecordsBackward(int32_t& count, uint8_t* records, uint8_t* bookmarks, bool compact) {
  const int32_t wanted = std::max(count, 0);
  const int32_t bookmarkSize = GetBookmarkSize();
  uint16_t result = kResultOk;
  int32_t filled = 0;
  for (int32_t slot = wanted; slot >= 1; --slot) {
    if (Eof()) {
      GotoLast();
    } else if (!Bof()) {
      MoveBy(-1);
    }
    ReadCurrentRecord(kBackward);
    SkipUnacceptedRecords(kBackward);
    uint8_t* record = BlockRecord(records, slot - 1);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot - 1);
    if (Bof()) {
      ClearRecord(record);
      std::memset(bookmark, 0, static_cast<size_t>(bookmarkSize));
      result = kResultBeginOfTable;
      break;
    }
    std::memcpy(record, GetCurrentRecordBuffer(), static_cast<size_t>(RecordSize()));
    GetBookmark(bookmark);
    ++filled;
  }
  if (compact && filled < wanted && filled > 0) {
    // The filled slots lie at the end: they move to the front in order.
    const int32_t first = wanted - filled;
    std::memmove(records, BlockRecord(records, first), static_cast<size_t>(filled) * RecordSize());
    std::memmove(bookmarks, BlockBookmark(bookmarks, first), static_cast<size_t>(filled) * bookmarkSize);
  }
  count = filled;
  return result;
}

uint16_t TDataCursor::ReadFirstRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (remote_) return remote_->ReadRecordBlock(RQ_READFIRSTRECORDBLOCK, CountItem(count), count, records, bookmarks);
  TReadLockScope read(*this);
  GotoFirst();
  MoveBy(-1);
  SetBof(true);
  const uint16_t result = ReadRecordsForward(1, count, records, bookmarks);
  read.Release();
  return result;
}

uint16_t TDataCursor::ReadNextRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (remote_) return remote_->ReadRecordBlock(RQ_READNEXTRECORDBLOCK, CountItem(count), count, records, bookmarks);
  TReadLockScope read(*this);
  const uint16_t result = ReadRecordsForward(1, count, records, bookmarks);
  read.Release();
  return result;
}

uint16_t TDataCursor::ReadPriorRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (remote_) return remote_->ReadRecordBlock(RQ_READPRIORRECORDBLOCK, CountItem(count), count, records, bookmarks);
  TReadLockScope read(*this);
  const uint16_t result = ReadRecordsBackward(count, records, bookmarks, true);
  read.Release();
  return result;
}

uint16_t TDataCursor::ReadLastRecordBlock(int32_t& count, uint8_t* records, uint8_t* bookmarks) {
  if (remote_) return remote_->ReadRecordBlock(RQ_READLASTRECORDBLOCK, CountItem(count), count, records, bookmarks);
  TReadLockScope read(*this);
  GotoLast();
  MoveBy(1);
  SetEof(true);
  const uint16_t result = ReadRecordsBackward(count, records, bookmarks, true);
  read.Release();
  return result;
}

uint16_t TDataCursor::ReadAbsoluteRecordBlock(int32_t recordNumber, int32_t& count, uint8_t* records,
                                              uint8_t* bookmarks) {
  if (remote_) {
    const int32_t asked = count;
    return remote_->ReadRecordBlock(
        RQ_READABSOLUTERECORDBLOCK,
        [&](TFrameWriter& out) {
          out.WriteInt32(recordNumber);
          out.WriteInt32(asked);
        },
        count, records, bookmarks);
  }
  TReadLockScope read(*this);
  if (modes_.Answer && modes_.NaturalOrderSource) {
    const int32_t total = GetRecordCount();
    if (recordNumber > total / 2) {
      GotoLast();
      MoveBy(recordNumber - total);
    } else {
      GotoFirst();
      MoveBy(recordNumber - 1);
    }
  } else {
    SetToRecNo(recordNumber);
  }
  // The record reached is the first one read; past the end nothing is.
  if (!Eof()) {
    SetBof(false);
    MoveBy(-1);
    if (GetRecordNumber() < 1 || recordNumber <= 1) SetBof(true);
  }
  const uint16_t result = ReadRecordsForward(1, count, records, bookmarks);
  read.Release();
  return result;
}

uint16_t TDataCursor::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, int32_t& count,
                                              uint8_t* records, uint8_t* bookmarks) {
  if (remote_) {
    const int32_t asked = count;
    return remote_->ReadRecordBlock(
        RQ_READBOOKMARKRECORDBLOCK,
        [&](TFrameWriter& out) {
          out.WriteInt32(offset);
          out.WriteItem(bookmark, GetBookmarkSize());
          out.WriteFlag(restore);
          out.WriteInt32(asked);
        },
        count, records, bookmarks);
  }
  TReadLockScope read(*this);
  if (!SetToBookmark(bookmark, false, true)) {
    count = 0;
    read.Release();
    return kResultEndOfTable;
  }
  uint16_t result = kResultOk;
  try {
    MoveBy(offset - 1);
    SetEof(false);
    result = ReadRecordsForward(1, count, records, bookmarks);
  } catch (...) {
    if (restore) Quietly([&] { SetToBookmark(bookmark, true, true); });
    throw;
  }
  if (restore) SetToBookmark(bookmark, true, true);
  read.Release();
  return result;
}

// ---- Refreshing, adding, updating and deleting ---------------------------------------------

void TDataCursor::RefreshRecordBlock(int32_t count, uint8_t* records, uint8_t* bookmarks) {
  if (remote_) {
    remote_->RefreshRecordBlock(count, records, bookmarks);
    return;
  }
  if (!StrictChangeDetection()) Refresh();
  TReadLockScope read(*this);
  for (int32_t slot = 0; slot < count; ++slot) {
    uint8_t* record = BlockRecord(records, slot);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot);
    try {
      if (!StandOnBookmark(*this, record, bookmark)) continue;
      ReadCurrentRecord(kNoDirection);
      std::memcpy(record, GetCurrentRecordBuffer(), static_cast<size_t>(RecordSize()));
      SetRecordStatus(record, kBlockDone);
      GetBookmark(bookmark);
    } catch (const EKORVEXEngineError& error) {
      SetBlockResult(record, kBlockFailed, error.ErrorCode());
    }
  }
  read.Release();
}

void TDataCursor::FillBlockFields(uint8_t* record, const uint8_t* values, const TBlockBlobs& blobs) {
  size_t at = 0;
  size_t blob = 0;
  for (int n = 1; n <= FieldCount(); ++n) {
    const TFieldDefinition& field = GetFieldDef(n);
    const bool present = values[at] != 0;
    if (field.DataType != dtBlob) {
      SetFieldData(n, record, false, false, present ? values + at + 1 : nullptr);
      at += static_cast<size_t>(field.PhysicalSize) + 1;
      continue;
    }
    // The entry's length and address say nothing here: the bytes come as
    // their own value, in field order.
    at += kBlockBlobEntrySize;
    const std::vector<uint8_t>* bytes = blob < blobs.size() ? &blobs[blob] : nullptr;
    ++blob;
    if (field.Calculated) continue;
    OpenBlob(n, record, kBlobReadWrite);
    TruncateBlob(n, record, 0);
    if (present && bytes != nullptr && !bytes->empty()) {
      PutBlob(n, record, 0, bytes->data(), static_cast<int32_t>(bytes->size()));
    }
  }
}

size_t TDataCursor::BlockValuesSize() const {
  size_t size = 0;
  for (int n = 1; n <= FieldCount(); ++n) {
    const TFieldDefinition& field = GetFieldDef(n);
    size += field.DataType == dtBlob ? kBlockBlobEntrySize : static_cast<size_t>(field.PhysicalSize) + 1;
  }
  return size;
}

void TDataCursor::AddRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                                 uint8_t* bookmark) {
  if (remote_) {
    remote_->WriteRecordBlock(RQ_ADDRECORDBLOCK, count, values, BlockValuesSize(), blobs, record, bookmark);
    return;
  }
  count = 0;
  try {
    InitRecord(record);
    try {
      FillBlockFields(record, values, blobs);
      AppendRecord(record, {.Reposition = true, .ComputeHash = true});
    } catch (...) {
      Quietly([&] { ReleaseBlobHandles(record, false); });
      throw;
    }
    FreeUnmodifiedBlobs(record);
    GetBookmark(bookmark);
    SetRecordStatus(record, kBlockDone);
    count = 1;
  } catch (const EKORVEXEngineError& error) {
    Quietly([&] { CancelRecord(); });
    SetBlockResult(record, kBlockFailed, error.ErrorCode());
  }
}

void TDataCursor::UpdateRecordBlock(int32_t& count, const uint8_t* values, const TBlockBlobs& blobs, uint8_t* record,
                                    uint8_t* bookmark) {
  if (remote_) {
    remote_->WriteRecordBlock(RQ_UPDATERECORDBLOCK, count, values, BlockValuesSize(), blobs, record, bookmark);
    return;
  }
  count = 0;
  try {
    if (!StandOnBookmark(*this, record, bookmark)) return;
    ReadCurrentRecord(kNoDirection);
    std::memcpy(record, GetCurrentRecordBuffer(), static_cast<size_t>(RecordSize()));
    GetCurRecord(record, true);
    try {
      FillBlockFields(record, values, blobs);
    } catch (...) {
      Quietly([&] { ReleaseBlobHandles(record, false); });
      Quietly([&] { CancelRecord(); });
      throw;
    }
    try {
      ModifyRecord(record, {.Unlock = true, .SkipUniqueCheck = false, .Reposition = true});
    } catch (...) {
      Quietly([&] { ReleaseBlobHandles(record, false); });
      Quietly([&] { CancelRecord(); });
      throw;
    }
    FreeUnmodifiedBlobs(record);
    GetBookmark(bookmark);
    SetRecordStatus(record, kBlockDone);
    count = 1;
  } catch (const EKORVEXEngineError& error) {
    SetBlockResult(record, kBlockFailed, error.ErrorCode());
  }
}

void TDataCursor::DeleteRecordBlock(int32_t count, int32_t& deleted, uint8_t* records, uint8_t* bookmarks) {
  if (remote_) {
    remote_->DeleteRecordBlock(count, deleted, records, bookmarks);
    return;
  }
  deleted = 0;
  for (int32_t slot = 0; slot < count; ++slot) {
    uint8_t* record = BlockRecord(records, slot);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot);
    try {
      if (!StandOnBookmark(*this, record, bookmark)) continue;
      DeleteRecord(record, true);
      MoveBy(-1);
      SetRecordStatus(record, kBlockNotFound);
      ++deleted;
    } catch (const EKORVEXEngineError& error) {
      SetBlockResult(record, kBlockFailed, error.ErrorCode());
    }
  }
}

}  // namespace korvex
