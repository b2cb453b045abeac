// The spreadsheet book exported as an Office Open XML workbook (.xlsx),
// through the workbook writer (platform/xlsx).
//
// Every page becomes a sheet, in order; read-only pages are protected.
// Numbers, texts and booleans go as they are; a formula goes in the
// workbooks' own form (TFormula::WorkbookText) with its current value when
// that is a number (0 otherwise; the spreadsheet program computes it
// again). Styles keep their font, colours, alignment and wrapping; any
// border becomes a thin line round the cell (the writer's one border).
// Merges, hidden rows and columns, widths and heights are kept. Sheet
// names are made acceptable to the format (WorkbookSheetNames), and
// formulas name the pages by those names.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/spreadsheet/spreadsheet_book.h"

namespace platform::ui::spreadsheet {

// Writes the whole book to the file, which is replaced only when the whole
// workbook was written. A failure raises ESpreadsheetError with "No se ha
// podido exportar el libro a "<path>": <reason>" and leaves no new file.
void ExportBookToXlsx(const TSpreadSheetBook& book, const std::string& path);

// The sheet names the export gives the pages, in order: the characters
// []:*?/\ become "_", a name is cut to 31 characters (whole UTF-8
// characters) and made unique, without regard to case, with " (2)", ...
std::vector<std::string> WorkbookSheetNames(const TSpreadSheetBook& book);

}  // namespace platform::ui::spreadsheet
