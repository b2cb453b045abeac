// A writer that the maintenance crash test kills: sets up table "T" in a
// folder, or runs one BLOB write, alter, index addition or maintenance
// operation on it and dies at the N-th write call of it.
//
//   maintenance_crash_writer <folder> setup
//   maintenance_crash_writer <folder> <operation> <killAt>
//       killAt 0 runs to the end and prints "writes <count>".
//
// T: Id INTEGER (primary index), Name STRING(12) (unique index "ByName"),
// Amount INTEGER, Notes memo. Setup appends ids 1 to 40 (name "N<id>",
// amount id * 7 % 13, memo MemoText(id, MemoLength(id)), none for every
// seventh id) and deletes ids 10 and 20.
// Operations:
//   memo      rewrites the memo of id 5 with 9000 bytes
//   memotx    one transaction: clears the memo of 6, shortens that of 7,
//             deletes 8 and appends 100 with a 4000-byte memo
//   alter     adds field 5 "Extra" INTEGER and widens Name to 20
//   addindex  adds the index "ByAmount" on Amount
//   adduniq   adds the unique index "ByAmount" on Amount, the records whose
//             amount an earlier one has leaving the table (with their memos),
//             with caches too small to hold what changes
//   optimize  rebuilds the table in the order of "ByName"
//   repair    repairs the table, rebuilding every index
//   import    imports <folder>/import.txt (written by setup: ids 200 to 229)
// An operation prefixed eio_ (full_, denied_) does not die at the counted
// write: that write fails with EIO (it and every write after it with ENOSPC;
// it and every later call of its kind with EACCES), and the writer goes on
// to print "writes" or "error".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/blob_handles.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/maintenance/table_alter.h"
#include "engine/maintenance/table_copy.h"
#include "engine/maintenance/table_repair.h"
#include "engine/maintenance/table_transfer.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"
#include "tests/support/engine_test_support.h"
#include "tests/tools/common/tool_support.h"
#include "tests/tools/stress_worker/stress_layout.h"

using namespace korvex;
using testing_support::Field;

namespace {

constexpr int kNotes = 4;

std::vector<TFieldDefinition> Fields(uint16_t nameSize) {
  return {Field(1, "Id", dtInteger), Field(2, "Name", dtString, nameSize), Field(3, "Amount", dtInteger),
          Field(kNotes, "Notes", dtBlob, 0, stMemo)};
}

TIndexDefinitions Indexes() {
  TIndexDefinitions indexes{};
  indexes[0].FieldNumbers[0] = 1;
  indexes[0].Unique = true;
  indexes[1].Name = "ByName";
  indexes[1].FieldNumbers[0] = 2;
  indexes[1].Unique = true;
  return indexes;
}

int32_t MemoLength(int32_t id) { return id % 7 == 0 ? 0 : id * 137 % 3000 + (id % 5 == 0 ? 6000 : 1); }

class Table {
 public:
  Table(TDataDirectory& directory) : cursor_(directory) {
    cursor_.SetTableName("T");
    cursor_.OpenCursor();
    cursor_.SetIndexNumber(0);
    record_ = cursor_.NewRecord();
  }
  void Append(int32_t id, int32_t memoLength) {
    uint8_t* record = record_.data();
    cursor_.InitRecord(record);
    const std::string name = "N" + std::to_string(id);
    const int32_t amount = id * 7 % 13;
    cursor_.SetFieldData(1, record, false, false, &id);
    cursor_.SetFieldData(2, record, false, false, name.c_str());
    cursor_.SetFieldData(3, record, false, false, &amount);
    if (memoLength > 0) PutMemo(record, stress_layout::MemoText(static_cast<uint32_t>(id), memoLength));
    cursor_.AppendRecord(record);
    cursor_.FreeAllBlobs(true);
  }
  void SetMemo(int32_t id, const std::string& text) {
    uint8_t* record = Edit(id);
    PutMemo(record, text);
    cursor_.ModifyRecord(record);
    cursor_.FreeAllBlobs(true);
  }
  void Delete(int32_t id) { cursor_.DeleteRecord(Edit(id), false); }

 private:
  void PutMemo(uint8_t* record, const std::string& text) {
    cursor_.OpenBlob(kNotes, record, kBlobReadWrite);
    cursor_.TruncateBlob(kNotes, record, 0);
    if (!text.empty()) cursor_.PutBlob(kNotes, record, 0, text.data(), static_cast<int32_t>(text.size()));
  }
  uint8_t* Edit(int32_t id) {
    uint8_t* record = record_.data();
    TKeyBuffer key{};
    cursor_.ClearRecord(record);
    cursor_.SetFieldData(1, record, false, false, &id);
    cursor_.BuildKey(record, key.data());
    if (!cursor_.SearchKey(key.data(), false, false) || cursor_.GetCurRecord(record, false) != 0 ||
        cursor_.GetCurRecord(record, true) != 0)
      GetDataEngine()->RaiseError(KORVEX_RECNOTFOUND);
    return record;
  }

