// SQL statements of a remote session run on our server on loopback: the
// same script gives the same results as on a local database, the server
// checks the user's rights and the names and handles it is sent, and the
// statement's reports reach the client while the statement runs.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/remote/remote_session.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/session/data_engine.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/remote_statement.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/server/loopback_server.h"
#include "tests/engine/storage/tool_process.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing_support::ErrorOf;
using testing_support::Field;

constexpr int kImporte = testing_support::kTareasImporte;

// One parameter value: an integer, a text or null.
struct Param {
  std::optional<int32_t> Number{};
  std::optional<std::string> Text{};
};

// The first field of every row of a result, read as whole numbers.
std::vector<int32_t> FirstIntegers(TDataCursor& result) {
  std::vector<int32_t> values;
  std::vector<uint8_t> record = result.NewRecord();
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    int32_t value = 0;
    bool isNull = false;
    result.GetFieldData(1, record.data(), isNull, &value);
    values.push_back(value);
  }
  return values;
}

TParameterValues Parameters(const std::vector<Param>& values) {
  TParameterValues parameters;
  size_t offset = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const bool text = values[i].Text.has_value();
    TFieldDefinition definition = Field(static_cast<int>(i + 1), "p", text ? dtString : dtInteger, text ? 20 : 0);
    SetFieldPhysicalSize(definition);
    definition.Offset = static_cast<uint16_t>(offset);
    parameters.Definitions.push_back(definition);
    parameters.Buffer.resize(offset + 1 + definition.PhysicalSize, 0);
    if (text) {
      parameters.Buffer[offset] = 1;
      std::memcpy(&parameters.Buffer[offset + 1], values[i].Text->data(),
                  std::min<size_t>(values[i].Text->size(), definition.PhysicalSize - 1));
    } else if (values[i].Number) {
      parameters.Buffer[offset] = 1;
      std::memcpy(&parameters.Buffer[offset + 1], &*values[i].Number, 4);
    }
    offset += 1 + definition.PhysicalSize;
  }
  return parameters;
}

// A result's rows, field by field; text fields as text, others as bytes.
std::string ShowRows(TDataCursor& result) {
  std::string text = "count " + std::to_string(result.GetRecordCount()) + ":";
  std::vector<uint8_t> record = result.NewRecord();
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    text += " [";
    for (int i = 1; i <= result.FieldCount(); ++i) {
      const TFieldDefinition& field = result.GetFieldDef(i);
      std::vector<uint8_t> value(std::max<size_t>(field.PhysicalSize, 16) + 1, 0);
      bool isNull = false;
      result.GetFieldData(i, record.data(), isNull, value.data());
      text += field.Name + "=";
      if (isNull) {
        text += "null";
      } else if (field.DataType == dtString) {
        text += reinterpret_cast<const char*>(value.data());
      } else {
        static const char digits[] = "0123456789abcdef";
        for (size_t b = 0; b < field.PhysicalSize; ++b) {
          text += digits[value[b] >> 4];
          text += digits[value[b] & 15];
        }
      }
      text += " ";
    }
    text += "]";
  }
  return text;
}

// The rows of "Tareas" in a database, by primary key.
std::string TableRows(TDataDirectory& directory) {
  TDataCursor cursor(directory);
  cursor.SetTableName("Tareas");
  cursor.OpenCursor();
  return ShowRows(cursor);
}

class RemoteStatementTest : public testing_support::LoopbackServerTest {
 protected:
  void SetUp() override {
    // The local reference runs outside the server's rights and names.
    StartServer({.Prefix = "rstmt",
                 .Databases = {{"Datos", "datos"}, {"Otra", "otra"}},
                 .Users = {{"ana", {{"Datos", TConfiguration::GetAllRights()}, {"Otra", RightRead}}},
                           {"lector", {{"Datos", RightRead}}}},
                 .LocalSession = true,
                 .LocalInternalMode = true,
                 .Limits = {.ServerVersion = serverVersion}});
    testing_support::CreateTareas(*localDirectory, 12);
    testing_support::CreateTareas(*serverFolder, 12);
    testing_support::CreateTareas(*otherFolder, 3);
  }

  TDataDirectory& Remote(const std::string& user = "ana") { return RemoteDirectory(user); }
  TServerSession& ServerSession() { return ServerSessionOf(*remote); }

  int64_t serverVersion = kServerVersion;
};

// The same server answering as an older one.
class RemoteStatementOlderServerTest : public RemoteStatementTest, public ::testing::WithParamInterface<int64_t> {
 protected:
  void SetUp() override {
    serverVersion = GetParam();
    RemoteStatementTest::SetUp();
  }
};

