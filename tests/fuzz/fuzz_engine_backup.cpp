// Feeds arbitrary bytes to the engine's backup file reader: its information
// and a restore of every table it lists. Damage must be refused (false, the
// error logged) and nothing may be written outside the database folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  using namespace korvex;
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  static const fs::path outside = [] {
    std::string pattern = (fs::temp_directory_path() / "korvex_fuzz_backup_XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  const std::string fileName = (outside / "copia.bck").string();
  {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  try {
    if (folder.Directory().GetBackupInfo(fileName, description, when, tables)) {
      if (tables.size() > 8) tables.resize(8);
      folder.Directory().Restore(fileName, tables, false, false);
    }
  } catch (const EKORVEXEngineError&) {
  }
  for (const auto& entry : fs::directory_iterator(outside))
    if (entry.path().filename() != "copia.bck") std::abort();
  return 0;
}
