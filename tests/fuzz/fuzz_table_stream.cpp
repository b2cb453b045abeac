// Feeds arbitrary bytes to the table stream reader in each mode, into a
// table holding a few records: a malformed stream must end in a numbered
// error, and the table must still walk whole afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/maintenance/table_stream.h"
#include "tests/fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  if (size == 0) return 0;
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  std::unique_ptr<TDataCursor> cursor = folder.FreshTable("Flujo");
  std::vector<uint8_t> record = cursor->NewRecord();
  for (int32_t id = 1; id <= 3; ++id) {
    cursor->InitRecord(record.data());
    cursor->SetFieldData(1, record.data(), false, false, &id);
    const std::string text(1, static_cast<char>('a' + id));
    cursor->SetFieldData(2, record.data(), false, false, text.c_str());
    cursor->AppendRecord(record.data());
  }
  const uint8_t mode = data[0] % 3;
  const bool withCallback = (data[0] & 4) != 0;
  // A copy of exactly the input's size so that any overread is caught.
  std::vector<uint8_t> input(data + 1, data + size);
  TStreamCallback callback;
  if (withCallback) callback = [](const TStreamConflict&, uint8_t& action) { action = 3; };
  try {
    LoadFromStream(*cursor, input.data(), input.size(), mode, callback);
  } catch (const EKORVEXEngineError&) {
  }
  (void)fuzzing::TFuzzFolder::Walk(*cursor);
  cursor->SetIndexName("PorTexto");
  (void)fuzzing::TFuzzFolder::Walk(*cursor);
  cursor->CloseCursor();
  return 0;
}
