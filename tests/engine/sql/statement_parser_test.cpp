// The statement parser over a corpus: accepted statements parsed into the
// expected members, refused ones with their exact message and position.
#include <functional>

#include "engine/values/path_names.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::SqlTest;
using testing::TSqlError;

// Drives two lists of statements through the parser inside the SqlTest fixture. AcceptedCorpus
// pairs a text with a callback that inspects the TDataQuery returned by Parse. RefusedCorpus pairs
// a text with a message and a fragment of that same text, from which PositionOf works out the
// expected line and column. One test loops over each list and gives every entry a statement object
// of its own. Two further tests call ParseText directly, to check start offsets and the state left
// by a failure. Statements are only parsed here; Prepare is not called.
struct Accepted {
  // Doubles as the trace label, so a failing expectation is reported together with the statement
  // it came from.
  const char* sql;
  // Runs after a successful parse, because Parse raises before the callback is reached. It returns
  // void, as the ASSERT_ macros require: a failed ASSERT_ leaves this callback alone and the loop
  // goes on with the next entry.
  std::function<void(const TDataQuery&)> check;
};

// Uses at() so that a missing table throws std::out_of_range instead of reading past the vector.
// ErrorOf catches engine errors only, so that exception would leave the corpus loop and end the
// test. The index counts from 0, while the table's own Number counts from 1.
const TSourceTable& Table(const TDataQuery& q, size_t i) { return *q.SourceTables.at(i); }

