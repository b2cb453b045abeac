// The same workloads on this engine's cursor API and on SQLite, same data,
// same machine, both on files of one temporary folder. Each side runs in a
// child process of its own (its peak memory is the child's), on a fresh
// folder for each repetition, the side that runs first alternating; the
// tables print medians.
//
// Table Bench(Id primary key, Name text 24 with a case-insensitive index,
// Amount integer with a descending index, Category integer with a
// non-unique index, Notes text 60, Price float, Due date) and a small table
// Cats(Id primary key, Label text 20) of the 100 categories. Workloads, in
// this order:
//   append            N rows, one transaction;
//   pk lookups        N random primary-key lookups reading the whole row;
//   scan name / amount  index-order scans of 10 % of the rows (name, case
//                     insensitive; amount descending);
//   like prefix       Name LIKE 'x%' through the name index;
//   group by          COUNT, SUM(Amount) and the sum of Price in whole cents
//                     per Category (exact on both sides, in any order);
//   join              the 10 % name scan, each row with its category's label;
//   filter pk order / natural order   every row, a FLOAT and DATE condition;
//   range + filter    10 % of the amount index, a condition on Category;
//   open warm         a new cursor (statement) on the open table, first row;
//   update / delete 10 %  by primary key, one transaction each;
//   set update / set delete   every row of one category through its
//                     non-unique index, one transaction each;
//   open cold         a new session and directory (connection), first row;
//   update all        Amount + 1 in every row, one transaction.
// The engine side uses the cursor API (sql_vs_sqlite runs these as SQL):
// its group by is a natural-order scan with a table of totals, its join a
// lookup in the second table per row, its filters the filter expression
// prepared once and evaluated per record, its set-based writes a walk of
// the category index. The program says so.
//
// SQLite's reads run twice: in autocommit (each statement takes and drops
// its read lock, as a reader among writers does) and inside one explicit
// read transaction; the ratio is the engine against the faster of the two.
// The engine works as a program does: a cursor of a shared table with the
// session's default locking. Checksums of what was read (and of the whole
// table after each write) must be equal on both sides.
//
// Crash safety: by default both sides survive a process killed at any
// write (SQLite journal_mode=DELETE with synchronous=OFF; the engine's
// flush and commit as built); KORVEX_BENCH_SYNC=1 adds power-loss ordering
// on both (SQLite synchronous=FULL, the engine ForceBufferFlush and a
// flushed commit).
//
// Settings (environment, or the first argument for the row count):
//   KORVEX_BENCH_ROWS      rows N (default 100000, 100 to 1000000)
//   KORVEX_BENCH_REPEAT    repetitions, medians printed (default 3)
//   KORVEX_BENCH_CACHE_MB  cache of each side in MiB (default 128: both
//                          tables fit whole): SQLite's page cache; the
//                          engine's data and index caches share it
//   KORVEX_BENCH_DATA_PERCENT  the engine data cache's share (default 70)
//   KORVEX_BENCH_SYNC=1    durable writes on both (see above)
//   KORVEX_BENCH_DIR       parent folder of the temporary folders
//   KORVEX_BENCH_ONLY      workloads to run, numbers from 0 in the order
//                          above separated by commas (the append always
//                          runs: it makes the table), for profiling one
//   KORVEX_BENCH_LARGE     row counts of the large transactions (default
//                          10000,40000; 0 skips them): each a new table of
//                          that many rows appended and then all updated,
//                          one transaction each, in a cache smaller than
//                          the transaction (the cost per row must not grow)
//   KORVEX_BENCH_LARGE_CACHE_KB  that cache on each side (default: each
//                          side's own default, the engine's 32 KiB of data
//                          and 64 KiB of index buffers per table, SQLite's
//                          2000 KiB)
//   KORVEX_BENCH_LARGE_SPLIT=K  also appends the same rows of each large
//                          count N as K transactions into one table, and
//                          prints the last one's time (N/K rows into a
//                          table of N - N/K): what the table's size costs
//                          a row, against what the transaction's size does
//   KORVEX_BENCH_MEMORY=1  also each workload's peak resident memory
//   KORVEX_BENCH_CPU=1     times are each side's CPU time (user and system)
//                          instead of elapsed time: steadier on a loaded
//                          machine
//   KORVEX_BENCH_JOURNAL=off  the engine's tables without their rollback
//                          journal (no crash safety): what it costs
//   KORVEX_BENCH_INPROCESS=1  only the engine side, once, in this process
//                          (heap profilers do not follow the children):
//                          its times and peaks printed; =2 the same for
//                          the large transactions' append and update all
//                          of KORVEX_BENCH_ROWS rows, in their cache
//   KORVEX_BENCH_PERF_CTL  a perf control fifo (perf record -D -1
//                          --control fifo:...): the profiler records the
//                          engine side's workloads after the append alone
//
// Peak memory is the child's resident high-water mark. Both children hold
// the same plan (every row to append, every key to look up: ~15 MiB at
// 100,000 rows), so the table gives the peak with the plan and the peak
// above the resident size once the plan was made, before the side began
// (the side's own memory). The mark starts again there: making the plan
// takes scratch (sorted copies of every name) that is freed before the
// side begins, and it set both sides' peaks alike when their own were
// smaller (a large transaction's, from 100,000 rows).
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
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
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/storage/journal.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_error.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"
#include "bench/bench_child.h"
#include "bench/bench_memory.h"
#include "bench/bench_rows.h"

