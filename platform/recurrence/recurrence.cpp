// Occurrences of a rule: libical's iterator gives the starts after the first
// occurrence; COUNT, UNTIL, the horizon and the exceptions are applied here.
#include "platform/recurrence/recurrence.h"

#include <libical/ical.h>

#include <algorithm>
#include <cmath>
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

// Every occurrence in start order, excluded ones included, the first one
// given and the rest from libical, up to COUNT, UNTIL or the horizon. When
// the rule may go on beyond the computable years, the walk ends there with
// BeyondComputable() set; the caller decides whether it needed more.
class OccurrenceWalk {
 public:
  OccurrenceWalk(const Recurrence& rule, Occurrence first)
      : rule_(rule), first_(first), firstSeconds_(detail::SecondsOf(first.Start)) {
    detail::SecondsOf(first.End);  // raises for a date-time out of range
    if (rule.Until)
      limit_ = detail::SecondsOf(*rule.Until);
    else if (rule.Count == 0)
      limit_ = detail::SecondsOf(UnlimitedHorizon(first.Start)) - 1;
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
    const CivilTime civil = detail::CivilOf(firstSeconds_);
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
  std::optional<int64_t> limit_;  // the last start allowed, if any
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
  OccurrenceWalk walk(rule, first);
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
