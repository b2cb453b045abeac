/*
 * Copies, deletes or sends to the trash the files named by a pending list. Each operation expands
 * the names into real paths, empties the list, asks its questions and then handles the paths one
 * by one. A failure on one path marks the result false but does not stop the rest, while a refused
 * deletion, or a destination folder that is refused or cannot be made, ends the operation before
 * any file is touched. The trash routine also works alone, on a single path, and asks nothing.
 */
#include "foundation/core/shell_file_op.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/core/avisos.h"
#include "foundation/core/mascaras.h"
#include "foundation/core/rutas.h"

namespace fs = std::filesystem;

namespace nrv {
namespace {

bool Preguntar(const std::string& texto) {
  return Servicio_Avisos().Preguntar("", texto, true, taConfirmacion, baSiNo);
}

// "name (2).ext", "name (3).ext"... the first that does not exist.
fs::path NombreLibre(const fs::path& destino) {
  // For "carta.txt" the first candidate is "carta (2).txt". symlink_status looks at the link
  // itself, so a name held by a broken link counts as taken.
  const fs::path carpeta = destino.parent_path();
  const std::string base = destino.stem().string();
  const std::string extension = destino.extension().string();
  for (int n = 2;; ++n) {
    fs::path candidato = carpeta / (base + " (" + std::to_string(n) + ")" + extension);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidato, ec))) return candidato;
  }
}

// Percent-encoding of a path for the trash information file.
std::string CodificarRuta(const std::string& ruta) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so a blank becomes "%20" and the two UTF-8 bytes of "ñ" become "%C3%B1".
  // The unsigned type matters: a negative char would be invalid for isalnum and would index hex
  // out of range.
  for (unsigned char c : ruta) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

void TShellFileOp::AddFiles(const std::vector<std::string>& nombres) {
  for (const std::string& nombre : nombres)
    if (!nombre.empty()) pendientes_.insert(nombre);
}

// Wildcards count only in the last component of a path; the folder part is used literally. A
// pattern that matches nothing, or whose folder cannot be read, adds no paths and still leaves the
// result true, unlike a plain name that does not exist.
bool TShellFileOp::Expandir(std::vector<std::string>& rutas) const {
  bool completo = true;
  for (const std::string& nombre : pendientes_) {
    const fs::path ruta(Ruta_Completa(nombre));
    const std::string mascara = ruta.filename().string();
    std::error_code ec;
    if (!Tiene_Comodines(mascara)) {
      if (fs::exists(fs::symlink_status(ruta, ec))) {
        rutas.push_back(ruta.string());
      } else {
        completo = false;
      }
      continue;
    }
    // The error code takes the place of exceptions: a failure to open or advance ends this
    // pattern's loop, keeping the paths found so far.
    for (fs::directory_iterator it(ruta.parent_path(), ec), fin; !ec && it != fin; it.increment(ec)) {
      if (!Coincide_Mascara(it->path().filename().string(), mascara)) continue;
      std::error_code ec2;
      // FilesOnly filters wildcard matches alone; a folder named in full was already accepted
      // above.
      if (FilesOnly && it->is_directory(ec2)) continue;
      rutas.push_back(it->path().string());
    }
  }
  return completo;
}

bool TShellFileOp::CopyFiles(const std::string& destino) {
  if (pendientes_.empty()) return false;
  std::vector<std::string> rutas;
  bool correcto = Expandir(rutas);
  // Cleared before the first question, so a refusal or an early return also consumes the list.
  pendientes_.clear();

  const fs::path carpeta(Ruta_Completa(destino));
  std::error_code ec;
  if (!fs::is_directory(carpeta, ec)) {
    // The question is reached only when neither flag is set; either one alone lets the folder be
    // created.
    if (!AutoMakeDir && !NoConfirmation &&
        !Preguntar("La carpeta de destino no existe:\r" + carpeta.string() + "\r\r¿Desea crearla?"))
      return false;
    fs::create_directories(carpeta, ec);
    if (ec) return false;
  }
  for (const std::string& ruta : rutas) {
    const fs::path origen(ruta);
    fs::path objetivo = carpeta / origen.filename();
    std::error_code ec2;
    if (fs::exists(fs::symlink_status(objetivo, ec2))) {
      // Compares the files themselves, not their names, so a target reached through a link is
      // still recognised as the source.
      const bool mismo = fs::equivalent(origen, objetivo, ec2);
      // Tested before the same-file case, so copying a file into its own folder works under this
      // option and yields "name (2).ext".
      if (RenameOnCollision) {
        objetivo = NombreLibre(objetivo);
      } else if (mismo) {
        correcto = false;  // a file cannot be copied onto itself
        continue;
      } else if (!NoConfirmation &&
                 !Preguntar("El fichero ya existe:\r" + objetivo.string() + "\r\r¿Desea reemplazarlo?")) {
        correcto = false;
        continue;
      }
    }
    std::error_code ec3;
    if (fs::is_directory(origen, ec3)) {
      // When the target folder already exists the contents are merged into it: files of the same
      // name are overwritten and others stay.
      fs::copy(origen, objetivo, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec3);
    } else {
      fs::copy_file(origen, objetivo, fs::copy_options::overwrite_existing, ec3);
    }
    if (ec3) correcto = false;
  }
  return correcto;
}

