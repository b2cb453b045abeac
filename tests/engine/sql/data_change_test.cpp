// INSERT, UPDATE and DELETE: values converted to their columns and refused
// when they do not fit, each target row changed once, the statement's own
// transaction with its commit interval, aborts, BLOB columns and joins
// refused until they can be navigated.
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "engine/values/engine_errors.h"
#include "engine/sql/sql_select_exec.h"
#include "tests/engine/sql/sql_fixture.h"
#include "tests/support/test_tools.h"

namespace korvex {
namespace {

using testing::SqlTest;
using testing::TSqlError;
using testing_support::Field;

// The table's rows in the order of an index (natural order: 255), each as
// its fields' texts joined by "|" (NULL as "-", a memo by its text, a BLOB
// by its size).
std::vector<std::string> TableRows(TDataDirectory& directory, const std::string& table, uint8_t index) {
  TDataCursor cursor(directory);
  cursor.SetTableName(table);
  cursor.OpenCursor();
  cursor.SetIndexNumber(index);
  std::vector<uint8_t> record = cursor.NewRecord();
  std::vector<std::string> rows;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    std::ostringstream row;
    for (int n = 1; n <= cursor.FieldCount(); ++n) {
      const TFieldDefinition& field = cursor.GetFieldDef(n);
      if (n > 1) row << "|";
      bool isNull = false;
      uint8_t value[600] = {};
      if (field.DataType == dtBlob) {
        if (record[field.Offset] == 0) {
          row << "-";
          continue;
        }
        const int32_t size = cursor.OpenBlob(n, record.data(), kBlobRead);
        std::string bytes(static_cast<size_t>(size), '\0');
        if (size > 0) cursor.GetBlob(n, record.data(), 0, bytes.data(), size);
        cursor.FreeBlob(n, record.data());
        if (field.SubType == stMemo)
          row << "'" << bytes << "'";
        else
          row << size << "b";
        continue;
      }
      cursor.GetFieldData(n, record.data(), isNull, value);
      if (isNull) {
        row << "-";
        continue;
      }
      switch (field.DataType) {
        case dtString:
          row << reinterpret_cast<const char*>(value);
          break;
        case dtSmallInt: {
          int16_t v;
          std::memcpy(&v, value, 2);
          row << v;
          break;
        }
        case dtWord: {
          uint16_t v;
          std::memcpy(&v, value, 2);
          row << v;
          break;
        }
        case dtInteger:
        case dtDate: {
          int32_t v;
          std::memcpy(&v, value, 4);
          row << v;
          break;
        }
        case dtFloat: {
          double v;
          std::memcpy(&v, value, 8);
          row << v;
          break;
        }
        case dtDecimal:
          row << static_cast<double>(DecimalToCurrency(value)) / kCurrencyScale;
          break;
        default:
          row << "?";
      }
    }
    rows.push_back(row.str());
  }
  return rows;
}

class DataChange : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // Counts: Id (primary key), X INTEGER (index "ByX"), S SMALLINT, W WORD,
    // Label STRING(10).
    CreateTable("Counts",
                {Field(1, "Id", dtInteger), Field(2, "X", dtInteger), Field(3, "S", dtSmallInt), Field(4, "W", dtWord),
                 Field(5, "Label", dtString, 10)},
                1, 2);
  }

  // Prepares and runs a statement; its rows affected.
  int32_t Run(const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    Execute(statement);
    return statement.RowsAffected;
  }

  static void Execute(TQueryStatement& statement, std::string* plan = nullptr) {
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, nullptr, plan != nullptr, plan);
    EXPECT_EQ(cursor, nullptr);
  }

  TSqlError RunError(const std::string& sql) {
    return ErrorOf([&] { Run(sql); });
  }

  // Ids 1..count with X = id * 10, S = id, W = id, Label "L<id>".
  void FillCounts(int count) {
    for (int id = 1; id <= count; ++id)
      Run("INSERT INTO Counts VALUES (" + std::to_string(id) + ", " + std::to_string(id * 10) + ", " +
          std::to_string(id) + ", " + std::to_string(id) + ", 'L" + std::to_string(id) + "')");
  }

  std::vector<std::string> Rows(const std::string& table) { return TableRows(*directory_, table, 0); }
};

TEST_F(DataChange, InsertValuesWritesOneRecordWithItsColumnsConverted) {
  EXPECT_EQ(Run("INSERT INTO Counts (Label, Id, S) VALUES ('uno', 1, 7)"), 1);
  // Unnamed columns are NULL; a FLOAT value that is whole fits an INTEGER.
  EXPECT_EQ(Run("INSERT INTO Counts (Id, X, W) VALUES (2, 3.0, NULL)"), 1);
  EXPECT_EQ(Rows("Counts"), (std::vector<std::string>{"1|-|7|-|uno", "2|3|-|-|-"}));
  EXPECT_EQ(Run("INSERT INTO Orders VALUES (5, 1, 12, '2026-12-14')"), 1);
  EXPECT_EQ(Rows("Orders").size(), 1u);
  EXPECT_EQ(Rows("Orders")[0].substr(0, 9), "5|1|12|73");  // the date as its day number

  // DECIMAL(10,2): values take the column's scale, halves rounded to even
  // (12.345 is stored as 12.34).
  TFieldDefinition amount = Field(2, "Amount", dtDecimal, 10);
  amount.Scale = 2;
  CreateTable("Money", {Field(1, "Id", dtInteger), amount}, 1);
  Run("INSERT INTO Money VALUES (1, 12.345)");
  Run("INSERT INTO Money VALUES (2, -7)");
  EXPECT_EQ(Run("UPDATE Money SET Amount = Amount / 8"), 2);
  EXPECT_EQ(Rows("Money"), (std::vector<std::string>{"1|1.54", "2|-0.88"}));
}

