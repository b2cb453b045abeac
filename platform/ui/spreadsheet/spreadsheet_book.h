// TSpreadSheetBook: the headless core of the spreadsheet book. Pages
// (sheets) of cells holding numbers, texts, booleans or formulas, each cell
// with a style (font, colours, alignment, borders); per page: merged
// ranges, hidden rows and columns, column widths and row heights, and a
// read-only flag beside the book's own.
//
// Values: a formula cell's value is computed on demand. Every change marks
// the book stale; the next value read recalculates every formula once, in
// dependency order (cells a formula reads first; Tarjan's strongly connected
// components, without recursion). Formulas that read themselves through
// any loop are #CIRC!, and the error passes on to the cells that read them.
//
// Undo: every change is one action (or a group between BeginAction and
// EndAction); Undo puts back the cells, the page layout or the list of
// pages as they were before it, Redo as they were after. At most
// kUndoLimit actions are kept; any new action forgets the redo list.
//
// Read-only: a change of a read-only page (or any page of a read-only book)
// raises ESpreadsheetError with "La hoja es de solo lectura." and changes
// nothing. Loading (spreadsheet_codec.h), Clear and the read-only
// switches themselves are not refused and forget the undo history.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/spreadsheet/spreadsheet_formula.h"
#include "platform/ui/spreadsheet/spreadsheet_values.h"

namespace platform::ui::spreadsheet {

inline constexpr uint32_t kNoColor = 0xFFFFFFFF;  // colours are 0xRRGGBB

enum class THorizontalAlign { General, Left, Center, Right };  // General: numbers right, texts left
enum class TVerticalAlign { Bottom, Center, Top };
enum class TBorderStyle { None, Thin, Medium, Thick, Dashed, Dotted, Double };

struct TBorder {
  TBorderStyle Style = TBorderStyle::None;
  uint32_t Color = 0x000000;
  bool operator==(const TBorder&) const = default;
};

struct TCellStyle {
  std::string FontName = "Tahoma";
  int FontSize = 10;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint32_t FontColor = 0x000000;
  uint32_t FillColor = kNoColor;
  THorizontalAlign HorizontalAlign = THorizontalAlign::General;
  TVerticalAlign VerticalAlign = TVerticalAlign::Bottom;
  bool WordWrap = false;
  TBorder Left, Top, Right, Bottom;
  bool operator==(const TCellStyle&) const = default;
};

// What a cell holds as typed.
enum class TCellKind { Empty, Number, Text, Boolean, Formula };

struct TCell {
  TCellKind Kind = TCellKind::Empty;
  double Number = 0;
  std::string Text;  // a text, or a formula without its "="
  bool Boolean = false;
  int Style = 0;  // index into the book's styles; 0 the default style
  bool operator==(const TCell& other) const {
    return Kind == other.Kind && Number == other.Number && Text == other.Text && Boolean == other.Boolean &&
           Style == other.Style;
  }
};

// What a page shows besides its cells.
struct TSheetLayout {
  std::vector<TRange> Merges;  // never overlapping
  std::set<int> HiddenRows, HiddenColumns;
  std::map<int, int> ColumnWidths, RowHeights;  // pixels; absent: the defaults
  bool operator==(const TSheetLayout&) const = default;
};

struct TSheet {
  std::string Name;
  bool ReadOnly = false;
  std::map<TCellRef, TCell> Cells;  // no empty cell with the default style is kept
  TSheetLayout Layout;
};

class TSpreadSheetBook {
 public:
  static constexpr int kUndoLimit = 100;
  static constexpr int kDefaultColumnWidth = 64;
  static constexpr int kDefaultRowHeight = 17;

  // A book of one empty page, "Hoja 1".
  TSpreadSheetBook();
  ~TSpreadSheetBook();
  TSpreadSheetBook(const TSpreadSheetBook&) = delete;
  TSpreadSheetBook& operator=(const TSpreadSheetBook&) = delete;

  // ---- Pages
  int SheetCount() const { return int(sheets_.size()); }
  const TSheet& Sheet(int sheet) const { return sheets_.at(size_t(sheet)); }
  int ActiveSheet() const { return active_; }
  void SetActiveSheet(int sheet);
  // The page of that name (without regard to ASCII case), -1 for none.
  int SheetIndex(const std::string& name) const;
  // A new page at the end named "Hoja <n>" (the first free n) or as given;
  // its index. A name in use raises ESpreadsheetError.
  int AddSheet(const std::string& name = {});
  // "No se puede borrar la última hoja" for the only page.
  void DeleteSheet(int sheet);
  void RenameSheet(int sheet, const std::string& name);

  // ---- Cells
  // "=..." a formula, a number (ParseNumber), "" empties the cell, else a text.
  void SetInput(int sheet, TCellRef cell, const std::string& input);
  void SetNumber(int sheet, TCellRef cell, double value);  // finite only
  void SetText(int sheet, TCellRef cell, const std::string& text);
  void SetBoolean(int sheet, TCellRef cell, bool value);
  // Empties the cells of the range; `withStyles` also gives them the default style.
  void ClearCells(int sheet, const TRange& range, bool withStyles = false);
  // The cell as typed (an empty default cell when none is kept).
  TCell Cell(int sheet, TCellRef cell) const;
  // What editing the cell starts from: "=SUM(A1:A3)", "1,5", a text.
  std::string Input(int sheet, TCellRef cell) const;
  TCellValue Value(int sheet, TCellRef cell) const;
  std::string DisplayText(int sheet, TCellRef cell) const;
  // The parsed formula of a formula cell; null for any other cell.
  std::shared_ptr<const TFormula> Formula(int sheet, TCellRef cell) const;
  // The last row and column that hold a cell, merge or size (-1, -1 when none).
  TCellRef UsedExtent(int sheet) const;

