/*
 * Checks a parsed expression tree bottom-up before it is evaluated and writes the result type,
 * subtype, size and scale into its nodes. Verify starts the walk; VerifyNode visits the children
 * first, converts text constants that stand beside dates or times, checks the operands against
 * type sets and then derives the node's own type, with VerifyFunction doing the same for function
 * nodes. The tree is changed in place: constants are converted, and bare values used as conditions
 * are rewritten to "= TRUE". A mismatch raises an engine error at the node's line and column,
 * using the error context held in the verifier.
 */
#include "engine/expressions/expression_verifier.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/values/literal_texts.h"
#include "engine/expressions/exp_errors.h"

namespace korvex {

TTypeSet MakeTypeSet(std::initializer_list<uint8_t> codes) {
  TTypeSet set;
  for (uint8_t code : codes) set.set(code);
  return set;
}

// Without an override, names are looked up in the engine's own registry, the same one fnCustom
// falls back to when the verifier has no host.
const TCustomFunctionDef* TExpressionVerifierHost::FindCustomFunction(const std::string& name) {
  return FindEngineCustomFunction(name);
}
// A null result means that no table source is available; the fnLastAutoInc and fnIdentCurrent
// nodes then simply keep a null Source.
void* TExpressionVerifierHost::AddTableSource(void*, const std::string&) { return nullptr; }

namespace {

// The type sets of the checks.
const TTypeSet kNone;
const TTypeSet kAllSubTypes = TTypeSet().set();
const TTypeSet kNumericTypes = MakeTypeSet({dtSmallInt, dtInteger, dtFloat, dtDecimal, dtWord, dtLargeInt});
// Numbers may be plain, money or auto-increment. CheckTypes tests the type and the subtype
// separately, so this set goes with each type in kNumericTypes rather than with one of them.
const TTypeSet kNumericSubTypes = MakeTypeSet({stNone, stMoney, stAutoInc});
const TTypeSet kIntegerTypes = MakeTypeSet({dtSmallInt, dtInteger, dtWord, dtLargeInt});
const TTypeSet kIntegerSubTypes = MakeTypeSet({stNone, stAutoInc});
const TTypeSet kPlain = MakeTypeSet({stNone});
// Texts: plain, CHAR, WIDECHAR and GUID.
const TTypeSet kStringSubTypes = MakeTypeSet({stNone, stFixedChar, stWideChar, stGuid});
const TTypeSet kStoredTypes = MakeTypeSet({dtString, dtDate, dtBlob, dtBoolean, dtSmallInt, dtInteger, dtFloat,
                                           dtDecimal, dtBytes, dtTime, dtTimeStamp, dtWord, dtVarBytes, dtLargeInt});
const TTypeSet kStoredSubTypes =
    MakeTypeSet({stNone, stMoney, stMemo, stGraphic, stAutoInc, stFixedChar, stWideChar, stGuid});
// Dates, times and both.
const TTypeSet kTemporalTypes = MakeTypeSet({dtDate, dtTime, dtTimeStamp});
const TTypeSet kDayTypes = MakeTypeSet({dtDate, dtTimeStamp});
// What arithmetic takes: numbers, dates and times.
const TTypeSet kNumericAndTemporalTypes =
    MakeTypeSet({dtDate, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtTime, dtTimeStamp, dtWord, dtLargeInt});
const TTypeSet kByteTypes = MakeTypeSet({dtBytes, dtVarBytes});
// BLOB subtypes: binary, memo and graphic.
const TTypeSet kBlobSubTypes = MakeTypeSet({stNone, stMemo, stGraphic});
// Text subtypes but GUID.
const TTypeSet kCharSubTypes = MakeTypeSet({stNone, stFixedChar, stWideChar});

// What an operand may be. The two sets are independent: a node passes when its type is in types
// and its subtype is in subtypes, whatever the pairing. Where only certain pairs are allowed, the
// set must be chosen by looking at the operand first, as StringPartner does.
struct Sets {
  TTypeSet types;
  TTypeSet subtypes;
  bool check = true;  // false: the right operand is not checked
};

const Sets kNumeric{kNumericTypes, kNumericSubTypes};
const Sets kInteger{kIntegerTypes, kIntegerSubTypes};
// Not the same as kEmpty below: kUnchecked skips the right operand, while kEmpty is checked and so
// rejects any typed right operand. An untyped one still gets through kEmpty when the caller allows
// untyped operands.
const Sets kUnchecked{kNone, kNone, false};
const Sets kEmpty{kNone, kNone};

// Integers count as conditions beside Boolean, so a bare integer column can stand where a truth
// value is wanted; MakeCondition relies on this.
bool IsCondition(uint8_t t) { return t == dtBoolean || IsIntegerType(t); }

// Right operand set of "=" and of CheckComparable for a String or Memo left.
Sets StringPartner(const TExpToken* right) {
  // A String on the right is held to the text subtypes alone, which keeps Memo out of the set for
  // a String node. Otherwise both types are offered, so that the error text can name Memo too.
  if (right->DataType == dtString) return {MakeTypeSet({dtString}), kStringSubTypes};
  return {MakeTypeSet({dtString, dtBlob}), MakeTypeSet({stNone, stMemo, stFixedChar, stWideChar, stGuid})};
}

// Chooses what may stand to the right of "=" from the type on the left. Integers accept Boolean
// and Boolean accepts integers, which the "= TRUE" comparison built by MakeCondition needs for
// integer values; Float and Decimal accept numbers only.
Sets EqualityRightSet(const TExpToken* left, const TExpToken* right) {
  switch (left->DataType) {
    case dtDate:
    case dtTimeStamp:
      return {kDayTypes, kPlain};
    case dtString:
      return StringPartner(right);
    case dtBlob:
      // A BLOB that is not a memo has no equality partner here, so a typed right operand raises.
      // CheckComparable treats that pair differently.
      return left->SubType == stMemo ? StringPartner(right) : kEmpty;
    case dtBoolean:
      return {MakeTypeSet({dtBoolean, dtSmallInt, dtInteger, dtWord, dtLargeInt}), kIntegerSubTypes};
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      return {MakeTypeSet({dtBoolean, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtWord, dtLargeInt}),
              kNumericSubTypes};
    case dtFloat:
    case dtDecimal:
      return kNumeric;
    case dtBytes:
    case dtVarBytes:
      return {kByteTypes, kPlain};
    case dtTime:
      return {MakeTypeSet({dtTime}), kPlain};
    default:
      return kUnchecked;
  }
}

// Like EqualityRightSet, but for the ordering operators. Boolean has no part in it: integers are
// ordered against numbers only, and a Boolean on the left has already been refused by the left set
// in CheckBinaryOperands.
Sets OrderRightSet(const TExpToken* left, const TExpToken* right) {
  switch (left->DataType) {
    case dtDate:
    case dtTimeStamp:
      return {kDayTypes, kPlain};
    case dtString:
      return StringPartner(right);
    case dtBlob:
      return left->SubType == stMemo ? StringPartner(right) : kEmpty;
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtDecimal:
    case dtWord:
    case dtLargeInt:
      return kNumeric;
    case dtTime:
      return {MakeTypeSet({dtTime}), kPlain};
    default:
      return kUnchecked;
  }
}

// A date or time on the left takes only an integer to add, so Date + Date is refused. An integer
// on the left also accepts dates and times, which makes Integer + Date as valid as Date + Integer.
Sets AddRightSet(const TExpToken* left, const TExpToken* right) {
  switch (left->DataType) {
    case dtDate:
    case dtTime:
    case dtTimeStamp:
      return kInteger;
    case dtString:
      return StringPartner(right);
    case dtBlob:
      return left->SubType == stMemo ? StringPartner(right) : kEmpty;
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
      return {kNumericAndTemporalTypes, kNumericSubTypes};
    case dtFloat:
    case dtDecimal:
      return kNumeric;
    default:
      return kUnchecked;
  }
}

// Subtraction is not symmetric: Date - Integer and Date - Date are accepted, but Integer - Date is
// refused, because a numeric left takes only numbers. A Date or Time left does not accept the
// other of the two, while a TimeStamp left accepts both.
Sets SubtractRightSet(const TExpToken* left) {
  switch (left->DataType) {
    case dtDate:
      return {MakeTypeSet({dtDate, dtSmallInt, dtInteger, dtWord, dtLargeInt}), kIntegerSubTypes};
    case dtTime:
      return {MakeTypeSet({dtSmallInt, dtInteger, dtTime, dtWord, dtLargeInt}), kIntegerSubTypes};
    case dtTimeStamp:
      return {MakeTypeSet({dtDate, dtSmallInt, dtInteger, dtTime, dtTimeStamp, dtWord, dtLargeInt}), kIntegerSubTypes};
    default:
      return IsNumericType(left->DataType) ? kNumeric : kUnchecked;
  }
}

// One row of the result table: the second operands and the result.
struct ResultRow {
  TTypeSet second;
  uint8_t result;
};

// The integer types whose sums, differences and products are typed Integer. LargeInt is kept apart
// because one LargeInt operand makes the result LargeInt.
const TTypeSet kSmallInts = MakeTypeSet({dtSmallInt, dtInteger, dtWord});

// Result type of a op b for operands in exactly this order, or 0 when no row fits. pick returns
// the first row that holds b, so rows with overlapping sets would depend on their order.
// BinaryResultType adds the lookup with the operands swapped.
uint8_t LookUpResult(uint8_t op, uint8_t a, uint8_t b) {
  const auto pick = [b](std::initializer_list<ResultRow> rows) -> uint8_t {
    for (const ResultRow& row : rows)
      if (row.second.test(b)) return row.result;
    return 0;
  };
  const bool arithmetic = op == opAdd || op == opSubtract || op == opMultiply || op == opDivide;
  // Float and Decimal on the left behave alike for the four arithmetic operators, so they are
  // settled before the switch. Float wins over Decimal from either side: Float * Decimal and
  // Decimal * Float both give Float, while Decimal with an integer stays Decimal.
  if (arithmetic && a == dtFloat) return pick({{kNumericTypes, dtFloat}});
  if (arithmetic && a == dtDecimal)
    return pick({{MakeTypeSet({dtSmallInt, dtInteger, dtDecimal, dtWord, dtLargeInt}), dtDecimal},
                 {MakeTypeSet({dtFloat}), dtFloat}});
  const bool smallInt = kSmallInts.test(a);
  switch (op) {
    case opAdd:
      // Text joined with text stays String, but one BLOB among the operands makes the result a
      // BLOB; BinaryResultSubType then marks it as Memo.
      if (a == dtString) return pick({{MakeTypeSet({dtString}), dtString}, {MakeTypeSet({dtBlob}), dtBlob}});
      if (a == dtBlob) return pick({{MakeTypeSet({dtString, dtBlob}), dtBlob}});
      if (a == dtDate) return pick({{kIntegerTypes, dtDate}});
      if (smallInt)
        return pick({{MakeTypeSet({dtDate}), dtDate},
                     {kSmallInts, dtInteger},
                     {MakeTypeSet({dtFloat}), dtFloat},
                     {MakeTypeSet({dtDecimal}), dtDecimal},
                     {MakeTypeSet({dtTime}), dtTime},
                     {MakeTypeSet({dtTimeStamp}), dtTimeStamp},
                     {MakeTypeSet({dtLargeInt}), dtLargeInt}});
      if (a == dtLargeInt)
        return pick({{MakeTypeSet({dtDate}), dtDate},
                     {kIntegerTypes, dtLargeInt},
                     {MakeTypeSet({dtFloat}), dtFloat},
                     {MakeTypeSet({dtDecimal}), dtDecimal},
                     {MakeTypeSet({dtTime}), dtTime},
                     {MakeTypeSet({dtTimeStamp}), dtTimeStamp}});
      if (a == dtTime) return pick({{kIntegerTypes, dtTime}});
      if (a == dtTimeStamp) return pick({{kIntegerTypes, dtTimeStamp}});
      return 0;
    case opSubtract:
    case opMultiply:
      // Multiplication shares the numeric rows below with subtraction, but the date and time rows
      // belong to subtraction alone. Date - Date and Time - Time give an Integer, TimeStamp minus
      // a date or time gives a Float, and taking an integer away keeps the left type.
      if (op == opSubtract) {
        if (a == dtDate) return pick({{MakeTypeSet({dtDate}), dtInteger}, {kIntegerTypes, dtDate}});
        if (a == dtTime) return pick({{kIntegerTypes, dtTime}, {MakeTypeSet({dtTime}), dtInteger}});
        if (a == dtTimeStamp)
          return pick({{kTemporalTypes, dtFloat}, {kIntegerTypes, dtTimeStamp}});
      }
      if (smallInt)
        return pick({{kSmallInts, dtInteger},
                     {MakeTypeSet({dtFloat}), dtFloat},
                     {MakeTypeSet({dtDecimal}), dtDecimal},
                     {MakeTypeSet({dtLargeInt}), dtLargeInt}});
      if (a == dtLargeInt)
        return pick({{kIntegerTypes, dtLargeInt}, {MakeTypeSet({dtFloat}), dtFloat}, {MakeTypeSet({dtDecimal}), dtDecimal}});
      return 0;
    case opDivide:
      // Dividing two integers gives Float, not an integer, so 7 / 2 is typed to hold a fraction.
      // Only a Decimal divisor leads to Decimal.
      if (kIntegerTypes.test(a))
        return pick({{MakeTypeSet({dtSmallInt, dtInteger, dtFloat, dtWord, dtLargeInt}), dtFloat},
                     {MakeTypeSet({dtDecimal}), dtDecimal}});
      return 0;
    case opMod:
      if (smallInt) return pick({{kSmallInts, dtInteger}, {MakeTypeSet({dtLargeInt}), dtLargeInt}});
      if (a == dtLargeInt) return pick({{kIntegerTypes, dtLargeInt}});
      return 0;
    default:
      return 0;
  }
}

// Storage size of the types whose size does not depend on the value. It returns 0 for String,
// Bytes and VarBytes, whose size must come from an operand or a length argument; ApplyTypeSize
// takes 0 to mean "leave the size alone".
int32_t SizeOfType(uint8_t type) {
  switch (type) {
    case dtDate:
    case dtInteger:
    case dtTime:
      return 4;
    case dtBlob:
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
      return 8;
    case dtBoolean:
    case dtSmallInt:
    case dtWord:
      return 2;
    case dtDecimal:
      return 34;
    default:
      return 0;
  }
}

// Sets DataSize without releasing the value buffer for a size of 0.
void SetSize(TExpToken* node, int64_t size) {
  // Sizes arrive as 64-bit numbers and are clamped before the cast, so sums and products of sizes
  // cannot wrap. A text of DataSize 513 repeated 100000 times asks for 512 * 100000 + 1 = 51200001
  // bytes and is cut to 1048576.
  constexpr int64_t kLargest = 1 << 20;  // no expression value grows beyond this
  size = std::clamp<int64_t>(size, 0, kLargest);
  if (size == 0)
    node->DataSize = 0;
  else
    node->SetDataSize(static_cast<int32_t>(size));
}

// Subtype and scale are reset together with the type, so nothing set by the parser or an earlier
// check survives, such as a money subtype on a node that now yields an Integer.
void SetTypeAndSize(TExpToken* node, uint8_t type, int32_t size) {
  node->DataType = type;
  node->SubType = 0;
  node->Scale = 0;
  SetSize(node, size);
}

// DataType, SubType, DataSize and Scale of x; a BLOB gives BLOB/Memo.
void TakeFrom(TExpToken* node, const TExpToken* x) {
  // For results computed from x. The BLOB case turns into Memo because the functions that use this
  // on BLOBs yield text; TakeAll below is the variant that keeps a BLOB's own subtype.
  node->DataType = x->DataType;
  node->SubType = x->DataType == dtBlob ? stMemo : x->SubType;
  node->Scale = x->Scale;
  SetSize(node, x->DataSize);
}

// Copies the description of x unchanged, so that choosing among arguments, as in COALESCE, can
// return a graphic BLOB as a graphic BLOB.
void TakeAll(TExpToken* node, const TExpToken* x) {
  node->DataType = x->DataType;
  node->SubType = x->SubType;
  node->Scale = x->Scale;
  SetSize(node, x->DataSize);
}

// True only for a literal NULL. A column or function that may turn out NULL at run time does not
// count.
bool IsNullConstant(const TExpToken* node) { return node->Kind == kindConstant && node->IsNull; }

// Reads a constant's bytes as text up to the first zero. DataSize bounds the search, so a buffer
// without a terminator is not read past its end; a missing buffer or a size of 0 gives an empty
// string.
std::string ValueText(const TExpToken* node) {
  if (!node->Value() || node->DataSize <= 0) return std::string();
  const char* text = reinterpret_cast<const char*>(node->Value());
  return std::string(text, strnlen(text, static_cast<size_t>(node->DataSize)));
}

}  // namespace

// ---- errors ------------------------------------------------------------------

std::string TExpressionVerifier::TypeListText(const TTypeSet& types, const TTypeSet& subtypes) {
  // Rows are matched by numeric type and subtype code, and their order here is the order in the
  // message. A type whose subtype is not in the allowed set is left out, so String, FixedChar and
  // GUID are named one by one.
  struct Name {
    uint8_t type;
    int subtype;  // -1: any
    const char* text;
  };
  static const Name kNames[] = {
      {1, 31, "FixedChar"}, {1, 50, "GUID"},     {1, 0, "String"},    {9, -1, "Bytes"},     {15, -1, "VarBytes"},
      {4, -1, "Boolean"},   {5, -1, "SmallInt"}, {12, -1, "Word"},    {6, 29, "AutoInc"},   {6, 0, "Integer"},
      {18, -1, "LargeInt"}, {7, 21, "Currency"}, {7, 0, "Float"},     {8, -1, "BCD"},       {2, -1, "Date"},
      {10, -1, "Time"},     {11, -1, "Timestamp"}, {3, 22, "Memo"},   {3, 26, "Graphic"},   {3, 0, "BLOB"},
  };
  std::string list = "NULL";
  int appended = 0;
  for (const Name& name : kNames) {
    if (!types.test(name.type) || (name.subtype >= 0 && !subtypes.test(static_cast<size_t>(name.subtype)))) continue;
    list += ", ";
    list += name.text;
    ++appended;
  }
  // Turns the last separator into "or" once two or more names follow NULL. Type codes 2 and 11
  // with subtype 0 give "NULL, Date, or Timestamp expression"; code 2 alone gives "NULL, Date
  // expression". It finds the right place only because no name in the table contains a space.
  if (appended > 1) list.replace(list.rfind(' '), 1, " or ");
  return list + " expression";
}

// The error functions end in a raise and must not return: their callers go on to use the pointer
// or value that has just failed a check.
void TExpressionVerifier::ErrorAt(int32_t line, int32_t column, const std::string& message) {
  RaiseExpressionError(ErrorCode, message + " in " + ErrorContext, line, column, TableName, DatabaseName);
}

// Reports the node's own source text as what was found, together with the types that would have
// been accepted there.
void TExpressionVerifier::ErrorExpectedTypes(const TExpToken* node, const TTypeSet& types, const TTypeSet& subtypes) {
  RaiseExpressionError(ErrorCode, ExpectedMessage(TypeListText(types, subtypes), node->Text, ErrorContext),
                       node->Line, node->Column, TableName, DatabaseName);
}

void TExpressionVerifier::ErrorExpected(const TExpToken* node, const std::string& what) {
  RaiseExpressionError(ErrorCode, ExpectedMessage(what, node->Text, ErrorContext), node->Line, node->Column,
                       TableName, DatabaseName);
}

void TExpressionVerifier::ErrorExpectedKind(const TExpToken* node, std::initializer_list<uint8_t> kinds) {
  // Indexed by node kind, so its order must follow the kind codes up to kindFunction, the bound of
  // the loop below. Kinds with an empty name are left out of the message.
  static const char* const kKindNames[] = {"",         "unary operator", "binary operator", "compare operator",
                                           "extended binary operator", "column name", "constant value", "",
                                           "function name"};
  std::vector<std::string> names;
  // Walks the kinds in code order rather than in the caller's order, so the same set of kinds
  // produces the same wording wherever it is used. Two names come out as "column name, or constant
  // value".
  for (uint8_t kind = 1; kind <= kindFunction; ++kind)
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end() && kKindNames[kind][0])
      names.push_back(kKindNames[kind]);
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    if (i > 0 && i + 1 == names.size()) list += "or ";
    list += names[i];
  }
  ErrorExpected(node, list);
}

