// Table streams: a self-describing byte buffer of a table's records.
//
// Layout (little-endian): the engine's signature digest (16 bytes), the
// writer's version x 10000 (int64, 42600), the field count (uint16, at most
// 1024), per field its type (1), physical size (2; 1 before version 4.02),
// decimals (1) and name (a length byte and the characters), then records to
// the end of the buffer. Modes 1 and 2 start a record with its link (4),
// RecordID (4), RecordHash (16, from version 4.18) and status (1); then per
// field a null byte (1 with a value) and the value: a BLOB as its length (4)
// and bytes, any other type in the field's physical size.
//
// Modes: 0 the values of the records the cursor shows, loaded as new
// records; 1 a complete copy with the records' headers, loaded keeping
// RecordIDs and RecordHashes; 2 a change set, every record of the table
// whose status is not 0, applied as inserts (link 0), modifications and
// deletions (status 1) of the record in the slot the link names.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "engine/cursor/remote_table_ops.h"

namespace korvex {

class TDataCursor;

enum TStreamMode : uint8_t {
  smValues = 0,
  smCopy = 1,
  smChanges = 2,
};

inline constexpr int64_t kStreamVersion = 42600;
inline constexpr int kMaxStreamFields = 1024;

// What to do with a change of a change set that failed: the slot's number,
// the new record (values from the stream), the record the table holds (zeroed
// when there is none), the error, the kind of change (0 insert, 1 modify, 2
// delete) and whether the record was retried before. Action starts at 0:
// 0 raise the error, 1 stop the load silently, 2 try the change again, any
// other value skip the record (TStreamConflict and TStreamCallback:
// remote_table_ops.h, the server relays them to its client).

// The records of the open cursor as a stream (see above).
std::vector<uint8_t> SaveToStream(TDataCursor& cursor, uint8_t mode);

// Appends or applies the stream's records. A malformed stream raises 11312
// with the first check that fails (records before it stay); a field the
// table lacks raises 9985 before any record. A change whose slot holds
// another record (or none) is a conflict for the callback, as is any error
// of a change; without a callback it is raised.
void LoadFromStream(TDataCursor& cursor, const uint8_t* data, size_t size, uint8_t mode,
                    const TStreamCallback& callback = {});

// Refills `copy` with the records of `source` (a complete copy): the copy
// is emptied and loads the source's stream; its bulk-load flag is off
// meanwhile and on afterwards.
void RefreshCopy(TDataCursor& source, TDataCursor& copy);

}  // namespace korvex
