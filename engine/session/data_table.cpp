#include "engine/session/data_table.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/storage/blob_file.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/index_definition.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/values/locale_compare.h"
#include "engine/storage/lock_file.h"
#include "engine/values/path_names.h"
#include "platform/os/buffers.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"

namespace korvex {

TDataTable::TDataTable(TDataDirectory& directory, const std::string& name, const std::string& displayName)
    : directory_(directory),
      remote_(directory.IsRemote()),
      name_(name.substr(0, std::min<size_t>(name.size(), 255))),
      displayName_(displayName.substr(0, std::min<size_t>(displayName.size(), 255))),
      readOnly_(directory.ReadOnly()),
      dataFile_(*this, &directory.Engine()),
      indexFile_(std::make_unique<TIndexFile>(*this, dataFile_, &directory.Engine())),
      blobFile_(std::make_unique<TBlobFile>(*this, dataFile_, &directory.Engine())),
      password_(&directory.Engine()) {
  dataFile_.SetJournal(&journal_, 0);
  indexFile_->SetJournal(&journal_, 1);
  blobFile_->SetJournal(&journal_, 2);
  indexHeader_ = &indexFile_->Header();
  blobHeader_ = &blobFile_->Header();
  lockedRecords_.SetSize(kInitialLockBitmapSize);
  keptRecords_.SetSize(kInitialLockBitmapSize);
  semaphores_.SetSize(directory.Engine().LockLayout().SemaphoreCount);
  if (remote_) {
    // The server holds the files: nothing of them is cached here.
    dataFile_.RefuseCache();
    indexFile_->RefuseCache();
    blobFile_->RefuseCache();
  }
}

TDataTable::~TDataTable() {
  try {
    if (inTransaction_) Rollback();
  } catch (...) {
  }
  try {
    StopWatcher();
  } catch (...) {
  }
  try {
    openCount_ = 0;
    Close(true, true);
  } catch (...) {
  }
}

std::array<TEngineFile*, 3> TDataTable::AllFiles() { return {&dataFile_, indexFile_.get(), blobFile_.get()}; }

TDataSession& TDataTable::GetSession() const { return directory_.Session(); }

TDataEngine& TDataTable::Engine() const { return directory_.Engine(); }

std::string TDataTable::GetDatabaseName() const {
  if (directory_.IsMemory() || IsRemote()) return directory_.Name();
  return directory_.GetDisplayName();
}

bool TDataTable::ForceBufferFlush() const { return GetSession().ForceBufferFlush(); }

std::string TDataTable::PrivateFolder() const {
  // Never the table's own folder (an unset private folder reads as the
  // current one, which may be it).
  auto plain = [](std::string folder) {
    std::replace(folder.begin(), folder.end(), '\\', '/');
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
  };
  const std::string folder = GetSession().GetPrivateDirectory();
  if (plain(folder) == plain(directory_.Path())) return TTableFileOwner::PrivateFolder();
  return folder;
}

void TDataTable::Raise(uint16_t code) const {
  Engine().RaiseError(code, {.DatabaseName = GetDatabaseName(), .TableName = GetDisplayName()});
}

std::string TDataTable::FileName(const std::string& extension, const std::string& tempExtension) const {
  return directory_.Path() +
         ForceFileExt(name_, Engine().Settings().TableDataExtension, temporary_ ? tempExtension : extension);
}

std::string TDataTable::DataFileName() const {
  const TEngineSettings& settings = Engine().Settings();
  return FileName(settings.TableDataExtension, settings.TableDataTempExtension);
}

std::string TDataTable::IndexFileName() const {
  const TEngineSettings& settings = Engine().Settings();
  return FileName(settings.TableIndexExtension, settings.TableIndexTempExtension);
}

std::string TDataTable::BlobFileName() const {
  const TEngineSettings& settings = Engine().Settings();
  return FileName(settings.TableBlobExtension, settings.TableBlobTempExtension);
}

// ---- Lifecycle -----------------------------------------------------------------

void TDataTable::Open(bool uncounted, bool checkHeaders) {
  if (!uncounted) ++openCount_;
  if (open_) return;
  open_ = true;
  if (IsRemote()) return;
  try {
    indexRecreated_ = false;
    for (TEngineFile* file : AllFiles()) {
      file->InMemory = directory_.IsMemory();
      file->Exclusive = exclusive_;
      file->ReadOnly = readOnly_ || directory_.ReadOnly();
      file->Temporary = temporary_;
    }
    dataFile_.FileName = DataFileName();
    indexFile_->FileName = IndexFileName();
    blobFile_->FileName = BlobFileName();
    tableLocks_ = nullptr;
    if (!exclusive_ && directory_.Locks() != nullptr)
      tableLocks_ = &directory_.Locks()->GetTableLocks(StripFileExt(name_, Engine().Settings().TableDataExtension));
    AttachJournal();
    // The files open outside the read lock (a password may be asked for),
    // so what they read may be another writer's half-written flush or a dead
    // writer's: the data header is read again under the lock, after the
    // journal went back, and the other headers and the definitions are read
    // there only. An open that failed on such a state is tried once more
    // under the lock.
    bool openedUnlocked = true;
    try {
      OpenFiles(true);
    } catch (const EKORVEXEngineError& error) {
      const uint16_t code = error.ErrorCode();
      if (tableLocks_ == nullptr || (code != KORVEX_HEADERCORRUPT && code != KORVEX_FILECORRUPT &&
                                     code != KORVEX_INDEXCORRUPT && code != KORVEX_MEMOCORRUPT &&
                                     code != KORVEX_READERR))
        throw;
      openedUnlocked = false;
      CloseFiles();
    }
    bool readLocked = tableLocks_ != nullptr && tableLocks_->ReadLock();
    try {
      // Under the read lock (or alone with the table) no writer is at work:
      // the data header read first tells whether the journal needs a look,
      // and stays the table's unless the look finds a session.
      bool headerRead = false;
      if (openedUnlocked && (readLocked || exclusive_) && journal_.Enabled()) {
        try {
          dataFile_.ReadHeader();
          headerRead = true;
        } catch (const EKORVEXEngineError&) {
          // Read again below, after the journal's look.
        }
      }
      bool sessionSeen = true;
      if (headerRead && journal_.LeftCleanAs(dataFile_.KnownHeaderImage())) {
        sessionSeen = false;
      } else {
        RecoverJournal(&sessionSeen);
        if (headerRead && !sessionSeen) journal_.OpenedClean(dataFile_.KnownHeaderImage());
      }
      if (openedUnlocked) {
        DiscardBuffers({.RereadHeaders = true, .RereadIndexDefinitions = true, .CheckOpenedHeaders = true},
                       headerRead && !sessionSeen);
      } else {
        OpenFiles();
        changeCount_ = dataFile_.Header().ChangeCount();
      }
      if (checkHeaders) CheckHeaders();
    } catch (...) {
      if (readLocked) tableLocks_->ReadUnlock();
      throw;
    }
    if (readLocked) tableLocks_->ReadUnlock();
    readOnlyForced_ = dataFile_.ReadOnlyForced || indexFile_->ReadOnlyForced || blobFile_->ReadOnlyForced;
    readOnly_ = readOnlyForced_ || dataFile_.ReadOnly || indexFile_->ReadOnly ||
                (blobFile_->IsOpen() && blobFile_->ReadOnly);
    // Files nobody may write need no locks.
    if (readOnlyForced_) tableLocks_ = nullptr;
  } catch (...) {
    Close(true, uncounted);
    throw;
  }
}

void TDataTable::OpenFiles(bool headersOnly) {
  if (headersOnly)
    dataFile_.OpenHeaderOnly();
  else
    dataFile_.Open();
  OpenIndexFile(headersOnly);
  if (dataFile_.GetBlobFieldCount() > 0) {
    if (headersOnly)
      blobFile_->OpenUnread();
    else
      blobFile_->Open();
  }
}

void TDataTable::CloseFiles() {
  blobFile_->Close();
  indexFile_->Close();
  dataFile_.Close();
}

void TDataTable::OpenIndexFile(bool headerOnly) {
  // Only a missing index file is made anew: one that exists but cannot be
  // read keeps its bytes for the repair, and the error is reported. On disk
  // the open itself tells a missing file.
  if (directory_.IsMemory() && !indexFile_->Exists()) {
    RecreateIndexFile();
    return;
  }
  try {
    if (headerOnly)
      indexFile_->OpenUnread();
    else
      indexFile_->Open();
  } catch (const EKORVEXEngineError& error) {
    if (error.ErrorCode() != KORVEX_OSENOENT || indexFile_->Exists()) throw;
    indexFile_->Close();
    RecreateIndexFile();
  }
}

void TDataTable::RecreateIndexFile() {
  if (readOnly_ || directory_.ReadOnly()) Raise(KORVEX_OSENOENT);
  indexRecreated_ = true;
  // The engine refuses to create over a file that someone has open.
  indexFile_->CreateFile();
  try {
    indexFile_->WriteHeader(true);
    indexFile_->WriteDefinitions(true);
    indexFile_->FlushOSBuffers();
  } catch (...) {
    indexFile_->Close();
    throw;
  }
  indexFile_->Close();
  indexFile_->Open();
}

void TDataTable::ReadHeaders() {
  if (!open_ || IsRemote()) return;
  ReadChangeCount();
  if (indexFile_->IsOpen()) indexFile_->ReadHeader();
  if (blobFile_->IsOpen()) blobFile_->ReadHeader();
}


void TDataTable::SetRemoteOpenState(bool readOnly, bool readOnlyForced, const std::string& password) {
  readOnlyForced_ = readOnlyForced;
  readOnly_ = readOnly || readOnlyForced;
  if (!password.empty() && password != password_.Text()) password_.SetText(password);
}

bool TDataTable::RequestPassword() { return GetSession().RequestPassword(); }

TDataPassword* TDataTable::FindPasswordByText(const std::string& text) const { return GetSession().FindPassword(text); }

TDataPassword* TDataTable::FindPasswordByCheck(const MD5Digest& checkValue) const {
  return GetSession().FindPasswordByDigest(checkValue.data());
}

void TDataTable::Encrypt(void* buffer, int32_t length) {
  if (TCipherContext* key = password_.Key()) Engine().EncryptBuffer(*key, buffer, length);
}

void TDataTable::Decrypt(void* buffer, int32_t length) {
  if (TCipherContext* key = password_.Key()) Engine().DecryptBuffer(*key, buffer, length);
}

void TDataTable::CheckFilesWhole() {
  if (!open_ || IsRemote()) return;
  if (dataFile_.CutShort()) dataFile_.RaiseBuffersCorrupt();
  if (indexFile_->IsOpen() && indexFile_->CutShort()) indexFile_->RaiseBuffersCorrupt();
  if (blobFile_->IsOpen() && blobFile_->CutShort()) blobFile_->RaiseBuffersCorrupt();
}

void TDataTable::CheckHeaders() {
  dataFile_.CheckHeader();
  if (!indexRecreated_) indexFile_->CheckHeader();
  if (blobFile_->IsOpen()) blobFile_->CheckHeader();
}

void TDataTable::TakePasswordByText(const std::string& text) {
  TDataSession& session = GetSession();
  for (;;) {
    if (TDataPassword* found = session.FindPassword(text)) {
      password_.Assign(*found);
      return;
    }
    if (!session.RequestPassword()) Raise(KORVEX_NOTSUFFTABLERIGHTS);
  }
}

void TDataTable::CreateFiles(const TTableCreateOptions& options) {
  ++openCount_;
  open_ = true;
  if (IsRemote()) return;
  for (TEngineFile* file : AllFiles()) {
    file->InMemory = directory_.IsMemory();
    file->Exclusive = exclusive_;
    file->ReadOnly = false;
    file->Temporary = false;
  }
  dataFile_.FileName = DataFileName();
  indexFile_->FileName = IndexFileName();
  blobFile_->FileName = BlobFileName();
  indexRecreated_ = false;
  // A new table has nothing to roll back: a journal left by an old table of
  // that name goes.
  if (!directory_.IsMemory()) platform::os::DeleteFileOnDisk(TableJournalName(dataFile_.FileName));
  bool made[3] = {false, false, false};
  try {
    dataFile_.CreateFile();
    made[0] = true;
    MD5Digest check{};
    if (options.Encrypted) {
      GetSession().AddPassword(options.Password);
      TakePasswordByText(options.Password);
      check = password_.MakeCheckValue();
    }
    dataFile_.SetTableOptions(options.LocaleID, options.UserMajorVersion, options.UserMinorVersion,
                              options.Encrypted, check, options.Description, options.IndexPageSize,
                              options.BlobBlockSize,
                              options.LastAutoIncValue < 0 ? 0u : static_cast<uint32_t>(options.LastAutoIncValue));
    dataFile_.SetFieldDefinitions(options.Fields);
    dataFile_.WriteHeader(true);
    dataFile_.WriteFieldDefinitions();
    indexFile_->CreateFile();
    made[1] = true;
    if (!options.Indexes.empty()) indexFile_->AddPrimaryIndex(options.Indexes.front());
    for (size_t i = 1; i < options.Indexes.size(); ++i) indexFile_->AddSecondaryIndex(options.Indexes[i]);
    indexFile_->SetDefinition(kFullTextSlot, options.FullText);
    indexFile_->WriteHeader(true);
    indexFile_->WriteDefinitions(true);
    if (dataFile_.GetBlobFieldCount() > 0) {
      blobFile_->CreateFile();
      made[2] = true;
      blobFile_->WriteHeader(true);
    }
    // Sized by the settings now the record, page and block sizes are known,
    // as an open sizes them: a table used as made (an answer table) kept
    // the one-unit cache of a file not yet opened.
    for (TBufferedFile* file : {static_cast<TBufferedFile*>(&dataFile_), static_cast<TBufferedFile*>(indexFile_.get()),
                                static_cast<TBufferedFile*>(blobFile_.get())})
      if (file->IsOpen()) file->ResetCache();
    changeCount_ = dataFile_.Header().ChangeCount();
    AttachJournal();
  } catch (...) {
    std::array<TEngineFile*, 3> files = AllFiles();
    for (int i = 2; i >= 0; --i) {
      try {
        files[i]->Close();
        if (made[i]) files[i]->Delete();
      } catch (...) {
      }
    }
    --openCount_;
    open_ = false;
    throw;
  }
}

void TDataTable::KeepCreatedOpen() {
  if (IsRemote()) return;
  for (TEngineFile* file : AllFiles()) {
    file->Temporary = temporary_;
    if (file->IsOpen() && file->File() != nullptr) file->File()->Temporary = temporary_;
  }
}

void TDataTable::FindPassword(const MD5Digest& checkValue) {
  TDataSession& session = GetSession();
  for (;;) {
    if (TDataPassword* found = session.FindPasswordByDigest(checkValue.data())) {
      password_.Assign(*found);
      return;
    }
    if (!session.RequestPassword()) Raise(KORVEX_NOTSUFFTABLERIGHTS);
  }
}

void TDataTable::Close(bool discardTemporary, bool uncounted) {
  if (!open_) return;
  if (!uncounted && openCount_ > 0) --openCount_;
  if (inTransaction_ || openCount_ > 0) return;
  if (directory_.KeepTablesOpen() && !uncounted && !exclusive_) return;
  if (IsRemote()) {
    lockedRecords_.ClearAll();
    keptRecords_.ClearAll();
    tableLocked_ = tableLockKept_ = false;
    open_ = false;
    return;
  }
  if (exclusive_ && !readOnly_) {
    if (temporary_ && discardTemporary)
      dataFile_.FreeAllBuffers();
    else
      FlushBuffers(TFlush::TrimCache);
  }
  // Every lock goes, whatever fails on the way.
  try {
    UnlockAllRecords(false);
  } catch (...) {
  }
  try {
    if (tableLocked_ || tableLockKept_) UnlockTable();
  } catch (...) {
  }
  UnlockAllSemaphores();
  // A session left open by a failure goes back before the files close.
  if (journal_.Active()) journal_.RollBack();
  journal_.Detach();
  if (ReadKept()) GetSession().ForgetKeptRead(this);
  if (tableLocks_ != nullptr) {
    try {
      tableLocks_->ReadUnlock();
      tableLocks_->WriteUnlock(true);
    } catch (...) {
    }
    tableLocks_ = nullptr;
  }
  CloseFiles();
  indexRecreated_ = false;
  modified_ = false;
  open_ = false;
}

void TDataTable::Empty() {
  if (!open_ || IsRemote()) return;
  dataFile_.Truncate();
  indexFile_->Truncate();
  if (dataFile_.GetBlobFieldCount() > 0 && blobFile_->IsOpen()) blobFile_->Truncate();
  DiscardBuffers({.TrimCache = true});
}

void TDataTable::TruncateIndexFile() {
  if (!open_ || IsRemote()) return;
  indexFile_->Truncate();
}

// ---- Table files ---------------------------------------------------------------

void TDataTable::CheckFilesWritable() const {
  if (open_ || IsRemote() || directory_.ReadOnly()) Raise(KORVEX_OSEACCES);
}

std::string TDataTable::TargetDirectory(const std::string& directory) const {
  return TrimName(directory).empty() ? directory_.Path() : EnsureTrailingBackslash(directory);
}

void TDataTable::DeleteFiles() {
  if (IsRemote()) return;
  CheckFilesWritable();
  TDataEngine& engine = Engine();
  const bool inMemory = directory_.IsMemory();
  auto check = [&](int32_t result) {
    if (result < 0) Raise(static_cast<uint16_t>(-result));
  };
  check(engine.DeleteFile(DataFileName(), inMemory));
  for (const std::string& fileName : {IndexFileName(), BlobFileName()})
    if (engine.FileExists(fileName, inMemory)) check(engine.DeleteFile(fileName, inMemory));
  if (!inMemory) platform::os::DeleteFileOnDisk(TableJournalName(DataFileName()));
}

void TDataTable::RenameFiles(const std::string& directory, const std::string& newName, bool toBackup) {
  if (IsRemote()) return;
  CheckFilesWritable();
  TDataEngine& engine = Engine();
  const TEngineSettings& settings = engine.Settings();
  const bool inMemory = directory_.IsMemory();
  const std::string target = TargetDirectory(directory);
  const struct {
    std::string from;
    const std::string& extension;
    const std::string& backupExtension;
  } files[] = {
      {DataFileName(), settings.TableDataExtension, settings.TableDataBackupExtension},
      {IndexFileName(), settings.TableIndexExtension, settings.TableIndexBackupExtension},
      {BlobFileName(), settings.TableBlobExtension, settings.TableBlobBackupExtension},
  };
  auto check = [&](int32_t result) {
    if (result < 0) Raise(static_cast<uint16_t>(-result));
  };
  auto targetOf = [&](const auto& file) {
    return target + ForceFileExt(newName, settings.TableDataExtension,
                                 toBackup ? file.backupExtension : file.extension);
  };
  if (!engine.FileExists(files[0].from, inMemory)) Raise(KORVEX_OSENOENT);
  // Another table's files are never replaced, nor is a table left half moved.
  if (!toBackup)
    for (const auto& file : files)
      if (engine.FileExists(file.from, inMemory) && CompareShortText(file.from, targetOf(file)) != 0 &&
          engine.FileExists(targetOf(file), inMemory))
        Raise(KORVEX_OSEACCES);
  for (const auto& file : files) {
    if (!engine.FileExists(file.from, inMemory)) continue;
    std::string to = targetOf(file);
    if (toBackup && engine.FileExists(to, inMemory)) check(engine.DeleteFile(to, inMemory));
    check(engine.RenameFile(file.from, inMemory, to));
  }
  // The journal follows the table (a backup copy keeps none).
  if (!inMemory) {
    const std::string journal = TableJournalName(files[0].from);
    if (toBackup || !platform::os::RenameFileOnDisk(journal, TableJournalName(targetOf(files[0]))))
      platform::os::DeleteFileOnDisk(journal);
  }
}

void TDataTable::BackupIndexFile(const std::string& directory) {
  if (!open_ || IsRemote()) return;
  FlushBuffers({});
  const TEngineSettings& settings = Engine().Settings();
  indexFile_->CopyToFile(
      TargetDirectory(directory) + ForceFileExt(name_, settings.TableDataExtension, settings.TableIndexBackupExtension),
      0, GetSession().GetProgressStep(), nullptr);
}

void TDataTable::RestoreIndexFile(const std::string& directory, bool keep, bool deleteBackup) {
  if (!open_ || IsRemote()) return;
  TDataEngine& engine = Engine();
  const TEngineSettings& settings = engine.Settings();
  const bool inMemory = directory_.IsMemory();
  const std::string backupName = ForceFileExt(name_, settings.TableDataExtension, settings.TableIndexBackupExtension);
  const std::string source = TargetDirectory(directory) + backupName;
  auto check = [&](int32_t result) {
    if (result < 0) Raise(static_cast<uint16_t>(-result));
  };
  if (!keep) {
    indexFile_->FreeAllBuffers();
    indexFile_->CopyFromFile(source, GetSession().GetProgressStep(), nullptr);
    indexFile_->ReadHeader();
    indexFile_->ReadDefinitions();
    indexRecreated_ = false;
  }
  if (deleteBackup) {
    check(engine.DeleteFile(source, inMemory));
  } else if (source != directory_.Path() + backupName) {
    TEngineFile copy(&engine);
    copy.FileName = source;
    copy.InMemory = inMemory;
    copy.ReadOnly = true;
    copy.Open();
    try {
      copy.CopyToFile(directory_.Path() + backupName, 0, GetSession().GetProgressStep(), nullptr);
    } catch (...) {
      copy.Close();
      throw;
    }
    copy.Close();
    check(engine.DeleteFile(source, inMemory));
  }
}

void TDataTable::ReadChangeCount() {
  dataFile_.ReadHeader();
  changeCount_ = dataFile_.Header().ChangeCount();
}

bool TDataTable::ReloadIfChanged() {
  if (!open_ || IsRemote()) return false;
  if (!dataFile_.HeaderChanged()) return false;
  // A writer that died mid-flush moved the counter first: its journal goes
  // back before anything is read.
  // Read again in any case: the header read above may be a dead writer's
  // that another user has put back meanwhile.
  const bool recovered = RecoverJournal();
  dataFile_.ReadHeader();
  if (recovered) dataFile_.ReadFieldDefinitions();
  changeCount_ = dataFile_.Header().ChangeCount();
  DiscardChanges();
  if (indexFile_->IsOpen()) {
    indexFile_->ReadHeader();
    indexFile_->FreeAllBuffers();
  }
  if (blobFile_->IsOpen()) {
    blobFile_->ReadHeader();
    blobFile_->FreeAllBuffers();
  }
  return true;
}

void TDataTable::DiscardChanges() {
  dataFile_.FreeAllBuffers();
  modified_ = false;
}

// ---- Headers and flushing ------------------------------------------------------

void TDataTable::FlushBuffers(TFlushFlags flags) {
  if (readOnly_ || !open_ || remote_) return;
  if (inTransaction_) {
    // Written at commit, or forgotten at rollback.
    MarkOpenHeadersChanged(flags);
    return;
  }
  NoteChanges(flags);
  const bool trim = flags.Has(TFlush::TrimCache);
  const bool osFlush = flags.Has(TFlush::OSBuffers) || ForceBufferFlush();
  const bool blobOpen = blobFile_->IsOpen() && dataFile_.GetBlobFieldCount() > 0;
  const bool indexWrites = indexFile_->IsOpen() && (flags.Has(TFlush::IndexChanged) || indexFile_->DirtyCount() > 0 ||
                                                    indexFile_->HeaderMarkedChanged() ||
                                                    indexFile_->DefinitionsChanged());
  const bool blobWrites =
      blobOpen && (flags.Has(TFlush::BlobChanged) || blobFile_->DirtyCount() > 0 || blobFile_->HeaderMarkedChanged());
  const bool dataWrites = flags.Has(TFlush::DataChanged) || dataFile_.DirtyCount() > 0 ||
                          dataFile_.HeaderMarkedChanged() || dataFile_.DefinitionsChanged();
  if (dataWrites || indexWrites || blobWrites) {
    try {
      journal_.SetDurable(osFlush);
      if (journal_.Enabled()) {
        // The headers' old images are the ones read under this write lock
        // (the data header) or unchanged since (its counter says so).
        std::vector<TTableJournal::Region>& regions = journalRegions_;
        regions.assign(1, {0, kTableHeaderSize});
        dataFile_.JournalDirtyRegions(journal_, 0, regions, dataFile_.KnownHeaderImage(), kTableHeaderSize);
        if (indexWrites) {
          regions.assign(1, {0, kTableHeaderSize});
          indexFile_->JournalDirtyRegions(journal_, 1, regions, indexFile_->KnownHeaderImage(), kTableHeaderSize);
        }
        if (blobWrites) {
          regions.assign(1, {0, kTableHeaderSize});
          blobFile_->AddDirtyRegions(regions);
          journal_.Prepare(2, regions, blobFile_->KnownHeaderImage(), kTableHeaderSize);
        }
        regions.clear();
        // A large commit's list is not kept for the table's life.
        platform::os::ReleaseIfLarge(regions);
      }
      // The data header first: from here on other users see a change (its
      // counter alone tells them), also when the writer dies before the end.
      dataFile_.WriteHeader(true);
      dataFile_.FlushDirty(false);
      dataFile_.WriteFieldDefinitions();
      if (indexWrites) {
        const bool pages = indexFile_->FlushDirty(false);
        indexFile_->WriteHeader(flags.Has(TFlush::IndexChanged) || pages);
        indexFile_->WriteDefinitions(false);
      }
      if (blobWrites) {
        const bool blocks = blobFile_->FlushDirty(false);
        blobFile_->WriteHeader(flags.Has(TFlush::BlobChanged) || blocks);
      }
      if (osFlush) {
        dataFile_.FlushOSBuffers();
        if (indexWrites) indexFile_->FlushOSBuffers();
        if (blobWrites) blobFile_->FlushOSBuffers();
      }
      journal_.Finish(dataFile_.KnownHeaderImage());
    } catch (...) {
      AbandonFlush();
      throw;
    }
  }
  if (trim) {
    dataFile_.TrimCache();
    if (indexFile_->IsOpen()) indexFile_->TrimCache();
    if (blobOpen) blobFile_->TrimCache();
  }
  changeCount_ = dataFile_.Header().ChangeCount();
}

bool TDataTable::HasPendingWrites() {
  if (readOnly_ || !open_ || IsRemote()) return false;
  return dataFile_.DirtyCount() > 0 || dataFile_.HeaderMarkedChanged() || dataFile_.DefinitionsChanged() ||
         (indexFile_->IsOpen() &&
          (indexFile_->DirtyCount() > 0 || indexFile_->HeaderMarkedChanged() || indexFile_->DefinitionsChanged())) ||
         (blobFile_->IsOpen() && (blobFile_->DirtyCount() > 0 || blobFile_->HeaderMarkedChanged()));
}

std::string TDataTable::JournalName() const {
  return journal_.Enabled() ? TableJournalName(DataFileName()) : std::string();
}

void TDataTable::AttachJournal() {
  const bool enabled = !IsRemote() && !directory_.IsMemory() && !temporary_;
  journal_.Attach(TableJournalName(dataFile_.FileName), {&dataFile_, indexFile_.get(), blobFile_.get()}, enabled,
                  [this] {
                    // A session an eviction starts: the data header goes first.
                    dataFile_.WriteHeader(true);
                  });
  const TEngineSettings& settings = Engine().Settings();
  journal_.SetLockRetries(settings.TableWriteLockRetryCount, settings.TableWriteLockWaitTime);
  journal_.SetDurable(ForceBufferFlush());
}

bool TDataTable::RecoverJournal(bool* sessionSeen) {
  bool recovered = false;
  const bool session = journal_.HasSession();
  if (sessionSeen != nullptr) *sessionSeen = session;
  if (session) {
    // The old bytes go back with the table to itself: a reader must not see
    // them half restored (a commit's tables were visible before it failed).
    TDataTableLocks* locks = tableLocked_ ? nullptr : tableLocks_;
    const bool readLocked = locks != nullptr && locks->ReadLocked();
    const bool writeLock = locks != nullptr && !locks->WriteLocked();
    if (readLocked) locks->ReadUnlock();
    try {
      if (writeLock) locks->WriteLock(false);
      try {
        recovered = journal_.RecoverIfHot();
      } catch (...) {
        if (writeLock) locks->WriteUnlock(false);
        throw;
      }
      if (writeLock) locks->WriteUnlock(false);
    } catch (...) {
      if (readLocked) locks->ReadLock();
      throw;
    }
    if (readLocked) locks->ReadLock();
  }
  return recovered;
}

bool TDataTable::AbandonFlush() {
  const bool restored = journal_.RollBack();
  try {
    DiscardBuffers({.TrimCache = true, .RereadHeaders = true, .RereadIndexDefinitions = true});
  } catch (...) {
  }
  // Not restored: the next look at the table finds the journal again.
  if (!restored) changeCount_ = -1;
  flushUnrestored_ = !restored;
  return restored;
}

bool TDataTable::AbandonCommit() {
  if (!journal_.Active()) {
    journal_.RollBack();  // forgets the transaction journal it joined
    return !std::exchange(flushUnrestored_, false);
  }
  // Other users may read the table since its own write lock went: they wait
  // on the journal's lock, and the write lock keeps new readers out.
  const bool locked = tableLocks_ != nullptr && !tableLocks_->WriteLocked() && !tableLocked_;
  if (locked) {
    try {
      GetSession().GiveBackKeptReads();
      tableLocks_->WriteLock(false);
    } catch (...) {
    }
  }
  const bool restored = AbandonFlush();
  flushUnrestored_ = false;
  if (locked && tableLocks_->WriteLocked()) {
    try {
      tableLocks_->WriteUnlock(false);
    } catch (...) {
    }
  }
  return restored;
}

void TDataTable::DiscardBuffers(const TDiscardOptions& options, bool dataHeaderRead) {
  if (!open_ || IsRemote()) return;
  const bool trim = options.TrimCache;
  const bool rereadHeaders = options.RereadHeaders;
  const bool rereadIndexDefinitions = options.RereadIndexDefinitions;
  dataFile_.FreeAllBuffers();
  if (trim) dataFile_.TrimCache();
  if (rereadHeaders) {
    if (!dataHeaderRead) dataFile_.ReadHeader();
    dataFile_.ReadFieldDefinitions();
    changeCount_ = dataFile_.Header().ChangeCount();
  }
  if (indexFile_->IsOpen()) {
    indexFile_->FreeAllBuffers();
    if (trim) indexFile_->TrimCache();
    if (rereadHeaders) indexFile_->ReadHeader();
    if (options.CheckOpenedHeaders) indexFile_->CheckOpenedHeader();
    if (rereadIndexDefinitions) indexFile_->ReadDefinitions();
  }
  if (blobFile_->IsOpen()) {
    blobFile_->FreeAllBuffers();
    if (trim) blobFile_->TrimCache();
    if (rereadHeaders) blobFile_->ReadHeader();
    if (options.CheckOpenedHeaders) blobFile_->CheckOpenedHeader();
  }
}

void TDataTable::MarkHeadersChanged(TFlushFlags changed) {
  if (!open_ || remote_) return;
  MarkOpenHeadersChanged(changed);
}

void TDataTable::NoteChanges(TFlushFlags flags) {
  if (flags.Has(TFlush::DataChanged) || flags.Has(TFlush::IndexChanged) || flags.Has(TFlush::BlobChanged))
    GetSession().NoteWrite();
}

void TDataTable::MarkOpenHeadersChanged(TFlushFlags changed) {
  NoteChanges(changed);
  if (changed.Has(TFlush::DataChanged)) dataFile_.MarkHeaderChanged();
  if (changed.Has(TFlush::IndexChanged) && indexFile_->IsOpen()) indexFile_->MarkHeaderChanged();
  if (changed.Has(TFlush::BlobChanged) && blobFile_->IsOpen()) blobFile_->MarkHeaderChanged();
}

TDataTable::THeadersSound TDataTable::RepairHeaders(TVerifyLog& log, bool reportOnly) {
  THeadersSound sound;
  sound.Data = dataFile_.VerifyHeader(log, reportOnly);
  sound.Index = indexFile_->VerifyHeader(log, reportOnly);
  sound.Blob = dataFile_.GetBlobFieldCount() == 0 || !blobFile_->IsOpen() || blobFile_->VerifyHeader(log, reportOnly);
  return sound;
}

MD5Digest TDataTable::MakePasswordCheck(const std::string& password) {
  TakePasswordByText(password);
  return password_.MakeCheckValue();
}

void TDataTable::SetTableOptions(uint32_t locale, uint16_t userMajor, uint16_t userMinor, bool encrypted,
                                 const std::string& password, const std::string& description,
                                 uint32_t indexPageSize, uint32_t blobBlockSize, int64_t lastAutoInc) {
  MD5Digest check{};
  if (encrypted) check = MakePasswordCheck(password);
  dataFile_.SetTableOptions(locale, userMajor, userMinor, encrypted, check, description, indexPageSize,
                            blobBlockSize, lastAutoInc < 0 ? 0u : static_cast<uint32_t>(lastAutoInc));
}

void TDataTable::FlushOSBuffers() {
  if (!open_ || IsRemote() || readOnly_ || ForceBufferFlush()) return;
  for (TEngineFile* file : AllFiles())
    if (file->IsOpen()) file->FlushOSBuffers();
}

// ---- Header values -------------------------------------------------------------

uint8_t TDataTable::GetIndexCount() const { return indexFile_->GetIndexCount(); }
void TDataTable::SetIndexCount(uint8_t count) { indexFile_->SetIndexCount(count); }
bool TDataTable::HasNoPrimaryIndex() const { return indexFile_->HasDefaultPrimaryIndex(); }
const TIndexDefinition& TDataTable::GetIndexDefinition(int32_t slot) const { return indexFile_->GetDefinition(slot); }
void TDataTable::SetIndexDefinition(int32_t slot, const TIndexDefinition& definition) {
  indexFile_->SetDefinition(slot, definition);
}
void TDataTable::SetIndexDescription(int32_t slot, const TIndexDefinition& definition) {
  indexFile_->SetDescription(slot, definition);
}
bool TDataTable::IndexExists(const std::string& name) const { return indexFile_->IndexExists(name); }
void TDataTable::AddPrimaryIndex(const TIndexDefinition& definition) { indexFile_->AddPrimaryIndex(definition); }
void TDataTable::AddSecondaryIndex(const TIndexDefinition& definition) { indexFile_->AddSecondaryIndex(definition); }
void TDataTable::DeleteIndex(int32_t slot, bool remove) { indexFile_->DeleteIndex(slot, remove); }
uint32_t TDataTable::GetLastPageNumber() { return indexFile_->GetUnitCount(); }
uint32_t TDataTable::GetLastBlockNumber() {
  return dataFile_.GetBlobFieldCount() > 0 && blobFile_->IsOpen() ? blobFile_->GetUnitCount() : 0;
}
int64_t TDataTable::GetDataFileSize() {
  return dataFile_.GetDataOffset() + int64_t{dataFile_.GetUnitCount()} * dataFile_.GetUnitSize();
}
int64_t TDataTable::GetIndexFileSize() {
  return indexFile_->GetDataOffset() + int64_t{indexFile_->GetUnitCount()} * indexFile_->GetUnitSize();
}
int64_t TDataTable::GetBlobFileSize() {
  if (dataFile_.GetBlobFieldCount() == 0) return 0;
  return blobFile_->GetDataOffset() + int64_t{GetLastBlockNumber()} * blobFile_->GetUnitSize();
}
std::array<uint8_t, 512> TDataTable::GetDataHeader() const {
  std::array<uint8_t, 512> image{};
  dataFile_.CopyHeader(image.data());
  return image;
}
std::array<uint8_t, 512> TDataTable::GetIndexHeader() const {
  std::array<uint8_t, 512> image{};
  indexFile_->CopyHeader(image.data());
  return image;
}
std::array<uint8_t, 512> TDataTable::GetBlobHeader() const {
  std::array<uint8_t, 512> image{};
  if (dataFile_.GetBlobFieldCount() > 0) blobFile_->CopyHeader(image.data());
  return image;
}
uint32_t TDataTable::GetFreeIndexPage() const { return indexFile_->GetFreePage(); }
void TDataTable::SetFreeIndexPage(uint32_t page) { indexFile_->SetFreePage(page); }
uint32_t TDataTable::GetFreeBlock() const { return blobFile_->GetFreeBlock(); }
void TDataTable::SetFreeBlock(uint32_t block) { blobFile_->SetFreeBlock(block); }
uint32_t TDataTable::GetIndexRootPage(int32_t slot) const { return indexFile_->GetRootPage(slot); }
void TDataTable::SetIndexRootPage(int32_t slot, uint32_t page) { indexFile_->SetRootPage(slot, page); }
uint32_t TDataTable::GetIndexExtraValue(int32_t slot) const { return indexFile_->GetSecondRoot(slot); }
void TDataTable::SetIndexExtraValue(int32_t slot, uint32_t page) { indexFile_->SetSecondRoot(slot, page); }

// ---- Units through the caches ----------------------------------------------------

bool TDataTable::GetIndexPage(TBufferCursor* cursor, int32_t slot, uint32_t n, TPage*& page) {
  return indexFile_->GetPage(cursor, slot, n, page);
}
bool TDataTable::GetBlock(TBufferCursor* cursor, uint32_t n, TBlock*& block, bool readAhead) {
  return blobFile_->GetBlock(cursor, n, block, readAhead);
}
std::unique_ptr<TPage> TDataTable::NewIndexPage(int32_t slot) {
  std::unique_ptr<TBuffer> buffer = indexFile_->NewBuffer();
  buffer->Clear(slot);
  return std::unique_ptr<TPage>(static_cast<TPage*>(buffer.release()));
}

// ---- Region locks ------------------------------------------------------------------

bool TDataTable::LockWithRetries(const std::function<bool()>& attempt, TRegionWait wait, bool dropReadLock,
                                 bool& reloaded, const std::function<bool()>& probe,
                                 const std::function<bool()>& futile) {
  const TDataSession& session = GetSession();
  for (int failures = 0;;) {
    if (attempt()) return true;
    if (dropReadLock) ReadUnlock();
    if (++failures > session.LockRetryCount() || (futile && futile()) || platform::os::WaitsCancelled()) return false;
    // The wait ends as soon as the lock may be free (or cannot come): a
    // whole wait after its release would cost this user up to the wait time.
    const auto end = platform::os::MonotonicClock::now() + std::chrono::milliseconds(session.LockWaitTime());
    for (auto now = platform::os::MonotonicClock::now(); now < end; now = platform::os::MonotonicClock::now()) {
      if (!wait.Pause(end)) return false;
      if (!dropReadLock && attempt()) return true;
      if (dropReadLock && probe && probe()) break;
      if (futile && futile()) return false;
    }
    if (dropReadLock && ReadLock()) reloaded = true;
  }
}

bool TDataTable::AnyRecordLockedOrKept() const {
  int32_t n = 0;
  return lockedRecords_.FindNext(n) || keptRecords_.FindNext(n);
}

bool TDataTable::InAppendBlock(uint32_t n) const {
  auto after = std::upper_bound(appendBlocks_.begin(), appendBlocks_.end(), n,
                                [](uint32_t number, const TRecordBlock& block) { return number < block.First; });
  return after != appendBlocks_.begin() && n - std::prev(after)->First < std::prev(after)->Count;
}

bool TDataTable::LockInAppendBlock(uint32_t n) {
  if (!inTransaction_ || n <= dataFile_.GetUnitCount()) return false;
  auto after = std::upper_bound(appendBlocks_.begin(), appendBlocks_.end(), n,
                                [](uint32_t number, const TRecordBlock& block) { return number < block.First; });
  uint32_t count = kAppendBlockSize;
  if (after != appendBlocks_.begin() && std::prev(after)->First + std::prev(after)->Count == n)
    count = std::min(std::prev(after)->Count * 2, kAppendBlockMost);
  count = std::min(count, Engine().MaxRecordCount() - n + 1);
  // Up to the next record this table holds already and the next block.
  for (const TRecordsBitmap* held : {&lockedRecords_, &keptRecords_}) {
    auto next = static_cast<int32_t>(n);
    if (held->FindNext(next)) count = std::min(count, static_cast<uint32_t>(next) - n);
  }
  if (after != appendBlocks_.end()) count = std::min(count, after->First - n);
  if (count < 2 || !dataFile_.LockRecordBlock(n, count)) return false;
  appendBlocks_.insert(after, TRecordBlock{n, count});
  return true;
}

bool TDataTable::ReleaseAppendBlocks() {
  bool released = true;
  for (const TRecordBlock& block : appendBlocks_) {
    // The block's records still locked or kept, in ascending order.
    std::vector<uint32_t> keep;
    const int64_t end = int64_t{block.First} + block.Count;
    for (const TRecordsBitmap* held : {&lockedRecords_, &keptRecords_})
      for (auto n = static_cast<int32_t>(block.First) - 1; held->FindNext(n) && n < end;)
        keep.push_back(static_cast<uint32_t>(n));
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    const bool done = keep.empty() ? dataFile_.UnlockRecordBlock(block.First, block.Count)
                                   : dataFile_.SplitRecordBlock(block.First, block.Count, keep);
    released = released && done;
  }
  appendBlocks_.clear();
  return released;
}

size_t TDataTable::HeldRecordRegions() const {
  size_t regions = appendBlocks_.size();
  for (const TRecordsBitmap* held : {&lockedRecords_, &keptRecords_})
    for (int32_t n = 0; held->FindNext(n);)
      if (!InAppendBlock(static_cast<uint32_t>(n))) ++regions;
  return regions;
}

bool TDataTable::WaiterPresent() {
  if (!dataFile_.LockWaiterRegion(true)) return true;
  dataFile_.LockWaiterRegion(false);
  return false;
}

void TDataTable::TryEscalate() {
  regionsSinceEscalation_ = 0;
  if (!inTransaction_ || escalated_ || IsRemote() || tableLocked_ || tableLockKept_ || WaiterPresent()) return;
  if (!dataFile_.CoverTableRegion(HeldRecordRegions())) return;
  escalated_ = true;
  appendBlocks_.clear();  // inside the table region now
  try {
    StartWatcher();
  } catch (...) {
    // Without a watcher nobody would see a waiting user.
    StepBack(true);
  }
}

// One thread per process looks for waiting users on behalf of every
// escalated table. It starts at the first escalation and stays, idle while
// no table is escalated: a commit neither wakes nor joins a thread. It looks
// at the tables under its mutex, so a table taken off the list is no longer
// touched; it only tries a table's lockState_, so an owner holding that
// mutex may take its table off.
class TEscalationWatcher {
 public:
  // The process's watcher (a child after fork() starts its own).
  static TEscalationWatcher& Get() {
    static const int forkHandled = ::pthread_atfork(nullptr, nullptr, [] { current_.store(nullptr); });
    (void)forkHandled;
    TEscalationWatcher* watcher = current_.load(std::memory_order_acquire);
    if (watcher != nullptr) return *watcher;
    // Never destroyed: its thread may outlive the static objects at exit.
    auto* fresh = new TEscalationWatcher;
    if (current_.compare_exchange_strong(watcher, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *watcher;
  }

  void Add(TDataTable* table) {
    std::lock_guard guard(mutex_);
    if (!running_) {
      std::thread([this] { Run(); }).detach();
      running_ = true;
    }
    tables_.push_back(table);
    wake_.notify_one();
  }

  void Remove(TDataTable* table) {
    std::lock_guard guard(mutex_);
    std::erase(tables_, table);
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !tables_.empty(); });
      // An early turn (a table added, a spurious wake) does no harm.
      wake_.wait_for(lock, TDataTable::kWatchInterval);
      for (TDataTable* table : tables_) table->LookForWaiters();
    }
  }