namespace {

namespace bench = korvex::bench;

// ---- Settings and data ------------------------------------------------------------

struct Settings : bench::CommonSettings {
  int64_t DataPercent = 70;
  bool Durable = false;
  int32_t Split = 1;  // the append as this many transactions (large ones)
};

using bench::EnvNumber;
using bench::Field;
using bench::IsoDate;
using bench::kCategories;
using bench::MakeRow;
using bench::PlanResidentKiB;
using bench::ResetPeak;
using bench::StatusKiB;
using bench::Random;
using bench::Row;

Settings ReadSettings(int argc, char** argv) {
  Settings settings;
  bench::ReadCommonSettings(settings, argc, argv);
  settings.DataPercent = std::clamp<int64_t>(EnvNumber("KORVEX_BENCH_DATA_PERCENT", 70), 1, 99);
  settings.Durable = EnvNumber("KORVEX_BENCH_SYNC", 0) == 1;
  return settings;
}

constexpr int kNameSize = 24;
constexpr int kNotesSize = 60;
constexpr int kLabelSize = 20;
constexpr int32_t kSetUpdateCategory = 7;
constexpr int32_t kSetDeleteCategory = 8;
constexpr int32_t kRangeCategoryBelow = 50;
constexpr double kFilterPrice = 2500.0;
constexpr double kUnindexedPrice = 9000.0;  // a tenth of the rows
constexpr int kOpenRepeat = 100;
// Filters both sides evaluate (the engine's expression language and SQL
// agree on these texts).
const char* const kFilterText = "Price >= 2500.0 AND Due < '2025-01-01'";
const char* const kRangeFilterText = "Category < 50";

int32_t FilterDueBefore() { return bench::DayOf(2025, 1, 1); }

std::string CategoryLabel(int32_t id) {
  char text[32];
  std::snprintf(text, sizeof text, "Categoria %03d", id);
  return text;
}

bool NameLess(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

// Everything both sides do, decided before either runs (each child makes
// the same plan).
struct Plan {
  std::vector<Row> Rows;             // in append order (ids shuffled)
  std::vector<int32_t> Lookups;      // N ids
  std::string NameScanStart;         // the scans read Rows / 10 rows from here
  int32_t AmountScanStart = 0;       // descending: amounts not above this
  int32_t AmountRangeEnd = 0;        // range + filter: amounts above this
  int32_t ScanLength = 0;
  std::string LikePrefix;            // one letter
  std::vector<Row> Updates;          // new values for 10 % of the ids
  std::vector<int32_t> Deletes;      // 10 % of the ids
};

Plan MakePlan(int32_t count) {
  Plan plan;
  Random random(2026);
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
  random.Shuffle(ids);
  // Sized up front: both sides hold the plan through their run.
  plan.Rows.reserve(static_cast<size_t>(count));
  for (int32_t id : ids) plan.Rows.push_back(MakeRow(random, id));
  plan.Lookups.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) plan.Lookups.push_back(static_cast<int32_t>(random.Below(count)) + 1);

  plan.ScanLength = std::max(1, count / 10);
  std::vector<std::string> names;
  std::vector<int32_t> amounts;
  for (const Row& row : plan.Rows) {
    names.push_back(row.Name);
    amounts.push_back(row.Amount);
  }
  std::sort(names.begin(), names.end(), NameLess);
  std::sort(amounts.begin(), amounts.end(), std::greater<>());
  plan.NameScanStart = names[static_cast<size_t>(count) * 45 / 100];
  plan.AmountScanStart = amounts[static_cast<size_t>(count) * 45 / 100];
  plan.AmountRangeEnd = amounts[static_cast<size_t>(count) * 45 / 100 + static_cast<size_t>(plan.ScanLength)];
  plan.LikePrefix = std::string(1, static_cast<char>(std::tolower(names[static_cast<size_t>(count) * 45 / 100][0])));

  random.Shuffle(ids);
  const size_t tenth = static_cast<size_t>(plan.ScanLength);
  plan.Updates.reserve(tenth);
  for (size_t i = 0; i < tenth; ++i) {
    Row row = MakeRow(random, ids[i]);
    row.Name = "Mod" + row.Name;
    plan.Updates.push_back(row);
  }
  random.Shuffle(ids);
  plan.Deletes.assign(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(tenth));
  return plan;
}

// ---- Workloads and results ----------------------------------------------------------

enum WorkloadId {
  kAppend, kLookups, kScanName, kScanAmount, kLikePrefix, kGroupBy, kJoin, kFilterKeyOrder,
  kFilterNatural, kRangeFilter, kOpenWarm, kUpdate, kDelete, kSetUpdate, kSetDelete, kOpenCold,
  kRangeIndexed, kLikeFilter, kUnindexedFilter, kUpdateAll,
  kWorkloadCount
};

struct Workload {
  const char* Name;
  bool Write;      // the whole table's checksum is taken after it, untimed
  const char* EngineNote;  // how the engine side does what SQL does
};

const std::array<Workload, kWorkloadCount> kWorkloads = {{
    {"append (1 transaction)", true, ""},
    {"primary-key lookups", false, ""},
    {"scan 10% by name", false, ""},
    {"scan 10% by amount desc", false, ""},
    {"LIKE prefix (name index)", false, "index walk while the prefix matches"},
    {"GROUP BY category", false, "natural-order scan into a table of totals"},
    {"join 10% with categories", false, "name scan, a primary-key lookup per row"},
    {"filter FLOAT+DATE, pk order", false, "prepared filter per record"},
    {"filter FLOAT+DATE, natural", false, "prepared filter per record"},
    {"amount range 10% + filter", false, "index walk, prepared filter per record"},
    {"open warm + first row", false, "new cursor, table already open"},
    {"update 10% (1 transaction)", true, ""},
    {"delete 10% (1 transaction)", true, ""},
    {"set update by category", true, "category index walk, edit per record"},
    {"set delete by category", true, "category index seek, delete per record"},
    {"open cold + first row", false, "new session, directory and cursor"},
    {"amount range 10% (SetRange)", false, "SetRange on the amount index, the range read"},
    {"LIKE prefix (cursor filter)", false, "filter text through the name index, natural order"},
    {"filter unindexed Price", false, "filter text scanned per record, natural order"},
    {"update all (1 transaction)", true, "natural-order walk, edit per record"},
}};

struct Result {
  double Seconds = 0;
  int64_t Checksum = 0;
  int64_t Operations = 0;
  double LastSeconds = 0;  // a split append: its last transaction
};

// One side's run: every workload (SQLite's reads twice), peak memory.
struct SideRun {
  std::array<Result, kWorkloadCount> Plain{};
  std::array<Result, kWorkloadCount> InTransaction{};  // SQLite reads only
  int64_t PeakKiB = 0;
  int64_t PlanKiB = 0;  // resident once the plan was made
  int64_t FilesKiB = 0;  // the side's files at the end
  std::array<int64_t, kWorkloadCount> WorkloadPeakKiB{};  // KORVEX_BENCH_MEMORY
};

using Clock = std::chrono::steady_clock;

// The process's CPU time (user and system) in seconds.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds since it was made: elapsed, or CPU time under KORVEX_BENCH_CPU=1.
class Stopwatch {
 public:
  double Seconds() const {
    return cpu_ ? ProcessCpuSeconds() - cpuStart_ : std::chrono::duration<double>(Clock::now() - start_).count();
  }

 private:
  bool cpu_ = EnvNumber("KORVEX_BENCH_CPU", 0) == 1;
  Clock::time_point start_ = Clock::now();
  double cpuStart_ = ProcessCpuSeconds();
};

// The rows of transaction k (from 0) of an append split in `split`.
std::pair<size_t, size_t> SplitRows(size_t rows, int32_t split, int32_t k) {
  return {rows * static_cast<size_t>(k) / static_cast<size_t>(split),
          rows * static_cast<size_t>(k + 1) / static_cast<size_t>(split)};
}

int32_t YearMonthDay(int year, int month, int day) { return year * 10000 + month * 100 + day; }

// Checksums mix what was read so both sides can be compared.
int64_t Mix(int64_t sum, int32_t id, int32_t amount, int32_t category, size_t nameLength, size_t notesLength,
            double price, int32_t dueYmd) {
  return sum + id * 7 + amount + category * 1000003LL + static_cast<int64_t>(nameLength * 31 + notesLength) +
         std::llround(price * 100.0) * 13 + dueYmd * 3LL;
}

// ---- SQLite -------------------------------------------------------------------------

constexpr const char* kSqliteColumns = "Id, Name, Amount, Category, Notes, Price, Due";

class SqliteSide {
 public:
  SqliteSide(const std::string& path, const Settings& settings) : path_(path), split_(settings.Split) {
    Check(sqlite3_open(path.c_str(), &db_), "open");
    Exec("PRAGMA page_size=4096");
    if (settings.CacheBytes > 0) Exec("PRAGMA cache_size=-" + std::to_string(settings.CacheBytes / 1024));
    Exec(settings.Durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("CREATE TABLE Bench(Id INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE, Amount INTEGER, Category INTEGER, "
         "Notes TEXT, Price REAL, Due TEXT)");
    Exec("CREATE INDEX ByName ON Bench(Name)");
    Exec("CREATE INDEX ByAmount ON Bench(Amount DESC)");
    Exec("CREATE INDEX ByCategory ON Bench(Category)");
    Exec("CREATE TABLE Cats(Id INTEGER PRIMARY KEY, Label TEXT)");
    sqlite3_stmt* insert = Prepare("INSERT INTO Cats VALUES(?, ?)");
    for (int32_t id = 0; id < kCategories; ++id) {
      const std::string label = CategoryLabel(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, label.c_str(), -1, SQLITE_TRANSIENT);
      Step(insert, SQLITE_DONE);
      sqlite3_reset(insert);
    }
  }
  ~SqliteSide() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  static std::string Describe(const Settings& settings) {
    return "SQLite " + std::string(sqlite3_libversion()) + ": page 4096 B, cache_size " +
           std::to_string(settings.CacheBytes / 1024) + " KiB, journal_mode=DELETE, " +
           (settings.Durable ? "synchronous=FULL" : "synchronous=OFF") +
           ", writes in one BEGIN ... COMMIT, reads in autocommit and in one read transaction";
  }

  void BeginRead() { Exec("BEGIN"); }
  void EndRead() { Exec("COMMIT"); }

  [[gnu::always_inline]] void InsertRow(sqlite3_stmt* insert, const Row& row) {
    const std::string due = IsoDate(row.Due);
    sqlite3_bind_int(insert, 1, row.Id);
    sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.Amount);
    sqlite3_bind_int(insert, 4, row.Category);
    sqlite3_bind_text(insert, 5, row.Notes.c_str(), static_cast<int>(row.Notes.size()), SQLITE_STATIC);
    sqlite3_bind_double(insert, 6, row.Price);
    sqlite3_bind_text(insert, 7, due.c_str(), static_cast<int>(due.size()), SQLITE_TRANSIENT);
    Step(insert, SQLITE_DONE);
    sqlite3_reset(insert);
  }

  // The append as split_ transactions (KORVEX_BENCH_LARGE_SPLIT), apart
  // from Run: the timed paths' code stays as it was.
  [[gnu::noinline, gnu::cold]] void AppendInParts(const Plan& plan, Result& result) {
    sqlite3_stmt* insert = Prepare("INSERT INTO Bench VALUES(?, ?, ?, ?, ?, ?, ?)");
    for (int32_t k = 0; k < split_; ++k) {
      const Stopwatch last;
      const auto [first, end] = SplitRows(plan.Rows.size(), split_, k);
      Exec("BEGIN");
      for (size_t i = first; i < end; ++i) {
        InsertRow(insert, plan.Rows[i]);
        ++result.Operations;
      }
      Exec("COMMIT");
      result.LastSeconds = last.Seconds();
    }
  }

