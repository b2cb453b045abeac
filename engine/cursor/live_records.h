// The live (not deleted) record slots of the tables this process has open,
// kept current by this process's writes, so that a cursor needs no walk of
// the free-record chain to know them. A table file has one set for every
// table object of the process that opens it (each session has its own); the
// set outlives its objects and is taken only while the file is in the state
// it was known for.
//
// A state is the chain's head, the slot and record counts, the data
// header's change counter and the RecordID counter. A write of this process
// moves a set known for the state before it to the state after it; a write
// of another process (or a repair, a bulk change) leaves the table in a
// state no set is known for, and the next cursor walks the chain again.
// Writes inside a transaction move the set too and keep the one from before
// it: a commit keeps the new set, a rollback (the table object counts them)
// takes the old one back when the table is in the state from before. A
// table in memory (or a temporary one) has a set of its own object.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "engine/values/records_bitmap.h"

namespace korvex {

class TDataTable;

struct TLiveRecordsState {
  uint32_t FreeHead = 0;
  uint32_t Slots = 0;
  uint32_t Records = 0;
  int32_t ChangeCount = 0;
  // The RecordID counter: it only grows, so a file another history led to
  // the same counts is not taken for this one.
  uint32_t NextRecordID = 0;
  bool operator==(const TLiveRecordsState&) const = default;
  // The table's state now (inline where the table's class is complete: a
  // write asks twice).
  template <class Table = TDataTable>
  static TLiveRecordsState Of(Table& table) {
    return {table.GetFreeRecord(), table.DataFile().GetUnitCount(), table.GetRecordCount(),
            table.GetDataChangeCount(), table.GetNextRecordID()};
  }
  // No slot is deleted.
  bool AllLive() const { return Records == Slots && (FreeHead == 0 || FreeHead > Slots); }
};

// A table's live set with its count. Once handed to a cursor it never
// changes: the table's next write changes a copy of its own.
struct TLiveSet {
  TRecordsBitmap Bits;
  int32_t Count = 0;  // set bits
};

class TLiveRecordSets {
 public:
  static TLiveRecordSets& Instance();

  // The table's set for `state`, shared; nullptr when none is known (the
  // table's chain must be walked).
  std::shared_ptr<const TLiveSet> Find(TDataTable& table, const TLiveRecordsState& state);
  // The set a cursor walked for `state`, `count` slots live in it.
  void Store(TDataTable& table, const TLiveRecordsState& state, const TRecordsBitmap& bitmap, int32_t count);
  // A write of this process took slot `n` into use (`live`) or gave it back,
  // moving the table from `before` to `after`.
  void NoteWrite(TDataTable& table, const TLiveRecordsState& before, const TLiveRecordsState& after, int32_t n,
                 bool live) {
    NoteWrites(table, before, after, std::span<const int32_t>(&n, 1), live);
  }
  // A run of writes of this process, one after the other with nothing else
  // between, took slots `numbers` into use (`live`) or gave them back,
  // moving the table from `before` to `after`: as NoteWrite for each.
  void NoteWrites(TDataTable& table, const TLiveRecordsState& before, const TLiveRecordsState& after,
                  std::span<const int32_t> numbers, bool live);
  // A write of this process inside a transaction left the table in
  // `state` (a modify): the set known for it is the transaction's from now
  // on, so that its commit, which moves only the change counter, keeps it.
  void NoteUnchangedWrite(TDataTable& table, const TLiveRecordsState& state);
  // The table object's last cursor closes: a set it wrote or walked stays
  // for the file's state (a table in memory's goes).
  void Forget(TDataTable& table);
  // Forgets every set (tests).
  void Clear();

 private:
  struct TEntry {
    // The table of the last write or walk.
    const TDataTable* Table = nullptr;
    std::string File;
    TLiveRecordsState State;
    std::shared_ptr<TLiveSet> Live = std::make_shared<TLiveSet>();
    // Live was handed to a cursor: a write changes a copy.
    bool HandedOut = false;
    // Set by the first write of a transaction: the set before it.
    bool Pending = false;
    // The table object's rollbacks when the transaction began: a count
    // moved since tells its rollback from its commit.
    uint32_t BaseRollbacks = 0;
    TLiveRecordsState BaseState;
    // Only when some slot was deleted before: else every slot of BaseState
    // was live, and a rollback sets them all again.
    TRecordsBitmap Base;
    int32_t BaseCount = 0;
  };
  // The entry's set, its own to change (its bits and count kept, or left
  // for the caller to set).
  static TLiveSet& Writable(TEntry& entry, bool keep = true);
  // The first write of a transaction on the entry's table: the set before
  // it is kept (`state`, the table's state then).
  static void KeepBase(TDataTable& table, const TLiveRecordsState& state, TEntry& entry);
  // A rollback took the table back to the entry's BaseState: so is its set.
  [[gnu::noinline]] static void TakeBase(TEntry& entry);
  // A transaction the entry's set comes from has ended (the table, now in
  // state `now`, flushed since its last write or is out of it): the set is
  // kept, taken back or forgotten.
  static void Settle(TDataTable& table, const TLiveRecordsState& now, TEntry& entry);
  // The sets of the files whose names hash to one shard, under its own
  // mutex: writes to different tables seldom wait for each other.
  struct TShard {
    std::mutex Lock;
    std::list<TEntry> Entries;
  };
  TShard& ShardOf(const std::string& file);
  // The table's entry, moved to the front (most recently used); nullptr
  // when it has none.
  static TEntry* Lookup(TShard& shard, const std::string& file);
  static TEntry& Add(TShard& shard, TDataTable& table, const std::string& file);

  static constexpr size_t kShards = 16;
  static constexpr size_t kMaxTablesPerShard = 8;
  std::array<TShard, kShards> shards_;
};

}  // namespace korvex
