// Writing a file so that a crash never leaves it half written: the bytes go
// to a new temporary file beside the target, which is flushed and renamed
// over the target only when complete. Until then the old file (if any) is
// untouched; a tEscrituraSegura destroyed before Confirmar removes its
// temporary file.
//
// Failures raise std::system_error with the errno of the failing call and a
// text that names the file.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace nrv {

class tEscrituraSegura {
 public:
  // Creates the temporary file in the target's folder (mode 0666 less the
  // umask, as a plain new file).
  explicit tEscrituraSegura(std::string destino);
  ~tEscrituraSegura();
  tEscrituraSegura(const tEscrituraSegura&) = delete;
  tEscrituraSegura& operator=(const tEscrituraSegura&) = delete;

  void Escribir(const void* datos, std::size_t tamano);
  // Bytes written so far.
  std::size_t Posicion() const { return posicion_; }
  // Flushes the data, renames the file over the target and flushes the
  // folder. Afterwards nothing more may be written.
  void Confirmar();
  // Drops the temporary file; the target stays as it was.
  void Descartar();

  const std::string& Destino() const { return destino_; }

 private:
  std::string destino_;
  std::string temporal_;
  int fd_ = -1;
  std::size_t posicion_ = 0;
};

// The whole content at once.
void Reemplazar_Fichero(const std::string& destino, std::span<const unsigned char> datos);

}  // namespace nrv
