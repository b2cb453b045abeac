// Occurrences of a rule: libical's iterator gives the starts after the first
// occurrence; COUNT, UNTIL, the horizon and the exceptions are applied here.
#include "platform/recurrence/recurrence.h"

#include <libical/ical.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/os/calendar.h"
#include "platform/recurrence/seconds.h"

namespace platform::recurrence {

namespace {

using detail::CivilTime;

// Seconds of 1 January of the year after the last one libical computes.
const int64_t kComputableEnd = detail::SecondsOf(CivilTime{kLastComputableYear + 1, 1, 1, 0, 0, 0});

const double kComputableEndDateTime = detail::DateTimeOf(kComputableEnd);

[[noreturn]] void FailBeyondComputable() {
  throw RecurrenceError("No se pueden calcular ocurrencias de una recurrencia posteriores al año " +
                        std::to_string(kLastComputableYear));
}

struct IteratorFree {
  void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};

// The last start a rule allows, in seconds; none for a COUNT rule.
std::optional<int64_t> LastStartAllowed(const Recurrence& rule, double firstStart) {
  if (rule.Until) return detail::SecondsOf(*rule.Until);
  if (rule.Count == 0) return detail::SecondsOf(UnlimitedHorizon(firstStart)) - 1;
  return std::nullopt;
}

// Hourly, daily and weekly rules repeat with a fixed period: from a start
// whole periods after the first, libical generates the same occurrences as
// from the first. 0 when a walk must begin at the first occurrence (COUNT
// counts from there; months and years differ in length).
int64_t RepeatPeriod(const Recurrence& rule) {
  if (rule.Count > 0) return 0;
  switch (rule.Freq) {
    case Frequency::Hourly: return int64_t{3600} * rule.Interval;
    case Frequency::Daily: return detail::kSecondsPerDay * rule.Interval;
    case Frequency::Weekly: return 7 * detail::kSecondsPerDay * rule.Interval;
    default: return 0;
  }
}

constexpr int64_t kNoSkip = std::numeric_limits<int64_t>::min();

// Every occurrence in start order, excluded ones included, the first one
// given and the rest from libical, up to COUNT, UNTIL or the horizon. Those
// starting before `skipTo` (in seconds) may be left out, all but the first.
// When the rule may go on beyond the computable years, the walk ends there
// with BeyondComputable() set; the caller decides whether it needed more.
class OccurrenceWalk {
 public:
  OccurrenceWalk(const Recurrence& rule, Occurrence first, int64_t skipTo = kNoSkip)
      : rule_(rule),
        first_(first),
        firstSeconds_(detail::SecondsOf(first.Start)),
        limit_(LastStartAllowed(rule, first.Start)),
        base_(firstSeconds_) {
    detail::SecondsOf(first.End);  // raises for a date-time out of range
    if (const int64_t period = RepeatPeriod(rule); period > 0 && skipTo > firstSeconds_)
      base_ += (skipTo - firstSeconds_) / period * period;
  }

  bool BeyondComputable() const { return beyondComputable_; }

  std::optional<Occurrence> Next() {
    if (produced_ == 0) {
      produced_ = 1;
      return first_;
    }
    if (ended_ || (rule_.Count > 0 && produced_ >= rule_.Count)) return std::nullopt;
    if (!iterator_ && !Start()) return End();
    while (true) {
      const icaltimetype next = icalrecur_iterator_next(iterator_.get());
      if (icaltime_is_null_time(next)) {
        // libical found nothing more up to the end of its range.
        beyondComputable_ = rule_.Count > 0 || !limit_ || *limit_ >= kComputableEnd;
        return End();
      }
      const int64_t seconds =
          detail::SecondsOf(CivilTime{next.year, next.month, next.day, next.hour, next.minute, next.second});
      if (seconds <= firstSeconds_) continue;
      if (limit_ && seconds > *limit_) return End();
      ++produced_;
      const double start = detail::DateTimeOf(seconds);
      return Occurrence{start, start + (first_.End - first_.Start)};
    }
  }

