/*
 * Keeps the open tables of one database for a session and runs transactions over them. Tables are
 * owned by a list sorted by name; cursors and statements are only noted, so that they can be told
 * when the directory closes. Opening a table looks in that list first and shares what it finds,
 * and a table stays listed while it is in use, in a transaction or deliberately kept open. A
 * transaction covers either the whole directory, under one transaction lock, or a named set of
 * tables; commit and rollback visit them in reverse. The end of a transaction gives back its locks
 * and drops the tables nobody has open.
 */
#include "engine/session/data_directory.h"

#include <algorithm>
#include <cstdlib>

#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/locale_compare.h"
#include "engine/session/directory_user.h"
#include "engine/storage/journal.h"
#include "engine/values/path_names.h"
#include "platform/os/files.h"
#include "platform/os/system_info.h"
#include "platform/os/invariant.h"

namespace korvex {

// The name is cut to kMaxNameLength without an error. A remote directory stops after the members
// are set, so its locks_ stays null; the transaction methods test for that.
TDataDirectory::TDataDirectory(TDataSession& session, const std::string& path, const std::string& name)
    : TSafeObject(SafeObjectKind::kDirectory),
      session_(session),
      name_(name.substr(0, std::min(name.size(), kMaxNameLength))),
      path_(path) {
  if (session.IsRemote()) return;
  // The lock regions of a lock file on disk are laid out at activation:
  // without them every lock attempt would wait on offset zero.
  if (!IsMemory() && !session.Engine().Active())
    session.Engine().RaiseError(KORVEX_LOCKED, {.DatabaseName = name_, .TableName = StripOneTrailingBackslash(path_)});
  locks_ = std::make_unique<TDataDirectoryLocks>(*this, &session.Engine());
  locks_->Open();
  // Known only once the locks are open, and needed by the sweep test below. JournalSweepDue stands
  // last in that test because asking it records the time: a memory or read-only directory must not
  // use up the folder's turn.
  readOnly_ = locks_->ReadOnly();
  // Commits whose writer died before any table wrote leave only their
  // transaction journal.
  if (!IsMemory() && !readOnly_ && session.Engine().JournalSweepDue(path_)) TTransactionJournal::SweepFolder(path_);
}

TDataDirectory::~TDataDirectory() {
  if (!IsRemote()) {
    try {
      // An open transaction is undone while the tables and locks still exist. Errors are swallowed
      // because an exception leaving a destructor would end the program.
      Rollback(true);
    } catch (...) {
    }
  }
  // The users belong to their creators: they close and forget the directory.
  for (std::vector<TDirectoryUser*>* users : {&statements_, &cursors_}) {
    // The list is taken away before anyone is called. A user that removes itself while closing
    // then searches an empty list and does not disturb this loop.
    const std::vector<TDirectoryUser*> closing = std::move(*users);
    users->clear();
    for (TDirectoryUser* user : closing) user->DirectoryClosing();
  }
  // These are plain pointers into tables_, so they go before the tables they point to.
  transactionTables_.clear();
  while (!tables_.empty()) tables_.pop_back();
}

TDataEngine& TDataDirectory::Engine() const { return session_.Engine(); }

bool TDataDirectory::IsMemory() const { return IsMemoryDirectory(name_); }

bool TDataDirectory::IsRemote() const { return session_.IsRemote(); }

// Remote and server sessions show the database name, so an error that reaches a client does not
// carry the server's folder. A local session shows the path.
std::string TDataDirectory::GetDisplayName() const {
  if (IsRemote() || session_.IsServerSession()) return name_;
  return StripOneTrailingBackslash(path_);
}

int TDataDirectory::GetProgressStep() const { return session_.GetProgressStep(); }

int64_t TDataDirectory::GetServerVersion() const { return session_.GetServerVersion(); }

// ---- Users ---------------------------------------------------------------------

void TDataDirectory::AddCursor(TDirectoryUser* cursor) { cursors_.push_back(cursor); }

// An unknown cursor is ignored. The destructor relies on this, since it empties the lists before
// the users close.
void TDataDirectory::RemoveCursor(TDirectoryUser* cursor) {
  auto found = std::find(cursors_.begin(), cursors_.end(), cursor);
  if (found != cursors_.end()) cursors_.erase(found);
}

void TDataDirectory::AddStatement(TDirectoryUser* statement) { statements_.push_back(statement); }

void TDataDirectory::RemoveStatement(TDirectoryUser* statement) {
  auto found = std::find(statements_.begin(), statements_.end(), statement);
  if (found != statements_.end()) statements_.erase(found);
}

// ---- Tables --------------------------------------------------------------------

std::string TDataDirectory::TableFileName(const std::string& tableName, const std::string& extension) const {
  return path_ + ForceFileExt(tableName, Engine().Settings().TableDataExtension, extension);
}

// Builds the search pattern from the folder and the data extension, so it finds files whether or
// not their tables are open here.
void TDataDirectory::GetTableNames(std::vector<std::string>& names) {
  Engine().ListFiles(IsMemory(), path_ + "*" + Engine().Settings().TableDataExtension, names, false);
}

// The open list is asked before the disk, so a table this session has open is found without a file
// access. With openListOnly the answer stops there, and a table that exists but is closed gives
// false.
bool TDataDirectory::TableExists(const std::string& name, bool openListOnly, bool temporary) {
  const TEngineSettings& settings = Engine().Settings();
  std::string fileName =
      ForceFileExt(name, settings.TableDataExtension,
                   temporary ? settings.TableDataTempExtension : settings.TableDataExtension);
  if (FindTable(fileName) != nullptr) return true;
  if (openListOnly) return false;
  return Engine().FileExists(path_ + fileName, IsMemory());
}

std::string TDataDirectory::GetUniqueTableName() {
  std::string digits = std::to_string(std::llabs(static_cast<long long>(platform::os::CurrentThreadId())));
  // Only five digits of the thread number are kept: thread 1234567 tries "123450", then "123451",
  // and so on. Threads whose first five digits agree start from the same name and are kept apart
  // by the tests below.
  if (digits.size() > 5) digits.resize(5);
  for (int64_t counter = 0;; ++counter) {
    std::string candidate = digits + std::to_string(counter);
    if (TableExists(candidate, false, true)) continue;
    // The data file is made at once, exclusively: another process that
    // picked the same name at the same moment goes on to the next one.
    const std::string& extension = Engine().Settings().TableDataExtension;
    // A memory directory needs no claim on disk. The returned name carries the extension, unlike
    // the candidates it was built from.
    if (IsMemory() || platform::os::ClaimNewFileOnDisk(TableFileName(candidate, extension))) return candidate + extension;
  }
}

// An exclusive lock could otherwise wait on reads that this session itself is keeping.
void TDataDirectory::BeforeExclusiveLock() { session_.GiveBackKeptReads(); }

std::vector<std::string> TDataDirectory::TableNames() {
  std::vector<std::string> names;
  GetTableNames(names);
  return names;
}

// Negative results are error codes with the sign turned: -5 raises error 5. Zero and positive
// values pass.
void TDataDirectory::CheckResult(int32_t result, const std::string& tableName) const {
  if (result < 0)
    Engine().RaiseError(static_cast<uint16_t>(-result), {.DatabaseName = GetDisplayName(), .TableName = tableName});
}

// A table in use is refused by DropListedTable before any file is touched. The files are then
// deleted through a short-lived table object that never enters the list.
void TDataDirectory::DeleteTable(const std::string& name) {
  CheckWritable(name);
  DropListedTable(name);
  TDataTable(*this, name).DeleteFiles();
}

void TDataDirectory::RenameTable(const std::string& name, const std::string& targetDirectory, bool toBackup,
                                 const std::string& newName) {
  CheckWritable(name);
  // The listed object has to go first: it may hold the files open, and it is listed under the old
  // name.
  DropListedTable(name);
  TDataTable(*this, name).RenameFiles(targetDirectory, newName, toBackup);
}

// ---- Open tables -------------------------------------------------------------------

size_t TDataDirectory::TablePosition(const std::string& name, bool& found) const {
  // A binary search, so tables_ must stay sorted by trimmed name under this same comparison. When
  // nothing matches, the position returned is where the name belongs: with "a" and "c" listed, "b"
  // gives 1 and found is false.
  std::string key = TrimName(name);
  auto at = std::lower_bound(tables_.begin(), tables_.end(), key, [](const std::unique_ptr<TDataTable>& table,
                                                                     const std::string& wanted) {
    return CompareShortText(TrimName(table->Name()), wanted) < 0;
  });
  found = at != tables_.end() && CompareShortText(TrimName((*at)->Name()), key) == 0;
  return static_cast<size_t>(at - tables_.begin());
}

// Duplicates are not refused here. CreateTable and OpenTable both look the name up before they
// insert.
void TDataDirectory::InsertTable(std::unique_ptr<TDataTable> table) {
  bool found = false;
  size_t at = TablePosition(table->Name(), found);
  tables_.insert(tables_.begin() + static_cast<long>(at), std::move(table));
}

// The list keeps ownership. The pointer survives insertions, which move only the owning pointers,
// but not the removal of its table.
TDataTable* TDataDirectory::FindTable(const std::string& name) const {
  bool found = false;
  size_t at = TablePosition(name, found);
  return found ? tables_[at].get() : nullptr;
}

TDataTable* TDataDirectory::CreateTable(const std::string& name, const std::string& displayName, bool temporary,
                                        const TTableCreateOptions& options) {
  CheckWritable(name);
  if (TDataTable* table = FindTable(name)) {
    // A table that is open or part of a transaction cannot be replaced. One that is merely listed
    // is closed fully and its object used again, so its place in the list stays right.
    if (table->OpenCount() > 0 || table->InTransaction())
      Engine().RaiseError(KORVEX_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = table->GetDisplayName()});
    table->Close(true, true);
    table->SetExclusive(true);
    table->SetTemporary(temporary);
    table->CreateFiles(options);
    return table;
  }
  auto table = std::make_unique<TDataTable>(*this, name, displayName);
  table->SetExclusive(true);
  table->SetTemporary(temporary);
  // The files are made before the table is listed, so a failure leaves no entry behind.
  table->CreateFiles(options);
  TDataTable* created = table.get();
  InsertTable(std::move(table));
  return created;
}

