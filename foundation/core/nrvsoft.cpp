/*
 * Builds the maker's addresses and folder names from enciphered constants and finds the shared
 * folder. Each text is decoded by Descifrar under the key that Clave_Textos_Fabricante works out
 * anew, and longer addresses are put together from shorter ones, so a change to the first constant
 * reaches all the addresses. The folder search joins the decoded folder name to the program folder
 * read from the registry.
 */
#include "foundation/core/nrvsoft.h"

#include <filesystem>
#include <system_error>

#include "foundation/core/registro.h"
#include "foundation/core/rutas.h"
#include "foundation/core/seguridad.h"

namespace nrv {
namespace {

// The key is the cipher of the first 12 characters of a text under another.
const char kTextoClave[] = "NrvSoft-Fabricante-Textos-2018-ES";
const char kClaveClave[] = "k3Y#Nrv!2018";

const unsigned char kFabricante[27] = {0x94, 0x07, 0x62, 0x4A, 0x66, 0x59, 0x9A, 0xDC, 0xE2,
                                       0xD7, 0x12, 0x98, 0x1C, 0x59, 0xF0, 0xAD, 0x25, 0xE8,
                                       0xF3, 0xA2, 0x30, 0x58, 0xA9, 0x22, 0x7E, 0xF5, 0xA0};
const unsigned char kSitioWeb[3] = {0xD3, 0x85, 0xDB};
const unsigned char kPaginaPrograma[10] = {0xD3, 0x94, 0xA5, 0xC1, 0x01, 0x6D, 0xB7, 0x7C, 0x3B, 0x75};
const unsigned char kSoporte[11] = {0x8F, 0x24, 0x37, 0xF2, 0xD4, 0x72, 0x55, 0x0B, 0x5D, 0xB0, 0xD0};
const unsigned char kNoticias[9] = {0xD3, 0x8E, 0xAA, 0x82, 0x1F, 0x97, 0x68, 0x20, 0xCF};
const unsigned char kDescargas[10] = {0xD3, 0x84, 0xAF, 0xD2, 0xBA, 0x70, 0x55, 0x8B, 0xD6, 0xBB};
const unsigned char kCarpetaFabricante[8] = {0xB2, 0x87, 0xD2, 0xCF, 0xED, 0x48, 0x07, 0xC8};

// N comes from the array's type, and the string is built with that length, so a zero byte among
// the enciphered ones does not cut it short.
template <size_t N>
std::string Descifrar(const unsigned char (&cifrado)[N]) {
  return Desencripta(std::string(reinterpret_cast<const char*>(cifrado), N), Clave_Textos_Fabricante());
}

// The error_code form makes a missing or unreadable path count as "no folder" instead of raising
// an exception.
bool EsCarpeta(const std::string& ruta) {
  std::error_code ec;
  return std::filesystem::is_directory(ruta, ec);
}

}  // namespace

std::string Clave_Textos_Fabricante() { return Encripta(std::string(kTextoClave).substr(0, 12), kClaveClave); }

std::string Direccion_Fabricante() { return Descifrar(kFabricante); }
std::string Direccion_Sitio_Web() { return Direccion_Fabricante() + Descifrar(kSitioWeb); }
std::string Direccion_Pagina_Programa() { return Direccion_Sitio_Web() + Descifrar(kPaginaPrograma); }
std::string Direccion_Soporte() { return Direccion_Sitio_Web() + "/" + Descifrar(kSoporte); }
std::string Direccion_Noticias() { return Direccion_Sitio_Web() + Descifrar(kNoticias); }
std::string Direccion_Descargas() { return Direccion_Sitio_Web() + Descifrar(kDescargas); }
std::string Nombre_Carpeta_Fabricante() { return Descifrar(kCarpetaFabricante); }

std::string Texto_Contacto() { return Direccion_Soporte(); }

std::string Directorio_Archivos_Programa() {
  try {
    tValorRegistro valor;
    Leer_Registro_Windows(tRaizRegistro::LocalMachine, "\\Software\\Microsoft\\Windows\\CurrentVersion",
                          "ProgramFilesDir", valor);
    if (const auto* texto = std::get_if<std::string>(&valor)) return *texto;
    // The registry value may also be a number, which is given back as decimal text.
    return std::to_string(std::get<std::int32_t>(valor));
  } catch (...) {
    // With this empty result Directorio_Compartido builds its installed path from the root, as
    // "/<maker's folder>/Shared".
    return "";
  }
}

std::string Directorio_Compartido(bool instalado) {
  const std::string instalada =
      Ruta_Completa(Directorio_Archivos_Programa() + "/" + Nombre_Carpeta_Fabricante() + "/Shared");
  // Returned before any look at the disk, so an installer can get the path of a folder still to be
  // created.
  if (instalado) return instalada;
  const std::string alLado = Ruta_Completa(Directorio_Programa() + "/../Shared");
  if (EsCarpeta(alLado)) return alLado;
  if (EsCarpeta(instalada)) return instalada;
  return Ruta_Completa(".");
}

}  // namespace nrv
