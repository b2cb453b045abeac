// The server program in a process of its own, on 127.0.0.1 with free ports,
// against clients as they fail in offices: killed inside a transaction,
// giving up on a request that waits, or flooding the port without logging
// in. Every wait is bounded and every process is stopped by the test.
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/data_cursor.h"
#include "engine/remote/remote_connection.h"
#include "engine/remote/remote_frame.h"
#include "engine/remote/remote_session.h"
#include "engine/server/configuration.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_errors.h"
#include "tests/engine/server/loopback_server.h"
#include "tests/engine/server/program_run.h"
#include "tests/support/engine_test_support.h"
#include "tests/support/test_tools.h"

#ifdef KORVEX_SERVER_PROGRAM
namespace korvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ErrorOf;
using testing_support::ProgramRun;

// A second process that edits through the server: record_editor in its
// remote form, driven line by line.
class RemoteEditor {
 public:
  RemoteEditor(uint16_t port, const std::string& user, const std::string& database) {
    int in[2], out[2];
    EXPECT_EQ(0, pipe(in));
    EXPECT_EQ(0, pipe(out));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string tool = testing_support::TestToolPath("record_editor");
      const std::string portText = std::to_string(port);
      execl(tool.c_str(), tool.c_str(), "remote", portText.c_str(), user.c_str(), database.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    commands_ = fdopen(in[1], "w");
    answers_ = fdopen(out[0], "r");
  }
  ~RemoteEditor() {
    Kill();
    fclose(commands_);
    fclose(answers_);
  }
  std::string Answer() {
    char line[256];
    if (std::fgets(line, sizeof(line), answers_) == nullptr) return "gone";
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Ask(const std::string& command) {
    std::fprintf(commands_, "%s\n", command.c_str());
    std::fflush(commands_);
    return Answer();
  }
  // As a client dies: no logout, its socket closed by the system.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  FILE* commands_ = nullptr;
  FILE* answers_ = nullptr;
};

class ServerReliability : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("korvex_reliability_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "datos");
    engine.Activate((folder / "korvex.lck").string());
    {
      TDataSession* local = engine.CreateSession();
      testing_support::CreateTareas(*local->OpenDataDirectory("Local", (folder / "datos").string()), 12);
      engine.FreeSession(local);
    }
    TConfiguration configuration(engine, (folder / "dezeru.scf").string());
    configuration.SetPassword(kDefaultConfigurationPassword);
    configuration.LoadConfiguration();
    bool failed = false;
    ASSERT_TRUE(configuration.AddDatabase("Datos", "", (folder / "datos").string(), failed));
    // Fifty clients of one office log in as her at once in the flood test.
    ASSERT_TRUE(configuration.AddUser("ana", "clave", "", false, 60));
    ASSERT_TRUE(configuration.AddDatabaseUser("Datos", "ana", kAllDatabaseRights));
    configuration.SaveConfiguration();
  }
  void TearDown() override {
    if (program) program->Stop(SIGKILL);
    if (reader.joinable()) reader.join();
    program.reset();
    engine.Deactivate();
    fs::remove_all(folder);
  }
  // Starts the program; extra lines go into its ini.
  uint16_t StartProgram(const std::string& extra = {}) {
    const fs::path ini = folder / "servidor.ini";
    std::ofstream(ini) << "[Server Parameters]\nServer Port=0\nAdministration Port=0\nConfiguration File="
                       << (folder / "dezeru.scf").string() << "\n"
                       << extra;
    program = std::make_unique<ProgramRun>(ini);
    const uint16_t port = program->WaitStarted();
    // The log is read as it comes: a server writing into a full pipe stops.
    reader = std::thread([this] {
      char line[1024];
      while (std::fgets(line, sizeof(line), program->output) != nullptr) {
        std::lock_guard guard(seenLock);
        seen += line;
      }
    });
    return port;
  }
  std::unique_ptr<TRemoteDataSession> Connect(uint16_t port) {
    auto session = std::make_unique<TRemoteDataSession>(&engine);
    TRemoteSettings& settings = session->Connection().Settings();
    settings.RemoteAddress = "127.0.0.1";
    settings.RemotePort = port;
    settings.RemoteUser = "ana";
    settings.RemotePassword = "clave";
    settings.RemoteTimeout = 20;
    session->SetLockRetryCount(2);
    session->SetLockWaitTime(10);
    session->Open();
    return session;
  }
  // Waits until the program's log holds the text, for at most the time given.
  bool LogShows(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard guard(seenLock);
        if (seen.find(text) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  std::string Seen() {
    std::lock_guard guard(seenLock);
    return seen;
  }

  TDataEngine engine;
  fs::path folder;
  std::unique_ptr<ProgramRun> program;
  std::thread reader;
  std::mutex seenLock;
  std::string seen;
};

// A client killed inside a transaction, with a record and the work-order
// semaphore locked, holds nobody up for longer than the release time: its
// transaction is rolled back and its locks go, and the others edit, lock
// the semaphore and run transactions again.
TEST_F(ServerReliability, AKilledClientsTransactionAndLocksGoWithinTheReleaseTime) {
  const uint16_t port = StartProgram("Dead Session Release=2\n");
  ASSERT_NE(port, 0) << ProgramRun::Rest(program->errors);
  RemoteEditor dying(port, "ana", "Datos");
  ASSERT_EQ(dying.Answer(), "ready");
  ASSERT_EQ(dying.Ask("open Tareas"), "ok");
  ASSERT_EQ(dying.Ask("start"), "ok");
  ASSERT_EQ(dying.Ask("next"), "ok");
  ASSERT_EQ(dying.Ask("edit"), "ok");
  ASSERT_EQ(dying.Ask("set 3 777"), "ok");
  ASSERT_EQ(dying.Ask("post"), "ok");
  ASSERT_EQ(dying.Ask("next"), "ok");
  ASSERT_EQ(dying.Ask("edit"), "ok");
  ASSERT_EQ(dying.Ask("semaphore 1"), "ok");
  const auto killed = std::chrono::steady_clock::now();
  dying.Kill();

  ASSERT_TRUE(LogShows("Dead session's locks released", 20s)) << Seen();
  const auto released = std::chrono::steady_clock::now() - killed;
  auto session = Connect(port);
  TDataDirectory* directory = session->OpenDataDirectory("Datos", "", {.MatchName = true});
  TDataCursor cursor(*directory);
  cursor.SetTableName("Tareas");
  cursor.OpenCursor();
  directory->StartTransaction(false, {});
  std::vector<uint8_t> record = cursor.NewRecord();
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  int32_t amount = 0;
  bool isNull = false;
  cursor.GetFieldData(testing_support::kTareasImporte, record.data(), isNull, &amount);
  EXPECT_EQ(amount, 10) << "the dead client's edit is rolled back";
  ASSERT_EQ(cursor.GetNextRecord(record.data()), 0);
  EXPECT_EQ(cursor.GetCurRecord(record.data(), true), 0);
  EXPECT_TRUE(cursor.LockSemaphore(1));
  cursor.UnlockSemaphore(1);
  directory->Rollback(false);
  std::printf("locks of a killed client released after %.1f s\n", std::chrono::duration<double>(released).count());
  EXPECT_LT(released, 10s);
  cursor.CloseCursor();
}

// The tables the server makes are its own user's alone, whatever the umask
// it was started with.
TEST_F(ServerReliability, TablesTheServerMakesAreItsUsersAlone) {
  const mode_t before = umask(022);
  const uint16_t port = StartProgram();
  umask(before);
  ASSERT_NE(port, 0) << ProgramRun::Rest(program->errors);
  auto session = Connect(port);
  TDataDirectory* directory = session->OpenDataDirectory("Datos", "", {.MatchName = true});
  TDataCursor creator(*directory);
  creator.SetTableName("Nueva");
  creator.Modes().Exclusive = true;
  TIndexDefinitions indexes{};
  indexes[0].FieldNumbers[0] = 1;
  creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false, {testing_support::Field(1, "Id", dtInteger)}, 0,
                      indexes);
  for (const char* name : {"Nueva.dat", "Nueva.idx"}) {
    struct stat status {};
    ASSERT_EQ(stat((folder / "datos" / name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 077, 0u) << name;
  }
}

// A client whose time-out is shorter than the server's wait for the
// database's transaction lock gives up: the waiting request stops with it,
// and no transaction is left on its session to hold the others up once the
// lock frees.
TEST_F(ServerReliability, ARequestWhoseClientGaveUpStopsAndLeavesNoTransaction) {
  const uint16_t port = StartProgram();
  ASSERT_NE(port, 0) << ProgramRun::Rest(program->errors);
  RemoteEditor holder(port, "ana", "Datos");
  ASSERT_EQ(holder.Answer(), "ready");
  ASSERT_EQ(holder.Ask("start"), "ok");
  auto impatient = Connect(port);
  impatient->Connection().Settings().RemoteTimeout = 1;
  TDataDirectory* directory = impatient->OpenDataDirectory("Datos", "", {.MatchName = true});
  EXPECT_EQ(ErrorOf([&] { directory->StartTransaction(false, {}); }), KORVEX_REMOTECOMMLOST);
  ASSERT_EQ(holder.Ask("rollback"), "ok");
  std::this_thread::sleep_for(500ms);
  // The others start transactions as before; the one who gave up works on.
  ASSERT_EQ(holder.Ask("start"), "ok");
  ASSERT_EQ(holder.Ask("rollback"), "ok");
  impatient->Connection().Settings().RemoteTimeout = 20;
  std::vector<std::string> names;
  directory->GetTableNames(names);
  EXPECT_FALSE(names.empty());
  directory->StartTransaction(false, {});
  directory->Rollback(false);
}

// Connections that never log in, from twenty addresses at once and opened
// again as soon as the server closes them, keep no office client out, not
// even one slow to send its login; nor does a whole office starting at once
// from one address. The flood's connections either stay silent or each send
// one connect frame (which opens a session but is no login), and read what
// comes back.
TEST_F(ServerReliability, AFloodWithoutLoginsKeepsNoClientOut) {
  const uint16_t port = StartProgram();
  ASSERT_NE(port, 0) << ProgramRun::Rest(program->errors);
  TFrameWriter connect;
  connect.Begin(RQ_CONNECTPARAMS);
  connect.WriteInt64(kRemoteClientVersion);
  connect.WriteFlag(false);
  connect.WriteText(TRemoteConnection::ClientIdentity());
  connect.WriteUInt32(TRemoteConnection::ClientTag());
  connect.Complete(engine, 0, kRemoteServerVersion, nullptr);
  const std::vector<uint8_t> frame(connect.Data(), connect.Data() + connect.TotalLength());
  for (const bool speaks : {false, true}) {
    SCOPED_TRACE(speaks ? "one frame each" : "silent");
    std::atomic<bool> flooding{true};
    std::atomic<long> opened{0};
    std::thread flood([&] {
      constexpr int kAddresses = 20, kEach = 16;
      std::vector<int> sockets(kAddresses * kEach, -1);
      auto open = [&](int index) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{}, target{};
        source.sin_family = target.sin_family = AF_INET;
        inet_pton(AF_INET, ("127.0.1." + std::to_string(2 + index / kEach)).c_str(), &source.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
        target.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
          ::close(fd);
          return -1;
        }
        ++opened;
        if (speaks && ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
          ::close(fd);
          return -1;
        }
        return fd;
      };
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      // A speaking connection reads the answer to its frame (or a refusal);
      // only a close or a later frame then shows it was turned away.
      std::vector<bool> answered(sockets.size(), false);
      while (flooding.load() && std::chrono::steady_clock::now() < deadline) {
        // Whatever the server turned away (closed, or answered) opens again.
        for (size_t i = 0; i < sockets.size(); ++i) {
          if (sockets[i] >= 0) {
            pollfd ready{sockets[i], POLLIN, 0};
            if (poll(&ready, 1, 0) <= 0) continue;
            if (speaks && !answered[i]) {
              char answer[4096];
              if (::recv(sockets[i], answer, sizeof(answer), MSG_DONTWAIT) > 0) {
                answered[i] = true;
                continue;
              }
            }
            ::close(sockets[i]);
          }
          sockets[i] = open(static_cast<int>(i));
          answered[i] = false;
        }
        std::this_thread::sleep_for(1ms);
      }
      for (const int fd : sockets)
        if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(1s);
    auto login = [&] {
      TRemoteConnection client(&engine);
      client.Settings().RemotePort = port;
      client.Settings().RemoteUser = "ana";
      client.Settings().RemotePassword = "clave";
      client.Settings().RemoteTimeout = 20;
      try {
        client.Connect();
        client.Login();
        const bool in = client.LoggedIn();
        client.Logout();
        return in;
      } catch (const std::exception&) {
        return false;
      }
    };
    int logins = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 9; ++i) logins += login() ? 1 : 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A user who takes half a second over the password once connected gets
    // in on that connection: the flood refills the pool many times meanwhile.
    bool slowIn = false;
    {
      TRemoteConnection client(&engine);
      client.Settings().RemotePort = port;
      client.Settings().RemoteTimeout = 20;
      client.Settings().BusyRetries = 0;
      client.Handlers().OnRemoteLogin = [](std::string& user, std::string& password, bool& go) {
        std::this_thread::sleep_for(500ms);
        user = "ana";
        password = "clave";
        go = true;
      };
      try {
        client.Connect();
        client.Login();
        slowIn = client.LoggedIn();
        client.Logout();
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    }
    // Fifty clients of one office starting at once, while the flood goes on.
    std::atomic<int> office{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) clients.emplace_back([&] { office += login() ? 1 : 0; });
    for (std::thread& client : clients) client.join();
    flooding = false;
    flood.join();
    std::printf("flood (%s): %ld connections opened; 9 logins in %.1f s, %d of 50 office clients in\n",
                speaks ? "one frame each" : "silent", opened.load(), seconds, office.load());
    EXPECT_EQ(logins, 9);
    EXPECT_TRUE(slowIn);
    EXPECT_EQ(office.load(), 50);
  }
}

}  // namespace
}  // namespace korvex
#endif
