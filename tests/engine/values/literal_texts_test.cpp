/*
 * Checks the conversions between values and text in three families: the engine's fixed literal
 * forms, regional forms driven by TFormatSettings, and forms driven by explicit patterns. Failures
 * are observed through the message of EConvertError, caught by ConvertMessage, and the Is...Text
 * checks are expected to agree with the converters. The tests on buffers cover functions that
 * replace a text with its binary value in the same memory, or the reverse. Two-digit years depend
 * on a process-wide century window, which one test changes and sets back.
 */
#include "engine/values/literal_texts.h"

#include <gtest/gtest.h>

#include "tests/engine/values/date_values.h"

#include <cstring>

#include "engine/values/date_format.h"
#include "engine/values/format_settings.h"
#include "platform/os/exceptions.h"

namespace korvex {
namespace {

using testing_dates::Date;
using testing_dates::Time;

// Times are compared as whole milliseconds, because a TDateTime holds them as a fraction of a day
// that need not be exact in a double.
int32_t Msecs(TDateTime time) { return DateTimeToTimeValue(time); }

// Locale-0 settings with another decimal separator.
TFormatSettings WithDecimalSeparator(char decimalSeparator) {
  TFormatSettings settings = AnsiFormatSettings();
  settings.DecimalSeparator = decimalSeparator;
  return settings;
}

// Returns the message of the EConvertError that `action` throws. Another kind of exception passes
// through and fails the test, and "no error" matches none of the expected messages, so a missing
// exception shows up as a mismatch.
std::string ConvertMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::EConvertError& error) {
    return error.what();
  }
  return "no error";
}