// 70000 into a SMALLINT was once stored by its low bits (4464).
TEST_F(DataChange, AValueTheColumnCannotHoldIsRefusedNeverCut) {
  FillCounts(3);
  const std::vector<std::string> before = Rows("Counts");
  struct Case {
    const char* Sql;
    const char* Message;
  };
  const Case cases[] = {
      {"INSERT INTO Counts (Id, S) VALUES (9, 70000)",
       "The value 70000 cannot be converted to the column S (SMALLINT) in INSERT statement"},
      {"INSERT INTO Counts (Id, S) VALUES (9, -32769)",
       "The value -32769 cannot be converted to the column S (SMALLINT) in INSERT statement"},
      {"INSERT INTO Counts (Id, W) VALUES (9, -1)",
       "The value -1 cannot be converted to the column W (WORD) in INSERT statement"},
      {"INSERT INTO Counts (Id, X) VALUES (9, 3000000000)",
       "The value 3000000000 cannot be converted to the column X (INTEGER) in INSERT statement"},
      {"INSERT INTO Counts (Id, X) VALUES (9, 1.5E300)",
       "The value 1.5E300 cannot be converted to the column X (INTEGER) in INSERT statement"},
      // The second row overflows: the first is rolled back with it.
      {"UPDATE Counts SET S = S + 32766",
       "The value 32768 cannot be converted to the column S (SMALLINT) in UPDATE statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const TSqlError error = RunError(c.Sql);
    EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
    EXPECT_NE(error.Message.find(c.Message), std::string::npos) << error.Message;
    EXPECT_EQ(Rows("Counts"), before);
  }
  EXPECT_FALSE(directory_->TransactionActive());
}

TEST_F(DataChange, UpdateChangesEveryRowOnceAlsoThroughAnIndexOnTheColumn) {
  FillCounts(300);
  struct Case {
    const char* Sql;
    std::function<bool(int32_t x)> Taken;
  };
  // X has the index "ByX": a row moves 10 places on in it when written. The
  // WHERE on X is served by the index, X + 0 is not.
  const Case cases[] = {
      {"UPDATE Counts SET X = X + 100", [](int32_t) { return true; }},
      {"UPDATE Counts SET X = X + 100 WHERE X > 0", [](int32_t) { return true; }},
      {"UPDATE Counts SET X = X + 100 WHERE X >= 1000", [](int32_t x) { return x >= 1000; }},
      {"UPDATE Counts SET X = X + 100 WHERE X + 0 < 2000", [](int32_t x) { return x < 2000; }},
      {"UPDATE Counts SET X = X + 100 WHERE X BETWEEN 0 AND 2500 AND S > 0",
       [](int32_t x) { return x >= 0 && x <= 2500; }},
  };
  std::vector<int32_t> x(301);
  for (int id = 1; id <= 300; ++id) x[id] = id * 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::vector<int32_t> expected = x;
    int32_t count = 0;
    for (int id = 1; id <= 300; ++id) {
      if (!c.Taken(x[id])) continue;
      expected[id] += 100;
      ++count;
    }
    EXPECT_EQ(Run(c.Sql), count);
    const std::vector<std::string> rows = Rows("Counts");
    ASSERT_EQ(rows.size(), 300u);
    for (int id = 1; id <= 300; ++id) {
      const std::string row = rows[static_cast<size_t>(id - 1)];
      const std::string want = std::to_string(id) + "|" + std::to_string(expected[id]) + "|";
      ASSERT_EQ(row.substr(0, want.size()), want) << row;
    }
    x = expected;
  }
}

TEST_F(DataChange, UpdateComputesEveryValueFromTheRowAsRead) {
  FillCounts(2);
  EXPECT_EQ(Run("UPDATE Counts SET X = S, S = X / 10 + 100 WHERE Id = 2"), 1);
  EXPECT_EQ(Rows("Counts"), (std::vector<std::string>{"1|10|1|1|L1", "2|2|102|2|L2"}));
}

TEST_F(DataChange, DeleteRemovesTheRowsTheConditionTakes) {
  FillCounts(50);
  EXPECT_EQ(Run("DELETE FROM Counts WHERE X > 200"), 30);        // served by ByX
  EXPECT_EQ(Run("DELETE FROM Counts WHERE MOD(Id, 2) = 0"), 10);  // tested row by row
  const std::vector<std::string> rows = Rows("Counts");
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front(), "1|10|1|1|L1");
  EXPECT_EQ(rows.back(), "19|190|19|19|L19");
  EXPECT_EQ(Run("DELETE FROM Counts"), 10);
  EXPECT_TRUE(Rows("Counts").empty());
}

