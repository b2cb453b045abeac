// TDataCursor: the engine's handle on one table of a database directory.
//
// A cursor is created closed on a directory (it enters itself in the
// directory's cursor list and leaves it when destroyed), gets a table name and
// its mode flags, and is then opened. Everything the engine does to a table
// goes through a cursor: creating it from definitions, reading and writing
// record buffers, and the table-level operations.
//
// Record buffers (the bytes of a stored record, cursor record size long):
//   0 status, 1 record number slot (int32), 5 RecordID (int32), 9 RecordHash
//   (16 bytes), then each field at its definition's offset: a null-flag byte
//   (1 = value present) and the value in its physical size, little-endian.
// Computed fields have their slots behind the stored record, inside the
// cursor's longer record size.
//
// Field numbers of the field operations are 1-based positions in the cursor's
// field list; a number outside it raises 9985. A cursor is used by the thread
// that owns its session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/directory_user.h"
#include "engine/base/field_definition.h"
#include "engine/base/locale_string_list.h"
#include "engine/base/text_primitives.h"
#include "engine/base/md5.h"
#include "engine/base/safe_object.h"
#include "engine/base/table_headers.h"
#include "engine/cursor/definition_checks.h"

namespace korvex {

class TDataDirectory;
class TDataSession;
class TDataTable;
class TExpToken;

// Why altering a table or adding an index would lose a record.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

// Reports of long table operations (each unset by default; closing a
// cursor clears them).
using TSteppedProgressEvent = std::function<void(const std::string& message, int step)>;
using TLogEvent = std::function<void(const std::string& message)>;
using TProgressEvent = std::function<void(int percent)>;
using TDataLostEvent =
    std::function<void(TDataLossCause cause, const std::string& context, bool& continueFlag, bool& stopAsking)>;

// One entry of a cursor's field list: a copy of the table's definition plus
// what the cursor adds for result columns.
struct TCursorField {
  TFieldDefinition Definition;
  bool Hidden = false;             // kept for the engine's own use; never hashed
  std::string QualifiedName;       // table name, ".", field name (100 characters)
  int32_t OriginFieldNumber = 0;   // the field's number in its own table
  std::string OriginDatabase;      // database name or directory path (100 characters)
  TExpToken* Expression = nullptr; // a computed field's checked tree; its owner frees it
};

// The owner sets these before opening (open, read-only and no-locking are
// the cursor's own).
struct TCursorModes {
  bool Exclusive = false;
  bool ReadOnly = false;
  bool NoLocking = false;          // files carry the read-only attribute
  bool Answer = false;             // a query's result table
  bool NaturalOrderSource = false; // a query's source table
  bool Temporary = false;
  bool Uncounted = false;
  bool BulkLoad = false;
  bool VerifyOpen = false;
  bool Restructure = false;
  bool KeepRecordIDs = false;
  bool NoTriggers = false;
};

class TDataCursor : public TSafeObject, public TDirectoryUser {
 public:
  static constexpr size_t kMaxTableNameLength = 60;
  static constexpr int kMaxCursorFields = 1024;

  // Registers with the directory. A cursor of a remote session without
  // noServerCursor would ask the server for its twin; this engine's cursors
  // are local.
  explicit TDataCursor(TDataDirectory& directory, bool noServerCursor = false);
  // Closes the cursor first (never raises).
  ~TDataCursor() override;

  // Active index numbers besides the index slots.
  static constexpr uint8_t kNaturalOrder = 255;
  static constexpr uint8_t kOpeningIndex = 128;

  TDataDirectory& Directory() const { return directory_; }
  TDataSession& GetSession() const;
  bool IsRemote() const;

  // ---- Names -------------------------------------------------------------
  // The file name part without the data extension, cut to 60 characters.
  // SetTableName refuses while open (10031).
  void SetTableName(const std::string& name);
  void SetDisplayTableName(const std::string& name);
  const std::string& TableName() const { return tableName_; }
  // The display name when set, else the table name.
  const std::string& GetDisplayTableName() const;

