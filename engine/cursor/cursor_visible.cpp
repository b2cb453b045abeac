// The cursor's visible set: the live record slots that pass its range and
// every active filter, their count, and the sorted key list of a small set.
//
// Deleted slots are never visible, in natural order as in index order: the
// live-slot bitmap starts full and loses the slots of the free-record chain
// (and any deleted slot a read meets), so counts are live records only.
#include <algorithm>
#include <cstring>

#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/open_table.h"
#include "engine/cursor/pending_gate.h"
#include "engine/cursor/record_codec.h"
#include "engine/cursor/record_reader.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

void EnsureSize(TRecordsBitmap& bitmap, int32_t size) {
  if (bitmap.RecordCount() != size) bitmap.SetSize(size);
}

void EnsureSize(TStatePart<TRecordsBitmap>& bitmap, int32_t size) {
  if (bitmap->RecordCount() != size) bitmap.Edit().SetSize(size);
}

// Sets or clears bit n (within the bitmap's size), changing the part only
// when the bit changes.
void SetBitTo(TStatePart<TRecordsBitmap>& bitmap, int32_t n, bool value) {
  if (bitmap->IsSet(n) == value) return;
  if (value) {
    bitmap.Edit().SetBit(n);
  } else {
    bitmap.Edit().ClearBit(n);
  }
}

}  // namespace

void TCursorNavigator::UpdateFilterActive() {
  // The filters' own IsActive may have changed: the list is asked again.
  NoteStateChange();
  filterActive_ = IsNaturalOrder() ||
                  std::any_of(filters_->begin(), filters_->end(), [](TVisibleFilter* f) { return f->IsActive(); });
}

void TCursorNavigator::AddVisibleFilter(TVisibleFilter* filter) {
  if (filter != nullptr && std::find(filters_->begin(), filters_->end(), filter) == filters_->end()) {
    filters_.Edit().push_back(filter);
  }
}

void TCursorNavigator::InsertVisibleFilter(TVisibleFilter* filter, size_t position) {
  if (filter == nullptr || std::find(filters_->begin(), filters_->end(), filter) != filters_->end()) return;
  std::vector<TVisibleFilter*>& filters = filters_.Edit();
  filters.insert(filters.begin() + static_cast<std::ptrdiff_t>(std::min(position, filters.size())), filter);
}

void TCursorNavigator::RemoveVisibleFilter(TVisibleFilter* filter) {
  std::vector<TVisibleFilter*>& filters = filters_.Edit();
  filters.erase(std::remove(filters.begin(), filters.end(), filter), filters.end());
}

bool TCursorNavigator::HasActiveCallbackFilter() const {
  return std::any_of(filters_->begin(), filters_->end(),
                     [](TVisibleFilter* f) { return f->IsActive() && f->IsCallback(); });
}

void TCursorNavigator::RebuildFilterState() { RebuildVisibleState(true, nullptr); }

void TCursorNavigator::RebuildVisibleState(bool all, TVisibleFilter* filter) {
  NoteStateChange();
  ComputeRangeOrdinals();
  if (!filterActive_) return;
  BuildLiveRecords();
  if (all) {
    RebuildAllFilters();
  } else {
    const auto count = static_cast<int32_t>(reader_.PhysicalCount());
    if (count > 0) {
      if (rangeActive_) RebuildRangeBitmap();
      if (filter != nullptr && filter->IsActive()) filter->Rebuild();
    }
  }
  if (SetFoundEntryVisible(all, filter)) return;
  ComputeVisibleSet();
  BuildVisibleKeys();
}

