/*
 * Enciphers and deciphers a stream frame by frame, through streambuf classes set behind
 * std::ostream and std::istream. Writing fills a one-frame buffer that overflow() seals and sends
 * on when full; Terminar() seals the rest as the last frame, and without that call the reader
 * finds no end and fails. Reading goes the other way: underflow() loads, checks and then exposes
 * one frame. Both sides share Derivar and Tramo and must number frames alike from 0, since the
 * number enters the nonce and the authenticated data.
 */
#include "foundation/core/flujo_cifrado.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>


namespace nrv {

namespace {

constexpr size_t kMarca = 8;
constexpr size_t kSal = 16;
constexpr size_t kPrefijo = 8;
constexpr size_t kEtiqueta = 16;
constexpr size_t kClave = 32;
constexpr uint32_t kUltimo = 0x80000000u;
constexpr int kMinLog2 = 10;
constexpr int kMaxLog2 = 24;

using tCabecera = std::array<uint8_t, kCabeceraFlujoCifrado>;
using tClave = std::array<uint8_t, kClave>;

void Poner32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Tomar32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

// Iteration count and salt come from the header, so the reader rebuilds the writer's key from the
// password alone. Byte 8 holds the exponent: 17 gives 1 << 17 = 131072 rounds. Callers must have
// held it within 10 to 24 before this shift.
tClave Derivar(std::string_view clave, const tCabecera& cabecera) {
  tClave k{};
  const int iteraciones = 1 << cabecera[kMarca];
  if (PKCS5_PBKDF2_HMAC(clave.data(), static_cast<int>(clave.size()), cabecera.data() + kMarca + 1,
                        static_cast<int>(kSal), iteraciones, EVP_sha256(), static_cast<int>(kClave), k.data()) != 1)
    throw std::runtime_error("No se puede derivar la clave");
  return k;
}

struct tContexto {
  tContexto() : c(EVP_CIPHER_CTX_new()) {
    if (!c) throw std::runtime_error("No se puede cifrar");
  }
  ~tContexto() { EVP_CIPHER_CTX_free(c); }
  EVP_CIPHER_CTX* c;
};

// Nonce and associated data of frame `numero` with the length field `campo`.
void Preparar(const tCabecera& cabecera, uint32_t numero, uint32_t campo, std::array<uint8_t, 12>& nonce,
              std::array<uint8_t, kCabeceraFlujoCifrado + 8>& asociados) {
  std::memcpy(nonce.data(), cabecera.data() + kMarca + 1 + kSal, kPrefijo);
  Poner32(nonce.data() + kPrefijo, numero);
  // Authenticating header, number and length field ties a frame to its stream and its place: a
  // moved frame, or a last-frame bit that was changed, no longer fits its tag.
  std::memcpy(asociados.data(), cabecera.data(), cabecera.size());
  Poner32(asociados.data() + cabecera.size(), numero);
  Poner32(asociados.data() + cabecera.size() + 4, campo);
}

// Enciphers (cifrar) or deciphers and checks one frame in place; false when
// the tag does not match.
bool Tramo(bool cifrar, const tClave& clave, const tCabecera& cabecera, uint32_t numero, uint32_t campo,
           uint8_t* datos, size_t n, uint8_t* etiqueta) {
  std::array<uint8_t, 12> nonce{};
  std::array<uint8_t, kCabeceraFlujoCifrado + 8> asociados{};
  Preparar(cabecera, numero, campo, nonce, asociados);
  tContexto ctx;
  int largo = 0;
  // The order matters to OpenSSL: cipher first, then the nonce length, then key and nonce, then
  // the associated data with a null output, all before the text.
  if (EVP_CipherInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, cifrar ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.c, nullptr, nullptr, clave.data(), nonce.data(), cifrar ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.c, nullptr, &largo, asociados.data(), static_cast<int>(asociados.size())) != 1)
    throw std::runtime_error("No se puede cifrar");
  if (n > 0 && EVP_CipherUpdate(ctx.c, datos, &largo, datos, static_cast<int>(n)) != 1)
    throw std::runtime_error("No se puede cifrar");
  // The expected tag must be in place before the final call, which compares it; when enciphering,
  // the tag exists only after that call.
  if (!cifrar && EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, kEtiqueta, etiqueta) != 1)
    throw std::runtime_error("No se puede cifrar");
  uint8_t resto[16];
  // Deciphered bytes already lie in `datos` when this fails, so the caller must not hand them out
  // on false.
  if (EVP_CipherFinal_ex(ctx.c, resto, &largo) != 1) {
    if (cifrar) throw std::runtime_error("No se puede cifrar");
    return false;
  }
  if (cifrar && EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, kEtiqueta, etiqueta) != 1)
    throw std::runtime_error("No se puede cifrar");
  return true;
}

}  // namespace

