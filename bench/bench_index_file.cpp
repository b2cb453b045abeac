// B-tree of one index kept in a real index file, pages through the buffer
// cache (TIndexFilePages): 100,000 random inserts of a 29-byte text key (a
// 24-character name and the RecordID tail), point lookups with every page
// cached, and point lookups through a cache of a tenth of the tree (page reads
// from the file), and key moves (each key replaced by a neighbouring one).
// Each reports items per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/session/data_engine.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/values/record_layout.h"
#include "engine/storage/table_file.h"
#include "engine/cursor/index_file_pages.h"
#include "engine/cursor/index_tree.h"
#include "engine/cursor/key_descriptor.h"

namespace {

using namespace korvex;

constexpr int32_t kKeys = 100000;
constexpr int32_t kNameSize = 24;

class BenchTable : public TTableFileOwner {
 public:
  std::string TableName() const override { return "Bench"; }
  std::string DatabaseName() const override { return "Bench"; }
  bool InTransaction() const override { return false; }
  bool Modified() const override { return modified_; }
  void SetModified() override { modified_ = true; }
  bool ForceBufferFlush() const override { return false; }
  TCipherContext* TableKey() override { return nullptr; }
  void FindPassword(const MD5Digest&) override {}

 private:
  bool modified_ = false;
};

std::string NameOf(int32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "N%08X%015d", static_cast<uint32_t>(value) * 2654435761u, value);
  return text;
}

// A data file with one text field and an index file with a secondary index
// on it, the index cache given `cacheBytes`.
struct IndexFixture {
  explicit IndexFixture(int32_t cacheBytes) {
    char pattern[] = "/tmp/korvex_bench_index_XXXXXX";
    folder = mkdtemp(pattern);
    TEngineSettings settings = engine.Settings();
    settings.MaxTableIndexBufferSize = cacheBytes;
    settings.MaxTableIndexBufferCount = 1 << 24;
    engine.SetSettings(settings);
    engine.Activate("korvex.lck");
    TFieldDefinition name;
    name.FieldNumber = 1;
    name.Name = "Name";
    name.DataType = dtString;
    name.Size = kNameSize;
    SetFieldPhysicalSize(name);
    name.Offset = kRecordSystemSize;
    fields = {name};
    data = std::make_unique<TDataFile>(owner, &engine);
    data->FileName = folder + "/t.dat";
    data->CreateFile();
    data->SetTableOptions(0, 0, 0, false, MD5Digest{}, "", 4096, 512, 0);
    data->SetFieldDefinitions(fields);
    data->WriteHeader(true);
    data->WriteFieldDefinitions();
    index = std::make_unique<TIndexFile>(owner, *data, &engine);
    index->FileName = folder + "/t.idx";
    index->CreateFile();
    index->AddPrimaryIndex(MakeDefaultPrimaryIndex());
    TIndexDefinition byName;
    byName.Name = "ByName";
    byName.KeyFieldCount = 1;
    byName.FieldNumbers[0] = 1;
    byName.KeySize = static_cast<uint16_t>(KeyFieldWidth(name) + 1 + 4);
    index->AddSecondaryIndex(byName);
    index->SetDefinition(kFullTextSlot, MakeEmptyFullTextIndex());
    index->WriteHeader(true);
    index->WriteDefinitions(true);
    index->ResetCache();
    keys.Load(index->GetDefinition(1), [&](int32_t n) { return n == 1 ? &fields[0] : nullptr; }, 0, nullptr);
  }
  ~IndexFixture() {
    index.reset();
    data.reset();
    std::filesystem::remove_all(folder);
  }

  // `moved`: the name with its last character changed, a key that sorts
  // next to the plain one (in the same leaf, as an edited field mostly is).
  void Key(int32_t value, uint8_t* key, bool moved = false) const {
    uint8_t record[64] = {};
    std::memcpy(record + 5, &value, 4);
    record[kRecordSystemSize] = 1;
    std::string text = NameOf(value);
    if (moved) text.back() = 'x';
    std::memcpy(record + kRecordSystemSize + 1, text.data(), text.size());
    keys.BuildKey(record, key);
  }

