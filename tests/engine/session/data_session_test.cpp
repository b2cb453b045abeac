/*
 * Exercises sessions and the directories, passwords and settings they hold, on an engine that the
 * fixture activates before each test. Sessions come from two places: those built directly on the
 * engine belong to the test, while those from CreateSession are in the engine's list and are
 * released through it. Directories are opened through a session, shared within it and counted.
 * Files in memory belong to the engine, so a directory sees files made without its session, and
 * they last only until the engine is deactivated.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/md5.h"
#include "platform/os/system_info.h"

namespace korvex {
namespace {

// The engine is a member, so it is new for each test and outlives the sessions that a test body
// builds on its stack.
class DataSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Activate("korvex.lck"); }

  // Makes an empty file in the engine's memory. Closing it does not remove it, which is what lets
  // a memory directory list it later; the name must carry its extension, since a table is found by
  // its files.
  void MakeMemoryFile(const std::string& name) {
    TEngineFile file(&engine);
    file.FileName = name;
    file.InMemory = true;
    file.CreateFile();
    file.Close();
  }

  TDataEngine engine;
};

TEST_F(DataSessionTest, PasswordsAreKeptOnceAndRemovedEntriesAreReused) {
  TDataSession session(&engine);
  session.AddPassword("clave");
  session.AddPassword("clave");
  // An empty password is ignored, and so is a repeated one, so three calls leave one entry.
  session.AddPassword("");
  ASSERT_EQ(session.ActivePasswords().size(), 1u);
  // The address is kept to show later that removing and adding again brings back this same object,
  // not an equal one.
  TDataPassword* first = session.FindPassword("clave");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(session.FindPassword("CLAVE"), nullptr);  // case-sensitive

  session.RemovePassword("otra");  // not active: nothing changes
  EXPECT_EQ(session.ActivePasswords().size(), 1u);
  session.RemovePassword("clave");
  EXPECT_FALSE(session.HasPassword("clave"));
  ASSERT_EQ(session.RemovedPasswords().size(), 1u);

  session.AddPassword("clave");
  EXPECT_EQ(session.FindPassword("clave"), first);  // the same entry and key come back
  EXPECT_TRUE(session.RemovedPasswords().empty());

  session.AddPassword("segunda");
  // Removed entries are set aside, not destroyed: "clave", which had come back, and "segunda" make
  // the two counted below.
  session.RemoveAllPasswords();
  EXPECT_TRUE(session.ActivePasswords().empty());
  EXPECT_EQ(session.RemovedPasswords().size(), 2u);
}

TEST_F(DataSessionTest, PasswordMatchesTheCheckValueMadeWithItsOwnKey) {
  TDataSession session(&engine);
  session.AddPassword("uno");
  session.AddPassword("dos");
  TDataPassword* dos = session.FindPassword("dos");
  // The check value depends on the entry's own key as well as on the text. It therefore differs
  // from the plain MD5 of "dos", and the entry for "uno" cannot match it.
  std::array<uint8_t, 16> check = dos->MakeCheckValue();
  EXPECT_NE(check, MD5OfString("dos"));
  EXPECT_TRUE(dos->MatchesDigest(check.data()));
  EXPECT_FALSE(session.FindPassword("uno")->MatchesDigest(check.data()));
  EXPECT_EQ(session.FindPasswordByDigest(check.data()), dos);
  // Deciphering leaves the key ready for the next check.
  EXPECT_EQ(session.FindPasswordByDigest(check.data()), dos);

  TDataPassword borrowed(&engine);
  // Assign copies the text but shares the key without owning it, so the source entry has to
  // outlive the borrower. Here the borrower is declared after the session and is destroyed first.
  borrowed.Assign(*dos);
  EXPECT_EQ(borrowed.Text(), "dos");
  EXPECT_EQ(borrowed.Key(), dos->Key());
  EXPECT_FALSE(borrowed.OwnsKey());
  EXPECT_TRUE(borrowed.MatchesDigest(check.data()));

  std::array<uint8_t, 16> other = MD5OfString("nada");
  EXPECT_EQ(session.FindPasswordByDigest(other.data()), nullptr);
}

TEST_F(DataSessionTest, RequestPasswordAsksTheHandler) {
  TDataSession session(&engine);
  // Without a handler there is nobody to ask, and the answer is false.
  EXPECT_FALSE(session.RequestPassword());
  int calls = 0;
  session.SetPasswordHandler([&](TDataSession& asked, bool& continueFlag) {
    ++calls;
    asked.AddPassword("dada");
    // The flag the handler sets is what RequestPassword returns. The second call returns false
    // although "dada" is active by then, so the result does not tell whether a password is known.
    continueFlag = calls == 1;
  });
  EXPECT_TRUE(session.RequestPassword());
  EXPECT_TRUE(session.HasPassword("dada"));
  EXPECT_FALSE(session.RequestPassword());
}

TEST_F(DataSessionTest, InternalModeSavesAndRestoresThePasswordHandler) {
  TDataSession session(&engine);
  int outer = 0;
  session.SetPasswordHandler([&](TDataSession&, bool&) { ++outer; });
  session.SetInternalMode(true);
  EXPECT_TRUE(session.InternalMode());
  ASSERT_TRUE(session.SavedPasswordHandler());
  // Clearing the handler inside internal mode affects only that mode: the request below is
  // refused, and the saved handler comes back when the mode ends.
  session.SetPasswordHandler(nullptr);
  EXPECT_FALSE(session.RequestPassword());
  session.SetInternalMode(false);
  EXPECT_FALSE(session.SavedPasswordHandler());
  session.RequestPassword();
  // Exactly one call: the request made in internal mode did not reach the outer handler, the one
  // after it did.
  EXPECT_EQ(outer, 1);
}

// Counts the notifications a session sends when a setting changes, by overriding the hook that the
// setters call.
class CountingSession : public TDataSession {
 public:
  using TDataSession::TDataSession;
  int sent = 0;

 protected:
  void SessionSettingsChanged() override { ++sent; }
};

TEST_F(DataSessionTest, SettingsHaveTheirDefaultsAndOnlyChangesAreSent) {
  CountingSession session(&engine);
  EXPECT_FALSE(session.ForceBufferFlush());
  EXPECT_FALSE(session.StrictChangeDetection());
  EXPECT_EQ(session.LockRetryCount(), 15);
  EXPECT_EQ(session.LockWaitTime(), 100);
  EXPECT_EQ(session.LockProtocol(), lpPessimistic);
  EXPECT_EQ(session.ProgressSteps(), 20);

  // Both values equal the defaults, so nothing is sent.
  session.SetLockWaitTime(100);
  session.SetLockRetryCount(15);
  EXPECT_EQ(session.sent, 0);
  session.SetLockWaitTime(5);
  session.SetLockProtocol(lpOptimistic);
  session.SetStrictChangeDetection(true);
  session.SetForceBufferFlush(true);
  session.SetProgressSteps(3);
  session.SetLockRetryCount(2);
  // Six setters, each with a value different from the current one, give one notification apiece.
  EXPECT_EQ(session.sent, 6);
  EXPECT_EQ(session.LockWaitTime(), 5);
}

TEST_F(DataSessionTest, ProgressStep) {
  TDataSession session(&engine);
  // The step is 100 divided by the number of steps, rounded down: 3 gives 33 and 200 gives 0. Zero
  // steps cannot divide, and gives 100 just as 1 does.
  for (auto [steps, step] : std::vector<std::pair<uint16_t, int>>{{20, 5}, {0, 100}, {3, 33}, {1, 100}, {200, 0}}) {
    session.SetProgressSteps(steps);
    EXPECT_EQ(session.GetProgressStep(), step) << steps;
  }
}

TEST_F(DataSessionTest, PrivateDirectory) {
  TDataSession session(&engine);
  std::string temp = platform::os::GetTempFolder();
  EXPECT_EQ(session.GetPrivateDirectory().substr(0, temp.size()), temp);
  EXPECT_TRUE(session.GetPrivateDirectory().ends_with("/"));
  // Surrounding blanks are trimmed and a closing slash is added.
  session.SetPrivateDirectory("  /datos/privado  ");
  EXPECT_EQ(session.GetPrivateDirectory(), "/datos/privado/");
  // An empty path means the current folder; it does not bring back the default under the temporary
  // folder.
  session.SetPrivateDirectory("");
  EXPECT_EQ(session.GetPrivateDirectory(), platform::os::GetCurrentFolder() + "/");
}

TEST_F(DataSessionTest, DirectoriesAreSharedByPathAndFreedAtTheLastClose) {
  // A directory opened without a folder is the current one: work in a
  // folder of our own.
  char pattern[] = "/tmp/korvex_session_XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
  std::string folder = mkdtemp(pattern);
  std::string previous = platform::os::GetCurrentFolder();
  ASSERT_EQ(chdir(folder.c_str()), 0);
  // Goes back to the old folder and deletes the new one even when an assertion leaves the test
  // early. It is declared before the session, so it runs after the session has closed its
  // directories, and it deletes nothing if the way back fails.
  struct Restore {
    std::string previous, folder;
    ~Restore() {
      if (chdir(previous.c_str()) != 0) return;
      std::filesystem::remove_all(folder);
    }
  } restore{previous, folder};
  TDataSession session(&engine);
  // The name "memory" with no folder selects the memory database, whose path stays empty; any
  // other name with no folder, as below, means the current folder.
  TDataDirectory* memory = session.OpenDataDirectory("memory", "");
  EXPECT_TRUE(memory->IsMemory());
  EXPECT_EQ(memory->Path(), "");
  EXPECT_EQ(memory->UseCount(), 1);

  TDataDirectory* current = session.OpenDataDirectory("Datos", "", {.KeepTablesOpen = true});
  EXPECT_EQ(current->Path(), platform::os::GetCurrentFolder() + "/");
  EXPECT_TRUE(current->KeepTablesOpen());
  EXPECT_EQ(current->GetDisplayName(), platform::os::GetCurrentFolder());

  // The folder is given without its closing slash and under another name, yet the open directory
  // is found: only the path is compared, and its use count rises to 2.
  TDataDirectory* again = session.OpenDataDirectory("Otro", platform::os::GetCurrentFolder());
  EXPECT_EQ(again, current);
  EXPECT_EQ(current->UseCount(), 2);
  // With matchName the name must agree as well.
  TDataDirectory* named = session.OpenDataDirectory("Otro", platform::os::GetCurrentFolder(), {.MatchName = true});
  // "Otro" is not the "Datos" under which this path was first opened, so a third directory is made
  // beside it.
  EXPECT_NE(named, current);
  EXPECT_EQ(session.Directories().size(), 3u);

  session.CloseDataDirectory(current, false);
  EXPECT_EQ(session.Directories().size(), 3u);
  EXPECT_EQ(current->UseCount(), 1);
  // The second close brings the count from 1 to 0 and frees the directory. The pointer is dead
  // from here on, so the next call may only compare its address with the session's list.
  session.CloseDataDirectory(current, false);
  EXPECT_EQ(session.Directories().size(), 2u);
  session.CloseDataDirectory(current, false);  // no longer the session's: left alone
  EXPECT_EQ(session.Directories().size(), 2u);
}

TEST_F(DataSessionTest, DirectoryNameIsCutTo60Characters) {
  TDataSession session(&engine);
  std::string longName(70, 'n');
  char pattern[] = "/tmp/korvex_session_XXXXXX";
  std::string folder = mkdtemp(pattern);
  TDataDirectory* directory = session.OpenDataDirectory(longName, folder);
  // A longer name is cut, not refused: 70 characters go in and the first 60 are kept.
  EXPECT_EQ(directory->Name(), std::string(60, 'n'));
  session.CloseDataDirectory(directory, false);
  std::filesystem::remove_all(folder);
}

// The fixture's engine is not made a server and the session is not in internal mode.
TEST_F(DataSessionTest, ServerSessionOutsideInternalMode) {
  TDataSession session(&engine);
  EXPECT_FALSE(session.IsServerSession());
}

TEST_F(DataSessionTest, TableNamesAndUniqueNamesInTheMemoryDatabase) {
  TDataSession session(&engine);
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "");
  MakeMemoryFile("Clientes.dat");
  MakeMemoryFile("Clientes.idx");
  MakeMemoryFile("Tareas.dat");
  std::vector<std::string> names;
  memory->GetTableNames(names);
  // The data and index files of Clientes count as one table, listed without an extension.
  EXPECT_EQ(names, (std::vector<std::string>{"Clientes", "Tareas"}));
  // Case does not matter in the lookup, and the name may carry the data file's extension.
  EXPECT_TRUE(memory->TableExists("clientes", false, false));
  EXPECT_TRUE(memory->TableExists("Tareas.dat", false, false));
  EXPECT_FALSE(memory->TableExists("Tareas", true, false));
  EXPECT_FALSE(memory->TableExists("Equipos", false, false));

  std::string unique = memory->GetUniqueTableName();
  EXPECT_TRUE(unique.ends_with("0.dat"));
  // Making the file takes the name, so the next call has to move on from 0 to 1.
  MakeMemoryFile(unique);
  std::string next = memory->GetUniqueTableName();
  EXPECT_TRUE(next.ends_with("1.dat"));
  // Five characters, the digit and ".dat", are cut off; the rest of both names must be the same.
  EXPECT_EQ(unique.substr(0, unique.size() - 5), next.substr(0, next.size() - 5));
}

// Two users asking for a work-table name at the same moment (here: one
// after the other, before either made its table) never get the same one.
TEST_F(DataSessionTest, AUniqueTableNameOnDiskIsClaimedAtOnce) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvex_unique_" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    // The inner block ends the session before its folder is deleted.
    TDataSession session(&engine);
    TDataDirectory* directory = session.OpenDataDirectory("Disco", folder.string());
    const std::string first = directory->GetUniqueTableName();
    const std::string second = directory->GetUniqueTableName();
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::filesystem::exists(folder / first));
    // The claim is an empty file under the returned name, made by the call itself; that is why the
    // second call cannot return the first name.
    EXPECT_EQ(std::filesystem::file_size(folder / second), 0u);
  }
  std::filesystem::remove_all(folder);
}

TEST_F(DataSessionTest, TheMemoryDatabaseIsGoneAfterDeactivation) {
  TDataSession* session = engine.CreateSession();
  TDataDirectory* memory = session->OpenDataDirectory("Memory", "");
  MakeMemoryFile("Tareas.dat");
  EXPECT_TRUE(memory->TableExists("Tareas", false, false));
  // The session is released before the engine is deactivated. Both pointers are dead after this,
  // so they are fetched again below before use.
  engine.FreeSession(session);
  engine.Deactivate();
  engine.Activate("korvex.lck");
  session = engine.CreateSession();
  memory = session->OpenDataDirectory("Memory", "");
  EXPECT_FALSE(memory->TableExists("Tareas", false, false));
  std::vector<std::string> names;
  memory->GetTableNames(names);
  EXPECT_TRUE(names.empty());
}

TEST_F(DataSessionTest, EngineSessionList) {
  TDataSession* a = engine.CreateSession();
  TDataSession* b = engine.CreateSession();
  EXPECT_EQ(engine.SessionCount(), 2u);
  EXPECT_TRUE(TSafeObject::IsValid(a));
  engine.FreeSession(a);
  engine.FreeSession(a);  // freed once
  EXPECT_EQ(engine.SessionCount(), 1u);
  EXPECT_FALSE(TSafeObject::IsValid(a));
  // Built directly, so it is not in the engine's list: the count stays at 1, and FreeSession must
  // not destroy an object on the stack.
  TDataSession outside(&engine);
  engine.FreeSession(&outside);  // not the engine's: left alone
  EXPECT_EQ(engine.SessionCount(), 1u);
  engine.CreateSession();
  engine.FreeAllSessions();
  EXPECT_EQ(engine.SessionCount(), 0u);
  // IsValid is asked about the address alone, so it can be used on a pointer to a freed session.
  EXPECT_FALSE(TSafeObject::IsValid(b));
}

}  // namespace
}  // namespace korvex
