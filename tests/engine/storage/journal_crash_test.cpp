// The transaction journal of a commit over several tables: while it exists a
// crash rolls every table of the commit back, so nobody but its committer
// may delete it before the commit point. A table journal that took only the
// changed blocks of a page puts the page back whatever was written over it.
// A session is rolled back only once its writer's liveness byte is free;
// journal objects of one process stand for processes (their locks conflict
// as other processes' do).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>
#include <string>
#include <tuple>

#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/journal.h"
#include "platform/os/disk_calls.h"
#include "tests/engine/storage/data_file_fixture.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

// Makes `file` at `path` holding `bytes`.
void CreateHolding(TEngineFile& file, const fs::path& path, const std::vector<uint8_t>& bytes) {
  file.FileName = path;
  file.CreateFile();
  file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The whole file reads back as `bytes`.
void ExpectFileHolds(TEngineFile& file, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> read(bytes.size());
  file.Seek(kSeekFromStart, 0);
  file.ReadBuffer(read.data(), static_cast<int32_t>(read.size()));
  EXPECT_TRUE(read == bytes);
}

// A flush's write: the journal takes the old bytes first.
void WriteJournaled(TTableJournal& journal, TEngineFile& file, int64_t start, const std::vector<uint8_t>& bytes) {
  file.Seek(kSeekFromStart, start);
  journal.BeforeWrite(0, file, start, bytes.data(), static_cast<int32_t>(bytes.size()));
  file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Prepare's journal writes (each for room: the next bytes did not fit); true
// when every one ends on a page boundary of the journal.
bool PrepareWritesWholePages(TTableJournal& journal, std::vector<TTableJournal::Region>& regions, int& writes) {
  bool whole = true;
  writes = 0;
  os::DiskCalls calls = os::SystemDiskCalls();
  calls.pwrite = [&](int fd, const void* bytes, size_t count, off_t at) {
    std::error_code error;
    if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).extension() == ".jnl") {
      ++writes;
      whole = whole && (at + static_cast<off_t>(count)) % 4096 == 0;
    }
    return os::SystemDiskCalls().pwrite(fd, bytes, count, at);
  };
  os::ScopedDiskCalls counted(calls);
  journal.Prepare(0, regions);
  return whole;
}

// The rollback gives the file its size and bytes back; then journal and
// file are let go.
void ExpectRollBackRestores(TTableJournal& journal, TEngineFile& file, int64_t size, const std::vector<uint8_t>& before) {
  ASSERT_TRUE(journal.RollBack());
  EXPECT_EQ(file.GetSize(), size);
  ExpectFileHolds(file, before);
  journal.Detach();
  file.Close();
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
    EXPECT_EQ(TTransactionJournal::StateOf(name, nonce), TTransactionJournal::State::kPending);
    // Another sweep while the committer lives leaves it too.
    TTransactionJournal::SweepFolder(folder.Path());
    EXPECT_EQ(TTransactionJournal::StateOf(name, nonce), TTransactionJournal::State::kPending);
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
// differ, at the prepare or just before its write. The write that follows
// may carry other bytes (changed since, or only part of the page): every
// block it changes must still come back.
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
  for (const bool atWrite : {false, true}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.name) + (atWrite ? ", blocks at the write" : ""));
      testing_support::TempFolder folder("korvex_jnl");
      TEngineFile file(&engine);
      std::vector<uint8_t> before(kAt, 0x11);
      before.insert(before.end(), old.begin(), old.end());
      CreateHolding(file, folder / "t.dat", before);
      TTableJournal journal;
      journal.Attach(folder / "t.jnl", {&file, nullptr, nullptr}, true, {});
      if (atWrite) {
        ASSERT_TRUE(journal.BlocksAtWrite());
        journal.Prepare(0, {{kAt, kAt + kPage, old.data(), nullptr, true}});
        journal.BeforeUnitWrite(0, kAt, kPage, old.data(), packed.data());
      } else {
        journal.Prepare(0, {{kAt, kAt + kPage, old.data(), packed.data()}});
      }
      file.Seek(kSeekFromStart, kAt + test.from);
      journal.BeforeWrite(0, file, kAt + test.from, test.written.data() + test.from, static_cast<int32_t>(test.count));
      file.WriteBuffer(test.written.data() + test.from, static_cast<int32_t>(test.count));
      ASSERT_TRUE(journal.RollBack());
      ExpectFileHolds(file, before);
      journal.Detach();
      file.Close();
    }
  }
  engine.Deactivate();
}

