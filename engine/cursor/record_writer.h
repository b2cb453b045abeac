// The record writer of a cursor: appends, posts and deletes its records.
//
// A write takes the table's write lock (outside a transaction) and a lock on
// the record, stamps and checks the new image, takes its slot off the data
// file's free-record chain (or gives the slot back to it), and keeps the
// record's key in every index, each through a B-tree of its own. The engine
// component's triggers run before and after every write; a failure of the
// general exception class is offered to the error trigger, whose action
// retries the whole write from its before trigger, ends it with a silent
// abort (platform::EAbort), or lets the failure reach the caller. Every lock
// and cached record a write takes is given back before that, on every path.
//
// The writer works on its cursor's open table and edit buffers, through the
// cursor's edit state (TEditHost: its edit copy and edit lock) and its
// navigator (where the cursor stands); the cursor's active index is never
// touched by a write.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <exception>
#include <string>

#include "engine/storage/service_hooks.h"
#include "engine/cursor/live_records.h"
#include "engine/values/index_definition.h"
#include "engine/values/md5.h"

namespace korvex {

class TBlobHandles;
class TCursorLocks;
class TCursorNavigator;
class TDataTable;
class TFieldErrors;
class TRecord;
class TRecordCodec;
class TIndexTree;
class TIndexPageStore;
class TKeyDescriptor;
class TTextIndexWords;
struct TCursorModes;

// The cursor as the writer sees it: its table and indexes, its counters and
// edit buffers, the edit state (the edit copy's record lock, the stored
// record and the position's record) and the triggers it runs.
class TEditHost {
 public:
  virtual ~TEditHost() = default;
  // The open table, nullptr while closed.
  virtual TDataTable* Table() const = 0;
  // 11013 when the cursor is read-only.
  virtual void CheckNotReadOnly() const = 0;
  virtual uint8_t GetIndexCount() const = 0;
  virtual bool IsUniqueIndex(int slot) const = 0;
  virtual bool HasTextIndex() const = 0;
  // The counters a write stamps (data_cursor.h).
  virtual void AssignAutoIncValues(uint8_t* record, bool afterWrite) const = 0;
  virtual void AssignRecordID(uint8_t* record, bool afterWrite) const = 0;
  virtual bool TakeNextCounterValue(int slot, const uint8_t* record, uint8_t* image, bool keepAutoInc) const = 0;
  // The edit copy, the new image and the scratch buffer (record size).
  virtual uint8_t* GetEditRecordBuffer() = 0;
  virtual uint8_t* GetNewRecordBuffer() = 0;
  virtual uint8_t* GetScratchRecordBuffer() = 0;
  // This cursor wrote stored record n from a buffer holding `given`.
  virtual void NoteOwnWrite(int32_t n, const MD5Digest& given, const MD5Digest& written) = 0;
  // Stored record n as the cursor's last read left it cached, else nullptr.
  virtual TRecord* NotedStoredRecord(uint32_t n) const = 0;
  // The session edits under the optimistic protocol.
  virtual bool OptimisticLocking() const = 0;
  // The engine component's trigger and error trigger for this cursor.
  virtual void FireTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t recordNumber) = 0;
  virtual void FireErrorTrigger(TErrorTriggerKind kind, int& action, const std::exception& error, uint8_t* record,
                                int32_t recordNumber) = 0;
  virtual const std::string& GetDisplayTableName() const = 0;
  virtual std::string DatabaseDisplayName() const = 0;
  // Fetches stored record n into buffer (never reports a change: writers
  // hold the write lock).
  virtual void ReadStoredRecord(uint32_t n, uint8_t* buffer) = 0;
  // 8708 unless the stored record is live and has the given RecordHash.
  virtual void CheckUnchanged(const uint8_t* stored, const uint8_t* expected) const = 0;
  [[noreturn]] virtual void RaiseNoCurrentRecord() const = 0;
  // Whether this cursor's edit holds the lock of record n; giving the lock
  // back ends that.
  virtual bool EditHoldsLock(int32_t n) const = 0;
  virtual void ReleaseEditLock() = 0;
  // The physical record number of the current record, 0 without one.
  virtual int32_t PositionRecordNumber() const = 0;
  // Forgets the edit copy.
  virtual void ZeroEditCopy() = 0;
};

// How AppendRecord writes a record; the defaults are an ordinary insert.
struct TAppendOptions {
  bool Reposition = true;        // the cursor stands on the new record
  bool KeepSlot = false;         // the stored record keeps the caller's record number slot
  bool KeepAutoInc = false;      // auto-increment fields keep the caller's values
  bool SkipUniqueCheck = false;  // the caller has checked the unique indexes
  bool ComputeHash = true;       // the record gets its RecordHash
  // The caller wrote the BLOB chains the record names for this record alone
  // (a maintenance copy holding the table exclusively). Otherwise a field
  // naming a chain gets a copy of its own.
  bool KeepBlobReferences = false;
  // With Reposition off: the cursor's visible set and the process's live
  // set of the table follow the append at FollowAppends (or the cursor's
  // next write that does not wait), with the appends before it, when no
  // range, filter or trigger needs the record at once. The cursor is not
  // read or moved meanwhile.
  bool FollowLater = false;
};