// Statements of every sort on one database; each result goes into the log
// row by row, each failure with its engine error.
std::vector<std::string> StatementScript(TDataDirectory& directory) {
  std::vector<std::string> log;
  auto run = [&](const std::string& sql, const std::vector<Param>& values = {}, bool live = false,
                 int times = 1) {
    std::string line = sql + " ->";
    std::string message;
    const uint16_t error = ErrorOf(
        [&] {
          TQueryStatement statement(directory);
          statement.RequestLive = live;
          statement.Prepare(sql);
          line += " kind " + std::to_string(statement.StatementKind) + " live " +
                  std::to_string(statement.LiveResult) + " params " + std::to_string(statement.ParameterCount) +
                  " table " + statement.TableName;
          const TParameterValues parameters = Parameters(values);
          uint32_t first = 0;
          for (int i = 0; i < times; ++i) {
            TDataCursor* result = nullptr;
            std::string plan;
            statement.Execute(result, &parameters, true, &plan);
            line += " | rows " + std::to_string(statement.RowsAffected);
            // The plan's first line names the statement's sort of work.
            line += " plan [" + plan.substr(0, plan.find('\r')) + "]";
            if (result != nullptr) line += " " + ShowRows(*result);
            if (result != statement.GetResultCursor()) line += " (not the statement's result cursor)";
            // A caller may keep the result cursor across executions.
            const uint32_t handle = result != nullptr ? result->Handle() : 0;
            if (i == 0) first = handle;
            if (handle != first) line += " (another result cursor)";
          }
        },
        &message);
    // A local message names the table's file, the server's only the table.
    for (size_t open = message.find('\''); open != std::string::npos; open = message.find('\'', open + 1)) {
      const size_t close = message.find('\'', open + 1);
      if (close == std::string::npos) break;
      const std::string quoted = message.substr(open + 1, close - open - 1);
      const std::string name = fs::path(quoted).stem().string();
      message.replace(open + 1, close - open - 1, name);
      open += name.size() + 1;
    }
    if (error != 0) line += " error " + std::to_string(error) + " " + message;
    log.push_back(line);
  };
  run("SELECT Id, Nombre FROM Tareas WHERE Importe > 50 ORDER BY Nombre");
  run("SELECT * FROM Tareas WHERE Id > 9", {}, true);
  run("INSERT INTO Tareas (Id, Nombre, Importe) VALUES (40, 'Nuevo', 400)");
  run("INSERT INTO Tareas (Id, Nombre, Importe) VALUES (?, ?, ?)", {{41}, {{}, "Con parametros"}, {}});
  run("UPDATE Tareas SET Importe = Importe + 1 WHERE Id < 4");
  run("DELETE FROM Tareas WHERE Id = 2");
  run("SELECT Id, Importe FROM Tareas WHERE Id >= ? AND Nombre <> ?", {{10}, {{}, "N90"}}, false, 2);
  run("SELECT * FROM Tareas WHERE Id > 9", {}, true, 2);
  run("SELECT COUNT(*) AS N, SUM(Importe) AS S FROM Tareas");
  run("SELECT * FROM NoExiste");
  run("SELEC Id FROM Tareas");
  run("INSERT INTO Tareas (Id, Nombre, Importe) VALUES (40, 'Otra vez', 1)");
  run("UPDATE Tareas SET Nombre = 'x' WHERE Id = 999");
  run("DELETE FROM Tareas WHERE Importe > 1000");
  return log;
}

TEST_F(RemoteStatementTest, AScriptGivesTheSameResultsLocallyAndThroughTheServer) {
  const std::vector<std::string> expected = StatementScript(*localDirectory);
  const std::vector<std::string> got = StatementScript(Remote());
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], got[i]) << i;
  EXPECT_EQ(TableRows(*localDirectory), TableRows(*serverFolder));
  EXPECT_EQ(got[0].find("plan []"), std::string::npos) << got[0];
  // The server's statements went with the client's.
  EXPECT_TRUE(ServerSession().Statements.empty());
}

TEST_F(RemoteStatementTest, AReadOnlyUserRunsQueriesButNoWriteStatement) {
  TDataDirectory& directory = Remote("lector");
  const std::string before = TableRows(*serverFolder);
  for (const char* sql : {"INSERT INTO Tareas (Id, Nombre, Importe) VALUES (50, 'x', 1)",
                          "UPDATE Tareas SET Importe = 0", "DELETE FROM Tareas",
                          "SELECT * INTO Copia FROM Tareas", "DROP TABLE Tareas",
                          "CREATE TABLE Nueva (Id INTEGER)", "EMPTY TABLE Tareas"}) {
    EXPECT_EQ(ErrorOf([&] {
                TQueryStatement statement(directory);
                statement.Prepare(sql);
                TDataCursor* result = nullptr;
                statement.Execute(result);
              }),
              KORVEX_REMOTENOTAUTH)
        << sql;
  }
  EXPECT_EQ(TableRows(*serverFolder), before);
  EXPECT_FALSE(fs::exists(folder / "datos" / "Copia.dat"));
  TQueryStatement select(directory);
  select.Prepare("SELECT COUNT(*) AS N FROM Tareas");
  TDataCursor* result = nullptr;
  select.Execute(result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRecordCount(), 1);
}

// A statement's reports, each into the log: rows of a SELECT (stopped
// half-way), a data loss the caller refuses and then accepts, the steps and
// log of a verify, the percentages of an optimise and of saving a result.
std::vector<std::string> ReportScript(TDataDirectory& directory, const std::string& saveDatabase) {
  std::vector<std::string> log;
  auto run = [&](const std::string& sql, const std::function<void(TQueryStatement&)>& install) {
    std::string line = sql + " ->";
    const uint16_t error = ErrorOf([&] {
      TQueryStatement statement(directory);
      install(statement);
      statement.Prepare(sql);
      TDataCursor* result = nullptr;
      statement.Execute(result);
      line += " rows " + std::to_string(statement.RowsAffected);
      if (result != nullptr) line += " " + ShowRows(*result);
      if (statement.StatementKind == skSelect) {
        statement.SetProgressEvent([&](int percent) { line += " saved " + std::to_string(percent); });
        statement.SaveResult(saveDatabase, "Guardada", true);
      }
    });
    line += " error " + std::to_string(error);
    log.push_back(line);
  };
  run("SELECT Id FROM Tareas WHERE Importe > 0", [&](TQueryStatement& statement) {
    statement.SetQueryProgressEvent([&](int percent, bool& abort) {
      log.push_back("progress " + std::to_string(percent));
      abort = percent >= 50;
    });
  });
  for (const bool accept : {false, true}) {
    run("ALTER TABLE Tareas REDEFINE Nombre VARCHAR(2)", [&](TQueryStatement& statement) {
      statement.SetDataLostEvent([&, accept](TDataLossCause cause, const std::string& context, bool& go, bool&) {
        log.push_back("lost " + std::to_string(cause) + " " + context);
        go = accept;
      });
    });
  }
  run("VERIFY TABLE Tareas", [&](TQueryStatement& statement) {
    statement.SetSteppedProgressEvent(
        [&](const std::string& text, int step) { log.push_back("step " + text + " " + std::to_string(step)); });
    // Without the clock time, which may tick between the two runs.
    statement.SetLogEvent([&](const std::string& text) { log.push_back("log " + text.substr(0, text.find(" at "))); });
  });
  run("OPTIMIZE TABLE Tareas NOBACKUP", [&](TQueryStatement& statement) {
    statement.SetProgressEvent([&](int percent) { log.push_back("percent " + std::to_string(percent)); });
  });
  log.push_back(TableRows(directory));
  return log;
}

