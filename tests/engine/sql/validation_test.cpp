// Validation before anything is written: tables opened, rights of a server
// user checked, column and index definitions built and held to their limits.
#include <string>

#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::SqlTest;
using testing::TSqlError;

// Builds a column list such as "c1 INTEGER, c2 INTEGER". The separator can carry a clause keyword:
// Columns(2, ", ADD ") gives "c1 INTEGER, ADD c2 INTEGER", so the caller writes just the first ADD
// itself.
std::string Columns(int count, const std::string& separator = ", ") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? separator : std::string()) + "c" + std::to_string(i) + " INTEGER";
  return text;
}

class Validation : public SqlTest {};

TEST_F(Validation, SourceTablesOpenReadOnlyUnlessTheStatementWrites) {
  TDataQuery& select = Prepare("SELECT * FROM Customers c, Orders o");
  ASSERT_EQ(select.SourceTables.size(), 2u);
  for (const auto& table : select.SourceTables) {
    // An assertion rather than an expectation, because the next lines go through this pointer.
    ASSERT_TRUE(table->Cursor);
    EXPECT_TRUE(table->Cursor->IsOpen());
    EXPECT_TRUE(table->Cursor->Modes().ReadOnly);
    EXPECT_TRUE(table->Cursor->Modes().NaturalOrderSource);
  }
  // Positions count from 1 in FROM order, so the table at index 1 has position 2.
  EXPECT_EQ(select.SourceTables[1]->Position, 2);
  TDataQuery& update = Prepare("UPDATE Customers SET Name = 'x' WHERE Id = 1");
  EXPECT_FALSE(update.SourceTables[0]->Cursor->Modes().ReadOnly);
  EXPECT_EQ(update.SourceTables[0]->RecordBuffer.size(), static_cast<size_t>(update.SourceTables[0]->RecordSize));
  // Without this check the comparison above would also hold for an empty buffer and a record size
  // of 0.
  EXPECT_GT(update.SourceTables[0]->RecordSize, 0);
  // A missing table surfaces as the file system's error, not as KORVEX_SQLPARSE.
  EXPECT_EQ(ErrorOf([&] { Prepare("SELECT * FROM Missing"); }).Code, KORVEX_OSENOENT);
}

TEST_F(Validation, ClosingAStatementReleasesItsTablesAndDirectories) {
  const size_t directories = session_->Directories().size();
  {
    // The inner scope ends the statement's life, so the checks after the brace see what its
    // destructor released.
    TQueryStatement statement(*directory_);
    // Orders is named in the subquery alone, so finding it below shows that tables of nested
    // queries are opened in the same directory.
    statement.Prepare("SELECT * FROM Customers WHERE Id IN (SELECT CustomerId FROM Orders)");
    EXPECT_EQ(directory_->StatementCount(), 1u);
    EXPECT_NE(directory_->FindTable("Orders"), nullptr);
  }
  EXPECT_EQ(directory_->StatementCount(), 0u);
  EXPECT_EQ(directory_->FindTable("Orders"), nullptr);
  EXPECT_EQ(session_->Directories().size(), directories);
  EXPECT_EQ(directory_->UseCount(), 1);
  // A failed preparation lets go of what it opened too.
  TQueryStatement failing(*directory_);
  // Both tables exist and the column does not. The statement is still alive during the checks that
  // follow, so the release they see comes from the failed Prepare and not from a destructor.
  EXPECT_EQ(ErrorOf([&] { failing.Prepare("SELECT Missing FROM Customers, Orders"); }).Code, KORVEX_SQLPARSE);
  EXPECT_EQ(directory_->FindTable("Orders"), nullptr);
  EXPECT_EQ(directory_->UseCount(), 1);
}

