// Values as statements give and take them: the auto-increment functions,
// the identity answer, the order of live and copied results, NULL in
// ordering comparisons, integer overflow, values that do not fit their
// column and rounding to a DECIMAL scale.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/values/engine_errors.h"
#include "tests/engine/sql/ddl_fixture.h"

namespace korvex {
namespace {

using testing::TSqlError;
using TRows = std::vector<std::string>;

class StatementValues : public testing::DdlTest {
 protected:
  // The visible rows of a SELECT's result, each as its values' texts joined
  // by "|" ("-" for NULL).
  TRows Select(const std::string& sql, bool live = false) {
    TQueryStatement& statement = NewStatement();
    statement.RequestLive = live;
    statement.Prepare(sql);
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor);
    if (!cursor) return {};
    return VisibleRows(*cursor);
  }

  static TRows VisibleRows(TDataCursor& cursor) {
    TRows rows;
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()));
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      std::string row;
      bool first = true;
      for (int n = 1; n <= cursor.FieldCount(); ++n) {
        if (cursor.CursorField(n).Hidden) continue;
        if (!first) row += "|";
        first = false;
        row += ValueText(cursor, n, record.data());
      }
      rows.push_back(row);
    }
    return rows;
  }

  static std::string ValueText(TDataCursor& cursor, int n, const uint8_t* record) {
    const TFieldDefinition& field = cursor.CursorField(n).Definition;
    std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize, 8) + 1, 0);
    bool isNull = false;
    cursor.GetFieldData(n, record, isNull, value.data());
    if (isNull) return "-";
    char text[64] = {};
    switch (field.DataType) {
      case dtString:
        return reinterpret_cast<const char*>(value.data());
      case dtSmallInt: {
        int16_t v;
        std::memcpy(&v, value.data(), 2);
        return std::to_string(v);
      }
      case dtInteger: {
        int32_t v;
        std::memcpy(&v, value.data(), 4);
        return std::to_string(v);
      }
      case dtLargeInt: {
        int64_t v;
        std::memcpy(&v, value.data(), 8);
        return std::to_string(v);
      }
      case dtFloat: {
        double v;
        std::memcpy(&v, value.data(), 8);
        std::snprintf(text, sizeof text, "%g", v);
        return text;
      }
      case dtDecimal: {
        Currency currency = 0;
        BcdValueToCurrency(value.data(), currency);
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(field.Scale),
                      static_cast<double>(currency) / kCurrencyScale);
        return text;
      }
      default:
        return "?";
    }
  }

  TRows Table(const std::string& name) { return Select("SELECT * FROM " + name); }
};

TEST_F(StatementValues, LastAutoIncGivesTheTablesCounterWhereverAnExpressionMayStand) {
  Run("CREATE TABLE ai (Id AUTOINC, Name VARCHAR(10), PRIMARY KEY (Id))");
  Run("CREATE TABLE one (X INTEGER)");
  Run("INSERT INTO ai (Name) VALUES ('a')");
  Run("INSERT INTO ai (Name) VALUES ('b')");
  Run("INSERT INTO one VALUES (LASTAUTOINC('ai'))");
  EXPECT_EQ(Table("one"), (TRows{"2"}));
  EXPECT_EQ(Select("SELECT LASTAUTOINC('ai'), IDENT_CURRENT('ai') + 1 FROM one"), (TRows{"2|3"}));
  EXPECT_EQ(Select("SELECT Name FROM ai WHERE Id = LASTAUTOINC('ai')"), (TRows{"b"}));
  EXPECT_EQ(Select("SELECT Name FROM ai WHERE Id = IDENT_CURRENT('ai')", true), (TRows{"b"}));
  Run("INSERT INTO ai (Name) VALUES ('c')");
  Run("UPDATE one SET X = X * 10 + IDENT_CURRENT('ai')");
  EXPECT_EQ(Table("one"), (TRows{"23"}));
  // A table the functions name must exist.
  EXPECT_EQ(PrepareError("SELECT LASTAUTOINC('nosuch') FROM one").Code, KORVEX_OSENOENT);
}

