// TDataTable: one open table of a database directory.
//
// The directory keeps one object per table name and hands it to every cursor
// and statement that opens the table; the table counts its opens and users
// and really closes at the last close (or stays open for a directory that
// keeps its tables open).
//
// Concurrency between sessions and processes rests on byte locks:
// - on the data file, far beyond its end: one byte per record, the whole
//   table, and the semaphores (the table's regions of the lock layout);
// - in the directory's lock file: the table's read and write locks and its
//   transaction byte (TDataTableLocks), under which headers and units are
//   read and written;
// - the data header's change counter, which every writer raises, tells other
//   users that their cached state is stale.
// The bitmaps and flags record only what this object holds. Inside a
// transaction, unlocks keep the system's lock until commit or rollback.
//
// A table belongs to one directory of one session and is used by that
// session's thread only, except for the process's escalation watcher (see
// TryEscalate), which steps back the record locks under lockState_.
// A table of a remote session holds no files: its record and table locks
// keep only the bookkeeping.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_password.h"
#include "engine/session/table_options.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/flush_flags.h"
#include "engine/storage/journal.h"
#include "engine/values/index_definition.h"
#include "engine/values/records_bitmap.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_headers.h"
#include "platform/os/clock.h"

namespace korvex {

class TDataDirectory;
class TDataEngine;
class TDataSession;
class TDataTableLocks;
class TIndexFile;
class TBlobFile;
class TBlock;
class TPage;

// What a new table's files are made of: its options and definitions.
struct TTableCreateOptions : TNewTableOptions {
  std::vector<TFieldDefinition> Fields;
  // The primary index first, then the secondary ones.
  std::vector<TIndexDefinition> Indexes;
  TIndexDefinition FullText = MakeEmptyFullTextIndex();
};

class TDataTable : public TTableFileOwner {
 public:
  static constexpr int32_t kInitialLockBitmapSize = 8192;

  TDataTable(TDataDirectory& directory, const std::string& name, const std::string& displayName = "");
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- Lifecycle -----------------------------------------------------------------

  // Counted opens raise the open count; an open table only counts. A failed
  // open closes what it opened. A missing index file is made anew (empty,
  // IndexRecreated); an index file that exists but cannot be read is an
  // error, never replaced. An encrypted table needs one of the session's
  // passwords (KORVEX_NOTSUFFTABLERIGHTS).
  void Open(bool uncounted, bool checkHeaders);
  // Makes the three files (the BLOB file only with BLOB fields) and leaves
  // them open, as Open would. A failure deletes what was made.
  void CreateFiles(const TTableCreateOptions& options);
  // Files made by CreateFiles and kept open by their maker: a temporary
  // table's are deleted at their last close, as after Open.
  void KeepCreatedOpen();
  // Cuts the files after their headers and definitions and forgets every
  // cached unit; the headers are written at the next flush.
  void Empty();
  // Cuts the index file (before its indexes are rebuilt).
  void TruncateIndexFile();
  // Delete or rename the files of a closed local table (KORVEX_OSEACCES on an
  // open table or in a read-only directory). The data file must exist; the
  // index and BLOB files go along when present.
  void DeleteFiles();
  // Into `directory` (empty: the table's own) under newName, with the normal
  // extensions or the backup ones; an old backup copy of that name goes first.
  // KORVEX_OSEACCES, before anything moves, when a file of another table
  // has the new name.
  void RenameFiles(const std::string& directory, const std::string& newName, bool toBackup);
  // Copies the index file, flushed first, to the table's name with the index
  // backup extension in `directory` (empty: the table's own).
  void BackupIndexFile(const std::string& directory);
  // Unless keep, copies that backup copy back over the index file (its header
  // and definitions are read again). Then the copy is deleted, or, when it
  // lies in another directory, moved into the table's own.
  void RestoreIndexFile(const std::string& directory, bool keep, bool deleteBackup);
  // The files close at the last close, unless the table is in a transaction
  // or kept open by its directory; locks of every kind are released then.
  void Close(bool discardTemporary, bool uncounted);