TEST_F(Validation, DataChangesMatchColumnsWithValues) {
  // One refused statement with the beginning of the message it must give; the loop below compares
  // that prefix alone.
  struct Case {
    std::string sql;
    std::string message;
  };
  const std::vector<Case> refused = {
      {"INSERT INTO Customers VALUES (1, 'Ana')", "The number of columns must match match the number of values"},
      {"INSERT INTO Customers (Id) VALUES (1, 2)", "The number of columns must match match the number of values"},
      {"INSERT INTO Customers (Missing) VALUES (1)", "Expected column name but instead found Missing"},
      {"INSERT INTO Customers (Id) VALUES ('x')",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
       "instead found 'x'"},
      {"INSERT INTO Customers (Id) VALUES (Id)", "Expected constant value but instead found Id"},
      {"INSERT INTO Customers (Id) SELECT Id, Name FROM Customers",
       "The number of columns must match match the number of values"},
      {"UPDATE Customers SET Total = 1 FROM Customers, Orders",
       "Only columns from the table being updated can be assigned a value"},
      {"UPDATE Customers SET Name = 1",
       "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 1"},
      {"UPDATE Customers SET Name = Missing", "Expected column name but instead found Missing"},
      {"DELETE FROM Customers WHERE Missing = 1", "Expected column name but instead found Missing"},
      // Columns the engine computes take no value: the system fields, and a
      // calculated column of a live result open on the table.
      {"UPDATE Orders SET RecordID = 1", "Expected column name but instead found RecordID"},
      {"INSERT INTO Orders (Id, RecordHash) VALUES (1, NULL)", "Expected column name but instead found RecordHash"},
      {"UPDATE Orders SET Twice = 1", "Expected column name but instead found Twice"},
  };
  // Opened before the loop and kept open through it, because the last refused case names Twice,
  // the calculated column of this live result. Without a live result that case would test an
  // ordinary unknown column.
  TQueryStatement& live = NewStatement();
  live.RequestLive = true;
  live.Prepare("SELECT Id, Total * 2 AS Twice FROM Orders");
  TDataCursor* rows = nullptr;
  live.Execute(rows);
  ASSERT_TRUE(live.LiveResult);
  for (const Case& entry : refused) {
    SCOPED_TRACE(entry.sql);
    const TSqlError error = PrepareError(entry.sql);
    EXPECT_EQ(error.Code, KORVEX_SQLPARSE);
    // The entries leave out the tail of the message. If the actual message is shorter than the
    // entry, substr returns what there is and the comparison fails; the full text is then printed.
    EXPECT_EQ(error.Message.substr(0, entry.message.size()), entry.message) << error.Message;
  }
  // Positions: the first column without a value, or the last column.
  EXPECT_EQ(PrepareError("INSERT INTO Customers (Id, Name) VALUES (1)").Column, 28);
  // Columns of the text count from 1, and Name starts at 28. The statement above points there
  // because Name is the first column without a value; this one has a value too many and points at
  // its last column.
  EXPECT_EQ(PrepareError("INSERT INTO Customers (Id, Name) VALUES (1, 'a', 'b')").Column, 28);

  TDataQuery& insert = Prepare("INSERT INTO Customers VALUES (1, 'Ana', 'Madrid', NULL, NULL)");
  // Without a column list every column of the table takes a value, in table order, which makes
  // Photo the fifth.
  ASSERT_EQ(insert.UpdateFields.size(), 5u);
  EXPECT_EQ(insert.UpdateFields[4]->ColumnName, "Photo");
  EXPECT_EQ(insert.UpdateFields[4]->FieldNumber, 5);
  // The flag follows from the columns being written: the statement gives no blob content, just
  // NULL in the last two places.
  EXPECT_TRUE(insert.HasBlobColumns);
  TDataQuery& dated = Prepare("INSERT INTO Orders (Id, Placed) VALUES (1, '2024-02-29')");
  // The literal is written as a string but takes the type of its target column, Placed.
  EXPECT_EQ(dated.UpdateValues[1]->Expression->DataType, dtDate);
  TDataQuery& copy = Prepare("INSERT INTO Orders (Id, CustomerId) SELECT Id, Id FROM Customers");
  // The values come from the subquery's columns, still one for each target column.
  EXPECT_EQ(copy.UpdateValues.size(), 2u);
  EXPECT_EQ(copy.SubQueries[0]->QueryRole, qrInsertSource);
  TDataQuery& update = Prepare("UPDATE Orders SET Total = Total * 2 WHERE CustomerId = 3");
  // The number is the column's place in the table, not in the SET list: Total is the first
  // assignment here, yet it is field 3.
  EXPECT_EQ(update.UpdateFields[0]->FieldNumber, 3);
  EXPECT_EQ(update.UpdateFields[0]->DataType, dtFloat);
}