// Seconds are left out when they are 0, and the milliseconds go with them: 10:05:00.250 becomes
// "10:05". Milliseconds are a plain number without leading zeros, so ".5" is 5 ms in both
// directions, not half a second.
TEST(LiteralTexts, TimesBothWays) {
  struct Case {
    int h, m, s, ms;
    bool twentyFourHour;
    std::string text;
  };
  const Case cases[] = {
      {10, 5, 0, 250, true, "10:05"},       {10, 5, 7, 5, true, "10:05:07.5"},
      {10, 5, 7, 0, true, "10:05:07"},      {0, 30, 0, 0, false, "12:30 AM"},
      {12, 0, 0, 0, false, "12:00 PM"},     {13, 15, 0, 0, false, "01:15 PM"},
      {23, 59, 59, 999, true, "23:59:59.999"}, {0, 0, 0, 0, true, "00:00"},
      {11, 59, 0, 0, false, "11:59 AM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeToEngineText(c.twentyFourHour, Time(c.h, c.m, c.s, c.ms)), c.text);
  }
  struct Read {
    std::string text;
    int h, m, s, ms;
  };
  // Without a marker the hour is on the 24-hour clock, so "12:30" is half past noon while "12:30
  // am" is 00:30. The marker may come first, in either case, and outer spaces are ignored.
  const Read reads[] = {
      {"10:05:07.5", 10, 5, 7, 5}, {"12:30 am", 0, 30, 0, 0}, {"12:30", 12, 30, 0, 0},
      {"12:30 PM", 12, 30, 0, 0},  {"01:15 pm", 13, 15, 0, 0}, {" 9:07 ", 9, 7, 0, 0},
      {"23:59:59", 23, 59, 59, 0}, {"AM 11:00", 11, 0, 0, 0},
  };
  for (const Read& r : reads) {
    EXPECT_EQ(Msecs(EngineTextToTime(r.text)), Msecs(Time(r.h, r.m, r.s, r.ms))) << r.text;
  }
  // Minutes are required, one marker at most is allowed, and an hour above 12 cannot carry PM. The
  // check and the converter must reject the same texts.
  for (const char* bad : {"10", "25:00", "10:60", "ab:cd", "1:00 PM PM", "13:00 PM", ""}) {
    EXPECT_EQ(ConvertMessage([&] { EngineTextToTime(bad); }),
              std::string("'") + bad + "' is not a valid time");
    EXPECT_FALSE(IsEngineTimeText(bad)) << bad;
  }
}

TEST(LiteralTexts, DatesAndDateTimes) {
  EXPECT_EQ(DateToEngineText(Date(987, 3, 5)), "0987-03-05");
  EXPECT_EQ(DateToEngineText(Date(2024, 12, 31)), "2024-12-31");
  EXPECT_EQ(EngineTextToDate("0987-03-05"), Date(987, 3, 5));
  // Reading accepts a month or day of one digit, although writing pads them to two and the year to
  // four.
  EXPECT_EQ(EngineTextToDate("2024-2-9"), Date(2024, 2, 9));
  EXPECT_EQ(DateTimeToEngineText(true, Date(2024, 2, 29) + Time(18, 30, 5)), "2024-02-29 18:30:05");
  EXPECT_EQ(DateTimeToEngineText(false, Date(2024, 2, 29) + Time(18, 30)), "2024-02-29 06:30 PM");
  EXPECT_DOUBLE_EQ(EngineTextToDateTime("2024-02-29 18:30:05"), Date(2024, 2, 29) + Time(18, 30, 5));
  EXPECT_DOUBLE_EQ(EngineTextToDateTime("2024-02-29 06:30 PM"), Date(2024, 2, 29) + Time(18, 30));
  // A time alone lands on day 0, 1899-12-30. That works for "18:30" but not for "12:00 PM" further
  // down, though a marker is accepted after a date.
  EXPECT_DOUBLE_EQ(EngineTextToDateTime("18:30"), Time(18, 30));
  EXPECT_DOUBLE_EQ(EngineTextToDateTime("2024-02-29"), Date(2024, 2, 29));
  // Before 1899 the time still counts forward within the day.
  EXPECT_EQ(DateTimeToEngineText(true, EngineTextToDateTime("1800-01-01 06:00")), "1800-01-01 06:00");

  for (const char* bad : {"2024-02-30", "2024/02/01", "2024-13-01", "24-1", "x-1-1", "2023-02-29"}) {
    EXPECT_EQ(ConvertMessage([&] { EngineTextToDate(bad); }),
              std::string("'") + bad + "' is not a valid date");
  }
  // The message quotes the whole text, not just the date part that is wrong.
  EXPECT_EQ(ConvertMessage([] { EngineTextToDateTime("2024-02-30 10:00"); }),
            "'2024-02-30 10:00' is not a valid date and time");
  EXPECT_EQ(ConvertMessage([] { EngineTextToDateTime("12:00 PM"); }),
            "'12:00 PM' is not a valid date and time");
  EXPECT_TRUE(IsEngineDateText("2024-02-29"));
  EXPECT_FALSE(IsEngineDateText("29/02/2024"));
  EXPECT_TRUE(IsEngineDateTimeText("2024-02-29 10:00"));
  // The time part follows the same rule as a time alone: hours without minutes are refused.
  EXPECT_FALSE(IsEngineDateTimeText("2024-02-29 10"));
}

// Letter case is ignored, but surrounding spaces are not trimmed, unlike in the number and time
// readers.
TEST(LiteralTexts, Booleans) {
  EXPECT_EQ(BooleanToEngineText(true), "True");
  EXPECT_EQ(BooleanToEngineText(false), "False");
  EXPECT_TRUE(EngineTextToBoolean("true"));
  EXPECT_TRUE(EngineTextToBoolean("tRuE"));
  EXPECT_FALSE(EngineTextToBoolean("False"));
  EXPECT_EQ(ConvertMessage([] { EngineTextToBoolean("yes"); }), "'yes' is not a valid boolean");
  EXPECT_TRUE(IsBooleanText("FALSE"));
  EXPECT_FALSE(IsBooleanText(" true"));
}

// Numbers are written with at most 15 significant digits. The exponent form starts at 1E15 and
// below 0.00001, and the choice is made after rounding: 999999999999999.9 rounds up to sixteen
// digits and so prints as "1E15".
TEST(LiteralTexts, FloatTexts) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {100, "100"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {1e20, "1E20"},
      {-1.23e-7, "-1.23E-7"},
      {0.00001, "0.00001"},
      {0.0000099, "9.9E-6"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},
      {2.5e-300, "2.5E-300"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FloatToEngineText(c.value), c.text);
    // The reader is held against std::stod of the same text rather than against c.value, since a
    // text such as "0.333333333333333" has already lost digits of the value.
    EXPECT_DOUBLE_EQ(EngineTextToFloat(c.text), std::stod(c.text)) << c.text;
  }
  EXPECT_DOUBLE_EQ(EngineTextToFloat(" -1.5e3 "), -1500);
  EXPECT_DOUBLE_EQ(EngineTextToFloat(".5"), 0.5);
  EXPECT_EQ(ConvertMessage([] { EngineTextToFloat("1.2.3"); }), "'1.2.3' is not a valid floating point value");
  EXPECT_EQ(ConvertMessage([] { EngineTextToFloat("."); }), "'.' is not a valid floating point value");
  EXPECT_FALSE(IsFloatText("1e"));
  EXPECT_FALSE(IsFloatText("1,000.5"));
  // An exponent beyond the range of a double is refused instead of giving infinity.
  EXPECT_FALSE(IsFloatText("1e999"));
}