TDataTable* TDataDirectory::OpenTable(const std::string& name, const std::string& displayName,
                                      const TOpenTableOptions& options) {
  const bool checkHeaders = options.CheckHeaders, uncounted = options.Uncounted;
  const bool statementSource = options.StatementSource, liveResult = options.LiveResult;
  const bool temporary = options.Temporary, exclusive = options.Exclusive;
  if (TDataTable* table = FindTable(name)) {
    // An uncounted request takes the listed table as it stands, with no open, reference or mode
    // change.
    if (uncounted) return table;
    if (table->OpenCount() > 0 || table->InTransaction() || keepTablesOpen_) {
      // Sharing fails if either side is exclusive, with one exception: a table nobody has open
      // that is still listed for its transaction may be opened again. With an open count of 0
      // outside a transaction, held only by keepTablesOpen_, an exclusive request is refused.
      if ((table->Exclusive() || exclusive) && (table->OpenCount() > 0 || !table->InTransaction()))
        Engine().RaiseError(KORVEX_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = table->GetDisplayName()});
      table->Open(false, checkHeaders);
      // A reference is added when both flags are set or neither is. CloseTable releases under the
      // same test, so a caller must pass the same two flags when closing.
      if (statementSource == liveResult) table->AddReference();
      return table;
    }
    // Nobody uses the table at this point, so it takes on the modes of the new request.
    table->SetExclusive(exclusive);
    table->SetTemporary(temporary);
    table->Open(false, checkHeaders);
    if (statementSource == liveResult) table->AddReference();
    // A table opened during a whole-directory transaction joins it at once, or its changes would
    // escape the rollback. A restricted transaction keeps to its named tables, and a live result
    // stays outside.
    if (transactionActive_ && !transactionRestricted_ && !liveResult) table->StartTransaction();
    return table;
  }
  auto table = std::make_unique<TDataTable>(*this, name, displayName);
  table->SetExclusive(exclusive);
  table->SetTemporary(temporary);
  table->Open(uncounted, checkHeaders);
  if (!uncounted && statementSource == liveResult) table->AddReference();
  if (transactionActive_ && !transactionRestricted_ && !liveResult) table->StartTransaction();
  TDataTable* opened = table.get();
  // Listed last, so a failed open or a failed join frees the new table and leaves the list as it
  // was.
  InsertTable(std::move(table));
  return opened;
}

