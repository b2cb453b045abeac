// A transaction that changes more records than the record cache holds: the
// cache stays within its budget, the changes wait in a private spill file
// (never in the table file, never in clear for an enciphered table) and the
// commit's flush writes them all, or a rollback forgets them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_file.h"
#include "engine/values/byte_order.h"
#include "engine/values/engine_errors.h"
#include "platform/os/disk_calls.h"
#include "tests/engine/storage/data_file_fixture.h"
#include "tests/engine/storage/table_test_support.h"

namespace korvex {
namespace {

using namespace table_test;
namespace os = platform::os;
namespace fs = std::filesystem;

std::vector<TFieldDefinition> NumberAndText() {
  return Layout({Field(1, "Uno", dtInteger), Field(2, "Texto", dtString, 24)});
}

// This process's open files in the folder (a nameless file too).
std::vector<int> OpenFilesIn(const std::string& folder) {
  std::vector<int> found;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(folder + "/", 0) == 0) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

std::vector<uint8_t> ReadAll(int fd) {
  std::vector<uint8_t> bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The reads of the spill file the commit's writes make.
int SpillReadsOfFlush(TDataFile& file, int spillFd) {
  int reads = 0;
  os::DiskCalls counting = os::SystemDiskCalls();
  counting.pread = [&](int fd, void* bytes, size_t count, off_t offset) {
    reads += fd == spillFd;
    return os::SystemDiskCalls().pread(fd, bytes, count, offset);
  };
  os::ScopedDiskCalls counted(counting);
  EXPECT_TRUE(file.FlushDirty(false));
  return reads;
}

class SpilledRecordsTest : public DataFileTest {
 protected:
  static constexpr uint32_t kRecords = 6000;
  static constexpr uint32_t kAppended = 700;

  void SetUp() override {
    DataFileTest::SetUp();
    fs::create_directories(privateFolder);
  }

  // An owner writing in a transaction, spilling into the private folder.
  void InTransaction(TestTable& owner, const char* password = "") {
    if (*password) owner.UsePassword(password);
    owner.inTransaction = true;
    owner.privateFolder = privateFolder;
  }

  // The commit left nothing cached or spilled; the file is closed and every
  // record read back as the model has it, in a new session.
  void ExpectCommittedAsModel(TDataFile& file, TestTable& owner, const char* password,
                              const std::vector<int32_t>& model) {
    EXPECT_EQ(file.DirtyCount(), 0);
    EXPECT_EQ(file.SpilledGroupCount(), 0);
    file.VerifyCache();
    owner.inTransaction = false;
    file.WriteHeader(true);
    file.Close();
    TestTable reader(engine);
    if (*password) reader.UsePassword(password);
    auto reopened = NewFile(reader);
    reopened->Open();
    for (uint32_t n = 1; n < model.size(); ++n) ASSERT_EQ(Read(*reopened, n), model[n]) << n;
    reopened->Close();
  }

  // The value a record holds in the model: its number, or what the
  // transaction wrote (text "CLARO-<value>").
  void Write(TRecord& record, int32_t value) {
    uint8_t* bytes = record.Bytes();
    bytes[fields[0].Offset] = 1;
    StoreI32(bytes + fields[0].Offset + 1, value);
    const std::string text = "CLARO-" + std::to_string(value);
    bytes[fields[1].Offset] = 1;
    std::memset(bytes + fields[1].Offset + 1, 0, 25);
    std::memcpy(bytes + fields[1].Offset + 1, text.data(), text.size());
    record.MarkDirty();
  }

  int32_t Read(TDataFile& file, uint32_t n, TBufferCursor* cursor = nullptr, int direction = kNoDirection) {
    TRecord* record = nullptr;
    EXPECT_TRUE(file.GetRecord(cursor, n, record, cursor != nullptr, direction));
    const int32_t value = LoadI32(record->Bytes() + fields[0].Offset + 1);
    file.ReleaseBuffer(record);
    return value;
  }

  // Changes two records of three and appends; model[n] follows.
  void Change(TDataFile& file, std::vector<int32_t>& model, uint32_t from = 1) {
    const int32_t budget = file.GroupCapacity();
    for (uint32_t n = from; n <= kRecords + kAppended; ++n) {
      if (n <= kRecords && n % 3 == 0) continue;
      TRecord* record = nullptr;
      ASSERT_TRUE(file.GetRecord(nullptr, n, record));
      Write(*record, -static_cast<int32_t>(n));
      file.ReleaseBuffer(record);
      if (model.size() <= n) model.resize(n + 1);
      model[n] = -static_cast<int32_t>(n);
      ASSERT_LE(file.BufferCount(), budget) << n;
    }
  }

  // Reads every record back (out of order, and backward with read-ahead
  // windows over spilled groups) against the model, the cache always
  // within its budget.
  void ReadBack(TDataFile& file, const std::vector<int32_t>& model) {
    struct Ahead : TBufferCursor {
      bool StrictChangeDetection() const override { return true; }
      bool TableChangedByOtherUser() override { return false; }
      int32_t UnitsAhead(int) override { return 40; }
    } ahead;
    const int32_t budget = file.GroupCapacity();
    std::vector<uint32_t> order(model.size() - 1);
    for (uint32_t n = 1; n < model.size(); ++n) order[n - 1] = n;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (uint32_t n : order) ASSERT_EQ(Read(file, n), model[n]) << n;
    for (auto n = static_cast<uint32_t>(model.size() - 1); n >= 1; --n) {
      ASSERT_EQ(Read(file, n, &ahead, kBackward), model[n]) << n;
      ASSERT_LE(file.BufferCount(), budget);
    }
  }

  std::vector<TFieldDefinition> fields = NumberAndText();
  std::string privateFolder = folder / "privado";
};


TEST_F(SpilledRecordsTest, ATransactionLargerThanTheCacheCommitsOrRollsBackExactly) {
  struct Case {
    const char* password;
    bool commit;
  };
  for (const Case& c : {Case{"", true}, Case{"", false}, Case{"secreto", true}, Case{"secreto", false}}) {
    SCOPED_TRACE(std::string(c.password) + (c.commit ? " commit" : " rollback"));
    CreateTable(fields, kRecords, c.password);
    const std::vector<uint8_t> before = ReadRaw(path);
    TestTable owner(engine);
    InTransaction(owner, c.password);
    auto file = NewFile(owner);
    file->Open();
    ASSERT_LT(file->GroupCapacity() * static_cast<int32_t>(file->RecordsPerGroup()), static_cast<int32_t>(kRecords));
    std::vector<int32_t> model(kRecords + 1);
    for (uint32_t n = 1; n <= kRecords; ++n) model[n] = static_cast<int32_t>(n);
    Change(*file, model);
    ASSERT_GT(file->SpilledGroupCount(), 0);
    EXPECT_EQ(file->DirtyCount(), static_cast<int32_t>(kRecords - kRecords / 3 + kAppended));

    // One nameless file; the table's own holds nothing of the transaction.
    EXPECT_TRUE(fs::is_empty(privateFolder));
    const std::vector<int> spill = OpenFilesIn(privateFolder);
    ASSERT_EQ(spill.size(), 1u);
    const std::vector<uint8_t> spilled = ReadAll(spill[0]);
    EXPECT_EQ(Contains(spilled, "CLARO-"), *c.password == 0);
    EXPECT_EQ(ReadRaw(path), before);

    ReadBack(*file, model);
    EXPECT_EQ(ReadRaw(path), before);

    if (!c.commit) {
      file->FreeAllBuffers();
      EXPECT_TRUE(OpenFilesIn(privateFolder).empty());
      EXPECT_EQ(file->DirtyCount(), 0);
      file->Close();
      EXPECT_EQ(ReadRaw(path), before);
      continue;
    }
    // The journal is given every changed record, cached or spilled, as
    // runs of consecutive records.
    std::vector<TTableJournal::Region> regions;
    file->AddDirtyRegions(regions);
    const int64_t start = 512 + 768 * 2;
    const int64_t size = file->GetRecordSize();
    std::vector<std::pair<int64_t, int64_t>> expected;
    for (uint32_t n = 1; n <= kRecords + kAppended; ++n) {
      if (n <= kRecords && n % 3 == 0) continue;
      const int64_t at = start + (n - 1) * size;
      if (!expected.empty() && expected.back().second == at) expected.back().second = at + size;
      else expected.emplace_back(at, at + size);
    }
    std::vector<std::pair<int64_t, int64_t>> given;
    for (const auto& region : regions) {
      if (!given.empty() && given.back().second == region.Start) given.back().second = region.End;
      else given.emplace_back(region.Start, region.End);
    }
    EXPECT_EQ(given, expected);
    EXPECT_TRUE(file->FlushDirty(false));
    owner.inTransaction = false;
    file->WriteHeader(true);
    EXPECT_EQ(file->DirtyCount(), 0);
    EXPECT_EQ(file->SpilledGroupCount(), 0);
    // The spill file stays for the table's next transaction, until it closes.
    EXPECT_EQ(OpenFilesIn(privateFolder), spill);
    file->Close();
    EXPECT_TRUE(OpenFilesIn(privateFolder).empty());

    TestTable reader(engine);
    if (*c.password) reader.UsePassword(c.password);
    auto reopened = NewFile(reader);
    reopened->Open();
    ASSERT_EQ(reopened->GetUnitCount(), kRecords + kAppended);
    for (uint32_t n = 1; n <= kRecords + kAppended; ++n) ASSERT_EQ(Read(*reopened, n), model[n]) << n;
    reopened->Close();
  }
}

// A transaction keeps its records' old bytes for the journal. Once it
// spilled, a record changed next to a changed one keeps none: the flush
// reads the run's old bytes from the file in a few long reads; records
// changed apart keep theirs (each would be a read of its own). Kept,
// spilled and read records all roll back exactly, and the next transaction
// that does not spill keeps its records again.
TEST_F(SpilledRecordsTest, OldBytesOfRunsPastTheFirstSpillAreReadAtTheFlush) {
  constexpr int64_t kRecordsAt = 512 + 2 * 768;
  struct TCase {
    uint32_t Step;  // every Step-th record from the first changed
    int LeastReads;
    int MostReads;
  };
  // Fewer records than the store would keep, more than the cache holds.
  for (const TCase& test : {TCase{1, 1, 8}, TCase{3, 0, 0}}) {
    for (const char* password : {"", "secreto"}) {
      SCOPED_TRACE(std::string(*password ? "enciphered" : "plain") + " step " + std::to_string(test.Step));
      CreateTable(fields, kRecords, password);
      const std::vector<uint8_t> before = ReadRaw(path);
      TestTable owner(engine);
      InTransaction(owner, password);
      auto file = NewFile(owner);
      file->Open();
      TTableJournal journal;
      journal.Attach(folder / "clientes.jnl", {file.get(), nullptr, nullptr}, true, {});
      file->SetJournal(&journal, 0);
      auto change = [&](uint32_t n, int32_t value) {
        TRecord* record = nullptr;
        ASSERT_TRUE(file->GetRecord(nullptr, n, record));
        file->KeepOldImage(*record);
        Write(*record, value);
        file->ReleaseBuffer(record);
      };
      for (uint32_t n = 1; n <= kRecords / 2 * test.Step && n <= kRecords; n += test.Step)
        change(n, -static_cast<int32_t>(n));
      ASSERT_GT(file->SpilledGroupCount(), 0);
      const int reads = FlushCountingReads(*file, journal, 0, "clientes.dat", kRecordsAt);
      EXPECT_GE(reads, test.LeastReads);
      EXPECT_LE(reads, test.MostReads);
      EXPECT_NE(ReadRaw(path), before);
      ASSERT_TRUE(journal.RollBack());
      EXPECT_EQ(ReadRaw(path), before);

      file->FreeAllBuffers();
      for (const uint32_t n : {2u, 3u, 70u, 5000u}) change(n, 77);
      EXPECT_EQ(file->SpilledGroupCount(), 0);
      EXPECT_EQ(FlushCountingReads(*file, journal, 0, "clientes.dat", kRecordsAt), 0);
      ASSERT_TRUE(journal.RollBack());
      EXPECT_EQ(ReadRaw(path), before);
      file->SetJournal(nullptr, 0);
      journal.Detach();
      file->Close();
    }
  }
}

// The next transaction spills into the file the last one left (no second
// file), writes over its bytes and commits exactly; a rollback closes it.
TEST_F(SpilledRecordsTest, ANextTransactionSpillsIntoTheFileTheLastOneLeft) {
  CreateTable(fields, kRecords);
  TestTable owner(engine);
  owner.privateFolder = privateFolder;
  auto file = NewFile(owner);
  file->Open();
  std::vector<int32_t> model(kRecords + 1);
  for (uint32_t n = 1; n <= kRecords; ++n) model[n] = static_cast<int32_t>(n);
  auto commit = [&] {
    EXPECT_TRUE(file->FlushDirty(false));
    owner.inTransaction = false;
    file->WriteHeader(true);
  };
  owner.inTransaction = true;
  Change(*file, model);
  const std::vector<int> spill = OpenFilesIn(privateFolder);
  ASSERT_EQ(spill.size(), 1u);
  commit();
  ASSERT_EQ(OpenFilesIn(privateFolder), spill);
  const std::vector<uint8_t> left = ReadAll(spill[0]);
  // Every record again (the first transaction's spill was larger: its last
  // slots stay as they were), read back while spilled, then committed.
  owner.inTransaction = true;
  for (uint32_t n = 1; n <= kRecords; ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, n, record));
    Write(*record, static_cast<int32_t>(n * 7 + 1));
    file->ReleaseBuffer(record);
    model[n] = static_cast<int32_t>(n * 7 + 1);
  }
  ASSERT_GT(file->SpilledGroupCount(), 0);
  EXPECT_EQ(OpenFilesIn(privateFolder), spill);
  EXPECT_NE(ReadAll(spill[0]), left);
  ReadBack(*file, model);
  commit();
  EXPECT_EQ(OpenFilesIn(privateFolder), spill);
  // A third one rolled back: its file goes.
  owner.inTransaction = true;
  std::vector<int32_t> forgotten = model;
  Change(*file, forgotten);
  ASSERT_GT(file->SpilledGroupCount(), 0);
  file->FreeAllBuffers();
  owner.inTransaction = false;
  EXPECT_TRUE(OpenFilesIn(privateFolder).empty());
  file->Close();
  TestTable reader(engine);
  auto reopened = NewFile(reader);
  reopened->Open();
  ASSERT_EQ(reopened->GetUnitCount(), kRecords + kAppended);
  for (uint32_t n = 1; n <= kRecords + kAppended; ++n) ASSERT_EQ(Read(*reopened, n), model[n]) << n;
}

// A small spill is read back whole at the commit, its slots in the order
// the groups spilled. The first groups dirtied (the first to spill) are
// whole groups out of record order (blocks of four as 0, 2, 1, 3), so
// neighbouring groups lie in slots that are not neighbours; the run of
// their records is written with each record's own bytes.
TEST_F(SpilledRecordsTest, ASmallSpillIsReadWholeAndWrittenInRecordOrder) {
  CreateTable(fields, kRecords);
  TestTable owner(engine);
  InTransaction(owner);
  auto file = NewFile(owner);
  file->Open();
  const uint32_t per = file->RecordsPerGroup();
  const auto capacity = static_cast<uint32_t>(file->GroupCapacity());
  // A spill batch takes half the cache's groups; one group is left out
  // after them, so their run holds spilled records only.
  const uint32_t shuffled = capacity / 2 / 4 * 4;
  std::vector<uint32_t> order;
  for (uint32_t at = 0; at < shuffled; ++at) order.push_back(at / 4 * 4 + (at % 4 == 1 ? 2 : at % 4 == 2 ? 1 : at % 4));
  for (uint32_t group = shuffled + 1; order.size() < capacity + 8; ++group) order.push_back(group);
  ASSERT_GE(shuffled, 4u);
  ASSERT_LE((order.back() + 1) * per, kRecords);
  std::vector<int32_t> model(kRecords + 1);
  for (uint32_t n = 1; n <= kRecords; ++n) model[n] = static_cast<int32_t>(n);
  for (uint32_t group : order) {
    for (uint32_t n = group * per + 1; n <= (group + 1) * per; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, record));
      Write(*record, -static_cast<int32_t>(n));
      file->ReleaseBuffer(record);
      model[n] = -static_cast<int32_t>(n);
    }
  }
  ASSERT_GE(file->SpilledGroupCount(), 4);
  const std::vector<int> spill = OpenFilesIn(privateFolder);
  ASSERT_EQ(spill.size(), 1u);
  EXPECT_EQ(SpillReadsOfFlush(*file, spill[0]), 1);
  owner.inTransaction = false;
  file->WriteHeader(true);
  file->Close();
  TestTable reader(engine);
  auto reopened = NewFile(reader);
  reopened->Open();
  for (uint32_t n = 1; n <= kRecords; ++n) ASSERT_EQ(Read(*reopened, n), model[n]) << n;
}

