/*
 * Compiles SQL-like condition texts, prepares them, and checks both the shape of the prepared tree
 * and the records it accepts. Most tests go through one fixture helper, which also proves that
 * preparation leaves its input tree unchanged. The prepared tree is then evaluated against a test
 * row, and the outcome is read back from the tree itself. Some tests run the unprepared tree over
 * the same rows too, so that folding constants cannot change an answer unnoticed. Two table tests
 * at the end call the numeric conversion and the wildcard check directly, without a tree.
 */
#include "engine/expressions/exp_prepare.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/expressions/eval_test_util.h"

namespace korvex {
namespace {

using testing::Compile;
using testing::DayNumber;
using testing::Evaluate;
using testing::TestRow;
using testing::TextOf;
using testing::ValueOf;

// Cases fill this by position, so {false, true} means case-insensitive with partial matching still
// on, and {true, false} turns partial matching off.
struct Options {
  bool noPartial = false;
  bool caseInsensitive = false;
};

class PrepareTest : public testing::EngineTest {
 protected:
  // The copy is taken before preparation, because comparing the input with itself afterwards would
  // hide a change made in place. The compiled tree dies when this returns, so the prepared tree
  // has to own all its nodes.
  ExpressionPtr Prepared(const std::string& text, Options options = {}) {
    ExpressionPtr tree = Compile(text);
    ExpressionPtr before(CopyExpression(tree.get()));
    ExpressionPtr prepared(PrepareExpression(tree.get(), nullptr, nullptr, options.noPartial,
                                             options.caseInsensitive, 0));
    EXPECT_TRUE(SameExpression(before.get(), tree.get())) << "the tree passed in changed: " << text;
    return prepared;
  }

  // Evaluation stores its result in the tree, which is why the tree is not const. One prepared
  // tree can be tried against several names in turn, as each call evaluates it again.
  static bool Matches(TExpToken* tree, const std::string& name) {
    TestRow row;
    row.Text("Name", name);
    Evaluate(tree, row);
    return IsConditionTrue(tree);
  }

