// Canned answers through the server on loopback. A result may keep its rows
// in memory on the server while the client only reads its first rows, and
// store them when a later request needs the table. The same statements,
// walks and cursor operations run on a client whose server session holds
// its answers, on one whose session stores every answer at once, and on a
// local session: what each operation returns and the state it leaves
// (position, flags, count, current record, bookmarks, and the table counters
// the client keeps to notice other users' changes) must be the same.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/remote/remote_session.h"
#include "engine/remote/table_wire.h"
#include "engine/server/server_session.h"
#include "engine/sql/query_statement.h"
#include "tests/engine/server/loopback_server.h"
#include "tests/engine/sql/answer_operations.h"

namespace korvex {
namespace {

using namespace answer_test;
using testing_support::Field;

// Whether server sessions hold canned answers. While false, a run that held
// nothing is no failure; once they do, a run that held nothing is one.
constexpr bool kServerHoldsAnswers = true;

void CreateTable(TDataDirectory& directory, const std::string& name, std::vector<TFieldDefinition> fields,
                 int16_t secondaryField) {
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.Modes().Exclusive = true;
  TIndexDefinitions indexes{};
  indexes[0].FieldNumbers[0] = 1;
  indexes[0].Unique = true;
  int count = 0;
  if (secondaryField != 0) {
    indexes[1].Name = "By" + fields[static_cast<size_t>(secondaryField - 1)].Name;
    indexes[1].FieldNumbers[0] = secondaryField;
    count = 1;
  }
  cursor.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false, std::move(fields), count, indexes);
}

void RunSql(TDataDirectory& directory, const std::string& sql) {
  TQueryStatement statement(directory);
  statement.Prepare(sql);
  TDataCursor* cursor = nullptr;
  statement.Execute(cursor);
}

constexpr int kItems = 70;

// Items (70 rows, a memo on two of three, a category 5 no Cats row has) and
// Cats (4 rows): answers longer and shorter than the rows an execution's
// reply brings.
void CreateTables(TDataDirectory& directory) {
  CreateTable(directory, "Items",
              {Field(1, "Id", dtInteger), Field(2, "Cat", dtInteger), Field(3, "Name", dtString, 20),
               Field(4, "Notes", dtBlob, 0, stMemo)},
              2);
  CreateTable(directory, "Cats", {Field(1, "Id", dtInteger), Field(2, "Label", dtString, 10)}, 0);
  static const char* const kLabels[] = {"uno", "dos", "tres", "cuatro"};
  for (int id = 1; id <= 4; ++id)
    RunSql(directory, "INSERT INTO Cats VALUES (" + std::to_string(id) + ", '" + kLabels[id - 1] + "')");
  for (int id = 1; id <= kItems; ++id) {
    const int cat = 1 + (id * 7) % 5;
    const std::string name = "n" + std::to_string((id * 11) % 13);
    const std::string notes = id % 3 == 0 ? "NULL" : "'nota " + std::to_string(id) + "'";
    RunSql(directory, "INSERT INTO Items VALUES (" + std::to_string(id) + ", " + std::to_string(cat) + ", '" + name +
                       "', " + notes + ")");
  }
}

struct TQuery {
  const char* Name;
  const char* Sql;
  int32_t MaxRows = -1;
};

const TQuery kQueries[] = {
    {"join", "SELECT i.Id, i.Name, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id"},
    {"in", "SELECT Id, Name FROM Items WHERE Cat IN (SELECT Id FROM Cats WHERE Label <> 'tres')"},
    {"order", "SELECT Id, Name, Cat FROM Items ORDER BY Name DESC"},
    {"memo", "SELECT i.Id, i.Name, c.Label, i.Notes FROM Items i JOIN Cats c ON i.Cat = c.Id"},
    {"empty", "SELECT i.Id, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id WHERE i.Id < 0"},
    {"one", "SELECT i.Id, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id WHERE i.Id = 8"},
    {"two keys", "SELECT c.Label, i.Id, i.Name FROM Items i JOIN Cats c ON i.Cat = c.Id ORDER BY c.Label, i.Id DESC"},
    {"top", "SELECT Id, Name FROM Items ORDER BY Id TOP 5"},
    {"limited", "SELECT i.Id, i.Name, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id", 7},
};

// The walks before the operation; 52 rows reach past the rows the
// execution's reply brings.
const TWalk kWalks[] = {{0, true}, {0, false}, {1, false}, {3, false}, {52, false}, {-1, false}, {-2, false},
                        {2, true}};

// The counters a result's table shows the client: the last record, the last
// RecordID and the record count as they are, the last-updated time as moved
// or not since the execution.
std::string CountersText(TDataCursor& cursor, double updatedAtExecution) {
  if (!cursor.IsOpen() || cursor.Table() == nullptr) return "no table";
  const TRemoteCounters counters = RemoteCountersOf(*cursor.Table());
  return "last " + Int(counters.LastRecord) + " id " + Int(counters.LastRecordID) + " count " +
         Int(counters.RecordCount) + (counters.LastUpdated == updatedAtExecution ? " updated as executed" : " updated since");
}

// The position a remote result's client holds, as the last reply gave it.
std::string ClientPosition(TDataCursor& cursor) {
  if (cursor.Remote() == nullptr) return "local";
  const TRemotePosition& p = cursor.Remote()->Position();
  return "rn " + Int(p.RecordNumber) + " phys " + Int(p.PhysicalRecordNumber) + " count " + Int(p.RecordCount) +
         " bm " + Hex(p.Bookmark.data(), p.Bookmark.size()) + " " + Flag(p.Bof) + Flag(p.Eof);
}

// Operations a client's result does not do as a local answer does, with
// why; their runs through the server are still compared held with stored.
const std::vector<std::pair<std::string, const char*>> kUnlikeLocal = {
    // A remote cursor refuses the navigator's own steps (11308).
    {"MoveBy(2)", "refused remotely"}, {"MoveBy(-1)", "refused remotely"}, {"MoveBy(1000)", "refused remotely"},
    {"GotoFirst", "refused remotely"}, {"GotoLast", "refused remotely"},
    {"GotoRecordNumber(2)", "refused remotely"}, {"Reposition", "refused remotely"},
    {"RepositionByKey", "refused remotely"}, {"ReadPhysicalRecord(1)", "refused remotely"},
    {"SkipUnacceptedRecords", "refused remotely"}, {"SetIndexNumber(natural)", "refused remotely"},
    {"SearchKey(sample, nearest)", "refused remotely"}, {"SeekKey(sample)", "refused remotely"},
    {"KeyExists(sample)", "refused remotely"}, {"FindKeyPartial(sample)", "refused remotely"},
    {"FindKeyRecord(sample)", "refused remotely"}, {"RefreshRecordBlock", "refused remotely"},
    {"Resync", "refused remotely"}, {"GetFreeRecord/ReadRecord(1)", "refused remotely"},
    {"filter activated, refreshed, deactivated, dropped", "refused remotely"},
    // The client's own navigator state, which the server's replies set.
    {"ClearPosition", "client state"}, {"RepositionPhysical", "client state"}, {"SetEof(true)", "client state"},
    {"SetBof(true)", "client state"}, {"GetCurrentRecordBuffer", "client state"},
    {"CountReadAhead", "client state"}, {"UnitsAhead", "client state"}, {"GetCurrentKey", "client state"},
    {"SetRange(sample)", "client state: range ordinals"}, {"AddFilter (inactive)", "client state: filter list"},
    {"OpenBlob/GetBlobSize/GetBlob/FreeBlob(current)", "client state: open handles"},
    {"SyncToBookmark(sample)", "the server's own step"},
    {"DiscardBuffers", "a local answer's pages are dropped"},
    // The server's answer table is open there: no exclusive use, no
    // client export of a server table.
    {"EmptyTable", "needs exclusive use"}, {"AddSecondaryIndex+SetIndexName", "needs exclusive use"},
    {"ExportTable", "a server table"}, {"SaveResult", "a local save walks the answer"},
    {"LockRecordNumber+UnlockRecord", "record 0 of an empty answer"},
    {"SetToRecNo(past)", "a remote SetToRecNo answers true"}, {"SetToRecNo(2)", "a remote SetToRecNo answers true"},
    {"AddFilter+ActivateFilter", "client state: the navigator's filter flag and visible set"},
    // A copied answer is read-only to its user: the server takes no table
    // lock on it (10241), and a refused block add leaves the server's
    // cursor where the add's own positioning took it.
    {"LockTable+UnlockTable", "no table lock on a read-only answer"},
    {"AddRecordBlock", "refused: the server's position"},
};

bool UnlikeLocal(const std::vector<const TOperation*>& operations) {
  for (const TOperation* operation : operations)
    for (const auto& [name, why] : kUnlikeLocal)
      if (name == operation->Name) return true;
  return false;
}

// One side's run of a walk and operations: what the local answer must give
// too, and what only a client has.
struct TOutcome {
  std::string Common;
  std::string Client;
  bool HeldBefore = false;
};

class HeldAnswerThroughServer : public testing_support::LoopbackServerTest {
 protected:
  void SetUp() override {
    StartServer({.Prefix = "held",
                 .Databases = {{"Datos", "datos"}},
                 .Users = {{"ana", {{"Datos", TConfiguration::GetAllRights()}}}},
                 .LocalSession = true,
                 .LocalInternalMode = true,
                 .Limits = {}});
    std::filesystem::create_directories(folder / "private");
    local->SetPrivateDirectory((folder / "private").string());
    CreateTables(*localDirectory);
    CreateTables(*serverFolder);
    held = Connect("ana");
    heldDirectory = held->OpenDataDirectory("Datos", "", {.MatchName = true});
    stored = Connect("ana");
    storedDirectory = stored->OpenDataDirectory("Datos", "", {.MatchName = true});
    ServerSessionOf(*stored).StoreResultsAtOnce = true;
  }

