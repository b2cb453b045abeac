// Result columns of a SELECT: star expansion, types, the naming rules and
// the checks of the select list, ORDER BY, GROUP BY, DISTINCT, HAVING and
// set operations.
#include <string>

#include "engine/values/locale_compare.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::SqlTest;

// Names come back in ResultFields order and include the hidden aggregates, which is why the case
// "SUM(Total) * 2" below expects two names for one selected item.
std::vector<std::string> ColumnNames(const TDataQuery& query) {
  std::vector<std::string> names;
  for (const auto& field : query.ResultFields) names.push_back(field->ColumnName);
  return names;
}

std::string Repeat(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

class SelectList : public SqlTest {};

TEST_F(SelectList, ColumnsAreNamedUniquely) {
  struct Case {
    std::string sql;
    std::vector<std::string> names;
  };
  // Seventy characters, ten x then sixty y. The expected name is the sixty y alone, so an overlong
  // alias loses its front and keeps its last 60 characters.
  const std::string alias70 = std::string(10, 'x') + std::string(60, 'y');
  // Exactly at the 60 character limit, so the first use stays whole. The second use needs a suffix
  // and is cut to 58 characters plus "_1", which keeps the total at 60.
  const std::string alias60 = std::string(60, 'z');
  // A repeated name gets "_1", "_2" and so on, skipping suffixes already taken: with Id_1 used as
  // an alias, the second plain Id becomes Id_2. Matching ignores case, yet each column keeps its
  // own spelling, as in name_2. RecordID and recordhash get a suffix even on first use.
  const std::vector<Case> cases = {
      {"SELECT Name, Name FROM Customers", {"Name", "Name_1"}},
      {"SELECT Name, Name, name FROM Customers", {"Name", "Name_1", "name_2"}},
      {"SELECT Id AS RecordID, City AS recordhash FROM Customers", {"RecordID_1", "recordhash_1"}},
      {"SELECT SUM(Id), SUM(CustomerId) FROM Orders", {"Sum Of Id", "Sum Of CustomerId"}},
      {"SELECT SUM(Id + CustomerId), SUM(Id * CustomerId) FROM Orders", {"Sum Of Expr", "Sum Of Expr_1"}},
      {"SELECT COUNT(*) FROM Orders", {"Count Of *"}},
      {"SELECT MIN(Total), MAX(Total), AVG(Total), STDDEV(Total), RUNSUM(Total), COUNT(Total) FROM Orders",
       {"Min Of Total", "Max Of Total", "Average Of Total", "StdDev Of Total", "Running Sum Of Total",
        "Count Of Total"}},
      {"SELECT Id + 1, Id * 2 FROM Orders", {"Expression", "Expression_1"}},
      {"SELECT SUM(Total) * 2 FROM Orders", {"Expression", "Sum Of Total"}},
      {"SELECT Name AS " + alias70 + " FROM Customers", {std::string(60, 'y')}},
      {"SELECT Name AS " + alias60 + ", City AS " + alias60 + " FROM Customers",
       {alias60, std::string(58, 'z') + "_1"}},
      {"SELECT * FROM Customers, Orders",
       {"Id", "Name", "City", "Notes", "Photo", "Id_1", "CustomerId", "Total", "Placed"}},
      {"SELECT o.*, c.Name FROM Customers c, Orders o", {"Id", "CustomerId", "Total", "Placed", "Name"}},
      {"SELECT Id AS Id_1, Id, Id FROM Orders", {"Id_1", "Id", "Id_2"}},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.sql);
    // The comparison runs only once Prepare has returned, so the check of the code below is what
    // reports a statement that fails to prepare.
    const testing::TSqlError error = ErrorOf([&] { EXPECT_EQ(ColumnNames(Prepare(entry.sql)), entry.names); });
    EXPECT_EQ(error.Code, 0) << error.Message;
  }
}

