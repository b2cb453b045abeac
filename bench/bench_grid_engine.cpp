// The grid's table view over an engine table of 50,000 records through the
// data-set model, as a list window shows it: the first screen after
// opening, scrolling a page, and sorting, filtering and footer sums, each
// either reading the column's values through the data set (after the data
// set was opened again) or with them already read; and a filtered view.
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QScrollBar>
#include <QTreeView>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_table_view.h"
#include "bench/bench_qt_app.h"

namespace {

using namespace korvex;
using namespace korvex::components;
using namespace platform::ui::grid;

constexpr int kRecords = 50000;

QApplication& Aplicacion() { return BenchApplication("bench_grid_engine"); }

// The table, made once per run in a folder of its own, open in a data set.
TKORVEXTable& Tabla() {
  static TKORVEXTable* tabla = [] {
    const std::filesystem::path carpeta =
        std::filesystem::temp_directory_path() / ("korvex_bench_grid_" + std::to_string(::getpid()));
    std::filesystem::remove_all(carpeta);
    std::filesystem::create_directories(carpeta);
    auto* base = new TKORVEXDatabase(&GetDefaultSession());
    base->SetDatabaseName("Rejilla");
    base->SetDirectoryName(carpeta.string());
    base->Open();
    auto* t = new TKORVEXTable;
    t->SetDatabaseName("Rejilla");
    t->SetTableName("Clientes");
    t->FieldDefs().Add("Id", platform::dataset::ftInteger, 0, true);
    t->FieldDefs().Add("Nombre", platform::dataset::ftString, 30);
    t->FieldDefs().Add("Equipo", platform::dataset::ftString, 20);
    t->FieldDefs().Add("Importe", platform::dataset::ftFloat);
    t->FieldDefs().Add("Alta", platform::dataset::ftDate);
    t->IndexDefs().Add("", "Id", platform::dataset::ixPrimary | platform::dataset::ixUnique);
    t->CreateTable({});
    t->Open();
    const double enero = QDate(1899, 12, 30).daysTo(QDate(2020, 1, 1));
    for (int i = 1; i <= kRecords; ++i) {
      unsigned h = static_cast<unsigned>(i) * 2654435761u;
      t->Append();
      t->FieldByName("Id").SetAsInteger(i);
      t->FieldByName("Nombre").SetAsString("Cliente " + std::to_string(h % 99991));
      t->FieldByName("Equipo").SetAsString("Equipo " + std::to_string((h >> 4) % 12));
      t->FieldByName("Importe").SetAsFloat(static_cast<double>(h % 100000) / 100.0);
      t->FieldByName("Alta").SetAsDateTime(enero + (h >> 6) % 2000);
      t->Post();
    }
    t->First();
    return t;
  }();
  return *tabla;
}

struct ConAplicacion {
  ConAplicacion() { Aplicacion(); }
};

// A table view of the five fields over the table, on screen.
struct Rejilla : ConAplicacion {
  Rejilla() {
    fuente.SetDataSet(&Tabla());
    modelo.SetDataSource(&fuente);
    for (const char* campo : {"Id", "Nombre", "Equipo", "Importe", "Alta"}) vista.AddColumn(campo);
    vista.ChangeOptions([](TGridViewOptions& o) {
      o.Footer = true;
      o.Indicator = true;
    });
    vista.SetModel(&modelo);
    vista.resize(1200, 900);
    vista.show();
    QApplication::processEvents();
  }
  ~Rejilla() {
    vista.SetModel(nullptr);
    modelo.SetDataSource(nullptr);
  }
  // As after opening the data set again: nothing read yet.
  void Reabrir() {
    modelo.SetDataSource(nullptr);
    modelo.SetDataSource(&fuente);
  }
  platform::dataset::TDataSource fuente;
  platform::ui::DataSetTableModel modelo;
  TGridTableView vista;
};

void BM_MotorPrimeraPantalla(benchmark::State& state) {
  Rejilla r;
  for (auto _ : state) {
    r.Reabrir();
    r.vista.Tree().viewport()->repaint();
  }
}
BENCHMARK(BM_MotorPrimeraPantalla)->Unit(benchmark::kMillisecond);

// One page down and its repaint, end to end and round again.
void BM_MotorBajarPagina(benchmark::State& state) {
  Rejilla r;
  if (state.range(0)) r.vista.SortBy(r.vista.FindColumn("Nombre"), Qt::AscendingOrder);
  QScrollBar* barra = r.vista.Tree().verticalScrollBar();
  for (auto _ : state) {
    int siguiente = barra->value() + barra->pageStep();
    barra->setValue(siguiente > barra->maximum() ? 0 : siguiente);
    r.vista.Tree().viewport()->repaint();
  }
}
BENCHMARK(BM_MotorBajarPagina)->Arg(0)->Arg(1)->ArgName("ordenada")->Unit(benchmark::kMillisecond);

// The same over the data set's filter (half the records, read by position):
// a page down, and a jump to the middle of a view just opened (the rows
// there are walked to from the nearer end).
void BM_MotorFiltrada(benchmark::State& state) {
  Rejilla r;
  Tabla().SetFilter("Importe > 500");
  Tabla().SetFiltered(true);
  QScrollBar* barra = r.vista.Tree().verticalScrollBar();
  for (auto _ : state) {
    if (state.range(0)) {
      state.PauseTiming();
      r.Reabrir();
      barra->setValue(0);
      r.vista.Tree().viewport()->repaint();
      state.ResumeTiming();
      barra->setValue(barra->maximum() / 2);
    } else {
      int siguiente = barra->value() + barra->pageStep();
      barra->setValue(siguiente > barra->maximum() ? 0 : siguiente);
    }
    r.vista.Tree().viewport()->repaint();
  }
  state.counters["registros"] = r.vista.RecordCount();
  Tabla().SetFiltered(false);
}
BENCHMARK(BM_MotorFiltrada)->Arg(0)->Arg(1)->ArgName("saltando")->Unit(benchmark::kMillisecond);

// Sorting by a text and by a number; `leyendo` reads the values first.
void BM_MotorOrdenar(benchmark::State& state) {
  Rejilla r;
  const int columna = r.vista.FindColumn(state.range(0) ? "Importe" : "Nombre");
  bool descendente = false;
  for (auto _ : state) {
    if (state.range(1)) {
      state.PauseTiming();
      r.vista.RemoveSorting(columna);
      r.Reabrir();
      state.ResumeTiming();
    }
    descendente = !descendente;
    r.vista.SortBy(columna, descendente ? Qt::DescendingOrder : Qt::AscendingOrder);
    r.vista.Tree().viewport()->repaint();
  }
}
BENCHMARK(BM_MotorOrdenar)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"importe", "leyendo"})
    ->Unit(benchmark::kMillisecond);

// The footer's sum and count, then a value-list filter on Equipo.
void BM_MotorFiltrarYSumar(benchmark::State& state) {
  Rejilla r;
  const int equipo = r.vista.FindColumn("Equipo");
  int vuelta = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.vista.SetFooterSummaries({});
    r.vista.SetFilter({});
    if (state.range(0)) r.Reabrir();
    state.ResumeTiming();
    ++vuelta;
    r.vista.SetFooterSummaries({{"Importe", TSummaryKind::Sum, ",0.00"}, {"Id", TSummaryKind::Count, {}}});
    r.vista.SetColumnFilter(equipo, {{equipo, TFilterOperator::Equal, QString("Equipo %1").arg(vuelta % 12)},
                                     {equipo, TFilterOperator::Equal, QString("Equipo %1").arg((vuelta + 5) % 12)}});
    r.vista.Tree().viewport()->repaint();
  }
  state.counters["registros"] = r.vista.RecordCount();
}
BENCHMARK(BM_MotorFiltrarYSumar)->Arg(0)->Arg(1)->ArgName("leyendo")->Unit(benchmark::kMillisecond);

}  // namespace
