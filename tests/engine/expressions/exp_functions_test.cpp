/*
 * Checks what compiled SQL function calls give for edge-case arguments, and how evaluation hands a
 * call to a registered custom function. The table tests compile a text, evaluate it against a
 * record of fields and compare the value and NULL flag left in the root node of the tree. A tree
 * keeps its nodes between evaluations, which one test uses to look for values left over from an
 * earlier record. The custom-function tests install a hook that copies what it receives into the
 * fixture, so that the argument record can be read byte by byte afterwards.
 */
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "engine/session/data_engine.h"
#include "engine/values/literal_texts.h"
#include "engine/storage/service_hooks.h"
#include "engine/expressions/exp_evaluator.h"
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

class FunctionsTest : public testing::EngineTest {
 protected:
  // Returns the tree itself, since the result is held in its root node and is gone once the tree
  // is destroyed. Each call compiles anew, so no node value from an earlier case can reach this
  // one.
  ExpressionPtr Run(const std::string& text, TestRow& row) {
    ExpressionPtr tree = Compile(text, false);
    Evaluate(tree.get(), row);
    return tree;
  }
};

// One expected result: a text, a number, or NULL.
struct Expected {
  enum Kind { kText, kNumber, kNull } kind;
  std::string text;
  double number = 0;
};
Expected IsText(const std::string& text) { return {Expected::kText, text}; }
Expected IsNumber(double number) { return {Expected::kNumber, "", number}; }
Expected IsNullValue() { return {Expected::kNull, ""}; }

// Brings a numeric node to a double for one common comparison. A decimal is read as an integer
// with four implied places, so 102500 gives 10.25. A type outside the list gives NaN, which fails
// EXPECT_NEAR, so an unexpected result type cannot pass as a number.
double NumberOf(const TExpToken* node) {
  switch (node->DataType) {
    case dtSmallInt: return ValueOf<int16_t>(node);
    case dtWord: return ValueOf<uint16_t>(node);
    case dtInteger: return ValueOf<int32_t>(node);
    case dtLargeInt: return static_cast<double>(ValueOf<int64_t>(node));
    case dtFloat: return ValueOf<double>(node);
    case dtDecimal: return static_cast<double>(CurrencyOfNode(node)) / 10000;
    default: return std::nan("");
  }
}

void ExpectResult(const TExpToken* tree, const Expected& expected) {
  switch (expected.kind) {
    case Expected::kNull:
      EXPECT_EQ(tree->IsNull, 1);
      break;
    case Expected::kText:
      EXPECT_EQ(tree->IsNull, 0);
      EXPECT_EQ(TextOf(tree), expected.text);
      break;
    case Expected::kNumber:
      EXPECT_EQ(tree->IsNull, 0);
      // Truth values are stored as int16_t and NumberOf has no case for them, so they must be read
      // here or they would come out as NaN.
      if (tree->DataType == dtBoolean)
        EXPECT_EQ(ValueOf<int16_t>(tree), expected.number);
      else
        EXPECT_NEAR(NumberOf(tree), expected.number, 1e-9);
      break;
  }
}

