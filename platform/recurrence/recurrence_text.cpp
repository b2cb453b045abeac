// Reading and writing the stored rule text (the grammar is in recurrence.h).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

#include "platform/os/calendar.h"
#include "platform/recurrence/recurrence.h"
#include "platform/recurrence/seconds.h"

namespace platform::recurrence {

namespace {

using detail::CivilTime;

// This and the marker below are compared with text that went through Upper, so they must stay in
// upper case.
constexpr std::string_view kRulePrefix = "RRULE:";
constexpr std::string_view kExceptionsMarker = "#EXDATES:";
constexpr int kMaxInterval = 32767;  // libical keeps it in a short

// In the order of the Frequency enumerators: ReadFrequency casts an index to the enum and
// ComposeRecurrence casts it back.
constexpr std::string_view kFrequencyNames[] = {"HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"};
// Indexed by Weekday - 1.
constexpr std::string_view kWeekdayNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// The part quoted in a message: printable ASCII only, at most 60 characters.
std::string Quoted(std::string_view part) {
  std::string shown;
  for (char c : part.substr(0, 60)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (part.size() > 60) shown += "...";
  return "\"" + shown + "\"";
}

// Being noreturn, it lets a value-returning function such as ReadFrequency end in a call to it.
// Only the quoted part is filtered; the reason goes into the message as given.
[[noreturn]] void Fail(std::string_view reason, std::string_view part) {
  throw RecurrenceError("Texto de recurrencia no válido (" + std::string(reason) + "): " + Quoted(part));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a view into the caller's storage, which must outlive it. A text of blanks alone shrinks
// to empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Converts byte for byte, so a position found in the result is also valid in the original text;
// ParseRecurrence relies on that.
std::string Upper(std::string_view text) {
  std::string upper(text);
  // The cast matters: toupper is undefined for negative char values, which bytes above 0x7F can
  // be.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Splits at `separator`, dropping blank entries.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> items;
  while (true) {
    const size_t at = text.find(separator);
    // With no separator left, `at` is npos and substr takes the whole rest, so the last entry
    // follows the same path as the others.
    const std::string_view item = Trimmed(text.substr(0, at));
    // "MO,,WE" gives MO and WE, and an empty text gives no entries at all.
    if (!item.empty()) items.push_back(item);
    if (at == std::string_view::npos) return items;
    text.remove_prefix(at + 1);
  }
}

// A decimal integer with an optional sign, nothing else.
std::optional<int> ReadInteger(std::string_view text) {
  // from_chars accepts a leading minus but no plus, so the plus of "+1" is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must stop exactly at the end, which refuses "12x"; a number too large for int comes
  // back as an error, not as a wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Has no overflow check: callers pass fixed slices of two or four digits. On failure `value` may
// hold the digits read so far.
bool ReadDigits(std::string_view text, int& value) {
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// YYYYMMDDTHHMMSS, or YYYYMMDD when `dateOnly` may be set.
std::optional<int64_t> ReadDateTime(std::string_view text, bool* dateOnly) {
  CivilTime civil;
  // Settling the length first keeps all the fixed offsets below inside the text.
  if (text.size() != 8 && text.size() != 15) return std::nullopt;
  if (!ReadDigits(text.substr(0, 4), civil.Year) || !ReadDigits(text.substr(4, 2), civil.Month) ||
      !ReadDigits(text.substr(6, 2), civil.Day))
    return std::nullopt;
  // The month is checked before DaysInMonth is called with it. 20240229 passes and 20230229 does
  // not.
  if (civil.Year < 1 || civil.Month < 1 || civil.Month > 12 || civil.Day < 1 ||
      civil.Day > platform::os::DaysInMonth(civil.Year, civil.Month))
    return std::nullopt;
  if (text.size() == 8) {
    // A null `dateOnly` means the caller needs a time of day. ReadException passes null, so a bare
    // date is refused in an exception.
    if (!dateOnly) return std::nullopt;
    *dateOnly = true;
    // Gives the start of the day; ParseRecurrence moves it to the end of the day for UNTIL.
    return detail::SecondsOf(civil);
  }
  if (text[8] != 'T' && text[8] != 't') return std::nullopt;
  if (!ReadDigits(text.substr(9, 2), civil.Hour) || !ReadDigits(text.substr(11, 2), civil.Minute) ||
      !ReadDigits(text.substr(13, 2), civil.Second))
    return std::nullopt;
  // 24:00:00 and a leap second of 60 are refused.
  if (civil.Hour > 23 || civil.Minute > 59 || civil.Second > 59) return std::nullopt;
  if (dateOnly) *dateOnly = false;
  return detail::SecondsOf(civil);
}

// Goes through whole seconds, so a fraction of a second in the double is not written.
std::string DateTimeText(double dateTime) {
  const CivilTime civil = detail::CivilOf(detail::SecondsOf(dateTime));
  char text[32];
  // Zero padding gives a four-digit year the 15 characters that ReadDateTime expects: 5 March
  // 2024, 09:07:00 becomes 20240305T090700.
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", civil.Year, civil.Month, civil.Day, civil.Hour,
                civil.Minute, civil.Second);
  return text;
}

// `value` is what is matched, without regard to case; `part` is the whole "FREQ=..." piece and
// serves only the error message.
Frequency ReadFrequency(std::string_view value, std::string_view part) {
  const std::string upper = Upper(value);
  for (size_t i = 0; i < std::size(kFrequencyNames); ++i)
    if (upper == kFrequencyNames[i]) return static_cast<Frequency>(i);
  Fail("frecuencia desconocida", part);
}

// 0 means that the frequency admits no ordinals.
int MaxOrdinal(Frequency frequency) {
  return frequency == Frequency::Monthly ? 5 : frequency == Frequency::Yearly ? 53 : 0;
}

// The last two characters are the day and whatever precedes them is the ordinal. "-1FR" splits
// into "FR", found at index 5 and so Friday (6), and the ordinal -1.
WeekdayRule ReadWeekday(std::string_view item, std::string_view part) {
  if (item.size() < 2) Fail("día de la semana no válido", part);
  const std::string name = Upper(item.substr(item.size() - 2));
  const auto found = std::find(std::begin(kWeekdayNames), std::end(kWeekdayNames), name);
  if (found == std::end(kWeekdayNames)) Fail("día de la semana no válido", part);
  WeekdayRule rule{.Day = static_cast<Weekday>(found - std::begin(kWeekdayNames) + 1)};
  const std::string_view ordinal = item.substr(0, item.size() - 2);
  if (!ordinal.empty()) {
    const std::optional<int> value = ReadInteger(ordinal);
    // A written 0 is refused because Ordinal 0 already means every such day. The upper limit is
    // left to CheckRule, since FREQ may stand later in the text.
    if (!value || *value == 0) Fail("ordinal no válido", part);
    rule.Ordinal = *value;
  }
  return rule;
}

Occurrence ReadException(std::string_view item) {
  const size_t slash = item.find('/');
  if (slash == std::string_view::npos) Fail("excepción sin \"/\"", item);
  const std::optional<int64_t> start = ReadDateTime(Trimmed(item.substr(0, slash)), nullptr);
  const std::optional<int64_t> end = ReadDateTime(Trimmed(item.substr(slash + 1)), nullptr);
  if (!start || !end) Fail("fecha de excepción no válida", item);
  // Equal start and end are accepted, so an excluded occurrence may be empty.
  if (*end < *start) Fail("excepción que acaba antes de empezar", item);
  return {detail::DateTimeOf(*start), detail::DateTimeOf(*end)};
}

// The ranges a rule must keep; `part` names the offending part.
void CheckRule(const Recurrence& rule) {
  // A negative enum value turns into a huge size_t, so the single comparison below catches both
  // ends of the range.
  const auto kind = static_cast<size_t>(rule.Freq);
  if (kind >= std::size(kFrequencyNames)) Fail("frecuencia desconocida", "FREQ");
  if (rule.Interval < 1 || rule.Interval > kMaxInterval)
    Fail("intervalo fuera de rango", "INTERVAL=" + std::to_string(rule.Interval));
  // 0 is allowed here because it stands for no COUNT; the parser refuses a written COUNT=0.
  if (rule.Count < 0) Fail("número de ocurrencias fuera de rango", "COUNT=" + std::to_string(rule.Count));
  if (rule.Count > 0 && rule.Until) Fail("COUNT y UNTIL no pueden ir juntos", "COUNT");
  for (int month : rule.ByMonth)
    if (month < 1 || month > 12) Fail("mes fuera de rango", "BYMONTH=" + std::to_string(month));
  const int maxOrdinal = MaxOrdinal(rule.Freq);
  for (const WeekdayRule& day : rule.ByDay) {
    const int index = static_cast<int>(day.Day);
    // Must come before the kWeekdayNames look-up below, which would otherwise read outside the
    // array.
    if (index < 1 || index > 7) Fail("día de la semana no válido", "BYDAY");
    const std::string shown = "BYDAY=" + std::to_string(day.Ordinal) + std::string(kWeekdayNames[index - 1]);
    // Tested before the range so that an ordinal in an hourly, daily or weekly rule gets its own
    // message.
    if (day.Ordinal != 0 && maxOrdinal == 0) Fail("ordinal no admitido con esta frecuencia", shown);
    // In a monthly rule 5MO and -5MO pass and 6MO fails.
    if (day.Ordinal < -maxOrdinal || day.Ordinal > maxOrdinal) Fail("ordinal fuera de rango", shown);
  }
}

}  // namespace

std::optional<Recurrence> ParseRecurrence(std::string_view text) {
  text = Trimmed(text);
  if (text.empty()) return std::nullopt;

  std::string_view rulePart = text;
  std::string_view exceptionsPart;
  // Searches an upper-case copy, but the position is used to cut the original. Without a marker
  // the exceptions part stays empty and yields no exceptions.
  const size_t marker = Upper(text).find(kExceptionsMarker);
  if (marker != std::string::npos) {
    rulePart = Trimmed(text.substr(0, marker));
    exceptionsPart = text.substr(marker + kExceptionsMarker.size());
  }
  if (rulePart.size() < kRulePrefix.size() || Upper(rulePart.substr(0, kRulePrefix.size())) != kRulePrefix)
    Fail("falta \"RRULE:\"", rulePart);

  Recurrence rule;
  bool seen[6] = {};  // FREQ, COUNT, UNTIL, INTERVAL, BYMONTH, BYDAY
  // A key's position here is both its slot in `seen` and its case number in the switch, so all
  // three must change together.
  constexpr std::string_view kKeys[] = {"FREQ", "COUNT", "UNTIL", "INTERVAL", "BYMONTH", "BYDAY"};
  // Split drops blank pieces, so a trailing ";" does no harm.
  for (std::string_view part : Split(rulePart.substr(kRulePrefix.size()), ';')) {
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) Fail("parte sin \"=\"", part);
    const std::string key = Upper(Trimmed(part.substr(0, equals)));
    const std::string_view value = Trimmed(part.substr(equals + 1));
    // An unknown key leaves find at the end, which makes the index equal to the size of kKeys.
    const size_t index = std::find(std::begin(kKeys), std::end(kKeys), key) - std::begin(kKeys);
    if (index == std::size(kKeys)) Fail("parte desconocida", part);
    // Refused even when both parts carry the same value.
    if (seen[index]) Fail("parte repetida", part);
    seen[index] = true;
    switch (index) {
      case 0:
        rule.Freq = ReadFrequency(value, part);
        break;
      case 1: {
        const std::optional<int> count = ReadInteger(value);
        if (!count || *count < 1) Fail("número de ocurrencias no válido", part);
        rule.Count = *count;
        break;
      }
      case 2: {
        bool dateOnly = false;
        const std::optional<int64_t> until = ReadDateTime(value, &dateOnly);
        if (!until) Fail("fecha no válida", part);
        // A bare date gains one day less a second: UNTIL=20240131 allows starts up to 31 January
        // at 23:59:59.
        rule.Until = detail::DateTimeOf(dateOnly ? *until + detail::kSecondsPerDay - 1 : *until);
        break;
      }
      case 3: {
        const std::optional<int> interval = ReadInteger(value);
        if (!interval || *interval < 1 || *interval > kMaxInterval) Fail("intervalo no válido", part);
        rule.Interval = *interval;
        break;
      }
      case 4:
        // An empty list adds no months, which is the same as having no BYMONTH. Order and
        // duplicates are kept as written.
        for (std::string_view item : Split(value, ',')) {
          const std::optional<int> month = ReadInteger(item);
          if (!month || *month < 1 || *month > 12) Fail("mes no válido", part);
          rule.ByMonth.push_back(*month);
        }
        break;
      case 5:
        for (std::string_view item : Split(value, ',')) rule.ByDay.push_back(ReadWeekday(item, part));
        break;
    }
  }
  // Freq defaults to Daily, so without this test a text lacking FREQ would pass as a daily rule.
  if (!seen[0]) Fail("falta FREQ", rulePart);
  for (std::string_view item : Split(exceptionsPart, ',')) rule.Exceptions.push_back(ReadException(item));
  // Needs the complete rule: COUNT against UNTIL and ordinals against the frequency can be judged
  // only once all parts, in whatever order, have been read.
  CheckRule(rule);
  return rule;
}

std::string ComposeRecurrence(const Recurrence& rule) {
  // Runs first because the enum values index the name tables below, and so that no rule outside
  // the parser's ranges is written.
  CheckRule(rule);
  std::string text = "RRULE:FREQ=";
  text += kFrequencyNames[static_cast<size_t>(rule.Freq)];
  if (rule.Count > 0) text += ";COUNT=" + std::to_string(rule.Count);
  if (rule.Until) text += ";UNTIL=" + DateTimeText(*rule.Until);
  // An interval of 1 is the default when the part is absent, so nothing is lost by leaving it out.
  if (rule.Interval > 1) text += ";INTERVAL=" + std::to_string(rule.Interval);
  if (!rule.ByMonth.empty()) {
    text += ";BYMONTH=";
    for (size_t i = 0; i < rule.ByMonth.size(); ++i) text += (i ? "," : "") + std::to_string(rule.ByMonth[i]);
  }
  if (!rule.ByDay.empty()) {
    text += ";BYDAY=";
    for (size_t i = 0; i < rule.ByDay.size(); ++i) {
      if (i) text += ",";
      // A negative ordinal brings its own sign, as in "-1FR"; a positive one is written without a
      // plus, so "+1MO" comes back as "1MO".
      if (rule.ByDay[i].Ordinal != 0) text += std::to_string(rule.ByDay[i].Ordinal);
      text += kWeekdayNames[static_cast<int>(rule.ByDay[i].Day) - 1];
    }
  }
  if (!rule.Exceptions.empty()) {
    text += kExceptionsMarker;
    for (size_t i = 0; i < rule.Exceptions.size(); ++i) {
      const Occurrence& exception = rule.Exceptions[i];
      // CheckRule does not look at exceptions. The comparison uses the whole seconds that get
      // written, matching the test ReadException makes when the text is read back.
      if (detail::SecondsOf(exception.End) < detail::SecondsOf(exception.Start))
        Fail("excepción que acaba antes de empezar", "#EXDATES");
      if (i) text += ",";
      text += DateTimeText(exception.Start) + "/" + DateTimeText(exception.End);
    }
  }
  return text;
}

}  // namespace platform::recurrence
