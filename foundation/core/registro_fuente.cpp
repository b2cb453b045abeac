/*
 * Converts a font between trFuente and its fixed-offset bytes; writer and reader must agree on
 * each offset.
 */
#include "foundation/core/registro_fuente.h"

#include <algorithm>
#include <string>

#include "foundation/core/bytes_le.h"
#include "platform/os/codepage.h"

namespace nrv {

void Escribir_Registro_Fuente(const trFuente& fuente, std::span<uint8_t, kTamanioRegistroFuente> bytes) {
  // Clears what a longer earlier name left behind, and the gaps between fields.
  std::fill(bytes.begin(), bytes.begin() + 65, uint8_t{0});
  std::string nombre = platform::os::Utf8ToCp1252(fuente.Nombre.left(kMaxNombreFuente).toStdString());
  // left() counts UTF-16 units, while the limit here is on converted bytes, so the size is checked
  // again.
  if (nombre.size() > kMaxNombreFuente) nombre.resize(kMaxNombreFuente);
  bytes[0] = static_cast<uint8_t>(nombre.size());
  std::copy(nombre.begin(), nombre.end(), bytes.begin() + 1);
  Poner_U32(&bytes[52], static_cast<uint32_t>(fuente.Tamanio));
  bytes[56] = fuente.Estilo;
  Poner_U32(&bytes[60], fuente.Color);
  bytes[64] = fuente.Juego;
}

trFuente Leer_Bytes_Fuente(std::span<const uint8_t, kTamanioRegistroFuente> bytes) {
  trFuente fuente;
  // Keeps a damaged length byte from reading past the name field into the size at offset 52.
  const size_t largo = std::min<size_t>(bytes[0], kMaxNombreFuente);
  std::string nombre(reinterpret_cast<const char*>(&bytes[1]), largo);
  fuente.Nombre = QString::fromStdString(platform::os::Cp1252ToUtf8(nombre));
  // The cast brings negative sizes back: -12 is stored as 0xFFFFFFF4.
  fuente.Tamanio = static_cast<int32_t>(Leer_U32(&bytes[52]));
  fuente.Estilo = bytes[56];
  fuente.Color = Leer_U32(&bytes[60]);
  fuente.Juego = bytes[64];
  return fuente;
}

trFuente Crear_Registro_Fuente(const QString& nombre, int32_t tamanio, uint8_t estilo, tColor color, uint8_t juego) {
  return trFuente{nombre.left(kMaxNombreFuente), tamanio, estilo, color, juego};
}

}  // namespace nrv
