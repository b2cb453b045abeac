// The record layout and codec of a cursor: its field list, the record size
// and the table's locale, and everything that reads or writes field values in
// a record buffer (defaults, constraints, computed fields, RecordHash).
//
// Record buffers (the bytes of a stored record, record size long):
//   0 status, 1 record number slot (int32), 5 RecordID (int32), 9 RecordHash
//   (16 bytes), then each field at its definition's offset: a null-flag byte
//   (1 = value present) and the value in its physical size, little-endian.
// Computed fields have their slots behind the stored record, inside the
// cursor's longer record size.
//
// The stored layout (the table's fields and record size) is the field list
// itself until SetFieldDefs replaces the list of an open table's cursor (a
// live query result showing its own columns); defaults, constraints, the
// RecordHash and the field reads of computed fields then keep following the
// table, so a record written through such a cursor is the table's own.
//
// Field numbers are 1-based positions in the field list; a number outside it
// raises 9985 through the cursor's error names. The codec knows no table: the
// cursor fills the field list and the sizes when it opens and clears them
// when it closes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/values/field_definition.h"
#include "engine/values/md5.h"
#include "engine/values/record_layout.h"
#include "platform/os/byte_order.h"

namespace korvex {

class TExpToken;

// One entry of a cursor's field list: a copy of the table's definition plus
// what the cursor adds for result columns.
struct TCursorField {
  TFieldDefinition Definition;
  bool Hidden = false;             // kept for the engine's own use; never hashed
  std::string QualifiedName;       // table name, ".", field name (100 characters)
  int32_t OriginFieldNumber = 0;   // the field's number in its own table
  std::string OriginDatabase;      // database name or directory path (100 characters)
  TExpToken* Expression = nullptr; // a computed field's checked tree; its owner frees it
};

// Raises an engine error naming the cursor's table and database and a field
// (the cursor's own error names; never returns).
class TFieldErrors {
 public:
  virtual ~TFieldErrors() = default;
  [[noreturn]] virtual void RaiseFieldError(uint16_t code, const std::string& field) const = 0;
};

class TRecordCodec {
 public:
  explicit TRecordCodec(const TFieldErrors& errors) : errors_(errors) { TouchLayout(); }
  TRecordCodec(const TRecordCodec&) = delete;
  TRecordCodec& operator=(const TRecordCodec&) = delete;

