/*
 * Applies one operator to operand nodes that already hold their values and writes the answer into
 * a result node whose type is fixed beforehand. Comparisons reduce a type pair to an order below,
 * at or above zero, which TestOrder turns into a Boolean. Arithmetic passes a shared NULL check
 * first and then goes to the routine for division, modulo, dates or plain numbers, so those
 * routines read values without testing for NULL. Fixed-point values travel as integers multiplied
 * by kCurrencyScale, with 128-bit intermediates. Nothing is kept between calls, and a type pair
 * that no branch handles returns without a write.
 */
#include "engine/expressions/exp_operators.h"

#include <cmath>
#include <string>

#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "engine/expressions/exp_errors.h"
#include "engine/expressions/exp_value_io.h"

namespace korvex {

using namespace exp_io;

// Reads the value by its type alone and does not look at IsNull, so the callers here settle NULL
// before they call it.
long double exp_io::FloatOf(const TExpToken* node) { return TokenFloatValue(node->DataType, node->Value()); }

// Only the sign of the order matters: -1 satisfies <, <= and <>. A NaN gets order 0 from
// ValueOrder, so =, >= and <= hold for it. An operator code that is no comparison answers false.
bool TestOrder(uint8_t op, int order) {
  switch (op) {
    case opEqual: return order == 0;
    case opNotEqual: return order != 0;
    case opGreater: return order > 0;
    case opLess: return order < 0;
    case opGreaterEqual: return order >= 0;
    case opLessEqual: return order <= 0;
    default: return false;
  }
}

namespace {

using Int128 = __int128;

// Being 128 bits wide, it widens every product it enters, so a 64-bit value times the scale cannot
// wrap.
constexpr Int128 kScale = kCurrencyScale;
// 24 * 60 * 60 * 1000. As a double it makes a day count times this constant a floating-point
// product, where 32-bit integers would overflow after 24 days.
constexpr double kMSecsPerDayFloat = 86400000.0;

// a / b rounded half away from zero; b is not 0.
Int128 RoundedQuotient(Int128 a, Int128 b) {
  // The sign is set aside and magnitudes are divided, so both signs round alike: 7 / 2 gives 3
  // remainder 1, and 1 * 2 >= 2 lifts it to 4; -7 / 2 gives -4. With 5 / 4 the doubled remainder 2
  // stays below 4 and the quotient stays 1.
  const bool negative = (a < 0) != (b < 0);
  const Int128 ua = a < 0 ? -a : a;
  const Int128 ub = b < 0 ? -b : b;
  Int128 q = ua / ub;
  if ((ua % ub) * 2 >= ub) ++q;
  return negative ? -q : q;
}

// A result its type cannot hold fails; it never wraps.
[[noreturn]] void RaiseNumericOverflow(const TExpToken* result, const char* type, const char* what) {
  // The error carries the position of the result node. Callers put this call directly before their
  // store, without an else, and so rely on it not returning.
  RaiseExpressionError(static_cast<int16_t>(KORVEX_SQLEXEC), std::string("Numeric overflow in ") + type + " " + what,
                       result->Line, result->Column, std::string(), std::string());
}

// Stores a fixed-point result computed in 128 bits; beyond the 64-bit range
// the operation fails instead of wrapping.
void StoreCurrency(TExpToken* result, Int128 value, uint8_t scale, const char* what) {
  // The range has to be tested while the value is still 128 bits wide; the cast below would
  // silently drop the high bits.
  if (value > INT64_MAX || value < INT64_MIN) RaiseNumericOverflow(result, "BCD", what);
  WriteBcd(result, static_cast<Currency>(value), scale);
}

// Computations run in long double and are narrowed to double once, here, so intermediate steps do
// not each add a rounding.
void StoreFloat(TExpToken* result, long double value) { Write<double>(result, static_cast<double>(value)); }

// Keeps the low 32 bits by way of unsigned types: 4,294,967,297 (2^32 + 1) becomes 1. Date and
// time arithmetic uses it for the integer operand.
int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }
// Signed overflow is undefined in C++, unsigned is not: INT32_MAX + 1 comes out as INT32_MIN.
int32_t WrapAdd32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// ---- comparisons ------------------------------------------------------------------

void Compare(uint8_t op, const TExpToken* left, const TExpToken* right, uint32_t locale, TExpToken* result) {
  // The order of the branches matters: the NULL literal, then ordering of texts, then NULL flags,
  // and values by type pair last. The value branches may therefore assume two typed operands that
  // are not NULL.
  const uint8_t lt = left->DataType;
  const uint8_t rt = right->DataType;
  const bool ordering = op == opGreater || op == opLess || op == opGreaterEqual || op == opLessEqual;
  // The NULL literal equals NULL only: >= and <= hold as = does (IS NULL),
  // > and < for no value; texts included.
  if (lt == dtUnknown || rt == dtUnknown) {
    // An untyped operand counts as NULL whatever its flag says; a typed one counts only if its
    // flag is set. A column holding 5 compared with the literal gives false for = and true for <>.
    const bool bothNull = (lt == dtUnknown || left->IsNull) && (rt == dtUnknown || right->IsNull);
    bool value = false;
    switch (op) {
      case opEqual:
      case opGreaterEqual:
      case opLessEqual: value = bothNull; break;
      case opNotEqual: value = !bothNull; break;
      default: value = false; break;
    }
    // A comparison answers TRUE or FALSE even about NULL, so the result itself is never NULL.
    result->IsNull = 0;
    WriteBoolean(result, value);
    return;
  }
  // Ordering of texts reads the values whatever the NULL flags say.
  if (ordering && IsTextType(lt) && IsTextType(rt)) {
    result->IsNull = 0;
    // The 0 asks for the whole texts and false for a case-sensitive comparison.
    WriteBoolean(result, TestOrder(op, LocaleCompare(locale, Text(left), Text(right), 0, false)));
    return;
  }
  // Two NULLs are equal, so =, >= and <= hold; a NULL beside a value satisfies only <>.
  if (left->IsNull || right->IsNull) {
    const bool both = left->IsNull && right->IsNull;
    bool value = false;
    switch (op) {
      case opEqual: value = both; break;
      case opNotEqual: value = !both; break;
      case opGreaterEqual:
      case opLessEqual: value = both; break;
      default: value = false; break;
    }
    result->IsNull = 0;
    WriteBoolean(result, value);
    return;
  }
  int order = 0;
  // Only = and <> still get here with two texts, as the ordering operators returned above.
  if (IsTextType(lt) && IsTextType(rt)) {
    order = LocaleCompare(locale, Text(left), Text(right), 0, false);
  } else if (IsIntegerType(lt) && IsIntegerType(rt)) {
    order = ValueOrder(IntegerOf(left), IntegerOf(right));
  } else if (lt == dtFloat && rt == dtFloat) {
    // Exact as doubles: the wider type only costs a filter's every row.
    order = ValueOrder(Read<double>(left), Read<double>(right));
  } else if ((lt == dtFloat && IsIntegerType(rt)) || (rt == dtFloat && IsIntegerType(lt))) {
    // Where long double is wider than double, large integers keep their last digits:
    // 9,007,199,254,740,993 (2^53 + 1) still differs from the FLOAT 9,007,199,254,740,992.
    order = ValueOrder(FloatOf(left), FloatOf(right));
  } else if (lt == dtDecimal || rt == dtDecimal) {
    const TExpToken* other = lt == dtDecimal ? right : left;
    const bool leftIsBcd = lt == dtDecimal;
    if (other->DataType == dtDecimal) {
      // Both raw values carry the same factor kCurrencyScale, so they compare directly, whatever
      // Scale the nodes declare.
      order = ValueOrder(CurrencyOf(left), CurrencyOf(right));
    } else if (IsIntegerType(other->DataType)) {
      const Int128 bcd = leftIsBcd ? CurrencyOf(left) : CurrencyOf(right);
      // The integer is scaled up, not the BCD value down, which would lose its fraction: 2.5
      // against 2 compares 2.5 * scale with 2 * scale. The product needs 128 bits for large
      // integers.
      const Int128 scaled = Int128{IntegerOf(other)} * kScale;
      order = leftIsBcd ? ValueOrder(bcd, scaled) : ValueOrder(scaled, bcd);
    } else if (other->DataType == dtFloat) {
      const long double bcd = leftIsBcd ? CurrencyOf(left) : CurrencyOf(right);
      const long double scaled = FloatOf(other) * kCurrencyScale;
      // The operands go back into written order here, because the sign of the order decides > and
      // <.
      order = leftIsBcd ? ValueOrder(bcd, scaled) : ValueOrder(scaled, bcd);
    } else {
      return;
    }
  } else if ((lt == dtBoolean && (rt == dtBoolean || IsIntegerType(rt))) ||
             (rt == dtBoolean && IsIntegerType(lt))) {
    // Booleans can be equal or different but have no order; for >, < and the like the result stays
    // as it was.
    if (op != opEqual && op != opNotEqual) return;
    // Sides are compared by truth value, so TRUE equals 5. The 1 only means "different", which is
    // enough because just = and <> come this far.
    order = (IntegerOf(left) != 0) == (IntegerOf(right) != 0) ? 0 : 1;
  } else if (lt == dtDate && rt == dtDate) {
    order = ValueOrder(Read<int32_t>(left), Read<int32_t>(right));
  } else if (lt == dtDate && rt == dtTimeStamp) {
    // A date counts days and a timestamp milliseconds, so the date is scaled first: day 2 becomes
    // 172,800,000, its midnight.
    order = ValueOrder(Read<int32_t>(left) * kMSecsPerDayFloat, Read<double>(right));
  } else if (lt == dtTimeStamp && rt == dtDate) {
    order = ValueOrder(Read<double>(left), Read<int32_t>(right) * kMSecsPerDayFloat);
  } else if (lt == dtTime && rt == dtTime) {
    order = ValueOrder(Read<int32_t>(left), Read<int32_t>(right));
  } else if (lt == dtTimeStamp && rt == dtTimeStamp) {
    order = ValueOrder(Read<double>(left), Read<double>(right));
  } else if (IsBytesType(lt) && IsBytesType(rt)) {
    if (op != opEqual && op != opNotEqual) return;
    // The count is held within the left size and both buffers so that neither is read past its
    // end, and within 16 bits because the cast below would cut a larger one.
    const int32_t count =
        std::min({left->DataSize, left->ValueCapacity(), right->ValueCapacity(), int32_t{UINT16_MAX}});
    order = count <= 0 ? 0 : CompareByteRuns(left->Value(), right->Value(), static_cast<uint16_t>(count), false);
  } else {
    return;
  }
  result->IsNull = 0;
  WriteBoolean(result, TestOrder(op, order));
}

// ---- arithmetic -------------------------------------------------------------------------

void Concatenate(const TExpToken* left, const TExpToken* right, TExpToken* result) {
  // One byte is kept for the terminating zero. With a DataSize of 6 and enough capacity the room
  // is 5, and "abc" + "defg" becomes "abcde": the left text is served first and the right one gets
  // what remains.
  const int32_t room = std::min(result->DataSize, result->ValueCapacity()) - 1;
  // Negative room means that not even the terminator fits. With room 0 the code goes on and stores
  // an empty text.
  if (room < 0) return;
  const int32_t leftLength = std::min(TextLength(left), room);
  const int32_t rightLength = std::min(TextLength(right), room - leftLength);
  char* out = reinterpret_cast<char*>(result->Value());
  std::memmove(out, Text(left), static_cast<size_t>(leftLength));
  std::memmove(out + leftLength, Text(right), static_cast<size_t>(rightLength));
  out[leftLength + rightLength] = 0;
}

// Works in the unit of the moment, days for a date and milliseconds for a time or timestamp.
// 32-bit results wrap by way of WrapAdd32 and WrapSub32 and raise no error.
void DateTimeArithmetic(uint8_t op, const TExpToken* left, const TExpToken* right, TExpToken* result) {
  const uint8_t lt = left->DataType;
  const uint8_t rt = right->DataType;
  if (op == opAdd) {
    // Addition commutes, so the moment may stand on either side. For two moments the count is the
    // right one, which is no integer, and the test below ends the call.
    const TExpToken* moment = IsDateTimeType(lt) ? left : right;
    const TExpToken* count = moment == left ? right : left;
    if (!IsIntegerType(count->DataType)) return;
    if (moment->DataType == dtTimeStamp)
      StoreFloat(result, Read<double>(moment) + static_cast<long double>(IntegerOf(count)));
    else
      Write<int32_t>(result, WrapAdd32(Read<int32_t>(moment), Low32(IntegerOf(count))));
    return;
  }
  if (op != opSubtract) return;
  // Subtraction does not commute, so the left type decides; an integer minus a date ends in the
  // default branch.
  switch (lt) {
    case dtDate:
      if (rt == dtDate || IsIntegerType(rt))
        Write<int32_t>(result, WrapSub32(Read<int32_t>(left), rt == dtDate ? Read<int32_t>(right)
                                                                           : Low32(IntegerOf(right))));
      return;
    case dtTime:
      if (rt == dtTime || IsIntegerType(rt))
        Write<int32_t>(result, WrapSub32(Read<int32_t>(left), rt == dtTime ? Read<int32_t>(right)
                                                                           : Low32(IntegerOf(right))));
      return;
    case dtTimeStamp: {
      const long double stamp = Read<double>(left);
      switch (rt) {
        case dtTimeStamp: StoreFloat(result, stamp - Read<double>(right)); return;
        // The date is brought from days to milliseconds first: timestamp 90,000,000 minus day 1
        // leaves 3,600,000, one hour. A time is in milliseconds already and is subtracted as it
        // is.
        case dtDate: StoreFloat(result, stamp - Read<int32_t>(right) * static_cast<long double>(kMSecsPerDay)); return;
        case dtTime: StoreFloat(result, stamp - Read<int32_t>(right)); return;
        default:
          if (IsIntegerType(rt)) StoreFloat(result, stamp - static_cast<long double>(IntegerOf(right)));
          return;
      }
    }
    default:
      return;
  }
}

const char* OperationName(uint8_t op) {
  switch (op) {
    case opAdd: return "addition";
    case opSubtract: return "subtraction";
    case opMultiply: return "multiplication";
    default: return "division";
  }
}

// The operand types pick the path and with it the type written: BCD with FLOAT gives FLOAT, BCD
// with an integer or BCD gives BCD, otherwise FLOAT, LARGEINT and INTEGER in that order. The type
// of the result node has to agree with this choice, since the write does not check it.
void NumericArithmetic(uint8_t op, const TExpToken* left, const TExpToken* right, TExpToken* result) {
  const uint8_t lt = left->DataType;
  const uint8_t rt = right->DataType;
  if (!IsNumericType(lt) || !IsNumericType(rt)) return;
  if (lt == dtDecimal || rt == dtDecimal) {
    if (lt == dtFloat || rt == dtFloat) {
      const bool leftIsBcd = lt == dtDecimal;
      const long double bcd = CurrencyOf(leftIsBcd ? left : right);
      // The float is raised to the scale of the raw BCD value, so that sum and difference need
      // only one division by the scale at the end.
      const long double scaled = FloatOf(leftIsBcd ? right : left) * kCurrencyScale;
      const long double a = leftIsBcd ? bcd : scaled;
      const long double b = leftIsBcd ? scaled : bcd;
      switch (op) {
        case opAdd: StoreFloat(result, (a + b) / kCurrencyScale); break;
        case opSubtract: StoreFloat(result, (a - b) / kCurrencyScale); break;
        // The raw BCD value already brings the scale factor once, so the float enters unscaled:
        // (2.5 * scale) * 4 / scale = 10.
        case opMultiply: StoreFloat(result, bcd * FloatOf(leftIsBcd ? right : left) / kCurrencyScale); break;
        default: break;
      }
      return;
    }
    const Int128 a = lt == dtDecimal ? Int128{CurrencyOf(left)} : Int128{IntegerOf(left)};
    const Int128 b = rt == dtDecimal ? Int128{CurrencyOf(right)} : Int128{IntegerOf(right)};
    // When both sides are BCD, the left one's Scale is used for the result.
    const uint8_t scale = lt == dtDecimal ? left->Scale : right->Scale;
    const bool both = lt == dtDecimal && rt == dtDecimal;
    Int128 value = 0;
    switch (op) {
      case opAdd:
        // Only an integer operand is multiplied by the scale; a BCD value carries it already.
        value = (lt == dtDecimal ? a : a * kScale) + (rt == dtDecimal ? b : b * kScale);
        break;
      case opSubtract:
        value = (lt == dtDecimal ? a : a * kScale) - (rt == dtDecimal ? b : b * kScale);
        break;
      case opMultiply:
        // Two raw BCD values carry the scale twice, so one factor is divided out with rounding:
        // 1.5 * 2.5 is 1.5s * 2.5s / s = 3.75s. With an integer the factor is there only once and
        // the product is exact.
        value = both ? RoundedQuotient(a * b, kScale) : a * b;
        break;
      default:
        return;
    }
    StoreCurrency(result, value, scale, OperationName(op));
    return;
  }
  if (lt == dtFloat || rt == dtFloat) {
    const long double a = FloatOf(left);
    const long double b = FloatOf(right);
    switch (op) {
      case opAdd: StoreFloat(result, a + b); break;
      case opSubtract: StoreFloat(result, a - b); break;
      case opMultiply: StoreFloat(result, a * b); break;
      default: break;
    }
    return;
  }
  // All integer types are computed in 64 bits, so one set of overflow checks serves them; the
  // result range is tested afterwards.
  const int64_t a = IntegerOf(left);
  const int64_t b = IntegerOf(right);
  int64_t value = 0;
  bool overflow = false;
  switch (op) {
    case opAdd: overflow = __builtin_add_overflow(a, b, &value); break;
    case opSubtract: overflow = __builtin_sub_overflow(a, b, &value); break;
    case opMultiply: overflow = __builtin_mul_overflow(a, b, &value); break;
    default: return;
  }
  // 2,000,000,000 + 2,000,000,000 fits 64 bits: it is stored if either side is LARGEINT, but
  // raises an error for two INTEGERs.
  if (lt == dtLargeInt || rt == dtLargeInt) {
    if (overflow) RaiseNumericOverflow(result, "LARGEINT", OperationName(op));
    Write<int64_t>(result, value);
    return;
  }
  // The smaller integer types meet as INTEGER, whose range the result keeps.
  if (overflow || value < INT32_MIN || value > INT32_MAX) RaiseNumericOverflow(result, "INTEGER", OperationName(op));
  Write<int32_t>(result, static_cast<int32_t>(value));
}

// A quotient is FLOAT unless a BCD value meets an integer or another BCD value, so the integers 7
// / 2 give 3.5. A divisor of zero gives NULL, and so does a NaN.
void Divide(const TExpToken* left, const TExpToken* right, TExpToken* result) {
  const uint8_t lt = left->DataType;
  const uint8_t rt = right->DataType;
  if (!IsNumericType(lt) || !IsNumericType(rt)) return;
  if (lt == dtDecimal || rt == dtDecimal) {
    if (lt == dtFloat || rt == dtFloat) {
      if (lt == dtDecimal) {
        const long double divisor = FloatOf(right);
        if (divisor == 0 || std::isnan(divisor)) {
          result->IsNull = 1;
          return;
        }
        StoreFloat(result, CurrencyOf(left) / divisor / kCurrencyScale);
      } else {
        const Currency divisor = CurrencyOf(right);
        if (divisor == 0) {
          result->IsNull = 1;
          return;
        }
        // Dividing by the raw BCD value makes the quotient too small by the scale, which is
        // multiplied back: 10 / (2.5 * scale) * scale = 4.
        StoreFloat(result, FloatOf(left) / divisor * kCurrencyScale);
      }
      return;
    }
    const Int128 divisor = rt == dtDecimal ? Int128{CurrencyOf(right)} : Int128{IntegerOf(right)};
    if (divisor == 0) {
      result->IsNull = 1;
      return;
    }
    // The quotient must end up with one scale factor. BCD / BCD cancels it, so the dividend is
    // scaled once more; BCD / integer keeps it; integer / BCD needs two, one to cancel and one to
    // stay: 1 * s * s / 4s = 0.25s.
    Int128 value = 0;
    if (lt == dtDecimal && rt == dtDecimal)
      value = RoundedQuotient(Int128{CurrencyOf(left)} * kScale, divisor);
    else if (lt == dtDecimal)
      value = RoundedQuotient(Int128{CurrencyOf(left)}, divisor);
    else
      value = RoundedQuotient(Int128{IntegerOf(left)} * kScale * kScale, divisor);
    StoreCurrency(result, value, lt == dtDecimal ? left->Scale : right->Scale, "division");
    return;
  }
  const long double divisor = FloatOf(right);
  if (divisor == 0 || std::isnan(divisor)) {
    result->IsNull = 1;
    return;
  }
  StoreFloat(result, FloatOf(left) / divisor);
}

// The remainder takes the sign of the left operand, as C++ defines it: -7 MOD 3 is -1. Operands
// that are not integers leave the result alone.
void Modulo(const TExpToken* left, const TExpToken* right, TExpToken* result) {
  const uint8_t lt = left->DataType;
  const uint8_t rt = right->DataType;
  if (!IsIntegerType(lt) || !IsIntegerType(rt)) return;
  if (lt == dtLargeInt || rt == dtLargeInt) {
    const int64_t a = IntegerOf(left);
    const int64_t b = IntegerOf(right);
    if (b == 0) {
      result->IsNull = 1;
      return;
    }
    // x MOD -1 is 0; computing it would trap on the most negative value.
    Write<int64_t>(result, b == -1 ? 0 : a % b);
    return;
  }
  // Lossless, as LARGEINT was handled above and the other integer types fit 32 bits.
  const int32_t a = static_cast<int32_t>(IntegerOf(left));
  const int32_t b = static_cast<int32_t>(IntegerOf(right));
  if (b == 0) {
    result->IsNull = 1;
    return;
  }
  Write<int32_t>(result, b == -1 ? 0 : a % b);
}

}  // namespace

