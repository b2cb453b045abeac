// A second engine process for record editing tests: opens a table of a
// folder through a cursor of its own session and edits its records.
//
//   record_editor <folder> [retries waitMs]
//   record_editor remote <port> <user> <database>
//
// The optional pair sets the table lock retries and waits of the engine; the
// session tries record locks twice, 10 ms apart. The second form works on
// the database of a server on 127.0.0.1 (password "clave"). The table's first field is
// an INTEGER key of the primary index. Prints "ready", then answers each line
// of its standard input with one line, "ok", "error <code>" or as named:
//
//   open <table>
//   protocol optimistic|pessimistic
//   find <id>                    positions on the record; "ok" or "missing"
//   next                         moves to the next record; "ok" or "result <code>"
//   edit                         reads it and begins an edit; "ok" or
//                                "result <code>"
//   set <field> <integer>        changes the edited copy
//   text <field> <text>
//   post                         writes the edited copy
//   cancel
//   get <field>                  the current record's integer field
//   start / commit / rollback    a transaction of the directory
//   semaphore <n>                "ok", or "busy" when another user holds it
//   quit
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_descriptor.h"
#include "engine/remote/remote_session.h"
#include "tests/tools/common/tool_support.h"

using tool_support::Run;

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  korvex::TDataEngine engine;
  korvex::TDataDirectory* directory = nullptr;
  std::unique_ptr<korvex::TRemoteDataSession> remote;
  if (std::strcmp(argv[1], "remote") == 0) {
    if (argc < 5) return 3;
    engine.Activate(engine.Settings().LockFileName);
    remote = std::make_unique<korvex::TRemoteDataSession>(&engine);
    korvex::TRemoteSettings& settings = remote->Connection().Settings();
    settings.RemoteAddress = "127.0.0.1";
    settings.RemotePort = static_cast<uint16_t>(std::atoi(argv[2]));
    settings.RemoteUser = argv[3];
    settings.RemotePassword = "clave";
    remote->SetLockRetryCount(2);
    remote->SetLockWaitTime(10);
    const std::string opened = Run([&] {
      remote->Open();
      directory = remote->OpenDataDirectory(argv[4], "", {.MatchName = true});
    });
    if (opened != "ok") {
      tool_support::Answer(opened);
      return 1;
    }
  } else {
    tool_support::ActivateEngine(engine, argc, argv);
    directory = tool_support::OpenPeerDirectory(engine, argv[1], true);
  }
  tool_support::Answer("ready");

  std::unique_ptr<korvex::TDataCursor> cursor;
  std::vector<uint8_t> record;
  tool_support::ServeCommands([&](const std::string& command, std::istringstream& words) {
    std::string argument;
    words >> argument;
    std::string answer;
    if (command == "open") {
      answer = Run([&] {
        cursor = std::make_unique<korvex::TDataCursor>(*directory);
        cursor->SetTableName(argument);
        cursor->OpenCursor();
        record = cursor->NewRecord();
      });
    } else if (command == "protocol") {
      directory->Session().SetLockProtocol(argument == "optimistic" ? korvex::lpOptimistic : korvex::lpPessimistic);
      answer = "ok";
    } else if (command == "start") {
      answer = Run([&] { directory->StartTransaction(false, {}); });
    } else if (command == "commit") {
      answer = Run([&] { directory->Commit({.ForceFlush = true}); });
    } else if (command == "rollback") {
      answer = Run([&] { directory->Rollback(false); });
    } else if (cursor == nullptr) {
      answer = "closed";
    } else if (command == "find") {
      bool found = false;
      answer = Run([&] {
        std::vector<uint8_t> probe = cursor->NewRecord();
        int32_t id = std::atoi(argument.c_str());
        cursor->SetFieldData(1, probe.data(), false, false, &id);
        korvex::TKeyBuffer key{};
        cursor->BuildKey(probe.data(), key.data());
        found = cursor->SearchKey(key.data(), false, false);
      });
      if (answer == "ok" && !found) answer = "missing";
    } else if (command == "next") {
      uint16_t result = 0;
      answer = Run([&] { result = cursor->GetNextRecord(record.data()); });
      if (answer == "ok" && result != 0) answer = "result " + std::to_string(result);
    } else if (command == "edit") {
      uint16_t result = 0;
      answer = Run([&] {
        cursor->GetCurRecord(record.data(), false);
        result = cursor->GetCurRecord(record.data(), true);
      });
      if (answer == "ok" && result != 0) answer = "result " + std::to_string(result);
    } else if (command == "set") {
      int32_t value = 0;
      words >> value;
      answer = Run([&] { cursor->SetFieldData(std::atoi(argument.c_str()), record.data(), false, false, &value); });
    } else if (command == "text") {
      std::string text;
      words >> text;
      answer = Run([&] { cursor->SetFieldData(std::atoi(argument.c_str()), record.data(), false, false, text.c_str()); });
    } else if (command == "post") {
      answer = Run([&] { cursor->ModifyRecord(record.data()); });
    } else if (command == "cancel") {
      answer = Run([&] { cursor->CancelRecord(); });
    } else if (command == "get") {
      int32_t value = 0;
      answer = Run([&] {
        std::vector<uint8_t> current = cursor->NewRecord();
        cursor->GetCurRecord(current.data(), false);
        bool isNull = false;
        cursor->GetFieldData(std::atoi(argument.c_str()), current.data(), isNull, &value);
      });
      if (answer == "ok") answer = std::to_string(value);
    } else if (command == "semaphore") {
      bool taken = false;
      answer = Run([&] { taken = cursor->LockSemaphore(std::atoi(argument.c_str())); });
      if (answer == "ok" && !taken) answer = "busy";
    } else {
      answer = "unknown";
    }
    return answer;
  });
  cursor.reset();
  remote.reset();
  engine.FreeAllSessions();
  return 0;
}
