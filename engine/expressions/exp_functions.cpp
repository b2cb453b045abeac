/*
 * Computes function nodes of an expression tree. EvaluateFunction picks a helper by the node's
 * operator code; the helper evaluates the arguments it needs, which leaves their results in the
 * argument nodes, and then writes its own result into the function node. EvaluateExpression has
 * cleared IsNull beforehand, so a helper sets it only for a NULL result. Text results are sized
 * first, filled next and terminated last, and an empty one becomes NULL. Conditional functions
 * evaluate only the branch they choose. The random generator is shared by the whole process behind
 * a lock.
 */
#include "engine/expressions/exp_functions.h"

#include <cfenv>
#include <cmath>
#include <ctime>
#include <mutex>
#include <random>

#include "engine/values/date_arithmetic.h"
#include "engine/values/engine_errors.h"
#include "engine/values/locale_compare.h"
#include "engine/values/number_utils.h"
#include "engine/values/text_primitives.h"
#include "engine/expressions/exp_errors.h"
#include "engine/expressions/exp_operators.h"
#include "engine/expressions/exp_value_io.h"
#include "platform/os/system_info.h"
#include "platform/os/clock.h"

namespace korvex {

using namespace exp_io;

// ---- the process's random generator ------------------------------------------------

namespace {

// Guards the generator's state, which each draw changes. Generator() does not take the lock
// itself, so its callers must hold it until the draw is done.
std::mutex g_randomLock;

// Built and seeded on the first call, then kept for the life of the process. It is returned by
// reference so that successive draws advance one shared sequence.
std::mt19937_64& Generator() {
  static std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  return generator;
}

}  // namespace

double RandomFraction() {
  std::lock_guard<std::mutex> lock(g_randomLock);
  // The shift keeps the upper 53 of 64 bits, as many as a double holds exactly. The largest result
  // is (2^53 - 1) / 2^53, so rounding can never produce 1.0.
  return static_cast<double>(Generator()() >> 11) * 0x1.0p-53;
}

int64_t RandomBelow(int64_t range) {
  // The distribution needs a lower bound not above its upper one, so an empty range is answered
  // before it is built. Both its bounds are inclusive: a range of 6 draws from 0 to 5.
  if (range < 1) return 0;
  std::lock_guard<std::mutex> lock(g_randomLock);
  return std::uniform_int_distribution<int64_t>(0, range - 1)(Generator());
}

namespace {

// Longest text a text function builds; counts that would go beyond are cut.
constexpr int64_t kMaxTextResult = 1 << 20;

// Evaluates argument i in place and hands back its node. A null result means the argument is
// absent, which each caller has to test for before reading a value.
TExpToken* Evaluated(TExpToken* node, size_t i, const TEvalContext& context) {
  TExpToken* argument = node->GetArgument(i);
  if (argument) EvaluateExpression(argument, context);
  return argument;
}

// Looks only for a missing argument, which counts as 0; IsNull is not consulted.
int32_t IntegerArgument(const TExpToken* argument) {
  return argument ? TokenIntegerValue(argument->DataType, argument->Value()) : 0;
}

// Room for a text result of `length` characters; the node's DataSize
// becomes length + 1.
char* TextResult(TExpToken* node, int64_t length) {
  // The size must be set before Value() is fetched, because growing the buffer can move it. For
  // the same reason a pointer taken from the node earlier must not be used afterwards.
  node->SetDataSize(static_cast<int32_t>(length + 1));
  return reinterpret_cast<char*>(node->Value());
}

// Ends a text result: an empty one is NULL.
void FinishText(TExpToken* node, char* out, int64_t length) {
  out[length] = 0;
  if (length == 0) node->IsNull = 1;
}

// Copies exactly `length` characters, so the text may be a slice with no terminator of its own.
// FinishText adds the zero and turns a length of 0 into NULL.
void SetText(TExpToken* node, const char* text, int64_t length) {
  char* out = TextResult(node, length);
  std::memmove(out, text, static_cast<size_t>(length));
  FinishText(node, out, length);
}

// ---- text functions --------------------------------------------------------------------

void CaseConversion(TExpToken* node, const TEvalContext& context, bool upper) {
  TExpToken* source = Evaluated(node, 0, context);
  if (!source) return;
  // The conversion works in place on the node's own Value, so the argument keeps its original
  // letters.
  node->AssignValue(*source);
  if (node->DataSize <= 0 || !node->Value()) return;
  // The case functions get no length and rely on the terminator. It is forced onto the last byte
  // that both DataSize and the buffer's capacity allow, so that they stop inside the buffer.
  node->Value()[std::min(node->DataSize, node->ValueCapacity()) - 1] = 0;
  char* text = reinterpret_cast<char*>(node->Value());
  if (upper)
    LocaleUpperCase(context.Locale, text);
  else
    LocaleLowerCase(context.Locale, text);
}

// Positions count from 1, and a start below 1 is taken as 1 without shortening the count. For
// 'abcdef' with start 3 and count 2, four characters remain from the start, the count cuts that to
// 2, and the copy from offset 2 gives 'cd'.
void Substring(TExpToken* node, const TEvalContext& context) {
  TExpToken* source = Evaluated(node, 0, context);
  TExpToken* startArgument = Evaluated(node, 1, context);
  if (!source) return;
  const int64_t length = TextLength(source);
  const int64_t start = std::max<int64_t>(1, IntegerArgument(startArgument));
  int64_t count = length - start + 1;
  if (node->GetArgument(2)) count = std::min<int64_t>(count, IntegerArgument(Evaluated(node, 2, context)));
  count = std::max<int64_t>(count, 0);
  // With start 10 in a 6-character text the count comes out as -3 and is raised to 0. The offset
  // is then 0 as well, so no pointer past the text is formed, and the result is NULL.
  SetText(node, Text(source) + (count > 0 ? start - 1 : 0), count);
}

// The arguments are stored as searched text, replacement, then the text to work on. One pass
// measures the result so that the buffer can be sized once, and a second pass with the same
// matching writes it. Matching is bytewise and resumes after each replaced piece, so inserted text
// is not searched again.
void Replace(TExpToken* node, const TEvalContext& context) {
  const TExpToken* text = Evaluated(node, 2, context);
  const TExpToken* replacement = Evaluated(node, 1, context);
  const TExpToken* searched = Evaluated(node, 0, context);
  if (!text || !replacement || !searched) return;
  const char* c = Text(text);
  const char* a = Text(searched);
  const char* b = Text(replacement);
  const int64_t cLength = TextLength(text);
  const int64_t aLength = TextLength(searched);
  const int64_t bLength = TextLength(replacement);
  // An empty searched text would match everywhere without moving forward and the loops would not
  // end. Replacing a text by itself changes nothing. Both cases copy the text as it is.
  if (aLength == 0 || (aLength == bLength && std::memcmp(a, b, static_cast<size_t>(aLength)) == 0)) {
    SetText(node, c, cLength);
    return;
  }
  int64_t resultLength = 0;
  // For 'aXa' with 'a' replaced by 'bb', this counts 2 + 1 + 2 = 5 characters.
  for (int64_t i = 0; i < cLength;) {
    if (i + aLength <= cLength && std::memcmp(c + i, a, static_cast<size_t>(aLength)) == 0) {
      resultLength += bLength;
      i += aLength;
    } else {
      ++resultLength;
      ++i;
    }
  }
  resultLength = std::min(resultLength, kMaxTextResult);
  char* out = TextResult(node, resultLength);
  int64_t written = 0;
  for (int64_t i = 0; i < cLength && written < resultLength;) {
    if (i + aLength <= cLength && std::memcmp(c + i, a, static_cast<size_t>(aLength)) == 0) {
      // When the result was cut to the limit, the last replacement may fit only in part, so just
      // the remaining room is filled.
      const int64_t n = std::min(bLength, resultLength - written);
      std::memcpy(out + written, b, static_cast<size_t>(n));
      written += n;
      i += aLength;
    } else {
      out[written++] = c[i++];
    }
  }
  FinishText(node, out, written);
}

// Missing arguments and a NULL text give 0 rather than NULL.
void PositionOrOccurs(TExpToken* node, const TEvalContext& context, bool occurs) {
  const TExpToken* sub = Evaluated(node, 0, context);
  const TExpToken* text = Evaluated(node, 1, context);
  int32_t value = 0;
  if (sub && text && !text->IsNull) value = occurs ? PCharOccurs(Text(sub), Text(text)) : PCharPos(Text(sub), Text(text));
  Write<int32_t>(node, value);
}

void Trim(TExpToken* node, const TEvalContext& context) {
  // The character to trim is taken from the argument's stored Value without evaluating it, so it
  // must already be there. Only its first byte is used.
  const TExpToken* character = node->GetArgument(0);
  const TExpToken* source = Evaluated(node, 1, context);
  if (!character || !source) return;
  const char trimmed = character->Value() ? static_cast<char>(character->Value()[0]) : 0;
  const char* text = Text(source);
  int64_t first = 0;
  int64_t last = TextLength(source);
  // Each loop is skipped only for the operator that trims the opposite end, so trimming both ends
  // runs both. With 'x' and 'xxaxx', first stops at 2 and last at 3, leaving 'a'. A text made up
  // entirely of the character ends with first equal to last and becomes NULL.
  if (trimmed != 0) {
    if (node->Operator != fnTrimTrailing)
      while (first < last && text[first] == trimmed) ++first;
    if (node->Operator != fnTrimLeading)
      while (last > first && text[last - 1] == trimmed) --last;
  }
  SetText(node, text + first, last - first);
}

void LeftOrRight(TExpToken* node, const TEvalContext& context, bool left) {
  const TExpToken* source = Evaluated(node, 0, context);
  const TExpToken* countArgument = Evaluated(node, 1, context);
  if (!source) return;
  const int64_t length = TextLength(source);
  // The count is held between 0 and the text's length, which keeps the offset below from going
  // negative. For 'abcde' and 2, RIGHT starts at offset 3 and gives 'de'; a count of 9 gives the
  // whole text.
  const int64_t count = std::min<int64_t>(std::max(0, IntegerArgument(countArgument)), length);
  SetText(node, Text(source) + (left ? 0 : length - count), count);
}

void Repeat(TExpToken* node, const TEvalContext& context) {
  const TExpToken* source = Evaluated(node, 0, context);
  const TExpToken* countArgument = Evaluated(node, 1, context);
  if (!source) return;
  const int64_t length = TextLength(source);
  int64_t count = std::max(0, IntegerArgument(countArgument));
  // Cuts the count to whole copies within the limit: a 3-character text repeats at most 1048576 /
  // 3 = 349525 times. The length test also avoids a division by zero.
  if (length > 0) count = std::min(count, kMaxTextResult / length);
  char* out = TextResult(node, length * count);
  const char* text = Text(source);
  for (int64_t i = 0; i < count; ++i) std::memcpy(out + i * length, text, static_cast<size_t>(length));
  FinishText(node, out, length * count);
}

void Concat(TExpToken* node, const TEvalContext& context) {
  const TExpToken* a = Evaluated(node, 0, context);
  const TExpToken* b = Evaluated(node, 1, context);
  if (!a || !b) return;
  // The two sizes each include a terminator and the result needs one: 'ab' (3) and 'cde' (4) give
  // 6. The node must have its size before the operator writes the joined text into it.
  node->SetDataSize(std::max(1, a->DataSize + b->DataSize - 1));
  node->Scale = 0;
  ApplyBinaryOperator(opAdd, a, b, context.Locale, node);
}

// ---- dates and the clock -----------------------------------------------------------------

struct LocalNow {
  int32_t day = 0;   // day number
  int32_t msecs = 0;  // of the day
};

// Takes the day and the time of day from one clock reading, so that a timestamp taken around
// midnight cannot pair the old day with the new time.
LocalNow ReadLocalClock() {
  const auto wall = platform::os::ActiveClockCalls().wallNow().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall);
  timespec now{};
  now.tv_sec = static_cast<std::time_t>(seconds.count());
  now.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - seconds).count());
  std::tm local{};
  // The reentrant form fills a local structure instead of a shared one, as different trees may be
  // evaluated on different threads.
  localtime_r(&now.tv_sec, &local);
  LocalNow result;
  TryEncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, result.day);
  // A leap second is counted as 59 so that the result stays within one day: 23:59:60.5 gives
  // 86399500, below the 86400000 of a full day.
  result.msecs = ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 +
                 static_cast<int32_t>(now.tv_nsec / 1000000);
  return result;
}