bool TCursorNavigator::SetFoundEntryVisible(bool all, const TVisibleFilter* rebuilt) {
  if (!filterActive_ || rangeActive_ || IsNaturalOrder() || keys_->IsEmpty()) return false;
  TVisibleFilter* only = nullptr;
  for (TVisibleFilter* filter : *filters_) {
    if (!filter->IsActive()) continue;
    if (only != nullptr) return false;
    only = filter;
  }
  if (only == nullptr || (!all && only != rebuilt)) return false;
  const TFoundEntry* entry = only->FoundEntry(activeIndex_);
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  if (entry == nullptr || count <= 0 || !ActiveTree().StampCurrent(entry->Stamp)) return false;
  // The filter's set is that record alone, as its rebuild left it.
  const int32_t n = entry->Record;
  const TRecordsBitmap& bits = only->Bitmap();
  if (bits.RecordCount() != count || bits.SpanWords() != 1 || !bits.IsSet(n) || bits.CountSet() != 1) return false;
  FollowLiveSlots(count);
  if (!LiveRecords().IsSet(n)) return false;
  visibleCountKnown_ = true;
  keyListEntryRemoved_ = false;
  const int32_t threshold = GetDataEngine()->Settings().TableFilterIndexThreshhold;
  const bool list = TVisibleSet::WantsKeyList(1, count, threshold, false, false);
  visible_.Edit().SetOneRecord(count, n, list ? entry->Key.data() : nullptr, keys_->KeyLength, activeIndex_);
  return true;
}

void TCursorNavigator::BuildLiveRecords() {
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  TDataTable* table = table_.Get();
  // The set changes only with the free-record chain's head, the counts or
  // another writer (a delete heads the chain, an append takes its head or a
  // new slot).
  const TLiveRecordsState state = table != nullptr ? TLiveRecordsState::Of(*table) : TLiveRecordsState{};
  if (liveRecordsBuilt_ && state == liveRecordsState_ && LiveRecords().RecordCount() == count) return;
  liveRecordsState_ = state;
  liveRecordsBuilt_ = true;
  const bool shared = table != nullptr && !table->IsRemote() && count > 0;
  if (shared) {
    liveShared_ = TLiveRecordSets::Instance().Find(*table, state);
    if (*liveShared_) {
      liveCount_ = (*liveShared_)->Count;
      liveRecords_.Edit().SetSize(0);
      return;
    }
  }
  liveShared_ = nullptr;
  TRecordsBitmap& live = liveRecords_.Edit();
  live.SetSize(count);
  live.SetAll();
  liveCount_ = count;
  if (count == 0 || table == nullptr) return;
  // The free-record chain holds the deleted slots; a link that leaves the
  // table ends it, one that meets a slot in use or comes round again ends
  // the walk (and the set is this cursor's alone).
  std::vector<uint8_t> record(static_cast<size_t>(std::max(codec_.RecordSize(), kRecordSystemSize)), 0);
  auto n = static_cast<int32_t>(table->GetFreeRecord());
  bool ended = false;
  for (int32_t walked = 0; walked <= count; ++walked) {
    if (n < 1 || n > count) {
      ended = true;
      break;
    }
    if (!live.IsSet(n)) break;
    const auto number = static_cast<uint32_t>(n);
    if (!reader_.Read(number, false, false, record.data(), kNoDirection) &&
        !reader_.Read(number, false, false, record.data(), kNoDirection)) {
      break;
    }
    if (TRecordCodec::GetRecordStatus(record.data()) != rsDeleted) break;
    live.ClearBit(n);
    --liveCount_;
    n = TRecordCodec::GetRecordNumberSlot(record.data());
  }
  if (shared && ended) TLiveRecordSets::Instance().Store(*table, state, live, liveCount_);
}

TRecordsBitmap& TCursorNavigator::OwnLiveRecords() {
  TRecordsBitmap& live = liveRecords_.Edit();
  if (*liveShared_) {
    live.Assign((*liveShared_)->Bits);
    liveShared_ = nullptr;
  }
  return live;
}

void TCursorNavigator::SetLiveBit(int32_t recordNumber) {
  if (recordNumber < 1 || recordNumber > LiveRecords().RecordCount() || LiveRecords().IsSet(recordNumber)) return;
  OwnLiveRecords().SetBit(recordNumber);
  ++liveCount_;
}

void TCursorNavigator::ClearLiveBit(int32_t recordNumber) {
  if (!LiveRecords().IsSet(recordNumber)) return;
  OwnLiveRecords().ClearBit(recordNumber);
  --liveCount_;
}