// A spill larger than one read whose groups were changed in no order of the
// file (keys at random) is read back at the commit a stretch of slots at a
// time, not a group at a time; every record lands where it belongs, the
// free slots left by groups taken back between the others included.
TEST_F(SpilledRecordsTest, AScatteredLargeSpillIsReadInStretchesOfSlots) {
  constexpr uint32_t kMany = 40000;
  for (const char* password : {"", "secreto"}) {
    SCOPED_TRACE(*password ? "enciphered" : "plain");
    CreateTable(fields, kMany, password);
    TestTable owner(engine);
    InTransaction(owner, password);
    auto file = NewFile(owner);
    file->Open();
    const uint32_t per = file->RecordsPerGroup();
    std::vector<uint32_t> groups(kMany / per);
    for (uint32_t g = 0; g < groups.size(); ++g) groups[g] = g;
    std::shuffle(groups.begin(), groups.end(), std::mt19937(11));
    std::vector<int32_t> model(kMany + 1);
    for (uint32_t n = 1; n <= kMany; ++n) model[n] = static_cast<int32_t>(n);
    auto change = [&](uint32_t n, int32_t value) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, record));
      Write(*record, value);
      file->ReleaseBuffer(record);
      model[n] = value;
    };
    // Two records of each group, apart; every fifth group is taken back
    // later (its slot freed) and changed again.
    for (uint32_t g : groups) {
      change(g * per + 1, -static_cast<int32_t>(g));
      change(g * per + per / 2 + 1, static_cast<int32_t>(g) * 5);
    }
    for (size_t i = 0; i < groups.size(); i += 5) change(groups[i] * per + per, 9);
    const auto spilledGroups = static_cast<size_t>(file->SpilledGroupCount());
    ASSERT_GT(spilledGroups * per * file->GetRecordSize(), size_t{2} << 20);
    const std::vector<int> spill = OpenFilesIn(privateFolder);
    ASSERT_EQ(spill.size(), 1u);
    const int spillReads = SpillReadsOfFlush(*file, spill[0]);
    EXPECT_GT(spillReads, 0);
    EXPECT_LE(static_cast<size_t>(spillReads) * 16, spilledGroups);
    ExpectCommittedAsModel(*file, owner, password, model);
  }
}

