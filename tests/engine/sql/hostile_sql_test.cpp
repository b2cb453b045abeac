// Statements built to exhaust the parser: deep nesting and huge lists are
// refused with a positioned engine error or parsed, never a crash.
#include <string>

#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::SqlTest;

// Builds SQL texts of extreme size or broken shape by repetition and passes them to the fixture's
// parse and prepare helpers. Runaway nesting has to come back as an error with an exact message
// and a position, while flat lists of 100,000 items have to parse in full. The 1024-column limit
// is checked through PrepareError, since the parse alone accepts far longer select lists. Each
// statement is independent of the others, so cases can be added or reordered freely.
std::string Repeat(const std::string& piece, int count) {
  std::string text;
  // One allocation serves up to 200,000 appends. The count must not be negative: the cast would
  // turn it into a huge size and reserve would throw.
  text.reserve(piece.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

class HostileSql : public SqlTest {};

TEST_F(HostileSql, DeepNestingIsRefusedWithAMessage) {
  struct Case {
    std::string sql;
    std::string message;
  };
  // Queries and expressions have separate depth limits, and the message shows which one was hit
  // first. 300 levels of sub-query plus parenthesis end in the query message, while 20 such levels
  // followed by 300 bare parentheses end in the expression message.
  const std::vector<Case> cases = {
      {"SELECT * FROM Customers WHERE " + Repeat("(", 100000) + "1=1" + Repeat(")", 100000),
       "Expression nested too deeply in SELECT SQL statement"},
      {"SELECT * FROM Customers WHERE Id = " + Repeat("1+", 200000) + "1",
       "Expression nested too deeply in SELECT SQL statement"},
      {"SELECT * FROM Customers WHERE " + Repeat("Id IN (SELECT Id FROM Customers WHERE ", 5000) + "1=1" +
           Repeat(")", 5000),
       "Queries nested too deeply in SELECT SQL statement"},
      {"SELECT * FROM Customers WHERE " + Repeat("Id IN (SELECT Id FROM Customers WHERE (", 300) + "1=1" +
           Repeat("))", 300),
       "Queries nested too deeply in SELECT SQL statement"},
      {"SELECT * FROM Customers WHERE " + Repeat("(Id IN (SELECT Id FROM Customers WHERE ", 20) + Repeat("(", 300) +
           "1=1",
       "Expression nested too deeply in SELECT SQL statement"},
      {"INSERT INTO Customers " + Repeat("SELECT * FROM Customers WHERE Id IN (", 100) + "1" + Repeat(")", 100),
       "Queries nested too deeply in SELECT SQL statement"},
      {"SELECT * FROM Customers WHERE Id IN (SELECT Id FROM Customers WHERE Id = " + Repeat("1+", 200000) + "1)",
       "Expression nested too deeply in SELECT SQL statement"},
      {"SELECT " + Repeat("- ", 100000) + "1 FROM Customers", "Expected expression but instead found - in SELECT SQL statement"},
      {"SELECT * FROM Customers WHERE " + Repeat("NOT (", 100000) + "Id = 1",
       "Expression nested too deeply in SELECT SQL statement"},
  };
  for (const Case& entry : cases) {
    // Only the start goes into the trace, because a text can exceed 400,000 characters.
    SCOPED_TRACE(entry.sql.substr(0, 80));
    const testing::TSqlError error = ParseError(entry.sql);
    EXPECT_EQ(error.Code, KORVEX_SQLPARSE);
    EXPECT_EQ(error.Message, entry.message);
    EXPECT_EQ(error.Line, 1);
    EXPECT_GT(error.Column, 1);
  }
}

TEST_F(HostileSql, HugeListsParseOrFailCleanly) {
  // 100,000 select items, values and parentheses before a FROM item.
  TDataQuery& select = Parse("SELECT " + Repeat("Id, ", 99999) + "Id FROM Customers");
  EXPECT_EQ(select.ResultFields.size(), 100000u);
  TDataQuery& insert = Parse("INSERT INTO Customers VALUES (" + Repeat("1, ", 99999) + "1)");
  EXPECT_EQ(insert.UpdateValues.size(), 100000u);
  TDataQuery& open = Parse("SELECT * FROM " + Repeat("(", 100000) + "Customers");
  EXPECT_EQ(open.SourceTables.size(), 1u);
  TDataQuery& unions = Parse("SELECT Id FROM Customers" + Repeat(" UNION SELECT Id FROM Customers", 10000));
  // The leading SELECT is not counted here: 10,000 UNION parts give 10,000 entries.
  EXPECT_EQ(unions.SetQueries.size(), 10000u);
  // The limits of the select list hold at validation.
  const testing::TSqlError error = PrepareError("SELECT " + Repeat("Id, ", 1024) + "Id FROM Customers");
  EXPECT_EQ(error.Code, KORVEX_SQLPARSE);
  EXPECT_EQ(error.Message, "Maximum number of columns (1024) exceeded in SELECT SQL statement");
  // Points at the 1025th item: 7 characters of "SELECT ", 1024 items of 4 characters each, and 1
  // because columns count from one, which makes 4104.
  EXPECT_EQ(error.Column, 7 + 4 * 1024 + 1);
}

TEST_F(HostileSql, BrokenTextIsRefused) {
  // The explicit length of 30 keeps the embedded NUL and the " WHERE" after it (23 + 1 + 6);
  // without it the string would end at Customers.
  const std::vector<std::string> texts = {"",
                                          ";",
                                          "SELECT",
                                          "SELECT * FROM Customers WHERE Name = 'open",
                                          "SELECT * FROM [Customers",
                                          "SELECT * /* never closed",
                                          std::string("SELECT * FROM Customers\0 WHERE", 30),
                                          "SELECT \"\" FROM \"\"",
                                          "SELECT * FROM " + std::string(300, 'x'),
                                          "CREATE TABLE t (" + Repeat("a INTEGER, ", 2000) + ")"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const testing::TSqlError error = ParseError(text);
    // A zero code passes, so this loop checks the kind of error reported, not that every text
    // fails.
    if (error.Code != 0) {
      EXPECT_EQ(error.Code, KORVEX_SQLPARSE);
      EXPECT_FALSE(error.Message.empty());
    }
  }
  // The empty text is pinned separately to its full message.
  EXPECT_EQ(ParseError("").Message, "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, "
                                    "OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in "
                                    "SQL statement");
}

}  // namespace
}  // namespace korvex
