// Opening and closing a cursor on the directory's shared table, the field
// list built from the table, and the table's own field definitions.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/values/byte_order.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "engine/storage/index_file.h"
#include "engine/values/locale_compare.h"
#include "engine/values/record_layout.h"
#include "engine/cursor/cursor_expression_services.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/live_records.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/table_swap.h"
#include "engine/cursor/index_file_pages.h"

namespace korvex {

namespace {
// A length in bytes that cuts long names instead of refusing them. It bounds both the origin
// database text and each joined table and field name built in BuildFieldList.
constexpr size_t kMaxQualifiedNameLength = 100;
}  // namespace

int TCursorCallbacks::GetProgressStepPercent() const { return OwningCursor(*this).GetSession().GetProgressStep(); }

// Opening an open cursor does nothing. Otherwise the side does the work, and the local side calls
// back into this cursor through BeginOpening, TakeOpenTable and FinishOpen, in that order.
void TDataCursor::OpenCursor() {
  if (open_) return;
  side_->OpenCursor();
}

// An error up to and including OpenTable leaves directly, with no CloseCursor call here. Once the
// table has been taken, a failure in FinishOpen closes the cursor before the error goes on to the
// caller.
void TLocalCursor::OpenCursor() {
  const TCursorModes& modes = cursor_.Modes();
  TDataDirectory& directory = cursor_.Directory();
  const std::string& name = cursor_.TableName();
  // A rebuilt table whose swap was cut short is finished first. None can be
  // pending while this directory holds the table open: a swap needs the
  // table closed by every user.
  if (!modes.Temporary) {
    const TDataTable* held = directory.FindTable(name);
    if (held == nullptr || held->OpenCount() == 0) RecoverTableSwap(directory, name);
  }
  TCursorExpressionServices::InstallIfNone();
  host_.BeginOpening();
  // Headers are checked only on an ordinary open. Setting either VerifyOpen or Restructure turns
  // the check off, so a table being verified or rebuilt is not held to it.
  bool fullOpen = !modes.VerifyOpen && !modes.Restructure;
  host_.TakeOpenTable(directory.OpenTable(name, cursor_.GetDisplayTableName(),
                                          {.CheckHeaders = fullOpen, .Uncounted = modes.Uncounted,
                                           .StatementSource = modes.NaturalOrderSource, .LiveResult = modes.Answer,
                                           .Temporary = modes.Temporary, .Exclusive = modes.Exclusive}));
  try {
    host_.FinishOpen();
  } catch (...) {
    // A forced close keeps no error of its own from writing the text-index parameters, so such an
    // error can't replace the one rethrown below.
    cursor_.CloseCursor(true);
    throw;
  }
}

void TDataCursor::BeginOpening() {
  codec_.Fields().clear();
  nav_->BeginOpening();
}

// The table's state can only add restrictions: modes the caller already set are never switched off
// here. A forced read-only table also turns locking off, which a plain read-only one does not.
void TDataCursor::TakeTableModes() {
  if (table_->ReadOnly()) modes_.ReadOnly = true;
  if (table_->ReadOnlyForced()) {
    modes_.NoLocking = true;
    modes_.ReadOnly = true;
  }
  TDataFile& data = table_->DataFile();
  codec_.SetLocale(data.GetLocaleId());
  codec_.SetRecordSize(data.GetRecordSize());
}

// Runs with the table already taken. Modes, locale and record size come first, then the field list
// and the record buffers. The index repair precedes SelectIndex, so slot 0 has its definition and
// keys before the cursor is placed on the first record.
void TDataCursor::FinishOpen() {
  TakeTableModes();
  SaveFileChangeCounts();
  BuildFieldList();
  TakeRecordBuffers();
  nav_->Reset();
  // A read-only cursor skips the repair, since it would write to the index file.
  if (table_->IndexRecreated() && !modes_.ReadOnly) {
    // The index file was missing: the table gets the default primary
    // index on RecordID, rebuilt from its records, and an empty text index.
    TIndexFile& index = table_->IndexFile();
    index.SetDefinition(0, MakeDefaultPrimaryIndex());
    // Root page 0 is set in both slots before the rebuild, so no root left from earlier is
    // followed.
    index.SetRootPage(0, 0);
    index.SetDefinition(kFullTextSlot, MakeEmptyFullTextIndex());
    index.SetRootPage(kFullTextSlot, 0);
    nav_->RebuildDefaultPrimaryIndex();
    table_->FlushBuffers(TFlush::IndexChanged);
    nav_->ResetRangeEndOrdinal();
  }
  // A verifying open ends here, with the field list and buffers ready but no index selected, no
  // filter state built and no move to the first record.
  if (modes_.VerifyOpen) return;
  SelectIndex(modes_.NaturalOrderSource ? kNaturalOrder : 0);
  UpdateFilterActive();
  RebuildFilterState();
  SetToBegin();
}

// Held answer rows are dropped even when the cursor is not open. The side closes first, while
// table_ and the text-index flags are still set; only then is the state cleared, the table handed
// back to the directory and a saved failure raised.
void TDataCursor::CloseCursor(bool force) {
  DropPendingAnswer();
  if (!open_) return;
  // Changed text-index parameters go to the index file; a failure still
  // closes the cursor and is raised afterwards.
  std::exception_ptr failure;
  side_->CloseCursor(force, failure);
  DropCursorState();
  // clear alone would keep the capacity, so shrink_to_fit asks for the memory back as well.
  for (std::vector<uint8_t>* buffer : {&editRecord_, &newRecord_, &scratchRecord_}) {
    buffer->clear();
    buffer->shrink_to_fit();
  }
  // The member is cleared before the directory closes the table, so the pointer is kept locally
  // for the steps that still need it.
  TDataTable* table = table_;
  table_ = nullptr;
  notes_.Stored = {};
  // Tested before CloseTable, while this cursor's own counted open is still included: a count of 1
  // means nobody else holds the table. During a transaction the live record sets are kept.
  if (table != nullptr && table->OpenCount() <= 1 && !table->InTransaction()) {
    TLiveRecordSets::Instance().Forget(*table);
  }
  codec_.Clear();
  open_ = false;
  if (table != nullptr) {
    Directory().CloseTable(table, {.DiscardTemporary = force, .Uncounted = modes_.Uncounted, .StatementSource = modes_.NaturalOrderSource, .LiveResult = modes_.Answer});
  }
  if (failure) std::rethrow_exception(failure);
}

// Does nothing unless the parameters changed, a table is held and the cursor may write. Errors are
// handed back through failure, not thrown, so that the caller can finish closing.
void TLocalCursor::CloseCursor(bool force, std::exception_ptr& failure) {
  TDataTable* table = table_.Get();
  if (!cursor_.TextIndexParamsChanged() || table == nullptr || cursor_.Modes().ReadOnly) return;
  try {
    cursor_.WriteTextIndexParamsToFile();
    // A temporary table's pages need not reach its file when the close
    // discards it: nobody else reads it, and it is deleted unwritten.
    if (!(force && table->Temporary())) table->FlushBuffers(TFlush::IndexChanged);
  } catch (...) {
    // A forced close drops the error, leaving failure empty.
    if (!force) failure = std::current_exception();
  }
}

// Clears the flag that marks changed text-index parameters, so they must be written before this is
// called or the change is lost. CloseCursor does so by closing its side first.
void TDataCursor::DropCursorState(bool keepKeyLayouts) {
  filters_->DropAll();
  nav_->Close(keepKeyLayouts);
  blobs_->Clear();
  writer_->DropAppends();
  writer_->ForgetIndexes();
  textParamsLoaded_ = textParamsChanged_ = false;
  ClearCallbacks();
}

void TDataCursor::BuildFieldList() {
  TDataFile& data = OpenTable().DataFile();
  // A statement's source shows its fields under no origin: a live result
  // replaces the list, and no other source is shown.
  const bool named = !modes_.Answer && !modes_.NaturalOrderSource;
  std::string database;
  if (named) {
    // A server session gives the directory's name as the origin, any other session its path.
    database = GetSession().IsServerSession() ? Directory().Name() : Directory().Path();
    database.resize(std::min<size_t>(database.size(), kMaxQualifiedNameLength));
  }
  std::vector<TCursorField>& fields = codec_.Fields();
  fields.clear();
  int count = data.GetFieldCount();
  fields.reserve(static_cast<size_t>(count));
  for (int i = 1; i <= count; ++i) {
    const TFieldDefinition* field = data.GetField(i);
    // The list is built from position 1 up to the field count; a gap stops the open with an error
    // naming the position.
    if (field == nullptr) RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(i));
    TCursorField entry;
    entry.Definition = *field;
    if (named) {
      entry.QualifiedName.reserve(tableName_.size() + 1 + field->Name.size());
      entry.QualifiedName.append(tableName_).append(1, '.').append(field->Name);
      // A table name of 60 bytes and a field name of 50 join to 111 bytes with the dot, and are
      // cut to 100.
      if (entry.QualifiedName.size() > kMaxQualifiedNameLength) entry.QualifiedName.resize(kMaxQualifiedNameLength);
      entry.OriginFieldNumber = field->FieldNumber;
      entry.OriginDatabase = database;
    } else if (!modes_.Answer || !modes_.NaturalOrderSource) {
      // Reached when exactly one of Answer and NaturalOrderSource is set: the field keeps its
      // number but gets no qualified name or database. With both set, the number is left untouched
      // too.
      entry.OriginFieldNumber = field->FieldNumber;
    }
    fields.push_back(std::move(entry));
  }
  codec_.ComputeSummaryFlags();
}

