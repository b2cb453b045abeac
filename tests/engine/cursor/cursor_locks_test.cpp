#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/session/data_table.h"
#include "engine/storage/lock_file.h"
#include "tests/engine/storage/tool_process.h"
#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/support/raw_record_write.h"
#include "tests/support/sanitizer.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// The watcher clears a table's escalation flag just after it gives the
// table's region back, which is when a peer's lock can succeed: the flag is
// looked at once it had time to clear.
bool SteppedBack(const TDataTable& table) {
  for (int turn = 0; turn < 200 && table.Escalated(); ++turn)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !table.Escalated();
}
using testing::Field;

constexpr int kNameField = 2;

// Table "Tareas" (Code, Name) shared by the fixture's session and a second
// session of the same engine, both trying record and table locks twice,
// 10 ms apart; the lock file's own locks give up after 3 tries of 1 ms.
class SharedTable : public testing::CursorFolderTest {
 protected:
  static constexpr int kRetries = 2;
  static constexpr int kWaitMs = 10;

  void SetUp() override {
    TEngineSettings settings = engine_.Settings();
    settings.TableReadLockRetryCount = settings.TableWriteLockRetryCount = settings.TableTransLockRetryCount = 3;
    settings.TableReadLockWaitTime = settings.TableWriteLockWaitTime = settings.TableTransLockWaitTime = 1;
    engine_.SetSettings(settings);
    CursorFolderTest::SetUp();
    WriteEmptyTable("Tareas", {Field(1, "Code", dtInteger), Field(kNameField, "Name", dtString, 20)});
    other_ = std::make_unique<TDataSession>(&engine_);
    otherDirectory_ = other_->OpenDataDirectory("Datos", folder_);
    for (TDataSession* session : {session_.get(), other_.get()}) {
      session->SetLockRetryCount(kRetries);
      session->SetLockWaitTime(kWaitMs);
    }
  }

  void TearDown() override {
    otherCursors_.clear();
    other_.reset();
    CursorFolderTest::TearDown();
  }

  TDataCursor& Open(bool exclusive = false) {
    TDataCursor& cursor = NewCursor("Tareas");
    cursor.Modes().Exclusive = exclusive;
    cursor.OpenCursor();
    return cursor;
  }

  TDataCursor& OpenInOtherSession() {
    otherCursors_.push_back(std::make_unique<TDataCursor>(*otherDirectory_));
    TDataCursor& cursor = *otherCursors_.back();
    cursor.SetTableName("Tareas");
    cursor.OpenCursor();
    return cursor;
  }

  // Writes the name of record n (a new record past the last) in the order
  // the editing code keeps: write lock, write, flush, write unlock.
  static void PutName(TDataCursor& cursor, uint32_t n, const std::string& name, bool flush = true) {
    ASSERT_TRUE(testing_support::PutFieldText(cursor, n, kNameField, name, flush));
  }

  // The name of record n as the cursor's table serves it (from its cache
  // when the record is cached).
  static std::string NameOf(TDataCursor& cursor, uint32_t n) {
    TRecord* record = nullptr;
    if (!cursor.Table()->GetRecord(nullptr, n, record)) return "<changed>";
    const TPinnedBuffer<TRecord> pinned(cursor.Table()->DataFile(), record);
    char name[21] = {};
    bool isNull = true;
    cursor.GetFieldData(kNameField, record->Bytes(), isNull, name);
    return name;
  }

  static std::string CurrentName(TDataCursor& cursor) {
    char name[21] = {};
    bool isNull = true;
    cursor.GetFieldData(kNameField, cursor.GetCurrentRecordBuffer(), isNull, name);
    return name;
  }

  // Records 1 to count, appended in one transaction.
  void AppendRecords(TDataCursor& cursor, int32_t count) {
    std::vector<uint8_t> record = cursor.NewRecord();
    directory_->StartTransaction(true, {});
    for (int32_t code = 1; code <= count; ++code) {
      cursor.InitRecord(record.data());
      cursor.SetFieldData(1, record.data(), false, false, &code);
      cursor.AppendRecord(record.data(), {.Reposition = false});
    }
    directory_->Commit({.LocalOnly = true});
  }

  static int64_t MillisecondsOf(const std::function<void()>& action) {
    auto start = std::chrono::steady_clock::now();
    action();
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  }

  std::unique_ptr<TDataSession> other_;
  TDataDirectory* otherDirectory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> otherCursors_;
};

TEST_F(SharedTable, ExclusiveAndNoLockingCursorsTakeNoTableOrRecordLocks) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "no-locking");
    TDataCursor& cursor = NewCursor("Tareas");
    cursor.Modes().Exclusive = exclusive;
    cursor.Modes().NoLocking = !exclusive;
    cursor.OpenCursor();
    // Two edits of one record: neither asks for a lock, so neither fails.
    cursor.LockRecordNumber(1);
    cursor.LockRecordNumber(1);
    EXPECT_FALSE(cursor.Table()->IsRecordLocked(1));
    cursor.UnlockRecord(1);
    cursor.LockTable();
    EXPECT_FALSE(cursor.Table()->TableLocked());
    cursor.UnlockTable();
    cursor.WriteLockTable();
    EXPECT_FALSE(cursor.Table()->TableLocks() != nullptr && cursor.Table()->TableLocks()->WriteLocked());
    cursor.WriteUnlockTable();
    EXPECT_FALSE(cursor.CheckForChanges());
    // Semaphores are taken all the same.
    EXPECT_TRUE(cursor.LockSemaphore(3));
    EXPECT_TRUE(cursor.Table()->SemaphoreHeld(3));
    EXPECT_TRUE(cursor.UnlockSemaphore(3));
    cursor.CloseCursor();
  }
}