TEST_F(RemoteStatementTest, ReportsReachTheClientWhileTheStatementRuns) {
  const std::vector<std::string> expected = ReportScript(*localDirectory, (folder / "local").string());
  const std::vector<std::string> got = ReportScript(Remote(), "Datos");
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], got[i]) << i;
  EXPECT_TRUE(fs::exists(folder / "datos" / "Guardada.dat"));
}

// A handler that raises stops the statement on the server; its own error
// comes back once the server has replied, the request is not sent again,
// and the table is left as the local run leaves it.
TEST_F(RemoteStatementTest, AReportHandlerThatRaisesStopsTheStatementOnce) {
  std::vector<std::string> tables;
  for (TDataDirectory* directory : {localDirectory, &Remote()}) {
    TQueryStatement statement(*directory);
    int calls = 0;
    statement.SetQueryProgressEvent([&](int percent, bool&) {
      ++calls;
      if (percent >= 50) throw std::runtime_error("parado");
    });
    statement.Prepare("UPDATE Tareas SET Importe = Importe + 1");
    TDataCursor* result = nullptr;
    EXPECT_THROW(statement.Execute(result), std::runtime_error);
    EXPECT_EQ(calls, 6);
    tables.push_back(TableRows(directory == localDirectory ? *localDirectory : *serverFolder));
  }
  EXPECT_EQ(tables[0], tables[1]);
  // The connection goes on serving.
  TQueryStatement count(*remoteDirectory);
  count.Prepare("SELECT COUNT(*) AS N FROM Tareas");
  TDataCursor* result = nullptr;
  count.Execute(result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRecordCount(), 1);
}

TEST_F(RemoteStatementTest, TransactionStatementsMarkTheClientDatabaseToo) {
  TDataDirectory& directory = Remote();
  auto run = [&](const std::string& sql) {
    TQueryStatement statement(directory);
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    statement.Execute(result);
  };
  const std::string before = TableRows(*serverFolder);
  run("START TRANSACTION");
  EXPECT_TRUE(directory.TransactionActive());
  run("DELETE FROM Tareas WHERE Id > 3");
  run("ROLLBACK");
  EXPECT_FALSE(directory.TransactionActive());
  EXPECT_EQ(TableRows(*serverFolder), before);
  run("START TRANSACTION");
  run("DELETE FROM Tareas WHERE Id > 3");
  run("COMMIT");
  EXPECT_FALSE(directory.TransactionActive());
  EXPECT_EQ(TableRows(*serverFolder).substr(0, 8), "count 3:");
  // A second start is refused by the server as it is locally.
  run("START TRANSACTION");
  EXPECT_EQ(ErrorOf([&] { run("START TRANSACTION"); }), KORVEX_SQLEXEC);
  run("ROLLBACK");
}

TEST_F(RemoteStatementTest, ResultsOfOtherDatabasesAndNamesTheServerRefuses) {
  TDataDirectory& directory = Remote();
  // A cursor of the client holds Datos' "Tareas"; a live result of Otra's
  // "Tareas" is another table with its own rows.
  TDataCursor held(directory);
  held.SetTableName("Tareas");
  held.OpenCursor();
  TQueryStatement other(directory);
  other.RequestLive = true;
  other.Prepare("SELECT * FROM \"Otra\\Tareas\"");
  TDataCursor* result = nullptr;
  other.Execute(result);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(other.LiveResult);
  EXPECT_EQ(result->GetRecordCount(), 3);
  EXPECT_EQ(held.GetRecordCount(), 12);
  // A live result of the same table shares the client's table.
  TQueryStatement same(directory);
  same.RequestLive = true;
  same.Prepare("SELECT * FROM Tareas WHERE Id <= 5");
  same.Execute(result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRecordCount(), 5);
  EXPECT_EQ(&result->Directory(), &directory);

  // Folders are no database names; exchange files stay in the database.
  const std::string outside = (folder / "local").string();
  const std::vector<std::pair<std::string, uint16_t>> refused = {
      {"SELECT * FROM \"" + outside + "/Tareas\"", KORVEX_REMOTENODB},
      {"SELECT * FROM \"../local/Tareas\"", KORVEX_REMOTENODB},
      {"SELECT * INTO \"" + outside + "/Copia\" FROM Tareas", KORVEX_REMOTENODB},
      {"EXPORT TABLE Tareas TO \"../fuera.txt\"", KORVEX_OSEACCES},
      {"EXPORT TABLE Tareas TO \"" + outside + "/fuera.txt\"", KORVEX_OSEACCES},
      {"INSERT INTO \"Otra\\Tareas\" (Id, Nombre, Importe) VALUES (90, 'x', 1)", KORVEX_REMOTENOTAUTH}};
  for (const auto& [sql, code] : refused) {
    EXPECT_EQ(ErrorOf([&] {
                TQueryStatement statement(directory);
                statement.Prepare(sql);
                statement.Execute(result);
              }),
              code)
        << sql;
  }
  EXPECT_FALSE(fs::exists(folder / "fuera.txt"));
  EXPECT_FALSE(fs::exists(folder / "local" / "fuera.txt"));
  EXPECT_FALSE(fs::exists(folder / "local" / "Copia.dat"));
  EXPECT_EQ(TableRows(*otherFolder).substr(0, 8), "count 3:");
  // Saving a result needs the right to create tables there, a database
  // name and a bare table name.
  EXPECT_EQ(ErrorOf([&] { same.SaveResult("Otra", "Copia"); }), KORVEX_REMOTENOTAUTH);
  EXPECT_EQ(ErrorOf([&] { same.SaveResult("Datos", "../Copia"); }), KORVEX_OSEACCES);
  EXPECT_NE(ErrorOf([&] { same.SaveResult((folder / "local").string(), "Copia"); }), 0);
  EXPECT_FALSE(fs::exists(folder / "otra" / "Copia.dat"));
  EXPECT_FALSE(fs::exists(folder / "Copia.dat"));
  EXPECT_FALSE(fs::exists(folder / "local" / "Copia.dat"));
  same.SaveResult("", "Copia");
  EXPECT_TRUE(fs::exists(folder / "datos" / "Copia.dat"));
}

