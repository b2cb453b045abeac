// The server's sessions: one per client of the main or administration port.
// A session outlives its connection: a logged-in client whose connection
// drops keeps its session (and everything open in its engine session) until
// it re-attaches with RECONNECT or the server removes it.
#pragma once

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/safe_object.h"

namespace korvex {

class TDatabaseServer;
class TBaseThread;
class TDataCursor;
class TDataSession;
class TQueryStatement;
struct TParameterValues;
class TExpToken;
class TFilter;

inline constexpr int kSessionTokenLength = 16;

// What shows that a request sent again after a reconnect is the one answered
// last: its code and payload, kept as they are when short (a copy costs less
// than a digest) and as their MD5 digest when longer.
class TRequestProof {
 public:
  static constexpr size_t kKeptBytes = 4096;

  void Take(uint16_t code, const uint8_t* payload, size_t length);
  bool operator==(const TRequestProof& other) const {
    return code_ == other.code_ && digested_ == other.digested_ && bytes_ == other.bytes_;
  }
  uint16_t Code() const { return code_; }

 private:
  uint16_t code_ = 0;
  bool digested_ = false;
  std::vector<uint8_t> bytes_;  // the payload, or its 16-byte digest
};

class TBaseSession : public TSafeObject {
 public:
  explicit TBaseSession(TDatabaseServer& server);
  ~TBaseSession() override;

  virtual void DoConnect() {}
  virtual void DoReconnect() {}
  virtual void DoLogin() {}
  virtual void DoLogout() {}
  virtual void DoDisconnect() {}

  // The connection is bound and unbound under the server's session lock but
  // read without it (by the connection's own thread, its callbacks and the
  // counts of connected sessions), so the pointer is atomic.
  bool IsConnected() const { return thread_.load(std::memory_order_acquire) != nullptr; }
  // Binds the connection: addresses, identity and encryption come from it.
  void Attach(TBaseThread& thread);
  // Unbinds the connection and closes its socket; a session that never
  // logged in runs its logout hook first.
  void Detach();

  TDatabaseServer& Server() const { return server_; }
  TBaseThread* Thread() const { return thread_.load(std::memory_order_acquire); }
  double CreationTime = 0;
  double LastActivity = 0;
  std::string UserName;
  std::string ConnectAddress;
  std::string LastConnectAddress;
  std::string ClientIdentity;
  uint32_t ClientNumber = 0;
  bool Encrypted = false;
  // Shown by the client to re-attach; random per session.
  std::array<uint8_t, kSessionTokenLength> ReconnectToken{};
  // Requests answered on this session, and the last answer kept so that a
  // request sent again after a reconnect is answered without running twice.
  uint32_t AnsweredRequests = 0;
  TRequestProof LastRequest;
  std::vector<uint8_t> LastReplyFrame;  // plain (before encryption)
  bool ReplayPending = false;
  // The directory whose transaction the last answered request started (0:
  // it started none); rolled back when its client never hears of it.
  uint32_t UnheardTransaction = 0;
  // Set when the administrator removes the session while a connection
  // holds it: the connection is closed and, once it ends, the session goes
  // instead of waiting for a re-attach (which it refuses meanwhile).
  bool RemoveWhenDetached = false;

 private:
  TDatabaseServer& server_;
  std::atomic<TBaseThread*> thread_{nullptr};
};

// The session of the administration port: a user and nothing else (no
// engine session, no hooks of the hosting program).
class TAdminSession : public TBaseSession {
 public:
  using TBaseSession::TBaseSession;
};

// The session of the main port: it owns an engine session.
class TServerSession : public TBaseSession {
 public:
  explicit TServerSession(TDatabaseServer& server);
  ~TServerSession() override;

  void DoConnect() override;
  void DoReconnect() override;
  void DoLogin() override;
  void DoLogout() override;
  void DoDisconnect() override;

  TDataSession* EngineSession() const { return engineSession_; }
  // Gives back what the engine session holds while its client is away:
  // transactions rolled back, locks and semaphores released. When it held
  // any, the kept reply goes (it may tell of work now undone) and the
  // client's next request is answered with 11276; a COMMIT of a directory
  // whose transaction went fails the same way. True when it held any.
  bool ReleaseHeld();
  bool HeldReleased = false;
  std::set<uint32_t> LostTransactions;  // directory handles
  std::any UserData;
  // Rights on each open directory, by directory handle.
  std::map<uint32_t, uint32_t> DirectoryRights;
  // The cursors the client created, by handle; they go before the engine
  // session does.
  std::map<uint32_t, std::unique_ptr<TDataCursor>> Cursors;
  // The statements the client created, by handle (each owns its result),
  // with the parameters of their executions: the definitions the client
  // sent last, kept until the statement is prepared again or goes.
  struct TClientStatement {
    std::unique_ptr<TQueryStatement> Statement;
    std::unique_ptr<TParameterValues> Parameters;
    bool ParametersDefined = false;
  };
  std::map<uint32_t, TClientStatement> Statements;
  // The filters the client added, by cursor handle and filter handle, with
  // the trees of expression filters (kept here, they outlive the filters).
  struct TClientFilter {
    TFilter* Filter = nullptr;
    std::shared_ptr<TExpToken> Tree;
  };
  std::map<uint32_t, std::map<uint32_t, TClientFilter>> CursorFilters;
  uint32_t LastFilterHandle = 0;
  // Tests: a SELECT's result is stored as soon as it is executed, so that
  // its replies can be compared with those of a result that holds its rows.
  bool StoreResultsAtOnce = false;
  // The folder of this session's in-memory database: its own, never shared.
  std::string MemoryDirectory() const;
  // The user's rights on a database (all of them on "Memory").
  uint32_t DatabaseRights(const std::string& database) const;

 private:
  TDataSession* engineSession_ = nullptr;
};

}  // namespace korvex