TEST_F(SharedTable, RecordLockOfAnotherSessionFailsAfterTheRetries) {
  TDataCursor& mine = Open();
  TDataCursor& other = OpenInOtherSession();
  mine.LockRecordNumber(4);
  EXPECT_TRUE(mine.Table()->IsRecordLocked(4));
  EXPECT_EQ(ErrorOf([&] { mine.LockRecordNumber(4); }), KORVEX_RECLOCKFAILED);  // held here: at once

  int64_t waited = MillisecondsOf([&] { EXPECT_EQ(ErrorOf([&] { other.LockRecordNumber(4); }), KORVEX_RECLOCKFAILED); });
  EXPECT_GE(waited, kRetries * kWaitMs);
  EXPECT_FALSE(other.Table()->IsRecordLocked(4));
  other.LockRecordNumber(5);  // another record is free

  // Neither a held nor a failed record lock keeps the table read-locked:
  // both sessions can still write.
  PutName(other, 1, "Ana");
  PutName(mine, 2, "Luis");

  mine.UnlockRecord(4);
  EXPECT_EQ(ErrorOf([&] { mine.UnlockRecord(4); }), KORVEX_UNLOCKFAILED);
  other.LockRecordNumber(4);
  EXPECT_TRUE(other.Table()->IsRecordLocked(4));
  EXPECT_EQ(ErrorOf([&] { mine.LockRecordNumber(0); }), KORVEX_RECLOCKFAILED);  // no current record

  // Record 0 stands for the current record.
  TDataCursor& natural = NewCursor("Tareas");
  natural.Modes().NaturalOrderSource = true;
  natural.OpenCursor();
  natural.GotoPhysicalRecord(2);
  natural.LockRecordNumber(0);
  EXPECT_TRUE(natural.Table()->IsRecordLocked(2));
}

TEST_F(SharedTable, TableLockAgainstRecordLocksOfOtherSessions) {
  TDataCursor& mine = Open();
  TDataCursor& other = OpenInOtherSession();
  other.LockRecordNumber(3);
  EXPECT_EQ(ErrorOf([&] { mine.LockTable(); }), KORVEX_LOCKED);
  EXPECT_FALSE(mine.Table()->TableLocked());

  other.UnlockRecord(3);
  mine.LockTable();
  EXPECT_TRUE(mine.Table()->TableLocked());
  EXPECT_EQ(ErrorOf([&] { other.LockRecordNumber(3); }), KORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { other.LockTable(); }), KORVEX_LOCKED);
  mine.UnlockTable();
  EXPECT_EQ(ErrorOf([&] { mine.UnlockTable(); }), KORVEX_UNLOCKFAILED);
  other.LockTable();
}

TEST_F(SharedTable, SemaphoresAreSharedBetweenSessions) {
  TDataCursor& mine = Open();
  TDataCursor& other = OpenInOtherSession();
  EXPECT_TRUE(mine.LockSemaphore(1));
  EXPECT_FALSE(other.LockSemaphore(1));
  EXPECT_TRUE(other.LockSemaphore(2));
  EXPECT_TRUE(mine.UnlockSemaphore(1));
  EXPECT_FALSE(mine.UnlockSemaphore(1));
  EXPECT_TRUE(other.LockSemaphore(1));
  EXPECT_FALSE(mine.LockSemaphore(0));
  TDataCursor& closed = NewCursor("Tareas");
  EXPECT_FALSE(closed.LockSemaphore(5));
}

TEST_F(SharedTable, WithoutStrictDetectionAChangeIsSeenWhenTheCountersMove) {
  TDataCursor& writer = Open();
  PutName(writer, 1, "uno");
  PutName(writer, 2, "viejo");
  TDataCursor& mine = NewCursor("Tareas");
  mine.Modes().NaturalOrderSource = true;
  mine.OpenCursor();
  mine.GotoPhysicalRecord(2);
  mine.ReadCurrentRecord(kNoDirection);
  EXPECT_EQ(CurrentName(mine), "viejo");

  TDataCursor& other = OpenInOtherSession();
  PutName(other, 2, "nuevo");
  // The cached image is served: the table has not looked at the headers.
  mine.SyncBeforeRead();
  mine.ReadCurrentRecord(kNoDirection);
  mine.ReadUnlockTable();
  EXPECT_EQ(CurrentName(mine), "viejo");
  EXPECT_FALSE(mine.FilesChanged());

  // A miss of the cache asks the cursor, which reloads the table; the
  // counters differ from then on, and the next read resyncs: the cursor
  // finds its record again and reads it anew.
  EXPECT_TRUE(mine.CheckForChanges());
  mine.ReadUnlockTable();
  EXPECT_TRUE(mine.FilesChanged());
  mine.SetSuppressResync(true);
  mine.SyncBeforeRead();
  EXPECT_TRUE(mine.FilesChanged());
  EXPECT_EQ(CurrentName(mine), "viejo");
  mine.SetSuppressResync(false);
  mine.SyncBeforeRead();
  mine.ReadUnlockTable();
  EXPECT_FALSE(mine.FilesChanged());
  EXPECT_EQ(mine.GetPhysicalRecordNumber(), 2);
  EXPECT_EQ(CurrentName(mine), "nuevo");

  // Another cursor of the same session shares the table and its counters.
  PutName(writer, 1, "gemelo");
  EXPECT_TRUE(mine.FilesChanged());
  EXPECT_FALSE(writer.FilesChanged());
}

// An edit's record lock that finds another user's write (the headers read
// again) resyncs the cursor at once, also after the read's own check found
// nothing: its counters are the table's when the edit begins.
TEST_F(SharedTable, AnEditLockThatFindsAnotherUsersWriteResyncsAtOnce) {
  TDataCursor& mine = Open();
  AppendRecords(mine, 2);
  std::vector<uint8_t> record = mine.NewRecord();
  mine.SetToBegin();
  ASSERT_EQ(mine.GetNextRecord(record.data()), 0);
  ASSERT_EQ(mine.GetPhysicalRecordNumber(), 1);

  TDataCursor& other = OpenInOtherSession();
  PutName(other, 2, "otro");
  EXPECT_FALSE(mine.FilesChanged());
  ASSERT_EQ(mine.GetCurRecord(record.data(), true), 0);
  EXPECT_TRUE(mine.Table()->IsRecordLocked(1));
  EXPECT_FALSE(mine.FilesChanged());
  EXPECT_EQ(NameOf(mine, 2), "otro");
  mine.CancelRecord();
  EXPECT_FALSE(mine.Table()->IsRecordLocked(1));
}

