/*
 * Keeps the pages, cells, styles and layout of a spreadsheet and changes them as undoable actions.
 * An edit checks that the page is writable, opens an action, records the old state through a Touch
 * method, changes the data, closes the action and announces the change. Changed marks the computed
 * values stale, and the next read of a value or parsed formula recalculates the whole book once.
 * Recalculate orders formulas by what they read, so values come out after their inputs. Cells
 * refer to styles by index, and index 0 is the plain style.
 */
#include "platform/ui/spreadsheet/spreadsheet_book.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace platform::ui::spreadsheet {

namespace {

constexpr const char* kSoloLectura = "La hoja es de solo lectura.";
constexpr const char* kUltimaHoja = "No se puede borrar la última hoja";
constexpr const char* kHoja = "Hoja ";
constexpr const char* kNombreEnUso = "Ya existe una hoja con el nombre \"%s\".";
constexpr const char* kNombreVacio = "La hoja necesita un nombre.";

// Compares names without regard to case, one byte at a time, so "hoja 1" equals "HOJA 1". In the
// default C locale only ASCII letters fold; the bytes of accented UTF-8 letters must match
// exactly.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast is needed because std::toupper is undefined for negative char values, which
           // UTF-8 bytes can be.
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Cells are zero-based inside and one-based in the message: Row 0 is reported as "fila 1".
void CheckCell(TCellRef cell) {
  if (!cell.Valid())
    throw ESpreadsheetError("Celda fuera de la hoja: fila " + std::to_string(cell.Row + 1) + ", columna " +
                            std::to_string(cell.Column + 1) + ".");
}

void CheckRange(const TRange& range) {
  CheckCell(range.First);
  CheckCell(range.Last);
}

TSheet NamedSheet(const std::string& name, bool readOnly = false) {
  TSheet sheet;
  sheet.Name = name;
  sheet.ReadOnly = readOnly;
  return sheet;
}

// Replaces the first %s only and inserts the argument as it is, so a percent sign in a sheet name
// is not read as a format. A format without %s comes back unchanged.
std::string FormatText(const char* format, const std::string& argument) {
  std::string text = format;
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

// Visits the kept cells of a range, row by row.
template <class Cells, class Visit>
void ForEachKept(Cells& cells, const TRange& range, Visit visit) {
  // The jumps rely on cells being ordered by row, then column. For rows 1-3 and columns 1-2, a
  // cell at (1,5) jumps to (2,1), and one at (2,0) jumps to (2,1) too. Each jump lands past the
  // current key, so the loop ends, and large gaps cost one lookup instead of a walk. The visitor
  // must not erase cells, since the iterator is advanced after the visit.
  auto it = cells.lower_bound(range.First);
  while (it != cells.end() && it->first.Row <= range.Last.Row) {
    if (it->first.Column > range.Last.Column) {
      it = cells.lower_bound(TCellRef{it->first.Row + 1, range.First.Column});
    } else if (it->first.Column < range.First.Column) {
      it = cells.lower_bound(TCellRef{it->first.Row, range.First.Column});
    } else {
      visit(*it);
      ++it;
    }
  }
}

}  // namespace

// One undoable action. It holds either touched cells and layouts or full copies of the page list,
// not both: TouchSheets empties Cells and Layouts, and afterwards TouchCell and TouchLayout add
// nothing. Sheet indexes stay meaningful because steps are applied in strict stack order.
struct TSpreadSheetBook::TUndoStep {
  // Per touched cell: before and after (nullopt: no cell kept).
  std::map<std::pair<int, TCellRef>, std::pair<std::optional<TCell>, std::optional<TCell>>> Cells;
  // Layout of each touched page, before and after, keyed by sheet index.
  std::map<int, std::pair<TSheetLayout, TSheetLayout>> Layouts;
  // The whole list of pages, when the action added, deleted or renamed one.
  bool HasSheets = false;
  std::vector<TSheet> SheetsBefore, SheetsAfter;
  int ActiveBefore = 0, ActiveAfter = 0;
};

// Gives formulas their view of the book while they are evaluated. It reads values_ as it stands
// and never starts a recalculation, so a caller outside Recalculate must bring the values up to
// date first, as TSpreadSheetBook::Value does.
class TSpreadSheetBook::TContext : public TFormula::IContext {
 public:
  TContext(const TSpreadSheetBook& book, int sheet) : book_(book), sheet_(sheet) {}
  // An empty name means the sheet that holds the formula; an unknown name gives -1.
  int SheetIndex(const std::string& name) const override { return name.empty() ? sheet_ : book_.SheetIndex(name); }
  // The sheet must be a valid index. A position with no kept cell yields the empty value.
  TCellValue Value(int sheet, TCellRef cell) const override {
    const auto& cells = book_.sheets_[size_t(sheet)].Cells;
    auto found = cells.find(cell);
    return found == cells.end() ? TCellValue{} : ValueOf(sheet, found->first, found->second);
  }
  void ForEachValue(int sheet, const TRange& range,
                    const std::function<void(const TCellValue&)>& visit) const override {
    ForEachKept(book_.sheets_[size_t(sheet)].Cells, range, [&](const auto& entry) {
      TCellValue value = ValueOf(sheet, entry.first, entry.second);
      // Cells kept only for their style have no value and are not passed on, so the visitor sees
      // just filled cells.
      if (!std::holds_alternative<std::monostate>(value)) visit(value);
    });
  }
  TCellValue ValueOf(int sheet, TCellRef at, const TCell& cell) const {
    switch (cell.Kind) {
      case TCellKind::Empty: return {};
      case TCellKind::Number: return cell.Number;
      case TCellKind::Text: return cell.Text;
      case TCellKind::Boolean: return cell.Boolean;
      case TCellKind::Formula: {
        // Recalculate evaluates the formulas a cell refers to before the cell itself, so an absent
        // entry is reported as a circular reference rather than as an empty value.
        auto found = book_.values_.find({sheet, at});
        return found == book_.values_.end() ? TCellValue{TErrorValue::Circular} : found->second;
      }
    }
    return {};
  }

