// A font as the configuration record keeps it (trFuente, 116 bytes per
// configured font) and the colour values of the platform encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <QString>

namespace nrv {

// Colours use the platform encoding 0x00BBGGRR; a set high byte marks a
// system colour, kColorNinguno is "no colour".
using tColor = uint32_t;
constexpr tColor Color_RGB(int rojo, int verde, int azul) {
  return static_cast<tColor>((rojo & 0xFF) | ((verde & 0xFF) << 8) | ((azul & 0xFF) << 16));
}
constexpr tColor kColorNinguno = 0x1FFFFFFF;
constexpr tColor kColorNegro = 0;
constexpr int Rojo(tColor c) { return static_cast<int>(c & 0xFF); }
constexpr int Verde(tColor c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int Azul(tColor c) { return static_cast<int>((c >> 16) & 0xFF); }

// Font style bits.
constexpr uint8_t kNegrita = 1;
constexpr uint8_t kCursiva = 2;
constexpr uint8_t kSubrayado = 4;
constexpr uint8_t kTachado = 8;

struct trFuente {
  QString Nombre;          // at most 50 characters
  int32_t Tamanio = 8;     // points
  uint8_t Estilo = 0;      // kNegrita | kCursiva | ...
  tColor Color = kColorNegro;
  uint8_t Juego = 1;       // character set; 1 = default
  bool operator==(const trFuente&) const = default;
};

constexpr size_t kTamanioRegistroFuente = 116;
constexpr int kMaxNombreFuente = 50;

// Writes offsets 0 to 64 (name as a length-prefixed Windows-1252 text, size,
// style, colour, charset; padding zeroed). The reserved tail (65 to 115) is
// left as it is.
void Escribir_Registro_Fuente(const trFuente& fuente, std::span<uint8_t, kTamanioRegistroFuente> bytes);
// Reads a stored record; a length byte above 50 is cut to 50.
trFuente Leer_Bytes_Fuente(std::span<const uint8_t, kTamanioRegistroFuente> bytes);

trFuente Crear_Registro_Fuente(const QString& nombre, int32_t tamanio, uint8_t estilo, tColor color, uint8_t juego);

}  // namespace nrv