// A commit of whole spilled groups in runs copies them from the spill file
// to the table by the system: nothing read back, few calls. Where the
// files cannot copy (another file system) they are read and written as
// before, the same bytes in the table either way.
TEST_F(SpilledRecordsTest, RunsOfWholeSpilledGroupsAreCopiedFileToFile) {
  struct Case {
    const char* password;
    bool refused;
  };
  for (const Case& c : {Case{"", false}, Case{"secreto", false}, Case{"", true}}) {
    SCOPED_TRACE(std::string(c.password) + (c.refused ? " refused" : " copied"));
    CreateTable(fields, kRecords, c.password);
    TestTable owner(engine);
    InTransaction(owner, c.password);
    auto file = NewFile(owner);
    file->Open();
    std::vector<int32_t> model(kRecords + 1);
    for (uint32_t n = 1; n <= kRecords; ++n) {
      TRecord* record = nullptr;
      ASSERT_TRUE(file->GetRecord(nullptr, n, record));
      Write(*record, static_cast<int32_t>(n * 3 + 1));
      file->ReleaseBuffer(record);
      model[n] = static_cast<int32_t>(n * 3 + 1);
    }
    const int32_t spilledGroups = file->SpilledGroupCount();
    ASSERT_GT(spilledGroups, 8);
    const std::vector<int> spill = OpenFilesIn(privateFolder);
    ASSERT_EQ(spill.size(), 1u);
    int copies = 0;
    int spillReads = 0;
    os::DiskCalls counting = os::SystemDiskCalls();
    counting.pread = [&](int fd, void* bytes, size_t count, off_t offset) {
      spillReads += fd == spill[0];
      return os::SystemDiskCalls().pread(fd, bytes, count, offset);
    };
    counting.copyRange = [&](int from, off_t fromOffset, int to, off_t toOffset, size_t count) -> ssize_t {
      ++copies;
      if (c.refused) {
        errno = EXDEV;
        return -1;
      }
      return os::SystemDiskCalls().copyRange(from, fromOffset, to, toOffset, count);
    };
    {
      os::ScopedDiskCalls counted(counting);
      EXPECT_TRUE(file->FlushDirty(false));
    }
    if (c.refused) {
      EXPECT_EQ(copies, 1);  // not tried again
      EXPECT_GT(spillReads, 0);
    } else {
      EXPECT_GE(copies, 1);
      EXPECT_LE(copies * 4, spilledGroups);
      EXPECT_EQ(spillReads, 0);
    }
    ExpectCommittedAsModel(*file, owner, c.password, model);
  }
}

