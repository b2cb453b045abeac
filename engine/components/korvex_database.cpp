/*
 * Ties a named database to a session and to the engine directory opened through it. Property
 * setters only store values while the component is loading; Loaded then connects or binds the
 * session. DoConnect binds and opens the session before it opens the directory, and DoDisconnect
 * closes the registered data sets before it lets the directory go. Transactions and Execute work
 * on that open directory. The session keeps a list of its databases, so each change of session has
 * to update both sides.
 */
#include "engine/components/korvex_database.h"

#include <algorithm>
#include <memory>

#include "engine/components/korvex_db_dataset.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/values/engine_errors.h"
#include "engine/values/path_names.h"

namespace korvex::components {

namespace {

using platform::dataset::FormatMessage;

// Gives the first component of the owner that is a session with automatic naming, or nullptr if
// there is none.
TKORVEXSession* AutoSessionOf(TComponent* owner) {
  if (!owner) return nullptr;
  for (TComponent* component : owner->Components()) {
    auto* session = dynamic_cast<TKORVEXSession*>(component);
    if (session && session->AutoSessionName()) return session;
  }
  return nullptr;
}

}  // namespace

// An owner that is itself a session wins, then an automatic session on the same owner, then the
// default session. The name is copied so that it matches the session actually bound.
TKORVEXDatabase::TKORVEXDatabase(TComponent* owner) : TComponent(owner) {
  session_ = dynamic_cast<TKORVEXSession*>(owner);
  if (!session_) session_ = AutoSessionOf(owner);
  if (!session_) session_ = &GetDefaultSession();
  sessionName_ = session_->SessionName();
  session_->AddDatabase(this);
}

TKORVEXDatabase::~TKORVEXDatabase() {
  MarkDestroying();
  try {
    // Closing comes before leaving the session, because DoDisconnect reaches the engine through
    // session_. Errors are swallowed since a destructor must not throw.
    Close();
  } catch (...) {
  }
  if (session_) session_->RemoveDatabase(this);
  DestroyComponents();
}

std::string TKORVEXDatabase::EngineVersion() const { return kEngineVersionText; }

void TKORVEXDatabase::CheckOpen() const {
  if (!Connected()) throw EComponentError("Cannot perform this operation on a closed database");
}

void TKORVEXDatabase::CheckClosed() const {
  if (Connected()) throw EComponentError("Cannot perform this operation on an open database");
}

// Connecting waits until now because the names and options it depends on may be streamed in after
// the connected flag.
void TKORVEXDatabase::Loaded() {
  TComponent::Loaded();
  if (streamedConnected_) SetConnected(true);
  else BindSession(false);
}

void TKORVEXDatabase::SetConnected(bool connected) {
  if (Loading()) {
    streamedConnected_ = connected;
    return;
  }
  if (connected == Connected()) return;
  if (connected) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

// With `required` false an unknown session name is tolerated, and the old binding stays until a
// later connect insists on a match.
void TKORVEXDatabase::BindSession(bool required) {
  TKORVEXSession* session = GetEngineComponent().FindSession(sessionName_);
  if (!session) {
    if (required) {
      throw EComponentError(FormatMessage("Session name '%s' is not valid", sessionName_));
    }
    return;
  }
  if (session == session_) return;
  // Checked before leaving the old session, so a name clash leaves the database registered where
  // it was.
  if (!databaseName_.empty()) CheckUniqueName(databaseName_, *session);
  if (session_) session_->RemoveDatabase(this);
  session_ = session;
  session_->AddDatabase(this);
}

void TKORVEXDatabase::CheckUniqueName(const std::string& name, TKORVEXSession& session) {
  TKORVEXDatabase* other = nullptr;
  for (TKORVEXDatabase* database : session.Databases()) {
    // The match is only remembered here: deleting it makes its destructor remove it from the
    // session, which should not happen while the list is being walked.
    if (database != this && SameComponentName(database->databaseName_, name)) other = database;
  }
  if (!other) return;
  if (other->temporary_ && other->useCount_ == 0) {
    delete other;  // an unused temporary database gives its name up
    return;
  }
  throw EComponentError(FormatMessage("Database name '%s' already exists", name));
}

void TKORVEXDatabase::SessionGone() {
  try {
    Close();
  } catch (...) {
  }
  // Cleared after closing, which still needs the session. With a null pointer the destructor no
  // longer calls into the departed session.
  session_ = nullptr;
  sessionName_.clear();
}

void TKORVEXDatabase::DoConnect() {
  if (databaseName_.empty() && !temporary_) throw EComponentError("Database name is missing");
  try {
    BindSession(true);
  } catch (...) {
    // An unknown session or a name clash also drops the database name, so unless it is temporary,
    // the database needs a name again before the next connect.
    databaseName_.clear();
    throw;
  }
  // The engine session is dereferenced next, so the session has to be open first.
  session_->Open();
  TDataSession& engineSession = *session_->EngineSession();
  if (session_->SessionType() == stRemote) {
    directory_ = engineSession.OpenDataDirectory(remoteDatabase_, "", {.MatchName = true, .KeepTablesOpen = keepTablesOpen_});
  } else {
    const std::string name = NormalizeDirectoryName(databaseName_);
    std::string path = directoryName_;
    // For a memory directory the configured directory name is ignored and the engine session is
    // asked for the path.
    if (IsMemoryDirectory(databaseName_)) {
      path.clear();
      engineSession.GetDatabaseDirectory(name, path);
    }
    directory_ = engineSession.OpenDataDirectory(name, path, {.MatchName = true, .KeepTablesOpen = keepTablesOpen_});
  }
  // Marks the directory as opened here, so DoDisconnect must close it.
  attached_ = false;
}

void TKORVEXDatabase::DoDisconnect() {
  // The data sets close last first; their releases must not close this database again.
  closing_ = true;
  try {
    while (!dataSets_.empty()) {
      TKORVEXDBDataSet* dataSet = dataSets_.back();
      dataSet->CloseDataSet();
      // Closing may already have unregistered the data set through RemoveClient. With A and B
      // listed, B is closed first; if it removed itself, the last entry is now A and must not be
      // popped unclosed. If B is still there, popping it keeps the loop from running forever.
      if (!dataSets_.empty() && dataSets_.back() == dataSet) dataSets_.pop_back();
    }
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  if (!directory_) return;
  TDataDirectory* directory = directory_;
  // The members are reset before the engine call, so a failing close does not leave a pointer to
  // the old directory.
  directory_ = nullptr;
  useCount_ = 0;
  if (!attached_ && session_ && session_->EngineSession()) session_->EngineSession()->CloseDataDirectory(directory, false);
  attached_ = false;
}

// Adopts a directory that was opened elsewhere, with its name and path. DoDisconnect then only
// forgets it and leaves it open in the engine.
void TKORVEXDatabase::AttachToEngineDirectory(TDataDirectory* directory) {
  directory_ = directory;
  attached_ = true;
  databaseName_ = directory->Name();
  directoryName_ = StripTrailingBackslashes(directory->Path());
}

// ---- Setters

void TKORVEXDatabase::SetDatabaseName(const std::string& name) {
  const std::string value = NormalizePathDelimiters(name);
  if (Loading()) {
    databaseName_ = value;
    return;
  }
  if (value == databaseName_) return;
  CheckClosed();
  // Only a temporary database may use a path as its name.
  if (!temporary_ && IsPathName(value)) {
    throw EComponentError(FormatMessage("Database name '%s' is not valid", value));
  }
  if (!value.empty() && session_) CheckUniqueName(value, *session_);
  databaseName_ = value;
}

void TKORVEXDatabase::SetDirectoryName(const std::string& directory) {
  const std::string value = StripTrailingBackslashes(NormalizePathDelimiters(directory));
  if (Loading()) {
    directoryName_ = value;
    return;
  }
  if (value == directoryName_) return;
  CheckClosed();
  directoryName_ = value;
}

void TKORVEXDatabase::SetRemoteDatabase(const std::string& name) {
  const std::string value = NormalizeDirectoryName(NormalizePathDelimiters(name));
  if (Loading()) {
    remoteDatabase_ = value;
    return;
  }
  if (value == remoteDatabase_) return;
  CheckClosed();
  remoteDatabase_ = value;
}

void TKORVEXDatabase::SetSessionName(const std::string& name) {
  if (Loading()) {
    sessionName_ = name;
    return;
  }
  if (name == sessionName_) return;
  CheckClosed();
  sessionName_ = name;
  // The session may not exist yet; DoConnect repeats the lookup and raises if it is still unknown.
  BindSession(false);
}

void TKORVEXDatabase::SetKeepConnection(bool keep) {
  keepConnection_ = keep;
  // Turning the option off closes an idle database at once; one with a nonzero use count stays
  // open.
  if (!keep && useCount_ == 0 && !Loading()) Close();
}

void TKORVEXDatabase::SetKeepTablesOpen(bool keep) {
  if (Loading()) {
    keepTablesOpen_ = keep;
    return;
  }
  // The option is handed over only when the directory is opened, so it cannot change later.
  // Setting the same value on an open database raises as well.
  CheckClosed();
  keepTablesOpen_ = keep;
}

// ---- Transactions

void TKORVEXDatabase::StartTransaction(const std::vector<std::string>& tables) {
  // Has to come first, because directory_ is dereferenced right after it.
  CheckOpen();
  if (directory_->TransactionActive()) {
    throw EComponentError(FormatMessage("Database '%s' already has an active transaction", databaseName_));
  }
  directory_->StartTransaction(false, tables);
}

void TKORVEXDatabase::Commit(bool forceFlush) {
  CheckOpen();
  if (!directory_->TransactionActive()) {
    throw EComponentError(FormatMessage("Database '%s' has no active transaction", databaseName_));
  }
  directory_->Commit({.ForceFlush = forceFlush});
}

void TKORVEXDatabase::Rollback() {
  CheckOpen();
  if (!directory_->TransactionActive()) {
    throw EComponentError(FormatMessage("Database '%s' has no active transaction", databaseName_));
  }
  directory_->Rollback(false);
}

bool TKORVEXDatabase::InTransaction() const { return directory_ && directory_->TransactionActive(); }

// Opens the database if needed. Without a caller's query a local one is used and freed on return;
// a query passed in is closed, pointed at this database and given the new SQL text.
int TKORVEXDatabase::Execute(const std::string& sql, const TKORVEXParams* params, TKORVEXQuery* query) {
  Open();
  std::unique_ptr<TKORVEXQuery> own;
  if (!query) {
    own = std::make_unique<TKORVEXQuery>();
    query = own.get();
  }
  query->Close();
  if (session_) query->SetSessionName(session_->SessionName());
  query->SetDatabaseName(databaseName_);
  query->SetSQLText(sql);
  if (params) query->SetParams(*params);
  query->ExecSQL();
  return query->RowsAffected();
}

void TKORVEXDatabase::AddClient(TKORVEXDBDataSet* dataSet) {
  // A data set is listed once however often it registers, so one RemoveClient call is enough to
  // drop it.
  if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end()) dataSets_.push_back(dataSet);
}

void TKORVEXDatabase::RemoveClient(TKORVEXDBDataSet* dataSet) { std::erase(dataSets_, dataSet); }

}  // namespace korvex::components
