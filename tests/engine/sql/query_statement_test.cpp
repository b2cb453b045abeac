// The statement object: creation on a directory, preparation, parameters,
// events, the row limit, and execution that refuses what is not built yet.
#include <cstring>

#include "engine/values/engine_errors.h"
#include "tests/engine/sql/sql_fixture.h"

namespace korvex {
namespace {

using testing::SqlTest;
using testing::TSqlError;

class Statement : public SqlTest {};

TEST_F(Statement, RegistersWithItsDirectoryForItsLifetime) {
  {
    // The inner block ends the statement's life before the second count, so it is the destructor
    // that has to take it off the directory's list: 1 inside the block, 0 after it.
    TQueryStatement statement(*directory_);
    EXPECT_EQ(directory_->StatementCount(), 1u);
    EXPECT_TRUE(TSafeObject::IsValid(&statement));
    EXPECT_EQ(statement.Kind(), SafeObjectKind::kStatement);
    EXPECT_FALSE(statement.Prepared());
    EXPECT_EQ(statement.GetResultCursor(), nullptr);
  }
  EXPECT_EQ(directory_->StatementCount(), 0u);
}

TEST_F(Statement, PrepareCopiesWhatTheCallerReads) {
  TQueryStatement& select = NewStatement();
  select.Prepare("SELECT * FROM Customers WHERE Id = ? OR City = ?");
  EXPECT_TRUE(select.Prepared());
  EXPECT_EQ(select.StatementKind, skSelect);
  EXPECT_TRUE(select.SelectAll);
  EXPECT_EQ(select.ParameterCount, 2);
  // A SELECT leaves TableName empty even when it reads one table. INSERT fills it with its target,
  // RENAME with the old name rather than the new one, and COMMIT, which has no table, leaves it
  // empty.
  EXPECT_EQ(select.TableName, "");

  TQueryStatement& insert = NewStatement();
  insert.Prepare("INSERT INTO Customers (Id) VALUES (?)");
  EXPECT_EQ(insert.StatementKind, skInsert);
  EXPECT_EQ(insert.TableName, "Customers");
  EXPECT_EQ(insert.ParameterCount, 1);

  TQueryStatement& rename = NewStatement();
  rename.Prepare("RENAME TABLE Orders TO Pedidos");
  EXPECT_EQ(rename.TableName, "Orders");
  TQueryStatement& commit = NewStatement();
  commit.Prepare("COMMIT");
  EXPECT_EQ(commit.TableName, "");
}

TEST_F(Statement, ANewStatementReturnsAllRowsUnlessLimited) {
  TQueryStatement& statement = NewStatement();
  EXPECT_EQ(statement.MaxRowCount(), -1);
  statement.Prepare("SELECT * FROM Customers");
  EXPECT_EQ(statement.Query()->MaxRowCount, -1);

  statement.SetMaxRowCount(10);
  EXPECT_EQ(statement.Query()->MaxRowCount, 10);
  // Writing 3 straight into the query makes the next call's effect visible: if SetMaxRowCount(10)
  // passed an unchanged value on, the 3 would turn back into 10.
  statement.Query()->MaxRowCount = 3;
  statement.SetMaxRowCount(10);  // the same value leaves the query alone
  EXPECT_EQ(statement.Query()->MaxRowCount, 3);

  TQueryStatement& limited = NewStatement();
  // Limit and live request are both set before Prepare here, so Prepare itself has to carry them
  // into the query it builds. Above, the limit was changed on a query that already existed.
  limited.SetMaxRowCount(5);
  limited.RequestLive = true;
  limited.Prepare("SELECT * FROM Customers");
  EXPECT_EQ(limited.Query()->MaxRowCount, 5);
  EXPECT_TRUE(limited.Query()->RequestLive);
  // Other kinds always write live and without a limit.
  limited.RequestLive = false;
  // Preparing the same statement again replaces its query. The limit of 5 and the false
  // RequestLive are still set on the statement, yet the DELETE must get -1 and true.
  limited.Prepare("DELETE FROM Customers");
  EXPECT_EQ(limited.Query()->MaxRowCount, -1);
  EXPECT_TRUE(limited.Query()->RequestLive);
}

TEST_F(Statement, ExecuteRefusesAnUnpreparedStatement) {
  TQueryStatement& statement = NewStatement();
  // Any non-null pointer will do here, and the test never follows it. It proves that Execute sets
  // the result to null before it throws, so a caller is not left with a stale cursor.
  TDataCursor* result = reinterpret_cast<TDataCursor*>(&statement);
  TSqlError error = ErrorOf([&] { statement.Execute(result); });
  EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
  EXPECT_EQ(error.Message, "The statement has not been prepared");
  EXPECT_EQ(result, nullptr);
  error = ErrorOf([&] { statement.SaveResult("", "Copy"); });
  EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
}

TEST_F(Statement, ExecutionErrorsNameTheDatabase) {
  TQueryStatement& statement = NewStatement();
  try {
    statement.RaiseExecutionError("Transaction already in progress");
    // Reached only when RaiseExecutionError returns; without it a call that throws nothing would
    // pass the test.
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_SQLEXEC);
    EXPECT_EQ(error.DatabaseName(), directory_->GetDisplayName());
    EXPECT_NE(std::string(error.what()).find("SQL execution error - Transaction already in progress"),
              std::string::npos);
  }
  EXPECT_EQ(statement.GetProgressStep(), session_->GetProgressStep());
}

TEST_F(Statement, ParameterValuesComeFromTheirRecordSlots) {
  TQueryStatement& statement = NewStatement();
  statement.Prepare("SELECT * FROM Customers WHERE Id = ? AND Name = ? AND Notes = ?");
  ASSERT_EQ(statement.Parameters().size(), 3u);
  // Each slot in the record is one flag byte, nonzero when there is a value, followed by the value
  // itself. Id has its flag at 0 and its four bytes at 1 to 4, the name has its flag at 5 and ten
  // bytes at 6 to 15, and the memo has only a flag at 16, which makes 17 bytes. The memo's text
  // travels in BlobValues, at the same position as its definition.
  TParameterValues values;
  TFieldDefinition id = testing::Field(1, "p1", dtInteger);
  id.PhysicalSize = 4;
  id.Offset = 0;
  TFieldDefinition name = testing::Field(2, "p2", dtString, 9);
  name.PhysicalSize = 10;
  name.Offset = 5;
  TFieldDefinition notes = testing::Field(3, "p3", dtBlob, 0, stMemo);
  notes.Offset = 16;
  values.Definitions = {id, name, notes};
  values.Buffer.assign(17, 0);
  values.Buffer[0] = 1;
  const int32_t seven = 7;
  std::memcpy(&values.Buffer[1], &seven, 4);
  values.Buffer[5] = 0;  // the name is null
  values.Buffer[16] = 1;
  values.BlobValues = {"", "", "memo text"};
  TDataCursor* result = nullptr;
  // Whatever the run gives, the tokens hold the values.
  ErrorOf([&] { statement.Execute(result, &values); });
  const TExpToken& first = *statement.Parameters()[0];
  EXPECT_EQ(first.DataType, dtInteger);
  EXPECT_EQ(first.DataSize, 4);
  EXPECT_EQ(first.IsNull, 0);
  int32_t value = 0;
  std::memcpy(&value, first.Value(), 4);
  EXPECT_EQ(value, 7);
  // A null parameter still gets its type from the definition, so only the flag tells it from one
  // with a value.
  EXPECT_EQ(statement.Parameters()[1]->IsNull, 1);
  EXPECT_EQ(statement.Parameters()[1]->DataType, dtString);
  const TExpToken& memo = *statement.Parameters()[2];
  // The size counts the closing zero: nine characters of "memo text" plus one.
  EXPECT_EQ(memo.DataSize, 10);
  EXPECT_STREQ(reinterpret_cast<const char*>(memo.Value()), "memo text");

  // A slot outside the record is refused, not read.
  values.Definitions[1].Offset = 100;
  // Offset 100 is far beyond the 17-byte buffer. The message counts parameters from 1, so
  // Definitions[1] is reported as parameter 2.
  const TSqlError error = ErrorOf([&] { statement.Execute(result, &values); });
  EXPECT_EQ(error.Code, KORVEX_SQLEXEC);
  EXPECT_EQ(error.Message, "Parameter 2 lies outside the parameter record");
  // Without values the tokens stay as they are.
  ErrorOf([&] { statement.Execute(result); });
  EXPECT_EQ(statement.Parameters()[0]->DataType, dtInteger);
}

TEST_F(Statement, EventsAreKeptUntilReplaced) {
  TQueryStatement& statement = NewStatement();
  EXPECT_FALSE(statement.QueryProgressEvent());
  EXPECT_FALSE(statement.ProgressEvent());
  EXPECT_FALSE(statement.SteppedProgressEvent());
  EXPECT_FALSE(statement.DataLostEvent());
  EXPECT_FALSE(statement.LogEvent());
  // All five handlers share this counter by reference and each is called once below, so a total of
  // 5 shows that no setter stored its handler in another's place or dropped it.
  int calls = 0;
  statement.SetQueryProgressEvent([&](int, bool& abort) {
    ++calls;
    abort = true;
  });
  statement.SetProgressEvent([&](int) { ++calls; });
  statement.SetSteppedProgressEvent([&](const std::string&, int) { ++calls; });
  statement.SetDataLostEvent([&](TDataLossCause, const std::string&, bool&, bool&) { ++calls; });
  statement.SetLogEvent([&](const std::string&) { ++calls; });
  bool abort = false;
  // The abort flag goes in by reference, which is how a handler's answer gets back to the caller.
  statement.QueryProgressEvent()(50, abort);
  statement.ProgressEvent()(1);
  statement.SteppedProgressEvent()("x", 1);
  bool going = true;
  bool stop = false;
  statement.DataLostEvent()(dlKeyViolation, "x", going, stop);
  statement.LogEvent()("x");
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(abort);
  statement.SetLogEvent(nullptr);
  EXPECT_FALSE(statement.LogEvent());
}

TEST_F(Statement, AStatementOutlivingItsSessionIsLeftHarmless) {
  // The test holds this statement itself instead of using NewStatement, because it must choose the
  // moment of destruction: after the session, not before it.
  auto statement = std::make_unique<TQueryStatement>(*directory_);
  statement->Prepare("SELECT * FROM Customers c JOIN Orders o ON c.Id = o.CustomerId");
  session_.reset();
  directory_ = nullptr;
  EXPECT_FALSE(statement->Prepared());
  EXPECT_EQ(statement->Query(), nullptr);
  EXPECT_EQ(ErrorOf([&] { statement->Prepare("SELECT * FROM Customers"); }).Code, KORVEX_OSENOENT);
  // The destructor runs with no directory left to sign off from, and must cope with that.
  statement.reset();
}

}  // namespace
}  // namespace korvex
