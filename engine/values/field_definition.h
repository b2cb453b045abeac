// In-memory form of a table's field definition, and its 768-byte form in the
// data file (read and written field by field, little-endian). The value
// routines use the type, sizes and scale; the rest is carried for the layers
// above. Bytes 480 to 767 of the file form are the engine's in-memory part:
// files hold zeros there and readers ignore them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/values/data_types.h"

namespace korvex {

// Character case applied to string values when they are stored.
enum TFieldCharCase : uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };

struct TFieldDefinition {
  int32_t FieldNumber = 0;     // 1..n; the system fields RecordID -1, RecordHash -2
  std::string Name;            // up to 60 characters
  std::string Description;     // up to 100 characters
  uint8_t DataType = dtUnknown;
  uint8_t SubType = stNone;
  uint16_t Size = 0;           // declared size (strings, BYTES, VARBYTES)
  uint8_t Scale = 0;           // decimals (DECIMAL only)
  uint16_t PhysicalSize = 0;   // bytes of the value in a record
  uint8_t PhysicalScale = 0;
  uint16_t Offset = 0;         // position of the null-flag byte in the record
  bool Required = false;
  TFieldCharCase CharCase = fcNoChange;
  std::string MinValue;        // engine literal texts, up to 100 characters
  std::string MaxValue;
  std::string DefaultValue;
  uint8_t Compression = 0;     // BLOB compression level, 0 none
  // In memory only, never written:
  bool Calculated = false;     // computed column: takes no room in a record
  int32_t Position = 0;        // position found by the last lookup by number
};

// Size of a field definition in the data file.
inline constexpr int kFieldDefinitionSize = 768;
// Longest field name and description, and the value texts of a definition.
inline constexpr int kMaxFieldNameLength = 60;
inline constexpr int kMaxDescriptionLength = 100;
inline constexpr int kMaxFieldValueTextLength = 100;

// Numbers of the system fields every record carries.
inline constexpr int32_t kRecordIdFieldNumber = -1;
inline constexpr int32_t kRecordHashFieldNumber = -2;

// Writes the 768 bytes of a definition (texts cut to their slots, the
// in-memory part zero).
void WriteFieldDefinition(const TFieldDefinition& field, uint8_t* bytes);
// Reads a definition from its 768 bytes. A damaged length byte may make a
// text longer than its slot (the header check reports it); nothing outside
// the 768 bytes is read.
void ReadFieldDefinition(const uint8_t* bytes, TFieldDefinition& field);

// The in-memory definitions of the system fields: RecordID (INTEGER at
// offset 5) and RecordHash (16 BYTES, subtype 100, at offset 9).
TFieldDefinition MakeRecordIdDefinition();
TFieldDefinition MakeRecordHashDefinition();

// Sets PhysicalSize from the type, subtype and declared size.
void SetFieldPhysicalSize(TFieldDefinition& field);
// Copies the scale into PhysicalScale.
void SetFieldPhysicalDecimals(TFieldDefinition& field);
// Bytes of the field's key form.
int GetFieldKeySize(const TFieldDefinition& field);

}  // namespace korvex
