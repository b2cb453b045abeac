// TDataSession: an engine session.
//
// A session owns the database directories it opened (each with a use count),
// the table passwords given to it and its settings (lock retries and waits,
// change detection, buffer flushing, progress steps). The engine creates and
// frees sessions (TDataEngine::CreateSession / FreeSession).
//
// This class is the local session: it opens directories on disk or in memory
// and does all the work itself. A session that talks to a database server
// derives from it and overrides the virtual operations below (IsRemote,
// password list changes, settings changes, opening and closing directories,
// the directory objects it makes, GetUser); everything else is shared.
//
// A session is used by the thread that owns it; its lists are not locked,
// except the list of kept read locks (below).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/session/data_password.h"
#include "engine/session/database_rights.h"
#include "engine/storage/safe_object.h"
#include "engine/storage/service_hooks.h"
#include "platform/os/clock.h"

namespace korvex {

class TDataEngine;
class TDataDirectory;
class TDataTable;

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// How a session opens a database directory.
struct TOpenDirectoryOptions {
  bool MatchName = false;       // reuse an open directory only under the same name
  bool WithoutServer = false;   // a remote session's local mirror: no request to the server
  bool KeepTablesOpen = false;  // tables stay open after their last cursor closes
};

class TDataSession : public TSafeObject, public TSessionInternalMode {
 public:
  // Asked when a table needs a password nobody gave: the handler calls
  // AddPassword and sets continueFlag to try again.
  using TPasswordHandler = std::function<void(TDataSession& session, bool& continueFlag)>;
  // Progress of a server procedure run for the session.
  using TProcedureProgressHandler = std::function<void(const std::string& status, int percent, bool& abort)>;
  // Server side only: database name to directory, database name to rights,
  // and a check that raises when the operation is not allowed.
  using TDatabaseDirectoryHandler = std::function<void(const std::string& database, std::string& directory)>;
  using TDatabaseRightsHandler = std::function<void(const std::string& database, uint32_t& rights)>;
  using TRightsCheckHandler = std::function<void(TDatabaseRight right, const std::string& database)>;

  static constexpr uint8_t kDefaultLockRetryCount = 15;
  static constexpr uint16_t kDefaultLockWaitTime = 100;
  static constexpr uint16_t kDefaultProgressSteps = 20;

  explicit TDataSession(TDataEngine* engine = nullptr);  // nullptr: the process engine
  ~TDataSession() override;

  TDataEngine& Engine() const { return engine_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);

  virtual bool IsRemote() const { return false; }
  // The server's version learnt at connection (times 10,000); 0 when local.
  virtual int64_t GetServerVersion() const { return 0; }
  // The engine runs as a server and the session is not in internal mode.
  bool IsServerSession() const;

  // ---- Passwords -------------------------------------------------------------

  virtual void AddPassword(const std::string& text);
  virtual void RemovePassword(const std::string& text);
  virtual void RemoveAllPasswords();
  bool HasPassword(const std::string& text) const { return FindPassword(text) != nullptr; }
  // The first active entry with the text (case-sensitive), nullptr when none.
  TDataPassword* FindPassword(const std::string& text) const;
  // The first active entry whose key deciphers the 16 bytes into its digest.
  TDataPassword* FindPasswordByDigest(const uint8_t* value) const;
  // The password handler's answer; false without a handler.
  bool RequestPassword();
  const std::vector<std::unique_ptr<TDataPassword>>& ActivePasswords() const { return active_; }
  const std::vector<std::unique_ptr<TDataPassword>>& RemovedPasswords() const { return removed_; }

  // ---- Settings --------------------------------------------------------------

  bool ForceBufferFlush() const { return forceBufferFlush_; }
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  void SetLockRetryCount(uint8_t value);
  void SetLockWaitTime(uint16_t value);
  void SetLockProtocol(TLockProtocol value);
  void SetProgressSteps(uint16_t value);
  // Percent per progress report: 100 div ProgressSteps, 100 for 0 steps.
  int GetProgressStep() const;
  // The auto-increment value the session's last write gave or kept.
  int32_t LastAutoIncValue() const { return lastAutoIncValue_; }
  void SetLastAutoIncValue(int32_t value) { lastAutoIncValue_ = value; }
  // Counts the session's writes to its tables (a change written, or marked
  // in a transaction): a server tells by it whether a request it gives up
  // had changed anything.
  void NoteWrite() { ++writes_; }
  uint64_t Writes() const { return writes_; }

