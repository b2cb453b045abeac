// Delimited text import and export of a cursor's table.
//
// The text: lines ending in carriage return and line feed (a bare line feed
// is taken as a line end as well; the last line may have none), values
// separated by a one-byte delimiter, an optional first line of field names.
// A value is bare text, or enclosed in double quotes (single quotes on
// import too) with the quote doubled inside. Export quotes the values of
// string fields only. Dates, times and timestamps follow the caller's
// formats, FLOAT and DECIMAL the caller's decimal separator, other types the
// engine's text form; BLOBs export empty and import as null, a null value
// exports empty and an empty value imports as the field's default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/field_definition.h"

namespace korvex {

class TDataCursor;

struct TTransferFormat {
  char Delimiter = ',';
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss.zzz";
  char DecimalSeparator = '.';
};

// Longest line an import reads; a longer one is refused with 11309.
inline constexpr int32_t kImportChunkSize = 65536;
// Longest value text; an import cuts a longer one.
inline constexpr int32_t kTransferValueLength = 512;

// Appends the lines of the file to the cursor's open table; fields lists the
// table field of each column (nullptr skips the column) unless the first
// line names them. Returns the number of records appended; records appended
// before an error stay. Errors: 11309 (positioned), 9985 for an unknown
// name in the first line, the append's own errors.
int32_t ImportTable(TDataCursor& cursor, const std::string& fileName, const TTransferFormat& format,
                    const std::vector<const TFieldDefinition*>& fields, bool fieldNamesInFirstLine);

// Writes the records the cursor shows (its order, range and filters) into
// the file, replacing it. Returns the number of records written. 11310 for
// no fields or a value that cannot be written.
int32_t ExportTable(TDataCursor& cursor, const std::string& fileName, const TTransferFormat& format,
                    const std::vector<const TFieldDefinition*>& fields, bool writeFieldNames);

}  // namespace korvex