// A full disk under the spill file is the engine's write error; the groups
// it could not take stay cached, so the transaction loses nothing: it goes
// on and commits exactly. A failed read back is a read error that leaves
// the group spilled.
TEST_F(SpilledRecordsTest, SpillFileErrorsLoseNothing) {
  CreateTable(fields, kRecords);
  TestTable owner(engine);
  InTransaction(owner);
  auto file = NewFile(owner);
  file->Open();
  std::vector<int32_t> model(kRecords + 1);
  for (uint32_t n = 1; n <= kRecords; ++n) model[n] = static_cast<int32_t>(n);
  auto spillOnly = [&](int fd) {
    const std::vector<int> spill = OpenFilesIn(privateFolder);
    return std::find(spill.begin(), spill.end(), fd) != spill.end();
  };
  int writes = 0;
  uint16_t code = 0;
  {
    os::ScopedDiskCalls full(FailingDiskCalls([&](int fd) { return spillOnly(fd) && ++writes >= 3; }, nullptr));
    code = ErrorOf([&] { Change(*file, model); });
  }
  EXPECT_EQ(code, KORVEX_WRITEERR);
  ASSERT_GT(file->SpilledGroupCount(), 0);
  file->VerifyCache();
  // Where it stopped: the next record the model has not changed.
  uint32_t next = 1;
  while (next <= kRecords && (next % 3 == 0 || model[next] < 0)) ++next;
  if (next > kRecords) next = static_cast<uint32_t>(model.size());
  Change(*file, model, next);
  ReadBack(*file, model);

  uint32_t spilledRecord = 0;
  for (uint32_t n = 1; n <= kRecords && spilledRecord == 0; ++n)
    if (file->IsSpilled(n)) spilledRecord = n;
  ASSERT_NE(spilledRecord, 0u);
  {
    os::ScopedDiskCalls failing(FailingDiskCalls(nullptr, spillOnly));
    EXPECT_EQ(ErrorOf([&] { Read(*file, spilledRecord); }), KORVEX_READERR);
  }
  EXPECT_TRUE(file->IsSpilled(spilledRecord));
  file->VerifyCache();
  EXPECT_EQ(Read(*file, spilledRecord), model[spilledRecord]);

  file->FlushDirty(false);
  owner.inTransaction = false;
  file->WriteHeader(true);
  file->Close();
  TestTable reader(engine);
  auto reopened = NewFile(reader);
  reopened->Open();
  for (uint32_t n = 1; n <= kRecords + kAppended; ++n) ASSERT_EQ(Read(*reopened, n), model[n]) << n;
}

