// The vocabulary of the spreadsheet book: cell addresses and ranges (A1
// texts), cell values with the spreadsheet error values, and the number
// texts the book shows and reads.
//
// Rows and columns count from 0 inside the code; texts count from 1 ("A1"
// is row 0, column 0). A book has at most kMaxRows rows and kMaxColumns
// columns, the limits of the workbooks it exports to.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/os/exceptions.h"

namespace platform::ui::spreadsheet {

inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;

// The book's own errors (bad input, read-only pages, unreadable BLOBs).
class ESpreadsheetError : public platform::Exception {
 public:
  using Exception::Exception;
};

struct TCellRef {
  int Row = 0;
  int Column = 0;
  bool Valid() const { return Row >= 0 && Row < kMaxRows && Column >= 0 && Column < kMaxColumns; }
  auto operator<=>(const TCellRef&) const = default;
};

// First is the top-left corner, Last the bottom-right one.
struct TRange {
  TCellRef First;
  TCellRef Last;
  static TRange Of(TCellRef a, TCellRef b);  // any two corners
  bool Contains(TCellRef cell) const {
    return cell.Row >= First.Row && cell.Row <= Last.Row && cell.Column >= First.Column && cell.Column <= Last.Column;
  }
  bool Intersects(const TRange& other) const {
    return First.Row <= other.Last.Row && other.First.Row <= Last.Row && First.Column <= other.Last.Column &&
           other.First.Column <= Last.Column;
  }
  bool Single() const { return First == Last; }
  bool operator==(const TRange&) const = default;
};

// "A".."XFD" for a column; "" outside the limits.
std::string ColumnName(int column);
// "B3"; "B3:C4" (a single cell's range is just the cell).
std::string CellName(TCellRef cell);
std::string RangeName(const TRange& range);
// "b3", "$B$3", "B3:C4"; nullopt for anything else or beyond the limits.
std::optional<TCellRef> ParseCellName(const std::string& text);
std::optional<TRange> ParseRangeName(const std::string& text);

// Error values, shown as their texts.
enum class TErrorValue { DivisionByZero, Reference, Name, Value, Number, Circular };
const char* ErrorText(TErrorValue error);  // "#DIV/0!", "#REF!", "#NAME?", "#VALUE!", "#NUM!", "#CIRC!"

// A cell's value: empty, a number, a text, a boolean or an error.
using TCellValue = std::variant<std::monostate, double, std::string, bool, TErrorValue>;

// A number as the book shows it: up to 15 significant digits, a decimal
// comma, no thousands separator, exponent form for very large or small
// magnitudes.
std::string FormatNumber(double value);
// A typed number: digits with an optional sign and one decimal separator,
// "," or "." ("-3,5", "1.25"), or with "." thousands and a "," decimal
// ("1.234,5"). Nullopt for anything else.
std::optional<double> ParseNumber(const std::string& text);
// The value's display text (booleans "VERDADERO" / "FALSO").
std::string DisplayText(const TCellValue& value);

}  // namespace platform::ui::spreadsheet
