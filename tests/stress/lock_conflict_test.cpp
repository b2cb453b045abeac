// Users in each other's way: a user that holds what a record's editor waits
// for (the table's write lock, or the transaction byte that write lock
// needs) gives up on that record at once instead of waiting out its
// retries, and a user waiting for a record takes it as soon as the holder
// lets go, not at the end of a whole wait.
//
// Two sessions of one process lock against each other like two processes;
// the one that must block runs on a thread of its own. The retries are long
// (seconds) so that a wait that is not cut short shows.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "tests/support/engine_test_support.h"

namespace korvex::stress {
namespace {

using testing_support::ErrorOf;
using testing_support::Field;
using Clock = std::chrono::steady_clock;

// A session with its own cursor on "Cuentas" (Id primary, Saldo).
struct User {
  User(TDataEngine& engine, const std::string& folder, TLockProtocol protocol, uint8_t retries, uint16_t waitMs) {
    session = engine.CreateSession();
    session->SetLockProtocol(protocol);
    session->SetLockRetryCount(retries);
    session->SetLockWaitTime(waitMs);
    directory = session->OpenDataDirectory("Datos", folder);
    cursor = std::make_unique<TDataCursor>(*directory);
    cursor->SetTableName("Cuentas");
    cursor->OpenCursor();
    record = cursor->NewRecord();
  }
  // Reads record id and begins its edit (locked when pessimistic).
  void BeginEdit(int32_t id) {
    TKeyBuffer key{};
    cursor->ClearRecord(record.data());
    cursor->SetFieldData(1, record.data(), false, false, &id);
    cursor->BuildKey(record.data(), key.data());
    ASSERT_TRUE(cursor->SearchKey(key.data(), false, false));
    ASSERT_EQ(cursor->GetCurRecord(record.data(), false), 0);
    ASSERT_EQ(cursor->GetCurRecord(record.data(), true), 0);
  }
  void Post(int32_t saldo) {
    cursor->SetFieldData(2, record.data(), false, false, &saldo);
    cursor->ModifyRecord(record.data());
  }

  TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;
  std::vector<uint8_t> record;
};

class LockConflict : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.Activate("korvex.lck");
    TDataSession* session = engine_.CreateSession();
    TDataDirectory* directory = session->OpenDataDirectory("Datos", folder_.Path());
    TDataCursor cursor(*directory);
    cursor.SetTableName("Cuentas");
    cursor.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    cursor.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false, {Field(1, "Id", dtInteger), Field(2, "Saldo", dtInteger)},
                       0, indexes);
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.NewRecord();
    for (int32_t id = 1; id <= 3; ++id) {
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.SetFieldData(2, record.data(), false, false, &id);
      cursor.AppendRecord(record.data());
    }
  }
  void TearDown() override { engine_.FreeAllSessions(); }

  int32_t Saldo(int32_t id) {
    User reader(engine_, folder_.Path(), lpOptimistic, 0, 1);
    reader.BeginEdit(id);
    int32_t saldo = 0;
    bool isNull = false;
    reader.cursor->GetFieldData(2, reader.record.data(), isNull, &saldo);
    reader.cursor->CancelRecord();
    return saldo;
  }

  testing_support::TempFolder folder_;
  TDataEngine engine_;
};

// 100 retries 200 ms apart: a wait cut short ends long before 20 s, even on
// a loaded machine.
constexpr uint8_t kLongRetries = 100;
constexpr uint16_t kLongWait = 200;
constexpr auto kCutShort = std::chrono::seconds(10);

TEST_F(LockConflict, ATransactionGivesUpARecordWhoseEditorWaitsForIt) {
  User editor(engine_, folder_.Path(), lpPessimistic, kLongRetries, kLongWait);
  User transaction(engine_, folder_.Path(), lpPessimistic, kLongRetries, kLongWait);
  editor.BeginEdit(2);
  transaction.directory->StartTransaction(false, {"Cuentas"});
  // The editor's post needs the table's write lock, which waits for the
  // transaction.
  auto post = std::async(std::launch::async, [&] { return ErrorOf([&] { editor.Post(20); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { transaction.BeginEdit(2); }), KORVEX_RECLOCKFAILED);
  EXPECT_LT(Clock::now() - start, kCutShort);
  transaction.cursor->CancelRecord();
  transaction.directory->Rollback(false);
  EXPECT_EQ(post.get(), 0);
  EXPECT_EQ(Saldo(2), 20);
}

TEST_F(LockConflict, AWriterHoldingTheWriteLockGivesUpARecordWhoseEditorWaitsForIt) {
  User editor(engine_, folder_.Path(), lpPessimistic, kLongRetries, kLongWait);
  User writer(engine_, folder_.Path(), lpOptimistic, kLongRetries, kLongWait);
  // The optimistic writer takes the write lock, then waits for the record
  // the editor holds; the editor's post then waits for the write lock.
  // (Should the editor's post come first, the writer finds the record
  // changed instead: tried again.)
  for (int attempt = 0; attempt < 3; ++attempt) {
    editor.BeginEdit(2);
    writer.BeginEdit(2);
    auto write = std::async(std::launch::async, [&] {
      const auto start = Clock::now();
      const uint16_t code = ErrorOf([&] { writer.Post(30); });
      return std::make_pair(code, Clock::now() - start);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ErrorOf([&] { editor.Post(20 + attempt); }), 0);
    const auto [code, elapsed] = write.get();
    writer.cursor->CancelRecord();
    if (code == KORVEX_KEYORRECDELETED) continue;
    EXPECT_EQ(code, KORVEX_RECLOCKFAILED);
    EXPECT_LT(elapsed, kCutShort);
    EXPECT_EQ(Saldo(2), 20 + attempt);
    return;
  }
  ADD_FAILURE() << "the editor's post came first every time";
}

TEST_F(LockConflict, AWaitingUserTakesTheRecordWhenItsHolderLetsGo) {
  User holder(engine_, folder_.Path(), lpPessimistic, 0, 1);
  // One wait of 8 s: taken at its end without the early look.
  User waiter(engine_, folder_.Path(), lpPessimistic, 1, 8000);
  holder.BeginEdit(3);
  auto take = std::async(std::launch::async, [&] {
    const auto start = Clock::now();
    const uint16_t code = ErrorOf([&] { waiter.BeginEdit(3); });
    return std::make_pair(code, Clock::now() - start);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  holder.cursor->CancelRecord();
  const auto [code, elapsed] = take.get();
  EXPECT_EQ(code, 0);
  EXPECT_LT(elapsed, std::chrono::seconds(4));
  waiter.Post(33);
  EXPECT_EQ(Saldo(3), 33);
}

}  // namespace
}  // namespace korvex::stress