TEST_F(RemoteStatementTest, UnknownHandlesAndMalformedRequestsAreRefused) {
  TDataDirectory& directory = Remote();
  TRemoteConnection& connection = remote->Connection();
  TQueryStatement statement(directory);
  statement.Prepare("SELECT * FROM Tareas");
  const uint32_t own = static_cast<uint32_t>(ServerSession().Statements.begin()->first);
  // Another session's statement is unknown here.
  auto second = std::make_unique<TRemoteDataSession>(&engine);
  second->Connection().Settings() = remote->Connection().Settings();
  second->Open();
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(TFrameWriter&)> items;
  };
  const std::vector<Case> cases = {
      {"unknown statement", RQ_EXECUTESTMT, [](TFrameWriter& out) {
         out.WriteUInt32(4242);
         out.WriteInt16(0);
       }},
      {"unknown directory", RQ_CREATESTMT, [](TFrameWriter& out) { out.WriteUInt32(4243); }},
      {"text longer than sent", RQ_PREPARESTMT, [&](TFrameWriter& out) {
         out.WriteUInt32(own);
         out.WriteInt32(100);
         out.WriteItem("SELECT", 6);
       }},
      {"negative text length", RQ_PREPARESTMT, [&](TFrameWriter& out) {
         out.WriteUInt32(own);
         out.WriteInt32(-1);
       }},
      {"too many parameters", RQ_EXECUTESTMT, [&](TFrameWriter& out) {
         out.WriteUInt32(own);
         out.WriteInt16(2000);
       }},
      {"short parameter definition", RQ_EXECUTESTMT, [&](TFrameWriter& out) {
         out.WriteUInt32(own);
         out.WriteInt16(1);
         out.WriteItem("x", 1);
       }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { connection.Call(c.code, c.items); }), KORVEX_REMOTEINVREQUEST) << c.name;
  EXPECT_EQ(ErrorOf([&] {
              second->Connection().Call(RQ_FREESTMT, [&](TFrameWriter& out) { out.WriteUInt32(own); });
            }),
            KORVEX_REMOTEINVREQUEST);
  // The statement still works.
  TDataCursor* result = nullptr;
  statement.Execute(result);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRecordCount(), 12);
}

// The connection drops while the server waits for the answer to a report:
// the statement is sent again after the reconnect and runs once.
TEST_F(RemoteStatementTest, AStatementResentAfterADroppedConnectionRunsOnce) {
  // Enough rows that the statement is still running when the client is
  // back on a new connection.
  for (int i = 0; i < 8; ++i) {
    TQueryStatement grow(*serverFolder);
    grow.Prepare("INSERT INTO Tareas (Id, Nombre, Importe) SELECT Id + " + std::to_string(100 << i) +
                 ", Nombre, Importe FROM Tareas");
    TDataCursor* none = nullptr;
    grow.Execute(none);
  }
  int32_t before = 0;
  int32_t rows = 0;
  auto total = [&](int32_t& count) {
    TDataCursor check(*serverFolder);
    check.SetTableName("Tareas");
    check.OpenCursor();
    std::vector<uint8_t> record = check.NewRecord();
    int32_t sum = 0;
    count = 0;
    check.SetToBegin();
    while (check.GetNextRecord(record.data()) == 0) {
      int32_t amount = 0;
      bool isNull = false;
      check.GetFieldData(kImporte, record.data(), isNull, &amount);
      sum += amount;
      ++count;
    }
    return sum;
  };
  before = total(rows);
  TQueryStatement statement(Remote());
  int reports = 0;
  statement.SetQueryProgressEvent([&](int, bool&) {
    if (++reports == 1) remote->Connection().Socket()->Shutdown();
  });
  statement.Prepare("UPDATE Tareas SET Importe = Importe + 1");
  int reconnects = 0;
  remote->Connection().Settings().RemoteTrace = true;
  remote->Connection().Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& r) {
    if (r.Kind == rtReconnect) ++reconnects;
  };
  TDataCursor* result = nullptr;
  statement.Execute(result);
  EXPECT_EQ(reconnects, 1);
  EXPECT_EQ(statement.RowsAffected, rows);
  int32_t after = 0;
  EXPECT_EQ(total(after), before + rows);
}

// A live result is the table itself: an edit through it reaches the table
// for a user with the right, and a read-only user's result cannot write.
TEST_F(RemoteStatementTest, ALiveResultEditsTheTableOnlyWithTheRight) {
  for (const std::string user : {"ana", "lector"}) {
    remote.reset();
    TQueryStatement statement(Remote(user));
    statement.RequestLive = true;
    statement.Prepare("SELECT * FROM Tareas WHERE Id >= 11");
    TDataCursor* result = nullptr;
    statement.Execute(result);
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(statement.LiveResult);
    std::vector<uint8_t> record = result->NewRecord();
    result->SetToBegin();
    ASSERT_EQ(result->GetNextRecord(record.data()), 0);
    const uint16_t error = ErrorOf([&] {
      ASSERT_EQ(result->GetCurRecord(record.data(), true), 0);
      int32_t amount = user == "ana" ? 1111 : 2222;
      result->SetFieldData(kImporte, record.data(), false, false, &amount);
      result->ModifyRecord(record.data());
    });
    // The reader is stopped at the edit lock already: it needs the write right.
    if (user == "ana")
      EXPECT_EQ(error, 0);
    else
      EXPECT_EQ(error, KORVEX_REMOTENOTAUTH);
  }
  const std::string rows = TableRows(*serverFolder);
  EXPECT_NE(rows.find("Id=0b000000 Nombre=N89 Importe=57040000"), std::string::npos) << rows;
  EXPECT_EQ(rows.find("ae080000"), std::string::npos) << rows;
}

