/*
 * Holds the settings of a session component and runs an engine session, local or remote, from
 * them. DoOpen activates the engine, opens the default session, creates the engine session, copies
 * the settings into it and connects if it is remote; DoClose closes the databases first and then
 * gives the session up. Some setters also pass their value to a live session, while connection
 * data goes through SetRefusedWhileActive and is used at the next open. OpenDatabase and
 * CloseDatabase share databases by name and use count. The server administration calls go through
 * AdminSession and have no effect on a local session.
 */
#include "engine/components/korvex_session.h"

#include <algorithm>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_db_dataset.h"
#include "engine/remote/remote_session.h"
#include "engine/session/data_directory.h"
#include "engine/values/path_names.h"

namespace korvex::components {

namespace {

using platform::dataset::FormatMessage;

// Shared by all sessions of the program; they are used when a session has no event handler of its
// own for the question.
TKORVEXSession::TPasswordDialog g_passwordDialog;
TKORVEXSession::TLoginDialog g_loginDialog;
// Only counts up, so that two components with the same session name still give their engine
// sessions different names.
int g_nextIdentity = 1;

constexpr size_t kMaxLoginText = 255;  // one length byte on the wire

// The first auto-named session among the owner's components, or nullptr. The constructor passes
// itself as the exception, because the base class has already been given the owner by then.
TKORVEXSession* AutoSessionOf(TComponent* owner, const TKORVEXSession* except) {
  if (!owner) return nullptr;
  for (TComponent* component : owner->Components()) {
    auto* session = dynamic_cast<TKORVEXSession*>(component);
    if (session && session != except && session->AutoSessionName()) return session;
  }
  return nullptr;
}

}  // namespace

void TKORVEXSession::RegisterPasswordDialog(TPasswordDialog dialog) { g_passwordDialog = std::move(dialog); }
void TKORVEXSession::RegisterLoginDialog(TLoginDialog dialog) { g_loginDialog = std::move(dialog); }

TKORVEXSession::TKORVEXSession(TComponent* owner) : TComponent(owner), identity_(g_nextIdentity++) {
  // Tested before registering, so a refused component never enters the engine's session list.
  if (AutoSessionOf(owner, this)) throw EComponentError("This auto-session already exists");
  GetEngineComponent().RegisterSession(this);
}

TKORVEXSession::~TKORVEXSession() {
  MarkDestroying();
  try {
    SetActive(false);
  } catch (...) {
  }
  // Walks a copy, because a database may leave databases_ while it is being told.
  for (TKORVEXDatabase* database : std::vector<TKORVEXDatabase*>(databases_)) database->SessionGone();
  databases_.clear();
  // Runs after the list was emptied and the databases were told, so databases owned by this
  // session are destroyed when they no longer count on it.
  DestroyComponents();
  // The engine component may be gone already, in which case there is nothing to sign off from.
  if (TKORVEXEngine* engine = ExistingEngineComponent()) {
    engine->ReleaseAutoSessionNumber(autoNumber_);
    engine->UnregisterSession(this);
  }
}

bool TKORVEXSession::IsDefault() const { return ExistingDefaultSession() == this; }

void TKORVEXSession::CheckActive() const {
  if (!Active()) throw EComponentError("Cannot perform this operation on an inactive session");
}

void TKORVEXSession::CheckInactive() const {
  if (Active()) throw EComponentError("Cannot perform this operation on an active session");
}

// The name is handed out again because other components of the owner may have been read after this
// one. That happens before the activation that SetActive put off during loading, so the owner's
// databases and data sets carry the right session name by then.
void TKORVEXSession::Loaded() {
  TComponent::Loaded();
  if (autoSessionName_) HandAutoSessionName();
  if (streamedActive_) SetActive(true);
}

// While the component is being loaded, the wish is only noted, as the remaining properties may not
// have been read yet; Loaded carries it out.
void TKORVEXSession::SetActive(bool active) {
  if (Loading()) {
    streamedActive_ = active;
    return;
  }
  if (active == Active()) return;
  if (active) DoOpen();
  else DoClose();
}

void TKORVEXSession::DoOpen() {
  TKORVEXEngine& engine = GetEngineComponent();
  // Refused before the engine is activated, so this error leaves the engine as it was.
  if (engine.EngineType() == etServer && sessionType_ == stRemote) {
    throw EComponentError("Cannot activate a remote session with the server engine");
  }
  engine.SetActive(true);
  // Runs before the name is tested and the settings are copied, so changes the handler makes to
  // them still count for this opening.
  if (OnStartup) OnStartup(*this);
  if (sessionName_.empty()) throw EComponentError("Session name is missing");
  // The default session is opened before any other. The recursion ends there, because IsDefault is
  // true for that one.
  if (!IsDefault()) GetDefaultSession().Open();
  TRemoteDataSession* remote = nullptr;
  if (sessionType_ == stRemote) {
    // A remote session is owned by this component through remoteSession_, while a local one
    // belongs to the engine and goes back through FreeSession. session_ is a plain pointer to
    // whichever is in use.
    remoteSession_ = std::make_unique<TRemoteDataSession>(&engine.Engine());
    remote = static_cast<TRemoteDataSession*>(remoteSession_.get());
    session_ = remoteSession_.get();
  } else {
    session_ = engine.Engine().CreateSession();
  }
  // From here on session_ is set, so any failure has to go through DoClose to release it.
  // OnShutdown therefore fires after a failed opening too.
  try {
    // The identity makes the engine's name unique: a session "Main" with identity 3 becomes
    // "Main_3". The component itself keeps "Main".
    session_->SetName(sessionName_ + "_" + std::to_string(identity_));
    session_->SetPrivateDirectory(privateDir_);
    session_->SetStrictChangeDetection(strictChangeDetection_);
    session_->SetForceBufferFlush(forceBufferFlush_);
    session_->SetLockRetryCount(lockRetryCount_);
    session_->SetLockWaitTime(lockWaitTime_);
    session_->SetLockProtocol(lockProtocol_);
    session_->SetProgressSteps(progressSteps_);
    session_->SetPasswordHandler([this](TDataSession&, bool& continueFlag) { continueFlag = PasswordRelay(); });
    session_->SetInternalMode(true);
    if (remote) {
      // All connection data and handlers have to be in place before Open, which uses them to
      // connect and log in.
      TRemoteConnection& connection = remote->Connection();
      connection.SetRemoteEncryption(remote_.RemoteEncryption);
      connection.SetRemoteEncryptionPassword(remote_.RemoteEncryptionPassword);
      TRemoteSettings& settings = connection.Settings();
      settings.RemoteCompression = remote_.RemoteCompression;
      settings.RemoteHost = remote_.RemoteHost;
      settings.RemoteAddress = remote_.RemoteAddress;
      settings.RemotePort = remote_.RemotePort;
      settings.RemoteService = remote_.RemoteService;
      settings.RemoteTrace = remote_.RemoteTrace;
      settings.RemoteUser = remote_.RemoteUser;
      settings.RemotePassword = remote_.RemotePassword;
      settings.RemoteTimeout = remote_.RemoteTimeout;
      settings.ProgressSteps = progressSteps_;
      connection.SetRemotePing(remote_.RemotePing);
      connection.SetRemotePingInterval(remote_.RemotePingInterval);
      InstallRemoteHandlers(connection);
      // The login handler serves only this Open and is removed whether it succeeds or fails; the
      // other handlers stay until DoClose.
      try {
        remote->Open();
      } catch (...) {
        connection.Handlers().OnRemoteLogin = nullptr;
        throw;
      }
      connection.Handlers().OnRemoteLogin = nullptr;
    }
  } catch (...) {
    DoClose();
    throw;
  }
}

// Each handler looks at the component's event when it is called, so an event assigned or cleared
// after opening takes effect at once. Where no event is set, the flags keep the values the
// connection passed in. The handlers capture this component, which is why DoClose empties them.
void TKORVEXSession::InstallRemoteHandlers(TRemoteConnection& connection) {
  TRemoteHandlers& handlers = connection.Handlers();
  handlers.OnRemoteSendProgress = [this](int32_t bytes, int32_t percent) {
    if (OnRemoteSendProgress) OnRemoteSendProgress(*this, bytes, percent);
  };
  handlers.OnRemoteReceiveProgress = [this](int32_t bytes, int32_t percent) {
    if (OnRemoteReceiveProgress) OnRemoteReceiveProgress(*this, bytes, percent);
  };
  handlers.OnRemoteTrace = [this](const TRemoteTraceRecord& record) {
    if (OnRemoteTrace) OnRemoteTrace(*this, TRemoteTraceRecord(record));
  };
  handlers.OnRemoteTimeout = [this](bool& stayConnected) {
    if (OnRemoteTimeout) OnRemoteTimeout(*this, stayConnected);
  };
  handlers.OnRemoteReconnect = [this](bool& continueFlag, bool& stopAsking) {
    if (OnRemoteReconnect) OnRemoteReconnect(*this, continueFlag, stopAsking);
  };
  handlers.OnRemoteProcedureProgress = [this](const std::string& status, int percent, bool& abort) {
    if (OnRemoteProcedureProgress) OnRemoteProcedureProgress(*this, status, percent, abort);
  };
  handlers.OnPassword = [this] { return PasswordRelay(); };
  // The engine asks again after refused login data, three attempts in all.
  handlers.OnRemoteLogin = [this](std::string& userName, std::string& password, bool& continueFlag) {
    // Set beforehand, so an event handler that only fills in the name and password goes on with
    // the login. Without an event or a registered dialog the login is given up.
    continueFlag = true;
    if (OnRemoteLogin) {
      OnRemoteLogin(*this, userName, password, continueFlag);
    } else if (g_loginDialog) {
      continueFlag = g_loginDialog(userName, password);
    } else {
      continueFlag = false;
    }
    // Longer texts are cut, not refused: of a 300-byte name the first 255 bytes are used.
    if (userName.size() > kMaxLoginText) userName.resize(kMaxLoginText);
    if (password.size() > kMaxLoginText) password.resize(kMaxLoginText);
  };
}

// Answers the engine's question for a password; true means go on. The session's own event comes
// first and has to set the flag itself, since it starts as false. Without an event a server engine
// gives up at once and never shows a dialog; other engines use the registered one, if any.
bool TKORVEXSession::PasswordRelay() {
  if (OnPassword) {
    bool continueFlag = false;
    OnPassword(*this, continueFlag);
    return continueFlag;
  }
  if (GetEngineComponent().EngineType() == etServer) return false;
  return g_passwordDialog ? g_passwordDialog(*this) : false;
}

void TKORVEXSession::DoClose() {
  // Databases are closed from the last added to the first. Deleting a temporary one changes the
  // list and makes the iterator invalid, so the walk starts again at the end: with A, T, B and T
  // temporary, B is closed, T deleted, B given Close once more, then A closed.
  for (auto it = databases_.rbegin(); it != databases_.rend();) {
    TKORVEXDatabase* database = *it;
    if (database->Temporary()) {
      delete database;  // leaves the list
      it = databases_.rbegin();
      continue;
    }
    database->Close();
    ++it;
  }
  if (session_) {
    // An attached engine session belongs to its creator, so it is only let go here, not closed or
    // freed.
    if (attached_) {
      attached_ = false;
    } else if (remoteSession_) {
      auto* remote = static_cast<TRemoteDataSession*>(remoteSession_.get());
      // Closing can fail, for instance when the connection is already lost; the component still
      // has to release the session, so the error is dropped.
      try {
        remote->Close();
      } catch (...) {
      }
      // Emptied before the session is destroyed, so that its destruction cannot call back into
      // this component.
      remote->Connection().Handlers() = TRemoteHandlers{};
      remoteSession_.reset();
    } else if (TKORVEXEngine* engine = ExistingEngineComponent()) {
      engine->Engine().FreeSession(session_);
    }
  }
  // Cleared before the event, so the OnShutdown handler finds the session already closed.
  session_ = nullptr;
  if (OnShutdown) OnShutdown(*this);
}

// The reverse of DoOpen: the component takes its settings from a running engine session instead of
// giving them. The caller keeps ownership and has to keep the engine session alive while it is
// attached. The name is assigned directly, without the duplicate check in SetSessionName.
void TKORVEXSession::AttachToEngineSession(TDataSession* engineSession) {
  CheckInactive();
  session_ = engineSession;
  attached_ = true;
  sessionName_ = engineSession->Name();
  privateDir_ = engineSession->GetPrivateDirectory();
  strictChangeDetection_ = engineSession->StrictChangeDetection();
  forceBufferFlush_ = engineSession->ForceBufferFlush();
  lockRetryCount_ = engineSession->LockRetryCount();
  lockWaitTime_ = engineSession->LockWaitTime();
  lockProtocol_ = engineSession->LockProtocol();
  progressSteps_ = engineSession->ProgressSteps();
  engineSession->SetPasswordHandler([this](TDataSession&, bool& continueFlag) { continueFlag = PasswordRelay(); });
}

// ---- Names

void TKORVEXSession::SetSessionName(const std::string& name) {
  if (name == sessionName_) return;
  // An automatic name can be changed only by SetName and SetAutoSessionName, which raise renaming_
  // around their call.
  if (autoSessionName_ && !renaming_) throw EComponentError("Cannot perform this operation on the active auto-session");
  if (!Loading()) CheckInactive();
  // Several sessions may be without a name, so an empty one is not compared; DoOpen refuses it
  // later.
  if (!name.empty()) {
    for (TKORVEXSession* other : GetEngineComponent().Sessions()) {
      if (other != this && SameComponentName(other->sessionName_, name)) {
        throw EComponentError(FormatMessage("Session name '%s' already exists", name));
      }
    }
  }
  sessionName_ = name;
}

void TKORVEXSession::SetAutoSessionName(bool on) {
  if (on == autoSessionName_) return;
  if (on) {
    CheckInactive();
    if (Owner()) {
      // An auto-session has to be the only session component of its owner, since
      // HandAutoSessionName gives its name to all databases and data sets there.
      for (TComponent* component : Owner()->Components()) {
        if (component != this && dynamic_cast<TKORVEXSession*>(component)) {
          throw EComponentError("The active auto-session can be the only active session");
        }
      }
    }
    // Reserved numbers are shown one higher: number 0 on a component named "Session1" gives
    // "Session1_1".
    const int number = GetEngineComponent().ReserveAutoSessionNumber();
    const std::string name = Name() + "_" + std::to_string(number + 1);
    renaming_ = true;
    try {
      SetSessionName(name);
    } catch (...) {
      renaming_ = false;
      // The reserved number is given back when the name is refused, for example as a duplicate;
      // otherwise it would stay taken with no session using it.
      GetEngineComponent().ReleaseAutoSessionNumber(number);
      throw;
    }
    renaming_ = false;
    // The new state is recorded only after the name was accepted, so a failure above leaves the
    // session as it was.
    autoNumber_ = number;
    autoSessionName_ = true;
    HandAutoSessionName();
  } else {
    // Switching off keeps the current session name, which from then on can be changed like any
    // other.
    autoSessionName_ = false;
    GetEngineComponent().ReleaseAutoSessionNumber(autoNumber_);
    autoNumber_ = -1;
  }
}

// An automatic session name follows the component's name and keeps its number. SetSessionName
// still applies its other checks, so outside loading an active session refuses the new name with
// an exception.
void TKORVEXSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (!autoSessionName_) return;
  renaming_ = true;
  try {
    SetSessionName(name + "_" + std::to_string(autoNumber_ + 1));
  } catch (...) {
    renaming_ = false;
    throw;
  }
  renaming_ = false;
  HandAutoSessionName();
}

