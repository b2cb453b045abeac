/*
 * Checks the operators of compiled expressions: comparisons, arithmetic, text joining, negation
 * and partial text matches. Most tests compile a text, evaluate it against a row and read the
 * value from the root node; tests that need operands in a special state, such as a NULL node with
 * bytes in it, build nodes by hand and call the operator functions directly. Fields that a test
 * does not set read as NULL. Arithmetic that leaves its type's range is expected to raise an
 * engine error, while a zero divisor gives NULL.
 */
#include "engine/expressions/exp_operators.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/engine/expressions/eval_test_util.h"

namespace korvex {
namespace {

using testing::CatchEngineError;
using testing::Compile;
using testing::CurrencyOfNode;
using testing::DayNumber;
using testing::Evaluate;
using testing::TestRow;
using testing::TextOf;
using testing::ValueOf;

class OperatorsTest : public testing::EngineTest {};

// Every comparison with one and with two NULL operands, for numbers, and the
// text ordering that reads the values whatever the NULL flags say.
TEST_F(OperatorsTest, NullRulesOfEveryComparison) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      // both NULL
      {"Qty = Qty2", true},  {"Qty <> Qty2", false}, {"Qty >= Qty2", true},
      {"Qty <= Qty2", true}, {"Qty > Qty2", false},  {"Qty < Qty2", false},
      // one NULL
      {"Qty = Small", false},  {"Qty <> Small", true}, {"Qty >= Small", false},
      {"Qty <= Small", false}, {"Qty > Small", false}, {"Small < Qty", false},
      // the NULL literal
      {"Qty = NULL", true},  {"Qty <> NULL", false}, {"Small = NULL", false},
      {"Small <> NULL", true}, {"Small > NULL", false}, {"Qty IS NULL", true}, {"Small IS NOT NULL", true},
      // texts: ordering compares the values ('' < 'a'), equality the flags
      {"Name < Other", true}, {"Name = Other", false}, {"Name <> Other", true},
      // ordering against the NULL literal: >= and <= as IS NULL, > and < never
      {"Other >= NULL", false}, {"Other > NULL", false}, {"NULL <= Other", false}, {"Qty >= NULL", true},
      {"Name <= NULL", true}, {"NULL >= Qty", true}, {"Small <= NULL", false}, {"Qty < NULL", false},
      {"NULL > Name", false}, {"NULL >= NULL", true}, {"NULL <= NULL", true}, {"NULL > NULL", false},
      {"Qty BETWEEN NULL AND NULL", true}, {"Small BETWEEN NULL AND 9", false},
  };
  // Qty, Qty2 and Name stay unset and therefore NULL; only Small and Other hold values.
  TestRow row;
  row.Set<int16_t>("Small", 5).Text("Other", "a");
  for (const Case& c : cases) {
    ExpressionPtr tree = Compile(c.text);
    Evaluate(tree.get(), row);
    EXPECT_EQ(ValueOf<int16_t>(tree.get()), c.expected ? 1 : 0) << c.text;
    EXPECT_EQ(tree->IsNull, 0) << c.text;
  }
}

TEST_F(OperatorsTest, TextOrderingIgnoresNullFlags) {
  TExpToken left, right, result;
  for (TExpToken* node : {&left, &right}) {
    node->DataType = dtString;
    node->SetDataSize(2);
    // Both nodes are flagged NULL yet hold a character, so the flag and the bytes disagree and the
    // test shows which of them an operator goes by.
    node->IsNull = 1;
  }
  left.Value()[0] = 'b';
  right.Value()[0] = 'a';
  result.DataType = dtBoolean;
  result.SetDataSize(2);
  // 'b' > 'a' is decided by the bytes; opEqual below goes by the flags and answers true although
  // the bytes differ.
  ApplyBinaryOperator(opGreater, &left, &right, 0, &result);
  EXPECT_EQ(ValueOf<int16_t>(&result), 1);
  ApplyBinaryOperator(opEqual, &left, &right, 0, &result);
  EXPECT_EQ(ValueOf<int16_t>(&result), 1);  // both NULL
}

