// Table definition and maintenance through our server on loopback: one
// scripted session gives the same results on a local directory and through
// the server, every request checks the right its effects need, and
// malformed requests are refused while the session keeps working.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/blob_handles.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/remote_table_ops.h"
#include "engine/maintenance/table_alter.h"
#include "engine/maintenance/table_copy.h"
#include "engine/maintenance/table_repair.h"
#include "engine/maintenance/table_stream.h"
#include "engine/maintenance/table_transfer.h"
#include "engine/maintenance/table_upgrade.h"
#include "engine/remote/remote_session.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/index_file.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/server/loopback_server.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing_support::ErrorOf;
using testing_support::Field;

// Field numbers follow the order in which CreateObras lists the fields. They serve both index
// definitions and the reading and writing of field data.
constexpr int kId = 1;
constexpr int kNombre = 2;
constexpr int kNotas = 3;

// Script and the helpers take a TDataDirectory or a TDataCursor, so the same code runs on the
// local directory, the server's folder and the remote session. Only the directory passed in
// decides which path is tested.
class RemoteTableTest : public testing_support::LoopbackServerTest {
 protected:
  void SetUp() override {
    // "jefe" may do everything; "escritor" only reads and writes records;
    // "anotador" reads and inserts.
    StartServer({.Prefix = "rtable",
                 .Databases = {{"Datos", "datos"}, {"Otra", "otra"}},
                 .Users = {{"jefe", {{"Datos", TConfiguration::GetAllRights()}, {"Otra", TConfiguration::GetAllRights()}}},
                           {"escritor", {{"Datos", RightRead | RightInsert | RightUpdate | RightDelete}}},
                           {"anotador", {{"Datos", RightRead | RightInsert}}}},
                 .LocalSession = true,
                 .DefaultUser = "jefe"});
  }

  // With otherRights 0 the user gets no grant at all on "Otra", rather than a grant with empty
  // rights.
  void AddUser(const std::string& user, uint32_t rights, uint32_t otherRights) {
    std::vector<std::pair<std::string, uint32_t>> grants{{"Datos", rights}};
    if (otherRights != 0) grants.emplace_back("Otra", otherRights);
    LoopbackServerTest::AddUser(user, grants);
  }

  // Hides the base method to set the open mode. The cursor comes back closed, so a caller can
  // still create the table or work on it whole before opening it.
  TDataCursor& NewCursor(TDataDirectory& directory, const std::string& table, bool exclusive = true) {
    TDataCursor& cursor = LoopbackServerTest::NewCursor(directory, table);
    cursor.Modes().Exclusive = exclusive;
    return cursor;
  }

  // "Obras": Id (primary key), Nombre, Notas (memo).
  static void CreateObras(TDataCursor& cursor) {
    // Slot 0 is the primary key. The index count passed to CreateTable is 0 because it covers
    // secondary indexes only, and GetIndexCount counts the same way.
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = kId;
    cursor.CreateTable({.Description = "Obras"}, nullptr, TCharSet{}, TCharSet{}, false,
                       {Field(kId, "Id", dtInteger), Field(kNombre, "Nombre", dtString, 20),
                        Field(kNotas, "Notas", dtBlob, 0, stMemo)},
                       0, indexes);
  }

  // "Obras" with rows records, made on the server's folder without the server.
  void MakeServerTable(int rows) {
    // This exclusive cursor lives only as long as the call, so the table is free when a test then
    // opens it through the server.
    TDataCursor cursor(*serverFolder);
    cursor.SetTableName("Obras");
    cursor.Modes().Exclusive = true;
    CreateObras(cursor);
    cursor.OpenCursor();
    Fill(cursor, rows);
  }

