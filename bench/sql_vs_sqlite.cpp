// This engine's SQL against SQLite's on the same statements and the same
// data: every workload is one SQL text, run by this engine's statements
// (TQueryStatement, prepared once, parameters where SQLite binds them) and
// by SQLite. The text is written in this engine's dialect; SQLite gets it
// with three mechanical translations, printed with the table:
//   "TOP n" -> "LIMIT n"; "ORDER BY Name NOCASE" -> "... COLLATE NOCASE";
//   "UPPER(Name)" -> "Name" (SQLite's Name is declared COLLATE NOCASE, so
//   comparing it compares what UPPER(Name) compares here).
// The cursor-level workloads are engine_vs_sqlite's.
//
// Fairness:
// - Both sides store the due date as a day number (this engine's date, an
//   INTEGER in SQLite) and read every value of a row the same way, so
//   neither pays a conversion the other does not; the date filter binds the
//   day as a parameter on both sides.
// - Point SELECTs run twice: in autocommit (each statement takes and drops
//   its locks) and all inside one transaction.
// - Each side runs in a child process of its own, on a new folder, for
//   every repetition; the peak memory is the child's. The order of the two
//   sides alternates between repetitions, so neither always runs on a cache
//   the other warmed or in a burst of outside load.
// - The same cache on both sides: SQLite's page cache; this engine's data
//   and index caches share it 70 / 30.
// Checksums of every value read (and the rows each write changed) must be
// equal on both sides; the table says "same" or "DIFFERS".
//
// Tables: Bench(Id primary key, Name text 24 with a case-insensitive index,
// Amount integer with a descending index, Category integer with an index,
// Notes text 60, Price float, Due date), loaded by the first workload;
// Small(Id primary key, Label) with one row per category; Tenth, Bench's
// columns with Id its primary key, filled by the INSERT ... SELECT.
//
// Settings (environment, or the first argument for the row count):
//   KORVEX_BENCH_ROWS      rows N (default 100000, 100 to 1000000)
//   KORVEX_BENCH_REPEAT    repetitions, medians printed (default 3)
//   KORVEX_BENCH_CACHE_MB  cache of each side in MiB (default 128)
//   KORVEX_BENCH_DIR       parent folder of the temporary folders
//   KORVEX_BENCH_ONLY      workloads to run, numbers from 0 separated by
//                          commas (the first, the load, always runs)
//   KORVEX_BENCH_SIDE      "engine" or "sqlite": that side alone, once, in
//                          this process (for a profiler)
//   KORVEX_BENCH_PLAN      when set, this engine's plan of each read
//                          statement goes to the standard error
//   KORVEX_BENCH_PERF_CTL  a perf control fifo (perf record -D -1
//                          --control fifo:...): the profiler records
//                          the workloads after the load alone
//   KORVEX_BENCH_MEMORY    1: with KORVEX_BENCH_SIDE, each workload's peak
//                          resident size too (what sets the side's peak)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_error.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/sql/query_statement.h"
#include "bench/bench_child.h"
#include "bench/bench_rows.h"

