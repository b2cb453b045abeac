// Cursors of a remote session against our server on loopback: the same
// operations give the same results as on a local table, reads ahead are
// served from one reply, and the server checks rights and what it is sent.
#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/blob_handles.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/remote/remote_session.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/session/data_engine.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/server/loopback_server.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing_support::ErrorOf;
using testing_support::Field;

constexpr int kId = testing_support::kTareasId;
constexpr int kNombre = testing_support::kTareasNombre;
constexpr int kImporte = testing_support::kTareasImporte;

class RemoteCursorTest : public testing_support::LoopbackServerTest {
 protected:
  // Both directories get the same 12 rows, so a script run on each starts from equal tables. The
  // changed hooks go back to the engine before StartServer, and serverVersion is read here, so a
  // derived fixture has to set it before calling this method.
  void SetUp() override {
    TServiceHooks hooks = engine.ServiceHooks();
    // The lambda looks at onTrigger when a trigger fires, not when the hook is set, so a test can
    // install its own handler after SetUp. The check is needed because calling an empty
    // std::function throws.
    hooks.Trigger = [this](TTriggerKind kind, TSessionInternalMode*, uint8_t*, uint8_t*, int32_t, TDataCursor*,
                           TDataDirectory*) {
      if (onTrigger) onTrigger(kind);
    };
    engine.SetServiceHooks(hooks);
    // "ana" holds all four rights and "lector" only the right to read. Tests of refused requests
    // connect as the second, the others as the first.
    StartServer({.Prefix = "rcursor",
                 .Databases = {{"Datos", "datos"}},
                 .Users = {{"ana", {{"Datos", RightRead | RightInsert | RightUpdate | RightDelete}}},
                           {"lector", {{"Datos", RightRead}}}},
                 .LocalSession = true,
                 .Limits = {.ServerVersion = serverVersion}});
    testing_support::CreateTareas(*localDirectory, 12);
    testing_support::CreateTareas(*serverFolder, 12);
  }

  static void Set(TDataCursor& cursor, std::vector<uint8_t>& record, int32_t id, const std::string& name,
                  int32_t amount) {
    cursor.SetFieldData(kId, record.data(), false, false, &id);
    // The buffer is zeroed and at most 20 of its 21 bytes are copied, so the text handed to
    // SetFieldData ends in a zero. A longer name is cut to 20 bytes.
    char text[21] = {};
    std::memcpy(text, name.data(), std::min<size_t>(name.size(), 20));
    cursor.SetFieldData(kNombre, record.data(), false, false, text);
    cursor.SetFieldData(kImporte, record.data(), false, false, &amount);
  }

  // Gives one record as "id:name:amount", for example "3:N97:30". The null flags are read but do
  // not enter the text. The cursor supplies only the field layout; the values come from the buffer
  // passed in, so records of a block can be shown too.
  static std::string Show(TDataCursor& cursor, const uint8_t* record) {
    int32_t id = 0, amount = 0;
    char name[21] = {};
    bool isNull = false;
    cursor.GetFieldData(kId, record, isNull, &id);
    cursor.GetFieldData(kNombre, record, isNull, name);
    cursor.GetFieldData(kImporte, record, isNull, &amount);
    return std::to_string(id) + ":" + name + ":" + std::to_string(amount);
  }

  TDataCursor& RemoteCursor(const std::string& user = "ana") { return NewCursor(RemoteDirectory(user), "Tareas"); }
  TDataCursor& LocalCursor() { return NewCursor(*localDirectory, "Tareas"); }

