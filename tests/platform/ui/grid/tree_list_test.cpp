/*
 * Exercises a tree list at three levels: building parent and child links from key pairs alone,
 * turning the options into text and back, and running a live widget over an in-memory data set.
 * The widget tests share a fixture whose records reach the list through a data source, and they
 * name nodes by the text of their key. Control passes both ways: moving the data set changes the
 * current node, and choosing or searching for a node moves the data set.
 */
#include <QHeaderView>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/dataset/memory_dataset.h"
#include "platform/ui/grid/grid_tree_list.h"
#include "tests/platform/ui/grid/grid_fixtures.h"

namespace platform::ui::grid {
namespace {

using namespace platform::dataset;

TEST(ArbolDeRegistros, KeysMakeTheTreeAndLoopsAreCut) {
  struct Caso {
    const char* nombre;
    std::vector<TTreeKeys> registros;
    // Expected parent of each record as an index into registros, not a key; -1 marks a root. In
    // "simple", record "4" names "2", which sits at index 1.
    std::vector<int> padres;
  };
  const Caso casos[] = {
      {"simple", {{"1", ""}, {"2", "1"}, {"3", "1"}, {"4", "2"}}, {-1, 0, 0, 1}},
      {"child before parent", {{"4", "2"}, {"2", "1"}, {"1", ""}}, {1, 2, -1}},
      {"orphan and self", {{"1", "9"}, {"2", "2"}}, {-1, -1}},
      {"loop of two", {{"1", "2"}, {"2", "1"}, {"3", "2"}}, {-1, 0, 1}},
      {"loop of three, entered from outside", {{"9", "3"}, {"1", "3"}, {"2", "1"}, {"3", "2"}}, {3, -1, 1, 2}},
      {"duplicate key: the first", {{"1", ""}, {"1", ""}, {"2", "1"}}, {-1, -1, 0}},
  };
  // An unknown parent or a self reference gives a root. A loop is cut at its earliest record: in
  // the loop of three, "9" enters at "3", yet "1" at index 1 becomes the root, keeping the chain
  // 1, 2, 3, 9.
  for (const Caso& c : casos) {
    TTreeShape forma = BuildTree(c.registros);
    EXPECT_EQ(forma.Parent, c.padres) << c.nombre;
    // Roots plus all child lists must add up to the input size, so a record dropped from both or
    // listed twice changes the sum.
    size_t nodos = forma.Roots.size();
    for (const auto& hijos : forma.Children) nodos += hijos.size();
    EXPECT_EQ(nodos, c.registros.size()) << c.nombre;  // every record once
  }
}

TEST(ConfigUsr, WrittenAsTheStoredLayoutHasItAndReadWithDefaults) {
  TTreeListOptions opciones;
  opciones.GridLines = 1;
  opciones.Footer = false;
  EXPECT_EQ(ConfigUsrText(opciones).toStdString(),
            "[ConfigUsr]\nCellAutoHeight=1\nCellTextMaxLineCount=10\nColumnAutoWidth=1\nCellSelect=1\n"
            "GridLines=1\nHeaders=1\nFooter=0\nCellEndEllipsis=0\nIndicator=0\nCellHints=1\nPreviewField=\n"
            "SummaryIgnoreNulls=0\nInvertSelect=1\n");
  EXPECT_EQ(ReadConfigUsr(ConfigUsrText(opciones)), opciones);
  // The line count is written only along with a preview field, which is why the full text above
  // has no PreviewMaxLineCount.
  opciones.PreviewField = "mNotas";
  opciones.PreviewMaxLineCount = 5;
  EXPECT_TRUE(ConfigUsrText(opciones).contains("PreviewField=mNotas\nPreviewMaxLineCount=5\n"));
  EXPECT_EQ(ReadConfigUsr(ConfigUsrText(opciones)), opciones);

  EXPECT_EQ(ReadConfigUsr(""), TTreeListOptions{});
  // Section and key names match in any case, blanks around key and value are ignored, and
  // True/False are read as well as 1/0.
  TTreeListOptions leidas = ReadConfigUsr(
      "[Otra]\nFooter=0\n[configusr]\n footer = 0 \nGridLines=x\nHeaders=False\nIndicator=True\n[Mas]\nCellHints=0\n");
  EXPECT_FALSE(leidas.Footer);
  EXPECT_EQ(leidas.GridLines, 3);  // unreadable: the default
  EXPECT_FALSE(leidas.Headers);
  EXPECT_TRUE(leidas.Indicator);
  EXPECT_TRUE(leidas.CellHints);  // another section's key
}

class ListaArbol : public ::testing::Test, public ConAplicacion {
 protected:
  void SetUp() override {
    datos.FieldDefs() = {{"Id", ftInteger}, {"pPadre", ftInteger}, {"Nombre", ftString, 30}, {"Notas", ftMemo}};
    datos.Open();
    // A null parent makes a root. The tree is 1 (2 (3), 4) and 5, with Notas filled only for
    // record 2.
    datos.AppendRecord({int64_t(1), TFieldValue{}, std::string("Oficina")});
    datos.AppendRecord({int64_t(2), int64_t(1), std::string("Norte"), std::string("Abre a las 8\nCierra a las 15")});
    datos.AppendRecord({int64_t(3), int64_t(2), std::string("Almacén")});
    datos.AppendRecord({int64_t(4), int64_t(1), std::string("Sur")});
    datos.AppendRecord({int64_t(5), TFieldValue{}, std::string("Clientes")});
    datos.First();
    lista.SetKeyFields("Id", "pPadre");
    lista.SetColumns({{"Nombre", "", 160}, {"Id", "Código", 60}});
    lista.SetDataSource(&fuente);
    lista.resize(300, 200);
    lista.show();
    QApplication::processEvents();
  }
  // Declaration order matters: members are destroyed in reverse, so the list goes before the
  // source and the data set it is attached to.
  TMemoryDataSet datos;
  TDataSource fuente{&datos};
  TTreeList lista;
};

TEST_F(ListaArbol, ExpansionSurvivesARefreshAndTheCurrentNodeFollowsTheRecord) {
  EXPECT_EQ(lista.NodeCount(), 5);
  EXPECT_EQ(lista.ChildKeys(""), (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(lista.ChildKeys("1"), (std::vector<std::string>{"2", "4"}));
  lista.CollapseAllNodes();
  lista.SetExpanded("1", true);
  EXPECT_TRUE(lista.IsExpanded("1"));
  EXPECT_FALSE(lista.IsExpanded("2"));

  // One edit and one append must both leave the expansion alone. Node 2 is not on the path 1, 4, 6
  // to the new record, so it has to stay closed.
  datos.Last();
  datos.Edit();
  datos.FieldByName("Nombre").SetAsString("Clientes VIP");
  datos.Post();
  datos.AppendRecord({int64_t(6), int64_t(4), std::string("Sevilla")});
  EXPECT_EQ(lista.NodeCount(), 6);
  EXPECT_TRUE(lista.IsExpanded("1"));
  EXPECT_FALSE(lista.IsExpanded("2"));
  EXPECT_EQ(lista.ChildKeys("4"), (std::vector<std::string>{"6"}));
  Captura(lista, "lista_arbol");

  datos.Locate("Id", {int64_t(3)});
  EXPECT_EQ(lista.CurrentKey(), "3");
  EXPECT_TRUE(lista.IsExpanded("2"));  // opened to show the current record

  // Choosing a node moves the data set.
  QModelIndex sur = lista.model()->index(1, 0, lista.model()->index(0, 0));
  lista.setCurrentIndex(sur);
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 4);
}

TEST_F(ListaArbol, LayoutTextRestoresColumnsAndSettings) {
  TTreeListOptions opciones;
  opciones.Headers = false;
  opciones.CellEndEllipsis = true;
  lista.SetOptions(opciones);
  lista.setColumnWidth(0, 210);
  QString texto = lista.SaveLayout();
  EXPECT_TRUE(texto.startsWith("[Columnas]\nColumna0=Nombre;;210;1\nColumna1=Id;Código;60;1\n[ConfigUsr]\n"))
      << texto.toStdString();

  // Starts with a different column and default options, so whatever matches afterwards came from
  // the text.
  TTreeList otra;
  otra.SetKeyFields("Id", "pPadre");
  TTreeListColumn padre;
  padre.FieldName = "pPadre";
  otra.SetColumns({padre});
  otra.SetDataSource(&fuente);
  // Text without a column section is refused as a whole: Headers=0 is not applied either.
  EXPECT_FALSE(otra.RestoreLayout("[ConfigUsr]\nHeaders=0\n"));
  EXPECT_TRUE(otra.Options().Headers);
  ASSERT_TRUE(otra.RestoreLayout(texto));
  EXPECT_EQ(otra.Columns(), lista.Columns());
  EXPECT_EQ(otra.Options(), opciones);
  EXPECT_TRUE(otra.isHeaderHidden());
  EXPECT_EQ(otra.SaveLayout(), texto);
}

TEST_F(ListaArbol, PreviewShowsTheFieldUnderEachNode) {
  lista.ExpandAllNodes();
  // Height of a row without notes, the baseline for the comparisons below.
  int alto = lista.visualRect(lista.model()->index(0, 0)).height();
  lista.SetPreview("Notas", 1);
  // The limit of one line affects the row's height, not this text, which keeps both lines.
  EXPECT_EQ(lista.PreviewText("2"), "Abre a las 8\nCierra a las 15");
  EXPECT_EQ(lista.PreviewText("1"), "");
  QApplication::processEvents();
  QModelIndex norte = lista.model()->index(0, 0, lista.model()->index(0, 0));
  EXPECT_GT(lista.visualRect(norte).height(), alto);  // one line of notes under it
  EXPECT_EQ(lista.visualRect(lista.model()->index(0, 0)).height(), alto);
  EXPECT_TRUE(lista.SaveLayout().contains("PreviewField=Notas\nPreviewMaxLineCount=1\n"));
  Captura(lista, "lista_arbol_notas");
  lista.SetPreview("", 0);
  EXPECT_EQ(lista.PreviewText("2"), "");
  EXPECT_FALSE(lista.SaveLayout().contains("PreviewMaxLineCount"));
}


// Siblings follow the sorted columns (numbers as numbers), under every
// parent; a header click sorts, shift+click adds a column; typed keys find
// a node by the search column's text and move the data set there.
TEST_F(ListaArbol, SiblingsFollowTheSortedColumnsAndTypedKeysFindANode) {
  // Key 10 is added before 6 so that record order, text order and numeric order all differ; the
  // second "Sur" gives a tie on the name.
  datos.AppendRecord({int64_t(10), int64_t(1), std::string("Este")});
  datos.AppendRecord({int64_t(6), int64_t(1), std::string("Sur")});
  struct Caso {
    const char* nombre;
    std::function<void()> ordenar;
    std::vector<std::string> raices, hijos;
  };
  const int nombre = lista.FindColumn("NOMBRE"), id = lista.FindColumn("id");
  ASSERT_EQ(nombre, 0);
  ASSERT_EQ(id, 1);
  // The cases run in order on one list and build on each other: the third adds Id to the name sort
  // left by the second, putting 6 before 4 within "Sur".
  const Caso casos[] = {
      {"registro", [&] { lista.ClearSorting(); }, {"1", "5"}, {"2", "4", "10", "6"}},
      {"nombre ascendente", [&] { lista.SortBy(nombre, Qt::AscendingOrder); }, {"5", "1"}, {"10", "2", "4", "6"}},
      {"nombre y codigo descendente",
       [&] { lista.SortBy(id, Qt::DescendingOrder, true); }, {"5", "1"}, {"10", "2", "6", "4"}},
      {"codigo como numero", [&] { lista.SortBy(id, Qt::AscendingOrder); }, {"1", "5"}, {"2", "4", "6", "10"}},
      {"clic en la cabecera", [&] {
         // Ten pixels into the section keeps the click off the edge, where it would start a
         // resize. The first click replaces the Id sort with ascending names and the second
         // reverses it; the tied 4 and 6 stay in record order.
         const int x = lista.header()->sectionViewportPosition(nombre) + 10;
         QTest::mouseClick(lista.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
         QTest::mouseClick(lista.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
       }, {"1", "5"}, {"4", "6", "2", "10"}},
  };
  for (const Caso& caso : casos) {
    caso.ordenar();
    EXPECT_EQ(lista.ChildKeys(""), caso.raices) << caso.nombre;
    EXPECT_EQ(lista.ChildKeys("1"), caso.hijos) << caso.nombre;
  }
  EXPECT_EQ(lista.SortColumns(), (std::vector<std::pair<int, Qt::SortOrder>>{{nombre, Qt::DescendingOrder}}));

  lista.SetIncSearchColumn(nombre);
  lista.ExpandAllNodes();
  lista.setFocus();
  // Lower-case "alm" must reach "Almacén", two levels down.
  QTest::keyClicks(&lista, "alm");
  EXPECT_EQ(lista.CurrentKey(), "3");
  EXPECT_EQ(datos.FieldByName("Id").AsInteger(), 3);
}

}  // namespace
}  // namespace platform::ui::grid
