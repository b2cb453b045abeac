// What engine activation needs of the database server: the server object
// that a server process's engine creates, its settings, and the hooks through
// which the server reports its life events to the program that hosts it.
//
// The server itself lives in the server library, which registers the factory
// that makes it (SetDataServerFactory). A process without that library, or a
// client engine, never has a server object.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex {

class TDataEngine;
class TSessionInternalMode;

struct TServerSettings {
  std::string ServerName;
  std::string ServerDescription;
  std::string ServerMainAddress;
  uint16_t ServerMainPort = 0;
  int32_t ServerMainThreadCacheSize = 0;
  std::string ServerAdminAddress;
  uint16_t ServerAdminPort = 0;
  int32_t ServerAdminThreadCacheSize = 0;
  bool ServerEncryptedOnly = false;
  std::string ServerEncryptionPassword;
  std::string ServerConfigFileName;
  std::string ServerConfigPassword;
};

// The database server object. Freeing it stops both listeners and their threads.
class TDataServer {
 public:
  virtual ~TDataServer() = default;
  virtual void StartAdminServer() = 0;
  virtual void StartMainServer() = 0;
};

using TDataServerFactory =
    std::function<std::unique_ptr<TDataServer>(TDataEngine& engine, const TServerSettings& settings)>;

// Installed by the server library; an empty factory removes it.
void SetDataServerFactory(TDataServerFactory factory);
const TDataServerFactory& DataServerFactory();

// One record of the server log, in the server's own format.
using TServerLogRecord = std::array<uint8_t, 416>;

struct TServerHooks {
  std::function<void()> OnServerStart;
  std::function<void()> OnServerStop;
  std::function<void(const TServerLogRecord& logRecord)> OnServerLogEvent;
  std::function<int32_t()> OnServerLogCount;
  std::function<void(int32_t number, TServerLogRecord& logRecord)> OnServerLogRecord;
  std::function<void(bool isEncrypted, const std::string& connectAddress, std::any& userData)> OnServerConnect;
  std::function<void(bool isEncrypted, const std::string& connectAddress, std::any& userData)> OnServerReconnect;
  std::function<void(const std::string& userName, std::any& userData)> OnServerLogin;
  std::function<void(std::any& userData)> OnServerLogout;
  std::function<void(std::any& userData, const std::string& lastConnectAddress)> OnServerDisconnect;
  std::function<void(const std::string& eventName, bool& completed)> OnServerScheduledEvent;
  std::function<void(TSessionInternalMode* serverSession, const std::string& procedureName,
                     std::vector<uint8_t>& parameters, std::vector<uint8_t>& results)>
      OnServerProcedure;
};

}  // namespace korvex