  // Names fall as ids rise: id 1 is "N99", id 9 is "N91". A walk by name therefore runs opposite
  // to one by id, which shows which index is active. This holds up to id 90, while the number
  // keeps two digits. Every third record also gets a memo; the others leave Notas null.
  static void Fill(TDataCursor& cursor, int rows) {
    for (int id = 1; id <= rows; ++id) {
      std::vector<uint8_t> record = cursor.NewRecord();
      cursor.SetFieldData(kId, record.data(), false, false, &id);
      // Twenty characters and a closing zero, matching the field size in CreateObras. The zero
      // fill ends shorter names.
      char name[21] = {};
      const std::string text = "N" + std::to_string(100 - id);
      std::memcpy(name, text.data(), text.size());
      cursor.SetFieldData(kNombre, record.data(), false, false, name);
      if (id % 3 == 0) {
        const std::string memo = "nota de la obra " + std::to_string(id);
        // The memo is written through the record buffer before the append, so the record goes into
        // the table with its memo already attached.
        cursor.OpenBlob(kNotas, record.data(), kBlobReadWrite);
        cursor.PutBlob(kNotas, record.data(), 0, memo.data(), static_cast<int32_t>(memo.size()));
      }
      cursor.AppendRecord(record.data());
      // The record buffer ends with this pass of the loop, so the blob opened on it is released
      // first.
      cursor.FreeAllBlobs(true);
    }
  }

  // Gives "id:name", with ":memo" added only when Notas is not null, so record 3 of Fill reads
  // "3:N97:nota de la obra 3" and record 2 just "2:N98".
  static std::string Show(TDataCursor& cursor, uint8_t* record) {
    int32_t id = 0;
    // Room for the 30 characters the script's restructure gives Nombre.
    char name[31] = {};
    bool isNull = false;
    cursor.GetFieldData(kId, record, isNull, &id);
    cursor.GetFieldData(kNombre, record, isNull, name);
    std::string text = std::to_string(id) + ":" + name;
    // Without a target buffer the call only answers whether the memo is null.
    cursor.GetFieldData(kNotas, record, isNull, nullptr);
    if (!isNull) {
      // OpenBlob returns the blob's size, which sizes the string before the read. The handle is
      // released at once, so showing many records leaves none open on the shared buffer.
      const int32_t size = cursor.OpenBlob(kNotas, record, kBlobRead);
      std::string memo(static_cast<size_t>(size), '\0');
      cursor.GetBlob(kNotas, record, 0, memo.data(), size);
      cursor.FreeBlob(kNotas, record);
      text += ":" + memo;
    }
    return text;
  }