  // Untimed set-up of a workload: nothing here.
  void Prepare(int) {}

  [[gnu::noinline]] Result Run(int workload, const Plan& plan) {
    Result result;
    switch (workload) {
      case kAppend: {
        if (split_ > 1) {
          AppendInParts(plan, result);
          break;
        }
        sqlite3_stmt* insert = Prepare("INSERT INTO Bench VALUES(?, ?, ?, ?, ?, ?, ?)");
        Exec("BEGIN");
        for (const Row& row : plan.Rows) {
          InsertRow(insert, row);
          ++result.Operations;
        }
        Exec("COMMIT");
        break;
      }
      case kLookups: {
        sqlite3_stmt* select = Prepare(std::string("SELECT ") + kSqliteColumns + " FROM Bench WHERE Id = ?");
        for (int32_t id : plan.Lookups) {
          sqlite3_bind_int(select, 1, id);
          if (sqlite3_step(select) == SQLITE_ROW) result.Checksum = MixRow(result.Checksum, select);
          sqlite3_reset(select);
          ++result.Operations;
        }
        break;
      }
      case kScanName: {
        sqlite3_stmt* scan = Prepare(std::string("SELECT ") + kSqliteColumns +
                                     " FROM Bench WHERE Name >= ? ORDER BY Name LIMIT ?");
        sqlite3_bind_text(scan, 1, plan.NameScanStart.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(scan, 2, plan.ScanLength);
        ReadAll(scan, result);
        break;
      }
      case kScanAmount: {
        sqlite3_stmt* scan = Prepare(std::string("SELECT ") + kSqliteColumns +
                                     " FROM Bench WHERE Amount <= ? ORDER BY Amount DESC LIMIT ?");
        sqlite3_bind_int(scan, 1, plan.AmountScanStart);
        sqlite3_bind_int(scan, 2, plan.ScanLength);
        ReadAll(scan, result);
        break;
      }
      case kLikePrefix: {
        sqlite3_stmt* scan = Prepare(std::string("SELECT ") + kSqliteColumns + " FROM Bench WHERE Name LIKE ?");
        const std::string pattern = plan.LikePrefix + "%";
        sqlite3_bind_text(scan, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        ReadAll(scan, result);
        break;
      }
      case kGroupBy: {
        sqlite3_stmt* group = Prepare(
            "SELECT Category, COUNT(*), SUM(Amount), SUM(ROUND(Price * 100)) FROM Bench GROUP BY Category");
        std::array<int64_t, kCategories> counts{}, amounts{};
        std::array<double, kCategories> prices{};
        while (sqlite3_step(group) == SQLITE_ROW) {
          const int32_t category = sqlite3_column_int(group, 0);
          counts[static_cast<size_t>(category)] = sqlite3_column_int64(group, 1);
          amounts[static_cast<size_t>(category)] = sqlite3_column_int64(group, 2);
          prices[static_cast<size_t>(category)] = sqlite3_column_double(group, 3);
        }
        result.Checksum = GroupChecksum(counts, amounts, prices, result.Operations);
        break;
      }
      case kJoin: {
        sqlite3_stmt* join = Prepare(
            "SELECT b.Id, b.Amount, c.Label FROM Bench b JOIN Cats c ON c.Id = b.Category "
            "WHERE b.Name >= ? ORDER BY b.Name LIMIT ?");
        sqlite3_bind_text(join, 1, plan.NameScanStart.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(join, 2, plan.ScanLength);
        while (sqlite3_step(join) == SQLITE_ROW) {
          result.Checksum = MixJoin(result.Checksum, sqlite3_column_int(join, 0), sqlite3_column_int(join, 1),
                                    reinterpret_cast<const char*>(sqlite3_column_text(join, 2)));
          ++result.Operations;
        }
        break;
      }
      case kFilterKeyOrder:
      case kFilterNatural: {
        sqlite3_stmt* scan = Prepare(std::string("SELECT ") + kSqliteColumns +
                                     " FROM Bench WHERE Price >= ? AND Due < ?" +
                                     (workload == kFilterKeyOrder ? " ORDER BY Id" : ""));
        const std::string before = IsoDate(FilterDueBefore());
        sqlite3_bind_double(scan, 1, kFilterPrice);
        sqlite3_bind_text(scan, 2, before.c_str(), -1, SQLITE_TRANSIENT);
        ReadAll(scan, result);
        break;
      }
      case kRangeFilter: {
        sqlite3_stmt* scan = Prepare(std::string("SELECT ") + kSqliteColumns +
                                     " FROM Bench WHERE Amount <= ? AND Amount > ? AND Category < ? "
                                     "ORDER BY Amount DESC");
        sqlite3_bind_int(scan, 1, plan.AmountScanStart);
        sqlite3_bind_int(scan, 2, plan.AmountRangeEnd);
        sqlite3_bind_int(scan, 3, kRangeCategoryBelow);
        ReadAll(scan, result);
        break;
      }
      case kOpenWarm:
        for (int i = 0; i < kOpenRepeat; ++i) result.Checksum += FirstRow(db_, result);
        break;
      case kUpdate: {
        sqlite3_stmt* update = Prepare("UPDATE Bench SET Name = ?, Amount = ?, Notes = ? WHERE Id = ?");
        Exec("BEGIN");
        for (const Row& row : plan.Updates) {
          sqlite3_bind_text(update, 1, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
          sqlite3_bind_int(update, 2, row.Amount);
          sqlite3_bind_text(update, 3, row.Notes.c_str(), static_cast<int>(row.Notes.size()), SQLITE_STATIC);
          sqlite3_bind_int(update, 4, row.Id);
          Step(update, SQLITE_DONE);
          sqlite3_reset(update);
          ++result.Operations;
        }
        Exec("COMMIT");
        break;
      }
      case kDelete: {
        sqlite3_stmt* erase = Prepare("DELETE FROM Bench WHERE Id = ?");
        Exec("BEGIN");
        for (int32_t id : plan.Deletes) {
          sqlite3_bind_int(erase, 1, id);
          Step(erase, SQLITE_DONE);
          sqlite3_reset(erase);
          ++result.Operations;
        }
        Exec("COMMIT");
        break;
      }
      case kSetUpdate:
        Exec("BEGIN");
        Exec("UPDATE Bench SET Price = Price * 1.1 WHERE Category = " + std::to_string(kSetUpdateCategory));
        result.Operations = sqlite3_changes(db_);
        Exec("COMMIT");
        break;
      case kSetDelete:
        Exec("BEGIN");
        Exec("DELETE FROM Bench WHERE Category = " + std::to_string(kSetDeleteCategory));
        result.Operations = sqlite3_changes(db_);
        Exec("COMMIT");
        break;
      case kOpenCold:
        for (int i = 0; i < kOpenRepeat; ++i) {
          sqlite3* other = nullptr;
          Check(sqlite3_open(path_.c_str(), &other), "open cold");
          result.Checksum += FirstRow(other, result);
          sqlite3_close(other);
        }
        break;
      case kRangeIndexed: {
        sqlite3_stmt* scan = Prepare(std::string("SELECT ") + kSqliteColumns +
                                     " FROM Bench WHERE Amount <= ? AND Amount > ? ORDER BY Amount DESC");
        sqlite3_bind_int(scan, 1, plan.AmountScanStart);
        sqlite3_bind_int(scan, 2, plan.AmountRangeEnd);
        ReadAll(scan, result);
        break;
      }
      case kLikeFilter: {
        sqlite3_stmt* scan = Prepare(std::string("SELECT ") + kSqliteColumns + " FROM Bench WHERE Name LIKE ?");
        const std::string pattern = plan.LikePrefix + "%";
        sqlite3_bind_text(scan, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        ReadAll(scan, result);
        break;
      }
      case kUnindexedFilter: {
        sqlite3_stmt* scan = Prepare(std::string("SELECT ") + kSqliteColumns + " FROM Bench WHERE Price >= ?");
        sqlite3_bind_double(scan, 1, kUnindexedPrice);
        ReadAll(scan, result);
        break;
      }
      case kUpdateAll:
        Exec("BEGIN");
        Exec("UPDATE Bench SET Amount = Amount + 1");
        result.Operations = sqlite3_changes(db_);
        Exec("COMMIT");
        break;
      default:
        break;
    }
    return result;
  }

  // Row count and the checksum of every row in primary-key order (after a
  // write, untimed).
  [[gnu::noinline]] int64_t Contents() {
    Result all;
    ReadAll(Prepare(std::string("SELECT ") + kSqliteColumns + " FROM Bench ORDER BY Id"), all);
    return all.Operations * 1000000007LL + all.Checksum;
  }

  static int64_t GroupChecksum(const std::array<int64_t, kCategories>& counts,
                               const std::array<int64_t, kCategories>& amounts,
                               const std::array<double, kCategories>& prices, int64_t& rows) {
    int64_t sum = 0;
    for (size_t i = 0; i < kCategories; ++i) {
      rows += counts[i];
      sum += static_cast<int64_t>(i) * 1000003LL * counts[i] + amounts[i] + std::llround(prices[i]) * 13;  // cents
    }
    return sum;
  }

  static int64_t MixJoin(int64_t sum, int32_t id, int32_t amount, const char* label) {
    return sum + id * 7 + amount + std::atoi(label + 10) * 1000003LL + static_cast<int64_t>(std::strlen(label));
  }

 private:
  static int64_t MixRow(int64_t sum, sqlite3_stmt* row) {
    int year = 0, month = 0, day = 0;
    const char* due = reinterpret_cast<const char*>(sqlite3_column_text(row, 6));
    if (due != nullptr) std::sscanf(due, "%d-%d-%d", &year, &month, &day);
    return Mix(sum, sqlite3_column_int(row, 0), sqlite3_column_int(row, 2), sqlite3_column_int(row, 3),
               static_cast<size_t>(sqlite3_column_bytes(row, 1)), static_cast<size_t>(sqlite3_column_bytes(row, 4)),
               sqlite3_column_double(row, 5), YearMonthDay(year, month, day));
  }

  static void ReadAll(sqlite3_stmt* statement, Result& result) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      result.Checksum = MixRow(result.Checksum, statement);
      ++result.Operations;
    }
  }

  // A new statement for the first row in primary-key order, as a program
  // opening the table does.
  int64_t FirstRow(sqlite3* db, Result& result) {
    sqlite3_stmt* first = nullptr;
    const std::string sql = std::string("SELECT ") + kSqliteColumns + " FROM Bench ORDER BY Id LIMIT 1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &first, nullptr) != SQLITE_OK) Check(SQLITE_ERROR, "first row");
    int64_t sum = 0;
    if (sqlite3_step(first) == SQLITE_ROW) sum = MixRow(0, first);
    sqlite3_finalize(first);
    ++result.Operations;
    return sum;
  }

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), sql.c_str());
    statements_.push_back(statement);
    return statement;
  }
  void Step(sqlite3_stmt* statement, int expected) {
    const int code = sqlite3_step(statement);
    if (code != expected) Check(code, sqlite3_sql(statement));
  }
  void Exec(const std::string& sql) { Check(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str()); }
  void Check(int code, const char* what) {
    if (code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW) return;
    std::fprintf(stderr, "SQLite failed (%s): %s\n", what, db_ != nullptr ? sqlite3_errmsg(db_) : "");
    std::exit(2);
  }