TEST_F(OperatorsTest, ComparisonsAcrossTypes) {
  struct Case {
    const char* text;
    bool expected;
  };
  // As a signed 16-bit number 65535 would be -1 and so below 5. Active <> 7 is false because 1 and
  // 7 both count as true. Amount and Amount2 are both 10.25 with different scales, and the scale
  // must not affect the comparison. D counts as midnight of its day, so one millisecond into that
  // day is already later.
  const Case cases[] = {
      {"W > Small", true},          // Word 65535 is unsigned
      {"Big > Qty", true},          {"F = 2.5", true},       {"Qty < F", true},
      {"Amount = 10.25", true},     {"Amount > 10", true},   {"Amount < 11", true},
      {"Amount >= Amount2", true},  {"Big * 10000 > Amount", true},
      {"Active = 1", true},         {"Active <> 7", false},  // truth values
      {"D < TS", true},             {"D = D2", false},
      {"Raw = Raw2", true},         {"Name > 'ab'", true},   {"Name = 'abc'", true},
  };
  TestRow row;
  row.Set<uint16_t>("W", 65535).Set<int16_t>("Small", 5).Set<int64_t>("Big", 5000000000LL).Set<int32_t>("Qty", 2);
  row.Set<double>("F", 2.5).Bcd("Amount", 102500, 2).Bcd("Amount2", 102500, 4).Set<int16_t>("Active", 1);
  row.Set<int32_t>("D", DayNumber(2000, 1, 1)).Set<int32_t>("D2", DayNumber(2000, 1, 2));
  row.Set<double>("TS", DayNumber(2000, 1, 1) * 86400000.0 + 1).Set<int32_t>("T", 5000);
  row.Set<uint32_t>("Raw", 0x01020304).Set<uint32_t>("Raw2", 0x01020304).Text("Name", "abc");
  for (const Case& c : cases) {
    ExpressionPtr tree = Compile(c.text);
    Evaluate(tree.get(), row);
    EXPECT_EQ(ValueOf<int16_t>(tree.get()), c.expected ? 1 : 0) << c.text;
  }
}

TEST_F(OperatorsTest, IntegerArithmeticWidensAndNeverWraps) {
  TestRow row;
  row.Set<int16_t>("Small", 32767).Set<int16_t>("Small2", 1).Set<int32_t>("Qty", 2147483647).Set<int32_t>("Qty2", 1);
  row.Set<int64_t>("Big", INT64_MAX).Set<uint16_t>("W", 65535);

  // The int16_t operands are added as int32_t, so 32767 + 1 gives 32768 instead of -32768.
  ExpressionPtr small = Compile("Small + Small2", false);
  Evaluate(small.get(), row);
  EXPECT_EQ(small->DataType, dtInteger);
  EXPECT_EQ(ValueOf<int32_t>(small.get()), 32768);

  ExpressionPtr word = Compile("W * Small2 + W", false);
  Evaluate(word.get(), row);
  EXPECT_EQ(ValueOf<int32_t>(word.get()), 131070);

  // Evaluated from left to right: taking 1 off first keeps each step within range, and the sum
  // ends at INT32_MAX itself.
  ExpressionPtr edge = Compile("Qty - Qty2 + 1", false);
  Evaluate(edge.get(), row);
  EXPECT_EQ(ValueOf<int32_t>(edge.get()), INT32_MAX);

  // A result beyond its type's range fails instead of wrapping.
  struct Case {
    const char* text;
    const char* message;
  };
  // -Qty - 2 is -2147483649, one below the smallest INTEGER. W * W is already 4294836225, so the
  // first of the two products fails and the second is not reached. One LARGEINT operand is enough
  // to move the operation, and the message, to LARGEINT.
  const Case cases[] = {
      {"Qty + Qty2", "Numeric overflow in INTEGER addition"},
      {"-Qty - 2", "Numeric overflow in INTEGER subtraction"},
      {"Qty2 * 1000000000 * 3", "Numeric overflow in INTEGER multiplication"},
      {"W * W * W", "Numeric overflow in INTEGER multiplication"},
      {"Big + 1", "Numeric overflow in LARGEINT addition"},
      {"Qty * Big", "Numeric overflow in LARGEINT multiplication"},
      {"-Big - 2", "Numeric overflow in LARGEINT subtraction"},
  };
  for (const Case& c : cases) {
    ExpressionPtr tree = Compile(c.text, false);
    const auto error = CatchEngineError([&] { Evaluate(tree.get(), row); });
    EXPECT_TRUE(error.raised) << c.text;
    EXPECT_EQ(error.code, 11950) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << ": " << error.message;
  }
}