TEST_F(Validation, CreateTableBuildsTheDefinitionRecords) {
  TDataQuery& query = Prepare(
      "CREATE TABLE t (a INTEGER, b VARCHAR(20) DESCRIPTION 'bee' NOT NULL DEFAULT 'x', c DECIMAL(10,2), "
      "PRIMARY KEY (b DESC, RecordID))");
  ASSERT_EQ(query.FieldDefinitions.size(), 3u);
  const TFieldDefinition& b = query.FieldDefinitions[1];
  EXPECT_EQ(b.FieldNumber, 2);
  EXPECT_EQ(b.Name, "b");
  EXPECT_EQ(b.Size, 20);
  EXPECT_TRUE(b.Required);
  EXPECT_EQ(b.DefaultValue, "x");
  EXPECT_EQ(query.FieldDefinitions[2].Scale, 2);
  // The count leaves the primary index out, although its definition is present at index 0.
  EXPECT_EQ(query.IndexDefinitionCount, 0);
  const TIndexDefinition& primary = query.IndexDefinitions[0];
  EXPECT_EQ(primary.KeyFieldCount, 2);
  EXPECT_EQ(primary.FieldNumbers[0], 2);
  // RecordID is a system field, not one of the declared columns, and is marked by a negative
  // number; declared columns count from 1, so b is 2.
  EXPECT_EQ(primary.FieldNumbers[1], -1);
  EXPECT_EQ(primary.FieldDescending[0], 1);
  // One descending key field is enough to mark the whole index: b has DESC and RecordID does not.
  EXPECT_TRUE(primary.Descending);
  // Accepts either form of "no text index": the flag off, or no key fields.
  EXPECT_FALSE(query.TextIndexDefinition.FullText && query.TextIndexDefinition.KeyFieldCount > 0);
  EXPECT_EQ(query.Statement->TableName, "t");
  ASSERT_TRUE(query.ResultCursor);
  // The cursor for the new table exists after Prepare but stays closed, since there is no table on
  // disk to open yet.
  EXPECT_FALSE(query.ResultCursor->IsOpen());

  // Without an index the default primary index; a UNIQUE column comes first.
  EXPECT_TRUE(IsDefaultPrimaryIndex(Prepare("CREATE TABLE t (a INTEGER)").IndexDefinitions[0]));
  TDataQuery& unique = Prepare("CREATE TABLE t (a INTEGER, b INTEGER UNIQUE, PRIMARY KEY (a))");
  // The primary index sits just behind the counted ones: at [0] when the count is 0, as above, and
  // at [1] here, after the index made for UNIQUE. That index takes the name of its column.
  EXPECT_EQ(unique.IndexDefinitionCount, 1);
  EXPECT_EQ(unique.IndexDefinitions[0].Name, "b");
  EXPECT_EQ(unique.IndexDefinitions[1].FieldNumbers[0], 1);
  TDataQuery& text = Prepare("CREATE TABLE t (a MEMO, b MEMO, TEXT INDEX (b, a))");
  EXPECT_EQ(text.TextIndexDefinition.Name, "Sys Text");
  EXPECT_TRUE(text.TextIndexDefinition.FullText);
  EXPECT_EQ(text.TextIndexDefinition.KeyFieldCount, 2);
  // Key fields keep the order of the TEXT INDEX clause, so b, field 2, comes first although a is
  // declared first.
  EXPECT_EQ(text.TextIndexDefinition.FieldNumbers[0], 2);

  TSqlError error = PrepareError("CREATE TABLE t (a INTEGER, PRIMARY KEY (x))");
  EXPECT_EQ(error.Message, "Expected column name but instead found x in CREATE TABLE SQL statement");
  // The position is that of the unknown name: the parenthesis after KEY is character 40 and x is
  // 41.
  EXPECT_EQ(error.Column, 41);
}

