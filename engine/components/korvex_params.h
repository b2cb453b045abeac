// Parameters of the engine's SQL and of custom functions and server
// procedures.
//
// TKORVEXParams finds the parameter markers in SQL text (ParseSQL), holds
// typed values, and converts them to and from the engine's parameter form:
// one field descriptor per parameter plus one buffer of values, each slot a
// presence byte (1 a value, 0 null) and the value in its native form; BLOB
// values (and texts longer than 512 characters) travel as an 8-byte
// reference, a 32-bit length and the 32-bit index of their copy in
// BlobCopies.
//
// Several markers of one name share one value: every parameter reads and
// writes its type and value through the first parameter of its name.
// Errors name the owner given at creation ("Query1: Parameter 'x' not
// found"). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/values/field_definition.h"
#include "platform/dataset/dataset.h"

namespace korvex::components {

using platform::dataset::TBytes;
using platform::dataset::TFieldType;

// A value as the class library's variants hold it: unassigned, null, or a
// value of one of these kinds (the kind decides the type a parameter
// without one takes).
struct TUnassigned {
  bool operator==(const TUnassigned&) const = default;
};
struct TNullValue {
  bool operator==(const TNullValue&) const = default;
};
struct TCurrencyValue {
  int64_t Scaled = 0;  // x 10,000
  bool operator==(const TCurrencyValue&) const = default;
};
struct TDateValue {
  double Value = 0;  // days since 30 December 1899
  bool operator==(const TDateValue&) const = default;
};
using TVariant = std::variant<TUnassigned, TNullValue, bool, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                              float, double, TCurrencyValue, TDateValue, std::string, TBytes>;

// The engine's parameter form.
struct TEngineParams {
  std::vector<TFieldDefinition> Descriptors;
  std::vector<uint8_t> Values;
  std::vector<TBytes> BlobCopies;

  // The 768-byte descriptors one after another.
  std::vector<uint8_t> DescriptorBytes() const;
  // One byte string (count, descriptors, values, BLOB copies), as a server
  // procedure's parameters travel; Read checks every length against the
  // bytes and answers false for damaged input.
  std::vector<uint8_t> Write() const;
  static bool Read(const std::vector<uint8_t>& bytes, TEngineParams& params);
};

class TKORVEXParams;
class TKORVEXDataSet;

class TKORVEXParam {
 public:
  explicit TKORVEXParam(TKORVEXParams* collection) : collection_(collection) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  // Type and value are the first parameter's of this name.
  TFieldType DataType() const;
  // Clears the value: a type is set before its value.
  void SetDataType(TFieldType type);
  const TVariant& Value() const;
  void SetValue(const TVariant& value);
  bool Bound() const;
  void SetBound(bool bound);
  bool IsNull() const;
  void Clear();
  // Name, or the collection's item name when empty.
  std::string DisplayName() const;

  // Typed values: the type, then the value.
  void SetAsString(const std::string& value);
  void SetAsMemo(const std::string& value);
  void SetAsBlob(const TBytes& value);
  void SetAsInteger(int32_t value);
  void SetAsSmallInt(int16_t value);
  void SetAsWord(uint16_t value);
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsCurrency(double value);
  void SetAsBCD(double value);
  void SetAsBoolean(bool value);
  void SetAsDate(double value);
  void SetAsTime(double value);
  void SetAsDateTime(double value);
  // A null parameter reads 0 or an empty text; booleans read "True" or "False".
  std::string AsString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;

  void Assign(const TKORVEXParam& source);
  // Type from the field (fixed strings ftFixedChar, memos above 512 ftString),
  // then its value; bound; the field's name.
  void AssignField(const platform::dataset::TField& field);
  void AssignTo(platform::dataset::TField& field) const;
  // A list of lines: a memo of their text (each line ended by CR LF).
  void AssignStrings(const std::vector<std::string>& lines);
  // From a table or query: a BLOB of the records the data set saves to a
  // stream; into one: the value loaded into it as a stream.
  void AssignDataSet(TKORVEXDataSet& dataSet);
  void AssignToDataSet(TKORVEXDataSet& dataSet) const;

  // The native form (see the source's table): its size, the bytes, and back.
  int GetDataSize() const;
  void GetData(uint8_t* buffer) const;
  void SetData(const uint8_t* buffer, int size);

 private:
  friend class TKORVEXParams;
  TKORVEXParam& Ref() const;
  [[noreturn]] void TypeError(const char* format) const;

  TKORVEXParams* collection_;
  mutable TKORVEXParam* ref_ = nullptr;
  std::string name_;
  TFieldType dataType_ = platform::dataset::ftUnknown;
  TVariant value_;
  bool null_ = true;
  bool bound_ = false;
};

class TKORVEXParams {
 public:
  explicit TKORVEXParams(std::string ownerName = {}) : ownerName_(std::move(ownerName)) {}
  TKORVEXParams(const TKORVEXParams&) = delete;
  TKORVEXParams& operator=(const TKORVEXParams&) = delete;

  const std::string& OwnerName() const { return ownerName_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TKORVEXParam& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TKORVEXParam& Add(const std::string& name = {}, TFieldType type = platform::dataset::ftUnknown);
  void Clear();
  // Forgets every parameter's reference (the collection changed).
  void Update();
  TKORVEXParam* FindParam(const std::string& name) const;
  // "Parameter '%s' not found".
  TKORVEXParam& ParamByName(const std::string& name) const;
  // Each parameter of `params` hands its value to the one of its name here.
  void AssignValues(const TKORVEXParams& params);
  void Assign(const TKORVEXParams& source);
  bool IsEqual(const TKORVEXParams& params) const;

  // Reads one statement of `sql` from `position` (1-based): white space and
  // comments copied, quoted literals and bracketed names copied whole,
  // ":name", ":"name"" and ":[name]" replaced by "?" (with `doCreate` each
  // marker adds a parameter; the collection is cleared first), ";" ends the
  // statement and is not copied. Line and column follow the text read.
  void ParseSQL(const std::string& sql, size_t& position, int& line, int& column, int& startLine, int& startColumn,
                bool doCreate, std::string& statementSql);

  // The engine form of the collection ("No parameter type for parameter
  // '%s'"). An empty or all-blank text that is not fixed-length is null.
  TEngineParams BuildEngineParams() const;
  // Replaces the collection with the parameters of the engine form; damaged
  // offsets or sizes raise the engine's error 11308.
  void LoadFromEngineParams(const TEngineParams& params);
  // Form data of older versions (a binary "Data" entry), read and never written.
  void ReadBinaryData(const std::vector<uint8_t>& data);

  [[noreturn]] void Error(const std::string& message) const;

 private:
  std::string ownerName_;
  std::vector<std::unique_ptr<TKORVEXParam>> items_;
};

// The engine type and subtype of a parameter type (BLOB kinds engine type 3).
void ParamEngineType(TFieldType type, uint8_t& engineType, uint8_t& subType);

}  // namespace korvex::components
