// An engine table of 20,000 records as a data set: walking it record by
// record, reading a screenful of rows for a view at any place, and editing
// and posting one record.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/components/korvex_database.h"
#include "engine/components/korvex_db_dataset.h"
#include "engine/components/korvex_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/values/data_types.h"

namespace {

using namespace korvex;
using namespace korvex::components;

constexpr int kRecords = 20000;
constexpr int kScreen = 20;

class Tabla : public TKORVEXDBDataSet {
 public:
  // Closing here happens while the object is still a Tabla; from a base destructor, virtual calls
  // would no longer reach its overrides.
  ~Tabla() override { Close(); }

 protected:
  // The cursor takes its directory from the database, so the database name must be set, and that
  // database open, before Open() on the data set.
  std::unique_ptr<TDataSetCursor> CreateCursor() override {
    return std::make_unique<TEngineDataSetCursor>(*Database()->Directory(), "Clientes", TEngineCursorOptions{});
  }
};

TFieldDefinition Campo(int number, const char* name, uint8_t type, uint16_t size = 0) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = type;
  field.Size = size;
  return field;
}

// The table, made once per run in a folder of its own.
Tabla& Datos() {
  // The lambda runs on the first call only. Each benchmark calls Datos() before its loop, so
  // building the table is never timed. The database and data set are made with new and not
  // deleted, so no destructor of theirs runs at exit. All benchmarks share this one data set, and
  // its position and edits carry over from one to the next.
  static Tabla* tabla = [] {
    const std::filesystem::path carpeta =
        std::filesystem::temp_directory_path() / ("korvex_bench_ds_" + std::to_string(::getpid()));
    // Process numbers are reused, so a folder left by an earlier run may have this name.
    std::filesystem::remove_all(carpeta);
    std::filesystem::create_directories(carpeta);
    auto* base = new TKORVEXDatabase(&GetDefaultSession());
    base->SetDatabaseName("Banco");
    base->SetDirectoryName(carpeta.string());
    base->Open();
    {
      // The inner block ends the life of this exclusive cursor before the data set below opens the
      // same table.
      TDataCursor creador(*base->Directory());
      creador.SetTableName("Clientes");
      creador.Modes().Exclusive = true;
      // Value-initialised, so only what is set on the next line differs from an empty definition:
      // the first index is on field 1, Id.
      TIndexDefinitions indices{};
      indices[0].FieldNumbers[0] = 1;
      creador.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                          {Campo(1, "Id", dtInteger), Campo(2, "Nombre", dtString, 30), Campo(3, "Importe", dtFloat)},
                          0, indices);
    }
    auto* t = new Tabla;
    t->SetDatabaseName("Banco");
    t->Open();
    for (int i = 1; i <= kRecords; ++i) {
      t->Append();
      t->FieldByName("Id").SetAsInteger(i);
      std::string nombre = "Cliente número ";
      nombre += std::to_string(i);
      t->FieldByName("Nombre").SetAsString(nombre);
      t->FieldByName("Importe").SetAsFloat(i * 1.25);
      t->Post();
    }
    t->First();
    return t;
  }();
  return *tabla;
}

void BM_WalkEveryRecord(benchmark::State& state) {
  Tabla& tabla = Datos();
  for (auto _ : state) {
    int64_t suma = 0;
    // First() makes the walk independent of where the last pass or benchmark stopped. The sum of
    // Ids is 20000 * 20001 / 2 = 200,010,000.
    for (tabla.First(); !tabla.Eof(); tabla.Next()) suma += tabla.FieldByName("Id").AsInteger();
    benchmark::DoNotOptimize(suma);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WalkEveryRecord)->Unit(benchmark::kMillisecond);

void BM_ScreenAnywhere(benchmark::State& state) {
  Tabla& tabla = Datos();
  std::mt19937 azar(20261213);
  std::vector<platform::dataset::TRecordValues> filas;
  for (auto _ : state) {
    // primero lies between 1 and 19980, so the 20 rows from there end at 19999 at the latest and a
    // screen is never cut short.
    const int primero = static_cast<int>(azar() % (kRecords - kScreen)) + 1;
    benchmark::DoNotOptimize(tabla.ReadRecords(primero, kScreen, filas));
  }
  state.SetItemsProcessed(state.iterations() * kScreen);
}
BENCHMARK(BM_ScreenAnywhere)->Unit(benchmark::kMicrosecond);

void BM_EditAndPost(benchmark::State& state) {
  Tabla& tabla = Datos();
  // One record, number 10000, is edited throughout, so moving about the table is not part of the
  // time.
  tabla.SetRecNo(kRecords / 2);
  int vuelta = 0;
  for (auto _ : state) {
    tabla.Edit();
    // The value grows on each pass, so each Post has a real change to write. Importe is not in the
    // index made above, so the index key stays the same.
    tabla.FieldByName("Importe").SetAsFloat(++vuelta);
    tabla.Post();
  }
}
BENCHMARK(BM_EditAndPost)->Unit(benchmark::kMicrosecond);

}  // namespace
