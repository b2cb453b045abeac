/*
 * Checks keys and passes texts and buffers to the Twofish routines, turns cipher bytes into
 * printable UU lines and back, and draws pseudo-random numbers. Encripta_Texto encrypts the whole
 * text first, then cuts the cipher text into pieces and encodes each as a line. Desencripta_Texto
 * goes the opposite way, joining the decoded bytes of its lines before one single decryption. The
 * encryption routines share one key check, and a refused key ends them early with an empty result.
 * The generator is the only state kept between calls, and its mutex covers both drawing and
 * reseeding.
 */
#include "foundation/core/seguridad.h"

#include <chrono>
#include <mutex>
#include <random>

#include "foundation/core/crypto_twofish.h"
#include "foundation/core/avisos.h"
#include "platform/os/exceptions.h"

namespace nrv {
namespace {

// 40 bytes make 13 groups of three and one of a single byte, so a full line takes 1 + 14 * 4 = 57
// characters.
constexpr std::size_t kPiezaCifrada = 40;
constexpr std::size_t kMaxLineaUU = 45;
constexpr char kAcento = '`';

bool Clave_Valida(std::string_view clave, const char* titulo) {
  if (clave.size() >= 2 && clave.size() <= 16) return true;
  Servicio_Avisos().Mostrar(titulo, "El tamaño de la clave encriptadora no es correcto", taAtencion);
  return false;
}

// Takes a six-bit value: 1 gives '!' and 63 gives '_'. Zero would give a blank, so it is written
// as the accent.
char Caracter_UU(unsigned valor) {
  return valor == 0 ? kAcento : static_cast<char>(32 + valor);
}

// The mask keeps the result in 0 to 63 for any byte; a blank therefore also reads as 0.
unsigned Valor_UU(char c) {
  return c == kAcento ? 0 : static_cast<unsigned>(static_cast<unsigned char>(c) - 32) & 0x3F;
}

struct Generador {
  std::mutex cerrojo;
  std::mt19937 motor;
  Generador() {
    auto ahora = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    std::seed_seq semilla{static_cast<std::uint32_t>(ahora),
                          static_cast<std::uint32_t>(static_cast<std::uint64_t>(ahora) >> 32)};
    motor.seed(semilla);
  }
};

// C++ builds a local static once even when several threads arrive together; later use of the
// engine still needs cerrojo.
Generador& Generador_Proceso() {
  static Generador generador;
  return generador;
}

}  // namespace

std::string Encripta(std::string_view texto, std::string_view clave) {
  if (!Clave_Valida(clave, "Encripta")) return {};
  return TwofishEncryptString(texto, clave);
}

std::string Desencripta(std::string_view texto, std::string_view clave) {
  if (!Clave_Valida(clave, "Desencripta")) return {};
  return TwofishDecryptString(texto, clave);
}

std::string Encripta_Buffer(const void* datos, std::size_t tamano, std::string_view clave) {
  if (!Clave_Valida(clave, "Encripta buffer")) return {};
  return TwofishEncryptBuffer(datos, tamano, clave);
}

std::string Desencripta_Buffer(const void* datos, std::size_t tamano, std::string_view clave) {
  if (!Clave_Valida(clave, "Desencripta buffer")) return {};
  return TwofishDecryptBuffer(datos, tamano, clave);
}

std::string UUEncode(std::string_view bytes) {
  if (bytes.size() > kMaxLineaUU) throw platform::Exception("UUEncode: String too long");
  if (bytes.empty()) return std::string(1, kAcento);
  // The real byte count goes first ('H' for 40, 'M' for 45), so the decoder can drop the zeros
  // that fill the last group.
  std::string linea(1, static_cast<char>(32 + bytes.size()));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    auto at = [&](std::size_t k) -> unsigned {
      return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
    };
    const unsigned b0 = at(i), b1 = at(i + 1), b2 = at(i + 2);
    // Three bytes become four six-bit values: "Cat" (67, 97, 116) gives 16, 54, 5, 52, and the
    // line reads "#0V%T".
    linea += Caracter_UU(b0 >> 2);
    linea += Caracter_UU(((b0 & 3) << 4) | (b1 >> 4));
    linea += Caracter_UU(((b1 & 15) << 2) | (b2 >> 6));
    linea += Caracter_UU(b2 & 63);
  }
  return linea;
}