// A change anywhere in a page is journaled, whatever the page's size: at a
// block's first or last byte, in a span's last block, in the part of a
// block at the end. The rolled-back file shows a missed block.
TEST(TableJournal, AChangedByteIsJournaledWhereverItLies) {
  constexpr int64_t kAt = 256;
  constexpr int64_t kBlock = TTableJournal::kBlockSize;
  struct Case {
    int64_t size;
    std::vector<int64_t> changed;
  };
  const Case cases[] = {
      {1024, {0}},
      {1024, {63}},
      {1024, {64}},
      {1024, {8 * kBlock - 1}},  // a span's last byte
      {1024, {1023}},
      {1024, {5, 2 * kBlock + 1, 6 * kBlock + 7}},  // blocks apart in one span
      {4096, {4095}},
      {1000, {999}},  // the part of a block at the end
      {1000, {15 * kBlock}},
      {1000, {14 * kBlock + 3, 999}},
      {1000, {8 * kBlock, 15 * kBlock + 1}},
      {1000, {9 * kBlock}},  // the span with the part: its first block only
      {40, {39}},  // less than a block
  };
  TDataEngine engine;
  engine.Activate("korvex.lck");
  for (const Case& test : cases) {
    SCOPED_TRACE("size " + std::to_string(test.size) + ", first change at " + std::to_string(test.changed[0]));
    std::vector<uint8_t> old(static_cast<size_t>(test.size));
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> packed = old;
    for (const int64_t at : test.changed) packed[static_cast<size_t>(at)] ^= 0x80;
    testing_support::TempFolder folder("korvex_jnl");
    TEngineFile file(&engine);
    std::vector<uint8_t> before(kAt, 0x22);
    before.insert(before.end(), old.begin(), old.end());
    CreateHolding(file, folder / "t.dat", before);
    TTableJournal journal;
    journal.Attach(folder / "t.jnl", {&file, nullptr, nullptr}, true, {});
    journal.Prepare(0, {{kAt, kAt + test.size, old.data(), packed.data()}});
    file.Seek(kSeekFromStart, kAt);
    journal.BeforeWrite(0, file, kAt, packed.data(), static_cast<int32_t>(test.size));
    file.WriteBuffer(packed.data(), static_cast<int32_t>(test.size));
    ASSERT_TRUE(journal.RollBack());
    ExpectFileHolds(file, before);
    journal.Detach();
    file.Close();
  }
  engine.Deactivate();
}

// The walks over equal blocks (32-byte words where the processor has them,
// and the portable one) stop at the first and last block that differ, a
// byte at either end of a block included.
TEST(TableJournal, BothBlockWalksStopAtTheBlocksThatDiffer) {
  constexpr int64_t kBlock = TTableJournal::kBlockSize;
  constexpr int64_t kBlocks = 12;
  std::vector<uint8_t> a(static_cast<size_t>(kBlocks * kBlock));
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 31 + 7);
  const std::vector<std::vector<int64_t>> cases = {
      {}, {0}, {31}, {32}, {63}, {64}, {5 * kBlock + 40}, {kBlocks * kBlock - 1}, {2 * kBlock, 9 * kBlock + 63}};
  for (const auto& changed : cases) {
    std::vector<uint8_t> b = a;
    std::vector<bool> differs(kBlocks);
    for (const int64_t at : changed) {
      b[static_cast<size_t>(at)] ^= 0x01;
      differs[static_cast<size_t>(at / kBlock)] = true;
    }
    for (int64_t first = 0; first < kBlocks; ++first) {
      for (int64_t last = first; last < kBlocks; ++last) {
        int64_t forward = first;
        while (forward < last && !differs[static_cast<size_t>(forward)]) ++forward;
        int64_t back = last;
        while (back > first && !differs[static_cast<size_t>(back)]) --back;
        for (const bool portable : {false, true}) {
          SCOPED_TRACE(testing::Message() << changed.size() << " changes, blocks " << first << ".." << last
                                          << (portable ? ", portable" : ""));
          EXPECT_EQ(JournalFirstDifferingBlock(a.data(), b.data(), first, last, portable), forward);
          EXPECT_EQ(JournalLastDifferingBlock(a.data(), b.data(), first, last, portable), back);
        }
      }
    }
  }
}

// A commit over thousands of scattered records: their old bytes are read
// and journaled a batch at a time, near ones with one read; the records
// written one by one, some twice, others appended past the old end, all
// come back.
TEST(TableJournal, ThousandsOfScatteredRecordsComeBack) {
  constexpr int64_t kRecord = 96;
  constexpr int64_t kRecords = 12000;
  constexpr int64_t kAt = 512;
  // Plain regions only, or every third with its old image (journaled first:
  // the plain runs then fall between ranges covered before).
  for (const bool withImages : {false, true}) {
    SCOPED_TRACE(withImages ? "every third with its image" : "plain regions");
    TDataEngine engine;
    engine.Activate("korvex.lck");
    testing_support::TempFolder folder("korvex_jnl");
    TEngineFile file(&engine);
    std::vector<uint8_t> before(static_cast<size_t>(kAt + kRecords * kRecord));
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 13 + i / 251);
    CreateHolding(file, folder / "t.dat", before);
    // Runs of one to three records, with gaps of one record up to far more
    // than a read takes in, and 40 records past the end.
    std::vector<TTableJournal::Region> regions;
    for (int64_t n = 0, step = 0; n < kRecords + 40; ++step) {
      const int64_t count = 1 + step % 3;
      const int64_t start = kAt + n * kRecord;
      const bool inFile = start + count * kRecord <= static_cast<int64_t>(before.size());
      const uint8_t* image = withImages && step % 3 == 0 && inFile ? before.data() + start : nullptr;
      regions.push_back({start, start + count * kRecord, image});
      n += count + (step % 13 == 0 ? 50 : 1 + step % 2);
    }
    ASSERT_GT(regions.size(), 1500u);
    TTableJournal journal;
    journal.Attach(folder / "t.jnl", {&file, nullptr, nullptr}, true, {});
    std::vector<TTableJournal::Region> prepared = regions;
    // Writes for room end on page boundaries (the bytes past one wait for
    // the next write), and nothing is lost by it.
    int writes = 0;
    EXPECT_TRUE(PrepareWritesWholePages(journal, prepared, writes));
    EXPECT_GE(writes, 2);
    std::vector<uint8_t> bytes;
    // Each region, then some again, and some over the gap to the next
    // region (its bytes were journaled by no Prepare).
    for (int pass = 0; pass < 3; ++pass) {
      for (size_t i = pass; i + 1 < regions.size(); i += 1 + pass * 4) {
        const int64_t start = regions[i].Start;
        const int64_t end = pass == 2 ? regions[i + 1].End : regions[i].End;
        bytes.assign(static_cast<size_t>(end - start), static_cast<uint8_t>(0xa0 + pass));
        file.Seek(kSeekFromStart, start);
        journal.BeforeWrite(0, file, start, bytes.data(), static_cast<int32_t>(bytes.size()));
        file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      }
    }
    ASSERT_TRUE(journal.RollBack());
    EXPECT_EQ(file.GetSize(), static_cast<int64_t>(before.size()));
    ExpectFileHolds(file, before);
    journal.Detach();
    file.Close();
    engine.Deactivate();
  }
}

