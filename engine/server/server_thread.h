// One thread per accepted connection: it reads request frames, unpacks them,
// hands each to its port's dispatcher and sends the reply; callbacks to the
// client in the middle of a request go out from here as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "engine/remote/data_socket.h"
#include "engine/remote/remote_frame.h"
#include "engine/server/server_log.h"
#include "engine/server/server_session.h"
#include "engine/storage/service_hooks.h"
#include "platform/os/clock.h"

namespace korvex {

class TDataCursor;
class TDatabaseServer;
class TBaseSession;
class TServerSession;

class TBaseThread {
 public:
  TBaseThread(TDatabaseServer& server, int descriptor, bool admin = false);
  virtual ~TBaseThread();
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;

  void Start();
  // Asks the thread to end and breaks its connection; Join waits for it.
  void Terminate();
  void Join();
  bool Finished() const { return finished_.load(); }
  bool Terminated() const { return terminated_.load(); }
  bool IsAdmin() const { return admin_; }
  // Set while the connection counts against the connections that have not
  // logged in (its address's and all of them); cleared once by whoever takes
  // it out of the count.
  std::atomic<bool> Pending{false};
  // Set while it holds one of the main port's slots of logged-in connections.
  std::atomic<bool> HoldsLoginSlot{false};
  // Set while a login or re-attach of the connection is being served (set
  // under the server's thread-list lock): the connection keeps its place
  // whenever room is made for a new one.
  std::atomic<bool> LoggingIn{false};
  // When it was accepted.
  const platform::os::MonotonicTime Accepted;
  // When it last did something while it had no login: accepted, its
  // thread started, a request frame in, its answer out. One idle longer
  // than the grace gives up its place first when room is made.
  std::atomic<platform::os::MonotonicTime> LastActive;
  // Gives up the connection's descriptor (a connection refused before it
  // starts is answered and closed by the server); -1 once it ran.
  int ReleaseDescriptor();

  TDatabaseServer& Server() const { return server_; }
  TBaseSession* Session() const { return session_; }
  void SetSession(TBaseSession* session) { session_ = session; }
  const std::string& ClientAddress() const { return clientAddress_; }
  const std::string& ClientIdentity() const { return clientIdentity_; }
  uint32_t ClientNumber() const { return clientNumber_; }
  bool Encrypted() const { return encrypted_; }
  int64_t ClientVersion() const { return clientVersion_; }
  // Closes the socket (from any thread); the connection ends.
  void CloseConnection();

  // ---- Request and reply ------------------------------------------------------------
  TFrameReader& Request() { return request_; }
  TFrameWriter& Reply() { return reply_; }
  void BeginReply(uint16_t code) { reply_.Begin(code); }
  void PackReply();
  bool SendReply();
  void ReplyError(const std::exception& error, const std::string& statementText = {});
  void ReplyInvalidRequest();
  bool RequireSession();
  bool RequireLogin();
  std::string GetSessionUserName() const;

  // Callback to the client: kind and items; waits for the answer when asked.
  // Returns false when no answer came.
  bool SendCallback(uint16_t kind, const std::function<void(TFrameWriter&)>& items, bool wait);
  // The client's next request came with this one (sent back to back).
  bool NextRequestHeld() const { return socket_.FrameHeld(); }

 protected:
  virtual void ProcessRequest(uint16_t code);
  // The answer of the request just served could not be sent, or the client
  // came back without asking for it again: it never heard what was done.
  virtual void RequestUnheard() {}
  // RequestUnheard has something to undo for the request just served.
  virtual bool UnheardMatters() const { return false; }
  // The writes the session's tables have had so far (0 on a port without tables).
  virtual uint64_t SessionWrites() const { return 0; }
  virtual void EndConnection();
  // The answer of the request just served went out.
  virtual void RequestAnswered() {}
  // The client's next request has come whole (looked for a moment, as the
  // wait for it would).
  bool NextRequestWaiting() { return socket_.FrameWaiting(); }
  void Log(TLogKind kind, TLogCategory category, const std::string& text, uint16_t requestCode = 0);