// The list is a function-local static, built on the first call and reused afterwards. Each check
// sees a freshly parsed query, so the entries do not depend on their order and a new one can go
// wherever its section fits.
const std::vector<Accepted>& AcceptedCorpus() {
  static const std::vector<Accepted> corpus = {
      // ---- SELECT ---------------------------------------------------------------
      {"SELECT * FROM Customers",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skSelect);
         // SelectAll stands for the bare star. The qualified form c.* further down is kept as a
         // result field and leaves this flag false.
         EXPECT_TRUE(q.SelectAll);
         // Asserted rather than expected, because the lines below read table 0.
         ASSERT_EQ(q.SourceTables.size(), 1u);
         EXPECT_EQ(Table(q, 0).TableName, "Customers");
         // Without a correlation name the alias falls back to the table name, so later code can
         // look a table up by alias in both cases.
         EXPECT_EQ(Table(q, 0).AliasName, "Customers");
         EXPECT_EQ(Table(q, 0).Number, 1);
         EXPECT_EQ(Table(q, 0).Line, 1);
         // Columns count from 1: "SELECT * FROM " takes 14 characters, so the table name starts at
         // 15.
         EXPECT_EQ(Table(q, 0).Column, 15);
         // The text is kept as written. The entry with a trailing semicolon expects that semicolon
         // to be kept too.
         EXPECT_EQ(q.StatementText, "SELECT * FROM Customers");
         EXPECT_FALSE(q.HasJoins);
       }},
      {"select Name, City from Customers where City = 'Madrid'",
       [](const TDataQuery& q) {
         // operator[] on a vector checks nothing, so the size has to be asserted before field 1 is
         // read.
         ASSERT_EQ(q.ResultFields.size(), 2u);
         EXPECT_EQ(q.ResultFields[1]->SourceColumnName, "City");
         EXPECT_FALSE(q.SelectAll);
         EXPECT_TRUE(q.HasWhere);
         // The condition is dereferenced on the next line, so a missing one must stop the check
         // here.
         ASSERT_TRUE(q.WhereCondition);
         EXPECT_EQ(q.WhereCondition->Operator, opEqual);
       }},
      {"SELECT * FROM Customers;", [](const TDataQuery& q) { EXPECT_EQ(q.StatementText, "SELECT * FROM Customers;"); }},
      {"SELECT ALL DISTINCT Name FROM Customers", [](const TDataQuery& q) { EXPECT_TRUE(q.Distinct); }},
      {"SELECT ALL Name FROM Customers", [](const TDataQuery& q) { EXPECT_FALSE(q.Distinct); }},
      {"SELECT Name AS N, City C FROM Customers c",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.ResultFields[0]->Alias, "N");
         // A given alias also becomes the column's name, and NameGenerated stays false because the
         // name came from the statement.
         EXPECT_EQ(q.ResultFields[0]->ColumnName, "N");
         EXPECT_FALSE(q.ResultFields[0]->NameGenerated);
         // The AS keyword is optional: "City C" yields the same kind of alias as "Name AS N", and
         // the same holds for the table "Customers c".
         EXPECT_EQ(q.ResultFields[1]->Alias, "C");
         EXPECT_EQ(Table(q, 0).AliasName, "c");
       }},
      {"SELECT c.* FROM Customers AS c",
       [](const TDataQuery& q) {
         // A qualified star is one result field: the qualifier goes to TableAlias and the star
         // itself to SourceColumnName. It is not expanded into columns at this stage.
         EXPECT_EQ(q.ResultFields[0]->TableAlias, "c");
         EXPECT_EQ(q.ResultFields[0]->SourceColumnName, "*");
         EXPECT_EQ(q.ResultFields[0]->ColumnName, "");
         EXPECT_FALSE(q.SelectAll);
       }},
      {"SELECT * INTO Archive FROM Customers", [](const TDataQuery& q) { EXPECT_EQ(q.TargetTableName, "Archive"); }},
      {"SELECT * FROM Customers EXCLUSIVE", [](const TDataQuery& q) { EXPECT_TRUE(Table(q, 0).Exclusive); }},
      {"SELECT * FROM Customers c EXCLUSIVE, Orders o",
       [](const TDataQuery& q) {
         // A comma between two tables already counts as a join, with no JOIN keyword in the text.
         EXPECT_TRUE(q.HasJoins);
         // EXCLUSIVE belongs to the table it follows, so the flag is set on Customers and must not
         // spread to Orders.
         EXPECT_TRUE(Table(q, 0).Exclusive);
         EXPECT_FALSE(Table(q, 1).Exclusive);
         EXPECT_EQ(Table(q, 1).Number, 2);
         EXPECT_EQ(Table(q, 1).AliasName, "o");
         // Customers starts at 15, "Customers c EXCLUSIVE, " takes 23 characters, and so Orders
         // starts at 38.
         EXPECT_EQ(Table(q, 1).Column, 38);
       }},
      {"SELECT * FROM Customers c JOIN Orders o ON c.Id = o.CustomerId",
       [](const TDataQuery& q) {
         ASSERT_EQ(q.JoinExpressions.size(), 1u);
         // A plain JOIN means an inner join; the next entry spells out INNER and expects the same
         // kind.
         EXPECT_EQ(q.JoinExpressions[0]->Kind, jkInner);
         // Compares addresses: the join must refer to the very table object held in SourceTables,
         // not to a second one with equal contents.
         EXPECT_EQ(q.JoinExpressions[0]->JoinedTable, q.SourceTables[1].get());
         EXPECT_TRUE(q.HasJoins);
         EXPECT_EQ(q.JoinExpressions[0]->Condition->Operator, opEqual);
       }},
      {"SELECT * FROM Customers c INNER JOIN Orders o ON c.Id = o.CustomerId",
       [](const TDataQuery& q) { EXPECT_EQ(q.JoinExpressions[0]->Kind, jkInner); }},
      {"SELECT * FROM Customers c LEFT OUTER JOIN Orders o ON c.Id = o.CustomerId",
       [](const TDataQuery& q) { EXPECT_EQ(q.JoinExpressions[0]->Kind, jkLeftOuter); }},
      {"SELECT * FROM Customers c LEFT JOIN Orders o ON c.Id = o.CustomerId",
       [](const TDataQuery& q) { EXPECT_EQ(q.JoinExpressions[0]->Kind, jkLeftOuter); }},
      {"SELECT * FROM Customers c RIGHT OUTER JOIN Orders o ON c.Id = o.CustomerId",
       [](const TDataQuery& q) { EXPECT_EQ(q.JoinExpressions[0]->Kind, jkRightOuter); }},
      {"SELECT * FROM Customers c RIGHT JOIN Orders o EXCLUSIVE ON c.Id = o.CustomerId",
       [](const TDataQuery& q) {
         // EXCLUSIVE stands after the correlation name and before ON. The entry also shows that
         // OUTER may be left out without changing the join kind.
         EXPECT_EQ(q.JoinExpressions[0]->Kind, jkRightOuter);
         EXPECT_TRUE(Table(q, 1).Exclusive);
       }},
      {"SELECT * FROM ((Customers c JOIN Orders o ON c.Id = o.CustomerId) JOIN Orders p ON p.Id = o.Id)",
       [](const TDataQuery& q) {
         // Nested parentheses flatten into one table list and one join list: three tables joined
         // by two conditions. Orders may appear twice because o and p differ; a repeated
         // correlation name is refused in the other corpus.
         EXPECT_EQ(q.SourceTables.size(), 3u);
         EXPECT_EQ(q.JoinExpressions.size(), 2u);
       }},
      {"SELECT * FROM (Customers", [](const TDataQuery& q) { EXPECT_EQ(q.SourceTables.size(), 1u); }},
      {"SELECT * FROM Customers WHERE Id = 1", [](const TDataQuery& q) { EXPECT_EQ(Table(q, 0).AliasName, "Customers"); }},
      {"SELECT City, COUNT(*) FROM Customers GROUP BY City HAVING COUNT(*) > 1",
       [](const TDataQuery& q) {
         // Separate flags record that GROUP BY and HAVING were written, next to the lists and
         // conditions that hold their contents.
         EXPECT_TRUE(q.HasGroupBy);
         ASSERT_EQ(q.GroupByFields.size(), 1u);
         EXPECT_EQ(q.GroupByFields[0]->ColumnName, "City");
         EXPECT_TRUE(q.HasHaving);
         EXPECT_EQ(q.ResultFields[1]->Aggregate, agCount);
         // CountStar tells COUNT(*) from a count over a column; Aggregate alone would be agCount
         // in this entry without saying what is counted.
         EXPECT_TRUE(q.ResultFields[1]->CountStar);
       }},
      {"SELECT City FROM Customers GROUP BY City, 1",
       [](const TDataQuery& q) {
         ASSERT_EQ(q.GroupByFields.size(), 2u);
         // A number in GROUP BY is a position in the select list, held in ColumnNumber instead of
         // ColumnName. The first item of this entry is a name, the second the position 1.
         EXPECT_EQ(q.GroupByFields[1]->ColumnNumber, 1);
       }},
      {"SELECT Name FROM Customers c ORDER BY c.Name DESC, 1 ASC NOCASE",
       [](const TDataQuery& q) {
         ASSERT_EQ(q.OrderByFields.size(), 2u);
         EXPECT_TRUE(q.OrderByFields[0]->Descending);
         // The qualifier is kept apart from the column name, as it is for result fields.
         EXPECT_EQ(q.OrderByFields[0]->TableAlias, "c");
         EXPECT_EQ(q.OrderByFields[1]->ColumnNumber, 1);
         EXPECT_FALSE(q.OrderByFields[1]->Descending);
         // NOCASE is recorded on the query rather than on a sort field, so it covers the whole
         // ORDER BY. Written a second time, it is refused as text after the end of the statement.
         EXPECT_TRUE(q.OrderByNoCase);
         // The sort was written in the statement; the subquery entries below show the case where
         // the parser supplies one.
         EXPECT_FALSE(q.ImplicitOrderBy);
       }},
      {"SELECT Name FROM Customers ORDER BY Name DESCENDING",
       [](const TDataQuery& q) { EXPECT_TRUE(q.OrderByFields[0]->Descending); }},
      {"SELECT Name FROM Customers ORDER BY Name ASCENDING",
       [](const TDataQuery& q) { EXPECT_FALSE(q.OrderByFields[0]->Descending); }},
      {"SELECT * FROM Customers TOP 10 LOCALE CODE 0 ENCRYPTED WITH 'pw' NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
       [](const TDataQuery& q) {
         // The trailing clauses have a fixed order: TOP, LOCALE, ENCRYPTED WITH, NOJOINOPTIMIZE,
         // JOINOPTIMIZECOSTS. Each may be left out, but the refused corpus rejects TOP after
         // NOJOINOPTIMIZE and LOCALE after ENCRYPTED.
         EXPECT_EQ(q.TopCount, 10);
         // Code 0 is a valid locale, so LocaleId cannot show by itself whether the clause was
         // present; LocaleGiven does.
         EXPECT_TRUE(q.LocaleGiven);
         EXPECT_EQ(q.LocaleId, 0u);
         EXPECT_TRUE(q.Encrypted);
         EXPECT_EQ(q.Password, "pw");
         EXPECT_TRUE(q.NoJoinOptimize);
         EXPECT_TRUE(q.JoinOptimizeCosts);
       }},
      {"SELECT * FROM Customers ENCRYPTED WITH ''",
       [](const TDataQuery& q) {
         EXPECT_FALSE(q.Encrypted);
         // Two separate facts: EncryptionGiven says the clause was written, Encrypted says whether
         // the result is to be encrypted. Code that tests only one of them loses this case.
         EXPECT_TRUE(q.EncryptionGiven);
       }},
      {"SELECT * FROM Customers JOINOPTIMIZECOSTS", [](const TDataQuery& q) { EXPECT_TRUE(q.JoinOptimizeCosts); }},
      {"SELECT @@IDENTITY",
       [](const TDataQuery& q) {
         EXPECT_TRUE(q.SelectIdentity);
         // This form has no FROM, so code that reads table 0 has to test SelectIdentity or the
         // table list first.
         EXPECT_TRUE(q.SourceTables.empty());
       }},
      {"SELECT @@identity;", [](const TDataQuery& q) { EXPECT_TRUE(q.SelectIdentity); }},
      {"(SELECT Name FROM Customers)",
       [](const TDataQuery& q) {
         // The outer parentheses are recorded as a flag and do not create a nested query.
         EXPECT_TRUE(q.Parenthesised);
         EXPECT_EQ(q.StatementKind, skSelect);
       }},
      {"SELECT Id FROM Customers UNION SELECT Id FROM Orders",
       [](const TDataQuery& q) {
         ASSERT_EQ(q.SetQueries.size(), 1u);
         // The first SELECT is the query itself and the ones after it go into SetQueries. The
         // operator is stored on the right-hand query, the one it introduces.
         EXPECT_EQ(q.SetQueries[0]->SetOperation, soUnion);
         EXPECT_TRUE(q.SetQueries[0]->RequestLive);
         // The member query holds just its own part of the text, while the outer query keeps the
         // whole statement, the member included.
         EXPECT_EQ(q.SetQueries[0]->StatementText, "SELECT Id FROM Orders");
         EXPECT_EQ(q.StatementText, "SELECT Id FROM Customers UNION SELECT Id FROM Orders");
       }},
      {"SELECT Id FROM Customers UNION ALL SELECT Id FROM Orders",
       [](const TDataQuery& q) { EXPECT_EQ(q.SetQueries[0]->SetOperation, soUnionAll); }},
      {"SELECT Id FROM Customers UNION DISTINCT SELECT Id FROM Orders",
       [](const TDataQuery& q) { EXPECT_EQ(q.SetQueries[0]->SetOperation, soUnion); }},
      {"SELECT Id FROM Customers INTERSECT SELECT Id FROM Orders",
       [](const TDataQuery& q) { EXPECT_EQ(q.SetQueries[0]->SetOperation, soIntersect); }},
      {"SELECT Id FROM Customers INTERSECT ALL SELECT Id FROM Orders",
       [](const TDataQuery& q) { EXPECT_EQ(q.SetQueries[0]->SetOperation, soIntersectAll); }},
      {"SELECT Id FROM Customers EXCEPT SELECT Id FROM Orders",
       [](const TDataQuery& q) { EXPECT_EQ(q.SetQueries[0]->SetOperation, soExcept); }},
      {"SELECT Id FROM Customers EXCEPT ALL SELECT Id FROM Orders",
       [](const TDataQuery& q) { EXPECT_EQ(q.SetQueries[0]->SetOperation, soExceptAll); }},
      {"SELECT Id FROM Customers UNION SELECT Id FROM Orders WHERE Id > 2 ORDER BY 1 TOP 3",
       [](const TDataQuery& q) {
         // ORDER BY and TOP at the end apply to the combined result, so they land on the outer
         // query even though they follow the second SELECT. The WHERE before them stays with that
         // second SELECT.
         EXPECT_TRUE(q.HasOrderBy);
         EXPECT_EQ(q.TopCount, 3);
         EXPECT_FALSE(q.SetQueries[0]->HasOrderBy);
         EXPECT_TRUE(q.SetQueries[0]->HasWhere);
         // -1 marks a query without a TOP clause; the 3 must not be stored on the member as well.
         EXPECT_EQ(q.SetQueries[0]->TopCount, -1);
       }},
      {"(SELECT Id FROM Customers) UNION (SELECT Id FROM Orders)",
       [](const TDataQuery& q) { EXPECT_TRUE(q.SetQueries[0]->Parenthesised); }},
      {"SELECT Id FROM Customers UNION SELECT Id FROM Orders UNION ALL SELECT CustomerId FROM Orders",
       [](const TDataQuery& q) {
         // A chain of set operations is a flat list: three SELECTs give two entries, each with its
         // own operator. The first UNION belongs to entry 0 and the UNION ALL to entry 1.
         ASSERT_EQ(q.SetQueries.size(), 2u);
         EXPECT_EQ(q.SetQueries[1]->SetOperation, soUnionAll);
       }},
      {"SELECT * FROM Customers WHERE Id IN (SELECT CustomerId FROM Orders)",
       [](const TDataQuery& q) {
         ASSERT_EQ(q.SubQueries.size(), 1u);
         const TDataQuery& sub = *q.SubQueries[0];
         // QueryRole separates a subquery in a condition from the source of an INSERT, although
         // both are held in SubQueries.
         EXPECT_EQ(sub.QueryRole, qrSubQuery);
         // The back link must point to the query under check itself, hence the comparison of
         // addresses.
         EXPECT_EQ(sub.ParentQuery, &q);
         // A subquery without an ORDER BY is given one on its column 1. HasOrderBy is therefore
         // true although the text has no such clause, and ImplicitOrderBy is what tells the two
         // cases apart.
         EXPECT_TRUE(sub.ImplicitOrderBy);
         EXPECT_TRUE(sub.HasOrderBy);
         ASSERT_EQ(sub.OrderByFields.size(), 1u);
         EXPECT_EQ(sub.OrderByFields[0]->ColumnNumber, 1);
         // The subquery's text leaves out the surrounding parentheses; the outer text keeps them.
         EXPECT_EQ(sub.StatementText, "SELECT CustomerId FROM Orders");
         EXPECT_EQ(q.StatementText, "SELECT * FROM Customers WHERE Id IN (SELECT CustomerId FROM Orders)");
         // IN over a subquery has an operator of its own, and NOT IN is a further operator rather
         // than a negation wrapped around this one.
         EXPECT_EQ(q.WhereCondition->Operator, opInSubQuery);
       }},
      {"SELECT * FROM Customers WHERE Id NOT IN (SELECT CustomerId FROM Orders ORDER BY CustomerId DESC)",
       [](const TDataQuery& q) {
         // A written ORDER BY takes the place of the implicit one, and its direction is kept.
         EXPECT_FALSE(q.SubQueries[0]->ImplicitOrderBy);
         EXPECT_TRUE(q.SubQueries[0]->OrderByFields[0]->Descending);
         EXPECT_EQ(q.WhereCondition->Operator, opNotInSubQuery);
       }},
      {"SELECT * FROM Customers WHERE Id IN (SELECT CustomerId FROM Orders UNION SELECT Id FROM Orders)",
       [](const TDataQuery& q) { EXPECT_EQ(q.SubQueries[0]->SetQueries.size(), 1u); }},
      {"SELECT * FROM Customers WHERE Id IN (SELECT CustomerId FROM Orders) AND Name IN (SELECT Name FROM "
       "Customers WHERE City IN (SELECT City FROM Customers))",
       [](const TDataQuery& q) {
         // Subqueries belong to the query that directly contains them. The statement has three,
         // but the innermost one is inside the second, so the outer query counts two.
         ASSERT_EQ(q.SubQueries.size(), 2u);
         EXPECT_EQ(q.SubQueries[1]->SubQueries.size(), 1u);
       }},
      {"SELECT Name FROM Customers WHERE Id = ? AND City = ?",
       [](const TDataQuery& q) { EXPECT_EQ(q.Statement->Parameters().size(), 2u); }},
      {"SELECT /* every column */ * FROM Customers -- the whole table",
       [](const TDataQuery& q) { EXPECT_TRUE(q.SelectAll); }},
      {"SELECT [Name] FROM [Customers] [WHERE]", [](const TDataQuery& q) { EXPECT_EQ(Table(q, 0).AliasName, "WHERE"); }},
      {"SELECT *\nFROM Customers\nWHERE Id = 1",
       [](const TDataQuery& q) {
         EXPECT_EQ(Table(q, 0).Line, 2);
         EXPECT_EQ(Table(q, 0).Column, 6);
       }},
      {"SELECT * FROM Memory\\Customers",
       [](const TDataQuery& q) {
         // The doubled backslash is C++ escaping; the statement itself has a single one. What
         // stands before it becomes the database name.
         EXPECT_EQ(Table(q, 0).DatabaseName, "Memory");
         EXPECT_EQ(Table(q, 0).TableName, "Customers");
       }},
      {"SELECT * FROM \"C:/Data/Customers.dat\" x",
       [](const TDataQuery& q) {
         // A quoted path is split in two: the folder becomes DatabaseName, and the file name
         // without its extension becomes TableName.
         EXPECT_EQ(Table(q, 0).DatabaseName, "C:/Data");
         EXPECT_EQ(Table(q, 0).TableName, "Customers");
         EXPECT_EQ(Table(q, 0).AliasName, "x");
       }},
      {"SELECT SUM(Total) * 2, MAX(Placed) FROM Orders",
       [](const TDataQuery& q) {
         // SUM(Total) * 2 is an expression around an aggregate, so the sum goes into
         // AggregateFields as a hidden field for the expression to use.
         EXPECT_TRUE(q.ResultFields[0]->ContainsAggregates);
         EXPECT_TRUE(q.HasAggregateExpressions);
         // The list has one entry, not two: MAX(Placed) is a whole result column and carries its
         // aggregate itself, as the last line of this check shows.
         ASSERT_EQ(q.AggregateFields.size(), 1u);
         EXPECT_TRUE(q.AggregateFields[0]->HiddenAggregate);
         EXPECT_EQ(q.ResultFields[1]->Aggregate, agMax);
       }},
      {"SELECT AVG(Total), STDDEV(Total), RUNSUM(Total) FROM Orders",
       [](const TDataQuery& q) {
         // These functions raise flags on the query besides appearing as result fields, so a
         // reader of the query need not scan the fields for them.
         EXPECT_TRUE(q.HasAverage);
         EXPECT_TRUE(q.HasStdDev);
         EXPECT_TRUE(q.HasRunningSum);
       }},
      // ---- INSERT -----------------------------------------------------------------
      {"INSERT INTO Customers VALUES (1, 'Ana', 'Madrid', NULL, NULL)",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skInsert);
         EXPECT_TRUE(q.RequestLive);
         // An INSERT without a column list gets a single field named * in place of the real
         // columns. Fields and values therefore differ in number here, 1 against 5, and must not
         // be walked in parallel.
         ASSERT_EQ(q.UpdateFields.size(), 1u);
         EXPECT_EQ(q.UpdateFields[0]->ColumnName, "*");
         EXPECT_EQ(q.UpdateValues.size(), 5u);
         // Value expressions keep their source text, quotes included. Column defaults in CREATE
         // TABLE differ: there the quotes are removed.
         EXPECT_EQ(q.UpdateValues[1]->Text, "'Ana'");
       }},
      {"INSERT INTO Customers (Id, Name) VALUES (?, ?)",
       [](const TDataQuery& q) {
         // With a column list there is one field for each name, in the order written.
         ASSERT_EQ(q.UpdateFields.size(), 2u);
         EXPECT_EQ(q.UpdateFields[1]->ColumnName, "Name");
         // Each ? adds a parameter to the owning statement, not to the query.
         EXPECT_EQ(q.Statement->Parameters().size(), 2u);
       }},
      {"INSERT INTO Customers c EXCLUSIVE (c.Id) VALUES (1)",
       [](const TDataQuery& q) {
         EXPECT_EQ(Table(q, 0).AliasName, "c");
         EXPECT_TRUE(Table(q, 0).Exclusive);
         // A column in the list may be qualified, and the qualifier is kept in TableAlias.
         EXPECT_EQ(q.UpdateFields[0]->TableAlias, "c");
       }},
      {"INSERT INTO Customers SELECT * FROM Customers",
       [](const TDataQuery& q) {
         ASSERT_EQ(q.SubQueries.size(), 1u);
         // The SELECT that feeds an INSERT is held as a subquery with a role of its own.
         EXPECT_EQ(q.SubQueries[0]->QueryRole, qrInsertSource);
         EXPECT_TRUE(q.SubQueries[0]->RequestLive);
         EXPECT_EQ(q.UpdateFields[0]->ColumnName, "*");
       }},
      {"INSERT INTO Customers (Id) SELECT CustomerId FROM Orders COMMIT INTERVAL 100 FLUSH",
       [](const TDataQuery& q) {
         // The COMMIT clause follows the SELECT in the text but belongs to the INSERT, so its
         // values are read from the outer query.
         EXPECT_EQ(q.CommitInterval, 100);
         EXPECT_TRUE(q.CommitIntervalGiven);
         EXPECT_TRUE(q.CommitFlush);
         // Guards against COMMIT being taken for a correlation name: Orders has none here, so its
         // alias must be the table name.
         EXPECT_EQ(q.SubQueries[0]->SourceTables[0]->AliasName, "Orders");
       }},
      {"INSERT INTO Customers VALUES (1) COMMIT FLUSH",
       [](const TDataQuery& q) {
         // FLUSH may stand without INTERVAL, and CommitIntervalGiven then stays false, which keeps
         // a missing interval apart from a given one.
         EXPECT_TRUE(q.CommitFlush);
         EXPECT_FALSE(q.CommitIntervalGiven);
       }},
      // ---- UPDATE -----------------------------------------------------------------
      {"UPDATE Customers SET Name = 'x', City = 'y' WHERE Id = 1",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skUpdate);
         // Fields and values are parallel lists: entry i of UpdateValues is assigned to entry i of
         // UpdateFields.
         EXPECT_EQ(q.UpdateFields.size(), 2u);
         EXPECT_EQ(q.UpdateValues.size(), 2u);
         EXPECT_TRUE(q.HasWhere);
       }},
      {"UPDATE Customers c EXCLUSIVE SET c.Name = UPPER(c.Name)",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.UpdateFields[0]->TableAlias, "c");
         EXPECT_TRUE(Table(q, 0).Exclusive);
         // The value is kept as the text of the expression, including its qualifier.
         EXPECT_EQ(q.UpdateValues[0]->Text, "UPPER(c.Name)");
       }},
      {"UPDATE Customers SET Name = o.Id FROM Customers JOIN Orders o ON Customers.Id = o.CustomerId",
       [](const TDataQuery& q) {
         // The FROM clause names the updated table again, and the parser merges the two mentions:
         // Customers and Orders make two tables, not three. A FROM that starts with another table
         // or correlation name is refused.
         EXPECT_EQ(q.SourceTables.size(), 2u);
         EXPECT_EQ(q.JoinExpressions.size(), 1u);
       }},
      {"UPDATE Customers c SET Name = 'x' FROM Customers c, Orders o WHERE c.Id = o.CustomerId COMMIT INTERVAL 5 "
       "NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
       [](const TDataQuery& q) {
         EXPECT_TRUE(q.HasJoins);
         EXPECT_EQ(q.SourceTables.size(), 2u);
         // COMMIT has to come before the join options; the refused corpus covers the reverse
         // order.
         EXPECT_EQ(q.CommitInterval, 5);
         EXPECT_TRUE(q.NoJoinOptimize);
         EXPECT_TRUE(q.JoinOptimizeCosts);
       }},
      {"UPDATE Customers SET Name = 'x' FROM \"Customers.dat\"", [](const TDataQuery& q) { EXPECT_EQ(q.SourceTables.size(), 1u); }},
      // ---- DELETE -----------------------------------------------------------------
      {"DELETE FROM Customers",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skDelete);
         EXPECT_TRUE(q.RequestLive);
         // The table of a DELETE carries no position, so its Line is 0, whereas the SELECT entry
         // at the top expects 1. Positions count from 1, which makes 0 distinct from a real line.
         EXPECT_EQ(Table(q, 0).Line, 0);
       }},
      {"DELETE FROM Customers c WHERE c.Id = 1 COMMIT FLUSH",
       [](const TDataQuery& q) {
         EXPECT_EQ(Table(q, 0).AliasName, "c");
         EXPECT_TRUE(q.CommitFlush);
       }},
      {"DELETE FROM Customers, Orders WHERE Customers.Id = Orders.CustomerId NOJOINOPTIMIZE",
       [](const TDataQuery& q) {
         // Several tables after FROM are joined by the comma, as in a SELECT.
         EXPECT_TRUE(q.HasJoins);
         EXPECT_TRUE(q.NoJoinOptimize);
       }},
      {"DELETE FROM Customers c LEFT JOIN Orders o ON c.Id = o.CustomerId WHERE o.Id IS NULL",
       [](const TDataQuery& q) { EXPECT_EQ(q.JoinExpressions[0]->Kind, jkLeftOuter); }},
      // ---- CREATE TABLE -------------------------------------------------------------
      {"CREATE TABLE t (a INTEGER, b VARCHAR(20) NOT NULL DEFAULT 'x', c DECIMAL(10,2), d BYTES(8), PRIMARY KEY (a))",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skCreateTable);
         EXPECT_EQ(q.TargetTableName, "t");
         ASSERT_EQ(q.CreateFields.size(), 4u);
         EXPECT_EQ(q.CreateFields[0]->DataType, dtInteger);
         // For VARCHAR(20) the number in parentheses is the size, and so it is for BYTES(8). In
         // DECIMAL(10,2) the second number is the scale.
         EXPECT_EQ(q.CreateFields[1]->Size, 20);
         EXPECT_TRUE(q.CreateFields[1]->Required);
         // The default is stored without its quotes: 'x' in the statement becomes x.
         EXPECT_EQ(q.CreateFields[1]->DefaultText, "x");
         EXPECT_EQ(q.CreateFields[2]->DataType, dtDecimal);
         EXPECT_EQ(q.CreateFields[2]->Scale, 2);
         EXPECT_EQ(q.CreateFields[3]->Size, 8);
         ASSERT_EQ(q.CreateIndexes.size(), 1u);
         EXPECT_EQ(q.CreateIndexes[0]->Columns[0]->ColumnName, "a");
         // The position is that of the PRIMARY keyword, not of the column in parentheses: 92
         // characters stand before it.
         EXPECT_EQ(q.CreateIndexes[0]->Column, 93);
       }},
      {"CREATE TABLE IF NOT EXISTS t (a INTEGER)", [](const TDataQuery& q) { EXPECT_TRUE(q.IfNotExists); }},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) DESCRIPTION 'x')",
       [](const TDataQuery& q) {
         // A DESCRIPTION after the key's closing parenthesis describes the table, even with no
         // comma before it.
         EXPECT_EQ(q.Description, "x");
         EXPECT_TRUE(q.DescriptionGiven);
       }},
      {"CREATE TABLE t (a INTEGER DESCRIPTION 'col')",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.CreateFields[0]->Description, "col");
         // Directly after a column's type, the same word describes the column, so the table's flag
         // has to stay false.
         EXPECT_FALSE(q.DescriptionGiven);
       }},
      {"CREATE TABLE t (a INTEGER, CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC) COMPRESS FULL)",
       [](const TDataQuery& q) {
         const TCreateIndex& index = *q.CreateIndexes[0];
         // UNIQUE and NOCASE are accepted between the constraint name and PRIMARY KEY, and both
         // are recorded on the index.
         EXPECT_TRUE(index.Unique);
         EXPECT_TRUE(index.NoCase);
         EXPECT_TRUE(index.Columns[0]->Descending);
         // The compression words of an index are stored as numbers: DUPBYTE is 1, TRAILBYTE is 2
         // and FULL is 3, as this entry and the CREATE INDEX ones show.
         EXPECT_EQ(index.Compression, 3);
       }},
      {"CREATE TABLE t (a VARCHAR(10) MIN 'a' MAX 'z' CHARCASE UPPER COMPRESS 5)",
       [](const TDataQuery& q) {
         const TCreateField& f = *q.CreateFields[0];
         EXPECT_EQ(f.MinimumText, "a");
         EXPECT_EQ(f.MaximumText, "z");
         // UPPER is stored as 2, and CHARCASE stands after the limits. A DEFAULT placed after
         // CHARCASE is refused.
         EXPECT_EQ(f.CharCase, 2);
         // A column's COMPRESS takes a number, unlike the one on an index, which takes a word.
         EXPECT_EQ(f.Compression, 5);
         EXPECT_TRUE(f.CompressionGiven);
       }},
      {"CREATE TABLE t (a INTEGER DEFAULT -1 MINIMUM -5 MAXIMUM +10)",
       [](const TDataQuery& q) {
         // Limits and defaults are held as text with their sign, so +10 keeps its plus; no
         // conversion to the column's type has happened yet.
         EXPECT_EQ(q.CreateFields[0]->DefaultText, "-1");
         EXPECT_EQ(q.CreateFields[0]->MinimumText, "-5");
         EXPECT_EQ(q.CreateFields[0]->MaximumText, "+10");
       }},
      {"CREATE TABLE t (a TIMESTAMP DEFAULT CURRENT_TIMESTAMP, b BOOLEAN DEFAULT TRUE, c GUID DEFAULT CURRENT_GUID, "
       "d FLOAT DEFAULT 1.5)",
       [](const TDataQuery& q) {
         // Keyword defaults are kept as words and not evaluated. Turning CURRENT_TIMESTAMP into a
         // value here would freeze the time of parsing.
         EXPECT_EQ(q.CreateFields[0]->DefaultText, "CURRENT_TIMESTAMP");
         EXPECT_EQ(q.CreateFields[1]->DefaultText, "TRUE");
         EXPECT_EQ(q.CreateFields[2]->DefaultText, "CURRENT_GUID");
         EXPECT_EQ(q.CreateFields[3]->DefaultText, "1.5");
       }},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b VARCHAR(5) UNIQUE)",
       [](const TDataQuery& q) {
         // Both inline forms end up in the same index list: first the primary key from column a,
         // then the unique index from column b.
         ASSERT_EQ(q.CreateIndexes.size(), 2u);
         // PRIMARY KEY without the word UNIQUE does not set Unique at parse time, so that flag
         // cannot be used here to recognise a primary key.
         EXPECT_FALSE(q.CreateIndexes[0]->Unique);
         EXPECT_TRUE(q.CreateIndexes[1]->Unique);
         // An inline UNIQUE has no name of its own and takes that of its column.
         EXPECT_EQ(q.CreateIndexes[1]->IndexName, "b");
       }},
      {"CREATE TABLE t (a INTEGER NULLABLE)",
       [](const TDataQuery& q) {
         EXPECT_FALSE(q.CreateFields[0]->Required);
         // NULLABLE leaves Required false, the same as saying nothing would, so RequiredGiven
         // records that the choice was written.
         EXPECT_TRUE(q.CreateFields[0]->RequiredGiven);
       }},
      {"CREATE TABLE t (a MEMO, TEXT INDEX (a) STOP WORDS 'de la' SPACE CHARS ' ,' INCLUDE CHARS 'a' + 'b' "
       "DESCRIPTION 'x' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 0 ENCRYPTED WITH 'k' "
       "USER MAJOR VERSION 2 USER MINOR VERSION 3 LAST AUTOINC 100)",
       [](const TDataQuery& q) {
         // TextIndex and StopWords may be absent, so each is asserted before it is dereferenced.
         ASSERT_TRUE(q.TextIndex);
         EXPECT_EQ(q.TextIndex->Columns.size(), 1u);
         ASSERT_TRUE(q.StopWords);
         // The string is split into words at the space, giving a list of two.
         EXPECT_EQ(*q.StopWords, (std::vector<std::string>{"de", "la"}));
         // A character set is filled from the characters of the string: ' ,' adds the space and
         // the comma.
         EXPECT_TRUE(q.SpaceChars.test(' '));
         EXPECT_TRUE(q.SpaceChars.test(','));
         // The constant may be an expression: 'a' + 'b' is joined first, and then both letters
         // enter the set.
         EXPECT_TRUE(q.IncludeChars.test('a'));
         EXPECT_TRUE(q.IncludeChars.test('b'));
         EXPECT_EQ(q.IndexPageSize, 8192u);
         EXPECT_EQ(q.BlobBlockSize, 1024u);
         EXPECT_TRUE(q.Encrypted);
         EXPECT_EQ(q.UserMajorVersion, 2);
         EXPECT_EQ(q.UserMinorVersion, 3);
         EXPECT_EQ(q.LastAutoInc, 100);
         // One flag covers the table options as a group, in addition to the individual values
         // checked above.
         EXPECT_TRUE(q.TableOptionsChanged);
       }},
      {"CREATE TABLE t (a MEMO, TEXT INDEX ())", [](const TDataQuery& q) { EXPECT_TRUE(q.TextIndex->Columns.empty()); }},
      // ---- CREATE INDEX -------------------------------------------------------------
      {"CREATE INDEX ByName ON Customers (Name)",
       [](const TDataQuery& q) {
         // CREATE INDEX uses the same CreateIndexes list as CREATE TABLE, here with the index name
         // given in the statement.
         EXPECT_EQ(q.StatementKind, skCreateIndex);
         EXPECT_EQ(q.TargetTableName, "Customers");
         EXPECT_EQ(q.CreateIndexes[0]->IndexName, "ByName");
         EXPECT_FALSE(q.CreateIndexes[0]->Unique);
       }},
      {"CREATE UNIQUE INDEX i ON Customers (Name DESC, City)",
       [](const TDataQuery& q) {
         EXPECT_TRUE(q.CreateIndexes[0]->Unique);
         EXPECT_TRUE(q.CreateIndexes[0]->Columns[0]->Descending);
         EXPECT_EQ(q.CreateIndexes[0]->Columns.size(), 2u);
       }},
      {"CREATE NOCASE UNIQUE INDEX i ON Customers (Name)",
       [](const TDataQuery& q) {
         // UNIQUE and NOCASE may come in either order; the next entry has them the other way
         // round.
         EXPECT_TRUE(q.CreateIndexes[0]->Unique);
         EXPECT_TRUE(q.CreateIndexes[0]->NoCase);
       }},
      {"CREATE UNIQUE NOCASE INDEX IF NOT EXISTS i ON Customers (Name) COMPRESS DUPBYTE",
       [](const TDataQuery& q) {
         EXPECT_TRUE(q.CreateIndexes[0]->Unique);
         EXPECT_TRUE(q.CreateIndexes[0]->NoCase);
         // For CREATE INDEX the IF NOT EXISTS flag is held on the query, not on the index entry.
         EXPECT_TRUE(q.IfNotExists);
         EXPECT_EQ(q.CreateIndexes[0]->Compression, 1);
       }},
      {"CREATE NOCASE INDEX i ON Customers (Name ASC) COMPRESS TRAILBYTE",
       [](const TDataQuery& q) { EXPECT_EQ(q.CreateIndexes[0]->Compression, 2); }},
      // ---- ALTER TABLE ----------------------------------------------------------------
      {"ALTER TABLE Customers ADD Phone VARCHAR(15)",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skAlterTable);
         // ALTER TABLE reuses the lists of CREATE TABLE and marks each entry with its action:
         // IsAdd, IsRedefine or IsDrop.
         EXPECT_TRUE(q.CreateFields[0]->IsAdd);
         EXPECT_EQ(q.CreateFields[0]->Size, 15);
       }},
      {"ALTER TABLE Customers ADD COLUMN IF NOT EXISTS Phone VARCHAR(15) AT 2 DESCRIPTION 'tel'",
       [](const TDataQuery& q) {
         const TCreateField& f = *q.CreateFields[0];
         // The condition after ADD COLUMN concerns that one column, so it is stored on the field.
         // The IF EXISTS after ALTER TABLE is stored on the query instead.
         EXPECT_TRUE(f.IfNotExists);
         EXPECT_EQ(f.Position, 2);
         EXPECT_EQ(f.Description, "tel");
       }},
      {"ALTER TABLE Customers REDEFINE Name Fullname",
       [](const TDataQuery& q) {
         EXPECT_TRUE(q.CreateFields[0]->IsRedefine);
         // The word after the column name decides the meaning. Fullname is not a data type, so it
         // is the new name, and TypeGiven stays false.
         EXPECT_EQ(q.CreateFields[0]->NewColumnName, "Fullname");
         EXPECT_FALSE(q.CreateFields[0]->TypeGiven);
       }},
      {"ALTER TABLE Customers REDEFINE Name INTEGER",
       [](const TDataQuery& q) {
         // INTEGER is a data type, so it is read as the new type and not as a new name.
         EXPECT_TRUE(q.CreateFields[0]->TypeGiven);
         EXPECT_EQ(q.CreateFields[0]->NewColumnName, "");
       }},
      {"ALTER TABLE Customers REDEFINE COLUMN IF EXISTS Name Fullname VARCHAR(40) AT 0",
       [](const TDataQuery& q) {
         const TCreateField& f = *q.CreateFields[0];
         EXPECT_TRUE(f.IfExists);
         // Here both parts are present: the new name first, then the type, then the position.
         EXPECT_EQ(f.NewColumnName, "Fullname");
         EXPECT_EQ(f.Size, 40);
         EXPECT_EQ(f.Position, 0);
       }},
      {"ALTER TABLE Customers DROP City, DROP COLUMN IF EXISTS Notes",
       [](const TDataQuery& q) {
         // One ALTER TABLE may hold several actions separated by commas. Each gets its own entry,
         // and IF EXISTS marks just the one it was written for.
         ASSERT_EQ(q.CreateFields.size(), 2u);
         EXPECT_TRUE(q.CreateFields[0]->IsDrop);
         EXPECT_TRUE(q.CreateFields[1]->IfExists);
       }},
      {"ALTER TABLE Customers DROP PRIMARY KEY, ADD PRIMARY KEY (Id)",
       [](const TDataQuery& q) {
         ASSERT_EQ(q.CreateIndexes.size(), 2u);
         // The entries keep the order of the text, drop first and add second; reversed, the key
         // would be added while the old one still exists.
         EXPECT_TRUE(q.CreateIndexes[0]->IsDrop);
         EXPECT_TRUE(q.CreateIndexes[1]->IsAdd);
       }},
      {"ALTER TABLE Customers DROP CONSTRAINT pk PRIMARY KEY", [](const TDataQuery& q) { EXPECT_TRUE(q.CreateIndexes[0]->IsDrop); }},
      {"ALTER TABLE Customers REDEFINE PRIMARY KEY (Id, Name)",
       [](const TDataQuery& q) {
         EXPECT_TRUE(q.CreateIndexes[0]->IsRedefine);
         // Column order in the key is the order written, here Id and then Name.
         EXPECT_EQ(q.CreateIndexes[0]->Columns.size(), 2u);
       }},
      {"ALTER TABLE IF EXISTS Customers ADD a INTEGER, DESCRIPTION 'x' NOBACKUP",
       [](const TDataQuery& q) {
         EXPECT_TRUE(q.IfExists);
         // The comma ends the column definition, so this DESCRIPTION describes the table. Without
         // the comma, as in the next entry, it belongs to the column.
         EXPECT_EQ(q.Description, "x");
         EXPECT_TRUE(q.NoBackup);
       }},
      {"ALTER TABLE Customers ADD a INTEGER DESCRIPTION 'x'",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.CreateFields[0]->Description, "x");
         EXPECT_FALSE(q.DescriptionGiven);
       }},
      {"ALTER TABLE Customers LAST AUTOINC 7", [](const TDataQuery& q) { EXPECT_EQ(q.LastAutoInc, 7); }},
      // ---- maintenance --------------------------------------------------------------
      {"EMPTY TABLE Customers",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skEmptyTable);
         EXPECT_EQ(q.TargetTableName, "Customers");
       }},
      {"EMPTY TABLE IF EXISTS Customers", [](const TDataQuery& q) { EXPECT_TRUE(q.IfExists); }},
      {"OPTIMIZE TABLE Customers ON ByName NOBACKUP",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skOptimizeTable);
         // The index after ON is optional and comes before NOBACKUP; the refused corpus rejects
         // the reverse order.
         EXPECT_EQ(q.IndexName, "ByName");
         EXPECT_TRUE(q.NoBackup);
       }},
      {"EXPORT TABLE Customers EXCLUSIVE TO \"out.txt\" DELIMITER ';' WITH HEADERS COLUMNS (Id, Name) "
       "DATE 'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ','",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skExportTable);
         // For import and export EXCLUSIVE is stored on the query itself, not on a source table.
         EXPECT_TRUE(q.ExclusiveImportExport);
         EXPECT_EQ(q.FileName, "out.txt");
         // The options come in a fixed order, DELIMITER, WITH HEADERS, COLUMNS, DATE, TIME,
         // DECIMAL. A DELIMITER after WITH HEADERS is refused.
         EXPECT_EQ(q.Delimiter, ';');
         EXPECT_TRUE(q.WithHeaders);
         // The column list is optional, so its presence is asserted before it is dereferenced.
         ASSERT_TRUE(q.ColumnNames);
         EXPECT_EQ(*q.ColumnNames, (std::vector<std::string>{"Id", "Name"}));
         EXPECT_EQ(q.DateFormat, "dd/mm/yyyy");
         EXPECT_EQ(q.TimeFormat, "hh:mm");
         EXPECT_EQ(q.DecimalSeparator, ',');
       }},
      {"EXPORT TABLE Customers TO [out.txt]",
       [](const TDataQuery& q) {
         // With no options given, the query already holds these defaults, so an export can read
         // the formats without testing whether they were written.
         EXPECT_EQ(q.Delimiter, ',');
         EXPECT_EQ(q.DateFormat, "yyyy-mm-dd");
         EXPECT_EQ(q.TimeFormat, "hh:mm:ss.zzz ampm");
         EXPECT_EQ(q.DecimalSeparator, '.');
       }},
      {"IMPORT TABLE IF EXISTS Customers FROM [in.txt] DELIMITER #9",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skImportTable);
         EXPECT_EQ(q.FileName, "in.txt");
         // #9 is a character constant given by its code; code 9 is the tab.
         EXPECT_EQ(q.Delimiter, '\t');
       }},
      {"VERIFY TABLE Customers", [](const TDataQuery& q) { EXPECT_EQ(q.StatementKind, skVerifyTable); }},
      {"REPAIR TABLE Customers FORCEINDEXREBUILD",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skRepairTable);
         EXPECT_TRUE(q.ForceIndexRebuild);
       }},
      {"UPGRADE TABLE IF EXISTS Customers", [](const TDataQuery& q) { EXPECT_EQ(q.StatementKind, skUpgradeTable); }},
      {"DROP TABLE IF EXISTS Customers", [](const TDataQuery& q) { EXPECT_EQ(q.StatementKind, skDropTable); }},
      {"RENAME TABLE Customers TO Clients",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skRenameTable);
         EXPECT_EQ(q.NewTableName, "Clients");
       }},
      {"DROP INDEX Customers.ByName",
       [](const TDataQuery& q) {
         // The dotted name is split: Customers is the table and ByName the index. The next entry
         // has a table without an index and is still accepted by the parser.
         EXPECT_EQ(q.StatementKind, skDropIndex);
         EXPECT_EQ(q.IndexName, "ByName");
       }},
      {"DROP INDEX IF EXISTS Customers", [](const TDataQuery& q) { EXPECT_EQ(q.IndexName, ""); }},
      // ---- transactions ---------------------------------------------------------------
      {"START TRANSACTION",
       [](const TDataQuery& q) {
         EXPECT_EQ(q.StatementKind, skStartTransaction);
         // A missing list means that no WITH was written, which is different from a list of
         // tables.
         EXPECT_FALSE(q.TransactionTables);
       }},
      {"START TRANSACTION WITH Customers, Orders",
       [](const TDataQuery& q) {
         ASSERT_TRUE(q.TransactionTables);
         EXPECT_EQ(*q.TransactionTables, (std::vector<std::string>{"Customers", "Orders"}));
       }},
      {"ROLLBACK", [](const TDataQuery& q) { EXPECT_EQ(q.StatementKind, skRollback); }},
      {"ROLLBACK WORK;", [](const TDataQuery& q) { EXPECT_EQ(q.StatementKind, skRollback); }},
      {"COMMIT", [](const TDataQuery& q) { EXPECT_FALSE(q.CommitFlush); }},
      {"COMMIT WORK FLUSH", [](const TDataQuery& q) { EXPECT_TRUE(q.CommitFlush); }},
      {"commit flush", [](const TDataQuery& q) { EXPECT_EQ(q.StatementKind, skCommit); }},
  };
  return corpus;
}

