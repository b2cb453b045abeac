// The cursor's record buffers, record reads and small services.
#include <algorithm>
#include <cstring>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "engine/storage/index_file.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/index_file_pages.h"

namespace korvex {

// ---- Indexes, record buffers and reading -------------------------------------------

bool TDataCursor::IsUniqueIndex(int slot) const { return OpenTable().GetIndexDefinition(slot).Unique; }

uint8_t TDataCursor::GetIndexCount() const { return OpenTable().GetIndexCount(); }

bool TCursorIndexes::HasDefaultPrimaryIndex() const { return table_.Open().HasNoPrimaryIndex(); }
// The index is the cursor's active one, taken from its key descriptor. The table appears under its
// display name, whereas TDataCursor::RaiseError reports TableName().
void TCursorIndexes::RaiseDuplicateKey() const {
  const TDataCursor& cursor = OwningCursor(*this);
  TErrorNames names;
  names.TableName = cursor.GetDisplayTableName();
  names.DatabaseName = cursor.DatabaseDisplayName();
  // An index without a name is reported as "Primary", so the message has an index name in either
  // case.
  names.IndexName = cursor.KeyDescriptor().IndexName.empty() ? "Primary" : cursor.KeyDescriptor().IndexName;
  GetDataEngine()->RaiseError(KORVEX_KEYVIOL, names);
}

void TDataCursor::TakeRecordBuffers() {
  nav_->TakeRecordBuffer(RecordSize());
  // Each buffer gets the same length as the navigator's, and assign overwrites every byte with
  // zero, so a record being edited does not survive this call. A negative record size counts as 0;
  // without the clamp the cast to size_t would ask for a huge buffer.
  for (std::vector<uint8_t>* buffer : {&editRecord_, &newRecord_, &scratchRecord_}) {
    buffer->assign(static_cast<size_t>(std::max(RecordSize(), 0)), 0);
  }
}

// Tests Get() for null and answers 0 without a table, whereas the counter setters below go through
// Open().
uint32_t TCursorTableInfo::GetTotalRecordCount() const {
  return table_.Get() == nullptr ? 0 : table_.Get()->GetRecordCount();
}

// ---- Small services -------------------------------------------------------------------

void TDataCursor::RaiseError(uint16_t code, const std::string& text) const {
  // Code 0 means no error, so a result code can be passed here without testing it first.
  if (code == 0) return;
  TErrorNames names;
  names.TableName = TableName();
  names.DatabaseName = DatabaseDisplayName();
  names.MessageText = text;
  GetDataEngine()->RaiseError(code, names);
}

// The record front keeps no copy of the cursor's state. This and the forwarders below reach the
// cursor it is part of through OwningCursor, so they answer with the state at the time of the
// call.
const std::string& TCursorRecordFront::TableName() const { return OwningCursor(*this).TableName(); }

const std::string& TCursorRecordFront::GetDisplayTableName() const { return OwningCursor(*this).GetDisplayTableName(); }

const TCursorModes& TCursorRecordFront::Modes() const { return OwningCursor(*this).Modes(); }

bool TCursorRecordFront::IsOpen() const { return OwningCursor(*this).IsOpen(); }

void TCursorRecordFront::CheckExclusive() const { OwningCursor(*this).CheckExclusive(); }

TCursorFieldFront& TCursorRecordFront::Fields() { return OwningCursor(*this); }

const TCursorFieldFront& TCursorRecordFront::Fields() const { return OwningCursor(*this); }

// The cast picks the cursor's TCursorLockFront base, and it is that part which is handed out as
// the TBufferCursor.
TBufferCursor& TCursorRecordFront::CacheCursor() { return static_cast<TCursorLockFront&>(OwningCursor(*this)); }

TDataTable* TCursorRecordFront::Table() const { return OwningCursor(*this).Table(); }

const TFieldDefinition& TCursorFieldFront::GetPhysicalFieldDef(int n) const {
  return OwningCursor(*this).GetPhysicalFieldDef(n);
}

TDataDirectory& TCursorRecordFront::Directory() const { return OwningCursor(*this).Directory(); }

void TCursorRecordFront::RaiseError(uint16_t code, const std::string& text) const {
  OwningCursor(*this).RaiseError(code, text);
}

bool TCursorTableInfo::InTransaction() const {
  return table_.Get() != nullptr && table_.Get()->InTransaction();
}

int32_t TCursorTableInfo::GetBlobBlockCount(int32_t length) {
  TDataCursor& cursor = OwningCursor(*this);
  const auto size = static_cast<int32_t>(cursor.GetBlobBlockDataSize());
  // A value without bytes takes no block. The test on size also keeps the division below from
  // dividing by zero.
  if (size <= 0 || length <= 0) return 0;
  // Adding size - 1 rounds up: with 100 data bytes a block, length 250 gives 349 / 100 = 3 blocks
  // and length 200 gives 299 / 100 = 2. The sum is made in 64 bits because a length near the
  // int32_t maximum would overflow.
  return static_cast<int32_t>((int64_t{length} + size - 1) / size);
}

void TCursorTableInfo::SetRecordCount(uint32_t count) { table_.Open().SetRecordCount(count); }
void TCursorTableInfo::IncRecordCount() { table_.Open().IncRecordCount(); }
void TCursorTableInfo::DecRecordCount() { table_.Open().DecRecordCount(); }
void TCursorTableInfo::SetIndexCount(uint8_t count) { table_.Open().SetIndexCount(count); }

// ---- Change detection seen from the buffer caches -------------------------------------

bool TCursorLockFront::StrictChangeDetection() const {
  const TDataCursor& cursor = OwningCursor(*this);
  // Exclusive and no-locking cursors see no other users.
  if (cursor.Modes().Unshared()) return true;
  // For a shared cursor the session's setting decides.
  return cursor.GetSession().StrictChangeDetection();
}

bool TCursorLockFront::TableChangedByOtherUser() { return OwningCursor(*this).CheckForChanges(); }

int32_t TCursorLockFront::UnitsAhead(int direction) {
  TDataCursor& cursor = OwningCursor(*this);
  const TDataTable* table = cursor.Table();
  // The limit is at least 1, both without a table and when the data file reports 0 or less, so
  // CountReadAhead is not asked for an empty read.
  const int32_t limit = table != nullptr ? std::max(1, table->DataFile().ReadAheadLimit()) : 1;
  return cursor.CountReadAhead(limit, direction);
}

int32_t TCursorLockFront::UnitsScatteredAhead(int direction, int32_t max, uint32_t* numbers) {
  return OwningCursor(*this).Navigator().RecordsAhead(direction, max, numbers);
}

bool TCursorLockFront::SteppedSincePlace() { return OwningCursor(*this).Navigator().SteppedSincePlace(); }

}  // namespace korvex