void MsecsPart(TExpToken* node, const TEvalContext& context) {
  const TExpToken* argument = Evaluated(node, 0, context);
  if (!argument || argument->IsNull) {
    SetNull(node);
    return;
  }
  // The argument may be of a non-integer type, so it is read as floating point and its fraction
  // dropped. Casting a value outside the int64 range is undefined, hence the limits just inside
  // that range; NaN leaves the count at 0.
  const long double value = std::trunc(FloatOf(argument));
  int64_t msecs = 0;
  if (value >= 9.2e18L)
    msecs = INT64_MAX;
  else if (value <= -9.2e18L)
    msecs = INT64_MIN;
  else if (!std::isnan(value))
    msecs = static_cast<int64_t>(value);
  int64_t part = 0;
  switch (node->Operator) {
    // The cases count up from fnYearsFromMsecs, so these operator codes must stay consecutive and
    // in this order: years, days, hours, minutes, seconds, milliseconds.
    case fnYearsFromMsecs: part = YearsFromMsecs(msecs); break;
    case fnYearsFromMsecs + 1: part = DaysFromMsecs(msecs); break;
    case fnYearsFromMsecs + 2: part = HoursFromMsecs(msecs); break;
    case fnYearsFromMsecs + 3: part = MinsFromMsecs(msecs); break;
    case fnYearsFromMsecs + 4: part = SecsFromMsecs(msecs); break;
    default: part = MsecsFromMsecs(msecs); break;
  }
  // Going through unsigned keeps the low 32 bits of a part too large for the Integer result:
  // 4294967301 is written as 5.
  Write<int32_t>(node, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(part))));
}

