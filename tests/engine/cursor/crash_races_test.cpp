// Races between users of one table that the kill stress found: what a user
// reads while another writes, and what a walk reports when the index it
// walks cannot be trusted. Two sessions of one engine stand for two
// processes (their locks are the same byte locks).
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <filesystem>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_table.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/values/index_keys.h"
#include "platform/os/disk_calls.h"
#include "tests/engine/cursor/cursor_fixture.h"
#include "tests/engine/cursor/index_leaves.h"

namespace korvex {
namespace {

namespace os = platform::os;
using testing::Field;

// Table "T": Id (primary index) and Amount (index "ByAmount"), small index
// pages so that a few hundred rows fill several leaves.
class TableRaces : public testing::CursorFolderTest {
 protected:
  void SetUp() override {
    CursorFolderTest::SetUp();
    for (const char* name : {"T", "U"}) CreateRacesTable(name);
    other_ = std::make_unique<TDataSession>(&engine_);
    otherDirectory_ = other_->OpenDataDirectory("Otra", folder_);
  }

  void TearDown() override {
    otherCursors_.clear();
    other_.reset();
    CursorFolderTest::TearDown();
  }

  // Id (primary index) and Amount ("ByAmount") on 1 KB index pages.
  void CreateRacesTable(const std::string& name) {
    TDataCursor& creator = NewCursor(name);
    creator.Modes().Exclusive = true;
    TNewTableOptions options;
    options.IndexPageSize = 1024;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[1].Name = "ByAmount";
    indexes[1].FieldNumbers[0] = 2;
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(1, "Id", dtInteger), Field(2, "Amount", dtInteger)}, 1, indexes);
    cursors_.clear();
  }

  TDataCursor& Open(TDataDirectory* directory = nullptr, const std::string& table = "T") {
    if (directory == nullptr) {
      TDataCursor& cursor = NewCursor(table);
      cursor.OpenCursor();
      return cursor;
    }
    otherCursors_.push_back(std::make_unique<TDataCursor>(*directory));
    otherCursors_.back()->SetTableName(table);
    otherCursors_.back()->OpenCursor();
    return *otherCursors_.back();
  }

