// The stored verifier of a password the program checks (the access
// password of the configuration record): a salted slow hash
// (PBKDF2-HMAC-SHA256), compared in constant time. Nothing in it gives the
// password back.
//
// The verifier is kTamanioVerificadorClave bytes, any byte may occur:
//   0       kMarcaVerificadorClave (no reversible stored form of a password
//           begins a 50-byte text with it)
//   1       log2 of the iteration count (kMinLog2Iteraciones..kMaxLog2Iteraciones)
//   2..17   salt, random per verifier
//   18..49  the derived hash
// A password is a Windows-1252 byte string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nrv {

inline constexpr std::size_t kTamanioVerificadorClave = 50;
inline constexpr std::uint8_t kMarcaVerificadorClave = 0xB5;
inline constexpr int kLog2IteracionesClave = 17;  // 131,072 iterations
inline constexpr int kMinLog2Iteraciones = 10;
inline constexpr int kMaxLog2Iteraciones = 24;

// A new verifier of clave with a fresh random salt. Raises
// std::runtime_error when the system gives no random bytes.
std::string Verificador_Clave(std::string_view clave, int log2Iteraciones = kLog2IteracionesClave);

// Whether forma has the verifier's size, mark and a valid iteration count.
bool Es_Verificador_Clave(std::string_view forma);

// Whether clave is the password of verificador; false for anything that is
// not a verifier. The hashes are compared in constant time.
bool Verificar_Clave(std::string_view clave, std::string_view verificador);

// Equal length and bytes; the time depends only on the lengths.
bool Iguales_Tiempo_Constante(std::string_view a, std::string_view b);

}  // namespace nrv
