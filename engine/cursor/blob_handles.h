// The BLOB handles of a cursor: BLOB, memo and graphic values opened into
// memory, read and changed there, and written back by the record's append,
// modify or delete.
//
// A BLOB field's 8 value bytes in a record buffer hold the first block of its
// chain and the stamp the chain was written with. While a handle of this
// cursor is open for the value, the first four bytes hold the handle's
// identifier negated (NULL while the content is empty). Opening the same
// value again takes another reference on the same handle.
//
// The write path works only on the handles the written record's own fields
// hold: a modify rewrites (or frees) the chain the stored record refers to,
// an append writes new chains, and a delete frees the stored record's chains.
// On a modify, fields that hold no handle keep what the stored record has; on
// an append such a field that names a stored chain gets an engine-owned
// handle holding a copy of the value (AdoptStoredValues), so that no two
// records share a chain, unless the caller wrote that chain for the new
// record itself (TAppendOptions::KeepBlobReferences).
//
// Readers detect a chain rewritten meanwhile by its blocks' stamps: the
// record is read again and the chain once more; a record deleted or replaced
// meanwhile raises 8708.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/values/field_definition.h"
#include "engine/values/record_layout.h"

namespace korvex {

class TCursorLocks;
class TDataTable;
class TEngineCore;

// Open modes of a handle.
inline constexpr uint8_t kBlobRead = 1;
inline constexpr uint8_t kBlobReadWrite = 2;
inline constexpr uint8_t kBlobTriggerView = 3;

// What the handles read of their cursor: its table, field list, stored and
// current records, and the names its errors carry.
class TBlobHost {
 public:
  virtual ~TBlobHost() = default;
  // The open table, nullptr while closed.
  virtual TDataTable* Table() const = 0;
  virtual int FieldCount() const = 0;
  virtual int32_t RecordSize() const = 0;
  // Field n of the field list (1-based; 9985 outside it).
  virtual const TFieldDefinition& GetFieldDef(int n) const = 0;
  // The table's own field at position n (9985 when none).
  virtual const TFieldDefinition& GetPhysicalFieldDef(int n) const = 0;
  virtual bool IsTextIndexedField(int32_t fieldNumber) const = 0;
  virtual uint32_t GetPhysicalRecordCount() const = 0;
  // Stored record n into buffer; false when another user changed the table
  // meanwhile.
  virtual bool ReadRecord(uint32_t n, bool readAhead, bool forWrite, uint8_t* buffer, int direction) = 0;
  // The record the cursor stands on and its physical number.
  virtual const uint8_t* GetCurrentRecordBuffer() const = 0;
  virtual int32_t GetPhysicalRecordNumber() const = 0;
  virtual TEngineCore& EngineCore() const = 0;
  virtual const std::string& GetDisplayTableName() const = 0;
  virtual std::string DatabaseDisplayName() const = 0;
};

class TBlobHandles {
 public:
  static constexpr int kMaxOpenBlobs = 128;

  // `changes` is the cursor as the block caches ask it for changes.
  TBlobHandles(TBlobHost& host, TBufferCursor& changes, TCursorLocks& locks)
      : host_(host), changes_(changes), locks_(locks) {}
  TBlobHandles(const TBlobHandles&) = delete;
  TBlobHandles& operator=(const TBlobHandles&) = delete;

  // The cursor's BLOB operations (data_cursor.h).
  int32_t Open(int field, uint8_t* record, uint8_t mode, bool physical, bool engineOwned);
  void Free(int field, uint8_t* record, bool physical);
  int32_t Get(int field, const uint8_t* record, int32_t offset, void* destination, int32_t length,
              bool physical);
  void Put(int field, uint8_t* record, int32_t offset, const void* source, int32_t length, bool physical);
  void Truncate(int field, uint8_t* record, int32_t length, bool physical);
  int32_t Size(int field, const uint8_t* record, bool physical);
  void FreeAll(bool all);
  void FreeUnmodified(uint8_t* record);
  // OpenAll notes each reference it takes; ReleaseTriggerViews gives them
  // back (the write that ran the triggers ends, in every case), a field
  // whose handle goes getting its chain reference again.
  void OpenAll(uint8_t* record, bool physical);
  void ReleaseTriggerViews() {
    if (!views_.empty()) ReleaseViews();
  }
  void ReleaseHandles(uint8_t* record, bool physical);

  // The value of a BLOB field of `record` (expressions, computed fields):
  // the content of the handle it holds, else its stored chain, read without
  // opening a handle.
  void ReadValue(const TFieldDefinition& field, const uint8_t* record, std::vector<uint8_t>& out);

