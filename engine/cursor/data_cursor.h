// TDataCursor: the engine's handle on one table of a database directory.
//
// A cursor is created closed on a directory, gets a table name and its mode
// flags, and is then opened. Its creator owns it (a unique_ptr or a local);
// the directory only lists it: the cursor enters the list when made and
// leaves it when destroyed, and a directory that goes away first closes it
// (DirectoryClosing), never frees it. Everything the engine does to a table
// goes through a cursor: creating it from definitions, reading and writing
// record buffers, and the table-level operations.
//
// The cursor is the front the programs, the components and the server call;
// the work is done by collaborators it owns, and new cursor work goes into
// the one that owns its concern:
// - TRecordCodec (record_codec.h): the field list, the record layout and
//   every read or write of a field value in a record buffer (defaults,
//   constraints, computed fields, RecordHash).
// - TCursorNavigator (cursor_navigator.h; cursor_navigation, cursor_keys,
//   cursor_visible, cursor_bookmarks): the active index, its tree and key
//   list, natural order, the position, BOF/EOF, the range state, the visible
//   set and the current record. Filters, ranges and Find/Locate go there.
// - TCursorLocks (cursor_locks.h): change counters, resync, table and
//   record locks, semaphores, flushing.
// - TRecordWriter (record_writer.h): append, post and delete, the free-record
//   chain, the triggers, one B-tree per index. The words of the text index,
//   the stamping of written BLOBs and new indexes go there; BLOB handles are
//   a collaborator of their own that the codec reads through and the writer
//   stamps; record blocks are read by the navigator and written by the
//   writer.
// Table-level operations (create, empty, delete, rename, headers, text-index
// parameters) stay in the cursor's own files.
//
// Record buffers are laid out as record_codec.h says. Field numbers of the
// field operations are 1-based positions in the cursor's field list; a
// number outside it raises 9985. A cursor is used by the thread that owns its
// session.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/directory_user.h"
#include "engine/session/table_options.h"
#include "engine/values/field_definition.h"
#include "engine/values/locale_string_list.h"
#include "engine/values/text_primitives.h"
#include "engine/values/md5.h"
#include "engine/storage/safe_object.h"
#include "engine/storage/service_hooks.h"
#include "engine/storage/table_headers.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/flush_flags.h"
#include "engine/values/records_bitmap.h"
#include "engine/cursor/answer_bulk.h"
#include "engine/cursor/blob_handles.h"
#include "engine/cursor/definition_checks.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/cursor_events.h"
#include "engine/cursor/cursor_field_front.h"
#include "engine/cursor/cursor_lock_front.h"
#include "engine/cursor/cursor_position_front.h"
#include "engine/cursor/cursor_record_front.h"
#include "engine/cursor/cursor_locks.h"
#include "engine/cursor/cursor_modes.h"
#include "engine/cursor/cursor_side.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/cursor/local_cursor.h"
#include "engine/cursor/pending_gate.h"
#include "engine/cursor/record_codec.h"
#include "engine/cursor/record_scan.h"
#include "engine/cursor/read_scope.h"
#include "engine/cursor/record_writer.h"
#include "engine/cursor/remote_cursor.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigator.h"
#include "engine/cursor/text_index_words.h"
#include "engine/cursor/visible_set.h"

