// The client side of a connection to a database server: connecting and
// announcing the client, logging in, keeping the connection alive with pings,
// reconnecting and re-attaching to the server-side session after a lost
// connection, logging out; and the request sequence every remote operation
// uses (Lock, EnsureConnected, SetRequestCode, BeginRequest, WriteRequestItem,
// SendRequest, GetReply, CheckReply, ReadReplyItem, Unlock).
//
// A remote session owns one. Beyond the frames every peer reads, our client
// and server exchange a reconnect token (the last item of the connect reply)
// that RECONNECT must show, and the number of requests the client has seen
// answered, so that a request sent again after a reconnect is answered from
// the reply the server kept instead of being run twice.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/remote/call_ref.h"
#include "engine/remote/data_socket.h"
#include "engine/remote/remote_frame.h"
#include "engine/storage/thread_timer.h"

namespace korvex {

class TDataEngine;
struct TCipherContext;

inline constexpr const char* kDefaultRemoteEncryptionPassword = "quillbarrow";
inline constexpr uint16_t kDefaultRemotePort = 12005;
inline constexpr int kReconnectTokenLength = 16;

// Raised when a handler declines to go on; callers let it pass without a message.
class ERemoteSilentAbort : public platform::EAbort {};

struct TRemoteSettings {
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  uint16_t RemotePort = kDefaultRemotePort;
  std::string RemoteService;
  std::string RemoteUser;
  std::string RemotePassword;
  bool RemoteEncryption = false;
  std::string RemoteEncryptionPassword = kDefaultRemoteEncryptionPassword;
  int RemoteCompression = 0;
  bool RemoteTrace = false;
  uint16_t RemoteTimeout = 300;  // seconds
  bool RemotePing = false;
  uint16_t RemotePingInterval = 60;  // seconds
  uint16_t ProgressSteps = 20;
  int32_t MaxFrameLength = kDefaultMaxFrameLength;
  // The version this client announces; an older one makes the client and
  // its server speak as that version did (tests of older peers).
  int64_t ClientVersion = kRemoteClientVersion;
  // A server too busy to take the connection (KORVEX_REMOTEMAXCONNECT, or
  // the connection closed, when connecting or re-attaching) is asked again
  // this many times, after pauses that double from 100 ms up to 2 s (about
  // 10 s in all).
  int BusyRetries = 8;
};

// What a trace record tells of (the numbers the trace handler sees).
enum TRemoteTraceKind : uint8_t {
  rtConnect = 0,
  rtReconnect = 1,
  rtDisconnect = 2,
  rtRequestSent = 3,
  rtReplyReceived = 4,
};

struct TRemoteTraceRecord {
  double Time = 0;
  uint8_t Kind = rtConnect;  // a TRemoteTraceKind
  uint32_t Duration = 0;
  bool Encrypted = false;
  uint8_t Compression = 0;
  std::string Host, Address;
  uint32_t Port = 0;
  std::string Service, User;
  uint16_t RequestCode = 0;
  std::string RequestName;
  uint32_t RequestSize = 0;
  uint16_t ReplyCode = 0;
  std::string ReplyName;
  uint32_t ReplySize = 0;
};

// What a session tells the server of its settings.
struct TRemoteSessionParams {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  uint8_t LockRetryCount = 0;
  uint16_t LockWaitTime = 0;
  uint8_t LockProtocol = 0;
  uint16_t ProgressSteps = 0;
};

struct TRemoteHandlers {
  std::function<void(std::string& userName, std::string& password, bool& continueFlag)> OnRemoteLogin;
  std::function<void(bool& continueFlag, bool& stopAsking)> OnRemoteReconnect;
  std::function<void(bool& stayConnected)> OnRemoteTimeout;
  std::function<void(int32_t numBytes, int32_t percentDone)> OnRemoteSendProgress;
  std::function<void(int32_t numBytes, int32_t percentDone)> OnRemoteReceiveProgress;
  std::function<void(const TRemoteTraceRecord& record)> OnRemoteTrace;
  std::function<void(const std::string& status, int percentDone, bool& abort)> OnRemoteProcedureProgress;
  // The session's password handler (callback kind 0): true when a password was supplied.
  std::function<bool()> OnPassword;
};

class TRemoteConnection {
 public:
  explicit TRemoteConnection(TDataEngine* engine = nullptr);
  ~TRemoteConnection();
  TRemoteConnection(const TRemoteConnection&) = delete;
  TRemoteConnection& operator=(const TRemoteConnection&) = delete;

  TRemoteSettings& Settings() { return settings_; }
  TRemoteHandlers& Handlers() { return handlers_; }
  // Encryption and its password are fixed while connected.
  void SetRemoteEncryption(bool on);
  void SetRemoteEncryptionPassword(const std::string& password);
  void SetRemotePing(bool on);
  void SetRemotePingInterval(uint16_t seconds);