// Old bytes read for a commit go straight into the journal's pending bytes:
// a run longer than their room is taken in parts, some filling what earlier
// records left, and every byte comes back.
TEST(TableJournal, LongRunsComeBackWhateverRoomEarlierRecordsLeft) {
  constexpr int64_t kAt = 512;
  constexpr int64_t kSize = kAt + (8 << 20);
  struct Case {
    const char* name;
    int64_t pieces;  // 200-byte pieces this far apart before the run
    int64_t stride;
    int64_t run;
  };
  const Case cases[] = {
      {"a run alone, over several rooms", 0, 0, (1 << 20) + 12345},
      {"a run filling the room pieces read together left", 300, 500, 700000},
      {"a run fitting the room left", 1000, 500, 20000},
      {"a run after pieces read alone filled the room", 1170, 5000, 300000},
  };
  TDataEngine engine;
  engine.Activate("korvex.lck");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing_support::TempFolder folder("korvex_jnl");
    TEngineFile file(&engine);
    std::vector<uint8_t> before(static_cast<size_t>(kSize));
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + i / 509);
    CreateHolding(file, folder / "t.dat", before);
    std::vector<TTableJournal::Region> regions;
    int64_t at = kAt;
    for (int64_t n = 0; n < test.pieces; ++n, at += test.stride) regions.push_back({at, at + 200});
    // The run, then pieces read together again.
    regions.push_back({at + 100, at + 100 + test.run});
    for (at += 100 + test.run + 4000; at + 200 < kSize && regions.size() < 2000; at += 500)
      regions.push_back({at, at + 200});
    TTableJournal journal;
    journal.Attach(folder / "t.jnl", {&file, nullptr, nullptr}, true, {});
    std::vector<TTableJournal::Region> prepared = regions;
    int writes = 0;
    EXPECT_TRUE(PrepareWritesWholePages(journal, prepared, writes));
    EXPECT_GT(writes, 0);
    for (const TTableJournal::Region& region : regions)
      WriteJournaled(journal, file, region.Start, std::vector<uint8_t>(static_cast<size_t>(region.End - region.Start), 0x5a));
    ExpectRollBackRestores(journal, file, kSize, before);
  }
  engine.Deactivate();
}

// A journal stays beside its table after the close, but a long one (a large
// transaction's old bytes) is cut back to its header by the last user to
// close it; one another user has open keeps its length.
TEST(TableJournal, ALongJournalIsCutBackByTheLastClose) {
  constexpr int64_t kLong = TTableJournal::kRestSize + (64 << 10);
  TDataEngine engine;
  engine.Activate("korvex.lck");
  testing_support::TempFolder folder("korvex_jnlcut");
  TEngineFile file(&engine);
  const std::vector<uint8_t> before(static_cast<size_t>(kLong), 0x11);
  CreateHolding(file, folder / "t.dat", before);
  const std::string name = folder / "t.jnl";
  const auto session = [&](TTableJournal& journal, int64_t length, uint8_t value) {
    const std::vector<uint8_t> bytes(static_cast<size_t>(length), value);
    journal.Prepare(0, {{0, length}});
    file.Seek(kSeekFromStart, 0);
    journal.BeforeWrite(0, file, 0, bytes.data(), static_cast<int32_t>(length));
    file.WriteBuffer(bytes.data(), static_cast<int32_t>(length));
    journal.Finish();
  };
  TTableJournal writer;
  writer.Attach(name, {&file, nullptr, nullptr}, true, {});
  session(writer, 4096, 0x22);
  writer.Detach();
  const auto shortSize = std::filesystem::file_size(name);
  EXPECT_GT(shortSize, static_cast<uintmax_t>(TTableJournal::kHeaderSize + 4096));
  EXPECT_LT(shortSize, static_cast<uintmax_t>(TTableJournal::kRestSize));

  // A user that only looked for a session (a table only read) does not
  // keep the journal open.
  TTableJournal reader;
  reader.Attach(name, {&file, nullptr, nullptr}, true, {});
  ASSERT_FALSE(reader.HasSession());
  writer.Attach(name, {&file, nullptr, nullptr}, true, {});
  session(writer, kLong, 0x33);
  writer.Detach();
  EXPECT_EQ(std::filesystem::file_size(name), static_cast<uintmax_t>(TTableJournal::kHeaderSize));
  reader.Detach();

  TTableJournal other;
  other.Attach(name, {&file, nullptr, nullptr}, true, {});
  session(other, 4096, 0x22);  // opens the file
  writer.Attach(name, {&file, nullptr, nullptr}, true, {});
  session(writer, kLong, 0x33);
  writer.Detach();
  EXPECT_GT(std::filesystem::file_size(name), static_cast<uintmax_t>(kLong));
  other.Detach();
  EXPECT_EQ(std::filesystem::file_size(name), static_cast<uintmax_t>(TTableJournal::kHeaderSize));

  // The cut journal serves the next session and its rollback.
  writer.Attach(name, {&file, nullptr, nullptr}, true, {});
  const std::vector<uint8_t> after(static_cast<size_t>(kLong), 0x33);
  const std::vector<uint8_t> bytes(4096, 0x44);
  writer.Prepare(0, {{4096, 8192}});
  file.Seek(kSeekFromStart, 4096);
  writer.BeforeWrite(0, file, 4096, bytes.data(), 4096);
  file.WriteBuffer(bytes.data(), 4096);
  ASSERT_TRUE(writer.RollBack());
  ExpectFileHolds(file, after);
  writer.Detach();
  file.Close();
  engine.Deactivate();
}