// ---- Writing

class tSalidaCifrada::tBuffer : public std::streambuf {
 public:
  tBuffer(std::ostream& destino, std::string_view clave, int log2Iteraciones) : destino_(destino) {
    std::memcpy(cabecera_.data(), kMarcaFlujoCifrado, kMarca);
    cabecera_[kMarca] = static_cast<uint8_t>(std::clamp(log2Iteraciones, kMinLog2, kMaxLog2));
    if (RAND_bytes(cabecera_.data() + kMarca + 1, static_cast<int>(kSal + kPrefijo)) != 1)
      throw std::runtime_error("El sistema no da bytes aleatorios");
    // Derivar reads the exponent and the salt from the header, so both must be set by now.
    clave_ = Derivar(clave, cabecera_);
    destino_.write(reinterpret_cast<const char*>(cabecera_.data()), static_cast<std::streamsize>(cabecera_.size()));
    datos_.resize(kTramoCifrado + kEtiqueta);
    setp(reinterpret_cast<char*>(datos_.data()), reinterpret_cast<char*>(datos_.data()) + kTramoCifrado);
  }
  ~tBuffer() override { OPENSSL_cleanse(clave_.data(), clave_.size()); }

  bool Terminar() {
    if (!terminado_) {
      Escribir_Tramo(true);
      terminado_ = true;
    }
    destino_.flush();
    return static_cast<bool>(destino_);
  }

 protected:
  // Runs when a byte arrives and the buffer is full, so a full buffer waits for more data: 65536
  // bytes make one last frame, 65537 make a full frame and a last one of 1 byte.
  int_type overflow(int_type c) override {
    if (terminado_) return traits_type::eof();
    Escribir_Tramo(false);
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return destino_ ? traits_type::not_eof(c) : traits_type::eof();
  }

 private:
  void Escribir_Tramo(bool ultimo) {
    const size_t n = static_cast<size_t>(pptr() - pbase());
    // Bit 31 is free because n is at most 65536: a last frame of 5 bytes gives 0x80000005.
    const uint32_t campo = static_cast<uint32_t>(n) | (ultimo ? kUltimo : 0);
    uint8_t etiqueta[kEtiqueta];
    Tramo(true, clave_, cabecera_, numero_++, campo, datos_.data(), n, etiqueta);
    uint8_t largo[4];
    Poner32(largo, campo);
    destino_.write(reinterpret_cast<const char*>(largo), 4);
    destino_.write(reinterpret_cast<const char*>(datos_.data()), static_cast<std::streamsize>(n));
    destino_.write(reinterpret_cast<const char*>(etiqueta), kEtiqueta);
    setp(pbase(), epptr());
  }

  std::ostream& destino_;
  tCabecera cabecera_{};
  tClave clave_{};
  std::vector<uint8_t> datos_;
  uint32_t numero_ = 0;
  bool terminado_ = false;
};

// The base starts with no buffer because buffer_ is built after it; rdbuf() then installs it and
// clears the badbit that the null buffer set. `destino` is held by reference and must outlive the
// writing.
tSalidaCifrada::tSalidaCifrada(std::ostream& destino, std::string_view clave, int log2Iteraciones)
    : std::ostream(nullptr), buffer_(std::make_unique<tBuffer>(destino, clave, log2Iteraciones)) {
  rdbuf(buffer_.get());
}
tSalidaCifrada::~tSalidaCifrada() = default;
bool tSalidaCifrada::Terminar() {
  flush();
  return buffer_->Terminar() && static_cast<bool>(*this);
}

