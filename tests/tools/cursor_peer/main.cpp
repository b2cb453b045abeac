// A second engine process for cursor lock tests: opens a table of a folder
// through a cursor of its own session and runs commands on it.
//
//   cursor_peer <folder> [retries waitMs]
//
// The optional pair sets the table lock retries and waits of the engine; the
// session tries record and table locks twice, 10 ms apart. Prints "ready",
// then answers each line of its standard input with one line, "ok",
// "error <code>" or the answer named below:
//
//   open <table> [exclusive]
//   retries <count> <waitMs>     record and table lock retries of the session
//   lock <n> / unlock <n>        record locks
//   locktable / unlocktable
//   sem <k> / unsem <k>          "true" or "false"
//   put <n> <field> <text>       writes a string field of record n (a new
//                                record for the record count + 1) under the
//                                table's write lock and flushes
//   shift <d> <m> <code> <new>   one transaction: gives the m-th record of
//                                the primary index field 1 the integer
//                                code, deletes the d-th (d < m), appends a
//                                record of code new
//   add <code>                   appends a record of field 1 code
//   erase <code>                 deletes the first record in natural order
//                                whose field 1 is code
//   changed                      "changed" when another user wrote since this
//                                cursor last looked (it resyncs), else "same"
//   begin / commit / rollback    a transaction of the peer's directory
//   touch <a> <b>                locks and unlocks records a to b (kept
//                                until the transaction ends)
//   escalated                    "true" or "false": the table's record locks
//                                are escalated
//   quit
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "tests/support/raw_record_write.h"
#include "tests/tools/common/tool_support.h"

using tool_support::Run;

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  korvex::TDataEngine engine;
  tool_support::ActivateEngine(engine, argc, argv);
  korvex::TDataDirectory* directory = tool_support::OpenPeerDirectory(engine, argv[1], true);
  tool_support::Answer("ready");

  std::unique_ptr<korvex::TDataCursor> cursor;
  tool_support::ServeCommands([&](const std::string& command, std::istringstream& words) {
    std::string argument;
    words >> argument;
    auto number = [&] { return static_cast<int32_t>(std::atol(argument.c_str())); };
    std::string answer;
    if (command == "open") {
      std::string mode;
      words >> mode;
      answer = Run([&] {
        cursor = std::make_unique<korvex::TDataCursor>(*directory);
        cursor->SetTableName(argument);
        cursor->Modes().Exclusive = mode == "exclusive";
        cursor->OpenCursor();
      });
    } else if (command == "retries") {
      int32_t waitMs = 0;
      words >> waitMs;
      directory->Session().SetLockRetryCount(number());
      directory->Session().SetLockWaitTime(waitMs);
      answer = "ok";
    } else if (cursor == nullptr) {
      answer = "closed";
    } else if (command == "lock") {
      answer = Run([&] { cursor->LockRecordNumber(number()); });
    } else if (command == "unlock") {
      answer = Run([&] { cursor->UnlockRecord(number()); });
    } else if (command == "locktable") {
      answer = Run([&] { cursor->LockTable(); });
    } else if (command == "unlocktable") {
      answer = Run([&] { cursor->UnlockTable(); });
    } else if (command == "sem") {
      answer = cursor->LockSemaphore(number()) ? "true" : "false";
    } else if (command == "unsem") {
      answer = cursor->UnlockSemaphore(number()) ? "true" : "false";
    } else if (command == "put") {
      int field = 0;
      std::string text;
      words >> field >> text;
      answer = Run([&] {
        if (!testing_support::PutFieldText(*cursor, static_cast<uint32_t>(number()), field, text)) throw std::runtime_error("record");
      });
    } else if (command == "shift") {
      int32_t modified = 0, code = 0, added = 0;
      words >> modified >> code >> added;
      answer = Run([&] {
        // A record not found ends the peer.
        std::vector<uint8_t> record = cursor->NewRecord();
        cursor->SetIndexNumber(0);
        directory->StartTransaction(true, {});
        try {
          if (!cursor->SetToRecNo(modified)) throw std::runtime_error("record");
          cursor->GetCurRecord(record.data(), false);
          cursor->GetCurRecord(record.data(), true);
          cursor->SetFieldData(1, record.data(), false, false, &code);
          cursor->ModifyRecord(record.data());
          if (!cursor->SetToRecNo(number())) throw std::runtime_error("record");
          cursor->GetCurRecord(record.data(), false);
          cursor->GetCurRecord(record.data(), true);
          cursor->DeleteRecord(record.data(), false);
          cursor->InitRecord(record.data());
          cursor->SetFieldData(1, record.data(), false, false, &added);
          cursor->AppendRecord(record.data());
          directory->Commit({.LocalOnly = true});
        } catch (...) {
          directory->Rollback(true);
          throw;
        }
      });
    } else if (command == "add") {
      answer = Run([&] {
        std::vector<uint8_t> record = cursor->NewRecord();
        const int32_t code = number();
        cursor->InitRecord(record.data());
        cursor->SetFieldData(1, record.data(), false, false, &code);
        cursor->AppendRecord(record.data());
      });
    } else if (command == "erase") {
      answer = Run([&] {
        std::vector<uint8_t> record = cursor->NewRecord();
        cursor->SetIndexNumber(korvex::TDataCursor::kNaturalOrder);
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == korvex::TDataCursor::kResultOk) {
          bool isNull = true;
          int32_t code = 0;
          cursor->GetFieldData(1, record.data(), isNull, &code);
          if (isNull || code != number()) continue;
          cursor->DeleteRecord(record.data(), false);
          return;
        }
        throw std::runtime_error("record");
      });
    } else if (command == "begin") {
      answer = Run([&] { directory->StartTransaction(true, {}); });
    } else if (command == "commit") {
      answer = Run([&] { directory->Commit({.LocalOnly = true}); });
    } else if (command == "rollback") {
      answer = Run([&] { directory->Rollback(true); });
    } else if (command == "touch") {
      int32_t last = 0;
      words >> last;
      answer = Run([&] {
        for (int32_t n = number(); n <= last; ++n) {
          cursor->LockRecordNumber(n);
          cursor->UnlockRecord(n);
        }
      });
    } else if (command == "escalated") {
      answer = cursor->Table()->Escalated() ? "true" : "false";
    } else if (command == "changed") {
      bool changed = false;
      answer = Run([&] {
        changed = cursor->CheckForChanges() || cursor->FilesChanged();
        cursor->ReadUnlockTable();
        if (changed) cursor->Resync();
      });
      if (answer == "ok") answer = changed ? "changed" : "same";
    } else {
      answer = "unknown";
    }
    return answer;
  });
  cursor.reset();
  engine.FreeAllSessions();
  return 0;
}
