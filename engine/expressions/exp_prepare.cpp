/*
 * Turns an expression tree into a new tree that does less work per record, leaving the given one
 * unchanged. PrepareExpression hands its options to a Preparer, whose Prepare walks the tree
 * recursively and copies each node. Operands that read no column are folded: computed once by
 * EvaluateToConstant and, where ConvertNumericValue finds it exact, converted to the type they
 * will be compared with. Comparisons and LIKE patterns that end in wildcards become kindCompare
 * nodes with a prefix length. New children are hung in place by Attach and AttachArgument, which
 * also set their Parent.
 */
#include "engine/expressions/exp_prepare.h"

#include <cmath>
#include <cstring>

#include "engine/expressions/exp_operators.h"
#include "engine/expressions/exp_value_io.h"

namespace korvex {

using namespace exp_io;

namespace {

// Copies bytes instead of casting the pointer, because a value buffer need not be aligned for T.
template <typename T>
T ReadAt(const uint8_t* value) {
  T result{};
  std::memcpy(&result, value, sizeof(T));
  return result;
}

template <typename T>
void WriteAt(uint8_t* target, T value) {
  std::memcpy(target, &value, sizeof(T));
}

// The source as a whole number: integers as they are, floats and BCD
// truncated towards zero (saturated to 64 bits); `whole` tells whether
// nothing was cut.
int64_t SourceInteger(uint8_t type, const uint8_t* value, bool& overflow, bool& whole) {
  // The overflow flag is only ever set here, never cleared; ConvertNumericValue resets it before
  // calling.
  whole = true;
  switch (type) {
    case dtBoolean: return ReadAt<int16_t>(value) != 0 ? 1 : 0;
    case dtSmallInt: return ReadAt<int16_t>(value);
    case dtWord: return ReadAt<uint16_t>(value);
    case dtInteger: return ReadAt<int32_t>(value);
    case dtLargeInt: return ReadAt<int64_t>(value);
    case dtDecimal: {
      Currency c = 0;
      BcdValueToCurrency(value, c);
      // c is the value times kCurrencyScale. For 2.5 the remainder is not zero, so whole becomes
      // false, and the division below returns 2; -2.5 returns -2.
      whole = c % kCurrencyScale == 0;
      return c / kCurrencyScale;
    }
    case dtFloat: {
      const double f = ReadAt<double>(value);
      const long double t = std::trunc(static_cast<long double>(f));
      whole = t == f;
      // A NaN fails every comparison below and would reach the cast, whose result is undefined for
      // it, so it is caught first.
      if (std::isnan(f)) {
        overflow = true;
        whole = false;
        return 0;
      }
      // The bounds differ on purpose: 2^63 is one beyond INT64_MAX and must be refused, while
      // -2^63 is INT64_MIN itself and still fits.
      if (t >= 0x1.0p63L) {
        overflow = true;
        return INT64_MAX;
      }
      if (t < -0x1.0p63L) {
        overflow = true;
        return INT64_MIN;
      }
      return static_cast<int64_t>(t);
    }
    default:
      return 0;
  }
}

// Clamps to the range and records that it did: 40,000 for a SMALLINT returns 32,767 with overflow
// set. A flag that is already set stays set.
int64_t Saturate(int64_t value, int64_t low, int64_t high, bool& overflow) {
  if (value < low) {
    overflow = true;
    return low;
  }
  if (value > high) {
    overflow = true;
    return high;
  }
  return value;
}

bool IsNumericOrBoolean(uint8_t type) { return IsNumericType(type) || type == dtBoolean; }

}  // namespace

// Returns false, with target unwritten, for a type pair it does not convert. An overflow still
// returns true: target then holds the nearest limit, overflow is set and exact is false. The
// caller provides a target large enough for targetType.
bool ConvertNumericValue(uint8_t sourceType, const uint8_t* sourceValue, uint8_t targetType, uint8_t targetScale,
                         uint8_t* target, bool& overflow, bool* exact) {
  overflow = false;
  bool whole = true;
  bool same = true;
  switch (targetType) {
    case dtBoolean: {
      if (!IsIntegerType(sourceType) && sourceType != dtBoolean) return false;
      const int64_t value = SourceInteger(sourceType, sourceValue, overflow, whole);
      // The local same stays true here, so turning 5 into TRUE counts as exact.
      WriteAt<int16_t>(target, value != 0 ? 1 : 0);
      break;
    }
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt: {
      if (!IsNumericOrBoolean(sourceType)) return false;
      const int64_t value = SourceInteger(sourceType, sourceValue, overflow, whole);
      int64_t stored = value;
      if (targetType == dtSmallInt) {
        stored = Saturate(value, INT16_MIN, INT16_MAX, overflow);
        WriteAt<int16_t>(target, static_cast<int16_t>(stored));
      } else if (targetType == dtInteger) {
        stored = Saturate(value, INT32_MIN, INT32_MAX, overflow);
        WriteAt<int32_t>(target, static_cast<int32_t>(stored));
      } else if (targetType == dtWord) {
        // A SMALLINT keeps its 16 bits (-1 becomes 65,535).
        stored = sourceType == dtSmallInt ? static_cast<uint16_t>(value) : Saturate(value, 0, UINT16_MAX, overflow);
        WriteAt<uint16_t>(target, static_cast<uint16_t>(stored));
      } else {
        // SourceInteger has already saturated to 64 bits, so no further clamping is needed.
        WriteAt<int64_t>(target, value);
      }
      // Exact means nothing was cut, clamped or reinterpreted: 2.5 fails by whole, 40,000 stored
      // as 32,767 by the comparison, and so does a SMALLINT -1 stored as 65,535.
      same = whole && stored == value;
      break;
    }
    case dtFloat: {
      if (!IsNumericType(sourceType)) return false;
      long double value = 0;
      if (sourceType == dtDecimal) {
        Currency c = 0;
        BcdValueToCurrency(sourceValue, c);
        value = static_cast<long double>(c) / kCurrencyScale;
        WriteAt<double>(target, static_cast<double>(value));
        break;  // the nearest double is what a FLOAT column would hold
      }
      value = IsIntegerType(sourceType) ? static_cast<long double>(SourceInteger(sourceType, sourceValue, overflow, whole))
                                        : ReadAt<double>(sourceValue);
      const double stored = static_cast<double>(value);
      WriteAt<double>(target, stored);
      // Where long double is wider than double, this finds integers that a double cannot hold,
      // such as 2^53 + 1.
      same = stored == value;
      break;
    }
    case dtDecimal: {
      if (!IsNumericType(sourceType)) return false;
      Currency value = 0;
      if (sourceType == dtDecimal) {
        BcdValueToCurrency(sourceValue, value);
      } else if (sourceType == dtFloat) {
        const long double scaled = static_cast<long double>(ReadAt<double>(sourceValue)) * kCurrencyScale;
        const long double rounded = std::round(scaled);
        // The range is tested before the cast to 64 bits, which would be undefined beyond it. A
        // NaN is stored as 0, other values as the limit on their side.
        if (std::isnan(scaled) || rounded >= 0x1.0p63L || rounded < -0x1.0p63L) {
          overflow = true;
          value = std::isnan(scaled) ? 0 : (rounded > 0 ? INT64_MAX : INT64_MIN);
          same = false;
        } else {
          value = static_cast<Currency>(rounded);
          // A decimal such as 0.1 has no exact double, so its scaled value may miss the whole
          // number by a hair. The tolerance, relative above 1 and 1e-9 below it, lets it count as
          // exact all the same.
          same = std::fabs(scaled - rounded) <= 1e-9L * std::max(1.0L, std::fabs(scaled));
        }
      } else {
        // A LARGEINT times the scale can exceed 64 bits, so the product is formed in 128 bits and
        // checked before narrowing.
        const __int128 scaled = static_cast<__int128>(SourceInteger(sourceType, sourceValue, overflow, whole)) * kCurrencyScale;
        if (scaled > INT64_MAX || scaled < INT64_MIN) {
          overflow = true;
          value = scaled > 0 ? INT64_MAX : INT64_MIN;
        } else {
          value = static_cast<Currency>(scaled);
        }
      }
      CurrencyToBcdValue(value, kDecimalPrecision, targetScale, target);
      // The stored bytes are read back to find digits that targetScale could not hold: if 1.25
      // does not return as 1.25, the conversion is not exact.
      Currency back = 0;
      BcdValueToCurrency(target, back);
      same = same && !overflow && back == value;
      break;
    }
    case dtDate: {
      if (sourceType != dtTimeStamp) return false;
      const double msecs = std::round(ReadAt<double>(sourceValue));
      // Rounding down keeps moments before day 0 on their own day: -1 millisecond belongs to day
      // -1, while truncation would give day 0.
      const double days = std::floor(msecs / kMSecsPerDay);
      // Written as a negated range test so that a NaN, which fails both comparisons, also lands in
      // the overflow branch.
      if (!(days >= INT32_MIN && days <= INT32_MAX)) {
        overflow = true;
        WriteAt<int32_t>(target, days > 0 ? INT32_MAX : INT32_MIN);
        same = false;
        break;
      }
      WriteAt<int32_t>(target, static_cast<int32_t>(days));
      // Only midnight converts exactly: 86,400,001 is stored as day 1, but multiplies back to
      // 86,400,000.
      same = days * kMSecsPerDay == ReadAt<double>(sourceValue);
      break;
    }
    case dtTimeStamp:
      if (sourceType != dtDate) return false;
      WriteAt<double>(target, static_cast<double>(ReadAt<int32_t>(sourceValue)) * kMSecsPerDay);
      break;
    default:
      return false;
  }
  if (exact) *exact = same && !overflow;
  return true;
}

// True when all that follows the fixed prefix is one run of wildcards: "ab%" and "ab%%" qualify,
// "a%b%" and "ab" do not. The caller can then replace the pattern by a prefix comparison.
bool HasTrailingWildcard(const char* text, char wildcard, char escape) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length == 0) return false;
  // A text that begins with the wildcard has no prefix, so it qualifies only if it holds nothing
  // else: "%%" does, "%a%" does not.
  if (text[0] == wildcard && wildcard != escape) {
    for (size_t i = 0; i < length; ++i)
      if (text[i] != wildcard) return false;
    return true;
  }
  // An escape of 0 means there is none; the comparison with '*' passes that.
  const auto escaped = [&](size_t i) { return escape != 0 && i > 0 && text[i - 1] == escape; };
  if (text[length - 1] != wildcard || escaped(length - 1)) return false;
  // A wildcard before the last character is accepted only if another follows it, which makes the
  // run reach the end of the text.
  for (size_t i = 0; i + 1 < length; ++i)
    if (text[i] == wildcard && !escaped(i) && text[i + 1] != wildcard) return false;
  return true;
}