// ---- conditionals ------------------------------------------------------------------------

// A condition of IF and CASE holds when it is not NULL and its whole value,
// Boolean or integer, is not zero (65536 holds).
bool Holds(const TExpToken* condition) { return condition && !condition->IsNull && IntegerOf(condition) != 0; }

// Evaluates the chosen branch only now, so the branches not taken cost nothing and cannot raise
// errors. The value is converted to the node's own type, since branches may differ in type; a
// missing branch gives NULL.
void Take(TExpToken* node, TExpToken* chosen, const TEvalContext& context) {
  if (!chosen) {
    SetNull(node);
    return;
  }
  EvaluateExpression(chosen, context);
  ConvertCastValue(node, chosen);
}

// Argument 0 holds the conditions and argument 1 the results, matched by index. Conditions are
// evaluated in order until one holds, and later ones are left alone. A null entry is skipped but
// still uses up its index, so the pairs stay aligned.
void Case(TExpToken* node, const TEvalContext& context) {
  TExpToken* conditions = node->GetArgument(0);
  TExpToken* results = node->GetArgument(1);
  if (!conditions || !results) return;
  const size_t count = conditions->Arguments.size();
  for (size_t i = 0; i < count; ++i) {
    TExpToken* condition = conditions->Arguments[i];
    if (!condition) continue;
    EvaluateExpression(condition, context);
    if (Holds(condition)) {
      Take(node, results->GetArgument(i), context);
      return;
    }
  }
  // The result stored one past the last condition is the ELSE value: with two conditions it is
  // results argument 2. Without it, Take gives NULL.
  Take(node, results->GetArgument(count), context);
}

