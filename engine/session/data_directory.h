// TDataDirectory: one open database of a session.
//
// A local directory is a folder of table files, or the in-memory database
// "Memory", whose files live in the engine's memory-file registry. It answers
// which tables there are, creates, renames and deletes table files, and runs
// transactions. The session opens and closes directories and counts their
// users (TDataSession::OpenDataDirectory).
//
// A directory of a session connected to a server holds no files: the remote
// session makes its own directory class, deriving from this one and
// overriding the virtual operations below (they then send their requests).
//
// A directory is used by the thread that owns its session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/lock_file.h"
#include "engine/storage/safe_object.h"

namespace korvex {

class TDataEngine;
class TDataSession;
class TDataTable;
class TDirectoryUser;
struct TTableCreateOptions;

// How a directory opens a table for a cursor or a statement.
struct TOpenTableOptions {
  bool CheckHeaders = false;     // check the headers as the table opens
  bool Uncounted = false;        // the open count stays as it is
  bool StatementSource = false;  // a statement's source table
  bool LiveResult = false;       // a statement's live result (joins no transaction)
  bool Temporary = false;        // files deleted at the last close
  bool Exclusive = false;        // nobody else may open it
};

// How a directory closes a table opened with the same flags.
struct TCloseTableOptions {
  bool DiscardTemporary = false;  // a temporary table's files go
  bool Uncounted = false;
  bool StatementSource = false;
  bool LiveResult = false;
};

// How a directory commits its transaction.
struct TCommitOptions {
  bool ForceFlush = false;     // the written bytes reach the disk before the commit returns
  bool EndTransaction = true;  // false: the transaction goes on after the write
  bool LocalOnly = false;      // a remote directory's own steps only, no request to the server
};

class TDataDirectory : public TSafeObject, public TLockDirectory {
 public:
  static constexpr size_t kMaxNameLength = 60;

  // Backup and restore report through these.
  using TProgressHandler = std::function<void(const std::string& text, int percent)>;
  using TLogHandler = std::function<void(const std::string& text)>;

  // The name is cut to 60 characters; path is the folder with its trailing
  // separator (empty only for "Memory" without a folder).
  TDataDirectory(TDataSession& session, const std::string& path, const std::string& name);
  ~TDataDirectory() override;

  TDataSession& Session() const { return session_; }
  TDataEngine& Engine() const;
  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  bool IsMemory() const;
  bool IsRemote() const;
  bool ReadOnly() const { return readOnly_; }
  bool KeepTablesOpen() const { return keepTablesOpen_; }
  void SetKeepTablesOpen(bool keep) { keepTablesOpen_ = keep; }
  int32_t UseCount() const { return useCount_; }
  void SetUseCount(int32_t count) { useCount_ = count; }
  uint32_t ServerHandle() const { return serverHandle_; }
  void SetServerHandle(uint32_t handle) { serverHandle_ = handle; }
  // The database name for messages: the name for a remote directory or in a
  // server session, else the path without its trailing separator.
  std::string GetDisplayName() const;
  int GetProgressStep() const;
  int64_t GetServerVersion() const;

  // ---- Users -------------------------------------------------------------------
  void AddCursor(TDirectoryUser* cursor);
  void RemoveCursor(TDirectoryUser* cursor);
  void AddStatement(TDirectoryUser* statement);
  void RemoveStatement(TDirectoryUser* statement);
  size_t CursorCount() const { return cursors_.size(); }
  size_t StatementCount() const { return statements_.size(); }

  // ---- Tables ------------------------------------------------------------------

  // Table names without the data extension.
  virtual void GetTableNames(std::vector<std::string>& names);
  // The name gets the data extension (the temporary one with temporary set).
  virtual bool TableExists(const std::string& name, bool openListOnly, bool temporary);
  // A table name nobody uses yet: five digits of the thread id, a counter and
  // the data extension. On disk its data file is made empty at once, which
  // no other process can do as well; the caller creates the table over it.
  std::string GetUniqueTableName();
  // The file of a table name with the extension of its kind (the data
  // extension is replaced, any other name gets it appended).
  std::string TableFileName(const std::string& tableName, const std::string& extension) const;

  // The open table of that name (names compare trimmed, without regard to
  // case), nullptr when none.
  TDataTable* FindTable(const std::string& name) const;
  const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return tables_; }
  // Opens a table, or the listed object once more. KORVEX_OSEACCES when
  // exclusive use is asked of a table in use, or a table opened exclusively
  // is asked again. A table opened while a transaction over every table runs
  // joins it, unless it is a live result.
  virtual TDataTable* OpenTable(const std::string& name, const std::string& displayName,
                                const TOpenTableOptions& options = {});
  // Makes a table's files; the table stays listed, open and exclusive.
  // Refused in a read-only directory and over a table in use
  // (KORVEX_OSEACCES).
  virtual TDataTable* CreateTable(const std::string& name, const std::string& displayName, bool temporary,
                                  const TTableCreateOptions& options);
  // KORVEX_OSENOENT for a table this directory does not hold. The object
  // goes at the last close unless a transaction or the keep-open flag keeps it.
  virtual void CloseTable(TDataTable* table, const TCloseTableOptions& options = {});