void TCursorNavigator::FollowLiveSlots(int32_t count) {
  const int32_t old = LiveRecords().RecordCount();
  if (old == count) return;
  TRecordsBitmap& live = OwnLiveRecords();
  live.SetSize(count);
  if (count < old) {
    liveCount_ = live.CountSet();
    return;
  }
  for (int32_t n = old + 1; n <= count; ++n) live.SetBit(n);
  liveCount_ += count - old;
}

void TCursorNavigator::RebuildRangeBitmap() {
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  TRecordsBitmap& range = rangeBitmap_.Edit();
  range.SetSize(count);
  range.ClearAll();
  if (!rangeActive_ || keys_->IsEmpty() || count == 0) return;
  TIndexTree& tree = ActiveTree();
  // Lost until built: the tree may raise its error from any step.
  const bool lostBefore = rangeLost_;
  rangeLost_ = true;
  for (int attempt = 0; attempt < 64; ++attempt) {
    range.ClearAll();
    TTreePosition position;
    bool found = false;
    if (!tree.Search(TTreeSearch::LowerBound, rangeStartKey_->data(), keys_->KeyLength, false, position, found)) {
      continue;
    }
    bool built = !position.IsSet();
    if (!built) {
      TKeyBuffer key{};
      int32_t record = 0;
      if (!tree.ReadEntry(position, key.data(), record)) continue;
      bool moved = true;
      if (keys_->CompareKeys(key.data(), rangeStartKey_->data(), keys_->KeyLength) < 0 && !tree.Next(position, moved)) {
        continue;
      }
      built = !moved || tree.MarkKeysUpTo(position, range, rangeEndKey_->data());
    }
    if (built) {
      rangeLost_ = lostBefore;
      return;
    }
  }
  // The first change found read-locked the table: what keeps failing is the
  // index, and an empty range would hide it.
  RaiseIndexError(KORVEX_INDEXCORRUPT);
}

void TCursorNavigator::RebuildAllFilters() {
  NoteStateChange();
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  if (!filterActive_ || count == 0) return;
  if (rangeActive_) RebuildRangeBitmap();
  for (TVisibleFilter* filter : *filters_) {
    if (filter->IsActive()) filter->Rebuild();
  }
}

void TCursorNavigator::ComputeVisibleSet() {
  if (!filterActive_) return;
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  visibleCountKnown_ = true;
  TVisibleSet& visible = visible_.Edit();
  if (count == 0) {
    visible.ClearBitmap();
    visible.VisibleCount = 0;
    return;
  }
  // A deleted slot found later is taken out when a read meets it.
  FollowLiveSlots(count);
  thread_local std::vector<const TRecordsBitmap*> active;
  active.clear();
  for (TVisibleFilter* filter : *filters_) {
    if (filter->IsActive()) active.push_back(&filter->Bitmap());
  }
  if (rangeActive_) EnsureSize(rangeBitmap_, count);
  std::shared_ptr<const TRecordsBitmap> sharedLive;
  if (*liveShared_) sharedLive = std::shared_ptr<const TRecordsBitmap>(*liveShared_, &(*liveShared_)->Bits);
  visible.ComputeVisibleSet(LiveRecords(), rangeActive_ ? &*rangeBitmap_ : nullptr, active, liveCount_,
                            std::move(sharedLive));
  if (rangeActive_) {
    visible.VisibleCount = std::min<int32_t>(visible.VisibleCount, static_cast<int32_t>(TotalRecordCount()));
  }
}