TEST_F(DataChange, RowsCommittedAtAnIntervalStayWhenALaterRowFails) {
  FillCounts(35);
  // Row 25 overflows S: rows 1-20 were committed at the intervals, 21-24
  // are rolled back with it.
  TQueryStatement& statement = NewStatement();
  statement.Prepare("UPDATE Counts SET S = S + 32743 COMMIT INTERVAL 10");
  const TSqlError error = ErrorOf([&] { Execute(statement); });
  EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
  EXPECT_EQ(statement.Query()->RowsAffected, 20);
  const std::vector<std::string> rows = Rows("Counts");
  EXPECT_EQ(rows[19], "20|200|32763|20|L20");
  EXPECT_EQ(rows[20], "21|210|21|21|L21");
  EXPECT_FALSE(directory_->TransactionActive());
}

TEST_F(DataChange, AStatementStoppedByItsProgressCallbackUndoesWhatItsTransactionHolds) {
  FillCounts(20);
  TQueryStatement& statement = NewStatement();
  int calls = 0;
  statement.SetQueryProgressEvent([&](int percent, bool& abort) {
    ++calls;
    abort = percent >= 50;
  });
  statement.Prepare("DELETE FROM Counts");
  Execute(statement);
  EXPECT_GT(calls, 1);
  EXPECT_EQ(Rows("Counts").size(), 20u);
  EXPECT_EQ(statement.Query()->RowsAffected, 0);
  EXPECT_FALSE(directory_->TransactionActive());

  // Run to the end, the last report is 100.
  int last = -1;
  statement.SetQueryProgressEvent([&](int percent, bool&) { last = percent; });
  Execute(statement);
  EXPECT_EQ(last, 100);
  EXPECT_EQ(statement.RowsAffected, 20);
}

TEST_F(DataChange, InsideAnOpenTransactionTheRowsBelongToIt) {
  FillCounts(5);
  directory_->StartTransaction(false, {});
  EXPECT_EQ(Run("UPDATE Counts SET X = 0"), 5);
  EXPECT_EQ(Run("DELETE FROM Counts WHERE Id > 3"), 2);
  EXPECT_TRUE(directory_->TransactionActive());
  EXPECT_EQ(Rows("Counts").size(), 3u);
  directory_->Rollback(false);
  EXPECT_EQ(Rows("Counts")[4], "5|50|5|5|L5");
}

TEST_F(DataChange, BlobColumnsTakeTheirValues) {
  Run("INSERT INTO Customers (Id, Name, Notes) VALUES (1, 'Ana', 'primera nota')");
  Run("INSERT INTO Customers (Id, Name) VALUES (2, 'Luis')");
  EXPECT_EQ(Rows("Customers"), (std::vector<std::string>{"1|Ana|-|'primera nota'|-", "2|Luis|-|-|-"}));
  // A memo read into a string column, a string into a memo.
  EXPECT_EQ(Run("UPDATE Customers SET City = Notes, Notes = Name || ': ' || Notes WHERE Id = 1"), 1);
  EXPECT_EQ(Rows("Customers")[0], "1|Ana|primera nota|'Ana: primera nota'|-");
  // UPDATE to NULL leaves an empty BLOB; INSERT of NULL a NULL one.
  EXPECT_EQ(Run("UPDATE Customers SET Notes = NULL"), 2);
  Run("INSERT INTO Customers (Id, Notes) VALUES (3, NULL)");
  EXPECT_EQ(Rows("Customers"),
            (std::vector<std::string>{"1|Ana|primera nota|''|-", "2|Luis|-|''|-", "3|-|-|-|-"}));
}

TEST_F(DataChange, InsertSelectAppendsTheRowsOfItsSelect) {
  FillCounts(4);
  EXPECT_EQ(Run("INSERT INTO Counts (Id, X, Label) SELECT Id + 10, X / 10, Label FROM Counts WHERE X > 20"), 2);
  // The SELECT's hidden aggregates are not values: MAX(Id) + 1 and SUM(X).
  EXPECT_EQ(Run("INSERT INTO Counts (Id, X) SELECT MAX(Id) + 1, SUM(X) FROM Counts"), 1);
  EXPECT_EQ(Run("INSERT INTO Counts (Id) SELECT Id + 100 FROM Counts WHERE Id < 0"), 0);
  EXPECT_EQ(Rows("Counts"), (std::vector<std::string>{"1|10|1|1|L1", "2|20|2|2|L2", "3|30|3|3|L3", "4|40|4|4|L4",
                                                      "13|3|-|-|L3", "14|4|-|-|L4", "15|107|-|-|-"}));
  // Into itself: the SELECT's rows were copied before the first append.
  EXPECT_EQ(Run("INSERT INTO Counts (Id, S) SELECT Id + 1000, Id FROM Counts"), 7);
  EXPECT_EQ(Rows("Counts").size(), 14u);
  const TSqlError error = RunError("INSERT INTO Counts (Id, S) SELECT Id + 2000, X * 1000 FROM Counts");
  EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
  EXPECT_NE(error.Message.find("The value 40000 cannot be converted to the column S (SMALLINT) in INSERT statement"),
            std::string::npos)
      << error.Message;
  EXPECT_EQ(Rows("Counts").size(), 14u);
}

