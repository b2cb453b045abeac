#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/storage/lock_file.h"
#include "engine/values/index_definition.h"
#include "engine/storage/index_file.h"
#include "engine/values/md5.h"
#include "tests/engine/session/session_tables.h"
#include "tests/engine/storage/tool_process.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_tools.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

using testing_support::ErrorOf;

void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void MakeTable(const std::string& folder, const std::string& name, const std::string& password = "") {
  session_tests::CreateTestTable(folder, name, 0, 0, password);
}

using tool_process::Peer;

// Two sessions of one process sharing a table.
class DataTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvex_table_XXXXXX";
    folder = mkdtemp(pattern);
    MakeTable(folder, "Tareas");
    TEngineSettings settings = engine.Settings();
    settings.TableReadLockRetryCount = settings.TableWriteLockRetryCount = settings.TableTransLockRetryCount = 3;
    settings.TableReadLockWaitTime = settings.TableWriteLockWaitTime = settings.TableTransLockWaitTime = 1;
    engine.SetSettings(settings);
    engine.Activate("korvex.lck");
    for (int i = 0; i < 2; ++i) {
      sessions[i] = engine.CreateSession();
      sessions[i]->SetLockRetryCount(3);
      sessions[i]->SetLockWaitTime(10);
      directories[i] = sessions[i]->OpenDataDirectory("Datos", folder);
      tables[i] = directories[i]->OpenTable("Tareas", "", {.CheckHeaders = true});
    }
  }
  void TearDown() override {
    engine.FreeAllSessions();
    fs::remove_all(folder);
  }

  TDataEngine engine;
  std::string folder;
  TDataSession* sessions[2] = {};
  TDataDirectory* directories[2] = {};
  TDataTable* tables[2] = {};
};

TEST_F(DataTableTest, RecordLockedTwiceFailsAfterTheRetries) {
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  mine.LockRecord(5);
  EXPECT_TRUE(mine.IsRecordLocked(5));
  EXPECT_EQ(ErrorOf([&] { mine.LockRecord(5); }), KORVEX_RECLOCKFAILED);  // at once: held here

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { other.LockRecord(5); }), KORVEX_RECLOCKFAILED);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 10));
  EXPECT_FALSE(other.IsRecordLocked(5));
  other.LockRecord(6);  // a failed lock leaves nothing behind
  other.UnlockRecord(6);

  mine.UnlockRecord(5);
  other.LockRecord(5);
  other.ReadUnlock();
  EXPECT_TRUE(other.IsRecordLocked(5));
  EXPECT_EQ(ErrorOf([&] { mine.LockRecord(0); }), KORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { mine.UnlockRecord(7); }), KORVEX_UNLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { mine.UnlockRecord(0); }), KORVEX_UNLOCKFAILED);
  // Far beyond the bitmap's first size.
  mine.LockRecord(100000);
  EXPECT_TRUE(mine.IsRecordLocked(100000));
  mine.UnlockRecord(100000);
}

// A lock given back in this process is handed on at once: the session
// waiting for it is woken by the release. Its clock stands still, so no
// pause of its own could end, and it never pauses at all.
TEST_F(DataTableTest, AWaiterIsWokenByTheReleaseNotByAPause) {
  struct Case {
    const char* lock;
    std::function<bool(TDataTable&)> take;
    std::function<void(TDataTable&)> give;
  };
  const Case cases[] = {
      {"record",
       [](TDataTable& table) {
         table.LockRecord(5);
         table.ReadUnlock();
         return table.IsRecordLocked(5);
       },
       [](TDataTable& table) { table.UnlockRecord(5); }},
      {"write lock",
       [](TDataTable& table) {
         table.WriteLock();
         return table.TableLocks()->WriteLocked();
       },
       [](TDataTable& table) { table.WriteUnlock(); }},
      {"table", [](TDataTable& table) {
         table.LockTable();
         return table.TableLocked();
       },
       [](TDataTable& table) { table.UnlockTable(); }},
      {"semaphore", [](TDataTable& table) { return table.LockSemaphore(2); },
       [](TDataTable& table) { table.UnlockSemaphore(2); }},
  };
  testing_support::TestClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    TDataTable& holder = *tables[0];
    TDataTable& waiter = *tables[1];
    ASSERT_TRUE(c.take(holder));
    const int64_t waitsBefore = clock.WaitsBegun();
    const auto sleptBefore = clock.Slept();
    bool taken = false;
    std::thread other([&] { taken = c.take(waiter); });
    // Until the waiter waits (or, as it did before, pauses).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (clock.WaitsBegun() == waitsBefore && clock.Slept() == sleptBefore &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c.give(holder);
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(clock.Slept(), sleptBefore) << "the waiter paused instead of being woken by the release";
    if (taken) c.give(waiter);
  }
}