  // One scripted session; every result goes into the log.
  std::vector<std::string> Script(TDataCursor& cursor) {
    std::vector<std::string> log;
    // Logs everything a caller can ask about the position and the counts. Each line begins with
    // the step's name, so a mismatch between two runs says which operation caused it. The values
    // are compared between the two runs, not with fixed numbers.
    auto state = [&](const std::string& step) {
      std::ostringstream line;
      line << step << " rec=" << cursor.GetRecordNumber() << " phys=" << cursor.GetPhysicalRecordNumber()
           << " count=" << cursor.GetRecordCount() << " total=" << cursor.GetTotalRecordCount()
           << " bof=" << cursor.Bof() << " eof=" << cursor.Eof();
      log.push_back(line.str());
    };
    cursor.OpenCursor();
    state("open");
    std::vector<uint8_t> record = cursor.NewRecord();
    // The result code is an argument and thus evaluated before the body runs, so the read has
    // already filled the record buffer when Show looks at it. A failed read is logged as well,
    // with whatever the buffer then holds, so both sides must leave the same contents.
    auto read = [&](const std::string& step, uint16_t result) {
      log.push_back(step + " " + std::to_string(result) + " " + Show(cursor, record.data()));
      state(step);
    };
    for (int i = 0; i < 4; ++i) read("next", cursor.GetNextRecord(record.data()));
    // After four forward reads the fourth record is current, so this should give the third. On a
    // remote cursor it also checks that turning round works from the client's position and not
    // from where the server stopped reading ahead.
    read("prior", cursor.GetPriorRecord(record.data()));
    // The index changes while a record is current, and the state is logged before any further
    // move, so what becomes of the position in the new order is compared too.
    cursor.SetIndexName("PorNombre");
    state("index");
    cursor.SetToBegin();
    for (int i = 0; i < 3; ++i) read("next", cursor.GetNextRecord(record.data()));
    // The cursor tells the size of its bookmarks, so the buffer can only be made once it is open.
    // The bookmark marks the third record in name order; the move to the end and the prior read
    // then leave it, so that returning by bookmark is a real move.
    std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
    cursor.GetBookmark(bookmark.data());
    cursor.SetToEnd();
    read("prior", cursor.GetPriorRecord(record.data()));
    log.push_back("bookmark " + std::to_string(cursor.SetToBookmark(bookmark.data(), false, false)));
    read("cur", cursor.GetCurRecord(record.data(), false));
    log.push_back("recno " + std::to_string(cursor.SetToRecNo(5)));
    read("cur", cursor.GetCurRecord(record.data(), false));
    // Edit the current record.
    read("lock", cursor.GetCurRecord(record.data(), true));
    // Both the Id and the name change. "A-primero" sorts before the N names, so with PorNombre
    // active the edited record moves within the order, and the state and the read after it show
    // whether the cursor's position follows. The record was read with the lock flag just before,
    // which begins the edit.
    Set(cursor, record, 5000, "A-primero", 7);
    cursor.ModifyRecord(record.data());
    state("modified");
    read("cur", cursor.GetCurRecord(record.data(), false));
    // A cancelled edit changes nothing.
    read("lock", cursor.GetCurRecord(record.data(), true));
    // Cancelling also gives the record lock back; the test of two cursors on one table at the end
    // relies on that.
    cursor.CancelRecord();
    // Append and delete.
    std::vector<uint8_t> added = cursor.NewRecord();
    Set(cursor, added, 77, "M-nuevo", 770);
    cursor.AppendRecord(added.data());
    // GetRecordNumberSlot is static and sees only the buffer, so this compares the slot number
    // that the append left in the caller's own record, not something asked of the table.
    log.push_back("appended slot " + std::to_string(TDataCursor::GetRecordNumberSlot(added.data())));
    state("appended");
    // Reads the appended record into the buffer that DeleteRecord is given next. The read after
    // the deletion logs its result code along with the record, so both sides must agree on what is
    // current once the record is gone.
    read("cur", cursor.GetCurRecord(record.data(), false));
    cursor.DeleteRecord(record.data(), true);
    state("deleted");
    read("cur", cursor.GetCurRecord(record.data(), false));
    // A duplicate key is refused.
    std::vector<uint8_t> duplicate = cursor.NewRecord();
    // Id 3 belongs to one of the rows made in SetUp. The error code goes into the log, so the
    // server's refusal must reach the client as the same number a local table gives.
    Set(cursor, duplicate, 3, "Z", 1);
    log.push_back("duplicate " + std::to_string(ErrorOf([&] { cursor.AppendRecord(duplicate.data()); })));
    // Locks, semaphores, flushing.
    cursor.LockTable();
    cursor.UnlockTable();
    // The lock's result is kept in a variable first because the operands of + have no fixed order
    // of evaluation: in one expression the unlock could run before the lock. When both succeed the
    // line reads "semaphore 11".
    const bool locked = cursor.LockSemaphore(3);
    log.push_back("semaphore " + std::to_string(locked) + std::to_string(cursor.UnlockSemaphore(3)));
    cursor.FlushBuffers(TFlush::DataChanged);
    cursor.Refresh();
    state("refreshed");
    // Record blocks.
    int32_t count = 4;
    // count goes in as the number of records wanted and comes back as the number read, so the
    // buffers are sized while it still holds 4. The records lie one after another, RecordSize
    // bytes apart.
    std::vector<uint8_t> records(static_cast<size_t>(count * cursor.RecordSize()));
    std::vector<uint8_t> bookmarks(static_cast<size_t>(count * cursor.GetBookmarkSize()));
    uint16_t result = cursor.ReadFirstRecordBlock(count, records.data(), bookmarks.data());
    log.push_back("block " + std::to_string(result) + " " + std::to_string(count));
    for (int32_t i = 0; i < count; ++i) log.push_back(Show(cursor, records.data() + i * cursor.RecordSize()));
    // The first block read may have lowered count, so it is set again; the buffers have room for
    // exactly four records and bookmarks.
    count = 4;
    result = cursor.ReadLastRecordBlock(count, records.data(), bookmarks.data());
    log.push_back("last " + std::to_string(result) + " " + std::to_string(count));
    for (int32_t i = 0; i < count; ++i) log.push_back(Show(cursor, records.data() + i * cursor.RecordSize()));
    cursor.SetIndexName("");
    // From past the last record the first prior read gives the last one. The loop stops at the
    // first result other than 0, so the whole table is logged backwards.
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(record.data()) == 0) log.push_back(Show(cursor, record.data()));
    state("walked back");
    // Ranges, Find and Locate on the name index.
    cursor.SetIndexName("PorNombre");
    std::vector<uint8_t> low = cursor.NewRecord();
    std::vector<uint8_t> high = cursor.NewRecord();
    // The ends of the range are given as whole records, but only the first index field, the name,
    // counts. The zeros for Id and Importe merely fill the buffers.
    Set(cursor, low, 0, "N90", 0);
    Set(cursor, high, 0, "N94", 0);
    cursor.SetRange({.Start = low.data(), .StartFieldCount = 1, .End = high.data(), .EndFieldCount = 1});
    state("range");
    log.push_back("range flag " + std::to_string(cursor.RangeActive()));
    // With a range set, the walk is expected to cover only the records within it, and the log
    // shows which ones each side counts in, the two bounds included.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) log.push_back(Show(cursor, record.data()));
    // The range has to go before Find and Locate, which are meant to search the whole table.
    cursor.ResetRange();
    state("no range");
    std::vector<uint8_t> wanted = cursor.NewRecord();
    Set(cursor, wanted, 0, "N93", 0);
    std::vector<uint8_t> found = cursor.NewRecord();
    bool hit = cursor.Find({.KeyOrRecord = wanted.data(), .OutRecord = found.data(), .FieldCount = 1});
    log.push_back("find " + std::to_string(hit) + " " + Show(cursor, found.data()));
    state("found");
    // "N935" sorts between N93 and N94. With Nearest the cursor may stop beside the wanted key, so
    // both the result and the position reached are logged. No OutRecord is given this time.
    Set(cursor, wanted, 0, "N935", 0);
    log.push_back("nearest " + std::to_string(cursor.Find({.KeyOrRecord = wanted.data(), .Nearest = true,
                                                            .FieldCount = 1})));
    state("nearest");
    TDataCursor::TLocateOptions locate;
    locate.FieldCount = 1;
    locate.FieldNumbers[0] = kImporte;
    Set(cursor, wanted, 0, "", 110);
    // The options keep a pointer to the buffer, not a copy of it. Set writes into the same buffer
    // without resizing it, so the later searches change the wanted value and need not assign
    // Record again.
    locate.Record = wanted.data();
    locate.OutRecord = found.data();
    hit = cursor.Locate(locate);
    log.push_back("locate " + std::to_string(hit) + " " + Show(cursor, found.data()));
    state("located");
    // The options are reused: the name replaces Importe as the one field compared, ignoring case
    // and looking at two characters. "n8" thus matches a name that begins with "N8". Both settings
    // still hold for the search for "X", which matches no name.
    locate.FieldNumbers[0] = kNombre;
    locate.CaseInsensitive = true;
    locate.PartialLength = 2;
    Set(cursor, wanted, 0, "n8", 0);
    hit = cursor.Locate(locate);
    log.push_back("locate partial " + std::to_string(hit) + " " + Show(cursor, found.data()));
    Set(cursor, wanted, 0, "X", 0);
    log.push_back("locate none " + std::to_string(cursor.Locate(locate)));
    state("not located");
    // The text index's parameters.
    log.push_back("stop words " + std::to_string(cursor.GetTextIndexStopWords().Count()) + " spaces " +
                  std::to_string(cursor.GetTextIndexSpaceChars().count()) + " include " +
                  std::to_string(cursor.GetTextIndexIncludeChars().count()));
    cursor.CloseCursor();
    return log;
  }

  // Reads from both ends with a read-ahead of 5 (through a server), with a
  // change by another user in between (`edit` sets Importe of the first row
  // to 999); every row and position goes into the log. `requests` gets the
  // requests each walk cost.
  std::vector<std::string> WalkFromTheEnds(TDataCursor& cursor, const std::function<void()>& edit,
                                           std::vector<int64_t>* requests = nullptr) {
    std::vector<std::string> log;
    cursor.OpenCursor();
    // Remote() is null for a local cursor, so reading ahead and counting requests apply only to a
    // run through the server. The rows and positions logged are the same kind for both.
    if (TRemoteCursor* link = cursor.Remote()) link->SetReadAheadCount(5);
    std::vector<uint8_t> record = cursor.NewRecord();
    auto walk = [&](bool forward, int reads) {
      // The count is taken before the move, so the cost of a walk includes the move, the Bof and
      // Eof calls and the reads. In the log, Bof and Eof show the state right after the move,
      // before any read.
      const int64_t before = cursor.Remote() ? cursor.Remote()->RequestCount() : 0;
      forward ? cursor.SetToBegin() : cursor.SetToEnd();
      std::string line = (forward ? "begin" : "end") + std::string(" bof=") + std::to_string(cursor.Bof()) +
                         " eof=" + std::to_string(cursor.Eof()) + ":";
      for (int i = 0; i < reads; ++i) {
        const uint16_t result = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
        line += " " + std::to_string(result) + "/" + Show(cursor, record.data()) + "/" +
                std::to_string(cursor.GetRecordNumber());
      }
      log.push_back(line);
      if (requests && cursor.Remote()) requests->push_back(cursor.Remote()->RequestCount() - before);
    };
    // The numbers of reads are chosen around the read-ahead of 5: five rows fit one reply, six
    // need a second one. The last walk starts again at the beginning after the edit, so rows kept
    // from the first walk would show up as an old Importe.
    walk(true, 5);
    walk(false, 6);
    edit();
    walk(true, 2);
    cursor.CloseCursor();
    return log;
  }

  // Sets Importe of the first row of the directory's Tareas to 999.
  static void EditFirstRow(TDataDirectory& directory) {
    // The edit uses a cursor of its own on the directory given, so for the server's folder it goes
    // round the remote session and counts as another user's change.
    TDataCursor editor(directory);
    editor.SetTableName("Tareas");
    editor.OpenCursor();
    std::vector<uint8_t> record = editor.NewRecord();
    ASSERT_EQ(editor.GetNextRecord(record.data()), 0);
    // The next read makes the first row current, and this second read, with the lock flag, begins
    // the edit that ModifyRecord ends. A failed ASSERT only leaves this function, not the calling
    // test.
    ASSERT_EQ(editor.GetCurRecord(record.data(), true), 0);
    const int32_t amount = 999;
    editor.SetFieldData(kImporte, record.data(), false, false, &amount);
    editor.ModifyRecord(record.data());
  }

  // Empty unless a test sets it. A handler that captures a test's local variables has to be
  // removed before that test returns.
  std::function<void(TTriggerKind)> onTrigger;
  // Becomes the version the server answers with. It has an effect only if changed before SetUp
  // runs, since StartServer receives it there.
  int64_t serverVersion = kServerVersion;
};