  void TearDown() override {
    held.reset();
    stored.reset();
    LoopbackServerTest::TearDown();
  }

  // The answer's rows from a local stored execution.
  TReference Reference(const TQuery& query) {
    return StoredReference(*localDirectory, query.Name, query.Sql, query.MaxRows);
  }

  std::unique_ptr<TCase> Prepare(TDataDirectory& directory, const TQuery& query, const TReference& ref) {
    const bool isLocal = &directory == localDirectory;
    auto t = std::unique_ptr<TCase>(new TCase{directory, (folder / (isLocal ? "local" : "client")).string(),
                                              isLocal ? (folder / "local").string() : std::string(), ref,
                                              nullptr, nullptr, {}});
    std::filesystem::create_directories(t->Folder);
    t->Statement = std::make_unique<TQueryStatement>(directory);
    t->Statement->Prepare(query.Sql);
    t->Statement->SetMaxRowCount(query.MaxRows);
    return t;
  }

  // Whether a result of the client's server session holds its rows.
  static bool ServerHolds(TRemoteDataSession& session) {
    for (const auto& [handle, statement] : ServerSessionOf(session).Statements) {
      TDataCursor* result = statement.Statement->GetResultCursor();
      if (result != nullptr && result->IsOpen() && result->HasPendingAnswer()) return true;
    }
    return false;
  }