// A user about to wait for the write lock marks the records it holds, so a
// waiter holding that write lock gives them up at once. A waiter's look at
// the mark (taking it for a moment) does not make the holder skip it.
TEST_F(DataTableTest, AHolderMarksItsRecordWhileAWaitersLookHoldsTheMark) {
  using namespace std::chrono_literals;
  testing_support::TestClock clock;  // the write lock's wait ends only by the release
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  mine.LockRecord(5);
  mine.ReadUnlock();
  other.WriteLock();
  ASSERT_TRUE(other.DataFile().LockBlockedHolderRegion(5, true)) << "the look, caught half-way";
  std::atomic<bool> done{false};
  std::thread writer([&] {
    mine.WriteLock();
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  other.DataFile().LockBlockedHolderRegion(5, false);
  bool marked = false;
  for (const auto end = std::chrono::steady_clock::now() + 10s; !marked && std::chrono::steady_clock::now() < end;) {
    if (!other.DataFile().LockBlockedHolderRegion(5, true)) {
      marked = true;
    } else {
      other.DataFile().LockBlockedHolderRegion(5, false);
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(marked) << "the holder waits for the write lock without its mark";
  EXPECT_FALSE(done);
  other.WriteUnlock();
  writer.join();
  EXPECT_TRUE(mine.TableLocks()->WriteLocked());
  mine.WriteUnlock();
  mine.UnlockRecord(5);
  EXPECT_TRUE(other.DataFile().LockBlockedHolderRegion(5, true)) << "the mark goes with the write lock's wait";
  other.DataFile().LockBlockedHolderRegion(5, false);
}

// A statement's hold keeps the read lock each read gives back at its end:
// until the hold ends, until the session takes any lock that may wait
// (which another user's write, waiting on the kept lock, could hold up),
// or, after a slice, for a rest that lets writers in.
TEST_F(DataTableTest, AReadHoldKeepsTheReadLockUntilItsEndALockThatMayWaitOrTheSlice) {
  using namespace std::chrono_literals;
  MakeTable(folder, "Notas");
  TDataTable& notas = *directories[0]->OpenTable("Notas", "", {.CheckHeaders = true});
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  testing_support::TestClock clock;
  auto locked = [](TDataTable& table) { return table.TableLocks()->ReadLocked(); };
  auto read = [](TDataTable& table) {
    table.ReadLock();
    table.EndRead();
  };

  // A server's session: outside a hold a read gives its lock back.
  sessions[0]->SetKeepsReadsBetweenOperations(false);
  read(mine);
  EXPECT_FALSE(locked(mine)) << "without a hold a read gives its lock back";
  {
    TSessionReadHold hold(*sessions[0]);
    read(mine);
    read(mine);
    EXPECT_TRUE(locked(mine));

    // Taking another table's read lock, a record lock, a write lock: each
    // may wait, and goes without the kept ones.
    read(notas);
    EXPECT_FALSE(locked(mine));
    EXPECT_TRUE(locked(notas));
    mine.LockRecord(1);
    EXPECT_FALSE(locked(notas));
    mine.ReadUnlock();  // the record lock's own, as the cursor gives it back
    mine.UnlockRecord(1);
    read(mine);
    mine.WriteLock();
    EXPECT_FALSE(locked(mine));
    mine.WriteUnlock();

    read(mine);
    clock.Advance(TDataTable::kReadHoldSlice);
    read(mine);
    EXPECT_FALSE(locked(mine)) << "held a whole slice";
    read(mine);
    EXPECT_FALSE(locked(mine)) << "resting";
    clock.Advance(TDataTable::kReadHoldRest);
    read(mine);
    EXPECT_TRUE(locked(mine)) << "a new slice";

    // A hold inside another ends with it.
    {
      TSessionReadHold inner(*sessions[0]);
      read(mine);
    }
    EXPECT_TRUE(locked(mine));
  }
  EXPECT_FALSE(locked(mine));
  EXPECT_FALSE(locked(notas));
  other.WriteLock();
  other.WriteUnlock();
  sessions[0]->SetKeepsReadsBetweenOperations(true);
}

// A server keeps a SELECT's read lock for its client's next SELECT: while
// the session asks so, the hold's end leaves the kept locks, a later hold
// reads under them, and they go when given back (another session's writer
// is refused until then).
TEST_F(DataTableTest, ReadsThatOutlastTheirHoldStayUntilGivenBack) {
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  TDataSession& session = *sessions[0];
  auto locked = [](TDataTable& table) { return table.TableLocks()->ReadLocked(); };
  session.SetKeepsReadsBetweenOperations(false);  // a server's session
  auto statement = [&](bool outlast) {
    session.SetReadsOutlastHold(outlast);
    TSessionReadHold hold(session);
    mine.ReadLock();
    mine.EndRead();
  };
  statement(true);
  session.SetReadsOutlastHold(false);
  EXPECT_TRUE(locked(mine));
  EXPECT_TRUE(session.HasKeptReads());
  EXPECT_FALSE(mine.ReadLock()) << "the next statement reads under the kept lock";
  mine.EndRead();
  EXPECT_FALSE(locked(mine)) << "read outside a hold";
  EXPECT_FALSE(session.HasKeptReads());

  statement(true);
  session.SetReadsOutlastHold(false);
  EXPECT_TRUE(locked(mine)) << "kept for the next statement";
  session.GiveBackKeptReads();
  EXPECT_FALSE(locked(mine));
  // A writer of this process takes an idle session's kept lock at once.
  statement(true);
  session.SetReadsOutlastHold(false);
  EXPECT_EQ(ErrorOf([&] { other.WriteLock(); }), 0);
  EXPECT_FALSE(locked(mine));
  other.WriteUnlock();
  statement(false);
  EXPECT_FALSE(locked(mine)) << "without the ask the hold's end gives it back";
}

// A statement's kept read lock goes only by its session's doing: neither
// another session's waiting lock nor the engine's thread takes it, even
// from a session watched before the statement; from the hold's end a lock
// kept past it is theirs to give back again.
TEST_F(DataTableTest, AStatementsKeptReadGoesOnlyByItsSession) {
  using namespace std::chrono_literals;
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  TDataSession& session = *sessions[0];
  auto locked = [&] { return mine.TableLocks()->ReadLocked(); };
  auto read = [&] {
    mine.ReadLock();
    mine.EndRead();
  };
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local session" : "server's session");
    session.SetKeepsReadsBetweenOperations(local);
    if (local) read();  // kept outside the statement: watched
    {
      TSessionReadHold hold(session);
      read();
      ASSERT_TRUE(locked());
      std::this_thread::sleep_for(TDataTable::kReadHoldSlice + 30ms);
      EXPECT_TRUE(locked()) << "the engine's thread took it";
      EXPECT_EQ(ErrorOf([&] { other.WriteLock(); }), KORVEX_WRITELOCK) << "another session's lock took it";
      EXPECT_TRUE(locked());
    }
    if (!local) {
      EXPECT_FALSE(locked()) << "the hold's end";
    }
    // A local session's lock, older than a slice, may go at once.
    EXPECT_EQ(ErrorOf([&] { other.WriteLock(); }), 0);
    other.WriteUnlock();
    EXPECT_FALSE(locked());
  }
}

// A local session keeps a table's read lock between its reads, outside any
// statement: the next read that misses takes no lock and reads no header.
// The session's own locks that may wait give it back first and never wait
// on it (the fixture's locks give up after 3 ms); an idle session's lock goes
// through the engine's thread, so a writer of another process gets the
// table, and the reader's next read sees that writer's change.
TEST_F(DataTableTest, AReadLockKeptBetweenReadsGoesBeforeOwnLocksAndWhenIdle) {
  TDataTable& mine = *tables[0];
  auto locked = [](TDataTable& table) { return table.TableLocks()->ReadLocked(); };
  auto read = [](TDataTable& table) {
    const bool changed = table.ReadLock();
    table.EndRead();
    return changed;
  };
  struct Case {
    const char* lock;
    std::function<void(TDataTable&)> take;
  };
  const Case cases[] = {
      {"write lock", [](TDataTable& table) { table.WriteLock(); table.WriteUnlock(); }},
      {"table lock", [](TDataTable& table) { table.LockTable(); table.UnlockTable(); }},
      {"record lock",
       [](TDataTable& table) {
         table.LockRecord(3);
         table.ReadUnlock();
         table.UnlockRecord(3);
       }},
      {"transaction lock",
       [&](TDataTable&) {
         directories[0]->StartTransaction(false, {});
         directories[0]->Rollback(false);
       }},
  };
  for (const Case& c : cases) {
    read(mine);
    ASSERT_TRUE(locked(mine)) << c.lock;
    EXPECT_TRUE(sessions[0]->HasKeptReads());
    EXPECT_FALSE(read(mine)) << "the next read finds it held";
    EXPECT_NO_THROW(c.take(mine)) << c.lock;
    EXPECT_FALSE(locked(mine)) << c.lock;
    EXPECT_FALSE(sessions[0]->HasKeptReads()) << c.lock;
  }

  Peer peer(folder);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open Tareas"), "ok");
  read(mine);
  ASSERT_TRUE(locked(mine));
  // The idle session's lock goes after a slice; the peer asks again meanwhile.
  EXPECT_EQ(peer.SendWaitingForWriteLock("bump"), "ok");
  EXPECT_FALSE(locked(mine));
  EXPECT_FALSE(sessions[0]->HasKeptReads());
  EXPECT_TRUE(read(mine)) << "the header is read again after the give-back";
  EXPECT_FALSE(locked(mine)) << "a rest follows the give-back";
}

// A writer of another session (another descriptor) gets a table that a
// session keeps reading, between the reads after a slice's rest begins.
TEST_F(DataTableTest, AWriterGetsATableAnotherSessionKeepsReading) {
  using namespace std::chrono_literals;
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  // The writer's lock gives up after 3 ms: it asks again, for up to 30 s.
  std::atomic<bool> done{false};
  uint16_t error = KORVEX_WRITELOCK;
  std::thread writer([&] {
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         error == KORVEX_WRITELOCK && std::chrono::steady_clock::now() < end;)
      error = ErrorOf([&] {
        other.WriteLock();
        other.WriteUnlock();
      });
    done = true;
  });
  int reads = 0;
  for (const auto end = std::chrono::steady_clock::now() + 40s; !done && std::chrono::steady_clock::now() < end;
       ++reads) {
    mine.ReadLock();
    mine.EndRead();
    std::this_thread::sleep_for(200us);
  }
  writer.join();
  EXPECT_EQ(error, 0) << "after " << reads << " reads";
}

// A kept read lock goes with its table's close and with its session: a
// writer of another process, which gives up after 3 ms, gets the table at
// once (the engine's thread would give it back only after a slice).
TEST_F(DataTableTest, AKeptReadLockGoesWithItsTableAndItsSession) {
  Peer peer(folder);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open Tareas"), "ok");
  auto keep = [](TDataTable& table) {
    table.ReadLock();
    table.EndRead();
    ASSERT_TRUE(table.TableLocks()->ReadLocked());
  };
  keep(*tables[0]);
  directories[0]->CloseTable(tables[0]);
  EXPECT_FALSE(sessions[0]->HasKeptReads());
  EXPECT_EQ(peer.Send("bump"), "ok");

  keep(*directories[0]->OpenTable("Tareas", "", {.CheckHeaders = true}));
  engine.FreeSession(sessions[0]);
  EXPECT_EQ(peer.Send("bump"), "ok");
  EXPECT_TRUE(engine.KeptReads().Running());
}

TEST_F(DataTableTest, TableLockAgainstRecordLocks) {
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  other.LockRecord(3);
  EXPECT_EQ(ErrorOf([&] { mine.LockTable(); }), KORVEX_LOCKED);  // another session's record
  EXPECT_FALSE(mine.TableLocked());
  other.UnlockRecord(3);
  other.ReadUnlock();

  mine.LockRecord(1);
  EXPECT_EQ(ErrorOf([&] { mine.LockTable(); }), KORVEX_LOCKED);  // its own record
  mine.UnlockRecord(1);
  mine.ReadUnlock();
  mine.LockTable();
  EXPECT_TRUE(mine.TableLocked());
  EXPECT_EQ(ErrorOf([&] { mine.LockTable(); }), KORVEX_LOCKED);
  EXPECT_FALSE(mine.LockRecord(2));  // nothing to do while the table is locked
  EXPECT_FALSE(mine.IsRecordLocked(2));
  EXPECT_EQ(ErrorOf([&] { other.LockRecord(3); }), KORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { other.LockTable(); }), KORVEX_LOCKED);
  mine.UnlockTable();
  EXPECT_EQ(ErrorOf([&] { mine.UnlockTable(); }), KORVEX_UNLOCKFAILED);
  other.LockRecord(3);
  other.ReadUnlock();
}

TEST_F(DataTableTest, UnlocksInsideATransactionKeepTheLockUntilItEnds) {
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  directories[0]->StartTransaction(false, {});
  EXPECT_TRUE(mine.InTransaction());
  mine.LockRecord(5);
  mine.ReadUnlock();
  mine.UnlockRecord(5);
  EXPECT_FALSE(mine.IsRecordLocked(5));
  EXPECT_TRUE(mine.IsRecordLockKept(5));
  EXPECT_EQ(ErrorOf([&] { other.LockRecord(5); }), KORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { mine.LockTable(); }), KORVEX_LOCKED);  // a kept record counts
  mine.LockRecord(5);  // taken again without asking the system
  mine.UnlockRecord(5);
  directories[0]->Commit({.ForceFlush = true});
  EXPECT_FALSE(mine.InTransaction());
  EXPECT_FALSE(mine.IsRecordLockKept(5));
  other.LockRecord(5);
  other.ReadUnlock();
  other.UnlockRecord(5);

  directories[0]->StartTransaction(false, {});
  mine.LockTable();
  mine.UnlockTable();
  EXPECT_TRUE(mine.TableLockKept());
  EXPECT_EQ(ErrorOf([&] { other.LockTable(); }), KORVEX_LOCKED);
  directories[0]->Rollback(false);
  EXPECT_FALSE(mine.TableLockKept());
  other.LockTable();
  other.UnlockTable();
}

