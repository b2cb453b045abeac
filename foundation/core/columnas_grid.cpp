/*
 * Converts a grid's column layout to and from its fixed-size record. Fields are placed one by one
 * at explicit offsets, so struct padding never reaches the stored bytes.
 */
#include "foundation/core/columnas_grid.h"

#include <algorithm>

#include "foundation/core/bytes_le.h"

namespace nrv {

namespace {

// Each offset is the previous one plus its field's size: widths take 2 bytes for each of 40
// columns, so 3 + 80 = 83, then 83 + 40 = 123.
constexpr size_t kValido = 0;
constexpr size_t kNumero = 1;
constexpr size_t kAnchos = 3;
constexpr size_t kVisible = 83;
constexpr size_t kIdentidad = 123;
constexpr size_t kDisenoValido = 163;
constexpr size_t kAnchosDiseno = 164;
constexpr size_t kVisibleDiseno = 244;
constexpr size_t kReservado = 284;

}  // namespace

void Escribir_Columnas_Grid(const trColumnasGrid& r, std::span<uint8_t, kTamanioColumnasGrid> b) {
  b[kValido] = r.Valido ? 1 : 0;
  b[kNumero] = static_cast<uint8_t>(r.Numero & 0xFF);
  b[kNumero + 1] = static_cast<uint8_t>(r.Numero >> 8);
  for (int i = 0; i < kMaxColumnasGrid; ++i) {
    Poner_I16(&b[kAnchos + 2 * i], r.Anchos[i]);
    b[kVisible + i] = r.Visible[i];
    b[kIdentidad + i] = r.Identidad[i];
    Poner_I16(&b[kAnchosDiseno + 2 * i], r.Anchos_Diseno[i]);
    b[kVisibleDiseno + i] = r.Visible_Diseno[i];
  }
  b[kDisenoValido] = r.Diseno_Valido ? 1 : 0;
  // Clears the reserved tail so that no earlier buffer contents reach the record.
  std::fill(b.begin() + kReservado, b.end(), uint8_t{0});
}

trColumnasGrid Leer_Columnas_Grid(std::span<const uint8_t, kTamanioColumnasGrid> b) {
  trColumnasGrid r;
  r.Numero = static_cast<uint16_t>(b[kNumero] | (b[kNumero + 1] << 8));
  // An oversized count clears both flags, but Numero keeps the stored value; test a flag before
  // using it as a loop bound.
  const bool cabe = r.Numero <= kMaxColumnasGrid;
  r.Valido = b[kValido] != 0 && cabe;
  r.Diseno_Valido = b[kDisenoValido] != 0 && cabe;
  for (int i = 0; i < kMaxColumnasGrid; ++i) {
    r.Anchos[i] = Leer_I16(&b[kAnchos + 2 * i]);
    r.Visible[i] = b[kVisible + i];
    r.Identidad[i] = b[kIdentidad + i];
    r.Anchos_Diseno[i] = Leer_I16(&b[kAnchosDiseno + 2 * i]);
    r.Visible_Diseno[i] = b[kVisibleDiseno + i];
  }
  return r;
}

}  // namespace nrv
