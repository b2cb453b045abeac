// Feeds arbitrary text to the delimited text import: the first byte picks
// the delimiter and whether the first line names the fields. Bad text must
// end in a numbered error with the records before it kept.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "engine/maintenance/table_transfer.h"
#include "tests/fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  if (size == 0) return 0;
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  const std::string fileName = folder.FileOf("entrada.txt");
  {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  static const char kDelimiters[] = {',', ';', '\t', '|'};
  TTransferFormat format;
  format.Delimiter = kDelimiters[data[0] & 3];
  format.DecimalSeparator = (data[0] & 4) ? ',' : '.';
  const bool namesFirst = (data[0] & 8) != 0;
  std::unique_ptr<TDataCursor> cursor = folder.FreshTable("Importada");
  std::vector<const TFieldDefinition*> fields;
  for (int n = 1; n <= cursor->FieldCount(); ++n) fields.push_back(&cursor->GetFieldDef(n));
  if (data[0] & 16) fields[1] = nullptr;
  int32_t appended = -1;
  try {
    appended = ImportTable(*cursor, fileName, format, fields, namesFirst);
  } catch (const EKORVEXEngineError&) {
  }
  const int32_t walked = fuzzing::TFuzzFolder::Walk(*cursor);
  if (appended >= 0 && walked != appended) std::abort();
  cursor->CloseCursor();
  return 0;
}
