// Date parts, CAST values and calls of registered functions.
#include <any>
#include <cmath>
#include <new>

#include "engine/session/data_engine.h"
#include "engine/values/date_arithmetic.h"
#include "engine/values/locale_compare.h"
#include "engine/values/value_conversion.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/exp_value_io.h"

namespace korvex {

using namespace exp_io;

// Writes one part of a date, time or timestamp into the node as an int32, chosen by the node's
// operator. A part the operand does not have, such as the hour of a date, is 0; only a missing or
// null operand gives NULL.
void ExtractDatePart(const TExpToken* operand, TExpToken* node) {
  if (!operand || operand->IsNull) {
    node->IsNull = 1;
    return;
  }
  bool hasDate = false;
  bool hasTime = false;
  int32_t day = 0;
  int64_t msecs = 0;
  switch (operand->DataType) {
    case dtDate:
      hasDate = true;
      day = Read<int32_t>(operand);
      break;
    case dtTime:
      hasTime = true;
      msecs = Read<int32_t>(operand);
      break;
    case dtTimeStamp: {
      // Rounded to whole milliseconds before the split, so a value a hair below midnight counts as
      // the next day: 86399999.9999 becomes day 1 with 0 ms, not day 0 at 23:59:59.999.
      const double value = std::round(Read<double>(operand));
      // Stamps outside the calendar (or no number at all) have no parts.
      if (!(value >= 0 && value < 1e17)) break;
      const int64_t total = static_cast<int64_t>(value);
      hasDate = hasTime = true;
      day = static_cast<int32_t>(total / kMSecsPerDay);
      msecs = total % kMSecsPerDay;
      break;
    }
    default:
      break;
  }
  int year = 0, month = 0, dayOfMonth = 0;
  if (hasDate) DecodeDayNumber(day, year, month, dayOfMonth);
  const TDateTime date = static_cast<TDateTime>(day) - kDateDelta;
  int32_t part = 0;
  switch (node->Operator) {
    case fnExtractYear: part = hasDate ? year : 0; break;
    case fnExtractYear + 1: part = hasDate ? month : 0; break;
    case fnExtractYear + 2: part = hasDate ? DateWeekOfYear(date) : 0; break;
    case fnExtractYear + 3: part = hasDate ? dayOfMonth : 0; break;
    case fnExtractYear + 4: part = hasDate ? IsoDayOfWeek(date) : 0; break;
    case fnExtractYear + 5: part = hasDate ? DateDayOfYear(date) : 0; break;
    // For 45296789 ms the divisions below give hour 12, minute 34, second 56 and millisecond 789.
    case fnExtractYear + 6: part = hasTime ? static_cast<int32_t>(msecs / 3600000) : 0; break;
    case fnExtractYear + 7: part = hasTime ? static_cast<int32_t>(msecs / 60000 % 60) : 0; break;
    case fnExtractYear + 8: part = hasTime ? static_cast<int32_t>(msecs / 1000 % 60) : 0; break;
    case fnExtractMsecond: part = hasTime ? static_cast<int32_t>(msecs % 1000) : 0; break;
    default: break;
  }
  Write<int32_t>(node, part);
}

namespace {

void NormalizeBooleanValue(TExpToken* node) {
  if (node->DataType == dtBoolean) Write<int16_t>(node, NormalizeBoolean(Read<int16_t>(node)));
}

// BLOBs are copied byte for byte; other types are converted in a work buffer, so the node's value
// is only written once the outcome is known.
void ConvertValue(TExpToken* node, const TExpToken* operand) {
  if (operand->IsNull) {
    node->IsNull = 1;
    if (node->DataType == dtBlob) node->SetDataSize(1);
    ZeroValue(node);
    return;
  }
  // The declared size may exceed what the buffer holds, so the smaller of the two limits the
  // reads.
  const int32_t operandSize = std::min(operand->DataSize, operand->ValueCapacity());
  if (operand->DataType == dtBlob || node->DataType == dtBlob) {
    if (node->DataType == dtString) {
      const int32_t size = std::min(node->DataSize, node->ValueCapacity());
      if (size <= 0) return;
      std::memcpy(node->Value(), operand->Value(), static_cast<size_t>(std::max(0, std::min(operandSize, size))));
      // The last byte of the target is kept for the terminator: a size of 11 holds at most 10
      // characters, and longer text is cut.
      node->Value()[size - 1] = 0;
    } else {
      node->SetDataSize(std::max(1, operandSize));
      if (operandSize > 0) std::memcpy(node->Value(), operand->Value(), static_cast<size_t>(operandSize));
    }
    return;
  }
  uint8_t work[kMaxValueBufferSize] = {};
  const int32_t sourceSize = std::clamp(operandSize, 0, kMaxValueBufferSize);
  if (sourceSize > 0) std::memcpy(work, operand->Value(), static_cast<size_t>(sourceSize));
  // Ends the text even when it fills the whole buffer.
  if (operand->DataType == dtString) work[kMaxValueBufferSize - 1] = 0;
  const int32_t targetSize = std::clamp(node->DataSize, 0, kMaxValueBufferSize);
  // Converts in place: work holds the source bytes before the call and the target bytes after it.
  // A value that cannot be converted becomes NULL, not an error.
  if (!ConvertFieldValue(operand->DataType, sourceSize, operand->Scale, node->DataType, targetSize, node->Scale,
                         work)) {
    node->IsNull = 1;
    ZeroValue(node);
    return;
  }
  // Capacity comes first, as the copy below writes up to the full target size.
  EnsureCapacity(node, std::max(node->DataSize, 1));
  ZeroValue(node);
  if (targetSize > 0) std::memcpy(node->Value(), work, static_cast<size_t>(targetSize));
  if (node->DataType == dtString && node->DataSize > 0) node->Value()[node->DataSize - 1] = 0;
}

}  // namespace

// A boolean node is normalised on both ways out, so it holds a normalised value even when the
// conversion throws and the error travels on.
void ConvertCastValue(TExpToken* node, const TExpToken* operand) {
  if (!node || !operand) return;
  try {
    ConvertValue(node, operand);
  } catch (...) {
    NormalizeBooleanValue(node);
    throw;
  }
  NormalizeBooleanValue(node);
}

// ---- registered functions ----------------------------------------------------------------------

namespace {

// DataSize counts a string's terminator, so 513 (512 characters) still travels inline and 514 goes
// by reference.
bool PassedByReference(const TExpToken* argument) {
  return argument->DataType == dtBlob || (argument->DataType == dtString && argument->DataSize - 1 > 512);
}

// A column gives table, column and position, as in Orders_Total_2, with the source's table name
// preferred over the token's own; anything else gives Param_2.
std::string ArgumentName(const TExpToken* argument, int j) {
  std::string name;
  if (argument->Kind == kindColumn) {
    std::string table = argument->TableName;
    if (TExpressionServices* services = GetExpressionServices(); services && argument->Source) {
      std::string sourceName;
      if (services->GetSourceTableName(argument->Source, sourceName)) table = sourceName;
    }
    name = table + "_" + argument->Name + "_" + std::to_string(j);
  } else {
    name = "Param_" + std::to_string(j);
  }
  return name.substr(0, 60);
}

}  // namespace

uint8_t ArgumentValueType(const TExpToken* argument) {
  return PassedByReference(argument) ? dtBlob : argument->DataType;
}

uint8_t ArgumentValueSubType(const TExpToken* argument) {
  return PassedByReference(argument) ? stMemo : argument->SubType;
}

int32_t ArgumentValueSize(const TExpToken* argument) {
  // The 8 bytes are two int32 values: the length and the index into the call's LongValues.
  return PassedByReference(argument) ? 8 : std::max(0, argument->DataSize);
}

// Packs the arguments into one record, each as a presence byte followed by its value, and stores
// the function's answer in the node. A 4-byte value and then a BLOB take bytes 0-4 and 5-13, 14 in
// all.
void CallRegisteredFunction(TExpToken* node, const TEvalContext& context) {
  const size_t count = node->Arguments.size();
  // Evaluated before sizes are summed, since evaluation can change an argument's DataSize, as this
  // function does to its own node.
  for (TExpToken* argument : node->Arguments) EvaluateExpression(argument, context);

  TCustomFunctionCall call;
  call.Name = AnsiUpperCase(node->Text.substr(0, 255));
  call.ParamCount = static_cast<int32_t>(count);
  call.ResultType = node->DataType;
  size_t recordSize = 0;
  // This sum must follow the same rule as the offsets in the loop below, or values would be
  // written past the record's end. Both skip missing arguments, though these still use up a
  // position number.
  for (const TExpToken* argument : node->Arguments)
    if (argument) recordSize += static_cast<size_t>(ArgumentValueSize(argument)) + 1;
  call.ParamRecord.assign(recordSize, 0);
  call.Params.reserve(count);

  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    const TExpToken* argument = node->Arguments[i];
    if (!argument) continue;
    const int j = static_cast<int>(i) + 1;
    TFieldDefinition description;
    description.FieldNumber = j;
    description.Name = ArgumentName(argument, j);
    description.DataType = ArgumentValueType(argument);
    description.SubType = ArgumentValueSubType(argument);
    const int32_t size = ArgumentValueSize(argument);
    description.Size = static_cast<uint16_t>(size);
    description.Scale = argument->Scale;
    description.Offset = static_cast<uint16_t>(offset);
    uint8_t* value = call.ParamRecord.data() + offset + 1;
    bool present = !argument->IsNull;
    if (PassedByReference(argument)) {
      const int32_t length = std::max(0, argument->DataSize - 1);
      // Taken before the push, so it is the index of the entry about to be added.
      const int32_t index = static_cast<int32_t>(call.LongValues.size());
      call.LongValues.push_back({argument->Value(), std::min(length, argument->ValueCapacity())});
      std::memcpy(value, &length, 4);
      std::memcpy(value + 4, &index, 4);
    } else if (size > 0) {
      std::memcpy(value, argument->Value(), static_cast<size_t>(std::min(size, argument->ValueCapacity())));
      if (argument->DataType == dtString) {
        // The terminator goes in before the length is measured, as the copy may have cut the text.
        value[size - 1] = 0;
        if (argument->SubType != stFixedChar) {
          // Trailing blanks are not passed; a text of blanks only is absent.
          int32_t length = static_cast<int32_t>(strnlen(reinterpret_cast<char*>(value), static_cast<size_t>(size)));
          while (length > 0 && value[length - 1] == ' ') value[--length] = 0;
          present = present && length > 0;
        }
      }
    }
    // Written after the trimming, which can still turn a present text into an absent one.
    call.ParamRecord[offset] = present ? 1 : 0;
    call.Params.push_back(std::move(description));
    offset += static_cast<size_t>(size) + 1;
  }

  std::any answer;
  try {
    if (TDataEngine* engine = GetDataEngine()) answer = engine->CallCustomFunction(call.Name, &call);
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on to the caller, unlike other failures.
    throw;
  } catch (...) {
    answer.reset();  // a failing function yields NULL
  }
  // The pointer form of any_cast gives nullptr instead of throwing, so no engine, a failed call
  // and an answer of another type all end as NULL.
  const std::vector<uint8_t>* result = std::any_cast<std::vector<uint8_t>>(&answer);
  if (!result) {
    SetNull(node);
    return;
  }
  // An empty answer is not NULL: it becomes a value of one zero byte. The bytes are stored as they
  // come, without conversion to the node's type.
  node->SetDataSize(std::max<int32_t>(1, static_cast<int32_t>(result->size())));
  ZeroValue(node);
  if (!result->empty()) std::memcpy(node->Value(), result->data(), result->size());
  node->IsNull = 0;
}

}  // namespace korvex