void TExpressionVerifier::Error(TExpToken* node, const std::string& message) {
  const TExpToken* at = LastSourceToken(node);
  ErrorAt(at ? at->Line : 0, at ? at->Column : 0, message);
}

// ---- checks --------------------------------------------------------------------

void TExpressionVerifier::CheckTypes(const TExpToken* node, const TTypeSet& types, const TTypeSet& subtypes,
                                     bool allowUntyped) {
  // An absent argument passes. VerifyFunction depends on this for optional arguments, such as the
  // third one of SUBSTRING; required ones have been tested for presence before.
  if (!node) return;
  // An operand with no type yet is accepted only if the caller allows it; otherwise it goes on to
  // the set test like any other.
  if (allowUntyped && node->DataType == dtUnknown) return;
  if (types.test(node->DataType) && subtypes.test(node->SubType)) return;
  ErrorExpectedTypes(node, types, subtypes);
}

// Accepts String with a text subtype, or a BLOB that is a memo. The two need separate calls: a
// single call with both types and both subtype sets would also let a binary BLOB through, since
// "none" is a valid subtype for String.
void TExpressionVerifier::CheckString(const TExpToken* node, bool allowUntyped) {
  if (node && node->DataType == dtString)
    CheckTypes(node, MakeTypeSet({dtString}), kStringSubTypes, allowUntyped);
  else
    CheckTypes(node, MakeTypeSet({dtBlob}), MakeTypeSet({stMemo}), allowUntyped);
}