// The same server answering as an older one.
class RemoteCursorOlderServerTest : public RemoteCursorTest, public ::testing::WithParamInterface<int64_t> {
 protected:
  void SetUp() override {
    // This has to come before the base SetUp, which starts the server with the value.
    serverVersion = GetParam();
    RemoteCursorTest::SetUp();
  }
};

TEST_F(RemoteCursorTest, AScriptedSessionGivesTheSameResultsLocallyAndThroughTheServer) {
  const std::vector<std::string> here = Script(LocalCursor());
  const std::vector<std::string> there = Script(RemoteCursor());
  // An ASSERT, because the loop indexes both logs by the length of the first; with a shorter
  // second log it would read past the end.
  ASSERT_EQ(here.size(), there.size());
  for (size_t i = 0; i < here.size(); ++i) EXPECT_EQ(here[i], there[i]) << "step " << i;
  // What the remote script wrote is on the server's table.
  TDataCursor check(*serverFolder);
  // This cursor opens the table in the server's folder directly, past the connection, so it sees
  // what was really written. The script appends one record, deletes one and has a duplicate
  // refused, so 12 + 1 - 1 leaves 12.
  check.SetTableName("Tareas");
  check.OpenCursor();
  EXPECT_EQ(check.GetRecordCount(), 12);
  TDataCursor& again = RemoteCursor();
  again.OpenCursor();
  EXPECT_EQ(again.TableSize(), check.TableSize());
}

