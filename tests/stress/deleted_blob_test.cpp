// A deleted record with a memo: its chain goes to the free chain and the
// record names no first block any more, so the engine's verification finds
// the table clean; recovering the record still finds the memo by its stamp.
// (Deleted records once kept their first block, and verification reported
// each of them as an invalid BLOB offset.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/blob_handles.h"
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/sql/query_statement.h"
#include "tests/stress/stress_support.h"
#include "tests/support/engine_test_support.h"

namespace korvex::stress {
namespace {

using testing_support::Field;

// Plays one scenario twice, deleting through SQL and then through a cursor, each time with a fresh
// folder and engine. A first session builds a table of three records with memos and deletes the
// middle one. When its scope has closed, a second session verifies the table, repairs it with
// recovery and reads the memo sizes back. Verification has to come before the repair, which would
// change the state being checked.
TEST(DeletedBlob, LeavesNoFirstBlockAndComesBackByItsStamp) {
  for (const bool bySql : {false, true}) {
    SCOPED_TRACE(bySql ? "SQL DELETE" : "cursor delete");
    testing_support::TempFolder folder;
    TDataEngine engine;
    engine.Activate("korvex.lck");
    {
      TDataSession session(&engine);
      TDataDirectory* directory = session.OpenDataDirectory("Datos", folder.Path());
      {
        TDataCursor creator(*directory);
        creator.SetTableName("Notas");
        creator.Modes().Exclusive = true;
        TIndexDefinitions indexes{};
        // Field numbers start at 1, so this keys the index on Id, while the index and key-part
        // arrays start at 0.
        indexes[0].FieldNumbers[0] = 1;
        indexes[0].Unique = true;
        creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                            {Field(1, "Id", dtInteger), Field(2, "Texto", dtBlob, 0, stMemo)}, 0, indexes);
      }
      TDataCursor cursor(*directory);
      cursor.SetTableName("Notas");
      cursor.OpenCursor();
      std::vector<uint8_t> record = cursor.NewRecord();
      for (int32_t id = 1; id <= 3; ++id) {
        // The length tells the records apart later: 700, 1400 and 2100 bytes for Ids 1, 2 and 3.
        const std::string text(700 * id, static_cast<char>('a' + id));
        cursor.InitRecord(record.data());
        cursor.SetFieldData(1, record.data(), false, false, &id);
        cursor.OpenBlob(2, record.data(), kBlobReadWrite);
        cursor.PutBlob(2, record.data(), 0, text.data(), static_cast<int32_t>(text.size()));
        cursor.AppendRecord(record.data());
        // Handles are let go only after the append, so the memo is still open when its record is
        // stored and the next pass starts with none.
        cursor.FreeAllBlobs(true);
      }
      if (bySql) {
        TQueryStatement statement(*directory);
        statement.Prepare("DELETE FROM Notas WHERE Id = 2");
        TDataCursor* result = nullptr;
        statement.Execute(result);
      } else {
        cursor.SetToBegin();
        // Ids were appended in ascending order, so the second read leaves Id 2 in the buffer for
        // the delete.
        cursor.GetNextRecord(record.data());
        cursor.GetNextRecord(record.data());
        cursor.DeleteRecord(record.data(), false);
      }
    }
    TDataSession session(&engine);
    TDataDirectory* directory = session.OpenDataDirectory("Datos", folder.Path());
    EXPECT_EQ(VerifyFindings(*directory, "Notas"), std::vector<std::string>{});

    TDataCursor repairer(*directory);
    repairer.SetTableName("Notas");
    repairer.Modes().Exclusive = true;
    RepairTable(repairer, {.RecoverDeleted = true});
    TDataCursor cursor(*directory);
    cursor.SetTableName("Notas");
    cursor.OpenCursor();
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    std::vector<int32_t> sizes;
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      // OpenBlob returns the memo's size, so lengths are compared here, not contents.
      sizes.push_back(cursor.OpenBlob(2, record.data(), kBlobRead));
      cursor.FreeBlob(2, record.data());
    }
    // An unrecovered record would leave only 700 and 2100; one back without its memo would spoil
    // the 1400.
    EXPECT_EQ(sizes, (std::vector<int32_t>{700, 1400, 2100}));
  }
}

}  // namespace
}  // namespace korvex::stress
