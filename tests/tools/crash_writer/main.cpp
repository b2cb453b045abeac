// A writer that the crash tests kill: sets up tables "T" and "U" in a folder,
// or runs one write on them and dies at the N-th write call of it (through the
// operating-system layer's replaceable disk calls).
//
//   crash_writer <folder> setup plain|blob|cipher
//   crash_writer <folder> [warm_|other_|dead_|torn_|eio_|full_|paged_|kept_|kept2_]<append|modify|delete|commit2|scattered|grow|spill|spillpages|spillshuffled> <killAt> [durable]
//       scattered: one transaction over records a few units apart in T.
//       grow: one transaction of 60 appends to T (index pages split, the
//       files grow).
//       spill: one transaction of 3000 appends to T between changes of its
//       first records, more than its record cache holds (the rest waits in
//       the spill file until the commit).
//       spillpages: spill, with index pages spilled too once the index
//       cache's budget is full.
//       spillshuffled: one transaction of 3000 appends to T, then a record
//       of each of their groups and of the first ones changed in shuffled
//       order, so the groups spill again in no order of the file; the
//       commit reads the spill in slot order, a few slots a stretch.
//       killAt 0 runs to the end and prints "writes <count>".
//       The prefixes run flushes before the counted write, in the same
//       process: warm_ one write of T (the next flush of T starts from what
//       it left); other_ that, then another process writes T (appends, a
//       modify, a delete); dead_ that, then another process dies at the
//       first table write of its flush of T (its journal reached the disk,
//       nothing else); torn_ no earlier write, and the killed write is
//       half done; eio_ and full_ no earlier write, and the counted write
//       fails with EIO (full_: it and every write after it with ENOSPC)
//       instead of killing: the writer prints "writes" or "error" and
//       ends; kept_ no earlier write in this process, but another
//       process ran grow to its end first and closed the tables (their
//       journals stay, longer than the counted write's); kept2_ that, then
//       one write of T. killAt -1 stops after the prefix.
//   crash_writer <folder> peer
//       the other process of other_.
//   crash_writer <folder> stress <worker> <seed>
//       edits its own ids (worker * 100000 + k) in T and U until killed:
//       first one line "have <table> <id> <amount>" per own record, then for
//       each change group "op <n> <change>;..." before and "ok <n>" (or
//       "fail <n> <code>") after it, a change being "A|M|D <table> <id>
//       <amount>"; every fourth group is a transaction over both tables;
//       after every third it reads its records back ("wrong" lines when
//       they differ from its changes, see CheckOwn).
//
// Both tables: Id INTEGER (primary index), Name STRING(12) (unique index
// "ByName"), Amount INTEGER (index "ByAmount"), with "blob" also a memo
// field, with "cipher" enciphered. Setup appends ids 1 to 300 (name
// "N00001"..., amount id * 7 % 50) and deletes ids 10, 20 and 30, so appends
// reuse the free chain.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/values/data_types.h"
#include "engine/values/engine_error.h"
#include "engine/values/engine_errors.h"
#include "engine/values/field_definition.h"
#include "engine/values/index_definition.h"
#include "tests/tools/common/tool_support.h"

using namespace korvex;

namespace {

TFieldDefinition Field(int number, const std::string& name, uint8_t type, uint16_t size = 0, uint8_t subtype = 0) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.SubType = subtype;
  field.Size = size;
  return field;
}

// The password of the "cipher" layout's tables.
constexpr char kPassword[] = "clave";

void CreateTable(TDataDirectory& directory, const std::string& name, bool blob, bool cipher) {
  TDataCursor creator(directory);
  creator.SetTableName(name);
  creator.Modes().Exclusive = true;
  TNewTableOptions options;
  options.IndexPageSize = 1024;
  options.Encrypted = cipher;
  if (cipher) options.Password = kPassword;
  TIndexDefinitions indexes{};
  indexes[0].FieldNumbers[0] = 1;
  indexes[1].Name = "ByName";
  indexes[1].FieldNumbers[0] = 2;
  indexes[1].Unique = true;
  indexes[2].Name = "ByAmount";
  indexes[2].FieldNumbers[0] = 3;
  std::vector<TFieldDefinition> fields = {Field(1, "Id", dtInteger), Field(2, "Name", dtString, 12),
                                          Field(3, "Amount", dtInteger)};
  if (blob) fields.push_back(Field(4, "Notes", dtBlob, 0, stMemo));
  creator.CreateTable(options, nullptr, TCharSet{}, TCharSet{}, false, fields, 2, indexes);
}