TEST_P(RemoteCursorOlderServerTest, ANewClientGivesTheSameResultsAsLocally) {
  const std::vector<std::string> here = Script(LocalCursor());
  const std::vector<std::string> there = Script(RemoteCursor());
  ASSERT_EQ(here.size(), there.size());
  for (size_t i = 0; i < here.size(); ++i) EXPECT_EQ(here[i], there[i]) << "step " << i;
  // Makes sure the session really talked to a server of the older version; without this the test
  // could pass while running against the newest one.
  EXPECT_EQ(remote->Connection().ServerVersion(), GetParam());
}

// An older server: a move to an end and the reads after it are two requests.
TEST_P(RemoteCursorOlderServerTest, MovesToTheEndsAndTheReadsAfterThemGiveTheSameRows) {
  const std::vector<std::string> here = WalkFromTheEnds(LocalCursor(), [&] { EditFirstRow(*localDirectory); });
  std::vector<int64_t> requests;
  TDataCursor& cursor = RemoteCursor();
  // The server's cursor sees the other user's change at once.
  remote->SetStrictChangeDetection(true);
  const std::vector<std::string> there = WalkFromTheEnds(cursor, [&] { EditFirstRow(*serverFolder); }, &requests);
  EXPECT_EQ(here, there);
  // From the release that brings rows with a move to an end, the move and
  // its first read are one request.
  const std::vector<int64_t> expected =
      GetParam() >= kVersionPositionRows ? std::vector<int64_t>{1, 2, 1} : std::vector<int64_t>{2, 3, 2};
  // With rows brought by the move, five reads cost 1 request, six cost 2 and two cost 1. Without
  // them every walk pays one more for the move itself: 1 + 1 = 2, then 1 + 2 = 3 for the six reads
  // in batches of five, then 1 + 1 = 2.
  EXPECT_EQ(requests, expected);
}

// The previous release, one before rows came with a move to an end, one
// before packed rows, and one before filters lost an item.
INSTANTIATE_TEST_SUITE_P(Versions, RemoteCursorOlderServerTest,
                         ::testing::Values(kRemoteServerVersion - 100, kVersionPositionRows - 100,
                                           kVersionPackedRows - 100, kVersionFilterItems - 100));

// A memo written, read, changed, emptied and deleted through its handles.
std::vector<std::string> MemoScript(TDataCursor& cursor) {
  std::vector<std::string> log;
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  // Logs a memo as size, bytes read in full, bytes read near the end, and the text. The second
  // read starts four bytes before the end and asks for 100, so it tests how a request beyond the
  // end is cut. It writes to the start of content as well, so the logged text begins with the
  // memo's tail.
  auto text = [&](uint8_t* buffer) {
    const int32_t size = cursor.OpenBlob(2, buffer, kBlobRead);
    std::string content(static_cast<size_t>(size), '\0');
    const int32_t read = size > 0 ? cursor.GetBlob(2, buffer, 0, content.data(), size) : 0;
    const int32_t part = size > 4 ? cursor.GetBlob(2, buffer, size - 4, content.data(), 100) : 0;
    // Each call gives back the handle it opened, so a walk over many records does not gather open
    // BLOBs.
    cursor.FreeBlob(2, buffer);
    return std::to_string(size) + "/" + std::to_string(read) + "/" + std::to_string(part) + ":" +
           content.substr(0, static_cast<size_t>(read));
  };
  for (int32_t id = 1; id <= 3; ++id) {
    // The buffer is used for all three records, so it is cleared first; otherwise the field would
    // still carry what the previous record's BLOB left in it.
    cursor.ClearRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.OpenBlob(2, record.data(), kBlobReadWrite);
    // The lengths are 700, 1400 and 2100 bytes, filled with 'b', 'c' and 'd', so a memo that ended
    // up with the wrong record shows by both its size and its letter.
    const std::string memo = std::string(static_cast<size_t>(id) * 700, static_cast<char>('a' + id));
    cursor.PutBlob(2, record.data(), 0, memo.data(), static_cast<int32_t>(memo.size()));
    cursor.AppendRecord(record.data());
    // Appending does not by itself settle what happens to the open handle, so the count is logged
    // before FreeAllBlobs and must be the same on both sides.
    log.push_back("open after append " + std::to_string(cursor.OpenBlobCount()));
    cursor.FreeAllBlobs(true);
  }
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) log.push_back(text(record.data()));
  // Change the second memo: longer, then a part of it rewritten.
  cursor.SetToRecNo(2);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), 0);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  // The second memo was written with 2 * 700 = 1400 bytes, and OpenBlob returns that size.
  EXPECT_EQ(cursor.OpenBlob(2, record.data(), kBlobReadWrite), 1400);
  EXPECT_EQ(cursor.OpenBlobCount(), 1);
  // Truncating to 2000 lengthens the memo from 1400. The ten bytes put at 1990 then end exactly at
  // 2000, so the size stays the same while the last part changes.
  cursor.TruncateBlob(2, record.data(), 2000);
  cursor.PutBlob(2, record.data(), 1990, "0123456789", 10);
  cursor.ModifyRecord(record.data());
  cursor.FreeAllBlobs(true);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), 0);
  log.push_back(text(record.data()));
  // Emptied.
  EXPECT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  cursor.OpenBlob(2, record.data(), kBlobReadWrite);
  cursor.TruncateBlob(2, record.data(), 0);
  bool isNull = false;
  // With no target buffer the call only tells whether the field is null. It is asked before
  // ModifyRecord, so it shows the state of the record being edited, not of the stored one.
  cursor.GetFieldData(2, record.data(), isNull, nullptr);
  log.push_back("emptied null " + std::to_string(isNull));
  cursor.ModifyRecord(record.data());
  cursor.FreeAllBlobs(true);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), 0);
  log.push_back(text(record.data()));
  // A handle that is not the cursor's, and a field that is no BLOB.
  log.push_back("no handle " + std::to_string(ErrorOf([&] { cursor.GetBlobSize(2, record.data()); })));
  log.push_back("no BLOB " + std::to_string(ErrorOf([&] { cursor.OpenBlob(1, record.data(), kBlobRead); })));
  // After the third record is deleted the last walk should list only the first two, the second of
  // them with its memo emptied.
  cursor.SetToRecNo(3);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), 0);
  cursor.DeleteRecord(record.data(), true);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) log.push_back(text(record.data()));
  cursor.CloseCursor();
  return log;
}