TEST_F(StatementValues, TheIdentityAnswerShowsItsColumn) {
  Run("CREATE TABLE ai (Id AUTOINC, Name VARCHAR(10), PRIMARY KEY (Id))");
  Run("INSERT INTO ai (Name) VALUES ('a')");
  Run("INSERT INTO ai (Name) VALUES ('b')");
  EXPECT_EQ(Select("SELECT @@IDENTITY"), (TRows{"2"}));
}

TEST_F(StatementValues, LiveAndCopiedResultsComeInOneOrder) {
  Run("CREATE TABLE t (Id INTEGER, Name VARCHAR(10), PRIMARY KEY (Id))");
  for (const char* id : {"3", "1", "4", "2"}) Run(std::string("INSERT INTO t VALUES (") + id + ", 'n" + id + "')");
  for (const char* sql : {"SELECT Id FROM t", "SELECT Id FROM t WHERE Name <> 'n4'"}) {
    SCOPED_TRACE(sql);
    const TRows copied = Select(sql, false);
    EXPECT_EQ(Select(sql, true), copied);
    EXPECT_EQ(copied.front(), "1");
  }
}

// With the NULL literal, >= and <= hold as = does (IS NULL) and > and <
// for no row, through an index (X) and without one (Y).
TEST_F(StatementValues, OrderingWithTheNullLiteralHoldsAsEqualityDoes) {
  Run("CREATE TABLE n (Id INTEGER, X INTEGER, Y INTEGER, Name VARCHAR(10), PRIMARY KEY (Id))");
  Run("CREATE INDEX ByX ON n (X)");
  Run("INSERT INTO n VALUES (1, 5, 5, 'e')");
  Run("INSERT INTO n (Id) VALUES (2)");
  Run("INSERT INTO n VALUES (3, -1, -1, 'a')");
  struct Case {
    const char* Where;
    TRows Ids;
  };
  const Case cases[] = {
      {"X >= NULL", {"2"}},   {"Y <= NULL", {"2"}},       {"NULL >= X", {"2"}},  {"Name >= NULL", {"2"}},
      {"X > NULL", {}},       {"Y < NULL", {}},           {"NULL < Name", {}},   {"X = NULL", {"2"}},
      {"NULL >= NULL", {"1", "2", "3"}},                  {"NULL > NULL", {}},   {"X <> NULL", {"1", "3"}},
      {"X BETWEEN NULL AND NULL", {"2"}},
  };
  for (const Case& c : cases) {
    for (const bool live : {false, true}) {
      SCOPED_TRACE(std::string(c.Where) + (live ? " live" : " copied"));
      EXPECT_EQ(Select(std::string("SELECT Id FROM n WHERE ") + c.Where, live), c.Ids);
    }
  }
}

// In a select list, a WHERE (a cursor filter) and the values of INSERT and
// UPDATE alike; nothing is written.
TEST_F(StatementValues, IntegerArithmeticThatOverflowsFails) {
  Run("CREATE TABLE o (Id INTEGER, X INTEGER, PRIMARY KEY (Id))");
  Run("INSERT INTO o VALUES (1, 3)");
  EXPECT_EQ(Select("SELECT X * 100000000, X * -715827882 FROM o"), (TRows{"300000000|-2147483646"}));
  const char* const statements[] = {
      "SELECT X * 1000000000 FROM o",
      "SELECT Id FROM o WHERE X * 1000000000 > 0",
      "UPDATE o SET X = X * 1000000000",
      "INSERT INTO o VALUES (2, 2147483647 + 1)",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    const TSqlError error = ErrorOf([&] {
      TQueryStatement& statement = NewStatement();
      statement.Prepare(sql);
      TDataCursor* cursor = nullptr;
      statement.Execute(cursor);
    });
    EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
    EXPECT_NE(error.Message.find("Numeric overflow in INTEGER"), std::string::npos) << error.Message;
  }
  EXPECT_EQ(Table("o"), (TRows{"1|3"}));
}

