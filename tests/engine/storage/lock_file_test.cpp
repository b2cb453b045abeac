/*
 * Exercises the lock file through which sessions and processes share one database directory: its
 * header, which numbers the tables, and the byte ranges locked for headers, transactions, tables
 * and records. Tests built on the fixture open a TDataDirectoryLocks over a directory, obtain
 * table locks from it by name, and compare return values, error codes and the raw bytes of the
 * file. Competition comes from a LockHolder process driven by text commands, from a second session
 * in the same process, or from a lock the test places itself. Open has to come before any table
 * lock is requested, and settings are given to the engine before Activate.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/storage/lock_file.h"
#include "platform/os/disk_calls.h"
#include "tests/engine/storage/tool_process.h"
#include "tests/support/test_tools.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/test_clock.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

using testing_support::TempFolder;
using testing_support::ErrorOf;

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Opening for output truncates, so the previous content is replaced whole. The stream is a
// temporary, so the data is flushed and the file closed by the end of the statement.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A lock file header: counter, size, length-prefixed names.
std::vector<uint8_t> Header(uint32_t counter, const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes;
  auto put32 = [&](uint32_t v) {
    // Lowest byte first, whatever the host's byte order: 14 becomes 14, 0, 0, 0.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The size field counts its own four bytes but not the counter. For T1 and Orders it is 4 + (1 +
  // 2) + (1 + 6) = 14.
  uint32_t size = 4;
  for (const std::string& name : names) size += 1 + static_cast<uint32_t>(name.size());
  put32(counter);
  put32(size);
  for (const std::string& name : names) {
    // The length takes a single byte, so this helper can only describe names of up to 255
    // characters.
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  return bytes;
}

// A directory on disk as the lock code sees it. It keeps a reference to the engine, which must
// outlive it, and the path ends in a separator so that file names and patterns can be appended
// directly.
class Folder : public TLockDirectory {
 public:
  Folder(TDataEngine& engine, const std::string& path) : engine_(engine), path_(path + "/") {}
  std::string DirectoryPath() const override { return path_; }
  bool InMemory() const override { return false; }
  std::string DisplayName() const override { return "Datos"; }
  std::vector<std::string> TableNames() override {
    std::vector<std::string> names;
    engine_.ListFiles(false, path_ + "*.dat", names, false);
    return names;
  }

 private:
  TDataEngine& engine_;
  std::string path_;
};

using tool_process::LockHolder;

// Gives each test its own activated engine and temporary folder. Sessions are created inside the
// tests, so they are destroyed before the engine and directory they point to.
class LockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TEngineSettings settings = engine.Settings();
    // Few retries with short waits, so that the tests which expect a lock to be refused reach
    // their error quickly.
    settings.TableReadLockRetryCount = settings.TableWriteLockRetryCount = settings.TableTransLockRetryCount = 3;
    settings.TableReadLockWaitTime = settings.TableWriteLockWaitTime = settings.TableTransLockWaitTime = 1;
    engine.SetSettings(settings);
    engine.Activate("korvex.lck");
  }
  std::string LockPath() const { return folder / "korvex.lck"; }

  TDataEngine engine;
  TempFolder folder;
  // Declared last because its initializer uses both engine and folder; members are built in
  // declaration order.
  Folder directory{engine, folder.Path()};
};

// Pins the exact offsets, since every program sharing a database must lock the same bytes. From
// the top, 4294967295, the header region takes 65535 bytes, the transaction region the 4096 below
// it, and then each table 65535 more.
TEST(LockRegionsTest, LayoutCountedDownFromTheTop) {
  TDataEngine engine;
  engine.Activate("korvex.lck");
  const TLockLayout& layout = engine.LockLayout();
  EXPECT_EQ(HeaderRegionStart(layout), 4'294'901'760u);
  EXPECT_EQ(TransactionRegionStart(layout), 4'294'897'664u);
  // Slots count downwards: slot 1 has the byte just under the header region, and slot 4096 the
  // lowest byte of the transaction region.
  EXPECT_EQ(TransactionByteOffset(layout, 1), 4'294'901'759u);
  EXPECT_EQ(TransactionByteOffset(layout, 4096), TransactionRegionStart(layout));
  // 4294897664 - 65535 = 4294832129 for slot 1; slot 4096 starts 4096 * 65535 bytes below the
  // transaction region, which is also where the region for all tables begins.
  EXPECT_EQ(TableRegionStart(layout, 1), 4'294'832'129u);
  EXPECT_EQ(TableRegionStart(layout, 4096), 4'026'466'304u);
  EXPECT_EQ(AllTablesRegionStart(layout), 4'026'466'304u);
  EXPECT_EQ(AllTablesRegionStart(layout) + 4096ull * 65535, TransactionRegionStart(layout));
  EXPECT_EQ(RecordLockOffset(layout, 1), 4'294'967'294u);
  // Record locks run down from the top, so the whole-table lock sits below the highest record
  // number, here 200000000, and the semaphores below that.
  EXPECT_EQ(WholeTableLockStart(layout), 4'294'967'295u - 200'000'000u);
  EXPECT_EQ(SemaphoreLockOffset(layout, engine.MaxRecordCount(), 1), 4'294'967'295u - 200'000'000u - 1);

  TDataEngine large;
  TEngineSettings settings = large.Settings();
  settings.LargeFileSupport = true;
  large.SetSettings(settings);
  large.Activate("korvex.lck");
  // With large file support the same layout hangs from the largest signed 64-bit value, and the
  // record limit grows to 1000000000.
  EXPECT_EQ(HeaderRegionStart(large.LockLayout()), 9'223'372'036'854'775'807ull - 65535);
  EXPECT_EQ(WholeTableLockStart(large.LockLayout()), 9'223'372'036'854'775'807ull - 1'000'000'000);
}

TEST_F(LockFileTest, NewTablesAreAppendedToTheHeader) {
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  ASSERT_FALSE(locks.ReadOnly());
  // A lock file created for an empty directory starts with counter 1 and no names.
  EXPECT_EQ(FileBytes(LockPath()), Header(1, {}));

  EXPECT_EQ(locks.GetTableLocks("T1").Slot(), 1);
  EXPECT_EQ(locks.GetTableLocks("Orders").Slot(), 2);
  EXPECT_EQ(locks.GetTableLocks("ORDERS").Slot(), 2);  // names ignore case
  // The counter went from 1 to 3, one step per added table. The lookup of ORDERS changed nothing,
  // and the name keeps the spelling it was first added with.
  EXPECT_EQ(FileBytes(LockPath()), Header(3, {"T1", "Orders"}));
  // Spelled out byte by byte so that the format is also checked without the Header helper.
  EXPECT_EQ(FileBytes(LockPath()),
            (std::vector<uint8_t>{3, 0, 0, 0, 14, 0, 0, 0, 2, 'T', '1', 6, 'O', 'r', 'd', 'e', 'r', 's'}));
}

TEST_F(LockFileTest, ANewLockFileListsTheTablesOfTheDirectory) {
  WriteBytes(folder / "T1.dat", {1});
  WriteBytes(folder / "Orders.dat", {1});
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  EXPECT_EQ(FileBytes(LockPath()), Header(1, {"Orders", "T1"}));  // the directory's listing order
  // The slot is the name's position in the header, counted from one, not the order in which the
  // files were created.
  EXPECT_EQ(locks.GetTableLocks("t1").Slot(), 2);
}

TEST_F(LockFileTest, AnotherProcessSeesAndAddsTheSameSlots) {
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  locks.GetTableLocks("T1");
  locks.GetTableLocks("Orders");

  LockHolder other(folder.Path());
  ASSERT_EQ(other.Greeting(), "ready");
  EXPECT_EQ(other.Send("slots"), "slots 2 T1 Orders");
  EXPECT_EQ(other.Send("slot orders"), "slot 2");
  EXPECT_EQ(other.Send("slot Clients"), "slot 3");

  // The count belongs to the header last loaded here, so the other process's addition shows only
  // after LoadHeader, as a single step.
  uint32_t counter = locks.ChangeCount();
  locks.LoadHeader();
  EXPECT_EQ(locks.ChangeCount(), counter + 1);
  ASSERT_EQ(locks.Slots().size(), 3u);
  // The list is indexed from zero while slots count from one, so index 2 holds slot 3.
  EXPECT_EQ(locks.Slots()[2]->TableName(), "Clients");
  EXPECT_EQ(locks.GetTableLocks("Clients").Slot(), 3);
  EXPECT_EQ(locks.GetTableLocks("Tareas").Slot(), 4);
  EXPECT_EQ(other.Send("slot Tareas"), "slot 4");
}

// Slots only grow at the end of the list, so a table already listed here
// keeps its slot without a look at the header; a new one still waits for the
// header's lock and is added after what others added meanwhile.
TEST_F(LockFileTest, AKnownSlotNeedsNoHeaderLookANewOneWaitsForTheHeader) {
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  ASSERT_EQ(locks.GetTableLocks("T1").Slot(), 1);

  const int holder = ::open(LockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // Zero-initialized because open file description locks require l_pid to be 0.
  struct flock region {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(HeaderRegionStart(engine.LockLayout()));
  region.l_len = 65535;
  // A lock owned by the open file description conflicts with the session's locks even within one
  // process. It also survives WriteBytes opening and closing the same file, which would drop an
  // ordinary process-owned fcntl lock.
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &region), 0);
  // The locks are advisory and lie far beyond the file's content, so this write goes through while
  // the header region is held.
  WriteBytes(LockPath(), Header(7, {"T1", "Clientes"}));  // another user added one meanwhile
  // Answered from the slots already known; asking for the header lock here would stall, since this
  // same thread holds it.
  EXPECT_EQ(locks.GetTableLocks("t1").Slot(), 1);
  std::atomic<int32_t> added{0};
  // Runs in its own thread because the call blocks until the main thread releases the region; the
  // result is atomic because both threads touch it.
  std::thread adder([&] { added = locks.GetTableLocks("Tareas").Slot(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(added.load(), 0) << "a new table waits for the header";
  region.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &region), 0);
  adder.join();
  ::close(holder);
  // Slot 3, not 2: after getting the lock the session reads the header again, finds Clientes in
  // slot 2 and appends behind it. The counter likewise continues from the 7 in the file to 8.
  EXPECT_EQ(added.load(), 3);
  EXPECT_EQ(FileBytes(LockPath()), Header(8, {"T1", "Clientes", "Tareas"}));
}

TEST_F(LockFileTest, AWritersTableLockKeepsReadersOfThatTableOut) {
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  LockHolder other(folder.Path());
  ASSERT_EQ(other.Greeting(), "ready");

  // The other process writes T1: reading T1 fails after the retries here,
  // Orders stays readable.
  ASSERT_EQ(other.Send("write T1"), "ok");
  EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("T1").ReadLock(); }), KORVEX_READLOCK);
  EXPECT_FALSE(locks.GetTableLocks("T1").ReadLocked());
  EXPECT_TRUE(locks.GetTableLocks("Orders").ReadLock());
  EXPECT_FALSE(locks.GetTableLocks("Orders").ReadLock());  // already held
  // WriteLock(true) takes the table's transaction byte as well as its table region. The region is
  // refused here, so the byte already taken must be released, or other writers would stay blocked.
  EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("T1").WriteLock(true); }), KORVEX_WRITELOCK);
  EXPECT_FALSE(locks.GetTableLocks("T1").TransactionLocked());  // the byte went back

  // Readers block a writer; readers do not block each other.
  EXPECT_EQ(other.Send("read Orders"), "ok");
  EXPECT_EQ(other.Send("write Orders"), "error 10227");
  EXPECT_EQ(other.Send("unwrite T1"), "ok");
  EXPECT_TRUE(locks.GetTableLocks("T1").ReadLock());
  // Released first, because a read lock held by any session would refuse a writer.
  locks.GetTableLocks("T1").ReadUnlock();

  // Here writing T1 now keeps the other process out.
  EXPECT_TRUE(locks.GetTableLocks("T1").WriteLock(true));
  EXPECT_EQ(other.Send("read T1"), "error 10225");
  locks.GetTableLocks("T1").WriteUnlock(true);
  EXPECT_EQ(other.Send("read T1"), "ok");
}

TEST_F(LockFileTest, TheDatabaseTransactionLockStopsEveryWriterButNoReader) {
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  LockHolder other(folder.Path());
  ASSERT_EQ(other.Greeting(), "ready");
  // The database lock covers the whole transaction region and so the byte of every table. Writers
  // that need their byte fail, while readers use only the table region and are not affected.
  ASSERT_EQ(other.Send("trans"), "ok");

  EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("T1").WriteLock(true); }), KORVEX_WRITELOCK);
  EXPECT_EQ(ErrorOf([&] { locks.LockTransaction(); }), KORVEX_TRANSLOCK);
  EXPECT_TRUE(locks.GetTableLocks("T1").ReadLock());
  EXPECT_EQ(other.Send("untrans"), "ok");
  locks.GetTableLocks("T1").ReadUnlock();
  EXPECT_TRUE(locks.GetTableLocks("T1").WriteLock(true));
  locks.GetTableLocks("T1").WriteUnlock(true);

  // Two sessions of one process exclude each other the same way.
  Folder sameDirectory(engine, folder.Path());
  TDataDirectoryLocks second(sameDirectory, &engine);
  second.Open();
  locks.LockTransaction();
  EXPECT_TRUE(locks.GetTableLocks("T1").TransactionLocked());
  EXPECT_EQ(ErrorOf([&] { second.GetTableLocks("T1").WriteLock(true); }), KORVEX_WRITELOCK);
  EXPECT_EQ(other.Send("write Orders"), "error 10227");
  locks.UnlockTransaction();
  EXPECT_FALSE(locks.GetTableLocks("T1").TransactionLocked());
  // The result tells whether the transaction byte was taken by this call, not whether the lock
  // succeeded. The table lock is held all the same, as the refused read from the other process
  // shows.
  EXPECT_FALSE(second.GetTableLocks("T1").WriteLock(false));  // no byte taken
  EXPECT_EQ(other.Send("read T1"), "error 10225");
  // The argument repeats what WriteLock was told, so that only what was taken is given back.
  second.GetTableLocks("T1").WriteUnlock(false);
}

// The transaction region has one byte per slot, 4096 in all, so slot 4096 is the last. A refused
// table must leave both the names and the counter in the file as they were.
TEST_F(LockFileTest, The4097thTableFailsWithDatabaseFull) {
  std::vector<std::string> names;
  for (int i = 1; i <= 4096; ++i) names.push_back("T" + std::to_string(i));
  WriteBytes(LockPath(), Header(7, names));
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  EXPECT_EQ(locks.Slots().size(), 4096u);
  EXPECT_EQ(locks.GetTableLocks("t4096").Slot(), 4096);
  EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("Extra"); }), KORVEX_DATABASEFULL);
  EXPECT_EQ(FileBytes(LockPath()), Header(7, names));
  EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("T1"); }), 0);  // the header lock was given back
}

TEST_F(LockFileTest, TheCounterWrapsToOne) {
  WriteBytes(LockPath(), Header(0xFFFFFFFFu, {"T1"}));
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  EXPECT_EQ(locks.GetTableLocks("Orders").Slot(), 2);
  // The step after 0xFFFFFFFF gives 1; zero is skipped.
  EXPECT_EQ(FileBytes(LockPath()), Header(1, {"T1", "Orders"}));
}

TEST_F(LockFileTest, AHeaderWhoseSizesDoNotHoldIsRefused) {
  std::vector<uint8_t> bytes = Header(2, {"T1"});
  // Offset 8 follows the counter and the size, so it is the length byte of the first name. It
  // claims 200 bytes in a header of 11.
  bytes[8] = 200;  // the name runs past the header
  WriteBytes(LockPath(), bytes);
  // Created before Open so that the waiting done there is counted by this clock.
  testing_support::TestClock clock;
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  EXPECT_GE(clock.Slept(), std::chrono::seconds(1)) << "another user may be writing the header: try for a second";
  // The lock file cannot be trusted: nothing may be written through it.
  EXPECT_TRUE(locks.ReadOnly());
  EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("T1").WriteLock(true); }), KORVEX_OSEACCES);
}

TEST_F(LockFileTest, AReadOnlyLockFileRefusesEveryWrite) {
  WriteBytes(LockPath(), Header(1, {"T1"}));
  // Replaces the whole mode, which leaves no write bit for anyone.
  fs::permissions(LockPath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  ASSERT_TRUE(locks.ReadOnly());

  TDataTableLocks& table = locks.GetTableLocks("T1");
  EXPECT_TRUE(table.ReadLock());  // reading takes no lock
  table.ReadUnlock();
  EXPECT_EQ(ErrorOf([&] { table.WriteLock(true); }), KORVEX_OSEACCES);
  EXPECT_FALSE(table.WriteLocked());
  EXPECT_EQ(ErrorOf([&] { locks.WriteLockAll(); }), KORVEX_OSEACCES);
  // A table not in the header still gets a lock object, but its slot cannot be recorded, so the
  // file compared below is unchanged.
  EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("New").WriteLock(true); }), KORVEX_OSEACCES);
  EXPECT_EQ(FileBytes(LockPath()), Header(1, {"T1"}));
}

TEST_F(LockFileTest, ADirectoryWhereNoLockFileCanBeCreatedIsReadOnly) {
  os::DiskCalls calls = os::SystemDiskCalls();
  // Refuses only opens that could create a file. Others are passed to the system's own call, so
  // the rest of the directory remains readable.
  calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) {
      errno = EACCES;
      return -1;
    }
    return os::SystemDiskCalls().open(path, flags, mode);
  };
  os::ScopedDiskCalls denied(calls);
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  EXPECT_TRUE(locks.ReadOnly());
  EXPECT_FALSE(fs::exists(LockPath()));
  // Without a lock file there is nothing to lock, so reading is allowed and writing is refused, as
  // with a read-only one.
  EXPECT_TRUE(locks.GetTableLocks("T1").ReadLock());
  EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("T1").WriteLock(true); }), KORVEX_OSEACCES);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A slot may be used only once it is in the file. If the session kept Orders as slot 2 after the
// failed write, it would share that slot's bytes with Clients, which another process adds next.
TEST_F(LockFileTest, AFailedHeaderWriteAddsNoSlot) {
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  locks.GetTableLocks("T1");
  {
    os::DiskCalls calls = os::SystemDiskCalls();
    // Both write and pwrite fail, so the test holds whichever of them the header is written with.
    // The real calls return at the end of the block.
    calls.write = [](int, const void*, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    calls.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    os::ScopedDiskCalls full(calls);
    EXPECT_EQ(ErrorOf([&] { locks.GetTableLocks("Orders"); }), KORVEX_WRITEERR);
  }
  EXPECT_EQ(locks.Slots().size(), 1u);
  // Another process takes the next slot; here the table gets the one after.
  LockHolder other(folder.Path());
  EXPECT_EQ(other.Send("slot Clients"), "slot 2");
  EXPECT_EQ(locks.GetTableLocks("Orders").Slot(), 3);
  EXPECT_EQ(locks.GetTableLocks("Clients").Slot(), 2);
  // Counter 1 at creation, 2 with T1, 3 with Clients and 4 with Orders; the failed attempt left no
  // step behind.
  EXPECT_EQ(FileBytes(LockPath()), Header(4, {"T1", "Clients", "Orders"}));
}

TEST_F(LockFileTest, TablesWrittenUnderTheSessionsOwnDatabaseLocksKeepThoseLocks) {
  TDataDirectoryLocks locks(directory, &engine);
  locks.Open();
  locks.GetTableLocks("T1");
  LockHolder other(folder.Path());
  locks.LockTransaction();

  // Written outside the transaction: the table's byte lies inside the
  // region already held, for slots made before and after the lock alike.
  for (const char* name : {"T1", "New"}) {
    TDataTableLocks& table = locks.GetTableLocks(name);
    EXPECT_TRUE(table.TransactionLocked()) << name;
    // False because the byte was already held through the database lock, so this call did not add
    // it.
    EXPECT_FALSE(table.WriteLock(true)) << name;
    // Must not unlock the byte: releasing one byte inside a locked range would leave a hole in it,
    // and other processes could then write this table during the transaction.
    EXPECT_EQ(ErrorOf([&] { table.WriteUnlock(true); }), 0) << name;
    EXPECT_TRUE(table.TransactionLocked()) << name;
  }
  EXPECT_EQ(other.Send("write New"), "error 10227");
  locks.UnlockTransaction();
  EXPECT_EQ(other.Send("write New"), "ok");
  EXPECT_EQ(other.Send("unwrite New"), "ok");

  // The same rule for the lock on all tables: a slot created afterwards already lies inside the
  // locked region, and unlocking the single table must not open it.
  locks.WriteLockAll();
  TDataTableLocks& table = locks.GetTableLocks("Later");
  EXPECT_TRUE(table.WriteLocked());
  EXPECT_FALSE(table.WriteLock(false));
  EXPECT_EQ(ErrorOf([&] { table.WriteUnlock(false); }), 0);
  EXPECT_EQ(other.Send("read Later"), "error 10225");
  locks.WriteUnlockAll();
  // The reference obtained before is still used here, so table lock objects have to stay in place
  // while their session lives.
  EXPECT_FALSE(table.WriteLocked());
  EXPECT_EQ(other.Send("read Later"), "ok");
}

// In-memory databases keep their lock file in the engine's memory files;
// two sessions of the process exclude each other through it.
class MemoryDirectory : public TLockDirectory {
 public:
  std::string DirectoryPath() const override { return "\\memory\\Temporal\\"; }
  bool InMemory() const override { return true; }
  std::string DisplayName() const override { return "Temporal"; }
  std::vector<std::string> TableNames() override { return {"Notas"}; }
};

TEST_F(LockFileTest, InMemoryDatabasesLockThroughAMemoryLockFile) {
  MemoryDirectory memory;
  TDataDirectoryLocks first(memory, &engine);
  first.Open();
  ASSERT_FALSE(first.ReadOnly());
  EXPECT_TRUE(engine.FileExists("\\memory\\Temporal\\korvex.lck", true));
  // The disk folder of the fixture must stay untouched.
  EXPECT_FALSE(fs::exists(LockPath()));

  TDataDirectoryLocks second(memory, &engine);
  second.Open();
  EXPECT_EQ(second.GetTableLocks("notas").Slot(), 1);
  EXPECT_TRUE(first.GetTableLocks("Notas").WriteLock(true));
  EXPECT_EQ(ErrorOf([&] { second.GetTableLocks("Notas").ReadLock(); }), KORVEX_READLOCK);
  first.GetTableLocks("Notas").WriteUnlock(true);
  EXPECT_TRUE(second.GetTableLocks("Notas").ReadLock());
  // The second session still holds its read lock, so the writer is refused in turn.
  EXPECT_EQ(ErrorOf([&] { first.GetTableLocks("Notas").WriteLock(true); }), KORVEX_WRITELOCK);
}

}  // namespace
}  // namespace korvex