// Values are counted in 1/10000, so -1 is "-0.0001" and 10000 is "1". Both 64-bit limits must
// survive the round trip exactly, which a detour through a double could not do.
TEST(LiteralTexts, CurrencyTexts) {
  struct Case {
    Currency value;
    std::string text;
  };
  const Case cases[] = {
      {0, "0"},          {12345000, "1234.5"}, {-1, "-0.0001"},
      {10000, "1"},      {-12345678, "-1234.5678"},
      {INT64_MAX, "922337203685477.5807"}, {INT64_MIN, "-922337203685477.5808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrencyToEngineText(c.value), c.text);
    EXPECT_EQ(EngineTextToCurrency(c.text), c.value) << c.text;
  }
  // 1.23456 is 12345.6 units and rounds to 12346; 1.23445 is 12344.5 units, a tie, and goes to the
  // even 12344.
  EXPECT_EQ(EngineTextToCurrency("1.23456"), 12346);
  EXPECT_EQ(EngineTextToCurrency("1.23445"), 12344);  // ties to even
  EXPECT_EQ(EngineTextToCurrency("2.5E2"), 2500000);
  // 922337203685478 * 10000 is above INT64_MAX by 4193, while one whole unit less still fits.
  EXPECT_FALSE(IsCurrencyText("922337203685478"));
  EXPECT_TRUE(IsCurrencyText("922337203685477"));
}

// Readers given settings accept the dot as well as the settings' separator. Of the writers, the
// engine text keeps the dot and the platform text uses the separator of the settings.
TEST(LiteralTexts, NumbersReadDotsWhateverTheSettingsSeparator) {
  const TFormatSettings spanish = WithDecimalSeparator(',');
  EXPECT_DOUBLE_EQ(EngineTextToFloat("1.5", spanish), 1.5);
  EXPECT_EQ(EngineTextToCurrency("12.25", spanish), 122500);
  EXPECT_DOUBLE_EQ(EngineTextToFloat("1,5", spanish), 1.5);  // the settings' own separator too
  EXPECT_EQ(FloatToEngineText(1.5), "1.5");
  EXPECT_EQ(FloatToPlatformText(1.5, spanish), "1,5");
  EXPECT_EQ(CurrencyToPlatformText(122500, spanish), "12,25");
  // Without settings: locale 0, whatever another caller uses.
  EXPECT_EQ(FloatToPlatformText(1.5), "1.5");
  EXPECT_FALSE(IsFloatText("1,5"));
}

TEST(LiteralTexts, IntegerTexts) {
  struct Case {
    std::string text;
    bool word, smallInt, integer, largeInt;
  };
  // The rows sit on both sides of the limits: 65535 fits a word but not a small integer, -32768
  // the reverse. Leading spaces are allowed and trailing ones are not, and "$" introduces a
  // hexadecimal number, so "$FF" is 255.
  const Case cases[] = {
      {"0", true, true, true, true},
      {"65535", true, false, true, true},
      {"65536", false, false, true, true},
      {"-1", false, true, true, true},
      {"-32768", false, true, true, true},
      {"-32769", false, false, true, true},
      {"2147483647", false, false, true, true},
      {"2147483648", false, false, false, true},
      {"-2147483648", false, false, true, true},
      {"9223372036854775807", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"-9223372036854775808", false, false, false, true},
      {"  42", true, true, true, true},
      {"42 ", false, false, false, false},
      {"$FF", true, true, true, true},
      {"4.0", false, false, false, false},
      {"", false, false, false, false},
      {"-", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsWordText(c.text), c.word);
    EXPECT_EQ(IsSmallIntText(c.text), c.smallInt);
    EXPECT_EQ(IsIntegerText(c.text), c.integer);
    EXPECT_EQ(IsLargeIntText(c.text), c.largeInt);
  }
}

TEST(LiteralTexts, DefaultValueValidity) {
  struct Case {
    std::string text;
    uint8_t type;
    bool valid;
  };
  // An empty default passes for integer and blob alike, and is the one text a blob takes here.
  // CURRENT_DATE and CURRENT_TIME are matched without regard to case, and the time keyword is
  // refused for a date. A time stamp takes a date, a time or both. Type code 13 accepts a text
  // unchecked.
  const Case cases[] = {
      {"", dtInteger, true},           {"anything", dtString, true},
      {"anything", dtBytes, true},     {"", dtBlob, true}, 
      {"x", dtBlob, false},            {"current_time", dtTimeStamp, true},
      {"CURRENT_DATE", dtTimeStamp, true}, {"Current_Date", dtDate, true},
      {"CURRENT_TIME", dtDate, false}, {"2024-01-31", dtDate, true},
      {"31/01/2024", dtDate, false},   {"10:30", dtTime, true},
      {"2024-01-31 10:30", dtTimeStamp, true}, {"10:30", dtTimeStamp, true},
      {"2024-01-31", dtTimeStamp, true}, {"maybe", dtBoolean, false},
      {"TRUE", dtBoolean, true},       {"40000", dtSmallInt, false},
      {"40000", dtWord, true},         {"1.5", dtFloat, true},
      {"1.5", dtDecimal, true},        {"1.5", dtInteger, false},
      {"12345678901", dtLargeInt, true}, {"x", 13, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidDefaultValue(c.text, c.type), c.valid) << c.text << " / " << int(c.type);
  }
}

TEST(LiteralTexts, RegionalTexts) {
  TFormatSettings s = AnsiFormatSettings();
  s.DateSeparator = '/';
  s.ShortDateFormat = "dd/mm/yyyy";
  s.TimeSeparator = ':';
  EXPECT_TRUE(IsDateText("31/01/2024", s));
  // The missing year is filled in from the clock; January 31 exists in any year, so the result
  // does not depend on when the test runs.
  EXPECT_TRUE(IsDateText("31/1", s));  // this year
  EXPECT_FALSE(IsDateText("2024-01-31", s));
  EXPECT_FALSE(IsDateText("31/02/2024", s));
  EXPECT_TRUE(IsTimeText("10:30", s));
  EXPECT_TRUE(IsTimeText("10:30:15 PM", s));
  EXPECT_FALSE(IsTimeText("25:00", s));
  EXPECT_TRUE(IsDateTimeText("31/01/2024 10:30", s));
  EXPECT_TRUE(IsDateTimeText("31/01/2024", s));
  EXPECT_FALSE(IsDateTimeText("31/01/2024 x", s));
  // Swapping the pattern turns 31 into the month, so the text accepted above now fails.
  s.ShortDateFormat = "mm/dd/yyyy";
  EXPECT_FALSE(IsDateText("31/01/2024", s));
  EXPECT_TRUE(IsDateText("01/31/2024", s));
}

TEST(FormattedTexts, DatesWithTwoDigitYears) {
  struct Case {
    std::string text, format;
    int y, m, d;
  };
  // With base year 2026 and a window of 50, two-digit years start at 1976: "76" is 1976 and "75"
  // is 2075. A year of four digits is taken literally, so "0024" is the year 24. Spaces in the
  // pattern are skipped, but a space inside the text, as in "5 /3/2024" below, is an error.
  const Case cases[] = {
      {"5/3/24", "d/m/yy", 2024, 3, 5},       {"5/3/80", "d/m/yy", 1980, 3, 5},
      {"5/3/76", "d/m/yy", 1976, 3, 5},       {"5/3/75", "d/m/yy", 2075, 3, 5},
      {"03-05-2024", "MM-DD-YYYY", 2024, 3, 5}, {"2024.03.05", "yyyy.mm.dd", 2024, 3, 5},
      {"5/3/2024", "d / m / yyyy", 2024, 3, 5}, {"5/3/0024", "d/m/yyyy", 24, 3, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormattedTextToDate(c.text, c.format, 2026), Date(c.y, c.m, c.d)) << c.text;
  }
  // With no window, 80 stays in the century of the base year and becomes 2080.
  SetTwoDigitYearCenturyWindow(0);
  EXPECT_EQ(FormattedTextToDate("5/3/80", "d/m/yy", 2026), Date(2080, 3, 5));
  // The window outlives this test, so it goes back to the 50 that the cases above count on. The
  // check before it is an EXPECT, which lets this line run even after a mismatch.
  SetTwoDigitYearCenturyWindow(50);
  for (const char* bad : {"5/3", "31/2/2024", "a/3/2024", "5-3-2024", "5 /3/2024"}) {
    EXPECT_EQ(ConvertMessage([&] { FormattedTextToDate(bad, "d/m/yyyy", 2026); }),
              std::string("'") + bad + "' is not a valid date");
  }
}

TEST(FormattedTexts, TwelveHourTimes) {
  struct Case {
    std::string text, format;
    int h, m, s, ms;
  };
  // A pattern with AM/PM reads a text without a marker as morning, so "12:10" is 00:10, whereas
  // the engine's own reader takes a bare "12:30" as noon. "m" after the hour means minutes.
  const Case cases[] = {
      {"07:15 PM", "hh:mm AM/PM", 19, 15, 0, 0}, {"12:10", "hh:mm AM/PM", 0, 10, 0, 0},
      {"12:10 pm", "hh:mm am/pm", 12, 10, 0, 0}, {"07:15 AM", "hh:mm AM/PM", 7, 15, 0, 0},
      {"07:15", "hh:mm", 7, 15, 0, 0},           {"7.15.30", "h.m.s", 7, 15, 30, 0},
      {"10:15:30.250", "hh:mm:ss.zzz", 10, 15, 30, 250},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Msecs(FormattedTextToTime(c.text, c.format)), Msecs(Time(c.h, c.m, c.s, c.ms))) << c.text;
  }
  EXPECT_EQ(ConvertMessage([] { FormattedTextToTime("07:75", "hh:mm"); }), "'07:75' is not a valid time");
  // The text must supply every part that the pattern names; missing seconds are not taken as 0.
  EXPECT_EQ(ConvertMessage([] { FormattedTextToTime("10:15", "hh:mm:ss"); }), "'10:15' is not a valid time");
}

