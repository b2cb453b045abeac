// Grammar half of TExpressionParser: precedence levels, predicates,
// primaries, the built-in functions and the SQL data-type names.
//
// Every level owns what it has built through ExpressionPtr, so a syntax error
// anywhere frees the partial tree before the engine error passes on.
#include <cstring>
#include <strings.h>

#include "engine/values/literal_texts.h"
#include "engine/values/path_names.h"
#include "engine/expressions/expression_parser.h"

namespace korvex {

namespace {

// The argument shapes ParseFunction can read after a function word. Where an entry shows a word
// beside a comma, both spellings build the same tree.
enum class Syntax {
  Aggregate,
  One,             // "(" additive ")"
  TwoFor,          // "(" additive (FOR | ",") additive ")"
  TwoWith,         // "(" additive (WITH | ",") additive ")"
  Substring,
  Replace,
  TwoIn,           // "(" additive (IN | ",") additive ")"
  Cast,
  Trim,
  TrimShort,       // LTRIM, RTRIM, ALLTRIM
  Extract,
  Round,           // "(" additive [(TO | ",") primary] ")"
  TwoComma,        // "(" additive "," additive ")"
  Power,           // "(" additive (TO | ",") additive ")"
  NoArguments,     // optional "(" ")"
  Rand,
  If,
  IfNull,
  NullIf,
  Coalesce,
  Case,
  TextSearch,      // "(" additive (IN | ",") primary ")"
  TableName,       // "(" primary ")"
};

// One built-in function. A dataType of 0 leaves the result type open at parse time, and a dataSize
// of 0 makes NewNode skip SetDataSize.
struct FunctionWord {
  const char* word;
  uint8_t code;
  Syntax syntax;
  uint8_t dataType;
  int32_t dataSize;
};

// ParsePrimary searches these rows before it tries TRUE, NULL, custom functions and columns, so a
// word listed here hides a plain column of the same name. The row number travels to ParseFunction
// as a uint8_t, so the table must not grow beyond 256 rows. Synonyms such as UCASE and UPPER share
// one code.
constexpr FunctionWord kFunctions[] = {
    {"SUM", fnSum, Syntax::Aggregate, 0, 0},
    {"RUNSUM", fnRunSum, Syntax::Aggregate, 0, 0},
    {"COUNT", fnCount, Syntax::Aggregate, 0, 0},
    {"MIN", fnMin, Syntax::Aggregate, 0, 0},
    {"MAX", fnMax, Syntax::Aggregate, 0, 0},
    {"AVG", fnAvg, Syntax::Aggregate, 0, 0},
    {"STDDEV", fnStdDev, Syntax::Aggregate, 0, 0},
    {"UPPER", fnUpper, Syntax::One, dtString, 0},
    {"UCASE", fnUpper, Syntax::One, dtString, 0},
    {"LOWER", fnLower, Syntax::One, dtString, 0},
    {"LCASE", fnLower, Syntax::One, dtString, 0},
    {"LEFT", fnLeft, Syntax::TwoFor, dtString, 0},
    {"RIGHT", fnRight, Syntax::TwoFor, dtString, 0},
    {"REPEAT", fnRepeat, Syntax::TwoFor, dtString, 0},
    {"CONCAT", fnConcat, Syntax::TwoWith, dtString, 0},
    {"LENGTH", fnLength, Syntax::One, dtInteger, 4},
    {"SUBSTRING", fnSubstring, Syntax::Substring, dtString, 0},
    {"REPLACE", fnReplace, Syntax::Replace, dtString, 0},
    {"POS", fnPosition, Syntax::TwoIn, dtInteger, 4},
    {"POSITION", fnPosition, Syntax::TwoIn, dtInteger, 4},
    {"OCCURS", fnOccurs, Syntax::TwoIn, dtInteger, 4},
    {"CAST", fnCast, Syntax::Cast, 0, 0},
    {"TRIM", fnTrimBoth, Syntax::Trim, dtString, 0},
    {"LTRIM", fnTrimLeading, Syntax::TrimShort, dtString, 0},
    {"RTRIM", fnTrimTrailing, Syntax::TrimShort, dtString, 0},
    {"ALLTRIM", fnTrimBoth, Syntax::TrimShort, dtString, 0},
    {"EXTRACT", fnExtractYear, Syntax::Extract, dtInteger, 4},
    {"YEARSFROMMSECS", 61, Syntax::One, dtInteger, 4},
    {"DAYSFROMMSECS", 62, Syntax::One, dtInteger, 4},
    {"HOURSFROMMSECS", 63, Syntax::One, dtInteger, 4},
    {"MINSFROMMSECS", 64, Syntax::One, dtInteger, 4},
    {"SECSFROMMSECS", 65, Syntax::One, dtInteger, 4},
    {"MSECSFROMMSECS", 66, Syntax::One, dtInteger, 4},
    {"ABS", fnAbs, Syntax::One, 0, 0},
    {"ROUND", fnRound, Syntax::Round, 0, 0},
    {"TRUNCATE", fnTruncate, Syntax::Round, 0, 0},
    {"TRUNC", fnTruncate, Syntax::Round, 0, 0},
    {"MOD", opMod, Syntax::TwoComma, 0, 0},
    {"ACOS", fnAcos, Syntax::One, dtFloat, 8},
    {"ASIN", fnAsin, Syntax::One, dtFloat, 8},
    {"ATAN", fnAtan, Syntax::One, dtFloat, 8},
    {"COS", fnCos, Syntax::One, dtFloat, 8},
    {"COT", fnCot, Syntax::One, dtFloat, 8},
    {"DEGREES", fnDegrees, Syntax::One, dtFloat, 8},
    {"EXP", fnExp, Syntax::One, dtFloat, 8},
    {"LOG", fnLog, Syntax::One, dtFloat, 8},
    {"LOG10", fnLog10, Syntax::One, dtFloat, 8},
    {"RADIANS", fnRadians, Syntax::One, dtFloat, 8},
    {"SIN", fnSin, Syntax::One, dtFloat, 8},
    {"SQRT", fnSqrt, Syntax::One, dtFloat, 8},
    {"TAN", fnTan, Syntax::One, dtFloat, 8},
    {"CEILING", fnCeiling, Syntax::One, dtLargeInt, 8},
    {"CEIL", fnCeiling, Syntax::One, dtLargeInt, 8},
    {"FLOOR", fnFloor, Syntax::One, dtLargeInt, 8},
    {"ATAN2", fnAtan2, Syntax::TwoComma, dtFloat, 8},
    {"POWER", fnPower, Syntax::Power, dtFloat, 8},
    {"PI", fnPi, Syntax::NoArguments, dtFloat, 8},
    {"RAND", fnRand, Syntax::Rand, dtFloat, 8},
    {"SIGN", fnSign, Syntax::One, dtInteger, 4},
    {"IF", fnIf, Syntax::If, 0, 0},
    {"IFNULL", fnIfNull, Syntax::IfNull, 0, 0},
    {"NULLIF", fnNullIf, Syntax::NullIf, 0, 0},
    {"COALESCE", fnCoalesce, Syntax::Coalesce, 0, 0},
    {"CASE", fnCase, Syntax::Case, 0, 0},
    {"TEXTSEARCH", fnTextSearch, Syntax::TextSearch, dtBoolean, 2},
    {"TEXTOCCURS", fnTextOccurs, Syntax::TextSearch, dtWord, 2},
    {"LASTAUTOINC", fnLastAutoInc, Syntax::TableName, dtInteger, 4},
    {"IDENT_CURRENT", fnIdentCurrent, Syntax::TableName, dtInteger, 4},
    {"CURRENT_DATE", fnCurrentDate, Syntax::NoArguments, dtDate, 4},
    {"CURRENT_TIME", fnCurrentTime, Syntax::NoArguments, dtTime, 4},
    {"CURRENT_TIMESTAMP", fnCurrentTimestamp, Syntax::NoArguments, dtTimeStamp, 8},
    {"CURRENT_GUID", fnCurrentGuid, Syntax::NoArguments, dtString, 39},
};

// The order is fixed: ParseFunction adds the position to fnExtractYear to get the code. DAY stands
// at position 3 and gives 51 + 3 = 54; MSECOND at position 9 gives 60, which is fnExtractMsecond.
constexpr const char* kExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                         "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};

// One SQL type name with the type pair it sets on a node; after tells ParseDataType what may or
// must follow the word.
struct TypeWord {
  const char* word;
  uint8_t dataType;
  uint8_t subType;
  // Identity allows an optional IDENTITY word, Precision an optional pair of numbers in
  // parentheses, and Length demands one number in parentheses.
  enum { Plain, Identity, Precision, Length } after;
};

// Several words may stand for one pair of codes. AUTOINC gives the same result as INTEGER
// IDENTITY: dtInteger with stAutoInc.
constexpr TypeWord kTypeWords[] = {
    {"SMALLINT", dtSmallInt, 0, TypeWord::Plain},
    {"WORD", dtWord, 0, TypeWord::Plain},
    {"INTEGER", dtInteger, 0, TypeWord::Identity},
    {"INT", dtInteger, 0, TypeWord::Identity},
    {"LARGEINT", dtLargeInt, 0, TypeWord::Plain},
    {"AUTOINC", dtInteger, stAutoInc, TypeWord::Plain},
    {"DECIMAL", dtDecimal, 0, TypeWord::Precision},
    {"NUMERIC", dtDecimal, 0, TypeWord::Precision},
    {"FLOAT", dtFloat, 0, TypeWord::Precision},
    {"MONEY", dtFloat, stMoney, TypeWord::Plain},
    {"CHARACTER", dtString, stFixedChar, TypeWord::Length},
    {"CHAR", dtString, stFixedChar, TypeWord::Length},
    {"VARCHAR", dtString, 0, TypeWord::Length},
    {"WIDECHAR", dtString, stWideChar, TypeWord::Length},
    {"GUID", dtString, stGuid, TypeWord::Plain},
    {"BYTES", dtBytes, 0, TypeWord::Length},
    {"BINARY", dtBytes, 0, TypeWord::Length},
    {"VARBYTES", dtVarBytes, 0, TypeWord::Length},
    {"VARBINARY", dtVarBytes, 0, TypeWord::Length},
    {"DATE", dtDate, 0, TypeWord::Plain},
    {"TIME", dtTime, 0, TypeWord::Plain},
    {"TIMESTAMP", dtTimeStamp, 0, TypeWord::Plain},
    {"BOOLEAN", dtBoolean, 0, TypeWord::Plain},
    {"BOOL", dtBoolean, 0, TypeWord::Plain},
    {"BIT", dtBoolean, 0, TypeWord::Plain},
    {"BLOB", dtBlob, 0, TypeWord::Plain},
    {"LONGVARBINARY", dtBlob, 0, TypeWord::Plain},
    {"LONGVARCHAR", dtBlob, stMemo, TypeWord::Plain},
    {"MEMO", dtBlob, stMemo, TypeWord::Plain},
    {"GRAPHIC", dtBlob, stGraphic, TypeWord::Plain},
};

// Names are short strings: trimmed of blanks and cut to 255 characters.
std::string ShortName(const std::string& text) {
  // Blanks go before the cut, so leading ones use up none of the 255 characters. A name of nothing
  // but blanks becomes empty here, which also keeps the substr below from starting at npos.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1).substr(0, 255);
}

// Stores a fixed-size constant as its native bytes. SetDataSize has to come before the copy
// because it provides the buffer; DataSize ends as the size of T, for example 2 for a Boolean held
// as int16_t.
template <typename T>
void StoreValue(TExpToken* node, uint8_t type, T value) {
  node->DataType = type;
  node->SetDataSize(sizeof(T));
  std::memcpy(node->Value(), &value, sizeof(T));
}

// DataSize counts the closing zero, so "abc" takes 4 bytes and an empty text 1. It therefore never
// reaches 0, the size at which SetDataSize would release the buffer.
void StoreText(TExpToken* node, const std::string& text) {
  node->DataType = dtString;
  node->SetDataSize(static_cast<int32_t>(text.size() + 1));
  std::memcpy(node->Value(), text.c_str(), text.size() + 1);
}

// Counts a level of nesting while it is being read.
class NestingScope {
 public:
  // The destructor takes the level back on a normal return and when an error unwinds the stack
  // alike, so the counter stays balanced after a syntax error.
  explicit NestingScope(int& counter) : counter_(counter) { ++counter_; }
  ~NestingScope() { --counter_; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  int& counter_;
};

}  // namespace

// Makes a node from the parser's current token state through NewToken. Callers save the position
// of the operator or word first, then call this, and in most cases move on afterwards.
ExpressionPtr TExpressionParser::NewNode(uint8_t kind, uint8_t op, uint8_t dataType, int32_t dataSize) {
  ExpressionPtr node = NewToken();
  node->Kind = kind;
  node->Operator = op;
  node->DataType = dataType;
  if (dataSize > 0) node->SetDataSize(dataSize);
  return node;
}

// A star may stand alone as a select item but not as an operand. The operator loops call this once
// they see an operator after the left side; the right side is covered by clearing pfStar. The star
// of "T.*" is caught too, as its Name is also "*".
void TExpressionParser::CheckNotStar(TExpToken* left) {
  if (left && left->Kind == kindColumn && left->Name == "*") ErrorInvalid(true);
}

// Limits the height of the finished tree, which nesting_ does not bound: the operator loops build
// long chains without recursion. A sum of 2049 plain columns leans left to a height of 2049 and is
// refused, although it has no parentheses at all.
void TExpressionParser::CheckDepth(const TExpToken* tree) {
  if (ExpressionDepth(tree) > kMaxExpressionDepth) ErrorMessage("Expression nested too deeply");
}

// Entry to the whole grammar, from OR at the loosest down to ParsePrimary. The height is checked
// just for a call made at nesting level zero; subtrees read inside parentheses or arguments are
// measured as part of that outer tree, which avoids walking them again at each level.
ExpressionPtr TExpressionParser::ParseExpression(uint8_t flags) {
  const bool outermost = nesting_ == 0;
  ExpressionPtr result(ParseOr(flags));
  if (outermost) CheckDepth(result.get());
  return result;
}

// The loop makes OR lean left: "a OR b OR c" becomes (a OR b) OR c. Later operands lose pfStar, so
// a star can appear at most as a lone first item.
ExpressionPtr TExpressionParser::ParseOr(uint8_t flags) {
  ExpressionPtr left(ParseAnd(flags));
  while (IsKeyword("OR")) {
    SaveTokenPosition();
    CheckNotStar(left.get());
    ExpressionPtr node(NewNode(kindBinary, opOr, dtBoolean));
    node->Left = left.release();
    NextToken();
    node->Right = ParseAnd(flags & ~pfStar).release();
    left = std::move(node);
  }
  return left;
}

// Binds tighter than OR because ParseOr takes its operands from here: "a OR b AND c" becomes a OR
// (b AND c).
ExpressionPtr TExpressionParser::ParseAnd(uint8_t flags) {
  ExpressionPtr left(ParseNot(flags));
  while (IsKeyword("AND")) {
    SaveTokenPosition();
    CheckNotStar(left.get());
    ExpressionPtr node(NewNode(kindBinary, opAnd, dtBoolean));
    node->Left = left.release();
    NextToken();
    node->Right = ParseNot(flags & ~pfStar).release();
    left = std::move(node);
  }
  return left;
}

// NOT covers a whole comparison, so "NOT a = b" means NOT (a = b), while "NOT a AND b" means (NOT
// a) AND b. One NOT is taken per call; a second needs parentheses, as in NOT (NOT a).
ExpressionPtr TExpressionParser::ParseNot(uint8_t flags) {
  if (!IsKeyword("NOT")) return ParseComparison(flags);
  SaveTokenPosition();
  ExpressionPtr node(NewNode(kindUnary, opNot, dtBoolean));
  NextToken();
  node->Left = ParseComparison(flags & ~pfStar).release();
  return node;
}

// Reads a sum and at most one comparison or predicate after it. Comparisons do not chain: in "a =
// b = c" the second "=" is left for the caller. The two-character operators come as separate
// tokens and are put together here; both "<>" and "><" mean not equal.
ExpressionPtr TExpressionParser::ParseComparison(uint8_t flags) {
  ExpressionPtr left(ParseAdditive(flags));
  const uint8_t operandFlags = flags & ~pfStar;
  uint8_t op = 0;
  if (IsTokenType('=')) {
    SaveTokenPosition();
    op = opEqual;
    NextToken();
  } else if (IsTokenType('<')) {
    SaveTokenPosition();
    NextToken();
    op = opLess;
    if (IsTokenType('>'))
      op = opNotEqual;
    else if (IsTokenType('='))
      op = opLessEqual;
  } else if (IsTokenType('>')) {
    SaveTokenPosition();
    NextToken();
    op = opGreater;
    if (IsTokenType('<'))
      op = opNotEqual;
    else if (IsTokenType('='))
      op = opGreaterEqual;
  }
  if (op != 0) {
    CheckNotStar(left.get());
    ExpressionPtr node;
    // After "=", "<" or ">" alone the current token already starts the right operand. After a
    // two-character operator it is still the second character, so that branch has one more token
    // to skip, and makes its node before doing so.
    if (op == opEqual || op == opLess || op == opGreater) {
      // the text is the one operator character
      node = NewToken();
      node->Text = node->Text.substr(0, 1);
    } else {
      node = NewToken();
      NextToken();
    }
    node->Kind = kindBinary;
    node->Operator = op;
    node->DataType = dtBoolean;
    node->Left = left.release();
    node->Right = ParseAdditive(operandFlags).release();
    return node;
  }
  // NOT at this place follows an operand, as in "a NOT IN (1, 2)"; the leading NOT has already
  // been taken by ParseNot.
  if (IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") || IsKeyword("NOT") || IsKeyword("IS"))
    return ParsePredicate(flags, std::move(left));
  return left;
}

// Takes over the operand already read and builds the test that follows it. IS NULL and IS NOT NULL
// become ordinary binary nodes; LIKE, BETWEEN and IN become kindExtended nodes with the tested
// value as argument 0. Without pfPredicates in the flags, each of these forms is an error.
ExpressionPtr TExpressionParser::ParsePredicate(uint8_t flags, ExpressionPtr left) {
  const uint8_t operandFlags = flags & ~pfStar;
  const bool allowed = (flags & pfPredicates) != 0;
  SaveTokenPosition();
  CheckNotStar(left.get());

  if (IsKeyword("IS")) {
    NextToken();
    uint8_t op = opEqual;
    if (IsKeyword("NOT")) {
      NextToken();
      if (!IsKeyword("NULL")) ErrorExpected("NULL", false);
      op = opNotEqual;
    } else if (!IsKeyword("NULL")) {
      ErrorExpected("NULL or NOT", false);
    }
    if (!allowed) ErrorInvalid(true);
    ExpressionPtr node(NewNode(kindBinary, op, dtBoolean));
    node->Left = left.release();
    // "x IS NULL" becomes x = NULL with opEqual, and "x IS NOT NULL" the same with opNotEqual. The
    // constant takes its line and column from the word NULL, not from IS, so it must be filled in
    // before NextToken moves on.
    ExpressionPtr null = NewExpressionNode();
    null->Kind = kindConstant;
    null->IsNull = 1;
    null->Line = line_;
    null->Column = TokenColumn();
    null->Query = Query;
    node->Right = null.release();
    NextToken();
    return node;
  }

  // op gets no value when NOT is followed by none of the three words; the code depends on
  // ErrorExpected leaving by an exception there.
  uint8_t op;
  if (IsKeyword("NOT")) {
    NextToken();
    if (IsKeyword("BETWEEN"))
      op = opNotBetween;
    else if (IsKeyword("LIKE"))
      op = opNotLike;
    else if (IsKeyword("IN"))
      op = opNotInList;
    else
      ErrorExpected("expression", false);
    if (!allowed) ErrorInvalid(true);
  } else {
    if (!allowed) ErrorInvalid(false);
    op = IsKeyword("BETWEEN") ? opBetween : IsKeyword("LIKE") ? opLike : opInList;
  }
  ExpressionPtr node(NewNode(kindExtended, op, dtBoolean));
  node->SetArgument(0, left.release());
  NextToken();
  switch (op) {
    case opLike:
    case opNotLike:
      node->SetArgument(1, ParseAdditive(operandFlags).release());
      // Without ESCAPE the node keeps two arguments, value and pattern, so the argument count
      // tells whether an escape was given.
      if (IsKeyword("ESCAPE")) {
        NextToken();
        node->SetArgument(2, ParsePrimary(operandFlags).release());
      }
      break;
    case opBetween:
    case opNotBetween:
      // The bounds are sums, a level that stops at AND. In "x BETWEEN 1 AND 5 AND y" the first AND
      // therefore belongs to BETWEEN and the second is left to ParseAnd.
      node->SetArgument(1, ParseAdditive(operandFlags).release());
      CheckKeyword("AND");
      NextToken();
      node->SetArgument(2, ParseAdditive(operandFlags).release());
      break;
    default:
      return ParseInTail(flags, std::move(node));
  }
  return node;
}

// Reads the parenthesis after IN. The node arrives with argument 0 set and one of the two list
// operators, opInList or opNotInList; a SELECT inside changes that to the matching subquery
// operator.
ExpressionPtr TExpressionParser::ParseInTail(uint8_t flags, ExpressionPtr node) {
  const uint8_t operandFlags = flags & ~pfStar;
  ExpectTokenType('(');
  if (IsKeyword("SELECT")) {
    if (!(flags & pfSubQueries)) ErrorInvalid(false);
    // A subquery needs a host to create it, so a parser running without one reports SELECT as
    // invalid even when pfSubQueries is set.
    void* subQuery = Host ? Host->CreateSubQuery(Owner, Query) : nullptr;
    if (!subQuery) ErrorInvalid(false);
    node->Operator = node->Operator == opInList ? opInSubQuery : opNotInSubQuery;
    SaveTokenPosition();
    // A column node without a name stands in the argument list for the subquery. Its Query is a
    // plain link to the host's object and is not released with the tree.
    node->SetArgument(1, NewNode(kindColumn, 0).release());
    TExpToken* holder = node->Arguments[1];
    holder->Query = subQuery;
    // Nodes built while the subquery is read must refer to it, so Query is switched for that time.
    // It is put back on the error path as well, or later nodes of the outer statement would point
    // to the inner query.
    void* const outerQuery = Query;
    Query = subQuery;
    try {
      holder->Text = Host->ParseSubQuery(*this, subQuery);
    } catch (...) {
      Query = outerQuery;
      throw;
    }
    Query = outerQuery;
  } else {
    // Argument 0 is the tested value, so items start at 1: "x IN (1, 2, 3)" gives four arguments.
    // At least one item is required, since ParseAdditive reports an error when it meets the
    // closing parenthesis.
    size_t index = 1;
    node->SetArgument(index++, ParseAdditive(operandFlags).release());
    while (SkipTokenType(',')) node->SetArgument(index++, ParseAdditive(operandFlags).release());
  }
  ExpectTokenType(')');
  return node;
}

// Reads an operand without comparisons or logic, which is what most function arguments accept; a
// comparison can appear inside it within parentheses. Like ParseExpression, it checks the height
// itself when called at nesting level zero.
ExpressionPtr TExpressionParser::ParseAdditive(uint8_t flags) {
  const bool outermost = nesting_ == 0;
  ExpressionPtr result(ParseSum(flags));
  if (outermost) CheckDepth(result.get());
  return result;
}

// Sums lean left, so "10 - 4 - 3" is (10 - 4) - 3 = 3. The concatenation sign "||" gives the same
// opAdd code as "+", which leaves the operand types to tell joining from adding.
ExpressionPtr TExpressionParser::ParseSum(uint8_t flags) {
  ExpressionPtr left(ParseMultiplicative(flags));
  for (;;) {
    uint8_t op;
    if (IsTokenType('+'))
      op = opAdd;
    else if (IsTokenType('-'))
      op = opSubtract;
    else if (IsTokenType('|'))
      op = opAdd;
    else
      break;
    SaveTokenPosition();
    CheckNotStar(left.get());
    // "||" comes as two tokens. The first is passed here and the second by the NextToken shared
    // with "+" and "-" below.
    if (IsTokenType('|')) {
      NextToken();
      if (!IsTokenType('|')) ErrorExpectedChar('|');
    }
    // The result type is provisionally that of the left operand. It has to be read before left is
    // released into the node, after which left is empty.
    ExpressionPtr node(NewNode(kindBinary, op, left->DataType));
    node->Text = node->Text.substr(0, 1);
    node->Left = left.release();
    NextToken();
    node->Right = ParseMultiplicative(flags & ~pfStar).release();
    left = std::move(node);
  }
  return left;
}

// MOD after an operand is an operator and gives a kindBinary node; MOD at the start of an operand
// is found by ParsePrimary as a function and gives a kindFunction node with the same code. In the
// same way "*" multiplies here but is a star where an operand should begin.
ExpressionPtr TExpressionParser::ParseMultiplicative(uint8_t flags) {
  ExpressionPtr left(ParseUnary(flags));
  for (;;) {
    uint8_t op;
    if (IsTokenType('*'))
      op = opMultiply;
    else if (IsTokenType('/'))
      op = opDivide;
    else if (IsKeyword("MOD"))
      op = opMod;
    else
      break;
    SaveTokenPosition();
    CheckNotStar(left.get());
    ExpressionPtr node(NewNode(kindBinary, op, left->DataType));
    node->Left = left.release();
    NextToken();
    node->Right = ParseUnary(flags & ~pfStar).release();
    left = std::move(node);
  }
  return left;
}

// A sign binds tighter than "*", so "-a * b" is (-a) * b, and one sign is taken per operand. The
// sign stays a node of its own: in "-2147483648" the digits alone exceed 32 bits, so both the
// constant and the node above it have type dtLargeInt.
ExpressionPtr TExpressionParser::ParseUnary(uint8_t flags) {
  if (!IsTokenType('+') && !IsTokenType('-')) return ParsePrimary(flags);
  SaveTokenPosition();
  ExpressionPtr node(NewNode(kindUnary, IsTokenType('-') ? opNegate : opPlusSign));
  NextToken();
  node->Left = ParsePrimary(flags & ~pfStar).release();
  node->DataType = node->Left->DataType;
  node->Text += node->Left->Text;
  return node;
}

// Reads one operand. Parentheses, function arguments and CASE branches come back through here,
// which makes it the place to count nesting: kMaxParseNesting bounds the parser's recursion, and
// CheckDepth separately bounds the tree that comes out.
ExpressionPtr TExpressionParser::ParsePrimary(uint8_t flags) {
  // Must be read before scope raises the counter; after that nesting_ is at least 1 and no call
  // would count as outermost.
  const bool outermost = nesting_ == 0;
  NestingScope scope(nesting_);
  if (nesting_ > kMaxParseNesting) ErrorMessage("Expression nested too deeply");
  ExpressionPtr result;
  const uint8_t operandFlags = flags & ~pfStar;
  switch (token_type_) {
    case tokIdentifier: {
      // An identifier is tried as a built-in function, TRUE or FALSE, NULL, a custom function and
      // at last a column. Bracketed and quoted names skip this search, so a column called LEFT can
      // still be reached by quoting it.
      const std::string word = TokenText();
      for (const FunctionWord& function : kFunctions) {
        if (strcasecmp(function.word, word.c_str()) == 0) {
          result = ParseFunction(flags, static_cast<uint8_t>(&function - kFunctions));
          break;
        }
      }
      if (result) break;
      if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
        SaveTokenPosition();
        result = NewNode(kindConstant, 0);
        StoreValue<int16_t>(result.get(), dtBoolean, IsKeyword("TRUE") ? 1 : 0);
        NextToken();
      } else if (IsKeyword("NULL")) {
        SaveTokenPosition();
        result = NewNode(kindConstant, 0);
        result->IsNull = 1;
        NextToken();
      } else if (const TCustomFunctionDef* definition =
                     Host ? Host->FindCustomFunction(word) : FindEngineCustomFunction(word)) {
        result = ParseCustomFunction(definition, flags);
      } else {
        // An unknown word becomes a column even when "(" follows; the parenthesis is then left
        // over for the caller to deal with.
        result = ParseColumn(flags);
      }
      break;
    }
    case tokBracketName:
    case tokQuotedName:
      result = ParseColumn(flags);
      break;
    case tokString: {
      SaveTokenPosition();
      result = NewNode(kindConstant, 0);
      const std::string text = TokenString();
      StoreText(result.get(), text);
      // An empty literal counts as NULL, though it keeps the type dtString and a buffer holding
      // the closing zero.
      if (text.empty()) result->IsNull = 1;
      NextToken();
      break;
    }
    case tokCharCode:
      result = ParseCharCode();
      break;
    case tokInteger:
    case tokReal:
      result = ParseNumber();
      break;
    // Parentheses leave no node of their own; the grouping survives in the shape of the tree. The
    // star is not allowed inside, while the other flags pass through unchanged.
    case '(':
      NextToken();
      result = ParseExpression(operandFlags);
      ExpectTokenType(')');
      break;
    case '*':
      if (!(flags & pfStar)) ErrorInvalid(false);
      SaveTokenPosition();
      result = NewNode(kindColumn, 0);
      result->Name = "*";
      NextToken();
      break;
    // A parameter starts as a NULL constant without a type. The host gets a bare pointer to it for
    // later use, while the node still belongs to the tree and is freed with it.
    case '?':
      if (!(flags & pfParameters)) ErrorInvalid(false);
      SaveTokenPosition();
      result = NewNode(kindConstant, 0);
      result->IsNull = 1;
      if (Host) Host->AddParameter(result.get());
      NextToken();
      break;
    default:
      ErrorExpected("expression", false);
  }
  if (outermost) CheckDepth(result.get());
  return result;
}

// Picks the first type that can hold the number: 100 becomes a 4-byte dtInteger, 3000000000 an
// 8-byte dtLargeInt and 1.5 a dtFloat. An integer too long for 64 bits falls through to the float
// test.
ExpressionPtr TExpressionParser::ParseNumber() {
  SaveTokenPosition();
  ExpressionPtr node(NewNode(kindConstant, 0));
  const std::string text = TokenText();
  int32_t integer = 0;
  int64_t large = 0;
  if (token_type_ == tokInteger && TryStrToInt(text, integer))
    StoreValue<int32_t>(node.get(), dtInteger, integer);
  else if (token_type_ == tokInteger && TryStrToInt64(text, large))
    StoreValue<int64_t>(node.get(), dtLargeInt, large);
  else if (IsFloatText(text))
    StoreValue<double>(node.get(), dtFloat, EngineTextToFloat(text));
  else
    ErrorExpected("numeric expression", false);
  NextToken();
  return node;
}

// Turns a character code into a text of one character: the code 65 gives "A" with its closing
// zero, so DataSize is 2. The first character of the token is a mark and is dropped. Codes outside
// 0 to 255 are refused because they do not fit one byte.
ExpressionPtr TExpressionParser::ParseCharCode() {
  SaveTokenPosition();
  const std::string digits = TokenText().substr(1);
  int32_t code = -1;
  if (digits.empty() || !TryStrToInt(digits, code) || code < 0 || code > 255)
    ErrorExpected("character constant", false);
  ExpressionPtr node(NewNode(kindConstant, 0));
  StoreText(node.get(), std::string(1, static_cast<char>(code)));
  node->SetDataSize(2);
  NextToken();
  return node;
}

// Reads "name" or "table.name". The first part is stored as the column name and stays so unless a
// dot follows; then it becomes the table name and the second part takes its place. The qualified
// form needs pfQualified, and "T.*" needs pfStar too.
ExpressionPtr TExpressionParser::ParseColumn(uint8_t flags) {
  SaveTokenPosition();
  ExpressionPtr node(NewNode(kindColumn, 0));
  const std::string first = ShortName(TokenString());
  node->Name = first;
  NextToken();
  if (!IsTokenType('.')) return node;
  if (!(flags & pfQualified)) ErrorInvalid(false);
  NextToken();
  std::string second;
  if (IsIdentifier()) {
    second = ShortName(TokenString());
  } else if (IsTokenType('*')) {
    if (!(flags & pfStar)) ErrorInvalid(false);
    second = "*";
  } else {
    ErrorExpected("identifier", false);
  }
  node->Text = SavedTokenText();
  // A table can be written as a quoted file path, so directory and data file extension are dropped
  // to leave the bare table name.
  node->TableName = ExtractFileBaseName(first, DataFileExtension).substr(0, 255);
  node->Name = second;
  NextToken();
  return node;
}

// Lets the SQL wording and the plain comma list share one path: SUBSTRING(s FROM 2 FOR 3) and
// SUBSTRING(s, 2, 3) give equal arguments.
void TExpressionParser::ExpectWordOrComma(const char* word, const char* expected) {
  if (IsKeyword(word) || IsTokenType(','))
    NextToken();
  else
    ErrorExpected(expected, false);
}

void TExpressionParser::ExpectWordsOrComma(const char* word1, const char* word2, const char* expected) {
  if (IsKeyword(word1) || IsKeyword(word2) || IsTokenType(','))
    NextToken();
  else
    ErrorExpected(expected, false);
}

// Reads one built-in call, with the function word as the current token and index naming its row in
// kFunctions. The row's syntax selects how arguments are read; the forms with fixed parentheses
// share the opening and closing checks around the switch.
ExpressionPtr TExpressionParser::ParseFunction(uint8_t flags, uint8_t index) {
  const FunctionWord& function = kFunctions[index];
  const uint8_t sub = flags & ~pfStar;
  if (function.syntax == Syntax::Aggregate && !(flags & pfAggregates)) ErrorInvalid(false);
  // CASE has no parentheses and saves its own position, so it leaves before a node is made here.
  if (function.syntax == Syntax::Case) return ParseCase(flags);
  SaveTokenPosition();
  ExpressionPtr node(NewNode(kindFunction, function.code, function.dataType, function.dataSize));
  NextToken();
  TExpToken* f = node.get();
  // The three readers differ in how much they take: primary one operand, additive a sum,
  // expression also comparisons and logic. f is a bare pointer; node keeps ownership, so arguments
  // already read are freed if a later one fails.
  const auto additive = [&](size_t i) { f->SetArgument(i, ParseAdditive(sub).release()); };
  const auto primary = [&](size_t i) { f->SetArgument(i, ParsePrimary(sub).release()); };
  const auto expression = [&](size_t i, uint8_t argumentFlags) { f->SetArgument(i, ParseExpression(argumentFlags).release()); };

  // CURRENT_DATE and CURRENT_DATE() are the same call. These forms must return before the check
  // below that demands a parenthesis.
  if (function.syntax == Syntax::NoArguments) {
    if (SkipTokenType('(')) ExpectTokenType(')');
    return node;
  }
  // RAND, RAND(), RAND(10) and RAND(RANGE 10) are accepted; the first two leave the node without
  // arguments.
  if (function.syntax == Syntax::Rand) {
    if (SkipTokenType('(')) {
      if (IsKeyword("RANGE")) {
        NextToken();
        additive(0);
      } else if (!IsTokenType(')')) {
        additive(0);
      }
      ExpectTokenType(')');
    }
    return node;
  }
  ExpectTokenType('(');
  switch (function.syntax) {
    case Syntax::Aggregate:
      // COUNT gets pfStar back so that COUNT(*) parses; the other aggregates refuse a star.
      f->SetArgument(0, ParseAdditive(function.code == fnCount ? (sub | pfStar) : sub).release());
      break;
    case Syntax::One:
      additive(0);
      break;
    case Syntax::TwoFor:
      additive(0);
      ExpectWordOrComma("FOR", "FOR or ,");
      additive(1);
      break;
    case Syntax::TwoWith:
      additive(0);
      ExpectWordOrComma("WITH", "WITH or ,");
      additive(1);
      break;
    case Syntax::Substring:
      additive(0);
      ExpectWordOrComma("FROM", "FROM or ,");
      additive(1);
      if (IsKeyword("FOR") || IsTokenType(',')) {
        NextToken();
        additive(2);
      }
      break;
    // The text to work on comes last: REPLACE(a WITH b IN c) puts what is sought in argument 0,
    // its replacement in 1 and the text in 2.
    case Syntax::Replace:
      additive(0);
      ExpectWordOrComma("WITH", "WITH or ,");
      additive(1);
      ExpectWordOrComma("IN", "IN or ,");
      additive(2);
      break;
    case Syntax::TwoIn:
      additive(0);
      ExpectWordOrComma("IN", "IN or ,");
      additive(1);
      break;
    // The target type is written onto the cast node itself, and its length or precision follows
    // the value as arguments: CAST(x AS VARCHAR(20)) has type dtString, x as argument 0 and 20 as
    // argument 1.
    case Syntax::Cast:
      expression(0, sub);
      ExpectWordOrComma("AS", "AS or ,");
      ParseDataType(f, flags, false);
      break;
    // The side word is required and replaces the operator from the table. Argument 0 is what to
    // trim and argument 1 the text.
    case Syntax::Trim:
      if (IsKeyword("LEADING"))
        f->Operator = fnTrimLeading;
      else if (IsKeyword("TRAILING"))
        f->Operator = fnTrimTrailing;
      else if (IsKeyword("BOTH"))
        f->Operator = fnTrimBoth;
      else
        ErrorExpected("LEADING, TRAILING, or BOTH", false);
      NextToken();
      primary(0);
      ExpectWordOrComma("FROM", "FROM or ,");
      additive(1);
      break;
    // The short forms get a made-up blank as argument 0, so LTRIM(s) has the same layout as
    // TRIM(LEADING ' ' FROM s). The blank has no token of its own and borrows the position of the
    // function.
    case Syntax::TrimShort: {
      ExpressionPtr blank = NewExpressionNode();
      blank->Kind = kindConstant;
      blank->Text = " ";
      StoreText(blank.get(), " ");
      blank->Line = f->Line;
      blank->Column = f->Column;
      blank->Query = Query;
      f->SetArgument(0, blank.release());
      additive(1);
      break;
    }
    case Syntax::Extract: {
      bool found = false;
      // The bound must equal the number of entries in kExtractParts.
      for (uint8_t i = 0; i < 10 && !found; ++i) {
        if (IsKeyword(kExtractParts[i])) {
          f->Operator = static_cast<uint8_t>(fnExtractYear + i);
          found = true;
        }
      }
      if (!found)
        ErrorExpected("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
      NextToken();
      ExpectWordOrComma("FROM", "FROM or ,");
      additive(0);
      break;
    }
    case Syntax::Round:
      additive(0);
      if (IsKeyword("TO") || IsTokenType(',')) {
        NextToken();
        primary(1);
      }
      break;
    case Syntax::TwoComma:
      additive(0);
      ExpectTokenType(',');
      additive(1);
      break;
    case Syntax::Power:
      additive(0);
      ExpectWordOrComma("TO", "TO or ,");
      additive(1);
      break;
    case Syntax::If:
      // Predicates are switched on for the parts of IF, so IF(x IS NULL THEN 0 ELSE x) parses even
      // where the surrounding expression does not allow IS NULL.
      expression(0, flags | pfPredicates);
      ExpectWordOrComma("THEN", "THEN or ,");
      expression(1, flags | pfPredicates);
      ExpectWordOrComma("ELSE", "ELSE or ,");
      expression(2, flags | pfPredicates);
      break;
    case Syntax::IfNull:
      expression(0, sub);
      ExpectWordOrComma("THEN", "THEN or ,");
      expression(1, sub);
      ExpectWordOrComma("ELSE", "ELSE or ,");
      expression(2, sub);
      break;
    case Syntax::NullIf:
      expression(0, sub);
      if (!SkipTokenType(',')) ErrorExpected(",", false);
      expression(1, sub);
      break;
    case Syntax::Coalesce: {
      size_t i = 0;
      expression(i++, sub);
      while (SkipTokenType(',')) expression(i++, sub);
      break;
    }
    case Syntax::TextSearch:
      additive(0);
      ExpectWordOrComma("IN", "IN or ,");
      primary(1);
      break;
    case Syntax::TableName:
      primary(0);
      break;
    default:
      break;
  }
  ExpectTokenType(')');
  return node;
}

// Builds a node with two lists, conditions and results, where equal positions belong together and
// the results have one more entry for ELSE. CASE a WHEN 1 THEN 'x' WHEN 2 THEN 'y' END gives the
// conditions a = 1 and a = 2 and the results 'x', 'y' and NULL.
ExpressionPtr TExpressionParser::ParseCase(uint8_t flags) {
  const uint8_t sub = flags & ~pfStar;
  SaveTokenPosition();
  ExpressionPtr node(NewNode(kindFunction, fnCase));
  NextToken();
  node->SetArgument(0, NewNode(kindFunction, fnCaseWhen).release());
  node->SetArgument(1, NewNode(kindFunction, fnCaseThen).release());
  TExpToken* whenList = node->Arguments[0];
  TExpToken* thenList = node->Arguments[1];
  // Holds the value after CASE, if there is one, as a pattern for the branches. It never enters
  // the tree itself and is freed on return.
  ExpressionPtr operand;
  if (!IsKeyword("WHEN")) operand = ParseExpression(sub);
  CheckKeyword("WHEN");
  size_t branch = 0;
  while (IsKeyword("WHEN")) {
    NextToken();
    if (operand) {
      ExpressionPtr condition = NewExpressionNode();
      condition->Kind = kindBinary;
      condition->Operator = opEqual;
      condition->Text = "=";
      condition->DataType = dtBoolean;
      condition->Query = Query;
      condition->Line = line_;
      condition->Column = TokenColumn();
      // Each condition needs its own copy, because a node linked into two branches would be
      // released twice.
      condition->Left = CopyExpression(operand.get()).release();
      condition->Right = ParseExpression(sub).release();
      whenList->SetArgument(branch, condition.release());
    } else {
      whenList->SetArgument(branch, ParseExpression(sub).release());
    }
    CheckKeyword("THEN");
    NextToken();
    thenList->SetArgument(branch, ParseExpression(sub).release());
    ++branch;
  }
  if (IsKeyword("ELSE")) {
    NextToken();
    thenList->SetArgument(branch, ParseExpression(sub).release());
  } else {
    // A missing ELSE is filled with a NULL constant, so the last result is the fallback in both
    // cases.
    ExpressionPtr null = NewExpressionNode();
    null->Kind = kindConstant;
    null->Text = "NULL";
    null->IsNull = 1;
    null->Query = Query;
    null->Line = line_;
    null->Column = TokenColumn();
    thenList->SetArgument(branch, null.release());
  }
  CheckKeyword("END");
  NextToken();
  return node;
}

// The definition fixes the number of arguments: too few fail at the expected comma, too many at
// the closing parenthesis. The parentheses are required even for a function without parameters.
// Argument types are not compared with the definition here.
ExpressionPtr TExpressionParser::ParseCustomFunction(const TCustomFunctionDef* definition, uint8_t flags) {
  SaveTokenPosition();
  ExpressionPtr node(NewNode(kindFunction, fnCustom, definition->DataType,
                             GetTypeMaxSize(definition->DataType, definition->SubType)));
  node->SubType = definition->SubType;
  NextToken();
  ExpectTokenType('(');
  for (size_t i = 0; i < definition->Params.size(); ++i) {
    if (i > 0) ExpectTokenType(',');
    node->SetArgument(i, ParseExpression(flags & ~pfStar).release());
  }
  ExpectTokenType(')');
  return node;
}

// Sets the type on the given node and stores length or precision from argument 1 on, which leaves
// argument 0 to the value of a cast. If no type word is found, optional decides between returning
// false with the token untouched and reporting an error.
bool TExpressionParser::ParseDataType(TExpToken* node, uint8_t flags, bool optional) {
  const uint8_t sub = flags & ~pfStar;
  const TypeWord* found = nullptr;
  if (token_type_ == tokIdentifier) {
    const std::string word = TokenText();
    for (const TypeWord& type : kTypeWords)
      if (strcasecmp(type.word, word.c_str()) == 0) found = &type;
  }
  if (!found) {
    if (optional) return false;
    ErrorExpected("SQL data type", false);
  }
  node->DataType = found->dataType;
  node->SubType = found->subType;
  NextToken();
  switch (found->after) {
    case TypeWord::Identity:
      if (IsKeyword("IDENTITY")) {
        node->SubType = stAutoInc;
        NextToken();
      }
      break;
    // DECIMAL may stand alone, but once the parenthesis opens both numbers are needed: DECIMAL(10,
    // 2) stores 10 as argument 1 and 2 as argument 2.
    case TypeWord::Precision:
      if (SkipTokenType('(')) {
        node->SetArgument(1, ParsePrimary(sub).release());
        ExpectTokenType(',');
        node->SetArgument(2, ParsePrimary(sub).release());
        ExpectTokenType(')');
      }
      break;
    // The length is not optional for these types, so VARCHAR without parentheses is a syntax
    // error.
    case TypeWord::Length:
      ExpectTokenType('(');
      node->SetArgument(1, ParsePrimary(sub).release());
      ExpectTokenType(')');
      break;
    case TypeWord::Plain:
      break;
  }
  return true;
}

}  // namespace korvex
