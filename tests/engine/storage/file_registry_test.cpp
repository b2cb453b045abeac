/*
 * Checks the engine's registry of open files, for files on disk and files held in memory, through
 * TEngineFile handles and the engine's own calls to rename, delete, list and name files. Handles
 * opened on the same name share one registry entry, which decides whether a shared or exclusive
 * open is allowed. A closed memory file stays registered until it is deleted or the engine is
 * deactivated, while a disk file leaves at its last close. The last part starts helper processes
 * over pipes to check that the sharing rules also hold between processes.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_tools.h"

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/storage/physical_file.h"
#include "platform/os/system_info.h"
#include "tests/support/engine_test_support.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

using testing_support::TempFolder;
// The stream is a temporary, closed at the end of the statement, so the content has been handed to
// the system when the function returns. An existing file is overwritten.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

using testing_support::ErrorOf;

// GoogleTest builds a new fixture for each test, so a test starts with an empty registry. The
// folder is declared after the engine and is therefore destroyed first; handles are locals of the
// test and go before both.
class FileRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { engine.Activate("korvex.lck"); }
  TDataEngine engine;
  TempFolder folder;
};

TEST_F(FileRegistryTest, MemoryFilesKeepTheirContentUntilDeletedOrDeactivated) {
  TEngineFile file(&engine);
  file.FileName = "\\memory\\db\\Clients.dat";
  file.InMemory = true;
  EXPECT_EQ(ErrorOf([&] { file.Open(); }), KORVEX_OSENOENT);  // never created

  // Creating leaves the handle open for writing; the close then drops the last handle, and the
  // content must still be there for a second handle.
  file.CreateFile();
  file.WriteBuffer("abcdef", 6);
  file.Close();
  EXPECT_TRUE(engine.FileExists("\\MEMORY\\DB\\clients.DAT  ", true));  // case and spaces do not count

  TEngineFile again(&engine);
  // Leading spaces and other case lead to the same entry, as trailing spaces did in the check
  // above.
  again.FileName = "  \\Memory\\DB\\CLIENTS.dat";
  again.InMemory = true;
  again.Open();
  char buffer[6];
  EXPECT_EQ(again.ReadBuffer(buffer, 6), 6);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  again.Close();
  EXPECT_EQ(engine.RegisteredFileCount(true), 1u);

  // Deactivating drops the memory files, so after a new activation the same open fails as if the
  // file had never been created.
  engine.Deactivate();
  engine.Activate("korvex.lck");
  EXPECT_EQ(ErrorOf([&] { again.Open(); }), KORVEX_OSENOENT);
}

// Only a failed open looks for the file: a missing file or a folder still
// reads as missing, whatever the open's own error.
TEST_F(FileRegistryTest, ADiskFileThatDoesNotOpenAsAFileIsMissing) {
  // A folder is tried beside a missing name because the system may report another error for it,
  // yet the caller must get the same code.
  for (const std::string& path : {folder / "missing.dat", folder.Path()}) {
    TEngineFile file(&engine);
    file.FileName = path;
    EXPECT_EQ(ErrorOf([&] { file.Open(); }), KORVEX_OSENOENT) << path;
    EXPECT_FALSE(file.IsOpen());
  }
}

// The same path can name a disk file and a memory file; the InMemory flag chooses between them,
// and a file of the other kind does not count as found.
TEST_F(FileRegistryTest, MemoryFileIsNotADiskFile) {
  std::string path = folder / "t.dat";
  WriteFile(path, "disk");
  TEngineFile file(&engine);
  file.FileName = path;
  file.InMemory = true;
  EXPECT_EQ(ErrorOf([&] { file.Open(); }), KORVEX_OSENOENT);
}

TEST_F(FileRegistryTest, ExclusiveUseAndRenamesMeetOpenHandles) {
  // Both kinds go through the same steps, so a rule that holds for one kind only fails here. A
  // memory file may bear an ordinary path as its name.
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    std::string name = folder / (inMemory ? "m.dat" : "p.dat");
    TEngineFile creator(&engine);
    creator.FileName = name;
    creator.InMemory = inMemory;
    creator.CreateFile();
    creator.Close();

    TEngineFile shared1(&engine), shared2(&engine), exclusive(&engine), creator2(&engine);
    for (TEngineFile* f : {&shared1, &shared2, &exclusive, &creator2}) {
      f->FileName = name;
      f->InMemory = inMemory;
    }
    exclusive.Exclusive = true;
    shared1.Open();
    shared2.Open();
    // Handle numbers are given out in sequence, so two opens in a row differ by one.
    EXPECT_EQ(shared2.Handle(), shared1.Handle() + 1);
    EXPECT_EQ(ErrorOf([&] { exclusive.Open(); }), KORVEX_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { creator2.CreateFile(); }), KORVEX_OSEACCES);
    // Rename and delete report failure as a negative error code and success as 0, where opening
    // and creating throw.
    EXPECT_EQ(engine.RenameFile(name, inMemory, folder / "other.dat"), -KORVEX_OSEACCES);
    EXPECT_EQ(engine.DeleteFile(name, inMemory), -KORVEX_OSEACCES);
    shared1.Close();
    shared2.Close();

    // Works only because both shared handles were closed just above; one left open would refuse
    // it.
    exclusive.Open();
    EXPECT_EQ(ErrorOf([&] { shared1.Open(); }), KORVEX_OSEACCES);
    // A rename onto a name that is open is refused as well.
    std::string target = folder / (inMemory ? "m2.dat" : "p2.dat");
    TEngineFile second(&engine);
    second.FileName = target;
    second.InMemory = inMemory;
    second.CreateFile();
    EXPECT_EQ(engine.RenameFile(target, inMemory, name), -KORVEX_OSEACCES);
    second.Close();
    exclusive.Close();

    // The target is deleted first so that the rename finds its new name free.
    EXPECT_EQ(engine.DeleteFile(target, inMemory), 0);
    EXPECT_EQ(engine.RenameFile(name, inMemory, target), 0);
    EXPECT_TRUE(engine.FileExists(target, inMemory));
    EXPECT_FALSE(engine.FileExists(name, inMemory));
  }
}

TEST_F(FileRegistryTest, PhysicalFilesLeaveTheRegistryOnLastClose) {
  std::string name = folder / "a.dat";
  TEngineFile one(&engine), two(&engine);
  one.FileName = two.FileName = name;
  one.CreateFile();
  one.WriteBuffer("0123456789", 10);
  one.Close();
  // Unlike a memory file, a closed disk file leaves nothing in the registry; its content is on
  // disk and can be opened again.
  EXPECT_EQ(engine.RegisteredFileCount(false), 0u);
  one.Open();
  // The folder holds no file of this spelling. The open succeeds by finding the entry of the
  // handle already open, which is why both handles return the same File().
  two.FileName = folder / "A.DAT";  // the same registry entry
  two.Open();
  EXPECT_EQ(one.File(), two.File());
  EXPECT_EQ(engine.RegisteredFileCount(false), 1u);
  // The pointer belongs to the registry entry and is used only while `two` still holds the file
  // open. The downcast fits because InMemory was left off.
  auto* physical = static_cast<TPhysicalFile*>(one.File());
  one.Close();
  EXPECT_TRUE(physical->IsOpenOnDisk());  // the last handle closes the disk handle
  EXPECT_EQ(two.GetSize(), 10);
  two.Close();
  EXPECT_EQ(engine.RegisteredFileCount(false), 0u);
}

TEST_F(FileRegistryTest, ReadOnlyAttributeForcesReadOnly) {
  std::string name = folder / "ro.dat";
  WriteFile(name, "content");
  // With no write bits left, the open itself must turn ReadOnly on; ReadOnlyForced records that
  // the caller had not asked for it.
  chmod(name.c_str(), 0444);
  TEngineFile file(&engine);
  file.FileName = name;
  file.Open();
  EXPECT_TRUE(file.ReadOnly);
  EXPECT_TRUE(file.ReadOnlyForced);
}

TEST_F(FileRegistryTest, ShortReadsAndWrites) {
  TEngineFile file(&engine);
  file.FileName = "\\memory\\short.dat";
  file.InMemory = true;
  file.CreateFile();
  std::vector<char> bytes(612, 'x');
  file.WriteBuffer(bytes.data(), 612);
  // 612 - 100 puts the position at 512 with 100 bytes left, so a read of 512 falls short. By
  // default that is an error; with the third argument true it returns the 100 bytes.
  file.Seek(kSeekFromEnd, -100);
  char buffer[512];
  EXPECT_EQ(ErrorOf([&] { file.ReadBuffer(buffer, 512); }), KORVEX_READERR);
  // Positions again, so that the second read does not depend on where the failed one left off.
  file.Seek(kSeekFromEnd, -100);
  EXPECT_EQ(file.ReadBuffer(buffer, 512, true), 100);
  file.Seek(kSeekFromStart, 3);
  EXPECT_EQ(file.GetSize(), 612);
  EXPECT_EQ(file.Seek(kSeekFromCurrent, 0), 3);  // GetSize keeps the position
  file.Close();
  // Reading through a closed handle must raise a read error, and the error's TableName carries the
  // file's name as it was given.
  try {
    file.ReadBuffer(buffer, 1);
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_READERR);
    EXPECT_EQ(error.TableName(), "\\memory\\short.dat");
  }
}

TEST_F(FileRegistryTest, MissingDiskFileNamesTheFile) {
  TEngineFile file(&engine);
  file.FileName = folder / "none.dat";
  try {
    file.Open();
    FAIL();
  } catch (const EKORVEXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), KORVEX_OSENOENT);
    EXPECT_NE(std::string(error.what()).find("none.dat' does not exist"), std::string::npos);
  }
}

TEST_F(FileRegistryTest, TemporaryFilesGoAtTheirLastClose) {
  for (bool inMemory : {true, false}) {
    TEngineFile file(&engine);
    file.FileName = folder / "tmp.dat";
    file.InMemory = inMemory;
    file.Temporary = true;
    file.CreateFile();
    // This handle is the only one, so its close is the last and removes the file without a delete
    // call.
    file.Close();
    EXPECT_FALSE(engine.FileExists(file.FileName, inMemory));
  }
}

TEST_F(FileRegistryTest, UniqueNamesAreClaimed) {
  // Asking for a name also creates the file on disk. That claim makes the second call move on to
  // the next number, and the slash at the end of its folder must not be doubled.
  std::string first = engine.GetUniqueFileName(folder.Path(), ".dat", false);
  std::string second = engine.GetUniqueFileName(folder.Path() + "/", ".dat", false);
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  // Up to five leading digits of the thread id, then a counter: thread 1234567 gets 123450.dat and
  // then 123451.dat.
  std::string digits = std::to_string(platform::os::CurrentThreadId()).substr(0, 5);
  EXPECT_EQ(first, folder.Path() + "/" + digits + "0.dat");
  EXPECT_EQ(second, folder.Path() + "/" + digits + "1.dat");

  std::string memory = engine.GetUniqueFileName("\\memory\\db", ".dat", true);
  EXPECT_EQ(memory, "\\memory\\db\\" + digits + "0.dat");
  // The memory name counts as taken before any handle has created the file, so a second request
  // gets another one.
  EXPECT_NE(engine.GetUniqueFileName("\\memory\\db", ".dat", true), memory);
  TEngineFile file(&engine);
  file.FileName = memory;
  file.InMemory = true;
  file.CreateFile();  // the claimed name is created as usual
  file.Close();
}

TEST_F(FileRegistryTest, ListsMemoryFilesByMask) {
  for (const char* name : {"\\memory\\db\\Clients.dat", "\\memory\\db\\Clients.idx", "\\memory\\db\\Tareas.dat"}) {
    TEngineFile file(&engine);
    file.FileName = name;
    file.InMemory = true;
    file.CreateFile();
  }
  std::vector<std::string> list;
  engine.ListFiles(true, "\\memory\\db\\*.dat", list, false);
  EXPECT_EQ(list, (std::vector<std::string>{"Clients", "Tareas"}));
  // The list still holds the first result here and must be replaced, not extended. The mask
  // ignores case, the names come back as they were created, and the last argument keeps their
  // extensions.
  engine.ListFiles(true, "\\memory\\db\\clients.*", list, true);
  EXPECT_EQ(list, (std::vector<std::string>{"Clients.dat", "Clients.idx"}));
}

// ---- Sharing between processes --------------------------------------------------

struct Holder {
  pid_t pid = -1;
  int input = -1;  // its standard input
  // What the helper printed first: "open", or "refused" and the error code. It stays empty when
  // the program could not be started.
  std::string firstLine;
};

// Starts the helper with its standard input and output on two pipes and returns once its first
// line has arrived, so its attempt to open the file is over by then. Failures use EXPECT because
// ASSERT cannot be used in a function that returns a value.
Holder StartHolder(const std::string& path, const char* mode) {
  std::string program = testing_support::TestToolPath("file_holder");
  int toChild[2];
  int fromChild[2];
  EXPECT_EQ(pipe(toChild), 0);
  EXPECT_EQ(pipe(fromChild), 0);
  Holder holder;
  holder.pid = fork();
  if (holder.pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    // The child must not keep the writing end of its own input, or it would never see the end of
    // input when the parent closes its side.
    close(toChild[1]);
    close(fromChild[0]);
    execl(program.c_str(), program.c_str(), path.c_str(), mode, static_cast<char*>(nullptr));
    // Reached only when the program could not be started. _exit leaves without running the exit
    // handlers or flushing the buffers copied from the test process.
    _exit(3);
  }
  close(toChild[0]);
  // With the parent's copy closed, the read loop ends even if the child dies without printing a
  // line.
  close(fromChild[1]);
  holder.input = toChild[1];
  char c;
  while (read(fromChild[0], &c, 1) == 1 && c != '\n') holder.firstLine += c;
  close(fromChild[0]);
  return holder;
}

int StopHolder(Holder& holder) {
  // End of input is the only signal the helper gets. Stop one helper before starting the next: a
  // later child would inherit this descriptor and hold the pipe open, and the wait below could
  // then block.
  close(holder.input);
  int status = 0;
  waitpid(holder.pid, &status, 0);
  // Gives the exit code, or -1 when a signal ended the process.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileRegistryTest, SharingHoldsBetweenProcesses) {
  std::string name = folder / "shared.dat";
  WriteFile(name, "data");

  // Another process has it open shared: an exclusive open here fails, a shared one works.
  Holder holder = StartHolder(name, "shared");
  // Without a helper that really holds the file, the refusal checked next would mean nothing, so
  // the test stops here.
  ASSERT_EQ(holder.firstLine, "open");
  TEngineFile exclusive(&engine), shared(&engine);
  exclusive.FileName = shared.FileName = name;
  exclusive.Exclusive = true;
  EXPECT_EQ(ErrorOf([&] { exclusive.Open(); }), KORVEX_OSEACCES);
  shared.Open();
  shared.Close();
  // The helper must be gone before the later exclusive open in this process, which its shared hold
  // would refuse.
  EXPECT_EQ(StopHolder(holder), 0);

  // Open shared here: another process cannot open it exclusively.
  shared.Open();
  Holder refused = StartHolder(name, "exclusive");
  EXPECT_EQ(refused.firstLine, "refused 11013");
  // A refused helper ends with 1, one that opened the file with 0.
  EXPECT_EQ(StopHolder(refused), 1);
  // The shared handle goes first, since it would block the exclusive open even within this
  // process.
  shared.Close();

  // Open exclusively here: another process cannot open it at all.
  exclusive.Open();
  Holder refusedShared = StartHolder(name, "shared");
  EXPECT_EQ(refusedShared.firstLine, "refused 11013");
  StopHolder(refusedShared);
  exclusive.Close();
}

}  // namespace
}  // namespace korvex