TEST(FormattedTexts, DateTimes) {
  EXPECT_DOUBLE_EQ(FormattedTextToDateTime("5/3/24 07:15 PM", "d/m/yy", "hh:mm AM/PM", 2026),
                   Date(2024, 3, 5) + Time(19, 15));
  // Both parts are needed: no time, an empty date and an empty time after the space are all
  // refused.
  for (const char* bad : {"5/3/24", " 07:15", "5/3/24 "}) {
    EXPECT_EQ(ConvertMessage([&] { FormattedTextToDateTime(bad, "d/m/yy", "hh:mm", 2026); }),
              std::string("'") + bad + "' is not a valid date and time");
  }
  EXPECT_EQ(ConvertMessage([] { FormattedTextToDateTime("5/3/24 07:15", "", "hh:mm", 2026); }),
            "'5/3/24 07:15' is not a valid date and time");
}

TEST(FormattedTexts, ValuesInBuffers) {
  TFormatSettings slashes = AnsiFormatSettings();
  slashes.DateSeparator = '/';  // "/" in a pattern is the settings' separator
  char buffer[64];
  std::strcpy(buffer, "2024-03-05");
  // The text is replaced in place by the stored value, 4 bytes for a date and 8 for a time stamp.
  // memcpy takes it out because a char buffer need not be aligned for an int32_t or a double.
  ASSERT_TRUE(EngineTextToDateTimeValue(buffer, dtDate));
  int32_t day;
  std::memcpy(&day, buffer, 4);
  EXPECT_EQ(day, 738950);

  std::strcpy(buffer, "2024-03-05 10:00");
  ASSERT_TRUE(EngineTextToDateTimeValue(buffer, dtTimeStamp));
  double stamp;
  std::memcpy(&stamp, buffer, 8);
  EXPECT_DOUBLE_EQ(stamp, 738950.0 * kMSecsPerDay + 36000000);

  std::strcpy(buffer, "nonsense");
  EXPECT_FALSE(EngineTextToDateTimeValue(buffer, dtDate));
  std::memcpy(&day, buffer, 4);
  // A failed conversion still overwrites the text, with the day number of TDateTime 0
  // (1899-12-30), so the buffer holds a valid date afterwards.
  EXPECT_EQ(day, 693594);
  std::strcpy(buffer, "nonsense");
  // A type that is not a date or time counts as success and leaves the buffer alone.
  EXPECT_TRUE(EngineTextToDateTimeValue(buffer, dtInteger));
  EXPECT_STREQ(buffer, "nonsense");

  std::strcpy(buffer, "07:15 PM");
  ASSERT_TRUE(FormattedTextToDateTimeValue(buffer, dtTime, "d/m/yy", "hh:mm AM/PM"));
  int32_t msecs;
  std::memcpy(&msecs, buffer, 4);
  EXPECT_EQ(msecs, 19 * 3600000 + 15 * 60000);

  // And back to text.
  ASSERT_TRUE(DateTimeValueToFormattedText(buffer, sizeof buffer, dtTime, "dd/mm/yyyy", "hh:nn:ss", slashes));
  // The input was the 69300000 ms left in the buffer by the previous step; for dtTime the date
  // pattern plays no part.
  EXPECT_STREQ(buffer, "19:15:00");
  day = 738950;
  std::memcpy(buffer, &day, 4);
  ASSERT_TRUE(DateTimeValueToFormattedText(buffer, sizeof buffer, dtDate, "dd/mm/yyyy", "hh:nn", slashes));
  EXPECT_STREQ(buffer, "05/03/2024");
  // The 0.4 of a millisecond checks that a fraction below the stored resolution does not disturb
  // the text.
  stamp = 738950.0 * kMSecsPerDay + 36000000.4;
  std::memcpy(buffer, &stamp, 8);
  ASSERT_TRUE(DateTimeValueToFormattedText(buffer, sizeof buffer, dtTimeStamp, "yyyy-mm-dd", "hh:nn", slashes));
  EXPECT_STREQ(buffer, "2024-03-05 10:00");
  // Never past the buffer.
  char small[12];
  std::memset(small, '#', sizeof small);
  std::memcpy(small, &stamp, 8);
  ASSERT_TRUE(DateTimeValueToFormattedText(small, 8, dtTimeStamp, "yyyy-mm-dd", "hh:nn", slashes));
  // A size of 8 leaves room for seven characters and the terminator, so the text is cut and the
  // byte after it keeps its '#'.
  EXPECT_STREQ(small, "2024-03");
  EXPECT_EQ(small[8], '#');
}

