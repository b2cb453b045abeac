/*
 * Converts one field value to another type in the memory where it lies, and rewrites values as key
 * bytes. A test puts the source value at the start of a Buffer, ConvertFieldValue overwrites it
 * with the destination value, and the result is read from the same bytes, so the output of one
 * conversion can be the input of the next. The source's type, size and scale come first in a call,
 * the destination's after them. Failures return false, and many tests then look for the
 * destination type's zero value. The key tests compare raw bytes, which must sort as the values
 * do.
 */
#include "engine/values/value_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/values/format_settings.h"
#include "engine/values/literal_texts.h"

namespace korvex {
namespace {

// A value buffer with guard bytes after it.
struct Buffer {
  // Has to exceed the longest destination used here, a string of 513 bytes, or the conversion
  // would write past the array.
  uint8_t bytes[600];
  // A nonzero fill makes both a stray write and a missing zero fill show up as a changed or an
  // unchanged 0xAB.
  Buffer() { std::memset(bytes, 0xAB, sizeof bytes); }
  template <typename T>
  void Put(T value) { std::memcpy(bytes, &value, sizeof value); }
  template <typename T>
  T Get() const {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  // Copies the terminating null too, so string sizes in the calls count it: "ab" has size 3.
  void PutText(const char* text) { std::memcpy(bytes, text, std::strlen(text) + 1); }
  const char* Text() const { return reinterpret_cast<const char*>(bytes); }
  // Reads the BCD value as a count of ten-thousandths, so 1234.57 comes back as 12345700. If the
  // bytes do not read, the test fails but goes on with whatever value then holds.
  Currency Decimal() const {
    Currency value = 0;
    EXPECT_TRUE(BcdValueToCurrency(bytes, value));
    return value;
  }
};

TEST(ConvertFieldValue, FromTexts) {
  Buffer b;
  // A true text is stored as 1, while a nonzero number converted to boolean is stored as -1 (see
  // BetweenNumbers).
  b.PutText("true");
  EXPECT_TRUE(ConvertFieldValue(dtString, 11, 0, dtBoolean, 2, 0, b.bytes));
  EXPECT_EQ(b.Get<int16_t>(), 1);

  b.PutText("-70000");  // beyond SMALLINT: fails, never wraps
  EXPECT_FALSE(ConvertFieldValue(dtString, 11, 0, dtSmallInt, 2, 0, b.bytes));
  EXPECT_EQ(b.Get<int16_t>(), 0);
  b.PutText(" -7 ");
  EXPECT_TRUE(ConvertFieldValue(dtString, 11, 0, dtSmallInt, 2, 0, b.bytes));
  EXPECT_EQ(b.Get<int16_t>(), -7);
  b.PutText("65535");
  EXPECT_TRUE(ConvertFieldValue(dtString, 11, 0, dtWord, 2, 0, b.bytes));
  EXPECT_EQ(b.Get<uint16_t>(), 65535);
  // The lowest 64-bit value has no positive counterpart in int64_t, so a reader that parses the
  // digits first and negates afterwards would overflow on it.
  b.PutText("-9223372036854775808");
  EXPECT_TRUE(ConvertFieldValue(dtString, 21, 0, dtLargeInt, 8, 0, b.bytes));
  EXPECT_EQ(b.Get<int64_t>(), INT64_MIN);
  b.PutText("2.5E3");
  EXPECT_TRUE(ConvertFieldValue(dtString, 11, 0, dtFloat, 8, 0, b.bytes));
  EXPECT_DOUBLE_EQ(b.Get<double>(), 2500);
  b.PutText("2024-03-05");
  EXPECT_TRUE(ConvertFieldValue(dtString, 11, 0, dtDate, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), 738950);
  // The digits after the dot count whole milliseconds, not a decimal fraction: 36000000 + 300000 +
  // 7000 + 5 = 36307005. ToTexts expects the same reading in the other direction.
  b.PutText("10:05:07.5");
  EXPECT_TRUE(ConvertFieldValue(dtString, 11, 0, dtTime, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), 36307005);
  b.PutText("2024-03-05 00:00:01");
  EXPECT_TRUE(ConvertFieldValue(dtString, 20, 0, dtTimeStamp, 8, 0, b.bytes));
  EXPECT_DOUBLE_EQ(b.Get<double>(), 738950.0 * kMSecsPerDay + 1000);

  // A new buffer is needed because the longer texts above have already overwritten byte 6 of b.
  // Here the two letters are followed by zeros up to size 6, and byte 6 itself must keep its 0xAB.
  Buffer fresh;
  fresh.PutText("ab");
  EXPECT_TRUE(ConvertFieldValue(dtString, 3, 0, dtBytes, 6, 0, fresh.bytes));
  EXPECT_EQ(std::vector<uint8_t>(fresh.bytes, fresh.bytes + 7), (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0, 0xAB}));
}

TEST(ConvertFieldValue, TextsThatDoNotReadLeaveTheZeroValue) {
  struct Case {
    uint8_t type;
    int size;
  };
  for (const Case c : {Case{dtInteger, 4}, Case{dtSmallInt, 2}, Case{dtLargeInt, 8}, Case{dtFloat, 8},
                       Case{dtBoolean, 2}}) {
    Buffer b;
    // Eight letters cover the widest destination in the table, so a byte that the failed
    // conversion leaves unwritten still holds 'z' and is caught.
    b.PutText("zzzzzzzz");
    EXPECT_FALSE(ConvertFieldValue(dtString, 9, 0, c.type, c.size, 0, b.bytes)) << int(c.type);
    EXPECT_TRUE(std::all_of(b.bytes, b.bytes + c.size, [](uint8_t x) { return x == 0; })) << int(c.type);
  }
  Buffer b;
  b.PutText("zz");
  EXPECT_FALSE(ConvertFieldValue(dtString, 3, 0, dtDate, 4, 0, b.bytes));
  // For dates the zero value is not made of zero bytes: it is day 693594, and a timestamp holds
  // that day in milliseconds.
  EXPECT_EQ(b.Get<int32_t>(), 693594);
  b.PutText("zz");
  EXPECT_FALSE(ConvertFieldValue(dtString, 3, 0, dtTimeStamp, 8, 0, b.bytes));
  EXPECT_DOUBLE_EQ(b.Get<double>(), 693594.0 * kMSecsPerDay);
  b.PutText("zz");
  EXPECT_FALSE(ConvertFieldValue(dtString, 3, 0, dtDecimal, 34, 2, b.bytes));
  EXPECT_TRUE(std::all_of(b.bytes, b.bytes + 34, [](uint8_t x) { return x == 0; }));
  b.PutText("zz");
  EXPECT_FALSE(ConvertFieldValue(dtString, 3, 0, dtBlob, 8, 0, b.bytes));
  EXPECT_EQ(b.Get<int64_t>(), 0);
}

TEST(ConvertFieldValue, TextToDecimalReadsADotWhateverTheSettingsSeparator) {
  // Both passes of the loop must give the same decimal, so the separator in the settings has no
  // say in reading. The loop leaves it at a comma, which the conversion back to text below depends
  // on.
  TFormatSettings settings = AnsiFormatSettings();
  for (char separator : {'.', ','}) {
    settings.DecimalSeparator = separator;
    Buffer b;
    b.PutText("1234.567");
    EXPECT_TRUE(ConvertFieldValue(dtString, 20, 0, dtDecimal, 34, 2, b.bytes, settings)) << separator;
    EXPECT_EQ(b.Decimal(), 12345700);  // 1234.57 at two decimals
    EXPECT_EQ(DecimalScale(b.bytes), 2);
  }
  // Back to text with the settings' separator.
  Buffer b;
  b.PutText("-0.5");
  ASSERT_TRUE(ConvertFieldValue(dtString, 20, 0, dtDecimal, 34, 4, b.bytes, settings));
  // The size of 34 and the scale of 4 must repeat what the previous call wrote, since this call
  // reads that result. The zeros of -0.5000 are dropped from the text.
  ASSERT_TRUE(ConvertFieldValue(dtDecimal, 34, 4, dtString, 21, 0, b.bytes, settings));
  EXPECT_STREQ(b.Text(), "-0,5");
}

TEST(ConvertFieldValue, BetweenNumbers) {
  Buffer b;
  b.Put(int32_t{7});
  EXPECT_TRUE(ConvertFieldValue(dtInteger, 4, 0, dtBoolean, 2, 0, b.bytes));
  EXPECT_EQ(b.Get<int16_t>(), -1);

  // The fraction is cut towards zero: -2.7 gives -2, where rounding or flooring would give -3.
  b.Put(-2.7);
  EXPECT_TRUE(ConvertFieldValue(dtFloat, 8, 0, dtInteger, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), -2);

  b.Put(int16_t{-5});
  EXPECT_TRUE(ConvertFieldValue(dtSmallInt, 2, 0, dtLargeInt, 8, 0, b.bytes));
  EXPECT_EQ(b.Get<int64_t>(), -5);
  b.Put(uint16_t{65535});
  EXPECT_TRUE(ConvertFieldValue(dtWord, 2, 0, dtInteger, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), 65535);
  // 0x123456789 needs more than 32 bits. Keeping the low half would leave 0x23456789, so the check
  // for 0 shows that nothing was wrapped.
  b.Put(int64_t{0x123456789});
  EXPECT_FALSE(ConvertFieldValue(dtLargeInt, 8, 0, dtInteger, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), 0);
  b.Put(int32_t{-1});
  EXPECT_FALSE(ConvertFieldValue(dtInteger, 4, 0, dtWord, 2, 0, b.bytes));
  b.Put(70000.0);
  EXPECT_FALSE(ConvertFieldValue(dtFloat, 8, 0, dtSmallInt, 2, 0, b.bytes));

  // Decimal() shows -42 as -420000 ten-thousandths. It only reads the buffer, so the BCD value is
  // still there as the source of the next conversion.
  b.Put(int32_t{-42});
  EXPECT_TRUE(ConvertFieldValue(dtInteger, 4, 0, dtDecimal, 34, 2, b.bytes));
  EXPECT_EQ(b.Decimal(), -420000);
  EXPECT_TRUE(ConvertFieldValue(dtDecimal, 34, 2, dtFloat, 8, 0, b.bytes));
  EXPECT_DOUBLE_EQ(b.Get<double>(), -42.0);

  b.Put(2.345);
  EXPECT_TRUE(ConvertFieldValue(dtFloat, 8, 0, dtDecimal, 34, 4, b.bytes));
  EXPECT_EQ(b.Decimal(), 23450);
  EXPECT_TRUE(ConvertFieldValue(dtDecimal, 34, 4, dtInteger, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), 2);

  b.Put(int16_t{1});
  EXPECT_TRUE(ConvertFieldValue(dtBoolean, 2, 0, dtFloat, 8, 0, b.bytes));
  EXPECT_DOUBLE_EQ(b.Get<double>(), 1.0);

  // Neither value fits a 64-bit count of ten-thousandths: INT64_MAX times 10000 is already far
  // beyond it.
  b.Put(1e300);
  EXPECT_FALSE(ConvertFieldValue(dtFloat, 8, 0, dtDecimal, 34, 2, b.bytes));
  b.Put(int64_t{INT64_MAX});
  EXPECT_FALSE(ConvertFieldValue(dtLargeInt, 8, 0, dtDecimal, 34, 2, b.bytes));
}

TEST(ConvertFieldValue, ToTexts) {
  struct Case {
    uint8_t type;
    int size;
    std::vector<uint8_t> value;
    std::string text;
  };
  // Turns a value into its raw bytes, so that one table can hold sources of different types and
  // sizes.
  auto bytes = [](auto v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
  };
  const Case cases[] = {
      {dtInteger, 4, bytes(int32_t{-123}), "-123"},
      {dtWord, 2, bytes(uint16_t{65535}), "65535"},
      {dtLargeInt, 8, bytes(int64_t{INT64_MIN}), "-9223372036854775808"},
      {dtFloat, 8, bytes(0.1), "0.1"},
      {dtBoolean, 2, bytes(int16_t{-1}), "True"},
      {dtDate, 4, bytes(int32_t{738950}), "2024-03-05"},
      {dtTime, 4, bytes(int32_t{36307005}), "10:05:07.5"},
      {dtTimeStamp, 8, bytes(738950.0 * kMSecsPerDay + 36000000.4), "2024-03-05 10:00"},
  };
  for (const Case& c : cases) {
    Buffer b;
    std::memcpy(b.bytes, c.value.data(), c.value.size());
    // With 513 bytes of room no text here comes near the limit. The last case also shows that 0.4
    // of a millisecond is dropped and that zero seconds are left out of the text.
    EXPECT_TRUE(ConvertFieldValue(c.type, c.size, 0, dtString, 513, 0, b.bytes)) << c.text;
    EXPECT_STREQ(b.Text(), c.text.c_str());
  }
}

// The text form of a value fits whole or the conversion fails: digits are
// never cut.
TEST(ConvertFieldValue, TextsNeverPassTheDestination) {
  Buffer b;
  // This number needs 20 characters and a null, against 9 bytes of room. The source covers bytes 0
  // to 7, so byte 9 still has its fill from the constructor and reveals a write past the end.
  b.Put(int64_t{INT64_MIN});
  EXPECT_FALSE(ConvertFieldValue(dtLargeInt, 8, 0, dtString, 9, 0, b.bytes));
  EXPECT_STREQ(b.Text(), "");
  EXPECT_EQ(b.bytes[9], 0xAB);
  // Eleven bytes would hold exactly "2024-03-05" and its null. The conversion must still fail,
  // because the text would lose its time of day.
  b.Put(738950.0 * kMSecsPerDay + 36000000.0);
  EXPECT_FALSE(ConvertFieldValue(dtTimeStamp, 8, 0, dtString, 11, 0, b.bytes));
  EXPECT_STREQ(b.Text(), "");
  EXPECT_EQ(b.bytes[11], 0xAB);
  // The failed call replaced the source with an empty text, so the timestamp has to be put again.
  // Its 16 characters and the null fill the 17 bytes exactly.
  b.Put(738950.0 * kMSecsPerDay + 36000000.0);
  EXPECT_TRUE(ConvertFieldValue(dtTimeStamp, 8, 0, dtString, 17, 0, b.bytes));
  EXPECT_STREQ(b.Text(), "2024-03-05 10:00");
  // A string into a shorter string is cut at the destination's last byte.
  b.PutText("abcdefgh");
  EXPECT_TRUE(ConvertFieldValue(dtString, 9, 0, dtString, 4, 0, b.bytes));
  EXPECT_STREQ(b.Text(), "abc");
}

TEST(ConvertFieldValue, DatesTimesAndRawBytes) {
  Buffer b;
  // A date does not turn into its day number: the call fails and leaves 0.
  b.Put(int32_t{738950});
  EXPECT_FALSE(ConvertFieldValue(dtDate, 4, 0, dtInteger, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), 0);
  b.Put(int32_t{738950});
  EXPECT_TRUE(ConvertFieldValue(dtDate, 4, 0, dtTimeStamp, 8, 0, b.bytes));
  EXPECT_DOUBLE_EQ(b.Get<double>(), 738950.0 * kMSecsPerDay);
  EXPECT_TRUE(ConvertFieldValue(dtTimeStamp, 8, 0, dtDate, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), 738950);

  // Only the milliseconds within the day are kept. The date is lost, which is why the way back
  // gives the zero date and not day 738950.
  b.Put(738950.0 * kMSecsPerDay + 1234.0);
  EXPECT_TRUE(ConvertFieldValue(dtTimeStamp, 8, 0, dtTime, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int32_t>(), 1234);
  // A TIME lies on the zero date of the date-time scale, as a time literal.
  EXPECT_TRUE(ConvertFieldValue(dtTime, 4, 0, dtTimeStamp, 8, 0, b.bytes));
  EXPECT_DOUBLE_EQ(b.Get<double>(), kDateDelta * double(kMSecsPerDay) + 1234);

  Buffer raw;
  // The integer's bytes are copied in memory order, lowest first on a little-endian machine, and
  // the rest of the six is filled with zeros.
  raw.Put(int32_t{0x01020304});
  EXPECT_TRUE(ConvertFieldValue(dtInteger, 4, 0, dtBytes, 6, 0, raw.bytes));
  EXPECT_EQ(std::vector<uint8_t>(raw.bytes, raw.bytes + 7), (std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 0xAB}));
  // Back from the longer BYTES the integer keeps all its bytes.
  EXPECT_TRUE(ConvertFieldValue(dtBytes, 6, 0, dtInteger, 4, 0, raw.bytes));
  EXPECT_EQ(raw.Get<int32_t>(), 0x01020304);
  b.PutText("abcdef");
  EXPECT_TRUE(ConvertFieldValue(dtVarBytes, 7, 0, dtString, 4, 0, b.bytes));
  EXPECT_STREQ(b.Text(), "abc");
  EXPECT_FALSE(ConvertFieldValue(dtBytes, 4, 0, dtBlob, 8, 0, b.bytes));
  EXPECT_EQ(b.Get<int64_t>(), 0);
  // A blob field converts to an integer although nothing but a blob's zero value comes out of the
  // conversions towards it. The check reads all eight bytes, not just the integer's four.
  b.Put(int64_t{99});
  EXPECT_TRUE(ConvertFieldValue(dtBlob, 8, 0, dtInteger, 4, 0, b.bytes));
  EXPECT_EQ(b.Get<int64_t>(), 99);
}

// Key bytes compare as the values do.
template <typename T, typename Writer>
void ExpectKeyOrder(const std::vector<T>& ascending, int size, Writer write) {
  // Vectors of bytes compare from the first byte on as unsigned numbers, which for equal lengths
  // is the order of memcmp.
  std::vector<std::vector<uint8_t>> keys;
  for (T v : ascending) {
    std::vector<uint8_t> key(size);
    write(v, key.data());
    keys.push_back(key);
  }
  // Strict order between neighbours proves the whole list, so the caller must pass it ascending
  // and without duplicates. The unary plus promotes small types so that they print as numbers.
  for (size_t i = 1; i < keys.size(); ++i) {
    EXPECT_LT(keys[i - 1], keys[i]) << "between " << +ascending[i - 1] << " and " << +ascending[i];
  }
}

TEST(KeyBytes, OrderOfValues) {
  // The pair 255 and 256 tests the byte order: with the low byte first, FF 00 would sort after 00
  // 01.
  ExpectKeyOrder<int32_t>({INT32_MIN, -1000, -1, 0, 1, 255, 256, INT32_MAX}, 4, IntegerToKeyBytes);
  ExpectKeyOrder<int16_t>({INT16_MIN, -1, 0, 1, INT16_MAX}, 2, SmallIntToKeyBytes);
  ExpectKeyOrder<uint16_t>({0, 1, 255, 256, 65535}, 2, WordToKeyBytes);
  ExpectKeyOrder<int64_t>({INT64_MIN, -1, 0, 1, INT64_MAX}, 8, LargeIntToKeyBytes);
  ExpectKeyOrder<int64_t>({INT64_MIN, -10000, 0, 5000, INT64_MAX}, 8, CurrencyToKeyBytes);
  ExpectKeyOrder<double>({-1e300, -2.5, -0.5, -1e-300, 0.0, 1e-300, 0.25, 1.0, 1e300}, 8, FloatToKeyBytes);
  // The two zeros are equal as numbers but differ in the sign bit. Different keys would make equal
  // values look distinct.
  uint8_t zero[8], negativeZero[8];
  FloatToKeyBytes(0.0, zero);
  FloatToKeyBytes(-0.0, negativeZero);
  EXPECT_EQ(0, std::memcmp(zero, negativeZero, 8));
  uint8_t key[4];
  // The highest byte goes first and the sign bit is inverted, so 1 becomes 80 00 00 01 and
  // negative numbers, which start below 0x80, sort before it.
  IntegerToKeyBytes(1, key);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 4), (std::vector<uint8_t>{0x80, 0, 0, 1}));
}