void TCursorNavigator::BuildVisibleKeys() {
  if (!filterActive_) return;
  TVisibleSet& visible = visible_.Edit();
  visible.ClearVisibleKeys();
  keyListEntryRemoved_ = false;
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  const int32_t threshold = GetDataEngine()->Settings().TableFilterIndexThreshhold;
  if (!TVisibleSet::WantsKeyList(visible.VisibleCount, count, threshold, IsNaturalOrder() || keys_->IsEmpty(),
                                 rangeActive_)) {
    return;
  }
  // A record a filter found by its key in this index needs no read.
  const TFoundEntry* entry = FoundEntry();
  std::vector<uint8_t> record;
  visible.BuildVisibleKeys(*keys_, activeIndex_, [&](int32_t n, uint8_t* key) {
    if (entry != nullptr && entry->Record == n) {
      std::memcpy(key, entry->Key.data(), static_cast<size_t>(keys_->KeyLength));
      return true;
    }
    record.resize(static_cast<size_t>(codec_.RecordSize()));
    const auto number = static_cast<uint32_t>(n);
    if (!reader_.Read(number, false, false, record.data(), kNoDirection) &&
        !reader_.Read(number, false, false, record.data(), kNoDirection)) {
      return false;
    }
    if (TRecordCodec::GetRecordStatus(record.data()) == rsDeleted) return false;
    keys_->BuildKey(record.data(), key);
    return true;
  });
}

TFoundEntry* TCursorNavigator::FoundEntry() {
  if (IsNaturalOrder() || keys_->IsEmpty()) return nullptr;
  TFoundEntry* entry = nullptr;
  for (TVisibleFilter* filter : *filters_) {
    if (!filter->IsActive()) continue;
    TFoundEntry* found = filter->FoundEntry(activeIndex_);
    if (found != nullptr) entry = found;
  }
  return entry != nullptr && ActiveTree().StampCurrent(entry->Stamp) ? entry : nullptr;
}

bool TCursorNavigator::FindVisibleKey(const uint8_t* key, int32_t& index) const {
  return visible_->FindVisibleKey(keys_, key, index);
}

bool TCursorNavigator::IsRecordVisible(int32_t recordNumber, const uint8_t* record) {
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  if (count == 0 || recordNumber < 1 || recordNumber > count) return false;
  if (TRecordCodec::GetRecordStatus(record) == rsDeleted) {
    ClearRecordBits(recordNumber);
    return false;
  }
  if (IsNaturalOrder()) return true;
  bool visible = true;
  if (rangeActive_) {
    TKeyBuffer key{};
    keys_->BuildKey(record, key.data());
    visible = keys_->CompareKeys(key.data(), rangeStartKey_->data(), keys_->KeyLength) >= 0 &&
              keys_->CompareKeys(key.data(), rangeEndKey_->data(), keys_->KeyLength) <= 0;
    if (filterActive_) {
      EnsureSize(rangeBitmap_, count);
      SetBitTo(rangeBitmap_, recordNumber, visible);
    }
  }
  if (filterActive_) {
    for (TVisibleFilter* filter : *filters_) {
      if (!filter->IsActive()) continue;
      EnsureSize(filter->Bitmap(), count);
      filter->Bitmap().SetBit(recordNumber);
      if (!filter->EvaluateRecord(recordNumber, record)) visible = false;
    }
  }
  return visible;
}

// The live, range and visible bitmaps cover the physical record count. A
// record this cursor just appended adds one slot, known in use and not yet
// visible; anything else (slots other users or a suppressed resync added)
// rebuilds the visible set from the bitmaps.
void TCursorNavigator::FollowPhysicalCount(int32_t count) {
  const int32_t old = LiveRecords().RecordCount();
  if (old == count && visible_->Bitmap().RecordCount() == count) return;
  if (old + 1 == count && visible_->Bitmap().RecordCount() == old) {
    FollowLiveSlots(count);
    visible_.Edit().OwnBitmap().SetSize(count);
    if (rangeActive_) EnsureSize(rangeBitmap_, count);
    return;
  }
  ComputeVisibleSet();
}

// Record n's visible bit from its live, range and filter bits, with the
// count following it.
void TCursorNavigator::UpdateVisibleBit(int32_t recordNumber) {
  if (recordNumber < 1 || recordNumber > visible_->Bitmap().RecordCount()) return;
  bool visible = LiveRecords().IsSet(recordNumber) && (!rangeActive_ || rangeBitmap_->IsSet(recordNumber));
  for (TVisibleFilter* filter : *filters_) {
    if (visible && filter->IsActive()) visible = filter->Bitmap().IsSet(recordNumber);
  }
  if (visible == visible_->Bitmap().IsSet(recordNumber)) return;
  TVisibleSet& set = visible_.Edit();
  TRecordsBitmap& bits = set.OwnBitmap();
  if (!visibleCountKnown_) {
    bits.ClearBit(recordNumber);
    if (visible) bits.SetBit(recordNumber);
    return;
  }
  if (visible) {
    bits.SetBit(recordNumber);
    ++set.VisibleCount;
  } else {
    bits.ClearBit(recordNumber);
    --set.VisibleCount;
  }
}

