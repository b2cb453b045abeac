// What the stress tests of this folder check after a run: the workers' logs
// replayed into a model of the tables (tests/tools/stress_worker writes
// them), the tables as stored, and the two compared. A worker killed in the
// middle of a change group leaves that group pending: each item it touches
// may be as before or as after it, each counter anywhere between.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/blob_handles.h"
#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "tests/stress/stress_support.h"
#include "tests/tools/stress_worker/stress_layout.h"

namespace korvex::stress {

struct Item {
  int32_t Amount = 0;
  uint32_t MemoSeed = 0;
  int32_t MemoLength = 0;
  bool operator==(const Item&) const = default;
};

inline void PrintTo(const Item& item, std::ostream* out) {
  *out << "amount " << item.Amount << ", memo " << item.MemoLength << " bytes (" << item.MemoSeed << ")";
}

struct Content {
  std::map<int32_t, Item> Items;
  std::map<int32_t, int64_t> Counters;
};

inline int64_t Setting(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value == nullptr ? fallback : std::atoll(value);
}

// What a failed group may fail with: a lock another user held, or (the
// optimistic protocol) a record another user changed since it was read.
inline bool ConflictCode(unsigned code) {
  return code == KORVEX_RECLOCKFAILED || code == KORVEX_LOCKED || code == KORVEX_READLOCK ||
         code == KORVEX_WRITELOCK || code == KORVEX_TRANSLOCK || code == KORVEX_KEYORRECDELETED;
}

struct WorkerFigures {
  int64_t Groups = 0;
  int64_t Changes = 0;
  int64_t Fails = 0;
  int64_t Milliseconds = 0;
  int64_t Reads = 0;
  int64_t Requests = 0;
  std::map<unsigned, int64_t> FailCodes;

