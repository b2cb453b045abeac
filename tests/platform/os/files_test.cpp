/*
 * Exercises the file layer on real files in a temporary folder: region locks, sharing between
 * opens, look-up of names in another spelling, and failures of the disk calls. Whether a region is
 * taken is asked from several sides, through a second handle, a forked child and a separate
 * program. A handle from CreateFileOnDisk keeps other opens out, so tests that need two handles
 * close it and open the file again. To count or fail system calls, a test copies the table of real
 * calls, replaces some entries and installs the copy for the length of a scope.
 */
#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_clock.h"
#include "tests/support/test_tools.h"

#include "platform/os/disk_calls.h"
#include "platform/os/os_errors.h"

namespace platform::os {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/korvex_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  // Writes past the file layer, so its calls and sharing rules play no part. The temporary stream
  // closes at the end of the statement, and the text is in the file before the next call.
  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }

  std::string ReadText(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs `body` in a forked child and returns its exit code.
  template <typename Body>
  static int InChild(Body body) {
    // The child starts with a copy of this process's memory and open descriptors. It leaves
    // through _exit, which skips exit handlers and does not flush the inherited output buffers a
    // second time. A child that died without exiting counts as 255.
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  }

  // Runs the lock_probe tool in a fresh process (no state inherited from this
  // one): 0 locked, 1 lock refused, 2 open refused.
  static int Probe(const std::string& file, uint64_t offset, uint64_t length, bool exclusive = false) {
    // The last word chooses how the tool opens the file, not the kind of lock, so a failed
    // exclusive open shows up as 2.
    std::string command = testing_support::TestToolPath("lock_probe") + " '" + file + "' " + std::to_string(offset) + " " +
                          std::to_string(length) + (exclusive ? " exclusive" : " shared");
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  }

  std::string folder_;
};

// 2^32 - 2, two below the 4 GiB mark.
constexpr uint64_t kNearTopOfFourGigabytes = 4294967294ull;