  std::string path_;
  int32_t split_ = 1;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// ---- This engine --------------------------------------------------------------------

using namespace korvex;

class EngineSide {
 public:
  static int64_t DataCacheBytes(const Settings& settings) { return settings.CacheBytes * settings.DataPercent / 100; }

  // A cache of 0 bytes: the engine's default settings.
  EngineSide(const std::string& folder, const Settings& settings) : folder_(folder) {
    if (settings.CacheBytes > 0) {
      TEngineSettings engineSettings = engine_.Settings();
      engineSettings.MaxTableDataBufferSize = static_cast<int32_t>(DataCacheBytes(settings));
      engineSettings.MaxTableIndexBufferSize = static_cast<int32_t>(settings.CacheBytes - DataCacheBytes(settings));
      engineSettings.MaxTableDataBufferCount = 1 << 24;
      engineSettings.MaxTableIndexBufferCount = 1 << 24;
      engine_.SetSettings(engineSettings);
    }
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    session_->SetForceBufferFlush(settings.Durable);
    directory_ = session_->OpenDataDirectory("Bench", folder);
    CreateTables();
    cursor_ = OpenTable(*directory_, "Bench");
    cats_ = OpenTable(*directory_, "Cats");
    durable_ = settings.Durable;
    split_ = settings.Split;
    record_ = cursor_->NewRecord();
    catRecord_ = cats_->NewRecord();
    key_.resize(kMaxKeyLength);
  }
  ~EngineSide() {
    filter_.reset();
    rangeFilter_.reset();
    cats_.reset();
    cursor_.reset();
    session_.reset();
    engine_.Deactivate();
  }

  static std::string Describe(const Settings& settings) {
    return "KORVEX: index page 4096 B, data cache " + std::to_string(DataCacheBytes(settings) / 1024) +
           " KiB + index cache " + std::to_string((settings.CacheBytes - DataCacheBytes(settings)) / 1024) +
           " KiB, ForceBufferFlush " + (settings.Durable ? "on" : "off") +
           (JournalSwitchedOffForMeasuring() ? ", JOURNAL OFF (no crash safety)" : "") +
           ", writes in one directory transaction, a shared table with default locking";
  }

  // Untimed set-up of a workload. Before the cold opens nothing of this
  // process keeps the table open (each round opens it as a new user does);
  // SQLite's first connection stays open, so closing this side's is not
  // counted either.
  // After the cold opens the table is opened again and every index walked
  // once, untimed: SQLite's connection kept its cache warm meanwhile.
  void Prepare(int workload) {
    if (workload == kOpenCold) {
      cats_.reset();
      cursor_.reset();
      return;
    }
    if (cursor_) {
      PrepareFilters(workload);
      return;
    }
    cursor_ = OpenTable(*directory_, "Bench");
    cats_ = OpenTable(*directory_, "Cats");
    for (int index = 0; index < kIndexCount; ++index) {
      cursor_->SetIndexNumber(index);
      cursor_->SetToBegin();
      while (cursor_->GetNextRecord(record_.data()) == TDataCursor::kResultOk) {
      }
    }
    PrepareFilters(workload);
  }

  // A filter is prepared before the first workload that uses it, as
  // SQLite prepares its statements in the workloads that run them: a run
  // of other workloads (the large transactions) runs none of that code.
  void PrepareFilters(int workload) {
    if ((workload == kFilterKeyOrder || workload == kFilterNatural) && !filter_) filter_ = PrepareFilter(kFilterText);
    if (workload == kRangeFilter && !rangeFilter_) rangeFilter_ = PrepareFilter(kRangeFilterText);
  }

  [[gnu::always_inline]] void AppendRow(uint8_t* record, const Row& row) {
    cursor_->InitRecord(record);
    Put(record, row);
    cursor_->AppendRecord(record, {.Reposition = false});
  }

  // The append as split_ transactions (KORVEX_BENCH_LARGE_SPLIT), apart
  // from Run: the timed paths' code stays as it was.
  [[gnu::noinline, gnu::cold]] void AppendInParts(const Plan& plan, Result& result) {
    uint8_t* record = record_.data();
    for (int32_t k = 0; k < split_; ++k) {
      const Stopwatch last;
      const auto [first, end] = SplitRows(plan.Rows.size(), split_, k);
      directory_->StartTransaction(true, {});
      for (size_t i = first; i < end; ++i) {
        AppendRow(record, plan.Rows[i]);
        ++result.Operations;
      }
      directory_->Commit({.ForceFlush = durable_, .LocalOnly = true});
      result.LastSeconds = last.Seconds();
    }
  }

