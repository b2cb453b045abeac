/*
 * Compresses and expands byte blocks with LZW. The encoder follows a tree of known strings and
 * emits a code when the next byte leaves it; the decoder rebuilds the same strings from prefix
 * links, one entry behind. Both number entries upwards from 257, so the order of creation, the
 * width changes and the resets must stay in step. The encoder announces width changes and resets
 * with control codes, and the decoder relies on those alone.
 */
#include "foundation/core/compresion.h"

#include <cstdint>
#include <vector>

namespace nrv {
namespace {

constexpr int kMaxCodigos = 4096;
constexpr unsigned kControl = 256;
constexpr unsigned kEnsanchar = 1;
constexpr unsigned kReiniciar = 2;
constexpr unsigned kFin = 3;
constexpr unsigned kPrimerLibre = 257;
constexpr int kAnchoInicial = 9;
constexpr int kAnchoMaximo = 12;
// Data codes between two resets: entries 257 to 511 at 9 bits, then 512 codes at 10 bits, 1024 at
// 11 and 2048 at 12.
constexpr std::size_t kCodigosPorCiclo = 255 + 512 + 1024 + 2048;
constexpr std::int16_t kNinguno = -1;

class Escritor {
 public:
  Escritor(std::uint8_t* destino, std::size_t capacidad) : destino_(destino), capacidad_(capacidad) {}

  void Poner(unsigned codigo, int ancho) {
    // Fewer than 8 bits remain between calls, so at most 7 + 12 = 19 are held here. The opening
    // codes 256 and 2 at 9 bits become bytes 0x00 and 0x05, with two bits still pending.
    pendientes_ |= static_cast<std::uint32_t>(codigo) << num_pendientes_;
    num_pendientes_ += ancho;
    while (num_pendientes_ >= 8) {
      if (escritos_ >= capacidad_) {
        // Past the capacity bytes are dropped but counting goes on; the flag tells the caller the
        // stream is useless.
        desbordado_ = true;
      } else {
        destino_[escritos_++] = static_cast<std::uint8_t>(pendientes_);
      }
      pendientes_ >>= 8;
      num_pendientes_ -= 8;
    }
  }

  bool Desbordado() const { return desbordado_; }
  std::size_t Escritos() const { return escritos_; }

 private:
  std::uint8_t* destino_;
  std::size_t capacidad_;
  std::size_t escritos_ = 0;
  std::uint32_t pendientes_ = 0;
  int num_pendientes_ = 0;
  bool desbordado_ = false;
};

class Lector {
 public:
  Lector(const std::uint8_t* origen, std::size_t longitud) : origen_(origen), longitud_(longitud) {}

  // False when the input ends before the code does.
  bool Leer(int ancho, unsigned& codigo) {
    while (num_pendientes_ < ancho) {
      if (leidos_ >= longitud_) return false;
      pendientes_ |= static_cast<std::uint32_t>(origen_[leidos_++]) << num_pendientes_;
      num_pendientes_ += 8;
    }
    codigo = pendientes_ & ((1u << ancho) - 1);
    pendientes_ >>= ancho;
    num_pendientes_ -= ancho;
    return true;
  }

