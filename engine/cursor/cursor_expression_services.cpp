// The cursor's expression services (see cursor_expression_services.h).
#include "engine/cursor/cursor_expression_services.h"

#include <algorithm>

#include "engine/cursor/data_cursor.h"

namespace korvex {

namespace {

std::string TextOf(const char* text, int32_t length) {
  return text == nullptr || length <= 0 ? std::string() : std::string(text, static_cast<size_t>(length));
}

}  // namespace

TDataCursor* TCursorExpressionServices::SourceCursor(void* source) {
  if (source == nullptr || !TSafeObject::IsValid(source)) return nullptr;
  auto* object = static_cast<TSafeObject*>(source);
  if (object->Kind() != SafeObjectKind::kCursor) return nullptr;
  auto* cursor = dynamic_cast<TDataCursor*>(object);
  return cursor != nullptr && cursor->IsOpen() ? cursor : nullptr;
}

void TCursorExpressionServices::InstallIfNone() {
  static TCursorExpressionServices services;
  if (GetExpressionServices() == nullptr) SetExpressionServices(&services);
}

int64_t TCursorExpressionServices::ExecuteSubQuery(void*, TExpToken*) { return 0; }

bool TCursorExpressionServices::TextSearch(void* source, int16_t, const std::string& fieldName, const char* text,
                                           int32_t textLength, const char* words, int32_t wordsLength) {
  TDataCursor* cursor = SourceCursor(source);
  return cursor != nullptr && cursor->TextSearch(fieldName, TextOf(words, wordsLength), TextOf(text, textLength));
}

uint16_t TCursorExpressionServices::TextOccurs(void* source, int16_t, const std::string& fieldName, const char* text,
                                               int32_t textLength, const char* words, int32_t wordsLength) {
  TDataCursor* cursor = SourceCursor(source);
  if (cursor == nullptr) return 0;
  const int32_t count = cursor->TextOccurs(fieldName, TextOf(words, wordsLength), TextOf(text, textLength));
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
