// The task list over a program database of 100,000 tasks (and 10,000, to
// show what grows with the table): the browse query "select * from
// BdTareas" live, the data-set model and the table view with the task
// list's columns in large-table mode, as the "Tareas detalladas" page
// shows them. Each case measures what the user waits for, the screen it
// shows included: the first screen after opening, the jump to the last
// task, a sort on an indexed column (the team, then the key, by turns;
// the live result walks the index) and the team's sort going down (the
// index walked backwards). The resident memory the list adds is reported
// as a counter (kB).
//
// The databases are built once into bench_data/ under the build folder and
// reused by later runs (bench_base_datos.h).
#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/tasks/presentador_tareas.h"
#include "bench/bench_base_datos.h"
#include "bench/bench_memory.h"
#include "bench/bench_qt_app.h"
#include "data/esquema_bd.h"
#include "data/util_korvex.h"
#include "engine/components/korvex_database.h"
#include "engine/components/korvex_query.h"
#include "engine/components/korvex_session.h"
#include "engine/components/korvex_table.h"
#include "gridhelpers/info_cxgrid.h"
#include "gridhelpers/modo_grid.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/dataset_model.h"
#include "platform/ui/grid/grid_table_view.h"

namespace {

using namespace korvex::components;
namespace ds = platform::dataset;
using platform::ui::grid::TGridTableView;

constexpr int kPantalla = 30;

long ResidentKb() { return static_cast<long>(korvex::bench::StatusKiB("VmRSS")); }

std::string Base(int tareas) {
  return korvex::bench::Base_Datos_Bench(
      "lista_tareas_" + std::to_string(tareas), "ListaTareas" + std::to_string(tareas), tareas,
      [](const std::string& carpeta) { nrv::Crear_Base_Datos_Programa(carpeta); },
      [tareas](const std::string& nombre) {
        TKORVEXTable t;
        t.SetDatabaseName(nombre);
        t.SetTableName("BdTareas");
        t.SetExclusive(true);
        t.Open();
        const double inicio = 46000;
        for (int i = 1; i <= tareas; ++i) {
          const unsigned h = static_cast<unsigned>(i) * 2654435761u;
          const double dia = inicio + h % 1500 + (h % 24) / 24.0;
          t.Append();
          t.FieldByName("Descripcion").SetAsString("Tarea " + std::to_string(h % 999983));
          t.FieldByName("pEquipo").SetAsInteger(1 + h % 12);
          t.FieldByName("Prioridad").SetAsInteger(h % 3);
          t.FieldByName("Estado").SetAsInteger(h % 5);
          t.FieldByName("Tipo").SetAsInteger(0);
          t.FieldByName("FechaEspIni").SetAsDateTime(dia);
          t.FieldByName("FechaEspFin").SetAsDateTime(dia + 0.25);
          t.FieldByName("FechaIniActual").SetAsDateTime(dia);
          t.FieldByName("FechaFinActual").SetAsDateTime(dia + 0.25);
          t.FieldByName("NumHistoriales").SetAsInteger(h % 4);
          t.Post();
        }
        t.Close();
      });
}

struct tConAplicacion {
  tConAplicacion() { BenchApplication("bench_lista_tareas"); }
};

struct tLista : tConAplicacion {
  explicit tLista(int tareas) {
    static TKORVEXQuery* auxiliar = nullptr;
    const std::string base = Base(tareas);
    if (!auxiliar) auxiliar = new TKORVEXQuery;
    nrv::tEstadoUtilDevExpress& estado = nrv::UtilDevExpress();
    estado.Query_Auxiliar = auxiliar;
    estado.Nombre_Tabla_Bd = [](const ds::TDataSet& d) { return nrv::Nombre_Tabla_Bd(d); };
    estado.Linea_Where_Query = [](const TKORVEXQuery& q) { return nrv::Linea_Where_Query(q); };
    estado.Linea_Order_By_Query = [](const TKORVEXQuery& q) { return nrv::Linea_Order_By_Query(q); };
    estado.Condicion_Where_Query = [](const TKORVEXQuery& q) { return nrv::Condicion_Where_Query(q); };
    query.SetDatabaseName(base);
    query.RequestLive = true;
    query.SetSQL({"select * from BdTareas"});
    query.Open();
    fuente.SetDataSet(&query);
    modelo.SetBufferCount(64);
    modelo.SetDataSource(&fuente);
    for (const nrv::tColumnaTareas& c : nrv::Columnas_Tareas()) {
      const int columna = vista.AddColumn(c.Campo);
      if (c.Oculta) vista.SetColumnVisible(columna, false);
    }
    vista.AddColumn("pEquipo");
    vista.resize(1100, 500);
    vista.show();
    vista.SetModel(&modelo);
    nrv::Cambiar_Modo_Grid(vista, true);
    QApplication::processEvents();
  }
  ~tLista() {
    vista.SetModel(nullptr);
    modelo.SetDataSource(nullptr);
    fuente.SetDataSet(nullptr);
    query.Close();
  }
  void Pantalla(int primera) {
    const int filas = modelo.rowCount();
    for (int r = std::max(0, primera); r < std::min(filas, primera + kPantalla); ++r) {
      for (int c = 0; c < modelo.columnCount(); ++c) benchmark::DoNotOptimize(modelo.data(modelo.index(r, c)));
    }
  }
  // The view paints what it shows.
  void Pintar() { vista.Tree().viewport()->repaint(); }

