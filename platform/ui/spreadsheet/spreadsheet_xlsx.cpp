#include "platform/ui/spreadsheet/spreadsheet_xlsx.h"

namespace platform::ui::spreadsheet {

void ExportBookToXlsx(const TSpreadSheetBook&, const std::string&) {
  throw ESpreadsheetError("La exportación del libro a .xlsx todavía no está disponible.");
}

}  // namespace platform::ui::spreadsheet
