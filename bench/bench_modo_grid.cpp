// Large-table mode over an engine table of 1,000,000 records (and one of
// 100,000, to show what grows with the table): a grid view in grid mode
// over a live query, as the task list shows it. Each case measures what the
// user waits for: the first screen after opening, a jump to the last
// record, a sort on an indexed column, and a filter, each with the screen
// it shows; plus the SQL count of a filtered view. The first screen and the
// jump run without the table view (/0: the query, the provider and the
// model alone) and with it (/1). The memory the list adds is reported as
// counters (kB): resident, and the heap in use while the list is open,
// which shows state kept per record without the allocator's noise.
//
// The tables are built once into bench_data/ under the build folder and
// reused by later runs (bench_base_datos.h).
#include <QApplication>
#include <QDate>
#include <malloc.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "bench/bench_base_datos.h"
#include "bench/bench_memory.h"
#include "bench/bench_qt_app.h"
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

constexpr int kPantalla = 30;  // rows of one screen

long ResidentKb() { return static_cast<long>(korvex::bench::StatusKiB("VmRSS")); }
long HeapKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

struct tMemoria {
  long Residente = ResidentKb();
  long Monton = HeapKb();
};

// The database of a table of `registros` records.
std::string Base(int registros) {
  return korvex::bench::Base_Datos_Bench(
      "modo_grid_" + std::to_string(registros), "ModoGrid" + std::to_string(registros), registros, nullptr,
      [registros](const std::string& nombre) {
        TKORVEXTable t;
        t.SetDatabaseName(nombre);
        t.SetTableName("Clientes");
        t.FieldDefs().Add("Id", ds::ftInteger, 0, true);
        t.FieldDefs().Add("Nombre", ds::ftString, 30);
        t.FieldDefs().Add("Equipo", ds::ftString, 20);
        t.FieldDefs().Add("Importe", ds::ftFloat);
        t.FieldDefs().Add("Alta", ds::ftDate);
        t.IndexDefs().Add("", "Id", ds::ixPrimary | ds::ixUnique);
        t.IndexDefs().Add("PorNombre", "Nombre", 0);
        t.IndexDefs().Add("PorImporte", "Importe", 0);
        t.CreateTable({});
        t.SetExclusive(true);
        t.Open();
        const double enero = QDate(1899, 12, 30).daysTo(QDate(2020, 1, 1));
        for (int i = 1; i <= registros; ++i) {
          const unsigned h = static_cast<unsigned>(i) * 2654435761u;
          t.Append();
          t.FieldByName("Id").SetAsInteger(i);
          t.FieldByName("Nombre").SetAsString("Cliente " + std::to_string(h % 999983));
          t.FieldByName("Equipo").SetAsString("Equipo " + std::to_string(h % 17));
          t.FieldByName("Importe").SetAsFloat((h % 100000) / 100.0);
          t.FieldByName("Alta").SetAsDateTime(enero + h % 2000);
          t.Post();
        }
        t.Close();
      });
}

// A list as the task window shows it: a live query in a table view, in
// grid mode, with the count under the first column.
struct tConAplicacion {
  tConAplicacion() { BenchApplication("bench_modo_grid"); }
};

