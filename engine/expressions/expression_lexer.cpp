// Lexical half of TExpressionParser: scanning, positions, marks and the
// positioned syntax errors.
#include <cstring>
#include <strings.h>

#include "engine/values/text_primitives.h"
#include "engine/expressions/exp_errors.h"
#include "engine/expressions/expression_parser.h"

namespace korvex {

namespace {

// Bytes 128 to 254 count as letters, so names with non-ASCII characters scan as one identifier;
// 255 does not and falls through to the single-character case in NextToken.
bool IsIdentStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsIdentPart(unsigned char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '!' || c == '$' || c == '@';
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The terminating zero counts as a line end, which stops the comment and quote scans at the end of
// the text without a separate length check.
bool IsLineEnd(unsigned char c) { return c == 0 || c == '\r' || c == '\n'; }

}  // namespace

const TCustomFunctionDef* TExpressionParserHost::FindCustomFunction(const std::string& name) {
  return FindEngineCustomFunction(name);
}
// Parameters are ignored here, and the two subquery methods below yield null and an empty string,
// so a host that supports either has to supply its own behaviour.
void TExpressionParserHost::AddParameter(TExpToken*) {}
void* TExpressionParserHost::CreateSubQuery(void*, void*) { return nullptr; }
std::string TExpressionParserHost::ParseSubQuery(TExpressionParser&, void*) { return std::string(); }

TExpressionParser::TExpressionParser(void* owner, TExpressionParserHost* host) : Owner(owner), Host(host) {}

TExpressionParser::~TExpressionParser() { Clear(); }

// Loads the text but scans nothing: the current token stays tokEnd until the first NextToken. The
// added zero is counted in size_, so even an empty text has size_ 1, and size_ 0 means that no
// text is loaded. columnOffset is the column of the first character and applies to the first line
// only.
void TExpressionParser::SetText(const std::string& text, int32_t firstLine, int32_t columnOffset) {
  Clear();
  text_.assign(text.c_str());  // up to the first zero byte
  text_.push_back('\0');
  size_ = text_.size();
  scan_ = token_start_ = saved_start_ = line_start_ = saved_line_start_ = 0;
  previous_end_ = quoted_end_ = statement_mark_ = expression_mark_ = 0;
  token_type_ = tokEnd;
  line_ = saved_line_ = firstLine;
  column_offset_ = saved_column_offset_ = columnOffset;
  nesting_ = 0;
}

void TExpressionParser::Clear() {
  if (size_ == 0) return;
  text_.clear();
  size_ = 0;
  scan_ = token_start_ = saved_start_ = line_start_ = saved_line_start_ = 0;
  previous_end_ = quoted_end_ = statement_mark_ = expression_mark_ = 0;
  token_type_ = tokEnd;
  line_ = saved_line_ = 0;
  column_offset_ = saved_column_offset_ = 0;
}

std::string TExpressionParser::GetText() const { return size_ ? text_.substr(0, size_ - 1) : std::string(); }

// Returns the half-open range from..to, clamped so that the terminating zero never gets in. For
// "abc" size_ is 4, so Slice(1, 9) cuts to at 3 and gives "bc".
std::string TExpressionParser::Slice(size_t from, size_t to) const {
  if (size_ == 0 || from >= to || from >= size_) return std::string();
  if (to > size_ - 1) to = size_ - 1;
  return from < to ? text_.substr(from, to - from) : std::string();
}

void TExpressionParser::SkipBlanksAndComments() {
  const char* s = text_.c_str();
  for (;;) {
    const unsigned char c = s[scan_];
    if (c >= 1 && c <= 32) {
      ++scan_;
      if (c == '\n' || c == '\r') {
        // CR LF is taken as one break; otherwise line_ would rise by two for each such line.
        if (c == '\r' && s[scan_] == '\n') ++scan_;
        ++line_;
        // Later lines start at column 1, whatever offset SetText was given.
        column_offset_ = 1;
        line_start_ = scan_;
      }
      continue;
    }
    // The line break itself is left in place, so the blank branch above counts it on the next
    // pass.
    if (c == '-' && s[scan_ + 1] == '-') {
      scan_ += 2;
      while (!IsLineEnd(s[scan_])) ++scan_;
      continue;
    }
    if (c == '/' && s[scan_ + 1] == '*') {
      scan_ += 2;
      for (;;) {
        const unsigned char d = s[scan_];
        // This relies on the error call not returning; going on would move scan_ past the
        // terminating zero.
        if (d == 0) ErrorExpectedChar('/');
        if (d == '*' && s[scan_ + 1] == '/') {
          scan_ += 2;
          break;
        }
        ++scan_;
        if (d == '\n' || d == '\r') {
          if (d == '\r' && s[scan_] == '\n') ++scan_;
          ++line_;
          column_offset_ = 1;
          line_start_ = scan_;
        }
      }
      continue;
    }
    return;
  }
}

// Scans from the opening quote at scan_ to just past its closing mark. In 'it''s' the doubled
// quote is stepped over and the token is 7 characters long. Brackets have no such escape: the
// first ] ends the name.
void TExpressionParser::ScanQuoted(char quote, int type) {
  const char* s = text_.c_str();
  size_t p = scan_ + 1;
  for (;;) {
    const char c = s[p];
    // A quoted token cannot span lines, so a missing quote is reported on the line where it was
    // opened.
    if (IsLineEnd(static_cast<unsigned char>(c))) {
      scan_ = p - 1;
      ErrorExpectedChar(quote == '[' ? ']' : quote);
    }
    if (quote == '[') {
      if (c == ']') break;
    } else if (c == quote) {
      if (s[p + 1] != quote) break;
      ++p;  // a doubled quote stands for one
    }
    ++p;
  }
  scan_ = p + 1;
  quoted_end_ = scan_;
  token_type_ = type;
}

// Advances to the next token, leaving its range in token_start_..scan_ and its kind in
// token_type_. At the terminating zero scan_ does not move, so further calls keep returning
// tokEnd.
int TExpressionParser::NextToken() {
  if (size_ == 0) {
    token_type_ = tokEnd;
    return token_type_;
  }
  // Taken before blanks and comments are skipped, so the statement and expression texts end right
  // after the last consumed token.
  previous_end_ = scan_;
  SkipBlanksAndComments();
  const char* s = text_.c_str();
  token_start_ = scan_;
  const unsigned char c = s[scan_];
  if (IsIdentStart(c)) {
    while (IsIdentPart(s[scan_])) ++scan_;
    token_type_ = tokIdentifier;
  } else if (c == '#') {
    ++scan_;
    while (IsDigit(s[scan_])) ++scan_;
    token_type_ = tokCharCode;
  } else if (c == '\'') {
    ScanQuoted('\'', tokString);
  } else if (c == '"') {
    ScanQuoted('"', tokQuotedName);
  } else if (c == '[') {
    ScanQuoted('[', tokBracketName);
  } else if (IsDigit(c)) {
    while (IsDigit(s[scan_])) ++scan_;
    const size_t digitsEnd = scan_;
    for (;;) {
      const unsigned char d = s[scan_];
      // A sign belongs to the number only directly after E: "1e-5" is one tokReal, while "1-5"
      // gives tokInteger, '-' and tokInteger.
      if (IsDigit(d) || d == '.' || d == 'E' || d == 'e' ||
          ((d == '+' || d == '-') && (s[scan_ - 1] == 'E' || s[scan_ - 1] == 'e')))
        ++scan_;
      else
        break;
    }
    token_type_ = scan_ == digitsEnd ? tokInteger : tokReal;
  } else if (c == '.' && IsDigit(s[scan_ + 1])) {
    ++scan_;
    for (;;) {
      const unsigned char d = s[scan_];
      if (IsDigit(d) || d == 'E' || d == 'e' ||
          ((d == '+' || d == '-') && (s[scan_ - 1] == 'E' || s[scan_ - 1] == 'e')))
        ++scan_;
      else
        break;
    }
    token_type_ = tokReal;
  } else if (c == 0) {
    token_type_ = tokEnd;
  } else {
    // Any other character is its own token, with its code as the type. Operators such as ">="
    // therefore arrive as '>' and then '='.
    ++scan_;
    token_type_ = c;
  }
  return token_type_;
}

bool TExpressionParser::IsIdentifier() const {
  return token_type_ == tokIdentifier || token_type_ == tokBracketName || token_type_ == tokQuotedName;
}

// Ignores case and compares lengths first, so a mere prefix does not match. Bracketed or quoted
// names have other token types and never count as keywords.
bool TExpressionParser::IsKeyword(const char* word) const {
  if (token_type_ != tokIdentifier) return false;
  const size_t length = scan_ - token_start_;
  return std::strlen(word) == length && strncasecmp(text_.c_str() + token_start_, word, length) == 0;
}

void TExpressionParser::CheckKeyword(const char* word) {
  if (!IsKeyword(word)) ErrorExpected(word, false);
}

// Leaves the token current, whereas ExpectTokenType also moves past it. The cast works because a
// single-character token's type is its character code.
void TExpressionParser::CheckTokenType(int type) {
  if (!IsTokenType(type)) ErrorExpectedChar(static_cast<char>(type));
}

void TExpressionParser::ExpectTokenType(int type) {
  CheckTokenType(type);
  NextToken();
}

bool TExpressionParser::SkipTokenType(int type) {
  if (!IsTokenType(type)) return false;
  NextToken();
  return true;
}

std::string TExpressionParser::TokenString() const {
  if (token_type_ == tokBracketName || token_type_ == tokString || token_type_ == tokQuotedName) {
    // Drops the outer quotes: 'it''s' at position 0 has quoted_end_ 7, so the slice 1..6 is it''s,
    // with the quote still doubled.
    const std::string inner = Slice(token_start_ + 1, quoted_end_ - 1);
    return UndoubleQuotes(token_type_ == tokString ? '\'' : 0, inner);
  }
  return UndoubleQuotes(0, TokenText());
}

std::string TExpressionParser::TokenText() const { return Slice(token_start_, scan_); }

// The four values belong together: a saved column is only right with the line start and offset of
// its own line.
void TExpressionParser::SaveTokenPosition() {
  saved_start_ = token_start_;
  saved_line_ = line_;
  saved_line_start_ = line_start_;
  saved_column_offset_ = column_offset_;
}

// Runs from the saved token to the end of the current one, so it grows with each NextToken after
// the save.
std::string TExpressionParser::SavedTokenText() const { return Slice(saved_start_, scan_); }

// Subtracts in signed 64 bits because line_start_ can lie beyond token_start_ while blanks are
// being skipped. With a line starting at 10 and offset 1, a token at 12 is in column 3.
int32_t TExpressionParser::TokenColumn() const {
  return static_cast<int32_t>(static_cast<int64_t>(token_start_) - static_cast<int64_t>(line_start_) + column_offset_);
}

int32_t TExpressionParser::SavedTokenColumn() const {
  return static_cast<int32_t>(static_cast<int64_t>(saved_start_) - static_cast<int64_t>(saved_line_start_) +
                              saved_column_offset_);
}

std::string TExpressionParser::GetStatementText() const { return Slice(statement_mark_, previous_end_); }

std::string TExpressionParser::GetExpressionText() const {
  std::string text = Slice(expression_mark_, previous_end_);
  std::string result;
  result.reserve(text.size());
  // Line breaks are dropped, not replaced by a space; blanks around them stay.
  for (char c : text)
    if (c != '\r' && c != '\n') result.push_back(c);
  return result;
}

// Call SaveTokenPosition at the first token of the construct beforehand, since the node's text,
// line and column all come from the saved position.
ExpressionPtr TExpressionParser::NewToken() {
  ExpressionPtr node = NewExpressionNode();
  node->Text = SavedTokenText();
  node->Line = saved_line_;
  node->Column = SavedTokenColumn();
  node->Query = Query;
  return node;
}

void TExpressionParser::Raise(const std::string& message, int32_t line, int32_t column) {
  RaiseExpressionError(ErrorCode, message, line, column, TableName, DatabaseName);
}

// usePrevious reports the saved position and text, but the end-of-text test always looks at the
// current token.
void TExpressionParser::ErrorExpected(const std::string& what, bool usePrevious) {
  const int32_t line = usePrevious ? saved_line_ : line_;
  const int32_t column = usePrevious ? SavedTokenColumn() : TokenColumn();
  if (token_type_ == tokEnd) Raise(MissingMessage(what, ErrorContext), line, column);
  Raise(ExpectedMessage(what, usePrevious ? SavedTokenText() : TokenText(), ErrorContext), line, column);
}

void TExpressionParser::ErrorInvalid(bool usePrevious) {
  const int32_t line = usePrevious ? saved_line_ : line_;
  const int32_t column = usePrevious ? SavedTokenColumn() : TokenColumn();
  Raise(InvalidMessage(usePrevious ? SavedTokenText() : TokenText(), ErrorContext), line, column);
}

void TExpressionParser::ErrorExpectedChar(char c) {
  const std::string what(1, c);
  // Looks at the character, not token_type_, because ScanQuoted can fail before the type is set
  // for the new token.
  const unsigned char first = size_ ? static_cast<unsigned char>(text_[token_start_]) : 0;
  if (IsLineEnd(first)) Raise(MissingMessage(what, ErrorContext), line_, TokenColumn());
  Raise(ExpectedMessage(what, TokenText(), ErrorContext), line_, TokenColumn());
}

void TExpressionParser::ErrorMessage(const std::string& message) {
  Raise(message + " in " + ErrorContext, line_, TokenColumn());
}

}  // namespace korvex
