// A table's structure and counters as a server writes them and a client's
// table mirror reads them, through real frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/values/byte_order.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "engine/values/index_definition.h"
#include "engine/storage/index_file.h"
#include "engine/remote/remote_frame.h"
#include "engine/remote/table_wire.h"
#include "tests/engine/session/session_tables.h"
#include "tests/engine/storage/table_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using table_test::ErrorOf;

// A session whose directories hold table mirrors, as a remote one does,
// speaking to a server of the given version.
class MirrorSession : public TDataSession {
 public:
  // The version is set once and has no setter, so a test that speaks to several server versions
  // makes a new session for each.
  MirrorSession(TDataEngine* engine, int64_t version) : TDataSession(engine), version_(version) {}
  bool IsRemote() const override { return true; }
  int64_t GetServerVersion() const override { return version_; }

 private:
  int64_t version_;
};

// The type and subtype must be set before SetFieldPhysicalSize, which takes the half-filled
// definition and has only those to go by. The offset is the caller's to choose and is not worked
// out from the fields before it: SetUp puts Numero at 25 and Nota at 30, which leaves five bytes
// for the first.
TFieldDefinition Field(int number, const std::string& name, uint8_t type, uint8_t subType, uint16_t offset) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.SubType = subType;
  SetFieldPhysicalSize(field);
  field.Offset = offset;
  return field;
}

class RemoteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // string literal. It returns that same array, which is local, so the name is copied into
    // folder.
    char pattern[] = "/tmp/korvex_rtable_XXXXXX";
    folder = mkdtemp(pattern);
    engine.Activate("korvex.lck");
    session = engine.CreateSession();
    // The password is given to the session before it creates the table encrypted with the same
    // one.
    session->AddPassword("secreto");
    directory = session->OpenDataDirectory("Datos", folder);
    TTableCreateOptions options;
    options.Encrypted = true;
    options.Password = "secreto";
    options.Description = "Tareas del equipo";
    options.Fields.push_back(Field(1, "Numero", dtInteger, stNone, 25));
    options.Fields.push_back(Field(2, "Nota", dtBlob, stMemo, 30));
    options.Indexes.push_back(MakeDefaultPrimaryIndex());
    TIndexDefinition byNumber;
    byNumber.Name = "PorNumero";
    byNumber.KeyFieldCount = 1;
    byNumber.FieldNumbers[0] = 1;
    // The table does not exist yet, so the key size is worked out from the fields in the options.
    // The lookup answers for field 1 only, the single key field, and gives null for other numbers.
    // KeyFieldCount and FieldNumbers must be filled in before this call.
    byNumber.KeySize = KeySizeFromSum(
        ComputeKeySum(byNumber, [&](int32_t n) { return n == 1 ? &options.Fields[0] : nullptr; }), false);
    options.Indexes.push_back(byNumber);
    table = directory->CreateTable("Tareas", "", false, options);
    // These three records are the count of 3 that the mirror must report in the first test.
    for (int i = 0; i < 3; ++i) session_tests::AddRecord(*table);
    table->FlushBuffers(TFlush::TrimCache);
  }
  void TearDown() override {
    // Sessions go first, so their tables are no longer in use when the folder with the files is
    // deleted.
    engine.FreeAllSessions();
    fs::remove_all(folder);
  }

  // The items a server writes, as the client receives them.
  TFrameReader Sent(const std::function<void(TFrameWriter&)>& items, int64_t peerVersion = 42600) {
    // Begin, the items and Complete have to run in this order before Data and TotalLength describe
    // a whole frame. The bytes are then copied into a vector of the reader's own, because the
    // writer ends with this method while the reader is returned.
    TFrameWriter writer;
    writer.Begin(0);
    items(writer);
    writer.Complete(engine, 6, peerVersion, nullptr);
    TFrameReader reader;
    reader.Accept(engine, std::vector<uint8_t>(writer.Data(), writer.Data() + writer.TotalLength()), nullptr);
    return reader;
  }

  TDataEngine engine;
  std::string folder;
  TDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  TDataTable* table = nullptr;
};

