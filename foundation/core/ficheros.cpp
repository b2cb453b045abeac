/*
 * Turns folder and mask pairs into lists of files and runs tests, copies and deletions on them.
 * Buscar does the matching for the wildcard test, the count and the listing; the group copy and
 * the deletion get their full paths from Listar_Ficheros through FicherosDe. File system queries
 * use the error_code forms, so an unreadable folder simply looks empty. Group operations go to
 * TShellFileOp, except the total deletion, which overwrites through file_wipe first.
 */
#include "foundation/core/ficheros.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "foundation/core/avisos.h"
#include "foundation/core/cursor_espera.h"
#include "foundation/core/file_wipe.h"
#include "foundation/core/mascaras.h"
#include "foundation/core/rutas.h"
#include "foundation/core/shell_file_op.h"
#include "foundation/core/textos.h"

namespace fs = std::filesystem;

namespace nrv {
namespace {

// Names in a folder matching a mask, sorted.
std::vector<fs::directory_entry> Buscar(const fs::path& carpeta, const std::string& mascara) {
  // A missing folder gives an empty list, and an error halfway ends the search with what was found
  // so far. The final sort is needed because a directory is read in no defined order.
  std::vector<fs::directory_entry> encontrados;
  std::error_code ec;
  for (fs::directory_iterator it(carpeta.empty() ? fs::path(".") : carpeta, ec), fin; !ec && it != fin;
       it.increment(ec)) {
    if (Coincide_Mascara(it->path().filename().string(), mascara)) encontrados.push_back(*it);
  }
  std::sort(encontrados.begin(), encontrados.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  return encontrados;
}

bool EsCarpeta(const fs::directory_entry& e) {
  std::error_code ec;
  // An entry that cannot be examined counts as not being a folder.
  return e.is_directory(ec);
}

// The plain files of the mask path, full paths.
std::vector<std::string> FicherosDe(const std::string& carpeta, const std::string& mascara) {
  std::vector<std::string> lista;
  Listar_Ficheros(Ruta_Fichero(carpeta, mascara), lista, true, true, false);
  return lista;
}

// Replaces the first "%s" only and does not scan the inserted value, so a path that itself
// contains "%s" comes out unchanged.
std::string Formato(const std::string& patron, const std::string& valor) {
  std::string out = patron;
  const size_t pos = out.find("%s");
  if (pos != std::string::npos) out.replace(pos, 2, valor);
  return out;
}

}  // namespace

bool Existe_Fichero(const std::string& ruta) {
  const std::string texto = Recortar(ruta);
  if (texto.empty()) return false;
  const fs::path p(Ruta_Completa(texto));
  const std::string nombre = p.filename().string();
  // A mask exists when at least one entry matches it, folders included.
  if (Tiene_Comodines(nombre)) return !Buscar(p.parent_path(), nombre).empty();
  std::error_code ec;
  return fs::exists(p, ec);
}

bool Fichero_En_Uso(const std::string& ruta) {
  const std::string completa = Ruta_Completa(ruta);
  struct stat st{};
  // A missing path, a folder or a device is never in use; only regular files go on to the lock
  // test.
  if (completa.empty() || stat(completa.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = open(completa.c_str(), O_RDWR | O_CLOEXEC);
  // Any failure to open counts as in use, including a lack of write permission.
  if (fd < 0) return true;
  // A write lock over the whole file (and beyond its end, where the engine
  // keeps its lock regions) conflicts with any lock another user holds.
  struct flock bloqueo{};
  bloqueo.l_type = F_WRLCK;
  bloqueo.l_whence = SEEK_SET;
  bloqueo.l_start = 0;
  bloqueo.l_len = 0;
  // F_OFD_GETLK places no lock. It sets l_type to F_UNLCK when a write lock would be possible, and
  // otherwise describes the conflicting lock. It requires l_pid to be 0, which the {} above
  // ensures. A query that fails counts as in use.
  bool enUso = fcntl(fd, F_OFD_GETLK, &bloqueo) != 0 || bloqueo.l_type != F_UNLCK;
  close(fd);
  return enUso;
}

bool Nombre_Fichero_Valido(const std::string& ruta) {
  if (Recortar(ruta).empty()) return false;
  const std::string completa = Ruta_Completa(ruta);
  std::error_code ec;
  if (fs::exists(completa, ec)) return true;
  // O_EXCL guarantees that the file removed below is the one created here, even if another process
  // creates the same name after the test above.
  const int fd = open(completa.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(completa.c_str());
  return true;
}

bool Mismo_Fichero(const std::string& a, const std::string& b) { return Ruta_Completa(a) == Ruta_Completa(b); }

std::int64_t Tamanio_Fichero(const std::string& ruta) {
  const int fd = open(Ruta_Completa(ruta).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st{};
  // A folder can be opened for reading too, so the type is checked to give 0 for it.
  const std::int64_t tamanio = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
  close(fd);
  return tamanio;
}

int Contar_Ficheros(const std::string& carpeta, const std::string& mascara) {
  const fs::path p(Ruta_Fichero(carpeta, mascara));
  int n = 0;
  for (const fs::directory_entry& e : Buscar(p.parent_path(), p.filename().string())) {
    std::error_code ec;
    // Stricter than Listar_Ficheros, which keeps whatever is not a folder: a named pipe is listed
    // but not counted.
    if (e.is_regular_file(ec)) ++n;
  }
  return n;
}

// Matches are appended and the list is not cleared, so several masks can be gathered in one list.
void Listar_Ficheros(const std::string& rutaMascara, std::vector<std::string>& lista, bool rutaCompleta,
                     bool conExtension, bool conCarpetas) {
  const fs::path p(Ruta_Completa(rutaMascara));
  const std::string mascara = p.filename().string();
  const fs::path carpeta = p.parent_path();
  auto anadir = [&](const fs::path& encontrado) {
    // stem drops only the last extension: "copia.tar.gz" becomes "copia.tar".
    fs::path nombre = conExtension ? encontrado.filename() : encontrado.stem();
    lista.push_back(rutaCompleta ? (encontrado.parent_path() / nombre).string() : nombre.string());
  };
  if (conCarpetas) {
    // The directory iterator never returns "." and "..", so they are matched by hand and go ahead
    // of the sorted entries.
    for (const char* especial : {".", ".."})
      if (Coincide_Mascara(especial, mascara)) lista.push_back(rutaCompleta ? (carpeta / especial).string() : especial);
  }
  for (const fs::directory_entry& e : Buscar(carpeta, mascara)) {
    if (EsCarpeta(e) && !conCarpetas) continue;
    anadir(e.path());
  }
}

bool Copiar_Ficheros(const std::string& carpeta, const std::string& mascara, const std::string& destino) {
  const std::vector<std::string> lista = FicherosDe(carpeta, mascara);
  // No match counts as success, so a caller cannot tell it from a finished copy.
  if (lista.empty()) return true;
  TShellFileOp operacion;
  operacion.NoConfirmation = true;
  operacion.AddFiles(lista);
  return operacion.CopyFiles(destino);
}

bool Copiar_Fichero(const std::string& origen, const std::string& destino, bool preguntar) {
  const std::string a = Ruta_Completa(origen);
  const std::string b = Ruta_Completa(destino);
  std::error_code ec;
  // Names that differ only in case are refused as the same file, even where the file system tells
  // them apart. The equivalent test also catches one file reached by two paths, such as through a
  // link; it gives false when the target does not exist yet.
  if (Mayusculas(a) == Mayusculas(b) || fs::equivalent(a, b, ec)) return false;
  if (preguntar && fs::exists(b, ec) &&
      !Servicio_Avisos().Preguntar("", Formato("El fichero ya existe:\r%s\r\r¿Desea modificarlo?", b), true,
                                   taConfirmacion, baSiNo))
    return false;
  // Created after the question, so it is not active while the user answers.
  tCursorEspera espera;
  std::error_code ec2;
  return fs::copy_file(a, b, fs::copy_options::overwrite_existing, ec2) && !ec2;
}

bool Borrar_Ficheros(const std::string& carpeta, const std::string& mascara, bool aPapelera, bool borradoTotal) {
  tCursorEspera espera;
  const std::vector<std::string> lista = FicherosDe(carpeta, mascara);
  if (lista.empty()) return true;
  if (!borradoTotal) {
    TShellFileOp operacion;
    operacion.NoConfirmation = true;
    operacion.AddFiles(lista);
    return aPapelera ? operacion.RecycleFiles() : operacion.DeleteFiles();
  }
  // A total deletion cannot go through the trash, so the combination is refused before any file is
  // touched. With no matching files the method has already returned true.
  if (aPapelera) {
    Servicio_Avisos().Mostrar("", "No se puede hacer un borrado total y enviar los ficheros borrados a la papelera",
                              taAtencion);
    return false;
  }
  // Overwrite with three passes, then delete; a file that was not wholly
  // overwritten is not deleted.
  QStringList nombres;
  for (const std::string& ruta : lista) nombres << QString::fromStdString(ruta);
  bool correcto = false;
  try {
    // The && keeps the order: if the overwriting returns false or throws, the deletion never
    // starts and the whole list stays in place, though some files may already be overwritten.
    correcto = Borrar_Seguro_Ficheros(nombres, 3) && Borrar_Lista_Ficheros(nombres);
  } catch (const std::exception&) {
    correcto = false;
  }
  if (!correcto)
    Servicio_Avisos().Mostrar("", Formato("Se ha producido un error al borrar los ficheros siguientes:\r\r%s",
                                          Ruta_Fichero(carpeta, mascara)),
                              taAtencion);
  return correcto;
}

}  // namespace nrv
