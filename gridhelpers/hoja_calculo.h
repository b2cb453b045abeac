// Spreadsheet books of the records: a record's spreadsheet is a row of the
// attachments table (kind 2, module code, record key, name), its content
// the book's stream in the field "Blob". These helpers load such a row into
// a book, empty a book, and switch a book and its pages between read-only
// and editable. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace platform::dataset {
class TDataSet;
}
namespace platform::ui::spreadsheet {
class TSpreadSheetBook;
class TSpreadSheetView;
}

class QWidget;

namespace nrv {

class tInfocxGrid;
struct tParametrosGrid;

// The kind of attachment row that holds a spreadsheet.
inline constexpr int kTipoBlobHojaCalculo = 2;

// Makes the view ready for display: a cell may be edited only while its
// page's read-only flag is off (and the book's), rows keep their heights.
// With a form, the book also gets its settings holder ("InfoSpreadSheet"
// and its name: title, user, printer, header and footer texts of
// `parametros`) and its printer link, which prints the active page and
// offers the PDF command.
void Preparar_SpreadSheet(platform::ui::spreadsheet::TSpreadSheetView& vista);
tInfocxGrid* Preparar_SpreadSheet(platform::ui::spreadsheet::TSpreadSheetView& vista, QWidget& form,
                                  const tParametrosGrid& parametros);

// Loads the spreadsheet of a record from the attachments data set: the row
// whose "TipoBlob;pFuncion;pRegistro;sNombre" are 2, the module code, the
// record key and the name (case ignored). Answers whether it was loaded;
// without a row, or when the stream cannot be read (a warning then says
// so), the book is left empty. The book's read-only state is the same
// after loading as before.
bool Cargar_Hoja_Calculo_Blob(platform::ui::spreadsheet::TSpreadSheetBook& libro, platform::dataset::TDataSet* datos,
                              int funcion, int64_t registro, const std::string& nombre);
// One empty page, the read-only state kept.
void Vaciar_Hoja_Calculo(platform::ui::spreadsheet::TSpreadSheetBook& libro);
// The book and each of its pages read-only, or all editable.
void Hoja_Calculo_Solo_Lectura(platform::ui::spreadsheet::TSpreadSheetBook& libro, bool soloLectura);

}  // namespace nrv
