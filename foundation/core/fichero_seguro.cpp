/*
 * Wraps the life of one temporary file: the constructor creates it, Escribir appends to it, and
 * Confirmar or Descartar ends it. Two members hold the state: fd_ is -1 once the file is closed,
 * and temporal_ is empty once there is no name left to remove. The destructor relies on both to
 * clean up after an exception.
 */
#include "foundation/core/fichero_seguro.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace nrv {

namespace {

[[noreturn]] void Fallo(int error, const std::string& que, const std::string& fichero) {
  throw std::system_error(error, std::generic_category(), que + " \"" + fichero + "\"");
}

// "a.dat" gives ".", "/a.dat" gives "/" and "/x/a.dat" gives "/x".
std::string Carpeta_De(const std::string& ruta) {
  const auto barra = ruta.find_last_of('/');
  if (barra == std::string::npos) return ".";
  return barra == 0 ? "/" : ruta.substr(0, barra);
}

}  // namespace

tEscrituraSegura::tEscrituraSegura(std::string destino) : destino_(std::move(destino)) {
  for (int intento = 0; fd_ < 0; ++intento) {
    temporal_ = destino_ + ".~" + std::to_string(::getpid()) + "_" + std::to_string(intento);
    // O_EXCL refuses a name already in use, so another writer's temporary file is never opened;
    // the next number is tried instead.
    fd_ = ::open(temporal_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && (errno != EEXIST || intento > 100)) Fallo(errno, "No se puede crear el fichero", destino_);
  }
}

tEscrituraSegura::~tEscrituraSegura() { Descartar(); }

void tEscrituraSegura::Escribir(const void* datos, std::size_t tamano) {
  if (fd_ < 0) Fallo(EBADF, "No se puede escribir en el fichero", destino_);
  const char* p = static_cast<const char*>(datos);
  while (tamano > 0) {
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd_, p, tamano);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fallo(errno, "No se puede escribir en el fichero", destino_);
    }
    p += n;
    tamano -= static_cast<std::size_t>(n);
    posicion_ += static_cast<std::size_t>(n);
  }
}

void tEscrituraSegura::Confirmar() {
  if (fd_ < 0) Fallo(EBADF, "No se puede escribir en el fichero", destino_);
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd_) != 0) Fallo(errno, "No se puede escribir en el fichero", destino_);
  const int fd = fd_;
  // Cleared before close, so that the destructor cannot close the same descriptor number again.
  fd_ = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporal_.c_str());
    Fallo(error, "No se puede escribir en el fichero", destino_);
  }
  if (::rename(temporal_.c_str(), destino_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporal_.c_str());
    Fallo(error, "No se puede reemplazar el fichero", destino_);
  }
  temporal_.clear();
  // Syncing the folder makes the rename itself durable. By now the target is replaced, so a
  // failure here raises nothing.
  const int carpeta = ::open(Carpeta_De(destino_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (carpeta >= 0) {
    ::fsync(carpeta);
    ::close(carpeta);
  }
}

void tEscrituraSegura::Descartar() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporal_.empty()) {
    ::unlink(temporal_.c_str());
    temporal_.clear();
  }
}

void Reemplazar_Fichero(const std::string& destino, std::span<const unsigned char> datos) {
  tEscrituraSegura fichero(destino);
  fichero.Escribir(datos.data(), datos.size());
  fichero.Confirmar();
}

}  // namespace nrv
