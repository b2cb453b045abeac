// The live record sets of the tables of this process (see live_records.h).
#include "engine/cursor/live_records.h"

#include <algorithm>

#include "engine/session/data_table.h"
#include "engine/storage/data_file.h"

namespace korvex {

namespace {

// A table file's set serves every table object of this process that opens
// the file (another session's too). A table in memory or a temporary one is
// known by its object: two such tables may have one name.
// The open data file's name serves without a copy; `scratch` holds any
// other identity.
const std::string& Identity(const TDataTable& table, std::string& scratch) {
  const TDataFile& data = table.DataFile();
  if (!table.Temporary() && !data.InMemory && !data.FileName.empty()) return data.FileName;
  scratch = table.DataFileName();
  if (table.Temporary() || data.InMemory) scratch += "@" + std::to_string(reinterpret_cast<uintptr_t>(&table));
  return scratch;
}

}  // namespace

TLiveRecordSets& TLiveRecordSets::Instance() {
  static TLiveRecordSets sets;
  return sets;
}

TLiveRecordSets::TShard& TLiveRecordSets::ShardOf(const std::string& file) {
  return shards_[std::hash<std::string>{}(file) % kShards];
}

TLiveRecordSets::TEntry* TLiveRecordSets::Lookup(TShard& shard, const std::string& file) {
  std::list<TEntry>& entries = shard.Entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->File != file) continue;
    if (it != entries.begin()) entries.splice(entries.begin(), entries, it);
    return &entries.front();
  }
  return nullptr;
}

TLiveRecordSets::TEntry& TLiveRecordSets::Add(TShard& shard, TDataTable& table, const std::string& file) {
  if (TEntry* entry = Lookup(shard, file)) {
    entry->Table = &table;
    return *entry;
  }
  std::list<TEntry>& entries = shard.Entries;
  if (entries.size() >= kMaxTablesPerShard) entries.pop_back();
  entries.emplace_front();
  entries.front().Table = &table;
  entries.front().File = file;
  return entries.front();
}

void TLiveRecordSets::Settle(TDataTable& table, const TLiveRecordsState& now, TEntry& entry) {
  if (!entry.Pending || entry.Table != &table) return;
  const bool rolledBack = table.GetRollbackCount() != entry.BaseRollbacks;
  // Still in the transaction: nothing flushed since its last write.
  if (!rolledBack && table.InTransaction() && now.ChangeCount == entry.State.ChangeCount) return;
  entry.Pending = false;
  // A commit moves only the change counter; another process's appends
  // after it (slots shuffled to the same head and counts) move the RecordID
  // counter too.
  const bool committed = !rolledBack && now.FreeHead == entry.State.FreeHead && now.Slots == entry.State.Slots &&
                         now.Records == entry.State.Records && now.NextRecordID == entry.State.NextRecordID &&
                         now.ChangeCount != entry.State.ChangeCount;
  if (committed) {
    entry.State = now;
  } else if (rolledBack && now == entry.BaseState) {
    TakeBase(entry);
  } else {
    entry.State = {};
  }
  entry.Base.SetSize(0);
}

TLiveSet& TLiveRecordSets::Writable(TEntry& entry, bool keep) {
  if (entry.HandedOut) {
    auto copy = std::make_shared<TLiveSet>();
    if (keep) {
      copy->Bits.Assign(entry.Live->Bits);
      copy->Count = entry.Live->Count;
    }
    entry.Live = std::move(copy);
    entry.HandedOut = false;
  }
  return *entry.Live;
}

std::shared_ptr<const TLiveSet> TLiveRecordSets::Find(TDataTable& table, const TLiveRecordsState& state) {
  std::string scratch;
  const std::string& file = Identity(table, scratch);
  TShard& shard = ShardOf(file);
  std::lock_guard guard(shard.Lock);
  TEntry* entry = Lookup(shard, file);
  if (entry != nullptr) Settle(table, state, *entry);
  // The set of a transaction's writes is only its own table's.
  if (entry != nullptr && entry->Pending && entry->Table != &table) return nullptr;
  if (entry == nullptr || !(entry->State == state) ||
      entry->Live->Bits.RecordCount() != static_cast<int32_t>(state.Slots)) {
    return nullptr;
  }
  entry->HandedOut = true;
  return entry->Live;
}

void TLiveRecordSets::Store(TDataTable& table, const TLiveRecordsState& state, const TRecordsBitmap& bitmap,
                            int32_t count) {
  std::string scratch;
  const std::string& file = Identity(table, scratch);
  TShard& shard = ShardOf(file);
  std::lock_guard guard(shard.Lock);
  // Another table object's transaction keeps its set until it ends.
  if (TEntry* other = Lookup(shard, file); other != nullptr && other->Pending && other->Table != &table) return;
  TEntry& entry = Add(shard, table, file);
  entry.State = state;
  TLiveSet& live = Writable(entry, false);
  live.Bits.Assign(bitmap);
  live.Count = count;
  entry.Pending = false;
  entry.Base.SetSize(0);
}