// ---- The table's own definitions ---------------------------------------------------

const TFieldDefinition& TDataCursor::GetPhysicalFieldDef(int n) const {
  TDataFile& data = OpenTable().DataFile();
  // While restructuring, a positive n is a field number, which need not equal the field's
  // position; otherwise n is passed on as a position.
  const TFieldDefinition* field = modes_.Restructure && n > 0 ? data.FindFieldByNumber(n) : data.GetField(n);
  if (field == nullptr) RaiseFieldError(KORVEX_OUTOFRANGE, std::to_string(n));
  return *field;
}

// Searches the cursor's own field list, then follows the first match's origin number to the
// table's definition. The result is null when no name matches, the field has no origin number or
// no table is held.
const TFieldDefinition* TCursorFieldFront::GetPhysicalFieldDefByName(const std::string& name) const {
  const TDataCursor& cursor = OwningCursor(*this);
  for (const TCursorField& entry : codec_.Fields()) {
    if (CompareShortText(entry.Definition.Name, name) != 0) continue;
    TDataTable* table = cursor.Table();
    if (entry.OriginFieldNumber == 0 || table == nullptr) return nullptr;
    return table->DataFile().FindFieldByNumber(entry.OriginFieldNumber);
  }
  return nullptr;
}

void TCursorFieldFront::GetPhysicalFieldData(int field, const uint8_t* record, bool& isNull, void* value) const {
  const TDataCursor& cursor = OwningCursor(*this);
  const TFieldDefinition& def = cursor.GetPhysicalFieldDef(field);
  if (def.FieldNumber == kRecordIdFieldNumber || def.FieldNumber == kRecordHashFieldNumber) {
    GetFieldData(def.FieldNumber, record, isNull, value);
    return;
  }
  // The byte at the field's offset is its null flag, with 0 meaning null, and the value starts one
  // byte later. For offset 20 and size 8, byte 20 is the flag and bytes 21 to 28 are copied. The
  // copy is made for null fields too, so callers must test isNull; a null value pointer asks for
  // the flag only.
  isNull = record[def.Offset] == 0;
  if (value != nullptr) std::memcpy(value, record + def.Offset + 1, def.DataType == dtBlob ? 4 : def.PhysicalSize);
}

