// Feeds arbitrary request frames to the server's request dispatch on one
// connection, without a socket: the input is a series of frames, each cut at
// its header's total length. Any request must end in a reply or an error
// reply, never a crash.
//
// Directory and cursor handles are random numbers of the server, so inputs
// name them by their order: a request whose first item is the number n (1 up
// to the handles made so far in this input) gets the n-th handle a directory
// open or a cursor creation of this input answered with. The seeds recorded
// by make_seeds are written that way; the database "Datos" holds the table
// "Semilla" they open.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/remote/remote_frame.h"
#include "engine/server/configuration.h"
#include "engine/server/database_server.h"
#include "engine/server/server_thread.h"
#include "engine/values/byte_order.h"
#include "tests/fuzz/fuzz_folder.h"

namespace {

using namespace korvex;

class TFuzzConnection : public TServerThread {
 public:
  explicit TFuzzConnection(TDatabaseServer& server) : TServerThread(server, -1) {}
  ~TFuzzConnection() override { EndConnection(); }

  void Serve(std::vector<uint8_t> frame) {
    NameHandle(frame);
    const uint16_t code = LoadU16(frame.data() + 21);
    Request().Accept(Server().Engine(), std::move(frame), nullptr, Server().Limits().PreLoginFrameLength);
    ProcessRequest(Request().Code());
    KeepHandle(code);
  }

 private:
  // The first item of an uncompressed payload, when it is 4 bytes long.
  static uint8_t* FirstHandle(uint8_t* frame, size_t size) {
    if (size < static_cast<size_t>(kFrameHeaderSize) + 8 || frame[20] != 0) return nullptr;
    if (LoadI32(frame + 23) < 8 || LoadI32(frame + kFrameHeaderSize) != 4) return nullptr;
    return frame + kFrameHeaderSize + 4;
  }
  void NameHandle(std::vector<uint8_t>& frame) {
    uint8_t* item = FirstHandle(frame.data(), frame.size());
    if (item == nullptr) return;
    const uint32_t n = LoadU32(item);
    if (n >= 1 && n <= handles_.size()) StoreU32(item, handles_[n - 1]);
  }
  void KeepHandle(uint16_t code) {
    if (code != RQ_OPENDATADIR && code != RQ_CREATECURSOR) return;
    const int32_t length = Reply().TotalLength();
    std::vector<uint8_t> reply(Reply().Data(), Reply().Data() + length);
    uint8_t* item = FirstHandle(reply.data(), reply.size());
    if (item != nullptr && LoadU16(reply.data() + 21) == 0) handles_.push_back(LoadU32(item));
  }

  std::vector<uint32_t> handles_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::TFuzzFolder& folder = fuzzing::Folder();
  static const std::unique_ptr<TDatabaseServer> server = [&folder] {
    {
      std::unique_ptr<TDataCursor> table = folder.FreshTable("Semilla");
      fuzzing::TFuzzFolder::AppendSample(*table, 1, "uno", "nota larga del primero");
      fuzzing::TFuzzFolder::AppendSample(*table, 2, "dos", "");
      fuzzing::TFuzzFolder::AppendSample(*table, 3, "tres", std::string(700, 'x'));
    }
    TServerSettings settings;
    settings.ServerMainAddress = "127.0.0.1";
    settings.ServerAdminAddress = "127.0.0.1";
    settings.ServerConfigFileName = folder.FileOf("servidor.scf");
    settings.ServerName = "Prueba";
    TServerLimits limits;
    limits.FirstAdministratorPassword = fuzzing::kAdministratorPassword;
    auto made = std::make_unique<TDatabaseServer>(folder.Engine(), settings, limits);
    bool failed = false;
    made->Configuration().AddDatabase("Datos", "", folder.FileOf(""), failed);
    // Each input starts from no sessions: the one it leaves is removed at once.
    TServerConfigSettings config = made->Configuration().GetSettings();
    config.MaxDeadSessions = 0;
    made->Configuration().SetSettings(config);
    return made;
  }();
  {
    TFuzzConnection connection(*server);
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
  return 0;
}