void TCursorNavigator::UpdateRecordBits(int32_t recordNumber, const uint8_t* record) {
  NoteStateChange();
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  if (!filterActive_ || count == 0 || recordNumber < 1 || recordNumber > count) return;
  if (LiveRecords().RecordCount() != count || visible_->Bitmap().RecordCount() != count) FollowPhysicalCount(count);
  if (TRecordCodec::GetRecordStatus(record) == rsDeleted) {
    ClearRecordBits(recordNumber);
    return;
  }
  // A live and visible record stays so when no range or filter judges it
  // (a modify in natural order).
  if (!rangeActive_ && filters_->empty() && LiveRecords().IsSet(recordNumber) &&
      visible_->Bitmap().IsSet(recordNumber)) {
    return;
  }
  SetLiveBit(recordNumber);
  if (rangeActive_) {
    TKeyBuffer key{};
    keys_->BuildKey(record, key.data());
    const bool inRange = keys_->CompareKeys(key.data(), rangeStartKey_->data(), keys_->KeyLength) >= 0 &&
                         keys_->CompareKeys(key.data(), rangeEndKey_->data(), keys_->KeyLength) <= 0;
    EnsureSize(rangeBitmap_, count);
    SetBitTo(rangeBitmap_, recordNumber, inRange);
  }
  for (TVisibleFilter* filter : *filters_) {
    if (!filter->IsActive()) continue;
    EnsureSize(filter->Bitmap(), count);
    filter->Bitmap().SetBit(recordNumber);
    filter->EvaluateRecord(recordNumber, record);
  }
  UpdateVisibleBit(recordNumber);
}

void TCursorNavigator::UpdateVisibleKey(int32_t recordNumber, const uint8_t* newRecord, const uint8_t* oldRecord) {
  if (!filterActive_ || visible_->VisibleKeys.empty()) return;
  bool ownEntry = false;
  if (oldRecord != nullptr) {
    const bool removedBefore = keyListEntryRemoved_;
    RemoveVisibleKey(oldRecord);
    ownEntry = !removedBefore && keyListEntryRemoved_;
  }
  const TRecordsBitmap& bits = visible_->Bitmap();
  if (recordNumber >= 1 && recordNumber <= bits.RecordCount() && bits.IsSet(recordNumber)) {
    TKeyBuffer key{};
    keys_->BuildKey(newRecord, key.data());
    const int32_t index = visible_.Edit().InsertVisibleKey(*keys_, key.data(), recordNumber);
    if (ownEntry) {
      // The cursor's own record, still visible: the position follows it.
      keyListIndex_ = index;
      keyListEntryRemoved_ = false;
    } else if (index < keyListIndex_ || (index == keyListIndex_ && !keyListEntryRemoved_)) {
      // The position keeps naming its entry, which moves down.
      ++keyListIndex_;
    }
  }
}

void TCursorNavigator::ClearRecordBits(int32_t recordNumber) {
  if (recordNumber < 1) return;
  const bool shown = visible_->Bitmap().IsSet(recordNumber);
  if (shown) {
    TVisibleSet& set = visible_.Edit();
    if (visibleCountKnown_) --set.VisibleCount;
    set.OwnBitmap().ClearBit(recordNumber);
  }
  ClearLiveBit(recordNumber);
  if (rangeActive_ && recordNumber <= rangeBitmap_->RecordCount()) SetBitTo(rangeBitmap_, recordNumber, false);
  for (TVisibleFilter* filter : *filters_) {
    if (filter->IsActive() && recordNumber <= filter->Bitmap().RecordCount()) filter->Bitmap().ClearBit(recordNumber);
  }
}

