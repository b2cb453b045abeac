// The administration port against a server in the test process: every
// request's round trip through the engine session's request builders or a
// raw call, the login rules of the port, and hostile values refused with
// the engine's numbered errors.
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/remote/admin_wire.h"
#include "engine/remote/remote_frame.h"
#include "engine/remote/remote_session.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/server/loopback_server.h"
#include "platform/os/system_info.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing_support::ErrorOf;

// Admin() uses it by default and the main-port check logs in with it too, so it has to be the
// password of the fixture server's Admin user.
constexpr const char* kAdminPassword = "Adm1n-prueba";

// Fixture with one database, one plain user and the administration port open. Admin() logs in on
// that port while Connect() from the base class gives an ordinary client on the main port, so a
// test can change something on one side and watch it on the other.
class AdminPort : public testing_support::LoopbackServerTest {
 protected:
  void SetUp() override {
    // The log is faked through the hooks: a fixed count of 2, and one marked byte in record 1,
    // which the round-trip test looks for at the same index.
    serverHooks.OnServerLogCount = [] { return 2; };
    serverHooks.OnServerLogRecord = [](int32_t number, TServerLogRecord& record) {
      if (number == 1) record[10] = 0x4B;
    };
    testing_support::LoopbackSetup setup;
    setup.Prefix = "admin";
    setup.Databases = {{"Datos", "datos"}};
    setup.Users = {{"ana", {{"Datos", kAllDatabaseRights}}}};
    // Some tests fail logins on purpose, all from the same machine; limits this high keep those
    // failures from counting against the logins that must succeed.
    setup.Limits.Login.AddressThreshold = setup.Limits.Login.UserThreshold = 1000;
    // Read from the field so that a derived fixture can present another version by setting it
    // before it calls this SetUp.
    setup.Limits.ServerVersion = serverVersion;
    StartServer(setup);
    // The port is opened once the server exists; Admin() asks the running server for its number.
    server->StartAdminServer();
  }

  // Opens an administrator's session. The settings are filled in before Open(), which connects and
  // logs in with them; a refused login leaves this function as an engine error, which is why tests
  // wrap the call in ErrorOf, and the unique_ptr then frees the half-made session.
  std::unique_ptr<TRemoteDataSession> Admin(const std::string& user = "Admin",
                                            const std::string& password = kAdminPassword, bool encrypted = true) {
    auto session = std::make_unique<TRemoteDataSession>(&engine);
    TRemoteSettings& settings = session->Connection().Settings();
    settings.RemotePort = server->AdminPort();
    settings.RemoteUser = user;
    settings.RemotePassword = password;
    settings.RemoteEncryption = encrypted;
    settings.RemoteTimeout = 10;
    session->Open();
    return session;
  }

  // OlderAdminPort lowers it before the server starts; changing it later has no effect on the
  // running server.
  int64_t serverVersion = kServerVersion;
};

