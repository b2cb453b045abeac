// The session component's administration of the server, against the real
// server in a child process: its administration port for the
// administrative session, its main port for a data session to look at.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_session.h"
#include "engine/remote/admin_wire.h"
#include "engine/server/database_server.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/components/message_of.h"

namespace korvex::components {
namespace {

namespace fs = std::filesystem;
using testing_support::MessageOf;

// A result of 0 means the action raised no engine error. Other exception types are not caught and
// fail the test.
uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKORVEXEngineError& error) {
    return error.ErrorCode();
  }
  return 0;
}

// The server runs in a forked child with an engine of its own, and the test process is its client.
// Two pipes join them: ports brings the port numbers to the parent, and end tells the child when
// to stop.
class AdminSession : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("korvex_adminses_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "datos");
    int ports[2], end[2];
    ASSERT_EQ(pipe(ports), 0);
    ASSERT_EQ(pipe(end), 0);
    pid = fork();
    if (pid == 0) {
      close(ports[0]);
      // Without this the child would hold the writing end itself, and its read below would not see
      // the pipe close.
      close(end[1]);
      TDataEngine engine;
      engine.SetIsServer(true);
      engine.Activate("korvex.lck");
      TServerSettings settings;
      settings.ServerMainAddress = "127.0.0.1";
      settings.ServerAdminAddress = "127.0.0.1";
      settings.ServerConfigFileName = (folder / "dezeru.scf").string();
      TServerLimits limits;
      limits.FirstAdministratorPassword = "Adm1n-prueba";
      limits.Login.AddressThreshold = limits.Login.UserThreshold = 1000;
      TDatabaseServer server(engine, settings, limits);
      bool failed = false;
      // Database, user and rights are entered before the servers start, so the first connection
      // already finds them.
      server.Configuration().AddDatabase("TareasNrvMU", "", (folder / "datos").string(), failed);
      server.Configuration().AddUser("ana", "clave", "", false, 5);
      server.Configuration().AddDatabaseUser("TareasNrvMU", "ana", kAllDatabaseRights);
      server.StartAdminServer();
      server.StartMainServer();
      // Read after both servers have started. The parent waits for these numbers, so receiving
      // them also tells it that the server is ready.
      const uint16_t both[2] = {server.MainPort(), server.AdminPort()};
      (void)!write(ports[1], both, sizeof both);
      char c;
      (void)!read(end[0], &c, 1);  // until the parent closes it
      // Leaves at once, without running in the child the exit handlers it inherited from the test
      // program.
      _exit(0);
    }
    // With its own writing end closed, the parent's read returns short if the child dies before
    // sending the ports, and does not wait for ever.
    close(ports[1]);
    close(end[0]);
    endPipe = end[1];
    uint16_t both[2] = {};
    ASSERT_EQ(read(ports[0], both, sizeof both), static_cast<ssize_t>(sizeof both));
    close(ports[0]);
    mainPort = both[0];
    adminPort = both[1];
  }
  void TearDown() override {
    // The client sessions go first, while the server can still answer. Closing the pipe then ends
    // the child, waitpid waits until it is gone, and after that nothing uses the folder.
    ShutdownEngineComponents();
    close(endPipe);
    int status = 0;
    waitpid(pid, &status, 0);
    fs::remove_all(folder);
  }
  void Prepare(TKORVEXSession& session, const std::string& name, uint16_t port, const std::string& user,
               const std::string& password) {
    session.SetSessionName(name);
    session.SetSessionType(stRemote);
    session.SetRemotePort(port);
    // Encryption is switched on just for the administration port, so ports must be known before
    // this is called. The session is left closed.
    session.SetRemoteEncryption(port == adminPort);
    session.SetRemoteUser(user);
    session.SetRemotePassword(password);
  }

  fs::path folder;
  pid_t pid = 0;
  int endPipe = -1;
  uint16_t mainPort = 0;
  uint16_t adminPort = 0;
};