void TExpressionVerifier::CheckBlob(const TExpToken* node, bool allowUntyped) {
  CheckTypes(node, MakeTypeSet({dtBlob}), kBlobSubTypes, allowUntyped);
}

// Used for MIN and MAX: leaves out BLOBs, Boolean and the byte types.
void TExpressionVerifier::CheckOrderable(const TExpToken* node, bool allowUntyped) {
  CheckTypes(node,
             MakeTypeSet({dtString, dtDate, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtTime, dtTimeStamp, dtWord,
                          dtLargeInt}),
             MakeTypeSet({stNone, stMoney, stAutoInc, stFixedChar, stWideChar, stGuid}), allowUntyped);
}

// Wider than the check for NOT, AND and OR, which take Boolean only. IF and CASE..WHEN use this
// one, because their arguments sit below a function node and MakeCondition does not rewrite values
// there.
void TExpressionVerifier::CheckCondition(const TExpToken* node, bool allowUntyped) {
  CheckTypes(node, MakeTypeSet({dtBoolean, dtSmallInt, dtInteger, dtWord, dtLargeInt}), kIntegerSubTypes, allowUntyped);
}

void TExpressionVerifier::CheckNumeric(const TExpToken* node, bool allowUntyped) {
  CheckTypes(node, kNumericTypes, kNumericSubTypes, allowUntyped);
}