TEST(FieldValueToKey, EveryTypeAfterTheMarkerByte) {
  TFieldDefinition field;
  field.DataType = dtInteger;
  field.PhysicalSize = 4;
  uint8_t key[16];
  std::memset(key, 0xEE, sizeof key);
  const int32_t value = -1;
  FieldValueToKey(field, &value, key, false, 0);
  EXPECT_EQ(key[0], 0xEE);  // the caller's byte
  EXPECT_EQ(std::vector<uint8_t>(key + 1, key + 5), (std::vector<uint8_t>{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(key[5], 0xEE);

  field.DataType = dtDecimal;
  field.PhysicalSize = 34;
  uint8_t a[34], b[34];
  // The 34 bytes of BCD shrink to an 8-byte key. The amounts are -1.50 and 1.20, so the first key
  // must be the lower one.
  ASSERT_TRUE(CurrencyToBcdValue(-15000, 32, 2, a));
  ASSERT_TRUE(CurrencyToBcdValue(12000, 32, 2, b));
  uint8_t keyA[9], keyB[9];
  FieldValueToKey(field, a, keyA, false, 0);
  FieldValueToKey(field, b, keyB, false, 0);
  // Starts at byte 1 because the marker byte belongs to the caller and was not set in these two
  // arrays.
  EXPECT_LT(std::memcmp(keyA + 1, keyB + 1, 8), 0);

  field.DataType = dtBytes;
  field.PhysicalSize = 3;
  const uint8_t raw[3] = {9, 8, 7};
  FieldValueToKey(field, raw, key, false, 0);
  EXPECT_EQ(std::vector<uint8_t>(key + 1, key + 4), (std::vector<uint8_t>{9, 8, 7}));
}

TEST(FieldValueToKey, CaseInsensitiveStringsLeaveTheValueAlone) {
  TFieldDefinition field;
  field.DataType = dtString;
  field.Size = 8;
  SetFieldPhysicalSize(field);
  char value[9] = "Mi\xE9rco";  // Miérco
  uint8_t key[12];
  std::memset(key, 0xEE, sizeof key);
  // Capitals are made in the key, not in the value, which the caller still owns. The letters take
  // bytes 1 to 6 and zeros fill up to byte 9, so equal strings give equal keys whatever followed
  // their null.
  FieldValueToKey(field, value, key, true, 0x0C0A);
  EXPECT_STREQ(value, "Mi\xE9rco");
  EXPECT_STREQ(reinterpret_cast<char*>(key + 1), "MI\xC9RCO");
  EXPECT_EQ(key[8], 0);
  EXPECT_EQ(key[9], 0);
  EXPECT_EQ(key[10], 0xEE);
  // A value without its null within the field is cut to the field.
  char longValue[] = "ABCDEFGHIJKL";
  // Only eight of the twelve letters go into the key, with a null after them at byte 9.
  FieldValueToKey(field, longValue, key, false, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(key + 1), "ABCDEFGH");
  EXPECT_EQ(key[10], 0xEE);
}

}  // namespace
}  // namespace korvex
