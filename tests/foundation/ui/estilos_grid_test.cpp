/*
 * Checks the style rules of the grid views and the settings of lookup combos, both computed from
 * the shared object that Apariencia() returns. The first test turns a style result into a short
 * string of letters and compares it with a table, once with highlighting unset and once with it
 * off. The second feeds row counts and flags to the combo functions. Both tests store pointers to
 * their own locals in that shared object, so they set them back to null before returning.
 */
#include "foundation/ui/estilos_grid.h"

#include <gtest/gtest.h>

namespace nrv {
namespace {

// "C" grid colour, "H" header font, "D" data font, "B" bold; "-" nothing.
std::string Marcas(tVistaGrid vista, tEstiloGrid estilo) {
  const tEstiloAplicado e = Estilo_Vista_Grid(vista, estilo);
  std::string marcas;
  if (e.Color_Grids) marcas += 'C';
  // The font is recognised by address, not by content: the style has to point at the very object
  // inside Apariencia(), and a copy with equal values would add no letter.
  if (e.Fuente == &Apariencia().Fuente_Cabeceras_Grid) marcas += 'H';
  if (e.Fuente == &Apariencia().Fuente_Grid) marcas += 'D';
  if (e.Negrita) marcas += 'B';
  return marcas.empty() ? "-" : marcas;
}

TEST(EstilosGrid, EachViewsStylesTakeColourFontsAndBold) {
  struct Caso {
    tVistaGrid vista;
    tEstiloGrid estilo;
    const char* conResaltado;
    const char* sinResaltado;
  };
  // The two strings are the marks with highlighting on and off. Where they differ, the switch
  // decides the bold: vgTabla with egGroup goes from "DB" to "D", while vgVertical with egCategory
  // stays "HB".
  const Caso casos[] = {
      {vgTabla, egBackground, "C", "C"},         {vgTabla, egContentOdd, "CD", "CD"},
      {vgTabla, egHeader, "H", "H"},             {vgTabla, egGroup, "DB", "D"},
      {vgTabla, egFooter, "DB", "D"},            {vgTabla, egBandHeader, "-", "-"},
      {vgTablaBandas, egBandHeader, "H", "H"},   {vgTarjetas, egRowCaption, "CD", "CD"},
      {vgTarjetas, egCaptionRow, "HB", "H"},     {vgArbol, egBandBackground, "C", "C"},
      {vgArbol, egColumnHeader, "H", "H"},       {vgArbol, egFooter, "DB", "D"},
      {vgArbol, egGroup, "-", "-"},              {vgVertical, egCategory, "HB", "HB"},
      {vgVertical, egContentEven, "-", "-"},     {vgVertical, egContent, "CD", "CD"},
  };
  // The setting is held as a pointer, so this local has to outlive the calls made while
  // Apariencia() points at it.
  const bool apagado = false;
  for (const Caso& c : casos) {
    Apariencia().Resaltar_Importante = nullptr;  // absent counts as on
    EXPECT_EQ(Marcas(c.vista, c.estilo), c.conResaltado) << c.vista << "/" << c.estilo;
    Apariencia().Resaltar_Importante = &apagado;
    EXPECT_EQ(Marcas(c.vista, c.estilo), c.sinResaltado) << c.vista << "/" << c.estilo;
  }
  // The last pass of the loop left the switch pointing at apagado, so this call runs with
  // highlighting off. The two calls after the reset run with it on.
  EXPECT_FALSE(Copia_Negrita_Columna(vgTabla, 1));
  Apariencia().Resaltar_Importante = nullptr;
  EXPECT_TRUE(Copia_Negrita_Columna(vgArbol, 1));
  EXPECT_FALSE(Copia_Negrita_Columna(vgTabla, 2));
  EXPECT_EQ(Estilo_Requerido(vgTarjetas), egRowCaption);
}

TEST(EstilosGrid, LookupCombosOfTagZeroAreSetUpAndRowsOnlyRiseAboveSeven) {
  Apariencia().Filas_Desplegables = 7;
  // A setting of 7 leaves the 5 rows alone, whereas 20 raises 5 to 20 and still lets 30 through.
  EXPECT_EQ(Filas_Combo(5), 5);
  Apariencia().Filas_Desplegables = 20;
  EXPECT_EQ(Filas_Combo(5), 20);
  EXPECT_EQ(Filas_Combo(30), 30);

  const int estilo = 2;
  const bool incremental = true;
  Apariencia().Estilo_Lista_Busqueda = &estilo;
  Apariencia().Filtrado_Incremental = &incremental;
  tComboBusqueda r = Ajustes_Combo_Busqueda(0, true, 1, 8, false, 0);
  EXPECT_TRUE(r.Ajustar);
  EXPECT_EQ(r.Filas, 20);
  EXPECT_FALSE(r.Cabecera);  // one column: no header
  EXPECT_EQ(r.Estilo_Lista, 2);
  EXPECT_TRUE(r.Filtrado_Incremental);
  // The configured style is still 2, yet the style passed as the last argument, 1, comes back.
  EXPECT_EQ(Ajustes_Combo_Busqueda(0, false, 3, 8, false, 1).Estilo_Lista, 1);  // no new-text handler
  EXPECT_TRUE(Ajustes_Combo_Busqueda(0, false, 3, 8, false, 1).Cabecera);
  // With 1 as first argument the configured style and filtering are ignored, although both are
  // still set.
  r = Ajustes_Combo_Busqueda(1, true, 3, 8, false, 1);
  EXPECT_FALSE(r.Ajustar);
  EXPECT_FALSE(r.Filtrado_Incremental);
  EXPECT_EQ(r.Estilo_Lista, 1);
  // These pointers refer to locals of this test, and the row count would otherwise stay at 20 for
  // later tests.
  Apariencia().Estilo_Lista_Busqueda = nullptr;
  Apariencia().Filtrado_Incremental = nullptr;
  Apariencia().Filas_Desplegables = 0;
}

}  // namespace
}  // namespace nrv