TEST_F(FilesTest, OneByteLockFarBeyondTheEndConflictsAcrossHandlesAndProcesses) {
  std::string name = Path("empty.dat");
  FileHandle first = CreateFileOnDisk(name);
  ASSERT_NE(first, kInvalidFileHandle);
  ASSERT_TRUE(CloseFileHandle(first));
  first = OpenFileOnDisk(name);
  FileHandle second = OpenFileOnDisk(name);
  ASSERT_NE(first, kInvalidFileHandle);
  ASSERT_NE(second, kInvalidFileHandle);

  ASSERT_TRUE(LockFileRegion(first, kNearTopOfFourGigabytes, 1));
  EXPECT_FALSE(LockFileRegion(second, kNearTopOfFourGigabytes, 1));
  EXPECT_EQ(OSErrorToEngineError(), kEngineErrorAccessDenied);
  // The region runs from ten bytes below the locked byte to nine above, so a partial overlap is
  // enough to be refused.
  EXPECT_FALSE(LockFileRegion(second, kNearTopOfFourGigabytes - 10, 20)) << "overlapping region";
  // Locks are not counted per handle: a second lock of the same bytes is a conflict even for their
  // owner.
  EXPECT_FALSE(LockFileRegion(first, kNearTopOfFourGigabytes, 1)) << "the same handle twice";

  // The child opens a handle of its own, since the test is about a new open in a process that
  // inherited the parent's state. Exit code 0 means refused, 2 that the open already failed.
  int childResult = InChild([&] {
    FileHandle own = OpenFileOnDisk(name);
    if (own == kInvalidFileHandle) return 2;
    return LockFileRegion(own, kNearTopOfFourGigabytes, 1) ? 1 : 0;
  });
  EXPECT_EQ(childResult, 0) << "a forked child must be refused";
  EXPECT_EQ(Probe(name, kNearTopOfFourGigabytes, 1), 1) << "another program must be refused";
  EXPECT_EQ(Probe(name, kNearTopOfFourGigabytes - 1, 1), 0) << "the byte below is free";

  EXPECT_FALSE(UnlockFileRegion(first, kNearTopOfFourGigabytes, 2)) << "only the exact region unlocks";
  EXPECT_FALSE(UnlockFileRegion(second, kNearTopOfFourGigabytes, 1)) << "only the owner unlocks";
  ASSERT_TRUE(UnlockFileRegion(first, kNearTopOfFourGigabytes, 1));
  EXPECT_FALSE(UnlockFileRegion(first, kNearTopOfFourGigabytes, 1));

  // Here 1 means that the child got the lock. It exits without unlocking, and the probe after it
  // shows that the lock ended with the process.
  EXPECT_EQ(InChild([&] {
              FileHandle own = OpenFileOnDisk(name);
              return own != kInvalidFileHandle && LockFileRegion(own, kNearTopOfFourGigabytes, 1) ? 1 : 0;
            }),
            1);
  EXPECT_EQ(Probe(name, kNearTopOfFourGigabytes, 1), 0);
  EXPECT_TRUE(LockFileRegion(second, kNearTopOfFourGigabytes, 1));

  struct stat status;
  ASSERT_EQ(stat(name.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 0) << "locks never grow the file";
  CloseFileHandle(first);
  CloseFileHandle(second);
}

TEST_F(FilesTest, AdjacentRegionsUnlockOneByOneAndCloseReleasesTheRest) {
  std::string name = Path("regions.dat");
  FileHandle owner = CreateFileOnDisk(name);
  ASSERT_TRUE(CloseFileHandle(owner));
  owner = OpenFileOnDisk(name);
  FileHandle other = OpenFileOnDisk(name);

  ASSERT_TRUE(LockFileRegion(owner, 1000, 10));
  ASSERT_TRUE(LockFileRegion(owner, 1010, 10));
  // The regions 1000 to 1009 and 1010 to 1019 touch but remain two records, so releasing the first
  // must leave byte 1010 locked.
  ASSERT_TRUE(UnlockFileRegion(owner, 1000, 10));
  EXPECT_TRUE(LockFileRegion(other, 1000, 10));
  EXPECT_FALSE(LockFileRegion(other, 1010, 1)) << "the neighbour stays locked";

  ASSERT_TRUE(CloseFileHandle(owner));
  // The owner never unlocked this region; closing the handle did.
  EXPECT_TRUE(LockFileRegion(other, 1010, 10));
  CloseFileHandle(other);
}

TEST_F(FilesTest, LockLimits) {
  std::string name = Path("limits.dat");
  FileHandle first = CreateFileOnDisk(name);
  ASSERT_TRUE(CloseFileHandle(first));
  first = OpenFileOnDisk(name);
  FileHandle second = OpenFileOnDisk(name);
  // 2^63 - 1, the largest signed 64-bit offset. A lock of one byte at it is valid, while two bytes
  // would reach 2^63 and give EINVAL.
  const uint64_t top = static_cast<uint64_t>(INT64_MAX);

  EXPECT_TRUE(LockFileRegion(first, top - 1, 1)) << "last record byte of a large-file layout";
  EXPECT_FALSE(LockFileRegion(second, top - 1, 1));
  EXPECT_TRUE(LockFileRegion(first, top, 1));
  EXPECT_FALSE(LockFileRegion(first, top, 2)) << "past 2^63 - 1";
  EXPECT_EQ(LastOSError(), EINVAL);
  // An empty region is refused. To the POSIX lock calls a length of 0 means everything up to the
  // end of the file, so it must not get through to them.
  EXPECT_FALSE(LockFileRegion(first, 10, 0));
  EXPECT_FALSE(LockFileRegion(kInvalidFileHandle, 10, 1));
  EXPECT_EQ(OSErrorToEngineError(), kEngineErrorInvalidHandle);
  CloseFileHandle(first);
  CloseFileHandle(second);
}

TEST_F(FilesTest, SplitRegionKeepsTheChosenBytesAndFreesTheRest) {
  std::string name = Path("split.dat");
  ASSERT_TRUE(CloseFileHandle(CreateFileOnDisk(name)));
  FileHandle first = OpenFileOnDisk(name);
  FileHandle second = OpenFileOnDisk(name);
  ASSERT_NE(first, kInvalidFileHandle);
  ASSERT_NE(second, kInvalidFileHandle);
  ASSERT_TRUE(LockFileRegion(first, 1000, 10));
  // The bytes to keep must be ascending and inside the region, and offset and length must match a
  // region this handle holds. Each refusal leaves the whole lock as it was.
  EXPECT_FALSE(SplitFileRegion(first, 1000, 10, {1003, 1002})) << "out of order";
  EXPECT_EQ(LastOSError(), EINVAL);
  EXPECT_FALSE(SplitFileRegion(first, 1000, 10, {1010})) << "outside the region";
  EXPECT_FALSE(SplitFileRegion(first, 1000, 9, {})) << "not the region held";
  EXPECT_FALSE(SplitFileRegion(second, 1000, 10, {})) << "not the owner";
  EXPECT_EQ(Probe(name, 1000, 10), 1) << "a refused split changes nothing";

  // Keeps two bytes and frees 1000 to 1001, 1003 to 1006 and 1008 to 1009. The lock of four bytes
  // at 1003 further down fills the middle gap exactly.
  ASSERT_TRUE(SplitFileRegion(first, 1000, 10, {1002, 1007}));
  EXPECT_EQ(Probe(name, 1002, 1), 1);
  EXPECT_EQ(Probe(name, 1007, 1), 1);
  EXPECT_EQ(Probe(name, 1000, 2), 0);
  EXPECT_EQ(Probe(name, 1008, 2), 0);
  EXPECT_TRUE(LockFileRegion(second, 1003, 4)) << "a gap is free for another handle";
  EXPECT_FALSE(LockFileRegion(second, 1002, 1));
  EXPECT_FALSE(UnlockFileRegion(first, 1000, 10)) << "the block is gone";
  ASSERT_TRUE(UnlockFileRegion(first, 1002, 1)) << "each kept byte is a region of its own";
  ASSERT_TRUE(UnlockFileRegion(first, 1007, 1));
  EXPECT_EQ(Probe(name, 1002, 1), 0);
  // Bytes 1000 to 1002 can be locked in one piece only because 1002 was given back just before.
  EXPECT_TRUE(LockFileRegion(first, 1000, 3));
  CloseFileHandle(first);
  CloseFileHandle(second);
}

TEST_F(FilesTest, CoverTakesInTheHandlesOwnRegionsAtomically) {
  std::string name = Path("cover.dat");
  ASSERT_TRUE(CloseFileHandle(CreateFileOnDisk(name)));
  FileHandle first = OpenFileOnDisk(name);
  FileHandle second = OpenFileOnDisk(name);
  ASSERT_TRUE(LockFileRegion(first, 1002, 1));
  ASSERT_TRUE(LockFileRegion(first, 1005, 3));
  ASSERT_TRUE(LockFileRegion(second, 2000, 1));
  // The last argument is the number of its own regions that the caller expects inside the cover,
  // here those at 1002 and 1005. The range ends at 2000, the byte the second handle holds.
  EXPECT_FALSE(CoverFileRegion(first, 1000, 1001, 2)) << "another handle's region inside";
  // The range starts at 1006, but the handle's region covers 1005 to 1007 and would be cut.
  EXPECT_FALSE(CoverFileRegion(first, 1006, 10, 1)) << "an own region reaching out of it";
  EXPECT_FALSE(CoverFileRegion(second, 1000, 10, 0)) << "another handle's regions";
  EXPECT_EQ(Probe(name, 1000, 2), 0) << "a refused cover changes nothing";
  EXPECT_EQ(Probe(name, 1002, 1), 1);
  ASSERT_TRUE(UnlockFileRegion(second, 2000, 1));
  {
    // Another process holds a byte inside until told to go.
    int ready[2], done[2];
    // One pipe reports that the child has tried its lock, the other tells it to leave. Between the
    // two the child blocks in read and keeps byte 1500, so the refusals below don't depend on
    // timing.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
      FileHandle own = OpenFileOnDisk(name);
      char byte = own != kInvalidFileHandle && LockFileRegion(own, 1500, 1) ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1) _exit(2);
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_FALSE(CoverFileRegion(first, 1000, 1000, 2)) << "refused by another process";
    // After the refusal no region of the cover's size exists, and the small one at 1002 can still
    // be released and taken again.
    EXPECT_FALSE(UnlockFileRegion(first, 1000, 1000));
    EXPECT_TRUE(UnlockFileRegion(first, 1002, 1) && LockFileRegion(first, 1002, 1)) << "still its own region";
    ASSERT_EQ(write(done[1], &byte, 1), 1);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  }

  ASSERT_TRUE(LockFileRegion(second, 1500, 1));
  EXPECT_FALSE(CoverFileRegion(first, 1000, 1000, 2)) << "refused by another handle of this process";
  ASSERT_TRUE(UnlockFileRegion(second, 1500, 1));
  // Two regions of this handle lie inside but the caller claims one, so the cover is refused
  // rather than swallowing the other.
  EXPECT_FALSE(CoverFileRegion(first, 1000, 1000, 1)) << "a region of this handle the caller does not own";
  ASSERT_TRUE(CoverFileRegion(first, 1000, 1000, 2));
  EXPECT_EQ(Probe(name, 1000, 1), 1);
  EXPECT_EQ(Probe(name, 1999, 1), 1);
  EXPECT_FALSE(LockFileRegion(second, 1300, 1));
  EXPECT_FALSE(UnlockFileRegion(first, 1002, 1)) << "taken into the cover";
  // A cover splits like any locked region, and the bytes kept need not be old ones: 1500 was never
  // a region of this handle.
  ASSERT_TRUE(SplitFileRegion(first, 1000, 1000, {1002, 1500}));
  EXPECT_EQ(Probe(name, 1002, 1), 1);
  EXPECT_EQ(Probe(name, 1500, 1), 1);
  EXPECT_EQ(Probe(name, 1005, 3), 0);
  // 1003 + 497 = 1500, so this takes the whole gap between the two kept bytes.
  EXPECT_TRUE(LockFileRegion(second, 1003, 497));
  CloseFileHandle(first);
  CloseFileHandle(second);
}

