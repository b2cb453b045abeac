/*
 * Copies one stored record from the data file's cache into the caller's buffer, then notes its
 * stamp, status and hash so that a later write can compare with them.
 */
#include "engine/cursor/record_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/open_table.h"
#include "engine/cursor/record_codec.h"
#include "engine/cursor/stored_record_note.h"

namespace korvex {

bool TRecordReader::Read(uint32_t n, bool readAhead, bool forWrite, uint8_t* buffer, int direction) {
  // Counted before the fetch, so a read that returns false and is repeated counts twice.
  ++reads_;
  TRecord* record = nullptr;
  TDataTable& table = table_.Open();
  TDataFile& data = table.DataFile();
  const int32_t size = codec_.RecordSize();
  // A read for the buffer alone may be served straight from a walk's batch
  // (no cached record then).
  if (!data.GetRecordImage(&cache_, n, record, forWrite ? nullptr : buffer, static_cast<size_t>(size), readAhead,
                           direction))
    return false;
  const TPinnedBuffer<TRecord> pinned(data, record);
  // Stands when the buffer was filled directly and there is no cached record to ask.
  size_t stored = static_cast<size_t>(data.GetRecordSize());
  if (record != nullptr) {
    stored = std::min(static_cast<size_t>(record->ByteCount()), static_cast<size_t>(size));
    std::memcpy(buffer, record->Bytes(), stored);
  }
  // Status and hash lie in the system header; a shorter image leaves the previous note as it was.
  if (stored >= static_cast<size_t>(kRecordSystemSize)) {
    note_.File = &data;
    note_.Stamp = data.ChangeStamp();
    note_.Number = n;
    note_.Record = record;
    note_.Deleted = TRecordCodec::GetRecordStatus(buffer) == rsDeleted;
    std::memcpy(note_.Hash.data(), buffer + kRecordHashOffset, note_.Hash.size());
  }
  // With a record size of 120 and 100 bytes stored, the last 20 become zero, not leftovers of an
  // earlier read.
  if (static_cast<size_t>(size) > stored) std::memset(buffer + stored, 0, size - stored);
  // A deleted record's slot keeps its free-chain link; only the buffer is changed, not the cached
  // record.
  if (forWrite && !modes_.BulkLoad && TRecordCodec::GetRecordStatus(buffer) != rsDeleted) {
    TRecordCodec::SetRecordNumberSlot(buffer, static_cast<int32_t>(n));
  }
  return true;
}

uint32_t TRecordReader::PhysicalCount() const { return table_.Open().DataFile().GetUnitCount(); }

}  // namespace korvex
