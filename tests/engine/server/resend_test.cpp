// A client whose connection breaks after it sent a request reconnects and
// sends the request again, as the client library does: whatever the server
// had done of it by then, its effect is there once, and the client is told
// the truth (the answer, or an error when the outcome cannot be known).
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/remote/remote_session.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/session/data_directory.h"
#include "engine/sql/query_statement.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/server/loopback_server.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testing_support::ErrorOf;
using testing_support::kTareasId;
using testing_support::kTareasImporte;

class ResendTest : public testing_support::LoopbackServerTest {
 protected:
  void SetUp() override {
    StartServer({.Prefix = "resend",
                 .Databases = {{"Datos", "datos"}},
                 .Users = {{"ana", {{"Datos", RightRead | RightInsert | RightUpdate | RightDelete}}}},
                 .LocalSession = true});
    testing_support::CreateTareas(*serverFolder, 40);
    RunLocal("CREATE TABLE Diario (Nota VARCHAR(20), Importe INTEGER)");
    ana = Connect("ana");
    // Waits for locks last long enough for the connection to break during one.
    ana->SetLockRetryCount(200);
    ana->SetLockWaitTime(100);
    directory = ana->OpenDataDirectory("Datos", "", {.MatchName = true});
    TRemoteConnection& connection = ana->Connection();
    connection.Settings().RemoteTrace = true;
    connection.Handlers().OnRemoteTrace = [this](const TRemoteTraceRecord& record) {
      if (record.Kind == rtReconnect) ++reconnects;
      // The line goes as soon as the request has left, before any answer.
      uint16_t code = record.RequestCode;
      if (record.Kind == rtRequestSent && code != 0 && cutAfter.compare_exchange_strong(code, 0))
        ana->Connection().Socket()->Shutdown();
    };
  }

  void TearDown() override {
    ana.reset();
    LoopbackServerTest::TearDown();
  }

  void RunLocal(const std::string& sql) {
    TQueryStatement statement(*serverFolder);
    statement.Prepare(sql);
    TDataCursor* result = nullptr;
    statement.Execute(result);
  }

  // Runs a statement on ana's session; its engine error, or 0.
  uint16_t RunRemote(const std::string& sql, int32_t* rowsAffected = nullptr) {
    return ErrorOf([&] {
      TQueryStatement statement(*directory);
      statement.Prepare(sql);
      TDataCursor* result = nullptr;
      statement.Execute(result);
      if (rowsAffected != nullptr) *rowsAffected = statement.RowsAffected;
    });
  }

  // The amounts of a table in natural order, read beside the server.
  std::vector<int32_t> Amounts(const std::string& table, int field) {
    TDataCursor cursor(*serverFolder);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.NewRecord();
    std::vector<int32_t> amounts;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t amount = 0;
      bool isNull = false;
      cursor.GetFieldData(field, record.data(), isNull, &amount);
      amounts.push_back(amount);
    }
    return amounts;
  }

  // Breaks ana's connection from beside her, once her request waits.
  std::thread CutLater(std::chrono::milliseconds after) {
    return std::thread([this, after] {
      std::this_thread::sleep_for(after);
      ana->Connection().Socket()->Shutdown();
    });
  }

  std::unique_ptr<TRemoteDataSession> ana;
  TDataDirectory* directory = nullptr;
  std::atomic<uint16_t> cutAfter{0};
  std::atomic<int> reconnects{0};
};

// The line breaks as soon as the request has left: the server runs it, the
// client comes back, sends it again and hears the answer the server kept.
TEST_F(ResendTest, AnInsertOrAppendCutAfterSendingIsDoneOnce) {
  cutAfter = RQ_EXECUTESTMT;
  int32_t rows = 0;
  EXPECT_EQ(RunRemote("INSERT INTO Diario (Nota, Importe) VALUES ('uno', 1)", &rows), 0);
  EXPECT_EQ(rows, 1);
  cutAfter = RQ_EXECUTESTMT;
  EXPECT_EQ(RunRemote("INSERT INTO Tareas (Id, Nombre, Importe) VALUES (41, 'nueva', 410)"), 0);

  TDataCursor cursor(*directory);
  cursor.SetTableName("Diario");
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  int32_t amount = 2;
  cursor.SetFieldData(2, record.data(), false, false, &amount);
  cutAfter = RQ_APPENDRECORD;
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(record.data()); }), 0);
  cursor.CloseCursor();

  EXPECT_EQ(reconnects.load(), 3);
  EXPECT_EQ(Amounts("Diario", 2), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Amounts("Tareas", kTareasId).size(), 41u);
}

// The line breaks while the insert waits for the database's transaction
// lock: the waiting request gives up with nothing done, and the one sent
// again after the reconnect inserts the row once the lock frees.
TEST_F(ResendTest, AnInsertCutWhileItWaitsRunsOnceWhenSentAgain) {
  serverFolder->StartTransaction(false, {});
  std::thread cut = CutLater(400ms);
  std::thread release([this] {
    std::this_thread::sleep_for(1500ms);
    serverFolder->Rollback(false);
  });
  EXPECT_EQ(RunRemote("INSERT INTO Diario (Nota, Importe) VALUES ('tres', 3)"), 0);
  cut.join();
  release.join();
  EXPECT_EQ(reconnects.load(), 1);
  EXPECT_EQ(Amounts("Diario", 2), (std::vector<int32_t>{3}));
}

// The line breaks while an update that commits every five rows waits for a
// record another user holds, fifteen rows already committed: running it
// again would add to those rows twice, so the client hears that the
// connection went and the table holds each row's change at most once.
TEST_F(ResendTest, AStatementCutAfterItsFirstCommitsIsNotRunAgain) {
  TDataCursor holder(*serverFolder);
  holder.SetTableName("Tareas");
  holder.OpenCursor();
  std::vector<uint8_t> row = holder.NewRecord();
  holder.SetToBegin();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(holder.GetNextRecord(row.data()), 0);
  ASSERT_EQ(holder.GetCurRecord(row.data(), true), 0);  // Id 20
  std::thread cut = CutLater(400ms);
  std::thread release([&] {
    std::this_thread::sleep_for(1500ms);
    holder.CancelRecord();
  });
  int32_t rows = -1;
  const uint16_t error = RunRemote("UPDATE Tareas SET Importe = Importe + 1 COMMIT INTERVAL 5", &rows);
  cut.join();
  release.join();
  holder.CloseCursor();
  const std::vector<int32_t> amounts = Amounts("Tareas", kTareasImporte);
  ASSERT_EQ(amounts.size(), 40u);
  int changed = 0;
  for (size_t i = 0; i < amounts.size(); ++i) {
    const int32_t before = static_cast<int32_t>(i + 1) * 10;
    EXPECT_TRUE(amounts[i] == before || amounts[i] == before + 1) << "Id " << i + 1 << ": " << amounts[i];
    if (amounts[i] == before + 1) ++changed;
  }
  // Either the update ran once whole, or its client was told it broke off.
  if (error == 0)
    EXPECT_EQ(changed, 40);
  else
    EXPECT_EQ(error, KORVEX_REMOTECOMMLOST);
  EXPECT_EQ(reconnects.load(), 1);
}

}  // namespace
}  // namespace korvex
