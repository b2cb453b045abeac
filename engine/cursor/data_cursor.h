// TDataCursor: the engine's handle on one table of a database directory.
//
// A cursor is created closed on a directory, gets a table name and its mode
// flags, and is then opened. Its creator owns it (a unique_ptr or a local);
// the directory only lists it: the cursor enters the list when made and
// leaves it when destroyed, and a directory that goes away first closes it
// (DirectoryClosing), never frees it. A cursor is used by the thread that
// owns its session.
//
// Its operations are grouped by concern into the bases it is made of, each
// with its own header: field values (cursor_field_front.h), the position
// (cursor_position_front.h), locks (cursor_lock_front.h), record reads and
// edits through the cursor's local or remote side (cursor_record_front.h),
// reports (cursor_events.h), the table's header (cursor_table_info.h),
// whole tables (cursor_table_files.h), indexes (cursor_indexes.h), the
// text index (cursor_text_index.h) and the BLOB file (cursor_blob_file.h).
// The work is done by the collaborators the cursor owns (record_codec.h,
// cursor_navigator.h, cursor_locks.h, record_writer.h, blob_handles.h,
// text_index_words.h); new work goes into the one that owns its concern.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/directory_user.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/safe_object.h"
#include "engine/storage/service_hooks.h"
#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/cursor_blob_file.h"
#include "engine/cursor/cursor_events.h"
#include "engine/cursor/cursor_field_front.h"
#include "engine/cursor/cursor_indexes.h"
#include "engine/cursor/cursor_lock_front.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/cursor_position_front.h"
#include "engine/cursor/cursor_record_front.h"
#include "engine/cursor/cursor_table_files.h"
#include "engine/cursor/cursor_table_info.h"
#include "engine/cursor/cursor_text_index.h"
#include "engine/cursor/definition_checks.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/record_scan.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/stored_record_note.h"
#include "engine/cursor/text_index_words.h"