// AVG takes dates and times as well as numbers; SUM goes through CheckNumeric and does not.
void TExpressionVerifier::CheckAverageable(const TExpToken* node, bool allowUntyped) {
  CheckTypes(node, kNumericAndTemporalTypes, kNumericSubTypes, allowUntyped);
}

void TExpressionVerifier::CheckInteger(const TExpToken* node, bool allowUntyped) {
  CheckTypes(node, kIntegerTypes, kIntegerSubTypes, allowUntyped);
}

void TExpressionVerifier::CheckDateTime(const TExpToken* node, bool allowUntyped) {
  CheckTypes(node, kTemporalTypes, kPlain, allowUntyped);
}

void TExpressionVerifier::CheckUnaryOperand(uint8_t op, const TExpToken* node, bool allowUntyped) {
  // NOT requires a real Boolean. In a condition, a bare integer column below it has already become
  // "column = TRUE" when its own node was visited, so it arrives here as Boolean.
  if (op == opNot)
    CheckTypes(node, MakeTypeSet({dtBoolean}), kPlain, allowUntyped);
  else if (op == opNegate || op == opPlusSign)
    CheckNumeric(node, allowUntyped);
}

// The set for the right operand depends on the left one, so the left is checked first. For a left
// type that is not allowed, the right set hardly matters, as the left check raises before it is
// used.
void TExpressionVerifier::CheckBinaryOperands(uint8_t op, const TExpToken* left, bool allowUntyped,
                                              const TExpToken* right) {
  if (!left || !right) return;
  Sets leftSet;
  Sets rightSet = kUnchecked;
  switch (op) {
    case opEqual:
    case opNotEqual:
      leftSet = {kStoredTypes, kStoredSubTypes};
      rightSet = EqualityRightSet(left, right);
      break;
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
      leftSet = {MakeTypeSet({dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtBytes, dtTime,
                              dtTimeStamp, dtWord, dtVarBytes, dtLargeInt}),
                 MakeTypeSet({stNone, stMoney, stMemo, stAutoInc, stFixedChar, stWideChar, stGuid})};
      rightSet = OrderRightSet(left, right);
      break;
    case opAnd:
    case opOr:
      leftSet = {MakeTypeSet({dtBoolean}), kPlain};
      // Any other left type keeps the right side unchecked, so the message points at the left
      // operand, or an allowed untyped left lets the node pass.
      if (left->DataType == dtBoolean) rightSet = {MakeTypeSet({dtBoolean}), kPlain};
      break;
    case opAdd:
      leftSet = {MakeTypeSet({dtString, dtDate, dtBlob, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtTime, dtTimeStamp,
                              dtWord, dtLargeInt}),
                 MakeTypeSet({stNone, stMoney, stMemo, stAutoInc, stFixedChar, stWideChar, stGuid})};
      rightSet = AddRightSet(left, right);
      break;
    case opSubtract:
      leftSet = {kNumericAndTemporalTypes, kNumericSubTypes};
      rightSet = SubtractRightSet(left);
      break;
    case opMultiply:
    case opDivide:
      leftSet = kNumeric;
      if (IsNumericType(left->DataType)) rightSet = kNumeric;
      break;
    case opMod:
      leftSet = kInteger;
      if (IsIntegerType(left->DataType)) rightSet = kInteger;
      break;
    default:
      return;
  }
  CheckTypes(left, leftSet.types, leftSet.subtypes, allowUntyped);
  // An untyped left operand gives nothing to compare the right one with, so the right is not
  // checked at all.
  if (left->DataType != dtUnknown && rightSet.check) CheckTypes(right, rightSet.types, rightSet.subtypes, allowUntyped);
}

// Tests whether two values could stand for each other, as the arguments of COALESCE or a custom
// function's parameter and its argument must. It follows the "=" rules except for BLOBs: two
// binary or graphic BLOBs pass here although "=" refuses them.
void TExpressionVerifier::CheckComparable(const TExpToken* left, const TExpToken* right, bool allowUntyped) {
  if (!left || !right) return;
  CheckTypes(left, kStoredTypes, kStoredSubTypes, allowUntyped);
  Sets rightSet = kUnchecked;
  switch (left->DataType) {
    case dtString:
      rightSet = StringPartner(right);
      break;
    case dtDate:
    case dtTimeStamp:
      rightSet = {kDayTypes, kPlain};
      break;
    case dtBlob:
      if (left->SubType != stMemo)
        rightSet = {MakeTypeSet({dtBlob}), kBlobSubTypes};
      else if (right->DataType == dtString)
        rightSet = {MakeTypeSet({dtString}), kStringSubTypes};
      else
        rightSet = {MakeTypeSet({dtBlob}), MakeTypeSet({stMemo})};
      break;
    default:
      rightSet = EqualityRightSet(left, right);
      break;
  }
  if (rightSet.check) CheckTypes(right, rightSet.types, rightSet.subtypes, allowUntyped);
}