  static inline std::atomic<TEscalationWatcher*> current_{nullptr};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<TDataTable*> tables_;
  bool running_ = false;
};

void TDataTable::StartWatcher() {
  if (watched_) return;
  TEscalationWatcher::Get().Add(this);
  watched_ = true;
}

void TDataTable::StopWatcher() {
  if (!watched_) return;
  TEscalationWatcher::Get().Remove(this);
  watched_ = false;
}

void TDataTable::LookForWaiters() {
  // The waiter byte is looked at without the owner's guard: a watcher
  // descheduled while holding it would stall the owner's record locks.
  if (!escalated_ || !WaiterPresent()) return;
  if (!lockState_.TryTake()) return;
  if (escalated_) {
    try {
      StepBack(true);
    } catch (...) {
      // Tried again at the next turn.
    }
  }
  lockState_.Give();
}

bool TDataTable::StepBack(bool keepKept) {
  std::vector<uint32_t> keep;
  for (const TRecordsBitmap* held : {&lockedRecords_, &keptRecords_}) {
    if (held == &keptRecords_ && !keepKept) continue;
    for (int32_t n = 0; held->FindNext(n);) keep.push_back(static_cast<uint32_t>(n));
  }
  if (!dataFile_.SplitTableRegion(std::move(keep))) return false;
  escalated_ = false;
  regionsSinceEscalation_ = 0;
  return true;
}

