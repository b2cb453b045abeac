// One writer of the multi-process stress: sets up the shared tables, or runs
// random change groups on them and logs each one with its outcome.
//
//   stress_worker <folder> setup
//   stress_worker <place> run <worker> <seed> <groups> <p|o> <transactionEvery> <seconds>
//           [<connections> <log folder>]
//       p or o: the session's lock protocol (pessimistic or optimistic), "pn"
//       or "on" the same without SQL statements (their changes made through
//       the cursor instead);
//       every transactionEvery-th group (0: none) is a transaction over both
//       tables; stops after <groups> groups or <seconds>, whichever first.
//       <place> is the tables' folder, or "server:<port>": the database
//       "Stress" of the server on that loopback port (user "carga", password
//       "clave"), one session per connection. With <connections> the process
//       runs that many workers at once (worker, worker + 1, ...), one thread
//       and session each, each logging to "<log folder>/worker<n>.log".
//   stress_worker server:<port> vandal <seed> <seconds> <connections> [<kinds>]
//       clients that misbehave (vandal.h).
//
// Tables: Items (Id INTEGER primary, Name STRING(16) unique "ByName",
// Amount INTEGER "ByAmount", Notes memo) and Counters (Id INTEGER primary,
// Value INTEGER), counters 1 to kCounterCount at 0. A worker changes only its own
// items (ids worker * 100000 + k) and adds to the shared counters.
//
// Log on standard output, one line each:
//   "op <n> <change>;..." before a group, "ok <n>" or "fail <n> <code>"
//   after it ("slow <n> <ms>" before that when it took 50 ms or more), and at
//   the end "done <groups ok> <changes ok> <fails> <ms>".
// Changes: "A <id> <amount> <memoSeed> <memoLength>" append (length 0: no
// memo), "M <id> <amount>" modify, "D <id>" delete, "B <id> <memoSeed>
// <memoLength>" memo write, "I <id> <amount>" / "U <id> <amount>" / "X <id>"
// SQL INSERT / UPDATE / DELETE, "C <counter> <delta>" counter increment.
// An item's name is ItemName(id, amount); its memo MemoText(seed, length).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cursor/blob_handles.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/remote/remote_session.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "tests/support/engine_test_support.h"
#include "tests/tools/stress_worker/stress_layout.h"
#include "tests/tools/stress_worker/vandal.h"

using namespace korvex;
using namespace stress_layout;

namespace {

class Tables {
 public:
  explicit Tables(TDataDirectory& directory) : directory_(directory), items_(directory), counters_(directory) {
    for (TDataCursor* cursor : {&items_, &counters_}) {
      cursor->SetTableName(cursor == &items_ ? kItems : kCounters);
      cursor->OpenCursor();
      cursor->SetIndexNumber(0);
    }
    record_ = items_.NewRecord();
    counter_ = counters_.NewRecord();
  }

