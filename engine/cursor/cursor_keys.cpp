// The active index of a cursor, its keys and B-tree, the record buffers, and
// reading records at the position.
#include <algorithm>
#include <cstring>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "engine/storage/index_file.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_file_pages.h"

namespace korvex {

// ---- Active index --------------------------------------------------------------

void TDataCursor::SelectIndex(uint8_t slot) {
  if (slot == activeIndex_) return;
  activeIndex_ = slot;
  LoadKeyDescriptor();
  if (slot == kNaturalOrder) filterActive_ = true;
}

void TDataCursor::LoadKeyDescriptor() {
  walkTree_.reset();
  writeTree_.reset();
  walkPages_.reset();
  writePages_.reset();
  if (activeIndex_ == kNaturalOrder || activeIndex_ == kOpeningIndex || table_ == nullptr) {
    keys_.Clear();
    return;
  }
  const TIndexDefinition& index = table_->GetIndexDefinition(activeIndex_);
  std::unique_ptr<TLoadedKeys>* loaded = activeIndex_ < kIndexSlotCount ? &loadedKeys_[activeIndex_] : nullptr;
  if (loaded != nullptr && *loaded && (*loaded)->Locale == Locale() && SameIndexLayout((*loaded)->Definition, index)) {
    keys_ = (*loaded)->Keys;
  } else {
    TDataFile& data = table_->DataFile();
    keys_.Load(index, [&data](int32_t n) { return data.FindFieldByNumber(n); }, Locale(), nullptr);
    if (loaded != nullptr) *loaded = std::make_unique<TLoadedKeys>(TLoadedKeys{index, Locale(), keys_});
  }
  OpenIndexTrees();
}

void TDataCursor::OpenIndexTrees() {
  TIndexFile& file = table_->IndexFile();
  walkPages_ = std::make_unique<TIndexFilePages>(file, this, activeIndex_);
  writePages_ = std::make_unique<TIndexFilePages>(file, nullptr, activeIndex_);
  walkTree_ = std::make_unique<TIndexTree>(keys_, *walkPages_);
  writeTree_ = std::make_unique<TIndexTree>(keys_, *writePages_);
}

TIndexTree& TDataCursor::ActiveTree(bool forWalk) {
  if (!walkTree_) {
    if (table_ == nullptr || keys_.IsEmpty()) RaiseFieldError(KORVEX_INDEXCORRUPT, {});
    OpenIndexTrees();
  }
  return forWalk ? *walkTree_ : *writeTree_;
}

bool TDataCursor::IsUniqueIndex(int slot) const { return OpenTable().GetIndexDefinition(slot).Unique; }

uint8_t TDataCursor::GetIndexCount() const { return OpenTable().GetIndexCount(); }

bool TDataCursor::HasDefaultPrimaryIndex() const { return OpenTable().HasNoPrimaryIndex(); }

// ---- Keys ------------------------------------------------------------------------

void TDataCursor::BuildKey(const uint8_t* record, uint8_t* key) const { keys_.BuildKey(record, key); }

int TDataCursor::CompareKeys(const uint8_t* a, const uint8_t* b, int32_t length) const {
  return keys_.CompareKeys(a, b, length);
}

bool TDataCursor::CurrentKeyMatches(const uint8_t* key, int32_t length) const {
  TKeyBuffer current{};
  keys_.BuildKey(currentRecord_.data(), current.data());
  return keys_.CompareKeys(key, current.data(), length) == 0;
}

void TDataCursor::AddKey(const uint8_t* key, int32_t recordNumber) { ActiveTree(false).AddKey(key, recordNumber); }

void TDataCursor::DeleteKey(const uint8_t* key) { ActiveTree(false).DeleteKey(key); }

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  ActiveTree(false).ReplaceKey(oldKey, newKey, recordNumber);
}

bool TDataCursor::KeyExists(const uint8_t* key) { return ActiveTree(false).KeyExists(key); }

void TDataCursor::RaiseDuplicateKey() const {
  TErrorNames names;
  names.TableName = GetDisplayTableName();
  names.DatabaseName = DatabaseDisplayName();
  names.IndexName = keys_.IndexName.empty() ? "Primary" : keys_.IndexName;
  GetDataEngine()->RaiseError(KORVEX_KEYVIOL, names);
}

bool TDataCursor::GetCurrentKey(uint8_t* key) const {
  if (!leaf_.IsSet() || slot_ < 1 || slot_ > leaf_.Count || keys_.IsEmpty()) return false;
  std::memcpy(key, leaf_.Key(slot_), keys_.KeyLength);
  return true;
}

// ---- Record buffers and reading ---------------------------------------------------

void TDataCursor::TakeRecordBuffers() {
  for (std::vector<uint8_t>* buffer : {&currentRecord_, &editRecord_, &newRecord_, &scratchRecord_}) {
    buffer->assign(static_cast<size_t>(std::max(RecordSize(), 0)), 0);
  }
}

