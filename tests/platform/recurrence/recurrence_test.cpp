/*
 * Tests the engine that keeps a recurrence rule and its excluded occurrences in one text and turns
 * them into dated occurrences. Small helpers convert between readable text and day-number doubles,
 * so that the tables can be compared to the minute. Some tests follow a text through parsing and
 * composing; others hand a text and its first occurrence to the calls that expand a window, find
 * the span or find the next start. The first occurrence anchors the series, even when the rule
 * would not produce it. Bad texts, rules and dates must surface as RecurrenceError.
 */
#include "platform/recurrence/recurrence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include "platform/os/calendar.h"

namespace platform::recurrence {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// "2024-01-31 10:00" or "2024-01-31 10:00:30" as a date-time.
double T(const char* text) {
  // Seconds are optional: a text that stops at the minute reads five fields and leaves second at
  // 0.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const int read = std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second);
  EXPECT_GE(read, 5) << text;
  // Whole days plus a fraction of a day: 10:00 adds 36000 / 86400, about 0.4167.
  return static_cast<double>(platform::os::DaysFromCivil(year, month, day)) +
         (hour * 3600 + minute * 60 + second) / 86400.0;
}

// The other way, to the minute.
std::string Shown(double dateTime) {
  // Rounding can reach a full day: 23:59:40 gives 1440 minutes, so minutes / 1440 moves the date
  // on by one and minutes % 1440 shows 00:00.
  const double days = std::floor(dateTime);
  const long minutes = std::lround((dateTime - days) * 1440);
  int year = 0, month = 0, day = 0;
  platform::os::CivilFromDays(static_cast<int64_t>(days) + minutes / 1440, year, month, day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02ld:%02ld", year, month, day, minutes % 1440 / 60, minutes % 60);
  return text;
}

std::string Shown(const Occurrence& occurrence) {
  return Shown(occurrence.Start) + " - " + Shown(occurrence.End);
}

// Comparing starts as text hides the last-bit differences that day fractions pick up, and makes a
// failed match readable.
std::vector<std::string> Starts(const std::vector<Occurrence>& occurrences) {
  std::vector<std::string> starts;
  for (const Occurrence& occurrence : occurrences) starts.push_back(Shown(occurrence.Start));
  return starts;
}

// One hour is 1/24 of a day; the exception texts in the tables, such as T100000 to T110000, rely
// on this length.
Occurrence Hour(const char* start) { return {T(start), T(start) + 1.0 / 24}; }

// Each row gives a rule, its first occurrence, a window and the starts expected in it. In the
// window row, 3 January 10:00 to 11:00 is kept because it ends after 10:30, while 5 January is
// left out because it starts exactly at the window's end. In the COUNT=4 row the excluded 2
// January uses up one of the four, so three starts remain and 5 January is not added to make up
// for it.
TEST(Recurrence, RuleTextsExpandToTheirOccurrences) {
  const struct {
    const char* text;
    const char* first;  // an hour long
    const char* from;
    const char* to;
    std::vector<std::string> starts;
  } cases[] = {
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE", "2024-01-03 10:00", "2024-01-01 00:00", "2024-01-18 00:00",
       {"2024-01-03 10:00", "2024-01-08 10:00", "2024-01-10 10:00", "2024-01-15 10:00", "2024-01-17 10:00"}},
      // A first occurrence off the rule is still the first.
      {"RRULE:FREQ=WEEKLY;BYDAY=MO", "2024-01-03 10:00", "2024-01-01 00:00", "2024-01-16 00:00",
       {"2024-01-03 10:00", "2024-01-08 10:00", "2024-01-15 10:00"}},
      // Months without a 31st are skipped.
      {"RRULE:FREQ=MONTHLY", "2024-01-31 10:00", "2024-01-01 00:00", "2024-09-01 00:00",
       {"2024-01-31 10:00", "2024-03-31 10:00", "2024-05-31 10:00", "2024-07-31 10:00", "2024-08-31 10:00"}},
      {"RRULE:FREQ=MONTHLY;BYDAY=-1FR", "2024-01-26 09:00", "2024-01-01 00:00", "2024-05-01 00:00",
       {"2024-01-26 09:00", "2024-02-23 09:00", "2024-03-29 09:00", "2024-04-26 09:00"}},
      {"RRULE:FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU", "2024-01-09 09:00", "2024-01-01 00:00", "2024-06-01 00:00",
       {"2024-01-09 09:00", "2024-03-12 09:00", "2024-05-14 09:00"}},
      {"RRULE:FREQ=YEARLY;BYMONTH=2;BYDAY=-1FR", "2024-02-23 09:00", "2024-01-01 00:00", "2027-01-01 00:00",
       {"2024-02-23 09:00", "2025-02-28 09:00", "2026-02-27 09:00"}},
      {"RRULE:FREQ=YEARLY", "2024-02-29 09:00", "2024-01-01 00:00", "2029-01-01 00:00",
       {"2024-02-29 09:00", "2028-02-29 09:00"}},
      {"RRULE:FREQ=DAILY;COUNT=3", "2024-01-01 10:00", "2023-01-01 00:00", "2025-01-01 00:00",
       {"2024-01-01 10:00", "2024-01-02 10:00", "2024-01-03 10:00"}},
      // UNTIL is the last start allowed; a date alone allows its whole day.
      {"RRULE:FREQ=DAILY;UNTIL=20240103T100000", "2024-01-01 10:00", "2023-01-01 00:00", "2025-01-01 00:00",
       {"2024-01-01 10:00", "2024-01-02 10:00", "2024-01-03 10:00"}},
      {"RRULE:FREQ=DAILY;UNTIL=20240103T095959", "2024-01-01 10:00", "2023-01-01 00:00", "2025-01-01 00:00",
       {"2024-01-01 10:00", "2024-01-02 10:00"}},
      {"RRULE:FREQ=DAILY;UNTIL=20240103", "2024-01-01 10:00", "2023-01-01 00:00", "2025-01-01 00:00",
       {"2024-01-01 10:00", "2024-01-02 10:00", "2024-01-03 10:00"}},
      {"RRULE:FREQ=WEEKLY;INTERVAL=2", "2024-01-01 10:00", "2024-01-01 00:00", "2024-02-01 00:00",
       {"2024-01-01 10:00", "2024-01-15 10:00", "2024-01-29 10:00"}},
      {"RRULE:FREQ=HOURLY;INTERVAL=3;COUNT=3", "2024-01-01 22:00", "2024-01-01 00:00", "2024-02-01 00:00",
       {"2024-01-01 22:00", "2024-01-02 01:00", "2024-01-02 04:00"}},
      {"RRULE:FREQ=DAILY;BYDAY=SA,SU;BYMONTH=3", "2024-03-01 10:00", "2024-01-01 00:00", "2024-03-11 00:00",
       {"2024-03-01 10:00", "2024-03-02 10:00", "2024-03-03 10:00", "2024-03-09 10:00", "2024-03-10 10:00"}},
      // Excluded occurrences still count toward COUNT.
      {"RRULE:FREQ=DAILY;COUNT=4#EXDATES:20240102T100000/20240102T110000", "2024-01-01 10:00", "2023-01-01 00:00",
       "2025-01-01 00:00", {"2024-01-01 10:00", "2024-01-03 10:00", "2024-01-04 10:00"}},
      {"RRULE:FREQ=WEEKLY#EXDATES:20240108T100000/20240108T110000,20240122T100000/20240122T110000",
       "2024-01-01 10:00", "2024-01-01 00:00", "2024-02-01 00:00",
       {"2024-01-01 10:00", "2024-01-15 10:00", "2024-01-29 10:00"}},
      // The window keeps what it meets: the start is before its end, the end after its start.
      {"RRULE:FREQ=DAILY", "2024-01-01 10:00", "2024-01-03 10:30", "2024-01-05 10:00",
       {"2024-01-03 10:00", "2024-01-04 10:00"}},
      // An empty text is the one occurrence.
      {"", "2024-01-01 10:00", "2024-01-01 00:00", "2024-02-01 00:00", {"2024-01-01 10:00"}},
      {"", "2024-01-01 10:00", "2024-01-01 11:00", "2024-02-01 00:00", {}},
  };
  for (const auto& c : cases) {
    // Names the rule in a failure, since the rows share the same assertions.
    SCOPED_TRACE(std::string(c.text) + " from " + c.first);
    const std::vector<Occurrence> occurrences = ExpandOccurrences(c.text, Hour(c.first), T(c.from), T(c.to));
    EXPECT_THAT(Starts(occurrences), ElementsAreArray(c.starts));
    // The tolerance is in days: 1e-9 is under a tenth of a millisecond.
    for (const Occurrence& occurrence : occurrences) EXPECT_NEAR(occurrence.End - occurrence.Start, 1.0 / 24, 1e-9);
  }
}

// The first occurrence comes back untouched, with its 0.3 s fraction, while the second starts on
// the whole second. The duration is carried over exactly, 2 h 15 min 19.7 s, so the second end is
// not on a whole second either.
TEST(Recurrence, FirstOccurrenceKeepsItsExactInstantsAndLaterOnesTheirDuration) {
  const Occurrence first{T("2024-01-01 10:00") + 0.3 / 86400, T("2024-01-01 12:15:20")};
  // A window from day 0 lies far before the first occurrence, so here COUNT alone limits the
  // result.
  const auto occurrences = ExpandOccurrences("RRULE:FREQ=DAILY;COUNT=2", first, 0, T("2030-01-01 00:00"));
  ASSERT_EQ(occurrences.size(), 2u);
  EXPECT_EQ(occurrences[0], first);
  EXPECT_EQ(occurrences[1].Start, T("2024-01-02 10:00"));
  EXPECT_DOUBLE_EQ(occurrences[1].End - occurrences[1].Start, first.End - first.Start);
}

// These texts are already in the stored form: FREQ, then COUNT or UNTIL, INTERVAL, BYMONTH and
// BYDAY, with the exceptions last. Lists keep the order they were written in, so BYMONTH=12,1,6
// must not come back sorted. A change to the order of the parts would rewrite texts that nobody
// edited.
TEST(Recurrence, TextsWrittenReadBackByteForByte) {
  const char* texts[] = {
      "RRULE:FREQ=DAILY",
      "RRULE:FREQ=WEEKLY;INTERVAL=2",
      "RRULE:FREQ=MONTHLY;INTERVAL=3",
      "RRULE:FREQ=YEARLY",
      "RRULE:FREQ=HOURLY;COUNT=8;INTERVAL=2",
      "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR",
      "RRULE:FREQ=WEEKLY;UNTIL=20241231T235959;BYDAY=TU,TH",
      "RRULE:FREQ=MONTHLY;COUNT=12;BYDAY=-1FR",
      "RRULE:FREQ=MONTHLY;BYDAY=1MO,1TU,1WE,1TH,1FR",
      "RRULE:FREQ=YEARLY;BYMONTH=2;BYDAY=-1FR",
      "RRULE:FREQ=YEARLY;BYMONTH=12,1,6;BYDAY=-53SU,53SA",
      "RRULE:FREQ=DAILY;UNTIL=20250630T180000;INTERVAL=5;BYMONTH=1,6,12;BYDAY=SA,SU",
      "RRULE:FREQ=DAILY#EXDATES:20240102T100000/20240102T110000",
      "RRULE:FREQ=MONTHLY;UNTIL=20251231T235959;INTERVAL=3;BYMONTH=1,6,12;BYDAY=2TU,-1FR"
      "#EXDATES:20240109T100000/20240109T113000,20240312T100000/20240312T113000,00010101T000000/99991231T235959",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::optional<Recurrence> rule = ParseRecurrence(text);
    ASSERT_TRUE(rule);
    EXPECT_EQ(ComposeRecurrence(*rule), text);
    // Comparing the rules themselves also catches a field that is lost or altered without showing
    // in the text.
    EXPECT_EQ(ParseRecurrence(ComposeRecurrence(*rule)), rule);
  }
}

// Reading accepts lower case, spaces, line breaks, a leading plus, parts in another order and
// trailing separators; writing uses one form for them all. Defaults disappear on the way:
// interval=1 and an empty exception list are not written. A bare UNTIL date is stored as the last
// second of its day, 20240229 becoming 20240229T235959.
TEST(Recurrence, LenientFormsReadAndAreWrittenInTheStoredForm) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {" rrule:freq=monthly;byday=+1mo , -1su;interval=1 \r\n#exdates: 20240101t100000 / 20240101t110000 , ",
       "RRULE:FREQ=MONTHLY;BYDAY=1MO,-1SU#EXDATES:20240101T100000/20240101T110000"},
      {"RRULE:INTERVAL=2;BYDAY=MO;FREQ=WEEKLY;COUNT=4;", "RRULE:FREQ=WEEKLY;COUNT=4;INTERVAL=2;BYDAY=MO"},
      {"RRULE:FREQ=DAILY#EXDATES:", "RRULE:FREQ=DAILY"},
      {"RRULE:FREQ=DAILY;UNTIL=20240229", "RRULE:FREQ=DAILY;UNTIL=20240229T235959"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Recurrence> rule = ParseRecurrence(c.text);
    ASSERT_TRUE(rule);
    EXPECT_EQ(ComposeRecurrence(*rule), c.written);
  }
  // A blank text is not an error: it gives no rule, which the expanding calls take as a single
  // occurrence.
  EXPECT_FALSE(ParseRecurrence(""));
  EXPECT_FALSE(ParseRecurrence(" \r\n"));
}

