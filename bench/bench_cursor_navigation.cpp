// A cursor walking a 100,000-record table of an in-memory database: the next
// record in index order and in natural order (move, read the record), and
// going to record n (one descent through the sub-counts). Each reports items
// per second; the time per item is the cost of one move.
//
// An unindexed filter activated on a shared table of a folder: every record
// read and evaluated (records examined per second).
//
// A cursor writing as it goes (natural order, a filter active, as a
// statement's target cursor): N appends into an empty table, then a scan
// that modifies every record, with and without repositioning. The time per
// item must not grow with N.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <numeric>
#include <random>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/session/data_session.h"
#include "engine/session/data_table.h"
#include "engine/cursor/data_cursor.h"

namespace {

using namespace korvex;

constexpr int32_t kRecords = 100000;

TFieldDefinition IntegerField(int number, const char* name) {
  TFieldDefinition field;
  field.FieldNumber = number;
  field.Name = name;
  field.DataType = dtInteger;
  return field;
}

// Table "Items" (Code primary, Value with the index "ByValue"), values in
// shuffled order so that index order and physical order differ.
struct ItemsTable {
  TDataEngine engine;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;

  ItemsTable() {
    engine.Activate("korvex.lck");
    session = std::make_unique<TDataSession>(&engine);
    directory = session->OpenDataDirectory("Memory", "");
    TDataCursor creator(*directory);
    creator.SetTableName("Items");
    creator.Modes().Exclusive = true;
    TIndexDefinitions indexes{};
    indexes[0].FieldNumbers[0] = 1;
    indexes[0].Unique = true;
    indexes[1].Name = "ByValue";
    indexes[1].FieldNumbers[0] = 2;
    creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                        {IntegerField(1, "Code"), IntegerField(2, "Value")}, 1, indexes);
    cursor = std::make_unique<TDataCursor>(*directory);
    cursor->SetTableName("Items");
    cursor->Modes().Exclusive = true;
    cursor->OpenCursor();
    std::vector<int32_t> values(kRecords);
    std::iota(values.begin(), values.end(), 1);
    std::shuffle(values.begin(), values.end(), std::mt19937(5));
    TDataTable& table = *cursor->Table();
    for (int32_t i = 0; i < kRecords; ++i) {
      uint8_t* record = cursor->GetNewRecordBuffer();
      cursor->InitRecord(record);
      const int32_t code = i + 1;
      cursor->SetFieldData(1, record, false, false, &code);
      cursor->SetFieldData(2, record, false, false, &values[i]);
      cursor->AssignRecordID(record, false);
      const uint32_t n = table.DataFile().GetUnitCount() + 1;
      {
        TRecord* stored = nullptr;
        table.GetRecord(nullptr, n, stored);
        const TPinnedBuffer<TRecord> pinned(table.DataFile(), stored);
        stored->SetData(record);
      }
      table.IncRecordCount();
      cursor->AssignRecordID(record, true);
      for (uint8_t slot = 0; slot <= 1; ++slot) {
        cursor->SelectIndex(slot);
        TKeyBuffer key{};
        cursor->BuildKey(record, key.data());
        cursor->AddKey(key.data(), static_cast<int32_t>(n));
      }
      cursor->SelectIndex(0);
    }
    cursor->RebuildFilterState();
  }
};

ItemsTable& Items() {
  static ItemsTable table;
  return table;
}

void WalkAll(benchmark::State& state, uint8_t index) {
  TDataCursor& cursor = *Items().cursor;
  cursor.SetIndexNumber(index);
  int64_t moves = 0;
  for (auto _ : state) {
    cursor.SetToBegin();
    while (true) {
      cursor.MoveBy(1);
      if (cursor.Eof()) break;
      cursor.ReadCurrentRecord(kForward);
      ++moves;
    }
  }
  state.SetItemsProcessed(moves);
}

void BM_CursorWalkIndexOrder(benchmark::State& state) { WalkAll(state, 1); }
BENCHMARK(BM_CursorWalkIndexOrder)->Unit(benchmark::kMillisecond);

void BM_CursorWalkNaturalOrder(benchmark::State& state) { WalkAll(state, TDataCursor::kNaturalOrder); }
BENCHMARK(BM_CursorWalkNaturalOrder)->Unit(benchmark::kMillisecond);