TEST_F(AdminSession, UsersRightsAndSettingsThroughTheComponent) {
  TKORVEXSession admin;
  Prepare(admin, "Admin", adminPort, "Admin", "Adm1n-prueba");
  admin.Open();
  // The rubbish entry shows that the list is replaced and not appended to.
  std::vector<std::string> users{"basura"};
  admin.ListServerUsers(users);
  EXPECT_EQ(users, (std::vector<std::string>{"Admin", "ana"}));
  admin.AddServerUser("luis", "Clave-luis1", std::string(300, 'x'), false, 3);
  std::string password, description;
  bool isAdmin = true;
  uint16_t connections = 0;
  admin.GetRemoteUser("luis", password, description, isAdmin, connections);
  EXPECT_EQ(description, std::string(255, 'x'));  // a text argument travels cut to 255
  // A password was set for the user, but reading the user back does not return it.
  EXPECT_EQ(password, "");
  EXPECT_FALSE(isAdmin);
  EXPECT_EQ(connections, 3);
  admin.ModifyServerUser("luis", "Clave-luis2", "Luis", true, 4);
  admin.GetRemoteUser("luis", password, description, isAdmin, connections);
  EXPECT_TRUE(isAdmin);
  // User names are compared without regard to case, so LUIS collides with luis.
  EXPECT_EQ(CodeOf([&] { admin.AddServerUser("LUIS", "x", "", false, 1); }), KORVEX_REMOTEDUPUSER);

  admin.AddDatabaseUser("TareasNrvMU", "luis", 0xFFFF);
  admin.ModifyDatabaseUser("TareasNrvMU", "luis", 127);
  admin.ListDatabaseUsers("TareasNrvMU", users);
  EXPECT_EQ(users, (std::vector<std::string>{"ana", "luis"}));
  admin.DeleteDatabaseUser("TareasNrvMU", "luis");
  // The first deletion removed the entry, so repeating it is an error and not silently accepted.
  EXPECT_EQ(CodeOf([&] { admin.DeleteDatabaseUser("TareasNrvMU", "luis"); }), KORVEX_REMOTENODBUSER);
  EXPECT_EQ(CodeOf([&] { admin.ListDatabaseUsers("Nada", users); }), KORVEX_REMOTENODB);
  // The list held two names before the failed call. It must come back empty, so that stale names
  // are not taken for an answer.
  EXPECT_TRUE(users.empty());
  admin.DeleteServerUser("luis");
  admin.ListServerUsers(users);
  EXPECT_EQ(users, (std::vector<std::string>{"Admin", "ana"}));

  // The variables start with values that differ from the expected ones, so an argument the call
  // leaves untouched is noticed.
  bool deny = true;
  uint16_t maxConnections = 0, timeout = 0, interval = 0, expiry = 0, maxDead = 0;
  std::string temp;
  std::vector<std::string> allowed{"x"}, blocked{"y"};
  admin.GetServerConfig(deny, maxConnections, timeout, interval, expiry, maxDead, temp, allowed, blocked);
  EXPECT_FALSE(deny);
  EXPECT_EQ(allowed, std::vector<std::string>{"*"});
  EXPECT_TRUE(blocked.empty());
  admin.SetServerConfig(false, 50, 30, 20, 600, 8, temp, {"127.0.0.*"}, {"10.0.0.1"});
  admin.GetServerConfig(deny, maxConnections, timeout, interval, expiry, maxDead, temp, allowed, blocked);
  EXPECT_EQ(maxConnections, 50);
  // A timeout of 30 was sent and 60 comes back: the value is raised, while the other numbers are
  // kept as given.
  EXPECT_EQ(timeout, 60);
  EXPECT_EQ(interval, 20);
  EXPECT_EQ(expiry, 600);
  EXPECT_EQ(maxDead, 8);
  EXPECT_EQ(allowed, std::vector<std::string>{"127.0.0.*"});
  EXPECT_EQ(blocked, std::vector<std::string>{"10.0.0.1"});
}

