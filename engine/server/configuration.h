// The database server's configuration: its settings, users, databases,
// procedures and scheduled events with the rights on each, and the binary
// file that keeps them between runs.
//
// The file: an 8-byte version (42600), then the body compressed at level 9
// and enciphered with the cipher made from the configuration password. Users'
// passwords are kept as salted slow hashes (password_hash.h). A save copies
// the previous file to ".scb" and writes the new one through a temporary file
// that replaces it in one rename. A file that cannot be read is never
// replaced by open defaults: the ".scb" copy is tried, and when it fails too
// loading raises EConfigurationError.
//
// Every public operation holds the configuration lock for its whole run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/remote/admin_wire.h"
#include "engine/session/database_rights.h"
#include "engine/server/server_log.h"
#include "platform/os/exceptions.h"

namespace korvex {

class TDataEngine;
struct TCipherContext;

inline constexpr int64_t kConfigurationVersion = 42600;
inline constexpr const char* kDefaultConfigurationPassword = "quillbarrow";
inline constexpr const char* kDefaultAdministratorName = "Admin";
// The password older servers gave their first administrator: a configuration
// whose administrator still has it is refused, and it is never taken as a
// new one.
inline constexpr const char* kOldDefaultAdministratorPassword = "GHtower";

class EConfigurationError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Names compare without regard to letter case.
struct TCaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct TConfigUser {
  std::string Title;
  std::string PasswordHash;
  std::string Description;
  bool Administrator = false;
  uint16_t MaxConnections = 100;
  uint16_t Connections = 0;  // never stored
};

using TRightsList = std::map<std::string, uint32_t, TCaseInsensitiveLess>;

struct TConfigDatabase {
  std::string Directory;  // as given, "/" turned into "\"
  std::string Description;
  TRightsList Users;
};

struct TConfigProcedure {
  std::string Description;
  TRightsList Users;
};

class TConfiguration {
 public:
  // Every record of the configuration has category Configuration.
  using TLogHandler = std::function<void(TLogKind kind, TLogCategory category, const std::string& text)>;

  explicit TConfiguration(TDataEngine& engine, std::string fileName = "dezeru.scf");
  ~TConfiguration();
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;

  void SetLogHandler(TLogHandler handler) { log_ = std::move(handler); }
  // Password of the administrator made when no file exists (none is made
  // while it is empty). Given at a later start, it replaces an
  // administrator's old default password.
  void SetFirstAdministratorPassword(std::string password) { firstAdminPassword_ = std::move(password); }
  void SetPassword(const std::string& password);
  const std::string& FileName() const { return fileName_; }
  std::string BackupFileName() const;

  // Missing file: defaults, with the first administrator when a password
  // was given (then saved at once). Damaged file: the ".scb" copy; when that
  // fails too, EConfigurationError. An administrator with the old default
  // password: EConfigurationError unless a first password was given.
  void LoadConfiguration();
  // A directory as the server's sessions use it: relative ones from the
  // server's current folder.
  std::string FullDirectory(const std::string& directory) const { return ExpandDirectory(directory); }
  // Nothing while nothing changed. Failures are logged, not raised.
  void SaveConfiguration();
  void SetDefaultConfiguration();
  void CheckTempFolder();
  bool Changed() const { return changed_; }

  bool IsAddressAllowed(const std::string& address);
  bool CheckLogin(const std::string& userName, const std::string& password);
  bool IsAdministrator(const std::string& userName);
  bool AddUserConnection(const std::string& userName);
  void RemoveUserConnection(const std::string& userName);
  bool GetDatabaseDirectory(const std::string& userName, const std::string& databaseName, std::string& directory);
  uint32_t GetDatabaseRights(const std::string& userName, const std::string& databaseName);
  bool CanExecuteProcedure(const std::string& userName, const std::string& procedureName);
  static uint32_t GetAllRights() { return kAllDatabaseRights; }

  std::vector<std::string> GetUserNames();
  std::vector<std::string> GetEventNames();
  std::vector<std::string> GetDatabaseNames(const std::string& userName, bool onlyPermitted);
  std::vector<std::string> GetProcedureNames(const std::string& userName, bool onlyPermitted);
  bool GetDatabaseUserNames(const std::string& databaseName, std::vector<std::string>& list);
  bool GetProcedureUserNames(const std::string& procedureName, std::vector<std::string>& list);