TEST_F(SelectList, ColumnsTakeTheirTypesAndSources) {
  // Positions 1 and 3 group by Name and Total * 2, the two columns without an aggregate. Leaving
  // one out would mix grouped and ungrouped columns.
  TDataQuery& query = Prepare("SELECT c.Name, SUM(o.Id), Total * 2, COUNT(*) FROM Customers c, Orders o GROUP BY 1, 3");
  ASSERT_EQ(query.ResultFields.size(), 4u);
  const TResultField& name = *query.ResultFields[0];
  EXPECT_FALSE(name.Calculated);
  EXPECT_EQ(name.SourceTable, query.SourceTables[0].get());
  // Field numbers count from 1, so Name, the second field of Customers, is 2. ResultFieldNumber
  // below follows the same rule, while the ResultFields vector is indexed from 0.
  EXPECT_EQ(name.SourceFieldNumber, 2);
  EXPECT_EQ(name.ResultType, dtString);
  EXPECT_EQ(name.ResultSize, 31);
  EXPECT_EQ(name.ResultFieldNumber, 1);
  const TResultField& sum = *query.ResultFields[1];
  EXPECT_EQ(sum.Aggregate, agSum);
  EXPECT_EQ(sum.SourceType, dtInteger);
  // A sum over an Integer column is widened to LargeInt in the result, while SourceType keeps the
  // type of the column read.
  EXPECT_EQ(sum.ResultType, dtLargeInt);
  EXPECT_EQ(sum.SourceTable, query.SourceTables[1].get());
  EXPECT_TRUE(query.ResultFields[2]->Calculated);
  EXPECT_EQ(query.ResultFields[2]->ResultType, dtFloat);
  EXPECT_TRUE(query.ResultFields[3]->CountStar);
  // COUNT(*) names no column, so it is tied to the first source table.
  EXPECT_EQ(query.ResultFields[3]->SourceTable, query.SourceTables[0].get());
  EXPECT_FALSE(query.HasBlobColumns);
  EXPECT_TRUE(query.HasAggregateColumns);
  EXPECT_TRUE(query.HasNonAggregateColumns);
  TDataQuery& blob = Prepare("SELECT Photo FROM Customers");
  // Selecting a BLOB column directly sets the general flag only. The calculated flag stays false
  // because no expression produces the value.
  EXPECT_TRUE(blob.HasBlobColumns);
  EXPECT_FALSE(blob.HasCalculatedBlob);
}

TEST_F(SelectList, HiddenAggregatesStandBehindTheVisibleColumns) {
  TDataQuery& query = Prepare("SELECT SUM(Total) * 2, COUNT(*) + 1 FROM Orders");
  // Two selected expressions plus one hidden column for each aggregate inside them make four. The
  // assert ends the test before the indexing below could run past the vector.
  ASSERT_EQ(query.ResultFields.size(), 4u);
  EXPECT_EQ(query.VisibleColumnCount(), 2);
  EXPECT_TRUE(query.ResultFields[2]->HiddenAggregate);
  EXPECT_EQ(query.ResultFields[2]->ColumnName, "Sum Of Total");
  EXPECT_EQ(query.ResultFields[3]->ColumnName, "Count Of *");
  // The aggregates of the expression now read the hidden columns.
  const TExpToken* product = query.ResultFields[0]->Expression.get();
  // An assert rather than an expect, because the lines below follow Left, which is only sure to be
  // there on a binary node.
  ASSERT_EQ(product->Kind, kindBinary);
  EXPECT_EQ(product->Left->Kind, kindColumn);
  EXPECT_EQ(product->Left->Name, "Sum Of Total");
  // The number is the position counted from 1, so 3 means ResultFields[2], the hidden sum checked
  // above.
  EXPECT_EQ(product->Left->FieldNumber, 3);
  // An aggregate without a written GROUP BY still counts as grouped: the whole input forms one
  // group and gives one row.
  EXPECT_TRUE(query.SingleGroupedRow);
  EXPECT_TRUE(query.HasGroupBy);
}

