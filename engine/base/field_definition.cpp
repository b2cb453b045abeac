/*
 * Derives a field's physical size, physical scale and key size; GetFieldKeySize reads
 * PhysicalSize, so SetFieldPhysicalSize must have run first.
 */
#include "engine/base/field_definition.h"

namespace korvex {

void SetFieldPhysicalSize(TFieldDefinition& field) {
  field.PhysicalSize =
      static_cast<uint16_t>(TypePhysicalSize(field.DataType, field.SubType, field.Size));
}

void SetFieldPhysicalDecimals(TFieldDefinition& field) { field.PhysicalScale = field.Scale; }

int GetFieldKeySize(const TFieldDefinition& field) {
  return TypeKeySize(field.DataType, field.PhysicalSize);
}

}  // namespace korvex