// The caller closes its database while a live result still holds it: the
// result reads on, and the database closes on the server with the result.
TEST_F(RemoteStatementTest, AResultKeepsItsDatabaseUntilItGoes) {
  TDataDirectory& directory = Remote();
  auto open = [&] {
    for (const auto& held : ServerSession().EngineSession()->Directories())
      if (held->Name() == "Datos") return true;
    return false;
  };
  auto statement = std::make_unique<TQueryStatement>(directory);
  statement->RequestLive = true;
  statement->Prepare("SELECT * FROM Tareas WHERE Id <= 5");
  TDataCursor* result = nullptr;
  statement->Execute(result);
  remote->CloseDataDirectory(&directory, false);
  EXPECT_EQ(result->GetRecordCount(), 5);
  EXPECT_TRUE(open());
  statement.reset();
  EXPECT_TRUE(remote->Directories().empty());
  EXPECT_FALSE(open());
  remoteDirectory = nullptr;
}

// A lookup through a prepared statement is one request: its rows come with
// the execution's reply, and the result's structure comes only with the
// first (the later replies are a fraction of its size), for a canned and a
// live result. A client of the version before still gets the same rows with
// the three requests it makes.
TEST_F(RemoteStatementTest, ARepeatedLookupIsOneRequest) {
  const std::vector<int32_t> keys = {3, 7, 99, 7};
  for (const bool live : {false, true}) {
    std::vector<std::string> expected;
    {
      TQueryStatement statement(*localDirectory);
      statement.RequestLive = live;
      statement.Prepare("SELECT Nombre, Importe FROM Tareas WHERE Id = ?");
      for (int32_t key : keys) {
        const TParameterValues parameters = Parameters({{key}});
        TDataCursor* result = nullptr;
        statement.Execute(result, &parameters);
        expected.push_back(ShowRows(*result));
      }
    }
    for (const int64_t version : {kRemoteClientVersion, kVersionExecuteRows - 100}) {
      SCOPED_TRACE(std::to_string(live) + " " + std::to_string(version));
      auto session = std::make_unique<TRemoteDataSession>(&engine);
      TRemoteSettings& settings = session->Connection().Settings();
      settings.RemotePort = server->MainPort();
      settings.RemoteUser = "ana";
      settings.RemotePassword = "clave";
      settings.ClientVersion = version;
      session->Open();
      TDataDirectory* directory = session->OpenDataDirectory("Datos", "", {.MatchName = true});
      std::vector<uint16_t> sent;
      std::vector<uint32_t> replies;
      settings.RemoteTrace = true;
      session->Connection().Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& record) {
        if (record.Kind == rtRequestSent) sent.push_back(record.RequestCode);
        if (record.Kind == rtReplyReceived) replies.push_back(record.ReplySize);
      };
      TQueryStatement statement(*directory);
      statement.RequestLive = live;
      statement.Prepare("SELECT Nombre, Importe FROM Tareas WHERE Id = ?");
      uint32_t firstReply = 0;
      for (size_t i = 0; i < keys.size(); ++i) {
        const TParameterValues parameters = Parameters({{keys[i]}});
        sent.clear();
        replies.clear();
        TDataCursor* result = nullptr;
        statement.Execute(result, &parameters);
        EXPECT_EQ(ShowRows(*result), expected[i]) << i;
        if (version == kRemoteClientVersion) {
          EXPECT_EQ(sent, std::vector<uint16_t>{RQ_EXECUTESTMT}) << i;
          if (i == 0) firstReply = replies.at(0);
          if (i > 0) {
            EXPECT_LT(replies.at(0) * 4, firstReply) << i;
          }
        } else {
          // A live result reads one row a request unless told otherwise.
          std::vector<uint16_t> before = {RQ_EXECUTESTMT, RQ_SETTOBEGIN, RQ_GETNEXTRECORD};
          if (live && keys[i] != 99) before.push_back(RQ_GETNEXTRECORD);
          EXPECT_EQ(sent, before) << i;
        }
      }
    }
  }
}

// One statement prepared again and again with other columns of the same
// types and sizes: each execution shows its own columns, through the server
// as locally, answer tables and live results alike.
TEST_F(RemoteStatementTest, AStatementPreparedAgainShowsItsNewColumns) {
  auto run = [](TDataDirectory& directory) {
    std::vector<std::string> seen;
    TQueryStatement statement(directory);
    for (const bool live : {false, true}) {
      statement.RequestLive = live;
      for (const char* sql : {"SELECT Id, Importe * 2 AS Doble FROM Tareas WHERE Id > 9",
                              "SELECT Id, Importe * 3 AS Triple FROM Tareas WHERE Id > 9",
                              "SELECT Importe AS Id, Id AS Importe FROM Tareas WHERE Id > 9"}) {
        statement.Prepare(sql);
        for (int i = 0; i < 2; ++i) {
          TDataCursor* result = nullptr;
          statement.Execute(result);
          seen.push_back(std::string(sql) + " -> " + ShowRows(*result));
        }
      }
    }
    return seen;
  };
  EXPECT_EQ(run(Remote()), run(*localDirectory));
}

// Lookups through the server while another process edits the table, into
// an answer table and as a live result (executed again on its kept filter):
// each execution sees the last commit, and none leaves the table's read
// lock behind (the peer's write gives up after three tries 1 ms apart).
TEST_F(RemoteStatementTest, LookupsSeeAnotherProcesssCommitsAndLeaveTheTableUnlocked) {
  tool_process::ToolProcess peer("record_editor", (folder / "datos").string());
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open Tareas"), "ok");
  int32_t amount = 40;
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "answer table");
    TQueryStatement statement(RemoteDirectory());
    statement.RequestLive = live;
    statement.Prepare("SELECT Importe FROM Tareas WHERE Id = ?");
    ASSERT_EQ(statement.LiveResult, live);
    auto lookup = [&](int32_t key) {
      const TParameterValues parameters = Parameters({{key}});
      TDataCursor* result = nullptr;
      statement.Execute(result, &parameters);
      return FirstIntegers(*result);
    };
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(lookup(4), std::vector<int32_t>{amount});
      EXPECT_EQ(lookup(99), std::vector<int32_t>{});
      amount += 7;
      ASSERT_EQ(peer.Send("find 4"), "ok");
      ASSERT_EQ(peer.Send("edit"), "ok");
      ASSERT_EQ(peer.Send("set 3 " + std::to_string(amount)), "ok");
      ASSERT_EQ(peer.Send("post"), "ok");
      EXPECT_EQ(lookup(4), std::vector<int32_t>{amount});
    }
  }
}