// Where the folder's file system keeps no nameless files, the spill file
// gets a name that is gone at once.
TEST(PrivateFile, LeavesNoNameBehind) {
  TempFolder folder;
  for (bool nameless : {true, false}) {
    os::DiskCalls calls = os::SystemDiskCalls();
    if (!nameless) {
      calls.open = [](const char* path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
          errno = EOPNOTSUPP;
          return -1;
        }
        return os::SystemDiskCalls().open(path, flags, mode);
      };
    }
    os::ScopedDiskCalls scoped(calls);
    TSpillFile spill;
    ASSERT_TRUE(spill.Open(folder.Path(), 16)) << nameless;
    EXPECT_TRUE(fs::is_empty(folder.Path()));
    const uint8_t bytes[32] = {1, 2, 3};
    const uint32_t slot = spill.TakeSlot();
    ASSERT_TRUE(spill.Write(slot, 2, bytes));
    uint8_t back[32] = {};
    ASSERT_TRUE(spill.Read(slot, 2, back));
    EXPECT_EQ(std::memcmp(bytes, back, sizeof bytes), 0);
    EXPECT_FALSE(spill.Read(slot + 2, 1, back));
  }
  TSpillFile missing;
  EXPECT_FALSE(missing.Open(folder / "no_such", 16));
}

