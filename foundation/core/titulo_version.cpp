/*
 * Puts together the program's naming texts on request, from deciphered constants, a fixed build
 * date and the clock's year; nothing is cached between calls.
 */
#include "foundation/core/titulo_version.h"

#include "foundation/core/nrvsoft.h"
#include "foundation/core/seguridad.h"
#include "foundation/core/textos_fecha.h"

namespace nrv {
namespace {

const unsigned char kTitulo[10] = {0xA8, 0x74, 0x70, 0xC3, 0xC9, 0x08, 0xE0, 0x52, 0xB4, 0xA5};
const unsigned char kVersion[2] = {0xCA, 0x0A};

// N comes from the array's type, so the string is built with an explicit length and a zero byte
// inside the data would not end it early.
template <size_t N>
std::string Descifrar(const unsigned char (&cifrado)[N]) {
  return Desencripta(std::string(reinterpret_cast<const char*>(cifrado), N), Clave_Textos_Fabricante());
}

}  // namespace

std::string Titulo_Base() { return Descifrar(kTitulo); }
std::string Version_Programa() { return Descifrar(kVersion) + "70"; }
std::string Titulo_Version() { return Titulo_Base() + " " + Version_Programa(); }
std::string Fecha_Compilacion() { return Fecha_Larga(EncodeDate(2018, 4, 30)); }
std::string Texto_Copyright() { return "NRV Soft. Copyright © 2003-" + std::to_string(Anio_Fecha(Now())); }

}  // namespace nrv