  [[gnu::noinline]] Result Run(int workload, const Plan& plan) {
    Result result;
    uint8_t* record = record_.data();
    switch (workload) {
      case kAppend:
        if (split_ > 1) {
          AppendInParts(plan, result);
          break;
        }
        directory_->StartTransaction(true, {});
        for (const Row& row : plan.Rows) {
          AppendRow(record, row);
          ++result.Operations;
        }
        directory_->Commit({.ForceFlush = durable_, .LocalOnly = true});
        break;
      case kLookups:
        cursor_->SetIndexNumber(0);
        for (int32_t id : plan.Lookups) {
          ++result.Operations;
          if (!SeekId(*cursor_, record, id)) continue;
          if (cursor_->GetCurRecord(record, false) == TDataCursor::kResultOk) result.Checksum = MixRecord(result.Checksum);
        }
        break;
      case kScanName:
      case kJoin:
        cursor_->SetIndexName("ByName");
        cursor_->ClearRecord(record);
        cursor_->SetFieldData(kName, record, false, false, plan.NameScanStart.c_str());
        Scan(workload == kJoin, [&](int64_t read) { return read < plan.ScanLength; }, nullptr, result);
        break;
      case kScanAmount:
        cursor_->SetIndexName("ByAmount");
        cursor_->ClearRecord(record);
        cursor_->SetFieldData(kAmount, record, false, false, &plan.AmountScanStart);
        Scan(false, [&](int64_t read) { return read < plan.ScanLength; }, nullptr, result);
        break;
      case kLikePrefix: {
        cursor_->SetIndexName("ByName");
        cursor_->ClearRecord(record);
        cursor_->SetFieldData(kName, record, false, false, plan.LikePrefix.c_str());
        Scan(false, [&](int64_t) { return NameHasPrefix(plan.LikePrefix); }, nullptr, result);
        break;
      }
      case kGroupBy: {
        std::array<int64_t, kCategories> counts{}, amounts{};
        std::array<double, kCategories> prices{};
        cursor_->SetIndexNumber(TDataCursor::kNaturalOrder);
        cursor_->SetToBegin();
        while (cursor_->GetNextRecord(record) == TDataCursor::kResultOk) {
          bool isNull = false;
          int32_t category = 0, amount = 0;
          double price = 0;
          cursor_->GetFieldData(kCategory, record, isNull, &category);
          cursor_->GetFieldData(kAmount, record, isNull, &amount);
          cursor_->GetFieldData(kPrice, record, isNull, &price);
          const size_t slot = static_cast<size_t>(category);
          ++counts[slot];
          amounts[slot] += amount;
          prices[slot] += std::round(price * 100.0);
        }
        result.Checksum = SqliteSide::GroupChecksum(counts, amounts, prices, result.Operations);
        break;
      }
      case kFilterKeyOrder:
      case kFilterNatural:
        cursor_->SetIndexNumber(workload == kFilterKeyOrder ? 0 : TDataCursor::kNaturalOrder);
        cursor_->SetToBegin();
        while (cursor_->GetNextRecord(record) == TDataCursor::kResultOk) {
          if (!Accepts(filter_.get())) continue;
          result.Checksum = MixRecord(result.Checksum);
          ++result.Operations;
        }
        break;
      case kRangeFilter:
        cursor_->SetIndexName("ByAmount");
        cursor_->ClearRecord(record);
        cursor_->SetFieldData(kAmount, record, false, false, &plan.AmountScanStart);
        Scan(false, [&](int64_t) { return AmountOf(record) > plan.AmountRangeEnd; }, rangeFilter_.get(), result);
        break;
      case kOpenWarm:
        for (int i = 0; i < kOpenRepeat; ++i) result.Checksum += FirstRow(*directory_, result);
        break;
      case kUpdate:
        cursor_->SetIndexNumber(0);
        directory_->StartTransaction(true, {});
        for (const Row& row : plan.Updates) {
          ++result.Operations;
          // The edit starts from the record as read (its hash is checked).
          if (!SeekId(*cursor_, record, row.Id) || cursor_->GetCurRecord(record, false) != TDataCursor::kResultOk) continue;
          cursor_->GetCurRecord(record, true);
          cursor_->SetFieldData(kName, record, false, false, row.Name.c_str());
          cursor_->SetFieldData(kAmount, record, false, false, &row.Amount);
          cursor_->SetFieldData(kNotes, record, false, false, row.Notes.c_str());
          cursor_->ModifyRecord(record, {.Reposition = false});
        }
        directory_->Commit({.ForceFlush = durable_, .LocalOnly = true});
        break;
      case kDelete:
        cursor_->SetIndexNumber(0);
        directory_->StartTransaction(true, {});
        for (int32_t id : plan.Deletes) {
          ++result.Operations;
          if (!SeekId(*cursor_, record, id) || cursor_->GetCurRecord(record, false) != TDataCursor::kResultOk) continue;
          cursor_->DeleteRecord(record, false);
        }
        directory_->Commit({.ForceFlush = durable_, .LocalOnly = true});
        break;
      case kSetUpdate: {
        directory_->StartTransaction(true, {});
        SeekCategory(kSetUpdateCategory);
        bool more = cursor_->GetCurRecord(record, false) == TDataCursor::kResultOk;
        while (more && CategoryOf(record) == kSetUpdateCategory) {
          cursor_->GetCurRecord(record, true);
          bool isNull = false;
          double price = 0;
          cursor_->GetFieldData(kPrice, record, isNull, &price);
          price *= 1.1;
          cursor_->SetFieldData(kPrice, record, false, false, &price);
          cursor_->ModifyRecord(record, {.Reposition = false});
          ++result.Operations;
          more = cursor_->GetNextRecord(record) == TDataCursor::kResultOk;
        }
        directory_->Commit({.ForceFlush = durable_, .LocalOnly = true});
        break;
      }
      case kSetDelete:
        directory_->StartTransaction(true, {});
        for (;;) {
          SeekCategory(kSetDeleteCategory);
          if (cursor_->GetCurRecord(record, false) != TDataCursor::kResultOk) break;
          if (CategoryOf(record) != kSetDeleteCategory) break;
          cursor_->DeleteRecord(record, false);
          ++result.Operations;
        }
        directory_->Commit({.ForceFlush = durable_, .LocalOnly = true});
        break;
      case kOpenCold:
        for (int i = 0; i < kOpenRepeat; ++i) {
          TDataSession session(&engine_);
          TDataDirectory* directory = session.OpenDataDirectory("Cold", folder_);
          result.Checksum += FirstRow(*directory, result);
        }
        break;
      case kRangeIndexed: {
        cursor_->SetIndexName("ByAmount");
        std::vector<uint8_t> start = cursor_->NewRecord();
        std::vector<uint8_t> end = cursor_->NewRecord();
        const int32_t last = plan.AmountRangeEnd + 1;
        cursor_->SetFieldData(kAmount, start.data(), false, false, &plan.AmountScanStart);
        cursor_->SetFieldData(kAmount, end.data(), false, false, &last);
        cursor_->SetRange({.Start = start.data(), .StartFieldCount = 1, .End = end.data(), .EndFieldCount = 1});
        ReadVisible(result);
        cursor_->ResetRange();
        break;
      }
      case kLikeFilter:
      case kUnindexedFilter: {
        cursor_->SetIndexNumber(TDataCursor::kNaturalOrder);
        // The filter language's LIKE respects case; SQLite's ignores it.
        const std::string text = workload == kLikeFilter ? "UPPER(Name) LIKE UPPER('" + plan.LikePrefix + "%')"
                                                         : "Price >= " + std::to_string(kUnindexedPrice);
        TFilter* filter = cursor_->AddFilter({.Text = text, .CaseInsensitive = true});
        cursor_->ActivateFilter(filter);
        ReadVisible(result);
        cursor_->DropFilter(filter);
        break;
      }
      case kUpdateAll:
        cursor_->SetIndexNumber(TDataCursor::kNaturalOrder);
        directory_->StartTransaction(true, {});
        result.Operations = UpdateAllWalk(record);
        directory_->Commit({.ForceFlush = durable_, .LocalOnly = true});
        break;
      default:
        break;
    }
    return result;
  }

  // Update all's walk, its own function for profilers (callgrind's
  // --toggle-collect).
  [[gnu::noinline]] int64_t UpdateAllWalk(uint8_t* record) {
    int64_t count = 0;
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record) == TDataCursor::kResultOk) {
      cursor_->GetCurRecord(record, true);
      const int32_t amount = AmountOf(record) + 1;
      cursor_->SetFieldData(kAmount, record, false, false, &amount);
      cursor_->ModifyRecord(record, {.Reposition = false});
      ++count;
    }
    return count;
  }

  // Row count and the checksum of every row in primary-key order.
  [[gnu::noinline]] int64_t Contents() {
    cursor_->SetIndexNumber(0);
    cursor_->SetToBegin();
    int64_t count = 0;
    int64_t sum = 0;
    while (cursor_->GetNextRecord(record_.data()) == TDataCursor::kResultOk) {
      ++count;
      sum = MixRecord(sum);
    }
    return count * 1000000007LL + sum;
  }

 private:
  static constexpr int kId = 1;
  static constexpr int kName = 2;
  static constexpr int kAmount = 3;
  static constexpr int kCategory = 4;
  static constexpr int kNotes = 5;
  static constexpr int kPrice = 6;
  static constexpr int kDue = 7;
  static constexpr int kLabel = 2;
  static constexpr int kIndexCount = 4;

  static std::unique_ptr<TDataCursor> OpenTable(TDataDirectory& directory, const std::string& name) {
    auto cursor = std::make_unique<TDataCursor>(directory);
    cursor->SetTableName(name);
    cursor->OpenCursor();
    return cursor;
  }