  // The handle a field value names, nullptr when it names none of this
  // cursor's.
  TBlobBuffer* FindByValue(int32_t value) const;
  int OpenCount() const { return static_cast<int>(handles_.size()); }

  // ---- Write path (the writer holds the table's write lock) -------------------
  // Writes the BLOBs of `image` before it is stored and puts chain references
  // into its fields; `stored` is the record as stored (nullptr for an append).
  // True when a block was written or freed.
  bool WriteRecordBlobs(uint8_t* image, const uint8_t* stored, int32_t recordNumber);
  // After the write is flushed: the written handles take their new chains
  // and are unmodified again (a failed write leaves them as they were, to be
  // posted again); the engine's own handles are freed.
  void CommitWrite() {
    if (!pending_.empty() || !handles_.empty()) CommitPending();
  }
  // A BLOB field the caller set to null (no handle, no reference) over a
  // stored value gets an engine-owned handle holding the stored value as
  // read and emptied: the modify then frees the chain and takes the value's
  // words out of the text index.
  void EmptyClearedValues(uint8_t* image, const uint8_t* stored);
  // The fields of a record about to be appended that name a stored chain
  // instead of a handle get an engine-owned, modified handle holding a copy
  // of the value: the append writes a chain of its own and indexes the
  // words. A null field's stale reference is cleared. 10030 for a handle
  // that is none of this cursor's, 8708 when the chain was rewritten since
  // the caller read it. Returns the handles made.
  std::vector<int32_t> AdoptStoredValues(uint8_t* image);
  // Forgets handles AdoptStoredValues made (the append failed).
  void DropHandles(const std::vector<int32_t>& ids) noexcept;
  // Frees the chains of a stored record being deleted; its references take
  // the stamp the freed blocks got. True when any.
  bool FreeRecordBlobs(uint8_t* stored);
  // The content of a stored chain (the writer's own reads: no change check).
  std::vector<uint8_t> ReadStoredValue(const TFieldDefinition& field, const uint8_t* record);
  // The as-read copy and the content of the handle a field of `image` holds
  // when it is modified; false when the field holds no modified handle.
  bool ModifiedContent(const TFieldDefinition& field, const uint8_t* image, const std::vector<uint8_t>*& original,
                       const std::vector<uint8_t>*& content) const;

  // Forgets every handle (the cursor closes).
  void Clear() {
    handles_.clear();
    pending_.clear();
    views_.clear();
  }

 private:
  struct THandle {
    int32_t Id = 0;
    std::unique_ptr<TBlobBuffer> Buffer;
  };

  const TFieldDefinition& FieldOf(int field, bool physical) const;
  // The handle the field holds; 10030 when none of this cursor's.
  THandle& CheckHandle(const TFieldDefinition& field, const uint8_t* record) const;
  THandle* FindHandle(int32_t value) const;
  int32_t NewId() const;
  void RemoveHandle(const THandle& handle);
  // The field gets the handle again (NULL while empty).
  static void StoreHandle(const TFieldDefinition& field, uint8_t* record, const THandle& handle);
  // The number of the stored record `record` is (a copy of).
  uint32_t RecordNumberOf(const uint8_t* record) const;
  // Reads the chain the buffer names; when it changed since the record was
  // read, the record is read again (and `record` takes its new reference).
  void LoadChain(TBlobBuffer& buffer, const TFieldDefinition& definition, uint8_t* record, bool physical);
  // Reads the chain into the handle; false when it asks for a retry.
  bool ReadBlocks(TBlobBuffer& buffer);
  // Frees the chain, stamping its blocks so that readers of the old
  // reference see the change.
  void FreeChain(TBlobFile& file, uint32_t first, uint32_t stamp);
  [[noreturn]] void Raise(uint16_t code, const std::string& field = {}) const;
  void ReleaseViews();
  void CommitPending();

  struct TPendingWrite {
    int32_t Id = 0;
    TBlobReference Reference;
    uint32_t RecordNumber = 0;
  };

  struct TTriggerView {
    uint8_t* Record = nullptr;
    uint32_t Offset = 0;
    int32_t Id = 0;
  };

  TBlobHost& host_;
  TBufferCursor& changes_;
  TCursorLocks& locks_;
  std::vector<THandle> handles_;
  std::vector<TPendingWrite> pending_;
  std::vector<TTriggerView> views_;
};

}  // namespace korvex
