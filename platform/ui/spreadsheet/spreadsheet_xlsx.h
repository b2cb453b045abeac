// The spreadsheet book exported as an Office Open XML workbook (.xlsx).
#pragma once

#include <string>

#include "platform/ui/spreadsheet/spreadsheet_book.h"

namespace platform::ui::spreadsheet {

// Writes every page of the book to the file. Not available yet: raises
// ESpreadsheetError with "La exportación del libro a .xlsx todavía no está
// disponible." and writes nothing.
void ExportBookToXlsx(const TSpreadSheetBook& book, const std::string& path);

}  // namespace platform::ui::spreadsheet
