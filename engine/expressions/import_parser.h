// TImportParser: splits delimited text, as a table import reads it, into
// values, delimiters and line breaks. It scans the caller's zero-terminated
// buffer in place and never reads past the terminating zero; malformed input
// (an unterminated quoted value) is raised as a positioned engine error with
// the owner's ErrorCode. It knows nothing of fields or types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex {

// Token types besides the delimiter, whose type is its character code.
enum : int {
  itEnd = 0,
  itValue = 1,
  itSingleQuoted = 3,
  itDoubleQuoted = 4,
  itLineFeed = 10,
  itCarriageReturn = 13,
};

class TImportParser {
 public:
  explicit TImportParser(void* cursor) : Owner(cursor) {}
  virtual ~TImportParser() = default;
  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  void* Owner;
  char Delimiter = ',';
  int16_t ErrorCode = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string ErrorContext;

  // Starts on a zero-terminated buffer the caller keeps alive.
  void SetLine(const char* text);
  // After a line break: the line number grows and columns count from here.
  void NextLine();
  // Continues the line count of an earlier buffer (SetLine starts at 1).
  void SetLineNumber(int32_t line) { line_ = line; }
  int NextToken();
  bool IsTokenType(int type) const { return token_type_ == type; }
  int TokenType() const { return token_type_; }
  int32_t LineNumber() const { return line_; }
  std::string TokenText() const;
  std::string TokenString() const;
  int32_t TokenColumn() const;

  [[noreturn]] void ErrorExpected(char c);
  [[noreturn]] void ErrorInvalid();
  [[noreturn]] void Error(const std::string& message);

 private:
  [[noreturn]] void Raise(const std::string& message);

  const char* text_ = nullptr;
  const char* line_start_ = nullptr;
  const char* scan_ = nullptr;
  const char* token_start_ = nullptr;
  const char* quoted_end_ = nullptr;
  const char* column_base_ = nullptr;
  int token_type_ = itEnd;
  int32_t line_ = 0;
};

}  // namespace korvex
