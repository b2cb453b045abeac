/*
 * Keeps what a client owns from one request to the next: its engine session, cursors, statements,
 * reconnect token and last answer. Attach binds a connection and Detach drops it, while the
 * session itself can stay. DoConnect obtains the UserData that the later engine hooks receive. The
 * handlers set on the engine session call back into this object for passwords, directories and
 * rights, so the engine session must be freed before the object goes.
 */
#include "engine/server/server_session.h"

#include <openssl/rand.h>

#include <random>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "engine/values/md5.h"
#include "engine/values/path_names.h"
#include "engine/remote/remote_frame.h"
#include "engine/server/database_server.h"
#include "engine/server/server_thread.h"
#include "platform/os/system_info.h"
#include "platform/os/invariant.h"

namespace korvex {

void TRequestProof::Take(uint16_t code, const uint8_t* payload, size_t length) {
  code_ = code;
  // A payload of 4096 bytes is kept whole, one of 4097 becomes a 16-byte digest. The flag takes
  // part in the comparison, so a 16-byte payload never matches a digest of the same bytes.
  digested_ = length > kKeptBytes;
  if (!digested_) {
    bytes_.assign(payload, payload + length);
    return;
  }
  MD5Context context;
  MD5Init(context);
  MD5Update(context, payload, length);
  MD5Digest digest{};
  MD5Final(context, digest);
  bytes_.assign(digest.begin(), digest.end());
}

TBaseSession::TBaseSession(TDatabaseServer& server) : TSafeObject(SafeObjectKind::kSession), server_(server) {
  CreationTime = platform::os::NowUtc();
  LastActivity = CreationTime;
  if (RAND_bytes(ReconnectToken.data(), kSessionTokenLength) != 1) {
    // RAND_bytes returns 1 on success; after anything else the whole token is filled again, one
    // draw for each byte.
    std::random_device random;
    for (auto& byte : ReconnectToken) byte = static_cast<uint8_t>(random());
  }
}

TBaseSession::~TBaseSession() = default;

void TBaseSession::Attach(TBaseThread& thread) {
  thread.SetSession(this);
  // The release store pairs with the acquire in Thread(): whoever sees the pointer also sees the
  // thread's link to this session, set just above.
  thread_.store(&thread, std::memory_order_release);
  ConnectAddress = thread.ClientAddress();
  LastConnectAddress = ConnectAddress;
  ClientIdentity = thread.ClientIdentity();
  ClientNumber = thread.ClientNumber();
  Encrypted = thread.Encrypted();
  LastActivity = platform::os::NowUtc();
  KORVEX_INVARIANT(thread.Session() == this && IsConnected());
}

void TBaseSession::Detach() {
  // The hooks run first, while the address and the connection are still in place. A logged-in
  // session that is already detached returns early, so its disconnect hook does not run twice for
  // one connection.
  if (UserName.empty()) {
    DoLogout();
  } else {
    if (Thread() == nullptr) return;
    DoDisconnect();
  }
  if (TBaseThread* thread = Thread()) {
    thread->CloseConnection();
    thread->SetSession(nullptr);
    thread_.store(nullptr, std::memory_order_release);
    LastActivity = platform::os::NowUtc();
    ConnectAddress.clear();
    Encrypted = false;
  }
  KORVEX_INVARIANT(!IsConnected());
}

TServerSession::TServerSession(TDatabaseServer& server) : TBaseSession(server) {
  engineSession_ = server.Engine().CreateSession();
  engineSession_->SetPrivateDirectory(server.Configuration().TempFolderPath());
  // The handlers reach the client through whichever connection is attached
  // when they run, so a re-attached session needs nothing re-pointed.
  engineSession_->SetPasswordHandler([this](TDataSession&, bool& continueFlag) {
    // False stands unless the client answers, so with no connection or a failed callback the
    // engine is told not to continue.
    continueFlag = false;
    TBaseThread* thread = Thread();
    if (thread != nullptr && thread->SendCallback(ckPassword, nullptr, true))
      continueFlag = thread->Request().ReadFlag();
  });
  engineSession_->SetDatabaseDirectoryHandler([this](const std::string& database, std::string& directory) {
    if (IsMemoryDirectory(database)) {
      directory = MemoryDirectory();
      return;
    }
    if (!Server().Configuration().GetDatabaseDirectory(UserName, database, directory))
      Server().Engine().RaiseError(KORVEX_REMOTENODB, {.DatabaseName = database});
  });
  engineSession_->SetDatabaseRightsHandler([this](const std::string& database, uint32_t& rights) {
    rights = DatabaseRights(database);
  });
  engineSession_->SetRightsCheckHandler([this](TDatabaseRight right, const std::string& database) {
    // The range is tested first, so RightBit is called only with a right below
    // kDatabaseRightCount.
    if (right < 0 || right >= kDatabaseRightCount || !HoldsRight(DatabaseRights(database), RightBit(right)))
      Server().Engine().RaiseError(KORVEX_REMOTENOTAUTH, {.UserName = UserName, .DatabaseName = database});
  });
}

uint32_t TServerSession::DatabaseRights(const std::string& database) const {
  // Every session holds every right on its own in-memory database.
  if (IsMemoryDirectory(database)) return TConfiguration::GetAllRights();
  return Server().Configuration().GetDatabaseRights(UserName, database);
}

TServerSession::~TServerSession() {
  // Statements and cursors go while their engine session still exists; it is freed before the
  // files of the in-memory database are deleted.
  Statements.clear();
  Cursors.clear();
  CursorFilters.clear();
  if (engineSession_ != nullptr) Server().Engine().FreeSession(engineSession_);
  // Nobody can reach this session's in-memory database any more: its files go.
  try {
    // An exception leaving a destructor would end the program, so a failed clean-up is dropped.
    TDataEngine& engine = Server().Engine();
    const std::string folder = EnsureTrailingBackslash(MemoryDirectory());
    std::vector<std::string> names;
    engine.ListFiles(true, folder + "*", names, true);
    for (const std::string& name : names) engine.DeleteFile(folder + name, true);
  } catch (...) {
  }
}

bool TServerSession::ReleaseHeld() {
  bool held = false;
  for (const auto& directory : engineSession_->Directories()) {
    // Read before ReleaseLocks, which ends the transaction.
    const bool inTransaction = directory->TransactionActive();
    // The call stands left of the || so that it is made for every directory; the other way round,
    // the directories after the first that held something would keep their locks.
    held = directory->ReleaseLocks() || held;
    if (inTransaction) LostTransactions.insert(directory->Handle());
  }
  if (!held) return false;
  HeldReleased = true;
  LastReplyFrame.clear();
  ReplayPending = false;
  return true;
}

// Handle 7 with token bytes 3f a0 1c 05 gives "s73fa01c05", the high half of each byte first. The
// token must not change during the session's life, or the destructor would look for the files in
// another folder.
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