void TExpressionVerifier::CheckCastSource(const TExpToken* source, const TExpToken* castNode, bool allowUntyped) {
  // WIDECHAR is a target type of its own, so its subtype passes here.
  static const TTypeSet kCastSubTypes = kStoredSubTypes;
  // The target type is checked first, on the CAST node itself, which already carries it. Only then
  // does it decide which source types are accepted.
  CheckTypes(castNode, kStoredTypes, kCastSubTypes, allowUntyped);
  switch (castNode->DataType) {
    case dtDate:
      // A date can come from text, bytes, another date or a timestamp, but not from a number or a
      // time of day. The Time target below likewise refuses a Date source, while TimeStamp accepts
      // both.
      CheckTypes(source, MakeTypeSet({dtString, dtDate, dtBytes, dtTimeStamp, dtVarBytes}), kCharSubTypes,
                 allowUntyped);
      break;
    case dtBoolean:
    case dtSmallInt:
    case dtInteger:
    case dtFloat:
    case dtDecimal:
    case dtWord:
    case dtLargeInt:
      CheckTypes(source,
                 MakeTypeSet({dtString, dtBoolean, dtSmallInt, dtInteger, dtFloat, dtDecimal, dtBytes, dtWord,
                              dtVarBytes, dtLargeInt}),
                 MakeTypeSet({stNone, stMoney, stAutoInc, stFixedChar, stWideChar}), allowUntyped);
      break;
    case dtTime:
      CheckTypes(source, MakeTypeSet({dtString, dtBytes, dtTime, dtTimeStamp, dtVarBytes}), kCharSubTypes,
                 allowUntyped);
      break;
    case dtTimeStamp:
      CheckTypes(source, MakeTypeSet({dtString, dtDate, dtBytes, dtTime, dtTimeStamp, dtVarBytes}), kCharSubTypes,
                 allowUntyped);
      break;
    // Text, byte and BLOB targets accept a source of any type.
    default:
      break;
  }
}

void TExpressionVerifier::CheckIsField(const TExpToken* node) {
  if (node && node->Kind != kindColumn) ErrorExpectedKind(node, {kindColumn});
}

void TExpressionVerifier::CheckIsConstant(const TExpToken* node) {
  if (node && node->Kind != kindConstant) ErrorExpectedKind(node, {kindConstant});
}

void TExpressionVerifier::CheckIsFieldOrConstant(const TExpToken* node) {
  if (node && node->Kind != kindColumn && node->Kind != kindConstant)
    ErrorExpectedKind(node, {kindColumn, kindConstant});
}

// ---- results --------------------------------------------------------------------

uint8_t TExpressionVerifier::UnaryResultType(uint8_t op, uint8_t operandType) {
  if (op == opNot) return dtBoolean;
  if (op == opNegate || op == opPlusSign) return operandType;
  return 0;
}

uint8_t TExpressionVerifier::UnaryResultSubType(uint8_t op, uint8_t operandSubType) {
  // The sign operators keep a money or auto-increment subtype; NOT yields a plain Boolean.
  return op == opNegate || op == opPlusSign ? operandSubType : 0;
}

uint8_t TExpressionVerifier::BinaryResultType(uint8_t op, uint8_t leftType, uint8_t rightType) {
  // The range test needs the six comparison operators to have consecutive codes, from opEqual to
  // opLessEqual.
  if ((op >= opEqual && op <= opLessEqual) || op == opAnd || op == opOr) return dtBoolean;
  if (const uint8_t result = LookUpResult(op, leftType, rightType)) return result;
  // Tries the table with the operands swapped when the given order has no row. Integer - Date
  // would find the row for Date - Integer and yield Date, so this function does not tell whether
  // an operation is allowed; in the walk CheckBinaryOperands has refused such a pair beforehand.
  return LookUpResult(op, rightType, leftType);
}

uint8_t TExpressionVerifier::BinaryResultSubType(uint8_t op, uint8_t leftType, uint8_t rightSubType,
                                                 uint8_t rightType, uint8_t leftSubType) {
  // Mind the parameter order: the right subtype comes before the right type, and the left subtype
  // is last. Mixing them up still compiles, as the parameters share one type.
  if (op == opAdd && ((leftType == dtString && rightType == dtBlob) || leftType == dtBlob)) return stMemo;
  if (op == opAdd || op == opSubtract || op == opMultiply || op == opDivide) {
    // Money is kept when the other side is a number, so Currency * Integer stays Currency. Other
    // subtypes are dropped: an auto-increment column plus 1 is a plain integer.
    if ((leftSubType == stMoney && IsNumericType(rightType)) || (rightSubType == stMoney && IsNumericType(leftType)))
      return stMoney;
  }
  return 0;
}

// Sets the final size of a CAST node from its target type. Argument 0 is the value, argument 1 the
// length and argument 2 the scale; the last two may be missing.
void TExpressionVerifier::ApplyTypeSize(TExpToken* node) {
  static const char kLengthMessage[] = "Length argument must be greater than 0 and less than or equal to 512";
  TExpToken* const operand = node->GetArgument(0);
  TExpToken* const length = node->GetArgument(1);
  switch (node->DataType) {
    case dtString: {
      if (node->SubType == stGuid) {
        SetSize(node, 39);
        break;
      }
      if (!length) {
        // Without a length the text keeps the size of its source, or 10 if there is no source.
        SetSize(node, operand ? operand->DataSize : 10);
        break;
      }
      CheckInteger(length, false);
      const int32_t n = TokenIntegerValue(length->DataType, length->Value());
      const int32_t largest = node->SubType == stWideChar ? 256 : 512;
      if (n < 1 || n > largest) Error(node, kLengthMessage);
      // DataSize counts the terminating zero, so a length of 20 is stored as 21. A wide text is
      // limited to 256 characters, half of the limit for the other texts.
      SetSize(node, n + 1);
      break;
    }
    case dtBytes:
    case dtVarBytes: {
      int64_t size = 10;
      // Byte values have no terminator, so the size is the length itself. The limits below also
      // apply to a size taken over from the operand: casting a value of DataSize 600 without a
      // length raises.
      if (length) {
        CheckInteger(length, false);
        size = TokenIntegerValue(length->DataType, length->Value());
      } else if (operand) {
        size = operand->DataSize;
      }
      if (size < 1 || size > 512) Error(node, kLengthMessage);
      SetSize(node, size);
      break;
    }
    case dtDecimal:
      SetSize(node, 34);
      // The scale is read only when both length and scale were given; otherwise the node keeps the
      // scale it already had.
      if (length && node->GetArgument(2)) {
        TExpToken* scale = node->GetArgument(2);
        CheckInteger(scale, false);
        node->Scale = static_cast<uint8_t>(TokenIntegerValue(scale->DataType, scale->Value()));
        if (node->Scale > 4)
          Error(scale, "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0");
      }
      break;
    case dtBlob:
      if (operand) SetSize(node, operand->DataSize);
      break;
    default:
      if (const int32_t size = SizeOfType(node->DataType)) SetSize(node, size);
      break;
  }
}

// Lets a text literal be compared with a date or time by turning it into that type in place.
// Callers invoke it once for each direction, and at most one call has an effect: it needs a date
// or time on one side and a String constant on the other. It has to run before the type check,
// which would refuse the String.
void TExpressionVerifier::ConvertDateTimeConstant(const TExpToken* node, TExpToken* other) {
  if (!node || !other) return;
  if (node->DataType != dtDate && node->DataType != dtTime && node->DataType != dtTimeStamp) return;
  if (other->Kind != kindConstant || other->DataType != dtString) return;
  const std::string text = ValueText(other);
  // The engine function converts within the buffer, overwriting the text with the binary value. At
  // least 8 bytes are therefore needed, the size of a TimeStamp, even for a shorter text.
  std::vector<uint8_t> buffer(std::max<size_t>(text.size() + 1, 8), 0);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  if (!EngineTextToDateTimeValue(buffer.data(), node->DataType))
    ErrorExpectedTypes(other, kTemporalTypes, kPlain);
  other->DataType = node->DataType;
  other->Scale = node->Scale;
  // The size must be set before the copy, since it provides the value buffer that the next line
  // writes to.
  SetSize(other, node->DataSize > 0 ? node->DataSize : SizeOfType(node->DataType));
  std::memcpy(other->Value(), buffer.data(), static_cast<size_t>(SizeOfType(node->DataType)));
}