void TDataDirectory::CloseTable(TDataTable* table, const TCloseTableOptions& options) {
  const bool discardTemporary = options.DiscardTemporary, uncounted = options.Uncounted;
  const bool statementSource = options.StatementSource, liveResult = options.LiveResult;
  // The search is by address and not by name, so a null pointer or a table of another directory
  // ends in the error below without being dereferenced as a listed one.
  auto listed = std::find_if(tables_.begin(), tables_.end(),
                             [&](const std::unique_ptr<TDataTable>& entry) { return entry.get() == table; });
  if (listed == tables_.end())
    Engine().RaiseError(KORVEX_OSENOENT,
                        {.DatabaseName = GetDisplayName(), .TableName = table != nullptr ? table->Name() : ""});
  if (uncounted) {
    table->Close(discardTemporary, true);
    // A table that others still have open, or that belongs to a transaction, stays listed after an
    // uncounted close.
    if (table->IsOpen() || table->InTransaction()) return;
  } else {
    if (table->OpenCount() > 0) table->Close(discardTemporary, false);
    // A table used in a transaction stays although its last user has gone, because commit or
    // rollback still needs it; ReleaseUnusedTables drops it afterwards. keepTablesOpen_ holds on
    // to shared tables but not to exclusive ones.
    if (table->OpenCount() > 0 || table->InTransaction() || (keepTablesOpen_ && !table->Exclusive())) {
      if (statementSource == liveResult) table->ReleaseReference();
      return;
    }
  }
  // Taken out of the list before the final close, so even a close that throws frees the table and
  // leaves no stale entry.
  std::unique_ptr<TDataTable> freed = std::move(*listed);
  tables_.erase(listed);
  freed->Close(discardTemporary, true);
}

