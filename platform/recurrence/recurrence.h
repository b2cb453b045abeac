// Recurrence rules of periodic tasks: the rule text a task stores, and the
// occurrences it generates.
//
// The stored text is one rule followed by the excluded occurrences:
//
//   RRULE:FREQ=WEEKLY;COUNT=10;INTERVAL=2;BYDAY=MO,WE#EXDATES:20240108T100000/20240108T110000
//
//   FREQ       HOURLY, DAILY, WEEKLY, MONTHLY or YEARLY; always first.
//   COUNT      occurrences in all, the first one and excluded ones included.
//   UNTIL      date-time of the last possible start (inclusive).
//   INTERVAL   every n-th period; written only when above 1.
//   BYMONTH    months 1..12, comma-separated.
//   BYDAY      MO, TU, WE, TH, FR, SA, SU, comma-separated, each with an
//              optional ordinal in MONTHLY (1..5, -1..-5) and YEARLY
//              (1..53, -1..-53) rules: -1FR is the last Friday.
//   #EXDATES:  excluded occurrences, comma-separated start "/" end pairs.
//
// Date-times in the text are local, in the basic form YYYYMMDDTHHMMSS
// (seconds; no zone). Written texts always use that form, the parts in the
// order above, "#EXDATES:" only when there are exceptions; any text written
// here reads back and is written again byte for byte. Reading is lenient
// where nothing is lost: any part order, lower case, "+1MO", "INTERVAL=1",
// blanks around the text and before "#EXDATES:", empty list entries, and a
// date-only UNTIL (the whole day: YYYYMMDD reads as that day at 23:59:59).
// Anything else (an unknown or repeated part, COUNT with UNTIL, a value out
// of range, a malformed date) raises RecurrenceError naming the bad part.
// An empty text means no recurrence.
//
// Occurrences are start/end pairs. The first is always the one given (a
// task's current occurrence); the rule generates the later ones with the
// first's duration. libical's recurrence iterator computes the starts; this
// file adds the first occurrence, COUNT, UNTIL, the horizon and the
// exceptions around it. An occurrence is excluded when an exception has its
// start (to the second); excluded occurrences never appear in expansions,
// spans or next occurrences, but still count toward COUNT.
//
// A rule with neither COUNT nor UNTIL generates occurrences up to
// UnlimitedHorizon(first start), kUnlimitedRuleYears later; every caller sees
// the same horizon. libical computes no date after year
// kLastComputableYear: a rule that needs one raises RecurrenceError.
//
// Date-times are doubles counting days from 30 December 1899 (fraction = time
// of day, local time). Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/exceptions.h"

namespace platform::recurrence {

// A text that does not read as a rule, or a rule that cannot be computed.
// The message is Spanish and names the bad part.
class RecurrenceError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

enum class Frequency { Hourly, Daily, Weekly, Monthly, Yearly };

// Numbered as platform::os::DayOfWeekFromDays numbers them.
enum class Weekday { Sunday = 1, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

struct WeekdayRule {
  Weekday Day = Weekday::Monday;
  int Ordinal = 0;  // 0 every such day; n the n-th, -n the n-th from the end
  bool operator==(const WeekdayRule&) const = default;
};

struct Occurrence {
  double Start = 0;
  double End = 0;
  bool operator==(const Occurrence&) const = default;
};

struct Recurrence {
  Frequency Freq = Frequency::Daily;
  int Interval = 1;             // 1..32767
  int Count = 0;                // 0: no COUNT
  std::optional<double> Until;  // not with Count
  std::vector<int> ByMonth;
  std::vector<WeekdayRule> ByDay;
  std::vector<Occurrence> Exceptions;  // in the order added
  bool operator==(const Recurrence&) const = default;
};

// Years after the first start that a rule without COUNT and UNTIL runs.
inline constexpr int kUnlimitedRuleYears = 10;
// The last year libical computes occurrences in.
inline constexpr int kLastComputableYear = 2582;

// The rule of a stored text; nullopt for an empty (or blank) text. Raises
// RecurrenceError for a malformed one.
std::optional<Recurrence> ParseRecurrence(std::string_view text);
// The stored text of a rule; raises RecurrenceError when the rule breaks the
// ranges above (ParseRecurrence accepts every text written here).
std::string ComposeRecurrence(const Recurrence& rule);

// The first start plus kUnlimitedRuleYears years (29 February becomes 28
// February), same time of day. Occurrences of an unlimited rule start before
// it.
double UnlimitedHorizon(double firstStart);

// The occurrences, exceptions left out, that meet the window [from, to): a
// start before `to` and an end after `from` (or, for an empty occurrence, a
// start at or after `from`). In start order.
std::vector<Occurrence> ExpandOccurrences(const Recurrence& rule, Occurrence first, double from, double to);

// First and last instants of all occurrences: the first start, and the
// latest end of an occurrence not excluded (first.End when none is later).
Occurrence RecurrenceSpan(const Recurrence& rule, Occurrence first);

// The start of the occurrence after `current` (the first one generated from
// it), exceptions skipped; nullopt when the rule ends with `current`.
std::optional<double> Siguiente_Ocurrencia(const Recurrence& rule, Occurrence current);

// Whether an exception has this start (to the second).
bool IsExcluded(const Recurrence& rule, double start);
// Excludes an occurrence; false (and nothing changes) when one with its start
// is already excluded.
bool AddException(Recurrence& rule, Occurrence occurrence);
// Gives back the occurrences excluded with this start; false when none was.
bool RemoveException(Recurrence& rule, double start);

// The same operations on a stored text. An empty text is no rule: the task
// has its one occurrence `first`. ExcludeOccurrence and IncludeOccurrence
// raise RecurrenceError for an empty text.
std::vector<Occurrence> ExpandOccurrences(std::string_view text, Occurrence first, double from, double to);
Occurrence RecurrenceSpan(std::string_view text, Occurrence first);
std::optional<double> Siguiente_Ocurrencia(std::string_view text, Occurrence current);
std::string ExcludeOccurrence(std::string_view text, Occurrence occurrence);
std::string IncludeOccurrence(std::string_view text, double start);

}  // namespace platform::recurrence
