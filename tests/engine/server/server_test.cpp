#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/remote/data_socket.h"
#include "engine/values/engine_errors.h"
#include "engine/remote/remote_connection.h"
#include "engine/remote/remote_frame.h"
#include "engine/server/database_server.h"
#include "engine/server/login_guard.h"
#include "engine/server/server_session.h"
#include "tests/support/engine_test_support.h"
#include "platform/os/socket_calls.h"
#include "tests/support/test_clock.h"
#include "tests/engine/server/program_run.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::ErrorOf;
#ifdef KORVEX_SERVER_PROGRAM
using testing_support::ProgramRun;
#endif

// A server on 127.0.0.1 with free ports, its configuration in a folder of its
// own. Server and clients run on a test clock: time-outs, pings and sweeps
// come when a test lets the time pass.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("korvex_server_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    engine.SetIsServer(true);
    TServerHooks hooks;
    hooks.OnServerLogEvent = [this](const TServerLogRecord& record) {
      std::lock_guard guard(logLock);
      log.emplace_back(reinterpret_cast<const char*>(record.data() + 11), record[10]);
    };
    hooks.OnServerProcedure = [this](TSessionInternalMode* session, const std::string&, std::vector<uint8_t>&,
                                     std::vector<uint8_t>&) {
      procedureSession = dynamic_cast<TDataSession*>(session);
      ++procedureRuns;
      if (duringProcedure) duringProcedure();
    };
    hooks.OnServerStart = [this] { ++serverStarts; };
    hooks.OnServerStop = [this] { ++serverStops; };
    engine.SetServerHooks(hooks);
  }
  void TearDown() override {
    server.reset();
    fs::remove_all(folder);
  }
  void Start(std::function<void(TServerSettings&, TServerLimits&)> adjust = nullptr) {
    TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerConfigFileName = (folder / "dezeru.scf").string();
    settings.ServerName = "Prueba";
    TServerLimits limits;
    limits.FirstAdministratorPassword = "Adm1n-prueba";
    if (adjust) adjust(settings, limits);
    server = std::make_unique<TDatabaseServer>(engine, settings, limits);
    server->StartAdminServer();
    server->StartMainServer();
  }
  std::unique_ptr<TRemoteConnection> Client(const std::string& user = "Admin",
                                            const std::string& password = "Adm1n-prueba") {
    auto client = std::make_unique<TRemoteConnection>(&engine);
    client->Settings().RemoteAddress = "127.0.0.1";
    client->Settings().RemotePort = server->MainPort();
    client->Settings().RemoteUser = user;
    client->Settings().RemotePassword = password;
    client->Settings().RemoteTimeout = 10;
    return client;
  }
  std::string Log() {
    std::lock_guard guard(logLock);
    std::string all;
    for (const auto& line : log) all += line + "\n";
    return all;
  }

  TDataEngine engine;
  fs::path folder;
  testing_support::TestClock clock;
  std::unique_ptr<TDatabaseServer> server;
  std::mutex logLock;
  std::vector<std::string> log;
  std::atomic<int> procedureRuns{0};
  std::function<void()> duringProcedure;
  TDataSession* procedureSession = nullptr;
  std::atomic<int> serverStarts{0};
  std::atomic<int> serverStops{0};
};

