// The memo grid editor's rules: lines to rows and back, the columns' share
// of the width, and the pop-up menu's actions.
#include <gtest/gtest.h>

#include "gridhelpers/grid_memo_rules.h"

namespace nrv {
namespace {

TEST(GridMemoReglas, LinesBecomeRowsAndRowsLines) {
  struct Caso {
    std::string memo;
    int columnas;
    std::vector<tFilaMemo> filas;
    std::string guardado;
  };
  const std::vector<Caso> casos = {
      // Five lines in two columns: three rows, the last half empty; six lines saved.
      {"a\rb\r\nc\nd\re", 2, {{"a", "b"}, {"c", "d"}, {"e", ""}}, "a\rb\rc\rd\re\r\r"},
      {"Ana\r\nJefa\r\nLuis\r\nAyudante\r\n", 2, {{"Ana", "Jefa"}, {"Luis", "Ayudante"}}, "Ana\rJefa\rLuis\rAyudante\r"},
      {"", 2, {}, ""},
      {"\r\n", 1, {{""}}, ""},
      // A row blank in all its columns is dropped when saving.
      {"x\r \r\ny\r\n\r\n", 1, {{"x"}, {" "}, {"y"}, {""}}, "x\ry\r"},
      {"  \r\t\rz\r", 2, {{"  ", "\t"}, {"z", ""}}, "z\r\r"},
      {"a\n\nb", 3, {{"a", "", "b"}}, "a\r\rb\r"},
  };
  for (const Caso& c : casos) {
    const std::vector<tFilaMemo> filas = Filas_Memo(c.memo, c.columnas);
    EXPECT_EQ(filas, c.filas) << c.memo;
    const std::string guardado = Texto_Memo(filas, c.columnas);
    EXPECT_EQ(guardado, c.guardado) << c.memo;
    // What was saved loads again as the same rows, blank ones left out.
    std::vector<tFilaMemo> sinBlancos;
    for (const tFilaMemo& f : filas) {
      if (!Fila_En_Blanco(f)) sinBlancos.push_back(f);
    }
    EXPECT_EQ(Filas_Memo(guardado, c.columnas), sinBlancos) << c.memo;
  }
}

TEST(GridMemoReglas, ColumnsShareTheWidth) {
  // The number column (22) and 16 pixels, and 18 more with fewer than 2 rows.
  EXPECT_EQ(Anchura_Disponible(400, 22, 2), 362);
  EXPECT_EQ(Anchura_Disponible(400, 22, 1), 344);
  EXPECT_EQ(Anchura_Disponible(400, 22, 0), 344);
  struct Caso {
    std::vector<int> porcentajes;
    int disponible;
    std::vector<int> anchuras;
  };
  const std::vector<Caso> casos = {
      {{50, 50}, 301, {150, 149}},
      {{50, 50}, 300, {150, 148}},
      {{33, 33, 34}, 100, {33, 33, 32}},
      {{100}, 200, {198}},
      {{30, 20}, 200, {60, 40}},
      {{60, 60}, 100, {60, 38}},
  };
  for (const Caso& c : casos) EXPECT_EQ(Anchuras_Columnas(c.porcentajes, c.disponible), c.anchuras);

  EXPECT_EQ(Calcular_Porcentajes({150, 150}), (std::vector<int>{50, 50}));
  EXPECT_EQ(Calcular_Porcentajes({1, 7}), (std::vector<int>{12, 88}));     // 12.5 to even, 87.5 to even
  EXPECT_EQ(Calcular_Porcentajes({3, 5}), (std::vector<int>{38, 62}));     // 37.5 -> 38, 62.5 -> 62
  EXPECT_EQ(Calcular_Porcentajes({0, 0}), (std::vector<int>{0, 0}));
}

TEST(GridMemoReglas, MenuAndRenumbering) {
  tEstadoMenuMemo e;
  e.Celda_Con_Texto = true;
  e.Celda_Seleccionada = true;
  e.Portapapeles_Con_Texto = true;
  e.Filas = 3;
  tAccionesMemo a = Acciones_Menu_Memo(e);  // browsing: only what is always shown
  EXPECT_TRUE(a.Copiar && a.Ver && a.Restaurar);
  EXPECT_FALSE(a.Borrar || a.Subir || a.Pegar || a.Crear || a.Visibles_Edicion);
  e.Editando = true;
  a = Acciones_Menu_Memo(e);
  EXPECT_TRUE(a.Borrar && a.Subir && a.Bajar && a.Pegar && a.Crear && a.Visibles_Edicion);
  e.Filas = 1;
  e.Portapapeles_Con_Texto = false;
  a = Acciones_Menu_Memo(e);
  EXPECT_FALSE(a.Subir || a.Bajar || a.Pegar);
  EXPECT_TRUE(a.Borrar);

  // Deleting position 2 of 4 renumbers the others 1 to 3.
  EXPECT_EQ(Renumerar_Tras_Borrar(4, 2), (std::vector<int>{0, 1, 0, 2, 3}));
  EXPECT_EQ(Texto_Ver_Campo("Nombre completo", "Ana", "Puesto", "Jefa"),
            "Nombre completo:\r\rAna" + std::string(27, ' ') + "\r\r\rPuesto:\r\rJefa");
  const std::string largo(25, 'x');
  EXPECT_EQ(Texto_Ver_Campo("A", largo, "B", "c"), "A:\r\r" + largo + "\r\r\rB:\r\rc");
}

}  // namespace
}  // namespace nrv