// A prepared SELECT executed again keeps its answer's rows in memory on the
// server: its reply and the next reads past the first rows come from them
// (they stay unstored) and give what the local answer gives; a move back
// stores them and goes on from where the client stands.
TEST_F(RemoteStatementTest, AHeldResultIsReadForwardPastItsFirstRowsWithoutStoringThem) {
  const std::string sql = "SELECT a.Id, b.Id AS Otro, b.Importe FROM Tareas a, Tareas b ORDER BY a.Id, b.Id";
  TQueryStatement local(*localDirectory);
  local.Prepare(sql);
  TDataCursor* expected = nullptr;
  local.Execute(expected);
  const std::string rows = ShowRows(*expected);
  const auto ids = [](TDataCursor& cursor) {
    std::vector<uint8_t> record = cursor.NewRecord();
    int32_t a = 0, b = 0;
    bool isNull = false;
    if (cursor.GetPriorRecord(record.data()) != 0) return std::pair(-1, -1);
    cursor.GetFieldData(1, record.data(), isNull, &a);
    cursor.GetFieldData(2, record.data(), isNull, &b);
    return std::pair(a, b);
  };
  const std::pair<int32_t, int32_t> last = ids(*expected);
  EXPECT_EQ(last, std::pair(12, 12));
  TQueryStatement statement(Remote());
  statement.Prepare(sql);
  const auto serverResult = [&]() -> TDataCursor& {
    for (const auto& [handle, own] : ServerSession().Statements)
      if (TDataCursor* result = own.Statement->GetResultCursor()) return *result;
    throw std::runtime_error("no result on the server");
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    TDataCursor* result = nullptr;
    statement.Execute(result);
    // 144 rows: the first rows and two more next reads.
    EXPECT_EQ(ShowRows(*result), rows);
    // The first execution sends the answer table's headers: only stored rows give them.
    EXPECT_EQ(serverResult().HasPendingAnswer(), run == 1);
    EXPECT_EQ(ids(*result), last);
    EXPECT_FALSE(serverResult().HasPendingAnswer());
  }
}

// A result no longer than the rows its cursor reads ahead is read to its end
// from the execution's reply; one row more needs a second request.
TEST_F(RemoteStatementTest, AResultNoLongerThanTheReadAheadIsReadToItsEndWithTheExecution) {
  std::vector<uint16_t> sent;  // outlives the statements, whose freeing is traced too
  TQueryStatement insert(RemoteDirectory());
  insert.Prepare("INSERT INTO Tareas (Id, Nombre, Importe) VALUES (?, 'Otra', ?)");
  for (int32_t id = 13; id <= 62; ++id) {
    const TParameterValues parameters = Parameters({{id}, {id * 10}});
    TDataCursor* none = nullptr;
    insert.Execute(none, &parameters);
  }
  TQueryStatement statement(RemoteDirectory());
  statement.Prepare("SELECT Id, Importe FROM Tareas WHERE Id <= ? ORDER BY Importe DESC");
  remote->Connection().Settings().RemoteTrace = true;
  remote->Connection().Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& record) {
    if (record.Kind == rtRequestSent) sent.push_back(record.RequestCode);
  };
  const std::vector<std::pair<int32_t, std::vector<uint16_t>>> cases = {
      {60, {RQ_EXECUTESTMT}}, {3, {RQ_EXECUTESTMT}}, {61, {RQ_EXECUTESTMT, RQ_GETNEXTRECORD}}};
  for (const auto& [key, requests] : cases) {
    const TParameterValues parameters = Parameters({{key}});
    TDataCursor* result = nullptr;
    statement.Execute(result, &parameters);
    result->Remote()->SetReadAheadCount(60);
    sent.clear();
    statement.Execute(result, &parameters);
    const std::vector<int32_t> ids = FirstIntegers(*result);
    std::vector<int32_t> expected;
    for (int32_t id = key; id >= 1; --id) expected.push_back(id);
    EXPECT_EQ(ids, expected) << key;
    EXPECT_EQ(sent, requests) << key;
  }
}

// What was set on a result (a filter, an index, the position) is gone when
// its statement runs again, through the server as locally.
TEST_F(RemoteStatementTest, ARepeatedExecutionForgetsWhatWasSetOnTheResult) {
  auto run = [](TDataDirectory& directory) {
    std::string log;
    TQueryStatement statement(directory);
    statement.Prepare("SELECT Id, Nombre, Importe FROM Tareas WHERE Id > ?");
    for (const int32_t key : {3, 5, 5}) {
      const TParameterValues parameters = Parameters({{key}});
      TDataCursor* result = nullptr;
      statement.Execute(result, &parameters);
      log += ShowRows(*result) + " index " + std::to_string(result->ActiveIndex()) + "\n";
      TFilter* filter = result->AddFilter({.Text = "Importe > 90"});
      result->ActivateFilter(filter);
      result->SetToEnd();
      log += "filtered " + ShowRows(*result) + "\n";
    }
    return log;
  };
  const std::string here = run(*localDirectory);
  EXPECT_EQ(run(Remote()), here);
  EXPECT_NE(here.find("filtered count"), std::string::npos);
}

// A statement's SQL goes into the server's log with its prepare errors, a
// table password in it masked.
TEST_F(RemoteStatementTest, TheServerLogsAFailedStatementWithoutItsPassword) {
  TQueryStatement statement(Remote());
  EXPECT_EQ(ErrorOf([&] { statement.Prepare("CREATE TABLE Nueva (Id INTEGER, ENCRYPTED WITH 'secreto' QUE)"); }),
            KORVEX_SQLPARSE);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("SQL [CREATE TABLE Nueva (Id INTEGER, ENCRYPTED WITH '********' QUE)]"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("secreto"), std::string::npos) << log;
}

