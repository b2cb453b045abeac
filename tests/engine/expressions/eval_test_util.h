// Helpers of the evaluation tests: an in-memory row of typed columns read
// through a counting field callback, and filter texts parsed and type
// checked as a table cursor does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/values/data_types.h"
#include "engine/expressions/exp_evaluator.h"
#include "engine/expressions/expression_verifier.h"
#include "tests/engine/expressions/expr_test_util.h"

namespace korvex::testing {

// The size is that of the stored value in bytes. For text it has to include the closing zero, so
// Name with 21 holds up to 20 characters.
struct TestColumn {
  uint8_t type;
  uint8_t subtype;
  int32_t size;
  uint8_t scale = 0;
};

// The columns every evaluation test may use.
inline const std::map<std::string, TestColumn>& TestColumns() {
  static const std::map<std::string, TestColumn> columns = {
      {"Name", {dtString, 0, 21}},      {"Other", {dtString, 0, 11}},    {"Code", {dtString, stFixedChar, 11}},
      {"Qty", {dtInteger, 0, 4}},       {"Qty2", {dtInteger, 0, 4}},     {"Small", {dtSmallInt, 0, 2}},
      {"Small2", {dtSmallInt, 0, 2}},   {"W", {dtWord, 0, 2}},           {"Big", {dtLargeInt, 0, 8}},
      {"F", {dtFloat, 0, 8}},           {"F2", {dtFloat, 0, 8}},         {"Amount", {dtDecimal, 0, 34, 2}},
      {"Amount2", {dtDecimal, 0, 34, 4}}, {"D", {dtDate, 0, 4}},         {"D2", {dtDate, 0, 4}},
      {"T", {dtTime, 0, 4}},            {"TS", {dtTimeStamp, 0, 8}},     {"Active", {dtBoolean, 0, 2}},
      {"Notes", {dtBlob, stMemo, 8}},   {"Raw", {dtBytes, 0, 4}},        {"Raw2", {dtBytes, 0, 4}},
      {"Wide", {dtString, stWideChar, 41}},
  };
  return columns;
}

// Gives a column node its type, size and scale before type checking; an unknown name returns
// false. The unused first parameter is there to fit the resolver callback.
inline bool ResolveTestColumn(void*, TExpToken* node) {
  const auto found = TestColumns().find(node->Name);
  if (found == TestColumns().end()) return false;
  node->DataType = found->second.type;
  node->SubType = found->second.subtype;
  node->SetDataSize(found->second.size);
  node->Scale = found->second.scale;
  return true;
}

// One record: column values by name (an absent column reads as NULL) and
// the number of field reads.
struct TestRow {
  std::map<std::string, std::vector<uint8_t>> values;
  std::map<std::string, int> reads;
  int totalReads = 0;

  // T must be exactly as wide as the column, for example int32_t for Qty but int16_t for Small,
  // because ReadTestField copies these bytes without converting them.
  template <typename T>
  TestRow& Set(const std::string& name, T value) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    values[name] = bytes;
    return *this;
  }
  // The closing zero is stored as part of the value, since TextOf and the text services read up to
  // it. "abc" therefore takes 4 bytes.
  TestRow& Text(const std::string& name, const std::string& text) {
    values[name] = std::vector<uint8_t>(text.begin(), text.end());
    values[name].push_back(0);
    return *this;
  }
  // The scale should be that of the column, 2 for Amount and 4 for Amount2.
  TestRow& Bcd(const std::string& name, Currency value, uint8_t scale) {
    std::vector<uint8_t> bytes(kDecimalSize);
    CurrencyToBcdValue(value, kDecimalPrecision, scale, bytes.data());
    values[name] = bytes;
    return *this;
  }
  // Removing the entry is enough, as a missing value reads as NULL.
  TestRow& Null(const std::string& name) {
    values.erase(name);
    return *this;
  }
};