 private:
  const TSpreadSheetBook& book_;
  int sheet_;
};

// Sets up two rules the rest relies on: style 0 is the plain style, and the book has at least one
// page.
TSpreadSheetBook::TSpreadSheetBook() {
  styles_.emplace_back();
  sheets_.push_back(NamedSheet(std::string(kHoja) + "1"));
}

// Defined here, where TUndoStep is complete, because std::unique_ptr needs the full type to
// destroy the steps.
TSpreadSheetBook::~TSpreadSheetBook() = default;

// ---- Pages

void TSpreadSheetBook::SetActiveSheet(int sheet) {
  // An index out of range is ignored rather than reported. Choosing a page is not an edit: it
  // opens no action and leaves the values as they are.
  if (sheet < 0 || sheet >= SheetCount()) return;
  active_ = sheet;
}

int TSpreadSheetBook::SheetIndex(const std::string& name) const {
  for (size_t i = 0; i < sheets_.size(); ++i)
    if (SameName(sheets_[i].Name, name)) return int(i);
  return -1;
}

// Takes the lowest free number: with "Hoja 1" and "Hoja 3" present it returns "Hoja 2". The loop
// ends because the number of pages is finite.
std::string TSpreadSheetBook::FreeSheetName() const {
  for (int n = 1;; ++n) {
    std::string name = kHoja + std::to_string(n);
    if (SheetIndex(name) < 0) return name;
  }
}

int TSpreadSheetBook::AddSheet(const std::string& name) {
  // There is no page to pass to Writable yet, so only the flag of the book is tested.
  if (readOnly_) throw ESpreadsheetError(kSoloLectura);
  std::string chosen = name.empty() ? FreeSheetName() : name;
  // Thrown before BeginAction, so a refused name leaves no action open.
  if (SheetIndex(chosen) >= 0) throw ESpreadsheetError(FormatText(kNombreEnUso, chosen));
  BeginAction();
  TouchSheets();
  sheets_.push_back(NamedSheet(chosen));
  EndAction();
  // -1 tells the listener that the change is not confined to one page.
  Changed(-1);
  return SheetCount() - 1;
}

void TSpreadSheetBook::DeleteSheet(int sheet) {
  Writable(sheet);
  // Keeps the rule that the book has at least one page, which the index arithmetic on active_
  // needs.
  if (SheetCount() == 1) throw ESpreadsheetError(kUltimaHoja);
  BeginAction();
  // Must come before the erase and before active_ is adjusted, because it copies both for undo.
  TouchSheets();
  sheets_.erase(sheets_.begin() + sheet);
  // Deleting the last of three pages while it is active moves active_ from 2 to 1.
  if (active_ >= SheetCount()) active_ = SheetCount() - 1;
  EndAction();
  Changed(-1);
}

void TSpreadSheetBook::RenameSheet(int sheet, const std::string& name) {
  Writable(sheet);
  if (name.empty()) throw ESpreadsheetError(kNombreVacio);
  int other = SheetIndex(name);
  // A match with the page itself is allowed, so a name can change in case only, as from "hoja 1"
  // to "Hoja 1".
  if (other >= 0 && other != sheet) throw ESpreadsheetError(FormatText(kNombreEnUso, name));
  BeginAction();
  TouchSheets();
  sheets_[size_t(sheet)].Name = name;
  EndAction();
  Changed(-1);
}

// ---- Cells

TSheet& TSpreadSheetBook::Writable(int sheet) {
  if (sheet < 0 || sheet >= SheetCount()) throw ESpreadsheetError("La hoja no existe.");
  if (!CanEdit(sheet)) throw ESpreadsheetError(kSoloLectura);
  return sheets_[size_t(sheet)];
}

// Common path for writing a cell. TouchCell has to run before the write, or undo would record the
// new content as the old one.
void TSpreadSheetBook::PutCell(int sheet, TCellRef cell, TCell value) {
  CheckCell(cell);
  TouchCell(sheet, cell);
  auto& cells = sheets_[size_t(sheet)].Cells;
  // A cell with neither content nor style is erased, which keeps the map sparse. An empty cell
  // with another style stays, as its format would be lost otherwise.
  if (value.Kind == TCellKind::Empty && value.Style == 0) cells.erase(cell);
  else cells[cell] = std::move(value);
}

// Sorts typed text into a kind of cell: a leading "=" makes a formula, nothing clears the cell,
// text that ParseNumber accepts becomes a number and the rest is text. A formula is stored without
// its "=" and is not parsed here; that happens in Recalculate.
void TSpreadSheetBook::SetInput(int sheet, TCellRef cell, const std::string& input) {
  Writable(sheet);
  CheckCell(cell);
  if (!input.empty() && input[0] == '=') {
    // Starting from the present cell keeps its style; only the content fields are replaced.
    TCell value = Cell(sheet, cell);
    value.Kind = TCellKind::Formula;
    value.Text = input.substr(1);
    value.Number = 0;
    value.Boolean = false;
    BeginAction();
    PutCell(sheet, cell, std::move(value));
    EndAction();
    Changed(sheet);
  } else if (input.empty()) {
    ClearCells(sheet, {cell, cell});
  } else if (auto number = ParseNumber(input)) {
    SetNumber(sheet, cell, *number);
  } else {
    SetText(sheet, cell, input);
  }
}

void TSpreadSheetBook::SetNumber(int sheet, TCellRef cell, double value) {
  Writable(sheet);
  // Infinity and NaN are refused before anything is touched.
  if (!std::isfinite(value)) throw ESpreadsheetError("El número no es válido.");
  TCell updated = Cell(sheet, cell);
  updated.Kind = TCellKind::Number;
  updated.Number = value == 0 ? 0.0 : value;  // no negative zero
  updated.Text.clear();
  updated.Boolean = false;
  BeginAction();
  PutCell(sheet, cell, std::move(updated));
  EndAction();
  Changed(sheet);
}

void TSpreadSheetBook::SetText(int sheet, TCellRef cell, const std::string& text) {
  Writable(sheet);
  TCell updated = Cell(sheet, cell);
  // Empty text makes the cell empty, so PutCell can drop it when it also has the plain style.
  updated.Kind = text.empty() ? TCellKind::Empty : TCellKind::Text;
  updated.Text = text;
  updated.Number = 0;
  updated.Boolean = false;
  BeginAction();
  PutCell(sheet, cell, std::move(updated));
  EndAction();
  Changed(sheet);
}

void TSpreadSheetBook::SetBoolean(int sheet, TCellRef cell, bool value) {
  Writable(sheet);
  TCell updated = Cell(sheet, cell);
  updated.Kind = TCellKind::Boolean;
  updated.Boolean = value;
  updated.Number = 0;
  updated.Text.clear();
  BeginAction();
  PutCell(sheet, cell, std::move(updated));
  EndAction();
  Changed(sheet);
}

void TSpreadSheetBook::ClearCells(int sheet, const TRange& range, bool withStyles) {
  TSheet& page = Writable(sheet);
  CheckRange(range);
  // Positions are gathered first because PutCell may erase entries, which would break the
  // iteration over the same map.
  std::vector<TCellRef> kept;
  ForEachKept(page.Cells, range, [&](const auto& entry) { kept.push_back(entry.first); });
  BeginAction();
  for (TCellRef at : kept) {
    TCell cleared;
    // Read before PutCell, while the old cell is still there. With withStyles the style stays 0
    // and the cell is erased; without it, a styled cell remains as an empty one.
    if (!withStyles) cleared.Style = page.Cells[at].Style;
    PutCell(sheet, at, cleared);
  }
  EndAction();
  Changed(sheet);
}

// Returns a copy, and a default cell when none is kept. A bad sheet index makes at() throw
// std::out_of_range, since a negative index turns into a huge size_t.
TCell TSpreadSheetBook::Cell(int sheet, TCellRef cell) const {
  const auto& cells = sheets_.at(size_t(sheet)).Cells;
  auto found = cells.find(cell);
  return found == cells.end() ? TCell{} : found->second;
}

// Gives the text to edit rather than the result: a formula comes back with the "=" that SetInput
// took off.
std::string TSpreadSheetBook::Input(int sheet, TCellRef cell) const {
  TCell value = Cell(sheet, cell);
  switch (value.Kind) {
    case TCellKind::Empty: return {};
    case TCellKind::Number: return FormatNumber(value.Number);
    case TCellKind::Text: return value.Text;
    case TCellKind::Boolean: return value.Boolean ? "VERDADERO" : "FALSO";
    case TCellKind::Formula: return "=" + value.Text;
  }
  return {};
}

TCellValue TSpreadSheetBook::Value(int sheet, TCellRef cell) const {
  // Unlike Cell, a bad sheet index gives a reference error value instead of an exception.
  if (sheet < 0 || sheet >= SheetCount()) return TErrorValue::Reference;
  // Edits only mark the values stale, so a run of edits costs one recalculation at the next read.
  if (stale_) Recalculate();
  TContext context(*this, sheet);
  return context.Value(sheet, cell);
}

std::string TSpreadSheetBook::DisplayText(int sheet, TCellRef cell) const {
  return spreadsheet::DisplayText(Value(sheet, cell));
}

// Null for cells that hold no formula; these return before a recalculation is started. The shared
// pointer keeps the parsed formula alive after parsed_ is replaced.
std::shared_ptr<const TFormula> TSpreadSheetBook::Formula(int sheet, TCellRef cell) const {
  if (Cell(sheet, cell).Kind != TCellKind::Formula) return nullptr;
  if (stale_) Recalculate();
  auto found = parsed_.find({sheet, cell});
  return found == parsed_.end() ? nullptr : found->second.second;
}

TCellRef TSpreadSheetBook::UsedExtent(int sheet) const {
  const TSheet& page = sheets_.at(size_t(sheet));
  // Stays at -1 in a direction where nothing is kept. A page with only a width set for column 4
  // gives Row -1 and Column 4.
  TCellRef extent{-1, -1};
  auto widen = [&](TCellRef cell) {
    extent.Row = std::max(extent.Row, cell.Row);
    extent.Column = std::max(extent.Column, cell.Column);
  };
  for (const auto& [at, value] : page.Cells) widen(at);
  for (const TRange& merge : page.Layout.Merges) widen(merge.Last);
  // The maps and sets of the layout are ordered, so their last entry is the largest index.
  if (!page.Layout.ColumnWidths.empty())
    extent.Column = std::max(extent.Column, page.Layout.ColumnWidths.rbegin()->first);
  if (!page.Layout.HiddenColumns.empty()) extent.Column = std::max(extent.Column, *page.Layout.HiddenColumns.rbegin());
  if (!page.Layout.RowHeights.empty()) extent.Row = std::max(extent.Row, page.Layout.RowHeights.rbegin()->first);
  if (!page.Layout.HiddenRows.empty()) extent.Row = std::max(extent.Row, *page.Layout.HiddenRows.rbegin());
  return extent;
}

// ---- Styles

int TSpreadSheetBook::StyleIndex(const TCellStyle& style) {
  auto found = std::find(styles_.begin(), styles_.end(), style);
  if (found != styles_.end()) return int(found - styles_.begin());
  styles_.push_back(style);
  return int(styles_.size() - 1);
}

void TSpreadSheetBook::ChangeStyle(int sheet, const TRange& range, const std::function<void(TCellStyle&)>& change) {
  Writable(sheet);
  CheckRange(range);
  // Multiplied as long long so that a huge range cannot overflow int. 1000 by 1000 cells is just
  // allowed.
  long long cells = (long long)(range.Last.Row - range.First.Row + 1) * (range.Last.Column - range.First.Column + 1);
  if (cells > 1000000) throw ESpreadsheetError("El rango es demasiado grande para darle formato.");
  // The callback runs once for each distinct old style, not once per cell. A range with 500 cells
  // in two styles calls it twice.
  std::map<int, int> changed;  // old style -> new style
  BeginAction();
  // Visits every position and not just the kept cells, because blank cells take the format too.
  for (int row = range.First.Row; row <= range.Last.Row; ++row)
    for (int column = range.First.Column; column <= range.Last.Column; ++column) {
      TCell cell = Cell(sheet, {row, column});
      auto known = changed.find(cell.Style);
      if (known == changed.end()) {
        // A copy, since StyleIndex may grow styles_ and move its elements, and since other cells
        // may share the old style.
        TCellStyle style = styles_[size_t(cell.Style)];
        change(style);
        known = changed.emplace(cell.Style, StyleIndex(style)).first;
      }
      if (known->second == cell.Style) continue;
      cell.Style = known->second;
      PutCell(sheet, {row, column}, cell);
    }
  EndAction();
  Changed(sheet);
}

// ---- Layout

void TSpreadSheetBook::Merge(int sheet, const TRange& range) {
  TSheet& page = Writable(sheet);
  CheckRange(range);
  // A single cell is no merge, so nothing changes and no action is opened.
  if (range.Single()) return;
  BeginAction();
  TouchLayout(sheet);
  auto& merges = page.Layout.Merges;
  // Merges that touch the new range are dropped whole, so adding one never creates an overlap.
  merges.erase(std::remove_if(merges.begin(), merges.end(), [&](const TRange& m) { return m.Intersects(range); }),
               merges.end());
  merges.push_back(range);
  std::sort(merges.begin(), merges.end(), [](const TRange& a, const TRange& b) { return a.First < b.First; });
  EndAction();
  Changed(sheet);
}

void TSpreadSheetBook::Unmerge(int sheet, const TRange& range) {
  TSheet& page = Writable(sheet);
  BeginAction();
  TouchLayout(sheet);
  auto& merges = page.Layout.Merges;
  // Removes each merge that the range touches, even when it covers only part of it.
  merges.erase(std::remove_if(merges.begin(), merges.end(), [&](const TRange& m) { return m.Intersects(range); }),
               merges.end());
  EndAction();
  Changed(sheet);
}

std::optional<TRange> TSpreadSheetBook::MergeAt(int sheet, TCellRef cell) const {
  for (const TRange& merge : sheets_.at(size_t(sheet)).Layout.Merges)
    if (merge.Contains(cell)) return merge;
  return std::nullopt;
}

void TSpreadSheetBook::SetRowHidden(int sheet, int row, bool hidden) {
  TSheet& page = Writable(sheet);
  // Column 0 is valid, so this tests the row alone. The column and size setters below use the same
  // trick.
  CheckCell({row, 0});
  BeginAction();
  TouchLayout(sheet);
  if (hidden) page.Layout.HiddenRows.insert(row);
  else page.Layout.HiddenRows.erase(row);
  // Hiding a row that is already hidden leaves the layout equal, and EndAction then records no
  // step.
  EndAction();
  Changed(sheet);
}

void TSpreadSheetBook::SetColumnHidden(int sheet, int column, bool hidden) {
  TSheet& page = Writable(sheet);
  CheckCell({0, column});
  BeginAction();
  TouchLayout(sheet);
  if (hidden) page.Layout.HiddenColumns.insert(column);
  else page.Layout.HiddenColumns.erase(column);
  EndAction();
  Changed(sheet);
}

void TSpreadSheetBook::SetColumnWidth(int sheet, int column, int width) {
  TSheet& page = Writable(sheet);
  CheckCell({0, column});
  BeginAction();
  TouchLayout(sheet);
  // The default width is stored as no entry, which is what ColumnWidth falls back to. Zero or less
  // resets the column, and 5000 is cut to 4096.
  if (width <= 0 || width == kDefaultColumnWidth) page.Layout.ColumnWidths.erase(column);
  else page.Layout.ColumnWidths[column] = std::min(width, 4096);
  EndAction();
  Changed(sheet);
}

void TSpreadSheetBook::SetRowHeight(int sheet, int row, int height) {
  TSheet& page = Writable(sheet);
  CheckCell({row, 0});
  BeginAction();
  TouchLayout(sheet);
  // Same scheme as for widths, with a cap of 1024.
  if (height <= 0 || height == kDefaultRowHeight) page.Layout.RowHeights.erase(row);
  else page.Layout.RowHeights[row] = std::min(height, 1024);
  EndAction();
  Changed(sheet);
}

int TSpreadSheetBook::ColumnWidth(int sheet, int column) const {
  const auto& widths = sheets_.at(size_t(sheet)).Layout.ColumnWidths;
  auto found = widths.find(column);
  return found == widths.end() ? kDefaultColumnWidth : found->second;
}

int TSpreadSheetBook::RowHeight(int sheet, int row) const {
  const auto& heights = sheets_.at(size_t(sheet)).Layout.RowHeights;
  auto found = heights.find(row);
  return found == heights.end() ? kDefaultRowHeight : found->second;
}

// ---- Rows and columns

void TSpreadSheetBook::InsertRows(int sheet, int row, int count) { ShiftLines(sheet, true, row, count); }
void TSpreadSheetBook::DeleteRows(int sheet, int row, int count) { ShiftLines(sheet, true, row, -count); }
void TSpreadSheetBook::InsertColumns(int sheet, int column, int count) { ShiftLines(sheet, false, column, count); }
void TSpreadSheetBook::DeleteColumns(int sheet, int column, int count) { ShiftLines(sheet, false, column, -count); }

// Inserts or deletes lines in four stages: check that it fits, work out new formula texts from the
// old state, take an undo copy, then move cells, merges, sizes and hidden lines. The first two
// stages can throw, so they run before the action is opened.
void TSpreadSheetBook::ShiftLines(int sheet, bool rows, int at, int count) {
  TSheet& page = Writable(sheet);
  const int limit = rows ? kMaxRows : kMaxColumns;
  if (count == 0) return;
  // Compared with limit - at so that at + count cannot overflow. Deleting exactly up to the last
  // line is allowed.
  if (at < 0 || at >= limit || std::abs(count) > limit - at)
    throw ESpreadsheetError(rows ? "Filas fuera de la hoja." : "Columnas fuera de la hoja.");
  const int removed = count < 0 ? -count : 0;
  // A line's new place; nullopt when it is deleted.
  auto line = [&](int v) -> std::optional<int> {
    if (v < at) return v;
    if (count > 0) return v + count;
    if (v < at + removed) return std::nullopt;
    return v - removed;
  };
  // A span of lines: inserted lines inside it widen it; deleted ones shrink it.
  auto span = [&](int first, int last) -> std::optional<std::pair<int, int>> {
    // Inserting 2 lines at 3 turns the span 1-5 into 1-7 and 3-5 into 5-7, while 0-2 stays.
    if (count > 0) return std::make_pair(first >= at ? first + count : first, last >= at ? last + count : last);
    // An end inside the deleted block is pulled to its edge: the first to at, the last to at - 1.
    // Deleting 2 lines at 3 turns 2-6 into 2-4; the span 3-4 becomes 3-2, which is empty and gives
    // nullopt.
    int a = first < at ? first : first >= at + removed ? first - removed : at;
    int b = last < at ? last : last >= at + removed ? last - removed : at - 1;
    if (b < a) return std::nullopt;
    return std::make_pair(a, b);
  };
  auto moveRange = [&](const TRange& range) -> std::optional<TRange> {
    auto moved = rows ? span(range.First.Row, range.Last.Row) : span(range.First.Column, range.Last.Column);
    if (!moved) return std::nullopt;
    TRange result = range;
    (rows ? result.First.Row : result.First.Column) = moved->first;
    (rows ? result.Last.Row : result.Last.Column) = moved->second;
    return result;
  };
  auto moveCell = [&](TCellRef cell) -> std::optional<TCellRef> {
    auto moved = line(rows ? cell.Row : cell.Column);
    if (!moved) return std::nullopt;
    (rows ? cell.Row : cell.Column) = *moved;
    return cell;
  };

  // Nothing may be pushed off the page.
  if (count > 0) {
    // The last line in use, counting cells, merges, sizes and hidden lines. With something on the
    // final line of the page, inserting even one line at or before it is refused; if nothing lies
    // at or after the insertion point, nothing moves and the check passes.
    int last = -1;
    for (const auto& [cell, value] : page.Cells) last = std::max(last, rows ? cell.Row : cell.Column);
    for (const TRange& merge : page.Layout.Merges) last = std::max(last, rows ? merge.Last.Row : merge.Last.Column);
    const auto& sizes = rows ? page.Layout.RowHeights : page.Layout.ColumnWidths;
    const auto& hidden = rows ? page.Layout.HiddenRows : page.Layout.HiddenColumns;
    if (!sizes.empty()) last = std::max(last, sizes.rbegin()->first);
    if (!hidden.empty()) last = std::max(last, *hidden.rbegin());
    if (last >= at && last + count >= limit)
      throw ESpreadsheetError(rows ? "No se pueden insertar filas: se saldrían datos de la hoja."
                                   : "No se pueden insertar columnas: se saldrían datos de la hoja.");
  }

  // The formulas that read the page, or that move, written again.
  std::vector<std::tuple<int, TCellRef, std::string>> rewritten;
  for (int s = 0; s < SheetCount(); ++s)
    for (const auto& [cell, value] : sheets_[size_t(s)].Cells) {
      if (value.Kind != TCellKind::Formula) continue;
      std::shared_ptr<const TFormula> formula = Formula(s, cell);
      // A formula that does not parse has no references to move, so its text stays as typed.
      if (!formula || formula->ParseError()) continue;
      // A formula that moves is rewritten even when the ranges it reads do not move.
      bool changed = s == sheet && moveCell(cell) != std::optional<TCellRef>(cell);
      TFormula::TPrintOptions options;
      options.Move = [&](const std::string& name, const TRange& range) -> std::optional<TRange> {
        // An empty name means the sheet of the formula. An unknown one gives -1, which never
        // equals the edited sheet, so its range is left alone.
        int target = name.empty() ? s : SheetIndex(name);
        if (target != sheet) return range;
        auto moved = moveRange(range);
        changed = changed || moved != std::optional<TRange>(range);
        return moved;
      };
      // Printing calls Move for the references, which may set changed; that flag must therefore be
      // tested only after this call.
      std::string text = formula->WorkbookText(options);
      if (changed) rewritten.emplace_back(s, cell, std::move(text));
    }

  BeginAction();
  // Copies the whole book because the rewritten formulas may sit on any page.
  TouchSheets();
  // The recorded positions are the old ones, so the texts must go in before the cells move.
  for (auto& [s, cell, text] : rewritten) sheets_[size_t(s)].Cells[cell].Text = std::move(text);
  std::map<TCellRef, TCell> cells;
  // Built into a new map, since moving in place could overwrite a neighbour that has not moved
  // yet. Cells on deleted lines have no new place and fall away.
  for (auto& [cell, value] : page.Cells)
    if (auto moved = moveCell(cell)) cells.emplace(*moved, std::move(value));
  page.Cells = std::move(cells);
  std::vector<TRange> merges;
  for (const TRange& merge : page.Layout.Merges)
    if (auto moved = moveRange(merge); moved && !moved->Single()) merges.push_back(*moved);
  page.Layout.Merges = std::move(merges);
  auto moveSizes = [&](std::map<int, int>& sizes) {
    std::map<int, int> moved;
    for (const auto& [index, size] : sizes)
      if (auto to = line(index)) moved.emplace(*to, size);
    sizes = std::move(moved);
  };
  auto moveSet = [&](std::set<int>& hidden) {
    std::set<int> moved;
    for (int index : hidden)
      if (auto to = line(index)) moved.insert(*to);
    hidden = std::move(moved);
  };
  moveSizes(rows ? page.Layout.RowHeights : page.Layout.ColumnWidths);
  moveSet(rows ? page.Layout.HiddenRows : page.Layout.HiddenColumns);
  // The cached formulas are keyed by sheet and position, which have just shifted, so the next
  // recalculation parses afresh.
  parsed_.clear();
  EndAction();
  Changed(-1);
}

// ---- Clipboard text, sorting and quick functions

std::string TSpreadSheetBook::CopyText(int sheet, const TRange& range) const {
  CheckRange(range);
  long long cells = (long long)(range.Last.Row - range.First.Row + 1) * (range.Last.Column - range.First.Column + 1);
  if (cells > 1000000) throw ESpreadsheetError("El rango es demasiado grande para copiarlo.");
  std::string out;
  for (int row = range.First.Row; row <= range.Last.Row; ++row) {
    for (int column = range.First.Column; column <= range.Last.Column; ++column) {
      if (column > range.First.Column) out += '\t';
      std::string text = DisplayText(sheet, {row, column});
      // Only text with a tab, a line break or a quote needs quoting: a"b is written as "a""b".
      if (text.find_first_of("\t\r\n\"") == std::string::npos) {
        out += text;
        continue;
      }
      out += '"';
      for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

// Splits the text into pieces first, checks that they fit, then types each one through SetInput,
// so pasted text can become numbers or formulas. Returns the rectangle as wide as the longest row;
// positions missing from shorter rows are not written.
TRange TSpreadSheetBook::PasteText(int sheet, TCellRef at, const std::string& text) {
  Writable(sheet);
  CheckCell(at);
  // Rows of pieces; quoted pieces may hold tabs, line breaks and doubled quotes.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    std::string& piece = rows.back().back();
    // A quote counts as opening only at the start of a piece. The text is scanned ahead, and if no
    // closing quote follows, the quote is kept as an ordinary character.
    if (c == '"' && piece.empty()) {
      size_t end = i + 1;
      std::string quoted;
      bool closed = false;
      for (; end < text.size(); ++end) {
        if (text[end] != '"') {
          quoted += text[end];
        } else if (end + 1 < text.size() && text[end + 1] == '"') {
          quoted += '"';
          ++end;
        } else {
          closed = true;
          break;
        }
      }
      if (closed) {
        piece = quoted;
        // end is the closing quote itself; the loop's own step moves past it.
        i = end;
        continue;
      }
    }
    if (c == '\t') {
      rows.back().emplace_back();
    } else if (c == '\r' || c == '\n') {
      // CR LF is one line break; a lone CR or LF is one as well.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      rows.emplace_back(1);
    } else {
      piece += c;
    }
  }
  // A final line break, such as the one CopyText writes, ends the last row rather than starting an
  // empty one. Empty text is still one row with one empty piece, which clears the cell.
  if (rows.size() > 1 && rows.back().size() == 1 && rows.back().front().empty()) rows.pop_back();
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  TRange filled{at, {at.Row + int(rows.size()) - 1, at.Column + int(width) - 1}};
  if ((long long)at.Row + (long long)rows.size() > kMaxRows || (long long)at.Column + (long long)width > kMaxColumns)
    throw ESpreadsheetError("Lo pegado no cabe en la hoja.");
  // The SetInput calls below open nested actions, which join this outer one and make a single undo
  // step.
  BeginAction();
  try {
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c) SetInput(sheet, {at.Row + int(r), at.Column + int(c)}, rows[r][c]);
  } catch (...) {
    EndAction();  // what was typed stays, as one action the user can undo
    throw;
  }
  EndAction();
  return filled;
}

// Sorts whole rows of the range by the computed values in one column; cells outside the range stay
// put.
void TSpreadSheetBook::SortRange(int sheet, const TRange& range, int column, bool ascending) {
  TSheet& page = Writable(sheet);
  CheckRange(range);
  if (column < range.First.Column || column > range.Last.Column)
    throw ESpreadsheetError("La columna de ordenación no está en el rango.");
  for (const TRange& merge : page.Layout.Merges)
    if (merge.Intersects(range)) throw ESpreadsheetError("No se puede ordenar un rango con celdas combinadas.");
  const int count = range.Last.Row - range.First.Row + 1;
  std::vector<TCellValue> keys;
  // Keys are read before any cell is written, so the writes cannot disturb the order.
  for (int row = range.First.Row; row <= range.Last.Row; ++row) keys.push_back(Value(sheet, {row, column}));
  // Order of kinds, as values of different kinds cannot be compared directly. Ascending, 3, "a",
  // empty, 1 becomes 1, 3, "a", empty; descending it becomes "a", 3, 1, empty.
  auto rank = [](const TCellValue& v) {
    if (std::holds_alternative<double>(v)) return 0;
    if (std::holds_alternative<std::string>(v)) return 1;
    if (std::holds_alternative<bool>(v)) return 2;
    if (std::holds_alternative<TErrorValue>(v)) return 3;
    return 4;  // empty
  };
  auto upper = [](std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<int> order(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) order[size_t(i)] = i;
  // The sort is stable and descending order uses greater instead of reversing the result, so rows
  // with equal keys keep their order both ways. Two errors count as equal.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const TCellValue& x = keys[size_t(a)];
    const TCellValue& y = keys[size_t(b)];
    int rx = rank(x), ry = rank(y);
    if (rx == 4 || ry == 4) return rx != 4 && ry == 4;  // empty last either way
    if (rx != ry) return ascending ? rx < ry : rx > ry;
    bool less = false, greater = false;
    if (rx == 0) {
      less = std::get<double>(x) < std::get<double>(y);
      greater = std::get<double>(x) > std::get<double>(y);
    } else if (rx == 1) {
      std::string ux = upper(std::get<std::string>(x)), uy = upper(std::get<std::string>(y));
      less = ux < uy;
      greater = ux > uy;
    } else if (rx == 2) {
      less = !std::get<bool>(x) && std::get<bool>(y);
      greater = std::get<bool>(x) && !std::get<bool>(y);
    }
    return ascending ? less : greater;
  });
  // Copies the rows in their new order before writing, because each destination row is also the
  // source of another.
  std::vector<std::vector<TCell>> rows;
  for (int i : order) {
    std::vector<TCell> cells;
    for (int c = range.First.Column; c <= range.Last.Column; ++c)
      cells.push_back(Cell(sheet, {range.First.Row + i, c}));
    rows.push_back(std::move(cells));
  }
  BeginAction();
  for (int i = 0; i < count; ++i)
    for (int c = range.First.Column; c <= range.Last.Column; ++c)
      PutCell(sheet, {range.First.Row + i, c}, rows[size_t(i)][size_t(c - range.First.Column)]);
  EndAction();
  Changed(sheet);
}

TCellRef TSpreadSheetBook::ApplyFunction(int sheet, const TRange& range, const std::string& function) {
  Writable(sheet);
  CheckRange(range);
  static const char* const kFunctions[] = {"SUM", "AVERAGE", "COUNT", "MAX", "MIN"};
  // The name must match exactly, capitals included.
  if (std::none_of(std::begin(kFunctions), std::end(kFunctions), [&](const char* f) { return function == f; }))
    throw ESpreadsheetError("Función desconocida: " + function + ".");
  // A single row of several cells gets its result to the right, other ranges below their first
  // column: A1:C1 writes to D1, A1:C3 to A4, and the single cell B2 to B3.
  bool across = range.First.Row == range.Last.Row && range.First.Column != range.Last.Column;
  TCellRef target =
      across ? TCellRef{range.First.Row, range.Last.Column + 1} : TCellRef{range.Last.Row + 1, range.First.Column};
  if (!target.Valid()) throw ESpreadsheetError("No hay sitio para el resultado en la hoja.");
  SetInput(sheet, target, "=" + function + "(" + RangeName(range) + ")");
  return target;
}

// ---- Read-only

void TSpreadSheetBook::SetReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  Changed(-1);
}

