// Expression trees: the node every filter, SQL expression, default value and
// computed column is held in, the numeric codes of node kinds, operators,
// functions and data types (these cross the wire and must not change), and
// the small utilities shared by the parser, the type checker, the evaluator
// and the SQL engine.
//
// Ownership: a whole tree has one owner, the ExpressionPtr that holds its
// root; every routine that makes a tree or takes one over says so with an
// ExpressionPtr. Left, Right and Arguments are the tree's own links and are
// released with it; Parent, Link, Source and Query only find other objects.
// A node owns its value buffer and its argument list. Trees are used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/values/data_types.h"

namespace korvex {

// Node kinds.
enum : uint8_t {
  kindUnary = 1,
  kindBinary = 2,
  kindCompare = 3,
  kindExtended = 4,
  kindColumn = 5,
  kindConstant = 6,
  kindReserved = 7,
  kindFunction = 8,
};

// Operator and function codes.
enum : uint8_t {
  opEqual = 3,
  opNotEqual = 4,
  opGreater = 5,
  opLess = 6,
  opGreaterEqual = 7,
  opLessEqual = 8,
  opNot = 9,
  opAnd = 10,
  opOr = 11,
  opNegate = 15,
  opPlusSign = 16,
  opAdd = 17,
  opSubtract = 18,
  opMultiply = 19,
  opDivide = 20,
  // aggregates
  fnSum = 21,
  fnRunSum = 22,
  fnCount = 23,
  fnMin = 24,
  fnMax = 25,
  fnAvg = 26,
  fnStdDev = 27,
  // extended operators
  opLike = 28,
  opInList = 29,
  opInSubQuery = 30,
  fnUpper = 31,
  fnLower = 32,
  opBetween = 33,
  opNotBetween = 34,
  opNotLike = 35,
  opNotInList = 36,
  opNotInSubQuery = 37,
  // strings
  fnSubstring = 38,
  fnReplace = 39,
  fnPosition = 40,
  fnOccurs = 41,
  fnTrimLeading = 42,
  fnTrimTrailing = 43,
  fnTrimBoth = 44,
  fnLength = 45,
  fnLeft = 46,
  fnRight = 47,
  fnRepeat = 48,
  fnConcat = 49,
  // conversion and dates
  fnCast = 50,
  fnExtractYear = 51,
  fnExtractMsecond = 60,
  fnYearsFromMsecs = 61,
  fnMsecsFromMsecs = 66,
  // conditionals
  fnIf = 67,
  fnCoalesce = 68,
  fnIfNull = 69,
  // numbers
  fnAbs = 70,
  fnRound = 71,
  opMod = 72,
  fnAcos = 73,
  fnAsin = 74,
  fnAtan = 75,
  fnAtan2 = 76,
  fnCeiling = 77,
  fnCos = 78,
  fnCot = 79,
  fnDegrees = 80,
  fnExp = 81,
  fnFloor = 82,
  fnLog = 83,
  fnLog10 = 84,
  fnPi = 85,
  fnPower = 86,
  fnRadians = 87,
  fnRand = 88,
  fnSign = 89,
  fnSin = 90,
  fnSqrt = 91,
  fnTan = 92,
  fnTruncate = 93,
  // engine services
  fnTextSearch = 94,
  fnTextOccurs = 95,
  fnLastAutoInc = 96,
  fnIdentCurrent = 97,
  fnCustom = 98,
  fnCurrentDate = 99,
  fnCurrentTime = 100,
  fnCurrentTimestamp = 101,
  fnCurrentGuid = 102,
  fnNullIf = 105,
  fnCase = 106,
  fnCaseWhen = 107,
  fnCaseThen = 108,
};

// Size of a fresh value buffer; values up to this size never reallocate.
inline constexpr int32_t kValueBufferSize = 1024;

// Deepest tree the parser builds and the stream reader accepts: every walk
// over a tree may recurse this deep.
inline constexpr int32_t kMaxExpressionDepth = 2048;

// What the expression engine keeps of a registered function; the engine's
// definition (TCustomFunctionDefinition) holds it in its Definition.
struct TCustomFunctionDef {
  std::string Name;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  struct Param {
    uint8_t DataType = 0;
    uint8_t SubType = 0;
  };
  std::vector<Param> Params;
};

// The registered function of that name (any case) in the process's engine,
// or nullptr when there is none or it carries no expression definition.
const TCustomFunctionDef* FindEngineCustomFunction(const std::string& name);

class TExpToken {
 public:
  TExpToken();
  ~TExpToken() = default;
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // DataSize becomes n; the buffer is exactly kValueBufferSize bytes while
  // 1 <= n <= kValueBufferSize, n bytes above that (never shrunk while
  // above), and released at 0. Growth is zero-filled.
  void SetDataSize(int32_t n);
  uint8_t* Value() { return value_.get(); }
  const uint8_t* Value() const { return value_.get(); }
  int32_t ValueCapacity() const { return capacity_; }