  void Append(int32_t id, int32_t amount, uint32_t memoSeed, int32_t memoLength) {
    uint8_t* record = record_.data();
    items_.InitRecord(record);
    PutItem(record, id, amount);
    if (memoLength > 0) PutMemo(record, memoSeed, memoLength);
    try {
      // Repositioned: without it a cursor that last saw the table empty
      // finds no record by key afterwards (left to the cursor's owner).
      items_.AppendRecord(record);
    } catch (...) {
      items_.FreeAllBlobs(true);
      throw;
    }
    items_.FreeAllBlobs(true);
  }
  void Modify(int32_t id, int32_t amount) {
    uint8_t* record = BeginEdit(items_, record_, id);
    PutItem(record, id, amount);
    items_.ModifyRecord(record, {.Reposition = false});
  }
  void WriteMemo(int32_t id, uint32_t memoSeed, int32_t memoLength) {
    uint8_t* record = BeginEdit(items_, record_, id);
    try {
      PutMemo(record, memoSeed, memoLength);
      items_.ModifyRecord(record, {.Reposition = false});
    } catch (...) {
      items_.FreeAllBlobs(true);
      throw;
    }
    items_.FreeAllBlobs(true);
  }
  void Delete(int32_t id) {
    if (!Seek(items_, record_, id)) GetDataEngine()->RaiseError(KORVEX_RECNOTFOUND);
    items_.DeleteRecord(record_.data(), false);
  }
  void AddToCounter(int32_t id, int32_t delta) {
    uint8_t* record = BeginEdit(counters_, counter_, id);
    int32_t value = 0;
    bool isNull = false;
    counters_.GetFieldData(2, record, isNull, &value);
    value += delta;
    counters_.SetFieldData(2, record, false, false, &value);
    counters_.ModifyRecord(record, {.Reposition = false});
  }
  // Runs a data-change statement that must change exactly `rows` rows.
  void Sql(const std::string& text, int32_t rows) {
    TQueryStatement statement(directory_);
    statement.Prepare(text);
    TDataCursor* result = nullptr;
    statement.Execute(result);
    if (statement.RowsAffected != rows) GetDataEngine()->RaiseError(KORVEX_RECNOTFOUND);
  }
  // Reads item `id` by key and the records after it in id order: false when
  // the item is missing or its name does not follow its amount.
  bool Read(int32_t id) {
    if (!Seek(items_, record_, id)) return false;
    int32_t amount = 0;
    char name[32] = {};
    bool isNull = false;
    items_.GetFieldData(3, record_.data(), isNull, &amount);
    items_.GetFieldData(2, record_.data(), isNull, name);
    if (name != ItemName(id, amount)) return false;
    for (int i = 0; i < 3 && items_.GetNextRecord(record_.data()) == TDataCursor::kResultOk; ++i) {
    }
    return true;
  }
  // A failed change may leave its edit open: the next one starts clean.
  void CancelEdits() {
    for (TDataCursor* cursor : {&items_, &counters_}) {
      try {
        cursor->CancelRecord();
      } catch (...) {
      }
    }
    items_.FreeAllBlobs(true);
  }

 private:
  void PutItem(uint8_t* record, int32_t id, int32_t amount) {
    const std::string name = ItemName(id, amount);
    items_.SetFieldData(1, record, false, false, &id);
    items_.SetFieldData(2, record, false, false, name.c_str());
    items_.SetFieldData(3, record, false, false, &amount);
  }
  void PutMemo(uint8_t* record, uint32_t seed, int32_t length) {
    const std::string text = MemoText(seed, length);
    items_.OpenBlob(4, record, kBlobReadWrite);
    items_.TruncateBlob(4, record, 0);
    items_.PutBlob(4, record, 0, text.data(), length);
  }
  // Positions on record `id` synchronised with the other users (SearchKey
  // alone works on what the cursor last read).
  static bool Seek(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t id) {
    uint8_t* record = buffer.data();
    TKeyBuffer key{};
    cursor.ClearRecord(record);
    cursor.SetFieldData(1, record, false, false, &id);
    cursor.BuildKey(record, key.data());
    return cursor.SetToBookmark(key.data(), false, false) &&
           cursor.GetCurRecord(record, false) == TDataCursor::kResultOk;
  }
  // Reads record `id` and begins its edit (locked under the pessimistic
  // protocol).
  static uint8_t* BeginEdit(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t id) {
    if (!Seek(cursor, buffer, id)) GetDataEngine()->RaiseError(KORVEX_RECNOTFOUND);
    const uint16_t result = cursor.GetCurRecord(buffer.data(), true);
    if (result != TDataCursor::kResultOk) GetDataEngine()->RaiseError(result);
    return buffer.data();
  }

