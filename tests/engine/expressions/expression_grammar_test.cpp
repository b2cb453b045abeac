/*
 * Checks how the parser turns filter texts into trees, and which errors it raises for texts it
 * refuses. Accepted texts are mostly compared through Dump, which writes a tree as one short
 * string, and further tests look at the texts, types, values and positions kept in the nodes.
 * Refused texts are compared by message and column, including those that nest too deeply. The last
 * test plugs in a recording host and follows the calls the parser makes for sub-queries,
 * parameters and custom functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/expressions/expression_parser.h"
#include "tests/engine/expressions/expr_test_util.h"

namespace korvex {
namespace {

using testing::FilterError;
using testing::ParseFilter;

// Compact picture of a tree: columns as their (qualified) names, constants
// as their text with a type code, other nodes as kind.operator(children).
std::string Dump(const TExpToken* node) {
  if (!node) return "-";
  // A column ends the recursion, so anything hanging below it would not show. The star is a column
  // too, which is why T.* appears as a qualified name.
  if (node->Kind == kindColumn) return (node->TableName.empty() ? "" : node->TableName + ".") + node->Name;
  // The text is the source spelling with its own quotes, and an n marks a null value. An empty
  // string literal is null, so Name = '' shows its constant as '''':1n, two quotes from the source
  // inside two from here.
  if (node->Kind == kindConstant)
    return "'" + node->Text + "':" + std::to_string(node->DataType) + (node->IsNull ? "n" : "");
  std::string text = std::to_string(node->Kind) + "." + std::to_string(node->Operator) + "(";
  bool first = true;
  // Children are listed as Left, Right, then Arguments, separated by commas alone, so the picture
  // does not tell whether a child is an operand or an argument.
  const auto add = [&](const TExpToken* child) {
    text += (first ? "" : ",") + Dump(child);
    first = false;
  };
  if (node->Left) add(node->Left);
  if (node->Right) add(node->Right);
  for (const TExpToken* argument : node->Arguments) add(argument);
  return text + ")";
}

// Needed for texts with stars, aggregates, parameters, sub-queries or qualified names; the
// narrower sets in the tables show which construct depends on which flag.
constexpr uint8_t kAll = pfAggregates | pfStar | pfPredicates | pfParameters | pfSubQueries | pfQualified;

class ExpressionGrammarTest : public testing::EngineTest {};

TEST_F(ExpressionGrammarTest, BuildsTrees) {
  // In the first case the root 2.11 is the OR and its left child 2.10 the AND, because AND binds
  // tighter. Operators of equal rank group to the left: in 1 + 2 * 3 - 4 / 5 MOD 6 the minus is
  // the root, the plus its left child, and MOD takes 4 / 5 as its left operand.
  const struct {
    const char* input;
    // Plain comparisons parse with no flag at all; the cases with LIKE, BETWEEN, IN and IS NULL
    // pass pfPredicates.
    uint8_t flags;
    // Several spellings share one shape. IS NULL becomes an equality with a null constant and IS
    // NOT NULL an inequality, || gives the same operator as +, and >< the same as <>. Whole
    // numbers change type with their size: 2147483647 has type 6, 2147483648 has type 18, and
    // 9223372036854775808, one past the signed 64-bit range, has type 7 like 1.5.
    const char* tree;
  } cases[] = {
      {"A = 1 AND B = 2 OR C = 3", pfPredicates, "2.11(2.10(2.3(A,'1':6),2.3(B,'2':6)),2.3(C,'3':6))"},
      {"A OR B AND NOT C", pfPredicates, "2.11(A,2.10(B,1.9(C)))"},
      {"1 + 2 * 3 - 4 / 5 MOD 6", 0, "2.18(2.17('1':6,2.19('2':6,'3':6)),2.72(2.20('4':6,'5':6),'6':6))"},
      {"a < b OR a <= b OR a > b OR a >= b OR a <> b OR a >< b", 0,
       "2.11(2.11(2.11(2.11(2.11(2.6(a,b),2.8(a,b)),2.5(a,b)),2.7(a,b)),2.4(a,b)),2.4(a,b))"},
      {"-5", 0, "1.15('5':6)"},
      {"+X * 2", 0, "2.19(1.16(X),'2':6)"},
      {"Name = ''", 0, "2.3(Name,'''':1n)"},
      {"2147483647 + 2147483648 + 9223372036854775808 + 1.5", 0,
       "2.17(2.17(2.17('2147483647':6,'2147483648':18),'9223372036854775808':7),'1.5':7)"},
      {"#65", 0, "'#65':1"},
      {"TRUE AND false OR NULL", 0, "2.11(2.10('TRUE':4,'false':4),'NULL':0n)"},
      {"X LIKE 'A%' ESCAPE '!'", pfPredicates, "4.28(X,''A%'':1,''!'':1)"},
      {"X NOT LIKE 'A%'", pfPredicates, "4.35(X,''A%'':1)"},
      {"X BETWEEN 1 AND 5 AND Y NOT BETWEEN 2 AND 3", pfPredicates, "2.10(4.33(X,'1':6,'5':6),4.34(Y,'2':6,'3':6))"},
      {"X IN (1, 2) OR X NOT IN (3)", pfPredicates, "2.11(4.29(X,'1':6,'2':6),4.36(X,'3':6))"},
      {"X IS NULL AND X IS NOT NULL", pfPredicates, "2.10(2.3(X,'':0n),2.4(X,'':0n))"},
      {"A || B || C", 0, "2.17(2.17(A,B),C)"},
      {"[Left] + \"Right\" + ' x '", 0, "2.17(2.17(Left,Right),'' x '':1)"},
      {"[ Padded ]", 0, "Padded"},
      {"T.F + \"dir/Tabla.DAT\".[G]", kAll, "2.17(T.F,Tabla.G)"},
      {"T.*", kAll, "T.*"},
      {"COUNT(*) + SUM(Qty)", kAll, "2.17(8.23(*),8.21(Qty))"},
      {"CASE X WHEN 1 THEN 'a' END", 0, "8.106(8.107(2.3(X,'1':6)),8.108(''a'':1,'NULL':0n))"},
      {"CASE WHEN A > 1 THEN 2 WHEN B THEN 3 ELSE 4 END", 0,
       "8.106(8.107(2.5(A,'1':6),B),8.108('2':6,'3':6,'4':6))"},
      {"SUBSTRING(N FROM 2 FOR 3)", 0, "8.38(N,'2':6,'3':6)"},
      {"SUBSTRING(N, 2)", 0, "8.38(N,'2':6)"},
      {"TRIM(TRAILING 'x' FROM N) + LTRIM(N) + ALLTRIM(N)", 0,
       "2.17(2.17(8.43(''x'':1,N),8.42(' ':1,N)),8.44(' ':1,N))"},
      {"REPLACE('a' WITH 'b' IN N)", 0, "8.39(''a'':1,''b'':1,N)"},
      {"EXTRACT(DAYOFWEEK FROM D) + EXTRACT(msecond, D)", 0, "2.17(8.55(D),8.60(D))"},
      {"ROUND(X TO 2) + TRUNC(X) + MOD(A, B) + POWER(2 TO 3) + ATAN2(1, 2)", 0,
       "2.17(2.17(2.17(2.17(8.71(X,'2':6),8.93(X)),8.72(A,B)),8.86('2':6,'3':6)),8.76('1':6,'2':6))"},
      {"PI + PI() + RAND + RAND() + RAND(RANGE 10) + RAND(5)", 0,
       "2.17(2.17(2.17(2.17(2.17(8.85(),8.85()),8.88()),8.88()),8.88('10':6)),8.88('5':6))"},
      {"IF(A IS NULL THEN 1 ELSE 2)", 0, "8.67(2.3(A,'':0n),'1':6,'2':6)"},
      {"IFNULL(A, 1, 2) + NULLIF(A, 0) + COALESCE(A, B, 0)", 0,
       "2.17(2.17(8.69(A,'1':6,'2':6),8.105(A,'0':6)),8.68(A,B,'0':6))"},
      {"TEXTSEARCH('x' IN Notes) AND TEXTOCCURS('y', Notes) > 1", pfPredicates,
       "2.10(8.94(''x'':1,Notes),2.5(8.95(''y'':1,Notes),'1':6))"},
      {"LASTAUTOINC('t') + IDENT_CURRENT('t')", 0, "2.17(8.96(''t'':1),8.97(''t'':1))"},
      {"CURRENT_DATE + CURRENT_TIME() + CURRENT_TIMESTAMP + CURRENT_GUID", 0,
       "2.17(2.17(2.17(8.99(),8.100()),8.101()),8.102())"},
      {"NOT NOT A", 0, "1.9(NOT)"},
      {"A = B = C", 0, "2.3(A,B)"},
  };
  // The parser stops where the expression ends and does not insist on the end of the text. A = B =
  // C yields A = B, and NOT NOT A takes the second NOT as a column name; in both the rest stays
  // unread, so a caller that wants the whole text used has to look at the current token.
  for (const auto& c : cases) EXPECT_EQ(Dump(ParseFilter(c.input, c.flags).get()), c.tree) << c.input;
}

TEST_F(ExpressionGrammarTest, NodesCarryTextsTypesAndPositions) {
  // The two ANDs group to the left, so the LIKE is at Left->Left, the >= at Left->Right and the
  // null test at Right.
  ExpressionPtr tree = ParseFilter("x NOT  LIKE 'a' AND\n  -Total$ >= 2 AND y is Not null");
  const TExpToken* like = tree->Left->Left;
  // An operator of several words keeps the source text from its first word to its last, with both
  // blanks, and takes the position of the first word.
  EXPECT_EQ(like->Text, "NOT  LIKE");
  EXPECT_EQ(like->Column, 3);
  const TExpToken* compare = tree->Left->Right;
  EXPECT_EQ(compare->Text, ">=");
  // The second line starts with two blanks: the minus stands at column 3, Total$ fills 4 to 9, and
  // >= follows at 11.
  EXPECT_EQ(compare->Line, 2);
  EXPECT_EQ(compare->Column, 11);
  EXPECT_EQ(compare->DataType, dtBoolean);
  // A signed operand has a text that covers the sign and the name together, and its column is that
  // of the sign.
  EXPECT_EQ(compare->Left->Text, "-Total$");
  EXPECT_EQ(compare->Left->Column, 3);
  EXPECT_EQ(tree->Right->Text, "is Not null");
  // The null constant on the right is made by the parser and has no source text of its own, since
  // the words belong to the operator.
  EXPECT_EQ(tree->Right->Right->Text, "");

  tree = ParseFilter("[" + std::string(300, 'n') + "] + 1");
  EXPECT_EQ(tree->Left->Name, std::string(255, 'n'));  // names are short strings

  tree = ParseFilter("#65 + 'It''s' + 2147483648");
  const TExpToken* character = tree->Left->Left;
  // Sizes of text values include the terminating zero: one character for #65 gives 2, and the four
  // characters of It's, with the doubled quote reduced to one, give 5.
  EXPECT_EQ(character->DataSize, 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(character->Value()), "A");
  const TExpToken* text = tree->Left->Right;
  EXPECT_EQ(text->DataSize, 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(text->Value()), "It's");
  int64_t big = 0;
  // The buffer holds raw bytes, so the number is copied out. It does not fit 32 signed bits and is
  // therefore stored in eight bytes.
  std::memcpy(&big, tree->Right->Value(), 8);
  EXPECT_EQ(big, 2147483648LL);
  EXPECT_EQ(tree->DataType, dtString);  // additive: provisionally the left operand's

  tree = ParseFilter("LENGTH(N) + CEIL(N) + CURRENT_GUID + TEXTOCCURS('a', N) + CASE WHEN A THEN 1 END");
  // The sum leans to the left, so the last term is tree->Right and each earlier term lies one Left
  // further down, until LENGTH is reached after four. The first argument of the CASE node is the
  // list of its conditions, which carries the text CASE WHEN.
  EXPECT_EQ(tree->Right->Arguments[0]->Text, "CASE WHEN");
  EXPECT_EQ(tree->Left->Right->DataType, dtWord);
  EXPECT_EQ(tree->Left->Left->Right->DataSize, 39);
  EXPECT_EQ(tree->Left->Left->Left->Right->DataType, dtLargeInt);
  EXPECT_EQ(tree->Left->Left->Left->Left->DataSize, 4);
}

TEST_F(ExpressionGrammarTest, SameTreeFromKeywordAndCommaForms) {
  // Both spellings of a pair must end in equal trees, so code that works on the tree meets a
  // single shape. The TRIM pair also shows the default: ALLTRIM(N) gets a blank as the character
  // to remove, as if BOTH ' ' had been written.
  const char* const pairs[][2] = {
      {"SUBSTRING(N FROM 2 FOR 3)", "SUBSTRING(N, 2, 3)"},
      {"POSITION('a' IN N)", "POS('a', N)"},
      {"CONCAT(A WITH B)", "CONCAT(A, B)"},
      {"LEFT(N FOR 2)", "LEFT(N, 2)"},
      {"CAST(X AS CHAR(10))", "CAST(X, CHAR(10))"},
      {"UCASE(N)", "UPPER(N)"},
      {"TRIM(BOTH ' ' FROM N)", "ALLTRIM(N)"},
  };
  for (const auto& pair : pairs)
    EXPECT_TRUE(SameExpression(ParseFilter(pair[0]).get(), ParseFilter(pair[1]).get())) << pair[0];
}

TEST_F(ExpressionGrammarTest, DataTypeNames) {
  // The type is stored on the CAST node itself. Names that share a data type are told apart by
  // SubType: CHARACTER, VARCHAR, WIDECHAR and GUID are all dtString, and MONEY is a dtFloat with
  // stMoney. INTEGER IDENTITY and AUTOINC give the same pair.
  const struct {
    const char* type;
    uint8_t dataType;
    uint8_t subType;
    // Length, or precision and scale, follow the operand as constants: DECIMAL(10, 2) gives X, 10
    // and 2. NUMERIC without parentheses simply leaves them out.
    const char* arguments;  // Dump of the CAST node
  } cases[] = {
      {"SMALLINT", dtSmallInt, 0, "8.50(X)"},
      {"WORD", dtWord, 0, "8.50(X)"},
      {"int", dtInteger, 0, "8.50(X)"},
      {"INTEGER IDENTITY", dtInteger, stAutoInc, "8.50(X)"},
      {"AUTOINC", dtInteger, stAutoInc, "8.50(X)"},
      {"LARGEINT", dtLargeInt, 0, "8.50(X)"},
      {"DECIMAL(10, 2)", dtDecimal, 0, "8.50(X,'10':6,'2':6)"},
      {"NUMERIC", dtDecimal, 0, "8.50(X)"},
      {"FLOAT(8,2)", dtFloat, 0, "8.50(X,'8':6,'2':6)"},
      {"MONEY", dtFloat, stMoney, "8.50(X)"},
      {"CHARACTER(5)", dtString, stFixedChar, "8.50(X,'5':6)"},
      {"VARCHAR(20)", dtString, 0, "8.50(X,'20':6)"},
      {"WIDECHAR(3)", dtString, stWideChar, "8.50(X,'3':6)"},
      {"GUID", dtString, stGuid, "8.50(X)"},
      {"BINARY(4)", dtBytes, 0, "8.50(X,'4':6)"},
      {"VARBINARY(4)", dtVarBytes, 0, "8.50(X,'4':6)"},
      {"DATE", dtDate, 0, "8.50(X)"},
      {"TIME", dtTime, 0, "8.50(X)"},
      {"TIMESTAMP", dtTimeStamp, 0, "8.50(X)"},
      {"BIT", dtBoolean, 0, "8.50(X)"},
      {"LONGVARBINARY", dtBlob, 0, "8.50(X)"},
      {"LONGVARCHAR", dtBlob, stMemo, "8.50(X)"},
      {"GRAPHIC", dtBlob, stGraphic, "8.50(X)"},
  };
  for (const auto& c : cases) {
    ExpressionPtr tree = ParseFilter(std::string("CAST(X AS ") + c.type + ")");
    EXPECT_EQ(tree->DataType, c.dataType) << c.type;
    EXPECT_EQ(tree->SubType, c.subType) << c.type;
    EXPECT_EQ(Dump(tree.get()), c.arguments) << c.type;
  }

  TExpressionParser parser(nullptr);
  testing::SetUpAsFilter(parser, "NOTATYPE");
  TExpToken node;
  // An unknown name makes ParseDataType return false without raising and without moving on, so the
  // caller still has the name as current token and can report it.
  EXPECT_FALSE(parser.ParseDataType(&node, 0, true));
  EXPECT_TRUE(parser.IsKeyword("NOTATYPE"));
}

struct ErrorCase {
  const char* input;
  // The value 4 admits predicates: with 0 the word BETWEEN itself is refused, with 4 the parser
  // goes on and misses the AND.
  uint8_t flags;
  const char* message;
  int column;
};

TEST_F(ExpressionGrammarTest, SyntaxErrors) {
  // Three forms of message occur. "Expected ... but instead found" names the current token,
  // "Invalid expression" names a construct that is not allowed here, and "Missing" is used when
  // the text has ended. In that last form the column is one past the text: "(1 + 2" has six
  // characters and reports 7. Operators of several words are blamed at their first word, so X NOT
  // IN reports column 3.
  const ErrorCase cases[] = {
      {"- -5", 4, "Expected expression but instead found - in filter expression", 3},
      {"X LIKE 'A%'", 0, "Invalid expression LIKE found  in filter expression", 3},
      {"X BETWEEN 1 AND 2", 0, "Invalid expression BETWEEN found  in filter expression", 3},
      {"X NOT  IN (1)", 0, "Invalid expression NOT  IN found  in filter expression", 3},
      {"X IS NULL", 0, "Invalid expression IS NULL found  in filter expression", 3},
      {"X IS B", 4, "Expected NULL or NOT but instead found B in filter expression", 6},
      {"X IS NOT 1", 4, "Expected NULL but instead found 1 in filter expression", 10},
      {"X NOT = 1", 4, "Expected expression but instead found = in filter expression", 7},
      {"X BETWEEN 1 OR 2", 4, "Expected AND but instead found OR in filter expression", 13},
      {"X IN 1", 4, "Expected ( but instead found 1 in filter expression", 6},
      {"X IN (1, 2", 4, "Missing ) in filter expression", 11},
      {"X IN (SELECT a FROM t)", 4, "Invalid expression SELECT found  in filter expression", 7},
      {"1.2.3", 4, "Expected numeric expression but instead found 1.2.3 in filter expression", 1},
      {"1e+", 4, "Expected numeric expression but instead found 1e+ in filter expression", 1},
      {"#256", 4, "Expected character constant but instead found #256 in filter expression", 1},
      {"# 1", 4, "Expected character constant but instead found # in filter expression", 1},
      {"T.F", 4, "Invalid expression . found  in filter expression", 2},
      {"T.*", pfQualified, "Invalid expression * found  in filter expression", 3},
      {"T.'x'", pfQualified, "Expected identifier but instead found 'x' in filter expression", 3},
      {"COUNT(*)", 4, "Invalid expression COUNT found  in filter expression", 1},
      {"SUM(*)", kAll, "Invalid expression * found  in filter expression", 5},
      {"* + 1", kAll, "Invalid expression + found  in filter expression", 3},
      {"*", 4, "Invalid expression * found  in filter expression", 1},
      {"A = ?", 4, "Invalid expression ? found  in filter expression", 5},
      {"CAST(X AS VARCHAR)", 4, "Expected ( but instead found ) in filter expression", 18},
      {"CAST(X AS FOO)", 4, "Expected SQL data type but instead found FOO in filter expression", 11},
      {"CAST(X TO INTEGER)", 4, "Expected AS or , but instead found TO in filter expression", 8},
      {"LEFT(N)", 4, "Expected FOR or , but instead found ) in filter expression", 7},
      {"CONCAT(A B)", 4, "Expected WITH or , but instead found B in filter expression", 10},
      {"SUBSTRING(N 1)", 4, "Expected FROM or , but instead found 1 in filter expression", 13},
      {"REPLACE(A, B C)", 4, "Expected IN or , but instead found C in filter expression", 14},
      {"POWER(2 3)", 4, "Expected TO or , but instead found 3 in filter expression", 9},
      {"IF(A, 1 2)", 4, "Expected ELSE or , but instead found 2 in filter expression", 9},
      {"IFNULL(A 1, 2)", 4, "Expected THEN or , but instead found 1 in filter expression", 10},
      {"NULLIF(A B)", 4, "Expected , but instead found B in filter expression", 10},
      {"TRIM(X FROM N)", 4, "Expected LEADING, TRAILING, or BOTH but instead found X in filter expression", 6},
      {"EXTRACT(CENTURY FROM D)", 4,
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead found "
       "CENTURY in filter expression",
       9},
      {"MOD(A B)", 4, "Expected , but instead found B in filter expression", 7},
      {"UPPER N", 4, "Expected ( but instead found N in filter expression", 7},
      {"CASE X 1", 4, "Expected WHEN but instead found 1 in filter expression", 8},
      {"CASE WHEN A 1", 4, "Expected THEN but instead found 1 in filter expression", 13},
      {"CASE WHEN A THEN 1", 4, "Missing END in filter expression", 19},
      {"x |y", 4, "Expected | but instead found y in filter expression", 4},
      {"(1 + 2", 4, "Missing ) in filter expression", 7},
      {"(", 4, "Missing expression in filter expression", 2},
      {"", 4, "Missing expression in filter expression", 1},
      {"A = )", 4, "Expected expression but instead found ) in filter expression", 5},
  };
  for (const ErrorCase& c : cases) {
    const auto error = FilterError(c.input, c.flags);
    // Stops at the first text that parses, as the fields compared below would then hold only their
    // defaults.
    ASSERT_TRUE(error.raised) << c.input;
    EXPECT_EQ(error.code, 10051) << c.input;
    EXPECT_EQ(error.message, c.message) << c.input;
    EXPECT_EQ(error.line, 1) << c.input;
    EXPECT_EQ(error.column, c.column) << c.input;
  }
}

TEST_F(ExpressionGrammarTest, HostileNestingIsRefusedCleanly) {
  const std::string message = "Expression nested too deeply in filter expression";
  // The parser must give up at a fixed depth and raise an ordinary error, well before it has gone
  // down 100000 levels. Balanced parentheses are refused at 300 and accepted at 200, so the limit
  // lies between the two.
  EXPECT_EQ(FilterError(std::string(100000, '(')).message, message);
  EXPECT_EQ(FilterError(std::string(300, '(') + "1" + std::string(300, ')')).message, message);
  // A sign directly after a sign is refused at the second one, so this text ends at once with a
  // plain syntax error and never reaches the depth limit.
  std::string signs;
  for (int i = 0; i < 50000; ++i) signs += "- ";
  EXPECT_EQ(FilterError(signs).message,
            "Expected expression but instead found - in filter expression");
  // The text has no parentheses, but each OR takes everything before it as its left operand, so
  // the tree gets one level deeper per term. 3000 terms are too many and 1000 are accepted; the
  // long sum shows the same for arithmetic.
  std::string chain = "A = 0";
  for (int i = 1; i < 3000; ++i) chain += " OR A = " + std::to_string(i);
  EXPECT_EQ(FilterError(chain).message, message);
  std::string sum = "1";
  for (int i = 1; i < 3000; ++i) sum += " + 1";
  EXPECT_EQ(FilterError(sum, 0).message, message);
  // what stays within the caps parses
  EXPECT_NE(ParseFilter(std::string(200, '(') + "1" + std::string(200, ')')), nullptr);
  std::string shorter = "A = 0";
  for (int i = 1; i < 1000; ++i) shorter += " OR A = " + std::to_string(i);
  EXPECT_NE(ParseFilter(shorter), nullptr);
}

// A host that records what the parser passes in. Its integer members serve only as distinct
// addresses for the owner and the sub-query, so the test can compare pointers without real
// objects.
class RecordingHost : public TExpressionParserHost {
 public:
  // Null tells the parser that the name is no function. Otherwise the result points into this
  // host, which therefore has to outlive its use.
  const TCustomFunctionDef* FindCustomFunction(const std::string& name) override {
    return strcasecmp(name.c_str(), "MiFuncion") == 0 ? &definition : nullptr;
  }
  // The nodes are parts of the tree being built, so the recorded pointers are good only as long as
  // that tree.
  void AddParameter(TExpToken* node) override { parameters.push_back(node); }
  void* CreateSubQuery(void* owner, void* currentQuery) override {
    createdFor = currentQuery;
    EXPECT_EQ(owner, &ownerObject);
    return &subQuery;
  }
  // Entered with SELECT as current token, so the mark placed here makes the returned text begin
  // with it. The loop stops on the closing parenthesis without consuming it, and on the end of the
  // text so that an unclosed sub-query cannot loop forever.
  std::string ParseSubQuery(TExpressionParser& parser, void* query) override {
    EXPECT_EQ(query, &subQuery);
    queryWhileParsing = parser.Query;
    parser.MarkStatementStart();
    while (!parser.IsTokenType(')') && !parser.IsTokenType(tokEnd)) {
      // Raises an error in the middle of a sub-query, which lets the test look at the parser's
      // state afterwards.
      if (parser.IsKeyword("FAIL")) parser.ErrorExpected("FROM", false);
      parser.NextToken();
    }
    return parser.GetStatementText();
  }

  int ownerObject = 0;
  int subQuery = 0;
  void* createdFor = nullptr;
  void* queryWhileParsing = nullptr;
  std::vector<TExpToken*> parameters;
  // Returns a float and declares two parameters, and the number of declared parameters decides how
  // many arguments the parser asks for.
  TCustomFunctionDef definition{"MIFUNCION", dtFloat, 0, {{dtInteger, 0}, {dtString, 0}}};
};

TEST_F(ExpressionGrammarTest, HostSuppliesSubQueriesParametersAndFunctions) {
  RecordingHost host;
  int outerQuery = 0;
  TExpressionParser parser(&host.ownerObject, &host);
  parser.Query = &outerQuery;
  testing::SetUpAsFilter(parser, "A NOT IN (SELECT x FROM t) AND B = ? AND mifuncion(1, 'a') > ?");
  ExpressionPtr tree(parser.ParseExpression(kAll));
  // Query points to the inner query only while the host parses it; afterwards the outer one must
  // be back, or later nodes would be tied to the wrong query.
  EXPECT_EQ(parser.Query, &outerQuery);
  EXPECT_EQ(host.createdFor, &outerQuery);
  EXPECT_EQ(host.queryWhileParsing, &host.subQuery);
  const TExpToken* in = tree->Left->Left;
  EXPECT_EQ(in->Operator, opNotInSubQuery);
  // The sub-query is the second argument of the NOT IN node, after A. It is represented by a
  // column node that carries the source text and the object the host created.
  EXPECT_EQ(in->Arguments[1]->Kind, kindColumn);
  EXPECT_EQ(in->Arguments[1]->Text, "SELECT x FROM t");
  EXPECT_EQ(in->Arguments[1]->Query, &host.subQuery);
  ASSERT_EQ(host.parameters.size(), 2u);
  // Parameters are reported in source order, so the first is the one compared with B.
  EXPECT_EQ(host.parameters[0], tree->Left->Right->Right);
  const TExpToken* call = tree->Right->Left;
  EXPECT_EQ(call->Operator, fnCustom);
  EXPECT_EQ(call->DataType, dtFloat);
  EXPECT_EQ(call->DataSize, 8);
  EXPECT_EQ(call->ArgumentCount(), 2u);

  // The outer query has to be restored when the sub-query fails as well, because the same parser
  // can be given another text.
  testing::SetUpAsFilter(parser, "A IN (SELECT FAIL)");
  const auto error = testing::CatchEngineError([&] { ExpressionPtr t(parser.ParseExpression(kAll)); });
  EXPECT_EQ(error.message, "Expected FROM but instead found FAIL in filter expression");
  EXPECT_EQ(parser.Query, &outerQuery);

  // With one argument the parser still wants a comma, and with three it wants the closing
  // parenthesis after the second.
  EXPECT_EQ(FilterError("MiFuncion(1)", 4, &host).message, "Expected , but instead found ) in filter expression");
  EXPECT_EQ(FilterError("MiFuncion(1, 2, 3)", 4, &host).message,
            "Expected ) but instead found , in filter expression");
  // Without a host a registered name is a column and sub-queries are refused.
  EXPECT_EQ(Dump(ParseFilter("MiFuncion").get()), "MiFuncion");
  EXPECT_EQ(FilterError("A IN (SELECT 1)", kAll).message, "Invalid expression SELECT found  in filter expression");
}

}  // namespace
}  // namespace korvex