  std::vector<uint8_t> Keys(const std::vector<int32_t>& values) const {
    std::vector<uint8_t> all(values.size() * keys.KeyLength);
    for (size_t i = 0; i < values.size(); ++i) Key(values[i], &all[i * keys.KeyLength]);
    return all;
  }

  void Fill(const std::vector<int32_t>& values, const std::vector<uint8_t>& all) {
    TIndexFilePages pages(*index, nullptr, 1);
    TIndexTree tree(keys, pages);
    for (size_t i = 0; i < values.size(); ++i) tree.AddKey(&all[i * keys.KeyLength], values[i]);
  }

  std::string folder;
  TDataEngine engine;
  BenchTable owner;
  std::vector<TFieldDefinition> fields;
  std::unique_ptr<TDataFile> data;
  std::unique_ptr<TIndexFile> index;
  TKeyDescriptor keys;
};

std::vector<int32_t> Shuffled(int32_t count, uint32_t seed) {
  std::vector<int32_t> values(static_cast<size_t>(count));
  std::iota(values.begin(), values.end(), 1);
  std::shuffle(values.begin(), values.end(), std::mt19937(seed));
  return values;
}

void BM_FileRandomInserts(benchmark::State& state) {
  const std::vector<int32_t> values = Shuffled(kKeys, 2);
  for (auto _ : state) {
    state.PauseTiming();
    auto fixture = std::make_unique<IndexFixture>(64 << 20);
    const std::vector<uint8_t> keys = fixture->Keys(values);
    state.ResumeTiming();
    fixture->Fill(values, keys);
    state.PauseTiming();
    fixture.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_FileRandomInserts)->Unit(benchmark::kMillisecond)->Iterations(3);

void Lookups(benchmark::State& state, int32_t cacheBytes) {
  IndexFixture fixture(cacheBytes);
  const std::vector<int32_t> values = Shuffled(kKeys, 3);
  fixture.Fill(values, fixture.Keys(values));
  fixture.index->FlushDirty(false);
  // Keys built beforehand: only the searches are timed.
  std::mt19937 random(4);
  const int32_t length = fixture.keys.KeyLength;
  std::vector<uint8_t> keys(static_cast<size_t>(4096) * kMaxKeyLength);
  for (size_t i = 0; i < 4096; ++i) fixture.Key(static_cast<int32_t>(random() % kKeys) + 1, &keys[i * length]);
  TIndexFilePages pages(*fixture.index, nullptr, 1);
  TIndexTree tree(fixture.keys, pages);
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tree.FindExactKey(&keys[next * length]));
    next = (next + 1) % 4096;
  }
  state.SetItemsProcessed(state.iterations());
}

// Each key moved to a neighbouring key and back, in random order, every page
// cached: the descent to the old key, the move inside its leaf.
void BM_FileKeyMoves(benchmark::State& state) {
  IndexFixture fixture(64 << 20);
  const std::vector<int32_t> values = Shuffled(kKeys, 5);
  fixture.Fill(values, fixture.Keys(values));
  const int32_t length = fixture.keys.KeyLength;
  std::vector<uint8_t> moved(values.size() * length);
  for (size_t i = 0; i < values.size(); ++i) fixture.Key(values[i], &moved[i * length], true);
  const std::vector<uint8_t> plain = fixture.Keys(values);
  TIndexFilePages pages(*fixture.index, nullptr, 1);
  TIndexTree tree(fixture.keys, pages);
  size_t next = 0;
  bool back = false;
  for (auto _ : state) {
    const uint8_t* from = back ? &moved[next * length] : &plain[next * length];
    const uint8_t* to = back ? &plain[next * length] : &moved[next * length];
    tree.ReplaceKey(from, to, values[next]);
    if (++next == values.size()) {
      next = 0;
      back = !back;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileKeyMoves)->Iterations(400000);

void BM_FileLookupsCached(benchmark::State& state) { Lookups(state, 64 << 20); }
BENCHMARK(BM_FileLookupsCached)->Iterations(300000);

void BM_FileLookupsSmallCache(benchmark::State& state) { Lookups(state, 512 << 10); }
BENCHMARK(BM_FileLookupsSmallCache)->Iterations(100000);

}  // namespace