  // ---- Names and state -------------------------------------------------------
  const std::string& Name() const { return name_; }
  std::string GetDisplayName() const { return displayName_.empty() ? name_ : displayName_; }
  void SetDisplayName(const std::string& name) { displayName_ = name; }
  std::string GetDatabaseName() const;
  TDataDirectory& Directory() const { return directory_; }
  TDataSession& GetSession() const;
  TDataEngine& Engine() const;
  bool IsRemote() const { return remote_; }
  bool IsOpen() const { return open_; }
  int16_t OpenCount() const { return openCount_; }
  int16_t UserCount() const { return userCount_; }
  void AddReference() { ++userCount_; }
  void ReleaseReference() {
    if (userCount_ > 0) --userCount_;
  }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  bool ReadOnlyForced() const { return readOnlyForced_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool temporary) { temporary_ = temporary; }
  // The table's entry in the lock file (shared local tables only).
  TDataTableLocks* TableLocks() const { return tableLocks_; }
  std::string DataFileName() const;
  std::string IndexFileName() const;
  std::string BlobFileName() const;
  bool IndexRecreated() const { return indexRecreated_; }
  const TDataHeader& DataHeader() const { return dataFile_.Header(); }
  int32_t GetBlobFieldCount() const { return dataFile_.GetBlobFieldCount(); }
  bool IsEncrypted() const { return dataFile_.IsEncrypted(); }
  uint32_t GetRecordCount() const { return dataFile_.GetRecordCount(); }
  // The data file, through which the cursor reads and writes records.
  TDataFile& DataFile() { return dataFile_; }
  TIndexFile& IndexFile() { return *indexFile_; }
  TBlobFile& BlobFile() { return *blobFile_; }
  const TDataFile& DataFile() const { return dataFile_; }
  const TIndexFile& IndexFile() const { return *indexFile_; }
  const TBlobFile& BlobFile() const { return *blobFile_; }

  // ---- TBufferedTable --------------------------------------------------------
  std::string TableName() const override { return GetDisplayName(); }
  std::string DatabaseName() const override { return GetDatabaseName(); }
  bool InTransaction() const override { return inTransaction_; }
  bool Modified() const override { return modified_; }
  void SetModified() override { modified_ = true; }
  bool ForceBufferFlush() const override;
  std::string PrivateFolder() const override;
  // ---- TTableFileOwner -------------------------------------------------------
  TCipherContext* TableKey() override { return password_.Key(); }

  // ---- Headers and flushing --------------------------------------------------