void BM_CursorGoToRecordNumber(benchmark::State& state) {
  TDataCursor& cursor = *Items().cursor;
  cursor.SetIndexNumber(1);
  std::mt19937 random(9);
  std::uniform_int_distribution<int32_t> pick(1, kRecords);
  for (auto _ : state) benchmark::DoNotOptimize(cursor.SetToRecNo(pick(random)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CursorGoToRecordNumber);

// Makes table "Rows" (Code primary, Value) and opens a cursor on it.
std::unique_ptr<TDataCursor> OpenNewRows(TDataDirectory& directory) {
  TDataCursor creator(directory);
  creator.SetTableName("Rows");
  creator.Modes().Exclusive = true;
  TIndexDefinitions indexes{};
  indexes[0].FieldNumbers[0] = 1;
  indexes[0].Unique = true;
  creator.CreateTable({}, nullptr, TCharSet{}, TCharSet{}, false,
                      {IntegerField(1, "Code"), IntegerField(2, "Value")}, 0, indexes);
  auto cursor = std::make_unique<TDataCursor>(directory);
  cursor->SetTableName("Rows");
  cursor->OpenCursor();
  return cursor;
}

// An in-memory table "Rows" (Code primary, Value) and a cursor on it in
// natural order with the filter "Value >= 0" active.
struct WrittenTable {
  TDataEngine engine;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;

  WrittenTable() {
    engine.Activate("korvex.lck");
    session = std::make_unique<TDataSession>(&engine);
    directory = session->OpenDataDirectory("Memory", "");
    cursor = OpenNewRows(*directory);
    cursor->SetIndexNumber(TDataCursor::kNaturalOrder);
    cursor->ActivateFilter(cursor->AddFilter({.Text = "Value >= 0", .Callback = nullptr}));
  }

  void Append(int32_t rows, bool reposition) {
    std::vector<uint8_t> record = cursor->NewRecord();
    for (int32_t code = 1; code <= rows; ++code) {
      cursor->InitRecord(record.data());
      cursor->SetFieldData(1, record.data(), false, false, &code);
      cursor->SetFieldData(2, record.data(), false, false, &code);
      cursor->AppendRecord(record.data(), {.Reposition = reposition});
    }
  }
};

void BM_CursorAppendAsItGoes(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const bool reposition = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<WrittenTable>();
    state.ResumeTiming();
    table->Append(rows, reposition);
    state.PauseTiming();
    if (table->cursor->GetRecordCount() != rows) {
      state.SkipWithError("the appends are not all visible");
      break;
    }
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_CursorAppendAsItGoes)
    ->ArgsProduct({{10000, 20000, 40000}, {0, 1}})
    ->ArgNames({"rows", "reposition"})
    ->Unit(benchmark::kMillisecond);

void BM_CursorModifyAsItGoes(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const bool reposition = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto table = std::make_unique<WrittenTable>();
    table->Append(rows, false);
    TDataCursor& cursor = *table->cursor;
    std::vector<uint8_t> record = cursor.NewRecord();
    state.ResumeTiming();
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == TDataCursor::kResultOk) {
      cursor.GetCurRecord(record.data(), true);
      bool isNull = true;
      int32_t value = 0;
      cursor.GetFieldData(2, record.data(), isNull, &value);
      ++value;
      cursor.SetFieldData(2, record.data(), false, false, &value);
      cursor.ModifyRecord(record.data(), {.Reposition = reposition});
    }
    state.PauseTiming();
    if (cursor.GetRecordCount() != rows) {
      state.SkipWithError("modified records are not all visible");
      break;
    }
    table.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_CursorModifyAsItGoes)
    ->ArgsProduct({{10000, 20000, 40000}, {0, 1}})
    ->ArgNames({"rows", "reposition"})
    ->Unit(benchmark::kMillisecond);

// A table "Rows" (Code primary, Value without an index) of 100,000 records
// in a folder, shared with default locking, some deleted; a filter on Value
// activated in natural order reads every record (items: records examined).
// With cache 0 the table's cache is emptied before each activation (the
// records come from the file), with 1 it holds every record.
struct FolderTable {
  TDataEngine engine;
  std::string folder;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;

  FolderTable() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex_bench_XXXXXX").string();
    folder = mkdtemp(pattern.data());
    engine.Activate("korvex.lck");
    session = std::make_unique<TDataSession>(&engine);
    directory = session->OpenDataDirectory("Datos", folder);
    cursor = OpenNewRows(*directory);
    std::vector<uint8_t> record = cursor->NewRecord();
    directory->StartTransaction(true, {});
    for (int32_t code = 1; code <= kRecords; ++code) {
      cursor->InitRecord(record.data());
      const int32_t value = code % 1000;
      cursor->SetFieldData(1, record.data(), false, false, &code);
      cursor->SetFieldData(2, record.data(), false, false, &value);
      cursor->AppendRecord(record.data(), {.Reposition = false});
    }
    directory->Commit({.LocalOnly = true});
    cursor->SetIndexNumber(TDataCursor::kNaturalOrder);
    directory->StartTransaction(true, {});
    cursor->SetToBegin();
    for (int32_t n = 1; cursor->GetNextRecord(record.data()) == TDataCursor::kResultOk; ++n) {
      if (n % 10 == 0) cursor->DeleteRecord(record.data(), false);
    }
    directory->Commit({.LocalOnly = true});
  }
  ~FolderTable() {
    cursor.reset();
    session.reset();
    engine.Deactivate();
    std::filesystem::remove_all(folder);
  }
};

void BM_CursorFilterUnindexed(benchmark::State& state) {
  static FolderTable table;
  TDataCursor& cursor = *table.cursor;
  const bool cached = state.range(0) != 0;
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      cursor.Table()->DataFile().FreeAllBuffers();
      state.ResumeTiming();
    }
    TFilter* filter = cursor.AddFilter({.Text = "Value >= 900", .Callback = nullptr});
    cursor.ActivateFilter(filter);
    if (cursor.GetRecordCount() != 9000) {
      state.SkipWithError("wrong count");
      break;
    }
    cursor.DropFilter(filter);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_CursorFilterUnindexed)->Arg(0)->Arg(1)->ArgName("cache")->Unit(benchmark::kMillisecond);

}  // namespace
