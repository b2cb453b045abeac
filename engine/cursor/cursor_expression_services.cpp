// The cursor's expression services (see cursor_expression_services.h).
#include "engine/cursor/cursor_expression_services.h"

#include <algorithm>
#include <cstring>

#include "engine/values/data_types.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_codec.h"

namespace korvex {

namespace {

// A null pointer or a length of 0 or less gives the empty string, so a negative length never turns
// into a huge size_t.
std::string TextOf(const char* text, int32_t length) {
  return text == nullptr || length <= 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

}  // namespace

// ---- The field callback ---------------------------------------------------------------

void ReadFieldForExpression(void* owner, const void* record, TExpToken* column) {
  // The cast from void* is unchecked: the owner handed to the evaluator must be the address of a
  // TDataCursor itself.
  auto& cursor = *static_cast<TDataCursor*>(owner);
  ReadFieldForExpression(cursor, static_cast<const uint8_t*>(record), column,
                         cursor.GetPhysicalFieldDef(column->FieldNumber));
}

void ReadFieldForExpression(TFilterHost& host, const uint8_t* record, TExpToken* column,
                            const TFieldDefinition& field) {
  if (column->Source == nullptr) column->Source = host.ExpressionOwner();
  if (record == nullptr) {
    column->IsNull = 1;
    return;
  }
  const uint8_t* stored = record + field.Offset;
  // The byte at the field's offset is the null flag, 0 meaning null; the value starts one byte
  // later.
  column->IsNull = stored[0] == 0 ? 1 : 0;
  switch (field.DataType) {
    case dtBlob:
      TRecordCodec::SetBlobColumn(column, field, host.ReadBlobValue(field, record));
      return;
    case dtString: {
      const char* text = reinterpret_cast<const char*>(stored + 1);
      // The search for the terminator stays inside the field: with a PhysicalSize of 21 at most 20
      // bytes are read, and a text that fills them needs no terminator.
      const size_t length = strnlen(text, field.PhysicalSize > 0 ? field.PhysicalSize - 1 : 0);
      column->SetDataSize(static_cast<int32_t>(length + 1));
      // A NULL text reads as the empty text.
      if (column->IsNull != 0) {
        column->Value()[0] = 0;
        return;
      }
      std::memcpy(column->Value(), text, length);
      column->Value()[length] = 0;
      return;
    }
    default:
      // The buffer is enlarged only when too small, because the copy needs PhysicalSize bytes; a
      // null field's bytes are copied too, and IsNull alone marks them.
      if (column->ValueCapacity() < static_cast<int32_t>(field.PhysicalSize)) column->SetDataSize(field.PhysicalSize);
      std::memcpy(column->Value(), stored + 1, field.PhysicalSize);
      return;
  }
}

// ---- The services -----------------------------------------------------------------------

TDataCursor* TCursorExpressionServices::SourceCursor(void* source) {
  // The pointer is checked before it is dereferenced, since the object it names may have been
  // destroyed; Kind() may be asked only after that.
  if (source == nullptr || !TSafeObject::IsValid(source)) return nullptr;
  auto* object = static_cast<TSafeObject*>(source);
  if (object->Kind() != SafeObjectKind::kCursor) return nullptr;
  auto* cursor = dynamic_cast<TDataCursor*>(object);
  return cursor != nullptr && cursor->IsOpen() ? cursor : nullptr;
}

void TCursorExpressionServices::InstallIfNone() {
  // A function static lives until the process ends, so the installed pointer stays valid after the
  // cursor that caused it closes.
  static TCursorExpressionServices services;
  if (GetExpressionServices() == nullptr) SetExpressionServices(&services);
}

int64_t TCursorExpressionServices::ExecuteSubQuery(void*, TExpToken*) { return 0; }

bool TCursorExpressionServices::TextSearch(void* source, int16_t, const std::string& fieldName, const char* text,
                                           int32_t textLength, const char* words, int32_t wordsLength) {
  TDataCursor* cursor = SourceCursor(source);
  // The cursor takes the words before the text, the reverse of this method's parameters.
  return cursor != nullptr && cursor->TextSearch(fieldName, TextOf(words, wordsLength), TextOf(text, textLength));
}

uint16_t TCursorExpressionServices::TextOccurs(void* source, int16_t, const std::string& fieldName, const char* text,
                                               int32_t textLength, const char* words, int32_t wordsLength) {
  TDataCursor* cursor = SourceCursor(source);
  if (cursor == nullptr) return 0;
  const int32_t count = cursor->TextOccurs(fieldName, TextOf(words, wordsLength), TextOf(text, textLength));
  // The clamp keeps a large count from wrapping in 16 bits: 70000 becomes 65535 instead of 4464,
  // and a negative count becomes 0.
  return static_cast<uint16_t>(std::clamp(count, 0, 65535));
}

int32_t TCursorExpressionServices::GetLastAutoInc(void* source) {
  TDataCursor* cursor = SourceCursor(source);
  return cursor != nullptr ? static_cast<int32_t>(cursor->GetLastAutoInc()) : 0;
}

bool TCursorExpressionServices::GetSourceTableName(void* source, std::string& tableName) {
  TDataCursor* cursor = SourceCursor(source);
  if (cursor == nullptr) return false;
  tableName = cursor->TableName();
  return true;
}

}  // namespace korvex