void TCursorFieldFront::SetPhysicalFieldData(int field, uint8_t* record, bool blobNullMode, const void* value) const {
  const TDataCursor& cursor = OwningCursor(*this);
  const TFieldDefinition& def = cursor.GetPhysicalFieldDef(field);
  // Writes to the record ID, the record hash and calculated fields are ignored without an error.
  if (def.FieldNumber == kRecordIdFieldNumber || def.FieldNumber == kRecordHashFieldNumber || def.Calculated) {
    return;
  }
  codec_.WriteField(def, record, blobNullMode, value);
  // Computed fields may depend on the one just written, so they are evaluated again in the same
  // record.
  EvaluateComputedFields(record);
}

// ---- Stamps -------------------------------------------------------------------------

void TDataCursor::AssignAutoIncValues(uint8_t* record, bool afterWrite) const {
  if (!HasAutoInc()) return;
  TDataFile& data = OpenTable().DataFile();
  // Taken once before the loop, so all empty auto-increment fields of one record get the same
  // number.
  const auto next = static_cast<int32_t>(NextCounterValue(data.GetLastAutoIncValue()));
  bool handedOut = false;
  for (const TCursorField& entry : codec_.StoredFields()) {
    const TFieldDefinition& field = entry.Definition;
    if (field.Calculated || field.DataType != dtInteger || field.SubType != stAutoInc) continue;
    uint8_t* value = record + field.Offset + 1;
    if (!afterWrite) {
      // A value the caller supplied is kept; only null fields are filled.
      if (record[field.Offset] != 0) continue;
      handedOut = true;
      codec_.WriteField(field, record, false, &next);
    } else if (record[field.Offset] != 0) {
      // A negative value counts as 0 and so can't move the counter. With the counter at 41, a
      // stored 50 raises it to 50, while a stored 10 leaves it at 41.
      uint32_t given = static_cast<uint32_t>(std::max(LoadI32(value), 0));
      if (given > data.GetLastAutoIncValue()) data.SetLastAutoIncValue(given);
      // The session is given the table's counter, not the record's value: in the second case above
      // it gets 41.
      GetSession().SetLastAutoIncValue(static_cast<int32_t>(data.GetLastAutoIncValue()));
    }
  }
  // After the wrap the value is below the counter: the counter follows it,
  // or the next record would get the same value again.
  if (handedOut) data.SetLastAutoIncValue(static_cast<uint32_t>(next));
}