TEST_F(OperatorsTest, DivisionAndModulo) {
  struct Case {
    const char* text;
    bool null;
    double expected;
  };
  // Division of integers keeps the fraction, and a zero divisor gives NULL in / and MOD alike. A
  // remainder takes the sign of the dividend: -7 MOD 2 is -1 and 7 MOD -2 is 1. The smallest
  // integer MOD -1 must be 0, but computing it directly in C++ is undefined, because the quotient
  // does not fit the type.
  const Case cases[] = {
      {"7 / 2", false, 3.5},   {"7 / 0", true, 0},      {"7.0 / 0.0", true, 0}, {"F / 0", true, 0},
      {"-7 MOD 2", false, -1}, {"7 MOD -2", false, 1},  {"5 MOD 0", true, 0},   {"MOD(Qty, -1)", false, 0},
      {"Big MOD 0", true, 0},  {"Big MOD -1", false, 0}, {"Qty / Qty2", false, -1073741824},
  };
  TestRow row;
  row.Set<int32_t>("Qty", INT32_MIN).Set<int32_t>("Qty2", 2).Set<int64_t>("Big", INT64_MIN).Set<double>("F", 1);
  for (const Case& c : cases) {
    ExpressionPtr tree = Compile(c.text, false);
    Evaluate(tree.get(), row);
    EXPECT_EQ(tree->IsNull != 0, c.null) << c.text;
    if (c.null) continue;
    double value = 0;
    if (tree->DataType == dtFloat) value = ValueOf<double>(tree.get());
    if (tree->DataType == dtInteger) value = ValueOf<int32_t>(tree.get());
    if (tree->DataType == dtLargeInt) value = static_cast<double>(ValueOf<int64_t>(tree.get()));
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

TEST_F(OperatorsTest, NullOperandGivesZeroFilledNull) {
  TestRow row;
  ExpressionPtr tree = Compile("Qty + 5", false);
  // Dirties the buffer first, so the zero found later must have been written by the evaluation.
  tree->Value()[0] = 9;
  Evaluate(tree.get(), row);
  EXPECT_EQ(tree->IsNull, 1);
  EXPECT_EQ(ValueOf<int32_t>(tree.get()), 0);
}

TEST_F(OperatorsTest, FixedPointArithmetic) {
  TestRow row;
  row.Bcd("Amount", 102500, 2);  // 10.25
  // Decimals carry four implied places: 102500 * 3 = 307500, or 30.75, and the integer factor
  // leaves the scale at 2.
  ExpressionPtr times = Compile("Amount * 3", false);
  Evaluate(times.get(), row);
  EXPECT_EQ(times->DataType, dtDecimal);
  EXPECT_EQ(CurrencyOfNode(times.get()), 307500);
  EXPECT_EQ(DecimalScale(times->Value()), 2);

  ExpressionPtr plusFloat = Compile("Amount + 1.5", false);
  Evaluate(plusFloat.get(), row);
  EXPECT_EQ(plusFloat->DataType, dtFloat);
  EXPECT_DOUBLE_EQ(ValueOf<double>(plusFloat.get()), 11.75);

  ExpressionPtr minusFloat = Compile("1.5 - Amount", false);
  Evaluate(minusFloat.get(), row);
  EXPECT_DOUBLE_EQ(ValueOf<double>(minusFloat.get()), -8.75);

  row.Bcd("Amount2", 5000, 4);  // 0.5
  // 10.25 / 0.5 = 20.5, stored as 205000; dividing the stored integers as they are would give
  // 102500 / 5000 = 20 and lose the places.
  ExpressionPtr quotient = Compile("Amount / Amount2", false);
  Evaluate(quotient.get(), row);
  EXPECT_EQ(CurrencyOfNode(quotient.get()), 205000);

  ExpressionPtr integerByBcd = Compile("3 / Amount2", false);
  Evaluate(integerByBcd.get(), row);
  EXPECT_EQ(CurrencyOfNode(integerByBcd.get()), 60000);

  ExpressionPtr byZero = Compile("Amount / Qty", false);
  row.Set<int32_t>("Qty", 0);
  Evaluate(byZero.get(), row);
  EXPECT_EQ(byZero->IsNull, 1);
}

// Products and quotients whose 64-bit intermediate would wrap are exact;
// results beyond the fixed-point range fail instead of wrapping.
TEST_F(OperatorsTest, FixedPointUsesWideIntermediates) {
  TestRow row;
  // The stored values are 9e12 and 9e6; their product 8.1e19 exceeds the int64_t limit of about
  // 9.2e18 before it is divided by 10000 to restore the four places.
  row.Bcd("Amount", 900000000LL * 10000, 2).Bcd("Amount2", 900LL * 10000, 4);
  ExpressionPtr product = Compile("Amount * Amount2", false);
  Evaluate(product.get(), row);
  EXPECT_EQ(CurrencyOfNode(product.get()), 810000000000LL * 10000);

  // Here the dividend is the wide one: 9e17 times 10000 does not fit 64 bits, while the quotient
  // does.
  row.Bcd("Amount", 90000000000000LL * 10000, 2).Bcd("Amount2", 3 * 10000, 4);
  ExpressionPtr quotient = Compile("Amount / Amount2", false);
  Evaluate(quotient.get(), row);
  EXPECT_EQ(CurrencyOfNode(quotient.get()), 30000000000000LL * 10000);

  // The stored 9e18 just fits, so dividing by 0.5 doubles it beyond the range; the two products go
  // beyond it as well.
  row.Bcd("Amount", 900000000000000LL * 10000, 2).Bcd("Amount2", 5000, 4);
  for (const char* text : {"Amount / Amount2", "Amount * Amount", "Amount * 100000"}) {
    ExpressionPtr tree = Compile(text, false);
    const auto error = CatchEngineError([&] { Evaluate(tree.get(), row); });
    EXPECT_TRUE(error.raised) << text;
    EXPECT_EQ(error.code, 11950) << text;
    EXPECT_NE(error.message.find("overflow"), std::string::npos) << error.message;
  }
}

TEST_F(OperatorsTest, DateAndTimeArithmetic) {
  TestRow row;
  row.Set<int32_t>("D", DayNumber(2000, 2, 1)).Set<int32_t>("D2", DayNumber(2000, 3, 1));
  row.Set<int32_t>("T", 23 * 3600000).Set<double>("TS", DayNumber(2000, 1, 1) * 86400000.0);
  struct Case {
    const char* text;
    double expected;
  };
  // 2000 is a leap year, so 1 February to 1 March is 29 days. Dates move by days, times and
  // timestamps by milliseconds. A time is not wrapped at midnight: 23 hours plus 2 hours stays at
  // 90000000 ms, or 25 hours. A timestamp less a date gives milliseconds, one day being 86400000.
  const Case cases[] = {
      {"D2 - D", 29},
      {"D + 27 + 1", 1.0 * DayNumber(2000, 2, 29)},
      {"D - 1", 1.0 * DayNumber(2000, 1, 31)},
      {"T + 7200000", 90000000},
      {"T - 1000", 23 * 3600000 - 1000},
      {"TS - CAST('1999-12-31' AS DATE)", 86400000},
      {"TS + 5", DayNumber(2000, 1, 1) * 86400000.0 + 5},
      {"TS - TS", 0},
  };
  for (const Case& c : cases) {
    ExpressionPtr tree = Compile(c.text, false);
    Evaluate(tree.get(), row);
    // Timestamps and floats are stored as doubles; dates, times and day counts as int32_t.
    const double value = tree->DataType == dtFloat || tree->DataType == dtTimeStamp ? ValueOf<double>(tree.get())
                                                                                    : ValueOf<int32_t>(tree.get());
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

TEST_F(OperatorsTest, ConcatenationFitsBothTexts) {
  TestRow row;
  row.Text("Name", "ab").Text("Other", "cd");
  ExpressionPtr tree = Compile("Name + Other", false);
  Evaluate(tree.get(), row);
  // The four characters and a terminator would need only 5 bytes, so the size does not come from
  // the values in hand.
  EXPECT_EQ(tree->DataSize, 31);
  EXPECT_EQ(TextOf(tree.get()), "abcd");
  EXPECT_EQ(tree->IsNull, 0);
}

TEST_F(OperatorsTest, UnaryOperators) {
  TestRow row;
  // -32767 is the lowest value whose negation still fits int16_t; one lower must fail below.
  row.Set<int16_t>("Small", -32767).Bcd("Amount", -102500, 2);
  ExpressionPtr small = Compile("-Small", false);
  Evaluate(small.get(), row);
  EXPECT_EQ(ValueOf<int16_t>(small.get()), 32767);
  // The one value whose negation its type cannot hold.
  TestRow minimum;
  minimum.Set<int16_t>("Small", -32768).Set<int32_t>("Qty", INT32_MIN).Set<int64_t>("Big", INT64_MIN);
  for (const char* text : {"-Small", "-Qty", "-Big"}) {
    ExpressionPtr tree = Compile(text, false);
    const auto error = CatchEngineError([&] { Evaluate(tree.get(), minimum); });
    EXPECT_TRUE(error.raised) << text;
    EXPECT_NE(error.message.find("negation"), std::string::npos) << error.message;
  }

  ExpressionPtr bcd = Compile("-Amount", false);
  Evaluate(bcd.get(), row);
  EXPECT_EQ(CurrencyOfNode(bcd.get()), 102500);

  ExpressionPtr null = Compile("-Qty", false);
  Evaluate(null.get(), row);
  EXPECT_EQ(null->IsNull, 1);

  ExpressionPtr notNull = Compile("NOT Active", false);
  Evaluate(notNull.get(), row);  // Active is NULL with a zero value
  EXPECT_EQ(ValueOf<int16_t>(notNull.get()), 1);
  EXPECT_EQ(notNull->IsNull, 0);
}

TEST_F(OperatorsTest, PartialComparisons) {
  struct Case {
    const char* left;
    const char* right;
    int32_t length;
    bool caseInsensitive;
    bool equal;
  };
  // Only the first length characters count: 'Madrid' equals 'Mad' at 3. A length of 0 matches
  // nothing, and 'Ma' is too short to match over 3 characters.
  const Case cases[] = {
      {"Madrid", "Mad", 3, false, true}, {"MADRID", "mad", 3, true, true}, {"MADRID", "mad", 3, false, false},
      {"Madrid", "Mad", 0, false, false}, {"Ma", "Mad", 3, false, false},
  };
  for (const Case& c : cases) {
    TExpToken left, right, result;
    for (auto [node, text] : {std::pair{&left, c.left}, std::pair{&right, c.right}}) {
      node->DataType = dtString;
      node->SetDataSize(static_cast<int32_t>(std::strlen(text)) + 1);
      std::memcpy(node->Value(), text, std::strlen(text) + 1);
    }
    // The right operand is passed before the left one, the reverse of ApplyBinaryOperator.
    ComparePartialStrings(opEqual, c.length, c.caseInsensitive, 0, &result, &right, &left);
    EXPECT_EQ(ValueOf<int16_t>(&result), c.equal ? 1 : 0) << c.left << " " << c.right;
    ComparePartialStrings(opNotEqual, c.length, c.caseInsensitive, 0, &result, &right, &left);
    EXPECT_EQ(ValueOf<int16_t>(&result), c.equal ? 0 : 1) << c.left << " " << c.right;
  }
  TExpToken null, text, result;
  null.DataType = text.DataType = dtString;
  null.IsNull = 1;
  // A NULL does not equal a node that is not NULL, and two NULLs do not count as different.
  ComparePartialStrings(opEqual, 3, false, 0, &result, &null, &text);
  EXPECT_EQ(ValueOf<int16_t>(&result), 0);
  ComparePartialStrings(opNotEqual, 3, false, 0, &result, &null, &null);
  EXPECT_EQ(ValueOf<int16_t>(&result), 0);
}

TEST(CompareSignTest, ThreeValues) {
  // INT32_MIN has no positive counterpart in its type, so its sign cannot be found by negating it.
  EXPECT_EQ(CompareSign(INT32_MIN), -1);
  EXPECT_EQ(CompareSign(0), 0);
  EXPECT_EQ(CompareSign(42), 1);
}

}  // namespace
}  // namespace korvex