// Adds nothing to the fixture but groups these tests under one name. GoogleTest builds a new
// fixture for each test, so each starts with its own folder, session and tables.
class StatementCorpus : public SqlTest {};

// Parses each entry and runs its check on the result. The statements stay in the fixture until
// TearDown, so the query handed to a check remains valid while it runs.
TEST_F(StatementCorpus, AcceptedStatementsFillTheirMembers) {
  for (const Accepted& entry : AcceptedCorpus()) {
    SCOPED_TRACE(entry.sql);
    // Parsing and checking share one ErrorOf call, so an engine error in either is turned into a
    // result and the loop continues with the next statement.
    TSqlError error = ErrorOf([&] { entry.check(Parse(entry.sql)); });
    // A result left at its initial code 0 means that nothing was raised. Otherwise the parser's
    // message is printed with the failure.
    EXPECT_EQ(error.Code, 0) << error.Message;
  }
}

// One statement the parser must refuse. An entry with three values takes occurrence 1 from the
// default member initialiser; a fourth is needed where the same text also appears earlier in the
// statement.
struct Refused {
  const char* sql;
  // Compared in full, so the statement kind at the end counts too. A fault inside a nested SELECT
  // is reported as a SELECT error even when the outer statement is an INSERT.
  const char* message;
  const char* at;     // the error stands at the first occurrence of this text
  int occurrence = 1;  // ... or at a later one
};

