// The same work on a local database and through our server on loopback (the
// server runs in this process, the client talks to it over TCP): a 20-row
// view over a cursor, a SELECT read to its end, a batch of INSERTs, and key
// lookups (cursor and SQL) from one session and from eight at once, beside
// the round trip that is their floor. Each
// reports rows per second of wall-clock time (the server's work runs on its
// own threads); the remote figure over the local one is the cost of the
// round trips and of the wire.
//
// Built with libpq, the same workloads run against a PostgreSQL server named
// by KORVEX_PG_CONNINFO (label "postgres"; skipped without it) on the same
// rows, through prepared statements.
//
// "cpu_us" is the processor time of one iteration on both sides: this
// process (the client threads and our server's threads) and the PostgreSQL
// backends serving the loop. Wall-clock figures on a shared virtual machine
// move with its load; the CPU an operation costs moves much less.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_key_lookup.h"
#include "bench/bench_rows.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/remote/remote_session.h"
#include "engine/server/database_server.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/values/engine_error.h"

#ifdef KORVEX_BENCH_LIBPQ
#include <libpq-fe.h>

#include <cstdlib>
#endif

namespace {

using namespace korvex;
namespace fs = std::filesystem;

constexpr int32_t kRows = 2000;
constexpr int32_t kBatch = 100;

// ---- CPU per iteration, both sides.

// The server processes whose processor time counts with this process's
// (PostgreSQL backends of the open connections).
std::mutex backendsMutex;
std::set<int> backends;

double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// This process's and the backends' time on a processor.
double CpuSeconds() {
  double seconds = ProcessCpuSeconds();
  std::lock_guard lock(backendsMutex);
  for (int pid : backends) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0;
    if (stat >> nanoseconds) seconds += nanoseconds * 1e-9;
  }
  return seconds;
}

// Reports "cpu_us": thread 0 reads the clocks at its first iteration (every
// thread has passed the start of the loop) and again once every thread has
// left the loop; the others wait for that reading before they go on, so the
// sessions made and freed around the loop are not counted. Make it after
// the sessions and connections, so that it ends before them.
class CpuMeter {
 public:
  explicit CpuMeter(benchmark::State& state) : state_(state) {}
  ~CpuMeter() { Finish(); }
  CpuMeter(const CpuMeter&) = delete;
  CpuMeter& operator=(const CpuMeter&) = delete;

  void Tick() {
    if (started_) return;
    started_ = true;
    if (state_.thread_index() == 0) start_ = CpuSeconds();
  }

 private:
  void Finish() {
    std::unique_lock lock(mutex_);
    iterations_ += state_.iterations();
    ++arrived_;
    done_.notify_all();
    if (state_.thread_index() != 0) {
      const uint64_t generation = generation_;
      done_.wait(lock, [&] { return generation_ != generation; });
      return;
    }
    done_.wait(lock, [&] { return arrived_ == state_.threads(); });
    if (started_ && iterations_ > 0)
      state_.counters["cpu_us"] = (CpuSeconds() - start_) * 1e6 / static_cast<double>(iterations_);
    arrived_ = 0;
    iterations_ = 0;
    ++generation_;
    done_.notify_all();
  }

  benchmark::State& state_;
  bool started_ = false;
  double start_ = 0;  // thread 0's
  static inline std::mutex mutex_;
  static inline std::condition_variable done_;
  static inline int arrived_ = 0;
  static inline int64_t iterations_ = 0;
  static inline uint64_t generation_ = 0;
};