  // No column is set in the row, and the tests count on an unset Name being NULL.
  static bool MatchesNull(TExpToken* tree) {
    TestRow row;
    Evaluate(tree, row);
    return IsConditionTrue(tree);
  }
};

TEST_F(PrepareTest, PartialComparisons) {
  ExpressionPtr partial = Prepared("Name = 'Mad*'");
  EXPECT_EQ(partial->Kind, kindCompare);
  // The asterisk is cut off and the three characters before it must match. "Ma" is too short, and
  // "MAD" differs in case because the option is off.
  EXPECT_EQ(partial->PartialLength, 3);
  EXPECT_TRUE(Matches(partial.get(), "Madrid"));
  EXPECT_TRUE(Matches(partial.get(), "Madeira"));
  EXPECT_FALSE(Matches(partial.get(), "MAD"));
  EXPECT_FALSE(Matches(partial.get(), "Ma"));

  ExpressionPtr anyCase = Prepared("Name = 'Mad*'", {false, true});
  EXPECT_TRUE(Matches(anyCase.get(), "MADRID"));

  // With partial matching off the asterisk is an ordinary character, so only the literal text
  // "Mad*" is equal.
  ExpressionPtr whole = Prepared("Name = 'Mad*'", {true, false});
  EXPECT_EQ(whole->PartialLength, 0);
  EXPECT_FALSE(Matches(whole.get(), "Madrid"));
  EXPECT_TRUE(Matches(whole.get(), "Mad*"));

  // Without a wildcard the whole text counts even when case does not, so "ABCD" fails although it
  // begins with the same letters.
  ExpressionPtr caseOnly = Prepared("Name = 'abc'", {false, true});
  EXPECT_EQ(caseOnly->Kind, kindCompare);
  EXPECT_TRUE(Matches(caseOnly.get(), "ABC"));
  EXPECT_FALSE(Matches(caseOnly.get(), "ABCD"));

  ExpressionPtr notPartial = Prepared("Name <> 'Mad*'");
  EXPECT_FALSE(Matches(notPartial.get(), "Madrid"));
  EXPECT_TRUE(Matches(notPartial.get(), "Lugo"));

  // UPPER on both sides sets the flag on the comparison itself, although the options did not ask
  // for case-insensitive matching.
  ExpressionPtr upper = Prepared("UPPER(Name) = UPPER('x')");
  EXPECT_EQ(upper->CaseInsensitive, 1);
}

TEST_F(PrepareTest, WildcardOnlyPatternsMatchEveryRecordOrNone) {
  // Nothing is left to compare once the asterisks are removed, so the condition holds for NULL as
  // well; the <> form below rejects both.
  for (const char* text : {"Name = '*'", "Name = '***'"}) {
    ExpressionPtr tree = Prepared(text);
    EXPECT_TRUE(Matches(tree.get(), "x")) << text;
    EXPECT_TRUE(MatchesNull(tree.get())) << text;
  }
  ExpressionPtr never = Prepared("Name <> '*'");
  EXPECT_FALSE(Matches(never.get(), "x"));
  EXPECT_FALSE(MatchesNull(never.get()));
  // LIKE '%' answers as the LIKE match does: every text, but not NULL.
  ExpressionPtr like = Prepared("Name LIKE '%'");
  EXPECT_TRUE(Matches(like.get(), "x"));
  EXPECT_FALSE(MatchesNull(like.get()));
  // NOT LIKE is the exact complement here: a NULL name fails LIKE '%' and therefore passes its
  // negation.
  ExpressionPtr notLike = Prepared("Name NOT LIKE '%'");
  EXPECT_FALSE(Matches(notLike.get(), "x"));
  EXPECT_TRUE(MatchesNull(notLike.get()));
}

TEST_F(PrepareTest, LikePrefixes) {
  // The underscore stands inside the part before '%', so a plain prefix comparison could not
  // express it and the node stays an extended operator.
  ExpressionPtr underscore = Prepared("Name LIKE 'a_c%'");
  EXPECT_EQ(underscore->Kind, kindExtended);
  EXPECT_TRUE(Matches(underscore.get(), "abcd"));

  // LIKE 'ab%' turns into an equality on the first two characters, and the constant on the right
  // loses its '%'.
  ExpressionPtr prefix = Prepared("Name LIKE 'ab%'");
  EXPECT_EQ(prefix->Kind, kindCompare);
  EXPECT_EQ(prefix->Operator, opEqual);
  EXPECT_EQ(prefix->PartialLength, 2);
  EXPECT_EQ(TextOf(prefix->Right), "ab");
  EXPECT_TRUE(Matches(prefix.get(), "abc"));
  EXPECT_FALSE(Matches(prefix.get(), "a"));
  EXPECT_FALSE(MatchesNull(prefix.get()));

  // A run of wildcards at the end counts as one, and the negated form becomes opNotEqual, which
  // still accepts NULL.
  ExpressionPtr notPrefix = Prepared("Name NOT LIKE 'ab%%'");
  EXPECT_EQ(notPrefix->Operator, opNotEqual);
  EXPECT_FALSE(Matches(notPrefix.get(), "abc"));
  EXPECT_TRUE(MatchesNull(notPrefix.get()));

  // Patterns that hold their escape character keep matching as LIKE does.
  struct Case {
    const char* pattern;
    const char* value;
    bool matches;
  };
  // In "a!%%" the first '%' is escaped and the second is the wildcard, so "a%bc" matches and "abc"
  // does not. In "a!!%" the escape character is itself escaped, so the value needs a real '!'
  // after the 'a'.
  const Case cases[] = {
      {"a!%%", "a%bc", true}, {"a!%%", "abc", false}, {"!%%", "%x", true},   {"!%%", "x", false},
      {"a!%b%", "a%bz", true}, {"a!%b%", "axbz", false}, {"a!!%", "a!x", true},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("Name LIKE '") + c.pattern + "' ESCAPE '!'";
    ExpressionPtr tree = Prepared(text);
    // These patterns end in a live wildcard, yet they must not become prefix comparisons: the kind
    // has to stay extended.
    EXPECT_EQ(tree->Kind, kindExtended) << text;
    EXPECT_EQ(Matches(tree.get(), c.value), c.matches) << text << " " << c.value;
  }
}

TEST_F(PrepareTest, FieldFreeOperandsAreComputedOnce) {
  ExpressionPtr later = Prepared("TS < CURRENT_TIMESTAMP");
  EXPECT_EQ(later->Right->Kind, kindConstant);
  // The same comparison with its sides swapped keeps the function node on the left, unlike the
  // right-hand one above, which became a constant.
  ExpressionPtr everyRecord = Prepared("CURRENT_TIMESTAMP > TS");
  EXPECT_EQ(everyRecord->Left->Kind, kindFunction);

  ExpressionPtr negative = Prepared("-5 = Qty");
  EXPECT_EQ(negative->Left->Kind, kindConstant);
  TestRow row;
  row.Set<int32_t>("Qty", -5);
  Evaluate(negative.get(), row);
  EXPECT_TRUE(IsConditionTrue(negative.get()));

  // Folding also reaches inside an operand that does use a field: (2 * 3) becomes one constant,
  // and with Qty 1 the sum is 1 + 6 = 7.
  ExpressionPtr sum = Prepared("Qty + (2 * 3) = 7");
  EXPECT_EQ(sum->Left->Right->Kind, kindConstant);
  row.Set<int32_t>("Qty", 1);
  Evaluate(sum.get(), row);
  EXPECT_TRUE(IsConditionTrue(sum.get()));

  // 3.0 has no fraction to lose, so the constant can take the integer type of the column.
  ExpressionPtr exact = Prepared("Qty = 3.0");
  EXPECT_EQ(exact->Right->DataType, dtInteger);
  ExpressionPtr caseWhen = Prepared("CASE WHEN 1 = 1 THEN Qty ELSE 0 END = 1");
  Evaluate(caseWhen.get(), row);
  EXPECT_TRUE(IsConditionTrue(caseWhen.get()));
}

// Folding a constant into the column's type never changes which records a
// condition accepts: the prepared tree answers as the unprepared one.
TEST_F(PrepareTest, FoldingKeepsWhatAConditionMatches) {
  struct Case {
    const char* text;
    const char* column;
    int64_t value;
    bool expected;
  };
  // The values sit where a careless conversion would give a wrong match. Truncating 2.7 to 2 would
  // make Qty = 2.7 true for 2, clamping 100000 would make it equal to 32767, and wrapping -1 to a
  // Word would make it equal to 65535. Dropping the time from a noon timestamp would likewise make
  // it equal to its date.
  const Case cases[] = {
      {"Qty = 2.7", "Qty", 2, false},         {"Qty = 2.7", "Qty", 3, false},
      {"Qty <> 2.7", "Qty", 2, true},         {"Qty >= 2.7", "Qty", 2, false},
      {"Qty >= 2.7", "Qty", 3, true},         {"Qty > 2.7", "Qty", 2, false},
      {"Qty < 2.7", "Qty", 2, true},          {"Qty <= -2.7", "Qty", -2, false},
      {"Qty IN (2.5, 4)", "Qty", 2, false},   {"Qty BETWEEN 2.5 AND 3.5", "Qty", 2, false},
      {"Qty BETWEEN 2.5 AND 3.5", "Qty", 3, true},
      {"Small = 100000", "Small", 32767, false}, {"Small <> 100000", "Small", 32767, true},
      {"Small < 100000", "Small", 32767, true},  {"Small >= 100000", "Small", 32767, false},
      {"Small > -100000", "Small", -32768, true},
      {"W = -1", "W", 65535, false},          {"W <> -1", "W", 65535, true},
      {"W > -1", "W", 0, true},               {"W >= 70000", "W", 65535, false},
      {"Big = 1E19", "Big", INT64_MAX, false},
      {"D = CAST('2000-01-01 12:00' AS TIMESTAMP)", "D", DayNumber(2000, 1, 1), false},
      {"D < CAST('2000-01-01 12:00' AS TIMESTAMP)", "D", DayNumber(2000, 1, 1), true},
      {"D = CAST('2000-01-01 00:00' AS TIMESTAMP)", "D", DayNumber(2000, 1, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with " + std::to_string(c.value));
    TestRow row;
    // The value must be stored in the width of its column. A case on a column of a type not listed
    // below would leave the row empty.
    const uint8_t type = testing::TestColumns().at(c.column).type;
    if (type == dtSmallInt) row.Set<int16_t>(c.column, static_cast<int16_t>(c.value));
    if (type == dtWord) row.Set<uint16_t>(c.column, static_cast<uint16_t>(c.value));
    if (type == dtInteger || type == dtDate) row.Set<int32_t>(c.column, static_cast<int32_t>(c.value));
    if (type == dtLargeInt) row.Set<int64_t>(c.column, c.value);
    ExpressionPtr plain = Compile(c.text);
    Evaluate(plain.get(), row);
    // Both trees are held against the expected answer rather than against each other, so an error
    // they share still shows up.
    EXPECT_EQ(IsConditionTrue(plain.get()), c.expected) << "unprepared";
    ExpressionPtr prepared = Prepared(c.text);
    Evaluate(prepared.get(), row);
    EXPECT_EQ(IsConditionTrue(prepared.get()), c.expected) << "prepared";
  }
  // A constant that does not fit the column keeps its own type and is flagged, instead of being
  // narrowed to a SmallInt.
  ExpressionPtr beyond = Prepared("Small < 100000");
  EXPECT_EQ(beyond->Right->OutOfRange, 1);
  EXPECT_EQ(beyond->Right->DataType, dtInteger);
}

// Records numbered from 0 that a condition selects.
std::vector<int> Selected(TExpToken* tree, std::vector<TestRow> rows) {
  std::vector<int> selected;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The result lives in the tree, so it has to be read before the next row overwrites it.
    Evaluate(tree, rows[i]);
    if (IsConditionTrue(tree)) selected.push_back(static_cast<int>(i));
  }
  return selected;
}

TEST_F(PrepareTest, BareIntegersAndTheNullLiteralSelectAsBeforePreparation) {
  std::vector<TestRow> rows(5);
  // Only four quantities are given for five rows, which leaves Qty unset in row 4. 65536 has
  // sixteen zero low bits, so a truth test that narrowed it to 16 bits would miss row 3.
  const int32_t quantities[] = {0, 2, -1, 65536};
  for (int i = 0; i < 4; ++i) rows[i].Set<int32_t>("Qty", quantities[i]);
  for (TestRow& row : rows) row.Set<int16_t>("Active", 1).Text("Name", "b");
  rows[4].Null("Name");
  struct Case {
    const char* text;
    std::vector<int> selected;
  };
  // Any non-zero integer counts as TRUE, so Qty = TRUE accepts 2 and -1 and not just 1. Against
  // the NULL literal, NULL is equal to itself and to nothing else: <= and = select row 4, >
  // selects none, and <> selects the other four rows.
  const Case cases[] = {
      {"Qty", {1, 2, 3}},          {"Active AND Qty", {1, 2, 3}}, {"NOT Qty", {0, 4}},
      {"Qty = TRUE", {1, 2, 3}},   {"Qty IN (TRUE)", {1, 2, 3}},  {"Qty > NULL", {}},
      {"Qty <= NULL", {4}},        {"Name > NULL", {}},           {"Name >= NULL", {4}},
      {"Qty = NULL", {4}},         {"Qty <> NULL", {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    ExpressionPtr plain = Compile(c.text);
    EXPECT_EQ(Selected(plain.get(), rows), c.selected) << "unprepared " << c.text;
    ExpressionPtr prepared = Prepared(c.text, {true, false});
    EXPECT_EQ(Selected(prepared.get(), rows), c.selected) << "prepared " << c.text;
  }
}

// A field-free comparison under OR or NOT compares as it does alone: with
// the filter's partial and case-insensitive options.
TEST_F(PrepareTest, FieldFreeComparisonsKeepTheOptionsWhereverTheyStand) {
  struct Case {
    const char* text;
    Options options;
    bool matches;
  };
  // Name is "x" in each run, so the 'zz' half of an OR is false and the field-free half decides.
  // The last case drops the option, which turns the comparison false and its negation true.
  const Case cases[] = {
      {"'Madrid' = 'Mad*'", {}, true},
      {"NOT ('Madrid' = 'Mad*')", {}, false},
      {"Name = 'zz' OR 'Madrid' = 'Mad*'", {}, true},
      {"'ABC' = 'abc'", {false, true}, true},
      {"NOT ('ABC' = 'abc')", {false, true}, false},
      {"Name = 'zz' OR 'ABC' = 'abc'", {false, true}, true},
      {"NOT ('ABC' = 'abc')", {}, true},
  };
  for (const Case& c : cases) {
    ExpressionPtr tree = Prepared(c.text, c.options);
    EXPECT_EQ(Matches(tree.get(), "x"), c.matches) << c.text;
  }
}

TEST(ConvertNumericValueTest, Table) {
  struct Case {
    uint8_t from;
    double value;
    uint8_t to;
    double expected;
    bool overflow;
    bool exact;
  };
  // The two flags are independent. 2.7 to Integer gives 2, inexact but without overflow, while
  // 100000 to SmallInt is clamped to 32767 with overflow. SmallInt -1 to Word keeps its bits as
  // 65535 without overflow, whereas Integer -1 is clamped to 0 with it.
  const Case cases[] = {
      {dtSmallInt, -1, dtWord, 65535, false, false},  {dtInteger, 100000, dtSmallInt, 32767, true, false},
      {dtInteger, -1, dtWord, 0, true, false},        {dtFloat, 2.7, dtInteger, 2, false, false},
      {dtFloat, -2.7, dtSmallInt, -2, false, false},  {dtFloat, 1e30, dtLargeInt, 9223372036854775807.0, true, false},
      {dtWord, 40000, dtSmallInt, 32767, true, false}, {dtInteger, 7, dtLargeInt, 7, false, true},
      {dtInteger, 5, dtBoolean, 1, false, true},      {dtInteger, 3, dtFloat, 3, false, true},
      {dtFloat, 1.5, dtDecimal, 1.5, false, true},    {dtFloat, 1.23456, dtDecimal, 1.2346, false, false},
      {dtInteger, 3, dtDecimal, 3, false, true},
  };
  for (const Case& c : cases) {
    uint8_t source[kDecimalSize] = {};
    switch (c.from) {
      case dtSmallInt: { const int16_t v = static_cast<int16_t>(c.value); std::memcpy(source, &v, 2); break; }
      case dtWord: { const uint16_t v = static_cast<uint16_t>(c.value); std::memcpy(source, &v, 2); break; }
      case dtInteger: { const int32_t v = static_cast<int32_t>(c.value); std::memcpy(source, &v, 4); break; }
      // Copies the double as it stands, which suits dtFloat; a new source type with another layout
      // needs its own branch.
      default: std::memcpy(source, &c.value, 8); break;
    }
    uint8_t target[kDecimalSize] = {};
    bool overflow = false;
    bool exact = false;
    ASSERT_TRUE(ConvertNumericValue(c.from, source, c.to, 4, target, overflow, &exact));
    double got = 0;
    TExpToken node;
    node.DataType = c.to;
    std::memcpy(node.Value(), target, kDecimalSize);
    got = static_cast<double>(TokenFloatValue(c.to, node.Value()));
    // A Boolean is stored as a 16-bit value, so it is read directly in that width.
    if (c.to == dtBoolean) got = ValueOf<int16_t>(&node);
    EXPECT_DOUBLE_EQ(got, c.expected) << int(c.from) << "->" << int(c.to) << " " << c.value;
    EXPECT_EQ(overflow, c.overflow) << c.value;
    EXPECT_EQ(exact, c.exact) << c.value;
  }
  // Date and Timestamp.
  const double stamp = DayNumber(2004, 2, 29) * 86400000.0 + 3600000.0;
  uint8_t target[8] = {};
  bool overflow = false;
  // The stamp is in milliseconds, one hour past midnight. Converting to a date drops that hour, so
  // the way back below yields midnight, not the original stamp.
  ASSERT_TRUE(ConvertNumericValue(dtTimeStamp, reinterpret_cast<const uint8_t*>(&stamp), dtDate, 0, target, overflow));
  int32_t day = 0;
  std::memcpy(&day, target, 4);
  EXPECT_EQ(day, DayNumber(2004, 2, 29));
  ASSERT_TRUE(ConvertNumericValue(dtDate, reinterpret_cast<const uint8_t*>(&day), dtTimeStamp, 0, target, overflow));
  double midnight = 0;
  std::memcpy(&midnight, target, 8);
  EXPECT_EQ(midnight, DayNumber(2004, 2, 29) * 86400000.0);
  // A false return marks a pair of types with no conversion, which is different from an overflow.
  EXPECT_FALSE(ConvertNumericValue(dtTime, target, dtTimeStamp, 0, target, overflow));
}

TEST(HasTrailingWildcardTest, Table) {
  struct Case {
    const char* text;
    char wildcard;
    char escape;
    bool expected;
  };
  // Only an unbroken run of wildcards at the end counts: "a*c*" fails because of the earlier one.
  // An escaped wildcard is plain text, so "ab!%" fails while "a!%b%" passes. An escape of 0 means
  // there is none.
  const Case cases[] = {
      {"abc*", '*', 0, true},   {"abc**", '*', 0, true},  {"a*c*", '*', 0, false}, {"*abc", '*', 0, false},
      {"***", '*', 0, true},    {"", '*', 0, false},      {"abc", '*', 0, false},  {"ab%", '%', '!', true},
      {"ab!%", '%', '!', false}, {"a!%%", '%', '!', true}, {"a!%b%", '%', '!', true},
  };
  for (const Case& c : cases) EXPECT_EQ(HasTrailingWildcard(c.text, c.wildcard, c.escape), c.expected) << c.text;
}

}  // namespace
}  // namespace korvex