TEST_F(Validation, LimitsHoldBeforeAnythingIsWritten) {
  EXPECT_EQ(ErrorOf([&] { Prepare("CREATE TABLE t (" + Columns(1025) + ")"); }).Code, KORVEX_FLDLIMIT);
  // Exactly 1024 columns are accepted; code 0 means that nothing was raised.
  EXPECT_EQ(ErrorOf([&] { Prepare("CREATE TABLE t (" + Columns(1024) + ")"); }).Code, 0);
  std::string uniques;
  // Each UNIQUE column brings an index of its own, so the statement asks for 32 of them with far
  // fewer columns than the column limit.
  for (int i = 1; i <= 32; ++i) uniques += (i > 1 ? ", u" : "u") + std::to_string(i) + " INTEGER UNIQUE";
  EXPECT_EQ(ErrorOf([&] { Prepare("CREATE TABLE t (" + uniques + ")"); }).Code, KORVEX_INDEXLIMIT);
  std::string keys;
  for (int i = 1; i <= 128; ++i) keys += (i > 1 ? ", c" : "c") + std::to_string(i);
  // The 128 columns are well inside the column limit, so the refusal comes from the length of the
  // key list.
  EXPECT_EQ(ErrorOf([&] { Prepare("CREATE TABLE t (" + Columns(128) + ", PRIMARY KEY (" + keys + "))"); }).Code,
            KORVEX_INDEXLIMIT);
  EXPECT_FALSE(folder_.Path().empty());
  // Holds for the accepted statement with 1024 columns as well: preparing it leaves no table
  // behind.
  EXPECT_FALSE(directory_->TableExists("t", false, false));
}

TEST_F(Validation, CreateIndexResolvesColumnsOfTheTable) {
  TDataQuery& query = Prepare("CREATE UNIQUE NOCASE INDEX ByCity ON Customers (City DESC, Name)");
  const TIndexDefinition& index = query.IndexDefinitions[0];
  EXPECT_EQ(index.Name, "ByCity");
  EXPECT_TRUE(index.Unique);
  EXPECT_TRUE(index.CaseInsensitive);
  EXPECT_EQ(index.KeyFieldCount, 2);
  // Field numbers are looked up in the table and stored in key order: City is column 3 and Name
  // column 2, giving 3, 2.
  EXPECT_EQ(index.FieldNumbers[0], 3);
  EXPECT_EQ(index.FieldNumbers[1], 2);
  EXPECT_FALSE(query.ResultCursor->IsOpen());
  EXPECT_EQ(PrepareError("CREATE INDEX i ON Customers (Town)").Message,
            "Expected column name but instead found Town in CREATE INDEX SQL statement");
  // The table has to be opened before its columns can be resolved, so a missing table is reported
  // ahead of the column Town.
  EXPECT_EQ(ErrorOf([&] { Prepare("CREATE INDEX i ON Missing (Town)"); }).Code, KORVEX_OSENOENT);
}