// Answer values of the column's own type and size go to it without the
// evaluator; each still takes the column's rules, and the others convert.
TEST_F(DataChange, InsertSelectWritesEachValueAsItsColumnTakesIt) {
  FillCounts(3);
  Run("UPDATE Counts SET Label = 'abcdef' WHERE Id = 2");
  Run("INSERT INTO Counts (Id) VALUES (9)");
  TFieldDefinition upper = Field(1, "Label", dtString, 10);
  upper.CharCase = fcUpperCase;
  CreateTable("Copies",
              {upper, Field(2, "Id", dtInteger), Field(3, "W", dtWord), Field(4, "Short", dtString, 4),
               Field(5, "S", dtSmallInt)},
              2);
  const std::string copy = "INSERT INTO Copies SELECT Label, Id, W, Label, X FROM Counts";
  EXPECT_EQ(Run(copy), 4);
  EXPECT_EQ(Rows("Copies"), (std::vector<std::string>{"L1|1|1|L1|10", "ABCDEF|2|2|abcd|20", "L3|3|3|L3|30",
                                                      "-|9|-|-|-"}));
  // A value its column cannot hold is still refused, and nothing is added.
  Run("UPDATE Counts SET X = 100000 WHERE Id = 3");
  const TSqlError error = RunError("INSERT INTO Copies SELECT Label, Id + 100, W, Label, X FROM Counts");
  EXPECT_NE(error.Message.find("The value 100000 cannot be converted to the column S (SMALLINT)"), std::string::npos)
      << error.Message;
  EXPECT_EQ(Rows("Copies").size(), 4u);
}