// The message has to quote the piece at fault, so a user can find it in a long text. Refusals
// cover both grammar and meaning: 30 February, hour 24, a trailing Z, COUNT together with UNTIL,
// and an exception that ends before it starts. Numbered weekdays depend on the frequency: 1MO is
// refused for weekly rules, and 6MO for monthly ones, as no month has six Mondays.
TEST(Recurrence, MalformedTextsAreRefusedNamingTheBadPart) {
  const struct {
    const char* text;
    const char* named;
  } cases[] = {
      {"FREQ=DAILY", "\"FREQ=DAILY\""},
      {"#EXDATES:20240101T100000/20240101T110000", "RRULE:"},
      {"RRULE:", "falta FREQ"},
      {"RRULE:COUNT=3", "falta FREQ"},
      {"RRULE:FREQ=SECONDLY", "\"FREQ=SECONDLY\""},
      {"RRULE:FREQ=DAILY;BYSETPOS=1", "\"BYSETPOS=1\""},
      {"RRULE:FREQ=DAILY;COUNT", "\"COUNT\""},
      {"RRULE:FREQ=DAILY;FREQ=WEEKLY", "repetida"},
      {"RRULE:FREQ=DAILY;COUNT=0", "\"COUNT=0\""},
      {"RRULE:FREQ=DAILY;COUNT=3x", "\"COUNT=3x\""},
      {"RRULE:FREQ=DAILY;COUNT=99999999999", "\"COUNT=99999999999\""},
      {"RRULE:FREQ=DAILY;COUNT=2;UNTIL=20240101T000000", "COUNT y UNTIL"},
      {"RRULE:FREQ=DAILY;UNTIL=20240230T000000", "\"UNTIL=20240230T000000\""},
      {"RRULE:FREQ=DAILY;UNTIL=2024-01-01", "\"UNTIL=2024-01-01\""},
      {"RRULE:FREQ=DAILY;UNTIL=20240101T000000Z", "\"UNTIL=20240101T000000Z\""},
      {"RRULE:FREQ=DAILY;UNTIL=20240101T240000", "\"UNTIL=20240101T240000\""},
      {"RRULE:FREQ=DAILY;INTERVAL=0", "\"INTERVAL=0\""},
      {"RRULE:FREQ=DAILY;INTERVAL=40000", "\"INTERVAL=40000\""},
      {"RRULE:FREQ=YEARLY;BYMONTH=1,13", "\"BYMONTH=1,13\""},
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,XX", "\"BYDAY=MO,XX\""},
      {"RRULE:FREQ=WEEKLY;BYDAY=1MO", "BYDAY=1MO"},
      {"RRULE:FREQ=DAILY;BYDAY=-1FR", "BYDAY=-1FR"},
      {"RRULE:FREQ=MONTHLY;BYDAY=6MO", "BYDAY=6MO"},
      {"RRULE:FREQ=MONTHLY;BYDAY=0MO", "\"BYDAY=0MO\""},
      {"RRULE:FREQ=DAILY#EXDATES:20240101T100000", "\"20240101T100000\""},
      {"RRULE:FREQ=DAILY#EXDATES:20240101T100000/tarde", "\"20240101T100000/tarde\""},
      {"RRULE:FREQ=DAILY#EXDATES:20240101T110000/20240101T100000", "\"20240101T110000/20240101T100000\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseRecurrence(c.text);
      // Reached only when no exception came. It records the failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const RecurrenceError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.named));
      EXPECT_THAT(error.what(), HasSubstr("Texto de recurrencia no válido"));
    }
  }
}

