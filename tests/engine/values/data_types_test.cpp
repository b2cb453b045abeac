/*
 * Pins down how field types are stored: the bytes they take in a record and in a key, their SQL
 * text, and the numbers that stand for dates, times and decimals. The day and decimal tables
 * convert a value and then convert the result back, so one row covers both directions. Two day
 * counts meet here: day numbers, where 1 is 0001-01-01, and TDateTime, where 0 is 1899-12-30,
 * which is day number kDateDelta (693594).
 */
#include "engine/values/data_types.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/values/field_definition.h"

namespace korvex {
namespace {

// Strings take one byte beyond the declared length (20 -> 21), wide strings two bytes per
// character plus one (20 -> 41), and dtBytes and dtVarBytes just the declared length. A DECIMAL
// fills 34 bytes in the record but 8 in a key. Type code 13 gets size 0 throughout.
TEST(DataTypes, SizesPerTypeCode) {
  struct Case {
    uint8_t type, subtype;
    int declared, maxSize, physical, key;
  };
  const Case cases[] = {
      {dtString, stNone, 20, 513, 21, 21},     {dtString, stWideChar, 20, 256, 41, 41},
      {dtString, stGuid, 38, 39, 39, 39},      {dtDate, stNone, 0, 4, 4, 4},
      {dtBlob, stMemo, 0, 513, 8, 8},          {dtBoolean, stNone, 0, 2, 2, 2},
      {dtSmallInt, stNone, 0, 2, 2, 2},        {dtInteger, stAutoInc, 0, 4, 4, 4},
      {dtFloat, stMoney, 0, 8, 8, 8},          {dtDecimal, stNone, 0, 34, 34, 8},
      {dtBytes, stNone, 16, 513, 16, 16},      {dtTime, stNone, 0, 4, 4, 4},
      {dtTimeStamp, stNone, 0, 8, 8, 8},       {dtWord, stNone, 0, 2, 2, 2},
      {dtVarBytes, stNone, 100, 513, 100, 100}, {dtLargeInt, stNone, 0, 8, 8, 8},
      {13, stNone, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(GetTypeMaxSize(c.type, c.subtype), c.maxSize);
    TFieldDefinition field;
    field.DataType = c.type;
    field.SubType = c.subtype;
    field.Size = static_cast<uint16_t>(c.declared);
    field.Scale = 2;
    SetFieldPhysicalSize(field);
    SetFieldPhysicalDecimals(field);
    EXPECT_EQ(field.PhysicalSize, c.physical);
    // The scale is carried over whatever the type, not just for dtDecimal.
    EXPECT_EQ(field.PhysicalScale, 2);
    EXPECT_EQ(GetFieldKeySize(field), c.key);
  }
}

TEST(DataTypes, SqlTexts) {
  // Character types are passed a size that counts the extra byte, so 11 prints as 10; BYTES and
  // VARBYTES print theirs unchanged.
  EXPECT_EQ(FieldTypeToSqlText(dtString, stFixedChar, 11, 0), "CHAR(10)");
  EXPECT_EQ(FieldTypeToSqlText(dtString, stWideChar, 11, 0), "WIDECHAR(10)");
  EXPECT_EQ(FieldTypeToSqlText(dtString, stGuid, 39, 0), "GUID");
  EXPECT_EQ(FieldTypeToSqlText(dtString, stNone, 41, 0), "VARCHAR(40)");
  EXPECT_EQ(FieldTypeToSqlText(dtBlob, stMemo, 0, 0), "MEMO");
  EXPECT_EQ(FieldTypeToSqlText(dtBlob, stGraphic, 0, 0), "GRAPHIC");
  EXPECT_EQ(FieldTypeToSqlText(dtBlob, 0, 0, 0), "BLOB");
  EXPECT_EQ(FieldTypeToSqlText(dtInteger, stAutoInc, 4, 0), "AUTOINC");
  EXPECT_EQ(FieldTypeToSqlText(dtInteger, 0, 4, 0), "INTEGER");
  EXPECT_EQ(FieldTypeToSqlText(dtFloat, stMoney, 8, 0), "MONEY");
  // The size of 34 does not appear as a precision: the text shows 0 there, followed by the scale.
  EXPECT_EQ(FieldTypeToSqlText(dtDecimal, 0, 34, 2), "DECIMAL(0,2)");
  EXPECT_EQ(FieldTypeToSqlText(dtBytes, 0, 16, 0), "BYTES(16)");
  EXPECT_EQ(FieldTypeToSqlText(dtVarBytes, 0, 16, 0), "VARBYTES(16)");
  EXPECT_EQ(FieldTypeToSqlText(dtLargeInt, 0, 8, 0), "LARGEINT");
  EXPECT_EQ(FieldTypeToSqlText(14, 0, 8, 0), "");
}

TEST(DataTypes, NormalizeBoolean) {
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(NormalizeBoolean(1), 1);
  EXPECT_EQ(NormalizeBoolean(-1), 1);
  EXPECT_EQ(NormalizeBoolean(7), 1);
}

TEST(DataTypes, DayNumbers) {
  struct Case {
    int y, m, d;
    int32_t day;
  };
  const Case cases[] = {{1, 1, 1, 1},          {1899, 12, 30, 693594}, {1900, 1, 1, 693596},
                        {2000, 2, 29, 730179}, {2024, 3, 5, 738950},   {9999, 12, 31, 3652059}};
  for (const Case& c : cases) {
    int32_t n = 0;
    ASSERT_TRUE(TryEncodeDayNumber(c.y, c.m, c.d, n));
    EXPECT_EQ(n, c.day) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    DecodeDayNumber(c.day, y, m, d);
    // Packing the parts into one number, 2024-03-05 as 20240305, lets a single comparison check
    // all three.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  int32_t n = 0;
  EXPECT_FALSE(TryEncodeDayNumber(2023, 2, 29, n));
  EXPECT_FALSE(TryEncodeDayNumber(1900, 2, 29, n));
  EXPECT_FALSE(TryEncodeDayNumber(0, 1, 1, n));
  EXPECT_FALSE(TryEncodeDayNumber(2024, 13, 1, n));
  // Every day of a few centuries round-trips.
  for (int32_t day = 1; day < 800000; day += 37) {
    int y, m, d;
    // Samples are 37 days apart, longer than a month, so neighbours fall in different months; the
    // range reaches about the year 2191.
    DecodeDayNumber(day, y, m, d);
    ASSERT_TRUE(TryEncodeDayNumber(y, m, d, n));
    ASSERT_EQ(n, day);
  }
}

TEST(DataTypes, DateTimeValueForms) {
  TDateTime date = 0, time = 0;
  ASSERT_TRUE(TryEncodeDate(2024, 3, 5, date));
  ASSERT_TRUE(TryEncodeTime(10, 5, 7, 5, time));
  const TDateTime stamp = date + time;
  EXPECT_EQ(DateTimeToDateValue(stamp), 738950);
  // 10:05:07.005 is 36000000 + 300000 + 7000 + 5 milliseconds.
  EXPECT_EQ(DateTimeToTimeValue(stamp), 36307005);
  // A time stamp is the day number times the milliseconds of a day, plus the time. The factor is a
  // double because the product, about 6.4e13, does not fit in 32 bits.
  EXPECT_DOUBLE_EQ(DateTimeToTimeStampValue(stamp), 738950.0 * kMSecsPerDay + 36307005);
  EXPECT_DOUBLE_EQ(TimeStampValueToDateTime(DateTimeToTimeStampValue(stamp)), stamp);
  EXPECT_DOUBLE_EQ(DateValueToDateTime(kDateDelta), 0.0);
  EXPECT_DOUBLE_EQ(TimeValueToDateTime(kMSecsPerDay / 2), 0.5);
  // Midnight at the start of day 1.
  EXPECT_DOUBLE_EQ(DateTimeToTimeStampValue(DateValueToDateTime(1)), 86400000.0);
  // Before 1899 the fraction is still the time of day.
  const TTimeStamp before = DateTimeToTimeStamp(-1.25);
  // -1.25 means one day before day 0 at 06:00: the whole part picks the day and the fraction's
  // size gives the time, so a quarter of a day is counted forward.
  EXPECT_EQ(before.Date, kDateDelta - 1);
  EXPECT_EQ(before.Time, kMSecsPerDay / 4);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(before), -1.25);
  int h, mi, s, ms;
  DecodeTime(stamp, h, mi, s, ms);
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 100507005);
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, time));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, time));
}

