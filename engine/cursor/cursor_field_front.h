// TCursorFieldFront: a cursor's record codec (record_codec.h) and the
// operations of its front: the field list and the field values of record
// buffers. Field numbers are 1-based positions in the cursor's field list;
// a number outside it raises 9985.
//
// TDataCursor is one; the codec lives here (data_cursor.cpp, cursor_open.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/record_codec.h"

namespace korvex {

class TCursorSide;

class TCursorFieldFront {
 public:
  TCursorFieldFront(const TCursorFieldFront&) = delete;
  TCursorFieldFront& operator=(const TCursorFieldFront&) = delete;

  // ---- Field list ------------------------------------------------------------
  // The field list and record size, for callers holding only this front
  // (TDataCursor answers the same through its host interfaces).
  int FieldCount() const { return codec_.FieldCount(); }
  int32_t RecordSize() const { return codec_.RecordSize(); }
  const TFieldDefinition& GetFieldDef(int n) const { return codec_.GetFieldDef(n); }
  const TRecordCodec& Codec() const { return codec_; }
  // Replaces the field list (result columns): checked with the field rules
  // (computed fields allowed, offsets kept); each computed field gets a slot
  // behind the record. Without a table the record size starts as that of
  // the stored fields.
  void SetFieldDefs(const std::vector<TFieldDefinition>& fields);
  // The same with the computed fields' expression trees (by position; null
  // for stored fields). The trees stay their owner's.
  void SetFieldDefs(const std::vector<TFieldDefinition>& fields, const std::vector<TExpToken*>& expressions);
  // The list SetFieldDefs makes of the table's own fields under their own
  // names, in order, without checking them again: the table's header check
  // passed them when it opened. An open table's cursor only.
  void ShowStoredFields();
  // The table field behind a cursor field of that name; nullptr when the
  // cursor field has no origin.
  const TFieldDefinition* GetPhysicalFieldDefByName(const std::string& name) const;
  // The table's own definitions: by position 1..n (-1 and -2 the system
  // fields), 9985 when none.
  const TFieldDefinition& GetPhysicalFieldDef(int n) const;
  uint32_t Locale() const { return codec_.Locale(); }
  // The table's locale (string limits and character case).
  void SetLocale(uint32_t locale) { codec_.SetLocale(locale); }
  const TCursorField& CursorField(int n) const { return codec_.CursorField(n); }
  // Marks field n (1-based) as the engine's own: a query's hidden columns.
  void SetFieldHidden(int n, bool hidden) { codec_.Fields().at(static_cast<size_t>(n - 1)).Hidden = hidden; }
  // Moves whenever the field list may have changed (see TRecordCodec).
  uint64_t FieldLayoutSerial() const { return codec_.LayoutSerial(); }
  // 9985 when absent.
  const TFieldDefinition& GetFieldDefByName(const std::string& name) const { return codec_.GetFieldDefByName(name); }
  bool HasField(const std::string& name) const { return codec_.HasField(name); }
  bool HasConstraints() const { return codec_.HasConstraints(); }
  bool HasDefaults() const { return codec_.HasDefaults(); }
  bool HasAutoInc() const { return codec_.HasAutoInc(); }
  bool HasComputed() const { return codec_.HasComputed(); }

  // ---- Record buffers -------------------------------------------------------
  // A zeroed buffer of the cursor's record size.
  std::vector<uint8_t> NewRecord() const { return codec_.NewRecord(); }
  void ClearRecord(uint8_t* record) const { codec_.ClearRecord(record); }
  // isNull is true when the null flag is 0. value (may be null) receives 4
  // bytes for a BLOB field, else the physical size; the system fields -1 and
  // -2 give 4 and 16 bytes and are never null.
  void GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const {
    codec_.GetFieldData(field, record, isNull, value);
  }
  // Writes one field (see the rules in the source); a null value stores
  // null. Computed fields are skipped unless allowComputed, system fields
  // always.
  void SetFieldData(int field, uint8_t* record, bool blobNullMode, bool allowComputed, const void* value) const {
    codec_.SetFieldData(field, record, blobNullMode, allowComputed, value);
  }
  // The same for a field of the table by its position (GetPhysicalFieldDef).
  void GetPhysicalFieldData(int field, const uint8_t* record, bool& isNull, void* value) const;
  void SetPhysicalFieldData(int field, uint8_t* record, bool blobNullMode, const void* value) const;
  // Zeroes the record and applies the default values.
  void InitRecord(uint8_t* record) const { codec_.InitRecord(record); }
  // Required (9732), minimum (9730) and maximum (9731) of every field.
  void CheckConstraints(const uint8_t* record) const { codec_.CheckConstraints(record); }
  // True when the value meets the limit (which: 1 minimum, 2 maximum).
  bool CheckLimit(const std::string& limitText, int which, const TFieldDefinition& field,
                  const uint8_t* value) const {
    return codec_.CheckLimit(limitText, which, field, value);
  }
  // Evaluates every computed field over the record and stores the results
  // (a null result stores null). Does nothing while an evaluation runs.
  void EvaluateComputedFields(uint8_t* record) const { codec_.EvaluateComputedFields(record); }
  // RecordHash of a record (see the rules in record_codec.cpp).
  MD5Digest ComputeRecordHash(const uint8_t* record) const;

  // Bytes of a record block's values (cursor_record_front.h) for the field
  // list (record_blocks.cpp).
  size_t BlockValuesSize() const;

  // Record header accessors.
  static uint8_t GetRecordStatus(const uint8_t* record) { return TRecordCodec::GetRecordStatus(record); }
  static void SetRecordStatus(uint8_t* record, uint8_t status) { TRecordCodec::SetRecordStatus(record, status); }
  static int32_t GetRecordNumberSlot(const uint8_t* record) { return TRecordCodec::GetRecordNumberSlot(record); }
  static void SetRecordNumberSlot(uint8_t* record, int32_t value) { TRecordCodec::SetRecordNumberSlot(record, value); }
  static int32_t GetRecordID(const uint8_t* record) { return TRecordCodec::GetRecordID(record); }
  static void SetRecordID(uint8_t* record, int32_t value) { TRecordCodec::SetRecordID(record, value); }
  static MD5Digest GetRecordHash(const uint8_t* record) { return TRecordCodec::GetRecordHash(record); }
  static void SetRecordHash(uint8_t* record, const MD5Digest& digest) { TRecordCodec::SetRecordHash(record, digest); }

 protected:
  explicit TCursorFieldFront(const TFieldErrors& errors) : codec_(errors), errors_(errors) {}
  virtual ~TCursorFieldFront() = default;
  // The cursor's side: it follows a new field list (cursor_side.h).
  virtual TCursorSide& CursorSide() const = 0;
  TRecordCodec codec_;

 private:
  const TFieldErrors& errors_;
};

}  // namespace korvex