std::string UUDecode(std::string_view linea) {
  if (linea.empty() || linea[0] < '!' || linea[0] > 'a') {
    throw platform::Exception("UUDecode: Incorrect string format");
  }
  std::string bytes;
  for (std::size_t i = 1; i < linea.size(); i += 4) {
    auto at = [&](std::size_t k) -> unsigned { return k < linea.size() ? Valor_UU(linea[k]) : 0u; };
    const unsigned s0 = at(i), s1 = at(i + 1), s2 = at(i + 2), s3 = at(i + 3);
    bytes += static_cast<char>((s0 << 2) | ((s1 >> 4) & 3));
    // The cast keeps the low eight bits, dropping the part of s1 that already went into the
    // previous byte.
    bytes += static_cast<char>((s1 << 4) | ((s2 >> 2) & 15));
    bytes += static_cast<char>((s2 << 6) | (s3 & 63));
  }
  if (linea[0] != kAcento) {
    const std::size_t longitud = static_cast<unsigned char>(linea[0]) - 32u;
    // A line for one byte decodes to three; the length character cuts it back to one. It only
    // shortens, never pads.
    if (bytes.size() > longitud) bytes.resize(longitud);
  }
  return bytes;
}

std::string Encripta_Texto(std::string_view texto, std::string_view clave,
                           std::string_view separador) {
  const std::string cifrado = Encripta(texto, clave);
  if (cifrado.size() <= kPiezaCifrada) return UUEncode(cifrado);
  std::string resultado;
  for (std::size_t i = 0; i < cifrado.size(); i += kPiezaCifrada) {
    if (i > 0) resultado += separador;
    resultado += UUEncode(std::string_view(cifrado).substr(i, kPiezaCifrada));
  }
  return resultado;
}

std::string Desencripta_Texto(std::string_view imprimible, std::string_view clave,
                              std::string_view separador) {
  if (imprimible.empty()) return {};
  std::string cifrado;
  auto decodificar_lineas = [&](std::string_view trozo) {
    std::size_t inicio = 0;
    while (inicio <= trozo.size()) {
      std::size_t fin = trozo.find_first_of("\r\n", inicio);
      if (fin == std::string_view::npos) fin = trozo.size();
      // The empty stretch between CR and LF, or after a final break, is skipped, since UUDecode
      // throws on an empty line.
      if (fin > inicio) cifrado += UUDecode(trozo.substr(inicio, fin - inicio));
      inicio = fin + 1;
    }
  };
  // An empty separator needs its own branch: find would match it at inicio every time and the loop
  // below would never advance.
  if (separador.empty()) {
    decodificar_lineas(imprimible);
  } else {
    std::size_t inicio = 0;
    while (true) {
      const std::size_t fin = imprimible.find(separador, inicio);
      if (fin == std::string_view::npos) {
        decodificar_lineas(imprimible.substr(inicio));
        break;
      }
      decodificar_lineas(imprimible.substr(inicio, fin - inicio));
      inicio = fin + separador.size();
    }
  }
  return Desencripta(cifrado, clave);
}

int Aleatorio(int limite) {
  // Also covers zero and negative limits, which would give the distribution an upper bound below
  // its lower one.
  if (limite <= 1) return 0;
  Generador& g = Generador_Proceso();
  std::lock_guard<std::mutex> bloqueo(g.cerrojo);
  return std::uniform_int_distribution<int>(0, limite - 1)(g.motor);
}

void Sembrar_Aleatorio(std::uint32_t semilla) {
  Generador& g = Generador_Proceso();
  std::lock_guard<std::mutex> bloqueo(g.cerrojo);
  g.motor.seed(semilla);
}

}  // namespace nrv
