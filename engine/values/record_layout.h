// The record layout shared by data files, cursors, the remote protocol and
// in-memory tables.
//
// A record of R bytes (R a multiple of 8): state (1), link (4), RecordID (4),
// RecordHash (16), then each field at its definition's offset: a null-flag
// byte (1 = a value, 0 = null) and the value in its physical size; zero
// padding to R. Integers little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/values/field_definition.h"
#include "engine/values/md5.h"

namespace korvex {

inline constexpr int kRecordSystemSize = 25;
inline constexpr int kRecordStateOffset = 0;
inline constexpr int kRecordLinkOffset = 1;
inline constexpr int kRecordIdOffset = 5;
inline constexpr int kRecordHashOffset = 9;
// Records are below this size.
inline constexpr int32_t kRecordSizeLimit = 65535;

// Record states.
inline constexpr uint8_t rsInUse = 0;
inline constexpr uint8_t rsDeleted = 1;
inline constexpr uint8_t rsCopyMode = 3;  // in use, written by a cursor in copy mode

// 25 + the sum of (physical size + 1) over the fields that take room in a
// record, rounded up to a multiple of 8. The caller refuses results of
// kRecordSizeLimit or more.
int32_t ComputeRecordSize(const std::vector<TFieldDefinition>& fields);

// The RecordHash of a record: MD5 of bytes 25 to R - 1; with BLOB fields, of
// an image of the same size holding only the slots of the other fields, so
// BLOB changes leave the hash alone. Slots that do not lie inside the record
// are left out.
MD5Digest ComputeRecordHash(const uint8_t* record, int32_t recordSize, const std::vector<TFieldDefinition>& fields);

// A BLOB field's 8 value bytes: first block of the chain, stamp.
struct TBlobReference {
  uint32_t FirstBlock = 0;
  uint32_t Stamp = 0;
};
TBlobReference LoadBlobReference(const uint8_t* value);
void StoreBlobReference(uint8_t* value, const TBlobReference& reference);

}  // namespace korvex