// INSERT ... SELECT's rows join the table's live set when the statement
// ends: a cursor opened after it walks them in natural order, those in
// deleted slots too; a rollback, or a row refused half-way, leaves the set
// as it was.
TEST_F(DataChange, InsertSelectRowsAreWalkedInNaturalOrderByTheNextCursor) {
  FillCounts(12);
  EXPECT_EQ(Run("DELETE FROM Counts WHERE Id <= 4"), 4);
  const auto natural = [&] {
    std::vector<std::string> rows = TableRows(*directory_, "Counts", TDataCursor::kNaturalOrder);
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const auto byKey = [&] {
    std::vector<std::string> rows = Rows("Counts");
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  ASSERT_EQ(natural().size(), 8u);
  // Four rows take the deleted slots, two new ones.
  EXPECT_EQ(Run("INSERT INTO Counts (Id, X) SELECT Id + 100, X FROM Counts WHERE Id <= 10"), 6);
  const std::vector<std::string> rows = natural();
  EXPECT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows, byKey());

  directory_->StartTransaction(false, {});
  EXPECT_EQ(Run("INSERT INTO Counts (Id, X) SELECT Id + 200, X FROM Counts WHERE Id > 100"), 6);
  EXPECT_EQ(natural().size(), 20u);
  directory_->Rollback(false);
  EXPECT_EQ(natural(), rows);

  // X + 1000 repeats for the rows copied above: a later row is refused, the
  // earlier ones go with it.
  EXPECT_EQ(RunError("INSERT INTO Counts (Id, X) SELECT X + 1000, Id FROM Counts").Code, KORVEX_KEYVIOL);
  EXPECT_EQ(natural(), rows);
  EXPECT_EQ(Run("INSERT INTO Counts (Id, X) SELECT Id + 300, X FROM Counts COMMIT INTERVAL 4"), 14);
  EXPECT_EQ(natural().size(), 28u);
  EXPECT_EQ(natural(), byKey());
}

// Rows of another table go to the target as its SELECT makes them: the
// target's natural order is the SELECT's row order, also over commits in
// steps and inside a caller's transaction. An order the SELECT must sort
// for, or rows of the target itself under another spelling, are kept whole
// first.
TEST_F(DataChange, InsertSelectKeepsTheSelectsRowsAndOrderWhereverTheyGo) {
  FillCounts(8);
  const auto natural = [&](const std::string& table) {
    return TableRows(*directory_, table, TDataCursor::kNaturalOrder);
  };
  struct Case {
    const char* Table;
    const char* Sql;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {"Copies1", "INSERT INTO Copies1 SELECT Id, X, Label FROM Counts WHERE X > 50", {"6|60|L6", "7|70|L7", "8|80|L8"}},
      {"Copies2", "INSERT INTO Copies2 SELECT Id + 10, X, Label FROM Counts WHERE Id <= 4 ORDER BY Label DESC",
       {"14|40|L4", "13|30|L3", "12|20|L2", "11|10|L1"}},
      {"Copies3", "INSERT INTO Copies3 SELECT Id + 20, X, Label FROM Counts WHERE Id IN (2, 5, 7) COMMIT INTERVAL 2",
       {"22|20|L2", "25|50|L5", "27|70|L7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    CreateTable(c.Table, {Field(1, "Id", dtInteger), Field(2, "X", dtInteger), Field(3, "Label", dtString, 10)}, 1);
    EXPECT_EQ(Run(c.Sql), static_cast<int32_t>(c.Rows.size()));
    EXPECT_EQ(natural(c.Table), c.Rows);
  }

  directory_->StartTransaction(false, {});
  EXPECT_EQ(Run("INSERT INTO Copies1 SELECT Id + 30, X, Label FROM Counts WHERE Id > 6"), 2);
  EXPECT_EQ(natural("Copies1").size(), 5u);
  directory_->Rollback(false);
  EXPECT_EQ(natural("Copies1").size(), 3u);

  // Each row of the target met once, by a walk in natural order and by one
  // along an index: a row met again would repeat its key.
  EXPECT_EQ(Run("INSERT INTO counts (Id, X, Label) SELECT 0 - Id, X, Label FROM COUNTS"), 8);
  EXPECT_EQ(Run("INSERT INTO COUNTS (Id, X, Label) SELECT 100 - Id, X, Label FROM counts WHERE X >= 10"), 16);
  EXPECT_EQ(Rows("Counts").size(), 32u);
}

// Integer parameters, one after the other in the record (NULL when absent).
TParameterValues IntegerParameters(const std::vector<std::optional<int32_t>>& values) {
  TParameterValues parameters;
  parameters.Buffer.assign(values.size() * 5, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    TFieldDefinition definition = Field(static_cast<int>(i + 1), "p", dtInteger);
    definition.PhysicalSize = 4;
    definition.Offset = static_cast<int32_t>(i * 5);
    parameters.Definitions.push_back(definition);
    if (!values[i]) continue;
    parameters.Buffer[i * 5] = 1;
    std::memcpy(&parameters.Buffer[i * 5 + 1], &*values[i], 4);
  }
  return parameters;
}

TEST_F(DataChange, ParametersAreTakenAtEveryExecution) {
  TQueryStatement& insert = NewStatement();
  insert.Prepare("INSERT INTO Counts (Id, S) VALUES (?, ?)");
  TQueryStatement& update = NewStatement();
  update.Prepare("UPDATE Counts SET X = ? WHERE Id >= ?");
  TDataCursor* cursor = nullptr;
  for (int id = 1; id <= 3; ++id) {
    const TParameterValues values = IntegerParameters({id, id * 100});
    insert.Execute(cursor, &values);
    EXPECT_EQ(insert.RowsAffected, 1);
  }
  TParameterValues values = IntegerParameters({7, 2});
  update.Execute(cursor, &values);
  EXPECT_EQ(update.RowsAffected, 2);
  values = IntegerParameters({std::nullopt, 3});
  update.Execute(cursor, &values);
  EXPECT_EQ(update.RowsAffected, 1);
  EXPECT_EQ(Rows("Counts"), (std::vector<std::string>{"1|-|100|-|-", "2|7|200|-|-", "3|-|300|-|-"}));
  // A parameter value too large for its column is refused like a constant.
  values = IntegerParameters({4, 40000});
  EXPECT_EQ(ErrorOf([&] { insert.Execute(cursor, &values); }).Code, KORVEX_SQLEXEC);
  EXPECT_EQ(Rows("Counts").size(), 3u);
}

// A parameter of the type it had at the last execution is not checked
// again, but a date text is still converted at every execution (and a bad
// one refused); a parameter of another type is checked again.
TEST_F(DataChange, ParametersAreCheckedAgainWhenTheirTypesChangeAndDateTextsConvertEachTime) {
  struct Value {
    uint8_t Type;  // dtString, dtDate, dtInteger; 0 a NULL date
    std::string Text;
    int32_t Number = 0;
  };
  const auto parameters = [](const std::vector<Value>& items) {
    TParameterValues values;
    for (size_t i = 0; i < items.size(); ++i) {
      const Value& item = items[i];
      const bool text = item.Type == dtString;
      TFieldDefinition definition = Field(static_cast<int>(i + 1), "p", text ? dtString : item.Type == 0 ? dtDate : item.Type,
                                          text ? static_cast<uint16_t>(item.Text.size()) : 0);
      definition.PhysicalSize = static_cast<uint16_t>(text ? item.Text.size() + 1 : 4);
      definition.Offset = static_cast<uint16_t>(values.Buffer.size());
      values.Buffer.push_back(item.Type == 0 ? 0 : 1);
      const auto* bytes = text ? reinterpret_cast<const uint8_t*>(item.Text.c_str())
                               : reinterpret_cast<const uint8_t*>(&item.Number);
      values.Buffer.insert(values.Buffer.end(), bytes, bytes + definition.PhysicalSize);
      values.Definitions.push_back(definition);
    }
    return values;
  };
  TQueryStatement& insert = NewStatement();
  insert.Prepare("INSERT INTO Orders (Id, Placed) VALUES (?, ?)");
  TQueryStatement& update = NewStatement();
  update.Prepare("UPDATE Orders SET Placed = ?, Total = Total + 1 WHERE Id = ?");
  TDataCursor* cursor = nullptr;
  const auto run = [&](TQueryStatement& statement, const std::vector<Value>& items) {
    const TParameterValues values = parameters(items);
    statement.Execute(cursor, &values);
  };
  run(insert, {{dtInteger, "", 1}, {dtString, "2025-01-02"}});
  run(insert, {{dtInteger, "", 2}, {dtString, "2025-03-04"}});
  run(insert, {{dtInteger, "", 3}, {dtDate, "", 739000}});
  run(insert, {{dtInteger, "", 4}, {dtString, "2025-05-06"}});
  EXPECT_NE(ErrorOf([&] { run(insert, {{dtInteger, "", 5}, {dtString, "no date"}}); }).Code, 0);
  run(insert, {{dtInteger, "", 6}, {0, ""}});
  run(insert, {{dtInteger, "", 7}, {dtString, "2025-07-08"}});
  run(update, {{dtString, "2026-01-01"}, {dtInteger, "", 2}});
  run(update, {{dtString, "2026-02-02"}, {dtInteger, "", 4}});
  for (const char* literal : {"INSERT INTO Orders (Id, Placed) VALUES (101, '2025-01-02')",
                              "INSERT INTO Orders (Id, Placed) VALUES (107, '2025-07-08')",
                              "INSERT INTO Orders (Id, Placed) VALUES (102, '2026-01-01')",
                              "INSERT INTO Orders (Id, Placed) VALUES (104, '2026-02-02')"}) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(literal);
    statement.Execute(cursor);
  }
  // A parameter of another type than at the last execution is checked
  // again, as a statement prepared for it would check it.
  TQueryStatement& customer = NewStatement();
  customer.Prepare("UPDATE Orders SET CustomerId = ? WHERE Id = ?");
  run(customer, {{dtInteger, "", 5}, {dtInteger, "", 1}});
  const std::vector<Value> text = {{dtString, "7"}, {dtInteger, "", 1}};
  TQueryStatement& fresh = NewStatement();
  fresh.Prepare("UPDATE Orders SET CustomerId = ? WHERE Id = ?");
  const TSqlError expected = ErrorOf([&] { run(fresh, text); });
  const TSqlError again = ErrorOf([&] { run(customer, text); });
  EXPECT_NE(expected.Code, 0);
  EXPECT_EQ(again.Code, expected.Code);
  EXPECT_EQ(again.Message, expected.Message);
  std::map<int, std::string> placed;
  for (const std::string& row : TableRows(*directory_, "Orders", 0)) {
    placed[std::stoi(row)] = row.substr(row.rfind('|') + 1);
  }
  EXPECT_EQ(placed.count(5), 0u) << "the bad date text is refused";
  EXPECT_EQ(placed[1], placed[101]);
  EXPECT_EQ(placed[7], placed[107]);
  EXPECT_EQ(placed[2], placed[102]);
  EXPECT_EQ(placed[4], placed[104]);
  EXPECT_EQ(placed[3], "739000");
  EXPECT_EQ(placed[6], "-");
  EXPECT_NE(placed[1], placed[7]);

  // The WHERE's parameters alike: a date text compared with a date column is
  // converted at each execution, also after date values.
  TQueryStatement& byDay = NewStatement();
  byDay.Prepare("UPDATE Orders SET Total = Total + 1 WHERE Placed = ?");
  const std::pair<Value, int32_t> days[] = {
      {{dtDate, "", 739000}, 1},        {{dtDate, "", 1}, 0},           {{dtString, "2025-01-02"}, 2},
      {{dtString, "2026-02-02"}, 2},    {{dtDate, "", 739000}, 1},      {{dtString, "2025-07-08"}, 2}};
  for (const auto& [value, rows] : days) {
    run(byDay, {value});
    EXPECT_EQ(byDay.RowsAffected, rows) << value.Text << value.Number;
  }
}

TEST_F(DataChange, AnEqualityOnAUniqueKeyChangesItsOneRow) {
  FillCounts(20);
  TQueryStatement& update = NewStatement();
  update.Prepare("UPDATE Counts SET X = ? WHERE Id = ?");
  TQueryStatement& erase = NewStatement();
  erase.Prepare("DELETE FROM Counts WHERE ? = Id");
  TDataCursor* cursor = nullptr;
  struct Step {
    TQueryStatement* Statement;
    std::vector<std::optional<int32_t>> Values;
    int32_t Rows;
  };
  // Keys in the table, below it, beyond its last key, gone, and NULL (which
  // equals the NULL key only: none here).
  const Step steps[] = {
      {&update, {-5, 5}, 1}, {&update, {-1, 0}, 0},  {&update, {-1, 21}, 0}, {&update, {-20, 20}, 1},
      {&erase, {7}, 1},      {&erase, {7}, 0},       {&erase, {21}, 0},      {&update, {-7, 7}, 0},
      {&erase, {std::nullopt}, 0}, {&update, {-1, std::nullopt}, 0}, {&erase, {1}, 1},
  };
  for (const Step& step : steps) {
    const TParameterValues values = IntegerParameters(step.Values);
    step.Statement->Execute(cursor, &values);
    EXPECT_EQ(step.Statement->RowsAffected, step.Rows) << &step - steps;
  }
  // A key written by the statement itself, and a constant key.
  EXPECT_EQ(Run("UPDATE Counts SET Id = Id + 100 WHERE Id = 2"), 1);
  EXPECT_EQ(Run("UPDATE Counts SET X = X + 1 WHERE Id = 102"), 1);
  // The same statement then walks every row once in natural order.
  const TParameterValues values = IntegerParameters({-9, 3});
  update.Execute(cursor, &values);
  EXPECT_EQ(Run("UPDATE Counts SET X = X + 1000 WHERE X >= 0"), 15);
  std::vector<std::string> expected;
  for (int id = 1; id <= 20; ++id) {
    if (id == 1 || id == 7) continue;
    const int shown = id == 2 ? 102 : id;
    const int x = id == 2 ? 1021 : id == 3 ? -9 : id == 5 ? -5 : id == 20 ? -20 : id * 10 + 1000;
    expected.push_back(std::to_string(shown) + "|" + std::to_string(x) + "|" + std::to_string(id) + "|" +
                       std::to_string(id) + "|L" + std::to_string(id));
  }
  std::vector<std::string> rows = TableRows(*directory_, "Counts", 255);
  std::sort(rows.begin(), rows.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows, expected);
}

TEST_F(DataChange, ThePlanShowsHowTheWhereConditionIsApplied) {
  FillCounts(5);
  // The plan of a statement, lines joined by "\n", seconds and costs masked.
  const auto planOf = [this](const std::string& sql) {
    TQueryStatement& statement = NewStatement();
    statement.Prepare(sql);
    std::string plan;
    Execute(statement, &plan);
    plan = std::regex_replace(plan, std::regex("\r\n"), "\n");
    plan = std::regex_replace(plan, std::regex(" in [0-9.E+-]+ seconds"), " in # seconds");
    return std::regex_replace(plan, std::regex("costs [0-9]+ bytes"), "costs # bytes");
  };
  const std::string rule(80, '=');
  const std::string head = rule + "\nSQL statement (Executed with 4.26 Build 3)\n" + rule + "\n\n";
  const std::string tables = "Tables Involved\n---------------\n\nCounts (Counts) table opened shared, has 5 rows\n\n";
  EXPECT_EQ(planOf("UPDATE Counts SET S = 0 WHERE X >= 30"),
            head +
                "UPDATE Counts SET S = 0 WHERE X >= 30\n\n" + tables +
                "WHERE Clause Execution\n----------------------\n\n"
                "The expression:\n\nX >= 30\n\n"
                "is OPTIMIZED, covers 3 rows or index keys, costs # bytes, and will be applied \n"
                "to the Counts table (Counts) before any joins\n\n" +
                rule + "\n>>>>> 3 rows affected in # seconds\n" + rule);
  EXPECT_EQ(planOf("DELETE FROM Counts WHERE Label = 'L1' OR S = 0"),
            head +
                "DELETE FROM Counts WHERE Label = 'L1' OR S = 0\n\n" + tables +
                "WHERE Clause Execution\n----------------------\n\n"
                "The expression:\n\nLabel = 'L1' OR S = 0\n\n"
                "is UN-OPTIMIZED and will be applied to each candidate row in the Counts table \n"
                "(Counts) as the result set is generated\n\n" +
                rule + "\n>>>>> 4 rows affected in # seconds\n" + rule);
}

// Counts 1 and 3 have two orders each, Counts 2 none: a target row matched
// by several joined rows was once written once per match.
TEST_F(DataChange, WithJoinsEachTargetRowChangesOnce) {
  FillCounts(4);
  for (const char* sql : {"INSERT INTO Orders VALUES (1, 1, 5, '2026-12-01')", "INSERT INTO Orders VALUES (2, 1, 7, '2026-12-02')",
                          "INSERT INTO Orders VALUES (3, 3, 9, '2026-12-03')", "INSERT INTO Orders VALUES (4, 3, 2, '2026-12-04')"})
    Run(sql);
  EXPECT_EQ(Run("UPDATE Counts SET X = X + 1, S = o.Total FROM Counts INNER JOIN Orders o ON Counts.Id = o.CustomerId"),
            2);
  std::vector<std::string> rows = Rows("Counts");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].substr(0, 5), "1|11|");  // once, from one of its orders
  EXPECT_TRUE(rows[0] == "1|11|5|1|L1" || rows[0] == "1|11|7|1|L1") << rows[0];
  EXPECT_EQ(rows[1], "2|20|2|2|L2");
  EXPECT_EQ(rows[2].substr(0, 5), "3|31|");
  // The join in WHERE, with a condition on the joined table.
  EXPECT_EQ(Run("UPDATE Counts SET X = 0 FROM Counts, Orders WHERE Counts.Id = Orders.CustomerId AND Orders.Total > 6"),
            2);
  EXPECT_EQ(Run("DELETE FROM Counts, Orders WHERE Counts.Id = Orders.CustomerId AND Orders.Total < 6"), 2);
  rows = Rows("Counts");
  EXPECT_EQ(rows, (std::vector<std::string>{"2|20|2|2|L2", "4|40|4|4|L4"}));
  // An IN sub-query is tested row by row.
  EXPECT_EQ(Run("DELETE FROM Counts WHERE Id IN (SELECT Id + 2 FROM Counts WHERE Id < 3)"), 1);
  EXPECT_EQ(Rows("Counts"), (std::vector<std::string>{"2|20|2|2|L2"}));
  EXPECT_FALSE(directory_->TransactionActive());
}

