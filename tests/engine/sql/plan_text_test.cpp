// Golden plan texts of canonical statements (seconds masked).
#include <regex>

#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

// Pins down the plan text the engine writes for a statement. SetUp fills Orders with twenty
// computed rows, and Plan runs one statement and returns its plan with the run time masked and
// line ends made uniform. One test compares whole plan texts, the other looks for single sentences
// in them. The row counts, covered rows and byte costs in the expected texts belong to exactly
// this data, so a change to the rows in SetUp means working those texts out again. Google Test
// builds a new fixture for each test, while the cases inside one test share its tables and run in
// the order listed.
class GoldenPlan : public testing::SqlTest {
 protected:
  // The base SetUp has to run first: the cursor below needs directory_, and Orders is opened here,
  // not created. Customers gets no rows, which is why the plan that reads it says "has 0 rows".
  void SetUp() override {
    SqlTest::SetUp();
    TDataCursor cursor(*directory_);
    cursor.SetTableName("Orders");
    cursor.OpenCursor();
    // One buffer serves all twenty rows; it is reset and filled again for each append.
    std::vector<uint8_t> record = cursor.NewRecord();
    // The values are handed over by address, so each local keeps the C++ type that fits its field:
    // int32_t for the two whole-number fields, double for the total. Changing the loop variable to
    // another width would change the bytes behind &id.
    for (int32_t id = 1; id <= 20; ++id) {
      // Gives the values 0 to 3, five rows each. CustomerId = 2 therefore meets ids 2, 6, 10, 14
      // and 18, the "5 rows affected" of its plan, and COUNT(*) > 4 keeps all four groups because
      // each has exactly five rows.
      const int32_t customer = id % 4;
      // Totals run from 1.5 to 30 in steps of 1.5, all exact in binary, so comparisons with them
      // have no rounding doubt. Total > 10 starts at id 7 (10.5) and leaves 14 rows. Total < 20
      // together with CustomerId = 1 takes ids 1, 5, 9 and 13 (19.5) but not 17 (25.5), hence 4
      // rows.
      const double total = id * 1.5;
      // Starts each row from an initialised record, so nothing of the row before it stays in the
      // shared buffer.
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.SetFieldData(2, record.data(), false, false, &customer);
      cursor.SetFieldData(3, record.data(), false, false, &total);
      cursor.AppendRecord(record.data());
    }
    // Loading ends before a statement runs; the table openings the plans report are those of the
    // statements themselves.
    cursor.CloseCursor();
  }

  // Executes the statement for real rather than only explaining it, so statements such as SELECT
  // INTO or START TRANSACTION take effect and can be seen by later cases of the same test. The
  // result rows are not looked at; only the plan is returned.
  std::string Plan(const std::string& sql, bool live = false) {
    TQueryStatement& statement = NewStatement();
    // Set before Prepare, so the request is in place for both preparing and executing. It is a
    // request: whether the result became live is read from the plan's "Result set will be" line.
    statement.RequestLive = live;
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    std::string plan;
    // The second argument is the place for parameter values, and these statements have none. The
    // plan comes back through the last argument, while the cursor only satisfies the signature.
    statement.Execute(cursor, nullptr, true, &plan);
    // The run time differs from run to run and would break an exact comparison. The character
    // class also takes exponent forms, so both " in 0.015 seconds" and " in 1.5E-5 seconds" become
    // " in # seconds". The words around the number are part of the pattern, which leaves other
    // figures, such as row counts and costs, untouched.
    plan = std::regex_replace(plan, std::regex(" in [0-9.E+-]+ seconds"), " in # seconds");
    // The expected texts are literals with plain line feeds, so carriage returns have to go before
    // comparing.
    return std::regex_replace(plan, std::regex("\r\n"), "\n");
  }
};