  TDataDirectory& directory_;
  TDataCursor items_;
  TDataCursor counters_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> counter_;
};

void Setup(TDataDirectory& directory) {
  using testing_support::Field;
  auto create = [&](const char* name, std::vector<TFieldDefinition> fields, int secondary) {
    TDataCursor creator(directory);
    creator.SetTableName(name);
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    if (secondary > 0) {
      indexes[1].Name = "ByName";
      indexes[1].FieldNumbers[0] = 2;
      indexes[1].Unique = true;
      indexes[2].Name = "ByAmount";
      indexes[2].FieldNumbers[0] = 3;
    }
    TNewTableOptions options;
    options.IndexPageSize = 1024;
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false, std::move(fields), secondary, indexes);
  };
  create(kItems,
         {Field(1, "Id", dtInteger), Field(2, "Name", dtString, 16), Field(3, "Amount", dtInteger),
          Field(4, "Notes", dtBlob, 0, stMemo)},
         2);
  create(kCounters, {Field(1, "Id", dtInteger), Field(2, "Value", dtInteger)}, 0);
  TDataCursor counters(directory);
  counters.SetTableName(kCounters);
  counters.OpenCursor();
  std::vector<uint8_t> record = counters.NewRecord();
  for (int32_t id = 1; id <= kCounterCount; ++id) {
    const int32_t zero = 0;
    counters.InitRecord(record.data());
    counters.SetFieldData(1, record.data(), false, false, &id);
    counters.SetFieldData(2, record.data(), false, false, &zero);
    counters.AppendRecord(record.data());
  }
}

struct Change {
  char Kind;
  int32_t Id;
  int32_t Value;     // amount, delta
  uint32_t Seed;     // memo
  int32_t Length;    // memo
};

struct RunParams {
  int32_t Worker = 0;
  uint32_t Seed = 0;
  int64_t Groups = 0;
  bool Optimistic = false;
  bool Sql = true;
  int TransactionEvery = 0;
  double Seconds = 0;
};

