// The client's connection against a scripted peer: replies of servers of
// other versions than ours.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/remote/data_socket.h"
#include "engine/remote/remote_connection.h"
#include "engine/remote/remote_frame.h"
#include "engine/remote/remote_session.h"

namespace korvex {
namespace {

// Accepts one connection and answers each request frame with `answer`.
class ScriptedServer {
 public:
  // Binds to the loopback address with port 0, which makes the system choose a free port, and
  // reads the choice back into port. Listening starts before the thread does, so a client may
  // connect as soon as the constructor returns.
  ScriptedServer(TDataEngine& engine, std::function<void(TFrameReader&, TFrameWriter&)> answer)
      : engine_(engine), answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting the listener down wakes a thread still waiting in accept when no client ever came;
  // otherwise Serve ends with its connection. The tests declare the client after the server, so
  // the client is destroyed before this join.
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  uint16_t port = 0;
  // The request codes received so far.
  std::vector<uint16_t> Codes() {
    std::lock_guard guard(codesLock_);
    return codes_;
  }

 private:
  // Runs on its own thread for one connection and ends when a receive brings anything but a whole
  // frame, the 5 second timeout included, or when a send fails. A code is recorded before its
  // answer goes out, so a client that has its reply finds the request in Codes().
  void Serve() {
    const int descriptor = ::accept(listener_, nullptr, nullptr);
    if (descriptor < 0) return;
    TDataSocket socket(descriptor);
    for (;;) {
      std::vector<uint8_t> frame;
      TReceiveLimits limits;
      limits.TimeoutMs = 5000;
      if (ReceiveFrame(engine_, socket, limits, frame, nullptr, 0) != rrReceived) return;
      TFrameReader request;
      request.Accept(engine_, std::move(frame), nullptr);
      {
        std::lock_guard guard(codesLock_);
        codes_.push_back(request.Code());
      }
      // These two requests get no reply at all. A request that the answer function ignores still
      // gets a frame, with code 0 and no items, as the login of the first test does.
      if (request.Code() == RQ_PING || request.Code() == RQ_LOGOUT) continue;
      TFrameWriter reply;
      reply.Begin(0);
      answer_(request, reply);
      reply.Complete(engine_, 0, 40000, nullptr);
      if (!socket.SendAll(reply.Data(), static_cast<size_t>(reply.TotalLength()))) return;
    }
  }
  TDataEngine& engine_;
  std::function<void(TFrameReader&, TFrameWriter&)> answer_;
  int listener_ = -1;
  std::mutex codesLock_;
  std::vector<uint16_t> codes_;
  std::thread thread_;
};

TEST(RemoteConnectionTest, ConnectReplyOfAServerOlderThan423HasNoExtraValue) {
  TDataEngine engine;
  // Compares 4.22 with 4.23: only the later server puts an integer between its version and the
  // text. Read by the wrong rule, the integer and the text would be mixed up.
  for (const int64_t version : {42200, 42300}) {
    SCOPED_TRACE(version);
    ScriptedServer server(engine, [&](TFrameReader& request, TFrameWriter& reply) {
      if (request.Code() != RQ_CONNECTPARAMS) return;
      EXPECT_EQ(request.ReadInt64(), kRemoteClientVersion);
      reply.WriteUInt32(77);
      reply.WriteInt64(version);
      if (version >= 42300) reply.WriteInt32(5);
      reply.WriteText("OTROSERV123");
    });
    TRemoteConnection client(&engine);
    client.Settings().RemotePort = server.port;
    client.Settings().RemoteUser = "Admin";
    client.Settings().RemotePassword = "x";
    client.Settings().RemoteTimeout = 5;
    client.Connect();
    EXPECT_EQ(client.SessionHandle(), 77u);
    EXPECT_EQ(client.ServerVersion(), version);
    EXPECT_EQ(client.ServerExtra(), version >= 42300 ? 5 : 0);
    // A server that knows no reconnect token still serves the session.
    client.Login();
    EXPECT_TRUE(client.LoggedIn());
    client.Logout();
    EXPECT_EQ(server.Codes().front(), RQ_CONNECTPARAMS);
  }
}

// A remote session asks the server for a user (request 890) and reads the
// connection limit only from servers of 4.09 on.
TEST(RemoteConnectionTest, GetUserIsSentToTheServer) {
  TDataEngine engine;
  for (const int64_t version : {40800, 42300}) {
    SCOPED_TRACE(version);
    std::string asked;
    ScriptedServer server(engine, [&](TFrameReader& request, TFrameWriter& reply) {
      if (request.Code() == RQ_CONNECTPARAMS) {
        reply.WriteUInt32(5);
        reply.WriteInt64(version);
        if (version >= 42300) reply.WriteInt32(0);
        reply.WriteText("SERVIDOR");
      } else if (request.Code() == RQ_GETUSER) {
        // Written on the server thread before the reply leaves, and read by the test only after
        // GetUser has returned.
        asked = request.ReadText();
        reply.WriteText("clave");
        reply.WriteText("Jefe");
        reply.WriteFlag(true);
        if (version >= 40900) reply.WriteUInt16(7);
      }
    });
    TRemoteDataSession session(&engine);
    session.Connection().Settings().RemotePort = server.port;
    session.Connection().Settings().RemoteUser = "Admin";
    session.Connection().Settings().RemotePassword = "x";
    session.Connection().Settings().RemoteTimeout = 5;
    session.Open();
    std::string password;
    std::string description;
    bool administrator = false;
    // Starts at 0, so the 100 expected from the 4.08 server is a value the session fills in
    // itself, as that reply carries no limit. The 4.23 server sends 7.
    uint16_t maxConnections = 0;
    session.GetUser("Pepe", password, description, administrator, maxConnections);
    EXPECT_EQ(asked, "Pepe");
    EXPECT_EQ(password, "clave");
    EXPECT_EQ(description, "Jefe");
    EXPECT_TRUE(administrator);
    EXPECT_EQ(maxConnections, version >= 40900 ? 7 : 100);
    session.Close();
  }
}

}  // namespace
}  // namespace korvex
