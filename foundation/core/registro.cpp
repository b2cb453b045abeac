/*
 * Keeps registry values as text lines in an ini file. Seccion turns a root and a key path into a
 * section name, Escribir turns a value into its line text and Interpretar reads that text back, so
 * the last two must change together. Each public call loads the file afresh and holds nothing
 * between calls; writing and deleting then save it whole.
 */
#include "foundation/core/registro.h"

#include <cstdio>

#include "foundation/core/fichero_ini.h"
#include "foundation/core/rutas.h"
#include "foundation/core/textos.h"
#include "platform/os/exceptions.h"

namespace nrv {
namespace {

const char kNoExiste[] = "El sistema no puede encontrar el archivo especificado.";
const char kNoLeible[] = "No se pudo leer la clave del Registro de configuración.";

// Brings the spellings of a path to one form: CurrentUser with "/Software/X/" gives
// "HKEY_CURRENT_USER\Software\X". An empty path gives the root's name alone.
std::string Seccion(tRaizRegistro raiz, const std::string& rutaClave) {
  // Indexed by the enum's value, so the order must stay that of tRaizRegistro.
  static const char* const kRaices[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
  std::string ruta = Reemplazar_Caracter(Recortar(rutaClave), '/', '\\');
  while (!ruta.empty() && ruta.front() == '\\') ruta.erase(0, 1);
  while (!ruta.empty() && ruta.back() == '\\') ruta.pop_back();
  std::string seccion = kRaices[static_cast<int>(raiz)];
  if (!ruta.empty()) seccion += "\\" + ruta;
  return seccion;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the text is lowered, so `prefijo` must be given in lower case.
bool Empieza(const std::string& texto, const char* prefijo) { return Minusculas(texto).rfind(prefijo, 0) == 0; }

// Reads the value text of one line into a value; false for another type or a
// malformed one.
bool Interpretar(const std::string& texto, tValorRegistro& valor) {
  if (!texto.empty() && texto.front() == '"') {
    std::string out;
    size_t i = 1;
    for (; i < texto.size() && texto[i] != '"'; ++i) {
      if (texto[i] == '\\' && i + 1 < texto.size()) ++i;
      out += texto[i];
    }
    // The closing quote must be the last character: a text with no closing quote, or with more
    // after it, is refused.
    if (i != texto.size() - 1) return false;
    valor = out;
    return true;
  }
  if (Empieza(texto, "dword:")) {
    const std::string cifras = texto.substr(6);
    // Eight hexadecimal digits are the most that fit in 32 bits.
    if (cifras.empty() || cifras.size() > 8) return false;
    std::uint32_t n = 0;
    for (char c : cifras) {
      const int h = Hex(c);
      if (h < 0) return false;
      n = n * 16 + static_cast<std::uint32_t>(h);
    }
    // The bits are kept and read as signed: "dword:ffffffff" gives -1, which Escribir writes back
    // the same way.
    valor = static_cast<std::int32_t>(n);
    return true;
  }
  if (Empieza(texto, "hex:")) {
    std::string bytes;
    const std::string cuerpo = texto.substr(4);
    size_t i = 0;
    while (i < cuerpo.size()) {
      // Each byte needs exactly two digits, so "1,2" is refused. "hex:" with nothing after it
      // gives an empty text.
      if (i + 1 >= cuerpo.size() || Hex(cuerpo[i]) < 0 || Hex(cuerpo[i + 1]) < 0) return false;
      bytes += static_cast<char>(Hex(cuerpo[i]) * 16 + Hex(cuerpo[i + 1]));
      i += 2;
      if (i < cuerpo.size() && cuerpo[i] != ',') return false;
      ++i;
    }
    valor = bytes;
    return true;
  }
  // Any other "type:" prefix is a type this reader does not know.
  const size_t dos = texto.find(':');
  // The colon counts as a type mark only before any space or slash, and only the types listed are
  // refused, so an unquoted "C:\Datos" stays a text.
  if (dos != std::string::npos && dos > 0 && texto.find_first_of(" \\/") > dos) {
    const std::string tipo = Minusculas(texto.substr(0, dos));
    if (tipo.rfind("hex(", 0) == 0 || tipo == "qword" || tipo == "multi_sz") return false;
  }
  valor = texto;
  return true;
}

std::string Escribir(const tValorRegistro& valor) {
  if (const auto* n = std::get_if<std::int32_t>(&valor)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<std::uint32_t>(*n));
    return buf;
  }
  const std::string& texto = std::get<std::string>(valor);
  // Control characters go out as hex because a line break inside the quotes would split the
  // value's line. Bytes from 0x80 up count as printable, so accented letters stay readable.
  bool imprimible = true;
  for (unsigned char c : texto)
    if (c < 0x20 || c == 0x7F) imprimible = false;
  if (!imprimible) {
    std::string hex = "hex:";
    char buf[4];
    for (size_t i = 0; i < texto.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(texto[i]));
      if (i) hex += ',';
      hex += buf;
    }
    return hex;
  }
  std::string out = "\"";
  for (char c : texto) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string Ruta_Registro() { return Ruta_Fichero(Directorio_Archivos(tClaseArchivos::Usuario), "Registro.ini"); }

void Leer_Registro_Windows(tRaizRegistro raiz, const std::string& rutaClave, const std::string& nombreValor,
                           tValorRegistro& valor) {
  tFicheroIni ini;
  ini.Cargar(Ruta_Registro());
  const std::string seccion = Seccion(raiz, rutaClave);
  if (!ini.Existe_Seccion(seccion)) throw platform::Exception(kNoExiste);
  const auto texto = ini.Valor(seccion, nombreValor);
  // Interpretar assigns only when it succeeds, so `valor` keeps its old contents when this raises.
  if (!texto || !Interpretar(*texto, valor)) throw platform::Exception(kNoLeible);
}

bool Escribir_Registro_Windows(tRaizRegistro raiz, const std::string& rutaClave, const std::string& nombreValor,
                               const tValorRegistro& valor) {
  tFicheroIni ini;
  ini.Cargar(Ruta_Registro());
  ini.Fijar(Seccion(raiz, rutaClave), nombreValor, Escribir(valor));
  return ini.Guardar(Ruta_Registro());
}

bool Borrar_Valor_Registro(tRaizRegistro raiz, const std::string& rutaClave, const std::string& nombreValor) {
  tFicheroIni ini;
  // A value that is not there to delete counts as deleted, and the file is not written again.
  if (!ini.Cargar(Ruta_Registro())) return true;
  if (!ini.Borrar(Seccion(raiz, rutaClave), nombreValor)) return true;
  return ini.Guardar(Ruta_Registro());
}

}  // namespace nrv
