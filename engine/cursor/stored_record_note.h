// What a cursor remembers of the stored records it read and wrote last, so
// an edit's checks need no new read while the data cache has not changed.
#pragma once

#include <array>
#include <cstdint>

#include "engine/values/md5.h"

namespace korvex {

class TDataFile;
class TDataTable;
class TRecord;

// The stored record ReadRecord copied last: its RecordHash and whether it
// was deleted, as the data file's cache held it at its change stamp. While
// the stamp stays, the cache still holds that (an edit's check needs no new
// read).
struct TStoredRecordNote {
  const TDataFile* File = nullptr;
  uint64_t Stamp = 0;
  uint32_t Number = 0;
  bool Deleted = false;
  std::array<uint8_t, 16> Hash{};
  // The cached record itself: while the stamp stays, no group of the cache
  // was made, dropped or reused (each moves the stamp).
  TRecord* Record = nullptr;
};

// The writer's note that the cursor wrote stored record Number from a
// caller's buffer holding RecordHash Given, storing Written.
struct TOwnWriteNote {
  int32_t Number = 0;
  MD5Digest Given{};
  MD5Digest Written{};
};

// What a cursor's edit host and its local side share of the edit under way
// (cursor_editing.cpp): the stored record the last read noted, the
// cursor's own last write, and the record the edit holds locked under the
// pessimistic protocol (0 when none).
struct TEditNotes {
  TStoredRecordNote Stored;
  TOwnWriteNote OwnWrite;
  uint32_t LockedRecord = 0;
  // The note of stored record n, while `data`'s cache has not changed since.
  const TStoredRecordNote* StoredNoteOf(uint32_t n, const TDataFile& data) const;
  // The edit holds record n locked in the table (nullptr while closed).
  bool HoldsLock(int32_t n, const TDataTable* table) const;
};

}  // namespace korvex