void TSpreadSheetBook::SetSheetReadOnly(int sheet, bool readOnly) {
  sheets_.at(size_t(sheet)).ReadOnly = readOnly;
  Changed(sheet);
}

// Overwrites the flag of each page as well, so passing false also unlocks pages that were locked
// one by one.
void TSpreadSheetBook::SetAllReadOnly(bool readOnly) {
  readOnly_ = readOnly;
  for (TSheet& page : sheets_) page.ReadOnly = readOnly;
  Changed(-1);
}

bool TSpreadSheetBook::CanEdit(int sheet) const {
  return !readOnly_ && sheet >= 0 && sheet < SheetCount() && !sheets_[size_t(sheet)].ReadOnly;
}

// ---- Undo

void TSpreadSheetBook::BeginAction() {
  if (actionDepth_++ == 0) open_ = std::make_unique<TUndoStep>();
}

// Closes the outermost action by filling in the after states and keeping the step only if
// something differs.
void TSpreadSheetBook::EndAction() {
  assert(actionDepth_ > 0);
  if (--actionDepth_ > 0) return;
  std::unique_ptr<TUndoStep> step = std::move(open_);
  bool changed = false;
  if (step->HasSheets) {
    step->SheetsAfter = sheets_;
    step->ActiveAfter = active_;
    // Page list steps are kept without comparing the two copies.
    changed = true;
  }
  for (auto& [key, states] : step->Cells) {
    const auto& cells = sheets_[size_t(key.first)].Cells;
    auto found = cells.find(key.second);
    // When no cell is kept any more, the after state stays nullopt, which tells redo to erase it.
    if (found != cells.end()) states.second = found->second;
    changed = changed || states.first != states.second;
  }
  for (auto& [sheet, layouts] : step->Layouts) {
    layouts.second = sheets_[size_t(sheet)].Layout;
    changed = changed || layouts.first != layouts.second;
  }
  if (!changed) return;
  undo_.push_back(std::move(step));
  // Past the limit the oldest step is dropped.
  if (undo_.size() > size_t(kUndoLimit)) undo_.erase(undo_.begin());
  // A new edit makes the undone steps invalid, since they were recorded against a different state.
  redo_.clear();
}