// ---- numbers -----------------------------------------------------------------------------------

constexpr int kTrappedFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Floating-point faults are not trapped on this platform: each computation
// clears the flags, and a raised flag or a result that is no finite number
// counts as the fault.
class FloatFaultWatch {
 public:
  // Create the watch right before the computation: flags raised earlier are cleared here, and
  // those raised by unrelated work afterwards would count as faults.
  FloatFaultWatch() { std::feclearexcept(kTrappedFaults); }
  bool Faulted(double result) const { return std::fetestexcept(kTrappedFaults) != 0 || !std::isfinite(result); }
};

// Reports the function node's own line and column. It never returns, so callers need no exit path
// after it.
[[noreturn]] void RaiseFunctionFault(const TExpToken* node, const char* name) {
  RaiseExpressionError(static_cast<int16_t>(KORVEX_SQLEXEC), std::string("Floating-point error in function ") + name,
                       node->Line, node->Column, std::string(), std::string());
}

const char* FunctionName(uint8_t code) {
  switch (code) {
    case fnAcos: return "ACOS";
    case fnAsin: return "ASIN";
    case fnAtan: return "ATAN";
    case fnAtan2: return "ATAN2";
    case fnCeiling: return "CEILING";
    case fnCos: return "COS";
    case fnCot: return "COT";
    case fnDegrees: return "DEGREES";
    case fnExp: return "EXP";
    case fnFloor: return "FLOOR";
    case fnLog: return "LOG";
    case fnLog10: return "LOG10";
    case fnPower: return "POWER";
    case fnRadians: return "RADIANS";
    case fnSin: return "SIN";
    case fnSqrt: return "SQRT";
    case fnTan: return "TAN";
    default: return "?";
  }
}