void TExpressionVerifier::ConvertExtractOperand(TExpToken* operand) {
  const std::string text = ValueText(operand);
  // The first type that can read the text wins, so a text that is a valid date becomes a Date
  // before Time or TimeStamp is tried. The buffer is filled afresh on each round because a
  // conversion works on it in place.
  for (uint8_t type : {dtDate, dtTime, dtTimeStamp}) {
    std::vector<uint8_t> buffer(std::max<size_t>(text.size() + 1, 8), 0);
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    if (!EngineTextToDateTimeValue(buffer.data(), type)) continue;
    operand->DataType = type;
    operand->SubType = 0;
    operand->Scale = 0;
    SetSize(operand, SizeOfType(type));
    std::memcpy(operand->Value(), buffer.data(), static_cast<size_t>(SizeOfType(type)));
    return;
  }
  ErrorExpectedTypes(operand, kTemporalTypes, kPlain);
}

// Finds the common type of the arguments from index first on and gives it to node. IF and IFNULL
// pass 1, which leaves their first argument out of the result type; the name is used only in the
// error message.
void TExpressionVerifier::ResolveArgumentsType(const std::string& name, size_t first, bool conditionContext,
                                               TExpToken* node) {
  const std::vector<TExpToken*>& arguments = node->Arguments;
  if (first >= arguments.size() || !arguments[first]) return;
  // Fails for a list such as COALESCE(NULL, NULL), which has no argument to take a type from. A
  // column counts as a value as long as its node is not marked NULL.
  const bool anyValue =
      std::any_of(arguments.begin() + static_cast<std::ptrdiff_t>(first), arguments.end(),
                  [](const TExpToken* argument) { return argument && !argument->IsNull; });
  if (!anyValue)
    Error(arguments[first], "At least one of the " + name + " expression " + "arguments must be a non-NULL value");
  // Each argument is matched with its neighbour. Conversions carry forward: with a date column
  // followed by two text literals, the first literal becomes a Date and then converts the second
  // one on the next round.
  for (size_t i = first; i + 1 < arguments.size(); ++i) {
    TExpToken* earlier = arguments[i];
    TExpToken* later = arguments[i + 1];
    if (!earlier || !later) continue;
    ConvertDateTimeConstant(earlier, later);
    ConvertDateTimeConstant(later, earlier);
    CheckComparable(earlier, later, true);
  }
  // Starts from the first argument and moves to a later one when its size or scale is greater than
  // that of the choice so far, taking over its whole description. An Integer of size 4 followed by
  // a Float of size 8 gives Float; a following Decimal of size 34 would replace that in turn.
  TakeAll(node, arguments[first]);
  for (size_t i = first; i < arguments.size(); ++i) {
    const TExpToken* argument = arguments[i];
    if (argument && (argument->DataSize > node->DataSize || argument->Scale > node->Scale)) TakeAll(node, argument);
  }
  MakeCondition(node, conditionContext);
}

// Turns a bare Boolean or integer value into "value = TRUE" where a condition is expected. The
// node itself becomes the "=" and its old content moves into a new child, so pointers to it from
// the parent stay valid. Callers should do this last, as the node is no longer what it was.
void TExpressionVerifier::MakeCondition(TExpToken* node, bool conditionContext) {
  if (!conditionContext || !IsCondition(node->DataType)) return;
  // Only the root of a condition and operands of NOT, AND and OR are rewritten. In "a = 1" the
  // column has "=" as its parent and is left alone, which also keeps a second check of the same
  // tree from wrapping the value again.
  if (const TExpToken* parent = node->Parent) {
    if (parent->Kind != kindUnary && parent->Kind != kindBinary) return;
    if (parent->Operator != opNot && parent->Operator != opAnd && parent->Operator != opOr) return;
  }
  ExpressionPtr isTrue = NewExpressionNode();
  isTrue->Text = "TRUE";
  isTrue->Kind = kindConstant;
  isTrue->DataType = dtBoolean;
  isTrue->SetDataSize(2);
  // Boolean values take two bytes, matching SizeOfType, and true is stored as 1.
  const int16_t one = 1;
  std::memcpy(isTrue->Value(), &one, 2);
  isTrue->Line = node->Line;
  isTrue->Column = node->Column;
  isTrue->Query = node->Query;
  isTrue->Parent = node;

  // value takes node's links over: the node below the "=" keeps what node was.
  ExpressionPtr value = NewExpressionNode();
  // The child links are taken out before Assign, so it sees a node without children and the same
  // subtree, not a copy, ends up below value.
  TExpToken* const left = std::exchange(node->Left, nullptr);
  TExpToken* const right = std::exchange(node->Right, nullptr);
  std::vector<TExpToken*> arguments = std::move(node->Arguments);
  node->Arguments.clear();
  value->Assign(*node);
  value->Left = left;
  value->Right = right;
  value->Arguments = std::move(arguments);
  value->Line = node->Line;
  value->Column = node->Column;
  value->Parent = node;
  // The moved children still name node as their parent. Without this they would point at the "="
  // instead of at the value that now owns them.
  if (value->Left) value->Left->Parent = value.get();
  if (value->Right) value->Right->Parent = value.get();
  for (TExpToken* argument : value->Arguments)
    if (argument) argument->Parent = value.get();

  // Clears what belonged to the old column, constant or function so that none of it shows through
  // on the "=" node. Line, Column, Query and Parent stay, so errors and the tree above still find
  // the node in its place.
  node->Text = "=";
  node->Kind = kindBinary;
  node->Operator = opEqual;
  node->Name.clear();
  node->TableName.clear();
  node->FieldNumber = 0;
  node->Source = nullptr;
  node->IsNull = 0;
  node->OutOfRange = 0;
  node->PartialLength = 0;
  node->CaseInsensitive = 0;
  node->SecondFlag = 0;
  node->CustomFunction = nullptr;
  node->Arguments.clear();
  node->DataType = dtBoolean;
  node->SubType = 0;
  node->Scale = 0;
  node->SetDataSize(2);
  // From here on the tree owns both new nodes; until now the smart pointers would have freed them
  // if an allocation had thrown.
  node->Left = value.release();
  node->Right = isTrue.release();
}

// ---- the walk ----------------------------------------------------------------------

void TExpressionVerifier::Verify(TExpToken* tree, bool conditionContext, bool allowUntyped) {
  // The root is given no parent, which MakeCondition reads as the top of the condition, so a
  // filter made of a single column is rewritten as well.
  if (tree) VerifyNode(tree, nullptr, conditionContext, allowUntyped);
}

