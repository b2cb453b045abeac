// The navigator's active index, its keys and B-trees, the current record and
// the position values.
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
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/open_table.h"
#include "engine/cursor/pending_gate.h"
#include "engine/cursor/record_codec.h"
#include "engine/cursor/record_reader.h"
#include "engine/cursor/index_file_pages.h"

namespace korvex {

// ---- Life with the cursor ---------------------------------------------------------

TCursorNavigator::TCursorNavigator(const TNavigatorParts& parts)
    : host_(parts.Host),
      errors_(parts.Errors),
      table_(parts.Table),
      reader_(parts.Reader),
      cache_(parts.Cache),
      codec_(parts.Codec),
      modes_(parts.Modes),
      locks_(parts.Locks) {}

TCursorNavigator::~TCursorNavigator() = default;

TDataTable& TCursorNavigator::Table() const { return table_.Open(); }

// Gives 0 without an open table, so Reset can run on a closed cursor.
uint32_t TCursorNavigator::TotalRecordCount() const {
  const TDataTable* table = table_.Get();
  return table == nullptr ? 0 : table->GetRecordCount();
}

void TCursorNavigator::RaiseIndexError(uint16_t code, const std::string& indexName) const {
  TErrorNames names;
  names.TableName = host_.GetDisplayTableName();
  names.DatabaseName = host_.DatabaseDisplayName();
  names.IndexName = indexName;
  GetDataEngine()->RaiseError(code, names);
}

// Puts position, range, filter and live-record state back to a start over the whole table. The
// active index and keys_ stay; Close puts those back itself.
void TCursorNavigator::Reset() {
  NoteStateChange();
  held_ = {};
  // The trees were built over the page objects, so they go before them.
  walkTree_.reset();
  writeTree_.reset();
  walkPages_.reset();
  writePages_.reset();
  leaf_.Clear();
  slot_ = 1;
  recordNumber_ = 1;
  physicalRecord_ = 0;
  bof_ = eof_ = false;
  reversed_ = false;
  keyListIndex_ = 0;
  keyListEntryRemoved_ = false;
  ClearRangeState();
  rangeStartOrdinal_ = 1;
  // An empty table gives the range 1 to 0, which GetRecordCount counts as no records.
  rangeEndOrdinal_ = static_cast<int32_t>(TotalRecordCount());
  filterActive_ = false;
  TVisibleSet& visible = visible_.Edit();
  visible.ClearVisibleKeys();
  visible.ClearBitmap();
  visible.VisibleCount = 0;
  visibleCountKnown_ = false;
  liveShared_ = nullptr;
  liveRecords_.Edit().SetSize(0);
  liveCount_ = 0;
  liveRecordsBuilt_ = false;
}

// With keepLoadedKeys, the key descriptors loaded per index slot and the record buffer's capacity
// stay for a later open; otherwise both are given up.
void TCursorNavigator::Close(bool keepLoadedKeys) {
  Reset();
  keys_.Edit().Clear();
  currentRecord_.clear();
  if (!keepLoadedKeys) {
    ForgetLoadedKeys();
    currentRecord_.shrink_to_fit();
  }
  // Must follow Reset, which leaves 1 in the slot, record number and range start; a closed cursor
  // has 0 in each.
  rangeStartOrdinal_ = rangeEndOrdinal_ = 0;
  slot_ = recordNumber_ = 0;
  activeIndex_ = kNaturalOrder;
}

void TCursorNavigator::ForgetLoadedKeys() {
  for (auto& loaded : loadedKeys_) loaded.reset();
}

void TCursorNavigator::TakeRecordBuffer(int32_t recordSize) {
  // The buffer is about to be zeroed, so no record may count as held in it.
  held_ = {};
  currentRecord_.assign(static_cast<size_t>(std::max(recordSize, 0)), 0);
}

void TCursorNavigator::ResetRangeEndOrdinal() {
  NoteStateChange();
  rangeEndOrdinal_ = static_cast<int32_t>(TotalRecordCount());
}

void TCursorNavigator::RebuildDefaultPrimaryIndex() {
  // The index is made anew underneath.
  NoteStateChange();
  const uint8_t previous = activeIndex_;
  // SelectIndex returns at once for the index already active. Going through natural order first
  // makes it load the keys of index 0 even when that index was the active one.
  activeIndex_ = kNaturalOrder;
  SelectIndex(0);
  const uint32_t count = reader_.PhysicalCount();
  std::vector<uint8_t> record(static_cast<size_t>(codec_.RecordSize()), 0);
  TKeyBuffer key{};
  for (uint32_t n = 1; n <= count; ++n) {
    if (!reader_.Read(n, true, false, record.data(), kForward)) {
      reader_.Read(n, true, false, record.data(), kForward);
    }
    // Deleted records get no key; n is the physical record number that the new entry will point
    // to.
    if (TRecordCodec::GetRecordStatus(record.data()) == rsDeleted) continue;
    BuildKey(record.data(), key.data());
    AddKey(key.data(), static_cast<int32_t>(n));
  }
  // keys_ still describes index 0 here, so the descriptor is loaded again for the index put back.
  // That also drops the trees opened for index 0.
  activeIndex_ = previous;
  LoadKeyDescriptor();
}

// ---- Active index --------------------------------------------------------------

void TCursorNavigator::SelectIndex(uint8_t slot) {
  if (slot == activeIndex_) return;
  activeIndex_ = slot;
  reversed_ = false;
  LoadKeyDescriptor();
  // Moves in natural order walk the bitmap of visible records, so the visible set has to count
  // from here on. Selecting another index does not take the flag back; SwitchIndex calls
  // UpdateFilterActive for that.
  if (slot == kNaturalOrder) filterActive_ = true;
}

void TCursorNavigator::LoadKeyDescriptor() {
  // Pages and trees are bound to the index they were opened for, so they go on every path, even
  // where no keys are loaded afterwards.
  walkTree_.reset();
  writeTree_.reset();
  walkPages_.reset();
  writePages_.reset();
  TDataTable* table = table_.Get();
  // These cases have no index to describe. The keys stay empty, and ActiveTree raises the index
  // error if a walk is tried all the same.
  if (activeIndex_ == kNaturalOrder || activeIndex_ == kOpeningIndex || table == nullptr) {
    keys_.Edit().Clear();
    return;
  }
  const TIndexDefinition& index = table->GetIndexDefinition(activeIndex_);
  // Slots from kIndexSlotCount on have no place in loadedKeys_; their keys are loaded anew each
  // time.
  std::unique_ptr<TLoadedKeys>* loaded = activeIndex_ < kIndexSlotCount ? &loadedKeys_[activeIndex_] : nullptr;
  // The slot number alone is not enough: the slot may now hold an index of another layout, or the
  // locale may differ, and old keys would then compare wrongly.
  if (loaded != nullptr && *loaded && (*loaded)->Locale == codec_.Locale() && SameIndexLayout((*loaded)->Definition, index)) {
    keys_ = (*loaded)->Keys;
  } else {
    TDataFile& data = table->DataFile();
    keys_.Edit().Load(index, [&data](int32_t n) { return data.FindFieldByNumber(n); }, codec_.Locale(), nullptr);
    if (loaded != nullptr) *loaded = std::make_unique<TLoadedKeys>(TLoadedKeys{index, codec_.Locale(), *keys_});
  }
  // The trees open with the first walk (ActiveTree): a remote cursor never
  // walks its own.
}

// Opens two trees over the same keys: the walk tree reads its pages through the cursor's cache,
// the write tree is given none.
void TCursorNavigator::OpenIndexTrees() {
  TIndexFile& file = Table().IndexFile();
  walkPages_ = std::make_unique<TIndexFilePages>(file, &cache_, activeIndex_);
  writePages_ = std::make_unique<TIndexFilePages>(file, nullptr, activeIndex_);
  walkTree_ = std::make_unique<TIndexTree>(keys_, *walkPages_);
  writeTree_ = std::make_unique<TIndexTree>(keys_, *writePages_);
}

TIndexTree& TCursorNavigator::ActiveTree(bool forWalk) {
  // Both trees are opened and dropped together, so the walk tree stands for the pair.
  if (!walkTree_) {
    if (table_.Get() == nullptr || keys_->IsEmpty()) errors_.RaiseFieldError(KORVEX_INDEXCORRUPT, {});
    OpenIndexTrees();
  }
  return forWalk ? *walkTree_ : *writeTree_;
}


// ---- Keys ------------------------------------------------------------------------

bool TCursorNavigator::CurrentKeyMatches(const uint8_t* key, int32_t length) const {
  TKeyBuffer current{};
  keys_->BuildKey(currentRecord_.data(), current.data());
  return keys_->CompareKeys(key, current.data(), length) == 0;
}

// Copies the key from the leaf copy, not from the record buffer. key needs room for KeyLength
// bytes and is left untouched when the answer is false.
bool TCursorNavigator::GetCurrentKey(uint8_t* key) const {
  if (!leaf_.IsSet() || slot_ < 1 || slot_ > leaf_.Count || keys_->IsEmpty()) return false;
  std::memcpy(key, leaf_.Key(slot_), keys_->KeyLength);
  return true;
}

// ---- Record buffers and reading ---------------------------------------------------

void TCursorNavigator::ReadCurrent(int direction) {
  uint8_t* buffer = currentRecord_.data();
  if (physicalRecord_ <= 0 || table_.Get() == nullptr) {
    held_.Record = 0;
    codec_.ClearRecord(buffer);
    return;
  }
  // Read already, and the cache has not changed since: the same bytes.
  if (held_.Record == physicalRecord_ && HoldsRecord(physicalRecord_)) return;
  // Forgotten before the read, so that a failed one cannot leave the buffer passing for the held
  // record.
  held_.Record = 0;
  held_.Accepted = false;
  const auto n = static_cast<uint32_t>(physicalRecord_);
  const bool readAhead = direction != kNoDirection;
  // A failed read is tried once more; after a second failure the buffer is cleared, not left with
  // another record's bytes.
  if (!reader_.Read(n, readAhead, false, buffer, direction) && !reader_.Read(n, readAhead, false, buffer, direction)) {
    codec_.ClearRecord(buffer);
    return;
  }
  codec_.EvaluateComputedFields(buffer);
  // Computed fields may read the clock: such a record is read each time.
  if (keepHeld_ && !codec_.HasComputed()) held_ = {physicalRecord_, DataStamp(), false, 0};
}

uint64_t TCursorNavigator::DataStamp() const {
  const TDataTable* table = table_.Get();
  return table == nullptr ? 0 : table->DataFile().ChangeStamp();
}

bool TCursorNavigator::HoldsRecord(int32_t n) const {
  return n > 0 && held_.Record == n && held_.DataStamp == DataStamp();
}

bool TCursorNavigator::HoldsAcceptedRecord() const {
  // Both flags set mean no position at all. One alone is allowed: StaysAtBegin asks this with bof_
  // set while the cursor stands on the first record.
  if (!held_.Accepted || held_.Serial != stateSerial_ || held_.Record != physicalRecord_ || (bof_ && eof_))
    return false;
  // In an index the entry at the slot must still name the same record.
  const int32_t n = IsNaturalOrder() ? physicalRecord_ : CurrentEntryRecord();
  if (n != physicalRecord_ || !HoldsRecord(n)) return false;
  // A filter decided otherwise than by key may decide otherwise now.
  for (const TVisibleFilter* filter : *filters_) {
    if (filter->IsActive() && !filter->DecidesByKey()) return false;
  }
  return true;
}

void TCursorNavigator::ReadPhysicalRecord(int32_t n) {
  uint8_t* buffer = currentRecord_.data();
  // Out of range, only the buffer is cleared: the record number and the boundary flags stay as
  // they were.
  if (n < 1 || static_cast<uint32_t>(n) > reader_.PhysicalCount()) {
    held_.Record = 0;
    codec_.ClearRecord(buffer);
    return;
  }
  physicalRecord_ = n;
  // The buffer is overwritten and not noted as held afterwards, so the next ReadCurrent reads the
  // record again.
  held_.Record = 0;
  const auto number = static_cast<uint32_t>(n);
  if (!reader_.Read(number, true, false, buffer, kForward)) reader_.Read(number, true, false, buffer, kForward);
  bof_ = eof_ = false;
  codec_.EvaluateComputedFields(buffer);
}

// ---- Position values ----------------------------------------------------------------

int32_t TCursorNavigator::GetRecordNumber() const {
  const int32_t n = Ordinal();
  if (!reversed_ || n == 0) return n;
  // Counts from the other end of the range. With ordinals 5 to 14 (ten entries), the third entry
  // becomes 14 - 5 + 2 - 3 = 8.
  return rangeEndOrdinal_ - rangeStartOrdinal_ + 2 - n;
}

int32_t TCursorNavigator::Ordinal() const {
  // In natural order the moves leave recordNumber_ at 0, so there is no ordinal to give.
  if (GetRecordCount() == 0 || recordNumber_ <= 0) return 0;
  // recordNumber_ counts from the start of the index, the result from the start of the range: 7 in
  // a range starting at 5 gives 3.
  return recordNumber_ - rangeStartOrdinal_ + 1;
}

int32_t TCursorNavigator::GetRecordCount() const {
  if (filterActive_) return visible_->VisibleCount;
  // An empty range is kept as 0 to 0, which the subtraction alone would count as one record; hence
  // the test for both above 0.
  if (rangeStartOrdinal_ > 0 && rangeEndOrdinal_ > 0) return std::max(0, rangeEndOrdinal_ - rangeStartOrdinal_ + 1);
  return 0;
}

// Unlike PositionRecordNumber, still names the record when the cursor stands at an end with bof_
// or eof_ set.
int32_t TCursorNavigator::GetPhysicalRecordNumber() const {
  if (GetRecordCount() == 0) return 0;
  if (IsNaturalOrder()) return physicalRecord_;
  return CurrentEntryRecord();
}

int32_t TCursorNavigator::PositionRecordNumber() const {
  if (bof_ || eof_) return 0;
  return IsNaturalOrder() ? physicalRecord_ : CurrentEntryRecord();
}

// Takes the number alone; the record buffer, leaf copy and boundary flags are not touched.
void TCursorNavigator::TakeWrittenRecord(int32_t recordNumber) {
  NoteStateChange();
  physicalRecord_ = recordNumber;
}

int32_t TCursorNavigator::CurrentEntryRecord() const {
  // Slots count from 1 to Count, and 0 means no entry, so callers can test the result instead of
  // the leaf.
  if (!leaf_.IsSet() || slot_ < 1 || slot_ > leaf_.Count) return 0;
  return leaf_.Record(slot_);
}

}  // namespace korvex
