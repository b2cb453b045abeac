// Writes arbitrary bytes as a table's data, index and BLOB files and opens
// it: damaged headers, definitions, pages and chains must be refused with a
// numbered error, never read outside their buffers. The input is three
// parts, each a 4-byte little-endian length and its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/fuzz/fuzz_folder.h"

namespace {

// The next part of the input; the rest of it when the length runs past it.
std::string NextPart(const uint8_t*& data, size_t& size) {
  if (size < 4) {
    size = 0;
    return {};
  }
  size_t length = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<size_t>(data[3]) << 24);
  data += 4;
  size -= 4;
  if (length > size) length = size;
  std::string part(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  return part;
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  const std::string dataBytes = NextPart(data, size);
  const std::string indexBytes = NextPart(data, size);
  const std::string blobBytes = NextPart(data, size);
  WriteFile(folder.FileOf("Leida.dat"), dataBytes);
  WriteFile(folder.FileOf("Leida.idx"), indexBytes);
  if (blobBytes.empty())
    std::remove(folder.FileOf("Leida.blb").c_str());
  else
    WriteFile(folder.FileOf("Leida.blb"), blobBytes);
  std::unique_ptr<TDataCursor> cursor = folder.NewCursor("Leida");
  cursor->Modes().ReadOnly = true;
  try {
    cursor->OpenCursor();
  } catch (const EKORVEXEngineError&) {
    return 0;
  }
  try {
    (void)fuzzing::TFuzzFolder::Walk(*cursor);
    for (int slot = 1; slot < 31; ++slot) {
      const std::string& name = cursor->GetIndexDef(slot).Name;
      if (name.empty()) continue;
      cursor->SetIndexName(name);
      (void)fuzzing::TFuzzFolder::Walk(*cursor);
    }
  } catch (const EKORVEXEngineError&) {
  }
  cursor->CloseCursor(true);
  return 0;
}