TEST_F(DataTableTest, SemaphoresWithinTheirRange) {
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  for (int32_t k : {0, -1, 1025}) EXPECT_FALSE(mine.LockSemaphore(k)) << k;
  EXPECT_TRUE(mine.LockSemaphore(1024));
  EXPECT_TRUE(mine.LockSemaphore(1));
  EXPECT_FALSE(other.LockSemaphore(1024));
  EXPECT_FALSE(other.UnlockSemaphore(1024));  // not held there
  EXPECT_TRUE(mine.UnlockSemaphore(1024));
  EXPECT_FALSE(mine.UnlockSemaphore(1024));
  EXPECT_TRUE(other.LockSemaphore(1024));
  // Closing a table gives back every lock it holds.
  mine.LockRecord(9);
  mine.ReadUnlock();
  directories[0]->CloseTable(&mine);
  EXPECT_TRUE(directories[0]->Tables().empty());
  EXPECT_TRUE(other.LockSemaphore(1));
  other.LockRecord(9);
  other.ReadUnlock();
}

TEST_F(DataTableTest, DirectoryKeepsOneObjectPerTable) {
  TDataTable* again = directories[0]->OpenTable("tareas", "", {.CheckHeaders = true});
  EXPECT_EQ(again, tables[0]);
  EXPECT_EQ(tables[0]->OpenCount(), 2);
  EXPECT_EQ(ErrorOf([&] { directories[0]->DeleteTable("Tareas"); }), KORVEX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { directories[0]->OpenTable("Tareas", "", {.CheckHeaders = true, .Exclusive = true}); }),
            KORVEX_OSEACCES);
  directories[0]->CloseTable(again);
  EXPECT_TRUE(tables[0]->IsOpen());
  directories[0]->CloseTable(tables[0]);
  EXPECT_EQ(directories[0]->FindTable("Tareas"), nullptr);
  EXPECT_EQ(ErrorOf([&] { directories[0]->CloseTable(tables[1]); }), KORVEX_OSENOENT);
  EXPECT_EQ(ErrorOf([&] { directories[0]->OpenTable("Nada", "", {.CheckHeaders = true}); }),
            KORVEX_OSENOENT);
  EXPECT_TRUE(directories[0]->Tables().empty());
}