bool TDataTable::LockRecordRegionWaiting(uint32_t n, bool dropReadLock, bool& reloaded) {
  // A user that does not wait never shows as a waiter.
  const bool waits = GetSession().LockRetryCount() > 0;
  bool waiting = false;
  // Holding the write lock or the transaction, waiting is in vain once the
  // record's holder waits for that write lock: it cannot finish first.
  const bool blocking = inTransaction_ || (tableLocks_ != nullptr && tableLocks_->WriteLocked());
  const bool locked = LockWithRetries(
      [&] {
        if (dataFile_.LockRecordRegion(n)) return true;
        if (waits && !waiting) waiting = dataFile_.LockWaiterRegion(true);
        return false;
      },
      dataFile_.RecordRegionWait(n), dropReadLock, reloaded,
      [&] { return dataFile_.LockRecordRegion(n) && dataFile_.UnlockRecordRegion(n); },
      [&] {
        if (!blocking) return false;
        if (!dataFile_.LockBlockedHolderRegion(n, true)) return true;
        dataFile_.LockBlockedHolderRegion(n, false);
        return false;
      });
  if (waiting) dataFile_.LockWaiterRegion(false);
  return locked;
}

bool TDataTable::LockRecord(uint32_t n) {
  if (tableLocked_ || tableLockKept_) return false;
  if (n == 0 || n > Engine().MaxRecordCount() || IsRecordLocked(n)) Raise(KORVEX_RECLOCKFAILED);
  // A lock that may wait keeps no read lock of the session's: the user it
  // waits for may be waiting to write a table this session keeps.
  GetSession().GiveBackKeptReads();
  std::lock_guard state(lockState_);
  bool reloaded = false;
  bool newRegion = false;
  if (!IsRecordLockKept(n) && !IsRemote()) {
    bool readLocking = !GetSession().StrictChangeDetection();
    if (escalated_) {
      // Covered already; what another user wrote before is still looked for.
      if (readLocking) reloaded = ReadLock();
    } else if (!InAppendBlock(n) && !LockInAppendBlock(n)) {
      if (readLocking) reloaded = ReadLock();
      if (!LockRecordRegionWaiting(n, readLocking, reloaded)) Raise(KORVEX_RECLOCKFAILED);
      newRegion = true;
    }
  }
  auto number = static_cast<int32_t>(n);
  if (number > lockedRecords_.RecordCount()) {
    int32_t size = std::max(number, lockedRecords_.RecordCount() * 2);
    if (!lockedRecords_.SetSize(size) || !keptRecords_.SetSize(size)) {
      if (newRegion) dataFile_.UnlockRecordRegion(n);
      Raise(KORVEX_RECLOCKFAILED);
    }
  }
  lockedRecords_.SetBit(number);
  keptRecords_.ClearBit(number);
  if (newRegion && inTransaction_ && ++regionsSinceEscalation_ >= kEscalateAfter) TryEscalate();
  return reloaded;
}