// Writes that reach past what Prepare journaled (an eviction, a cut): the
// part not journaled yet is read from the file first, whatever the write
// shares with the prepared ranges.
TEST(TableJournal, WritesPastThePreparedRangesComeBack) {
  constexpr int64_t kSize = 4096;
  struct Case {
    const char* name;
    int64_t start;
    int64_t end;  // == start: cut there
  };
  const Case cases[] = {
      {"inside a prepared range", 1100, 1200},
      {"from inside one to past it", 1100, 1700},
      {"from before one to inside it", 800, 1100},
      {"over two and the gap between", 1000, 2600},
      {"from inside the last to past the end", 2400, 5000},
      {"a cut inside a prepared range", 1500, 1500},
  };
  TDataEngine engine;
  engine.Activate("korvex.lck");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing_support::TempFolder folder("korvex_jnl");
    TEngineFile file(&engine);
    std::vector<uint8_t> before(kSize);
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 29 + 7);
    CreateHolding(file, folder / "t.dat", before);
    TTableJournal journal;
    journal.Attach(folder / "t.jnl", {&file, nullptr, nullptr}, true, {});
    journal.Prepare(0, {{1000, 1600}, {2000, 2500}});
    WriteJournaled(journal, file, test.start, std::vector<uint8_t>(static_cast<size_t>(test.end - test.start), 0xee));
    ExpectRollBackRestores(journal, file, kSize, before);
  }
  engine.Deactivate();
}

// A table file of 4 KiB and the journal objects of its writers and readers.
class JournalLiveness : public testing::Test {
 protected:
  static constexpr int64_t kSize = 4096;

  void SetUp() override {
    engine_.Activate("korvex.lck");
    file_.FileName = folder_ / "t.dat";
    file_.CreateFile();
    const std::vector<uint8_t> bytes(kSize, 0x11);
    file_.WriteBuffer(bytes.data(), static_cast<int32_t>(kSize));
  }
  void TearDown() override {
    journals_.clear();
    file_.Close();
    engine_.Deactivate();
  }

  TTableJournal& NewJournal() {
    journals_.push_back(std::make_unique<TTableJournal>());
    journals_.back()->Attach(folder_ / "t.jnl", {&file_, nullptr, nullptr}, true, {});
    journals_.back()->SetLockRetries(3, 1);
    return *journals_.back();
  }

  // A session that writes `value` over the 512 bytes at `at`, left open.
  void Write(TTableJournal& journal, int64_t at, uint8_t value) {
    const std::vector<uint8_t> bytes(512, value);
    journal.Prepare(0, {{at, at + 512}});
    file_.Seek(kSeekFromStart, at);
    journal.BeforeWrite(0, file_, at, bytes.data(), 512);
    file_.WriteBuffer(bytes.data(), 512);
  }

  // The table file's bytes at `at` when all 512 are alike, else -1.
  int ByteAt(int64_t at) {
    std::vector<uint8_t> bytes(512);
    file_.Seek(kSeekFromStart, at);
    file_.ReadBuffer(bytes.data(), 512);
    return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes[0]; }) ? bytes[0] : -1;
  }

  // The journal's header as on disk.
  std::vector<uint8_t> Header() {
    std::vector<uint8_t> header(TTableJournal::kHeaderSize);
    std::ifstream in(folder_ / "t.jnl", std::ios::binary);
    in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
    return header;
  }
  void PutHeader(const std::vector<uint8_t>& header) {
    std::fstream out(folder_ / "t.jnl", std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  }
  // The liveness byte the header names.
  uint32_t NamedByte() {
    const std::vector<uint8_t> header = Header();
    uint32_t byte = 0;
    std::memcpy(&byte, header.data() + 276, 4);
    return byte;
  }

  TDataEngine engine_;
  testing_support::TempFolder folder_{"korvex_live"};
  TEngineFile file_{&engine_};
  std::vector<std::unique_ptr<TTableJournal>> journals_;
};

// While its writer has the journal open (a commit holds its session past
// its table writes), neither a reader nor another writer touches the
// session: they wait, and give up with an error when it lasts.
TEST_F(JournalLiveness, ALiveWritersSessionIsLeftAlone) {
  TTableJournal& writer = NewJournal();
  Write(writer, 512, 0x22);
  TTableJournal& reader = NewJournal();
  ASSERT_TRUE(reader.HasSession());
  EXPECT_EQ(testing_support::ErrorOf([&] { reader.RecoverIfHot(); }), KORVEX_READERR);
  TTableJournal& other = NewJournal();
  EXPECT_EQ(testing_support::ErrorOf([&] { Write(other, 1024, 0x33); }), KORVEX_WRITEERR);
  EXPECT_EQ(ByteAt(512), 0x22);
  EXPECT_EQ(ByteAt(1024), 0x11);
  writer.Finish();
  EXPECT_FALSE(reader.HasSession());
  EXPECT_FALSE(reader.RecoverIfHot());
  EXPECT_EQ(ByteAt(512), 0x22);
}