  // Lists the table in the order of the active index and moves the cursor to its end. The record
  // count is asked for separately from the rows, so a count that disagrees with the records shows
  // up in the text. Two filled rows give "count=2 1:N99 2:N98".
  static std::string Walk(TDataCursor& cursor) {
    std::string text = "count=" + std::to_string(cursor.GetRecordCount());
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) text += " " + Show(cursor, record.data());
    return text;
  }

  // A missing file gives an empty string, not an error, so a caller comparing two files must also
  // check that one of them has content. Binary mode keeps line ends as they were written.
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // One maintenance session on a directory; exportName names the export
  // file as that side sees it. Every result goes into the log.
  std::vector<std::string> Script(TDataDirectory& directory, const std::string& exportName) {
    std::vector<std::string> log;
    // Logs the error code alone, without its message, so comparing two logs checks that both sides
    // fail with the same code at the same step.
    auto error = [&](const std::string& step, const std::function<void()>& action) {
      log.push_back(step + " error=" + std::to_string(ErrorOf(action)));
    };
    TDataCursor& cursor = NewCursor(directory, "Obras");
    CreateObras(cursor);
    error("create again", [&] { CreateObras(cursor); });
    cursor.OpenCursor();
    Fill(cursor, 9);
    log.push_back("filled " + Walk(cursor));

    // Indexes.
    TIndexDefinition byName;
    byName.Name = "PorNombre";
    byName.FieldNumbers[0] = kNombre;
    cursor.AddSecondaryIndex(byName);
    // The script never sets KeySize, so logging it after the call compares what each side leaves
    // in the caller's definition.
    log.push_back("indexes " + std::to_string(cursor.GetIndexCount()) + " key " + std::to_string(byName.KeySize));
    cursor.SetIndexName("PorNombre");
    log.push_back("by name " + Walk(cursor));
    // Same name and field as the index just added, so the add must fail.
    TIndexDefinition duplicate = byName;
    error("index exists", [&] { cursor.AddSecondaryIndex(duplicate); });
    error("unknown index", [&] { cursor.DeleteIndex("Ninguno"); });

    // A copy of a record with a memo gets a memo of its own.
    std::vector<uint8_t> record = cursor.NewRecord();
    // PorNombre is still active, so the fourth record is "N94", id 6. Its id is a multiple of 3,
    // so it has the memo that the copy needs.
    cursor.SetToBegin();
    for (int i = 0; i < 4; ++i) cursor.GetNextRecord(record.data());
    log.push_back("source " + Show(cursor, record.data()));
    std::vector<uint8_t> copy = cursor.NewRecord();
    log.push_back("clone " + std::to_string(cursor.CloneCurRecord(copy.data())));
    const int32_t newId = 50;
    // The clone still carries id 6. It needs an id of its own before the append, or it would
    // collide in the primary key.
    cursor.SetFieldData(kId, copy.data(), false, false, &newId);
    const std::string extra = " (copia)";
    const int32_t size = cursor.GetBlobSize(kNotas, copy.data());
    // Writing at the current size adds to the end of the memo: 17 bytes of "nota de la obra 6"
    // plus 8 bytes of " (copia)". If both records shared one memo, the walk below would show the
    // longer text for id 6 too.
    cursor.PutBlob(kNotas, copy.data(), size, extra.data(), static_cast<int32_t>(extra.size()));
    cursor.AppendRecord(copy.data());
    cursor.FreeAllBlobs(true);
    log.push_back("cloned " + Walk(cursor));

    // Streams and delimited text.
    const std::vector<uint8_t> values = SaveToStream(cursor, smValues);
    const std::vector<uint8_t> full = SaveToStream(cursor, smCopy);
    log.push_back("streams " + std::to_string(values.size()) + " " + std::to_string(full.size()));
    // Notas is left out, so the text file cannot bring the memos back. From the import on, the
    // records show no memo part.
    std::vector<const TFieldDefinition*> columns = {&cursor.GetFieldDefByName("Id"),
                                                    &cursor.GetFieldDefByName("Nombre")};
    ExportTable(cursor, exportName, {.Delimiter = ';'}, columns, true);
    // The index being deleted is the active one, so the log also records which index takes over.
    cursor.DeleteIndex("PorNombre");
    log.push_back("dropped index " + std::to_string(cursor.GetIndexCount()) + " active " +
                  std::to_string(cursor.ActiveIndex()));
    cursor.EmptyTable();
    log.push_back("emptied " + Walk(cursor));
    // The stream was saved while the table held all ten records, the clone included, so loading it
    // into the emptied table must bring back the memos as well.
    LoadFromStream(cursor, full.data(), full.size(), smCopy);
    log.push_back("loaded " + Walk(cursor));
    // Emptied again, as the import brings the same ids that the stream has just loaded.
    cursor.EmptyTable();
    ImportTable(cursor, exportName, {.Delimiter = ';'}, {}, true);
    log.push_back("imported " + Walk(cursor));
    // Only the first 20 bytes of a valid stream are offered, so the load starts on good data and
    // then runs out.
    error("bad stream", [&] { LoadFromStream(cursor, values.data(), 20, smValues); });
    // An empty database name keeps the copy in the same directory, where TableExists then looks
    // for it. The copy is taken before the restructure and so keeps the old three fields.
    CopyTable(cursor, "", "ObrasCopia", true);
    log.push_back("copied " + std::to_string(directory.TableExists("ObrasCopia", false, false)));
    cursor.CloseCursor();

    // Whole-table work on the closed table.
    int progressReports = 0;
    // Only whether progress arrived goes into the log, not how often, so the two sides may report
    // a different number of times.
    cursor.SetProgressEvent([&](int) { ++progressReports; });
    TAlterTableOptions alter;
    alter.Options.Description = "Obras cambiadas";
    alter.SuppressBackups = true;
    // Nombre grows from 20 to 30 characters and Importe is new. Existing records must keep their
    // id and name through the change, which the walk after reopening shows.
    std::vector<TFieldDefinition> fields = {Field(kId, "Id", dtInteger), Field(kNombre, "Nombre", dtString, 30),
                                            Field(kNotas, "Notas", dtBlob, 0, stMemo),
                                            Field(4, "Importe", dtInteger)};
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = kId;
    indexes[1].Name = "PorImporte";
    indexes[1].FieldNumbers[0] = 4;
    // The count of 1 stands for PorImporte in slot 1; the primary key in slot 0 is not counted.
    AlterTable(cursor, alter, fields, 1, indexes);
    log.push_back(std::string("altered progress ") + (progressReports > 0 ? "yes" : "no"));
    std::vector<std::string> repairLog;
    // The number of lines is logged, not their text, so both sides must report equally much.
    cursor.SetLogEvent([&](const std::string& line) { repairLog.push_back(line); });
    log.push_back("verify " + std::to_string(RepairTable(cursor, {.VerifyOnly = true})) + " lines " +
                  std::to_string(repairLog.size()));
    OptimizeTable(cursor, "PorImporte", true);
    error("upgrade current", [&] { UpgradeTable(cursor, false, false); });
    cursor.OpenCursor();
    log.push_back("reopened fields " + std::to_string(cursor.FieldCount()) + " indexes " +
                  std::to_string(cursor.GetIndexCount()) + " " + Walk(cursor));
    // A unique index over names held twice: the handler lets the second go.
    std::string lost;
    cursor.SetDataLostEvent([&](TDataLossCause cause, const std::string& context, bool& continueFlag, bool&) {
      lost += std::to_string(cause) + ":" + context + " ";
      // Lets the build of the index carry on without the record.
      continueFlag = true;
    });
    TIndexDefinition unique;
    unique.Name = "Unico";
    unique.Unique = true;
    unique.FieldNumbers[0] = kNombre;
    // Ten records go in, and id 50 has the name "N94" from its source, id 6. One of the two must
    // go; id 50 is lost and nine remain.
    cursor.AddSecondaryIndex(unique);
    log.push_back("unique lost " + lost + Walk(cursor));
    cursor.DeleteAllIndexes();
    log.push_back("no indexes " + std::to_string(cursor.GetIndexCount()) + " " + Walk(cursor));
    cursor.CloseCursor();

    // The copy, renamed and deleted.
    TDataCursor& other = NewCursor(directory, "ObrasCopia");
    other.OpenCursor();
    log.push_back("copy " + std::to_string(other.GetIndexCount()) + " " + Walk(other));
    // Renaming and deleting are done on a closed cursor, like the other whole-table work.
    other.CloseCursor();
    other.RenameTable("ObrasB");
    log.push_back("renamed " + std::to_string(directory.TableExists("ObrasCopia", false, false)) +
                  std::to_string(directory.TableExists("ObrasB", false, false)));
    // DeleteTable acts on the table the cursor names, so the cursor is pointed at the new name
    // first.
    other.SetTableName("ObrasB");
    other.DeleteTable();
    log.push_back("deleted " + std::to_string(directory.TableExists("ObrasB", false, false)));
    error("delete missing", [&] { other.DeleteTable(); });
    return log;
  }

};