  void Add(const WorkerFigures& other) {
    Groups += other.Groups;
    Changes += other.Changes;
    Fails += other.Fails;
    Milliseconds = std::max(Milliseconds, other.Milliseconds);
    Reads += other.Reads;
    Requests += other.Requests;
    for (const auto& [code, count] : other.FailCodes) FailCodes[code] += count;
  }
  // " 10258x3 8708x1" for the conflicts by code.
  std::string Codes() const {
    std::string text;
    for (const auto& [code, count] : FailCodes) text += " " + std::to_string(code) + "x" + std::to_string(count);
    return text;
  }
};

// Applies the changes of an "op <n> <change>;..." line to the model.
inline void ApplyGroup(const std::string& opLine, Content& model) {
  std::istringstream changes(opLine.substr(opLine.find(' ', 3) + 1));
  std::string entry;
  while (std::getline(changes, entry, ';')) {
    std::istringstream words(entry);
    char kind = 0;
    int32_t id = 0;
    if (!(words >> kind >> id)) continue;
    if (kind == 'C') {
      int32_t delta = 0;
      words >> delta;
      model.Counters[id] += delta;
      continue;
    }
    if (kind == 'D' || kind == 'X') {
      model.Items.erase(id);
      continue;
    }
    Item& item = model.Items[id];
    if (kind == 'A') {
      words >> item.Amount >> item.MemoSeed >> item.MemoLength;
      if (item.MemoLength == 0) item.MemoSeed = 0;
    } else if (kind == 'I') {
      item = {};
      words >> item.Amount;
    } else if (kind == 'M' || kind == 'U') {
      words >> item.Amount;
    } else if (kind == 'B') {
      words >> item.MemoSeed >> item.MemoLength;
    }
  }
}

// Applies a worker's acknowledged groups to the model; every failure must be
// a conflict, no read may miss an item, and the log must end with "done" —
// unless the worker was killed: then a group begun and not answered goes to
// `pending` (the "op" line).
inline void ReplayLog(const std::string& path, Content& model, WorkerFigures& figures, std::string& fault,
                      bool killed = false, std::vector<std::string>* pending = nullptr) {
  FILE* log = std::fopen(path.c_str(), "r");
  if (log == nullptr) {
    if (!killed) fault += "no log; ";
    return;
  }
  std::string current;
  long long currentGroup = -1;
  bool done = false;
  char line[1 << 16];
  while (std::fgets(line, sizeof line, log) != nullptr) {
    long long group = 0;
    unsigned code = 0;
    if (std::sscanf(line, "op %lld", &group) == 1) {
      currentGroup = group;
      current = line;
    } else if (std::sscanf(line, "ok %lld", &group) == 1) {
      if (group != currentGroup) fault += "ok of another group; ";
      ApplyGroup(current, model);
      currentGroup = -1;
    } else if (std::sscanf(line, "fail %lld %u", &group, &code) == 2) {
      if (!ConflictCode(code)) fault += std::string("not a conflict: ") + line;
      ++figures.FailCodes[code];
      ++figures.Fails;
      currentGroup = -1;
    } else if (long long fails = 0; std::sscanf(line, "done %" SCNd64 " %" SCNd64 " %lld %" SCNd64 " %" SCNd64 " %" SCNd64,
                                                &figures.Groups, &figures.Changes, &fails, &figures.Milliseconds,
                                                &figures.Reads, &figures.Requests) >= 4) {
      done = true;
    } else if (std::strncmp(line, "slow ", 5) != 0) {
      fault += std::string("unexpected line: ") + line;
    }
  }
  std::fclose(log);
  if (killed && currentGroup >= 0 && pending != nullptr) pending->push_back(current);
  if (!done && !killed) fault += "the worker did not finish; ";
}

// The tables as stored, checked on the way: every index walk holds the same
// records as the natural order (the integer indexes in their order), names
// follow their items, and no record has an id twice.
inline Content ReadTables(TDataDirectory& directory, std::string& fault) {
  using namespace stress_layout;
  Content content;
  TDataCursor items(directory);
  items.SetTableName(kItems);
  items.OpenCursor();
  std::vector<uint8_t> record = items.NewRecord();
  auto walk = [&](uint8_t slot, auto&& each) {
    items.SetIndexNumber(slot);
    items.SetToBegin();
    while (items.GetNextRecord(record.data()) == TDataCursor::kResultOk) each();
  };
  auto intField = [&](TDataCursor& cursor, int field) {
    int32_t value = 0;
    bool isNull = false;
    cursor.GetFieldData(field, record.data(), isNull, &value);
    return value;
  };
  walk(TDataCursor::kNaturalOrder, [&] {
    const int32_t id = intField(items, 1);
    Item item{intField(items, 3), 0, 0};
    char name[32] = {};
    bool isNull = false;
    items.GetFieldData(2, record.data(), isNull, name);
    if (name != ItemName(id, item.Amount)) fault += "item " + std::to_string(id) + ": name " + name + "; ";
    const int32_t size = items.OpenBlob(4, record.data(), kBlobRead);
    std::string memo(static_cast<size_t>(size), '\0');
    if (size > 0) items.GetBlob(4, record.data(), 0, memo.data(), size);
    items.FreeBlob(4, record.data());
    item.MemoLength = size;
    // The memo's seed is not stored: a memo that matches the model's text
    // takes the model's seed.
    item.MemoSeed = memo.empty() ? 0 : std::hash<std::string>{}(memo);
    if (!content.Items.emplace(id, item).second) fault += "item " + std::to_string(id) + " twice; ";
  });
  std::vector<int32_t> natural;
  for (const auto& entry : content.Items) natural.push_back(entry.first);
  for (uint8_t slot : {0, 1, 2}) {
    std::vector<int32_t> ids;
    std::vector<int32_t> keys;
    walk(slot, [&] {
      ids.push_back(intField(items, 1));
      keys.push_back(intField(items, slot == 0 ? 1 : 3));
    });
    if (slot != 1 && !std::is_sorted(keys.begin(), keys.end()))
      fault += "index " + std::to_string(slot) + " out of order; ";
    std::sort(ids.begin(), ids.end());
    if (ids != natural) fault += "index " + std::to_string(slot) + " disagrees with the records; ";
  }
  if (items.GetRecordCount() != static_cast<int32_t>(natural.size())) fault += "record count; ";

  TDataCursor counters(directory);
  counters.SetTableName(kCounters);
  counters.OpenCursor();
  record = counters.NewRecord();
  counters.SetToBegin();
  while (counters.GetNextRecord(record.data()) == TDataCursor::kResultOk)
    content.Counters[intField(counters, 1)] = intField(counters, 2);
  return content;
}

// Memo seeds become the hashes of their texts, as ReadTables gives them.
inline void HashMemos(Content& model) {
  for (auto& [id, item] : model.Items)
    if (item.MemoLength > 0)
      item.MemoSeed = std::hash<std::string>{}(stress_layout::MemoText(item.MemoSeed, item.MemoLength));
}

// Adds a test failure for every difference between the stored tables and
// the model; the items and counters the pending groups touch may also be as
// those groups leave them (`after`, counters anywhere between).
inline void ExpectAsAcknowledged(const Content& found, const Content& model, const Content& after) {
  for (const auto& [id, value] : found.Counters) {
    const auto before = model.Counters.find(id);
    const auto most = after.Counters.find(id);
    const int64_t low = before == model.Counters.end() ? 0 : before->second;
    const int64_t high = most == after.Counters.end() ? low : most->second;
    EXPECT_TRUE(value >= low && value <= high)
        << "counter " << id << " is " << value << ", acknowledged " << low << " (up to " << high << " pending)";
  }
  EXPECT_EQ(found.Counters.size(), model.Counters.size());
  std::vector<int32_t> ids;
  for (const Content* content : {&found, &model, &after})
    for (const auto& entry : content->Items) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto state = [](const Content& content, int32_t id) {
    const auto found = content.Items.find(id);
    return found == content.Items.end() ? std::optional<Item>() : std::optional<Item>(found->second);
  };
  for (const int32_t id : ids) {
    const std::optional<Item> stored = state(found, id);
    const std::optional<Item> acknowledged = state(model, id);
    if (stored == acknowledged || stored == state(after, id)) continue;
    if (!stored) {
      ADD_FAILURE() << "acknowledged item " << id << " is missing";
    } else if (!acknowledged) {
      ADD_FAILURE() << "item " << id << " was never acknowledged";
    } else {
      EXPECT_EQ(*stored, *acknowledged) << "item " << id << " is not as acknowledged";
    }
  }
}

// The tables of the folder, closed by everyone, read in a session of their
// own: as acknowledged (ExpectAsAcknowledged), their indexes in agreement
// and verify clean.
inline void ExpectTablesAsAcknowledged(const std::string& folder, const Content& model, const Content& after) {
  TDataEngine engine;
  engine.Activate("korvex.lck");
  {
    TDataSession session(&engine);
    TDataDirectory* directory = session.OpenDataDirectory("Check", folder);
    std::string fault;
    Content found;
    try {
      found = ReadTables(*directory, fault);
    } catch (const EKORVEXEngineError& error) {
      fault += error.what();
    }
    EXPECT_EQ(fault, "");
    ExpectAsAcknowledged(found, model, after);
    for (const char* table : {stress_layout::kItems, stress_layout::kCounters})
      EXPECT_EQ(VerifyFindings(*directory, table), std::vector<std::string>{}) << table;
  }
  engine.Deactivate();
}

}  // namespace korvex::stress
