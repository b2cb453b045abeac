/*
 * Moves BLOB values between a record buffer and the table's BLOB file. A record holds a flag byte
 * at the field's Offset and a block reference right after it; reading follows that reference,
 * writing creates a value and stores its reference, and freeing releases the blocks and clears the
 * flag. Reading and writing pass the bytes on as stored, so callers compress before a write and
 * decompress after a read as separate steps.
 */
#include "engine/maintenance/blob_values.h"

#include "engine/cursor/cursor_field_front.h"
#include "engine/cursor/cursor_record_front.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/values/engine_errors.h"
#include "engine/values/record_layout.h"

namespace korvex {

std::vector<uint8_t> ReadStoredBlob(TCursorRecordFront& cursor, int position, const uint8_t* record) {
  std::vector<uint8_t> value;
  const TFieldDefinition& field = cursor.Fields().GetFieldDef(position);
  bool isNull = true;
  cursor.Fields().GetFieldData(position, record, isNull, nullptr);
  // A calculated field gives an empty value even when it is not null, before any reference is
  // loaded from the record.
  if (isNull || field.Calculated) return value;
  // With Offset 20, the flag is byte 20 and the reference starts at byte 21.
  const TBlobReference reference = LoadBlobReference(record + field.Offset + 1);
  if (reference.FirstBlock == 0) return value;
  if (!ReadBlobValue(cursor.Table()->BlobFile(), &cursor.CacheCursor(), reference, value)) {
    cursor.RaiseError(KORVEX_SAVESTREAMERROR, "Invalid BLOB data value");
  }
  return value;
}

void WriteStoredBlob(TCursorRecordFront& cursor, int position, uint8_t* record, const std::vector<uint8_t>& bytes) {
  TCursorFieldFront& fields = cursor.Fields();
  const TFieldDefinition& field = fields.GetFieldDef(position);
  if (bytes.empty()) {
    fields.SetFieldData(position, record, false, false, nullptr);
    return;
  }
  // Exclusive use is checked before a stamp is taken or the BLOB file is touched.
  cursor.CheckExclusive();
  TDataTable& table = *cursor.Table();
  // The empty reference starts a new value. A reference already in the record is not freed here,
  // only overwritten below.
  const TBlobReference reference = WriteBlobValue(table.BlobFile(), &cursor.CacheCursor(), {}, table.IncBlobStamp(), bytes.data(),
                                                  static_cast<uint32_t>(bytes.size()));
  // The record changes only after the write has returned, so an exception from it leaves the old
  // flag and reference in place.
  StoreBlobReference(record + field.Offset + 1, reference);
  record[field.Offset] = 1;
}

void FreeStoredBlobs(TCursorRecordFront& cursor, uint8_t* record) {
  const TCursorFieldFront& fields = cursor.Fields();
  // Field positions count from 1, so the last one equals FieldCount.
  for (int n = 1; n <= fields.FieldCount(); ++n) {
    const TFieldDefinition& field = fields.GetFieldDef(n);
    if (field.DataType != dtBlob || field.Calculated || record[field.Offset] == 0) continue;
    TBlobReference reference = LoadBlobReference(record + field.Offset + 1);
    if (reference.FirstBlock == 0) continue;
    FreeBlobValue(cursor.Table()->BlobFile(), &cursor.CacheCursor(), reference);
    StoreBlobReference(record + field.Offset + 1, reference);
    // With the flag cleared, a second call on the same record skips this field and does not free
    // its blocks twice.
    record[field.Offset] = 0;
  }
}

namespace {

std::vector<uint8_t> Transform(TCursorRecordFront& cursor, const TFieldDefinition& field, std::vector<uint8_t> bytes,
                               bool compress) {
  // Uncompressed fields and empty values pass through unchanged, so callers need not test for them
  // first.
  if (field.Compression == 0 || bytes.empty()) return bytes;
  TBlobBuffer buffer(&cursor.Directory().Engine());
  buffer.Field = field;
  buffer.Data = std::move(bytes);
  if (compress) {
    buffer.Compress();
  } else {
    buffer.Decompress();
  }
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // value would be copied.
  return std::move(buffer.Data);
}

}  // namespace

std::vector<uint8_t> CompressBlob(TCursorRecordFront& cursor, const TFieldDefinition& field, std::vector<uint8_t> bytes) {
  return Transform(cursor, field, std::move(bytes), true);
}

std::vector<uint8_t> DecompressBlob(TCursorRecordFront& cursor, const TFieldDefinition& field, std::vector<uint8_t> bytes) {
  return Transform(cursor, field, std::move(bytes), false);
}

}  // namespace korvex