 private:
  const std::uint8_t* origen_;
  std::size_t longitud_;
  std::size_t leidos_ = 0;
  std::uint32_t pendientes_ = 0;
  int num_pendientes_ = 0;
};

}  // namespace

std::size_t Tamano_Maximo_LZW(std::size_t longitud) {
  // Rounds up to whole cycles. Each cycle may add three widenings and one reset, two codes apiece.
  // For one byte: (1 + 8 + 6) * 12 = 180 bits, so 23 bytes.
  const std::size_t ciclos = (longitud + kCodigosPorCiclo - 1) / kCodigosPorCiclo;
  const std::size_t bits = (longitud + 8 * ciclos + 6) * kAnchoMaximo;
  return (bits + 7) / 8;
}

bool Comprimir_LZW(const void* origen, std::size_t longitud, void* destino, std::size_t capacidad,
                   std::size_t& longitud_destino) {
  longitud_destino = 0;
  const auto* entrada = static_cast<const std::uint8_t*>(origen);
  Escritor escritor(static_cast<std::uint8_t*>(destino), capacidad);

  // For every code, the first of the entries made with it as prefix; each
  // entry holds its appended byte and the next entry of the same prefix.
  std::vector<std::int16_t> primer_hijo(kMaxCodigos, kNinguno);
  std::vector<std::int16_t> siguiente(kMaxCodigos, kNinguno);
  std::vector<std::uint8_t> byte_final(kMaxCodigos, 0);

  int ancho = kAnchoInicial;
  unsigned libre = kPrimerLibre;
  int actual = kNinguno;
  escritor.Poner(kControl, ancho);
  escritor.Poner(kReiniciar, ancho);

  for (std::size_t i = 0; i < longitud && !escritor.Desbordado(); ++i) {
    const std::uint8_t c = entrada[i];
    // Only the first byte of the input gets here; afterwards actual is always a code already in
    // the dictionary.
    if (actual == kNinguno) {
      actual = c;
      continue;
    }
    int hijo = primer_hijo[actual];
    while (hijo != kNinguno && byte_final[hijo] != c) hijo = siguiente[hijo];
    if (hijo != kNinguno) {
      actual = hijo;
      continue;
    }
    // The longest known string ends here: emit it and record it extended by c. "ABABAB" gives 65,
    // 66, 257, 257, with 257 = "AB" and 258 = "BA" created on the way.
    escritor.Poner(static_cast<unsigned>(actual), ancho);
    byte_final[libre] = c;
    siguiente[libre] = primer_hijo[actual];
    primer_hijo[libre] = kNinguno;
    primer_hijo[actual] = static_cast<std::int16_t>(libre);
    ++libre;
    // The next entry would no longer fit the width. The control goes out at the old width, because
    // the decoder changes only after reading it.
    if (libre == (1u << ancho)) {
      escritor.Poner(kControl, ancho);
      if (ancho == kAnchoMaximo) {
        escritor.Poner(kReiniciar, ancho);
        // Clearing the first children is enough: the other two tables are reached only through
        // them and are rewritten as entries are made.
        std::fill(primer_hijo.begin(), primer_hijo.end(), kNinguno);
        ancho = kAnchoInicial;
        libre = kPrimerLibre;
      } else {
        escritor.Poner(kEnsanchar, ancho);
        ++ancho;
      }
    }
    // The byte that did not match starts the next string, even across a reset.
    actual = c;
  }
  if (actual != kNinguno) escritor.Poner(static_cast<unsigned>(actual), ancho);
  escritor.Poner(kControl, ancho);
  escritor.Poner(kFin, ancho);
  // Only whole bytes are written, so these zero codes push out the last bits of the end control.
  escritor.Poner(0, ancho);
  escritor.Poner(0, ancho);
  if (escritor.Desbordado()) return false;
  longitud_destino = escritor.Escritos();
  return true;
}

bool Descomprimir_LZW(const void* origen, std::size_t longitud, void* destino,
                      std::size_t capacidad, std::size_t& longitud_destino) {
  longitud_destino = 0;
  Lector lector(static_cast<const std::uint8_t*>(origen), longitud);
  auto* salida = static_cast<std::uint8_t*>(destino);
  std::size_t producidos = 0;

  std::vector<std::uint16_t> prefijo(kMaxCodigos, 0);
  std::vector<std::uint8_t> byte_final(kMaxCodigos, 0);
  std::vector<std::uint8_t> pila(kMaxCodigos, 0);

  int ancho = kAnchoInicial;
  bool diccionario = false;  // nothing is defined until the first reset
  unsigned libre = kPrimerLibre;
  int anterior = -1;

  auto crear = [&](unsigned prefijo_nuevo, std::uint8_t c) {
    if (libre >= kMaxCodigos) return false;
    prefijo[libre] = static_cast<std::uint16_t>(prefijo_nuevo);
    byte_final[libre] = c;
    ++libre;
    return true;
  };
  // The first byte of a defined code's string.
  auto primero = [&](unsigned codigo) {
    while (codigo >= kPrimerLibre) codigo = prefijo[codigo];
    return static_cast<std::uint8_t>(codigo);
  };

  while (true) {
    unsigned k;
    if (!lector.Leer(ancho, k)) return false;
    while (k == kControl) {
      unsigned sub;
      if (!lector.Leer(ancho, sub)) return false;
      if (sub == kReiniciar) {
        diccionario = true;
        ancho = kAnchoInicial;
        libre = kPrimerLibre;
        // With no previous code, the first one after a reset creates no entry.
        anterior = -1;
      } else if (!diccionario) {
        return false;
      } else if (sub == kEnsanchar) {
        if (ancho == kAnchoMaximo) return false;
        ++ancho;
      } else if (sub == kFin) {
        longitud_destino = producidos;
        return true;
      }
      if (!lector.Leer(ancho, k)) return false;
    }
    if (!diccionario || k > libre) return false;

    bool recien_definido = false;
    // The code may name the entry still to be made: its string is the previous one plus that
    // string's own first byte. "ABABABA" is coded 65, 66, 257, 259, and 259 arrives while libre is
    // 259.
    if (k == libre) {
      if (anterior < 0) return false;
      if (!crear(static_cast<unsigned>(anterior), primero(static_cast<unsigned>(anterior)))) {
        return false;
      }
      recien_definido = true;
    }

    // Prefix links give the string last byte first, so it is stacked and then popped. The top of
    // the stack is its first byte.
    std::size_t altura = 0;
    unsigned codigo = k;
    while (codigo >= kPrimerLibre) {
      if (altura >= pila.size() - 1) return false;
      pila[altura++] = byte_final[codigo];
      codigo = prefijo[codigo];
    }
    pila[altura++] = static_cast<std::uint8_t>(codigo);

    if (!recien_definido && anterior >= 0) {
      // Completes the entry the encoder made after the previous code: that string plus the first
      // byte of this one.
      if (!crear(static_cast<unsigned>(anterior), pila[altura - 1])) return false;
    }
    anterior = static_cast<int>(k);

    // Tested before the string is written; producidos never exceeds capacidad, so the subtraction
    // cannot wrap.
    if (altura > capacidad - producidos) return false;
    while (altura > 0) salida[producidos++] = pila[--altura];
  }
}

}  // namespace nrv
