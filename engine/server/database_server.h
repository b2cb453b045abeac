// The database server object: the main and administration listeners, the
// connection threads, the session lists, the dead-session sweep and the log
// hand-off to the hosting program.
#pragma once

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/remote/remote_frame.h"
#include "engine/session/data_server.h"
#include "engine/server/configuration.h"
#include "engine/storage/thread_timer.h"
#include "engine/server/login_guard.h"
#include "platform/os/clock.h"

namespace korvex {

class TDataEngine;
class TBaseThread;
class TBaseSession;
class TServerSession;
class TAdminSession;

// The version this server announces and writes into its log records.
inline constexpr int64_t kServerVersion = kRemoteServerVersion;
inline constexpr const char* kServerIdentity = "KORVEXSRV01";

// Limits that keep hostile or broken clients from taking the server's memory
// and threads.
struct TServerLimits {
  int32_t MaxFrameLength = 64 * 1024 * 1024;
  int32_t PreLoginFrameLength = 64 * 1024;   // before a successful login
  int PreLoginTimeoutMs = 10000;             // a connection must log in within this
  int FrameDeadlineMs = 120000;              // longest one frame may take to arrive
  int MaxConnectionThreads = 256;            // logged-in connections of the main port
  // Connections of the main port that hold no login yet, from anywhere: a
  // pool of their own, which never takes the slots of logged-in ones (nor
  // those of the configured connection limit). When it (or an address's
  // share) is full, a connection that is not in the middle of logging in
  // makes room: first one idle for the grace below; else, in the whole
  // pool, one of the address holding most of it when that holds at least
  // two more than the newcomer's (or the newcomer's holds none), else one
  // of the newcomer's own; known addresses (below) count apart. A
  // connection logging in never goes; with none to go the newcomer is
  // refused.
  int MaxPendingConnections = 64;
  // A connection without a login that did nothing (no frame in, no answer
  // out) for this long is the first to make room. Honest clients send their
  // next frame well within it; a client pushed out after it connects again.
  int PendingGraceMs = 2000;
  // An address a main-port login (or re-attach) came from within this long
  // is a known one: its newcomers make room from addresses without a login
  // first, and those never push its connections out (unless idle).
  int KnownAddressSeconds = 600;
  int MaxAdminThreads = 16;                  // of the administration port, apart
  int MaxPendingPerAddress = 16;             // of one address, not logged in yet
  int MaxAdminPendingPerAddress = 4;         // the same on the administration port
  int ListenBacklog = 1024;
  int ReattachAttempts = 50;                 // every 200 ms
  // A logged-in session whose client has been gone this long gives back its
  // record and table locks and semaphores and has its transaction rolled
  // back (checked at least every third of it); the session itself stays
  // for a re-attach until the dead-session expiry.
  int DeadSessionReleaseSeconds = 30;
  int32_t MaxAnnouncedCount = 65536;         // counts of names a client sends
  int32_t MaxKeptReply = 4 * 1024 * 1024;    // larger replies are not kept for a resend
  // Memory all connections together may hold in request frames, counting a
  // compressed frame at the most it may inflate to; a frame that finds none
  // left waits for it up to the frame deadline.
  int64_t MaxFrameMemory = 256 * 1024 * 1024;
  // Folder of the backup files clients name (plain file names only); empty:
  // "Backups" beside the configuration file.
  std::string BackupFolder{};
  // Back-off of failed logins, and the failures after which a connection closes.
  TLoginGuardLimits Login{};
  int MaxLoginFailures = 5;
  // Password of the administrator made when no configuration file exists
  // (given when the server is first started; there is no built-in one).
  // Empty: no administrator is made.
  std::string FirstAdministratorPassword{};
  // The folder every database directory and temporary folder an
  // administrator names must lie in; empty: the configuration file's folder.
  // Temporary folders may also lie in the system's temporary folder.
  std::string DataRoot{};
  // Scheduled events are looked for this often, from the server's creation.
  int32_t EventCheckIntervalMs = 60000;
  // The version the server tells its clients and serves them at (a client's
  // version counts at most as this); tests set an older one to stand for an
  // older server.
  int64_t ServerVersion = kServerVersion;
};

class TDatabaseServer : public TDataServer {
 public:
  TDatabaseServer(TDataEngine& engine, const TServerSettings& settings, TServerLimits limits = {});
  ~TDatabaseServer() override;

  // Each start and stop is logged; the main listener starts only while
  // stopped and stops only while running, and tells the hosting program
  // (start and stop hooks). A listener that fails to start or stop logs the
  // error and raises it.
  void StartAdminServer() override;
  void StartMainServer() override;
  void StopMainServer();
  void StopAdminServer();
  void StopServers();
  bool MainStopped() const { return mainStopped_.load(); }
  // Whole seconds since the main listener started; -1 while it is stopped.
  int64_t GetUpTime() const;

