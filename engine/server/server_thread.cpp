#include "engine/server/server_thread.h"

#include <chrono>
#include <cstring>

#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "engine/values/path_names.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "platform/os/clock.h"

namespace korvex {

namespace {

bool IsCountedRequest(uint16_t code) {
  return code != RQ_CONNECTPARAMS && code != RQ_PING && code != RQ_RECONNECT && code != RQ_LOGOUT &&
         code != RQ_CALLBACKRESPONSE;
}

using TClock = platform::os::MonotonicClock;

}  // namespace

TBaseThread::TBaseThread(TDatabaseServer& server, int descriptor, bool admin)
    : Accepted(TClock::now()),
      LastActive(Accepted),
      server_(server),
      socket_(descriptor),
      admin_(admin),
      clientAddress_(socket_.PeerAddress()) {}

int TBaseThread::ReleaseDescriptor() { return thread_.joinable() ? -1 : socket_.Release(); }

TBaseThread::~TBaseThread() {
  Terminate();
  Join();
}

void TBaseThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TBaseThread::Terminate() {
  terminated_ = true;
  socket_.Shutdown();
}

void TBaseThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TBaseThread::CloseConnection() { socket_.Shutdown(); }

void TBaseThread::Log(TLogKind kind, TLogCategory category, const std::string& text, uint16_t requestCode) {
  server_.LogEvent(kind, category, session_, requestCode, GetSessionUserName(), clientAddress_, encrypted_,
                   clientVersion_, text);
}

std::string TBaseThread::GetSessionUserName() const { return session_ != nullptr ? session_->UserName : std::string(); }

void TBaseThread::Execute() {
  const TClock::time_point started = TClock::now();
  // A loaded machine may start the thread late: its wait for the first
  // frame begins now.
  LastActive = started;
  try {
    cipher_ = server_.NewConnectionCipher();
    const TServerLimits& limits = server_.Limits();
    while (!terminated_.load() && socket_.IsOpen()) {
      const bool loggedIn = session_ != nullptr && !session_->UserName.empty();
      TReceiveLimits receive;
      receive.MaxIdleWaits = 0;
      if (loggedIn) {
        receive.TimeoutMs = server_.Configuration().SessionTimeout() * 1000;
        receive.MaxFrameLength = limits.MaxFrameLength;
        receive.FrameDeadlineMs = limits.FrameDeadlineMs;
      } else {
        // A connection must log in within the pre-login time; until then its frames are small.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - started).count();
        const long long left = limits.PreLoginTimeoutMs - spent;
        if (left <= 0) break;
        receive.TimeoutMs = static_cast<int>(left);
        receive.MaxFrameLength = limits.PreLoginFrameLength;
        receive.FrameDeadlineMs = static_cast<int>(left);
      }
      receive.Reserve = [this](int32_t bytes) { return ReserveArrivingFrame(bytes); };
      std::vector<uint8_t> frame;
      if (ReceiveFrame(server_.Engine(), socket_, receive, frame, nullptr, 0) != rrReceived) break;
      try {
        ServeRequest(std::move(frame));
      } catch (const std::exception& error) {
        Log(TLogKind::Error, TLogCategory::InternalError, std::string("Internal error processing request [") + error.what() + "]", currentCode_);
        break;
      }
    }
  } catch (const std::exception& error) {
    Log(TLogKind::Error, TLogCategory::InternalError, std::string("Internal error [") + error.what() + "]");
  }
  try {
    socket_.Shutdown();
    EndConnection();
  } catch (const std::exception& error) {
    Log(TLogKind::Error, TLogCategory::InternalError, std::string("Internal error [") + error.what() + "]");
  }
  socket_.Close();
  ReleaseFrameMemory();
  server_.ConnectionEnded(*this);
  finished_ = true;
}

void TBaseThread::EndConnection() { cipher_.reset(); }

void TBaseThread::UnpackRequest(std::vector<uint8_t> frame) {
  const bool loggedIn = session_ != nullptr && !session_->UserName.empty();
  const TServerLimits& limits = server_.Limits();
  const int32_t maxPayload = loggedIn ? limits.MaxFrameLength : limits.PreLoginFrameLength;
  // The frame replaces the one held, with the memory taken for it as it
  // arrived; it counts at the most it may inflate to (zlib gives at most
  // about 1032 bytes from one) until it is unpacked. Memory it must wait for
  // it waits for holding none.
  const int64_t arrived = arrivingMemory_;
  arrivingMemory_ = 0;
  ReleaseFrameMemory();
  const auto raw = static_cast<int64_t>(frame.size());
  const int64_t inflated = std::min<int64_t>(maxPayload, raw * 1032 + 1024);
  if (server_.ReserveFrameMemory(inflated, platform::os::MonotonicClock::now())) {
    frameMemory_ = arrived + inflated;
  } else {
    server_.ReleaseFrameMemory(arrived);
    if (!server_.ReserveFrameMemory(raw + inflated, platform::os::MonotonicClock::now() +
                                                        std::chrono::milliseconds(limits.FrameDeadlineMs)))
      server_.Engine().RaiseError(KORVEX_UNCOMPRESS);
    frameMemory_ = raw + inflated;
  }
  request_.Accept(server_.Engine(), std::move(frame), Cipher(), maxPayload);
  const auto held = static_cast<int64_t>(request_.Buffer().size());
  if (held < frameMemory_) {
    server_.ReleaseFrameMemory(frameMemory_ - held);
    frameMemory_ = held;
  }
  const TFrameHeader& header = request_.Header();
  requestProof_.Take(header.Code, request_.Buffer().data() + kFrameHeaderSize,
                     static_cast<size_t>(header.PayloadLength));
  replyLevel_ = ConfiguredCompressionLevel(header.Compression);
}

bool TBaseThread::ReplayKeptReply() {
  TBaseSession* session = session_;
  if (session == nullptr || !session->ReplayPending) return false;
  session->ReplayPending = false;
  if (!(session->LastRequest == requestProof_) || session->LastReplyFrame.empty()) {
    RequestUnheard();
    return false;
  }
  std::vector<uint8_t> frame = session->LastReplyFrame;
  if (TCipherContext* cipher = Cipher())
    server_.Engine().EncryptBuffer(*cipher, frame.data() + 20, static_cast<int32_t>(frame.size() - 20));
  if (!SendFrame(socket_, frame.data(), static_cast<int32_t>(frame.size()), nullptr, 0)) CloseConnection();
  return true;
}

void TBaseThread::KeepReply() {
  TBaseSession* session = session_;
  if (session == nullptr || session->UserName.empty()) return;
  ++session->AnsweredRequests;
  session->LastRequest = requestProof_;
  if (reply_.TotalLength() <= server_.Limits().MaxKeptReply)
    session->LastReplyFrame.assign(reply_.Data(), reply_.Data() + reply_.TotalLength());
  else
    session->LastReplyFrame.clear();
}

bool TBaseThread::ReserveArrivingFrame(int32_t bytes) {
  // Waits for memory in slices, so that a stopping server need not wait out
  // the frame deadline.
  const auto deadline = TClock::now() + std::chrono::milliseconds(server_.Limits().FrameDeadlineMs);
  for (;;) {
    if (server_.ReserveFrameMemory(bytes, std::min(deadline, TClock::now() + std::chrono::milliseconds(100)))) {
      arrivingMemory_ += bytes;
      return true;
    }
    if (terminated_.load() || TClock::now() >= deadline) return false;
  }
}

void TBaseThread::ReleaseFrameMemory() {
  server_.ReleaseFrameMemory(frameMemory_ + arrivingMemory_);
  frameMemory_ = 0;
  arrivingMemory_ = 0;
}

void TBaseThread::NoteActive() {
  // Only the pool of connections without a login reads it.
  if (Pending.load(std::memory_order_relaxed)) LastActive = TClock::now();
}

void TBaseThread::ServeRequest(std::vector<uint8_t> frame) {
  NoteActive();
  struct TShrink {
    TBaseThread& thread;
    ~TShrink() {
      thread.request_.Shrink();
      thread.reply_.Shrink();
      thread.ReleaseFrameMemory();
    }
  } shrink{*this};
  UnpackRequest(std::move(frame));
  const uint16_t code = request_.Code();
  currentCode_ = code;
  if (ReplayKeptReply()) return;
  // Only a login keeps a connection's place for certain; any other frame
  // just shows it is not idle.
  struct TLoggingIn {
    TBaseThread& thread;
    ~TLoggingIn() { thread.LoggingIn = false; }
  } loggingIn{*this};
  if (code == RQ_LOGIN || code == RQ_RECONNECT) server_.BeginLogin(*this);
  const uint64_t writesBefore = SessionWrites();
  {
    // A lock the request waits for is given up once its client has gone or
    // the connection is being taken over: nobody would hear the answer.
    cancelled_ = false;
    platform::os::WaitCancellation cancel([this] {
      if (!cancelled_) cancelled_ = terminated_.load() || socket_.PeerGone();
      return cancelled_;
    });
    ProcessRequest(code);
  }
  if (code == RQ_PING || code == RQ_LOGOUT) return;
  // A request that gave up because its client went counts as never run: no
  // answer is kept, so that a resend after a reconnect runs it again. One
  // that had written before it gave up (the rows a statement committed
  // before a wait) must not run twice: a resend hears that it broke off.
  if (terminated_.load() || !socket_.IsOpen() || cancelled_) {
    RequestUnheard();
    if (IsCountedRequest(code) && SessionWrites() != writesBefore) {
      Log(TLogKind::Warning, TLogCategory::InternalError, "Request broken off after it wrote, its client gone", code);
      WriteErrorReply(reply_, KORVEX_REMOTECOMMLOST, {}, clientVersion_);
      PackReply();
      KeepReply();
    }
    CloseConnection();
    return;
  }
  if (IsCountedRequest(code)) KeepReply();
  // A client already gone would not read the answer (a send may still
  // succeed into a connection closed on the other side): a transaction the
  // request started goes at once. Any other answer is simply sent (one
  // system call less per request); the next receive finds the close.
  NoteActive();
  if ((UnheardMatters() && socket_.PeerGone()) || !SendReply()) {
    RequestUnheard();
    CloseConnection();
    return;
  }
  if (closeAfterReply_) CloseConnection();
  firstRequest_ = false;
  RequestAnswered();
}

void TBaseThread::PackReply() { reply_.Complete(server_.Engine(), replyLevel_, clientVersion_, nullptr); }

bool TBaseThread::SendReply() {
  if (TCipherContext* cipher = Cipher())
    server_.Engine().EncryptBuffer(*cipher, reply_.MutableData() + 20, reply_.TotalLength() - 20);
  return SendFrame(socket_, reply_.Data(), reply_.TotalLength(), nullptr, 0);
}

void TBaseThread::ReplyError(const std::exception& error, const std::string& statementText) {
  const auto* engineError = dynamic_cast<const EKORVEXEngineError*>(&error);
  const uint16_t code = engineError != nullptr ? engineError->ErrorCode() : KORVEX_REMOTEUNKNOWN;
  if (code != KORVEX_KEYORRECDELETED && code != KORVEX_NOCURRREC && code != KORVEX_RECNOTFOUND &&
      code != KORVEX_KEYVIOL) {
    std::string text = std::string("Engine error [") + error.what() + "]";
    if (!statementText.empty()) text += " SQL [" + statementText + "]";
    Log(TLogKind::Error, TLogCategory::InternalError, text, currentCode_);
  }
  if (engineError != nullptr) {
    // The table travels as its bare name, without the server's folders.
    TErrorNames names = engineError->Context();
    names.TableName = ExtractFileBaseName(names.TableName, server_.Engine().Settings().TableDataExtension);
    WriteErrorReply(reply_, code, names, clientVersion_);
  } else {
    WriteUnknownErrorReply(reply_, error.what(), clientVersion_);
  }
  PackReply();
}

void TBaseThread::ReplyInvalidRequest() {
  WriteInvalidRequestReply(reply_, clientVersion_);
  PackReply();
}

bool TBaseThread::RequireSession() {
  if (session_ != nullptr && TSafeObject::IsValid(session_)) return true;
  ReplyInvalidRequest();
  return false;
}

bool TBaseThread::RequireLogin() {
  if (session_ != nullptr && !session_->UserName.empty()) return true;
  ReplyInvalidRequest();
  return false;
}

void TBaseThread::ProcessRequest(uint16_t /*code*/) { ReplyInvalidRequest(); }

TReceiveResult TBaseThread::WaitForCallbackResponse() {
  while (!terminated_.load() && socket_.IsOpen()) {
    TReceiveLimits receive;
    receive.TimeoutMs = server_.Configuration().SessionTimeout() * 1000;
    receive.MaxFrameLength = server_.Limits().MaxFrameLength;
    receive.MaxIdleWaits = 0;
    receive.FrameDeadlineMs = server_.Limits().FrameDeadlineMs;
    receive.Reserve = [this](int32_t bytes) { return ReserveArrivingFrame(bytes); };
    std::vector<uint8_t> frame;
    const TReceiveResult result = ReceiveFrame(server_.Engine(), socket_, receive, frame, nullptr, 0);
    if (result != rrReceived) return result;
    UnpackRequest(std::move(frame));
    const uint16_t code = request_.Code();
    if (code == RQ_CALLBACKRESPONSE) return rrReceived;
    const uint16_t outer = currentCode_;
    currentCode_ = code;
    ProcessRequest(code);
    // Requests served inside the wait count like any other, so the client's
    // count and the session's stay in step for a resend after a reconnect.
    if (code != RQ_PING && socket_.IsOpen() && IsCountedRequest(code)) KeepReply();
    currentCode_ = outer;
    if (code != RQ_PING && socket_.IsOpen() && !SendReply()) CloseConnection();
  }
  return rrFailed;
}

bool TBaseThread::SendCallback(uint16_t kind, const std::function<void(TFrameWriter&)>& items, bool wait) {
  if (wait && terminated_.load()) return false;
  TFrameWriter::TSaved saved = reply_.Save();
  const TRequestProof proof = requestProof_;
  const uint16_t outerCode = currentCode_;
  bool answered = false;
  try {
    reply_.Begin(kCallbackCode);
    reply_.WriteUInt16(kind);
    if (items) items(reply_);
    PackReply();
    if (!SendReply()) {
      if (wait) CloseConnection();
    } else if (wait) {
      answered = WaitForCallbackResponse() == rrReceived;
    }
  } catch (...) {
    reply_.Restore(std::move(saved));
    requestProof_ = proof;
    currentCode_ = outerCode;
    throw;
  }
  reply_.Restore(std::move(saved));
  requestProof_ = proof;
  currentCode_ = outerCode;
  return answered;
}

}  // namespace korvex
