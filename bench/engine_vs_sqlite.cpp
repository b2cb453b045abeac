// The same workloads on this engine's cursor API and on SQLite, one run, same
// data, same machine, both on files in one temporary folder:
//   append   N rows into a table with a primary key and three secondary
//            indexes (case-insensitive text, descending number, non-unique
//            category), inside one transaction;
//   lookup   N random primary-key lookups reading the whole row;
//   scan     index-order scans of 10 % of the rows, by name and by amount
//            (descending);
//   update   10 % of the rows by primary key (two indexed fields change),
//            inside one transaction;
//   delete   10 % of the rows by primary key, inside one transaction.
// The engine side works as a program does through a cursor of a shared (not
// exclusive) table with the session's default locking: appends without
// repositioning, lookups by SearchKey and GetCurRecord, edits that read the
// record, start the edit (record lock) and post it, deletes of the record
// read; a transaction keeps its record locks until it commits.
// Each workload prints both times, the ratio (engine / SQLite: below 1 the
// engine is faster) and a checksum of what was read or left, which must be
// equal on both sides.
//
// Settings (environment, or the first argument for the row count):
//   KORVEX_BENCH_ROWS      rows N (default 100000, 100 to 999999)
//   KORVEX_BENCH_CACHE_MB  cache of each side in MiB (default 32): SQLite's
//                          page cache; the engine's data and index caches of
//                          the table share it
//   KORVEX_BENCH_DATA_PERCENT  the engine data cache's share in percent
//                          (default 62; the index cache has the rest)
//   KORVEX_BENCH_SYNC=1    durable writes on both: SQLite synchronous=FULL
//                          with a rollback journal on disk, the engine with
//                          ForceBufferFlush (default: SQLite synchronous=OFF
//                          with the journal in memory, no forced flush here)
//   KORVEX_BENCH_DIR       parent folder of the temporary folder
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_error.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_descriptor.h"

namespace {

// ---- Settings and data ------------------------------------------------------------

struct Settings {
  int32_t Rows = 100000;
  int64_t CacheBytes = 32LL << 20;
  int64_t DataPercent = 62;
  bool Durable = false;
  std::string Parent;
};

int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == 0) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  return end != nullptr && *end == 0 && value > 0 ? value : fallback;
}

Settings ReadSettings(int argc, char** argv) {
  Settings settings;
  settings.Rows = static_cast<int32_t>(EnvNumber("KORVEX_BENCH_ROWS", settings.Rows));
  if (argc > 1) settings.Rows = static_cast<int32_t>(std::max(1L, std::strtol(argv[1], nullptr, 10)));
  settings.Rows = std::clamp(settings.Rows, 100, 999999);
  settings.CacheBytes = EnvNumber("KORVEX_BENCH_CACHE_MB", 32) << 20;
  settings.DataPercent = std::clamp<int64_t>(EnvNumber("KORVEX_BENCH_DATA_PERCENT", 62), 1, 99);
  settings.Durable = EnvNumber("KORVEX_BENCH_SYNC", 0) == 1;
  const char* parent = std::getenv("KORVEX_BENCH_DIR");
  settings.Parent = parent != nullptr && *parent != 0 ? parent : std::filesystem::temp_directory_path().string();
  return settings;
}

// A small deterministic generator (the same numbers on every platform).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  uint32_t Below(uint32_t limit) { return static_cast<uint32_t>(Next() % limit); }
  template <typename T>
  void Shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[Below(static_cast<uint32_t>(i))]);
  }

 private:
  uint64_t state_;
};

constexpr int kNameSize = 24;
constexpr int kNotesSize = 60;

struct Row {
  int32_t Id = 0;
  std::string Name;  // unique ignoring case: mixed-case letters, then the id
  int32_t Amount = 0;
  int32_t Category = 0;
  std::string Notes;
};

std::string Letters(Random& random, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const char base = random.Below(2) == 0 ? 'a' : 'A';
    text += static_cast<char>(base + random.Below(26));
  }
  return text;
}

