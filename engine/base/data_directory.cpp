/*
 * Manages one open database: its table files on disk or in memory, the cursors and statements
 * attached to it, and its transaction. For a local session the constructor opens the lock object
 * that the transaction methods work through; for a remote session locks_ stays null and those
 * methods return at once. StartTransaction locks either the named tables or the whole directory
 * and notes which in transactionRestricted_. Commit and Rollback both end in
 * ReleaseTransactionLocks, which reads that flag to choose what to unlock.
 */
#include "engine/base/data_directory.h"

#include <algorithm>
#include <cstdlib>

#include "engine/base/data_engine.h"
#include "engine/base/data_session.h"
#include "engine/base/directory_user.h"
#include "engine/base/path_names.h"
#include "platform/os/system_info.h"

namespace korvex {

TDataDirectory::TDataDirectory(TDataSession& session, const std::string& path, const std::string& name)
    : TSafeObject(SafeObjectKind::kDirectory),
      session_(session),
      name_(name.substr(0, std::min(name.size(), kMaxNameLength))),
      path_(path) {
  if (session.IsRemote()) return;
  // The lock object receives this directory while it is still being built: name_ and path_ are
  // already set, but readOnly_ gets its final value only after Open has run.
  locks_ = std::make_unique<TDataDirectoryLocks>(*this, &session.Engine());
  locks_->Open();
  readOnly_ = locks_->ReadOnly();
}

// An active transaction is rolled back first, with errors swallowed because nothing may be thrown
// out of a destructor. The lists own their users at this point, so pointers held elsewhere are
// dead afterwards. The session must outlive the directory, since IsRemote asks it here.
TDataDirectory::~TDataDirectory() {
  if (!IsRemote()) {
    try {
      Rollback(true);
    } catch (...) {
    }
  }
  // Each user removes itself from its list when freed.
  while (!statements_.empty()) {
    TDirectoryUser* first = statements_.front();
    delete first;
    // Covers a user that did not take itself off the list. Without this the loop would find the
    // same pointer in front again and delete it twice.
    if (!statements_.empty() && statements_.front() == first) statements_.erase(statements_.begin());
  }
  while (!cursors_.empty()) {
    TDirectoryUser* first = cursors_.front();
    delete first;
    if (!cursors_.empty() && cursors_.front() == first) cursors_.erase(cursors_.begin());
  }
}

TDataEngine& TDataDirectory::Engine() const { return session_.Engine(); }

bool TDataDirectory::IsMemory() const { return IsMemoryDirectory(name_); }

bool TDataDirectory::IsRemote() const { return session_.IsRemote(); }

std::string TDataDirectory::GetDisplayName() const {
  if (IsRemote() || session_.IsServerSession()) return name_;
  return StripOneTrailingBackslash(path_);
}

int TDataDirectory::GetProgressStep() const { return session_.GetProgressStep(); }

// ---- Users ---------------------------------------------------------------------

void TDataDirectory::AddCursor(TDirectoryUser* cursor) { cursors_.push_back(cursor); }

void TDataDirectory::RemoveCursor(TDirectoryUser* cursor) {
  auto found = std::find(cursors_.begin(), cursors_.end(), cursor);
  // A pointer that is not in the list is ignored, so removing a cursor twice changes nothing.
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

void TDataDirectory::GetTableNames(std::vector<std::string>& names) {
  Engine().ListFiles(IsMemory(), path_ + "*" + Engine().Settings().TableDataExtension, names, false);
}

bool TDataDirectory::TableExists(const std::string& name, bool openListOnly, bool temporary) {
  const TEngineSettings& settings = Engine().Settings();
  std::string fileName =
      ForceFileExt(name, settings.TableDataExtension,
                   temporary ? settings.TableDataTempExtension : settings.TableDataExtension);
  if (openListOnly) return false;
  return Engine().FileExists(path_ + fileName, IsMemory());
}

std::string TDataDirectory::GetUniqueTableName() {
  // Only the first five digits are kept, so thread 1234567 gives "12345" and the candidates
  // "123450", "123451" and so on. Different threads can share these digits; the existence check,
  // not the prefix, decides whether a name is free.
  std::string digits = std::to_string(std::llabs(static_cast<long long>(platform::os::CurrentThreadId())));
  if (digits.size() > 5) digits.resize(5);
  for (int64_t counter = 0;; ++counter) {
    std::string candidate = digits + std::to_string(counter);
    // The check looks for a file with the temporary extension, while the name handed back carries
    // the normal data extension.
    if (!TableExists(candidate, false, true)) return candidate + Engine().Settings().TableDataExtension;
  }
}

std::vector<std::string> TDataDirectory::TableNames() {
  std::vector<std::string> names;
  GetTableNames(names);
  return names;
}

void TDataDirectory::CheckResult(int32_t result, const std::string& tableName) const {
  // File operations report failure as a negated error code: a result of -11 raises error 11, while
  // zero and above pass.
  if (result < 0)
    Engine().RaiseError(static_cast<uint16_t>(-result), {.DatabaseName = GetDisplayName(), .TableName = tableName});
}

void TDataDirectory::DeleteTable(const std::string& name) {
  CheckWritable(name);
  const TEngineSettings& settings = Engine().Settings();
  bool inMemory = IsMemory();
  // The data file goes first and must be deleted without error. If that fails, the exception
  // leaves the index and blob files in place.
  CheckResult(Engine().DeleteFile(TableFileName(name, settings.TableDataExtension), inMemory), name);
  for (const std::string* extension : {&settings.TableIndexExtension, &settings.TableBlobExtension}) {
    std::string fileName = TableFileName(name, *extension);
    // A table need not have an index or blob file, so a missing one is no error.
    if (Engine().FileExists(fileName, inMemory)) CheckResult(Engine().DeleteFile(fileName, inMemory), name);
  }
}

void TDataDirectory::RenameTable(const std::string& name, const std::string& targetDirectory, bool toBackup,
                                 const std::string& newName) {
  CheckWritable(name);
  const TEngineSettings& settings = Engine().Settings();
  bool inMemory = IsMemory();
  // A blank target directory means the files stay in this directory and only their names or
  // extensions change.
  std::string target = TrimName(targetDirectory).empty() ? path_ : EnsureTrailingBackslash(targetDirectory);
  const std::pair<const std::string*, const std::string*> kinds[] = {
      {&settings.TableDataExtension, toBackup ? &settings.TableDataBackupExtension : &settings.TableDataExtension},
      {&settings.TableIndexExtension,
       toBackup ? &settings.TableIndexBackupExtension : &settings.TableIndexExtension},
      {&settings.TableBlobExtension, toBackup ? &settings.TableBlobBackupExtension : &settings.TableBlobExtension},
  };
  for (const auto& [extension, newExtension] : kinds) {
    std::string oldFile = TableFileName(name, *extension);
    if (!Engine().FileExists(oldFile, inMemory)) {
      // The data file is the first kind in the list, so a missing table is reported before any
      // file has moved. Comparing addresses rather than texts identifies the kind even if two
      // extensions were set to the same text.
      if (extension == &settings.TableDataExtension) CheckResult(-KORVEX_OSENOENT, name);
      continue;
    }
    std::string newFile = target + ForceFileExt(newName, settings.TableDataExtension, *newExtension);
    // An earlier backup of the same name is replaced. Without toBackup an existing target is not
    // deleted here and the outcome is left to RenameFile.
    if (toBackup && Engine().FileExists(newFile, inMemory)) CheckResult(Engine().DeleteFile(newFile, inMemory), name);
    CheckResult(Engine().RenameFile(oldFile, inMemory, newFile), name);
  }
}

// ---- Transactions --------------------------------------------------------------

void TDataDirectory::StartTransaction(bool /*localOnly*/, const std::vector<std::string>& tableNames) {
  // A call in a read-only directory, or while a transaction is already active, does nothing and
  // reports nothing; transactions do not nest.
  if (readOnly_ || transactionActive_ || !locks_) return;
  if (!tableNames.empty()) {
    std::vector<TDataTableLocks*> slots;
    for (const std::string& listed : tableNames) {
      std::string base = ExtractFileBaseName(listed, Engine().Settings().TableDataExtension);
      base = base.substr(0, std::min(base.size(), kMaxNameLength));
      TDataTableLocks* slot = &locks_->GetTableLocks(base);
      // Names that lead to the same slot are locked once, so each lock has exactly one matching
      // unlock.
      if (std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
    }
    // Locking in slot order makes the order independent of the caller's list. Two sessions naming
    // {A, B} and {B, A} therefore cannot each hold the table the other is waiting for.
    std::sort(slots.begin(), slots.end(),
              [](const TDataTableLocks* a, const TDataTableLocks* b) { return a->Slot() < b->Slot(); });
    std::vector<TDataTableLocks*> taken;
    try {
      for (TDataTableLocks* slot : slots)
        if (slot->TransactionLock()) taken.push_back(slot);
    } catch (...) {
      // Gives back what was locked before the failure. The transaction fields have not been
      // touched yet, so the directory stays outside a transaction.
      for (TDataTableLocks* slot : taken) {
        try {
          slot->TransactionUnlock();
        } catch (...) {
        }
      }
      throw;
    }
    transactionSlots_ = std::move(taken);
    transactionRestricted_ = true;
  } else {
    locks_->LockTransaction();
    transactionRestricted_ = false;
  }
  transactionActive_ = true;
}

void TDataDirectory::Commit(bool /*forceFlush*/, bool endTransaction, bool /*localOnly*/) {
  if (readOnly_ || !transactionActive_ || !locks_) return;
  if (transactionRestricted_) {
    // Each table writes under its own write lock, last first.
    for (auto slot = transactionSlots_.rbegin(); slot != transactionSlots_.rend(); ++slot) {
      (*slot)->WriteLock(false);
      (*slot)->WriteUnlock(false);
    }
  } else {
    locks_->WriteLockAll();
    locks_->WriteUnlockAll();
  }
  // With endTransaction false the locks and the active flag remain and work goes on in the same
  // transaction. An exception above also leaves the transaction active, so the caller can still
  // call Rollback.
  if (endTransaction) ReleaseTransactionLocks();
}

void TDataDirectory::Rollback(bool /*localOnly*/) {
  if (readOnly_ || !transactionActive_ || !locks_) return;
  ReleaseTransactionLocks();
}

void TDataDirectory::ReleaseTransactionLocks() {
  // All transaction state is cleared before the first unlock. If an unlock throws, the directory
  // already counts as outside a transaction and a later Rollback returns at once.
  transactionActive_ = false;
  if (transactionRestricted_) {
    std::vector<TDataTableLocks*> slots = std::move(transactionSlots_);
    transactionSlots_.clear();
    transactionRestricted_ = false;
    bool failed = false;
    for (auto slot = slots.rbegin(); slot != slots.rend(); ++slot) {
      try {
        (*slot)->TransactionUnlock();
      } catch (const EKORVEXEngineError&) {
        // One failing slot must not keep the remaining ones locked, so the failure is remembered
        // and raised once after the loop.
        failed = true;
      }
    }
    if (failed) Engine().RaiseError(KORVEX_TRANSUNLOCK, {.DatabaseName = GetDisplayName()});
  } else {
    locks_->UnlockTransaction();
  }
}

void TDataDirectory::CommitIfActive() {
  if (transactionActive_) Commit(true, true, false);
}

void TDataDirectory::CheckWritable(const std::string& tableName) const {
  if (readOnly_) Engine().RaiseError(KORVEX_OSEACCES, {.DatabaseName = GetDisplayName(), .TableName = tableName});
}

void TDataDirectory::DoProgress(const std::string& text, int percent) const {
  if (progress_) progress_(text, percent);
}

void TDataDirectory::DoLog(const std::string& text) const {
  if (log_) log_(text);
}

}  // namespace korvex
