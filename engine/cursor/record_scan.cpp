#include "engine/cursor/record_scan.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/lock_file.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/record_codec.h"

namespace korvex {

namespace {

// A block reads at most this many bytes; a gap of more than kMaxGapUnits
// units without a record to examine ends it.
constexpr int32_t kBlockBytes = 128 * 1024;
constexpr int32_t kMaxGapUnits = 32;

// The read lock in pieces of `length` records.
class TReadLockPieces {
 public:
  TReadLockPieces(TScanHost& cursor, TDataTable& table, int32_t length)
      : cursor_(cursor), table_(table), length_(std::max(length, 1)), heldAtStart_(Held()) {}

  // Records still to read before the lock is given back.
  int32_t Remaining() const { return length_ - examined_; }
  // Before a read from the file or the cache's own read: the lock again, with
  // the change check (it reloads the table when another user changed it).
  void BeforeRead() { cursor_.CheckForChanges(); }
  // `count` records were read; after a whole piece the lock goes back.
  void Read(int32_t count) {
    examined_ += count;
    if (examined_ < length_) return;
    examined_ = 0;
    cursor_.ReadUnlockTable();
    // Outside a statement the piece's end lets writers in now: the lock is
    // not kept for the session's next read (a filter's callback may wait).
    if (!table_.GetSession().ReadHeld()) table_.GetSession().GiveBackKeptReads();
  }
  // A lock held at the start is held again.
  void Finish() {
    if (heldAtStart_ && !Held()) cursor_.CheckForChanges();
  }

 private:
  bool Held() const {
    const TDataTableLocks* locks = table_.TableLocks();
    return locks != nullptr && locks->ReadLocked();
  }

  TScanHost& cursor_;
  TDataTable& table_;
  const int32_t length_;
  int32_t examined_ = 0;
  const bool heldAtStart_;
};

// Record numbers of one block, read together.
struct TBlockRecord {
  int32_t Number = 0;
  bool Cached = false;
  bool Readable = true;
};

class TBlockScan {
 public:
  TBlockScan(TScanHost& cursor, TDataTable& table, TRecordsBitmap& bitmap, TReadLockPieces& pieces, int32_t from,
             int32_t to)
      : cursor_(cursor),
        file_(table.DataFile()),
        bitmap_(bitmap),
        pieces_(pieces),
        from_(from),
        to_(to),
        unitSize_(file_.GetUnitSize()),
        maxUnits_(std::max(kBlockBytes / std::max(unitSize_, 1), 1)) {}

  // Only when the cursor's records are the file's units.
  bool Possible() const { return !file_.CacheRefused() && unitSize_ > 0 && unitSize_ == cursor_.RecordSize(); }

  void Run(const TRecordTest& passes) {
    int32_t n = from_ - 1;
    bool more = NextBit(n);
    while (more) {
      more = Collect(n);
      Fill();
      pieces_.Read(static_cast<int32_t>(records_.size()));
      for (const TBlockRecord& record : records_) {
        const uint8_t* image = Slot(record.Number);
        if (!record.Readable || TRecordCodec::GetRecordStatus(image) == rsDeleted || !passes(record.Number, image)) {
          bitmap_.ClearBit(record.Number);
        }
      }
    }
  }

 private:
  uint8_t* Slot(int32_t number) { return block_.get() + static_cast<size_t>(number - first_) * unitSize_; }

  // The next set bit after n within the scan's records.
  bool NextBit(int32_t& n) const { return bitmap_.FindNext(n) && n <= to_; }

  // The set bits from n that one block takes (no more than the lock's piece
  // has left); false when none is left after them, else n is the next one.
  bool Collect(int32_t& n) {
    records_.clear();
    first_ = n;
    const auto units = static_cast<int64_t>(file_.GetUnitCount());
    const int32_t budget = std::max(pieces_.Remaining(), 1);
    for (;;) {
      records_.push_back({.Number = n, .Readable = n <= units});
      const int32_t last = n;
      if (static_cast<int32_t>(records_.size()) >= budget) return NextBit(n);
      if (!NextBit(n)) return false;
      if (n - first_ >= maxUnits_ || n - last > kMaxGapUnits) return true;
    }
  }