// Random damage to stored texts: every result reads or is refused with
// RecurrenceError, and what reads is written back in a form that reads the same.
TEST(Recurrence, DamagedTextsNeverCrash) {
  const std::string seeds[] = {
      "RRULE:FREQ=MONTHLY;UNTIL=20251231T235959;INTERVAL=3;BYMONTH=1,6,12;BYDAY=2TU,-1FR"
      "#EXDATES:20240109T100000/20240109T113000",
      "RRULE:FREQ=YEARLY;COUNT=5;BYMONTH=2;BYDAY=-1FR",
  };
  static const char kAlphabet[] = "RULEFQ=;:,#/-+0123456789TZAYMOWHDSX \x00\xff";
  // The length is passed explicitly because the alphabet contains a zero byte, where a plain C
  // string would end; the - 1 drops the literal's own terminator.
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  // The fixed seed repeats the same sequence of damage, so a failing text turns up again on the
  // next run.
  std::mt19937 random(7);
  int read = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[round % 2];
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      // The position may be one past the end: an insertion there appends, while erasing or
      // overwriting there does nothing.
      const size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text.insert(at, 1, c); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = c; break;
      }
    }
    try {
      const std::optional<Recurrence> rule = ParseRecurrence(text);
      // Counts texts that gave no rule as well as those that gave one, since neither was refused.
      ++read;
      if (rule) {
        const std::string written = ComposeRecurrence(*rule);
        // The damaged text may be one of the lenient forms, so it is the written form, not the
        // text, that has to survive another round.
        ASSERT_EQ(ComposeRecurrence(*ParseRecurrence(written)), written) << text;
        // A rule can parse and still describe dates that cannot be computed, so the span may throw
        // too; the same handler takes it.
        if (round % 50 == 0) RecurrenceSpan(*rule, Hour("2024-01-09 10:00"));
      }
    } catch (const RecurrenceError& error) {
      // Matches one word rather than the whole parsing prefix, because errors from composing and
      // from the span arrive here as well.
      ASSERT_THAT(error.what(), HasSubstr("recurrencia"));
    }
  }
  // Without this the test would pass even if the parser refused everything.
  EXPECT_GT(read, 0);
}

