/*
 * Carries out a session's work on four kinds of state: directories opened by use count, passwords
 * in an active and a removed list, settings, and table read locks kept from one read to the next.
 * Tables come back to it to look up a password and to hand over or reclaim a read lock. watched_
 * and the kept list change together under keptMutex_, so that the engine's thread is asked to
 * watch a session once per stretch of kept locks. Directories must go before the passwords, since
 * closing a table may still need a key.
 */
#include "engine/session/data_session.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_table.h"
#include "engine/values/path_names.h"
#include "engine/values/locale_compare.h"
#include "platform/os/system_info.h"
#include "platform/os/invariant.h"

namespace korvex {

namespace {

bool SameName(const std::string& a, const std::string& b) { return CompareShortText(TrimName(a), TrimName(b)) == 0; }

}  // namespace

// A null engine falls back to the process engine, which must exist by then because the pointer is
// dereferenced. engine_ is declared ahead of keepsReads_, whose starting value is asked of it:
// false on a server, true elsewhere.
TDataSession::TDataSession(TDataEngine* engine)
    : TSafeObject(SafeObjectKind::kSession),
      engine_(engine != nullptr ? *engine : *GetDataEngine()),
      name_("Session_" + std::to_string(Handle())),
      privateDirectory_(EnsureTrailingBackslash(platform::os::GetTempFolder())),
      keepsReads_(!engine_.IsServer()) {}

TDataSession::~TDataSession() {
  // The tables closed with the directories may still write through keys the
  // passwords own.
  FreeDirectories();
  active_.clear();
  removed_.clear();
  // Its tables have left the kept list as they closed; the engine's thread
  // no longer looks at the list once this returns.
  engine_.KeptReads().Forget(*this);
}

// ---- Kept read locks ------------------------------------------------------------

void TDataSession::EndReadHold() {
  // Only the outermost end goes on: with two nested holds the first call lowers the count to 1 and
  // returns, the second reaches 0. The count never drops below 0.
  if (readHolds_ > 0 && --readHolds_ > 0) return;
  if (!readsOutlastHold_ && !KeepsReadsBetweenOperations()) {
    holding_.store(false, std::memory_order_relaxed);
    // A failed unlock is swallowed because TSessionReadHold calls this from its destructor, which
    // must not throw.
    try {
      GiveBackOwnKeptReads();
    } catch (...) {
    }
    return;
  }
  // Kept past the hold: the other threads may give them back from now on.
  bool watch = false;
  {
    std::lock_guard guard(keptMutex_);
    // Cleared under the mutex, in one step with watched_. GiveBackOldKeptReads therefore either
    // saw the hold and dropped the watch, which the next line renews, or comes later and finds the
    // list open to it.
    holding_.store(false, std::memory_order_relaxed);
    watch = !keptReads_.empty() && !std::exchange(watched_, true);
  }
  if (watch) engine_.KeptReads().Watch(*this);
}

bool TDataSession::HasKeptReads() {
  std::lock_guard guard(keptMutex_);
  return !keptReads_.empty();
}

void TDataSession::GiveBackKeptReads() {
  // The idle sessions of this process give theirs back too: this session is
  // about to take a lock that may wait on them.
  engine_.KeptReads().GiveBackIdle(*this);
  GiveBackOwnKeptReads();
}

void TDataSession::GiveBackOwnKeptReads() {
  std::lock_guard guard(keptMutex_);
  if (keptReads_.empty()) return;
  std::exception_ptr failure;
  // A table whose unlock fails leaves the list too: the lock is its own
  // again, and its next read ends with the unlock tried once more.
  for (TDataTable* table : keptReads_) {
    try {
      table->GiveBackKeptRead();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // Emptied before the rethrow: GiveBackKeptRead clears the table's kept mark before it unlocks,
  // so even a table whose unlock threw must not stay listed.
  keptReads_.clear();
  if (failure) std::rethrow_exception(failure);
}

void TDataSession::NoteKeptRead(TDataTable* table) {
  bool watch = false;
  {
    std::lock_guard guard(keptMutex_);
    // A table is listed at most once, so one ForgetKeptRead or one give-back settles it.
    if (std::find(keptReads_.begin(), keptReads_.end(), table) == keptReads_.end()) keptReads_.push_back(table);
    table->MarkReadKept(true);
    // Once per stretch of kept locks, not per kept read: the thread drops
    // the session only when it finds the list empty. Within a hold, from
    // its end (EndReadHold).
    watch = !ReadHeld() && !std::exchange(watched_, true);
  }
  if (watch) engine_.KeptReads().Watch(*this);
}

void TDataSession::ForgetKeptRead(TDataTable* table) {
  std::lock_guard guard(keptMutex_);
  // A table the engine's thread has already taken out is simply not found, so this call is
  // harmless then.
  keptReads_.erase(std::remove(keptReads_.begin(), keptReads_.end(), table), keptReads_.end());
  table->MarkReadKept(false);
}

TDataSession::TKeptReadsState TDataSession::GiveBackOldKeptReads(platform::os::MonotonicTime now,
                                                                 platform::os::MonotonicTime& due, bool owesRest) {
  // Only tried, so the engine's thread never waits for the session. On kBusy `due` is left as the
  // caller set it.
  std::unique_lock guard(keptMutex_, std::try_to_lock);
  if (!guard.owns_lock()) return TKeptReadsState::kBusy;
  due = platform::os::MonotonicTime::max();
  if (holding_.load(std::memory_order_relaxed)) {
    watched_ = false;
    return TKeptReadsState::kNone;
  }
  // The predicate does the unlocking itself, and a table leaves the list only when its lock is
  // really gone. With now at 100 and tables kept until 90 and 130, the first is let go, the second
  // stays, due becomes 130 and the answer is kLater.
  std::erase_if(keptReads_, [&](TDataTable* table) {
    const platform::os::MonotonicTime end = table->ReadKeptUntil();
    if (end <= now && table->LetGoKeptRead(owesRest)) return true;
    // An expired lock that could not be let go is retried one slice from now; its own end already
    // lies in the past and would make `due` immediate.
    due = std::min(due, end <= now ? now + TDataTable::kReadHoldSlice : end);
    return false;
  });
  if (!keptReads_.empty()) return TKeptReadsState::kLater;
  watched_ = false;
  return TKeptReadsState::kNone;
}

void TDataSession::FreeDirectories() {
  // Directories may close tables that still borrow password keys, so they go
  // first, last opened first.
  while (!directories_.empty()) directories_.pop_back();
}

void TDataSession::SetName(const std::string& name) { name_ = name.size() > 255 ? name.substr(0, 255) : name; }

bool TDataSession::IsServerSession() const { return engine_.IsServer() && !internalMode_; }

// ---- Passwords -----------------------------------------------------------------

void TDataSession::AddPassword(const std::string& text) {
  if (text.empty() || HasPassword(text)) return;
  // A removed entry with this text is moved back instead of building a second one, so a text sits
  // in one of the two lists at most and the entry keeps its address.
  auto removed = std::find_if(removed_.begin(), removed_.end(),
                              [&](const std::unique_ptr<TDataPassword>& entry) { return entry->MatchesText(text); });
  if (removed != removed_.end()) {
    std::unique_ptr<TDataPassword> entry = std::move(*removed);
    removed_.erase(removed);
    active_.push_back(std::move(entry));
    return;
  }
  auto entry = std::make_unique<TDataPassword>(&engine_);
  entry->SetText(text);
  active_.push_back(std::move(entry));
}

void TDataSession::RemovePassword(const std::string& text) {
  auto found = std::find_if(active_.begin(), active_.end(),
                            [&](const std::unique_ptr<TDataPassword>& entry) { return entry->MatchesText(text); });
  if (found == active_.end()) return;
  // The entry is kept in removed_, not destroyed, because open tables may still use its key. It is
  // moved out first since erase destroys the slot.
  std::unique_ptr<TDataPassword> entry = std::move(*found);
  active_.erase(found);
  removed_.push_back(std::move(entry));
  // AddPassword keeps one active entry per text.
  KORVEX_INVARIANT(FindPassword(text) == nullptr);
}

void TDataSession::RemoveAllPasswords() {
  for (auto& entry : active_) removed_.push_back(std::move(entry));
  // Must follow the loop directly: the moved-from slots are null, and the searches dereference
  // every active entry.
  active_.clear();
}

TDataPassword* TDataSession::FindPassword(const std::string& text) const {
  for (const auto& entry : active_)
    if (entry->MatchesText(text)) return entry.get();
  return nullptr;
}

TDataPassword* TDataSession::FindPasswordByDigest(const uint8_t* value) const {
  for (const auto& entry : active_)
    if (entry->MatchesDigest(value)) return entry.get();
  return nullptr;
}

bool TDataSession::RequestPassword() {
  if (!passwordHandler_) return false;
  // Starts false, so a handler that leaves it alone means giving up. The password loops in
  // TDataTable ask again after each true answer, until the password is found.
  bool continueFlag = false;
  passwordHandler_(*this, continueFlag);
  return continueFlag;
}

// ---- Settings ------------------------------------------------------------------

void TDataSession::SetForceBufferFlush(bool value) {
  // An unchanged value returns early in this and the following setters, so a derived session is
  // not notified for nothing. The new value is stored before the notification, so an override
  // reads it.
  if (value == forceBufferFlush_) return;
  forceBufferFlush_ = value;
  SessionSettingsChanged();
}

void TDataSession::SetStrictChangeDetection(bool value) {
  if (value == strictChangeDetection_) return;
  strictChangeDetection_ = value;
  SessionSettingsChanged();
}

void TDataSession::SetLockRetryCount(uint8_t value) {
  if (value == lockRetryCount_) return;
  // TDataTable::LockWithRetries gives up once its failures exceed this count. With the defaults,
  // 15 retries of up to 100 ms each make about 1.5 seconds of waiting; 0 means no waiting at all.
  lockRetryCount_ = value;
  SessionSettingsChanged();
}

void TDataSession::SetLockWaitTime(uint16_t value) {
  if (value == lockWaitTime_) return;
  lockWaitTime_ = value;
  SessionSettingsChanged();
}

void TDataSession::SetLockProtocol(TLockProtocol value) {
  if (value == lockProtocol_) return;
  lockProtocol_ = value;
  SessionSettingsChanged();
}

void TDataSession::SetProgressSteps(uint16_t value) {
  if (value == progressSteps_) return;
  progressSteps_ = value;
  SessionSettingsChanged();
}

// Integer division: 20 steps give 5 percent, 30 give 3, and more than 100 give 0. Zero steps are
// caught first to avoid dividing by zero.
int TDataSession::GetProgressStep() const { return progressSteps_ == 0 ? 100 : 100 / progressSteps_; }

void TDataSession::SetPrivateDirectory(const std::string& directory) {
  std::string trimmed = TrimName(directory);
  privateDirectory_ = trimmed.empty() ? std::string() : EnsureTrailingBackslash(trimmed);
}

std::string TDataSession::GetPrivateDirectory() const {
  if (!privateDirectory_.empty()) return privateDirectory_;
  // Looked up at each call, so the answer follows a later change of the current directory.
  return EnsureTrailingBackslash(platform::os::GetCurrentFolder());
}

// ---- Database directories ------------------------------------------------------

TDataDirectory* TDataSession::OpenDataDirectory(const std::string& name, const std::string& directory,
                                                const TOpenDirectoryOptions& options) {
  // Without a directory, the in-memory database gets an empty path, while other names get the
  // current folder.
  std::string path;
  if (IsMemoryDirectory(name))
    path = TrimName(directory).empty() ? std::string() : EnsureTrailingBackslash(directory);
  else
    path = EnsureTrailingBackslash(TrimName(directory).empty() ? platform::os::GetCurrentFolder() : directory);
  for (const auto& open : directories_) {
    if (CompareShortText(open->Path(), path) != 0) continue;
    if (options.MatchName && !SameName(open->Name(), name)) continue;
    // The reused object keeps its first name and its KeepTablesOpen setting; this call's values
    // are not applied to it.
    open->SetUseCount(open->UseCount() + 1);
    return open.get();
  }
  std::unique_ptr<TDataDirectory> created = NewDataDirectory(path, name);
  created->SetUseCount(1);
  created->SetKeepTablesOpen(options.KeepTablesOpen);
  directories_.push_back(std::move(created));
  KORVEX_INVARIANT(&directories_.back()->Session() == this);
  // The pointer stays valid as the list grows, because the list holds owning pointers and not the
  // objects.
  return directories_.back().get();
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool /*withoutServer*/) {
  // Searched by address before it is dereferenced, so a null or already freed pointer is ignored.
  auto found = std::find_if(directories_.begin(), directories_.end(),
                            [&](const std::unique_ptr<TDataDirectory>& open) { return open.get() == directory; });
  if (found == directories_.end() || directory->UseCount() <= 0) return;
  directory->SetUseCount(directory->UseCount() - 1);
  if (directory->UseCount() > 0) return;
  // Taken off the list first and freed on return, so the directory is no longer listed while it is
  // destroyed.
  std::unique_ptr<TDataDirectory> closing = std::move(*found);
  directories_.erase(found);
}

std::unique_ptr<TDataDirectory> TDataSession::NewDataDirectory(const std::string& path, const std::string& name) {
  return std::make_unique<TDataDirectory>(*this, path, name);
}

void TDataSession::GetDatabaseDirectory(const std::string& name, std::string& directory) {
  if (databaseDirectory_) databaseDirectory_(name, directory);
}

void TDataSession::GetDatabaseRights(const std::string& name, uint32_t& rights) {
  if (databaseRights_) databaseRights_(name, rights);
}

void TDataSession::CheckRights(TDatabaseRight right, const std::string& database) {
  if (rightsCheck_) rightsCheck_(right, database);
}

// ---- Internal mode -------------------------------------------------------------

void TDataSession::SetInternalMode(bool on) {
  // Entering twice must do nothing, or the second call would overwrite the saved client handler
  // with one set while internal.
  if (on == internalMode_) return;
  if (on) {
    // Copied, not moved: the client's handler stays in force until internal code sets another,
    // which leaving then discards.
    savedPasswordHandler_ = passwordHandler_;
  } else {
    passwordHandler_ = savedPasswordHandler_;
    savedPasswordHandler_ = nullptr;
  }
  internalMode_ = on;
  // The client's password handler is kept aside only while internal.
  KORVEX_INVARIANT(internalMode_ || savedPasswordHandler_ == nullptr);
}

void TDataSession::CallServerProcedure(const std::string& name, std::vector<uint8_t>& parameters,
                                       std::vector<uint8_t>& results) {
  // The two vectors must be distinct objects, or this would wipe the parameters too.
  results.clear();
  engine_.DoServerProcedure(this, name, parameters, results);
}

void TDataSession::GetUser(const std::string& /*userName*/, std::string& /*password*/, std::string& /*description*/,
                           bool& /*administrator*/, uint16_t& /*maxConnections*/) {}

}  // namespace korvex
