// Feeds arbitrary bytes to the frame decoder as a received frame, then reads
// its items in an order taken from the frame's code, and reads it once more
// as an error reply. Anything out of bounds must raise an engine error.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/remote/remote_frame.h"
#include "tests/fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  TDataEngine& engine = fuzzing::Folder().Engine();
  const std::vector<uint8_t> frame(data, data + size);
  if (frame.size() < static_cast<size_t>(kFrameHeaderSize)) return 0;
  for (int32_t limit : {kDefaultMaxFrameLength, 1024}) {
    TFrameReader reader;
    try {
      reader.Accept(engine, frame, nullptr, limit);
      uint16_t order = reader.Code();
      for (int n = 0; n < 64 && !reader.AtEnd(); ++n, order = static_cast<uint16_t>(order * 7 + 3)) {
        switch (order % 8) {
          case 0: (void)reader.ReadText(); break;
          case 1: (void)reader.ReadFlag(); break;
          case 2: (void)reader.ReadInt16(); break;
          case 3: (void)reader.ReadInt32(); break;
          case 4: (void)reader.ReadInt64(); break;
          case 5: (void)reader.ReadDouble(); break;
          case 6: (void)reader.ReadBytes(4096); break;
          default: {
            uint8_t small[16];
            (void)reader.ReadItem(small, sizeof small);
          }
        }
      }
    } catch (const EKORVEXEngineError&) {
    }
    try {
      TFrameReader reply;
      reply.Accept(engine, frame, nullptr, limit);
      RaiseRemoteError(engine, reply, "Servidor", kRemoteServerVersion);
    } catch (const EKORVEXEngineError&) {
    }
  }
  return 0;
}