namespace {

using namespace korvex;

using bench::DayOf;
using bench::Field;
using bench::kCategories;
using bench::MakeRow;
using bench::Random;
using bench::Row;

using Settings = bench::CommonSettings;

Settings ReadSettings(int argc, char** argv) {
  Settings settings;
  bench::ReadCommonSettings(settings, argc, argv);
  return settings;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

constexpr int kOpenRepeat = 100;
constexpr int kOrderTop = 100;

// Everything both sides do, decided before either runs (each child makes
// the same plan).
struct Plan {
  std::vector<Row> Rows;
  std::vector<int32_t> Lookups;
  std::string NameScanStart;  // upper case
  int32_t AmountScanStart = 0;
  int32_t AmountRangeEnd = 0;
  int32_t ScanLength = 0;
  std::string LikePrefix;  // one upper-case letter
  std::vector<Row> Updates;
  std::vector<int32_t> Deletes;
};

Plan MakePlan(int32_t count) {
  Plan plan;
  Random random(2026);
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
  random.Shuffle(ids);
  plan.Rows.reserve(static_cast<size_t>(count));
  for (int32_t id : ids) plan.Rows.push_back(MakeRow(random, id));
  for (int32_t i = 0; i < count / 10; ++i) plan.Lookups.push_back(static_cast<int32_t>(random.Below(count)) + 1);
  plan.ScanLength = std::max(1, count / 10);
  {
    std::vector<std::string> names;
    std::vector<int32_t> amounts;
    for (const Row& row : plan.Rows) {
      names.push_back(Upper(row.Name));
      amounts.push_back(row.Amount);
    }
    std::sort(names.begin(), names.end());
    std::sort(amounts.begin(), amounts.end(), std::greater<>());
    const size_t at = static_cast<size_t>(count) * 45 / 100;
    plan.NameScanStart = names[at];
    plan.AmountScanStart = amounts[at];
    plan.AmountRangeEnd = amounts[at + static_cast<size_t>(plan.ScanLength)];
    plan.LikePrefix = names[at].substr(0, 1);
  }
  random.Shuffle(ids);
  for (size_t i = 0; i < static_cast<size_t>(plan.ScanLength); ++i) {
    Row row = MakeRow(random, ids[i]);
    row.Name = "Mod" + row.Name;
    plan.Updates.push_back(row);
  }
  random.Shuffle(ids);
  plan.Deletes.assign(ids.begin(), ids.begin() + plan.ScanLength);
  return plan;
}

// ---- Workloads: one SQL text each ---------------------------------------------------------

enum WorkloadId {
  kAppend, kInsertSelect, kLookups, kLookupsInTransaction, kOpenFirst, kScanName, kScanAmount, kLikePrefix,
  kGroupBy, kFilterKeyOrder, kFilterNatural, kUnindexedFilter, kRangeFilter, kGroupByDay, kOrderIndexedLive,
  kOrderIndexedCanned, kOrderUnindexed, kOrderUnindexedTop, kJoinSmall, kJoinTenth, kJoinLarge, kInSmall, kInLarge,
  kUpdate, kDelete, kSetUpdate, kSetDelete, kWholeTable, kWorkloadCount
};

enum class Kind {
  Read,             // one statement, every row read
  Append,           // the plan's rows, one INSERT each, one transaction
  Lookups,          // the plan's keys, one SELECT each, autocommit
  LookupsInTransaction,
  OpenFirst,        // a new statement and its first row, kOpenRepeat times
  UpdateRows,       // the plan's updates, one UPDATE each, one transaction
  DeleteRows,       // the plan's deletes, one DELETE each, one transaction
  SetWrite,         // one statement, one transaction
};

struct Workload {
  const char* Name;
  Kind Type;
  bool Live;         // this engine asks for a live result
  bool DueParameter; // the statement's one parameter is the filter's day
  const char* Sql;   // this engine's dialect; "" when made from the plan
};

const std::array<Workload, kWorkloadCount> kWorkloads = {{
    {"INSERT N (1 transaction)", Kind::Append, false, false, "INSERT INTO Bench VALUES (?, ?, ?, ?, ?, ?, ?)"},
    {"INSERT ... SELECT 10%", Kind::SetWrite, false, false,
     "INSERT INTO Tenth SELECT * FROM Bench WHERE Category < 10"},
    {"SELECT by key N/10, autocommit", Kind::Lookups, true, false, "SELECT * FROM Bench WHERE Id = ?"},
    {"SELECT by key N/10, 1 tx", Kind::LookupsInTransaction, true, false, "SELECT * FROM Bench WHERE Id = ?"},
    {"new SELECT + first row x100", Kind::OpenFirst, true, false, "SELECT * FROM Bench"},
    {"scan 10% by name", Kind::Read, true, false, ""},
    {"scan 10% by amount desc", Kind::Read, true, false, ""},
    {"LIKE prefix (name index)", Kind::Read, true, false, ""},
    {"GROUP BY category", Kind::Read, false, false,
     "SELECT Category, COUNT(*), SUM(Amount), SUM(ROUND(Price * 100, 0)) FROM Bench GROUP BY Category"},
    {"filter FLOAT+DATE, pk order", Kind::Read, true, true,
     "SELECT * FROM Bench WHERE Price >= 2500.0 AND Due < ? ORDER BY Id"},
    {"filter FLOAT+DATE, natural", Kind::Read, true, true, "SELECT * FROM Bench WHERE Price >= 2500.0 AND Due < ?"},
    {"WHERE unindexed Price", Kind::Read, true, false, "SELECT * FROM Bench WHERE Price >= 9000.0"},
    {"amount range 10% + filter", Kind::Read, true, false, ""},
    {"GROUP BY day, MIN and MAX", Kind::Read, false, false,
     "SELECT Due, COUNT(*), MIN(Amount), MAX(Price) FROM Bench GROUP BY Due"},
    {"ORDER BY indexed (live)", Kind::Read, true, false, "SELECT * FROM Bench ORDER BY Amount DESC"},
    {"ORDER BY indexed (canned)", Kind::Read, false, false, "SELECT * FROM Bench ORDER BY Amount DESC"},
    {"ORDER BY unindexed", Kind::Read, false, false, "SELECT * FROM Bench ORDER BY Price, Id"},
    {"ORDER BY unindexed TOP 100", Kind::Read, false, false, "SELECT * FROM Bench ORDER BY Price, Id TOP 100"},
    // Small holds one row per category (N x 100); Tenth a tenth of Bench.
    {"JOIN N x 100", Kind::Read, false, false, "SELECT b.Id, s.Label FROM Bench b JOIN Small s ON b.Category = s.Id"},
    {"JOIN N x N/10 on key", Kind::Read, false, false,
     "SELECT b.Id, b.Amount, t.Name FROM Bench b JOIN Tenth t ON b.Id = t.Id"},
    {"JOIN N x N (indexed)", Kind::Read, false, false,
     "SELECT a.Id, b.Id FROM Bench a JOIN Bench b ON a.Amount = b.Amount"},
    {"IN sub-query N x 100", Kind::Read, false, false,
     "SELECT Id FROM Bench WHERE Category IN (SELECT Id FROM Small WHERE Label < 'M')"},
    {"IN sub-query N x N", Kind::Read, false, false,
     "SELECT Id FROM Bench WHERE Amount IN (SELECT Amount FROM Bench WHERE Category < 50)"},
    {"UPDATE 10% by key (1 tx)", Kind::UpdateRows, false, false,
     "UPDATE Bench SET Name = ?, Amount = ?, Notes = ? WHERE Id = ?"},
    {"DELETE 10% by key (1 tx)", Kind::DeleteRows, false, false, "DELETE FROM Bench WHERE Id = ?"},
    {"UPDATE 10% WHERE category", Kind::SetWrite, false, false,
     "UPDATE Bench SET Price = Price * 1.1 WHERE Category >= 90"},
    {"DELETE 10% WHERE category", Kind::SetWrite, false, false,
     "DELETE FROM Bench WHERE Category >= 80 AND Category < 90"},
    {"whole table by key (after writes)", Kind::Read, true, false, "SELECT * FROM Bench ORDER BY Id"},
}};

// The statement of a workload in this engine's dialect.
std::string SqlOf(int workload, const Plan& plan) {
  const std::string tenth = std::to_string(plan.ScanLength);
  switch (workload) {
    case kScanName:
      return "SELECT * FROM Bench WHERE UPPER(Name) >= '" + plan.NameScanStart + "' ORDER BY Name NOCASE TOP " + tenth;
    case kScanAmount:
      return "SELECT * FROM Bench WHERE Amount <= " + std::to_string(plan.AmountScanStart) +
             " ORDER BY Amount DESC TOP " + tenth;
    case kLikePrefix:
      return "SELECT * FROM Bench WHERE UPPER(Name) LIKE '" + plan.LikePrefix + "%'";
    case kRangeFilter:
      return "SELECT * FROM Bench WHERE Amount <= " + std::to_string(plan.AmountScanStart) + " AND Amount > " +
             std::to_string(plan.AmountRangeEnd) + " AND Category < 50 ORDER BY Amount DESC";
    default:
      return kWorkloads[static_cast<size_t>(workload)].Sql;
  }
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The same statement in SQLite's dialect (see the top of the file).
std::string ToSqlite(std::string sql) {
  ReplaceAll(sql, " TOP ", " LIMIT ");
  ReplaceAll(sql, "ORDER BY Name NOCASE", "ORDER BY Name COLLATE NOCASE");
  ReplaceAll(sql, "UPPER(Name)", "Name");
  return sql;
}

const int32_t kDueBefore = DayOf(2025, 1, 1);

// The label of category n in the table Small.
std::string SmallLabel(int32_t n) { return std::string(1, static_cast<char>('A' + n % 26)) + std::to_string(n); }

struct Result {
  double Seconds = 0;
  int64_t Checksum = 0;
  int64_t Rows = 0;
};

// One side's repetition: every workload, its memory and files.
struct SideRun {
  std::array<Result, kWorkloadCount> Results{};
  int64_t PlanKiB = 0;  // resident once the plan was made
  int64_t PeakKiB = 0;
  int64_t FilesKiB = 0;
  // With KORVEX_BENCH_MEMORY=1: the peak during each workload.
  std::array<int64_t, kWorkloadCount> WorkloadPeakKiB{};
};

using Clock = std::chrono::steady_clock;

// What both sides mix into a checksum per value read: each row's values
// in column order, the rows in any order (SQLite's natural order is the
// key's, this engine's the physical one).
struct Mixer {
  int64_t Sum = 0;
  int64_t RowSum = 0;
  void Integer(int64_t value) { RowSum = RowSum * 31 + value; }
  void Real(double value) { Integer(std::llround(value * 100.0)); }
  void Text(const char* text) { Integer(static_cast<int64_t>(text ? std::strlen(text) : 0)); }
  void EndRow() {
    Sum += RowSum;
    RowSum = 0;
  }
};

// ---- SQLite -------------------------------------------------------------------------------

class SqliteSide {
 public:
  SqliteSide(const std::string& path, const Settings& settings) {
    Check(sqlite3_open(path.c_str(), &db_), "open");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA cache_size=-" + std::to_string(settings.CacheBytes / 1024));
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA journal_mode=DELETE");
    const char* columns =
        "(Id INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE, Amount INTEGER, Category INTEGER, Notes TEXT, Price REAL, "
        "Due INTEGER)";
    Exec(std::string("CREATE TABLE Bench") + columns);
    Exec("CREATE INDEX ByName ON Bench(Name)");
    Exec("CREATE INDEX ByAmount ON Bench(Amount DESC)");
    Exec("CREATE INDEX ByCategory ON Bench(Category)");
    Exec(std::string("CREATE TABLE Tenth") + columns);
    Exec("CREATE TABLE Small(Id INTEGER PRIMARY KEY, Label TEXT)");
    Exec("BEGIN");
    for (int32_t n = 0; n < kCategories; ++n)
      Exec("INSERT INTO Small VALUES(" + std::to_string(n) + ", '" + SmallLabel(n) + "')");
    Exec("COMMIT");
  }
  ~SqliteSide() { sqlite3_close(db_); }

  static std::string Describe(const Settings& settings) {
    return "SQLite " + std::string(sqlite3_libversion()) + ": page 4096 B, cache_size " +
           std::to_string(settings.CacheBytes / 1024) +
           " KiB, journal_mode=DELETE, synchronous=OFF, statements prepared once, writes in one BEGIN ... COMMIT";
  }

  Result Run(int workload, const Plan& plan) {
    Result result;
    Mixer mix;
    const Workload& w = kWorkloads[static_cast<size_t>(workload)];
    const std::string sql = ToSqlite(SqlOf(workload, plan));
    switch (w.Type) {
      case Kind::Append: {
        sqlite3_stmt* insert = Prepare(sql);
        Exec("BEGIN");
        for (const Row& row : plan.Rows) {
          sqlite3_bind_int(insert, 1, row.Id);
          sqlite3_bind_text(insert, 2, row.Name.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int(insert, 3, row.Amount);
          sqlite3_bind_int(insert, 4, row.Category);
          sqlite3_bind_text(insert, 5, row.Notes.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_double(insert, 6, row.Price);
          sqlite3_bind_int(insert, 7, row.Due);
          Step(insert);
          sqlite3_reset(insert);
          ++result.Rows;
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
        break;
      }
      case Kind::Lookups:
      case Kind::LookupsInTransaction: {
        const bool inTransaction = w.Type == Kind::LookupsInTransaction;
        sqlite3_stmt* select = Prepare(sql);
        if (inTransaction) Exec("BEGIN");
        for (int32_t id : plan.Lookups) {
          sqlite3_bind_int(select, 1, id);
          ReadRows(select, mix, result, -1);
          sqlite3_reset(select);
        }
        if (inTransaction) Exec("COMMIT");
        sqlite3_finalize(select);
        break;
      }
      case Kind::OpenFirst:
        for (int i = 0; i < kOpenRepeat; ++i) {
          sqlite3_stmt* select = Prepare(sql);
          ReadRows(select, mix, result, 1);
          sqlite3_finalize(select);
        }
        break;
      case Kind::UpdateRows: {
        sqlite3_stmt* update = Prepare(sql);
        Exec("BEGIN");
        for (const Row& row : plan.Updates) {
          sqlite3_bind_text(update, 1, row.Name.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int(update, 2, row.Amount);
          sqlite3_bind_text(update, 3, row.Notes.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int(update, 4, row.Id);
          Step(update);
          result.Rows += sqlite3_changes(db_);
          sqlite3_reset(update);
        }
        Exec("COMMIT");
        sqlite3_finalize(update);
        break;
      }
      case Kind::DeleteRows: {
        sqlite3_stmt* erase = Prepare(sql);
        Exec("BEGIN");
        for (int32_t id : plan.Deletes) {
          sqlite3_bind_int(erase, 1, id);
          Step(erase);
          result.Rows += sqlite3_changes(db_);
          sqlite3_reset(erase);
        }
        Exec("COMMIT");
        sqlite3_finalize(erase);
        break;
      }
      case Kind::SetWrite:
        Exec("BEGIN");
        Exec(sql);
        result.Rows = sqlite3_changes(db_);
        Exec("COMMIT");
        break;
      case Kind::Read: {
        sqlite3_stmt* statement = Prepare(sql);
        if (w.DueParameter) sqlite3_bind_int(statement, 1, kDueBefore);
        ReadRows(statement, mix, result, -1);
        sqlite3_finalize(statement);
        break;
      }
    }
    result.Checksum = mix.Sum;
    return result;
  }

 private:
  // Reads up to `limit` rows (all when negative), every value of each.
  static void ReadRows(sqlite3_stmt* statement, Mixer& mix, Result& result, int64_t limit) {
    for (int64_t n = 0; n != limit && sqlite3_step(statement) == SQLITE_ROW; ++n) {
      const int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER:
            mix.Integer(sqlite3_column_int64(statement, c));
            break;
          case SQLITE_FLOAT:
            mix.Real(sqlite3_column_double(statement, c));
            break;
          case SQLITE_NULL:
            mix.Integer(-1);
            break;
          default:
            mix.Text(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
        }
      }
      mix.EndRow();
      ++result.Rows;
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), sql.c_str());
    return statement;
  }
  void Step(sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    if (code != SQLITE_DONE && code != SQLITE_ROW) Check(code, sqlite3_sql(statement));
  }
  void Exec(const std::string& sql) { Check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str()); }
  void Check(int code, const char* what) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return;
    std::fprintf(stderr, "SQLite failed (%s): %s\n", what, sqlite3_errmsg(db_));
    std::exit(2);
  }

  sqlite3* db_ = nullptr;
};

// ---- This engine --------------------------------------------------------------------------

// Parameter values in their record: one slot (null flag and value) each.
class Parameters {
 public:
  void Clear() {
    values_.Definitions.clear();
    values_.Buffer.clear();
  }
  void Integer(int32_t value) { Add(dtInteger, &value, 4); }
  void Real(double value) { Add(dtFloat, &value, 8); }
  void Date(int32_t value) { Add(dtDate, &value, 4); }
  void Text(const std::string& value) { Add(dtString, value.c_str(), static_cast<uint16_t>(value.size() + 1)); }
  const TParameterValues& Values() const { return values_; }

 private:
  void Add(uint8_t type, const void* value, uint16_t size) {
    TFieldDefinition field;
    field.FieldNumber = static_cast<int32_t>(values_.Definitions.size() + 1);
    field.DataType = type;
    field.PhysicalSize = size;
    if (type == dtString) field.Size = static_cast<uint16_t>(size - 1);
    field.Offset = static_cast<uint16_t>(values_.Buffer.size());
    values_.Buffer.push_back(1);
    const auto* bytes = static_cast<const uint8_t*>(value);
    values_.Buffer.insert(values_.Buffer.end(), bytes, bytes + size);
    values_.Definitions.push_back(field);
  }
  TParameterValues values_;
};

class EngineSide {
 public:
  EngineSide(const std::string& folder, const Settings& settings) {
    TEngineSettings engineSettings = engine_.Settings();
    engineSettings.MaxTableDataBufferSize = static_cast<int32_t>(settings.CacheBytes * 70 / 100);
    engineSettings.MaxTableIndexBufferSize = static_cast<int32_t>(settings.CacheBytes * 30 / 100);
    engineSettings.MaxTableDataBufferCount = 1 << 24;
    engineSettings.MaxTableIndexBufferCount = 1 << 24;
    engine_.SetSettings(engineSettings);
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    session_->SetPrivateDirectory(folder);
    directory_ = session_->OpenDataDirectory("Bench", folder);
    CreateTables();
  }
  ~EngineSide() {
    statements_.clear();
    session_.reset();
    engine_.Deactivate();
  }

  static std::string Describe(const Settings& settings) {
    return "KORVEX: index page 4096 B, data cache " + std::to_string(settings.CacheBytes * 70 / 100 / 1024) +
           " KiB + index cache " + std::to_string(settings.CacheBytes * 30 / 100 / 1024) +
           " KiB, statements prepared once, writes in one START TRANSACTION ... COMMIT, answer tables in the "
           "same folder";
  }

  Result Run(int workload, const Plan& plan) {
    Result result;
    Mixer mix;
    const Workload& w = kWorkloads[static_cast<size_t>(workload)];
    const std::string sql = SqlOf(workload, plan);
    switch (w.Type) {
      case Kind::Append: {
        TQueryStatement& insert = Statement(sql, false);
        Exec("START TRANSACTION");
        for (const Row& row : plan.Rows) {
          params_.Clear();
          params_.Integer(row.Id);
          params_.Text(row.Name);
          params_.Integer(row.Amount);
          params_.Integer(row.Category);
          params_.Text(row.Notes);
          params_.Real(row.Price);
          params_.Date(row.Due);
          Execute(insert, &params_.Values());
          result.Rows += insert.RowsAffected;
        }
        Exec("COMMIT");
        break;
      }
      case Kind::Lookups:
      case Kind::LookupsInTransaction: {
        const bool inTransaction = w.Type == Kind::LookupsInTransaction;
        TQueryStatement& select = Statement(sql, w.Live);
        if (inTransaction) Exec("START TRANSACTION");
        for (int32_t id : plan.Lookups) {
          params_.Clear();
          params_.Integer(id);
          ReadRows(*Execute(select, &params_.Values()), mix, result, -1);
        }
        if (inTransaction) Exec("COMMIT");
        break;
      }
      case Kind::OpenFirst:
        for (int i = 0; i < kOpenRepeat; ++i) {
          TQueryStatement& select = Statement(sql, w.Live);
          ReadRows(*Execute(select, nullptr), mix, result, 1);
          statements_.pop_back();
        }
        break;
      case Kind::UpdateRows: {
        TQueryStatement& update = Statement(sql, false);
        Exec("START TRANSACTION");
        for (const Row& row : plan.Updates) {
          params_.Clear();
          params_.Text(row.Name);
          params_.Integer(row.Amount);
          params_.Text(row.Notes);
          params_.Integer(row.Id);
          Execute(update, &params_.Values());
          result.Rows += update.RowsAffected;
        }
        Exec("COMMIT");
        break;
      }
      case Kind::DeleteRows: {
        TQueryStatement& erase = Statement(sql, false);
        Exec("START TRANSACTION");
        for (int32_t id : plan.Deletes) {
          params_.Clear();
          params_.Integer(id);
          Execute(erase, &params_.Values());
          result.Rows += erase.RowsAffected;
        }
        Exec("COMMIT");
        break;
      }
      case Kind::SetWrite: {
        Exec("START TRANSACTION");
        TQueryStatement& statement = Statement(sql, false);
        Execute(statement, nullptr);
        result.Rows = statement.RowsAffected;
        Exec("COMMIT");
        statements_.pop_back();
        break;
      }
      case Kind::Read: {
        TQueryStatement& statement = Statement(sql, w.Live);
        params_.Clear();
        if (w.DueParameter) params_.Date(kDueBefore);
        ReadRows(*Execute(statement, w.DueParameter ? &params_.Values() : nullptr), mix, result, -1);
        statements_.pop_back();
        break;
      }
    }
    result.Checksum = mix.Sum;
    return result;
  }

 private:
  TQueryStatement& Statement(const std::string& sql, bool live) {
    statements_.push_back(std::make_unique<TQueryStatement>(*directory_));
    TQueryStatement& statement = *statements_.back();
    statement.RequestLive = live;
    statement.Prepare(sql);
    return statement;
  }
  static TDataCursor* Execute(TQueryStatement& statement, const TParameterValues* values) {
    static const bool showPlan = std::getenv("KORVEX_BENCH_PLAN") != nullptr;
    TDataCursor* cursor = nullptr;
    std::string plan;
    statement.Execute(cursor, values, showPlan, showPlan ? &plan : nullptr);
    if (showPlan && !plan.empty()) std::fprintf(stderr, "%s\n\n", plan.c_str());
    return cursor;
  }
  void Exec(const std::string& sql) {
    TQueryStatement statement(*directory_);
    statement.Prepare(sql);
    Execute(statement, nullptr);
  }
  // Reads up to `limit` rows (all when negative), every value of each.
  void ReadRows(TDataCursor& cursor, Mixer& mix, Result& result, int64_t limit) {
    record_.resize(static_cast<size_t>(cursor.RecordSize()));
    uint8_t value[600];
    cursor.SetToBegin();
    for (int64_t n = 0; n != limit && cursor.GetNextRecord(record_.data()) == TDataCursor::kResultOk; ++n) {
      for (int f = 1; f <= cursor.FieldCount(); ++f) {
        const TCursorField& field = cursor.CursorField(f);
        if (field.Hidden) continue;
        bool isNull = false;
        cursor.GetFieldData(f, record_.data(), isNull, value);
        if (isNull) {
          mix.Integer(-1);
          continue;
        }
        switch (field.Definition.DataType) {
          case dtInteger:
          case dtDate: {
            int32_t v;
            std::memcpy(&v, value, 4);
            mix.Integer(v);
            break;
          }
          case dtLargeInt: {
            int64_t v;
            std::memcpy(&v, value, 8);
            mix.Integer(v);
            break;
          }
          case dtFloat: {
            double v;
            std::memcpy(&v, value, 8);
            mix.Real(v);
            break;
          }
          case dtString:
            mix.Text(reinterpret_cast<const char*>(value));
            break;
          default:
            mix.Integer(0);
            break;
        }
      }
      mix.EndRow();
      ++result.Rows;
    }
  }
  void CreateTables() {
    const std::vector<TFieldDefinition> columns{
        Field(1, "Id", dtInteger),    Field(2, "Name", dtString, 24), Field(3, "Amount", dtInteger),
        Field(4, "Category", dtInteger), Field(5, "Notes", dtString, 60), Field(6, "Price", dtFloat),
        Field(7, "Due", dtDate)};
    TNewTableOptions options;
    options.IndexPageSize = 4096;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    Create("Tenth", options, columns, 0, indexes);
    indexes[1].Name = "ByName";
    indexes[1].FieldNumbers[0] = 2;
    indexes[1].CaseInsensitive = true;
    indexes[2].Name = "ByAmount";
    indexes[2].FieldNumbers[0] = 3;
    indexes[2].Descending = true;
    indexes[2].FieldDescending[0] = 1;
    indexes[3].Name = "ByCategory";
    indexes[3].FieldNumbers[0] = 4;
    Create("Bench", options, columns, 3, indexes);

    TIndexDefinitions smallIndexes{};
    smallIndexes[0].FieldNumbers[0] = 1;
    smallIndexes[0].Unique = true;
    Create("Small", options, {Field(1, "Id", dtInteger), Field(2, "Label", dtString, 12)}, 0, smallIndexes);
    TDataCursor small(*directory_);
    small.SetTableName("Small");
    small.OpenCursor();
    std::vector<uint8_t> record(static_cast<size_t>(small.RecordSize()));
    for (int32_t n = 0; n < kCategories; ++n) {
      const std::string label = SmallLabel(n);
      small.InitRecord(record.data());
      small.SetFieldData(1, record.data(), false, false, &n);
      small.SetFieldData(2, record.data(), false, false, label.c_str());
      small.AppendRecord(record.data());
    }
    small.CloseCursor();
  }
  void Create(const char* name, const TNewTableOptions& options, const std::vector<TFieldDefinition>& columns,
              int secondaryIndexes, const TIndexDefinitions& indexes) {
    TDataCursor creator(*directory_);
    creator.SetTableName(name);
    creator.Modes().Exclusive = true;
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false, columns, secondaryIndexes, indexes);
  }

  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
  Parameters params_;
  std::vector<uint8_t> record_;
};

// ---- Driver -------------------------------------------------------------------------------

// One side's repetition in the current process, on `folder`.
template <typename Side>
SideRun RunSide(const std::filesystem::path& folder, const Settings& settings) {
  const Plan plan = MakePlan(settings.Rows);
  SideRun run;
  run.PlanKiB = bench::PlanResidentKiB();
  // Each workload's peak: the high-water mark started again before it (no
  // trim), the whole run's peak kept aside first as the reset loses it.
  static const bool perWorkload = bench::EnvNumber("KORVEX_BENCH_MEMORY", 0) == 1;
  int64_t wholeKiB = 0;
  {
    Side side(folder.string() + "/", settings);
    for (int workload = 0; workload < kWorkloadCount; ++workload) {
      if (!settings.Runs(workload)) continue;
      if (perWorkload) {
        wholeKiB = std::max(wholeKiB, bench::StatusKiB("VmHWM"));
        bench::ResetPeak();
      }
      if (workload != kAppend) bench::ProfilerControl("enable");
      const Clock::time_point start = Clock::now();
      Result result = side.Run(workload, plan);
      result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (workload != kAppend) bench::ProfilerControl("disable");
      run.Results[static_cast<size_t>(workload)] = result;
      if (perWorkload) run.WorkloadPeakKiB[static_cast<size_t>(workload)] = bench::StatusKiB("VmHWM");
    }
  }
  run.PeakKiB = std::max(bench::PeakResidentKiB(), wholeKiB);
  run.FilesKiB = bench::FolderKiB(folder);
  return run;
}

// SQLite keeps its one file in the folder; this engine its files.
class SqliteInFolder : public SqliteSide {
 public:
  SqliteInFolder(const std::string& folder, const Settings& settings) : SqliteSide(folder + "bench.sqlite", settings) {}
};

bool RunChild(bool engine, const Settings& settings, SideRun& run) {
  return engine ? bench::RunInChild(settings.Parent, "korvex_sql_engine",
                                    [&](const std::filesystem::path& folder) {
                                      return RunSide<EngineSide>(folder, settings);
                                    },
                                    run)
                : bench::RunInChild(settings.Parent, "korvex_sql_sqlite",
                                    [&](const std::filesystem::path& folder) {
                                      return RunSide<SqliteInFolder>(folder, settings);
                                    },
                                    run);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One side alone, once, in this process (KORVEX_BENCH_SIDE): its times.
int RunOneSideHere(const Settings& settings, bool engine) {
  const std::filesystem::path folder = bench::NewFolder(settings.Parent, "korvex_sql_side");
  if (folder.empty()) return 2;
  SideRun run;
  try {
    run = engine ? RunSide<EngineSide>(folder, settings) : RunSide<SqliteInFolder>(folder, settings);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "failed: %s\n", error.what());
    std::filesystem::remove_all(folder);
    return 2;
  }
  std::filesystem::remove_all(folder);
  for (size_t w = 0; w < kWorkloadCount; ++w) {
    if (!settings.Runs(static_cast<int>(w))) continue;
    std::printf("%-34s %8lld %11.1f", kWorkloads[w].Name, static_cast<long long>(run.Results[w].Rows),
                run.Results[w].Seconds * 1000);
    if (run.WorkloadPeakKiB[w] > 0) std::printf(" %9.1f MiB", static_cast<double>(run.WorkloadPeakKiB[w]) / 1024);
    std::printf("\n");
  }
  std::printf("peak %.1f MiB with plan, %.1f above plan\n", static_cast<double>(run.PeakKiB) / 1024,
              static_cast<double>(run.PeakKiB - run.PlanKiB) / 1024);
  return 0;
}

int Run(const Settings& settings) {
  if (const char* side = std::getenv("KORVEX_BENCH_SIDE"); side != nullptr && *side != 0)
    return RunOneSideHere(settings, std::strcmp(side, "sqlite") != 0);
  std::printf("Rows: %d; repetitions %d (medians); each side in its own process on a new folder, the side that "
              "runs first alternating\n",
              settings.Rows, settings.Repeat);
  std::printf("  %s\n  %s\n", EngineSide::Describe(settings).c_str(), SqliteSide::Describe(settings).c_str());
  std::printf("  SQLite's text: TOP n -> LIMIT n, ORDER BY Name NOCASE -> COLLATE NOCASE, UPPER(Name) -> Name "
              "(declared COLLATE NOCASE)\n");
  std::vector<SideRun> ours, theirs;
  for (int repetition = 0; repetition < settings.Repeat; ++repetition) {
    SideRun engine, sqlite;
    const bool engineFirst = repetition % 2 == 1;
    const bool done = engineFirst ? RunChild(true, settings, engine) && RunChild(false, settings, sqlite)
                                  : RunChild(false, settings, sqlite) && RunChild(true, settings, engine);
    if (!done) {
      std::fprintf(stderr, "A side failed in repetition %d\n", repetition + 1);
      return 2;
    }
    ours.push_back(engine);
    theirs.push_back(sqlite);
  }
  std::printf("\n%-34s %8s %11s %11s %8s %6s\n", "workload", "rows", "KORVEX ms", "SQLite ms", "ratio", "check");
  bool mismatch = false;
  int above = 0, compared = 0;
  for (size_t w = 0; w < kWorkloadCount; ++w) {
    if (!settings.Runs(static_cast<int>(w))) continue;
    std::vector<double> a, b;
    bool same = true;
    for (size_t r = 0; r < ours.size(); ++r) {
      a.push_back(ours[r].Results[w].Seconds);
      b.push_back(theirs[r].Results[w].Seconds);
      same = same && ours[r].Results[w].Rows == theirs[r].Results[w].Rows &&
             ours[r].Results[w].Checksum == theirs[r].Results[w].Checksum;
    }
    mismatch = mismatch || !same;
    const double ratio = Median(a) / std::max(Median(b), 1e-9);
    ++compared;
    if (ratio > 1.0) ++above;
    std::printf("%-34s %8lld %11.1f %11.1f %8.2f  %s\n", kWorkloads[w].Name,
                static_cast<long long>(ours[0].Results[w].Rows), Median(a) * 1000, Median(b) * 1000, ratio,
                same ? "same" : "DIFFERS");
  }
  auto memoryRow = [&](const char* name, auto kib) {
    std::vector<double> a, b;
    for (size_t r = 0; r < ours.size(); ++r) {
      a.push_back(static_cast<double>(kib(ours[r])) / 1024);
      b.push_back(static_cast<double>(kib(theirs[r])) / 1024);
    }
    std::printf("%-34s %8s %11.1f %11.1f %8.2f\n", name, "", Median(a), Median(b), Median(a) / std::max(Median(b), 1e-9));
  };
  memoryRow("peak memory (MiB, with plan)", [](const SideRun& run) { return run.PeakKiB; });
  memoryRow("peak memory (MiB, above plan)", [](const SideRun& run) { return run.PeakKiB - run.PlanKiB; });
  memoryRow("files at the end (MiB)", [](const SideRun& run) { return run.FilesKiB; });
  std::printf("\n%d of %d workloads above 1.0\n", above, compared);
  return mismatch ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(ReadSettings(argc, argv)); }
