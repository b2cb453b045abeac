// SQL key lookups from 1, 10 and 50 concurrent clients against our server
// program (Dezeru_TareasNRVMU, started here as a process of its own) and
// against a PostgreSQL server on loopback (KORVEX_PG_CONNINFO; the script
// scripts/bench_postgres.sh starts a throwaway cluster and runs this).
//
// Both sides hold the same table (Id primary key, Nombre, Importe) with the
// same rows. Every client is a thread of this process with a connection of
// its own and one prepared statement (`SELECT Nombre, Importe FROM Tareas
// WHERE Id = ?`, the key as a parameter), which it executes over and over
// with keys from its own pseudo-random sequence (the same sequences on both
// sides), reading the row's fields. For each client count both sides
// connect their clients one after another and keep them for all the rounds;
// a round lets them run a warm-up, then counts the lookups of a fixed time;
// the two sides alternate which goes first from round to round.
//
// Printed per client count: each round's lookups per second of both sides,
// the medians, our server's over PostgreSQL's (above 1: ours is faster),
// and the processor time per lookup of the server processes (our program;
// the PostgreSQL backends of the round) and of this process (the clients).
//
// One cache size for both (KORVEX_BENCH_CACHE_MB, 128, PostgreSQL's default):
// PostgreSQL's shared buffers (the script starts the cluster with it), and
// our server's budgets of records and of index pages per open table of each
// session. 0 leaves both at their defaults (the engine's 32 and 64 KiB,
// PostgreSQL's 128 MiB).
//
// Settings from the environment: KORVEX_BENCH_ROWS (100000),
// KORVEX_BENCH_CLIENTS ("1,10,50"), KORVEX_BENCH_ROUNDS (3),
// KORVEX_BENCH_SECONDS (5), KORVEX_BENCH_WARMUP_SECONDS (2),
// KORVEX_SERVER_PROGRAM (the server program built beside this one).
#include <libpq-fe.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_key_lookup.h"
#include "bench/bench_rows.h"
#include "engine/cursor/data_cursor.h"
#include "engine/remote/remote_connection.h"
#include "engine/remote/remote_session.h"
#include "engine/server/configuration.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"

namespace {

using namespace korvex;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "ana";
constexpr const char* kPassword = "clave";

struct Options {
  int32_t Rows = 100000;
  int CacheMB = 128;
  std::vector<int> Clients{1, 10, 50};
  int Rounds = 3;
  double Seconds = 5;
  double WarmUpSeconds = 2;
  std::string ServerProgram = KORVEX_SERVER_PROGRAM;
  std::string PgConnInfo;
};

long EnvNumber(const char* name, long fallback, long low, long high) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != 0 || value < low || value > high) {
    std::fprintf(stderr, "%s must be a whole number from %ld to %ld: %s\n", name, low, high, text);
    std::exit(2);
  }
  return value;
}

Options ReadOptions() {
  Options options;
  options.Rows = static_cast<int32_t>(EnvNumber("KORVEX_BENCH_ROWS", options.Rows, 100, 10000000));
  options.Rounds = static_cast<int>(EnvNumber("KORVEX_BENCH_ROUNDS", options.Rounds, 1, 100));
  options.CacheMB = static_cast<int>(EnvNumber("KORVEX_BENCH_CACHE_MB", options.CacheMB, 0, 1024));
  options.Seconds = static_cast<double>(EnvNumber("KORVEX_BENCH_SECONDS", 5, 1, 600));
  options.WarmUpSeconds = static_cast<double>(EnvNumber("KORVEX_BENCH_WARMUP_SECONDS", 2, 0, 600));
  if (const char* clients = std::getenv("KORVEX_BENCH_CLIENTS"); clients != nullptr && *clients != 0) {
    options.Clients.clear();
    std::stringstream list(clients);
    std::string item;
    while (std::getline(list, item, ',')) {
      char* end = nullptr;
      const long count = std::strtol(item.c_str(), &end, 10);
      if (item.empty() || *end != 0 || count < 1 || count > 200) {
        std::fprintf(stderr, "KORVEX_BENCH_CLIENTS must list client counts from 1 to 200: %s\n", clients);
        std::exit(2);
      }
      options.Clients.push_back(static_cast<int>(count));
    }
  }
  if (const char* program = std::getenv("KORVEX_SERVER_PROGRAM"); program != nullptr && *program != 0)
    options.ServerProgram = program;
  if (const char* info = std::getenv("KORVEX_PG_CONNINFO"); info != nullptr) options.PgConnInfo = info;
  if (options.PgConnInfo.empty()) {
    std::fprintf(stderr, "KORVEX_PG_CONNINFO is not set: run scripts/bench_postgres.sh\n");
    std::exit(2);
  }
  return options;
}

