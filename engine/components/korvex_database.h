// TKORVEXDatabase: one database of a session for its data sets: a directory
// of table files or the in-memory database "Memory" in a local session, a
// database the server knows by name in a remote one.
//
// Connecting opens the engine directory through the session (opening the
// session first); transactions start, commit and roll back on it. A
// temporary database is one a session made for a name (OpenDatabase); a
// database component of a form may take the name of an unused temporary one,
// which is then freed. Names, directories and remote names accept "\" as an
// alias of "/"; a name that is a path is refused unless temporary.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/component.h"
#include "engine/session/data_directory.h"

namespace korvex::components {

class TKORVEXSession;
class TKORVEXDBDataSet;
class TKORVEXParams;
class TKORVEXQuery;

class TKORVEXDatabase : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TKORVEXDatabase& sender)>;

  explicit TKORVEXDatabase(TComponent* owner = nullptr);
  ~TKORVEXDatabase() override;

  bool Connected() const { return directory_ != nullptr; }
  void SetConnected(bool connected);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  void CheckOpen() const;
  void CheckClosed() const;
  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TDataDirectory* Directory() const { return directory_; }
  std::string EngineVersion() const;

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);
  const std::string& DirectoryName() const { return directoryName_; }
  void SetDirectoryName(const std::string& directory);
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  TKORVEXSession* Session() const { return session_; }
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool keep);
  bool KeepTablesOpen() const { return keepTablesOpen_; }
  void SetKeepTablesOpen(bool keep);
  bool Temporary() const { return temporary_; }
  int32_t UseCount() const { return useCount_; }

  // ---- Transactions
  // Over the listed tables, or every table when the list is empty.
  virtual void StartTransaction(const std::vector<std::string>& tables = {});
  virtual void Commit(bool forceFlush = true);
  virtual void Rollback();
  bool InTransaction() const;

  // Runs SQL through `query` (closed first) or a query of its own and gives
  // the rows it affected; the query's parameters take the values of `params`.
  int Execute(const std::string& sql, const TKORVEXParams* params = nullptr, TKORVEXQuery* query = nullptr);

  // Data sets using the database, in the order they came.
  int DataSetCount() const { return static_cast<int>(dataSets_.size()); }
  TKORVEXDBDataSet* GetDataSet(int index) const { return dataSets_.at(static_cast<size_t>(index)); }

  // Makes the component wrap an open engine directory it did not open.
  void AttachToEngineDirectory(TDataDirectory* directory);

 protected:
  void Loaded() override;

 private:
  friend class TKORVEXSession;
  friend class TKORVEXDBDataSet;
  void DoConnect();
  void DoDisconnect();
  // Binds the session of SessionName; raises for an unknown name when `required`.
  void BindSession(bool required);
  void CheckUniqueName(const std::string& name, TKORVEXSession& session);
  void SessionGone();
  void AddClient(TKORVEXDBDataSet* dataSet);
  void RemoveClient(TKORVEXDBDataSet* dataSet);

  TKORVEXSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<TKORVEXDBDataSet*> dataSets_;
  std::string databaseName_;
  std::string directoryName_;
  std::string remoteDatabase_;
  std::string sessionName_;
  bool keepConnection_ = true;
  bool keepTablesOpen_ = false;
  bool temporary_ = false;
  bool attached_ = false;
  bool closing_ = false;
  bool streamedConnected_ = false;
  int32_t useCount_ = 0;
};

}  // namespace korvex::components