  // ---- Modes and guards ---------------------------------------------------
  TCursorModes& Modes() { return modes_; }
  const TCursorModes& Modes() const { return modes_; }
  bool IsOpen() const { return open_; }
  // The directory's shared open table, nullptr while closed.
  TDataTable* Table() const { return table_; }
  uint8_t ActiveIndex() const { return activeIndex_; }
  bool IsNaturalOrder() const { return activeIndex_ == kNaturalOrder; }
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
  void CheckNotReadOnly() const; // 11013 when read-only
  void CheckClosed() const;      // 10031 when open
  // Commits the directory's running transaction before a table-level
  // operation (not for a query's result table that is no source).
  void CommitDirectory();

  // ---- Whole tables ------------------------------------------------------------
  // Options of a new table.
  struct TNewTableOptions {
    uint32_t Locale = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    uint32_t IndexPageSize = 4096;
    uint32_t BlobBlockSize = 512;
    int32_t LastAutoIncValue = 0;
  };
  // Creates the table named by the table name from its definitions (index
  // slot 0 primary, 1 to indexCount secondary, 31 text index). The cursor
  // must be exclusive and writable. Page and block sizes are rounded up to
  // multiples of 8, the definitions checked and completed; an existing table
  // is refused with 13060 before any file is touched, unless replaceExisting.
  // The text-index parameters start from the engine's defaults (a given
  // stop-word list, non-empty character sets replace them). The cursor is
  // closed again afterwards.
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
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  int32_t RecordSize() const { return recordSize_; }
  uint32_t Locale() const { return locale_; }
  // The table's locale (string limits and character case).
  void SetLocale(uint32_t locale) { locale_ = locale; }
  const TCursorField& CursorField(int n) const;
  const TFieldDefinition& GetFieldDef(int n) const;
  const TFieldDefinition& GetFieldDefByName(const std::string& name) const;  // 9985 when absent
  // The table's own definitions: by position 1..n (-1 and -2 the system
  // fields; a restructure cursor looks numbers up instead), 9985 when none.
  const TFieldDefinition& GetPhysicalFieldDef(int n) const;
  // The table field behind a cursor field of that name; nullptr when the
  // cursor field has no origin.
  const TFieldDefinition* GetPhysicalFieldDefByName(const std::string& name) const;
  bool HasField(const std::string& name) const;
  bool HasConstraints() const { return hasConstraints_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasAutoInc() const { return hasAutoInc_; }
  bool HasComputed() const { return hasComputed_; }

  // ---- Record buffers -------------------------------------------------------
  // A zeroed buffer of the cursor's record size.
  std::vector<uint8_t> NewRecord() const;
  void ClearRecord(uint8_t* record) const;
  // isNull is true when the null flag is 0. value (may be null) receives 4
  // bytes for a BLOB field, else the physical size; the system fields -1 and
  // -2 give 4 and 16 bytes and are never null.
  void GetFieldData(int field, const uint8_t* record, bool& isNull, void* value) const;
  // Writes one field (see the rules in the source); a null value stores
  // null. Computed fields are skipped unless allowComputed, system fields
  // always.
  void SetFieldData(int field, uint8_t* record, bool blobNullMode, bool allowComputed, const void* value) const;
  void GetPhysicalFieldData(int field, const uint8_t* record, bool& isNull, void* value) const;
  void SetPhysicalFieldData(int field, uint8_t* record, bool blobNullMode, const void* value) const;
  // Zeroes the record and applies the default values.
  void InitRecord(uint8_t* record) const;
  // Required (9732), minimum (9730) and maximum (9731) of every field.
  void CheckConstraints(const uint8_t* record) const;
  // True when the value meets the limit (which: 1 minimum, 2 maximum).
  bool CheckLimit(const std::string& limitText, int which, const TFieldDefinition& field, const uint8_t* value) const;
  // Evaluates every computed field over the record and stores the results
  // (a null result stores null). Does nothing while an evaluation runs.
  void EvaluateComputedFields(uint8_t* record) const;
  // Auto-increment fields left null get the table's last value + 1 before a
  // write; after it the table's last value becomes at least each field's.
  void AssignAutoIncValues(uint8_t* record, bool afterWrite) const;
  // A new RecordID before a write (unless the cursor keeps them); after it
  // the table's counter becomes at least the record's.
  void AssignRecordID(uint8_t* record, bool afterWrite) const;
  // RecordHash of a record (see the rules in the source).
  MD5Digest ComputeRecordHash(const uint8_t* record) const;

  // ---- Table header and properties ----------------------------------------
  // The 512-byte data header of the table and the session password that
  // opens it (empty when the table is not encrypted). A closed cursor reads
  // the data file: an unknown format or a foreign signature raises 12036, an
  // older format 12035; an encrypted table whose password the session lacks
  // asks the session's password handler until it has it, 10498 when the
  // handler gives nothing.
  void GetDataHeader(TDataHeader& header, std::string& password);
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
  uint32_t GetPhysicalRecordCount() const;
  // Pages of the index file and blocks of the BLOB file (0 without BLOB
  // fields).
  uint32_t GetLastPageNumber() const;
  uint32_t GetLastBlockNumber() const;

  // ---- Text-index parameters -------------------------------------------------
  // Stop words and the space and include character sets of the table's text
  // index; loaded on first use (the engine's defaults for a table that keeps
  // none) and written back when the cursor closes after a change.
  void LoadTextIndexParams();
  const TLocaleStringList& GetTextIndexStopWords();
  TCharSet GetTextIndexSpaceChars();
  TCharSet GetTextIndexIncludeChars();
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

  // ---- Locks and bookmarks ----------------------------------------------------
  // Every table and record lock below does nothing on an exclusive or
  // no-locking cursor; semaphores are taken in all cases. A resync saves the
  // change counters, rebuilds the range and filter state and finds the
  // current record again.

  // The change counters of the data, index and BLOB files, as the table
  // holds them now.
  void SaveFileChangeCounts();
  // Whether a counter moved since they were saved (never for an exclusive or
  // no-locking cursor).
  bool FilesChanged() const;
  void Resync();
  // Nothing while resyncs are suppressed or the counters are unchanged.
  void ResyncIfChanged();
  // Before every read: the read lock and a resync when the session wants
  // strict change detection, else a resync when the counters moved. The
  // caller ends the read with ReadUnlockTable in all cases.
  void SyncBeforeRead();
  // Read-locks the table, which re-reads its headers when another user
  // changed it; true then. The buffer caches ask this on a miss.
  bool CheckForChanges();
  // Set by the SQL engine on cursors whose table it is changing itself.
  void SetSuppressResync(bool suppress) { suppressResync_ = suppress; }
  bool SuppressResync() const { return suppressResync_; }

  // The table's read lock (10225) with a resync when the table changed.
  void ReadLockAndSync();
  void ReadUnlockTable();  // 10226
  // The table's write lock, with a resync when the table changed; a failed
  // resync gives the lock back.
  void WriteLockTable();
  void WriteUnlockTable();  // 10228
  // The whole table (10241 while records are locked or when the lock cannot
  // be had), with a resync when the table changed.
  void LockTable();
  void UnlockTable();  // 10242 when not held

  // Record n, the current record for 0, after the session's retries (10258),
  // with a resync when the table changed. A read lock the table takes for
  // it is given back unless it was held before.
  void LockRecordNumber(int32_t n);
  // 10242 when the record is not locked. noRequest is for remote cursors
  // whose server already unlocked.
  void UnlockRecord(int32_t n, bool noRequest = false);

  // The table's numbered semaphores, with the session's retries; true when
  // done.
  bool LockSemaphore(int32_t n);
  bool UnlockSemaphore(int32_t n);

  // Writes the changed buffers and the headers of the changed files (an
  // exclusive cursor that is not forced only marks the headers, written at
  // the next forced flush or at close); then saves the change counters.
  void FlushBuffers(bool force, bool trimCache, bool blobChanged, bool indexChanged, bool dataChanged);
  void FlushOSBuffers();
  // Drops the cached buffers, trimming the caches and re-reading the headers
  // (and the index definitions) when asked.
  void DiscardBuffers(bool trim, bool rereadHeaders, bool rereadIndexDefinitions);
  // Bytes of the data, index and BLOB files; 0 when closed.
  int64_t TableSize();

  // Set while the cursor's position is known to match its client's (set at
  // creation and by each synchronisation; the server clears it).
  bool InStep() const { return inStep_; }
  void SetInStep(bool inStep) { inStep_ = inStep; }

  // ---- Events ----------------------------------------------------------------
  void SetSteppedProgressEvent(TSteppedProgressEvent event) { steppedProgress_ = std::move(event); }
  void SetLogEvent(TLogEvent event) { log_ = std::move(event); }
  void SetProgressEvent(TProgressEvent event) { progress_ = std::move(event); }
  void SetDataLostEvent(TDataLostEvent event) { dataLost_ = std::move(event); }
  const TSteppedProgressEvent& SteppedProgressEvent() const { return steppedProgress_; }
  const TLogEvent& LogEvent() const { return log_; }
  const TProgressEvent& ProgressEvent() const { return progress_; }
  const TDataLostEvent& DataLostEvent() const { return dataLost_; }

  // Record header accessors.
  static uint8_t GetRecordStatus(const uint8_t* record) { return record[0]; }
  static void SetRecordStatus(uint8_t* record, uint8_t status) { record[0] = status; }
  static int32_t GetRecordNumberSlot(const uint8_t* record);
  static void SetRecordNumberSlot(uint8_t* record, int32_t value);
  static int32_t GetRecordID(const uint8_t* record);
  static void SetRecordID(uint8_t* record, int32_t value);
  static MD5Digest GetRecordHash(const uint8_t* record);
  static void SetRecordHash(uint8_t* record, const MD5Digest& digest);

 private:
  TDefinitionNames ErrorNames() const;
  [[noreturn]] void RaiseFieldError(uint16_t code, const std::string& field) const;
  void WriteField(const TFieldDefinition& field, uint8_t* record, bool blobNullMode, const void* value) const;
  void WriteDefault(const TFieldDefinition& field, uint8_t* record) const;
  void ComputeSummaryFlags();
  bool TableHasBlobs() const;
  TDataHeader ReadDataHeader();
  const TFieldDefinition* FindStoredField(int32_t number) const;
  static void ReadFieldValue(void* owner, const void* record, TExpToken* column);

  TDataTable& OpenTable() const;
  void CloseCreated(bool force);

  TDataDirectory& directory_;
  TDataTable* table_ = nullptr;
  uint8_t activeIndex_ = kNaturalOrder;
  std::string tableName_;
  std::string displayTableName_;
  TCursorModes modes_;
  bool open_ = false;
  std::vector<TCursorField> fields_;
  int32_t recordSize_ = 0;
  uint32_t locale_ = 0;
  bool hasConstraints_ = false;
  bool hasDefaults_ = false;
  bool hasAutoInc_ = false;
  bool hasComputed_ = false;
  mutable bool evaluating_ = false;
  // The parameter chain of the index file; a damaged chain raises
  // KORVEX_INDEXCORRUPT.
  void ReadTextIndexParams(uint32_t first, std::vector<std::string>& words);
  void WriteTextIndexParamsToFile();
  TLocaleStringList stopWords_;
  TCharSet spaceChars_;
  TCharSet includeChars_;
  bool textParamsLoaded_ = false;
  bool textParamsChanged_ = false;
  // ---- Locks and bookmarks
  bool LocksSuppressed() const { return modes_.Exclusive || modes_.NoLocking; }
  int32_t savedDataChangeCount_ = 0;
  int32_t savedIndexChangeCount_ = 0;
  int32_t savedBlobChangeCount_ = 0;
  bool suppressResync_ = false;
  bool inStep_ = true;
  TSteppedProgressEvent steppedProgress_;
  TLogEvent log_;
  TProgressEvent progress_;
  TDataLostEvent dataLost_;
};

}  // namespace korvex