// A rule built in code has not been through the parser, so composing must check the same limits
// itself. Otherwise a text could be stored that can no longer be read.
TEST(Recurrence, ComposeRefusesRulesOutOfRange) {
  const std::function<void(Recurrence&)> breakages[] = {
      [](Recurrence& rule) { rule.Interval = 0; },
      [](Recurrence& rule) { rule.Count = -1; },
      [](Recurrence& rule) { rule.Count = 3, rule.Until = T("2024-01-01 00:00"); },
      [](Recurrence& rule) { rule.Until = NAN; },
      [](Recurrence& rule) { rule.ByMonth = {0}; },
      [](Recurrence& rule) { rule.Freq = Frequency::Weekly, rule.ByDay = {{Weekday::Friday, -1}}; },
      [](Recurrence& rule) { rule.Freq = Frequency::Monthly, rule.ByDay = {{Weekday::Friday, 6}}; },
      [](Recurrence& rule) { rule.ByDay = {{static_cast<Weekday>(8), 0}}; },
      [](Recurrence& rule) { rule.Exceptions = {{T("2024-01-01 10:00"), T("2024-01-01 09:00")}}; },
      [](Recurrence& rule) { rule.Exceptions = {{T("2024-01-01 10:00"), 1e9}}; },
  };
  for (size_t i = 0; i < std::size(breakages); ++i) {
    // A fresh rule for each breakage, so that one fault cannot hide behind the one before.
    Recurrence rule;
    breakages[i](rule);
    EXPECT_THROW(ComposeRecurrence(rule), RecurrenceError) << i;
  }
  Recurrence rule;
  rule.Freq = Frequency::Monthly;
  // Ordinal 0 stands for a plain weekday and is written without a number, though the text form 0MO
  // is refused.
  rule.ByDay = {{Weekday::Friday, -1}, {Weekday::Sunday, 0}};
  EXPECT_EQ(ComposeRecurrence(rule), "RRULE:FREQ=MONTHLY;BYDAY=-1FR,SU");
}