// Processor seconds a process has used (all its threads), 0 when it is gone.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) user = std::stoull(field);
    if (number == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The keys one client asks for: a pseudo-random walk over 1..rows, its own
// per client number, the same on both sides.
class KeySequence {
 public:
  KeySequence(int client, int32_t rows) : state_(0x9E3779B97F4A7C15ull * static_cast<uint64_t>(client + 1)), rows_(rows) {}
  int32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<int32_t>(state_ % static_cast<uint64_t>(rows_)) + 1;
  }

 private:
  uint64_t state_;
  int32_t rows_;
};

std::string ExpectedName(int32_t id) { return "Tarea numero " + std::to_string(id); }
int32_t ExpectedAmount(int32_t id) { return static_cast<int32_t>((static_cast<int64_t>(id) * 37) % 1000); }

// Looks up the key on either side: true when exactly its row came back.
template <typename Lookup>
bool Expected(int32_t id, Lookup& lookup) {
  bool same = true;
  const int rows = lookup.Lookup(id, [&](const bench::TSqlKeyLookup::TRow& row) {
    same = same && row.Complete && row.Amount == ExpectedAmount(id) && row.Name == ExpectedName(id);
  });
  return rows == 1 && same;
}

using bench::Field;

// ---- Our side: the folder, its configuration, the server program.