bool TDataTable::LockCoveredRecord(uint32_t n) {
  // LockRecord's way for such a record: no raise (a locked record, a number
  // past the engine's), no region, no read lock taken (ReadLock answers
  // false at once while the slot is read, write or transaction locked), no
  // resize (the number within the bitmaps), no escalation try.
  if (tableLocked_ || tableLockKept_ || remote_ || n == 0) return false;
  if (n > static_cast<uint32_t>(lockedRecords_.RecordCount()) || IsRecordLocked(n)) return false;
  if (tableLocks_ != nullptr &&
      !(tableLocks_->ReadLocked() || tableLocks_->WriteLocked() || tableLocks_->TransactionLocked()))
    return false;
  if (n > Engine().MaxRecordCount()) return false;
  std::lock_guard state(lockState_);
  // Under the guard: the watcher steps back under it.
  if (!escalated_ && !IsRecordLockKept(n)) return false;
  const auto number = static_cast<int32_t>(n);
  lockedRecords_.SetBit(number);
  keptRecords_.ClearBit(number);
  return true;
}

void TDataTable::UnlockRecord(uint32_t n) {
  if (tableLocked_ || tableLockKept_) return;
  if (!IsRecordLocked(n) && !IsRecordLockKept(n)) Raise(KORVEX_UNLOCKFAILED);
  std::lock_guard state(lockState_);
  auto number = static_cast<int32_t>(n);
  if (inTransaction_) {
    keptRecords_.SetBit(number);
    lockedRecords_.ClearBit(number);
    return;
  }
  lockedRecords_.ClearBit(number);
  keptRecords_.ClearBit(number);
  // A record of an append block is given back with its block, a covered one
  // with the table region.
  if (!IsRemote() && !escalated_ && !InAppendBlock(n) && !dataFile_.UnlockRecordRegion(n))
    Raise(KORVEX_UNLOCKFAILED);
}