TEST_F(Validation, AlterTableChangesACopyOfTheDefinitions) {
  // Customers has five columns; one is added and one dropped, so five remain. AT 2 is a place in
  // the list, counted from 1, and REDEFINE with a new name alone renames the column.
  TDataQuery& add = Prepare("ALTER TABLE Customers ADD Phone VARCHAR(15) AT 2, DROP City, REDEFINE Name Fullname");
  EXPECT_TRUE(add.TableOptionsChanged);
  ASSERT_EQ(add.FieldDefinitions.size(), 5u);
  EXPECT_EQ(add.FieldDefinitions[1].Name, "Phone");
  // A new column gets the number after the highest in use, 5 + 1 = 6, whatever its place. Existing
  // columns keep theirs: Fullname now stands third and is still field 2, so index definitions that
  // refer to columns by number stay valid.
  EXPECT_EQ(add.FieldDefinitions[1].FieldNumber, 6);
  EXPECT_EQ(add.FieldDefinitions[2].Name, "Fullname");
  EXPECT_EQ(add.FieldDefinitions[2].FieldNumber, 2);
  EXPECT_EQ(add.FieldDefinitions[3].Name, "Notes");
  EXPECT_EQ(add.IndexDefinitions[0].FieldNumbers[0], 1);
  EXPECT_FALSE(add.ResultCursor->IsOpen());

  // The flag stays false when a conditional clause finds nothing to do. Column names match
  // regardless of case, so "name" counts as the existing Name.
  EXPECT_FALSE(Prepare("ALTER TABLE Customers ADD IF NOT EXISTS name INTEGER").TableOptionsChanged);
  EXPECT_FALSE(Prepare("ALTER TABLE IF EXISTS Missing ADD a INTEGER").TableOptionsChanged);
  EXPECT_FALSE(Prepare("ALTER TABLE Customers DROP IF EXISTS Town").TableOptionsChanged);
  EXPECT_TRUE(Prepare("ALTER TABLE Customers DESCRIPTION 'x'").TableOptionsChanged);
  // Clauses take effect in the order written: once the primary key is dropped, ADD is allowed. The
  // same ADD without the DROP is refused below.
  EXPECT_TRUE(Prepare("ALTER TABLE Customers DROP PRIMARY KEY, ADD PRIMARY KEY (Name)").TableOptionsChanged);

  TSqlError error = PrepareError("ALTER TABLE Customers ADD name INTEGER");
  EXPECT_EQ(error.Message, "Duplicate name column not allowed in ALTER TABLE SQL statement");
  EXPECT_EQ(error.Column, 27);
  error = PrepareError("ALTER TABLE Customers ADD PRIMARY KEY (Name)");
  EXPECT_EQ(error.Message, "Cannot REDEFINE an existing primary index using the ADD keyword in ALTER TABLE SQL statement");
  EXPECT_EQ(error.Column, 27);
  EXPECT_EQ(PrepareError("ALTER TABLE Customers REDEFINE Town INTEGER").Message,
            "Expected column name but instead found Town in ALTER TABLE SQL statement");
  EXPECT_EQ(PrepareError("ALTER TABLE Customers DROP Town").Message,
            "Expected column name but instead found Town in ALTER TABLE SQL statement");
  // The limit applies to the resulting table: 5 existing columns plus 1020 make 1025, one too
  // many, while 1019 more make exactly 1024.
  EXPECT_EQ(ErrorOf([&] { Prepare("ALTER TABLE Customers ADD " + Columns(1020, ", ADD ")); }).Code, KORVEX_FLDLIMIT);
  EXPECT_EQ(ErrorOf([&] { Prepare("ALTER TABLE Customers ADD " + Columns(1019, ", ADD ")); }).Code, 0);
  // Validation closed the table again, so it can be opened exclusively.
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Customers");
  cursor.Modes().Exclusive = true;
  EXPECT_NO_THROW(cursor.OpenCursor());
}

// A server session: every statement kind asks for its right on its database.
class ServerRights : public SqlTest {
 protected:
  // The server flag is set before the base fixture runs, so that its setup already happens in
  // server mode. The handlers follow because they are installed on session_.
  void SetUp() override {
    engine_.SetIsServer(true);
    SqlTest::SetUp();
    // Maps the database Datos to the temporary folder. For other names the directory is left as it
    // was passed in.
    session_->SetDatabaseDirectoryHandler([this](const std::string& database, std::string& directory) {
      if (CompareShortText(database, "Datos") == 0) directory = folder_.Path();
    });
    // Records each request as "operation@database" before deciding, so refused requests are logged
    // too. A right is refused by raising an error; returning normally grants it.
    session_->SetRightsCheckHandler([this](int32_t operation, const std::string& database) {
      asked_.push_back(std::to_string(operation) + "@" + database);
      if (operation == denied_) engine_.RaiseError(KORVEX_REMOTENOTAUTH, {.DatabaseName = database});
    });
  }
  // The reverse of SetUp: the flag goes off last, so the base fixture is taken down in the mode it
  // was set up in.
  void TearDown() override {
    SqlTest::TearDown();
    engine_.SetIsServer(false);
  }

  // Returns the rights one statement asks for, in order. The log is cleared first so that requests
  // of earlier statements don't mix in.
  std::vector<std::string> Asked(const std::string& sql) {
    asked_.clear();
    const TSqlError error = PrepareError(sql);
    EXPECT_EQ(error.Code, 0) << error.Message;
    return asked_;
  }

  std::vector<std::string> asked_;
  // The operation to refuse; -1 matches none, since the operations asked for start at 0.
  int32_t denied_ = -1;
};