namespace korvex {

class TDataDirectory;
class TDataSession;
class TDataTable;
class TExpToken;
class TPendingAnswer;

class TDataCursor final : public TSafeObject,
                          private TPendingStore,
                          public TAnswerHost,
                          public TDirectoryUser,
                          public TBufferCursor,
                          private TFieldErrors,
                          private TLockHost,
                          private TEditHost,
                          private TBlobHost,
                          private TWordsHost,
                          public TScanHost,
                          public TCursorFieldFront,
                          public TCursorPositionFront,
                          public TCursorLockFront,
                          public TCursorRecordFront,
                          public TCursorCallbacks,
                          public TCursorTableInfo,
                          public TCursorTableFiles,
                          public TCursorIndexes,
                          public TCursorTextIndex,
                          public TCursorBlobFile {
 public:
  static constexpr size_t kMaxTableNameLength = 60;
  static constexpr int kMaxCursorFields = 1024;

  // Registers with the directory. A cursor of a remote session asks the
  // server for its twin (remote_cursor.h) unless noServerCursor.
  explicit TDataCursor(TDataDirectory& directory, bool noServerCursor = false);
  // Closes the cursor first (never raises).
  ~TDataCursor() override;
  // The directory goes away first: the cursor closes and forgets it; every
  // operation that needs the directory raises 11010 afterwards.
  void DirectoryClosing() override;

  // Active index numbers besides the index slots.
  static constexpr uint8_t kNaturalOrder = TCursorNavigator::kNaturalOrder;
  static constexpr uint8_t kOpeningIndex = TCursorNavigator::kOpeningIndex;

  // The cursor's directory; 11010 once the directory has gone.
  TDataDirectory& Directory() const;
  // The directory's session (taken once, at construction; 11010 as above).
  TDataSession& GetSession() const {
    if (directory_ == nullptr) [[unlikely]] Directory();
    return *session_;
  }
  bool IsRemote() const override;
  // The client side of a cursor on a server's database; nullptr when local.
  TRemoteCursor* Remote() const override { return remote_.get(); }
  // 11308 on a remote cursor: the operation is not served through a server.
  void RefuseRemote() const;
  // The database's name in error texts (empty once the directory has gone).
  std::string DatabaseDisplayName() const override;

  // ---- Names -------------------------------------------------------------
  // The file name part without the data extension, cut to 60 characters.
  // SetTableName refuses while open (10031).
  void SetTableName(const std::string& name);
  void SetDisplayTableName(const std::string& name);
  const std::string& TableName() const override { return tableName_; }
  // The display name when set, else the table name.
  const std::string& GetDisplayTableName() const override;

  // ---- Modes and guards ---------------------------------------------------
  TCursorModes& Modes() { return modes_; }
  const TCursorModes& Modes() const override { return modes_; }
  bool IsOpen() const { return open_; }
  // The directory's shared open table, nullptr while closed.
  TDataTable* Table() const override { return table_; }
  int GetProgressStepPercent() const;

  // ---- Open and close -----------------------------------------------------------
  // Opens the table named by the table name with the mode flags: read-only
  // and no-locking follow the table's files, the field list is built, and
  // the cursor takes the primary index (natural order for a query's source;
  // none with verify-open). Does nothing when open; a failure closes again.
  void OpenCursor();
  // Gives the table back (force is passed to the directory) and forgets the
  // field list and the event handlers. Does nothing when closed.
  void CloseCursor(bool force = false);
  // The field list from the open table's definitions, with qualified names
  // and origins unless the cursor shows a query's result.
  void BuildFieldList();
  void CheckExclusive() const;   // 10253 unless exclusive
  void CheckNotReadOnly() const override; // 11013 when read-only
  void CheckClosed() const;      // 10031 when open
  // Commits the directory's running transaction before a table-level
  // operation (not for a query's result table that is no source).
  void CommitDirectory();

  // ---- Field list ------------------------------------------------------------
  // Replaces the field list (result columns): checked with the field rules
  // (computed fields allowed, offsets kept); each computed field gets a slot
  // behind the record. Without a table the record size starts as that of
  // the stored fields.
  void SetFieldDefs(const std::vector<TFieldDefinition>& fields);
  // The same with the computed fields' expression trees (by position; null
  // for stored fields). The trees stay their owner's.
  void SetFieldDefs(const std::vector<TFieldDefinition>& fields, const std::vector<TExpToken*>& expressions);
  int FieldCount() const override { return codec_.FieldCount(); }
  int32_t RecordSize() const override { return codec_.RecordSize(); }
  const TFieldDefinition& GetFieldDef(int n) const override { return codec_.GetFieldDef(n); }
  // The table's own definitions: by position 1..n (-1 and -2 the system
  // fields; a restructure cursor looks numbers up instead), 9985 when none.
  const TFieldDefinition& GetPhysicalFieldDef(int n) const override;
  // The table field behind a cursor field of that name; nullptr when the
  // cursor field has no origin.
  const TFieldDefinition* GetPhysicalFieldDefByName(const std::string& name) const;
  // The field list and the field-value operations below (record_codec.h).
  const TRecordCodec& Codec() const override { return codec_; }

  void GetPhysicalFieldData(int field, const uint8_t* record, bool& isNull, void* value) const;
  void SetPhysicalFieldData(int field, uint8_t* record, bool blobNullMode, const void* value) const;
  // Auto-increment fields left null get the table's last value + 1 (1 after
  // the largest 32-bit value) before a write, and the table's last value
  // follows at once; after the write it becomes at least each field's.
  void AssignAutoIncValues(uint8_t* record, bool afterWrite) const override;
  // A new RecordID before a write (unless the cursor keeps them), the
  // counter following at once (1 after the largest value); after the write
  // the counter becomes at least the record's.
  void AssignRecordID(uint8_t* record, bool afterWrite) const override;
  // A RecordID or auto-increment value handed out to `image` that a record
  // still holds (the counter wrapped) gives way: when the index of the slot
  // has that field alone as its key and the engine chose the value (`record`
  // is the caller's buffer), the field takes the counter's next value and
  // true is returned.
  bool TakeNextCounterValue(int slot, const uint8_t* record, uint8_t* image, bool keepAutoInc) const override;
  // RecordHash of a record (see the rules in the source).
  MD5Digest ComputeRecordHash(const uint8_t* record) const { return codec_.ComputeRecordHash(record, modes_.Answer); }

  // Record slots of the data file, deleted ones included.
  uint32_t GetPhysicalRecordCount() const override;
  size_t BlockValuesSize() const;
  // ---- Text index words --------------------------------------------------------
  // The words of the text-indexed fields (text_index_words.h).
  bool IsTextIndexedField(int32_t fieldNumber) const override { return words_->IsTextIndexedField(fieldNumber); }
  bool HasTextIndex() const override;
  // Every BLOB field of the record opened for viewing (before triggers run).
  void OpenAllBlobs(uint8_t* record, bool physical) {
    RefuseRemote();
    blobs_->OpenAll(record, physical);
  }
  TBlobHandles& BlobHandles() { return *blobs_; }
  // A work buffer for BLOB values read by the filter's field routine.
  std::vector<uint8_t>& BlobScratch() { return blobScratch_; }
  TTextIndexWords& TextWords() { return *words_; }
  // ---- Text-index parameters -------------------------------------------------
  // Stop words and the space and include character sets of the table's text
  // index; loaded on first use (the engine's defaults for a table that keeps
  // none) and written back when the cursor closes after a change.
  void LoadTextIndexParams() override;
  const TLocaleStringList& GetTextIndexStopWords() override;
  TCharSet GetTextIndexSpaceChars() override;
  TCharSet GetTextIndexIncludeChars() override;

  // The buffer caches ask this on a miss.
  bool CheckForChanges() override { return locks_->CheckForChanges(); }
  void ReadUnlockTable() override { locks_->ReadUnlockTable(); }
  TCursorLocks& Locks() override { return *locks_; }
  // Bytes of the data, index and BLOB files; 0 when closed.
  int64_t TableSize();

  // Set while the cursor's position is known to match its client's (set at
  // creation and by each synchronisation; the server clears it).
  bool InStep() const { return inStep_; }
  void SetInStep(bool inStep) { inStep_ = inStep; }

  // ---- Navigation --------------------------------------------------------------
  // The position, the active index, the range and the visible set belong to
  // the navigator (cursor_navigator.h); the operations below are its front.
  TCursorNavigator& Navigator() override { return *nav_; }
  const TCursorNavigator& Navigator() const { return *nav_; }

  bool IsUniqueIndex(int slot) const override;
  uint8_t GetIndexCount() const override;
  // 9729 naming the active index ("Primary" without a name) and the table.
  [[noreturn]] void RaiseDuplicateKey() const;

  // The four record buffers taken at open (cursor record size): the current
  // record, the edit copy (the record as an edit began), the new image being
  // written and a scratch buffer for hashing.
  uint8_t* GetCurrentRecordBuffer() { return nav_->CurrentRecord(); }
  const uint8_t* GetCurrentRecordBuffer() const override { return nav_->CurrentRecord(); }
  uint8_t* GetEditRecordBuffer() override { return editRecord_.data(); }
  uint8_t* GetNewRecordBuffer() override { return newRecord_.data(); }
  uint8_t* GetScratchRecordBuffer() override { return scratchRecord_.data(); }
  // Physical record n through the data file's cache into buffer (cursor
  // record size); n = physical count + 1 makes a new record. With readAhead
  // and a direction the following records come in the same read. For
  // writing (unless bulk-load) a record that is not deleted carries its own
  // number in its link slot. False when another user changed the table
  // meanwhile: the caller reads again.
  bool ReadRecord(uint32_t n, bool readAhead, bool forWrite, uint8_t* buffer, int direction) override;
  int32_t GetRecordCount() const { return pending_ ? PendingRecordCount() : nav_->GetRecordCount(); }
  int32_t GetPhysicalRecordNumber() const override { return nav_->GetPhysicalRecordNumber(); }
  bool FindKeyRecord(const uint8_t* record, uint8_t* outRecord) {
    RefuseRemote();
    return nav_->FindKeyRecord(record, outRecord);
  }
  // On the first visible record with BOF set (both flags when nothing is
  // visible).
  void SetToBegin() {
    if (pending_)
      PendingToBegin();
    else
      nav_->SetToBegin();
  }
  // Nearest search on the key of `record` over its first fieldCount fields
  // (the SQL engine reads the record number afterwards).
  void FindKeyPartial(const uint8_t* record, int32_t fieldCount);

  // ---- Filters (cursor_filters.h) -------------------------------------------------
  void RefreshFilter(TFilter* filter, TAfterRefresh after = TAfterRefresh::FindCurrent) {
    RefuseRemote();
    filters_->Refresh(filter, after);
  }
  const TCursorFilters& Filters() const { return *filters_; }
  // Records read since the cursor was made (tests and
  // benchmarks see what an operation read).
  int64_t RecordReadCount() const { return recordReads_; }
  // Records a scan read past ReadRecord (straight from the data file).
  void CountRecordReads(int64_t count) override { recordReads_ += count; }

  // Small services of the cursor. RaiseError raises the engine error (nothing
  // for 0) with the text, the table name and the database's display name.
  void RaiseError(uint16_t code, const std::string& text) const;
  bool InTransaction() const;

  // ---- TBufferCursor ----------------------------------------------------------
  bool StrictChangeDetection() const override;
  bool TableChangedByOtherUser() override;
  // Records the cursor visits next, up to the data file's read-ahead limit
  // (the count walks no further than the file would read).
  int32_t UnitsAhead(int direction) override;

  // ---- Events ----------------------------------------------------------------
  // Where the components keep their object for this cursor (the record
  // their triggers see); freed with the cursor.
  std::shared_ptr<void>& ComponentData() { return componentData_; }

  // ---- An answer's rows held in memory (answer_bulk.h) -------------------------
  // A canned answer whose rows were held instead of stored: GetRecordCount,
  // SetToBegin and GetNextRecord walk them in the primary index's order;
  // every other operation stores them first (the table, its collaborators
  // and the position are behind a gate) and goes on from the row the walk
  // stood on, with its BOF/EOF state. Closing or emptying the table drops
  // them unstored.
  bool HasPendingAnswer() const { return pending_ != nullptr; }
  // The held rows (nullptr when none), for a server that sends their walk's
  // position as the stored answer will show it (TPendingAnswer::Position).
  const TPendingAnswer* PendingAnswer() const { return pending_.get(); }
  // The open table without storing held rows, for what storing leaves as
  // it is: the table's structure and users.
  const TDataTable* UnstoredTable() const { return table_.Held(); }
  // Stores held rows; nothing on any other cursor.
  void StorePendingAnswer() override;
  // Takes the rows of a bulk append (TAnswerBulkAppend::Finish).
  void HoldPendingAnswer(std::unique_ptr<TPendingAnswer> rows) override;

  // ---- Reading and editing ---------------------------------------------------
  // The free-record chain of the data file: its head (the next new record
  // number when the chain is empty), the slot an append writes to, and the
  // way back for a deleted record. TakeFreeRecord returns the cached record
  // pinned, its link holding its own number; hold it in a TPinnedBuffer.
  // ReturnRecord marks the record deleted and, unless the
  // cursor bulk-loads, makes it the chain's head (last in, first out).
  uint32_t GetFreeRecord() const { return writer_->GetFreeRecord(); }
  void SetFreeRecord(uint32_t record) { writer_->SetFreeRecord(record); }
  TRecord* TakeFreeRecord() { return writer_->TakeFreeRecord(); }
  void ReturnRecord(TRecord& record) { writer_->ReturnRecord(record); }
  // The writer's key layout and pages of an index slot (bulk loads).
  const TKeyDescriptor& WriterIndexKeys(int slot) { return writer_->IndexKeys(slot); }
  TIndexPageStore& WriterIndexPages(int slot) { return writer_->IndexPages(slot); }
  // One record on and copies it when record is given; 8706 with the record
  // zeroed past the end.
  uint16_t GetNextRecord(uint8_t* record);
  // Inserts record: stamps (auto-increment values unless KeepAutoInc,
  // RecordID, RecordHash with ComputeHash), constraint and unique checks
  // (unless SkipUniqueCheck; 9729), then the record goes to the head of the
  // free chain and its keys into every index. The record number slot of
  // record receives the new physical record number (unless KeepSlot, the
  // stored record's slot is 0). With Reposition the cursor stands on it.
  void AppendRecord(uint8_t* record, const TAppendOptions& options = {}) override;
  // The writer notes that this cursor wrote stored record n from a caller's
  // buffer holding RecordHash `given`, storing `written`: an edit begun
  // again from that buffer (GetCurRecord with lock) is no change by another.
  void NoteOwnWrite(int32_t n, const MD5Digest& given, const MD5Digest& written) override {
    ownWrite_ = {n, given, written};
  }
 private:
  // The two sides are the front's own halves (cursor_side.h); the parts
  // reach the cursor as OwningCursor gives it.
  friend class TLocalCursor;
  friend class TRemoteCursor;
  friend class TCursorTableInfo;
  friend class TCursorTableFiles;
  friend class TCursorIndexes;
  friend class TCursorTextIndex;
  friend class TCursorBlobFile;
  TDefinitionNames ErrorNames() const;
  void TakeRecordBuffers();
  [[noreturn]] void RaiseFieldError(uint16_t code, const std::string& field) const override;
  TDataHeader ReadDataHeader();

  TDataTable& OpenTable() const {
    TDataTable* table = table_;  // one pass through the gate
    if (table == nullptr) [[unlikely]]
      RaiseTableClosed();
    return *table;
  }
  [[noreturn]] void RaiseTableClosed() const;
  // The open table's read-only modes, and its locale and record size for
  // the codec.
  void TakeTableModes();
  // OpenCursor's steps once the table is open.
  void FinishOpen();
  // Drops the filters, the position, the BLOBs, the kept index writers and
  // the callbacks: what closing forgets besides the table and field list
  // (and, unless kept for a table whose structure did not change, the
  // loaded key layouts).
  void DropCursorState(bool keepKeyLayouts = false);
  std::unique_ptr<TRemoteCursor> remote_;
  // The server's twin goes: the cursor is a local one again.
  void DropRemote();
  // The held rows of an answer (see HasPendingAnswer).
  std::unique_ptr<TPendingAnswer> pending_;
  // The only writer of pending_: sets the gates' copies of "held" with it.
  void SetPendingAnswer(std::unique_ptr<TPendingAnswer> rows);
  void DropPendingAnswer();
  int32_t PendingRecordCount() const;
  void PendingToBegin();
  uint16_t PendingNextRecord(uint8_t* record);

  // Null once the directory went away first (DirectoryClosing).
  TDataDirectory* directory_;
  TDataSession* session_;
  TPendingGateTable table_{static_cast<TPendingStore&>(*this)};
  std::string tableName_;
  std::string displayTableName_;
  TCursorModes modes_;
  bool open_ = false;
  // ---- TLockHost
  void RealignAfterChange() override;
  bool CallbackFilterActive() const override { return nav_->HasActiveCallbackFilter(); }
  int32_t CurrentPhysicalRecord() const override { return GetPhysicalRecordNumber(); }
  bool SessionStrictChangeDetection() const override;

  TPendingGate<TCursorLocks> locks_{static_cast<TPendingStore&>(*this), modes_, table_.Held(), static_cast<TLockHost&>(*this),
                                    static_cast<const TFieldErrors&>(*this)};
  bool inStep_ = true;

  TPendingGate<TCursorFilters> filters_{static_cast<TPendingStore&>(*this), *this};
  int64_t recordReads_ = 0;
  TStoredRecordNote storedNote_;
  TOwnWriteNote ownWrite_;
  // The note of stored record n, when the cache has not changed since.
  const TStoredRecordNote* StoredNoteOf(uint32_t n) const;

 public:
  // Stored record n as the cursor's last read found it in the data cache,
  // when the cache has not changed since (else nullptr): the record a
  // write pins without a look-up.
  TRecord* NotedStoredRecord(uint32_t n) const override {
    const TStoredRecordNote* note = StoredNoteOf(n);
    return note != nullptr ? note->Record : nullptr;
  }

 private:
  std::vector<uint8_t> editRecord_;
  std::vector<uint8_t> newRecord_;
  std::vector<uint8_t> scratchRecord_;
  std::shared_ptr<void> componentData_;

  // Reading and editing.
  // The reading operations' result from the position flags; copies the
  // current record (or zeroes record) when given.
  uint16_t CurrentRecordResult(uint8_t* record);
  // ---- TEditHost (record_writer.h)
  void ReadStoredRecord(uint32_t n, uint8_t* buffer) override;
  void CheckUnchanged(const uint8_t* stored, const uint8_t* expected) const override;
  [[noreturn]] void RaiseNoCurrentRecord() const override;
  bool EditHoldsLock(int32_t n) const override;
  void ReleaseEditLock() override;
  int32_t PositionRecordNumber() const override { return nav_->PositionRecordNumber(); }
  void ZeroEditCopy() override;
  bool OptimisticLocking() const override;
  void FireTrigger(TTriggerKind kind, uint8_t* oldRecord, uint8_t* newRecord, int32_t recordNumber) override;
  void FireErrorTrigger(TErrorTriggerKind kind, int& action, const std::exception& error, uint8_t* record,
                        int32_t recordNumber) override;
  // The record the current edit holds locked (pessimistic protocol), 0 when
  // none.
  uint32_t editLockedRecord_ = 0;
  // ---- TBlobHost
  TEngineCore& EngineCore() const override;
  TPendingGate<TBlobHandles> blobs_{static_cast<TPendingStore&>(*this), static_cast<TBlobHost&>(*this), static_cast<TBufferCursor&>(*this),
                                    *locks_};
  std::vector<uint8_t> blobScratch_;
  TPendingGate<TTextIndexWords> words_{static_cast<TPendingStore&>(*this), static_cast<TWordsHost&>(*this), modes_, codec_, *blobs_};
  TRecordWriter& Writer() override { return *writer_; }
  // The writer after the collaborators it writes through.
  TPendingGate<TRecordWriter> writer_{static_cast<TPendingStore&>(*this),   static_cast<TEditHost&>(*this), modes_, codec_, *locks_, *nav_, *blobs_,
                                      *words_, static_cast<const TFieldErrors&>(*this)};
  // The local side; side_ (TCursorRecordFront) is this or remote_.
  TLocalCursor local_{*this, blobs_, filters_};
};

// The cursor one of its parts (the bases above) belongs to.
template <class TPart>
TDataCursor& OwningCursor(TPart& part) {
  return static_cast<TDataCursor&>(part);
}
template <class TPart>
const TDataCursor& OwningCursor(const TPart& part) {
  return static_cast<const TDataCursor&>(part);
}

inline TReadLockScope::TReadLockScope(TDataCursor& cursor, TKind kind) : TReadLockScope(cursor.Locks(), kind) {}

}  // namespace korvex