TEST_F(RemoteTableTest, MirrorTakesTheStructureAndCountersTheServerWrites) {
  // The two versions lie on either side of 41600, the point from which the password is expected to
  // reach the mirror.
  for (const int64_t version : {41500, 42600}) {
    SCOPED_TRACE(version);
    // Items carry no names here, so the client has to read them in the order they were written:
    // the header first, then the counters. The same version goes to the header writer, the frame
    // and the client session.
    TFrameReader reply = Sent(
        [&](TFrameWriter& w) {
          WriteRemoteHeader(*table, w, version, false, "secreto");
          WriteRemoteDataCounters(*table, w);
        },
        version);

    MirrorSession client(&engine, version);
    TDataDirectory* remote = client.OpenDataDirectory("TareasNrvMU", "", {.MatchName = true, .WithoutServer = true});
    TDataTable* mirror = remote->OpenTable("Tareas", "", {.CheckHeaders = true});
    ReadRemoteHeader(*mirror, reply);
    ReadRemoteDataCounters(*mirror, reply);
    // Nothing may be left over: an item written but not read would show here even if the values
    // below happened to agree.
    EXPECT_TRUE(reply.AtEnd());

    // The writer is given the password for both versions, so the empty result for 41500 shows that
    // it is held back from the older peer.
    EXPECT_EQ(mirror->GetPassword(), version >= 41600 ? "secreto" : "");
    EXPECT_FALSE(mirror->ReadOnly());
    EXPECT_EQ(mirror->GetFieldCount(), 2);
    EXPECT_EQ(mirror->GetFieldByIndex(2)->Name, "Nota");
    EXPECT_EQ(mirror->GetBlobFieldCount(), 1);
    EXPECT_EQ(mirror->GetDescription(), "Tareas del equipo");
    EXPECT_TRUE(mirror->IsEncrypted());
    // The count covers secondary indexes only. Slot 0 holds the primary index, slot 1 holds
    // PorNumero and kFullTextSlot holds the full-text definition, so three slots are filled while
    // the count is 1.
    EXPECT_EQ(mirror->GetIndexCount(), 1);
    EXPECT_EQ(mirror->GetIndexDefinition(1).Name, "PorNumero");
    EXPECT_EQ(mirror->GetIndexDefinition(1).FieldNumbers[0], 1);
    EXPECT_TRUE(IsDefaultPrimaryIndex(mirror->GetIndexDefinition(0)));
    EXPECT_EQ(mirror->GetIndexDefinition(kFullTextSlot).Name, kFullTextIndexName);
    // Both headers are compared whole with those of the real table, so a difference in a single
    // byte fails, even in a part that has no getter.
    EXPECT_EQ(mirror->GetIndexHeader(), table->GetIndexHeader());
    EXPECT_EQ(mirror->GetBlobHeader(), table->GetBlobHeader());
    EXPECT_EQ(mirror->GetRecordCount(), 3u);
    EXPECT_EQ(mirror->GetNextRecordID(), table->GetNextRecordID());
    EXPECT_EQ(mirror->DataHeader().NextRecord(), table->DataHeader().NextRecord());
    EXPECT_EQ(mirror->GetLastUpdated(), table->GetLastUpdated());
    client.CloseDataDirectory(remote, true);
  }
}

