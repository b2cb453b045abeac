// The grid over 100,000 in-memory records: sorting, grouping, filtering and
// footer summaries (values read from the model included, as after a change
// of the data), and the repaint of a full screen of the table view.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QDate>
#include <cstdlib>

#include "platform/ui/grid/grid_data_controller.h"
#include "platform/ui/grid/grid_table_view.h"
#include "bench/bench_qt_app.h"

namespace {

using namespace platform::ui::grid;

constexpr int kRecords = 100000;

// Records kept in memory, as a list window's data set holds them.
class Tareas : public QAbstractTableModel {
 public:
  Tareas() {
    const char* words[] = {"revisar", "Álbum", "nómina", "llamar", "Ñandú", "oferta", "factura", "caldera"};
    for (int r = 0; r < kRecords; ++r) {
      // Unsigned multiplication wraps, which scatters consecutive row numbers yet repeats exactly
      // from run to run. Row 1 gives h = 2654435761, and from it "Álbum Álbum 74675", "Equipo 3",
      // "Estado 0" and 357.61.
      unsigned h = static_cast<unsigned>(r) * 2654435761u;
      descripcion.push_back(QString("%1 %2 %3").arg(words[h % 8]).arg(words[(h >> 8) % 8]).arg(h % 99991));
      equipo.push_back(QString("Equipo %1").arg((h >> 4) % 12));
      estado.push_back(QString("Estado %1").arg((h >> 12) % 5));
      importe.push_back(static_cast<double>(h % 100000) / 100.0);
      fecha.push_back(QDate(2020, 1, 1).addDays((h >> 6) % 2000));
    }
  }
  // A valid parent means a cell, and cells of a flat table have no children.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kRecords; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }
  // Amounts and dates are returned as double and QDate rather than as text, for both roles.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    size_t r = static_cast<size_t>(index.row());
    switch (index.column()) {
      case 0: return descripcion[r];
      case 1: return equipo[r];
      case 2: return estado[r];
      case 3: return importe[r];
      default: return fecha[r];
    }
  }
  // These field names are the ones BM_RepintarPantalla passes to AddColumn and to its footer
  // summary, so they must be changed together.
  QVariant headerData(int section, Qt::Orientation, int role) const override {
    if (role != Qt::DisplayRole && role != FieldNameRole) return {};
    const char* names[] = {"Descripcion", "sEquipo", "Estado", "Importe", "Fecha"};
    return QString(names[section]);
  }
  // Only the reset signals are sent; the records stay as they are, so each pass works on equal
  // data.
  void Touch() {  // the data changed: cached values go
    beginResetModel();
    endResetModel();
  }

 private:
  std::vector<QString> descripcion, equipo, estado;
  std::vector<double> importe;
  std::vector<QDate> fecha;
};

Tareas& Datos() {
  static Tareas datos;
  return datos;
}

QApplication& Aplicacion() { return BenchApplication("bench_grid"); }

void BM_OrdenarTexto(benchmark::State& state) {
  TGridDataController controller;
  controller.SetModel(&Datos());
  bool descending = false;
  for (auto _ : state) {
    // With 1, the reset itself is untimed, but reading the values again falls inside the timed
    // sort. With 0, the values read earlier can be used again.
    if (state.range(0)) {
      state.PauseTiming();
      Datos().Touch();
      state.ResumeTiming();
    }
    // The direction flips so that each call asks for an order other than the current one.
    descending = !descending;
    controller.SetSortKeys({{0, descending ? Qt::DescendingOrder : Qt::AscendingOrder}});
  }
}
BENCHMARK(BM_OrdenarTexto)->Arg(0)->Arg(1)->ArgName("leyendo")->Unit(benchmark::kMillisecond);

void BM_OrdenarDosColumnas(benchmark::State& state) {
  TGridDataController controller;
  controller.SetModel(&Datos());
  bool descending = false;
  for (auto _ : state) {
    state.PauseTiming();
    Datos().Touch();
    state.ResumeTiming();
    descending = !descending;
    // 100,000 records share at most 2000 dates, about 50 to a date, so the second key decides many
    // comparisons.
    controller.SetSortKeys({{4, descending ? Qt::DescendingOrder : Qt::AscendingOrder}, {3, Qt::AscendingOrder}});
  }
}
BENCHMARK(BM_OrdenarDosColumnas)->Unit(benchmark::kMillisecond);