// Gives the session name to the databases and data sets of the same owner. Those that already
// carry it are left alone, so repeated calls do not set their session again.
void TKORVEXSession::HandAutoSessionName() {
  if (!Owner()) return;
  for (TComponent* component : Owner()->Components()) {
    if (auto* database = dynamic_cast<TKORVEXDatabase*>(component)) {
      if (database->SessionName() != sessionName_) database->SetSessionName(sessionName_);
    } else if (auto* dataSet = dynamic_cast<TKORVEXDBDataSet*>(component)) {
      if (dataSet->SessionName() != sessionName_) dataSet->SetSessionName(sessionName_);
    }
  }
}

// ---- Settings

void TKORVEXSession::ApplyToSession(const std::function<void(TDataSession&)>& apply) {
  // On a closed session nothing is called; the value stays in the component's field, and DoOpen
  // hands it over.
  if (session_) apply(*session_);
}

// The cast yields nullptr both for a closed session and for a local one, so the setters below can
// call this without testing the session type.
void TKORVEXSession::ApplyToConnection(const std::function<void(TRemoteConnection&)>& apply) {
  if (auto* remote = dynamic_cast<TRemoteDataSession*>(session_)) apply(remote->Connection());
}

void TKORVEXSession::SetForceBufferFlush(bool value) {
  forceBufferFlush_ = value;
  ApplyToSession([&](TDataSession& s) { s.SetForceBufferFlush(value); });
}
void TKORVEXSession::SetLockRetryCount(uint8_t value) {
  lockRetryCount_ = value;
  ApplyToSession([&](TDataSession& s) { s.SetLockRetryCount(value); });
}
void TKORVEXSession::SetLockWaitTime(uint16_t value) {
  lockWaitTime_ = value;
  ApplyToSession([&](TDataSession& s) { s.SetLockWaitTime(value); });
}
void TKORVEXSession::SetLockProtocol(TLockProtocol value) {
  lockProtocol_ = value;
  ApplyToSession([&](TDataSession& s) { s.SetLockProtocol(value); });
}
void TKORVEXSession::SetPrivateDir(const std::string& value) {
  if (value == privateDir_) return;
  privateDir_ = value;
  ApplyToSession([&](TDataSession& s) { s.SetPrivateDirectory(value); });
}
void TKORVEXSession::SetProgressSteps(uint16_t value) {
  // Values above 100 are ignored without an error, and the previous setting stays.
  if (value > 100) return;
  progressSteps_ = value;
  ApplyToSession([&](TDataSession& s) { s.SetProgressSteps(value); });
}
void TKORVEXSession::SetStrictChangeDetection(bool value) {
  strictChangeDetection_ = value;
  ApplyToSession([&](TDataSession& s) { s.SetStrictChangeDetection(value); });
}
void TKORVEXSession::SetRemoteCompression(uint8_t level) {
  remote_.RemoteCompression = level;
  ApplyToConnection([&](TRemoteConnection& c) { c.Settings().RemoteCompression = level; });
}
void TKORVEXSession::SetRemoteTrace(bool on) {
  remote_.RemoteTrace = on;
  ApplyToConnection([&](TRemoteConnection& c) { c.Settings().RemoteTrace = on; });
}
void TKORVEXSession::SetRemoteTimeout(uint16_t seconds) {
  // At least 60: a value of 10 is stored as 60, while 90 stays 90. The connection is given the
  // stored value, not the argument.
  remote_.RemoteTimeout = std::max<uint16_t>(seconds, 60);
  ApplyToConnection([&](TRemoteConnection& c) { c.Settings().RemoteTimeout = remote_.RemoteTimeout; });
}
void TKORVEXSession::SetRemotePing(bool on) {
  remote_.RemotePing = on;
  ApplyToConnection([&](TRemoteConnection& c) { c.SetRemotePing(on); });
}
void TKORVEXSession::SetRemotePingInterval(uint16_t seconds) {
  // At least 30, so a value of 5 is stored as 30; here too the connection gets the stored value.
  remote_.RemotePingInterval = std::max<uint16_t>(seconds, 30);
  ApplyToConnection([&](TRemoteConnection& c) { c.SetRemotePingInterval(remote_.RemotePingInterval); });
}