  // ---- Styles
  const TCellStyle& Style(int index) const { return styles_.at(size_t(index)); }
  const TCellStyle& CellStyle(int sheet, TCellRef cell) const { return Style(Cell(sheet, cell).Style); }
  // Changes the style of every cell of the range through `change`.
  void ChangeStyle(int sheet, const TRange& range, const std::function<void(TCellStyle&)>& change);
  // The index of an equal style, added when new.
  int StyleIndex(const TCellStyle& style);
  int StyleCount() const { return int(styles_.size()); }

  // ---- Layout
  // Merges the range (a single cell does nothing); merges it overlaps go.
  void Merge(int sheet, const TRange& range);
  // Removes every merge the range overlaps.
  void Unmerge(int sheet, const TRange& range);
  // The merge that holds the cell, if any.
  std::optional<TRange> MergeAt(int sheet, TCellRef cell) const;
  void SetRowHidden(int sheet, int row, bool hidden);
  void SetColumnHidden(int sheet, int column, bool hidden);
  void SetColumnWidth(int sheet, int column, int width);  // 0 or less: the default
  void SetRowHeight(int sheet, int row, int height);
  int ColumnWidth(int sheet, int column) const;
  int RowHeight(int sheet, int row) const;

  // ---- Rows and columns
  // Inserts `count` empty rows before `row`: the cells, merges, sizes and
  // hidden marks from there on move down, and every formula of the book
  // that reads them follows (formulas that change are written again in A1
  // form, TFormula::WorkbookText). Refused, with nothing changed, when
  // anything would leave the page.
  void InsertRows(int sheet, int row, int count);
  // Deletes rows row..row+count-1: what lies below moves up; formulas that
  // read deleted cells read #REF! there, ranges shrink, merges shrink or go.
  void DeleteRows(int sheet, int row, int count);
  void InsertColumns(int sheet, int column, int count);
  void DeleteColumns(int sheet, int column, int count);

  // ---- Clipboard text, sorting and quick functions
  // The range's display texts, tab-separated, one line per row ending in
  // "\r\n"; a text holding a tab, a line break or a '"' is quoted, its
  // quotes doubled (what spreadsheet programs exchange).
  std::string CopyText(int sheet, const TRange& range) const;
  // Types such text into the page from `at` on (SetInput per piece, one
  // action) and returns the range it filled. Refused, with nothing changed,
  // when it would go beyond the page.
  TRange PasteText(int sheet, TCellRef at, const std::string& text);
  // Sorts the rows of the range by the values of one of its columns
  // (`column` is a page column inside the range): numbers, then texts
  // (without regard to case), then booleans, then errors; empty cells last
  // either way; equal rows keep their order. Cells move with their styles
  // and formulas as they are written.
  void SortRange(int sheet, const TRange& range, int column, bool ascending);
  // Puts "=<function>(<range>)" in the first cell below the range (right
  // of it when the range is one row of several cells) and returns that
  // cell. `function` is SUM, AVERAGE, COUNT, MAX or MIN.
  TCellRef ApplyFunction(int sheet, const TRange& range, const std::string& function);

  // ---- Read-only
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);  // the book alone
  void SetSheetReadOnly(int sheet, bool readOnly);
  // Sets the book and every page (what the programs' helpers do).
  void SetAllReadOnly(bool readOnly);
  // A cell of the page may be edited now.
  bool CanEdit(int sheet) const;

  // ---- Undo
  void BeginAction();
  void EndAction();
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  void Undo();
  void Redo();
  void ClearUndo();

  // Back to one empty page "Hoja 1", keeping the book's read-only flag
  // (and giving it to the page).
  void Clear();
  // Replaces everything with the pages and styles given (the codec's load;
  // style indexes of the cells must be valid).
  void Assign(std::vector<TSheet> sheets, std::vector<TCellStyle> styles, int activeSheet);
  const std::vector<TSheet>& Sheets() const { return sheets_; }

  // Told after every change, with the page that changed (-1: the pages themselves).
  std::function<void(int sheet)> OnChange;

 private:
  struct TUndoStep;
  class TContext;
  friend class TContext;
  TSheet& Writable(int sheet);
  void PutCell(int sheet, TCellRef cell, TCell value);
  void TouchCell(int sheet, TCellRef cell);
  void TouchLayout(int sheet);
  void TouchSheets();
  void Changed(int sheet);
  void Recalculate() const;
  void ApplyStep(const TUndoStep& step, bool after);
  // Inserts (count > 0) or deletes (count < 0) rows or columns from `at` on.
  void ShiftLines(int sheet, bool rows, int at, int count);
  std::string FreeSheetName() const;

  std::vector<TSheet> sheets_;
  std::vector<TCellStyle> styles_;
  int active_ = 0;
  bool readOnly_ = false;

  // Values of formula cells, computed by Recalculate.
  mutable bool stale_ = true;
  mutable std::map<std::pair<int, TCellRef>, TCellValue> values_;
  mutable std::map<std::pair<int, TCellRef>, std::pair<std::string, std::shared_ptr<const TFormula>>> parsed_;

  int actionDepth_ = 0;
  std::unique_ptr<TUndoStep> open_;
  std::vector<std::unique_ptr<TUndoStep>> undo_, redo_;
};

}  // namespace platform::ui::spreadsheet
