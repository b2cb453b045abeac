// Backup and restore of a data folder: the time of the archive of every
// "BD*" file (Escribir_Copia, plain and enciphered) and of the restore by
// staging, verifying every table and swapping (Restaurar_Copia), with the
// peak resident memory each adds ("peak_rss_kb": the process's peak reset
// before the operation, less the resident size then), which must not grow
// with the data; "rss_kb" is the resident size before it.
//
// The folder: a task table (IdRegistro, a description, a memo of notes) and
// a documents table whose BLOB field holds pseudo-random bytes (they do not
// compress). Default small: 2,000 tasks and 16 MB of documents. With
// KORVEX_BENCH_COPIA_GRANDE=1: 100,000 tasks and 1 GB of documents (built
// once per run into the temporary folder; takes a few minutes).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_memory.h"
#include "data/copia_seguridad.h"
#include "engine/components/korvex_engine.h"
#include "engine/components/korvex_table.h"
#include "foundation/core/claves.h"
#include "foundation/core/seguridad.h"
#include "platform/dataset/dataset.h"

namespace {

namespace fs = std::filesystem;
using korvex::components::TKORVEXTable;

bool Grande() {
  const char* v = std::getenv("KORVEX_BENCH_COPIA_GRANDE");
  return v && std::string(v) == "1";
}

struct tDatos {
  fs::path raiz, datos;
  int64_t bytes = 0;
};

const tDatos& Datos() {
  static tDatos d = [] {
    tDatos r;
    r.raiz = fs::temp_directory_path() / ("nrv_bench_copia_" + std::to_string(::getpid()));
    r.datos = r.raiz / "Datos";
    fs::remove_all(r.raiz);
    fs::create_directories(r.datos);
    const int tareas = Grande() ? 100000 : 2000;
    const int64_t documentos = Grande() ? (int64_t{1} << 30) : (int64_t{16} << 20);
    {
      TKORVEXTable t;
      t.SetDatabaseName(r.datos.string());
      t.SetTableName("BdTareas");
      t.FieldDefs().Add("IdRegistro", platform::dataset::ftAutoInc, 0, false);
      t.FieldDefs().Add("Descripcion", platform::dataset::ftString, 100, false);
      t.FieldDefs().Add("Notas", platform::dataset::ftMemo, 0, false);
      t.IndexDefs().Add("Primario", "IdRegistro", platform::dataset::ixPrimary);
      t.CreateTable({});
      t.Open();
      for (int i = 0; i < tareas; ++i) {
        t.Append();
        t.FieldByName("Descripcion").SetAsString("Tarea número " + std::to_string(i));
        t.FieldByName("Notas").SetAsString("Notas de la tarea " + std::to_string(i) + " con algo de texto.");
        t.Post();
      }
      t.Close();
    }
    {
      TKORVEXTable t;
      t.SetDatabaseName(r.datos.string());
      t.SetTableName("BdBlobs");
      t.FieldDefs().Add("IdRegistro", platform::dataset::ftAutoInc, 0, false);
      t.FieldDefs().Add("Documento", platform::dataset::ftBlob, 0, false);
      t.IndexDefs().Add("Primario", "IdRegistro", platform::dataset::ixPrimary);
      t.CreateTable({});
      t.Open();
      std::mt19937_64 azar(7);
      const size_t porDocumento = 1 << 20;
      std::string documento(porDocumento, '\0');
      for (int64_t hecho = 0; hecho < documentos; hecho += static_cast<int64_t>(porDocumento)) {
        for (size_t i = 0; i < porDocumento; i += 8) {
          const uint64_t v = azar();
          std::memcpy(documento.data() + i, &v, 8);
        }
        t.Append();
        t.FieldByName("Documento").SetAsString(documento);
        t.Post();
      }
      t.Close();
    }
    korvex::components::ShutdownEngineComponents();
    for (const auto& e : fs::directory_iterator(r.datos)) r.bytes += static_cast<int64_t>(e.file_size());
    return r;
  }();
  static const struct tLimpieza {
    ~tLimpieza() {
      std::error_code error;
      fs::remove_all(d.raiz, error);
    }
  } limpieza;
  return d;
}

std::string Titulo() { return nrv::Encripta("Backup Tareas NRV 6.70.bck", nrv::Clave_Acceso_Programa()); }

void Contadores(benchmark::State& state, long pico, long base) {
  state.counters["MB"] = static_cast<double>(Datos().bytes) / 1e6;
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(Datos().bytes) * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["peak_rss_kb"] = static_cast<double>(pico - base);
  state.counters["rss_kb"] = static_cast<double>(base);
}

void BM_Backup(benchmark::State& state) {
  const tDatos& d = Datos();
  const bool cifrada = state.range(0) != 0;
  const std::string archivo = (d.raiz / "copia.bck").string();
  long pico = 0, base = 0;
  for (auto _ : state) {
    fs::remove(archivo);
    korvex::bench::ResetPeak();
    base = korvex::bench::StatusKiB("VmRSS");
    const bool hecho = nrv::Escribir_Copia(nrv::Ficheros_Copia(d.datos.string()), archivo, Titulo(),
                                           cifrada ? std::optional<std::string>("clave1") : std::nullopt, {});
    pico = std::max(pico, korvex::bench::StatusKiB("VmHWM"));
    if (!hecho) state.SkipWithError("backup failed");
  }
  Contadores(state, pico, base);
}
BENCHMARK(BM_Backup)->Arg(0)->Arg(1)->ArgName("enciphered")->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Restore(benchmark::State& state) {
  const tDatos& d = Datos();
  const bool cifrada = state.range(0) != 0;
  const std::string archivo = (d.raiz / (cifrada ? "restaurar_c.bck" : "restaurar.bck")).string();
  if (!fs::exists(archivo))
    nrv::Escribir_Copia(nrv::Ficheros_Copia(d.datos.string()), archivo, Titulo(),
                        cifrada ? std::optional<std::string>("clave1") : std::nullopt, {});
  nrv::tAperturaCopia apertura;
  if (cifrada) apertura.Palabra = "clave1";
  long pico = 0, base = 0;
  for (auto _ : state) {
    korvex::bench::ResetPeak();
    base = korvex::bench::StatusKiB("VmRSS");
    const bool hecho = nrv::Restaurar_Copia(archivo, d.datos.string(), apertura, {});
    pico = std::max(pico, korvex::bench::StatusKiB("VmHWM"));
    korvex::components::ShutdownEngineComponents();
    if (!hecho) state.SkipWithError("restore failed");
  }
  Contadores(state, pico, base);
}
BENCHMARK(BM_Restore)->Arg(0)->Arg(1)->ArgName("enciphered")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