  void Put(uint8_t* record, const Row& row) {
    cursor_->SetFieldData(kId, record, false, false, &row.Id);
    cursor_->SetFieldData(kName, record, false, false, row.Name.c_str());
    cursor_->SetFieldData(kAmount, record, false, false, &row.Amount);
    cursor_->SetFieldData(kCategory, record, false, false, &row.Category);
    cursor_->SetFieldData(kNotes, record, false, false, row.Notes.c_str());
    cursor_->SetFieldData(kPrice, record, false, false, &row.Price);
    cursor_->SetFieldData(kDue, record, false, false, &row.Due);
  }

  // On the record of that id (primary index active).
  bool SeekId(TDataCursor& cursor, uint8_t* record, int32_t id) {
    cursor.ClearRecord(record);
    cursor.SetFieldData(kId, record, false, false, &id);
    cursor.BuildKey(record, key_.data());
    return cursor.SearchKey(key_.data(), false, false);
  }

  // On the first record of that category (or after where it would be).
  void SeekCategory(int32_t category) {
    uint8_t* record = record_.data();
    cursor_->SetIndexName("ByCategory");
    cursor_->ClearRecord(record);
    cursor_->SetFieldData(kCategory, record, false, false, &category);
    cursor_->BuildKey(record, key_.data());
    cursor_->PadKeyLow(key_.data(), cursor_->KeyDescriptor().Fields.front().KeySize + 1);
    cursor_->SearchKey(key_.data(), true, false);
  }

  int32_t CategoryOf(const uint8_t* record) const {
    bool isNull = false;
    int32_t category = -1;
    cursor_->GetFieldData(kCategory, record, isNull, &category);
    return category;
  }

  int32_t AmountOf(const uint8_t* record) const {
    bool isNull = false;
    int32_t amount = 0;
    cursor_->GetFieldData(kAmount, record, isNull, &amount);
    return amount;
  }

  bool NameHasPrefix(const std::string& prefix) const {
    bool isNull = false;
    char name[kNameSize + 8] = {};
    cursor_->GetFieldData(kName, record_.data(), isNull, name);
    return strncasecmp(name, prefix.c_str(), prefix.size()) == 0;
  }

  // Reads in the active index's order from the first key not below the one
  // the record buffer holds (its first field; the rest lowest) while `more`
  // says so for the record read; a filter, when given, picks the rows that
  // count; `join` adds each row's category label.
  template <typename More>
  void Scan(bool join, More more, TExpToken* filter, Result& result) {
    uint8_t* record = record_.data();
    const TKeyDescriptor& keys = cursor_->KeyDescriptor();
    cursor_->BuildKey(record, key_.data());
    cursor_->PadKeyLow(key_.data(), keys.Fields.front().KeySize + 1);
    cursor_->SearchKey(key_.data(), true, false);
    if (cursor_->GetCurRecord(record, false) != TDataCursor::kResultOk) return;
    int64_t read = 0;
    do {
      if (!more(read)) break;
      ++read;
      if (filter != nullptr && !Accepts(filter)) continue;
      result.Checksum = join ? MixJoined(result.Checksum) : MixRecord(result.Checksum);
      ++result.Operations;
    } while (cursor_->GetNextRecord(record) == TDataCursor::kResultOk);
  }

  int64_t MixJoined(int64_t sum) {
    bool isNull = false;
    int32_t id = 0, amount = 0, category = 0;
    cursor_->GetFieldData(kId, record_.data(), isNull, &id);
    cursor_->GetFieldData(kAmount, record_.data(), isNull, &amount);
    cursor_->GetFieldData(kCategory, record_.data(), isNull, &category);
    char label[kLabelSize + 8] = {};
    if (SeekId(*cats_, catRecord_.data(), category) &&
        cats_->GetCurRecord(catRecord_.data(), false) == TDataCursor::kResultOk) {
      cats_->GetFieldData(kLabel, catRecord_.data(), isNull, label);
    }
    return SqliteSide::MixJoin(sum, id, amount, label);
  }

  int64_t MixRecord(int64_t sum) const { return MixRecordOf(*cursor_, record_.data(), sum); }

  // Every visible record in the active order into the checksum.
  void ReadVisible(Result& result) {
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record_.data()) == TDataCursor::kResultOk) {
      result.Checksum = MixRecord(result.Checksum);
      ++result.Operations;
    }
  }

  static int64_t MixRecordOf(const TDataCursor& cursor, const uint8_t* record, int64_t sum) {
    int32_t id = 0, amount = 0, category = 0, due = 0;
    double price = 0;
    char name[kNameSize + 8] = {};
    char notes[kNotesSize + 8] = {};
    bool isNull = false;
    cursor.GetFieldData(kId, record, isNull, &id);
    cursor.GetFieldData(kName, record, isNull, name);
    cursor.GetFieldData(kAmount, record, isNull, &amount);
    cursor.GetFieldData(kCategory, record, isNull, &category);
    cursor.GetFieldData(kNotes, record, isNull, notes);
    cursor.GetFieldData(kPrice, record, isNull, &price);
    cursor.GetFieldData(kDue, record, isNull, &due);
    int year = 0, month = 0, day = 0;
    DecodeDayNumber(due, year, month, day);
    return Mix(sum, id, amount, category, std::strlen(name), std::strlen(notes), price, YearMonthDay(year, month, day));
  }

  // A new cursor on the table, on its first record in primary-key order.
  int64_t FirstRow(TDataDirectory& directory, Result& result) {
    TDataCursor cursor(directory);
    cursor.SetTableName("Bench");
    cursor.OpenCursor();
    cursor.SetIndexNumber(0);
    cursor.SetToBegin();
    std::vector<uint8_t> record = cursor.NewRecord();
    ++result.Operations;
    if (cursor.GetNextRecord(record.data()) != TDataCursor::kResultOk) return 0;
    return MixRecordOf(cursor, record.data(), 0);
  }

  // ---- Filters: the expression language over the table's stored fields ----

  static bool ResolveColumn(void* owner, TExpToken* node) {
    const TDataCursor& cursor = *static_cast<const TDataCursor*>(owner);
    if (!cursor.HasField(node->Name)) return false;
    const TFieldDefinition& field = cursor.GetFieldDefByName(node->Name);
    node->FieldNumber = static_cast<int16_t>(field.FieldNumber);
    node->DataType = field.DataType;
    node->SetDataSize(field.PhysicalSize);
    return true;
  }

  ExpressionPtr PrepareFilter(const char* text) {
    TExpressionParser parser(nullptr);
    parser.ErrorCode = 10051;
    parser.ErrorContext = "filter expression";
    parser.SetText(text, 1, 1);
    parser.NextToken();
    ExpressionPtr tree(parser.ParseExpression(pfPredicates));
    TExpressionVerifier verifier(nullptr);
    verifier.ErrorCode = 10051;
    verifier.ErrorContext = "filter expression";
    verifier.SetFieldResolver(cursor_.get(), ResolveColumn);
    verifier.Verify(tree.get(), true, true);
    return PrepareExpression(tree.get(), Codec(), TRecordCodec::ReadFieldValue, true, false, cursor_->Locale());
  }

  // The evaluator's owner: the cursor's record layout.
  void* Codec() const { return const_cast<TRecordCodec*>(&cursor_->Codec()); }

  bool Accepts(TExpToken* filter) {
    EvaluateExpression(filter, record_.data(), Codec(), cursor_->Locale(), TRecordCodec::ReadFieldValue);
    return IsConditionTrue(filter);
  }

  void CreateTables() {
    TDataCursor creator(*directory_);
    creator.SetTableName("Bench");
    creator.Modes().Exclusive = true;
    TNewTableOptions options;
    options.IndexPageSize = 4096;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = kId;
    indexes[1].Name = "ByName";
    indexes[1].FieldNumbers[0] = kName;
    indexes[1].CaseInsensitive = true;
    indexes[2].Name = "ByAmount";
    indexes[2].FieldNumbers[0] = kAmount;
    indexes[2].Descending = true;
    indexes[2].FieldDescending[0] = 1;
    indexes[3].Name = "ByCategory";
    indexes[3].FieldNumbers[0] = kCategory;
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(kId, "Id", dtInteger), Field(kName, "Name", dtString, kNameSize),
                         Field(kAmount, "Amount", dtInteger), Field(kCategory, "Category", dtInteger),
                         Field(kNotes, "Notes", dtString, kNotesSize), Field(kPrice, "Price", dtFloat),
                         Field(kDue, "Due", dtDate)},
                        3, indexes);

    TDataCursor cats(*directory_);
    cats.SetTableName("Cats");
    cats.Modes().Exclusive = true;
    TIndexDefinitions catIndexes{};
    catIndexes[0].FieldNumbers[0] = 1;
    cats.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false,
                     {Field(1, "Id", dtInteger), Field(kLabel, "Label", dtString, kLabelSize)}, 0, catIndexes);
    cats.OpenCursor();
    std::vector<uint8_t> record = cats.NewRecord();
    for (int32_t id = 0; id < kCategories; ++id) {
      const std::string label = CategoryLabel(id);
      cats.InitRecord(record.data());
      cats.SetFieldData(1, record.data(), false, false, &id);
      cats.SetFieldData(kLabel, record.data(), false, false, label.c_str());
      cats.AppendRecord(record.data(), {.Reposition = false});
    }
    cats.CloseCursor();
  }

  std::string folder_;
  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<TDataCursor> cats_;
  bool durable_ = false;
  int32_t split_ = 1;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> catRecord_;
  std::vector<uint8_t> key_;
  ExpressionPtr filter_;
  ExpressionPtr rangeFilter_;
};