// A writer gone with its session (its byte freed) is rolled back by the next
// reader, or by the next writer before its own session.
TEST_F(JournalLiveness, ADeadWritersSessionIsRolledBackByTheNextUser) {
  for (const bool byWriter : {false, true}) {
    SCOPED_TRACE(byWriter ? "next user writes" : "next user reads");
    TTableJournal& dead = NewJournal();
    Write(dead, 512, 0x22);
    dead.Detach();  // as a killed process: the session stays, the byte goes
    TTableJournal& next = NewJournal();
    if (byWriter) {
      next.SetLockRetries(0, 1);
      Write(next, 1024, 0x33);
      next.Finish();
    } else {
      EXPECT_TRUE(next.RecoverIfHot());
    }
    EXPECT_EQ(ByteAt(512), 0x11);
    EXPECT_EQ(ByteAt(1024), byWriter ? 0x33 : 0x11);
    EXPECT_FALSE(NewJournal().HasSession());
    journals_.clear();
    const std::vector<uint8_t> bytes(kSize, 0x11);
    file_.Seek(kSeekFromStart, 0);
    file_.WriteBuffer(bytes.data(), static_cast<int32_t>(kSize));
  }
}

// The journal keeps its blocks from session to session: a journal write
// torn part way (a killed process) leaves a record whose head is new and
// whose last bytes are still an earlier session's. Its sum gives it away:
// it is not put back, and the table stays as it was.
TEST_F(JournalLiveness, ARecordTornOverAnEarlierSessionsBytesIsNotPutBack) {
  TTableJournal& writer = NewJournal();
  Write(writer, 512, 0x22);
  writer.Finish();  // 0x11 stays journaled where the next session's image goes
  ASSERT_EQ(ByteAt(512), 0x22);
  // Header, the file's size and the 512 bytes' image, written with one call.
  static constexpr size_t kSessionBytes = 512 + 24 + 24 + 512;
  os::DiskCalls calls = os::SystemDiskCalls();
  calls.pwrite = [](int fd, const void* data, size_t count, off_t offset) -> ssize_t {
    if (offset != 0 || count != kSessionBytes) return os::SystemDiskCalls().pwrite(fd, data, count, offset);
    os::SystemDiskCalls().pwrite(fd, data, count - 200, offset);
    errno = EIO;
    return -1;
  };
  {
    os::ScopedDiskCalls torn(calls);
    EXPECT_EQ(testing_support::ErrorOf([&] { Write(writer, 512, 0x33); }), KORVEX_WRITEERR);
  }
  writer.Detach();  // as a killed process: the session stays, the byte goes
  EXPECT_EQ(ByteAt(512), 0x22);
  EXPECT_TRUE(NewJournal().RecoverIfHot());
  EXPECT_EQ(ByteAt(512), 0x22);
  EXPECT_FALSE(NewJournal().HasSession());
}

// The journal stays when the table closes, with the records of its last
// session. A killed session of the next user (here another handle) that ends
// exactly where one of those records starts is put back alone: the old
// record has another session's nonce.
TEST_F(JournalLiveness, AKeptJournalsOldRecordsAreNotPutBackWithTheNextSession) {
  TTableJournal& first = NewJournal();
  const std::vector<uint8_t> bytes(512, 0x22);
  first.Prepare(0, {{512, 1024}, {2048, 2560}});
  for (const int64_t at : {512, 2048}) {
    file_.Seek(kSeekFromStart, at);
    first.BeforeWrite(0, file_, at, bytes.data(), 512);
    file_.WriteBuffer(bytes.data(), 512);
  }
  first.Finish();
  first.Detach();
  ASSERT_TRUE(fs::exists(folder_ / "t.jnl"));
  TTableJournal& next = NewJournal();
  Write(next, 512, 0x33);  // its records: the old ones up to the image of 2048
  next.Detach();  // as a killed process
  EXPECT_TRUE(NewJournal().RecoverIfHot());
  EXPECT_EQ(ByteAt(512), 0x22);
  EXPECT_EQ(ByteAt(2048), 0x22);
  EXPECT_FALSE(NewJournal().HasSession());
}

// A transaction journal that cannot be read is not swept while a table
// journal of the folder holds a session that may name it (taken for a
// completed commit, the session would be wiped instead of rolled back).
TEST_F(JournalLiveness, AnUnreadableTransactionJournalStaysWhileASessionMayNameIt) {
  const std::string damaged = folder_ / "korvex-1-3.tjn";
  std::ofstream(damaged) << "not a journal";
  TTableJournal& dead = NewJournal();
  Write(dead, 512, 0x22);
  dead.Detach();  // as a killed process
  TTransactionJournal::SweepFolder(folder_.Path());
  EXPECT_TRUE(fs::exists(damaged));
  EXPECT_TRUE(NewJournal().RecoverIfHot());
  EXPECT_EQ(ByteAt(512), 0x11);
  TTransactionJournal::SweepFolder(folder_.Path());
  EXPECT_FALSE(fs::exists(damaged));
}