// A rule with neither COUNT nor UNTIL still needs an end for its span. The horizon is the same
// date and time ten years after the first start, and 29 February falls back to the 28th when the
// target year is not a leap year.
TEST(Recurrence, UnlimitedRulesRunToTheOneHorizon) {
  EXPECT_EQ(kUnlimitedRuleYears, 10);
  EXPECT_EQ(UnlimitedHorizon(T("2024-01-01 10:00")), T("2034-01-01 10:00"));
  EXPECT_EQ(UnlimitedHorizon(T("2024-02-29 10:00")), T("2034-02-28 10:00"));

  // 1 January 2034 is a Sunday: the last Monday before it is 26 December.
  EXPECT_EQ(Shown(RecurrenceSpan("RRULE:FREQ=WEEKLY", Hour("2024-01-01 10:00"))),
            "2024-01-01 10:00 - 2033-12-26 11:00");
  // An occurrence starting at the horizon is beyond it.
  EXPECT_EQ(Shown(RecurrenceSpan("RRULE:FREQ=DAILY", Hour("2024-01-01 10:00"))),
            "2024-01-01 10:00 - 2033-12-31 11:00");
  // The window runs to 2100, yet the starts stop at ten, 2024 to 2033: the one on 1 January 2034
  // at 10:00 falls on the horizon itself.
  EXPECT_THAT(Starts(ExpandOccurrences("RRULE:FREQ=YEARLY", Hour("2024-01-01 10:00"), 0, T("2100-01-01 00:00"))),
              ::testing::SizeIs(10));
}

