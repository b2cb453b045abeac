// Preparation never changes what a condition matches: random conditions over
// random records, the type-checked tree against its prepared copy (with the
// options the SQL engine passes), record after record in the same order.
// KORVEX_PREPARE_CONDITIONS raises the number of conditions tried,
// KORVEX_PREPARE_SEED draws another set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/values/engine_error.h"
#include "engine/expressions/exp_prepare.h"
#include "tests/engine/expressions/eval_test_util.h"

namespace korvex {
namespace {

using testing::Compile;
using testing::Evaluate;
using testing::TestRow;

// Draws condition texts and records from one seeded stream of random numbers. Each text method
// picks a form and fills it with calls of a smaller depth, down to field names and literals. Any
// added or removed draw changes everything that follows it. The order in which the operands of +
// draw is left to the compiler, so a seed is sure to repeat its texts only within the same build.
class ConditionGenerator {
 public:
  explicit ConditionGenerator(uint64_t seed) : random_(seed) {}

  std::string Condition(int depth) {
    // Cases 9 to 13 need depth left. Without it the first nine forms end the recursion, since
    // Integer, Text and the others fall back to a leaf at that depth.
    switch (depth <= 0 ? Pick(9) : Pick(14)) {
      case 0: return Integer(depth - 1) + RandomComparison() + Integer(depth - 1);
      case 1: return Float(depth - 1) + RandomComparison() + Integer(depth - 1);
      case 2: return Text(depth - 1) + RandomComparison() + Text(depth - 1);
      case 3: return Integer(depth - 1);  // a bare integer condition
      case 4: return OneOf({"Active", "NOT Active", "Active = TRUE", "Active <> FALSE", "Active = Qty"});
      case 5: return OneOf({"Qty", "Small", "W", "Big", "Name", "F"}) + OneOf({" IS NULL", " IS NOT NULL"});
      case 6: return (Pick(2) ? Integer(depth - 1) : Text(depth - 1)) + RandomComparison() + "NULL";
      case 7: return Decimal(depth - 1) + RandomComparison() + OneOf({"Amount", "1.25", "3", "0.5", "F"});
      case 8:
        return OneOf({"D", "D2", "D + 1", "D - 2"}) + RandomComparison() +
               OneOf({"D2", "'2004-02-29'", "CAST('2004-02-29 12:00' AS TIMESTAMP)", "TS", "NULL"});
      case 9: return "(" + Condition(depth - 1) + OneOf({" AND ", " OR "}) + Condition(depth - 1) + ")";
      case 10: return "NOT (" + Condition(depth - 1) + ")";
      case 11:
        return Integer(depth - 1) + OneOf({" IN ", " NOT IN "}) + "(" + Integer(depth - 1) + ", " + Integer(0) + ", " +
               OneOf({"TRUE", "2.5", "NULL", "3"}) + ")";
      case 12:
        return Integer(depth - 1) + OneOf({" BETWEEN ", " NOT BETWEEN "}) + Integer(0) + " AND " + Float(0);
      default:
        return Text(depth - 1) + OneOf({" LIKE ", " NOT LIKE "}) +
               OneOf({"'a%'", "'%'", "'ab%%'", "'a_'", "'%b'", "'A%'", "''"});
    }
  }

 private:
  std::string Integer(int depth) {
    // 65536 has only zeros in its low 16 bits and 2147483647 overflows an INTEGER on the next
    // addition, so the leaves reach both narrowing and overflow.
    if (depth <= 0 || Pick(3) == 0)
      return OneOf({"Qty", "Qty2", "Small", "W", "Big", "0", "1", "2", "-1", "3", "65536", "100000", "2147483647",
                    "Small2"});
    // Zero divisors and overflows may arise here; both trees must then agree on the NULL or on the
    // error.
    switch (Pick(13)) {
      case 0: return "(" + Integer(depth - 1) + OneOf({" + ", " - ", " * "}) + Integer(depth - 1) + ")";
      case 1: return "-" + Integer(depth - 1);
      case 2: return "ABS(" + Integer(depth - 1) + ")";
      case 3: return "MOD(" + Integer(depth - 1) + ", " + Integer(depth - 1) + ")";
      case 4: return "NULLIF(" + Integer(depth - 1) + ", " + Integer(depth - 1) + ")";
      case 5: return "IF(" + Integer(depth - 1) + " THEN " + Integer(depth - 1) + " ELSE " + Integer(depth - 1) + ")";
      case 6: return "COALESCE(" + Integer(depth - 1) + ", " + Integer(depth - 1) + ")";
      case 7:
        return "IFNULL(" + Integer(depth - 1) + " THEN " + Integer(depth - 1) + " ELSE " + Integer(depth - 1) + ")";
      case 8:
        return "CASE WHEN " + Condition(depth - 1) + " THEN " + Integer(depth - 1) + " ELSE " + Integer(depth - 1) +
               " END";
      case 9: return "LENGTH(" + Text(depth - 1) + ")";
      case 10: return "POSITION(" + Text(depth - 1) + " IN " + Text(depth - 1) + ")";
      case 11: return "CAST(" + Float(depth - 1) + " AS " + OneOf({"INTEGER", "SMALLINT", "WORD", "LARGEINT"}) + ")";
      default: return "CASE WHEN " + Integer(depth - 1) + " THEN 1 ELSE 0 END";
    }
  }