TEST_F(SelectList, StarsExpandInFieldOrder) {
  TDataQuery& query = Prepare("SELECT Customers.* FROM Customers");
  ASSERT_EQ(query.ResultFields.size(), 5u);
  EXPECT_EQ(query.ResultFields[0]->SourceColumnName, "Id");
  EXPECT_EQ(query.ResultFields[4]->SourceColumnName, "Photo");
  EXPECT_EQ(query.ResultFields[4]->SourceFieldNumber, 5);
  // Every column made from a star keeps the position of the star item in the text. "SELECT " takes
  // seven characters, so the item starts at column 8.
  EXPECT_EQ(query.ResultFields[4]->Expression->Column, 8);
}

TEST_F(SelectList, ChecksRaiseTheirMessagesAtTheItem) {
  struct Case {
    std::string sql;
    std::string message;
    // Position in the statement, counted from 1. Zero means the position is not checked for that
    // case.
    int32_t column;
  };
  // The position points at the offending item, not at the clause. When the second query of a UNION
  // has too many columns it is the first surplus one (Total at 43); when it has too few it is its
  // last one (Id at 45). The size case joins eighteen Name columns of size 31, well past 512. The
  // ORDER BY case has 1025 entries of three characters each, starting at 37, so the first one over
  // the limit stands at 37 + 3 * 1024 = 3109.
  const std::vector<Case> cases = {
      {"SELECT c.* AS x FROM Customers c", "Invalid use of column correlation name x", 15},
      {"SELECT x.* FROM Customers", "Expected column name but instead found x.*", 8},
      {"SELECT Missing FROM Customers", "Expected column name but instead found Missing", 8},
      {"SELECT NULL FROM Customers", "Invalid column expression", 8},
      {"SELECT Id, COUNT(*) FROM Orders", "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing",
       12},
      {"SELECT Name FROM Customers ORDER BY 2", "Expected column number but instead found 2", 37},
      {"SELECT Name FROM Customers ORDER BY 0", "Expected column number but instead found 0", 37},
      {"SELECT Name FROM Customers ORDER BY City", "Expected column name but instead found City", 37},
      {"SELECT Name, Photo FROM Customers ORDER BY Photo", "Invalid ORDER BY BLOB column name", 44},
      {"SELECT Name, Photo FROM Customers ORDER BY 2", "Invalid ORDER BY BLOB column number", 44},
      {"SELECT Photo, COUNT(*) FROM Customers GROUP BY Photo", "Invalid GROUP BY BLOB column name", 48},
      {"SELECT Photo, COUNT(*) FROM Customers GROUP BY 1", "Invalid GROUP BY BLOB column number", 48},
      {"SELECT Name FROM Customers GROUP BY City", "Expected column name but instead found City", 37},
      {"SELECT DISTINCT Name, Notes FROM Customers", "Invalid DISTINCT BLOB column", 23},
      {"SELECT COUNT(*) FROM Orders HAVING COUNT(*) > 1",
       "A GROUP BY clause must exist in order to use the HAVING clause", 47},
      {"SELECT CustomerId, COUNT(*) FROM Orders GROUP BY CustomerId HAVING SUM(Total) > 1",
       "Expression in HAVING clause not found in source columns", 68},
      {"SELECT * FROM Customers WHERE Id IN (SELECT Id, CustomerId FROM Orders)",
       "The number of columns in an IN sub-query cannot be more than 1", 49},
      {"SELECT Id FROM Customers UNION SELECT Id, Total FROM Orders",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match", 43},
      {"SELECT Id, Name FROM Customers UNION SELECT Id FROM Orders",
       "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match", 45},
      {"SELECT Photo FROM Customers UNION SELECT Photo FROM Customers",
       "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on queries containing "
       "BLOB columns",
       8},
      {"SELECT Name + Name + Name + Name + Name + Name + Name + Name + Name + Name + Name + Name + Name + Name + Name + "
       "Name + Name + Name FROM Customers",
       "Maximum field size (512) exceeded for column expression Name + Name + Name + Name + Name + Name + Name + Name + "
       "Name + Name + Name + Name + Name + Name + Name + Name + Name + Name",
       0},
      {"SELECT Name FROM Customers ORDER BY " + Repeat("1, ", 1024) + "1",
       "Maximum number of ORDER BY columns (1024) exceeded", 37 + 3 * 1024},
      {"SELECT * FROM Customers WHERE Name",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found Name", 31},
  };
  for (const Case& entry : cases) {
    // The trace is cut because the ORDER BY case is over 3000 characters long.
    SCOPED_TRACE(entry.sql.substr(0, 120));
    const testing::TSqlError error = PrepareError(entry.sql);
    EXPECT_EQ(error.Code, KORVEX_SQLPARSE);
    // The table leaves out this ending, which every message in it shares.
    EXPECT_EQ(error.Message, entry.message + " in SELECT SQL statement");
    if (entry.column > 0) {
      EXPECT_EQ(error.Column, entry.column);
    }
  }
}

TEST_F(SelectList, AcceptedShapes) {
  // Several entries are near twins of rejected statements. A constant may stand beside COUNT(*)
  // without GROUP BY where Id may not, UNION ALL accepts the BLOB column that plain UNION refuses,
  // and HAVING passes when its aggregate is also in the select list.
  const std::vector<std::string> accepted = {
      "SELECT 1, COUNT(*) FROM Orders",
      "SELECT Photo FROM Customers UNION ALL SELECT Photo FROM Customers",
      "SELECT Name FROM Customers c ORDER BY c.Name",
      "SELECT Name AS N FROM Customers ORDER BY N",
      "SELECT CustomerId, COUNT(*) FROM Orders GROUP BY CustomerId HAVING COUNT(*) > 1 ORDER BY 2 DESC",
      "SELECT CustomerId, SUM(Total) FROM Orders GROUP BY 1 HAVING SUM(Total) > 10 AND CustomerId > 3",
      "SELECT DISTINCT Name FROM Customers GROUP BY Name",
      "SELECT * FROM Customers WHERE Id IN (SELECT CustomerId FROM Orders WHERE Total > 10)",
      "SELECT * FROM Customers WHERE Id = ? AND Name LIKE ?",
      "SELECT * FROM Customers c JOIN Orders o ON c.Id = o.CustomerId WHERE o.Placed > '2024-01-01'",
  };
  for (const std::string& sql : accepted) {
    SCOPED_TRACE(sql);
    const testing::TSqlError error = PrepareError(sql);
    EXPECT_EQ(error.Code, 0) << error.Message;
  }
  // Grouping by the only selected column already yields each name once, so preparation clears the
  // DISTINCT flag as redundant.
  EXPECT_FALSE(Prepare("SELECT DISTINCT Name FROM Customers GROUP BY Name").Distinct);
}

TEST_F(SelectList, AggregateShortcutsUseTheRecordCountOrAnIndexEnd) {
  struct Case {
    std::string sql;
    bool shortcut;
    uint8_t index;
  };
  // The shortcut needs a lone aggregate that is COUNT(*) or a MIN or MAX on a plain column with a
  // usable index: 0 for Id, 1 for CustomerId. Total, a second aggregate or an expression such as
  // Id + 1 rules it out.
  const std::vector<Case> cases = {
      {"SELECT COUNT(*) FROM Orders", true, 0},
      {"SELECT MIN(Id) FROM Orders", true, 0},
      {"SELECT MAX(CustomerId) FROM Orders", true, 1},
      {"SELECT MAX(Total) FROM Orders", false, 0},
      {"SELECT COUNT(*), MAX(Id) FROM Orders", false, 0},
      {"SELECT MAX(Id + 1) FROM Orders", false, 0},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.sql);
    TDataQuery& query = Prepare(entry.sql);
    EXPECT_TRUE(query.SingleGroupedRow);
    EXPECT_EQ(query.AggregateShortcut, entry.shortcut);
    // Without a shortcut the index number has no meaning, so the zeros in those rows are not
    // compared.
    if (entry.shortcut) {
      EXPECT_EQ(query.ShortcutIndexNumber, entry.index);
    }
  }
}

TEST_F(SelectList, LookupsFindColumnsAndTables) {
  TDataQuery& query = Prepare("SELECT c.Name AS Who, o.Total FROM Customers c, Orders o");
  int number = 0;
  // The lookup finds the alias regardless of case and writes the column's position, counted from
  // 1, to number.
  EXPECT_EQ(query.FindResultColumn(false, "who", number, ""), query.ResultFields[0].get());
  EXPECT_EQ(number, 1);
  // With a table given, the source column name matches even though the column was renamed to Who.
  EXPECT_EQ(query.FindResultColumn(false, "Name", number, "C"), query.ResultFields[0].get());
  EXPECT_EQ(query.FindResultColumn(false, "Total", number, "c"), nullptr);
  EXPECT_EQ(query.FindSourceTable("O"), query.SourceTables[1].get());
  // An empty table name selects the first source table.
  EXPECT_EQ(query.FindSourceTable(""), query.SourceTables[0].get());
  // Without a table name the sources are searched for the field. Placed exists only in Orders,
  // where it is the fourth field.
  EXPECT_EQ(query.FindSourceTableOfField("", "Placed", number, false), query.SourceTables[1].get());
  EXPECT_EQ(number, 4);
  EXPECT_EQ(query.FindSourceTableOfField("c", "Placed", number, false), nullptr);
  EXPECT_EQ(query.FindSourceTableOfField("o", "*", number, false), query.SourceTables[1].get());
  // The last argument decides whether an empty field name is accepted: with true it yields the
  // first table, with false nothing.
  EXPECT_EQ(query.FindSourceTableOfField("", "", number, true), query.SourceTables[0].get());
  EXPECT_EQ(query.FindSourceTableOfField("", "", number, false), nullptr);
}

TEST(SourceAliasList, FindsWithTheEnginesCaseInsensitiveOrder) {
  TSourceAliasStringList list;
  // Starts at a value Find would not produce here, so the 0 expected below proves that a failed
  // search also writes the index.
  size_t index = 99;
  EXPECT_FALSE(list.Find("a", index));
  EXPECT_EQ(index, 0u);
  // Both spellings of b and of customers must stay in the list, as the positions expected below
  // count them.
  list.AcceptDuplicates = true;
  for (const char* name : {"orders", "Customers", "b", "B", "customers", "Zeta"}) list.Add(name);
  // The sorted order is b and B at 0 and 1, the two customers at 2 and 3, orders at 4 and Zeta at
  // 5.
  list.Sort();
  EXPECT_TRUE(list.Find("CUSTOMERS", index));
  EXPECT_EQ(index, 2u);  // the first of the equal entries
  // Compared without case, since either spelling may come first among equal entries.
  EXPECT_TRUE(CompareShortText(list.Items[index], "customers") == 0);
  EXPECT_FALSE(list.Find("c", index));
  // On a miss the index is where the text would be inserted: "c" belongs after both b entries and
  // before customers. "zz" sorts after everything, so it gives the list size.
  EXPECT_EQ(index, 2u);
  EXPECT_FALSE(list.Find("zz", index));
  EXPECT_EQ(index, list.Items.size());
}

TEST(ResultField, SourceColumnNameFillsAnEmptyName) {
  TResultField field(nullptr);
  // A star is not a usable column name, so ColumnName stays empty and can still be filled by the
  // next call.
  field.SetSourceColumnName("*");
  EXPECT_EQ(field.ColumnName, "");
  field.SetSourceColumnName("Name");
  EXPECT_EQ(field.ColumnName, "Name");
  // Once ColumnName is set, later calls change only SourceColumnName, so a name already given is
  // not overwritten.
  field.SetSourceColumnName("City");
  EXPECT_EQ(field.ColumnName, "Name");
  EXPECT_EQ(field.SourceColumnName, "City");
}

}  // namespace
}  // namespace korvex