  // Executes the case's statement again (a local answer is stored at once),
  // walks, runs the operations and observes what they left.
  TOutcome RunOperations(TCase& t, TRemoteDataSession* session, const TWalk& walk,
                         const std::vector<const TOperation*>& operations) {
    TOutcome outcome;
    t.Cursor = nullptr;
    const std::string executed = Guarded([&] {
      t.Statement->Execute(t.Cursor);
      return std::string();
    });
    if (t.Cursor == nullptr) {
      outcome.Common = "no result " + executed;
      return outcome;
    }
    if (session == nullptr) t.Cursor->StorePendingAnswer();
    const double updated =
        t.C().Table() != nullptr ? RemoteCountersOf(*t.C().Table()).LastUpdated : 0;
    outcome.Client = "executed: " + ClientPosition(t.C()) + " / " + CountersText(t.C(), updated);
    outcome.Common = "rows affected " + Int(t.Statement->RowsAffected) + " walk:" + Guarded([&] { return Walk(t, walk); });
    outcome.HeldBefore = session != nullptr && ServerHolds(*session);
    for (const TOperation* operation : operations) {
      outcome.Common += "\n  " + std::string(operation->Name) + ": " + Guarded([&] { return operation->Call(t); });
      if (t.Cursor != nullptr && t.C().IsOpen())
        outcome.Client += "\n  after " + std::string(operation->Name) + ": " + ClientPosition(t.C()) + " / " +
                          CountersText(t.C(), updated);
    }
    outcome.Common += "\n  " + Observe(t);
    if (t.Cursor != nullptr && t.C().IsOpen())
      outcome.Client += "\n  observed: " + ClientPosition(t.C()) + " / " + CountersText(t.C(), updated);
    return outcome;
  }

