// Files enciphered with a user's password: a stream of AES-256-GCM frames
// under a key derived from the password by PBKDF2-HMAC-SHA256 with a random
// salt. Nothing in the file gives the password back; a wrong password, a
// changed byte, frames swapped or a file cut short all fail authentication.
//
// Format (integers little-endian):
//   header, 33 bytes: kMarcaFlujoCifrado (8), log2 of the iteration count
//     (1), salt (16), nonce prefix (8), all random but the mark;
//   frames: a 4-byte field (bit 31 set on the last frame, the rest the
//     length n of the plain text, at most kTramoCifrado), n cipher bytes,
//     a 16-byte tag. The nonce is the prefix and the frame's number (4
//     bytes); the associated data are the header, the frame's number and
//     its length field. Every stream ends with a last frame (maybe empty).
//
// Memory is one frame each way, whatever the size of the data. One thread
// per stream.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace nrv {

inline constexpr char kMarcaFlujoCifrado[] = "NRVAEAD1";  // 8 bytes without the terminator
inline constexpr size_t kCabeceraFlujoCifrado = 33;
inline constexpr size_t kTramoCifrado = 65536;
inline constexpr int kLog2IteracionesFlujo = 17;

// Whether the file begins with the mark of this format.
bool Es_Fichero_Cifrado(const std::string& ruta);

// Writes the enciphered form of what is put into it to `destino`.
class tSalidaCifrada : public std::ostream {
 public:
  // Raises std::runtime_error when no random bytes or no key can be had.
  tSalidaCifrada(std::ostream& destino, std::string_view clave, int log2Iteraciones = kLog2IteracionesFlujo);
  ~tSalidaCifrada() override;
  // Writes the last frame; nothing may be written after it. False when the
  // destination failed.
  bool Terminar();

 private:
  class tBuffer;
  std::unique_ptr<tBuffer> buffer_;
};

// Reads the plain text of an enciphered stream. A frame that fails
// authentication (wrong password, damage, a cut) ends the stream with
// badbit set and Fallo() true.
class tEntradaCifrada : public std::istream {
 public:
  // Reads and checks the header; Fallo() is true when it is not this format.
  tEntradaCifrada(std::istream& origen, std::string_view clave);
  ~tEntradaCifrada() override;
  bool Fallo() const;
  // The whole stream was read up to its last frame, every frame authentic.
  bool Completa() const;

 private:
  class tBuffer;
  std::unique_ptr<tBuffer> buffer_;
};

// Whether `clave` opens the file's first frame (the file's format and
// password are right).
bool Clave_Fichero_Cifrado_Correcta(const std::string& ruta, std::string_view clave);

}  // namespace nrv