bool TDataCursor::ReadRecord(uint32_t n, bool readAhead, bool forWrite, uint8_t* buffer, int direction) {
  TRecord* record = nullptr;
  if (!OpenTable().GetRecord(this, n, record, readAhead, direction)) return false;
  const TPinnedBuffer<TRecord> pinned(OpenTable().DataFile(), record);
  const size_t stored = std::min(record->Data.size(), static_cast<size_t>(RecordSize()));
  std::memcpy(buffer, record->Data.data(), stored);
  if (static_cast<size_t>(RecordSize()) > stored) std::memset(buffer + stored, 0, RecordSize() - stored);
  if (forWrite && !modes_.BulkLoad && GetRecordStatus(buffer) != rsDeleted) {
    SetRecordNumberSlot(buffer, static_cast<int32_t>(n));
  }
  return true;
}

void TDataCursor::ReadCurrentRecord(int direction) {
  uint8_t* buffer = currentRecord_.data();
  if (physicalRecord_ <= 0 || table_ == nullptr) {
    ClearRecord(buffer);
    return;
  }
  const auto n = static_cast<uint32_t>(physicalRecord_);
  const bool readAhead = direction != kNoDirection;
  if (!ReadRecord(n, readAhead, false, buffer, direction) && !ReadRecord(n, readAhead, false, buffer, direction)) {
    ClearRecord(buffer);
    return;
  }
  EvaluateComputedFields(buffer);
}

void TDataCursor::ReadPhysicalRecord(int32_t n) {
  uint8_t* buffer = currentRecord_.data();
  if (n < 1 || static_cast<uint32_t>(n) > GetPhysicalRecordCount()) {
    ClearRecord(buffer);
    return;
  }
  physicalRecord_ = n;
  const auto number = static_cast<uint32_t>(n);
  if (!ReadRecord(number, true, false, buffer, kForward)) ReadRecord(number, true, false, buffer, kForward);
  bof_ = eof_ = false;
  EvaluateComputedFields(buffer);
}

// ---- Position values ----------------------------------------------------------------

int32_t TDataCursor::GetRecordNumber() const {
  if (GetRecordCount() == 0 || recordNumber_ <= 0) return 0;
  return recordNumber_ - rangeStartOrdinal_ + 1;
}

int32_t TDataCursor::GetRecordCount() const {
  if (filterActive_) return visible_.VisibleCount;
  if (rangeStartOrdinal_ > 0 && rangeEndOrdinal_ > 0) return std::max(0, rangeEndOrdinal_ - rangeStartOrdinal_ + 1);
  return 0;
}

int32_t TDataCursor::GetPhysicalRecordNumber() const {
  if (GetRecordCount() == 0) return 0;
  if (IsNaturalOrder()) return physicalRecord_;
  return CurrentEntryRecord();
}

uint32_t TDataCursor::GetTotalRecordCount() const { return table_ == nullptr ? 0 : table_->GetRecordCount(); }

int32_t TDataCursor::CurrentEntryRecord() const {
  if (!leaf_.IsSet() || slot_ < 1 || slot_ > leaf_.Count) return 0;
  return leaf_.Record(slot_);
}

// ---- Small services -------------------------------------------------------------------

void TDataCursor::RaiseError(uint16_t code, const std::string& text) const {
  if (code == 0) return;
  TErrorNames names;
  names.TableName = TableName();
  names.DatabaseName = DatabaseDisplayName();
  names.MessageText = text;
  GetDataEngine()->RaiseError(code, names);
}

bool TDataCursor::InTransaction() const { return table_ != nullptr && table_->InTransaction(); }

int32_t TDataCursor::GetBlobBlockCount(int32_t length) {
  const auto size = static_cast<int32_t>(GetBlobBlockDataSize());
  if (size <= 0 || length <= 0) return 0;
  return static_cast<int32_t>((int64_t{length} + size - 1) / size);
}

void TDataCursor::SetRecordCount(uint32_t count) { OpenTable().SetRecordCount(count); }
void TDataCursor::IncRecordCount() { OpenTable().IncRecordCount(); }
void TDataCursor::DecRecordCount() { OpenTable().DecRecordCount(); }
void TDataCursor::SetIndexCount(uint8_t count) { OpenTable().SetIndexCount(count); }

// ---- Change detection seen from the buffer caches -------------------------------------

bool TDataCursor::StrictChangeDetection() const {
  // Exclusive and no-locking cursors see no other users.
  if (modes_.Exclusive || modes_.NoLocking) return true;
  return GetSession().StrictChangeDetection();
}

bool TDataCursor::TableChangedByOtherUser() { return CheckForChanges(); }

}  // namespace korvex
