/*
 * Pins down the path-name, date, number and comparison helpers by calling them with literal inputs
 * and comparing against hand-worked results. The tests share no state and can run in any order.
 * Where several helpers answer about the same input, one table row holds an expected value for
 * each, and a trace or a streamed input names the row that failed. Dates are built as a day plus a
 * time of day, and Currency values are written as raw integers with four implied decimals, so
 * 12345 stands for 1.2345.
 */
#include <gtest/gtest.h>

#include "tests/engine/values/date_values.h"

#include <cstring>
#include <vector>

#include "engine/values/comparators.h"
#include "engine/values/date_arithmetic.h"
#include "engine/values/number_utils.h"
#include "engine/values/path_names.h"

namespace korvex {
namespace {

using testing_dates::Date;
using testing_dates::Time;

TEST(PathNames, Separators) {
  struct Case {
    std::string input, ensured, stripOne, stripAll, normalizedDirectory;
  };
  // Outer blanks are trimmed first, so a blank name stays empty instead of turning into a bare
  // root separator. The added separator follows the path's own style: C:\Data gains a backslash,
  // while /srv/datos and the separator-free datos gain a slash. The normalized directory loses its
  // leading separators too.
  const Case cases[] = {
      {"  ", "", "", "", ""},
      {"C:\\Data", "C:\\Data\\", "C:\\Data", "C:\\Data", "C:\\Data"},
      {"/srv/datos", "/srv/datos/", "/srv/datos", "/srv/datos", "srv/datos"},
      {" /srv/datos// ", "/srv/datos//", "/srv/datos/", "/srv/datos", "srv/datos"},
      {"\\\\Memory\\\\", "\\\\Memory\\\\", "\\\\Memory\\", "\\\\Memory", "Memory"},
      {"datos", "datos/", "datos", "datos", "datos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(EnsureTrailingBackslash(c.input), c.ensured);
    EXPECT_EQ(StripOneTrailingBackslash(c.input), c.stripOne);
    EXPECT_EQ(StripTrailingBackslashes(c.input), c.stripAll);
    EXPECT_EQ(NormalizeDirectoryName(c.input), c.normalizedDirectory);
  }
  EXPECT_EQ(StripOneLeadingBackslash("//a/"), "/a/");
  // Both separators count, so a mixed leading run is removed as one.
  EXPECT_EQ(StripLeadingBackslashes("\\/a/"), "a/");
  // Here the leading separator is converted and kept, while NormalizeDirectoryName drops it.
  EXPECT_EQ(NormalizePathDelimiters("\\memory\\BdEstadisticas"), "/memory/BdEstadisticas");
  EXPECT_TRUE(IsMemoryDirectory("\\\\Memory\\\\"));
  EXPECT_TRUE(IsMemoryDirectory("MEMORY"));
  EXPECT_TRUE(IsMemoryDirectory("/memory/"));
  // Case and outer separators are ignored, but the whole name has to match, not just its start.
  EXPECT_FALSE(IsMemoryDirectory("Memory2"));
  // A drive colon is enough to make a path, even without a separator.
  EXPECT_TRUE(IsPathName("C:Datos"));
  EXPECT_TRUE(IsPathName("datos/BdTareas"));
  EXPECT_TRUE(IsPathName("datos\\BdTareas"));
  EXPECT_FALSE(IsPathName("TareasNrvMU"));
}

TEST(PathNames, Extensions) {
  struct Case {
    std::string name, extension, stripped;
  };
  // Only a dot after the last separator starts an extension, so the a.b directory is left alone. A
  // given extension is removed only on a match, ignoring case; an empty one removes whatever
  // extension the name has.
  const Case strips[] = {
      {"C:\\a.b\\table", ".dat", "C:\\a.b\\table"},
      {"/srv/a.b/table", ".dat", "/srv/a.b/table"},
      {"Table.DAT", ".dat", "Table"},
      {"Table.idx", ".dat", "Table.idx"},
      {"Table.idx", "", "Table"},
      {"Table", ".dat", "Table"},
      {"my.table.dat", ".dat", "my.table"},
  };
  for (const Case& c : strips) EXPECT_EQ(StripFileExt(c.name, c.extension), c.stripped) << c.name;

  struct Force {
    std::string name, expected, extension, result;
  };
  // Only the expected extension is replaced. The .table in my.table is not .dat, so it counts as
  // part of the name and the new extension is appended after it.
  const Force forces[] = {
      {"my.table", ".dat", ".dat", "my.table.dat"},
      {"Orders.DAT", ".dat", ".idx", "Orders.idx"},
      {"Orders", ".dat", ".idx", "Orders.idx"},
      {" Orders.dat ", ".dat", ".blb", "Orders.blb"},
      {"/srv/v1.2/Orders", ".dat", ".idx", "/srv/v1.2/Orders.idx"},
  };
  for (const Force& f : forces) EXPECT_EQ(ForceFileExt(f.name, f.expected, f.extension), f.result) << f.name;

  EXPECT_EQ(ExtractFileBaseName("/srv/datos/BdTareas.dat", ".dat"), "BdTareas");
  // The directory goes in either case, but .dat stays because .idx was asked for.
  EXPECT_EQ(ExtractFileBaseName("C:\\datos\\BdTareas.dat", ".idx"), "BdTareas.dat");
  EXPECT_EQ(ExtractFileBaseName("BdTareas.dat", ""), "BdTareas");
}

TEST(DateArithmetic, UnitsBetween) {
  const TDateTime day = Date(2024, 3, 5);
  // Differences truncate toward zero: minus 500 ms is 0 seconds, where rounding down would give
  // -1. Minus 1500 ms on the next line gives -1.
  EXPECT_EQ(DateTimeSecondsBetween(day + Time(10, 0), day + Time(9, 59, 59, 500)), 0);
  EXPECT_EQ(DateTimeSecondsBetween(day + Time(10, 0), day + Time(9, 59, 58, 500)), -1);
  EXPECT_EQ(DateTimeDaysBetween(day + Time(12, 0), day + 1), 0);
  EXPECT_EQ(DateTimeDaysBetween(day + Time(12, 0), day + 1 + Time(12, 0)), 1);
  EXPECT_EQ(DateTimeHoursBetween(day, day + 2 + Time(1, 59)), 49);
  EXPECT_EQ(DateTimeWeeksBetween(day, day + 13), 1);
  EXPECT_EQ(DateTimeWeeksBetween(day + 14, day), -2);
  // Across 1899 the time of day still counts forward.
  const TDateTime before = TimeStampToDateTime({kDateDelta - 1, 6 * 3600000});  // 29 Dec 1899 06:00
  // In the classic TDateTime encoding a negative day carries its time as a positive fraction, so
  // 29 Dec 06:00 is -1.25 and 31 Dec 06:00 is 1.25. Plain subtraction would give 2.5 days, or 60
  // hours, instead of 48.
  EXPECT_EQ(DateTimeHoursBetween(before, Date(1899, 12, 31) + Time(6, 0)), 48);
}

TEST(DateArithmetic, WeeksAndWeekdays) {
  struct Case {
    int y, m, d;
    int week, isoDay, dayOfYear;
  };
  // ISO weeks start on Monday and belong to the year that holds their Thursday. So 1 Jan 2021, a
  // Friday, still lies in week 53, and 30 Dec 2024, a Monday, already lies in week 1.
  const Case cases[] = {
      {2021, 1, 1, 53, 5, 1},    {2021, 1, 4, 1, 1, 4},     {2020, 12, 31, 53, 4, 366},
      {2024, 12, 30, 1, 1, 365}, {2026, 12, 13, 50, 7, 347}, {2015, 1, 1, 1, 4, 1},
      {2010, 1, 3, 53, 7, 3},    {2008, 12, 29, 1, 1, 364},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(DateWeekOfYear(Date(c.y, c.m, c.d)), c.week);
    EXPECT_EQ(IsoDayOfWeek(Date(c.y, c.m, c.d)), c.isoDay);
    EXPECT_EQ(DateDayOfYear(Date(c.y, c.m, c.d)), c.dayOfYear);
  }
  EXPECT_EQ(IsoWeek1Start(2021), Date(2021, 1, 4));
  // Week 1 is the week of 4 January. In 2020 that was a Saturday, so the week began in the
  // previous December.
  EXPECT_EQ(IsoWeek1Start(2020), Date(2019, 12, 30));
  EXPECT_EQ(IsoWeek1Start(2026), Date(2025, 12, 29));
  // This numbering starts with Sunday as 1, unlike IsoDayOfWeek, which would give 5 here.
  EXPECT_EQ(DayOfWeek(Date(2025, 12, 26)), 6);  // Friday
}

TEST(DateArithmetic, NthWeekdayOfMonth) {
  const TDateTime lastFriday = Date(2025, 12, 26);
  EXPECT_TRUE(IsNthWeekdayOfMonth(kLastWeekday, 6, lastFriday));
  EXPECT_FALSE(IsNthWeekdayOfMonth(kFirstWeekday, 6, lastFriday));
  // The Fridays are the 5th, 12th, 19th and 26th, so this date is both the fourth and the last
  // one.
  EXPECT_TRUE(IsNthWeekdayOfMonth(kFourthWeekday, 6, lastFriday));
  EXPECT_TRUE(IsNthWeekdayOfMonth(kFirstWeekday, 2, Date(2025, 12, 1)));   // Monday the 1st
  EXPECT_TRUE(IsNthWeekdayOfMonth(kLastWeekday, 4, Date(2025, 12, 31)));   // Wednesday the 31st
  EXPECT_TRUE(IsNthWeekdayOfMonth(kSecondWeekday, 1, Date(2025, 12, 14)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(kThirdWeekday, 7, Date(2024, 2, 17)));
  EXPECT_TRUE(IsNthWeekdayOfMonth(kLastWeekday, 5, Date(2024, 2, 29)));    // leap February
  // The raw selectors 31 and 37 must match nothing, even on a date that two named selectors
  // accept.
  EXPECT_FALSE(IsNthWeekdayOfMonth(31, 6, lastFriday));
  EXPECT_FALSE(IsNthWeekdayOfMonth(37, 6, lastFriday));
}

TEST(DateArithmetic, MillisecondParts) {
  // A year counts as a fixed 365 days, which is 31536000000 ms. Each helper returns what is left
  // after the larger units are taken out, and for a negative span the parts carry the minus sign.
  const int64_t m = 2 * 31536000000LL + 3 * 86400000LL + 4 * 3600000LL + 5 * 60000 + 6 * 1000 + 7;
  EXPECT_EQ(YearsFromMsecs(m), 2);
  EXPECT_EQ(DaysFromMsecs(m), 3);
  EXPECT_EQ(HoursFromMsecs(m), 4);
  EXPECT_EQ(MinsFromMsecs(m), 5);
  EXPECT_EQ(SecsFromMsecs(m), 6);
  EXPECT_EQ(MsecsFromMsecs(m), 7);
  EXPECT_EQ(HoursFromMsecs(-m), -4);
  EXPECT_EQ(MsecsFromMsecs(-m), -7);
}

TEST(Numbers, Rounding) {
  struct FloatCase {
    int decimals;
    double x, rounded, truncated;
  };
  // Ties round away from zero. The values 2.25 and 2.375 are exact in binary, so they are real
  // ties. The -0 entries are integer literals, hence plain zero, and the double comparison treats
  // both zeros as equal.
  const FloatCase floats[] = {
      {0, -2.5, -3, -2},      {0, 2.5, 3, 2},        {2, 1.005e3, 1005, 1005},
      {1, 2.25, 2.3, 2.2},    {1, -2.25, -2.3, -2.2}, {0, 0, 0, 0},
      {25, 1.5, 1.5, 1.5},    {3, -0.0004, -0, -0},   {2, 2.375, 2.38, 2.37},
      {2, -2.375, -2.38, -2.37},
  };
  for (const FloatCase& c : floats) {
    EXPECT_DOUBLE_EQ(RoundDecimals(c.decimals, c.x), c.rounded) << c.x;
    EXPECT_DOUBLE_EQ(TruncateDecimals(c.decimals, c.x), c.truncated) << c.x;
  }
  struct FixedCase {
    int decimals;
    Currency value, rounded, truncated;
  };
  // With two decimals 2.3450 rounds to 2.35 and truncates to 2.34; four or more decimals change
  // nothing. INT64_MAX ends in 5807, so rounding it up to a whole unit would overflow, and the
  // truncated value is expected instead.
  const FixedCase fixed[] = {
      {2, 23450, 23500, 23400},   {2, -23450, -23500, -23400}, {2, -23490, -23500, -23400},
      {0, 25000, 30000, 20000},   {0, -25000, -30000, -20000}, {4, 12345, 12345, 12345},
      {9, 12345, 12345, 12345},   {3, 5, 10, 0},               {0, 0, 0, 0},
      {0, INT64_MAX, INT64_MAX / 10000 * 10000, INT64_MAX / 10000 * 10000},
  };
  for (const FixedCase& c : fixed) {
    EXPECT_EQ(RoundCurrency(c.decimals, c.value), c.rounded) << c.value;
    EXPECT_EQ(TruncateCurrency(c.decimals, c.value), c.truncated) << c.value;
  }
  EXPECT_EQ(FixedIntPart(-12345), -10000);
  // The exponent comes first: this is 2 to the power of 3.
  EXPECT_DOUBLE_EQ(PowerOf(3, 2), 8);
  EXPECT_DOUBLE_EQ(PowerOf(0, 5), 1);
  EXPECT_DOUBLE_EQ(PowerOf(1, 5), 5);
  EXPECT_DOUBLE_EQ(PowerOf(4, 0), 0);
  EXPECT_DOUBLE_EQ(IntPart(-2.7), -2);
}

TEST(Numbers, ScaledIntegers) {
  struct Case {
    int64_t n;
    Currency value;
  };
  // The last decimal digit of the magnitude is the number of decimals and the rest are the digits.
  // 123451 means 12345 with one decimal, or 1234.5, stored as 12345000. 53 means 0.005, stored as
  // 50.
  const Case cases[] = {
      {123451, 12345000}, {-123451, -12345000}, {53, 50}, {10, 10000},
      {0, 0},             {7, 0},               {123456, 123},  // 0.012345 at four decimals
      {12340, 12340000},
  };
  for (const Case& c : cases) EXPECT_EQ(ScaledIntegerToCurrency(c.n), c.value) << c.n;
}

TEST(Numbers, CountersFlagsAndByteRuns) {
  // The counter wraps to 1, skipping zero and the negative range.
  EXPECT_EQ(IncrementWrapped(2147483647), 1);
  EXPECT_EQ(IncrementWrapped(41), 42);
  uint32_t flags = 0;
  SetBitFlag(flags, 31, true);
  SetBitFlag(flags, 3, true);
  EXPECT_TRUE(BitIsSet(flags, 31));
  EXPECT_TRUE(BitIsSet(flags, 3));
  EXPECT_FALSE(BitIsSet(flags, 0));
  SetBitFlag(flags, 31, false);
  EXPECT_EQ(flags, 8u);
  EXPECT_EQ(MaxOfWords(65535, 1), 65535);
  EXPECT_EQ(MinOfSmallInts(-1, 1), -1);
  EXPECT_EQ(MaxOfCurrencies(-5, 3), 3);

  std::vector<uint8_t> a(300, 7), b(300, 7);
  // The result is capped at 254, although all 300 bytes agree.
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254);
  b[5] = 8;
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 5);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 3), 3);
  std::vector<uint8_t> zeros(300, 0);
  // This nonzero byte ends the backward scans. Without it, the call below with 20 bytes from index
  // 10 would read before the start of the vector.
  zeros[0] = 1;
  // The pointer names the last byte and counting goes backward; 299 zeros are cut to the same cap
  // of 254.
  EXPECT_EQ(TrailingZeroCount(&zeros[299], 300), 254);
  EXPECT_EQ(TrailingZeroCount(&zeros[10], 20), 10);
  EXPECT_EQ(TrailingZeroCount(&zeros[10], 4), 4);
  ZeroFillBytes(a.data(), 255);
  EXPECT_EQ(a[254], 0);
  // Filling 255 bytes covers indexes 0 to 254, so the next byte keeps its value.
  EXPECT_EQ(a[255], 7);
}

