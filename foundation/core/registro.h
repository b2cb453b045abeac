// The stand-in of the Windows registry: one per-user file,
// Ruta_Registro() = $XDG_CONFIG_HOME/TareasNRV/Registro.ini, with one section
// per key ("[HKEY_CURRENT_USER\Software\...]") and one line per value:
//   Nombre="texto"          a text (\" and \\ escaped inside the quotes)
//   Nombre=texto            a text as well
//   Nombre=dword:0000007b   a 32-bit number (hexadecimal)
//   Nombre=hex:01,02,ff     binary data
// Key paths compare without case, with or without leading or trailing "\".
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace nrv {

enum class tRaizRegistro { ClassesRoot, CurrentUser, LocalMachine, Users };

// A text (binary data comes as a text of its bytes) or an integer.
using tValorRegistro = std::variant<std::string, std::int32_t>;

std::string Ruta_Registro();

// Reads one value. A key that does not exist raises platform::Exception with
// the system's text for a missing file; a missing value, or one of another
// type, raises it with the system's text for error 1012.
void Leer_Registro_Windows(tRaizRegistro raiz, const std::string& rutaClave, const std::string& nombreValor,
                           tValorRegistro& valor);

// Writes or deletes one value; false when the file cannot be written.
bool Escribir_Registro_Windows(tRaizRegistro raiz, const std::string& rutaClave, const std::string& nombreValor,
                               const tValorRegistro& valor);
bool Borrar_Valor_Registro(tRaizRegistro raiz, const std::string& rutaClave, const std::string& nombreValor);

}  // namespace nrv
