// Engine data types: the one-byte type codes, their subtypes and sizes, and
// the in-memory form of every value.
//
// Value forms (little-endian in records, native while computing):
//   string     null-terminated Windows-1252 bytes (at most 512 + null while
//              computing; declared size + 1 in a record)
//   DATE       int32 day number, day 1 = 1 January of year 1 (proleptic
//              Gregorian); 30 December 1899 is day 693594
//   TIME       int32 milliseconds since midnight
//   TIMESTAMP  double: day number x 86,400,000 + milliseconds of the day
//   BOOLEAN    int16, 0 false, anything else true (stored through
//              NormalizeBoolean as 0 or 1)
//   SMALLINT   int16;  WORD uint16;  INTEGER/AUTOINC int32;  LARGEINT int64
//   FLOAT      double (MONEY is a FLOAT subtype)
//   DECIMAL    34-byte packed decimal (see DecimalValue below)
//   BYTES, VARBYTES  raw bytes
//   BLOB       8-byte reference into the BLOB file
//
// The platform date-time (TDateTime) is a double counting days since
// 30 December 1899, the fraction being the time of day. Fixed-point numbers
// (Currency) are int64 holding the value x 10,000.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// Data type codes.
constexpr uint8_t dtUnknown = 0;
constexpr uint8_t dtString = 1;
constexpr uint8_t dtDate = 2;
constexpr uint8_t dtBlob = 3;
constexpr uint8_t dtBoolean = 4;
constexpr uint8_t dtSmallInt = 5;
constexpr uint8_t dtInteger = 6;
constexpr uint8_t dtFloat = 7;
constexpr uint8_t dtDecimal = 8;
constexpr uint8_t dtBytes = 9;
constexpr uint8_t dtTime = 10;
constexpr uint8_t dtTimeStamp = 11;
constexpr uint8_t dtWord = 12;
constexpr uint8_t dtVarBytes = 15;
constexpr uint8_t dtLargeInt = 18;

// Subtypes.
constexpr uint8_t stNone = 0;
constexpr uint8_t stMoney = 21;       // FLOAT
constexpr uint8_t stMemo = 22;        // BLOB
constexpr uint8_t stGraphic = 26;     // BLOB
constexpr uint8_t stAutoInc = 29;     // INTEGER
constexpr uint8_t stFixedChar = 31;   // string, CHAR(n)
constexpr uint8_t stWideChar = 32;    // string, WIDECHAR(n)
constexpr uint8_t stGuid = 50;        // string, GUID
constexpr uint8_t stRecordHash = 100; // BYTES of the RecordHash system field

// Limits of texts.
constexpr int kMaxShortTextLength = 255;   // names, paths, short values
constexpr int kMaxValueTextLength = 512;   // expression and field values
constexpr int kMaxValueBufferSize = 513;   // a value text and its null

constexpr int kDecimalSize = 34;
constexpr uint8_t kDecimalPrecision = 32;  // digits the engine writes

// Date and time constants.
constexpr int32_t kMSecsPerDay = 86400000;
constexpr int32_t kDateDelta = 693594;     // day number of 30 December 1899
using TDateTime = double;
using Currency = int64_t;
constexpr int64_t kCurrencyScale = 10000;

// Size of a value of the type while the engine computes on it: strings 513
// (WIDECHAR 256, GUID 39), BLOB, BYTES and VARBYTES 513, DECIMAL 34, the fixed
// types their width; 0 for codes the engine does not know.
int GetTypeMaxSize(uint8_t type, uint8_t subtype);

// Bytes a value occupies in a record, from the declared size: strings
// declared + 1 (WIDECHAR 2 x declared + 1), BYTES and VARBYTES the declared
// size, the fixed types their width; 0 for unknown codes.
int TypePhysicalSize(uint8_t type, uint8_t subtype, int declaredSize);