// The sizes of the execution requests a statement sends while `run` runs.
std::vector<uint32_t> ExecutionSizes(TRemoteConnection& connection, const std::function<void()>& run) {
  std::vector<uint32_t> sizes;
  connection.Settings().RemoteTrace = true;
  connection.Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& record) {
    if (record.Kind == rtRequestSent && record.RequestCode == RQ_EXECUTESTMT) sizes.push_back(record.RequestSize);
  };
  run();
  connection.Settings().RemoteTrace = false;
  connection.Handlers().OnRemoteTrace = nullptr;
  return sizes;
}

// An integer and a text parameter; the text's slot `size` long.
TParameterValues KeyAndName(int32_t key, const std::string& name, uint16_t size = 20) {
  TParameterValues parameters = Parameters({{key}, {{}, name}});
  if (size == 20) return parameters;
  TFieldDefinition& text = parameters.Definitions[1];
  text.Size = size;
  SetFieldPhysicalSize(text);
  parameters.Buffer.resize(text.Offset + 1u + text.PhysicalSize, 0);
  return parameters;
}

// The parameters' definitions go with the first execution after a prepare,
// when they change and after a failed execution; the other executions send
// only the values. The rows are those of the same executions locally.
TEST_F(RemoteStatementTest, ParameterDefinitionsTravelOnlyWhenTheServerLacksThem) {
  const char* sql = "SELECT Id, Importe FROM Tareas WHERE Id >= ? AND Nombre <> ?";
  TQueryStatement here(*localDirectory), there(Remote());
  here.Prepare(sql);
  there.Prepare(sql);
  struct Step {
    const char* name;
    TParameterValues parameters;
    bool prepare;
    bool defined;
  };
  const std::vector<Step> steps = {
      {"first", KeyAndName(10, "N90"), false, true},
      {"another key", KeyAndName(5, "N90"), false, false},
      {"another name", KeyAndName(5, "x"), false, false},
      {"a longer text slot", KeyAndName(8, "N90", 30), false, true},
      {"the same longer slot", KeyAndName(9, "N91", 30), false, false},
      {"prepared again", KeyAndName(10, "N90"), true, true},
      {"after the prepare", KeyAndName(3, "N90"), false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.prepare) there.Prepare(sql);
    TDataCursor* result = nullptr;
    here.Execute(result, &step.parameters);
    const std::string rows = ShowRows(*result);
    const std::vector<uint32_t> sizes =
        ExecutionSizes(remote->Connection(), [&] { there.Execute(result, &step.parameters); });
    EXPECT_EQ(ShowRows(*result), rows);
    ASSERT_EQ(sizes.size(), 1u);
    if (step.defined) {
      EXPECT_GT(sizes[0], 2u * kFieldDefinitionSize);
    } else {
      EXPECT_LT(sizes[0], static_cast<uint32_t>(kFieldDefinitionSize));
    }
  }
  // A failed execution sends them again the next time.
  TQueryStatement insert(Remote());
  insert.Prepare("INSERT INTO Tareas (Id, Nombre, Importe) VALUES (?, 'Nueva', 1)");
  std::vector<uint16_t> errors;
  const std::vector<uint32_t> sizes = ExecutionSizes(remote->Connection(), [&] {
    for (const int32_t key : {50, 50, 51}) {
      const TParameterValues parameters = Parameters({{key}});
      errors.push_back(ErrorOf([&] {
        TDataCursor* result = nullptr;
        insert.Execute(result, &parameters);
      }));
    }
  });
  EXPECT_EQ(errors, (std::vector<uint16_t>{0, KORVEX_KEYVIOL, 0}));
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_GT(sizes[0], static_cast<uint32_t>(kFieldDefinitionSize));
  EXPECT_LT(sizes[1], static_cast<uint32_t>(kFieldDefinitionSize));
  EXPECT_GT(sizes[2], static_cast<uint32_t>(kFieldDefinitionSize));
}

// Values sent without definitions are checked against those the server
// kept for the statement: none kept, another count, type or size, or an
// unknown form is refused, and the statement goes on as before.
TEST_F(RemoteStatementTest, ValuesThatDoNotMatchTheKeptDefinitionsAreRefused) {
  TQueryStatement statement(Remote());
  statement.Prepare("SELECT Id FROM Tareas WHERE Id = ?");
  const uint32_t own = ServerSession().Statements.begin()->first;
  struct Sent {
    int16_t Count = 1;
    uint8_t Form = 0;
    uint8_t Type = dtInteger;
    int32_t Width = 5;
  };
  auto execute = [&](const Sent& sent) {
    return ErrorOf([&] {
      remote->Connection().Call(RQ_EXECUTESTMT, [&](TFrameWriter& out) {
        out.WriteUInt32(own);
        out.WriteInt16(sent.Count);
        out.WriteUInt8(sent.Form);
        for (int16_t i = 0; i < sent.Count; ++i) {
          out.WriteUInt8(sent.Type);
          const std::vector<uint8_t> value(static_cast<size_t>(sent.Width), 1);
          out.WriteItem(value.data(), sent.Width);
        }
        for (int i = 0; i < 4; ++i) out.WriteFlag(false);
        out.WriteInt32(0);
        out.WriteUInt32(0);
        out.WriteInt64(0);
      });
    });
  };
  EXPECT_EQ(execute({}), KORVEX_REMOTEINVREQUEST) << "nothing kept";
  TDataCursor* result = nullptr;
  const TParameterValues three = Parameters({{3}});
  statement.Execute(result, &three);
  const std::vector<std::pair<const char*, Sent>> cases = {
      {"two values", {.Count = 2}}, {"no value", {.Count = 0}},     {"a text", {.Type = dtString}},
      {"short", {.Width = 4}},      {"long", {.Width = 6}},          {"unknown form", {.Form = 7}},
  };
  for (const auto& [name, sent] : cases) EXPECT_EQ(execute(sent), KORVEX_REMOTEINVREQUEST) << name;
  const TParameterValues four = Parameters({{4}});
  const std::vector<uint32_t> sizes =
      ExecutionSizes(remote->Connection(), [&] { statement.Execute(result, &four); });
  EXPECT_EQ(FirstIntegers(*result), std::vector<int32_t>{4});
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_LT(sizes[0], static_cast<uint32_t>(kFieldDefinitionSize));
}

