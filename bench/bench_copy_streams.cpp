// Whole-file copies through the engine's copy streams, plain and compressed,
// and region locking on a memory file.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/session/data_engine.h"

namespace {

using korvex::TDataEngine;
using korvex::TEngineFile;

// Each 251-byte stretch of a block holds 40 counting bytes and then 211 zeros, so the compressed
// levels have something to shrink.
void FillSource(TEngineFile& file, int64_t size) {
  std::vector<uint8_t> block(65536);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 251 < 40 ? i : 0);
  // The last write is cut to what remains of `size`; 8 MiB is exactly 128 full blocks.
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size()))
    file.WriteBuffer(block.data(), static_cast<int32_t>(std::min<int64_t>(65536, size - done)));
}

void BM_CopyRoundTrip(benchmark::State& state) {
  TDataEngine engine;
  engine.Activate("korvex.lck");
  TEngineFile source(&engine);
  source.FileName = "\\memory\\bench\\source.dat";
  source.InMemory = true;
  source.CreateFile();
  const int64_t size = 8 << 20;
  FillSource(source, size);
  int level = static_cast<int>(state.range(0));
  for (auto _ : state) {
    source.CopyToFile("\\memory\\bench\\copy.bak", level, 10, nullptr);
    source.CopyFromFile("\\memory\\bench\\copy.bak", 10, nullptr);
    // Deleting the copy lets each pass start without one; its cost is part of the measured time.
    engine.DeleteFile("\\memory\\bench\\copy.bak", true);
  }
  // Counts uncompressed bytes, once out and once back, whatever the level.
  state.SetBytesProcessed(state.iterations() * size * 2);
}
BENCHMARK(BM_CopyRoundTrip)->Arg(0)->Arg(1)->Arg(6);

void BM_RegionLockUnlock(benchmark::State& state) {
  korvex::TMemoryFile file(nullptr);
  // Holds bytes 0-7 of every 16, leaving 8-15 free.
  for (int64_t i = 0; i < 4096; ++i) file.LockRegion(i * 16, 8);
  int64_t offset = 0;
  for (auto _ : state) {
    // Picks a free gap, so no request overlaps a held region: offset 0 gives 8, 4095 gives 65528,
    // 4096 wraps to 8.
    int64_t at = (offset++ % 4096) * 16 + 8;
    benchmark::DoNotOptimize(file.LockRegion(at, 8));
    file.UnlockRegion(at, 8);
  }
}
BENCHMARK(BM_RegionLockUnlock);

}  // namespace
