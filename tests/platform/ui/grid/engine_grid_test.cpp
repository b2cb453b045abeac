// The grid over an engine table through the data-set model: columns bound by
// field name whatever their captions, numbers and dates sorted, filtered,
// grouped and summed as values (not as their texts), an edit posted to the
// table reaching the sorted grid, and the rows of filtered tables, ranges and
// live query results being exactly the records the data set shows.
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QTreeView>
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_proxies.h"
#include "platform/ui/grid/grid_table_view.h"
#include "tests/platform/ui/grid/grid_fixtures.h"

namespace platform::ui::grid {
namespace {

namespace fs = std::filesystem;
using namespace korvex;
using namespace korvex::components;

constexpr int kRegistros = 2000;

// Record i: Importe (i * 37 % 1000) * 1,5; Alta 1/1/2026 + i % 397 days,
// empty for every 50th; Activo unless i is a multiple of 3.
double ImporteDe(int i) { return (i * 37 % 1000) * 1.5; }

class RejillaMotor : public ::testing::Test, ConAplicacion {
 protected:
  void SetUp() override {
    carpeta = fs::temp_directory_path() / ("korvex_rejilla_" + std::to_string(::getpid()));
    fs::remove_all(carpeta);
    fs::create_directories(carpeta);
    base = new TKORVEXDatabase(&GetDefaultSession());
    base->SetDatabaseName("Rejilla");
    base->SetDirectoryName(carpeta.string());
    base->Open();
    tabla.SetDatabaseName("Rejilla");
    tabla.SetTableName("Clientes");
    tabla.FieldDefs().Add("Id", dataset::ftInteger, 0, true);
    tabla.FieldDefs().Add("Nombre", dataset::ftString, 30);
    tabla.FieldDefs().Add("Importe", dataset::ftFloat);
    tabla.FieldDefs().Add("Alta", dataset::ftDate);
    tabla.FieldDefs().Add("Activo", dataset::ftBoolean);
    tabla.IndexDefs().Add("", "Id", dataset::ixPrimary | dataset::ixUnique);
    tabla.IndexDefs().Add("PorImporte", "Importe", 0);
    tabla.CreateTable({});
    tabla.Open();
    const double enero = QDate(1899, 12, 30).daysTo(QDate(2026, 1, 1));
    for (int i = 1; i <= kRegistros; ++i) {
      tabla.Append();
      tabla.FieldByName("Id").SetAsInteger(i);
      tabla.FieldByName("Nombre").SetAsString("Cliente " + std::to_string(i * 7919 % 10007));
      tabla.FieldByName("Importe").SetAsFloat(ImporteDe(i));
      if (i % 50 != 0) tabla.FieldByName("Alta").SetAsDateTime(enero + i % 397);
      tabla.FieldByName("Activo").SetAsBoolean(i % 3 != 0);
      tabla.Post();
    }
    tabla.First();
    tabla.FieldByName("Nombre").SetDisplayLabel("Nombre del cliente");
    fuente.SetDataSet(&tabla);
    modelo.SetDataSource(&fuente);
    vista.resize(760, 420);
    for (const char* campo : {"Id", "Nombre", "Importe", "Alta", "Activo"}) vista.AddColumn(campo);
    vista.SetModel(&modelo);
  }
  void TearDown() override {
    vista.SetModel(nullptr);
    modelo.SetDataSource(nullptr);
    tabla.Close();
    ShutdownEngineComponents();
    fs::remove_all(carpeta);
  }
  QVariant Celda(int posicion, const char* campo) {
    int fila = vista.DataController().SourceRow(posicion);
    return modelo.index(fila, vista.Column(vista.FindColumn(campo)).ModelColumn).data(ValueRole);
  }