// Looks only at the open count and not at transactions, so it must run after these have ended.
// Going backwards keeps the remaining indexes right, and the index is tested again because a close
// may shorten the list further. A failing close does not stop the rest.
void TDataDirectory::ReleaseUnusedTables() {
  for (size_t i = tables_.size(); i-- > 0;) {
    if (i >= tables_.size() || tables_[i]->OpenCount() > 0) continue;
    std::unique_ptr<TDataTable> freed = std::move(tables_[i]);
    tables_.erase(tables_.begin() + static_cast<long>(i));
    try {
      freed->Close(true, true);
    } catch (...) {
    }
  }
}

// A name that is not listed is no error, as the files may exist without an open table. One in use
// is refused before anything changes.
void TDataDirectory::DropListedTable(const std::string& name) {
  bool found = false;
  size_t at = TablePosition(name, found);
  if (!found) return;
  TDataTable* table = tables_[at].get();
  if (table->OpenCount() > 0 || table->InTransaction())
    Engine().RaiseError(KORVEX_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = table->GetDisplayName()});
  std::unique_ptr<TDataTable> freed = std::move(tables_[at]);
  tables_.erase(tables_.begin() + static_cast<long>(at));
  bool keep = keepTablesOpen_;
  // Switched off for this one close, since the callers go on to delete or rename the files, and
  // put back on both ways out.
  keepTablesOpen_ = false;
  try {
    freed->Close(true, true);
  } catch (...) {
    keepTablesOpen_ = keep;
    throw;
  }
  keepTablesOpen_ = keep;
}

// ---- Transactions --------------------------------------------------------------

