// The engine's exception and the error context it carries.
//
// Every failure inside the engine surfaces as one EKORVEXEngineError, raised
// only through the engine core's RaiseError. The exception copies the context of its
// own raise (the raise holds the engine's error lock while it is built), so
// its names stay valid after the context is reused by the next raise.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/os/exceptions.h"

namespace korvex {


// Longest text a context item or a message holds (a short string).
inline constexpr size_t kShortTextLength = 255;

// The names that explain an error, as the raise call passes them.
struct TErrorNames {
  std::string ServerAddress{};
  std::string UserName{};
  std::string DatabaseName{};
  std::string TableName{};
  std::string FieldName{};
  std::string IndexName{};
  std::string MessageText{};
  std::string ProcedureName{};
  std::string EventName{};
  int32_t Line = 0;
  int32_t Column = 0;
};

// The engine's error context: the code, the operating-system and socket
// error values consumed by the raise, and the names of the call.
struct TErrorContext : TErrorNames {
  uint16_t Code = 0;
  int32_t OSErrorCode = 0;      // engine code of the pending operating-system error
  int32_t SocketErrorCode = 0;  // pending socket error number
  int32_t SystemErrorNumber = 0;  // the operating system's own number behind OSErrorCode
};

class EKORVEXEngineError : public platform::Exception {
 public:
  // Built by the raise while it holds the error lock: takes over the engine's
  // context and formats "KORVEX Engine Error # <code> <text>".
  EKORVEXEngineError(uint16_t code, const TErrorContext& context);

  uint16_t ErrorCode() const { return context_.Code; }
  int32_t OSErrorCode() const { return context_.OSErrorCode; }
  int32_t SocketErrorCode() const { return context_.SocketErrorCode; }
  const TErrorContext& Context() const { return context_; }
  const std::string& ServerAddress() const { return context_.ServerAddress; }
  const std::string& UserName() const { return context_.UserName; }
  const std::string& DatabaseName() const { return context_.DatabaseName; }
  const std::string& TableName() const { return context_.TableName; }
  const std::string& FieldName() const { return context_.FieldName; }
  const std::string& IndexName() const { return context_.IndexName; }
  const std::string& ErrorMessage() const { return context_.MessageText; }
  const std::string& ProcedureName() const { return context_.ProcedureName; }
  const std::string& EventName() const { return context_.EventName; }
  int32_t Line() const { return context_.Line; }
  int32_t Column() const { return context_.Column; }

 private:
  TErrorContext context_;
};

// The message text of a code filled from a context, at most 254 characters;
// "An unknown error occurred" for a code without a text.
std::string EngineErrorText(uint16_t code, const TErrorContext& context);

}  // namespace korvex