TEST_F(RemoteTableTest, ReadOnlyFlagsAndTablesWithoutBlobFields) {
  session_tests::CreateTestTable(folder, "Simple", 0, 2);
  TDataTable* simple = directory->OpenTable("Simple", "", {.CheckHeaders = true});
  MirrorSession client(&engine, 42600);
  TDataDirectory* remote = client.OpenDataDirectory("TareasNrvMU", "", {.MatchName = true, .WithoutServer = true});
  // A table without BLOB fields still sends a (zero) BLOB header; the
  // read-only flag chosen by the server reaches the mirror.
  TFrameReader reply = Sent([&](TFrameWriter& w) { WriteRemoteHeader(*simple, w, 42600, true, ""); });
  TDataTable* mirror = remote->OpenTable("Simple", "", {.CheckHeaders = true});
  ReadRemoteHeader(*mirror, reply);
  EXPECT_TRUE(reply.AtEnd());
  // The two flags are kept apart: a server's plain read-only choice must not turn up as the forced
  // one.
  EXPECT_TRUE(mirror->ReadOnly());
  EXPECT_FALSE(mirror->ReadOnlyForced());
  EXPECT_EQ(mirror->GetPassword(), "");
  EXPECT_EQ(mirror->GetBlobHeader(), (std::array<uint8_t, 512>{}));

  // Forced read-only makes the table read-only whatever the first flag says.
  TFrameReader forced = Sent([&](TFrameWriter& w) {
    // The items are written one by one to get a pair that differs, first flag false and forced
    // flag true. The order is the one ReadRemoteHeader expects: two flags, the data file's header,
    // the index file's header and definitions, then the 512-byte BLOB header.
    w.WriteFlag(false);
    w.WriteFlag(true);
    WriteRemoteHeader(simple->DataFile(), w, 42600, "");
    WriteRemoteHeader(simple->IndexFile(), w);
    w.WriteItem(std::array<uint8_t, 512>{}.data(), 512);
  });
  // No table named Otra is created in the folder, so the flags checked below can only come from
  // the frame.
  TDataTable* other = remote->OpenTable("Otra", "", {.CheckHeaders = true});
  ReadRemoteHeader(*other, forced);
  EXPECT_TRUE(other->ReadOnly());
  EXPECT_TRUE(other->ReadOnlyForced());
  directory->CloseTable(simple);
}

TEST_F(RemoteTableTest, DamagedStructuresAndCountersAreRefused) {
  MirrorSession client(&engine, 42600);
  TDataDirectory* remote = client.OpenDataDirectory("TareasNrvMU", "", {.MatchName = true, .WithoutServer = true});
  // One mirror takes all the bad frames in turn, so each case runs on whatever state the refusal
  // before it left behind.
  TDataTable* mirror = remote->OpenTable("Tareas", "", {.CheckHeaders = true});
  // The cases hold this genuine header by reference and run later, so it must outlive them. The
  // case that damages it works on its own copy.
  std::array<uint8_t, 512> index = table->GetIndexHeader();

  struct Case {
    const char* what;
    std::function<void(TFrameWriter&)> items;
  };
  const std::vector<Case> cases = {
      {"BLOB header missing",
       [&](TFrameWriter& w) {
         // The flags and both file headers are good, so the read gets as far as the BLOB header
         // and finds the frame at its end.
         w.WriteFlag(false);
         w.WriteFlag(false);
         WriteRemoteHeader(table->DataFile(), w, 42600, "");
         WriteRemoteHeader(table->IndexFile(), w);
       }},
      {"index header claiming 31 secondary indexes",
       [&](TFrameWriter& w) {
         w.WriteFlag(false);
         w.WriteFlag(false);
         WriteRemoteHeader(table->DataFile(), w, 42600, "");
         std::array<uint8_t, 512> bad = index;
         // Byte 33 holds the number of secondary indexes. The 33 definitions that follow are
         // enough for 31 secondary indexes plus the primary and full-text ones, so the refusal has
         // to come from the count and not from a lack of items.
         bad[33] = 31;
         w.WriteItem(bad.data(), 512);
         std::vector<uint8_t> definition(kIndexDefinitionSize, 0);
         for (int i = 0; i < 33; ++i) w.WriteItem(definition.data(), kIndexDefinitionSize);
       }},
      {"index definitions cut short",
       [&](TFrameWriter& w) {
         w.WriteFlag(false);
         w.WriteFlag(false);
         WriteRemoteHeader(table->DataFile(), w, 42600, "");
         w.WriteItem(index.data(), 512);
         std::vector<uint8_t> definition(kIndexDefinitionSize, 0);
         // The untouched header announces a secondary index beside the primary one, so a single
         // definition cannot be enough.
         w.WriteItem(definition.data(), kIndexDefinitionSize);
       }},
      {"oversized header item",
       [&](TFrameWriter& w) {
         w.WriteFlag(false);
         w.WriteFlag(false);
         std::vector<uint8_t> big(600, 0);
         w.WriteItem(big.data(), 600);
       }},
  };
  for (const Case& c : cases) {
    TFrameReader reply = Sent(c.items);
    // The cases fail at different points, so any error code will do here; the case's text tells
    // which one was accepted.
    EXPECT_NE(ErrorOf([&] { ReadRemoteHeader(*mirror, reply); }), 0) << c.what;
  }

  // Counters: each item must be exactly its width.
  TFrameReader shortCounter = Sent([](TFrameWriter& w) {
    // The first counter has its four bytes, but the second comes with two where four are due.
    w.WriteUInt32(9);
    w.WriteUInt16(4);
  });
  EXPECT_EQ(ErrorOf([&] { ReadRemoteDataCounters(*mirror, shortCounter); }), KORVEX_UNCOMPRESS);
}