class Writer {
 public:
  Writer(TDataDirectory& directory, const std::string& table) : cursor_(directory) {
    cursor_.SetTableName(table);
    cursor_.OpenCursor();
    record_ = cursor_.NewRecord();
    key_.resize(kMaxKeyLength);
    cursor_.SetIndexNumber(0);
  }

  void Append(int32_t id, int32_t amount) {
    uint8_t* record = record_.data();
    cursor_.InitRecord(record);
    Put(record, id, amount);
    cursor_.AppendRecord(record, {.Reposition = false});
  }
  bool Modify(int32_t id, int32_t amount) {
    if (!Seek(id)) return false;
    uint8_t* record = record_.data();
    cursor_.GetCurRecord(record, true);
    Put(record, id, amount);
    cursor_.ModifyRecord(record, {.Reposition = false});
    return true;
  }
  bool Delete(int32_t id) {
    if (!Seek(id)) return false;
    cursor_.DeleteRecord(record_.data(), false);
    return true;
  }
  // Id and amount of every record with an id in [low, high], in natural
  // order, or by the primary index (keyed); `slots` gets the record number
  // of every id read.
  std::vector<std::pair<int32_t, int32_t>> Rows(int32_t low, int32_t high, bool keyed = false,
                                                std::map<int32_t, int32_t>* slots = nullptr) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    cursor_.SetIndexNumber(keyed ? 0 : TDataCursor::kNaturalOrder);
    cursor_.SetToBegin();
    uint8_t* record = record_.data();
    while (cursor_.GetNextRecord(record) == TDataCursor::kResultOk) {
      int32_t id = 0;
      int32_t amount = 0;
      bool isNull = false;
      cursor_.GetFieldData(1, record, isNull, &id);
      cursor_.GetFieldData(3, record, isNull, &amount);
      if (slots != nullptr) (*slots)[id] = cursor_.GetPhysicalRecordNumber();
      if (id >= low && id <= high) rows.emplace_back(id, amount);
    }
    cursor_.SetIndexNumber(0);
    return rows;
  }
  // The record number the primary index gives the id (0: not found).
  int32_t SlotOf(int32_t id) { return Seek(id) ? cursor_.GetPhysicalRecordNumber() : 0; }

 private:
  void Put(uint8_t* record, int32_t id, int32_t amount) {
    char name[16];
    std::snprintf(name, sizeof name, "N%05d", id);
    cursor_.SetFieldData(1, record, false, false, &id);
    cursor_.SetFieldData(2, record, false, false, name);
    cursor_.SetFieldData(3, record, false, false, &amount);
  }
  bool Seek(int32_t id) {
    uint8_t* record = record_.data();
    cursor_.ClearRecord(record);
    cursor_.SetFieldData(1, record, false, false, &id);
    cursor_.BuildKey(record, key_.data());
    // Synchronised with the other users (SearchKey alone works on what the
    // cursor last read).
    return cursor_.SetToBookmark(key_.data(), false, false) &&
           cursor_.GetCurRecord(record, false) == TDataCursor::kResultOk;
  }

  TDataCursor cursor_;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> key_;
};

// The first bytes of a file, or "-" when it cannot be read.
std::string FileStart(const std::string& path, size_t count) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "-";
  std::vector<unsigned char> bytes(count);
  const size_t read = std::fread(bytes.data(), 1, count, file);
  std::fclose(file);
  std::string text;
  char hex[4];
  for (size_t i = 0; i < read; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
  }
  return text;
}

int32_t CounterAt(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  unsigned char bytes[4] = {};
  const size_t read = std::fread(bytes, 1, 4, file);
  std::fclose(file);
  return read == 4 ? static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24) : -1;
}

