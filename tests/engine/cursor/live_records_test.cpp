// The live-record set a process keeps while another process's writes are
// killed at every write call: after the dead writer's journal is taken
// back (or its write completed), the set a cursor shows is the records'
// status.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/engine/storage/tool_process.h"
#include "tests/support/test_tools.h"

namespace korvex {
namespace {

class LiveRecords : public testing::CursorFolderTest {};

TEST_F(LiveRecords, AnotherWriterKilledAtEveryWriteLeavesTheSetRight) {
  testing_support::ToolRun setup = testing_support::RunTestTool("crash_writer", {folder_, "setup", "plain"});
  ASSERT_EQ(setup.ExitCode, 0) << setup.Output;
  session_->SetStrictChangeDetection(true);
  TDataCursor& cursor = NewCursor("T");
  cursor.OpenCursor();
  cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
  auto check = [&](const std::string& step) {
    TFilter* filter = cursor.AddFilter({.Text = "Id > 0", .Callback = nullptr});
    cursor.ActivateFilter(filter);
    EXPECT_EQ(testing::VisibleRecords(cursor), testing::FilterPassing(cursor, *filter)) << step;
    EXPECT_EQ(testing::VisibleRecords(cursor).size(), cursor.GetTotalRecordCount()) << step;
    cursor.DropFilter(filter);
  };
  check("before");
  // Each operation killed at its first write, then its second, ... until
  // a run completes it.
  for (const char* operation : {"delete", "append"}) {
    int kills = 0;
    for (int n = 1; n < 200; ++n, ++kills) {
      const testing_support::ToolRun run =
          testing_support::RunTestTool("crash_writer", {folder_, operation, std::to_string(n)});
      check(std::string(operation) + " killed at write " + std::to_string(n));
      if (run.Signal != SIGKILL) {
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        break;
      }
    }
    EXPECT_GT(kills, 2) << operation;
  }
  // This process's own writes keep the set from here.
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultOk);
  cursor.DeleteRecord(record.data(), true);
  check("own delete");
}

// A transaction rolled back, then another session's writes that leave the
// free chain's head and the counts as the transaction had left them, over
// other slots: the set is walked again, not taken for the transaction's.
TEST_F(LiveRecords, ARollbackIsNotTakenForACommitByLaterWritesOfAnother) {
  WriteEmptyTable("T", {testing::Field(1, "Id", dtInteger)});
  session_->SetStrictChangeDetection(true);
  TDataSession otherSession(&engine_);
  otherSession.SetStrictChangeDetection(true);
  TDataDirectory* otherDirectory = otherSession.OpenDataDirectory("Datos", folder_);
  auto other = std::make_unique<TDataCursor>(*otherDirectory);
  other->SetTableName("T");
  other->OpenCursor();
  TDataCursor& mine = NewCursor("T");
  mine.OpenCursor();
  std::vector<uint8_t> record = mine.NewRecord();
  for (int32_t id = 1; id <= 4; ++id) {
    mine.InitRecord(record.data());
    mine.SetFieldData(1, record.data(), false, false, &id);
    mine.AppendRecord(record.data());
  }
  auto remove = [&](TDataCursor& cursor, int32_t id) {
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      bool isNull = true;
      int32_t value = 0;
      cursor.GetFieldData(1, record.data(), isNull, &value);
      if (value != id) continue;
      cursor.DeleteRecord(record.data(), true);
      return;
    }
    FAIL() << "no record " << id;
  };
  directory_->StartTransaction(false, {});
  remove(mine, 2);
  remove(mine, 3);
  directory_->Rollback(false);
  // The chain's head is slot 3 again and two records are left, as the
  // transaction had left them, but slot 2 is live and slot 1 is not.
  remove(*other, 1);
  remove(*other, 3);
  TDataCursor& reader = NewCursor("T");
  reader.OpenCursor();
  reader.SetIndexNumber(TDataCursor::kNaturalOrder);
  TFilter* filter = reader.AddFilter({.Text = "Id > 0", .Callback = nullptr});
  reader.ActivateFilter(filter);
  EXPECT_EQ(testing::VisibleRecords(reader), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(testing::VisibleRecords(reader), testing::FilterPassing(reader, *filter));
  other.reset();
}

// Modifies inside a transaction leave the table's state as it was and note
// nothing: a delete after them, then the commit or the rollback, still
// leave a set that shows the records' status.
// A transaction's writes (an append, modifies, a delete) on a table whose
// slots were all live before it, or with a slot deleted before it: the set
// kept from before the transaction comes back at a rollback, the new one
// stays at a commit.
TEST_F(LiveRecords, WritesInATransactionKeepTheSetRightAtCommitAndRollback) {
  struct Case {
    bool Commit;
    bool HoleBefore;
  };
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    const std::string name = std::string(c.Commit ? "C" : "R") + (c.HoleBefore ? "H" : "");
    WriteEmptyTable(name, {testing::Field(1, "Id", dtInteger)});
    TDataCursor& mine = NewCursor(name);
    mine.OpenCursor();
    mine.SetIndexNumber(TDataCursor::kNaturalOrder);
    std::vector<uint8_t> record = mine.NewRecord();
    auto append = [&](int32_t id) {
      mine.InitRecord(record.data());
      mine.SetFieldData(1, record.data(), false, false, &id);
      mine.AppendRecord(record.data());
    };
    auto idOf = [&] {
      bool isNull = true;
      int32_t id = 0;
      mine.GetFieldData(1, record.data(), isNull, &id);
      return id;
    };
    for (int32_t id = 1; id <= 4; ++id) append(id);
    if (c.HoleBefore) {
      mine.SetToBegin();
      while (mine.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
        if (idOf() == 2) mine.DeleteRecord(record.data(), false);
      }
    }
    const std::vector<int32_t> before = c.HoleBefore ? std::vector<int32_t>{1, 3, 4} : std::vector<int32_t>{1, 2, 3, 4};
    TDataCursor& reader = NewCursor(name);
    reader.OpenCursor();
    reader.SetIndexNumber(TDataCursor::kNaturalOrder);
    EXPECT_EQ(testing::VisibleRecords(reader), before);
    directory_->StartTransaction(false, {});
    // First: the append takes the deleted slot, else a new one.
    append(5);
    mine.SetToBegin();
    while (mine.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      int32_t id = idOf();
      if (id == 3) {
        mine.DeleteRecord(record.data(), false);
        continue;
      }
      if (id > 10) continue;
      mine.GetCurRecord(record.data(), true);
      id += 10;
      mine.SetFieldData(1, record.data(), false, false, &id);
      mine.ModifyRecord(record.data(), {.Reposition = false});
    }
    if (c.Commit) {
      directory_->Commit({});
    } else {
      directory_->Rollback(false);
    }
    // The append and the delete leave as many live records as before.
    const size_t live = before.size();
    // A new cursor takes the kept set as it is (a filter reading every
    // record would take out a deleted slot it meets); the older one
    // computes its set again for a filter.
    TDataCursor& later = NewCursor(name);
    later.OpenCursor();
    later.SetIndexNumber(TDataCursor::kNaturalOrder);
    const std::vector<int32_t> taken = testing::VisibleRecords(later);
    for (TDataCursor* cursor : {&later, &reader}) {
      cursor->SetIndexNumber(TDataCursor::kNaturalOrder);
      TFilter* filter = cursor->AddFilter({.Text = "Id > 0", .Callback = nullptr});
      cursor->ActivateFilter(filter);
      const std::vector<int32_t> visible = cursor == &later ? taken : testing::VisibleRecords(*cursor);
      EXPECT_EQ(visible.size(), live) << name;
      EXPECT_EQ(visible, testing::FilterPassing(*cursor, *filter)) << name;
      if (!c.Commit) {
        EXPECT_EQ(visible, before) << name;
      }
      cursor->DropFilter(filter);
    }
  }
}

