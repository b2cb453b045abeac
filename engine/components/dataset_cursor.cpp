/*
 * Connects a data set to a table cursor through the TDataSetCursor interface. The base class
 * supplies plain fallbacks: optional abilities raise an error, and block reads go record by record
 * or are declined. TEngineDataSetCursor passes most calls straight to its TDataCursor, adding
 * block reads sized to what one reply holds, read-ahead limits and the freeing of BLOB handles
 * after a write. Whether it also closes and frees that cursor depends on the constructor used:
 * own_ is set only when it does.
 */
#include "engine/components/dataset_cursor.h"

#include <algorithm>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_block_items.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/values/engine_errors.h"
#include "platform/dataset/db_types.h"

namespace korvex::components {

// A size of zero or less gives an empty result without a read, but the handle is still freed.
std::vector<uint8_t> ReadWholeBlob(TDataSetCursor& cursor, int field, uint8_t* record) {
  const int32_t size = cursor.OpenBlob(field, record, false);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  try {
    // GetBlob runs before resize and so writes into the full-sized buffer; the resize then trims
    // it to what arrived. Asked for 100 bytes and given 80, the result has 80.
    if (size > 0) bytes.resize(static_cast<size_t>(cursor.GetBlob(field, record, 0, bytes.data(), size)));
  } catch (...) {
    // The handle is freed on the failure path too, and the original exception goes on to the
    // caller.
    cursor.FreeBlob(field, record);
    throw;
  }
  cursor.FreeBlob(field, record);
  return bytes;
}

namespace {

// Being noreturn, it lets the methods below that have a result type do without a return statement.
[[noreturn]] void NotSupported() { throw platform::dataset::EDatabaseError("Capability not supported"); }

}  // namespace

TFilterHandle TDataSetCursor::AddFilter(const std::string&, bool, bool) { NotSupported(); }
TFilterHandle TDataSetCursor::AddCallbackFilter(TRecordFilter) { NotSupported(); }
void TDataSetCursor::ActivateFilter(TFilterHandle) { NotSupported(); }
void TDataSetCursor::DeactivateFilter(TFilterHandle) { NotSupported(); }
void TDataSetCursor::DropFilter(TFilterHandle) { NotSupported(); }
int TDataSetCursor::PhysicalFieldNumber(const std::string&) const { NotSupported(); }
bool TDataSetCursor::Locate(const std::vector<int16_t>&, const uint8_t*, bool, uint16_t, uint8_t*) { NotSupported(); }
void TDataSetCursor::SetIndexName(const std::string&) { NotSupported(); }
void TDataSetCursor::SetRange(const uint8_t*, int32_t, const uint8_t*, int32_t) { NotSupported(); }
void TDataSetCursor::ResetRange() { NotSupported(); }
// Answers instead of raising: a cursor that cannot set a range has none active.
bool TDataSetCursor::RangeActive() const { return false; }

// Fallback that fetches one record at a time, for cursors without a block read of their own.
int32_t TDataSetCursor::ReadRecordBlock(int32_t first, int32_t count, uint8_t* records) {
  if (count <= 0) return 0;
  const size_t size = static_cast<size_t>(RecordSize());
  SetToRecNo(first);
  int32_t read = 0;
  // A failed SetToRecNo shows up here as a nonzero code, giving 0 records. With count 3 and two
  // records left, the codes run 0, 0, 8706 and read ends at 2. When count is reached, no further
  // read is made, so the cursor stays on the last record delivered.
  uint16_t code = GetCurRecord(records, false);
  while (code == 0 && ++read < count) code = GetNextRecord(records + static_cast<size_t>(read) * size);
  return read;
}

// -1 says this way of reading is not offered, as distinct from 0, which means no records.
int32_t TDataSetCursor::ReadBookmarkBlock(int32_t, const uint8_t*, int32_t, uint8_t*, uint8_t*) { return -1; }

// own_ is declared before cursor_, so it is already set when cursor_ takes its pointer. Should
// OpenCursor throw, this class's destructor does not run, but own_ still frees the cursor.
TEngineDataSetCursor::TEngineDataSetCursor(TDataDirectory& directory, const std::string& tableName,
                                           const TEngineCursorOptions& options)
    : own_(std::make_unique<TDataCursor>(directory)), cursor_(own_.get()), owned_(true) {
  cursor_->SetTableName(tableName);
  // The modes are set before OpenCursor so that they apply to the open itself.
  cursor_->Modes().Exclusive = options.Exclusive;
  cursor_->Modes().ReadOnly = options.ReadOnly;
  cursor_->OpenCursor();
}

// With statementOwned false this object takes the cursor over and later closes and deletes it, so
// it must have been made with new and have no other owner. With true it only borrows it, and the
// cursor must outlive this object.
TEngineDataSetCursor::TEngineDataSetCursor(TDataCursor& cursor, bool statementOwned, bool physical)
    : cursor_(&cursor), owned_(!statementOwned), physical_(physical) {
  if (owned_) own_.reset(&cursor);
  // Remembered as the floor below which SetRecordsPerRemoteRead will not go.
  if (TRemoteCursor* remote = cursor_->Remote()) baseReadAhead_ = remote->ReadAheadCount();
}

// A borrowed cursor is left open for its owner. Errors from closing are swallowed, because an
// exception leaving a destructor would end the program.
TEngineDataSetCursor::~TEngineDataSetCursor() {
  if (!own_) return;
  try {
    own_->CloseCursor();
  } catch (...) {
  }
}

int32_t TEngineDataSetCursor::RecordSize() const { return cursor_->RecordSize(); }
int32_t TEngineDataSetCursor::BookmarkSize() const { return cursor_->GetBookmarkSize(); }
bool TEngineDataSetCursor::ReadOnly() const { return cursor_->Modes().ReadOnly; }
int TEngineDataSetCursor::FieldCount() const { return cursor_->FieldCount(); }
const TCursorField& TEngineDataSetCursor::Field(int n) const { return cursor_->CursorField(n); }
bool TEngineDataSetCursor::HasComputed() const { return cursor_->HasComputed(); }
bool TEngineDataSetCursor::Filtered() const {
  // For a remote cursor the remote side is asked, and the local filter list is not consulted.
  if (const TRemoteCursor* remote = cursor_->Remote()) return remote->AnyFilterActive();
  for (const auto& filter : cursor_->Filters().List()) {
    if (filter->IsActive()) return true;
  }
  return false;
}

std::vector<uint16_t> TEngineDataSetCursor::IndexKeyFields() const {
  std::vector<uint16_t> keys;
  if (cursor_->IsNaturalOrder()) return keys;
  const TIndexDefinition& index = cursor_->GetIndexDef(cursor_->ActiveIndex());
  for (int i = 0; i < index.KeyFieldCount && i < kMaxKeyFields; ++i) {
    // The cast turns the pseudo-fields' negative numbers into the header's key constants: RecordID
    // -1 becomes 65535 and RecordHash -2 becomes 65534.
    keys.push_back(static_cast<uint16_t>(index.FieldNumbers[static_cast<size_t>(i)]));
  }
  return keys;
}

void TEngineDataSetCursor::ClearRecord(uint8_t* record) const { cursor_->ClearRecord(record); }
void TEngineDataSetCursor::InitRecord(uint8_t* record) const { cursor_->InitRecord(record); }

void TEngineDataSetCursor::GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const {
  cursor_->GetFieldData(field, record, isNull, value);
}

void TEngineDataSetCursor::SetFieldData(int field, uint8_t* record, const void* value) {
  cursor_->SetFieldData(field, record, false, false, value);
}

uint16_t TEngineDataSetCursor::GetCurRecord(uint8_t* record, bool lock) { return cursor_->GetCurRecord(record, lock); }
uint16_t TEngineDataSetCursor::GetNextRecord(uint8_t* record) { return cursor_->GetNextRecord(record); }
uint16_t TEngineDataSetCursor::GetPriorRecord(uint8_t* record) { return cursor_->GetPriorRecord(record); }
uint16_t TEngineDataSetCursor::CloneCurRecord(uint8_t* record) { return cursor_->CloneCurRecord(record); }
int32_t TEngineDataSetCursor::RecordNumber() const { return cursor_->GetRecordNumber(); }
int32_t TEngineDataSetCursor::RecordCount() const { return cursor_->GetRecordCount(); }
uint32_t TEngineDataSetCursor::TotalRecordCount() const { return cursor_->GetTotalRecordCount(); }
void TEngineDataSetCursor::SetToBegin() { cursor_->SetToBegin(); }
void TEngineDataSetCursor::SetToEnd() { cursor_->SetToEnd(); }
bool TEngineDataSetCursor::SetToRecNo(int32_t n) { return cursor_->SetToRecNo(n); }
void TEngineDataSetCursor::GetBookmark(uint8_t* bookmark) const { cursor_->GetBookmark(bookmark); }

bool TEngineDataSetCursor::SetToBookmark(const uint8_t* bookmark) {
  return cursor_->SetToBookmark(bookmark, false, false);
}

int TEngineDataSetCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
  return cursor_->CompareBookmarks(a, b);
}