// One open's first wipe is a write, the next ones a store into the mapped
// header: neither leaves a session behind, and a session killed after them
// is still put back. A journal found by the look at the open and deleted
// before the first write is made again.
TEST_F(JournalLiveness, SessionsAfterWipesByWriteAndByMapAndAJournalGoneBeforeTheFirstWrite) {
  TTableJournal& writer = NewJournal();
  EXPECT_FALSE(writer.HasSession());
  for (const auto& [at, value] : {std::pair{512, 0x22}, {1024, 0x33}, {1536, 0x44}}) {
    Write(writer, at, static_cast<uint8_t>(value));
    writer.Finish();
    EXPECT_FALSE(NewJournal().HasSession()) << "after the write at " << at;
  }
  Write(writer, 2048, 0x55);
  writer.Detach();  // as a killed process
  EXPECT_TRUE(NewJournal().RecoverIfHot());
  EXPECT_EQ(ByteAt(1536), 0x44);
  EXPECT_EQ(ByteAt(2048), 0x11);
  journals_.clear();

  TTableJournal& late = NewJournal();
  EXPECT_FALSE(late.HasSession());
  ASSERT_TRUE(fs::remove(folder_ / "t.jnl"));
  Write(late, 2560, 0x66);
  late.Detach();
  EXPECT_TRUE(NewJournal().RecoverIfHot());
  EXPECT_EQ(ByteAt(2560), 0x11);
  EXPECT_EQ(ByteAt(512), 0x22);
}

// A writer that takes the byte a dead writer's session names settles that
// session first: neither it nor anyone else may take the byte it now holds
// for that writer's life.
TEST_F(JournalLiveness, AWriterTakingADeadWritersByteSettlesItsSession) {
  TTableJournal& dead = NewJournal();
  Write(dead, 512, 0x22);
  const uint32_t byte = NamedByte();
  dead.Detach();
  TTableJournal& next = NewJournal();
  next.SetLockRetries(0, 1);
  Write(next, 1024, 0x33);
  ASSERT_EQ(NamedByte(), byte) << "the next writer took another byte";
  EXPECT_EQ(ByteAt(512), 0x11);
  // Its own session, live, is still left alone by others.
  TTableJournal& reader = NewJournal();
  EXPECT_EQ(testing_support::ErrorOf([&] { reader.RecoverIfHot(); }), KORVEX_READERR);
  next.Finish();
  EXPECT_EQ(ByteAt(1024), 0x33);
  // Its byte's next session, after one it could not put back (the disk
  // refused the table write), is settled by the next user as a dead one.
  Write(next, 2048, 0x44);
  os::DiskCalls calls = os::SystemDiskCalls();
  calls.pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  {
    os::ScopedDiskCalls refused(calls);
    EXPECT_FALSE(next.RollBack());
  }
  EXPECT_TRUE(reader.RecoverIfHot());
  EXPECT_EQ(ByteAt(2048), 0x11);
  EXPECT_EQ(ByteAt(1024), 0x33);
}

// A journal an older build left names no byte: its writer held the old live
// byte for the session. Held, the session waits; free, it is rolled back.
TEST_F(JournalLiveness, AnOlderBuildsSessionLivesWhileItHoldsTheOldByte) {
  TTableJournal& dead = NewJournal();
  Write(dead, 512, 0x22);
  dead.Detach();
  // Rewritten as version 2: no byte named, every sum of that version.
  std::vector<uint8_t> journal;
  {
    std::ifstream in(folder_ / "t.jnl", std::ios::binary);
    journal.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GE(journal.size(), static_cast<size_t>(TTableJournal::kHeaderSize));
  ASSERT_EQ(std::memcmp(journal.data(), "KVXJRNL4", 8), 0);
  constexpr size_t kHead = 24;
  size_t records = 0;
  for (size_t at = TTableJournal::kHeaderSize; at + kHead <= journal.size(); ++records) {
    uint8_t* head = journal.data() + at;
    uint32_t length = 0;
    std::memcpy(&length, head + 4, 4);
    if (std::memcmp(head + 16, journal.data() + 8, 4) != 0 || at + kHead + length > journal.size()) break;
    const uint32_t sum = JournalRecordSum(2, head, length);
    std::memcpy(head + 20, &sum, 4);
    at += kHead + length;
  }
  ASSERT_GT(records, 0u);
  journal[7] = '2';
  std::fill(journal.begin() + 276, journal.begin() + 280, 0);
  const uint32_t sum = JournalSum(2, journal.data(), TTableJournal::kHeaderSize - 4);
  std::memcpy(journal.data() + TTableJournal::kHeaderSize - 4, &sum, 4);
  PutHeader(journal);
  constexpr uint64_t kOldLiveByte = os::kSharingLockOffset - 0x10000;
  const os::FileHandle old = os::OpenFileOnDisk(folder_ / "t.jnl");
  ASSERT_NE(old, os::kInvalidFileHandle);
  ASSERT_TRUE(os::LockFileRegion(old, kOldLiveByte, 1));
  TTableJournal& reader = NewJournal();
  EXPECT_EQ(testing_support::ErrorOf([&] { reader.RecoverIfHot(); }), KORVEX_READERR);
  EXPECT_EQ(ByteAt(512), 0x22);
  os::CloseFileHandle(old);
  EXPECT_TRUE(reader.RecoverIfHot());
  EXPECT_EQ(ByteAt(512), 0x11);
}

// Record n's integer at byte 26 set to `value`, its old bytes kept first.
void ChangeKept(TDataFile& file, uint32_t n, int32_t value) {
  TRecord* record = nullptr;
  ASSERT_TRUE(file.GetRecord(nullptr, n, record));
  file.KeepOldImage(*record);
  StoreI32(record->Bytes() + 26, value);
  record->MarkDirty();
  file.ReleaseBuffer(record);
}

// A record's bytes are kept just before its first change: its flush
// journals them (enciphered as on disk) without reading the record again,
// and a rollback puts exactly them back. Bytes kept and then written over
// in the file are forgotten: the journal reads what the file holds then.
TEST_F(DataFileTest, ARecordKeptBeforeItsChangeIsJournaledWithoutARead) {
  constexpr int64_t kRecordsAt = 512 + 4 * 768;
  constexpr int64_t kRecordSize = 48;
  for (const std::string password : {"", "secreto"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "enciphered");
    CreateTable(ThreeIntegersAndASmallInt(), 6, password);
    table_test::TestTable owner(engine);
    if (!password.empty()) owner.UsePassword(password);
    auto file = NewFile(owner);
    file->Open();
    TTableJournal journal;
    journal.Attach(folder / "clientes.jnl", {file.get(), nullptr, nullptr}, true, {});
    file->SetJournal(&journal, 0);
    auto change = [&](uint32_t n, int32_t value, bool keep) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, record));
      if (keep) file->KeepOldImage(*record);
      StoreI32(record->Bytes() + 26, value);
      record->MarkDirty();
      if (keep) file->KeepOldImage(*record);  // dirty: its bytes are not the file's
      file->ReleaseBuffer(record);
    };
    // The flush; how many reads of records it made.
    auto flush = [&] { return table_test::FlushCountingReads(*file, journal, 0, "clientes.dat", kRecordsAt); };
    const std::vector<uint8_t> before = table_test::ReadRaw(path);
    change(2, 222, true);
    change(5, 555, true);
    EXPECT_EQ(flush(), 0);
    EXPECT_NE(table_test::ReadRaw(path), before);
    ASSERT_TRUE(journal.RollBack());
    EXPECT_EQ(table_test::ReadRaw(path), before);
    file->FreeAllBuffers();

    // Record 3 kept, then written over by another way than its flush.
    TRecord* kept = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 3, kept));
    file->KeepOldImage(*kept);
    file->ReleaseBuffer(kept);
    file->SetJournal(nullptr, 0);
    {
      const std::vector<uint8_t> other(kRecordSize, 0x5a);
      TFileAccess access(*file);
      file->Seek(kSeekFromStart, kRecordsAt + 2 * kRecordSize);
      file->WriteBuffer(other.data(), static_cast<int32_t>(other.size()));
    }
    file->SetJournal(&journal, 0);
    const std::vector<uint8_t> between = table_test::ReadRaw(path);
    change(3, 333, false);
    EXPECT_EQ(flush(), 1);
    ASSERT_TRUE(journal.RollBack());
    EXPECT_EQ(table_test::ReadRaw(path), between);
    file->SetJournal(nullptr, 0);
    journal.Detach();
    file->Close();
  }
}