  // The connection's own requests, alike on both ports (connection_requests.cpp);
  // what differs is asked of the hooks below.
  void ServeConnect();
  void ServeReconnect();
  void ServeLogin();
  void ServeLogout();
  // The session's part of the end of the connection.
  void EndSession();
  // A log text as this port says it ("Admin connection accepted").
  std::string PortText(const char* text) const;

  virtual bool EncryptionRequired() const = 0;
  virtual void AddPortSession() = 0;
  virtual bool ReattachPortSession(uint32_t handle, const uint8_t* token, bool& busy) = 0;
  virtual void LoginPortSession(TBaseSession& session, const std::string& user) = 0;

  std::string clientIdentity_;
  uint32_t clientNumber_ = 0;
  bool encrypted_ = false;
  int64_t clientVersion_ = 0;
  bool closeAfterReply_ = false;
  bool firstRequest_ = true;
  uint16_t currentCode_ = 0;
  int loginFailures_ = 0;
  bool userCounted_ = false;  // the connection counts among its user's connections

 private:
  void Execute();
  TReceiveResult ReceiveRequest(std::vector<uint8_t>& frame);
  void UnpackRequest(std::vector<uint8_t> frame);
  void ServeRequest(std::vector<uint8_t> frame);
  // Stamps LastActive while the connection has no login.
  void NoteActive();
  TReceiveResult WaitForCallbackResponse();
  TCipherContext* Cipher() { return encrypted_ && !firstRequest_ ? cipher_.get() : nullptr; }
  bool ReplayKeptReply();
  // Takes frame memory for a frame about to arrive, waiting for it up to
  // the frame deadline while holding none.
  bool ReserveArrivingFrame(int32_t bytes);
  // Gives the request frame's share of the server's frame memory back, and
  // that of a frame that was still arriving.
  void ReleaseFrameMemory();
  void KeepReply();

  TDatabaseServer& server_;
  TDataSocket socket_;
  const bool admin_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  TBaseSession* session_ = nullptr;
  std::string clientAddress_;
  std::unique_ptr<TCipherContext> cipher_;
  int replyLevel_ = 0;
  TFrameReader request_;
  bool cancelled_ = false;   // the request being served gave up a wait: its client went
  int64_t frameMemory_ = 0;  // taken from the server's frame memory
  int64_t arrivingMemory_ = 0;  // taken for the frame being received
  TFrameWriter reply_;
  TRequestProof requestProof_;
};

// The main port.
class TServerThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

 protected:
  void ProcessRequest(uint16_t code) override;
  // A transaction started for a client that never heard so is rolled back.
  void RequestUnheard() override;
  bool UnheardMatters() const override;
  uint64_t SessionWrites() const override;
  void EndConnection() override;
  void RequestAnswered() override;
  bool EncryptionRequired() const override;
  void AddPortSession() override;
  bool ReattachPortSession(uint32_t handle, const uint8_t* token, bool& busy) override;
  void LoginPortSession(TBaseSession& session, const std::string& user) override;

 private:
  TServerSession* MainSession() const;
  // Gives back the read locks a SELECT kept for the session's next one.
  void GiveBackKeptReads();
};

// The administration port: encrypted connections only, a login only for an
// administrator, and then the requests of admin_requests.h.
class TAdminThread : public TBaseThread {
 public:
  using TBaseThread::TBaseThread;

 protected:
  void ProcessRequest(uint16_t code) override;
  void EndConnection() override;
  bool EncryptionRequired() const override { return true; }
  void AddPortSession() override;
  bool ReattachPortSession(uint32_t handle, const uint8_t* token, bool& busy) override;
  void LoginPortSession(TBaseSession& session, const std::string& user) override;
};

}  // namespace korvex