// A statement's process killed at any of its write calls leaves the table
// as its last commit wrote it: the table opens, both indexes hold exactly
// its records in their order, and the rows are those before the statement
// or after one of its commits. The writer is tests/tools/sql_crash_writer.
class DataChangeCrash : public SqlTest {
 protected:
  // The rows of the table in the killed writer's folder, checked whole;
  // a fault is reported as a text.
  std::vector<std::string> CheckedRows(const std::string& folder, std::string& fault) {
    TDataSession session(&engine_);
    TDataDirectory* directory = session.OpenDataDirectory("Check", folder);
    std::vector<std::string> natural;
    try {
      natural = TableRows(*directory, "Counts", TDataCursor::kNaturalOrder);
      std::vector<std::string> byId = TableRows(*directory, "Counts", 0);
      std::vector<std::string> byX = TableRows(*directory, "Counts", 1);
      const auto x = [](const std::string& row) { return std::stoi(row.substr(row.find('|') + 1)); };
      if (!std::is_sorted(byX.begin(), byX.end(), [&](auto& a, auto& b) { return x(a) < x(b); }))
        fault += "ByX out of order; ";
      std::vector<std::string> sorted = natural;
      std::sort(sorted.begin(), sorted.end());
      std::sort(byId.begin(), byId.end());
      std::sort(byX.begin(), byX.end());
      if (byId != sorted || byX != sorted) fault += "indexes disagree with the records; ";
    } catch (const EKORVEXEngineError& error) {
      fault += "engine error " + std::to_string(error.ErrorCode()) + "; ";
    }
    // Nothing of the killed writer's transaction may be left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".tjn") fault += "transaction journal left; ";
    std::sort(natural.begin(), natural.end(), [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
    return natural;
  }

  // Kills the statement at each of its writes in turn; the rows found must
  // be one of the states, and every state is found at some write.
  void Sweep(const std::string& sql, const std::vector<std::vector<std::string>>& states) {
    std::vector<bool> found(states.size(), false);
    const std::string source = folder_ / "source";
    std::filesystem::create_directories(source);
    ASSERT_EQ(testing_support::RunTestTool("sql_crash_writer", {source, "setup"}).ExitCode, 0);
    const std::string full = folder_ / "full";
    std::filesystem::copy(source, full);
    const testing_support::ToolRun run = testing_support::RunTestTool("sql_crash_writer", {full, "0", sql});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const int64_t writes = std::atoll(run.Output.substr(run.Output.find(' ') + 1).c_str());
    ASSERT_GT(writes, 0) << run.Output;
    std::string fault;
    EXPECT_EQ(CheckedRows(full, fault), states.back());
    for (int64_t killAt = 1; killAt <= writes; ++killAt) {
      SCOPED_TRACE("killed at write " + std::to_string(killAt) + " of " + std::to_string(writes));
      const std::string folder = folder_ / ("kill" + std::to_string(killAt));
      std::filesystem::copy(source, folder);
      const testing_support::ToolRun killed =
          testing_support::RunTestTool("sql_crash_writer", {folder, std::to_string(killAt), sql});
      ASSERT_EQ(killed.Signal, SIGKILL) << killed.Output;
      const std::vector<std::string> rows = CheckedRows(folder, fault);
      EXPECT_EQ(fault, "");
      const auto state = std::find(states.begin(), states.end(), rows);
      EXPECT_NE(state, states.end()) << ::testing::PrintToString(rows);
      if (state != states.end()) found[static_cast<size_t>(state - states.begin())] = true;
      std::filesystem::remove_all(folder);
      if (::testing::Test::HasFailure()) return;
    }
    // The last state is reached after the last write: killing there is too late.
    found.back() = true;
    EXPECT_EQ(std::count(found.begin(), found.end(), true), static_cast<long>(states.size()));
  }

  // Ids 1 to 12 with X = id * 10 and Label "L<id>", the first `changed` of
  // them as `change` makes them (nullptr: removed).
  static std::vector<std::string> State(int changed, std::string (*change)(int id)) {
    std::vector<std::string> rows;
    for (int id = 1; id <= 12; ++id) {
      if (id > changed || change)
        rows.push_back(id <= changed ? change(id)
                                     : std::to_string(id) + "|" + std::to_string(id * 10) + "|L" + std::to_string(id));
    }
    return rows;
  }
};

TEST_F(DataChangeCrash, AnUpdateKilledAtAnyWriteLeavesTheStateOfACommit) {
  const auto changed = [](int id) { return std::to_string(id) + "|" + std::to_string(id * 10 + 1000) + "|new"; };
  Sweep("UPDATE Counts SET X = X + 1000, Label = 'new' COMMIT INTERVAL 5",
        {State(0, changed), State(5, changed), State(10, changed), State(12, changed)});
}

TEST_F(DataChangeCrash, ADeleteKilledAtAnyWriteLeavesTheStateOfACommit) {
  // Natural order is id order: the commits come after ids 1-5, 1-10 and 1-12.
  Sweep("DELETE FROM Counts COMMIT INTERVAL 5", {State(0, nullptr), State(5, nullptr), State(10, nullptr),
                                                 State(12, nullptr)});
}

TEST_F(DataChangeCrash, AnInsertKilledAtAnyWriteLeavesTheTableBeforeOrAfterIt) {
  std::vector<std::string> after = State(0, nullptr);
  after.push_back("13|5|new");
  Sweep("INSERT INTO Counts VALUES (13, 5, 'new')", {State(0, nullptr), after});
}

}  // namespace
}  // namespace korvex