void TDataTable::UnlockAllRecords(bool kept) {
  std::lock_guard state(lockState_);
  TRecordsBitmap& bitmap = kept ? keptRecords_ : lockedRecords_;
  bool failed = false;
  // Outside a transaction, when no record holds a region of its own (the
  // table's lock or its escalated region covers them all, or the server
  // keeps them) and the other list shares none of them, the records go
  // with their bits at once (a commit of 100,000 records: no walk).
  const bool tableHeld = tableLocked_ || tableLockKept_;
  if (!inTransaction_ && (tableHeld || escalated_ || IsRemote())) {
    int32_t shared = 0;
    if (tableHeld || !(kept ? lockedRecords_ : keptRecords_).FindNext(shared)) bitmap.ClearAll();
  }
  // Outside a transaction a record of an append block goes with its block
  // (ReleaseAppendBlocks below): its bits at once, as UnlockRecord would
  // clear them (a commit of an append of 10,000 records: no unlock each).
  if (!inTransaction_ && !tableHeld && !escalated_ && !IsRemote()) {
    for (const TRecordBlock& block : appendBlocks_) {
      const int64_t end = int64_t{block.First} + block.Count;
      for (auto n = static_cast<int32_t>(block.First) - 1; bitmap.FindNext(n) && n < end;) {
        lockedRecords_.ClearBit(n);
        keptRecords_.ClearBit(n);
      }
    }
  }
  // Highest record first: record lock bytes descend with the record number,
  // and the system finds a released lock at once when it is the lowest one
  // held (in ascending order each release walks every lock still held).
  for (int32_t n = bitmap.RecordCount() + 1; bitmap.FindPrior(n);) {
    try {
      UnlockRecord(static_cast<uint32_t>(n));
    } catch (const EKORVEXEngineError&) {
      failed = true;
    }
    bitmap.ClearBit(n);  // kept again inside a transaction: not this list's
  }
  if (!inTransaction_ && !IsRemote() && !ReleaseAppendBlocks()) failed = true;
  // The records still locked keep their own regions.
  if (!inTransaction_) {
    StopWatcher();
    regionsSinceEscalation_ = 0;  // counted per transaction
  }
  if (!inTransaction_ && escalated_ && !StepBack(false)) failed = true;
  if (kept ? tableLockKept_ : tableLocked_) UnlockTable();
  if (failed) Raise(KORVEX_UNLOCKFAILED);
}