TEST_F(ServerRights, EveryKindChecksItsRight) {
  using Rights = std::vector<std::string>;
  // The right is asked for once per source table, not once per statement, so two tables of one
  // database give two equal entries.
  EXPECT_EQ(Asked("SELECT * FROM Customers, Orders"), (Rights{"0@Datos", "0@Datos"}));
  // Changes to rows ask twice: to read when the source table is opened, then for the change
  // itself.
  EXPECT_EQ(Asked("INSERT INTO Customers (Id) VALUES (1)"), (Rights{"0@Datos", "1@Datos"}));
  EXPECT_EQ(Asked("UPDATE Customers SET Name = 'x'"), (Rights{"0@Datos", "2@Datos"}));
  EXPECT_EQ(Asked("DELETE FROM Customers"), (Rights{"0@Datos", "3@Datos"}));
  EXPECT_EQ(Asked("CREATE TABLE t (a INTEGER)"), (Rights{"4@Datos"}));
  EXPECT_EQ(Asked("CREATE INDEX i ON Customers (Name)"), (Rights{"4@Datos"}));
  EXPECT_EQ(Asked("ALTER TABLE Customers ADD a INTEGER"), (Rights{"5@Datos"}));
  EXPECT_EQ(Asked("DROP TABLE Customers"), (Rights{"6@Datos"}));
  EXPECT_EQ(Asked("DROP INDEX Customers.ByName"), (Rights{"6@Datos"}));
  EXPECT_EQ(Asked("RENAME TABLE Customers TO Clients"), (Rights{"7@Datos"}));
  // Several kinds share a right: EMPTY asks for the one of DELETE, EXPORT for the one of SELECT,
  // IMPORT for the one of INSERT.
  EXPECT_EQ(Asked("EMPTY TABLE Customers"), (Rights{"3@Datos"}));
  EXPECT_EQ(Asked("EXPORT TABLE Customers TO [x.txt]"), (Rights{"0@Datos"}));
  EXPECT_EQ(Asked("IMPORT TABLE Customers FROM [x.txt]"), (Rights{"1@Datos"}));
  EXPECT_EQ(Asked("OPTIMIZE TABLE Customers"), (Rights{"8@Datos"}));
  EXPECT_EQ(Asked("VERIFY TABLE Customers"), (Rights{"8@Datos"}));
  // The statement names no table, so nothing is asked.
  EXPECT_EQ(Asked("START TRANSACTION"), (Rights{}));
}

TEST_F(ServerRights, SelectIntoNeedsToCreateAndToDropWhatItReplaces) {
  using Rights = std::vector<std::string>;
  EXPECT_EQ(Asked("SELECT * INTO Archive FROM Customers"), (Rights{"0@Datos", "4@Datos"}));
  // Orders exists and would be replaced, which adds the right to drop; Archive above is new and
  // needs the right to create alone.
  EXPECT_EQ(Asked("SELECT * INTO Orders FROM Customers"), (Rights{"0@Datos", "4@Datos", "6@Datos"}));
  denied_ = rtDrop;
  EXPECT_EQ(PrepareError("SELECT * INTO Orders FROM Customers").Code, KORVEX_REMOTENOTAUTH);
  // Still passes with drop refused, which also shows that the earlier preparations did not create
  // Archive.
  EXPECT_EQ(PrepareError("SELECT * INTO Archive FROM Customers").Code, 0);
  denied_ = rtCreate;
  EXPECT_EQ(PrepareError("SELECT * INTO Archive FROM Customers").Code, KORVEX_REMOTENOTAUTH);
  denied_ = rtRead;
  EXPECT_EQ(PrepareError("SELECT * FROM Customers").Code, KORVEX_REMOTENOTAUTH);
}

TEST_F(ServerRights, TableNamesWithoutADatabaseTakeTheStatementsDatabase) {
  // Parsed but not prepared, since the fixture's handler gives no folder for Ventas. The doubled
  // backslash is C++ escaping; the SQL text has a single one.
  TDataQuery& query = Parse("SELECT * FROM Customers, Ventas\\Orders");
  EXPECT_EQ(query.SourceTables[0]->DatabaseName, "Datos");
  EXPECT_EQ(query.SourceTables[1]->DatabaseName, "Ventas");
  EXPECT_EQ(query.SourceTables[1]->TableName, "Orders");
}

}  // namespace
}  // namespace korvex