TEST_F(AdminPort, UsersAndTheirRightsRoundTrip) {
  auto admin = Admin();
  // The list starts with a stray entry, so the comparison also proves that the call replaces the
  // contents instead of adding to them.
  std::vector<std::string> names{"basura"};
  admin->RequestListServerUsers(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Admin", "ana"}));

  admin->RequestAddServerUser("luis", "Clave-luis1", "Luis", false, 3);
  // Starts as "x" so that the empty password expected below can only come from the call; the
  // administrator flag starts as true for the same reason.
  std::string password = "x", description;
  bool administrator = true;
  uint16_t connections = 0;
  admin->GetUser("luis", password, description, administrator, connections);
  // The password is kept as a hash and never handed out.
  EXPECT_EQ(password, "");
  EXPECT_EQ(description, "Luis");
  EXPECT_FALSE(administrator);
  EXPECT_EQ(connections, 3);
  // The password cannot be read back, so the server's own configuration is asked whether it
  // accepts it.
  EXPECT_TRUE(server->Configuration().CheckLogin("luis", "Clave-luis1"));
  // Password, description, flag and limit are all replaced by the one request; the 300-character
  // description tests the length limit on the way.
  admin->RequestModifyServerUser("luis", "Otra-clave2", std::string(300, 'd'), true, 7);
  admin->GetUser("luis", password, description, administrator, connections);
  EXPECT_EQ(description, std::string(255, 'd'));  // cut to 255 on the way
  EXPECT_TRUE(administrator);
  EXPECT_TRUE(server->Configuration().CheckLogin("luis", "Otra-clave2"));

  admin->RequestListDatabaseUsers("Datos", names);
  EXPECT_EQ(names, std::vector<std::string>{"ana"});
  // Sixteen bits are offered and eleven are kept: 0xFFFF comes out as 0x7FF, so rights the server
  // does not know never reach its configuration.
  admin->RequestAddDatabaseUser("Datos", "luis", DatabaseRightsToCode(0xFFFF));
  uint32_t rights = 0;
  ASSERT_TRUE(server->Configuration().GetDatabaseUser("Datos", "luis", rights));
  EXPECT_EQ(rights, 0x7FFu);
  // 127 is the low seven bits, all of them inside 0x7FF, so this value has to come back unchanged.
  admin->RequestModifyDatabaseUser("Datos", "luis", DatabaseRightsToCode(127));
  // A raw call: the first function writes the request's items and the second reads the reply. The
  // items carry no names, so their order, database and then user, is part of the protocol.
  admin->Connection().Call(
      RQ_GETDBUSER,
      [](TFrameWriter& w) {
        w.WriteText("Datos");
        w.WriteText("luis");
      },
      [&](TFrameReader& r) { rights = r.ReadUInt32(); });
  EXPECT_EQ(rights, 127u);
  // The rights entry is removed before the user, and the final list must equal the one at the
  // start of the test.
  admin->RequestDeleteDatabaseUser("Datos", "luis");
  admin->RequestDeleteServerUser("luis");
  admin->RequestListServerUsers(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Admin", "ana"}));
  // A refusal leaves the session usable.
  EXPECT_EQ(ErrorOf([&] { admin->RequestDeleteServerUser("luis"); }), KORVEX_REMOTENOUSER);
  // An ordinary request on the same session shows that the refused one left the stream of requests
  // and replies in step.
  EXPECT_EQ(admin->RequestServerAdminPort(), server->AdminPort());
}

TEST_F(AdminPort, SettingsStatusAndDataSessionsRoundTrip) {
  auto admin = Admin();
  TServerConfigSettings settings;
  admin->RequestGetServerConfig(settings);
  // Without any change to the settings, the authorized list holds the single pattern that lets
  // every address in.
  EXPECT_EQ(settings.AuthorizedAddresses, std::vector<std::string>{"*"});
  settings.SessionTimeout = 30;  // raised to the least there is
  settings.MaxConnections = 40;
  settings.BlockedAddresses = {"10.9.*", "10.8.0.1"};
  admin->RequestSetServerConfig(settings);
  // Read into a fresh object, so a value left over from the request cannot pass for one the server
  // returned.
  TServerConfigSettings reread;
  admin->RequestGetServerConfig(reread);
  EXPECT_EQ(reread.SessionTimeout, 60);
  EXPECT_EQ(reread.MaxConnections, 40);
  EXPECT_EQ(reread.BlockedAddresses, settings.BlockedAddresses);
  // The folder was sent back exactly as it was received, and such an unchanged value must survive
  // the round trip.
  EXPECT_EQ(reread.TempFolder, settings.TempFolder);

  EXPECT_EQ(admin->RequestServerMainPort(), server->MainPort());
  EXPECT_EQ(admin->RequestServerMainAddress(), "127.0.0.1");
  EXPECT_EQ(admin->RequestServerAdminAddress(), "127.0.0.1");
  // The test expects exactly zero, not a measurement; a server that began to report a real figure
  // would fail here.
  EXPECT_EQ(admin->RequestServerMemoryUsage(), 0.0);
  EXPECT_GE(admin->RequestServerUpTime(), 0);

  auto ana = Connect("ana");
  // The administrator's own connection is open at this moment, yet the count is 1: only data
  // sessions are counted.
  EXPECT_EQ(admin->RequestServerSessionCount(), 1);
  EXPECT_EQ(admin->RequestServerConnectedSessionCount(), 1);
  TServerSessionInfo info;
  // Sessions are numbered from 1 in this request; the number is a position in the list, while
  // info.Identifier is the handle that the removal below needs.
  ASSERT_TRUE(admin->RequestServerSessionInfo(1, info));
  EXPECT_EQ(info.UserName, "ana");
  EXPECT_EQ(info.CurrentAddress, "127.0.0.1");
  EXPECT_EQ(info.LastAddress, "127.0.0.1");
  EXPECT_FALSE(info.Encrypted);
  EXPECT_EQ(info.Identifier, ServerSessionOf(*ana).Handle());
  // With one session only number 1 exists. Zero, a negative number and one past the end must
  // answer false and leave the record empty, without raising an error.
  for (const int32_t number : {0, -1, 2}) {
    TServerSessionInfo none;
    EXPECT_FALSE(admin->RequestServerSessionInfo(number, none)) << number;
    EXPECT_EQ(none.UserName, "") << number;
  }

  // Only the main port stops. The requests that follow still travel over the administration
  // connection, and an up time of -1 tells that the server is not active.
  admin->RequestDeactivateServer();
  EXPECT_EQ(admin->RequestServerUpTime(), -1);
  EXPECT_EQ(admin->RequestServerConnectedSessionCount(), 0);
  EXPECT_EQ(admin->RequestServerSessionCount(), 1);  // kept for its client to come back
  admin->RequestActivateServer();
  EXPECT_GE(admin->RequestServerUpTime(), 0);

  // Removing a session its connection no longer holds frees it at once; an
  // identifier that names no data session answers false.
  EXPECT_FALSE(admin->RequestRemoveServerSession(info.Identifier + 1000));
  // Deactivation ended ana's connection and she has sent nothing since, so no thread holds her
  // session and the count is 0 on the very next request, without waiting.
  EXPECT_TRUE(admin->RequestRemoveServerSession(info.Identifier));
  EXPECT_EQ(admin->RequestServerSessionCount(), 0);
  // Her client still carries the old handle. Its next request must fail instead of quietly getting
  // a new session; which error it is does not matter here.
  EXPECT_NE(ErrorOf([&] { ana->OpenDataDirectory("Datos", "", {.MatchName = true}); }), 0);
}

// A session a connection holds goes once that connection has ended, and its
// client cannot re-attach meanwhile.
TEST_F(AdminPort, RemovingAConnectedSessionEndsItsConnection) {
  auto admin = Admin();
  auto ana = Connect("ana");
  TServerSessionInfo info;
  ASSERT_TRUE(admin->RequestServerSessionInfo(1, info));
  ASSERT_TRUE(admin->RequestRemoveServerSession(info.Identifier));
  // The request returns before the connection's thread has finished, so the count is polled: 200
  // waits of 10 ms, at most about two seconds.
  for (int i = 0; i < 200 && server->SessionCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server->SessionCount(), 0u);
  EXPECT_NE(ErrorOf([&] { ana->OpenDataDirectory("Datos", "", {.MatchName = true}); }), 0);
}

// Disconnecting keeps a logged-in session for its client to come back.
TEST_F(AdminPort, DisconnectingASessionKeepsItForItsClient) {
  auto admin = Admin();
  auto ana = Connect("ana");
  // Taken while she is connected, to be compared with the handle after she has come back.
  const uint32_t id = ServerSessionOf(*ana).Handle();
  bool done = false;
  // Each reply overwrites done, so the false for an unknown identifier cannot be mistaken for the
  // answer to the next call.
  auto disconnect = [&](uint32_t identifier) {
    admin->Connection().Call(RQ_DISCONNECTSESSION, [&](TFrameWriter& w) { w.WriteUInt32(identifier); },
                             [&](TFrameReader& r) { done = r.ReadFlag(); });
    return done;
  };
  EXPECT_FALSE(disconnect(id + 1000));
  EXPECT_TRUE(disconnect(id));
  // As with removal, the connection ends some time after the reply; the session count checked
  // afterwards must stay at 1.
  for (int i = 0; i < 200 && server->ConnectedSessionCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server->ConnectedSessionCount(), 0u);
  EXPECT_EQ(server->SessionCount(), 1u);
  // The client re-attaches to the same session at its next request.
  ana->OpenDataDirectory("Datos", "", {.MatchName = true});
  // An equal handle proves that the client re-attached; a new login would have got a session of
  // its own.
  EXPECT_EQ(ana->Connection().SessionHandle(), id);
  EXPECT_EQ(server->ConnectedSessionCount(), 1u);
}

TEST_F(AdminPort, DatabasesProceduresEventsAndTheServerRoundTrip) {
  auto admin = Admin();
  auto& c = admin->Connection();
  // For requests that carry no items.
  const auto none = [](TFrameWriter&) {};
  // Builds a writer that sends the given texts in order. The returned function holds its own copy
  // of the list, because the argument is gone by the time Call runs it.
  auto texts = [](std::vector<std::string> items) {
    return [items](TFrameWriter& w) {
      for (const std::string& item : items) w.WriteText(item);
    };
  };
  std::vector<std::string> list;
  // The second argument bounds how many entries are accepted from the reply; list is assigned anew
  // at each call.
  auto readList = [&](TFrameReader& r) { list = ReadTextList(r, 100); };

  // The items are name, description and directory. The directory does not exist yet and the server
  // creates it.
  c.Call(RQ_ADDDB, texts({"Otra", "La otra", (folder / "otra").string()}));
  EXPECT_TRUE(fs::is_directory(folder / "otra"));
  c.Call(RQ_MODIFYDB, texts({"Otra", "Cambiada", (folder / "otra2").string()}));
  std::string description, directory;
  // Asked for as "otra" though it was added as "Otra": database names are found whatever their
  // letter case.
  c.Call(RQ_GETDB, texts({"otra"}), [&](TFrameReader& r) {
    description = r.ReadText();
    directory = r.ReadText();
  });
  EXPECT_EQ(description, "Cambiada");
  // Only the last part is looked for, since the configuration keeps directories with backslashes
  // and the whole path would not compare equal.
  EXPECT_NE(directory.find("otra2"), std::string::npos);
  c.Call(RQ_GETDBNAMES, none, readList);
  EXPECT_EQ(list, (std::vector<std::string>{"Datos", "Otra"}));
  c.Call(RQ_DELETEDB, texts({"Otra"}));

  c.Call(RQ_ADDPROC, texts({"Limpiar", "Borra lo viejo"}));
  // The entry is a pattern: "a*" covers "ana", which is why she may execute the procedure below
  // without being named.
  c.Call(RQ_ADDPROCUSER, [](TFrameWriter& w) {
    w.WriteText("Limpiar");
    w.WriteText("a*");
    w.WriteUInt32(1);
  });
  c.Call(RQ_GETPROCUSERNAMES, texts({"Limpiar"}), readList);
  EXPECT_EQ(list, std::vector<std::string>{"a*"});
  EXPECT_TRUE(server->Configuration().CanExecuteProcedure("ana", "Limpiar"));
  c.Call(RQ_GETPROCNAMES, none, readList);
  EXPECT_EQ(list, std::vector<std::string>{"Limpiar"});
  c.Call(RQ_GETPROC, texts({"Limpiar"}), [&](TFrameReader& r) { description = r.ReadText(); });
  EXPECT_EQ(description, "Borra lo viejo");
  // An entry is deleted by its own text, "a*", not by the name of a user it covers.
  c.Call(RQ_DELETEPROCUSER, texts({"Limpiar", "a*"}));
  c.Call(RQ_DELETEPROC, texts({"Limpiar"}));

  TConfigEvent event;
  event.Description = "Copia diaria";
  event.RunKind = 2;
  event.StartDate = 45000;
  event.EndDate = 47000;
  // Times are fractions of a day: 2.0 / 24 is two in the morning and 4.0 / 24 is four.
  event.StartTime = 2.0 / 24;
  event.EndTime = 4.0 / 24;
  event.Interval = 1;
  event.Days[1] = 1;
  // Index 11 is the twelfth month's entry, so a list cut short or shifted on the wire would show
  // here.
  event.Months[11] = 1;
  c.Call(RQ_ADDEVENT, [&](TFrameWriter& w) {
    w.WriteText("Copia");
    WriteEventItems(w, event);
  });
  TConfigEvent read;
  double lastRun = -1;
  // The reply holds the event's items and then the time of its last run, so the items have to be
  // read first.
  c.Call(RQ_GETEVENT, texts({"Copia"}), [&](TFrameReader& r) {
    ReadEventItems(r, read);
    lastRun = r.ReadDouble();
  });
  EXPECT_EQ(read.Description, "Copia diaria");
  EXPECT_EQ(read.RunKind, 2);
  EXPECT_EQ(read.EndTime, event.EndTime);
  EXPECT_EQ(read.Days[1], 1);
  EXPECT_EQ(read.Months[11], 1);
  // An event that has not run yet reports 0; lastRun began at -1, so the zero must have come from
  // the reply.
  EXPECT_EQ(lastRun, 0);
  c.Call(RQ_GETEVENTNAMES, none, readList);
  EXPECT_EQ(list, std::vector<std::string>{"Copia"});
  c.Call(RQ_DELETEEVENT, texts({"Copia"}));

  std::string name;
  c.Call(RQ_GETSERVERNAME, none, [&](TFrameReader& r) { name = r.ReadText(); });
  EXPECT_EQ(name, server->Settings().ServerName);
  int32_t count = 0;
  std::vector<uint8_t> record;
  c.Call(RQ_GETLOGCOUNT, none, [&](TFrameReader& r) { count = r.ReadInt32(); });
  // Asks for the record the hook marks. 416 is the most the reader accepts, and the size check
  // below requires exactly that many bytes before one of them is looked at.
  c.Call(RQ_GETLOGRECORD, [](TFrameWriter& w) { w.WriteInt32(1); },
         [&](TFrameReader& r) { record = r.ReadBytes(416); });
  EXPECT_EQ(count, 2);
  ASSERT_EQ(record.size(), 416u);
  EXPECT_EQ(record[10], 0x4B);
  double utc = 0;
  c.Call(RQ_GETUTCDATETIME, none, [&](TFrameReader& r) { utc = r.ReadDouble(); });
  // Date values count days, so 1.0 / 24 / 60 allows one minute between the server's answer and the
  // local clock.
  EXPECT_NEAR(utc, platform::os::NowUtc(), 1.0 / 24 / 60);
}

// Names, paths and codes no administrator may give are refused with the
// engine's error, and the session goes on.
TEST_F(AdminPort, HostileValuesAreRefusedWithTheEnginesErrors) {
  auto admin = Admin();
  auto& c = admin->Connection();
  // The folder outside really exists, so the refusal below cannot be explained by a missing
  // directory.
  fs::create_directories("/tmp/korvex_fuera");
  // One refused request: what and code label a failure, items writes the request and expected is
  // the error number that must come back.
  struct Case {
    const char* what;
    uint16_t code;
    std::function<void(TFrameWriter&)> items;
    uint16_t expected;
  };
  auto texts = [](std::vector<std::string> items) {
    return [items](TFrameWriter& w) {
      for (const std::string& item : items) w.WriteText(item);
    };
  };
  // An acceptable path, so that the rows using it can fail only for their name.
  const std::string inside = (folder / "nueva").string();
  // The rows run one after another over a single connection, so a refusal that damaged the
  // connection would make the following rows fail as well. Apart from the fault a row is about,
  // its items are kept acceptable wherever the order of the checks could matter.
  const std::vector<Case> cases = {
      {"reserved name", RQ_ADDDB, texts({"memory", "", inside}), KORVEX_REMOTEINVDB},
      {"reserved name", RQ_ADDDB, texts({"REMOTE_query"}), KORVEX_REMOTEINVDB},
      {"empty name", RQ_ADDDB, texts({"", "", inside}), KORVEX_REMOTEINVDB},
      {"path with ..", RQ_ADDDB, texts({"Fuera", "", (folder / ".." / "fuera").string()}), KORVEX_REMOTEINVDB},
      {"path outside", RQ_ADDDB, texts({"Fuera", "", "/tmp/korvex_fuera"}), KORVEX_REMOTEINVDB},
      {"relative escape", RQ_MODIFYDB, texts({"Datos", "", "../../etc"}), KORVEX_REMOTEINVDB},
      {"existing name", RQ_ADDDB, texts({"datos", "", inside}), KORVEX_REMOTEDUPDB},
      {"unknown database", RQ_MODIFYDB, texts({"Nada", "", inside}), KORVEX_REMOTENODB},
      {"oversized name", RQ_DELETEUSER, texts({std::string(255, 'a')}), KORVEX_REMOTENOUSER},
      {"oversized name",
       RQ_DELETEUSER,
       [](TFrameWriter& w) {
         // WriteItem sends the 256 bytes as they are. The row above, with 255, is still decoded
         // and fails only because there is no such user; one byte more is refused while the
         // request is being read.
         const std::string longName(256, 'a');
         w.WriteItem(longName.data(), 256);
       },
       KORVEX_UNCOMPRESS},
      {"missing items", RQ_ADDUSER, texts({"solo"}), KORVEX_UNCOMPRESS},
      {"empty user", RQ_ADDUSER,
       [](TFrameWriter& w) {
         w.WriteText("");
         w.WriteText("c");
         w.WriteText("");
         w.WriteFlag(false);
         w.WriteUInt16(1);
       },
       KORVEX_REMOTEINVUSER},
      {"existing user", RQ_ADDUSER,
       [](TFrameWriter& w) {
         // The same letters as "ana" in capitals: user names are duplicates whatever their case.
         w.WriteText("ANA");
         w.WriteText("c");
         w.WriteText("");
         w.WriteFlag(false);
         w.WriteUInt16(1);
       },
       KORVEX_REMOTEDUPUSER},
      {"unknown database", RQ_ADDDBUSER,
       [](TFrameWriter& w) {
         w.WriteText("Nada");
         w.WriteText("ana");
         w.WriteUInt32(1);
       },
       KORVEX_REMOTENODB},
      {"empty entry", RQ_ADDDBUSER,
       [](TFrameWriter& w) {
         w.WriteText("Datos");
         w.WriteText("");
         w.WriteUInt32(1);
       },
       KORVEX_REMOTEINVDBUSER},
      {"unknown entry", RQ_DELETEDBUSER, texts({"Datos", "nadie"}), KORVEX_REMOTENODBUSER},
      {"huge list", RQ_MODIFYCONFIG,
       [](TFrameWriter& w) {
         // Everything up to the list is well formed. The list then announces 0x7FFFFFFF entries
         // and the request ends, so the count has to be refused without reserving room for it.
         w.WriteFlag(false);
         for (int i = 0; i < 5; ++i) w.WriteUInt16(60);
         w.WriteText("");
         w.WriteInt32(0x7FFFFFFF);
       },
       KORVEX_UNCOMPRESS},
      {"temporary folder outside", RQ_MODIFYCONFIG,
       [](TFrameWriter& w) {
         // Default settings except for the folder, written with the ordinary writer, so the
         // request decodes correctly and it is the folder that gets refused.
         TServerConfigSettings settings;
         settings.TempFolder = "/etc";
         WriteServerConfig(w, settings);
       },
       KORVEX_OSEACCES},
      {"empty procedure", RQ_ADDPROC, texts({"", ""}), 11299},
      {"unknown procedure", RQ_GETPROC, texts({"Nada"}), 11300},
      {"empty event", RQ_ADDEVENT, [](TFrameWriter& w) {
         w.WriteText("");
         WriteEventItems(w, TConfigEvent{});
       },
       11305},
      {"unknown event", RQ_GETEVENT, texts({"Nada"}), 11306},
      {"short event", RQ_ADDEVENT, texts({"Corto", "sin mas"}), KORVEX_UNCOMPRESS},
      {"a data request", RQ_OPENDATADIR, texts({"Datos"}), KORVEX_REMOTEINVREQUEST},
      {"served by no port", RQ_GETMAINTHREADCACHESIZE, texts({}), KORVEX_REMOTEINVREQUEST},
      {"unknown code", 4321, texts({}), KORVEX_REMOTEINVREQUEST},
  };
  for (const Case& k : cases)
    EXPECT_EQ(ErrorOf([&] { c.Call(k.code, k.items); }), k.expected) << k.what << " " << k.code;
  // From here on the test checks that no refused request left a trace: no folder, no second
  // database, no changed setting and no extra user.
  EXPECT_FALSE(fs::exists(folder / ".." / "fuera"));
  EXPECT_EQ(server->Configuration().GetDatabaseNames({}, false), std::vector<std::string>{"Datos"});
  EXPECT_NE(server->Configuration().GetSettings().TempFolder, "/etc");
  std::vector<std::string> names;
  admin->RequestListServerUsers(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Admin", "ana"}));
  fs::remove_all("/tmp/korvex_fuera");
}

// Only an administrator logs in, only over an encrypted connection; nothing
// is served before the login.
TEST_F(AdminPort, OnlyAnEncryptedAdministratorIsServed) {
  // ana is refused for not being an administrator, while the wrong password for Admin on the next
  // line gets the invalid login error; the two cases stay distinguishable.
  EXPECT_EQ(ErrorOf([&] { Admin("ana", "clave"); }), KORVEX_REMOTENOTADMIN);
  EXPECT_EQ(ErrorOf([&] { Admin("Admin", "mala"); }), KORVEX_REMOTEINVLOGIN);
  EXPECT_EQ(ErrorOf([&] { Admin("Admin", kAdminPassword, false); }), KORVEX_REMOTEENCRYPTREQ);
  TRemoteDataSession early(&engine);
  early.Connection().Settings().RemotePort = server->AdminPort();
  early.Connection().Settings().RemoteEncryption = true;
  // Connect() without Open() makes an encrypted connection that has not logged in, so the missing
  // login is the only thing wrong with the request that follows.
  early.Connection().Connect();
  std::vector<std::string> names;
  EXPECT_EQ(ErrorOf([&] { early.RequestListServerUsers(names); }), KORVEX_REMOTEINVREQUEST);
  EXPECT_TRUE(names.empty());
  // The main port serves none of them, not even to an administrator.
  auto main = Connect("Admin", kAdminPassword);
  EXPECT_EQ(ErrorOf([&] { main->RequestListServerUsers(names); }), KORVEX_REMOTEINVREQUEST);
  EXPECT_NE(ServerLog().find("Invalid admin login"), std::string::npos);
  EXPECT_NE(ServerLog().find("Admin connection rejected, encrypted connection required"), std::string::npos);
}

// A server of 4.08 neither takes nor gives a user's connection limit.
class OlderAdminPort : public AdminPort {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which copies the field into the limits and starts the
    // server.
    serverVersion = 40800;
    AdminPort::SetUp();
  }
};

TEST_F(OlderAdminPort, UsersTravelWithoutTheirConnectionLimit) {
  auto admin = Admin();
  admin->RequestAddServerUser("luis", "Clave-luis1", "", false, 3);
  std::string description;
  bool administrator = false;
  uint16_t connections = 0;
  ASSERT_TRUE(server->Configuration().GetUser("luis", description, administrator, connections));
  // A limit of 3 was asked for, but it does not travel to this version, so the user gets the
  // default of 100.
  EXPECT_EQ(connections, 100);
  int items = 0;
  admin->Connection().Call(RQ_GETUSER, [](TFrameWriter& w) { w.WriteText("luis"); },
                           [&](TFrameReader& r) {
                             // Counts the items of the reply by reading each one, whatever it
                             // holds, until the end.
                             for (; !r.AtEnd(); ++items) r.ReadBytes(255);
                           });
  // Three items: the reply stops before a connection limit, which an older client would not
  // expect.
  EXPECT_EQ(items, 3);
}

}  // namespace
}  // namespace korvex