  std::string Float(int depth) {
    if (depth <= 0 || Pick(3) == 0) return OneOf({"F", "F2", "2.5", "-0.5", "0.0", "2.0", "1E10"});
    switch (Pick(4)) {
      case 0: return "(" + Integer(depth - 1) + " / " + Integer(depth - 1) + ")";
      case 1: return "(" + Float(depth - 1) + OneOf({" + ", " - ", " * "}) + Integer(depth - 1) + ")";
      case 2: return "ROUND(" + Float(depth - 1) + " TO 1)";
      default: return "NULLIF(" + Float(depth - 1) + ", " + Float(depth - 1) + ")";
    }
  }

  std::string Decimal(int depth) {
    if (depth <= 0 || Pick(3) == 0) return OneOf({"Amount", "Amount2", "CAST(1.255 AS DECIMAL(10,2))"});
    switch (Pick(4)) {
      case 0: return "(" + Decimal(depth - 1) + OneOf({" + ", " - "}) + OneOf({"Small", "Amount", "1"}) + ")";
      case 1: return "ROUND(" + Decimal(depth - 1) + " TO 1)";
      case 2: return "CAST(" + Float(depth - 1) + " AS DECIMAL(10,2))";
      default: return "ABS(" + Decimal(depth - 1) + ")";
    }
  }

  std::string Text(int depth) {
    if (depth <= 0 || Pick(3) == 0) return OneOf({"Name", "Other", "'ab'", "'a'", "'AB'", "'ab*'", "'b'"});
    // A condition can appear inside a text and a text inside a condition; the falling depth is
    // what ends this mutual recursion. The value 4 has no case of its own and goes to the default.
    switch (Pick(7)) {
      case 5: return OneOf({"LEFT(", "RIGHT("}) + Text(depth - 1) + " FOR " + Integer(depth - 1) + ")";
      case 6: return "COALESCE(" + Text(depth - 1) + ", " + Text(depth - 1) + ")";
      case 0: return OneOf({"UPPER(", "LOWER("}) + Text(depth - 1) + ")";
      case 1: return "SUBSTRING(" + Text(depth - 1) + " FROM 1 FOR 2)";
      case 2: return "(" + Text(depth - 1) + " + " + Text(depth - 1) + ")";
      case 3: return "NULLIF(" + Text(depth - 1) + ", " + Text(depth - 1) + ")";
      default: return "IF(" + Condition(depth - 1) + " THEN " + Text(depth - 1) + " ELSE " + Text(depth - 1) + ")";
    }
  }

  // Gives 0 to n - 1, so n must be positive. The plain remainder gives the same numbers with every
  // standard library, which the standard distributions do not promise.
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }
  std::string OneOf(std::initializer_list<const char*> choices) {
    return *(choices.begin() + Pick(static_cast<int>(choices.size())));
  }

  std::string RandomComparison() { return OneOf({" = ", " <> ", " > ", " < ", " >= ", " <= "}); }