// The reference supplies only type, scale and size; its value is not read. The caller owns the
// returned node.
ExpressionPtr EvaluateToConstant(const TExpToken* reference, TExpToken* expression, const void* recordBuffer,
                                 void* owner, uint32_t locale, TFieldCallback fieldCallback) {
  ExpressionPtr constant = NewExpressionNode();
  constant->Kind = kindConstant;
  constant->Text = expression->Text;
  constant->Line = expression->Line;
  constant->Column = expression->Column;
  constant->Query = expression->Query;
  // The result is computed into the expression node itself, so the tree passed in is changed. Fold
  // therefore hands over a working copy.
  EvaluateExpression(expression, recordBuffer, owner, locale, fieldCallback);
  constant->AssignValue(*expression);
  // The NULL literal stays untyped: it compares as NULL, never as a value.
  if (constant->DataType == dtString || constant->DataType == dtUnknown || constant->DataType == reference->DataType)
    return constant;
  // A Boolean meets a number by its truth value (Qty = TRUE holds for any
  // non-zero Qty); as the number 1 it would match only 1.
  if (constant->DataType == dtBoolean) return constant;
  // A NULL has no value to convert and goes straight on to take the reference's type.
  if (!constant->IsNull) {
    uint8_t converted[kDecimalSize] = {};
    bool overflow = false;
    bool exact = false;
    if (!ConvertNumericValue(constant->DataType, constant->Value(), reference->DataType, reference->Scale, converted,
                             overflow, &exact))
      return constant;  // a pair the checker keeps away from constants
    // For an INTEGER reference 2.5 stays 2.5, because as 2 it would match records holding 2.
    // 3,000,000,000 also stays as it is, with OutOfRange set.
    if (!exact) {
      // The reference's type cannot hold it: compare by value instead.
      constant->OutOfRange = overflow ? 1 : 0;
      return constant;
    }
    // The size is held within the local buffer, since the copy below reads that many bytes from
    // it.
    const int32_t size = std::clamp(reference->DataSize, 0, kDecimalSize);
    EnsureCapacity(constant.get(), size);
    std::memcpy(constant->Value(), converted, static_cast<size_t>(size));
  }
  // Type and scale change only now, with the converted bytes in place; the returns above leave the
  // constant in its own type.
  constant->DataType = reference->DataType;
  constant->SubType = reference->SubType;
  constant->Scale = reference->Scale;
  if (reference->DataSize > 0) constant->SetDataSize(reference->DataSize);
  return constant;
}

