/*
 * Builds the text of a desktop entry that starts the program and writes it to, or removes it from,
 * the user's autostart folder. The permanent and the one-time entry share the same text and the
 * same writer and differ only in file name, so both can exist at once.
 */
#include "app/shell/inicio_escritorio.h"

#include <filesystem>
#include <span>
#include <system_error>

#include "foundation/core/fichero_seguro.h"
#include "foundation/core/rutas.h"
#include "foundation/core/titulo_version.h"

namespace nrv {

namespace {

namespace fs = std::filesystem;

// A value of the Exec key: the path quoted, with the characters the
// desktop-entry rules reserve escaped, then every backslash doubled as the
// file's string escapes ask.
std::string Argumento_Exec(const std::string& ruta) {
  // Two passes, in this order: /opt/a$b is first quoted as "/opt/a\$b" and then written as
  // "/opt/a\\$b". A backslash in the path itself ends up as four.
  std::string citado = "\"";
  for (char c : ruta) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') citado += '\\';
    citado += c;
  }
  citado += '"';
  std::string valor;
  for (char c : citado) {
    if (c == '\\') valor += '\\';
    valor += c;
  }
  return valor;
}

bool Escribir_Entrada(const std::string& fichero, const std::string& programa) {
  std::error_code error;
  // Creates the autostart folder whatever path was passed, so fichero has to lie in it. The error
  // code is not examined; the result depends on the write that follows.
  fs::create_directories(Carpeta_Autoarranque(), error);
  const std::string texto = Entrada_Autoarranque(programa);
  try {
    Reemplazar_Fichero(fichero, std::span(reinterpret_cast<const unsigned char*>(texto.data()), texto.size()));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool Borrar(const std::string& fichero) {
  std::error_code error;
  // Removing a file that does not exist sets no error, so deleting an absent entry counts as
  // success.
  fs::remove(fichero, error);
  return !error;
}

}  // namespace

std::string Carpeta_Autoarranque() {
  const tEntornoRutas entorno = Entorno_Rutas_Actual();
  // A relative XDG_CONFIG_HOME is ignored like an empty one, and the folder below home is used.
  const std::string base = !entorno.xdgConfigHome.empty() && entorno.xdgConfigHome.front() == '/'
                               ? entorno.xdgConfigHome
                               : entorno.home + "/.config";
  return base + "/autostart";
}

std::string Fichero_Autoarranque() { return Carpeta_Autoarranque() + "/tareasnrv.desktop"; }
std::string Fichero_Autoarranque_Una_Vez() { return Carpeta_Autoarranque() + "/tareasnrv-una-vez.desktop"; }

std::string Entrada_Autoarranque(const std::string& programa) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + Titulo_Base() + "\n"
         "Exec=" + Argumento_Exec(programa) + "\n"
         "Icon=tareasnrv\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool Aplicar_Inicio_Programa(int inicioProg, const std::string& programa) {
  if (inicioProg == 1) return Escribir_Entrada(Fichero_Autoarranque(), programa);
  return Borrar(Fichero_Autoarranque());
}

bool Registrar_Inicio_Una_Vez(const std::string& programa) {
  return Escribir_Entrada(Fichero_Autoarranque_Una_Vez(), programa);
}

void Consumir_Inicio_Una_Vez() { Borrar(Fichero_Autoarranque_Una_Vez()); }

}  // namespace nrv