  TDataEngine& Engine() const { return engine_; }
  const TServerSettings& Settings() const { return settings_; }
  const TServerLimits& Limits() const { return limits_; }
  TConfiguration& Configuration() { return configuration_; }
  TLoginGuard& LoginGuard() { return loginGuard_; }
  // The ports actually listened on (useful with port 0).
  uint16_t MainPort() const { return mainPort_.load(std::memory_order_acquire); }
  uint16_t AdminPort() const { return adminPort_.load(std::memory_order_acquire); }
  // The full path of a backup file a client names; refused unless it is a
  // plain file name inside the backup folder.
  std::string BackupFilePath(const std::string& name);
  // A connection's own cipher, keyed like the server's.
  std::unique_ptr<TCipherContext> NewConnectionCipher();

  // (kind; category; session; request; user; message)
  void LogEvent(TLogKind kind, TLogCategory category, const TBaseSession* session, uint16_t requestCode,
                const std::string& userName, const std::string& clientAddress, bool encrypted,
                int64_t clientVersion, const std::string& message);

  // ---- Sessions (under the session-list lock) ---------------------------------------
  bool CanAcceptConnection();
  TServerSession* AddSession(TBaseThread& thread);
  void LoginSession(TServerSession& session, const std::string& userName);
  // True when attached; busy when another connection still held it (that
  // connection is closed and the caller tries again).
  bool ReattachSession(TBaseThread& thread, uint32_t handle, const uint8_t* token, bool& busy);
  void DisconnectSession(TBaseSession& session);
  void RemoveSession(TBaseSession& session);
  // Takes request-frame memory from the budget, waiting up to the deadline;
  // false when none came free in time. Give back what was taken.
  bool ReserveFrameMemory(int64_t bytes, platform::os::MonotonicTime deadline);
  void ReleaseFrameMemory(int64_t bytes);
  // A connection logging in (or re-attaching) takes a slot of the logged-in
  // connections and leaves the count of those not logged in yet; false,
  // nothing changed, when every slot is taken. Ended: whatever it held goes.
  bool ConnectionLoggedIn(TBaseThread& thread);
  // The connection begins to log in or re-attach: it keeps its place among
  // those not logged in until the request is answered.
  void BeginLogin(TBaseThread& thread);
  void ConnectionEnded(TBaseThread& thread);
  size_t SessionCount();
  // Connection threads of the main or administration port still running.
  int RunningConnectionCount(bool admin);
  // Sessions with a connection; 0 while the main listener is stopped.
  size_t ConnectedSessionCount();
  void SweepDeadSessions();

  // ---- Administration sessions (the same lock) ------------------------------------
  TAdminSession* AddAdminSession(TBaseThread& thread);
  void LoginAdminSession(TAdminSession& session, const std::string& userName);
  bool ReattachAdminSession(TBaseThread& thread, uint32_t handle, const uint8_t* token, bool& busy);
  size_t AdminSessionCount();

  // ---- Data sessions as the administration port sees them ----------------------
  // Data session `number` (from 1 in the list's order); false when there is none.
  bool GetSessionInfo(int32_t number, TServerSessionInfo& info);
  // A logged-in session loses its connection and is kept; one without a
  // user goes. False for an identifier that names no data session.
  bool DisconnectSessionById(uint32_t identifier);
  // The session goes; one that a connection holds goes when its connection
  // has ended (the connection is closed now). False when none has the identifier.
  bool RemoveSessionById(uint32_t identifier);
  // The directory an administrator gives for a database, or a temporary
  // folder, when it lies in the server's folders: no ".." part, and inside
  // the data root (a temporary folder also inside the system's temporary
  // folder). Empty when it does not.
  std::string ConfinedFolder(const std::string& directory, bool temporary);

  // ---- Scheduled events -----------------------------------------------------------------
  // Starts each event due at `now` (a local date-time) that is not running.
  void CheckScheduledEvents(double now);
  void CheckScheduledEvents();
  void StartScheduledEvent(const std::string& name);
  // Event runs still in progress.
  int RunningEventCount();
  // Checks the event timer has made.
  int64_t EventChecks() const { return eventChecks_.load(); }

