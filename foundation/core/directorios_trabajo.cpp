/*
 * Builds the paths of the two work folders and gives both the same three operations through shared
 * helpers. EsCarpeta decides first whether there is a folder to empty or one to create. Errors
 * from the filesystem library go into local error codes that are not passed on, so callers get no
 * result to test.
 */
#include "foundation/core/directorios_trabajo.h"

#include <filesystem>
#include <system_error>

#include "foundation/core/ficheros.h"
#include "foundation/core/rutas.h"

namespace fs = std::filesystem;

namespace nrv {
namespace {

// A real folder, not a link that would lead the emptying elsewhere.
bool EsCarpeta(const std::string& carpeta) {
  std::error_code ec;
  // Unlike status, symlink_status reports the link itself; a missing path also gives false.
  return fs::is_directory(fs::symlink_status(carpeta, ec));
}

void Crear(const std::string& carpeta, bool conPadres) {
  if (EsCarpeta(carpeta)) {
    Borrar_Ficheros(carpeta, "*.*", false, false);
    return;
  }
  std::error_code ec;
  if (conPadres) {
    fs::create_directories(carpeta, ec);
  } else {
    fs::create_directory(carpeta, ec);
  }
  // Creation takes its mode from the umask, so owner-only access is set as a second step, after a
  // creation without error.
  if (!ec) fs::permissions(carpeta, fs::perms::owner_all, fs::perm_options::replace, ec);
}

void Vaciar(const std::string& carpeta) {
  if (EsCarpeta(carpeta)) Borrar_Ficheros(carpeta, "*.*", false, false);
}

void Borrar(const std::string& carpeta) {
  if (!EsCarpeta(carpeta)) return;
  Borrar_Ficheros(carpeta, "*.*", false, false);
  std::error_code ec;
  fs::remove(carpeta, ec);  // fails, silently, while folders remain inside
}

}  // namespace

std::string Directorio_Temp() { return Ruta_Fichero(Directorio_Archivos(tClaseArchivos::Trabajo), "Temp"); }
void Crear_Directorio_Temp() { Crear(Directorio_Temp(), false); }
void Vaciar_Directorio_Temp() { Vaciar(Directorio_Temp()); }
void Borrar_Directorio_Temp() { Borrar(Directorio_Temp()); }

std::string Directorio_DatosTemp() { return Ruta_Fichero(Directorio_Archivos(tClaseArchivos::Trabajo), "DatosTemp"); }
void Crear_Directorio_DatosTemp() { Crear(Directorio_DatosTemp(), true); }
void Vaciar_Directorio_DatosTemp() { Vaciar(Directorio_DatosTemp()); }
void Borrar_Directorio_DatosTemp() { Borrar(Directorio_DatosTemp()); }

}  // namespace nrv