void TSpreadSheetBook::TouchCell(int sheet, TCellRef cell) {
  if (!open_ || open_->HasSheets) return;
  auto key = std::make_pair(sheet, cell);
  // Only the first touch counts: a cell written twice in one action must return to what it held
  // before the action.
  if (open_->Cells.count(key)) return;
  const auto& cells = sheets_[size_t(sheet)].Cells;
  auto found = cells.find(cell);
  std::optional<TCell> before;
  if (found != cells.end()) before = found->second;
  open_->Cells.emplace(key, std::make_pair(before, std::optional<TCell>()));
}

void TSpreadSheetBook::TouchLayout(int sheet) {
  // Like TouchCell, does nothing outside an action and keeps just the first layout seen.
  if (!open_ || open_->HasSheets || open_->Layouts.count(sheet)) return;
  open_->Layouts.emplace(sheet, std::make_pair(sheets_[size_t(sheet)].Layout, TSheetLayout{}));
}

void TSpreadSheetBook::TouchSheets() {
  if (!open_ || open_->HasSheets) return;
  // The pages as they were when the action began: what it changed so far put back.
  std::vector<TSheet> before = sheets_;
  // sheets_ may already hold changes from this action. If a cell went from 1 to 2 before this
  // call, the copy gets 1 again, so undo returns to the start of the action.
  for (const auto& [key, states] : open_->Cells) {
    auto& cells = before[size_t(key.first)].Cells;
    if (states.first) cells[key.second] = *states.first;
    else cells.erase(key.second);
  }
  for (const auto& [sheet, layouts] : open_->Layouts) before[size_t(sheet)].Layout = layouts.first;
  open_->Cells.clear();
  open_->Layouts.clear();
  open_->HasSheets = true;
  open_->SheetsBefore = std::move(before);
  open_->ActiveBefore = active_;
}