struct FakeCursor {
  int CompareKeys(const void* a, const void* b, int length) const {
    // Scaling makes the result differ from -1, 0 and 1, so CompareKeyEntry has to reduce it to its
    // sign to pass.
    return std::memcmp(a, b, static_cast<size_t>(length)) * 5;
  }
};

TEST(Comparators, Entries) {
  EXPECT_EQ(CompareTrimmedName(" BdTareas ", "bdtareas"), 0);
  EXPECT_EQ(CompareTrimmedTableName("BdClientes", " BdTareas"), -1);
  EXPECT_EQ(CompareLargeIntKey(-5, 3), -1);
  EXPECT_EQ(CompareNumberField(9, 3), 1);
  EXPECT_EQ(CompareIntegers(3, 3), 0);
  const int32_t one = 1, two = 2;
  // A null sorts before a number, and two nulls are equal.
  EXPECT_EQ(CompareByLinkedNumber(nullptr, &one), -1);
  EXPECT_EQ(CompareByLinkedNumber(&one, nullptr), 1);
  EXPECT_EQ(CompareByLinkedNumber(nullptr, nullptr), 0);
  EXPECT_EQ(CompareByLinkedNumber(&two, &one), 1);
  FakeCursor cursor;
  const uint8_t k1[] = {1, 2, 3}, k2[] = {1, 2, 4};
  EXPECT_EQ(CompareKeyEntry(cursor, k1, k2, 3), -1);
  EXPECT_EQ(CompareKeyEntry(cursor, k1, k2, 2), 0);

  int x = 1, y = 2;
  std::vector<int*> source = {&x, &y};
  source.reserve(10);
  std::vector<int*> destination = {&y};
  CopyList(source, destination);
  EXPECT_EQ(destination, source);
  // Copying a vector need not carry over its reserved space, so the capacity is checked apart from
  // the contents.
  EXPECT_GE(destination.capacity(), 10u);
}

}  // namespace
}  // namespace korvex
