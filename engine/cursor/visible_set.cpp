/*
 * Intersects bitmaps of record slots into the set a cursor shows, and keeps the sorted key list
 * that goes with a small set. The bits are either the table's own, held through shared_, or a
 * private copy in own_; shared_ wins while it is set, so code that fills own_ also drops shared_.
 * A list entry is the key bytes followed by a four-byte record number, and lookups halve the list,
 * so they need the descriptor it was sorted with. Inserting or removing a key leaves the bits and
 * VisibleCount as they are.
 */
#include "engine/cursor/visible_set.h"

#include <algorithm>
#include <cstring>

#include "engine/values/record_layout.h"

namespace korvex {

// The copy is made before the reset, because shared_ may be the last owner of the bits being
// copied. Changes made through the returned reference do not update VisibleCount.
TRecordsBitmap& TVisibleSet::OwnBitmap() {
  if (shared_) {
    own_.Assign(*shared_);
    shared_.reset();
  }
  return own_;
}

void TVisibleSet::ClearBitmap() {
  shared_.reset();
  own_.SetSize(0);
}

void TVisibleSet::ComputeVisibleSet(const TRecordsBitmap& liveRecords, const TRecordsBitmap* range,
                                    const std::vector<const TRecordsBitmap*>& activeFilters, int32_t liveCount,
                                    std::shared_ptr<const TRecordsBitmap> sharedLive) {
  const int32_t count = liveRecords.RecordCount();
  const bool liveAlone = range == nullptr && std::all_of(activeFilters.begin(), activeFilters.end(),
                                                         [](const TRecordsBitmap* f) { return f == nullptr; });
  // Sharing needs sharedLive to be the very bitmap passed as liveRecords; a pointer to any other
  // one is ignored and the bits are copied.
  if (liveAlone && sharedLive.get() == &liveRecords && count > 0) {
    // A natural order without range or filter (every statement's source
    // opens so): no copy of the table's slots.
    shared_ = std::move(sharedLive);
    own_.SetSize(0);
    VisibleCount = liveCount >= 0 ? liveCount : shared_->CountSet();
    return;
  }
  shared_.reset();
  TRecordsBitmap& visible = own_;
  // Start from the operand with the fewest words that can hold a record:
  // a filter of a few records then costs a few words, not the table's.
  const TRecordsBitmap* first = &liveRecords;
  for (const TRecordsBitmap* operand : activeFilters) {
    // An operand sized for another record count cannot be the start, since the result takes its
    // size from it. On a tie the earlier choice stays.
    if (operand != nullptr && operand->RecordCount() == count && operand->SpanWords() < first->SpanWords())
      first = operand;
  }
  if (range != nullptr && range->RecordCount() == count && range->SpanWords() < first->SpanWords()) first = range;
  visible.Assign(*first);
  auto intersect = [&](const TRecordsBitmap& other) {
    if (&other == first) return;
    if (other.RecordCount() == count) {
      visible.AndBitmap(other);
      return;
    }
    // The operand is const and belongs to the caller, so a copy is brought to the common size
    // instead.
    TRecordsBitmap sized;
    sized.Assign(other);
    sized.SetSize(count);
    visible.AndBitmap(sized);
  };
  intersect(liveRecords);
  if (range != nullptr) intersect(*range);
  for (const TRecordsBitmap* filter : activeFilters) {
    if (filter != nullptr) intersect(*filter);
  }
  if (count == 0) {
    VisibleCount = 0;
  } else if (liveAlone && liveCount >= 0) {
    VisibleCount = liveCount;
  } else {
    VisibleCount = visible.CountSet();
  }
}

bool TVisibleSet::IsRecordVisible(int32_t recordNumber, const uint8_t* record, int32_t physicalCount,
                                  const TKeyDescriptor* keys, const uint8_t* rangeStart, const uint8_t* rangeEnd,
                                  const std::vector<bool>& filterResults) {
  // The null test stands before record[0] is read, so a missing buffer just counts as not visible.
  if (recordNumber < 1 || recordNumber > physicalCount || record == nullptr || record[0] == rsDeleted) {
    return false;
  }
  bool visible = true;
  if (keys != nullptr && !keys->IsEmpty() && (rangeStart != nullptr || rangeEnd != nullptr)) {
    std::vector<uint8_t> key(keys->KeyLength);
    keys->BuildKey(record, key.data());
    if (rangeStart != nullptr && keys->CompareKeys(key.data(), rangeStart, keys->KeyLength) < 0) visible = false;
    if (rangeEnd != nullptr && keys->CompareKeys(key.data(), rangeEnd, keys->KeyLength) > 0) visible = false;
  }
  for (bool passed : filterResults) visible = visible && passed;
  return visible;
}

bool TVisibleSet::WantsKeyList(int32_t visibleCount, int32_t physicalCount, int32_t thresholdPercent,
                               bool naturalOrder, bool rangeActive) {
  if (physicalCount <= 0 || naturalOrder || rangeActive || visibleCount <= 0) return false;
  // The cast keeps the share from being cut to 0 by integer division. With a threshold of 25, 250
  // visible of 1000 slots gives 25.0 and wants the list; 260 gives 26.0 and does not.
  return static_cast<double>(visibleCount) / physicalCount * 100.0 <= thresholdPercent;
}

void TVisibleSet::ClearVisibleKeys() {
  // A one-key result's list is made again every execution: its entry's
  // bytes serve the next first entry.
  if (!VisibleKeys.empty() && spareEntry_.capacity() == 0) spareEntry_ = std::move(VisibleKeys.front());
  VisibleKeys.clear();
  VisibleKeysIndex = -1;
}

void TVisibleSet::SetOneRecord(int32_t count, int32_t recordNumber, const uint8_t* key, int32_t keyLength,
                               int32_t indexSlot) {
  shared_.reset();
  own_.SetSize(count);
  own_.ClearAll();
  own_.SetBit(recordNumber);
  // Read back from the bitmap, so a record number whose bit did not get set leaves a count of 0
  // and no key list.
  VisibleCount = own_.IsSet(recordNumber) ? 1 : 0;
  if (key == nullptr || VisibleCount == 0) {
    ClearVisibleKeys();
    return;
  }
  // The list's one entry is written over the last one's bytes.
  if (VisibleKeys.size() != 1) {
    ClearVisibleKeys();
    AddEntry(key, recordNumber, keyLength);
  } else {
    std::vector<uint8_t>& entry = VisibleKeys.front();
    entry.resize(static_cast<size_t>(keyLength) + 4);
    std::memcpy(entry.data(), key, static_cast<size_t>(keyLength));
    std::memcpy(entry.data() + keyLength, &recordNumber, 4);
  }
  // Set last, because ClearVisibleKeys above puts it back to -1.
  VisibleKeysIndex = indexSlot;
}

int32_t TVisibleSet::EntryRecord(const std::vector<uint8_t>& entry, int32_t keyLength) {
  int32_t record = 0;
  std::memcpy(&record, entry.data() + keyLength, 4);
  return record;
}

// Appends without looking at the order, so a list of several entries must be sorted afterwards.
void TVisibleSet::AddEntry(const uint8_t* key, int32_t recordNumber, int32_t keyLength) {
  std::vector<uint8_t> entry = std::move(spareEntry_);
  spareEntry_.clear();
  entry.resize(static_cast<size_t>(keyLength) + 4);
  std::memcpy(entry.data(), key, static_cast<size_t>(keyLength));
  std::memcpy(entry.data() + keyLength, &recordNumber, 4);
  VisibleKeys.push_back(std::move(entry));
}

void TVisibleSet::SortVisibleKeys(const TKeyDescriptor& keys) {
  if (VisibleKeys.size() < 2) return;
  // Only the key bytes are compared, not the record number behind them; entries with equal keys
  // stay in the order they were added.
  std::stable_sort(VisibleKeys.begin(), VisibleKeys.end(), [&](const auto& a, const auto& b) {
    return keys.CompareKeys(a.data(), b.data(), keys.KeyLength) < 0;
  });
}

bool TVisibleSet::FindVisibleKey(const TKeyDescriptor& keys, const uint8_t* key, int32_t& index) const {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(VisibleKeys.size()) - 1;
  while (low <= high) {
    // With keys 10, 20, 30 and a search for 25, middle 1 is too small and low becomes 2, then
    // middle 2 is too large and high becomes 1; the loop ends with insertion index 2. Among equal
    // keys the one hit first is given, not necessarily the first in the list.
    const int32_t middle = low + (high - low) / 2;
    const int r = keys.CompareKeys(VisibleKeys[middle].data(), key, keys.KeyLength);
    if (r == 0) {
      index = middle;
      return true;
    }
    if (r < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  index = low;
  return false;
}

int32_t TVisibleSet::InsertVisibleKey(const TKeyDescriptor& keys, const uint8_t* key, int32_t recordNumber) {
  int32_t index = 0;
  // The result is not needed, as index is set either way; a new entry goes in front of the equal
  // one that was found.
  FindVisibleKey(keys, key, index);
  std::vector<uint8_t> entry(static_cast<size_t>(keys.KeyLength) + 4);
  std::memcpy(entry.data(), key, keys.KeyLength);
  std::memcpy(entry.data() + keys.KeyLength, &recordNumber, 4);
  VisibleKeys.insert(VisibleKeys.begin() + index, std::move(entry));
  return index;
}

int32_t TVisibleSet::RemoveVisibleKey(const TKeyDescriptor& keys, const uint8_t* key) {
  int32_t index = 0;
  if (!FindVisibleKey(keys, key, index)) return -1;
  VisibleKeys.erase(VisibleKeys.begin() + index);
  return index;
}

}  // namespace korvex