// Puts back one side of a step: the after state for redo, the before state for undo.
void TSpreadSheetBook::ApplyStep(const TUndoStep& step, bool after) {
  if (step.HasSheets) {
    bool bookReadOnly = readOnly_;
    sheets_ = after ? step.SheetsAfter : step.SheetsBefore;
    active_ = after ? step.ActiveAfter : step.ActiveBefore;
    readOnly_ = bookReadOnly;
    Changed(-1);
    return;
  }
  // Gathers the pages so that each is announced once, after the whole step is in place.
  std::set<int> touched;
  for (const auto& [key, states] : step.Cells) {
    const std::optional<TCell>& state = after ? states.second : states.first;
    auto& cells = sheets_[size_t(key.first)].Cells;
    if (state) cells[key.second] = *state;
    else cells.erase(key.second);
    touched.insert(key.first);
  }
  for (const auto& [sheet, layouts] : step.Layouts) {
    sheets_[size_t(sheet)].Layout = after ? layouts.second : layouts.first;
    touched.insert(sheet);
  }
  for (int sheet : touched) Changed(sheet);
}

void TSpreadSheetBook::Undo() {
  if (undo_.empty()) return;
  // A reference into the stack, so the step is moved to redo_ only after it has been applied. If a
  // read-only check throws, the step stays where it is.
  const TUndoStep& step = *undo_.back();
  if (readOnly_) throw ESpreadsheetError(kSoloLectura);
  for (const auto& [key, states] : step.Cells)
    if (!CanEdit(key.first)) throw ESpreadsheetError(kSoloLectura);
  for (const auto& [sheet, layouts] : step.Layouts)
    if (!CanEdit(sheet)) throw ESpreadsheetError(kSoloLectura);
  ApplyStep(step, false);
  redo_.push_back(std::move(undo_.back()));
  undo_.pop_back();
}