// A table used as it was made (an answer table) caches with the settings'
// budget, as it does once opened again; before, its files kept a one-unit
// budget (32 record groups, whatever the settings).
TEST_F(DataTableTest, AMadeTableCachesAsAnOpenedOneDoes) {
  TTableCreateOptions options;
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.Name = "Numero";
  field.DataType = dtInteger;
  SetFieldPhysicalSize(field);
  field.Offset = 25;
  options.Fields.push_back(field);
  options.Indexes.push_back(MakeDefaultPrimaryIndex());
  TDataTable* made = directories[0]->CreateTable("Hecha", "", false, options);
  const int32_t data = made->DataFile().Capacity();
  const int32_t groups = made->DataFile().GroupCapacity();
  const int32_t pages = made->IndexFile().Capacity();
  EXPECT_GT(data, 1);
  directories[0]->CloseTable(made);
  TDataTable* opened = directories[0]->OpenTable("Hecha", "", {.CheckHeaders = true});
  EXPECT_EQ(opened->DataFile().Capacity(), data);
  EXPECT_EQ(opened->DataFile().GroupCapacity(), groups);
  EXPECT_EQ(opened->IndexFile().Capacity(), pages);
  directories[0]->CloseTable(opened);
}

TEST_F(DataTableTest, MissingIndexFileIsMadeAnewButAnUnreadableOneIsReported) {
  MakeTable(folder, "Clientes");
  fs::remove(folder + "/Clientes.idx");
  TDataTable* table = directories[0]->OpenTable("Clientes", "", {.CheckHeaders = true});
  EXPECT_TRUE(table->IndexRecreated());
  EXPECT_EQ(fs::file_size(folder + "/Clientes.idx"), static_cast<uintmax_t>(kIndexPagesOffset));
  directories[0]->CloseTable(table);

  // An index file too short for its header keeps its bytes.
  MakeTable(folder, "Equipos");
  WriteBytes(folder + "/Equipos.idx", std::vector<uint8_t>(100, 0x5A));
  EXPECT_EQ(ErrorOf([&] { directories[0]->OpenTable("Equipos", "", {.CheckHeaders = true}); }),
            KORVEX_READERR);
  EXPECT_EQ(fs::file_size(folder + "/Equipos.idx"), 100u);
  EXPECT_EQ(directories[0]->FindTable("Equipos"), nullptr);

  // A header of another engine is refused.
  MakeTable(folder, "Proyectos");
  std::vector<uint8_t> foreign(600, 0);
  foreign[8] = 6;
  WriteBytes(folder + "/Proyectos.dat", foreign);
  EXPECT_EQ(ErrorOf([&] { directories[0]->OpenTable("Proyectos", "", {.CheckHeaders = true}); }),
            KORVEX_BADSIGNATURE);
}

