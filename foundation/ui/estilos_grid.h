// How the program's fonts and colours reach the styles of the grid stand-ins
// (table, banded table, card, tree-list and vertical-grid views) and their
// lookup combo boxes. The grid stand-ins apply these rules from their font
// applier (Registrar_Aplicador_Fuentes); the rules read the run-time
// appearance settings.
#pragma once

#include "foundation/ui/appearance.h"

namespace nrv {

enum tVistaGrid { vgTabla, vgTablaBandas, vgTarjetas, vgArbol, vgVertical };

enum tEstiloGrid {
  egBackground, egContent, egContentEven, egContentOdd, egHeader, egFooter, egGroup, egBandHeader,
  egBandBackground, egRowCaption, egCaptionRow, egColumnHeader, egCategory
};

// What one style slot of a view gets: the grid background colour, a font
// record (whose colour becomes the style's text colour) and bold.
struct tEstiloAplicado {
  bool Color_Grids = false;
  const trFuente* Fuente = nullptr;
  bool Negrita = false;
};
// Bold only while Resaltar_Importante is on (absent counts as on), except the
// vertical grid's category, which is always bold.
tEstiloAplicado Estilo_Vista_Grid(tVistaGrid vista, tEstiloGrid estilo);
// The style a view needs before any of this applies (its content style; the
// row caption of a card view).
tEstiloGrid Estilo_Requerido(tVistaGrid vista);
// A column (or editor row) marked with Tag 1 gets its own content style in
// Fuente_Grid and, while Resaltar_Importante is on, a bold copy of the
// view's content style.
bool Columna_Importante(int tag);
bool Copia_Negrita_Columna(tVistaGrid vista, int tag);

// Settings of a lookup combo box of the grid stand-ins.
struct tComboBusqueda {
  int Filas = 0;                      // drop-down rows
  bool Ajustar = false;               // the rest applies (Tag 0)
  bool Seleccion_Automatica = false;
  bool Filtrado_Incremental = false;
  bool Cabecera = false;              // list header shown
  bool Tamanio_Automatico = false;
  bool Mayusculas_Indiferentes = true;
  bool Lineas = false;                // grid lines in the list
  int Estilo_Lista = -1;              // -1: as it is; 0 editable restricted to the list, 1 editable, 2 fixed
};
// tag, whether it has a new-text handler, its list columns and drop-down rows.
tComboBusqueda Ajustes_Combo_Busqueda(int tag, bool textoNuevo, int columnas, int filas,
                                      bool filtradoActual, int estiloActual);
// Drop-down rows of any combo box: raised to Filas_Desplegables when that is
// above 7 and higher.
int Filas_Combo(int filas);

}  // namespace nrv