void CreateMemoTable(TDataDirectory& directory) {
  TDataCursor creator(directory);
  creator.SetTableName("Notas");
  // The table is created through a cursor in exclusive mode. The one index is on field 1, Id; the
  // value-initialised array leaves the other definitions empty. MemoScript's literal field numbers
  // 1 and 2 refer to the two fields defined here.
  creator.Modes().Exclusive = true;
  TIndexDefinitions indexes{};
  indexes[0].FieldNumbers[0] = 1;
  creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                      {Field(1, "Id", dtInteger), Field(2, "Texto", dtBlob, 0, stMemo)}, 0, indexes);
}

TEST_F(RemoteCursorTest, MemosTravelWithTheirRecordsAndReadTheSameOnBothSides) {
  CreateMemoTable(*localDirectory);
  CreateMemoTable(*serverFolder);
  TDataCursor& here = LocalCursor();
  // LocalCursor and RemoteCursor hand out cursors set to Tareas, so the name is replaced while
  // they are still closed.
  here.SetTableName("Notas");
  TDataCursor& there = RemoteCursor();
  there.SetTableName("Notas");
  const std::vector<std::string> expected = MemoScript(here);
  const std::vector<std::string> got = MemoScript(there);
  ASSERT_EQ(expected.size(), got.size());
  // Entries hold memos of up to 2100 bytes. Comparing the first 60 characters one by one keeps a
  // failure readable and names the entry; the comparison of the whole logs after it catches
  // differences further on.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i].substr(0, 60), got[i].substr(0, 60)) << i;
  EXPECT_EQ(expected, got);
}

// Expression and callback filters, alone and together.
std::vector<std::string> FilterScript(TDataCursor& cursor) {
  std::vector<std::string> log;
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  auto walk = [&](const std::string& step) {
    std::string ids = step + " count=" + std::to_string(cursor.GetRecordCount()) + ":";
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      int32_t id = 0;
      bool isNull = false;
      cursor.GetFieldData(kId, record.data(), isNull, &id);
      ids += " " + std::to_string(id);
    }
    log.push_back(ids);
  };
  // Adding a filter does not switch it on, which is why ActivateFilter follows. Both bounds are
  // strict, so record 3 with Importe 30 is left out.
  TFilter* amount = cursor.AddFilter({.Text = "Importe > 30 AND Importe < 110", .Optimize = true});
  cursor.ActivateFilter(amount);
  walk("amount");
  int calls = 0;
  // The callback reads the Id from the buffer it is handed, not from the cursor's current record,
  // which may be a different one while records are being tested. It captures local variables by
  // reference, so the filter has to be dropped before this function returns.
  TFilter* even = cursor.AddFilter({.Callback = [&](int32_t, const uint8_t* buffer, int32_t) {
    ++calls;
    int32_t id = 0;
    bool isNull = false;
    cursor.GetFieldData(kId, buffer, isNull, &id);
    return id % 2 == 0;
  }});
  cursor.ActivateFilter(even);
  walk("both");
  // Only whether the callback ran is logged. How often it runs is left out, so the two sides may
  // differ in that and still match.
  log.push_back(std::string("called ") + (calls > 0 ? "yes" : "no"));
  // A deactivated filter stays defined. It takes part again further down, when
  // ActivateFilter(nullptr) switches on all filters the cursor still has; DropFilter(nullptr) then
  // removes them all.
  cursor.DeactivateFilter(amount);
  walk("even");
  cursor.SetIndexName("PorNombre");
  walk("even by name");
  cursor.DropFilter(even);
  walk("none active");
  log.push_back("unknown " + std::to_string(ErrorOf([&] { cursor.ActivateFilter(even); })));
  log.push_back("not a condition " + std::to_string(ErrorOf([&] { cursor.AddFilter({.Text = "Importe + 1"}); })));
  cursor.ActivateFilter(nullptr);
  walk("all active");
  cursor.DropFilter(nullptr);
  walk("dropped");
  cursor.CloseCursor();
  return log;
}

TEST_F(RemoteCursorTest, FiltersGiveTheSameRecordsLocallyAndThroughTheServer) {
  const std::vector<std::string> expected = FilterScript(LocalCursor());
  const std::vector<std::string> got = FilterScript(RemoteCursor());
  EXPECT_EQ(expected, got);
  // Seven walks and three single lines make ten entries, so two logs that stop early at the same
  // place do not count as equal.
  EXPECT_EQ(expected.size(), 10u);
}