TEST_F(RemoteTableTest, AScriptedMaintenanceSessionGivesTheSameResultsLocallyAndThroughTheServer) {
  // The local side takes a full path for the export file. The remote side may give a plain name
  // only, since the server chooses the folder.
  const std::vector<std::string> expected = Script(*localDirectory, (folder / "local" / "obras.txt").string());
  const std::vector<std::string> got = Script(RemoteDirectory(), "obras.txt");
  EXPECT_EQ(expected, got);
  // The server asked this side about the record the unique index loses.
  const std::string lost = "unique lost 1:Unico count=9 1:N99 2:N98 3:N97 4:N96 5:N95 6:N94 7:N93 8:N92 9:N91";
  // Two equal logs could still be wrong in the same way, so one line is also checked against fixed
  // text: cause 1, the index name as context, and nine records left without id 50.
  EXPECT_NE(std::find(got.begin(), got.end(), lost), got.end());
  // The export went into the database's exchange folder on the server, and
  // reads as the local one.
  const std::string exported = ReadFile(folder / "datos" / "Exchange" / "obras.txt");
  // Without this, two missing files would both read as empty and compare equal.
  EXPECT_FALSE(exported.empty());
  EXPECT_EQ(exported, ReadFile(folder / "local" / "obras.txt"));
  EXPECT_FALSE(fs::exists(folder / "datos" / "ObrasB.dat"));
}

