// The column layout of a plain data grid as the configuration record keeps
// it: a 484-byte record per remembered grid, at most 40 columns. Bytes 0 to
// 162 hold the current layout, 163 to 283 the design layout, 284 to 483 are
// reserved. A stored record whose count exceeds 40 reads as not valid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nrv {

constexpr size_t kTamanioColumnasGrid = 484;
constexpr int kMaxColumnasGrid = 40;
constexpr int Ancho_Columna_Defecto = 100;

struct trColumnasGrid {
  bool Valido = false;
  uint16_t Numero = 0;
  std::array<int16_t, kMaxColumnasGrid> Anchos{};
  std::array<uint8_t, kMaxColumnasGrid> Visible{};
  std::array<uint8_t, kMaxColumnasGrid> Identidad{};
  bool Diseno_Valido = false;
  std::array<int16_t, kMaxColumnasGrid> Anchos_Diseno{};
  std::array<uint8_t, kMaxColumnasGrid> Visible_Diseno{};
  bool operator==(const trColumnasGrid&) const = default;
};

void Escribir_Columnas_Grid(const trColumnasGrid& registro, std::span<uint8_t, kTamanioColumnasGrid> bytes);
trColumnasGrid Leer_Columnas_Grid(std::span<const uint8_t, kTamanioColumnasGrid> bytes);

}  // namespace nrv
