// In-memory form of a table's field definition (768 bytes in the data file;
// the file layer reads and writes it field by field). The value routines use
// the type, sizes and scale; the rest is carried for the layers above.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/data_types.h"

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
};

// Sets PhysicalSize from the type, subtype and declared size.
void SetFieldPhysicalSize(TFieldDefinition& field);
// Copies the scale into PhysicalScale.
void SetFieldPhysicalDecimals(TFieldDefinition& field);
// Bytes of the field's key form.
int GetFieldKeySize(const TFieldDefinition& field);

}  // namespace korvex
