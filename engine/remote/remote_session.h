// A session connected to a database server, and its directories: every
// operation of the session and of its open databases becomes a request to the
// server over the session's connection.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/remote/admin_wire.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/remote/remote_connection.h"

namespace korvex {

class TRemoteDataSession : public TDataSession {
 public:
  explicit TRemoteDataSession(TDataEngine* engine = nullptr);
  ~TRemoteDataSession() override;

  bool IsRemote() const override { return true; }
  int64_t GetServerVersion() const override { return connection_.ServerVersion(); }
  TRemoteConnection& Connection() { return connection_; }

  // Connect, Login and SendSessionParams, as the session component does.
  void Open();
  void Close() { connection_.Logout(); }

  void AddPassword(const std::string& text) override;
  void RemovePassword(const std::string& text) override;
  void RemoveAllPasswords() override;
  TDataDirectory* OpenDataDirectory(const std::string& name, const std::string& directory,
                                    const TOpenDirectoryOptions& options = {}) override;
  void CloseDataDirectory(TDataDirectory* directory, bool withoutServer) override;
  // Request 890 (GETUSER); servers before 4.09 send no connection limit
  // (100 is taken).
  void GetUser(const std::string& userName, std::string& password, std::string& description, bool& administrator,
               uint16_t& maxConnections) override;

  // ---- Administration requests (a session on the administration port) ------------
  // Each sends its request and reads its answer; a refusal raises the
  // server's error. Texts travel cut to 255 characters, lists arrive
  // cleared first.
  void RequestListServerUsers(std::vector<std::string>& names);
  // Servers before 4.09 get no connection limit.
  void RequestAddServerUser(const std::string& name, const std::string& password, const std::string& description,
                            bool administrator, uint16_t maxConnections);
  void RequestModifyServerUser(const std::string& name, const std::string& password, const std::string& description,
                               bool administrator, uint16_t maxConnections);
  void RequestDeleteServerUser(const std::string& name);
  void RequestListDatabaseUsers(const std::string& database, std::vector<std::string>& names);
  void RequestAddDatabaseUser(const std::string& database, const std::string& user, uint32_t rightsCode);
  void RequestModifyDatabaseUser(const std::string& database, const std::string& user, uint32_t rightsCode);
  void RequestDeleteDatabaseUser(const std::string& database, const std::string& user);
  void RequestSetServerConfig(const TServerConfigSettings& settings);
  void RequestGetServerConfig(TServerConfigSettings& settings);
  void RequestActivateServer();
  void RequestDeactivateServer();
  int64_t RequestServerUpTime();
  double RequestServerMemoryUsage();
  int32_t RequestServerMainPort();
  int32_t RequestServerAdminPort();
  std::string RequestServerMainAddress();
  std::string RequestServerAdminAddress();
  int32_t RequestServerSessionCount();
  int32_t RequestServerConnectedSessionCount();
  // False, info untouched, when the server has no session of that number (1-based).
  bool RequestServerSessionInfo(int32_t number, TServerSessionInfo& info);
  bool RequestRemoveServerSession(uint32_t identifier);

 protected:
  void SessionSettingsChanged() override;
  std::unique_ptr<TDataDirectory> NewDataDirectory(const std::string& path, const std::string& name) override;

 private:
  TRemoteConnection connection_;
};

class TRemoteDataDirectory : public TDataDirectory {
 public:
  TRemoteDataDirectory(TRemoteDataSession& session, const std::string& name);

  void GetTableNames(std::vector<std::string>& names) override;
  // Open tables answer here; any other name is asked of the server.
  bool TableExists(const std::string& name, bool openListOnly, bool temporary) override;
  // The 512-byte data header of a table, open or not, and the session's
  // password that opens it (empty when none).
  void GetDataHeader(const std::string& tableName, std::array<uint8_t, 512>& header, std::string& password);
  void StartTransaction(bool localOnly, const std::vector<std::string>& tableNames) override;
  void Commit(const TCommitOptions& options) override;
  void Rollback(bool localOnly) override;
  bool Backup(const std::string& backupFileName, const std::string& description, int compressionLevel,
              const std::vector<std::string>& tableNames, bool sendProgress, bool sendLog) override;
  bool GetBackupInfo(const std::string& backupFileName, std::string& description, double& backupDateTime,
                     std::vector<std::string>& tableNames) override;
  bool Restore(const std::string& backupFileName, const std::vector<std::string>& tableNames, bool sendProgress,
               bool sendLog) override;

  void MarkReadOnly() { SetReadOnly(true); }

 private:
  // One request: its items, a wait that hands progress (kind 4) and log
  // lines (kind 5) to the directory's handlers, one retry after a reconnect,
  // the reply checked and read.
  void Exchange(uint16_t code, const std::function<void(TFrameWriter&)>& items,
                const std::function<void(TFrameReader&)>& read = nullptr);

  TRemoteDataSession& remoteSession_;
};

}  // namespace korvex