TEST_F(RemoteCursorTest, NextRecordsAreReadAheadUntilAPositioningRequest) {
  TDataCursor& cursor = RemoteCursor();
  cursor.OpenCursor();
  TRemoteCursor& link = *cursor.Remote();
  link.SetReadAheadCount(10);
  std::vector<uint8_t> record = cursor.NewRecord();
  const int64_t before = link.RequestCount();
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
    // The colon is part of the prefix compared, so "1:" cannot be taken for the start of "10:".
    // The record number has to follow the rows handed out, although the server has already read
    // all ten.
    EXPECT_EQ(Show(cursor, record.data()).substr(0, std::to_string(i).size() + 1), std::to_string(i) + ":");
    EXPECT_EQ(cursor.GetRecordNumber(), i);
    // Semaphores are exempt: the reply still serves.
    if (i == 4) {
      EXPECT_TRUE(cursor.LockSemaphore(1));
    }
  }
  EXPECT_EQ(link.RequestCount() - before, 2);  // one read, one semaphore
  // A positioning request in between: the next read asks again, from the
  // position the client shows.
  cursor.SetToRecNo(3);
  // Taken after SetToRecNo, so only the requests of the following read are counted.
  const int64_t positioned = link.RequestCount();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(Show(cursor, record.data()).substr(0, 2), "4:");
  EXPECT_EQ(link.RequestCount() - positioned, 1);
  // The end of the table ends the reply; the next call asks again and gets
  // the end once more.
  for (int i = 5; i <= 12; ++i) ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(cursor.GetNextRecord(record.data()), KORVEX_EOF);
  EXPECT_EQ(cursor.GetNextRecord(record.data()), KORVEX_EOF);
  // After reading ahead the server's cursor is out of step: a prior read
  // starts from where the client stands.
  ASSERT_EQ(cursor.GetPriorRecord(record.data()), 0);
  EXPECT_EQ(Show(cursor, record.data()).substr(0, 3), "12:");
}

// A move to the beginning (end) of a cursor that reads ahead brings the rows
// of the next (prior) reads: the same rows as locally, one request for a
// move and up to five reads, and a move after another user's change shows
// the change rather than rows kept from before it.
TEST_F(RemoteCursorTest, AMoveToAnEndBringsTheRowsReadFromThere) {
  const std::vector<std::string> here = WalkFromTheEnds(LocalCursor(), [&] { EditFirstRow(*localDirectory); });
  std::vector<int64_t> requests;
  TDataCursor& cursor = RemoteCursor();
  // The server's cursor sees the other user's change at once.
  remote->SetStrictChangeDetection(true);
  const std::vector<std::string> there = WalkFromTheEnds(cursor, [&] { EditFirstRow(*serverFolder); }, &requests);
  EXPECT_EQ(here, there);
  // One line for each walk. The third was made after the edit, so its first row must show 999. The
  // requests are 1 for the move with five rows, 2 when a sixth row is read, and 1 for the short
  // walk.
  ASSERT_EQ(here.size(), 3u);
  EXPECT_NE(here[2].find("1:N99:999"), std::string::npos) << here[2];
  // The sixth prior read asks again.
  EXPECT_EQ(requests, (std::vector<int64_t>{1, 2, 1}));
}

TEST_F(RemoteCursorTest, AReadOnlyUserCannotWriteThroughAnyRequest) {
  TDataCursor& cursor = RemoteCursor("lector");
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  // The table opens read-only for the client...
  EXPECT_TRUE(cursor.Modes().ReadOnly);
  // The client refuses this itself with KORVEX_OSEACCES. The server's refusals below carry
  // KORVEX_REMOTENOTAUTH, so the code tells which side said no.
  EXPECT_EQ(ErrorOf([&] { cursor.AppendRecord(record.data()); }), KORVEX_OSEACCES);
  // ...and the server refuses the requests themselves.
  TRemoteCursor& link = *cursor.Remote();
  // Builds the writer for requests that carry a position, a record and a flag; modifying adds
  // another flag and a zero count. The returned lambda copies flags because that parameter is gone
  // once withRecord returns, while the other captures belong to the test and outlive the loop over
  // the cases.
  auto withRecord = [&](bool flags) {
    return [&, flags](TFrameWriter& out) {
      link.WritePosition(out);
      out.WriteItem(record.data(), cursor.RecordSize());
      out.WriteFlag(true);
      if (flags) {
        out.WriteFlag(true);
        out.WriteInt32(0);
      }
    };
  };
  std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
  std::vector<uint8_t> values(cursor.BlockValuesSize(), 0);
  auto block = [&](TFrameWriter& out) {
    out.WriteItem(record.data(), cursor.RecordSize());
    out.WriteItem(bookmark.data(), static_cast<int32_t>(bookmark.size()));
    size_t at = 0;
    // Fields are numbered from 1. Each value travels as an item of its own, one byte wider than
    // the field's physical size, and at moves through the zeroed buffer by that same width.
    for (int n = 1; n <= cursor.FieldCount(); ++n) {
      const int32_t width = cursor.GetFieldDef(n).PhysicalSize + 1;
      out.WriteItem(values.data() + at, width);
      at += static_cast<size_t>(width);
    }
  };
  auto blockDelete = [&](TFrameWriter& out) {
    out.WriteInt32(1);
    out.WriteItem(record.data(), cursor.RecordSize());
    out.WriteItem(bookmark.data(), static_cast<int32_t>(bookmark.size()));
  };
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(TFrameWriter&)> items;
  };
  const std::vector<Case> cases = {
      {"append", RQ_APPENDRECORD, [&](TFrameWriter& out) {
         link.WritePosition(out);
         out.WriteItem(record.data(), cursor.RecordSize());
         out.WriteFlag(true);
         out.WriteInt32(0);
       }},
      {"modify", RQ_MODIFYRECORD, withRecord(true)},
      {"delete", RQ_DELETERECORD, withRecord(false)},
      {"add block", RQ_ADDRECORDBLOCK, block},
      {"update block", RQ_UPDATERECORDBLOCK, block},
      {"delete block", RQ_DELETERECORDBLOCK, blockDelete},
  };
  // Exchange sends a request directly, without the checks that the cursor's own methods make
  // first, so the server has to refuse each of these writes on its own.
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { link.Exchange(c.code, c.items); }), KORVEX_REMOTENOTAUTH) << c.name;
  // Reading is his, in blocks as well.
  int32_t count = 5;
  std::vector<uint8_t> records(static_cast<size_t>(count) * cursor.RecordSize());
  std::vector<uint8_t> marks(static_cast<size_t>(count) * cursor.GetBookmarkSize());
  // Starts at record 3 and asks for five, which the 12 rows can supply in full, so count stays 5
  // and the first record shown is the third row.
  EXPECT_EQ(cursor.ReadAbsoluteRecordBlock(3, count, records.data(), marks.data()), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(Show(cursor, records.data()), "3:N97:30");
  // Nothing was written.
  TDataCursor check(*serverFolder);
  check.SetTableName("Tareas");
  check.OpenCursor();
  EXPECT_EQ(check.GetRecordCount(), 12);
}