// Qty, Qty2 and Active are not set in the row, so they read as NULL; the COALESCE, IFNULL and IF
// cases rest on that.
TEST_F(FunctionsTest, EdgeCases) {
  struct Case {
    const char* text;
    Expected expected;
  };
  // Searches do not overlap: 'aa' is found twice in 'aaaa', and replacing it in 'aaaaa' gives two
  // 'b' and the 'a' left over. 31536000000 ms is 365 days, one year and no days; 31622400000 ms is
  // 366 days, one year and one day. ROUND takes halves away from zero, 2.5 to 3 and -2.5 to -3.
  // The day of the year of 29 February is 31 + 29 = 60, and that day in 2004 is a Sunday with
  // number 7, so the week starts on Monday.
  const Case cases[] = {
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", IsText("ab")},
      {"SUBSTRING('abc' FROM 5)", IsNullValue()},
      {"SUBSTRING('abcdef' FROM 3)", IsText("cdef")},
      {"SUBSTRING('abcdef' FROM 2 FOR -4)", IsNullValue()},
      {"LEFT('abc' FOR 5)", IsText("abc")},
      {"RIGHT('abc' FOR 5)", IsText("abc")},
      {"RIGHT('abc' FOR 2)", IsText("bc")},
      {"RIGHT('abc' FOR 0)", IsNullValue()},
      {"REPEAT('ab' FOR 0)", IsNullValue()},
      {"REPEAT('ab' FOR 3)", IsText("ababab")},
      {"POSITION('' IN 'abc')", IsNumber(0)},
      {"POSITION('b' IN NULL)", IsNumber(0)},
      {"POSITION('c' IN 'abc')", IsNumber(3)},
      {"LENGTH(NULL)", IsNumber(0)},
      {"LENGTH('abcd')", IsNumber(4)},
      {"OCCURS('aa' IN 'aaaa')", IsNumber(2)},
      {"REPLACE('aa' WITH 'b' IN 'aaaaa')", IsText("bba")},
      {"REPLACE('x' WITH 'y' IN 'abc')", IsText("abc")},
      {"TRIM(BOTH '*' FROM '**a**')", IsText("a")},
      {"TRIM(LEADING '*' FROM '**a**')", IsText("a**")},
      {"RTRIM('a  ')", IsText("a")},
      {"LTRIM('   ')", IsNullValue()},
      {"UPPER(Name)", IsText("")},  // empty, not NULL
      {"SUBSTRING(Name FROM 1)", IsNullValue()},
      {"LOWER('AbC')", IsText("abc")},
      {"CONCAT('ab' WITH 'cd')", IsText("abcd")},
      {"COALESCE(Qty, Qty2)", IsNullValue()},
      {"COALESCE(Qty, 4, 5)", IsNumber(4)},
      {"NULLIF(Qty, Qty2)", IsNullValue()},
      {"NULLIF(1, 2)", IsNumber(1)},
      {"NULLIF(2, 2)", IsNullValue()},
      {"CASE WHEN Small = 1 THEN 'a' END", IsNullValue()},
      {"CASE WHEN Small = 3 THEN 'a' ELSE 'b' END", IsText("a")},
      {"CASE Small WHEN 1 THEN 'a' WHEN 3 THEN 'c' ELSE 'z' END", IsText("c")},
      {"IF(Active THEN 1 ELSE 2)", IsNumber(2)},  // NULL with value 0
      {"IFNULL(Qty THEN 'none' ELSE 'some')", IsText("none")},
      {"LOG(0)", IsNullValue()},
      {"LOG(-1)", IsNullValue()},
      {"LOG10(0)", IsNullValue()},
      {"EXP(100000)", IsNullValue()},
      {"ACOS(2)", IsNullValue()},
      {"ASIN(-2)", IsNullValue()},
      {"COT(0)", IsNullValue()},
      {"LOG(1)", IsNumber(0)},
      {"ACOS(1)", IsNumber(0)},
      {"YEARSFROMMSECS(31536000000)", IsNumber(1)},
      {"DAYSFROMMSECS(31536000000)", IsNumber(0)},
      {"YEARSFROMMSECS(31622400000)", IsNumber(1)},
      {"DAYSFROMMSECS(31622400000)", IsNumber(1)},
      {"HOURSFROMMSECS(NULL)", IsNullValue()},
      {"ROUND(2.5)", IsNumber(3)},
      {"ROUND(-2.5)", IsNumber(-3)},
      {"ROUND(7 TO 2)", IsNumber(7)},
      {"ROUND(-1.26 TO 1)", IsNumber(-1.3)},
      {"TRUNCATE(Small TO 1)", IsNumber(3)},
      {"TRUNC(-2.7)", IsNumber(-2)},
      {"ROUND(Amount TO 1)", IsNumber(10.3)},
      {"CEILING(5000000000.5)", IsNumber(5000000001.0)},
      {"FLOOR(-5000000000.5)", IsNumber(-5000000001.0)},
      {"CEILING(-2.5)", IsNumber(-2)},
      {"ABS(Small2)", IsNumber(-32768)},
      {"ABS(-2.5)", IsNumber(2.5)},
      {"ABS(-Amount)", IsNumber(10.25)},
      {"SIGN(-7)", IsNumber(-1)},
      {"MOD(7, 0)", IsNullValue()},
      {"POWER(2 TO 10)", IsNumber(1024)},
      {"DEGREES(PI)", IsNumber(180)},
      {"EXTRACT(MONTH FROM TS)", IsNumber(2)},
      {"EXTRACT(HOUR FROM TS)", IsNumber(13)},
      {"EXTRACT(MINUTE FROM TS)", IsNumber(45)},
      {"EXTRACT(DAYOFWEEK FROM TS)", IsNumber(7)},
      {"EXTRACT(DAYOFYEAR FROM TS)", IsNumber(60)},
      {"EXTRACT(YEAR FROM TS)", IsNumber(2004)},
      {"EXTRACT(HOUR FROM D)", IsNumber(0)},
      {"EXTRACT(DAY FROM D)", IsNumber(29)},
      {"EXTRACT(YEAR FROM T)", IsNumber(0)},
      {"EXTRACT(WEEK FROM T)", IsNumber(0)},
      {"EXTRACT(SECOND FROM T)", IsNumber(7)},
      {"CAST(NULL AS VARCHAR(5))", IsNullValue()},
      {"CAST('abc' AS INTEGER)", IsNullValue()},
      {"CAST('42' AS INTEGER)", IsNumber(42)},
      {"CAST(Notes AS VARCHAR(10))", IsText("1234567890")},  // DataSize 11,
      {"CAST(3 AS BOOLEAN)", IsNumber(1)},
  };
  TestRow row;
  row.Text("Name", "").Set<int16_t>("Small", 3).Set<int16_t>("Small2", -32768).Bcd("Amount", 102500, 2);
  row.Set<double>("TS", DayNumber(2004, 2, 29) * 86400000.0 + (13 * 60 + 45) * 60000.0);
  // A date is a bare day number and a time is milliseconds since midnight, here 36007000 for
  // 10:00:07.
  row.Set<int32_t>("D", DayNumber(2004, 2, 29)).Set<int32_t>("T", 10 * 3600000 + 7000);
  row.Text("Notes", "123456789012345");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExpressionPtr tree = Run(c.text, row);
    ExpectResult(tree.get(), c.expected);
  }
}