Row MakeRow(Random& random, int32_t id) {
  Row row;
  row.Id = id;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, " %09d", id);
  row.Name = Letters(random, 8) + suffix;
  row.Amount = static_cast<int32_t>(random.Below(2000)) * 1000000 + id;  // unique: scans end alike
  row.Category = static_cast<int32_t>(random.Below(100));
  row.Notes = "Nota " + Letters(random, 20 + static_cast<int>(random.Below(30)));
  return row;
}

bool NameLess(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

// Everything both sides do, decided before either runs.
struct Plan {
  std::vector<Row> Rows;             // in append order (ids shuffled)
  std::vector<int32_t> Lookups;      // N ids
  std::string NameScanStart;         // the scans read Rows / 10 rows from here
  int32_t AmountScanStart = 0;       // descending: amounts not above this
  int32_t ScanLength = 0;
  std::vector<Row> Updates;          // new values for 10 % of the ids
  std::vector<int32_t> Deletes;      // 10 % of the ids
};

Plan MakePlan(int32_t count) {
  Plan plan;
  Random random(2026);
  std::vector<int32_t> ids(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
  random.Shuffle(ids);
  for (int32_t id : ids) plan.Rows.push_back(MakeRow(random, id));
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

  random.Shuffle(ids);
  const size_t tenth = static_cast<size_t>(plan.ScanLength);
  for (size_t i = 0; i < tenth; ++i) {
    Row row = MakeRow(random, ids[i]);
    row.Name = "Mod" + row.Name;
    plan.Updates.push_back(row);
  }
  random.Shuffle(ids);
  plan.Deletes.assign(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(tenth));
  return plan;
}

// ---- Results ------------------------------------------------------------------------

struct Result {
  double Seconds = 0;
  int64_t Checksum = 0;
};

using Clock = std::chrono::steady_clock;

struct Workload {
  std::string Name;
  int64_t Operations = 0;
};

// Checksums mix what was read so both sides can be compared.
int64_t Mix(int64_t sum, int32_t id, int32_t amount, int32_t category, size_t nameLength, size_t notesLength) {
  return sum + id * 7 + amount + category * 1000003LL + static_cast<int64_t>(nameLength * 31 + notesLength);
}

// ---- SQLite -------------------------------------------------------------------------

class SqliteSide {
 public:
  SqliteSide(const std::string& path, const Settings& settings) {
    Check(sqlite3_open(path.c_str(), &db_), "open");
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA cache_size=-" + std::to_string(settings.CacheBytes / 1024));
    Exec(settings.Durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec(settings.Durable ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=MEMORY");
    Exec("CREATE TABLE Bench(Id INTEGER PRIMARY KEY, Name TEXT, Amount INTEGER, Category INTEGER, Notes TEXT)");
    Exec("CREATE INDEX ByName ON Bench(Name COLLATE NOCASE)");
    Exec("CREATE INDEX ByAmount ON Bench(Amount DESC)");
    Exec("CREATE INDEX ByCategory ON Bench(Category)");
  }
  ~SqliteSide() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  static std::string Describe(const Settings& settings) {
    return "SQLite " + std::string(sqlite3_libversion()) + ": page 4096 B, cache_size " +
           std::to_string(settings.CacheBytes / 1024) + " KiB, " +
           (settings.Durable ? "synchronous=FULL, journal_mode=DELETE"
                             : "synchronous=OFF, journal_mode=MEMORY") +
           ", writes in one BEGIN ... COMMIT";
  }

  [[gnu::noinline]] int64_t Append(const Plan& plan) {
    sqlite3_stmt* insert = Prepare("INSERT INTO Bench VALUES(?, ?, ?, ?, ?)");
    Exec("BEGIN");
    for (const Row& row : plan.Rows) {
      sqlite3_bind_int(insert, 1, row.Id);
      sqlite3_bind_text(insert, 2, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, row.Amount);
      sqlite3_bind_int(insert, 4, row.Category);
      sqlite3_bind_text(insert, 5, row.Notes.c_str(), static_cast<int>(row.Notes.size()), SQLITE_STATIC);
      Step(insert, SQLITE_DONE);
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    return 0;
  }

  [[gnu::noinline]] int64_t Lookups(const Plan& plan) {
    sqlite3_stmt* select = Prepare("SELECT Id, Name, Amount, Category, Notes FROM Bench WHERE Id = ?");
    int64_t sum = 0;
    for (int32_t id : plan.Lookups) {
      sqlite3_bind_int(select, 1, id);
      if (sqlite3_step(select) == SQLITE_ROW) sum = MixRow(sum, select);
      sqlite3_reset(select);
    }
    return sum;
  }

  [[gnu::noinline]] int64_t ScanByName(const Plan& plan) {
    sqlite3_stmt* scan = Prepare(
        "SELECT Id, Name, Amount, Category, Notes FROM Bench WHERE Name >= ? COLLATE NOCASE "
        "ORDER BY Name COLLATE NOCASE LIMIT ?");
    sqlite3_bind_text(scan, 1, plan.NameScanStart.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(scan, 2, plan.ScanLength);
    return ReadAll(scan);
  }

  [[gnu::noinline]] int64_t ScanByAmount(const Plan& plan) {
    sqlite3_stmt* scan = Prepare(
        "SELECT Id, Name, Amount, Category, Notes FROM Bench WHERE Amount <= ? ORDER BY Amount DESC LIMIT ?");
    sqlite3_bind_int(scan, 1, plan.AmountScanStart);
    sqlite3_bind_int(scan, 2, plan.ScanLength);
    return ReadAll(scan);
  }

  [[gnu::noinline]] int64_t Updates(const Plan& plan) {
    sqlite3_stmt* update = Prepare("UPDATE Bench SET Name = ?, Amount = ?, Notes = ? WHERE Id = ?");
    Exec("BEGIN");
    for (const Row& row : plan.Updates) {
      sqlite3_bind_text(update, 1, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(update, 2, row.Amount);
      sqlite3_bind_text(update, 3, row.Notes.c_str(), static_cast<int>(row.Notes.size()), SQLITE_STATIC);
      sqlite3_bind_int(update, 4, row.Id);
      Step(update, SQLITE_DONE);
      sqlite3_reset(update);
    }
    Exec("COMMIT");
    return 0;
  }

  [[gnu::noinline]] int64_t Deletes(const Plan& plan) {
    sqlite3_stmt* erase = Prepare("DELETE FROM Bench WHERE Id = ?");
    Exec("BEGIN");
    for (int32_t id : plan.Deletes) {
      sqlite3_bind_int(erase, 1, id);
      Step(erase, SQLITE_DONE);
      sqlite3_reset(erase);
    }
    Exec("COMMIT");
    return 0;
  }

  // Row count and the checksum of every row in primary-key order (after a
  // write, untimed).
  [[gnu::noinline]] int64_t Contents() {
    return Count() * 1000000007LL +
           ReadAll(Prepare("SELECT Id, Name, Amount, Category, Notes FROM Bench ORDER BY Id"));
  }

 private:
  static int64_t MixRow(int64_t sum, sqlite3_stmt* row) {
    return Mix(sum, sqlite3_column_int(row, 0), sqlite3_column_int(row, 2), sqlite3_column_int(row, 3),
               static_cast<size_t>(sqlite3_column_bytes(row, 1)), static_cast<size_t>(sqlite3_column_bytes(row, 4)));
  }

  int64_t ReadAll(sqlite3_stmt* statement) {
    int64_t sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) sum = MixRow(sum, statement);
    return sum;
  }

  int64_t Count() {
    sqlite3_stmt* count = Prepare("SELECT COUNT(*) FROM Bench");
    Step(count, SQLITE_ROW);
    return sqlite3_column_int64(count, 0);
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

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// ---- This engine --------------------------------------------------------------------

using namespace korvex;

TFieldDefinition Field(int number, const std::string& name, uint8_t type, uint16_t size = 0) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.Size = size;
  return field;
}

class EngineSide {
 public:
  static int64_t DataCacheBytes(const Settings& settings) { return settings.CacheBytes * settings.DataPercent / 100; }

  EngineSide(const std::string& folder, const Settings& settings) {
    TEngineSettings engineSettings = engine_.Settings();
    engineSettings.MaxTableDataBufferSize = static_cast<int32_t>(DataCacheBytes(settings));
    engineSettings.MaxTableIndexBufferSize = static_cast<int32_t>(settings.CacheBytes - DataCacheBytes(settings));
    engineSettings.MaxTableDataBufferCount = 1 << 24;
    engineSettings.MaxTableIndexBufferCount = 1 << 24;
    engine_.SetSettings(engineSettings);
    engine_.Activate("korvex.lck");
    session_ = std::make_unique<TDataSession>(&engine_);
    session_->SetForceBufferFlush(settings.Durable);
    directory_ = session_->OpenDataDirectory("Bench", folder, false, false, false);
    CreateTable();
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Bench");
    cursor_->OpenCursor();
    durable_ = settings.Durable;
    record_ = cursor_->NewRecord();
    key_.resize(kMaxKeyLength);
  }
  ~EngineSide() {
    cursor_.reset();
    session_.reset();
    engine_.Deactivate();
  }

  static std::string Describe(const Settings& settings) {
    return "KORVEX: index page 4096 B, data cache " + std::to_string(DataCacheBytes(settings) / 1024) +
           " KiB + index cache " + std::to_string((settings.CacheBytes - DataCacheBytes(settings)) / 1024) +
           " KiB, ForceBufferFlush " +
           (settings.Durable ? "on" : "off") + ", writes in one directory transaction";
  }

  [[gnu::noinline]] int64_t Append(const Plan& plan) {
    directory_->StartTransaction(true, {});
    uint8_t* record = record_.data();
    for (const Row& row : plan.Rows) {
      cursor_->InitRecord(record);
      Put(record, row);
      cursor_->AppendRecord(record, {.Reposition = false});
    }
    directory_->Commit(durable_, true, true);
    return 0;
  }

  [[gnu::noinline]] int64_t Lookups(const Plan& plan) {
    cursor_->SetIndexNumber(0);
    int64_t sum = 0;
    for (int32_t id : plan.Lookups) {
      if (!SeekId(id)) continue;
      if (cursor_->GetCurRecord(record_.data(), false) == TDataCursor::kResultOk) sum = MixRecord(sum);
    }
    return sum;
  }

  [[gnu::noinline]] int64_t ScanByName(const Plan& plan) {
    cursor_->SetIndexName("ByName");
    cursor_->ClearRecord(record_.data());
    cursor_->SetFieldData(kName, record_.data(), false, false, plan.NameScanStart.c_str());
    return Scan(plan.ScanLength);
  }

  [[gnu::noinline]] int64_t ScanByAmount(const Plan& plan) {
    cursor_->SetIndexName("ByAmount");
    cursor_->ClearRecord(record_.data());
    cursor_->SetFieldData(kAmount, record_.data(), false, false, &plan.AmountScanStart);
    return Scan(plan.ScanLength);
  }

  [[gnu::noinline]] int64_t Updates(const Plan& plan) {
    cursor_->SetIndexNumber(0);
    directory_->StartTransaction(true, {});
    uint8_t* record = record_.data();
    for (const Row& row : plan.Updates) {
      // The edit starts from the record as read (its hash is checked).
      if (!SeekId(row.Id) || cursor_->GetCurRecord(record, false) != TDataCursor::kResultOk) continue;
      cursor_->GetCurRecord(record, true);
      cursor_->SetFieldData(kName, record, false, false, row.Name.c_str());
      cursor_->SetFieldData(kAmount, record, false, false, &row.Amount);
      cursor_->SetFieldData(kNotes, record, false, false, row.Notes.c_str());
      cursor_->ModifyRecord(record, {.Reposition = false});
    }
    directory_->Commit(durable_, true, true);
    return 0;
  }

  [[gnu::noinline]] int64_t Deletes(const Plan& plan) {
    cursor_->SetIndexNumber(0);
    directory_->StartTransaction(true, {});
    uint8_t* record = record_.data();
    for (int32_t id : plan.Deletes) {
      if (!SeekId(id) || cursor_->GetCurRecord(record, false) != TDataCursor::kResultOk) continue;
      cursor_->DeleteRecord(record, false);
    }
    directory_->Commit(durable_, true, true);
    return 0;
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

  void Put(uint8_t* record, const Row& row) {
    cursor_->SetFieldData(kId, record, false, false, &row.Id);
    cursor_->SetFieldData(kName, record, false, false, row.Name.c_str());
    cursor_->SetFieldData(kAmount, record, false, false, &row.Amount);
    cursor_->SetFieldData(kCategory, record, false, false, &row.Category);
    cursor_->SetFieldData(kNotes, record, false, false, row.Notes.c_str());
  }

  // On the record of that id (primary index active).
  bool SeekId(int32_t id) {
    uint8_t* record = record_.data();
    cursor_->ClearRecord(record);
    cursor_->SetFieldData(kId, record, false, false, &id);
    cursor_->BuildKey(record, key_.data());
    return cursor_->SearchKey(key_.data(), false, false);
  }

  // Reads `count` records in the active index's order from the first key not
  // below the one the record buffer holds (its first field; the rest lowest).
  int64_t Scan(int32_t count) {
    const TKeyDescriptor& keys = cursor_->KeyDescriptor();
    cursor_->BuildKey(record_.data(), key_.data());
    cursor_->PadKeyLow(key_.data(), keys.Fields.front().KeySize + 1);
    cursor_->SearchKey(key_.data(), true, false);
    int64_t sum = 0;
    if (cursor_->GetCurRecord(record_.data(), false) != TDataCursor::kResultOk) return sum;
    sum = MixRecord(sum);
    for (int32_t read = 1; read < count; ++read) {
      if (cursor_->GetNextRecord(record_.data()) != TDataCursor::kResultOk) break;
      sum = MixRecord(sum);
    }
    return sum;
  }

  int64_t MixRecord(int64_t sum) {
    const uint8_t* record = record_.data();
    int32_t id = 0, amount = 0, category = 0;
    char name[kNameSize + 8] = {};
    char notes[kNotesSize + 8] = {};
    bool isNull = false;
    cursor_->GetFieldData(kId, record, isNull, &id);
    cursor_->GetFieldData(kName, record, isNull, name);
    cursor_->GetFieldData(kAmount, record, isNull, &amount);
    cursor_->GetFieldData(kCategory, record, isNull, &category);
    cursor_->GetFieldData(kNotes, record, isNull, notes);
    return Mix(sum, id, amount, category, std::strlen(name), std::strlen(notes));
  }

  void CreateTable() {
    TDataCursor creator(*directory_);
    creator.SetTableName("Bench");
    creator.Modes().Exclusive = true;
    TDataCursor::TNewTableOptions options;
    options.IndexPageSize = 4096;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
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
                        {Field(1, "Id", dtInteger), Field(2, "Name", dtString, kNameSize),
                         Field(3, "Amount", dtInteger), Field(4, "Category", dtInteger),
                         Field(5, "Notes", dtString, kNotesSize)},
                        3, indexes);
  }

  TDataEngine engine_;
  std::unique_ptr<TDataSession> session_;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
  bool durable_ = false;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> key_;
};

// ---- Driver -------------------------------------------------------------------------

// Times one workload (the sides' workload routines are kept out of line so
// that profiles show each one); after a write the side's contents are read, untimed,
// into the checksum.
template <typename Side, typename Work>
Result Measure(Side& side, bool write, Work work) {
  Result result;
  const Clock::time_point start = Clock::now();
  result.Checksum = work();
  result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (write) result.Checksum += side.Contents();
  return result;
}

template <typename Side>
std::vector<Result> RunAll(Side& side, const Plan& plan) {
  std::vector<Result> results;
  results.push_back(Measure(side, true, [&] { return side.Append(plan); }));
  results.push_back(Measure(side, false, [&] { return side.Lookups(plan); }));
  results.push_back(Measure(side, false, [&] { return side.ScanByName(plan); }));
  results.push_back(Measure(side, false, [&] { return side.ScanByAmount(plan); }));
  results.push_back(Measure(side, true, [&] { return side.Updates(plan); }));
  results.push_back(Measure(side, true, [&] { return side.Deletes(plan); }));
  return results;
}

// "name 1.2 MB, ..." for the files of a folder (with that extension).
std::string FileSizes(const std::filesystem::path& folder, const std::string& extension = "") {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file() || (!extension.empty() && entry.path().extension() != extension)) continue;
    char size[64];
    std::snprintf(size, sizeof size, " %.1f MB", static_cast<double>(entry.file_size()) / (1 << 20));
    text += (text.empty() ? "" : ", ") + entry.path().filename().string() + size;
  }
  return text;
}

int Run(const Settings& settings) {
  std::string pattern = (std::filesystem::path(settings.Parent) / "korvex_vs_sqlite_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::filesystem::path folder = pattern;
  std::filesystem::create_directories(folder / "engine");

  std::printf("Rows: %d; folder %s\n", settings.Rows, folder.c_str());
  std::printf("  %s\n", EngineSide::Describe(settings).c_str());
  std::printf("  %s\n", SqliteSide::Describe(settings).c_str());
  std::fflush(stdout);

  const Plan plan = MakePlan(settings.Rows);
  const int64_t n = settings.Rows;
  const std::vector<Workload> workloads = {
      {"append (1 transaction)", n},
      {"primary-key lookups", static_cast<int64_t>(plan.Lookups.size())},
      {"scan 10% by name", plan.ScanLength},
      {"scan 10% by amount desc", plan.ScanLength},
      {"update 10% (1 transaction)", static_cast<int64_t>(plan.Updates.size())},
      {"delete 10% (1 transaction)", static_cast<int64_t>(plan.Deletes.size())},
  };

  std::vector<Result> sqlite;
  {
    SqliteSide side((folder / "bench.sqlite").string(), settings);
    sqlite = RunAll(side, plan);
  }

  std::vector<Result> engine;
  try {
    EngineSide side((folder / "engine").string(), settings);
    engine = RunAll(side, plan);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Engine failed: %s\n", error.what());
    std::filesystem::remove_all(folder);
    return 2;
  }
  std::printf("\nFiles at the end: KORVEX %s, SQLite %s\n", FileSizes(folder / "engine").c_str(),
              FileSizes(folder, ".sqlite").c_str());
  std::filesystem::remove_all(folder);

  std::printf("\n%-28s %12s %12s %12s %14s %8s\n", "workload", "ops", "KORVEX ms", "SQLite ms", "KORVEX/SQLite",
              "check");
  bool mismatch = false;
  for (size_t i = 0; i < workloads.size(); ++i) {
    const Result& ours = engine[i];
    const Result& theirs = sqlite[i];
    const bool same = ours.Checksum == theirs.Checksum;
    mismatch = mismatch || !same;
    std::printf("%-28s %12lld %12.1f %12.1f %14.2f  %s\n", workloads[i].Name.c_str(),
                static_cast<long long>(workloads[i].Operations), ours.Seconds * 1000.0, theirs.Seconds * 1000.0,
                ours.Seconds / std::max(theirs.Seconds, 1e-9), same ? "same" : "DIFFERS");
  }
  return mismatch ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(ReadSettings(argc, argv)); }
