/*
 * Writes a table's header and counters into a frame, as a server does for its client, and checks
 * that a second data file filled from that frame agrees with the first. Reads must follow the
 * order of the writes, header before counters, since items are told apart by position only. A last
 * frame lacks the field descriptions and must be refused.
 */
#include <gtest/gtest.h>

#include "engine/remote/remote_frame.h"
#include "engine/remote/table_wire.h"
#include "tests/engine/storage/data_file_fixture.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

using namespace table_test;

class DataFileWireTest : public DataFileTest {};

TEST_F(DataFileWireTest, RemoteHeaderAndCountersRoundTripThroughAFrame) {
  CreateTable(ThreeIntegersAndASmallInt(), 3);
  TestTable owner(engine);
  auto server = NewFile(owner);
  server->Open();
  for (const int32_t version : {41500, 41600}) {
    SCOPED_TRACE(version);
    TFrameWriter writer;
    writer.Begin(0);
    WriteRemoteHeader(*server, writer, version, "secreto");
    WriteRemoteCounters(*server, writer);
    writer.Complete(engine, 0, version, nullptr);
    TFrameReader reader;
    reader.Accept(engine, std::vector<uint8_t>(writer.Data(), writer.Data() + writer.TotalLength()), nullptr);

    TestTable remoteOwner(engine);
    auto client = NewFile(remoteOwner);
    // Starts non-empty, so the 41500 pass shows that ReadRemoteHeader clears it when that version
    // carries no password.
    std::string password = "x";
    ReadRemoteHeader(*client, reader, version, password);
    ReadRemoteCounters(*client, reader);
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(password, version >= 41600 ? "secreto" : "");
    EXPECT_EQ(client->GetFieldCount(), 4);
    EXPECT_EQ(client->GetRecordSize(), server->GetRecordSize());
    EXPECT_EQ(client->GetField(4)->Name, "Cuatro");
    EXPECT_EQ(client->GetDescription(), "Tabla de prueba");
    EXPECT_EQ(client->Header().NextRecord(), server->Header().NextRecord());
    EXPECT_EQ(client->GetLastRecordID(), server->GetLastRecordID());
    EXPECT_EQ(client->GetLastUpdated(), server->GetLastUpdated());
    EXPECT_EQ(client->GetRecordCount(), 3u);
  }

  // A header announcing more fields than the reply carries is refused.
  TFrameWriter writer;
  writer.Begin(0);
  // The header bytes still announce the table's four fields, but the frame holds just this
  // 512-byte item and an empty text, so the reader runs out of items.
  writer.WriteItem(server->Header().Bytes.data(), 512);
  writer.WriteText("");
  writer.Complete(engine, 0, 41600, nullptr);
  TFrameReader reader;
  reader.Accept(engine, std::vector<uint8_t>(writer.Data(), writer.Data() + writer.TotalLength()), nullptr);
  TestTable remoteOwner(engine);
  auto client = NewFile(remoteOwner);
  std::string password;
  EXPECT_NE(ErrorOf([&] { ReadRemoteHeader(*client, reader, 41600, password); }), 0);
}

}  // namespace
}  // namespace korvex