// The index and BLOB headers are read once, under the lock: what the open
// refuses in them is still refused, with its error, and the files keep their
// bytes.
TEST_F(DataTableTest, DamagedIndexAndBlobHeadersAreRefusedWithTheirErrors) {
  struct Case {
    const char* Name;
    const char* Extension;
    int Offset;  // -1: the whole header zeroed but for a format version
    uint8_t Byte;
    uint16_t Error;
  };
  const Case cases[] = {
      {"IdxAjeno", ".idx", -1, 0, KORVEX_BADSIGNATURE},
      {"IdxMuchos", ".idx", 33, 200, KORVEX_HEADERCORRUPT},
      {"BlobAjeno", ".blb", -1, 0, KORVEX_BADSIGNATURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    session_tests::CreateTestTable(folder, c.Name, 1, 3);
    const std::string file = folder + "/" + c.Name + c.Extension;
    ASSERT_TRUE(fs::exists(file));
    std::vector<uint8_t> bytes(fs::file_size(file));
    {
      std::ifstream in(file, std::ios::binary);
      in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    if (c.Offset < 0) {
      std::fill(bytes.begin(), bytes.begin() + 512, 0);
      bytes[8] = 6;
    } else {
      bytes[static_cast<size_t>(c.Offset)] = c.Byte;
    }
    WriteBytes(file, bytes);
    EXPECT_EQ(ErrorOf([&] { directories[0]->OpenTable(c.Name, "", {.CheckHeaders = true}); }), c.Error);
    EXPECT_EQ(directories[0]->FindTable(c.Name), nullptr);
    EXPECT_EQ(fs::file_size(file), bytes.size());
  }
}

TEST_F(DataTableTest, EncryptedTableNeedsItsPassword) {
  MakeTable(folder, "Clientes", "secreto");
  fs::remove(folder + "/Clientes.idx");  // made anew, enciphered with the table's key
  TDataDirectory& directory = *directories[0];
  auto open = [&] { directory.OpenTable("Clientes", "", {.CheckHeaders = true}); };
  EXPECT_EQ(ErrorOf(open), KORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(directory.FindTable("Clientes"), nullptr);

  int asked = 0;
  sessions[0]->SetPasswordHandler([&](TDataSession& session, bool& continueFlag) {
    ++asked;
    if (asked == 1) session.AddPassword("otra");
    if (asked == 2) session.AddPassword("secreto");
    continueFlag = asked <= 2;
  });
  open();
  EXPECT_EQ(asked, 2);
  TDataTable* table = directory.FindTable("Clientes");
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->IsEncrypted());
  EXPECT_EQ(table->GetPassword(), "secreto");
  EXPECT_EQ(table->Password().Key(), sessions[0]->FindPassword("secreto")->Key());
  EXPECT_TRUE(table->IndexRecreated());
  // What the cursor does with a table so marked.
  table->WriteLock();
  table->IndexFile().AddPrimaryIndex(MakeDefaultPrimaryIndex());
  table->IndexFile().SetDefinition(kFullTextSlot, MakeEmptyFullTextIndex());
  table->FlushBuffers(TFlush::IndexChanged);
  table->WriteUnlock();
  directory.CloseTable(table);
  // Opened again, the new index header reads back through the key.
  open();
  table = directory.FindTable("Clientes");
  EXPECT_FALSE(table->IndexRecreated());
  EXPECT_EQ(table->FindPasswordByText("secreto"), sessions[0]->FindPassword("secreto"));
  EXPECT_EQ(table->FindPasswordByText("Secreto"), nullptr);
  // The table's key enciphers whole 8-byte blocks and gives them back.
  const std::array<uint8_t, 16> plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::array<uint8_t, 16> buffer = plain;
  table->Encrypt(buffer.data(), 16);
  EXPECT_NE(buffer, plain);
  table->Decrypt(buffer.data(), 16);
  EXPECT_EQ(buffer, plain);
}

using session_tests::AddRecord;

// A session freed with an encrypted table open exclusively: the table is
// closed, and its unwritten records written, while the session's key lives.
TEST_F(DataTableTest, AFreedSessionWritesItsOpenEncryptedTableWithTheTablesKey) {
  MakeTable(folder, "Clientes", "secreto");
  {
    TDataEngine other;
    other.Activate("korvex.lck");
    TDataSession* session = other.CreateSession();
    session->AddPassword("secreto");
    TDataTable* table =
        session->OpenDataDirectory("Datos", folder)->OpenTable("Clientes", "", {.CheckHeaders = true, .Exclusive = true});
    for (int i = 0; i < 3; ++i) session_tests::AddRecord(*table);
    other.FreeAllSessions();
  }
  sessions[0]->AddPassword("secreto");
  TDataTable* table = directories[0]->OpenTable("Clientes", "", {.CheckHeaders = true});
  ASSERT_EQ(table->GetRecordCount(), 3u);
  for (uint32_t n = 1; n <= 3; ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table->GetRecord(nullptr, n, record));
    const TPinnedBuffer<TRecord> pinned(table->DataFile(), record);
    EXPECT_EQ(record->GetRecordID(), n);
  }
  directories[0]->CloseTable(table);
}

TEST_F(DataTableTest, RollbackForgetsAndCommitWritesTheTransactionsChanges) {
  TDataTable& mine = *tables[0];
  TDataTable& other = *tables[1];
  const uintmax_t empty = fs::file_size(folder + "/Tareas.dat");
  directories[0]->StartTransaction(false, {});
  AddRecord(mine);
  AddRecord(mine);
  mine.FlushBuffers(TFlush::TrimCache | TFlush::DataChanged);  // nothing is written inside
  EXPECT_EQ(mine.GetRecordCount(), 2u);
  EXPECT_EQ(fs::file_size(folder + "/Tareas.dat"), empty);
  directories[0]->Rollback(false);
  EXPECT_EQ(mine.GetRecordCount(), 0u);
  EXPECT_EQ(mine.DataFile().GetUnitCount(), 0u);
  EXPECT_EQ(fs::file_size(folder + "/Tareas.dat"), empty);

  directories[0]->StartTransaction(false, {});
  AddRecord(mine);
  directories[0]->Commit({.ForceFlush = true});
  EXPECT_EQ(fs::file_size(folder + "/Tareas.dat"), empty + mine.DataFile().GetRecordSize());
  // The other session sees the change at its next read lock.
  EXPECT_TRUE(other.ReadLock());
  other.ReadUnlock();
  EXPECT_EQ(other.GetRecordCount(), 1u);
  EXPECT_FALSE(other.ReadLock());
  other.ReadUnlock();

  // A restricted transaction writes its tables the same way.
  directories[0]->CloseTable(&mine);
  directories[0]->StartTransaction(false, {"Tareas"});
  TDataTable* kept = directories[0]->FindTable("Tareas");
  ASSERT_NE(kept, nullptr);
  AddRecord(*kept);
  directories[0]->Commit({.ForceFlush = true});
  EXPECT_TRUE(directories[0]->Tables().empty());
  EXPECT_TRUE(other.ReadLock());
  other.ReadUnlock();
  EXPECT_EQ(other.GetRecordCount(), 2u);
}

TEST_F(DataTableTest, EmptyCutsTheFilesAndKeepsTheDefinitions) {
  session_tests::CreateTestTable(folder, "Equipos", 0, 5);
  const uintmax_t dataSize = fs::file_size(folder + "/Equipos.dat");
  TDataTable* table = directories[0]->OpenTable("Equipos", "", {.CheckHeaders = true, .Exclusive = true});
  ASSERT_EQ(table->GetRecordCount(), 5u);
  table->Empty();
  table->FlushBuffers(TFlush::TrimCache);
  EXPECT_EQ(table->GetRecordCount(), 0u);
  EXPECT_EQ(table->DataFile().GetFieldCount(), 1);
  EXPECT_EQ(fs::file_size(folder + "/Equipos.dat"), dataSize - 5u * table->DataFile().GetRecordSize());
  directories[0]->CloseTable(table);
  table = directories[0]->OpenTable("Equipos", "");
  EXPECT_EQ(table->GetRecordCount(), 0u);
  AddRecord(*table);
  EXPECT_EQ(table->GetRecordCount(), 1u);
}

// A directory whose lock file could only be opened read-only.
class ReadOnlyDirectory : public TDataDirectory {
 public:
  ReadOnlyDirectory(TDataSession& session, const std::string& path) : TDataDirectory(session, path, "Datos") {
    SetReadOnly(true);
  }
};

std::vector<uint8_t> ReadBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VerifyLines : public TVerifyLog {
 public:
  void LogMessage(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

TEST_F(DataTableTest, FilesAreDeletedOrRenamedOnlyWhileClosedAndWritable) {
  const std::string path = folder + "/";
  // Open through the directory and on the object itself: refused, files kept.
  EXPECT_EQ(ErrorOf([&] { directories[0]->DeleteTable("Tareas"); }), KORVEX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { tables[0]->DeleteFiles(); }), KORVEX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { tables[0]->RenameFiles("", "Otra", false); }), KORVEX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { directories[0]->RenameTable("Tareas", "", true, "Tareas"); }), KORVEX_OSEACCES);
  EXPECT_TRUE(fs::exists(path + "Tareas.dat"));
  EXPECT_TRUE(fs::exists(path + "Tareas.idx"));

  session_tests::CreateTestTable(folder, "Notas", 1, 3);
  {
    ReadOnlyDirectory readOnly(*sessions[0], path);
    EXPECT_EQ(ErrorOf([&] { readOnly.DeleteTable("Notas"); }), KORVEX_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { readOnly.RenameTable("Notas", "", false, "Otra"); }), KORVEX_OSEACCES);
    TDataTable table(readOnly, "Notas");
    EXPECT_EQ(ErrorOf([&] { table.DeleteFiles(); }), KORVEX_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { table.RenameFiles("", "Otra", false); }), KORVEX_OSEACCES);
  }
  for (const char* file : {"Notas.dat", "Notas.idx", "Notas.blb"}) EXPECT_TRUE(fs::exists(path + file)) << file;

  // Backup copies of all three files; an older copy of that name is replaced.
  const std::vector<uint8_t> data = ReadBytes(path + "Notas.dat");
  const std::vector<uint8_t> blobs = ReadBytes(path + "Notas.blb");
  WriteBytes(path + "Copia.bbk", {1, 2, 3});
  TDataTable(*directories[0], "Notas").RenameFiles("", "Copia", true);
  for (const char* file : {"Notas.dat", "Notas.idx", "Notas.blb"}) EXPECT_FALSE(fs::exists(path + file)) << file;
  EXPECT_EQ(ReadBytes(path + "Copia.dbk"), data);
  EXPECT_TRUE(fs::exists(path + "Copia.ibk"));
  EXPECT_EQ(ReadBytes(path + "Copia.bbk"), blobs);

  // Not over another table, and nothing moves: only its BLOB file is in the way.
  session_tests::CreateTestTable(folder, "Notas", 1, 3);
  WriteBytes(path + "Viejas.blb", {1, 2, 3});
  EXPECT_EQ(ErrorOf([&] { directories[0]->RenameTable("Notas", "", false, "Viejas"); }), KORVEX_OSEACCES);
  for (const char* file : {"Notas.dat", "Notas.idx", "Notas.blb"}) EXPECT_TRUE(fs::exists(path + file)) << file;
  EXPECT_EQ(ReadBytes(path + "Viejas.blb"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(fs::exists(path + "Viejas.dat"));

  // Into another folder under a new name, then deleted there.
  char pattern[] = "/tmp/korvex_other_XXXXXX";
  const std::string other = mkdtemp(pattern);
  directories[0]->RenameTable("Notas", other, false, "Notas2");
  for (const char* file : {"Notas2.dat", "Notas2.idx", "Notas2.blb"})
    EXPECT_TRUE(fs::exists(other + "/" + file)) << file;
  TDataDirectory* second = sessions[0]->OpenDataDirectory("Otra", other);
  TDataTable* moved = second->OpenTable("Notas2", "", {.CheckHeaders = true});
  EXPECT_EQ(moved->GetRecordCount(), 3u);
  second->CloseTable(moved);
  second->DeleteTable("Notas2");
  for (const char* file : {"Notas2.dat", "Notas2.idx", "Notas2.blb"})
    EXPECT_FALSE(fs::exists(other + "/" + file)) << file;
  EXPECT_EQ(ErrorOf([&] { TDataTable(*second, "Notas2").DeleteFiles(); }), KORVEX_OSENOENT);
  fs::remove_all(other);
}

TEST_F(DataTableTest, IndexFileBackupAndRestore) {
  const std::string path = folder + "/";
  session_tests::CreateTestTable(folder, "Equipos", 0, 4);
  TDataTable* table = directories[0]->OpenTable("Equipos", "", {.CheckHeaders = true});
  const std::vector<uint8_t> original = ReadBytes(path + "Equipos.idx");
  char pattern[] = "/tmp/korvex_ibk_XXXXXX";
  const std::string other = mkdtemp(pattern);
  table->BackupIndexFile(other);
  EXPECT_EQ(ReadBytes(other + "/Equipos.ibk"), original);

  // A changed index header is put back from the copy, which moves home.
  table->SetIndexRootPage(0, 7);
  table->FlushBuffers(TFlush::IndexChanged);
  ASSERT_NE(ReadBytes(path + "Equipos.idx"), original);
  table->RestoreIndexFile(other, false, false);
  EXPECT_EQ(table->GetIndexRootPage(0), 0u);
  EXPECT_TRUE(table->HasNoPrimaryIndex());
  EXPECT_EQ(ReadBytes(path + "Equipos.idx"), original);
  EXPECT_FALSE(fs::exists(other + "/Equipos.ibk"));
  EXPECT_EQ(ReadBytes(path + "Equipos.ibk"), original);

  // Kept index, copy deleted.
  table->SetIndexRootPage(0, 9);
  table->FlushBuffers(TFlush::IndexChanged);
  table->RestoreIndexFile("", true, true);
  EXPECT_FALSE(fs::exists(path + "Equipos.ibk"));
  EXPECT_EQ(table->GetIndexRootPage(0), 9u);
  directories[0]->CloseTable(table);
  fs::remove_all(other);
}

TEST_F(DataTableTest, TableOptionsHeaderRepairAndAccessors) {
  const std::string path = folder + "/";
  session_tests::CreateTestTable(folder, "Notas", 1, 6);
  TDataTable* table = directories[0]->OpenTable("Notas", "", {.CheckHeaders = true, .Exclusive = true});
  EXPECT_EQ(table->GetFieldCount(), 2);
  EXPECT_EQ(table->GetFieldByIndex(1)->Name, "Numero");
  EXPECT_EQ(table->GetFieldNumber("NOTA1"), 2);
  EXPECT_EQ(table->FindField("nada"), nullptr);
  EXPECT_TRUE(table->HasNoPrimaryIndex());
  EXPECT_EQ(table->GetLastRecordNumber(), 6u);
  EXPECT_EQ(table->GetDataFileSize(), static_cast<int64_t>(fs::file_size(path + "Notas.dat")));
  EXPECT_EQ(table->GetIndexFileSize(), static_cast<int64_t>(fs::file_size(path + "Notas.idx")));
  EXPECT_EQ(table->GetBlobFileSize(), static_cast<int64_t>(fs::file_size(path + "Notas.blb")));
  std::vector<uint8_t> onDisk = ReadBytes(path + "Notas.dat");
  std::array<uint8_t, 512> header = table->GetDataHeader();
  EXPECT_TRUE(std::equal(header.begin(), header.end(), onDisk.begin()));
  {
    TRecord* record = nullptr;
    ASSERT_TRUE(table->GetRecord(nullptr, 6, record));
    const TPinnedBuffer<TRecord> pinned(table->DataFile(), record);
    EXPECT_EQ(record->GetRecordID(), 6u);
  }

  VerifyLines log;
  const TDataTable::THeadersSound sound = table->RepairHeaders(log, true);
  EXPECT_TRUE(sound.Data && sound.Index && sound.Blob);
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();

  // An encrypted table needs a password the session can give: nothing changes.
  EXPECT_EQ(ErrorOf([&] { table->SetTableOptions(0, 3, 4, true, "clave", "x", 4096, 512, 0); }),
            KORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(table->IsEncrypted());
  table->SetTableOptions(0, 3, 4, false, "", "Equipos de la oficina", 4096, 512, -1);
  table->FlushBuffers(TFlush::TrimCache);
  directories[0]->CloseTable(table);
  table = directories[0]->OpenTable("Notas", "", {.CheckHeaders = true});
  EXPECT_EQ(table->GetUserMajorVersion(), 3);
  EXPECT_EQ(table->GetUserMinorVersion(), 4);
  EXPECT_EQ(table->GetDescription(), "Equipos de la oficina");
  EXPECT_EQ(table->GetLastAutoIncValue(), 0u);
  EXPECT_EQ(table->GetRecordCount(), 6u);
  directories[0]->CloseTable(table);
}

TEST(DataTableProcessTest, LocksAndChangesAcrossProcesses) {
  char pattern[] = "/tmp/korvex_table_XXXXXX";
  std::string folder = mkdtemp(pattern);
  MakeTable(folder, "Tareas");
  {
    TDataEngine engine;
    TEngineSettings settings = engine.Settings();
    settings.TableReadLockRetryCount = settings.TableWriteLockRetryCount = settings.TableTransLockRetryCount = 3;
    settings.TableReadLockWaitTime = settings.TableWriteLockWaitTime = settings.TableTransLockWaitTime = 1;
    engine.SetSettings(settings);
    engine.Activate("korvex.lck");
    TDataSession* session = engine.CreateSession();
    session->SetLockRetryCount(2);
    session->SetLockWaitTime(5);
    TDataDirectory* directory = session->OpenDataDirectory("Datos", folder);
    TDataTable* table = directory->OpenTable("Tareas", "", {.CheckHeaders = true});

    Peer peer(folder);
    ASSERT_EQ(peer.Greeting(), "ready");
    ASSERT_EQ(peer.Send("open Tareas"), "ok");
    EXPECT_EQ(peer.Send("record 5"), "ok");
    EXPECT_EQ(ErrorOf([&] { table->LockRecord(5); }), KORVEX_RECLOCKFAILED);
    EXPECT_EQ(ErrorOf([&] { table->LockTable(); }), KORVEX_LOCKED);
    EXPECT_EQ(peer.Send("unrecord 5"), "ok");
    table->LockRecord(5);
    table->ReadUnlock();
    EXPECT_EQ(peer.Send("record 5"), "error 10258");
    table->UnlockRecord(5);

    // A write by the other process is seen at the next read lock.
    EXPECT_FALSE(table->ReadLock());
    table->ReadUnlock();
    EXPECT_EQ(peer.Send("bump"), "ok");
    EXPECT_TRUE(table->ReadLock());
    table->ReadUnlock();
    EXPECT_FALSE(table->ReadLock());
    table->ReadUnlock();

    // And the other process sees a write made here (its own bump went
    // round its table object, which catches up first).
    EXPECT_EQ(peer.Send("reload"), "changed");
    EXPECT_EQ(peer.Send("reload"), "same");
    table->WriteLock();
    AddRecord(*table);
    table->FlushBuffers({});
    table->WriteUnlock();
    EXPECT_EQ(peer.Send("reload"), "changed");
    EXPECT_EQ(peer.Send("reload"), "same");

    // A change of the index file alone moves the data header's counter too.
    const int32_t dataCount = table->GetDataChangeCount();
    table->WriteLock();
    TBuffer* page = nullptr;
    ASSERT_TRUE(table->IndexFile().GetBuffer(nullptr, 0, page, kNoDirection, false,
                                             table->IndexFile().GetUnitCount() + 1));
    page->MarkDirty();
    table->IndexFile().ReleaseBuffer(page);
    table->FlushBuffers({});
    table->WriteUnlock();
    EXPECT_EQ(table->IndexFile().GetUnitCount(), 1u);
    EXPECT_GT(table->GetDataChangeCount(), dataCount);
    EXPECT_EQ(peer.Send("reload"), "changed");

    // A transaction over every table here blocks the other's write until commit.
    directory->StartTransaction(false, {});
    EXPECT_EQ(peer.Send("bump"), "error 10227");
    directory->Commit({.ForceFlush = true});
    EXPECT_EQ(peer.Send("bump"), "ok");
    EXPECT_EQ(peer.Send("quit"), "<gone>");
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace korvex