// Reports "p99_us" and "max_us": the times of single operations of every
// thread together, each thread noting its own and handing them in when it
// leaves the loop; thread 0 sorts them once all are in (as CpuMeter).
class LatencyMeter {
 public:
  explicit LatencyMeter(benchmark::State& state) : state_(state) { times_.reserve(1 << 16); }
  ~LatencyMeter() { Finish(); }
  LatencyMeter(const LatencyMeter&) = delete;
  LatencyMeter& operator=(const LatencyMeter&) = delete;

  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() {
    times_.push_back(std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  void Finish() {
    std::unique_lock lock(mutex_);
    all_.insert(all_.end(), times_.begin(), times_.end());
    ++arrived_;
    done_.notify_all();
    if (state_.thread_index() != 0) {
      const uint64_t generation = generation_;
      done_.wait(lock, [&] { return generation_ != generation; });
      return;
    }
    done_.wait(lock, [&] { return arrived_ == state_.threads(); });
    if (!all_.empty()) {
      const size_t at = all_.size() * 99 / 100;
      std::nth_element(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(at), all_.end());
      state_.counters["p99_us"] = all_[at];
      state_.counters["max_us"] = *std::max_element(all_.begin(), all_.end());
    }
    all_.clear();
    arrived_ = 0;
    ++generation_;
    done_.notify_all();
  }

  benchmark::State& state_;
  std::chrono::steady_clock::time_point start_;
  std::vector<float> times_;
  static inline std::mutex mutex_;
  static inline std::condition_variable done_;
  static inline std::vector<float> all_;
  static inline int arrived_ = 0;
  static inline uint64_t generation_ = 0;
};

using bench::Field;

// "Tareas" (Id primary, Nombre, Importe) in a local folder and in the
// server's database "Datos", the same rows in both; one local session and
// one client session.
struct Databases {
  TDataEngine engine;
  fs::path folder;
  std::unique_ptr<TDatabaseServer> server;
  std::unique_ptr<TDataSession> local;
  TDataDirectory* localDirectory = nullptr;
  std::unique_ptr<TRemoteDataSession> remote;
  TDataDirectory* remoteDirectory = nullptr;

  Databases() {
    folder = fs::temp_directory_path() / ("korvex_remote_bench_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "local");
    fs::create_directories(folder / "datos");
    engine.SetIsServer(true);
    engine.Activate((folder / "korvex.lck").string());
    TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerConfigFileName = (folder / "bench.scf").string();
    server = std::make_unique<TDatabaseServer>(engine, settings);
    bool failed = false;
    server->Configuration().AddDatabase("Datos", "", (folder / "datos").string(), failed);
    server->Configuration().AddUser("ana", "clave", "", false, 64);
    server->Configuration().AddDatabaseUser("Datos", "ana", TConfiguration::GetAllRights());
    server->StartMainServer();
    local = std::make_unique<TDataSession>(&engine);
    local->SetInternalMode(true);
    localDirectory = local->OpenDataDirectory("Local", (folder / "local").string());
    TDataDirectory* serverFolder = local->OpenDataDirectory("DatosLocal", (folder / "datos").string());
    Fill(*localDirectory);
    Fill(*serverFolder);
    local->CloseDataDirectory(serverFolder, false);
    remote = std::make_unique<TRemoteDataSession>(&engine);
    TRemoteSettings& client = remote->Connection().Settings();
    client.RemotePort = server->MainPort();
    client.RemoteUser = "ana";
    client.RemotePassword = "clave";
    remote->Open();
    remoteDirectory = remote->OpenDataDirectory("Datos", "", {.MatchName = true});
  }
  ~Databases() {
    remote.reset();
    local.reset();
    server.reset();
    engine.Deactivate();
    fs::remove_all(folder);
  }

  static void Fill(TDataDirectory& directory) {
    TDataCursor creator(directory);
    creator.SetTableName("Tareas");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(1, "Id", dtInteger), Field(2, "Nombre", dtString, 30), Field(3, "Importe", dtInteger)},
                        0, indexes);
    TDataCursor cursor(directory);
    cursor.SetTableName("Tareas");
    cursor.OpenCursor();
    for (int32_t id = 1; id <= kRows; ++id) {
      std::vector<uint8_t> record = cursor.NewRecord();
      char name[31] = {};
      std::snprintf(name, sizeof(name), "Tarea numero %d", id);
      const int32_t amount = (id * 37) % 1000;
      cursor.SetFieldData(1, record.data(), false, false, &id);
      cursor.SetFieldData(2, record.data(), false, false, name);
      cursor.SetFieldData(3, record.data(), false, false, &amount);
      cursor.AppendRecord(record.data());
    }
  }

  TDataDirectory& Directory(bool remoteSide) { return remoteSide ? *remoteDirectory : *localDirectory; }

  // A session of its own for one thread of a concurrent benchmark.
  std::unique_ptr<TDataSession> NewSession(bool remoteSide, TDataDirectory*& directory) {
    if (!remoteSide) {
      auto session = std::make_unique<TDataSession>(&engine);
      session->SetInternalMode(true);
      directory = session->OpenDataDirectory("Local", (folder / "local").string());
      return session;
    }
    auto session = std::make_unique<TRemoteDataSession>(&engine);
    session->Connection().Settings() = remote->Connection().Settings();
    session->Open();
    directory = session->OpenDataDirectory("Datos", "", {.MatchName = true});
    return session;
  }
};

Databases& Shared() {
  static Databases databases;
  return databases;
}

// Counts the requests a remote session sends while the benchmark runs and
// reports them per iteration ("requests": the round trips one operation
// costs; several per thread are averaged).
class RequestCounter {
 public:
  RequestCounter(benchmark::State& state, TDataDirectory& directory) : state_(state) {
    if (auto* session = dynamic_cast<TRemoteDataSession*>(&directory.Session())) connection_ = &session->Connection();
    if (connection_) start_ = connection_->CompletedRequests();
  }
  ~RequestCounter() {
    if (!connection_ || state_.iterations() == 0) return;
    const double sent = static_cast<double>(connection_->CompletedRequests() - start_);
    state_.counters["requests"] =
        benchmark::Counter(sent / static_cast<double>(state_.iterations()), benchmark::Counter::kAvgThreads);
  }

