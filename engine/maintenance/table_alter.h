// Altering a table: new, changed and dropped fields and indexes, text-index
// parameters and table options.
//
// A change of names, descriptions, constraints, defaults, user versions,
// the description or the auto-increment counter only rewrites the headers.
// Any other change rebuilds the table into a new one beside it, carrying
// every record over (a field keeps its values through its field number,
// converted to its new type and size), and swaps the new files in as
// table_swap.h says; the old files keep the backup extensions unless
// backups are suppressed or the table lives in memory.
//
// Values and records that cannot be carried over are offered to the
// cursor's data-lost event (its Continue answer false keeps the old table;
// StopAsking accepts every later loss silently). Without a handler a
// dropped field is simply left out, but any other loss stops the alter
// with the old table untouched and raises: the append's own error for a
// record, 10000 naming the field for a value that cannot be converted or
// whose text its new size would cut.
#pragma once

#include <string>
#include <vector>

#include "engine/session/table_options.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/values/text_primitives.h"

namespace korvex {

class TDataCursor;

struct TAlterTableOptions {
  // No LastAutoIncValue keeps the table's counter; a value below it never
  // lowers it.
  TNewTableOptions Options;
  // nullptr keeps the table's stop words; empty sets keep its characters.
  const std::vector<std::string>* StopWords = nullptr;
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  bool SuppressBackups = false;
};

// The closed cursor (exclusive, writable) gets the new definitions: fields
// with their numbers (a new number is a new field), indexCount secondary
// indexes in slots 1.., the primary in slot 0 and the text index in slot 31.
void AlterTable(TDataCursor& cursor, const TAlterTableOptions& options, std::vector<TFieldDefinition> fields,
                int indexCount, TIndexDefinitions indexes);

}  // namespace korvex