  std::unique_ptr<TRemoteDataSession> held;
  std::unique_ptr<TRemoteDataSession> stored;
  TDataDirectory* heldDirectory = nullptr;
  TDataDirectory* storedDirectory = nullptr;
};

TEST_F(HeldAnswerThroughServer, EveryOperationGivesWhatTheStoredAnswerGives) {
  int heldRuns = 0;
  for (const TQuery& query : kQueries) {
    const TReference ref = Reference(query);
    std::unique_ptr<TCase> heldCase = Prepare(*heldDirectory, query, ref);
    std::unique_ptr<TCase> storedCase = Prepare(*storedDirectory, query, ref);
    std::unique_ptr<TCase> localCase = Prepare(*localDirectory, query, ref);
    for (const TWalk& walk : kWalks) {
      for (const TOperation& operation : Operations()) {
        const std::string context =
            std::string("query ") + query.Name + ", walk " + WalkName(walk) + ", operation " + operation.Name;
        const TOutcome h = RunOperations(*heldCase, held.get(), walk, {&operation});
        const TOutcome s = RunOperations(*storedCase, stored.get(), walk, {&operation});
        const TOutcome l = RunOperations(*localCase, nullptr, walk, {&operation});
        EXPECT_EQ(h.Common, s.Common) << context;
        EXPECT_EQ(h.Client, s.Client) << context;
        if (!UnlikeLocal({&operation})) {
          EXPECT_EQ(s.Common, l.Common) << context << " (through the server and locally)";
        }
        EXPECT_FALSE(s.HeldBefore) << context << ": the storing session held rows";
        if (h.HeldBefore) ++heldRuns;
      }
    }
  }
  RecordProperty("HeldRuns", heldRuns);
  if (kServerHoldsAnswers) {
    EXPECT_GT(heldRuns, 0) << "no answer kept its rows in memory on the server";
  } else {
    EXPECT_EQ(heldRuns, 0) << "the server holds answers now: set kServerHoldsAnswers";
    if (heldRuns == 0) GTEST_SKIP() << "server sessions hold no answers yet: compared stored with stored";
  }
}

// Served reads, a request that stores, served reads again; and reads past
// the execution's rows after a position of the client's own.
TEST_F(HeldAnswerThroughServer, SequencesOfServedAndStoringOperations) {
  const std::vector<std::vector<std::string>> kSequences = {
      {"GetNextRecord x2", "GetPriorRecord", "GetNextRecord x2", "GetRecordCount"},
      {"GetRecordCount", "SetToEnd", "SetToBegin", "GetNextRecord"},
      {"GetNextRecord", "GetBookmark", "GetNextRecord x2", "SetToBookmark(sample)", "GetNextRecord"},
      {"SetToBegin", "ReadNextRecordBlock", "GetNextRecord"},
      {"GetNextRecord", "AppendRecord(copy of sample)", "SetToBegin", "GetNextRecord x2"},
      {"GetNextRecord", "SetIndexNumber(natural)", "GetNextRecord", "SetIndexNumber(0)", "GetNextRecord"},
      {"GetNextRecord", "AddFilter+ActivateFilter", "SetToBegin", "GetNextRecord x2"},
      {"GetNextRecord x2", "GetTotalRecordCount", "GetNextRecord"},
      {"GetNextRecord", "Execute again", "GetNextRecord x2", "GetPriorRecord"},
      {"SetRange(sample)", "Execute again", "GetRecordCount", "GetNextRecord x2", "GetPriorRecord"},
      {"AddFilter+ActivateFilter", "Execute again", "GetRecordCount", "GetNextRecord x2", "GetPriorRecord"},
      {"SetIndexNumber(natural)", "Execute again", "GetRecordCount", "GetNextRecord x2", "GetPriorRecord"},
      {"SetToRecNo(2)", "GetNextRecord x2", "Execute again", "SetToBegin", "GetNextRecord x2"},
      {"CloseCursor", "Execute again", "GetNextRecord x2", "GetPriorRecord"},
  };
  for (const TQuery& query : kQueries) {
    const TReference ref = Reference(query);
    std::unique_ptr<TCase> heldCase = Prepare(*heldDirectory, query, ref);
    std::unique_ptr<TCase> storedCase = Prepare(*storedDirectory, query, ref);
    std::unique_ptr<TCase> localCase = Prepare(*localDirectory, query, ref);
    for (const TWalk& walk : {TWalk{0, true}, TWalk{3, false}, TWalk{52, false}}) {
      for (const std::vector<std::string>& names : kSequences) {
        std::vector<const TOperation*> operations;
        std::string context = std::string("query ") + query.Name + ", walk " + WalkName(walk) + ", sequence";
        for (const std::string& name : names) {
          operations.push_back(&Operation(name));
          context += " " + name + ";";
        }
        const TOutcome h = RunOperations(*heldCase, held.get(), walk, operations);
        const TOutcome s = RunOperations(*storedCase, stored.get(), walk, operations);
        const TOutcome l = RunOperations(*localCase, nullptr, walk, operations);
        EXPECT_EQ(h.Common, s.Common) << context;
        EXPECT_EQ(h.Client, s.Client) << context;
        if (!UnlikeLocal(operations)) {
          EXPECT_EQ(s.Common, l.Common) << context << " (through the server and locally)";
        }
      }
    }
  }
}

TParameterValues IntegerParameter(int32_t value) {
  TParameterValues parameters;
  TFieldDefinition definition = Field(1, "p", dtInteger);
  definition.PhysicalSize = 4;
  parameters.Definitions.push_back(definition);
  parameters.Buffer.assign(5, 0);
  parameters.Buffer[0] = 1;
  std::memcpy(&parameters.Buffer[1], &value, 4);
  return parameters;
}

// The rows of a result read from its beginning, a count, two reads back
// from the end, and what the client's state shows.
std::string ReadAll(TCase& t) {
  TDataCursor& c = t.C();
  std::string text = "count " + Int(c.GetRecordCount()) + ":";
  c.SetToBegin();
  for (int i = 0; i < 200; ++i) {
    const uint16_t code = c.GetNextRecord(t.R());
    if (code != 0) {
      text += " " + Code(code);
      break;
    }
    text += " " + RowText(c, t.Record.data());
  }
  text += " / " + ReadResult(t, c.GetPriorRecord(t.R())) + " / " + ReadResult(t, c.GetPriorRecord(t.R()));
  return text + " rn " + Int(c.GetRecordNumber()) + " " + Flag(c.Bof()) + Flag(c.Eof());
}

// A parameter's value at each execution and a source row added between
// executions: each answer has its own execution's rows, through the server
// as locally.
TEST_F(HeldAnswerThroughServer, EachExecutionHasItsOwnRows) {
  const TQuery query = {"param", "SELECT i.Id, i.Name, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id WHERE i.Id > ?"};
  const TReference none;
  std::vector<std::string> texts;
  int heldRuns = 0;
  for (TDataDirectory* directory : {heldDirectory, storedDirectory, localDirectory}) {
    std::unique_ptr<TCase> t = Prepare(*directory, query, none);
    std::string text;
    int step = 0;
    for (const int32_t value : {5, 60, 68, 90, 5, 5}) {
      // Before the last execution a row joins the answer.
      if (++step == 6) RunSql(directory == localDirectory ? *localDirectory : *serverFolder,
                           "INSERT INTO Items VALUES (71, 2, 'n71', NULL)");
      const TParameterValues values = IntegerParameter(value);
      t->Statement->Execute(t->Cursor, &values);
      if (directory == heldDirectory && ServerHolds(*held)) ++heldRuns;
      text += "> " + Int(value) + ": rows affected " + Int(t->Statement->RowsAffected);
      for (int i = 0; i < 2; ++i) text += " " + ReadResult(*t, t->C().GetNextRecord(t->R()));
      text += "\n  " + ReadAll(*t) + "\n  " + Observe(*t) + "\n";
    }
    RunSql(directory == localDirectory ? *localDirectory : *serverFolder, "DELETE FROM Items WHERE Id = 71");
    texts.push_back(text);
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[1], texts[2]);
  EXPECT_EQ(heldRuns > 0, kServerHoldsAnswers);
}

// Another session changes a source table between the execution and the
// reads past the execution's rows: the answer keeps the rows of its
// execution (held, stored, and locally); the next execution shows the
// change.
TEST_F(HeldAnswerThroughServer, AChangeToASourceAfterTheExecutionLeavesTheAnswerAsExecuted) {
  const TQuery& query = kQueries[0];
  const TReference ref = Reference(query);
  std::vector<std::string> texts;
  for (TDataDirectory* directory : {heldDirectory, storedDirectory, localDirectory}) {
    TDataDirectory& source = directory == localDirectory ? *localDirectory : *serverFolder;
    std::unique_ptr<TCase> t = Prepare(*directory, query, ref);
    t->Statement->Execute(t->Cursor);
    std::string text;
    for (int i = 0; i < 3; ++i) text += " " + ReadResult(*t, t->C().GetNextRecord(t->R()));
    RunSql(source, "UPDATE Items SET Name = 'cambiado' WHERE Id <= 10");
    RunSql(source, "DELETE FROM Items WHERE Id = 60");
    RunSql(source, "INSERT INTO Items VALUES (71, 2, 'n71', NULL)");
    text += "\n  " + ReadAll(*t) + "\n  " + Observe(*t);
    t->Statement->Execute(t->Cursor);
    text += "\n  again: " + ReadAll(*t);
    for (int id = 1; id <= 10; ++id)
      RunSql(source, "UPDATE Items SET Name = 'n" + std::to_string((id * 11) % 13) + "' WHERE Id = " + std::to_string(id));
    RunSql(source, "DELETE FROM Items WHERE Id = 71");
    RunSql(source, "INSERT INTO Items VALUES (60, 1, 'n10', NULL)");
    texts.push_back(text);
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[1], texts[2]);
  // The reads after the change gave the execution's rows.
  std::string rows;
  for (const std::string& row : ref.Rows) rows += " " + row;
  EXPECT_NE(texts[0].find(rows), std::string::npos) << texts[0];
}

// Clients reading their answers of one statement at the same time, each
// with its own parameter at each execution: each reads its own rows.
TEST_F(HeldAnswerThroughServer, ClientsReadingAtTheSameTimeEachGetTheirOwnRows) {
  const TQuery query = {"param", "SELECT i.Id, i.Name, c.Label FROM Items i JOIN Cats c ON i.Cat = c.Id WHERE i.Id > ?"};
  const TReference none;
  auto values = [](int client, int round) { return static_cast<int32_t>((client * 13 + round * 7) % 60); };
  constexpr int kClients = 3;  // with the fixture's two, the user's five connections
  constexpr int kRounds = 12;
  std::vector<std::string> expected(60);
  {
    std::unique_ptr<TCase> t = Prepare(*localDirectory, query, none);
    for (int32_t value = 0; value < 60; ++value) {
      const TParameterValues parameters = IntegerParameter(value);
      t->Statement->Execute(t->Cursor, &parameters);
      expected[static_cast<size_t>(value)] = ReadAll(*t);
    }
  }
  std::vector<std::unique_ptr<TRemoteDataSession>> sessions;
  std::vector<TDataDirectory*> directories;
  for (int client = 0; client < kClients; ++client) {
    sessions.push_back(Connect("ana"));
    directories.push_back(sessions.back()->OpenDataDirectory("Datos", "", {.MatchName = true}));
  }
  std::vector<std::vector<std::string>> got(kClients);
  std::vector<std::thread> threads;
  for (int client = 0; client < kClients; ++client) {
    threads.emplace_back([&, client] {
      try {
        std::unique_ptr<TCase> t = Prepare(*directories[static_cast<size_t>(client)], query, none);
        for (int round = 0; round < kRounds; ++round) {
          const TParameterValues parameters = IntegerParameter(values(client, round));
          t->Statement->Execute(t->Cursor, &parameters);
          // A few rows first, as a reader that stops and comes back.
          for (int i = 0; i < round % 4; ++i) t->C().GetNextRecord(t->R());
          got[static_cast<size_t>(client)].push_back(ReadAll(*t));
        }
      } catch (const std::exception& error) {
        got[static_cast<size_t>(client)].push_back(std::string("raised: ") + error.what());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int client = 0; client < kClients; ++client) {
    ASSERT_EQ(got[static_cast<size_t>(client)].size(), static_cast<size_t>(kRounds)) << client;
    for (int round = 0; round < kRounds; ++round)
      EXPECT_EQ(got[static_cast<size_t>(client)][static_cast<size_t>(round)],
                expected[static_cast<size_t>(values(client, round))])
          << "client " << client << " round " << round;
  }
}

// The connection drops while an answer holds its rows: the reads after it
// reconnect and give the answer's rows; a client that goes with its rows
// held leaves a server that answers the next client.
TEST_F(HeldAnswerThroughServer, AClientThatDropsOrGoesWithRowsHeld) {
  const TQuery& query = kQueries[0];
  const TReference ref = Reference(query);
  std::vector<std::string> texts;
  for (TDataDirectory* directory : {heldDirectory, storedDirectory, localDirectory}) {
    std::unique_ptr<TCase> t = Prepare(*directory, query, ref);
    t->Statement->Execute(t->Cursor);
    std::string text;
    for (int i = 0; i < 3; ++i) text += " " + ReadResult(*t, t->C().GetNextRecord(t->R()));
    TRemoteDataSession* session = directory == heldDirectory ? held.get() : directory == storedDirectory ? stored.get() : nullptr;
    int reconnects = 0;
    if (session != nullptr) {
      session->Connection().Settings().RemoteTrace = true;
      session->Connection().Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& record) {
        if (record.Kind == rtReconnect) ++reconnects;
      };
      session->Connection().Socket()->Shutdown();
    }
    text += "\n  " + ReadAll(*t) + "\n  " + Observe(*t);
    if (session != nullptr) {
      EXPECT_EQ(reconnects, 1);
      session->Connection().Handlers().OnRemoteTrace = nullptr;
    }
    texts.push_back(text);
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[1], texts[2]);

  // The held client goes (its session with it) after reading a few rows.
  {
    std::unique_ptr<TCase> t = Prepare(*heldDirectory, query, ref);
    t->Statement->Execute(t->Cursor);
    t->C().GetNextRecord(t->R());
    t->Statement.reset();
  }
  // The client logs out with a statement's rows held: its server session
  // goes with them.
  {
    std::unique_ptr<TCase> t = Prepare(*heldDirectory, query, ref);
    t->Statement->Execute(t->Cursor);
    t->C().GetNextRecord(t->R());
    held->Close();
  }
  held.reset();
  auto next = Connect("ana");
  TDataDirectory* directory = next->OpenDataDirectory("Datos", "", {.MatchName = true});
  std::unique_ptr<TCase> t = Prepare(*directory, query, ref);
  t->Statement->Execute(t->Cursor);
  std::string rows;
  t->C().SetToBegin();
  while (t->C().GetNextRecord(t->R()) == 0) rows += " " + RowText(t->C(), t->Record.data());
  std::string expected;
  for (const std::string& row : ref.Rows) expected += " " + row;
  EXPECT_EQ(rows, expected);
}

// The statement's reports while rows are held: a SELECT stopped half-way by
// its progress report, and reads of another held answer from inside a
// progress report and a data-loss report (requests served while the
// server waits for the report's answer).
TEST_F(HeldAnswerThroughServer, ReportsOfAStatementWhileAnswersHoldRows) {
  const TReference none;
  std::vector<std::string> texts;
  for (TDataDirectory* directory : {heldDirectory, storedDirectory, localDirectory}) {
    std::string text;
    // Stopped half-way.
    {
      std::unique_ptr<TCase> t = Prepare(*directory, kQueries[0], none);
      t->Statement->SetQueryProgressEvent([&](int percent, bool& abort) {
        text += " p" + Int(percent);
        abort = percent >= 50;
      });
      text += Guarded([&] {
        t->Statement->Execute(t->Cursor);
        return std::string("executed");
      });
      if (t->Cursor != nullptr) text += "\n  " + ReadAll(*t) + "\n  " + Observe(*t);
    }
    // Another answer read from inside the reports.
    std::unique_ptr<TCase> other = Prepare(*directory, kQueries[2], none);
    other->Statement->Execute(other->Cursor);
    other->C().GetNextRecord(other->R());
    {
      std::unique_ptr<TCase> t = Prepare(*directory, kQueries[0], none);
      bool read = false;
      t->Statement->SetQueryProgressEvent([&](int percent, bool&) {
        if (read || percent < 50) return;
        read = true;
        text += "\n  in a progress report: " + Guarded([&] { return ReadAll(*other); });
      });
      t->Statement->Execute(t->Cursor);
      text += "\n  " + ReadAll(*t);
    }
    other->Statement->Execute(other->Cursor);
    for (int i = 0; i < 3; ++i) other->C().GetNextRecord(other->R());
    RunSql(*directory, "SELECT * INTO Copia FROM Items");
    {
      TQueryStatement alter(*directory);
      int losses = 0;
      alter.SetDataLostEvent([&](TDataLossCause cause, const std::string&, bool& go, bool&) {
        if (losses++ == 0) text += "\n  in a data-loss report " + Int(cause) + ": " + Guarded([&] { return ReadAll(*other); });
        go = true;
      });
      alter.Prepare("ALTER TABLE Copia REDEFINE Name VARCHAR(2)");
      TDataCursor* none = nullptr;
      text += "\n  altered: " + Guarded([&] {
        alter.Execute(none);
        return Int(alter.RowsAffected);
      });
      text += " losses " + Int(losses);
    }
    RunSql(*directory, "DROP TABLE Copia");
    text += "\n  " + Observe(*other);
    texts.push_back(text);
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[1], texts[2]);
  EXPECT_NE(texts[0].find("in a progress report: count"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find("in a data-loss report"), std::string::npos) << texts[0];
}

// A row limit changed on a prepared statement holds from its next
// execution, before the first and between executions, through the server as
// locally (the server once kept the limit it was prepared with).
TEST_F(HeldAnswerThroughServer, ARowLimitChangedAfterThePrepareHoldsFromTheNextExecution) {
  const TQuery query = {"limited", "SELECT Id, Name FROM Items ORDER BY Id"};
  const TReference none;
  std::vector<std::string> texts;
  for (TDataDirectory* directory : {heldDirectory, localDirectory}) {
    std::unique_ptr<TCase> t = Prepare(*directory, query, none);
    std::string text;
    for (const int32_t limit : {3, 3, 60, -1, 0, 2}) {
      t->Statement->SetMaxRowCount(limit);
      t->Statement->Execute(t->Cursor);
      text += "limit " + Int(limit) + ": " + ReadAll(*t) + "\n";
    }
    texts.push_back(text);
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_NE(texts[1].find("limit 3: count 3:"), std::string::npos) << texts[1];
}

// A table lock, next or prior record blocks and a move to a bookmark that
// keeps the flags carry no position: after rows read ahead (here to the end)
// they act where the client stands, not where the server's cursor read
// ahead to, on a table as on a result.
TEST_F(HeldAnswerThroughServer, ALockOrABlockReadAfterRowsReadAheadActsWhereTheClientStands) {
  std::vector<std::string> texts;
  for (TDataDirectory* directory : {heldDirectory, localDirectory}) {
    TDataCursor cursor(*directory);
    cursor.SetTableName("Items");
    cursor.OpenCursor();
    if (cursor.Remote() != nullptr) cursor.Remote()->SetReadAheadCount(kItems + 10);
    std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordSize()), 0);
    std::string text;
    auto at = [&] {
      text += " rn " + Int(cursor.GetRecordNumber()) + " " +
              (cursor.GetCurRecord(record.data(), false) == 0 ? RowText(cursor, record.data()) : std::string("-"));
    };
    auto block = [&](bool forward) {
      std::vector<uint8_t> records(3 * record.size(), 0);
      std::vector<uint8_t> bookmarks(3 * static_cast<size_t>(cursor.GetBookmarkSize()), 0);
      int32_t count = 3;
      const uint16_t code = forward ? cursor.ReadNextRecordBlock(count, records.data(), bookmarks.data())
                                    : cursor.ReadPriorRecordBlock(count, records.data(), bookmarks.data());
      text += " block " + Code(code) + " n=" + Int(count);
      for (int32_t i = 0; i < count; ++i) text += " " + RowText(cursor, records.data() + i * record.size());
    };
    // On the last row; the server read on past it.
    cursor.SetToBegin();
    for (int i = 0; i < kItems; ++i) cursor.GetNextRecord(record.data());
    std::vector<uint8_t> bookmark(static_cast<size_t>(cursor.GetBookmarkSize()), 0);
    cursor.GetBookmark(bookmark.data());
    text += "kept flags " + Flag(cursor.SetToBookmark(bookmark.data(), true, false)) + Flag(cursor.Bof()) +
            Flag(cursor.Eof());
    at();
    cursor.SetToBegin();
    cursor.GetNextRecord(record.data());
    cursor.GetNextRecord(record.data());
    cursor.LockTable();
    at();
    cursor.UnlockTable();
    cursor.GetNextRecord(record.data());
    block(true);
    at();
    cursor.SetToEnd();
    cursor.GetPriorRecord(record.data());
    block(false);
    at();
    texts.push_back(text);
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_NE(texts[1].find(" rn 2 "), std::string::npos) << texts[1];
}

// Two answers of one client read in turns, past their first rows and with
// requests that store one of them while the other holds: each gives its own
// rows, held, stored and locally.
TEST_F(HeldAnswerThroughServer, TwoAnswersOfOneClientReadInTurns) {
  const std::vector<std::pair<int, std::string>> kSteps = {
      {0, "GetNextRecord"},    {1, "GetNextRecord"},  {0, "GetNextRecord x2"}, {1, "GetRecordCount"},
      {0, "GetPriorRecord"},   {1, "SetToEnd"},       {0, "Execute again"},     {1, "GetPriorRecord"},
      {0, "GetNextRecord"},    {1, "GetBookmark"},    {0, "ReadNextRecordBlock"}, {1, "GetNextRecord"},
  };
  for (const bool sameQuery : {false, true}) {
    const TQuery& first = kQueries[0];
    const TQuery& second = sameQuery ? kQueries[0] : kQueries[2];
    const TReference firstRef = Reference(first);
    const TReference secondRef = Reference(second);
    std::vector<std::string> texts;
    for (TDataDirectory* directory : {heldDirectory, storedDirectory, localDirectory}) {
      std::unique_ptr<TCase> cases[2] = {Prepare(*directory, first, firstRef), Prepare(*directory, second, secondRef)};
      std::string text;
      for (std::unique_ptr<TCase>& t : cases) {
        t->Statement->Execute(t->Cursor);
        if (directory == localDirectory) t->C().StorePendingAnswer();
        // Past the rows the execution brings.
        t->C().SetToBegin();
        for (int i = 0; i < 52; ++i) t->C().GetNextRecord(t->R());
      }
      for (const auto& [which, name] : kSteps)
        text += Int(which) + " " + name + ": " + Guarded([&] { return Operation(name).Call(*cases[which]); }) + "\n";
      text += Observe(*cases[0]) + "\n" + Observe(*cases[1]);
      texts.push_back(text);
    }
    EXPECT_EQ(texts[0], texts[1]) << (sameQuery ? "one query" : "two queries");
    EXPECT_EQ(texts[1], texts[2]) << (sameQuery ? "one query" : "two queries");
  }
}

// The connection drops while a SELECT runs (at its progress report): the
// execution is sent again after the reconnect and runs once; the answer it
// made, held or stored, reads as the local one past its first rows.
TEST_F(HeldAnswerThroughServer, AnExecutionResentAfterADroppedConnectionGivesItsAnswerOnce) {
  const TReference ref = Reference(kQueries[0]);
  std::vector<std::string> texts;
  for (TDataDirectory* directory : {heldDirectory, storedDirectory, localDirectory}) {
    TRemoteDataSession* session =
        directory == heldDirectory ? held.get() : directory == storedDirectory ? stored.get() : nullptr;
    std::unique_ptr<TCase> t = Prepare(*directory, kQueries[0], ref);
    int reports = 0;
    int reconnects = 0;
    t->Statement->SetQueryProgressEvent([&](int, bool&) {
      if (++reports == 1 && session != nullptr) session->Connection().Socket()->Shutdown();
    });
    if (session != nullptr) {
      session->Connection().Settings().RemoteTrace = true;
      session->Connection().Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& record) {
        if (record.Kind == rtReconnect) ++reconnects;
      };
    }
    t->Statement->Execute(t->Cursor);
    if (directory == localDirectory) t->C().StorePendingAnswer();
    std::string text = "rows affected " + Int(t->Statement->RowsAffected) + " ";
    for (int i = 0; i < 3; ++i) text += " " + ReadResult(*t, t->C().GetNextRecord(t->R()));
    text += "\n  " + ReadAll(*t) + "\n  " + Observe(*t);
    if (session != nullptr) {
      EXPECT_EQ(reconnects, 1);
      session->Connection().Handlers().OnRemoteTrace = nullptr;
      // One statement, one result on the server.
      EXPECT_EQ(ServerSessionOf(*session).Statements.size(), 1u);
    }
    texts.push_back(text);
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[1], texts[2]);
}

}  // namespace
}  // namespace korvex
