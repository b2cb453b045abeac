// A second process for the engine data set's tests: opens a table of a
// folder as a data set of the components and edits it as a program would.
//
//   dataset_peer <folder> [retries waitMs]
//
// The optional pair sets the table lock retries and waits of the engine; the
// session tries record locks twice, 10 ms apart. Prints "ready", then
// answers each line of its standard input with one line, "ok",
// "error <code>" (an engine error) or as named:
//
//   open <table>
//   protocol optimistic|pessimistic
//   find <id>               the record whose field Id holds id; "ok" or "missing"
//   edit / post / cancel
//   set <field> <text>      the field's text in the record being edited
//   get <field>             the field's text after a refresh
//   quit
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_db_dataset.h"
#include "engine/components/korvex_session.h"
#include "tests/tools/common/tool_support.h"

using namespace korvex;
using namespace korvex::components;

namespace {

class TablaPeer : public TKORVEXDBDataSet {
 public:
  std::string tabla;
  ~TablaPeer() override { Close(); }

 protected:
  std::unique_ptr<TDataSetCursor> CreateCursor() override {
    return std::make_unique<TEngineDataSetCursor>(*Database()->Directory(), tabla, TEngineCursorOptions{});
  }
};

std::string Answer(const std::function<std::string()>& action) {
  try {
    return action();
  } catch (const EKORVEXEngineError& error) {
    return "error " + std::to_string(error.ErrorCode());
  } catch (const std::exception& error) {
    return std::string("failed ") + error.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 3;
  TKORVEXEngine& engine = GetEngineComponent();
  if (argc >= 4) {
    const auto retries = static_cast<uint16_t>(std::atoi(argv[2]));
    const auto wait = static_cast<uint16_t>(std::atoi(argv[3]));
    engine.ChangeSettings([&](TEngineSettings& s) {
      s.TableReadLockRetryCount = s.TableWriteLockRetryCount = s.TableTransLockRetryCount = retries;
      s.TableReadLockWaitTime = s.TableWriteLockWaitTime = s.TableTransLockWaitTime = wait;
    });
  }
  TKORVEXSession& session = GetDefaultSession();
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(10);
  {
    TKORVEXDatabase database(&session);
    database.SetDatabaseName("Peer");
    database.SetDirectoryName(argv[1]);
    TablaPeer table;
    table.SetDatabaseName("Peer");
    tool_support::Answer("ready");
    tool_support::ServeCommands([&](const std::string& command, std::istringstream& words) {
      std::string first;
      words >> first;
      return Answer([&]() -> std::string {
        if (command == "open") {
          table.tabla = first;
          table.Open();
        } else if (command == "protocol") {
          session.SetLockProtocol(first == "optimistic" ? lpOptimistic : lpPessimistic);
        } else if (command == "find") {
          if (!table.Locate("Id", {static_cast<int64_t>(std::atol(first.c_str()))})) return "missing";
        } else if (command == "edit") {
          table.Edit();
        } else if (command == "post") {
          table.Post();
        } else if (command == "cancel") {
          table.Cancel();
        } else if (command == "set") {
          std::string text;
          std::getline(words >> std::ws, text);
          table.FieldByName(first).SetAsString(text);
        } else if (command == "get") {
          table.Refresh();
          return table.FieldByName(first).AsString();
        } else {
          return "unknown";
        }
        return "ok";
      });
    });
    table.Close();
  }
  ShutdownEngineComponents();
  return 0;
}
