// A 100,000-row data set in the table model: opening it, and scrolling it
// end to end a screenful (20 rows) at a time, as a view paints it.
#include <benchmark/benchmark.h>

#include "platform/ui/dataset_model.h"
#include "tests/support/counting_dataset.h"

namespace {

constexpr int kRows = 100000;
constexpr int kScreen = 20;

testing_support::CountingDataSet& Datos() {
  static testing_support::CountingDataSet* datos = [] {
    auto* d = new testing_support::CountingDataSet;
    d->Fill(kRows);
    return d;
  }();
  return *datos;
}

void PaintScreen(platform::ui::DataSetTableModel& model, int first) {
  for (int row = first; row < first + kScreen && row < model.rowCount(); ++row) {
    for (int column = 0; column < model.columnCount(); ++column) {
      benchmark::DoNotOptimize(model.index(row, column).data());
    }
  }
}

void BM_OpenInModel(benchmark::State& state) {
  auto& datos = Datos();
  platform::dataset::TDataSource source(&datos);
  platform::ui::DataSetTableModel model;
  model.SetBufferCount(kScreen);
  model.SetDataSource(&source);
  for (auto _ : state) {
    datos.reads = 0;
    datos.Open();
    PaintScreen(model, 0);
    state.counters["records_read"] = static_cast<double>(datos.reads);
    state.PauseTiming();
    datos.Close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenInModel)->Unit(benchmark::kMillisecond);

// Time per iteration is one screenful; records_per_screen must stay 20.
void BM_ScrollScreenful(benchmark::State& state) {
  auto& datos = Datos();
  platform::dataset::TDataSource source(&datos);
  platform::ui::DataSetTableModel model;
  model.SetBufferCount(kScreen);
  model.SetDataSource(&source);
  datos.Open();
  datos.reads = 0;
  int first = 0;
  long screens = 0;
  for (auto _ : state) {
    PaintScreen(model, first);
    ++screens;
    first += kScreen;
    if (first >= kRows) first = 0;
  }
  state.counters["records_per_screen"] = static_cast<double>(datos.reads) / static_cast<double>(screens);
  datos.Close();
}
BENCHMARK(BM_ScrollScreenful)->Unit(benchmark::kMicrosecond);

}  // namespace
