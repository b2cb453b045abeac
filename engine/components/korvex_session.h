// TKORVEXSession: one engine session, local (tables are files) or remote
// (every operation a request to a database server).
//
// It carries the session's lock, buffer and remote settings, the table
// passwords, the list of database components bound to it, and hands out
// temporary database components by name (OpenDatabase / CloseDatabase, with
// use counts). Settings either apply at once to the open engine session or
// are refused while active ("Cannot perform this operation on an active
// session"). Every session but the default one opens the default first.
//
// Remote login: the stored user and password are tried first; a refusal asks
// OnRemoteLogin (or the registered login dialog) again; three attempts in
// all, then the engine's error. Without handler or dialog nobody is asked.
// Main thread only; registration with the engine component is locked there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/korvex_engine.h"
#include "engine/remote/remote_connection.h"
#include "engine/session/data_session.h"

namespace korvex {
class TRemoteDataSession;
}

namespace korvex::components {

class TKORVEXDatabase;

enum TSessionType { stLocal, stRemote };

class TKORVEXSession : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TKORVEXSession& sender)>;
  // Dialogs a program may register; used only when the session's own
  // events are not assigned. The password dialog adds passwords through the
  // session and answers whether to try again; the login dialog edits user
  // and password and answers whether to go on.
  using TPasswordDialog = std::function<bool(TKORVEXSession& session)>;
  using TLoginDialog = std::function<bool(std::string& userName, std::string& password)>;
  static void RegisterPasswordDialog(TPasswordDialog dialog);
  static void RegisterLoginDialog(TLoginDialog dialog);

  explicit TKORVEXSession(TComponent* owner = nullptr);
  ~TKORVEXSession() override;

  bool Active() const { return session_ != nullptr; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  void CheckActive() const;
  void CheckInactive() const;
  std::string EngineVersion() const { return kEngineVersionText; }
  TDataSession* EngineSession() const { return session_; }
  bool IsDefault() const;

  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool on);
  void SetName(const std::string& name) override;

  // ---- Settings applied at once
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool KeepConnections = true;  // becomes KeepConnection of each temporary database
  uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& value);
  uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(uint16_t value);  // above 100: ignored
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  uint8_t RemoteCompression() const { return remote_.RemoteCompression; }
  void SetRemoteCompression(uint8_t level);
  bool RemoteTrace() const { return remote_.RemoteTrace; }
  void SetRemoteTrace(bool on);
  uint16_t RemoteTimeout() const { return remote_.RemoteTimeout; }
  void SetRemoteTimeout(uint16_t seconds);  // at least 60
  bool RemotePing() const { return remote_.RemotePing; }
  void SetRemotePing(bool on);
  uint16_t RemotePingInterval() const { return remote_.RemotePingInterval; }
  void SetRemotePingInterval(uint16_t seconds);  // at least 30

  // ---- Settings refused while active
  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType type);
  bool RemoteEncryption() const { return remote_.RemoteEncryption; }
  void SetRemoteEncryption(bool on);
  const std::string& RemoteEncryptionPassword() const { return remote_.RemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(const std::string& password);
  const std::string& RemoteHost() const { return remote_.RemoteHost; }
  void SetRemoteHost(const std::string& host);
  const std::string& RemoteAddress() const { return remote_.RemoteAddress; }
  void SetRemoteAddress(const std::string& address);
  uint16_t RemotePort() const { return remote_.RemotePort; }
  void SetRemotePort(uint16_t port);
  const std::string& RemoteService() const { return remote_.RemoteService; }
  void SetRemoteService(const std::string& service);
  const std::string& RemoteUser() const { return remote_.RemoteUser; }
  void SetRemoteUser(const std::string& user);
  const std::string& RemotePassword() const { return remote_.RemotePassword; }
  void SetRemotePassword(const std::string& password);

  // ---- Events
  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;
  std::function<void(TKORVEXSession& sender, bool& continueFlag)> OnPassword;
  std::function<void(TKORVEXSession& sender, std::string& userName, std::string& password, bool& continueFlag)>
      OnRemoteLogin;
  std::function<void(TKORVEXSession& sender, bool& stayConnected)> OnRemoteTimeout;
  std::function<void(TKORVEXSession& sender, int32_t numBytes, int32_t percentDone)> OnRemoteSendProgress;
  std::function<void(TKORVEXSession& sender, int32_t numBytes, int32_t percentDone)> OnRemoteReceiveProgress;
  std::function<void(TKORVEXSession& sender, const TRemoteTraceRecord& record)> OnRemoteTrace;
  std::function<void(TKORVEXSession& sender, bool& continueFlag, bool& stopAsking)> OnRemoteReconnect;
  std::function<void(TKORVEXSession& sender, const std::string& status, int percentDone, bool& abort)>
      OnRemoteProcedureProgress;

  // ---- Passwords (an active session)
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();

  // ---- Databases
  const std::vector<TKORVEXDatabase*>& Databases() const { return databases_; }
  TKORVEXDatabase* FindDatabase(const std::string& name) const;
  // Opens the session and the database of that name (a component of the
  // session, or a temporary one made for the name) and counts one user.
  TKORVEXDatabase& OpenDatabase(const std::string& name);
  // One user less; at none, without KeepConnection, closed (a temporary one freed).
  void CloseDatabase(TKORVEXDatabase* database);
  void GetTableNames(const std::string& databaseName, std::vector<std::string>& names);
  // The server's record of a user (an active remote session).
  void GetRemoteUser(const std::string& userName, std::string& password, std::string& description, bool& isAdmin,
                     uint16_t& maxConnections);

  // ---- Administration of the server (an active session on its administration
  // port). A local session sends nothing: lists stay empty, numbers 0, texts
  // empty, flags false. An inactive one raises "Cannot perform this
  // operation on an inactive session" before anything is sent.
  void ListServerUsers(std::vector<std::string>& names);
  void AddServerUser(const std::string& name, const std::string& password, const std::string& description,
                     bool administrator, uint16_t maxConnections);
  void ModifyServerUser(const std::string& name, const std::string& password, const std::string& description,
                        bool administrator, uint16_t maxConnections);
  void DeleteServerUser(const std::string& name);
  void ListDatabaseUsers(const std::string& database, std::vector<std::string>& names);
  // Rights: the 16-bit set of which bits 0 to 10 travel.
  void AddDatabaseUser(const std::string& database, const std::string& user, uint16_t rights);
  void ModifyDatabaseUser(const std::string& database, const std::string& user, uint16_t rights);
  void DeleteDatabaseUser(const std::string& database, const std::string& user);
  void SetServerConfig(bool denyLogins, uint16_t maxConnections, uint16_t sessionTimeout,
                       uint16_t deadSessionInterval, uint16_t deadSessionExpiry, uint16_t maxDeadSessions,
                       const std::string& tempFolder, const std::vector<std::string>& authorizedAddresses,
                       const std::vector<std::string>& blockedAddresses);
  void GetServerConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& sessionTimeout,
                       uint16_t& deadSessionInterval, uint16_t& deadSessionExpiry, uint16_t& maxDeadSessions,
                       std::string& tempFolder, std::vector<std::string>& authorizedAddresses,
                       std::vector<std::string>& blockedAddresses);
  void ActivateServer();
  void DeactivateServer();
  // Whole seconds since the main listener started; -1 while it is stopped.
  int32_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerMainPort();
  int32_t GetServerAdminPort();
  std::string GetServerMainAddress();
  std::string GetServerAdminAddress();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  // Data session `number` (from 1); false, texts left empty, when there is none.
  bool GetServerSessionInfo(int32_t number, uint32_t& sessionId, double& creationTime, double& lastAttachTime,
                            std::string& userName, std::string& currentAddress, bool& encrypted,
                            std::string& lastAddress);
  bool RemoveServerSession(uint32_t sessionId);
  // Parameters of server procedures: what a procedure receives and answers.
  TKORVEXParams& RemoteParams() { return remoteParams_; }

  // Makes an inactive component wrap an engine session made elsewhere.
  void AttachToEngineSession(TDataSession* engineSession);

  // Used by TKORVEXDatabase.
  void AddDatabase(TKORVEXDatabase* database);
  void RemoveDatabase(TKORVEXDatabase* database);

 protected:
  void Loaded() override;

 private:
  void DoOpen();
  void DoClose();
  void InstallRemoteHandlers(TRemoteConnection& connection);
  bool PasswordRelay();
  void ApplyToSession(const std::function<void(TDataSession&)>& apply);
  void ApplyToConnection(const std::function<void(TRemoteConnection&)>& apply);
  template <class T>
  void SetRefusedWhileActive(T& member, const T& value) {
    if (member == value) return;
    if (!Loading()) CheckInactive();
    member = value;
  }
  void HandAutoSessionName();
  // The remote engine session, or nullptr for a local one (checked active).
  TRemoteDataSession* AdminSession();

  TDataSession* session_ = nullptr;
  std::unique_ptr<TDataSession> remoteSession_;  // remote sessions are the component's own
  bool attached_ = false;
  bool streamedActive_ = false;
  int autoNumber_ = -1;
  bool renaming_ = false;
  int identity_;
  std::vector<TKORVEXDatabase*> databases_;

  std::string sessionName_;
  bool autoSessionName_ = false;
  bool forceBufferFlush_ = false;
  uint8_t lockRetryCount_ = TDataSession::kDefaultLockRetryCount;
  uint16_t lockWaitTime_ = TDataSession::kDefaultLockWaitTime;
  TLockProtocol lockProtocol_ = lpPessimistic;
  std::string privateDir_;
  uint16_t progressSteps_ = TDataSession::kDefaultProgressSteps;
  bool strictChangeDetection_ = false;
  TSessionType sessionType_ = stLocal;
  TRemoteSettings remote_;
  TKORVEXParams remoteParams_{"Session"};
};

}  // namespace korvex::components
