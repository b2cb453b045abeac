// The workloads of the cursor benchmark (engine_vs_sqlite.cpp) written as
// SQL on both sides: this engine's statements (TQueryStatement, prepared
// once, parameters where SQLite binds them) against SQLite on the same data
// in files of one temporary folder; plus GROUP BY over every row and ORDER
// BY on an indexed and on an unindexed column. Each repetition uses new
// folders; the table prints medians and checks that both sides read the
// same rows (a checksum of every value read).
//
// Table Bench(Id primary key, Name text 24 with a case-insensitive index,
// Amount integer with a descending index, Category integer with an index,
// Notes text 60, Price float, Due date) loaded by the append workload.
// Reads on this engine ask for a live result (the source cursor itself,
// filtered) where the statement allows one, as the programs' grids do; the
// ORDER BY rows show both forms.
//
// Settings (environment, or the first argument for the row count):
//   KORVEX_BENCH_ROWS      rows N (default 100000, 100 to 999999)
//   KORVEX_BENCH_REPEAT    repetitions, medians printed (default 3)
//   KORVEX_BENCH_CACHE_MB  cache of each side in MiB (default 128)
//   KORVEX_BENCH_DIR       parent folder of the temporary folders
//   KORVEX_BENCH_ONLY      workloads to run, numbers from 0 separated by
//                          commas (the append always runs)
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
#include "bench/bench_rows.h"

