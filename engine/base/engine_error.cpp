// The raise entry of the engine and the formatting of its error texts.
#include "engine/base/engine_error.h"

#include <cstdio>

#include "engine/base/data_engine.h"
#include "platform/os/os_errors.h"

namespace korvex {
namespace {

// The three pending values are one thread's notes for its next raise. SetPendingOSError and
// SetPendingSocketError fill them, SetErrorContext copies them, and RaiseError then zeroes them.
// Being thread_local, a failure noted on one thread cannot turn up in an error raised on another.
thread_local int32_t pendingOSError = 0;
thread_local int32_t pendingSystemErrorNumber = 0;
thread_local int32_t pendingSocketError = 0;

// The cut counts bytes, not characters, so it can fall inside a multi-byte character.
std::string ShortText(const std::string& text) {
  return text.size() > kShortTextLength ? text.substr(0, kShortTextLength) : text;
}

// The prefix is added after BuildErrorMessage has cut its text, so the full message can pass 254
// characters: code 11047 puts 28 more in front.
std::string FormatEngineErrorMessage(const TDataEngine& engine, uint16_t code) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "KORVEX Engine Error # %u ", static_cast<unsigned>(code));
  return prefix + engine.BuildErrorMessage(code);
}

// The text of one context item as it fills a placeholder.
std::string ItemText(const TErrorContext& context, ErrorContextItem item) {
  // Numbers print as unsigned, so a line of -1 would read 4294967295.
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
  // Reached by an item value that has no case above; its placeholder then becomes empty text.
  return {};
}

}  // namespace

// Both the message and context_ are taken from the engine's current context, so that context must
// be filled, and guarded against other threads, before this runs. RaiseError does both.
EKORVEXEngineError::EKORVEXEngineError(const TDataEngine& engine, uint16_t code)
    : platform::Exception(FormatEngineErrorMessage(engine, code)), context_(engine.ErrorContext()) {
  context_.Code = code;
}

void TDataEngine::ClearErrorContext() { errorContext_ = TErrorContext{}; }

// Copies the calling thread's pending values but does not clear them; that is left to RaiseError.
void TDataEngine::SetErrorContext(uint16_t code, const TErrorNames& names) {
  errorContext_.Code = code;
  errorContext_.OSErrorCode = pendingOSError;
  errorContext_.SystemErrorNumber = pendingSystemErrorNumber;
  errorContext_.SocketErrorCode = pendingSocketError;
  errorContext_.ServerAddress = ShortText(names.ServerAddress);
  errorContext_.UserName = ShortText(names.UserName);
  errorContext_.DatabaseName = ShortText(names.DatabaseName);
  errorContext_.TableName = ShortText(names.TableName);
  errorContext_.FieldName = ShortText(names.FieldName);
  errorContext_.IndexName = ShortText(names.IndexName);
  errorContext_.MessageText = ShortText(names.MessageText);
  errorContext_.ProcedureName = ShortText(names.ProcedureName);
  errorContext_.EventName = ShortText(names.EventName);
  errorContext_.Line = names.Line;
  errorContext_.Column = names.Column;
}

// errorLock_ is held from filling the context until the exception has been built from it, so two
// threads cannot mix their names. It has to be recursive: the constructor calls BuildErrorMessage,
// which takes the same lock again on this thread.
void TDataEngine::RaiseError(uint16_t code, const TErrorNames& names) {
  std::lock_guard<std::recursive_mutex> guard(errorLock_);
  ClearErrorContext();
  SetErrorContext(code, names);
  // The values now live in the context. Left standing, they would attach this system error to a
  // later, unrelated error on the thread.
  pendingOSError = 0;
  pendingSystemErrorNumber = 0;
  pendingSocketError = 0;
  // The exception is built before the guard is left, so it sees its own context.
  throw EKORVEXEngineError(*this, code);
}

void TDataEngine::RaiseError(uint16_t code) { RaiseError(code, TErrorNames{}); }

// Packs loose arguments into TErrorNames. Nine neighbouring parameters share one string type, so
// swapped arguments still compile and only show up as wrong texts in the message.
void TDataEngine::RaiseError(uint16_t code, const std::string& serverAddress, const std::string& userName,
                             const std::string& databaseName, const std::string& tableName,
                             const std::string& fieldName, const std::string& indexName,
                             const std::string& messageText, const std::string& procedureName,
                             const std::string& eventName, int32_t line, int32_t column) {
  TErrorNames names;
  names.ServerAddress = serverAddress;
  names.UserName = userName;
  names.DatabaseName = databaseName;
  names.TableName = tableName;
  names.FieldName = fieldName;
  names.IndexName = indexName;
  names.MessageText = messageText;
  names.ProcedureName = procedureName;
  names.EventName = eventName;
  names.Line = line;
  names.Column = column;
  RaiseError(code, names);
}

// Fills the code's template from errorContext_, so it describes the error raised last on this
// engine, whatever code is passed. A code with no entry, or with an empty text, gives the
// unknown-error text.
std::string TDataEngine::BuildErrorMessage(uint16_t code) const {
  const EngineErrorEntry* entry = FindEngineError(code);
  std::string result;
  if (entry == nullptr || entry->text.empty()) {
    result = kUnknownEngineErrorText;
  } else {
    std::lock_guard<std::recursive_mutex> guard(errorLock_);
    size_t next = 0;
    std::string_view text = entry->text;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'u')) {
        if (next < entry->itemCount) result += ItemText(errorContext_, entry->items[next++]);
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

// An unknown code gives an empty string, not an error.
std::string TDataEngine::GetErrorName(uint16_t code) {
  const EngineErrorEntry* entry = FindEngineError(code);
  return entry == nullptr ? std::string() : std::string(entry->name);
}

// The cast is made on a pointer, so an exception of another type gives nullptr instead of
// throwing, and is reported as KORVEX_OSUNKNOWN.
uint16_t TDataEngine::GetExceptionErrorCode(const std::exception& exception) {
  if (auto* engineError = dynamic_cast<const EKORVEXEngineError*>(&exception)) return engineError->ErrorCode();
  return KORVEX_OSUNKNOWN;
}

// Call this straight after the failed system call, before anything else can replace the system's
// last error. The result is the engine code; the system's own number is kept for the next raise.
int32_t TDataEngine::MapLastOSError() {
  int32_t code = platform::os::OSErrorToEngineError();
  SetPendingOSError(code, platform::os::LastOSError());
  return code;
}

// Both numbers are replaced together, so the pair describes one failure.
void TDataEngine::SetPendingOSError(int32_t engineCode, int32_t systemErrorNumber) {
  pendingOSError = engineCode;
  pendingSystemErrorNumber = systemErrorNumber;
}

void TDataEngine::SetPendingSocketError(int32_t socketError) { pendingSocketError = socketError; }

// Reading leaves the value pending; only a raise or a new note changes it.
int32_t TDataEngine::PendingOSError() { return pendingOSError; }

int32_t TDataEngine::PendingSocketError() { return pendingSocketError; }

}  // namespace korvex
