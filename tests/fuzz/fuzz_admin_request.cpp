// Feeds arbitrary request frames to the administration port's dispatch on
// one connection, without a socket: the first byte chooses whether the
// connection starts logged in as the administrator (bit 0) or must connect
// and log in itself; the rest is a series of frames, each cut at its
// header's total length. Any request must end in a reply or an error reply,
// never a crash, and no path a request names may leave the fuzz folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/remote/remote_frame.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/values/byte_order.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

using namespace korvex;

class TFuzzAdminConnection : public TAdminThread {
 public:
  TFuzzAdminConnection(TDatabaseServer& server, bool loggedIn) : TAdminThread(server, -1, true) {
    if (!loggedIn) return;
    encrypted_ = true;
    clientVersion_ = kRemoteClientVersion;
    TAdminSession* session = server.AddAdminSession(*this);
    server.LoginAdminSession(*session, kDefaultAdministratorName);
  }
  ~TFuzzAdminConnection() override { EndConnection(); }

  void Serve(std::vector<uint8_t> frame) {
    Request().Accept(Server().Engine(), std::move(frame), nullptr, Server().Limits().PreLoginFrameLength);
    ProcessRequest(Request().Code());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  static const std::unique_ptr<TDatabaseServer> server = [&folder] {
    TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerConfigFileName = folder.FileOf("admin.scf");
    settings.ServerName = "Prueba";
    TServerLimits limits;
    limits.FirstAdministratorPassword = fuzzing::kAdministratorPassword;
    auto made = std::make_unique<TDatabaseServer>(folder.Engine(), settings, limits);
    bool failed = false;
    made->Configuration().AddDatabase("Datos", "", folder.FileOf("datos"), failed);
    TServerConfigSettings config = made->Configuration().GetSettings();
    config.MaxDeadSessions = 0;
    made->Configuration().SetSettings(config);
    return made;
  }();
  if (size == 0) return 0;
  {
    TFuzzAdminConnection connection(*server, (data[0] & 1) != 0);
    ++data;
    --size;
    for (int frames = 0; frames < 48 && size >= static_cast<size_t>(kFrameHeaderSize); ++frames) {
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
  server->SweepDeadSessions();
  // Whatever the frames asked, every database stays inside the fuzz folder.
  const std::string root = std::filesystem::weakly_canonical(folder.FileOf("")).string();
  for (const std::string& name : server->Configuration().GetDatabaseNames({}, false)) {
    std::string description, directory;
    server->Configuration().GetDatabase(name, description, directory);
    const std::string full =
        std::filesystem::weakly_canonical(server->Configuration().FullDirectory(directory)).string();
    if (full.compare(0, root.size(), root) != 0) __builtin_trap();
  }
  return 0;
}
