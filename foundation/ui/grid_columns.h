// The column layout of a plain data grid as the configuration file keeps it:
// a 484-byte record per remembered grid, at most 40 columns.
//
// Saving and restoring work through tColumnasGrid, the few facts of a grid's
// columns by position, so the rules run without a display; the Qt adapter
// for table views lives in screen_utils.h. A grid with more columns than the
// record holds is never saved (the record stays as it was) and a stored
// record whose count exceeds 40 is treated as not valid.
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

// A grid's columns by display position.
class tColumnasGrid {
 public:
  virtual ~tColumnasGrid() = default;
  virtual int Numero() const = 0;
  // Width of the column at a position; -1 when unset. Hidden columns report
  // the width they would have when shown.
  virtual int Ancho(int posicion) const = 0;
  virtual bool Visible(int posicion) const = 0;
  virtual int Identidad(int posicion) const = 0;
  // Moves the column of the given identity to a position.
  virtual void Mover(int identidad, int posicion) = 0;
  virtual void Fijar_Ancho(int posicion, int ancho) = 0;
  virtual void Fijar_Visible(int posicion, bool visible) = 0;
  virtual bool Permite_Mover() const { return false; }
};

// Returns false (record untouched) for a grid of more than 40 columns.
bool Guardar_Columnas(const tColumnasGrid& grid, trColumnasGrid& registro);
// Nothing unless the current layout is valid and the counts match.
void Restaurar_Columnas(const trColumnasGrid& registro, tColumnasGrid& grid);
// The design layout of the record from the grid's present columns, unless
// it is already valid for this number of columns. False for more than 40.
bool Tomar_Diseno_Columnas(const tColumnasGrid& grid, trColumnasGrid& registro);
// Puts the column of identity k at position k and applies the design
// widths and visibility.
void Restaurar_Diseno_Columnas(const trColumnasGrid& registro, tColumnasGrid& grid);

}  // namespace nrv
