/*
 * Tests a data directory against real files in temporary folders: deleting and renaming tables,
 * transactions, and backup and restore. The base fixture activates an engine, creates a session on
 * it and opens the directory from that session; the backup fixture adds two tables and a separate
 * folder for the backup file. Failures show in two ways. Table, transaction and open calls raise
 * an error whose code ErrorOf returns, while Backup, Restore and GetBackupInfo return false, with
 * Backup and Restore writing the reason to the log handler. Locks between processes are checked
 * through a peer that works on the same folder and answers text commands.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/storage/engine_settings.h"
#include "engine/values/md5.h"
#include "tests/engine/session/session_tables.h"
#include "tests/engine/storage/tool_process.h"
#include "tests/support/test_tools.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

using testing_support::TempFolder;
using testing_support::ErrorOf;

// A file that cannot be opened reads as an empty vector, so comparing two missing files would
// succeed.
std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation matters where a shorter version is written over a longer file at the same path, as
// the cut backups are.
void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Real table files; size gives roughly the data file's record bytes.
void MakeTableFiles(const std::string& folder, const std::string& name, int blobFields, size_t size, uint8_t) {
  // The division drops the remainder: 100 gives 3, 1000 gives 31, and a size below 32, such as 10
  // or 5, gives 0.
  session_tests::CreateTestTable(folder, name, blobFields, static_cast<int>(size / 32));
}

using tool_process::Peer;

class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TEngineSettings settings = engine.Settings();
    // Several tests wait for a lock to be refused, so few retries and a short wait keep those
    // refusals quick.
    settings.TableReadLockRetryCount = settings.TableWriteLockRetryCount = settings.TableTransLockRetryCount = 3;
    settings.TableReadLockWaitTime = settings.TableWriteLockWaitTime = settings.TableTransLockWaitTime = 1;
    engine.SetSettings(settings);
    // A folder cannot be opened on an inactive engine (KORVEX_LOCKED), so activation has to come
    // before OpenDataDirectory.
    engine.Activate("korvex.lck");
    session = engine.CreateSession();
    directory = session->OpenDataDirectory("Datos", folder.Path());
    // The lines are kept in order, which lets tests check the last one through log.back() as well
    // as search with LogHas.
    directory->SetLogHandler([this](const std::string& text) { log.push_back(text); });
  }

  // Matches the beginning of a line, because some messages end in a time or an error text that a
  // test cannot know beforehand.
  bool LogHas(const std::string& start) const {
    for (const std::string& line : log)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }

  TDataEngine engine;
  TempFolder folder;
  // Both pointers are obtained in SetUp and are not deleted by the fixture.
  TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  std::vector<std::string> log;
};

// ---- Table files -------------------------------------------------------------------

TEST(DataDirectoryInactiveEngine, OpeningFailsWithTheEngineErrorAndCreatesNoLockFile) {
  TempFolder folder;
  TDataEngine engine;
  TDataSession* session = engine.CreateSession();
  EXPECT_EQ(ErrorOf([&] { session->OpenDataDirectory("Datos", folder.Path()); }),
            KORVEX_LOCKED);
  // The refused open must leave nothing behind, not even korvex.lck.
  EXPECT_TRUE(fs::is_empty(folder.Path()));
  // The in-memory database uses no folder and opens while the engine is still inactive.
  EXPECT_NE(session->OpenDataDirectory("Memory", ""), nullptr);
  // Once active, the same session opens it.
  engine.Activate("korvex.lck");
  // The earlier refusal leaves no lasting mark on the session, since the same name and folder now
  // open.
  EXPECT_NE(session->OpenDataDirectory("Datos", folder.Path()), nullptr);
}

// A transaction journal left by a committer that died before any table wrote
// only takes room: opening a directory sweeps it, once a minute per engine,
// and a newly activated engine sweeps at its first open.
TEST(DataDirectorySweep, LeftoverTransactionJournalsGoAtAnEnginesFirstOpen) {
  TempFolder folder;
  // The stream is a temporary, so the file is written and closed at the end of its statement,
  // before the existence check.
  auto leaveJournal = [&](const std::string& name) {
    std::ofstream(folder / name) << "not a journal";
    return fs::exists(folder / name);
  };
  TDataEngine engine;
  engine.Activate("korvex.lck");
  TDataSession* session = engine.CreateSession();
  ASSERT_TRUE(leaveJournal("korvex-1-1.tjn"));
  session->OpenDataDirectory("Uno", folder.Path());
  EXPECT_FALSE(fs::exists(folder / "korvex-1-1.tjn"));

  // This journal appears after the first sweep. Opening under a new name does not sweep again,
  // because the minute is counted for the engine and not for each directory.
  ASSERT_TRUE(leaveJournal("korvex-1-2.tjn"));
  session->OpenDataDirectory("Dos", folder.Path());
  EXPECT_TRUE(fs::exists(folder / "korvex-1-2.tjn")) << "swept again within the minute";

  // Restarting the same engine object takes far less than a minute, so the sweep at the next open
  // comes from the activation and not from elapsed time.
  engine.Deactivate();
  engine.Activate("korvex.lck");
  engine.CreateSession()->OpenDataDirectory("Tres", folder.Path());
  EXPECT_FALSE(fs::exists(folder / "korvex-1-2.tjn"));
}

TEST_F(DataDirectoryTest, DeleteAndRenameTableFiles) {
  // With one BLOB field Clientes gets a .blb file besides .dat and .idx; Tareas has no BLOB fields
  // and no such file.
  MakeTableFiles(folder.Path(), "Clientes", 1, 100, 1);
  MakeTableFiles(folder.Path(), "Tareas", 0, 100, 2);
  EXPECT_EQ(directory->GetDisplayName(), folder.Path());
  std::vector<std::string> names;
  directory->GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Clientes", "Tareas"}));

  // The size tells the two generations of Tareas apart: the first is made from size 100 (3), the
  // second from size 1000 (31).
  uintmax_t firstSize = fs::file_size(folder / "Tareas.dat");
  // With the flag set the rename makes a backup copy: .dat becomes .dbk and .idx becomes .ibk, so
  // the table itself is gone afterwards.
  directory->RenameTable("Tareas", "", true, "Tareas");
  EXPECT_TRUE(fs::exists(folder / "Tareas.dbk"));
  EXPECT_TRUE(fs::exists(folder / "Tareas.ibk"));
  EXPECT_FALSE(fs::exists(folder / "Tareas.dat"));
  // A second backup copy replaces the first.
  MakeTableFiles(folder.Path(), "Tareas", 0, 1000, 3);
  uintmax_t secondSize = fs::file_size(folder / "Tareas.dat");
  ASSERT_NE(firstSize, secondSize);
  // The table name may also be given with its .dat extension.
  directory->RenameTable("Tareas.dat", "", true, "Tareas");
  EXPECT_EQ(fs::file_size(folder / "Tareas.dbk"), secondSize);

  TempFolder other;
  // Without the flag, a folder and a new name move the whole set of files, the .blb included, out
  // of this directory.
  directory->RenameTable("Clientes", other.Path(), false, "Clientes2");
  EXPECT_TRUE(fs::exists(other / "Clientes2.dat"));
  EXPECT_TRUE(fs::exists(other / "Clientes2.blb"));
  EXPECT_FALSE(directory->TableExists("Clientes", false, false));

  MakeTableFiles(folder.Path(), "Equipos", 1, 10, 4);
  directory->DeleteTable("Equipos");
  for (const char* file : {"Equipos.dat", "Equipos.idx", "Equipos.blb"}) EXPECT_FALSE(fs::exists(folder / file));
  // The files went with the first call, so deleting again reports a missing file instead of
  // passing silently. Renaming an unknown table does the same.
  EXPECT_EQ(ErrorOf([&] { directory->DeleteTable("Equipos"); }), KORVEX_OSENOENT);
  EXPECT_EQ(ErrorOf([&] { directory->RenameTable("Nada", "", false, "Algo"); }), KORVEX_OSENOENT);
}

// ---- Transactions --------------------------------------------------------------

TEST_F(DataDirectoryTest, TransactionStartsOnceAndCommitWithoutOneDoesNothing) {
  // Neither call may raise an error when no transaction is running.
  directory->Commit({.ForceFlush = true});
  directory->Rollback(false);
  directory->StartTransaction(false, {});
  EXPECT_TRUE(directory->TransactionActive());
  directory->StartTransaction(false, {"Tareas"});  // ignored: one is running
  // Had the second start taken effect, its table list would have made the transaction restricted.
  EXPECT_FALSE(directory->TransactionRestricted());
  directory->Commit({.ForceFlush = true});
  EXPECT_FALSE(directory->TransactionActive());
}

TEST_F(DataDirectoryTest, FullTransactionBlocksAnotherProcessUntilCommitOrRollback) {
  Peer peer(folder.Path());
  // The peer must have reported itself ready before its answers to commands mean anything.
  ASSERT_EQ(peer.Greeting(), "ready");
  directory->StartTransaction(false, {});
  EXPECT_EQ(peer.Send("write Tareas"), "error 10227");
  directory->Commit({.ForceFlush = true});
  // The peer keeps this write lock until its unwrite command, which is what makes the start below
  // fail.
  EXPECT_EQ(peer.Send("write Tareas"), "ok");
  // Now the peer writes: a transaction here cannot start.
  EXPECT_EQ(ErrorOf([&] { directory->StartTransaction(false, {}); }), KORVEX_TRANSLOCK);
  // A failed start must not count as running, or the next StartTransaction would be ignored as a
  // second one.
  EXPECT_FALSE(directory->TransactionActive());
  EXPECT_EQ(peer.Send("unwrite Tareas"), "ok");

  directory->StartTransaction(false, {});
  EXPECT_EQ(peer.Send("start"), "error 10229");
  directory->Rollback(false);
  // Rollback has to release the lock just as Commit does, so the peer can now run a transaction of
  // its own.
  EXPECT_EQ(peer.Send("start"), "ok");
  EXPECT_EQ(peer.Send("commit"), "ok");
}

TEST_F(DataDirectoryTest, RestrictedTransactionLocksOnlyItsTables) {
  MakeTableFiles(folder.Path(), "Tareas", 0, 10, 1);
  MakeTableFiles(folder.Path(), "Clientes", 0, 10, 2);
  MakeTableFiles(folder.Path(), "Equipos", 0, 10, 3);
  Peer peer(folder.Path());
  ASSERT_EQ(peer.Greeting(), "ready");
  // Names are accepted with or without the .dat extension.
  directory->StartTransaction(false, {"Tareas.dat", "Clientes"});
  EXPECT_TRUE(directory->TransactionRestricted());
  // The tables were opened for the transaction only.
  ASSERT_NE(directory->FindTable("tareas"), nullptr);
  // The table is in the directory's list although no caller has opened it, hence a count of 0. The
  // lookup above also ignores case.
  EXPECT_EQ(directory->FindTable("Tareas")->OpenCount(), 0);
  EXPECT_TRUE(directory->FindTable("Clientes")->InTransaction());
  EXPECT_EQ(peer.Send("write Tareas"), "error 10227");
  EXPECT_EQ(peer.Send("write Clientes"), "error 10227");
  // Equipos is not in the transaction's list, so the peer may lock it for writing.
  EXPECT_EQ(peer.Send("write Equipos"), "ok");
  EXPECT_EQ(peer.Send("unwrite Equipos"), "ok");
  // Two restricted transactions can run at the same time in different processes when their tables
  // differ.
  EXPECT_EQ(peer.Send("start Equipos"), "ok");
  EXPECT_EQ(peer.Send("rollback"), "ok");
  directory->Commit({.ForceFlush = true});
  // Tables opened just for the transaction are closed again when it ends.
  EXPECT_TRUE(directory->Tables().empty());
  EXPECT_EQ(peer.Send("write Tareas"), "ok");

  // A table the peer writes cannot even be read to join; nothing stays locked.
  EXPECT_EQ(ErrorOf([&] { directory->StartTransaction(false, {"Clientes", "Tareas"}); }), KORVEX_READLOCK);
  EXPECT_FALSE(directory->TransactionActive());
  EXPECT_TRUE(directory->Tables().empty());
  // Clientes stood before the blocked Tareas in the list. That the peer can lock it now shows the
  // failed start kept no lock on it.
  EXPECT_EQ(peer.Send("write Clientes"), "ok");
  // A listed table that does not exist fails the start as well.
  EXPECT_EQ(ErrorOf([&] { directory->StartTransaction(false, {"Nada"}); }), KORVEX_OSENOENT);
  EXPECT_FALSE(directory->TransactionActive());
}

// ---- Backup file ---------------------------------------------------------------

class BackupTest : public DataDirectoryTest {
 protected:
  // The override replaces the base SetUp, so it must call it first to have the engine and
  // directory ready.
  void SetUp() override {
    DataDirectoryTest::SetUp();
    // The sizes give 4687 for Clientes and 2187 for Tareas, enough data for compression and for
    // cuts in the middle of a table.
    MakeTableFiles(folder.Path(), "Clientes", 2, 150000, 10);
    MakeTableFiles(folder.Path(), "Tareas", 0, 70000, 20);
  }

  std::string BackupName() const { return backupFolder / "copia.kbk"; }

  // Kept apart from the database folder, so the backup file never lies among the table files.
  TempFolder backupFolder;
};

TEST_F(BackupTest, BackupOfTwoTablesAndRestoreOfOne) {
  std::vector<std::pair<std::string, int>> progress;
  directory->SetProgressHandler([&](const std::string& text, int percent) { progress.emplace_back(text, percent); });
  ASSERT_TRUE(directory->Backup(BackupName(), "Copia diaria", 6, {"Clientes", "Tareas.dat"}, true, true));
  EXPECT_TRUE(LogHas("Backup of database " + folder.Path() + " started at "));
  EXPECT_TRUE(LogHas("Backup file " + BackupName() + " created"));
  std::string blobSize = std::to_string(fs::file_size(folder / "Clientes.blb"));
  std::string indexSize = std::to_string(fs::file_size(folder / "Tareas.idx"));
  EXPECT_TRUE(LogHas("Backing up table Clientes (BLOBs) " + blobSize + " bytes"));
  EXPECT_TRUE(LogHas("Backing up table Tareas (index) " + indexSize + " bytes"));
  // Tareas has no BLOB fields, so no BLOB step may be logged for it.
  EXPECT_FALSE(LogHas("Backing up table Tareas (BLOBs)"));
  EXPECT_TRUE(LogHas("Backup of database " + folder.Path() + " completed at "));
  EXPECT_NE(std::find(progress.begin(), progress.end(), std::make_pair(std::string("Clientes (indexes)"), 100)),
            progress.end());

  std::string description;
  double when = 0;
  std::vector<std::string> names;
  ASSERT_TRUE(directory->GetBackupInfo(BackupName(), description, when, names));
  EXPECT_EQ(description, "Copia diaria");
  EXPECT_GT(when, 40000.0);
  EXPECT_EQ(names, (std::vector<std::string>{"Clientes", "Tareas"}));

  // Restore only Tareas into another database.
  TempFolder target;
  TDataDirectory* other = session->OpenDataDirectory("Otra", target.Path());
  std::vector<std::string> otherLog;
  other->SetLogHandler([&](const std::string& text) { otherLog.push_back(text); });
  // Table names are matched without regard to case, and a name absent from the backup is skipped
  // without failing the restore. The files get the spelling stored in the backup.
  ASSERT_TRUE(other->Restore(BackupName(), {"tareas", "NoEsta"}, true, true));
  EXPECT_EQ(ReadFile(target / "Tareas.dat"), ReadFile(folder / "Tareas.dat"));
  EXPECT_EQ(ReadFile(target / "Tareas.idx"), ReadFile(folder / "Tareas.idx"));
  EXPECT_FALSE(fs::exists(target / "Clientes.dat"));
  EXPECT_EQ(otherLog.back().rfind("Restore of database " + target.Path() + " completed at ", 0), 0u);
  // The wording differs on purpose of the check: backup logs "(index)", while restore logs and the
  // progress text say "(indexes)".
  EXPECT_NE(std::find(otherLog.begin(), otherLog.end(), "Restoring table Tareas (indexes) " + indexSize + " bytes"),
            otherLog.end());
  for (const auto& entry : fs::directory_iterator(target.Path()))  // no staging files left
    EXPECT_TRUE(entry.path().extension() == ".dat" || entry.path().extension() == ".idx" ||
                entry.path().extension() == ".lck")
        << entry.path();
}

TEST_F(BackupTest, RestoreReplacesChangedTableFiles) {
  ASSERT_TRUE(directory->Backup(BackupName(), "", 0, {"Clientes", "Tareas"}, false, false)) << log.back();
  std::vector<uint8_t> clientes = ReadFile(folder / "Clientes.dat");
  MakeTableFiles(folder.Path(), "Clientes", 2, 1000, 99);
  // Makes sure the table really changed; otherwise the comparison after the restore would prove
  // nothing.
  ASSERT_NE(ReadFile(folder / "Clientes.dat"), clientes);
  ASSERT_TRUE(directory->Restore(BackupName(), {"Clientes"}, false, false));
  EXPECT_EQ(ReadFile(folder / "Clientes.dat"), clientes);
}

TEST_F(BackupTest, StreamsHoldTheBytesOrTheCompressedForm) {
  ASSERT_TRUE(directory->Backup(BackupName(), "x", 0, {"Tareas"}, false, false));
  std::vector<uint8_t> plain = ReadFile(BackupName());
  std::vector<uint8_t> data = ReadFile(folder / "Tareas.dat");
  // Header: 16 + 8 + 8 + 2 ("x") + 4 + 7 ("Tareas"); entry: 11 + 4 + 8.
  size_t at = 16 + 8 + 8 + 2 + 4 + 7 + 11 + 4 + 8;
  ASSERT_GE(plain.size(), at + data.size());
  // At level 0 the data file is stored byte for byte.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin() + static_cast<long>(at)));
  // The file opens with the 16-byte digest of the engine's signature, which ties a backup to that
  // signature.
  EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 16),
            std::vector<uint8_t>(engine.SignatureDigest().begin(), engine.SignatureDigest().end()));

  // The same path is used again, and the new backup replaces the old file instead of being added
  // to it.
  ASSERT_TRUE(directory->Backup(BackupName(), "x", 6, {"Tareas"}, false, false));
  std::vector<uint8_t> packed = ReadFile(BackupName());
  MD5Digest tag = MD5OfString("KORVEX_COMP");
  // A compressed stream starts with a 16-byte tag and one byte for the level, 17 in all, so at
  // least one byte must follow them.
  ASSERT_GT(packed.size(), at + 17);
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), packed.begin() + static_cast<long>(at)));
  EXPECT_EQ(packed[at + 16], 6);
  EXPECT_LT(packed.size(), plain.size());
}

TEST_F(BackupTest, BackupUnderAnotherSignatureIsRefused) {
  TDataEngine foreign;
  foreign.SetSignature("'Otra firma'");
  foreign.Activate("korvex.lck");
  // Declared after its engine, so it is destroyed before it.
  TDataSession foreignSession(&foreign);
  TDataDirectory* foreignDirectory = foreignSession.OpenDataDirectory("F", folder.Path());
  ASSERT_TRUE(foreignDirectory->Backup(BackupName(), "", 0, {"Tareas"}, false, false));
  // The name F is opened again below on a different folder.
  foreignSession.CloseDataDirectory(foreignDirectory, false);

  std::string description;
  double when = 0;
  std::vector<std::string> names;
  EXPECT_FALSE(directory->GetBackupInfo(BackupName(), description, when, names));
  TempFolder target;
  TDataDirectory* other = session->OpenDataDirectory("Otra", target.Path());
  std::vector<std::string> otherLog;
  other->SetLogHandler([&](const std::string& text) { otherLog.push_back(text); });
  EXPECT_FALSE(other->Restore(BackupName(), {"Tareas"}, false, false));
  ASSERT_FALSE(otherLog.empty());
  EXPECT_EQ(otherLog.back().rfind("Error during restore of database " + target.Path() + " - ", 0), 0u);
  // The error code is part of the logged text, after the database path.
  EXPECT_NE(otherLog.back().find("12036"), std::string::npos) << otherLog.back();
  EXPECT_FALSE(fs::exists(target / "Tareas.dat"));

  // The default signature's backups are read by any engine.
  TDataEngine plainEngine;
  plainEngine.Activate("korvex.lck");
  TDataSession plainSession(&plainEngine);
  TDataDirectory* plainDirectory = plainSession.OpenDataDirectory("P", folder.Path());
  ASSERT_TRUE(plainDirectory->Backup(BackupName(), "", 0, {"Tareas"}, false, false));
  // The rule works one way: this engine, with its own signature, reads a default backup, while the
  // default engine above refused this one's.
  TDataDirectory* foreignTarget = foreignSession.OpenDataDirectory("F", target.Path());
  EXPECT_TRUE(foreignTarget->GetBackupInfo(BackupName(), description, when, names));
  EXPECT_TRUE(foreignTarget->Restore(BackupName(), {"Tareas"}, false, false));
}

TEST_F(BackupTest, TruncatedBackupFailsAndLeavesTheTableAsItWas) {
  ASSERT_TRUE(directory->Backup(BackupName(), "", 0, {"Clientes", "Tareas"}, false, false));
  std::vector<uint8_t> whole = ReadFile(BackupName());
  // The cuts fall in three places. With an empty description the header's table names start at
  // offset 37, so 40 ends inside the name Clientes; 2000 ends inside the data of Clientes, which
  // starts at 78; 100 bytes short of the end falls in Tareas, the last table.
  for (size_t cut : {whole.size() - 100, size_t{2000}, size_t{40}}) {
    SCOPED_TRACE(cut);
    WriteFile(BackupName(), std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(cut)));
    TempFolder target;
    // Size 5 gives 0, so these files differ from those in the backup and an unwanted replacement
    // would show.
    MakeTableFiles(target.Path(), "Tareas", 0, 5, 77);
    MakeTableFiles(target.Path(), "Clientes", 2, 5, 78);
    std::vector<uint8_t> tareas = ReadFile(target / "Tareas.dat");
    std::vector<uint8_t> tareasIndex = ReadFile(target / "Tareas.idx");
    std::vector<uint8_t> clientes = ReadFile(target / "Clientes.dat");
    TDataDirectory* other = session->OpenDataDirectory("Otra", target.Path());
    std::vector<std::string> otherLog;
    other->SetLogHandler([&](const std::string& text) { otherLog.push_back(text); });
    EXPECT_FALSE(other->Restore(BackupName(), {"Clientes", "Tareas"}, false, false));
    EXPECT_EQ(otherLog.back().rfind("Error during restore of database ", 0), 0u);
    EXPECT_EQ(ReadFile(target / "Tareas.dat"), tareas);
    EXPECT_EQ(ReadFile(target / "Tareas.idx"), tareasIndex);
    // Clientes comes first: restored whole, or (cut inside it) untouched.
    if (cut <= 2000)
      EXPECT_EQ(ReadFile(target / "Clientes.dat"), clientes);
    else
      EXPECT_EQ(ReadFile(target / "Clientes.dat"), ReadFile(folder / "Clientes.dat"));
    for (const auto& entry : fs::directory_iterator(target.Path()))
      EXPECT_NE(entry.path().extension(), ".rst") << entry.path();
    // The folder and the log captured by the handler end with this round, while the session lives
    // on, so the directory is closed first.
    session->CloseDataDirectory(other, false);
  }
}

// A backup file written by hand, with one table entry of the given names.
std::vector<uint8_t> CraftedBackup(TDataEngine& engine, const std::string& dataName, const std::string& indexName) {
  std::vector<uint8_t> bytes(engine.SignatureDigest().begin(), engine.SignatureDigest().end());
  // Writes the lowest byte first: add(4, 8) gives 04 followed by seven zero bytes.
  auto add = [&](uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  // The length is a single byte, so a text can hold up to 255 characters; "evil" takes 5 bytes.
  auto text = [&](const std::string& value) {
    bytes.push_back(static_cast<uint8_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
  };
  add(42600, 8);
  add(0, 8);
  text("");
  // One table is announced in the header, followed by its name; the entry with its file names
  // comes after that.
  add(1, 4);
  text("evil");
  text(dataName);
  add(0, 4);
  // The 8-byte length must match the bytes that follow, here four of 0x41. The index part below
  // has the same form but without the 4-byte field before its length.
  add(4, 8);
  add(0x41414141, 4);
  text(indexName);
  add(4, 8);
  add(0x42424242, 4);
  return bytes;
}

TEST_F(BackupTest, CraftedEntryNamesAreRefused) {
  TempFolder outer;
  // The database sits one level down, so a file written through "../" would land in outer, where
  // the listing below finds it.
  std::string inner = outer / "db";
  fs::create_directory(inner);
  TDataDirectory* target = session->OpenDataDirectory("Db", inner);
  struct Case {
    std::string data;
    std::string index;
  };
  // Besides paths in several forms, the rows try an index name that belongs to another table, a
  // data name equal to the index name, and a drive prefix. One bad name of the two is enough for
  // refusal.
  const Case cases[] = {
      {"../evil.dat", "../evil.idx"}, {"..\\evil.dat", "evil.idx"}, {"/tmp/evil.dat", "evil.idx"},
      {"sub/evil.dat", "evil.idx"},   {"evil.dat", "../evil.idx"},  {"evil.dat", "Clientes.idx"},
      {"..", "evil.idx"},             {"evil.idx", "evil.idx"},     {"c:evil.dat", "evil.idx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " " + c.index);
    WriteFile(BackupName(), CraftedBackup(engine, c.data, c.index));
    // The entry's table name is evil in each case, so it is selected, and the refusal has to come
    // from its file names.
    EXPECT_FALSE(target->Restore(BackupName(), {"evil", "..", "Clientes"}, false, false));
    for (const auto& entry : fs::recursive_directory_iterator(outer.Path()))
      EXPECT_TRUE(entry.path() == inner || entry.path().filename() == "korvex.lck") << entry.path();
  }
  // The same file with plain names restores.
  WriteFile(BackupName(), CraftedBackup(engine, "evil.dat", "evil.idx"));
  // Shows that the crafted layout itself is valid, so the refusals above are due to the names and
  // not to a malformed file.
  EXPECT_TRUE(target->Restore(BackupName(), {"evil"}, false, false));
  EXPECT_EQ(ReadFile(inner + "/evil.dat"), (std::vector<uint8_t>{0x41, 0x41, 0x41, 0x41}));
}

TEST_F(BackupTest, MemoryDatabaseBacksUpAndRestores) {
  ASSERT_TRUE(directory->Backup(BackupName(), "", 3, {"Clientes", "Tareas"}, false, false));
  TDataDirectory* memory = session->OpenDataDirectory("Memory", "");
  ASSERT_TRUE(memory->Restore(BackupName(), {"Clientes", "Tareas"}, false, false));
  EXPECT_TRUE(memory->TableExists("Clientes", false, false));
  // The restored files live in the engine's memory, so they are looked up through the engine and
  // not on disk.
  EXPECT_TRUE(engine.FileExists("Clientes.blb", true));
  std::string memoryBackup = backupFolder / "memoria.kbk";
  ASSERT_TRUE(memory->Backup(memoryBackup, "", 0, {"Clientes"}, false, false));
  TempFolder target;
  TDataDirectory* other = session->OpenDataDirectory("Otra", target.Path());
  ASSERT_TRUE(other->Restore(memoryBackup, {"Clientes"}, false, false));
  // The BLOB file has now gone from disk to memory and back through two backups, one compressed
  // and one not, and must still be identical.
  EXPECT_EQ(ReadFile(target / "Clientes.blb"), ReadFile(folder / "Clientes.blb"));
}

TEST_F(BackupTest, TablesAreBackedUpWithTheirHeadersChecked) {
  // Tables with BLOB fields pass the check, and restore whole.
  ASSERT_TRUE(directory->Backup(BackupName(), "", 0, {"Clientes"}, false, true));
  TempFolder target;
  TDataDirectory* other = session->OpenDataDirectory("Otra", target.Path());
  ASSERT_TRUE(other->Restore(BackupName(), {"Clientes"}, false, false));
  EXPECT_EQ(ReadFile(target / "Clientes.blb"), ReadFile(folder / "Clientes.blb"));
  // Opening with the header check repeats on the restored copy what the backup checked on the
  // source.
  TDataTable* restored = other->OpenTable("Clientes", "", {.CheckHeaders = true});
  EXPECT_EQ(restored->GetBlobFieldCount(), 2);
  other->CloseTable(restored);

  // A field definition whose default does not suit its type fails the backup.
  {
    // Opening for both input and output keeps the file's contents, so just two bytes change. The
    // block closes the stream, which puts them on disk before the backup reads the table.
    std::fstream data(folder / "Tareas.dat", std::ios::in | std::ios::out | std::ios::binary);
    data.seekp(512 + 378);
    data.write("\x01x", 2);
  }
  // The earlier successful backup is removed so that the last check can tell whether the failed
  // one left a file.
  fs::remove(BackupName());
  EXPECT_FALSE(directory->Backup(BackupName(), "", 0, {"Tareas"}, false, true));
  EXPECT_TRUE(LogHas("Error during backup of database " + folder.Path() + " - "));
  EXPECT_FALSE(fs::exists(BackupName()));
}

TEST_F(BackupTest, FailedBackupLeavesNoFile) {
  // Tareas exists and comes first, so the backup fails on the second name and must not leave a
  // file holding just one table.
  EXPECT_FALSE(directory->Backup(BackupName(), "", 0, {"Tareas", "NoExiste"}, false, false));
  EXPECT_FALSE(fs::exists(BackupName()));
  EXPECT_EQ(log.back().rfind("Error during backup of database " + folder.Path() + " - ", 0), 0u);
  std::string description;
  double when = 0;
  std::vector<std::string> names;
  // For a missing file the call returns false and does not raise an error.
  EXPECT_FALSE(directory->GetBackupInfo(BackupName(), description, when, names));
}

}  // namespace
}  // namespace korvex
