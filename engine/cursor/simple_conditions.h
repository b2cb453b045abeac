// The conditions of a filter that compare one field with one value (Price >=
// 2500.0, Due < ?), decided straight from the record's bytes during a scan
// instead of through the expression evaluator: numbers, dates, times and
// timestamps only, with the evaluator's results (a NULL field passes only
// "<>"; a NaN orders equal to everything).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/expressions/exp_token.h"

namespace korvex {

struct TFieldDefinition;

class TSimpleConditions {
 public:
  // The AND chain of `tree`, each condition compiled when it is simple; the
  // field definitions come from `fieldOf` (by field number; nullptr leaves
  // the condition to the evaluator). Usable only when the tree is such a
  // chain with at least one simple condition.
  template <typename FieldOf>
  TSimpleConditions(TExpToken* tree, FieldOf&& fieldOf) {
    Collect(tree);
    bool any = false;
    for (TTest& test : tests_) {
      const TExpToken* column = ColumnOf(test.Tree);
      const TFieldDefinition* field = column != nullptr ? fieldOf(column->FieldNumber) : nullptr;
      if (field != nullptr) any |= Compile(test, *field);
    }
    // A lone condition the evaluator decides keeps its own way.
    usable_ = chain_ && any;
  }
  bool Usable() const { return usable_; }
  // Whether every compiled condition's value is still the one it was
  // compiled from (a refreshed parameter or constant changes it).
  bool Current() const;

  // Whether the record passes the whole chain; the other conditions are
  // evaluated by `evaluate` (true when the condition holds), in the chain's
  // order, so the evaluator meets them as it would.
  template <typename Evaluate>
  bool Passes(const uint8_t* record, Evaluate&& evaluate) const {
    for (const TTest& test : tests_) {
      if (test.Compiled ? !Holds(test, record) : !evaluate(test.Tree)) return false;
    }
    return true;
  }

 private:
  // Double: a float field against a float value, ordered as doubles (the
  // evaluator's wider compare orders them alike).
  enum class Domain : uint8_t { Integer, Float, Double };
  struct TTest {
    TExpToken* Tree = nullptr;  // the condition as the evaluator knows it
    bool Compiled = false;
    uint8_t Op = 0;             // with the field on the left
    bool Accepts[3] = {};       // whether it holds for the orders -1, 0, 1
    uint8_t Type = 0;           // the field's type as the column reads it
    Domain Kind = Domain::Integer;
    bool DaysAsMilliseconds = false;  // a date field against a timestamp
    uint16_t Offset = 0;        // the field's null flag in the record
    int64_t Integer = 0;
    long double Float = 0;
    double Double = 0;
    // The constant's token, its type and bytes as compiled.
    const TExpToken* Constant = nullptr;
    uint8_t ValueType = 0;
    uint8_t ValueSize = 0;
    uint64_t ValueBits = 0;
  };

  void Collect(TExpToken* node);
  // The column of a comparison of a column with a constant, else nullptr.
  static const TExpToken* ColumnOf(const TExpToken* node);
  bool Compile(TTest& test, const TFieldDefinition& field);
  static bool Holds(const TTest& test, const uint8_t* record);

  std::vector<TTest> tests_;
  bool usable_ = false;
  bool chain_ = true;  // the tree is an AND chain (or one condition)
};

}  // namespace korvex