 private:
  benchmark::State& state_;
  TRemoteConnection* connection_ = nullptr;
  uint32_t start_ = 0;
};

// The floor under every remote figure: the cheapest request (the server's
// clock) and its reply, one round trip on loopback. On a virtual machine it
// moves with the host's load (a sleeping processor's wake-up), so figures
// of one run compare only with the floor of the same run.
void RoundTrip(benchmark::State& state) {
  TRemoteConnection& connection = Shared().remote->Connection();
  double clock = 0;
  {
    CpuMeter cpu(state);
    for (auto _ : state) {
      cpu.Tick();
      connection.Call(RQ_GETUTCDATETIME, nullptr, [&](TFrameReader& in) { clock = in.ReadDouble(); });
    }
  }
  benchmark::DoNotOptimize(clock);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("remote");
}
BENCHMARK(RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A grid showing 20 rows: back to the start, then 20 records.
void View20Rows(benchmark::State& state) {
  const bool remoteSide = state.range(0) != 0;
  TDataCursor cursor(Shared().Directory(remoteSide));
  cursor.SetTableName("Tareas");
  cursor.OpenCursor();
  if (TRemoteCursor* link = cursor.Remote()) link->SetReadAheadCount(20);
  std::vector<uint8_t> record = cursor.NewRecord();
  int64_t rows = 0;
  RequestCounter requests(state, Shared().Directory(remoteSide));
  CpuMeter cpu(state);
  for (auto _ : state) {
    cpu.Tick();
    cursor.SetToBegin();
    for (int i = 0; i < 20; ++i) rows += cursor.GetNextRecord(record.data()) == 0 ? 1 : 0;
  }
  state.SetItemsProcessed(rows);
  state.SetLabel(remoteSide ? "remote" : "local");
}
BENCHMARK(View20Rows)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A prepared SELECT of 100 rows executed and read to its end.
void Select100Rows(benchmark::State& state) {
  const bool remoteSide = state.range(0) != 0;
  TQueryStatement statement(Shared().Directory(remoteSide));
  statement.Prepare("SELECT Id, Nombre, Importe FROM Tareas WHERE Id > 500 AND Id <= 600 ORDER BY Importe");
  int64_t rows = 0;
  RequestCounter requests(state, Shared().Directory(remoteSide));
  CpuMeter cpu(state);
  for (auto _ : state) {
    cpu.Tick();
    TDataCursor* result = nullptr;
    statement.Execute(result);
    if (TRemoteCursor* link = result->Remote()) link->SetReadAheadCount(100);
    std::vector<uint8_t> record = result->NewRecord();
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == 0) ++rows;
  }
  state.SetItemsProcessed(rows);
  state.SetLabel(remoteSide ? "remote" : "local");
}
BENCHMARK(Select100Rows)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 100 executions of a prepared INSERT with parameters; the rows go again
// outside the timing.
void InsertBatch(benchmark::State& state) {
  const bool remoteSide = state.range(0) != 0;
  TDataDirectory& directory = Shared().Directory(remoteSide);
  TQueryStatement insert(directory);
  insert.Prepare("INSERT INTO Tareas (Id, Nombre, Importe) VALUES (?, ?, ?)");
  TParameterValues parameters;
  TFieldDefinition id = Field(1, "p1", dtInteger), name = Field(2, "p2", dtString, 30),
                   amount = Field(3, "p3", dtInteger);
  uint16_t offset = 0;
  for (TFieldDefinition* definition : {&id, &name, &amount}) {
    SetFieldPhysicalSize(*definition);
    definition->Offset = offset;
    offset = static_cast<uint16_t>(offset + 1 + definition->PhysicalSize);
    parameters.Definitions.push_back(*definition);
  }
  parameters.Buffer.assign(offset, 1);
  const char text[] = "Nueva tarea";
  std::memset(parameters.Buffer.data() + name.Offset + 1, 0, name.PhysicalSize);
  std::memcpy(parameters.Buffer.data() + name.Offset + 1, text, sizeof(text) - 1);
  const int32_t value = 5;
  std::memcpy(parameters.Buffer.data() + amount.Offset + 1, &value, 4);
  TQueryStatement clean(directory);
  clean.Prepare("DELETE FROM Tareas WHERE Id > " + std::to_string(kRows));
  int64_t rows = 0;
  RequestCounter requests(state, directory);  // one more per iteration: the paused DELETE
  for (auto _ : state) {
    for (int32_t i = 1; i <= kBatch; ++i) {
      const int32_t key = kRows + i;
      std::memcpy(parameters.Buffer.data() + id.Offset + 1, &key, 4);
      TDataCursor* none = nullptr;
      insert.Execute(none, &parameters);
      rows += insert.RowsAffected;
    }
    state.PauseTiming();
    TDataCursor* none = nullptr;
    clean.Execute(none);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(rows);
  state.SetLabel(remoteSide ? "remote" : "local");
}
BENCHMARK(InsertBatch)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Lookups by primary key spread over the table, each thread from a session
// of its own: through a cursor's Find, and through a prepared SELECT.
void KeyLookups(benchmark::State& state) {
  const bool remoteSide = state.range(0) != 0;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataSession> session = Shared().NewSession(remoteSide, directory);
  {
    TDataCursor cursor(*directory);
    cursor.SetTableName("Tareas");
    cursor.OpenCursor();
    cursor.SetIndexNumber(0);
    std::vector<uint8_t> key = cursor.NewRecord(), record = cursor.NewRecord();
    int32_t id = 1 + state.thread_index() * 7;
    int64_t found = 0;
    RequestCounter requests(state, *directory);
    CpuMeter cpu(state);
    for (auto _ : state) {
      cpu.Tick();
      id = id % kRows + 1;
      cursor.SetFieldData(1, key.data(), false, false, &id);
      found += cursor.Find({.KeyOrRecord = key.data(), .OutRecord = record.data()}) ? 1 : 0;
    }
    state.SetItemsProcessed(found);
  }
  state.SetLabel(remoteSide ? "remote" : "local");
}
BENCHMARK(KeyLookups)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same lookups with every fourth one an update of the record found
// (edit lock, modify, unlock): writers wait for each other's table write
// lock, so the figures with ten and fifty sessions show how fast a waiter
// gets a lock that was given back ("p99_us", "max_us": single operations).
void KeyLookupsWithUpdates(benchmark::State& state) {
  const bool remoteSide = state.range(0) != 0;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataSession> session = Shared().NewSession(remoteSide, directory);
  {
    TDataCursor cursor(*directory);
    cursor.SetTableName("Tareas");
    cursor.OpenCursor();
    cursor.SetIndexNumber(0);
    std::vector<uint8_t> key = cursor.NewRecord(), record = cursor.NewRecord();
    int32_t id = 1 + state.thread_index() * 7;
    int64_t done = 0, conflicts = 0;
    int64_t turn = state.thread_index();
    CpuMeter cpu(state);
    LatencyMeter latency(state);
    for (auto _ : state) {
      cpu.Tick();
      latency.Start();
      id = id % kRows + 1;
      cursor.SetFieldData(1, key.data(), false, false, &id);
      if (!cursor.Find({.KeyOrRecord = key.data(), .OutRecord = record.data()})) continue;
      if (++turn % 4 == 0) {
        try {
          if (cursor.GetCurRecord(record.data(), true) != 0) continue;
          cursor.SetFieldData(3, record.data(), false, false, &id);
          cursor.ModifyRecord(record.data(), {.Unlock = true});
        } catch (const EKORVEXEngineError&) {
          // Another session changed or holds the record: counted, not done.
          ++conflicts;
          cursor.CancelRecord();
          continue;
        }
      }
      latency.Stop();
      ++done;
    }
    state.SetItemsProcessed(done);
    state.counters["conflicts"] = benchmark::Counter(static_cast<double>(conflicts), benchmark::Counter::kAvgThreads);
  }
  state.SetLabel(remoteSide ? "remote" : "local");
}
BENCHMARK(KeyLookupsWithUpdates)
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(10)
    ->Threads(50)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void SqlLookups(benchmark::State& state) {
  const bool remoteSide = state.range(0) != 0;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataSession> session = Shared().NewSession(remoteSide, directory);
  {
    bench::TSqlKeyLookup lookup(*directory);
    int32_t value = 1 + state.thread_index() * 7;
    int64_t found = 0;
    RequestCounter requests(state, *directory);
    CpuMeter cpu(state);
    for (auto _ : state) {
      cpu.Tick();
      value = value % kRows + 1;
      found += lookup.Lookup(value);
    }
    state.SetItemsProcessed(found);
  }
  state.SetLabel(remoteSide ? "remote" : "local");
}
BENCHMARK(SqlLookups)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

#ifdef KORVEX_BENCH_LIBPQ

// ---- PostgreSQL: table "tareas" with the same rows, filled once.

class PgConnection {
 public:
  PgConnection() {
    const char* info = std::getenv("KORVEX_PG_CONNINFO");
    if (!info) return;
    connection_ = PQconnectdb(info);
    if (PQstatus(connection_) != CONNECTION_OK) {
      error_ = PQerrorMessage(connection_);
      PQfinish(connection_);
      connection_ = nullptr;
      return;
    }
    backend_ = PQbackendPID(connection_);
    std::lock_guard lock(backendsMutex);
    backends.insert(backend_);
  }
  ~PgConnection() {
    if (!connection_) return;
    {
      std::lock_guard lock(backendsMutex);
      backends.erase(backend_);
    }
    PQfinish(connection_);
  }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* Raw() const { return connection_; }
  // Why there is no connection, for SkipWithError; empty when there is one.
  std::string Missing() const {
    if (connection_) return {};
    return error_.empty() ? "KORVEX_PG_CONNINFO is not set (scripts/bench_postgres.sh sets it)" : error_;
  }
  bool Run(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const bool done = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    return done;
  }
  bool Prepare(const char* name, const char* sql, int parameters) {
    PGresult* result = PQprepare(connection_, name, sql, parameters, nullptr);
    const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return done;
  }
  // Rows of a prepared statement's result (text parameters); -1 on failure.
  int64_t Execute(const char* name, std::vector<std::string> values = {}) {
    std::vector<const char*> texts;
    for (const auto& value : values) texts.push_back(value.c_str());
    PGresult* result = PQexecPrepared(connection_, name, static_cast<int>(texts.size()), texts.data(), nullptr,
                                      nullptr, 0);
    int64_t rows = -1;
    if (PQresultStatus(result) == PGRES_TUPLES_OK) {
      rows = PQntuples(result);
      for (int r = 0; r < rows; ++r)
        for (int f = 0; f < PQnfields(result); ++f) benchmark::DoNotOptimize(PQgetvalue(result, r, f));
    } else if (PQresultStatus(result) == PGRES_COMMAND_OK) {
      rows = std::atoll(PQcmdTuples(result));
    }
    PQclear(result);
    return rows;
  }

 private:
  PGconn* connection_ = nullptr;
  int backend_ = 0;
  std::string error_;
};

// Makes the table once per run; false (with the reason) when there is no server.
bool PgReady(benchmark::State& state, PgConnection& connection) {
  if (std::string missing = connection.Missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return false;
  }
  static std::once_flag filled;
  static bool ok = false;
  std::call_once(filled, [&] {
    ok = connection.Run("DROP TABLE IF EXISTS tareas") &&
         connection.Run("CREATE TABLE tareas (id integer PRIMARY KEY, nombre varchar(30), importe integer)") &&
         connection.Run("INSERT INTO tareas SELECT g, 'Tarea numero ' || g, (g * 37) % 1000 FROM generate_series(1, " +
                        std::to_string(kRows) + ") g") &&
         connection.Run("VACUUM ANALYZE tareas");
  });
  if (!ok) state.SkipWithError("the PostgreSQL table could not be made");
  return ok;
}

// One prepared statement without parameters, executed over and over; the
// items are the rows it returns.
void PgPreparedRows(benchmark::State& state, const char* name, const char* sql) {
  PgConnection connection;
  if (!PgReady(state, connection)) return;
  connection.Prepare(name, sql, 0);
  int64_t rows = 0;
  {
    CpuMeter cpu(state);
    for (auto _ : state) {
      cpu.Tick();
      rows += connection.Execute(name);
    }
  }
  state.SetItemsProcessed(rows);
  state.SetLabel("postgres");
}

// The floor: a prepared SELECT of a constant.
void PgRoundTrip(benchmark::State& state) { PgPreparedRows(state, "uno", "SELECT 1"); }
BENCHMARK(PgRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void PgView20Rows(benchmark::State& state) {
  PgPreparedRows(state, "vista", "SELECT id, nombre, importe FROM tareas ORDER BY id LIMIT 20");
}
BENCHMARK(PgView20Rows)->UseRealTime()->Unit(benchmark::kMicrosecond);

void PgSelect100Rows(benchmark::State& state) {
  PgPreparedRows(state, "cien", "SELECT id, nombre, importe FROM tareas WHERE id > 500 AND id <= 600 ORDER BY importe");
}
BENCHMARK(PgSelect100Rows)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each INSERT commits on its own; Arg: synchronous_commit on (1) or off (0).
void PgInsertBatch(benchmark::State& state) {
  PgConnection connection;
  if (!PgReady(state, connection)) return;
  connection.Run(state.range(0) ? "SET synchronous_commit = on" : "SET synchronous_commit = off");
  connection.Prepare("alta", "INSERT INTO tareas (id, nombre, importe) VALUES ($1, $2, $3)", 3);
  connection.Prepare("limpia", ("DELETE FROM tareas WHERE id > " + std::to_string(kRows)).c_str(), 0);
  int64_t rows = 0;
  for (auto _ : state) {
    for (int32_t i = 1; i <= kBatch; ++i) rows += connection.Execute("alta", {std::to_string(kRows + i), "Nueva tarea", "5"});
    state.PauseTiming();
    connection.Execute("limpia");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(rows);
  state.SetLabel(state.range(0) ? "postgres synchronous_commit=on" : "postgres synchronous_commit=off");
}
BENCHMARK(PgInsertBatch)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// Key lookups through the prepared SELECT of SqlLookups, one connection per thread.
void PgKeyLookups(benchmark::State& state) {
  PgConnection connection;
  if (!PgReady(state, connection)) return;
  bench::TPgKeyLookup lookup(connection.Raw());
  int32_t id = 1 + state.thread_index() * 7;
  int64_t found = 0;
  {
    CpuMeter cpu(state);
    for (auto _ : state) {
      cpu.Tick();
      id = id % kRows + 1;
      found += lookup.Lookup(id);
    }
  }
  state.SetItemsProcessed(found);
  state.SetLabel("postgres");
}
BENCHMARK(PgKeyLookups)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

#endif

}  // namespace
