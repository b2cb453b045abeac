/*
 * Runs the import parser over small delimited texts and compares the tokens, with their types and
 * positions, and the errors it raises. Scan does most of the work: it copies the text into a
 * buffer of exact size, hands that to the parser and collects tokens until the end. The parser and
 * the buffer belong to the fixture, so a test can go on reading, or start again with SetLine,
 * after Scan has returned.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/import_parser.h"
#include "tests/engine/expressions/expr_test_util.h"

namespace korvex {
namespace {

using testing::CatchEngineError;

struct Token {
  // A delimiter or line-end token has its own character code as type. In the tables below, 1 is
  // unquoted text, 3 text in single quotes and 4 text in double quotes.
  int type;
  std::string string;
  int line;
  int column;
  bool operator==(const Token&) const = default;
};

// Lets a failed comparison print readable tokens.
std::ostream& operator<<(std::ostream& out, const Token& t) {
  return out << "{" << t.type << ", \"" << t.string << "\", " << t.line << ", " << t.column << "}";
}

class ImportParserTest : public testing::EngineTest {
 protected:
  ImportParserTest() {
    parser_.ErrorCode = 11309;
    parser_.TableName = "Clientes";
    parser_.ErrorContext = "import data";
  }

  // Tokens up to the end, calling NextLine after each LF as the importer does.
  std::vector<Token> Scan(const std::string& text, char delimiter = ',') {
    // An exact-size copy, so that reading past the zero would be caught.
    buffer_.reset(new char[text.size() + 1]);
    // The extra byte is the closing zero, which marks the end of the input for the parser.
    std::memcpy(buffer_.get(), text.c_str(), text.size() + 1);
    parser_.Delimiter = delimiter;
    parser_.SetLine(buffer_.get());
    std::vector<Token> tokens;
    while (parser_.NextToken() != itEnd) {
      tokens.push_back({parser_.TokenType(), parser_.TokenString(), parser_.LineNumber(), parser_.TokenColumn()});
      if (parser_.IsTokenType(itLineFeed)) parser_.NextLine();
    }
    return tokens;
  }

  TImportParser parser_{nullptr};
  std::unique_ptr<char[]> buffer_;
};

// Blanks before a field are skipped, but those after unquoted text are kept, as in "x  ". An empty
// field gives no token, so ",," is just two delimiters, while '' gives an empty quoted one. A
// doubled quote becomes a single one even in unquoted text.
TEST_F(ImportParserTest, SplitsLines) {
  const struct {
    std::string text;
    char delimiter;
    std::vector<Token> tokens;
  } cases[] = {
      {"a, 'b,c' ,\"d\"\"e\"", ',',
       {{1, "a", 1, 1}, {',', ",", 1, 2}, {3, "b,c", 1, 4}, {',', ",", 1, 10}, {4, "d\"e", 1, 11}}},
      {",,", ',', {{',', ",", 1, 1}, {',', ",", 1, 2}}},
      {"x  ,y", ',', {{1, "x  ", 1, 1}, {',', ",", 1, 4}, {1, "y", 1, 5}}},
      {"a\r\nb", ',', {{1, "a", 1, 1}, {13, "\r", 1, 2}, {10, "\n", 1, 3}, {1, "b", 2, 1}}},
      {"'It''s';\"x\";'say \"hi\"'", ';', {{3, "It's", 1, 1}, {';', ";", 1, 8}, {4, "x", 1, 9}, {';', ";", 1, 12},
                                          {3, "say \"hi\"", 1, 13}}},
      {"O''Brien\tx|2", '|', {{1, "O'Brien\tx", 1, 1}, {'|', "|", 1, 11}, {1, "2", 1, 12}}},
      {"   ", ',', {}},
      {"''", ',', {{3, "", 1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.text, c.delimiter), c.tokens) << c.text;
}

// Reading again at the closing zero must not move past it.
TEST_F(ImportParserTest, EndOfBufferStaysTheCurrentToken) {
  Scan("a");
  EXPECT_EQ(parser_.NextToken(), itEnd);
  EXPECT_EQ(parser_.NextToken(), itEnd);
}

// The error points at the opening quote, not at the place where the text ran out. In the last case
// two spaces, y and a comma come before it on the second line, hence column 5.
TEST_F(ImportParserTest, UnterminatedQuotesRaisePositionedErrors) {
  const struct {
    std::string text;
    std::string message;
    int line;
    int column;
  } cases[] = {
      {"'abc", "Expected ' but instead found 'ab in import data", 1, 1},
      {"1,\"ab\r\n", "Expected \" but instead found \"a in import data", 1, 3},
      {"x\n  y,'", "Expected ' but instead found  in import data", 2, 5},
  };
  for (const auto& c : cases) {
    const auto error = CatchEngineError([&] { Scan(c.text); });
    ASSERT_TRUE(error.raised) << c.text;
    EXPECT_EQ(error.code, 11309);
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.column, c.column) << c.text;
  }
}

TEST_F(ImportParserTest, ErrorRoutines) {
  Scan("a,b\n");
  // Scan has used up the buffer, so the parser is set back to its start and "a" becomes the
  // current token again.
  parser_.SetLine(buffer_.get());
  parser_.NextToken();
  // The error routines do not advance, so the next calls still report on "a".
  auto error = CatchEngineError([&] { parser_.ErrorInvalid(); });
  EXPECT_EQ(error.message, "Invalid expression a found  in import data");
  error = CatchEngineError([&] { parser_.ErrorExpected(','); });
  EXPECT_EQ(error.message, "Expected , but instead found a in import data");
  error = CatchEngineError([&] { parser_.Error("Invalid number of fields"); });
  EXPECT_EQ(error.message, "Invalid number of fields in import data");
  parser_.NextToken();
  parser_.NextToken();
  parser_.NextToken();  // the LF
  // At a line feed the wording changes from "Expected" to "Missing", as there is no visible text
  // to quote.
  error = CatchEngineError([&] { parser_.ErrorExpected(','); });
  EXPECT_EQ(error.message, "Missing , in import data");
  EXPECT_EQ(error.column, 4);
}

}  // namespace
}  // namespace korvex