// A batch's slots are one run: the lowest run of slots given back that holds
// the batch, else the free ones at the end and past it; no slot is handed
// out twice, and each run holds what was written to it.
TEST(SpillSlots, ABatchTakesOneRunOfFreeSlots) {
  TempFolder folder;
  TSpillFile spill;
  ASSERT_TRUE(spill.Open(folder.Path(), 8));
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(spill.TakeSlot(), i);
  for (uint32_t slot : {3u, 10u, 11u, 12u, 13u, 20u, 21u, 30u, 31u, 32u, 33u, 34u, 35u, 36u, 37u, 38u, 39u})
    spill.GiveSlot(slot);
  spill.GiveSlot(3);  // twice: still one free slot
  EXPECT_EQ(spill.SlotsUsed(), 23u);
  struct Step {
    size_t count;  // 0: one TakeSlot
    std::vector<uint32_t> slots;
  };
  // Free: 3, 10-13, 20-21, 30-39 (the end at 40).
  const Step steps[] = {
      {6, {30, 31, 32, 33, 34, 35}},  // no run given back holds 6: the end's
      {2, {10, 11}},                  // the lowest run that holds them
      {0, {3}},
      {2, {12, 13}},
      {5, {36, 37, 38, 39, 40}},  // the end's run goes on past it
      {3, {41, 42, 43}},
      {2, {20, 21}},
      {1, {44}},
  };
  std::vector<uint32_t> slots;
  for (const Step& step : steps) {
    if (step.count == 0) slots.assign(1, spill.TakeSlot());
    else spill.TakeSlots(step.count, slots);
    EXPECT_EQ(slots, step.slots) << step.count;
  }
  EXPECT_EQ(spill.SlotsUsed(), 45u);
  // Runs written with one call each read back whole.
  std::vector<uint8_t> bytes(8 * 45);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 5);
  ASSERT_TRUE(spill.Write(0, 45, bytes.data()));
  spill.GiveSlot(17);
  spill.GiveSlot(18);
  EXPECT_EQ(spill.TakeSlot(), 17u);
  std::vector<uint8_t> back(8 * 4);
  ASSERT_TRUE(spill.Read(16, 4, back.data()));
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 16 * 8));
  spill.Close();
  EXPECT_EQ(spill.SlotsUsed(), 0u);
}