 private:
  std::nullopt_t End() {
    ended_ = true;
    return std::nullopt;
  }

  // False when libical finds the rule can have no occurrence after the first.
  bool Start() {
    const CivilTime civil = detail::CivilOf(base_);
    if (civil.Year > kLastComputableYear) FailBeyondComputable();
    Recurrence bare = rule_;
    bare.Count = 0;
    bare.Until.reset();
    bare.Exceptions.clear();
    const std::string text = ComposeRecurrence(bare).substr(6);  // without "RRULE:"
    const icalrecurrencetype recurrence = icalrecurrencetype_from_string(text.c_str());
    if (recurrence.freq == ICAL_NO_RECURRENCE)
      throw RecurrenceError("libical no acepta la regla de recurrencia \"" + text + "\"");
    icaltimetype start = icaltime_null_time();
    start.year = civil.Year;
    start.month = civil.Month;
    start.day = civil.Day;
    start.hour = civil.Hour;
    start.minute = civil.Minute;
    start.second = civil.Second;
    iterator_.reset(icalrecur_iterator_new(recurrence, start));
    return iterator_ != nullptr;
  }

  const Recurrence& rule_;
  const Occurrence first_;
  const int64_t firstSeconds_;
  const std::optional<int64_t> limit_;  // the last start allowed, if any
  int64_t base_;                        // where libical starts
  std::unique_ptr<icalrecur_iterator, IteratorFree> iterator_;
  int produced_ = 0;
  bool ended_ = false;
  bool beyondComputable_ = false;
};

bool SameSecond(double a, double b) { return detail::SecondsOf(a) == detail::SecondsOf(b); }

// The excluded starts, in seconds, for many look-ups.
class Exclusions {
 public:
  explicit Exclusions(const Recurrence& rule) {
    for (const Occurrence& exception : rule.Exceptions) starts_.push_back(detail::SecondsOf(exception.Start));
    std::sort(starts_.begin(), starts_.end());
  }
  bool Contains(double start) const {
    return !starts_.empty() && std::binary_search(starts_.begin(), starts_.end(), detail::SecondsOf(start));
  }