// A remote directory runs the same steps on table objects without files: the
// server holds the locks and does the work.
void TDataDirectory::StartTransaction(bool /*localOnly*/, const std::vector<std::string>& tableNames) {
  // A call during an active transaction does nothing, so transactions do not nest and the first
  // commit or rollback ends the only one.
  if (readOnly_ || transactionActive_ || (!locks_ && !IsRemote())) return;
  // A transaction lock may wait on a writer that waits on a kept read.
  session_.GiveBackKeptReads();
  if (!tableNames.empty()) {
    std::vector<std::string> bases;
    for (const std::string& listed : tableNames) {
      // Names are reduced to a base and cut in the same way as the listed ones below. Without
      // that, a long name or one with an extension would match nothing.
      std::string base = ExtractFileBaseName(listed, Engine().Settings().TableDataExtension);
      bases.push_back(base.substr(0, std::min(base.size(), kMaxNameLength)));
    }
    transactionRestricted_ = true;
    std::vector<TDataTable*> members;
    try {
      // Tables not yet listed are opened without a user of their own. A name given twice is opened
      // once, because the second lookup finds it.
      for (const std::string& base : bases)
        if (FindTable(base) == nullptr) OpenTable(base, "", {.CheckHeaders = true, .Uncounted = true});
      // Members are collected by walking the list and not the names, so a repeated name cannot
      // start a transaction twice on one table.
      for (const auto& table : tables_) {
        std::string base = StripFileExt(table->Name(), Engine().Settings().TableDataExtension);
        base = base.substr(0, std::min(base.size(), kMaxNameLength));
        if (std::any_of(bases.begin(), bases.end(),
                        [&](const std::string& wanted) { return CompareShortText(wanted, base) == 0; }))
          members.push_back(table.get());
      }
      auto slotOf = [](const TDataTable* table) {
        return table->TableLocks() != nullptr ? table->TableLocks()->Slot() : 0;
      };
      // Locks are taken in slot order whatever order the caller named. If one session names A and
      // B and another B and A, both begin with the lower slot, so neither holds what the other
      // waits for. Tables without locks count as slot 0.
      std::stable_sort(members.begin(), members.end(),
                       [&](const TDataTable* a, const TDataTable* b) { return slotOf(a) < slotOf(b); });
      for (TDataTable* table : members) table->StartTransaction();
    } catch (...) {
      // All members are rolled back, including those not yet started, since the loop does not know
      // where the failure came. The first error is the one passed on.
      for (TDataTable* table : members) {
        try {
          table->Rollback();
        } catch (...) {
        }
      }
      transactionRestricted_ = false;
      ReleaseUnusedTables();
      throw;
    }
    transactionTables_ = std::move(members);
  } else {
    // One lock stands for the whole directory, so it is taken before any table starts and given
    // back last if one of them fails.
    if (locks_) locks_->LockTransaction();
    transactionRestricted_ = false;
    try {
      for (const auto& table : tables_) table->StartTransaction();
    } catch (...) {
      for (const auto& table : tables_) {
        try {
          table->Rollback();
        } catch (...) {
        }
      }
      try {
        if (locks_) locks_->UnlockTransaction();
      } catch (...) {
      }
      throw;
    }
  }
  // Set only after every table has started; a failure above leaves the directory without a
  // transaction.
  transactionActive_ = true;
  // Only a restricted transaction lists its tables.
  KORVEX_INVARIANT(transactionRestricted_ || transactionTables_.empty());
}

void TDataDirectory::Commit(const TCommitOptions& options) {
  const bool forceFlush = options.ForceFlush, endTransaction = options.EndTransaction;
  if (readOnly_ || !transactionActive_ || (!locks_ && !IsRemote())) return;
  std::vector<TDataTable*> tables;
  if (transactionRestricted_) {
    // Reverse order undoes the slot order in which the locks were taken.
    tables.assign(transactionTables_.rbegin(), transactionTables_.rend());
  } else {
    for (auto table = tables_.rbegin(); table != tables_.rend(); ++table) tables.push_back(table->get());
  }
  // Two or more tables to write share a transaction journal: until it is
  // deleted, a crash rolls every one of them back.
  std::vector<TDataTable*> writers;
  std::vector<std::string> journals;
  for (TDataTable* table : tables) {
    if (!table->HasPendingWrites()) continue;
    writers.push_back(table);
    if (!table->JournalName().empty()) journals.push_back(table->JournalName());
  }
  std::unique_ptr<TTransactionJournal> journal;
  // One journal name is already covered by that table's own journal, so the shared one is made
  // only from two upwards.
  if (journals.size() > 1) {
    try {
      journal = std::make_unique<TTransactionJournal>(path_, journals,
                                                      forceFlush || Session().ForceBufferFlush());
    } catch (const std::runtime_error&) {
      // Raised before any table has been written and outside the block below, so the transaction
      // is still active and can be committed again or rolled back.
      Engine().RaiseError(KORVEX_WRITEERR, {.DatabaseName = GetDisplayName()});
    }
    for (TDataTable* table : writers) table->JoinTransactionJournal(journal->Name(), journal->Nonce());
  }
  auto commitAll = [&] {
    for (TDataTable* table : tables) table->Commit(forceFlush, endTransaction);
  };
  try {
    // A restricted transaction relies on the locks of its own tables, and a remote directory has
    // none here. Otherwise the directory is write-locked for the whole loop, so other sessions
    // cannot read some tables with the change and others without it.
    if (transactionRestricted_ || !locks_) {
      commitAll();
    } else {
      session_.GiveBackKeptReads();
      locks_->WriteLockAll();
      try {
        commitAll();
      } catch (...) {
        // A failing unlock is ignored here so that the commit's own error is the one reported.
        try {
          locks_->WriteUnlockAll();
        } catch (...) {
        }
        throw;
      }
      locks_->WriteUnlockAll();
    }
    // Completing the journal comes after every table has been written; until then the commit does
    // not count. If it fails, all the tables are taken back below.
    if (journal && !journal->Complete()) Engine().RaiseError(KORVEX_WRITEERR, {.DatabaseName = GetDisplayName()});
  } catch (...) {
    // Every table goes back before the transaction journal goes (a crash
    // meanwhile still rolls them all back); the transaction ends unwritten,
    // so a second commit cannot report changes it no longer holds.
    bool restored = true;
    // AbandonCommit stands on the left so that it runs for every writer; with the operands
    // swapped, the first failure would skip the remaining tables.
    for (TDataTable* table : writers) restored = table->AbandonCommit() && restored;
    if (journal && restored) journal->Complete();
    if (journal && !restored) journal->Abandon();
    try {
      Rollback(true);
    } catch (...) {
    }
    throw;
  }
  // The tables let go of their journals only after full success, as AbandonCommit may need them
  // until then.
  for (TDataTable* table : writers) table->ReleaseJournal();
  // Without endTransaction the changes are written but the transaction stays active and keeps its
  // locks.
  if (endTransaction) ReleaseTransactionLocks();
  KORVEX_INVARIANT(transactionActive_ != endTransaction);
}

