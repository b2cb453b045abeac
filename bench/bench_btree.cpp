// B-tree of one index over in-memory pages: random inserts building a
// 1M-key index, point lookups, ordinal seeks (go to record n) and full walks
// along the leaves. Each reports items per second; the time per item is the
// cost of one operation. A lookup is a descent of cached pages: no system
// call is involved.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "engine/values/data_types.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/memory_index_pages.h"

namespace {

using namespace korvex;

constexpr int32_t kKeys = 1000000;
constexpr int32_t kPageSize = 4096;

// The field starts at byte 25 of the record, and MakeKey must lay its records out to match. A
// change of Offset or Size here needs the same change there.
TKeyDescriptor IntegerIndex(bool unique) {
  TKeyDescriptor keys;
  TFieldDefinition field;
  field.FieldNumber = 1;
  field.DataType = dtInteger;
  field.Size = field.PhysicalSize = 4;
  field.Offset = 25;
  keys.AddField(field, false);
  keys.Unique = unique;
  keys.ComputeKeyLength();
  return keys;
}

// Builds a key from a scratch record that holds the value twice: at byte 5, and at byte 26 behind
// the byte set to 1 at offset 25, where IntegerIndex places its field. The last byte used is 29,
// within the 32.
void MakeKey(const TKeyDescriptor& keys, int32_t value, uint8_t* key) {
  uint8_t record[32] = {};
  std::memcpy(record + 5, &value, 4);
  record[25] = 1;
  std::memcpy(record + 26, &value, 4);
  keys.BuildKey(record, key);
}

// Gives each number from 1 to `count` once, so no key repeats. The fixed seed makes a run repeat
// the order of the one before.
std::vector<int32_t> Shuffled(int32_t count, uint32_t seed) {
  std::vector<int32_t> values(static_cast<size_t>(count));
  std::iota(values.begin(), values.end(), 1);
  std::shuffle(values.begin(), values.end(), std::mt19937(seed));
  return values;
}

// A 1M-key non-unique index built once and shared by the read benchmarks.
struct BuiltIndex {
  // Members are built in the order of declaration: `pages` is made from `keys`, and `tree` from
  // both, so this order must stay.
  TKeyDescriptor keys = IntegerIndex(false);
  TMemoryIndexPages pages{keys, kPageSize};
  TIndexTree tree{keys, pages};
  BuiltIndex() {
    uint8_t key[kMaxKeyLength];
    for (int32_t value : Shuffled(kKeys, 1)) {
      MakeKey(keys, value, key);
      tree.AddKey(key, value);
    }
  }
};

// The index is built on the first call and then kept, so repeated runs of a benchmark don't build
// it again. Callers fetch it before their timed loop, which keeps the building out of the figures.
BuiltIndex& Index() {
  static BuiltIndex index;
  return index;
}

void BM_RandomInserts1M(benchmark::State& state) {
  const std::vector<int32_t> values = Shuffled(kKeys, 2);
  for (auto _ : state) {
    const TKeyDescriptor keys = IntegerIndex(false);
    TMemoryIndexPages pages(keys, kPageSize);
    TIndexTree tree(keys, pages);
    uint8_t key[kMaxKeyLength];
    // Building the key is timed along with the insert. The shuffle is done before the loop and is
    // not.
    for (int32_t value : values) {
      MakeKey(keys, value, key);
      tree.AddKey(key, value);
    }
    benchmark::DoNotOptimize(pages.GetRootPage());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_RandomInserts1M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RandomDeletes1M(benchmark::State& state) {
  const std::vector<int32_t> values = Shuffled(kKeys, 3);
  for (auto _ : state) {
    // Filling the tree, in ascending order, happens with the clock stopped; the timed part then
    // deletes the same million keys in shuffled order, each once.
    state.PauseTiming();
    const TKeyDescriptor keys = IntegerIndex(false);
    auto pages = std::make_unique<TMemoryIndexPages>(keys, kPageSize);
    TIndexTree tree(keys, *pages);
    uint8_t key[kMaxKeyLength];
    for (int32_t value = 1; value <= kKeys; ++value) {
      MakeKey(keys, value, key);
      tree.AddKey(key, value);
    }
    state.ResumeTiming();
    for (int32_t value : values) {
      MakeKey(keys, value, key);
      tree.DeleteKey(key);
    }
    benchmark::DoNotOptimize(pages->GetRootPage());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_RandomDeletes1M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PointLookup(benchmark::State& state) {
  BuiltIndex& index = Index();
  std::mt19937 random(4);
  uint8_t key[kMaxKeyLength];
  TTreePosition position;
  bool found = false;
  for (auto _ : state) {
    // The remainder runs from 0 to 999,999, so adding 1 gives a value that the index holds.
    const int32_t value = static_cast<int32_t>(random() % kKeys) + 1;
    MakeKey(index.keys, value, key);
    // The length passed leaves out the last four bytes of the key, so the search is given only the
    // part before them.
    index.tree.Search(TTreeSearch::Exact, key, index.keys.KeyLength - 4, false, position, found);
    benchmark::DoNotOptimize(position);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointLookup);

void BM_OrdinalSeek(benchmark::State& state) {
  BuiltIndex& index = Index();
  std::mt19937 random(5);
  TTreePosition position;
  bool found = false;
  for (auto _ : state) {
    // Ordinals are drawn from 1 to kKeys, the number of keys in the index, so none lies past the
    // end.
    index.tree.SeekOrdinal(static_cast<int32_t>(random() % kKeys) + 1, position, found);
    benchmark::DoNotOptimize(position);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrdinalSeek);

void BM_FullWalk(benchmark::State& state) {
  BuiltIndex& index = Index();
  int64_t steps = 0;
  for (auto _ : state) {
    TTreePosition position;
    index.tree.First(position);
    bool moved = position.IsSet();
    while (moved) {
      index.tree.Next(position, moved);
      // Counts calls to Next, including the last one, which finds nowhere to go. From the first of
      // 1,000,000 keys that is 999,999 moves and one failed step, so the count equals the keys
      // visited.
      ++steps;
    }
    benchmark::DoNotOptimize(position);
  }
  state.SetItemsProcessed(steps);
}
BENCHMARK(BM_FullWalk)->Unit(benchmark::kMillisecond);

}  // namespace