TEST_F(RemoteTableTest, StreamCountersComeFromAnyItemSource) {
  MirrorSession client(&engine, 42600);
  TDataDirectory* remote = client.OpenDataDirectory("TareasNrvMU", "", {.MatchName = true, .WithoutServer = true});
  TDataTable* mirror = remote->OpenTable("Tareas", "", {.CheckHeaders = true});
  // A cursor's copy of a record-block reply, as plain items.
  std::vector<std::vector<uint8_t>> items(4);
  items[0].resize(4);
  StoreU32(items[0].data(), 41);
  items[1].resize(4);
  StoreU32(items[1].data(), 57);
  items[2].resize(8);
  StoreF64(items[2].data(), 46000.5);
  items[3].resize(4);
  StoreU32(items[3].data(), 39);
  size_t next = 0;
  // The source hands out one item per call, copies it to the destination and returns its length.
  // It raises an error when the items have run out or when one is larger than the capacity, before
  // anything is copied. Its position is kept outside in next, so the test can rewind it.
  auto source = [&](void* destination, int32_t capacity) -> int32_t {
    if (next >= items.size()) engine.RaiseError(KORVEX_UNCOMPRESS);
    const auto& item = items[next++];
    if (static_cast<int32_t>(item.size()) > capacity) engine.RaiseError(KORVEX_UNCOMPRESS);
    std::memcpy(destination, item.data(), item.size());
    return static_cast<int32_t>(item.size());
  };
  ReadStreamDataCounters(*mirror, source);
  // The first item carries one less than the next record: 41 is sent and 42 is read back. The
  // other three counters are taken as they stand.
  EXPECT_EQ(mirror->DataHeader().NextRecord(), 42);
  EXPECT_EQ(mirror->GetNextRecordID(), 57u);
  EXPECT_DOUBLE_EQ(mirror->GetLastUpdated(), 46000.5);
  EXPECT_EQ(mirror->GetRecordCount(), 39u);

  // A stream that runs out is refused.
  next = 3;
  // Starting at index 3, the first read still gets the four bytes of the last item. The second
  // finds next at 4, equal to the number of items, and the source's own error must come through
  // the reader.
  EXPECT_EQ(ErrorOf([&] { ReadStreamDataCounters(*mirror, source); }), KORVEX_UNCOMPRESS);
}