int32_t TEngineDataSetCursor::ReadRecordBlock(int32_t first, int32_t count, uint8_t* records) {
  if (count <= 0) return 0;
  // At least one slot, so the loop can always ask for something.
  const int32_t slots = std::max(MaxBlockSlots(*cursor_), 1);
  // The block read delivers bookmarks as well; nobody wants them here, so one scratch buffer is
  // overwritten by each block.
  std::vector<uint8_t> bookmarks(static_cast<size_t>(std::min(count, slots)) * cursor_->GetBookmarkSize());
  int32_t read = 0;
  while (read < count) {
    int32_t wanted = std::min(count - read, slots);
    uint8_t* into = records + static_cast<size_t>(read) * cursor_->RecordSize();
    // wanted goes in as the number asked for and comes back as the number read. With count 250 and
    // 100 slots, the blocks start at first, first + 100 and first + 200 and ask for 100, 100 and
    // 50.
    const uint16_t result = cursor_->ReadAbsoluteRecordBlock(first + read, wanted, into, bookmarks.data());
    // The clamp keeps read within count, and with it the next write position within the caller's
    // buffer.
    read += std::clamp(wanted, 0, count - read);
    // An empty block ends the loop even without an error code; otherwise it would repeat the same
    // request forever.
    if (result != 0 || wanted == 0) break;
  }
  return read;
}