namespace korvex {

class TDataDirectory;
class TDataFile;
class TDataSession;
class TDataTable;
class TExpToken;
class TRecord;
class TRemoteCursor;
class TPendingAnswer;
class TIndexFilePages;
struct TOldDataHeader;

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
                          public TCursorCallbacks {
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

  // ---- Whole tables ------------------------------------------------------------
  // Creates the table named by the table name from its definitions (index
  // slot 0 primary, 1 to indexCount secondary, 31 text index). The cursor
  // must be exclusive and writable. Page and block sizes are rounded up to
  // multiples of 8, the definitions checked and completed; an existing table
  // is refused with 13060 before any file is touched, unless replaceExisting.
  // The text-index parameters start from the engine's defaults (a given
  // stop-word list, non-empty character sets replace them). The cursor is
  // closed again afterwards, unless the options keep it open.
  void CreateTable(const TNewTableOptions& options, const std::vector<std::string>* stopWords,
                   const TCharSet& spaceChars, const TCharSet& includeChars, bool replaceExisting,
                   std::vector<TFieldDefinition> fields, int indexCount, TIndexDefinitions indexes);
  // Removes every record of the open table (exclusive, writable); the
  // text-index parameters are kept.
  void EmptyTable();
  // Copies of the open table's index and BLOB headers (the BLOB header only
  // with BLOB fields); nothing on a closed cursor.
  void GetIndexHeader(TIndexHeader& header) const;
  void GetBlobHeader(TBlobHeader& header) const;
  // Whether the open table has an index of that name (any case).
  bool IndexNameExists(const std::string& name) const;
  // The open table's index definition of a slot (0 to 31).
  const TIndexDefinition& GetIndexDef(int slot) const;

  // Deletes the data and index files and the BLOB file when there is one.
  // The cursor must be closed; the table must be valid and, when encrypted,
  // its password known to the session (asked for as GetDataHeader does).
  void DeleteTable();
  // Renames the table's files within the directory. Only the new name's file
  // part is used, so the files never leave the directory; an empty name is
  // refused (11013).
  void RenameTable(const std::string& newName);
  // The table's files renamed to the backup extensions in their own folder
  // (older backup files of that name go first).
  void RenameToBackup();
  // The table's files moved into another folder under a new name (only its
  // file part is used).
  void MoveTableTo(const std::string& directory, const std::string& newName);

  // File-level operations on the open table (cursor_file_ops.cpp). The
  // options and definitions are written with the headers at the next flush;
  // a new description of the active index's slot is taken at once.
  void SetTableOptions(const TNewTableOptions& options);
  void SetIndexDefinition(int slot, const TIndexDefinition& definition);
  void SetIndexDescription(int slot, const TIndexDefinition& definition);
  // The index file copied (flushed first) under the index backup extension
  // into `directory` (empty: the table's own).
  void BackupIndexFile(const std::string& directory);
  // Unless keepCurrent the backup copy goes back over the index file (its
  // headers read again, the buffers discarded); then the copy is deleted
  // (deleteBackup) or kept beside the table.
  void RestoreIndexFile(const std::string& directory, bool keepCurrent, bool deleteBackup);
  // Cuts the index file after its header and definitions (its indexes are
  // rebuilt next).
  void TruncateIndexFile();

  // ---- Definition checks (errors name the display table and database) -----
  void CheckTableDefinition(uint32_t locale, bool encrypted, bool allowComputed, TIndexDefinitions& indexes,
                            int indexCount, std::vector<TFieldDefinition>& fields, uint32_t blobBlockSize,
                            uint32_t indexPageSize, const std::string& password) const;
  void CheckFieldDefinitions(bool assignOffsets, bool allowComputed, std::vector<TFieldDefinition>& fields) const;
  void CheckIndexDefinitions(uint32_t indexPageSize, TIndexDefinitions& indexes, int indexCount,
                             const std::vector<TFieldDefinition>& fields) const;
  // After a restructure: every key field number of the indexes (and of the
  // text index) becomes the position of the table field that carries it,
  // then every field gets its position as its number.
  void RenumberFields();
  void RenumberKeyFields(TIndexDefinition& index) const;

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

  // ---- Table header and properties ----------------------------------------
  // The 512-byte data header of the table and the session password that
  // opens it (empty when the table is not encrypted). A closed cursor reads
  // the data file: an unknown format or a foreign signature raises 12036, an
  // older format (version bytes 0 to 5) is mapped onto the current header
  // (12035 no more; 8961 when its 127 bytes are not all there); an encrypted
  // table whose password the session lacks
  // asks the session's password handler until it has it, 10498 when the
  // handler gives nothing.
  void GetDataHeader(TDataHeader& header, std::string& password);
  // The current header of an older table's 127-byte header, description and
  // password check unscrambled when it is encrypted.
  TDataHeader ConvertOldDataHeader(const TOldDataHeader& old);
  uint32_t GetLastAutoInc();
  uint32_t GetBlobBlockSize();
  uint32_t GetBlobBlockDataSize();  // less the 18-byte block header
  uint32_t GetIndexPageSize();
  uint32_t GetIndexPageDataSize();  // less the 13-byte page header
  uint32_t GetLocale();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  std::string GetTableVersion();    // "4.00"
  std::string GetDescription();
  TDateTime GetLastUpdated();
  bool GetEncrypted();
  std::string GetPassword();        // empty when none is known
  // Open cursors only.
  int32_t GetRecordSize() const;
  int32_t GetFieldCount() const;
  int32_t GetBlobFieldCount() const;
  // Record slots of the data file, deleted ones included.
  uint32_t GetPhysicalRecordCount() const override;
  // Pages of the index file and blocks of the BLOB file (0 without BLOB
  // fields).
  uint32_t GetLastPageNumber() const;
  uint32_t GetLastBlockNumber() const;

  size_t BlockValuesSize() const;
  // ---- Adding and removing indexes (cursor_indexes.cpp) -------------------------
  // The table must be open exclusively and writable. The definition's key
  // length and key field count are computed and written into it (10026 for
  // a key outside the limits); the definition checks of the table follow
  // (9993, 9487, 10010, 10022, 10027, 12292). The keys are built from the
  // records with percent progress. A record whose key a unique index holds
  // already leaves the table when ignoreDuplicates is set, or when the
  // data-lost handler answers to continue; without a handler the build fails
  // with 9729. A build that fails or is stopped leaves the table and its
  // index file as they were and raises the failure; records leave only once
  // the build has succeeded. The cursor ends before the first record of its
  // index, with no range. The two wanted flags only tell a server which
  // callbacks the client has.
  void AddPrimaryIndex(TIndexDefinition& definition, bool ignoreDuplicates = false, bool dataLostWanted = false,
                       bool progressWanted = false);
  void AddSecondaryIndex(TIndexDefinition& definition, bool ignoreDuplicates = false, bool dataLostWanted = false,
                         bool progressWanted = false);
  // By name (blanks around it and case ignored; "" the primary index), 10022
  // when none has it. A user primary index gives way to the default one over
  // every live record; the default primary index is never dropped.
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  void DropIndex(uint8_t slot, bool rebuildPrimary, bool shiftSlots);
  // Fills the (empty) primary index from the live records and counts them.
  void RebuildPrimaryIndex();

  // ---- Text index words --------------------------------------------------------
  // The words of the text-indexed fields (text_index_words.h).
  bool IsTextIndexedField(int32_t fieldNumber) const override { return words_->IsTextIndexedField(fieldNumber); }
  bool HasTextIndex() const override;
  void SplitTextWords(const std::string& fieldName, const std::string& text, TLocaleStringList& list, bool counting,
                      bool wildcard) {
    words_->SplitWords(fieldName, text, list, counting, wildcard, true);
  }
  // TEXTSEARCH and TEXTOCCURS over one text of a field.
  bool TextSearch(const std::string& fieldName, const std::string& search, const std::string& text) {
    return words_->TextSearch(fieldName, search, text);
  }
  int32_t TextOccurs(const std::string& fieldName, const std::string& search, const std::string& text) {
    return words_->TextOccurs(fieldName, search, text);
  }
  // A stored record's words (memos read from the BLOB file) added to,
  // removed from or checked in the text index (repair, verify, restructure).
  // The check adds the number of keys the record has to `keys`.
  void ReAddTextIndexKeys(const uint8_t* record, int32_t recordNumber);
  void RemoveTextIndexKeys(const uint8_t* record);
  bool CheckTextIndexKeys(const uint8_t* record, int64_t* keys = nullptr);
  // The text index's tree is sound and holds exactly `keys` keys (the sum
  // CheckTextIndexKeys gave over every live record); true without one.
  bool VerifyTextIndex(int64_t keys);

  // Every BLOB field of the record opened for viewing (before triggers run).
  void OpenAllBlobs(uint8_t* record, bool physical) {
    RefuseRemote();
    blobs_->OpenAll(record, physical);
  }
  TBlobHandles& BlobHandles() { return *blobs_; }
  // A work buffer for BLOB values read by the filter's field routine.
  std::vector<uint8_t>& BlobScratch() { return blobScratch_; }
  TTextIndexWords& TextWords() { return *words_; }
  // The BLOB file's free-block head and stamp counter.
  uint32_t GetFreeBlock() const;
  void SetFreeBlock(uint32_t block);
  uint32_t IncBlobCounter();
  // Block n of the BLOB file pinned, with the blocks after it read ahead;
  // false when another user changed the table (read the record again).
  // Give it back with ReleaseBlock.
  bool ReadBlock(uint32_t n, int32_t readAhead, TBlock*& block);
  void ReleaseBlock(TBlock* block);
  // The free chain's head (or a new block), cleared and pinned; a block
  // given back heads the free chain.
  TBlock* TakeBlock();
  void ReturnBlock(TBlock& block);

  // ---- Text-index parameters -------------------------------------------------
  // Stop words and the space and include character sets of the table's text
  // index; loaded on first use (the engine's defaults for a table that keeps
  // none) and written back when the cursor closes after a change.
  void LoadTextIndexParams() override;
  const TLocaleStringList& GetTextIndexStopWords() override;
  TCharSet GetTextIndexSpaceChars() override;
  TCharSet GetTextIndexIncludeChars() override;
  // Replaces the parameters (no list clears the stop words) and marks them
  // changed.
  void SetTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  bool TextIndexParamsChanged() const { return textParamsChanged_; }
  // First page of the parameter chain in the index file (0: none).
  uint32_t GetTextIndexParamPage() const;
  void SetTextIndexParamPage(uint32_t page);
  // The parameters a new table starts with: the engine's defaults, replaced
  // by a given stop-word list and by non-empty character sets.
  void SetNewTableTextIndexParams(const std::vector<std::string>* stopWords, const TCharSet& spaceChars,
                                  const TCharSet& includeChars);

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
  bool HasDefaultPrimaryIndex() const;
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
  uint32_t GetTotalRecordCount() const;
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
  // The first index (slot order) whose leading key fields are the fields,
  // in that order, with the case option agreeing when a field is a string.
  bool FindMatchingIndex(int16_t fieldCount, const int16_t* fieldNumbers, uint8_t& slot, bool compareDescending,
                         bool caseInsensitive) const;
  bool IndexMatches(const TIndexDefinition& wanted, const TIndexDefinition& candidate, bool compareDescending,
                    bool allowLonger) const;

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
  // BLOB blocks a value of that length takes (rounded up).
  int32_t GetBlobBlockCount(int32_t length);
  void SetRecordCount(uint32_t count);
  void IncRecordCount();
  void DecRecordCount();
  void SetIndexCount(uint8_t count);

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
  // The two sides are the front's own halves (cursor_side.h).
  friend class TLocalCursor;
  friend class TRemoteCursor;
  TDefinitionNames ErrorNames() const;
  void TakeRecordBuffers();
  [[noreturn]] void RaiseFieldError(uint16_t code, const std::string& field) const override;
  TDataHeader ReadDataHeader();
  void AddIndex(TIndexDefinition& definition, bool primary, bool ignoreDuplicates, bool dataLostWanted,
                bool progressWanted);
  void ComputeKeyLength(TIndexDefinition& definition, bool primary) const;
  [[noreturn]] void RaiseIndexError(uint16_t code, const std::string& indexName) const;

  TDataTable& OpenTable() const {
    TDataTable* table = table_;  // one pass through the gate
    if (table == nullptr) [[unlikely]]
      RaiseTableClosed();
    return *table;
  }
  [[noreturn]] void RaiseTableClosed() const;
  void CloseCreated(bool force);
  // CreateTable's table kept open for the cursor; a failure closes it.
  void KeepCreatedOpen();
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
  // The parameter chain of the index file; a damaged chain raises
  // KORVEX_INDEXCORRUPT.
  void ReadTextIndexParams(uint32_t first, std::vector<std::string>& words);
  void WriteTextIndexParamsToFile();
  TLocaleStringList stopWords_;
  TCharSet spaceChars_;
  TCharSet includeChars_;
  bool textParamsLoaded_ = false;
  bool textParamsChanged_ = false;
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
  // The stored record ReadRecord copied last: its RecordHash and whether
  // it was deleted, as the data file's cache held it at its change stamp.
  // While the stamp stays, the cache still holds that (an edit's check
  // needs no new read).
  struct TStoredRecordNote {
    const TDataFile* File = nullptr;
    uint64_t Stamp = 0;
    uint32_t Number = 0;
    bool Deleted = false;
    std::array<uint8_t, 16> Hash{};
    // The cached record itself: while the stamp stays, no group of the
    // cache was made, dropped or reused (each moves the stamp).
    TRecord* Record = nullptr;
  };
  TStoredRecordNote storedNote_;
  struct TOwnWriteNote {
    int32_t Number = 0;
    MD5Digest Given{};
    MD5Digest Written{};
  };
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

inline TReadLockScope::TReadLockScope(TDataCursor& cursor, TKind kind) : TReadLockScope(cursor.Locks(), kind) {}

}  // namespace korvex
