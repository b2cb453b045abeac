// Feeds arbitrary request frames to the server's request dispatch on one
// connection, without a socket: the input is a series of frames, each cut at
// its header's total length. Any request must end in a reply or an error
// reply, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/remote/remote_frame.h"
#include "engine/server/database_server.h"
#include "engine/server/server_thread.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

class TFuzzConnection : public korvex::TServerThread {
 public:
  explicit TFuzzConnection(korvex::TDatabaseServer& server) : TServerThread(server, -1) {}
  ~TFuzzConnection() override { EndConnection(); }

  void Serve(std::vector<uint8_t> frame) {
    Request().Accept(Server().Engine(), std::move(frame), nullptr, Server().Limits().PreLoginFrameLength);
    ProcessRequest(Request().Code());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  static const std::unique_ptr<TDatabaseServer> server = [&folder] {
    TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerConfigFileName = folder.FileOf("servidor.scf");
    settings.ServerName = "Prueba";
    return std::make_unique<TDatabaseServer>(folder.Engine(), settings);
  }();
  {
    TFuzzConnection connection(*server);
    for (int frames = 0; frames < 8 && size >= static_cast<size_t>(kFrameHeaderSize); ++frames) {
      const TFrameHeader header = ReadFrameHeader(data);
      size_t length = header.TotalLength < kFrameHeaderSize ? kFrameHeaderSize : static_cast<size_t>(header.TotalLength);
      if (length > size) length = size;
      try {
        connection.Serve(std::vector<uint8_t>(data, data + length));
      } catch (const std::exception&) {
      }
      data += length;
      size -= length;
    }
  }
  return 0;
}
