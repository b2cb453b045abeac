/*
 * Checks the expression node and the free functions that work on trees of nodes: value buffers,
 * argument lists, comparison, deep copy, searches, rewriting, SQL rendering and release. The
 * ExpressionTreeTest cases parse a short filter text, hand the raw node to a function and look at
 * its result or at the links it changed, under a fixture that holds an engine object. The
 * remaining tests build nodes or byte buffers by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/expressions/exp_token.h"
#include "tests/engine/expressions/expr_test_util.h"

namespace korvex {
namespace {

using testing::ParseFilter;

constexpr uint8_t kSelectFlags = pfAggregates | pfPredicates;

TEST(ExpTokenTest, ValueBufferKeepsItsSizeRule) {
  TExpToken node;
  EXPECT_EQ(node.ValueCapacity(), 1024);
  const uint8_t* const first = node.Value();
  // The sizes fall and rise between 2 and 1024, so shrinking and growing within the base capacity
  // must both leave the pointer alone.
  for (int32_t size : {1024, 8, 513, 2}) node.SetDataSize(size);
  EXPECT_EQ(node.Value(), first);  // values up to 1024 bytes never reallocate
  node.SetDataSize(4);
  std::memcpy(node.Value(), "abc", 4);
  // Growing past 1024 has to carry the old bytes over and clear the rest; index 4999 is the last
  // byte of the new tail.
  node.SetDataSize(5000);
  EXPECT_EQ(node.ValueCapacity(), 5000);
  EXPECT_STREQ(reinterpret_cast<const char*>(node.Value()), "abc");
  EXPECT_EQ(node.Value()[4999], 0);
  node.SetDataSize(3000);  // never shrunk while above the base size
  EXPECT_EQ(node.ValueCapacity(), 5000);
  node.SetDataSize(1);
  EXPECT_EQ(node.ValueCapacity(), 1024);
  EXPECT_EQ(node.DataSize, 1);
  // Size zero drops the buffer completely, and the next nonzero size starts again at 1024.
  node.SetDataSize(0);
  EXPECT_EQ(node.ValueCapacity(), 0);
  EXPECT_EQ(node.Value(), nullptr);
  node.SetDataSize(8);
  EXPECT_EQ(node.ValueCapacity(), 1024);
}

TEST(ExpTokenTest, ArgumentsGrowOnDemand) {
  TExpToken node;
  TExpToken argument;
  EXPECT_EQ(node.GetArgument(0), nullptr);
  node.SetArgument(2, &argument);
  ASSERT_EQ(node.ArgumentCount(), 3u);
  EXPECT_EQ(node.GetArgument(0), nullptr);
  EXPECT_EQ(node.GetArgument(2), &argument);
  EXPECT_EQ(node.GetArgument(3), nullptr);
  // argument is declared after node and so is destroyed first; emptying the list keeps node from
  // being destroyed with a pointer to a dead local.
  node.Arguments.clear();
}

class ExpressionTreeTest : public testing::EngineTest {};

TEST_F(ExpressionTreeTest, SameExpressionIgnoresNameCaseButNotValues) {
  EXPECT_TRUE(SameExpression(ParseFilter("A = 1").get(), ParseFilter("a = 1").get()));
  EXPECT_FALSE(SameExpression(ParseFilter("A = 1").get(), ParseFilter("A = 2").get()));
  EXPECT_FALSE(SameExpression(ParseFilter("A = 1").get(), ParseFilter("A = 1 AND B = 2").get()));
  EXPECT_TRUE(SameExpression(ParseFilter("UPPER(N) LIKE 'A%'").get(), ParseFilter("upper(n)   LIKE 'A%'").get()));
  EXPECT_TRUE(SameExpression(nullptr, nullptr));
  EXPECT_FALSE(SameExpression(ParseFilter("A").get(), nullptr));
}

TEST_F(ExpressionTreeTest, CopyIsDeepAndForgetsPositions) {
  ExpressionPtr tree = ParseFilter("X = 1 AND Y BETWEEN 2 AND 3");
  // Parent is set by hand to have a known value to look for. The copy carries the same pointer,
  // which leads into the source tree and is good only while that tree lives.
  tree->Left->Parent = tree.get();
  ExpressionPtr copy(CopyExpression(tree.get()));
  EXPECT_TRUE(SameExpression(tree.get(), copy.get()));
  EXPECT_NE(copy->Left, tree->Left);
  EXPECT_NE(copy->Right->Arguments[1], tree->Right->Arguments[1]);
  EXPECT_EQ(copy->Left->Parent, tree.get());  // keeps the Parent it was copied with
  EXPECT_EQ(copy->Right->Line, 0);
  EXPECT_EQ(copy->Right->Column, 0);
  EXPECT_EQ(CopyExpression(nullptr), nullptr);
}

TEST_F(ExpressionTreeTest, SearchesWalkTheTree) {
  // A field is bare when it stands outside an aggregate: Amount inside SUM is not, Tax beside it
  // is. ExpressionHasFields counts Amount all the same.
  EXPECT_FALSE(ExpressionHasBareFields(ParseFilter("SUM(Amount)", kSelectFlags).get()));
  EXPECT_TRUE(ExpressionHasBareFields(ParseFilter("SUM(Amount) + Tax", kSelectFlags).get()));
  EXPECT_TRUE(ExpressionHasFields(ParseFilter("SUM(Amount)", kSelectFlags).get()));
  EXPECT_TRUE(ExpressionHasAggregates(ParseFilter("1 + SUM(Amount)", kSelectFlags).get()));
  EXPECT_FALSE(ExpressionHasAggregates(ParseFilter("1 + Amount", kSelectFlags).get()));
  EXPECT_FALSE(ExpressionHasConstants(ParseFilter("A = B").get()));
  EXPECT_TRUE(ExpressionHasConstants(ParseFilter("A IN (B, 3)").get()));
  EXPECT_TRUE(ExpressionHasNot(ParseFilter("A = 1 OR NOT B").get()));
  // NOT LIKE is an operator of its own, without a NOT node, so this search must not report it.
  EXPECT_FALSE(ExpressionHasNot(ParseFilter("A NOT LIKE 'x'").get()));
  EXPECT_TRUE(ExpressionHasTextSearch(ParseFilter("A = 1 AND TEXTSEARCH('x' IN Notes)").get()));
  ExpressionPtr tree = ParseFilter("1 < LENGTH(Name)");
  ASSERT_NE(FindFieldToken(tree.get()), nullptr);
  EXPECT_EQ(FindFieldToken(tree.get())->Name, "Name");
  EXPECT_TRUE(IsCaseConversionOfField(ParseFilter("UPPER(Name)").get()));
  EXPECT_FALSE(IsCaseConversionOfField(ParseFilter("UPPER('x')").get()));
}

TEST_F(ExpressionTreeTest, LastSourceTokenIsTheLaterSide) {
  ExpressionPtr tree = ParseFilter("A = 1 AND\n  B = 22");
  TExpToken* last = LastSourceToken(tree.get());
  EXPECT_EQ(last->Text, "22");
  EXPECT_EQ(last->Line, 2);
  EXPECT_EQ(last->Column, 7);
}

TEST_F(ExpressionTreeTest, ComparisonsReverseAndExchange) {
  ExpressionPtr tree = ParseFilter("A >= 1");
  // A >= 1 becomes 1 <= A: operands and operator turn together, which keeps the meaning.
  ReverseComparison(tree.get());
  EXPECT_EQ(tree->Operator, opLessEqual);
  EXPECT_EQ(tree->Left->Text, "1");
  EXPECT_EQ(tree->Right->Name, "A");

  ExpressionPtr sum = ParseFilter("(X + Y) * Z");
  TExpToken* x = sum->Left->Left;
  TExpToken* z = sum->Right;
  x->Parent = sum->Left;
  z->Parent = sum.get();
  // Only the two places in the tree are swapped. x ends up at sum->Right while its Parent still
  // names sum->Left, so a caller that relies on Parent has to set it again.
  ExchangeTokens(x, z);
  EXPECT_EQ(sum->Left->Left, z);
  EXPECT_EQ(sum->Right, x);
  EXPECT_EQ(x->Parent, sum->Left);  // Parent links stay as they were
}

TEST_F(ExpressionTreeTest, AndExpressionsBuildsAChain) {
  ExpressionPtr tree;
  ExpressionPtr firstTree = ParseFilter("A = 1");
  const TExpToken* const first = firstTree.get();
  // An empty tree takes the new expression over as it is, with no AND node around it; the second
  // call puts the old tree on the left of a new AND.
  AndExpressions(tree, std::move(firstTree));
  EXPECT_EQ(tree.get(), first);
  AndExpressions(tree, ParseFilter("B = 2"));
  EXPECT_EQ(tree->Kind, kindBinary);
  EXPECT_EQ(tree->Operator, opAnd);
  EXPECT_EQ(tree->Text, "AND");
  EXPECT_EQ(tree->DataType, dtBoolean);
  EXPECT_EQ(tree->Left, first);
  EXPECT_EQ(ExpressionToSql(tree.get()), "A = 1 AND B = 2");
}

TEST_F(ExpressionTreeTest, RendersSql) {
  // Operators come out in the spelling of the source, as "not  between" shows, while the AND
  // inside BETWEEN is written by the renderer. Keyword forms of functions turn into comma lists,
  // and parentheses that change nothing disappear. The blank after IS NULL is followed by the
  // right operand, a NULL constant with an empty text.
  const struct {
    const char* input;
    const char* sql;
  } cases[] = {
      {"X IN (1, 2)", "X IN (1 , 2)"},
      {"X NOT IN (1,2,3)", "X NOT IN (1 , 2 , 3)"},
      {"X BETWEEN 1 AND 5", "X BETWEEN 1 AND 5"},
      {"X not  between 1 and 5", "X not  between 1 AND 5"},
      {"EXTRACT(YEAR FROM D)", "EXTRACT(YEAR,D)"},
      {"EXTRACT(msecond, D)", "EXTRACT(MSECOND,D)"},
      {"CAST(X AS INTEGER)", "CAST(X,INTEGER)"},
      {"X IS NULL", "X IS NULL "},
      {"X is not null", "X is not null "},
      {"-5 + -X", "-5 + -X"},
      {"NOT A", "NOT A"},
      {"TRIM(LEADING 'x' FROM N)", "TRIM(LEADING 'x',N)"},
      {"RTRIM(N)", "RTRIM(TRAILING  ,N)"},
      {"SUBSTRING(N FROM 2 FOR 3)", "SUBSTRING(N,2,3)"},
      {"X LIKE 'A%' ESCAPE '\\'", "X LIKE 'A%' '\\'"},
      {"[Order Date] <> 'x''y'", "[Order Date] <> 'x''y'"},
      {"A + B * 2 - (C)", "A + B * 2 - C"},
      {"IF(A > 1, 'a', 'b')", "IF(A > 1,'a','b')"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpressionToSql(ParseFilter(c.input).get()), c.sql) << c.input;
  EXPECT_EQ(ExpressionToSql(nullptr), "");
}

TEST(ExpTokenValuesTest, ReadsNumbersFromValueBuffers) {
  uint8_t buffer[34] = {};
  // The value is 30064771077, beyond 32 bits: the integer reading keeps the low half, 5, and the
  // float reading gives the whole number.
  const int64_t big = (int64_t{7} << 32) | 5;
  std::memcpy(buffer, &big, 8);
  EXPECT_EQ(TokenIntegerValue(dtLargeInt, buffer), 5);
  EXPECT_EQ(TokenFloatValue(dtLargeInt, buffer), static_cast<long double>(big));
  const uint16_t word = 65535;
  std::memcpy(buffer, &word, 2);
  EXPECT_EQ(TokenIntegerValue(dtWord, buffer), 65535);
  EXPECT_EQ(TokenIntegerValue(dtSmallInt, buffer), -1);
  EXPECT_EQ(TokenIntegerValue(dtFloat, buffer), 0);
  // The currency integer counts ten-thousandths, so -123450 stands for -12.345.
  ASSERT_TRUE(CurrencyToBcdValue(-123450, 32, 4, buffer));
  EXPECT_NEAR(static_cast<double>(TokenFloatValue(dtDecimal, buffer)), -12.345, 1e-12);
  EXPECT_EQ(AggregateCode("stddev"), fnStdDev);
  EXPECT_EQ(AggregateCode("Count"), fnCount);
  EXPECT_EQ(AggregateCode("UPPER"), 0);
}

TEST(ExpTokenFreeTest, FreesVeryDeepTreesWithoutRecursion) {
  TExpToken* tree = nullptr;
  // Each new node takes the chain so far as its Left, giving a tree 50000 levels deep. release()
  // gives up ownership, so the raw pointer must go to FreeExpression, which also sets it to null.
  for (int i = 0; i < 50000; ++i) {
    TExpToken* node = NewExpressionNode().release();
    node->Kind = kindUnary;
    node->Operator = opNot;
    node->Left = tree;
    tree = node;
  }
  EXPECT_EQ(ExpressionDepth(tree), 50000);
  FreeExpression(tree);
  EXPECT_EQ(tree, nullptr);
}

}  // namespace
}  // namespace korvex