void TSpreadSheetBook::Redo() {
  if (redo_.empty()) return;
  const TUndoStep& step = *redo_.back();
  if (readOnly_) throw ESpreadsheetError(kSoloLectura);
  for (const auto& [key, states] : step.Cells)
    if (!CanEdit(key.first)) throw ESpreadsheetError(kSoloLectura);
  for (const auto& [sheet, layouts] : step.Layouts)
    if (!CanEdit(sheet)) throw ESpreadsheetError(kSoloLectura);
  ApplyStep(step, true);
  undo_.push_back(std::move(redo_.back()));
  redo_.pop_back();
}

void TSpreadSheetBook::ClearUndo() {
  undo_.clear();
  redo_.clear();
}

void TSpreadSheetBook::Clear() {
  sheets_.clear();
  // The fresh page takes over the read-only state of the book.
  sheets_.push_back(NamedSheet(std::string(kHoja) + "1", readOnly_));
  styles_.assign(1, TCellStyle{});
  active_ = 0;
  // Old steps hold page and style indexes that no longer fit the reset lists.
  ClearUndo();
  parsed_.clear();
  Changed(-1);
}

void TSpreadSheetBook::Assign(std::vector<TSheet> sheets, std::vector<TCellStyle> styles, int activeSheet) {
  if (sheets.empty()) sheets.push_back(NamedSheet(std::string(kHoja) + "1"));
  if (styles.empty() || !(styles.front() == TCellStyle{})) styles.insert(styles.begin(), TCellStyle{});
  // Checks style indexes before anything is replaced, so a bad one throws and leaves the book as
  // it was.
  for (const TSheet& page : sheets)
    for (const auto& [at, cell] : page.Cells)
      if (cell.Style < 0 || cell.Style >= int(styles.size())) throw ESpreadsheetError("Estilo de celda no válido.");
  sheets_ = std::move(sheets);
  styles_ = std::move(styles);
  // Forces the index into range: 9 with three pages becomes 2.
  active_ = std::clamp(activeSheet, 0, SheetCount() - 1);
  ClearUndo();
  parsed_.clear();
  Changed(-1);
}