  // Writes the changed units and headers (nothing in a transaction: the
  // headers are only marked changed). Whenever another file's header is
  // written, the data header is written too, so its change counter moves
  // with every change of the table.
  // Force is the cursor's: the table always writes.
  void FlushBuffers(TFlushFlags flags);
  // Drops every cached unit unwritten. `dataHeaderRead`: the data header
  // was just read under the lock the rereads are made under.
  void DiscardBuffers(const TDiscardOptions& options, bool dataHeaderRead = false);
  // Something is waiting to be written (a commit has work for this table).
  bool HasPendingWrites();
  // ---- The rollback journal (every flush is atomic against a crash) -------------
  // The journal file; empty when the table keeps none (memory, temporary).
  std::string JournalName() const;
  // The next flush belongs to the commit of a transaction journal.
  void JoinTransactionJournal(const std::string& name, uint32_t nonce) { journal_.JoinTransaction(name, nonce); }
  // The transaction journal is gone: the flushed session ends.
  void ReleaseJournal() { journal_.Release(); }
  // A commit that failed elsewhere: the files go back to before this table's
  // flush and the cached state is read again. False when they could not: the
  // journal stays for the table's next user to roll back.
  bool AbandonCommit();
  // Marks the headers of the files the flags name changed.
  void MarkHeadersChanged(TFlushFlags changed);
  // A write inside this object's transaction: what FlushBuffers and
  // MarkHeadersChanged do there (the headers marked, written at commit or
  // forgotten at rollback); true. False, nothing done, elsewhere.
  bool MarkTransactionWrite(TFlushFlags changed) {
    if (!inTransaction_ || readOnly_ || !open_ || remote_) return false;
    MarkOpenHeadersChanged(changed);
    return true;
  }
  // Which of the three headers were sound (Blob also without BLOB fields).
  struct THeadersSound {
    bool Data = false;
    bool Index = false;
    bool Blob = false;
  };
  // Verifies the three headers into the log, repairing unless reportOnly.
  THeadersSound RepairHeaders(TVerifyLog& log, bool reportOnly);
  // New options in the data header; the password check value as at create
  // (zero when not encrypted). Written at the next flush.
  void SetTableOptions(uint32_t locale, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                       const std::string& password, const std::string& description, uint32_t indexPageSize,
                       uint32_t blobBlockSize, int64_t lastAutoInc);
  void FlushOSBuffers();
  void ReadHeaders();
  // The index header is not checked when the index file was made anew.
  void CheckHeaders();
  // Raises the file's corruption error when a file was found shorter than
  // its header says: a write would be acknowledged on units that cannot be
  // read back.
  void CheckFilesWhole();

  // The open state a server reported for the table: the read-only flags (the
  // forced one makes the table read-only too) and, when not empty, the
  // password text that opens it.
  void SetRemoteOpenState(bool readOnly, bool readOnlyForced, const std::string& password);

  // ---- Change detection ------------------------------------------------------

  // True when another writer moved the data header's change counter since
  // this table last looked; the table's cached state is dropped then.
  bool ReloadIfChanged();
  int32_t GetDataChangeCount() const { return changeCount_; }
  // Transactions of this table object rolled back: the files went back to
  // before them while the change counters read as they were.
  uint32_t GetRollbackCount() const { return rollbackCount_; }
  int32_t GetIndexChangeCount() const { return indexHeader_->ChangeCount(); }
  int32_t GetBlobChangeCount() const {
    return dataFile_.GetBlobFieldCount() > 0 ? blobHeader_->ChangeCount() : 0;
  }

