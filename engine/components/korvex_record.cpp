/*
 * Presents one record, held in buffers that belong to an engine cursor, as an editable data set.
 * Bind stores the cursor and both buffers, then opens or refreshes the data set; opening builds
 * the field definitions and the key field list from the cursor. GetFieldData and SetFieldData
 * convert between the engine's stored form and field values, with the data set's state choosing
 * the buffer. The buffers are borrowed, so Bind has to run before fields are read and again
 * whenever the engine moves to other buffers.
 */
#include "engine/components/korvex_record.h"

#include <algorithm>

#include "engine/components/field_values.h"
#include "engine/components/korvex_blob_stream.h"
#include "engine/cursor/data_cursor.h"
#include "engine/values/data_types.h"
#include "platform/os/codepage.h"

namespace korvex::components {

namespace {
using namespace platform::dataset;
}  // namespace

// Closes here, while the overrides of this class can still be called; the base destructor could no
// longer reach InternalClose. Exceptions are swallowed because none may leave a destructor.
TKORVEXRecordDataSet::~TKORVEXRecordDataSet() {
  try {
    Close();
  } catch (...) {
  }
}

void TKORVEXRecordDataSet::Bind(TDataCursor* cursor, int32_t recNo, uint8_t* newBuffer, uint8_t* oldBuffer,
                                bool physical) {
  // Another cursor (or another numbering) needs other fields.
  if (Active() && (cursor != engine_ || physical != physical_)) Close();
  // These have to be set before Open, since InternalOpen builds its fields from engine_ and
  // physical_.
  engine_ = cursor;
  recNo_ = recNo;
  newBuffer_ = newBuffer;
  oldBuffer_ = oldBuffer;
  physical_ = physical;
  ClearBlobModified();
  if (!Active()) {
    Open();
    return;
  }
  // Earlier moves may have left the position at 0 or 2; at 1, GetRecord(gmCurrent) answers grOK.
  position_ = 1;
  // An edit in progress stays: its fields read the new buffers directly.
  if (State() == dsBrowse) Refresh();
}

void TKORVEXRecordDataSet::InternalOpen() {
  if (!engine_) throw EComponentError("Error creating table handle");
  cursor_ = std::make_unique<TEngineDataSetCursor>(*engine_, true, physical_);
  ClearFieldDefs();
  const int count = physical_ ? engine_->GetFieldCount() : engine_->FieldCount();
  for (int n = 1; n <= count; ++n) {
    // A hidden field is skipped but n still counts it: with field 2 of 3 hidden, the definitions
    // carry the numbers 1 and 3, so FieldNo keeps addressing the right cursor field.
    if (!physical_ && engine_->CursorField(n).Hidden) continue;
    const TFieldDefinition& d = physical_ ? engine_->GetPhysicalFieldDef(n) : engine_->GetFieldDef(n);
    const TFieldDef def = DecodeFieldDescriptor(d);
    AddFieldDefFromDescriptor(n, def.Name, def.DataType, def.Size, def.Required, d.DefaultValue, d.MinValue,
                              d.MaxValue, d.Description, d.CharCase, d.Compression);
  }
  keyFields_.clear();
  // In natural order no index is active, so the key fields are taken from index definition 0.
  const TIndexDefinition& index =
      engine_->GetIndexDef(engine_->IsNaturalOrder() ? 0 : engine_->ActiveIndex());
  for (int i = 0; i < index.KeyFieldCount && i < kMaxKeyFields; ++i) {
    keyFields_.push_back(static_cast<uint16_t>(index.FieldNumbers[static_cast<size_t>(i)]));
  }
  // Before the record, so that the first gmNext steps onto it.
  position_ = 0;
}

void TKORVEXRecordDataSet::InternalClose() {
  keyFields_.clear();
  cursor_.reset();
}

// The position alone decides the answer. From 0, gmNext gives 1 and grOK, and a second gmNext
// gives 2 and grEOF; from there gmPrior returns to 1 with grOK, and once more gives 0 and grBOF.
TGetResult TKORVEXRecordDataSet::GetRecord(TGetMode mode, bool) {
  if (!engine_) return grError;
  switch (mode) {
    case gmCurrent: return position_ == 1 ? grOK : (position_ > 1 ? grEOF : grBOF);
    case gmNext: ++position_; return position_ == 1 ? grOK : grEOF;
    case gmPrior: --position_; return position_ < 1 ? grBOF : grOK;
  }
  return grError;
}

// In dsOldValue the result may be null, as Bind accepts a record without a stored form;
// GetFieldData then reports the fields as null.
uint8_t* TKORVEXRecordDataSet::GetActiveRecordBuffer() const {
  return State() == dsOldValue ? oldBuffer_ : newBuffer_;
}

bool TKORVEXRecordDataSet::CanWriteBlobs() const {
  return State() == dsEdit || State() == dsInsert || State() == dsSetKey;
}

bool TKORVEXRecordDataSet::GetIsIndexField(const TField& field) const {
  return field.FieldNo() > 0 &&
         std::find(keyFields_.begin(), keyFields_.end(), static_cast<uint16_t>(field.FieldNo())) != keyFields_.end();
}

const TFieldDefinition& TKORVEXRecordDataSet::Definition(int fieldNo) const {
  return physical_ ? engine_->GetPhysicalFieldDef(fieldNo) : engine_->GetFieldDef(fieldNo);
}

bool TKORVEXRecordDataSet::GetFieldData(const TField& field, TFieldValue& value) const {
  const uint8_t* buffer = GetActiveRecordBuffer();
  if (!buffer || !engine_ || field.FieldNo() <= 0) return false;
  const TFieldDefinition& def = Definition(field.FieldNo());
  // At least 8 bytes even for smaller columns: a 2-byte column still gets an 8-byte buffer.
  std::vector<uint8_t> native(std::max<size_t>(def.PhysicalSize, 8));
  bool isNull = true;
  if (physical_) engine_->GetPhysicalFieldData(field.FieldNo(), buffer, isNull, native.data());
  else engine_->GetFieldData(field.FieldNo(), buffer, isNull, native.data());
  if (isNull) return false;
  if (def.DataType == dtBlob) {
    // The blob contents are read through the wrapper made in InternalOpen; the cast is needed
    // because ReadWholeBlob takes a buffer that is not const, although this method is.
    const TBytes bytes = ReadWholeBlob(*cursor_, field.FieldNo(), const_cast<uint8_t*>(buffer));
    if (def.SubType == stMemo) value = platform::os::Cp1252ToUtf8(std::string(bytes.begin(), bytes.end()));
    else value = bytes;
    return true;
  }
  value = EngineToFieldValue(def, native.data());
  return !IsNullValue(value);
}

// Writes to the old values are ignored without an error, while a write outside the edit, insert
// and set-key states throws.
void TKORVEXRecordDataSet::SetFieldData(TField& field, const TFieldValue& value) {
  if (State() == dsOldValue) return;
  if (State() != dsEdit && State() != dsInsert && State() != dsSetKey) throw EComponentError(NotEditingText());
  uint8_t* buffer = GetActiveRecordBuffer();
  if (!buffer || !engine_ || field.FieldNo() <= 0) return;
  const TFieldDefinition& def = Definition(field.FieldNo());
  if (def.DataType == dtBlob) {
    // Blobs leave here, before the deFieldChange event below. The reference cast throws
    // std::bad_cast if the field object is not a TBlobField.
    WriteBlobValue(dynamic_cast<TBlobField&>(field), def, value);
    return;
  } else {
    std::vector<uint8_t> native;
    // When the conversion yields no value, the engine is given a null pointer in place of data.
    const bool present = FieldValueToEngine(def, value, native);
    if (physical_) engine_->SetPhysicalFieldData(field.FieldNo(), buffer, false, present ? native.data() : nullptr);
    else engine_->SetFieldData(field.FieldNo(), buffer, false, false, present ? native.data() : nullptr);
  }
  // Sent after the buffer was written, so that listeners that read the field get the new value.
  DataEvent(deFieldChange, &field);
}

void TKORVEXRecordDataSet::EndEdit() {
  if (State() != dsEdit && State() != dsInsert && State() != dsSetKey) return;
  SetState(dsBrowse);
  Resync();
}

void TKORVEXRecordDataSet::Post() { EndEdit(); }
void TKORVEXRecordDataSet::Cancel() { EndEdit(); }

void TKORVEXRecord::BindForEdit(TDataCursor* cursor, int32_t recNo, uint8_t* newBuffer, uint8_t* oldBuffer) {
  dataSet_->Bind(cursor, recNo, newBuffer, oldBuffer, true);
  if (dataSet_->State() != dsEdit) dataSet_->Edit();
}

void TKORVEXRecord::Finish() {
  if (dataSet_->State() != dsEdit) return;
  if (dataSet_->Modified()) dataSet_->Post();
  else dataSet_->Cancel();
}

// The slot is a shared_ptr<void>, but make_shared stored the deleter for TKORVEXRecord with it, so
// the record is destroyed correctly with the slot. The static_cast relies on nothing else being
// put there.
TKORVEXRecord& RecordOfCursor(TDataCursor& cursor) {
  std::shared_ptr<void>& slot = cursor.ComponentData();
  if (!slot) slot = std::make_shared<TKORVEXRecord>();
  return *static_cast<TKORVEXRecord*>(slot.get());
}

}  // namespace korvex::components
