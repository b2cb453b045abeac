// The column layout of a plain data grid as the configuration file keeps it:
// a 484-byte record per remembered grid, at most 40 columns.
//
// Saving and restoring work through tColumnasGrid, the few facts of a grid's
// columns by position, so the rules run without a display; the Qt adapter
// for table views lives in screen_utils.h. A grid with more columns than the
// record holds is never saved (the record stays as it was) and a stored
// record whose count exceeds 40 is treated as not valid.
#pragma once

#include "foundation/core/columnas_grid.h"

namespace nrv {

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