bool TDataTable::LockTable() {
  if (tableLocked_ || AnyRecordLockedOrKept()) Raise(KORVEX_LOCKED);
  // While the table is locked its read lock is neither taken nor given back.
  GetSession().GiveBackKeptReads();
  bool reloaded = false;
  if (!tableLockKept_ && !IsRemote()) {
    bool ignored = false;
    if (!LockWithRetries([&] { return dataFile_.LockTableRegion(); }, dataFile_.TableRegionWait(), false, ignored))
      Raise(KORVEX_LOCKED);
    if (tableLocks_ == nullptr ||
        (!tableLocks_->ReadLocked() && !tableLocks_->WriteLocked() && !tableLocks_->TransactionLocked()))
      reloaded = ReloadIfChanged();
  }
  tableLocked_ = true;
  tableLockKept_ = false;
  return reloaded;
}

void TDataTable::UnlockTable() {
  if (!tableLocked_ && !tableLockKept_) Raise(KORVEX_UNLOCKFAILED);
  if (inTransaction_) {
    tableLockKept_ = true;
    tableLocked_ = false;
    return;
  }
  tableLocked_ = tableLockKept_ = false;
  if (!IsRemote() && !dataFile_.UnlockTableRegion()) Raise(KORVEX_UNLOCKFAILED);
}