// The functions whose faults give NULL; the others raise.
bool FaultGivesNull(uint8_t code) {
  return code == fnAcos || code == fnAsin || code == fnCot || code == fnExp || code == fnLog || code == fnLog10;
}

void MathFunction(TExpToken* node, const TEvalContext& context) {
  const uint8_t code = node->Operator;
  const TExpToken* a = Evaluated(node, 0, context);
  const bool binary = code == fnAtan2 || code == fnPower;
  const TExpToken* b = binary ? Evaluated(node, 1, context) : nullptr;
  // A NULL or missing operand gives NULL before any arithmetic. The second operand matters only
  // for the two functions that take one.
  if (!a || a->IsNull || (binary && (!b || b->IsNull))) {
    SetNull(node);
    return;
  }
  // The operands are converted before the watch is created, so flags raised by the conversion are
  // not blamed on the function.
  const long double x = FloatOf(a);
  const long double y = b ? FloatOf(b) : 0;
  FloatFaultWatch watch;
  long double value = 0;
  switch (code) {
    // Written with atan2 and a square root: for x = 1 it is atan2(0, 1) = 0. For x = 2 the root of
    // -3 raises the invalid flag, which turns the result into NULL.
    case fnAcos: value = std::atan2(std::sqrt(1 - x * x), x); break;
    case fnAsin: value = std::atan2(x, std::sqrt(1 - x * x)); break;
    case fnAtan: value = std::atan2(x, 1.0L); break;
    case fnAtan2: value = std::atan2(x, y); break;
    case fnCos: value = std::cos(x); break;
    case fnSin: value = std::sin(x); break;
    case fnTan: value = std::tan(x); break;
    case fnSqrt: value = std::sqrt(x); break;
    case fnCot: value = 1 / std::tan(x); break;
    case fnDegrees: value = x * 57.295779513082320877L; break;
    case fnRadians: value = x * 0.017453292519943295769L; break;
    case fnExp: value = std::exp(x); break;
    case fnLog: value = std::log(x); break;
    case fnLog10: value = std::log10(x); break;
    case fnPower: value = std::pow(x, y); break;
    default: return;
  }
  // The check runs on the narrowed double because that is what gets stored. A value that is finite
  // as long double can still overflow here and then counts as a fault.
  const double stored = static_cast<double>(value);
  if (watch.Faulted(stored)) {
    // LOG(0) raises the divide-by-zero flag and yields NULL, while SQRT(-1) raises the invalid
    // flag and ends in an error carrying the function's name.
    if (!FaultGivesNull(code)) RaiseFunctionFault(node, FunctionName(code));
    SetNull(node);
    return;
  }
  Write<double>(node, stored);
}

void CeilingOrFloor(TExpToken* node, const TEvalContext& context) {
  const TExpToken* a = Evaluated(node, 0, context);
  if (!a || a->IsNull) {
    SetNull(node);
    return;
  }
  const long double x = FloatOf(a);
  // Both work on signed values: CEILING(-1.5) is -1 and FLOOR(-1.5) is -2. The range test that
  // follows has to precede the cast to int64, which is undefined for NaN and for values that do
  // not fit.
  const long double value = node->Operator == fnCeiling ? std::ceil(x) : std::floor(x);
  // 2^63 is the first value that no longer fits.
  if (std::isnan(value) || value >= 0x1.0p63L || value < -0x1.0p63L) RaiseFunctionFault(node, FunctionName(node->Operator));
  Write<int64_t>(node, static_cast<int64_t>(value));
}