// Appends that follow later (a statement's rows): once followed, the
// writing cursor shows them, those in slots of the free chain and those in
// new slots, and so does the table's set a new cursor takes; a rollback
// brings the set from before back, a commit keeps the new one.
TEST_F(LiveRecords, AppendsFollowedLaterShowAsAppendsFollowedAtOnce) {
  for (const bool commit : {true, false}) {
    const std::string name = commit ? "C" : "R";
    WriteEmptyTable(name, {testing::Field(1, "Id", dtInteger)});
    TDataCursor& mine = NewCursor(name);
    mine.OpenCursor();
    mine.SetIndexNumber(TDataCursor::kNaturalOrder);
    std::vector<uint8_t> record = mine.NewRecord();
    auto append = [&](int32_t id, const TAppendOptions& options) {
      mine.InitRecord(record.data());
      mine.SetFieldData(1, record.data(), false, false, &id);
      mine.AppendRecord(record.data(), options);
    };
    for (int32_t id = 1; id <= 6; ++id) append(id, {});
    mine.SetToBegin();
    for (int32_t n = 1; mine.GetNextRecord(record.data()) == TDataCursor::kResultOk; ++n) {
      if (n == 2 || n == 4) mine.DeleteRecord(record.data(), false);
    }
    const std::vector<int32_t> before{1, 3, 5, 6};
    EXPECT_EQ(testing::VisibleRecords(mine), before) << name;
    directory_->StartTransaction(false, {});
    // Slots 4 and 2 from the chain, then 7 and 8.
    for (int32_t id = 7; id <= 10; ++id) append(id, {.Reposition = false, .FollowLater = true});
    mine.FollowAppends();
    const std::vector<int32_t> all{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(testing::VisibleRecords(mine), all) << name;
    EXPECT_EQ(mine.GetRecordCount(), 8) << name;
    TDataCursor& during = NewCursor(name);
    during.OpenCursor();
    during.SetIndexNumber(TDataCursor::kNaturalOrder);
    EXPECT_EQ(testing::VisibleRecords(during), all) << name;
    if (commit) {
      directory_->Commit({});
    } else {
      directory_->Rollback(false);
    }
    TDataCursor& later = NewCursor(name);
    later.OpenCursor();
    later.SetIndexNumber(TDataCursor::kNaturalOrder);
    EXPECT_EQ(testing::VisibleRecords(later), commit ? all : before) << name;
    TFilter* filter = later.AddFilter({.Text = "Id > 0", .Callback = nullptr});
    later.ActivateFilter(filter);
    EXPECT_EQ(testing::VisibleRecords(later), testing::FilterPassing(later, *filter)) << name;
    later.DropFilter(filter);
  }
}

// The set of a table file serves every table object of the process: another
// session's cursor and a cursor opened after every one had closed take it
// without walking the free chain; a write of another process meanwhile
// makes the next cursor walk it again.
TEST_F(LiveRecords, ATableFilesSetServesEverySessionOfTheProcess) {
  WriteEmptyTable("T", {testing::Field(1, "Id", dtInteger)});
  {
    TDataCursor& writer = NewCursor("T");
    writer.OpenCursor();
    std::vector<uint8_t> record = writer.NewRecord();
    for (int32_t id = 1; id <= 300; ++id) {
      writer.InitRecord(record.data());
      writer.SetFieldData(1, record.data(), false, false, &id);
      writer.AppendRecord(record.data());
    }
    writer.SetIndexNumber(TDataCursor::kNaturalOrder);
    writer.SetToBegin();
    for (int32_t n = 1; writer.GetNextRecord(record.data()) == TDataCursor::kResultOk; ++n) {
      if (n % 3 == 0) writer.DeleteRecord(record.data(), false);
    }
  }
  // Slots read to show the live records in natural order.
  auto natural = [&](TDataCursor& cursor) {
    const int64_t before = cursor.RecordReadCount();
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    const int64_t reads = cursor.RecordReadCount() - before;
    TFilter* filter = cursor.AddFilter({.Text = "Id > 0", .Callback = nullptr});
    cursor.ActivateFilter(filter);
    EXPECT_EQ(testing::VisibleRecords(cursor), testing::FilterPassing(cursor, *filter));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(cursor.GetTotalRecordCount()));
    cursor.DropFilter(filter);
    return reads;
  };
  TDataSession otherSession(&engine_);
  TDataDirectory* otherDirectory = otherSession.OpenDataDirectory("Datos", folder_);
  auto other = std::make_unique<TDataCursor>(*otherDirectory);
  other->SetTableName("T");
  other->OpenCursor();
  EXPECT_LE(natural(*other), 1) << "another session";
  other.reset();
  cursors_.clear();
  TDataCursor& reopened = NewCursor("T");
  reopened.OpenCursor();
  EXPECT_LE(natural(reopened), 1) << "after every cursor closed";
  cursors_.clear();

  tool_process::ToolProcess peer("cursor_peer", folder_);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open T"), "ok");
  ASSERT_EQ(peer.Send("shift 5 7 1000 1001"), "ok");
  ASSERT_EQ(peer.Send("quit"), "<gone>");
  TDataCursor& after = NewCursor("T");
  after.OpenCursor();
  EXPECT_GT(natural(after), 1) << "after another process wrote";
  EXPECT_EQ(after.GetTotalRecordCount(), 200u);
}