// Called after an edit is complete, because the listener may read values at once and so set off a
// recalculation.
void TSpreadSheetBook::Changed(int sheet) {
  stale_ = true;
  if (OnChange) OnChange(sheet);
}

// ---- Recalculation

void TSpreadSheetBook::Recalculate() const {
  stale_ = false;
  values_.clear();
  // The formula cells and their parsed formulas.
  std::vector<std::pair<int, TCellRef>> nodes;
  std::map<std::pair<int, TCellRef>, int> ids;
  std::vector<std::shared_ptr<const TFormula>> formulas;
  // Holds only the formulas met in this pass, so replacing parsed_ with it drops entries for cells
  // that are gone.
  decltype(parsed_) parsed;
  for (int s = 0; s < SheetCount(); ++s)
    for (const auto& [at, cell] : sheets_[size_t(s)].Cells) {
      if (cell.Kind != TCellKind::Formula) continue;
      auto key = std::make_pair(s, at);
      auto known = parsed_.find(key);
      // Reuses the parsed formula when the text at this position is unchanged, so an ordinary edit
      // does not parse the whole book again.
      std::shared_ptr<const TFormula> formula = known != parsed_.end() && known->second.first == cell.Text
                                                    ? known->second.second
                                                    : TFormula::Parse(cell.Text, at);
      parsed.emplace(key, std::make_pair(cell.Text, formula));
      ids.emplace(key, int(nodes.size()));
      nodes.push_back(key);
      formulas.push_back(formula);
    }
  parsed_ = std::move(parsed);

  // The formula cells each one reads.
  const int count = int(nodes.size());
  std::vector<std::vector<int>> reads(static_cast<size_t>(count));
  std::vector<bool> selfLoop(size_t(count), false);
  for (int n = 0; n < count; ++n) {
    for (const TFormulaRange& ref : formulas[size_t(n)]->References()) {
      int sheet = ref.Sheet.empty() ? nodes[size_t(n)].first : SheetIndex(ref.Sheet);
      // An unknown sheet has no cells to wait for, so it adds no dependency.
      if (sheet < 0) continue;
      ForEachKept(sheets_[size_t(sheet)].Cells, ref.Range, [&](const auto& entry) {
        if (entry.second.Kind != TCellKind::Formula) return;
        int other = ids.at({sheet, entry.first});
        // A cell that reads itself forms a component of one, which by size alone would look
        // harmless; the flag marks it as circular.
        if (other == n) selfLoop[size_t(n)] = true;
        reads[size_t(n)].push_back(other);
      });
    }
  }

  // Tarjan's components, iteratively; each component comes out after every
  // component it reads.
  std::vector<int> index(size_t(count), -1), low(size_t(count), 0);
  std::vector<bool> onStack(size_t(count), false);
  std::vector<int> stack;
  // An explicit stack instead of recursion, so a long chain of formulas cannot exhaust the call
  // stack.
  std::vector<std::pair<int, size_t>> walk;  // node, next edge
  int next = 0;
  // Members of a circle are not evaluated. A formula that only reads a circle, without being part
  // of it, is evaluated normally and finds the circular error in its input.
  auto evaluate = [&](const std::vector<int>& component) {
    bool circular = component.size() > 1 || selfLoop[size_t(component.front())];
    for (int n : component) {
      auto key = nodes[size_t(n)];
      values_[key] =
          circular ? TCellValue{TErrorValue::Circular} : formulas[size_t(n)]->Evaluate(TContext(*this, key.first));
    }
  };
  for (int start = 0; start < count; ++start) {
    if (index[size_t(start)] >= 0) continue;
    walk.push_back({start, 0});
    index[size_t(start)] = low[size_t(start)] = next++;
    stack.push_back(start);
    onStack[size_t(start)] = true;
    while (!walk.empty()) {
      // References into walk: advancing edge here saves where to resume the node. A push_back may
      // invalidate them, so the loop continues right after one and they are fetched again.
      auto& [node, edge] = walk.back();
      if (edge < reads[size_t(node)].size()) {
        int other = reads[size_t(node)][edge++];
        if (index[size_t(other)] < 0) {
          index[size_t(other)] = low[size_t(other)] = next++;
          stack.push_back(other);
          onStack[size_t(other)] = true;
          walk.push_back({other, 0});
        } else if (onStack[size_t(other)]) {
          // Only nodes still on the stack count; a finished one belongs to a component already
          // evaluated and must not be joined to this one.
          low[size_t(node)] = std::min(low[size_t(node)], index[size_t(other)]);
        }
        continue;
      }
      // Copied because pop_back ends the life of the pair that node refers to.
      int done = node;
      walk.pop_back();
      // Hands the result to the node that reads this one, as a recursive call would on return.
      if (!walk.empty()) low[size_t(walk.back().first)] = std::min(low[size_t(walk.back().first)], low[size_t(done)]);
      // Equal values mean that nothing earlier is reachable, so the stack down to this node is one
      // component. If 0 reads 1 and 1 reads 0, low of 1 drops to 0 and both come off together at
      // node 0; if 0 just reads 1, then 1 is evaluated first, alone.
      if (low[size_t(done)] == index[size_t(done)]) {
        std::vector<int> component;
        int member;
        do {
          member = stack.back();
          stack.pop_back();
          onStack[size_t(member)] = false;
          component.push_back(member);
        } while (member != done);
        evaluate(component);
      }
    }
  }
}

}  // namespace platform::ui::spreadsheet
