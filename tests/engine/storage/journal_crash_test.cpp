// The transaction journal of a commit over several tables: while it exists a
// crash rolls every table of the commit back, so nobody but its committer
// may delete it before the commit point. A table journal that took only the
// changed blocks of a page puts the page back whatever was written over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/session/data_engine.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/journal.h"
#include "platform/os/disk_calls.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Every process that opens the folder sweeps it. A sweep that comes between
// the committer's creation of the file and its lock on it must not take the
// file for a dead committer's (it deleted it, and the commit went on with a
// journal nobody could find: a crash then kept half the transaction).
TEST(TransactionJournal, ASweepBetweenCreationAndLockLeavesTheNewJournal) {
  testing_support::TempFolder folder("korvex_tjn");
  os::DiskCalls calls = os::SystemDiskCalls();
  const os::DiskCalls& real = os::SystemDiskCalls();
  bool swept = false;
  calls.open = [&](const char* path, int flags, mode_t mode) {
    const int fd = real.open(path, flags, mode);
    if (fd >= 0 && !swept && (flags & O_CREAT) != 0 && std::string(path).find(".tjn") != std::string::npos) {
      swept = true;
      TTransactionJournal::SweepFolder(folder.Path());
    }
    return fd;
  };
  std::string name;
  uint32_t nonce = 0;
  {
    os::ScopedDiskCalls hooked(calls);
    TTransactionJournal journal(folder.Path(), {folder / "t.jnl", folder / "u.jnl"}, false);
    name = journal.Name();
    nonce = journal.Nonce();
    ASSERT_TRUE(swept);
    EXPECT_TRUE(TTransactionJournal::Pending(name, nonce));
    // Another sweep while the committer lives leaves it too.
    TTransactionJournal::SweepFolder(folder.Path());
    EXPECT_TRUE(TTransactionJournal::Pending(name, nonce));
    EXPECT_TRUE(journal.Complete());
  }
  EXPECT_FALSE(fs::exists(name));
}

// What a dead committer leaves is swept: a journal no table journal names,
// an empty or damaged one, and one it was still making once that is old
// enough to be nobody's new one.
TEST(TransactionJournal, ASweepDeletesWhatDeadCommittersLeft) {
  testing_support::TempFolder folder("korvex_tjn");
  const std::string unreferenced = folder / "korvex-1-1.tjn";
  {
    TTransactionJournal journal(folder.Path(), {folder / "t.jnl"}, false);
    fs::copy_file(journal.Name(), unreferenced);
  }
  const std::string empty = folder / "korvex-1-2.tjn";
  const std::string damaged = folder / "korvex-1-3.tjn";
  const std::string making = folder / "korvex-1-4.tjn.new";
  const std::string stale = folder / "korvex-1-5.tjn.new";
  std::ofstream(empty).close();
  std::ofstream(damaged) << "not a journal";
  std::ofstream(making).close();
  std::ofstream(stale).close();
  struct utimbuf old {};
  old.actime = old.modtime = std::time(nullptr) - 3600;
  ASSERT_EQ(utime(stale.c_str(), &old), 0);

  TTransactionJournal::SweepFolder(folder.Path());
  EXPECT_FALSE(fs::exists(unreferenced));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_FALSE(fs::exists(damaged));
  EXPECT_TRUE(fs::exists(making));
  EXPECT_FALSE(fs::exists(stale));
}

// A page prepared with its old and new images journals only the blocks that
// differ. The write that follows may carry other bytes (changed since, or
// only part of the page): every block it changes must still come back.
TEST(TableJournal, APageJournaledByBlocksComesBackWhateverWasWritten) {
  constexpr int64_t kPage = 1024;
  constexpr int64_t kAt = 512;
  auto withBlocks = [](std::vector<uint8_t> bytes, std::initializer_list<int> blocks) {
    for (int block : blocks)
      for (int64_t i = 0; i < TTableJournal::kBlockSize; ++i) bytes[block * TTableJournal::kBlockSize + i] ^= 0x5a;
    return bytes;
  };
  std::vector<uint8_t> old(kPage);
  for (int64_t i = 0; i < kPage; ++i) old[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<uint8_t> packed = withBlocks(old, {0, 5, 6});
  struct Case {
    const char* name;
    std::vector<uint8_t> written;
    int64_t from;  // of the page
    int64_t count;
  };
  const Case cases[] = {
      {"the new image", packed, 0, kPage},
      {"changed since", withBlocks(packed, {3, 15}), 0, kPage},
      {"the first half only", withBlocks(old, {1, 2}), 0, kPage / 2},
      {"from the middle on", withBlocks(old, {9, 14}), kPage / 2, kPage / 2},
  };
  TDataEngine engine;
  engine.Activate("korvex.lck");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing_support::TempFolder folder("korvex_jnl");
    TEngineFile file(&engine);
    file.FileName = folder / "t.dat";
    file.CreateFile();
    std::vector<uint8_t> before(kAt, 0x11);
    before.insert(before.end(), old.begin(), old.end());
    file.WriteBuffer(before.data(), static_cast<int32_t>(before.size()));
    TTableJournal journal;
    journal.Attach(folder / "t.jnl", {&file, nullptr, nullptr}, true, {});
    journal.Prepare(0, {{kAt, kAt + kPage, old.data(), packed.data()}});
    file.Seek(kSeekFromStart, kAt + test.from);
    journal.BeforeWrite(0, file, test.written.data() + test.from, static_cast<int32_t>(test.count));
    file.WriteBuffer(test.written.data() + test.from, static_cast<int32_t>(test.count));
    ASSERT_TRUE(journal.RollBack());
    std::vector<uint8_t> after(before.size());
    file.Seek(kSeekFromStart, 0);
    file.ReadBuffer(after.data(), static_cast<int32_t>(after.size()));
    EXPECT_TRUE(after == before);
    journal.Detach();
    file.Close();
  }
  engine.Deactivate();
}

}  // namespace
}  // namespace korvex