// Evaluate passes the row as owner. Reads are counted before the NULL check, so reading an absent
// column counts too. The name must be one of TestColumns, or at() throws.
inline void ReadTestField(void* owner, const void*, TExpToken* column) {
  TestRow& row = *static_cast<TestRow*>(owner);
  ++row.reads[column->Name];
  ++row.totalReads;
  const auto found = row.values.find(column->Name);
  const TestColumn& type = TestColumns().at(column->Name);
  const bool text = type.type == dtString || type.type == dtBlob;
  if (found == row.values.end()) {
    column->IsNull = 1;
    if (!text) column->SetDataSize(type.size);
    // The whole capacity is zeroed because the tree is reused from row to row, and an earlier
    // value would otherwise remain behind the NULL mark.
    std::memset(column->Value(), 0, static_cast<size_t>(column->ValueCapacity()));
    // A NULL memo gets size 1, room for just the closing zero, while a NULL string gets its full
    // column size.
    if (text) column->SetDataSize(type.type == dtBlob ? 1 : type.size);
    return;
  }
  column->IsNull = 0;
  const std::vector<uint8_t>& bytes = found->second;
  // Memo lengths vary by row, so the node is resized before the copy: "uno dos tres" needs 13
  // bytes with its zero. Other columns keep the size set by the resolver.
  if (type.type == dtBlob) column->SetDataSize(static_cast<int32_t>(bytes.size()));
  std::memcpy(column->Value(), bytes.data(), bytes.size());
}

// Parses and type checks a filter (or, with condition false, a value
// expression).
inline ExpressionPtr Compile(const std::string& text, bool condition = true,
                             TExpressionParserHost* parserHost = nullptr,
                             TExpressionVerifierHost* verifierHost = nullptr) {
  ExpressionPtr tree = ParseFilter(text, pfPredicates | pfAggregates, parserHost);
  TExpressionVerifier verifier(nullptr, verifierHost);
  verifier.ErrorCode = 10051;
  verifier.ErrorContext = "filter expression";
  // Must come before Verify, which needs the column types to check the expression.
  verifier.SetFieldResolver(nullptr, ResolveTestColumn);
  verifier.Verify(tree.get(), condition, true);
  return tree;
}

// The row must outlive this call only. The result stays in the root node, so the returned pointer
// is the same tree, for use with ValueOf or TextOf.
inline TExpToken* Evaluate(TExpToken* tree, TestRow& row, uint32_t locale = 0) {
  EvaluateExpression(tree, nullptr, &row, locale, ReadTestField);
  return tree;
}

// T has to match the type of the result; the copy reads sizeof(T) bytes whatever the node holds.
template <typename T>
T ValueOf(const TExpToken* node) {
  T value{};
  std::memcpy(&value, node->Value(), sizeof(T));
  return value;
}

inline std::string TextOf(const TExpToken* node) { return reinterpret_cast<const char*>(node->Value()); }

inline Currency CurrencyOfNode(const TExpToken* node) {
  Currency value = 0;
  BcdValueToCurrency(node->Value(), value);
  return value;
}

// Services of a cursor and statement that answer from fixed values.
class FakeServices : public TExpressionServices {
 public:
  int64_t ExecuteSubQuery(void* subQuery, TExpToken*) override {
    ++calls;
    lastQuery = subQuery;
    return rows;
  }
  // A plain, case-sensitive substring search, so "do" would also be found in "dos".
  bool TextSearch(void*, int16_t, const std::string&, const char* text, int32_t, const char* words,
                  int32_t) override {
    return std::string(text).find(words) != std::string::npos;
  }
  uint16_t TextOccurs(void*, int16_t, const std::string&, const char*, int32_t, const char*, int32_t) override {
    return 3;
  }
  int32_t GetLastAutoInc(void*) override { return 77; }
  bool GetSourceTableName(void*, std::string& name) override {
    name = "Orders";
    return true;
  }
  // Row count that ExecuteSubQuery answers with; a test sets it to steer IN and NOT IN.
  int64_t rows = 0;
  int calls = 0;
  void* lastQuery = nullptr;
};

// The success result is dropped, so pass only valid dates.
inline int32_t DayNumber(int year, int month, int day) {
  int32_t number = 0;
  TryEncodeDayNumber(year, month, day, number);
  return number;
}

}  // namespace korvex::testing
