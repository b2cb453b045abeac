/*
 * Decides which font record, background and bold each style slot of a grid view receives, and how
 * its combo boxes are set up. The functions read the current appearance settings and return plain
 * values without touching any widget, so the caller applies the result. Optional settings are
 * pointers, where null means that the setting is absent.
 */
#include "foundation/ui/estilos_grid.h"

namespace nrv {

namespace {

bool Resaltar() {
  const bool* resaltar = Apariencia().Resaltar_Importante;
  return !resaltar || *resaltar;
}

}  // namespace

tEstiloGrid Estilo_Requerido(tVistaGrid vista) { return vista == vgTarjetas ? egRowCaption : egContent; }

// A slot that no case mentions keeps the defaults: no grid colour, no font and no bold. The font
// pointers refer to the records inside the settings and are not copies.
tEstiloAplicado Estilo_Vista_Grid(tVistaGrid vista, tEstiloGrid estilo) {
  const tApariencia& a = Apariencia();
  const trFuente* cabeceras = &a.Fuente_Cabeceras_Grid;
  const trFuente* datos = &a.Fuente_Grid;
  const bool resaltar = Resaltar();
  const bool contenido = estilo == egContent || estilo == egContentEven || estilo == egContentOdd;
  tEstiloAplicado r;
  switch (vista) {
    case vgTabla:
    case vgTablaBandas:
      r.Color_Grids = estilo == egBackground || contenido;
      // Band headers take the header font only in the banded view; a plain table leaves that slot
      // alone.
      if (estilo == egHeader || (vista == vgTablaBandas && estilo == egBandHeader)) r.Fuente = cabeceras;
      if (contenido || estilo == egFooter || estilo == egGroup) r.Fuente = datos;
      r.Negrita = resaltar && (estilo == egGroup || estilo == egFooter);
      break;
    case vgTarjetas:
      r.Color_Grids = estilo == egBackground || contenido || estilo == egRowCaption;
      if (estilo == egCaptionRow) r.Fuente = cabeceras;
      if (contenido || estilo == egRowCaption) r.Fuente = datos;
      r.Negrita = resaltar && estilo == egCaptionRow;
      break;
    case vgArbol:
      r.Color_Grids = estilo == egBandBackground || estilo == egBackground || contenido;
      if (estilo == egColumnHeader || estilo == egBandHeader) r.Fuente = cabeceras;
      if (contenido || estilo == egFooter) r.Fuente = datos;
      r.Negrita = resaltar && estilo == egFooter;
      break;
    case vgVertical:
      r.Color_Grids = estilo == egBackground || estilo == egContent;
      if (estilo == egCategory || estilo == egHeader) r.Fuente = cabeceras;
      if (estilo == egContent) r.Fuente = datos;
      r.Negrita = estilo == egCategory;
      break;
  }
  return r;
}

bool Columna_Importante(int tag) { return tag == 1; }

// Card views never get the bold copy, even for a column with Tag 1.
bool Copia_Negrita_Columna(tVistaGrid vista, int tag) {
  return vista != vgTarjetas && Columna_Importante(tag) && Resaltar();
}

// With Filas_Desplegables at 12, a combo of 8 rows goes to 12 and one of 20 stays at 20. With the
// setting at 7 or less nothing changes.
int Filas_Combo(int filas) {
  const int desplegables = Apariencia().Filas_Desplegables;
  return desplegables > 7 && filas < desplegables ? desplegables : filas;
}

tComboBusqueda Ajustes_Combo_Busqueda(int tag, bool textoNuevo, int columnas, int filas, bool filtradoActual,
                                      int estiloActual) {
  const tApariencia& a = Apariencia();
  tComboBusqueda r;
  r.Filas = Filas_Combo(filas);
  r.Filtrado_Incremental = filtradoActual;
  r.Estilo_Lista = estiloActual;
  // Any other tag gets only the row count; the filter and list style go back as they came and
  // Ajustar stays false.
  if (tag != 0) return r;
  r.Ajustar = true;
  r.Seleccion_Automatica = false;
  r.Filtrado_Incremental = false;
  r.Cabecera = columnas > 1;
  r.Tamanio_Automatico = false;
  r.Mayusculas_Indiferentes = true;
  r.Lineas = false;
  // The configured list style is used only where a new-text handler exists; otherwise the current
  // style is kept.
  if (a.Estilo_Lista_Busqueda && textoNuevo) r.Estilo_Lista = *a.Estilo_Lista_Busqueda;
  // For Tag 0 the caller's current filter value is already discarded, so without this setting the
  // filter is off.
  if (a.Filtrado_Incremental) r.Filtrado_Incremental = *a.Filtrado_Incremental;
  return r;
}

}  // namespace nrv