// Hourly, daily and weekly rules without COUNT start libical near the window
// or the horizon; what they give must match the whole series walked from the
// first occurrence.
TEST(Recurrence, WindowsAndSpansAgreeWithTheWholeSeries) {
  const char* texts[] = {
      "RRULE:FREQ=HOURLY",
      "RRULE:FREQ=HOURLY;INTERVAL=7",
      "RRULE:FREQ=HOURLY;INTERVAL=5;BYMONTH=2,11;BYDAY=MO,FR",
      "RRULE:FREQ=DAILY;INTERVAL=3",
      "RRULE:FREQ=DAILY;BYMONTH=3",
      "RRULE:FREQ=DAILY;UNTIL=20270615T000000;INTERVAL=2;BYDAY=SA",
      "RRULE:FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,TH",
      "RRULE:FREQ=WEEKLY;INTERVAL=2;BYMONTH=12;BYDAY=SU",
      "RRULE:FREQ=WEEKLY;BYDAY=TU#EXDATES:20331227T103000/20331227T130000,20331220T103000/20331220T130000",
      "RRULE:FREQ=DAILY;UNTIL=20240106T235959"
      "#EXDATES:20240104T103000/20240104T130000,20240105T103000/20240105T130000,20240106T103000/20240106T130000",
      "RRULE:FREQ=MONTHLY;BYDAY=-1FR",
  };
  // An occurrence lasts two and a half hours, longer than the narrowest windows below, so some
  // windows can lie wholly inside one. Several of the rules do not produce a Wednesday, which also
  // tests a first occurrence off the rule.
  const Occurrence first{T("2024-01-03 10:30"), T("2024-01-03 13:00")};  // a Wednesday
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The reference list: its window opens at the first start, so there is nothing to skip, and
    // closes a day after the horizon, so that the horizon and not the window ends it.
    const std::vector<Occurrence> whole =
        ExpandOccurrences(text, first, first.Start, UnlimitedHorizon(first.Start) + 1);
    ASSERT_FALSE(whole.empty());
    // The span has to end where the last listed occurrence ends, although it is found by another
    // route.
    EXPECT_EQ(Shown(RecurrenceSpan(text, first)), Shown(first.Start) + " - " + Shown(whole.back().End));
    for (int k = 0; k < 60; ++k) {
      // Sixty windows spread over about 3621 of the 3653 days up to the horizon. The odd step and
      // the added hours vary the time of day, and the widths run from 0.01 day, about 14 minutes,
      // to 5.21 days.
      const double from = first.Start + k * 61.37 + (k % 7) / 24.0;
      const double to = from + (k % 5) * 1.3 + 0.01;
      std::vector<std::string> expected;
      // Both comparisons are strict: an occurrence that only touches an edge of the window is not
      // in it.
      for (const Occurrence& occurrence : whole)
        if (occurrence.Start < to && occurrence.End > from) expected.push_back(Shown(occurrence.Start));
      ASSERT_THAT(Starts(ExpandOccurrences(text, first, from, to)), ElementsAreArray(expected)) << k;
    }
  }
  // The Tuesdays 27 and 20 December are excluded, and 3 January 2034 at 10:30 is the horizon
  // itself, which leaves 13 December as the last. The search back from the horizon must step over
  // more than one exception.
  EXPECT_EQ(Shown(RecurrenceSpan(texts[8], first)), "2024-01-03 10:30 - 2033-12-13 13:00");
  // Here the exceptions remove everything after the first occurrence, so the span shrinks to that
  // one.
  EXPECT_EQ(Shown(RecurrenceSpan(texts[9], first)), "2024-01-03 10:30 - 2024-01-03 13:00");
}

