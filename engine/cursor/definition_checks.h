// Checks and completion of table definitions before a table is created or
// restructured, and the comparisons a restructure uses to decide what must be
// converted or rebuilt.
//
// The checks work in place: names are trimmed and cut, sizes, physical sizes,
// offsets and key lengths are filled in. The first rule a definition breaks
// raises its engine error naming the table (and the field or index); nothing
// else is touched after that, so a refused definition leaves no files.
//
// Index slots: 0 the primary index (an index without key fields becomes the
// default primary index on RecordID), 1 to indexCount the secondary indexes,
// 31 the text index.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/blob_block.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/storage/index_file.h"

namespace korvex {

// Limits of a table definition.
inline constexpr int kMaxTableFields = 1024;
inline constexpr int kMaxTablePasswordLength = 128;
inline constexpr int kMaxStringFieldSize = 512;
inline constexpr int kMaxWideCharFieldSize = 256;
inline constexpr int kMaxCompressionLevel = 9;
inline constexpr int32_t kFirstFieldOffset = 25;

// Who the errors name: the table's display name and the database's.
struct TDefinitionNames {
  std::string TableName;
  std::string DatabaseName;
};

// The whole check for create and restructure, in order: password of an
// encrypted table (10015), locale (15878), field count (9492), index page
// size and secondary index count (9487), BLOB block size (9498), then the
// field rules with offsets assigned and the index rules.
void CheckTableDefinition(const TDefinitionNames& names, uint32_t locale, bool encrypted, bool allowComputed,
                          TIndexDefinitions& indexes, int indexCount, std::vector<TFieldDefinition>& fields,
                          uint32_t blobBlockSize, uint32_t indexPageSize, const std::string& password);

// Field rules: names (10038), numbers, types and sizes (10000), default and
// limit texts (10006), compression and computed fields (10000); physical
// sizes; with assignOffsets the stored fields get offsets from 25 on.
void CheckFieldDefinitions(const TDefinitionNames& names, bool assignOffsets, bool allowComputed,
                           std::vector<TFieldDefinition>& fields);

// Index rules for slots 0 to indexCount and the text index: names (10022,
// 10027), key fields (10023, 12292), key lengths (10026).
void CheckIndexDefinitions(const TDefinitionNames& names, uint32_t indexPageSize, TIndexDefinitions& indexes,
                           int indexCount, const std::vector<TFieldDefinition>& fields);

// Index page size for a definition that names none: 4096 when the longest
// key is at most 256 bytes, 8192 up to 512, else 16384.
uint32_t ComputeIndexPageSize(const std::vector<TFieldDefinition>& fields, const TIndexDefinitions& indexes,
                              int indexCount);

// Whether a restructure changes what a field stores.
bool FieldDefinitionChanged(const TFieldDefinition& oldField, const TFieldDefinition& newField);

// Whether an index must be rebuilt: its own settings or a key field's
// definition changed. oldFields gives the table's current fields by number
// (-1 and -2 the system fields); a key field number that names none of the
// new fields raises 9985.
bool IndexDefinitionChanged(const TDefinitionNames& names, const TIndexDefinition& oldIndex,
                            const TIndexDefinition& newIndex, const TFieldLookup& oldFields,
                            const std::vector<TFieldDefinition>& newFields);

// Blanks removed at both ends, then cut to `length` characters.
std::string TrimDefinitionName(const std::string& name, size_t length);

}  // namespace korvex