void TLiveRecordSets::NoteWrites(TDataTable& table, const TLiveRecordsState& before, const TLiveRecordsState& after,
                                 std::span<const int32_t> numbers, bool live) {
  std::string scratch;
  const std::string& file = Identity(table, scratch);
  TShard& shard = ShardOf(file);
  std::lock_guard guard(shard.Lock);
  TEntry* entry = Lookup(shard, file);
  if (entry != nullptr) Settle(table, before, *entry);
  if (entry != nullptr && entry->Pending && entry->Table != &table) {
    // Another table object's transaction: its outcome is unknown here.
    entry->State = {};
    entry->Pending = false;
    return;
  }
  if (entry == nullptr || !(entry->State == before) ||
      entry->Live->Bits.RecordCount() != static_cast<int32_t>(before.Slots)) {
    // Unknown before: known after only when no slot was deleted before.
    if (!before.AllLive() || (entry != nullptr && entry->Pending)) {
      if (entry != nullptr) {
        entry->State = {};
        entry->Pending = false;
      }
      return;
    }
    entry = &Add(shard, table, file);
    TLiveSet& all = Writable(*entry, false);
    if (!all.Bits.SetSize(static_cast<int32_t>(before.Slots))) {
      entry->State = {};
      return;
    }
    all.Bits.SetAll();
    all.Count = static_cast<int32_t>(before.Slots);
  }
  if (table.InTransaction() && !entry->Pending) KeepBase(table, before, *entry);
  TLiveSet& set = Writable(*entry);
  const int32_t old = set.Bits.RecordCount();
  const bool outside = std::any_of(numbers.begin(), numbers.end(), [&after](int32_t n) {
    return n < 1 || n > static_cast<int32_t>(after.Slots);
  });
  if (numbers.empty() || outside || !set.Bits.SetSize(static_cast<int32_t>(after.Slots))) {
    entry->State = {};
    entry->Pending = false;
    return;
  }
  entry->Table = &table;
  // New slots are in use.
  for (int32_t k = old + 1; k <= static_cast<int32_t>(after.Slots); ++k) set.Bits.SetBit(k);
  if (set.Bits.RecordCount() < old) {
    set.Count = set.Bits.CountSet();
  } else {
    set.Count += set.Bits.RecordCount() - old;
  }
  for (const int32_t n : numbers) {
    if (live == set.Bits.IsSet(n)) continue;
    if (live) {
      set.Bits.SetBit(n);
      ++set.Count;
    } else {
      set.Bits.ClearBit(n);
      --set.Count;
    }
  }
  entry->State = after;
}

void TLiveRecordSets::NoteUnchangedWrite(TDataTable& table, const TLiveRecordsState& state) {
  std::string scratch;
  const std::string& file = Identity(table, scratch);
  TShard& shard = ShardOf(file);
  std::lock_guard guard(shard.Lock);
  TEntry* entry = Lookup(shard, file);
  if (entry == nullptr) return;
  Settle(table, state, *entry);
  if (entry->Pending || !(entry->State == state) ||
      entry->Live->Bits.RecordCount() != static_cast<int32_t>(state.Slots))
    return;
  entry->Table = &table;
  KeepBase(table, state, *entry);
}

void TLiveRecordSets::TakeBase(TEntry& entry) {
  entry.State = entry.BaseState;
  TLiveSet& live = Writable(entry);
  if (!entry.BaseState.AllLive()) {
    live.Bits.Assign(entry.Base);
    live.Count = entry.BaseCount;
  } else if (live.Bits.SetSize(static_cast<int32_t>(entry.BaseState.Slots))) {
    live.Bits.SetAll();
    live.Count = static_cast<int32_t>(entry.BaseState.Slots);
  } else {
    entry.State = {};
  }
}

void TLiveRecordSets::KeepBase(TDataTable& table, const TLiveRecordsState& state, TEntry& entry) {
  entry.Pending = true;
  entry.BaseRollbacks = table.GetRollbackCount();
  entry.BaseState = state;
  if (state.AllLive()) {
    entry.Base.SetSize(0);
  } else {
    entry.Base.Assign(entry.Live->Bits);
    entry.BaseCount = entry.Live->Count;
  }
}

void TLiveRecordSets::Forget(TDataTable& table) {
  std::string scratch;
  const std::string& file = Identity(table, scratch);
  TShard& shard = ShardOf(file);
  std::lock_guard guard(shard.Lock);
  const bool byObject = file != table.DataFileName();
  std::list<TEntry>& entries = shard.Entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->File != file || it->Table != &table) continue;
    // A file's set stays for the next table object that opens the file,
    // which takes it only for the file's state it was known for; a table in
    // memory goes with its object.
    if (!byObject) Settle(table, TLiveRecordsState::Of(table), *it);
    if (byObject || it->Pending) {
      entries.erase(it);
    } else {
      it->Table = nullptr;
    }
    return;
  }
}

void TLiveRecordSets::Clear() {
  for (TShard& shard : shards_) {
    std::lock_guard guard(shard.Lock);
    shard.Entries.clear();
  }
}

}  // namespace korvex