// Clear forgets the slots and keeps the file, cut to the bytes kept; the
// next Open takes it for slots of any size, and Close closes it.
TEST(SpillSlots, ClearKeepsTheFileForTheNextOpen) {
  TempFolder folder;
  const std::string path = folder.Path();
  TSpillFile spill;
  ASSERT_TRUE(spill.Open(path, 8));
  std::vector<uint8_t> bytes(8 * 40, 0xAB);
  for (uint32_t i = 0; i < 40; ++i) ASSERT_EQ(spill.TakeSlot(), i);
  ASSERT_TRUE(spill.Write(0, 40, bytes.data()));
  const std::vector<int> file = OpenFilesIn(path);
  ASSERT_EQ(file.size(), 1u);
  spill.Clear(128);
  EXPECT_FALSE(spill.IsOpen());
  EXPECT_EQ(spill.SlotsUsed(), 0u);
  EXPECT_EQ(OpenFilesIn(path), file);
  EXPECT_EQ(lseek(file[0], 0, SEEK_END), 128);
  spill.Clear(128);  // cleared again: still kept
  EXPECT_EQ(OpenFilesIn(path), file);

  ASSERT_TRUE(spill.Open(path, 24));
  EXPECT_EQ(OpenFilesIn(path), file);
  EXPECT_EQ(spill.TakeSlot(), 0u);
  EXPECT_EQ(spill.TakeSlot(), 1u);
  std::vector<uint8_t> two(48);
  for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(spill.Write(0, 2, two.data()));
  std::vector<uint8_t> back(48);
  ASSERT_TRUE(spill.Read(0, 2, back.data()));
  EXPECT_EQ(back, two);
  // Slots past what this spill and the kept bytes hold are not there.
  EXPECT_FALSE(spill.Read(6, 1, back.data()));
  // A file not longer than the bytes kept is not cut.
  spill.Clear(1 << 20);
  EXPECT_EQ(lseek(file[0], 0, SEEK_END), 128);
  spill.Close();
  EXPECT_TRUE(OpenFilesIn(path).empty());
  // A kept file goes with the object too.
  {
    TSpillFile other;
    ASSERT_TRUE(other.Open(path, 8));
    other.TakeSlot();
    ASSERT_TRUE(other.Write(0, 1, bytes.data()));
    other.Clear(64);
    EXPECT_EQ(OpenFilesIn(path).size(), 1u);
  }
  EXPECT_TRUE(OpenFilesIn(path).empty());
}