// How ModifyRecord writes a record; the defaults are an ordinary post.
struct TModifyOptions {
  bool Unlock = true;            // the pessimistic edit lock is released
  bool SkipUniqueCheck = false;
  bool Reposition = true;
  bool ComputeHash = true;       // the record gets its RecordHash again
};

class TRecordWriter {
 public:
  // The collaborators are the cursor's own; the writer reaches the rest of
  // the cursor through `host`.
  TRecordWriter(TEditHost& host, const TCursorModes& modes, const TRecordCodec& codec, TCursorLocks& locks,
                TCursorNavigator& navigator, TBlobHandles& blobs, TTextIndexWords& words, const TFieldErrors& errors);
  ~TRecordWriter();
  TRecordWriter(const TRecordWriter&) = delete;
  TRecordWriter& operator=(const TRecordWriter&) = delete;

  // The cursor's AppendRecord, ModifyRecord, CancelRecord and DeleteRecord.
  void Append(uint8_t* record, const TAppendOptions& options);
  void Modify(const uint8_t* record, const TModifyOptions& options);
  void Cancel();
  void Delete(const uint8_t* record, bool reposition);
  // The appends made with FollowLater and not yet followed: the cursor's
  // visible set and the table's live set take them now, all at once.
  void FollowAppends();
  // The cursor closes: a run not followed is dropped (the table's live set
  // is then unknown, its state having moved on, never wrong).
  void DropAppends() { appendRun_ = {}; }

  // The free-record chain of the data file: its head (the next new record
  // number when the chain is empty), the slot an append writes to, and the
  // way back for a deleted record. TakeFreeRecord returns the cached record
  // pinned, its link holding its own number. ReturnRecord marks the record
  // deleted and, unless the cursor bulk-loads, makes it the chain's head
  // (last in, first out).
  uint32_t GetFreeRecord() const;
  void SetFreeRecord(uint32_t record);
  TRecord* TakeFreeRecord();
  void ReturnRecord(TRecord& record);

  // The B-tree of an index slot (31: the text index) as the writer keeps it,
  // and a record's key in that slot's layout.
  TIndexTree& IndexTree(int slot);
  void BuildIndexKey(int slot, const uint8_t* record, uint8_t* key);
  // The key layout and pages of an index slot as the writer keeps them (a
  // bulk load builds the slot's B-tree from them).
  const TKeyDescriptor& IndexKeys(int slot);
  TIndexPageStore& IndexPages(int slot);
  // Takes stored record n (as `record` holds it) out of the table without
  // triggers: its keys leave every index but `skipSlot` and the text index,
  // its BLOB chains are freed and its slot heads the free chain.
  void RemoveStoredRecord(int32_t n, const uint8_t* record, int skipSlot);

  // Forgets the index trees (the cursor closes); an index whose definition
  // or locale changed is loaded again on its next use anyway.
  void ForgetIndexes();

 private:
  struct TWriteIndex;
  struct TModifyPlan;
  TWriteIndex& Index(int slot);
  TModifyPlan& ModifyPlan(TDataTable& table, int lastSlot, size_t recordSize);
  TModifyPlan& MakeModifyPlan(TDataTable& table, int lastSlot, size_t recordSize);
  // 9729 naming the index ("Primary" without a name) and the table.
  [[noreturn]] void RaiseDuplicateKey(const TWriteIndex& index) const;
  void AppendOnce(uint8_t* record, const TAppendOptions& options);
  void ModifyOnce(const uint8_t* record, int32_t n, const TModifyOptions& options);
  void DeleteOnce(const uint8_t* record, int32_t n, bool reposition);
  // Runs a trigger of the engine component unless the cursor runs none.
  bool TriggersOn() const;
  void RunTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t recordNumber);
  // Runs a write under the error trigger; cleanup runs after every failure,
  // before the error trigger (both callables, called without arguments).
  template <class Write, class Cleanup>
  void RunWithErrorTrigger(TErrorTriggerKind kind, uint8_t* record, int32_t recordNumber, const Write& write,
                           const Cleanup& cleanup);

  // The cursor's open table; KORVEX_OSENOENT while closed.
  TDataTable& Table() const;
  MD5Digest Hash(const uint8_t* record) const;

  TEditHost& edit_;
  const TCursorModes& modes_;
  const TRecordCodec& codec_;
  TCursorLocks& locks_;
  TCursorNavigator& nav_;
  TBlobHandles& blobs_;
  TTextIndexWords& words_;
  const TFieldErrors& errors_;
  std::array<std::unique_ptr<TWriteIndex>, kIndexSlotCount> indexes_;
  std::vector<uint8_t> keyScratch_;  // a modify's old and new keys
  uint64_t indexGeneration_ = 0;  // moves when an index is loaded again or forgotten
  std::unique_ptr<TModifyPlan> modifyPlan_;
  // The table object, change count and rollbacks of the last modify inside
  // a transaction that told the kept live-record set.
  struct TTransactionNote {
    const TDataTable* Table = nullptr;
    int32_t ChangeCount = 0;
    uint32_t Rollbacks = 0;
    bool operator==(const TTransactionNote&) const = default;
  };
  TTransactionNote transactionNote_;
  // The appends waiting for FollowAppends: their records, the table's state
  // before the first and after the last.
  struct TAppendRun {
    std::vector<int32_t> Numbers;
    TLiveRecordsState Before;
    TLiveRecordsState After;
  };
  TAppendRun appendRun_;
};

}  // namespace korvex
