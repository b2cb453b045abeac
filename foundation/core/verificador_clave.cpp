/*
 * Creates and checks the 50-byte password verifiers. Verificador_Clave writes mark, cost, salt and
 * hash into one string; Verificar_Clave checks that shape, derives a hash again with the stored
 * salt and cost, and compares. Both go through Derivar, so the two sides must keep the same
 * parameters.
 */
#include "foundation/core/verificador_clave.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace nrv {

namespace {

constexpr std::size_t kSal = 16;
constexpr std::size_t kHash = 32;
constexpr std::size_t kInicioSal = 2;
constexpr std::size_t kInicioHash = kInicioSal + kSal;
// 2 + 16 + 32 = 50: a change of one part without the total stops the build.
static_assert(kInicioHash + kHash == kTamanioVerificadorClave);

// The cost is a power of two: 17 gives 1 << 17 = 131072 iterations. Callers must bring the
// exponent into range first, by clamping or by Es_Verificador_Clave.
bool Derivar(std::string_view clave, const unsigned char* sal, int log2Iteraciones, unsigned char* hash) {
  return PKCS5_PBKDF2_HMAC(clave.data(), static_cast<int>(clave.size()), sal, static_cast<int>(kSal),
                           1 << log2Iteraciones, EVP_sha256(), static_cast<int>(kHash), hash) == 1;
}

}  // namespace

std::string Verificador_Clave(std::string_view clave, int log2Iteraciones) {
  // Out-of-range costs are pulled to the nearest limit, 5 to 10 and 30 to 24, so the stored byte
  // passes Es_Verificador_Clave later.
  log2Iteraciones = std::clamp(log2Iteraciones, kMinLog2Iteraciones, kMaxLog2Iteraciones);
  std::string v(kTamanioVerificadorClave, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(v.data());
  bytes[0] = kMarcaVerificadorClave;
  bytes[1] = static_cast<unsigned char>(log2Iteraciones);
  if (RAND_bytes(bytes + kInicioSal, static_cast<int>(kSal)) != 1)
    throw std::runtime_error("No hay bytes aleatorios para la clave de acceso");
  if (!Derivar(clave, bytes + kInicioSal, log2Iteraciones, bytes + kInicioHash))
    throw std::runtime_error("No se puede calcular la clave de acceso");
  return v;
}

bool Es_Verificador_Clave(std::string_view forma) {
  if (forma.size() != kTamanioVerificadorClave) return false;
  const auto marca = static_cast<unsigned char>(forma[0]);
  const int log2 = static_cast<unsigned char>(forma[1]);
  return marca == kMarcaVerificadorClave && log2 >= kMinLog2Iteraciones && log2 <= kMaxLog2Iteraciones;
}

bool Verificar_Clave(std::string_view clave, std::string_view verificador) {
  // Must come first: the fixed offsets below rely on the size, and the shift in Derivar on the
  // checked exponent.
  if (!Es_Verificador_Clave(verificador)) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(verificador.data());
  std::array<unsigned char, kHash> calculado{};
  if (!Derivar(clave, bytes + kInicioSal, bytes[1], calculado.data())) return false;
  return CRYPTO_memcmp(calculado.data(), bytes + kInicioHash, kHash) == 0;
}

bool Iguales_Tiempo_Constante(std::string_view a, std::string_view b) {
  // Different lengths set a bit that nothing clears, so "a" and "a" plus a zero byte differ
  // although the padding compares equal. The loop has no early exit.
  unsigned diferencia = a.size() == b.size() ? 0u : 1u;
  const std::size_t largo = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < largo; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diferencia |= static_cast<unsigned>(x ^ y);
  }
  return diferencia == 0;
}

}  // namespace nrv