// A null pointer makes the call a no-op. Both operands must have been evaluated by now; nothing
// here evaluates them.
void ApplyBinaryOperator(uint8_t op, const TExpToken* left, const TExpToken* right, uint32_t locale,
                         TExpToken* result) {
  if (!left || !right || !result) return;
  switch (op) {
    case opEqual:
    case opNotEqual:
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
      Compare(op, left, right, locale, result);
      return;
    case opAnd:
      // AND and OR read the stored 16-bit truth value, where any non-zero value is TRUE, and do
      // not consult the NULL flags.
      WriteBoolean(result, Read<int16_t>(left) != 0 && Read<int16_t>(right) != 0);
      return;
    case opOr:
      WriteBoolean(result, Read<int16_t>(left) != 0 || Read<int16_t>(right) != 0);
      return;
    case opAdd:
    case opSubtract:
    case opMultiply:
    case opDivide:
    case opMod:
      break;
    default:
      return;
  }
  const uint8_t lt = left->DataType;
  const uint8_t rt = right->DataType;
  // Text addition is decided before the NULL check, so a NULL operand does not turn the result
  // into NULL here. A text with a non-text is left without a result.
  if (op == opAdd && (IsTextType(lt) || IsTextType(rt))) {
    if (IsTextType(lt) && IsTextType(rt)) Concatenate(left, right, result);
    return;
  }
  // This check serves Divide, Modulo, DateTimeArithmetic and NumericArithmetic, which do not test
  // the flags of their operands.
  if (left->IsNull || right->IsNull) {
    SetNull(result);
    return;
  }
  // Division and MOD are picked by operator before dates are looked at, so a date operand there
  // fails their type tests and nothing is written.
  if (op == opDivide) {
    Divide(left, right, result);
  } else if (op == opMod) {
    Modulo(left, right, result);
  } else if (IsDateTimeType(lt) || IsDateTimeType(rt)) {
    DateTimeArithmetic(op, left, right, result);
  } else {
    NumericArithmetic(op, left, right, result);
  }
}

