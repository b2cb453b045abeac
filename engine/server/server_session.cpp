#include "engine/server/server_session.h"

#include <openssl/rand.h>

#include <random>

#include "engine/base/data_engine.h"
#include "engine/base/data_session.h"
#include "engine/server/database_server.h"
#include "engine/server/server_thread.h"
#include "platform/os/system_info.h"

namespace korvex {

TBaseSession::TBaseSession(TDatabaseServer& server) : TSafeObject(SafeObjectKind::kSession), server_(server) {
  CreationTime = platform::os::NowUtc();
  LastActivity = CreationTime;
  if (RAND_bytes(ReconnectToken.data(), kSessionTokenLength) != 1) {
    std::random_device random;
    for (auto& byte : ReconnectToken) byte = static_cast<uint8_t>(random());
  }
}

TBaseSession::~TBaseSession() = default;

void TBaseSession::Attach(TBaseThread& thread) {
  thread.SetSession(this);
  thread_ = &thread;
  ConnectAddress = thread.ClientAddress();
  LastConnectAddress = ConnectAddress;
  ClientIdentity = thread.ClientIdentity();
  ClientNumber = thread.ClientNumber();
  Encrypted = thread.Encrypted();
  LastActivity = platform::os::NowUtc();
}

void TBaseSession::Detach() {
  if (UserName.empty()) {
    DoLogout();
  } else {
    if (thread_ == nullptr) return;
    DoDisconnect();
  }
  if (thread_ != nullptr) {
    thread_->CloseConnection();
    thread_->SetSession(nullptr);
    thread_ = nullptr;
    LastActivity = platform::os::NowUtc();
    ConnectAddress.clear();
    Encrypted = false;
  }
}

TServerSession::TServerSession(TDatabaseServer& server) : TBaseSession(server) {
  engineSession_ = server.Engine().CreateSession();
  engineSession_->SetPrivateDirectory(server.Configuration().GetSettings().TempFolder);
}

TServerSession::~TServerSession() {
  if (engineSession_ != nullptr) Server().Engine().FreeSession(engineSession_);
}

std::string TServerSession::MemoryDirectory() const {
  static const char digits[] = "0123456789abcdef";
  std::string tag;
  for (int i = 0; i < 4; ++i) {
    tag += digits[ReconnectToken[static_cast<size_t>(i)] >> 4];
    tag += digits[ReconnectToken[static_cast<size_t>(i)] & 15];
  }
  return "s" + std::to_string(Handle()) + tag;
}

void TServerSession::DoConnect() { UserData = Server().Engine().DoServerConnect(Encrypted, ConnectAddress); }
void TServerSession::DoReconnect() { Server().Engine().DoServerReconnect(Encrypted, ConnectAddress, UserData); }
void TServerSession::DoLogin() { Server().Engine().DoServerLogin(UserName, UserData); }
void TServerSession::DoLogout() { Server().Engine().DoServerLogout(UserData); }
void TServerSession::DoDisconnect() { Server().Engine().DoServerDisconnect(UserData, LastConnectAddress); }

}  // namespace korvex