TEST_F(SharedTable, StrictDetectionReadLocksAndResyncsAtOnce) {
  session_->SetStrictChangeDetection(true);
  TDataCursor& mine = Open();
  TDataCursor& other = OpenInOtherSession();
  PutName(mine, 1, "viejo");
  EXPECT_EQ(NameOf(mine, 1), "viejo");
  PutName(other, 1, "nuevo");

  mine.SyncBeforeRead();
  EXPECT_TRUE(mine.Table()->TableLocks()->ReadLocked());
  EXPECT_FALSE(mine.FilesChanged());
  EXPECT_EQ(NameOf(mine, 1), "nuevo");
  // While the read runs nobody writes. Its end keeps the lock for the
  // session's next read, and a writer of this process takes it back from
  // the idle session at once.
  EXPECT_EQ(ErrorOf([&] { PutName(other, 1, "bloqueado"); }), KORVEX_WRITELOCK);
  mine.ReadUnlockTable();
  EXPECT_TRUE(mine.Table()->ReadKept());
  PutName(other, 1, "libre");
  EXPECT_FALSE(mine.Table()->TableLocks()->ReadLocked());
}

TEST_F(SharedTable, AnExclusiveCursorWritesItsHeadersOnlyOnAForcedFlush) {
  TDataCursor& cursor = Open(/*exclusive=*/true);
  const uintmax_t before = fs::file_size(FileOf("Tareas.dat"));
  PutName(cursor, 1, "Ana", /*flush=*/false);
  cursor.FlushBuffers(TFlush::DataChanged);
  EXPECT_EQ(fs::file_size(FileOf("Tareas.dat")), before);
  EXPECT_FALSE(cursor.FilesChanged());

  cursor.FlushBuffers(TFlush::Force | TFlush::DataChanged);
  EXPECT_GT(fs::file_size(FileOf("Tareas.dat")), before);
  cursor.CloseCursor();

  TDataCursor& reader = Open();
  EXPECT_EQ(NameOf(reader, 1), "Ana");
  EXPECT_EQ(reader.Table()->GetRecordCount(), 1u);
}

TEST_F(SharedTable, TableSizeIsZeroWhenClosedAndTheFilesWhenOpen) {
  TDataCursor& cursor = NewCursor("Tareas");
  EXPECT_EQ(cursor.TableSize(), 0);
  cursor.OpenCursor();
  auto onDisk = [&] {
    return static_cast<int64_t>(fs::file_size(FileOf("Tareas.dat")) + fs::file_size(FileOf("Tareas.idx")));
  };
  EXPECT_EQ(cursor.TableSize(), onDisk());
  for (uint32_t n = 1; n <= 3; ++n) PutName(cursor, n, "fila");
  EXPECT_EQ(cursor.TableSize(), onDisk());
  EXPECT_EQ(cursor.TableSize(), int64_t{cursor.Table()->GetDataFileSize()} + cursor.Table()->GetIndexFileSize());
  cursor.CloseCursor();
  EXPECT_EQ(cursor.TableSize(), 0);
}

// The lock steps of the record editing: an exclusive cursor never locks, and
// a write that fails gives back every lock it took.
TEST_F(SharedTable, EditsKeepToTheLockRulesOfTheirCursor) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    TDataCursor& cursor = Open(exclusive);
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetFieldData(kNameField, record.data(), false, false, "Ana");
    cursor.AppendRecord(record.data());
    const auto n = static_cast<uint32_t>(cursor.GetPhysicalRecordNumber());
    // Two edits in a row; only the shared cursor locks the record for them.
    for (const char* name : {"Eva", "Luz"}) {
      ASSERT_EQ(cursor.GetCurRecord(record.data(), false), 0);
      ASSERT_EQ(cursor.GetCurRecord(record.data(), true), 0);
      EXPECT_EQ(cursor.Table()->IsRecordLocked(n), !exclusive);
      cursor.SetFieldData(kNameField, record.data(), false, false, name);
      cursor.ModifyRecord(record.data());
      EXPECT_FALSE(cursor.Table()->IsRecordLocked(n));
    }
    EXPECT_EQ(CurrentName(cursor), "Luz");
    cursor.CloseCursor();
  }
}

TEST_F(SharedTable, AFailedAppendLeavesNoLockBehind) {
  TFieldDefinition name = Field(1, "Name", dtString, 20);
  name.Required = true;
  WriteEmptyTable("Equipos", {name});
  TDataCursor& mine = NewCursor("Equipos");
  mine.OpenCursor();
  std::vector<uint8_t> record = mine.NewRecord();
  EXPECT_EQ(ErrorOf([&] { mine.AppendRecord(record.data()); }), KORVEX_REQDERR);
  EXPECT_FALSE(mine.Table()->IsRecordLocked(1));
  EXPECT_FALSE(mine.Table()->TableLocks()->WriteLocked());

  otherCursors_.push_back(std::make_unique<TDataCursor>(*otherDirectory_));
  TDataCursor& other = *otherCursors_.back();
  other.SetTableName("Equipos");
  other.OpenCursor();
  other.LockTable();  // no record lock of mine left
  other.UnlockTable();
  other.SetFieldData(1, record.data(), false, false, "Ventas");
  other.AppendRecord(record.data());  // nor the write lock
  EXPECT_EQ(other.Table()->GetRecordCount(), 1u);
}

