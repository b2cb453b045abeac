// Feeds arbitrary text to the SQL statement parser and, when it parses, to
// the preparation against two small tables: every input must end in a
// prepared statement or an engine error, never a crash, a hang or another
// exception.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/session/data_session.h"
#include "engine/values/engine_error.h"
#include "engine/sql/query_statement.h"

namespace {

struct Database {
  Database() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/korvex_sqlfuzz_XXXXXX";
    folder = mkdtemp(pattern);
    engine.Activate("korvex.lck");
    session = std::make_unique<korvex::TDataSession>(&engine);
    directory = session->OpenDataDirectory("Datos", folder);
    Create("Customers", {Field(1, "Id", korvex::dtInteger), Field(2, "Name", korvex::dtString, 30),
                         Field(3, "Notes", korvex::dtBlob, 0, korvex::stMemo)});
    Create("Orders", {Field(1, "Id", korvex::dtInteger), Field(2, "CustomerId", korvex::dtInteger),
                      Field(3, "Total", korvex::dtFloat), Field(4, "Placed", korvex::dtDate)});
  }

  static korvex::TFieldDefinition Field(int number, const char* name, uint8_t type, uint16_t size = 0,
                                        uint8_t subtype = korvex::stNone) {
    korvex::TFieldDefinition field;
    field.FieldNumber = number;
    field.Name = name;
    field.DataType = type;
    field.SubType = subtype;
    field.Size = size;
    return field;
  }

  void Create(const char* name, std::vector<korvex::TFieldDefinition> fields) {
    korvex::TDataCursor cursor(*directory);
    cursor.SetTableName(name);
    // The mode has to be set before CreateTable runs on the cursor.
    cursor.Modes().Exclusive = true;
    korvex::TIndexDefinitions indexes{};
    // Slot 0 is the primary index: unique, on field 1, which is Id in both tables.
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    cursor.CreateTable({}, nullptr, korvex::TCharSet{}, korvex::TCharSet{}, true, std::move(fields), 0, indexes);
  }

  std::string folder;
  // Declared before session, which keeps a pointer to it: members are destroyed in reverse order,
  // so the session goes first.
  korvex::TDataEngine engine;
  std::unique_ptr<korvex::TDataSession> session;
  korvex::TDataDirectory* directory = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and shared by the later ones. Statements are only prepared, never
  // executed.
  static Database database;
  // The size is passed because the input has no terminator and may contain zero bytes.
  const std::string text(reinterpret_cast<const char*>(data), size);
  korvex::TQueryStatement statement(*database.directory);
  try {
    // Text that does not parse ends here; only parsed text goes on to Prepare, which may still
    // refuse it. Both handlers catch engine errors alone, so another exception escapes and the
    // fuzzer reports it.
    statement.ParseText(text);
  } catch (const korvex::EKORVEXEngineError&) {
    return 0;
  }
  try {
    statement.Prepare(text);
  } catch (const korvex::EKORVEXEngineError&) {
  }
  return 0;
}