void ApplyUnaryOperator(uint8_t op, const TExpToken* operand, TExpToken* result) {
  if (!operand || !result) return;
  // NOT tests the stored value without the NULL flag, and its answer is never NULL.
  if (op == opNot) {
    result->IsNull = 0;
    WriteBoolean(result, Read<int16_t>(operand) == 0);
    return;
  }
  if (op != opNegate && op != opPlusSign) return;
  if (operand->IsNull) {
    result->IsNull = 1;
    return;
  }
  // Unary plus shares the whole path and simply copies the value.
  const bool negate = op == opNegate;
  switch (operand->DataType) {
    case dtInteger:
    case dtDate:
    case dtTime: {
      // INT32_MIN has no positive counterpart in 32 bits. The test covers dtInteger only; dates
      // and times share the storage, and their negation wraps.
      if (negate && operand->DataType == dtInteger && Read<int32_t>(operand) == INT32_MIN)
        RaiseNumericOverflow(result, "INTEGER", "negation");
      const uint32_t value = static_cast<uint32_t>(Read<int32_t>(operand));
      Write<int32_t>(result, static_cast<int32_t>(negate ? 0u - value : value));
      break;
    }
    case dtSmallInt:
    case dtWord: {
      if (negate && operand->DataType == dtSmallInt && Read<int16_t>(operand) == INT16_MIN)
        RaiseNumericOverflow(result, "SMALLINT", "negation");
      // SMALLINT and WORD share 16 bits, so the unsigned form serves both: 5 negated becomes
      // 0xFFFB, which reads as -5 in a SMALLINT.
      const uint16_t value = Read<uint16_t>(operand);
      Write<uint16_t>(result, static_cast<uint16_t>(negate ? 0u - value : value));
      break;
    }
    case dtFloat:
    case dtTimeStamp: {
      const double value = Read<double>(operand);
      Write<double>(result, negate ? -value : value);
      break;
    }
    case dtDecimal: {
      // The sign is flipped on the raw scaled integer and the operand's Scale is kept, so no digit
      // is rounded.
      const uint64_t value = static_cast<uint64_t>(CurrencyOf(operand));
      WriteBcd(result, static_cast<Currency>(negate ? 0u - value : value), operand->Scale);
      break;
    }
    case dtLargeInt: {
      if (negate && Read<int64_t>(operand) == INT64_MIN) RaiseNumericOverflow(result, "LARGEINT", "negation");
      const uint64_t value = static_cast<uint64_t>(Read<int64_t>(operand));
      Write<int64_t>(result, static_cast<int64_t>(negate ? 0u - value : value));
      break;
    }
    default:
      break;
  }
}

// Note the parameter order: the right operand comes before the left one. Both share the NULL rule
// of Compare: two NULLs are equal, and a NULL differs from any text.
void ComparePartialStrings(uint8_t op, int32_t partialLength, bool caseInsensitive, uint32_t locale,
                           TExpToken* result, const TExpToken* right, const TExpToken* left) {
  if (!result || !left || !right || (op != opEqual && op != opNotEqual)) return;
  bool equal = false;
  if (left->IsNull || right->IsNull) {
    equal = left->IsNull && right->IsNull;
  } else if (left->DataType == dtUnknown) {
    equal = right->IsNull;
  } else if (right->DataType == dtUnknown) {
    equal = left->IsNull;
  } else if (IsTextType(left->DataType) && IsTextType(right->DataType)) {
    // With a partialLength of 2, "Smith" equals "Sm"; with 0 it does not.
    equal = LocaleCompare(locale, Text(left), Text(right), partialLength, caseInsensitive) == 0;
  } else {
    return;
  }
  result->IsNull = 0;
  WriteBoolean(result, op == opEqual ? equal : !equal);
}

}  // namespace korvex