void TDataDirectory::Rollback(bool /*localOnly*/) {
  if (readOnly_ || !transactionActive_ || (!locks_ && !IsRemote())) return;
  // An engine error in one table is noted and the rest are still rolled back. It is raised once at
  // the end, when the locks have been released. Any other exception leaves at once with the
  // transaction still active, which ReleaseLocks allows for.
  bool failed = false;
  if (transactionRestricted_) {
    for (auto table = transactionTables_.rbegin(); table != transactionTables_.rend(); ++table) {
      try {
        (*table)->Rollback();
      } catch (const EKORVEXEngineError&) {
        failed = true;
      }
    }
  } else {
    for (auto table = tables_.rbegin(); table != tables_.rend(); ++table) {
      try {
        (*table)->Rollback();
      } catch (const EKORVEXEngineError&) {
        failed = true;
      }
    }
  }
  ReleaseTransactionLocks();
  KORVEX_INVARIANT(!transactionActive_);
  if (failed) Engine().RaiseError(KORVEX_TRANSUNLOCK, {.DatabaseName = GetDisplayName()});
}

void TDataDirectory::ReleaseTransactionLocks() {
  transactionActive_ = false;
  // Remembered before the flag is cleared, because it decides about the unlock: a restricted
  // transaction never took the directory's transaction lock.
  bool restricted = transactionRestricted_;
  transactionRestricted_ = false;
  // Cleared before ReleaseUnusedTables, which may free the tables these pointers refer to.
  transactionTables_.clear();
  if (!restricted && locks_) locks_->UnlockTransaction();
  ReleaseUnusedTables();
  KORVEX_INVARIANT(!transactionActive_ && !transactionRestricted_ && transactionTables_.empty());
}

// Returns whether there was anything to release. It does not throw for a failed rollback, whose
// leftovers are cleared by the second test of transactionActive_.
bool TDataDirectory::ReleaseLocks() {
  bool held = transactionActive_;
  if (transactionActive_) {
    try {
      Rollback(false);
    } catch (...) {
      // Its locks are given back below in any case.
    }
    if (transactionActive_) ReleaseTransactionLocks();
  }
  // The call stands before held so that every table releases its locks; the other way round, the
  // first true would skip the rest.
  for (const auto& table : tables_) held = table->ReleaseLocks() || held;
  return held;
}

// Does nothing without a transaction, and otherwise has the changes flushed by force.
void TDataDirectory::CommitIfActive() {
  if (transactionActive_) Commit({.ForceFlush = true});
}

void TDataDirectory::CheckWritable(const std::string& tableName) const {
  // The read-only state is the one found when the locks were opened, so it does not follow later
  // changes to the folder's permissions.
  if (readOnly_) Engine().RaiseError(KORVEX_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = tableName});
}

void TDataDirectory::DoProgress(const std::string& text, int percent) const {
  // The callback is optional; without one the report is dropped.
  if (progress_) progress_(text, percent);
}

void TDataDirectory::DoLog(const std::string& text) const {
  if (log_) log_(text);
}

}  // namespace korvex