  TDataCursor cursor_;
  std::vector<uint8_t> record_;
};

void Setup(TDataDirectory& directory) {
  {
    TDataCursor creator(directory);
    creator.SetTableName("T");
    creator.Modes().Exclusive = true;
    TNewTableOptions options;
    options.IndexPageSize = 1024;
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false, Fields(12), 1, Indexes());
  }
  Table table(directory);
  for (int32_t id = 1; id <= 40; ++id) table.Append(id, MemoLength(id));
  for (int32_t id : {10, 20}) table.Delete(id);
  FILE* lines = std::fopen((directory.Path() + "import.txt").c_str(), "w");
  for (int id = 200; id < 230; ++id) std::fprintf(lines, "%d,\"I%d\",%d\n", id, id, id % 11);
  std::fclose(lines);
}

// An exclusive cursor on T, closed (for the whole-table operations).
struct Exclusive {
  explicit Exclusive(TDataDirectory& directory) : cursor(directory) {
    cursor.SetTableName("T");
    cursor.Modes().Exclusive = true;
  }
  TDataCursor cursor;
};

void RunOperation(TDataDirectory& directory, std::string operation, int64_t killAt) {
  int failWith = 0;
  if (operation.starts_with("eio_") || operation.starts_with("full_") || operation.starts_with("denied_")) {
    failWith = operation.starts_with("eio_") ? EIO : operation.starts_with("full_") ? ENOSPC : EACCES;
    operation = operation.substr(operation.find('_') + 1);
  }
  const bool failStays = failWith == ENOSPC;
  const bool failKindStays = failWith == EACCES;
  if (operation == "memo" || operation == "memotx") {
    Table table(directory);
    tool_support::KillAtWrite counting(killAt, false, failWith, failStays, failKindStays);
    if (operation == "memo") {
      table.SetMemo(5, stress_layout::MemoText(55, 9000));
    } else {
      directory.StartTransaction(true, {"T"});
      table.SetMemo(6, "");
      table.SetMemo(7, stress_layout::MemoText(77, 300));
      table.Delete(8);
      table.Append(100, 4000);
      directory.Commit({.LocalOnly = true});
    }
    std::printf("writes %lld\n", static_cast<long long>(counting.Writes()));
    return;
  }
  // Counted until the cursor has closed (an exclusive table writes at its close).
  tool_support::KillAtWrite counting(killAt, false, failWith, failStays, failKindStays);
  auto work = std::make_unique<Exclusive>(directory);
  TDataCursor& cursor = work->cursor;
  if (operation == "addindex" || operation == "adduniq" || operation == "import") cursor.OpenCursor();
  if (operation == "alter") {
    AlterTable(cursor, {}, [] {
      std::vector<TFieldDefinition> fields = Fields(20);
      fields.push_back(Field(5, "Extra", dtInteger));
      return fields;
    }(), 1, Indexes());
  } else if (operation == "addindex") {
    TIndexDefinition index;
    index.Name = "ByAmount";
    index.FieldNumbers[0] = 3;
    cursor.AddSecondaryIndex(index);
  } else if (operation == "adduniq") {
    TIndexDefinition index;
    index.Name = "ByAmount";
    index.FieldNumbers[0] = 3;
    index.Unique = true;
    cursor.AddSecondaryIndex(index, true);
  } else if (operation == "optimize") {
    OptimizeTable(cursor, "ByName", false);
  } else if (operation == "repair") {
    RepairTable(cursor, {.ForceIndexRebuild = true});
  } else if (operation == "import") {
    std::vector<const TFieldDefinition*> fields;
    for (int n = 1; n <= 3; ++n) fields.push_back(&cursor.GetFieldDef(n));
    ImportTable(cursor, directory.Path() + "import.txt", {}, fields, false);
  } else {
    std::exit(3);
  }
  // Closed here, not by the destructor: a failed close is reported.
  if (cursor.IsOpen()) cursor.CloseCursor();
  work.reset();
  std::printf("writes %lld\n", static_cast<long long>(counting.Writes()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  TDataEngine engine;
  if (std::string(argv[2]).ends_with("adduniq")) {
    // Caches of a few records and blocks: the records that leave write
    // their memos' blocks and records out before the build ends.
    TEngineSettings settings = engine.Settings();
    settings.MaxTableDataBufferSize = 1024;
    settings.MaxTableBlobBufferSize = 2048;
    engine.SetSettings(settings);
  }
  engine.Activate(engine.Settings().LockFileName);
  TDataSession* session = engine.CreateSession();
  TDataDirectory* directory = session->OpenDataDirectory("Crash", argv[1]);
  try {
    const std::string operation = argv[2];
    if (operation == "setup") Setup(*directory);
    else if (argc >= 4) RunOperation(*directory, operation, std::atoll(argv[3]));
    else return 3;
  } catch (const EKORVEXEngineError& error) {
    std::printf("error %u %s\n", error.ErrorCode(), error.what());
    return 5;
  }
  return 0;
}