// The structure stamp a server keeps per table follows every change of the
// structure (in place, by a header read from the file, or by a table
// opened again after its files changed) and none of the counters; each value
// is the one a connection that never saw the table computes.
TEST_F(RemoteTableTest, TheStructureStampFollowsTheStructureAndNotTheCounters) {
  // A new thread starts with no thread-local state, so it stands for a connection that has not met
  // the table. It is joined before stamp is read, which also keeps the two threads from using the
  // table at once.
  auto fresh = [](const TDataTable& table) {
    int64_t stamp = 0;
    std::thread other([&] { stamp = RemoteStructureStamp(table); });
    other.join();
    return stamp;
  };
  std::vector<int64_t> seen;
  // Each stamp must equal the freshly computed one and differ from all earlier ones, those of the
  // other table included. It is then appended, so seen follows the order of the steps, and the
  // checks that index into it depend on that order.
  auto expectNew = [&](const TDataTable& table, const char* step) {
    SCOPED_TRACE(step);
    const int64_t stamp = RemoteStructureStamp(table);
    EXPECT_EQ(stamp, fresh(table));
    EXPECT_EQ(std::find(seen.begin(), seen.end(), stamp), seen.end());
    seen.push_back(stamp);
  };

  session_tests::CreateTestTable(folder, "Simple", 0, 2);
  TDataTable* simple = directory->OpenTable("Simple", "", {.CheckHeaders = true});
  expectNew(*table, "opened");
  expectNew(*simple, "another table");
  session_tests::AddRecord(*simple);
  simple->FlushBuffers(TFlush::TrimCache);
  EXPECT_EQ(RemoteStructureStamp(*simple), seen.back()) << "counters only";

  TFieldDefinition described = *simple->GetFieldByIndex(1);
  described.Description = "Numero de tarea";
  simple->SetFieldByIndex(1, described);
  expectNew(*simple, "field description");
  TIndexDefinition byNumber;
  byNumber.Name = "PorNumero";
  byNumber.KeyFieldCount = 1;
  byNumber.FieldNumbers[0] = 1;
  byNumber.KeySize =
      KeySizeFromSum(ComputeKeySum(byNumber, [&](int32_t n) { return simple->GetFieldByIndex(n); }), false);
  simple->AddSecondaryIndex(byNumber);
  expectNew(*simple, "index added");
  simple->DeleteIndex(1, true);
  EXPECT_EQ(RemoteStructureStamp(*simple), fresh(*simple));
  // The list now holds four stamps: Tareas, Simple, the field description and the added index. The
  // second from the end is the one taken before the index was added, so going back to an earlier
  // structure gives its earlier stamp. That is why expectNew, which wants an unseen value, is not
  // used here.
  EXPECT_EQ(RemoteStructureStamp(*simple), seen[seen.size() - 2]) << "the index gone again";
  {
    // Another user's change of the header, read from the file.
    std::fstream file(fs::path(folder) / "Simple.dat", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    // The low byte comes first, so these two bytes are read back as major version 7. They go
    // straight to the file while the table is open, and the enclosing block closes the stream so
    // that they are written out before the header is read again.
    const uint8_t version[2] = {7, 0};
    file.seekp(193);
    file.write(reinterpret_cast<const char*>(version), 2);
  }
  simple->DataFile().ReadHeader();
  ASSERT_EQ(simple->GetUserMajorVersion(), 7);
  expectNew(*simple, "header read again");

  // Closed, its files made again with another layout, opened again.
  directory->CloseTable(simple);
  // Both files are replaced under the same name, so a stamp remembered for the closed table must
  // not be given to the new one.
  fs::remove(fs::path(folder) / "Simple.dat");
  fs::remove(fs::path(folder) / "Simple.idx");
  session_tests::CreateTestTable(folder, "Simple", 1, 2);
  simple = directory->OpenTable("Simple", "", {.CheckHeaders = true});
  ASSERT_EQ(simple->GetFieldCount(), 2);
  expectNew(*simple, "opened again");
  directory->CloseTable(simple);
}

}  // namespace
}  // namespace korvex
