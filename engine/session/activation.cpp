// Engine activation and shutdown, and the server hooks.
#include <chrono>

#include "engine/session/data_engine.h"
#include "platform/os/system_info.h"
#include "platform/os/clock.h"

namespace korvex {
namespace {

// The factory lives inside the function, so it is constructed on first use. A call to
// SetDataServerFactory during static initialisation of another unit therefore works whatever the
// order of the units.
TDataServerFactory& Factory() {
  static TDataServerFactory factory;
  return factory;
}

}  // namespace

// Has to run before Activate, which consults the factory once; an engine already active does not
// gain a server from a later call.
void SetDataServerFactory(TDataServerFactory factory) { Factory() = std::move(factory); }

const TDataServerFactory& DataServerFactory() { return Factory(); }

// A second call on an active engine returns at once, so its lock file name and server settings are
// ignored until Deactivate has run.
void TDataEngine::Activate(const std::string& lockFileName, const TServerSettings& serverSettings) {
  if (active_) return;
  random_.seed(static_cast<std::mt19937::result_type>(
      platform::os::ActiveClockCalls().now().time_since_epoch().count()));
  oldPlatform_ = platform::os::OSVersionNumber() == 40000 && platform::os::OSPlatformId() == 1;
  // The lock file lives inside every directory: only its own name counts.
  const size_t separator = lockFileName.find_last_of("/\\");
  // For example, "data/shared.lck" is kept as "shared.lck", and a name without a separator is kept
  // whole.
  lockFileName_ = separator == std::string::npos ? lockFileName : lockFileName.substr(separator + 1);
  // The setting moves the file size, the record count and the lock area together. Programs sharing
  // the same tables need the same setting, or their locks would fall on different offsets and not
  // exclude each other.
  if (settings_.LargeFileSupport) {
    maxFileSize_ = 128'000'000'000;
    maxRecordCount_ = 1'000'000'000;
    lockLayout_.LockTop = 9'223'372'036'854'775'807ull;
  } else {
    maxFileSize_ = 4'000'000'000;
    maxRecordCount_ = 200'000'000;
    lockLayout_.LockTop = 4'294'967'295ull;
  }
  // The regions are laid out downwards from LockTop, so each line depends on the one before. With
  // the smaller limits the whole-table lock starts at 4,294,967,295 - 200,000,000 = 4,094,967,295,
  // above the 4,000,000,000 bytes a file may reach, so no lock covers data.
  lockLayout_.HeaderRegionStart = lockLayout_.LockTop - lockLayout_.HeaderRegionLength;
  lockLayout_.CommonBase = lockLayout_.HeaderRegionStart - lockLayout_.TransRegionLength;
  lockLayout_.WholeTableLockStart = lockLayout_.LockTop - maxRecordCount_;
  try {
    LoadCustomFunctions();
    if (isServer_ && !server_ && DataServerFactory()) server_ = DataServerFactory()(*this, serverSettings);
  } catch (...) {
    // A failure undoes both steps and leaves active_ false, so activation can be tried again.
    FreeCustomFunctions();
    server_.reset();
    throw;
  }
  active_ = true;
}

// There is no test of active_, so each step also runs on an engine that was never activated or was
// already shut down.
void TDataEngine::Deactivate() {
  FreeCustomFunctions();
  if (isServer_) server_.reset();
  FreeRegistry(false);
  FreeRegistry(true);
  {
    std::lock_guard guard(sweepLock_);
    // Forgetting the sweep times makes every folder due again after the next activation.
    swept_.clear();
  }
  active_ = false;
}

// Answering true also records the time, so a caller must sweep when told to. A folder swept at 0 s
// is refused at 59 s and due again at 60 s. Refusals do not move the time, so frequent openings
// cannot put a sweep off for ever. The lock lets only one of several simultaneous callers get
// true.
bool TDataEngine::JournalSweepDue(const std::string& folder) {
  constexpr auto kSweepInterval = std::chrono::seconds(60);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard guard(sweepLock_);
  auto [entry, first] = swept_.try_emplace(folder, now);
  if (first) return true;
  if (now - entry->second < kSweepInterval) return false;
  entry->second = now;
  return true;
}

void TDataEngine::StartAdminServer() {
  if (isServer_ && server_) server_->StartAdminServer();
}

void TDataEngine::StartMainServer() {
  if (isServer_ && server_) server_->StartMainServer();
}

void TDataEngine::SetServerHooks(TServerHooks hooks) {
  // The check comes first, so if it throws the previous hooks stay in place.
  CheckInactive();
  serverHooks_ = std::move(hooks);
}

// Like the other hook calls below, it needs both live hooks and a handler for this event; a
// handler that was not set is passed over quietly.
void TDataEngine::DoServerStart() {
  if (ServerHooksLive() && serverHooks_.OnServerStart) serverHooks_.OnServerStart();
}

void TDataEngine::DoServerStop() {
  if (ServerHooksLive() && serverHooks_.OnServerStop) serverHooks_.OnServerStop();
}

void TDataEngine::DoServerLogEvent(const TServerLogRecord& logRecord) {
  if (ServerHooksLive() && serverHooks_.OnServerLogEvent) {
    // The hook works on a copy, so nothing it writes reaches the caller's record.
    TServerLogRecord copy = logRecord;
    serverHooks_.OnServerLogEvent(copy);
  }
}

int32_t TDataEngine::DoServerLogCount() {
  if (ServerHooksLive() && serverHooks_.OnServerLogCount) return serverHooks_.OnServerLogCount();
  return 0;
}

void TDataEngine::DoServerLogRecord(int32_t number, TServerLogRecord& logRecord) {
  // Cleared first, so the caller gets a zeroed record when no hook fills it.
  logRecord.fill(0);
  if (ServerHooksLive() && serverHooks_.OnServerLogRecord) serverHooks_.OnServerLogRecord(number, logRecord);
}

std::any TDataEngine::DoServerConnect(bool isEncrypted, const std::string& connectAddress) {
  // Starts empty and is returned even without a hook. The later events pass the same kind of value
  // by reference, so a hook can change what it stored at connection.
  std::any userData;
  if (ServerHooksLive() && serverHooks_.OnServerConnect)
    serverHooks_.OnServerConnect(isEncrypted, connectAddress, userData);
  return userData;
}

void TDataEngine::DoServerReconnect(bool isEncrypted, const std::string& connectAddress, std::any& userData) {
  if (ServerHooksLive() && serverHooks_.OnServerReconnect)
    serverHooks_.OnServerReconnect(isEncrypted, connectAddress, userData);
}

void TDataEngine::DoServerLogin(const std::string& userName, std::any& userData) {
  if (ServerHooksLive() && serverHooks_.OnServerLogin) serverHooks_.OnServerLogin(userName, userData);
}

void TDataEngine::DoServerLogout(std::any& userData) {
  if (ServerHooksLive() && serverHooks_.OnServerLogout) serverHooks_.OnServerLogout(userData);
}

void TDataEngine::DoServerDisconnect(std::any& userData, const std::string& lastConnectAddress) {
  if (ServerHooksLive() && serverHooks_.OnServerDisconnect)
    serverHooks_.OnServerDisconnect(userData, lastConnectAddress);
}

bool TDataEngine::DoServerScheduledEvent(const std::string& eventName) {
  // An event counts as completed only if the hook says so; without a hook the answer is false.
  bool completed = false;
  if (ServerHooksLive() && serverHooks_.OnServerScheduledEvent)
    serverHooks_.OnServerScheduledEvent(eventName, completed);
  return completed;
}

void TDataEngine::DoServerProcedure(TSessionInternalMode* serverSession, const std::string& procedureName,
                                    std::vector<uint8_t>& parameters, std::vector<uint8_t>& results) {
  // Cleared before the hook test, so a call without a handler gives empty results and not those of
  // an earlier call.
  results.clear();
  if (!ServerHooksLive() || !serverHooks_.OnServerProcedure) return;
  // Internal mode is on for the call and off afterwards, whatever it was.
  if (serverSession != nullptr) serverSession->SetInternalMode(true);
  try {
    serverHooks_.OnServerProcedure(serverSession, procedureName, parameters, results);
  } catch (...) {
    // The mode is switched off on the error path too, or the session would stay in internal mode
    // after a failed procedure.
    if (serverSession != nullptr) serverSession->SetInternalMode(false);
    throw;
  }
  if (serverSession != nullptr) serverSession->SetInternalMode(false);
}

}  // namespace korvex