TEST(FormattedTexts, Numbers) {
  const TFormatSettings spanish = WithDecimalSeparator(',');
  char buffer[64];
  std::strcpy(buffer, "1234;5");
  // The separator passed as an argument, ';', decides how the text is read, even though the
  // settings use ','.
  ASSERT_TRUE(FormattedTextToNumberValue(buffer, dtFloat, 0, ';', spanish));
  double value;
  std::memcpy(&value, buffer, 8);
  EXPECT_DOUBLE_EQ(value, 1234.5);
  ASSERT_TRUE(NumberValueToFormattedText(buffer, sizeof buffer, dtFloat, ';'));
  EXPECT_STREQ(buffer, "1234;5");

  std::strcpy(buffer, "12.345");
  ASSERT_TRUE(FormattedTextToNumberValue(buffer, dtDecimal, 2, '.'));
  Currency fixed;
  ASSERT_TRUE(BcdValueToCurrency(reinterpret_cast<uint8_t*>(buffer), fixed));
  EXPECT_EQ(fixed, 123400);  // 12.34: ties to even at two decimals
  ASSERT_TRUE(NumberValueToFormattedText(buffer, sizeof buffer, dtDecimal, ','));
  EXPECT_STREQ(buffer, "12,34");

  std::strcpy(buffer, "abc");
  EXPECT_FALSE(FormattedTextToNumberValue(buffer, dtFloat, 0, '.'));
  std::memcpy(&value, buffer, 8);
  // As with dates, failure stores a zero value, while a type outside this function's concern,
  // dtInteger below, returns true with the text untouched.
  EXPECT_EQ(value, 0.0);
  std::strcpy(buffer, "abc");
  EXPECT_TRUE(FormattedTextToNumberValue(buffer, dtInteger, 0, '.'));
  EXPECT_STREQ(buffer, "abc");
}

