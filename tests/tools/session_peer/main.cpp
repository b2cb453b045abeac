// A second engine process for session and directory tests: opens a database
// directory through its own engine session and runs commands on it.
//
//   session_peer <folder> [retries waitMs]
//
// The optional pair sets the read, write and transaction lock retries and
// waits. Prints "ready" once the directory is open, then answers each line
// of its standard input with one line, "ok" or "error <code>":
//
//   start [table...]      starts a transaction (over the listed tables only)
//   commit / rollback
//   write <table>         takes the table's write lock in the lock file
//   unwrite <table>
//   open <table>          opens a table for the commands below
//   record <n> / unrecord <n>   record locks of the open table
//   table / untable       the open table's table lock
//   bump                  raises the data header's change counter, as a
//                         writer does, under the table's write lock
//   reload                "changed" when another user changed the open table
//                         since this one last looked, else "same"
//   quit
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "tests/tools/common/tool_support.h"

using tool_support::Run;

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  korvex::TDataEngine engine;
  tool_support::ActivateEngine(engine, argc, argv);
  korvex::TDataDirectory* directory = tool_support::OpenPeerDirectory(engine, argv[1], false);
  tool_support::Answer(directory->ReadOnly() ? "readonly" : "ready");

  korvex::TDataTable* open = nullptr;
  tool_support::ServeCommands([&](const std::string& command, std::istringstream& words) {
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) arguments.push_back(word);
    std::string table = arguments.empty() ? std::string() : arguments.front();
    std::string answer;
    if (command == "start") {
      answer = Run([&] { directory->StartTransaction(false, arguments); });
    } else if (command == "commit") {
      answer = Run([&] { directory->Commit({.ForceFlush = true}); });
    } else if (command == "rollback") {
      answer = Run([&] { directory->Rollback(false); });
    } else if (command == "write") {
      answer = Run([&] { directory->Locks()->GetTableLocks(table).WriteLock(true); });
    } else if (command == "unwrite") {
      answer = Run([&] { directory->Locks()->GetTableLocks(table).WriteUnlock(true); });
    } else if (command == "open") {
      answer = Run([&] { open = directory->OpenTable(table, "", {.CheckHeaders = true}); });
    } else if (open != nullptr && command == "record") {
      answer = Run([&] {
        open->LockRecord(static_cast<uint32_t>(std::stoul(table)));
        open->ReadUnlock();
      });
    } else if (open != nullptr && command == "unrecord") {
      answer = Run([&] { open->UnlockRecord(static_cast<uint32_t>(std::stoul(table))); });
    } else if (open != nullptr && command == "table") {
      answer = Run([&] { open->LockTable(); });
    } else if (open != nullptr && command == "untable") {
      answer = Run([&] { open->UnlockTable(); });
    } else if (open != nullptr && command == "reload") {
      bool changed = false;
      answer = Run([&] {
        changed = open->ReadLock();
        open->ReadUnlock();
      });
      if (answer == "ok") answer = changed ? "changed" : "same";
    } else if (open != nullptr && command == "bump") {
      answer = Run([&] {
        open->WriteLock();
        korvex::TEngineFile file(&engine);
        file.FileName = open->DataFileName();
        file.Open();
        uint8_t counter[4];
        file.Seek(korvex::kSeekFromStart, 0);
        file.ReadBuffer(counter, 4);
        counter[0] = static_cast<uint8_t>(counter[0] + 1);
        file.Seek(korvex::kSeekFromStart, 0);
        file.WriteBuffer(counter, 4);
        file.Close();
        open->WriteUnlock();
      });
    } else {
      answer = "unknown";
    }
    return answer;
  });
  engine.FreeAllSessions();
  return 0;
}