  fs::path carpeta;
  TKORVEXDatabase* base = nullptr;  // the session owns it
  TKORVEXTable tabla;
  dataset::TDataSource fuente;
  DataSetTableModel modelo;
  TGridTableView vista;
};

TEST_F(RejillaMotor, SortsFiltersGroupsAndSumsTheTablesValues) {
  for (int c = 0; c < vista.ColumnCount(); ++c) EXPECT_GE(vista.Column(c).ModelColumn, 0) << c;
  EXPECT_EQ(vista.RecordCount(), kRegistros);

  // Numbers as numbers: 1498,5 first, not "997,5".
  vista.SortBy(vista.FindColumn("Importe"), Qt::DescendingOrder);
  EXPECT_DOUBLE_EQ(Celda(0, "Importe").toDouble(), 1498.5);
  EXPECT_DOUBLE_EQ(Celda(kRegistros - 1, "Importe").toDouble(), 0);
  // Dates as dates: the empty ones, then 1/1/2026 before 2/1/2026.
  vista.SortBy(vista.FindColumn("Alta"), Qt::AscendingOrder);
  EXPECT_FALSE(Celda(kRegistros / 50 - 1, "Alta").isValid());
  EXPECT_EQ(Celda(kRegistros / 50, "Alta").toDate(), QDate(2026, 1, 1));
  EXPECT_EQ(Celda(kRegistros - 1, "Alta").toDate(), QDate(2026, 1, 1).addDays(396));

  // A filter on a number and the footer's sum and count over what it leaves.
  vista.SetColumnFilter(vista.FindColumn("Importe"), {{vista.FindColumn("Importe"), TFilterOperator::Greater, 1000.0}});
  vista.SetFooterSummaries({{"Importe", TSummaryKind::Sum, ",0.00"}, {"Alta", TSummaryKind::Count, {}}});
  vista.ChangeOptions([](TGridViewOptions& o) {
    o.Footer = true;
    o.SummaryNullIgnore = true;
  });
  double suma = 0;
  int cuenta = 0, conAlta = 0;
  for (int i = 1; i <= kRegistros; ++i) {
    if (ImporteDe(i) <= 1000) continue;
    suma += ImporteDe(i);
    ++cuenta;
    conAlta += i % 50 != 0;
  }
  EXPECT_EQ(vista.RecordCount(), cuenta);
  EXPECT_DOUBLE_EQ(vista.DataController().FooterValues()[0].toDouble(), suma);
  EXPECT_EQ(vista.DataController().FooterValues()[1].toInt(), conAlta);

  // The value list holds dates, so a date typed in the builder reads as one.
  auto altas = vista.FilterValues(vista.FindColumn("Alta"));
  ASSERT_EQ(altas.size(), 397u);
  EXPECT_EQ(altas.front().first.typeId(), QMetaType::QDate);

  // Grouped by a boolean: two groups.
  vista.GroupBy(vista.FindColumn("Activo"));
  const auto& controlador = vista.DataController();
  ASSERT_EQ(controlador.TopGroups().size(), 2u);
  EXPECT_EQ(controlador.Groups()[controlador.TopGroups()[0]].Value, QVariant(false));
  EXPECT_EQ(controlador.Groups()[controlador.TopGroups()[0]].Count + controlador.Groups()[controlador.TopGroups()[1]].Count,
            cuenta);
  vista.show();
  vista.ExpandAll();
  QApplication::processEvents();
  Captura(vista, "tabla_motor");
}

TEST_F(RejillaMotor, AnEditPostedToTheTableReachesTheSortedGrid) {
  vista.SortBy(vista.FindColumn("Importe"), Qt::DescendingOrder);
  vista.show();
  QApplication::processEvents();
  tabla.SetRecNo(kRegistros / 2);
  const int id = static_cast<int>(tabla.FieldByName("Id").AsInteger());
  tabla.Edit();
  tabla.FieldByName("Importe").SetAsFloat(99999.5);
  tabla.Post();
  EXPECT_EQ(Celda(0, "Id").toInt(), id);
  EXPECT_DOUBLE_EQ(Celda(0, "Importe").toDouble(), 99999.5);
  // The caption is the field's label; the column is bound by its name.
  EXPECT_EQ(modelo.headerData(vista.Column(vista.FindColumn("Nombre")).ModelColumn, Qt::Horizontal).toString(),
            "Nombre del cliente");
}

// The Ids of the records the data set shows, in its order.
std::vector<int> Recorrido(dataset::TDataSet& datos) {
  std::vector<int> ids;
  datos.DisableControls();
  for (datos.First(); !datos.Eof(); datos.Next()) ids.push_back(static_cast<int>(datos.FieldByName("Id").AsInteger()));
  datos.First();
  datos.EnableControls();
  return ids;
}

// The Ids the model shows, asking for the rows in the given order.
std::vector<int> Filas(DataSetTableModel& modelo, const std::vector<int>& orden) {
  const int columna = modelo.ColumnOfField(modelo.DataSource()->DataSet()->FindField("Id"));
  std::vector<int> ids(static_cast<size_t>(modelo.rowCount()), -1);
  for (int fila : orden) ids[static_cast<size_t>(fila)] = modelo.index(fila, columna).data(ValueRole).toInt();
  return ids;
}

// Every row read top down, bottom up, and jumping from the end to the middle
// and back to the top, each time with nothing read before.
void EsperarFilas(DataSetTableModel& modelo, const std::vector<int>& esperadas, const std::string& caso) {
  const int n = static_cast<int>(esperadas.size());
  ASSERT_EQ(modelo.rowCount(), n) << caso;
  std::vector<int> bajando(static_cast<size_t>(n)), subiendo, saltando;
  for (int i = 0; i < n; ++i) bajando[static_cast<size_t>(i)] = i;
  subiendo.assign(bajando.rbegin(), bajando.rend());
  for (int i = std::max(0, n - 25); i < n; ++i) saltando.push_back(i);
  for (int i = n / 2; i < std::min(n, n / 2 + 25); ++i) saltando.push_back(i);
  for (int i = std::min(n, 30) - 1; i >= 0; --i) saltando.push_back(i);
  for (int i = 0; i < n; ++i) saltando.push_back(i);
  for (const auto* orden : {&bajando, &subiendo, &saltando}) {
    modelo.SetBufferCount(20);  // forgets what was read
    EXPECT_EQ(Filas(modelo, *orden), esperadas) << caso << (orden == &bajando ? " bajando" : orden == &subiendo ? " subiendo" : " saltando");
  }
}

TEST_F(RejillaMotor, RowsAreTheVisibleRecordsOfFiltersRangesAndLiveResults) {
  TKORVEXQuery consulta;
  consulta.SetDatabaseName("Rejilla");
  consulta.RequestLive = true;
  struct Caso {
    std::string nombre;
    std::function<dataset::TDataSet&()> aplicar;
    std::function<void()> quitar;
  };
  auto rangoPorImporte = [&]() -> dataset::TDataSet& {
    tabla.SetIndexName("PorImporte");
    tabla.SetRangeStart();
    tabla.FieldByName("Importe").SetAsFloat(300);
    tabla.SetRangeEnd();
    tabla.FieldByName("Importe").SetAsFloat(1200);
    tabla.ApplyRange();
    return tabla;
  };
  auto sinRango = [&] {
    tabla.CancelRange();
    tabla.SetIndexName("");
  };
  const Caso casos[] = {
      {"filtro",
       [&]() -> dataset::TDataSet& {
         tabla.SetFilter("Importe > 1000");
         tabla.SetFiltered(true);
         return tabla;
       },
       [&] { tabla.SetFiltered(false); }},
      {"rango por importe con filtro",
       [&]() -> dataset::TDataSet& {
         rangoPorImporte();
         tabla.SetFilter("Id > 700");
         tabla.SetFiltered(true);
         return tabla;
       },
       [&] {
         tabla.SetFiltered(false);
         sinRango();
       }},
      {"rango por importe", rangoPorImporte, sinRango},
      {"consulta viva por Id",
       [&]() -> dataset::TDataSet& {
         consulta.SetSQL({"SELECT * FROM Clientes WHERE Importe > 1000 ORDER BY Id"});
         consulta.Open();
         return consulta;
       },
       [&] { consulta.Close(); }},
      {"consulta viva por importe",
       [&]() -> dataset::TDataSet& {
         consulta.SetSQL({"SELECT * FROM Clientes WHERE Id > 500 AND Importe < 700 ORDER BY Importe"});
         consulta.Open();
         return consulta;
       },
       [&] { consulta.Close(); }},
  };
  for (const Caso& caso : casos) {
    dataset::TDataSet& datos = caso.aplicar();
    dataset::TDataSource fuenteCaso(&datos);
    DataSetTableModel modeloCaso;
    modeloCaso.SetDataSource(&fuenteCaso);
    std::vector<int> esperadas = Recorrido(datos);
    ASSERT_GT(esperadas.size(), 100u) << caso.nombre;
    ASSERT_LT(esperadas.size(), 1900u) << caso.nombre;
    EsperarFilas(modeloCaso, esperadas, caso.nombre);
    if (&datos == &tabla && caso.nombre == "filtro") {
      // The list window's grid over the same table, far down the filter.
      vista.show();
      vista.Tree().scrollTo(vista.Tree().model()->index(400, 0), QAbstractItemView::PositionAtTop);
      QApplication::processEvents();
      Captura(vista, "tabla_filtrada");
      vista.hide();
    }

    // The current row follows the record, wherever the data set goes.
    for (size_t k : {esperadas.size() - 1, esperadas.size() / 3, size_t{0}, esperadas.size() / 2}) {
      ASSERT_TRUE(datos.Locate("Id", {int64_t{esperadas[k]}})) << caso.nombre;
      EXPECT_EQ(modeloCaso.CurrentRow(), static_cast<int>(k)) << caso.nombre;
    }
    const int nombre = modeloCaso.ColumnOfField(datos.FindField("Nombre"));
    const size_t editada = esperadas.size() * 2 / 3;
    ASSERT_TRUE(modeloCaso.setData(modeloCaso.index(static_cast<int>(editada), nombre), "En la rejilla")) << caso.nombre;
    EXPECT_EQ(datos.FieldByName("Id").AsInteger(), esperadas[editada]) << caso.nombre;
    EXPECT_EQ(modeloCaso.CurrentRow(), static_cast<int>(editada)) << caso.nombre;
    datos.Cancel();
    ASSERT_TRUE(datos.Locate("Id", {int64_t{esperadas[esperadas.size() / 2]}})) << caso.nombre;
    datos.Next();
    EXPECT_EQ(modeloCaso.CurrentRow(), static_cast<int>(esperadas.size() / 2 + 1)) << caso.nombre;

    // An edit shows in its row; edits, inserts and deletes keep the rows the records.
    datos.Edit();
    datos.FieldByName("Nombre").SetAsString("Cambiado");
    datos.Post();
    EXPECT_EQ(modeloCaso.index(modeloCaso.CurrentRow(), nombre).data().toString(), "Cambiado") << caso.nombre;
    EXPECT_EQ(modeloCaso.data(modeloCaso.index(static_cast<int>(esperadas.size() / 2 + 1), nombre)).toString(), "Cambiado")
        << caso.nombre;
    ASSERT_TRUE(datos.Locate("Id", {int64_t{esperadas[esperadas.size() / 4]}})) << caso.nombre;
    datos.Delete();
    EXPECT_EQ(modeloCaso.CurrentRow(), static_cast<int>(esperadas.size() / 4)) << caso.nombre;
    EsperarFilas(modeloCaso, Recorrido(datos), caso.nombre + " tras borrar");
    ASSERT_TRUE(datos.Locate("Id", {int64_t{esperadas[esperadas.size() / 3]}})) << caso.nombre;
    datos.Edit();
    datos.FieldByName("Importe").SetAsFloat(1100.5);
    datos.Post();
    EsperarFilas(modeloCaso, Recorrido(datos), caso.nombre + " tras cambiar el importe");
    datos.Append();
    datos.FieldByName("Id").SetAsInteger(5000 + static_cast<int>(esperadas.size()));
    datos.FieldByName("Importe").SetAsFloat(1000.5);
    datos.Post();
    esperadas = Recorrido(datos);
    EsperarFilas(modeloCaso, esperadas, caso.nombre + " tras añadir");

    caso.quitar();
    if (datos.Active()) EsperarFilas(modeloCaso, Recorrido(datos), caso.nombre + " sin filtro");
    modeloCaso.SetDataSource(nullptr);
  }
}

}  // namespace
}  // namespace platform::ui::grid
