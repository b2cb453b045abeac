/*
 * Drives one client connection from opening the socket through login, requests and pings to
 * logout. A request is built in request_, sealed by SendRequest, put on the socket by ReceiveReply
 * and answered through WaitForReply, which leaves the answer in reply_. Callers and the ping
 * thread share both buffers, so exchanges run under requestLock_, which is recursive because
 * ReconnectOnce takes it again inside a request. After a lost connection Reconnect re-attaches
 * with the session handle and any token, and GetReply sends the sealed frame once more. Connect
 * must come before Login, and pings start once Login succeeds.
 */
#include "engine/remote/remote_connection.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"
#include "engine/values/md5.h"
#include "engine/storage/service_hooks.h"
#include "platform/os/clock.h"
#include "platform/os/system_info.h"

namespace korvex {

namespace {

// Requests that are not counted as answered requests of the session.
bool IsCountedRequest(uint16_t code) {
  // The count goes to the server in RECONNECT, so counting a ping or a callback answer would make
  // it exceed the number of session requests the client has seen answered.
  return code != RQ_CONNECTPARAMS && code != RQ_PING && code != RQ_RECONNECT && code != RQ_LOGOUT &&
         code != RQ_CALLBACKRESPONSE;
}

// Cuts to 255 bytes because Login stores each length in a single byte: a text of 300 bytes keeps
// its first 255.
std::string EngineText(std::string text) { return text.size() > 255 ? text.substr(0, 255) : text; }

}  // namespace

// With no engine given, the one from GetDataEngine is used and must exist by then. Only a
// reference is kept, so the engine has to outlive the connection.
TRemoteConnection::TRemoteConnection(TDataEngine* engine)
    : engine_(engine != nullptr ? *engine : *GetDataEngine()), socket_(std::make_unique<TDataSocket>()) {}

// Sends no LOGOUT; that is Logout's work. Disconnect may still call the trace handler, so whatever
// the handler captured must be alive here.
TRemoteConnection::~TRemoteConnection() {
  StopPing();
  Disconnect();
}

// Joins at most 15 bytes of the computer name to the process id: WORKSTATION-ACCOUNTS in process
// 4120 gives WORKSTATION-ACC4120.
std::string TRemoteConnection::ClientIdentity() {
  std::string name = platform::os::GetComputerNameText();
  if (name.size() > 15) name.resize(15);
  return name + std::to_string(platform::os::CurrentProcessId());
}

// Drawn once per process, so CONNECTPARAMS and a later RECONNECT carry the same tag, as do all
// connections of the process. A drawn 0 becomes 1, which keeps the tag nonzero.
uint32_t TRemoteConnection::ClientTag() {
  static const uint32_t tag = [] {
    std::random_device random;
    uint32_t value = random();
    return value == 0 ? 1u : value;
  }();
  return tag;
}

std::string TRemoteConnection::ServerName() const {
  return settings_.RemoteHost.empty() ? settings_.RemoteAddress : settings_.RemoteHost;
}

// Ignored without an error while connected: the server was told the flag in CONNECTPARAMS, and
// FrameCipher reads it for each frame, so a change midway would put the two sides out of step.
void TRemoteConnection::SetRemoteEncryption(bool on) {
  if (!Connected()) settings_.RemoteEncryption = on;
}

// The password becomes a key in ConnectOnce. A change made while the connection is down does not
// affect Reconnect, which keeps the existing cipher_; it counts from the next Connect.
void TRemoteConnection::SetRemoteEncryptionPassword(const std::string& password) {
  if (!Connected()) settings_.RemoteEncryptionPassword = EngineText(password);
}

// Turning pings on before login just stores the setting, since StartPing returns early; Login then
// starts the timer.
void TRemoteConnection::SetRemotePing(bool on) {
  settings_.RemotePing = on;
  if (on)
    StartPing();
  else
    StopPing();
}

void TRemoteConnection::SetRemotePingInterval(uint16_t seconds) {
  settings_.RemotePingInterval = seconds;
  if (pingTimer_.Enabled()) StartPing();
}

void TRemoteConnection::RaiseCode(uint16_t code, const std::string& userName) {
  engine_.RaiseError(code, TErrorNames{.ServerAddress = ServerName(), .UserName = userName});
}

// plain_ overrides the setting during CONNECTPARAMS and RECONNECT, which go out and are answered
// unencrypted because they are what announces the encryption flag. A null result means no
// encryption in either direction.
TCipherContext* TRemoteConnection::FrameCipher() {
  return settings_.RemoteEncryption && !plain_ ? cipher_.get() : nullptr;
}

void TRemoteConnection::Trace(TRemoteTraceKind kind, uint32_t duration, uint16_t requestCode, uint32_t requestSize,
                              uint16_t replyCode, uint32_t replySize) {
  if (!settings_.RemoteTrace || !handlers_.OnRemoteTrace) return;
  TRemoteTraceRecord record;
  record.Time = platform::os::NowUtc();
  record.Kind = kind;
  record.Duration = duration;
  record.Encrypted = settings_.RemoteEncryption;
  record.Compression = static_cast<uint8_t>(settings_.RemoteCompression);
  record.Host = settings_.RemoteHost;
  record.Address = settings_.RemoteAddress;
  record.Port = settings_.RemotePort;
  record.Service = settings_.RemoteService;
  record.User = settings_.RemoteUser;
  if (kind == rtRequestSent) {
    record.RequestCode = requestCode;
    record.RequestName = GetRequestName(requestCode);
    record.RequestSize = requestSize;
  }
  if (kind == rtReplyReceived) {
    record.ReplyCode = replyCode;
    record.ReplyName = TDataEngine::GetErrorName(replyCode);
    record.ReplySize = replySize;
  }
  // An exception from the trace handler is dropped, so that tracing cannot break the exchange it
  // reports on. The handler can run on the ping thread and with the request lock held.
  try {
    handlers_.OnRemoteTrace(record);
  } catch (...) {
  }
}

void TRemoteConnection::OpenSocket(TRemoteTraceKind traceKind) {
  const uint32_t start = platform::os::TickCount();
  if (!socket_->Open(settings_.RemoteHost, settings_.RemoteAddress, settings_.RemotePort, settings_.RemoteService)) {
    // The error is taken from the socket before Disconnect closes it. The code raised below,
    // KORVEX_REMOTECONNECT, is not one WhileBusy tries again, so an unreachable server fails at
    // once.
    TDataEngine::SetPendingSocketError(socket_->LastError());
    Disconnect();
    RaiseCode(KORVEX_REMOTECONNECT);
  }
  Trace(traceKind, platform::os::TicksBetween(start, platform::os::TickCount()), 0, 0, 0, 0);
}

namespace {

// Runs a connect or re-attach, again after a pause while the server answers
// that it is too busy to take the connection, or closes it before answering
// (a busy server makes room so).
template <typename TAttempt>
void WhileBusy(const TRemoteSettings& settings, TAttempt attempt) {
  // With the default of 8 retries there are up to nine attempts, and the pauses are 100, 200, 400,
  // 800 and 1600 ms, then three of 2000 ms, 9.1 s together.
  auto pause = std::chrono::milliseconds(100);
  for (int retry = 0;; ++retry) {
    try {
      attempt();
      return;
    } catch (const EKORVEXEngineError& error) {
      const bool busy = error.ErrorCode() == KORVEX_REMOTEMAXCONNECT || error.ErrorCode() == KORVEX_REMOTECOMMLOST;
      if (!busy || retry >= settings.BusyRetries) throw;
    }
    platform::os::SleepFor(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(2));
  }
}

}  // namespace

void TRemoteConnection::Connect() {
  if (Connected()) return;
  WhileBusy(settings_, [this] { ConnectOnce(); });
}

// Starts a new session: the old handle, token and request count are dropped first, since they
// would mean nothing to the server in a later RECONNECT.
void TRemoteConnection::ConnectOnce() {
  stopAsking_ = false;
  sessionHandle_ = 0;
  hasToken_ = false;
  completedRequests_ = 0;
  OpenSocket(rtConnect);
  try {
    // The MD5 digest of the password is the 16-byte cipher key. It is set up before the handshake
    // although the handshake goes unencrypted, so a failure here ends the attempt before anything
    // is sent.
    const MD5Digest key = MD5OfString(settings_.RemoteEncryptionPassword);
    cipher_.reset();
    cipher_ = engine_.CryptoInit(key.data(), 16);
  } catch (...) {
    Disconnect();
    RaiseCode(KORVEX_REMOTECONNECT);
  }
  std::lock_guard guard(requestLock_);
  plain_ = true;
  try {
    request_.Begin(RQ_CONNECTPARAMS);
    request_.WriteInt64(settings_.ClientVersion);
    request_.WriteFlag(settings_.RemoteEncryption);
    request_.WriteText(ClientIdentity());
    request_.WriteUInt32(ClientTag());
    SendRequest();
    ReceiveReply();
    WaitForReply();
  } catch (...) {
    // plain_ has to be cleared on failure too, or later frames would go out unencrypted.
    plain_ = false;
    throw;
  }
  plain_ = false;
  if (reply_.Code() != 0) {
    const uint16_t code = reply_.Code();
    Disconnect();
    RaiseCode(code);
  }
  sessionHandle_ = reply_.ReadUInt32();
  serverVersion_ = reply_.ReadInt64();
  serverExtra_ = serverVersion_ >= kVersionConnectExtra ? reply_.ReadInt32() : 0;
  reply_.ReadText();  // the server's identity, not checked
  if (!reply_.AtEnd()) {
    // A server that sends no token ends the reply before this item. A token shorter than 16 bytes
    // is ignored and hasToken_ stays false, while a longer one raises a frame error.
    const std::vector<uint8_t> token = reply_.ReadBytes(kReconnectTokenLength);
    if (token.size() == token_.size()) {
      std::memcpy(token_.data(), token.data(), token_.size());
      hasToken_ = true;
    }
  }
}

// Sends the stored credentials, or asks the login handler first when either is empty. A rejected
// login clears them and asks again, up to three rejections; a lost connection is reopened and the
// same credentials are sent without asking.
void TRemoteConnection::Login() {
  int attempts = 0;
  int lost = 0;
  bool askFirst = settings_.RemoteUser.empty() || settings_.RemotePassword.empty();
  for (;;) {
    if (askFirst) {
      bool continueFlag = false;
      if (handlers_.OnRemoteLogin) {
        continueFlag = true;
        handlers_.OnRemoteLogin(settings_.RemoteUser, settings_.RemotePassword, continueFlag);
      }
      // Without a handler this counts as a refusal, so a first rejected login ends here on the
      // next pass.
      if (!continueFlag) {
        const std::string user = settings_.RemoteUser;
        Disconnect();
        RaiseCode(KORVEX_REMOTEINVLOGIN, user);
      }
    }
    askFirst = true;
    const std::string user = EngineText(settings_.RemoteUser);
    const std::string password = EngineText(settings_.RemotePassword);
    // The block holds a length byte and the user, then a length byte and the password, zero-filled
    // to a multiple of 8. A user of 5 bytes and a password of 8 need 15, so n is 22 / 8 * 8 = 16.
    const int32_t n = static_cast<int32_t>((user.size() + password.size() + 2 + 7) / 8 * 8);
    std::vector<uint8_t> block(static_cast<size_t>(n), 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    engine_.EncryptBuffer(*cipher_, block.data(), n);
    uint16_t code = 0;
    try {
      std::lock_guard guard(requestLock_);
      request_.Begin(RQ_LOGIN);
      request_.WriteInt32(n);
      request_.WriteItem(block.data(), n);
      std::fill(block.begin(), block.end(), 0);
      SendRequest();
      ReceiveReply();
      WaitForReply();
      // Login does not go through GetReply, so it counts its own answered request.
      ++completedRequests_;
      code = reply_.Code();
      ShrinkBuffers();  // the guard gives the lock back
    } catch (const EKORVEXEngineError& error) {
      // A busy server closes the oldest connections that have not logged in
      // to make room for new ones: this one connects again and logs in anew.
      std::fill(block.begin(), block.end(), 0);
      if (error.ErrorCode() != KORVEX_REMOTECOMMLOST || ++lost > settings_.BusyRetries) throw;
      Disconnect();
      platform::os::SleepFor(std::chrono::milliseconds(100));
      Connect();
      askFirst = false;
      continue;
    }
    if (code == 0) {
      loggedIn_ = true;
      StartPing();
      return;
    }
    if (code == KORVEX_REMOTEINVLOGIN) {
      settings_.RemoteUser.clear();
      settings_.RemotePassword.clear();
      if (++attempts >= 3) {
        Disconnect();
        RaiseCode(KORVEX_REMOTEINVLOGIN, user);
      }
      continue;
    }
    Disconnect();
    RaiseCode(code, user);
  }
}

void TRemoteConnection::SendSessionParams(const TRemoteSessionParams& params) {
  // Kept here as well as sent, because SendFrame and ReceiveFrame use it for local progress steps.
  settings_.ProgressSteps = params.ProgressSteps;
  Call(RQ_SESSIONPARAMS, [&](TFrameWriter& w) {
    w.WriteFlag(params.ForceBufferFlush);
    w.WriteFlag(params.StrictChangeDetection);
    w.WriteUInt8(params.LockRetryCount);
    w.WriteUInt16(params.LockWaitTime);
    w.WriteUInt8(params.LockProtocol);
    w.WriteUInt16(params.ProgressSteps);
  });
}

void TRemoteConnection::Logout() {
  if (!loggedIn_) return;
  // Must come before the lock is taken: stopping waits for a ping in progress, and that ping may
  // itself be waiting for requestLock_.
  StopPing();
  {
    std::lock_guard guard(requestLock_);
    // If the connection is down, this first tries to re-attach, so that the server still hears of
    // the logout.
    SendQuietly(RQ_LOGOUT);
  }
  loggedIn_ = false;
  Disconnect();
}

// Used when the connection is lost. Unlike Disconnect it writes no trace record; the session
// handle and token stay, which is what lets Reconnect re-attach.
void TRemoteConnection::CloseConnection() {
  socket_->Close();
}

void TRemoteConnection::Disconnect() {
  // Read before closing, so a second Disconnect, or one after CloseConnection, writes no further
  // record.
  const bool wasOpen = socket_->IsOpen();
  socket_->Close();
  if (wasOpen) Trace(rtDisconnect, 0, 0, 0, 0, 0);
}

// The handler is asked before the socket is looked at. If it declines with stopAsking set, later
// calls abort without asking until ConnectOnce clears the mark; stopAsking has no effect when it
// agrees.
void TRemoteConnection::Reconnect() {
  if (stopAsking_) throw ERemoteSilentAbort();
  if (handlers_.OnRemoteReconnect) {
    bool continueFlag = true;
    bool stopAsking = false;
    handlers_.OnRemoteReconnect(continueFlag, stopAsking);
    if (!continueFlag) {
      stopAsking_ = stopAsking;
      throw ERemoteSilentAbort();
    }
    stopAsking_ = false;
  }
  if (Connected()) return;
  WhileBusy(settings_, [this] { ReconnectOnce(); });
}

void TRemoteConnection::ReconnectOnce() {
  std::lock_guard guard(requestLock_);
  OpenSocket(rtReconnect);
  // request_ may hold a sealed frame waiting to be sent again, and RECONNECT is built in the same
  // buffer. Both ways out put the saved frame back, before any error is raised.
  TFrameWriter::TSaved saved = request_.Save();
  plain_ = true;
  try {
    request_.Begin(RQ_RECONNECT);
    request_.WriteInt64(settings_.ClientVersion);
    request_.WriteUInt32(sessionHandle_);
    request_.WriteFlag(settings_.RemoteEncryption);
    request_.WriteText(ClientIdentity());
    request_.WriteUInt32(ClientTag());
    if (hasToken_) {
      // The token and the count go together and are left out when the server gave no token.
      request_.WriteItem(token_.data(), kReconnectTokenLength);
      request_.WriteUInt32(completedRequests_);
    }
    SendRequest();
    ReceiveReply();
    WaitForReply();
  } catch (...) {
    plain_ = false;
    request_.Restore(std::move(saved));
    throw;
  }
  plain_ = false;
  request_.Restore(std::move(saved));
  if (reply_.Code() != 0) {
    const uint16_t code = reply_.Code();
    Disconnect();
    RaiseCode(code);
  }
}

void TRemoteConnection::EnsureConnected() {
  if (!Connected()) Reconnect();
}

void TRemoteConnection::ShrinkBuffers() {
  request_.Shrink();
  reply_.Shrink();
}

// Shrinking can discard the reply's items, so read results, and finish with ReadView pointers,
// before calling this.
void TRemoteConnection::Unlock() {
  ShrinkBuffers();
  requestLock_.unlock();
}

// Nothing is sent here: the frame is compressed, padded, given its header and encrypted in memory.
void TRemoteConnection::SendRequest() {
  request_.Complete(engine_, settings_.RemoteCompression, serverVersion_, FrameCipher());
}

// Sends the sealed frame and does not read; WaitForReply reads. The frame is left unchanged, so
// calling this again sends the same bytes, which the retries in GetReply and SendQuietly rely on.
void TRemoteConnection::ReceiveReply() {
  const uint32_t start = platform::os::TickCount();
  // Both tests are needed: while a ping waits for the lock the flag is already set, yet another
  // thread's request must still report progress.
  const bool quiet = pingInProgress_.load() && std::this_thread::get_id() == pingThread_.load();
  TFrameProgress progress;
  if (!quiet && handlers_.OnRemoteSendProgress) progress = handlers_.OnRemoteSendProgress;
  if (!SendFrame(*socket_, request_.Data(), request_.TotalLength(), progress, settings_.ProgressSteps)) {
    TDataEngine::SetPendingSocketError(socket_->LastError());
    CloseConnection();
    RaiseCode(KORVEX_REMOTECOMMLOST);
  }
  Trace(rtRequestSent, platform::os::TicksBetween(start, platform::os::TickCount()), request_.Code(),
        static_cast<uint32_t>(request_.TotalLength()), 0, 0);
}

int TRemoteConnection::WaitForReply() {
  for (;;) {
    if (!Connected()) RaiseCode(KORVEX_REMOTECOMMLOST);
    const uint32_t start = platform::os::TickCount();
    TReceiveLimits limits;
    limits.TimeoutMs = settings_.RemoteTimeout * 1000;
    limits.MaxFrameLength = settings_.MaxFrameLength;
    TFrameProgress progress;
    if (handlers_.OnRemoteReceiveProgress && !pingInProgress_.load()) progress = handlers_.OnRemoteReceiveProgress;
    std::vector<uint8_t> frame;
    const TReceiveResult result = ReceiveFrame(engine_, *socket_, limits, frame, progress, settings_.ProgressSteps);
    if (result == rrTimeout) {
      // With no handler a time-out counts as a lost connection, and GetReply reconnects. With one,
      // staying begins a new full wait, and declining raises the silent abort, which GetReply
      // passes on.
      if (!handlers_.OnRemoteTimeout) {
        CloseConnection();
        RaiseCode(KORVEX_REMOTECOMMLOST);
      }
      bool stay = false;
      handlers_.OnRemoteTimeout(stay);
      if (!stay) {
        CloseConnection();
        throw ERemoteSilentAbort();
      }
      continue;
    }
    if (result == rrFailed) {
      TDataEngine::SetPendingSocketError(socket_->LastError());
      CloseConnection();
      RaiseCode(KORVEX_REMOTECOMMLOST);
    }
    // Taken before the move empties frame; it is the size received, before decompression.
    const uint32_t size = static_cast<uint32_t>(frame.size());
    reply_.Accept(engine_, std::move(frame), FrameCipher(), settings_.MaxFrameLength);
    Trace(rtReplyReceived, platform::os::TicksBetween(start, platform::os::TickCount()), 0, 0, reply_.Code(), size);
    if (reply_.Code() != kCallbackCode) return -1;
    const uint16_t kind = reply_.ReadUInt16();
    bool answer = false;
    if (kind == ckPassword) {
      answer = handlers_.OnPassword ? handlers_.OnPassword() : false;
    } else if (kind == ckProcedureProgress) {
      const std::string status = reply_.ReadText();
      const int percent = reply_.ReadInt16();
      // The server sends the starting value of the abort flag. The handler may change it, and
      // without a handler it goes back as it came.
      answer = reply_.ReadFlag();
      if (handlers_.OnRemoteProcedureProgress) handlers_.OnRemoteProcedureProgress(status, percent, answer);
    } else {
      // reply_ now stands just after the kind, so the caller reads the callback's own items next.
      return kind;
    }
    // The request being served stays as it was, for a resend after a reconnect.
    AnswerCallback([&](TFrameWriter& out) { out.WriteFlag(answer); });
  }
}

void TRemoteConnection::GetReply(const std::function<void(int kind)>& onCallback) {
  const uint16_t code = request_.Code();
  auto exchange = [&] {
    ReceiveReply();
    for (;;) {
      const int kind = WaitForReply();
      if (kind < 0 || !onCallback) break;
      onCallback(kind);
    }
  };
  try {
    exchange();
  } catch (const ERemoteSilentAbort&) {
    // The time-out handler chose to stop waiting: no reconnect.
    throw;
  } catch (...) {
    // The frame is sent again as sealed, without SendRequest. A second failure goes to the caller.
    Reconnect();
    exchange();
  }
  // Counted after the exchange succeeds, so a RECONNECT made during it still reports this request
  // as unanswered, and the server can tell it from the next one.
  if (IsCountedRequest(code)) ++completedRequests_;
}

// Does not wait for anything: the server's next frame is read by the WaitForReply loop already
// running. A null items sends an empty answer.
void TRemoteConnection::AnswerCallback(const std::function<void(TFrameWriter&)>& items) {
  TFrameWriter::TSaved saved = request_.Save();
  try {
    request_.Begin(RQ_CALLBACKRESPONSE);
    if (items) items(request_);
    SendRequest();
    ReceiveReply();
  } catch (...) {
    request_.Restore(std::move(saved));
    throw;
  }
  request_.Restore(std::move(saved));
}

void TRemoteConnection::CheckReply() {
  if (reply_.Code() != 0) RaiseRemoteError();
}

// The korvex:: prefix is needed because this method's name hides the free function.
void TRemoteConnection::RaiseRemoteError() { korvex::RaiseRemoteError(engine_, reply_, ServerName(), serverVersion_); }

void TRemoteConnection::Call(uint16_t code, TCallRef<void(TFrameWriter&)> items, TCallRef<void(TFrameReader&)> read) {
  Lock();
  try {
    EnsureConnected();
    SetRequestCode(code);
    BeginRequest();
    if (items) items(request_);
    SendRequest();
    GetReply();
    // Comes before read because an error reply carries error texts in place of the result items.
    CheckReply();
    if (read) read(reply_);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

// ---- Keep-alive -----------------------------------------------------------------------

void TRemoteConnection::StartPing() {
  if (!loggedIn_ || !settings_.RemotePing) return;
  // An interval of 0 is raised to 1 second; 60 gives 60000 ms.
  pingTimer_.SetInterval(std::max<int32_t>(settings_.RemotePingInterval, 1) * 1000);
  pingTimer_.SetEnabled(true);
  // Setting the event always starts the timer afresh.
  pingTimer_.SetOnTimer([this](TThreadTimer*) { SendPing(); });
}

void TRemoteConnection::StopPing() { pingTimer_.SetEnabled(false); }

void TRemoteConnection::SendPing() {
  // A tick that comes while an earlier ping is still waiting or sending is skipped, so pings do
  // not pile up behind a long request.
  if (pingInProgress_.exchange(true)) return;
  pingThread_ = std::this_thread::get_id();
  {
    std::lock_guard guard(requestLock_);
    SendQuietly(RQ_PING);
  }
  pingInProgress_ = false;
}

// Sends without reading a reply. A failed send has closed the socket, so if the retry fails as
// well, the next request finds it closed in EnsureConnected and reconnects there.
void TRemoteConnection::SendQuietly(uint16_t code) {
  try {
    EnsureConnected();
    request_.Begin(code);
    SendRequest();
    try {
      ReceiveReply();
    } catch (...) {
      Reconnect();
      ReceiveReply();
    }
  } catch (...) {
  }
}

}  // namespace korvex