// A reader takes no lock a writer would wait for: no exclusive open, no
// table or record lock, no transaction; and the server opens his tables
// read-only whatever his client sends.
TEST_F(RemoteCursorTest, AReaderCannotStopTheWriters) {
  TDataDirectory& readers = RemoteDirectory("lector");
  TDataCursor& exclusive = NewCursor(readers, "Tareas");
  exclusive.Modes().Exclusive = true;
  EXPECT_EQ(ErrorOf([&] { exclusive.OpenCursor(); }), KORVEX_REMOTENOTAUTH);
  TDataCursor& cursor = NewCursor(readers, "Tareas");
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  // Looks up the server's own cursor by the handle the client holds, so the next line tests the
  // mode the server opened the table in, not the client's copy of it.
  TDataCursor& own = *ServerSessionOf(*remote).Cursors.at(cursor.Remote()->Handle());
  EXPECT_TRUE(own.Modes().ReadOnly);
  EXPECT_EQ(ErrorOf([&] { cursor.LockTable(); }), KORVEX_REMOTENOTAUTH);
  EXPECT_EQ(ErrorOf([&] { cursor.GetCurRecord(record.data(), true); }), KORVEX_REMOTENOTAUTH);
  EXPECT_EQ(ErrorOf([&] { readers.StartTransaction(false, {}); }), KORVEX_REMOTENOTAUTH);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), 0);
  // A writer meanwhile edits, locks and runs a transaction as ever.
  auto writer = Connect("ana");
  TDataDirectory* writers = writer->OpenDataDirectory("Datos", "", {.MatchName = true});
  TDataCursor& edit = NewCursor(*writers, "Tareas");
  edit.OpenCursor();
  writers->StartTransaction(false, {});
  std::vector<uint8_t> row = edit.NewRecord();
  ASSERT_EQ(edit.GetNextRecord(row.data()), 0);
  ASSERT_EQ(edit.GetCurRecord(row.data(), true), 0);
  Set(edit, row, 1, "Cambiada", 5);
  // The record lock is given back with the change, and the transaction is committed before the
  // whole table is locked.
  edit.ModifyRecord(row.data(), {.Unlock = true});
  writers->Commit({});
  edit.LockTable();
  edit.UnlockTable();
  EXPECT_EQ(cursor.GetCurRecord(record.data(), false), 0);
}

// What has no request of its own is refused on a remote cursor, which
// works on: refreshing a filter's sub-query values, opening a record's BLOBs
// for the engine's triggers and changing the text-index parameters outside
// a change of the table's definition.
TEST_F(RemoteCursorTest, OperationsWithoutARequestAreRefused) {
  TDataCursor& cursor = RemoteCursor();
  cursor.OpenCursor();
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  TFilter* filter = cursor.AddFilter({.Text = "Importe > 30"});
  // The number of stop words is noted before the refused calls. The list passed to
  // SetTextIndexParams is empty, so a change that did get through would show as a different count
  // after the cursor is reopened; the check for more than zero makes that comparison mean
  // something.
  const int words = cursor.GetTextIndexStopWords().Count();
  const std::vector<std::string> none;
  EXPECT_EQ(ErrorOf([&] { cursor.RefreshFilter(filter); }), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] { cursor.OpenAllBlobs(record.data(), true); }), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] { cursor.SetTextIndexParams(&none, TCharSet{}, TCharSet{}); }), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] { cursor.FindKeyRecord(record.data(), record.data()); }), KORVEX_REMOTEINVREQUEST);
  cursor.CloseCursor();
  cursor.OpenCursor();
  EXPECT_EQ(cursor.GetTextIndexStopWords().Count(), words);
  EXPECT_GT(words, 0);
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(Show(cursor, record.data()), "1:N99:10");
}