// A value that does not fit its target is NULL, never a wrapped or cut
// one; NULLIF of NULL is NULL; conditions count by their whole value.
TEST_F(FunctionsTest, CastNullIfAndConditionsGiveNoWrongValues) {
  struct Case {
    const char* text;
    Expected expected;
  };
  // 65536 and 4294967296 have only zeros in their low 16 and 32 bits, so a conversion or condition
  // that kept just those bits would see 0. A number that does not fit a VARCHAR is NULL, while a
  // text is cut to the length. Casts to DECIMAL take an exact half to the even digit, 2.125 to
  // 2.12 but 2.135 to 2.14, and go by the decimal digits: 2.675 becomes 2.68 although the nearest
  // double lies just below it.
  const Case cases[] = {
      {"CAST(100000 AS SMALLINT)", IsNullValue()},
      {"CAST(-1 AS WORD)", IsNullValue()},
      {"CAST('65536' AS SMALLINT)", IsNullValue()},
      {"CAST('-1' AS WORD)", IsNullValue()},
      {"CAST('65535' AS WORD)", IsNumber(65535)},
      {"CAST(Big AS INTEGER)", IsNullValue()},
      {"CAST(Big - 4294967296 AS INTEGER)", IsNumber(0)},
      {"CAST(1E10 AS INTEGER)", IsNullValue()},
      {"CAST(40000.5 AS SMALLINT)", IsNullValue()},
      {"CAST(Amount * 10000 AS SMALLINT)", IsNullValue()},
      {"CAST(-32768 AS SMALLINT)", IsNumber(-32768)},
      {"CAST(12345 AS VARCHAR(4))", IsNullValue()},
      {"CAST(12345 AS VARCHAR(5))", IsText("12345")},
      {"CAST(2.5 AS VARCHAR(2))", IsNullValue()},
      {"CAST(Amount AS VARCHAR(3))", IsNullValue()},
      {"CAST('abcdef' AS VARCHAR(3))", IsText("abc")},
      {"CAST(2.125 AS DECIMAL(10,2))", IsNumber(2.12)},
      {"CAST(-2.125 AS DECIMAL(10,2))", IsNumber(-2.12)},
      {"CAST('2.125' AS DECIMAL(10,2))", IsNumber(2.12)},
      {"CAST(2.135 AS DECIMAL(10,2))", IsNumber(2.14)},
      {"CAST(2.675 AS DECIMAL(10,2))", IsNumber(2.68)},
      {"CAST(0.005 AS DECIMAL(10,2))", IsNumber(0)},
      {"CAST(Amount2 AS DECIMAL(10,2))", IsNumber(1.24)},
      {"ROUND(Amount2 TO 2)", IsNumber(1.24)},
      {"CAST(' 12 ' AS INTEGER)", IsNumber(12)},
      {"CAST(' 12 ' AS SMALLINT)", IsNumber(12)},
      {"CAST(' 12 ' AS WORD)", IsNumber(12)},
      {"CAST(' 12 ' AS LARGEINT)", IsNumber(12)},
      {"CAST(' 12 ' AS FLOAT)", IsNumber(12)},
      {"CAST(' 12 ' AS DECIMAL(10,2))", IsNumber(12)},
      {"CAST(T AS TIMESTAMP) = CAST('10:00:07' AS TIMESTAMP)", IsNumber(1)},
      {"CAST(D - 800000 AS VARCHAR(20))", IsNullValue()},
      {"CAST(D AS VARCHAR(20))", IsText("2004-02-29")},
      {"NULLIF(Qty, 1)", IsNullValue()},
      {"NULLIF(Qty, Qty2)", IsNullValue()},
      {"NULLIF(Small, 1)", IsNumber(3)},
      {"IF(65536 THEN 1 ELSE 2)", IsNumber(1)},
      {"IF(Big THEN 1 ELSE 2)", IsNumber(1)},
      {"IF(Qty THEN 1 ELSE 2)", IsNumber(2)},
      {"CASE WHEN 65536 THEN 1 ELSE 2 END", IsNumber(1)},
      {"CASE WHEN Big THEN 1 ELSE 2 END", IsNumber(1)},
  };
  TestRow row;
  row.Set<int16_t>("Small", 3).Set<int64_t>("Big", 4294967296LL).Bcd("Amount", 102500, 2).Bcd("Amount2", 12350, 4);
  // D is day 731640, so D - 800000 falls before the first day of the calendar and has no text
  // form.
  row.Set<int32_t>("D", DayNumber(2004, 2, 29)).Set<int32_t>("T", 10 * 3600000 + 7000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExpressionPtr tree = Run(c.text, row);
    ExpectResult(tree.get(), c.expected);
  }
}