// This and the setters below hold values that DoOpen reads while creating and connecting the
// session, so they are not passed on to a live one.
void TKORVEXSession::SetSessionType(TSessionType type) { SetRefusedWhileActive(sessionType_, type); }
void TKORVEXSession::SetRemoteEncryption(bool on) { SetRefusedWhileActive(remote_.RemoteEncryption, on); }
void TKORVEXSession::SetRemoteEncryptionPassword(const std::string& password) {
  SetRefusedWhileActive(remote_.RemoteEncryptionPassword, password);
}
void TKORVEXSession::SetRemoteHost(const std::string& host) { SetRefusedWhileActive(remote_.RemoteHost, host); }
void TKORVEXSession::SetRemoteAddress(const std::string& address) {
  SetRefusedWhileActive(remote_.RemoteAddress, address);
}
void TKORVEXSession::SetRemotePort(uint16_t port) { SetRefusedWhileActive(remote_.RemotePort, port); }
void TKORVEXSession::SetRemoteService(const std::string& service) {
  SetRefusedWhileActive(remote_.RemoteService, service);
}
void TKORVEXSession::SetRemoteUser(const std::string& user) { SetRefusedWhileActive(remote_.RemoteUser, user); }
void TKORVEXSession::SetRemotePassword(const std::string& password) {
  SetRefusedWhileActive(remote_.RemotePassword, password);
}