class OurServer {
 public:
  OurServer(TDataEngine& engine, const Options& options, const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder / "datos");
    Fill(engine, folder / "datos", options.Rows);
    TConfiguration configuration(engine, (folder / "dezeru.scf").string());
    configuration.SetPassword(kDefaultConfigurationPassword);
    configuration.LoadConfiguration();
    bool failed = false;
    const int connections = *std::max_element(options.Clients.begin(), options.Clients.end()) + 4;
    if (!configuration.AddDatabase("Datos", "", (folder / "datos").string(), failed) ||
        !configuration.AddUser(kUser, kPassword, "", false, connections) ||
        !configuration.AddDatabaseUser("Datos", kUser, kAllDatabaseRights))
      throw std::runtime_error("the server's configuration could not be made");
    configuration.SaveConfiguration();
    const fs::path ini = folder / "servidor.ini";
    std::ofstream(ini) << "[Server Parameters]\nServer Port=0\nAdministration Port=0\nConfiguration File="
                       << (folder / "dezeru.scf").string() << "\n";
    if (options.CacheMB > 0)
      std::ofstream(ini, std::ios::app) << "Table Data Cache KB=" << options.CacheMB * 1024
                                        << "\nTable Index Cache KB=" << options.CacheMB * 1024 << "\n";
    Start(options.ServerProgram, ini);
  }
  ~OurServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 1000 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (kill(pid_, 0) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (drain_.joinable()) drain_.join();
    if (output_ != nullptr) std::fclose(output_);
  }
  OurServer(const OurServer&) = delete;
  OurServer& operator=(const OurServer&) = delete;

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }

 private:
  static void Fill(TDataEngine& engine, const fs::path& datos, int32_t rows) {
    TDataSession* session = engine.CreateSession();
    session->SetInternalMode(true);
    TDataDirectory& directory = *session->OpenDataDirectory("Carga", datos.string());
    {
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
      std::vector<uint8_t> record = cursor.NewRecord();
      for (int32_t id = 1; id <= rows; ++id) {
        char name[31] = {};
        std::snprintf(name, sizeof(name), "%s", ExpectedName(id).c_str());
        const int32_t amount = ExpectedAmount(id);
        cursor.SetFieldData(1, record.data(), false, false, &id);
        cursor.SetFieldData(2, record.data(), false, false, name);
        cursor.SetFieldData(3, record.data(), false, false, &amount);
        cursor.AppendRecord(record.data());
      }
    }
    engine.FreeSession(session);
  }

  void Start(const std::string& program, const fs::path& ini) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("no pipe for the server's output");
    const std::string log = (folder_ / "servidor.err").string();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      if (FILE* errors = std::fopen(log.c_str(), "w")) dup2(fileno(errors), 2);
      close(out[0]);
      execl(program.c_str(), program.c_str(), "--ini", ini.c_str(), "--admin-password", "Banco-de-pruebas-1",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    output_ = fdopen(out[0], "r");
    char line[512];
    while (std::fgets(line, sizeof(line), output_) != nullptr) {
      unsigned value = 0;
      if (std::sscanf(line, "Main port %u", &value) == 1) port_ = static_cast<uint16_t>(value);
      if (std::strncmp(line, "Server started", 14) == 0) break;
    }
    if (port_ == 0) {
      std::ifstream errors(log);
      std::string why((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
      throw std::runtime_error("the server program did not start: " + why);
    }
    // Its log is read as it comes (a server writing into a full pipe stops);
    // warnings and errors are shown.
    drain_ = std::thread([this] {
      char text[1024];
      while (std::fgets(text, sizeof(text), output_) != nullptr)
        if (std::strstr(text, " WARN ") != nullptr || std::strstr(text, " ERROR ") != nullptr)
          std::fprintf(stderr, "server: %s", text);
    });
  }

  fs::path folder_;
  pid_t pid_ = 0;
  FILE* output_ = nullptr;
  uint16_t port_ = 0;
  std::thread drain_;
};

// One client of our server: its own session and prepared statement.
class OurClient {
 public:
  OurClient(TDataEngine& engine, uint16_t port) : session_(std::make_unique<TRemoteDataSession>(&engine)) {
    TRemoteSettings& settings = session_->Connection().Settings();
    settings.RemoteAddress = "127.0.0.1";
    settings.RemotePort = port;
    settings.RemoteUser = kUser;
    settings.RemotePassword = kPassword;
    session_->Open();
    TDataDirectory* directory = session_->OpenDataDirectory("Datos", "", {.MatchName = true});
    lookup_ = std::make_unique<bench::TSqlKeyLookup>(*directory);
  }
  ~OurClient() {
    lookup_.reset();
    try {
      session_->Close();
    } catch (const std::exception&) {
      // The server went first: nothing to log out of.
    }
  }
  OurClient(const OurClient&) = delete;
  OurClient& operator=(const OurClient&) = delete;

  pid_t ServerPid() const { return 0; }

  // The row of the key; false when it is not the one expected.
  bool Lookup(int32_t id) { return Expected(id, *lookup_); }

  // The bytes of the frames each of `count` lookups sends and receives
  // (traced, so not during a timed round).
  std::pair<double, double> BytesPerLookup(int count) {
    TRemoteConnection& connection = session_->Connection();
    uint64_t sent = 0, received = 0;
    connection.Settings().RemoteTrace = true;
    connection.Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& record) {
      if (record.Kind == rtRequestSent) sent += record.RequestSize;
      if (record.Kind == rtReplyReceived) received += record.ReplySize;
    };
    for (int i = 0; i < count; ++i) Lookup(1 + i);
    connection.Settings().RemoteTrace = false;
    connection.Handlers().OnRemoteTrace = nullptr;
    return {static_cast<double>(sent) / count, static_cast<double>(received) / count};
  }

 private:
  std::unique_ptr<TRemoteDataSession> session_;
  std::unique_ptr<bench::TSqlKeyLookup> lookup_;
};

// ---- PostgreSQL's side.

class PgClient {
 public:
  // `lookups`: prepares the lookup (the table must exist).
  PgClient(const std::string& info, bool lookups) : connection_(PQconnectdb(info.c_str())) {
    if (PQstatus(connection_) != CONNECTION_OK) Fail("connection");
    if (lookups) lookup_ = std::make_unique<bench::TPgKeyLookup>(connection_);
  }
  ~PgClient() {
    lookup_.reset();
    PQfinish(connection_);
  }
  PgClient(const PgClient&) = delete;
  PgClient& operator=(const PgClient&) = delete;

  pid_t ServerPid() const { return PQbackendPID(connection_); }

  void Run(const std::string& sql) {
    PGresult* result = PQexec(connection_, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(sql);
  }

  bool Lookup(int32_t id) { return Expected(id, *lookup_); }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("PostgreSQL: " + what + ": " + PQerrorMessage(connection_));
  }

  PGconn* connection_;
  std::unique_ptr<bench::TPgKeyLookup> lookup_;
};

// ---- The clients of one side and its rounds.

struct RoundResult {
  double LookupsPerSecond = 0;
  double ServerCpuMicros = 0;  // per lookup
  double ClientCpuMicros = 0;  // per lookup
  int64_t Wrong = 0;           // lookups that did not give the expected row
};

