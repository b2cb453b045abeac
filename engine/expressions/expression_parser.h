// The expression parser: a lexer over a private copy of a filter or SQL text
// (tokens with line and column, marks for cutting statement and expression
// texts, comments) and the recursive-descent grammar that turns the tokens
// into TExpToken trees. The SQL statement parser drives the same object token
// by token.
//
// Every syntax error is raised as an engine error with the owner's ErrorCode,
// a message cut to 255 characters and the line and column of the offending
// token. The grammar caps nesting and tree depth so that hostile text cannot
// exhaust the stack. Sub-queries, parameters and registered functions are
// reached through TExpressionParserHost; the parser knows nothing of cursors
// or statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/expressions/exp_token.h"

namespace korvex {

class TExpressionParser;

// Token types of the lexer; any other value is a one-character symbol token
// whose type is the character's code.
enum : int {
  tokEnd = 0,
  tokIdentifier = 1,
  tokBracketName = 2,
  tokString = 3,
  tokQuotedName = 4,
  tokCharCode = 5,
  tokInteger = 6,
  tokReal = 7,
};

// Parse flags.
enum : uint8_t {
  pfAggregates = 1,
  pfStar = 2,
  pfPredicates = 4,
  pfParameters = 8,
  pfSubQueries = 16,
  pfQualified = 32,
};

// Deepest nesting of parentheses, function arguments and CASE the grammar
// reads; the tree it builds is also held to kMaxExpressionDepth.
inline constexpr int kMaxParseNesting = 256;

// What the grammar needs of the engine, the statement and the query objects.
class TExpressionParserHost {
 public:
  virtual ~TExpressionParserHost() = default;
  // A registered function of that name (any case), or nullptr; by default
  // the engine's (also used when the parser has no host).
  virtual const TCustomFunctionDef* FindCustomFunction(const std::string& name);
  // A "?" parameter was read; statements keep a list of them.
  virtual void AddParameter(TExpToken* node);
  // IN (SELECT ...): create a sub-query of the current query (owned by the
  // parser's owner and registered with the current query), or nullptr when
  // sub-queries are not available.
  virtual void* CreateSubQuery(void* owner, void* currentQuery);
  // Parse the SELECT from the parser's current token on into the sub-query
  // (the parser's Query is the sub-query meanwhile); returns its SQL text.
  virtual std::string ParseSubQuery(TExpressionParser& parser, void* subQuery);
};

class TExpressionParser {
 public:
  explicit TExpressionParser(void* owner, TExpressionParserHost* host = nullptr);
  virtual ~TExpressionParser();
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // Error context, set by the owner before each use.
  void* Owner;
  TExpressionParserHost* Host;
  int16_t ErrorCode = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string ErrorContext;
  void* Query = nullptr;
  // The engine's data-file extension, stripped from qualifiers.
  std::string DataFileExtension = ".dat";

  // --- lexer ---
  void SetText(const std::string& text, int32_t firstLine, int32_t columnOffset);
  void Clear();
  std::string GetText() const;
  int NextToken();
  int TokenType() const { return token_type_; }
  bool IsTokenType(int type) const { return token_type_ == type; }
  bool IsIdentifier() const;
  bool IsStringLiteral() const { return token_type_ == tokString; }
  bool IsKeyword(const char* word) const;
  void CheckKeyword(const char* word);
  void CheckTokenType(int type);
  void ExpectTokenType(int type);
  bool SkipTokenType(int type);
  std::string TokenString() const;
  std::string TokenText() const;
  void SaveTokenPosition();
  std::string SavedTokenText() const;
  int32_t TokenColumn() const;
  int32_t SavedTokenColumn() const;
  int32_t TokenLine() const { return line_; }
  int32_t SavedTokenLine() const { return saved_line_; }
  void MarkStatementStart() { statement_mark_ = token_start_; }
  void MarkExpressionStart() { expression_mark_ = token_start_; }
  // A nested statement marks its own start; its parent puts its mark back.
  size_t StatementMark() const { return statement_mark_; }
  void RestoreStatementMark(size_t mark) { statement_mark_ = mark; }
  std::string GetStatementText() const;
  std::string GetExpressionText() const;
  ExpressionPtr NewToken();

  [[noreturn]] void ErrorExpected(const std::string& what, bool usePrevious);
  [[noreturn]] void ErrorInvalid(bool usePrevious);
  [[noreturn]] void ErrorExpectedChar(char c);
  // A message + " in " + the context, at the current token.
  [[noreturn]] void ErrorMessage(const std::string& message);

  // --- grammar ---
  ExpressionPtr ParseExpression(uint8_t flags);
  ExpressionPtr ParseAnd(uint8_t flags);
  ExpressionPtr ParseNot(uint8_t flags);
  ExpressionPtr ParseComparison(uint8_t flags);
  ExpressionPtr ParseAdditive(uint8_t flags);
  ExpressionPtr ParseMultiplicative(uint8_t flags);
  ExpressionPtr ParseUnary(uint8_t flags);
  ExpressionPtr ParsePrimary(uint8_t flags);
  bool ParseDataType(TExpToken* node, uint8_t flags, bool optional);

 private:
  [[noreturn]] void Raise(const std::string& message, int32_t line, int32_t column);
  std::string Slice(size_t from, size_t to) const;
  void SkipBlanksAndComments();
  void ScanQuoted(char quote, int type);

  ExpressionPtr ParseOr(uint8_t flags);
  ExpressionPtr ParseSum(uint8_t flags);
  ExpressionPtr NewNode(uint8_t kind, uint8_t op, uint8_t dataType = 0, int32_t dataSize = 0);
  void CheckNotStar(TExpToken* left);
  void CheckDepth(const TExpToken* tree);
  ExpressionPtr ParsePredicate(uint8_t flags, ExpressionPtr left);
  ExpressionPtr ParseInTail(uint8_t flags, ExpressionPtr node);
  ExpressionPtr ParseColumn(uint8_t flags);
  ExpressionPtr ParseNumber();
  ExpressionPtr ParseCharCode();
  ExpressionPtr ParseFunction(uint8_t flags, uint8_t code);
  ExpressionPtr ParseCase(uint8_t flags);
  ExpressionPtr ParseCustomFunction(const TCustomFunctionDef* definition, uint8_t flags);
  void ExpectWordOrComma(const char* word, const char* expected);
  void ExpectWordsOrComma(const char* word1, const char* word2, const char* expected);

  std::string text_;   // the text and its terminating zero
  size_t size_ = 0;    // text length + 1; 0 = no text held
  size_t scan_ = 0;
  size_t token_start_ = 0;
  int token_type_ = tokEnd;
  size_t quoted_end_ = 0;
  size_t previous_end_ = 0;
  size_t saved_start_ = 0;
  int32_t saved_line_ = 0;
  size_t saved_line_start_ = 0;
  size_t statement_mark_ = 0;
  size_t expression_mark_ = 0;
  int32_t line_ = 0;
  size_t line_start_ = 0;
  int32_t column_offset_ = 0;
  int32_t saved_column_offset_ = 0;
  int nesting_ = 0;
};

}  // namespace korvex
