// Sessions whose clients went away: a dead session gives back its locks and
// transaction within the release time and its client learns so when it
// comes back; a request whose client gave up stops waiting and leaves no
// transaction behind.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/remote/remote_session.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/session/data_directory.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/server/loopback_server.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testing_support::ErrorOf;

class AbandonedSessionTest : public testing_support::LoopbackServerTest {
 protected:
  void SetUp() override {
    StartServer({.Prefix = "abandoned",
                 .Databases = {{"Datos", "datos"}},
                 .Users = {{"ana", {{"Datos", RightRead | RightInsert | RightUpdate | RightDelete}}}},
                 .LocalSession = true,
                 .Limits = {.DeadSessionReleaseSeconds = 1}});
    testing_support::CreateTareas(*serverFolder, 12);
  }

  bool LogShows(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ServerLog().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return ServerLog().find(text) != std::string::npos;
  }

  // The first record's amount as the table holds it, read beside the server.
  int32_t StoredAmount() {
    TDataCursor cursor(*serverFolder);
    cursor.SetTableName("Tareas");
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.NewRecord();
    EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);
    int32_t amount = 0;
    bool isNull = false;
    cursor.GetFieldData(testing_support::kTareasImporte, record.data(), isNull, &amount);
    return amount;
  }
};

TEST_F(AbandonedSessionTest, AReattachedClientLearnsItsLocksAndTransactionWent) {
  auto ana = Connect("ana");
  TDataDirectory* directory = ana->OpenDataDirectory("Datos", "", {.MatchName = true});
  TDataCursor& cursor = NewCursor(*directory, "Tareas");
  cursor.OpenCursor();
  directory->StartTransaction(false, {});
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  int32_t amount = 777;
  cursor.SetFieldData(testing_support::kTareasImporte, record.data(), false, false, &amount);
  cursor.ModifyRecord(record.data(), {.Unlock = false});
  ASSERT_TRUE(cursor.LockSemaphore(1));
  // Her network goes: the server sees the connection end, she does not.
  ServerSessionOf(*ana).Thread()->CloseConnection();
  ASSERT_TRUE(LogShows("Dead session's locks released", 10s)) << ServerLog();

  // The others work again: the edit is undone, record, semaphore and
  // transaction are free.
  EXPECT_EQ(StoredAmount(), 10);
  TDataCursor other(*serverFolder);
  other.SetTableName("Tareas");
  other.OpenCursor();
  EXPECT_TRUE(other.LockSemaphore(1));
  other.UnlockSemaphore(1);
  std::vector<uint8_t> row = other.NewRecord();
  ASSERT_EQ(other.GetNextRecord(row.data()), 0);
  EXPECT_EQ(other.GetCurRecord(row.data(), true), 0);
  other.CancelRecord();
  other.CloseCursor();
  serverFolder->StartTransaction(false, {});
  serverFolder->Rollback(false);

  // She comes back on the same session and is told, once; her commit fails
  // rather than report the undone edit as saved.
  EXPECT_EQ(ErrorOf([&] { cursor.GetCurRecord(record.data(), false); }), KORVEX_REMOTECOMMLOST);
  EXPECT_EQ(ErrorOf([&] { directory->Commit({}); }), KORVEX_REMOTECOMMLOST);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), 0);
  EXPECT_EQ(StoredAmount(), 10);
}

// A client whose time-out is shorter than the server's wait for the
// transaction lock gives up: the waiting request stops, the client comes
// back on its session, and no transaction starts for it when the lock frees.
TEST_F(AbandonedSessionTest, AClientThatGaveUpOnATransactionIsLeftWithout) {
  serverFolder->StartTransaction(false, {});  // holds the database's transaction lock
  auto ana = Connect("ana");
  ana->Connection().Settings().RemoteTimeout = 1;
  TDataDirectory* directory = ana->OpenDataDirectory("Datos", "", {.MatchName = true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { directory->StartTransaction(false, {}); }), KORVEX_REMOTECOMMLOST);
  // Her session is free for her again at once: the waits gave up with her.
  auto detached = [&] { return !ServerSessionOf(*ana).IsConnected(); };
  for (int i = 0; i < 500 && !detached(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(detached());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  serverFolder->Rollback(false);
  std::this_thread::sleep_for(300ms);
  for (const auto& own : ServerSessionOf(*ana).EngineSession()->Directories())
    EXPECT_FALSE(own->TransactionActive()) << own->Name();
  // Another writer takes the transaction lock, and she works on.
  serverFolder->StartTransaction(false, {});
  EXPECT_TRUE(serverFolder->TransactionActive());
  serverFolder->Rollback(false);
  std::vector<std::string> names;
  directory->GetTableNames(names);
  EXPECT_FALSE(names.empty());
}

}  // namespace
}  // namespace korvex