TEST_F(RemoteTableTest, EveryRequestChecksTheRightItsEffectsNeed) {
  MakeServerTable(5);
  // May create tables in "Datos" but only read "Otra", so refusing its copy has to rest on the
  // rights in the target database.
  AddUser("creador", RightRead | RightCreate, RightRead);
  struct Case {
    const char* user;
    const char* name;
    std::function<void(TDataCursor&)> action;  // on a closed exclusive cursor on "Obras"
  };
  // Returns the cursor so that a case can open it and act in one expression. Every user in the
  // table has RightRead, so the refusal comes from the action and not from opening.
  auto open = [](TDataCursor& cursor) {
    cursor.OpenCursor();
    return &cursor;
  };
  TIndexDefinition byName;
  byName.Name = "PorNombre";
  byName.FieldNumbers[0] = kNombre;
  const std::vector<Case> cases = {
      {"escritor", "create", [](TDataCursor& c) { c.SetTableName("Nueva"); CreateObras(c); }},
      {"escritor", "delete", [](TDataCursor& c) { c.DeleteTable(); }},
      {"escritor", "rename", [](TDataCursor& c) { c.RenameTable("Otro"); }},
      {"escritor", "alter", [](TDataCursor& c) {
         // Would cut the table down to its Id field if it went through; the field count checked at
         // the end would then be 1.
         TIndexDefinitions indexes{};
         indexes[0].FieldNumbers[0] = kId;
         AlterTable(c, {}, {Field(kId, "Id", dtInteger)}, 0, indexes);
       }},
      {"escritor", "repair", [](TDataCursor& c) { RepairTable(c, {}); }},
      {"escritor", "verify", [](TDataCursor& c) { RepairTable(c, {.VerifyOnly = true}); }},
      {"escritor", "upgrade", [](TDataCursor& c) { UpgradeTable(c, false, false); }},
      {"escritor", "optimize", [](TDataCursor& c) { OptimizeTable(c, "", true); }},
      {"escritor", "add index", [&](TDataCursor& c) { open(c)->AddSecondaryIndex(byName); }},
      {"escritor", "delete indexes", [&](TDataCursor& c) { open(c)->DeleteAllIndexes(); }},
      {"escritor", "copy", [&](TDataCursor& c) { CopyTable(*open(c), "", "Copia", false); }},
      {"escritor", "export", [&](TDataCursor& c) {
         // Opened in a statement of its own, because C++ does not fix the order in which arguments
         // are evaluated and the field lookup needs the open cursor.
         open(c);
         ExportTable(c, "fuera.txt", {}, {&c.GetFieldDefByName("Id")}, false);
       }},
      {"anotador", "empty", [&](TDataCursor& c) { open(c)->EmptyTable(); }},
      {"anotador", "load changes", [&](TDataCursor& c) {
         // Saving needs only the right to read, which this user has. Loading changes can also
         // modify and delete records, which goes beyond its right to insert.
         const std::vector<uint8_t> stream = SaveToStream(*open(c), smCopy);
         LoadFromStream(c, stream.data(), stream.size(), smChanges);
       }},
      {"creador", "copy elsewhere", [&](TDataCursor& c) { CopyTable(*open(c), "Otra", "Copia", false); }},
  };
  for (const Case& c : cases) {
    // The previous user's session and cursors go first, so that each case runs under its own user
    // and no earlier exclusive cursor still holds "Obras".
    remote.reset();
    cursors.clear();
    TDataCursor& cursor = NewCursor(RemoteDirectory(c.user), "Obras");
    EXPECT_EQ(ErrorOf([&] { c.action(cursor); }), KORVEX_REMOTENOTAUTH) << c.user << " " << c.name;
  }
  // Nothing changed on the server.
  remote.reset();
  cursors.clear();
  // Reads the server's folder directly, so the result does not depend on what the server reports.
  TDataCursor check(*serverFolder);
  check.SetTableName("Obras");
  check.OpenCursor();
  // Each number answers for some of the cases: five records for emptying and loading, no secondary
  // index for adding one, three fields for the restructure.
  EXPECT_EQ(check.GetRecordCount(), 5);
  EXPECT_EQ(check.GetIndexCount(), 0);
  EXPECT_EQ(check.FieldCount(), 3);
  check.CloseCursor();
  for (const char* name : {"Nueva.dat", "Otro.dat", "Copia.dat", "Exchange/fuera.txt"})
    EXPECT_FALSE(fs::exists(folder / "datos" / name)) << name;
  EXPECT_FALSE(fs::exists(folder / "otra" / "Copia.dat"));
  // With the rights, a copy reaches the other database through its name only.
  TDataCursor& cursor = NewCursor(RemoteDirectory("jefe"), "Obras");
  CopyTable(*open(cursor), "Otra", "Copia", false);
  EXPECT_TRUE(fs::exists(folder / "otra" / "Copia.dat"));
  // The same target given as a folder path is not a database name the server knows, even for a
  // user with all rights.
  EXPECT_EQ(ErrorOf([&] { CopyTable(cursor, (folder / "otra").string(), "Copia2", false); }), KORVEX_REMOTENODB);
}