// SUM widens SMALLINT and INTEGER; a total beyond LARGEINT fails.
TEST_F(StatementValues, ATotalItsColumnCannotHoldFails) {
  Run("CREATE TABLE s (Id INTEGER, B LARGEINT, G INTEGER, PRIMARY KEY (Id))");
  Run("INSERT INTO s VALUES (1, 9223372036854775807, 1)");
  Run("INSERT INTO s VALUES (2, 1, 1)");
  Run("INSERT INTO s VALUES (3, -5, 2)");
  EXPECT_EQ(Select("SELECT SUM(B) FROM s WHERE Id <> 2"), (TRows{"9223372036854775802"}));
  for (const char* sql : {"SELECT SUM(B) FROM s", "SELECT G, SUM(B) FROM s GROUP BY G"}) {
    SCOPED_TRACE(sql);
    const TSqlError error = ErrorOf([&] { Select(sql); });
    EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
    EXPECT_NE(error.Message.find("Numeric overflow in the total of the column Sum Of B"), std::string::npos)
        << error.Message;
  }
}

// 2.125 is exact in binary and goes to the even neighbour; 2.135 and
// 2.675 are a little below their decimal text, which their value at four
// decimals restores.
TEST_F(StatementValues, RoundingToADecimalScaleTakesHalvesToEven) {
  Run("CREATE TABLE m (Id INTEGER, A DECIMAL(10,2), PRIMARY KEY (Id))");
  const char* const values[] = {"2.125", "2.135", "2.675", "-2.125", "0.015", "0.005"};
  int id = 0;
  for (const char* value : values) Run("INSERT INTO m VALUES (" + std::to_string(++id) + ", " + value + ")");
  EXPECT_EQ(Table("m"), (TRows{"1|2.12", "2|2.14", "3|2.68", "4|-2.12", "5|0.02", "6|0.00"}));
  EXPECT_EQ(Select("SELECT CAST(2.125 AS DECIMAL(10,2)), CAST(A * 1.25 AS DECIMAL(10,1)) FROM m WHERE Id = 1"),
            (TRows{"2.12|2.6"}));
  Run("UPDATE m SET A = 1.005 WHERE Id = 1");
  EXPECT_EQ(Select("SELECT A FROM m WHERE Id = 1"), (TRows{"1.00"}));
}

// An explicit value for an AUTOINC column is kept and the counter follows
// it; a row without one takes the counter.
TEST_F(StatementValues, AnAutoIncColumnKeepsTheValueGivenForIt) {
  Run("CREATE TABLE ai (Id AUTOINC, Name VARCHAR(10), PRIMARY KEY (Id))");
  Run("INSERT INTO ai (Name) VALUES ('a')");
  Run("INSERT INTO ai (Id, Name) VALUES (5, 'b')");
  Run("INSERT INTO ai VALUES (7, 'c')");
  Run("INSERT INTO ai (Name) VALUES ('d')");
  Run("UPDATE ai SET Id = 20 WHERE Name = 'a'");
  EXPECT_EQ(Table("ai"), (TRows{"5|b", "7|c", "8|d", "20|a"}));
  Run("INSERT INTO ai (Id, Name) SELECT Id + 100, Name FROM ai WHERE Id < 8");
  Run("INSERT INTO ai (Name) VALUES ('e')");
  EXPECT_EQ(Table("ai"), (TRows{"5|b", "7|c", "8|d", "20|a", "105|b", "107|c", "108|e"}));
}

// COMMIT INTERVAL commits only the statement's own transaction: inside the
// caller's it is refused before a row is written.
TEST_F(StatementValues, CommitIntervalNeverCommitsTheCallersTransaction) {
  Run("CREATE TABLE c (Id INTEGER, PRIMARY KEY (Id))");
  Run("INSERT INTO c VALUES (1)");
  Run("INSERT INTO c VALUES (2)");
  Run("START TRANSACTION");
  Run("INSERT INTO c VALUES (3)");
  const TSqlError error = RunError("UPDATE c SET Id = Id + 10 COMMIT INTERVAL 1");
  EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
  EXPECT_NE(error.Message.find("COMMIT INTERVAL"), std::string::npos) << error.Message;
  Run("ROLLBACK");
  EXPECT_EQ(Table("c"), (TRows{"1", "2"}));
  Run("UPDATE c SET Id = Id + 10 COMMIT INTERVAL 1");
  EXPECT_EQ(Table("c"), (TRows{"11", "12"}));
}

}  // namespace
}  // namespace korvex