int32_t TEngineDataSetCursor::ReadBookmarkBlock(int32_t offset, const uint8_t* bookmark, int32_t count,
                                                uint8_t* records, uint8_t* bookmarks) {
  if (count <= 0) return 0;
  const int32_t slots = std::max(MaxBlockSlots(*cursor_), 1);
  const size_t size = static_cast<size_t>(RecordSize());
  const size_t markSize = static_cast<size_t>(cursor_->GetBookmarkSize());
  int32_t asked = std::min(count, slots);
  int32_t read = asked;
  // Without a bookmark, one block is enough when reading starts at the first record, or when the
  // records from the start point to the end fit in it.
  if (!bookmark && (offset == 0 || (offset < 0 && -offset <= asked))) {
    // The first records, or the last ones up to the end: one read.
    if (offset == 0) {
      cursor_->ReadFirstRecordBlock(read, records, bookmarks);
    } else {
      // With offset -5 and count 20 only five records lie between the start point and the end, so
      // five are asked for and nothing can follow them.
      asked = read = -offset;
      cursor_->ReadLastRecordBlock(read, records, bookmarks);
      return read;
    }
  } else {
    std::vector<uint8_t> from;
    if (bookmark) {
      from.assign(bookmark, bookmark + markSize);
    } else {
      // From the first or the last record.
      int32_t one = 1;
      if (offset < 0) {
        cursor_->ReadLastRecordBlock(one, records, bookmarks);
        // The last record is itself the first one counted back from the end, so one step is
        // already used. Offset -50 becomes 49 records before the last, which is the 50th from the
        // end.
        ++offset;
      } else {
        cursor_->ReadFirstRecordBlock(one, records, bookmarks);
      }
      // No first or last record means there is nothing to read.
      if (one == 0) return 0;
      // The caller's buffers served only to fetch this anchor bookmark. It is copied out because
      // the block read below writes over them.
      from.assign(bookmarks, bookmarks + markSize);
    }
    cursor_->ReadBookmarkRecordBlock(offset, from.data(), false, read, records, bookmarks);
  }
  // The rest, a block at a time after the last record read.
  while (read == asked && read < count) {
    const std::vector<uint8_t> last(bookmarks + static_cast<size_t>(read - 1) * markSize,
                                    bookmarks + static_cast<size_t>(read) * markSize);
    asked = std::min(count - read, slots);
    int32_t more = asked;
    cursor_->ReadBookmarkRecordBlock(1, last.data(), false, more, records + static_cast<size_t>(read) * size,
                                     bookmarks + static_cast<size_t>(read) * markSize);
    read += more;
    if (more < asked) break;
  }
  return read;
}