// Bytes of the key form of a value whose physical size is given: DECIMAL 8
// (fixed-point key), BLOB 8, every other type its physical size.
int TypeKeySize(uint8_t type, int physicalSize);

// The SQL text of a type. `size` is the size of an expression value: strings
// show size - 1, BYTES and VARBYTES show size; DECIMAL shows its scale.
// Unknown codes give an empty text.
std::string FieldTypeToSqlText(uint8_t type, uint8_t subtype, int size, int scale);

// Type sets.
// The number types (SMALLINT, INTEGER, WORD, LARGEINT, FLOAT, DECIMAL).
bool IsNumericType(uint8_t type);
// The whole-number types: SMALLINT, INTEGER, WORD, LARGEINT.
constexpr bool IsIntegerType(uint8_t type) {
  return type == dtSmallInt || type == dtInteger || type == dtWord || type == dtLargeInt;
}
// DATE, TIME and TIMESTAMP.
constexpr bool IsDateTimeType(uint8_t type) { return type == dtDate || type == dtTime || type == dtTimeStamp; }
// BYTES and VARBYTES.
constexpr bool IsBytesType(uint8_t type) { return type == dtBytes || type == dtVarBytes; }
// The types whose size a definition gives: strings, BYTES and VARBYTES.
constexpr bool IsSizedType(uint8_t type) { return type == dtString || IsBytesType(type); }

// 0 stays 0 and 1 stays 1; every other value becomes 1.
int16_t NormalizeBoolean(int16_t value);

// Calendar of the value forms ---------------------------------------------

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12

// Day number (day 1 = 0001-01-01) of a date; false when the date does not
// exist (year 1 to 9999).
bool TryEncodeDayNumber(int year, int month, int day, int32_t& dayNumber);
// Calendar date of a day number (any day number >= 1).
void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);

// Platform date-time of a date or a time of day; false when it does not exist.
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& time);
void DecodeDate(TDateTime date, int& year, int& month, int& day);
void DecodeTime(TDateTime time, int& hour, int& minute, int& second, int& msec);

// Day number and milliseconds of a platform date-time. Milliseconds are the
// fraction (taken as positive also for dates before 1899) rounded to the
// nearest; a fraction that rounds to a whole day moves to the next day.
struct TTimeStamp {
  int32_t Date = 0;  // day number
  int32_t Time = 0;  // milliseconds since midnight
};
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);

// Value forms of DATE, TIME and TIMESTAMP from and to the platform date-time.
int32_t DateTimeToDateValue(TDateTime value);      // day number
int32_t DateTimeToTimeValue(TDateTime value);      // ms of the day
double DateTimeToTimeStampValue(TDateTime value);  // day x 86,400,000 + ms
TDateTime DateValueToDateTime(int32_t dayNumber);
TDateTime TimeValueToDateTime(int32_t msecs);
TDateTime TimeStampValueToDateTime(double value);

// Packed decimal -------------------------------------------------------------
//
// Byte 0: precision (number of digits held; 0 reads as zero). Byte 1: bit 7
// set for a negative value, bits 0 to 5 the scale. Bytes 2 to 33: the digits,
// two per byte, first digit in the high four bits, most significant first;
// the last `scale` digits are the fraction.

// Writes `value` (x 10,000) as a DECIMAL of the given precision and scale
// into 34 bytes. With a scale below 4 the value is rounded to the nearest,
// ties to even; above 4 zero digits are appended. False (bytes zeroed) when
// the digits do not fit the precision or precision/scale are out of range.
bool CurrencyToBcdValue(Currency value, uint8_t precision, uint8_t scale, uint8_t* decimal);

// Reads a DECIMAL as a fixed-point value. Fraction digits beyond the fourth
// are rounded to the nearest, ties to even. False (value 0) when the number
// does not fit a 64-bit fixed-point value or a digit is not 0 to 9.
bool BcdValueToCurrency(const uint8_t* decimal, Currency& value);

uint8_t DecimalScale(const uint8_t* decimal);

}  // namespace korvex
