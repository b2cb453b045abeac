// What a cursor remembers of the stored records it read and wrote last, so
// an edit's checks need no new read while the data cache has not changed.
#pragma once

#include <array>
#include <cstdint>

#include "engine/values/md5.h"

namespace korvex {

class TDataFile;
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

}  // namespace korvex