  // Both refused in a read-only directory (KORVEX_OSEACCES). Deleting needs
  // the data file; the index and BLOB files go when present.
  virtual void DeleteTable(const std::string& name);
  // Renames the files into targetDirectory (empty: this one) under newName,
  // with the backup extensions when toBackup is set (an old backup copy of
  // that name is deleted first).
  virtual void RenameTable(const std::string& name, const std::string& targetDirectory, bool toBackup,
                           const std::string& newName);

  // ---- Transactions ------------------------------------------------------------

  // Over every table, or only over the listed ones (restricted). Nothing in a
  // read-only directory or while a transaction runs. A local transaction over
  // every table holds the database's transaction lock, so no other session
  // writes any table until it ends; a restricted one holds the transaction
  // bytes of its tables, taken in ascending slot order. KORVEX_TRANSLOCK when
  // a lock cannot be had; nothing is left locked then.
  virtual void StartTransaction(bool localOnly, const std::vector<std::string>& tableNames);
  // Writes under the all-tables write lock (restricted: each table's own).
  virtual void Commit(const TCommitOptions& options);
  virtual void Rollback(bool localOnly);
  void CommitIfActive();
  // What a client that went away holds here is given back: its transaction
  // rolled back, every lock and semaphore of its tables released; the
  // tables stay open. Never raises; true when anything was held.
  bool ReleaseLocks();
  bool TransactionActive() const { return transactionActive_; }
  bool TransactionRestricted() const { return transactionRestricted_; }

  // ---- Backup file -------------------------------------------------------------

  // Writes the listed tables into one backup file; false (with the error
  // logged and no file left) when anything fails. Nothing is raised.
  virtual bool Backup(const std::string& backupFileName, const std::string& description, int compressionLevel,
                      const std::vector<std::string>& tableNames, bool sendProgress, bool sendLog);
  // False for a missing, short or foreign file.
  virtual bool GetBackupInfo(const std::string& backupFileName, std::string& description, double& backupDateTime,
                             std::vector<std::string>& tableNames);
  // Restores the listed tables from a backup file, replacing their files.
  // A table whose entry cannot be read whole keeps its files; false with the
  // error logged. Entries must name plain files of this directory.
  virtual bool Restore(const std::string& backupFileName, const std::vector<std::string>& tableNames,
                       bool sendProgress, bool sendLog);

  // The directory's lock file (nullptr for a remote directory).
  TDataDirectoryLocks* Locks() const { return locks_.get(); }

  // ---- TLockDirectory ----------------------------------------------------------
  std::string DirectoryPath() const override { return path_; }
  bool InMemory() const override { return IsMemory(); }
  std::string DisplayName() const override { return GetDisplayName(); }
  std::vector<std::string> TableNames() override;
  // The session's kept read locks go first (TDataSession).
  void BeforeExclusiveLock() override;

  void SetProgressHandler(TProgressHandler handler) { progress_ = std::move(handler); }
  void SetLogHandler(TLogHandler handler) { log_ = std::move(handler); }

 protected:
  // Refuses with KORVEX_OSEACCES in a read-only directory.
  void CheckWritable(const std::string& tableName) const;
  void DoProgress(const std::string& text, int percent) const;
  void DoLog(const std::string& text) const;
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // Raises a negative engine result naming the table and this database.
  void CheckResult(int32_t result, const std::string& tableName) const;

 private:
  struct RestoreEntry;
  void ReleaseTransactionLocks();
  // Frees every table that no open keeps, last first.
  void ReleaseUnusedTables();
  // Closes and frees a listed table that only the keep-open flag keeps; a
  // table in use is refused.
  void DropListedTable(const std::string& name);
  size_t TablePosition(const std::string& name, bool& found) const;
  void InsertTable(std::unique_ptr<TDataTable> table);
  void BackupTable(TEngineFile& backup, const std::string& tableName, int level);
  void BackupTableFiles(TEngineFile& backup, TDataTable& table, int level);
  void RestoreTable(TEngineFile& backup, const RestoreEntry& entry);
  void CopyProgress(const std::string& fileName, int percent) const;
  // A name from a backup file: a plain file name with the extension given.
  std::string CheckedEntryName(const std::string& name, const std::string& extension,
                               const std::string& backupFileName) const;

  TDataSession& session_;
  std::string name_;
  std::string path_;
  uint32_t serverHandle_ = 0;
  bool readOnly_ = false;
  bool keepTablesOpen_ = false;
  int32_t useCount_ = 0;
  // Not owned: the users' creators own them (see directory_user.h).
  std::vector<TDirectoryUser*> cursors_;
  std::vector<TDirectoryUser*> statements_;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  bool transactionActive_ = false;
  bool transactionRestricted_ = false;
  // The tables of a restricted transaction, in locking order.
  std::vector<TDataTable*> transactionTables_;
  // Sorted by name.
  std::vector<std::unique_ptr<TDataTable>> tables_;
  TProgressHandler progress_;
  TLogHandler log_;
};

}  // namespace korvex