void TExpressionVerifier::VerifyNode(TExpToken* node, TExpToken* parent, bool conditionContext, bool allowUntyped) {
  if (!node) return;
  // Must be set before the node is processed: MakeCondition reads the parent's kind and operator
  // to decide on a rewrite.
  node->Parent = parent;
  switch (node->Kind) {
    case kindUnary: {
      VerifyNode(node->Left, node, conditionContext, allowUntyped);
      // VerifyNode ignores a null child, so a missing operand is caught here, before it is used
      // below.
      if (!node->Left) ErrorExpected(node, "expression");
      CheckUnaryOperand(node->Operator, node->Left, allowUntyped);
      node->DataType = UnaryResultType(node->Operator, node->Left->DataType);
      node->SubType = UnaryResultSubType(node->Operator, node->Left->SubType);
      node->Scale = node->Left->Scale;
      SetSize(node, node->Left->DataSize);
      break;
    }
    case kindBinary: {
      VerifyNode(node->Left, node, conditionContext, allowUntyped);
      VerifyNode(node->Right, node, conditionContext, allowUntyped);
      // Read after both children were visited. A rewrite keeps the child's address and changes
      // only its content, so these nodes may already be "=" comparisons of type Boolean.
      TExpToken* left = node->Left;
      TExpToken* right = node->Right;
      if (!left || !right) ErrorExpected(node, "expression");
      ConvertDateTimeConstant(left, right);
      ConvertDateTimeConstant(right, left);
      CheckBinaryOperands(node->Operator, left, allowUntyped, right);
      node->DataType = BinaryResultType(node->Operator, left->DataType, right->DataType);
      node->SubType =
          BinaryResultSubType(node->Operator, left->DataType, right->SubType, right->DataType, left->SubType);
      const auto isText = [](uint8_t t) { return t == dtString || t == dtBlob; };
      if (node->Operator == opAdd && isText(left->DataType) && isText(right->DataType)) {
        // Both sizes include a terminating zero and the result needs just one: 11 + 21 - 1 = 31.
        SetSize(node, int64_t{left->DataSize} + right->DataSize - 1);
        node->Scale = 0;
      } else if (node->DataType == dtString) {
        SetSize(node, std::max(left->DataSize, right->DataSize));
        node->Scale = 0;
      } else if (node->DataType != dtUnknown) {
        SetSize(node, SizeOfType(node->DataType));
        // A Decimal result keeps the larger scale of its operands; other types have none.
        node->Scale = node->DataType == dtDecimal ? std::max(left->Scale, right->Scale) : 0;
      }
      break;
    }
    case kindExtended: {
      const uint8_t op = node->Operator;
      for (TExpToken* argument : node->Arguments) VerifyNode(argument, node, conditionContext, allowUntyped);
      if (op == opLike || op == opNotLike) {
        // LIKE works on text only, so each argument, optional ones included, has to be a String or
        // a memo.
        for (const TExpToken* argument : node->Arguments) CheckString(argument, allowUntyped);
      } else {
        // the value-list, BETWEEN and sub-query forms compare the tested value
        // with each further argument (the sub-query holder for sub-queries)
        TExpToken* tested = node->GetArgument(0);
        for (size_t i = 1; i < node->Arguments.size(); ++i) {
          TExpToken* other = node->Arguments[i];
          ConvertDateTimeConstant(tested, other);
          ConvertDateTimeConstant(other, tested);
          CheckBinaryOperands(opEqual, tested, allowUntyped, other);
        }
      }
      SetTypeAndSize(node, dtBoolean, 2);
      break;
    }
    case kindColumn:
      // "*" names no single field and so is never resolved. Without a resolver, columns keep the
      // type they already have and no condition is rewritten.
      if (node->Name == "*" || !FieldResolver) break;
      if (!FieldResolver(ResolverData, node)) ErrorExpectedKind(node, {kindColumn});
      // Has to follow the resolver, which settles the column's type; the rewrite depends on that
      // type.
      MakeCondition(node, conditionContext);
      break;
    case kindConstant:
      MakeCondition(node, conditionContext);
      break;
    case kindFunction:
      VerifyFunction(node, conditionContext, allowUntyped);
      break;
    default:
      break;
  }
}

