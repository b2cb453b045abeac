// The records a cursor shows: the live record slots that pass its range and
// every active filter, as a bit set over physical record numbers, with their
// count and, for small sets, their keys sorted in the active index's order
// (navigation then walks that list instead of the index pages).
//
// Deleted record slots are never visible, in natural order as in index order,
// with or without filters; the count is always the number of visible live
// records. The caller keeps the bitmap of live slots current (a record's
// status byte is not 1) and hands in the bitmaps of its range and active
// filters.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/values/records_bitmap.h"
#include "engine/cursor/key_descriptor.h"

namespace korvex {

class TVisibleSet {
 public:
  // The visible records. A set that is the live slots alone may share the
  // table's live set (which never changes once shared): the set's own copy
  // is made at its first change (OwnBitmap).
  const TRecordsBitmap& Bitmap() const { return shared_ ? *shared_ : own_; }
  TRecordsBitmap& OwnBitmap();
  // No records, nothing shared.
  void ClearBitmap();
  bool SharesBitmap() const { return shared_ != nullptr; }
  int32_t VisibleCount = 0;
  // Keys of the visible records, sorted by the active index; each entry is
  // the key followed by the record number.
  std::vector<std::vector<uint8_t>> VisibleKeys;
  int32_t VisibleKeysIndex = -1;

  // Bitmap := live slots, intersected with the range (when given) and
  // every active filter's bitmap; VisibleCount := its set bits (`liveCount`
  // when the live slots alone make the set and it is not negative). All
  // bitmaps are sized to the physical record count first. `sharedLive`,
  // when given, is liveRecords held by its owner and never changed: the
  // live slots alone are then shared instead of copied.
  void ComputeVisibleSet(const TRecordsBitmap& liveRecords, const TRecordsBitmap* range,
                         const std::vector<const TRecordsBitmap*>& activeFilters, int32_t liveCount = -1,
                         std::shared_ptr<const TRecordsBitmap> sharedLive = nullptr);

  // Whether a record slot may be shown: never a deleted slot (status byte 1;
  // 3 marks a live record written in bulk) or a record outside 1..physical
  // count; otherwise in the range when one
  // is given (keys compared inclusive over the key length) and passing every
  // filter result handed in.
  static bool IsRecordVisible(int32_t recordNumber, const uint8_t* record, int32_t physicalCount,
                              const TKeyDescriptor* keys, const uint8_t* rangeStart, const uint8_t* rangeEnd,
                              const std::vector<bool>& filterResults);

  // The key list is kept only for a small share of the slots: at most
  // `thresholdPercent` percent of the physical count, no range, an index.
  static bool WantsKeyList(int32_t visibleCount, int32_t physicalCount, int32_t thresholdPercent, bool naturalOrder,
                           bool rangeActive);
  // Rebuilds the list from the visible records' keys (`keyOf` writes the key
  // of a record number; false skips it) for index `indexSlot`.
  template <typename KeyOf>
  void BuildVisibleKeys(const TKeyDescriptor& keys, int32_t indexSlot, KeyOf keyOf) {
    VisibleKeys.clear();
    VisibleKeysIndex = indexSlot;
    TKeyBuffer key;  // each entry's key is written whole before use
    int32_t n = 0;
    const TRecordsBitmap& bits = Bitmap();
    while (bits.FindNext(n)) {
      if (keyOf(n, key.data())) AddEntry(key.data(), n, keys.KeyLength);
    }
    SortVisibleKeys(keys);
  }
  void ClearVisibleKeys();
  // The set of one record `recordNumber` (1..count), with the key list of
  // its key for index `indexSlot` when `key` is given (else no list): what
  // ComputeVisibleSet and BuildVisibleKeys make of one record.
  void SetOneRecord(int32_t count, int32_t recordNumber, const uint8_t* key, int32_t keyLength, int32_t indexSlot);
  // Binary search: true and the entry's index when a key equals `key` over
  // the key length, else false and the insertion index.
  bool FindVisibleKey(const TKeyDescriptor& keys, const uint8_t* key, int32_t& index) const;
  // Both give the entry's index (-1: no entry of that key to remove).
  int32_t InsertVisibleKey(const TKeyDescriptor& keys, const uint8_t* key, int32_t recordNumber);
  int32_t RemoveVisibleKey(const TKeyDescriptor& keys, const uint8_t* key);
  static int32_t EntryRecord(const std::vector<uint8_t>& entry, int32_t keyLength);

 private:
  std::shared_ptr<const TRecordsBitmap> shared_;
  TRecordsBitmap own_;
  // The bytes of a cleared list's first entry, for the next one added.
  std::vector<uint8_t> spareEntry_;

  void AddEntry(const uint8_t* key, int32_t recordNumber, int32_t keyLength);
  void SortVisibleKeys(const TKeyDescriptor& keys);
};

}  // namespace korvex