namespace {

using namespace korvex;

using bench::DayOf;
using bench::Field;
using bench::IsoDate;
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
  for (int32_t id : ids) plan.Rows.push_back(MakeRow(random, id));
  for (int32_t i = 0; i < count / 10; ++i) plan.Lookups.push_back(static_cast<int32_t>(random.Below(count)) + 1);
  plan.ScanLength = std::max(1, count / 10);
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

// ---- Workloads: the SQL of each side ------------------------------------------------------

enum WorkloadId {
  kAppend, kLookups, kScanName, kScanAmount, kLikePrefix, kGroupBy, kFilterKeyOrder, kFilterNatural,
  kRangeFilter, kGroupByDay, kOrderIndexedLive, kOrderIndexedCanned, kOrderUnindexed, kUpdate, kDelete,
  kSetUpdate, kSetDelete, kJoinSmall, kJoinLarge, kInSmall, kInLarge, kWorkloadCount
};

struct Workload {
  const char* Name;
  const char* Korvex;  // the engine's statement ("" for parameterised ones written below)
  const char* Sqlite;
  bool Live;           // the engine asks for a live result
};

const std::array<Workload, kWorkloadCount> kWorkloads = {{
    {"INSERT N (1 transaction)", "INSERT INTO Bench VALUES (?, ?, ?, ?, ?, ?, ?)",
     "INSERT INTO Bench VALUES(?, ?, ?, ?, ?, ?, ?)", false},
    {"SELECT by primary key N/10", "SELECT * FROM Bench WHERE Id = ?", "SELECT * FROM Bench WHERE Id = ?", true},
    {"scan 10% by name", "", "", true},
    {"scan 10% by amount desc", "", "", true},
    {"LIKE prefix (name index)", "", "", true},
    {"GROUP BY category", "SELECT Category, COUNT(*), SUM(Amount), SUM(ROUND(Price * 100, 0)) FROM Bench GROUP BY Category",
     "SELECT Category, COUNT(*), SUM(Amount), SUM(ROUND(Price * 100, 0)) FROM Bench GROUP BY Category", false},
    {"filter FLOAT+DATE, pk order", "SELECT * FROM Bench WHERE Price >= 2500.0 AND Due < '2025-01-01' ORDER BY Id",
     "SELECT * FROM Bench WHERE Price >= 2500.0 AND Due < '2025-01-01' ORDER BY Id", true},
    {"filter FLOAT+DATE, natural", "SELECT * FROM Bench WHERE Price >= 2500.0 AND Due < '2025-01-01'",
     "SELECT * FROM Bench WHERE Price >= 2500.0 AND Due < '2025-01-01'", true},
    {"amount range 10% + filter", "", "", true},
    {"GROUP BY day, MIN and MAX", "SELECT Due, COUNT(*), MIN(Amount), MAX(Price) FROM Bench GROUP BY Due",
     "SELECT Due, COUNT(*), MIN(Amount), MAX(Price) FROM Bench GROUP BY Due", false},
    {"ORDER BY indexed (live)", "SELECT * FROM Bench ORDER BY Amount DESC",
     "SELECT * FROM Bench ORDER BY Amount DESC", true},
    {"ORDER BY indexed (canned)", "SELECT * FROM Bench ORDER BY Amount DESC",
     "SELECT * FROM Bench ORDER BY Amount DESC", false},
    {"ORDER BY unindexed", "SELECT * FROM Bench ORDER BY Price, Id", "SELECT * FROM Bench ORDER BY Price, Id", false},
    {"UPDATE 10% by key (1 tx)", "UPDATE Bench SET Name = ?, Amount = ?, Notes = ? WHERE Id = ?",
     "UPDATE Bench SET Name = ?, Amount = ?, Notes = ? WHERE Id = ?", false},
    {"DELETE 10% by key (1 tx)", "DELETE FROM Bench WHERE Id = ?", "DELETE FROM Bench WHERE Id = ?", false},
    {"UPDATE by category", "UPDATE Bench SET Price = Price * 1.1 WHERE Category = 7",
     "UPDATE Bench SET Price = Price * 1.1 WHERE Category = 7", false},
    {"DELETE by category", "DELETE FROM Bench WHERE Category = 8", "DELETE FROM Bench WHERE Category = 8", false},
    // Joins and IN sub-queries: Small holds one row per category (N x 100).
    {"JOIN N x 100", "SELECT b.Id, s.Label FROM Bench b JOIN Small s ON b.Category = s.Id",
     "SELECT b.Id, s.Label FROM Bench b JOIN Small s ON b.Category = s.Id", false},
    {"JOIN N x N (indexed)", "SELECT a.Id, b.Id FROM Bench a JOIN Bench b ON a.Amount = b.Amount",
     "SELECT a.Id, b.Id FROM Bench a JOIN Bench b ON a.Amount = b.Amount", false},
    {"IN sub-query N x 100", "SELECT Id FROM Bench WHERE Category IN (SELECT Id FROM Small WHERE Label < 'M')",
     "SELECT Id FROM Bench WHERE Category IN (SELECT Id FROM Small WHERE Label < 'M')", false},
    {"IN sub-query N x N", "SELECT Id FROM Bench WHERE Amount IN (SELECT Amount FROM Bench WHERE Category < 50)",
     "SELECT Id FROM Bench WHERE Amount IN (SELECT Amount FROM Bench WHERE Category < 50)", false},
}};

// The label of category n in the table Small.
std::string SmallLabel(int32_t n) { return std::string(1, static_cast<char>('A' + n % 26)) + std::to_string(n); }

struct Result {
  double Seconds = 0;
  int64_t Checksum = 0;
  int64_t Rows = 0;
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
    Exec("CREATE TABLE Bench(Id INTEGER PRIMARY KEY, Name TEXT COLLATE NOCASE, Amount INTEGER, Category INTEGER, "
         "Notes TEXT, Price REAL, Due TEXT)");
    Exec("CREATE INDEX ByName ON Bench(Name)");
    Exec("CREATE INDEX ByAmount ON Bench(Amount DESC)");
    Exec("CREATE INDEX ByCategory ON Bench(Category)");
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
    switch (workload) {
      case kAppend: {
        sqlite3_stmt* insert = Prepare(w.Sqlite);
        Exec("BEGIN");
        for (const Row& row : plan.Rows) {
          const std::string due = IsoDate(row.Due);
          sqlite3_bind_int(insert, 1, row.Id);
          sqlite3_bind_text(insert, 2, row.Name.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int(insert, 3, row.Amount);
          sqlite3_bind_int(insert, 4, row.Category);
          sqlite3_bind_text(insert, 5, row.Notes.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_double(insert, 6, row.Price);
          sqlite3_bind_text(insert, 7, due.c_str(), -1, SQLITE_TRANSIENT);
          Step(insert);
          sqlite3_reset(insert);
          ++result.Rows;
        }
        Exec("COMMIT");
        sqlite3_finalize(insert);
        break;
      }
      case kLookups: {
        sqlite3_stmt* select = Prepare(w.Sqlite);
        for (int32_t id : plan.Lookups) {
          sqlite3_bind_int(select, 1, id);
          ReadRows(select, mix, result);
          sqlite3_reset(select);
        }
        sqlite3_finalize(select);
        break;
      }
      case kScanName:
        RunSql("SELECT * FROM Bench WHERE Name >= '" + plan.NameScanStart + "' ORDER BY Name LIMIT " +
                   std::to_string(plan.ScanLength),
               mix, result);
        break;
      case kScanAmount:
        RunSql("SELECT * FROM Bench WHERE Amount <= " + std::to_string(plan.AmountScanStart) +
                   " ORDER BY Amount DESC LIMIT " + std::to_string(plan.ScanLength),
               mix, result);
        break;
      case kLikePrefix:
        RunSql("SELECT * FROM Bench WHERE Name LIKE '" + plan.LikePrefix + "%'", mix, result);
        break;
      case kRangeFilter:
        RunSql("SELECT * FROM Bench WHERE Amount <= " + std::to_string(plan.AmountScanStart) + " AND Amount > " +
                   std::to_string(plan.AmountRangeEnd) + " AND Category < 50 ORDER BY Amount DESC",
               mix, result);
        break;
      case kUpdate: {
        sqlite3_stmt* update = Prepare(w.Sqlite);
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
      case kDelete: {
        sqlite3_stmt* erase = Prepare(w.Sqlite);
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
      case kSetUpdate:
      case kSetDelete:
        Exec("BEGIN");
        Exec(w.Sqlite);
        result.Rows = sqlite3_changes(db_);
        Exec("COMMIT");
        break;
      default:
        RunSql(w.Sqlite, mix, result);
        break;
    }
    result.Checksum = mix.Sum;
    return result;
  }

 private:
  void RunSql(const std::string& sql, Mixer& mix, Result& result) {
    sqlite3_stmt* statement = Prepare(sql);
    ReadRows(statement, mix, result);
    sqlite3_finalize(statement);
  }
  static void ReadRows(sqlite3_stmt* statement, Mixer& mix, Result& result) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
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
          default: {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            int year = 0, month = 0, day = 0;
            if (text && std::strlen(text) == 10 && std::sscanf(text, "%d-%d-%d", &year, &month, &day) == 3)
              mix.Integer(DayOf(year, month, day));
            else
              mix.Text(text);
          }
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
    CreateTable();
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
    switch (workload) {
      case kAppend: {
        TQueryStatement& insert = Statement(w.Korvex, false);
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
      case kLookups: {
        TQueryStatement& select = Statement(w.Korvex, w.Live);
        for (int32_t id : plan.Lookups) {
          params_.Clear();
          params_.Integer(id);
          ReadRows(*Execute(select, &params_.Values()), mix, result);
        }
        break;
      }
      case kScanName:
        RunSql("SELECT * FROM Bench WHERE UPPER(Name) >= '" + plan.NameScanStart + "' ORDER BY Name NOCASE TOP " +
                   std::to_string(plan.ScanLength),
               w.Live, mix, result);
        break;
      case kScanAmount:
        RunSql("SELECT * FROM Bench WHERE Amount <= " + std::to_string(plan.AmountScanStart) +
                   " ORDER BY Amount DESC TOP " + std::to_string(plan.ScanLength),
               w.Live, mix, result);
        break;
      case kLikePrefix:
        RunSql("SELECT * FROM Bench WHERE UPPER(Name) LIKE '" + plan.LikePrefix + "%'", w.Live, mix, result);
        break;
      case kRangeFilter:
        RunSql("SELECT * FROM Bench WHERE Amount <= " + std::to_string(plan.AmountScanStart) + " AND Amount > " +
                   std::to_string(plan.AmountRangeEnd) + " AND Category < 50 ORDER BY Amount DESC",
               w.Live, mix, result);
        break;
      case kUpdate: {
        TQueryStatement& update = Statement(w.Korvex, false);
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
      case kDelete: {
        TQueryStatement& erase = Statement(w.Korvex, false);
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
      case kSetUpdate:
      case kSetDelete: {
        Exec("START TRANSACTION");
        TQueryStatement& statement = Statement(w.Korvex, false);
        Execute(statement, nullptr);
        result.Rows = statement.RowsAffected;
        Exec("COMMIT");
        break;
      }
      default:
        RunSql(w.Korvex, w.Live, mix, result);
        break;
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
    TDataCursor* cursor = nullptr;
    statement.Execute(cursor, values);
    return cursor;
  }
  void Exec(const std::string& sql) {
    TQueryStatement statement(*directory_);
    statement.Prepare(sql);
    Execute(statement, nullptr);
  }
  void RunSql(const std::string& sql, bool live, Mixer& mix, Result& result) {
    TQueryStatement& statement = Statement(sql, live);
    ReadRows(*Execute(statement, nullptr), mix, result);
    statements_.pop_back();
  }
  void ReadRows(TDataCursor& cursor, Mixer& mix, Result& result) {
    record_.resize(static_cast<size_t>(cursor.RecordSize()));
    uint8_t value[600];
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record_.data()) == TDataCursor::kResultOk) {
      for (int n = 1; n <= cursor.FieldCount(); ++n) {
        const TCursorField& field = cursor.CursorField(n);
        if (field.Hidden) continue;
        bool isNull = false;
        cursor.GetFieldData(n, record_.data(), isNull, value);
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
  void CreateTable() {
    TDataCursor creator(*directory_);
    creator.SetTableName("Bench");
    creator.Modes().Exclusive = true;
    TNewTableOptions options;
    options.IndexPageSize = 4096;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    indexes[1].Name = "ByName";
    indexes[1].FieldNumbers[0] = 2;
    indexes[1].CaseInsensitive = true;
    indexes[2].Name = "ByAmount";
    indexes[2].FieldNumbers[0] = 3;
    indexes[2].Descending = true;
    indexes[2].FieldDescending[0] = 1;
    indexes[3].Name = "ByCategory";
    indexes[3].FieldNumbers[0] = 4;
    creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false,
                        {Field(1, "Id", dtInteger), Field(2, "Name", dtString, 24), Field(3, "Amount", dtInteger),
                         Field(4, "Category", dtInteger), Field(5, "Notes", dtString, 60), Field(6, "Price", dtFloat),
                         Field(7, "Due", dtDate)},
                        3, indexes);
    TDataCursor small(*directory_);
    small.SetTableName("Small");
    small.Modes().Exclusive = true;
    TIndexDefinitions smallIndexes{};
    smallIndexes[0].FieldNumbers[0] = 1;
    smallIndexes[0].Unique = true;
    small.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false,
                      {Field(1, "Id", dtInteger), Field(2, "Label", dtString, 12)}, 0, smallIndexes);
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

  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
  Parameters params_;
  std::vector<uint8_t> record_;
};

// ---- Driver -------------------------------------------------------------------------------

template <typename Side>
std::array<Result, kWorkloadCount> RunSide(Side& side, const Plan& plan, const Settings& settings) {
  std::array<Result, kWorkloadCount> results{};
  for (int workload = 0; workload < kWorkloadCount; ++workload) {
    if (!settings.Runs(workload)) continue;
    const Clock::time_point start = Clock::now();
    Result result = side.Run(workload, plan);
    result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    results[static_cast<size_t>(workload)] = result;
  }
  return results;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int Run(const Settings& settings) {
  std::printf("Rows: %d; repetitions %d (medians); new folders each time\n", settings.Rows, settings.Repeat);
  std::printf("  %s\n  %s\n", EngineSide::Describe(settings).c_str(), SqliteSide::Describe(settings).c_str());
  const Plan plan = MakePlan(settings.Rows);
  std::vector<std::array<Result, kWorkloadCount>> ours, theirs;
  for (int repetition = 0; repetition < settings.Repeat; ++repetition) {
    std::string pattern = (std::filesystem::path(settings.Parent) / "korvex_sql_vs_sqlite_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    const std::filesystem::path folder = pattern;
    std::filesystem::create_directories(folder / "engine");
    try {
      {
        SqliteSide sqlite((folder / "bench.sqlite").string(), settings);
        theirs.push_back(RunSide(sqlite, plan, settings));
      }
      {
        EngineSide engine((folder / "engine").string() + "/", settings);
        ours.push_back(RunSide(engine, plan, settings));
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "failed: %s\n", error.what());
      std::filesystem::remove_all(folder);
      return 2;
    }
    std::filesystem::remove_all(folder);
  }
  std::printf("\n%-30s %8s %11s %11s %8s %6s\n", "workload", "rows", "KORVEX ms", "SQLite ms", "ratio", "check");
  bool mismatch = false;
  for (size_t w = 0; w < kWorkloadCount; ++w) {
    if (!settings.Runs(static_cast<int>(w))) continue;
    std::vector<double> a, b;
    bool same = true;
    for (size_t r = 0; r < ours.size(); ++r) {
      a.push_back(ours[r][w].Seconds);
      b.push_back(theirs[r][w].Seconds);
      same = same && ours[r][w].Rows == theirs[r][w].Rows && ours[r][w].Checksum == theirs[r][w].Checksum;
    }
    mismatch = mismatch || !same;
    std::printf("%-30s %8lld %11.1f %11.1f %8.2f  %s\n", kWorkloads[w].Name, static_cast<long long>(ours[0][w].Rows),
                Median(a) * 1000, Median(b) * 1000, Median(a) / std::max(Median(b), 1e-9), same ? "same" : "DIFFERS");
  }
  return mismatch ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(ReadSettings(argc, argv)); }
