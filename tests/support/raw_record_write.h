// Writes a text field of a table's record by the table's own record calls, as
// another user's writer does: under the table's write lock, record n (the
// record count + 1 for a new one), then a flush. False when the table cannot
// hand the record out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/session/data_table.h"
#include "engine/cursor/data_cursor.h"

namespace testing_support {

inline bool PutFieldText(korvex::TDataCursor& cursor, uint32_t n, int field, const std::string& text, bool flush = true) {
  korvex::TDataTable& table = *cursor.Table();
  cursor.WriteLockTable();
  bool written = false;
  try {
    const bool added = n > table.GetLastRecordNumber();
    korvex::TRecord* record = nullptr;
    if (table.GetRecord(nullptr, n, record)) {
      {
        const korvex::TPinnedBuffer<korvex::TRecord> pinned(table.DataFile(), record);
        std::vector<uint8_t> image = cursor.NewRecord();
        std::memcpy(image.data(), record->Bytes(), std::min(image.size(), static_cast<size_t>(record->ByteCount())));
        cursor.SetFieldData(field, image.data(), false, false, text.c_str());
        record->SetData(image.data());
      }
      if (added) table.IncRecordCount();
      if (flush) cursor.FlushBuffers(korvex::TFlush::DataChanged);
      written = true;
    }
  } catch (...) {
    cursor.WriteUnlockTable();
    throw;
  }
  cursor.WriteUnlockTable();
  return written;
}

}  // namespace testing_support