// A transaction of modifies only moves the change counter at its commit:
// the next cursor takes the set without walking the free chain. Another
// process's appends and deletes after such a commit, leaving the chain's
// head and the counts as they were over other slots, make it walk again.
TEST_F(LiveRecords, AModifyOnlyTransactionKeepsTheSetButNotAnotherProcesssShuffle) {
  WriteEmptyTable("T", {testing::Field(1, "Id", dtInteger), testing::Field(2, "Code", dtInteger)});
  session_->SetStrictChangeDetection(true);
  TDataCursor& mine = NewCursor("T");
  mine.OpenCursor();
  mine.SetIndexNumber(TDataCursor::kNaturalOrder);
  std::vector<uint8_t> record = mine.NewRecord();
  for (int32_t id = 1; id <= 300; ++id) {
    mine.InitRecord(record.data());
    mine.SetFieldData(1, record.data(), false, false, &id);
    mine.AppendRecord(record.data());
  }
  // Slot n holds Id n; the chain is 300, 297, ..., 3.
  mine.SetToBegin();
  for (int32_t n = 1; mine.GetNextRecord(record.data()) == TDataCursor::kResultOk; ++n) {
    if (n % 3 == 0) mine.DeleteRecord(record.data(), false);
  }
  auto modifyAll = [&] {
    directory_->StartTransaction(false, {});
    mine.SetToBegin();
    while (mine.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      bool isNull = true;
      int32_t code = 0;
      mine.GetFieldData(2, record.data(), isNull, &code);
      mine.GetCurRecord(record.data(), true);
      ++code;
      mine.SetFieldData(2, record.data(), false, false, &code);
      mine.ModifyRecord(record.data(), {.Reposition = false});
    }
    directory_->Commit({});
  };
  // Slots read to know the live records, and the set shown.
  auto natural = [&](std::vector<int32_t>& shown) {
    TDataCursor& cursor = NewCursor("T");
    cursor.OpenCursor();
    const int64_t before = cursor.RecordReadCount();
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    const int64_t reads = cursor.RecordReadCount() - before;
    TFilter* filter = cursor.AddFilter({.Text = "Id > 0", .Callback = nullptr});
    cursor.ActivateFilter(filter);
    shown = testing::VisibleRecords(cursor);
    EXPECT_EQ(shown, testing::FilterPassing(cursor, *filter));
    cursor.DropFilter(filter);
    return reads;
  };
  std::vector<int32_t> shown;
  modifyAll();
  EXPECT_LE(natural(shown), 1) << "after the commit";
  EXPECT_EQ(shown.size(), 200u);

  modifyAll();
  tool_process::ToolProcess peer("cursor_peer", folder_);
  ASSERT_EQ(peer.Greeting(), "ready");
  ASSERT_EQ(peer.Send("open T"), "ok");
  // Slots 300 and 297 taken, then 1 and 300 given back: the head is 300 and
  // 200 records are left, as before.
  for (const char* command : {"add 1000", "add 1001", "erase 1", "erase 1000"})
    ASSERT_EQ(peer.Send(command), "ok") << command;
  ASSERT_EQ(peer.Send("quit"), "<gone>");
  EXPECT_GT(natural(shown), 1) << "after another process wrote";
  EXPECT_EQ(shown.size(), 200u);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 1), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 297), 1);
}