// ---- Driver -------------------------------------------------------------------------

// Times one workload; after a write the side's contents are read, untimed,
// into the checksum.
template <typename Side>
Result Measure(Side& side, int workload, const Plan& plan) {
  side.Prepare(workload);
  const Stopwatch watch;
  Result result = side.Run(workload, plan);
  result.Seconds = watch.Seconds();
  if (kWorkloads[static_cast<size_t>(workload)].Write) result.Checksum += side.Contents();
  return result;
}

// Per-workload peaks (KORVEX_BENCH_MEMORY=1): freed memory is given back
// and the high-water mark started again before each workload, and read
// after it. The whole run's peak is kept aside first, as each reset loses
// it (the trims can only lower the whole run's peak).
struct PeakWatch {
  bool On = EnvNumber("KORVEX_BENCH_MEMORY", 0) == 1;
  int64_t WholeKiB = 0;
  void Before() {
    if (!On) return;
    WholeKiB = std::max(WholeKiB, StatusKiB("VmHWM"));
    malloc_trim(0);
    ResetPeak();
  }
  void After(SideRun& run, int workload) {
    if (!On) return;
    const int64_t peak = StatusKiB("VmHWM");
    run.WorkloadPeakKiB[static_cast<size_t>(workload)] = std::max(run.WorkloadPeakKiB[static_cast<size_t>(workload)], peak);
    WholeKiB = std::max(WholeKiB, peak);
  }
};

SideRun RunSqlite(const std::filesystem::path& folder, const Settings& settings, PeakWatch& watch) {
  const Plan plan = MakePlan(settings.Rows);
  SideRun run;
  run.PlanKiB = PlanResidentKiB();
  SqliteSide side((folder / "bench.sqlite").string(), settings);
  for (int workload = 0; workload < kWorkloadCount; ++workload) {
    if (!settings.Runs(workload)) continue;
    watch.Before();
    run.Plain[static_cast<size_t>(workload)] = Measure(side, workload, plan);
    watch.After(run, workload);
    if (kWorkloads[static_cast<size_t>(workload)].Write || workload == kOpenCold) {
      run.InTransaction[static_cast<size_t>(workload)] = run.Plain[static_cast<size_t>(workload)];
      continue;
    }
    watch.Before();
    side.BeginRead();
    run.InTransaction[static_cast<size_t>(workload)] = Measure(side, workload, plan);
    side.EndRead();
    watch.After(run, workload);
  }
  return run;
}