TEST_F(RemoteCursorTest, MalformedRequestsAreRefusedWithTheEngineError) {
  TDataCursor& cursor = RemoteCursor();
  cursor.OpenCursor();
  TRemoteCursor& link = *cursor.Remote();
  std::vector<uint8_t> record = cursor.NewRecord();
  const int32_t size = cursor.RecordSize();
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(TFrameWriter&)> items;
  };
  const std::vector<Case> cases = {
      {"bookmark too short", RQ_GETNEXTRECORD, [&](TFrameWriter& out) {
         // Writes the position by hand, a bookmark item and two flags, so that the bookmark can be
         // two bytes long. The other cases call WritePosition for a valid one and spoil a later
         // item instead.
         out.WriteItem(record.data(), 2);
         out.WriteFlag(false);
         out.WriteFlag(false);
         out.WriteInt32(1);
       }},
      {"no records asked", RQ_GETNEXTRECORD, [&](TFrameWriter& out) {
         link.WritePosition(out);
         out.WriteInt32(0);
       }},
      {"too many records asked", RQ_GETPRIORRECORD, [&](TFrameWriter& out) {
         link.WritePosition(out);
         out.WriteInt32(0x7fffffff);
       }},
      {"record too short", RQ_GETCURRECORD, [&](TFrameWriter& out) {
         link.WritePosition(out);
         out.WriteItem(record.data(), size - 1);
         out.WriteFlag(false);
       }},
      {"BLOB groups announced", RQ_APPENDRECORD, [&](TFrameWriter& out) {
         link.WritePosition(out);
         out.WriteItem(record.data(), size);
         out.WriteFlag(true);
         out.WriteInt32(-5);
       }},
      {"BLOB handle of no BLOB", RQ_APPENDRECORD, [&](TFrameWriter& out) {
         link.WritePosition(out);
         out.WriteItem(record.data(), size);
         out.WriteFlag(true);
         // Announces one BLOB group whose handle, 77, belongs to no BLOB opened here. The case
         // before it announces a negative number of groups.
         out.WriteInt32(1);
         out.WriteInt32(77);
         out.WriteFlag(false);
         out.WriteInt32(0);
       }},
      {"BLOB length beyond a frame", RQ_TRUNCATEBLOB, [&](TFrameWriter& out) {
         out.WriteInt16(kNombre);
         out.WriteItem(record.data(), size);
         out.WriteInt32(0x7fffffff);
         out.WriteFlag(false);
       }},
      {"block count beyond a frame", RQ_READNEXTRECORDBLOCK, [&](TFrameWriter& out) { out.WriteInt32(1 << 30); }},
      {"second cursor unknown", RQ_SETTOCURSOR, [&](TFrameWriter& out) {
         link.WritePosition(out);
         out.WriteUInt32(12345);
         link.WritePosition(out);
       }},
  };
  // Every case must end in the same engine error and leave the connection usable, since the next
  // case is sent over it.
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { link.Exchange(c.code, c.items); }), KORVEX_REMOTEINVREQUEST) << c.name;
  // A frame that ends early, and a handle of no cursor of this session.
  EXPECT_EQ(ErrorOf([&] { link.Exchange(RQ_SETTORECNO, nullptr); }), KORVEX_UNCOMPRESS);
  // Goes through the connection instead of the cursor's link, so that the request can carry a
  // handle chosen here.
  EXPECT_EQ(ErrorOf([&] {
              remote->Connection().Call(RQ_SETTOBEGIN, [](TFrameWriter& out) { out.WriteUInt32(4242); });
            }),
            KORVEX_REMOTEINVREQUEST);
  // The cursor still works.
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(Show(cursor, record.data()).substr(0, 2), "1:");
}

TEST_F(RemoteCursorTest, AnAppendResentAfterADroppedConnectionRunsOnce) {
  TDataCursor& cursor = RemoteCursor();
  cursor.OpenCursor();
  int inserts = 0;
  // The hook runs once the row is inserted, so the work is done but the client never hears of it
  // and sends the append again. The test of kind comes first, so other triggers are not counted,
  // and only the first insert cuts the connection.
  onTrigger = [&](TTriggerKind kind) {
    // The reply of the first append is lost with the connection.
    if (kind == tkAfterInsert && ++inserts == 1) remote->Connection().Socket()->Shutdown();
  };
  std::vector<uint8_t> record = cursor.NewRecord();
  Set(cursor, record, 500, "Reenviado", 1);
  cursor.AppendRecord(record.data());
  // A second run of the append would raise this to 2. The table then holds the 12 rows from SetUp
  // and the new one, 13 in all.
  EXPECT_EQ(inserts, 1);
  EXPECT_EQ(cursor.GetRecordCount(), 13);
  // The handler refers to the local variable inserts, so it is removed before that goes out of
  // scope.
  onTrigger = nullptr;
}

TEST_F(RemoteCursorTest, ASecondCursorSharesTheTableAndTheServerFreesBoth) {
  TDataCursor& first = RemoteCursor();
  first.OpenCursor();
  TDataCursor& second = RemoteCursor();
  second.OpenCursor();  // no structure block: the mirror is shared
  EXPECT_EQ(first.Table(), second.Table());
  std::vector<uint8_t> record = first.NewRecord();
  first.SetToRecNo(7);
  // Takes over the first cursor's position, record 7, which the second cursor has never visited
  // itself.
  second.SetToCursor(first);
  ASSERT_EQ(second.GetCurRecord(record.data(), false), 0);
  EXPECT_EQ(Show(second, record.data()).substr(0, 2), "7:");
  // Pessimistic edits: the second cursor cannot lock the record the first
  // one edits.
  remote->SetLockRetryCount(0);
  ASSERT_EQ(first.GetCurRecord(record.data(), true), 0);
  std::vector<uint8_t> other = second.NewRecord();
  ASSERT_EQ(second.GetCurRecord(other.data(), false), 0);
  EXPECT_EQ(ErrorOf([&] { second.GetCurRecord(other.data(), true); }), KORVEX_RECLOCKFAILED);
  first.CancelRecord();
  ASSERT_EQ(second.GetCurRecord(other.data(), true), 0);
  second.CancelRecord();
  // Finds the server's session object by the handle the client's connection holds, so the test can
  // count the cursors kept on the server's side.
  auto* own = TSafeObject::LookupAs<TServerSession>(remote->Connection().SessionHandle(), SafeObjectKind::kSession);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Cursors.size(), 2u);
  // Lets go of the client's cursors; first and second must not be used after this. The session
  // itself stays, so its list can still be read and has to be empty.
  cursors.clear();
  EXPECT_TRUE(own->Cursors.empty());
}

}  // namespace
}  // namespace korvex