 private:
  struct TListener {
    int descriptor = -1;
    std::thread thread;
    bool admin = false;
    std::atomic<bool> stop{false};
  };
  void Listen(TListener& listener, const std::string& address, uint16_t port, std::atomic<uint16_t>& actualPort);
  // The log texts' "on address A and port P" / "on all addresses and port P".
  std::string ListenerPlace(bool admin) const;
  void StartListener(TListener& listener);
  // Closes the listener and ends the connections it accepted.
  void StopListener(TListener& listener);
  void AcceptLoop(TListener& listener);
  // A refused connection is told so in a frame (KORVEX_REMOTEMAXCONNECT, the
  // client tries again a little later) and closed once the client has read
  // it and gone, or after a second: closing with its request unread would
  // reset the connection before the answer is read.
  struct TRefused {
    int descriptor = -1;
    platform::os::MonotonicTime until{};
  };
  void SendRefusal(std::vector<TRefused>& refused, int descriptor);
  void ServeRefused(std::vector<TRefused>& refused, const std::vector<pollfd>& ready);
  // Under threadsLock_: makes room for a newcomer of `key` among the
  // main-port connections that hold no login (in the whole pool, or in the
  // address's share) by ending one, as TServerLimits::MaxPendingConnections
  // says; false when none may go.
  bool EvictPending(const std::string& key, bool wholePool);
  void ReapThreads(bool all);
  // Under threadsLock_: why a new connection cannot be served, or empty; a
  // connection ended to make room is told in `evicted` (logged once
  // the lock is given back).
  std::string RefusalOf(const TBaseThread& thread, std::string& evicted);
  void ReleasePending(TBaseThread& thread);
  // Under threadsLock_: a main-port login came from the address now (at
  // most a few thousand addresses are kept; expired ones make room).
  void NoteKnownAddress(const std::string& key);
  static std::string PendingKey(const TBaseThread& thread);
  // At most one log line a second about refused connections: the first
  // at once, the others counted into the next line, which the accept loop
  // writes once the second has passed even when no refusal follows.
  void LogRefusal(const std::string& text, const std::string& address);
  void FlushRefusals();
  // Under refusalLock_: the line of the last refusal with the count, which
  // starts again.
  std::string RefusalLine(platform::os::MonotonicTime now);
  // Dead sessions are swept every DeadSessionInterval seconds on sweepTimer_'s thread.
  void StartSweeper();
  // Under sessionsLock_: the dead sessions of one list over the limits go.
  void RemoveDeadSessions(std::vector<std::unique_ptr<TBaseSession>>& list, double now);
  // Under sessionsLock_: the data session with the identifier, or nullptr.
  TBaseSession* FindDataSession(uint32_t identifier);
  // Under sessionsLock_.
  bool Reattach(std::vector<std::unique_ptr<TBaseSession>>& list, TBaseSession* session, TBaseThread& thread,
                const uint8_t* token, bool& busy);
  // One run of an event, on a thread of its own; Running is already set.
  void StartEventThread(const std::string& name);
  void RunScheduledEvent(const std::string& name);
  void ReapEventThreads(bool all);
  int32_t SweepIntervalMs();

  TDataEngine& engine_;
  TServerSettings settings_;
  TServerLimits limits_;
  TConfiguration configuration_;
  TLoginGuard loginGuard_;
  std::array<uint8_t, 16> cipherKey_{};
  std::atomic<bool> stopping_{false};
  std::recursive_mutex listenersLock_;
  std::atomic<bool> mainStopped_{true};
  std::atomic<double> startTime_{0};
  TListener main_;
  TListener admin_;
  // Written by a restart on the admin port's thread, read by any thread.
  std::atomic<uint16_t> mainPort_{0};
  std::atomic<uint16_t> adminPort_{0};
  std::mutex threadsLock_;
  std::list<std::unique_ptr<TBaseThread>> threads_;
  int mainThreads_ = 0;
  int adminThreads_ = 0;
  int mainPending_ = 0;   // main-port connections without a login
  int mainLoggedIn_ = 0;  // main-port connections holding a login slot
  std::map<std::string, int> pending_;  // connections not logged in, by port and address
  // The last main-port login by address (keyed as pending_).
  std::map<std::string, platform::os::MonotonicTime> knownAddresses_;
  // Taken and given back without the lock while the budget has room; the
  // lock and the condition serve the reservations that must wait.
  std::atomic<int64_t> frameMemoryInUse_{0};
  std::atomic<int> frameMemoryWaiters_{0};
  std::mutex frameMemoryLock_;
  std::condition_variable frameMemoryFreed_;
  std::mutex refusalLock_;
  platform::os::MonotonicTime lastRefusalLog_{};
  bool loggedRefusal_ = false;
  int refusedSinceLog_ = 0;
  std::string lastRefusalText_;
  std::string lastRefusalAddress_;
  std::recursive_mutex sessionsLock_;
  std::vector<std::unique_ptr<TBaseSession>> sessions_;
  std::vector<std::unique_ptr<TBaseSession>> adminSessions_;
  std::mutex logLock_;
  TThreadTimer sweepTimer_;
  TThreadTimer eventTimer_;
  std::atomic<int64_t> eventChecks_{0};
  struct TEventRun {
    std::thread Thread;
    std::atomic<bool> Done{false};
  };
  std::mutex eventsLock_;
  std::list<std::unique_ptr<TEventRun>> eventRuns_;
};

// The configuration file's name from the configured one: trimmed, "dezeru"
// when empty, ".scf" added unless it ends so (that ending written in lower
// case).
std::string ConfigurationFileName(const std::string& configured);

// The server's clock as it answers GETDATETIME (local) and GETUTCDATETIME.
double ServerDateTime(bool utc);

// Makes activation of a server engine create a TDatabaseServer.
void InstallDataServerFactory(TServerLimits limits = {});

}  // namespace korvex