// The span runs from the first start to the end of the last occurrence that is not excluded. With
// COUNT=3 and the third excluded it ends on the 2nd. A monthly rule from the 31st with UNTIL on 30
// April ends on 31 March, as April has no 31st. An UNTIL before the first occurrence still leaves
// that occurrence.
TEST(Recurrence, SpanCoversTheOccurrencesNotExcluded) {
  const struct {
    const char* text;
    const char* first;
    const char* last;  // the end of the last occurrence
  } cases[] = {
      {"", "2024-01-01 10:00", "2024-01-01 11:00"},
      {"RRULE:FREQ=DAILY;COUNT=3", "2024-01-01 10:00", "2024-01-03 11:00"},
      {"RRULE:FREQ=DAILY;COUNT=3#EXDATES:20240103T100000/20240103T110000", "2024-01-01 10:00", "2024-01-02 11:00"},
      {"RRULE:FREQ=MONTHLY;UNTIL=20240430T235959", "2024-01-31 10:00", "2024-03-31 11:00"},
      {"RRULE:FREQ=DAILY;UNTIL=20231231T000000", "2024-01-01 10:00", "2024-01-01 11:00"},
      {"RRULE:FREQ=DAILY;COUNT=1", "2024-01-01 10:00", "2024-01-01 11:00"},
      // No 30 February ever: the first occurrence alone.
      {"RRULE:FREQ=YEARLY;BYMONTH=2", "2024-01-30 10:00", "2024-01-30 11:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Occurrence span = RecurrenceSpan(c.text, Hour(c.first));
    EXPECT_EQ(span.Start, T(c.first));
    EXPECT_EQ(Shown(span.End), c.last);
  }
}

// The call is given a single occurrence, so the series is anchored there and COUNT is counted from
// it. With COUNT=2 and the second excluded nothing follows, because an excluded occurrence still
// uses up its place.
TEST(Recurrence, NextOccurrenceSkipsExceptionsAndEndsWithTheRule) {
  const struct {
    const char* text;
    const char* current;
    std::optional<std::string> next;
  } cases[] = {
      {"RRULE:FREQ=DAILY", "2024-01-01 10:00", "2024-01-02 10:00"},
      {"RRULE:FREQ=DAILY#EXDATES:20240102T100000/20240102T110000", "2024-01-01 10:00", "2024-01-03 10:00"},
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,TH", "2024-01-01 10:00", "2024-01-04 10:00"},
      {"RRULE:FREQ=MONTHLY", "2024-01-31 10:00", "2024-03-31 10:00"},
      {"RRULE:FREQ=DAILY;COUNT=2#EXDATES:20240102T100000/20240102T110000", "2024-01-01 10:00", std::nullopt},
      {"RRULE:FREQ=DAILY;COUNT=1", "2024-01-01 10:00", std::nullopt},
      {"RRULE:FREQ=DAILY;UNTIL=20240101T235959", "2024-01-01 10:00", std::nullopt},
      {"", "2024-01-01 10:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> next = Siguiente_Ocurrencia(c.text, Hour(c.current));
    // Turned into text so that times compare to the minute, while a missing next start stays
    // distinct from any date.
    EXPECT_EQ(next ? std::optional<std::string>(Shown(*next)) : std::nullopt, c.next);
  }
}

// Exclusions live in the text itself, so each call takes a text and returns the changed one.
TEST(Recurrence, ExcludingAndIncludingAnOccurrence) {
  const std::string text = "RRULE:FREQ=WEEKLY;BYDAY=TU";
  const Occurrence first = Hour("2024-01-02 10:00");
  const Occurrence nextTuesday = Hour("2024-01-09 10:00");

  const std::string excluded = ExcludeOccurrence(text, nextTuesday);
  EXPECT_EQ(excluded, text + "#EXDATES:20240109T100000/20240109T110000");
  // Excluding the same occurrence again must not add a second entry.
  EXPECT_EQ(ExcludeOccurrence(excluded, nextTuesday), excluded);
  EXPECT_THAT(Starts(ExpandOccurrences(excluded, first, T("2024-01-01 00:00"), T("2024-01-17 00:00"))),
              ElementsAreArray({"2024-01-02 10:00", "2024-01-16 10:00"}));

  const std::string twice = ExcludeOccurrence(excluded, Hour("2024-01-23 10:00"));
  EXPECT_EQ(twice, excluded + ",20240123T100000/20240123T110000");
  // Removing the last exception also removes the #EXDATES part, so the text returns to exactly
  // what it was.
  EXPECT_EQ(IncludeOccurrence(IncludeOccurrence(twice, T("2024-01-23 10:00")), nextTuesday.Start), text);
  EXPECT_EQ(IncludeOccurrence(text, nextTuesday.Start), text);

  // Matched to the second: a start read back from a field with a stray fraction.
  Recurrence rule = *ParseRecurrence(excluded);
  // A fifth of a second off still names the same occurrence; a whole second off names another.
  EXPECT_TRUE(IsExcluded(rule, nextTuesday.Start + 0.2 / 86400));
  EXPECT_FALSE(IsExcluded(rule, nextTuesday.Start + 1.0 / 86400));
  // The result tells whether the rule changed: false for a start already excluded, even when it
  // differs by a fraction, and false below when there is nothing left to remove.
  EXPECT_FALSE(AddException(rule, {nextTuesday.Start + 0.2 / 86400, nextTuesday.End}));
  EXPECT_TRUE(RemoveException(rule, nextTuesday.Start));
  EXPECT_FALSE(RemoveException(rule, nextTuesday.Start));
  EXPECT_THROW(AddException(rule, {nextTuesday.End, nextTuesday.Start}), RecurrenceError);

  // An empty text has no rule to attach an exception to, so the call refuses instead of returning
  // a text that could not be read.
  EXPECT_THROW(ExcludeOccurrence("", nextTuesday), RecurrenceError);
}

// Years after 2582 are refused with an error that names the limit, instead of giving a series cut
// short. What counts is how far the request reaches: the yearly rule from 2580 expands within a
// window ending in 2582, but its span needs the horizon in 2590 and throws. Two hundred weekly
// occurrences from June 2580 likewise run into 2584.
TEST(Recurrence, DatesLibicalCannotReachAreRefused) {
  const char* year = "2582";
  // A window that stays within the computable years expands.
  EXPECT_THAT(Starts(ExpandOccurrences("RRULE:FREQ=YEARLY", Hour("2580-06-01 10:00"), 0, T("2582-12-31 00:00"))),
              ElementsAreArray({"2580-06-01 10:00", "2581-06-01 10:00", "2582-06-01 10:00"}));
  const struct {
    const char* text;
    const char* first;
  } cases[] = {
      {"RRULE:FREQ=YEARLY", "2580-06-01 10:00"},             // its horizon lies beyond
      {"RRULE:FREQ=WEEKLY;COUNT=200", "2580-06-01 10:00"},   // its count does
      {"RRULE:FREQ=DAILY;UNTIL=25830101T000000", "2582-12-30 10:00"},
      {"RRULE:FREQ=WEEKLY;COUNT=2", "2600-01-01 10:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      RecurrenceSpan(c.text, Hour(c.first));
      ADD_FAILURE() << "computed";
    } catch (const RecurrenceError& error) {
      EXPECT_THAT(error.what(), HasSubstr(year));
    }
  }
  // A start that is not a number, or an end about 2.7 million years away, must be refused before
  // any calendar arithmetic uses it.
  EXPECT_THROW(RecurrenceSpan("RRULE:FREQ=DAILY", {NAN, 0}), RecurrenceError);
  EXPECT_THROW(RecurrenceSpan("RRULE:FREQ=DAILY", {T("2024-01-01 10:00"), 1e9}), RecurrenceError);
  // A one-off task needs no computing.
  EXPECT_EQ(RecurrenceSpan("", Hour("9999-12-31 10:00")), Hour("9999-12-31 10:00"));
}

}  // namespace
}  // namespace platform::recurrence