namespace {

// Carries the options of one run. Its methods are const and hand out new nodes that the receiver
// owns.
struct Preparer {
  void* owner;
  TFieldCallback callback;
  bool noPartial;
  bool caseInsensitive;
  uint32_t locale;

  // The expression is computed in its prepared form, so that a comparison
  // inside it honours the compare options as it does standing alone; the
  // tree passed in stays untouched.
  ExpressionPtr Fold(const TExpToken* reference, const TExpToken* expression) const {
    ExpressionPtr work;
    // Prepare sends a unary node without columns back to Fold, so calling it here would never end.
    // The node is copied instead and only its operand is prepared.
    if (expression->Kind == kindUnary) {
      work = CopyOf(expression);
      Attach(work.get(), work->Left, Prepare(expression->Left));
    } else {
      work = Prepare(expression);
    }
    // Prepare gives null for a node kind it does not know; the plain copy keeps such an expression
    // computable.
    if (!work) work = CopyExpression(expression);
    // No record is passed, because an expression is folded only when it reads no column.
    return EvaluateToConstant(reference, work.get(), nullptr, owner, locale, callback);
  }

  // An operand: prepared when it reads a column, otherwise folded to `type`.
  ExpressionPtr Operand(const TExpToken* operand, const TExpToken* type) const {
    if (!operand) return nullptr;
    if (ExpressionHasFields(operand) || operand->Kind == kindColumn) return Prepare(operand);
    return Fold(type, operand);
  }

