// A database server on loopback inside the test process, with the databases
// and users a test asks for, a local session beside it for reference runs,
// and remote sessions that log in to it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/remote/remote_session.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/session/data_engine.h"
#include "tests/support/engine_test_support.h"

namespace testing_support {

using namespace korvex;

// What one fixture's server holds.
struct LoopbackSetup {
  std::string Prefix;  // the temporary folder is korvex_<Prefix>_<pid>_<test>
  // Server database names with their sub-folder; the first is the one
  // RemoteDirectory opens and serverFolder shows locally.
  std::vector<std::pair<std::string, std::string>> Databases;
  // Users (password "clave") with their rights per database.
  struct Grant {
    std::string User;
    std::vector<std::pair<std::string, uint32_t>> Rights;
  };
  std::vector<Grant> Users;
  // A local session with "Local" on <folder>/local and a local view of each
  // server database ("<Name>Local"): serverFolder, then otherFolder.
  bool LocalSession = false;
  bool LocalInternalMode = false;
  std::string DefaultUser = "ana";
  TServerLimits Limits{};
};

class LoopbackServerTest : public ::testing::Test {
 protected:
  // Service hooks are installed by the caller before this, server hooks
  // through serverHooks (the log is kept in serverLog).
  void StartServer(const LoopbackSetup& setup) {
    defaultUser = setup.DefaultUser;
    if (!setup.Databases.empty()) firstDatabase = setup.Databases.front().first;
    // A parameterised test's name ends in "/N": one folder, not a nest.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(test.begin(), test.end(), '/', '_');
    folder = std::filesystem::temp_directory_path() /
             ("korvex_" + setup.Prefix + "_" + std::to_string(::getpid()) + "_" + test);
    std::filesystem::remove_all(folder);
    for (const auto& [name, sub] : setup.Databases) std::filesystem::create_directories(folder / sub);
    if (setup.LocalSession) std::filesystem::create_directories(folder / "local");
    engine.SetIsServer(true);
    serverHooks.OnServerLogEvent = [this](const TServerLogRecord& record) {
      std::lock_guard guard(logLock);
      serverLog.emplace_back(reinterpret_cast<const char*>(record.data() + 11), record[10]);
    };
    engine.SetServerHooks(serverHooks);
    // As the server program activates it: the lock file's name with a folder.
    engine.Activate((folder / "korvex.lck").string());
    TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerConfigFileName = (folder / "dezeru.scf").string();
    TServerLimits limits = setup.Limits;
    if (limits.FirstAdministratorPassword.empty()) limits.FirstAdministratorPassword = "Adm1n-prueba";
    server = std::make_unique<TDatabaseServer>(engine, settings, limits);
    bool failed = false;
    for (const auto& [name, sub] : setup.Databases)
      ASSERT_TRUE(server->Configuration().AddDatabase(name, "", (folder / sub).string(), failed));
    for (const LoopbackSetup::Grant& grant : setup.Users) AddUser(grant.User, grant.Rights);
    server->StartMainServer();
    if (!setup.LocalSession) return;
    local = std::make_unique<TDataSession>(&engine);
    if (setup.LocalInternalMode) local->SetInternalMode(true);
    localDirectory = local->OpenDataDirectory("Local", (folder / "local").string());
    std::vector<TDataDirectory*> views;
    for (const auto& [name, sub] : setup.Databases)
      views.push_back(local->OpenDataDirectory(name + "Local", (folder / sub).string()));
    if (!views.empty()) serverFolder = views[0];
    if (views.size() > 1) otherFolder = views[1];
  }

  void TearDown() override {
    cursors.clear();
    remote.reset();
    local.reset();
    server.reset();
    engine.Deactivate();
    std::filesystem::remove_all(folder);
  }

  void AddUser(const std::string& user, const std::vector<std::pair<std::string, uint32_t>>& rights) {
    TConfiguration& config = server->Configuration();
    ASSERT_TRUE(config.AddUser(user, "clave", "", false, 5));
    for (const auto& [database, granted] : rights) ASSERT_TRUE(config.AddDatabaseUser(database, user, granted));
  }