 public:
  TestRow Row() {
    TestRow row;
    // Leaves a field NULL one time in five. The field's type follows from the type of the value
    // passed, so the casts in the calls below decide whether it is a 16-bit, unsigned or 64-bit
    // field.
    const auto maybe = [&](const char* name, auto value) {
      if (Pick(5) == 0)
        row.Null(name);
      else
        row.Set(name, value);
    };
    const int32_t ints[] = {-2, -1, 0, 1, 2, 3, 65536, 2147483647};
    maybe("Qty", ints[Pick(8)]);
    maybe("Qty2", ints[Pick(6)]);
    maybe("Small", static_cast<int16_t>(Pick(5) - 2));
    maybe("Small2", static_cast<int16_t>(Pick(3)));
    maybe("W", static_cast<uint16_t>(Pick(4) == 0 ? 65535 : Pick(4)));
    // One time in four this is 2 to the power 32, which a look at only the low 32 bits would take
    // for 0.
    maybe("Big", static_cast<int64_t>(Pick(4) == 0 ? 4294967296LL : Pick(5) - 2));
    const double floats[] = {-1.5, 0.0, 0.5, 2.0, 2.5, 1e10};
    maybe("F", floats[Pick(6)]);
    maybe("F2", floats[Pick(6)]);
    maybe("Active", static_cast<int16_t>(Pick(2)));
    const int32_t days[] = {731640, 731641, 731639, 731610};  // around 2004-02-29
    maybe("D", days[Pick(4)]);
    maybe("D2", days[Pick(4)]);
    // Midnight or noon of the day; noon on day 731640 equals the timestamp literal that Condition
    // can write.
    maybe("TS", days[Pick(4)] * 86400000.0 + 43200000.0 * Pick(2));
    // With four implied decimals these are 1.25, -0.5, 0, 3 and 1.255.
    const Currency amounts[] = {12500, -5000, 0, 30000, 12550};
    if (Pick(5) == 0)
      row.Null("Amount");
    else
      row.Bcd("Amount", amounts[Pick(5)], 2);
    if (Pick(5) == 0)
      row.Null("Amount2");
    else
      row.Bcd("Amount2", amounts[Pick(5)], 4);
    const char* texts[] = {"a", "ab", "AB", "abc", "b", "ab*"};
    if (Pick(5) == 0)
      row.Null("Name");
    else
      row.Text("Name", texts[Pick(6)]);
    if (Pick(5) == 0)
      row.Null("Other");
    else
      row.Text("Other", texts[Pick(6)]);
    return row;
  }

 private:
  std::mt19937_64 random_;
};

int ConditionCount() {
  // atoi gives 0 for a text that is no number, and max lifts that to 1, so at least one condition
  // is asked for.
  if (const char* text = std::getenv("KORVEX_PREPARE_CONDITIONS")) return std::max(1, std::atoi(text));
  return 3000;
}

class PreparePropertyTest : public testing::EngineTest {};

TEST_F(PreparePropertyTest, PreparedConditionsMatchWhatTheTreeMatches) {
  const char* seed = std::getenv("KORVEX_PREPARE_SEED");
  ConditionGenerator generator(seed ? std::strtoull(seed, nullptr, 10) : 20261213);
  std::vector<TestRow> rows;
  // The records are drawn before the first condition, so raising the number of conditions keeps
  // the same records and the same leading conditions.
  for (int i = 0; i < 24; ++i) rows.push_back(generator.Row());
  const int wanted = ConditionCount();
  int checked = 0;
  int failures = 0;  // conditions the prepared tree answers otherwise
  // Refused texts do not count as checked, so attempts are capped at 20 for each wanted condition,
  // 60000 for the default 3000; without the cap the loop might not end.
  for (int attempt = 0; checked < wanted && attempt < wanted * 20; ++attempt) {
    std::string text = generator.Condition(3);
    ExpressionPtr plain;
    try {
      plain = Compile(text);
    } catch (const EKORVEXEngineError&) {
      continue;  // a random text the type checker refuses
    }
    ExpressionPtr prepared;
    try {
      // Prepared from a tree that has not been evaluated yet, so no record's values can enter the
      // copy.
      prepared = PrepareExpression(plain.get(), nullptr, nullptr, true, false, 0);
    } catch (const EKORVEXEngineError&) {
      continue;  // a field-free part that overflows fails once, at preparation
    }
    ASSERT_NE(prepared, nullptr) << text;
    ++checked;
    // 1 true, 0 false, -1 an overflow raised.
    const auto outcome = [](TExpToken* tree, TestRow& row) {
      try {
        Evaluate(tree, row);
      } catch (const EKORVEXEngineError&) {
        // An error counts as an outcome of its own, so a prepared tree that raises where the plain
        // one answers, or the reverse, is a difference.
        return -1;
      }
      return IsConditionTrue(tree) ? 1 : 0;
    };
    for (size_t r = 0; r < rows.size(); ++r) {
      // Both trees get the same copy of the record and see the records in the same sequence, so a
      // value that one of them wrongly keeps from an earlier record can show up as a difference.
      TestRow row = rows[r];
      const int expected = outcome(plain.get(), row);
      if (outcome(prepared.get(), row) == expected) continue;
      // Only the first 20 differing conditions are printed, but the rest are still counted for the
      // total checked after the loop.
      if (++failures <= 20) ADD_FAILURE() << text << " on record " << r << ": tree " << expected;
      break;  // one report per condition
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GE(checked, wanted) << "too few random conditions passed the type checker";
}

}  // namespace
}  // namespace korvex