// The messages follow two main patterns. "Expected ... but instead found ..." points at the word
// found, while "Missing ..." means the text ended too early and goes with an empty place, the end
// of the text. Some errors point elsewhere: a duplicate correlation name is reported at the first
// table, and a VARCHAR that is too long at its column's name.
const std::vector<Refused>& RefusedCorpus() {
  // Clauses in the wrong order mostly show up as "Expected end of statement", since the parser has
  // already gone past the point where the clause was allowed. When the grammar gains a clause or a
  // new order, these entries are the ones to look at.
  static const std::vector<Refused> corpus = {
      // ---- statement kinds -------------------------------------------------------
      {"SELEC * FROM Customers",
       "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, "
       "VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found SELEC in SQL statement",
       "SELEC"},
      {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement", "VIEW"},
      {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement", "VIEW"},
      {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement", "WORK"},
      {"ALTER INDEX x", "Expected TABLE but instead found INDEX in SQL statement", "INDEX"},
      {"(UPDATE t SET a = 1)", "Expected SELECT but instead found UPDATE in SQL statement", "UPDATE"},
      // ---- SELECT --------------------------------------------------------------------
      {"SELECT * FROM Customers; SELECT", "Expected end of statement but instead found SELECT in SELECT SQL statement",
       "SELECT", 2},
      {"SELECT Name Customers", "Missing FROM in SELECT SQL statement", ""},
      {"SELECT * FROM Customers a FULL JOIN Orders b ON a.Id = b.CustomerId",
       "Invalid expression FULL found  in SELECT SQL statement", "FULL"},
      {"SELECT * FROM Customers FULL JOIN Orders ON Customers.Id = Orders.CustomerId",
       "Invalid expression FULL found  in SELECT SQL statement", "FULL"},
      {"SELECT * FROM Customers a JOIN Orders b ON a.Id = b.CustomerId FULL JOIN Orders c ON b.Id = c.Id",
       "Invalid expression FULL found  in SELECT SQL statement", "FULL"},
      {"SELECT * FROM (Customers c JOIN Orders o ON c.Id = o.CustomerId WHERE c.Id = 1",
       "Expected ) but instead found WHERE in SELECT SQL statement", "WHERE"},
      {"SELECT * FROM (Customers)", "Expected end of statement but instead found ) in SELECT SQL statement", ")"},
      {"SELECT Id FROM Customers ORDER BY 1 UNION SELECT Id FROM Orders",
       "Expected end of statement but instead found UNION in SELECT SQL statement", "UNION"},
      {"SELECT * FROM Customers NOJOINOPTIMIZE TOP 5",
       "Expected end of statement but instead found TOP in SELECT SQL statement", "TOP"},
      {"SELECT * FROM Customers JOINOPTIMIZECOSTS NOJOINOPTIMIZE",
       "Expected end of statement but instead found NOJOINOPTIMIZE in SELECT SQL statement", "NOJOINOPTIMIZE"},
      {"SELECT * FROM Customers ENCRYPTED WITH 'x' LOCALE CODE 0",
       "Expected end of statement but instead found LOCALE in SELECT SQL statement", "LOCALE"},
      {"SELECT * FROM Customers TOP x", "Expected Integer but instead found x in SELECT SQL statement", "x"},
      {"SELECT * FROM Customers TOP 99999999999", "Expected Integer but instead found 99999999999 in SELECT SQL statement",
       "99999999999"},
      {"SELECT * FROM Customers LOCALE CODE 99999",
       "Expected locale code but instead found 99999 in SELECT SQL statement", "99999"},
      {"SELECT * FROM Customers LOCALE Klingon", "Expected locale constant but instead found Klingon in SELECT SQL statement",
       "Klingon"},
      {"SELECT * FROM Customers ENCRYPTED WITH secret", "Expected String but instead found secret in SELECT SQL statement",
       "secret"},
      {"SELECT * FROM Customers ENCRYPTED secret", "Expected WITH but instead found secret in SELECT SQL statement",
       "secret"},
      {"SELECT * FROM Customers WHERE Id IN (SELECT Id INTO x FROM Orders)",
       "Invalid expression INTO found  in SELECT SQL statement", "INTO"},
      {"SELECT Id FROM Customers UNION SELECT Id INTO x FROM Orders",
       "Invalid expression INTO found  in SELECT SQL statement", "INTO"},
      {"INSERT INTO Customers SELECT * INTO x FROM Orders", "Invalid expression INTO found  in SELECT SQL statement",
       "INTO", 2},
      {"SELECT @@ROWCOUNT", "Expected IDENTITY but instead found ROWCOUNT in SELECT SQL statement", "ROWCOUNT"},
      {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY in SELECT SQL statement", "IDENTITY"},
      {"SELECT @@IDENTITY FROM Customers", "Expected end of statement but instead found FROM in SELECT SQL statement",
       "FROM"},
      {"SELECT * FROM Customers c, Orders c", "Duplicate table or table correlation name c in SELECT SQL statement",
       "Customers"},
      {"SELECT * FROM Customers, Customers", "Duplicate table or table correlation name Customers in SELECT SQL statement",
       "Customers"},
      {"SELECT * FROM Customers c JOIN Orders c ON c.Id = c.Id",
       "Duplicate table or table correlation name c in SELECT SQL statement", "Customers"},
      {"SELECT * FROM Customers GROUP Name", "Expected BY but instead found Name in SELECT SQL statement", "Name"},
      {"SELECT * FROM Customers ORDER Name", "Expected BY but instead found Name in SELECT SQL statement", "Name"},
      {"SELECT Name FROM Customers ORDER BY Name + 1",
       "Expected column name, or constant value but instead found + in SELECT SQL statement", "+"},
      {"SELECT Name FROM Customers ORDER BY 'x'", "Expected column number but instead found 'x' in SELECT SQL statement",
       "'x'"},
      {"SELECT City FROM Customers GROUP BY UPPER(City)",
       "Expected column name, or constant value but instead found UPPER in SELECT SQL statement", "UPPER"},
      {"SELECT * FROM Customers LEFT Orders ON 1 = 1", "Expected JOIN but instead found Orders in SELECT SQL statement",
       "Orders"},
      {"SELECT * FROM Customers RIGHT OUTER Orders ON 1 = 1",
       "Expected JOIN but instead found Orders in SELECT SQL statement", "Orders"},
      {"SELECT * FROM Customers JOIN Orders o WHERE o.Id = 1", "Expected ON but instead found WHERE in SELECT SQL statement",
       "WHERE"},
      {"SELECT * FROM Customers c JOIN Orders o ON c.Id = o.CustomerId JOIN",
       "Missing table name in SELECT SQL statement", ""},
      {"SELECT * FROM Customers AS 1", "Expected table correlation name but instead found 1 in SELECT SQL statement", "1"},
      {"SELECT Name AS 'x' FROM Customers",
       "Expected column correlation name but instead found 'x' in SELECT SQL statement", "'x'"},
      {"SELECT * FROM 'Customers'", "Expected table name but instead found 'Customers' in SELECT SQL statement",
       "'Customers'"},
      {"SELECT * FROM Memory\\'x'", "Expected table name but instead found 'x' in SELECT SQL statement", "'x'"},
      {"SELECT * FROM Customers WHERE Id IN (SELECT Id FROM Orders", "Missing ) in SELECT SQL statement", ""},
      {"SELECT Name FROM Customers ORDER BY Name DESCENDING NOCASE NOCASE",
       "Expected end of statement but instead found NOCASE in SELECT SQL statement", "NOCASE", 2},
      {"SELECT * FROM Customers WHERE Id = 1 HAVING COUNT(*) > 1 GROUP BY Id",
       "Expected end of statement but instead found GROUP in SELECT SQL statement", "GROUP"},
      {"SELECT * FROM Customers ORDER BY Name WHERE Id = 1",
       "Expected end of statement but instead found WHERE in SELECT SQL statement", "WHERE"},
      {"SELECT Id FROM Customers UNION ALL SELECT Id FROM Orders ORDER BY 1 UNION SELECT Id FROM Orders",
       "Expected end of statement but instead found UNION in SELECT SQL statement", "UNION", 2},
      {"SELECT SUM(SUM(Total)) FROM Orders", "Invalid nesting of aggregate functions in SELECT SQL statement", "SUM"},
      {"SELECT Id + SUM(Total) FROM Orders", "Invalid use of non-aggregated column in expression in SELECT SQL statement",
       "Id"},
      {"SELECT Name FROM Customers WHERE COUNT(*) > 1", "Invalid expression COUNT found  in SELECT SQL statement",
       "COUNT"},
      {"SELECT * FROM Customers WHERE Name = Name.Name.Name", "Expected end of statement but instead found . in SELECT SQL statement",
       ".", 2},
      // ---- INSERT ----------------------------------------------------------------------
      {"INSERT Customers VALUES (1)", "Expected INTO but instead found Customers in INSERT SQL statement", "Customers"},
      {"INSERT INTO Customers (Id, Name VALUES (1, 'a')", "Expected ) but instead found VALUES in INSERT SQL statement",
       "VALUES"},
      {"INSERT INTO Customers (Id) 1", "Expected VALUES or SELECT but instead found 1 in INSERT SQL statement", "1"},
      {"INSERT INTO Customers VALUES 1", "Expected ( but instead found 1 in INSERT SQL statement", "1"},
      {"INSERT INTO Customers VALUES (1) COMMIT EVERY",
       "Expected INTERVAL and/or FLUSH but instead found EVERY in INSERT SQL statement", "EVERY"},
      {"INSERT INTO Customers VALUES (1) COMMIT INTERVAL x", "Expected Integer but instead found x in INSERT SQL statement",
       "x"},
      {"INSERT INTO Customers VALUES (1) COMMIT FLUSH INTERVAL 5",
       "Expected end of statement but instead found INTERVAL in INSERT SQL statement", "INTERVAL"},
      {"INSERT INTO Customers (SELECT * FROM Orders)",
       "Expected end of statement but instead found ) in SELECT SQL statement", ")"},
      {"INSERT INTO Customers VALUES (Customers.Id)", "Invalid expression . found  in INSERT SQL statement", "."},
      // ---- UPDATE ----------------------------------------------------------------------
      {"UPDATE 'Customers' SET Name = 'x'", "Expected table name but instead found 'Customers' in UPDATE SQL statement",
       "'Customers'"},
      {"UPDATE Customers Name = 'x'", "Expected SET but instead found = in UPDATE SQL statement", "="},
      {"UPDATE Customers SET Name 'x'", "Expected = but instead found 'x' in UPDATE SQL statement", "'x'"},
      {"UPDATE Customers SET UPPER(Name) = 'x'", "Expected column name but instead found UPPER in UPDATE SQL statement",
       "UPPER"},
      {"UPDATE Customers SET Name = 'x' FROM Orders",
       "Expected UPDATE table name but instead found Orders in UPDATE SQL statement", "Orders"},
      {"UPDATE Customers c SET Name = 'x' FROM Customers d",
       "Expected UPDATE table correlation name but instead found d in UPDATE SQL statement", "d"},
      {"UPDATE Customers SET Name = 'x' WHERE Id = 1 LIMIT 1",
       "Expected end of statement but instead found LIMIT in UPDATE SQL statement", "LIMIT"},
      {"UPDATE Customers SET Name = 'x' JOINOPTIMIZECOSTS NOJOINOPTIMIZE",
       "Expected end of statement but instead found NOJOINOPTIMIZE in UPDATE SQL statement", "NOJOINOPTIMIZE"},
      {"UPDATE Customers SET Name = 'x' NOJOINOPTIMIZE COMMIT FLUSH",
       "Expected end of statement but instead found COMMIT in UPDATE SQL statement", "COMMIT"},
      // ---- DELETE ----------------------------------------------------------------------
      {"DELETE Customers", "Expected FROM but instead found Customers in DELETE SQL statement", "Customers"},
      {"DELETE FROM Customers WHERE", "Missing expression in DELETE SQL statement", ""},
      {"DELETE FROM Customers c FULL JOIN Orders o ON c.Id = o.CustomerId",
       "Invalid expression FULL found  in DELETE SQL statement", "FULL"},
      // ---- CREATE TABLE ----------------------------------------------------------------
      {"CREATE TABLE t (a INTEGER, b)", "Expected SQL data type but instead found ) in CREATE TABLE SQL statement", ")"},
      {"CREATE TABLE t (a INTEGER", "Missing ) in CREATE TABLE SQL statement", ""},
      {"CREATE TABLE t a INTEGER", "Expected ( but instead found a in CREATE TABLE SQL statement", "a"},
      {"CREATE TABLE t (a INTEGER, PRIMARY (a))", "Expected KEY but instead found ( in CREATE TABLE SQL statement", "(",
       2},
      {"CREATE TABLE t (a INTEGER, CONSTRAINT pk KEY (a))",
       "Expected PRIMARY but instead found KEY in CREATE TABLE SQL statement", "KEY"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS ZIP)",
       "Expected FULL, DUPBYTE, TRAILBYTE, or NONE but instead found ZIP in CREATE TABLE SQL statement", "ZIP"},
      {"CREATE TABLE t (a VARCHAR(10) CHARCASE TITLE)",
       "Expected UPPER, LOWER, or NOCHANGE but instead found TITLE in CREATE TABLE SQL statement", "TITLE"},
      {"CREATE TABLE t (a VARCHAR(10) CHARCASE UPPER DEFAULT 'x')",
       "Expected ) but instead found DEFAULT in CREATE TABLE SQL statement", "DEFAULT"},
      {"CREATE TABLE t (a INTEGER COMPRESS high)", "Expected Integer but instead found high in CREATE TABLE SQL statement",
       "high"},
      {"CREATE TABLE t (a INTEGER DEFAULT NOW)",
       "Expected default expression but instead found NOW in CREATE TABLE SQL statement", "NOW"},
      {"CREATE TABLE t (a INTEGER MIN x)", "Expected minimum expression but instead found x in CREATE TABLE SQL statement",
       "x"},
      {"CREATE TABLE t (a INTEGER MAXIMUM (1))",
       "Expected maximum expression but instead found ( in CREATE TABLE SQL statement", "(", 2},
      {"CREATE TABLE t (a INTEGER NOT a)", "Expected NULL but instead found a in CREATE TABLE SQL statement", "a", 2},
      {"CREATE TABLE t (a INTEGER DESCRIPTION x)", "Expected String but instead found x in CREATE TABLE SQL statement",
       "x"},
      {"CREATE TABLE t (a INTEGER, USER REVISION VERSION 2)",
       "Expected MAJOR or MINOR but instead found REVISION in CREATE TABLE SQL statement", "REVISION"},
      {"CREATE TABLE t (a INTEGER, INDEX PAGE SIZE 8192)",
       "Expected SQL data type but instead found PAGE in CREATE TABLE SQL statement", "PAGE"},
      {"CREATE TABLE t (a INTEGER, DESCRIPTION 'x' TEXT INDEX (a))",
       "Expected ) but instead found TEXT in CREATE TABLE SQL statement", "TEXT"},
      {"CREATE TABLE t (a INTEGER, BLOB BLOCK 512)", "Expected SIZE but instead found 512 in CREATE TABLE SQL statement",
       "512"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC x)", "Expected Integer but instead found x in CREATE TABLE SQL statement",
       "x"},
      {"CREATE TABLE t (a INTEGER, LAST AUTOINC 5)", "Expected ) but instead found 5 in CREATE TABLE SQL statement",
       "5"},
      {"CREATE TABLE t (a MEMO, TEXT INDEX (a) STOP WORDS a)",
       "Expected constant value but instead found a in CREATE TABLE SQL statement", "a", 3},
      {"CREATE TABLE t (UPPER(a) INTEGER)", "Expected column name but instead found UPPER in CREATE TABLE SQL statement",
       "UPPER"},
      {"CREATE TABLE t (t.a INTEGER)", "Invalid expression . found  in CREATE TABLE SQL statement", "."},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", "Expected NOT but instead found EXISTS in CREATE TABLE SQL statement",
       "EXISTS"},
      {"CREATE TABLE IF NOT t (a INTEGER)", "Expected EXISTS but instead found t in CREATE TABLE SQL statement", "t", 3},
      {"CREATE TABLE t (a VARCHAR(600))",
       "Length argument must be greater than 0 and less than or equal to 512 in CREATE TABLE SQL statement", "a"},
      // ---- CREATE INDEX ----------------------------------------------------------------
      {"CREATE INDEX 'i' ON Customers (Name)", "Expected index name but instead found 'i' in CREATE INDEX SQL statement",
       "'i'"},
      {"CREATE UNIQUE NOCASE Idx ON Customers (Name)",
       "Expected INDEX but instead found Idx in CREATE UNIQUE SQL statement", "Idx"},
      {"CREATE INDEX i Customers (Name)", "Expected ON but instead found Customers in CREATE INDEX SQL statement",
       "Customers"},
      {"CREATE INDEX i ON Customers Name", "Expected ( but instead found Name in CREATE INDEX SQL statement", "Name"},
      {"CREATE INDEX i ON Customers (Name + 1)", "Expected ) but instead found + in CREATE INDEX SQL statement", "+"},
      {"CREATE INDEX i ON Customers (Name) COMPRESS", "Missing FULL, DUPBYTE, TRAILBYTE, or NONE in CREATE INDEX SQL statement",
       ""},
      // ---- ALTER TABLE -----------------------------------------------------------------
      {"ALTER TABLE Customers ADD a", "Missing SQL data type in ALTER TABLE SQL statement", ""},
      {"ALTER TABLE Customers ADD a INTEGER AT x", "Expected Integer but instead found x in ALTER TABLE SQL statement",
       "x"},
      {"ALTER TABLE Customers DROP CONSTRAINT pk KEY",
       "Expected PRIMARY but instead found KEY in ALTER TABLE SQL statement", "KEY"},
      {"ALTER TABLE Customers ADD PRIMARY KEY Id", "Expected ( but instead found Id in ALTER TABLE SQL statement", "Id"},
      {"ALTER TABLE Customers ADD a INTEGER, RENAME b", "Expected end of statement but instead found RENAME in ALTER TABLE SQL statement",
       "RENAME"},
      {"ALTER TABLE Customers NOBACKUP DESCRIPTION 'x'",
       "Expected end of statement but instead found DESCRIPTION in ALTER TABLE SQL statement", "DESCRIPTION"},
      // ---- maintenance -----------------------------------------------------------------
      {"EMPTY TABLE", "Missing table name in EMPTY TABLE SQL statement", ""},
      {"OPTIMIZE TABLE Customers ON 'x'", "Expected index name but instead found 'x' in OPTIMIZE TABLE SQL statement",
       "'x'"},
      {"OPTIMIZE TABLE Customers NOBACKUP ON ByName",
       "Expected end of statement but instead found ON in OPTIMIZE TABLE SQL statement", "ON"},
      {"EXPORT TABLE Customers TO 'out.txt'", "Expected file name but instead found 'out.txt' in EXPORT TABLE SQL statement",
       "'out.txt'"},
      {"EXPORT TABLE Customers FROM \"out.txt\"", "Expected TO but instead found FROM in EXPORT TABLE SQL statement",
       "FROM"},
      {"IMPORT TABLE Customers INTO \"in.txt\"", "Expected FROM but instead found INTO in IMPORT TABLE SQL statement",
       "INTO"},
      {"EXPORT TABLE Customers TO \"o.txt\" COLUMNS (Id, 'Name')",
       "Expected column name but instead found 'Name' in EXPORT TABLE SQL statement", "'Name'"},
      {"EXPORT TABLE Customers TO \"o.txt\" DATE yyyy",
       "Expected date format string but instead found yyyy in EXPORT TABLE SQL statement", "yyyy"},
      {"EXPORT TABLE Customers TO \"o.txt\" TIME 1",
       "Expected time format string but instead found 1 in EXPORT TABLE SQL statement", "1"},
      {"EXPORT TABLE Customers TO \"o.txt\" WITH HEADERS DELIMITER ';'",
       "Expected end of statement but instead found DELIMITER in EXPORT TABLE SQL statement", "DELIMITER"},
      {"EXPORT TABLE Customers TO \"o.txt\" DELIMITER Id",
       "Expected constant value but instead found Id in EXPORT TABLE SQL statement", "Id"},
      {"EXPORT TABLE Customers TO \"o.txt\" DECIMAL 1",
       "Expected NULL, Memo expression but instead found 1 in EXPORT TABLE SQL statement", "1"},
      {"RENAME TABLE Customers Clients", "Expected TO but instead found Clients in RENAME TABLE SQL statement",
       "Clients"},
      {"DROP INDEX Customers.'x'", "Expected index name but instead found 'x' in DROP INDEX SQL statement", "'x'"},
      {"DROP TABLE IF Customers", "Expected EXISTS but instead found Customers in DROP TABLE SQL statement",
       "Customers"},
      {"REPAIR TABLE Customers FORCE", "Expected end of statement but instead found FORCE in REPAIR TABLE SQL statement",
       "FORCE"},
      {"VERIFY TABLE Customers FORCEINDEXREBUILD",
       "Expected end of statement but instead found FORCEINDEXREBUILD in VERIFY TABLE SQL statement",
       "FORCEINDEXREBUILD"},
      // ---- transactions ----------------------------------------------------------------
      {"START TRANSACTION WITH", "Missing table name in START TRANSACTION SQL statement", ""},
      {"START TRANSACTION Customers", "Expected end of statement but instead found Customers in START TRANSACTION SQL statement",
       "Customers"},
      {"COMMIT FLUSH WORK", "Expected end of statement but instead found WORK in COMMIT SQL statement", "WORK"},
      {"ROLLBACK FLUSH", "Expected end of statement but instead found FLUSH in ROLLBACK SQL statement", "FLUSH"},
      // ---- positions over several lines ---------------------------------------------
      {"SELECT Name\nFROM Customers\nWHERE Id = = 1", "Expected expression but instead found = in SELECT SQL statement",
       "=", 2},
      {"UPDATE Customers\r\n  SET Name = 'x'\r\n  WHERE", "Missing expression in UPDATE SQL statement", ""},
  };
  return corpus;
}

// Line and column of the n-th occurrence of `at` in the text; the end of the
// text for an empty `at`.
void PositionOf(const std::string& sql, const std::string& at, int occurrence, int32_t& line, int32_t& column) {
  // The value for an empty text: one past the last character, where a parser that ran out of input
  // reports its error.
  size_t offset = sql.size();
  if (!at.empty()) {
    offset = std::string::npos;
    // npos on entry makes the first search start at 0; later ones start one character after the
    // last match. A search that finds nothing makes the next turn begin at 0 again. The comparison
    // is by character and case-sensitive and knows no word boundaries, so "a" does not match the A
    // in TABLE but would match inside a lower-case word.
    for (int i = 0; i < occurrence; ++i) offset = sql.find(at, offset == std::string::npos ? 0 : offset + 1);
  }
  line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < offset && i < sql.size(); ++i) {
    // Steps onto the \n of a \r\n pair so that the two count as one break and the next line starts
    // after both. Without this, Windows line ends would be counted twice.
    if (sql[i] == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') ++i;
    if (sql[i] == '\n' || sql[i] == '\r') {
      ++line;
      // The new line begins right after the break character.
      lineStart = i + 1;
    }
  }
  // Turns the distance from the line start into a column that counts from 1. In the \r\n UPDATE
  // the text ends at offset 43 and its last line starts at 36, so the column is 8, one past the
  // final E of WHERE.
  column = static_cast<int32_t>(offset - lineStart + 1);
}

// Parses each refused statement on a new statement object and compares code, message and place.
// The checks are EXPECT_, so one wrong entry does not hide the ones after it.
TEST_F(StatementCorpus, RefusedStatementsNameTheFaultAndItsPlace) {
  for (const Refused& entry : RefusedCorpus()) {
    SCOPED_TRACE(entry.sql);
    const TSqlError error = ParseError(entry.sql);
    // If the parser accepted the text, the code would still be 0 and this line would fail first.
    EXPECT_EQ(error.Code, KORVEX_SQLPARSE);
    EXPECT_EQ(error.Message, entry.message);
    int32_t line = 0;
    int32_t column = 0;
    // The place is computed from the statement text, so an entry can be reworded without counting
    // columns again.
    PositionOf(entry.sql, entry.at, entry.occurrence, line, column);
    EXPECT_EQ(error.Line, line);
    EXPECT_EQ(error.Column, column);
  }
}

TEST_F(StatementCorpus, PositionsCountFromWhereTheTextStandsInItsScript) {
  TQueryStatement& statement = NewStatement();
  const TSqlError error = ErrorOf([&] { statement.ParseText("SELECT * FROM Customers TOP x", 7, 12); });
  EXPECT_EQ(error.Line, 7);
  // The x has 28 characters before it on the first line, so it stands at 12 + 28 = 40 in the
  // script.
  EXPECT_EQ(error.Column, 12 + 28);
  const TSqlError second = ErrorOf([&] { statement.ParseText("SELECT *\nFROM Customers TOP x", 7, 12); });
  EXPECT_EQ(second.Line, 8);
  // The start column applies to the first line alone. After the break, counting begins at 1 again:
  // "FROM Customers TOP " takes 19 characters, so x is at 20.
  EXPECT_EQ(second.Column, 20);
}

// The error comes late on purpose: the table and the ? have been read before TOP x fails, so there
// is partial state to be discarded.
TEST_F(StatementCorpus, AFailedParseLeavesNoQueryBehind) {
  TQueryStatement& statement = NewStatement();
  EXPECT_EQ(ErrorOf([&] { statement.ParseText("SELECT * FROM Customers WHERE Id = ? TOP x"); }).Code, KORVEX_SQLPARSE);
  // The ? was met before the error, so a parameter list that was not reset would hold one entry.
  EXPECT_TRUE(statement.Parameters().empty());
  // Query() can still be dereferenced after a failure; what it returns has no tables, not the
  // half-read statement.
  EXPECT_TRUE(statement.Query()->SourceTables.empty());
  EXPECT_FALSE(statement.Prepared());
}

}  // namespace
}  // namespace korvex
