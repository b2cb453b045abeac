// The one place where the expression engine raises its positioned engine
// errors, and the fixed pieces their messages are joined from.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// Longest message text an engine error carries.
inline constexpr size_t kMaxErrorMessage = 255;

std::string ExpectedMessage(const std::string& what, const std::string& found, const std::string& context);
std::string MissingMessage(const std::string& what, const std::string& context);
std::string InvalidMessage(const std::string& found, const std::string& context);

// Raises the engine error `code` with the message cut to 255 characters,
// the line and column, and the table and database names as context.
[[noreturn]] void RaiseExpressionError(int16_t code, const std::string& message, int32_t line, int32_t column,
                                       const std::string& tableName, const std::string& databaseName);

}  // namespace korvex