  // Copies a single node without its children. The links are cleared because the source tree still
  // owns those nodes; the caller attaches prepared ones.
  static ExpressionPtr CopyOf(const TExpToken* node) {
    ExpressionPtr copy = NewExpressionNode();
    copy->Assign(*node);
    copy->Line = node->Line;
    copy->Column = node->Column;
    copy->CustomFunction = node->CustomFunction;
    copy->Left = nullptr;
    copy->Right = nullptr;
    copy->Parent = nullptr;
    copy->Arguments.clear();
    return copy;
  }

  // Takes over the child and overwrites the slot without freeing what was there, so an old child
  // has to be freed or moved out first.
  static void Attach(TExpToken* parent, TExpToken*& slot, ExpressionPtr child) {
    slot = child.release();
    if (slot) slot->Parent = parent;
  }

  // CopyOf leaves the argument list empty, so callers fill it from index 0 upwards.
  static void AttachArgument(TExpToken* parent, size_t i, ExpressionPtr child) {
    TExpToken* node = child.release();
    if (node) node->Parent = parent;
    parent->SetArgument(i, node);
  }

  static ExpressionPtr TrueConstant() {
    ExpressionPtr constant = NewExpressionNode();
    constant->Kind = kindConstant;
    constant->Text = "TRUE";
    constant->DataType = dtBoolean;
    // A Boolean value is stored in 16 bits.
    constant->SetDataSize(2);
    WriteBoolean(constant.get(), true);
    return constant;
  }

  // Compared with this constant, a value is equal exactly when it is NULL itself, which is how
  // Like expresses IS NULL and IS NOT NULL.
  static ExpressionPtr NullConstant() {
    ExpressionPtr constant = NewExpressionNode();
    constant->Kind = kindConstant;
    constant->Text = "NULL";
    constant->IsNull = 1;
    return constant;
  }

  // "=" holds for every record, "<>" for none.
  static void MakeConstantComparison(TExpToken* node, uint8_t op) {
    // The node is reused in place. Its old children are freed first, as Attach would only
    // overwrite the pointers, and then it becomes TRUE = TRUE or TRUE <> TRUE.
    FreeExpression(node->Left);
    FreeExpression(node->Right);
    for (TExpToken*& argument : node->Arguments) FreeExpression(argument);
    node->Arguments.clear();
    node->Kind = kindBinary;
    node->Operator = op;
    node->PartialLength = 0;
    node->CaseInsensitive = 0;
    Attach(node, node->Left, TrueConstant());
    Attach(node, node->Right, TrueConstant());
  }

