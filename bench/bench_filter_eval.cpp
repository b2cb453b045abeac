// A prepared filter of five conditions evaluated over one million in-memory
// records through the field callback: the inner loop of every filtered scan.
//
// The file replaces the global operator new to count allocations; GCC takes
// the malloc/free pair behind it for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/values/data_types.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_prepare.h"
#include "engine/expressions/expression_parser.h"
#include "engine/expressions/expression_verifier.h"

// Heap allocations are counted to show that evaluation makes none.
namespace {
// Constant-initialised, so it is ready even for allocations made by static constructors before
// main.
std::atomic<int64_t> g_allocations{0};
}  // namespace

// This replaces the operator for the whole program, libraries using it included. The default new[]
// comes through here as well, while the over-aligned forms do not and are not counted. malloc(0)
// may return null, which would look like a failure, so a size of zero asks for one byte.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Both forms of delete must release with free, because the blocks come from malloc above.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using namespace korvex;

// The position of a bit in nullFlags is the field number, so bit 0 is unused and a number above 7
// would not fit. name holds 20 characters and a terminator.
struct Record {
  int32_t qty;
  int16_t small;
  double price;
  int32_t day;
  char name[21];
  uint8_t nullFlags;  // bit per field: 1 = NULL
};

enum : int16_t { fQty = 1, fSmall, fPrice, fDay, fName };

// Called by the verifier for a column name in the filter. The number stored in the node is what
// ReadField later switches on; false means there is no such column.
bool ResolveColumn(void*, TExpToken* node) {
  struct Column {
    const char* name;
    int16_t number;
    uint8_t type;
    int32_t size;
  };
  static const Column columns[] = {{"Qty", fQty, dtInteger, 4},
                                   {"Small", fSmall, dtSmallInt, 2},
                                   {"Price", fPrice, dtFloat, 8},
                                   {"Day", fDay, dtDate, 4},
                                   {"Name", fName, dtString, 21}};
  for (const Column& column : columns) {
    if (node->Name != column.name) continue;
    node->FieldNumber = column.number;
    node->DataType = column.type;
    // The size given here must cover what ReadField copies into Value(): 21 bytes for Name, the
    // whole array.
    node->SetDataSize(column.size);
    return true;
  }
  return false;
}

void ReadField(void*, const void* buffer, TExpToken* column) {
  const Record& record = *static_cast<const Record*>(buffer);
  // Set on each call, because the same node serves one record after another. With Price NULL the
  // flags are 1 << 3 = 8, and 8 >> 3 & 1 gives 1. The value is copied in either case.
  column->IsNull = (record.nullFlags >> column->FieldNumber) & 1;
  switch (column->FieldNumber) {
    case fQty: std::memcpy(column->Value(), &record.qty, 4); break;
    case fSmall: std::memcpy(column->Value(), &record.small, 2); break;
    case fPrice: std::memcpy(column->Value(), &record.price, 8); break;
    case fDay: std::memcpy(column->Value(), &record.day, 4); break;
    case fName: std::memcpy(column->Value(), record.name, sizeof record.name); break;
    default: break;
  }
}

// The fixed seed and the fixed order of draws give the same records on each run; adding or moving
// a draw changes all that follow and the accepted share.
std::vector<Record> MakeRecords(size_t count) {
  static const char* const kNames[] = {"Madrid", "Malaga", "Lugo", "Barcelona", "Mallorca", "Sevilla", "Teruel"};
  std::mt19937 random(12345);
  std::vector<Record> records(count);
  int32_t day = 0;
  TryEncodeDayNumber(2024, 1, 1, day);
  for (Record& record : records) {
    record.qty = static_cast<int32_t>(random() % 1000);
    record.small = static_cast<int16_t>(random() % 16);
    record.price = static_cast<double>(random() % 4000) / 100.0;
    // Offsets 0 to 729 run from 2024-01-01 to 2025-12-30, on both sides of the date in the filter.
    record.day = day + static_cast<int32_t>(random() % 730);
    std::memset(record.name, 0, sizeof record.name);
    std::strcpy(record.name, kNames[random() % 7]);
    // About one record in 50 has a NULL Price, so the BETWEEN condition meets NULLs too.
    record.nullFlags = random() % 50 == 0 ? (1 << fPrice) : 0;
  }
  return records;
}

// The text is parsed, its columns are resolved and verified, and the result is turned into the
// prepared form. NextToken must load the first token before ParseExpression. The parsed tree is
// released on return; only the prepared expression goes on to the caller.
ExpressionPtr PrepareFilter(const std::string& text) {
  TExpressionParser parser(nullptr);
  parser.ErrorCode = 10051;
  parser.ErrorContext = "filter expression";
  parser.SetText(text, 1, 1);
  parser.NextToken();
  ExpressionPtr tree(parser.ParseExpression(pfPredicates));
  TExpressionVerifier verifier(nullptr);
  verifier.ErrorCode = 10051;
  verifier.ErrorContext = "filter expression";
  verifier.SetFieldResolver(nullptr, ResolveColumn);
  verifier.Verify(tree.get(), true, true);
  return PrepareExpression(tree.get(), nullptr, ReadField, true, false, 0);
}

void BM_PreparedFilterOverRecords(benchmark::State& state) {
  TDataEngine engine;
  const std::vector<Record> records = MakeRecords(1000000);
  // By the way the records are drawn, the conditions pass about 90%, 43%, 48% (the OR pair) and
  // 71% of them, so accepted_share should come near 0.13. A very different share means the filter
  // or the data has changed.
  ExpressionPtr filter = PrepareFilter(
      "Qty >= 100 AND Name LIKE 'Ma%' AND (Small IN (1, 3, 5, 7, 11) OR Price BETWEEN 10.0 AND 20.0) "
      "AND Day < '2025-06-01'");
  int64_t accepted = 0;
  int64_t allocations = 0;
  for (auto _ : state) {
    // The counter is read right around the scan, so allocations for the records, the filter and
    // the benchmark library stay out of the figure.
    const int64_t before = g_allocations.load(std::memory_order_relaxed);
    for (const Record& record : records) {
      // The result stays in the filter's root node, where IsConditionTrue reads it, so it must be
      // read before the next record is evaluated.
      EvaluateExpression(filter.get(), &record, nullptr, 0, ReadField);
      accepted += IsConditionTrue(filter.get()) ? 1 : 0;
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(accepted);
  const double evaluated = static_cast<double>(records.size()) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(evaluated));
  // kIsRate makes the library divide by the elapsed time; the two counters below are already
  // ratios per record.
  state.counters["records_per_second"] = benchmark::Counter(evaluated, benchmark::Counter::kIsRate);
  state.counters["accepted_share"] = static_cast<double>(accepted) / evaluated;
  state.counters["allocations_per_record"] = static_cast<double>(allocations) / evaluated;
}
BENCHMARK(BM_PreparedFilterOverRecords)->Unit(benchmark::kMillisecond);

}  // namespace