  // ---- Header values (forwarded to the file that holds them) ------------------
  void SetRecordCount(uint32_t value) { dataFile_.SetRecordCount(value); }
  void IncRecordCount() { dataFile_.IncRecordCount(); }
  void DecRecordCount() { dataFile_.DecRecordCount(); }
  uint16_t GetFieldCount() const { return dataFile_.GetFieldCount(); }
  uint16_t GetRecordSize() const { return dataFile_.GetRecordSize(); }
  uint8_t GetIndexCount() const;
  void SetIndexCount(uint8_t count);
  bool HasNoPrimaryIndex() const;
  uint32_t GetBlobBlockSize() const { return dataFile_.GetBlobBlockSize(); }
  uint32_t GetIndexPageSize() const { return dataFile_.GetIndexPageSize(); }
  uint32_t GetLocaleId() const { return dataFile_.GetLocaleId(); }
  uint16_t GetUserMajorVersion() const { return dataFile_.GetUserMajorVersion(); }
  uint16_t GetUserMinorVersion() const { return dataFile_.GetUserMinorVersion(); }
  uint8_t GetFormatVersion() const { return dataFile_.GetFormatVersion(); }
  std::string GetDescription() const { return dataFile_.GetDescription(); }
  double GetLastUpdated() const { return dataFile_.GetLastUpdated(); }
  const TFieldDefinition* GetFieldByIndex(int32_t position) const { return dataFile_.GetField(position); }
  const TFieldDefinition* GetFieldByNumber(int32_t number) { return dataFile_.FindFieldByNumber(number); }
  const TFieldDefinition* FindField(const std::string& name) const { return dataFile_.FindField(name); }
  int32_t GetFieldNumber(const std::string& name) const { return dataFile_.GetFieldPosition(name); }
  void SetFieldByIndex(int32_t position, const TFieldDefinition& field) {
    dataFile_.SetFieldDescription(position, field);
  }
  const TIndexDefinition& GetIndexDefinition(int32_t slot) const;
  void SetIndexDefinition(int32_t slot, const TIndexDefinition& definition);
  void SetIndexDescription(int32_t slot, const TIndexDefinition& definition);
  bool IndexExists(const std::string& name) const;
  void AddPrimaryIndex(const TIndexDefinition& definition);
  void AddSecondaryIndex(const TIndexDefinition& definition);
  void DeleteIndex(int32_t slot, bool remove);
  uint32_t GetLastRecordNumber() { return dataFile_.GetUnitCount(); }
  uint32_t GetLastPageNumber();
  uint32_t GetLastBlockNumber();
  // Data offset + units x unit size (BLOB: 0 without BLOB fields).
  int64_t GetDataFileSize();
  int64_t GetIndexFileSize();
  int64_t GetBlobFileSize();
  // Copies of the 512-byte header images (the BLOB one only with BLOB fields).
  std::array<uint8_t, 512> GetDataHeader() const;
  std::array<uint8_t, 512> GetIndexHeader() const;
  std::array<uint8_t, 512> GetBlobHeader() const;
  uint32_t GetNextRecordID() const { return dataFile_.GetLastRecordID(); }
  void SetNextRecordID(uint32_t value) { dataFile_.SetLastRecordID(value); }
  uint32_t IncNextRecordID() { return dataFile_.IncLastRecordID(); }
  uint32_t GetLastAutoIncValue() const { return dataFile_.GetLastAutoIncValue(); }
  void SetLastAutoIncValue(uint32_t value) { dataFile_.SetLastAutoIncValue(value); }
  uint32_t IncBlobStamp() { return dataFile_.IncLastBlobStamp(); }
  uint32_t GetFreeRecord() const { return dataFile_.GetFreeRecord(); }
  void SetFreeRecord(uint32_t value) { dataFile_.SetFreeRecord(value); }
  uint32_t GetFreeIndexPage() const;
  void SetFreeIndexPage(uint32_t page);
  uint32_t GetFreeBlock() const;
  void SetFreeBlock(uint32_t block);
  uint32_t GetIndexRootPage(int32_t slot) const;
  void SetIndexRootPage(int32_t slot, uint32_t page);
  uint32_t GetIndexExtraValue(int32_t slot) const;
  void SetIndexExtraValue(int32_t slot, uint32_t page);

  // ---- Units through the caches ----------------------------------------------
  // False (nothing pinned) when another user changed the table meanwhile;
  // a unit got is held in a TPinnedBuffer of its file, which gives it back.
  bool GetRecord(TBufferCursor* cursor, uint32_t n, TRecord*& record, bool readAhead = false,
                 int direction = kNoDirection) {
    return dataFile_.GetRecord(cursor, n, record, readAhead, direction);
  }
  bool GetIndexPage(TBufferCursor* cursor, int32_t slot, uint32_t n, TPage*& page);
  bool GetBlock(TBufferCursor* cursor, uint32_t n, TBlock*& block, bool readAhead = false);
  // A detached, cleared index page.
  std::unique_ptr<TPage> NewIndexPage(int32_t slot);

  // ---- Record, table and semaphore locks ------------------------------------
  // The boolean answers tell that the table was reloaded meanwhile.

