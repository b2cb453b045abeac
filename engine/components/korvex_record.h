// The record the engine is about to insert, update or delete, as a data set
// of exactly one record, for the engine component's triggers and write
// error handlers.
//
// TKORVEXRecordDataSet shows one record that lies in a record buffer of an
// engine cursor: fields read and write that buffer directly (numbered as
// the table's physical columns or as the cursor's fields), the old values
// come from the record as stored. Posting, cancelling and the moves only
// change the state: the values are already in the engine's buffer.
// TKORVEXRecord owns one; each cursor keeps at most one, made at its first
// trigger or error call and freed with the cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/components/korvex_base_dataset.h"

namespace korvex {
class TDataCursor;
}

namespace korvex::components {

class TKORVEXRecordDataSet : public TKORVEXBaseDataSet {
 public:
  TKORVEXRecordDataSet() = default;
  ~TKORVEXRecordDataSet() override;

  // Shows the record in `newBuffer` (its stored form in `oldBuffer`, which
  // may be null): refreshes an open data set, opens a closed one.
  void Bind(TDataCursor* cursor, int32_t recNo, uint8_t* newBuffer, uint8_t* oldBuffer, bool physical);
  TDataCursor* EngineCursor() const { return engine_; }

  int RecordCount() const override { return 1; }
  int RecNo() const override { return recNo_; }
  void Post() override;
  void Cancel() override;
  bool GetFieldData(const platform::dataset::TField& field, TFieldValue& value) const override;
  void SetFieldData(platform::dataset::TField& field, const TFieldValue& value) override;
  uint8_t* GetActiveRecordBuffer() const override;
  bool CanWriteBlobs() const override;
  // Whether the field is one of the active index's key fields.
  bool GetIsIndexField(const platform::dataset::TField& field) const;

 protected:
  virtual void ClearFieldDefs() { FieldDefs().clear(); }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = 2; }
  platform::dataset::TGetResult GetRecord(platform::dataset::TGetMode mode, bool doCheck) override;
  void InternalInitRecord(bool) override {}
  void InternalPost() override {}
  void InternalDelete() override {}

 private:
  const TFieldDefinition& Definition(int fieldNo) const;
  void EndEdit();

  TDataCursor* engine_ = nullptr;
  bool physical_ = false;
  int position_ = 0;  // 0 before the record, 1 on it, above 1 behind it
  std::vector<uint16_t> keyFields_;
  int32_t recNo_ = 0;
  uint8_t* newBuffer_ = nullptr;
  uint8_t* oldBuffer_ = nullptr;
};

class TKORVEXRecord {
 public:
  TKORVEXRecord() : dataSet_(std::make_unique<TKORVEXRecordDataSet>()) {}
  TKORVEXRecordDataSet& DataSet() const { return *dataSet_; }
  // Binds the data set (physical numbering) and puts it into edit state
  // unless it is already being edited.
  void BindForEdit(TDataCursor* cursor, int32_t recNo, uint8_t* newBuffer, uint8_t* oldBuffer);
  // Ends an edit: posted when modified, else cancelled.
  void Finish();

 private:
  std::unique_ptr<TKORVEXRecordDataSet> dataSet_;
};

// The cursor's record object (made at first use, freed with the cursor).
TKORVEXRecord& RecordOfCursor(TDataCursor& cursor);

}  // namespace korvex::components