// recordsPerRead_ keeps the number as requested, while the remote cursor gets a bounded one. With
// a base of 10 and room for 200, a request for 1 sends 10 and a request for 500 sends 200.
void TEngineDataSetCursor::SetRecordsPerRemoteRead(int32_t count) {
  recordsPerRead_ = count;
  if (TRemoteCursor* remote = cursor_->Remote())
    remote->SetReadAheadCount(std::min(std::max(count, baseReadAhead_), MaxBlockSlots(*cursor_)));
}

// A written record's BLOB handles are unmodified now and go with the write
// (else every post of a BLOB would keep one open).
void TEngineDataSetCursor::AppendRecord(uint8_t* record) {
  cursor_->AppendRecord(record, TAppendOptions{});
  cursor_->FreeUnmodifiedBlobs(record);
}

void TEngineDataSetCursor::ModifyRecord(const uint8_t* record) {
  cursor_->ModifyRecord(record, TModifyOptions{.Unlock = true, .SkipUniqueCheck = false, .Reposition = true});
  // Freeing needs write access to the record although the interface passes it as const, so the
  // buffer behind it must really be writable. A write that raises never gets here, and the handles
  // stay with the record.
  cursor_->FreeUnmodifiedBlobs(const_cast<uint8_t*>(record));
}

void TEngineDataSetCursor::CancelRecord() { cursor_->CancelRecord(); }
void TEngineDataSetCursor::DeleteRecord(const uint8_t* record) { cursor_->DeleteRecord(record, true); }
void TEngineDataSetCursor::Refresh() { cursor_->Refresh(); }

void TEngineDataSetCursor::RaiseError(uint16_t code, const std::string& text) const {
  cursor_->RaiseError(code, text);
  // RaiseError does nothing for 0; a caller never passes it.
  cursor_->RaiseError(KORVEX_OSUNKNOWN, text);
  // Keeps the noreturn promise to the compiler, which cannot tell that the calls above raise.
  throw std::logic_error("unreachable");
}

bool TEngineDataSetCursor::Exclusive() const { return cursor_->Modes().Exclusive; }
bool TEngineDataSetCursor::InTransaction() const { return cursor_->InTransaction(); }

void TEngineDataSetCursor::FlushBuffers(bool force) {
  cursor_->FlushBuffers(force ? TFlushFlags(TFlush::Force) : TFlushFlags());
}

void TEngineDataSetCursor::FlushOSBuffers() { cursor_->FlushOSBuffers(); }

// physical_ decides how the field number is read, and the other BLOB calls pass the same flag, so
// opening, reading and freeing mean the same field.
int32_t TEngineDataSetCursor::OpenBlob(int field, uint8_t* record, bool write) {
  return cursor_->OpenBlob(field, record, write ? kBlobReadWrite : kBlobRead, physical_);
}

void TEngineDataSetCursor::FreeBlob(int field, uint8_t* record) { cursor_->FreeBlob(field, record, physical_); }

int32_t TEngineDataSetCursor::GetBlob(int field, const uint8_t* record, int32_t offset, void* destination,
                                      int32_t length) {
  return cursor_->GetBlob(field, record, offset, destination, length, physical_);
}

void TEngineDataSetCursor::PutBlob(int field, uint8_t* record, int32_t offset, const void* source, int32_t length) {
  cursor_->PutBlob(field, record, offset, source, length, physical_);
}