  // ---- Layout ------------------------------------------------------------------
  // Every access that may change the field list moves the layout serial.
  std::vector<TCursorField>& Fields() {
    TouchLayout();
    return fields_;
  }
  const std::vector<TCursorField>& Fields() const { return fields_; }
  // Moves, to a value no codec in the process has had, whenever the field
  // list may have changed (Clear, SetFieldDefs, the mutable Fields()).
  uint64_t LayoutSerial() const { return layoutSerial_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  int32_t RecordSize() const { return recordSize_; }
  // The table's record size (the cursor's before computed slots).
  void SetRecordSize(int32_t size) { recordSize_ = storedSize_ = size; }
  int32_t StoredRecordSize() const { return storedSize_; }
  // The table's fields (see the layout note above).
  const std::vector<TCursorField>& StoredFields() const { return storedFields_.empty() ? fields_ : storedFields_; }
  uint32_t Locale() const { return locale_; }
  void SetLocale(uint32_t locale) { locale_ = locale; }
  // Forgets the field list, the sizes and the locale (a closing cursor).
  void Clear();
  // Replaces the field list with checked definitions: each computed field
  // gets a slot behind the stored record and its expression tree (by
  // position; the trees stay their owner's). Without a record size the
  // stored one is that of the stored fields. A list built from a table is
  // kept as the stored layout.
  void SetFieldDefs(std::vector<TFieldDefinition> checked, const std::vector<TExpToken*>& expressions);
  // What SetFieldDefs gives for the stored fields' own definitions (no
  // computed field): the list the table's layout, with no origins. Needs
  // the stored record size (an opened table's).
  void ShowStoredFields();
  // The summary flags below from the field list; after every change of it.
  void ComputeSummaryFlags();
  bool HasConstraints() const { return hasConstraints_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasAutoInc() const { return hasAutoInc_; }
  bool HasComputed() const { return hasComputed_; }
  // BLOB fields of the stored layout (looked at again once the layout moved).
  bool HasStoredBlobs() const {
    if (blobsSerial_ != layoutSerial_) {
      hasStoredBlobs_ = FindStoredBlobs();
      blobsSerial_ = layoutSerial_;
    }
    return hasStoredBlobs_;
  }

  const TCursorField& CursorField(int n) const {
    if (n < 1 || n > FieldCount()) [[unlikely]] RaiseOutOfRange(n);
    return fields_[static_cast<size_t>(n - 1)];
  }
  const TFieldDefinition& GetFieldDef(int n) const { return CursorField(n).Definition; }
  const TFieldDefinition& GetFieldDefByName(const std::string& name) const;  // 9985 when absent
  bool HasField(const std::string& name) const;
  // The field of the stored layout with that table field number, nullptr
  // when none.
  const TFieldDefinition* FindStoredField(int32_t number) const;

  // ---- Record buffers --------------------------------------------------------------
  std::vector<uint8_t> NewRecord() const { return std::vector<uint8_t>(recordSize_, 0); }
  void ClearRecord(uint8_t* record) const;
  // isNull is true when the null flag is 0. value (may be null) receives 4
  // bytes for a BLOB field, else the physical size; the system fields -1 and
  // -2 give 4 and 16 bytes and are never null.
  void GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const;
  // Writes one field (see WriteField); computed fields are skipped unless
  // allowComputed, system fields always. Computed fields follow a stored one.
  void SetFieldData(int field, uint8_t* record, bool blobNullMode, bool allowComputed, const void* value) const;
  // Writes one value by its definition (the rules in the source); a null
  // value stores null.
  void WriteField(const TFieldDefinition& field, uint8_t* record, bool blobNullMode, const void* value) const;
  // Zeroes the record and applies the default values.
  void InitRecord(uint8_t* record) const;
  // Required (9732), minimum (9730) and maximum (9731) of every field.
  void CheckConstraints(const uint8_t* record) const;
  // True when the value meets the limit (which: 1 minimum, 2 maximum).
  bool CheckLimit(const std::string& limitText, int which, const TFieldDefinition& field, const uint8_t* value) const;
  // Evaluates every computed field over the record and stores the results
  // (a null result stores null). Does nothing while an evaluation runs.
  void EvaluateComputedFields(uint8_t* record) const;
  // RecordHash of a record (see the rules in the source); answer: the
  // cursor shows a query's result (ignored while the layout is a table's
  // under another field list: such a record is hashed as the table does).
  MD5Digest ComputeRecordHash(const uint8_t* record, bool answer) const;
  // The expression evaluator's field routine over a record of this layout
  // (owner: the codec): the value of the stored field the column's number
  // names; a BLOB's content comes from the BLOB reader (empty without one).
  static void ReadFieldValue(void* owner, const void* record, TExpToken* column);
  using TBlobReader = std::function<void(const TFieldDefinition& field, const uint8_t* record,
                                         std::vector<uint8_t>& content)>;
  void SetBlobReader(TBlobReader reader) { blobReader_ = std::move(reader); }
  // A BLOB value as an expression column: a memo as text (its size + 1,
  // ended by 0), other BLOBs as their bytes.
  static void SetBlobColumn(TExpToken* column, const TFieldDefinition& field, const std::vector<uint8_t>& content);

  // ---- Record header ---------------------------------------------------------------
  static uint8_t GetRecordStatus(const uint8_t* record) { return record[0]; }
  static void SetRecordStatus(uint8_t* record, uint8_t status) { record[0] = status; }
  static int32_t GetRecordNumberSlot(const uint8_t* record) {
    return platform::os::LoadI32(record + kRecordLinkOffset);
  }
  static void SetRecordNumberSlot(uint8_t* record, int32_t value) {
    platform::os::StoreI32(record + kRecordLinkOffset, value);
  }
  static int32_t GetRecordID(const uint8_t* record) { return platform::os::LoadI32(record + kRecordIdOffset); }
  static void SetRecordID(uint8_t* record, int32_t value) { platform::os::StoreI32(record + kRecordIdOffset, value); }
  static MD5Digest GetRecordHash(const uint8_t* record) {
    MD5Digest digest;
    std::memcpy(digest.data(), record + kRecordHashOffset, digest.size());
    return digest;
  }
  static void SetRecordHash(uint8_t* record, const MD5Digest& digest) {
    std::memcpy(record + kRecordHashOffset, digest.data(), digest.size());
  }

 private:
  [[noreturn]] void RaiseFieldError(uint16_t code, const std::string& field) const;
  [[noreturn]] void RaiseOutOfRange(int n) const;
  void WriteDefault(const TFieldDefinition& field, uint8_t* record) const;
  bool FindStoredBlobs() const;

  const TFieldErrors& errors_;
  void TouchLayout();

  std::vector<TCursorField> fields_;
  std::vector<TCursorField> storedFields_;  // empty while fields_ is the stored layout
  uint64_t layoutSerial_ = 0;
  int32_t recordSize_ = 0;
  int32_t storedSize_ = 0;
  uint32_t locale_ = 0;
  bool hasConstraints_ = false;
  bool hasDefaults_ = false;
  bool hasAutoInc_ = false;
  bool hasComputed_ = false;
  mutable bool evaluating_ = false;
  mutable bool hasStoredBlobs_ = false;
  mutable uint64_t blobsSerial_ = 0;  // the layout serial hasStoredBlobs_ is of; 0: none
  TBlobReader blobReader_;
  mutable std::vector<uint8_t> blobContent_;
};

}  // namespace korvex
