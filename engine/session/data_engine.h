// TDataEngine: the one engine object of a process.
//
// On top of the engine core (settings, errors, locales, file registry and
// service hooks; engine/storage/engine_core.h) it activates the engine, owns
// the sessions made through it, creates the server object of a server process
// and relays the server's hooks. Every engine routine above the storage layer
// reaches it through GetDataEngine(); the first engine object made in the
// process registers itself there and unregisters when destroyed. The session
// list has its own lock.
#pragma once

#include <any>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/session/data_server.h"
#include "engine/session/kept_read_thread.h"
#include "engine/storage/engine_core.h"

namespace korvex {

class TDataSession;

class TDataEngine : public TEngineCore {
 public:
  TDataEngine();
  ~TDataEngine() override;

  // ---- Activation ----------------------------------------------------------------

  // Fixes the limits and the lock layout, loads the custom functions and, in
  // a server engine, creates the server object. An exception from the
  // custom-function hook or the server leaves the engine inactive.
  void Activate(const std::string& lockFileName, const TServerSettings& serverSettings = {});
  // Frees the custom functions, the server object and every registered file
  // (without flushing): every in-memory database is lost.
  void Deactivate();
  void StartAdminServer();
  void StartMainServer();
  TDataServer* Server() const { return server_.get(); }

  // Refused while the engine is active.
  void SetServerHooks(TServerHooks hooks);
  void DoServerStart();
  void DoServerStop();
  void DoServerLogEvent(const TServerLogRecord& logRecord);
  int32_t DoServerLogCount();
  void DoServerLogRecord(int32_t number, TServerLogRecord& logRecord);
  std::any DoServerConnect(bool isEncrypted, const std::string& connectAddress);
  void DoServerReconnect(bool isEncrypted, const std::string& connectAddress, std::any& userData);
  void DoServerLogin(const std::string& userName, std::any& userData);
  void DoServerLogout(std::any& userData);
  void DoServerDisconnect(std::any& userData, const std::string& lastConnectAddress);
  bool DoServerScheduledEvent(const std::string& eventName);
  void DoServerProcedure(TSessionInternalMode* serverSession, const std::string& procedureName,
                         std::vector<uint8_t>& parameters, std::vector<uint8_t>& results);

  // ---- Sessions ----------------------------------------------------------------
  // Sessions made through the engine and owned by it, under the session-list
  // lock.

  TDataSession* CreateSession();
  // A session that is not in the list is left alone.
  void FreeSession(TDataSession* session);
  // Last first.
  void FreeAllSessions();
  size_t SessionCount();

  // True when a folder's leftover transaction journals are due for a sweep:
  // at the first directory opened on it after activation, then at most once
  // a minute. They only take room (no table depends on them), and a sweep
  // lists the whole folder.
  bool JournalSweepDue(const std::string& folder);

  // Gives back the read locks idle sessions keep (TDataSession).
  TKeptReadThread& KeptReads() { return keptReads_; }

 private:
  bool ServerHooksLive() const { return isServer_; }

  std::mutex sweepLock_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> swept_;

  // Before the sessions: it outlives them, and joins its thread last.
  TKeptReadThread keptReads_;
  std::unique_ptr<TDataServer> server_;
  TServerHooks serverHooks_;
  std::mutex sessionLock_;
  std::vector<std::unique_ptr<TDataSession>> sessions_;
};

// The process's engine object, nullptr before one has been made.
TDataEngine* GetDataEngine();

}  // namespace korvex

