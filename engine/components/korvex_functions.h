// The custom SQL functions the engine component offers to SQL and filter
// expressions: each a name, a result type and the types of its parameters.
// The engine asks for them as 260-byte function descriptors when it starts;
// their calls come back through the engine component's OnCustomFunction.
//
// Names, result types and parameter types are refused while the engine is
// active ("Cannot perform this operation when the engine is active").
// Several functions of one name answer as the first. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/dataset.h"

namespace korvex::components {

using platform::dataset::TFieldType;

class TKORVEXEngine;

// Bytes of one engine function descriptor and the most parameters it holds.
inline constexpr int kFunctionDescriptorSize = 260;
inline constexpr int kMaxFunctionParams = 64;
using TFunctionDescriptor = std::array<uint8_t, kFunctionDescriptorSize>;

class TKORVEXFunctionParam {
 public:
  explicit TKORVEXFunctionParam(TKORVEXEngine* engine) : engine_(engine) {}
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type);
  void Assign(const TKORVEXFunctionParam& source);
  std::string DisplayName() const;

 private:
  TKORVEXEngine* engine_;
  TFieldType dataType_ = platform::dataset::ftUnknown;
};

class TKORVEXFunctionParams {
 public:
  explicit TKORVEXFunctionParams(TKORVEXEngine* engine) : engine_(engine) {}
  int Count() const { return static_cast<int>(items_.size()); }
  TKORVEXFunctionParam& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TKORVEXFunctionParam& Add(TFieldType type = platform::dataset::ftUnknown);
  void Assign(const TKORVEXFunctionParams& source);

 private:
  TKORVEXEngine* engine_;
  std::vector<std::unique_ptr<TKORVEXFunctionParam>> items_;
};

class TKORVEXFunctions;

class TKORVEXFunction {
 public:
  TKORVEXFunction(TKORVEXFunctions& collection, TKORVEXEngine* engine)
      : collection_(collection), engine_(engine), params_(engine) {}

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  TFieldType ResultType() const { return resultType_; }
  void SetResultType(TFieldType type);
  TKORVEXFunctionParams& Params() { return params_; }
  const TKORVEXFunctionParams& Params() const { return params_; }
  void SetParams(const TKORVEXFunctionParams& params);
  void Assign(const TKORVEXFunction& source);
  std::string DisplayName() const;
  // The first function of this name in the collection.
  TKORVEXFunction& Ref() const;

 private:
  friend class TKORVEXFunctions;
  TKORVEXFunctions& collection_;
  TKORVEXEngine* engine_;
  std::string name_;
  TFieldType resultType_ = platform::dataset::ftUnknown;
  TKORVEXFunctionParams params_;
  mutable TKORVEXFunction* ref_ = nullptr;
};

class TKORVEXFunctions {
 public:
  // The engine, when given, refuses changes while active.
  explicit TKORVEXFunctions(TKORVEXEngine* engine = nullptr) : engine_(engine) {}
  TKORVEXFunctions(const TKORVEXFunctions&) = delete;
  TKORVEXFunctions& operator=(const TKORVEXFunctions&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TKORVEXFunction& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TKORVEXFunction& Add(const std::string& name = {}, TFieldType resultType = platform::dataset::ftUnknown);
  void Clear();
  void Assign(const TKORVEXFunctions& source);
  // Forgets every function's reference (the collection changed).
  void Update();
  TKORVEXFunction* FindFunction(const std::string& name) const;
  // "Function '%s' not found".
  TKORVEXFunction& FunctionByName(const std::string& name) const;
  // One descriptor per function, in order: name (a short string of at most
  // 128 characters), engine result type and subtype, parameter count and a
  // (type, subtype) pair per parameter. "No function result type for
  // function '%s'", "Function parameter data type missing for function
  // '%s'"; more than 64 parameters are refused.
  std::vector<TFunctionDescriptor> BuildEngineFunctionList() const;

  void CheckInactive() const;

 private:
  TKORVEXEngine* engine_;
  std::vector<std::unique_ptr<TKORVEXFunction>> items_;
};

}  // namespace korvex::components