TEST(DateFormat, Patterns) {
  TFormatSettings s = AnsiFormatSettings();
  s.DateSeparator = '/';
  s.TimeSeparator = ':';
  s.ShortDateFormat = "dd/mm/yyyy";
  s.LongTimeFormat = "hh:nn:ss";
  s.TimeAMString = "a.m.";
  s.TimePMString = "p.m.";
  // The name arrays count from 0, with January and Sunday first, so index 2 is March and also
  // Tuesday.
  s.ShortMonthNames[2] = "mar";
  s.LongMonthNames[2] = "marzo";
  s.LongDayNames[2] = "martes";
  const TDateTime value = Date(2024, 3, 5) + Time(19, 7, 9, 45);  // a Tuesday
  struct Case {
    std::string format, text;
  };
  // "mm" is the month, except after an hour, where it means minutes. "am/pm" and "a/p" print in
  // the letter case of the pattern, "ampm" prints the settings' own string, and each of them
  // switches to the 12-hour clock. "ddddd" stands for the short date format, and "c" adds the long
  // time format to it. Quoted text is copied as it is.
  const Case cases[] = {
      {"d/m/yy", "5/3/24"},
      {"dd/mm/yyyy hh:nn:ss.zzz", "05/03/2024 19:07:09.045"},
      {"dddd d 'de' mmmm", "martes 5 de marzo"},
      {"h:mm am/pm", "7:07 pm"},
      {"hh:mm AM/PM", "07:07 PM"},
      {"h:nn a/p", "7:07 p"},
      {"h:nn ampm", "7:07 p.m."},
      {"ddddd", "05/03/2024"},
      {"c", "05/03/2024 19:07:09"},
      {"mmm", "mar"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.format, value, s), c.text) << c.format;
}

}  // namespace
}  // namespace korvex