// Milliseconds of the slowest of the fastest 99 % of the samples.
double P99(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// A hand-made client for frames our client never sends.
class RawClient {
 public:
  RawClient(TDataEngine& engine, uint16_t port) : engine_(engine) { EXPECT_TRUE(socket_.Open("", "127.0.0.1", port, "")); }
  // From another loopback address (127.0.0.2 and so on), as a second computer.
  RawClient(TDataEngine& engine, uint16_t port, const char* from) : socket_(ConnectFrom(from, port)), engine_(engine) {}
  static int ConnectFrom(const char* from, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{}, target{};
    source.sin_family = target.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    target.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  bool Open() const { return socket_.IsOpen(); }
  uint16_t Send(uint16_t code, const std::function<void(TFrameWriter&)>& items = nullptr) {
    TFrameWriter writer;
    writer.Begin(code);
    if (items) items(writer);
    writer.Complete(engine_, 0, kRemoteServerVersion, nullptr);
    if (!socket_.SendAll(writer.Data(), static_cast<size_t>(writer.TotalLength()))) return 0xFFFF;
    if (code == RQ_PING) return 0;
    std::vector<uint8_t> frame;
    TReceiveLimits limits;
    limits.TimeoutMs = 5000;
    if (ReceiveFrame(engine_, socket_, limits, frame, nullptr, 0) != rrReceived) return 0xFFFF;
    reply.Accept(engine_, std::move(frame), nullptr);
    return reply.Code();
  }
  // A whole frame made beforehand; the reply's code (0xFFFF when none came
  // within the wait).
  uint16_t SendBytes(const std::vector<uint8_t>& frame, int waitMs = 20000) {
    if (!socket_.SendAll(frame.data(), frame.size())) return 0xFFFF;
    std::vector<uint8_t> answer;
    TReceiveLimits limits;
    limits.TimeoutMs = waitMs;
    if (ReceiveFrame(engine_, socket_, limits, answer, nullptr, 0) != rrReceived) return 0xFFFF;
    reply.Accept(engine_, std::move(answer), nullptr);
    return reply.Code();
  }
  uint16_t Connect(int64_t version = kRemoteClientVersion) {
    return Send(RQ_CONNECTPARAMS, [&](TFrameWriter& w) {
      w.WriteInt64(version);
      w.WriteFlag(false);
      w.WriteText(TRemoteConnection::ClientIdentity());
      w.WriteUInt32(TRemoteConnection::ClientTag());
    });
  }
  // The login block, enciphered with the default encryption password.
  uint16_t Login(const std::string& user, const std::string& password) {
    const int32_t n = static_cast<int32_t>((user.size() + password.size() + 2 + 7) / 8 * 8);
    std::vector<uint8_t> block(static_cast<size_t>(n), 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    const MD5Digest key = MD5OfString(kDefaultRemoteEncryptionPassword);
    auto cipher = engine_.CryptoInit(key.data(), 16);
    engine_.EncryptBuffer(*cipher, block.data(), n);
    return Send(RQ_LOGIN, [&](TFrameWriter& w) {
      w.WriteInt32(n);
      w.WriteItem(block.data(), n);
    });
  }
  // True when the server has closed the connection.
  bool Closed() {
    if (socket_.WaitForData(0) != 1) return false;
    char byte;
    return socket_.ReceiveSome(&byte, 1) <= 0;
  }
  // True once the server turned the connection away: a refusal frame came
  // unasked (the server too busy: the client may try again), or it closed.
  bool TurnedAway() {
    if (turnedAway_ || socket_.WaitForData(0) != 1) return turnedAway_;
    std::vector<uint8_t> frame;
    TReceiveLimits limits;
    limits.TimeoutMs = 5000;
    if (ReceiveFrame(engine_, socket_, limits, frame, nullptr, 0) != rrReceived) return turnedAway_ = true;
    reply.Accept(engine_, std::move(frame), nullptr);
    return turnedAway_ = reply.Code() == KORVEX_REMOTEMAXCONNECT;
  }
  bool TurnedAwayAtOnce() {
    for (int i = 0; i < 200 && !TurnedAway(); ++i) std::this_thread::sleep_for(10ms);
    return TurnedAway();
  }
  // True when the server closes the connection without waiting for time to pass.
  bool ClosedAtOnce() {
    for (int i = 0; i < 200 && !Closed(); ++i) std::this_thread::sleep_for(10ms);
    return Closed();
  }
  TDataSocket socket_;
  TFrameReader reply;

 private:
  TDataEngine& engine_;
  bool turnedAway_ = false;
};

TEST_F(ServerTest, ConnectsLogsInAndAnswersWithEncryptionAndCompression) {
  Start();
  for (bool encrypted : {false, true}) {
    auto client = Client();
    client->Settings().RemoteEncryption = encrypted;
    client->Settings().RemoteCompression = 6;
    client->Connect();
    EXPECT_NE(client->SessionHandle(), 0u);
    EXPECT_EQ(client->ServerVersion(), kRemoteServerVersion);
    EXPECT_EQ(client->ServerExtra(), 3);
    client->Login();
    EXPECT_TRUE(client->LoggedIn());
    double now = 0;
    client->Call(RQ_GETUTCDATETIME, nullptr, [&](TFrameReader& r) { now = r.ReadDouble(); });
    EXPECT_GT(now, 40000.0);
    std::string name;
    client->Call(RQ_GETSERVERNAME, nullptr, [&](TFrameReader& r) { name = r.ReadText(); });
    EXPECT_EQ(name, "Prueba");
    client->SendSessionParams({.ForceBufferFlush = true,
                               .StrictChangeDetection = false,
                               .LockRetryCount = 5,
                               .LockWaitTime = 50,
                               .LockProtocol = 1,
                               .ProgressSteps = 10});
    client->Logout();
    EXPECT_FALSE(client->Connected());
  }
  EXPECT_EQ(Log().find("Adm1n-prueba"), std::string::npos);
  EXPECT_NE(Log().find("Login"), std::string::npos);
}

TEST_F(ServerTest, ConnectRefusals) {
  Start([](TServerSettings& settings, TServerLimits&) { settings.ServerEncryptedOnly = true; });
  {
    auto plain = Client();
    EXPECT_EQ(ErrorOf([&] { plain->Connect(); }), KORVEX_REMOTEENCRYPTREQ);
    EXPECT_FALSE(plain->Connected());
    RawClient old(engine, server->MainPort());
    EXPECT_EQ(old.Connect(39900), KORVEX_REMOTEVERSION);
    EXPECT_TRUE(old.ClosedAtOnce());
  }
  server.reset();
  Start();
  TServerConfigSettings settings = server->Configuration().GetSettings();
  settings.MaxConnections = 1;
  server->Configuration().SetSettings(settings);
  // The limit counts logged-in connections: one that never logs in takes
  // no place of it.
  auto idle = Client();
  idle->Connect();
  auto first = Client();
  first->Connect();
  first->Login();
  auto second = Client();
  EXPECT_EQ(ErrorOf([&] { second->Connect(); }), KORVEX_REMOTEMAXCONNECT);
  first->Disconnect();
  idle->Disconnect();

  settings.MaxConnections = 100;
  settings.AuthorizedAddresses = {"10.*"};
  server->Configuration().SetSettings(settings);
  auto blocked = Client();
  EXPECT_EQ(ErrorOf([&] { blocked->Connect(); }), KORVEX_REMOTEADDRESSBLOCK);
  const std::string log = Log();
  EXPECT_NE(log.find("Connection rejected, encrypted connection required"), std::string::npos);
  EXPECT_NE(log.find("Connection rejected, address is blocked"), std::string::npos);
}

TEST_F(ServerTest, ClientVersionsAndTheConnectReply) {
  Start();
  struct Case {
    int64_t version;
    uint16_t code;
    bool extra;  // the value 3 that clients from 4.23 on get
  };
  for (const Case& c : {Case{39999, KORVEX_REMOTEVERSION, false}, Case{40000, 0, false}, Case{42200, 0, false},
                        Case{42300, 0, true}, Case{49999, 0, true}, Case{50000, KORVEX_REMOTEVERSION, false}}) {
    SCOPED_TRACE(c.version);
    RawClient raw(engine, server->MainPort());
    ASSERT_EQ(raw.Connect(c.version), c.code);
    if (c.code != 0) {
      EXPECT_TRUE(raw.reply.AtEnd());
      EXPECT_TRUE(raw.ClosedAtOnce());
      continue;
    }
    EXPECT_NE(raw.reply.ReadUInt32(), 0u);
    EXPECT_EQ(raw.reply.ReadInt64(), kRemoteServerVersion);
    if (c.extra) {
      EXPECT_EQ(raw.reply.ReadInt32(), 3);
    }
    EXPECT_EQ(raw.reply.ReadText().size(), 11u);
  }
  EXPECT_NE(Log().find("Connection rejected, incorrect client version"), std::string::npos);
}

TEST_F(ServerTest, OlderClientsGetTheItemsOfTheirVersion) {
  Start();
  RawClient old(engine, server->MainPort());
  ASSERT_EQ(old.Connect(40500), 0);
  ASSERT_EQ(old.Login("Admin", "Adm1n-prueba"), 0);
  // Before 4.17 no keep-tables-open flag follows the name, before 4.06 no
  // table list follows the directory handle.
  ASSERT_EQ(old.Send(RQ_OPENDATADIR, [](TFrameWriter& w) { w.WriteText("Memory"); }), 0);
  const uint32_t handle = old.reply.ReadUInt32();
  EXPECT_EQ(old.Send(RQ_STARTTRANS, [&](TFrameWriter& w) { w.WriteUInt32(handle); }), 0);
  EXPECT_EQ(old.Send(RQ_COMMITTRANS,
                     [&](TFrameWriter& w) {
                       w.WriteUInt32(handle);
                       w.WriteFlag(true);
                       w.WriteFlag(false);
                     }),
            0);
  // Error replies before 4.09 carry the eight texts without line and column.
  ASSERT_EQ(old.Send(RQ_GETTABLENAMES, [&](TFrameWriter& w) { w.WriteUInt32(handle + 1); }), KORVEX_REMOTEINVREQUEST);
  for (int i = 0; i < 8; ++i) old.reply.ReadText();
  EXPECT_TRUE(old.reply.AtEnd());

  RawClient recent(engine, server->MainPort());
  ASSERT_EQ(recent.Connect(40900), 0);
  ASSERT_EQ(recent.Send(RQ_GETTABLENAMES, [&](TFrameWriter& w) { w.WriteUInt32(handle); }), KORVEX_REMOTEINVREQUEST);
  for (int i = 0; i < 8; ++i) recent.reply.ReadText();
  EXPECT_EQ(recent.reply.ReadInt32(), 0);
  EXPECT_EQ(recent.reply.ReadInt32(), 0);
  EXPECT_TRUE(recent.reply.AtEnd());
}

TEST_F(ServerTest, LoginRefusalsAndTheUsersConnectionLimit) {
  Start();
  ASSERT_TRUE(server->Configuration().AddUser("uno", "clave", "", false, 1));
  TServerConfigSettings settings = server->Configuration().GetSettings();
  settings.DenyLogins = true;
  server->Configuration().SetSettings(settings);
  auto denied = Client("uno", "clave");
  denied->Connect();  // connecting is still allowed
  EXPECT_EQ(ErrorOf([&] { denied->Login(); }), KORVEX_REMOTENOLOGIN);
  EXPECT_NE(Log().find("Login denied"), std::string::npos);
  settings.DenyLogins = false;
  server->Configuration().SetSettings(settings);

  auto first = Client("uno", "clave");
  first->Connect();
  first->Login();
  auto second = Client("uno", "clave");
  second->Connect();
  EXPECT_EQ(ErrorOf([&] { second->Login(); }), KORVEX_REMOTEMAXCONNECT);

  // The first connection breaks and another process takes the one allowed
  // connection meanwhile: the re-attach is refused.
  first->Socket()->Shutdown();
  for (int i = 0; i < 100 && server->ConnectedSessionCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto third = Client("uno", "clave");
  third->Connect();
  third->Login();
  first->Settings().BusyRetries = 0;
  EXPECT_EQ(ErrorOf([&] { first->Call(RQ_GETUTCDATETIME, nullptr); }), KORVEX_REMOTEMAXCONNECT);
  // Nor does the refused re-attach give the user's connection back.
  auto fourth = Client("uno", "clave");
  fourth->Settings().BusyRetries = 0;
  fourth->Connect();
  EXPECT_EQ(ErrorOf([&] { fourth->Login(); }), KORVEX_REMOTEMAXCONNECT);
  third->Logout();
}

TEST_F(ServerTest, ProcedureProgressReachesTheClientAndItsAnswerComesBack) {
  Start();
  ASSERT_TRUE(server->Configuration().AddProcedure("Largo", ""));
  auto client = Client();
  client->Connect();
  client->Login();
  std::string status;
  int percent = -1;
  client->Handlers().OnRemoteProcedureProgress = [&](const std::string& text, int done, bool& abort) {
    status = text;
    percent = done;
    abort = true;
  };
  bool abortSeen = false;
  duringProcedure = [&] {
    bool abort = false;
    procedureSession->ProcedureProgressHandler()("A medias", 50, abort);
    abortSeen = abort;
  };
  client->Call(RQ_PROCEDURE, [](TFrameWriter& w) {
    w.WriteText("Largo");
    w.WriteInt16(0);
  });
  EXPECT_EQ(status, "A medias");
  EXPECT_EQ(percent, 50);
  EXPECT_TRUE(abortSeen);
  // The answer went in a frame of its own: a resend would repeat the request.
  EXPECT_EQ(client->GetRequestCode(), RQ_PROCEDURE);
}

TEST_F(ServerTest, ThreeBadPasswordsThenAGoodLoginOnTheSameConnection) {
  Start();
  auto client = Client("Admin", "mala");
  client->Connect();
  int asked = 0;
  client->Handlers().OnRemoteLogin = [&](std::string& user, std::string& password, bool& go) {
    ++asked;
    user = "Admin";
    password = asked < 2 ? "otra mala" : "Adm1n-prueba";
    go = true;
  };
  client->Login();  // refused twice, the third attempt is good
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(client->LoggedIn());

  auto stubborn = Client("Admin", "mala");
  stubborn->Connect();
  stubborn->Handlers().OnRemoteLogin = [](std::string& user, std::string& password, bool& go) {
    user = "Admin";
    password = "mala";
    go = true;
  };
  EXPECT_EQ(ErrorOf([&] { stubborn->Login(); }), KORVEX_REMOTEINVLOGIN);
  EXPECT_FALSE(stubborn->Connected());

  // The server itself keeps the connection after refused logins.
  auto manual = Client("Admin", "Adm1n-prueba");
  manual->Connect();
  for (int i = 0; i < 3; ++i) {
    manual->Lock();
    manual->BeginRequest();
    manual->SetRequestCode(RQ_LOGIN);
    std::vector<uint8_t> block(16, 0);
    block[0] = 1;
    block[1] = 'x';
    block[2] = 1;
    block[3] = 'y';
    manual->WriteRequestItem("\x10\0\0\0", 4);
    manual->WriteRequestItem(block.data(), 16);
    manual->SendRequest();
    manual->GetReply();
    EXPECT_EQ(manual->GetReplyCode(), KORVEX_REMOTEINVLOGIN);
    manual->Unlock();
  }
  manual->Login();
  EXPECT_TRUE(manual->LoggedIn());

  // A different encryption password cannot log in.
  auto foreign = Client();
  foreign->Settings().RemoteEncryptionPassword = "otra";
  foreign->Connect();
  EXPECT_EQ(ErrorOf([&] { foreign->Login(); }), KORVEX_REMOTEINVLOGIN);
}

TEST_F(ServerTest, RequestsOutOfOrderAndSecondLoginAreRefused) {
  Start();
  RawClient raw(engine, server->MainPort());
  EXPECT_EQ(raw.Send(RQ_LOGIN, [](TFrameWriter& w) { w.WriteInt32(8); }), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(server->SessionCount(), 0u);
  EXPECT_EQ(raw.Connect(), 0);
  EXPECT_EQ(raw.Send(RQ_GETUTCDATETIME), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(raw.Send(4321), KORVEX_REMOTEINVREQUEST);
  // A second CONNECT or RECONNECT on the open connection is refused before it
  // changes anything: the refusal comes in clear, with the first version's items.
  for (uint16_t code : {RQ_CONNECTPARAMS, RQ_RECONNECT}) {
    RawClient twice(engine, server->MainPort());
    ASSERT_EQ(twice.Connect(), 0);
    EXPECT_EQ(twice.Send(code,
                         [&](TFrameWriter& w) {
                           w.WriteInt64(40800);
                           if (code == RQ_RECONNECT) w.WriteUInt32(1);
                           w.WriteFlag(true);
                           w.WriteText("otro");
                           w.WriteUInt32(7);
                         }),
              KORVEX_REMOTEINVREQUEST);
    for (int i = 0; i < 10; ++i) twice.reply.ReadText();
    EXPECT_TRUE(twice.reply.AtEnd());
    EXPECT_TRUE(twice.ClosedAtOnce());
  }

  auto client = Client();
  client->Connect();
  client->Login();
  client->Lock();
  client->BeginRequest();
  client->SetRequestCode(RQ_LOGIN);
  client->Request().WriteInt32(8);
  client->Request().WriteItem("12345678", 8);
  client->SendRequest();
  client->GetReply();
  EXPECT_EQ(client->GetReplyCode(), KORVEX_REMOTEINVREQUEST);
  client->Unlock();
}

TEST_F(ServerTest, DirectoryHandlesBelongToTheirSession) {
  Start();
  auto a = Client();
  a->Connect();
  a->Login();
  auto b = Client();
  b->Connect();
  b->Login();
  uint32_t handle = 0;
  a->Call(
      RQ_OPENDATADIR,
      [](TFrameWriter& w) {
        w.WriteText("memory");
        w.WriteFlag(false);
      },
      [&](TFrameReader& r) { handle = r.ReadUInt32(); });
  std::vector<std::string> names;
  a->Call(RQ_GETTABLENAMES, [&](TFrameWriter& w) { w.WriteUInt32(handle); });
  EXPECT_EQ(ErrorOf([&] { b->Call(RQ_GETTABLENAMES, [&](TFrameWriter& w) { w.WriteUInt32(handle); }); }),
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] { b->Call(RQ_CLOSEDATADIR, [&](TFrameWriter& w) { w.WriteUInt32(handle + 1); }); }),
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(ErrorOf([&] {
              b->Call(RQ_OPENDATADIR, [](TFrameWriter& w) {
                w.WriteText("NoExiste");
                w.WriteFlag(false);
              });
            }),
            KORVEX_REMOTENODB);
  a->Call(RQ_CLOSEDATADIR, [&](TFrameWriter& w) { w.WriteUInt32(handle); });
  EXPECT_EQ(ErrorOf([&] { a->Call(RQ_GETTABLENAMES, [&](TFrameWriter& w) { w.WriteUInt32(handle); }); }),
            KORVEX_REMOTEINVREQUEST);
}

TEST_F(ServerTest, RequestInFlightWhenTheConnectionDiesRunsOnce) {
  Start([](TServerSettings&, TServerLimits&) {});
  server->Configuration().AddProcedure("Contar", "");
  auto client = Client();
  client->Connect();
  client->Login();
  // The connection breaks after the server ran the request, before the answer arrives.
  duringProcedure = [&] {
    if (procedureRuns == 1) client->Socket()->Shutdown();
  };
  int reconnects = 0;
  client->Handlers().OnRemoteReconnect = [&](bool& go, bool&) {
    ++reconnects;
    go = true;
  };
  int16_t count = -1;
  client->Call(
      RQ_PROCEDURE,
      [](TFrameWriter& w) {
        w.WriteText("Contar");
        w.WriteInt16(0);
      },
      [&](TFrameReader& r) { count = r.ReadInt16(); });
  EXPECT_EQ(count, 0);
  EXPECT_EQ(procedureRuns.load(), 1);
  EXPECT_EQ(reconnects, 1);
  // The session goes on.
  client->Call(RQ_PROCEDURE, [](TFrameWriter& w) {
    w.WriteText("Contar");
    w.WriteInt16(0);
  });
  EXPECT_EQ(procedureRuns.load(), 2);
  EXPECT_NE(Log().find("Re-connection accepted"), std::string::npos);
}

TEST_F(ServerTest, AClientSendOrReceiveThatFailsReconnectsAndRunsTheRequestOnce) {
  // Installed before the server starts and removed after it stopped.
  std::atomic<int> clientSocket{-1};
  std::atomic<bool> failSend{false};
  std::atomic<bool> failReceive{false};
  platform::os::SocketCalls calls = platform::os::ActiveSocketCalls();
  calls.send = [&, send = calls.send](int fd, const void* bytes, size_t count) -> ssize_t {
    if (fd == clientSocket.load() && failSend.exchange(false)) {
      errno = EPIPE;
      return -1;
    }
    return send(fd, bytes, count);
  };
  calls.receive = [&, receive = calls.receive](int fd, void* bytes, size_t count) -> ssize_t {
    if (fd == clientSocket.load() && failReceive.exchange(false)) {
      errno = ECONNRESET;
      return -1;
    }
    return receive(fd, bytes, count);
  };
  calls.receiveNow = [&, receiveNow = calls.receiveNow](int fd, void* bytes, size_t count) -> ssize_t {
    if (fd == clientSocket.load() && failReceive.exchange(false)) {
      errno = ECONNRESET;
      return -1;
    }
    return receiveNow(fd, bytes, count);
  };
  platform::os::ScopedSocketCalls faulty(calls);
  Start();
  ASSERT_TRUE(server->Configuration().AddProcedure("Contar", ""));
  auto client = Client();
  client->Connect();
  client->Login();
  int reconnects = 0;
  client->Handlers().OnRemoteReconnect = [&](bool& go, bool&) {
    ++reconnects;
    go = true;
  };
  for (std::atomic<bool>* fault : {&failSend, &failReceive}) {
    clientSocket = client->Socket()->Descriptor();
    const int runsBefore = procedureRuns;
    const int reconnectsBefore = reconnects;
    *fault = true;
    client->Call(RQ_PROCEDURE, [](TFrameWriter& w) {
      w.WriteText("Contar");
      w.WriteInt16(0);
    });
    EXPECT_FALSE(fault->load());
    EXPECT_EQ(procedureRuns - runsBefore, 1);
    EXPECT_EQ(reconnects - reconnectsBefore, 1);
  }
  client.reset();
  server.reset();
}

TEST_F(ServerTest, ReconnectHandlerCanStopAskingUntilTheNextConnect) {
  Start();
  auto client = Client();
  client->Connect();
  client->Login();
  int asked = 0;
  client->Handlers().OnRemoteReconnect = [&](bool& go, bool& stopAsking) {
    ++asked;
    go = false;
    stopAsking = true;
  };
  client->Socket()->Shutdown();
  EXPECT_THROW(client->Call(RQ_GETUTCDATETIME, nullptr), ERemoteSilentAbort);
  EXPECT_EQ(asked, 1);
  EXPECT_THROW(client->EnsureConnected(), ERemoteSilentAbort);
  EXPECT_EQ(asked, 1);  // not asked again

  // A new connection asks again.
  client->Disconnect();
  client->Connect();
  client->Socket()->Shutdown();
  EXPECT_THROW(client->Call(RQ_GETUTCDATETIME, nullptr), ERemoteSilentAbort);
  EXPECT_EQ(asked, 2);
}

TEST_F(ServerTest, SlowRepliesGoToTheTimeoutHandler) {
  Start();
  ASSERT_TRUE(server->Configuration().AddProcedure("Lento", ""));
  // The procedure lasts until the client has given up waiting for it.
  std::atomic<bool> clientGaveUp{false};
  duringProcedure = [&] {
    clientGaveUp = false;
    EXPECT_TRUE(clock.AdvanceUntil([&] { return clientGaveUp.load(); }, 100ms, 30s));
  };
  auto call = [](TRemoteConnection& client) {
    client.Call(RQ_PROCEDURE, [](TFrameWriter& w) {
      w.WriteText("Lento");
      w.WriteInt16(0);
    });
  };
  // Staying connected waits on until the reply comes.
  auto patient = Client();
  patient->Settings().RemoteTimeout = 1;
  patient->Connect();
  patient->Login();
  int waits = 0;
  patient->Handlers().OnRemoteTimeout = [&](bool& stay) {
    ++waits;
    stay = true;
    clientGaveUp = true;
  };
  call(*patient);
  EXPECT_GE(waits, 1);

  // Not staying ends the request silently, without a reconnect.
  auto impatient = Client();
  impatient->Settings().RemoteTimeout = 1;
  impatient->Connect();
  impatient->Login();
  int reconnects = 0;
  impatient->Handlers().OnRemoteTimeout = [&](bool& stay) {
    stay = false;
    clientGaveUp = true;
  };
  impatient->Handlers().OnRemoteReconnect = [&](bool&, bool&) { ++reconnects; };
  EXPECT_THROW(call(*impatient), ERemoteSilentAbort);
  EXPECT_FALSE(impatient->Connected());
  EXPECT_EQ(reconnects, 0);

  // Without a handler the connection counts as lost: the request goes again
  // on a new connection and is answered without running twice.
  auto plain = Client();
  plain->Settings().RemoteTimeout = 1;
  plain->Connect();
  plain->Login();
  plain->Handlers().OnRemoteReconnect = [&](bool& go, bool&) {
    go = true;
    clientGaveUp = true;
  };
  const int before = procedureRuns;
  call(*plain);
  EXPECT_EQ(procedureRuns - before, 1);
  EXPECT_NE(Log().find("Re-connection accepted"), std::string::npos);
}

TEST_F(ServerTest, PingsKeepAnIdleSessionAndShowInTheTrace) {
  Start();
  auto client = Client();
  std::mutex lock;
  std::vector<TRemoteTraceRecord> trace;
  client->Settings().RemoteTrace = true;
  client->Handlers().OnRemoteTrace = [&](const TRemoteTraceRecord& record) {
    std::lock_guard guard(lock);
    trace.push_back(record);
  };
  client->Connect();
  client->Login();
  client->SetRemotePingInterval(1);
  client->SetRemotePing(true);
  client->SetRemotePingInterval(1);  // restarting leaves one ping running
  auto pings = [&] {
    std::lock_guard guard(lock);
    return std::count_if(trace.begin(), trace.end(),
                         [](const TRemoteTraceRecord& r) { return r.Kind == rtRequestSent && r.RequestCode == RQ_PING; });
  };
  // One ping a second: three take three seconds at least.
  const auto start = platform::os::MonotonicClock::now();
  ASSERT_TRUE(clock.AdvanceUntil([&] { return pings() >= 3; }, 50ms, 60s));
  EXPECT_GE(platform::os::MonotonicClock::now() - start, 3s);
  client->SetRemotePing(false);
  const auto sent = pings();
  clock.Advance(5s);
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pings(), sent);
  // The session answers as before.
  client->Call(RQ_GETUTCDATETIME, nullptr);
  client->Logout();
  std::lock_guard guard(lock);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front().Kind, rtConnect);
  EXPECT_EQ(trace.back().Kind, rtDisconnect);
  const auto reply = std::find_if(trace.begin(), trace.end(), [](const TRemoteTraceRecord& r) {
    return r.Kind == rtReplyReceived && r.ReplyCode == 0 && r.ReplySize >= 32;
  });
  EXPECT_NE(reply, trace.end());
  const auto request = std::find_if(trace.begin(), trace.end(), [](const TRemoteTraceRecord& r) {
    return r.Kind == rtRequestSent && r.RequestCode == RQ_GETUTCDATETIME;
  });
  ASSERT_NE(request, trace.end());
  EXPECT_EQ(request->RequestName, "REQUEST_GETUTCDATETIME");
}

TEST_F(ServerTest, ReconnectNeedsTheTokenAndTheSameClient) {
  Start();
  auto client = Client();
  client->Connect();
  client->Login();
  const uint32_t handle = client->SessionHandle();
  client->Socket()->Shutdown();
  for (int i = 0; i < 100 && server->ConnectedSessionCount() != 0; ++i) std::this_thread::sleep_for(20ms);
  auto reconnect = [&](const std::vector<uint8_t>& token, const std::string& identity) {
    RawClient raw(engine, server->MainPort());
    return raw.Send(RQ_RECONNECT, [&](TFrameWriter& w) {
      w.WriteInt64(kRemoteClientVersion);
      w.WriteUInt32(handle);
      w.WriteFlag(false);
      w.WriteText(identity);
      w.WriteUInt32(TRemoteConnection::ClientTag());
      if (!token.empty()) {
        w.WriteItem(token.data(), static_cast<int32_t>(token.size()));
        w.WriteUInt32(0);
      }
    });
  };
  EXPECT_EQ(reconnect({}, TRemoteConnection::ClientIdentity()), KORVEX_REMOTECONNECT);
  EXPECT_EQ(reconnect(std::vector<uint8_t>(16, 0), TRemoteConnection::ClientIdentity()), KORVEX_REMOTECONNECT);
  EXPECT_NE(Log().find("Re-connection rejected, session not found"), std::string::npos);
  // The real client still gets its session back.
  double now = 0;
  client->Call(RQ_GETUTCDATETIME, nullptr, [&](TFrameReader& r) { now = r.ReadDouble(); });
  EXPECT_GT(now, 0);
  EXPECT_EQ(client->SessionHandle(), handle);
}

TEST_F(ServerTest, SilentOrCrowdingClientsAreCutOff) {
  Start([](TServerSettings&, TServerLimits& limits) {
    limits.PreLoginTimeoutMs = 300;
    limits.MaxPendingConnections = 4;
  });
  RawClient silent(engine, server->MainPort());
  const auto start = platform::os::MonotonicClock::now();
  // The server's clock stops just past the deadline; the cut gets real time.
  clock.AdvanceUntil([&] { return silent.Closed(); }, 20ms, 400ms);
  auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  EXPECT_TRUE(waitFor([&] { return silent.Closed(); }));
  EXPECT_GE(platform::os::MonotonicClock::now() - start, 300ms);
  EXPECT_TRUE(waitFor([&] { return server->RunningConnectionCount(false) == 0; }));

  // Four that sent a connect frame but no login fill the pool of
  // connections without a login: a frame that is not a login keeps no
  // place, so each newcomer takes the place of the oldest.
  std::vector<std::unique_ptr<RawClient>> crowd;
  for (int i = 0; i < 4; ++i) {
    crowd.push_back(std::make_unique<RawClient>(engine, server->MainPort()));
    EXPECT_EQ(crowd.back()->Connect(), 0);
  }
  RawClient silentOne(engine, server->MainPort());
  EXPECT_TRUE(crowd[0]->TurnedAwayAtOnce());
  EXPECT_FALSE(crowd[1]->TurnedAway());
  RawClient newcomer(engine, server->MainPort());
  EXPECT_TRUE(crowd[1]->TurnedAwayAtOnce());
  EXPECT_EQ(newcomer.Connect(), 0);
  EXPECT_EQ(newcomer.Login("Admin", "Adm1n-prueba"), 0);
  // Logged in, it holds a place of its own: the pool has room again.
  RawClient last(engine, server->MainPort());
  EXPECT_EQ(last.Connect(), 0);
  EXPECT_FALSE(silentOne.TurnedAway());
}

// A client that has connected but is slow to send its login keeps its place
// while connections from three other addresses, never logging in, crowd the
// pool again and again: they make room from their own. One left idle for the
// grace is the first to go, whatever its address.
TEST_F(ServerTest, ACrowdFromOtherAddressesLeavesASlowClientItsPlace) {
  Start([](TServerSettings&, TServerLimits& limits) { limits.MaxPendingConnections = 4; });
  const uint16_t port = server->MainPort();
  const char* crowdFrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<std::unique_ptr<RawClient>> crowd;
  auto arrive = [&](int count) {
    for (int i = 0; i < count; ++i) {
      crowd.push_back(std::make_unique<RawClient>(engine, port, crowdFrom[crowd.size() % 3]));
      EXPECT_EQ(crowd.back()->Connect(), 0) << crowd.size();
    }
  };
  RawClient slow(engine, port);
  ASSERT_EQ(slow.Connect(), 0);
  arrive(30);
  EXPECT_FALSE(slow.TurnedAway());
  EXPECT_EQ(slow.Login("Admin", "Adm1n-prueba"), 0);

  RawClient dozing(engine, port);
  ASSERT_EQ(dozing.Connect(), 0);
  clock.Advance(std::chrono::milliseconds(server->Limits().PendingGraceMs));
  // The crowd's three left from before doze longer and go first.
  arrive(3);
  EXPECT_FALSE(dozing.TurnedAway());
  arrive(1);
  EXPECT_TRUE(dozing.TurnedAwayAtOnce());
}

// An office behind one address takes its share of a pool that connections
// without logins from elsewhere have filled, and keeps it while they go on.
TEST_F(ServerTest, AnOfficeBehindOneAddressTakesItsShareOfACrowdedPool) {
  Start([](TServerSettings&, TServerLimits& limits) { limits.MaxPendingConnections = 4; });
  const uint16_t port = server->MainPort();
  std::vector<std::unique_ptr<RawClient>> crowd;
  auto arrive = [&](const char* from) {
    crowd.push_back(std::make_unique<RawClient>(engine, port, from));
    EXPECT_EQ(crowd.back()->Connect(), 0) << crowd.size();
  };
  for (int i = 0; i < 4; ++i) arrive("127.0.0.2");
  RawClient first(engine, port), second(engine, port);
  ASSERT_EQ(first.Connect(), 0);
  ASSERT_EQ(second.Connect(), 0);
  EXPECT_TRUE(crowd[0]->TurnedAwayAtOnce());
  EXPECT_TRUE(crowd[1]->TurnedAwayAtOnce());
  for (int i = 0; i < 20; ++i) arrive(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3");
  EXPECT_FALSE(first.TurnedAway());
  EXPECT_FALSE(second.TurnedAway());
  EXPECT_EQ(first.Login("Admin", "Adm1n-prueba"), 0);
  EXPECT_EQ(second.Login("Admin", "Adm1n-prueba"), 0);

  // Logins came from there: the office's newcomers take their places from
  // the crowd, which pushes none of them out however few it holds.
  arrive("127.0.0.3");
  arrive("127.0.0.3");
  std::vector<std::unique_ptr<RawClient>> office;
  for (int i = 0; i < 3; ++i) {
    office.push_back(std::make_unique<RawClient>(engine, port));
    ASSERT_EQ(office.back()->Connect(), 0);
  }
  for (int i = 0; i < 10; ++i) arrive(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3");
  for (auto& client : office) EXPECT_FALSE(client->TurnedAway());
  for (auto& client : office) EXPECT_EQ(client->Login("Admin", "Adm1n-prueba"), 0);
}

TEST_F(ServerTest, ThreeHundredSilentConnectionsLockNobodyOut) {
  Start();
  const TServerLimits limits = server->Limits();
  // 300 silent connections from one computer, another 20 on the administration port.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<RawClient>(engine, server->MainPort(), "127.0.0.2"));
  std::vector<std::unique_ptr<RawClient>> silentAdmin;
  for (int i = 0; i < 20; ++i)
    silentAdmin.push_back(std::make_unique<RawClient>(engine, server->AdminPort(), "127.0.0.3"));
  auto held = [](std::vector<std::unique_ptr<RawClient>>& clients) {
    int open = 0;
    for (auto& client : clients) open += client->Open() && !client->TurnedAway() ? 1 : 0;
    return open;
  };
  // The refused ones are closed at once, without time passing (a busy
  // machine may take a few real seconds to get there).
  for (int i = 0; i < 3000 && (held(silent) > limits.MaxPendingPerAddress ||
                               held(silentAdmin) > limits.MaxAdminPendingPerAddress);
       ++i)
    std::this_thread::sleep_for(10ms);
  const int heldMain = held(silent);
  EXPECT_EQ(heldMain, limits.MaxPendingPerAddress);
  EXPECT_EQ(held(silentAdmin), limits.MaxAdminPendingPerAddress);

  // Meanwhile a good client logs in and works, and the administration port answers.
  std::vector<double> latencies;
  auto good = Client();
  good->Connect();
  good->Login();
  for (int i = 0; i < 200; ++i) {
    const auto start = std::chrono::steady_clock::now();
    good->Call(RQ_GETUTCDATETIME, nullptr, [](TFrameReader& r) { r.ReadDouble(); });
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  RawClient admin(engine, server->AdminPort());
  EXPECT_EQ(admin.Connect(), KORVEX_REMOTEENCRYPTREQ);  // it answers: encrypted connections only
  std::printf("silent connections held %d of 300 (administration port %d of 20); other client p99 %.2f ms\n",
              heldMain, held(silentAdmin), P99(latencies));
  EXPECT_NE(Log().find("too many connections from the address without login"), std::string::npos);

  // The ones held are cut off at the pre-login deadline: the server's clock
  // stops just past it while the cut itself gets real time to finish.
  auto allCut = [&] { return held(silent) == 0 && held(silentAdmin) == 0; };
  clock.AdvanceUntil(allCut, 100ms, std::chrono::milliseconds(limits.PreLoginTimeoutMs) + 2s);
  for (int i = 0; i < 3000 && !allCut(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(allCut());
}

// Refusals are logged at most once a second, the later line with the count
// of those since the last; the count is written also when no refusal follows.
TEST_F(ServerTest, RefusedConnectionsAreLoggedOnceASecondWithTheirCount) {
  Start([](TServerSettings&, TServerLimits& limits) { limits.MaxPendingPerAddress = 1; });
  // Each newcomer from the address takes the place of the one before.
  auto held = std::make_unique<RawClient>(engine, server->MainPort(), "127.0.0.4");
  ASSERT_EQ(held->Connect(), 0);
  for (int i = 0; i < 30; ++i) {
    auto next = std::make_unique<RawClient>(engine, server->MainPort(), "127.0.0.4");
    EXPECT_TRUE(held->TurnedAwayAtOnce());
    held = std::move(next);
  }
  // The accept loop counts an eviction just after the evicted client sees its
  // close: a connection it answers afterwards shows the last one was counted.
  RawClient probe(engine, server->MainPort(), "127.0.0.5");
  ASSERT_EQ(probe.Connect(), 0);
  auto lines = [&] {
    std::vector<std::string> found;
    std::istringstream all(Log());
    for (std::string line; std::getline(all, line);)
      if (line.find("without login") != std::string::npos) found.push_back(line);
    return found;
  };
  EXPECT_EQ(lines().size(), 1u);
  clock.Advance(1100ms);
  for (int i = 0; i < 3000 && lines().size() < 2; ++i) std::this_thread::sleep_for(1ms);
  const std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[1].find("(29 refused since the last line)"), std::string::npos) << written[1];
}

// A memory figure of this process from /proc/self/status, in KB: "VmRSS:" now,
// "VmHWM:" the peak since the last reset.
long StatusKb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}
long ResidentKb() { return StatusKb("VmRSS:"); }
long PeakResidentKb() { return StatusKb("VmHWM:"); }

// Reservations of request-frame memory that must wait get the room others
// give back: the budget is never passed and no waiter is left behind (on the
// real clock a lost wake-up leaves it waiting until its deadline).
TEST(FrameMemory, WaitersGetTheRoomOthersGiveBack) {
  const fs::path folder = fs::temp_directory_path() / ("korvex_frame_memory_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  TDataEngine engine;
  engine.SetIsServer(true);
  TServerSettings settings;
  settings.ServerConfigFileName = (folder / "dezeru.scf").string();
  TServerLimits limits;
  limits.MaxFrameMemory = 3000;
  {
    TDatabaseServer server(engine, settings, limits);
    // Two reservations fit at once, a third does not: checked here, not left
    // to the threads below meeting (a loaded machine may run them one by one).
    const auto now = platform::os::MonotonicClock::now();
    ASSERT_TRUE(server.ReserveFrameMemory(1000, now));
    ASSERT_TRUE(server.ReserveFrameMemory(1700, now));
    EXPECT_FALSE(server.ReserveFrameMemory(1000, now));
    server.ReleaseFrameMemory(1700);
    server.ReleaseFrameMemory(1000);
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    std::atomic<int64_t> held{0}, most{0};
    std::atomic<int> refused{0}, late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const int64_t bytes = 1000 + 100 * t;  // two fit at once, never three
        for (int i = 0; i < kRounds; ++i) {
          const auto deadline = platform::os::MonotonicClock::now() + 5s;
          const bool taken = server.ReserveFrameMemory(bytes, deadline);
          if (platform::os::MonotonicClock::now() >= deadline) ++late;
          if (!taken) {
            ++refused;
            continue;
          }
          const int64_t now = held += bytes;
          int64_t seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          held -= bytes;
          server.ReleaseFrameMemory(bytes);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(late.load(), 0);
    EXPECT_LE(most.load(), limits.MaxFrameMemory);
  }
  fs::remove_all(folder);
}

TEST_F(ServerTest, CompressedBombsAfterLoginKeepTheServersMemoryBounded) {
  // The bombs queue for the frame memory, a few at a time: the last ones
  // wait for all before them, which on a slow build (a sanitizer's) is
  // longer than the test clock lets one wait last. They run on the real
  // clock and wait as long as the server may make a frame wait.
  platform::os::ScopedClockCalls realClock(platform::os::SystemClockCalls());
  platform::os::ScopedSocketCalls realSockets(platform::os::SystemSocketCalls());
  struct TStopServer {
    std::unique_ptr<TDatabaseServer>& server;
    ~TStopServer() { server.reset(); }  // before the real clock goes
  } stop{server};
  Start();
  const TServerLimits limits = server->Limits();
  // A request whose payload inflates from about 64 KB to the payload limit,
  // and one that would inflate past it.
  auto bomb = [&](size_t inflated) {
    TFrameWriter writer;
    writer.Begin(RQ_GETUTCDATETIME);
    writer.WriteItem(std::vector<uint8_t>(inflated - 4, 0).data(), static_cast<int32_t>(inflated - 4));
    writer.Complete(engine, 9, kRemoteServerVersion, nullptr);
    return std::vector<uint8_t>(writer.Data(), writer.Data() + writer.TotalLength());
  };
  const std::vector<uint8_t> fits = bomb(static_cast<size_t>(limits.MaxFrameLength));
  const std::vector<uint8_t> tooBig = bomb(static_cast<size_t>(limits.MaxFrameLength) + 1024);
  ASSERT_LT(fits.size(), 128u * 1024);
  constexpr int kBombers = 16;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kBombers + 1; ++i) {
    clients.push_back(std::make_unique<RawClient>(engine, server->MainPort()));
    ASSERT_EQ(clients.back()->Connect(), 0);
    ASSERT_EQ(clients.back()->Login("Admin", "Adm1n-prueba"), 0);
  }
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count
  const long before = PeakResidentKb();
  std::atomic<int> served{0};
  std::vector<std::thread> bombers;
  for (int i = 0; i < kBombers; ++i)
    bombers.emplace_back([&, i] {
      served += clients[static_cast<size_t>(i)]->SendBytes(fits, limits.FrameDeadlineMs) == 0 ? 1 : 0;
    });
  for (auto& t : bombers) t.join();
  const long peakMb = (PeakResidentKb() - before) / 1024;
  // Past the limit: refused, the connection closed.
  EXPECT_EQ(clients.back()->SendBytes(tooBig), 0xFFFF);
  std::printf("%d bombs of %zu KB inflating to %d MB each: server memory peak +%ld MB\n", kBombers,
              fits.size() / 1024, limits.MaxFrameLength / (1024 * 1024), peakMb);
  EXPECT_EQ(served.load(), kBombers);
  // Without the frame memory budget the peak is the bombs times their size.
  // (A sanitizer's shadow memory multiplies the figure.)
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peakMb, limits.MaxFrameMemory / (1024 * 1024) + 128);
#endif
}


TEST_F(ServerTest, HostileClientsDoNotStopAGoodOne) {
  Start([](TServerSettings&, TServerLimits& limits) {
    limits.PreLoginTimeoutMs = 1500;
    limits.ListenBacklog = 1024;  // bursts of connects wait in the queue, not in SYN retries
  });
  constexpr int kRounds = 500;
  const long residentBefore = ResidentKb();
  std::atomic<int> finished{0};
  std::atomic<int> hostileFrames{0};
  std::atomic<bool> slowServed{false};
  const uint16_t port = server->MainPort();
  auto hostile = [&](int kind) {
    std::mt19937 random(static_cast<unsigned>(kind));
    const MD5Digest digest = MD5OfString(kDefaultEngineSignature);
    for (int round = 0; round < kRounds; ++round) {
      // Each kind from a computer of its own: the good client's address is
      // not the one crowding the server.
      const std::string from = "127.0.0." + std::to_string(2 + kind);
      TDataSocket socket(RawClient::ConnectFrom(from.c_str(), port));
      if (!socket.IsOpen()) continue;
      std::vector<uint8_t> bytes(64 + random() % 200);
      for (auto& b : bytes) b = static_cast<uint8_t>(random());
      if (kind != 0) std::memcpy(bytes.data(), digest.data(), 16);
      if (kind == 1) {  // huge announced length
        const uint32_t huge = 0x7FFFFFF8u;
        std::memcpy(bytes.data() + 16, &huge, 4);
      }
      if (kind == 2) {  // a valid length with a damaged body
        const uint32_t total = static_cast<uint32_t>(bytes.size() / 8 * 8);
        bytes.resize(total);
        std::memcpy(bytes.data() + 16, &total, 4);
      }
      if (kind == 3) {  // truncated frame, then silence
        const uint32_t total = 4096;
        std::memcpy(bytes.data() + 16, &total, 4);
      }
      socket.SendAll(bytes.data(), bytes.size());
      ++hostileFrames;
      if (kind == 3 && round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ++finished;
  };
  // A slow sender, connected before the crowd arrives: a good connect frame,
  // a byte at a time.
  TDataSocket slow;
  ASSERT_TRUE(slow.Open("", "127.0.0.1", port, ""));
  std::vector<std::thread> attackers;
  attackers.emplace_back([&] {
    TFrameWriter writer;
    writer.Begin(RQ_CONNECTPARAMS);
    writer.WriteInt64(kRemoteClientVersion);
    writer.WriteFlag(false);
    writer.WriteText("lento");
    writer.WriteUInt32(1);
    writer.Complete(engine, 0, kRemoteServerVersion, nullptr);
    TDataSocket& socket = slow;
    {
      // Paced against the clock, not by sleeps alone: a loaded machine must
      // not stretch the frame past the pre-login time-out.
      const auto start = std::chrono::steady_clock::now();
      for (int32_t i = 0; i < writer.TotalLength(); ++i) {
        socket.SendAll(writer.Data() + i, 1);
        const auto due = start + std::chrono::milliseconds(400) * (i + 1) / writer.TotalLength();
        if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
      }
      std::vector<uint8_t> frame;
      TReceiveLimits limits;
      limits.TimeoutMs = 5000;
      if (ReceiveFrame(engine, socket, limits, frame, nullptr, 0) == rrReceived) {
        TFrameReader reply;
        reply.Accept(engine, std::move(frame), nullptr);
        slowServed = reply.Code() == 0;
      }
    }
    ++finished;
  });
  for (int kind = 0; kind < 4; ++kind) attackers.emplace_back(hostile, kind);
  auto good = Client();
  good->Connect();
  good->Login();
  int calls = 0;
  int served = 0;
  // The good client works until the attackers are done (a bounded loop).
  while ((finished < 5 || calls < 50) && calls < 20000) {
    ++calls;
    good->Call(RQ_GETUTCDATETIME, nullptr, [&](TFrameReader& r) {
      r.ReadDouble();
      ++served;
    });
  }
  for (auto& t : attackers) t.join();
  EXPECT_EQ(served, calls);
  EXPECT_EQ(hostileFrames.load(), 4 * kRounds);
  EXPECT_TRUE(slowServed.load());
  // The slow sender never logs in: its session ends with the pre-login time.
  // Test time runs on in steps of a real millisecond: a generous limit lets a
  // loaded machine schedule the time-out; the wait ends once the count drops.
  EXPECT_TRUE(clock.AdvanceUntil([&] { return server->SessionCount() == 1; }, 100ms, 60s));
  // Thousands of hostile frames leave no memory behind worth counting. A
  // sanitizer's quarantine and shadow memory keep freed blocks resident.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(ResidentKb() - residentBefore, 64 * 1024);
#else
  (void)residentBefore;
#endif
}

TEST_F(ServerTest, PasswordGuessingBacksOffAndLeavesOtherClientsAlone) {
  Start();
  ASSERT_TRUE(server->Configuration().AddUser("ana", "clave", "", false, 10));
  auto good = Client("ana", "clave");
  good->Connect();
  good->Login();
  std::atomic<bool> done{false};
  std::atomic<int> attempts{0}, refused{0}, connections{0};
  std::atomic<int> running{2};
  const auto attackStart = std::chrono::steady_clock::now();
  const auto deadline = attackStart + std::chrono::milliseconds(3000);
  // However slow the build, each guesser makes enough guesses to start the
  // back-off (five failures, then doubled waits) before it stops.
  const auto cap = attackStart + std::chrono::seconds(60);
  constexpr int kEnoughGuesses = 12;
  auto goOn = [&](int i) {
    const auto now = std::chrono::steady_clock::now();
    return i < 1000 && now < cap && (now < deadline || i < kEnoughGuesses);
  };
  // Two guessing computers: one on the administrator's name, one on names
  // that do not exist. Each sends logins as fast as the server answers.
  auto guesser = [&](const char* from, bool knownUser) {
    for (int i = 0; goOn(i);) {
      RawClient raw(engine, server->MainPort(), from);
      if (!raw.Open() || raw.Connect() != 0) continue;
      ++connections;
      while (goOn(i)) {
        ++i;
        const uint16_t code = raw.Login(knownUser ? "Admin" : "nadie" + std::to_string(i), "mala" + std::to_string(i));
        if (code == 0xFFFF) break;  // closed after the last refusal
        ++attempts;
        if (code == KORVEX_REMOTEINVLOGIN) ++refused;
      }
    }
    --running;
  };
  std::thread first(guesser, "127.0.0.2", true);
  std::thread second(guesser, "127.0.0.3", false);
  std::vector<double> latencies;
  while ((std::chrono::steady_clock::now() < deadline || running > 0) && latencies.size() < 1000000) {
    const auto start = std::chrono::steady_clock::now();
    good->Call(RQ_GETUTCDATETIME, nullptr, [](TFrameReader& r) { r.ReadDouble(); });
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // A new login of a user under no attack, from a computer under no attack, still works.
  auto another = Client("ana", "clave");
  another->Connect();
  another->Login();
  EXPECT_TRUE(another->LoggedIn());
  first.join();
  second.join();
  const std::string log = Log();
  size_t checked = 0;
  for (size_t at = log.find("Invalid login\n"); at != std::string::npos; at = log.find("Invalid login\n", at + 1))
    ++checked;
  std::printf("guesses %d in at least 3 s on %d connections, %zu passwords checked; other client p99 %.2f ms over %zu calls\n",
              attempts.load(), connections.load(), checked, P99(latencies), latencies.size());
  EXPECT_EQ(refused.load(), attempts.load()) << "every guess is refused";
  // Without back-off each computer would have its passwords checked hundreds
  // of times; with it, the threshold and a few doubled waits.
  EXPECT_LT(checked, 40u);
  EXPECT_GE(connections.load(), attempts.load() / 5);  // closed after five failures
  EXPECT_NE(log.find("repeated failures"), std::string::npos);
  EXPECT_LT(P99(latencies), 100.0);
}

// Forty wrong passwords for "ana" from one computer slow that computer down,
// on every name; "ana" herself still logs in from hers, and a name guessed
// from many computers a few times each stays open everywhere else.
TEST(LoginGuard, AGuesserSlowsOnlyItself) {
  TLoginGuard guard;
  const auto now = platform::os::MonotonicClock::now();
  for (int i = 0; i < 40; ++i) guard.Failed("10.0.0.9", "ana", now);
  struct Case {
    const char* address;
    const char* user;
    bool mayTry;
  };
  for (int i = 0; i < 4; ++i) guard.Failed("10.0.1." + std::to_string(i), "Luis", now);
  const Case cases[] = {
      {"10.0.0.9", "ana", false}, {"10.0.0.9", "luis", false}, {"10.0.0.2", "ana", true},
      {"10.0.0.2", "ANA", true},  {"10.0.0.3", "luis", true},  {"10.0.1.1", "luis", true},
  };
  for (const Case& c : cases) EXPECT_EQ(guard.MayTry(c.address, c.user, now), c.mayTry) << c.address << " " << c.user;
  // Five failures of one name from one address back that pair off, not the
  // address's other names (its own threshold is ten).
  for (int i = 0; i < 5; ++i) guard.Failed("10.0.0.4", "pepe", now);
  EXPECT_FALSE(guard.MayTry("10.0.0.4", "pepe", now));
  EXPECT_TRUE(guard.MayTry("10.0.0.4", "ana", now));
  EXPECT_TRUE(guard.MayTry("10.0.0.5", "pepe", now));
  EXPECT_TRUE(guard.MayTry("10.0.0.9", "ana", now + std::chrono::seconds(61)));
}

TEST_F(ServerTest, LogoutEndsTheSessionAndASweepRemovesDeadOnes) {
  Start();
  auto client = Client();
  client->Connect();
  client->Login();
  EXPECT_EQ(server->SessionCount(), 1u);
  client->Logout();
  for (int i = 0; i < 50 && server->SessionCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(server->SessionCount(), 0u);

  TServerConfigSettings settings = server->Configuration().GetSettings();
  settings.MaxDeadSessions = 0;
  server->Configuration().SetSettings(settings);
  auto dropped = Client();
  dropped->Connect();
  dropped->Login();
  dropped->Disconnect();
  for (int i = 0; i < 50 && server->ConnectedSessionCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(server->SessionCount(), 1u);  // kept for a re-attach
  server->SweepDeadSessions();
  EXPECT_EQ(server->SessionCount(), 0u);
}

// A logged-in client that goes in the middle of a request frame is seen gone
// as its connection closes, not when a time-out runs out: the test clock
// stands still while the server notices. The session is kept for a re-attach.
TEST_F(ServerTest, AClientGoneInTheMiddleOfARequestIsSeenGoneAtOnce) {
  Start();
  struct Case {
    const char* name;
    int32_t itemBytes;  // the request's one item
    bool close;         // closed instead of shut down
  };
  for (const Case& c : {Case{"small, shut down", 2000, false}, Case{"small, closed", 2000, true},
                        Case{"larger than a piece, shut down", 6 << 20, false}}) {
    SCOPED_TRACE(c.name);
    const size_t sessionsBefore = server->SessionCount();
    auto client = Client();
    client->Connect();
    client->Login();
    ASSERT_EQ(server->ConnectedSessionCount(), 1u);
    TFrameWriter request;
    request.Begin(RQ_GETUTCDATETIME);
    const std::vector<uint8_t> filler(static_cast<size_t>(c.itemBytes), 7);
    request.WriteItem(filler.data(), c.itemBytes);
    request.Complete(engine, 0, kRemoteClientVersion, nullptr);
    ASSERT_TRUE(client->Socket()->SendAll(request.Data(), static_cast<size_t>(request.TotalLength() / 2)));
    if (c.close)
      client->Socket()->Close();
    else
      client->Socket()->Shutdown();
    const auto start = std::chrono::steady_clock::now();
    while (server->ConnectedSessionCount() != 0 && std::chrono::steady_clock::now() - start < 10s)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server->ConnectedSessionCount(), 0u);
    EXPECT_EQ(server->SessionCount(), sessionsBefore + 1);
  }
}

TEST_F(ServerTest, ADeadSessionIsSweptOnceIdleLongerThanTheExpiry) {
  Start();
  TServerConfigSettings settings = server->Configuration().GetSettings();
  settings.DeadSessionExpiry = 600;  // seconds; sweeps every DeadSessionInterval (30)
  server->Configuration().SetSettings(settings);
  auto dropped = Client();
  dropped->Connect();
  dropped->Login();
  dropped->Disconnect();
  for (int i = 0; i < 100 && server->ConnectedSessionCount() != 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server->SessionCount(), 1u);
  const auto start = platform::os::MonotonicClock::now();
  EXPECT_TRUE(clock.AdvanceUntil([&] { return server->SessionCount() == 0; }, 5s, 3600s));
  const auto waited = platform::os::MonotonicClock::now() - start;
  EXPECT_GE(waited, 600s);
  EXPECT_LT(waited, 900s);
  EXPECT_NE(Log().find("Dead session removed"), std::string::npos);
}

#ifdef KORVEX_SERVER_PROGRAM

TEST_F(ServerTest, ProgramStartsServesAndStopsOnSigterm) {
  const fs::path ini = folder / "servidor.ini";
  std::ofstream(ini) << "[Server Parameters]\nServer Address=127.0.0.1\nServer Port=0\n"
                        "Administration Address=127.0.0.1\nAdministration Port=0\nConfiguration File="
                     << (folder / "dezeru.scf").string() << "\n";
  ProgramRun program(ini, {"--admin-password", "Adm1n-prueba"});
  const uint16_t port = program.WaitStarted();
  ASSERT_NE(port, 0);
  {
    TRemoteConnection client(&engine);
    client.Settings().RemotePort = port;
    client.Settings().RemoteUser = "Admin";
    client.Settings().RemotePassword = "Adm1n-prueba";
    client.Connect();
    client.Login();
    EXPECT_TRUE(client.LoggedIn());
    client.Logout();
  }
  {
    // A user name with a line break cannot forge a log line.
    RawClient raw(engine, port);
    ASSERT_EQ(raw.Connect(), 0);
    EXPECT_EQ(raw.Login("x\nINFO [6] Login user=Admin", "nada"), KORVEX_REMOTEINVLOGIN);
    // Nor one with bytes above 0x7F, C1 controls among them, reach a terminal.
    RawClient eight(engine, port);
    ASSERT_EQ(eight.Connect(), 0);
    EXPECT_EQ(eight.Login("c1\x9B" "2J\xE9", "nada"), KORVEX_REMOTEINVLOGIN);
  }
  {
    // A second server on the taken port says so.
    const fs::path second = folder / "segundo.ini";
    std::ofstream(second) << "[Server Parameters]\nServer Address=127.0.0.1\nServer Port=" << port
                          << "\nAdministration Address=127.0.0.1\nAdministration Port=0\nConfiguration File="
                          << (folder / "otro.scf").string() << "\n";
    ProgramRun other(second, {"--admin-password", "Adm1n-prueba"});
    EXPECT_EQ(other.Stop(0), 1);
    EXPECT_NE(ProgramRun::Rest(other.errors).find("is in use"), std::string::npos);
  }
  EXPECT_EQ(program.Stop(SIGTERM), 0);
  const std::string rest = ProgramRun::Rest(program.output);
  EXPECT_NE(rest.find("Server stopped"), std::string::npos);
  EXPECT_EQ(rest.find("Adm1n-prueba"), std::string::npos);
  EXPECT_EQ(rest.find("\nINFO [6] Login user=Admin"), std::string::npos) << rest;
  EXPECT_NE(rest.find("x\\x0AINFO [6] Login user=Admin"), std::string::npos) << rest;
  EXPECT_NE(rest.find("user=c1\\x9B2J\\xE9"), std::string::npos) << rest;
  EXPECT_EQ(rest.find('\x9B'), std::string::npos);
  // Every log line begins with its UTC time.
  std::istringstream lines(rest);
  std::string line;
  int logged = 0;
  while (std::getline(lines, line))
    if (line.find(" [") != std::string::npos) {
      ++logged;
      EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[10] == 'T' && line[23] == 'Z') << line;
    }
  EXPECT_GT(logged, 3);
}

TEST_F(ServerTest, ProgramRefusesADamagedOrUnreadableIni) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"[Server Parameters]\nServer Port=12a\n", "not a port number"},
      {"[Server Parameters]\nServer Port=70000\n", "not a port number"},
      {"[Server Parameters]\nServer Port=\n-5\n", "damaged at line 3"},
      {"\x1f\x8b\x08\0binario\n", "damaged at line 1"},
      {"[Server Parameters]\nEncrypted Only=2\n", "\"encrypted only\" at line 2 is not"},
      {"[Server Parameters]\nEncrypted Only=si\n", "\"encrypted only\" at line 2 is not"},
      {"[Server Paramaters]\nServer Port=0\n", "unknown section \"[Server Paramaters]\""},
      {"; puertos\n[Server Parameters]\nServer Prot=0\n", "unknown key \"Server Prot\" in the settings file"},
      {"Server Port=0\n[Server Parameters]\n", "outside the section [Server Parameters]"},
      {"[Server Parameters]\nEncryption Password=\n", "\"encryption password\" at line 2 is empty"},
      {"[Server Parameters]\n\nConfiguration Password= \n", "\"configuration password\" at line 3 is empty"},
      {"[Server Parameters]\nTable Data Cache KB=4\n", "\"table data cache kb\" at line 2 is not a number of KiB from 8"},
      {"[Server Parameters]\nTable Index Cache KB=16\n", "\"table index cache kb\" at line 2 is not a number of KiB from 32"},
      {"[Server Parameters]\nTable Data Cache KB=2097152\n", "not a number of KiB from 8 to 1048576"},
      {"[Server Parameters]\nTable Index Cache KB=64M\n", "not a number of KiB from 32 to 1048576"},
  };
  for (const Case& c : cases) {
    const fs::path ini = folder / "malo.ini";
    std::ofstream(ini, std::ios::binary) << std::string(c.text, std::strlen(c.text) + (c.text[0] == '\x1f' ? 5 : 0));
    ProgramRun program(ini);
    EXPECT_EQ(program.Stop(0), 2) << c.text;
    EXPECT_NE(ProgramRun::Rest(program.errors).find(c.says), std::string::npos) << c.text;
  }
  // A folder in the place of the file cannot be read.
  fs::create_directories(folder / "carpeta.ini");
  ProgramRun program(folder / "carpeta.ini");
  EXPECT_EQ(program.Stop(0), 2);
  EXPECT_NE(ProgramRun::Rest(program.errors).find("cannot be read"), std::string::npos);
  // Nor does a missing one start a server with the defaults.
  ProgramRun missing(folder / "ninguno.ini");
  EXPECT_EQ(missing.Stop(0), 2);
  EXPECT_NE(ProgramRun::Rest(missing.errors).find("does not exist"), std::string::npos);
}

// "yes" asks for encryption as "1" does, an ini that names no address
// listens on loopback only, and the table caches reach the engine.
TEST_F(ServerTest, ProgramTakesYesForEncryptedOnlyAndListensOnLoopback) {
  const fs::path ini = folder / "servidor.ini";
  std::ofstream(ini) << "[Server Parameters]\nServer Port=0\nAdministration Port=0\nEncrypted Only=Yes\n"
                        "Table Data Cache KB=8\ntable index cache kb=131072\nConfiguration File="
                     << (folder / "dezeru.scf").string() << "\n";
  ProgramRun program(ini, {"--admin-password", "Adm1n-prueba"});
  const uint16_t port = program.WaitStarted();
  ASSERT_NE(port, 0) << ProgramRun::Rest(program.errors);
  EXPECT_NE(program.seen.find("Table caches 8 KiB of records and 131072 KiB of index pages"), std::string::npos)
      << program.seen;
  EXPECT_NE(program.seen.find("Starting server on address 127.0.0.1 and port 0"), std::string::npos) << program.seen;
  EXPECT_NE(program.seen.find("Starting admin server on address 127.0.0.1 and port 0"), std::string::npos);
  RawClient clear(engine, port);
  EXPECT_EQ(clear.Connect(), KORVEX_REMOTEENCRYPTREQ);
  EXPECT_EQ(program.Stop(SIGTERM), 0);
}

// No built-in administrator password: the first start needs one, from a
// file only the server's user can read or the command line, and says it
// made the administrator; a configuration whose administrator still has the
// old built-in password is refused until a new one is given.
TEST_F(ServerTest, ProgramNeedsTheFirstAdministratorPasswordAndRefusesTheOldDefault) {
  const fs::path ini = folder / "servidor.ini";
  std::ofstream(ini) << "[Server Parameters]\nServer Port=0\nAdministration Port=0\nConfiguration File="
                     << (folder / "dezeru.scf").string() << "\n";
  auto refused = [&](const std::vector<std::string>& arguments, int exitCode, const std::string& says) {
    ProgramRun program(ini, arguments);
    EXPECT_EQ(program.Stop(0), exitCode) << says;
    const std::string errors = ProgramRun::Rest(program.errors);
    EXPECT_NE(errors.find(says), std::string::npos) << errors;
  };
  refused({}, 2, "give the first administrator's password");
  const fs::path passwordFile = folder / "clave.txt";
  std::ofstream(passwordFile) << "Primera-clave7\n";
  fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  refused({"--admin-password-file", passwordFile.string()}, 2, "mode 0600");
  refused({"--admin-password", kOldDefaultAdministratorPassword}, 1, "old built-in default");
  EXPECT_FALSE(fs::exists(folder / "dezeru.scf"));

  fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
  auto login = [&](uint16_t port, const std::string& password) {
    RawClient client(engine, port);
    EXPECT_EQ(client.Connect(), 0);
    return client.Login("Admin", password);
  };
  {
    ProgramRun program(ini, {"--admin-password-file", passwordFile.string()});
    const uint16_t port = program.WaitStarted();
    ASSERT_NE(port, 0) << ProgramRun::Rest(program.errors);
    EXPECT_EQ(login(port, "Primera-clave7"), 0);
    EXPECT_EQ(program.Stop(SIGTERM), 0);
    const std::string rest = program.seen + ProgramRun::Rest(program.output);
    EXPECT_NE(rest.find("Administrator Admin created with the password given at the first start"), std::string::npos)
        << rest;
    EXPECT_EQ(rest.find("Primera-clave7"), std::string::npos);
  }
  {
    // Later starts need none.
    ProgramRun program(ini);
    const uint16_t port = program.WaitStarted();
    ASSERT_NE(port, 0) << ProgramRun::Rest(program.errors);
    EXPECT_EQ(program.Stop(SIGTERM), 0);
  }
  {
    TConfiguration configuration(engine, (folder / "dezeru.scf").string());
    configuration.LoadConfiguration();
    ASSERT_TRUE(configuration.AddUser("Jefa", kOldDefaultAdministratorPassword, "", true, 5));
  }
  refused({}, 1, "still has the old built-in default password");
  {
    ProgramRun program(ini, {"--admin-password", "Nueva-clave8"});
    const uint16_t port = program.WaitStarted();
    ASSERT_NE(port, 0) << ProgramRun::Rest(program.errors);
    RawClient client(engine, port);
    EXPECT_EQ(client.Connect(), 0);
    EXPECT_EQ(client.Login("Jefa", "Nueva-clave8"), 0);
    EXPECT_EQ(program.Stop(SIGTERM), 0);
  }
  // The settings file holds no administrator password any more.
  std::ofstream(ini, std::ios::app) << "Administrator Password=Otra-clave1\n";
  refused({}, 2, "no longer holds the administrator's password");
}
#endif

// The main listener stops and starts again while the administration one
// runs: both are logged, the hosting program hears of each, the up-time
// reads -1 and the connected count 0 while stopped, and the logged-in
// sessions are kept for their clients to come back.
TEST_F(ServerTest, TheMainListenerStopsAndStartsApartFromTheAdministrationOne) {
  Start();
  EXPECT_NE(Log().find("Starting admin server on address 127.0.0.1 and port 0\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Starting server on address 127.0.0.1 and port 0\n"), std::string::npos) << Log();
  EXPECT_EQ(serverStarts.load(), 1);
  EXPECT_FALSE(server->MainStopped());
  EXPECT_GE(server->GetUpTime(), 0);
  auto client = Client();
  client->Connect();
  client->Login();
  EXPECT_EQ(server->ConnectedSessionCount(), 1u);

  const std::string before = Log();
  server->StartMainServer();  // running: nothing happens
  EXPECT_EQ(Log(), before);
  EXPECT_EQ(serverStarts.load(), 1);

  server->StopMainServer();
  EXPECT_NE(Log().find("Stopping server on address 127.0.0.1 and port 0\n"), std::string::npos) << Log();
  EXPECT_EQ(serverStops.load(), 1);
  EXPECT_TRUE(server->MainStopped());
  EXPECT_EQ(server->GetUpTime(), -1);
  EXPECT_EQ(server->ConnectedSessionCount(), 0u);
  EXPECT_EQ(server->SessionCount(), 1u);
  const std::string stopped = Log();
  server->StopMainServer();  // stopped: nothing happens
  EXPECT_EQ(Log(), stopped);
  EXPECT_EQ(serverStops.load(), 1);
  // The administration port still takes connections.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->AdminPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(probe);

  server->StartMainServer();
  EXPECT_EQ(serverStarts.load(), 2);
  EXPECT_GE(server->GetUpTime(), 0);
  auto again = Client();
  again->Connect();
  again->Login();
  EXPECT_EQ(server->ConnectedSessionCount(), 1u);
  again->Logout();
  server.reset();
  EXPECT_NE(Log().find("Stopping admin server on address 127.0.0.1 and port 0\n"), std::string::npos) << Log();
  EXPECT_EQ(serverStops.load(), 2);
}

TEST_F(ServerTest, AListenerThatCannotStartLogsWhyAndRaises) {
  Start();
  TServerSettings settings;
  settings.ServerMainAddress = "127.0.0.1";
  settings.ServerAdminAddress = "127.0.0.1";
  settings.ServerAdminPort = server->AdminPort();  // taken
  settings.ServerConfigFileName = (folder / "otra.scf").string();
  TDatabaseServer second(engine, settings);
  EXPECT_NE(ErrorOf([&] { second.StartAdminServer(); }), 0);
  EXPECT_NE(Log().find("Internal error starting admin server ["), std::string::npos) << Log();
}

TEST(ServerConfigurationName, IsTrimmedAndEndsInScf) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "dezeru.scf"},          {"   ", "dezeru.scf"},          {" datos ", "datos.scf"},
      {"datos.cfg", "datos.cfg.scf"}, {"datos.SCF", "datos.scf"}, {"datos.scf", "datos.scf"},
      {"/srv/cfg.d/datos", "/srv/cfg.d/datos.scf"},
  };
  for (const auto& [configured, expected] : cases) EXPECT_EQ(ConfigurationFileName(configured), expected) << configured;
}

// A session's private files go to the configured folder as a full path,
// whatever folder the server process stands in later.
TEST_F(ServerTest, ASessionsPrivateFolderIsAFullPath) {
  Start();
  TServerConfigSettings settings = server->Configuration().GetSettings();
  settings.TempFolder = "privado";
  server->Configuration().SetSettings(settings);
  TServerSession session(*server);
  const std::string folder = session.EngineSession()->GetPrivateDirectory();
  EXPECT_EQ(folder.front(), '/') << folder;
  EXPECT_NE(folder.find("privado"), std::string::npos) << folder;
}

// A request sent again after a reconnect gets the kept reply only when it is
// the same request: short ones compare byte for byte, long ones by digest.
TEST(RequestProofTest, OnlyTheSameCodeAndPayloadProveAResend) {
  const size_t longSize = TRequestProof::kKeptBytes + 1;
  struct Case {
    const char* name;
    uint16_t code;
    std::vector<uint8_t> payload;
    bool same;
  };
  const std::vector<uint8_t> shortOne = {1, 2, 3, 4};
  std::vector<uint8_t> longOne(longSize, 7);
  auto changed = [](std::vector<uint8_t> bytes, size_t at) {
    bytes[at] ^= 1;
    return bytes;
  };
  const std::vector<Case> cases = {
      {"short, the same", RQ_APPENDRECORD, shortOne, true},
      {"short, another code", RQ_MODIFYRECORD, shortOne, false},
      {"short, one byte changed", RQ_APPENDRECORD, changed(shortOne, 3), false},
      {"short, one byte more", RQ_APPENDRECORD, {1, 2, 3, 4, 0}, false},
      {"empty", RQ_APPENDRECORD, {}, false},
  };
  const std::vector<Case> longCases = {
      {"long, the same", RQ_APPENDRECORD, longOne, true},
      {"long, the last byte changed", RQ_APPENDRECORD, changed(longOne, longSize - 1), false},
      {"long, another code", RQ_MODIFYRECORD, longOne, false},
      {"long, one byte less", RQ_APPENDRECORD, std::vector<uint8_t>(longSize - 1, 7), false},
  };
  for (const auto& [kept, list] : {std::pair{shortOne, &cases}, std::pair{longOne, &longCases}}) {
    TRequestProof answered;
    answered.Take(RQ_APPENDRECORD, kept.data(), kept.size());
    for (const Case& c : *list) {
      TRequestProof resent;
      resent.Take(c.code, c.payload.data(), c.payload.size());
      EXPECT_EQ(resent == answered, c.same) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvex
