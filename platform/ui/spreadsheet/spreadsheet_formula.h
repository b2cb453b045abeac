// Formulas of the spreadsheet book: parsing into a small expression tree
// and evaluating it against the book's cells.
//
// Grammar (the text after the "="; names without regard to case):
//   comparison := concat (("=" | "<>" | "<" | "<=" | ">" | ">=") concat)*
//   concat     := sum ("&" sum)*
//   sum        := product (("+" | "-") product)*
//   product    := power (("*" | "/") power)*
//   power      := unary ("^" unary)*
//   unary      := ("-" | "+") unary | postfix
//   postfix    := primary "%"*
//   primary    := number | "text" | TRUE | FALSE | reference | range
//               | name "(" [argument (("," | ";") argument)*] ")" | "(" comparison ")"
//   reference  := [sheet "!"] (A1 | R1C1),  range := reference ":" reference
// Numbers use "." as their decimal point; "," and ";" both separate
// arguments. A1 references may carry "$"; R1C1 references are "R<n>C<n>",
// relative parts in brackets ("R[-1]C", "RC[2]"), an omitted number the
// formula's own row or column. A token that reads both ways ("RC5", column
// RC of row 5) is an A1 reference. Sheet names with blanks are quoted
// ('Hoja 2'!A1). Functions: SUM, AVERAGE, COUNT, MAX, MIN (and SUMA,
// PROMEDIO, CONTAR, MÁX/MAX, MÍN/MIN).
//
// Evaluation never throws: a text that does not parse gives #NAME?, an
// unknown function #NAME?, a reference beyond the limits or to a missing
// sheet #REF!, a division by zero #DIV/0!, an operand of the wrong kind
// #VALUE!, an overflow #NUM!. Errors pass through the operators and
// functions that meet them (COUNT only counts numbers and skips them).
// Nesting deeper than kMaxDepth, or an expression tree deeper than
// kMaxTreeDepth, is refused while parsing (#VALUE!).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/spreadsheet/spreadsheet_values.h"

namespace platform::ui::spreadsheet {

// A range a formula reads: on its own sheet (Sheet empty) or on a named one.
struct TFormulaRange {
  std::string Sheet;
  TRange Range;
};

class TFormula {
 public:
  static constexpr int kMaxDepth = 100;
  static constexpr int kMaxTreeDepth = 1000;
  TFormula();
  ~TFormula();

  // Parses the text (without its "=") for the cell at `at`, whose position
  // relative R1C1 references count from.
  static std::shared_ptr<const TFormula> Parse(const std::string& text, TCellRef at);

  // The parse error, when the text did not parse; such a formula evaluates to it.
  const std::optional<TErrorValue>& ParseError() const { return parseError_; }
  // Every range and cell the formula reads (for the order of recalculation).
  const std::vector<TFormulaRange>& References() const { return references_; }

  // The book as a formula sees it.
  class IContext {
   public:
    virtual ~IContext() = default;
    // The sheet of that name (the formula's own for an empty name); -1 when none.
    virtual int SheetIndex(const std::string& name) const = 0;
    virtual TCellValue Value(int sheet, TCellRef cell) const = 0;
    // Calls `visit` for every non-empty cell of the range, row by row.
    virtual void ForEachValue(int sheet, const TRange& range,
                              const std::function<void(const TCellValue&)>& visit) const = 0;
  };
  TCellValue Evaluate(const IContext& context) const;

  // The formula in the workbooks' own form, without its "=": A1 references
  // without "$" (relative R1C1 ones resolved for its cell), sheet names
  // quoted, English function names, "," between arguments, "." decimals,
  // binary operations in parentheses. A formula that did not parse gives
  // its error ("#NAME?"); #CIRC! gives "#REF!", which workbooks know.
  struct TPrintOptions {
    // Renames the pages the formula names (given as written).
    std::function<std::string(const std::string& sheet)> SheetName;
    // Moves a reference (its page as written, "" for the formula's own, and
    // its cells); nullopt when its cells are gone: it prints as #REF!.
    std::function<std::optional<TRange>(const std::string& sheet, const TRange& range)> Move;
  };
  std::string WorkbookText(const TPrintOptions& options = {}) const;

  struct TNode;

 private:
  std::vector<TNode> nodes_;
  int root_ = -1;
  std::optional<TErrorValue> parseError_;
  std::vector<TFormulaRange> references_;
  friend class TFormulaParser;
};

}  // namespace platform::ui::spreadsheet