  // KORVEX_RECLOCKFAILED for 0, a record this object holds, or after the
  // session's retries. The read lock taken here stays for the caller.
  bool LockRecord(uint32_t n);
  // LockRecord's work when it is the bits alone: a record this object's
  // escalated transaction covers (or it keeps already), no table lock, a
  // read lock that would be held already. True when taken so (nothing to
  // reload); false, nothing done, when LockRecord must take the whole way.
  bool LockCoveredRecord(uint32_t n);
  // KORVEX_UNLOCKFAILED for a record not held.
  void UnlockRecord(uint32_t n);
  bool IsRecordLocked(uint32_t n) const {
    return n > 0 && n <= static_cast<uint32_t>(lockedRecords_.RecordCount()) &&
           lockedRecords_.IsSet(static_cast<int32_t>(n));
  }
  bool IsRecordLockKept(uint32_t n) const {
    return n > 0 && n <= static_cast<uint32_t>(keptRecords_.RecordCount()) &&
           keptRecords_.IsSet(static_cast<int32_t>(n));
  }
  void UnlockAllRecords(bool kept);
  // A transaction's record locks escalate after this many record regions;
  // while escalated, the table looks for waiting users every kWatchInterval
  // (see TryEscalate).
  static constexpr int32_t kEscalateAfter = 128;
  static constexpr std::chrono::milliseconds kWatchInterval{5};
  bool Escalated() const { return escalated_; }
  // KORVEX_LOCKED while this object holds a record or the table, or after
  // the retries.
  bool LockTable();
  void UnlockTable();
  bool TableLocked() const { return tableLocked_; }
  bool TableLockKept() const { return tableLockKept_; }
  // Semaphores 1 to the engine's count; never raise.
  bool LockSemaphore(int32_t k);
  bool UnlockSemaphore(int32_t k);
  void UnlockAllSemaphores();
  bool SemaphoreHeld(int32_t k) const;
  // Gives back every record and table lock and semaphore this object holds,
  // whatever fails on the way (a client that went away); true when it held
  // any. Call outside a transaction.
  bool ReleaseLocks();

  // The table's locks in the lock file; nothing (false) without an entry or
  // while the table is locked.
  bool ReadLock();
  void ReadUnlock();
  // The end of a read: ReadUnlock, except while the session holds its reads
  // for a statement (TDataSession::BeginReadHold) or, in a local session
  // outside a transaction, at any time: then the lock is kept for the
  // session's next read, for at most kReadHoldSlice since it was taken,
  // after which reads give it back at their end for kReadHoldRest so that
  // writers waiting for the table get their turn. A kept lock stays kept.
  void EndRead();
  // Session side, under the session's kept-list mutex: the lock given back
  // (raising a failed unlock; nothing when none is held), marked kept or
  // not, and, for the engine's kept-read thread, when a kept lock is old
  // enough to go (the system's monotonic clock) and its give-back (false
  // when the unlock failed; it stays kept).
  void GiveBackKeptRead();
  void MarkReadKept(bool kept) { readKept_.store(kept, std::memory_order_release); }
  platform::os::MonotonicTime ReadKeptUntil() const { return readTakenAtSystem_ + kReadHoldSlice; }
  bool LetGoKeptRead(bool owesRest);
  bool ReadKept() const { return readKept_.load(std::memory_order_acquire); }
  static constexpr std::chrono::milliseconds kReadHoldSlice{50};
  static constexpr std::chrono::milliseconds kReadHoldRest{10};
  bool WriteLock();
  void WriteUnlock();

  // ---- Transactions --------------------------------------------------------------
  void StartTransaction();
  void Commit(bool flushOS, bool final);
  void Rollback();

  // ---- Password ------------------------------------------------------------------
  // Takes the first session password whose key deciphers the check value
  // into its digest, asking the session's password handler while none does.
  void FindPassword(const MD5Digest& checkValue) override;
  const TDataPassword& Password() const { return password_; }
  std::string GetPassword() const { return password_.Text(); }
  // The session's password handler; false when it gives none.
  bool RequestPassword();
  TDataPassword* FindPasswordByText(const std::string& text) const;
  TDataPassword* FindPasswordByCheck(const MD5Digest& checkValue) const;
  // In place with the table password's key; nothing without a key.
  void Encrypt(void* buffer, int32_t length);
  void Decrypt(void* buffer, int32_t length);