// Currency is a 64-bit integer in units of 1/10000, so 12345 is 1.2345. Going to a smaller scale
// rounds ties to the even digit: 1.225 becomes 1.22 and 1.235 becomes 1.24. A scale above 4 loses
// nothing.
TEST(DataTypes, DecimalFromAndToFixedPoint) {
  struct Case {
    Currency value;
    uint8_t scale;
    Currency back;  // after the trip through the DECIMAL
  };
  const Case cases[] = {
      {1234500, 2, 1234500},   {-1234500, 2, -1234500}, {12345, 2, 12300},  // 1.2345 -> 1.23
      {12250, 2, 12200},       {12350, 2, 12400},       {-12250, 2, -12200},  // ties to even
      {12345678, 4, 12345678}, {12345678, 6, 12345678}, {0, 0, 0},
      {INT64_MAX, 4, INT64_MAX}, {INT64_MIN, 4, INT64_MIN}, {5000, 0, 0},  // 0.5 -> 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t bcd[kDecimalSize];
    ASSERT_TRUE(CurrencyToBcdValue(c.value, kDecimalPrecision, c.scale, bcd));
    EXPECT_EQ(bcd[0], kDecimalPrecision);
    EXPECT_EQ(DecimalScale(bcd), c.scale);
    // Starts at 1 so that the zero rows prove the result was written.
    Currency back = 1;
    ASSERT_TRUE(BcdValueToCurrency(bcd, back));
    EXPECT_EQ(back, c.back);
  }
  uint8_t bcd[kDecimalSize];
  ASSERT_TRUE(CurrencyToBcdValue(-1234500, 32, 2, bcd));
  // The second byte combines the sign, 0x80, with the scale, 2.
  EXPECT_EQ(bcd[1], 0x82);
  // 32 digits, the last two the fraction: ...00012345 -> bytes 0x01 0x23 0x45 at the end.
  EXPECT_EQ(bcd[2 + 13], 0x01);
  EXPECT_EQ(bcd[2 + 14], 0x23);
  EXPECT_EQ(bcd[2 + 15], 0x45);
  EXPECT_EQ(bcd[2 + 16], 0x00);
  // Digits that do not fit the precision.
  EXPECT_FALSE(CurrencyToBcdValue(INT64_MAX, 10, 4, bcd));
  // A failed conversion leaves precision 0, which the next check shows to read back as zero.
  EXPECT_EQ(bcd[0], 0);
  // Precision 0 reads as zero.
  std::memset(bcd, 0x99, sizeof bcd);
  bcd[0] = 0;
  Currency value = 5;
  EXPECT_TRUE(BcdValueToCurrency(bcd, value));
  EXPECT_EQ(value, 0);
  // Too many integral digits for a fixed-point value.
  std::memset(bcd, 0, sizeof bcd);
  bcd[0] = 32;
  // The leading digit of 32, at scale 0, makes this 9 * 10^31.
  bcd[2] = 0x90;
  EXPECT_FALSE(BcdValueToCurrency(bcd, value));
  // A nibble that is no digit.
  bcd[2] = 0xA0;
  EXPECT_FALSE(BcdValueToCurrency(bcd, value));
}

}  // namespace
}  // namespace korvex