// Kept bytes over many blocks of the store (48-byte records, blocks that
// do not end on a record; records of about 1.5 KiB, larger than a block):
// every record is journaled from its kept bytes and rolled back exactly,
// changed scattered, in order (neighbours kept one after the other go as
// one region, never across blocks) or backwards (neighbours kept in the
// other order). Past the store's limit the records' old bytes are read at
// the flush, and the rollback is as exact; the flush empties the store.
TEST_F(DataFileTest, RecordsKeptPastOneBlockAreJournaledExactly) {
  struct TCase {
    std::vector<TFieldDefinition> Fields;
    int Records;
    int Changed;
    bool Reads;
    int Step;  // the i-th change is record 1 + i * Step % Records
  };
  std::vector<TFieldDefinition> wide = ThreeIntegersAndASmallInt();
  wide.push_back(table_test::Field(5, "Cinco", dtString, 1480));
  const TCase cases[] = {{ThreeIntegersAndASmallInt(), 3000, 2000, false, 7},
                         {ThreeIntegersAndASmallInt(), 3000, 2000, false, 1},
                         {ThreeIntegersAndASmallInt(), 3000, 2000, false, 2999},
                         {wide, 1300, 150, false, 7},
                         {wide, 1300, 150, false, 1},
                         {wide, 1300, 1000, true, 7}};
  TEngineSettings settings = engine.Settings();
  settings.MaxTableDataBufferSize = 8 << 20;
  engine.Deactivate();
  engine.SetSettings(settings);
  engine.Activate("korvex.lck");
  for (const TCase& test : cases) {
    for (const std::string password : {"", "secreto"}) {
      SCOPED_TRACE((password.empty() ? "plain " : "enciphered ") + std::to_string(test.Changed) + " step " +
                   std::to_string(test.Step));
      CreateTable(test.Fields, test.Records, password);
      table_test::TestTable owner(engine);
      if (!password.empty()) owner.UsePassword(password);
      auto file = NewFile(owner);
      file->Open();
      TTableJournal journal;
      journal.Attach(folder / "clientes.jnl", {file.get(), nullptr, nullptr}, true, {});
      file->SetJournal(&journal, 0);
      const std::vector<uint8_t> before = table_test::ReadRaw(path);
      for (int i = 0; i < test.Changed; ++i)
        ChangeKept(*file, static_cast<uint32_t>(1 + i * test.Step % test.Records), -i);
      const int reads = table_test::FlushCountingReads(*file, journal, 0, "clientes.dat");
      EXPECT_EQ(reads > 0, test.Reads);
      EXPECT_NE(table_test::ReadRaw(path), before);
      ASSERT_TRUE(journal.RollBack());
      EXPECT_EQ(table_test::ReadRaw(path), before);
      // The flush emptied the store, spent or not: the next change is
      // journaled from its kept bytes again.
      file->FreeAllBuffers();
      for (const uint32_t n : {2u, 3u, 9u}) ChangeKept(*file, n, 77);
      EXPECT_EQ(table_test::FlushCountingReads(*file, journal, 0, "clientes.dat"), 0);
      ASSERT_TRUE(journal.RollBack());
      EXPECT_EQ(table_test::ReadRaw(path), before);
      file->SetJournal(nullptr, 0);
      journal.Detach();
      file->Close();
    }
  }
}

