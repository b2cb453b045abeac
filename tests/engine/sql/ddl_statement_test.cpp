/*
 * Runs table-level SQL (create, alter, index, drop, maintenance, export and import) and checks the
 * outcome from outside the statement: through cursors, files on disk and the errors raised.
 * Statements that must succeed go through Run, while RunError turns an exception into a code, 0
 * when nothing was raised. The tests lean on the three customers appended during setup, so
 * changing those rows changes many expected values. Tests that need event handlers build their own
 * statement, because the handlers must be in place before it runs. The last fixture repeats the
 * setup with the engine in server mode.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "tests/engine/sql/ddl_fixture.h"

namespace korvex {
namespace {

using testing::DdlTest;

class TableStatements : public DdlTest {
 protected:
  // AddCustomer opens a cursor on directory_, so the base setup has to come first. The values
  // matter: Sevilla appears twice, which breaks a unique index on City, and Luis is the only name
  // longer than three letters, so VARCHAR(3) cuts that name alone.
  void SetUp() override {
    DdlTest::SetUp();
    AddCustomer(1, "Ana", "Sevilla");
    AddCustomer(2, "Luis", "Cádiz");
    AddCustomer(3, "Eva", "Sevilla");
  }

  // Binary mode keeps the "\r\n" line ends as written, which the export test compares exactly. A
  // file that cannot be opened gives an empty string, not an error.
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(TableStatements, CreateTableWithEveryOptionReadsBack) {
  // LOCALE CODE 1033 in the statement is 0x0409 in decimal; without that locale the test stops
  // here.
  ASSERT_TRUE(engine_.IsLocaleSupported(0x0409));
  Run("CREATE TABLE Fichas (Id INTEGER DESCRIPTION 'clave' NOT NULL, "
      "Nombre VARCHAR(30) DEFAULT 'nadie' MIN 'a' MAX 'zz' CHARCASE UPPER, Nota MEMO COMPRESS 5, "
      "PRIMARY KEY (Id DESC) COMPRESS FULL, "
      "TEXT INDEX (Nota) STOP WORDS 'de la' SPACE CHARS ' ;' INCLUDE CHARS '_' "
      "DESCRIPTION 'Fichas del año' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 1033 "
      "ENCRYPTED WITH 'clave1' USER MAJOR VERSION 2 USER MINOR VERSION 3 LAST AUTOINC 100)");
  // CREATE TABLE does not leave the password with the session, so the cursor needs it added before
  // OpenCursor.
  session_->AddPassword("clave1");
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Fichas");
  cursor.OpenCursor();
  EXPECT_EQ(cursor.GetDescription(), "Fichas del año");
  EXPECT_EQ(cursor.GetIndexPageSize(), 8192u);
  EXPECT_EQ(cursor.GetBlobBlockSize(), 1024u);
  EXPECT_EQ(cursor.GetLocale(), 0x0409u);
  EXPECT_TRUE(cursor.GetEncrypted());
  EXPECT_EQ(cursor.GetPassword(), "clave1");
  EXPECT_EQ(cursor.GetUserMajorVersion(), 2);
  EXPECT_EQ(cursor.GetUserMinorVersion(), 3);
  EXPECT_EQ(cursor.GetLastAutoInc(), 100u);
  const TLocaleStringList& stopWords = cursor.GetTextIndexStopWords();
  // 'de la' is one literal holding two stop words separated by a space.
  ASSERT_EQ(stopWords.Count(), 2);
  EXPECT_TRUE(cursor.GetTextIndexSpaceChars().test(';'));
  EXPECT_TRUE(cursor.GetTextIndexIncludeChars().test('_'));

  ASSERT_EQ(cursor.FieldCount(), 3);
  const TFieldDefinition& id = cursor.GetFieldDef(1);
  EXPECT_EQ(id.Description, "clave");
  EXPECT_TRUE(id.Required);
  const TFieldDefinition& name = cursor.GetFieldDef(2);
  EXPECT_EQ(name.Size, 30);
  EXPECT_EQ(name.DefaultValue, "nadie");
  EXPECT_EQ(name.MinValue, "a");
  EXPECT_EQ(name.MaxValue, "zz");
  EXPECT_EQ(name.CharCase, fcUpperCase);
  EXPECT_EQ(cursor.GetFieldDef(3).Compression, 5);

  // Slot 0 holds the primary index, and field numbers start at 1, so 1 means Id.
  const TIndexDefinition& primary = cursor.GetIndexDef(0);
  EXPECT_EQ(primary.FieldNumbers[0], 1);
  EXPECT_TRUE(primary.Descending);
  // COMPRESS FULL is stored as level 3.
  EXPECT_EQ(primary.Compression, 3);
  // The text index has a slot of its own, kFullTextSlot; its field 3 is Nota.
  EXPECT_EQ(cursor.GetIndexDef(kFullTextSlot).FieldNumbers[0], 3);
  cursor.CloseCursor();
  // A column's UNIQUE after its PRIMARY KEY is a secondary index of its name.
  Run("CREATE TABLE Codigos (Id INTEGER PRIMARY KEY, Codigo VARCHAR(10) UNIQUE)");
  cursor.SetTableName("Codigos");
  cursor.OpenCursor();
  EXPECT_FALSE(cursor.HasDefaultPrimaryIndex());
  // The count leaves out the primary index: this table has one on Id and still reports 1.
  // Secondary indexes are therefore read from slot 1 up.
  ASSERT_EQ(cursor.GetIndexCount(), 1);
  EXPECT_EQ(cursor.GetIndexDef(1).Name, "Codigo");
  EXPECT_TRUE(cursor.GetIndexDef(1).Unique);
  cursor.CloseCursor();

  // IF NOT EXISTS leaves the table alone; without it the table is refused.
  EXPECT_EQ(RunError("CREATE TABLE IF NOT EXISTS Fichas (a INTEGER)").Code, 0);
  // Three fields prove that the old table stayed; the refused definition has a single one.
  EXPECT_EQ(FieldNames("Fichas").size(), 3u);
  EXPECT_EQ(RunError("CREATE TABLE Fichas (a INTEGER)").Code, KORVEX_TABLEEXISTS);
}

// Creating the table once left its password with the creating session.
TEST_F(TableStatements, AnEncryptedTableOpensOnlyWithItsPasswordGiven) {
  Run("CREATE TABLE enc (a INTEGER, ENCRYPTED WITH 'secret')");
  EXPECT_FALSE(session_->HasPassword("secret"));
  // The refusal already comes from preparing the SELECT, before anything is executed.
  EXPECT_EQ(PrepareError("SELECT * FROM enc").Code, KORVEX_NOTSUFFTABLERIGHTS);
  session_->AddPassword("secret");
  Run("INSERT INTO enc VALUES (7)");
  EXPECT_EQ(Rows("enc"), (std::vector<std::string>{"7"}));
  // A session that held the password keeps it.
  Run("CREATE TABLE enc2 (a INTEGER, ENCRYPTED WITH 'secret')");
  EXPECT_TRUE(session_->HasPassword("secret"));
}

TEST_F(TableStatements, AlterAddsRedefinesAndDropsColumnsAtTheirPlaces) {
  // Followed clause by clause: Phone at 2 gives Id, Phone, Name, City; moving Name to 1 as
  // Fullname gives Fullname, Id, Phone, City; dropping City leaves Notes and Photo right after
  // Phone.
  Run("ALTER TABLE Customers ADD Phone VARCHAR(15) AT 2 DEFAULT '000', REDEFINE Name Fullname VARCHAR(40) AT 1, "
      "DROP City");
  EXPECT_EQ(FieldNames("Customers"), (std::vector<std::string>{"Fullname", "Id", "Phone", "Notes", "Photo"}));
  // Existing records receive the new column's default, '000'. The order is still by Id although Id
  // is now the second column, and the two "?" stand for Notes and Photo.
  EXPECT_EQ(Rows("Customers"), (std::vector<std::string>{"Ana|1|000|?|?", "Luis|2|000|?|?", "Eva|3|000|?|?"}));

  // Nothing to change: the files are not touched.
  const auto stamp = std::filesystem::last_write_time(folder_ / "Customers.dat");
  const auto size = std::filesystem::file_size(folder_ / "Customers.dat");
  // Only names are compared: Phone exists as VARCHAR, so adding it as INTEGER is skipped without
  // complaint, and Town is not there to drop.
  Run("ALTER TABLE Customers ADD IF NOT EXISTS Phone INTEGER, DROP IF EXISTS Town");
  EXPECT_EQ(std::filesystem::last_write_time(folder_ / "Customers.dat"), stamp);
  EXPECT_EQ(std::filesystem::file_size(folder_ / "Customers.dat"), size);
  EXPECT_EQ(RunError("ALTER TABLE IF EXISTS Missing ADD a INTEGER").Code, 0);

  // A statement prepared before the table changed alters the table as it is
  // when it runs: the column added in between stays.
  TQueryStatement& stale = NewStatement();
  stale.Prepare("ALTER TABLE Customers DROP Phone");
  Run("ALTER TABLE Customers ADD Town VARCHAR(10) DEFAULT 'x'");
  // Execute is called directly because the fixture's helper would prepare the text again, and the
  // statement would no longer be older than the table.
  TDataCursor* result = nullptr;
  stale.Execute(result);
  // Town was added without AT and so went to the end.
  EXPECT_EQ(FieldNames("Customers"), (std::vector<std::string>{"Fullname", "Id", "Notes", "Photo", "Town"}));
  EXPECT_EQ(Rows("Customers")[0], "Ana|1|?|?|x");
}

TEST_F(TableStatements, RedefineTakesPlainColumnNamesOnly) {
  // Quoted strings and a number stand where the old or the new column name belongs.
  for (const char* sql : {"ALTER TABLE Customers REDEFINE 'Name' INTEGER", "ALTER TABLE Customers REDEFINE Name 'Nombre'",
                          "ALTER TABLE Customers REDEFINE Name 5"}) {
    const testing::TSqlError error = RunError(sql);
    EXPECT_EQ(error.Code, KORVEX_SQLPARSE) << sql;
    // rfind with position 0 can match only at the start, so this checks the message's prefix and
    // leaves the rest free.
    EXPECT_EQ(error.Message.rfind("Expected column name but instead found", 0), 0u) << error.Message;
  }
  // A new name another column has is refused when the table is altered.
  EXPECT_EQ(RunError("ALTER TABLE Customers REDEFINE Name City").Code, KORVEX_INVALIDFIELDNAME);
  EXPECT_EQ(FieldNames("Customers"), (std::vector<std::string>{"Id", "Name", "City", "Notes", "Photo"}));
}

// Without a data-loss handler, a statement that would lose something fails and the table keeps its
// rows. With a handler that sets continueFlag, the same statement completes with the loss. The
// second half works on the table as the first accepted loss left it, so the order of the steps
// matters.
TEST_F(TableStatements, AlterAndUniqueIndexLoseNothingUnlessTheCallerAccepts) {
  const std::vector<std::string> before = Rows("Customers");
  // A name that is no number cannot become an INTEGER; a shorter string
  // would cut names.
  for (const char* sql : {"ALTER TABLE Customers REDEFINE Name INTEGER", "ALTER TABLE Customers REDEFINE Name VARCHAR(3)"}) {
    EXPECT_NE(RunError(sql).Code, 0) << sql;
    EXPECT_EQ(Rows("Customers"), before) << sql;
  }
  // Two customers live in Sevilla.
  EXPECT_NE(RunError("CREATE UNIQUE INDEX ByCity ON Customers (City)").Code, 0);
  EXPECT_EQ(Rows("Customers"), before);
  // The failed CREATE left no half-made index behind: dropping it finds no such name.
  EXPECT_EQ(RunError("DROP INDEX Customers.ByCity").Code, KORVEX_INVALIDINDEXNAME);

  // The caller accepts: the loss is reported and the statement completes.
  std::vector<TDataLossCause> reported;
  // Records each cause and lets the statement go on. It holds reported by reference, so clearing
  // the vector between statements is enough to start a new count.
  const auto accept = [&](TDataLossCause cause, const std::string&, bool& continueFlag, bool&) {
    reported.push_back(cause);
    continueFlag = true;
  };
  TQueryStatement& index = NewStatement();
  index.SetDataLostEvent(accept);
  Execute(index, "CREATE UNIQUE INDEX ByCity ON Customers (City)");
  EXPECT_EQ(reported, (std::vector<TDataLossCause>{dlKeyViolation}));
  // Ana and Eva share Sevilla, so one of them violates the key and is removed: three rows become
  // two. Ana is the one who stays, as the checks below show.
  EXPECT_EQ(Rows("Customers").size(), 2u);

  reported.clear();
  TQueryStatement& shorter = NewStatement();
  shorter.SetDataLostEvent(accept);
  Execute(shorter, "ALTER TABLE Customers REDEFINE Name VARCHAR(3)");
  // One report only: Ana fits in three characters, Luis becomes Lui, and Eva went with the unique
  // index.
  EXPECT_EQ(reported, (std::vector<TDataLossCause>{dlFieldConversion}));
  EXPECT_EQ(Rows("Customers")[1].substr(0, 6), "2|Lui|");
  // A size that holds every value loses nothing and asks nothing.
  Run("ALTER TABLE Customers REDEFINE City VARCHAR(7)");
  // Run sets no handler, so a loss would have raised an error here. Sevilla has exactly seven
  // letters.
  EXPECT_EQ(Rows("Customers")[0], "1|Ana|Sevilla|?|?");

  reported.clear();
  TQueryStatement& alter = NewStatement();
  alter.SetDataLostEvent(accept);
  Execute(alter, "ALTER TABLE Customers REDEFINE Name INTEGER");
  EXPECT_FALSE(reported.empty());
  EXPECT_EQ(Rows("Customers").size(), 2u);
  // The record survives and only the value that cannot be converted turns null, shown as "-".
  EXPECT_EQ(Rows("Customers")[0].substr(0, 3), "1|-");
}

TEST_F(TableStatements, DropIndexNamesSecondaryAndPrimaryIndexes) {
  Run("DROP INDEX Orders.ByCustomerId");
  // Caught by hand instead of through RunError, since the index name carried by the exception is
  // checked too.
  try {
    Run("DROP INDEX Orders.ByCustomerId");
    ADD_FAILURE() << "an index dropped twice";
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_INVALIDINDEXNAME);
    EXPECT_EQ(error.IndexName(), "ByCustomerId");
    EXPECT_NE(std::string(error.what()).find("index name 'ByCustomerId' specified for the table 'Orders'"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(RunError("DROP INDEX IF EXISTS Orders.ByCustomerId").Code, 0);

  // PRIMARY in any case, or no index name: the user primary index gives way
  // to the default one; IF EXISTS then finds nothing to drop.
  Run("DROP INDEX Customers.primary");
  TDataCursor cursor(*directory_);
  cursor.SetTableName("Customers");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.HasDefaultPrimaryIndex());
  // The cursor is used again for Orders below, and left open it would still hold Customers while
  // the next DROP runs.
  cursor.CloseCursor();
  // Losing the primary index costs no records.
  EXPECT_EQ(Rows("Customers").size(), 3u);
  EXPECT_EQ(RunError("DROP INDEX IF EXISTS Customers.PRIMARY").Code, 0);
  Run("DROP INDEX Orders");
  cursor.SetTableName("Orders");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.HasDefaultPrimaryIndex());
}

TEST_F(TableStatements, CreateIndexIfNotExistsNeedsNoExclusiveTable) {
  Run("CREATE NOCASE INDEX ByName ON Customers (Name DESC)");
  // Another cursor holds the table: only the check runs, shared.
  TDataCursor holder(*directory_);
  holder.SetTableName("Customers");
  holder.OpenCursor();
  // ByName was built on Name, yet asking for it on City succeeds: the name alone decides whether
  // the index exists.
  EXPECT_EQ(RunError("CREATE INDEX IF NOT EXISTS ByName ON Customers (City)").Code, 0);
  // A new name means real work, which needs the table exclusively; the open holder makes that fail
  // with an access error.
  EXPECT_EQ(RunError("CREATE INDEX ByTown ON Customers (City)").Code, KORVEX_OSEACCES);
  ASSERT_TRUE(holder.IndexNameExists("ByName"));
  EXPECT_FALSE(holder.IndexNameExists("ByTown"));
}

TEST_F(TableStatements, TableStatementsReportWhatTheyDid) {
  EXPECT_EQ(Run("DROP TABLE IF EXISTS Missing").RowsAffected, 0);
  EXPECT_EQ(RunError("EMPTY TABLE IF EXISTS Missing").Code, 0);
  // Optimizing counts the records in the table, so it has to run before EMPTY TABLE for the 3 to
  // hold. NOBACKUP leaves no .dbk file.
  EXPECT_EQ(Run("OPTIMIZE TABLE Customers NOBACKUP").RowsAffected, 3);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Customers.dbk"));
  EXPECT_EQ(Run("EMPTY TABLE Customers").RowsAffected, 3);
  EXPECT_TRUE(Rows("Customers").empty());
  Run("RENAME TABLE Customers TO Clients");
  EXPECT_FALSE(directory_->TableExists("Customers", false, false));
  EXPECT_TRUE(directory_->TableExists("Clients", false, false));
  Run("DROP TABLE Clients");
  EXPECT_FALSE(directory_->TableExists("Clients", false, false));
  // Without IF EXISTS a missing table is an error, unlike the first two statements of this test.
  EXPECT_EQ(RunError("DROP TABLE Clients").Code, KORVEX_OSENOENT);
}

TEST_F(TableStatements, VerifyRepairAndUpgradeReportThroughTheStatement) {
  std::vector<std::string> log;
  int steps = 0;
  // Makes a new statement for each call and attaches both events before executing. The log is
  // shared between calls and must be cleared by hand to see what one statement wrote.
  const auto run = [&](const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.SetLogEvent([&](const std::string& line) { log.push_back(line); });
    statement.SetSteppedProgressEvent([&](const std::string&, int) { ++steps; });
    Execute(statement, sql);
  };
  run("VERIFY TABLE Customers");
  EXPECT_FALSE(log.empty());
  EXPECT_GT(steps, 0);
  log.clear();
  run("REPAIR TABLE Customers FORCEINDEXREBUILD");
  EXPECT_FALSE(log.empty());
  log.clear();
  run("UPGRADE TABLE Customers");
  // Nothing needs upgrading, so the statement logs that single line and leaves the records alone.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("is already at the highest"), std::string::npos) << log[0];
  EXPECT_EQ(Rows("Customers").size(), 3u);
}

TEST_F(TableStatements, ExportAndImportFollowTheirOptions) {
  const std::string file = folder_ / "out.txt";
  // COLUMNS sets the order in the file as well as the choice: City comes before Id, the reverse of
  // the table.
  EXPECT_EQ(Run("EXPORT TABLE Customers TO \"" + file + "\" DELIMITER ';' WITH HEADERS COLUMNS (City, Id)")
                .RowsAffected,
            3);
  // Strings are quoted and integers are not, and the last line ends in "\r\n" too.
  EXPECT_EQ(ReadFile("out.txt"), "City;Id\r\n\"Sevilla\";1\r\n\"Cádiz\";2\r\n\"Sevilla\";3\r\n");
  Run("EMPTY TABLE Customers");
  // No column list is given, yet City and Id reach their own fields although the file has them in
  // reverse order: the header line names them. Name is not in the file and stays null.
  EXPECT_EQ(Run("IMPORT TABLE Customers FROM \"" + file + "\" DELIMITER ';' WITH HEADERS").RowsAffected, 3);
  EXPECT_EQ(Rows("Customers"), (std::vector<std::string>{"1|-|Sevilla|?|?", "2|-|Cádiz|?|?", "3|-|Sevilla|?|?"}));

  try {
    Run("EXPORT TABLE Customers TO \"" + file + "\" COLUMNS (Id, Town)");
    ADD_FAILURE() << "an unknown column was exported";
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_OUTOFRANGE);
    EXPECT_EQ(error.FieldName(), "Town");
  }
}

// A server session: the exchange file stays inside the database's folder.
class ServerExchangeFiles : public TableStatements {
 protected:
  // The engine becomes a server before the base setup, so that the session is set up in that mode.
  // The directory handler answers for the database Datos only and leaves the output untouched for
  // other names. The rights handler raises nothing, so it refuses no operation.
  void SetUp() override {
    engine_.SetIsServer(true);
    TableStatements::SetUp();
    session_->SetDatabaseDirectoryHandler([this](const std::string& database, std::string& directory) {
      if (CompareShortText(database, "Datos") == 0) directory = folder_.Path();
    });
    session_->SetRightsCheckHandler([](int32_t, const std::string&) {});
  }
  // Undoes SetUp in reverse: server mode ends only after the base teardown.
  void TearDown() override {
    TableStatements::TearDown();
    engine_.SetIsServer(false);
  }
};

TEST_F(ServerExchangeFiles, NamesAreConfinedToTheDatabaseFolder) {
  EXPECT_EQ(Run("EXPORT TABLE Customers TO [salida.txt]").RowsAffected, 3);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "salida.txt"));
  std::filesystem::create_directory(folder_ / "sub");
  // A backslash separates folders in the given name, so the file lands in sub, which has to exist
  // first.
  EXPECT_EQ(Run("EXPORT TABLE Customers TO [sub\\salida.txt]").RowsAffected, 3);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "sub/salida.txt"));

  const testing_support::TempFolder outside("korvex_out");
  // Two links that lie inside the folder but lead out of it: one to a directory, one to a file
  // that does not exist yet.
  std::filesystem::create_directory_symlink(outside.Path(), folder_ / "fuera");
  std::filesystem::create_symlink(outside / "x.txt", folder_ / "enlace.txt");
  // An absolute path, climbs out of the folder (sub/../../x.txt goes down one and up two), both
  // links, a drive prefix, table files with the extension in either case, the lock file, and a
  // folder without a file name.
  for (const std::string& name : {outside / "x.txt", std::string("../x.txt"), std::string("sub/../../x.txt"),
                                 std::string("fuera/x.txt"), std::string("enlace.txt"), std::string("c:x.txt"),
                                 std::string("Orders.dat"), std::string("Orders.IDX"), std::string("korvex.lck"),
                                 std::string("sub/")}) {
    EXPECT_EQ(RunError("EXPORT TABLE Customers TO [" + name + "]").Code, KORVEX_OSEACCES) << name;
    EXPECT_EQ(RunError("IMPORT TABLE Customers FROM [" + name + "]").Code, KORVEX_OSEACCES) << name;
  }
  // The error codes alone would not show that nothing was written before the refusal; the empty
  // folder does.
  EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
  // Orders still opens and has no records, so neither an export nor an import reached its files.
  EXPECT_EQ(Rows("Orders").size(), 0u);
}

}  // namespace
}  // namespace korvex
