// TExpressionVerifier: the type checker of parsed expression trees. It walks
// a tree bottom-up, resolves columns through its owner's callback, checks the
// operands of every operator and function against fixed sets of data types,
// and fills in each node's DataType, SubType, DataSize and Scale. On the way
// it converts date and time literals compared with date and time values and
// rewrites bare Boolean or integer conditions into comparisons with TRUE.
//
// Type errors are raised as engine errors with the owner's ErrorCode and the
// offending node's line and column. The verifier changes the tree it checks
// (Parent links, types, converted constants, condition rewrites, the NULLIF
// work node); the owner frees the tree on failure.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/expressions/exp_token.h"

namespace korvex {

// A set of data type or subtype codes.
using TTypeSet = std::bitset<256>;
TTypeSet MakeTypeSet(std::initializer_list<uint8_t> codes);

// Fills in DataType, SubType, DataSize, Scale, FieldNumber and Source of a
// known column and answers true; false for an unknown name.
using TFieldResolver = bool (*)(void* data, TExpToken* column);

// What the checker needs of the engine and of the SQL statement.
class TExpressionVerifierHost {
 public:
  virtual ~TExpressionVerifierHost() = default;
  // The registered function of that name (any case), or nullptr; by default
  // the engine's (also used when the checker has no host).
  virtual const TCustomFunctionDef* FindCustomFunction(const std::string& name);
  // LASTAUTOINC and IDENT_CURRENT: when the resolver data is a query, a new
  // source table of it named tableName (added to its sources); else nullptr.
  virtual void* AddTableSource(void* resolverData, const std::string& tableName);
};

class TExpressionVerifier {
 public:
  explicit TExpressionVerifier(void* owner, TExpressionVerifierHost* host = nullptr) : Owner(owner), Host(host) {}
  virtual ~TExpressionVerifier() = default;
  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  void* Owner;
  TExpressionVerifierHost* Host;
  int16_t ErrorCode = 0;
  std::string DatabaseName;
  std::string TableName;
  std::string ErrorContext;
  void* ResolverData = nullptr;
  TFieldResolver FieldResolver = nullptr;

  void SetFieldResolver(void* data, TFieldResolver resolver) {
    ResolverData = data;
    FieldResolver = resolver;
  }

  // Verifies a whole tree; its root gets no Parent. conditionContext enables
  // the condition rewrite; allowUntyped lets untyped nodes (NULL constants,
  // parameters) pass every type check.
  void Verify(TExpToken* tree, bool conditionContext, bool allowUntyped);
  void VerifyNode(TExpToken* node, TExpToken* parent, bool conditionContext, bool allowUntyped);

  // Checks: each raises the type error at the node's own position unless
  // allowUntyped is set and the node is untyped.
  void CheckTypes(const TExpToken* node, const TTypeSet& types, const TTypeSet& subtypes, bool allowUntyped);
  void CheckString(const TExpToken* node, bool allowUntyped);
  void CheckBlob(const TExpToken* node, bool allowUntyped);
  void CheckOrderable(const TExpToken* node, bool allowUntyped);
  void CheckCondition(const TExpToken* node, bool allowUntyped);
  void CheckNumeric(const TExpToken* node, bool allowUntyped);
  void CheckAverageable(const TExpToken* node, bool allowUntyped);
  void CheckInteger(const TExpToken* node, bool allowUntyped);
  void CheckDateTime(const TExpToken* node, bool allowUntyped);
  void CheckUnaryOperand(uint8_t op, const TExpToken* node, bool allowUntyped);
  void CheckBinaryOperands(uint8_t op, const TExpToken* left, bool allowUntyped, const TExpToken* right);
  void CheckComparable(const TExpToken* left, const TExpToken* right, bool allowUntyped);
  void CheckCastSource(const TExpToken* source, const TExpToken* castNode, bool allowUntyped);
  void CheckIsField(const TExpToken* node);
  void CheckIsConstant(const TExpToken* node);
  void CheckIsFieldOrConstant(const TExpToken* node);

  static uint8_t UnaryResultType(uint8_t op, uint8_t operandType);
  static uint8_t UnaryResultSubType(uint8_t op, uint8_t operandSubType);
  static uint8_t BinaryResultType(uint8_t op, uint8_t leftType, uint8_t rightType);
  static uint8_t BinaryResultSubType(uint8_t op, uint8_t leftType, uint8_t rightSubType, uint8_t rightType,
                                     uint8_t leftSubType);

  void ApplyTypeSize(TExpToken* node);
  void ConvertDateTimeConstant(const TExpToken* node, TExpToken* other);
  void ResolveArgumentsType(const std::string& name, size_t first, bool conditionContext, TExpToken* node);
  void MakeCondition(TExpToken* node, bool conditionContext);

  [[noreturn]] void ErrorExpectedTypes(const TExpToken* node, const TTypeSet& types, const TTypeSet& subtypes);
  [[noreturn]] void ErrorExpected(const TExpToken* node, const std::string& what);
  [[noreturn]] void ErrorExpectedKind(const TExpToken* node, std::initializer_list<uint8_t> kinds);
  [[noreturn]] void ErrorAt(int32_t line, int32_t column, const std::string& message);
  [[noreturn]] void Error(TExpToken* node, const std::string& message);

  // The type list of ErrorExpectedTypes ("NULL, Date, Time, or Timestamp
  // expression").
  static std::string TypeListText(const TTypeSet& types, const TTypeSet& subtypes);

 private:
  void VerifyFunction(TExpToken* node, bool conditionContext, bool allowUntyped);
  void ConvertExtractOperand(TExpToken* operand);
};

}  // namespace korvex
