/*
 * Works out where the program is and where its files go. Directorio_Archivos gathers the
 * surroundings with Entorno_Rutas_Actual, lets Decidir_Directorio_Archivos choose a folder from
 * them and creates it if needed; the choice itself changes nothing on disk. The program's own path
 * comes from /proc/self/exe unless Fijar_Ejecutable_Programa has set another, which then holds for
 * the whole process. Path texts may use either slash and come out with "/".
 */
#include "foundation/core/rutas.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/core/textos.h"

namespace fs = std::filesystem;

namespace nrv {
namespace {

const char kCarpetaProducto[] = "TareasNRV";

// A static inside the function is built on first use, so the path can be asked for while other
// static objects are still being built.
std::string& EjecutableFijado() {
  static std::string ruta;
  return ruta;
}

std::string Ejecutable() {
  if (!EjecutableFijado().empty()) return EjecutableFijado();
  std::error_code ec;
  const fs::path ruta = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : ruta.string();
}

std::string Variable(const char* nombre) {
  const char* valor = std::getenv(nombre);
  return valor ? std::string(valor) : std::string();
}

std::string Unir(const std::string& carpeta, const std::string& nombre) {
  if (carpeta.empty()) return nombre;
  if (carpeta.back() == '/') return carpeta + nombre;
  return carpeta + "/" + nombre;
}

}  // namespace

// Made absolute at once, so a later change of the current folder does not move it. An empty text
// goes back to the path of the running program.
void Fijar_Ejecutable_Programa(const std::string& ruta) { EjecutableFijado() = ruta.empty() ? ruta : Ruta_Completa(ruta); }

std::string Nombre_Programa(bool conExtension) {
  const fs::path ruta(Ejecutable());
  return conExtension ? ruta.filename().string() : ruta.stem().string();
}

std::string Directorio_Programa() {
  std::string carpeta = fs::path(Ejecutable()).parent_path().string();
  while (carpeta.size() > 1 && carpeta.back() == '/') carpeta.pop_back();
  return carpeta;
}

std::string Directorio_Config() { return Directorio_Archivos(tClaseArchivos::Configuracion); }

std::string Nombre_Ordenador() {
  char nombre[256] = {};
  // The last byte is held back as a terminator, since gethostname may leave a cut name without
  // one.
  if (gethostname(nombre, sizeof nombre - 1) != 0) return "";
  return nombre;
}

std::string Nombre_Usuario_Windows() {
  struct passwd pwd;
  struct passwd* resultado = nullptr;
  char buffer[4096];
  // pw_name points into the local buffer; the returned std::string copies it before the buffer
  // goes.
  if (getpwuid_r(geteuid(), &pwd, buffer, sizeof buffer, &resultado) == 0 && resultado) return resultado->pw_name;
  return Variable("USER");
}

bool Windows_Vista_O_Superior() { return true; }

tEntornoRutas Entorno_Rutas_Actual() {
  tEntornoRutas entorno;
  entorno.directorioPrograma = Directorio_Programa();
  entorno.home = Variable("HOME");
  if (entorno.home.empty()) {
    struct passwd pwd;
    struct passwd* resultado = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &pwd, buffer, sizeof buffer, &resultado) == 0 && resultado) entorno.home = resultado->pw_dir;
  }
  entorno.xdgConfigHome = Variable("XDG_CONFIG_HOME");
  entorno.xdgDataHome = Variable("XDG_DATA_HOME");
  entorno.usuario = geteuid();
  return entorno;
}

// The program's own folder is chosen when it can be written to, except that Trabajo also needs the
// user to own it and Usuario does not use it. Otherwise, with HOME=/home/u and no XDG variables,
// Configuracion and Usuario give /home/u/.config/TareasNRV and the rest
// /home/u/.local/share/TareasNRV.
std::string Decidir_Directorio_Archivos(tClaseArchivos clase, const tEntornoRutas& entorno) {
  const std::string& programa = entorno.directorioPrograma;
  struct stat st{};
  const bool existe = !programa.empty() && stat(programa.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Creating a file in a folder takes both write and search permission.
  const bool escribible = existe && access(programa.c_str(), W_OK | X_OK) == 0;
  const bool propio = existe && st.st_uid == entorno.usuario;
  const bool alLado = clase == tClaseArchivos::Usuario   ? false
                      : clase == tClaseArchivos::Trabajo ? escribible && propio
                                                         : escribible;
  if (alLado) return programa;

  // XDG base folders must be absolute; a relative value is ignored.
  auto base = [&](const std::string& xdg, const char* defecto) {
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    return Unir(entorno.home, defecto);
  };
  const bool config = clase == tClaseArchivos::Configuracion || clase == tClaseArchivos::Usuario;
  const std::string raiz = config ? base(entorno.xdgConfigHome, ".config") : base(entorno.xdgDataHome, ".local/share");
  return Unir(raiz, kCarpetaProducto);
}

std::string Directorio_Archivos(tClaseArchivos clase) {
  const tEntornoRutas entorno = Entorno_Rutas_Actual();
  const std::string carpeta = Decidir_Directorio_Archivos(clase, entorno);
  if (carpeta != entorno.directorioPrograma) {
    std::error_code ec;
    if (!fs::is_directory(carpeta, ec)) {
      fs::create_directories(carpeta, ec);
      // Only a folder made here is closed to other users; one that existed keeps its permissions.
      // Errors are not reported, so the path comes back even when the folder could not be made.
      if (!ec) fs::permissions(carpeta, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
  }
  return carpeta;
}

std::string Directorio_Datos_Defecto() { return Ruta_Fichero(Directorio_Archivos(tClaseArchivos::Datos), "Datos"); }

// Works on the text alone: the path need not exist and symbolic links are not followed. From /tmp,
// "a\..\b" gives "/tmp/b". If the current folder cannot be had, a relative path stays relative.
std::string Ruta_Completa(const std::string& ruta) {
  std::string texto = Reemplazar_Caracter(ruta, '\\', '/');
  if (texto.empty()) return texto;
  fs::path p(texto);
  if (p.is_relative()) {
    std::error_code ec;
    const fs::path actual = fs::current_path(ec);
    if (!ec) p = actual / p;
  }
  std::string normal = p.lexically_normal().string();
  // lexically_normal keeps a leading "//"; one root is enough.
  while (normal.size() > 1 && normal[0] == '/' && normal[1] == '/') normal.erase(0, 1);
  // A final "." or ".." leaves no trailing separator; one written stays.
  if (normal.size() > 1 && normal.back() == '/' && texto.back() != '/') normal.pop_back();
  return normal;
}

// Joins as text, so a name with a leading slash still lands under the folder: "/a" and "/b" give
// "/a/b", where the "/" of fs::path would give "/b".
std::string Ruta_Fichero(const std::string& carpeta, const std::string& nombre) {
  std::string ruta = Recortar(Unir(Reemplazar_Caracter(carpeta, '\\', '/'), Reemplazar_Caracter(nombre, '\\', '/')));
  std::string limpia;
  limpia.reserve(ruta.size());
  for (char c : ruta) {
    if (c == '/' && !limpia.empty() && limpia.back() == '/') continue;
    limpia += c;
  }
  return Ruta_Completa(limpia);
}

}  // namespace nrv