// NULLIF of a NULL never hands back what its argument held for the record
// before.
TEST_F(FunctionsTest, NullIfOfANullKeepsNothingFromTheRecordBefore) {
  // One tree serves both records on purpose: the first leaves 10 / 2 = 5 in its nodes. For the
  // second, 10 / 0 is NULL, and if NULLIF passed on the old 5 the comparison would still be true.
  ExpressionPtr tree = Compile("NULLIF(10 / Qty, 0) = 5");
  TestRow two;
  two.Set<int32_t>("Qty", 2);
  Evaluate(tree.get(), two);
  EXPECT_TRUE(IsConditionTrue(tree.get()));
  TestRow zero;
  zero.Set<int32_t>("Qty", 0);
  Evaluate(tree.get(), zero);
  EXPECT_FALSE(IsConditionTrue(tree.get()));
  EXPECT_EQ(tree->Left->IsNull, 1);
}

TEST_F(FunctionsTest, TextResultsAreSizedByTheirLength) {
  TestRow row;
  ExpressionPtr tree = Run("SUBSTRING('abcdef' FROM 2 FOR 3)", row);
  // Three characters and the terminating zero.
  EXPECT_EQ(tree->DataSize, 4);
  ExpressionPtr cast = Run("CAST(NULL AS VARCHAR(5))", row);
  for (int i = 0; i < cast->DataSize; ++i) EXPECT_EQ(cast->Value()[i], 0);
  // A count far beyond any value does not make a result of that size.
  ExpressionPtr repeat = Run("REPEAT('ab' FOR 2000000000)", row);
  // The count asks for 4000000000 characters, more than a signed 32-bit size can express; the
  // result is held to at most 1048576 characters and the terminator.
  EXPECT_LE(repeat->DataSize, (1 << 20) + 1);
}