TEST_F(AdminSession, StatusActivationAndSessionsThroughTheComponent) {
  TKORVEXSession admin;
  Prepare(admin, "Admin", adminPort, "Admin", "Adm1n-prueba");
  admin.Open();
  EXPECT_EQ(admin.GetServerMainPort(), mainPort);
  EXPECT_EQ(admin.GetServerAdminPort(), adminPort);
  EXPECT_EQ(admin.GetServerMainAddress(), "127.0.0.1");
  EXPECT_EQ(admin.GetServerAdminAddress(), "127.0.0.1");
  EXPECT_EQ(admin.GetServerMemoryUsage(), 0.0);
  EXPECT_GE(admin.GetServerUpTime(), 0);
  // The administrative session asking the question is not counted; just the data session opened
  // next raises the number to 1.
  EXPECT_EQ(admin.GetServerSessionCount(), 0);

  TKORVEXSession data;
  Prepare(data, "Datos", mainPort, "ana", "clave");
  data.Open();
  EXPECT_EQ(admin.GetServerSessionCount(), 1);
  EXPECT_EQ(admin.GetServerConnectedSessionCount(), 1);
  uint32_t id = 0;
  double created = 0, attached = 0;
  std::string user = "x", address = "x", last = "x";
  bool encrypted = true;
  // Sessions are numbered from 1.
  ASSERT_TRUE(admin.GetServerSessionInfo(1, id, created, attached, user, address, encrypted, last));
  EXPECT_EQ(user, "ana");
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(last, "127.0.0.1");
  EXPECT_FALSE(encrypted);
  EXPECT_GT(created, 0);
  // With one session present, 0, a negative number and 2 are out of range. The call then returns
  // false and empties the texts, which hold "x" beforehand.
  for (const int32_t number : {0, -3, 2}) {
    user = address = last = "x";
    EXPECT_FALSE(admin.GetServerSessionInfo(number, id, created, attached, user, address, encrypted, last));
    EXPECT_EQ(user + address + last, "") << number;
  }

  admin.DeactivateServer();
  // A stopped server reports -1. The administration port goes on answering, which is what makes
  // the later activation possible.
  EXPECT_EQ(admin.GetServerUpTime(), -1);
  EXPECT_EQ(admin.GetServerConnectedSessionCount(), 0);
  admin.ActivateServer();
  EXPECT_GE(admin.GetServerUpTime(), 0);
  // Stopping the server cut the connection but kept the session, so it is still number 1 and can
  // be removed by its id. The second removal finds nothing and returns false.
  ASSERT_TRUE(admin.GetServerSessionInfo(1, id, created, attached, user, address, encrypted, last));
  EXPECT_TRUE(admin.RemoveServerSession(id));
  EXPECT_FALSE(admin.RemoveServerSession(id));
  EXPECT_EQ(admin.GetServerSessionCount(), 0);
}

// An inactive session sends nothing; a local one has no server to ask and
// leaves its results empty; only an administrator gets in.
TEST_F(AdminSession, InactiveLocalAndRefusedSessions) {
  TKORVEXSession inactive;
  Prepare(inactive, "Inactiva", adminPort, "Admin", "Adm1n-prueba");
  std::vector<std::string> users{"x"};
  EXPECT_EQ(MessageOf([&] { inactive.ListServerUsers(users); }), "Cannot perform this operation on an inactive session");
  EXPECT_EQ(MessageOf([&] { inactive.ActivateServer(); }), "Cannot perform this operation on an inactive session");

  TKORVEXSession local;
  // No remote type is set, so this session is local. Its calls succeed with empty, zero or false
  // results.
  local.SetSessionName("Local");
  local.Open();
  users = {"x"};
  local.ListServerUsers(users);
  EXPECT_TRUE(users.empty());
  EXPECT_EQ(local.GetServerUpTime(), 0);
  EXPECT_EQ(local.GetServerMainAddress(), "");
  EXPECT_FALSE(local.RemoveServerSession(1));

  TKORVEXSession notAdmin;
  Prepare(notAdmin, "Ana", adminPort, "ana", "clave");
  // The user exists and the password is right, but the account was created without administrator
  // status.
  EXPECT_EQ(CodeOf([&] { notAdmin.Open(); }), KORVEX_REMOTENOTADMIN);
  TKORVEXSession clear;
  Prepare(clear, "Clara", adminPort, "Admin", "Adm1n-prueba");
  // Undoes what Prepare set for this port. Correct administrator credentials are not enough
  // without encryption.
  clear.SetRemoteEncryption(false);
  EXPECT_EQ(CodeOf([&] { clear.Open(); }), KORVEX_REMOTEENCRYPTREQ);
}

TEST(DatabaseRightsCode, KeepsBitsZeroToTen) {
  // Bits 0 to 10 make up 0x7FF, so the upper five of the sixteen are dropped. 127 lies wholly
  // inside and is unchanged, while 0x0800 is bit 11 alone and becomes 0.
  EXPECT_EQ(DatabaseRightsToCode(0xFFFF), 0x7FFu);
  EXPECT_EQ(DatabaseRightsToCode(127), 127u);
  EXPECT_EQ(DatabaseRightsToCode(0x0800), 0u);
}

}  // namespace
}  // namespace korvex::components