// A commit's regions go to the journal a batch at a time: the batches are
// the whole list cut only where a region begins (kept neighbours still go
// as one region), the journal's covered ranges take every batch (the
// flush reads nothing again) and the rollback is exact; a single region
// per batch included.
TEST_F(DataFileTest, ACommitsRegionsGoToTheJournalInBatches) {
  constexpr uint32_t kRecords = 3000;
  TEngineSettings settings = engine.Settings();
  settings.MaxTableDataBufferSize = 8 << 20;
  engine.Deactivate();
  engine.SetSettings(settings);
  engine.Activate("korvex.lck");
  CreateTable(ThreeIntegersAndASmallInt(), static_cast<int>(kRecords));
  table_test::TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  TTableJournal journal;
  journal.Attach(folder / "clientes.jnl", {file.get(), nullptr, nullptr}, true, {});
  file->SetJournal(&journal, 0);
  const std::vector<uint8_t> before = table_test::ReadRaw(path);
  auto change = [&](uint32_t n, bool keep) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, record));
    if (keep) file->KeepOldImage(*record);
    StoreI32(record->Bytes() + 26, -static_cast<int32_t>(n));
    record->MarkDirty();
    file->ReleaseBuffer(record);
  };
  auto spans = [](const std::vector<TTableJournal::Region>& list) {
    std::vector<std::tuple<int64_t, int64_t, const uint8_t*>> out;
    for (const auto& region : list) out.emplace_back(region.Start, region.End, region.Image);
    return out;
  };
  for (const size_t batch : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, SIZE_MAX}) {
    SCOPED_TRACE(batch);
    // Scattered records, two of three kept; a run kept whole and one not.
    for (uint32_t i = 0; i < 1200; ++i) change(1 + i * 7 % kRecords, i % 3 != 0);
    for (uint32_t n = 2001; n <= 2040; ++n) change(n, true);
    for (uint32_t n = 2101; n <= 2130; ++n) change(n, false);
    std::vector<TTableJournal::Region> whole;
    file->AddDirtyRegions(whole);
    std::vector<TTableJournal::Region> batches;
    std::vector<TTableJournal::Region> joined;
    file->AddDirtyRegions(batches, batch, [&](std::vector<TTableJournal::Region>& part, size_t added) {
      EXPECT_LE(part.size(), batch);
      EXPECT_FALSE(part.empty());
      EXPECT_GE(added, whole.size());
      joined.insert(joined.end(), part.begin(), part.end());
    });
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(spans(joined), spans(whole));

    std::vector<TTableJournal::Region> regions;
    file->JournalDirtyRegions(journal, 0, regions, nullptr, 0, batch);
    int reads = 0;
    {
      namespace os = platform::os;
      os::DiskCalls counting = os::SystemDiskCalls();
      counting.pread = [&](int fd, void* buffer, size_t count, off_t offset) {
        ++reads;
        return os::SystemDiskCalls().pread(fd, buffer, count, offset);
      };
      os::ScopedDiskCalls scoped(counting);
      EXPECT_TRUE(file->FlushDirty(false));
    }
    EXPECT_EQ(reads, 0);
    EXPECT_NE(table_test::ReadRaw(path), before);
    ASSERT_TRUE(journal.RollBack());
    file->FreeAllBuffers();
    EXPECT_EQ(table_test::ReadRaw(path), before);
  }
  file->SetJournal(nullptr, 0);
  journal.Detach();
  file->Close();
}

// A large session's working lists (thousands of regions, ranges and flush
// entries) are given back when it ends: the sessions after it, small or
// large, still put back exactly what they changed.
TEST_F(DataFileTest, SessionsAfterALargeOneRollBackExactly) {
  constexpr uint32_t kRecords = 12000;
  CreateTable(ThreeIntegersAndASmallInt(), static_cast<int>(kRecords));
  table_test::TestTable owner(engine);
  auto file = NewFile(owner);
  file->Open();
  TTableJournal journal;
  journal.Attach(folder / "clientes.jnl", {file.get(), nullptr, nullptr}, true, {});
  file->SetJournal(&journal, 0);
  // Every step-th record from `first` changed, its old bytes kept where
  // the budget allows; then the flush.
  auto session = [&](uint32_t first, uint32_t step, int32_t value) {
    for (uint32_t n = first; n <= kRecords; n += step) ChangeKept(*file, n, value + static_cast<int32_t>(n));
    std::vector<TTableJournal::Region> regions;
    file->AddDirtyRegions(regions);
    journal.Prepare(0, regions);
    file->FlushDirty(false);
  };
  session(1, 2, 1000000);
  journal.Finish();
  const std::vector<uint8_t> committed = table_test::ReadRaw(path);
  struct TCase {
    uint32_t First, Step;
  };
  for (const TCase test : {TCase{7, 397}, TCase{2, 3}, TCase{5, 401}}) {
    SCOPED_TRACE(test.Step);
    session(test.First, test.Step, -5000000);
    EXPECT_NE(table_test::ReadRaw(path), committed);
    ASSERT_TRUE(journal.RollBack());
    file->FreeAllBuffers();
    EXPECT_EQ(table_test::ReadRaw(path), committed);
  }
  file->SetJournal(nullptr, 0);
  journal.Detach();
  file->Close();
}

}  // namespace
}  // namespace korvex