struct alignas(64) ClientCount {
  std::atomic<int64_t> Done{0};
  std::atomic<int64_t> Wrong{0};
};

// N clients of one side, connected one after another as an office's
// programs start (a server may limit the connections logging in at once),
// kept for all the rounds of that client count: an office's programs stay
// connected, and each side keeps whatever it caches for a connection.
template <typename Client>
class Side {
 public:
  template <typename MakeClient>
  Side(int clients, pid_t serverPid, MakeClient make) {
    for (int i = 0; i < clients; ++i) connections_.push_back(make());
    if (serverPid != 0) servers_.push_back(serverPid);
    for (auto& connection : connections_)
      if (pid_t backend = connection->ServerPid(); backend != 0) servers_.push_back(backend);
  }

  // Every client looks up keys for the warm-up and then for the timed
  // stretch; the figures are the timed stretch's.
  RoundResult Round(int32_t rows, const Options& options) {
    const int clients = static_cast<int>(connections_.size());
    std::vector<ClientCount> counts(static_cast<size_t>(clients));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        KeySequence& keys = Keys(i, rows);
        Client& client = *connections_[static_cast<size_t>(i)];
        ClientCount& count = counts[static_cast<size_t>(i)];
        try {
          while (!stop.load(std::memory_order_relaxed)) {
            if (!client.Lookup(keys.Next())) count.Wrong.fetch_add(1, std::memory_order_relaxed);
            count.Done.fetch_add(1, std::memory_order_relaxed);
          }
        } catch (const std::exception& error) {
          std::fprintf(stderr, "client %d: %s\n", i, error.what());
          count.Wrong.fetch_add(1000000, std::memory_order_relaxed);
        }
      });
    }
    auto total = [&] {
      int64_t done = 0;
      for (const ClientCount& count : counts) done += count.Done.load(std::memory_order_relaxed);
      return done;
    };
    std::this_thread::sleep_for(std::chrono::duration<double>(options.WarmUpSeconds));
    const int64_t firstDone = total();
    const double firstServer = ServerCpu(), firstOwn = OwnCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.Seconds));
    const int64_t lastDone = total();
    const Clock::time_point end = Clock::now();
    const double lastServer = ServerCpu(), lastOwn = OwnCpuSeconds();
    stop = true;
    for (std::thread& thread : threads) thread.join();

    RoundResult result;
    const double lookups = static_cast<double>(lastDone - firstDone);
    result.LookupsPerSecond = lookups / std::chrono::duration<double>(end - start).count();
    if (lookups > 0) {
      result.ServerCpuMicros = (lastServer - firstServer) * 1e6 / lookups;
      result.ClientCpuMicros = (lastOwn - firstOwn) * 1e6 / lookups;
    }
    for (const ClientCount& count : counts) result.Wrong += count.Wrong.load();
    return result;
  }

 private:
  // The server processes' time: our program, or the connections' backends.
  double ServerCpu() const {
    double seconds = 0;
    for (pid_t pid : servers_) seconds += ProcessCpuSeconds(pid);
    return seconds;
  }
  // Each client's sequence goes on from round to round.
  KeySequence& Keys(int client, int32_t rows) {
    std::lock_guard lock(keysLock_);
    while (static_cast<int>(keys_.size()) <= client) keys_.emplace_back(static_cast<int>(keys_.size()), rows);
    return keys_[static_cast<size_t>(client)];
  }

  std::vector<std::unique_ptr<Client>> connections_;
  std::vector<pid_t> servers_;
  std::mutex keysLock_;
  std::deque<KeySequence> keys_;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A size from /proc/<pid>/status ("VmHWM", "VmRSS"), in MiB; 0 when unknown.
double StatusMiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string wanted = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.compare(0, wanted.size(), wanted) == 0) return std::atof(line.c_str() + wanted.size()) / 1024.0;
  return 0;
}

