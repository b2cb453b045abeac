/*
 * Converts a field definition between its struct and its 768 bytes in the data file, and derives
 * the sizes that records and keys are laid out with. WriteFieldDefinition and ReadFieldDefinition
 * share one set of byte positions, so moving one changes both directions and makes existing files
 * unreadable. SetFieldPhysicalSize has to run before GetFieldKeySize, which works from the
 * physical size already in the struct.
 */
#include "engine/values/field_definition.h"

#include <cstring>

#include "engine/values/byte_order.h"

namespace korvex {

void SetFieldPhysicalSize(TFieldDefinition& field) {
  // The result is cut to 16 bits, so a size above 65535 would wrap.
  field.PhysicalSize =
      static_cast<uint16_t>(TypePhysicalSize(field.DataType, field.SubType, field.Size));
}

void SetFieldPhysicalDecimals(TFieldDefinition& field) { field.PhysicalScale = field.Scale; }

int GetFieldKeySize(const TFieldDefinition& field) {
  return TypeKeySize(field.DataType, field.PhysicalSize);
}

}  // namespace korvex

namespace korvex {

namespace {
constexpr int kNumberAt = 0;
// Each text slot is one length byte plus its longest text: the name takes 1 + 60 bytes from 2, so
// the description starts at 63.
constexpr int kNameAt = 2;
constexpr int kDescriptionAt = 63;
constexpr int kTypeAt = 164;
constexpr int kSubTypeAt = 165;
constexpr int kSizeAt = 166;
constexpr int kScaleAt = 168;
constexpr int kPhysicalSizeAt = 169;
constexpr int kPhysicalScaleAt = 171;
constexpr int kOffsetAt = 172;
constexpr int kRequiredAt = 174;
constexpr int kCharCaseAt = 175;
constexpr int kMinAt = 176;
constexpr int kMaxAt = 277;
constexpr int kDefaultAt = 378;
constexpr int kCompressionAt = 479;
constexpr int kInMemoryPartAt = 480;

// The limit is what remains of the 768 bytes after the length byte, 765 for the name at 2, and not
// the slot's own length.
std::string TextAt(const uint8_t* bytes, int at) { return LoadShortText(bytes + at, kFieldDefinitionSize - at - 1); }
}  // namespace

void WriteFieldDefinition(const TFieldDefinition& field, uint8_t* bytes) {
  // Only 16 bits are kept and they read back unsigned: -1 would return as 65535, so this form
  // suits the table's own fields, numbered from 1.
  StoreU16(bytes + kNumberAt, static_cast<uint16_t>(field.FieldNumber));
  StoreShortText(bytes + kNameAt, field.Name, kMaxFieldNameLength);
  StoreShortText(bytes + kDescriptionAt, field.Description, kMaxDescriptionLength);
  bytes[kTypeAt] = field.DataType;
  bytes[kSubTypeAt] = field.SubType;
  StoreU16(bytes + kSizeAt, field.Size);
  bytes[kScaleAt] = field.Scale;
  StoreU16(bytes + kPhysicalSizeAt, field.PhysicalSize);
  bytes[kPhysicalScaleAt] = field.PhysicalScale;
  StoreU16(bytes + kOffsetAt, field.Offset);
  bytes[kRequiredAt] = field.Required ? 1 : 0;
  bytes[kCharCaseAt] = static_cast<uint8_t>(field.CharCase);
  StoreShortText(bytes + kMinAt, field.MinValue, kMaxFieldValueTextLength);
  StoreShortText(bytes + kMaxAt, field.MaxValue, kMaxFieldValueTextLength);
  StoreShortText(bytes + kDefaultAt, field.DefaultValue, kMaxFieldValueTextLength);
  bytes[kCompressionAt] = field.Compression;
  std::memset(bytes + kInMemoryPartAt, 0, kFieldDefinitionSize - kInMemoryPartAt);
}

void ReadFieldDefinition(const uint8_t* bytes, TFieldDefinition& field) {
  // Clears what the file form does not hold, so a reused struct keeps no old Calculated or
  // Position.
  field = TFieldDefinition{};
  field.FieldNumber = LoadU16(bytes + kNumberAt);
  field.Name = TextAt(bytes, kNameAt);
  field.Description = TextAt(bytes, kDescriptionAt);
  field.DataType = bytes[kTypeAt];
  field.SubType = bytes[kSubTypeAt];
  field.Size = LoadU16(bytes + kSizeAt);
  field.Scale = bytes[kScaleAt];
  field.PhysicalSize = LoadU16(bytes + kPhysicalSizeAt);
  field.PhysicalScale = bytes[kPhysicalScaleAt];
  field.Offset = LoadU16(bytes + kOffsetAt);
  field.Required = bytes[kRequiredAt] != 0;
  field.CharCase = static_cast<TFieldCharCase>(bytes[kCharCaseAt]);
  field.MinValue = TextAt(bytes, kMinAt);
  field.MaxValue = TextAt(bytes, kMaxAt);
  field.DefaultValue = TextAt(bytes, kDefaultAt);
  field.Compression = bytes[kCompressionAt];
}

TFieldDefinition MakeRecordIdDefinition() {
  TFieldDefinition field;
  field.FieldNumber = kRecordIdFieldNumber;
  field.Name = "RecordID";
  field.DataType = dtInteger;
  field.PhysicalSize = 4;
  // 5 plus the 4 bytes of the value gives 9, the offset of RecordHash, so the two definitions have
  // to change together.
  field.Offset = 5;
  return field;
}

TFieldDefinition MakeRecordHashDefinition() {
  TFieldDefinition field;
  field.FieldNumber = kRecordHashFieldNumber;
  field.Name = "RecordHash";
  field.DataType = dtBytes;
  field.SubType = stRecordHash;
  field.Size = 16;
  field.PhysicalSize = 16;
  field.Offset = 9;
  return field;
}

}  // namespace korvex
