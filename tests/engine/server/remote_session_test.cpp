/*
 * Exercises a remote client session against a server started on loopback in the same process,
 * covering databases, transactions, in-memory tables, table headers, password prompts and backups.
 * The fixture starts the server with one database and one limited user, and each test then
 * connects, opens directories through the session and closes it. Because the server shares the
 * process, tests also look up its session objects by handle and list the engine's in-memory files,
 * checking the server side directly. Refusals are compared as error codes, and valid requests
 * often follow them to show that the connection still works.
 */
#include "engine/remote/remote_session.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/session/data_engine.h"
#include "engine/values/engine_errors.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "tests/engine/session/session_tables.h"
#include "tests/engine/server/loopback_server.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

using testing_support::ErrorOf;

class RemoteSessionTest : public testing_support::LoopbackServerTest {
 protected:
  void SetUp() override {
    // The hook reads the counter and the callback through the fixture each time it runs, so a test
    // can set its callback after the server has started.
    serverHooks.OnServerProcedure = [this](TSessionInternalMode*, const std::string&, std::vector<uint8_t>&,
                                           std::vector<uint8_t>&) {
      ++procedureRuns;
      if (duringProcedure) duringProcedure();
    };
    // The user ana holds only read and insert on the one database, and the refusals of delete,
    // backup and restore in later tests depend on that. The database's files live in "datos" under
    // the test folder, where the tests create tables directly.
    StartServer({.Prefix = "rsession",
                 .Databases = {{"TareasNrvMU", "datos"}},
                 .Users = {{"ana", {{"TareasNrvMU", RightRead | RightInsert}}}}});
  }
  // Raised before the callback runs, so the callback already sees 1 during the first procedure.
  // GoogleTest builds a new fixture for each test, so the count starts at 0 every time.
  int procedureRuns = 0;
  // Empty unless a test sets it; the hook tests it first because calling an empty std::function
  // throws.
  std::function<void()> duringProcedure;
};

TEST_F(RemoteSessionTest, OpensListsAndRunsTransactionsOnTheServer) {
  auto session = Connect("Admin", "Adm1n-prueba");
  TDataDirectory* directory = session->OpenDataDirectory("TareasNrvMU", "", {.MatchName = true});
  ASSERT_NE(directory, nullptr);
  EXPECT_TRUE(directory->IsRemote());
  EXPECT_NE(directory->ServerHandle(), 0u);
  // The name matches regardless of case and gives back the same object with its use count raised
  // to 2, which is why the test closes the directory twice.
  EXPECT_EQ(session->OpenDataDirectory("tareasnrvmu", "", {.MatchName = true}), directory);
  EXPECT_EQ(directory->UseCount(), 2);
  // The list starts with an entry so that the check proves old contents are dropped; an empty
  // database alone would not show that.
  std::vector<std::string> names{"x"};
  directory->GetTableNames(names);
  EXPECT_TRUE(names.empty());
  directory->StartTransaction(false, {});
  directory->Commit({.ForceFlush = true});
  directory->StartTransaction(false, {});
  directory->Rollback(false);
  session->AddPassword("secreto");
  session->RemoveAllPasswords();
  session->SetLockWaitTime(200);  // sent to the server as session parameters
  EXPECT_EQ(ErrorOf([&] { session->OpenDataDirectory("NoExiste", "", {.MatchName = true}); }), KORVEX_REMOTENODB);
  // The first close only gives back one of the two uses; the directory leaves the session's list
  // after the second.
  session->CloseDataDirectory(directory, false);
  session->CloseDataDirectory(directory, false);
  EXPECT_TRUE(session->Directories().empty());
  session->Close();
}

// Longer load runs only when KORVEX_SERVER_LOAD is set.
bool LoadRuns() { return std::getenv("KORVEX_SERVER_LOAD") != nullptr; }