void TExpressionVerifier::VerifyFunction(TExpToken* node, bool conditionContext, bool allowUntyped) {
  // Arguments are verified first because the cases below read their types. Their parent is a
  // function node, so MakeCondition leaves them as they are.
  for (TExpToken* argument : node->Arguments) VerifyNode(argument, node, conditionContext, allowUntyped);
  const int minimum = FunctionMinimumArguments(node->Operator);
  // A negative minimum marks a code that is not a known function.
  if (minimum < 0) ErrorExpectedKind(node, {kindFunction});
  // Guarantees that the required arguments exist, so the cases below may use them directly.
  // Arguments beyond the minimum may still be null and are only passed to checks that accept null.
  for (int i = 0; i < minimum; ++i)
    if (!node->GetArgument(static_cast<size_t>(i))) ErrorExpected(node, "expression");
  TExpToken* const a0 = node->GetArgument(0);
  TExpToken* const a1 = node->GetArgument(1);
  TExpToken* const a2 = node->GetArgument(2);
  const bool untyped = allowUntyped;
  const uint8_t op = node->Operator;

  // Both range tests rely on the codes of each function group being consecutive. A function
  // inserted into a range gets the group's treatment instead of its own case.
  if (op >= fnExtractYear && op <= fnExtractMsecond) {
    if (a0->DataType == dtString) ConvertExtractOperand(a0);
    CheckDateTime(a0, untyped);
    SetTypeAndSize(node, dtInteger, 4);
    return;
  }
  if (op >= fnYearsFromMsecs && op <= fnMsecsFromMsecs) {
    CheckNumeric(a0, untyped);
    SetTypeAndSize(node, dtInteger, 4);
    return;
  }
  switch (op) {
    case fnCount:
      SetTypeAndSize(node, dtInteger, 4);
      break;
    case fnMin:
    case fnMax:
      CheckOrderable(a0, untyped);
      // With no type to go by, the result is declared as Float; SUM and AVG do the same.
      if (a0->DataType == dtUnknown) {
        SetTypeAndSize(node, dtFloat, 8);
      } else {
        TakeFrom(node, a0);
        // The largest value of an auto-increment column is an ordinary number, not a generated
        // one.
        if (node->SubType == stAutoInc) node->SubType = 0;
      }
      break;
    case fnSum:
    case fnRunSum:
    case fnAvg:
      if (op == fnAvg)
        CheckAverageable(a0, untyped);
      else
        CheckNumeric(a0, untyped);
      // The total of many values can outgrow the type of one, so small integers are summed as
      // Integer and Integer as LargeInt. Float, Decimal and LargeInt keep their type.
      if (a0->DataType == dtSmallInt || a0->DataType == dtWord)
        SetTypeAndSize(node, dtInteger, 4);
      else if (a0->DataType == dtInteger)
        SetTypeAndSize(node, dtLargeInt, 8);
      else if (a0->DataType == dtUnknown)
        SetTypeAndSize(node, dtFloat, 8);
      else
        TakeFrom(node, a0);
      break;
    case fnStdDev:
      CheckNumeric(a0, untyped);
      SetTypeAndSize(node, dtFloat, 8);
      break;
    case fnUpper:
    case fnLower:
      CheckString(a0, untyped);
      TakeFrom(node, a0);
      node->Scale = 0;
      break;
    case fnSubstring:
      CheckString(a0, untyped);
      CheckInteger(a1, untyped);
      CheckInteger(a2, untyped);
      // The full size of the source text is kept as an upper bound, as the result cannot be
      // longer. LEFT and RIGHT follow the same reasoning.
      TakeFrom(node, a0);
      node->Scale = 0;
      break;
    case fnReplace:
      CheckString(a0, untyped);
      CheckString(a1, untyped);
      CheckString(a2, untyped);
      TakeFrom(node, a2);
      node->Scale = 0;
      break;
    case fnPosition:
    case fnOccurs:
      CheckString(a0, untyped);
      CheckString(a1, untyped);
      SetTypeAndSize(node, dtInteger, 4);
      break;
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth:
      CheckString(a0, untyped);
      CheckString(a1, untyped);
      // The text to be trimmed is the second argument, so type and size come from a1 and not from
      // a0.
      TakeFrom(node, a1);
      node->Scale = 0;
      break;
    case fnLength:
      CheckString(a0, untyped);
      SetTypeAndSize(node, dtInteger, 4);
      break;
    case fnLeft:
    case fnRight:
      CheckString(a0, untyped);
      CheckInteger(a1, untyped);
      TakeFrom(node, a0);
      node->Scale = 0;
      break;
    case fnRepeat:
      CheckString(a0, untyped);
      CheckInteger(a1, untyped);
      TakeFrom(node, a0);
      node->Scale = 0;
      // Only a constant count is known at this point. A text of DataSize 6 repeated 3 times needs
      // 5 * 3 + 1 = 16 bytes; a count of 0 or less leaves 1 for the terminator. With any other
      // count the size stays that of the source.
      if (a1->Kind == kindConstant) {
        const int64_t count = std::max(0, TokenIntegerValue(a1->DataType, a1->Value()));
        SetSize(node, (int64_t{a0->DataSize} - 1) * count + 1);
      }
      break;
    case fnConcat:
      CheckString(a0, untyped);
      CheckString(a1, untyped);
      // Follows the rules of "+" for text, so joining a String and a memo gives a memo.
      node->DataType = BinaryResultType(opAdd, a0->DataType, a1->DataType);
      node->SubType = BinaryResultSubType(opAdd, a0->DataType, a1->SubType, a1->DataType, a0->SubType);
      node->Scale = 0;
      SetSize(node, int64_t{a0->DataSize} + a1->DataSize - 1);
      break;
    case fnCast:
      // A literal NULL can be cast to any target type, so neither its type nor the target is
      // checked.
      if (!IsNullConstant(a0)) CheckCastSource(a0, node, untyped);
      ApplyTypeSize(node);
      MakeCondition(node, conditionContext);
      break;
    case fnIf:
      CheckCondition(a0, untyped);
      ResolveArgumentsType("IF", 1, conditionContext, node);
      break;
    case fnCoalesce:
      ResolveArgumentsType("COALESCE", 0, conditionContext, node);
      break;
    case fnIfNull:
      ResolveArgumentsType("IFNULL", 1, conditionContext, node);
      break;
    case fnAbs:
      CheckNumeric(a0, untyped);
      TakeFrom(node, a0);
      break;
    case fnRound:
    case fnTruncate:
      CheckNumeric(a0, untyped);
      CheckInteger(a1, untyped);
      TakeFrom(node, a0);
      break;
    // The MOD function shares its code with the operator and takes its result type from the same
    // table. The size is set in a second step because it depends on the type found in the first.
    case opMod:
      CheckInteger(a0, untyped);
      CheckInteger(a1, untyped);
      SetTypeAndSize(node, BinaryResultType(opMod, a0->DataType, a1->DataType), 0);
      SetSize(node, SizeOfType(node->DataType));
      break;
    case fnAtan2:
    case fnPower:
      CheckNumeric(a0, untyped);
      CheckNumeric(a1, untyped);
      SetTypeAndSize(node, dtFloat, 8);
      break;
    case fnCeiling:
    case fnFloor:
      CheckNumeric(a0, untyped);
      SetTypeAndSize(node, dtLargeInt, 8);
      break;
    case fnPi:
      SetTypeAndSize(node, dtFloat, 8);
      break;
    case fnRand:
      CheckInteger(a0, untyped);
      SetTypeAndSize(node, dtFloat, 8);
      break;
    case fnSign:
      CheckNumeric(a0, untyped);
      SetTypeAndSize(node, dtInteger, 4);
      break;
    case fnTextSearch:
    case fnTextOccurs:
      CheckString(a0, untyped);
      CheckString(a1, untyped);
      // The searched text must be a column itself; an expression over a column is refused.
      CheckIsField(a1);
      if (op == fnTextSearch) {
        SetTypeAndSize(node, dtBoolean, 2);
        MakeCondition(node, conditionContext);
      } else {
        SetTypeAndSize(node, dtInteger, 4);
      }
      break;
    case fnLastAutoInc:
    case fnIdentCurrent:
      CheckString(a0, untyped);
      CheckIsConstant(a0);
      SetTypeAndSize(node, dtInteger, 4);
      // The table name is taken from the constant checked above. A Source that is already set is
      // kept, so checking the tree again does not ask the host for another one.
      if (!node->Source && Host) node->Source = Host->AddTableSource(ResolverData, ValueText(a0));
      break;
    case fnCustom: {
      const TCustomFunctionDef* definition =
          Host ? Host->FindCustomFunction(node->Text) : FindEngineCustomFunction(node->Text);
      if (!definition) break;
      for (size_t j = 0; j < definition->Params.size(); ++j) {
        const TExpToken* argument = node->GetArgument(j);
        if (!argument) continue;
        // A temporary node that carries only the declared parameter type, so that CheckComparable
        // can judge the argument against it. It borrows the argument's position for the error
        // report.
        TExpToken declared;
        declared.DataType = definition->Params[j].DataType;
        declared.SubType = definition->Params[j].SubType;
        declared.Line = argument->Line;
        declared.Column = argument->Column;
        CheckComparable(&declared, argument, untyped);
      }
      MakeCondition(node, conditionContext);
      break;
    }
    case fnNullIf: {
      // A work node left by an earlier check is made anew.
      if (node->Arguments.size() > 2) {
        for (size_t i = 2; i < node->Arguments.size(); ++i) FreeExpression(node->Arguments[i]);
        node->Arguments.resize(2);
      }
      // The evaluator's work node goes to the NULLIF node itself, before a
      // condition rewrite can move that node below an "=".
      ResolveArgumentsType("NULLIF", 0, false, node);
      ExpressionPtr work = NewExpressionNode();
      work->DataType = dtBoolean;
      work->SetDataSize(2);
      work->Parent = node;
      node->SetArgument(2, work.release());
      MakeCondition(node, conditionContext);
      break;
    }
    case fnCase:
      // The second argument was resolved by the loop at the top of this function, so its type is
      // ready to be taken over.
      TakeFrom(node, a1);
      break;
    case fnCaseWhen:
      for (const TExpToken* entry : node->Arguments) CheckCondition(entry, untyped);
      break;
    case fnCaseThen:
      ResolveArgumentsType("CASE..THEN", 0, conditionContext, node);
      break;
    case fnAcos:
    case fnAsin:
    case fnAtan:
    case fnCos:
    case fnCot:
    case fnDegrees:
    case fnExp:
    case fnLog:
    case fnLog10:
    case fnRadians:
    case fnSin:
    case fnSqrt:
    case fnTan:
      CheckNumeric(a0, untyped);
      SetTypeAndSize(node, dtFloat, 8);
      break;
    default:  // the current date, time and GUID keep the parser's type
      break;
  }
}

}  // namespace korvex
