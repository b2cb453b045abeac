/*
 * Tests copying a table, optimizing it in place, and finishing a file swap that was cut short. The
 * fixture builds a table whose text order is the reverse of its Id order, with two deleted slots
 * and some memos, so a list of Ids shows both the order used and whether deleted slots were
 * dropped. OptimizeTable leaves a ".swap" note while it exchanges files, and opening the table
 * completes the swap. Replaced disk calls make a rename fail or count folder listings.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "engine/cursor/table_swap.h"
#include "engine/maintenance/blob_values.h"
#include "engine/maintenance/table_copy.h"
#include "platform/os/disk_calls.h"
#include "tests/engine/maintenance/maintenance_fixture.h"
#include "tests/support/test_clock.h"

namespace korvex {
namespace {

using testing::Field;

class CopyingTables : public testing::MaintenanceTest {
 protected:
  // "Clientes": Id (primary), Texto (unique index PorTexto), five records
  // appended with Texto in reverse order, the second and fourth deleted.
  void MakeClients(const std::string& name = "Clientes") {
    CreateTable(name, {Field(1, "Id", dtInteger), Field(2, "Texto", dtString, 20), Field(3, "Nota", dtBlob, 0, stMemo)});
    TDataCursor& cursor = Open(name, true);
    for (int32_t id = 1; id <= 5; ++id) {
      std::vector<uint8_t> record = cursor.NewRecord();
      cursor.InitRecord(record.data());
      // Id 1 gets "e" and Id 5 gets "a". Read by PorTexto, the live records come out as 5, 3, 1.
      const std::string text(1, static_cast<char>('f' - id));
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.SetFieldData(2, record.data(), false, false, text.c_str());
      // A memo of a few blocks on the first and the last record.
      if (id % 4 == 1) WriteStoredBlob(cursor, 3, record.data(), Memo(id));
      // WriteStoredBlob has already stored the memo and put its reference into the buffer, so the
      // append is told to keep it.
      cursor.AppendRecord(record.data(), {.KeepBlobReferences = true});
    }
    for (int32_t id : {2, 4}) {
      std::vector<uint8_t> record = cursor.NewRecord();
      cursor.SetToBegin();
      // Leaves the wanted record in the buffer for DeleteRecord. The search starts from the
      // beginning for each of the two Ids.
      while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk && IntegerOf(cursor, record.data(), 1) != id) {
      }
      cursor.DeleteRecord(record.data(), false);
    }
    cursor.CloseCursor();
  }

  // The content depends on the Id: Id 1 starts with 1, 8, 15 and Id 5 with 5, 12, 19. Memos that
  // changed places would therefore be noticed.
  static std::vector<uint8_t> Memo(int32_t id) {
    std::vector<uint8_t> bytes(1500);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(id));
    return bytes;
  }

  // Id of every physical record (-1 for a deleted slot) and the RecordIDs.
  std::vector<int32_t> Slots(TDataCursor& cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record = cursor.NewRecord();
    for (uint32_t n = 1; n <= cursor.GetPhysicalRecordCount(); ++n) {
      cursor.ReadRecord(n, false, false, record.data(), 0);
      ids.push_back(TDataCursor::GetRecordStatus(record.data()) == rsDeleted ? -1 : IntegerOf(cursor, record.data(), 1));
    }
    return ids;
  }

  // Opening is part of the check, not just a way to read: a swap left unfinished is completed at
  // this point.
  std::vector<int32_t> SlotsOf(const std::string& name) {
    TDataCursor& cursor = Open(name);
    std::vector<int32_t> slots = Slots(cursor);
    cursor.CloseCursor();
    return slots;
  }
};

TEST_F(CopyingTables, CopiesWhatTheCursorShowsWithOrWithoutIndexes) {
  MakeClients();
  TDataCursor& source = Open("Clientes");
  source.SetIndexName("PorTexto");
  CopyTable(source, "", "Copia", true);
  TDataCursor& copy = Open("Copia");
  // The copy's physical order is the source cursor's index order, and the deleted records 2 and 4
  // take no slot.
  EXPECT_EQ(Slots(copy), (std::vector<int32_t>{5, 3, 1}));
  EXPECT_TRUE(copy.IndexNameExists("PorTexto"));
  std::vector<uint8_t> record = copy.NewRecord();
  copy.ReadRecord(1, false, false, record.data(), 0);
  // The first record keeps RecordID 5 from the source and is not renumbered to 1.
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), 5);
  copy.CloseCursor();

  // Again under the same name, without indexes: replaced, no secondary index.
  CopyTable(source, "", "Copia", false);
  TDataCursor& bare = Open("Copia");
  // The count leaves the primary index out, so 0 means that no secondary index came along.
  EXPECT_EQ(bare.GetIndexCount(), 0);
  EXPECT_TRUE(bare.HasDefaultPrimaryIndex());
  EXPECT_EQ(bare.GetIndexDef(kFullTextSlot).FieldNumbers[0], 0);
  // Leaving the indexes out of the copy does not change the order, which still comes from the
  // source cursor's PorTexto.
  EXPECT_EQ(Slots(bare), (std::vector<int32_t>{5, 3, 1}));
}

class ServerCopies : public CopyingTables {
 protected:
  void SetUp() override {
    // Server mode is switched on before the base SetUp, so whatever that sets up already runs in
    // this mode.
    engine_.SetIsServer(true);
    CopyingTables::SetUp();
  }
};

TEST_F(ServerCopies, OnlyIntoADatabaseTheUserMayCreateTablesIn) {
  MakeClients();
  TDataCursor& source = Open("Clientes");
  std::vector<std::pair<int32_t, std::string>> checked;
  // Gives the same folder for any database name, so the difference between the two copies below
  // comes from the rights check alone.
  session_->SetDatabaseDirectoryHandler([&](const std::string&, std::string& directory) { directory = folder_; });
  session_->SetRightsCheckHandler([&](int32_t operation, const std::string& database) {
    checked.emplace_back(operation, database);
    if (database == "Privada") throw std::runtime_error("denied");
  });
  EXPECT_THROW(CopyTable(source, "Privada", "Copia", true), std::runtime_error);
  // The handler's exception leaves CopyTable unchanged, and no table file is there afterwards.
  EXPECT_FALSE(Exists("Copia.dat"));
  CopyTable(source, "Abierta", "Copia", true);
  EXPECT_TRUE(Exists("Copia.dat"));
  // One check for each copy, the refused one included.
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[1].first, 4);
}

TEST_F(CopyingTables, OptimizeDropsDeletedRecordsAndKeepsBackups) {
  MakeClients();
  TDataCursor& cursor = NewCursor("Clientes");
  cursor.Modes().Exclusive = true;
  std::vector<int> reported;
  cursor.SetProgressEvent([&](int percent) { reported.push_back(percent); });
  // Returns the number of records carried over: five less the two deleted.
  EXPECT_EQ(OptimizeTable(cursor, "PorTexto", false), 3);
  EXPECT_EQ(reported.back(), 100);
  TDataCursor& optimized = Open("Clientes");
  EXPECT_EQ(Slots(optimized), (std::vector<int32_t>{5, 3, 1}));
  std::vector<uint8_t> record = optimized.NewRecord();
  // Physical records 1 and 3 are Ids 5 and 1, the two with memos. Id 3 between them never had one
  // and must read back empty.
  for (uint32_t n : {1u, 3u}) {
    optimized.ReadRecord(n, false, false, record.data(), 0);
    EXPECT_EQ(ReadStoredBlob(optimized, 3, record.data()), Memo(IntegerOf(optimized, record.data(), 1)));
  }
  optimized.ReadRecord(2, false, false, record.data(), 0);
  EXPECT_TRUE(ReadStoredBlob(optimized, 3, record.data()).empty());
  optimized.CloseCursor();
  for (const char* backup : {"Clientes.dbk", "Clientes.ibk", "Clientes.bbk"}) EXPECT_TRUE(Exists(backup)) << backup;
  EXPECT_FALSE(Exists("Clientes.swap"));
  // Primary order, without backups.
  std::filesystem::remove(FileOf("Clientes.dbk"));
  EXPECT_EQ(OptimizeTable(cursor, "", true), 3);
  EXPECT_EQ(SlotsOf("Clientes"), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_FALSE(Exists("Clientes.dbk"));
  // The six entries are the three table files, the .ibk and .bbk backups from the first run and
  // the lock file; the .dbk was removed above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 6)
      << "only the table, its three old backups and the lock file";
  // An unknown index name is refused, and the table keeps the order of the last run.
  EXPECT_EQ(ErrorOf([&] { OptimizeTable(cursor, "Nada", true); }), 10022);
  EXPECT_EQ(SlotsOf("Clientes"), (std::vector<int32_t>{1, 3, 5}));
}

// A swap cut short at any of its moves (a failing rename stands for a
// crash there) leaves the note, and the next open finishes the swap.
TEST_F(CopyingTables, AnInterruptedSwapIsFinishedByTheNextOpen) {
  // The swap makes six renames here. Rounds 1 to 6 fail one of them each, and round 7 never
  // reaches its number and runs through as the undisturbed case.
  for (int failAt = 1; failAt <= 7; ++failAt) {
    SCOPED_TRACE(failAt);
    const std::string name = "Swap" + std::to_string(failAt);
    MakeClients(name);
    platform::os::DiskCalls failing = platform::os::SystemDiskCalls();
    int renames = 0;
    failing.renameNoReplace = [&](const char* from, const char* to) {
      // Fails just the chosen call and sets errno as a real rename would; the other calls go to
      // the system.
      if (++renames == failAt) {
        errno = EIO;
        return -1;
      }
      return platform::os::SystemDiskCalls().renameNoReplace(from, to);
    };
    TDataCursor& cursor = NewCursor(name);
    cursor.Modes().Exclusive = true;
    uint16_t error = 0;
    {
      // The failing calls are in force inside this block alone, so the open that finishes the swap
      // works with the real ones.
      platform::os::ScopedDiskCalls scoped(failing);
      error = ErrorOf([&] { OptimizeTable(cursor, "PorTexto", false); });
    }
    const bool interrupted = failAt <= 6;
    EXPECT_EQ(error, interrupted ? 11047 : 0);
    // Has to be looked at before SlotsOf, whose open removes the note.
    EXPECT_EQ(Exists(name + ".swap"), interrupted);
    EXPECT_EQ(SlotsOf(name), (std::vector<int32_t>{5, 3, 1}));
    EXPECT_FALSE(Exists(name + ".swap"));
    EXPECT_TRUE(Exists(name + ".dbk"));
  }
  // A note without its end line is from a swap that never began.
  MakeClients("Partial");
  WriteText("Partial.swap", FileOf("Partial.dat").string() + "\t" + FileOf("Partial.dbk").string() + "\n");
  // The deleted slots are still there, so the incomplete note was dropped without its move being
  // carried out.
  EXPECT_EQ(SlotsOf("Partial"), (std::vector<int32_t>{1, -1, 3, -1, 5}));
  EXPECT_FALSE(Exists("Partial.swap"));
}

// A folder seen without notes is answered by one look at its status while
// it stays unchanged; a note left since, in another spelling, is found.
TEST_F(CopyingTables, ANoteLeftAfterTheFolderWasSeenWithoutNotesIsStillFound) {
  MakeClients();
  // The folder's last change lies well in the past for this clock.
  testing_support::TestClock clock(std::chrono::system_clock::now() + std::chrono::minutes(1));
  int listings = 0;
  platform::os::DiskCalls counting = platform::os::SystemDiskCalls();
  counting.listFolder = [&](const char* folder, std::vector<std::string>& names) {
    ++listings;
    return platform::os::SystemDiskCalls().listFolder(folder, names);
  };
  {
    platform::os::ScopedDiskCalls scoped(counting);
    EXPECT_EQ(SlotsOf("Clientes"), (std::vector<int32_t>{1, -1, 3, -1, 5}));
    // How many listings the first open needs does not matter; the second must add none.
    const int first = listings;
    EXPECT_EQ(SlotsOf("Clientes"), (std::vector<int32_t>{1, -1, 3, -1, 5}));
    EXPECT_EQ(listings, first) << "the unchanged folder was listed again";
  }
  // A swap under the lower-case name cut short at its first move.
  platform::os::DiskCalls failing = platform::os::SystemDiskCalls();
  failing.renameNoReplace = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  // The lower-case name also goes into the note's file name, while the table is opened below as
  // "Clientes".
  TDataCursor& cursor = NewCursor("clientes");
  cursor.Modes().Exclusive = true;
  {
    platform::os::ScopedDiskCalls scoped(failing);
    EXPECT_EQ(ErrorOf([&] { OptimizeTable(cursor, "PorTexto", false); }), 11047);
  }
  ASSERT_TRUE(Exists("clientes.swap"));
  // The optimized order shows that the open did not rely on its earlier answer for this folder,
  // but found the note and finished the swap.
  EXPECT_EQ(SlotsOf("Clientes"), (std::vector<int32_t>{5, 3, 1}));
  EXPECT_FALSE(Exists("clientes.swap"));
}

}  // namespace
}  // namespace korvex
