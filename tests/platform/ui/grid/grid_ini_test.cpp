// The one reader of the toolkit's stored texts: layouts keep blanks inside
// their values, tree-list and vertical-grid sections read them trimmed, and
// escaped parts come back whole.
#include <gtest/gtest.h>

#include "platform/ui/grid/grid_ini.h"

namespace platform::ui::grid {
namespace {

TEST(GridIni, SectionsKeysAndValues) {
  const QString texto =
      "suelta=1\r\n[Vista]\r\n Tipo = Tabla \r\n; comentario\n#otro\nsin igual\n=vacia\n"
      "[columnas]\nc0=a\n[Columnas]\nc1=b\n";
  const std::vector<TIniSection> secciones = ParseIni(texto);
  ASSERT_EQ(secciones.size(), 3u);
  const TIniSection* vista = FindIniSection(secciones, "vista");
  ASSERT_NE(vista, nullptr);
  ASSERT_EQ(vista->Lines.size(), 1u);
  bool hay = false;
  EXPECT_EQ(vista->Value("Tipo", &hay), " Tabla ");  // a layout keeps the value as written
  EXPECT_TRUE(hay);
  vista->Value("tipo", &hay);
  EXPECT_FALSE(hay);
  EXPECT_EQ(FindIniSection(secciones, "Filtro"), nullptr);
  // One section read trimmed, every section of that name in order.
  EXPECT_EQ(IniSection(texto, "VISTA"), (TIniLines{{"Tipo", "Tabla"}}));
  EXPECT_EQ(IniSection(texto, "Columnas"), (TIniLines{{"c0", "a"}, {"c1", "b"}}));
  EXPECT_TRUE(IniSection(texto, "Nada").empty());
}

TEST(GridIni, EscapedPartsComeBackWhole) {
  const QStringList partes{"a;b", "línea\nsegunda\r", "barra \\ fin", "", " blancos "};
  QStringList escapadas;
  for (const QString& parte : partes) escapadas << EscapeLayoutPart(parte);
  const QString valor = escapadas.join(';');
  EXPECT_FALSE(valor.contains('\n'));
  EXPECT_EQ(SplitLayoutParts(valor), partes);
  EXPECT_EQ(SplitLayoutParts("x\\"), QStringList({"x\\"}));  // a lone final backslash stays
}

}  // namespace
}  // namespace platform::ui::grid
