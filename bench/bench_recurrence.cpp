// Recurrence rules: the span a task stores on every post and the occurrences
// a planner page draws, for rules that run to the horizon.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/os/calendar.h"
#include "platform/recurrence/recurrence.h"

namespace {

using platform::recurrence::Occurrence;

// 1 January 2024 10:00 to 11:00.
const Occurrence kFirst{static_cast<double>(platform::os::DaysFromCivil(2024, 1, 1)) + 10.0 / 24,
                        static_cast<double>(platform::os::DaysFromCivil(2024, 1, 1)) + 11.0 / 24};

const char* const kRules[] = {
    "RRULE:FREQ=HOURLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR",
    "RRULE:FREQ=DAILY",
    "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR",
    "RRULE:FREQ=MONTHLY;BYDAY=-1FR",
};

void BM_SpanToTheHorizon(benchmark::State& state) {
  const std::string rule = kRules[state.range(0)];
  state.SetLabel(rule);
  for (auto _ : state) benchmark::DoNotOptimize(platform::recurrence::RecurrenceSpan(rule, kFirst));
}
BENCHMARK(BM_SpanToTheHorizon)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A month of planner eight years after the first occurrence.
void BM_ExpandMonthYearsLater(benchmark::State& state) {
  const std::string rule = kRules[state.range(0)];
  state.SetLabel(rule);
  const double from = static_cast<double>(platform::os::DaysFromCivil(2032, 3, 1));
  const double to = static_cast<double>(platform::os::DaysFromCivil(2032, 4, 1));
  for (auto _ : state) benchmark::DoNotOptimize(platform::recurrence::ExpandOccurrences(rule, kFirst, from, to));
}
BENCHMARK(BM_ExpandMonthYearsLater)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_ReadAndWriteRuleText(benchmark::State& state) {
  const std::string text =
      "RRULE:FREQ=MONTHLY;UNTIL=20251231T235959;INTERVAL=3;BYMONTH=1,6,12;BYDAY=2TU,-1FR"
      "#EXDATES:20240109T100000/20240109T113000,20240312T100000/20240312T113000";
  for (auto _ : state)
    benchmark::DoNotOptimize(platform::recurrence::ComposeRecurrence(*platform::recurrence::ParseRecurrence(text)));
}
BENCHMARK(BM_ReadAndWriteRuleText);

}  // namespace
