/*
 * Replays a book page by page into one TXlsxWriter. The sheet names are settled first, because the
 * exported formulas refer to pages by those names. Each page then sends its column and row sizes,
 * its merges, its cells and at last its protection; merges have to come before cells. Writer
 * errors are not checked on the way: the writer keeps the first one, and it is raised as
 * ESpreadsheetError when the writer is closed.
 */
#include "platform/ui/spreadsheet/spreadsheet_xlsx.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string_view>

#include "platform/xlsx/xlsx_writer.h"

namespace platform::ui::spreadsheet {

namespace {

// Applied to bytes, so a name with accented letters may be cut before its 31st character, but it
// cannot pass the limit.
constexpr size_t kMaxSheetName = 31;

// Compares byte by byte, so names of different length never match. The casts are needed because
// std::toupper is undefined for the negative values a plain char can hold in UTF-8 text.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// At most `bytes` bytes of a UTF-8 text, without splitting a character.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte dropped. While it is a continuation byte the cut lies inside a
  // character, so the cut moves back to that character's first byte: "aé" (3 bytes) cut to 2 gives
  // "a".
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// NumberFormat and Locked keep their defaults, so cells with these formats are locked once their
// page is protected.
xlsx::TCellFormat FormatOf(const TCellStyle& style) {
  xlsx::TCellFormat format;
  format.Bold = style.Bold;
  format.Italic = style.Italic;
  format.Underline = style.Underline;
  format.FontName = style.FontName;
  format.FontSize = style.FontSize;
  format.FontColour = style.FontColor;
  format.Fill = style.FillColor == kNoColor ? xlsx::kNoColour : style.FillColor;
  switch (style.HorizontalAlign) {
    case THorizontalAlign::General: format.Align = xlsx::THorizontalAlign::General; break;
    case THorizontalAlign::Left: format.Align = xlsx::THorizontalAlign::Left; break;
    case THorizontalAlign::Center: format.Align = xlsx::THorizontalAlign::Centre; break;
    case THorizontalAlign::Right: format.Align = xlsx::THorizontalAlign::Right; break;
  }
  switch (style.VerticalAlign) {
    case TVerticalAlign::Bottom: format.VerticalAlign = xlsx::TVerticalAlign::Bottom; break;
    case TVerticalAlign::Center: format.VerticalAlign = xlsx::TVerticalAlign::Centre; break;
    case TVerticalAlign::Top: format.VerticalAlign = xlsx::TVerticalAlign::Top; break;
  }
  format.Wrap = style.WordWrap;
  format.Border = style.Left.Style != TBorderStyle::None || style.Top.Style != TBorderStyle::None ||
                  style.Right.Style != TBorderStyle::None || style.Bottom.Style != TBorderStyle::None;
  return format;
}

}  // namespace

std::vector<std::string> WorkbookSheetNames(const TSpreadSheetBook& book) {
  std::vector<std::string> names;
  for (const TSheet& sheet : book.Sheets()) {
    std::string base = sheet.Name;
    for (char& c : base)
      if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) c = '_';
    std::string name = CutUtf8(base, kMaxSheetName);
    auto used = [&](const std::string& candidate) {
      return std::any_of(names.begin(), names.end(),
                         [&](const std::string& other) { return SameName(other, candidate); });
    };
    // The suffix always goes on the original base, shortened to make room: " (2)" takes 4 bytes
    // and leaves 27 for the base. Pages "a/b" and "a?b" become "a_b" and "a_b (2)".
    for (int n = 2; used(name); ++n) {
      std::string suffix = " (" + std::to_string(n) + ")";
      name = CutUtf8(base, kMaxSheetName - suffix.size()) + suffix;
    }
    names.push_back(name);
  }
  return names;
}