// Lookups sent back to back: a SELECT's read lock serves the next one when
// it has come already, and goes once none has; another session's write then
// gets in, and the next lookup shows it.
TEST_F(RemoteStatementTest, BackToBackLookupsKeepTheirReadLockOnlyWhileTheNextHasCome) {
  TQueryStatement statement(Remote());
  statement.Prepare("SELECT Importe FROM Tareas WHERE Id = ?");
  const TParameterValues three = Parameters({{3}});
  TRemoteConnection& connection = remote->Connection();
  std::vector<uint8_t> lookup;
  auto execute = [&] {
    TDataCursor* result = nullptr;
    statement.Execute(result, &three);
    const TFrameWriter& sent = connection.Request();
    lookup.assign(sent.Data(), sent.Data() + sent.TotalLength());
    return FirstIntegers(*result);
  };
  EXPECT_EQ(execute(), std::vector<int32_t>{30});
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // The same execution several times in one send: the server finds each
    // next one waiting as it answers.
    std::vector<uint8_t> several;
    for (int i = 0; i < 4; ++i) several.insert(several.end(), lookup.begin(), lookup.end());
    connection.Lock();
    const bool sent = connection.Socket()->SendAll(several.data(), several.size());
    for (int i = 0; sent && i < 4; ++i) {
      EXPECT_EQ(connection.WaitForReply(), -1);
      EXPECT_EQ(ErrorOf([&] { connection.CheckReply(); }), 0);
    }
    connection.Unlock();
    ASSERT_TRUE(sent);
    TQueryStatement update(*serverFolder);
    update.Prepare("UPDATE Tareas SET Importe = " + std::to_string(1000 + round) + " WHERE Id = 3");
    TDataCursor* none = nullptr;
    update.Execute(none);
    EXPECT_EQ(update.RowsAffected, 1);
    EXPECT_EQ(execute(), std::vector<int32_t>{1000 + round});
  }
}

// A peer from before the definitions were kept: every execution sends them
// (each side speaks the older form) and the rows are the same.
class RemoteStatementOlderPeerTest : public RemoteStatementTest,
                                     public ::testing::WithParamInterface<std::pair<int64_t, int64_t>> {
 protected:
  void SetUp() override {
    serverVersion = GetParam().second;
    RemoteStatementTest::SetUp();
  }
};

TEST_P(RemoteStatementOlderPeerTest, EveryExecutionSendsTheDefinitions) {
  auto session = std::make_unique<TRemoteDataSession>(&engine);
  TRemoteSettings& settings = session->Connection().Settings();
  settings.RemotePort = server->MainPort();
  settings.RemoteUser = "ana";
  settings.RemotePassword = "clave";
  settings.ClientVersion = GetParam().first;
  session->Open();
  TDataDirectory* directory = session->OpenDataDirectory("Datos", "", {.MatchName = true});
  const char* sql = "SELECT Id, Importe FROM Tareas WHERE Id >= ? AND Nombre <> ?";
  TQueryStatement here(*localDirectory), there(*directory);
  here.Prepare(sql);
  there.Prepare(sql);
  for (const int32_t key : {10, 5, 7}) {
    const TParameterValues parameters = KeyAndName(key, "N90");
    TDataCursor* result = nullptr;
    here.Execute(result, &parameters);
    const std::string rows = ShowRows(*result);
    const std::vector<uint32_t> sizes =
        ExecutionSizes(session->Connection(), [&] { there.Execute(result, &parameters); });
    EXPECT_EQ(ShowRows(*result), rows) << key;
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_GT(sizes[0], 2u * kFieldDefinitionSize) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, RemoteStatementOlderPeerTest,
                         ::testing::Values(std::pair{kVersionKeptParameters - 100, kServerVersion},
                                           std::pair{kRemoteClientVersion, kVersionKeptParameters - 100}));

// A client newer than the server speaks the server's version: the same
// results, a lookup the older way (execute, then position and read).
TEST_P(RemoteStatementOlderServerTest, ANewClientGetsTheSameResultsTheOlderWay) {
  const std::vector<std::string> expected = StatementScript(*localDirectory);
  const std::vector<std::string> got = StatementScript(Remote());
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], got[i]) << i;
  EXPECT_EQ(remote->Connection().ServerVersion(), GetParam());
  std::vector<uint16_t> sent;
  remote->Connection().Settings().RemoteTrace = true;
  remote->Connection().Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& record) {
    if (record.Kind == rtRequestSent) sent.push_back(record.RequestCode);
  };
  TQueryStatement here(*localDirectory), there(Remote());
  here.Prepare("SELECT Nombre, Importe FROM Tareas WHERE Id = ?");
  there.Prepare("SELECT Nombre, Importe FROM Tareas WHERE Id = ?");
  for (const int32_t key : {3, 7}) {
    const TParameterValues parameters = Parameters({{key}});
    TDataCursor* result = nullptr;
    here.Execute(result, &parameters);
    const std::string rows = ShowRows(*result);
    sent.clear();
    there.Execute(result, &parameters);
    EXPECT_EQ(ShowRows(*result), rows);
    EXPECT_EQ(sent, (std::vector<uint16_t>{RQ_EXECUTESTMT, RQ_SETTOBEGIN, RQ_GETNEXTRECORD})) << key;
  }
}

// The release before first rows came with the execute reply, and one
// before result directories travelled by handle.
INSTANTIATE_TEST_SUITE_P(Versions, RemoteStatementOlderServerTest,
                         ::testing::Values(kVersionExecuteRows - 100, kVersionResultDirectoryHandle - 100));

}  // namespace
}  // namespace korvex