// ---- Reading

class tEntradaCifrada::tBuffer : public std::streambuf {
 public:
  tBuffer(std::istream& origen, std::string_view clave) : origen_(origen) {
    origen_.read(reinterpret_cast<char*>(cabecera_.data()), static_cast<std::streamsize>(cabecera_.size()));
    // The exponent is checked before Derivar runs, so a file can ask for at most 1 << 24 rounds.
    if (origen_.gcount() != static_cast<std::streamsize>(cabecera_.size()) ||
        std::memcmp(cabecera_.data(), kMarcaFlujoCifrado, kMarca) != 0 || cabecera_[kMarca] < kMinLog2 ||
        cabecera_[kMarca] > kMaxLog2) {
      fallo_ = true;
      return;
    }
    clave_ = Derivar(clave, cabecera_);
    datos_.resize(kTramoCifrado + kEtiqueta);
  }
  ~tBuffer() override {
    OPENSSL_cleanse(clave_.data(), clave_.size());
    if (!datos_.empty()) OPENSSL_cleanse(datos_.data(), datos_.size());
  }
  bool fallo_ = false;
  bool completa_ = false;

 protected:
  // Returns end of file both after the last frame and on a failure; Fallo() and Completa() tell
  // the two apart. The loop passes over an empty frame that is not the last.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!fallo_ && !completa_) {
      if (!Leer_Tramo()) {
        fallo_ = true;
        break;
      }
      if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    }
    return traits_type::eof();
  }

 private:
  bool Leer_Tramo() {
    uint8_t largo[4];
    origen_.read(reinterpret_cast<char*>(largo), 4);
    if (origen_.gcount() != 4) return false;
    const uint32_t campo = Tomar32(largo);
    const size_t n = campo & ~kUltimo;
    // Checked before the read, since datos_ has room for 65536 bytes plus the tag.
    if (n > kTramoCifrado) return false;
    origen_.read(reinterpret_cast<char*>(datos_.data()), static_cast<std::streamsize>(n + kEtiqueta));
    if (origen_.gcount() != static_cast<std::streamsize>(n + kEtiqueta)) return false;
    if (!Tramo(false, clave_, cabecera_, numero_++, campo, datos_.data(), n, datos_.data() + n)) return false;
    char* inicio = reinterpret_cast<char*>(datos_.data());
    // The bytes become readable only here, after the tag has matched.
    setg(inicio, inicio, inicio + n);
    if (campo & kUltimo) completa_ = true;
    return true;
  }

  std::istream& origen_;
  tCabecera cabecera_{};
  tClave clave_{};
  std::vector<uint8_t> datos_;
  uint32_t numero_ = 0;
};

tEntradaCifrada::tEntradaCifrada(std::istream& origen, std::string_view clave)
    : std::istream(nullptr), buffer_(std::make_unique<tBuffer>(origen, clave)) {
  rdbuf(buffer_.get());
  // Must follow rdbuf(), which clears the state bits.
  if (buffer_->fallo_) setstate(std::ios::badbit);
}
tEntradaCifrada::~tEntradaCifrada() = default;
bool tEntradaCifrada::Fallo() const { return buffer_->fallo_; }
bool tEntradaCifrada::Completa() const { return buffer_->completa_ && !buffer_->fallo_; }

bool Es_Fichero_Cifrado(const std::string& ruta) {
  std::ifstream entrada(ruta, std::ios::binary);
  char marca[kMarca] = {};
  entrada.read(marca, kMarca);
  return entrada.gcount() == static_cast<std::streamsize>(kMarca) &&
         std::memcmp(marca, kMarcaFlujoCifrado, kMarca) == 0;
}

// peek() makes underflow() load and check the first frame. With empty contents it gives end of
// file, yet Fallo() stays false and the password counts as right. Later frames are not looked at.
bool Clave_Fichero_Cifrado_Correcta(const std::string& ruta, std::string_view clave) {
  std::ifstream fichero(ruta, std::ios::binary);
  if (!fichero) return false;
  tEntradaCifrada entrada(fichero, clave);
  if (entrada.Fallo()) return false;
  entrada.peek();
  return !entrada.Fallo();
}

}  // namespace nrv