// The same locks between two processes: the second one is cursor_peer.
TEST_F(SharedTable, LocksHoldAgainstAnotherProcess) {
  tool_process::ToolProcess peer("cursor_peer", folder_);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open Tareas"), "ok");
  TDataCursor& mine = Open();

  ASSERT_EQ(peer.Send("lock 1"), "ok");
  EXPECT_EQ(ErrorOf([&] { mine.LockRecordNumber(1); }), KORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { mine.LockTable(); }), KORVEX_LOCKED);
  mine.LockRecordNumber(2);
  EXPECT_EQ(peer.Send("lock 2"), "error 10258");
  EXPECT_EQ(peer.Send("locktable"), "error 10241");
  ASSERT_EQ(peer.Send("unlock 1"), "ok");
  mine.LockRecordNumber(1);
  mine.UnlockRecord(1);
  mine.UnlockRecord(2);
  mine.LockTable();
  EXPECT_EQ(peer.Send("lock 3"), "error 10258");
  mine.UnlockTable();

  EXPECT_TRUE(mine.LockSemaphore(7));
  EXPECT_EQ(peer.Send("sem 7"), "false");
  EXPECT_EQ(peer.Send("sem 8"), "true");
  EXPECT_FALSE(mine.LockSemaphore(8));

  // Changes cross over through the counters.
  PutName(mine, 1, "local");
  EXPECT_EQ(peer.Send("changed"), "changed");
  EXPECT_EQ(peer.Send("changed"), "same");
  ASSERT_EQ(peer.Send("put 1 2 remoto"), "ok");
  EXPECT_TRUE(mine.CheckForChanges());
  mine.ReadUnlockTable();
  mine.SyncBeforeRead();
  mine.ReadUnlockTable();
  EXPECT_FALSE(mine.FilesChanged());
  EXPECT_EQ(NameOf(mine, 1), "remoto");
  EXPECT_EQ(peer.Send("quit"), "<gone>");
}

// Appends inside a transaction lock their new record numbers in blocks: the
// numbers stay refused to another process until the transaction ends, a
// record still edit-locked at the commit keeps its lock alone, and a
// rollback gives everything back.
TEST_F(SharedTable, AppendBlocksHoldUntilTheTransactionEnds) {
  tool_process::ToolProcess peer("cursor_peer", folder_);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open Tareas"), "ok");
  TDataCursor& mine = Open();
  std::vector<uint8_t> record = mine.NewRecord();
  auto append = [&](int32_t code) {
    mine.InitRecord(record.data());
    mine.SetFieldData(1, record.data(), false, false, &code);
    mine.SetFieldData(kNameField, record.data(), false, false, "nuevo");
    mine.AppendRecord(record.data(), {.Reposition = false});
  };

  directory_->StartTransaction(true, {});
  for (int32_t code = 1; code <= 3; ++code) append(code);
  EXPECT_TRUE(mine.Table()->IsRecordLockKept(2));
  EXPECT_EQ(peer.Send("lock 2"), "error 10258");
  EXPECT_EQ(peer.Send("lock 9"), "error 10258");  // a number of the block not used yet
  EXPECT_EQ(peer.Send("locktable"), "error 10241");
  EXPECT_EQ(peer.Send("lock 400"), "ok");  // past the block
  EXPECT_EQ(peer.Send("unlock 400"), "ok");
  EXPECT_EQ(ErrorOf([&] { OpenInOtherSession().LockRecordNumber(3); }), KORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { mine.LockTable(); }), KORVEX_LOCKED);

  mine.LockRecordNumber(2);  // an edit lock that outlives the commit
  directory_->Commit({.LocalOnly = true});
  EXPECT_TRUE(mine.Table()->IsRecordLocked(2));
  EXPECT_EQ(peer.Send("lock 2"), "error 10258");
  for (const char* number : {"1", "3", "9"}) {
    EXPECT_EQ(peer.Send(std::string("lock ") + number), "ok") << number;
    EXPECT_EQ(peer.Send(std::string("unlock ") + number), "ok") << number;
  }
  mine.UnlockRecord(2);
  EXPECT_EQ(peer.Send("lock 2"), "ok");
  EXPECT_EQ(peer.Send("unlock 2"), "ok");

  directory_->StartTransaction(true, {});
  append(4);
  append(5);
  EXPECT_EQ(peer.Send("lock 5"), "error 10258");
  directory_->Rollback(true);
  EXPECT_EQ(mine.Table()->GetRecordCount(), 3u);
  EXPECT_EQ(peer.Send("lock 5"), "ok");
  EXPECT_EQ(peer.Send("unlock 5"), "ok");
  EXPECT_EQ(peer.Send("locktable"), "ok");
  EXPECT_EQ(peer.Send("unlocktable"), "ok");
  mine.LockTable();
  mine.UnlockTable();

  // A block that follows the last one is twice its size: records 4 to 259,
  // then 260 to 771.
  directory_->StartTransaction(true, {});
  for (int32_t code = 4; code <= 300; ++code) append(code);
  EXPECT_EQ(peer.Send("lock 700"), "error 10258");
  EXPECT_EQ(peer.Send("lock 800"), "ok");
  EXPECT_EQ(peer.Send("unlock 800"), "ok");
  directory_->Commit({.LocalOnly = true});
  EXPECT_EQ(peer.Send("lock 700"), "ok");
  EXPECT_EQ(peer.Send("unlock 700"), "ok");
  EXPECT_EQ(peer.Send("quit"), "<gone>");
}

