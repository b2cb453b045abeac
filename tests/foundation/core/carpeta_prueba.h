// A fresh folder for one test, removed afterwards; small file helpers.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nrv::prueba {

class CarpetaPrueba {
 public:
  CarpetaPrueba() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "fcore_XXXXXX").string();
    // mkdtemp writes the unique name over the six X's, so the text must be a writable buffer.
    ruta_ = mkdtemp(plantilla.data());
  }
  ~CarpetaPrueba() {
    // With an error code the removal does not throw file system errors out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
  }
  // Two copies would delete the same folder.
  CarpetaPrueba(const CarpetaPrueba&) = delete;
  CarpetaPrueba& operator=(const CarpetaPrueba&) = delete;

  const std::string& Ruta() const { return ruta_; }
  std::string operator/(const std::string& nombre) const { return ruta_ + "/" + nombre; }

 private:
  std::string ruta_;
};

inline void Escribir(const std::string& ruta, const std::string& contenido) {
  // A stream does not create missing folders, so they are made first.
  std::filesystem::create_directories(std::filesystem::path(ruta).parent_path());
  std::ofstream(ruta, std::ios::binary) << contenido;
}

// A file that cannot be opened gives an empty text.
inline std::string Leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

}  // namespace nrv::prueba