SideRun RunEngine(const std::filesystem::path& folder, const Settings& settings, PeakWatch& watch) {
  const Plan plan = MakePlan(settings.Rows);
  SideRun run;
  // The folder is the harness's work (SQLite's file lies in the parent): a
  // plain mkdir, so no library code of the harness counts as the side's.
  // Made before the mark instead, the library calls would also fault in
  // pages the side uses later, hiding them.
  const std::string engineFolder = folder.string() + "/engine";
  run.PlanKiB = PlanResidentKiB();
  if (mkdir(engineFolder.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + engineFolder);
  EngineSide side(engineFolder, settings);
  for (int workload = 0; workload < kWorkloadCount; ++workload) {
    if (!settings.Runs(workload)) continue;
    watch.Before();
    if (workload != kAppend) bench::ProfilerControl("enable");
    run.Plain[static_cast<size_t>(workload)] = Measure(side, workload, plan);
    if (workload != kAppend) bench::ProfilerControl("disable");
    watch.After(run, workload);
  }
  return run;
}

// Runs one side in a child process on a new folder; its results come back
// through a pipe. False when the child failed.
bool RunChild(bool engine, const Settings& settings, SideRun& run) {
  return bench::RunInChild(
      settings.Parent, engine ? "korvex_vs_sqlite_engine" : "korvex_vs_sqlite_sqlite",
      [&](const std::filesystem::path& folder) {
        PeakWatch watch;
        SideRun result = engine ? RunEngine(folder, settings, watch) : RunSqlite(folder, settings, watch);
        result.PeakKiB = std::max<int64_t>(bench::PeakResidentKiB(), watch.WholeKiB);
        result.FilesKiB = bench::FolderKiB(folder);
        return result;
      },
      run);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Both sides, settings.Repeat times each; false when a side failed.
bool RunBoth(const Settings& settings, std::vector<SideRun>& engineRuns, std::vector<SideRun>& sqliteRuns) {
  for (int repetition = 0; repetition < settings.Repeat; ++repetition) {
    SideRun sqlite, engine;
    // The side that runs first alternates, so neither always meets the
    // page cache or the outside load the other left.
    const bool engineFirst = repetition % 2 == 1;
    const bool done = engineFirst ? RunChild(true, settings, engine) && RunChild(false, settings, sqlite)
                                  : RunChild(false, settings, sqlite) && RunChild(true, settings, engine);
    if (!done) {
      std::fprintf(stderr, "A side failed in repetition %d\n", repetition + 1);
      return false;
    }
    sqliteRuns.push_back(sqlite);
    engineRuns.push_back(engine);
  }
  return true;
}

// One workload's medians over the repetitions, and whether every
// repetition read the same on both sides (both SQLite settings).
struct Medians {
  double Engine = 0;
  double Plain = 0;
  double InTransaction = 0;
  bool Same = true;
  double Ratio() const { return Engine / std::max(std::min(Plain, InTransaction), 1e-9); }
};

Medians MediansOf(size_t w, const std::vector<SideRun>& engineRuns, const std::vector<SideRun>& sqliteRuns) {
  std::vector<double> ours, plain, transaction;
  Medians medians;
  for (size_t i = 0; i < engineRuns.size(); ++i) {
    ours.push_back(engineRuns[i].Plain[w].Seconds);
    plain.push_back(sqliteRuns[i].Plain[w].Seconds);
    transaction.push_back(sqliteRuns[i].InTransaction[w].Seconds);
    for (const Result* theirs : {&sqliteRuns[i].Plain[w], &sqliteRuns[i].InTransaction[w]}) {
      medians.Same = medians.Same && theirs->Checksum == engineRuns[i].Plain[w].Checksum &&
                     theirs->Operations == engineRuns[i].Plain[w].Operations;
    }
  }
  medians.Engine = Median(ours);
  medians.Plain = Median(plain);
  medians.InTransaction = Median(transaction);
  return medians;
}

// The large append of settings.Rows rows again as `split` transactions into
// one table: a line with the last transaction's time (its rows go into a
// table that holds all the others). False when a side failed.
bool AppendSplit(Settings settings, int32_t split, bool& same) {
  settings.Split = split;
  settings.Only = 0;  // the append alone
  std::vector<SideRun> engineRuns, sqliteRuns;
  if (!RunBoth(settings, engineRuns, sqliteRuns)) return false;
  std::vector<double> ours, theirs;
  bool equal = true;
  for (size_t r = 0; r < engineRuns.size(); ++r) {
    const Result& engine = engineRuns[r].Plain[kAppend];
    const Result& sqlite = sqliteRuns[r].Plain[kAppend];
    ours.push_back(engine.LastSeconds);
    theirs.push_back(sqlite.LastSeconds);
    equal = equal && engine.Checksum == sqlite.Checksum && engine.Operations == sqlite.Operations;
  }
  same = same && equal;
  const auto [first, end] = SplitRows(static_cast<size_t>(settings.Rows), split, split - 1);
  char name[40];
  std::snprintf(name, sizeof name, "append, last of %d tx", split);
  std::printf("%-30s %8zu %11.1f %11.1f %13.2f %8.2f  %s\n", name, end - first, Median(ours) * 1000.0,
              Median(theirs) * 1000.0, Median(ours) * 1e6 / static_cast<double>(end - first),
              Median(ours) / std::max(Median(theirs), 1e-9), equal ? "same" : "DIFFERS");
  return true;
}

// Appends and updates of every row, each in one transaction, on new tables
// of the row counts KORVEX_BENCH_LARGE lists, in a cache smaller than the
// transaction: the time per row must stay flat as the count grows.
bool RunLargeTransactions(const Settings& base) {
  std::vector<int32_t> counts;
  const char* list = std::getenv("KORVEX_BENCH_LARGE");
  for (const char* p = list != nullptr && *list != 0 ? list : "10000,40000"; *p != 0;) {
    char* end = nullptr;
    const long count = std::strtol(p, &end, 10);
    if (end == p) break;
    if (count >= 100 && count <= 999999) counts.push_back(static_cast<int32_t>(count));
    p = *end == ',' ? end + 1 : end;
  }
  if (counts.empty()) return true;
  Settings settings = base;
  settings.CacheBytes = EnvNumber("KORVEX_BENCH_LARGE_CACHE_KB", 0) << 10;
  settings.Only = 1u << kUpdateAll;
  const auto split = static_cast<int32_t>(std::clamp<int64_t>(EnvNumber("KORVEX_BENCH_LARGE_SPLIT", 1), 1, 1000));
  if (settings.CacheBytes > 0) {
    std::printf("\nLarge transactions: a new table per row count, %lld KiB of cache on each side\n",
                static_cast<long long>(settings.CacheBytes >> 10));
  } else {
    std::printf("\nLarge transactions: a new table per row count, each side's default cache (KORVEX 32 KiB of "
                "data and 64 KiB of index buffers per table, SQLite 2000 KiB)\n");
  }
  std::printf("%-30s %8s %11s %11s %11s %8s %6s\n", "workload", "rows", "KORVEX ms", "SQLite ms", "KORVEX us/row",
              "ratio", "check");
  std::printf("  (peak MiB above plan: each side's resident high-water mark over both transactions, less the plan's)\n");
  if (split > 1) {
    std::printf("  (append, last of %d tx: the same rows appended as %d transactions into one table, the last one's\n"
                "   rows and time: a table of all the other rows grows by them)\n",
                split, split);
  }
  bool same = true;
  for (int32_t count : counts) {
    settings.Rows = count;
    std::vector<SideRun> engineRuns, sqliteRuns;
    if (!RunBoth(settings, engineRuns, sqliteRuns)) return false;
    for (size_t w : {static_cast<size_t>(kAppend), static_cast<size_t>(kUpdateAll)}) {
      const Medians medians = MediansOf(w, engineRuns, sqliteRuns);
      same = same && medians.Same;
      std::printf("%-30s %8d %11.1f %11.1f %13.2f %8.2f  %s\n", kWorkloads[w].Name, count, medians.Engine * 1000.0,
                  medians.Plain * 1000.0, medians.Engine * 1e6 / count, medians.Ratio(),
                  medians.Same ? "same" : "DIFFERS");
    }
    // The side's own peak (above the plan) over both transactions, in MiB.
    std::vector<double> ours, theirs;
    for (size_t r = 0; r < engineRuns.size(); ++r) {
      ours.push_back(static_cast<double>(engineRuns[r].PeakKiB - engineRuns[r].PlanKiB) / 1024);
      theirs.push_back(static_cast<double>(sqliteRuns[r].PeakKiB - sqliteRuns[r].PlanKiB) / 1024);
    }
    std::printf("%-30s %8d %11.1f %11.1f %13s %8.2f\n", "peak MiB above plan", count, Median(ours), Median(theirs), "",
                Median(ours) / std::max(Median(theirs), 1e-9));
    if (split > 1 && !AppendSplit(settings, split, same)) return false;
  }
  return same;
}

// The engine side once in this process (KORVEX_BENCH_INPROCESS=1): its
// peaks in MiB, with the per-workload ones under KORVEX_BENCH_MEMORY=1.
int RunEngineHere(const Settings& settings) {
  std::string pattern = (std::filesystem::path(settings.Parent) / "korvex_vs_sqlite_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  PeakWatch watch;
  SideRun run;
  try {
    run = RunEngine(pattern, settings, watch);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Engine failed: %s\n", error.what());
    std::filesystem::remove_all(pattern);
    return 2;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const int64_t peak = std::max<int64_t>(usage.ru_maxrss, watch.WholeKiB);
  std::printf("KORVEX in this process: peak %.1f MiB with plan, %.1f MiB above plan\n", peak / 1024.0,
              (peak - run.PlanKiB) / 1024.0);
  std::printf("  %-30s %11s%s\n", "workload", "ms", watch.On ? "   peak MiB" : "");
  for (size_t w = 0; w < kWorkloadCount; ++w) {
    if (!settings.Runs(static_cast<int>(w))) continue;
    std::printf("  %-30s %11.1f", kWorkloads[w].Name, run.Plain[w].Seconds * 1000.0);
    if (watch.On) std::printf(" %10.1f", static_cast<double>(run.WorkloadPeakKiB[w]) / 1024);
    std::printf("\n");
  }
  std::filesystem::remove_all(pattern);
  return 0;
}

int Run(const Settings& settings) {
  if (EnvNumber("KORVEX_BENCH_INPROCESS", 0) == 1) return RunEngineHere(settings);
  if (EnvNumber("KORVEX_BENCH_INPROCESS", 0) == 2) {
    Settings large = settings;
    large.CacheBytes = EnvNumber("KORVEX_BENCH_LARGE_CACHE_KB", 0) << 10;
    large.Only = 1u << kUpdateAll;
    return RunEngineHere(large);
  }
  std::printf("Rows: %d; repetitions %d (medians); each side in its own process, a new folder each time\n",
              settings.Rows, settings.Repeat);
  std::printf("  %s\n", EngineSide::Describe(settings).c_str());
  std::printf("  %s\n", SqliteSide::Describe(settings).c_str());
  std::printf("  ratio = KORVEX / the faster SQLite setting (autocommit or read transaction)\n");

  std::vector<SideRun> engineRuns, sqliteRuns;
  if (!RunBoth(settings, engineRuns, sqliteRuns)) return 2;

  std::printf("\n%-30s %8s %11s %11s %11s %8s %6s\n", "workload", "ops", "KORVEX ms", "SQLite ms", "SQLite tx ms",
              "ratio", "check");
  bool mismatch = false;
  for (size_t w = 0; w < kWorkloadCount; ++w) {
    if (!settings.Runs(static_cast<int>(w))) continue;
    const Medians medians = MediansOf(w, engineRuns, sqliteRuns);
    mismatch = mismatch || !medians.Same;
    std::printf("%-30s %8lld %11.1f %11.1f %11.1f %8.2f  %s\n", kWorkloads[w].Name,
                static_cast<long long>(engineRuns[0].Plain[w].Operations), medians.Engine * 1000.0,
                medians.Plain * 1000.0, medians.InTransaction * 1000.0, medians.Ratio(),
                medians.Same ? "same" : "DIFFERS");
  }
  // Peaks in MiB: the whole run's with the plan, and above the plan.
  auto peakRow = [&](const char* name, auto kib) {
    std::vector<double> ours, theirs;
    for (size_t r = 0; r < engineRuns.size(); ++r) {
      ours.push_back(static_cast<double>(kib(engineRuns[r])) / 1024);
      theirs.push_back(static_cast<double>(kib(sqliteRuns[r])) / 1024);
    }
    std::printf("%-30s %8s %11.1f %11.1f %11s %8.2f\n", name, "", Median(ours), Median(theirs), "",
                Median(ours) / std::max(Median(theirs), 1e-9));
  };
  peakRow("peak memory (MiB, with plan)", [](const SideRun& run) { return run.PeakKiB; });
  peakRow("peak memory (MiB, above plan)", [](const SideRun& run) { return run.PeakKiB - run.PlanKiB; });
  peakRow("files at the end (MiB)", [](const SideRun& run) { return run.FilesKiB; });
  if (EnvNumber("KORVEX_BENCH_MEMORY", 0) == 1) {
    std::printf("\nPeak resident memory during each workload (MiB, with plan; SQLite: both settings)\n");
    for (size_t w = 0; w < kWorkloadCount; ++w) {
      if (!settings.Runs(static_cast<int>(w))) continue;
      peakRow(kWorkloads[w].Name, [w](const SideRun& run) { return run.WorkloadPeakKiB[w]; });
    }
  }
  std::printf("\nHow the engine side does what SQL does through its cursor (sql_vs_sqlite: the same as SQL):\n");
  for (const Workload& workload : kWorkloads) {
    if (*workload.EngineNote != 0) std::printf("  %-30s %s\n", workload.Name, workload.EngineNote);
  }
  if (!RunLargeTransactions(settings)) mismatch = true;
  return mismatch ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(ReadSettings(argc, argv)); }