// Writes the result in the operand's own type and width, so the node must have been given that
// same type. An operand type without a case writes nothing.
void Abs(TExpToken* node, const TEvalContext& context) {
  const TExpToken* a = Evaluated(node, 0, context);
  if (!a || a->IsNull) {
    SetNull(node);
    return;
  }
  const auto absolute = [](auto value) { return value < 0 ? static_cast<decltype(value)>(0 - value) : value; };
  switch (a->DataType) {
    case dtSmallInt: {
      const int16_t v = Read<int16_t>(a);
      // Negating in unsigned arithmetic avoids signed overflow. The lowest value has no positive
      // counterpart in its type, so -32768 comes back as -32768; the wider integer and decimal
      // cases work the same way.
      Write<int16_t>(node, v < 0 ? static_cast<int16_t>(static_cast<uint16_t>(0u - static_cast<uint16_t>(v))) : v);
      break;
    }
    case dtInteger: {
      const int32_t v = Read<int32_t>(a);
      Write<int32_t>(node, v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v);
      break;
    }
    case dtLargeInt: {
      const int64_t v = Read<int64_t>(a);
      Write<int64_t>(node, v < 0 ? static_cast<int64_t>(0ull - static_cast<uint64_t>(v)) : v);
      break;
    }
    case dtWord: Write<uint16_t>(node, Read<uint16_t>(a)); break;
    case dtFloat: Write<double>(node, absolute(Read<double>(a))); break;
    case dtDecimal: {
      const Currency v = CurrencyOf(a);
      WriteBcd(node, v < 0 ? static_cast<Currency>(0ull - static_cast<uint64_t>(v)) : v, a->Scale);
      break;
    }
    default: break;
  }
}

// Rounding leaves integers as they are, so their bytes are copied. The signed and unsigned 16-bit
// types share a case because only the bits matter: -1 is read as 65535 and written back as the
// same two bytes.
void CopyInteger(TExpToken* node, const TExpToken* a) {
  switch (a->DataType) {
    case dtSmallInt:
    case dtWord: Write<uint16_t>(node, Read<uint16_t>(a)); break;
    case dtInteger: Write<int32_t>(node, Read<int32_t>(a)); break;
    case dtLargeInt: Write<int64_t>(node, Read<int64_t>(a)); break;
    default: break;
  }
}

void RoundOrTruncate(TExpToken* node, const TEvalContext& context, bool round) {
  const TExpToken* a = Evaluated(node, 0, context);
  const TExpToken* digits = Evaluated(node, 1, context);
  if (!a || a->IsNull) {
    SetNull(node);
    return;
  }
  // The number of decimals is handed on as a single byte, and a missing argument means 0.
  const uint8_t n = static_cast<uint8_t>(digits ? IntegerArgument(digits) : 0);
  switch (a->DataType) {
    case dtFloat: {
      const double x = Read<double>(a);
      Write<double>(node, round ? RoundDecimals(n, x) : TruncateDecimals(n, x));
      break;
    }
    case dtDecimal: {
      const Currency c = CurrencyOf(a);
      // A rounded decimal is written with the node's scale, a truncated one with the scale of the
      // operand.
      WriteBcd(node, round ? RoundCurrency(n, c) : TruncateCurrency(n, c), round ? node->Scale : a->Scale);
      break;
    }
    default:
      CopyInteger(node, a);
      break;
  }
}

void Sign(TExpToken* node, const TEvalContext& context) {
  const TExpToken* a = Evaluated(node, 0, context);
  if (!a || a->IsNull) {
    SetNull(node);
    return;
  }
  const long double x = FloatOf(a);
  // A value that is neither below nor above 0 gives 0, which includes NaN because both comparisons
  // fail for it.
  Write<int32_t>(node, x < 0 ? -1 : (x > 0 ? 1 : 0));
}

