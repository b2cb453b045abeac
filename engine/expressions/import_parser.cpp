/*
 * Cuts a text buffer into tokens by moving one scan pointer forward, keeping only pointers into
 * the caller's buffer. SetLine must come first, then repeated NextToken calls; the text, string
 * and column getters describe the latest token, so they have to be read before the next call.
 * NextToken returns a line break as a token but does not count it, so the caller must call
 * NextLine to keep error positions right.
 */
#include "engine/expressions/import_parser.h"

#include "engine/values/text_primitives.h"
#include "engine/expressions/exp_errors.h"

namespace korvex {

namespace {

bool IsLineEnd(char c) { return c == 0 || c == '\r' || c == '\n'; }

}  // namespace

void TImportParser::SetLine(const char* text) {
  static const char kEmpty[] = "";
  text_ = text ? text : kEmpty;
  line_start_ = scan_ = token_start_ = column_base_ = quoted_end_ = text_;
  token_type_ = itEnd;
  line_ = 1;
}

void TImportParser::NextLine() {
  ++line_;
  column_base_ = scan_;
}

// Only leading spaces are skipped, so an unquoted value keeps its trailing ones. A "\r\n" pair
// comes back as two tokens, 13 and then 10.
int TImportParser::NextToken() {
  if (!scan_) return token_type_ = itEnd;
  while (*scan_ == ' ') ++scan_;
  token_start_ = scan_;
  const char c = *scan_;
  if (c == '\'' || c == '"') {
    const char* p = scan_ + 1;
    for (;;) {
      if (IsLineEnd(*p)) {
        scan_ = p - 1;
        ErrorExpected(c);
      }
      if (*p == c) {
        if (p[1] != c) break;
        ++p;  // a doubled quote stands for one
      }
      ++p;
    }
    scan_ = quoted_end_ = p + 1;
    return token_type_ = c == '\'' ? itSingleQuoted : itDoubleQuoted;
  }
  // The zero is not consumed, so further calls keep returning itEnd.
  if (c == 0) return token_type_ = itEnd;
  if (c == '\r' || c == '\n' || c == Delimiter) {
    ++scan_;
    // The unsigned cast keeps character codes above 127 from becoming negative types where char is
    // signed.
    return token_type_ = static_cast<unsigned char>(c);
  }
  while (!IsLineEnd(*scan_) && *scan_ != Delimiter) ++scan_;
  return token_type_ = itValue;
}

std::string TImportParser::TokenText() const {
  if (!token_start_ || scan_ <= token_start_) return std::string();
  return std::string(token_start_, scan_);
}

// For 'a''b' the token spans 6 characters, and 6 - 2 leaves the inner a''b for undoubling.
std::string TImportParser::TokenString() const {
  if (token_type_ == itSingleQuoted || token_type_ == itDoubleQuoted)
    return UndoubleQuotes(token_type_ == itSingleQuoted ? '\'' : '"',
                          std::string_view(token_start_ + 1, static_cast<size_t>(quoted_end_ - token_start_ - 2)));
  return UndoubleQuotes(0, TokenText());
}

int32_t TImportParser::TokenColumn() const {
  if (!token_start_) return 1;
  return static_cast<int32_t>(token_start_ - column_base_) + 1;
}

void TImportParser::Raise(const std::string& message) {
  RaiseExpressionError(ErrorCode, message, line_, TokenColumn(), TableName, DatabaseName);
}

void TImportParser::ErrorExpected(char c) {
  const std::string what(1, c);
  // At a line end there is no token text to quote, so the message reports something missing
  // instead.
  if (!token_start_ || IsLineEnd(*token_start_)) Raise(MissingMessage(what, ErrorContext));
  Raise(ExpectedMessage(what, TokenText(), ErrorContext));
}

void TImportParser::ErrorInvalid() { Raise(InvalidMessage(TokenText(), ErrorContext)); }

void TImportParser::Error(const std::string& message) { Raise(message + " in " + ErrorContext); }

}  // namespace korvex