// Against a plain model over many words: every batch is the lowest run of
// free slots that holds it (slots from the end on are free), whatever was
// given back before; single slots are the lowest free one.
TEST(SpillSlots, EveryBatchIsTheLowestRunThatHoldsIt) {
  TSpillFile spill;
  std::vector<bool> used;
  std::mt19937 random(21);
  std::vector<uint32_t> slots;
  for (int step = 0; step < 4000; ++step) {
    const unsigned pick = random() % 10;
    if (pick < 4 && !used.empty()) {
      // Give back a few slots here and there, sometimes a long stretch.
      const size_t from = random() % used.size();
      const size_t length = pick == 0 ? 1 + random() % 90 : 1;
      for (size_t slot = from; slot < std::min(used.size(), from + length); ++slot) {
        spill.GiveSlot(static_cast<uint32_t>(slot));
        used[slot] = false;
      }
      continue;
    }
    const size_t count = pick == 9 ? 65 + random() % 40 : pick == 8 ? 0 : 1 + random() % 20;
    const size_t need = std::max<size_t>(count, 1);
    size_t at = 0;
    for (size_t run = 0; at + run < used.size() && run < need;) {
      if (used[at + run]) {
        at += run + 1;
        run = 0;
      } else {
        ++run;
      }
    }
    if (count == 0) slots.assign(1, spill.TakeSlot());
    else spill.TakeSlots(count, slots);
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < need; ++i) expected.push_back(static_cast<uint32_t>(at + i));
    ASSERT_EQ(slots, expected) << "step " << step << ", count " << count;
    if (used.size() < at + expected.size()) used.resize(at + expected.size(), false);
    for (uint32_t slot : slots) used[slot] = true;
    ASSERT_EQ(spill.SlotsUsed(), static_cast<size_t>(std::count(used.begin(), used.end(), true)));
  }
}

// Spilled groups by key: a whole group keeps no dirty bits of its own, a
// partial one does until it is whole again or erased; keys come out in
// order across blocks never made and blocks emptied.
TEST(SpilledGroups, KeysSlotsAndDirtyBitsComeBackAsSet) {
  TSpilledGroups groups;
  const uint64_t whole = 0xFFFF;
  groups.SetWhole(whole);
  EXPECT_EQ(groups.NextKey(1), 0u);
  struct Group {
    uint32_t key;
    uint32_t slot;
    uint64_t dirty;
  };
  // Keys in the first block, past a block never made (1,024 keys a block)
  // and in the middle of a third one.
  const Group set[] = {{1, 7, whole}, {2, 0, 0x0101}, {1023, 3, 0x8000}, {1024, 9, whole}, {5000, 4, 0x1}};
  for (const Group& group : set) groups.Set(group.key, group.slot, group.dirty);
  EXPECT_EQ(groups.Size(), 5u);
  std::vector<uint32_t> keys;
  for (uint32_t key = groups.NextKey(1); key != 0; key = groups.NextKey(key + 1)) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 2, 1023, 1024, 5000}));
  for (const Group& group : set) {
    EXPECT_EQ(groups.SlotOf(group.key), group.slot) << group.key;
    EXPECT_EQ(groups.DirtyOf(group.key), group.dirty) << group.key;
  }
  EXPECT_FALSE(groups.Contains(3));
  EXPECT_EQ(groups.DirtyIfHeld(3), 0u);
  EXPECT_EQ(groups.DirtyIfHeld(6000), 0u);
  // Whole again, then partial again; erased, a key's bits go with it.
  groups.Set(2, 5, whole);
  EXPECT_EQ(groups.DirtyOf(2), whole);
  groups.Set(2, 5, 0x0002);
  EXPECT_EQ(groups.DirtyOf(2), 0x0002u);
  groups.Erase(2);
  groups.Erase(2);
  groups.Erase(1024);
  groups.Erase(70000);  // never held
  EXPECT_EQ(groups.Size(), 3u);
  EXPECT_EQ(groups.NextKey(2), 1023u);
  EXPECT_EQ(groups.NextKey(1024), 5000u);
  EXPECT_EQ(groups.NextKey(5001), 0u);
  groups.Set(2, 6, whole);
  EXPECT_EQ(groups.DirtyOf(2), whole);
  groups.Clear();
  EXPECT_TRUE(groups.Empty());
  EXPECT_EQ(groups.NextKey(1), 0u);
  EXPECT_FALSE(groups.Contains(1));
}

}  // namespace
}  // namespace korvex