// Each statement with its plan: the frame, "Tables Involved", the result
// set's generation (live or canned, the row form and the order), the WHERE
// lines and the rows-affected line; a password given in SQL never shows.
TEST_F(GoldenPlan, CanonicalStatements) {
  // One statement, the kind of result to ask for, and the complete plan expected for it.
  struct TCase {
    const char* Sql;
    bool Live;
    // Compared character by character. The literal opens right after the parenthesis and closes
    // right after the last rule, so it has no line break at either end. The version in the heading
    // is not masked and has to agree with the engine's own.
    const char* Plan;
  };
  // Wrapped lines keep the space they were broken at, as in "will be applied " before "to the
  // Orders table"; an editor that strips trailing blanks would make these cases fail. ROLLBACK
  // comes straight after START TRANSACTION to end that transaction before the SELECT INTO, so keep
  // the pair together and in this order.
  const TCase cases[] = {
      {"SELECT * FROM Orders WHERE CustomerId = 2", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT * FROM Orders WHERE CustomerId = 2

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

WHERE Clause Execution
----------------------

The expression:

CustomerId = 2

is OPTIMIZED, covers 5 rows or index keys, costs 63 bytes, and will be applied 
to the Orders table (Orders) before any joins

================================================================================
>>>>> 5 rows affected in # seconds
================================================================================)"},
      {"SELECT Id, Total FROM Orders WHERE Total > 10 ORDER BY Total DESC", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT Id, Total FROM Orders WHERE Total > 10 ORDER BY Total DESC

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

Result set will be ordered by the following column(s) using a case-sensitive 
temporary index:

Total DESC

WHERE Clause Execution
----------------------

The expression:

Total > 10

is UN-OPTIMIZED and will be applied to each candidate row in the Orders table 
(Orders) as the result set is generated

================================================================================
>>>>> 14 rows affected in # seconds
================================================================================)"},
      {"SELECT CustomerId, COUNT(*), SUM(Total) FROM Orders GROUP BY CustomerId HAVING COUNT(*) > 4", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT CustomerId, COUNT(*), SUM(Total) FROM Orders GROUP BY CustomerId HAVING 
COUNT(*) > 4

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more grouped rows

Result set will be grouped by the following column(s) using a temporary index:

CustomerId

The expression:

COUNT(*) > 4

will be applied to each grouped row in the result set after the result set is 
generated

Result set will be ordered by the temporary index created for the grouping

================================================================================
>>>>> 4 rows affected in # seconds
================================================================================)"},
      {"SELECT DISTINCT CustomerId FROM Orders", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT DISTINCT CustomerId FROM Orders

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more distinct rows

Duplicate result set rows will be removed using a temporary index on all of the 
result set columns

================================================================================
>>>>> 4 rows affected in # seconds
================================================================================)"},
      {"SELECT COUNT(*) FROM Orders", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT COUNT(*) FROM Orders

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one grouped row

================================================================================
>>>>> 1 rows affected in # seconds
================================================================================)"},
      {"SELECT COUNT(*) FROM Orders WHERE Total > 3", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT COUNT(*) FROM Orders WHERE Total > 3

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one grouped row

WHERE Clause Execution
----------------------

The expression:

Total > 3

is UN-OPTIMIZED, covers 20 rows or index keys, costs 1120 bytes, and will be 
applied to the Orders table (Orders) before any joins

================================================================================
>>>>> 1 rows affected in # seconds
================================================================================)"},
      {"SELECT Id, CustomerId FROM Orders ORDER BY CustomerId TOP 3", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT Id, CustomerId FROM Orders ORDER BY CustomerId TOP 3

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

Result set will be ordered by the secondary index ByCustomerId for the table 
Orders

================================================================================
>>>>> 3 rows affected in # seconds
================================================================================)"},
      {"SELECT @@IDENTITY", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT @@IDENTITY

Tables Involved
---------------


Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

================================================================================
>>>>> 1 rows affected in # seconds
================================================================================)"},
      {"SELECT Name FROM Customers ORDER BY Name NOCASE", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT Name FROM Customers ORDER BY Name NOCASE

Tables Involved
---------------

Customers (Customers) table opened shared, has 0 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

Result set will be ordered by the following column(s) using a case-insensitive 
temporary index:

Name ASC

================================================================================
>>>>> 0 rows affected in # seconds
================================================================================)"},
      {"START TRANSACTION", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

START TRANSACTION

================================================================================
>>>>> 0 rows affected in # seconds
================================================================================)"},
      {"ROLLBACK", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

ROLLBACK

================================================================================
>>>>> 0 rows affected in # seconds
================================================================================)"},
      {"SELECT * INTO Copy FROM Orders WHERE CustomerId = 1 AND Total < 20 ENCRYPTED WITH 'secret'", false,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT * INTO Copy FROM Orders WHERE CustomerId = 1 AND Total < 20 ENCRYPTED 
WITH '********'

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

WHERE Clause Execution
----------------------

The expression:

CustomerId = 1 AND Total < 20

is PARTIALLY-OPTIMIZED, covers 5 rows or index keys, costs 343 bytes, and will 
be applied to the Orders table (Orders) before any joins

================================================================================
>>>>> 4 rows affected in # seconds
================================================================================)"},
      {"SELECT * FROM Orders WHERE CustomerId = 2", true,
       R"(================================================================================
SQL statement (Executed with 4.26 Build 3)
================================================================================

SELECT * FROM Orders WHERE CustomerId = 2

Tables Involved
---------------

Orders (Orders) table opened shared, has 20 rows

Result Set Generation
---------------------

Result set will be live

Result set will consist of one or more rows

Result set will be ordered by the primary index for the table Orders

WHERE Clause Execution
----------------------

The expression:

CustomerId = 2

is OPTIMIZED, covers 5 rows or index keys, costs 63 bytes, and will be applied 
to the Orders table (Orders) before any joins

================================================================================
>>>>> 5 rows affected in # seconds
================================================================================)"},
  };
  // The left side is a std::string, so the texts are compared by content and not by pointer. A
  // mismatch does not stop the loop: the remaining cases still run, and the SQL text names the one
  // that failed.
  for (const TCase& c : cases) EXPECT_EQ(Plan(c.Sql, c.Live), c.Plan) << c.Sql;
}

