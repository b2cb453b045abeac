// Copying a cursor's records into a new table, and optimising a table (a
// rebuild in the order of one of its indexes, without the space of deleted
// records, put in the place of the old files).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/table_options.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TCursorRecordFront;
class TDataCursor;
class TDataDirectory;

// The options and text-index parameters of the open cursor's table, for a
// new table of the same kind.
struct TTableOptionsCopy {
  TNewTableOptions Options;
  std::vector<std::string> StopWords;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
};
TTableOptionsCopy CopyTableOptions(TDataCursor& cursor);

// Writes the records the open cursor shows (its order, range and filters)
// into table newTableName of destDirectory (a folder path or the in-memory
// database's name; empty: the cursor's own database), replacing a table of
// that name. Hidden fields are left out, computed fields become stored ones;
// with copyIndexes the indexes whose fields were all copied come along
// (packed from slot 0) with the text index. Records keep their RecordIDs and
// RecordHashes; the counters follow the source's. In a session of the
// database server destDirectory is a database name (empty: the cursor's),
// and the session's rights check for creating tables runs first.
void CopyTable(TDataCursor& cursor, const std::string& destDirectory, const std::string& newTableName,
               bool copyIndexes);

// Rebuilds the closed cursor's table (exclusive, writable) in the order of
// the index named (empty: the primary index; 10022 when unknown), then puts
// it in the place of the old files, which keep the backup extensions unless
// suppressBackups. Returns the number of records written. The swap survives
// a crash at any point (table_swap.h).
int32_t OptimizeTable(TDataCursor& cursor, const std::string& indexName, bool suppressBackups);

// A work cursor on a new table of the directory under a unique name, shown
// as displayName: exclusive, not temporary.
std::unique_ptr<TDataCursor> NewWorkCursor(TDataDirectory& directory, const std::string& displayName);

// Opens the created table of a work cursor for the copy: RecordIDs kept, no
// triggers, natural order.
void OpenForCopy(TDataCursor& work);

// Fills a new record of `target` from the record the source cursor read:
// field n of `fields` (source positions) into target field n; nulls stay
// null, BLOBs are copied whole, other values byte for byte (the layouts
// match). RecordID and RecordHash come along.
void CopyRecordValues(TCursorRecordFront& source, const uint8_t* record, const std::vector<int>& fields,
                      TCursorRecordFront& target, uint8_t* newRecord);

// Appends the record keeping its RecordID, RecordHash and auto-increment
// values.
void AppendCopied(TCursorRecordFront& target, uint8_t* record);

// The source's next RecordID and last auto-increment value into the open
// target table.
void CopyCounters(const TCursorRecordFront& source, const TCursorRecordFront& target);

}  // namespace korvex