  // Empty clears it; otherwise stored trimmed with a trailing separator.
  void SetPrivateDirectory(const std::string& directory);
  // The stored directory; when empty, the current directory with a trailing
  // separator. A new session starts with the system's temporary folder.
  std::string GetPrivateDirectory() const;

  // ---- Kept read locks ----------------------------------------------------------
  // A table read lock that a read gives back at its end is kept instead for
  // the session's next read (TDataTable::EndRead), so that its misses pay no
  // lock and no header check each: while a hold is open (a statement runs),
  // and, in a local session, between any reads outside a transaction (see
  // docs/speed.md, "Read locks kept between operations"). A kept lock goes
  // at the first read that finds it older than a slice, before the session
  // takes a lock that may wait, and, while the session is idle, through the
  // engine's kept-read thread once it is older than a slice.
  //
  // The kept list and the lock state of the tables in it are guarded by a
  // mutex: the session's thread takes it only to put a table in the list or
  // take one out (a table it reads leaves the list first), the engine's
  // thread only tries it. So the session never waits for more than that
  // thread's unlock calls, and no table is given back under a read.
  //
  // Another thread (the engine's, or another session's GiveBackIdle) gives
  // back a session's kept locks only while it is watched: while it keeps
  // them outside every hold. A hold's locks go only by the session's own
  // doing, so a statement never loses a read lock it has read under.
  void BeginReadHold() {
    // Seen by the other threads at their next try of the list mutex, which
    // any read of this hold takes first.
    if (readHolds_++ == 0) holding_.store(true, std::memory_order_relaxed);
  }
  // The last one gives back every kept lock in a server's session (unless
  // its reads outlast the hold); a local session keeps them, watched.
  void EndReadHold();
  bool ReadHeld() const { return readHolds_ > 0; }
  // A local session keeps its read locks outside holds too; a server's
  // sessions (made so from the start) give them back at each request's end
  // (TServerThread) instead.
  bool KeepsReadsBetweenOperations() const { return keepsReads_; }
  void SetKeepsReadsBetweenOperations(bool value) { keepsReads_ = value; }
  // While set, the last EndReadHold keeps the locks kept, for the next
  // statement: a server whose client sends its statements back to back
  // (TServerThread gives them back when the next request is not already
  // there, and before any other request).
  void SetReadsOutlastHold(bool value) { readsOutlastHold_ = value; }
  bool HasKeptReads();
  // Gives back the kept read locks now (before a write lock, which they
  // would block, or before the statement hands control to its caller); the
  // hold goes on. Raises the first failed unlock after trying them all.
  // The idle sessions of the process give theirs back first.
  void GiveBackKeptReads();
  // The same for this session's own kept locks only: it takes no lock now
  // (a server's request ends, a hold ends).
  void GiveBackOwnKeptReads();
  // A table's read lock now kept (TDataTable::EndRead): it joins the list.
  void NoteKeptRead(TDataTable* table);
  // The table leaves the list, its lock as it is now (still held, or given
  // back meanwhile by the engine's thread): the caller's again.
  void ForgetKeptRead(TDataTable* table);
  // The engine's kept-read thread: gives back the kept locks taken at least
  // kReadHoldSlice before `now` (the system's monotonic clock) unless the
  // session's thread holds the list. `due` is when to look again. With
  // owesRest each table's next read rests (a writer of another process may
  // be polling for the table). A session inside a hold is left alone and
  // no longer watched (kNone): its hold's end watches it again.
  enum class TKeptReadsState { kNone, kBusy, kLater };
  TKeptReadsState GiveBackOldKeptReads(platform::os::MonotonicTime now, platform::os::MonotonicTime& due,
                                       bool owesRest = true);

  // ---- Database directories --------------------------------------------------

  // Opens a directory, or reuses the open one with the same path (and, with
  // matchName, the same name), raising its use count. "Memory" is the
  // in-memory database; another name without a directory opens the current
  // directory.
  virtual TDataDirectory* OpenDataDirectory(const std::string& name, const std::string& directory,
                                            const TOpenDirectoryOptions& options = {});
  // Lowers the use count and frees the directory at 0; a directory that is
  // not this session's is left alone.
  virtual void CloseDataDirectory(TDataDirectory* directory, bool withoutServer);
  const std::vector<std::unique_ptr<TDataDirectory>>& Directories() const { return directories_; }

