/*
 * Copies a grid's column widths, visibility and order into a fixed-size record and puts them back.
 * The record holds two layouts, the current one and the design one, each with its own valid flag.
 * The fixed arrays limit every loop, so the column count is checked or capped before any index is
 * used.
 */
#include "foundation/ui/grid_columns.h"

#include <algorithm>

namespace nrv {

namespace {

int Cabe(int numero) { return std::min(numero, kMaxColumnasGrid); }

}  // namespace

bool Guardar_Columnas(const tColumnasGrid& grid, trColumnasGrid& r) {
  const int numero = grid.Numero();
  if (numero > kMaxColumnasGrid) return false;
  r.Numero = static_cast<uint16_t>(numero);
  for (int i = 0; i < numero; ++i) {
    const int ancho = grid.Ancho(i);
    // A negative width means unset, so the default is stored in its place.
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
  // With every identity zero the record holds no order, and the moves would all name column 0.
  const bool conIdentidad = std::any_of(r.Identidad.begin(), r.Identidad.begin() + numero, [](uint8_t v) { return v != 0; });
  if (!grid.Permite_Mover() && conIdentidad) {
    // Positions are filled from the left and before the widths, which are applied by position.
    for (int i = 0; i < numero; ++i) grid.Mover(r.Identidad[i], i);
  }
  // A record with no visible column leaves visibility alone instead of hiding the whole grid.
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
  // Identity order comes first, because the design arrays are then applied by position.
  for (int k = 0; k < numero; ++k) grid.Mover(k, k);
  for (int i = 0; i < numero; ++i) {
    grid.Fijar_Visible(i, r.Visible_Diseno[i] == 1);
    grid.Fijar_Ancho(i, r.Anchos_Diseno[i]);
  }
}

}  // namespace nrv