  bool AddUser(const std::string& name, const std::string& password, const std::string& description,
               bool administrator, uint16_t maxConnections);
  bool ModifyUser(const std::string& name, const std::string& password, const std::string& description,
                  bool administrator, uint16_t maxConnections);
  bool SetUserPassword(const std::string& name, const std::string& password);
  bool DeleteUser(const std::string& name);
  // The password is never handed out.
  bool GetUser(const std::string& name, std::string& description, bool& administrator, uint16_t& maxConnections);

  bool AddDatabase(const std::string& name, const std::string& description, const std::string& directory,
                   bool& directoryFailed);
  bool ModifyDatabase(const std::string& name, const std::string& description, const std::string& directory,
                      bool& directoryFailed);
  bool DeleteDatabase(const std::string& name);
  bool GetDatabase(const std::string& name, std::string& description, std::string& directory);
  bool AddDatabaseUser(const std::string& database, const std::string& pattern, uint32_t rights);
  bool ModifyDatabaseUser(const std::string& database, const std::string& pattern, uint32_t rights);
  bool DeleteDatabaseUser(const std::string& database, const std::string& pattern);
  bool GetDatabaseUser(const std::string& database, const std::string& pattern, uint32_t& rights);

  bool AddProcedure(const std::string& name, const std::string& description);
  bool ModifyProcedure(const std::string& name, const std::string& description);
  bool DeleteProcedure(const std::string& name);
  bool GetProcedure(const std::string& name, std::string& description);
  bool AddProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t rights);
  bool ModifyProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t rights);
  bool DeleteProcedureUser(const std::string& procedure, const std::string& pattern);
  bool GetProcedureUser(const std::string& procedure, const std::string& pattern, uint32_t& rights);

  bool AddEvent(const std::string& name, const TConfigEvent& event);
  bool ModifyEvent(const std::string& name, const TConfigEvent& event);
  bool DeleteEvent(const std::string& name);
  bool GetEvent(const std::string& name, TConfigEvent& event);
  bool SetEventLastRun(const std::string& name);
  bool SetEventRunning(const std::string& name, bool running, double runStamp);

  TServerConfigSettings GetSettings();
  // The folder for the sessions' private files, as a full path.
  std::string TempFolderPath();
  // Values are kept within their ranges.
  void SetSettings(const TServerConfigSettings& settings);
  // Read without the lock: by every connection's wait for its next request,
  // and by the dead-session sweep.
  uint16_t SessionTimeout() const { return sessionTimeout_.load(); }
  uint16_t DeadSessionInterval() const { return deadSessionInterval_.load(); }
  uint16_t DeadSessionExpiry() const { return deadSessionExpiry_.load(); }
  uint16_t MaxDeadSessions() const { return maxDeadSessions_.load(); }

 private:
  void ApplyDefaults();
  void ClampSettings();
  void PublishUnlockedSettings();
  void LoadFile(const std::string& name);
  std::vector<uint8_t> BuildBody() const;
  void ParseBody(const std::vector<uint8_t>& body, int64_t version);
  void WriteFileAtomically(const std::string& name, const std::vector<uint8_t>& bytes);
  void MarkChangedAndSave();
  bool ProvideDirectory(const std::string& directory);
  std::string ExpandDirectory(const std::string& directory) const;
  // Under the lock: the old default password of an administrator is
  // replaced by the first password given, else the load is refused.
  void ReplaceOldDefaultPasswords();
  void Log(TLogKind kind, const std::string& text);

  TDataEngine& engine_;
  std::recursive_mutex lock_;
  std::string fileName_;
  std::string password_ = kDefaultConfigurationPassword;
  std::unique_ptr<TCipherContext> cipher_;
  std::string firstAdminPassword_;
  TLogHandler log_;
  bool changed_ = false;
  bool plainPasswordsRead_ = false;

  TServerConfigSettings settings_;
  // The settings read without the lock, copied from settings_ whenever they change.
  std::atomic<uint16_t> sessionTimeout_{300};
  std::atomic<uint16_t> deadSessionInterval_{30};
  std::atomic<uint16_t> deadSessionExpiry_{43200};
  std::atomic<uint16_t> maxDeadSessions_{64};
  std::map<std::string, TConfigUser, TCaseInsensitiveLess> users_;
  std::map<std::string, TConfigDatabase, TCaseInsensitiveLess> databases_;
  std::map<std::string, TConfigProcedure, TCaseInsensitiveLess> procedures_;
  std::map<std::string, TConfigEvent, TCaseInsensitiveLess> events_;
};

// Whether an address or user name matches a pattern: "*" any run of
// characters, letter case ignored.
bool MatchesPattern(const std::string& text, const std::string& pattern);

}  // namespace korvex