TEST_F(RemoteSessionTest, DatabasesOpenReadWriteAndSessionsLeaveNoMemoryFilesBehind) {
  {
    auto session = Connect("Admin", "Adm1n-prueba");
    TDataDirectory* directory = session->OpenDataDirectory("TareasNrvMU", "", {.MatchName = true});
    EXPECT_FALSE(directory->ReadOnly());
    EXPECT_TRUE(fs::exists(folder / "datos" / "korvex.lck"));
    session->Close();
  }
  // Every session opens its in-memory database; none leaves a file in the
  // registry, and opening costs the same at the end as at the start.
  const int sessions = LoadRuns() ? 3000 : 40;
  using Clock = std::chrono::steady_clock;
  // Holds one time per session, in order, so the start and the end of the run can be compared by
  // index.
  std::vector<double> openMs;
  for (int i = 0; i < sessions; ++i) {
    auto session = Connect("Admin", "Adm1n-prueba");
    // The clock starts after the connection is made, so only the opening of the in-memory database
    // is measured.
    const auto start = Clock::now();
    TDataDirectory* memory = session->OpenDataDirectory("Memory", "", {.MatchName = true});
    openMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    EXPECT_FALSE(memory->ReadOnly());
    session->Close();
    // The server may still be ending the session when Close returns. Listing files too early could
    // count those of a live session, so this waits up to 100 x 5 ms, half a second.
    for (int wait = 0; wait < 100 && server->SessionCount() != 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::string> left;
    engine.ListFiles(true, "*", left, true);
    ASSERT_TRUE(left.empty()) << "session " << i << ": " << left.size() << " in-memory files left";
  }
  // The averages need at least 100 samples. With the short run of 40, size() - 100 would wrap
  // around as an unsigned value and index far outside the vector, so this block must stay tied to
  // the long run.
  if (LoadRuns()) {
    auto average = [&](size_t from) {
      double sum = 0;
      for (size_t i = from; i < from + 100; ++i) sum += openMs[i];
      return sum / 100;
    };
    // With 3000 sessions these cover samples 0 to 99 and 2900 to 2999.
    const double first = average(0), last = average(openMs.size() - 100);
    std::printf("open Memory: first 100 %.3f ms, last 100 %.3f ms\n", first, last);
    // The extra millisecond absorbs timer noise when opening is very fast: a first average of 0.2
    // ms allows a last one below 1.6 ms.
    EXPECT_LT(last, first * 3 + 1);
  }
}

TEST_F(RemoteSessionTest, TransactionsRunOnTheMirrorTablesToo) {
  // Both tables are written straight into the database folder before the client connects; only one
  // of them is opened later, so the other can stand for a table nobody has open.
  session_tests::CreateTestTable((folder / "datos").string(), "Tareas", 0, 1);
  session_tests::CreateTestTable((folder / "datos").string(), "Clientes", 0, 1);
  auto session = Connect("Admin", "Adm1n-prueba");
  TDataDirectory* directory = session->OpenDataDirectory("TareasNrvMU", "", {.MatchName = true});
  TDataTable* tasks = directory->OpenTable("Tareas", "", {.CheckHeaders = true});

  // Over every table: the open mirror joins, and a record unlocked meanwhile
  // stays kept until the transaction ends.
  tasks->LockRecord(1);
  directory->StartTransaction(false, {});
  EXPECT_TRUE(directory->TransactionActive());
  EXPECT_TRUE(tasks->InTransaction());
  tasks->UnlockRecord(1);
  EXPECT_TRUE(tasks->IsRecordLockKept(1));
  directory->Commit({.ForceFlush = true});
  EXPECT_FALSE(directory->TransactionActive());
  EXPECT_FALSE(tasks->InTransaction());
  EXPECT_FALSE(tasks->IsRecordLockKept(1));

  // Restricted: a listed table nobody opened is taken for the transaction
  // and let go at its end.
  directory->StartTransaction(false, {"Clientes.dat"});
  EXPECT_TRUE(directory->TransactionRestricted());
  // The table was listed with its extension but is found without it, and it is present only
  // because the transaction opened it.
  ASSERT_NE(directory->FindTable("Clientes"), nullptr);
  EXPECT_TRUE(directory->FindTable("Clientes")->InTransaction());
  // An open table that is not in the list stays outside a restricted transaction.
  EXPECT_FALSE(tasks->InTransaction());
  directory->Rollback(false);
  EXPECT_EQ(directory->FindTable("Clientes"), nullptr);
  EXPECT_FALSE(directory->TransactionActive());

  // Refused by the server: nothing starts here either.
  EXPECT_NE(ErrorOf([&] { directory->StartTransaction(false, {"NoExiste"}); }), 0);
  EXPECT_FALSE(directory->TransactionActive());
  EXPECT_EQ(directory->FindTable("NoExiste"), nullptr);
  // A local-only start sends nothing: the server has no transaction to commit.
  directory->StartTransaction(true, {});
  EXPECT_TRUE(tasks->InTransaction());
  // The commit must be local too, matching the start, since the server knows of no transaction
  // here.
  directory->Commit({.ForceFlush = true, .LocalOnly = true});
  EXPECT_FALSE(tasks->InTransaction());
  directory->CloseTable(tasks);
  session->Close();
}

// A table in an in-memory folder of the engine the server runs on.
void CreateMemoryTable(TDataEngine& engine, const std::string& folder, const std::string& name) {
  // A session made directly on the server's engine can name any in-memory folder, which lets a
  // test place a table in the database of a chosen client without going through that client.
  TDataSession local(&engine);
  TDataDirectory* memory = local.OpenDataDirectory("Memory", folder, {.MatchName = true});
  TTableCreateOptions options;
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.Name = "Numero";
  field.DataType = dtInteger;
  SetFieldPhysicalSize(field);
  field.Offset = 25;
  options.Fields.push_back(field);
  options.Indexes.push_back(MakeDefaultPrimaryIndex());
  // CreateTable hands back an open table. It is closed at once so that only the stored table
  // remains and no handle keeps it in use.
  memory->CloseTable(memory->CreateTable(name, "", false, options));
}

TEST_F(RemoteSessionTest, EachClientHasItsOwnInMemoryDatabase) {
  auto ana = Connect("ana", "clave");
  auto admin = Connect("Admin", "Adm1n-prueba");
  // Turns the client's session handle into the server's own session object, which works only
  // because both run in one process. A handle that matches no session gives an empty string.
  auto memoryFolder = [](TRemoteDataSession& session) {
    auto* server = TSafeObject::LookupAs<TServerSession>(session.Connection().SessionHandle(), SafeObjectKind::kSession);
    return server != nullptr ? server->MemoryDirectory() : std::string();
  };
  const std::string anaFolder = memoryFolder(*ana);
  const std::string adminFolder = memoryFolder(*admin);
  ASSERT_FALSE(anaFolder.empty());
  EXPECT_NE(anaFolder, adminFolder);
  CreateMemoryTable(engine, anaFolder, "Propia");
  CreateMemoryTable(engine, adminFolder, "Ajena");

  TDataDirectory* anaMemory = ana->OpenDataDirectory("Memory", "", {.MatchName = true});
  TDataDirectory* adminMemory = admin->OpenDataDirectory("memory", "", {.MatchName = true});
  std::vector<std::string> names;
  anaMemory->GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Propia"});
  adminMemory->GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Ajena"});

  // Whatever prefix the client names, only its own in-memory tables go.
  ana->Connection().Call(RQ_DELALLMEMTABLES, [](TFrameWriter& w) { w.WriteText(""); });
  anaMemory->GetTableNames(names);
  EXPECT_TRUE(names.empty());
  adminMemory->GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Ajena"});

  // A count of names beyond the bound is refused before anything is read.
  const uint32_t handle = anaMemory->ServerHandle();
  // The request is written by hand so that it can claim 2,147,483,647 names while carrying none.
  EXPECT_EQ(ErrorOf([&] {
              ana->Connection().Call(RQ_STARTTRANS, [&](TFrameWriter& w) {
                w.WriteUInt32(handle);
                w.WriteInt32(0x7FFFFFFF);
              });
            }),
            KORVEX_UNCOMPRESS);
  // An ordinary transaction on the same directory shows that the refused request left the
  // connection usable and no transaction open.
  anaMemory->StartTransaction(false, {});
  anaMemory->Rollback(false);
  ana->Close();
  admin->Close();
  // Once the sessions are gone, so are their in-memory tables.
  for (int i = 0; i < 100 && server->SessionCount() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<std::string> left;
  engine.ListFiles(true, "*", left, true);
  EXPECT_TRUE(left.empty()) << left.size() << " files left";
}

TEST_F(RemoteSessionTest, DataHeaderOfATableComesWithThePasswordThatOpensIt) {
  const std::string data = (folder / "datos").string();
  session_tests::CreateTestTable(data, "Tareas", 1, 3);
  session_tests::CreateTestTable(data, "Privada", 0, 1, "secreto");
  auto session = Connect("ana", "clave");
  // The unchecked cast relies on a remote session handing out remote directories; it is needed to
  // call GetDataHeader.
  auto* directory =
      static_cast<TRemoteDataDirectory*>(session->OpenDataDirectory("TareasNrvMU", "", {.MatchName = true}));
  std::array<uint8_t, 512> header{};
  // Starts with a value so that the later comparison with an empty string proves the call
  // overwrites it for a table without a password.
  std::string password = "x";
  directory->GetDataHeader("Tareas", header, password);
  std::array<uint8_t, 512> onDisk{};
  std::ifstream((folder / "datos" / "Tareas.dat"), std::ios::binary)
      .read(reinterpret_cast<char*>(onDisk.data()), static_cast<std::streamsize>(onDisk.size()));
  EXPECT_EQ(header, onDisk);
  EXPECT_EQ(password, "");

  // The session holds no passwords yet and has no handler to ask, so the encrypted table is
  // refused.
  EXPECT_EQ(ErrorOf([&] { directory->GetDataHeader("Privada", header, password); }), KORVEX_NOTSUFFTABLERIGHTS);
  // A wrong password goes in first: the call must get past it and report the one that really opens
  // the table.
  session->AddPassword("otra");
  session->AddPassword("secreto");
  directory->GetDataHeader("Privada", header, password);
  EXPECT_EQ(header[172], 1);  // encrypted
  EXPECT_EQ(password, "secreto");
  EXPECT_EQ(ErrorOf([&] { directory->GetDataHeader("NoExiste", header, password); }), KORVEX_OSENOENT);
  // The error names the table, not where the server keeps its files.
  try {
    directory->GetDataHeader("NoExiste.dat", header, password);
    ADD_FAILURE();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.Context().TableName, "NoExiste");
    EXPECT_EQ(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
  }
  EXPECT_TRUE(directory->TableExists("tareas", false, false));
  EXPECT_TRUE(directory->TableExists("Tareas.dat", false, false));
  EXPECT_FALSE(directory->TableExists("NoExiste", false, false));
  EXPECT_FALSE(directory->TableExists("Tareas", true, false));  // not open here: the server is not asked
  // Names that would reach a file outside the database folder.
  fs::create_directories(folder / "otra");
  session_tests::CreateTestTable((folder / "otra").string(), "Ajena", 0, 1);
  // Seen from "datos", the first name leads to a table that really exists in "otra". An access
  // error instead of a missing-file error therefore shows that the name itself was refused. The
  // others try backslashes, an absolute path, a drive prefix and an empty name.
  for (const char* bad : {"../otra/Ajena", "..\\otra\\Ajena", "/tmp/Ajena", "c:Ajena", ""}) {
    EXPECT_EQ(ErrorOf([&] { directory->GetDataHeader(bad, header, password); }), KORVEX_OSEACCES) << bad;
    EXPECT_EQ(ErrorOf([&] { directory->TableExists(bad, false, false); }), KORVEX_OSEACCES) << bad;
  }
  // The request still works after the errors, and leaves no table open.
  directory->GetDataHeader("Tareas", header, password);
  // The last successful read filled the buffer from the other table, so equality here means the
  // header was fetched again.
  EXPECT_EQ(header, onDisk);
  session->CloseDataDirectory(directory, false);
  session->Close();
}

TEST_F(RemoteSessionTest, ServerAsksTheClientForATablePassword) {
  session_tests::CreateTestTable((folder / "datos").string(), "Secreta", 0, 1, "secreto");
  ASSERT_TRUE(server->Configuration().AddProcedure("Contar", ""));
  auto session = Connect("Admin", "Adm1n-prueba");
  auto* directory =
      static_cast<TRemoteDataDirectory*>(session->OpenDataDirectory("TareasNrvMU", "", {.MatchName = true}));
  int asked = 0;
  bool supply = true;
  // Runs on the client while GetDataHeader is still waiting for its reply, so AddPassword becomes
  // a request nested inside another. The flag tells the server whether to try again or give up.
  session->SetPasswordHandler([&](TDataSession& self, bool& continueFlag) {
    ++asked;
    // Served by the server while it waits for the answer.
    if (supply) self.AddPassword("secreto");
    continueFlag = supply;
  });
  std::array<uint8_t, 512> header{};
  std::string password;
  directory->GetDataHeader("Secreta", header, password);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(password, "secreto");

  // Declined: the table cannot be opened.
  session->RemoveAllPasswords();
  supply = false;
  // The stored password had to be removed first, or the table would open without asking and the
  // count would stay at 1.
  EXPECT_EQ(ErrorOf([&] { directory->GetDataHeader("Secreta", header, password); }), KORVEX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 2);

  // The request served inside the wait keeps the request count in step: a
  // request whose reply is lost is still answered without running twice.
  duringProcedure = [&] {
    // Cuts the client's connection while the procedure is running, so its reply is lost. Only the
    // first run does this: if the resent request ran the procedure again, that run would finish
    // normally and the count would show 2.
    if (procedureRuns == 1) session->Connection().Socket()->Shutdown();
  };
  session->Connection().Call(RQ_PROCEDURE, [](TFrameWriter& w) {
    w.WriteText("Contar");
    w.WriteInt16(0);
  });
  EXPECT_EQ(procedureRuns, 1);

  // The server's engine session resolves databases and rights for its user.
  auto* own = TSafeObject::LookupAs<TServerSession>(session->Connection().SessionHandle(), SafeObjectKind::kSession);
  ASSERT_NE(own, nullptr);
  std::string path;
  own->EngineSession()->GetDatabaseDirectory("tareasnrvmu", path);
  EXPECT_EQ(path, (folder / "datos").string());
  EXPECT_EQ(ErrorOf([&] { own->EngineSession()->GetDatabaseDirectory("NoExiste", path); }), KORVEX_REMOTENODB);
  session->Close();

  auto ana = Connect("ana", "clave");
  // The pointer still refers to the Admin session closed above, so it has to be looked up again
  // for the new connection.
  own = TSafeObject::LookupAs<TServerSession>(ana->Connection().SessionHandle(), SafeObjectKind::kSession);
  ASSERT_NE(own, nullptr);
  uint32_t rights = 0;
  own->EngineSession()->GetDatabaseRights("TareasNrvMU", rights);
  EXPECT_EQ(rights, RightRead | RightInsert);
  // Passes by not throwing; an exception here would fail the test.
  own->EngineSession()->CheckRights(rtInsert, "TareasNrvMU");
  EXPECT_EQ(ErrorOf([&] { own->EngineSession()->CheckRights(rtDelete, "TareasNrvMU"); }), KORVEX_REMOTENOTAUTH);
  own->EngineSession()->CheckRights(rtDelete, "memory");  // every right on its own in-memory database
  ana->Close();
}

TEST_F(RemoteSessionTest, BackupNamesStayInTheBackupFolderAndRightsAreChecked) {
  auto admin = Connect("Admin", "Adm1n-prueba");
  TDataDirectory* directory = admin->OpenDataDirectory("TareasNrvMU", "", {.MatchName = true});
  std::vector<std::string> log;
  directory->SetLogHandler([&](const std::string& text) { log.push_back(text); });
  EXPECT_TRUE(directory->Backup("copia.bck", "Copia de prueba", 6, {}, false, true));
  EXPECT_TRUE(fs::exists(folder / "Backups" / "copia.bck"));
  // Only the server's own user reads them.
  EXPECT_EQ(fs::status(folder / "Backups").permissions() & fs::perms::all, fs::perms::owner_all);
  // Masking with perms::all leaves only the nine permission bits, so the folder must be exactly
  // 0700 and the file exactly 0600.
  EXPECT_EQ(fs::status(folder / "Backups" / "copia.bck").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  EXPECT_TRUE(directory->GetBackupInfo("copia.bck", description, when, tables));
  EXPECT_EQ(description, "Copia de prueba");
  EXPECT_GT(when, 40000.0);
  for (const char* bad : {"../fuera.bck", "/tmp/fuera.bck", "sub/dir.bck", "..", "a\\b.bck", ""})
    EXPECT_EQ(ErrorOf([&] { directory->Backup(bad, "", 0, {}, false, false); }), KORVEX_OSEACCES) << bad;
  // This is where "../fuera.bck" would land if it were resolved from the backup folder.
  EXPECT_FALSE(fs::exists(folder / "fuera.bck"));
  // A link placed in the folder is not followed: the file it names stays whole.
  std::ofstream(folder / "ajeno.txt") << "ajeno";
  // The temporary stream closed at the end of its statement, so the target already holds its five
  // bytes when the link is made.
  fs::create_symlink(folder / "ajeno.txt", folder / "Backups" / "enlace.bck");
  // The name is acceptable in itself, so unlike the bad names above this reports failure through
  // its result and not through an error.
  EXPECT_FALSE(directory->Backup("enlace.bck", "", 0, {}, false, false));
  EXPECT_EQ(fs::file_size(folder / "ajeno.txt"), 5u);

  auto ana = Connect("ana", "clave");
  TDataDirectory* hers = ana->OpenDataDirectory("TareasNrvMU", "", {.MatchName = true});
  EXPECT_EQ(ErrorOf([&] { hers->Backup("suya.bck", "", 0, {}, false, false); }), KORVEX_REMOTENOTAUTH);
  // The backup exists, made by Admin above, so the refusal comes from her rights and not from a
  // missing file.
  EXPECT_EQ(ErrorOf([&] { hers->Restore("copia.bck", {}, false, false); }), KORVEX_REMOTENOTAUTH);
  // Her own in-memory database holds every right.
  TDataDirectory* memory = ana->OpenDataDirectory("Memory", "", {.MatchName = true});
  EXPECT_TRUE(memory->Backup("memoria.bck", "", 0, {}, false, false));
}

}  // namespace
}  // namespace korvex