// Without a range, or with a NULL one, the result is a fraction in [0, 1). With a range it is a
// whole number stored as a double: RAND(6) gives 0.0 to 5.0, and a range below 1 gives 0.
void Rand(TExpToken* node, const TEvalContext& context) {
  const TExpToken* range = Evaluated(node, 0, context);
  if (!range || range->IsNull)
    Write<double>(node, RandomFraction());
  else
    Write<double>(node, static_cast<double>(RandomBelow(IntegerArgument(range))));
}

// ---- engine services ---------------------------------------------------------------------------

void TextSearchOrOccurs(TExpToken* node, const TEvalContext& context) {
  const TExpToken* words = Evaluated(node, 0, context);
  const TExpToken* column = Evaluated(node, 1, context);
  TExpressionServices* services = GetExpressionServices();
  const bool search = node->Operator == fnTextSearch;
  // A search needs the column's source and the installed services. Without them it answers false
  // or 0 instead of raising an error.
  if (!words || !column || !column->Source || !services) {
    if (search)
      WriteBoolean(node, false);
    else
      Write<uint16_t>(node, 0);
    return;
  }
  if (search) {
    // The search length comes from the stored size without its terminator, limited to what the
    // buffer holds: a DataSize of 11 in a capacity of 8 gives 7. The lower limit of 0 covers an
    // empty column. The occurrence count passes TextLength instead.
    const int32_t length = std::max(0, std::min(column->DataSize, column->ValueCapacity()) - 1);
    WriteBoolean(node, services->TextSearch(column->Source, column->FieldNumber, column->Name, Text(column), length,
                                            Text(words), TextLength(words)));
  } else {
    Write<uint16_t>(node, services->TextOccurs(column->Source, column->FieldNumber, column->Name, Text(column),
                                               TextLength(column), Text(words), TextLength(words)));
  }
}

// The source hangs on the function node itself, so no argument is evaluated. A missing source or
// missing services give 0.
void LastAutoInc(TExpToken* node) {
  TExpressionServices* services = GetExpressionServices();
  Write<int32_t>(node, node->Source && services ? services->GetLastAutoInc(node->Source) : 0);
}

}  // namespace