void TCursorNavigator::RemoveVisibleKey(const uint8_t* record) {
  if (visible_->VisibleKeys.empty()) return;
  TKeyBuffer key{};
  keys_->BuildKey(record, key.data());
  const int32_t index = visible_.Edit().RemoveVisibleKey(*keys_, key.data());
  if (index < 0) return;
  // The position's index follows the entries that move up; when the
  // cursor's own entry goes, the next entry takes its index.
  if (index < keyListIndex_) {
    --keyListIndex_;
  } else if (index == keyListIndex_) {
    keyListEntryRemoved_ = true;
  }
}

// Each write of this cursor moves the count and the visible set by the one
// record it wrote, whether the cursor repositions or not: a scan that
// writes as it goes stays linear.
void TCursorNavigator::RefreshAfterModify(int32_t recordNumber, const uint8_t* newRecord, const uint8_t* oldRecord) {
  NoteStateChange();
  ComputeRangeOrdinals();
  if (!filterActive_) return;
  if (!visibleCountKnown_) ComputeVisibleSet();
  UpdateRecordBits(recordNumber, newRecord);
  UpdateVisibleKey(recordNumber, newRecord, oldRecord);
}

bool TCursorNavigator::AppendsFollowLater() const {
  if (!filterActive_) return true;
  return IsNaturalOrder() && !rangeActive_ && visible_->VisibleKeys.empty() &&
         std::none_of(filters_->begin(), filters_->end(), [](TVisibleFilter* f) { return f->IsActive(); });
}

void TCursorNavigator::FollowOwnAppends(const TLiveRecordsState& before, const TLiveRecordsState& after,
                                        std::span<const int32_t> numbers) {
  KORVEX_INVARIANT(AppendsFollowLater());
  ComputeRangeOrdinals();
  if (!filterActive_ || numbers.empty()) return;
  if (!visibleCountKnown_) ComputeVisibleSet();
  const auto count = static_cast<int32_t>(reader_.PhysicalCount());
  if (count > 0) {
    // As FollowPhysicalCount for each: slots the run added are in use and
    // not yet visible; slots added by anyone else rebuild the visible set.
    const int32_t old = LiveRecords().RecordCount();
    const auto added = std::count_if(numbers.begin(), numbers.end(), [old](int32_t n) { return n > old; });
    const bool ownSlots = old < count && visible_->Bitmap().RecordCount() == old && added == count - old;
    if (ownSlots) {
      FollowLiveSlots(count);
      visible_.Edit().OwnBitmap().SetSize(count);
    } else if (old != count || visible_->Bitmap().RecordCount() != count) {
      ComputeVisibleSet();
    }
    for (const int32_t n : numbers) {
      if (n < 1 || n > count) continue;
      SetLiveBit(n);
      UpdateVisibleBit(n);
    }
  }
  FollowOwnWrite(before, after);
}

void TCursorNavigator::RefreshAfterDelete(int32_t recordNumber, const uint8_t* record) {
  NoteStateChange();
  ComputeRangeOrdinals();
  if (!filterActive_) return;
  if (!visibleCountKnown_) ComputeVisibleSet();
  FollowPhysicalCount(static_cast<int32_t>(reader_.PhysicalCount()));
  ClearRecordBits(recordNumber);
  RemoveVisibleKey(record);
}

void TCursorNavigator::FollowOwnWrite(const TLiveRecordsState& before) {
  TDataTable* table = table_.Get();
  if (!filterActive_ || !liveRecordsBuilt_ || table == nullptr) return;
  FollowOwnWrite(before, TLiveRecordsState::Of(*table));
}

void TCursorNavigator::FollowOwnWrite(const TLiveRecordsState& before, const TLiveRecordsState& after) {
  NoteStateChange();
  if (!filterActive_ || !liveRecordsBuilt_) return;
  if (liveRecordsState_ == before) {
    liveRecordsState_ = after;
  } else {
    liveRecordsBuilt_ = false;
  }
}

}  // namespace korvex
