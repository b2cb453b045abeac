/*
 * Parses short filter texts, runs the expression verifier over them and compares types, sizes,
 * rewritten trees and error messages with expected values. Check is the usual path: the text goes
 * through ParseFilter, ResolveColumn gives column nodes the types listed in Columns, and the
 * verifier changes the tree in place before it is returned. Refusals arrive as engine exceptions,
 * which CheckError turns into a value whose message and position can be compared. The fixture's
 * two host objects share one custom function definition, so a change to it reaches parsing and
 * checking alike. Some tests build their own verifier to run without a host.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "engine/values/data_types.h"
#include "engine/storage/service_hooks.h"
#include "engine/expressions/expression_verifier.h"
#include "tests/engine/expressions/expr_test_util.h"

namespace korvex {
namespace {

using testing::CatchEngineError;
using testing::ParseFilter;

struct Column {
  uint8_t type;
  uint8_t subtype;
  // For strings this is one more than the declared length: CAST(Qty AS VARCHAR(20)) also comes out
  // as 21.
  int32_t size;
  // Only the decimal columns Amount and cN state a scale; the default lets the other entries stop
  // after the size.
  uint8_t scale = 0;
};

// The columns of a test table, by name.
const std::map<std::string, Column>& Columns() {
  // Keys are case-sensitive and the operator tables depend on it: cS is a string while cs is a
  // small integer. The map is built on the first call and reused afterwards.
  static const std::map<std::string, Column> columns = {
      {"Active", {dtBoolean, 0, 2}},   {"Qty", {dtInteger, 0, 4}},       {"Small", {dtSmallInt, 0, 2}},
      {"Name", {dtString, 0, 21}},     {"Other", {dtString, 0, 11}},     {"D", {dtDate, 0, 4}},
      {"T", {dtTime, 0, 4}},           {"TS", {dtTimeStamp, 0, 8}},      {"Picture", {dtBlob, stGraphic, 8}},
      {"Notes", {dtBlob, stMemo, 8}},  {"Amount", {dtDecimal, 0, 34, 2}}, {"Price", {dtFloat, stMoney, 8}},
      {"Id", {dtInteger, stAutoInc, 4}}, {"Wide", {dtString, stWideChar, 41}},
      // one column of each type for the operator tables, named c + its letter
      {"cS", {dtString, 0, 21}},       {"cD", {dtDate, 0, 4}},           {"cB", {dtBlob, 0, 8}},
      {"cM", {dtBlob, stMemo, 8}},     {"cO", {dtBoolean, 0, 2}},        {"cs", {dtSmallInt, 0, 2}},
      {"cI", {dtInteger, 0, 4}},       {"cF", {dtFloat, 0, 8}},          {"cN", {dtDecimal, 0, 34, 4}},
      {"cY", {dtBytes, 0, 10}},        {"cT", {dtTime, 0, 4}},           {"cP", {dtTimeStamp, 0, 8}},
      {"cW", {dtWord, 0, 2}},          {"cV", {dtVarBytes, 0, 10}},      {"cL", {dtLargeInt, 0, 8}},
  };
  return columns;
}

// Stands in for a table's field lookup: it writes the column's type into the node itself. The
// unnamed first argument is the pointer given to SetFieldResolver, which these tests leave null.
bool ResolveColumn(void*, TExpToken* node) {
  const auto found = Columns().find(node->Name);
  // False makes the verifier raise "Expected column name but instead found ...", as the Unknown
  // and Zzz cases in TypeErrors show.
  if (found == Columns().end()) return false;
  node->DataType = found->second.type;
  node->SubType = found->second.subtype;
  node->SetDataSize(found->second.size);
  node->Scale = found->second.scale;
  return true;
}

class ExpressionVerifierTest : public testing::EngineTest {
 protected:
  // Parses and verifies as a table cursor does with a filter.
  ExpressionPtr Check(const std::string& text, bool conditionContext = true, bool allowUntyped = true,
                      uint8_t flags = pfPredicates | pfAggregates) {
    // The parser needs its own host here, because MiFuncion has to be recognised as a function
    // before the verifier sees the tree.
    ExpressionPtr tree = ParseFilter(text, flags, &parserHost_);
    TExpressionVerifier verifier(nullptr, &host_);
    // TypeErrors expects this code in the raised error, and the context below as the tail of each
    // message.
    verifier.ErrorCode = 10051;
    verifier.ErrorContext = "filter expression";
    verifier.SetFieldResolver(nullptr, ResolveColumn);
    // Verify gets a plain pointer and works in place, so the caller's tree keeps its root node
    // even when a comparison is wrapped around the expression.
    verifier.Verify(tree.get(), conditionContext, allowUntyped);
    return tree;
  }

  // Runs in condition context with the default parse flags. A text with a "?" parameter needs
  // pfParameters and so has to call Check directly.
  testing::RaisedError CheckError(const std::string& text, bool allowUntyped = true) {
    return CatchEngineError([&] { Check(text, true, allowUntyped); });
  }

  // Answers the verifier's questions about custom functions and table sources, and records what
  // was asked so that a test can inspect it.
  class Host : public TExpressionVerifierHost {
   public:
    const TCustomFunctionDef* FindCustomFunction(const std::string& name) override {
      return name == "MiFuncion" ? &definition : nullptr;
    }
    void* AddTableSource(void* data, const std::string& table) override {
      tableAsked = table;
      // The source is handed out only for null data, so a test that finds &source in a node has
      // also shown that null data arrived.
      return data ? nullptr : &source;
    }
    // Returns a float and takes one integer parameter. The fixture's parser host refers to this
    // same object.
    TCustomFunctionDef definition{"MiFuncion", dtFloat, 0, {{dtInteger, 0}}};
    // Holds just the latest name, so after two requests the first one is gone.
    std::string tableAsked;
    int source = 0;
  } host_;

  // Gives the parser the same definition the verifier's host uses, so the two cannot disagree
  // about the function's parameters.
  class ParserHost : public TExpressionParserHost {
   public:
    explicit ParserHost(const TCustomFunctionDef& definition) : definition_(definition) {}
    const TCustomFunctionDef* FindCustomFunction(const std::string& name) override {
      return name == definition_.Name ? &definition_ : nullptr;
    }

   private:
    // A reference, not a copy: host_ must be declared before parserHost_, and clearing Params in a
    // test takes effect here at once.
    const TCustomFunctionDef& definition_;
  } parserHost_{host_.definition};
};

// Picture of the types of a verified tree: each node's type letter.
char Letter(const TExpToken* node) {
  switch (node->DataType) {
    case dtUnknown: return '0';
    case dtString: return 'S';
    case dtDate: return 'D';
    // Of the blob subtypes only memo has its own letter, because text operators such as "+" accept
    // a memo and refuse other blobs.
    case dtBlob: return node->SubType == stMemo ? 'M' : 'B';
    case dtBoolean: return 'O';
    case dtSmallInt: return 's';
    case dtInteger: return 'I';
    case dtFloat: return 'F';
    case dtDecimal: return 'N';
    case dtBytes: return 'Y';
    case dtTime: return 'T';
    case dtTimeStamp: return 'P';
    case dtWord: return 'W';
    case dtVarBytes: return 'V';
    case dtLargeInt: return 'L';
    default: return '?';
  }
}

// Every pair of types for each binary operator: "." where the operands are
// refused, else the result type's letter. Rows are the left operand, columns
// the right one, both in the order of kOrder.
constexpr char kOrder[] = "SDBMOsIFNYTPWVL";

// Holds fifteen rows of fifteen characters, one for each letter of kOrder. A new letter there
// means a new row, a new character in the existing rows and new loop bounds in the test.
struct OperatorTable {
  const char* op;
  const char* rows[15];
};

const OperatorTable kTables[] = {
    {"=",
     {"O.OO...........", ".O.........O...", "...............", "O.OO...........", "....OOO.....O.O",
      "....OOOOO...O.O", "....OOOOO...O.O", ".....OOOO...O.O", ".....OOOO...O.O", ".........O...O.",
      "..........O....", ".O.........O...", "....OOOOO...O.O", ".........O...O.", "....OOOOO...O.O"}},
    {"<",
     {"O.OO...........", ".O.........O...", "...............", "O.OO...........", "...............",
      ".....OOOO...O.O", ".....OOOO...O.O", ".....OOOO...O.O", ".....OOOO...O.O", "OOOOOOOOOOOOOOO",
      "..........O....", ".O.........O...", ".....OOOO...O.O", "OOOOOOOOOOOOOOO", ".....OOOO...O.O"}},
    {"AND",
     {"...............", "...............", "...............", "...............", "....O..........",
      "...............", "...............", "...............", "...............", "...............",
      "...............", "...............", "...............", "...............", "..............."}},
    {"+",
     {"S.MM...........", ".....DD.....D.D", "...............", "M.MM...........", "...............",
      ".D...IIFN.TPI.L", ".D...IIFN.TPI.L", ".....FFFF...F.F", ".....NNFN...N.N", "...............",
      ".....TT.....T.T", ".....PP.....P.P", ".D...IIFN.TPI.L", "...............", ".D...LLFN.TPL.L"}},
    {"-",
     {"...............", ".I...DD.....D.D", "...............", "...............", "...............",
      ".....IIFN...I.L", ".....IIFN...I.L", ".....FFFF...F.F", ".....NNFN...N.N", "...............",
      ".....TT...I.T.T", ".F...PP...FFP.P", ".....IIFN...I.L", "...............", ".....LLFN...L.L"}},
    {"*",
     {"...............", "...............", "...............", "...............", "...............",
      ".....IIFN...I.L", ".....IIFN...I.L", ".....FFFF...F.F", ".....NNFN...N.N", "...............",
      "...............", "...............", ".....IIFN...I.L", "...............", ".....LLFN...L.L"}},
    {"/",
     {"...............", "...............", "...............", "...............", "...............",
      ".....FFFN...F.F", ".....FFFN...F.F", ".....FFFF...F.F", ".....NNFN...N.N", "...............",
      "...............", "...............", ".....FFFN...F.F", "...............", ".....FFFN...F.F"}},
    {"MOD",
     {"...............", "...............", "...............", "...............", "...............",
      ".....II.....I.L", ".....II.....I.L", "...............", "...............", "...............",
      "...............", "...............", ".....II.....I.L", "...............", ".....LL.....L.L"}},
};

// Builds texts such as "cD + cI" for the 225 pairs of each operator and collects one character per
// pair. Comparing a whole row at a time makes a failure show the complete pattern beside the
// expected one.
TEST_F(ExpressionVerifierTest, EveryPairOfTypesForEachBinaryOperator) {
  for (const OperatorTable& table : kTables) {
    for (int left = 0; left < 15; ++left) {
      std::string got;
      for (int right = 0; right < 15; ++right) {
        const std::string text =
            std::string("c") + kOrder[left] + " " + table.op + " c" + kOrder[right];
        try {
          // Condition context is off, so the root keeps the operator's own type; with it on, a sum
          // would be wrapped in "= TRUE" and read as Boolean. Untyped operands are refused as
          // well.
          ExpressionPtr tree = Check(text, false, false);
          got += Letter(tree.get());
        } catch (const EKORVEXEngineError&) {
          // Only the engine's exception counts as a refusal; another kind of exception escapes and
          // fails the test.
          got += '.';
        }
      }
      EXPECT_EQ(got, table.rows[left]) << table.op << " with c" << kOrder[left] << " on the left";
    }
  }
  // "<>" and the other orderings share their group's table
  EXPECT_EQ(Letter(Check("cD <> cP", false).get()), 'O');
  // Row Y of "<" accepts each right operand, so bytes against Boolean is typed. Row O is all dots,
  // which is why the next line expects an exception.
  EXPECT_EQ(Letter(Check("cY >= cO", false).get()), 'O');
  EXPECT_THROW(Check("cO <= cO", false), EKORVEXEngineError);
  EXPECT_EQ(Letter(Check("cO OR cO", false).get()), 'O');
}

// Covers what the letter tables leave out: how a result's size, subtype and scale follow from its
// operands or arguments.
TEST_F(ExpressionVerifierTest, ResultSizesAndSubtypes) {
  const struct {
    const char* text;
    uint8_t type;
    // Money survives arithmetic and aggregates: Price * 2, SUM(Price) and ROUND(Price, 2) keep
    // stMoney. The auto-increment mark does not, so MAX(Id) is a plain integer.
    uint8_t subtype;
    // Joined strings share one spare byte: Name + Other is 21 + 11 - 1 = 31. REPEAT('ab', 3) is 2
    // * 3 + 1 = 7, a count of 0 leaves 1, and a huge count stops at 1 << 20 instead of
    // overflowing. With a count that is not constant, REPEAT(Name, Qty) keeps the 21 of Name.
    // BYTES(16) has no spare byte and stays 16.
    int32_t size;
    // The larger scale wins: Amount has 2 and cN has 4, so their sum has 4. A cast states its own,
    // as DECIMAL(10, 3) gives 3 while the size remains 34.
    uint8_t scale;
  } cases[] = {
      {"Name + Other", dtString, 0, 31, 0},
      {"Name + Notes", dtBlob, stMemo, 28, 0},
      {"Price * 2", dtFloat, stMoney, 8, 0},
      {"Amount + cN", dtDecimal, 0, 34, 4},
      {"-Amount", dtDecimal, 0, 34, 2},
      {"NOT Active", dtBoolean, 0, 2, 0},
      {"REPEAT('ab', 3)", dtString, 0, 7, 0},
      {"REPEAT('ab', 0)", dtString, 0, 1, 0},
      {"REPEAT('ab', 2147483647)", dtString, 0, 1 << 20, 0},
      {"REPEAT(Name, Qty)", dtString, 0, 21, 0},
      {"CONCAT(Other WITH Name)", dtString, 0, 31, 0},
      {"SUM(Qty)", dtLargeInt, 0, 8, 0},
      {"SUM(Small)", dtInteger, 0, 4, 0},
      {"AVG(Small)", dtInteger, 0, 4, 0},
      {"AVG(D)", dtDate, 0, 4, 0},
      {"SUM(Price)", dtFloat, stMoney, 8, 0},
      {"SUM(NULL)", dtFloat, 0, 8, 0},
      {"MAX(Id)", dtInteger, 0, 4, 0},
      {"MIN(NULL)", dtFloat, 0, 8, 0},
      {"STDDEV(Qty)", dtFloat, 0, 8, 0},
      {"COUNT(*)", dtInteger, 0, 4, 0},
      {"UPPER(Notes)", dtBlob, stMemo, 8, 0},
      {"SUBSTRING(Name FROM 2 FOR 3)", dtString, 0, 21, 0},
      {"REPLACE('a' WITH 'b' IN Name)", dtString, 0, 21, 0},
      {"TRIM(LEADING 'x' FROM Other)", dtString, 0, 11, 0},
      {"LENGTH(Name) + POS('a' IN Name)", dtInteger, 0, 4, 0},
      {"EXTRACT(YEAR FROM D)", dtInteger, 0, 4, 0},
      {"ABS(Amount)", dtDecimal, 0, 34, 2},
      {"ROUND(Price, 2)", dtFloat, stMoney, 8, 0},
      {"MOD(Small, Qty)", dtInteger, 0, 4, 0},
      {"MOD(Small, cL)", dtLargeInt, 0, 8, 0},
      {"SQRT(Qty) + POWER(2, 3) + PI + RAND(5)", dtFloat, 0, 8, 0},
      {"FLOOR(Price)", dtLargeInt, 0, 8, 0},
      {"SIGN(Price) + DAYSFROMMSECS(Qty)", dtInteger, 0, 4, 0},
      {"COALESCE(NULL, Other, Name)", dtString, 0, 21, 0},
      {"IFNULL(Qty, Amount, 1)", dtDecimal, 0, 34, 2},
      {"CASE WHEN Qty > 1 THEN Other ELSE Name END", dtString, 0, 21, 0},
      {"CASE Qty WHEN 1 THEN Notes END", dtBlob, stMemo, 8, 0},
      {"CAST(Qty AS VARCHAR(20))", dtString, 0, 21, 0},
      {"CAST(Qty AS GUID)", dtString, stGuid, 39, 0},
      {"CAST(Qty AS WIDECHAR(256))", dtString, stWideChar, 257, 0},
      {"CAST(Name AS BYTES(16))", dtBytes, 0, 16, 0},
      {"CAST(Qty AS DECIMAL(10, 3))", dtDecimal, 0, 34, 3},
      {"CAST(D AS TIMESTAMP)", dtTimeStamp, 0, 8, 0},
      {"CAST(NULL AS MEMO)", dtBlob, stMemo, 0, 0},
      {"CURRENT_DATE", dtDate, 0, 4, 0},
      {"CURRENT_GUID", dtString, 0, 39, 0},
  };
  for (const auto& c : cases) {
    // Checked outside a condition, so that the root is still the expression under test and not a
    // comparison added around it.
    ExpressionPtr tree = Check(c.text, false);
    EXPECT_EQ(tree->DataType, c.type) << c.text;
    EXPECT_EQ(tree->SubType, c.subtype) << c.text;
    EXPECT_EQ(tree->DataSize, c.size) << c.text;
    EXPECT_EQ(tree->Scale, c.scale) << c.text;
  }
}

// In condition context an operand that is not already a comparison is turned into "operand =
// TRUE". The SQL text shows where this happens, and the pointer checks show that the tree stays
// properly linked.
TEST_F(ExpressionVerifierTest, BareConditionsBecomeComparisonsWithTrue) {
  ExpressionPtr tree = Check("Active");
  EXPECT_EQ(ExpressionToSql(tree.get()), "Active = TRUE");
  // The root node itself has become the comparison and the column has moved to a new left child,
  // whose Parent must point back to it.
  EXPECT_EQ(tree->Left->Parent, tree.get());
  EXPECT_EQ(tree->Left->Name, "Active");
  // The reused node must lose the column's name, or it would be an operator still called "Active".
  EXPECT_EQ(tree->Name, "");
  // The size is now that of the Boolean result.
  EXPECT_EQ(tree->DataSize, 2);

  EXPECT_EQ(ExpressionToSql(Check("NOT Active").get()), "NOT Active = TRUE");
  // AND and OR are not wrapped themselves; the rule goes down to their operands. It applies to the
  // integer Qty and even to the literal TRUE.
  EXPECT_EQ(ExpressionToSql(Check("Active AND Qty OR TRUE").get()), "Active = TRUE AND Qty = TRUE OR TRUE = TRUE");
  EXPECT_EQ(ExpressionToSql(Check("Qty + 1 > 2").get()), "Qty + 1 > 2");
  EXPECT_EQ(ExpressionToSql(Check("TEXTSEARCH('a' IN Notes)").get()), "TEXTSEARCH('a',Notes) = TRUE");
  // The rewriting stops at the function: the call gets "= TRUE", but Active, its first argument,
  // stays bare.
  EXPECT_EQ(ExpressionToSql(Check("IF(Active, Qty, 0)").get()), "IF(Active,Qty,0) = TRUE");
  EXPECT_EQ(ExpressionToSql(Check("Active", false).get()), "Active");

  // NULLIF is written with two arguments but carries a third, Boolean one after checking. Since
  // the call is a bare condition, it is found to the left of the added "=".
  tree = Check("NULLIF(Qty, 0)");
  EXPECT_EQ(tree->Operator, opEqual);
  const TExpToken* nullIf = tree->Left;
  ASSERT_EQ(nullIf->ArgumentCount(), 3u);
  EXPECT_EQ(nullIf->Arguments[2]->DataType, dtBoolean);
  EXPECT_EQ(nullIf->Arguments[2]->Parent, nullIf);
}

// Both the "= TRUE" wrapping and NULLIF's third argument change the tree, so a second pass has to
// recognise them and not add them again.
TEST_F(ExpressionVerifierTest, VerifyingTwiceChangesNothingMore) {
  ExpressionPtr tree = Check("NULLIF(Qty, 1) > 0 AND Active", true);
  // The snapshot is taken after the first pass, because the second one works on the same nodes and
  // would leave nothing to compare with.
  ExpressionPtr copy(CopyExpression(tree.get()));
  TExpressionVerifier verifier(nullptr);
  verifier.SetFieldResolver(nullptr, ResolveColumn);
  verifier.Verify(tree.get(), true, true);
  EXPECT_TRUE(SameExpression(tree.get(), copy.get()));
}

// A quoted literal takes a date or time type from the operand beside it or, where there is none,
// from the form of its text.
TEST_F(ExpressionVerifierTest, DateAndTimeLiteralsAreConverted) {
  ExpressionPtr tree = Check("D = '2024-02-29'");
  EXPECT_EQ(tree->Right->DataType, dtDate);
  EXPECT_EQ(tree->Right->DataSize, 4);
  int32_t day = 0;
  // The literal now holds a four-byte day number in place of its text. It is copied out as bytes
  // and compared with the encoder's number for the same leap day.
  std::memcpy(&day, tree->Right->Value(), 4);
  int32_t expected = 0;
  ASSERT_TRUE(TryEncodeDayNumber(2024, 2, 29, expected));
  EXPECT_EQ(day, expected);

  tree = Check("'10:30' < T AND TS > '2024-01-02 03:04' AND D IN ('2020-01-01', D)");
  // AND groups to the left, so the tree is ((a AND b) AND c). The time literal is the left operand
  // of a, and the timestamp literal the right operand of b.
  EXPECT_EQ(tree->Left->Left->Left->DataType, dtTime);
  EXPECT_EQ(tree->Left->Right->Right->DataType, dtTimeStamp);
  EXPECT_EQ(tree->Right->Arguments[1]->DataType, dtDate);

  // No typed operand is near, so the text decides: a bare time becomes dtTime, a bare date dtDate,
  // and a date with a time dtTimeStamp.
  tree = Check("EXTRACT(HOUR FROM '10:30')");
  EXPECT_EQ(tree->DataType, dtInteger);
  EXPECT_EQ(tree->Arguments[0]->DataType, dtTime);
  int32_t msecs = 0;
  std::memcpy(&msecs, tree->Arguments[0]->Value(), 4);
  // Times are milliseconds since midnight: 10 * 3600000 + 30 * 60000 = 37800000.
  EXPECT_EQ(msecs, 37800000);
  EXPECT_EQ(Check("EXTRACT(DAY, '2024-03-01')")->Arguments[0]->DataType, dtDate);
  EXPECT_EQ(Check("EXTRACT(DAY, '2024-03-01 10:00')")->Arguments[0]->DataType, dtTimeStamp);

  // Inside COALESCE the literal takes its type from the date column in the same argument list.
  tree = Check("COALESCE(D, '2024-01-01') = D");
  EXPECT_EQ(tree->Left->Arguments[1]->DataType, dtDate);
}

struct ErrorCase {
  const char* text;
  const char* message;
  // Line and column count from 1 and give the place of the offending token. In "D = '2024-02-30'"
  // the opening quote is the fifth character, so the column is 5.
  int line;
  int column;
};

TEST_F(ExpressionVerifierTest, TypeErrors) {
  const ErrorCase cases[] = {
      {"D = '2024-02-30'",
       "Expected NULL, Date, Time, or Timestamp expression but instead found '2024-02-30' in filter expression", 1, 5},
      {"EXTRACT(HOUR FROM 'noon')",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'noon' in filter expression", 1, 19},
      {"Name + 1", "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 1 in filter expression",
       1, 8},
      {"Picture = Picture", "Expected NULL expression but instead found Picture in filter expression", 1, 11},
      {"UPPER(12)", "Expected NULL, Memo expression but instead found 12 in filter expression", 1, 7},
      {"Qty + 1 AND Active", "Expected NULL, Boolean expression but instead found + in filter expression", 1, 5},
      {"D = ''", "Expected NULL, Date, Time, or Timestamp expression but instead found '' in filter expression", 1, 5},
      {"Qty * 'x'",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead "
       "found 'x' in filter expression",
       1, 7},
      {"MOD(Price, 2)", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found Price in filter expression", 1, 5},
      {"IF(Name, 1, 2)",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found Name in "
       "filter expression",
       1, 4},
      {"COALESCE(Qty, Name)",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
       "instead found Name in filter expression",
       1, 15},
      {"COALESCE(NULL, NULL)",
       "At least one of the COALESCE expression arguments must be a non-NULL value in filter expression", 1, 10},
      {"NULLIF(NULL, NULL)",
       "At least one of the NULLIF expression arguments must be a non-NULL value in filter expression", 1, 8},
      {"CASE WHEN Active THEN NULL END = 1",
       "At least one of the CASE..THEN expression arguments must be a non-NULL value in filter expression", 1, 23},
      {"CAST(Qty AS VARCHAR(600))",
       "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 1},
      {"CAST(Qty AS WIDECHAR(300))",
       "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 1},
      {"CAST(Qty AS CHAR(0))",
       "Length argument must be greater than 0 and less than or equal to 512 in filter expression", 1, 1},
      {"CAST(Qty AS DECIMAL(10,5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in filter expression",
       1, 24},
      {"CAST(D AS INTEGER)",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, "
       "Currency, Float, or BCD expression but instead found D in filter expression",
       1, 6},
      {"Unknown = 1", "Expected column name but instead found Unknown in filter expression", 1, 1},
      {"TEXTSEARCH('x' IN 'y')", "Expected column name but instead found 'y' in filter expression", 1, 19},
      {"LASTAUTOINC(Name)", "Expected constant value but instead found Name in filter expression", 1, 13},
      {"MiFuncion('x') = 1",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
       "instead found 'x' in filter expression",
       1, 11},
      {"Active = NULL AND Qty > 1\n  AND Zzz = ?",
       "Expected column name but instead found Zzz in filter expression", 2, 7},
  };
  for (const ErrorCase& c : cases) {
    testing::RaisedError error;
    // A "?" is parsed as a parameter only with pfParameters, which the default flags lack.
    if (std::string(c.text).find('?') != std::string::npos) {
      error = CatchEngineError([&] { Check(c.text, true, true, pfPredicates | pfParameters); });
    } else {
      error = CheckError(c.text);
    }
    // Stops the test here when nothing was raised, since the remaining fields would then hold no
    // error to compare.
    ASSERT_TRUE(error.raised) << c.text;
    EXPECT_EQ(error.code, 10051) << c.text;
    EXPECT_EQ(error.message, c.message) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.column, c.column) << c.text;
  }
}

// NULL and "?" have no type of their own. With allowUntyped they pass and the comparison is still
// Boolean; without it NULL is refused, although the message still lists NULL among the expected
// types.
TEST_F(ExpressionVerifierTest, UntypedNodesPassOnlyWhenAllowed) {
  EXPECT_EQ(Check("Qty = NULL")->DataType, dtBoolean);
  const auto error = CheckError("Qty = NULL", false);
  EXPECT_EQ(error.message,
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
            "instead found NULL in filter expression");
  EXPECT_EQ(Check("? > 1", true, true, pfParameters)->DataType, dtBoolean);
}

// Checks the wording of the lists directly, on a tree that is parsed but not verified: these
// routines look only at the node they are given.
TEST_F(ExpressionVerifierTest, KindListsAndTypeLists) {
  TExpressionVerifier verifier(nullptr);
  verifier.ErrorContext = "SQL statement";
  ExpressionPtr tree = ParseFilter("A + 1");
  auto error = CatchEngineError([&] { verifier.CheckIsFieldOrConstant(tree.get()); });
  EXPECT_EQ(error.message, "Expected column name, or constant value but instead found + in SQL statement");
  // This routine raises unconditionally: "+" is itself a binary operator, one of the kinds listed,
  // and the error still comes.
  error = CatchEngineError([&] { verifier.ErrorExpectedKind(tree.get(), {kindUnary, kindBinary, kindFunction}); });
  EXPECT_EQ(error.message,
            "Expected unary operator, binary operator, or function name but instead found + in SQL statement");
  EXPECT_EQ(TExpressionVerifier::TypeListText(MakeTypeSet({1, 3}), MakeTypeSet({0, 22, 31, 50})),
            "NULL, FixedChar, GUID, String, Memo, or BLOB expression");
  // NULL heads the list even when both sets are empty. One further name follows after a comma
  // alone, as in "NULL, Memo"; longer lists put "or" before the last.
  EXPECT_EQ(TExpressionVerifier::TypeListText(TTypeSet(), TTypeSet()), "NULL expression");
  EXPECT_EQ(TExpressionVerifier::TypeListText(MakeTypeSet({3}), MakeTypeSet({22})), "NULL, Memo expression");
}

TEST_F(ExpressionVerifierTest, HostSuppliesSourcesAndFunctions) {
  // Each function asks the host for the table it names. The left one is checked first, so the name
  // left in tableAsked is that of the right one.
  ExpressionPtr tree = Check("LASTAUTOINC('Clientes') + IDENT_CURRENT('Proyectos')", false);
  EXPECT_EQ(tree->Left->Source, &host_.source);
  EXPECT_EQ(host_.tableAsked, "Proyectos");
  tree = Check("MiFuncion(Qty) > 1");
  EXPECT_EQ(tree->Left->DataType, dtFloat);
  host_.definition.Params.clear();  // a changed definition checks no parameters
  tree = Check("MiFuncion() > 1");
  EXPECT_EQ(tree->DataType, dtBoolean);
}

// No host is given to the parser or the verifier here, so Doble can only come from the functions
// the engine loaded. The hook must be set before LoadCustomFunctions, and loading must come before
// parsing.
TEST_F(ExpressionVerifierTest, RegisteredFunctionsComeFromTheEngine) {
  TServiceHooks hooks;
  hooks.CustomFunctionList = [](std::vector<TCustomFunctionDefinition>& definitions, int) {
    definitions.push_back({"Doble", TCustomFunctionDef{"Doble", dtInteger, 0, {{dtInteger, 0}}}});
    definitions.push_back({"Opaque", std::string("not for expressions")});
  };
  engine_.SetServiceHooks(hooks);
  engine_.LoadCustomFunctions();
  TExpressionParser parser(nullptr);
  // The lower-case call still finds "Doble", so the engine's lookup ignores case, unlike the exact
  // comparison in the fixture's hosts.
  testing::SetUpAsFilter(parser, "doble(Qty) > 1 AND Opaque = 1");
  ExpressionPtr tree(parser.ParseExpression(pfPredicates));
  EXPECT_EQ(tree->Left->Left->Operator, fnCustom);
  // No verifier has run on this tree: the result type and size already come from the parser.
  EXPECT_EQ(tree->Left->Left->DataType, dtInteger);
  EXPECT_EQ(tree->Left->Left->DataSize, 4);
  EXPECT_EQ(tree->Right->Left->Kind, kindColumn);  // no expression definition: a column
  TExpressionVerifier verifier(nullptr);
  verifier.ErrorContext = "filter expression";
  verifier.SetFieldResolver(nullptr, ResolveColumn);
  // Parsing accepts the string argument; the parameter type is only enforced by Verify.
  ExpressionPtr bad = ParseFilter("Doble('x') > 1");
  const auto error = CatchEngineError([&] { verifier.Verify(bad.get(), true, true); });
  EXPECT_EQ(error.message,
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but "
            "instead found 'x' in filter expression");
  engine_.FreeCustomFunctions();
}

}  // namespace
}  // namespace korvex