bool TDataTable::LockSemaphore(int32_t k) {
  if (k < 1 || k > Engine().LockLayout().SemaphoreCount || !open_) return false;
  if (!IsRemote()) {
    bool ignored = false;
    try {
      if (!LockWithRetries([&] { return dataFile_.LockSemaphoreRegion(k); }, dataFile_.SemaphoreRegionWait(k), false,
                           ignored))
        return false;
    } catch (...) {
      return false;
    }
  }
  semaphores_.SetBit(k);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t k) {
  if (k < 1 || k > Engine().LockLayout().SemaphoreCount || !semaphores_.IsSet(k)) return false;
  if (!IsRemote() && !dataFile_.UnlockSemaphoreRegion(k)) return false;
  semaphores_.ClearBit(k);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  for (int32_t k = 0; semaphores_.FindNext(k);) UnlockSemaphore(k);
}

bool TDataTable::SemaphoreHeld(int32_t k) const { return semaphores_.IsSet(k); }

bool TDataTable::ReleaseLocks() {
  int32_t semaphore = 0;
  const bool held =
      AnyRecordLockedOrKept() || tableLocked_ || tableLockKept_ || semaphores_.FindNext(semaphore);
  for (const bool kept : {false, true}) {
    try {
      UnlockAllRecords(kept);
    } catch (...) {
    }
  }
  try {
    if (tableLocked_ || tableLockKept_) UnlockTable();
  } catch (...) {
  }
  UnlockAllSemaphores();
  return held;
}