// After an engine error: what each table holds against what its files say,
// so a failing run shows the state it failed in.
void PrintState(TDataDirectory& directory) {
  for (const char* name : {"T", "U"}) {
    TDataTable* table = directory.FindTable(name);
    const std::string base = directory.Path() + name;
    std::printf("state %s held data %d index %d; disk data %d index %d; journal %s\n", name,
                table != nullptr && table->IsOpen() ? table->GetDataChangeCount() : -1,
                table != nullptr && table->IsOpen() ? table->GetIndexChangeCount() : -1, CounterAt(base + ".dat"),
                CounterAt(base + ".idx"), FileStart(directory.Path() + (name[0] == 'T' ? "t" : "u") + ".jnl", 16).c_str());
  }
  std::fflush(stdout);
}

// Runs this program again with the arguments (an empty one ends them), its
// output thrown away; the wait status.
int RunSelf(const std::vector<std::string>& arguments) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>("crash_writer")};
    for (const std::string& argument : arguments) {
      if (argument.empty()) break;
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::freopen("/dev/null", "w", stdout);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// A stress worker's records: (table, id) to amount.
using OwnRecords = std::map<std::pair<int, int32_t>, int32_t>;

// Reads the worker's records of both tables back (natural order, then by
// the primary index) and prints "wrong <group> <order> <table> <id> <read>
// <own> at <record number>" for each that differs from `own` (-1: none),
// then "wrong <group> again right|wrong" from a second read (the reader's
// fault or the files'). The others' writes between the reads change none
// of them. "checkfail <group> <code>" when a read fails.
void CheckOwn(Writer* const writers[2], const OwnRecords& own, int32_t low, int32_t high, int64_t group) {
  const char* names[2] = {"T", "U"};
  try {
    for (const bool keyed : {false, true})
      for (int table = 0; table < 2; ++table) {
        std::map<int32_t, int32_t> slots;
        std::map<int32_t, int32_t> read;
        std::map<int32_t, int32_t> should;
        for (const auto& [id, amount] : writers[table]->Rows(low, high, keyed, &slots)) read[id] = amount;
        for (const auto& [key, amount] : own)
          if (key.first == table) should[key.second] = amount;
        if (read == should) continue;
        for (int32_t id = low; id <= high; ++id) {
          const int32_t is = read.contains(id) ? read[id] : -1;
          const int32_t want = should.contains(id) ? should[id] : -1;
          if (is != want)
            std::printf("wrong %lld %s %s %d %d %d at %d\n", static_cast<long long>(group),
                        keyed ? "keyed" : "natural", names[table], id, is, want,
                        slots.contains(id) ? slots[id] : writers[table]->SlotOf(id));
        }
        std::map<int32_t, int32_t> again;
        for (const auto& [id, amount] : writers[table]->Rows(low, high, keyed)) again[id] = amount;
        std::printf("wrong %lld again %s\n", static_cast<long long>(group), again == should ? "right" : "wrong");
      }
  } catch (const EKORVEXEngineError& error) {
    std::printf("checkfail %lld %u\n", static_cast<long long>(group), error.ErrorCode());
  }
  std::fflush(stdout);
}

// SIGUSR1 asks a stress worker to stop between two change groups.
volatile sig_atomic_t stopAsked = 0;

// Edits the worker's own records until the process is killed.
int Stress(TDataDirectory& directory, int32_t worker, uint32_t seed) {
  // Every read under the table's read lock: a listing is not cut short by
  // the others' writes.
  directory.Session().SetStrictChangeDetection(true);
  Writer t(directory, "T");
  Writer u(directory, "U");
  const int32_t low = worker * 100000 + 1;
  const int32_t high = worker * 100000 + 99999;
  std::vector<int32_t> own[2];
  OwnRecords amounts;
  int32_t next = low;
  Writer* const writers[2] = {&t, &u};
  const char* names[2] = {"T", "U"};
  for (int table = 0; table < 2; ++table)
    for (const auto& [id, amount] : writers[table]->Rows(low, high)) {
      std::printf("have %s %d %d\n", names[table], id, amount);
      own[table].push_back(id);
      amounts[{table, id}] = amount;
      next = std::max(next, id + 1);
    }
  std::fflush(stdout);
  uint32_t state = seed * 2654435761u + 1;
  auto random = [&](uint32_t limit) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state % limit;
  };
  signal(SIGUSR1, [](int) { stopAsked = 1; });
  for (int64_t group = 1; !stopAsked; ++group) {
    struct Change {
      char kind;
      int table;
      int32_t id;
      int32_t amount;
    };
    std::vector<Change> changes;
    const bool transaction = group % 4 == 0;
    for (int i = 0; i < (transaction ? 3 : 1); ++i) {
      const int table = static_cast<int>(random(2));
      std::vector<int32_t>& ids = own[table];
      const uint32_t pick = random(10);
      const bool exists = !ids.empty();
      Change change{'A', table, next, static_cast<int32_t>(random(1000))};
      if (exists && pick < 4) change = {'M', table, ids[random(static_cast<uint32_t>(ids.size()))], change.amount};
      else if (exists && pick < 6) change = {'D', table, ids[random(static_cast<uint32_t>(ids.size()))], 0};
      bool repeated = false;
      for (const Change& earlier : changes) repeated = repeated || (earlier.table == table && earlier.id == change.id);
      if (repeated) continue;
      if (change.kind == 'A') ++next;
      changes.push_back(change);
    }
    std::printf("op %lld", static_cast<long long>(group));
    for (const Change& change : changes)
      std::printf(" %c %s %d %d;", change.kind, names[change.table], change.id, change.amount);
    std::printf("\n");
    std::fflush(stdout);
    try {
      if (transaction) directory.StartTransaction(true, {"T", "U"});
      for (const Change& change : changes) {
        Writer& writer = *writers[change.table];
        bool found = true;
        if (change.kind == 'A') writer.Append(change.id, change.amount);
        else if (change.kind == 'M') found = writer.Modify(change.id, change.amount);
        else found = writer.Delete(change.id);
        // A record of this worker that a search cannot find is a fault.
        if (!found) GetDataEngine()->RaiseError(KORVEX_RECNOTFOUND);
      }
      if (transaction) directory.Commit({.LocalOnly = true});
    } catch (const EKORVEXEngineError& error) {
      if (transaction) {
        try {
          directory.Rollback(true);
        } catch (...) {
        }
      }
      std::printf("fail %lld %u\n", static_cast<long long>(group), error.ErrorCode());
      if (error.ErrorCode() != KORVEX_KEYVIOL) PrintState(directory);
      std::fflush(stdout);
      continue;
    }
    for (const Change& change : changes) {
      std::vector<int32_t>& ids = own[change.table];
      if (change.kind == 'A') ids.push_back(change.id);
      if (change.kind == 'D') ids.erase(std::find(ids.begin(), ids.end(), change.id));
      if (change.kind == 'D') amounts.erase({change.table, change.id});
      else amounts[{change.table, change.id}] = change.amount;
    }
    std::printf("ok %lld\n", static_cast<long long>(group));
    std::fflush(stdout);
    // Every third group (after single writes and transactions alike).
    if (group % 3 == 0) CheckOwn(writers, amounts, low, high, group);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 3;
  const std::string folder = argv[1];
  std::string operation = argv[2];
  // Whole lines only: a killed writer never leaves half a line behind.
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
  TDataEngine engine;
  engine.Activate(engine.Settings().LockFileName);
  TDataSession* session = engine.CreateSession();
  session->SetForceBufferFlush(argc > 4 && std::strcmp(argv[4], "durable") == 0);
  session->AddPassword(kPassword);
  TDataDirectory* directory = session->OpenDataDirectory("Crash", folder);
  try {
    if (operation == "setup") {
      const bool blob = std::strcmp(argv[3], "blob") == 0;
      const bool cipher = std::strcmp(argv[3], "cipher") == 0;
      for (const char* name : {"T", "U"}) {
        CreateTable(*directory, name, blob, cipher);
        Writer writer(*directory, name);
        for (int32_t id = 1; id <= 300; ++id) writer.Append(id, id * 7 % 50);
        for (int32_t id : {10, 20, 30}) writer.Delete(id);
      }
      return 0;
    }
    if (operation == "stress") return Stress(*directory, std::atoi(argv[3]), static_cast<uint32_t>(std::atoll(argv[4])));
    // The journals another process left when it closed the tables: larger
    // than the counted write's, their records past what it writes.
    if (operation.starts_with("kept")) {
      const int status = RunSelf({folder, "grow", "0", argc > 4 ? argv[4] : ""});
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 6;
    }
    Writer t(*directory, "T");
    Writer u(*directory, "U");
    if (operation == "peer") {
      t.Append(1500, 9);
      t.Append(1501, 8);
      if (!t.Modify(161, 4343) || !t.Delete(171)) return 4;
      return 0;
    }
    const size_t cut = operation.find('_');
    const std::string prefix = cut == std::string::npos ? std::string() : operation.substr(0, cut);
    const bool torn = prefix == "torn";
    // The counted write fails instead (eio: that one; full: it and every
    // write after it), and the writer goes on to its end.
    const bool failing = prefix == "eio" || prefix == "full";
    // Every index page but one of a flush compared as it is written.
    if (prefix == "paged") TBufferedFile::SetNewImageBudget(0);
    if (!prefix.empty()) {
      operation = operation.substr(cut + 1);
      if (!torn && !failing && prefix != "kept" && !t.Modify(160, 4242)) return 4;
      if (prefix == "other" || prefix == "dead") {
        const int status = RunSelf({folder, prefix == "other" ? "peer" : "modify", prefix == "other" ? "0" : "2",
                                    argc > 4 ? argv[4] : ""});
        const bool ran = prefix == "other" ? WIFEXITED(status) && WEXITSTATUS(status) == 0
                                           : WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!ran) return 6;
      }
      if (std::atoll(argv[3]) < 0) return 0;
    }
    tool_support::KillAtWrite counting(std::atoll(argv[3]), torn, failing ? (prefix == "eio" ? EIO : ENOSPC) : 0,
                                       prefix == "full");
    if (operation == "append") {
      t.Append(1001, 77);
    } else if (operation == "modify") {
      if (!t.Modify(150, 999)) return 4;
    } else if (operation == "delete") {
      if (!t.Delete(151)) return 4;
    } else if (operation == "commit2") {
      directory->StartTransaction(true, {"T", "U"});
      if (!t.Modify(152, 555) || !u.Delete(153)) return 4;
      u.Append(2001, 12);
      directory->Commit({.LocalOnly = true});
    } else if (operation == "grow") {
      directory->StartTransaction(true, {"T"});
      for (int32_t id = 3001; id <= 3060; ++id) t.Append(id, id % 50);
      directory->Commit({.LocalOnly = true});
    } else if (operation == "spill" || operation == "spillpages") {
      if (operation == "spillpages") TBufferedFile::SetTransactionPageBytes(0);
      directory->StartTransaction(true, {"T"});
      for (int32_t id = 1; id <= 300; id += 7)
        if (id % 10 != 0 && !t.Modify(id, id + 1)) return 4;
      for (int32_t id = 10001; id <= 13000; ++id) t.Append(id, id % 50);
      // Changed again once their records were spilled.
      for (int32_t id = 2; id <= 300; id += 11)
        if (id % 10 != 0 && !t.Modify(id, id + 2)) return 4;
      directory->Commit({.LocalOnly = true});
    } else if (operation == "spillshuffled") {
      TDataFile::SetSpillReadBytes(0, 8 << 10);
      directory->StartTransaction(true, {"T"});
      for (int32_t id = 10001; id <= 13000; ++id) t.Append(id, id % 50);
      std::vector<int32_t> ids;
      for (int32_t id = 10001; id <= 13000; id += 64) ids.push_back(id);
      for (int32_t id = 5; id <= 300; id += 64) ids.push_back(id);
      for (size_t i = ids.size() - 1; i > 0; --i) std::swap(ids[i], ids[(i * 7919 + 13) % (i + 1)]);
      for (int32_t id : ids)
        if (!t.Modify(id, id + 5)) return 4;
      if (!t.Delete(12001)) return 4;
      directory->Commit({.LocalOnly = true});
    } else if (operation == "scattered") {
      directory->StartTransaction(true, {"T"});
      for (int32_t id : {140, 143, 149, 170, 200})
        if (!t.Modify(id, id + 3)) return 4;
      if (!t.Delete(145)) return 4;
      directory->Commit({.LocalOnly = true});
    } else {
      return 3;
    }
    std::printf("writes %lld\n", static_cast<long long>(counting.Writes()));
  } catch (const EKORVEXEngineError& error) {
    std::printf("error %u %s\n", error.ErrorCode(), error.what());
    PrintState(*directory);
    return 5;
  }
  return 0;
}