// Three groups of codes are recognised by range before the switch, so the extract and milliseconds
// codes must stay contiguous. A code that matches nothing leaves the node's Value as it was, with
// the IsNull that the caller cleared.
void EvaluateFunction(TExpToken* node, const TEvalContext& context) {
  const uint8_t code = node->Operator;
  // For a single record an aggregate just takes over its argument's value; no accumulation across
  // records happens here.
  if (IsAggregateCode(code)) {
    if (TExpToken* argument = Evaluated(node, 0, context)) node->AssignValue(*argument);
    return;
  }
  if (code >= fnExtractYear && code <= fnExtractMsecond) {
    if (TExpToken* argument = Evaluated(node, 0, context)) ExtractDatePart(argument, node);
    return;
  }
  if (code >= fnYearsFromMsecs && code <= fnMsecsFromMsecs) {
    MsecsPart(node, context);
    return;
  }
  switch (code) {
    case fnUpper: CaseConversion(node, context, true); return;
    case fnLower: CaseConversion(node, context, false); return;
    case fnSubstring: Substring(node, context); return;
    case fnReplace: Replace(node, context); return;
    case fnPosition: PositionOrOccurs(node, context, false); return;
    case fnOccurs: PositionOrOccurs(node, context, true); return;
    case fnTrimLeading:
    case fnTrimTrailing:
    case fnTrimBoth: Trim(node, context); return;
    case fnLength: {
      const TExpToken* argument = Evaluated(node, 0, context);
      // The length of a NULL text is 0, not NULL.
      Write<int32_t>(node, argument && !argument->IsNull ? TextLength(argument) : 0);
      return;
    }
    case fnLeft: LeftOrRight(node, context, true); return;
    case fnRight: LeftOrRight(node, context, false); return;
    case fnRepeat: Repeat(node, context); return;
    case fnConcat: Concat(node, context); return;
    case fnCast:
      if (TExpToken* argument = Evaluated(node, 0, context)) ConvertCastValue(node, argument);
      return;
    case fnCurrentDate: Write<int32_t>(node, ReadLocalClock().day); return;
    case fnCurrentTime: Write<int32_t>(node, ReadLocalClock().msecs); return;
    case fnCurrentTimestamp: {
      const LocalNow now = ReadLocalClock();
      // The cast makes the multiplication run in double. In 32 bits, the milliseconds of 25 days
      // would already overflow.
      Write<double>(node, static_cast<double>(now.day) * kMSecsPerDay + now.msecs);
      return;
    }
    case fnCurrentGuid: {
      const std::string guid = platform::os::NewGuidText();
      SetText(node, guid.c_str(), static_cast<int64_t>(guid.size()));
      return;
    }
    case fnIf: {
      TExpToken* condition = Evaluated(node, 0, context);
      // Argument 1 is the value for a condition that holds and argument 2 the other one. A NULL or
      // missing condition selects argument 2.
      Take(node, node->GetArgument(Holds(condition) ? 1 : 2), context);
      return;
    }
    case fnIfNull: {
      TExpToken* tested = Evaluated(node, 0, context);
      // The tested value is not itself returned: argument 1 is the result when it is NULL,
      // argument 2 when it is not.
      Take(node, node->GetArgument(tested && tested->IsNull ? 1 : 2), context);
      return;
    }
    case fnCoalesce:
      // Arguments after the first one that is not NULL are not evaluated. The chosen value is
      // converted to the node's type, and running out of arguments gives NULL.
      for (TExpToken* argument : node->Arguments) {
        if (!argument) continue;
        EvaluateExpression(argument, context);
        if (!argument->IsNull) {
          ConvertCastValue(node, argument);
          return;
        }
      }
      SetNull(node);
      return;
    case fnNullIf: {
      TExpToken* a = Evaluated(node, 0, context);
      TExpToken* b = Evaluated(node, 1, context);
      // The third argument is a scratch node for the Boolean of the comparison. The function node
      // cannot serve for that, since its own Value is to receive a copy of the first argument.
      TExpToken* work = node->GetArgument(2);
      if (!a || !b || !work) return;
      ApplyBinaryOperator(opEqual, a, b, context.Locale, work);
      // A NULL a is NULL whatever its Value still holds.
      if (a->IsNull || Read<int16_t>(work) != 0) {
        SetNull(node);
      } else {
        node->AssignValue(*a);
        node->IsNull = 0;
      }
      return;
    }
    case fnCase: Case(node, context); return;
    // Case reads the children of these list nodes directly and does not come through here.
    // Evaluating such a node by itself evaluates its whole list and gives the node no value of its
    // own.
    case fnCaseWhen:
    case fnCaseThen:
      for (TExpToken* argument : node->Arguments) EvaluateExpression(argument, context);
      return;
    case fnAbs: Abs(node, context); return;
    case fnRound: RoundOrTruncate(node, context, true); return;
    case fnTruncate: RoundOrTruncate(node, context, false); return;
    // MOD arrives as a function node but carries the operator's code, so the arithmetic is left to
    // the shared binary operator code.
    case opMod: {
      const TExpToken* a = Evaluated(node, 0, context);
      const TExpToken* b = Evaluated(node, 1, context);
      if (a && b) ApplyBinaryOperator(opMod, a, b, context.Locale, node);
      return;
    }
    case fnCeiling:
    case fnFloor: CeilingOrFloor(node, context); return;
    case fnPi: Write<double>(node, 3.141592653589793); return;
    case fnRand: Rand(node, context); return;
    case fnSign: Sign(node, context); return;
    case fnAcos:
    case fnAsin:
    case fnAtan:
    case fnAtan2:
    case fnCos:
    case fnCot:
    case fnDegrees:
    case fnExp:
    case fnLog:
    case fnLog10:
    case fnPower:
    case fnRadians:
    case fnSin:
    case fnSqrt:
    case fnTan: MathFunction(node, context); return;
    case fnTextSearch:
    case fnTextOccurs: TextSearchOrOccurs(node, context); return;
    case fnLastAutoInc:
    case fnIdentCurrent: LastAutoInc(node); return;
    case fnCustom: CallRegisteredFunction(node, context); return;
    default: return;
  }
}

}  // namespace korvex