// Record locks of a long transaction escalate to the table region: touched
// records stay refused until the transaction ends, an untouched one is
// refused only to users that do not wait; a user waiting for one makes the
// escalation step back even while the writer does not call the engine (three
// processes). Records still locked at the commit keep their own locks.
TEST_F(SharedTable, EscalatedLocksStepBackForWaitingUsers) {
  tool_process::ToolProcess first("cursor_peer", folder_);
  tool_process::ToolProcess second("cursor_peer", folder_);
  for (tool_process::ToolProcess* peer : {&first, &second}) {
    ASSERT_EQ(peer->Greeting(), "ready");
    ASSERT_EQ(peer->Send("open Tareas"), "ok");
  }
  TDataCursor& mine = Open();
  AppendRecords(mine, 1000);
  TDataTable& table = *mine.Table();
  const auto touch = [&](uint32_t from, uint32_t to) {
    for (uint32_t n = from; n <= to; ++n) {
      mine.LockRecordNumber(n);
      mine.UnlockRecord(n);
    }
  };

  directory_->StartTransaction(true, {});
  touch(1, TDataTable::kEscalateAfter - 1);
  EXPECT_FALSE(table.Escalated());
  touch(TDataTable::kEscalateAfter, 200);
  ASSERT_TRUE(table.Escalated());
  EXPECT_TRUE(table.IsRecordLockKept(150));
  for (tool_process::ToolProcess* peer : {&first, &second}) ASSERT_EQ(peer->Send("retries 0 0"), "ok");
  other_->SetLockRetryCount(0);
  EXPECT_EQ(first.Send("lock 150"), "error 10258");
  EXPECT_EQ(first.Send("lock 500"), "error 10258") << "a user that does not wait is refused";
  EXPECT_EQ(first.Send("locktable"), "error 10241");
  EXPECT_EQ(ErrorOf([&] { OpenInOtherSession().LockRecordNumber(501); }), KORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { mine.LockTable(); }), KORVEX_LOCKED);
  EXPECT_TRUE(table.Escalated());

  // Two users wait for untouched records while the writer is idle.
  for (tool_process::ToolProcess* peer : {&first, &second}) ASSERT_EQ(peer->Send("retries 250 20"), "ok");
  first.Post("lock 500");
  second.Post("lock 600");
  EXPECT_EQ(first.Answer(), "ok");
  EXPECT_EQ(second.Answer(), "ok");
  EXPECT_TRUE(SteppedBack(table));
  for (tool_process::ToolProcess* peer : {&first, &second}) ASSERT_EQ(peer->Send("retries 2 10"), "ok");
  EXPECT_EQ(second.Send("lock 7"), "error 10258") << "touched records stay protected";
  EXPECT_EQ(second.Send("lock 200"), "error 10258");
  EXPECT_EQ(second.Send("locktable"), "error 10241");
  EXPECT_EQ(ErrorOf([&] { mine.LockRecordNumber(500); }), KORVEX_RECLOCKFAILED);
  ASSERT_EQ(first.Send("unlock 500"), "ok");
  ASSERT_EQ(second.Send("unlock 600"), "ok");

  // Escalates again while nobody waits; the record locked at the commit
  // keeps its lock alone.
  touch(300, 300 + TDataTable::kEscalateAfter);
  ASSERT_TRUE(table.Escalated());
  mine.LockRecordNumber(7);
  PutName(mine, 1, "escalado", false);
  directory_->Commit({.LocalOnly = true});
  EXPECT_FALSE(table.Escalated());
  EXPECT_EQ(first.Send("changed"), "changed");
  EXPECT_EQ(first.Send("lock 7"), "error 10258");
  for (const char* number : {"1", "150", "232", "350", "900"}) {
    EXPECT_EQ(first.Send(std::string("lock ") + number), "ok") << number;
    EXPECT_EQ(first.Send(std::string("unlock ") + number), "ok") << number;
  }
  mine.UnlockRecord(7);
  EXPECT_EQ(first.Send("locktable"), "ok");
  EXPECT_EQ(first.Send("unlocktable"), "ok");

  // A rollback gives everything back.
  directory_->StartTransaction(true, {});
  touch(1, TDataTable::kEscalateAfter + 10);
  ASSERT_TRUE(table.Escalated());
  directory_->Rollback(true);
  EXPECT_FALSE(table.Escalated());
  EXPECT_EQ(first.Send("locktable"), "ok");
  EXPECT_EQ(first.Send("unlocktable"), "ok");
  mine.LockTable();
  mine.UnlockTable();
  for (tool_process::ToolProcess* peer : {&first, &second}) EXPECT_EQ(peer->Send("quit"), "<gone>");
}

// Edits (GetCurRecord with the lock, then a post) in an escalated
// transaction hold their records as the table's; once the writer stepped
// back for a waiting user, an edit of a record it never touched takes that
// record's own lock again (refused while the other user holds it), and one
// of a record it touched keeps the lock it has.
TEST_F(SharedTable, EditsInAnEscalatedTransactionFollowItsStepBack) {
  tool_process::ToolProcess peer("cursor_peer", folder_);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open Tareas"), "ok");
  TDataCursor& mine = Open();
  AppendRecords(mine, 1000);
  TDataTable& table = *mine.Table();
  mine.SetIndexNumber(TDataCursor::kNaturalOrder);
  std::vector<uint8_t> record = mine.NewRecord();
  const auto edit = [&](int32_t n, const char* name) {
    mine.GotoPhysicalRecord(n);
    ASSERT_EQ(mine.GetCurRecord(record.data(), false), 0);
    ASSERT_EQ(mine.GetCurRecord(record.data(), true), 0);
    mine.SetFieldData(kNameField, record.data(), false, false, name);
    mine.ModifyRecord(record.data());
  };

  directory_->StartTransaction(true, {});
  for (int32_t n = 1; n <= 200; ++n) edit(n, "uno");
  ASSERT_TRUE(table.Escalated());
  edit(150, "dos");
  EXPECT_FALSE(table.IsRecordLocked(150));
  EXPECT_TRUE(table.IsRecordLockKept(150));
  ASSERT_EQ(peer.Send("retries 0 0"), "ok");
  EXPECT_EQ(peer.Send("lock 150"), "error 10258");
  EXPECT_EQ(peer.Send("lock 500"), "error 10258");

  ASSERT_EQ(peer.Send("retries 250 20"), "ok");
  peer.Post("lock 500");
  EXPECT_EQ(peer.Answer(), "ok");
  ASSERT_TRUE(SteppedBack(table));
  EXPECT_EQ(ErrorOf([&] { edit(500, "tres"); }), KORVEX_RECLOCKFAILED);
  EXPECT_FALSE(table.IsRecordLocked(500));
  edit(600, "tres");
  edit(150, "tres");
  EXPECT_FALSE(table.Escalated());
  ASSERT_EQ(peer.Send("retries 2 10"), "ok");
  EXPECT_EQ(peer.Send("lock 600"), "error 10258") << "an untouched record gets its own lock";
  EXPECT_EQ(peer.Send("lock 150"), "error 10258");
  directory_->Commit({.LocalOnly = true});

  for (const char* number : {"1", "150", "600"}) {
    EXPECT_EQ(peer.Send(std::string("lock ") + number), "ok") << number;
    EXPECT_EQ(peer.Send(std::string("unlock ") + number), "ok") << number;
  }
  ASSERT_EQ(peer.Send("unlock 500"), "ok");
  EXPECT_EQ(NameOf(mine, 1), "uno");
  EXPECT_EQ(NameOf(mine, 150), "tres");
  EXPECT_EQ(NameOf(mine, 500), "");
  EXPECT_EQ(NameOf(mine, 600), "tres");
  EXPECT_EQ(peer.Send("quit"), "<gone>");
}