  std::unique_ptr<TRemoteDataSession> Connect(const std::string& user, const std::string& password = "clave") {
    auto session = std::make_unique<TRemoteDataSession>(&engine);
    TRemoteSettings& settings = session->Connection().Settings();
    settings.RemotePort = server->MainPort();
    settings.RemoteUser = user;
    settings.RemotePassword = password;
    settings.RemoteTimeout = 10;
    session->Open();
    return session;
  }

  // The fixture's remote session (logged in as user the first time) and its
  // first database.
  TDataDirectory& RemoteDirectory(const std::string& user = "") {
    if (!remote) {
      remote = Connect(user.empty() ? defaultUser : user);
      remoteDirectory = remote->OpenDataDirectory(firstDatabase, "", {.MatchName = true});
    }
    return *remoteDirectory;
  }

  TDataCursor& NewCursor(TDataDirectory& directory, const std::string& table) {
    cursors.push_back(std::make_unique<TDataCursor>(directory));
    cursors.back()->SetTableName(table);
    return *cursors.back();
  }

  // The server's log lines so far, one per line.
  std::string ServerLog() {
    std::lock_guard guard(logLock);
    std::string all;
    for (const std::string& line : serverLog) all += line + "\n";
    return all;
  }

  // The server's own session object behind a client's session.
  static TServerSession& ServerSessionOf(TRemoteDataSession& session) {
    auto* own = TSafeObject::LookupAs<TServerSession>(session.Connection().SessionHandle(), SafeObjectKind::kSession);
    if (own == nullptr) throw std::runtime_error("no server session");
    return *own;
  }

  TDataEngine engine;
  TServerHooks serverHooks;
  std::mutex logLock;
  std::vector<std::string> serverLog;
  std::filesystem::path folder;
  std::unique_ptr<TDatabaseServer> server;
  std::unique_ptr<TDataSession> local;
  TDataDirectory* localDirectory = nullptr;
  TDataDirectory* serverFolder = nullptr;
  TDataDirectory* otherFolder = nullptr;
  std::unique_ptr<TRemoteDataSession> remote;
  TDataDirectory* remoteDirectory = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors;
  std::string defaultUser;
  std::string firstDatabase;
};

constexpr int kTareasId = 1;
constexpr int kTareasNombre = 2;
constexpr int kTareasImporte = 3;

// "Tareas": Id (primary key), Nombre (index "PorNombre"), Importe; rows
// records whose names run backwards so that the name index orders
// differently.
inline void CreateTareas(TDataDirectory& directory, int rows) {
  TDataCursor creator(directory);
  creator.SetTableName("Tareas");
  creator.Modes().Exclusive = true;
  TIndexDefinitions indexes{};
  indexes[0].FieldNumbers[0] = kTareasId;
  indexes[1].Name = "PorNombre";
  indexes[1].FieldNumbers[0] = kTareasNombre;
  creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                      {Field(kTareasId, "Id", dtInteger), Field(kTareasNombre, "Nombre", dtString, 20),
                       Field(kTareasImporte, "Importe", dtInteger)},
                      1, indexes);
  TDataCursor cursor(directory);
  cursor.SetTableName("Tareas");
  cursor.OpenCursor();
  for (int32_t id = 1; id <= rows; ++id) {
    std::vector<uint8_t> record = cursor.NewRecord();
    int32_t amount = id * 10;
    char text[21] = {};
    const std::string name = "N" + std::to_string(100 - id);
    std::memcpy(text, name.data(), name.size());
    cursor.SetFieldData(kTareasId, record.data(), false, false, &id);
    cursor.SetFieldData(kTareasNombre, record.data(), false, false, text);
    cursor.SetFieldData(kTareasImporte, record.data(), false, false, &amount);
    cursor.AppendRecord(record.data());
  }
}

}  // namespace testing_support
