// Digest, cipher, compression and record bitmaps on the sizes the engine uses:
// 4 KB table units, 64 KB compressed-copy chunks, bitmaps of a large table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/blowfish.h"
#include "engine/storage/compression.h"
#include "engine/values/md5.h"
#include "engine/values/records_bitmap.h"

namespace {

// The generator has a fixed seed, so each run and each benchmark gets the same bytes for a given
// size.
std::vector<uint8_t> Sample(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(7);
  // Each stretch of 64 bytes is 40 letters, then 24 random bytes: i = 0 gives 'a', i = 27 gives
  // 'b', i = 40 to 63 are random, and i = 64 starts again at 'm' (64 % 26 = 12). The compressor
  // thus meets both repetitive and incompressible data.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 64 < 40 ? 'a' + i % 26 : random());
  return bytes;
}

void BM_MD5(benchmark::State& state) {
  std::vector<uint8_t> data = Sample(static_cast<size_t>(state.range(0)));
  korvex::MD5Digest digest;
  for (auto _ : state) {
    korvex::MD5OfBuffer(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(65536);

void BM_BlowfishEncryptUnit(benchmark::State& state) {
  auto cipher = std::make_unique<korvex::BlowfishState>();
  korvex::BlowfishInitFromPassword(*cipher, "contrasena");
  std::vector<uint8_t> unit = Sample(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The unit is encrypted in place, so each pass encrypts the output of the one before. Blowfish
    // works on 8-byte blocks, so a size added below should stay a multiple of 8.
    korvex::BlowfishEncryptBuffer(*cipher, unit.data(), unit.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlowfishEncryptUnit)->Arg(4096);

void BM_BlowfishKeySetUp(benchmark::State& state) {
  auto cipher = std::make_unique<korvex::BlowfishState>();
  for (auto _ : state) {
    korvex::BlowfishInitFromPassword(*cipher, "contrasena");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BlowfishKeySetUp);

void BM_CompressChunk(benchmark::State& state) {
  std::vector<uint8_t> chunk = Sample(65536);
  for (auto _ : state) {
    // The block is local to the iteration, so no pass starts with the output of an earlier one,
    // and letting it go is timed too.
    korvex::TMallocBlock output;
    size_t length = 0;
    korvex::CompressBuffer(chunk.data(), chunk.size(), static_cast<int>(state.range(0)), output, length);
  }
  // Throughput counts the 65536 bytes going in, whatever the compressed length.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_CompressChunk)->Arg(1)->Arg(6);

void BM_DecompressChunk(benchmark::State& state) {
  std::vector<uint8_t> chunk = Sample(65536);
  korvex::TMallocBlock compressed;
  size_t compressedLength = 0;
  // Compressed once, outside the timed loop; the rate below counts the bytes restored, not the
  // compressed ones.
  korvex::CompressBuffer(chunk.data(), chunk.size(), 6, compressed, compressedLength);
  for (auto _ : state) {
    korvex::TMallocBlock output;
    size_t length = 0;
    korvex::DecompressBuffer(compressed.get(), compressedLength, output, length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_DecompressChunk);

void BM_BitmapWalk(benchmark::State& state) {
  korvex::TRecordsBitmap bitmap;
  bitmap.SetSize(1000000);
  // A step of 1 sets all 1,000,000 bits; a step of 1000 sets 1, 1001, up to 999001, which is 1000
  // bits. The second case times crossing long empty runs.
  for (int32_t n = 1; n <= 1000000; n += static_cast<int32_t>(state.range(0))) bitmap.SetBit(n);
  for (auto _ : state) {
    // Record numbers start at 1, so a search from 0 can still find the first one.
    int32_t n = 0, found = 0;
    while (bitmap.FindNext(n)) ++found;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BitmapWalk)->Arg(1)->Arg(1000);

}  // namespace