 private:
  [[noreturn]] void Raise(uint16_t code) const;
  std::array<TEngineFile*, 3> AllFiles();
  // Tries a region lock with the session's retries; the read lock of the
  // lock file is let go during each wait. False when the retries run out.
  // Between attempts `wait` pauses until the way may be free (a holder of
  // this process wakes it as it lets go); the wait then ends when probe
  // finds the lock free (with the read lock dropped; otherwise the attempt
  // itself is repeated), and the whole lock fails at once when futile says
  // that waiting cannot help.
  bool LockWithRetries(const std::function<bool()>& attempt, TRegionWait wait, bool dropReadLock, bool& reloaded,
                       const std::function<bool()>& probe = nullptr, const std::function<bool()>& futile = nullptr);
  bool AnyRecordLockedOrKept() const;
  // New record numbers of appends inside a transaction are locked in blocks
  // (nobody else sees them before the commit): one region per block instead
  // of a lock and an unlock per record. The blocks go when the transaction
  // ends; a record still locked then keeps a lock of its own throughout.
  struct TRecordBlock {
    uint32_t First = 0;
    uint32_t Count = 0;
  };
  static constexpr uint32_t kAppendBlockSize = 256;
  // A block that follows the last one is twice its size, up to this: a
  // long append holds a few dozen regions, not one per 256 records (each
  // region is also an entry of the process's lock list).
  static constexpr uint32_t kAppendBlockMost = 4096;
  bool InAppendBlock(uint32_t n) const;
  // Locks a block from n when n is a new record number inside a transaction;
  // false (nothing locked) otherwise or when the block is refused.
  bool LockInAppendBlock(uint32_t n);
  // False when a block could not be given back.
  bool ReleaseAppendBlocks();
  // A transaction's record locks escalate: after kEscalateAfter record
  // regions the table region takes them in (the system's lock list stays
  // short; later record locks only set their bit). While another user waits
  // for a record lock of the table (its waiter byte is held), escalation
  // steps back: the records touched keep regions of their own and the rest
  // is free again. The process's watcher thread looks for the waiter byte
  // while the transaction runs, so that a writer that does not call the
  // engine steps back too. Escalation ends with the transaction; records still locked
  // then keep their own regions throughout. Callers hold lockState_.
  void TryEscalate();
  // False when the table region could not be split.
  bool StepBack(bool keepKept);
  bool WaiterPresent();
  // The process's watcher looks at the table from the first escalation to
  // the end of the transaction; once StopWatcher returns it no longer
  // touches the table.
  void StartWatcher();
  void StopWatcher();
  // The watcher's turn: steps back when a user waits (the owner busy with
  // its record locks is tried again at the next turn).
  void LookForWaiters();
  friend class TEscalationWatcher;
  // Record regions and blocks this object holds inside the table region.
  size_t HeldRecordRegions() const;
  // Marks record n as held by a user about to wait for the write lock;
  // waits out a waiter's look at the mark. False when it stays taken.
  bool MarkBlockedHolder(uint32_t n);
  // The record region of n, holding the waiter byte while refused.
  bool LockRecordRegionWaiting(uint32_t n, bool dropReadLock, bool& reloaded);
  void ReadChangeCount();
  // headersOnly: only the data header is read; the other headers and the
  // definitions wait for a reread under the read lock.
  void OpenFiles(bool headersOnly = false);
  void CloseFiles();
  void OpenIndexFile(bool headerOnly = false);
  void RecreateIndexFile();
  // The session password with that text, asking the handler while none.
  void TakePasswordByText(const std::string& text);
  // The check value of an encrypted table's password (it becomes the table's).
  MD5Digest MakePasswordCheck(const std::string& password);
  // Refuses file work on an open or remote table, or in a read-only directory.
  void CheckFilesWritable() const;
  std::string TargetDirectory(const std::string& directory) const;
  std::string FileName(const std::string& extension, const std::string& tempExtension) const;
  void DiscardChanges();
  void AttachJournal();
  // The files as before a failed flush; caches and headers read again.
  bool AbandonFlush();
  void MarkOpenHeadersChanged(TFlushFlags changed);
  // Counts a write of the session when the flags name a changed file.
  void NoteChanges(TFlushFlags flags);
  // A dead writer's session rolled back; headers read again when it was.
  // `sessionSeen`: whether the journal held a session (live or dead).
  bool RecoverJournal(bool* sessionSeen = nullptr);