  // Both ask again while the server is too busy (BusyRetries); a login
  // whose connection the server closed first connects again.
  void Connect();
  void Login();
  void SendSessionParams(const TRemoteSessionParams& params);
  void Logout();
  void Disconnect();
  void Reconnect();
  void EnsureConnected();

  bool Connected() const { return socket_->IsOpen(); }
  bool LoggedIn() const { return loggedIn_; }
  uint32_t SessionHandle() const { return sessionHandle_; }
  int64_t ServerVersion() const { return serverVersion_; }
  // The version both sides speak: the older of the two announced.
  int64_t SharedVersion() const { return std::min(serverVersion_, settings_.ClientVersion); }
  int32_t ServerExtra() const { return serverExtra_; }
  // Requests answered with a final reply since the session began (the
  // benchmark's round trips per operation).
  uint32_t CompletedRequests() const { return completedRequests_; }
  // Host name when set, else the address.
  std::string ServerName() const;
  static std::string ClientIdentity();
  static uint32_t ClientTag();

  // ---- The request sequence ------------------------------------------------------
  void Lock() { requestLock_.lock(); }
  void Unlock();
  void SetRequestCode(uint16_t code) { request_.SetCode(code); }
  uint16_t GetRequestCode() const { return request_.Code(); }
  void BeginRequest() { request_.Begin(); }
  void WriteRequestItem(const void* bytes, int32_t length) { request_.WriteItem(bytes, length); }
  TFrameWriter& Request() { return request_; }
  void SendRequest();
  // Sends and waits for the final reply; once more after a reconnect.
  void GetReply() { GetReply(nullptr); }
  // The same; callbacks of the kinds the caller handles (all but 0 and 7) go
  // to onCallback, and the wait goes on until the final reply.
  void GetReply(const std::function<void(int kind)>& onCallback);
  void CheckReply();
  // Answers the callback just received (CALLBACKRESPONSE with the items);
  // the request being served stays as it was for a resend.
  void AnswerCallback(const std::function<void(TFrameWriter&)>& items);
  int32_t ReadReplyItem(void* destination, int32_t capacity) { return reply_.ReadItem(destination, capacity); }
  TFrameReader& Reply() { return reply_; }
  uint16_t GetReplyCode() const { return reply_.Code(); }
  const std::array<uint8_t, kFrameHeaderSize>& LastRequestHeader() const { return request_.CompletedHeader(); }
  void ReceiveReply();
  // Receives until a final reply or a callback of a kind other than 0 and 7;
  // returns that kind, or -1 for a final reply.
  int WaitForReply();
  [[noreturn]] void RaiseRemoteError();

  // One whole request without items beyond those written by `items`, checked;
  // `read` reads the reply. Holds the request lock.
  void Call(uint16_t code, TCallRef<void(TFrameWriter&)> items, TCallRef<void(TFrameReader&)> read = nullptr);

  // The socket, for those who must break the connection (tests, shutdown):
  // one object for the connection's whole life, reopened on a reconnect, so
  // another thread may call its Shutdown at any time.
  TDataSocket* Socket() { return socket_.get(); }

 private:
  void ConnectOnce();
  void ReconnectOnce();
  void OpenSocket(TRemoteTraceKind traceKind);
  void CloseConnection();
  [[noreturn]] void RaiseCode(uint16_t code, const std::string& userName = {});
  void Trace(TRemoteTraceKind kind, uint32_t duration, uint16_t requestCode, uint32_t requestSize, uint16_t replyCode,
             uint32_t replySize);
  TCipherContext* FrameCipher();
  // Cuts the request and reply buffers back after an exchange.
  void ShrinkBuffers();
  // The keep-alive runs on pingTimer_'s thread; stopping it waits for a ping
  // in progress, and the destructor stops it before anything else goes.
  void StartPing();
  void StopPing();
  void SendPing();
  // A request without parameters and its reply, reconnecting once for the
  // reply; any failure is ignored. The caller holds the request lock.
  void SendQuietly(uint16_t code);

  TDataEngine& engine_;
  TRemoteSettings settings_;
  TRemoteHandlers handlers_;
  std::unique_ptr<TDataSocket> socket_;
  std::unique_ptr<TCipherContext> cipher_;
  std::recursive_mutex requestLock_;
  TFrameWriter request_;
  TFrameReader reply_;
  bool loggedIn_ = false;
  bool plain_ = false;
  bool stopAsking_ = false;
  uint32_t sessionHandle_ = 0;
  int64_t serverVersion_ = 0;
  int32_t serverExtra_ = 0;
  std::array<uint8_t, kReconnectTokenLength> token_{};
  bool hasToken_ = false;
  // Requests answered with a final reply since the session began.
  uint32_t completedRequests_ = 0;

  std::atomic<bool> pingInProgress_{false};
  std::atomic<std::thread::id> pingThread_{};
  TThreadTimer pingTimer_;
};

}  // namespace korvex