void TEngineDataSetCursor::TruncateBlob(int field, uint8_t* record, int32_t length) {
  cursor_->TruncateBlob(field, record, length, physical_);
}

int32_t TEngineDataSetCursor::GetBlobSize(int field, const uint8_t* record) {
  return cursor_->GetBlobSize(field, record, physical_);
}

void TEngineDataSetCursor::FreeUnmodifiedBlobs(uint8_t* record) { cursor_->FreeUnmodifiedBlobs(record); }

TFilterHandle TEngineDataSetCursor::AddFilter(const std::string& text, bool caseInsensitive, bool noPartialCompare) {
  return cursor_->AddFilter(
      TFilterOptions{.Text = text, .Optimize = true, .CaseInsensitive = caseInsensitive,
                     .NoPartialCompare = noPartialCompare});
}

// Narrows the cursor's three-argument callback to the record image. The routine is moved into the
// closure and so lives as long as the cursor keeps the callback.
TFilterHandle TEngineDataSetCursor::AddCallbackFilter(TRecordFilter filter) {
  return cursor_->AddFilter(TFilterOptions{
      .Callback = [filter = std::move(filter)](int32_t, const uint8_t* record, int32_t) { return filter(record); }});
}

// The handle is an untyped pointer cast back unchecked, so it must come from AddFilter or
// AddCallbackFilter of this same cursor and not have been dropped.
void TEngineDataSetCursor::ActivateFilter(TFilterHandle filter) {
  cursor_->ActivateFilter(static_cast<TFilter*>(filter));
}

void TEngineDataSetCursor::DeactivateFilter(TFilterHandle filter) {
  cursor_->DeactivateFilter(static_cast<TFilter*>(filter));
}

void TEngineDataSetCursor::DropFilter(TFilterHandle filter) {
  // A null handle is ignored, so callers may drop a filter they never made.
  if (filter) cursor_->DropFilter(static_cast<TFilter*>(filter));
}

// The physical definition is tried first; what follows serves only borrowed cursors.
int TEngineDataSetCursor::PhysicalFieldNumber(const std::string& name) const {
  if (const TFieldDefinition* field = cursor_->GetPhysicalFieldDefByName(name)) return field->FieldNumber;
  // A statement's result names no origins: its stored columns are its
  // table's own fields.
  if (owned_ || !cursor_->HasField(name)) return 0;
  const TFieldDefinition& field = cursor_->GetFieldDefByName(name);
  // A calculated column has no table field behind it, hence 0.
  return field.Calculated ? 0 : field.FieldNumber;
}

bool TEngineDataSetCursor::Locate(const std::vector<int16_t>& fields, const uint8_t* keyRecord, bool caseInsensitive,
                                  uint16_t partialLength, uint8_t* result) {
  TDataCursor::TLocateOptions options;
  // FieldCount is bounded first because the copy below uses it as its length; fields beyond
  // kMaxKeyFields take no part in the search.
  options.FieldCount = static_cast<int16_t>(std::min<size_t>(fields.size(), kMaxKeyFields));
  std::copy_n(fields.begin(), options.FieldCount, options.FieldNumbers.begin());
  options.OutRecord = result;
  options.PartialLength = partialLength;
  options.CaseInsensitive = caseInsensitive;
  options.Record = keyRecord;
  return cursor_->Locate(options);
}

void TEngineDataSetCursor::SetIndexName(const std::string& name) {
  // Index definition 0 is the primary index, which an empty name stands for.
  cursor_->SetIndexName(name.empty() ? cursor_->GetIndexDef(0).Name : name);
}

// The bounds are record images, not finished keys, which KeysGiven = false tells the cursor.
void TEngineDataSetCursor::SetRange(const uint8_t* start, int32_t startCount, const uint8_t* end, int32_t endCount) {
  cursor_->SetRange(TDataCursor::TRangeBounds{
      .KeysGiven = false, .Start = start, .StartFieldCount = startCount, .End = end, .EndFieldCount = endCount});
}

void TEngineDataSetCursor::ResetRange() { cursor_->ResetRange(); }
bool TEngineDataSetCursor::RangeActive() const { return cursor_->RangeActive(); }

}  // namespace korvex::components
