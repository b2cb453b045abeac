// The requests of a connection before and around its login: connect,
// re-connect, login, logout and the end of the connection. Both ports serve
// them alike; the administration port asks for encryption always, takes no
// main-port slot and logs in administrators only (the hooks of
// server_thread.h).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/remote/remote_frame.h"
#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "platform/os/clock.h"

namespace korvex {

namespace {

// Between attempts to take over a session another connection still holds.
constexpr std::chrono::milliseconds kReattachPause{200};

}  // namespace

// Log texts of the administration port are told apart from the main port's by their wording:
// "Connection accepted" comes back as "Admin connection accepted", its first letter lowered
// because it no longer opens the sentence. The text must hold at least one character, since the
// copy goes on from text + 1. tolower is defined for unsigned char values, hence the cast.
std::string TBaseThread::PortText(const char* text) const {
  if (!IsAdmin()) return text;
  std::string admin = "Admin ";
  admin += static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  admin += text + 1;
  return admin;
}

// The first check that fails sets the code, in the order version, encryption, free places,
// address; the session is made only after all four have passed. A code other than 0, also one from
// an exception, closes the connection after the reply, so that the client still reads the reason.
void TBaseThread::ServeConnect() {
  uint16_t code = 0;
  try {
    if (Session() != nullptr) {
      // One session per connection: refused before anything of it changes.
      ReplyInvalidRequest();
      closeAfterReply_ = true;
      return;
    }
    TFrameReader& in = Request();
    clientVersion_ = in.ReadInt64();
    encrypted_ = in.ReadFlag();
    clientIdentity_ = in.ReadText();
    clientNumber_ = in.ReadUInt32();
    // The division drops the last four digits, so 61234 and 60001 both count as major version 6.
    // Within one major version the client may be older or newer than the server.
    const bool sameMajor = clientVersion_ / 10000 == kRemoteMajorVersion;
    // Served at the older of the two versions.
    if (sameMajor) clientVersion_ = std::min(clientVersion_, Server().Limits().ServerVersion);
    if (!sameMajor) {
      code = KORVEX_REMOTEVERSION;
      Log(TLogKind::Warning, TLogCategory::ConnectionRefused, "Connection rejected, incorrect client version",
          RQ_CONNECTPARAMS);
    } else if (EncryptionRequired() && !encrypted_) {
      code = KORVEX_REMOTEENCRYPTREQ;
      Log(TLogKind::Warning, TLogCategory::ConnectionRefused,
          PortText("Connection rejected, encrypted connection required"), RQ_CONNECTPARAMS);
    } else if (!IsAdmin() && !Server().CanAcceptConnection()) {
      code = KORVEX_REMOTEMAXCONNECT;
      Log(TLogKind::Warning, TLogCategory::ConnectionRefused, "Connection rejected, max connections reached",
          RQ_CONNECTPARAMS);
    } else if (Server().Configuration().IsAddressAllowed(ClientAddress())) {
      AddPortSession();
      Log(TLogKind::Information, TLogCategory::Connect, PortText("Connection accepted"), RQ_CONNECTPARAMS);
    } else {
      code = KORVEX_REMOTEADDRESSBLOCK;
      Log(TLogKind::Warning, TLogCategory::AddressBlocked, PortText("Connection rejected, address is blocked"),
          RQ_CONNECTPARAMS);
    }
    BeginReply(code);
    if (code == 0) {
      // Code 0 is left only by the branch that called AddPortSession, so the session exists here.
      // The client needs its handle and its token later: ServeReconnect takes both to find the
      // session again.
      TBaseSession* session = Session();
      Reply().WriteUInt32(session->Handle());
      Reply().WriteInt64(Server().Limits().ServerVersion);
      if (clientVersion_ >= kVersionConnectExtra) Reply().WriteInt32(3);
      Reply().WriteText(kServerIdentity);
      Reply().WriteItem(session->ReconnectToken.data(), kSessionTokenLength);
    }
    PackReply();
  } catch (const std::exception& error) {
    ReplyError(error);
    code = KORVEX_REMOTEUNKNOWN;
  }
  if (code != 0) closeAfterReply_ = true;
}

// A new connection takes over a session that already exists. No login request follows, so the
// checks ServeLogin would make on the number of connections and of the user's connections are made
// here, with the user name the session kept.
void TBaseThread::ServeReconnect() {
  uint16_t code = 0;
  try {
    if (Session() != nullptr) {
      ReplyInvalidRequest();
      closeAfterReply_ = true;
      return;
    }
    TFrameReader& in = Request();
    clientVersion_ = std::min(in.ReadInt64(), Server().Limits().ServerVersion);
    const uint32_t handle = in.ReadUInt32();
    encrypted_ = in.ReadFlag();
    clientIdentity_ = in.ReadText();
    clientNumber_ = in.ReadUInt32();
    std::vector<uint8_t> token;
    // How many answers the client says it received. With 7 here and 8 in the session, the eighth
    // reply was lost and is replayed; with 8 on both sides nothing was lost.
    uint32_t answered = 0;
    // The token and the count come together or not at all. Without them the token stays empty and
    // ReattachPortSession is given null in its place.
    if (!in.AtEnd()) {
      token = in.ReadBytes(kSessionTokenLength);
      answered = in.ReadUInt32();
    }
    if (EncryptionRequired() && !encrypted_) {
      code = KORVEX_REMOTEENCRYPTREQ;
      Log(TLogKind::Warning, TLogCategory::ConnectionRefused,
          PortText("Re-connection rejected, encrypted connection required"), RQ_RECONNECT);
    } else if (!IsAdmin() && !Server().CanAcceptConnection()) {
      code = KORVEX_REMOTEMAXCONNECT;
      Log(TLogKind::Warning, TLogCategory::ConnectionRefused, "Re-connection rejected, max connections reached",
          RQ_RECONNECT);
    } else if (!Server().Configuration().IsAddressAllowed(ClientAddress())) {
      code = KORVEX_REMOTEADDRESSBLOCK;
      Log(TLogKind::Warning, TLogCategory::AddressBlocked, PortText("Re-connection rejected, address is blocked"),
          RQ_RECONNECT);
    } else if (!Server().ConnectionLoggedIn(*this)) {
      code = KORVEX_REMOTEMAXCONNECT;
      Log(TLogKind::Warning, TLogCategory::ConnectionRefused, "Re-connection rejected, max connections reached",
          RQ_RECONNECT);
    } else {
      bool attached = false;
      bool busy = false;
      const uint8_t* tokenBytes = token.size() == kSessionTokenLength ? token.data() : nullptr;
      // A limit of 3 gives up to four tries, with the pause after each one that finds the session
      // busy, so about 800 ms in the worst case. A failure for another reason ends the loop at
      // once, as waiting would not change it, and so does the end of the thread.
      for (int attempt = 0; attempt <= Server().Limits().ReattachAttempts && !Terminated(); ++attempt) {
        attached = ReattachPortSession(handle, tokenBytes, busy);
        if (attached || !busy) break;
        platform::os::SleepFor(kReattachPause);
      }
      // A session still busy after the last try gets the same answer as one that was not found.
      if (!attached) {
        code = KORVEX_REMOTECONNECT;
        Log(TLogKind::Warning, TLogCategory::SessionNotFound, PortText("Re-connection rejected, session not found"),
            RQ_RECONNECT);
      } else {
        TBaseSession* session = Session();
        // The session is attached already when the user's limit is asked. On a refusal
        // userCounted_ stays false, so EndSession does not take away a count that was never added.
        if (Server().Configuration().AddUserConnection(session->UserName)) {
          userCounted_ = true;
          // The request in flight when the connection broke was run but its
          // answer was lost: the client sends it again and gets the kept reply.
          session->ReplayPending = answered + 1 == session->AnsweredRequests && !session->LastReplyFrame.empty();
          Log(TLogKind::Information, TLogCategory::Reconnect, PortText("Re-connection accepted"), RQ_RECONNECT);
        } else {
          code = KORVEX_REMOTEMAXCONNECT;
          Log(TLogKind::Warning, TLogCategory::ConnectionRefused, "Connection rejected, max user connections reached",
              RQ_RECONNECT);
        }
      }
    }
    BeginReply(code);
    PackReply();
  } catch (const std::exception& error) {
    ReplyError(error);
    code = KORVEX_REMOTEUNKNOWN;
  }
  if (code != 0) closeAfterReply_ = true;
}

// The client sends one encrypted block with the user name and the password. The checks run from
// the general refusal through the back-off and the password to the counts, and the first that
// fails sets the code. The counts come last because a wrong password must not use up a place.
void TBaseThread::ServeLogin() {
  TBaseSession* session = Session();
  if (session == nullptr || !session->UserName.empty()) {
    // A session logs in once.
    ReplyInvalidRequest();
    return;
  }
  TFrameReader& in = Request();
  const int32_t n = in.ReadInt32();
  // Two length bytes and two texts of at most 255 bytes take 512 bytes, so 520 leaves room for
  // them and some filling. The cipher's block has to be a multiple of 8, and since n is at least
  // 8, block[0] below exists.
  if (n <= 0 || n > 520 || n % 8 != 0) Server().Engine().RaiseError(KORVEX_REMOTEINVLOGIN);
  std::vector<uint8_t> block = in.ReadBytes(n);
  if (static_cast<int32_t>(block.size()) != n) Server().Engine().RaiseError(KORVEX_REMOTEINVLOGIN);
  std::unique_ptr<TCipherContext> cipher = Server().NewConnectionCipher();
  Server().Engine().DecryptBuffer(*cipher, block.data(), n);
  const size_t userLength = block[0];
  std::string user, password;
  // The block holds a length byte and the name, then a length byte and the password. In a block of
  // 16 with lengths 3 and 5, the password starts at byte 5 and the texts end at 10. A length that
  // reaches past the block leaves its text empty, and the login check then decides.
  if (1 + userLength < block.size()) {
    user.assign(reinterpret_cast<const char*>(block.data() + 1), userLength);
    const size_t passwordLength = block[1 + userLength];
    if (2 + userLength + passwordLength <= block.size())
      password.assign(reinterpret_cast<const char*>(block.data() + 2 + userLength), passwordLength);
  }
  // Both texts are copied out by now, so the decrypted block is wiped here; the password copy is
  // wiped once the checks are done.
  std::fill(block.begin(), block.end(), 0);
  TConfiguration& configuration = Server().Configuration();
  uint16_t code = 0;
  // The user is passed on its own because the session has no user name until the login succeeds,
  // and refusals should still tell who tried.
  auto log = [&](TLogKind kind, TLogCategory category, const char* text) {
    Server().LogEvent(kind, category, session, RQ_LOGIN, user, ClientAddress(), Encrypted(), ClientVersion(), text);
  };
  const char* invalid = IsAdmin() ? "Invalid admin login" : "Invalid login";
  TLoginGuard& guard = Server().LoginGuard();
  // One reading of the clock serves both the back-off test and the record of a failure, so the two
  // agree about the time of this attempt.
  const auto now = platform::os::MonotonicClock::now();
  if (!IsAdmin() && configuration.GetSettings().DenyLogins) {
    code = KORVEX_REMOTENOLOGIN;
    log(TLogKind::Warning, TLogCategory::LoginDenied, "Login denied");
  } else if (!guard.MayTry(ClientAddress(), user, now)) {
    // Backing off: refused without looking at the password (logged when the
    // back-off began).
    code = KORVEX_REMOTEINVLOGIN;
    ++loginFailures_;
  } else if (!configuration.CheckLogin(user, password)) {
    code = KORVEX_REMOTEINVLOGIN;
    ++loginFailures_;
    log(TLogKind::Warning, TLogCategory::InvalidLogin, invalid);
    if (guard.Failed(ClientAddress(), user, now))
      log(TLogKind::Warning, TLogCategory::InvalidLogin,
          (std::string(invalid) + ", repeated failures: further attempts back off").c_str());
  } else if (IsAdmin() && !configuration.IsAdministrator(user)) {
    code = KORVEX_REMOTENOTADMIN;
    ++loginFailures_;
    log(TLogKind::Warning, TLogCategory::InvalidLogin, invalid);
  } else if (!configuration.AddUserConnection(user)) {
    code = KORVEX_REMOTEMAXCONNECT;
    log(TLogKind::Warning, TLogCategory::ConnectionRefused, "Connection rejected, max user connections reached");
  } else if (!Server().ConnectionLoggedIn(*this)) {
    // A refused login leaves the connection among those without a login.
    configuration.RemoveUserConnection(user);
    code = KORVEX_REMOTEMAXCONNECT;
    log(TLogKind::Warning, TLogCategory::ConnectionRefused, "Connection rejected, max connections reached");
  } else {
    // Set only once both counts have been granted; ServeLogout and EndSession rely on it to give
    // the user's count back once.
    userCounted_ = true;
    guard.Succeeded(ClientAddress(), user);
    LoginPortSession(*session, user);
    log(TLogKind::Information, TLogCategory::Login, IsAdmin() ? "Admin login" : "Login");
  }
  std::fill(password.begin(), password.end(), '\0');
  // A connection that keeps guessing is closed after the refusal.
  if (loginFailures_ >= Server().Limits().MaxLoginFailures) closeAfterReply_ = true;
  BeginReply(code);
  PackReply();
}

// The session is removed last, because the log line and the user's count still need it and its
// user name.
void TBaseThread::ServeLogout() {
  TBaseSession* session = Session();
  Log(TLogKind::Information, TLogCategory::Logout, "Logout", RQ_LOGOUT);
  if (userCounted_) Server().Configuration().RemoveUserConnection(session->UserName);
  userCounted_ = false;
  Server().RemoveSession(*session);
}

void TBaseThread::EndSession() {
  // Connections that never said who they are end unlogged: a flood of them
  // is told of by the refusal lines, once a second.
  TBaseSession* session = Session();
  if (session == nullptr) return;
  Log(TLogKind::Information, TLogCategory::Disconnect, PortText("Connection closed"));
  // After a refused login or a re-connection over the user's limit the flag is false and there is
  // nothing to give back. Clearing it afterwards keeps a second call from lowering the count
  // again.
  if (userCounted_) Server().Configuration().RemoveUserConnection(session->UserName);
  userCounted_ = false;
  Server().DisconnectSession(*session);
}

}  // namespace korvex
