// Bulk appends to a query's answer table.
//
// Row by row, an append adds each record's key to every index through the
// B-tree and notes the write in the process's live-record sets. An answer
// is exclusive to its statement and starts empty, so its rows can go
// to the end of the data file as they come, their keys collected, and each
// index built once, bottom-up from the sorted keys, when the rows are
// complete. The table is then as row-by-row appends would leave it: the same
// records under the same numbers, the same keys in the same order, the same
// counts (only the B-tree's pages are packed differently).
//
// A table the bulk path does not fit (not an exclusive answer,
// BLOB fields, a text index, a filter, a key already in an index or a
// deleted record, triggers, unique checks or repositioning asked for) gets
// every row through AppendRecord. Past kMaxKeyBytes (or the given limit)
// of collected keys the indexes are loaded and the remaining rows go row by
// row too.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/live_records.h"
#include "engine/cursor/record_writer.h"

namespace korvex {

class TDataCursor;
class TIndexPageStore;
class TKeyDescriptor;

class TAnswerBulkAppend {
 public:
  static constexpr size_t kMaxKeyBytes = size_t{32} << 20;

  TAnswerBulkAppend(TDataCursor& cursor, const TAppendOptions& options, size_t maxKeyBytes = kMaxKeyBytes);
  // Loads what Finish did not (quietly: the statement fails anyway).
  ~TAnswerBulkAppend();
  TAnswerBulkAppend(const TAnswerBulkAppend&) = delete;
  TAnswerBulkAppend& operator=(const TAnswerBulkAppend&) = delete;

  // Whether rows appended to the cursor's table with these options can go
  // in bulk.
  static bool Fits(TDataCursor& cursor, const TAppendOptions& options);

  // The cursor's AppendRecord: the record number slot of `record` receives
  // the new record's number.
  void Append(uint8_t* record);
  // Loads the collected keys into the indexes; later rows are appended
  // one by one.
  void Finish();
  bool InBulk() const { return bulk_; }

 private:
  void StoreRecord(uint8_t* record);

  TDataCursor& cursor_;
  TAppendOptions options_;
  bool bulk_ = false;
  int lastSlot_ = 0;
  TLiveRecordsState before_;
  std::vector<uint8_t> image_;
  std::vector<const TKeyDescriptor*> layouts_;  // per index slot, the writer's
  // Per index slot: the keys in append order, KeyLength bytes each (one
  // per entry of numbers_; the bytes after them are room to grow).
  std::vector<std::vector<uint8_t>> keys_;
  std::vector<int32_t> numbers_;  // the record of each key
  size_t keyBytes_ = 0;
  size_t maxKeyBytes_;
};

// Builds an empty index's B-tree from its keys: `keys` holds `count` keys
// of the layout's KeyLength, `numbers` their records; the pages come from
// the store as the tree takes them (the free chain first), filled in key
// order and linked along every level.
void LoadIndexKeys(TIndexPageStore& store, const TKeyDescriptor& layout, const uint8_t* keys,
                   const int32_t* numbers, size_t count);

}  // namespace korvex