TEST_F(RemoteTableTest, StreamConflictsAreAnsweredByTheClientsCallback) {
  MakeServerTable(3);
  // A change set made on a linked copy here: the record in slot 2 renamed.
  std::vector<uint8_t> changes;
  {
    TDataCursor origin(*serverFolder);
    origin.SetTableName("Obras");
    origin.OpenCursor();
    TDataCursor& copy = NewCursor(*localDirectory, "Copia");
    CreateObras(copy);
    copy.OpenCursor();
    // Ties the copy to its origin, so that later edits to the copy can be saved as a change set.
    RefreshCopy(origin, copy);
    std::vector<uint8_t> record = copy.NewRecord();
    copy.SetToRecNo(2);
    copy.GetCurRecord(record.data(), true);
    copy.SetFieldData(kNombre, record.data(), false, false, "DOS");
    copy.ModifyRecord(record.data());
    changes = SaveToStream(copy, smChanges);
    // Meanwhile slot 2 of the server's table went to another record.
    origin.SetToRecNo(2);
    // The buffer was made by the copy's cursor, but CreateObras defines both tables, so the record
    // layout is the same.
    origin.GetCurRecord(record.data(), false);
    origin.DeleteRecord(record.data(), false);
    std::vector<uint8_t> added = origin.NewRecord();
    const int32_t id = 5;
    origin.SetFieldData(kId, added.data(), false, false, &id);
    origin.SetFieldData(kNombre, added.data(), false, false, "cinco");
    // The append takes the slot just freed, so record number 2 now holds id 5 while the change set
    // still expects id 2 there.
    origin.AppendRecord(added.data());
  }
  // The block above has ended and origin with it, which leaves the table free for this exclusive
  // cursor.
  TDataCursor& cursor = NewCursor(RemoteDirectory(), "Obras");
  cursor.OpenCursor();
  // Without a callback the conflict is the server's error.
  EXPECT_EQ(ErrorOf([&] { LoadFromStream(cursor, changes.data(), changes.size(), smChanges); }), 8708);
  // With one: asked with the modify and the server's error, retried, skipped.
  std::vector<std::string> asked;
  LoadFromStream(cursor, changes.data(), changes.size(), smChanges,
                 [&](const TStreamConflict& conflict, uint8_t& action) {
                   // The cast gives null for an error of another type, which is then logged as
                   // code 0.
                   const auto* error = dynamic_cast<const EKORVEXEngineError*>(conflict.Error);
                   asked.push_back(std::to_string(conflict.Kind) + " " + std::to_string(conflict.Retrying) + " " +
                                   std::to_string(conflict.RecordNumber) + " " +
                                   std::to_string(error != nullptr ? error->ErrorCode() : 0) + " " +
                                   Show(cursor, const_cast<uint8_t*>(conflict.NewRecord)));
                   // The first question is answered with 2, retry. Nothing has changed on the
                   // server, so the same conflict returns with Retrying set and is answered with
                   // 3, skip.
                   action = conflict.Retrying ? 3 : 2;
                 });
  // Read as kind, retrying, record number, error code and the new record: the two entries differ
  // only in the retrying flag.
  EXPECT_EQ(asked, (std::vector<std::string>{"1 0 2 8708 2:DOS", "1 1 2 8708 2:DOS"}));
  // Skipping leaves the server's own record in slot 2, so "5:cinco" stays and no "DOS" appears.
  EXPECT_EQ(Walk(cursor), "count=3 1:N99 3:N97:nota de la obra 3 5:cinco");
}