TEST_F(FilesTest, OwnersOfOneHandleShareAReadersByteUntilTheLastGivesItBack) {
  std::string name = Path("readers.dat");
  ASSERT_TRUE(CloseFileHandle(CreateFileOnDisk(name)));
  FileHandle shared = OpenFileOnDisk(name);
  FileHandle other = OpenFileOnDisk(name);
  uint64_t first = 0, second = 0, own = 0;
  // Asks for byte 10 of the region that starts at 1000, hence 1010. The out parameter tells the
  // caller which byte it got, and that is the one to give back.
  ASSERT_TRUE(LockSharedFileByte(shared, 1000, 100, 10, first));
  EXPECT_EQ(first, 1010u);
  // Byte 50 is asked for, but the handle already holds 1010 in this region, so that byte gets a
  // second owner instead.
  ASSERT_TRUE(LockSharedFileByte(shared, 1000, 100, 50, second));
  EXPECT_EQ(second, first) << "the byte already held is shared";
  // A byte taken by another handle means refusal; the call does not look for a free one.
  EXPECT_FALSE(LockSharedFileByte(other, 1000, 100, 10, own)) << "another handle's byte";
  ASSERT_TRUE(LockSharedFileByte(other, 1000, 100, 50, own));
  EXPECT_EQ(own, 1050u) << "another handle locks a byte of its own";
  // Valid positions are 0 to 99. The refused call must leave own at 1050, which is used further
  // down to unlock.
  EXPECT_FALSE(LockSharedFileByte(shared, 1000, 100, 100, own)) << "outside the region";
  EXPECT_FALSE(LockFileRegion(shared, 1000, 100)) << "a writer of the same handle";
  EXPECT_FALSE(UnlockFileRegion(shared, 1010, 1)) << "not an exclusive region";
  EXPECT_FALSE(CoverFileRegion(shared, 1000, 20, 1)) << "shared by two owners";
  EXPECT_EQ(Probe(name, 1010, 1), 1);

  // The byte is held under a count: two owners, so the first unlock leaves one, the second frees
  // it and a third fails with ENOLCK.
  ASSERT_TRUE(UnlockSharedFileByte(shared, first));
  EXPECT_EQ(Probe(name, 1010, 1), 1) << "the second owner still holds it";
  ASSERT_TRUE(UnlockSharedFileByte(shared, first));
  EXPECT_FALSE(UnlockSharedFileByte(shared, first));
  EXPECT_EQ(LastOSError(), ENOLCK);
  EXPECT_EQ(Probe(name, 1010, 1), 0);
  ASSERT_TRUE(UnlockSharedFileByte(other, own));
  EXPECT_TRUE(LockFileRegion(shared, 1000, 100));
  CloseFileHandle(shared);
  CloseFileHandle(other);
}

// Threads sharing one handle: readers take and give back shared bytes while
// a writer takes the whole region; a reader never holds a byte while the
// writer holds the region, and nothing stays locked at the end.
TEST_F(FilesTest, ReadersAndAWriterOfOneHandleExcludeEachOtherAcrossThreads) {
  std::string name = Path("threads.dat");
  ASSERT_TRUE(CloseFileHandle(CreateFileOnDisk(name)));
  FileHandle handle = OpenFileOnDisk(name);
  std::atomic<int> readers{0};
  std::atomic<bool> writing{false}, fault{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        uint64_t byte = 0;
        // A refusal is normal while the writer has the region, so the round is skipped and not
        // counted as a fault. The position varies with round and thread to spread the requests
        // over the 64 bytes.
        if (!LockSharedFileByte(handle, 5000, 64, static_cast<uint64_t>((i * 7 + t) % 64), byte)) continue;
        // Each side raises its own mark before looking at the other's, so if both held the region
        // with their marks up together, at least one of them would notice.
        ++readers;
        if (writing) fault = true;
        --readers;
        if (!UnlockSharedFileByte(handle, byte)) fault = true;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) {
      if (!LockFileRegion(handle, 5000, 64)) continue;
      writing = true;
      if (readers > 0) fault = true;
      writing = false;
      if (!UnlockFileRegion(handle, 5000, 64)) fault = true;
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(fault);
  // A shared count that had gone wrong by one would leave a byte locked and show up here.
  EXPECT_EQ(Probe(name, 5000, 64), 0);
  EXPECT_TRUE(LockFileRegion(handle, 5000, 64));
  CloseFileHandle(handle);
}

// Threads opening and closing handles of several files at once (descriptor
// numbers are reused all the time): a region belongs to its own file and
// handle only, and a handle's close takes its regions with it.
TEST_F(FilesTest, HandlesOpenedAndClosedAcrossThreadsKeepTheirRegionsApart) {
  constexpr int kFiles = 3, kThreads = 6, kRounds = 300;
  std::vector<std::string> names;
  for (int f = 0; f < kFiles; ++f) {
    names.push_back(Path("several" + std::to_string(f) + ".dat"));
    ASSERT_TRUE(CloseFileHandle(CreateFileOnDisk(names.back())));
  }
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A handle of every file that stays open, to look at the others with.
      std::vector<FileHandle> witness;
      for (const std::string& name : names) witness.push_back(OpenFileOnDisk(name));
      // Ten bytes apart and five long, so threads never compete for a region: thread 0 uses 1000
      // to 1004, thread 5 uses 1050 to 1054. A refusal therefore points to a mix-up of handles or
      // files.
      const uint64_t offset = 1000 + static_cast<uint64_t>(t) * 10;
      for (int i = 0; i < kRounds; ++i) {
        // Successive rounds move through the files, and g is always a different file from f.
        const int f = (t + i) % kFiles, g = (f + 1) % kFiles;
        FileHandle handle = OpenFileOnDisk(names[f]);
        uint64_t byte = 0;
        bool ok = handle != kInvalidFileHandle && LockFileRegion(handle, offset, 5) &&
                  LockSharedFileByte(handle, 50000, 8, static_cast<uint64_t>(t % 8), byte);
        // Refused through the file's other handle, free in the other file.
        ok = ok && !LockFileRegion(witness[f], offset + 4, 1) && LastOSError() == EAGAIN;
        // The same offsets in the next file must be free, since a region belongs to the file and
        // not to a position alone.
        ok = ok && LockFileRegion(witness[g], offset, 5) && UnlockFileRegion(witness[g], offset, 5);
        // Even rounds unlock first; odd rounds close the handle with both locks still held, so
        // releasing on close is tested as well.
        if (i % 2 == 0) ok = ok && UnlockSharedFileByte(handle, byte) && UnlockFileRegion(handle, offset, 5);
        ok = ok && CloseFileHandle(handle);
        // Closed without unlocking or not: nothing of the handle is left.
        ok = ok && LockFileRegion(witness[f], offset, 5) && UnlockFileRegion(witness[f], offset, 5);
        if (!ok) ++faults;
      }
      for (FileHandle handle : witness) CloseFileHandle(handle);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults, 0);
  for (const std::string& name : names) {
    EXPECT_EQ(Probe(name, 1000, 1000), 0);
    EXPECT_EQ(Probe(name, 50000, 8), 0);
  }
}

