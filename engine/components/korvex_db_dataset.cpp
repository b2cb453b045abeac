/*
 * Keeps a data set attached to its database component while at least one operation bit is set.
 * Opening the data set or making a provider call goes through SetOperationFlag, which on the first
 * bit finds the session by name, has it open the database and registers the data set as a client;
 * clearing the last bit undoes this in reverse. Closing, failures and the destructor lead back to
 * the same release. The session and database names are looked up at binding time, so outside form
 * loading they change only while the data set is inactive.
 */
#include "engine/components/korvex_db_dataset.h"

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/values/path_names.h"

namespace korvex::components {

namespace {

using platform::dataset::FormatMessage;

constexpr int kProviderBit = 6;

}  // namespace

TKORVEXDBDataSet::TKORVEXDBDataSet(TComponent* owner) : TComponent(owner) {
  if (!owner) return;
  for (TComponent* component : owner->Components()) {
    auto* session = dynamic_cast<TKORVEXSession*>(component);
    // The loop does not stop at a match, so with several auto-named sessions on the owner the last
    // one gives the name.
    if (session && session->AutoSessionName()) sessionName_ = session->SessionName();
  }
}

TKORVEXDBDataSet::~TKORVEXDBDataSet() {
  MarkDestroying();
  try {
    Close();
  } catch (...) {
  }
  // A descendant closes its cursor in its own destructor; whatever use is
  // left gives the database back here.
  operations_ = 0;
  // Calls the release directly, since leftover bits would otherwise have to be cleared one by one.
  // Both steps swallow exceptions because a destructor must not let them out.
  try {
    ReleaseDatabase();
  } catch (...) {
  }
  DestroyComponents();
}

void TKORVEXDBDataSet::InternalOpen() {
  SetOperationFlag(0, true);
  OpenDataSetCursor();
}

void TKORVEXDBDataSet::InternalClose() {
  try {
    CloseDataSetCursor();
  } catch (...) {
    // The bit is given back even when closing the cursor fails; otherwise the database would stay
    // held by a data set that is no longer using it.
    SetOperationFlag(0, false);
    throw;
  }
  SetOperationFlag(0, false);
}

void TKORVEXDBDataSet::CloseDataSet() { Close(); }

bool TKORVEXDBDataSet::SetOperationFlag(int bit, bool on) {
  if (bit < 0 || bit > 15) return false;
  const uint32_t mask = uint32_t{1} << bit;
  const bool wasSet = (operations_ & mask) != 0;
  // A bit is a flag, not a counter: setting it twice still needs one clear. With bits 0 and 6 set
  // the mask is 0x41; clearing 0 leaves 0x40 and the database stays, clearing 6 leaves 0 and
  // releases it.
  if (on == wasSet) return wasSet;
  if (on) {
    // Binding comes before the bit is stored, so when the database cannot be opened the mask is
    // still 0 and the next attempt binds again.
    if (operations_ == 0) BindDatabase();
    operations_ |= mask;
  } else {
    operations_ &= ~mask;
    if (operations_ == 0) ReleaseDatabase();
  }
  return wasSet;
}

void TKORVEXDBDataSet::BindDatabase() {
  TKORVEXEngine& engine = GetEngineComponent();
  // A database component made before its named session reaches it now.
  if (!sessionName_.empty() && !databaseName_.empty()) {
    TKORVEXSession* named = engine.FindSession(sessionName_);
    TKORVEXSession& fallback = GetDefaultSession();
    TKORVEXDatabase* waiting = fallback.FindDatabase(databaseName_);
    // Applies when the named session exists, is not the default one and has no database of this
    // name, while the default session holds a non-temporary one that can be moved over.
    if (named && named != &fallback && !named->FindDatabase(databaseName_) && waiting && !waiting->Temporary()) {
      TKORVEXSession& own = engine.SessionByName(waiting->SessionName());
      waiting->BindSession(true);
      own.Open();
    }
  }
  TKORVEXSession& session = engine.SessionByName(sessionName_);
  TKORVEXDatabase& database = session.OpenDatabase(databaseName_);
  database_ = &database;
  database.AddClient(this);
}

void TKORVEXDBDataSet::ReleaseDatabase() {
  TKORVEXDatabase* database = database_;
  if (!database) return;
  database->RemoveClient(this);
  // Cleared before the session closes the database, so a call that comes back here during the
  // close finds nothing left to release.
  database_ = nullptr;
  if (TKORVEXSession* session = database->Session()) session->CloseDatabase(database);
}

void TKORVEXDBDataSet::SetDatabaseName(const std::string& name) {
  if (Loading()) {
    databaseName_ = name;
    return;
  }
  const std::string value = NormalizePathDelimiters(name);
  if (value == databaseName_) return;
  CheckInactive();
  // A prepared statement may itself hold the database through its bit, so it is given up before
  // the check on `database_`.
  ReleaseStatement();
  if (database_) throw EComponentError("Cannot perform this operation on an open database");
  databaseName_ = value;
  PropertyChanged();
}

void TKORVEXDBDataSet::SetSessionName(const std::string& name) {
  if (name == sessionName_) return;
  if (!Loading()) {
    CheckInactive();
    ReleaseStatement();
  }
  sessionName_ = name;
  if (!Loading()) PropertyChanged();
}

bool TKORVEXDBDataSet::PSInTransaction() const {
  // Looks the database up by name instead of using `database_`, so the question can be asked with
  // no bit set and does not open a database.
  TKORVEXSession* session = GetEngineComponent().FindSession(sessionName_);
  if (!session) return false;
  TKORVEXDatabase* database = session->FindDatabase(databaseName_);
  return database && database->InTransaction();
}

void TKORVEXDBDataSet::PSStartTransaction() {
  // After a successful start the bit stays set, which keeps the database open between calls until
  // PSEndTransaction clears it.
  SetOperationFlag(kProviderBit, true);
  try {
    database_->StartTransaction();
  } catch (...) {
    SetOperationFlag(kProviderBit, false);
    throw;
  }
}

void TKORVEXDBDataSet::PSEndTransaction(bool commit) {
  try {
    if (!database_ || !database_->InTransaction()) {
      throw EComponentError(FormatMessage("Database '%s' has no active transaction", databaseName_));
    }
    if (commit) database_->Commit(true);
    else database_->Rollback();
  } catch (...) {
    SetOperationFlag(kProviderBit, false);
    throw;
  }
  SetOperationFlag(kProviderBit, false);
}

int TKORVEXDBDataSet::PSExecuteStatement(const std::string& sql, const TKORVEXParams* params,
                                         std::unique_ptr<TKORVEXQuery>* resultSet) {
  // The former state is restored afterwards, not simply cleared: inside a provider transaction the
  // bit is already set, and clearing it here could release the database in the middle of that
  // transaction.
  const bool wasSet = SetOperationFlag(kProviderBit, true);
  int rows = 0;
  try {
    std::unique_ptr<TKORVEXQuery> query;
    if (resultSet) query = std::make_unique<TKORVEXQuery>();
    rows = database_->Execute(sql, params, query.get());
    // Handed over after the statement has succeeded, so on failure the caller's pointer keeps its
    // old value.
    if (resultSet) *resultSet = std::move(query);
  } catch (...) {
    SetOperationFlag(kProviderBit, wasSet);
    throw;
  }
  SetOperationFlag(kProviderBit, wasSet);
  return rows;
}

}  // namespace korvex::components