// ---- Lock-file locks ---------------------------------------------------------------

bool TDataTable::ReadLock() {
  if (tableLocks_ == nullptr || tableLocked_) return false;
  // A kept lock is this read's again, held still or given back meanwhile.
  if (ReadKept()) GetSession().ForgetKeptRead(this);
  // Taking it may wait, for a writer that may wait on another kept read.
  if (!tableLocks_->ReadLocked()) GetSession().GiveBackKeptReads();
  if (!tableLocks_->ReadLock()) return false;
  readLockedAt_ = platform::os::MonotonicClock::now();
  readTakenAtSystem_ = platform::os::SystemClockCalls().now();
  return ReloadIfChanged();
}

void TDataTable::ReadUnlock() {
  if (tableLocks_ == nullptr || tableLocked_) return;
  if (ReadKept()) GetSession().ForgetKeptRead(this);
  tableLocks_->ReadUnlock();
}

void TDataTable::EndRead() {
  if (tableLocks_ == nullptr || tableLocked_ || ReadKept() || !tableLocks_->ReadLocked()) return;
  TDataSession& session = GetSession();
  if (session.ReadHeld() || (!inTransaction_ && session.KeepsReadsBetweenOperations())) {
    const platform::os::MonotonicTime now = platform::os::MonotonicClock::now();
    if (std::exchange(restOwed_, false)) readRestUntil_ = now + kReadHoldRest;
    if (now >= readRestUntil_) {
      if (now - readLockedAt_ < kReadHoldSlice) {
        session.NoteKeptRead(this);
        return;
      }
      readRestUntil_ = now + kReadHoldRest;
    }
  }
  ReadUnlock();
}

void TDataTable::GiveBackKeptRead() {
  MarkReadKept(false);
  if (tableLocks_ != nullptr) tableLocks_->ReadUnlock();
}

bool TDataTable::LetGoKeptRead(bool owesRest) {
  if (tableLocks_ != nullptr && !tableLocks_->ReadUnlockQuietly()) return false;
  restOwed_ = restOwed_ || owesRest;
  MarkReadKept(false);
  return true;
}

bool TDataTable::MarkBlockedHolder(uint32_t n) {
  // Only the record's holder keeps the mark; a waiter's look holds it for a
  // moment (lock, unlock). Skipping the mark then would leave that waiter
  // waiting out all its retries for a user that waits for it.
  constexpr int kTries = 1000;
  for (int tries = 1;; ++tries) {
    if (dataFile_.LockBlockedHolderRegion(n, true)) return true;
    if (tries == kTries) return false;
    platform::os::SleepFor(std::chrono::milliseconds(1));
  }
}

bool TDataTable::WriteLock() {
  if (tableLocks_ == nullptr || tableLocked_) return false;
  // A read lock the session keeps (this table's or another's) would block
  // the write lock, or keep a writer this one waits for waiting on it.
  GetSession().GiveBackKeptReads();
  // The records held meanwhile are marked: a writer or a transaction in the
  // way that wants one of them gives up at once (see
  // LockRecordRegionWaiting).
  std::vector<uint32_t> marked;
  if (!inTransaction_ && !escalated_)
    for (int32_t n = 0; lockedRecords_.FindNext(n);)
      if (!InAppendBlock(static_cast<uint32_t>(n)) && MarkBlockedHolder(static_cast<uint32_t>(n)))
        marked.push_back(static_cast<uint32_t>(n));
  auto unmark = [&] {
    for (uint32_t n : marked) dataFile_.LockBlockedHolderRegion(n, false);
  };
  bool taken = false;
  try {
    taken = tableLocks_->WriteLock(!inTransaction_);
  } catch (...) {
    unmark();
    throw;
  }
  unmark();
  return taken && ReloadIfChanged();
}

void TDataTable::WriteUnlock() {
  if (tableLocks_ != nullptr && !tableLocked_) tableLocks_->WriteUnlock(!inTransaction_);
}

// ---- Transactions --------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (readOnly_ || inTransaction_) return;
  GetSession().GiveBackKeptReads();
  if (!IsRemote()) {
    if (exclusive_) FlushBuffers({});
    if (directory_.TransactionRestricted()) {
      if (tableLocks_ != nullptr && tableLocks_->TransactionLock()) ReloadIfChanged();
    } else {
      ReloadIfChanged();
    }
  }
  inTransaction_ = true;
}

void TDataTable::Rollback() {
  if (readOnly_ || !inTransaction_) return;
  inTransaction_ = false;
  ++rollbackCount_;
  if (!IsRemote()) DiscardBuffers({.TrimCache = true, .RereadHeaders = true, .RereadIndexDefinitions = true});
  UnlockAllRecords(true);
  if (!IsRemote() && directory_.TransactionRestricted() && tableLocks_ != nullptr) tableLocks_->TransactionUnlock();
}

void TDataTable::Commit(bool flushOS, bool final) {
  if (readOnly_ || !inTransaction_) return;
  bool restricted = !IsRemote() && directory_.TransactionRestricted() && tableLocks_ != nullptr;
  // Writes under the table's own write lock in a restricted transaction (the
  // directory holds the all-tables write lock otherwise).
  auto write = [&](bool trim) {
    const TFlushFlags flags = TFlushFlags().With(TFlush::TrimCache, trim).With(TFlush::OSBuffers, flushOS);
    if (!restricted) {
      FlushBuffers(flags);
      return;
    }
    GetSession().GiveBackKeptReads();
    tableLocks_->WriteLock(false);
    try {
      FlushBuffers(flags);
    } catch (...) {
      try {
        tableLocks_->WriteUnlock(false);
      } catch (...) {
      }
      throw;
    }
    tableLocks_->WriteUnlock(false);
  };
  inTransaction_ = false;
  if (!final) {
    try {
      write(false);
    } catch (...) {
      inTransaction_ = true;
      throw;
    }
    inTransaction_ = true;
    return;
  }
  try {
    write(true);
  } catch (...) {
    inTransaction_ = true;
    throw;
  }
  if (restricted) tableLocks_->TransactionUnlock();
  UnlockAllRecords(true);
}

}  // namespace korvex