std::string Uptime() {
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  load >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int Run(const Options& options) {
  // Inside the script's own temporary folder when it gives one, so that an
  // interrupted run leaves nothing behind.
  const char* parent = std::getenv("KORVEX_BENCH_TMP");
  fs::path folder = (parent != nullptr && *parent != 0 ? fs::path(parent) : fs::temp_directory_path()) /
                    "korvex_server_pg_XXXXXX";
  std::string pattern = folder.string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  folder = pattern;
  struct TRemove {
    fs::path folder;
    ~TRemove() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } remove{folder};

  TDataEngine engine;
  engine.Activate(engine.Settings().LockFileName);
  std::printf("Filling %d rows on both sides...\n", options.Rows);
  std::fflush(stdout);
  OurServer server(engine, options, folder);
  {
    PgClient setup(options.PgConnInfo, false);
    setup.Run("SET client_min_messages = warning");
    setup.Run("DROP TABLE IF EXISTS tareas");
    setup.Run("CREATE TABLE tareas (id integer PRIMARY KEY, nombre varchar(30), importe integer)");
    setup.Run("INSERT INTO tareas SELECT g, 'Tarea numero ' || g, (g * 37) % 1000 FROM generate_series(1, " +
              std::to_string(options.Rows) + ") g");
    setup.Run("VACUUM ANALYZE tareas");
  }

  auto ours = [&] { return std::make_unique<OurClient>(engine, server.Port()); };
  auto theirs = [&] { return std::make_unique<PgClient>(options.PgConnInfo, true); };
  std::printf("Server program pid %d on port %u; %d s per round after %d s of warm-up; load %s\n",
              static_cast<int>(server.Pid()), server.Port(), static_cast<int>(options.Seconds),
              static_cast<int>(options.WarmUpSeconds), Uptime().c_str());
  {
    const auto [sent, received] = ours()->BytesPerLookup(100);
    std::printf("Our wire per lookup: %.0f bytes sent, %.0f received\n", sent, received);
  }
  std::printf("\n%-8s %-6s %-11s %14s %14s %14s\n", "clients", "round", "side", "lookups/s", "server us/op",
              "client us/op");
  std::fflush(stdout);
  struct Summary {
    int Clients;
    double Ours, Theirs;
    double OursServerCpu, TheirsServerCpu;
  };
  std::vector<Summary> summaries;
  bool wrong = false;
  for (size_t c = 0; c < options.Clients.size(); ++c) {
    const int clients = options.Clients[c];
    std::vector<double> ourRates, theirRates, ourCpu, theirCpu;
    Side<OurClient> ourSide(clients, server.Pid(), ours);
    Side<PgClient> theirSide(clients, 0, theirs);
    for (int round = 0; round < options.Rounds; ++round) {
      const bool oursFirst = (round + static_cast<int>(c)) % 2 == 0;
      for (int turn = 0; turn < 2; ++turn) {
        const bool ourTurn = (turn == 0) == oursFirst;
        const RoundResult result =
            ourTurn ? ourSide.Round(options.Rows, options) : theirSide.Round(options.Rows, options);
        (ourTurn ? ourRates : theirRates).push_back(result.LookupsPerSecond);
        (ourTurn ? ourCpu : theirCpu).push_back(result.ServerCpuMicros);
        std::printf("%-8d %-6d %-11s %14.0f %14.1f %14.1f%s\n", clients, round + 1, ourTurn ? "ours" : "postgres",
                    result.LookupsPerSecond, result.ServerCpuMicros, result.ClientCpuMicros,
                    result.Wrong != 0 ? "  WRONG ROWS" : "");
        std::fflush(stdout);
        wrong = wrong || result.Wrong != 0;
      }
    }
    summaries.push_back({clients, Median(ourRates), Median(theirRates), Median(ourCpu), Median(theirCpu)});
  }
  std::printf("\nMedians (load %s)\n%-8s %14s %14s %8s %16s %16s\n", Uptime().c_str(), "clients", "ours/s",
              "postgres/s", "ratio", "ours server us", "pg server us");
  for (const Summary& s : summaries)
    std::printf("%-8d %14.0f %14.0f %8.2f %16.1f %16.1f\n", s.Clients, s.Ours, s.Theirs, s.Ours / s.Theirs,
                s.OursServerCpu, s.TheirsServerCpu);
  std::printf("(ratio: our lookups per second over PostgreSQL's; above 1 ours is faster)\n");
  if (options.CacheMB == 0)
    std::printf("Caches at their defaults: our server's 32 KiB of records and 64 KiB of index pages per table\n");
  else
    std::printf("Cache %d MiB on each side\n", options.CacheMB);
  std::printf("Our server's peak resident size %.1f MiB\n",
              StatusMiB(server.Pid(), "VmHWM"));
  if (wrong) std::printf("Some lookups did not return the expected row: the figures do not count.\n");
  return wrong ? 1 : 0;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return Run(ReadOptions());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "server_vs_postgres: %s\n", error.what());
    return 1;
  }
}
