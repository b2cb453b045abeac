// The evaluator of type-checked expression trees: one walk per record that
// writes every node's Value and IsNull bottom-up, so that the root holds the
// result. Field values come from the caller's field callback; IN
// sub-queries, full-text searches and auto-increment values reach the table
// cursor and the SQL engine through TExpressionServices.
//
// Evaluation allocates nothing per record apart from growing a node's value
// buffer for a text result longer than it holds. One tree is evaluated by one
// thread at a time; different trees may be evaluated on different threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/values/field_definition.h"
#include "engine/expressions/exp_token.h"

namespace korvex {

// Fills the column node's Value, DataSize and IsNull from the record.
using TFieldCallback = void (*)(void* owner, const void* recordBuffer, TExpToken* column);

// What one evaluation passes down the whole walk.
struct TEvalContext {
  const void* RecordBuffer = nullptr;
  void* Owner = nullptr;
  uint32_t Locale = 0;  // 0 compares bytewise
  TFieldCallback FieldCallback = nullptr;
};

// What the evaluator needs of the table cursor and the SQL engine. The
// sources are the Source of a column node (a statement's source table or a
// cursor) and the Query of the node that holds an IN sub-query.
class TExpressionServices {
 public:
  virtual ~TExpressionServices() = default;
  // IN (SELECT ...): brings the sub-query's filter up to date with the
  // current value of the IN node's argument 0 and returns the record count
  // of its result cursor.
  virtual int64_t ExecuteSubQuery(void* subQuery, TExpToken* inNode) = 0;
  // TEXTSEARCH and TEXTOCCURS over the column's value.
  virtual bool TextSearch(void* source, int16_t fieldNumber, const std::string& fieldName, const char* text,
                          int32_t textLength, const char* words, int32_t wordsLength) = 0;
  virtual uint16_t TextOccurs(void* source, int16_t fieldNumber, const std::string& fieldName, const char* text,
                              int32_t textLength, const char* words, int32_t wordsLength) = 0;
  // LASTAUTOINC and IDENT_CURRENT of the named table's source.
  virtual int32_t GetLastAutoInc(void* source) = 0;
  // The table name of a source; false when the object is no source table
  // or cursor.
  virtual bool GetSourceTableName(void* source, std::string& tableName) = 0;
};

// The process's services, installed once by the layer that owns cursors and
// statements (nullptr uninstalls). Without them IN sub-queries find no rows,
// text searches find nothing and LASTAUTOINC gives 0.
void SetExpressionServices(TExpressionServices* services);
TExpressionServices* GetExpressionServices();

void EvaluateExpression(TExpToken* node, const void* recordBuffer, void* owner, uint32_t locale,
                        TFieldCallback fieldCallback);
void EvaluateExpression(TExpToken* node, const TEvalContext& context);

// A condition's result: its 16-bit Boolean value is not 0.
bool IsConditionTrue(const TExpToken* node);

// EXTRACT of a DATE, TIME or TIMESTAMP operand into the node (Integer).
void ExtractDatePart(const TExpToken* operand, TExpToken* node);
// The operand's value converted into the node's type (CAST, and the value a
// conditional function chooses); a value that does not convert gives NULL.
void ConvertCastValue(TExpToken* node, const TExpToken* operand);
// Evaluates the arguments and calls the engine's custom-function hook.
void CallRegisteredFunction(TExpToken* node, const TEvalContext& context);

// A text longer than 512 characters, or any BLOB, is passed by reference:
// its 8 value bytes in the parameter record are the int32 length and the
// int32 index of this record in TCustomFunctionCall::LongValues.
struct TCustomFunctionArgument {
  const uint8_t* Data = nullptr;
  int32_t Length = 0;
};

// What the custom-function hook receives (as a TCustomFunctionCall* in its
// std::any argument). It answers with a std::vector<uint8_t> holding the
// result value in the expected type, or with an empty std::any for NULL.
struct TCustomFunctionCall {
  std::string Name;  // upper case
  int32_t ParamCount = 0;
  uint8_t ResultType = 0;
  // For each parameter a presence byte (1 = a value) then the value bytes,
  // at the offset its description gives.
  std::vector<uint8_t> ParamRecord;
  std::vector<TFieldDefinition> Params;
  std::vector<TCustomFunctionArgument> LongValues;
};

// Passed form of an argument.
uint8_t ArgumentValueType(const TExpToken* argument);
uint8_t ArgumentValueSubType(const TExpToken* argument);
int32_t ArgumentValueSize(const TExpToken* argument);

// The engine's pseudo-random generator, one per process, safe for threads:
// uniform in [0, 1), or an integer in [0, range) (0 for a range below 1).
double RandomFraction();
int64_t RandomBelow(int64_t range);

}  // namespace korvex
