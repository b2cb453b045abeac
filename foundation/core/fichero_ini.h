// A small .ini file: "[Sección]" lines, "Clave=Valor" lines, ";" or "#"
// comments. Sections and keys compare without case; values are kept as
// written (blanks around them trimmed). Saving writes a new file and renames
// it over the old one, so a reader never sees half a file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nrv {

class tFicheroIni {
 public:
  // Reads the file; false (and an empty object) when it cannot be read.
  bool Cargar(const std::string& ruta);
  bool Guardar(const std::string& ruta) const;

  bool Existe_Seccion(const std::string& seccion) const;
  std::optional<std::string> Valor(const std::string& seccion, const std::string& clave) const;
  // Line breaks in the value become blanks.
  void Fijar(const std::string& seccion, const std::string& clave, const std::string& valor);
  bool Borrar(const std::string& seccion, const std::string& clave);

 private:
  struct Seccion {
    std::string nombre;
    std::vector<std::pair<std::string, std::string>> valores;
  };
  const Seccion* Buscar(const std::string& seccion) const;
  std::vector<Seccion> secciones_;
};

}  // namespace nrv
