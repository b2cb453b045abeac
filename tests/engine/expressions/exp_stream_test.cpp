/*
 * Writes expression trees to a byte buffer, reads them back, and checks that the result is equal
 * and that damaged buffers are refused. Each node becomes a record of nineteen items, each a
 * 32-bit length followed by its payload, and child nodes are found through byte positions stored
 * in the record. The fixture walks this layout so that tests can overwrite one chosen item.
 * Refusal means one particular error code and a result tree that is still null. Other tests cover
 * the older numbering of node kinds and the limits on depth and node count.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/values/engine_errors.h"
#include "engine/expressions/exp_stream.h"
#include "tests/engine/expressions/expr_test_util.h"

namespace korvex {
namespace {

using testing::CatchEngineError;
using testing::ParseFilter;

class ExpressionStreamTest : public testing::EngineTest {
 protected:
  static std::vector<uint8_t> Stream(TExpToken* tree) {
    std::vector<uint8_t> buffer;
    ExpressionToBuffer(tree, buffer);
    return buffer;
  }

  // Reads a buffer that must be refused; the tree reference is untouched.
  static void ExpectRefused(const std::vector<uint8_t>& buffer, bool oldKinds = false) {
    ExpressionPtr tree;
    const auto error = CatchEngineError([&] { ExpressionFromBuffer(buffer.data(), buffer.size(), tree, oldKinds); });
    EXPECT_TRUE(error.raised);
    EXPECT_EQ(error.code, KORVEX_REMOTEINVREQUEST);
    EXPECT_EQ(tree.get(), nullptr);
  }

  // Builds the number from little-endian bytes whatever the host order. The top byte is made
  // unsigned before the shift, so that it does not run into the sign bit of an int.
  static int32_t Int32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
  }
  static void PutInt32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  }
  // Byte offset of item `index` (0-based) of the record starting at `record`.
  static size_t ItemAt(const std::vector<uint8_t>& b, size_t record, int index) {
    size_t at = record;
    for (int i = 0; i < index; ++i) at += 4 + Int32At(b, at);
    return at;
  }
};

TEST_F(ExpressionStreamTest, SingleConstantIsOneRecord) {
  ExpressionPtr tree = ParseFilter("'abc'");
  const std::vector<uint8_t> buffer = Stream(tree.get());
  // nineteen items: 5 texts ("'abc'", name, value of 4) and the fixed ones
  EXPECT_EQ(buffer.size(), 19u * 4 + 5 + 1 + 1 + 1 + 0 + 2 + 4 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4);
  EXPECT_EQ(Int32At(buffer, 0), 5);
  EXPECT_EQ(std::string(buffer.begin() + 4, buffer.begin() + 9), "'abc'");
  // The root record starts at offset 0, so no child can be there and 0 is free to mean "no child".
  EXPECT_EQ(Int32At(buffer, ItemAt(buffer, 0, 15) + 4), 0);  // LeftPos
  EXPECT_EQ(Int32At(buffer, ItemAt(buffer, 0, 17) + 4), 0);  // argument count
  ExpressionPtr read;
  EXPECT_EQ(ExpressionFromBuffer(buffer.data(), buffer.size(), read), buffer.size());
  EXPECT_TRUE(SameExpression(tree.get(), read.get()));
  EXPECT_EQ(read->Text, "'abc'");
}

TEST_F(ExpressionStreamTest, TreesSurviveTheRoundTrip) {
  const char* const inputs[] = {
      "A = 1 AND B <> 'x' OR NOT C",
      "X BETWEEN 1 AND 5 AND Y IN (1, 2, 3) AND Z LIKE 'a%' ESCAPE '!'",
      "CASE Estado WHEN 1 THEN 'uno' WHEN 2 THEN 'dos' END = 'uno'",
      "SUBSTRING(Name FROM 2 FOR 3) || UPPER(Name) = CAST(Total AS VARCHAR(20))",
      "EXTRACT(YEAR FROM Fecha) > 2000 AND -Importe < 1.5e3 AND TRIM(BOTH ' ' FROM N) IS NOT NULL",
      "COALESCE(A, B, 7) + IF(A > 1 THEN 2 ELSE 3) > 2147483648",
  };
  for (const char* input : inputs) {
    ExpressionPtr tree = ParseFilter(input);
    const std::vector<uint8_t> buffer = Stream(tree.get());
    ExpressionPtr read;
    EXPECT_EQ(ExpressionFromBuffer(buffer.data(), buffer.size(), read), buffer.size()) << input;
    EXPECT_TRUE(SameExpression(tree.get(), read.get())) << input;
    EXPECT_EQ(ExpressionToSql(read.get()), ExpressionToSql(tree.get())) << input;
    // Writing the tree that was read must give the same bytes, so the positions and the order of
    // the records depend on the tree alone.
    EXPECT_EQ(Stream(read.get()), buffer) << input;
  }
}

TEST_F(ExpressionStreamTest, ReadNodesCarryNoLinksOrQualifier) {
  ExpressionPtr tree = ParseFilter("T.A + 1 = COALESCE(B, 2)", pfPredicates | pfQualified);
  int source = 0;
  // The links are set on purpose: finding them null after reading shows that pointers of this
  // process do not travel in the buffer.
  tree->Left->Left->Source = &source;
  tree->Left->Parent = tree.get();
  const std::vector<uint8_t> buffer = Stream(tree.get());
  ExpressionPtr read;
  ExpressionFromBuffer(buffer.data(), buffer.size(), read);
  ASSERT_EQ(read->Right->ArgumentCount(), 2u);
  EXPECT_EQ(read->Left->Left->Name, "A");
  EXPECT_EQ(read->Left->Left->TableName, "");
  EXPECT_EQ(read->Left->Left->Source, nullptr);
  EXPECT_EQ(read->Left->Parent, nullptr);
  // The positions, unlike the links, stay in the nodes after reading; non-zero values show that
  // the children had records of their own.
  EXPECT_NE(read->LeftPos, 0);
  EXPECT_NE(read->Right->ArgumentsPos, 0);
}

TEST_F(ExpressionStreamTest, NilTreeAndNilBuffer) {
  // The buffer starts with old bytes to show that writing a null tree clears it.
  std::vector<uint8_t> buffer{1, 2, 3};
  EXPECT_EQ(ExpressionToBuffer(nullptr, buffer), 0u);
  EXPECT_TRUE(buffer.empty());
  ExpressionPtr tree = NewExpressionNode();
  const TExpToken* const before = tree.get();
  // A null buffer reads nothing even when a length is given, and the tree the caller already holds
  // survives.
  EXPECT_EQ(ExpressionFromBuffer(nullptr, 10, tree), 0u);
  EXPECT_EQ(tree.get(), before);
}

TEST_F(ExpressionStreamTest, OldPeerKindsRoundTrip) {
  ExpressionPtr tree = ParseFilter("A IN (1, 2) AND UPPER(N) = 'X' AND -B < 3");
  ExpressionPtr copy(CopyExpression(tree.get()));
  // The kinds are renumbered in place, so this works on a copy and leaves the original for
  // comparison.
  ExpressionKindsToStream(copy.get());
  EXPECT_EQ(copy->Kind, kindBinary);                  // 1 to 3 never change
  EXPECT_EQ(copy->Left->Left->Kind, 12);              // extended operator
  EXPECT_EQ(copy->Left->Left->Arguments[0]->Kind, 4);  // column
  EXPECT_EQ(copy->Left->Left->Arguments[1]->Kind, 5);  // constant
  const std::vector<uint8_t> oldForm = Stream(copy.get());
  ExpressionKindsFromStream(copy.get());
  EXPECT_TRUE(SameExpression(tree.get(), copy.get()));

  ExpressionPtr read;
  // The last argument makes the reader translate old kinds itself, with no separate conversion
  // call.
  ExpressionFromBuffer(oldForm.data(), oldForm.size(), read, true);
  EXPECT_TRUE(SameExpression(tree.get(), read.get()));
  ExpectRefused(Stream(tree.get()), true);  // kind 8 is no old kind
}

TEST_F(ExpressionStreamTest, AbsentArgumentsKeepTheirPlace) {
  ExpressionPtr tree = ParseFilter("COALESCE(A, B)");
  tree->SetArgument(3, ParseFilter("C").release());  // 2 stays nil
  // COALESCE needs every argument; a function that only needs one accepts gaps
  tree->Operator = fnRound;
  const std::vector<uint8_t> buffer = Stream(tree.get());
  ExpressionPtr read;
  ExpressionFromBuffer(buffer.data(), buffer.size(), read);
  // Four places are counted although only three are filled: the gap at index 2 is written too,
  // otherwise C would move down from index 3.
  ASSERT_EQ(read->ArgumentCount(), 4u);
  EXPECT_EQ(read->Arguments[2], nullptr);
  EXPECT_EQ(read->Arguments[3]->Name, "C");
}

TEST_F(ExpressionStreamTest, TruncatedBuffersAreRefused) {
  ExpressionPtr tree = ParseFilter("A = 1 AND B LIKE 'x%' AND C BETWEEN 1 AND 2");
  const std::vector<uint8_t> buffer = Stream(tree.get());
  // Every shorter length is tried, including 0. Zero bytes at a valid address is an error, unlike
  // the null buffer, which simply yields 0.
  for (size_t length = 0; length < buffer.size(); ++length) {
    ExpressionPtr read;
    const auto error = CatchEngineError([&] { ExpressionFromBuffer(buffer.data(), length, read); });
    EXPECT_TRUE(error.raised) << length;
    EXPECT_EQ(read.get(), nullptr);
  }
}

TEST_F(ExpressionStreamTest, BadItemsAreRefused) {
  ExpressionPtr tree = ParseFilter("A = 'xyz'");
  const std::vector<uint8_t> good = Stream(tree.get());
  // Item 16 of the root holds the position of its right child, here the record of the constant
  // 'xyz', whose value and size items some cases damage.
  const size_t right = static_cast<size_t>(Int32At(good, ItemAt(good, 0, 16) + 4));
  // As -1 means "leave alone", it cannot serve as a test value; the negative cases use -5.
  constexpr int kKeep = -1;
  struct Case {
    const char* what;
    size_t record;
    int item;
    int64_t length;   // new length word, or kKeep
    int64_t payload;  // new first payload byte (or int32 for a 4-byte item), or kKeep
  };
  const Case cases[] = {
      {"kind item of two bytes", 0, 1, 2, kKeep},
      {"huge text length", 0, 0, 0x7fffffff, kKeep},
      {"negative text length", 0, 0, -5, kKeep},
      {"unknown kind", 0, 1, kKeep, 9},
      {"kind 0 at the root", 0, 1, kKeep, 0},
      {"unknown operator", 0, 2, kKeep, 99},
      {"unknown data type", 0, 12, kKeep, 13},
      {"value longer than its size", right, 7, 5, kKeep},
      {"data size below zero", right, 6, kKeep, -5},
      {"short field number", right, 5, 1, kKeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    const size_t at = ItemAt(bad, c.record, c.item);
    // The original length is read before it may be replaced, because it decides how the payload is
    // written: four bytes as an integer, otherwise just the first byte.
    const int32_t width = Int32At(bad, at);
    if (c.length != kKeep) PutInt32(bad, at, static_cast<int32_t>(c.length));
    if (c.payload != kKeep) {
      if (width == 4)
        PutInt32(bad, at + 4, static_cast<int32_t>(c.payload));
      else
        bad[at + 4] = static_cast<uint8_t>(c.payload);
    }
    ExpectRefused(bad);
  }
}

TEST_F(ExpressionStreamTest, StringWithoutTerminatorIsRefused) {
  ExpressionPtr tree = ParseFilter("'abc'");
  std::vector<uint8_t> bad = Stream(tree.get());
  // Item 7 is the value. Adding 4 skips its length and 3 more passes a, b and c, so the byte
  // replaced is the terminator.
  bad[ItemAt(bad, 0, 7) + 4 + 3] = 'd';
  ExpectRefused(bad);
}

TEST_F(ExpressionStreamTest, ShapesTheEvaluatorCannotTakeAreRefused) {
  // The trees are spoiled in memory and then written normally, so the items themselves are well
  // formed and the refusal has to come from checking each node's shape. Some cases empty an
  // argument's place, others remove the place as well.
  const struct {
    const char* input;
    void (*spoil)(TExpToken*);
  } cases[] = {
      {"NOT A", [](TExpToken* t) { FreeExpression(t->Left); }},
      {"A = 1", [](TExpToken* t) { FreeExpression(t->Right); }},
      {"A BETWEEN 1 AND 2", [](TExpToken* t) { FreeExpression(t->Arguments[2]); }},
      {"A IN (1)", [](TExpToken* t) { t->Operator = opInSubQuery; }},
      {"UPPER(A)", [](TExpToken* t) { t->Operator = 104; }},
      {"REPLACE(A WITH 'b' IN 'c')", [](TExpToken* t) { FreeExpression(t->Arguments[2]); t->Arguments.pop_back(); }},
      {"CASE WHEN A THEN 1 END", [](TExpToken* t) { FreeExpression(t->Arguments[1]->Arguments[1]); t->Arguments[1]->Arguments.pop_back(); }},
      {"A", [](TExpToken* t) { t->Kind = 0; }},
  };
  for (const auto& c : cases) {
    ExpressionPtr tree = ParseFilter(c.input);
    c.spoil(tree.get());
    SCOPED_TRACE(c.input);
    std::vector<uint8_t> buffer = Stream(tree.get());
    ExpectRefused(buffer);
  }
}

TEST_F(ExpressionStreamTest, DepthAndNodeCountAreCapped) {
  // Builds from the bottom up: one column wrapped in depth - 1 NOT nodes, each taking ownership of
  // the tree below it.
  const auto chain = [](int depth) {
    ExpressionPtr tree = NewExpressionNode();
    tree->Kind = kindColumn;
    tree->Name = "A";
    for (int i = 1; i < depth; ++i) {
      ExpressionPtr node = NewExpressionNode();
      node->Kind = kindUnary;
      node->Operator = opNot;
      node->Left = tree.release();
      tree = std::move(node);
    }
    return tree;
  };
  {
    ExpressionPtr tree = chain(kMaxExpressionDepth);
    const std::vector<uint8_t> buffer = Stream(tree.get());
    ExpressionPtr read;
    ExpressionFromBuffer(buffer.data(), buffer.size(), read);
    EXPECT_EQ(ExpressionDepth(read.get()), kMaxExpressionDepth);
  }
  // One level past the limit must fail, while the block above shows that the limit itself is still
  // accepted.
  ExpectRefused(Stream(chain(kMaxExpressionDepth + 1).get()));

  // A flat list of more nodes than the cap.
  ExpressionPtr wide = ParseFilter("COALESCE(1)");
  // Index 0 already holds the 1, so the loop starts at 1. With the root, that makes
  // kMaxStreamNodes + 2 nodes, all within two levels, so the depth limit cannot be the cause of
  // the refusal.
  for (int i = 1; i <= kMaxStreamNodes; ++i) {
    ExpressionPtr constant = NewExpressionNode();
    constant->Kind = kindConstant;
    wide->SetArgument(i, constant.release());
  }
  ExpectRefused(Stream(wide.get()));
}

TEST_F(ExpressionStreamTest, ArgumentCountBeyondTheBufferIsRefused) {
  ExpressionPtr tree = ParseFilter("COALESCE(A, B)");
  std::vector<uint8_t> bad = Stream(tree.get());
  // Item 17 is the argument count, 2 as written; the new count is far beyond what the remaining
  // bytes could describe.
  PutInt32(bad, ItemAt(bad, 0, 17) + 4, 0x7fffffff);
  ExpectRefused(bad);
}

}  // namespace
}  // namespace korvex
