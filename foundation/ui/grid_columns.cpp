#include "foundation/ui/grid_columns.h"

#include <algorithm>

namespace nrv {

namespace {

constexpr size_t kValido = 0;
constexpr size_t kNumero = 1;
constexpr size_t kAnchos = 3;
constexpr size_t kVisible = 83;
constexpr size_t kIdentidad = 123;
constexpr size_t kDisenoValido = 163;
constexpr size_t kAnchosDiseno = 164;
constexpr size_t kVisibleDiseno = 244;
constexpr size_t kReservado = 284;

void PutInt16(uint8_t* p, int16_t v) {
  p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
  p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

int16_t GetInt16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

int Cabe(int numero) { return std::min(numero, kMaxColumnasGrid); }

}  // namespace

void Escribir_Columnas_Grid(const trColumnasGrid& r, std::span<uint8_t, kTamanioColumnasGrid> b) {
  b[kValido] = r.Valido ? 1 : 0;
  b[kNumero] = static_cast<uint8_t>(r.Numero & 0xFF);
  b[kNumero + 1] = static_cast<uint8_t>(r.Numero >> 8);
  for (int i = 0; i < kMaxColumnasGrid; ++i) {
    PutInt16(&b[kAnchos + 2 * i], r.Anchos[i]);
    b[kVisible + i] = r.Visible[i];
    b[kIdentidad + i] = r.Identidad[i];
    PutInt16(&b[kAnchosDiseno + 2 * i], r.Anchos_Diseno[i]);
    b[kVisibleDiseno + i] = r.Visible_Diseno[i];
  }
  b[kDisenoValido] = r.Diseno_Valido ? 1 : 0;
  std::fill(b.begin() + kReservado, b.end(), uint8_t{0});
}

trColumnasGrid Leer_Columnas_Grid(std::span<const uint8_t, kTamanioColumnasGrid> b) {
  trColumnasGrid r;
  r.Numero = static_cast<uint16_t>(b[kNumero] | (b[kNumero + 1] << 8));
  const bool cabe = r.Numero <= kMaxColumnasGrid;
  r.Valido = b[kValido] != 0 && cabe;
  r.Diseno_Valido = b[kDisenoValido] != 0 && cabe;
  for (int i = 0; i < kMaxColumnasGrid; ++i) {
    r.Anchos[i] = GetInt16(&b[kAnchos + 2 * i]);
    r.Visible[i] = b[kVisible + i];
    r.Identidad[i] = b[kIdentidad + i];
    r.Anchos_Diseno[i] = GetInt16(&b[kAnchosDiseno + 2 * i]);
    r.Visible_Diseno[i] = b[kVisibleDiseno + i];
  }
  return r;
}

bool Guardar_Columnas(const tColumnasGrid& grid, trColumnasGrid& r) {
  const int numero = grid.Numero();
  if (numero > kMaxColumnasGrid) return false;
  r.Numero = static_cast<uint16_t>(numero);
  for (int i = 0; i < numero; ++i) {
    const int ancho = grid.Ancho(i);
    r.Anchos[i] = static_cast<int16_t>(ancho < 0 ? Ancho_Columna_Defecto : ancho);
    r.Visible[i] = grid.Visible(i) ? 1 : 0;
    r.Identidad[i] = static_cast<uint8_t>(grid.Identidad(i) & 0xFF);
  }
  r.Valido = true;
  return true;
}

void Restaurar_Columnas(const trColumnasGrid& r, tColumnasGrid& grid) {
  if (!r.Valido || r.Numero > kMaxColumnasGrid || r.Numero != grid.Numero()) return;
  const int numero = r.Numero;
  const bool conIdentidad = std::any_of(r.Identidad.begin(), r.Identidad.begin() + numero, [](uint8_t v) { return v != 0; });
  if (!grid.Permite_Mover() && conIdentidad) {
    for (int i = 0; i < numero; ++i) grid.Mover(r.Identidad[i], i);
  }
  const bool conVisibilidad = std::any_of(r.Visible.begin(), r.Visible.begin() + numero, [](uint8_t v) { return v == 1; });
  for (int i = 0; i < numero; ++i) {
    if (r.Anchos[i] != 0) grid.Fijar_Ancho(i, r.Anchos[i]);
    if (conVisibilidad) grid.Fijar_Visible(i, r.Visible[i] == 1);
  }
}

bool Tomar_Diseno_Columnas(const tColumnasGrid& grid, trColumnasGrid& r) {
  const int numero = grid.Numero();
  if (r.Diseno_Valido && r.Numero == numero) return true;
  if (numero > kMaxColumnasGrid) return false;
  for (int i = 0; i < numero; ++i) {
    const bool visible = grid.Visible(i);
    const int ancho = grid.Ancho(i);
    r.Anchos_Diseno[i] = static_cast<int16_t>(!visible || ancho < 0 ? Ancho_Columna_Defecto : ancho);
    r.Visible_Diseno[i] = visible ? 1 : 0;
  }
  r.Diseno_Valido = true;
  return true;
}

void Restaurar_Diseno_Columnas(const trColumnasGrid& r, tColumnasGrid& grid) {
  if (!r.Diseno_Valido) return;
  const int numero = Cabe(grid.Numero());
  for (int k = 0; k < numero; ++k) grid.Mover(k, k);
  for (int i = 0; i < numero; ++i) {
    grid.Fijar_Visible(i, r.Visible_Diseno[i] == 1);
    grid.Fijar_Ancho(i, r.Anchos_Diseno[i]);
  }
}

}  // namespace nrv
