// A 100,000-record grid written out: exported to an .xlsx workbook and
// printed to a PDF report. Reports time, the peak of resident memory the
// output added (PicoMB: the process's high-water mark, reset before each
// run, less what was resident then, freed memory given back first) and the
// file's size. Neither output is held in memory: the workbook is streamed
// from the grid a row at a time (the writer's constant-memory mode keeps
// one row), the PDF writer writes each page to the file as it ends; the
// report keeps the rows it prints once, as texts.
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <malloc.h>

#include <fstream>
#include <string>

#include "bench/bench_memory.h"
#include "bench/bench_qt_app.h"
#include "platform/ui/grid/grid_export.h"
#include "platform/ui/grid/grid_report.h"
#include "platform/ui/grid/grid_table_view.h"

namespace {

using namespace platform::ui::grid;

constexpr int kRecords = 100000;

class Tareas : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : kRecords; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 5; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != ValueRole) return {};
    const unsigned h = static_cast<unsigned>(index.row()) * 2654435761u;
    switch (index.column()) {
      case 0: return QString("Tarea %1 del cliente %2").arg(index.row()).arg(h % 99991);
      case 1: return QString("Equipo %1").arg((h >> 4) % 12);
      case 2: return static_cast<double>(h % 100000) / 100.0;
      case 3: return QDate(2020, 1, 1).addDays((h >> 6) % 2000);
      default: return (h & 1) != 0;
    }
  }
  QVariant headerData(int section, Qt::Orientation, int role) const override {
    if (role != Qt::DisplayRole && role != FieldNameRole) return {};
    const char* names[] = {"Descripcion", "Equipo", "Importe", "Fecha", "Hecha"};
    return QString(names[section]);
  }
};

// Freed memory goes back to the system, and the peak of resident memory
// starts again from what is resident now.
void ResetPeak() {
  malloc_trim(0);
  korvex::bench::ResetPeak();
}

struct Grid {
  Tareas model;
  TGridTableView view;
  Grid() {
    view.resize(1000, 600);
    for (const char* field : {"Descripcion", "Equipo", "Importe", "Fecha", "Hecha"}) view.AddColumn(field);
    view.SetModel(&model);
  }
};

void Report(benchmark::State& state, long before, const QString& path) {
  state.counters["PicoMB"] = static_cast<double>(korvex::bench::StatusKiB("VmHWM") - before) / 1024.0;
  state.counters["FicheroMB"] = static_cast<double>(QFile(path).size()) / (1024.0 * 1024.0);
}

void BM_ExportarXlsx(benchmark::State& state) {
  BenchApplication("bench_grid_output");
  Grid grid;
  QTemporaryDir folder;
  const QString path = folder.filePath("tareas.xlsx");
  long before = 0;
  for (auto _ : state) {
    ResetPeak();
    before = korvex::bench::StatusKiB("VmRSS");
    const TExportResult result = ExportGrid(grid.view, TExportFormat::Excel, path);
    if (!result.Ok) state.SkipWithError(result.Error.toStdString().c_str());
  }
  Report(state, before, path);
}
BENCHMARK(BM_ExportarXlsx)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InformePdf(benchmark::State& state) {
  BenchApplication("bench_grid_output");
  Grid grid;
  QTemporaryDir folder;
  const QString path = folder.filePath("tareas.pdf");
  long before = 0;
  int pages = 0;
  for (auto _ : state) {
    ResetPeak();
    before = korvex::bench::StatusKiB("VmRSS");
    TGridReportLink report(grid.view);
    report.Settings.Title = "Tareas";
    report.Build();
    pages = report.PageCount();
    QString error;
    if (!report.SavePdf(path, &error)) state.SkipWithError(error.toStdString().c_str());
  }
  Report(state, before, path);
  state.counters["Paginas"] = pages;
}
BENCHMARK(BM_InformePdf)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