  TKORVEXQuery query;
  ds::TDataSource fuente;
  platform::ui::DataSetTableModel modelo;
  TGridTableView vista;
};

void Memoria(benchmark::State& state, long antes) { state.counters["rss_kb"] = static_cast<double>(ResidentKb() - antes); }

void BM_ListaPrimeraPantalla(benchmark::State& state) {
  const int tareas = static_cast<int>(state.range(0));
  Base(tareas);
  const long antes = ResidentKb();
  tLista lista(tareas);
  for (auto _ : state) {
    lista.query.Close();
    lista.query.Open();
    lista.Pantalla(0);
    lista.Pintar();
  }
  Memoria(state, antes);
}
BENCHMARK(BM_ListaPrimeraPantalla)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ListaHastaElFinal(benchmark::State& state) {
  const int tareas = static_cast<int>(state.range(0));
  Base(tareas);
  const long antes = ResidentKb();
  tLista lista(tareas);
  for (auto _ : state) {
    state.PauseTiming();
    lista.vista.MoveFocus(platform::ui::grid::TGridView::TMove::First);
    QApplication::processEvents();
    state.ResumeTiming();
    lista.vista.MoveFocus(platform::ui::grid::TGridView::TMove::Last);
    lista.Pantalla(lista.modelo.rowCount() - kPantalla);
    lista.Pintar();
  }
  Memoria(state, antes);
}
BENCHMARK(BM_ListaHastaElFinal)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A sort on an indexed column: the team (index IndEquipo), from the
// query's own order (its key); the way back is not timed.
void OrdenEquipo(benchmark::State& state, Qt::SortOrder orden) {
  const int tareas = static_cast<int>(state.range(0));
  tLista lista(tareas);
  const int equipo = lista.vista.FindColumn("pEquipo");
  for (auto _ : state) {
    state.PauseTiming();
    lista.vista.ClearSorting();
    lista.Pantalla(0);
    state.ResumeTiming();
    lista.vista.SortBy(equipo, orden);
    lista.Pantalla(0);
    lista.Pintar();
  }
  state.SetLabel(lista.query.SQL().back());
}

void BM_ListaOrdenIndexado(benchmark::State& state) { OrdenEquipo(state, Qt::AscendingOrder); }
BENCHMARK(BM_ListaOrdenIndexado)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same sort going down (the latest team first): the live result walks
// the team's index backwards.
void BM_ListaOrdenDescendente(benchmark::State& state) { OrdenEquipo(state, Qt::DescendingOrder); }
BENCHMARK(BM_ListaOrdenDescendente)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Back to the query's own order: the key's index.
void BM_ListaOrdenClave(benchmark::State& state) {
  const int tareas = static_cast<int>(state.range(0));
  tLista lista(tareas);
  const int equipo = lista.vista.FindColumn("pEquipo");
  for (auto _ : state) {
    state.PauseTiming();
    lista.vista.SortBy(equipo, Qt::AscendingOrder);
    lista.Pantalla(0);
    state.ResumeTiming();
    lista.vista.ClearSorting();
    lista.Pantalla(0);
    lista.Pintar();
  }
  state.SetLabel(lista.query.SQL().back());
}
BENCHMARK(BM_ListaOrdenClave)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
