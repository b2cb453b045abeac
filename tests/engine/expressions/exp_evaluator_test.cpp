/*
 * Tests the evaluation of filter and value expressions against a row in memory. A text is compiled
 * into a tree, the tree is evaluated with a callback that reads fields from the row, and the
 * outcome is taken from the root node. Read counters on the row show which operands were skipped.
 * Tests that need subqueries, text search or the last auto-increment value install a services
 * object through SetExpressionServices and must remove it before they end.
 */
#include "engine/expressions/exp_evaluator.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/expressions/exp_prepare.h"

#include "tests/engine/expressions/eval_test_util.h"

namespace korvex {
namespace {

using testing::CatchEngineError;
using testing::Compile;
using testing::Evaluate;
using testing::TestRow;
using testing::ValueOf;

class EvaluatorTest : public testing::EngineTest {
 protected:
  // Compiles afresh on each call, so no state passes between conditions except the row and its
  // counters. It also expects the result itself not to be NULL, whatever operands the condition
  // has.
  bool Holds(const std::string& text, TestRow& row) {
    ExpressionPtr tree = Compile(text);
    Evaluate(tree.get(), row);
    EXPECT_EQ(tree->IsNull, 0) << text;
    return IsConditionTrue(tree.get());
  }
};

TEST_F(EvaluatorTest, AndOrSkipTheRightOperandOnceDecided) {
  TestRow row;
  row.Set<int32_t>("Qty", 2).Text("Name", "x");
  EXPECT_FALSE(Holds("Qty = 1 AND Name = 'x'", row));
  // Qty is 2, so the left side is false and settles the AND; Name must not have been read. The
  // counters add up over the whole test, which is why the later checks expect totals.
  EXPECT_EQ(row.reads["Name"], 0);
  EXPECT_TRUE(Holds("Qty = 2 OR Name = 'x'", row));
  EXPECT_EQ(row.reads["Name"], 0);
  EXPECT_TRUE(Holds("Qty = 2 AND Name = 'x'", row));
  EXPECT_EQ(row.reads["Name"], 1);
  // A NULL condition counts by its value.
  EXPECT_FALSE(Holds("(Qty2 > 1) AND Name = 'x'", row));
  // Qty2 is absent and so NULL; the comparison yields false, the AND is settled, and the count
  // stays at 1.
  EXPECT_EQ(row.reads["Name"], 1);
}

// WIDECHAR columns are texts to every condition and text function, raw and
// prepared; accented letters (Windows-1252) compare and change case too.
TEST_F(EvaluatorTest, WideTextColumnsFilterAsTexts) {
  // A hex escape in a literal swallows all hex digits after it, so a letter from a to f must not
  // directly follow one. The null entry becomes the row without a value.
  const char* values[] = {"Jos\xE9", "JOS\xC9", "Ana", "\xC1ngel", nullptr};
  std::vector<TestRow> rows(5);
  for (int i = 0; i < 5; ++i) {
    if (values[i] != nullptr) rows[i].Text("Wide", values[i]);
    rows[i].Text("Name", "Ana");
  }
  struct Case {
    const char* text;
    std::vector<int> selected;
  };
  // The numbers are the rows selected. Accented capitals sort after plain letters: row 3 is above
  // 'B', so it is outside BETWEEN 'A' AND 'B' and does not match 'A%'. Row 4, the NULL one,
  // appears only under IS NULL, <> and NOT LIKE.
  const Case cases[] = {
      {"Wide IS NULL", {4}},
      {"Wide IS NOT NULL", {0, 1, 2, 3}},
      {"Wide = 'Jos\xE9'", {0}},
      {"Wide <> 'Ana'", {0, 1, 3, 4}},  // one NULL side: unequal
      {"Wide > 'B'", {0, 1, 3}},
      {"Wide = Name", {2}},
      {"Wide IN ('Ana', 'JOS\xC9')", {1, 2}},
      {"Wide BETWEEN 'A' AND 'B'", {2}},
      {"Wide LIKE 'Jos%'", {0}},
      {"Wide LIKE '%\xE9'", {0}},
      {"Wide NOT LIKE 'A%'", {0, 1, 3, 4}},
      {"UPPER(Wide) = 'JOS\xC9'", {0, 1}},
      {"LOWER(Wide) = '\xE1ngel'", {3}},
      {"SUBSTRING(Wide FROM 1 FOR 2) = 'Jo'", {0}},
      {"LENGTH(Wide) = 4", {0, 1}},
      {"POSITION('\xE9' IN Wide) = 4", {0}},
      {"TRIM(BOTH 'J' FROM Wide) = 'os\xE9'", {0}},
      {"Wide + '!' = 'Ana!'", {2}},
      {"UPPER(Wide) = UPPER('jos\xE9')", {0, 1}},
  };
  for (const Case& c : cases) {
    for (bool prepare : {false, true}) {
      ExpressionPtr tree = Compile(c.text);
      // The prepared tree comes back as a raw pointer and is owned from here on; the assignment
      // then frees the parsed tree, which must not be used afterwards.
      if (prepare) tree = ExpressionPtr(PrepareExpression(tree.get(), nullptr, nullptr, true, false, 0));
      std::vector<int> selected;
      // One tree serves all five rows, so a value or NULL mark left over from one row would show
      // up as a wrong selection in the next.
      for (int i = 0; i < 5; ++i) {
        TestRow row = rows[i];
        Evaluate(tree.get(), row);
        if (IsConditionTrue(tree.get())) selected.push_back(i);
      }
      EXPECT_EQ(selected, c.selected) << c.text << (prepare ? " prepared" : "");
    }
  }
}

TEST_F(EvaluatorTest, InListStopsAtTheFirstMatchAndMatchesNull) {
  TestRow row;
  row.Set<int32_t>("Qty", 1).Set<int32_t>("Qty2", 1);
  EXPECT_TRUE(Holds("Qty IN (1, Qty2, Small)", row));
  // The constant 1 matches first, so Qty2 is not read. In the next list 5 fails, Qty2 matches with
  // 1, and Small stays unread.
  EXPECT_EQ(row.reads["Qty2"], 0);
  EXPECT_TRUE(Holds("Qty IN (5, Qty2, Small)", row));
  EXPECT_EQ(row.reads["Small"], 0);
  EXPECT_TRUE(Holds("5 NOT IN (1, 2)", row));
  EXPECT_FALSE(Holds("Qty NOT IN (3, 1)", row));
  row.Null("Qty");
  // A NULL operand matches a NULL in the list. Without one in the list the answer is false, not
  // NULL.
  EXPECT_TRUE(Holds("Qty IN (1, NULL)", row));
  EXPECT_FALSE(Holds("Qty IN (1, 2)", row));
}

TEST_F(EvaluatorTest, LikeWithNulls) {
  TestRow row;
  row.Text("Other", "abc");
  // A NULL on either side makes LIKE false and NOT LIKE true, even for the pattern '%'.
  EXPECT_FALSE(Holds("'abc' LIKE NULL", row));
  EXPECT_TRUE(Holds("'abc' NOT LIKE NULL", row));
  EXPECT_FALSE(Holds("Name LIKE '%'", row));  // Name is NULL
  EXPECT_TRUE(Holds("Name NOT LIKE 'a%'", row));
  EXPECT_TRUE(Holds("Other LIKE 'a_c'", row));
  // The escape turns % into an ordinary character, so the pattern matches just the text "a%" and
  // not "abc".
  EXPECT_TRUE(Holds("Other LIKE 'a!%' ESCAPE '!'", row) == false);
  row.Text("Other", "a%");
  EXPECT_TRUE(Holds("Other LIKE 'a!%' ESCAPE '!'", row));
}

TEST_F(EvaluatorTest, BetweenAndItsNullRules) {
  TestRow row;
  row.Set<int32_t>("Qty", 0);
  EXPECT_FALSE(Holds("Qty BETWEEN 1 AND 5", row));
  EXPECT_TRUE(Holds("Qty NOT BETWEEN 1 AND 5", row));
  row.Set<int32_t>("Qty", 5);
  // Both bounds belong to the range, so 5 is inside 1 to 5.
  EXPECT_TRUE(Holds("Qty BETWEEN 1 AND 5", row));
  row.Null("Qty");
  EXPECT_TRUE(Holds("Qty BETWEEN Qty2 AND Small", row));  // all NULL compare as equal
  EXPECT_FALSE(Holds("Qty BETWEEN 1 AND 5", row));
}

TEST_F(EvaluatorTest, NullComparisonsNeverYieldNull) {
  TestRow row;
  // Unlike standard SQL, two NULLs are equal and a NULL differs from any value, while > with a
  // NULL is false. Each comparison thus has a definite answer.
  EXPECT_TRUE(Holds("Qty = NULL", row));
  EXPECT_FALSE(Holds("Qty <> NULL", row));
  EXPECT_FALSE(Holds("Qty > NULL", row));
  row.Set<int32_t>("Qty", 3);
  EXPECT_FALSE(Holds("Qty = NULL", row));
  EXPECT_TRUE(Holds("Qty <> NULL", row));
  EXPECT_FALSE(Holds("Qty > NULL", row));
}

TEST_F(EvaluatorTest, FieldWithoutCallbackRaises11949) {
  ExpressionPtr tree = Compile("Qty = 1");
  const auto error = CatchEngineError([&] { EvaluateExpression(tree.get(), nullptr, nullptr, 0, nullptr); });
  ASSERT_TRUE(error.raised);
  EXPECT_EQ(error.code, 11949);
  EXPECT_EQ(error.message, "Internal error: Column \"Qty\" specified illegally");
}

TEST_F(EvaluatorTest, FieldFreeExpressionsNeedNoCallback) {
  // Compiled as a value expression, because its result is a number and not a condition.
  ExpressionPtr tree = Compile("1 + 2", false);
  EvaluateExpression(tree.get(), nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(ValueOf<int32_t>(tree.get()), 3);
}

TEST_F(EvaluatorTest, InSubQueryAsksTheSqlEngine) {
  testing::FakeServices services;
  SetExpressionServices(&services);
  int query = 0;
  // The node is built by hand: argument 0 is the tested value, argument 1 a column node that
  // carries the subquery. No rows make NOT IN true, 4 rows make IN true.
  for (uint8_t op : {opInSubQuery, opNotInSubQuery}) {
    ExpressionPtr node = NewExpressionNode();
    node->Kind = kindExtended;
    node->Operator = op;
    node->DataType = dtBoolean;
    node->SetDataSize(2);
    ExpressionPtr tested = NewExpressionNode();
    tested->Kind = kindConstant;
    tested->DataType = dtInteger;
    ExpressionPtr holder = NewExpressionNode();
    holder->Kind = kindColumn;
    // The address of a local variable serves as a mere token; the fake service records it without
    // reading it.
    holder->Query = &query;
    // release() hands each argument over to the node, which owns it from then on.
    node->SetArgument(0, tested.release());
    node->SetArgument(1, holder.release());
    services.rows = 0;
    EvaluateExpression(node.get(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(IsConditionTrue(node.get()), op == opNotInSubQuery);
    services.rows = 4;
    EvaluateExpression(node.get(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(IsConditionTrue(node.get()), op == opInSubQuery);
    EXPECT_EQ(services.lastQuery, &query);
  }
  // The services object is local to this test, so leaving it installed would give later tests a
  // dangling pointer.
  SetExpressionServices(nullptr);
}

TEST_F(EvaluatorTest, TextSearchAndAutoIncrementAskTheCursor) {
  TestRow row;
  row.Text("Notes", "uno dos tres");
  ExpressionPtr search = Compile("TEXTSEARCH('dos' IN Notes)", false);
  Evaluate(search.get(), row);
  EXPECT_FALSE(IsConditionTrue(search.get()));  // no source, no services
  ExpressionPtr last = Compile("LASTAUTOINC('Orders')", false);
  Evaluate(last.get(), row);
  // Without services the last auto-increment value is 0 and the search is false; neither raises an
  // error.
  EXPECT_EQ(ValueOf<int32_t>(last.get()), 0);

  testing::FakeServices services;
  SetExpressionServices(&services);
  int cursor = 0;
  // For text functions the source belongs to the column argument, here the second one, whereas
  // LASTAUTOINC carries it on its own node.
  search->Arguments[1]->Source = &cursor;
  Evaluate(search.get(), row);
  EXPECT_TRUE(IsConditionTrue(search.get()));
  ExpressionPtr occurs = Compile("TEXTOCCURS('dos' IN Notes)", false);
  occurs->Arguments[1]->Source = &cursor;
  Evaluate(occurs.get(), row);
  EXPECT_EQ(ValueOf<uint16_t>(occurs.get()), 3);
  last->Source = &cursor;
  Evaluate(last.get(), row);
  EXPECT_EQ(ValueOf<int32_t>(last.get()), 77);
  SetExpressionServices(nullptr);
}

}  // namespace
}  // namespace korvex
