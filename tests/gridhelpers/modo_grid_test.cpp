// Large-table mode on a real view: a table view over a live query in grid
// mode re-sorts and re-filters the query by SQL, counts and sums through
// the auxiliary query, keeps a typed injection attempt as data, and goes
// back to the normal mode; the data module's hook replaces the rewriting.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/components/korvex_query.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/textos.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/modo_grid.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_control.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/gridhelpers/base_motor.h"

namespace nrv {
namespace {

namespace ds = platform::dataset;
namespace grid = platform::ui::grid;
using korvex::components::TKORVEXQuery;

const char* const kInyeccion = "') or (1=1) or ('";

int Linea(const TKORVEXQuery& q, const std::string& prefijo) {
  for (size_t i = 0; i < q.SQL().size(); ++i) {
    if (Minusculas(q.SQL()[i]).rfind(prefijo, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

class ModoGridVista : public ::testing::Test {
 protected:
  void SetUp() override {
    korvex::components::TKORVEXTable tabla;
    tabla.SetDatabaseName("ModoGridVista");
    tabla.SetTableName("Clientes");
    tabla.FieldDefs().Add("Id", ds::ftInteger, 0, true);
    tabla.FieldDefs().Add("Nombre", ds::ftString, 30);
    tabla.FieldDefs().Add("Importe", ds::ftFloat);
    tabla.IndexDefs().Add("", "Id", ds::ixPrimary | ds::ixUnique);
    tabla.CreateTable({});
    tabla.Open();
    const char* nombres[] = {"Ana", kInyeccion, "Berta", "Carlos", "Dora"};
    for (int i = 0; i < 5; ++i) {
      tabla.Append();
      tabla.FieldByName("Id").SetAsInteger(i + 1);
      tabla.FieldByName("Nombre").SetAsString(nombres[i]);
      if (i != 3) tabla.FieldByName("Importe").SetAsFloat(10.0 * (i + 1));
      tabla.Post();
    }
    tabla.Close();
    auxiliar.SetDatabaseName("ModoGridVista");
    tEstadoUtilDevExpress& e = UtilDevExpress();
    e = tEstadoUtilDevExpress{};
    e.Query_Auxiliar = &auxiliar;
    e.Nombre_Tabla_Bd = [](const ds::TDataSet&) { return std::string("Clientes"); };
    e.Num_Registros_Fisicos_Bd = [](ds::TDataSet&) { return 5; };
    e.Linea_Where_Query = [](const TKORVEXQuery& q) { return Linea(q, "where "); };
    e.Linea_Order_By_Query = [](const TKORVEXQuery& q) { return Linea(q, "order by"); };
    e.Condicion_Where_Query = [](const TKORVEXQuery& q) {
      const int l = Linea(q, "where ");
      return l < 0 ? std::string() : q.SQL()[static_cast<size_t>(l)].substr(6);
    };
    query.SetDatabaseName("ModoGridVista");
    query.RequestLive = true;
    query.SetSQL({"select * from Clientes"});
    query.Open();
    fuente.SetDataSet(&query);
    modelo.SetDataSource(&fuente);
    vista = new grid::TGridTableView;
    for (const char* campo : {"Id", "Nombre", "Importe"}) vista->AddColumn(campo);
    rejilla.AddLevel(vista, "CLIENTES (TABLA)");
    rejilla.SetModel(&modelo);
  }
  void TearDown() override {
    rejilla.SetModel(nullptr);
    modelo.SetDataSource(nullptr);
    fuente.SetDataSet(nullptr);
    query.Close();
    auxiliar.Close();
    UtilDevExpress() = tEstadoUtilDevExpress{};
  }
  std::string Nombres() {
    std::string lista;
    for (int r = 0; r < modelo.rowCount(); ++r) {
      lista += (lista.empty() ? "" : ",") + modelo.data(modelo.index(r, 1)).toString().toStdString();
    }
    return lista;
  }

  testing_gridhelpers::tBaseMotor motor{"ModoGridVista"};
  TKORVEXQuery auxiliar, query;
  ds::TDataSource fuente;
  platform::ui::DataSetTableModel modelo;
  grid::TGrid rejilla;
  grid::TGridTableView* vista = nullptr;
};

TEST_F(ModoGridVista, SortFilterCountAndTotalsRunAsSql) {
  Fijar_Modo_Grid_Vistas(rejilla, false);
  ASSERT_TRUE(vista->GridMode());
  EXPECT_EQ(rejilla.Level(0).Caption, "Clientes (tabla)");

  vista->SortBy(1, Qt::DescendingOrder);
  EXPECT_EQ(query.SQL(), (std::vector<std::string>{"select * from Clientes", "order by Nombre DESC"}));
  EXPECT_EQ(Nombres(), std::string("Dora,Carlos,Berta,Ana,") + kInyeccion);

  // A typed injection attempt is one value: the record holding it.
  vista->SetColumnFilter(1, {{1, grid::TFilterOperator::Equal, QString(kInyeccion)}});
  EXPECT_EQ(query.SQL().at(1), "where (Nombre = ''') or (1=1) or (''')");
  EXPECT_EQ(Nombres(), kInyeccion);
  EXPECT_EQ(vista->RecordCount(), 1);
  EXPECT_EQ(Contar_Registros_Vista(*vista), 1);

  vista->SetColumnFilter(1, {{1, grid::TFilterOperator::Greater, QString("B")}});
  EXPECT_EQ(Nombres(), "Dora,Carlos,Berta");
  EXPECT_EQ(Condicion_Vista(*vista), "(Nombre > 'B')");
  EXPECT_EQ(Orden_Vista(*vista), "Nombre DESC");

  // Totals: the Count of non-empty Importe values runs alone; the sum
  // keeps every selected record.
  vista->ChangeOptions([](grid::TGridViewOptions& o) {
    o.Footer = true;
    o.SummaryNullIgnore = true;
  });
  const auto item = [](const char* campo, grid::TSummaryKind tipo) {
    grid::TGridSummaryItem i;
    i.FieldName = campo;
    i.Kind = tipo;
    return i;
  };
  vista->SetFooterSummaries({item("Importe", grid::TSummaryKind::Count), item("Importe", grid::TSummaryKind::Sum),
                             item("Id", grid::TSummaryKind::Count)});
  const auto& totales = vista->DataController().FooterValues();
  ASSERT_EQ(totales.size(), 3u);
  EXPECT_EQ(totales[0].toInt(), 2);
  EXPECT_DOUBLE_EQ(totales[1].toDouble(), 80.0);
  EXPECT_EQ(totales[2].toInt(), 3);

  // The value list of a column, by SQL, under the query's filter.
  const auto valores = vista->FilterValues(2);
  ASSERT_EQ(valores.size(), 4u);  // the empty Importe left out

  // An image-combo column lists its descriptions, by text; a value without
  // an item shows nothing and is left out.
  vista->UpdateColumn(0, [](grid::TGridColumn& c) {
    c.Editor.Kind = grid::TColumnEditor::TKind::ImageCombo;
    c.Editor.Items = {{qlonglong{1}, -1, "Uno"}, {qlonglong{2}, -1, "Dos"}, {qlonglong{5}, -1, "Cinco"}};
  });
  std::vector<QString> textos;
  for (const auto& [valor, texto] : vista->FilterValues(0)) textos.push_back(texto);
  EXPECT_EQ(textos, (std::vector<QString>{"Cinco", "Dos", "Uno"}));

  // Back to the normal mode: nothing more goes to SQL.
  Cambiar_Modo_Grid(*vista, false);
  EXPECT_FALSE(vista->GridMode());
  EXPECT_EQ(vista->DataController().GridModeProvider(), nullptr);
}

TEST_F(ModoGridVista, ChoosingTheModeCountsOnlyAgainstAThresholdAndSurvivesAMissingTable) {
  int contados = 0;
  UtilDevExpress().Num_Registros_Fisicos_Bd = [&](ds::TDataSet&) -> int {
    ++contados;
    throw std::runtime_error("11010");
  };
  // No threshold: grid mode without counting (the table may not exist yet).
  Fijar_Modo_Grid_Vistas(rejilla, false);
  EXPECT_TRUE(vista->GridMode());
  EXPECT_EQ(contados, 0);
  // A threshold and a count that fails: the normal mode.
  const int umbral = 3;
  UtilDevExpress().Umbral_Registros = &umbral;
  Fijar_Modo_Grid_Vistas(rejilla, false);
  EXPECT_FALSE(vista->GridMode());
  EXPECT_EQ(contados, 1);
  UtilDevExpress().Num_Registros_Fisicos_Bd = [](ds::TDataSet&) { return 3; };
  Fijar_Modo_Grid_Vistas(rejilla, false);
  EXPECT_TRUE(vista->GridMode());
  UtilDevExpress().Umbral_Registros = nullptr;
}

TEST_F(ModoGridVista, TheDataModuleRebuildsItsQueryAndACountFallsBack) {
  std::vector<std::string> llamadas;
  UtilDevExpress().Callback_Construir_Query = [&](ds::TDataSet& datos) {
    auto& q = dynamic_cast<TKORVEXQuery&>(datos);
    llamadas.push_back(Orden_Vista(*vista) + "|" + Condicion_Vista(*vista));
    q.SetSQL({"select * from Clientes", "order by Id DESC"});
    q.Open();
  };
  Cambiar_Modo_Grid(*vista, true);
  vista->SortBy(0, Qt::AscendingOrder);
  vista->SetColumnFilter(2, {{2, grid::TFilterOperator::GreaterEqual, QString("20,5")}});
  EXPECT_EQ(llamadas, (std::vector<std::string>{"Id ASC|", "Id ASC|(Importe >= 20.5)"}));

  // Without the table's name the count is the data set's own.
  UtilDevExpress().Nombre_Tabla_Bd = nullptr;
  EXPECT_EQ(Contar_Registros_Vista(*vista), 5);
  // Hooks held back (a layout being restored): no SQL at all.
  UtilDevExpress().Ganchos_Activos = false;
  vista->SortBy(1, Qt::AscendingOrder);
  EXPECT_EQ(llamadas.size(), 2u);
}

TEST(TextoValorFiltro, ImageCombosShowTheirDescriptions) {
  grid::TColumnEditor combo;
  combo.Kind = grid::TColumnEditor::TKind::ImageCombo;
  combo.Items = {{false, -1, "No"}, {true, -1, "Sí"}};
  grid::TColumnEditor numeros;
  numeros.Kind = grid::TColumnEditor::TKind::ImageCombo;
  numeros.Items = {{qlonglong{3}, -1, "Alta"}, {qlonglong{1}, -1, "Baja"}};
  grid::TColumnEditor plano;
  grid::TColumnEditor gancho;
  gancho.DisplayText = [](const QString& t) { return "<" + t + ">"; };
  struct tCaso {
    const grid::TColumnEditor* Editor;
    QVariant Valor;
    bool Booleano;
    const char* Texto;
    const char* Esperado;
  } casos[] = {
      {&combo, false, true, "No", "No"},            // boolean: item 0
      {&combo, true, true, "Sí", "Sí"},             // boolean: item 1
      {&numeros, qlonglong{1}, false, "1", "Baja"}, // by value, not by index
      {&numeros, qlonglong{2}, false, "2", ""},     // no item: nothing shown
      {&plano, qlonglong{2}, false, "2", "2"},
      {&gancho, QString("x"), false, "x", "<x>"},
  };
  for (const tCaso& c : casos) {
    EXPECT_EQ(Texto_Valor_Filtro(*c.Editor, c.Valor, c.Booleano, QString::fromUtf8(c.Texto)),
              QString::fromUtf8(c.Esperado))
        << c.Texto;
  }
}

}  // namespace
}  // namespace nrv
