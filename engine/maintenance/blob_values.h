// BLOB values of records as whole byte strings, read from and written to a
// table's BLOB file through its storage (the stored bytes: compressed when
// the field compresses).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/values/field_definition.h"

namespace korvex {

class TCursorRecordFront;

// The stored bytes of BLOB field `position` of a record the cursor read
// (empty for null); 11313 when the value changed since the record was read.
std::vector<uint8_t> ReadStoredBlob(TCursorRecordFront& cursor, int position, const uint8_t* record);

// Writes stored bytes as a new value of BLOB field `position` of a record
// about to be appended by the cursor (with TAppendOptions::KeepBlobReferences),
// which must hold its table exclusively; empty bytes make the field null.
void WriteStoredBlob(TCursorRecordFront& cursor, int position, uint8_t* record, const std::vector<uint8_t>& bytes);

// Gives the blocks of every BLOB value of a record that was not appended
// back to the free chain (the cursor holds its table exclusively).
void FreeStoredBlobs(TCursorRecordFront& cursor, uint8_t* record);

// The value's bytes as the field compresses them (or back).
std::vector<uint8_t> CompressBlob(TCursorRecordFront& cursor, const TFieldDefinition& field, std::vector<uint8_t> bytes);
std::vector<uint8_t> DecompressBlob(TCursorRecordFront& cursor, const TFieldDefinition& field, std::vector<uint8_t> bytes);

}  // namespace korvex