  // The handlers' answers; without a handler the outputs stay as preset and
  // nothing is checked.
  void GetDatabaseDirectory(const std::string& name, std::string& directory);
  void GetDatabaseRights(const std::string& name, uint32_t& rights);
  void CheckRights(TDatabaseRight right, const std::string& database);

  // ---- Internal mode and handlers ------------------------------------------

  bool InternalMode() const override { return internalMode_; }
  // Entering saves the password handler; leaving puts the saved one back.
  void SetInternalMode(bool on) override;

  void SetPasswordHandler(TPasswordHandler handler) { passwordHandler_ = std::move(handler); }
  const TPasswordHandler& PasswordHandler() const { return passwordHandler_; }
  const TPasswordHandler& SavedPasswordHandler() const { return savedPasswordHandler_; }
  void SetProcedureProgressHandler(TProcedureProgressHandler handler) { procedureProgress_ = std::move(handler); }
  const TProcedureProgressHandler& ProcedureProgressHandler() const { return procedureProgress_; }
  void SetDatabaseDirectoryHandler(TDatabaseDirectoryHandler handler) { databaseDirectory_ = std::move(handler); }
  void SetDatabaseRightsHandler(TDatabaseRightsHandler handler) { databaseRights_ = std::move(handler); }
  void SetRightsCheckHandler(TRightsCheckHandler handler) { rightsCheck_ = std::move(handler); }

  // Runs the engine's server-procedure hook for this session (server only);
  // the results start empty.
  void CallServerProcedure(const std::string& name, std::vector<uint8_t>& parameters, std::vector<uint8_t>& results);

  // A server's user record; only a session connected to a server asks, a
  // local session leaves the outputs alone.
  virtual void GetUser(const std::string& userName, std::string& password, std::string& description,
                       bool& administrator, uint16_t& maxConnections);

 protected:
  // A setting changed; a session connected to a server sends its settings.
  virtual void SessionSettingsChanged() {}
  // The directory object for a path and name.
  virtual std::unique_ptr<TDataDirectory> NewDataDirectory(const std::string& path, const std::string& name);
  std::vector<std::unique_ptr<TDataDirectory>>& MutableDirectories() { return directories_; }
  // Frees every directory without telling anyone.
  void FreeDirectories();

 private:
  TDataEngine& engine_;
  std::string name_;
  std::string privateDirectory_;
  // Before the directories: their tables leave this list as they close.
  std::mutex keptMutex_;
  std::vector<TDataTable*> keptReads_;  // under keptMutex_
  bool watched_ = false;                 // by the engine's thread; under keptMutex_
  std::atomic<bool> holding_{false};     // readHolds_ > 0, for the other threads
  int32_t readHolds_ = 0;
  bool readsOutlastHold_ = false;
  bool keepsReads_ = true;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  std::vector<std::unique_ptr<TDataPassword>> active_;
  std::vector<std::unique_ptr<TDataPassword>> removed_;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  uint8_t lockRetryCount_ = kDefaultLockRetryCount;
  uint16_t lockWaitTime_ = kDefaultLockWaitTime;
  TLockProtocol lockProtocol_ = lpPessimistic;
  uint16_t progressSteps_ = kDefaultProgressSteps;
  int32_t lastAutoIncValue_ = 0;
  uint64_t writes_ = 0;
  bool internalMode_ = false;
  TPasswordHandler passwordHandler_;
  TPasswordHandler savedPasswordHandler_;
  TProcedureProgressHandler procedureProgress_;
  TDatabaseDirectoryHandler databaseDirectory_;
  TDatabaseRightsHandler databaseRights_;
  TRightsCheckHandler rightsCheck_;
};

// A session's read hold for the length of a scope (one statement).
class TSessionReadHold {
 public:
  explicit TSessionReadHold(TDataSession& session) : session_(session) { session_.BeginReadHold(); }
  ~TSessionReadHold() { session_.EndReadHold(); }
  TSessionReadHold(const TSessionReadHold&) = delete;
  TSessionReadHold& operator=(const TSessionReadHold&) = delete;

 private:
  TDataSession& session_;
};

}  // namespace korvex