TEST_F(RemoteTableTest, MalformedRequestsAreRefusedAndTheSessionKeepsWorking) {
  MakeServerTable(3);
  TDataCursor& cursor = NewCursor(RemoteDirectory(), "Obras");
  // This cursor is never opened. Its link carries the requests that name their table themselves
  // and the one that must fail on a closed cursor.
  TDataCursor& closed = NewCursor(RemoteDirectory(), "Nada");
  cursor.OpenCursor();
  TRemoteCursor& link = *cursor.Remote();
  TRemoteCursor& idle = *closed.Remote();
  std::vector<uint8_t> field(kFieldDefinitionSize, 0);
  std::vector<uint8_t> index(kIndexDefinitionSize, 0);
  // A create request: name, option, definition items with the counts given.
  auto create = [&](const std::string& name, int32_t words, int fields, int fieldSize, int indexes) {
    return [=, &field, &index](TFrameWriter& out) {
      out.WriteText(name);
      out.WriteFlag(false);
      out.WriteUInt32(0);
      out.WriteUInt16(0);
      out.WriteUInt16(0);
      out.WriteFlag(false);
      out.WriteText("");
      out.WriteText("");
      out.WriteUInt32(4096);
      out.WriteUInt32(512);
      out.WriteInt32(0);
      out.WriteInt32(words);
      out.WriteText("");
      out.WriteText("");
      out.WriteFlag(false);
      out.WriteUInt16(static_cast<uint16_t>(fields));
      // At most two items follow, whatever count was announced. With 5000 fields the refusal is
      // still KORVEX_REMOTEINVREQUEST and not the KORVEX_UNCOMPRESS of a frame that ends early, so
      // the count itself is what gets refused.
      for (int i = 0; i < std::min(fields, 2); ++i) out.WriteItem(field.data(), fieldSize);
      out.WriteUInt8(static_cast<uint8_t>(indexes));
      // Writes one item more than the count, up to two, because slot 0 is present even when there
      // are no secondary indexes.
      for (int i = 0; i <= std::min(indexes, 1); ++i) out.WriteItem(index.data(), kIndexDefinitionSize);
      out.WriteItem(index.data(), kIndexDefinitionSize);
    };
  };
  // Serves export and import alike, as both requests carry the same items. Only the file name and
  // the announced field count vary.
  auto transfer = [&](const std::string& file, int fields) {
    return [=, &link, &field](TFrameWriter& out) {
      link.WritePosition(out);
      out.WriteText(file);
      out.WriteUInt8(';');
      out.WriteUInt16(static_cast<uint16_t>(fields));
      for (int i = 0; i < std::min(fields, 1); ++i) out.WriteItem(field.data(), kFieldDefinitionSize);
      out.WriteText("");
      out.WriteText("");
      out.WriteUInt8('.');
      out.WriteFlag(false);
      out.WriteFlag(false);
    };
  };
  // The body is always three bytes, so any other announced size disagrees with it.
  auto stream = [&](int32_t size) {
    return [=, &link](TFrameWriter& out) {
      link.WritePosition(out);
      out.WriteInt32(size);
      out.WriteItem("abc", 3);
      out.WriteUInt8(0);
      out.WriteFlag(false);
      out.WriteFlag(false);
    };
  };
  // One raw request: the link that sends it, its code, the writer of its items (null when it has
  // none) and the error it must bring.
  struct Case {
    const char* name;
    TRemoteCursor* on;
    uint16_t code;
    std::function<void(TFrameWriter&)> items;
    uint16_t expected;
  };
  const std::vector<Case> cases = {
      {"index count beyond the slots", &idle, RQ_CREATETABLE, create("Nueva", -1, 1, kFieldDefinitionSize, 31),
       KORVEX_REMOTEINVREQUEST},
      {"field count beyond a cursor's", &idle, RQ_CREATETABLE, create("Nueva", -1, 5000, kFieldDefinitionSize, 0),
       KORVEX_REMOTEINVREQUEST},
      {"stop-word count below -1", &idle, RQ_CREATETABLE, create("Nueva", -2, 1, kFieldDefinitionSize, 0),
       KORVEX_REMOTEINVREQUEST},
      {"short field definition", &idle, RQ_CREATETABLE, create("Nueva", -1, 1, 100, 0), KORVEX_REMOTEINVREQUEST},
      {"table in another folder", &idle, RQ_CREATETABLE, create("../Nueva", -1, 1, kFieldDefinitionSize, 0),
       KORVEX_OSEACCES},
      {"delete by path", &idle, RQ_DELETETABLE, [](TFrameWriter& out) { out.WriteText("../datos/Obras"); },
       KORVEX_OSEACCES},
      {"rename out of the folder", &idle, RQ_RENAMETABLE,
       [](TFrameWriter& out) {
         out.WriteText("Obras");
         // A backslash has to count as a folder separator here, just as the slash does in the
         // other cases.
         out.WriteText("..\\Obras");
       },
       KORVEX_OSEACCES},
      {"export out of the exchange folder", &link, RQ_EXPORTTABLE, transfer("../fuera.txt", 1), KORVEX_OSEACCES},
      {"export without a name", &link, RQ_EXPORTTABLE, transfer("", 1), KORVEX_OSEACCES},
      {"import field count", &link, RQ_IMPORTTABLE, transfer("x.txt", 5000), KORVEX_REMOTEINVREQUEST},
      {"stream size below 0", &link, RQ_LOADFROMSTREAM, stream(-1), KORVEX_REMOTEINVREQUEST},
      {"stream shorter than announced", &link, RQ_LOADFROMSTREAM, stream(1000), KORVEX_REMOTEINVREQUEST},
      {"short index definition", &link, RQ_ADDSECONDARYINDEX,
       [&](TFrameWriter& out) {
         link.WritePosition(out);
         // Ten bytes in place of a whole index definition.
         out.WriteItem(index.data(), 10);
         out.WriteFlag(false);
         out.WriteFlag(false);
       },
       KORVEX_REMOTEINVREQUEST},
      {"empty on a closed cursor", &idle, RQ_EMPTYTABLE, nullptr, KORVEX_REMOTEINVREQUEST},
      {"frame ends early", &idle, RQ_RENAMETABLE, [](TFrameWriter& out) { out.WriteText("Obras"); },
       KORVEX_UNCOMPRESS},
  };
  // All cases run in the same session, so each one also shows that the refusals before it left the
  // connection usable.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { c.on->Exchange(c.code, c.items); }), c.expected) << c.name;
  // Sent on the connection itself instead of through a TRemoteCursor, so the request carries
  // nothing but the number 4242.
  EXPECT_EQ(ErrorOf([&] {
              remote->Connection().Call(RQ_EMPTYTABLE, [](TFrameWriter& out) { out.WriteUInt32(4242); });
            }),
            KORVEX_REMOTEINVREQUEST);
  // Nothing was made or lost, and the session goes on.
  EXPECT_FALSE(fs::exists(folder / "Nueva.dat"));
  EXPECT_FALSE(fs::exists(folder / "fuera.txt"));
  // The other create cases use the plain name "Nueva", which would have put the file in the
  // database's own folder.
  EXPECT_FALSE(fs::exists(folder / "datos" / "Nueva.dat"));
  EXPECT_EQ(Walk(cursor), "count=3 1:N99 2:N98 3:N97:nota de la obra 3");
}

TEST_F(RemoteTableTest, RemoteTablesKeepNoCache) {
  MakeServerTable(4);
  TDataCursor& cursor = NewCursor(RemoteDirectory(), "Obras", false);
  cursor.OpenCursor();
  // The walk comes before the checks on the files, so an empty cache is seen after records and a
  // memo have been read, not just after opening.
  EXPECT_EQ(Walk(cursor), "count=4 1:N99 2:N98 3:N97:nota de la obra 3 4:N96");
  TDataTable& table = *cursor.Table();
  // The three files have different types, and the braced list needs one common type, hence the
  // casts to the base class.
  for (const TBufferedFile* file :
       {static_cast<const TBufferedFile*>(&table.DataFile()), static_cast<const TBufferedFile*>(&table.IndexFile()),
        static_cast<const TBufferedFile*>(&table.BlobFile())}) {
    EXPECT_TRUE(file->CacheRefused());
    EXPECT_EQ(file->BufferCount(), 0);
  }
  // A read of the table's own units is refused instead of reading files here.
  std::vector<uint8_t> record = cursor.NewRecord();
  EXPECT_EQ(ErrorOf([&] { cursor.ReadRecord(1, false, false, record.data(), 0); }), KORVEX_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace korvex