// ---- Passwords

void TKORVEXSession::AddPassword(const std::string& password) {
  // Passwords go straight to the engine session and the component keeps no copy, so the session
  // has to be open, and they must be added again after it was closed and reopened.
  CheckActive();
  session_->AddPassword(password);
}
void TKORVEXSession::RemovePassword(const std::string& password) {
  CheckActive();
  session_->RemovePassword(password);
}
void TKORVEXSession::RemoveAllPasswords() {
  CheckActive();
  session_->RemoveAllPasswords();
}

// ---- Databases

void TKORVEXSession::AddDatabase(TKORVEXDatabase* database) {
  // A database is listed once however often it signs in. The order of the list matters, as DoClose
  // walks it backwards.
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
}

void TKORVEXSession::RemoveDatabase(TKORVEXDatabase* database) { std::erase(databases_, database); }

TKORVEXDatabase* TKORVEXSession::FindDatabase(const std::string& name) const {
  for (TKORVEXDatabase* database : databases_) {
    if (SameComponentName(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

// Finds or creates the database of that name, opens it and counts the use; the session is opened
// if needed. Each successful call has to be matched by a CloseDatabase, or the use count never
// returns to zero.
TKORVEXDatabase& TKORVEXSession::OpenDatabase(const std::string& name) {
  SetActive(true);
  TKORVEXDatabase* database = FindDatabase(NormalizePathDelimiters(name));
  bool created = false;
  if (!database) {
    database = new TKORVEXDatabase(this);
    created = true;
    try {
      // Marks the database as made on demand, so that CloseDatabase and DoClose delete it instead
      // of only closing it.
      database->temporary_ = true;
      database->SetDatabaseName(name);
      // On a remote session the name is the server's name for the database. On a local one a path
      // also becomes the directory, except for the in-memory directory; any other name is set as
      // the database name alone.
      if (sessionType_ == stRemote) {
        database->SetRemoteDatabase(name);
      } else if (IsPathName(NormalizePathDelimiters(name)) && !IsMemoryDirectory(name)) {
        database->SetDirectoryName(name);
      }
      database->SetKeepConnection(KeepConnections);
    } catch (...) {
      delete database;
      throw;
    }
  }
  try {
    database->Open();
  } catch (...) {
    // Only a database made by this call is deleted; one that was found belongs to someone else and
    // stays.
    if (created) delete database;
    throw;
  }
  // Counted only after opening succeeded, so a failed call needs no CloseDatabase.
  ++database->useCount_;
  return *database;
}

void TKORVEXSession::CloseDatabase(TKORVEXDatabase* database) {
  if (!database) return;
  // The count stops at zero. After two calls of OpenDatabase it is 2: the first close leaves 1 and
  // returns, the second reaches 0 and goes on to close.
  if (database->useCount_ > 0) --database->useCount_;
  // A database told to keep its connection stays open with no users. closing_ keeps a call made
  // during a running close from starting another.
  if (database->useCount_ > 0 || database->KeepConnection() || database->closing_) return;
  if (database->Temporary()) {
    // A database whose destructor is already running must not be deleted a second time.
    if (!database->Destroying()) delete database;
  } else {
    database->Close();
  }
}

void TKORVEXSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& names) {
  names.clear();
  // The database is held only for this call and is released on both paths. If it was made here on
  // demand, it is deleted again, unless KeepConnections keeps it.
  TKORVEXDatabase& database = OpenDatabase(databaseName);
  try {
    database.Directory()->GetTableNames(names);
  } catch (...) {
    CloseDatabase(&database);
    throw;
  }
  CloseDatabase(&database);
}

void TKORVEXSession::GetRemoteUser(const std::string& userName, std::string& password, std::string& description,
                                   bool& isAdmin, uint16_t& maxConnections) {
  CheckActive();
  session_->GetUser(userName, password, description, isAdmin, maxConnections);
  if (password.size() > kMaxLoginText) password.resize(kMaxLoginText);
  if (description.size() > kMaxLoginText) description.resize(kMaxLoginText);
  // For a server that reports a version below 40900 the result is fixed at 100, whatever GetUser
  // delivered.
  if (session_->GetServerVersion() < 40900) maxConnections = 100;
}

}  // namespace korvex::components

namespace korvex::components {

// ---- Administration of the server

TRemoteDataSession* TKORVEXSession::AdminSession() {
  // Throws on a closed session and returns nullptr for a local one. The administration methods
  // test for that null, which is why they do nothing locally instead of failing.
  CheckActive();
  return session_->IsRemote() ? dynamic_cast<TRemoteDataSession*>(session_) : nullptr;
}

void TKORVEXSession::ListServerUsers(std::vector<std::string>& names) {
  // Emptied first, so a local session gives an empty list instead of the caller's old entries.
  names.clear();
  if (TRemoteDataSession* remote = AdminSession()) remote->RequestListServerUsers(names);
}

void TKORVEXSession::AddServerUser(const std::string& name, const std::string& password,
                                   const std::string& description, bool administrator, uint16_t maxConnections) {
  if (TRemoteDataSession* remote = AdminSession())
    remote->RequestAddServerUser(name, password, description, administrator, maxConnections);
}

void TKORVEXSession::ModifyServerUser(const std::string& name, const std::string& password,
                                      const std::string& description, bool administrator, uint16_t maxConnections) {
  if (TRemoteDataSession* remote = AdminSession())
    remote->RequestModifyServerUser(name, password, description, administrator, maxConnections);
}

void TKORVEXSession::DeleteServerUser(const std::string& name) {
  if (TRemoteDataSession* remote = AdminSession()) remote->RequestDeleteServerUser(name);
}

void TKORVEXSession::ListDatabaseUsers(const std::string& database, std::vector<std::string>& names) {
  names.clear();
  if (TRemoteDataSession* remote = AdminSession()) remote->RequestListDatabaseUsers(database, names);
}

// The rights are turned into the server's code by DatabaseRightsToCode before they are sent;
// ModifyDatabaseUser does the same.
void TKORVEXSession::AddDatabaseUser(const std::string& database, const std::string& user, uint16_t rights) {
  if (TRemoteDataSession* remote = AdminSession())
    remote->RequestAddDatabaseUser(database, user, DatabaseRightsToCode(rights));
}

void TKORVEXSession::ModifyDatabaseUser(const std::string& database, const std::string& user, uint16_t rights) {
  if (TRemoteDataSession* remote = AdminSession())
    remote->RequestModifyDatabaseUser(database, user, DatabaseRightsToCode(rights));
}

void TKORVEXSession::DeleteDatabaseUser(const std::string& database, const std::string& user) {
  if (TRemoteDataSession* remote = AdminSession()) remote->RequestDeleteDatabaseUser(database, user);
}

void TKORVEXSession::SetServerConfig(bool denyLogins, uint16_t maxConnections, uint16_t sessionTimeout,
                                     uint16_t deadSessionInterval, uint16_t deadSessionExpiry,
                                     uint16_t maxDeadSessions, const std::string& tempFolder,
                                     const std::vector<std::string>& authorizedAddresses,
                                     const std::vector<std::string>& blockedAddresses) {
  TRemoteDataSession* remote = AdminSession();
  if (remote == nullptr) return;
  remote->RequestSetServerConfig({.DenyLogins = denyLogins,
                                  .MaxConnections = maxConnections,
                                  .SessionTimeout = sessionTimeout,
                                  .DeadSessionInterval = deadSessionInterval,
                                  .DeadSessionExpiry = deadSessionExpiry,
                                  .MaxDeadSessions = maxDeadSessions,
                                  .TempFolder = tempFolder,
                                  .AuthorizedAddresses = authorizedAddresses,
                                  .BlockedAddresses = blockedAddresses});
}

void TKORVEXSession::GetServerConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& sessionTimeout,
                                     uint16_t& deadSessionInterval, uint16_t& deadSessionExpiry,
                                     uint16_t& maxDeadSessions, std::string& tempFolder,
                                     std::vector<std::string>& authorizedAddresses,
                                     std::vector<std::string>& blockedAddresses) {
  // On a local session only these two lists are changed; the other outputs keep the values the
  // caller put in.
  authorizedAddresses.clear();
  blockedAddresses.clear();
  TRemoteDataSession* remote = AdminSession();
  if (remote == nullptr) return;
  // The answer is collected here first, so the outputs below are assigned only after the request
  // returned without an exception.
  TServerConfigSettings settings;
  remote->RequestGetServerConfig(settings);
  denyLogins = settings.DenyLogins;
  maxConnections = settings.MaxConnections;
  sessionTimeout = settings.SessionTimeout;
  deadSessionInterval = settings.DeadSessionInterval;
  deadSessionExpiry = settings.DeadSessionExpiry;
  maxDeadSessions = settings.MaxDeadSessions;
  tempFolder = settings.TempFolder;
  authorizedAddresses = std::move(settings.AuthorizedAddresses);
  blockedAddresses = std::move(settings.BlockedAddresses);
}

void TKORVEXSession::ActivateServer() {
  if (TRemoteDataSession* remote = AdminSession()) remote->RequestActivateServer();
}

void TKORVEXSession::DeactivateServer() {
  if (TRemoteDataSession* remote = AdminSession()) remote->RequestDeactivateServer();
}

int32_t TKORVEXSession::GetServerUpTime() {
  TRemoteDataSession* remote = AdminSession();
  // The server's value is reduced to 32 bits. A result of 0 also stands for a local session, as in
  // the other numeric queries below.
  return remote == nullptr ? 0 : static_cast<int32_t>(static_cast<uint64_t>(remote->RequestServerUpTime()));
}

double TKORVEXSession::GetServerMemoryUsage() {
  TRemoteDataSession* remote = AdminSession();
  return remote == nullptr ? 0 : remote->RequestServerMemoryUsage();
}

int32_t TKORVEXSession::GetServerMainPort() {
  TRemoteDataSession* remote = AdminSession();
  return remote == nullptr ? 0 : remote->RequestServerMainPort();
}

int32_t TKORVEXSession::GetServerAdminPort() {
  TRemoteDataSession* remote = AdminSession();
  return remote == nullptr ? 0 : remote->RequestServerAdminPort();
}

std::string TKORVEXSession::GetServerMainAddress() {
  TRemoteDataSession* remote = AdminSession();
  // A local session has no server address and gives an empty string.
  return remote == nullptr ? std::string() : remote->RequestServerMainAddress();
}

std::string TKORVEXSession::GetServerAdminAddress() {
  TRemoteDataSession* remote = AdminSession();
  return remote == nullptr ? std::string() : remote->RequestServerAdminAddress();
}

int32_t TKORVEXSession::GetServerSessionCount() {
  TRemoteDataSession* remote = AdminSession();
  return remote == nullptr ? 0 : remote->RequestServerSessionCount();
}

int32_t TKORVEXSession::GetServerConnectedSessionCount() {
  TRemoteDataSession* remote = AdminSession();
  return remote == nullptr ? 0 : remote->RequestServerConnectedSessionCount();
}

bool TKORVEXSession::GetServerSessionInfo(int32_t number, uint32_t& sessionId, double& creationTime,
                                          double& lastAttachTime, std::string& userName,
                                          std::string& currentAddress, bool& encrypted, std::string& lastAddress) {
  // The texts are emptied in any case, but the identifier, times and encryption flag are written
  // only when the method returns true, so callers must test the result before using them.
  userName.clear();
  currentAddress.clear();
  lastAddress.clear();
  TRemoteDataSession* remote = AdminSession();
  TServerSessionInfo info;
  if (remote == nullptr || !remote->RequestServerSessionInfo(number, info)) return false;
  sessionId = info.Identifier;
  creationTime = info.CreationTime;
  lastAttachTime = info.LastAttachTime;
  userName = info.UserName;
  currentAddress = info.CurrentAddress;
  encrypted = info.Encrypted;
  lastAddress = info.LastAddress;
  return true;
}

bool TKORVEXSession::RemoveServerSession(uint32_t sessionId) {
  TRemoteDataSession* remote = AdminSession();
  // False on a local session as well as when the request itself reports false.
  return remote != nullptr && remote->RequestRemoveServerSession(sessionId);
}

}  // namespace korvex::components
