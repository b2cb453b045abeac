/*
 * Breaks a filter expression into its AND-joined parts and tests comparisons of a column with a
 * constant directly on the record's bytes, without the evaluator. Collect fills the list of tests,
 * ColumnOf recognises the trees that qualify, and Compile turns one into a type, an offset, a
 * converted constant and a table of accepted orders. Holds then needs only these and the record.
 * Since the constant is copied at compile time, Current tells whether the compiled tests still
 * match the constants in the tree.
 */
#include "engine/cursor/simple_conditions.h"

#include <cstring>

#include "engine/expressions/exp_operators.h"
#include "engine/values/data_types.h"
#include "engine/values/field_definition.h"

namespace korvex {

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// The operator with its sides swapped.
uint8_t Mirrored(uint8_t op) {
  switch (op) {
    case opGreater: return opLess;
    case opLess: return opGreater;
    case opGreaterEqual: return opLessEqual;
    case opLessEqual: return opGreaterEqual;
    // Equal and not equal read the same from both sides.
    default: return op;
  }
}

template <typename T>
T Load(const uint8_t* bytes) {
  // Copied rather than cast, because a stored value follows its one-byte NULL flag and need not be
  // aligned.
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Bytes a value of the type takes in a token; 0 for the types left to the
// evaluator.
size_t ValueBytes(uint8_t type) {
  switch (type) {
    case dtSmallInt:
    case dtWord: return 2;
    case dtInteger:
    case dtDate:
    case dtTime: return 4;
    case dtLargeInt:
    case dtFloat:
    case dtTimeStamp: return 8;
    default: return 0;
  }
}

int64_t IntegerValue(uint8_t type, const uint8_t* bytes) {
  switch (type) {
    case dtSmallInt: return Load<int16_t>(bytes);
    // Unsigned, unlike dtSmallInt: the bytes FF FF are 65535 here and -1 there.
    case dtWord: return Load<uint16_t>(bytes);
    case dtLargeInt: return Load<int64_t>(bytes);
    default: return Load<int32_t>(bytes);  // INTEGER, DATE, TIME
  }
}

// A value as the evaluator orders it against a float or a timestamp; a date
// against a timestamp counts milliseconds.
long double FloatValue(uint8_t type, const uint8_t* bytes, bool daysAsMilliseconds) {
  if (type == dtFloat || type == dtTimeStamp) return Load<double>(bytes);
  // Day 2 becomes 172800000. The product is exact in a double for every 32-bit day number.
  if (daysAsMilliseconds) return Load<int32_t>(bytes) * kMillisecondsPerDay;
  return static_cast<long double>(IntegerValue(type, bytes));
}

}  // namespace

// Walks left before right, so "a AND b AND c" gives three tests in the written order. Other
// operators, OR included, are kept whole as one test. A missing node clears chain_, and tests are
// appended to those already there.
void TSimpleConditions::Collect(TExpToken* node) {
  if (node == nullptr) {
    chain_ = false;
    return;
  }
  if (node->Kind == kindBinary && node->Operator == opAnd) {
    Collect(node->Left);
    Collect(node->Right);
    return;
  }
  TTest test;
  test.Tree = node;
  tests_.push_back(test);
}

// Returns the column's token if the node compares a column with a constant, on whichever side the
// column stands, and null for any other shape.
const TExpToken* TSimpleConditions::ColumnOf(const TExpToken* node) {
  if (node == nullptr || (node->Kind != kindBinary && node->Kind != kindCompare) || !IsComparisonOperator(node->Operator))
    return nullptr;
  const TExpToken* left = node->Left;
  const TExpToken* right = node->Right;
  if (left == nullptr || right == nullptr) return nullptr;
  if (left->Kind == kindColumn && right->Kind == kindConstant) return left;
  if (right->Kind == kindColumn && left->Kind == kindConstant) return right;
  return nullptr;
}

bool TSimpleConditions::Current() const {
  for (const TTest& test : tests_) {
    // Tests that were not compiled hold no copy that could be out of date.
    if (!test.Compiled) continue;
    const TExpToken* constant = test.Constant;
    if (constant->DataType != test.ValueType || constant->IsNull != 0 || constant->Value() == nullptr ||
        constant->ValueCapacity() < test.ValueSize)
      return false;
    // Zeroed first because a value may fill only part of it: a 2-byte constant leaves six bytes
    // that must compare as zero. The comparison is by bits, so 0.0 replaced by -0.0 counts as a
    // change.
    uint64_t bits = 0;
    std::memcpy(&bits, constant->Value(), test.ValueSize);
    if (bits != test.ValueBits) return false;
  }
  return true;
}

// Expects a tree that ColumnOf accepts, as the column is used without a null check. Each return of
// false comes before the first write to the test, which is then left as it was.
bool TSimpleConditions::Compile(TTest& test, const TFieldDefinition& field) {
  const TExpToken* column = ColumnOf(test.Tree);
  const bool mirrored = column == test.Tree->Right;
  const TExpToken* constant = mirrored ? test.Tree->Left : test.Tree->Right;
  const uint8_t ct = column->DataType;
  const uint8_t kt = constant->DataType;
  // The column reads the field's bytes as they stand: the same type, whole.
  const size_t columnBytes = ValueBytes(ct);
  const size_t constantBytes = ValueBytes(kt);
  if (columnBytes == 0 || constantBytes == 0 || field.DataType != ct || field.PhysicalSize < columnBytes) return false;
  if (constant->IsNull != 0 || constant->Value() == nullptr ||
      constant->ValueCapacity() < static_cast<int32_t>(constantBytes))
    return false;
  // The pairs the evaluator orders by value, in its own order of choice.
  const uint8_t* value = constant->Value();
  const bool ctInteger = IsIntegerType(ct);
  const bool ktInteger = IsIntegerType(kt);
  if (ctInteger && ktInteger) {
    test.Kind = Domain::Integer;
    test.Integer = IntegerValue(kt, value);
  } else if (ct == dtFloat && kt == dtFloat) {
    test.Kind = Domain::Double;
    test.Double = Load<double>(value);
  } else if ((ct == dtFloat && ktInteger) || (kt == dtFloat && ctInteger)) {
    test.Kind = Domain::Float;
    test.Float = FloatValue(kt, value, false);
  } else if ((ct == dtDate && kt == dtDate) || (ct == dtTime && kt == dtTime)) {
    test.Kind = Domain::Integer;
    test.Integer = IntegerValue(kt, value);
  } else if ((ct == dtDate && kt == dtTimeStamp) || (ct == dtTimeStamp && kt == dtDate) ||
             (ct == dtTimeStamp && kt == dtTimeStamp)) {
    test.Kind = Domain::Float;
    test.DaysAsMilliseconds = ct == dtDate;
    // The side that is a date is scaled to milliseconds: the constant once here, the column in
    // Holds through DaysAsMilliseconds.
    test.Float = FloatValue(kt, value, kt == dtDate);
  } else {
    return false;
  }
  // Only a pointer into the expression tree, so the tree must outlive the test.
  test.Constant = constant;
  test.ValueType = kt;
  test.ValueSize = static_cast<uint8_t>(constantBytes);
  std::memcpy(&test.ValueBits, value, constantBytes);
  // Holds always puts the column first, so "10 > F" is stored as "F < 10".
  test.Op = mirrored ? Mirrored(test.Tree->Operator) : test.Tree->Operator;
  // Slot 0 answers for a column value below the constant, slot 1 for an equal one and slot 2 for
  // one above.
  for (int order = -1; order <= 1; ++order) test.Accepts[order + 1] = TestOrder(test.Op, order);
  test.Type = ct;
  test.Offset = field.Offset;
  test.Compiled = true;
  return true;
}

// Needs a compiled test. The byte at the field's offset is the NULL flag, with the value right
// behind it.
bool TSimpleConditions::Holds(const TTest& test, const uint8_t* record) {
  const uint8_t* stored = record + test.Offset;
  // A NULL field against a value: only "<>" holds.
  if (stored[0] == 0) return test.Op == opNotEqual;
  int order = 0;
  switch (test.Kind) {
    case Domain::Integer: order = ValueOrder(IntegerValue(test.Type, stored + 1), test.Integer); break;
    case Domain::Double: order = ValueOrder(Load<double>(stored + 1), test.Double); break;
    case Domain::Float:
      order = ValueOrder(FloatValue(test.Type, stored + 1, test.DaysAsMilliseconds), test.Float);
      break;
  }
  // For "F < 10" and a stored 7 the order is -1, which picks slot 0.
  return test.Accepts[order + 1];
}

}  // namespace korvex
