// Pattern matching and locale comparison on value-sized texts.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/values/locale_compare.h"
#include "engine/values/text_primitives.h"

namespace {

void BM_LikeManyPercents(benchmark::State& state) {
  const std::string text(512, 'a');
  std::string pattern;
  for (int i = 0; i < state.range(0); ++i) pattern += "%a";
  // The text has no b, so this tail makes every call a failed match, where a matcher that retries
  // each earlier percent does the most work; Arg(4) gives %a%a%a%a%b.
  pattern += "%b";
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvex::MatchLikePattern(0, text.c_str(), pattern.c_str(), 0));
  }
}
BENCHMARK(BM_LikeManyPercents)->Arg(4)->Arg(32);

void BM_WildcardManyStars(benchmark::State& state) {
  const std::string text(255, 'a');
  std::string pattern;
  for (int i = 0; i < state.range(0); ++i) pattern += "*a";
  // Again no match is possible, here over 255 letters.
  pattern += "*b";
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvex::WildcardMatch(text, pattern, false, "", true));
  }
}
BENCHMARK(BM_WildcardManyStars)->Arg(4)->Arg(32);

void BM_LocaleCompareSpanish(benchmark::State& state) {
  // The n ends the hex escape, so the accented letter is one byte; the texts first differ there,
  // after 19 equal bytes, and again at the A of Asociados.
  const std::string a = "Construcciones Mart\xEDnez y Asociados";
  const std::string b = "Construcciones Martinez y asociados";
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvex::LocaleCompare(0x0C0A, a, b, 0, true));
  }
}
BENCHMARK(BM_LocaleCompareSpanish);

}  // namespace