 private:
  std::vector<int64_t> starts_;
};

bool MeetsWindow(const Occurrence& occurrence, double from, double to) {
  return occurrence.Start < to && (occurrence.End > from || occurrence.Start >= from);
}

}  // namespace

double UnlimitedHorizon(double firstStart) {
  CivilTime civil = detail::CivilOf(detail::SecondsOf(firstStart));
  civil.Year += kUnlimitedRuleYears;
  civil.Day = std::min(civil.Day, platform::os::DaysInMonth(civil.Year, civil.Month));
  return detail::DateTimeOf(detail::SecondsOf(civil));
}

std::vector<Occurrence> ExpandOccurrences(const Recurrence& rule, Occurrence first, double from, double to) {
  std::vector<Occurrence> occurrences;
  const Exclusions excluded(rule);
  // An occurrence that meets the window starts less than its duration before it.
  int64_t skipTo = kNoSkip;
  if (from > first.Start && from < kComputableEndDateTime)
    skipTo = detail::SecondsOf(from) - std::max<int64_t>(0, detail::SecondsOf(first.End) - detail::SecondsOf(first.Start)) - 1;
  OccurrenceWalk walk(rule, first, skipTo);
  while (const std::optional<Occurrence> occurrence = walk.Next()) {
    if (occurrence->Start >= to) break;
    if (MeetsWindow(*occurrence, from, to) && !excluded.Contains(occurrence->Start))
      occurrences.push_back(*occurrence);
  }
  if (walk.BeyondComputable() && to > kComputableEndDateTime) FailBeyondComputable();
  return occurrences;
}

Occurrence RecurrenceSpan(const Recurrence& rule, Occurrence first) {
  Occurrence span = first;
  const Exclusions excluded(rule);
  // A rule with a repeat period and a last start: look back from that start,
  // further each time nothing is found there.
  const int64_t period = RepeatPeriod(rule);
  const std::optional<int64_t> limit = LastStartAllowed(rule, first.Start);
  const int64_t firstSeconds = detail::SecondsOf(first.Start);
  for (int64_t lookback = 64 * period; period > 0 && limit && *limit - lookback > firstSeconds; lookback *= 8) {
    OccurrenceWalk walk(rule, first, *limit - lookback);
    walk.Next();
    std::optional<Occurrence> last;
    while (const std::optional<Occurrence> occurrence = walk.Next())
      if (!excluded.Contains(occurrence->Start)) last = occurrence;
    if (walk.BeyondComputable()) FailBeyondComputable();
    if (last) return {first.Start, std::max(first.End, last->End)};
  }
  OccurrenceWalk walk(rule, first);
  while (const std::optional<Occurrence> occurrence = walk.Next())
    if (!excluded.Contains(occurrence->Start)) span.End = std::max(span.End, occurrence->End);
  if (walk.BeyondComputable()) FailBeyondComputable();
  return span;
}

std::optional<double> Siguiente_Ocurrencia(const Recurrence& rule, Occurrence current) {
  const Exclusions excluded(rule);
  OccurrenceWalk walk(rule, current);
  walk.Next();
  while (const std::optional<Occurrence> occurrence = walk.Next())
    if (!excluded.Contains(occurrence->Start)) return occurrence->Start;
  if (walk.BeyondComputable()) FailBeyondComputable();
  return std::nullopt;
}

bool IsExcluded(const Recurrence& rule, double start) {
  return std::any_of(rule.Exceptions.begin(), rule.Exceptions.end(),
                     [&](const Occurrence& exception) { return SameSecond(exception.Start, start); });
}

bool AddException(Recurrence& rule, Occurrence occurrence) {
  if (detail::SecondsOf(occurrence.End) < detail::SecondsOf(occurrence.Start))
    throw RecurrenceError("Una ocurrencia excluida no puede acabar antes de empezar");
  if (IsExcluded(rule, occurrence.Start)) return false;
  rule.Exceptions.push_back(occurrence);
  return true;
}

bool RemoveException(Recurrence& rule, double start) {
  const auto removed = std::erase_if(rule.Exceptions, [&](const Occurrence& e) { return SameSecond(e.Start, start); });
  return removed > 0;
}

std::vector<Occurrence> ExpandOccurrences(std::string_view text, Occurrence first, double from, double to) {
  if (const std::optional<Recurrence> rule = ParseRecurrence(text)) return ExpandOccurrences(*rule, first, from, to);
  if (MeetsWindow(first, from, to)) return {first};
  return {};
}

Occurrence RecurrenceSpan(std::string_view text, Occurrence first) {
  if (const std::optional<Recurrence> rule = ParseRecurrence(text)) return RecurrenceSpan(*rule, first);
  return first;
}

std::optional<double> Siguiente_Ocurrencia(std::string_view text, Occurrence current) {
  if (const std::optional<Recurrence> rule = ParseRecurrence(text)) return Siguiente_Ocurrencia(*rule, current);
  return std::nullopt;
}

namespace {

Recurrence RuleOf(std::string_view text) {
  std::optional<Recurrence> rule = ParseRecurrence(text);
  if (!rule) throw RecurrenceError("No hay regla de recurrencia a la que añadir o quitar una excepción");
  return std::move(*rule);
}

}  // namespace

std::string ExcludeOccurrence(std::string_view text, Occurrence occurrence) {
  Recurrence rule = RuleOf(text);
  AddException(rule, occurrence);
  return ComposeRecurrence(rule);
}

std::string IncludeOccurrence(std::string_view text, double start) {
  Recurrence rule = RuleOf(text);
  RemoveException(rule, start);
  return ComposeRecurrence(rule);
}

}  // namespace platform::recurrence
