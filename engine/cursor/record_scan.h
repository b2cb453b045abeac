// Record-by-record scans over a bitmap of record numbers (filter scans).
//
// The records of the set bits are read in file order, a block of units at a
// time straight from the data file; a unit the table's cache holds (loaded or
// changed) is taken from the cache instead, so the scan sees what the
// cursor's other reads see, and nothing the scan reads enters the cache.
//
// The table's read lock is held in pieces: after every n records (n = the
// records to examine divided by the engine's TableMaxReadLockCount, at least
// 1) it is given back, and it is taken again, with the change check, just
// before the next read from the file. Records another user changes meanwhile
// are caught by the change check of that lock (the table reloads, the
// cursor's saved change counters differ and its next operation resyncs) or
// by error 8708 where the evaluation meets them. A lock held when the scan
// started is held again when it ends.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/values/records_bitmap.h"

namespace korvex {

class TDataTable;

// What a scan needs of the cursor it reads for.
class TScanHost {
 public:
  virtual ~TScanHost() = default;
  // The cursor's open table; nullptr while closed.
  virtual TDataTable* Table() const = 0;
  virtual int32_t RecordSize() const = 0;
  // Physical record n through the table's cache into buffer; false when
  // another user changed the table meanwhile (the caller reads again).
  virtual bool ReadRecord(uint32_t n, bool readAhead, bool forWrite, uint8_t* buffer, int direction) = 0;
  // The table's read lock with the change check (cursor_locks.h).
  virtual bool CheckForChanges() = 0;
  virtual void ReadUnlockTable() = 0;
  // Records the scan read straight from the data file.
  virtual void CountRecordReads(int64_t count) = 0;
};

// Whether a live record passes; it gets the record's number and its image
// (the cursor's record size, valid for the call only).
using TRecordTest = std::function<bool(int32_t recordNumber, const uint8_t* record)>;

// Examines the set bits of `bitmap` in ascending record number: deleted and
// unreadable record slots and records that do not pass lose their bit.
// Errors of `passes` end the scan (the bitmap is then partly done).
// `recordsToExamine` sizes the read lock's pieces: a walk that scans its
// records a block at a time passes the whole walk's count (by default, the
// bits set in `bitmap`).
void ScanRecordBits(TScanHost& cursor, TRecordsBitmap& bitmap, const TRecordTest& passes,
                    int32_t recordsToExamine = -1);
// The same over the set bits of records `first` to `last` only; the other
// bits are left as they are.
void ScanRecordBitsBetween(TScanHost& cursor, TRecordsBitmap& bitmap, int32_t first, int32_t last,
                           const TRecordTest& passes, int32_t recordsToExamine = -1);

// Records examined between two releases of the read lock.
int32_t ReadLockPieceLength(int32_t recordsToExamine, uint16_t maxReadLockCount);

// Whether a walk over this many records reads whole blocks between two
// releases of the read lock; a shorter one, whose every piece is a lock, a
// change check and a file read for a few records, costs less through the
// cache.
bool BlockScanPays(int32_t recordsToExamine);

}  // namespace korvex