  // The size includes the terminating zero. The length must not exceed the current text.
  static void CutText(TExpToken* constant, int32_t length) {
    constant->SetDataSize(length + 1);
    constant->Value()[length] = 0;
  }

  ExpressionPtr Comparison(const TExpToken* n) const {
    ExpressionPtr copy = CopyOf(n);
    // Set only when the left side converts the case of a column and the right side applies the
    // same conversion; two different conversions give 0.
    copy->CaseInsensitive = IsCaseConversionOfField(n->Left) && IsCaseConversion(n->Right) &&
                                    n->Left->Operator == n->Right->Operator
                                ? 1
                                : 0;
    Attach(copy.get(), copy->Left, Prepare(n->Left));
    // A right side without columns is folded to the type of the left one, so the conversion is
    // done once and not for each record.
    Attach(copy.get(), copy->Right, Operand(n->Right, n->Left));
    TExpToken* right = copy->Right;
    if ((n->Operator != opEqual && n->Operator != opNotEqual) || !right || right->Kind != kindConstant ||
        right->DataType != dtString)
      return copy;
    const char* text = Text(right);
    // For = and <> the wildcard is '*', and it has no escape character.
    const bool trailing = HasTrailingWildcard(text, '*', 0);
    if (!caseInsensitive && !trailing) return copy;
    copy->Kind = kindCompare;
    // From here on the flag follows the caller's option and replaces what was derived from the
    // case conversions above.
    copy->CaseInsensitive = caseInsensitive ? 1 : 0;
    copy->PartialLength = 0;
    // With a PartialLength of 0 the whole texts are compared; under noPartial a trailing '*' is
    // thus an ordinary character.
    if (!trailing || noPartial) return copy;
    int32_t kept = TextLength(right);
    while (kept > 0 && text[kept - 1] == '*') --kept;
    // The text was nothing but stars. A PartialLength of 0 would mean the whole text, so this case
    // needs a comparison of its own.
    if (kept == 0) {
      MakeConstantComparison(copy.get(), n->Operator);
      return copy;
    }
    // "Sm**" leaves 2 characters: the text is cut to "Sm" and compared over its first 2. The local
    // text points into this constant, so it is not used after the cut.
    copy->PartialLength = kept;
    CutText(right, kept);
    return copy;
  }

  // Argument 0 is the tested value, 1 the pattern and 2 the optional escape. The result stays a
  // LIKE node unless the pattern is a constant text with a plain prefix.
  ExpressionPtr Like(const TExpToken* n) const {
    ExpressionPtr copy = CopyOf(n);
    const TExpToken* value = n->GetArgument(0);
    const TExpToken* pattern = n->GetArgument(1);
    copy->CaseInsensitive =
        IsCaseConversionOfField(value) && IsCaseConversion(pattern) && value->Operator == pattern->Operator ? 1 : 0;
    AttachArgument(copy.get(), 0, Prepare(value));
    AttachArgument(copy.get(), 1, Operand(pattern, value));
    char escape = 0;
    if (const TExpToken* escapeArgument = n->GetArgument(2)) {
      AttachArgument(copy.get(), 2, Prepare(escapeArgument));
      const TExpToken* prepared = copy->GetArgument(2);
      // The escape is taken from the prepared copy, where a constant expression has already been
      // computed, and only its first byte counts.
      escape = prepared && prepared->Value() ? static_cast<char>(prepared->Value()[0]) : 0;
    }
    TExpToken* newPattern = copy->GetArgument(1);
    if (!newPattern || newPattern->Kind != kindConstant || newPattern->DataType != dtString) return copy;
    const char* text = Text(newPattern);
    // A pattern holding its escape character stays a LIKE match: a prefix
    // compare could not honour the escapes.
    if (std::strchr(text, '_') || (escape != 0 && std::strchr(text, escape)) || !HasTrailingWildcard(text, '%', escape))
      return copy;
    const uint8_t op = n->Operator == opLike ? opEqual : opNotEqual;
    copy->Kind = kindCompare;
    copy->Operator = op;
    // The two nodes move from the argument list to Left and Right, so clearing the list must not
    // free them. Only the escape, which has no further use, is freed.
    Attach(copy.get(), copy->Left, ExpressionPtr(copy->Arguments[0]));
    Attach(copy.get(), copy->Right, ExpressionPtr(copy->Arguments[1]));
    if (copy->Arguments.size() > 2) FreeExpression(copy->Arguments[2]);
    copy->Arguments.clear();
    // The node was moved, not copied, so text still points at its value: "ab%%" leaves 2.
    int32_t kept = TextLength(copy->Right);
    while (kept > 0 && text[kept - 1] == '%') --kept;
    if (kept == 0) {
      // LIKE '%' holds for every value but NULL: the value IS NOT NULL (and
      // NOT LIKE '%' IS NULL), as the LIKE match answers.
      copy->Kind = kindBinary;
      copy->Operator = op == opEqual ? opNotEqual : opEqual;
      copy->CaseInsensitive = 0;
      FreeExpression(copy->Right);
      Attach(copy.get(), copy->Right, NullConstant());
      return copy;
    }
    copy->PartialLength = kept;
    CutText(copy->Right, kept);
    return copy;
  }