// Before the write a new ID is drawn from the table's counter, unless the cursor keeps the given
// IDs. After the write the counter is only ever raised to the record's ID, never lowered.
void TDataCursor::AssignRecordID(uint8_t* record, bool afterWrite) const {
  TDataFile& data = OpenTable().DataFile();
  if (!afterWrite) {
    if (!modes_.KeepRecordIDs) SetRecordID(record, static_cast<int32_t>(data.IncLastRecordID()));
    return;
  }
  uint32_t id = static_cast<uint32_t>(std::max(GetRecordID(record), 0));
  if (id > data.GetLastRecordID()) data.SetLastRecordID(id);
}

// Advances the counter field that alone forms the key of the given index, in image and in the
// table. False means nothing was changed: the key has several fields, its field is no counter, or
// the value is to be kept.
bool TCursorEditHost::TakeNextCounterValue(int slot, const uint8_t* record, uint8_t* image, bool keepAutoInc) const {
  const TDataCursor& cursor = OwningCursor(*this);
  const TIndexDefinition& index = cursor.GetIndexDef(slot);
  if (index.KeyFieldCount != 1) return false;
  TDataFile& data = table_.Open().DataFile();
  const int16_t number = index.FieldNumbers[0];
  if (number == kRecordIdFieldNumber) {
    if (cursor.Modes().KeepRecordIDs) return false;
    // Steps on from the ID in the image, not from the table's counter, so repeated calls on the
    // same image keep moving forward.
    const uint32_t id = NextCounterValue(static_cast<uint32_t>(cursor.GetRecordID(image)));
    cursor.SetRecordID(image, static_cast<int32_t>(id));
    data.SetLastRecordID(id);
    return true;
  }
  // Checked after the record ID branch, so keepAutoInc holds back auto-increment fields only.
  if (keepAutoInc) return false;
  for (const TCursorField& entry : cursor.Codec().StoredFields()) {
    const TFieldDefinition& field = entry.Definition;
    if (field.FieldNumber != number || field.Calculated || field.DataType != dtInteger || field.SubType != stAutoInc)
      continue;
    // The test reads record while the new number goes into image: a number already placed in image
    // doesn't count as the caller's.
    if (record[field.Offset] != 0) return false;  // the caller's own value
    const uint32_t value = NextCounterValue(static_cast<uint32_t>(LoadI32(image + field.Offset + 1)));
    const auto stored = static_cast<int32_t>(value);
    cursor.Codec().WriteField(field, image, false, &stored);
    data.SetLastAutoIncValue(value);
    return true;
  }
  return false;
}

}  // namespace korvex
