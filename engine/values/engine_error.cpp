// The engine's exception and the formatting of its error texts.
#include "engine/values/engine_error.h"

#include <cstdio>

#include "engine/values/engine_errors.h"
#include "platform/os/os_errors.h"

namespace korvex {
namespace {

// The text of one context item as it fills a placeholder.
std::string ItemText(const TErrorContext& context, ErrorContextItem item) {
  auto number = [](uint32_t value) { return std::to_string(value); };
  switch (item) {
    case ErrorContextItem::kServer: return context.ServerAddress;
    case ErrorContextItem::kUser: return context.UserName;
    case ErrorContextItem::kDatabase: return context.DatabaseName;
    case ErrorContextItem::kTable: return context.TableName;
    case ErrorContextItem::kField: return context.FieldName;
    case ErrorContextItem::kIndex: return context.IndexName;
    case ErrorContextItem::kMessage: return context.MessageText;
    case ErrorContextItem::kProcedure: return context.ProcedureName;
    case ErrorContextItem::kEvent: return context.EventName;
    case ErrorContextItem::kLine: return number(static_cast<uint32_t>(context.Line));
    case ErrorContextItem::kColumn: return number(static_cast<uint32_t>(context.Column));
    case ErrorContextItem::kOSErrorCode:
      // The mapped code alone would always read 11047 here; show the
      // operating system's own number when one is known.
      return number(static_cast<uint32_t>(context.SystemErrorNumber != 0 ? context.SystemErrorNumber
                                                                         : context.OSErrorCode));
  }
  return {};
}

}  // namespace

std::string EngineErrorText(uint16_t code, const TErrorContext& context) {
  const EngineErrorEntry* entry = FindEngineError(code);
  std::string result;
  if (entry == nullptr || entry->text.empty()) {
    result = kUnknownEngineErrorText;
  } else {
    size_t next = 0;
    std::string_view text = entry->text;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'u')) {
        if (next < entry->itemCount) result += ItemText(context, entry->items[next++]);
        ++i;
      } else {
        result += text[i];
      }
    }
  }
  // Built as a short string and delivered with at most 254 characters.
  if (result.size() > kShortTextLength - 1) result.resize(kShortTextLength - 1);
  return result;
}

namespace {

std::string FormatEngineErrorMessage(uint16_t code, const TErrorContext& context) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "KORVEX Engine Error # %u ", static_cast<unsigned>(code));
  return prefix + EngineErrorText(code, context);
}

}  // namespace

EKORVEXEngineError::EKORVEXEngineError(uint16_t code, const TErrorContext& context)
    : platform::Exception(FormatEngineErrorMessage(code, context)), context_(context) {
  context_.Code = code;
}

}  // namespace korvex