  TExpToken* GetArgument(size_t i) const { return i < Arguments.size() ? Arguments[i] : nullptr; }
  void SetArgument(size_t i, TExpToken* node);
  size_t ArgumentCount() const { return Arguments.size(); }

  // Copies every attribute but Line, Column, Link, the stream positions and
  // CustomFunction; children are shared, not copied.
  void Assign(const TExpToken& other);
  // Copies the value, IsNull, OutOfRange, DataType, SubType and Scale.
  void AssignValue(const TExpToken& other);

  std::string Text;
  uint8_t Kind = 0;
  uint8_t Operator = 0;
  uint8_t OptimizeLevel = 0;
  int32_t EstimatedCount = 0;
  int64_t Cost = 0;
  int32_t Depth = 0;
  std::string Name;
  int16_t FieldNumber = 0;
  std::string TableName;
  void* Source = nullptr;  // TSourceTable of a statement, or a TDataCursor
  void* Query = nullptr;   // the owning TDataQuery, or the filtering cursor
  int32_t DataSize = 0;
  uint8_t IsNull = 0;
  uint8_t OutOfRange = 0;
  int32_t PartialLength = 0;
  uint8_t CaseInsensitive = 0;
  uint8_t SecondFlag = 0;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Scale = 0;
  int32_t Line = 0;
  int32_t Column = 0;
  TExpToken* Parent = nullptr;
  TExpToken* Left = nullptr;
  TExpToken* Right = nullptr;
  TExpToken* Link = nullptr;
  std::vector<TExpToken*> Arguments;
  int32_t LeftPos = 0;
  int32_t RightPos = 0;
  int32_t ArgumentsPos = 0;
  int32_t StreamPos = 0;
  const TCustomFunctionDef* CustomFunction = nullptr;

 private:
  void CopyValueFrom(const TExpToken& other);

  std::unique_ptr<uint8_t[]> value_;
  int32_t capacity_ = 0;
};

// Frees a whole tree (iteratively, so a very deep tree cannot exhaust the
// stack) and clears the reference; for a subtree cut from its parent's link.
void FreeExpression(TExpToken*& tree);

// Owning handle of a whole tree.
struct ExpressionDeleter {
  void operator()(TExpToken* tree) const { FreeExpression(tree); }
};
using ExpressionPtr = std::unique_ptr<TExpToken, ExpressionDeleter>;

// A fresh node with no links.
ExpressionPtr NewExpressionNode();

ExpressionPtr CopyExpression(const TExpToken* tree);
bool SameExpression(const TExpToken* a, const TExpToken* b);
bool CompareTokens(const TExpToken* a, const TExpToken* b);
bool ExpressionHasNot(const TExpToken* tree);
bool ExpressionHasFields(const TExpToken* tree);
bool ExpressionHasBareFields(const TExpToken* tree);
bool ExpressionHasConstants(const TExpToken* tree);
bool ExpressionHasTextSearch(const TExpToken* tree);
bool ExpressionHasAggregates(const TExpToken* tree);
TExpToken* FindFieldToken(TExpToken* tree);
TExpToken* LastSourceToken(TExpToken* tree);
bool IsCaseConversion(const TExpToken* node);
bool IsCaseConversionOfField(const TExpToken* node);
// A non-NULL text constant that UPPER under the locale leaves as it is, the
// locale's upper case changing nothing when applied a second time.
bool IsOwnUpperForm(uint32_t locale, const TExpToken* constant);
bool IsTextSearchCall(const TExpToken* node);
uint8_t AggregateCode(const std::string& name);
bool IsAggregateCode(uint8_t code);
// Fewest arguments a function node of that code takes; -1 for codes that are
// no function.
int FunctionMinimumArguments(uint8_t code);
int32_t TokenIntegerValue(uint8_t type, const uint8_t* value);
long double TokenFloatValue(uint8_t type, const uint8_t* value);
void MirrorComparisonOperator(TExpToken* node);
void SwapOperands(TExpToken* node);
void ReverseComparison(TExpToken* node);
void ExchangeTokens(TExpToken* a, TExpToken* b);
// ref becomes "ref AND condition" (condition alone while ref is empty).
void AndExpressions(ExpressionPtr& ref, ExpressionPtr condition);
// "left = right": a boolean compare node that takes both operands over.
ExpressionPtr EqualityCompare(ExpressionPtr left, ExpressionPtr right);

// Number of nodes on the longest path from the root (0 for nil); iterative.
int32_t ExpressionDepth(const TExpToken* tree);

std::string ExpressionToSql(const TExpToken* tree);

}  // namespace korvex
