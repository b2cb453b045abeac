// A live result walked backwards on an index (ORDER BY the index's reverse)
// reached through our server on loopback: rows, record numbers, bookmarks
// and their order, a return to a bookmark and ranges give what the same
// result gives locally; peers from before the walk's direction travelled
// still read the same rows.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/remote/remote_session.h"
#include "engine/server/database_server.h"
#include "engine/sql/query_statement.h"
#include "tests/engine/server/loopback_server.h"

namespace korvex {
namespace {

// Both copies of the table get this many rows, and the full walk is checked against it before its
// rows are compared.
constexpr int kRows = 40;
constexpr int kId = testing_support::kTareasId;
constexpr int kNombre = testing_support::kTareasNombre;

// One pairing of protocol versions: what the client announces, what the server announces, and the
// suffix the test case is listed under.
struct Peers {
  const char* Name;
  int64_t Client;
  int64_t Server;
};

// The loopback fixture is already a test class, so WithParamInterface adds only GetParam() and
// brings in no second test base.
class ReversedRemoteResult : public testing_support::LoopbackServerTest, public ::testing::WithParamInterface<Peers> {
 protected:
  void SetUp() override {
    StartServer({.Prefix = "rrev",
                 .Databases = {{"Datos", "datos"}},
                 .Users = {{"ana", {{"Datos", TConfiguration::GetAllRights()}}}},
                 .LocalSession = true,
                 .LocalInternalMode = true,
                 .Limits = {.ServerVersion = GetParam().Server}});
    // The same call fills a local table and the server's own, so rows and record numbers can be
    // compared one to one between the two.
    testing_support::CreateTareas(*localDirectory, kRows);
    testing_support::CreateTareas(*serverFolder, kRows);
    remote = std::make_unique<TRemoteDataSession>(&engine);
    TRemoteSettings& settings = remote->Connection().Settings();
    settings.RemotePort = server->MainPort();
    settings.RemoteUser = "ana";
    settings.RemotePassword = "clave";
    // Set before Open(), so that the connection is made with this case's version from its start.
    settings.ClientVersion = GetParam().Client;
    remote->Open();
    remoteDirectory = remote->OpenDataDirectory("Datos", "", {.MatchName = true});
  }
  // Whether both peers tell the walk's direction.
  bool Told() const { return std::min(GetParam().Client, GetParam().Server) >= kVersionReversedWalk; }
};

// Joins id and name into one string, so that a single comparison of two walks covers both of the
// columns they are ordered by.
std::string Row(TDataCursor& cursor, const uint8_t* record) {
  int32_t id = 0;
  char name[32] = {};
  bool isNull = false;
  cursor.GetFieldData(kId, record, isNull, &id);
  cursor.GetFieldData(kNombre, record, isNull, name);
  return std::to_string(id) + "|" + name;
}

// The three lists run in parallel: index i in each belongs to the i-th row read.
struct Walk {
  std::vector<std::string> Rows;
  std::vector<int32_t> Numbers;
  std::vector<std::vector<uint8_t>> Marks;
};

// Reads from before the first row to the end. The number and bookmark are taken right after each
// read, while the cursor still stands on that row.
Walk Forward(TDataCursor& cursor) {
  Walk walk;
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
    walk.Rows.push_back(Row(cursor, record.data()));
    walk.Numbers.push_back(cursor.GetRecordNumber());
    walk.Marks.emplace_back(static_cast<size_t>(cursor.GetBookmarkSize()));
    cursor.GetBookmark(walk.Marks.back().data());
  }
  return walk;
}

// Each row read goes in at the front, so a walk from last to first comes back in forward order and
// compares directly with Forward()'s rows.
std::vector<std::string> Backward(TDataCursor& cursor) {
  std::vector<std::string> rows;
  std::vector<uint8_t> record = cursor.NewRecord();
  cursor.SetToEnd();
  while (cursor.GetPriorRecord(record.data()) == TDataCursor::kResultOk) rows.insert(rows.begin(), Row(cursor, record.data()));
  return rows;
}

// Each pair of bookmarks of the walk compared: -1, 0 or 1 for each.
std::vector<int> Orders(TDataCursor& cursor, const Walk& walk) {
  std::vector<int> orders;
  // The strides sample the pairs: with 40 marks, i takes 6 values and j takes 8, giving 48
  // comparisons. Pairs 0,0 and 35,35 compare a bookmark with its own row; the others fall on both
  // sides.
  for (size_t i = 0; i < walk.Marks.size(); i += 7) {
    for (size_t j = 0; j < walk.Marks.size(); j += 5)
      orders.push_back(cursor.CompareBookmarks(walk.Marks[i].data(), walk.Marks[j].data()));
  }
  return orders;
}

TEST_P(ReversedRemoteResult, BookmarksRangesAndReturnsMatchTheLocalResult) {
  // Two descending orders, one by name and one by id, and an ascending one as the control.
  for (const char* sql : {"SELECT * FROM Tareas ORDER BY Nombre DESC", "SELECT * FROM Tareas ORDER BY Id DESC",
                          "SELECT * FROM Tareas ORDER BY Nombre"}) {
    SCOPED_TRACE(sql);
    TQueryStatement here(*localDirectory), there(*remoteDirectory);
    TDataCursor* local = nullptr;
    // Inside the loop this cursor hides the fixture's session of the same name.
    TDataCursor* remote = nullptr;
    for (auto [statement, result] : {std::pair{&here, &local}, std::pair{&there, &remote}}) {
      statement->RequestLive = true;
      statement->Prepare(sql);
      statement->Execute(*result);
      ASSERT_NE(*result, nullptr);
      // Both results must be live; otherwise the comparisons below would not be testing a walk on
      // the table's index.
      ASSERT_TRUE(statement->LiveResult);
    }
    const Walk expected = Forward(*local);
    const Walk got = Forward(*remote);
    ASSERT_EQ(expected.Rows.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(got.Rows, expected.Rows);
    EXPECT_EQ(got.Numbers, expected.Numbers);
    EXPECT_EQ(Backward(*remote), expected.Rows);
    // Bookmarks follow the walk: the first row's is the lowest.
    EXPECT_EQ(local->CompareBookmarks(expected.Marks.front().data(), expected.Marks.back().data()), -1);
    // With an older peer at either end the order of remote bookmarks is left unchecked; rows,
    // numbers and returns are still compared.
    if (Told()) {
      EXPECT_EQ(Orders(*remote, got), Orders(*local, expected));
    }

    // Back to a bookmark, and on from it in the walk's order.
    std::vector<uint8_t> record = remote->NewRecord();
    // The first row, one inside and the last. From index 39 of 40 there is no next row, so the
    // read after it must report the end of the table.
    for (const size_t at : {size_t{0}, size_t{17}, expected.Rows.size() - 1}) {
      ASSERT_TRUE(remote->SetToBookmark(got.Marks[at].data(), false, false)) << at;
      ASSERT_EQ(remote->GetCurRecord(record.data(), false), TDataCursor::kResultOk);
      EXPECT_EQ(Row(*remote, record.data()), expected.Rows[at]);
      EXPECT_EQ(remote->GetRecordNumber(), expected.Numbers[at]);
      const uint16_t next = remote->GetNextRecord(record.data());
      if (at + 1 < expected.Rows.size()) {
        ASSERT_EQ(next, TDataCursor::kResultOk);
        EXPECT_EQ(Row(*remote, record.data()), expected.Rows[at + 1]);
      } else {
        EXPECT_EQ(next, TDataCursor::kResultEndOfTable);
      }
    }

    // A range of the walked index keeps the walk's direction.
    for (TDataCursor* result : {local, remote}) {
      std::vector<uint8_t> low = result->NewRecord();
      std::vector<uint8_t> high = result->NewRecord();
      // The range must be on the column the result is ordered by; only the statements ordered by
      // name contain this word, since they select with an asterisk.
      const bool byName = std::strstr(sql, "Nombre") != nullptr;
      if (byName) {
        result->SetFieldData(kNombre, low.data(), false, false, "N70");
        result->SetFieldData(kNombre, high.data(), false, false, "N80");
      } else {
        // The bounds go from low to high in value even where the walk itself runs from high to
        // low.
        int32_t from = 11, to = 29;
        result->SetFieldData(kId, low.data(), false, false, &from);
        result->SetFieldData(kId, high.data(), false, false, &to);
      }
      // One field of each bound counts, so the other columns of the fresh records play no part in
      // the range.
      result->SetRange({.Start = low.data(), .StartFieldCount = 1, .End = high.data(), .EndFieldCount = 1});
    }
    const Walk rangedHere = Forward(*local);
    const Walk rangedThere = Forward(*remote);
    // Two empty walks would compare equal and prove nothing about the range.
    ASSERT_FALSE(rangedHere.Rows.empty());
    EXPECT_EQ(rangedThere.Rows, rangedHere.Rows);
    EXPECT_EQ(rangedThere.Numbers, rangedHere.Numbers);
    EXPECT_EQ(remote->GetRecordCount(), local->GetRecordCount());
    if (Told()) {
      EXPECT_EQ(Orders(*remote, rangedThere), Orders(*local, rangedHere));
    }
    // Lifting the range must bring back the full walk. The local result needs no reset: its full
    // rows were saved in expected, and the next statement gets new cursors.
    remote->ResetRange();
    EXPECT_EQ(Forward(*remote).Rows, expected.Rows);
  }
}

// An older peer is placed 100 below the version that introduced the direction, so the lower of the
// two versions falls short and Told() is false whichever end is old. The last argument names each
// case by its Name, which must therefore be unique and made of characters valid in a test name.
INSTANTIATE_TEST_SUITE_P(Peers, ReversedRemoteResult,
                         ::testing::Values(Peers{"both", kRemoteClientVersion, kRemoteServerVersion},
                                           Peers{"olderClient", kVersionReversedWalk - 100, kRemoteServerVersion},
                                           Peers{"olderServer", kRemoteClientVersion, kVersionReversedWalk - 100}),
                         [](const ::testing::TestParamInfo<Peers>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace korvex
