// The grid over an engine table through the data-set model: columns bound by
// field name whatever their captions, numbers and dates sorted, filtered,
// grouped and summed as values (not as their texts), and an edit posted to
// the table reaching the sorted grid.
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QTreeView>
#include <filesystem>
#include <gtest/gtest.h>

#include "engine/components/korvex_database.h"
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

}  // namespace
}  // namespace platform::ui::grid