bool TShellFileOp::DeleteFiles() {
  if (pendientes_.empty()) return false;
  std::vector<std::string> rutas;
  bool correcto = Expandir(rutas);
  pendientes_.clear();
  if (!rutas.empty() && !NoConfirmation &&
      !Preguntar("¿Desea ELIMINAR " + std::to_string(rutas.size()) + " elemento(s)?"))
    return false;
  for (const std::string& ruta : rutas) {
    std::error_code ec;
    // Removes folders with their contents; a symbolic link is removed itself and its target is
    // left alone. A path that is already gone is not an error.
    fs::remove_all(ruta, ec);
    if (ec) correcto = false;
  }
  return correcto;
}

bool TShellFileOp::RecycleFiles() {
  if (pendientes_.empty()) return false;
  std::vector<std::string> rutas;
  bool correcto = Expandir(rutas);
  pendientes_.clear();
  if (!rutas.empty() && !NoConfirmation &&
      !Preguntar("¿Desea enviar " + std::to_string(rutas.size()) + " elemento(s) a la papelera?"))
    return false;
  for (const std::string& ruta : rutas)
    if (!Enviar_A_Papelera(ruta)) correcto = false;
  return correcto;
}

bool Enviar_A_Papelera(const std::string& ruta) {
  const tEntornoRutas entorno = Entorno_Rutas_Actual();
  // A relative $XDG_DATA_HOME is ignored like an empty one, and the folder under $HOME is used.
  const fs::path base = !entorno.xdgDataHome.empty() && entorno.xdgDataHome.front() == '/'
                            ? fs::path(entorno.xdgDataHome)
                            : fs::path(entorno.home) / ".local/share";
  const fs::path papelera = base / "Trash";
  std::error_code ec;
  fs::create_directories(papelera / "files", ec);
  fs::create_directories(papelera / "info", ec);
  if (ec) return false;

  const fs::path origen(ruta);
  // A free name in the trash, and its information file made first so that
  // no other process takes the same name.
  std::string nombre = origen.filename().string();
  fs::path info;
  for (int n = 1;; ++n) {
    // The first try keeps the name; later ones put the number before the extension, as in
    // "carta.2.txt".
    const std::string candidato = n == 1 ? nombre : origen.stem().string() + "." + std::to_string(n) + origen.extension().string();
    info = papelera / "info" / (candidato + ".trashinfo");
    // The "x" mode makes creation fail when the file exists, so testing and reserving the name are
    // one step.
    std::FILE* f = std::fopen(info.c_str(), "wx");
    if (f) {
      char fecha[32];
      const std::time_t t = std::time(nullptr);
      std::tm local{};
      localtime_r(&t, &local);
      std::strftime(fecha, sizeof fecha, "%Y-%m-%dT%H:%M:%S", &local);
      std::fprintf(f, "[Trash Info]\nPath=%s\nDeletionDate=%s\n", CodificarRuta(origen.string()).c_str(), fecha);
      std::fclose(f);
      nombre = candidato;
      break;
    }
    // Only a taken name is worth another try; any other error, such as a full disk, would repeat
    // for each number.
    if (errno != EEXIST || n > 10000) return false;
  }
  const fs::path destino = papelera / "files" / nombre;
  fs::rename(origen, destino, ec);
  if (ec) {
    // Another file system: copy, then remove the original.
    std::error_code ec2;
    fs::copy(origen, destino, fs::copy_options::recursive, ec2);
    if (ec2) {
      // The partial copy and its information file go together, so the trash keeps no entry for a
      // file that was not moved.
      fs::remove_all(destino, ec);
      fs::remove(info, ec);
      return false;
    }
    // The copy is whole: keep it even when the original cannot all go.
    fs::remove_all(origen, ec2);
    // False here means that the original is still there, at least in part, although the trash
    // holds a full copy.
    if (ec2) return false;
  }
  return true;
}

}  // namespace nrv