void ExportBookToXlsx(const TSpreadSheetBook& book, const std::string& path) {
  std::vector<std::string> names = WorkbookSheetNames(book);
  TFormula::TPrintOptions renamed;
  // Names in a formula are looked up in the book and replaced by position, so names must stay in
  // page order. A name the book does not know passes unchanged.
  renamed.SheetName = [&](const std::string& name) {
    int index = book.SheetIndex(name);
    return index < 0 ? name : names[size_t(index)];
  };
  // A book is small: the writer holds each sheet whole, so merges can be written.
  xlsx::TXlsxWriter writer(path, {.ConstantMemory = false, .TempFolder = {}});
  std::map<int, int> formats;  // book style -> writer format
  auto formatOf = [&](int style) {
    // Style 0 maps to the writer's default format and takes no entry in the map.
    if (style == 0) return -1;
    auto known = formats.find(style);
    if (known == formats.end()) known = formats.emplace(style, writer.AddFormat(FormatOf(book.Style(style)))).first;
    return known->second;
  };
  for (int s = 0; s < book.SheetCount(); ++s) {
    const TSheet& page = book.Sheet(s);
    int sheet = writer.AddSheet(names[size_t(s)]);
    // A column needs a call if it is hidden or has its own width. The set joins both cases, so
    // each column is set once with both properties.
    std::set<int> columns(page.Layout.HiddenColumns);
    for (const auto& [column, width] : page.Layout.ColumnWidths) columns.insert(column);
    // A column of 75 pixels gives (75 - 5) / 7 = 10 characters; one narrower than the padding
    // gives 0 instead of a negative width.
    for (int column : columns)
      // Pixels to characters of the default font: 7 pixels a character and 5 of padding.
      writer.SetColumn(sheet, column, column, std::max(0.0, (book.ColumnWidth(s, column) - 5) / 7.0), -1,
                       page.Layout.HiddenColumns.count(column) > 0);
    std::set<int> rows(page.Layout.HiddenRows);
    for (const auto& [row, height] : page.Layout.RowHeights) rows.insert(row);
    // Pixels to points, at 96 pixels and 72 points an inch: 20 pixels become 15 points.
    for (int row : rows)
      writer.SetRow(sheet, row, book.RowHeight(s, row) * 0.75, -1, page.Layout.HiddenRows.count(row) > 0);
    // A merge writes its own empty text into its first cell. Done after the cells, it would wipe
    // the value stored there.
    for (const TRange& merge : page.Layout.Merges)
      writer.Merge(sheet, merge.First.Row, merge.First.Column, merge.Last.Row, merge.Last.Column, "",
                   formatOf(book.Cell(s, merge.First).Style));
    for (const auto& [at, cell] : page.Cells) {
      int format = formatOf(cell.Style);
      switch (cell.Kind) {
        case TCellKind::Empty: writer.WriteBlank(sheet, at.Row, at.Column, format); break;
        case TCellKind::Number: writer.WriteNumber(sheet, at.Row, at.Column, cell.Number, format); break;
        case TCellKind::Text: writer.WriteText(sheet, at.Row, at.Column, cell.Text, format); break;
        case TCellKind::Boolean: writer.WriteBoolean(sheet, at.Row, at.Column, cell.Boolean, format); break;
        case TCellKind::Formula: {
          TCellValue value = book.Value(s, at);
          // A text or boolean result is exported as 0, since the writer takes only a number as the
          // stored result.
          double shown = std::holds_alternative<double>(value) ? std::get<double>(value) : 0;
          writer.WriteFormula(sheet, at.Row, at.Column, "=" + book.Formula(s, at)->WorkbookText(renamed), shown,
                              format);
          break;
        }
      }
    }
    if (page.ReadOnly) writer.Protect(sheet);
  }
  // Close() also returns false for an error met in any earlier call, so this one check covers the
  // whole export.
  if (!writer.Close())
    throw ESpreadsheetError("No se ha podido exportar el libro a \"" + path + "\": " + writer.Error());
}

}  // namespace platform::ui::spreadsheet