struct tLista : tConAplicacion {
  // conVista: the table view is bound (its own layout counts); without it
  // only the query, the provider and the model work.
  explicit tLista(int registros, bool conVista = true) {
    static TKORVEXQuery* auxiliar = nullptr;
    const std::string base = Base(registros);
    if (!auxiliar) auxiliar = new TKORVEXQuery;
    nrv::tEstadoUtilDevExpress& estado = nrv::UtilDevExpress();
    estado.Query_Auxiliar = auxiliar;
    estado.Nombre_Tabla_Bd = [](const ds::TDataSet&) { return std::string("Clientes"); };
    estado.Linea_Where_Query = [](const TKORVEXQuery& q) { return Linea(q, "where "); };
    estado.Linea_Order_By_Query = [](const TKORVEXQuery& q) { return Linea(q, "order by"); };
    estado.Condicion_Where_Query = [](const TKORVEXQuery& q) {
      const int l = Linea(q, "where ");
      return l < 0 ? std::string() : q.SQL()[static_cast<size_t>(l)].substr(6);
    };
    query.SetDatabaseName(base);
    query.RequestLive = true;
    query.SetSQL({"select * from Clientes"});
    query.Open();
    fuente.SetDataSet(&query);
    modelo.SetDataSource(&fuente);
    for (const char* campo : {"Id", "Nombre", "Equipo", "Importe", "Alta"}) vista.AddColumn(campo);
    vista.resize(900, 700);
    if (conVista) {
      vista.SetModel(&modelo);
      nrv::Cambiar_Modo_Grid(vista, true);
    }
  }
  ~tLista() {
    vista.SetModel(nullptr);
    modelo.SetDataSource(nullptr);
    fuente.SetDataSet(nullptr);
    query.Close();
  }
  static int Linea(const TKORVEXQuery& q, const std::string& prefijo) {
    for (size_t i = 0; i < q.SQL().size(); ++i) {
      if (q.SQL()[i].rfind(prefijo, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  }
  // Reads one screen of rows from `primera` on, as painting does, after
  // the events the change posted (the event loop's share).
  void Pantalla(int primera) {
    QCoreApplication::sendPostedEvents();
    const int filas = modelo.rowCount();
    for (int r = std::max(0, primera); r < std::min(filas, primera + kPantalla); ++r) {
      for (int c = 0; c < modelo.columnCount(); ++c) benchmark::DoNotOptimize(modelo.data(modelo.index(r, c)));
    }
  }

  TKORVEXQuery query;
  ds::TDataSource fuente;
  platform::ui::DataSetTableModel modelo;
  TGridTableView vista;
};

void Memoria(benchmark::State& state, const tMemoria& antes) {
  state.counters["rss_kb"] = static_cast<double>(ResidentKb() - antes.Residente);
  state.counters["heap_kb"] = static_cast<double>(HeapKb() - antes.Monton);
}

void BM_PrimeraPantalla(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  Base(registros);
  const tMemoria antes;
  tLista lista(registros, state.range(1) != 0);
  for (auto _ : state) {
    lista.query.Close();
    lista.query.Open();
    lista.Pantalla(0);
  }
  Memoria(state, antes);
}
BENCHMARK(BM_PrimeraPantalla)->ArgsProduct({{100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_SaltoAlUltimo(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  const bool conVista = state.range(1) != 0;
  Base(registros);
  const tMemoria antes;
  tLista lista(registros, conVista);
  for (auto _ : state) {
    state.PauseTiming();
    lista.query.Close();
    lista.query.Open();
    lista.Pantalla(0);
    state.ResumeTiming();
    if (conVista) {
      lista.vista.MoveFocus(platform::ui::grid::TGridView::TMove::Last);
    } else {
      lista.query.Last();
    }
    lista.Pantalla(lista.modelo.rowCount() - kPantalla);
  }
  Memoria(state, antes);
}
BENCHMARK(BM_SaltoAlUltimo)->ArgsProduct({{100000, 1000000}, {0, 1}})->Unit(benchmark::kMillisecond);

// Ascending sorts on indexed columns (Nombre, then Importe, by turns): the
// live result walks the column's index.
void BM_OrdenIndexado(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  tLista lista(registros);
  bool nombre = true;
  for (auto _ : state) {
    lista.vista.SortBy(nombre ? 1 : 3, Qt::AscendingOrder);
    lista.Pantalla(0);
    nombre = !nombre;
  }
  state.SetLabel(lista.query.SQL().back());
}
BENCHMARK(BM_OrdenIndexado)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A descending sort on a column whose index ascends: the live result walks
// that index backwards.
void BM_OrdenDescendente(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  tLista lista(registros);
  bool nombre = true;
  for (auto _ : state) {
    lista.vista.SortBy(nombre ? 1 : 3, Qt::DescendingOrder);
    lista.Pantalla(0);
    nombre = !nombre;
  }
  state.SetLabel(lista.query.SQL().back());
}
BENCHMARK(BM_OrdenDescendente)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What the descending sort asks of the engine and the model alone (no
// table view): the query in the new order opened, its first screen and its
// last row. A live result walks the index backwards.
void BM_OrdenDescendenteConsulta(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  tLista lista(registros, false);
  bool nombre = true;
  for (auto _ : state) {
    lista.query.Close();
    lista.query.SetSQL({"select * from Clientes", nombre ? "order by Nombre DESC" : "order by Importe DESC"});
    lista.query.Open();
    lista.Pantalla(0);
    lista.query.Last();
    lista.Pantalla(lista.modelo.rowCount() - kPantalla);
    nombre = !nombre;
  }
  state.counters["live"] = lista.query.IsLiveResult() ? 1 : 0;
}
BENCHMARK(BM_OrdenDescendenteConsulta)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_Filtro(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  tLista lista(registros);
  int vuelta = 0;
  for (auto _ : state) {
    using platform::ui::grid::TFilterOperator;
    lista.vista.SetColumnFilter(3, {{3, TFilterOperator::GreaterEqual, 990.0 + (vuelta++ % 5)}});
    lista.Pantalla(0);
  }
  state.SetLabel(lista.query.SQL().back());
}
BENCHMARK(BM_Filtro)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ContarFiltrados(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  tLista lista(registros);
  using platform::ui::grid::TFilterOperator;
  lista.vista.SetColumnFilter(3, {{3, TFilterOperator::GreaterEqual, 990.0}});
  int cuenta = 0;
  for (auto _ : state) cuenta = nrv::Contar_Registros_Vista(lista.vista);
  state.counters["registros"] = cuenta;
}
BENCHMARK(BM_ContarFiltrados)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// What the first screen is made of: opening the live query, and the
// data set's record count that the model asks for its rows.
void BM_AbrirConsulta(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  tLista lista(registros);
  for (auto _ : state) {
    lista.query.Close();
    lista.query.Open();
  }
}
BENCHMARK(BM_AbrirConsulta)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ContarConsulta(benchmark::State& state) {
  const int registros = static_cast<int>(state.range(0));
  tLista lista(registros);
  for (auto _ : state) benchmark::DoNotOptimize(lista.query.RecordCount());
}
BENCHMARK(BM_ContarConsulta)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
