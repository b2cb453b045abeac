// Feeds arbitrary bytes to the archive reader as an archive: it must refuse
// damage with an error or an exception of its own, never read outside its
// buffers, and write nothing outside the target folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "data/backup.h"
#include "platform/os/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path base = [] {
    std::string plantilla = (fs::temp_directory_path() / "fuzz_backup_XXXXXX").string();
    return fs::path(mkdtemp(plantilla.data()));
  }();
  const fs::path destino = base / "destino";
  fs::remove_all(destino);
  fs::create_directories(destino);
  for (bool rutaCompleta : {false, true}) {
    for (const char* clave : {"", "clave1"}) {
      std::istringstream entrada(std::string(reinterpret_cast<const char*>(data), size));
      nrv::TBackupFile b;
      b.InputStream = &entrada;
      b.RestoreFullPath = rutaCompleta;
      b.Password = clave;
      b.OnError = [](nrv::TBackupFile&, int32_t, const std::string&) {};
      try {
        b.RestoreBackup(":STREAM", destino.string());
      } catch (const platform::Exception&) {
      }
      std::istringstream cabecera(std::string(reinterpret_cast<const char*>(data), size));
      b.InputStream = &cabecera;
      std::vector<std::string> lista;
      std::string titulo;
      b.ReadHeader(":STREAM", &lista, titulo);
    }
  }
  // Only the target folder may have gained anything.
  for (const auto& e : fs::directory_iterator(base))
    if (e.path() != destino) std::abort();
  return 0;
}