int Run(TDataDirectory& directory, const RunParams& params, FILE* log, const std::atomic<int64_t>& requests) {
  const int32_t worker = params.Worker;
  const int64_t groups = params.Groups;
  const int transactionEvery = params.TransactionEvery;
  const bool optimistic = params.Optimistic;
  const double seconds = params.Seconds;
  const uint32_t seed = params.Seed;
  directory.Session().SetLockProtocol(optimistic ? lpOptimistic : lpPessimistic);
  Tables tables(directory);
  TRandom random(seed);
  std::vector<int32_t> own;
  int32_t next = worker * kWorkerIds + 1;
  const auto start = std::chrono::steady_clock::now();
  int64_t groupsOk = 0;
  int64_t changesOk = 0;
  int64_t fails = 0;
  int64_t reads = 0;
  for (int64_t group = 1; group <= groups; ++group) {
    if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) break;
    if (!own.empty() && random.Next(3) == 0) {
      const int32_t id = own[random.Next(static_cast<uint32_t>(own.size()))];
      try {
        if (!tables.Read(id)) std::fprintf(log, "lost %d\n", id);
        ++reads;
      } catch (const EKORVEXEngineError& error) {
        std::fprintf(log, "lost %d %u %s\n", id, error.ErrorCode(), error.what());
      }
    }
    const bool transaction = transactionEvery > 0 && group % transactionEvery == 0;
    std::vector<Change> changes;
    const int count = transaction ? 2 + static_cast<int>(random.Next(3)) : 1;
    for (int i = 0; i < count; ++i) {
      const uint32_t pick = random.Next(100);
      const int32_t amount = static_cast<int32_t>(random.Next(1000));
      Change change{'A', next, amount, random.Next(1u << 30), 0};
      auto taken = [&](int32_t id) {
        for (const Change& earlier : changes)
          if (earlier.Kind != 'C' && earlier.Id == id) return true;
        return false;
      };
      const int32_t existing = own.empty() ? 0 : own[random.Next(static_cast<uint32_t>(own.size()))];
      if (pick < 25) {
        change = {'C', 1 + static_cast<int32_t>(random.Next(kCounterCount)), 1 + static_cast<int32_t>(random.Next(9)), 0, 0};
      } else if (existing == 0 || taken(existing) || pick < 45) {
        // Appends, a third of them through SQL and half the others with a memo.
        if (pick % 3 == 0) change.Kind = 'I';
        else if (pick % 2 == 0) change.Length = MemoLength(random);
        ++next;
      } else if (pick < 60) {
        change = {'M', existing, amount, 0, 0};
      } else if (pick < 68) {
        change = {'U', existing, amount, 0, 0};
      } else if (pick < 82) {
        change = {'B', existing, 0, random.Next(1u << 30), MemoLength(random)};
      } else if (pick < 91) {
        change = {'D', existing, 0, 0, 0};
      } else {
        change = {'X', existing, 0, 0, 0};
      }
      if (!params.Sql) {
        if (change.Kind == 'I') change.Kind = 'A';
        if (change.Kind == 'U') change.Kind = 'M';
        if (change.Kind == 'X') change.Kind = 'D';
      }
      changes.push_back(change);
    }
    std::fprintf(log, "op %lld", static_cast<long long>(group));
    for (const Change& c : changes) {
      if (c.Kind == 'A') std::fprintf(log, " A %d %d %u %d;", c.Id, c.Value, c.Seed, c.Length);
      else if (c.Kind == 'B') std::fprintf(log, " B %d %u %d;", c.Id, c.Seed, c.Length);
      else if (c.Kind == 'D' || c.Kind == 'X') std::fprintf(log, " %c %d;", c.Kind, c.Id);
      else std::fprintf(log, " %c %d %d;", c.Kind, c.Id, c.Value);
    }
    std::fprintf(log, "\n");
    const auto groupStart = std::chrono::steady_clock::now();
    auto slow = [&] {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - groupStart).count();
      if (ms >= 50) std::fprintf(log, "slow %lld %lld\n", static_cast<long long>(group), static_cast<long long>(ms));
    };
    try {
      if (transaction) directory.StartTransaction(false, {kItems, kCounters});
      for (const Change& c : changes) {
        switch (c.Kind) {
          case 'A': tables.Append(c.Id, c.Value, c.Seed, c.Length); break;
          case 'M': tables.Modify(c.Id, c.Value); break;
          case 'B': tables.WriteMemo(c.Id, c.Seed, c.Length); break;
          case 'D': tables.Delete(c.Id); break;
          case 'C': tables.AddToCounter(c.Id, c.Value); break;
          case 'I':
            tables.Sql("INSERT INTO Items (Id, Name, Amount) VALUES (" + std::to_string(c.Id) + ", '" +
                           ItemName(c.Id, c.Value) + "', " + std::to_string(c.Value) + ")",
                       1);
            break;
          case 'U':
            tables.Sql("UPDATE Items SET Amount = " + std::to_string(c.Value) + ", Name = '" + ItemName(c.Id, c.Value) +
                           "' WHERE Id = " + std::to_string(c.Id),
                       1);
            break;
          case 'X': tables.Sql("DELETE FROM Items WHERE Id = " + std::to_string(c.Id), 1); break;
        }
      }
      if (transaction) directory.Commit({});
    } catch (const EKORVEXEngineError& error) {
      tables.CancelEdits();
      if (transaction) {
        try {
          directory.Rollback(false);
        } catch (...) {
        }
      }
      slow();
      ++fails;
      std::fprintf(log, "fail %lld %u %s\n", static_cast<long long>(group), error.ErrorCode(), error.what());
      continue;
    }
    for (const Change& c : changes) {
      if (c.Kind == 'A' || c.Kind == 'I') own.push_back(c.Id);
      if (c.Kind == 'D' || c.Kind == 'X') own.erase(std::find(own.begin(), own.end(), c.Id));
    }
    slow();
    ++groupsOk;
    changesOk += static_cast<int64_t>(changes.size());
    std::fprintf(log, "ok %lld\n", static_cast<long long>(group));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::fprintf(log, "done %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(groupsOk),
               static_cast<long long>(changesOk), static_cast<long long>(fails), static_cast<long long>(elapsed.count()),
               static_cast<long long>(reads), static_cast<long long>(requests.load()));
  return 0;
}

