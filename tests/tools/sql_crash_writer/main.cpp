// A writer that the SQL crash test kills: sets up table "Counts" in a folder,
// or runs one SQL statement on it and dies at the N-th write call of it
// (through the operating-system layer's replaceable disk calls).
//
//   sql_crash_writer <folder> setup
//       Counts: Id INTEGER (primary index), X INTEGER (index "ByX"),
//       Label STRING(12); ids 1 to 12 with X = id * 10 and Label "L<id>".
//   sql_crash_writer <folder> <killAt> <sql>
//       killAt 0 runs to the end and prints "writes <count>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"
#include "engine/sql/query_statement.h"
#include "tests/tools/common/tool_support.h"

using namespace korvex;

namespace {

TFieldDefinition Field(int number, const std::string& name, uint8_t type, uint16_t size = 0) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.Size = size;
  return field;
}

void Setup(TDataDirectory& directory) {
  {
    TDataCursor cursor(directory);
    cursor.SetTableName("Counts");
    cursor.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    indexes[1].Name = "ByX";
    indexes[1].FieldNumbers[0] = 2;
    cursor.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                       {Field(1, "Id", dtInteger), Field(2, "X", dtInteger), Field(3, "Label", dtString, 12)}, 1,
                       indexes);
  }
  for (int id = 1; id <= 12; ++id) {
    TQueryStatement statement(directory);
    statement.Prepare("INSERT INTO Counts VALUES (" + std::to_string(id) + ", " + std::to_string(id * 10) + ", 'L" +
                      std::to_string(id) + "')");
    TDataCursor* result = nullptr;
    statement.Execute(result);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 3;
  const std::string folder = argv[1];
  TDataEngine engine;
  engine.Activate(engine.Settings().LockFileName);
  TDataSession* session = engine.CreateSession();
  TDataDirectory* directory = session->OpenDataDirectory("Crash", folder);
  try {
    if (std::string(argv[2]) == "setup") {
      Setup(*directory);
      return 0;
    }
    if (argc < 4) return 3;
    TQueryStatement statement(*directory);
    statement.Prepare(argv[3]);
    TDataCursor* result = nullptr;
    tool_support::KillAtWrite counting(std::atoll(argv[2]));
    statement.Execute(result);
    std::printf("writes %lld\n", static_cast<long long>(counting.Writes()));
  } catch (const EKORVEXEngineError& error) {
    std::printf("error %u %s\n", error.ErrorCode(), error.what());
    return 5;
  }
  return 0;
}