  // The block's units. With no dirty unit in the cache every cached unit
  // holds what the file holds (after the change check), so the whole block
  // comes from the file, whose bytes lie together; else the units the cache
  // holds come from the cache.
  void Fill() {
    const int32_t last = records_.back().Number;
    // Only grown: every slot read below is filled first, so the bytes of
    // an earlier block need no clearing.
    const size_t bytes = static_cast<size_t>(last - first_ + 1) * unitSize_;
    if (blockBytes_ < bytes) {
      block_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
      blockBytes_ = bytes;
    }
    bool fromFile = false;
    if (file_.DirtyCount() == 0) {
      pieces_.BeforeRead();
      fromFile = file_.DirtyCount() == 0;
    }
    int32_t low = 0;
    int32_t high = -1;
    auto markCached = [&] {
      low = 0;
      high = -1;
      for (TBlockRecord& record : records_) {
        // A spilled record's changes are not in the file: it is read
        // through the cache below.
        const auto number = static_cast<uint32_t>(record.Number);
        record.Cached = !fromFile && record.Readable && (file_.FindRecord(number) != nullptr || file_.IsSpilled(number));
        if (record.Cached || !record.Readable) continue;
        if (high < low) low = record.Number;
        high = record.Number;
      }
    };
    markCached();
    if (high >= low && !fromFile) {
      pieces_.BeforeRead();
      // A reload emptied the cache.
      markCached();
    }
    int32_t unitsRead = 0;
    if (high >= low) {
      const int32_t length = (high - low + 1) * unitSize_;
      int32_t bytes = 0;
      {
        TFileAccess access(file_);
        file_.Seek(kSeekFromStart, file_.GetDataOffset() + static_cast<int64_t>(low - 1) * unitSize_);
        bytes = file_.ReadBuffer(Slot(low), length, true);
      }
      unitsRead = bytes / unitSize_;
    }
    TCipherContext* key = file_.CipherKey();
    int32_t reads = 0;
    for (TBlockRecord& record : records_) {
      if (!record.Readable) continue;
      uint8_t* slot = Slot(record.Number);
      ++reads;
      const TRecord* cached = record.Cached ? file_.FindRecord(static_cast<uint32_t>(record.Number)) : nullptr;
      if (cached != nullptr) {
        const size_t stored = std::min(static_cast<size_t>(cached->ByteCount()), static_cast<size_t>(unitSize_));
        std::memcpy(slot, cached->Bytes(), stored);
        std::memset(slot + stored, 0, unitSize_ - stored);
      } else if (!record.Cached && record.Number - low < unitsRead) {
        if (key != nullptr) file_.Engine().DecryptBuffer(*key, slot, unitSize_);
      } else {
        // Past what the file holds, spilled, or evicted since: through the
        // cache (changes not yet written).
        const auto number = static_cast<uint32_t>(record.Number);
        record.Readable = cursor_.ReadRecord(number, false, false, slot, kNoDirection) ||
                          cursor_.ReadRecord(number, false, false, slot, kNoDirection);
        --reads;
      }
    }
    cursor_.CountRecordReads(reads);
  }

  TScanHost& cursor_;
  TDataFile& file_;
  TRecordsBitmap& bitmap_;
  TReadLockPieces& pieces_;
  const int32_t from_;
  const int32_t to_;
  const int32_t unitSize_;
  const int32_t maxUnits_;
  int32_t first_ = 0;
  std::vector<TBlockRecord> records_;
  std::unique_ptr<uint8_t[]> block_;
  size_t blockBytes_ = 0;
};

// One record at a time through the cache.
void ScanThroughCache(TScanHost& cursor, TDataTable& table, TRecordsBitmap& bitmap, TReadLockPieces& pieces,
                      int32_t from, int32_t to, const TRecordTest& passes) {
  std::vector<uint8_t> record(static_cast<size_t>(std::max(cursor.RecordSize(), kRecordSystemSize)), 0);
  int32_t n = from - 1;
  while (bitmap.FindNext(n) && n <= to) {
    const auto number = static_cast<uint32_t>(n);
    if (table.DataFile().FindRecord(number) == nullptr) pieces.BeforeRead();
    const bool read = cursor.ReadRecord(number, true, false, record.data(), kForward) ||
                      cursor.ReadRecord(number, true, false, record.data(), kForward);
    pieces.Read(1);
    if (!read || TRecordCodec::GetRecordStatus(record.data()) == rsDeleted || !passes(n, record.data())) {
      bitmap.ClearBit(n);
    }
  }
}

}  // namespace

int32_t ReadLockPieceLength(int32_t recordsToExamine, uint16_t maxReadLockCount) {
  return std::max<int32_t>(1, recordsToExamine / std::max<int32_t>(maxReadLockCount, 1));
}

bool BlockScanPays(int32_t recordsToExamine) {
  constexpr int32_t kLeastPiece = 64;
  return ReadLockPieceLength(recordsToExamine, GetDataEngine()->Settings().TableMaxReadLockCount) >= kLeastPiece;
}

void ScanRecordBits(TScanHost& cursor, TRecordsBitmap& bitmap, const TRecordTest& passes,
                    int32_t recordsToExamine) {
  ScanRecordBitsBetween(cursor, bitmap, 1, INT32_MAX, passes, recordsToExamine);
}

void ScanRecordBitsBetween(TScanHost& cursor, TRecordsBitmap& bitmap, int32_t first, int32_t last,
                           const TRecordTest& passes, int32_t recordsToExamine) {
  TDataTable* table = cursor.Table();
  if (bitmap.RecordCount() == 0 || table == nullptr || first > last) return;
  if (recordsToExamine < 0) recordsToExamine = bitmap.CountSet();
  TReadLockPieces pieces(cursor, *table,
                         ReadLockPieceLength(recordsToExamine, GetDataEngine()->Settings().TableMaxReadLockCount));
  TBlockScan blocks(cursor, *table, bitmap, pieces, first, last);
  if (blocks.Possible()) {
    blocks.Run(passes);
  } else {
    ScanThroughCache(cursor, *table, bitmap, pieces, first, last, passes);
  }
  pieces.Finish();
}

}  // namespace korvex