// A descriptor this module did not open locks like any other, and its
// regions go when CloseFileHandle closes it.
TEST_F(FilesTest, ADescriptorOpenedElsewhereLosesItsRegionsWhenClosed) {
  std::string name = Path("foreign.dat");
  ASSERT_TRUE(CloseFileHandle(CreateFileOnDisk(name)));
  FileHandle own = OpenFileOnDisk(name);
  // Opened with the plain system call, so the file layer first meets this descriptor when it is
  // asked to lock a region.
  int foreign = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(foreign, 0);
  ASSERT_TRUE(LockFileRegion(foreign, 100, 10));
  EXPECT_FALSE(LockFileRegion(own, 105, 1));
  EXPECT_EQ(Probe(name, 100, 10), 1);
  ASSERT_TRUE(CloseFileHandle(foreign));
  EXPECT_TRUE(LockFileRegion(own, 100, 10));
  CloseFileHandle(own);
}

// A waiter is woken by the release of a byte it waits for, by nothing
// else: the clock stands still, so no time-out can end its wait. A release
// wakes every shared waiter and one exclusive waiter, the one that came first.
TEST_F(FilesTest, ARegionWaiterIsWokenByTheReleaseOfItsBytes) {
  std::string name = Path("waits.dat");
  FileHandle holder = CreateFileOnDisk(name);
  ASSERT_TRUE(CloseFileHandle(holder));
  holder = OpenFileOnDisk(name);
  FileHandle waiter = OpenFileOnDisk(name);
  ASSERT_TRUE(LockFileRegion(holder, 1000, 10));
  ASSERT_TRUE(LockFileRegion(holder, 2000, 1));
  testing_support::TestClock clock;
  // An hour ahead of a clock that moves by two seconds in the whole test, so this deadline is not
  // reached.
  const MonotonicTime never = clock.Now() + std::chrono::hours(1);
  EXPECT_EQ(WaitForFileRegion(waiter, 3000, 5, RegionUse::kExclusive, never), RegionWait::kNotHeldHere)
      << "nothing in the way here";

  // Waiters begin one after the other: those of 2000 in this order.
  struct Waiter {
    uint64_t offset;
    uint64_t length;
    RegionUse use;
    // -1 means still waiting; the thread replaces it with the outcome.
    std::atomic<int> result{-1};
    std::thread thread{};
  };
  // The first waiter overlaps the held bytes 1000 to 1009 only in part. The other three include
  // byte 2000: two exclusive ones in order of arrival, then a shared one.
  Waiter waiters[] = {{1005, 100, RegionUse::kExclusive},
                      {2000, 1, RegionUse::kExclusive},
                      {1999, 2, RegionUse::kExclusive},
                      {1990, 20, RegionUse::kShared}};
  for (Waiter& w : waiters) {
    // Continues only when the new thread's wait has been counted, which fixes the order of
    // arrival.
    const int64_t begun = clock.WaitsBegun();
    w.thread = std::thread([&] { w.result = static_cast<int>(WaitForFileRegion(waiter, w.offset, w.length, w.use, never)); });
    while (clock.WaitsBegun() == begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  constexpr int kReleased = static_cast<int>(RegionWait::kReleased);
  ASSERT_TRUE(UnlockFileRegion(holder, 1000, 10));
  waiters[0].thread.join();
  EXPECT_EQ(waiters[0].result, kReleased);
  // Wakes the earlier exclusive waiter and the shared one. The waiter on 1999 and 2000 came second
  // among the exclusive ones and goes on waiting.
  ASSERT_TRUE(UnlockFileRegion(holder, 2000, 1));
  waiters[1].thread.join();
  waiters[3].thread.join();
  EXPECT_EQ(waiters[1].result, kReleased);
  EXPECT_EQ(waiters[3].result, kReleased) << "every shared waiter";
  EXPECT_EQ(waiters[2].result, -1) << "one exclusive waiter a release";
  // A wait only reports the release and takes no lock, so the holder can still lock 1999. Closing
  // the handle then releases a byte inside the remaining waiter's range.
  ASSERT_TRUE(LockFileRegion(holder, 1999, 1));
  ASSERT_TRUE(CloseFileHandle(holder));  // its regions go with it
  waiters[2].thread.join();
  EXPECT_EQ(waiters[2].result, kReleased);

  // Only the clock ends a wait nobody ends.
  ASSERT_TRUE(LockFileRegion(waiter, 4000, 1));
  FileHandle third = OpenFileOnDisk(name);
  std::atomic<int> late{-1};
  // The thread works out its deadline from the clock, so its wait must have begun before the clock
  // moves. Otherwise the deadline would be set after the advance and the thread would never
  // return.
  const int64_t begun = clock.WaitsBegun();
  std::thread three([&] {
    late = static_cast<int>(
        WaitForFileRegion(third, 4000, 1, RegionUse::kExclusive, clock.Now() + std::chrono::seconds(1)));
  });
  while (clock.WaitsBegun() == begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clock.Advance(std::chrono::seconds(2));
  three.join();
  EXPECT_EQ(late, static_cast<int>(RegionWait::kTimedOut));
  CloseFileHandle(third);
  CloseFileHandle(waiter);
}

TEST_F(FilesTest, ReadOnlyHandleLocksAgainstWriters) {
  std::string name = Path("reader.dat");
  FileHandle writer = CreateFileOnDisk(name);
  ASSERT_TRUE(CloseFileHandle(writer));
  FileHandle reader = OpenFileOnDisk(name, {.readOnly = true});
  writer = OpenFileOnDisk(name);
  // POSIX write locks need a descriptor open for writing, yet a region taken through a read-only
  // handle has to shut out writers just the same.
  ASSERT_TRUE(LockFileRegion(reader, 5000, 1));
  EXPECT_FALSE(LockFileRegion(writer, 5000, 1));
  ASSERT_TRUE(UnlockFileRegion(reader, 5000, 1));
  EXPECT_TRUE(LockFileRegion(writer, 5000, 1));
  CloseFileHandle(reader);
  CloseFileHandle(writer);
}

TEST_F(FilesTest, ExclusiveOpensKeepEveryoneElseOut) {
  std::string name = Path("shared.dat");
  WriteText("shared.dat", "keep me");

  FileHandle shared1 = OpenFileOnDisk(name);
  FileHandle shared2 = OpenFileOnDisk(name, {.readOnly = true});
  ASSERT_NE(shared1, kInvalidFileHandle);
  ASSERT_NE(shared2, kInvalidFileHandle);
  // An exclusive open fails while any other handle is open, even if both sides only read.
  EXPECT_EQ(OpenFileOnDisk(name, {.exclusive = true}), kInvalidFileHandle);
  EXPECT_EQ(OSErrorToEngineError(), kEngineErrorAccessDenied);
  EXPECT_EQ(OpenFileOnDisk(name, {.readOnly = true, .exclusive = true}), kInvalidFileHandle);
  // Creating needs the file to itself, and this has to be settled before the contents are cut.
  EXPECT_EQ(CreateFileOnDisk(name), kInvalidFileHandle);
  EXPECT_EQ(ReadText("shared.dat"), "keep me") << "a refused create must not empty the file";
  EXPECT_FALSE(DeleteFileOnDisk(name));
  EXPECT_EQ(LastOSError(), EBUSY);
  EXPECT_FALSE(RenameFileOnDisk(name, Path("moved.dat")));
  EXPECT_EQ(Probe(name, 1, 1, /*exclusive=*/true), 2);
  EXPECT_EQ(Probe(name, 1, 1), 0) << "shared opens live side by side";
  CloseFileHandle(shared1);
  CloseFileHandle(shared2);

  // Reading only and exclusive are independent: this handle cannot write, and still no other
  // reader gets in.
  FileHandle exclusive = OpenFileOnDisk(name, {.readOnly = true, .exclusive = true});
  ASSERT_NE(exclusive, kInvalidFileHandle);
  EXPECT_EQ(OpenFileOnDisk(name, {.readOnly = true}), kInvalidFileHandle);
  EXPECT_EQ(InChild([&] { return OpenFileOnDisk(name, {.readOnly = true}) == kInvalidFileHandle ? 0 : 1; }), 0);
  EXPECT_EQ(Probe(name, 1, 1), 2) << "another program cannot open it";
  ASSERT_TRUE(CloseFileHandle(exclusive));

  FileHandle again = OpenFileOnDisk(name);
  EXPECT_NE(again, kInvalidFileHandle);
  CloseFileHandle(again);
  EXPECT_TRUE(DeleteFileOnDisk(name));
}

TEST_F(FilesTest, OpenNeverCreatesAndCreateEmpties) {
  EXPECT_EQ(OpenFileOnDisk(Path("missing.dat")), kInvalidFileHandle);
  EXPECT_EQ(OSErrorToEngineError(), kEngineErrorFileNotFound);
  EXPECT_FALSE(FileExistsOnDisk(Path("missing.dat")));

  // Only a file with bytes is cut: a cut to zero makes ext4 allocate the
  // blocks written before the close, and deleting the file then waits for
  // their discard.
  int cuts = 0;
  DiskCalls calls = SystemDiskCalls();
  calls.ftruncate = [&cuts](int fd, off_t length) {
    ++cuts;
    return SystemDiskCalls().ftruncate(fd, length);
  };
  ScopedDiskCalls counting(calls);
  WriteText("full.dat", "0123456789");
  FileHandle handle = CreateFileOnDisk(Path("full.dat"));
  ASSERT_NE(handle, kInvalidFileHandle);
  // Origin 2 is the end of the file, so a seek by 0 returns the size.
  EXPECT_EQ(SeekFileHandle(handle, 2, 0), 0);
  CloseFileHandle(handle);
  EXPECT_EQ(ReadText("full.dat"), "");
  // Reads the count and resets it for the loop, where new.dat is new and full.dat is already
  // empty, so neither may be cut.
  EXPECT_EQ(std::exchange(cuts, 0), 1);
  for (const char* name : {"new.dat", "full.dat"}) {
    handle = CreateFileOnDisk(Path(name));
    ASSERT_NE(handle, kInvalidFileHandle) << name;
    EXPECT_EQ(SeekFileHandle(handle, 2, 0), 0) << name;
    CloseFileHandle(handle);
  }
  EXPECT_EQ(cuts, 0);
}

TEST_F(FilesTest, ReadWriteSeekTruncate) {
  FileHandle handle = CreateFileOnDisk(Path("data.dat"));
  ASSERT_NE(handle, kInvalidFileHandle);
  EXPECT_EQ(WriteFileHandle(handle, "abcdefghij", 10), 10);
  // Origins are 0 for the start, 1 for the current position and 2 for the end: 10 - 4 = 6.
  EXPECT_EQ(SeekFileHandle(handle, 2, -4), 6);
  char buffer[16] = {};
  // Sixteen bytes are asked for and four are left. A short read is no error, and at the end of the
  // file the result is 0.
  EXPECT_EQ(ReadFileHandle(handle, buffer, 16), 4);
  EXPECT_EQ(std::string(buffer, 4), "ghij");
  EXPECT_EQ(ReadFileHandle(handle, buffer, 16), 0);
  EXPECT_EQ(SeekFileHandle(handle, 0, 3), 3);
  EXPECT_EQ(SeekFileHandle(handle, 1, 2), 5);
  // Cuts at the current position, 3 + 2 = 5, and takes no length.
  EXPECT_TRUE(TruncateFileHandle(handle));
  EXPECT_EQ(SeekFileHandle(handle, 2, 0), 5);
  // A target before the start and an unknown origin both give -1 and leave the position at 5, as
  // the check after the positional write confirms.
  EXPECT_EQ(SeekFileHandle(handle, 0, -1), -1);
  EXPECT_EQ(SeekFileHandle(handle, 7, 0), -1);
  EXPECT_EQ(WriteFileAt(handle, 20, "Z", 1), 1);
  EXPECT_EQ(SeekFileHandle(handle, 1, 0), 5) << "positional writes leave the position alone";
  // Bytes 5 to 19 were never written and read as zero. From 18 there are two of them and the Z,
  // three bytes in all.
  EXPECT_EQ(ReadFileAt(handle, 18, buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0Z", 3));
  EXPECT_TRUE(FlushFileHandle(handle));
  CloseFileHandle(handle);
  EXPECT_EQ(ReadText("data.dat"), std::string("abcde") + std::string(15, '\0') + "Z");
}

TEST_F(FilesTest, ReadOnlyHandleCannotWrite) {
  WriteText("ro.dat", "x");
  FileHandle handle = OpenFileOnDisk(Path("ro.dat"), {.readOnly = true});
  EXPECT_EQ(WriteFileHandle(handle, "y", 1), -1);
  CloseFileHandle(handle);
  EXPECT_EQ(ReadText("ro.dat"), "x");
}

TEST_F(FilesTest, AttributesAndExistence) {
  // Three results: -1 for a missing file, 0 for a writable one, 1 for a read-only one.
  EXPECT_EQ(FileReadOnlyState(Path("missing.dat")), -1);
  EXPECT_EQ(LastOSError(), ENOENT);
  EXPECT_FALSE(FileExistsOnDisk(folder_)) << "a folder is no file";
  EXPECT_TRUE(FolderExistsOnDisk(folder_));

  WriteText("plain.dat", "x");
  EXPECT_EQ(FileReadOnlyState(Path("plain.dat")), 0);
  WriteText("locked.dat", "x");
  chmod(Path("locked.dat").c_str(), 0444);
  EXPECT_EQ(FileReadOnlyState(Path("locked.dat")), 1);
  EXPECT_TRUE(FileExistsOnDisk(Path("locked.dat")));
  // On POSIX, unlink goes by the folder's permissions and would remove this file, so the refusal
  // comes from the layer's own check of the read-only state.
  EXPECT_FALSE(DeleteFileOnDisk(Path("locked.dat")));
  EXPECT_EQ(OSErrorToEngineError(), kEngineErrorAccessDenied);

  // 2024-03-15 13:45:58 local time.
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_sec = 58;
  // Leaves it to mktime to find out whether daylight saving time applied on that date.
  local.tm_isdst = -1;
  utimbuf times{mktime(&local), mktime(&local)};
  ASSERT_EQ(utime(Path("plain.dat").c_str(), &times), 0);
  // Packed DOS date and time: 2024 - 1980 = 44 for the year, then month 3 and day 15, hour 13,
  // minute 45, and seconds in steps of two, 58 / 2 = 29.
  uint32_t expected = (44u << 25) | (3u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 29u;
  EXPECT_EQ(static_cast<uint32_t>(FileDosAge(Path("plain.dat"))), expected);
}

TEST_F(FilesTest, NamesFallBackToAnotherSpelling) {
  WriteText("Tabla.DAT", "contenido");
  EXPECT_TRUE(FileExistsOnDisk(Path("tabla.dat")));
  EXPECT_TRUE(FileExistsOnDisk(folder_ + "\\TABLA.dat")) << "backslash reads as a separator";
  FileHandle handle = OpenFileOnDisk(Path("TABLA.dat"), {.readOnly = true});
  ASSERT_NE(handle, kInvalidFileHandle);
  CloseFileHandle(handle);

  // Creating under another spelling empties the file that exists rather than adding a second one
  // that differs only in case.
  handle = CreateFileOnDisk(Path("tabla.dat"));
  ASSERT_NE(handle, kInvalidFileHandle);
  CloseFileHandle(handle);
  EXPECT_TRUE(std::filesystem::exists(Path("Tabla.DAT")));
  EXPECT_FALSE(std::filesystem::exists(Path("tabla.dat"))) << "the existing file keeps its spelling";

  std::string accented = "A\xF1o.dat";  // "Año.dat" in Windows-1252
  handle = CreateFileOnDisk(Path(accented));
  ASSERT_NE(handle, kInvalidFileHandle);
  CloseFileHandle(handle);
  EXPECT_TRUE(std::filesystem::exists(Path("A\xC3\xB1o.dat"))) << "stored under its UTF-8 name";
  // Case is ignored for accented letters too: \xD1 is the capital of the \xF1 used when the file
  // was created.
  EXPECT_TRUE(FileExistsOnDisk(Path("A\xD1O.DAT")));
  EXPECT_TRUE(DeleteFileOnDisk(Path("a\xD1o.dat")));
}

// Within a scope a folder is listed once for the look-ups of missing names;
// the list follows the files the thread creates, deletes and renames, so
// each name resolves as it would with a fresh listing.
TEST_F(FilesTest, ListingScopeListsAFolderOnceAndFollowsOwnChanges) {
  int listings = 0;
  int looks = 0;
  DiskCalls calls = SystemDiskCalls();
  calls.listFolder = [&listings](const char* folder, std::vector<std::string>& names) {
    ++listings;
    return SystemDiskCalls().listFolder(folder, names);
  };
  // Counts the stat calls as well, to show that the list alone can answer for a missing name.
  calls.stat = [&looks](const char* path, struct stat* status) {
    ++looks;
    return SystemDiskCalls().stat(path, status);
  };
  ScopedDiskCalls counting(calls);
  WriteText("Tabla.DAT", "x");
  const auto create = [&](const std::string& name) {
    FileHandle handle = CreateFileOnDisk(Path(name));
    ASSERT_NE(handle, kInvalidFileHandle) << name;
    CloseFileHandle(handle);
  };
  {
    FolderListingScope scope;
    // The exact name is missing, so the folder is listed here, the only listing in the whole
    // scope.
    EXPECT_FALSE(FileExistsOnDisk(Path("nueva.dat")));
    EXPECT_TRUE(FileExistsOnDisk(Path("TABLA.dat")));
    create("nueva.dat");
    EXPECT_TRUE(FileExistsOnDisk(Path("NUEVA.DAT"))) << "a file made in the scope is found in another spelling";
    EXPECT_TRUE(DeleteFileOnDisk(Path("nueva.dat")));
    // The list must have dropped nueva.dat after the delete; a stale entry would make this create
    // reuse the old spelling.
    create("NUEVA.DAT");
    EXPECT_TRUE(RenameFileOnDisk(Path("Tabla.DAT"), Path("Otra.dat")));
    EXPECT_FALSE(FileExistsOnDisk(Path("tabla.dat")));
    // Tabla.DAT has become Otra.dat, so this name no longer matches an existing file and a new one
    // is made as spelled.
    create("TABLA.DAT");
    EXPECT_TRUE(FileExistsOnDisk(Path("otra.DAT")));
    EXPECT_EQ(listings, 1);
    looks = 0;
    EXPECT_FALSE(FileExistsOnDisk(Path("falta.dat")));
    EXPECT_FALSE(DeleteFileOnDisk(Path("falta.dat")));
    EXPECT_EQ(LastOSError(), ENOENT);
    EXPECT_EQ(looks, 0) << "a name the list holds in no spelling is missing without a look";
  }
  EXPECT_TRUE(std::filesystem::exists(Path("NUEVA.DAT"))) << "made as spelled once the other file was gone";
  EXPECT_FALSE(std::filesystem::exists(Path("nueva.dat")));
  EXPECT_TRUE(std::filesystem::exists(Path("TABLA.DAT")));
  EXPECT_TRUE(std::filesystem::exists(Path("Otra.dat")));
  // Outside a scope each look-up lists the folder again.
  listings = 0;
  EXPECT_FALSE(FileExistsOnDisk(Path("falta.dat")));
  EXPECT_FALSE(FileExistsOnDisk(Path("falta.dat")));
  EXPECT_EQ(listings, 2);
}

// A file held exclusively is deleted under its name, in any spelling, with
// the handle still working; never through a handle others may share, nor
// when the name has come to stand for another file.
TEST_F(FilesTest, DeleteHeldFileDeletesOnlyTheHandlesOwnFile) {
  FileHandle made = CreateFileOnDisk(Path("Tabla.DAT"));
  ASSERT_NE(made, kInvalidFileHandle);
  ASSERT_EQ(WriteFileAt(made, 0, "abc", 3), 3);
  // The name is found in another spelling and then has to lead to the very file the handle has
  // open.
  EXPECT_TRUE(DeleteHeldFile(made, Path("tabla.dat")));
  EXPECT_FALSE(std::filesystem::exists(Path("Tabla.DAT")));
  char back[3] = {};
  EXPECT_EQ(ReadFileAt(made, 0, back, 3), 3) << "the handle keeps the file until it closes";
  EXPECT_TRUE(CloseFileHandle(made));

  WriteText("shared.dat", "x");
  FileHandle shared = OpenFileOnDisk(Path("shared.dat"));
  ASSERT_NE(shared, kInvalidFileHandle);
  // Opened without exclusive, so other handles could be on the file and the delete is refused with
  // EBUSY.
  EXPECT_FALSE(DeleteHeldFile(shared, Path("shared.dat")));
  EXPECT_EQ(LastOSError(), EBUSY);
  CloseFileHandle(shared);
  FileHandle exclusive = OpenFileOnDisk(Path("shared.dat"), {.exclusive = true});
  ASSERT_NE(exclusive, kInvalidFileHandle);
  EXPECT_TRUE(DeleteHeldFile(exclusive, Path("shared.dat")));
  CloseFileHandle(exclusive);
  EXPECT_FALSE(std::filesystem::exists(Path("shared.dat")));

  // The name replaced behind the handle's back (outside the sharing rules).
  FileHandle old = CreateFileOnDisk(Path("nombre.dat"));
  ASSERT_NE(old, kInvalidFileHandle);
  ASSERT_EQ(unlink(Path("nombre.dat").c_str()), 0);
  WriteText("nombre.dat", "otro");
  // The name exists again but belongs to a new file. A check of the name alone would delete the
  // wrong one; the result is ENOENT and "otro" stays.
  EXPECT_FALSE(DeleteHeldFile(old, Path("nombre.dat")));
  EXPECT_EQ(LastOSError(), ENOENT);
  EXPECT_EQ(ReadText("nombre.dat"), "otro");
  CloseFileHandle(old);
}

TEST_F(FilesTest, RenameNeverReplaces) {
  WriteText("a.dat", "A");
  WriteText("b.dat", "B");
  EXPECT_FALSE(RenameFileOnDisk(Path("a.dat"), Path("b.dat")));
  EXPECT_EQ(OSErrorToEngineError(), kEngineErrorAccessDenied);
  // B.DAT does not exist as spelled, but it stands for b.dat and so counts as taken.
  EXPECT_FALSE(RenameFileOnDisk(Path("a.dat"), Path("B.DAT")));
  EXPECT_EQ(ReadText("b.dat"), "B");

  // The target resolves to the source itself here, which must not be mistaken for a file in the
  // way.
  EXPECT_TRUE(RenameFileOnDisk(Path("a.dat"), Path("A.DAT"))) << "a change of case only";
  EXPECT_EQ(ReadText("A.DAT"), "A");
  EXPECT_TRUE(RenameFileOnDisk(Path("a.dat"), Path("c.dat")));
  EXPECT_EQ(ReadText("c.dat"), "A");
  EXPECT_FALSE(RenameFileOnDisk(Path("missing.dat"), Path("d.dat")));
  EXPECT_EQ(OSErrorToEngineError(), kEngineErrorFileNotFound);
}

TEST_F(FilesTest, ListFilesMatchesPlainFilesOnly) {
  for (const char* name : {"BdTareas.dat", "bdclientes.DAT", "BdTareas.idx", ".oculto.dat", "datos.dat.bak"})
    WriteText(name, "x");
  std::filesystem::create_directory(Path("carpeta.dat"));

  // The old entry shows that the list is replaced and not added to.
  std::vector<std::string> list{"stale"};
  ListFiles(list, folder_ + "/*.dat", true);
  // Pattern and sort order both ignore case; in byte order the capital B of BdTareas would come
  // first.
  EXPECT_EQ(list, (std::vector<std::string>{"bdclientes.DAT", "BdTareas.dat"}));
  ListFiles(list, folder_ + "\\bd*", false);
  // Without extensions BdTareas.dat and BdTareas.idx give the same name, and both entries stay.
  EXPECT_EQ(list, (std::vector<std::string>{"bdclientes", "BdTareas", "BdTareas"}));
  ListFiles(list, folder_ + "/*.*", true);
  // Four of the five files: the name with a leading dot is left out, as is the folder carpeta.dat.
  EXPECT_EQ(list.size(), 4u);
  ListFiles(list, folder_ + "/nothing/*.dat", true);
  EXPECT_TRUE(list.empty());
}

TEST_F(FilesTest, WrappedCallsInjectFailures) {
  FileHandle handle = CreateFileOnDisk(Path("full.dat"));
  ASSERT_NE(handle, kInvalidFileHandle);
  DiskCalls failing = SystemDiskCalls();
  int writes = 0;
  failing.write = [&writes](int fd, const void* buffer, size_t count) -> ssize_t {
    // The third write fails as on a full disk; the two before it and later ones go to the real
    // call.
    if (++writes == 3) {
      errno = ENOSPC;
      return -1;
    }
    return SystemDiskCalls().write(fd, buffer, count);
  };
  {
    ScopedDiskCalls scoped(failing);
    EXPECT_EQ(WriteFileHandle(handle, "ab", 2), 2);
    EXPECT_EQ(WriteFileHandle(handle, "cd", 2), 2);
    EXPECT_EQ(WriteFileHandle(handle, "ef", 2), -1);
    EXPECT_EQ(LastOSError(), ENOSPC);
    EXPECT_EQ(OSErrorToEngineError(), kEngineErrorOSError);
  }
  EXPECT_EQ(WriteFileHandle(handle, "gh", 2), 2) << "the real calls are back";
  CloseFileHandle(handle);
  // The failed write did not move the position, so "gh" follows directly on "cd".
  EXPECT_EQ(ReadText("full.dat"), "abcdgh");
}

// A background thread's calls hold the table in use: a replacement, and the
// return of the previous calls, waits until they end.
TEST_F(FilesTest, ReplacingTheCallsWaitsForABackgroundThreadsCalls) {
  std::atomic<int> stage{0};
  // Held in an optional so that the hold can be released in the middle of the test with reset.
  std::optional<DiskCallsInUse> inUse(std::in_place);
  std::thread tester([&] {
    {
      // The constructor blocks while the calls are in use, so stage stays 0. Stage 2 is reached
      // only after the destructor has put the previous calls back.
      ScopedDiskCalls scoped(SystemDiskCalls());
      stage = 1;
    }
    stage = 2;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 0) << "installed while the calls were in use";
  inUse.reset();
  tester.join();
  EXPECT_EQ(stage.load(), 2);
}

// Gathered writes and copies between files go on after a short call (the
// system may move fewer bytes than asked) and fail as -1.
TEST_F(FilesTest, GatheredWritesAndCopiesFinishAfterShortCalls) {
  FileHandle target = CreateFileOnDisk(Path("destino.dat"));
  FileHandle source = CreateFileOnDisk(Path("origen.dat"));
  ASSERT_NE(target, kInvalidFileHandle);
  ASSERT_NE(source, kInvalidFileHandle);
  ASSERT_EQ(WriteFileAt(source, 0, "0123456789", 10), 10);
  DiskCalls shortCalls = SystemDiskCalls();
  int calls = 0;
  bool fail = false;
  // Writes at most three bytes for each call, so the caller has to resume in the middle of a piece
  // and move the file offset along.
  shortCalls.pwritev = [&](int fd, const struct iovec* pieces, int count, off_t offset) -> ssize_t {
    ++calls;
    if (fail) {
      errno = EIO;
      return -1;
    }
    // At most 3 bytes of the first piece.
    const struct iovec one{pieces[0].iov_base, std::min<size_t>(pieces[0].iov_len, 3)};
    return count == 0 ? 0 : SystemDiskCalls().pwritev(fd, &one, 1, offset);
  };
  shortCalls.copyRange = [&](int from, off_t fromOffset, int to, off_t toOffset, size_t count) -> ssize_t {
    ++calls;
    return SystemDiskCalls().copyRange(from, fromOffset, to, toOffset, std::min<size_t>(count, 4));
  };
  {
    ScopedDiskCalls scoped(shortCalls);
    char a[] = "abcde";
    char b[] = "fg";
    char c[] = "hijk";
    const struct iovec pieces[] = {{a, 5}, {b, 2}, {c, 4}};
    EXPECT_EQ(WriteFileAtGather(target, 2, pieces, 3), 11);
    EXPECT_EQ(calls, 5);  // abc, de, fg, hij, k
    EXPECT_EQ(CopyFileAt(source, 1, target, 13, 9), 9);
    // Nine bytes at no more than four a call take 4, 4 and 1, three calls on top of the five
    // before.
    EXPECT_EQ(calls, 8);
    fail = true;
    EXPECT_EQ(WriteFileAtGather(target, 0, pieces, 3), -1);
    EXPECT_EQ(LastOSError(), EIO);
  }
  CloseFileHandle(target);
  CloseFileHandle(source);
  // The gather starts at 2 and its 11 bytes end where the copy begins, at 13, so 2 + 11 + 9 = 22.
  // The length is given because the text starts with zero bytes.
  EXPECT_EQ(ReadText("destino.dat"), std::string("\0\0abcdefghijk123456789", 22));
}

TEST_F(FilesTest, CreateFolderMakesParents) {
  std::string nested = Path("uno/dos/tres");
  EXPECT_TRUE(CreateFolderOnDisk(nested));
  EXPECT_TRUE(FolderExistsOnDisk(nested));
  // An existing folder counts as success, with a trailing slash too; a plain file of that name
  // does not.
  EXPECT_TRUE(CreateFolderOnDisk(nested + "/"));
  WriteText("fichero", "x");
  EXPECT_FALSE(CreateFolderOnDisk(Path("fichero")));
}

}  // namespace
}  // namespace platform::os