TEST_F(FunctionsTest, FloatingPointFaultsOutsideTheNullListReachTheCaller) {
  TestRow row;
  row.Set<double>("F", std::numeric_limits<double>::infinity());
  for (const char* text : {"SQRT(-1)", "POWER(0 TO -1)", "TAN(F)", "COS(F)", "DEGREES(1E308)", "CEILING(1E300)",
                           "FLOOR(F)"}) {
    ExpressionPtr tree = Compile(text, false);
    // Only the evaluation is wrapped: these texts must compile, constants or not, and fail when
    // they are evaluated.
    const auto error = CatchEngineError([&] { Evaluate(tree.get(), row); });
    ASSERT_TRUE(error.raised) << text;
    EXPECT_EQ(error.code, 11950) << text;
    const std::string name = std::string(text).substr(0, std::string(text).find('('));
    EXPECT_NE(error.message.find(name), std::string::npos) << error.message;
  }
}

TEST_F(FunctionsTest, RandomValuesStayInRangeOnEveryThread) {
  TestRow row;
  ExpressionPtr fraction = Compile("RAND()", false);
  for (int i = 0; i < 200; ++i) {
    Evaluate(fraction.get(), row);
    const double value = ValueOf<double>(fraction.get());
    ASSERT_GE(value, 0.0);
    ASSERT_LT(value, 1.0);
  }
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one fills its own set without a lock and the vector
  // never moves beneath them.
  std::vector<std::set<double>> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&seen, t] {
      // Evaluation writes its results into the tree, so each thread needs a tree of its own.
      TestRow own;
      ExpressionPtr tree = Compile("RAND(RANGE 10)", false);
      for (int i = 0; i < 2000; ++i) {
        Evaluate(tree.get(), own);
        seen[t].insert(ValueOf<double>(tree.get()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& values : seen) {
    // With 2000 draws from ten values, the chance of missing a given one is 0.9 to the power 2000,
    // which is negligible; a smaller set means numbers that are stuck or hardly vary.
    EXPECT_EQ(values.size(), 10u);
    EXPECT_EQ(*values.begin(), 0.0);
    EXPECT_EQ(*values.rbegin(), 9.0);
  }
}

TEST_F(FunctionsTest, CurrentValuesReadTheClock) {
  TestRow row;
  ExpressionPtr date = Run("CURRENT_DATE", row);
  EXPECT_EQ(ValueOf<int32_t>(date.get()), DateTimeToDateValue(Today()));
  ExpressionPtr guid = Run("CURRENT_GUID", row);
  // 32 hexadecimal digits, four hyphens and two braces; the size below adds the terminator.
  EXPECT_EQ(TextOf(guid.get()).size(), 38u);
  EXPECT_EQ(guid->DataSize, 39);
  ExpressionPtr stamp = Run("CURRENT_TIMESTAMP", row);
  // Dividing by the milliseconds of a day gives the day number plus the elapsed part of the day,
  // so a tolerance of one day covers any hour.
  EXPECT_NEAR(ValueOf<double>(stamp.get()) / 86400000.0, DateTimeToDateValue(Today()), 1.0);
}

// ---- registered functions -------------------------------------------------------------

class CustomFunctionHost : public TExpressionParserHost, public TExpressionVerifierHost {
 public:
  // Names match without regard to case. The pointer refers to the member below, so the host must
  // live as long as anything that keeps it.
  const TCustomFunctionDef* FindCustomFunction(const std::string& name) override {
    return strcasecmp(name.c_str(), "Eco") == 0 ? &definition : nullptr;
  }
  TCustomFunctionDef definition{"Eco", dtInteger, 0, {{dtString, 0}, {dtString, 0}, {dtInteger, 0}}};
};

class RegisteredFunctionTest : public testing::EngineTest {
 protected:
  // The hook copies the call into the fixture, because the test reads it only after evaluation has
  // returned. It captures this, so it must not be called once the fixture is gone.
  void InstallHook(bool raise = false) {
    TServiceHooks hooks;
    hooks.CustomFunction = [this, raise](const std::string& name, const std::any& parameters) -> std::any {
      if (raise) throw std::runtime_error("no");
      calledName = name;
      const TCustomFunctionCall& call = *std::any_cast<TCustomFunctionCall*>(parameters);
      record = call.ParamRecord;
      params = call.Params;
      longValues.clear();
      for (const TCustomFunctionArgument& value : call.LongValues)
        longValues.emplace_back(reinterpret_cast<const char*>(value.Data), static_cast<size_t>(value.Length));
      // The answer goes back as the four raw bytes of an int32_t, matching the dtInteger result
      // type; three arguments give 300.
      const int32_t answer = call.ParamCount * 100;
      std::vector<uint8_t> block(4);
      std::memcpy(block.data(), &answer, 4);
      return block;
    };
    engine_.SetServiceHooks(hooks);
  }

  ExpressionPtr Run(const std::string& text, TestRow& row) {
    ExpressionPtr tree = Compile(text, false, &host_, &host_);
    Evaluate(tree.get(), row);
    return tree;
  }

  CustomFunctionHost host_;
  std::string calledName;
  std::vector<uint8_t> record;
  std::vector<TFieldDefinition> params;
  std::vector<std::string> longValues;
};

TEST_F(RegisteredFunctionTest, ArgumentsArePassedAsARecordWithDescriptions) {
  InstallHook();
  testing::FakeServices names;
  // The services are a local passed by address, so they are taken out again below before names
  // goes out of scope.
  SetExpressionServices(&names);
  TestRow row;
  row.Set<int32_t>("Qty", 9);
  ExpressionPtr tree = Compile("eco(REPEAT('x' FOR 600), '   ', Qty)", false, &host_, &host_);
  int source = 0;
  tree->Arguments[2]->Source = &source;  // resolved through a source table
  Evaluate(tree.get(), row);
  SetExpressionServices(nullptr);
  EXPECT_EQ(calledName, "ECO");
  EXPECT_EQ(tree->IsNull, 0);
  EXPECT_EQ(ValueOf<int32_t>(tree.get()), 300);
  ASSERT_EQ(params.size(), 3u);

  EXPECT_EQ(params[0].Name, "Param_1");
  EXPECT_EQ(params[0].DataType, dtBlob);
  EXPECT_EQ(params[0].SubType, stMemo);
  EXPECT_EQ(params[0].Size, 8);
  // Offset points at the parameter's flag byte, 1 for present and 0 for absent, and the value
  // follows it. This parameter takes bytes 0 to 8: the flag, a four-byte length at 1 and a
  // four-byte index into the long values at 5, so the next one begins at 9.
  EXPECT_EQ(params[0].Offset, 0);
  EXPECT_EQ(record[0], 1);
  int32_t length = 0, index = -1;
  std::memcpy(&length, &record[1], 4);
  std::memcpy(&index, &record[5], 4);
  EXPECT_EQ(length, 600);
  ASSERT_EQ(index, 0);
  EXPECT_EQ(longValues[0], std::string(600, 'x'));

  EXPECT_EQ(params[1].Name, "Param_2");
  EXPECT_EQ(params[1].Offset, 9);
  EXPECT_EQ(record[9], 0);  // blanks only: absent

  EXPECT_EQ(params[2].Name, "Orders_Qty_3");
  EXPECT_EQ(params[2].DataType, dtInteger);
  EXPECT_EQ(params[2].Offset, 9 + params[1].Size + 1);
  EXPECT_EQ(record[params[2].Offset], 1);
  int32_t qty = 0;
  std::memcpy(&qty, &record[params[2].Offset + 1], 4);
  EXPECT_EQ(qty, 9);
  // One flag byte and four bytes of integer follow from the last offset, with nothing after them.
  EXPECT_EQ(record.size(), static_cast<size_t>(params[2].Offset + 5));
}

// The order matters: the first call must run before InstallHook. The second shows that an
// exception from the hook does not leave Evaluate but turns into a NULL result.
TEST_F(RegisteredFunctionTest, WithoutAHookOrWhenItFailsTheResultIsNull) {
  TestRow row;
  ExpressionPtr plain = Run("Eco('a', 'b', 1)", row);
  EXPECT_EQ(plain->IsNull, 1);
  InstallHook(true);
  ExpressionPtr failing = Run("Eco('a', 'b', 1)", row);
  EXPECT_EQ(failing->IsNull, 1);
}

}  // namespace
}  // namespace korvex
