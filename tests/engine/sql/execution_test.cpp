// Statement execution: the plan frame, statement transactions, timing and
// the rows-affected line, and the kinds that are not built yet.
#include <regex>

#include "engine/values/engine_errors.h"
#include "engine/sql/sql_plan_text.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::SqlTest;
using testing::TSqlError;

// Gives the tests the plan as text that can be compared whole; the run time is the part that
// differs from run to run, so it is masked.
class Execution : public SqlTest {
 protected:
  // Runs the statement and returns its plan with the seconds masked.
  std::string Run(const std::string& sql, TDataCursor** result = nullptr) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    std::string plan;
    statement.Execute(cursor, nullptr, true, &plan);
    if (result) *result = cursor;
    return MaskSeconds(plan);
  }
  // The character set covers exponents as well, so both " in 0.002 seconds" and " in 1.5E-5
  // seconds" become " in # seconds".
  static std::string MaskSeconds(const std::string& plan) {
    return std::regex_replace(plan, std::regex(" in [0-9.E+-]+ seconds"), " in # seconds");
  }
};

const std::string kRule(80, '=');

TEST_F(Execution, TransactionsStartAndEndOnTheStatementsDatabase) {
  const std::string database = directory_->GetDisplayName();
  const std::string none = "No transaction in progress for " + database + " database";
  for (const char* sql : {"COMMIT", "ROLLBACK"}) {
    TSqlError error = ErrorOf([&] { Run(sql); });
    EXPECT_EQ(error.Code, KORVEX_SQLEXEC) << sql;
    EXPECT_EQ(error.Message, none) << sql;
  }
  // The whole frame is compared, so a change to its blank lines or rules shows up here.
  EXPECT_EQ(Run("START TRANSACTION"), kRule + "\r\nSQL statement (Executed with 4.26 Build 3)\r\n" + kRule +
                                          "\r\n\r\nSTART TRANSACTION\r\n\r\n" + kRule +
                                          "\r\n>>>>> 0 rows affected in # seconds\r\n" + kRule);
  EXPECT_TRUE(directory_->TransactionActive());
  // The refused second START leaves the first transaction open, which is why the ROLLBACK below
  // succeeds.
  TSqlError error = ErrorOf([&] { Run("START TRANSACTION"); });
  EXPECT_EQ(error.Message, "Transaction already in progress for " + database + " database");
  Run("ROLLBACK");
  EXPECT_FALSE(directory_->TransactionActive());
  // A restricted transaction over the named tables, ended by a flushed commit.
  Run("START TRANSACTION WITH Customers");
  EXPECT_TRUE(directory_->TransactionActive());
  EXPECT_TRUE(directory_->TransactionRestricted());
  Run("COMMIT FLUSH");
  EXPECT_FALSE(directory_->TransactionActive());
}

TEST_F(Execution, WithoutAPlanNothingIsWrittenButTheCountsAreSet) {
  // Run always asks for a plan, so this test executes the statement itself.
  TQueryStatement& statement = NewStatement();
  statement.Prepare("START TRANSACTION");
  TDataCursor* cursor = nullptr;
  // Starts with text in it to show that Execute clears the string even when no plan is wanted.
  std::string plan = "old";
  statement.Execute(cursor, nullptr, false, &plan);
  EXPECT_TRUE(plan.empty());
  EXPECT_TRUE(statement.PlanText.empty());
  EXPECT_EQ(statement.RowsAffected, 0);
  // Zero is allowed, since a statement this short may take no measurable time.
  EXPECT_GE(statement.ExecutionSeconds, 0);
  EXPECT_EQ(cursor, nullptr);
  Run("ROLLBACK");
}

TEST_F(Execution, JoinsSetOperationsAndSubQueriesRun) {
  for (const char* sql : {"SELECT * FROM Customers, Orders", "SELECT Id FROM Customers UNION SELECT Id FROM Orders",
                          "SELECT Id FROM Customers WHERE Id IN (SELECT CustomerId FROM Orders)",
                          "SELECT * INTO t FROM Customers c JOIN Orders o ON c.Id = o.CustomerId"}) {
    // Code 0 means nothing was raised; the rows themselves are not looked at here.
    TSqlError error = ErrorOf([&] { Run(sql); });
    EXPECT_EQ(error.Code, 0) << sql << ": " << error.Message;
  }
  EXPECT_TRUE(directory_->TableExists("t", false, false));
}

TEST(PlanText, LongItemsWrapAtEightyColumnsAfterABreakCharacter) {
  // The a's and the space fill 71 columns and the b's would pass 80, so the line breaks after the
  // space. The c's do not fit behind the comma either, and with no break character among them they
  // are cut at 80, leaving 5.
  const std::string words = std::string(70, 'a') + " " + std::string(20, 'b') + "," + std::string(85, 'c');
  EXPECT_EQ(WrapPlanText(words),
            std::string(70, 'a') + " \r\n" + std::string(20, 'b') + ",\r\n" + std::string(80, 'c') + "\r\nccccc");
  // A lone "\n" comes out as "\r\n", while an existing "\r\n" is not doubled.
  EXPECT_EQ(WrapPlanText("one\r\ntwo\nthree"), "one\r\ntwo\r\nthree");
  EXPECT_EQ(WrapPlanText(""), "");
}

TEST(PlanText, PasswordsGivenInSqlAreMasked) {
  // The doubled quote belongs to the password, so se''cret is masked as one literal. The mask has
  // eight stars whatever the length, and the DESCRIPTION literal is kept.
  EXPECT_EQ(MaskPasswordsInSql("CREATE TABLE t (a INTEGER) ENCRYPTED WITH 'se''cret' DESCRIPTION 'x'"),
            "CREATE TABLE t (a INTEGER) ENCRYPTED WITH '********' DESCRIPTION 'x'");
  // Lower case, a line break between the two words and double quotes are recognised too.
  EXPECT_EQ(MaskPasswordsInSql("SELECT * INTO x FROM t encrypted\n with \"pw\""),
            "SELECT * INTO x FROM t encrypted\n with \"********\"");
  // Here Encrypted is a column and 'with' a literal, so there is no password clause and the text
  // stays as it is.
  EXPECT_EQ(MaskPasswordsInSql("SELECT Encrypted FROM t WHERE a = 'with'"),
            "SELECT Encrypted FROM t WHERE a = 'with'");
}

}  // namespace
}  // namespace korvex