// The decisions the canonical statements do not meet, each with its
// sentence (lines joined again where the plan wrapped them).
TEST_F(GoldenPlan, JoinSetAndLiveDecisionsHaveTheirSentences) {
  struct TCase {
    const char* Sql;
    bool Live;
    // Pieces to be found somewhere in the plan, written as they read after unwrapping. A line
    // break inside a piece is a real one that must still be there, as after "index:" or
    // "Sub-query".
    std::vector<const char*> Sentences;
  };
  // ORDER BY CustomerId DESC stands here twice: asked for live it walks the secondary index in
  // reverse, and canned it sorts through a temporary index.
  const TCase cases[] = {
      {"SELECT * FROM Orders", true,
       {"Result set will be live", "Result set will be ordered by the primary index for the table Orders"}},
      {"SELECT * FROM Orders ORDER BY CustomerId DESC", true,
       {"Result set will be live",
        "Result set will be ordered by the secondary index ByCustomerId in reverse for the table Orders"}},
      {"SELECT * FROM Orders ORDER BY Id DESC", true,
       {"Result set will be live", "Result set will be ordered by the primary index in reverse for the table Orders"}},
      {"SELECT * FROM Orders ORDER BY CustomerId DESC", false,
       {"Result set will be canned", "using a case-sensitive temporary index:\n\nCustomerId DESC"}},
      {"SELECT * FROM Orders WHERE NOT (CustomerId = 2)", false,
       {"NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need for "
        "an additional record scan to remove deleted records"}},
      {"SELECT Id FROM Orders UNION SELECT Id FROM Customers", false,
       {"UNION query\n", "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
                          "operations, and any distinct merging will use a temporary index"}},
      {"SELECT Id FROM Orders WHERE CustomerId IN (SELECT Id FROM Customers)", false, {"Sub-query\n"}},
      {"SELECT o.Id FROM Orders o LEFT OUTER JOIN Customers c ON o.CustomerId = c.Id WHERE c.City = 'x'", false,
       {"will be applied to each candidate row in the result set as the result set is generated due to the "
        "Customers table (c) being the target of an OUTER join"}},
      {"SELECT o.Id FROM Orders o INNER JOIN Customers c ON o.CustomerId = c.Id JOINOPTIMIZECOSTS", false,
       {"Costs ARE being taken into account when executing this join\nRemove the JOINOPTIMIZECOSTS clause at the "
        "end of the SQL statement to force the optimizer to stop considering costs when optimizing this join"}},
  };
  // Only a break after a space, comma or hyphen is removed: "case-sensitive \ntemporary
  // index:\n\nCustomerId DESC" loses its first break and keeps the two after the colon. The dashed
  // line under a heading also ends in a hyphen and loses one break, so an expected piece should
  // not run across it.
  for (const TCase& c : cases) {
    // A wrapped line ends after its break character: joined, the sentence is whole.
    const std::string plan = std::regex_replace(Plan(c.Sql, c.Live), std::regex("([ ,-])\n"), "$1");
    // Each piece is searched from the start of the plan, so neither their order nor repeats are
    // checked, and an empty piece would match any plan. A miss prints the joined plan, not the
    // wrapped one.
    for (const char* sentence : c.Sentences)
      EXPECT_NE(plan.find(sentence), std::string::npos) << c.Sql << "\n" << sentence << "\n" << plan;
  }
}

}  // namespace
}  // namespace korvex
