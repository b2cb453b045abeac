// The main port's dispatcher, its connection and login requests, and the
// entries of its session and database requests in the request table. The
// other requests of a logged-in session go to their table entries
// (request_table.h); a code without one is answered as invalid.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_password.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/values/engine_errors.h"
#include "engine/values/path_names.h"
#include "engine/server/database_server.h"
#include "engine/server/request_checks.h"
#include "engine/server/request_table.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "platform/os/clock.h"
#include "platform/os/system_info.h"

namespace korvex {

namespace {

// Two texts are equal when neither sorts before the other, so the result follows the ordering of
// TCaseInsensitiveLess.
bool SameText(const std::string& a, const std::string& b) {
  TCaseInsensitiveLess less;
  return !less(a, b) && !less(b, a);
}

// The attribute is a promise to the compiler: RaiseError has to throw, as returning from here
// would be undefined behaviour.
[[noreturn]] void Raise(TDataEngine& engine, uint16_t code, TErrorNames names = {}) { engine.RaiseError(code, names); }

}  // namespace

// Null when the thread has no session or one of another type, so code that can run without a main
// session has to test the result.
TServerSession* TServerThread::MainSession() const { return dynamic_cast<TServerSession*>(Session()); }

// Lets a request pass in stages: the connection requests need no session, a login needs a session,
// and the rest need a login as well. What is thrown from the login stage on becomes an error reply
// through the catch at the end.
void TServerThread::ProcessRequest(uint16_t code) {
  // Read locks kept past a SELECT serve only a SELECT right after it.
  if (code != RQ_EXECUTESTMT) GiveBackKeptReads();
  switch (code) {
    case RQ_PING:
      return;
    case RQ_CONNECTPARAMS:
      ServeConnect();
      return;
    case RQ_RECONNECT:
      ServeReconnect();
      return;
    default:
      break;
  }
  if (!RequireSession()) return;
  try {
    if (code == RQ_LOGIN) {
      ServeLogin();
      return;
    }
    if (!RequireLogin()) return;
    // Clears the mark of the request before, so that it stands only for a transaction begun by the
    // current one. Left in place, a lost answer to some later request would roll back a
    // transaction the client knows about.
    MainSession()->UnheardTransaction = 0;
    if (TServerSession* session = MainSession(); session->HeldReleased && code != RQ_LOGOUT) {
      // What the session held went while its client was away: it is told once.
      session->HeldReleased = false;
      // Thrown inside the try block, so the client gets it as the reply and the request it sent is
      // not carried out. A logout is exempt and goes through.
      Raise(Server().Engine(), KORVEX_REMOTECOMMLOST);
    }
    if (code == RQ_LOGOUT) {
      ServeLogout();
      return;
    }
    if (!DispatchRequest(*this, *MainSession(), code)) ReplyInvalidRequest();
  } catch (const std::exception& error) {
    ReplyError(error);
  }
}

// Undoes the transaction the last request began when its answer did not reach the client, which
// would otherwise leave a transaction open that it does not know of.
void TServerThread::RequestUnheard() {
  TServerSession* session = MainSession();
  if (session == nullptr || session->UnheardTransaction == 0) return;
  auto* directory = TSafeObject::LookupAs<TDataDirectory>(session->UnheardTransaction, SafeObjectKind::kDirectory,
                                                          session->Handle());
  // Cleared before the checks and the rollback, so the same transaction is not taken up a second
  // time, whatever happens below.
  session->UnheardTransaction = 0;
  // A resend after a reconnect starts it again rather than hear of this one.
  session->LastReplyFrame.clear();
  // Nothing is left to undo when the handle no longer leads to a directory, the directory belongs
  // to another engine session, or the transaction has already ended.
  if (directory == nullptr || &directory->Session() != session->EngineSession() || !directory->TransactionActive())
    return;
  try {
    directory->Rollback(false);
  } catch (const std::exception& error) {
    Log(TLogKind::Error, TLogCategory::InternalError, std::string("Engine error [") + error.what() + "]", RQ_STARTTRANS);
  }
  Log(TLogKind::Warning, TLogCategory::InternalError, "Transaction rolled back, its client did not get the answer",
      RQ_STARTTRANS);
}

// True from the request that began a transaction until the next logged-in request, or
// RequestUnheard, clears the mark.
bool TServerThread::UnheardMatters() const {
  const TServerSession* session = MainSession();
  return session != nullptr && session->UnheardTransaction != 0;
}

// Gives 0 without a main session or without an engine session, so the caller needs no check of its
// own.
uint64_t TServerThread::SessionWrites() const {
  const TServerSession* session = MainSession();
  return session != nullptr && session->EngineSession() != nullptr ? session->EngineSession()->Writes() : 0;
}

// The kept reads go first because GiveBackKeptReads finds the engine through the session and does
// nothing without one; ending the session before it could leave them held.
void TServerThread::EndConnection() {
  GiveBackKeptReads();
  TBaseThread::EndConnection();
  EndSession();
}

namespace {

// The read locks kept past a statement all go at the same moments in every
// session of the process (the last kReadHoldRest of each kReadHoldSlice +
// kReadHoldRest), so that a writer waiting for a table many clients read
// finds it free then.
bool KeptReadsRestNow() {
  // The remainder of the clock time tells the phase, so the threads agree on it without sharing
  // any state. If the slice were 90 ms and the rest 10 ms, a time of 1295 ms would leave 95 and
  // fall into the rest, while 1250 ms would leave 50 and fall into the slice.
  constexpr auto kCycle = TDataTable::kReadHoldSlice + TDataTable::kReadHoldRest;
  return platform::os::MonotonicClock::now().time_since_epoch() % kCycle >= TDataTable::kReadHoldSlice;
}

}  // namespace

// Decides after each answer whether kept reads may last until the next request. During the common
// rest they go even if that request has already arrived; outside it they stay only if it has.
void TServerThread::RequestAnswered() {
  const TServerSession* session = MainSession();
  TDataSession* engine = session != nullptr ? session->EngineSession() : nullptr;
  if (engine == nullptr || !engine->HasKeptReads()) return;
  // Kept only for a client whose next request is already here: one that
  // thinks or waits between its statements keeps nobody out meanwhile.
  if (KeptReadsRestNow() || !NextRequestWaiting()) GiveBackKeptReads();
}

// Errors are logged and not passed on: ProcessRequest calls this outside its try block, and
// EndConnection still has to finish its other steps after it.
void TServerThread::GiveBackKeptReads() {
  const TServerSession* session = MainSession();
  TDataSession* engine = session != nullptr ? session->EngineSession() : nullptr;
  if (engine == nullptr) return;
  try {
    engine->GiveBackOwnKeptReads();
  } catch (const std::exception& error) {
    Log(TLogKind::Error, TLogCategory::InternalError, std::string("Engine error [") + error.what() + "]");
  }
}

// ---- Connection -----------------------------------------------------------------------

bool TServerThread::EncryptionRequired() const { return Server().Settings().ServerEncryptedOnly; }

void TServerThread::AddPortSession() { Server().AddSession(*this); }

bool TServerThread::ReattachPortSession(uint32_t handle, const uint8_t* token, bool& busy) {
  return Server().ReattachSession(*this, handle, token, busy);
}

// The cast to a reference throws std::bad_cast for a session of another type, where a pointer cast
// would give null.
void TServerThread::LoginPortSession(TBaseSession& session, const std::string& user) {
  Server().LoginSession(dynamic_cast<TServerSession&>(session), user);
}

// ---- What a client names ---------------------------------------------------------------

TDataDirectory* LookupDirectory(TServerSession& session, uint32_t handle) {
  // Turns a handle sent by the client into a directory of this very session. An unknown handle and
  // a directory of another engine session raise the same error, so callers can use the result
  // without testing for null.
  auto* directory = TSafeObject::LookupAs<TDataDirectory>(handle, SafeObjectKind::kDirectory, session.Handle());
  if (directory == nullptr || &directory->Session() != session.EngineSession())
    session.Server().Engine().RaiseError(KORVEX_REMOTEINVREQUEST);
  return directory;
}

// A table name from a client names a file of the directory and nothing else.
void CheckTableName(TServerSession& session, const std::string& name) {
  // The length 4 is given because the set ends in a zero character, which a plain literal would
  // lose. So "orders" passes, while "x/orders", "c:orders" and a name with a zero inside are
  // refused, as is an empty one.
  if (name.empty() || name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
    session.Server().Engine().RaiseError(KORVEX_OSEACCES, TErrorNames{.TableName = name});
}

// OpenDataDirectory records the rights under the handle; a handle without a record yields 0, which
// has no right bit set.
uint32_t DirectoryRights(TServerSession& session, uint32_t handle) {
  const auto found = session.DirectoryRights.find(handle);
  return found == session.DirectoryRights.end() ? 0 : found->second;
}

// Tests the rights recorded in the session for this handle and does not ask the configuration
// again. Handlers whose right depends on the request call it themselves, as Transaction does for a
// start.
void CheckRight(TServerSession& session, TDataDirectory& directory, uint32_t right) {
  if (!HoldsRight(DirectoryRights(session, directory.Handle()), right))
    session.Server().Engine().RaiseError(
        KORVEX_REMOTENOTAUTH, TErrorNames{.UserName = session.UserName, .DatabaseName = directory.Name()});
}

namespace {

std::vector<std::string> ReadNames(TDatabaseServer& server, TFrameReader& in) {
  // The count comes from the client, so it is checked before the loop trusts it: a negative or too
  // large one raises an error, and 0 gives an empty list.
  const int32_t count = in.ReadInt32();
  if (count < 0 || count > server.Limits().MaxAnnouncedCount) server.Engine().RaiseError(KORVEX_UNCOMPRESS);
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) names.push_back(in.ReadText());
  return names;
}


// ---- The session -------------------------------------------------------------------------

void SessionParams(TRequest& r) {
  // The reads follow the order of the fields in the request, each one moving the reader on.
  // Swapping two of these lines would give the settings each other's values.
  TFrameReader& in = r.In;
  TDataSession* engineSession = r.Session.EngineSession();
  engineSession->SetForceBufferFlush(in.ReadFlag());
  engineSession->SetStrictChangeDetection(in.ReadFlag());
  engineSession->SetLockRetryCount(in.ReadUInt8());
  engineSession->SetLockWaitTime(in.ReadUInt16());
  // Only 0 selects pessimistic locking; every other value means optimistic.
  engineSession->SetLockProtocol(in.ReadUInt8() == 0 ? lpPessimistic : lpOptimistic);
  engineSession->SetProgressSteps(in.ReadUInt16());
  r.BeginReply();
}

void DeleteAllMemoryTables(TRequest& r) {
  r.In.ReadText();  // the client's prefix: only this session's own tables go
  TDataEngine& engine = r.Session.Server().Engine();
  const TEngineSettings& s = engine.Settings();
  // The folder as the session's in-memory directory names its files.
  const std::string folder = EnsureTrailingBackslash(r.Session.MemoryDirectory());
  // The twelve extensions are those of the data, index and blob file, each in its normal, backup,
  // upgrade and temporary form. A new kind of table file has to be added here or it stays behind.
  for (const std::string* extension :
       {&s.TableDataExtension, &s.TableIndexExtension, &s.TableBlobExtension, &s.TableDataBackupExtension,
        &s.TableIndexBackupExtension, &s.TableBlobBackupExtension, &s.TableDataUpgradeExtension,
        &s.TableIndexUpgradeExtension, &s.TableBlobUpgradeExtension, &s.TableDataTempExtension,
        &s.TableIndexTempExtension, &s.TableBlobTempExtension}) {
    // The matching names are collected before the first deletion, so the listing is not disturbed
    // by files vanishing under it.
    std::vector<std::string> names;
    engine.ListFiles(true, folder + "*" + *extension, names, true);
    for (const std::string& name : names) engine.DeleteFile(folder + name, true);
  }
  r.BeginReply();
}

// ---- Databases --------------------------------------------------------------------------

void OpenDataDirectory(TRequest& r) {
  TServerSession& session = r.Session;
  TFrameReader& in = r.In;
  const std::string name = in.ReadText();
  // Older clients do not send this flag, so it is read only from the version that introduced it
  // and counts as false before.
  const bool flag = r.ClientVersion() >= kVersionKeepTablesOpen ? in.ReadFlag() : false;
  std::string directory;
  session.EngineSession()->GetDatabaseDirectory(name, directory);
  // Looked up before the directory is opened, so that a failure here leaves nothing to close.
  const uint32_t rights = session.DatabaseRights(name);
  TDataDirectory* opened = session.EngineSession()->OpenDataDirectory(name, directory, {.MatchName = true, .KeepTablesOpen = flag});
  try {
    // From here on the directory is open but the client does not know its handle yet. If a step
    // fails, the catch block closes it, since the client could not.
    opened->SetOwner(session.Handle());
    session.DirectoryRights[opened->Handle()] = rights;
    r.BeginReply();
    r.Out.WriteUInt32(opened->Handle());
    r.Out.WriteFlag(opened->ReadOnly());
    } catch (...) {
    session.EngineSession()->CloseDataDirectory(opened, false);
    throw;
  }
}

void CloseDataDirectory(TRequest& r) {
  TServerSession& session = r.Session;
  TDataDirectory* directory = r.Directory;
  // Copied now because the directory may be gone after the close, and its handle is still needed
  // to find the rights.
  const uint32_t handle = directory->Handle();
  session.EngineSession()->CloseDataDirectory(directory, false);
  // The object can outlive the close. Its rights then have to stay, or later requests on the same
  // handle would find none recorded.
  if (!TSafeObject::IsValid(directory)) session.DirectoryRights.erase(handle);
  r.BeginReply();
}

void GetTableNames(TRequest& r) {
  TDataDirectory* directory = r.Directory;
  std::vector<std::string> names;
  directory->GetTableNames(names);
  r.BeginReply();
  // The count goes ahead of the names so that the client knows how many texts to read; the other
  // name lists here are sent the same way.
  r.Out.WriteInt32(static_cast<int32_t>(names.size()));
  for (const std::string& name : names) r.Out.WriteText(name);
}

void GetDataHeader(TRequest& r) {
  TServerSession& session = r.Session;
  TDataDirectory* directory = r.Directory;
  const std::string name = r.In.ReadText();
  CheckTableName(session, name);
  TDataTable* table = directory->OpenTable(name, "", {.CheckHeaders = true});
  std::array<uint8_t, 512> header{};
  // Stays empty when the table is not encrypted, or when none of the session's own passwords
  // matches the digest kept in its header.
  std::string password;
  try {
    header = table->GetDataHeader();
    if (table->DataHeader().Encrypted()) {
      const MD5Digest check = table->DataHeader().PasswordCheck();
      if (const TDataPassword* found = session.EngineSession()->FindPasswordByDigest(check.data()))
        password = found->Text();
    }
  } catch (...) {
    // The table was opened for this request alone, so it is closed on the failing path as well as
    // on the normal one.
    directory->CloseTable(table);
    throw;
  }
  directory->CloseTable(table);
  r.BeginReply();
  r.Out.WriteItem(header.data(), static_cast<int32_t>(header.size()));
  r.Out.WriteText(password);
}

void TableExists(TRequest& r) {
  TServerSession& session = r.Session;
  TDataDirectory* directory = r.Directory;
  const std::string name = r.In.ReadText();
  CheckTableName(session, name);
  const bool exists = directory->TableExists(name, false, false);
  r.BeginReply();
  r.Out.WriteFlag(exists);
}

void Passwords(TRequest& r) {
  const uint16_t code = r.Code;
  TDataSession* engineSession = r.Session.EngineSession();
  // Adding and deleting read a password from the request, while removing all reads nothing. The
  // last branch takes whatever other code is routed here, so a new code needs a branch of its own.
  if (code == RQ_ADDPASSWORD)
    engineSession->AddPassword(r.In.ReadText());
  else if (code == RQ_DELPASSWORD)
    engineSession->RemovePassword(r.In.ReadText());
  else
    engineSession->RemoveAllPasswords();
  r.BeginReply();
}

// Serves start, commit and rollback. The mark of a lost transaction is erased for all three, as
// the erase comes first in the condition, but only a commit raises the error. A start or a
// rollback clears it silently, and a second commit no longer meets it.
void Transaction(TRequest& r) {
  const uint16_t code = r.Code;
  TServerSession& session = r.Session;
  TFrameReader& in = r.In;
  TDataDirectory* directory = r.Directory;
  // A transaction rolled back while its client was away never commits.
  if (session.LostTransactions.erase(directory->Handle()) > 0 && code == RQ_COMMITTRANS)
    Raise(r.Session.Server().Engine(), KORVEX_REMOTECOMMLOST);
  if (code == RQ_STARTTRANS) {
    // A transaction holds the database's transaction lock against every writer.
    CheckRight(session, *directory, kWriteRights);
    // Stays empty for clients too old to send a list of tables.
    std::vector<std::string> names;
    if (r.ClientVersion() >= kVersionTransactionTables) names = ReadNames(r.Session.Server(), in);
    // Only a start that really began the transaction is marked as unheard. When one was active
    // already, the client knows of it, and a rollback after a lost answer would destroy its
    // earlier work.
    const bool wasActive = directory->TransactionActive();
    directory->StartTransaction(false, names);
    if (!wasActive && directory->TransactionActive()) session.UnheardTransaction = directory->Handle();
  } else if (code == RQ_COMMITTRANS) {
    // The value is not used, but it has to be read: the flush flag comes right after it.
    in.ReadFlag();
    const bool flush = in.ReadFlag();
    directory->Commit({.ForceFlush = flush});
  } else {
    directory->Rollback(false);
  }
  r.BeginReply();
}

// Serves backup, backup info and restore, which all begin with a file name that BackupFilePath
// turns into a path. Info answers at once and leaves; the other two share the list of tables, the
// callbacks and the final flag.
void Backup(TRequest& r) {
  const uint16_t code = r.Code;
  TFrameReader& in = r.In;
  TDataDirectory* directory = r.Directory;
  const std::string fileName = r.Session.Server().BackupFilePath(in.ReadText());
  r.BeginReply();
  if (code == RQ_BACKUPINFO) {
    std::string description;
    double when = 0;
    std::vector<std::string> names;
    const bool result = directory->GetBackupInfo(fileName, description, when, names);
    r.BeginReply();
    r.Out.WriteFlag(result);
    r.Out.WriteText(description);
    r.Out.WriteDouble(when);
    r.Out.WriteInt32(static_cast<int32_t>(names.size()));
    for (const std::string& name : names) r.Out.WriteText(name);
      return;
  }
  std::string description;
  int level = 0;
  // Only a backup request carries a description and a level ahead of the table names. Reading them
  // for a restore would take the bytes of the list for them.
  if (code == RQ_BACKUP) {
    description = in.ReadText();
    level = in.ReadUInt8();
  }
  const std::vector<std::string> names = ReadNames(r.Session.Server(), in);
  const bool progress = in.ReadFlag();
  const bool log = in.ReadFlag();
  // Both handlers hold a reference to the request, which ends before the directory does. That is
  // why they are removed after success and failure alike.
  if (progress)
    directory->SetProgressHandler([&r](const std::string& text, int percent) {
      // Passes false where the progress callback of a procedure passes true and then reads an
      // answer; here none is read.
      r.Thread.SendCallback(ckProgressText, [&](TFrameWriter& w) {
        w.WriteText(text);
        w.WriteInt16(static_cast<int16_t>(percent));
      }, false);
    });
  if (log)
    directory->SetLogHandler(
        [&r](const std::string& text) { r.Thread.SendCallback(ckLogMessage, [&](TFrameWriter& w) { w.WriteText(text); }, false); });
  bool result = false;
  try {
    result = code == RQ_BACKUP ? directory->Backup(fileName, description, level, names, progress, log)
                               : directory->Restore(fileName, names, progress, log);
  } catch (...) {
    // Without this a later operation on the directory could call a handler whose request no longer
    // exists.
    directory->SetProgressHandler(nullptr);
    directory->SetLogHandler(nullptr);
    throw;
  }
  directory->SetProgressHandler(nullptr);
  directory->SetLogHandler(nullptr);
  if (code == RQ_BACKUP) {
    // With an error code the call does not throw, so a file whose permissions cannot be changed
    // does not turn a finished backup into a failure. The new permissions replace the old ones,
    // leaving read and write for the owner.
    std::error_code error;
    std::filesystem::permissions(fileName, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 error);
  }
  r.BeginReply();
  r.Out.WriteFlag(result);
}

// ---- The server and its users -----------------------------------------------------------

void SetOwnPassword(TRequest& r) {
  TServerSession& session = r.Session;
  TFrameReader& in = r.In;
  const std::string user = in.ReadText();
  std::string password = in.ReadText();
  // The test stops at the first part for a foreign name, so SetUserPassword is called only for the
  // user who is logged in. Both failures raise the same error.
  if (!SameText(user, session.UserName) || !r.Session.Server().Configuration().SetUserPassword(user, password))
    Raise(r.Session.Server().Engine(), KORVEX_REMOTENOUSER, TErrorNames{.UserName = user});
  std::fill(password.begin(), password.end(), '\0');
  r.BeginReply();
}

void GetDatabaseNames(TRequest& r) {
  // The two requests differ only in the list they ask for; both go by the session's own user and
  // take no name from the client.
  const bool procedures = r.Code == RQ_GETPROCNAMES;
  TServerSession& session = r.Session;
  const std::vector<std::string> names = procedures
                                             ? r.Session.Server().Configuration().GetProcedureNames(session.UserName, true)
                                             : r.Session.Server().Configuration().GetDatabaseNames(session.UserName, true);
  r.BeginReply();
  r.Out.WriteInt32(static_cast<int32_t>(names.size()));
  for (const std::string& name : names) r.Out.WriteText(name);
}

void GetDatabaseUser(TRequest& r) {
  TServerSession& session = r.Session;
  TFrameReader& in = r.In;
  const std::string database = in.ReadText();
  const std::string user = in.ReadText();
  TErrorNames names{.UserName = user, .DatabaseName = database};
  // Users may ask only about themselves. This comes before the database lookup, so a request about
  // someone else gets the same error whether or not the database exists.
  if (!SameText(user, session.UserName)) Raise(r.Session.Server().Engine(), KORVEX_REMOTENODBUSER, names);
  std::string description, directory;
  if (!r.Session.Server().Configuration().GetDatabase(database, description, directory))
    Raise(r.Session.Server().Engine(), KORVEX_REMOTENODB, names);
  // Filled by GetDatabaseUser and sent as it is; without an entry for the user an error is raised,
  // not a reply of 0.
  uint32_t rights = 0;
  if (!r.Session.Server().Configuration().GetDatabaseUser(database, user, rights))
    Raise(r.Session.Server().Engine(), KORVEX_REMOTENODBUSER, names);
  r.BeginReply();
  r.Out.WriteUInt32(rights);
}

void ServerText(TRequest& r) {
  const bool description = r.Code == RQ_GETSERVERDESC;
  r.BeginReply();
  r.Out.WriteText(description ? r.Session.Server().Settings().ServerDescription : r.Session.Server().Settings().ServerName);
}

void ServerClock(TRequest& r) {
  r.BeginReply();
  // The flag is true for the UTC request and false for the plain one.
  r.Out.WriteDouble(ServerDateTime(r.Code == RQ_GETUTCDATETIME));
}

// Runs a server procedure once the user's right to it is checked. The bytes after the name are
// copied before the call, because answers to progress callbacks arrive through the same reader. If
// the payload has 40 bytes and the name took 12, the copy holds 28.
void Procedure(TRequest& r) {
  TServerSession& session = r.Session;
  TFrameReader& in = r.In;
  const std::string name = in.ReadText();
  if (!r.Session.Server().Configuration().CanExecuteProcedure(session.UserName, name))
    Raise(r.Session.Server().Engine(), 11300, TErrorNames{.ProcedureName = name});
  // Parameters travel as they came; the hook reads and writes them.
  std::vector<uint8_t> parameters(r.In.Buffer().begin() + r.In.Position(),
                                  r.In.Buffer().begin() + kFrameHeaderSize + r.In.Header().PayloadLength);
  std::vector<uint8_t> results;
  TDataSession* engineSession = session.EngineSession();
  engineSession->SetProcedureProgressHandler([&r](const std::string& status, int percent, bool& abort) {
    // Keeps the state from before the callback: it is sent to the client and remains the answer if
    // no callback response comes back.
    const bool before = abort;
    bool answer = before;
    r.Thread.SendCallback(
        ckProcedureProgress,
        [&](TFrameWriter& w) {
          w.WriteText(status);
          w.WriteInt16(static_cast<int16_t>(percent));
          w.WriteFlag(before);
        },
        true);
    // The callback waited for the client, so the reader now stands on what it sent. Only a
    // callback response carries the flag; anything else leaves the abort state as it was.
    answer = r.In.Code() == RQ_CALLBACKRESPONSE ? r.In.ReadFlag() : before;
    abort = answer;
  });
  engineSession->CallServerProcedure(name, parameters, results);
  r.BeginReply();
  // A procedure without results is answered with a single 16-bit zero in place of items.
  if (results.empty()) {
    r.Out.WriteInt16(0);
  } else {
    // The hook wrote the items of the result parameters itself.
    TFrameWriter& out = r.Out;
    size_t position = 0;
    // Each item is a length of four bytes, lowest byte first, followed by its data. The bytes 3,
    // 0, 0, 0 and three of data give a length of 3 and move the position from 0 to 7; the length
    // bytes 44, 1, 0, 0 mean 300.
    while (position + 4 <= results.size()) {
      const int32_t length = static_cast<int32_t>(results[position] | results[position + 1] << 8 |
                                                  results[position + 2] << 16 |
                                                  static_cast<uint32_t>(results[position + 3]) << 24);
      // Checked before the data is touched: a negative length, or one reaching past the end, stops
      // the loop, and the items before it remain in the reply.
      if (length < 0 || position + 4 + static_cast<size_t>(length) > results.size()) break;
      out.WriteItem(results.data() + position + 4, length);
      position += 4 + static_cast<size_t>(length);
    }
  }
}


using enum TRequestTarget;

// Each row gives the request code, what it works on, the right it needs and its handler. Handlers
// that use the request's directory have to stand here as kDirectory. Reading the info of a backup
// asks for the restore right, not the backup right.
constexpr TRequestEntry kSessionRequests[] = {
    {RQ_SESSIONPARAMS, kSession, 0, SessionParams},
    {RQ_DELALLMEMTABLES, kSession, 0, DeleteAllMemoryTables},
    {RQ_GETTABLENAMES, kDirectory, 0, GetTableNames},
    {RQ_OPENDATADIR, kSession, 0, OpenDataDirectory},
    {RQ_CLOSEDATADIR, kDirectory, 0, CloseDataDirectory},
    {RQ_ADDPASSWORD, kSession, 0, Passwords},
    {RQ_DELPASSWORD, kSession, 0, Passwords},
    {RQ_DELALLPASSWORDS, kSession, 0, Passwords},
    // Starting one needs a write right; committing or rolling back none.
    {RQ_STARTTRANS, kDirectory, 0, Transaction},
    {RQ_COMMITTRANS, kDirectory, 0, Transaction},
    {RQ_ROLLBACKTRANS, kDirectory, 0, Transaction},
    {RQ_BACKUP, kDirectory, RightBackup, Backup},
    {RQ_BACKUPINFO, kDirectory, RightRestore, Backup},
    {RQ_RESTORE, kDirectory, RightRestore, Backup},
    {RQ_GETDATAHEADER, kDirectory, 0, GetDataHeader},
    {RQ_TABLEEXISTS, kDirectory, 0, TableExists},
    {RQ_SETOWNPASSWORD, kSession, 0, SetOwnPassword},
    {RQ_GETDBNAMES, kSession, 0, GetDatabaseNames},
    {RQ_GETPROCNAMES, kSession, 0, GetDatabaseNames},
    {RQ_GETDBUSER, kSession, 0, GetDatabaseUser},
    {RQ_GETSERVERNAME, kSession, 0, ServerText},
    {RQ_GETSERVERDESC, kSession, 0, ServerText},
    {RQ_GETDATETIME, kSession, 0, ServerClock},
    {RQ_GETUTCDATETIME, kSession, 0, ServerClock},
    {RQ_PROCEDURE, kSession, 0, Procedure},
};

}  // namespace

// The span points into a constant array that lasts as long as the program, so it may be kept.
std::span<const TRequestEntry> SessionRequestTable() { return kSessionRequests; }

}  // namespace korvex
