/*
 * Checks the scanner half of the parser: how a text is cut into tokens, which line and column each
 * one gets, and which errors are raised for unclosed comments, strings and names. Scan collects
 * the tokens of a text for comparison with tables. Other tests step through a text by hand,
 * because marks and saved positions refer to the token that is current when they are set. The last
 * one calls the error routines directly and compares the messages they form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/expressions/expression_parser.h"
#include "tests/engine/expressions/expr_test_util.h"

namespace korvex {
namespace {

using testing::CatchEngineError;

// A token of one character has that character as its type, and names and keywords alike have type
// 1. The string is the content without delimiters, with doubled quotes reduced.
struct Token {
  int type;
  std::string string;
  int line;
  int column;
  bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Token& t) {
  return out << "{" << t.type << ", \"" << t.string << "\", " << t.line << ", " << t.column << "}";
}

std::vector<Token> Scan(const std::string& text, int firstLine = 1, int columnOffset = 1) {
  TExpressionParser parser(nullptr);
  parser.ErrorContext = "filter expression";
  parser.SetText(text, firstLine, columnOffset);
  std::vector<Token> tokens;
  // The end token only stops the loop and is not collected. A lexical error leaves as an
  // exception, and the tokens read so far are lost.
  while (parser.NextToken() != tokEnd)
    tokens.push_back({parser.TokenType(), parser.TokenString(), parser.TokenLine(), parser.TokenColumn()});
  return tokens;
}

class ExpressionLexerTest : public testing::EngineTest {};

TEST_F(ExpressionLexerTest, ScansTokens) {
  const struct {
    std::string text;
    std::vector<Token> tokens;
  } cases[] = {
      {"a<>b", {{1, "a", 1, 1}, {'<', "<", 1, 2}, {'>', ">", 1, 3}, {1, "b", 1, 4}}},
      {"'It''s'", {{tokString, "It's", 1, 1}}},
      {"[Order Date]", {{tokBracketName, "Order Date", 1, 1}}},
      {"\"Na\"\"me\"", {{tokQuotedName, "Na\"me", 1, 1}}},
      {"Name -- comment\n= 1", {{1, "Name", 1, 1}, {'=', "=", 2, 1}, {tokInteger, "1", 2, 3}}},
      {"Name -- comment\r\n= 1", {{1, "Name", 1, 1}, {'=', "=", 2, 1}, {tokInteger, "1", 2, 3}}},
      {"A /* one\r two\n\r three */ = 1", {{1, "A", 1, 1}, {'=', "=", 4, 11}, {tokInteger, "1", 4, 13}}},
      {"1.5e+3 1e+ 1E-3 .5 1.2.3", {{tokReal, "1.5e+3", 1, 1}, {tokReal, "1e+", 1, 8}, {tokReal, "1E-3", 1, 12},
                                    {tokReal, ".5", 1, 17}, {tokReal, "1.2.3", 1, 20}}},
      {"12-3", {{tokInteger, "12", 1, 1}, {'-', "-", 1, 3}, {tokInteger, "3", 1, 4}}},
      {".5.5", {{tokReal, ".5", 1, 1}, {tokReal, ".5", 1, 3}}},
      {"Total$ a!b@c _x \xe1rbol", {{1, "Total$", 1, 1}, {1, "a!b@c", 1, 8}, {1, "_x", 1, 14}, {1, "\xe1rbol", 1, 17}}},
      {"#65#", {{tokCharCode, "#65", 1, 1}, {tokCharCode, "#", 1, 4}}},
      {"x||y", {{1, "x", 1, 1}, {'|', "|", 1, 2}, {'|', "|", 1, 3}, {1, "y", 1, 4}}},
      {"\xff(", {{0xff, "\xff", 1, 1}, {'(', "(", 1, 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

TEST_F(ExpressionLexerTest, ColumnsOfTheFirstLineAreOffset) {
  EXPECT_EQ(Scan("a b\nc", 3, 10), (std::vector<Token>{{1, "a", 3, 10}, {1, "b", 3, 12}, {1, "c", 4, 1}}));
}

TEST_F(ExpressionLexerTest, TextsBetweenMarksAndSavedTokens) {
  TExpressionParser parser(nullptr);
  parser.SetText("SELECT a <\r\n> b FROM t", 1, 1);
  parser.NextToken();
  parser.MarkStatementStart();
  parser.NextToken();
  parser.MarkExpressionStart();
  parser.NextToken();
  parser.SaveTokenPosition();
  parser.NextToken();
  // The saved text runs from the saved token through the current one, here from < to >, with the
  // line break between them.
  EXPECT_EQ(parser.SavedTokenText(), "<\r\n>");
  EXPECT_EQ(parser.SavedTokenColumn(), 10);
  parser.NextToken();
  parser.NextToken();  // FROM
  // Both marked texts end before the current token, FROM, and without the blank in front of it.
  // The expression text loses the line break, the statement text keeps it.
  EXPECT_EQ(parser.GetExpressionText(), "a <> b");
  EXPECT_EQ(parser.GetStatementText(), "SELECT a <\r\n> b");
  EXPECT_EQ(parser.TokenText(), "FROM");
  EXPECT_TRUE(parser.IsKeyword("from"));
  EXPECT_FALSE(parser.IsKeyword("FRO"));
  EXPECT_EQ(parser.GetText(), "SELECT a <\r\n> b FROM t");

  // A zero byte ends the text even if the string goes on.
  parser.SetText(std::string("a\0b", 3), 1, 1);
  EXPECT_EQ(parser.GetText(), "a");
  parser.Clear();
  EXPECT_EQ(parser.NextToken(), tokEnd);
}

TEST_F(ExpressionLexerTest, NewTokenTakesTheSavedTokenAndTheQuery) {
  TExpressionParser parser(nullptr);
  int query = 0;
  parser.Query = &query;
  parser.SetText("  x NOT  LIKE y", 1, 1);
  parser.NextToken();
  parser.NextToken();
  parser.SaveTokenPosition();
  parser.NextToken();
  // NOT was saved and LIKE is current, so the node gets the span of both as its text and the
  // position of NOT.
  ExpressionPtr node(parser.NewToken());
  EXPECT_EQ(node->Text, "NOT  LIKE");
  EXPECT_EQ(node->Line, 1);
  EXPECT_EQ(node->Column, 5);
  EXPECT_EQ(node->Query, &query);
}

struct ErrorCase {
  std::string text;
  std::string message;
  int line;
  int column;
};

TEST_F(ExpressionLexerTest, LexicalErrors) {
  const ErrorCase cases[] = {
      {"A = 1 /* note", "Expected / but instead found 1 /* note in filter expression", 1, 5},
      {"/* x", "Expected / but instead found /* x in filter expression", 1, 1},
      {"x = 'abc", "Expected ' but instead found 'ab in filter expression", 1, 5},
      {"x = 'abc\r\nd'", "Expected ' but instead found 'ab in filter expression", 1, 5},
      {"x = \"ab", "Expected \" but instead found \"a in filter expression", 1, 5},
      {"[Order\nDate]", "Expected ] but instead found [Orde in filter expression", 1, 1},
  };
  for (const ErrorCase& c : cases) {
    const auto error = CatchEngineError([&] { Scan(c.text); });
    ASSERT_TRUE(error.raised) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.column, c.column) << c.text;
  }
}

TEST_F(ExpressionLexerTest, ErrorRoutinesFormAndCutTheirTexts) {
  TExpressionParser parser(nullptr);
  parser.ErrorCode = 11949;
  parser.ErrorContext = "SELECT SQL statement";
  parser.SetText("a  bc", 1, 1);
  parser.NextToken();
  parser.SaveTokenPosition();
  parser.NextToken();
  // The argument chooses the token to blame: true takes the span from the saved token to the
  // current one and the saved column 1, false takes the current token at column 4.
  auto error = CatchEngineError([&] { parser.ErrorInvalid(true); });
  EXPECT_EQ(error.code, 11949);
  EXPECT_EQ(error.message, "Invalid expression a  bc found  in SELECT SQL statement");
  EXPECT_EQ(error.column, 1);
  error = CatchEngineError([&] { parser.ErrorExpected("FROM", false); });
  EXPECT_EQ(error.message, "Expected FROM but instead found bc in SELECT SQL statement");
  EXPECT_EQ(error.column, 4);
  error = CatchEngineError([&] { parser.CheckTokenType(')'); });
  EXPECT_EQ(error.message, "Expected ) but instead found bc in SELECT SQL statement");
  // Moves to the end of the text, where there is no token to name and the messages change to the
  // Missing form.
  parser.NextToken();
  error = CatchEngineError([&] { parser.ErrorExpected("FROM", false); });
  EXPECT_EQ(error.message, "Missing FROM in SELECT SQL statement");
  error = CatchEngineError([&] { parser.ExpectTokenType(')'); });
  EXPECT_EQ(error.message, "Missing ) in SELECT SQL statement");

  // The context alone is longer than a message may be, so the text is cut at 255 characters and
  // keeps its beginning.
  parser.ErrorContext = std::string(300, 'c');
  error = CatchEngineError([&] { parser.ErrorExpected("FROM", false); });
  EXPECT_EQ(error.message.size(), 255u);
  EXPECT_EQ(error.message.substr(0, 16), "Missing FROM in ");
}

}  // namespace
}  // namespace korvex