// Cursors share the table's set without copying it; a write of one of them
// (or of the table's next cursor) changes a copy, so each cursor's count
// and visible records stay its table's live records, before and after.
TEST_F(LiveRecords, ASharedSetIsCopiedByTheFirstWriteOnly) {
  WriteEmptyTable("T", {testing::Field(1, "Id", dtInteger)});
  TDataCursor& writer = NewCursor("T");
  writer.OpenCursor();
  std::vector<uint8_t> record = writer.NewRecord();
  auto append = [&](TDataCursor& cursor, int32_t id) {
    cursor.InitRecord(record.data());
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.AppendRecord(record.data());
  };
  for (int32_t id = 1; id <= 300; ++id) append(writer, id);
  writer.SetIndexNumber(TDataCursor::kNaturalOrder);
  writer.SetToBegin();
  for (int32_t n = 1; writer.GetNextRecord(record.data()) == TDataCursor::kResultOk; ++n) {
    if (n % 3 == 0) writer.DeleteRecord(record.data(), false);
  }
  // The records shown in natural order, their count and the slots read to
  // know them.
  auto natural = [&](TDataCursor& cursor, int64_t& reads) {
    const int64_t before = cursor.RecordReadCount();
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    reads = cursor.RecordReadCount() - before;
    // A move takes up the other cursors' writes.
    cursor.SetToBegin();
    EXPECT_EQ(cursor.GetNextRecord(record.data()), TDataCursor::kResultOk);
    std::vector<int32_t> shown = testing::VisibleRecords(cursor);
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(shown.size()));
    EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(cursor.GetTotalRecordCount()));
    TFilter* filter = cursor.AddFilter({.Text = "Id > 0", .Callback = nullptr});
    cursor.ActivateFilter(filter);
    EXPECT_EQ(shown, testing::FilterPassing(cursor, *filter));
    cursor.DropFilter(filter);
    return shown;
  };
  int64_t reads = 0;
  TDataCursor& first = NewCursor("T");
  first.OpenCursor();
  EXPECT_EQ(natural(first, reads).size(), 200u);
  TDataCursor& second = NewCursor("T");
  second.OpenCursor();
  EXPECT_EQ(natural(second, reads).size(), 200u);
  EXPECT_LE(reads, 1) << "the second cursor shares the set";

  // The second cursor deletes slot 1 and appends (taking it back).
  second.SetToBegin();
  ASSERT_EQ(second.GetNextRecord(record.data()), TDataCursor::kResultOk);
  second.DeleteRecord(record.data(), false);
  append(second, 1000);
  std::vector<int32_t> afterSecond = natural(second, reads);
  EXPECT_EQ(afterSecond.size(), 200u);
  EXPECT_EQ(std::count(afterSecond.begin(), afterSecond.end(), 1), 1);
  EXPECT_EQ(natural(first, reads), afterSecond) << "the first cursor follows the write";
  TDataCursor& third = NewCursor("T");
  third.OpenCursor();
  EXPECT_EQ(natural(third, reads), afterSecond);
  EXPECT_LE(reads, 1) << "the write kept the table's set";

  // The first cursor deletes two more; the others follow.
  first.SetToBegin();
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(first.GetNextRecord(record.data()), TDataCursor::kResultOk);
    first.DeleteRecord(record.data(), false);
  }
  std::vector<int32_t> afterFirst = natural(first, reads);
  EXPECT_EQ(afterFirst.size(), 198u);
  EXPECT_EQ(natural(second, reads), afterFirst);
  EXPECT_EQ(natural(third, reads), afterFirst);
}

}  // namespace
}  // namespace korvex