  TDataDirectory& directory_;
  const bool remote_;  // its directory's session's, fixed for its life
  std::string name_;
  std::string displayName_;
  int16_t openCount_ = 0;
  int16_t userCount_ = 0;
  bool open_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyForced_ = false;
  bool temporary_ = false;
  bool inTransaction_ = false;
  uint32_t rollbackCount_ = 0;
  bool modified_ = false;
  TDataTableLocks* tableLocks_ = nullptr;
  TRecordsBitmap lockedRecords_;
  TRecordsBitmap keptRecords_;
  TRecordsBitmap semaphores_;
  std::vector<TRecordBlock> appendBlocks_;  // by First, never overlapping
  // The record lock state (both bitmaps, the append blocks, escalation) is
  // changed under this guard while a watcher may run; the watcher only
  // tries it, so the owner may stop the watcher while holding it. The
  // table's own thread takes it (again inside its own section: the
  // nesting is that thread's alone); a section is two atomic steps, where a
  // system mutex cost ~80 instructions on every record lock and unlock.
  class TLockState {
   public:
    void lock() {
      if (depth_++ > 0) return;
      while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() {
      if (--depth_ > 0) return;
      held_.store(false, std::memory_order_release);
    }
    // The watcher's side: never waits.
    bool TryTake() { return !held_.exchange(true, std::memory_order_acquire); }
    void Give() { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
    int depth_ = 0;
  };
  TLockState lockState_;
  std::atomic<bool> escalated_ = false;
  int32_t regionsSinceEscalation_ = 0;  // record regions taken since the last try
  bool watched_ = false;  // handed to the watcher (the owner's thread only)
  bool tableLocked_ = false;
  // The read lock is kept past its read's end (EndRead) until the session
  // or the engine's kept-read thread gives it back; the session lists the
  // table meanwhile. While it is listed only the holder of the session's
  // list mutex touches the lock; the session's thread takes the table out
  // of the list before it reads under the lock.
  std::atomic<bool> readKept_ = false;
  platform::os::MonotonicTime readLockedAt_{};
  platform::os::MonotonicTime readRestUntil_{};
  // When the lock was taken on the system's clock (the engine's thread
  // runs on it, whatever clock a test installs), and a rest owed since
  // that thread gave it back.
  platform::os::MonotonicTime readTakenAtSystem_{};
  bool restOwed_ = false;
  bool tableLockKept_ = false;
  TDataFile dataFile_;
  std::unique_ptr<TIndexFile> indexFile_;
  std::unique_ptr<TBlobFile> blobFile_;
  // Their headers (members of the files, which live as long as the table):
  // the change check reads their counters without a call.
  const TIndexHeader* indexHeader_ = nullptr;
  const TBlobHeader* blobHeader_ = nullptr;
  bool indexRecreated_ = false;
  int32_t changeCount_ = 0;
  TDataPassword password_;
  TTableJournal journal_;
  // The regions a flush hands the journal (kept: a commit's run to thousands).
  std::vector<TTableJournal::Region> journalRegions_;
  bool flushUnrestored_ = false;  // the last failed flush could not be undone
};

}  // namespace korvex