  static void Append(TDataCursor& cursor, int32_t id) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.InitRecord(record.data());
    const int32_t amount = id % 7;
    cursor.SetFieldData(1, record.data(), false, false, &id);
    cursor.SetFieldData(2, record.data(), false, false, &amount);
    cursor.AppendRecord(record.data(), {.Reposition = false});
  }

  // T and U with ids 1 to 20 each, then a transaction over both that
  // appends 21 to each, not committed yet.
  void StartTwoTableCommit() {
    TDataCursor& t = Open(nullptr, "T");
    TDataCursor& u = Open(nullptr, "U");
    for (int32_t id = 1; id <= 20; ++id) {
      Append(t, id);
      Append(u, id);
    }
    directory_->StartTransaction(true, {"T", "U"});
    Append(t, 21);
    Append(u, 21);
  }

  static int32_t IdOf(TDataCursor& cursor, const std::vector<uint8_t>& record) {
    int32_t id = 0;
    bool isNull = false;
    cursor.GetFieldData(1, record.data(), isNull, &id);
    return id;
  }

  // The ids in the order of an index (kNaturalOrder: record order).
  static std::vector<int32_t> Walk(TDataCursor& cursor, uint8_t slot) {
    cursor.SetIndexNumber(slot);
    cursor.SetToBegin();
    std::vector<uint8_t> record = cursor.NewRecord();
    std::vector<int32_t> ids;
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) ids.push_back(IdOf(cursor, record));
    return ids;
  }

  static std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  }

  // The other user finds T whole: ids 1..rows in natural and primary order,
  // and the Amount index in `byAmount`'s order.
  void ExpectWholeForOther(int32_t rows, const std::vector<int32_t>& byAmount) {
    cursors_.clear();
    TDataCursor& after = Open(otherDirectory_, "T");
    EXPECT_EQ(Walk(after, TDataCursor::kNaturalOrder), Range(1, rows));
    EXPECT_EQ(Walk(after, 0), Range(1, rows));
    EXPECT_EQ(Walk(after, 1), byAmount);
  }

  std::unique_ptr<TDataSession> other_;
  TDataDirectory* otherDirectory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> otherCursors_;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string PathOf(int fd) {
  char path[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Another user writes while a table opens: the data header the open read
// first, without the lock, belongs to the table as it was. Everything the
// open keeps must be read under the read lock, or the cursor walks an index
// that no longer exists (an empty table's index here, stale root pages in
// the kill stress: 8965).
TEST_F(TableRaces, AnOpenKeepsNoHeaderReadBeforeItsReadLock) {
  TDataCursor& writer = Open(otherDirectory_);
  bool armed = true;
  std::function<void(int, off_t)> afterRead = [&](int fd, off_t offset) {
    if (!armed || offset != 0) return;
    const std::string path = PathOf(fd);
    if (!EndsWith(path, ".dat")) return;
    armed = false;
    Append(writer, 1);
  };
  os::DiskCalls calls = os::SystemDiskCalls();
  const os::DiskCalls& real = os::SystemDiskCalls();
  calls.read = [&](int fd, void* buffer, size_t count) {
    const off_t at = real.lseek(fd, 0, SEEK_CUR);
    const ssize_t done = real.read(fd, buffer, count);
    afterRead(fd, at);
    return done;
  };
  calls.pread = [&](int fd, void* buffer, size_t count, off_t offset) {
    const ssize_t done = real.pread(fd, buffer, count, offset);
    afterRead(fd, offset);
    return done;
  };
  TDataCursor* reader = nullptr;
  {
    os::ScopedDiskCalls hooked(calls);
    reader = &Open();
  }
  ASSERT_FALSE(armed) << "the data header was never read";
  EXPECT_EQ(Walk(*reader, TDataCursor::kNaturalOrder), std::vector<int32_t>{1});
  EXPECT_EQ(Walk(*reader, 0), std::vector<int32_t>{1});
  EXPECT_EQ(Walk(*reader, 1), std::vector<int32_t>{1});
}

// A leaf that holds no keys cannot be walked; a walk that keeps meeting it
// must not end as though the table ended there.
TEST_F(TableRaces, AWalkThatCannotGetPastABrokenLeafRaisesInsteadOfEndingEarly) {
  {
    TDataCursor& writer = Open();
    for (int32_t id = 1; id <= 400; ++id) Append(writer, id);
    // The last leaf of the primary index loses its keys on disk.
    TDataTable& table = *writer.Table();
    uint32_t number = table.GetIndexRootPage(0);
    for (;;) {
      TPage* page = nullptr;
      ASSERT_TRUE(table.GetIndexPage(nullptr, 0, number, page));
      TPinnedBuffer<TPage> pinned(table.IndexFile(), page);
      ASSERT_GT(page->GetKeyCount(), 0);
      if (PageIsLeaf(page->GetPageType())) {
        ASSERT_NE(number, table.GetIndexRootPage(0)) << "one leaf only";
        page->SetKeyCount(0);
        break;
      }
      number = page->GetKeyRecord(page->GetKeyCount());
    }
    table.FlushBuffers(TFlush::IndexChanged);
    cursors_.clear();
  }
  TDataCursor& reader = Open();
  EXPECT_EQ(testing_support::ErrorOf([&] { Walk(reader, 0); }), KORVEX_INDEXCORRUPT);
}

// A leaf chain that loops (a next or prior link pointing back into the
// chain) would walk the same keys for ever: every walk over it raises
// 8965 instead. Each case breaks the primary index's leaf links on disk.
TEST_F(TableRaces, AWalkOverALoopingLeafChainRaises) {
  struct Case {
    const char* Name;
    // Changes the links of the leaves (in chain order).
    std::function<void(std::vector<TPage*>&)> Break;
    bool PriorLinksLoop;
  };
  const std::vector<Case> cases = {
      {"last leaf links on to the first",
       [](std::vector<TPage*>& leaves) { leaves.back()->SetNextPage(leaves.front()->Number); }, false},
      {"a leaf links on to itself", [](std::vector<TPage*>& leaves) { leaves[1]->SetNextPage(leaves[1]->Number); },
       false},
      {"two leaves linked back to each other both ways",
       [](std::vector<TPage*>& leaves) {
         leaves[2]->SetNextPage(leaves[1]->Number);
         leaves[1]->SetPriorPage(leaves[2]->Number);
       },
       true},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& test = cases[n];
    SCOPED_TRACE(test.Name);
    const std::string name = "L" + std::to_string(n);
    CreateRacesTable(name);
    {
      TDataCursor& writer = Open(nullptr, name);
      for (int32_t id = 1; id <= 400; ++id) Append(writer, id);
      TDataTable& table = *writer.Table();
      std::vector<TPinnedBuffer<TPage>> pinned;
      std::vector<TPage*> leaves;
      testing::PinPrimaryLeaves(table, pinned, leaves);
      ASSERT_GE(leaves.size(), 3u);
      test.Break(leaves);
      pinned.clear();
      table.FlushBuffers(TFlush::IndexChanged);
      cursors_.clear();
    }
    // Each walk on a cursor of its own, bounded here so that a walk the
    // engine does not stop fails instead of hanging; true when it came to an
    // end.
    auto walk = [&](bool forward) {
      TDataCursor& reader = Open(nullptr, name);
      reader.SetIndexNumber(0);
      std::vector<uint8_t> record = reader.NewRecord();
      if (forward) reader.SetToBegin();
      else reader.SetToEnd();
      for (int steps = 0; steps < 4000; ++steps)
        if ((forward ? reader.GetNextRecord(record.data()) : reader.GetPriorRecord(record.data())) !=
            TDataCursor::kResultOk)
          return steps == 400;
      return false;
    };
    bool ended = false;
    EXPECT_EQ(testing_support::ErrorOf([&] { ended = walk(true); }), KORVEX_INDEXCORRUPT);
    // Backwards the prior links are followed: they end after every record,
    // or raise where they do not match the next links.
    const uint16_t backward = testing_support::ErrorOf([&] { ended = walk(false); });
    if (test.PriorLinksLoop) EXPECT_EQ(backward, KORVEX_INDEXCORRUPT);
    else EXPECT_TRUE(backward == KORVEX_INDEXCORRUPT || (backward == 0 && ended)) << backward;
    // Filters served by the index walk the chain to their end key: a range
    // over every key, and a condition on the indexed field.
    EXPECT_EQ(testing_support::ErrorOf([&] {
                TDataCursor& reader = Open(nullptr, name);
                std::vector<uint8_t> low = reader.NewRecord();
                std::vector<uint8_t> high = reader.NewRecord();
                const int32_t first = 1;
                const int32_t last = 400;
                reader.SetFieldData(1, low.data(), false, false, &first);
                reader.SetFieldData(1, high.data(), false, false, &last);
                reader.SetIndexNumber(0);
                reader.SetRange({.Start = low.data(), .StartFieldCount = 1, .End = high.data(), .EndFieldCount = 1});
                reader.ActivateFilter(reader.AddFilter({.Text = "Amount >= 0", .Callback = nullptr}));
              }),
              KORVEX_INDEXCORRUPT);
    EXPECT_EQ(testing_support::ErrorOf([&] {
                TDataCursor& reader = Open(nullptr, name);
                reader.SetIndexNumber(1);
                reader.ActivateFilter(reader.AddFilter({.Text = "Id >= 1", .Optimize = true}));
              }),
              KORVEX_INDEXCORRUPT);
    cursors_.clear();
  }
}

// A commit over two tables fails while the second is written, and the
// second cannot be put back either (the disk refuses every further write to
// its files). The transaction journal must stay: while it exists the next
// user rolls that table back; deleting it would make the half-written table
// count as committed.
TEST_F(TableRaces, ACommitThatCannotPutATableBackLeavesItForTheNextUser) {
  StartTwoTableCommit();
  // The first write to T's files goes through, every later one fails.
  int tWrites = 0;
  auto refused = [&](int fd) {
    const std::string path = PathOf(fd);
    if (!EndsWith(path, "/T.dat") && !EndsWith(path, "/T.idx")) return false;
    if (++tWrites == 1) return false;
    errno = EIO;
    return true;
  };
  os::DiskCalls calls = os::SystemDiskCalls();
  const os::DiskCalls& real = os::SystemDiskCalls();
  calls.write = [&](int fd, const void* buffer, size_t count) -> ssize_t {
    return refused(fd) ? -1 : real.write(fd, buffer, count);
  };
  calls.pwrite = [&](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    return refused(fd) ? -1 : real.pwrite(fd, buffer, count, offset);
  };
  calls.ftruncate = [&](int fd, off_t length) { return refused(fd) ? -1 : real.ftruncate(fd, length); };
  {
    os::ScopedDiskCalls hooked(calls);
    EXPECT_NE(testing_support::ErrorOf([&] { directory_->Commit({.LocalOnly = true}); }), 0);
  }
  ASSERT_GT(tWrites, 2) << "T was not written half";
  cursors_.clear();
  TDataCursor& tAfter = Open(otherDirectory_, "T");
  TDataCursor& uAfter = Open(otherDirectory_, "U");
  for (TDataCursor* cursor : {&tAfter, &uAfter}) {
    EXPECT_EQ(Walk(*cursor, TDataCursor::kNaturalOrder), Range(1, 20)) << cursor->GetDisplayTableName();
    EXPECT_EQ(Walk(*cursor, 0), Range(1, 20)) << cursor->GetDisplayTableName();
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_NE(entry.path().extension(), ".tjn") << "transaction journal left";
}

// A commit over two tables keeps both tables' journal sessions from their
// writes to the transaction journal's deletion, past its write locks. A
// user of another session (another process) that reads meanwhile waits for
// the commit: it neither rolls a table of the live committer back nor sees
// half the transaction.
TEST_F(TableRaces, AReaderDuringACommitWaitsForItInsteadOfRollingItBack) {
  StartTwoTableCommit();
  std::thread reader;
  std::atomic<bool> started{false};
  std::vector<int32_t> tIds;
  std::vector<int32_t> uIds;
  uint16_t error = 0;
  os::DiskCalls calls = os::SystemDiskCalls();
  const os::DiskCalls& real = os::SystemDiskCalls();
  calls.unlink = [&](const char* path) {
    if (EndsWith(path, ".tjn") && !started.exchange(true)) {
      // The commit point is next: both tables are written, their sessions
      // held, their write locks gone.
      reader = std::thread([&] {
        error = testing_support::ErrorOf([&] {
          tIds = Walk(Open(otherDirectory_, "T"), 0);
          uIds = Walk(Open(otherDirectory_, "U"), 0);
        });
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return real.unlink(path);
  };
  {
    // The reader uses the hooked calls too: it ends before they go.
    os::ScopedDiskCalls hooked(calls);
    directory_->Commit({.LocalOnly = true});
    ASSERT_TRUE(reader.joinable()) << "no transaction journal";
    reader.join();
  }
  EXPECT_EQ(error, 0);
  EXPECT_EQ(tIds, Range(1, 21));
  EXPECT_EQ(uIds, Range(1, 21));
}

// A commit whose old images run to megabytes writes its journal in pieces
// before the first table write. When the last table write fails, the
// rollback reads every piece back: the table is whole and as before.
TEST_F(TableRaces, AFailedCommitPutsBackAJournalWrittenInPieces) {
  constexpr int32_t kRows = 20000;
  TDataCursor& t = Open(nullptr, "T");
  directory_->StartTransaction(true, {"T"});
  for (int32_t id = 1; id <= kRows; ++id) Append(t, id);
  directory_->Commit({.LocalOnly = true});
  const std::vector<int32_t> byAmount = Walk(t, 1);

  // The hooked calls go in while no other thread uses the table: the
  // transaction below escalates its locks, and the process's escalation
  // watcher then looks at the table through them until it ends.
  std::atomic<bool> armed{false};
  std::atomic<int> journalWrites{0};
  os::DiskCalls calls = os::SystemDiskCalls();
  const os::DiskCalls& real = os::SystemDiskCalls();
  calls.pwrite = [&](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    if (armed.load()) {
      const std::string path = PathOf(fd);
      if (EndsWith(path, "/t.jnl") && count > 8) ++journalWrites;
      // Everything but the index header is written.
      if (EndsWith(path, "/T.idx") && offset == 0) {
        errno = EIO;
        return -1;
      }
    }
    return real.pwrite(fd, buffer, count, offset);
  };
  os::ScopedDiskCalls hooked(calls);
  directory_->StartTransaction(true, {"T"});
  std::vector<uint8_t> record = t.NewRecord();
  t.SetIndexNumber(TDataCursor::kNaturalOrder);
  t.SetToBegin();
  while (t.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    t.GetCurRecord(record.data(), true);
    const int32_t amount = kRows - IdOf(t, record);
    t.SetFieldData(2, record.data(), false, false, &amount);
    t.ModifyRecord(record.data(), {.Reposition = false});
  }
  armed = true;
  EXPECT_NE(testing_support::ErrorOf([&] { directory_->Commit({.LocalOnly = true}); }), 0);
  armed = false;
  EXPECT_GT(journalWrites.load(), 1) << "the journal went out in one piece";
  ExpectWholeForOther(kRows, byAmount);
}

// A user's index pages read before another user changed them are read
// again before its transaction changes them (the other user's change drops
// the cache and the bytes kept as read), so the old images its commit
// journals are the other user's: a commit that fails half way leaves, once
// put back, exactly the table the other user left.
TEST_F(TableRaces, AFailedCommitPutsBackPagesAnotherUserChangedAfterTheyWereRead) {
  constexpr int32_t kRows = 300;
  TDataCursor& t = Open(nullptr, "T");
  for (int32_t id = 1; id <= kRows; ++id) Append(t, id);
  // Amount := f(id) for the ids that leave `part` when divided by 3.
  auto change = [](TDataCursor& cursor, int32_t part, int32_t (*amountOf)(int32_t)) {
    std::vector<uint8_t> record = cursor.NewRecord();
    cursor.SetIndexNumber(TDataCursor::kNaturalOrder);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      const int32_t id = IdOf(cursor, record);
      if (id % 3 != part) continue;
      cursor.GetCurRecord(record.data(), true);
      const int32_t amount = amountOf(id);
      cursor.SetFieldData(2, record.data(), false, false, &amount);
      cursor.ModifyRecord(record.data(), {.Reposition = false});
    }
  };
  // Every index page read by this user, the last ones kept as read.
  Walk(t, 0);
  Walk(t, 1);
  TDataCursor& other = Open(otherDirectory_, "T");
  change(other, 0, [](int32_t id) { return (id * 7) % 101; });
  const std::vector<int32_t> byAmount = Walk(other, 1);
  directory_->StartTransaction(true, {"T"});
  change(t, 1, [](int32_t id) { return (id * 5) % 89; });
  // The first table writes of the commit go through, then every one fails
  // (the put back too: the next user does it).
  int tWrites = 0;
  os::DiskCalls calls = os::SystemDiskCalls();
  const os::DiskCalls& real = os::SystemDiskCalls();
  calls.pwrite = [&](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    const std::string path = PathOf(fd);
    if ((EndsWith(path, "/T.dat") || EndsWith(path, "/T.idx")) && ++tWrites > 3) {
      errno = EIO;
      return -1;
    }
    return real.pwrite(fd, buffer, count, offset);
  };
  {
    os::ScopedDiskCalls hooked(calls);
    EXPECT_NE(testing_support::ErrorOf([&] { directory_->Commit({.LocalOnly = true}); }), 0);
  }
  ASSERT_GT(tWrites, 3) << "T was not written half";
  ExpectWholeForOther(kRows, byAmount);
}

}  // namespace
}  // namespace korvex