void BM_AgruparDosColumnasConSumarios(benchmark::State& state) {
  TGridDataController controller;
  controller.SetModel(&Datos());
  controller.SetGroupSummaries({{3, TSummaryKind::Sum, {}, TSummaryPosition::GroupFooter},
                                {0, TSummaryKind::Count, {}, TSummaryPosition::GroupRow}});
  for (auto _ : state) {
    state.PauseTiming();
    Datos().Touch();
    // Grouping is removed while the clock is stopped, so the timed call builds both levels from
    // nothing. Twelve teams and five states make at most 60 inner groups.
    controller.SetGroupColumns({});
    state.ResumeTiming();
    controller.SetGroupColumns({1, 2});
  }
  state.counters["grupos"] = static_cast<double>(controller.Groups().size());
}
BENCHMARK(BM_AgruparDosColumnasConSumarios)->Unit(benchmark::kMillisecond);

void BM_SumariosDePie(benchmark::State& state) {
  TGridDataController controller;
  controller.SetModel(&Datos());
  controller.SetNullIgnore(true);
  for (auto _ : state) {
    state.PauseTiming();
    Datos().Touch();
    // Emptied untimed, so the call below has all four summaries to compute.
    controller.SetFooterSummaries({});
    state.ResumeTiming();
    controller.SetFooterSummaries({{3, TSummaryKind::Sum}, {3, TSummaryKind::Average}, {4, TSummaryKind::Max},
                                   {0, TSummaryKind::Count}});
  }
}
BENCHMARK(BM_SumariosDePie)->Unit(benchmark::kMillisecond);

void BM_FiltrarPorLista(benchmark::State& state) {
  TGridDataController controller;
  controller.SetModel(&Datos());
  for (auto _ : state) {
    state.PauseTiming();
    Datos().Touch();
    // The filter is cleared at the start of a pass rather than at its end, so the last one is
    // still in force when the record count is reported after the loop.
    controller.SetFilter({});
    state.ResumeTiming();
    TGridFilter filter;
    // A record has a single team, so the two conditions on column 1 can accept anything only as
    // alternatives. The second is written in lower case, unlike the "Equipo 7" in the data.
    filter.Conditions = {{1, TFilterOperator::Equal, "Equipo 3"}, {1, TFilterOperator::Equal, "equipo 7"},
                         {0, TFilterOperator::Like, "%nómina%"}};
    controller.SetFilter(filter);
  }
  state.counters["registros"] = controller.RecordCount();
}
BENCHMARK(BM_FiltrarPorLista)->Unit(benchmark::kMillisecond);

void BM_RepintarPantalla(benchmark::State& state) {
  // Qt requires the application object to exist before any widget is constructed, so this comes
  // before the view.
  Aplicacion();
  TGridTableView view;
  for (const char* field : {"Descripcion", "sEquipo", "Estado", "Importe", "Fecha"}) view.AddColumn(field);
  view.ChangeOptions([&](TGridViewOptions& o) {
    o.Footer = true;
    o.Indicator = true;
  });
  view.SetFooterSummaries({{"Importe", TSummaryKind::Sum, ",0.00"}});
  view.SetModel(&Datos());
  // The groups are expanded so that the repaint covers record rows as well as group rows.
  if (state.range(0)) {
    view.GroupBy(1);
    view.ExpandAll();
  }
  view.resize(1200, 900);
  view.show();
  // Pending events are handled here, so showing the window and its first layout do not fall into
  // the first timed pass.
  QApplication::processEvents();
  int position = 0;
  for (auto _ : state) {
    // The focus goes 3000, 6000, up to 87000, then 0: 30 places, all within the records. Each jump
    // is far longer than a screen, so different rows have to be drawn.
    position = (position + 3000) % 90000;
    view.SetFocusedSourceRow(position);
    // repaint() paints at once, whereas update() would only queue the painting for an event loop
    // that does not run here.
    view.Tree().viewport()->repaint();
  }
}
BENCHMARK(BM_RepintarPantalla)->Arg(0)->Arg(1)->ArgName("agrupada")->Unit(benchmark::kMillisecond);

}  // namespace