  ExpressionPtr ListOrRange(const TExpToken* n) const {
    ExpressionPtr copy = CopyOf(n);
    const TExpToken* tested = n->GetArgument(0);
    // The flag needs every entry to use the case conversion of the tested column; one that differs
    // clears it for the whole list.
    bool sameCase = IsCaseConversionOfField(tested) && n->Arguments.size() > 1;
    for (size_t i = 1; i < n->Arguments.size() && sameCase; ++i)
      sameCase = IsCaseConversion(n->Arguments[i]) && n->Arguments[i]->Operator == tested->Operator;
    copy->CaseInsensitive = sameCase ? 1 : 0;
    AttachArgument(copy.get(), 0, Prepare(tested));
    // Each entry without columns is folded to the type of the tested value, as the right side of a
    // comparison is.
    for (size_t i = 1; i < n->Arguments.size(); ++i) AttachArgument(copy.get(), i, Operand(n->Arguments[i], tested));
    return copy;
  }

  // Returns a new tree owned by the caller, or null for a null node or an unknown kind.
  ExpressionPtr Prepare(const TExpToken* n) const {
    if (!n) return nullptr;
    switch (n->Kind) {
      case kindUnary: {
        // The node is its own reference here, so the folded constant keeps the type of its result.
        if (!ExpressionHasFields(n->Left)) return Fold(n, n);
        ExpressionPtr copy = CopyOf(n);
        Attach(copy.get(), copy->Left, Prepare(n->Left));
        return copy;
      }
      case kindBinary: {
        if (IsComparisonOperator(n->Operator)) return Comparison(n);
        ExpressionPtr copy = CopyOf(n);
        // Each side is its own reference: an arithmetic operand must keep its type and not take
        // that of its neighbour.
        Attach(copy.get(), copy->Left, Operand(n->Left, n->Left));
        Attach(copy.get(), copy->Right, Operand(n->Right, n->Right));
        return copy;
      }
      case kindExtended:
        switch (n->Operator) {
          case opLike:
          case opNotLike:
            return Like(n);
          case opInSubQuery:
          case opNotInSubQuery: {
            ExpressionPtr copy = CopyOf(n);
            for (size_t i = 0; i < n->Arguments.size(); ++i) AttachArgument(copy.get(), i, Prepare(n->Arguments[i]));
            return copy;
          }
          default:
            return ListOrRange(n);
        }
      case kindColumn:
      case kindConstant:
        return CopyOf(n);
      case kindFunction: {
        ExpressionPtr copy = CopyOf(n);
        for (size_t i = 0; i < n->Arguments.size(); ++i) {
          const TExpToken* argument = n->Arguments[i];
          // The WHEN and THEN lists of CASE are walked by CASE itself.
          const bool list = argument && argument->Kind == kindFunction &&
                            (argument->Operator == fnCaseWhen || argument->Operator == fnCaseThen);
          // A list goes to Prepare so that it stays a function node; Operand would fold one
          // without columns into a single constant.
          AttachArgument(copy.get(), i, list ? Prepare(argument) : Operand(argument, argument));
        }
        return copy;
      }
      default:
        return nullptr;
    }
  }
};

}  // namespace

// The locale serves only the folding done here; it is not stored in the prepared tree.
ExpressionPtr PrepareExpression(const TExpToken* tree, void* owner, TFieldCallback fieldCallback, bool noPartialCompare,
                                bool caseInsensitive, uint32_t locale) {
  const Preparer preparer{owner, fieldCallback, noPartialCompare, caseInsensitive, locale};
  return preparer.Prepare(tree);
}

}  // namespace korvex