// An escalated writer in another process, idle between its commands, steps
// back for three users waiting at once (four processes); it cannot escalate
// again over their locks, and its commit or rollback frees the records it
// touched.
TEST_F(SharedTable, AnIdleEscalatedWriterStepsBackForSeveralWaitingUsers) {
  TDataCursor& mine = Open();
  AppendRecords(mine, 1000);
  tool_process::ToolProcess writer("cursor_peer", folder_);
  tool_process::ToolProcess first("cursor_peer", folder_);
  tool_process::ToolProcess second("cursor_peer", folder_);
  for (tool_process::ToolProcess* peer : {&writer, &first, &second}) {
    ASSERT_EQ(peer->Greeting(), "ready");
    ASSERT_EQ(peer->Send("open Tareas"), "ok");
  }
  const auto waitLong = [&](bool wait) {
    for (tool_process::ToolProcess* peer : {&first, &second}) ASSERT_EQ(peer->Send(wait ? "retries 250 20" : "retries 2 10"), "ok");
    session_->SetLockRetryCount(wait ? 250 : kRetries);
    session_->SetLockWaitTime(wait ? 20 : kWaitMs);
  };

  for (const char* end : {"commit", "rollback"}) {
    SCOPED_TRACE(end);
    ASSERT_EQ(writer.Send("begin"), "ok");
    ASSERT_EQ(writer.Send("touch 1 200"), "ok");
    ASSERT_EQ(writer.Send("escalated"), "true");

    waitLong(true);
    first.Post("lock 500");
    second.Post("lock 600");
    mine.LockRecordNumber(700);
    EXPECT_EQ(first.Answer(), "ok");
    EXPECT_EQ(second.Answer(), "ok");
    EXPECT_EQ(writer.Send("escalated"), "false");

    waitLong(false);
    EXPECT_EQ(first.Send("lock 150"), "error 10258");
    EXPECT_EQ(second.Send("lock 1"), "error 10258");
    EXPECT_EQ(ErrorOf([&] { mine.LockRecordNumber(200); }), KORVEX_RECLOCKFAILED);
    EXPECT_EQ(first.Send("locktable"), "error 10241");
    EXPECT_EQ(first.Send("lock 800"), "ok") << "untouched records are free again";
    EXPECT_EQ(first.Send("unlock 800"), "ok");

    // The writer goes on with record locks of its own.
    EXPECT_EQ(writer.Send("touch 201 450"), "ok");
    EXPECT_EQ(writer.Send("escalated"), "false");
    EXPECT_EQ(writer.Send("lock 600"), "error 10258");
    EXPECT_EQ(first.Send("lock 450"), "error 10258");

    ASSERT_EQ(writer.Send(end), "ok");
    for (const char* number : {"1", "150", "200", "450"}) {
      EXPECT_EQ(first.Send(std::string("lock ") + number), "ok") << number;
      EXPECT_EQ(first.Send(std::string("unlock ") + number), "ok") << number;
    }
    ASSERT_EQ(first.Send("unlock 500"), "ok");
    ASSERT_EQ(second.Send("unlock 600"), "ok");
    mine.UnlockRecord(700);
    EXPECT_EQ(second.Send("locktable"), "ok");
    EXPECT_EQ(second.Send("unlocktable"), "ok");
  }
  for (tool_process::ToolProcess* peer : {&writer, &first, &second}) EXPECT_EQ(peer->Send("quit"), "<gone>");
}

// Escalation counts the record regions of one transaction: short
// transactions one after another never take in the table region. The
// process's one watcher serves tables of two sessions escalated at once,
// and goes on serving one after the other's transaction has ended.
TEST_F(SharedTable, EscalationPerTransactionWatchedForEveryTable) {
  WriteEmptyTable("Notas", {Field(1, "Code", dtInteger), Field(kNameField, "Name", dtString, 20)});
  TDataCursor& tasks = Open();
  AppendRecords(tasks, 600);
  TDataCursor& notes = NewCursor("Notas");
  notes.OpenCursor();
  AppendRecords(notes, 600);
  const auto touch = [](TDataCursor& cursor, uint32_t from, uint32_t to) {
    for (uint32_t n = from; n <= to; ++n) {
      cursor.LockRecordNumber(n);
      cursor.UnlockRecord(n);
    }
  };
  for (int round = 0; round < 3; ++round) {
    directory_->StartTransaction(true, {});
    touch(tasks, 1, TDataTable::kEscalateAfter - 1);
    EXPECT_FALSE(tasks.Table()->Escalated()) << round;
    directory_->Commit({.LocalOnly = true});
  }

  tool_process::ToolProcess first("cursor_peer", folder_);
  tool_process::ToolProcess second("cursor_peer", folder_);
  ASSERT_EQ(first.Greeting(), "ready");
  ASSERT_EQ(second.Greeting(), "ready");
  ASSERT_EQ(first.Send("open Tareas"), "ok");
  ASSERT_EQ(second.Send("open Notas"), "ok");
  TDataCursor& otherTasks = OpenInOtherSession();
  directory_->StartTransaction(true, {"Notas"});
  otherDirectory_->StartTransaction(true, {"Tareas"});
  touch(notes, 1, 200);
  touch(otherTasks, 1, 200);
  ASSERT_TRUE(notes.Table()->Escalated());
  ASSERT_TRUE(otherTasks.Table()->Escalated());
  for (tool_process::ToolProcess* peer : {&first, &second}) ASSERT_EQ(peer->Send("retries 250 20"), "ok");
  first.Post("lock 300");
  second.Post("lock 300");
  EXPECT_EQ(first.Answer(), "ok");
  EXPECT_EQ(second.Answer(), "ok");
  EXPECT_TRUE(SteppedBack(*notes.Table()));
  EXPECT_TRUE(SteppedBack(*otherTasks.Table()));
  ASSERT_EQ(first.Send("unlock 300"), "ok");
  ASSERT_EQ(second.Send("unlock 300"), "ok");

  // Escalated again; the other session's commit takes its table off.
  touch(notes, 201, 201 + TDataTable::kEscalateAfter);
  touch(otherTasks, 201, 201 + TDataTable::kEscalateAfter);
  ASSERT_TRUE(notes.Table()->Escalated());
  otherDirectory_->Commit({.LocalOnly = true});
  EXPECT_FALSE(otherTasks.Table()->Escalated());
  EXPECT_EQ(first.Send("lock 500"), "ok");
  EXPECT_EQ(second.Send("lock 500"), "ok");
  EXPECT_TRUE(SteppedBack(*notes.Table()));
  directory_->Commit({.LocalOnly = true});
  for (tool_process::ToolProcess* peer : {&first, &second}) EXPECT_EQ(peer->Send("quit"), "<gone>");
}

