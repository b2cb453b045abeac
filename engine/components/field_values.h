// A field's value between the engine's native form (as a record or a
// parameter buffer holds it, physical size bytes) and the data-set
// framework's value. Texts are Windows-1252 on the engine's side and UTF-8
// on the framework's; dates and times are the platform date-time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/values/field_definition.h"
#include "platform/dataset/db_types.h"

namespace korvex::components {

using platform::dataset::TFieldValue;

// The value of `native` (PhysicalSize bytes) for the field's type; BLOB
// fields and unknown types give null.
TFieldValue EngineToFieldValue(const TFieldDefinition& field, const uint8_t* native);
// The native form of `value` into `native` (resized to PhysicalSize,
// zero-filled). False when the value is null (nothing to store); numbers and
// texts convert into each other as the fields do; a value that does not fit
// the type raises EConvertError.
bool FieldValueToEngine(const TFieldDefinition& field, const TFieldValue& value, std::vector<uint8_t>& native);

}  // namespace korvex::components