// A session on the place a worker runs against: the folder, or the server's
// database; its requests to the server are counted.
struct Place {
  std::unique_ptr<TRemoteDataSession> Remote;
  TDataDirectory* Directory = nullptr;
  std::atomic<int64_t> Requests{0};

  Place(TDataEngine& engine, const std::string& where) {
    if (where.rfind("server:", 0) != 0) {
      Directory = engine.CreateSession()->OpenDataDirectory("Stress", where);
      return;
    }
    Remote = std::make_unique<TRemoteDataSession>(&engine);
    TRemoteConnection& connection = Remote->Connection();
    TRemoteSettings& settings = connection.Settings();
    settings.RemotePort = static_cast<uint16_t>(std::atoi(where.c_str() + 7));
    settings.RemoteUser = "carga";
    settings.RemotePassword = "clave";
    settings.RemoteTimeout = 60;
    settings.RemoteTrace = true;
    connection.Handlers().OnRemoteTrace = [this](const TRemoteTraceRecord& record) {
      if (record.Kind == rtRequestSent) ++Requests;
    };
    Remote->Open();
    Directory = Remote->OpenDataDirectory("Stress", "", {.MatchName = true});
  }
};

// One worker on its own session; the log gets an "error" line when the
// session cannot be had.
int RunWorker(TDataEngine& engine, const std::string& where, const RunParams& params, FILE* log) {
  try {
    Place place(engine, where);
    return Run(*place.Directory, params, log, place.Requests);
  } catch (const EKORVEXEngineError& error) {
    std::fprintf(log, "error %u %s\n", error.ErrorCode(), error.what());
    return 5;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  const std::string where = argv[1];
  const std::string operation = argv[2];
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  TDataEngine engine;
  engine.Activate(engine.Settings().LockFileName);
  int code = 3;
  if (operation == "setup") {
    try {
      Setup(*engine.CreateSession()->OpenDataDirectory("Stress", where));
      code = 0;
    } catch (const EKORVEXEngineError& error) {
      std::printf("error %u %s\n", error.ErrorCode(), error.what());
      code = 5;
    }
  } else if (operation == "run" && argc >= 9) {
    RunParams params{std::atoi(argv[3]), static_cast<uint32_t>(std::atoll(argv[4])), std::atoll(argv[5]),
                     argv[6][0] == 'o', argv[6][1] != 'n', std::atoi(argv[7]), std::atof(argv[8])};
    if (argc >= 11) {
      // Many workers, one thread each; every line of their logs is written
      // whole, so a killed process leaves whole lines.
      const int connections = std::atoi(argv[9]);
      std::vector<std::thread> threads;
      std::vector<int> codes(static_cast<size_t>(connections), 3);
      for (int i = 0; i < connections; ++i) {
        threads.emplace_back([&, i] {
          RunParams mine = params;
          mine.Worker = params.Worker + i;
          mine.Seed = params.Seed + static_cast<uint32_t>(i);
          const std::string path = std::string(argv[10]) + "/worker" + std::to_string(mine.Worker) + ".log";
          FILE* log = std::fopen(path.c_str(), "a");
          if (log == nullptr) return;
          std::setvbuf(log, nullptr, _IOLBF, 1 << 16);
          codes[static_cast<size_t>(i)] = RunWorker(engine, where, mine, log);
          std::fclose(log);
        });
      }
      for (std::thread& thread : threads) thread.join();
      code = *std::max_element(codes.begin(), codes.end());
    } else {
      code = RunWorker(engine, where, params, stdout);
    }
  } else if (operation == "vandal" && argc >= 6) {
    code = stress_vandal::Run(engine, where, static_cast<uint32_t>(std::atoll(argv[3])), std::atof(argv[4]),
                              std::atoi(argv[5]), argc > 6 ? argv[6] : "");
  }
  std::fflush(stdout);
  engine.FreeAllSessions();
  return code;
}