// A process forked after this one's watcher started (a program that starts
// a server from itself) watches its own escalated tables: its writer steps
// back for a waiting user.
TEST_F(SharedTable, AForkedProcessWatchesItsOwnEscalatedTables) {
#if defined(KORVEX_TEST_THREAD_SANITIZER)
  // ThreadSanitizer does not support a fork while other threads run (the
  // watcher does): the child can hang in its runtime.
  GTEST_SKIP() << "fork with running threads under ThreadSanitizer";
#endif
  {
    TDataCursor& mine = Open();
    AppendRecords(mine, 1000);
    directory_->StartTransaction(true, {});
    for (uint32_t n = 1; n <= TDataTable::kEscalateAfter; ++n) {
      mine.LockRecordNumber(n);
      mine.UnlockRecord(n);
    }
    ASSERT_TRUE(mine.Table()->Escalated());
    directory_->Commit({.LocalOnly = true});
    // The child opens the table anew.
    mine.CloseCursor();
  }
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    // 'e' escalated, then 's' stepped back ('x' anything else).
    auto say = [&](char state) { (void)!write(ready[1], &state, 1); };
    try {
      TDataEngine engine;
      engine.Activate("korvex.lck");
      TDataSession session(&engine);
      TDataDirectory* directory = session.OpenDataDirectory("Datos", folder_);
      TDataCursor cursor(*directory);
      cursor.SetTableName("Tareas");
      cursor.OpenCursor();
      directory->StartTransaction(true, {});
      for (uint32_t n = 1; n <= 200; ++n) {
        cursor.LockRecordNumber(n);
        cursor.UnlockRecord(n);
      }
      say(cursor.Table()->Escalated() ? 'e' : 'x');
      char go = 0;
      (void)!read(done[0], &go, 1);
      say(SteppedBack(*cursor.Table()) ? 's' : 'x');
      directory->Rollback(true);
    } catch (...) {
      say('x');
    }
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char state = 0;
  EXPECT_EQ(read(ready[0], &state, 1), 1);
  EXPECT_EQ(state, 'e');
  {
    tool_process::ToolProcess peer("cursor_peer", folder_);
    EXPECT_EQ(peer.Greeting(), "ready");
    EXPECT_EQ(peer.Send("open Tareas"), "ok");
    EXPECT_EQ(peer.Send("retries 250 20"), "ok");
    EXPECT_EQ(peer.Send("lock 500"), "ok");
    EXPECT_EQ(write(done[1], "g", 1), 1);
    EXPECT_EQ(read(ready[0], &state, 1), 1);
    EXPECT_EQ(state, 's');
    EXPECT_EQ(peer.Send("quit"), "<gone>");
  }
  close(ready[0]);
  close(done[1]);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// No escalation while another user holds a record lock of the table, or
// another session of this process does (its regions share the file's
// handle and must never be taken in).
TEST_F(SharedTable, NoEscalationOverRecordLocksOfOthers) {
  tool_process::ToolProcess peer("cursor_peer", folder_);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open Tareas"), "ok");
  TDataCursor& mine = Open();
  AppendRecords(mine, 1000);
  TDataCursor& sibling = OpenInOtherSession();
  const auto touch = [&](uint32_t from, uint32_t to) {
    for (uint32_t n = from; n <= to; ++n) mine.LockRecordNumber(n);
  };
  for (bool otherProcess : {true, false}) {
    SCOPED_TRACE(otherProcess ? "another process" : "another session");
    if (otherProcess)
      ASSERT_EQ(peer.Send("lock 1000"), "ok");
    else
      sibling.LockRecordNumber(1000);
    directory_->StartTransaction(true, {});
    touch(1, 2 * TDataTable::kEscalateAfter);
    EXPECT_FALSE(mine.Table()->Escalated());
    EXPECT_EQ(peer.Send("lock 999"), "ok") << "untouched records stay free";
    EXPECT_EQ(peer.Send("unlock 999"), "ok");
    EXPECT_EQ(peer.Send("lock 5"), "error 10258");
    directory_->Commit({.LocalOnly = true});
    for (uint32_t n = 1; n <= 2 * TDataTable::kEscalateAfter; ++n) mine.UnlockRecord(n);
    if (otherProcess) {
      ASSERT_EQ(peer.Send("unlock 1000"), "ok");
    } else {
      EXPECT_EQ(peer.Send("lock 1000"), "error 10258") << "the sibling's lock was not taken in";
      sibling.UnlockRecord(1000);
    }
    EXPECT_EQ(peer.Send("locktable"), "ok");
    EXPECT_EQ(peer.Send("unlocktable"), "ok");
  }
  EXPECT_EQ(peer.Send("quit"), "<gone>");
}

// A filter scan holds the table's read lock in pieces: a writer in another
// process that wants the write lock while the scan runs gets it and commits
// midway (the old scan held the lock throughout and the writer gave up), and
// the cursor then shows the table as the writer left it, never a mix.
// A walk whose record another user deletes (or whose next records) between
// two steps goes on with the first record after it still there, backward
// as forward, in natural order and by an index (reversed too); it stood on
// that record and stepped past it.
TEST_F(SharedTable, AWalkGoesOnPastItsRecordThatAnotherUserDeleted) {
  enum TOrder { kNatural, kIndex, kReversed };
  struct Case {
    bool Strict;
    TOrder Order;
    bool Forward;
    std::vector<int32_t> Deleted;
    std::vector<int32_t> Shown;
    // Steps by block reads of one record.
    bool Blocks = false;
  };
  const Case cases[] = {
      {true, kNatural, true, {2}, {1, 2, 3, 4, 5}},       {true, kIndex, true, {2}, {1, 2, 3, 4, 5}},
      {true, kNatural, true, {2, 3}, {1, 2, 4, 5}},       {true, kIndex, true, {2, 3}, {1, 2, 4, 5}},
      {true, kNatural, false, {4}, {5, 4, 3, 2, 1}},      {true, kIndex, false, {4}, {5, 4, 3, 2, 1}},
      {true, kReversed, true, {4}, {5, 4, 3, 2, 1}},      {true, kReversed, false, {2}, {1, 2, 3, 4, 5}},
      {true, kNatural, true, {2, 3, 4, 5}, {1, 2}},       {false, kNatural, true, {2, 3}, {1, 2, 4, 5}},
      {false, kIndex, true, {2, 3}, {1, 2, 4, 5}},        {true, kNatural, true, {2}, {1, 2, 3, 4, 5}, true},
      {true, kReversed, false, {2}, {1, 2, 3, 4, 5}, true},
  };
  int table = 0;
  for (const Case& c : cases) {
    const std::string name = "Walk" + std::to_string(++table);
    SCOPED_TRACE(name);
    WriteEmptyTable(name, {Field(1, "Code", dtInteger), Field(kNameField, "Name", dtString, 20)});
    session_->SetStrictChangeDetection(c.Strict);
    TDataCursor& mine = NewCursor(name);
    mine.OpenCursor();
    AppendRecords(mine, 5);
    mine.Navigator().SetIndexNumber(c.Order == kNatural ? TDataCursor::kNaturalOrder : 0, c.Order == kReversed);
    std::vector<uint8_t> record = mine.NewRecord();
    std::vector<uint8_t> bookmark(static_cast<size_t>(mine.GetBookmarkSize()));
    auto step = [&] {
      int32_t count = 1;
      uint16_t result = 0;
      if (!c.Blocks) {
        result = c.Forward ? mine.GetNextRecord(record.data()) : mine.GetPriorRecord(record.data());
      } else {
        result = c.Forward ? mine.ReadNextRecordBlock(count, record.data(), bookmark.data())
                           : mine.ReadPriorRecordBlock(count, record.data(), bookmark.data());
        if (count != 1) result = TDataCursor::kResultEndOfTable;
      }
      int32_t code = 0;
      bool isNull = true;
      if (result == TDataCursor::kResultOk) mine.GetFieldData(1, record.data(), isNull, &code);
      return code;
    };
    c.Forward ? mine.SetToBegin() : mine.SetToEnd();
    std::vector<int32_t> shown{step(), step()};

    otherCursors_.push_back(std::make_unique<TDataCursor>(*otherDirectory_));
    TDataCursor& other = *otherCursors_.back();
    other.SetTableName(name);
    other.OpenCursor();
    other.SetIndexNumber(TDataCursor::kNaturalOrder);
    std::vector<uint8_t> theirs = other.NewRecord();
    for (const int32_t code : c.Deleted) {
      other.SetToBegin();
      int32_t at = 0;
      while (at != code) {
        ASSERT_EQ(other.GetNextRecord(theirs.data()), TDataCursor::kResultOk);
        bool isNull = true;
        other.GetFieldData(1, theirs.data(), isNull, &at);
      }
      other.DeleteRecord(theirs.data(), false);
    }
    // Without strict detection the walk sees the change at its next miss.
    if (!c.Strict) mine.CheckForChanges();
    mine.ReadUnlockTable();
    for (int32_t code; (code = step()) != 0;) shown.push_back(code);
    EXPECT_EQ(shown, c.Shown);
  }
  session_->SetStrictChangeDetection(false);
}

TEST_F(SharedTable, FilterScansLetAWriterCommitMidway) {
  constexpr int32_t kRecords = 2000;
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "non-strict");
    const std::string table = strict ? "Piezas" : "Tareas";
    if (strict) WriteEmptyTable(table, {Field(1, "Code", dtInteger), Field(kNameField, "Name", dtString, 20)});
    session_->SetStrictChangeDetection(strict);
    TDataCursor& mine = NewCursor(table);
    mine.OpenCursor();
    AppendRecords(mine, kRecords);
    mine.SetIndexNumber(TDataCursor::kNaturalOrder);
    tool_process::ToolProcess peer("cursor_peer", folder_);
    ASSERT_EQ(peer.Greeting(), "ready");
    ASSERT_EQ(peer.Send("open " + table), "ok");

    // Even codes pass. The writer deletes record 2 (read in the scan's first
    // piece), gives the last-but-one record (not read yet) an even code and
    // appends another.
    std::set<int32_t> before, after;
    for (int32_t code = 2; code <= kRecords; code += 2) before.insert(code);
    after = before;
    after.erase(2);
    after.insert({4000, 5000});
    std::string written;
    int calls = 0;
    TFilter* filter = mine.AddFilter({.Callback = [&](int32_t, const uint8_t* record, int32_t) {
      if (++calls == 1) written = peer.Send("shift 2 " + std::to_string(kRecords - 1) + " 4000 5000");
      int32_t code = 0;
      bool isNull = true;
      mine.GetFieldData(1, record, isNull, &code);
      return code % 2 == 0;
    }});
    mine.ActivateFilter(filter);
    EXPECT_EQ(written, "ok");

    std::set<int32_t> shown;
    std::vector<uint8_t> record = mine.NewRecord();
    mine.SetToBegin();
    while (mine.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      int32_t code = 0;
      bool isNull = true;
      mine.GetFieldData(1, record.data(), isNull, &code);
      EXPECT_TRUE(shown.insert(code).second) << "shown twice: " << code;
    }
    EXPECT_TRUE(shown == before || shown == after) << shown.size() << " records";
    EXPECT_EQ(shown, after) << "the next operation resyncs";
    EXPECT_EQ(mine.GetRecordCount(), static_cast<int32_t>(shown.size()));
    EXPECT_EQ(peer.Send("quit"), "<gone>");
  }
  session_->SetStrictChangeDetection(false);
}

}  // namespace
}  // namespace korvex
